#pragma once
// One target of a module expansion, as the repository forms of the
// commands walk it: the repository directory, the name the reports and
// messages use for it, and the arguments of the walk.

// Filled by module_target_enter; every pointer is owned by the record.
struct module_target {
    char *repository; // absolute repository directory the walk starts in
    char *where;      // working name of that directory ("mod", "mod/sub")
    int argc;         // the walk's arguments from argv[1] on, as a module
    char **argv;      // callback gets them (argv[0] is not a file)
    char *file;       // the single file of the target, or NULL
    char *file_argv[3];
};

// From a module callback's argv[0] (a repository path relative to the
// root) and mfile (NULL, or a file or directory below it, possibly with
// '/'): the repository directory and working name, then a chdir into the
// directory. When mfile names a file, the walk's arguments become that file
// alone; otherwise they are argc and argv as given. 0, or 1 after the
// message "cannot chdir to %s" (the record is then freed already).
int module_target_enter(struct module_target *t, int argc, char **argv, const char *mfile);
// Frees the record's strings. Calling it twice is harmless.
void module_target_free(struct module_target *t);
