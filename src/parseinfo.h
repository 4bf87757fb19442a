#pragma once
// Administrative-file lookup (lines "pattern value" in ZUBROOT files), the
// repository configuration file ZUBROOT/config, and the expansion of
// variables and a leading "~" in administrative command lines.

#include "hash.h"

// Callback of Parse_Info: the repository directory given to Parse_Info and
// the expanded value of a matching line; returns a count of errors.
typedef int (*CALLPROC)(const char *repository, const char *value);

// Option bits of Parse_Info.
enum {
    PIOPT_ALL = 1,   // every ALL line too
    PIOPT_SHELL = 2, // each substituted value goes in as one shell word (shell_word)
    PIOPT_RAW = 4    // the callback gets the value unexpanded (PIOPT_SHELL then does nothing)
};

// Calls callproc for the lines of ZUBROOT/infofile that apply to repository:
// the first pattern line matching its name relative to the root, else the
// last DEFAULT line; with PIOPT_ALL in opts, every ALL line too. Returns the
// sum of the callback results plus one per failed expansion; 0 when the
// file does not exist; 1 (with a message) when there is no current root. A
// NULL repository is taken as "".
int Parse_Info(const char *infofile, const char *repository, CALLPROC callproc, int opts);

// Reads zubroot/ZUBROOT/config and sets the configuration globals. A root
// directory is read once: a call for the root read last returns 0 at once;
// a call for another root first resets every setting to its default
// (parse_config_reset) and reads that root's file. 0 on success or when the
// file does not exist, -1 after a reported problem (settings made before it
// stay in effect).
int parse_config(const char *zubroot);
// Puts every configuration global back to its default and forgets which
// root was read, so the next parse_config reads again.
void parse_config_reset();

// Configuration globals set by parse_config (defaults in brackets).
extern int system_auth;          // SystemAuth [1] (declared also in server.h)
extern int preserve_perms;       // PreservePermissions [0]; never set to 1
extern char *lock_dir;           // LockDir [NULL]; owned here
extern char *logHistory;         // LogHistory ["TOEFWUPCGMAR" after reading]; owned here
extern int RereadLogAfterVerify; // RereadLogAfterVerify: 0 never, 1 always [1], 2 when the
                                 // message file changed
// top_level_admin (globals.h) [0] too.

// New string: name with its $ variables and a leading "~" expanded, or NULL
// after a message. file and line (0 for none) name the origin in messages.
// Caller frees.
char *expand_path(const char *name, const char *file, int line);
// As expand_path, for a line that a shell will read: every value put in
// for a variable or a "~" is one shell word (shell_word of subr.h); the rest
// of the line stays as written. Caller frees.
char *expand_path_for_shell(const char *name, const char *file, int line);
// Starts the command vector of run.h from value without a shell: value is
// split at blanks and tabs first and each word expanded on its own
// (expand_path), so that no value adds or splits arguments. 0, or 1 after
// the message of a failed expansion, with an empty vector left. infofile
// names the origin in messages.
int run_setup_expanded(const char *value, const char *infofile);
// The value of one variable name (the text after "$" or inside "${...}"),
// or NULL after a message. The value is not the caller's to free.
const char *expand_variable(const char *name, const char *file, int line);

// The user variables (-s VAR=VAL, the server's Set request): nodes of type
// VARIABLE, key the name, data the value. NULL until the first variable_set.
extern List *variable_list;
// Stores "name=value" in variable_list, replacing an existing value. Fatal
// on a bad name, an empty name or a newline in the value.
void variable_set(const char *nameval);
