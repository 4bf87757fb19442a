#pragma once
// tag and rtag: symbolic and branch tags set, moved and deleted in two
// passes. The check pass, under read locks, refuses modified files (-c),
// gathers per directory the files and revisions concerned and runs the
// repository's taginfo programs, any of which can veto the whole command;
// only then does the tagging pass rewrite the archives, one directory at a
// time under its write lock. rtag works on modules in the repository, tag
// on the revisions a working copy is based on.
//
// The command function zubtag is declared with the command table in zub.h;
// the two commands are told apart by the running command's full name.

// The module callback of rtag (a CALLBACKPROC), also called once directly
// for tag with the file arguments from argv[1] on. Runs both passes; a
// failed check pass is fatal. Returns the tagging pass's error count, or 1
// when the target's repository directory cannot be entered.
int rtag_proc(int argc, char **argv, char *xwhere, char *mwhere, char *mfile, int shorten,
              int local, char *mname, char *msg);
