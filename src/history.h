#pragma once
// The history log: one line per event in the root's ZUBROOT/history,
// appended by checkout, export, release, rtag, update and commit, and read
// back by the history command (zub.h), which selects, sorts and reports it.
//
// A record is the type letter directly followed by the time (seconds since
// the epoch, lower-case hexadecimal, at least 8 digits), then the user, the
// working directory, the repository field, the revisions and the name, each
// after a "|", and a newline. A working directory that ends in the
// repository field's tail is stored as its leading part, "*" and the
// hexadecimal offset at which that tail starts in the repository field.
//
// Logging is on while the file exists and the type letter is one of the
// LogHistory letters (parseinfo.h); nothing here creates the file. The
// reader takes no lock; writers serialise on the root's history lock.

#include <ctime>

// Appends one record for an event of type (one of "TOEFWUPCGMAR") to the
// current root's history file. update_dir: the event's directory below the
// working directory (NULL or "" for none; for "T" the repository field
// instead); revs: the revisions field (NULL: empty); name: the file, module
// or directory; repository: the absolute repository directory or NULL. A
// newline in any field is written as a blank. Does nothing under -n, while
// logoff is set, for a letter LogHistory leaves out, or when the file is
// missing (logoff is then set for the rest of the run). Seek, write (a short
// one too) and close failures are fatal; a file that cannot be opened warns
// unless -Q.
void history_write(int type, const char *update_dir, const char *revs, const char *name,
                   const char *repository);

// One parsed line. Every string points into the line given to fill_hrec,
// which the caller keeps alive and frees.
struct hrec {
    char *type;  // at the type letter (only its first character counts)
    char *user;
    char *dir;   // working directory as stored, cut before an abbreviation "*"
    char *repos; // repository field (for "T": the kind of tag operation)
    char *rev;   // revisions field, may be ""
    char *file;  // the file, module or directory
    char *end;   // the tail completing dir (into the repository field), or ""
    char *mod;   // for "F", "O", "E" and "T" the name field, else NULL until
                 // a file pattern of the selection sets it
    time_t date; // the time field, -1 until parsed
    long idx;    // the line's number, counting every line parsed from 1
};

// Parses line in place into hr (the "|" after each field becomes a NUL).
// A field missing from the line stays NULL; so does end when the stored
// offset is not a hexadecimal number or lies beyond the repository field,
// so such a line counts as invalid. Nothing outside the line is read.
void fill_hrec(char *line, struct hrec *hr);

// 1 when find occurs in string as a contiguous substring; 0 when it does not
// or either is NULL.
int within(const char *find, const char *string);

// ---- The history command's selection ----
// The history command sets these from its options; the reader and the
// selection read them. They are reset by each run of the command.

// Adds a user to select (an empty name selects every user).
void save_user(const char *name);
// Adds a module to select.
void save_module(const char *name);
// Adds a file pattern: dir and name both non-empty give dir "/" name, dir
// alone "*" dir (a repository prefix), name alone name; neither gives the
// message "save_file: null dir and file name" and adds nothing. module
// (may be NULL) becomes the mod of the records the pattern matches.
void save_file(const char *dir, const char *name, const char *module);
// Module names are compared literally, so there is nothing to expand.
void expand_modules();

// 1 to keep the parsed record hr under the selection, 0 to drop it (an
// invalid record is reported by its line number and dropped).
int select_hrec(struct hrec *hr);
// Reads the history file fname and keeps, in file order, the records that
// select_hrec accepts (then only those from the last "since tag" or
// "back to" record on), for the history command to sort and report. A file
// that cannot be opened or read, an empty file and a line longer than the
// file's block size are fatal; a last line without a newline warns.
void read_hrecs(const char *fname);
