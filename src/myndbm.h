#pragma once
// A small key/value database over a text file: the modules file and the
// list of valid tags are read through it.
//
// The file is loaded whole at open (one "key value" pair per logical line,
// with backslash continuations, "#" comments in column one and CR LF line
// ends accepted), queried and iterated in memory, and written back whole at
// close when something was stored: comments, blank lines and continuations
// are not kept then. The write-back goes to a temporary beside the file,
// which is renamed over it, so a reader or a crash sees the old file or the
// new one, never a part. It is not a concurrent store: callers that update
// a shared file serialise themselves (the valid-tags list takes its lock).

// A key or a value. A datum handed out by the database points into the
// database's own strings, stays valid until mydbm_close, and is not freed by
// the caller. dptr NULL (dsize 0) means "none".
struct datum {
    char *dptr;
    int dsize; // length in bytes, without a terminating NUL
};

// One open database; opaque, released by mydbm_close.
struct DBM;

// Opens and loads file. flags are open(2) flags: O_RDONLY reads only;
// O_WRONLY or O_RDWR require the file to exist and be writable (it is opened
// for update to check that); O_CREAT gives an empty database when the file
// does not exist. Nothing is created on disk before mydbm_close. mode is not
// used. NULL on failure, with errno from the failed open. Lines without a
// value and repeated keys are reported (unless -Q) and skipped.
DBM *mydbm_open(const char *file, int flags, int mode);
// Writes the file back when anything was stored, then frees the database.
// The new file keeps the old one's permission bits and, where the process
// may, its owner and group (a new file: 0666 less zubumask). When no
// temporary can be made beside the file (a directory the user may not
// write, a group that cannot be kept), the file is rewritten in place. Any
// failure to write is fatal "cannot write %s", and the old file then stays
// whole unless it was being rewritten in place.
void mydbm_close(DBM *db);
// The value stored under key (its first dsize bytes, up to a NUL), or a
// null datum.
datum mydbm_fetch(DBM *db, datum key);
// The first key in load-then-store order (null datum when empty); starts
// the iteration that mydbm_nextkey continues.
datum mydbm_firstkey(DBM *db);
// The next key of the iteration, or a null datum after the last.
datum mydbm_nextkey(DBM *db);
// Appends copies of key and value and marks the database for write-back.
// An existing key keeps its value ("attempt to insert duplicate key `%s'",
// not fatal). flags are not used. Returns 0.
int mydbm_store(DBM *db, datum key, datum value, int flags);
