// Diagnostics: the program's message form and the fatal exit.

#include "error.h"
#include "cleanup.h"
#include "globals.h"
#include "server.h"
#include "savecwd.h"

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

static void put(const char *s)
{
    if (*s)
        zub_outerr(s, strlen(s));
}

// Writes the message with the small directive set error() understands. Each
// piece goes out by itself so that, when serving, the routing assembles the
// pieces into one line. Numbers are formatted on the stack, as this may run
// from a signal handler.
static void format_message(const char *message, va_list args)
{
    char buf[100];
    const char *p = message;
    while (*p) {
        const char *q = strchr(p, '%');
        if (q == nullptr) {
            put(p);
            return;
        }
        if (q > p)
            zub_outerr(p, static_cast<size_t>(q - p));
        ++q;
        switch (*q) {
        case '%':
            zub_outerr("%", 1);
            break;
        case 'c': {
            char c = static_cast<char>(va_arg(args, int));
            zub_outerr(&c, 1);
            break;
        }
        case 's': {
            const char *s = va_arg(args, const char *);
            put(s ? s : "(null)");
            break;
        }
        case 'd':
            snprintf(buf, sizeof buf, "%d", va_arg(args, int));
            put(buf);
            break;
        case 'x':
            snprintf(buf, sizeof buf, "%x", static_cast<unsigned>(va_arg(args, int)));
            put(buf);
            break;
        case 'l':
            if (q[1] == 'd') {
                snprintf(buf, sizeof buf, "%ld", va_arg(args, long));
                put(buf);
                ++q;
                break;
            }
            if (q[1] == 'u') {
                snprintf(buf, sizeof buf, "%lu", va_arg(args, unsigned long));
                put(buf);
                ++q;
                break;
            }
            [[fallthrough]];
        default:
            put("\ninternal error: bad % in error()\n");
            return;
        }
        p = q + 1;
    }
}

void error(int status, int errnum, const char *message, ...)
{
    int saved_errno = errno;
    if (message[0] != '\0') {
        // Messages can come before the driver has named the program.
        put(program_name ? program_name : "zub");
        if (zub_cmd_name && *zub_cmd_name) {
            put(" ");
            if (status != 0) {
                put("[");
                put(zub_cmd_name);
                put(" aborted]");
            } else {
                put(zub_cmd_name);
            }
        }
        put(": ");
        va_list args;
        va_start(args, message);
        format_message(message, args);
        va_end(args);
        if (errnum != 0) {
            put(": ");
            put(strerror(errnum));
        }
        put("\n");
    }
    if (status != 0)
        error_exit();
    errno = saved_errno;
}

// lib/ reports through a hook so that it links below the runtime; every
// program that can print a diagnostic links this file and so routes them.
static void cwd_warning(int errnum, const char *format, const char *arg)
{
    error(0, errnum, format, arg);
}
static const bool cwd_warnings_routed = (set_cwd_warning(cwd_warning), true);

const char *trace_prefix()
{
    return server_active ? "S" : " ";
}

void trace_line(const char *format, ...)
{
    fprintf(stderr, "%s-> ", trace_prefix());
    va_list args;
    va_start(args, format);
    vfprintf(stderr, format, args);
    va_end(args);
    fputc('\n', stderr);
}

static fatal_cleanups cleanups;

void set_fatal_cleanups(const fatal_cleanups &c)
{
    cleanups = c;
}

void run_fatal_cleanups()
{
    if (cleanups.archive)
        cleanups.archive();
    if (cleanups.locks)
        cleanups.locks();
    if (server_active && cleanups.server)
        cleanups.server(0);
}

void error_exit()
{
    // A clean-up that fails fatally comes back here: skip the rest of the
    // clean-ups then, and never call exit() from within exit().
    static int state; // 0 running, 1 cleaning up, 2 exiting
    if (state == 2)
        _exit(1);
    if (state == 0) {
        state = 1;
        run_fatal_cleanups();
    }
    state = 2;
    exit(1);
}

void fperrmsg(FILE *fp, int status, int errnum, const char *message, ...)
{
    fprintf(fp, "%s: ", program_name ? program_name : "zub");
    va_list args;
    va_start(args, message);
    vfprintf(fp, message, args);
    va_end(args);
    if (errnum != 0)
        fprintf(fp, ": %s", strerror(errnum));
    fprintf(fp, "\n");
    fflush(fp);
    if (status != 0)
        error_exit();
}

// Writes a usage line that is a format without arguments: only "%%" means
// anything in it.
static void put_plain_format(const char *line)
{
    for (const char *p = line; *p; ++p) {
        if (p[0] == '%' && p[1] == '%')
            ++p;
        fputc(*p, stderr);
    }
}

void usage(const char *const *cpp)
{
    // The first line may name the program and the command, in that order.
    fprintf(stderr, cpp[0], program_name ? program_name : "zub",
            zub_cmd_name ? zub_cmd_name : "");
    for (++cpp; *cpp; ++cpp)
        put_plain_format(*cpp);
    fflush(stderr);
    error_exit();
}
