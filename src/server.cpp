// The server's connection: its buffers and temporary tree, the request
// loop, the deferred errors every request shares, the negotiation of
// responses and requests, and the clean-up at the end.

#include "server.h"
#include "server_int.h"
#include "client_int.h"

#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cleanup.h"
#include "error.h"
#include "filesubr.h"
#include "globals.h"
#include "protocol_hooks.h"
#include "root.h"

buffer *buf_from_net;
char *server_temp_dir;
char *orig_server_temp_dir;
int dont_delete_temp;
int pending_error;
char *pending_error_text;

namespace {

// Why the connection has no temporary tree, made pending again after every
// report so that nothing is ever written without one. Empty: the tree exists.
std::string tree_error_text;
int tree_errno;

// Once a write to the client failed, nothing more is sent: the fatal path
// would otherwise try again through the same broken descriptor.
int (*net_output)(void *, const char *, int, int *);
int net_failed;

int guarded_output(void *closure, const char *data, int have, int *wrote)
{
    if (net_failed) {
        *wrote = 0;
        return EPIPE;
    }
    int status = net_output(closure, data, have, wrote);
    if (status != 0)
        net_failed = 1;
    return status;
}

const char *const server_usage[] = {
    "Usage: %s %s\n",
    "  Normally invoked by a zub client on a remote machine.\n",
    nullptr,
};

void set_tree_error(int errnum, const std::string &text)
{
    tree_error_text = text;
    tree_errno = errnum;
    set_pending(errnum, "%s", text.c_str());
}

// Makes the tree "<Tmpdir>/zub-serv<pid>", or with a letter after the
// process number when that exists: a directory found there is never reused.
void make_temp_tree()
{
    if (Tmpdir == nullptr || Tmpdir[0] != '/') {
        set_tree_error(0, std::string("E Value of ") + (Tmpdir ? Tmpdir : "") +
                              " for TMPDIR is not absolute");
        return;
    }
    std::string base = Tmpdir;
    if (base.size() > 1 && base.back() == '/')
        base.pop_back();
    base += "/zub-serv" + std::to_string(static_cast<long>(getpid()));

    // The parents as any directory; the tree itself private from the start.
    std::string parent = base.substr(0, base.rfind('/'));
    if (!parent.empty() && !isdir(parent.c_str()))
        mkdir_p(parent.c_str());
    std::string name = base;
    int status = 0;
    for (const char *letter = "abcdefghijklmnopqrstuvwxyz";; ++letter) {
        status = mkdir(name.c_str(), 0700) == 0 ? 0 : errno;
        if (status != EEXIST || *letter == '\0')
            break;
        name = base + *letter;
    }
    if (status != 0) {
        set_tree_error(status, "E can't create temporary directory " + name);
        return;
    }
    if (chmod(name.c_str(), 0700) < 0) {
        int e = errno;
        rmdir(name.c_str());
        set_tree_error(e, "E cannot change permissions on temporary directory " + name);
        return;
    }
    if (chdir(name.c_str()) < 0) {
        int e = errno;
        rmdir(name.c_str());
        set_tree_error(e, "E cannot change to temporary directory " + name);
        return;
    }
    orig_server_temp_dir = xstrdup(name.c_str());
    server_temp_dir = orig_server_temp_dir;
}

// The first row whose name is the line's first word (the name followed by
// the end of the line or one blank); args gets what follows the blank.
const request *find_request(char *line, char **args)
{
    for (const request *rq = requests; rq->name != nullptr; ++rq) {
        size_t len = strlen(rq->name);
        if (strncmp(line, rq->name, len) != 0)
            continue;
        if (line[len] == '\0') {
            *args = line + len;
            return rq;
        }
        if (line[len] == ' ') {
            *args = line + len + 1;
            return rq;
        }
    }
    return nullptr;
}

void free_buffer(buffer *&buf)
{
    if (buf != nullptr) {
        buf_free(buf);
        buf = nullptr;
    }
}

} // namespace

// ---- Deferred errors ----

int alloc_pending(size_t size)
{
    if (pending_error != 0 || pending_error_text != nullptr)
        return 0;
    pending_error_text = static_cast<char *>(malloc(size));
    if (pending_error_text == nullptr) {
        pending_error = ENOMEM;
        return 0;
    }
    return 1;
}

void set_pending(int errnum, const char *format, ...)
{
    if (error_pending())
        return;
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    int len = vsnprintf(nullptr, 0, format, args);
    va_end(args);
    if (len >= 0 && alloc_pending(static_cast<size_t>(len) + 1)) {
        vsnprintf(pending_error_text, static_cast<size_t>(len) + 1, format, again);
        pending_error = errnum;
    }
    va_end(again);
}

int error_pending()
{
    return pending_error != 0 || pending_error_text != nullptr;
}

int server_no_tree()
{
    if (orig_server_temp_dir != nullptr)
        return 0;
    if (!error_pending() && !tree_error_text.empty())
        set_pending(tree_errno, "%s", tree_error_text.c_str());
    return 1;
}

void print_error(int status)
{
    buf_output0(buf_to_net, "error  ");
    const char *text = strerrordesc_np(status);
    if (text != nullptr) {
        buf_output0(buf_to_net, text);
    } else {
        char num[40];
        snprintf(num, sizeof num, "unknown error %d", status);
        buf_output0(buf_to_net, num);
    }
    buf_append_char(buf_to_net, '\n');
    server_flush(0);
}

int print_pending_error()
{
    server_no_tree();
    if (pending_error_text != nullptr) {
        buf_output0(buf_to_net, pending_error_text);
        buf_append_char(buf_to_net, '\n');
        if (pending_error != 0)
            print_error(pending_error);
        else
            buf_output0(buf_to_net, "error  \n");
        server_flush(0);
        free(pending_error_text);
        pending_error_text = nullptr;
        pending_error = 0;
        return 1;
    }
    if (pending_error != 0) {
        int e = pending_error;
        pending_error = 0;
        print_error(e);
        return 1;
    }
    return 0;
}

int server_read_line(char **line)
{
    int len;
    return buf_read_line_max(buf_from_net, line, &len, server_line_limit);
}

void server_flush(int block)
{
    if (buf_to_net != nullptr)
        buf_flush(buf_to_net, block);
}

void server_out_of_memory()
{
    if (buf_to_net != nullptr) {
        buf_output0(buf_to_net, "E Fatal server error, aborting.\n"
                                "error ENOMEM Virtual memory exhausted.\n");
        server_flush(1);
    }
    error_exit();
}

// ---- Negotiation ----

void serve_valid_responses(char *arg)
{
    for (char *name = arg; name != nullptr;) {
        char *blank = strchr(name, ' ');
        if (blank != nullptr)
            *blank++ = '\0';
        for (response *rs = responses; rs->name != nullptr; ++rs)
            if (strcmp(rs->name, name) == 0) {
                rs->status = rs_supported;
                break;
            }
        name = blank;
    }
    for (response *rs = responses; rs->name != nullptr; ++rs) {
        if (rs->status == rs_optional) {
            rs->status = rs_not_supported;
        } else if (rs->status == rs_essential) {
            buf_output0(buf_to_net, "E response `");
            buf_output0(buf_to_net, rs->name);
            buf_output0(buf_to_net, "' not supported by client\nerror  \n");
            server_flush(1);
            error_exit();
        }
    }
}

void serve_valid_requests(char *)
{
    if (print_pending_error())
        return;
    buf_output0(buf_to_net, "Valid-requests");
    for (const request *rq = requests; rq->name != nullptr; ++rq)
        if (rq->func != nullptr) {
            buf_append_char(buf_to_net, ' ');
            buf_output0(buf_to_net, rq->name);
        }
    buf_output0(buf_to_net, "\nok\n");
    server_flush(1);
}

int supported_response(const char *name)
{
    // The marks come from the client's Valid-responses; before it, nothing
    // optional counts as supported.
    for (const response *rs = responses; rs->name != nullptr; ++rs)
        if (strcmp(rs->name, name) == 0)
            return rs->status == rs_supported;
    error(1, 0, "internal error: testing support for unknown response?");
    return 0;
}

// ---- What the rest of the program reaches ----

const server_hooks server_protocol_hooks = {
    server_impl::server_register,        server_impl::server_scratch,
    server_impl::server_set_sticky,      server_impl::server_template,
    server_impl::server_update_entries,  server_impl::server_modtime,
    server_impl::server_set_entstat,     server_impl::server_pathname_check,
    server_impl::server_pause_check,     server_impl::server_updated,
    server_impl::server_clear_entstat,   server_impl::server_scratch_entry_only,
    server_impl::server_use_rcs_diff,    server_impl::server_checked_in,
    server_impl::server_copy_file,
};

namespace {

// Whether the command child wrote to the parent since its last request to
// flush standard output. The recursion asks after every file; a request
// with nothing new before it would only wake the parent and flush nothing.
int (*protocol_output)(void *, const char *, int, int *);
int protocol_written;

int noting_output(void *closure, const char *data, int have, int *wrote)
{
    protocol_written = 1;
    return protocol_output(closure, data, have, wrote);
}

int send_flush_request(buffer *buf, int count)
{
    if (count == -1 && buf == protocol && protocol_output != nullptr && !protocol_written)
        return 0;
    int status = buf_send_special_count(buf, count);
    protocol_written = 0;
    return status;
}

} // namespace

void note_protocol_writes(buffer *buf)
{
    protocol_output = buf->output;
    buf->output = noting_output;
    protocol_written = 0;
}

const output_transport server_output_transport = {
    buf_output, buf_output0, buf_copy_lines, buf_flush,
    buf_send_counted, send_flush_request, supported_response,
};

void set_server_driver(const server_driver *driver)
{
    driver_entries = driver;
}

// ---- The connection ----

void server_cleanup(int)
{
    // A client that has gone away must not end the clean-up half way with
    // a broken pipe: that would leave the tree behind. A failed write is
    // enough to stop writing.
    signal(SIGPIPE, SIG_IGN);
    stop_command_child();
    if (buf_to_net != nullptr) {
        set_block(buf_to_net);
        server_flush(1);
        if (buf_from_net != nullptr) {
            int status = buf_shutdown(buf_from_net);
            free_buffer(buf_from_net);
            if (status != 0)
                error(0, status, "shutting down buffer from client");
        }
        if (dont_delete_temp) {
            server_flush(1);
            buf_shutdown(buf_to_net);
            free_buffer(buf_to_net);
            error_use_protocol = 0;
            return;
        }
    } else if (dont_delete_temp) {
        return;
    }

    if (orig_server_temp_dir != nullptr) {
        // The tree goes under -n too: it is the server's, not the user's.
        if (chdir(Tmpdir) < 0)
            error(0, errno, "cannot change to %s", Tmpdir);
        int save_noexec = noexec;
        noexec = 0;
        unlink_file_dir(orig_server_temp_dir);
        noexec = save_noexec;
    }

    if (buf_to_net != nullptr) {
        server_flush(1);
        buf_shutdown(buf_to_net);
        free_buffer(buf_to_net);
        error_use_protocol = 0;
    }
}

int server(int argc, char **)
{
    if (argc == -1)
        usage(server_usage);

    // An inherited "ignore" would make the runner's waits fail.
    signal(SIGCHLD, SIG_DFL);

    buf_to_net = fd_buffer_initialize(STDOUT_FILENO, 0, outbuf_memory_error);
    net_output = buf_to_net->output;
    buf_to_net->output = guarded_output;
    buf_from_net = stdio_buffer_initialize(stdin, 0, 1, outbuf_memory_error);
    saved_output = buf_nonio_initialize(outbuf_memory_error);
    saved_outerr = buf_nonio_initialize(outbuf_memory_error);
    error_use_protocol = 1;

    make_temp_tree();

    std::string name0 = std::string(program_name) + " server";
    argument_vector_size = 1;
    argument_vector = static_cast<char **>(xmalloc(sizeof(char *)));
    argument_vector[0] = xstrdup(name0.c_str());
    argument_count = 1;

    bool exhausted = false;
    for (;;) {
        char *line = nullptr;
        int status = server_read_line(&line);
        if (status == -2) {
            exhausted = true;
            buf_output0(buf_to_net, "E Fatal server error, aborting.\n"
                                    "error ENOMEM Virtual memory exhausted.\n");
            break;
        }
        if (status != 0)
            break;
        char *args = nullptr;
        const request *rq = find_request(line, &args);
        if (rq != nullptr) {
            if ((rq->flags & request_before_root) != 0 || current_parsed_root != nullptr)
                rq->func(args);
            else
                set_pending(0, "E Protocol error: Root request missing");
        } else if (!print_pending_error()) {
            buf_output0(buf_to_net, "error  unrecognized request `");
            buf_output0(buf_to_net, line);
            buf_output0(buf_to_net, "'\n");
        }
        free(line);
    }

    free_arguments();
    free(argument_vector[0]);
    free(argument_vector);
    argument_vector = nullptr;
    argument_count = argument_vector_size = 0;

    if (!exhausted && buf_from_net != nullptr && !buf_empty(buf_from_net)) {
        syslog(LOG_DAEMON | LOG_ERR, "Dying gasps received from client.");
        error(0, 0, "Dying gasps received from client.");
    }
    server_cleanup(0);
    free_buffer(saved_output);
    free_buffer(saved_outerr);
    return 0;
}
