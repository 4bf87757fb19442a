// Output routing: the same command code writes to the user's terminal when
// working locally and produces protocol lines when serving a client.

#include "error.h"
#include "server.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

// The serving state, declared in server.h. It lives beside the routing that
// reads it on every call, so that the runtime links without the protocol.
int server_active;
int error_use_protocol;
buffer *buf_to_net;
buffer *protocol;
buffer *saved_output;
buffer *saved_outerr;
char *ZUB_Username;
char *server_dir;

static const output_transport *transport;

void set_output_transport(const output_transport *t)
{
    transport = t;
}

// The buffers are only ever set by a protocol that installed its transport.
static const output_transport &tp()
{
    // Straight to stderr: error() would route back here.
    if (transport == nullptr) {
        fperrmsg(stderr, 0, 0, "internal error: output routed to a protocol that is not linked");
        error_exit();
    }
    return *transport;
}

// Set once a local write or flush fails, so that the command cannot end
// with success after its output was lost.
static int output_failed;

int zub_output_failed()
{
    return output_failed;
}

enum class route { local, direct, child };

// Chosen anew on every call: the server switches modes as it forks.
static route current_route()
{
    if (error_use_protocol && buf_to_net)
        return route::direct;
    if (server_active && protocol)
        return route::child;
    return route::local;
}

static void local_flush(FILE *fp)
{
    if (fflush(fp) != 0)
        output_failed = 1;
}

// Repeats over short writes; a write that accepts nothing ends it.
static void local_write(FILE *fp, const char *str, size_t len)
{
    size_t done = 0;
    while (done < len) {
        size_t n = fwrite(str + done, 1, len - done, fp);
        if (n == 0) {
            if (errno == EINTR && ferror(fp)) {
                clearerr(fp);
                continue;
            }
            output_failed = 1;
            return;
        }
        done += n;
    }
}

// Queues text behind the partial line held in saved and moves every line it
// completes to the target with the line's letter in front.
static void route_text(buffer *saved, int letter, const char *str, size_t len)
{
    if (current_route() == route::direct) {
        tp().output(saved, str, len);
        tp().copy_lines(buf_to_net, saved, letter);
    } else {
        tp().output(saved, str, len);
        tp().copy_lines(protocol, saved, letter);
        tp().send_counted(protocol);
    }
}

void zub_output(const char *str, size_t len)
{
    if (len == 0)
        len = strlen(str);
    if (current_route() == route::local) {
        local_flush(stderr);
        local_write(stdout, str, len);
    } else {
        route_text(saved_output, 'M', str, len);
    }
}

void zub_outerr(const char *str, size_t len)
{
    if (len == 0)
        len = strlen(str);
    if (current_route() == route::local) {
        local_flush(stdout);
        local_write(stderr, str, len);
    } else {
        route_text(saved_outerr, 'E', str, len);
    }
}

void zub_output_binary(const char *str, size_t len)
{
    route r = current_route();
    if (r == route::local) {
        local_flush(stderr);
        local_write(stdout, str, len);
        return;
    }
    if (!tp().supported_response("Mbinary")) {
        error(0, 0, "this client does not support writing binary files to stdout");
        return;
    }
    buffer *buf = r == route::direct ? buf_to_net : protocol;
    char size_text[40];
    snprintf(size_text, sizeof size_text, "%lu\n", static_cast<unsigned long>(len));
    tp().output(buf, "Mbinary\n", 8);
    tp().output0(buf, size_text);
    tp().output(buf, str, len);
    if (r == route::child)
        tp().send_counted(protocol);
}

void zub_flushout()
{
    switch (current_route()) {
    case route::direct:
        tp().flush(buf_to_net, 0);
        break;
    case route::child:
        // The parent holds the client connection; ask it to flush.
        tp().send_special_count(protocol, -1);
        break;
    case route::local:
        local_flush(stdout);
        break;
    }
}

void zub_flusherr()
{
    switch (current_route()) {
    case route::direct:
        tp().flush(buf_to_net, 0);
        break;
    case route::child:
        local_flush(stderr);
        tp().send_special_count(protocol, -2);
        break;
    case route::local:
        local_flush(stderr);
        break;
    }
}

void zub_output_tagged(const char *tag, const char *text)
{
    route r = current_route();
    if (r != route::local && tp().supported_response("MT")) {
        buffer *buf = r == route::direct ? buf_to_net : protocol;
        tp().output(buf, "MT ", 3);
        tp().output0(buf, tag);
        if (text != nullptr) {
            tp().output(buf, " ", 1);
            tp().output0(buf, text);
        }
        tp().output(buf, "\n", 1);
        if (r == route::child)
            tp().send_counted(protocol);
        return;
    }
    if (strcmp(tag, "newline") == 0)
        zub_output("\n", 1);
    else if (text != nullptr)
        zub_output(text, 0);
}
