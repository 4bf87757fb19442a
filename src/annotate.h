#pragma once
// annotate and rannotate (see log.h for the layer). The command function
// annotate is declared with the command table in zub.h.

struct file_info;

// The module callback of rannotate (a CALLBACKPROC), also called once
// directly for annotate with the file arguments from argv[1] on. Returns
// the walk's error count, or 1 when the target's repository directory
// cannot be entered.
int rannotate_proc(int argc, char **argv, char *xwhere, char *mwhere, char *mfile, int shorten,
                   int local, char *mname, char *msg);
// The per-file procedure: the heading on standard error, then the
// annotated lines on standard output. 1 for a file without archive, else 0.
int annotate_fileproc(void *callerdat, struct file_info *finfo);
