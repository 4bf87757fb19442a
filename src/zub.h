#pragma once
// Declarations every part of the program shares: the process-wide state set by
// the command driver, the command functions of the command table, and the
// runtime facilities (each in its own header, included here).

#include <sys/types.h>
#include <cstddef>
#include <cstdio>

#include "hash.h"
#include "error.h"
#include "filesubr.h"
#include "run.h"
#include "subr.h"
#include "root.h"
#include "parseinfo.h"
#include "savecwd.h"
#include "sighandle.h"
#include "getline.h"
#include "getdate.h"

// ---- Process-wide state owned by the command driver (main.cpp) ----

extern char *program_path;      // copy of argv[0]
extern char *program_name;      // last component of argv[0]; first word of every message
extern const char *zub_cmd_name; // the command being run (its full name once looked up)
extern char *Tmpdir;            // directory for temporary files ["/tmp"]
extern char *Editor;            // the log-message editor ["vi"]
extern int zubwrite;            // checked-out files writable [1]
extern int use_zubrc;           // read ~/.zubrc [1]
extern int quiet, really_quiet, trace, noexec, logoff;
extern mode_t zubumask;         // repository umask [002]
extern int gzip_level;          // -z level, 0 to 9
extern List *root_directories;  // roots still to visit (data NULL once visited)
extern char *CurDir;            // the directory the command started in
extern char hostname[256];
extern int use_editor;          // 0 once a command took its log message from the command line
extern int top_level_admin;     // the TopLevelAdmin configuration key

// Command attribute bits of the command table.
constexpr unsigned long CMD_IGNORE_ROOT_FILE = 1;   // root never taken from ZUB/Root
constexpr unsigned long CMD_CHANGES_REPOSITORY = 4; // refused to read-only users

// One row of the command table.
struct cmd {
    const char *fullname;
    const char *nick1, *nick2;
    int (*func)(int argc, char **argv);
    unsigned long attr;
};
extern const cmd cmds[];

// Writes the usage lines (the first as a format of program_name and
// zub_cmd_name) to standard error and ends the process with status 1.
[[noreturn]] void usage(const char *const *cpp);
// The attribute bits of the command whose full name is cmd_name; fatal when none.
unsigned long lookup_command_attribute(const char *cmd_name);
// Inserts the words of ~/.zubrc's line for cmdname after (*argv)[0].
void read_zubrc(int *argc, char ***argv, const char *cmdname);
// The --help-synonyms lines, NULL-terminated (static storage).
const char *const *cmd_synonyms();
// The driver: runs the command line and ends the process.
[[noreturn]] void zub_main(int argc, char **argv);
// Handler of the fatal signals: reports "received %s signal" and exits.
void main_cleanup(int sig);
// The per-root loop's walk procedure.
int set_root_directory(Node *p, void *ignored);

// ---- Command functions of the command table ----
// Each takes the arguments from its command name on and returns its number of
// errors; with argc -1 it prints its usage and ends the process with status 1.
int add(int argc, char **argv);
int admin(int argc, char **argv);
int annotate(int argc, char **argv);
int checkout(int argc, char **argv);
int commit(int argc, char **argv);
int diff(int argc, char **argv);
int edit(int argc, char **argv);
int editors(int argc, char **argv);
int history(int argc, char **argv);
int import(int argc, char **argv);
int init(int argc, char **argv);
int zublog(int argc, char **argv);
int login(int argc, char **argv);
int logout(int argc, char **argv);
int server(int argc, char **argv);
int patch(int argc, char **argv);
int release(int argc, char **argv);
int zubremove(int argc, char **argv);
int zubtag(int argc, char **argv);
int zubstatus(int argc, char **argv);
int unedit(int argc, char **argv);
int update(int argc, char **argv);
int version(int argc, char **argv);
int watch(int argc, char **argv);
int watchers(int argc, char **argv);

// ---- Services of the working-copy commands used here ----
extern int RereadLogAfterVerify; // 0 never, 1 always [1], 2 when the message file changed
extern int use_file_modtime;     // import dates new revisions by file times

// Checkout callbacks of the working-copy commands (RCSCHECKOUTPROC shape):
// append to a protocol buffer, or write a patch file with its checksum.
void checkout_to_buffer(void *callerdat, const char *data, size_t len);
void patch_file_write(void *callerdat, const char *data, size_t len);

// Newly allocated path of the Emptydir directory of the current root's
// ZUBROOT, created (mode 0777 under zubumask) when missing. Caller frees.
char *emptydir_name();
