#pragma once
// The archive engine: reading, resolving and checking out revisions of
// archive files, checking new ones in, editing tags, locks and access lists,
// and writing archives back through their lock files. It knows nothing of
// working copies or the protocol; what only the engine's own files share
// (the tokenizer, line vectors, the writer's pieces) is in rcs_int.h.
//
// One read cursor exists per process; after a parse it stays attached to the
// last archive read (the open-archive cache), so the next pass over the same
// archive goes on without reopening it. Strings returned by the functions
// below are new xmalloc'ed copies that the caller frees, unless a function
// says otherwise.

#include <sys/types.h>
#include <cstddef>
#include <cstdio>
#include <ctime>

#include "hash.h"

// ---- The archive in memory ----

// Bits of RCSNode::flags.
constexpr int RCSNODE_VALID = 1;       // set on every node RCS_parse returns
constexpr int RCSNODE_IN_ATTIC = 2;    // RCS_parse found the archive in the Attic
constexpr int RCSNODE_HEADER_ONLY = 4; // only path, head, branch, expand are filled

// One archive file. Created and freed by the parse functions; the node
// counts its references and freercsnode drops one.
struct rcsnode {
    int refcount;
    int flags;
    char *path;         // full path of the archive file
    char *head;         // head revision of the trunk, NULL without revisions
    char *branch;       // default branch number, NULL when none
    char *symbols_data; // raw "symbols" value until RCS_symbols splits it
    char *expand;       // default keyword mode name ("b", "o", ...), NULL: kv
    List *symbols;      // tag -> revision, built on first use
    List *versions;     // revision -> RCSVers (nodes of type RCSVERS)
    char *access;       // access list, logins separated by blanks, NULL: empty
    char *locks_data;   // raw "locks" value until RCS_getlocks splits it
    List *locks;        // revision -> login, built on first use
    int strict_locks;   // 1 when "strict" follows "locks"
    char *comment;      // comment leader, NULL when absent
    char *desc;         // description, NULL when empty
    long delta_pos;     // file offset where the delta texts begin
    List *other;        // extension fields of the administrative section
};
typedef struct rcsnode RCSNode;

// One revision's log and text as stored in the delta-text section.
struct deltatext {
    char *version; // revision number
    char *log;     // log message ("@@" undoubled), NULL when empty
    char *text;    // full text or edit script ("@@" undoubled), NULL when empty
    size_t len;    // length of text; it may hold NUL bytes
    List *other;   // extension fields of the delta text
};
typedef struct deltatext Deltatext;

// One delta record (a revision's header).
struct rcsversnode {
    char *version;     // revision number; also the key of its node in versions
    char *date;        // date in the archive's dotted form
    char *author;
    char *state;       // "Exp", "dead", ...
    char *next;        // next revision of the chain (older on the trunk,
                       // newer on a branch), NULL at the end
    int dead;          // state "dead" or a "dead" item
    int outdated;      // to be dropped by the next rewrite
    Deltatext *text;   // pending replacement for the next rewrite, or NULL
    List *branches;    // first revisions of the branches starting here, or NULL
    List *other;       // delta-text fields, filled only by RCS_fully_parse
    List *other_delta; // extension fields of the delta record, or NULL
};
typedef struct rcsversnode RCSVers;

// ---- The open-archive cache ----

struct rcsbuffer; // the read cursor, private to the engine (rcs_int.h)

// Closes the cached cursor and stream and drops the cache's reference.
void rcsbuf_cache_close();

// ---- Locating, parsing, freeing ----

// New path repository/file,v when readable, else repository/Attic/file,v
// when readable, else NULL. *inattic (optional) gets 0 or 1.
char *locate_rcs(const char *repository, const char *file, int *inattic);
// The archive of file in directory repos, parsed header-only; NULL when there
// is none or it is not a valid archive (with a message, except for a file
// that does not exist). The caller owns one reference (freercsnode).
RCSNode *RCS_parse(const char *file, const char *repos);
// The same for the archive at path rcsfile (no VALID or IN_ATTIC flag).
RCSNode *RCS_parsercsfile(const char *rcsfile);
// Completes a header-only node: the administrative section, all delta
// records and the description. With pfp NULL the cursor goes back into the
// cache; else *pfp and *rcsbufp receive the stream and cursor positioned at
// the first delta text, for the caller to read on (see rcsbuf_cache_open).
void RCS_reparsercsfile(RCSNode *rdata, FILE **pfp, struct rcsbuffer *rcsbufp);
// Completes a header-only node and also reads every delta text's fields into
// its revision's other list, with ";add" and ";delete" line counts.
void RCS_fully_parse(RCSNode *rcs);
// The next delta text at the cursor as a new Deltatext (freedeltatext), or
// NULL at end of file.
Deltatext *RCS_getdeltatext(RCSNode *rcs, FILE *fp, struct rcsbuffer *rcsbuf);
// Moves the archive into (toattic 1) or out of (0) the Attic and updates
// rcs->path. 0 on success or when nothing is to move, 1 after a reported
// failure.
int RCS_setattic(RCSNode *rcs, int toattic);
// Drops one reference of *rnodep, freeing the node at the last one; stores
// NULL in *rnodep. NULL pointers are ignored.
void freercsnode(RCSNode **rnodep);
// Frees a Deltatext and everything it holds; NULL is ignored.
void freedeltatext(Deltatext *d);
// Delete procedure of the nodes of RCSNode::versions.
void rcsvers_delproc(Node *p);

// ---- Resolution of revisions, tags, branches and dates ----

// Keyword-expansion modes; kflags holds their names in this order, then NULL.
enum kflag { KFLAG_KV = 0, KFLAG_KVL, KFLAG_K, KFLAG_V, KFLAG_O, KFLAG_B };
extern const char *const kflags[];
// The usage text for a bad -k mode (first line a format of program and
// command name), NULL-terminated.
extern const char *const keyword_usage[];

// The revision for tag and/or date (NULL: the head). *simple_tag (optional)
// is set when tag named an existing revision directly.
char *RCS_getversion(RCSNode *rcs, const char *tag, const char *date,
                     int force_tag_match, int *simple_tag);
// The revision symtag (a number, tag, branch tag or "HEAD") names; when it
// names nothing, NULL with force_tag_match, else the head.
char *RCS_gettag(RCSNode *rcs, const char *symtag, int force_tag_match, int *simple_tag);
// Strict resolution: fatal for a revision or branch number that does not
// exist, NULL for a symbolic tag that does not exist.
char *RCS_tag2rev(RCSNode *rcs, char *tag);
// The newest revision of the default branch, else the trunk head; NULL when
// none.
char *RCS_head(RCSNode *rcs);
// Newest revision of branch tag (or of trunk series N for a bare number);
// none: NULL with force_tag_match, else RCS_head.
char *RCS_getbranch(RCSNode *rcs, const char *tag, int force_tag_match);
// Newest revision of the branch rev (a revision, branch or tag) lies on.
char *RCS_branch_head(RCSNode *rcs, char *rev);
// The revision current at date (archive form) on the default branch, else
// the trunk, with the vendor-branch rule.
char *RCS_getdate(RCSNode *rcs, const char *date, int force_tag_match);
// Newest revision of branch not later than date, else its branch point when
// not later, else NULL.
char *RCS_getdatebranch(RCSNode *rcs, const char *date, const char *branch);

// 1 when rev is a branch number, or (rcs given) a tag naming a branch.
int RCS_isbranch(RCSNode *rcs, const char *rev);
// 1 when rev is a branch number or a tag naming a branch (also magic).
int RCS_nodeisbranch(RCSNode *rcs, const char *rev);
// The branch number tag rev names (magic numbers rewritten), else NULL.
char *RCS_whatbranch(RCSNode *rcs, const char *rev);
// A new magic branch number rev.0.N for a branch off revision rev.
char *RCS_magicrev(RCSNode *rcs, char *rev);
// The first revision of the branch target lies on (trunk: the head), NULL
// with a message when the branch point or branch is missing.
char *RCS_getbranchpoint(RCSNode *rcs, char *target);
// 1 when revision tag exists and is dead.
int RCS_isdead(RCSNode *rcs, const char *tag);
// 1 when rev has a delta record or is the value of some tag, else 0.
int RCS_exist_rev(RCSNode *rcs, char *rev);
// walklist callback over the symbols: 1 when the tag's value equals rev
// (a const char *).
int findtag(Node *node, void *rev);

// Compares two archive dates (a four-digit year sorts after a two-digit one).
int RCS_datecmp(const char *date1, const char *date2);
// Time of revision rev less fudge seconds, -1 when unknown; date (optional,
// MAXDATELEN bytes) gets it again in archive form.
time_t RCS_getrevtime(RCSNode *rcs, const char *rev, char *date, int fudge);

// The symbols (tag -> revision) and locks (revision -> login) lists, built
// on first use; NULL when the archive has none. Not copies.
List *RCS_symbols(RCSNode *rcs);
List *RCS_getlocks(RCSNode *rcs);

// "-k" followed by arg when arg is a mode name; otherwise prints the usage
// and exits with status 1.
char *RCS_check_kflag(const char *arg);
// Fatal unless tag is a valid symbolic tag name.
void RCS_check_tag(const char *tag);
// 1 when rev is dotted decimal fields (1, 1.2, 1.2.0.4), else 0.
int RCS_valid_rev(char *rev);

// New string: r less its last field (1.4.2.1 gives 1.4.2).
char *truncate_revnum(const char *r);
// Cuts r at its last dot and returns the position of that dot (NULL when r
// has none), so that the caller can put the dot back.
char *truncate_revnum_in_place(char *r);

// The nearest lower existing revision on rev's line of development, else
// the branch point of a branch revision, else NULL.
char *previous_rev(RCSNode *rcs, const char *rev);
// Fatal "attempt to specify a numeric revision" when rev is numeric and the
// arguments are not one single file.
void check_numeric(const char *rev, int argc, char **argv);

// ---- Edit scripts and reconstruction ----

// Applies an edit script to a text; *retbuf (caller frees) and *retlen get
// the result. 1, or 0 after the message "invalid change text in %s".
int rcs_change_text(const char *name, char *textbuf, size_t textlen,
                    const char *diffbuf, size_t difflen, char **retbuf,
                    size_t *retlen);

enum rcs_delta_op { RCS_ANNOTATE = 0, RCS_FETCH = 1 };
// Walks the delta texts from the head to revision version (an existing
// revision number of a fully parsed rcs). RCS_FETCH: *text/*len get the
// revision's text and, when log is given, *log/*loglen its log (both new,
// the log may be NULL). RCS_ANNOTATE: prints every line with the revision
// that introduced it. fp/rcsbuf: an open cursor at the first delta text, or
// NULL for the cache; it ends up in the cache. Every failure is fatal.
void RCS_deltas(RCSNode *rcs, FILE *fp, struct rcsbuffer *rcsbuf,
                const char *version, enum rcs_delta_op op, char **text,
                size_t *len, char **log, size_t *loglen);

// ---- Keyword expansion and checkout ----

// Receives the whole expanded text of a checkout (only when not empty); the
// text is valid during the call only.
typedef void (*RCSCHECKOUTPROC)(void *callerdat, const char *text, size_t len);

// The archive's default mode name, not a copy; NULL means kv.
char *RCS_getexpand(RCSNode *rcs);
// Replaces the default mode in memory with a copy of expand (NULL clears).
void RCS_setexpand(RCSNode *rcs, const char *expand);
// New string "YYYY/MM/DD hh:mm:ss" from an archive date.
char *printable_date(const char *rcs_date);
// value itself (*free_value 0) when it holds no tab, newline, blank, '$' or
// backslash; else a new escaped copy (*free_value 1).
char *escape_keyword_value(const char *value, int *free_value);
// Expands the keywords of buf (len bytes) for revision ver in mode expand.
// *retbuf/*retlen: buf/len themselves when nothing changed in length (same
// length replacements are written over buf), else a new allocation the
// caller frees.
void expand_keywords(RCSNode *rcs, RCSVers *ver, const char *name,
                     const char *log, size_t loglen, enum kflag expand,
                     char *buf, size_t len, char **retbuf, size_t *retlen);
// Checks revision rev (NULL: the trunk head; a branch: its newest revision)
// out with keyword mode options ("-kb"..., NULL or "": the archive's) to
// exactly one of: workfile (made read-only), sout, pfn(callerdat), or
// standard output when none is given. nametag is the Name keyword's tag.
// 0, or 1 after a reported non-fatal error.
int RCS_checkout(RCSNode *rcs, const char *workfile, const char *rev,
                 const char *nametag, const char *options, const char *sout,
                 RCSCHECKOUTPROC pfn, void *callerdat);

// ---- Writing archives ----
// rcs_cleanup, the fatal path's removal of the lock file being written, is
// declared in cleanup.h.
// Every change reaches the archive file by writing the whole archive anew
// into its lock file "dir/,name," beside it, syncing it and renaming it over
// the archive. At most one lock file is pending per process.

// Writes rcs (completed from a header-only parse when needed) back to its
// file, through the lock file, following a symbolic link to its target.
// newdtext (optional, still the caller's) is a new delta text placed before
// (trunk revision) or after (branch revision) the delta text of insertpt.
// Pending outdated revisions are dropped and pending texts substituted.
// Afterwards the node describes the new file and the open-archive cache is
// empty. Nothing under -n. Every failure is fatal and leaves the old file.
void RCS_rewrite(RCSNode *rcs, Deltatext *newdtext, const char *insertpt);
// Drops the node's unsaved edits: everything but path, head, branch and the
// keyword mode is freed and the node is header-only again.
void RCS_abandon(RCSNode *rcs);
// ---- Check-in and new revision numbers ----

// Bits of RCS_checkin's flags.
constexpr int CHECKIN_DEAD = 2;     // the new revision's state is "dead"
constexpr int CHECKIN_QUIET = 4;    // print nothing
constexpr int CHECKIN_MODTIME = 8;  // dated by the work file's modification time
constexpr int CHECKIN_KEEPFILE = 16; // the work file stays
constexpr int CHECKIN_USETIME = 32; // dated by citime

// Adds one revision from workfile_in (NULL: the archive's name less ",v" in
// the current directory) with message to rcs and rewrites the archive. rev:
// NULL or "" for the caller's lock or the default tip, else a revision or
// branch number. 0 on success, 1 when refused (reported; nothing changed).
int RCS_checkin(RCSNode *rcs, const char *workfile_in, const char *message,
                const char *rev, time_t citime, int flags);
// The revision a check-in without a revision builds on: the caller's one
// lock, else the default revision. NULL after a reported refusal. Not a copy.
RCSVers *RCS_findlock_or_tip(RCSNode *rcs);
// Opens a new branch at revision branch (number chosen) or the branch
// number branch, and returns its first revision number (caller frees); NULL
// after "%s: can't find branch point %s".
char *RCS_addbranch(RCSNode *rcs, const char *branch);
// compare_revnums of r and s without their last fields (both with the same
// number of dots); both strings are restored.
int compare_truncated_revnums(char *r, char *s);
// The highest branch number among branchnode's branches (caller frees), or
// NULL when it has none.
char *max_rev(const RCSVers *branchnode);

// ---- In-memory edits (written by the next RCS_rewrite) ----

// Sets tag to rev (NULL: the default branch, else the head); a new tag goes
// to the front. 1 for the reserved names BASE and HEAD (reported), else 0.
int RCS_settag(RCSNode *rcs, const char *tag, const char *rev);
// Removes tag: 0, or 1 when there is no such tag.
int RCS_deltag(RCSNode *rcs, const char *tag);
// Sets (a copy of rev) or clears (NULL or "") the default branch. 0.
int RCS_setbranch(RCSNode *rcs, const char *rev);
// Locks rev (tag or number; NULL: RCS_head) for the caller. 0, or 1 when the
// revision is absent; another user's lock is fatal.
int RCS_lock(RCSNode *rcs, const char *rev, int lock_quiet);
// Removes the lock on rev (NULL: the caller's only lock), breaking and
// notifying another user's. 0, or 1 after a reported refusal.
int RCS_unlock(RCSNode *rcs, const char *rev, int unlock_quiet);
// Adds user to the access list unless already there.
void RCS_addaccess(RCSNode *rcs, const char *user);
// Removes user from the access list; NULL empties it.
void RCS_delaccess(RCSNode *rcs, const char *user);
// The access list (not a copy), NULL when empty.
char *RCS_getaccess(RCSNode *rcs);
// walklist procedure over the symbols: 1 when the tag is a magic branch tag
// rooted at rev (a const char *), else 0.
int findmagictag(Node *node, void *rev);
// Outdates the revisions from tag1 to tag2 of one branch (either NULL: open;
// inclusive 0 keeps the ends) and repairs the delta of the one after them.
// 0, or 1 after a reported refusal.
int RCS_delete_revs(RCSNode *rcs, const char *tag1, const char *tag2, int inclusive);

// ---- Comparison, diff and merge through the diff library ----

// The shared argument vector of the driver: restarts it with prog and copies
// of argv[0..argc-1]; call_diff_add_arg appends a copy (NULL: a terminator
// that is not counted).
void call_diff_setup(const char *prog, int argc, char *const *argv);
void call_diff_add_arg(const char *s);
// Runs the two-way (call_diff) or three-way (call_diff3) comparison on the
// vector; out names the output file, NULL for the program's output channel.
// 0 same / no conflicts, 1 different / conflicts, 2 trouble.
int call_diff(const char *out);
int call_diff3(const char *out);
// diff with the options dargv, the ready label options (NULL: none), "--",
// file1, file2. 0, 1 or 2.
int diff_exec(const char *file1, const char *file2, const char *label1,
              const char *label2, int dargc, char *const *dargv, const char *out);
// Prints the diff line the comparison stands for ("diff OPTS -rREV1 ...").
void RCS_output_diff_options(int diff_argc, char *const *diff_argv, const char *rev1,
                             const char *rev2, const char *workfile);
// The diff command's comparison of rev1 (or the caller's checked-out copy
// rev1_cache, not removed) with rev2 or workfile, header included. 0, 1, 2.
int RCS_exec_rcsdiff(RCSNode *rcsfile, int diff_argc, char *const *diff_argv,
                     const char *options, const char *rev1, const char *rev1_cache,
                     const char *rev2, const char *label1, const char *label2,
                     const char *workfile);
// Merges the changes from rev1 to rev2 into workfile: 0 clean, 1 conflicts;
// trouble ends the program. path is not used.
int RCS_merge(RCSNode *rcs, const char *path, const char *workfile, const char *options,
              const char *rev1, const char *rev2);
// 0 when rev1 (checked out with options) equals the file filename, or with
// rev2 equals rev2; else 1. With rev2 and rev1_cache given, *rev1_cache gets
// the temporary copy of rev1, which the caller removes and frees.
int RCS_cmp_file(RCSNode *rcs, const char *rev1, char **rev1_cache, const char *rev2,
                 const char *options, const char *filename);
// The closure and RCSCHECKOUTPROC of RCS_cmp_file.
struct cmp_file_data {
    const char *filename;
    FILE *fp;
    int different;
};
void cmp_file_buffer(void *callerdat, const char *buffer, size_t len);
// A new "-L" label option for path: with rev the revision's date and rev,
// else the file's modification time (the epoch for /dev/null). Caller frees.
char *make_file_label(const char *path, const char *rev, RCSNode *rcs);

// ---- New archives ----

// Nonzero: new archives date their revisions by the work file's time rather
// than now (import -d sets it).
extern int use_file_modtime;

// The comment leader for the file name user (static storage).
const char *get_comment(const char *user);
// Writes the new archive rcs from the work file user, through a lock file
// beside it; an existing archive is refused, never replaced. message: the
// log of the new revisions; add_vhead: the first revision ("1.1"), or NULL
// for an archive without revisions; key_opt: the keyword mode without "-k",
// or NULL for a wrapper rule's; add_vbranch, vtag, targc, targv: a vendor
// branch ("1.1.1"), its tag and release tags naming its first revision;
// desctext/desclen: the description or NULL; add_logfp: a log that also
// gets each error message, or NULL. 0, or the number of problems (reported;
// no partial file is left). Nothing under -n.
int add_rcs_file(const char *message, const char *rcs, const char *user,
                 const char *add_vhead, const char *key_opt, const char *add_vbranch,
                 const char *vtag, int targc, char **targv, const char *desctext,
                 size_t desclen, FILE *add_logfp);
