#pragma once
// The state one commit shares between its check pass (commit.cpp) and its
// commit pass (commit_pass.cpp). Everything here is private to those two
// files.


#include "hash.h"
#include "records.h"

// What the commit pass does with one file; the data of a cilist node,
// freed by ci_delproc.
struct commit_info {
    Ctype status;  // T_MODIFIED, T_ADDED, T_REMOVED (T_CONFLICT under -f)
    char *rev;     // revision or branch to commit to, NULL for the trunk
    char *tag;     // sticky or requested tag, or NULL
    char *options; // keyword option string of the entry ("-kb"), or NULL
};

// One directory's lists, the data of a mulist node (masterlist_delproc):
// ulist is its change list (logmsg.h), cilist its commit_info by file name.
struct master_lists {
    List *ulist;
    List *cilist;
};

// One unknown file found by the client scan; every string owned.
struct question {
    char *dir;   // directory relative to the top, "" at the top
    char *repos; // that directory's repository
    char *file;
    question *next;
};

// The client scan of the working copy.
struct find_data {
    List *ulist;            // changed files by full name (update_delproc)
    int argc;               // their number, and the names once copied
    char **argv;
    List *ignlist;          // names the walk has seen in the current directory
    question *questionables;
    const char *repository; // current directory's repository while its unknown files are listed
    int force;              // every file counts as modified (-f or -r)
};

namespace commit_run {

extern char *saved_message; // the log message, or NULL (owned)
extern char *saved_tag;     // -r after its numeric clean-up (owned), or NULL
extern int aflag;           // -r named a numeric revision
extern int force_ci;        // -f
extern char *write_dirtag;  // the tag each directory becomes sticky on, or NULL
extern int write_dirnonbranch; // some archive has write_dirtag as a plain revision
extern List *mulist;        // master_lists by directory ("." at the top)
extern int got_message;     // the current directory's message was taken
extern char *sbranch;       // default branch the last lock_RCS took away (owned)
extern int maxrev;          // highest leading revision number for a new trunk file

} // namespace commit_run

// The mulist key of a directory: update_dir, "." at the top.
inline const char *dir_key(const char *update_dir)
{
    return update_dir[0] == '\0' ? "." : update_dir;
}

// Delete procedures of cilist and mulist nodes.
void ci_delproc(Node *p);
void masterlist_delproc(Node *p);

// The commit pass's procedures for start_recursion.
Dtype commit_direntproc(void *callerdat, const char *dir, const char *repos,
                        const char *update_dir, List *entries);
int commit_fileproc(void *callerdat, struct file_info *finfo);
int commit_filesdoneproc(void *callerdat, int err, const char *repository,
                         const char *update_dir, List *entries);
int commit_dirleaveproc(void *callerdat, const char *dir, int err, const char *update_dir,
                        List *entries);
