#pragma once
// The commit command: turns the changes of a working copy into new
// revisions. Against a local repository (or in the server's command child)
// it write-locks the whole tree, refuses the commit as a whole when any
// file or commitinfo program objects (the check pass), then takes the log
// message per directory and writes the archives (the commit pass). For a
// remote root it scans the working copy and hands everything to the server.
//
// What add and import share with it is declared here; the command's own
// state lives in commit_state.h.

#include "hash.h"
#include "records.h"

// The command entry (also declared with the command table in zub.h):
// returns the error count; argc -1 prints the usage and exits.
int commit(int argc, char **argv);

// Delete procedure of a change list's nodes (logmsg.h): frees the
// logfile_info's tag, rev_old and rev_new and the structure itself.
void update_delproc(Node *p);

// Classifies finfo's file the way commit sees it, printing and writing
// nothing (-n, -q and -Q are in force meanwhile), with the -r of the
// running commit. *vers gets the record, which the caller frees with
// freevers_ts.
Ctype classify_file_internal(struct file_info *finfo, Vers_TS **vers);
