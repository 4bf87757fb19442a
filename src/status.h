#pragma once
// The status command: for each file of the working copy its state against
// the repository, its working and repository revisions, its sticky tag,
// date and keyword options, and on request every tag of its archive. It
// only reads; the report goes through zub_output, so a serving process
// sends it as protocol lines. The command function zubstatus is declared
// with the command table in zub.h.

#include "hash.h"
#include "records.h"

// The per-file procedure: one report block for the file. Always 0.
int status_fileproc(void *callerdat, struct file_info *finfo);
// The directory procedure: "Examining DIR" unless quiet; R_PROCESS.
Dtype status_dirproc(void *callerdat, const char *dir, const char *repos,
                     const char *update_dir, List *entries);
// walklist procedure printing one tag line of the archive being listed. 0.
int tag_list_proc(Node *p, void *closure);
