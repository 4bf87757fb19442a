// Root, Directory and the checks that keep the client's names inside the
// temporary tree and its repositories inside the root.

#include "server_int.h"
#include "client_int.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "error.h"
#include "filesubr.h"
#include "globals.h"
#include "parseinfo.h"
#include "records.h"
#include "root.h"
#include "subr.h"

char *dir_name = nullptr;
int max_dotdot_limit = 0;
char *Pserver_Repos = nullptr;

namespace {

// How deep Max-dotdot may take the base, over all its requests together:
// the tree must stay a tree the clean-up can walk.
constexpr int max_dotdot_total = 10000;
int dotdot_total = 0;

// Writes text as the whole of path (flags add O_TRUNC or O_APPEND), without
// following a link planted there. 0, or the errno of the first failure;
// *step (when given) tells which: 'o' open, 'w' write, 'c' close.
int write_whole(const char *path, const std::string &text, int flags, char *step = nullptr)
{
    char ignored;
    char &what = step != nullptr ? *step : ignored;
    what = 'o';
    unique_fd fd(open(path, O_WRONLY | O_CREAT | O_NOFOLLOW | flags, 0666));
    if (fd.fd < 0)
        return errno;
    what = 'w';
    for (size_t done = 0; done < text.size();) {
        ssize_t n = write(fd.fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        done += static_cast<size_t>(n);
    }
    what = 'c';
    return fd.close() < 0 ? errno : 0;
}

// 1 when one "/"-separated component of path is the administrative
// directory's name: a client must never address ZUB itself, or it could
// write the Repository file that names where archives are written.
int has_adm_component(const char *path)
{
    for (const char *p = path;;) {
        const char *end = strchr(p, '/');
        size_t n = end != nullptr ? static_cast<size_t>(end - p) : strlen(p);
        if (n == 3 && strncmp(p, "ZUB", 3) == 0)
            return 1;
        if (end == nullptr)
            return 0;
        p = end + 1;
    }
}

// Makes ZUBROOT/Emptydir of the root when missing, under the repository's
// umask. 0 or the errno of the failure.
int make_emptydir(const std::string &path)
{
    if (isfile(path.c_str()))
        return 0;
    mode_t omask = umask(zubumask);
    int status = mkdir(path.c_str(), 0777) < 0 && errno != EEXIST ? errno : 0;
    umask(omask);
    return status;
}

// Names that must not be journalled as subdirectories: the walk would
// enter them again and again.
bool registrable(const std::string &child)
{
    return !child.empty() && child != "." && child != "..";
}

// One level of create_adm_p: its ZUB directory, a Repository naming
// Emptydir when it has none, an Entries file, and child registered.
int make_adm_level(const std::string &level, const std::string &child)
{
    std::string adm = level + "/ZUB";
    if (mkdir(adm.c_str(), 0777) < 0 && errno != EEXIST)
        return errno;

    std::string repository = adm + "/Repository";
    if (!isfile(repository.c_str())) {
        std::string empty =
            std::string(current_parsed_root->directory) + "/" + "ZUBROOT" + "/" + "Emptydir";
        if (int status = make_emptydir(empty))
            return status;
        if (int status = write_whole(repository.c_str(), empty + "\n", O_TRUNC))
            return status;
    }
    if (int status = write_whole((adm + "/Entries").c_str(), "", O_APPEND))
        return status;
    if (registrable(child))
        Subdir_Register(nullptr, level.c_str(), child.c_str());
    return 0;
}

// Refuses (pending) a directory the client may not name; 1 when refused.
int bad_client_dir(const char *dir)
{
    if (isabsolute(dir)) {
        set_pending(0, "E absolute pathname `%s' illegal for server", dir);
        return 1;
    }
    if (pathname_levels(dir) > max_dotdot_limit) {
        set_pending(0, "E protocol error: `%s' has too many ..", dir);
        return 1;
    }
    size_t len = strlen(dir);
    if ((len > 0 && dir[len - 1] == '/') || has_adm_component(dir)) {
        set_pending(0, "E protocol error: invalid directory syntax in %s", dir);
        return 1;
    }
    return 0;
}

// The current directory's Repository (written anew) and Entries (made
// when missing). 0, or 1 with the pending error set.
int write_adm_files(const char *dir, const char *repository)
{
    // The top of the working copy at the top of the repository: "/." tells
    // the commands that this directory is the root itself.
    std::string text = repository;
    if (strcmp(dir, ".") == 0 && strcmp(repository, current_parsed_root->directory) == 0)
        text += "/.";
    text += "\n";
    char step;
    if (int status = write_whole("ZUB/Repository", text, O_TRUNC, &step)) {
        const char *format = step == 'o'   ? "E cannot open %s/%s"
                             : step == 'w' ? "E error writing %s/%s"
                                           : "E error closing %s/%s";
        set_pending(status, format, dir_name, "ZUB/Repository");
        return 1;
    }
    if (int status = write_whole("ZUB/Entries", "", O_APPEND, &step)) {
        set_pending(status, step == 'o' ? "E cannot open %s" : "E cannot close %s",
                    "ZUB/Entries");
        return 1;
    }
    return 0;
}

// Makes dir (relative to the base) with its administrative files in the
// tree and makes it the current directory.
void dirswitch(const char *dir, const char *repository)
{
    // The entries received so far belong to the directory being left.
    server_write_entries();
    if (error_pending() || bad_client_dir(dir))
        return;

    free(dir_name);
    std::string full = std::string(server_temp_dir) + "/" + dir;
    dir_name = xstrdup(full.c_str());

    // A command child that ended fatally removed the tree; its top comes
    // back as private as it was made.
    if (mkdir(orig_server_temp_dir, 0700) < 0 && errno != EEXIST) {
        set_pending(errno, "E cannot mkdir %s", orig_server_temp_dir);
        return;
    }
    int status = mkdir_p(dir_name);
    if (status != 0 && status != EEXIST) {
        set_pending(status, "E cannot mkdir %s", dir_name);
        return;
    }
    status = create_adm_p(server_temp_dir, dir);
    if (status != 0) {
        set_pending(status, "E cannot create_adm_p %s", dir_name);
        return;
    }
    if (chdir(dir_name) < 0) {
        set_pending(errno, "E cannot change to %s", dir_name);
        return;
    }
    if (mkdir("ZUB", 0777) < 0 && errno != EEXIST) {
        set_pending(errno, "E cannot mkdir %s/%s", dir_name, "ZUB");
        return;
    }
    write_adm_files(dir, repository);
}

} // namespace

int mkdir_p(const char *path)
{
    std::string prefix;
    for (const char *slash = strchr(path + (path[0] != '\0'), '/'); slash != nullptr;
         slash = strchr(slash + 1, '/')) {
        // A doubled "/" adds an empty component; there is nothing to make.
        if (slash[-1] == '/')
            continue;
        prefix.assign(path, static_cast<size_t>(slash - path));
        if (mkdir(prefix.c_str(), 0777) == 0)
            continue;
        int e = errno;
        if (e == EEXIST)
            continue;
        // A read-only or foreign parent is fine when it is there already.
        if ((e == EACCES || e == EROFS) && isdir(prefix.c_str()))
            continue;
        return e;
    }
    return mkdir(path, 0777) == 0 ? 0 : errno;
}

int create_adm_p(const char *base_dir, const char *dir)
{
    if (strcmp(dir, ".") == 0 || dir[0] == '\0')
        return 0;
    // From the deepest level up: each level registers the one below it.
    std::string rel = dir, child;
    for (;;) {
        std::string level = std::string(base_dir) + "/" + rel;
        if (int status = make_adm_level(level, child))
            return status;
        size_t slash = rel.rfind('/');
        if (slash == std::string::npos) {
            return make_adm_level(base_dir, rel);
        }
        child = rel.substr(slash + 1);
        rel.erase(slash);
    }
}

int outside_root(const char *repository)
{
    const char *root = current_parsed_root->directory;
    if (!isabsolute(repository)) {
        set_pending(0, "E protocol error: %s is not absolute", repository);
        return 1;
    }
    size_t len = strlen(root);
    // The root "/" ends in the separator already.
    size_t cut = len > 0 && root[len - 1] == '/' ? len - 1 : len;
    if (strcmp(repository, root) == 0)
        return 0;
    if (strncmp(repository, root, cut) == 0 && repository[cut] == '/' &&
        pathname_levels(repository + cut + 1) == 0)
        return 0;
    set_pending(0, "E protocol error: directory '%s' not within root '%s'", repository, root);
    return 1;
}

int outside_dir(const char *name)
{
    // Only plain names of the current directory: anything else could reach
    // another directory, or the administrative files themselves.
    if (strchr(name, '/') != nullptr || name[0] == '\0' || strcmp(name, ".") == 0 ||
        strcmp(name, "..") == 0 || strcmp(name, "ZUB") == 0) {
        set_pending(0, "E protocol error: directory '%s' not within current directory", name);
        return 1;
    }
    return 0;
}

const char *client_dir_name(const char *full)
{
    if (server_temp_dir == nullptr)
        return full;
    size_t len = strlen(server_temp_dir);
    if (strncmp(full, server_temp_dir, len) != 0)
        return full;
    if (full[len] == '\0')
        return ".";
    if (full[len] != '/')
        return full;
    return full[len + 1] == '\0' ? "." : full + len + 1;
}

void serve_root(char *arg)
{
    if (error_pending())
        return;
    if (!isabsolute(arg)) {
        set_pending(0, "E Root %s must be an absolute pathname", arg);
        return;
    }
    if (current_parsed_root != nullptr) {
        set_pending(0, "E Protocol error: Duplicate Root request, for %s", arg);
        return;
    }
    // The password server checked its own repository against --allow-root.
    if (root_allow_used() && Pserver_Repos == nullptr && !root_allow_ok(arg)) {
        set_pending(0, "E Bad root %s", arg);
        return;
    }
    if (Pserver_Repos != nullptr && strcmp(arg, Pserver_Repos) != 0) {
        set_pending(0, "E Protocol error: Root says \"%s\" but pserver says \"%s\"", arg,
                    Pserver_Repos);
        return;
    }

    current_parsed_root = local_zubroot(arg);
    parse_config(current_parsed_root->directory);

    std::string adm = std::string(current_parsed_root->directory) + "/ZUBROOT";
    if (!isaccessible(adm.c_str(), R_OK | X_OK))
        set_pending(errno, "E Cannot access %s", adm.c_str());

    // For the hook programs the commands start.
    setenv("ZUBROOT", current_parsed_root->directory, 1);
}

void serve_repository(char *)
{
    set_pending(0, "E Repository request is obsolete; aborted");
}

void serve_directory(char *arg)
{
    char *repository = nullptr;
    int status = server_read_line(&repository);
    if (status == -2) {
        if (!error_pending())
            pending_error = ENOMEM;
        return;
    }
    if (status == -1) {
        set_pending(0, "E end of file reading repository for directory %s", arg);
        return;
    }
    if (status != 0) {
        set_pending(status, "E error reading repository for directory %s", arg);
        return;
    }
    std::unique_ptr<char, decltype(&free)> owner(repository, free);
    if (server_no_tree())
        return;
    if (!error_pending() && outside_root(repository))
        return;
    dirswitch(arg, repository);
}

void serve_max_dotdot(char *arg)
{
    char *end;
    errno = 0;
    long count = strtol(arg, &end, 10);
    // Counts beyond the limit, also summed over requests, are ignored.
    if (errno == ERANGE || count < 0 || count > max_dotdot_total ||
        dotdot_total + count > max_dotdot_total || server_temp_dir == nullptr)
        return;
    std::string base = server_temp_dir;
    for (long i = 0; i < count; ++i)
        base += "/d";
    if (server_temp_dir != orig_server_temp_dir)
        free(server_temp_dir);
    server_temp_dir = xstrdup(base.c_str());
    dotdot_total += static_cast<int>(count);
    max_dotdot_limit = static_cast<int>(count);
}

void serve_static_directory(char *)
{
    if (error_pending() || server_no_tree())
        return;
    char step;
    if (int status = write_whole("ZUB/Entries.Static", "", O_TRUNC, &step))
        set_pending(status, step == 'o' ? "E cannot open %s" : "E cannot close %s",
                    "ZUB/Entries.Static");
}

void serve_sticky(char *arg)
{
    if (error_pending() || server_no_tree())
        return;
    char step;
    if (int status = write_whole("ZUB/Tag", std::string(arg) + "\n", O_TRUNC, &step)) {
        const char *format = step == 'o'   ? "E cannot open %s"
                             : step == 'w' ? "E cannot write to %s"
                                           : "E cannot close %s";
        set_pending(status, format, "ZUB/Tag");
    }
}

namespace server_impl {
void server_pathname_check(const char *path)
{
    if (isabsolute(path))
        error(1, 0, "absolute pathname `%s' illegal for server", path);
    if (pathname_levels(path) > max_dotdot_limit) {
        error(0, 0, "protocol error: `%s' contains more leading ..", path);
        error(1, 0, "than the %d which Max-dotdot specified", max_dotdot_limit);
    }
}
} // namespace server_impl
