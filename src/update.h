// The update recursion and the transfer of revisions into working files,
// shared by update, checkout and export.
#ifndef ZUB_UPDATE_H
#define ZUB_UPDATE_H

#include <sys/stat.h>
#include <sys/types.h>
#include <cstddef>
#include <ctime>

#include "hash.h"
#include "records.h"

// Walks the named files (argc 0: the current directory tree) with the given
// run state. which: WHICH_WORKDIR | WHICH_REPOS [| WHICH_ATTIC].
// preload_update_dir: update_dir of the current directory when the caller
// already descended, else NULL; repository: the current directory's
// repository as the caller knows it, else NULL. Returns the error count.
int do_update(int argc, char **argv, char *xoptions, char *xtag, char *xdate, int xforce,
              int local, int xbuild, int xaflag, int xprune, int xpipeout, int which,
              char *xjoin_rev1, char *xjoin_rev2, char *preload_update_dir, int xdotemplate,
              char *repository);

// Forgets a file that vanished from the repository. Returns 0.
int scratch_file(struct file_info *finfo, Vers_TS *vers);
// 1 when dir holds only a ZUB directory scheduling no removal.
int isemptydir(const char *dir, int might_not_exist);
// walklist procedure: 1 when the entry's version begins with '-'.
int isremoved(Node *node, void *closure);
// Status line "L fullname"; nothing under -Q.
void write_letter(struct file_info *finfo, int letter);
// Nonzero while the run has a first -j argument.
int joining(void);
// Lists an unknown file with "?".
void update_ignproc(const char *file, const char *dir);

// When the last checkout or conflicting merge was registered; 0 when none.
extern time_t last_register_time;

// Checks vers_ts->vn_rcs out into the working file (or to standard output
// under -p) and records the entry. Returns 0 or the checkout's status.
int checkout_file(struct file_info *finfo, Vers_TS *vers_ts, int adding, int merging,
                  int update_server);
// Checks rev of rcs out (keyword options opts, Name keyword nametag) into
// the working file file of the current directory through the temporary
// ZUB/,,file renamed into place, so an interruption leaves the old file or
// the new one whole. 0, or the failure's status with the temporary removed.
int checkout_through_temp(RCSNode *rcs, const char *file, const char *rev, const char *nametag,
                          const char *opts);
// Checkout callback appending to the buffer given as callerdat.
void checkout_to_buffer(void *callerdat, const char *data, size_t len);
// Server only: replaces the working file by a patch. *docheckout 1 asks the
// caller for a full checkout instead.
int patch_file(struct file_info *finfo, Vers_TS *vers_ts, int *docheckout,
               struct stat *file_info, unsigned char *checksum);
// Checkout callback writing into a patch work file.
void patch_file_write(void *callerdat, const char *buffer, size_t len);

// Merges and joins (update_merge.cpp).

// Records a merged working file: entry revision vn_rcs ("0" without one),
// timestamp "Result of merge", and with has_conflicts the file's present
// time as the conflict mark. In the server also sends the file, the client
// keeping its own copy under the name backup.
void RegisterMerge(struct file_info *finfo, Vers_TS *vers, const char *backup, int has_conflicts);
// Merges the changes from vers->vn_user to vers->vn_rcs into the working
// file, which is kept as ".#file.vn_user". 0, also after conflicts; 1 when
// the merge could not be done (the working file is then restored).
int merge_file(struct file_info *finfo, Vers_TS *vers);
// Joins the changes between the run's -j revisions into the working file.
// Problems are reported as messages; 1 when the working file could not be
// brought to the join's result (it is then left as it was), else 0.
int join_file(struct file_info *finfo, Vers_TS *vers);
// Nonzero when the two revisions (or rev1 NULL: the working file) differ in
// a way a text merge cannot carry; never, in this system.
int special_file_mismatch(struct file_info *finfo, char *rev1, char *rev2);

#endif
