#pragma once
// Modules: names that users give instead of repository paths, defined in
// the repository's ZUBROOT/modules file (read with myndbm.h).
//
// A definition names a repository directory with optional files in it, with
// options (-d working directory, -l no recursion, -o/-e/-t programs run
// after a checkout, export or tag, -s a status word), "&" references to
// further modules, or, with -a, an alias list of module names; "!dir"
// excludes a directory. do_module expands one module argument and hands
// each repository target to the caller's callback; cat_module prints the
// listings of checkout -c and -s.
//
// It neither checks anything out nor takes repository locks: the callback
// does the work. It may change the current directory only between a save
// and a restore of its own, and runs module programs only when the
// expansion had no error.

#include "hash.h"
#include "myndbm.h"

// What the expansion is for; selects the module program that is run.
enum mtype {
    CHECKOUT = 0, // the -o program
    TAG = 1,      // the -t program
    PATCH = 2,    // none
    EXPORT = 3,   // the -e program
    MISC = 4      // none
};

// Receives one target: argv[0] the repository directory relative to the
// root ("." for the root), argv[1..argc-1] file names in it; where the
// caller's target directory or NULL; mwhere the module's working directory
// name (NULL for a target found directly in the repository); mfile the file
// part of a "module/file" request or NULL; omodule the name expanded; msg
// the caller's verb. Every string belongs to the expansion and lives only
// for the call. Returns an error count.
typedef int (*CALLBACKPROC)(int argc, char **argv, char *where, char *mwhere, char *mfile,
                            int shorten, int local_specified, char *omodule, char *msg);

// The modules database of the current root, opened read-only; NULL when it
// is missing or unreadable (then only repository paths expand). Fatal
// without a current root. Close it with close_module.
DBM *open_module();
// Closes db; NULL is fine.
void close_module(DBM *db);
// Expands mname (trailing slashes are cut off in place) and returns the sum
// of the callback results, the expansion's error count and the exit
// statuses of module programs. db may be NULL. build_dirs: a module of
// references only gets a working directory of its own. extra_arg, when not
// NULL, is the module program's last argument. Absolute and up-level names
// are fatal; everything else wrong in a definition is reported and counted.
int do_module(DBM *db, char *mname, enum mtype m_type, char *msg, CALLBACKPROC callback_proc,
              char *where, int shorten, int local_specified, int run_module_prog, int build_dirs,
              char *extra_arg);
// do_module with the stack of names being expanded (NULL at the top), which
// stops alias and reference loops. The stack is left as it was found.
int my_module(DBM *db, char *mname, enum mtype m_type, char *msg, CALLBACKPROC callback_proc,
              char *where, int shorten, int local_specified, int run_module_prog, int build_dirs,
              char *extra_arg, List *stack);
// Prints the modules file sorted through zub_output: the plain listing
// (status 0, checkout -c) or the status listing (status 1, checkout -s,
// without aliases). Fatal "failed to open the modules file" without one.
void cat_module(int status);
