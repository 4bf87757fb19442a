// The client's connection: opening it by the root's access method, the
// start-up dialogue, queuing requests, reading lines and bytes, and the
// response loop that dispatches to the handlers of the responses table.

#include "client.h"
#include "client_int.h"
#include "protocol_hooks.h"
#include "error.h"
#include "globals.h"
#include "hash.h"
#include "parseinfo.h"
#include "run.h"
#include "subr.h"
#include "update.h"
#include <zlib.h> // ours, through the include path, bringing zlib's along

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// These two are the outermost buffers of the open connection, the ones requests are written to and
// responses read from. wrap_connection replaces them when a layer is added, and
// get_responses_and_close sets them back to NULL.
buffer *to_server;
buffer *from_server;
char *toplevel_repos;
char *last_repos, *last_update_dir;
List *uppaths;
// The sixteen bytes count only while stored_checksum_valid is nonzero. forget_connection_state
// clears the flag alone and leaves the bytes as they are.
unsigned char stored_checksum[16];
int stored_checksum_valid;
char *stored_mode;
time_t stored_modtime;
int stored_modtime_valid;
// A name still held here when the response loop ends is printed as a "U" line by
// get_server_responses, which then frees it and resets the pointer.
char *updated_fname;
int updated_seen;
importmergecmd_state importmergecmd;
// Nonzero makes get_server_responses return 1 even if the server finished with "ok".
int failure_exit;
char **modules_vector;
int modules_count, modules_allocated;

// Both directions use this table: send_valid_responses announces its names to the server, and
// response_for looks up what comes back. The type column decides whether the response loop goes on
// (normal) or stops (ok, error). The row with the null name ends each walk over the table, so it
// must stay last.
response responses[] = {
    {"ok", handle_ok, response_type_ok, rs_essential},
    {"error", handle_error, response_type_error, rs_essential},
    {"Valid-requests", handle_valid_requests, response_type_normal, rs_essential},
    {"Checked-in", handle_checked_in, response_type_normal, rs_essential},
    {"New-entry", handle_new_entry, response_type_normal, rs_optional},
    {"Checksum", handle_checksum, response_type_normal, rs_optional},
    {"Copy-file", handle_copy_file, response_type_normal, rs_optional},
    {"Updated", handle_updated, response_type_normal, rs_essential},
    {"Created", handle_created, response_type_normal, rs_optional},
    {"Update-existing", handle_update_existing, response_type_normal, rs_optional},
    {"Merged", handle_merged, response_type_normal, rs_essential},
    {"Patched", handle_patched, response_type_normal, rs_optional},
    {"Rcs-diff", handle_rcs_diff, response_type_normal, rs_optional},
    {"Mode", handle_mode, response_type_normal, rs_optional},
    {"Mod-time", handle_mod_time, response_type_normal, rs_optional},
    {"Removed", handle_removed, response_type_normal, rs_essential},
    {"Remove-entry", handle_remove_entry, response_type_normal, rs_optional},
    {"Set-static-directory", handle_set_static_directory, response_type_normal, rs_optional},
    {"Clear-static-directory", handle_clear_static_directory, response_type_normal, rs_optional},
    {"Set-sticky", handle_set_sticky, response_type_normal, rs_optional},
    {"Clear-sticky", handle_clear_sticky, response_type_normal, rs_optional},
    {"Template", handle_template, response_type_normal, rs_optional},
    {"Notified", handle_notified, response_type_normal, rs_optional},
    {"Module-expansion", handle_module_expansion, response_type_normal, rs_optional},
    {"Wrapper-rcsOption", handle_wrapper_rcs_option, response_type_normal, rs_optional},
    {"M", handle_m, response_type_normal, rs_essential},
    {"Mbinary", handle_mbinary, response_type_normal, rs_optional},
    {"E", handle_e, response_type_normal, rs_essential},
    {"F", handle_f, response_type_normal, rs_optional},
    {"MT", handle_mt, response_type_normal, rs_optional},
    {nullptr, nullptr, response_type_normal, rs_essential},
};

// Bytes queued towards the server since the last push.
static size_t bytes_since_push;

// Every buffer record of the open connection, innermost first: freeing a
// wrapper frees only its own record, so the close frees each of them.
static std::vector<buffer *> to_server_chain, from_server_chain;

// Replaces the connection's buffers by wrappers around them.
static void wrap_connection(buffer *to, buffer *from)
{
    // The chain must already hold the buffers being wrapped, so that its last element is the
    // buffer in use and the earlier ones lie beneath it.
    to_server_chain.push_back(to_server = to);
    from_server_chain.push_back(from_server = from);
}

// Frees every record of one direction's chain; the outermost was shut down.
static void free_chain(std::vector<buffer *> &chain)
{
    // The walk runs backwards, from the outermost wrapper in to the buffer right on the
    // descriptor.
    for (auto b = chain.rbegin(); b != chain.rend(); ++b)
        buf_free(*b);
    chain.clear();
}

void check_sendable_name(const char *name)
{
    // A request line ends at the first newline: the rest would be read as
    // further requests of the client's.
    if (name != nullptr && strchr(name, '\n') != nullptr)
        error(1, 0, "cannot send `%s' to the server: its name contains a newline", name);
}

// ---- Buffers over the connection ----

void make_bufs_from_fds(int tofd, int fromfd, int child_pid, buffer **to_server_p,
                        buffer **from_server_p, int is_sock)
{
    (void)is_sock; // sockets and pipes take the same stdio buffers
    // Programs this client runs later must not inherit the descriptors: a stray copy of the
    // writing end would keep the server from ever seeing the end of the requests.
    close_on_exec(tofd);
    close_on_exec(fromfd);
    // Each stream closes its own descriptor, so one socket needs two.
    if (tofd == fromfd) {
        fromfd = dup(tofd);
        if (fromfd < 0)
            error(1, errno, "cannot dup net connection");
        // dup does not carry the close-on-exec flag over to the new descriptor, so it has to be
        // set again here.
        close_on_exec(fromfd);
    }
    FILE *to_fp = fdopen(tofd, "wb");
    if (to_fp == nullptr)
        error(1, 0, "cannot fdopen %d for write", tofd);
    FILE *from_fp = fdopen(fromfd, "rb");
    if (from_fp == nullptr)
        error(1, 0, "cannot fdopen %d for read", fromfd);
    *to_server_p = stdio_buffer_initialize(to_fp, 0, 0, nullptr);
    // The reading side reaps the child, which ends once it has read the
    // end of the requests.
    *from_server_p = stdio_buffer_initialize(from_fp, child_pid, 1, nullptr);
}

// Fills in name for an IPv4 connection to host and returns the resolver's record. That record is
// gethostbyname's static storage: the caller must not free it, and a later lookup may overwrite
// it.
struct hostent *init_sockaddr(struct sockaddr_in *name, const char *host, unsigned int port)
{
    memset(name, 0, sizeof *name);
    name->sin_family = AF_INET;
    // The cast keeps the low 16 bits, so port has to lie between 0 and 65535.
    name->sin_port = htons(static_cast<uint16_t>(port));
    struct hostent *hostinfo = gethostbyname(host);
    if (hostinfo == nullptr) {
        // An unknown host ends the run here, so callers need not test for a NULL result.
        std::string msg = std::string("Unknown host ") + host + ".\n";
        zub_outerr(msg.c_str(), msg.size());
        error_exit();
    }
    // Only the first address of the list is used; h_addr_list already holds it in network byte
    // order, so it is copied as it is.
    memcpy(&name->sin_addr, hostinfo->h_addr_list[0], sizeof name->sin_addr);
    return hostinfo;
}

// ---- Access methods ----

static const char *env_or(const char *name, const char *fallback)
{
    // A variable that is set but empty still counts as set and wins over the fallback.
    const char *value = getenv(name);
    return value ? value : fallback;
}

// Runs the server on the root's host through a remote shell and makes the connection out of the
// pipes to that shell. The user name may be NULL, in which case no -l is passed; the host name
// must be set.
void start_rsh_server(zubroot_t *root, buffer **to_server_p, buffer **from_server_p)
{
    // A word beginning with "-" would reach the remote shell as one of its
    // own options (such as -oProxyCommand=...), which runs programs here.
    if (root->username && root->username[0] == '-')
        error(1, 0, "invalid user name `%s' for the remote shell", root->username);
    if (root->hostname[0] == '-')
        error(1, 0, "invalid host name `%s' for the remote shell", root->hostname);

    // The extssh method reads ZUB_SSH and falls back to ssh; the ext method, the other one that
    // leads here, reads ZUB_RSH and falls back to remsh.
    const char *rsh = root->method == extssh_method ? env_or("ZUB_SSH", "ssh")
                                                     : env_or("ZUB_RSH", "remsh");
    // The program and its argument travel as one word, by default "zub server", which the shell on
    // the far side splits. ZUB_SERVER is read from the environment of this side.
    std::string command = std::string(env_or("ZUB_SERVER", "zub")) + " server";

    // Six slots are exactly enough for the longest case: shell, "-l", user, host, command and the
    // closing NULL. Another argument needs a larger array.
    const char *argv[6];
    int argc = 0;
    argv[argc++] = rsh;
    if (root->username) {
        argv[argc++] = "-l";
        argv[argc++] = root->username;
    }
    argv[argc++] = root->hostname;
    // The pointer is into command, which therefore has to live until piped_child has been called.
    argv[argc++] = command.c_str();
    argv[argc] = nullptr;

    if (trace) {
        std::string words;
        for (int i = 0; i < argc; ++i)
            words += std::string(argv[i]) + " ";
        trace_line("Starting server: %s", words.c_str());
    }

    int tofd, fromfd;
    int child_pid = piped_child(argv, &tofd, &fromfd, 1);
    if (child_pid < 0)
        error(1, errno, "cannot start server via rsh");
    make_bufs_from_fds(tofd, fromfd, child_pid, to_server_p, from_server_p, 0);
}

void connect_to_forked_server(buffer **to_server_p, buffer **from_server_p)
{
    // Without ZUB_SERVER the client's own program_path is run as the server. The value becomes one
    // argv word with "server" as the next, whereas start_rsh_server joins the two into one string
    // for a shell.
    const char *program = env_or("ZUB_SERVER", program_path);
    const char *argv[] = {program, "server", nullptr};
    if (trace)
        trace_line("Forking server: %s %s", program, "server");
    int tofd, fromfd;
    int child_pid = piped_child(argv, &tofd, &fromfd, 0);
    if (child_pid < 0)
        error(1, 0, "could not fork server process");
    make_bufs_from_fds(tofd, fromfd, child_pid, to_server_p, from_server_p, 0);
}

// ---- The start-up dialogue, one helper per step ----

namespace {

// Sets the globals to_server and from_server to the plain buffers of the new connection. A method
// that cannot be served ends the run, so on return both are set.
void connect_by_method(zubroot_t *root)
{
    switch (root->method) {
    case pserver_method:
        connect_to_pserver(root, &to_server, &from_server, 0, 0);
        break;
    case gserver_method:
        connect_to_pserver(root, &to_server, &from_server, 0, 1);
        break;
    case ext_method:
    case extssh_method:
        start_rsh_server(root, &to_server, &from_server);
        break;
    case fork_method:
        connect_to_forked_server(&to_server, &from_server);
        break;
    case server_method:
        error(1, 0, "the :server: access method is not supported by this port of ZUB");
        break;
    default:
        error(1, 0, "(start_server internal error): unknown access method");
        break;
    }
}

// A log holds the files and messages of the whole exchange: only its
// owner may read it, an existing one included.
FILE *open_client_log(const std::string &name)
{
    // The mode passed to open matters only if the file is created; an existing log keeps its
    // permissions until the fchmod below.
    int fd = ::open(name.c_str(), O_WRONLY | O_CREAT, 0600);
    if (fd < 0)
        error(1, errno, "cannot open %s", name.c_str());
    // Tighten first, truncate after: a file we may not restrict keeps
    // what it held.
    if (fchmod(fd, 0600) < 0 || ftruncate(fd, 0) < 0) {
        // Saved first because close may overwrite errno before the message is printed.
        int e = errno;
        ::close(fd);
        error(1, e, "cannot open %s", name.c_str());
    }
    close_on_exec(fd);
    FILE *fp = fdopen(fd, "wb");
    if (fp == nullptr) {
        int e = errno;
        ::close(fd);
        error(1, e, "cannot open %s", name.c_str());
    }
    return fp;
}

// The logs sit right on the connection, under any compression added later,
// so they hold the bytes as they travel.
void wrap_in_logs(const char *log)
{
    // The suffixes take the server's point of view: with ZUB_CLIENT_LOG set to "log", log.in
    // receives what is sent to the server and log.out what comes back from it.
    std::string base(log);
    FILE *in = open_client_log(base + ".in");
    FILE *out = open_client_log(base + ".out");
    wrap_connection(log_buffer_initialize(to_server, in, 0, nullptr),
                    log_buffer_initialize(from_server, out, 1, nullptr));
}

// Drops what an earlier connection in the same run left behind, so that directories, a checksum or
// a mode from it are not applied to files of the new one.
void forget_connection_state()
{
    free(toplevel_repos);
    toplevel_repos = nullptr;
    free(last_repos);
    last_repos = nullptr;
    free(last_update_dir);
    last_update_dir = nullptr;
    stored_checksum_valid = 0;
    free(stored_mode);
    stored_mode = nullptr;
}

void send_valid_responses()
{
    // The line grows from the table itself, beginning "Valid-responses ok error Valid-requests",
    // so a new row in responses is announced without a change here.
    std::string line = "Valid-responses";
    for (const response *rs = responses; rs->name; ++rs)
        line += std::string(" ") + rs->name;
    line += "\n";
    send_to_server(line.c_str(), line.size());
}

void send_global_options()
{
    // Looked up once but acted on only when an option is set: a server without Global_option still
    // works for a command that uses none of these flags.
    const int have_global = supported_request("Global_option");
    const struct {
        bool on;
        const char *option;
    } flags[] = {
        {noexec != 0, "-n"}, {quiet != 0, "-q"}, {really_quiet != 0, "-Q"},
        {zubwrite == 0, "-r"}, {trace != 0, "-t"},
    };
    for (const auto &f : flags) {
        if (!f.on)
            continue;
        if (!have_global)
            error(1, 0, "This server does not support the global %s option.", f.option);
        // A length of 0 makes send_to_server measure the string itself.
        send_to_server("Global_option ", 0);
        send_to_server(f.option, 0);
        send_to_server("\n", 1);
    }
}

// Only import and add ask for the rules. The answer is waited for at once, so the responses have
// been handled before the command sends anything of its own.
void ask_wrapper_rules()
{
    if ((strcmp(zub_cmd_name, "import") == 0 || strcmp(zub_cmd_name, "add") == 0) &&
        supported_request("wrapper-sendme-rcsOptions")) {
        send_to_server("wrapper-sendme-rcsOptions\n", 0);
        if (get_server_responses())
            error(1, 0, "error reading from server");
    }
}

// Prefers compressing the whole stream in both directions, then compressing single file contents,
// and otherwise goes on uncompressed after a message.
void start_compression()
{
    const std::string level = std::to_string(gzip_level);
    if (supported_request("Gzip-stream")) {
        std::string line = "Gzip-stream " + level + "\n";
        send_to_server(line.c_str(), line.size());
        // The request itself travels plain; the wrappers' first bytes
        // follow its newline.
        wrap_connection(compress_buffer_initialize(to_server, 0, gzip_level, nullptr),
                        compress_buffer_initialize(from_server, 1, gzip_level, nullptr));
    } else if (supported_request("gzip-file-contents")) {
        std::string line = "gzip-file-contents " + level + "\n";
        send_to_server(line.c_str(), line.size());
        // No wrapper is added in this case: the stream stays plain and only the level for file
        // contents is recorded.
        file_gzip_level = gzip_level;
    } else {
        zub_outerr("server doesn't support gzip-file-contents\n", 0);
        // Cleared so that the rest of the run does not take compression to be on.
        gzip_level = 0;
    }
}

void start_stream_authentication(const zubroot_t *root)
{
    if (root->method != gserver_method)
        error(1, 0, "Stream authentication is only supported when using GSSAPI");
    if (!supported_request("Gssapi-authenticate"))
        error(1, 0, "This server does not support stream authentication");
    // Sent before the wrapping starts, so the request itself still goes through the old buffers.
    send_to_server("Gssapi-authenticate\n", 0);
    start_gssapi_wrapping();
    wrap_connection(to_server, from_server); // so that the close frees them
}

} // namespace

// walklist callback that sends one user variable. A node without data is sent with an empty value,
// as "Set NAME=".
int send_variable_proc(Node *node, void *closure)
{
    (void)closure;
    std::string line = std::string("Set ") + node->key + "=" +
                       (node->data ? static_cast<const char *>(node->data) : "") + "\n";
    send_to_server(line.c_str(), line.size());
    return 0;
}

// ---- Reading ----

// The three ways a read from the server fails; none returns.
[[noreturn]] static void read_failed(int status)
{
    // A status of -1 means end of file and -2 lack of memory; other values are passed on as an
    // errno code.
    if (status == -1)
        error(1, 0, "end of file from server (consult above messages if any)");
    else if (status == -2)
        error(1, 0, "out of memory");
    else
        error(1, status, "reading from server");
    // The error calls above already end the run; this call makes the noreturn promise hold for the
    // compiler too.
    error_exit();
}

// Reads one response line and returns its length. With a non-null resultp the caller receives the
// line and must free it; with NULL the line is read and dropped.
int read_line(char **resultp)
{
    // Queued requests have to go out before waiting for an answer, or the client would wait for a
    // reply to something the server has not yet received.
    int status = buf_flush(to_server, 1);
    if (status != 0)
        error(1, status, "writing to server");
    bytes_since_push = 0;
    char *line;
    int len;
    status = buf_read_line(from_server, &line, &len);
    if (status != 0)
        read_failed(status);
    if (resultp)
        *resultp = line;
    else
        free(line);
    return len;
}

// Copies between 1 and len bytes into buf and returns how many; len must not be 0. Unlike
// read_line it does not flush the requests first.
size_t try_read_from_server(char *buf, size_t len)
{
    // buf_read_data counts in int, so a larger request is cut to INT_MAX; the caller learns the
    // real amount from the return value.
    const int want = len > INT_MAX ? INT_MAX : static_cast<int>(len);
    char *data;
    int got = 0;
    // A successful read may still deliver nothing, so it is repeated until there is at least one
    // byte. read_from_server relies on this to make progress on each turn.
    do {
        int status = buf_read_data(from_server, want, &data, &got);
        if (status != 0)
            read_failed(status);
    } while (got == 0);
    memcpy(buf, data, static_cast<size_t>(got));
    return static_cast<size_t>(got);
}

// Fills buf with exactly len bytes or ends the run. For len 10, a first read of 4 moves buf on by
// 4 and leaves 6 for the next turn.
void read_from_server(char *buf, size_t len)
{
    while (len > 0) {
        size_t got = try_read_from_server(buf, len);
        buf += got;
        len -= got;
    }
}

// ---- The operations of client.h ----

namespace client_impl {

// Opens the connection and carries on the dialogue up to the first command. The order matters:
// connection, logs, Root, the exchange of valid responses and requests, options, then compression,
// authentication and variables.
void start_server()
{
    const char *log = getenv("ZUB_CLIENT_LOG");
    free(toplevel_repos);
    toplevel_repos = nullptr;
    // The init command sends no Root, and the encryption, compression and authentication steps
    // below are skipped for it as well.
    const bool rootless = strcmp(zub_cmd_name, "init") == 0;
    // Refuse a Root the server would read as two requests before any
    // server is started.
    if (!rootless)
        check_sendable_name(current_parsed_root->directory);

    bytes_since_push = 0;
    connect_by_method(current_parsed_root);
    // The chains start with the plain buffers and must be set before wrap_in_logs, which appends
    // its wrappers to them.
    to_server_chain.assign(1, to_server);
    from_server_chain.assign(1, from_server);
    server_started = 1;
    if (log)
        wrap_in_logs(log);
    forget_connection_state();
    if (!rootless) {
        send_to_server("Root ", 0);
        send_to_server(current_parsed_root->directory, 0);
        send_to_server("\n", 1);
    }
    send_valid_responses();
    // The steps from here on ask supported_request what the server can do, so this exchange has to
    // finish first.
    send_to_server("valid-requests\n", 0);
    if (get_server_responses())
        error_exit();
    send_global_options();
    ask_wrapper_rules();
    if (zubencrypt && !rootless)
        error(1, 0, "This client does not support encryption");
    // Compression is set up before authentication, so the authentication layer goes on top of the
    // compressing buffers.
    if (gzip_level && !rootless)
        start_compression();
    if (zubauthenticate && !zubencrypt && !rootless)
        start_stream_authentication(current_parsed_root);
    // Variables come last and therefore pass through whichever layers were added above.
    if (supported_request("Set"))
        walklist(variable_list, send_variable_proc, nullptr);
}

// Tells whether the server supports a request. A name absent from the requests table is a mistake
// in the calling code and ends the run, while a listed but unsupported one gives 0.
int supported_request(const char *name)
{
    for (const request *rq = requests; rq->name; ++rq)
        if (strcmp(rq->name, name) == 0)
            return (rq->flags & request_supported) != 0;
    error(1, 0, "internal error: testing support for unknown option?");
    return 0;
}

void send_to_server(const char *data, size_t len)
{
    // Zero stands for "measure it", so data must then end in a NUL. Bytes that may contain a NUL
    // need their real length, and a caller with none to send should not pass a buffer that lacks a
    // terminator.
    if (len == 0)
        len = strlen(data);
    buf_output(to_server, data, len);
    bytes_since_push += len;
    // Many small requests cost one write per 8192 bytes, not one each.
    if (bytes_since_push >= 8192) {
        // After 8000 queued bytes, a request of 200 brings the count to 8200 and triggers this
        // write. The count then starts again from 0.
        int status = buf_send_output(to_server);
        if (status != 0)
            error(1, status, "error writing to server");
        bytes_since_push = 0;
    }
}

// The row of responses whose name is the whole first word of line, or NULL.
static const response *response_for(const char *line)
{
    for (const response *rs = responses; rs->name; ++rs) {
        size_t n = strlen(rs->name);
        // The character after the name must end the word: "Mode u=rw" does not match the row "M",
        // because an "o" follows. Reading line[n] stays inside the string, since the first n
        // characters matched.
        if (strncmp(line, rs->name, n) == 0 && (line[n] == '\0' || line[n] == ' '))
            return rs;
    }
    return nullptr;
}

// Handles responses until "ok" or "error" arrives; an unrecognized line gives a warning and the
// loop goes on. Returns 1 after "error" or when failure_exit is set, otherwise 0.
int get_server_responses()
{
    const response *rs;
    do {
        char *line;
        int len = read_line(&line);
        rs = response_for(line);
        if (rs) {
            // n counts the name and the space after it. For "Mode u=rw" the length is 9 and n goes
            // from 4 to 5, so the handler gets "u=rw" with length 4. A bare "ok" gives an empty
            // argument of length 0.
            int n = static_cast<int>(strlen(rs->name));
            char *args = line + n;
            if (*args == ' ') {
                ++args;
                ++n;
            }
            // The arguments point into line, which is freed right after the call, so a handler
            // that wants to keep them has to copy them.
            rs->func(args, len - n);
        } else {
            error(0, 0, "warning: unrecognized response `%s' from zub server", line);
        }
        free(line);
    } while (rs == nullptr || rs->type == response_type_normal);
    close_open_entries();

    if (updated_fname) {
        zub_output("U ", 0);
        zub_output(updated_fname, 0);
        zub_output("\n", 1);
        free(updated_fname);
        updated_fname = nullptr;
    }
    return (rs->type == response_type_error || failure_exit) ? 1 : 0;
}

// Ends the connection after the last command. The result reflects the server's responses only;
// trouble in shutting down the buffers is reported but does not change it.
int get_responses_and_close()
{
    int errs = get_server_responses();

    // Handling responses may have left the process in another directory, so it returns to the top
    // before pruning and before the parents are folded.
    if (toplevel_wd && ::chdir(toplevel_wd) < 0)
        error(1, errno, "could not chdir to %s", toplevel_wd);
    if (client_prune_dirs)
        process_prune_candidates();
    fold_journalled_parents();

    // The sending side is closed first. The server ends when it reads the end of the requests, and
    // shutting down the reading side waits for that child; in the opposite order the wait could
    // last forever.
    int status = buf_shutdown(to_server);
    if (status != 0)
        error(0, status, "shutting down buffer to server");
    free_chain(to_server_chain);
    to_server = nullptr;
    status = buf_shutdown(from_server);
    if (status != 0)
        error(0, status, "shutting down buffer from server");
    free_chain(from_server_chain);
    from_server = nullptr;
    server_started = 0;

    // A file changed right after this run must get a newer time than the
    // one just recorded in its entry, or it would look unchanged.
    if (last_register_time)
        sleep_past(last_register_time);
    return errs;
}

} // namespace client_impl

// The members are filled by position, so the order must follow client_hooks. The compiler does not
// catch every slip: get_server_responses and get_responses_and_close have the same type and could
// be swapped unnoticed.
const client_hooks client_protocol_hooks = {
    client_impl::start_server,
    client_impl::supported_request,
    client_impl::send_to_server,
    client_impl::send_arg,
    client_impl::option_with_arg,
    client_impl::client_senddate,
    client_impl::send_file_names,
    client_impl::send_files,
    client_impl::send_init_command,
    client_impl::client_notify,
    client_impl::get_server_responses,
    client_impl::get_responses_and_close,
    client_impl::client_expand_modules,
    client_impl::client_send_expansions,
    client_impl::client_nonexpanded_setup,
    client_impl::send_a_repository,
    client_impl::client_import_setup,
    client_impl::client_process_import_file,
    client_impl::client_import_done,
    client_impl::send_options,
};
