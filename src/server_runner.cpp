// The command runner: each command in a child, its output relayed to the
// client with flow control, then "ok" or "error".

#include "server_int.h"
#include "client_int.h"

#include <fcntl.h>
#include <poll.h>
#include <stdio_ext.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "buffer.h"
#include "cleanup.h"
#include "error.h"
#include "filesubr.h"
#include "globals.h"
#include "root.h"
#include "run.h"
#include "watch.h"
#include <zlib.h> // ours, through the include path: compress_buffer_free_copy
#include "zub.h"

pid_t command_pid = -1;
const server_driver *driver_entries = nullptr;

namespace {

// The child is told to pause above the first mark and to go on below the
// second; the gap keeps it from being switched on every packet.
constexpr int flow_stop_above = 2097152;
constexpr int flow_go_below = 1048576;

// In a command child, the read end of the flow-control pipe; -1 elsewhere.
int flowcontrol_read_fd = -1;

// The descriptors of one command: four pipes (read and write ends) and
// /dev/null. Whatever is still open when the run ends is closed.
struct command_fds {
    unique_fd out_r{-1}, out_w{-1};     // the child's standard output
    unique_fd err_r{-1}, err_w{-1};     // the child's standard error
    unique_fd proto_r{-1}, proto_w{-1}; // counted packets from the child
    unique_fd flow_r{-1}, flow_w{-1};   // "S" and "G" to the child
    unique_fd devnull{-1};              // the child's standard input
};

// The pipes of the running command, for a fatal exit that must stop it.
command_fds *running_fds;

// One of the parent's buffers on a pipe, shut down and freed with the run.
struct pipe_buffer {
    buffer *buf = nullptr;
    pipe_buffer() = default;
    pipe_buffer(const pipe_buffer &) = delete;
    pipe_buffer &operator=(const pipe_buffer &) = delete;
    ~pipe_buffer() { reset(); }
    void reset()
    {
        if (buf != nullptr) {
            buf_shutdown(buf);
            buf_free(buf);
            buf = nullptr;
        }
    }
};

void send_line(const char *text)
{
    buf_output0(buf_to_net, text);
    buf_append_char(buf_to_net, '\n');
}

// An E line naming what failed, then the error response with the system text.
void report_failure(const char *what, int errnum)
{
    send_line(what);
    print_error(errnum);
}

int open_pipe(unique_fd &read_end, unique_fd &write_end)
{
    int ends[2];
    if (pipe(ends) < 0)
        return errno;
    read_end.fd = ends[0];
    write_end.fd = ends[1];
    return 0;
}

// Closes a descriptor the child inherited, unless it became one of the
// standard three through dup2.
void close_above_stderr(unique_fd &fd)
{
    if (fd.fd > STDERR_FILENO)
        fd.close();
    else
        fd.release();
}

// Moves an unfinished line of saved (a partial output line of this process)
// to the client as letter lines.
void send_unfinished_line(buffer *saved, int letter)
{
    if (saved == nullptr || buf_empty_p(saved))
        return;
    buf_append_char(saved, '\n');
    buf_copy_lines(buf_to_net, saved, letter);
}

// ---- The child ----

// Points the standard descriptors at the pipes and /dev/null and drops every
// other end of the run, so that the parent sees end of input when we end.
void child_setup_descriptors(command_fds &fds)
{
    if (dup2(fds.devnull.fd, STDIN_FILENO) < 0 || dup2(fds.out_w.fd, STDOUT_FILENO) < 0 ||
        dup2(fds.err_w.fd, STDERR_FILENO) < 0)
        error(1, errno, "can't set up pipes");
    close_above_stderr(fds.devnull);
    close_above_stderr(fds.out_r);
    close_above_stderr(fds.out_w);
    close_above_stderr(fds.err_r);
    close_above_stderr(fds.err_w);
    close_above_stderr(fds.proto_r);
    // Hook programs the command runs must not hold the run's pipes open.
    close_on_exec(fds.proto_w.fd);
    close_on_exec(fds.flow_r.fd);
    fds.flow_w.close();
}

// The last output line without its newline still reaches the client.
void child_send_unfinished_output()
{
    if (!buf_empty_p(saved_output)) {
        buf_output0(protocol, supported_response("MT") ? "MT text " : "M ");
        buf_append_buffer(protocol, saved_output);
        buf_append_char(protocol, '\n');
        buf_send_counted(protocol);
    }
    if (!buf_empty_p(saved_outerr)) {
        buf_output0(protocol, "E ");
        buf_append_buffer(protocol, saved_outerr);
        buf_append_char(protocol, '\n');
        buf_send_counted(protocol);
    }
}

// Ends standard error and standard output. /dev/null takes their place, so
// that a late message cannot land in a file opened on a freed descriptor.
void child_close_standard_streams()
{
    fflush(stderr);
    fflush(stdout);
    int null_fd = open("/dev/null", O_WRONLY);
    for (int fd : {STDERR_FILENO, STDOUT_FILENO}) {
        if (null_fd >= 0)
            dup2(null_fd, fd);
        else
            close(fd);
    }
    if (null_fd > STDERR_FILENO)
        close(null_fd);
}

// Blocks until the parent closes the flow-control pipe, which it does only
// after it has taken in all of our output: our locks last until then.
void child_wait_for_parent(int flow_fd)
{
    set_block_fd(flow_fd);
    char c;
    for (;;) {
        ssize_t n = read(flow_fd, &c, 1);
        if (n > 0)
            continue;
        if (n < 0 && errno == EINTR)
            continue;
        break;
    }
}

[[noreturn]] void run_child(command_fds &fds, int (*command)(int, char **))
{
    error_use_protocol = 0;
    protocol = fd_buffer_initialize(fds.proto_w.fd, 0, protocol_memory_error);
    note_protocol_writes(protocol);
    // The connection is the parent's: the child only drops its copies.
    compress_buffer_free_copy(buf_to_net);
    buf_to_net = nullptr;
    if (buf_from_net != nullptr) {
        compress_buffer_free_copy(buf_from_net);
        buf_from_net = nullptr;
    }
    saved_output->memory_error = protocol_memory_error;
    saved_outerr->memory_error = protocol_memory_error;

    child_setup_descriptors(fds);
    // What stdio read ahead of the requests is the parent's, not input.
    __fpurge(stdin);
    flowcontrol_read_fd = fds.flow_r.fd;

    // Lets a test look at the tree, or a debugger attach, before the command.
    if (const char *nap = getenv("ZUB_SERVER_SLEEP")) {
        int seconds = atoi(nap);
        if (seconds > 0)
            sleep(static_cast<unsigned>(seconds));
    }

    int status = command(argument_count, argument_vector);

    child_send_unfinished_output();
    buf_free(protocol);
    protocol = nullptr;

    child_close_standard_streams();
    fds.proto_w.close();
    child_wait_for_parent(fds.flow_r.fd);

    rcs_cleanup();
    Lock_Cleanup();
    // An exit status keeps only 8 bits: 256 errors must not read as success.
    exit(status == 0 ? 0 : status > 0 && status < 255 ? status : 255);
}

// ---- The parent ----

// Writes one flow-control byte. A child that ended without waiting for us
// (a fatal error, a signal) has closed its end: that must not raise SIGPIPE
// here, which would end the whole connection.
bool send_flow_byte(int fd, char byte)
{
    sigset_t pipe_set, old_set;
    sigemptyset(&pipe_set);
    sigaddset(&pipe_set, SIGPIPE);
    sigprocmask(SIG_BLOCK, &pipe_set, &old_set);
    ssize_t n = write(fd, &byte, 1);
    if (n < 0 && errno == EPIPE && !sigismember(&old_set, SIGPIPE)) {
        timespec now = {0, 0};
        sigtimedwait(&pipe_set, nullptr, &now);
    }
    sigprocmask(SIG_SETMASK, &old_set, nullptr);
    return n == 1;
}

void apply_flow_control(int flow_fd, bool &paused)
{
    int queued = buf_count_mem(buf_to_net);
    if (!paused && queued > flow_stop_above) {
        if (send_flow_byte(flow_fd, 'S'))
            paused = true;
    } else if (paused && queued < flow_go_below) {
        if (send_flow_byte(flow_fd, 'G'))
            paused = false;
    }
}

// What the parent relays from one pipe.
struct relay_pipe {
    unique_fd *fd;
    pipe_buffer *in;
    int letter; // 'M' or 'E' for lines, 0 for counted packets
};

// The state of one relay.
struct relay_state {
    relay_pipe pipes[3];
    int count_needed = 1; // bytes missing before a whole packet is queued
    bool paused = false;
};

bool any_open(const relay_state &rs)
{
    for (const relay_pipe &p : rs.pipes)
        if (p.fd->fd >= 0)
            return true;
    return false;
}

// Reads what one pipe holds. False after a read error, reported.
bool read_pipe(relay_pipe &p, int *count)
{
    int status = buf_input_data(p.in->buf, count);
    if (status == -1) {
        p.fd->close();
        return true;
    }
    if (status != 0) {
        report_failure("E buf_input_data failed", status);
        return false;
    }
    return true;
}

// Moves the whole packets queued from the child to the client; a special
// count is the child's flush of standard output (-1) or error (-2).
void relay_packets(relay_state &rs, buffer *proto_in)
{
    while (rs.count_needed <= 0) {
        int special = 0;
        rs.count_needed = buf_copy_counted(buf_to_net, proto_in, &special);
        buf_send_output(buf_to_net);
        if (special == -1) {
            buf_flush(buf_to_net, 0);
            break;
        }
        if (special == -2) {
            if (supported_response("F"))
                buf_output0(buf_to_net, "F\n");
            buf_flush(buf_to_net, 0);
            break;
        }
    }
}

// Relays until the child has closed its three pipes and no whole packet is
// left; false after an error line was sent.
bool relay_output(relay_state &rs, int flow_fd)
{
    relay_pipe &proto = rs.pipes[0];
    while (any_open(rs) || rs.count_needed <= 0) {
        apply_flow_control(flow_fd, rs.paused);

        // Poll has no limit on descriptor numbers, unlike a descriptor set.
        pollfd fds[4];
        relay_pipe *owner[4] = {};
        nfds_t n = 0;
        for (relay_pipe &p : rs.pipes)
            if (p.fd->fd >= 0) {
                fds[n] = {p.fd->fd, POLLIN, 0};
                owner[n++] = &p;
            }
        nfds_t net_slot = n;
        if (!buf_empty_p(buf_to_net))
            fds[n++] = {STDOUT_FILENO, POLLOUT, 0};
        int ready = poll(fds, n, rs.count_needed > 0 ? -1 : 0);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            report_failure("E poll failed", errno);
            return false;
        }

        if (net_slot < n && fds[net_slot].revents != 0)
            buf_send_output(buf_to_net);

        bool readable[3] = {};
        for (nfds_t i = 0; i < net_slot; ++i)
            if (fds[i].revents != 0)
                readable[owner[i] - rs.pipes] = true;

        if (readable[0]) {
            int got = 0;
            if (!read_pipe(proto, &got))
                return false;
            rs.count_needed -= got;
        }
        relay_packets(rs, proto.in->buf);

        for (int i = 1; i < 3; ++i) {
            if (!readable[i])
                continue;
            relay_pipe &p = rs.pipes[i];
            if (!read_pipe(p, nullptr))
                return false;
            buf_copy_lines(buf_to_net, p.in->buf, p.letter);
            buf_send_output(buf_to_net);
        }
    }
    return true;
}

// Waits for the child; the error count its end adds.
int reap_child()
{
    int errors = 0;
    while (command_pid > 0) {
        int status;
        pid_t got = waitpid(command_pid, &status, 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            // The child cannot be waited for (it is not ours any more): say
            // so and count it, rather than loop.
            std::string line = std::string("E waitpid failed: ") + strerror(errno);
            send_line(line.c_str());
            command_pid = -1;
            return errors + 1;
        }
        if (WIFSIGNALED(status)) {
            send_line(
                ("E Terminated with fatal signal " + std::to_string(WTERMSIG(status))).c_str());
            if (WCOREDUMP(status)) {
                std::string line = std::string("E Core dumped; preserving ") +
                                   (orig_server_temp_dir ? orig_server_temp_dir : "") +
                                   " on server.";
                send_line(line.c_str());
                send_line("E ZUB locks may need cleaning up.");
                dont_delete_temp = 1;
            }
            ++errors;
        } else {
            errors += WEXITSTATUS(status);
        }
        command_pid = -1;
    }
    return errors;
}

// The error path: no "ok" or "error" follows the error line already sent.
void abandon_child()
{
    if (command_pid <= 0)
        return;
    kill(command_pid, SIGTERM);
    int status;
    while (waitpid(command_pid, &status, 0) < 0 && errno == EINTR)
        ;
    command_pid = -1;
}

// Runs the command in a child and relays it; false when an error line ended
// the answer already.
bool run_command(int (*command)(int, char **))
{
    command_fds fds;
    int e = open_pipe(fds.out_r, fds.out_w);
    if (e == 0)
        e = open_pipe(fds.err_r, fds.err_w);
    if (e == 0)
        e = open_pipe(fds.proto_r, fds.proto_w);
    if (e == 0)
        e = open_pipe(fds.flow_r, fds.flow_w);
    if (e == 0 && ((e = set_nonblock_fd(fds.flow_r.fd)) == 0))
        e = set_nonblock_fd(fds.flow_w.fd);
    if (e != 0) {
        report_failure("E pipe failed", e);
        return false;
    }
    fds.devnull.fd = open("/dev/null", O_RDONLY);
    if (fds.devnull.fd < 0) {
        report_failure("E open /dev/null failed", errno);
        return false;
    }

    // Our own unfinished lines go out before anything of the command's.
    send_unfinished_line(saved_output, 'M');
    send_unfinished_line(saved_outerr, 'E');
    server_flush(1);

    pid_t pid = fork();
    if (pid < 0) {
        report_failure("E fork failed", errno);
        return false;
    }
    if (pid == 0)
        run_child(fds, command);
    command_pid = pid;
    running_fds = &fds;
    struct forget_fds {
        ~forget_fds() { running_fds = nullptr; }
    } forget_on_return;

    pipe_buffer out_in, err_in, proto_in;
    out_in.buf = fd_buffer_initialize(fds.out_r.fd, 1, input_memory_error);
    err_in.buf = fd_buffer_initialize(fds.err_r.fd, 1, input_memory_error);
    proto_in.buf = fd_buffer_initialize(fds.proto_r.fd, 1, input_memory_error);
    set_nonblock(out_in.buf);
    set_nonblock(err_in.buf);
    set_nonblock(proto_in.buf);
    set_nonblock(buf_to_net);

    relay_state rs{
        {{&fds.proto_r, &proto_in, 0}, {&fds.out_r, &out_in, 'M'}, {&fds.err_r, &err_in, 'E'}}};
    bool ok = true;
    for (unique_fd *end : {&fds.out_w, &fds.err_w, &fds.proto_w, &fds.flow_r, &fds.devnull})
        if (end->close() < 0 && ok) {
            report_failure("E close failed", errno);
            ok = false;
        }

    int errors = 0;
    if (ok && relay_output(rs, fds.flow_w.fd)) {
        send_unfinished_line(out_in.buf, 'M');
        send_unfinished_line(err_in.buf, 'E');
        if (!buf_empty_p(proto_in.buf))
            send_line("E Protocol error: uncounted data discarded");
        fds.flow_w.close();
        errors = reap_child();
    } else {
        ok = false;
    }

    set_block(buf_to_net);
    server_flush(1);
    proto_in.reset();
    err_in.reset();
    out_in.reset();

    if (!ok) {
        abandon_child();
        return false;
    }
    send_line(errors != 0 ? "error  " : "ok");
    return true;
}

// Reads the file user lists (ZUBROOT/readers, ZUBROOT/writers): 1 when a
// line is the user, 0 when none is, -1 when it does not exist, -2 after a
// failure reported with open_message (or "cannot read %s").
int user_listed(const char *list, const char *user, const char *open_message)
{
    std::string path = std::string(current_parsed_root->directory) + "/ZUBROOT/" + list;
    FILE *fp = fopen(path.c_str(), "r");
    if (fp == nullptr) {
        if (errno == ENOENT)
            return -1;
        error(0, errno, open_message, path.c_str());
        return -2;
    }
    int found = 0;
    char *line = nullptr;
    size_t size = 0;
    ssize_t len;
    while ((len = getline(&line, &size, fp)) >= 0) {
        if (len > 0 && line[len - 1] == '\n')
            line[len - 1] = '\0';
        if (strcmp(line, user) == 0) {
            found = 1;
            break;
        }
    }
    free(line);
    int result = found;
    if (!found && ferror(fp)) {
        error(0, errno, "cannot read %s", path.c_str());
        result = -2;
    }
    if (fclose(fp) < 0)
        error(0, errno, "cannot close %s", path.c_str());
    return result;
}

void refuse_read_only(const char *cmd_name)
{
    std::string line = std::string("E ") + program_name + " [server aborted]: \"" + cmd_name +
                       "\" requires write access to the repository";
    send_line(line.c_str());
    send_line("error  ");
}

// co and export without a Directory request: the checkout goes into a
// directory of its own below the tree's base. False after an error response.
bool enter_checkout_dir()
{
    if (isdir("ZUB"))
        return true;
    std::string dir = std::string(server_temp_dir) + "/checkout-dir";
    int status = mkdir_p(dir.c_str());
    if (status != 0 && status != EEXIST) {
        report_failure(("E Cannot create " + dir).c_str(), status);
        return false;
    }
    if (chdir(dir.c_str()) < 0) {
        report_failure(("E Cannot change to directory " + dir).c_str(), errno);
        return false;
    }
    return true;
}

void serve_checkout_as(const char *cmd_name)
{
    // The arguments belong to this request, answered or not.
    if (print_pending_error() || !enter_checkout_dir()) {
        free_arguments();
        server_flush(1);
        return;
    }
    do_zub_command(cmd_name, checkout);
}

int version_command(int argc, char **argv) { return driver_entries->version(argc, argv); }

} // namespace

void do_zub_command(const char *cmd_name, int (*command)(int argc, char **argv))
{
    server_write_entries();
    if (print_pending_error()) {
        // The command does not run; its arguments go with it.
    } else if (!check_command_legal_p(cmd_name)) {
        refuse_read_only(cmd_name);
    } else {
        zub_cmd_name = cmd_name;
        server_notify();
        run_command(command);
    }
    free_arguments();
    if (buf_to_net != nullptr) {
        set_block(buf_to_net);
        server_flush(1);
    }
}

int check_command_legal_p(const char *cmd_name)
{
    if (ZUB_Username == nullptr)
        return 1;
    // Without the driver's table nothing says the command only reads.
    unsigned long attr = driver_entries != nullptr ? driver_entries->command_attribute(cmd_name)
                                                   : CMD_CHANGES_REPOSITORY;
    if ((attr & CMD_CHANGES_REPOSITORY) == 0)
        return 1;
    if (current_parsed_root == nullptr)
        return 0;

    int reader = user_listed("readers", ZUB_Username, "cannot open %s");
    if (reader != 0 && reader != -1)
        return 0;
    int writer = user_listed("writers", ZUB_Username, "cannot read %s");
    return writer == 1 || writer == -1;
}

void stop_command_child()
{
    // A child blocked on a full pipe or on flow control must be able to
    // finish its clean-up: nobody reads or writes these any more.
    if (running_fds != nullptr && command_pid > 0)
        for (unique_fd *end : {&running_fds->out_r, &running_fds->err_r, &running_fds->proto_r,
                               &running_fds->flow_w})
            end->close();
    abandon_child();
}

namespace server_impl {

void server_pause_check()
{
    int fd = flowcontrol_read_fd;
    if (fd < 0)
        return;
    bool paused = false;
    for (;;) {
        char c;
        ssize_t n = read(fd, &c, 1);
        if (n == 1) {
            if (c == 'S')
                paused = true;
            else if (c == 'G')
                paused = false;
            else
                return;
            continue;
        }
        if (n == 0) {
            if (paused)
                error(1, 0, "flow control EOF");
            return;
        }
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            error(1, errno, "flow control read failed");
        if (!paused)
            return;
        pollfd pfd = {fd, POLLIN, 0};
        int ready;
        while ((ready = poll(&pfd, 1, -1)) < 0 && errno == EINTR)
            ;
        if (ready < 0) {
            // Going on unpaused only lets the parent's queue grow.
            error(0, errno, "flow control wait failed");
            return;
        }
    }
}

} // namespace server_impl

int set_nonblock_fd(int fd)
{
    int flags = fcntl(fd, F_GETFL, 0);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0)
        return errno;
    return 0;
}

int set_block_fd(int fd)
{
    int flags = fcntl(fd, F_GETFL, 0);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0)
        return errno;
    return 0;
}

void outbuf_memory_error(buffer *)
{
    static const char msg[] = "E Fatal server error\n"
                              "error ENOMEM Virtual memory exhausted.\n";
    if (command_pid > 0)
        kill(command_pid, SIGTERM);
    // Written past the buffer, which could not grow; what it still holds
    // must not follow the error line, so the clean-up finds no connection.
    ssize_t ignored = write(STDOUT_FILENO, msg, sizeof msg - 1);
    (void)ignored;
    // We never return into the operation that failed, so its buffer can go.
    buffer *net = buf_to_net;
    buf_to_net = nullptr;
    error_use_protocol = 0;
    if (net != nullptr)
        buf_free(net);
    syslog(LOG_DAEMON | LOG_ERR, "virtual memory exhausted");
    error_exit();
}

void input_memory_error(buffer *buf) { outbuf_memory_error(buf); }

void protocol_memory_error(buffer *)
{
    // The message itself needs a block: a second failure only exits.
    static int reported;
    if (!reported) {
        reported = 1;
        error(1, ENOMEM, "Virtual memory exhausted");
    }
    error_exit();
}

// ---- The command requests ----

void serve_noop(char *)
{
    server_write_entries();
    if (!print_pending_error()) {
        // A notification left unrecorded fails the delivery: the client
        // keeps it in its journal.
        buf_output0(buf_to_net, server_notify() == 0 ? "ok\n" : "error  \n");
    }
    server_flush(1);
}

void serve_init(char *)
{
    set_pending(0, "E init may not be run remotely");
    print_pending_error();
}

void serve_co(char *) { serve_checkout_as("checkout"); }

void serve_export(char *) { serve_checkout_as("export"); }

void serve_ci(char *) { do_zub_command("commit", commit); }

void serve_update(char *) { do_zub_command("update", update); }

void serve_diff(char *) { do_zub_command("diff", diff); }

void serve_log(char *) { do_zub_command("log", zublog); }

void serve_rlog(char *) { do_zub_command("rlog", zublog); }

void serve_add(char *) { do_zub_command("add", add); }

void serve_remove(char *) { do_zub_command("remove", zubremove); }

void serve_status(char *) { do_zub_command("status", zubstatus); }

void serve_rdiff(char *) { do_zub_command("rdiff", patch); }

void serve_tag(char *) { do_zub_command("tag", zubtag); }

void serve_rtag(char *) { do_zub_command("rtag", zubtag); }

void serve_import(char *) { do_zub_command("import", import); }

void serve_admin(char *) { do_zub_command("admin", admin); }

void serve_history(char *) { do_zub_command("history", history); }

void serve_release(char *) { do_zub_command("release", release); }

void serve_watch_on(char *) { do_zub_command("watch", watch_on); }

void serve_watch_off(char *) { do_zub_command("watch", watch_off); }

void serve_watch_add(char *) { do_zub_command("watch", watch_add); }

void serve_watch_remove(char *) { do_zub_command("watch", watch_remove); }

void serve_watchers(char *) { do_zub_command("watchers", watchers); }

void serve_editors(char *) { do_zub_command("editors", editors); }

void serve_annotate(char *) { do_zub_command("annotate", annotate); }

void serve_rannotate(char *) { do_zub_command("rannotate", annotate); }

void serve_version(char *) { do_zub_command("version", version_command); }
