#pragma once
// Working copies and repository records: the layer between the archive engine
// and the commands.
//
// It keeps each working directory's administrative directory ZUB (the entries
// list with its journal, the repository name, the sticky tag, Baserev), walks
// working and repository directories for the commands (start_recursion),
// gathers and classifies each file's versions (Version_TS, Classify_File),
// takes the repository locks, and keeps the per-directory file-attribute store
// of the repository.
//
// It does not print reports, check anything in or out on its own account, or
// speak the protocol: while serving it hands every change to the server hooks
// of server.h, and for a remote root it sends pending notifications through
// client.h. One walk runs at a time; the attribute store holds one directory.

#include <sys/types.h>
#include <ctime>

#include "hash.h"
#include "rcs.h"

// ---- Entries file and journal (entries.cpp) ----

enum ent_type { ENT_FILE = 0, ENT_SUBDIR = 1 };

// One line of ZUB/Entries. Every string is owned by the record.
struct entnode {
    ent_type type;
    char *user;      // name within the directory
    char *version;   // "0" added, "-rev" removed, "" for a subdirectory
    char *timestamp; // never NULL
    char *options;   // never NULL ("" for the default)
    char *tag;       // sticky tag or NULL
    char *date;      // sticky date or NULL (used only without tag)
    char *conflict;  // text after "+" in the timestamp field, or NULL
};
typedef struct entnode Entnode;

// What an open entries list knows about its directory as a whole; the data
// of the list's header node, freed with the list.
struct stickydirtag {
    int aflag;     // the caller asked to reset sticky tags
    char *tag;     // from ZUB/Tag, or NULL
    char *date;    // from ZUB/Tag, or NULL
    int nonbranch; // ZUB/Tag said "N"
    int subdirs;   // the entries file lists the subdirectories
    // Kept by entries.cpp for its own bookkeeping; a record made only for
    // these (aflag 0, no tag or date, subdirs 1) means what no record means.
    int unjournalled; // a change could not be journalled: the close rewrites
                      // ZUB/Entries even without a journal, and fails fatally
                      // when it cannot
    int incomplete;   // ZUB/Entries or its journal exists but could not be
                      // read whole: the list is never written back and the
                      // journal stays
};

// Reads ZUB/Tag, ZUB/Entries and replays ZUB/Entries.Log of the current
// directory, folding the journal into ZUB/Entries at once (not under -n).
// Never NULL; close with Entries_Close. update_dir (or NULL) names the
// directory in messages. A missing ZUB/Entries gives an empty list; one that
// exists but cannot be read whole gives a list that is never written back.
List *Entries_Open(int aflag, const char *update_dir);
// Folds a journal (or a change that could not be journalled) into
// ZUB/Entries, not under -n, and deletes the list. NULL ok.
void Entries_Close(List *entries);
// Adds or replaces fname's file record and journals it. ts, options, tag,
// date and ts_conflict may be NULL. When the journal cannot be opened the
// list keeps the change for Entries_Close (a warning; fatal for a list that
// may not be written back).
void Register(List *entries, const char *fname, const char *vn, const char *ts,
              const char *options, const char *tag, const char *date, const char *ts_conflict);
// Removes fname's record and journals the removal (fatal when it cannot).
void Scratch_Entry(List *entries, const char *fname);
// Writes dir/ZUB/Tag (dir NULL: ZUB/Tag) through ZUB/Tag.tmp, so a failed
// write keeps the old tag, or removes it when tag and date are both NULL.
// Failures are fatal; nothing under -n. update_dir and repository go to the
// server hook.
void WriteTag(const char *dir, const char *tag, const char *date, int nonbranch,
              const char *update_dir, const char *repository);
// Reads ZUB/Tag of the current directory. Each place may be NULL; the
// strings returned are the caller's.
void ParseTag(char **tagp, char **datep, int *nonbranchp);
// Marks the list as knowing its subdirectories, so the next rewrite carries "D".
void Subdirs_Known(List *entries);
// Journals dir as a subdirectory of parent (NULL: the current directory), and
// adds it to entries when given and parent is NULL or ".".
void Subdir_Register(List *entries, const char *parent, const char *dir);
// The same for a removal.
void Subdir_Deregister(List *entries, const char *parent, const char *dir);

// ---- Administrative directory, repository names, Baserev (create_adm.cpp, repos.cpp, base.cpp) ----

// Makes dir/ZUB with Root, Repository, Entries and Tag. 0, or 1 when warn is
// set and the directory could not be made; everything else fails fatally.
int Create_Admin(const char *dir, const char *update_dir, const char *repository,
                 const char *tag, const char *date, int nonbranch, int warn, int dotemplate);
// The absolute, cleaned repository directory of dir (NULL: the current one),
// from its ZUB/Repository. Caller frees. Every failure is fatal.
char *Name_Repository(const char *dir, const char *update_dir);
// Short_Repository and Sanitize_Repository_Name are in root.h.

struct file_info;

// The revision recorded for finfo's file in ZUB/Baserev, or NULL. Caller frees.
char *base_get(struct file_info *finfo);
// Records rev for the file, replacing an earlier record. 0, or 1 when
// ZUB/Baserev could not be rewritten (it is then unchanged).
int base_register(struct file_info *finfo, const char *rev);
// Removes the file's record; 0 or 1 as base_register.
int base_deregister(struct file_info *finfo);

// ---- Recursion engine (recurse.cpp) ----

constexpr int WHICH_WORKDIR = 1; // files from the entries list, repository from ZUB/Repository
constexpr int WHICH_REPOS = 2;   // add the repository's archives and subdirectories
constexpr int WHICH_ATTIC = 4;   // also the archives of the Attic

constexpr int LOCKTYPE_NONE = 0;
constexpr int LOCKTYPE_READ = 1;
constexpr int LOCKTYPE_WRITE = 2;

// A directory procedure's answer, and the mode of a walk level.
enum direnter_type { R_PROCESS = 1, R_SKIP_FILES = 2, R_SKIP_DIRS = 3, R_SKIP_ALL = 4 };
typedef enum direnter_type Dtype;

// What a per-file procedure receives. The engine owns every pointer.
struct file_info {
    const char *file;       // name in the current directory
    const char *update_dir; // directory relative to the top of the walk, "" at the top
    const char *fullname;   // update_dir/file, or file
    const char *repository; // the directory's repository directory, or NULL
    List *entries;          // the directory's entries list, or NULL
    RCSNode *rcs;           // the parsed archive when asked for, or NULL
};

typedef int (*FILEPROC)(void *callerdat, struct file_info *finfo);
typedef int (*FILESDONEPROC)(void *callerdat, int err, const char *repository,
                             const char *update_dir, List *entries);
typedef Dtype (*DIRENTPROC)(void *callerdat, const char *dir, const char *repos,
                            const char *update_dir, List *entries);
typedef int (*DIRLEAVEPROC)(void *callerdat, const char *dir, int err,
                            const char *update_dir, List *entries);

// Walks the named files and directories (or the tree below ".") and calls the
// procedures; returns the summed error count. repository_in is the starting
// directory's repository for walks without WHICH_WORKDIR (a trailing "/." is
// cut off in place).
int start_recursion(FILEPROC fileproc, FILESDONEPROC filesdoneproc, DIRENTPROC direntproc,
                    DIRLEAVEPROC dirleaveproc, void *callerdat, int argc, char **argv,
                    int local, int which, int aflag, int locktype, char *update_preload,
                    int dosrcs, char *repository_in);
// The sorted file names of the current directory, or NULL when the repository
// directory cannot be read. With optentries the opened entries list is handed
// back (the caller closes it). Caller deletes the list.
List *Find_Names(char *repository, int which, int aflag, List **optentries);
// The sorted subdirectory names (never NULL). Caller deletes the list.
List *Find_Directories(char *repository, int which, List *entries);

// ---- Version record and classification (vers_ts.cpp, classify.cpp) ----

// A file's revisions, times and options. Strings are owned by the record.
struct vers_ts {
    char *vn_user;     // entry revision ("0", "-rev" ...) or NULL
    char *vn_rcs;      // archive revision for the tag/date in force, or NULL
    char *vn_tag;      // the non-branch tag, else a copy of vn_rcs
    char *ts_user;     // the working file's timestamp now, a server mark, or NULL
    char *ts_rcs;      // timestamp of the entry
    char *options;     // never NULL
    char *ts_conflict; // conflict text of the entry
    char *tag;         // tag in force
    char *date;        // date in force
    int nonbranch;
    Entnode *entdata;  // the entry, borrowed from the entries list
    RCSNode *srcfile;  // the archive, one counted reference
};
typedef struct vers_ts Vers_TS;

// The classification of a file's state.
enum classify_type {
    T_UNKNOWN = 1,
    T_CONFLICT = 2,
    T_NEEDS_MERGE = 3,
    T_MODIFIED = 4,
    T_CHECKOUT = 5,
    T_ADDED = 6,
    T_REMOVED = 7,
    T_REMOVE_ENTRY = 8,
    T_UPTODATE = 9,
    T_PATCH = 10,
    T_TITLE = 11
};
typedef enum classify_type Ctype;

// A new record for finfo's file; free it with freevers_ts.
Vers_TS *Version_TS(struct file_info *finfo, const char *options, const char *tag,
                    const char *date, int force_tag_match, int set_time);
// Frees *versp (not its entry) and sets it to NULL.
void freevers_ts(Vers_TS **versp);
// The 24-character UTC timestamp of file, the newer of a link's own time
// and its target's (caller frees), or NULL when it does not exist.
char *time_stamp(const char *file);
// Sets vers->ts_user for a file of the server's temporary tree.
void time_stamp_server(const char *file, Vers_TS *vers, Entnode *entdata);
// Classifies finfo's file, printing the case's warning. The record goes to
// *versp, or is freed when versp is NULL.
Ctype Classify_File(struct file_info *finfo, const char *tag, const char *date,
                    const char *options, int force_tag_match, int aflag, Vers_TS **versp,
                    int pipeout);
// 0 when the working file equals the entry's revision (and the entry is
// refreshed), 1 when it differs, -1 when no comparison is possible.
int No_Difference(struct file_info *finfo, Vers_TS *vers);
// Rewrites the entry when its sticky tag or date differs from vers.
void sticky_ck(struct file_info *finfo, int aflag, Vers_TS *vers);
// 1 when an unchanged file's keyword expansion may differ from a checkout.
int keywords_may_change(int aflag, Vers_TS *vers);
// 1 when a line of finfo's working file is a conflict marker.
int file_has_markers(const struct file_info *finfo);

// ---- Repository locks (lock.cpp; Lock_Cleanup is in lock.h) ----

// A read lock on repository until Lock_Cleanup; 0, or 1 after a message.
int Reader_Lock(char *repository);
// Write-locks the repository directories of everything the arguments name;
// fatal when that fails.
void lock_tree_for_write(int argc, char **argv, int local, int which, int aflag);
// Write-locks one directory (NULL: nothing); fatal when that fails.
void lock_dir_for_write(char *repository);
// Named locks in xrepository/ZUBROOT: 1 when obtained, 0 after a warning.
int history_lock(const char *xrepository);
void clear_history_lock();
int val_tags_lock(const char *xrepository);
void clear_val_tags_lock();

// ---- File attribute store (fileattr.cpp) ----

// Starts work on the repository directory repos (NULL: no attributes).
void fileattr_startdir(const char *repos);
// Pointer into the stored list at the value of attrname (not to be freed), or NULL.
char *fileattr_get(const char *filename, const char *attrname);
// The value as a new string, or NULL. Caller frees.
char *fileattr_get0(const char *filename, const char *attrname);
// Sets (attrval NULL: removes) an attribute; filename NULL: the defaults.
void fileattr_set(const char *filename, const char *attrname, const char *attrval);
// A copy of the whole attribute list, or NULL. Caller frees.
char *fileattr_getall(const char *filename);
// Replaces the whole list (NULL: removes the record or the defaults).
void fileattr_setall(const char *filename, const char *attrs);
// Gives a newly added file the directory's default attributes.
void fileattr_newfile(const char *filename);
// Writes the store back when changed (not under -n). 0, or 1 when the write
// failed (the old file is then unchanged).
int fileattr_write();
// Forgets the started directory; unwritten changes are lost.
void fileattr_free();
// Edits a list of entries (name, namevalsep, value) separated by entsep:
// the last entry named attrname gets attrval in place, or attrval is
// appended, or (attrval NULL) the entry goes with one separator. A new
// string, or NULL when nothing is left. list (NULL: empty) is not changed.
char *fileattr_modify(char *list, const char *attrname, const char *attrval, int namevalsep,
                      int entsep);

// ---- Notifications (notify.cpp) ----

// Client side: sends the current directory's pending notifications from
// ZUB/Notify while a connection is open.
void zub_notify_check(const char *repository, const char *update_dir);

// ---- The archive engine's view of this layer (archive_callbacks.cpp) ----

// Gives the archive engine the wrapper rules and the notifications of this
// layer (rcs_callbacks.h). The driver calls it at start-up; a program that only
// links the layers up to this one calls it itself when it wants them.
void install_archive_callbacks();
