#pragma once
// The command driver: the command table, the driver's own entry points, and
// the command functions the table names. The process-wide state the driver
// sets is in globals.h; each facility has its own header.

#include "globals.h"
#include "hash.h"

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
