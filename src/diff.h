#pragma once
// The diff command: the differences between working files and revisions of
// their archives, or between two revisions or dates, in any output format
// of the diff library. It only reads; the output goes through zub_output.
// Its result is 0 when no file differed, else the largest per-file result
// (1: differences shown, 2: no comparison possible or trouble). The command
// function diff is declared with the command table in zub.h.

#include "hash.h"
#include "records.h"

// What one file's comparison comes to.
enum diff_file {
    DIFF_ERROR = 0,     // no comparison possible; a message was given
    DIFF_ADDED = 1,     // the empty file against the second text
    DIFF_REMOVED = 2,   // the first text against the empty file
    DIFF_DIFFERENT = 3, // the two texts
    DIFF_SAME = 4       // nothing to show
};

// Appends the option opt (a letter, 0 for none) or --longopt to the
// library's argument vector, then argument as its own word when not NULL.
void add_diff_args(char opt, const char *longopt, const char *argument);
// The per-file procedure: 0 (no differences), 1 (shown) or 2.
int diff_fileproc(void *callerdat, struct file_info *finfo);
// Chooses the two revisions of the file and gives the verdict; when it had
// to check the first revision out, *rev1_cache names that copy (the caller
// removes and frees it).
enum diff_file diff_file_nodiff(struct file_info *finfo, Vers_TS *vers,
                                enum diff_file empty_file, char **rev1_cache);
// Raises the command's result to err when err is larger.
void diff_mark_errors(int err);
// R_SKIP_ALL for a directory that is not in the working copy, else
// "Diffing DIR" unless quiet and R_PROCESS.
Dtype diff_dirproc(void *callerdat, const char *dir, const char *pos_repos,
                   const char *update_dir, List *entries);
// Both hand back the command's result so far in place of the walk's count.
int diff_filesdoneproc(void *callerdat, int err, const char *repos, const char *update_dir,
                       List *entries);
int diff_dirleaveproc(void *callerdat, const char *dir, int err, const char *update_dir,
                      List *entries);
