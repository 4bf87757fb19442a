#pragma once
// Diagnostics, allocation and output routing: every message, every line of
// command output and every allocation of the program goes through here.

#include <cstddef>
#include <cstdio>

// ---- Diagnostics ----

// Writes one diagnostic through zub_outerr: program_name, then (when
// zub_cmd_name is set and not empty) a blank and the command name, framed as
// "[name aborted]" when status is nonzero, then ": ", the message, and ": "
// with the system text of errnum when errnum is nonzero, then a newline.
// The message understands only %s %d %c %x %ld %lu and %% (no flags, widths
// or precisions); anything else writes the bad-% notice and drops the rest
// of the message. An empty message writes nothing. With a nonzero status the
// process ends through error_exit; otherwise errno is left as it was on entry.
void error(int status, int errnum, const char *message, ...);

// The fatal exit: runs the clean-ups of cleanup.h (the archive lock file
// being written, the repository locks, the server's when serving), exits with 1.
[[noreturn]] void error_exit();

// Writes the usage lines (the first as a format of program_name and
// zub_cmd_name) to standard error and ends the process through error_exit.
[[noreturn]] void usage(const char *const *cpp);

// Writes "program_name: message[: strerror(errnum)]\n" straight to fp, with
// full printf formatting and no routing, and flushes fp. A nonzero status
// then ends the process through error_exit.
void fperrmsg(FILE *fp, int status, int errnum, const char *message, ...)
    __attribute__((format(printf, 4, 5)));

// ---- Trace lines (-t) ----

// "S" in a serving process, a single blank otherwise: the first character of
// every trace line, so that the server's lines can be told from the client's.
const char *trace_prefix();
// Writes the trace line trace_prefix(), "-> ", the formatted text and a
// newline straight to standard error (not routed), so that it appears where
// and when the traced step happens. Callers check trace first.
void trace_line(const char *format, ...) __attribute__((format(printf, 1, 2)));

// ---- Allocation: never returns NULL; exhaustion is a fatal error ----

// Allocates bytes (0 gives a 1-byte block). Release with free().
void *xmalloc(size_t bytes);
// Reallocates ptr (NULL: allocates) to bytes. Release with free().
void *xrealloc(void *ptr, size_t bytes);
// A copy of str from xmalloc, or NULL when str is NULL. Caller frees.
char *xstrdup(const char *str);
// Grows the xmalloc'ed buffer *strptr of size *n to at least newsize bytes,
// keeping its contents: 1024 at least, doubling up to 2 MiB, then in 2 MiB
// steps. Updates *strptr and *n; nothing happens when *n >= newsize.
void expand_string(char **strptr, size_t *n, size_t newsize);
// Appends src to the NUL-terminated string in the xmalloc'ed buffer *str of
// size *lenp, growing it with expand_string (*str may be NULL with *lenp 0).
void xrealloc_and_strcat(char **str, size_t *lenp, const char *src);

// ---- Output routing ----
// Locally the text goes to the process's standard streams; in a serving
// process it becomes protocol lines (M for standard output, E for standard
// error) towards the client, or counted packets towards the serving parent.

struct buffer;

// The protocol's buffer operations that serving output goes through. The
// protocol layer owns them; the driver installs them with
// set_output_transport, so that the runtime calls no layer above it.
struct output_transport {
    void (*output)(buffer *buf, const char *data, size_t len);
    void (*output0)(buffer *buf, const char *string);
    void (*copy_lines)(buffer *outbuf, buffer *inbuf, int command);
    int (*flush)(buffer *buf, int block);
    int (*send_counted)(buffer *buf);
    int (*send_special_count)(buffer *buf, int count);
    int (*supported_response)(const char *name);
};
// t must outlive the process's output; NULL routes nothing but local output.
void set_output_transport(const output_transport *t);

// Standard-output text; len 0 means strlen(str).
void zub_output(const char *str, size_t len);
// Standard-error text; len 0 means strlen(str).
void zub_outerr(const char *str, size_t len);
// Bytes for standard output that may contain anything (sent as "Mbinary"
// when serving; refused with a non-fatal error to a client without it).
void zub_output_binary(const char *str, size_t len);
// Flushes standard output (serving: towards the client, without blocking).
void zub_flushout();
// Flushes standard error (serving: towards the client, without blocking).
void zub_flusherr();
// A piece of tagged output: "MT tag[ text]" to a client that understands it,
// else the plain text ("newline" gives "\n"; a tag without text gives
// nothing). text holds no newline; NULL for none.
void zub_output_tagged(const char *tag, const char *text);

// Nonzero once a local write or flush of standard output or standard error
// has failed; the driver then ends the command with status 1.
int zub_output_failed();
