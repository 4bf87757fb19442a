#pragma once
// What only the archive engine's own files (rcs*.cpp) and its tests share:
// the read cursor over an archive, the line vectors that edit scripts work
// on, and the writer's pieces and lock files. The rest of the program uses
// rcs.h.

#include "rcs.h"

#include <sys/types.h>
#include <cstddef>
#include <cstdio>
#include <ctime>
#include <string>

// ---- The read cursor (tokenizer) ----

// A read cursor; storage is the caller's. Keys and values it returns point
// into its buffer: with a mapping they stay valid until the cursor is
// closed, in read mode only until the next rcsbuf_getkey/rcsbuf_getrevnum.
struct rcsbuffer {
    char *ptr;            // next unread byte
    char *ptrend;         // one past the last byte held in memory
    FILE *fp;             // the open archive stream (not closed by rcsbuf_close)
    const char *filename; // archive path for messages (borrowed)
    unsigned long pos;    // file offset of the first byte of the buffer
    size_t vlen;          // length of the last value of rcsbuf_getkey
    int at_string;        // the last value was, or contained, an @-string
    int embedded_at;      // "@@" pairs in the last @-string; -1: compound value
    int mmapped;          // 1: the buffer maps the file; 0: read mode
    unsigned long size;   // the file's size when the cursor was opened
    int whole;            // read mode: the file's first bytes, all of them, are kept
                          // unparsed, so a cursor back to an earlier offset reads nothing
};

// An archive opened for reading by cursors: unbuffered, since the cursor
// reads in chunks of its own and stdio's buffer would only cost a copy and
// a stat. NULL with errno as fopen leaves it.
FILE *rcsbuf_fopen(const char *path);
// Opens the one cursor on fp, already positioned at pos. Maps the file when
// it can; otherwise (with a warning) reads it in chunks. Fatal when a cursor
// is already open.
void rcsbuf_open(struct rcsbuffer *rcsbuf, FILE *fp, const char *filename,
                 unsigned long pos);
// Closes the cursor (unmaps a mapping); does not close fp.
void rcsbuf_close(struct rcsbuffer *rcsbuf);
// The next item: key, optional value, usually a closing ';'. 0 at end of
// file before a key, else 1 with *keyp and *valp (NULL: no value) set.
// Malformed text is fatal, naming the archive.
int rcsbuf_getkey(struct rcsbuffer *rcsbuf, char **keyp, char **valp);
// The next bare revision number (opening a delta text). 0 with *revp NULL
// at end of file, else 1.
int rcsbuf_getrevnum(struct rcsbuffer *rcsbuf, char **revp);
// 1 when the last value was compound (text mixed with @-strings).
int rcsbuf_valcmp(struct rcsbuffer *rcsbuf);
// A new copy of the last value val: @-strings undoubled, a plain value
// folded (whitespace runs to one blank) when polish is set. NULL for NULL.
// *lenp (optional) gets the length; the copy may hold NULs.
char *rcsbuf_valcopy(struct rcsbuffer *rcsbuf, char *val, int polish, size_t *lenp);
// The same transformation in place.
void rcsbuf_valpolish(struct rcsbuffer *rcsbuf, char *val, int polish, size_t *lenp);
// File offset of the cursor.
unsigned long rcsbuf_ftell(struct rcsbuffer *rcsbuf);
// The bytes already in memory past the cursor (with a mapping: the rest of
// the file). They belong to the cursor.
void rcsbuf_get_buffered(struct rcsbuffer *rcsbuf, char **datap, size_t *lenp);

// Keeps rcs (one more reference) and the cursor as the open-archive cache,
// closing what was cached before. The caller's cursor is not used again.
void rcsbuf_cache(RCSNode *rcs, struct rcsbuffer *rcsbuf);
// A cursor on rcs at file offset pos (from the cache when it can), stored in
// *prcsbuf with its stream in *pfp. The holder gives it back with
// rcsbuf_cache, or closes it (rcsbuf_close and fclose), before any other
// archive is read.
void rcsbuf_cache_open(RCSNode *rcs, long pos, FILE **pfp, struct rcsbuffer *prcsbuf);

// 1 makes every later cursor use read mode instead of a mapping (no warning);
// for comparing the two paths in tests. 0 by default.
extern int rcsbuf_mmap_disabled;
// Archives with no more than this left to read are read, not mapped:
// mapping costs more than a few reads, and walks open thousands of small
// archives. Tests set 0 to map everything.
constexpr unsigned long RCSBUF_MAP_MIN = 32768;
extern unsigned long rcsbuf_map_min;
// Puts the cursor and the cache back to their initial state whatever a
// fatal error left them in, closing the stream of a cursor that was handed
// out. Only for a process that carries on after a fatal error (a fuzzing
// harness); nodes the caller holds are its own to free.
void rcsbuf_release_all();

// ---- Dates ----

// The archive form of t in UTC ("YY.MM.DD.hh.mm.ss", a four-digit year from
// 2000 on); a time gmtime cannot convert gives the zero date.
std::string archive_date(time_t t);

// ---- Parsing helpers ----

// Completes rcs with RCS_reparsercsfile when only its header was parsed.
void rcs_ensure_parsed(RCSNode *rcs);
// The delta record of revision rev in a completed node, or NULL (also for a
// NULL rev). It belongs to the node.
RCSVers *rcs_find_vers(RCSNode *rcs, const char *rev);

// ---- Line vectors and edit scripts ----

// One line of a text, shared between vectors by reference count; the bytes
// follow the header in the same allocation and are not NUL-terminated.
struct line {
    char *text;
    size_t len;
    RCSVers *vers;   // annotation: the revision that introduced the line
    int has_newline; // 0 only for a last line without newline
    int refcount;
};
struct linevector {
    unsigned int nlines;
    unsigned int lines_alloced;
    struct line **vector;
};

void linevector_init(struct linevector *vec);
// Splits text into lines (vers attached) inserted at index pos. 1, or 0 when
// pos is beyond the vector's end.
int linevector_add(struct linevector *vec, const char *text, size_t len,
                   RCSVers *vers, unsigned int pos);
// Makes to share from's lines.
void linevector_copy(struct linevector *to, struct linevector *from);
// Releases every line and the array.
void linevector_free(struct linevector *vec);
// "Jan" ... "Dec" for the number at the start of month, else "???".
const char *month_printname(const char *month);
// Applies an edit script in place; new lines get addvers, deleted lines
// still held elsewhere get delvers when given. 1, or 0 (vector unchanged)
// when a command lies outside the text, commands overlap or come out of
// order, or a line without newline would end up before another line.
// Malformed syntax is fatal naming name.
int apply_rcs_changes(struct linevector *orig_lines, const char *diffbuf,
                      size_t difflen, const char *name, RCSVers *addvers,
                      RCSVers *delvers);

// ---- The writer's pieces and lock files ----

// The sections of the archive text as written, onto fp.
void RCS_putadmin(RCSNode *rcs, FILE *fp);
// The delta records from rev (nothing for NULL) along next, then their
// branches; fatal when a revision of a chain is missing.
void RCS_putdtree(RCSNode *rcs, const char *rev, FILE *fp);
void RCS_putdesc(RCSNode *rcs, FILE *fp);
void putdeltatext(FILE *fp, Deltatext *d);
// walklist procedures (closure: the FILE *) writing one symbol, one lock,
// one extension item; they return 0.
int putsymbol_proc(Node *symnode, void *fp);
int putlock_proc(Node *lockp, void *fp);
int putrcsfield_proc(Node *node, void *fp);
// Writes size bytes of buf with every '@' doubled: 1, or EOF when a write
// fails.
int expand_at_signs(const char *buf, off_t size, FILE *fp);
// Creates the lock file of rcsfile (exclusively: an existing one, another
// writer's or a stale one, is fatal and left alone) and returns a stream on
// it. Registers the signal clean-up on first use.
FILE *rcs_internal_lockfile(const char *rcsfile);
// Flushes, syncs and closes fp (from rcs_internal_lockfile) and renames the
// lock file over rcsfile. Failures are fatal (the clean-up removes it).
void rcs_internal_unlockfile(FILE *fp, const char *rcsfile);
// Removes a pending lock file, if any. Safe in a signal handler and at any
// time; the body of rcs_cleanup.
void rcs_cleanup_pending_lock();
// For a brand-new archive: creates the lock file of rcsfile like
// rcs_internal_lockfile (same clean-up), but a failure gives NULL with errno
// set instead of ending the process.
FILE *rcs_internal_newfile(const char *rcsfile);
// Syncs and closes fp (from rcs_internal_newfile) and moves the lock file to
// rcsfile without ever replacing an existing file. 0, or -1 with errno set
// (the lock file is then removed).
int rcs_internal_commitnew(FILE *fp, const char *rcsfile);
// Closes fp (from rcs_internal_newfile) and removes its lock file.
void rcs_internal_abandonnew(FILE *fp);
