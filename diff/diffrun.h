#pragma once
// The diff and merge library, called in-process like a command: an argument
// vector, an optional output file name and a record of callbacks through which
// every byte of output, the help and version texts and every message arrive.
// The library never ends the process; trouble of any kind is a result of 2.
// One run at a time (its state is process-wide).

#include <cstddef>

// Hooks of the caller. A NULL record or a NULL member means the library's own
// standard-I/O behaviour for that member. The library keeps the pointer for the
// length of a run only and never copies or frees it.
struct diff_callbacks {
    // Every byte of comparison output, in pieces of len bytes (not
    // NUL-terminated, len may be 0). Absent: the output file or standard output.
    void (*write_output)(const char *text, size_t len);
    // End of each compared pair that differed (or whose first operand is a
    // directory). Absent: the output stream is flushed.
    void (*flush_output)(void);
    // The help text and the version line, NUL-terminated pieces. Absent: stdout.
    void (*write_stdout)(const char *text);
    // Every error and warning: a printf format with at most two %s arguments
    // (NULL where unused), no newline, no program name. Absent: standard error
    // as "PROGRAM: text\n".
    void (*error)(const char *format, const char *a, const char *b);
};

// Two-way comparison. argv[0] names the program in messages; argv[argc] is
// NULL; the vector may be permuted by the option parser. out is an output file
// name (refused when there is a write_output callback) or NULL. Returns 0 when
// the operands are the same (also after --help and -v), 1 when they differ,
// 2 on trouble. The getopt option index is left as it was found.
int diff_run(int argc, char **argv, const char *out, const struct diff_callbacks *callbacks_arg);

// Three-way comparison and merge ("diff3", options, "--", MYFILE, OLDFILE,
// YOURFILE); same conventions. Returns 0 (no conflicts), 1 (conflicts), 2.
// Defined by the three-way module of this library.
int diff3_run(int argc, char **argv, char *out, const struct diff_callbacks *callbacks_arg);

// The version number printed by -v (static storage).
extern const char diff_version_string[];
