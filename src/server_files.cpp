// The file-state requests: the client's entries and files of a directory,
// rebuilt in the temporary tree for the command to find.

#include "server_int.h"
#include "client_int.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "buffer.h"
#include "error.h"
#include "filesubr.h"
#include "getdate.h"
#include <zlib.h> // src/zlib.h through the include path: gunzip_and_write

namespace {

// The entry lines of the current directory not yet written, oldest first
// (they are written newest first), and the bytes they hold.
std::vector<std::string> entries;
size_t entries_bytes = 0;

std::optional<std::string> kopt; // the last Kopt, until a file takes it
constexpr size_t kopt_max = 10;
time_t checkin_time;
int checkin_time_valid = 0;

using unique_str = std::unique_ptr<char, decltype(&free)>;

// The first deferred error when it carries only an error number.
void pending_errno(int errnum)
{
    if (!error_pending())
        pending_error = errnum;
}

void queue_entry(std::string line)
{
    entries_bytes += line.size() + 1;
    if (entries_bytes > server_queue_limit)
        server_out_of_memory();
    entries.push_back(std::move(line));
}

// The name field of an entry line ("D" lines included): between the
// first and the second "/".
std::string entry_name(const std::string &line)
{
    size_t start = line.find('/');
    if (start == std::string::npos)
        return std::string();
    size_t end = line.find('/', start + 1);
    return line.substr(start + 1, end == std::string::npos ? std::string::npos : end - start - 1);
}

// The newest queued line for name, or NULL.
std::string *find_entry(const char *name)
{
    for (auto it = entries.rbegin(); it != entries.rend(); ++it)
        if (entry_name(*it) == name)
            return &*it;
    return nullptr;
}

// Puts mark into the timestamp field (the fourth): inserted when the
// field is empty, over its first character otherwise, but never over a
// conflict marker. 0, or 1 with the pending error of a malformed line.
int mark_entry(std::string &line, char mark)
{
    size_t at = 0;
    for (int slashes = 0; slashes < 3; ++slashes) {
        at = line.find('/', at);
        if (at == std::string::npos)
            break;
        ++at;
    }
    if (at == std::string::npos || at >= line.size()) {
        set_pending(0, "E Malformed Entry encountered.");
        return 1;
    }
    if (line[at] == '/') {
        entries_bytes += 1;
        line.insert(at, 1, mark);
    } else if (line[at] != '+') {
        line[at] = mark;
    }
    return 0;
}

// Writes all of data to fd; 0 or errno.
int write_all(int fd, const char *data, size_t len)
{
    while (len > 0) {
        ssize_t n = write(fd, data, len);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        data += n;
        len -= static_cast<size_t>(n);
    }
    return 0;
}

// Streams size bytes from the client into fd (none: drops them, so that the
// stream stays aligned on the next request). The read's status (0, -1 at
// end of input, -2, or errno); a write failure is a pending error, and the
// rest of the body is then dropped, a read failure after it unreported.
int receive_partial_file(off_t size, int fd)
{
    bool write_failed = false;
    while (size > 0) {
        char *data;
        int got;
        int want = size > INT_MAX ? INT_MAX : static_cast<int>(size);
        int status = buf_read_data(buf_from_net, want, &data, &got);
        if (status == 0 && got <= 0)
            status = -1;
        if (status != 0)
            return write_failed ? 0 : status;
        size -= got;
        if (fd >= 0 && !write_failed) {
            if (int e = write_all(fd, data, static_cast<size_t>(got))) {
                set_pending(e, "E unable to write");
                write_failed = true;
            }
        }
    }
    return 0;
}

// Reads size bytes of a body and drops them; 0 or the read's status.
int discard(off_t size)
{
    return receive_partial_file(size, -1);
}

// Reads the size bytes of a compressed body whole; the read's status.
int read_whole(off_t size, std::vector<unsigned char> &into)
{
    try {
        into.resize(static_cast<size_t>(size));
    } catch (const std::bad_alloc &) {
        server_out_of_memory();
    }
    size_t have = 0;
    while (have < into.size()) {
        char *data;
        int got;
        size_t left = into.size() - have;
        int want = left > INT_MAX ? INT_MAX : static_cast<int>(left);
        int status = buf_read_data(buf_from_net, want, &data, &got);
        if (status != 0)
            return status;
        if (got <= 0)
            return -1;
        memcpy(into.data() + have, data, static_cast<size_t>(got));
        have += static_cast<size_t>(got);
    }
    return 0;
}

void read_failure(int status)
{
    if (status == -1)
        set_pending(0, "E premature end of file from client");
    else if (status == -2)
        pending_errno(ENOMEM);
    else
        set_pending(status, "E error reading from client");
}

// The contents of a Modified request into file of the current directory.
void receive_file(off_t size, const char *file, bool gzipped)
{
    // Never through a link or into a directory that the tree holds.
    unique_fd fd(open(file, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0600));
    if (fd.fd < 0) {
        set_pending(errno, "E cannot open %s", file);
        discard(size);
        return;
    }

    if (gzipped) {
        // The whole member must be held to be inflated: a bound on what one
        // request can make the server hold.
        if (static_cast<unsigned long long>(size) > server_queue_limit) {
            set_pending(0, "E aborting due to compression error");
            if (int status = discard(size)) {
                read_failure(status);
                return;
            }
        } else {
            std::vector<unsigned char> member;
            if (int status = read_whole(size, member)) {
                read_failure(status);
                return;
            }
            if (gunzip_and_write(fd.fd, file, member.data(), member.size()) != 0)
                set_pending(0, "E aborting due to compression error");
        }
    } else if (int status = receive_partial_file(size, fd.fd)) {
        read_failure(status);
    }

    if (pending_error_text != nullptr) {
        std::string text = std::string(pending_error_text) + ", file " + file;
        free(pending_error_text);
        pending_error_text = xstrdup(text.c_str());
    }
    if (fd.close() < 0 && !error_pending())
        set_pending(errno, "E cannot close %s", file);
}

// A size line: decimal digits only, within off_t. 1 when it is one.
int parse_size(const char *text, off_t *size)
{
    if (*text == '\0')
        return 0;
    constexpr off_t max = std::numeric_limits<off_t>::max();
    off_t value = 0;
    for (const char *p = text; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9')
            return 0;
        off_t digit = *p - '0';
        if (value > (max - digit) / 10)
            return 0;
        value = value * 10 + digit;
    }
    *size = value;
    return 1;
}

// One line of a Modified body; 0, or 1 with the pending error set. what
// names the line in messages ("mode", "size").
int read_body_line(const char *what, const char *file, char **line)
{
    int status = server_read_line(line);
    if (status == 0)
        return 0;
    if (status == -2)
        pending_errno(ENOMEM);
    else if (status == -1)
        set_pending(0, "E end of file reading %s for %s", what, file);
    else
        set_pending(status, "E error reading %s for %s", what, file);
    return 1;
}

} // namespace

void server_write_entries()
{
    if (entries.empty())
        return;
    std::vector<std::string> lines;
    lines.swap(entries);
    entries_bytes = 0;
    if (server_no_tree() || error_pending())
        return;

    unique_fd fd(open("ZUB/Entries", O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW, 0666));
    if (fd.fd < 0) {
        set_pending(errno, "E cannot open %s", "ZUB/Entries");
        return;
    }
    std::string text;
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
        text += *it;
        text += '\n';
    }
    if (int e = write_all(fd.fd, text.data(), text.size()))
        set_pending(e, "E cannot write to %s", "ZUB/Entries");
    if (fd.close() < 0 && !error_pending())
        set_pending(errno, "E cannot close %s", "ZUB/Entries");
}

void serve_entry(char *arg)
{
    if (error_pending())
        return;
    const char *p = arg[0] == 'D' ? arg + 1 : arg;
    int slashes = 0;
    for (const char *q = p; *q != '\0'; ++q)
        slashes += *q == '/';
    std::string line = p;
    std::string name = entry_name(line);
    // A name that is not a plain name of this directory would have the
    // command work on another one, or on the administrative files.
    if (p[0] != '/' || slashes < 5 || name.empty() || name == "." || name == ".." ||
        name == "ZUB") {
        set_pending(0, "E protocol error: Malformed Entry");
        return;
    }
    queue_entry(arg);
}

void serve_kopt(char *arg)
{
    if (error_pending())
        return;
    if (kopt) {
        set_pending(0, "E protocol error: duplicate Kopt request: %s", arg);
        return;
    }
    // A "/" would split the entry line the option goes into.
    if (strlen(arg) > kopt_max || strchr(arg, '/') != nullptr) {
        set_pending(0, "E protocol error: invalid Kopt request: %s", arg);
        return;
    }
    kopt = arg;
}

void serve_checkin_time(char *arg)
{
    if (error_pending())
        return;
    if (checkin_time_valid) {
        set_pending(0, "E protocol error: duplicate Checkin-time request: %s", arg);
        return;
    }
    time_t t = get_date(arg, nullptr);
    if (t == static_cast<time_t>(-1)) {
        set_pending(0, "E cannot parse date %s", arg);
        return;
    }
    checkin_time = t;
    checkin_time_valid = 1;
}

void serve_unchanged(char *arg)
{
    if (error_pending() || outside_dir(arg))
        return;
    if (std::string *line = find_entry(arg))
        mark_entry(*line, '=');
}

void serve_is_modified(char *arg)
{
    if (error_pending() || outside_dir(arg))
        return;
    if (std::string *line = find_entry(arg)) {
        if (mark_entry(*line, 'M') != 0)
            return;
        if (kopt) {
            set_pending(0, "E protocol error: both Kopt and Entry for %s", arg);
            kopt.reset();
        }
        return;
    }
    // A file the client has no entry for: 'D' counts as modified.
    std::string line = std::string("/") + arg + "//D/" + (kopt ? *kopt : "") + "/";
    kopt.reset();
    queue_entry(std::move(line));
}

void serve_enable_unchanged(char *)
{
}

void serve_modified(char *arg)
{
    char *raw = nullptr;
    if (read_body_line("mode", arg, &raw))
        return;
    unique_str mode(raw, free);
    if (read_body_line("size", arg, &raw))
        return;
    unique_str size_line(raw, free);

    const char *digits = size_line.get();
    bool gzipped = *digits == 'z';
    if (gzipped)
        ++digits;
    off_t size = 0;
    if (!parse_size(digits, &size)) {
        // Nothing tells how much follows: reading on would only guess.
        set_pending(EINVAL, "E error reading size for %s", arg);
        return;
    }

    if (server_no_tree() || error_pending() || outside_dir(arg)) {
        if (int status = discard(size))
            read_failure(status);
        return;
    }

    receive_file(size, arg, gzipped);
    if (error_pending())
        return;

    if (checkin_time_valid) {
        struct timespec times[2];
        times[0].tv_sec = times[1].tv_sec = checkin_time;
        times[0].tv_nsec = times[1].tv_nsec = 0;
        if (utimensat(AT_FDCWD, arg, times, AT_SYMLINK_NOFOLLOW) < 0) {
            set_pending(errno, "E cannot utime %s", arg);
            return;
        }
        checkin_time_valid = 0;
    }

    if (int status = change_mode(arg, mode.get(), 0)) {
        set_pending(status, "E cannot change mode for %s", arg);
        return;
    }
    if (kopt)
        serve_is_modified(arg);
}
