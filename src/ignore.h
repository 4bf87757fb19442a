#pragma once
// Ignore rules: which unknown names in a working directory are not worth
// reporting. One process-wide list of shell wildcard patterns (fnmatch, no
// flags) is built from the built-in defaults, the repository's
// ZUBROOT/zubignore, ~/.zubignore and $ZUBIGNORE, plus, while one directory
// is processed, that directory's .zubignore. A lone "!" clears the list (to
// "ZUB" alone); a lone "*" ignores everything. Also the list of directories
// that module definitions exclude.
//
// It neither prints the "?" reports nor walks directories: ignore_files hands
// each unknown name of the current directory to the caller's procedure.
// Pattern files have no comment syntax, and a pattern holds no white space.

#include "hash.h"

// Set when a "!" outside a directory's own .zubignore cleared the list: the
// client then decides about unknown files itself instead of asking the
// server. Cleared by ign_setup.
extern int ign_inhibit_server;

// Receives one unknown, not ignored file name and the directory's path
// relative to the top of the working copy ("" at the top).
typedef void (*Ignore_proc)(const char *file, const char *xdir);

// Builds the global part of the list (adding to what is already there): the
// built-in patterns, ZUBROOT/zubignore of a local current root, ~/.zubignore,
// then $ZUBIGNORE. Clears ign_inhibit_server first.
void ign_setup();
// Adds the patterns of every line of file. With hold set (a directory's own
// .zubignore) they replace the patterns held for the previous directory. A
// list cleared by a "!" of the previous directory's file is put back first.
// A missing file adds nothing; other failures give non-fatal messages and
// keep what was read.
void ign_add_file(const char *file, int hold);
// Adds the white-space-separated patterns of ign (NULL or "" adds nothing).
// ign is not changed.
void ign_add(const char *ign, int hold);
// 1 when name matches a pattern of the list, else 0 (also before any list).
int ign_name(const char *name);

// Adds a copy of name to the directories excluded by module definitions.
void ign_dir_add(const char *name);
// 1 when name is exactly one of the excluded directories, else 0.
int ignore_directory(const char *name);

// Calls proc, in sorted order, for every name of the current directory that
// is not a key of ilist, not a recorded subdirectory with its own ZUB, not
// ignored, not an unrecorded working directory (when entries don't list
// subdirectories), and not a symbolic link. Reads the directory's .zubignore
// and .zubwrappers first. entries is the directory's entries list or NULL;
// update_dir the directory relative to the top ("." is passed on as "").
// Failures to read the directory are reported, never fatal.
void ignore_files(List *ilist, List *entries, const char *update_dir, Ignore_proc proc);
