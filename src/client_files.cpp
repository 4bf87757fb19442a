// The client's responses that end the loop, list the server's requests, and
// change working files and their entries; the directory and path handling
// every file or directory response starts with; mode strings; counted bodies.
//
// A server is not trusted with the working copy: every path it names is
// checked before anything is made, nothing is written through a symbolic
// link, and a received file replaces the working file only once it has
// arrived whole and matched its checksum.

#include "client.h"
#include "client_int.h"

#include <fcntl.h>
#include <md5.h>
#include <sys/stat.h>
#include <unistd.h>
// Through the include path, so that ours comes first and brings zlib's.
#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "error.h"
#include "filesubr.h"
#include "getdate.h"
#include "globals.h"
#include "hash.h"
#include "rcs.h"
#include "records.h"
#include "subr.h"
#include "update.h"
#include "watch.h"

namespace {

// Bodies are moved in pieces of this size, so that memory follows the bytes
// that really arrive, never the size a server announces.
constexpr size_t PIECE = 8192;

enum update_contents {
    UPDATE_ENTRIES_CHECKIN = 0,
    UPDATE_ENTRIES_UPDATE = 1,
    UPDATE_ENTRIES_PATCH = 2,
    UPDATE_ENTRIES_RCS_DIFF = 3
};
enum update_existp {
    UPDATE_ENTRIES_EXISTING = 0,
    UPDATE_ENTRIES_NEW = 1,
    UPDATE_ENTRIES_EXISTING_OR_NEW = 2
};

struct update_entries_data {
    update_contents contents;
    update_existp existp;
    const char *timestamp; // recorded instead of the file's time, or NULL
};

bool exporting() { return zub_cmd_name != nullptr && strcmp(zub_cmd_name, "export") == 0; }

// A line from the server, freed on every way out of the scope that holds it.
struct Line {
    char *text = nullptr;
    int len = 0;
    Line() { len = read_line(&text); }
    ~Line() { free(text); }
    Line(const Line &) = delete;
    Line &operator=(const Line &) = delete;
};

// Reads and drops size bytes of a body.
void discard_body(size_t size)
{
    char piece[PIECE];
    while (size > 0) {
        size_t n = size < PIECE ? size : PIECE;
        read_from_server(piece, n);
        size -= n;
    }
}

// Reads a body of size bytes into memory, growing with what arrives.
std::string read_body(size_t size)
{
    std::string body;
    while (body.size() < size) {
        size_t n = size - body.size();
        if (n > PIECE)
            n = PIECE;
        size_t old = body.size();
        body.resize(old + n);
        read_from_server(&body[old], n);
    }
    return body;
}

void forget_stored_values()
{
    free(updated_fname);
    updated_fname = nullptr;
    free(stored_mode);
    stored_mode = nullptr;
    stored_modtime_valid = 0;
    stored_checksum_valid = 0;
}

// The three lines of a directory name the client keeps for itself.
[[noreturn]] void refuse_admin_name(const std::string &partial)
{
    error(0, 0, "cannot create a directory named %s", partial.c_str());
    error(0, 0, "because ZUB uses \"%s\" for its own uses", "ZUB");
    error(1, 0, "rename the directory and try again");
    error_exit();
}

[[noreturn]] void refuse_path(const char *short_pathname)
{
    error(0, 0, "Server attempted to update a file via an invalid pathname:");
    error(1, 0, "`%s'.", short_pathname);
    error_exit();
}

// The components of a local directory line without its trailing slash.
std::vector<std::string> components(const std::string &dir)
{
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= dir.size()) {
        size_t slash = dir.find('/', start);
        if (slash == std::string::npos)
            slash = dir.size();
        if (slash > start)
            parts.push_back(dir.substr(start, slash - start));
        start = slash + 1;
    }
    return parts;
}

// Refuses an administrative directory named anywhere in the local
// directory, before anything is made.
void check_admin_components(const std::string &dir_name)
{
    std::string partial;
    for (const std::string &c : components(dir_name)) {
        partial += partial.empty() ? c : "/" + c;
        if (c == "ZUB")
            refuse_admin_name(partial);
    }
}

// Run in toplevel_wd: an existing component that is a symbolic link would
// take the response's writes somewhere else.
void check_link_components(const std::string &dir_name, const char *short_pathname)
{
    std::string partial;
    for (const std::string &c : components(dir_name)) {
        partial += partial.empty() ? c : "/" + c;
        if (c == "." || c == "..")
            continue;
        struct stat st;
        if (lstat(partial.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
            refuse_path(short_pathname);
    }
}

// The callbacks that need a file name to work on.
void update_entries(char *data_arg, List *ent_list, char *short_pathname, char *filename);
void copy_a_file(char *data, List *ent_list, char *short_pathname, char *filename);

bool names_a_file(void (*func)(char *, List *, char *, char *))
{
    return func == update_entries || func == copy_a_file;
}

bool reserved_name(const char *name)
{
    return strcmp(name, ".") == 0 || strcmp(name, "..") == 0 || strcmp(name, "ZUB") == 0;
}

// The repository directory of the level'th of levels components (from 1)
// of a local directory being made, when it is not the last: the repository
// directory up to its level'th slash when it has one (found tells whether).
// An absolute one is matched from its end, since its first components are
// the repository's own.
std::string repository_level(const std::string &reposdir, bool absolute, int level, int levels,
                             bool *found)
{
    *found = false;
    if (absolute) {
        std::string part = reposdir;
        for (int i = level; i < levels; ++i) {
            size_t slash = part.rfind('/');
            if (slash == std::string::npos || slash == 0)
                return reposdir;
            part.erase(slash);
        }
        *found = true;
        return part;
    }
    size_t pos = 0;
    for (int i = 0; i < level; ++i) {
        size_t slash = reposdir.find('/', pos);
        if (slash == std::string::npos)
            return reposdir;
        pos = slash + 1;
    }
    *found = true;
    return reposdir.substr(0, pos - 1);
}

std::string full_repository(const std::string &part, bool absolute)
{
    if (absolute)
        return part;
    return std::string(toplevel_repos) + "/" + part;
}

// Creates the missing local directory dir_name one component at a time,
// each with its administrative directory (not under export) recorded in
// its parent.
void create_directories(const std::string &dir_name, const std::string &reposdir, bool absolute)
{
    std::vector<std::string> parts = components(dir_name);
    int levels = 0;
    for (const std::string &c : parts)
        if (c != "." && c != "..")
            ++levels;
    std::string partial;
    int level = 0; // of the component in the repository directory
    for (size_t i = 0; i < parts.size(); ++i) {
        std::string parent = partial;
        partial += partial.empty() ? parts[i] : "/" + parts[i];
        if (parts[i] == "." || parts[i] == "..")
            continue;
        ++level;
        if (mkdir_if_needed(partial.c_str()) != 0 || exporting())
            continue;
        std::string repo;
        if (i + 1 < parts.size()) {
            bool found;
            repo = repository_level(reposdir, absolute, level, levels, &found);
            if (found)
                error(0, 0, "warning: server is not creating directories one at a time");
        } else {
            repo = reposdir;
        }
        std::string repository = full_repository(repo, absolute);
        Create_Admin(partial.c_str(), partial.c_str(), repository.c_str(), nullptr, nullptr, 0, 0,
                     1);
        Subdir_Register(nullptr, parent.empty() ? nullptr : parent.c_str(), parts[i].c_str());
        note_journalled_parent(parent.empty() ? "." : parent);
    }
}

void chdir_or_die(const char *dir)
{
    if (::chdir(dir) < 0)
        error(1, errno, "could not chdir to %s", dir);
}

// The temporary being written (absolute), so that a fatal error on the way
// (the server closing mid-body, say) does not leave it in the working copy.
char *pending_temporary;

void remove_pending_temporary()
{
    if (pending_temporary != nullptr)
        ::unlink(pending_temporary);
}

void set_pending_temporary(const char *name)
{
    static bool registered;
    if (!registered) {
        std::atexit(remove_pending_temporary);
        registered = true;
    }
    free(pending_temporary);
    pending_temporary = nullptr;
    if (name == nullptr)
        return;
    char *cwd = xgetwd();
    if (cwd == nullptr)
        return;
    pending_temporary = static_cast<char *>(xmalloc(strlen(cwd) + strlen(name) + 2));
    sprintf(pending_temporary, "%s/%s", cwd, name);
    free(cwd);
}

// Creates name for writing, never through a link: a leftover of an earlier
// run goes first, then O_EXCL makes sure nothing else stands there.
int create_temporary(const char *name)
{
    if (::unlink(name) < 0 && errno != ENOENT)
        return -1;
    int fd = ::open(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0777);
    if (fd >= 0)
        set_pending_temporary(name);
    return fd;
}

void remove_temporary(const char *name)
{
    ::unlink(name);
    set_pending_temporary(nullptr);
}

// Puts the received temporary in the working file's place. A directory
// there would make the rename fail with the temporary left behind.
void replace_file(const char *temp, const char *filename)
{
    struct stat st;
    if (lstat(filename, &st) == 0 && S_ISDIR(st.st_mode)) {
        remove_temporary(temp);
        error(1, EISDIR, "cannot rename file %s to %s", temp, filename);
    }
    rename_file(temp, filename);
    if (noexec)
        remove_temporary(temp);
    set_pending_temporary(nullptr);
}

// Writes len bytes to fd; false on a short write (errno set).
bool write_all(int fd, const char *data, size_t len)
{
    while (len > 0) {
        ssize_t n = ::write(fd, data, len);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (n == 0) {
            errno = EIO;
            return false;
        }
        data += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

// The MD5 digest of the file name, read in pieces.
void file_digest(const char *name, unsigned char digest[16])
{
    unique_fd fd(::open(name, O_RDONLY | O_NOFOLLOW));
    if (fd.fd < 0)
        error(1, errno, "could not open %s", name);
    MD5_CTX ctx;
    MD5Init(&ctx);
    unsigned char piece[PIECE];
    for (;;) {
        ssize_t n = ::read(fd.fd, piece, sizeof piece);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            error(1, errno, "could not read %s", name);
        }
        if (n == 0)
            break;
        MD5Update(&ctx, piece, static_cast<size_t>(n));
    }
    MD5Final(digest, &ctx);
}

// Sets the stored modification time on a regular file, never a link.
void apply_stored_modtime(const char *filename)
{
    if (!stored_modtime_valid)
        return;
    stored_modtime_valid = 0;
    struct stat st;
    int err = 0;
    if (lstat(filename, &st) < 0)
        err = errno;
    else if (!S_ISREG(st.st_mode))
        err = S_ISLNK(st.st_mode) ? ELOOP : EPERM;
    else {
        struct timespec times[2];
        times[0].tv_sec = 0;
        times[0].tv_nsec = UTIME_NOW;
        times[1].tv_sec = stored_modtime;
        times[1].tv_nsec = 0;
        if (utimensat(AT_FDCWD, filename, times, AT_SYMLINK_NOFOLLOW) < 0)
            err = errno;
    }
    if (err != 0)
        error(0, err, "cannot set time on %s", filename);
}

// What the entry line of a file response says.
struct Entry {
    std::string rev, ts_field, options, tag, date;
    bool has_tag = false, has_date = false;
};

Entry parse_entry_line(const char *line)
{
    const char *slash[5];
    const char *p = line;
    int n = 0;
    if (*p == '/')
        for (; *p != '\0' && n < 5; ++p)
            if (*p == '/')
                slash[n++] = p;
    if (n < 5)
        error(1, 0, "bad entries line `%s' from server", line);
    Entry e;
    e.rev.assign(slash[1] + 1, slash[2]);
    e.ts_field.assign(slash[2] + 1, slash[3]);
    e.options.assign(slash[3] + 1, slash[4]);
    std::string sticky = slash[4] + 1;
    size_t more = sticky.find('/');
    if (more != std::string::npos)
        sticky.erase(more);
    if (!sticky.empty() && sticky[0] == 'T') {
        e.tag = sticky.substr(1);
        e.has_tag = true;
    } else if (!sticky.empty() && sticky[0] == 'D') {
        e.date = sticky.substr(1);
        e.has_date = true;
    }
    return e;
}

void print_pending_update()
{
    if (updated_fname != nullptr) {
        zub_output("U ", 0);
        zub_output(updated_fname, 0);
        zub_output("\n", 1);
        free(updated_fname);
        updated_fname = nullptr;
    }
}

void add_failed_patch(const char *short_pathname)
{
    failed_patches = static_cast<char **>(
        xrealloc(failed_patches, (static_cast<size_t>(failed_patches_count) + 1) * sizeof(char *)));
    failed_patches[failed_patches_count++] = xstrdup(short_pathname);
}

// Receives the whole body of Updated, Created, Update-existing, Merged or
// Patched into the temporary. false (after a warning, body consumed) when
// the temporary could not be made.
bool receive_into_temporary(const char *temp, const char *short_pathname, size_t size,
                            bool use_gzip)
{
    int fd = create_temporary(temp);
    if (fd < 0) {
        error(0, errno, "cannot write %s", short_pathname);
        discard_body(size);
        forget_stored_values();
        failure_exit = 1;
        return false;
    }
    if (use_gzip) {
        std::string member = read_body(size);
        if (gunzip_and_write(fd, short_pathname,
                             reinterpret_cast<unsigned char *>(member.data()), member.size()) != 0) {
            ::close(fd);
            remove_temporary(temp);
            error(1, 0, "aborting due to compression error");
        }
    } else {
        char piece[PIECE];
        size_t left = size;
        while (left > 0) {
            size_t n = left < PIECE ? left : PIECE;
            read_from_server(piece, n);
            if (!write_all(fd, piece, n)) {
                int err = errno;
                ::close(fd);
                remove_temporary(temp);
                error(1, err, "writing %s", short_pathname);
            }
            left -= n;
        }
    }
    if (::close(fd) < 0) {
        int err = errno;
        remove_temporary(temp);
        error(1, err, "writing %s", short_pathname);
    }
    return true;
}

// Applies an edit script to the working file. false when the file failed
// (listed for a refetch by the caller).
bool apply_rcs_diff(const char *filename, const char *temp, const char *short_pathname,
                    const std::string &script)
{
    if (!isfile(filename))
        error(1, 0, "patch original file %s does not exist", short_pathname);
    char *text = nullptr;
    size_t textsize = 0, textlen = 0;
    get_file(filename, short_pathname, "r", &text, &textsize, &textlen);
    char *patched = nullptr;
    size_t patchedlen = 0;
    int ok = rcs_change_text(short_pathname, text, textlen, script.data(), script.size(), &patched,
                             &patchedlen);
    free(text);
    if (!ok)
        return false;
    if (stored_checksum_valid) {
        stored_checksum_valid = 0;
        unsigned char digest[16];
        MD5_CTX ctx;
        MD5Init(&ctx);
        MD5Update(&ctx, reinterpret_cast<unsigned char *>(patched), patchedlen);
        MD5Final(digest, &ctx);
        if (memcmp(digest, stored_checksum, 16) != 0) {
            error(0, 0, "checksum failure after patch to %s; will refetch", short_pathname);
            free(patched);
            return false;
        }
    }
    int fd = create_temporary(temp);
    if (fd < 0) {
        int err = errno;
        free(patched);
        error(1, err, "cannot write %s", temp);
    }
    if (!write_all(fd, patched, patchedlen)) {
        int err = errno;
        ::close(fd);
        remove_temporary(temp);
        free(patched);
        error(1, err, "cannot write %s", temp);
    }
    free(patched);
    if (::close(fd) < 0) {
        int err = errno;
        remove_temporary(temp);
        error(1, err, "cannot close %s", temp);
    }
    replace_file(temp, filename);
    return true;
}

// Receives the file of an UPDATE, PATCH or RCS_DIFF response. false when
// nothing more is to happen for this response (the file is in the way, its
// temporary could not be made, or it failed).
bool receive_file(const update_entries_data *data, const char *filename,
                  const char *short_pathname, const char *mode_string)
{
    Line size_line;
    bool use_gzip = size_line.text[0] == 'z';
    size_t size = strto_file_size(size_line.text + (use_gzip ? 1 : 0));

    struct stat st;
    bool exists = lstat(filename, &st) == 0;
    if (data->existp == UPDATE_ENTRIES_EXISTING && !exists)
        error(0, 0, "warning: %s unexpectedly disappeared", short_pathname);
    if (data->existp == UPDATE_ENTRIES_NEW && exists) {
        error(0, 0, "move away %s; it is in the way", short_pathname);
        if (updated_fname != nullptr) {
            zub_output("C ", 0);
            zub_output(updated_fname, 0);
            zub_output("\n", 1);
        }
        failure_exit = 1;
        discard_body(size);
        forget_stored_values();
        return false;
    }

    std::string temp = std::string(".new.") + filename;
    bool failed = false;
    if (data->contents == UPDATE_ENTRIES_RCS_DIFF) {
        if (use_gzip)
            error(1, 0, "server error: gzip invalid with RCS change text");
        std::string script = read_body(size);
        print_pending_update();
        failed = !apply_rcs_diff(filename, temp.c_str(), short_pathname, script);
    } else {
        if (!receive_into_temporary(temp.c_str(), short_pathname, size, use_gzip))
            return false;
        if (data->contents == UPDATE_ENTRIES_PATCH) {
            // Patches are not applied here: the file is fetched whole later.
            print_pending_update();
            remove_temporary(temp.c_str());
            failed = true;
        } else {
            // The checksum is checked before the rename, so that a damaged
            // text never stands under the old entry.
            if (stored_checksum_valid) {
                stored_checksum_valid = 0;
                unsigned char digest[16];
                file_digest(temp.c_str(), digest);
                if (memcmp(digest, stored_checksum, 16) != 0) {
                    remove_temporary(temp.c_str());
                    error(1, 0, "checksum failure on %s", short_pathname);
                }
            }
            print_pending_update();
            replace_file(temp.c_str(), filename);
        }
    }
    if (failed) {
        add_failed_patch(short_pathname);
        stored_checksum_valid = 0;
        return false;
    }
    int err = change_mode(filename, mode_string, 1);
    if (err != 0)
        error(0, err, "cannot change mode of %s", short_pathname);
    return true;
}

void update_entries(char *data_arg, List *ent_list, char *short_pathname, char *filename)
{
    const update_entries_data *data = reinterpret_cast<const update_entries_data *>(data_arg);
    Line entries_line;
    Entry e = parse_entry_line(entries_line.text);

    if (data->contents != UPDATE_ENTRIES_CHECKIN) {
        Line mode_line;
        if (!receive_file(data, filename, short_pathname, mode_line.text))
            return;
    }

    if (stored_mode != nullptr) {
        change_mode(filename, stored_mode, 1);
        free(stored_mode);
        stored_mode = nullptr;
    }
    apply_stored_modtime(filename);

    if (exporting())
        return;
    time(&last_register_time);
    bool conflict = !e.ts_field.empty() && e.ts_field[0] == '+';
    char *local_timestamp = nullptr;
    if (data->timestamp == nullptr || conflict)
        local_timestamp = time_stamp(filename);
    const char *ts;
    if (e.rev.empty() || e.rev == "0" || e.rev[0] == '-')
        ts = "dummy timestamp";
    else if (data->timestamp != nullptr)
        ts = data->timestamp;
    else {
        ts = local_timestamp;
        if (zub_cmd_name != nullptr && strcmp(zub_cmd_name, "commit") == 0)
            mark_up_to_date(filename);
    }
    Register(ent_list, filename, e.rev.c_str(), ts, e.options.c_str(),
             e.has_tag ? e.tag.c_str() : nullptr, e.has_date ? e.date.c_str() : nullptr,
             conflict ? local_timestamp : nullptr);
    free(local_timestamp);
}

void copy_a_file(char *, List *, char *, char *filename)
{
    Line newname;
    if (strchr(newname.text, '/') != nullptr || newname.text[0] == '\0' ||
        reserved_name(newname.text) || strcmp(newname.text, filename) == 0)
        error(1, 0, "protocol error: Copy-file tried to specify directory");
    if (unlink_file(newname.text) < 0 && errno != ENOENT)
        error(0, errno, "unable to remove %s", newname.text);
    copy_file(filename, newname.text);
}

void file_response(char *args, update_contents contents, update_existp existp,
                   const char *timestamp)
{
    update_entries_data data = {contents, existp, timestamp};
    call_in_directory(args, update_entries, reinterpret_cast<char *>(&data));
}

int hexval(int c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

// The walk procedure of is_valid_client_path over uppaths: 1 when the
// argument p names is a whole-component prefix of the path in closure and
// what follows it does not climb.
int path_list_prefixed(Node *p, void *closure)
{
    const char *path = static_cast<const char *>(closure);
    const char *prefix = p->key;
    size_t plen = strlen(prefix);
    if (plen == 0 || strncmp(path, prefix, plen) != 0)
        return 0;
    const char *rest = path + plen;
    if (prefix[plen - 1] != '/' && *rest != '\0' && *rest != '/')
        return 0;
    while (*rest == '/')
        ++rest;
    return *rest == '\0' || pathname_levels(rest) == 0;
}

int is_valid_client_path(const char *pathname)
{
    if (isabsolute(pathname))
        return 0;
    if (pathname_levels(pathname) == 0)
        return 1;
    if (uppaths == nullptr)
        return 0;
    return walklist(uppaths, path_list_prefixed, const_cast<char *>(pathname)) != 0;
}

// The entries of the directory the last response was applied in. They stay
// open while the responses go on naming that directory: each close
// rewrites ZUB/Entries, which a directory of many files cannot afford once
// per response. Everything registered meanwhile is in the journal, so an
// end before the close loses nothing.
static List *open_entries;
static std::string open_entries_dir; // relative to toplevel_wd

static bool unjournalled(List *entries)
{
    auto *sdtp = static_cast<const stickydirtag *>(entries->list->data);
    return sdtp != nullptr && sdtp->unjournalled;
}

void close_open_entries()
{
    if (open_entries == nullptr)
        return;
    List *entries = open_entries;
    open_entries = nullptr;
    chdir_or_die(toplevel_wd);
    chdir_or_die(open_entries_dir.c_str());
    Entries_Close(entries);
}

// Directories (relative to toplevel_wd) whose journal got a subdirectory
// record while their entries were not open: folded at the end so that
// their ZUB/Entries ends as a local run leaves it.
static std::vector<std::string> journalled_parents;

void note_journalled_parent(const std::string &dir)
{
    for (const std::string &d : journalled_parents)
        if (d == dir)
            return;
    journalled_parents.push_back(dir);
}

void fold_journalled_parents()
{
    std::vector<std::string> dirs;
    dirs.swap(journalled_parents);
    if (toplevel_wd == nullptr || exporting() || noexec)
        return;
    for (const std::string &d : dirs) {
        chdir_or_die(toplevel_wd);
        if (::chdir(d.c_str()) < 0 || !isfile("ZUB/Entries.Log"))
            continue;
        Entries_Close(Entries_Open(0, d.c_str()));
    }
    chdir_or_die(toplevel_wd);
}

void call_in_directory(char *pathname,
                       void (*func)(char *data, List *ent_list, char *short_pathname,
                                    char *filename),
                       char *data)
{
    Line reposname;
    const char *rdirname = reposname.text;
    bool absolute = true;
    if (toplevel_repos != nullptr) {
        size_t n = strlen(toplevel_repos);
        if (strncmp(reposname.text, toplevel_repos, n) == 0 && reposname.text[n] == '/') {
            rdirname = reposname.text + n + 1;
            absolute = false;
        }
    }
    const char *slash = strrchr(rdirname, '/');
    std::string filename = slash != nullptr ? slash + 1 : rdirname;
    std::string short_pathname = std::string(pathname) + filename;

    if (!is_valid_client_path(short_pathname.c_str()))
        refuse_path(short_pathname.c_str());
    if (reserved_name(filename.c_str()) || (filename.empty() && names_a_file(func)))
        refuse_path(short_pathname.c_str());

    std::string reposdir = slash != nullptr ? std::string(rdirname, slash) : std::string(".");
    std::string dir_name = pathname;
    size_t last = dir_name.rfind('/');
    dir_name = last != std::string::npos ? dir_name.substr(0, last) : std::string(".");
    if (dir_name.empty())
        dir_name = ".";
    check_admin_components(dir_name);

    if (client_prune_dirs)
        add_prune_candidate(dir_name.c_str());

    if (open_entries != nullptr && open_entries_dir != dir_name)
        close_open_entries();
    if (toplevel_wd == nullptr) {
        toplevel_wd = xgetwd();
        if (toplevel_wd == nullptr)
            error(1, errno, "could not get working directory");
    }
    chdir_or_die(toplevel_wd);
    check_link_components(dir_name, short_pathname.c_str());

    bool newdir = false;
    if (::chdir(dir_name.c_str()) < 0) {
        if (errno != ENOENT)
            error(1, errno, "could not chdir to %s", dir_name.c_str());
        create_directories(dir_name, reposdir, absolute);
        chdir_or_die(dir_name.c_str());
        newdir = true;
    }

    if (!exporting() && !isdir("ZUB")) {
        std::string repository = full_repository(reposdir, absolute);
        Create_Admin(".", ".", repository.c_str(), nullptr, nullptr, 0, 1, 1);
    }

    List *entries = open_entries;
    if (!exporting() && entries == nullptr) {
        entries = Entries_Open(0, dir_name.c_str());
        if (newdir) {
            Subdirs_Known(entries);
        } else {
            List *dirs = Find_Directories(nullptr, WHICH_WORKDIR, entries);
            dellist(&dirs);
        }
        open_entries = entries;
        open_entries_dir = dir_name;
    }
    std::vector<char> sp(short_pathname.begin(), short_pathname.end());
    sp.push_back('\0');
    std::vector<char> fn(filename.begin(), filename.end());
    fn.push_back('\0');
    func(data, entries, sp.data(), fn.data());
    // A change the journal could not take lives only in the list.
    if (entries != nullptr && unjournalled(entries))
        close_open_entries();
}

size_t strto_file_size(const char *s)
{
    // strtoul would take a sign or leading blanks ("-1" as a huge size).
    if (*s < '0' || *s > '9')
        error(1, 0, "Server sent invalid file size `%s'", s);
    errno = 0;
    char *end;
    unsigned long long size = strtoull(s, &end, 0);
    if (errno != 0 || end == s)
        error(1, 0, "Server sent invalid file size `%s'", s);
    if (*end != '\0')
        error(1, 0, "Server sent trailing characters in file size `%s'", end);
    if (size > static_cast<unsigned long long>(SIZE_MAX))
        error(1, 0, "Server sent invalid file size `%s'", s);
    return static_cast<size_t>(size);
}

void read_counted_file(char *filename, char *fullname)
{
    Line size_line;
    if (size_line.text[0] == 'z')
        error(1, 0, "protocol error: compressed files not supported for that operation");
    size_t size = strto_file_size(size_line.text);
    unique_fd fd(::open(filename, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0666));
    if (fd.fd < 0)
        error(1, errno, "cannot write %s", fullname);
    char piece[PIECE];
    while (size > 0) {
        size_t n = size < PIECE ? size : PIECE;
        read_from_server(piece, n);
        if (!write_all(fd.fd, piece, n))
            error(1, errno, "cannot write %s", fullname);
        size -= n;
    }
    if (fd.close() < 0)
        error(1, errno, "cannot close %s", fullname);
}

char *mode_to_string(mode_t mode)
{
    static const struct {
        mode_t r, w, x;
    } classes[3] = {{S_IRUSR, S_IWUSR, S_IXUSR}, {S_IRGRP, S_IWGRP, S_IXGRP},
                    {S_IROTH, S_IWOTH, S_IXOTH}};
    static const char names[3] = {'u', 'g', 'o'};
    std::string s;
    for (int i = 0; i < 3; ++i) {
        if (i > 0)
            s += ',';
        s += names[i];
        s += '=';
        if (mode & classes[i].r)
            s += 'r';
        if (mode & classes[i].w)
            s += 'w';
        if (mode & classes[i].x)
            s += 'x';
    }
    return xstrdup(s.c_str());
}

int change_mode(const char *filename, const char *mode_string, int respect_umask)
{
    mode_t mode = 0;
    const char *p = mode_string;
    while (*p != '\0') {
        const char *end = strchr(p, ',');
        if (end == nullptr)
            end = p + strlen(p);
        if (end - p >= 2 && p[1] == '=' && (p[0] == 'u' || p[0] == 'g' || p[0] == 'o')) {
            int shift = p[0] == 'u' ? 6 : p[0] == 'g' ? 3 : 0;
            for (const char *q = p + 2; q < end; ++q) {
                if (*q == 'r')
                    mode |= static_cast<mode_t>(04 << shift);
                else if (*q == 'w')
                    mode |= static_cast<mode_t>(02 << shift);
                else if (*q == 'x')
                    mode |= static_cast<mode_t>(01 << shift);
            }
        }
        p = *end == ',' ? end + 1 : end;
    }
    if (respect_umask) {
        mode_t mask = umask(0);
        umask(mask);
        mode &= ~mask;
    }
    // Permissions go to a regular file only: a link would carry them to
    // whatever it points at.
    struct stat st;
    if (lstat(filename, &st) < 0)
        return errno;
    if (S_ISLNK(st.st_mode))
        return ELOOP;
    if (!S_ISREG(st.st_mode))
        return EPERM;
    if (fchmodat(AT_FDCWD, filename, mode, AT_SYMLINK_NOFOLLOW) < 0)
        return errno;
    return 0;
}

// ---- The responses ----

void handle_ok(char *, int) {}

void handle_error(char *args, int)
{
    const char *p = strchr(args, ' ');
    if (p == nullptr) {
        error(0, 0, "invalid data from zub server");
        return;
    }
    ++p;
    if (*p != '\0') {
        zub_outerr(p, 0);
        zub_outerr("\n", 1);
    }
}

void handle_valid_requests(char *args, int)
{
    char *save;
    for (char *name = strtok_r(args, " ", &save); name != nullptr;
         name = strtok_r(nullptr, " ", &save)) {
        for (request *rq = requests; rq->name != nullptr; ++rq) {
            if (strcmp(rq->name, name) != 0)
                continue;
            if (rq->flags & request_send_when_listed) {
                send_to_server(rq->name, 0);
                send_to_server("\n", 1);
            } else {
                rq->flags |= request_supported;
            }
            break;
        }
    }
    for (const request *rq = requests; rq->name != nullptr; ++rq)
        if ((rq->flags & request_essential) &&
            !(rq->flags & (request_supported | request_send_when_listed)))
            error(1, 0, "request `%s' not supported by server", rq->name);
}

void handle_checksum(char *args, int)
{
    if (stored_checksum_valid)
        error(1, 0, "Checksum received before last one was used");
    unsigned char digest[16];
    bool ok = strlen(args) == 32;
    for (int i = 0; ok && i < 16; ++i) {
        int hi = hexval(args[2 * i]), lo = hexval(args[2 * i + 1]);
        if (hi < 0 || lo < 0)
            ok = false;
        else
            digest[i] = static_cast<unsigned char>(hi * 16 + lo);
    }
    if (!ok)
        error(1, 0, "Invalid Checksum response: `%s'", args);
    memcpy(stored_checksum, digest, 16);
    stored_checksum_valid = 1;
}

void handle_mode(char *args, int)
{
    if (stored_mode != nullptr)
        error(1, 0, "protocol error: duplicate Mode");
    stored_mode = xstrdup(args);
}

void handle_mod_time(char *args, int)
{
    if (stored_modtime_valid)
        error(0, 0, "protocol error: duplicate Mod-time");
    time_t t = get_date(args, nullptr);
    if (t == static_cast<time_t>(-1)) {
        error(0, 0, "protocol error: cannot parse date %s", args);
        return;
    }
    stored_modtime = t;
    stored_modtime_valid = 1;
}

void handle_copy_file(char *args, int) { call_in_directory(args, copy_a_file, nullptr); }

void handle_checked_in(char *args, int)
{
    file_response(args, UPDATE_ENTRIES_CHECKIN, UPDATE_ENTRIES_EXISTING_OR_NEW, nullptr);
}
void handle_new_entry(char *args, int)
{
    file_response(args, UPDATE_ENTRIES_CHECKIN, UPDATE_ENTRIES_EXISTING_OR_NEW,
                  "dummy timestamp from new-entry");
}
void handle_updated(char *args, int)
{
    file_response(args, UPDATE_ENTRIES_UPDATE, UPDATE_ENTRIES_EXISTING_OR_NEW, nullptr);
}
void handle_created(char *args, int)
{
    file_response(args, UPDATE_ENTRIES_UPDATE, UPDATE_ENTRIES_NEW, nullptr);
}
void handle_update_existing(char *args, int)
{
    file_response(args, UPDATE_ENTRIES_UPDATE, UPDATE_ENTRIES_EXISTING, nullptr);
}
void handle_merged(char *args, int)
{
    file_response(args, UPDATE_ENTRIES_UPDATE, UPDATE_ENTRIES_EXISTING_OR_NEW, "Result of merge");
}
void handle_patched(char *args, int)
{
    file_response(args, UPDATE_ENTRIES_PATCH, UPDATE_ENTRIES_EXISTING_OR_NEW, nullptr);
}
void handle_rcs_diff(char *args, int)
{
    file_response(args, UPDATE_ENTRIES_RCS_DIFF, UPDATE_ENTRIES_EXISTING_OR_NEW, nullptr);
}
