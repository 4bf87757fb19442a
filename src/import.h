#pragma once
// import: brings a tree of vendor sources onto a vendor branch of the
// archives under one repository directory. New files get a new archive
// (trunk revision and first vendor revision with the same text, the vendor
// branch as default branch); changed files get a new vendor revision;
// unchanged files only the tags. Each file is reported with one letter
// (N, U, C, I, L) on the screen and in an import log that the loginfo
// filters receive. The walk of the source tree is the command's own: it
// does not go through the recursion engine.
//
// The walk's state (the repository directory that matches the current
// source directory, the vendor branch, the log, the conflict count) lives
// in import.cpp for one import per process; the functions below read it.

#include "rcs.h"

// The command entry (also declared with the command table in zub.h): the
// error count; argc -1 prints the usage and exits.
int import(int argc, char **argv);

// Imports the files of the current directory, then its subdirectories
// (one repository directory write-locked at a time, none while the
// subdirectories are walked). The error count.
int import_descend(const char *message, const char *vtag, int targc, char **targv);
// Enters the subdirectory dir on both sides (making its repository
// directory when needed), imports it and comes back. A symbolic link is
// skipped silently. The error count.
int import_descend_dir(const char *message, const char *dir, const char *vtag, int targc,
                       char **targv);
// One file of the current directory: a new archive, or update_rcs_file for
// an existing one (also in the Attic). 0 or an error count.
int process_import_file(const char *message, const char *vfile, const char *vtag, int targc,
                        char **targv);
// One file whose archive exists (inattic: in the Attic): tags only when it
// equals the vendor branch's latest revision, else a new vendor revision
// and the tags; reports U or C. 0 or 1.
int update_rcs_file(const char *message, const char *vfile, const char *vtag, int targc,
                    char **targv, int inattic);
// Checks vfile in as the next revision of the vendor branch of rcs; vers is
// the branch's current revision or NULL. 0 or 1 (reported).
int add_rev(const char *message, RCSNode *rcs, const char *vfile, const char *vers);
// Points the vendor tag at the vendor branch and the release tags at its
// newest revision, and writes the archive. 1 when the vendor tag could not
// be set; a release tag that cannot be set is only a warning.
int add_tags(RCSNode *rcs, const char *vfile, const char *vtag, int targc, char **targv);
// Reports letter ch for fname of the current directory on the screen
// (not under -Q) and in the import log.
void add_log(int ch, const char *fname);
