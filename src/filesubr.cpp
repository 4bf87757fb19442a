// The file-system layer: a thin skin over the system's file calls that
// honours -n (change nothing) and -t (trace each change first).

#include "filesubr.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "error.h"
#include "parseinfo.h"
#include "server.h"
#include "globals.h"

namespace {

// Reads until buf is full or the file ends, retrying interrupted reads.
// Returns the number of bytes read, or -1 with errno.
ssize_t block_read(int fd, char *buf, size_t nchars)
{
    // A single read may deliver less than asked, so the loop goes on until the buffer is full. A
    // count below nchars therefore means the end of the file, which xcmp relies on to end its own
    // loop.
    size_t got = 0;
    while (got < nchars) {
        ssize_t n = ::read(fd, buf + got, nchars - got);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (n == 0)
            break;
        got += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(got);
}

void set_times_from(const char *to, const struct stat &sb)
{
    struct timespec times[2] = {sb.st_atim, sb.st_mtim};
    if (utimensat(AT_FDCWD, to, times, 0) != 0) {
        // Times are a courtesy; a failure here is not worth a message.
    }
}

void copy_regular_file(const char *from, const char *to)
{
    unique_fd fdin(::open(from, O_RDONLY));
    if (fdin.fd < 0)
        error(1, errno, "cannot open %s for copying", from);
    // Taking mode, size and times from the open descriptor ties them to the file being read, even
    // if the name is replaced meanwhile. The times are also caught before reading can change the
    // access time.
    struct stat sb;
    if (fstat(fdin.fd, &sb) < 0)
        error(1, errno, "cannot fstat %s", from);
    // The umask still narrows this mode, and a target that already exists is truncated but keeps
    // its own mode.
    unique_fd fdout(::creat(to, sb.st_mode & 07777));
    if (fdout.fd < 0)
        error(1, errno, "cannot create %s for copying", to);
    if (sb.st_size > 0) {
        char buf[1024];
        for (;;) {
            ssize_t n = ::read(fdin.fd, buf, sizeof buf);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                error(1, errno, "cannot read file %s for copying", from);
            }
            if (n == 0)
                break;
            // write may take only part of the buffer. With n at 1024 and a first write of 600, the
            // next one sends 424 bytes from buf + 600.
            ssize_t done = 0;
            while (done < n) {
                ssize_t w = ::write(fdout.fd, buf + done, static_cast<size_t>(n - done));
                if (w < 0 && errno == EINTR)
                    continue;
                // A write that returns 0 sets no errno, so ENOSPC is reported in its place.
                if (w <= 0)
                    error(1, w < 0 ? errno : ENOSPC, "cannot write file %s for copying", to);
                done += w;
            }
        }
        if (fsync(fdout.fd) < 0)
            error(1, errno, "cannot fsync file %s after copying", to);
    }
    // Closing by hand lets the result be checked. A failure on the source costs nothing but a
    // message, while one on the target may mean lost data and ends the program.
    if (::close(fdin.release()) < 0)
        error(0, errno, "cannot close %s", from);
    if (::close(fdout.release()) < 0)
        error(1, errno, "cannot close %s", to);
    // This has to come after the last write, which would otherwise set a new modification time.
    set_times_from(to, sb);
}

// Removes everything below path, then path. A link inside the tree is never
// followed: rmdir of it fails and so does the removal.
int deep_remove_dir(const std::string &path)
{
    // An empty directory is gone after this one call. A directory with contents gives ENOTEMPTY or
    // EEXIST, depending on the system, and only then is it worth reading.
    if (::rmdir(path.c_str()) == 0)
        return 0;
    if (errno != ENOTEMPTY && errno != EEXIST)
        return -1;

    DIR *dirp = opendir(path.c_str());
    if (dirp == nullptr)
        return -1;
    for (;;) {
        // readdir returns null both at the end and on failure. Clearing errno before each call is
        // what lets the test after the loop tell them apart.
        errno = 0;
        struct dirent *dp = readdir(dirp);
        if (dp == nullptr)
            break;
        if (strcmp(dp->d_name, ".") == 0 || strcmp(dp->d_name, "..") == 0)
            continue;
        std::string buf = path + "/" + dp->d_name;
        int rc = isdir(buf.c_str()) ? deep_remove_dir(buf) : ::unlink(buf.c_str());
        if (rc != 0) {
            // closedir may overwrite errno, which the caller needs to explain the failure.
            int save = errno;
            closedir(dirp);
            errno = save;
            return -1;
        }
    }
    if (errno != 0) {
        int save = errno;
        closedir(dirp);
        errno = save;
        return -1;
    }
    closedir(dirp);
    return ::rmdir(path.c_str());
}

// Tries the full path first and climbs only when a parent is missing. For "a/b/c" with just "a"
// present, the first mkdir fails with ENOENT, the recursion makes "a/b", and the second mkdir
// makes "a/b/c".
void make_dirs(std::string &name)
{
    if (::mkdir(name.c_str(), 0777) == 0 || errno == EEXIST)
        return;
    if (errno != ENOENT) {
        error(0, errno, "cannot make path to %s", name.c_str());
        return;
    }
    std::string::size_type slash = name.rfind('/');
    if (slash == std::string::npos)
        return;
    std::string parent = name.substr(0, slash);
    make_dirs(parent);
    // With a trailing slash, as in "a/b/", the parent "a/b" is the same directory and has just
    // been made, so there is nothing left to create.
    if (slash + 1 < name.size() && ::mkdir(name.c_str(), 0777) != 0) {
        // Whatever went wrong has been reported for the parent already.
    }
}

} // namespace

// ---- Tests ----

int isdir(const char *file)
{
    // stat follows links, so a link to a directory counts as a directory here.
    struct stat sb;
    return stat(file, &sb) == 0 && S_ISDIR(sb.st_mode);
}

int islink(const char *file)
{
    struct stat sb;
    return lstat(file, &sb) == 0 && S_ISLNK(sb.st_mode);
}

int isdevice(const char *file)
{
    struct stat sb;
    // With lstat, a link to a device is not itself a device.
    return lstat(file, &sb) == 0 && (S_ISBLK(sb.st_mode) || S_ISCHR(sb.st_mode));
}

int isaccessible(const char *file, int mode)
{
    // access checks against the real user and group, not the effective ones.
    return access(file, mode) == 0;
}

int isfile(const char *file)
{
    // This tests existence alone, so directories pass as well, while a dangling link does not.
    return isaccessible(file, F_OK);
}

int isreadable(const char *file)
{
    return isaccessible(file, R_OK);
}

int iswritable(const char *file)
{
    return isaccessible(file, W_OK);
}

// ---- Opening and directories ----

FILE *open_file(const char *name, const char *mode)
{
    FILE *fp = fopen(name, mode);
    if (fp == nullptr)
        error(1, errno, "cannot open %s", name);
    return fp;
}

void make_directory(const char *name)
{
    // A non-directory in the way gets its own message first; the mkdir below then fails and ends
    // the program. With noexec set, that message is the only effect.
    struct stat sb;
    if (stat(name, &sb) == 0 && !S_ISDIR(sb.st_mode))
        error(0, 0, "%s already exists but is not a directory", name);
    if (!noexec && ::mkdir(name, 0777) < 0)
        error(1, errno, "cannot make directory %s", name);
}

void make_directories(const char *name)
{
    if (noexec)
        return;
    std::string path(name);
    make_dirs(path);
}

// Returns 0 when the directory was made and 1 when it was there already.
int mkdir_if_needed(const char *name)
{
    if (::mkdir(name, 0777) == 0)
        return 0;
    // isdir may change errno, so the reason is kept for the message. The isdir test also accepts
    // an existing directory for which mkdir gave some error other than EEXIST.
    int save = errno;
    if (save == EEXIST || isdir(name))
        return 1;
    error(1, save, "cannot make directory %s", name);
    return 1;
}

// ---- Changing files ----

void copy_file(const char *from, const char *to)
{
    if (trace)
        trace_line("copy(%s,%s)", from, to);
    if (noexec)
        return;

    // Links must be tested before anything opens or stats the path, since those calls would follow
    // the link. The copy gets the same target text, so a relative link is resolved from its new
    // place.
    if (islink(from)) {
        char *target = xreadlink(from);
        if (symlink(target, to) != 0) {
            // Left to the caller to notice: the copy simply is not there.
        }
        free(target);
        return;
    }
    if (isdevice(from)) {
        struct stat sb;
        if (stat(from, &sb) < 0)
            error(1, errno, "cannot stat %s", from);
        if (mknod(to, sb.st_mode, sb.st_rdev) != 0) {
            // Not reported, as for links.
        }
        set_times_from(to, sb);
        return;
    }
    copy_regular_file(from, to);
}

void xchmod(const char *fname, int writable)
{
    // Kept permissions are never touched.
    if (preserve_perms)
        return;
    struct stat sb;
    if (stat(fname, &sb) < 0) {
        if (!noexec)
            error(0, errno, "cannot stat %s", fname);
        return;
    }
    // The umask can only be read by setting it, so it is 0 for a moment and put back at once.
    // Nothing may create a file between the two calls.
    mode_t oumask = umask(0);
    (void)umask(oumask);

    mode_t mode;
    // Write permission is given only to classes that can read, less what the umask forbids. Mode
    // 0444 with umask 022 gives add 0222, of which 0200 remains, so the result is 0644.
    if (writable) {
        mode_t add = 0;
        if (sb.st_mode & S_IRUSR)
            add |= S_IWUSR;
        if (sb.st_mode & S_IRGRP)
            add |= S_IWGRP;
        if (sb.st_mode & S_IROTH)
            add |= S_IWOTH;
        mode = sb.st_mode | (add & ~oumask);
    } else {
        // The umask bits go along with the write bits: 0664 under umask 027 loses 0227 and becomes
        // 0440.
        mode = sb.st_mode & ~(S_IWUSR | S_IWGRP | S_IWOTH | oumask);
    }

    if (trace)
        trace_line("chmod(%s,%o)", fname, static_cast<unsigned>(mode));
    if (noexec)
        return;
    // mode still holds the file type from stat, so it is cut to the permission bits here. The
    // trace line shows it uncut, for example 100644 for a regular file.
    if (chmod(fname, mode & 07777) < 0)
        error(0, errno, "cannot change mode of file %s", fname);
}

void rename_file(const char *from, const char *to)
{
    if (trace)
        trace_line("rename(%s,%s)", from, to);
    if (noexec)
        return;
    if (rename(from, to) < 0)
        error(1, errno, "cannot rename file %s to %s", from, to);
}

int unlink_file(const char *f)
{
    if (trace)
        trace_line("unlink_file(%s)", f);
    // Reporting success lets callers carry on as if the file were gone.
    if (noexec)
        return 0;
    return ::unlink(f);
}

int unlink_file_dir(const char *f)
{
    if (trace && !server_active)
        fprintf(stderr, "-> unlink_file_dir(%s)\n", f);
    if (noexec)
        return 0;

    struct stat sb;
    if (stat(f, &sb) < 0) {
        // A dangling link is there to be removed, even though what it
        // names is missing; only a path that is not there at all is ENOENT.
        struct stat lsb;
        if (errno == ENOENT && lstat(f, &lsb) < 0)
            return -1;
    } else if (S_ISDIR(sb.st_mode)) {
        return deep_remove_dir(f);
    }
    return ::unlink(f);
}

// ---- Comparing ----

int xcmp(const char *file1, const char *file2)
{
    struct stat sb1, sb2;
    if (lstat(file1, &sb1) < 0)
        error(1, errno, "cannot lstat %s", file1);
    if (lstat(file2, &sb2) < 0)
        error(1, errno, "cannot lstat %s", file2);

    // Only the file type is compared, so differing permissions alone do not make two files differ.
    if ((sb1.st_mode & S_IFMT) != (sb2.st_mode & S_IFMT))
        return 1;

    if (S_ISLNK(sb1.st_mode)) {
        char *t1 = xreadlink(file1);
        char *t2 = xreadlink(file2);
        int rc = strcmp(t1, t2) != 0;
        free(t1);
        free(t2);
        return rc;
    }
    if (S_ISBLK(sb1.st_mode) || S_ISCHR(sb1.st_mode))
        return sb1.st_rdev != sb2.st_rdev;

    // Both files are opened before their sizes are compared, so an unreadable one ends the program
    // even when the sizes already differ.
    unique_fd fd1(::open(file1, O_RDONLY));
    if (fd1.fd < 0)
        error(1, errno, "cannot open file %s for comparing", file1);
    unique_fd fd2(::open(file2, O_RDONLY));
    if (fd2.fd < 0)
        error(1, errno, "cannot open file %s for comparing", file2);

    if (sb1.st_size != sb2.st_size)
        return 1;
    if (sb1.st_size == 0)
        return 0;

    constexpr size_t bufsize = 8192;
    std::string buf1(bufsize, '\0'), buf2(bufsize, '\0');
    int ret;
    ssize_t read1, read2;
    // Two files of 10000 bytes take a full round of 8192 and a short one of 1808, which ends the
    // loop. At exactly 8192 bytes one more round reads nothing, and memcmp over zero bytes yields
    // 0.
    do {
        read1 = block_read(fd1.fd, buf1.data(), bufsize);
        if (read1 < 0)
            error(1, errno, "cannot read file %s for comparing", file1);
        read2 = block_read(fd2.fd, buf2.data(), bufsize);
        if (read2 < 0)
            error(1, errno, "cannot read file %s for comparing", file2);
        // A file that changed length under us differs; never compare past
        // what was actually read from the second one.
        if (read1 != read2)
            return 1;
        ret = memcmp(buf1.data(), buf2.data(), static_cast<size_t>(read1));
    } while (ret == 0 && read1 == static_cast<ssize_t>(bufsize));
    // memcmp's value may be negative, so callers should test only for zero or nonzero.
    return ret;
}

// ---- Temporary files ----

FILE *zub_temp_file(char **filename)
{
    std::string templ = std::string(Tmpdir != nullptr && *Tmpdir != '\0' ? Tmpdir : "/tmp")
                        + "/zubXXXXXX";
    // mkstemp overwrites the X characters in place, so it needs a writable copy. On success this
    // same buffer becomes the caller's file name, to be freed by the caller.
    char *fn = xstrdup(templ.c_str());
    *filename = nullptr;

    int fd = mkstemp(fn);
    if (fd < 0) {
        int save = errno;
        free(fn);
        errno = save;
        return nullptr;
    }
    FILE *fp = fdopen(fd, "w+");
    if (fp == nullptr) {
        int save = errno;
        // A failed fdopen leaves the descriptor open and the file on disk, so both are cleaned up
        // here before the first errno is restored.
        if (::close(fd) != 0)
            error(0, errno, "Failed to close temporary file %s", fn);
        if (::unlink(fn) != 0)
            error(0, errno, "Failed to unlink temporary file %s", fn);
        free(fn);
        errno = save;
        return nullptr;
    }
    // mkstemp already makes it 0600; say so explicitly whatever the library.
    (void)fchmod(fd, S_IRUSR | S_IWUSR);
    *filename = fn;
    return fp;
}

char *zub_temp_name()
{
    char *fn;
    FILE *fp = zub_temp_file(&fn);
    if (fp == nullptr)
        error(1, errno, "Failed to create temporary file %s", fn ? fn : "(null)");
    // The file itself stays, which keeps the name reserved. The caller has to remove it and free
    // the name, as TempName does.
    if (fclose(fp) == EOF)
        error(0, errno, "Failed to close temporary file %s", fn);
    return fn;
}

// ---- Paths and names ----

char *xreadlink(const char *link)
{
    constexpr size_t maxsize = SSIZE_MAX;
    size_t size = 1024;
    // readlink adds no terminator and cuts long targets silently, so a result that fills the
    // buffer counts as possibly cut. A target of 1024 bytes fills the first buffer and is read
    // again with 2048.
    for (;;) {
        char *buf = static_cast<char *>(xmalloc(size));
        ssize_t r = readlink(link, buf, size);
        if (r < 0 && errno != ERANGE) {
            int save = errno;
            free(buf);
            error(1, save, "cannot readlink %s", link);
        }
        if (r >= 0 && static_cast<size_t>(r) < size) {
            buf[r] = '\0';
            return buf;
        }
        free(buf);
        if (size == maxsize)
            error(1, ENAMETOOLONG, "cannot readlink %s", link);
        // Comparing with half the maximum keeps the doubling from overflowing; the maximum itself
        // gets one last try.
        size = size <= maxsize / 2 ? size * 2 : maxsize;
    }
}

// Finds the absolute path by changing into the directory and asking where it is, so path must name
// a directory that can be entered. The working directory belongs to the whole process, and
// relative paths mean something else until it is restored.
char *xresolvepath(const char *path)
{
    char *owd = xgetwd();
    if (owd == nullptr)
        error(1, errno, "cannot getwd in %s", ".");
    if (chdir(path) < 0)
        error(1, errno, "cannot chdir to %s", path);
    char *resolved = xgetwd();
    if (resolved == nullptr)
        error(1, errno, "cannot getwd in %s", path);
    if (chdir(owd) < 0)
        error(1, errno, "cannot chdir to %s", owd);
    free(owd);
    return resolved;
}

char *last_component(const char *path)
{
    // "a/b" gives "b" and "a/" gives an empty string, but a path whose only slash comes first,
    // such as "/" or "/x", is returned whole. The result points into path.
    const char *last = strrchr(path, '/');
    if (last == nullptr || last == path)
        last = path;
    else
        ++last;
    return const_cast<char *>(last);
}

void strip_trailing_slashes(char *path)
{
    size_t len = strlen(path);
    // Stopping at length 1 keeps the root: "//" becomes "/", and "/a//" becomes "/a".
    while (len > 1 && path[len - 1] == '/')
        path[--len] = '\0';
}

char *xgetwd()
{
    size_t size = 1024 + 2;
    char *buf = static_cast<char *>(xmalloc(size));
    // ERANGE only means the buffer is too small, so it grows and tries again. Any other error
    // returns null with errno intact for the caller's message.
    while (getcwd(buf, size) == nullptr) {
        if (errno != ERANGE) {
            int save = errno;
            free(buf);
            errno = save;
            return nullptr;
        }
        size += 32;
        buf = static_cast<char *>(xrealloc(buf, size));
    }
    return buf;
}

char *get_homedir()
{
    // Kept while the real user stays the same: the password server becomes
    // another user after reading its start-up file.
    static char *home_dir;
    static uid_t home_uid;
    // The returned string belongs to this cache, so callers must not free it, and a later call
    // under another user id invalidates it. A failed lookup is not kept and is tried again next
    // time.
    if (home_dir != nullptr && home_uid == getuid())
        return home_dir;
    free(home_dir);
    home_dir = nullptr;
    home_uid = getuid();

    // The server ignores HOME and takes the directory from the password database.
    const char *env = server_active ? nullptr : getenv("HOME");
    if (env != nullptr) {
        home_dir = xstrdup(env);
    } else {
        struct passwd *pw = getpwuid(getuid());
        if (pw != nullptr && pw->pw_dir != nullptr)
            home_dir = xstrdup(pw->pw_dir);
    }
    return home_dir;
}

char *strcat_filename_onto_homedir(const char *dir, const char *file)
{
    std::string s = std::string(dir) + "/" + file;
    return xstrdup(s.c_str());
}

// Copies the arguments as they are, without matching any pattern. The array and each string in it
// are allocated separately, so both have to be freed.
void expand_wild(int argc, char **argv, int *pargc, char ***pargv)
{
    if (argc < 0) {
        *pargc = 0;
        *pargv = nullptr;
        error(0, 0, "expand_wild: too many arguments");
        return;
    }
    *pargc = argc;
    *pargv = static_cast<char **>(xmalloc(static_cast<size_t>(argc) * sizeof(char *)));
    for (int i = 0; i < argc; ++i)
        (*pargv)[i] = xstrdup(argv[i]);
}

int zub_casecmp(const char *str1, const char *str2)
{
    const unsigned char *p = reinterpret_cast<const unsigned char *>(str1);
    const unsigned char *q = reinterpret_cast<const unsigned char *>(str2);
    for (;; ++p, ++q) {
        // Reading through unsigned char keeps tolower within its defined range. The sign gives the
        // order: "abc" against "AB" differs at the third character and returns 99, the code of
        // "c".
        int c1 = tolower(*p), c2 = tolower(*q);
        if (c1 != c2)
            return c1 - c2;
        if (c1 == '\0')
            return 0;
    }
}

TempName::TempName() : name(zub_temp_name()) {}

TempName::~TempName()
{
    // The file may have been renamed or removed already, so ENOENT is no error. Calling unlink
    // directly, not unlink_file, removes the file even under noexec, which did not stop its
    // creation.
    if (unlink(name) < 0 && errno != ENOENT)
        error(0, errno, "cannot remove %s", name);
    free(name);
}
