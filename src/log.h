#pragma once
// The inspection commands: log and rlog (the history report of archive
// files) and annotate and rannotate (each line of a revision with the
// revision, author and date that brought it). Each command function serves
// its working-copy form and its repository form, told apart by the running
// command's full name; the repository forms expand module names and walk
// each target through module_target.h.
//
// They only read: no archive, entries file or working file is changed, and
// the repository directories are read-locked only while their files are
// read. Reports go through zub_output, so a serving process sends them as
// protocol lines. Against a remote root they send the request through the
// client operations of client.h and leave the work to the server.
//
// The command functions zublog and annotate are declared with the command
// table in zub.h.

#include "hash.h"

// The module callback of rlog (a CALLBACKPROC), also called once directly
// for log with the file arguments from argv[1] on. Returns the walk's error
// count, or 1 when the target's repository directory cannot be entered.
int rlog_proc(int argc, char **argv, char *xwhere, char *mwhere, char *mfile, int shorten,
              int local, char *mname, char *msg);
