#pragma once
// The list of valid tags: ZUBROOT/val-tags of the current root records every
// symbolic tag name that some archive of the repository was found to carry,
// so a command can accept a tag without reading every archive again.
//
// Names are only ever added (under the root's val-tags lock), never removed:
// a tag recorded once is accepted even after it was deleted from every
// archive. Lookups read the file without a lock. Nothing here checks that a
// tag exists in the particular files a command works on.

#include "hash.h"
#include "myndbm.h"
#include "records.h"

// The state of one scan of the archives for a tag.
struct val_args {
    char *name; // the tag looked for
    int found;  // set to 1 when some archive holds it
};

// 1 when name is recorded, else 0. idb NULL: a read-only lookup (a missing
// file records nothing; any other failure to read it is fatal). With idb
// the file is opened for update and the database handed back in *idb for
// the caller to store into and close with mydbm_close; when it cannot be
// opened or created there is a warning, *idb is NULL and the result is 1,
// so that the caller adds nothing.
int is_in_val_tags(DBM **idb, const char *name);
// Records name as "name y" under the val-tags lock; nothing under -n, or
// when the lock cannot be had.
void add_to_val_tags(const char *name);
// Returns only when name is usable as a tag or revision for a command on
// argc/argv (its file or module arguments, with its -l and -A flags, looked
// up in repository: "" the working directory, a path to change into, or
// NULL the current directory); every refusal is fatal. A name not yet
// recorded is searched for in every archive the arguments cover and
// recorded when found.
void tag_check_valid(char *name, int argc, char **argv, int local, int aflag, char *repository);
// The same for a join argument, "tag" or "tag:date"; only the tag is checked.
void tag_check_valid_join(char *join_tag, int argc, char **argv, int local, int aflag,
                          char *repository);
// The scan's file procedure (sets found when the archive has the tag) and
// directory procedure (skips directories that do not exist).
int val_fileproc(void *callerdat, struct file_info *finfo);
Dtype val_direntproc(void *callerdat, const char *dir, const char *repository,
                     const char *update_dir, List *entries);
