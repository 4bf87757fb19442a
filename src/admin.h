#pragma once
// admin: edits the administrative data of archive files (default branch,
// comment leader, strict locking, access list, locks, symbolic names,
// states, log messages, description, default keyword mode) and outdates
// revisions. All options are applied to each archive in memory and written
// by one rewrite; a file where any option fails is left as it was. The
// whole tree is write-locked for the run. When the group "zubadmin" exists,
// only its members may use options other than -k and -q.
//
// The command function admin is declared with the command table in zub.h.

struct file_info;

// The options of one run, handed to admin_fileproc as its callerdat.
// Strings are xmalloc'ed and owned by the record.
struct admin_data {
    char *branch;      // "-b" + revision or tag ("-b" alone: the trunk), or NULL
    char *comment;     // "-c" + comment leader, or NULL
    int set_strict;    // -L
    int set_nonstrict; // -U
    char *delete_revs; // "-o" + range, or NULL
    char *kflag;       // "-k" + mode, or NULL
    char *desc;        // new description, or NULL
    int interactive;   // -I
    int ac;            // the other options as words "-" letter argument,
    char **av;         // in command-line order
    int av_alloc;
};

// Appends the word "-" + opt + arg (arg NULL: the letter alone) to dat->av.
void arg_add(struct admin_data *dat, char opt, char *arg);
// Applies the options to one file's archive and writes it once, or leaves
// it untouched after a failure. 0, or 1 when the file failed.
int admin_fileproc(void *callerdat, struct file_info *finfo);
