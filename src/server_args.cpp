// The command's arguments, global options, user variables, notifications,
// unknown files, compression and module expansion.

#include "server_int.h"
#include "client_int.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <string>

#include "buffer.h"
#include "error.h"
#include "globals.h"
#include "ignore.h"
#include "lock.h"
#include "modules.h"
#include "parseinfo.h"
#include "records.h"
#include "subr.h"
#include "watch.h"
#include "wrapper.h"
#include <zlib.h> // src/zlib.h through the include path: compress_buffer_initialize

char **argument_vector = nullptr;
int argument_count = 0;
int argument_vector_size = 0;

namespace {

// The most elements the vector holds: element 0 and 9999 arguments.
constexpr int argument_limit = 10000;

// Bytes the queued arguments hold, charged against server_queue_limit.
size_t argument_bytes;
// The last argument's length and allocation, so that Argumentx lines (one
// per line of a log message) append without copying it again each time.
int last_slot = -1;
size_t last_length;
size_t last_capacity;

// One edit notification waiting for the next command or noop.
struct notify_note {
    std::string dir;      // full path of the directory it arrived in
    std::string filename;
    char type = 0;        // 'E', 'U' or 'C' (others change nothing)
    std::string val;      // time, host and working directory joined by "+"
    std::string watches;  // the temporary watches wanted
};
std::deque<notify_note> notify_queue;
size_t notify_bytes;

// Adds bytes to what a queue holds; beyond the limit the connection ends as
// it would when memory ran out.
void charge(size_t &held, size_t bytes)
{
    if (bytes > server_queue_limit || held > server_queue_limit - bytes)
        server_out_of_memory();
    held += bytes;
}

size_t note_size(const notify_note &n)
{
    return sizeof n + n.dir.size() + n.filename.size() + n.val.size() + n.watches.size();
}

// A response line ends at a newline: a name holding one would forge lines.
bool sendable(const char *text)
{
    if (strchr(text, '\n') == nullptr)
        return true;
    error(0, 0, "cannot send `%s' to the client: its name contains a newline", text);
    return false;
}

// The compression level of Gzip-stream and gzip-file-contents: 0 means the
// default of 6.
int level_of(const char *arg)
{
    long level = strtol(arg, nullptr, 10);
    if (level < INT_MIN || level > INT_MAX)
        level = level < 0 ? INT_MIN : INT_MAX;
    return level == 0 ? 6 : static_cast<int>(level);
}

void misformed_notify()
{
    set_pending(0, "E Protocol error; misformed Notify request");
}

// The notification line: type, tab, time, tab, host, tab, working
// directory, tab, watches (possibly followed by a tab and more). Fills the
// note's type, val and watches; false when the line is misformed. A "+" is
// refused anywhere since it joins the fields of val.
bool parse_notification(const char *line, notify_note &n)
{
    if (line[0] == '\0' || strchr(line, '+') != nullptr || line[1] != '\t')
        return false;
    const char *time = line + 2;
    const char *host_tab = strchr(time, '\t');
    const char *dir_tab = host_tab ? strchr(host_tab + 1, '\t') : nullptr;
    const char *watches_tab = dir_tab ? strchr(dir_tab + 1, '\t') : nullptr;
    if (watches_tab == nullptr)
        return false;
    n.type = line[0];
    n.val.assign(time, host_tab);
    n.val += '+';
    n.val.append(host_tab + 1, dir_tab);
    n.val += '+';
    n.val.append(dir_tab + 1, watches_tab);
    const char *watches = watches_tab + 1;
    n.watches.assign(watches, strcspn(watches, "\t"));
    return true;
}

// "Notified", the client's directory and the repository file: the client
// then drops the notification from its journal.
void send_notified(const notify_note &n, const char *repository)
{
    const char *cdir = client_dir_name(n.dir.c_str());
    if (!sendable(cdir) || !sendable(repository) || !sendable(n.filename.c_str()))
        return;
    buf_output0(buf_to_net, "Notified ");
    buf_output0(buf_to_net, cdir);
    buf_output0(buf_to_net, "/\n");
    buf_output0(buf_to_net, repository);
    buf_output0(buf_to_net, "/");
    buf_output0(buf_to_net, n.filename.c_str());
    buf_output0(buf_to_net, "\n");
}

// Records one notification in the repository under the directory's write
// lock. true when the file attributes were written.
bool apply_notification(const notify_note &n, char *repository)
{
    lock_dir_for_write(repository);
    fileattr_startdir(repository);
    notify_do(n.type, n.filename.c_str(), getcaller(), n.val.c_str(), n.watches.c_str(),
              repository);
    bool written = fileattr_write() == 0;
    fileattr_free();
    Lock_Cleanup();
    return written;
}

// The buffers under the compressing wrappers. A wrapper's buf_free leaves
// what it wraps alone, and these serve to the end of the connection: held
// here (in a chain without a destructor), they end with the process.
struct wrapped_pair {
    buffer *to_net, *from_net;
    wrapped_pair *next;
};
wrapped_pair *wrapped_buffers;

struct module_db_closer {
    void operator()(DBM *db) const { close_module(db); }
};

// One Module-expansion line: the expanding module's directory prefix, if
// any, then path. 0, or 1 when the line could not be sent: the client must
// not take a partial expansion for the whole.
int send_expansion(const std::string &path)
{
    std::string line;
    if (server_dir != nullptr) {
        line = server_dir;
        line += '/';
    }
    line += path;
    if (!sendable(line.c_str()))
        return 1;
    buf_output0(buf_to_net, "Module-expansion ");
    buf_output0(buf_to_net, line.c_str());
    buf_output0(buf_to_net, "\n");
    return 0;
}

bool leaves_tree(const char *path)
{
    return path != nullptr && (isabsolute(path) || pathname_levels(path) > 0);
}

int expand_proc(int argc, char **argv, char *, char *mwhere, char *mfile, int, int, char *omodule,
                char *)
{
    // A client never sends such a path: the module's own name goes instead,
    // and the command refuses the definition as a local run does.
    bool escaping = leaves_tree(mwhere) || leaves_tree(mfile) || leaves_tree(argv[0]);
    for (int i = 1; i < argc && mwhere == nullptr; ++i)
        escaping = escaping || leaves_tree(argv[i]);
    if (escaping && omodule != nullptr)
        return send_expansion(omodule);
    if (mwhere != nullptr) {
        std::string path = mwhere;
        if (mfile != nullptr) {
            path += '/';
            path += mfile;
        }
        return send_expansion(path);
    }
    if (argc == 1)
        return send_expansion(argv[0]);
    int errs = 0;
    for (int i = 1; i < argc; ++i)
        errs += send_expansion(std::string(argv[0]) + "/" + argv[i]);
    return errs;
}

} // namespace

// ---- Arguments ----

void free_arguments()
{
    for (int i = 1; i < argument_count; ++i)
        free(argument_vector[i]);
    if (argument_vector != nullptr)
        argument_count = 1;
    argument_bytes = 0;
    last_slot = -1;
}

void serve_argument(char *arg)
{
    if (error_pending())
        return;
    if (argument_count >= argument_limit) {
        set_pending(0, "E Protocol error: too many arguments");
        return;
    }
    size_t len = strlen(arg);
    charge(argument_bytes, len + 1 + sizeof(char *));
    if (argument_count >= argument_vector_size) {
        argument_vector_size *= 2;
        argument_vector = static_cast<char **>(
            xrealloc(argument_vector, static_cast<size_t>(argument_vector_size) * sizeof(char *)));
    }
    argument_vector[argument_count] = xstrdup(arg);
    last_slot = argument_count++;
    last_length = len;
    last_capacity = len + 1;
}

void serve_argumentx(char *arg)
{
    if (error_pending())
        return;
    if (argument_count <= 1) {
        set_pending(0, "E Protocol error: called argumentx without prior call to argument");
        return;
    }
    int slot = argument_count - 1;
    char *&last = argument_vector[slot];
    if (slot != last_slot) {
        last_slot = slot;
        last_length = strlen(last);
        last_capacity = last_length + 1;
    }
    size_t len = strlen(arg);
    charge(argument_bytes, len + 1);
    size_t need = last_length + 1 + len + 1;
    if (need > last_capacity) {
        // Geometric growth keeps a long message linear in its length.
        last_capacity = need > 2 * last_capacity ? need : 2 * last_capacity;
        last = static_cast<char *>(xrealloc(last, last_capacity));
    }
    last[last_length] = '\n';
    memcpy(last + last_length + 1, arg, len + 1);
    last_length += len + 1;
}

// ---- Options and variables ----

void serve_global_option(char *arg)
{
    if (arg[0] != '-' || arg[1] == '\0' || arg[2] != '\0') {
        set_pending(0, "E Protocol error: bad global option %s", arg);
        return;
    }
    switch (arg[1]) {
    case 'Q': really_quiet = 1; break;
    case 'q': quiet = 1; break;
    case 'n':
        noexec = 1;
        logoff = 1;
        break;
    case 'r': zubwrite = 0; break;
    case 't': trace = 1; break;
    case 'l': error(0, 0, "WARNING: global `-l' option ignored."); break;
    default: set_pending(0, "E Protocol error: bad global option %s", arg); break;
    }
}

void serve_set(char *arg)
{
    variable_set(arg);
}

// ---- Notifications ----

void serve_notify(char *arg)
{
    char *raw = nullptr;
    int status = server_read_line(&raw);
    std::unique_ptr<char, decltype(&free)> line(raw, &free);
    // A line cut short leaves the rest queued: nothing after it could be
    // read as the request it is.
    if (status == -2)
        server_out_of_memory();
    if (error_pending() || server_no_tree())
        return;
    if (outside_dir(arg))
        return;
    // A tab would end the name inside the attribute file's record.
    if (strchr(arg, '\t') != nullptr) {
        misformed_notify();
        return;
    }
    if (status == -1) {
        set_pending(0, "E end of file reading notification for %s", arg);
        return;
    }
    if (status != 0) {
        set_pending(status, "E error reading notification for %s", arg);
        return;
    }
    notify_note n;
    if (dir_name == nullptr || !parse_notification(line.get(), n)) {
        misformed_notify();
        return;
    }
    n.dir = dir_name;
    n.filename = arg;
    charge(notify_bytes, note_size(n));
    notify_queue.push_back(std::move(n));
}

int server_notify()
{
    if (notify_queue.empty())
        return 0;
    // A user who may not edit still gets "Notified": the client would
    // otherwise send the same notifications before every command.
    bool refused = !check_command_legal_p("edit");
    if (refused)
        error(0, 0, "\"edit\" requires write access to the repository");
    int status = 0;
    while (!notify_queue.empty()) {
        const notify_note &n = notify_queue.front();
        if (chdir(n.dir.c_str()) < 0) {
            error(0, errno, "cannot change to %s", n.dir.c_str());
            status = -1;
            break;
        }
        std::unique_ptr<char, decltype(&free)> repository(Name_Repository(nullptr, nullptr),
                                                          &free);
        // Unrecorded, the client keeps it in its journal and sends it again.
        if (refused || apply_notification(n, repository.get()))
            send_notified(n, repository.get());
        else
            status = 1;
        notify_bytes -= note_size(n);
        notify_queue.pop_front();
    }
    // The command runs where the last Directory put it.
    if (dir_name != nullptr && chdir(dir_name) < 0) {
        error(0, errno, "cannot change to %s", dir_name);
        status = -1;
    }
    return status;
}

// ---- Unknown files ----

void serve_questionable(char *arg)
{
    static bool ignore_list_built;
    if (!ignore_list_built) {
        ign_setup();
        ignore_list_built = true;
    }
    if (dir_name == nullptr) {
        buf_output0(buf_to_net, "E Protocol error: 'Directory' missing\n");
        return;
    }
    if (outside_dir(arg) || ign_name(arg))
        return;
    const char *cdir = client_dir_name(dir_name);
    if (!sendable(cdir) || !sendable(arg))
        return;
    buf_output0(buf_to_net, "M ? ");
    if (strcmp(cdir, ".") != 0) {
        buf_output0(buf_to_net, cdir);
        buf_output0(buf_to_net, "/");
    }
    buf_output0(buf_to_net, arg);
    buf_output0(buf_to_net, "\n");
}

// ---- Compression ----

void serve_gzip_stream(char *arg)
{
    auto *held = static_cast<wrapped_pair *>(xmalloc(sizeof(wrapped_pair)));
    *held = {buf_to_net, buf_from_net, wrapped_buffers};
    wrapped_buffers = held;
    int level = level_of(arg);
    buf_to_net = compress_buffer_initialize(buf_to_net, 0, level, buf_to_net->memory_error);
    buf_from_net = compress_buffer_initialize(buf_from_net, 1, level, buf_from_net->memory_error);
}

void serve_gzip_contents(char *arg)
{
    file_gzip_level = level_of(arg);
}

// ---- Information the client asks for ----

void serve_wrapper_sendme_rcs_options(char *)
{
    wrap_setup();
    char *line = nullptr;
    for (wrap_unparse_rcs_options(&line, 1); line != nullptr; wrap_unparse_rcs_options(&line, 0)) {
        if (sendable(line)) {
            buf_output0(buf_to_net, "Wrapper-rcsOption ");
            buf_output0(buf_to_net, line);
            buf_output0(buf_to_net, "\n");
        }
        free(line);
    }
    buf_output0(buf_to_net, "ok\n");
    server_flush(1);
}

void serve_ignore(char *)
{
}

void serve_expand_modules(char *)
{
    static char updating[] = "Updating";
    int errs = 0;
    {
        std::unique_ptr<DBM, module_db_closer> db(open_module());
        for (int i = 1; i < argument_count; ++i)
            errs += do_module(db.get(), argument_vector[i], CHECKOUT, updating, expand_proc,
                              nullptr, 0, 0, 0, 0, nullptr);
    }
    free_arguments();
    buf_output0(buf_to_net, errs != 0 ? "error  \n" : "ok\n");
    server_flush(1);
}
