#pragma once
// Checkout and export: the directories on the way to a module's place in the
// working copy, and the check that keeps working copies out of the repository.

// One directory on the way to a module's place, in a chain from the
// outermost to the innermost.
struct dir_to_build {
    char *repository; // repository for its administrative files, or NULL for none
    char *dirpath;    // path relative to the starting directory
    int just_chdir;   // 1: must exist already and is only entered
    dir_to_build *next;
};

// The module callback of checkout and export (a CALLBACKPROC). Returns an
// error count.
int checkout_proc(int argc, char **argv, char *where_orig, char *mwhere, char *mfile, int shorten,
                  int local_specified, char *omodule, char *msg);
// Creates and enters the chain's directories and frees the whole chain; 0, or
// 1 after a directory could not be entered.
int build_dirs_and_chdir(dir_to_build *dirs, int sticky);
// Gives the current directory its administrative files when it has none.
void build_one_dir(char *repository, char *dirpath, int sticky);
// The last '/' at or before p and not before start, or NULL.
char *findslash(char *start, char *p);
// 1 when checking out into where (NULL: the current directory) stays outside
// the repository's root directory, 0 when it would be inside it.
int safe_location(char *where);
