#pragma once
// The remove command: schedules files whose working copies are gone for
// removal at the next commit, and takes back additions never committed.
// The command entry zubremove() is declared with the command table in zub.h.

#include "hash.h"
#include "records.h"

// Per-file procedure of the client's deletion pass under -f: deletes the
// working file. Returns 0.
int remove_force_fileproc(void *callerdat, struct file_info *finfo);
// Per-file procedure of the local pass: schedules, refuses or drops an
// addition, with a message for each. Returns 0: refusals are not errors.
int remove_fileproc(void *callerdat, struct file_info *finfo);
// Per-directory procedure: announces the directory. Returns R_PROCESS.
Dtype remove_dirproc(void *callerdat, const char *dir, const char *repos,
                     const char *update_dir, List *entries);
