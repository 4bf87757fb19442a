#pragma once
// The rdiff command: patches between two releases of modules, made from
// the repository alone, ready for a patch program, or one summary line per
// file. It only reads the repository. The command function patch is
// declared with the command table in zub.h.

#include "hash.h"
#include "records.h"

// The module callback (a CALLBACKPROC): one walk over the module's
// directory. The walk's error count, or 1 when the directory cannot be
// entered.
int patch_proc(int argc, char **argv, char *xwhere, char *mwhere, char *mfile, int shorten,
               int local_specified, char *mname, char *msg);
// The per-file procedure: 0, or 1 when the file's patch is missing or
// incomplete.
int patch_fileproc(void *callerdat, struct file_info *finfo);
// "Diffing DIR" unless quiet; R_PROCESS.
Dtype patch_dirproc(void *callerdat, const char *dir, const char *repos,
                    const char *update_dir, List *entries);
// Removes the current file's temporary files, if any. Safe in a signal
// handler's chain and when nothing is pending.
void patch_cleanup();
