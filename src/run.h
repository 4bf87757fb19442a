#pragma once
// Child processes: a command vector run with optional redirections and
// waited for, shell commands through a pipe, and a child on two pipes.

#include <cstddef>
#include <cstdio>

// Flags of run_exec, combined as bits.
constexpr int RUNF_DEFAULT = 0;
constexpr int RUNF_MERGE_STDERR = 1;   // child's stderr goes where its stdout goes
constexpr int RUNF_EVEN_IF_NOEXEC = 2; // run even under -n
constexpr int RUNF_APPEND_OUT = 4;     // append to the stdout file
constexpr int RUNF_APPEND_ERR = 8;     // append to the stderr file
constexpr int RUNF_IGNORE_INTR = 16;   // ignore SIGINT/SIGQUIT while waiting (else block them)

// ---- The module's command vector (lives for the whole run) ----

// Starts a new command vector from the words of prog split at blanks and
// tabs (no quoting, no shell). prog is not changed.
void run_setup(const char *prog);
// Appends a copy of s to the command vector as one argument.
void run_arg(const char *s);
// Appends a malloc'ed copy of s to the caller's vector *iargv (count *iargc,
// allocated entries *iarg_allocated, grown by 50). A NULL s stores a NULL
// entry without counting it. The caller frees the strings with
// run_arg_free_p and the vector with free().
void run_add_arg_p(int *iargc, size_t *iarg_allocated, char ***iargv, const char *s);
// Frees argv[0..argc-1] (not the vector).
void run_arg_free_p(int argc, char **argv);

// ---- Running ----

// Runs the command vector (PATH searched, no shell) with stdin/stdout/stderr
// redirected to the named files (NULL: inherited) and waits. Returns the
// exit status (0..255), 127 when the program could not be started, 2 when a
// signal other than SIGPIPE killed it, 1 for another abnormal status, -1
// with errno when a file could not be opened, the fork or the wait failed;
// 0 without running under noexec unless RUNF_EVEN_IF_NOEXEC. A child killed
// by SIGPIPE is fatal "broken pipe". Traced (also under noexec).
int run_exec(const char *stin, const char *stout, const char *sterr, int flags);
// Writes the command vector, each argument in single quotes, separated by
// blanks, through zub_outerr (fp == stderr) or zub_output (fp == stdout);
// any other stream is a fatal internal error.
void run_print(FILE *fp);
// popen(cmd, mode) through the shell, traced; NULL under noexec or on
// failure. The caller pclose()s the stream.
FILE *run_popen(const char *cmd, const char *mode);
// Starts command (NULL-terminated, PATH searched) with its stdin and stdout
// on two new pipes; *tofdp gets the caller's writing end, *fromfdp its
// reading end (the caller closes both). With fix_stderr, a stderr that is a
// pipe, socket or device is relayed through a process of ours, whose id is
// then returned (it ends with the command's status). Returns the process id
// to wait for; failures fatal.
int piped_child(const char **command, int *tofdp, int *fromfdp, int fix_stderr);
// Sets the close-on-exec flag of fd; failure fatal
// "can't set close-on-exec flag on %d".
void close_on_exec(int fd);
