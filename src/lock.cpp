// Repository locks. Each locked directory has a lock directory (the
// repository directory itself, or its place in the LockDir tree) holding the
// master lock "#zub.lock" while someone changes the lock files beside it,
// one "#zub.rfl.host.pid" file per reader and one "#zub.wfl.host.pid" file
// per writer. Two named master locks in ZUBROOT serialise the history file
// and the valid-tags list.
//
// Lock_Cleanup runs from the fatal path and from signal handlers at any
// moment, so every creation or removal of a lock directory or lock file
// happens, together with its recording below, with all signals blocked.
// Each is recorded by its full path, and the clean-up takes everything off
// the disk before it frees any record: it may have interrupted the
// allocator itself.

#include "lock.h"

#include "error.h"
#include "filesubr.h"
#include "records.h"
#include "root.h"
#include "server.h"
#include "sighandle.h"
#include "zub.h"
#include "parseinfo.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

// How long a waiting process sleeps between its messages. A test build may
// shorten it when compiling this file; it is never a run-time setting.
#ifndef ZUB_LOCK_WAIT_SECONDS
#define ZUB_LOCK_WAIT_SECONDS 30
#endif

namespace {

constexpr unsigned lock_wait_seconds = ZUB_LOCK_WAIT_SECONDS;

constexpr const char master_lock[] = "#zub.lock";
constexpr const char readlock_prefix[] = "#zub.rfl";
constexpr const char writelock_prefix[] = "#zub.wfl";
constexpr const char readlock_pattern[] = "#zub.rfl.*";

enum lock_status { LOCK_GRANTED = 0, LOCK_FAILED = 1, LOCK_BUSY = 2 };

// What of a lock is on the disk.
constexpr int HOLDS_DIR = 1;  // its master lock directory
constexpr int HOLDS_FILE = 2; // our read- or write-lock file

// One lock; the data of the nodes of the lock lists.
struct lock {
    char *repository;        // the repository directory locked
    const char *lockdirname; // its master lock's name
    char *lockdir;           // the master lock's path once we made it, else NULL
    char *lockfile;          // our lock file's path while we have one, else NULL
    int holds;               // HOLDS_DIR and HOLDS_FILE
};

// Blocks every signal for the life of the object (sections nest).
struct critical_section {
    critical_section() { SIG_beginCrSect(); }
    ~critical_section() { SIG_endCrSect(); }
    critical_section(const critical_section &) = delete;
    critical_section &operator=(const critical_section &) = delete;
};

// The state Lock_Cleanup releases.
char *readlock_name;  // "#zub.rfl.host.pid", once made
char *writelock_name; // "#zub.wfl.host.pid", once made
pid_t names_pid;      // the process the two names were made for
lock global_readlock = {nullptr, master_lock, nullptr, nullptr, 0}; // repository set while held
List *locklist;       // the write locks held or being acquired
List *lock_tree_list; // collected by lock_tree_for_write
char *locked_dir;     // the directory of lock_dir_for_write
List *locked_list;
lock global_history_lock = {nullptr, "#zub.history.lock", nullptr, nullptr, 0};
lock global_val_tags_lock = {nullptr, "#zub.val-tags.lock", nullptr, nullptr, 0};
int in_lock_cleanup;

std::string lockers_name = "unknown"; // who holds what we wait for


void lock_delproc(Node *p)
{
    auto *lk = static_cast<lock *>(p->data);
    if (lk == nullptr)
        return;
    free(lk->repository);
    free(lk->lockdir);
    free(lk->lockfile);
    free(lk);
}

Node *new_lock_node(const char *repository)
{
    auto *lk = static_cast<lock *>(xmalloc(sizeof(lock)));
    lk->repository = xstrdup(repository);
    lk->lockdirname = master_lock;
    lk->lockdir = nullptr;
    lk->lockfile = nullptr;
    lk->holds = 0;
    Node *p = getnode();
    p->type = LOCK;
    p->key = xstrdup(repository);
    p->data = lk;
    p->delproc = lock_delproc;
    return p;
}

// A forked child is another process: its lock files carry its own pid.
void forget_names_of_other_process()
{
    if (names_pid == getpid())
        return;
    critical_section cs;
    free(readlock_name);
    readlock_name = nullptr;
    free(writelock_name);
    writelock_name = nullptr;
    names_pid = getpid();
}

void make_lock_file_name(char **name, const char *prefix)
{
    forget_names_of_other_process();
    if (*name != nullptr)
        return;
    std::string s = std::string(prefix) + "." + hostname + "." + std::to_string(getpid());
    critical_section cs;
    *name = xstrdup(s.c_str());
}

// repository's place in the lock tree, relative to lock_dir ("." for the
// root directory itself). false, after a message, when repository does not
// lie below the root directory or its name would climb out of the lock
// tree: such a lock must not make directories elsewhere.
bool lock_tree_part(const char *repository, std::string *part)
{
    const char *rootdir = current_parsed_root != nullptr ? current_parsed_root->directory : nullptr;
    const char *rest = rootdir != nullptr ? Short_Repository(repository) : repository;
    size_t len = strlen(repository);
    bool at_boundary = rest != repository &&
                       (rest == repository + len || (rest > repository && rest[-1] == '/'));
    if (!at_boundary) {
        error(0, 0, "cannot lock `%s': it is not within the repository %s", repository,
              rootdir != nullptr ? rootdir : "(none)");
        return false;
    }
    std::string s = rest;
    for (size_t pos = 0; pos <= s.size();) {
        size_t slash = s.find('/', pos);
        if (slash == std::string::npos)
            slash = s.size();
        if (s.compare(pos, slash - pos, "..") == 0) {
            error(0, 0, "cannot lock `%s': `..' would leave the lock tree %s", repository,
                  lock_dir);
            return false;
        }
        pos = slash + 1;
    }
    *part = s.empty() ? std::string(".") : s;
    return true;
}

// Makes lock_dir/part and the missing directories above it, each with the
// mode of the last directory above it that already existed.
void make_lock_tree(const std::string &part)
{
    std::string dir = std::string(lock_dir) + "/" + part;
    struct stat sb;
    if (stat(dir.c_str(), &sb) == 0) {
        if (!S_ISDIR(sb.st_mode))
            error(1, 0, "%s is not a directory", dir.c_str());
        return;
    }
    if (errno != ENOENT)
        error(1, errno, "cannot stat directory %s", dir.c_str());
    if (stat(lock_dir, &sb) < 0)
        error(1, errno, "cannot stat %s", lock_dir);
    mode_t mode = sb.st_mode & 07777;

    mode_t saved_umask = umask(0);
    std::string path = lock_dir;
    for (size_t pos = 0; pos <= part.size();) {
        size_t slash = part.find('/', pos);
        if (slash == std::string::npos)
            slash = part.size();
        std::string comp = part.substr(pos, slash - pos);
        pos = slash + 1;
        if (comp.empty())
            continue;
        path += "/" + comp;
        if (mkdir(path.c_str(), mode) == 0)
            continue;
        int e = errno;
        if (e != EEXIST) {
            umask(saved_umask);
            error(1, e, "cannot make directory %s", path.c_str());
        }
        if (stat(path.c_str(), &sb) < 0) {
            e = errno;
            umask(saved_umask);
            error(1, e, "cannot stat %s", path.c_str());
        }
        mode = sb.st_mode & 07777;
    }
    umask(saved_umask);
}

// The lock directory of repository, the lock tree made as needed. Empty,
// after a message, when repository has no place in the lock tree.
std::string lock_directory(const char *repository)
{
    if (lock_dir == nullptr)
        return repository;
    std::string part;
    if (!lock_tree_part(repository, &part))
        return {};
    make_lock_tree(part);
    return std::string(lock_dir) + "/" + part;
}

// The path of name in repository's lock directory, making the lock tree on
// the way; empty after a message when there is no such place.
std::string lock_name(const char *repository, const char *name)
{
    std::string dir = lock_directory(repository);
    return dir.empty() ? dir : dir + "/" + name;
}

void set_lockers_name(const struct stat *sb)
{
    struct passwd *pw = getpwuid(sb->st_uid);
    if (pw != nullptr)
        lockers_name = pw->pw_name;
    else
        lockers_name = "uid" + std::to_string(static_cast<unsigned long>(sb->st_uid));
}

// hh:mm:ss of the present moment in UTC.
std::string time_of_day()
{
    time_t now = time(nullptr);
    const char *text = asctime(gmtime(&now));
    return std::string(text + 11, 8);
}

void lock_wait(const char *repository)
{
    error(0, 0, "[%s] waiting for %s's lock in %s", time_of_day().c_str(), lockers_name.c_str(),
          repository);
    zub_flusherr();
    sleep(lock_wait_seconds);
}

void lock_obtained(const char *repository)
{
    error(0, 0, "[%s] obtained lock in %s", time_of_day().c_str(), repository);
    zub_flusherr();
}

// Takes lk's master lock. Without will_wait, a lock held by someone else
// gives LOCK_BUSY; with it, we wait until it is ours.
lock_status set_lock(lock *lk, bool will_wait)
{
    std::string path = lock_name(lk->repository, lk->lockdirname);
    if (path.empty())
        return LOCK_FAILED;

    unsigned interval = 1; // microseconds
    bool waited = false;
    for (;;) {
        int made, e;
        {
            critical_section cs;
            mode_t saved_umask = umask(zubumask);
            made = mkdir(path.c_str(), 0777) == 0;
            e = errno;
            if (made) {
                lk->lockdir = xstrdup(path.c_str());
                lk->holds |= HOLDS_DIR;
            }
            umask(saved_umask);
        }
        if (made) {
            if (waited)
                lock_obtained(lk->repository);
            return LOCK_GRANTED;
        }
        if (e != EEXIST) {
            error(0, e, "failed to create lock directory for `%s' (%s)", lk->repository,
                  path.c_str());
            return LOCK_FAILED;
        }
        struct stat sb;
        if (stat(path.c_str(), &sb) < 0) {
            if (errno == ENOENT)
                continue; // released meanwhile
            error(0, errno, "couldn't stat lock directory `%s'", path.c_str());
            return LOCK_FAILED;
        }
        set_lockers_name(&sb);
        if (!will_wait)
            return LOCK_BUSY;
        // Most holders are done within a few milliseconds.
        if (!waited && interval < 1000) {
            interval *= 2;
            usleep(interval);
        } else {
            lock_wait(lk->repository);
            waited = true;
        }
    }
}

// Removes what of lk is on the disk; frees nothing.
void remove_lock_file_from_disk(lock *lk)
{
    critical_section cs;
    if (lk->holds & HOLDS_FILE) {
        if (unlink(lk->lockfile) < 0 && errno != ENOENT)
            error(0, errno, "failed to remove lock %s", lk->lockfile);
        lk->holds &= ~HOLDS_FILE;
    }
}

void remove_lock_dir_from_disk(lock *lk)
{
    critical_section cs;
    if (lk->holds & HOLDS_DIR) {
        if (rmdir(lk->lockdir) < 0)
            error(0, errno, "failed to remove lock dir `%s'", lk->lockdir);
        lk->holds &= ~HOLDS_DIR;
    }
}

void clear_lock(lock *lk)
{
    critical_section cs;
    remove_lock_dir_from_disk(lk);
    free(lk->lockdir);
    lk->lockdir = nullptr;
}

// Creates the empty lock file path and records it in lk. 0, or the errno
// of the failure, after which no file is left.
int create_lock_file(lock *lk, const std::string &path)
{
    critical_section cs;
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (fd < 0)
        return errno;
    if (close(fd) < 0) {
        int e = errno;
        unlink(path.c_str());
        return e;
    }
    lk->lockfile = xstrdup(path.c_str());
    lk->holds |= HOLDS_FILE;
    return 0;
}

// Releases one directory's lock file and its master lock.
void lock_simple_remove(lock *lk)
{
    critical_section cs;
    remove_lock_file_from_disk(lk);
    free(lk->lockfile);
    lk->lockfile = nullptr;
    clear_lock(lk);
}

// Releases the read lock and the write locks.
void remove_locks()
{
    critical_section cs;
    if (global_readlock.repository != nullptr) {
        lock_simple_remove(&global_readlock);
        free(global_readlock.repository);
        global_readlock.repository = nullptr;
    }
    if (locklist != nullptr) {
        for (Node *p = locklist->list->next; p != locklist->list; p = p->next)
            lock_simple_remove(static_cast<lock *>(p->data));
        locklist = nullptr;
    }
}

// 1 when a read-lock file lies in repository's lock directory.
int readers_exist(const char *repository)
{
    std::string dir = lock_directory(repository);
    DIR *dirp = opendir(dir.c_str());
    if (dirp == nullptr)
        error(1, errno, "cannot open directory %s", dir.c_str());
    int ret = 0;
    int read_error = 0;
    for (;;) {
        errno = 0;
        struct dirent *dp = readdir(dirp);
        if (dp == nullptr) {
            read_error = errno;
            break;
        }
        if (fnmatch(readlock_pattern, dp->d_name, 0) != 0)
            continue;
        std::string line = dir + "/" + dp->d_name;
        struct stat sb;
        if (stat(line.c_str(), &sb) == 0)
            set_lockers_name(&sb);
        else if (errno != ENOENT)
            error(0, errno, "cannot stat %s", line.c_str());
        ret = 1;
        break;
    }
    if (read_error != 0)
        error(0, read_error, "error reading directory %s", repository);
    closedir(dirp);
    return ret;
}

// One directory's write lock: its master lock without waiting, no readers,
// and our write-lock file. Granted, the master lock stays held.
lock_status write_lock(lock *lk)
{
    if (trace)
        trace_line("write_lock(%s)", lk->repository);
    make_lock_file_name(&writelock_name, writelock_prefix);

    lock_status status = set_lock(lk, false);
    if (status != LOCK_GRANTED)
        return status;
    if (readers_exist(lk->repository)) {
        clear_lock(lk);
        return LOCK_BUSY;
    }
    std::string path = lock_name(lk->repository, writelock_name);
    int e = create_lock_file(lk, path);
    if (e != 0) {
        if (unlink(path.c_str()) < 0 && errno != ENOENT)
            error(0, errno, "failed to remove lock %s", path.c_str());
        clear_lock(lk);
        error(0, e, "cannot create write lock in repository `%s'", lk->repository);
        return LOCK_FAILED;
    }
    return LOCK_GRANTED;
}

// Write-locks every directory of list, in list order. A writer never waits
// while it holds a lock: a busy directory makes it release everything, wait
// and start again from the first. 0, or 1 after a message.
int Writer_Lock(List *list)
{
    if (noexec)
        return 0;
    if (locklist != nullptr) {
        error(0, 0, "Writer_Lock called while write locks set - Help!");
        return 1;
    }
    std::string wait_repos;
    for (;;) {
        lockers_name = "unknown";
        {
            critical_section cs;
            locklist = list;
        }
        int status = LOCK_GRANTED;
        std::string busy_repos;
        for (Node *p = list->list->next; p != list->list; p = p->next) {
            auto *lk = static_cast<lock *>(p->data);
            status = write_lock(lk);
            if (status != LOCK_GRANTED) {
                busy_repos = lk->repository;
                break;
            }
        }
        switch (status) {
        case LOCK_GRANTED:
            if (!wait_repos.empty())
                lock_obtained(wait_repos.c_str());
            return 0;
        case LOCK_BUSY:
            remove_locks();
            lock_wait(busy_repos.c_str());
            wait_repos = busy_repos;
            continue;
        case LOCK_FAILED:
            Lock_Cleanup();
            error(0, 0, "lock failed - giving up");
            return 1;
        default:
            error(0, 0, "unknown lock status %d in Writer_Lock", status);
            return 1;
        }
    }
}

int lock_filesdoneproc(void *, int err, const char *repository, const char *, List *)
{
    if (repository == nullptr)
        return err;
    Node *p = new_lock_node(repository);
    int dup;
    {
        critical_section cs;
        dup = addnode(lock_tree_list, p);
    }
    if (dup != 0)
        freenode(p);
    return err;
}

int internal_lock(lock *lk, const char *xrepository)
{
    std::string repos = std::string(xrepository) + "/ZUBROOT";
    {
        critical_section cs;
        free(lk->repository);
        lk->repository = xstrdup(repos.c_str());
    }
    if (set_lock(lk, true) == LOCK_GRANTED)
        return 1;
    if (!really_quiet)
        error(0, 0, "failed to obtain history lock in repository `%s'", xrepository);
    critical_section cs;
    free(lk->repository);
    lk->repository = nullptr;
    return 0;
}

void internal_clear_lock(lock *lk)
{
    // Lock_Cleanup looks for the lock by its repository: forgetting that
    // before the lock is gone would let a signal leave the lock behind.
    critical_section cs;
    clear_lock(lk);
    free(lk->repository);
    lk->repository = nullptr;
}

} // namespace

int Reader_Lock(char *repository)
{
    if (trace)
        trace_line("Reader_Lock(%s)", repository);
    if (noexec)
        return 0;
    if (global_readlock.repository != nullptr) {
        error(0, 0, "Reader_Lock called while read locks set - Help!");
        return 1;
    }
    make_lock_file_name(&readlock_name, readlock_prefix);
    {
        critical_section cs;
        global_readlock.repository = xstrdup(repository);
    }

    if (set_lock(&global_readlock, true) != LOCK_GRANTED) {
        error(0, 0, "failed to obtain dir lock in repository `%s'", repository);
        critical_section cs;
        free(readlock_name);
        readlock_name = nullptr;
        free(global_readlock.repository);
        global_readlock.repository = nullptr;
        return 1;
    }

    std::string path = lock_name(repository, readlock_name);
    int e = create_lock_file(&global_readlock, path);
    if (e != 0) {
        error(0, e, "cannot create read lock in repository `%s'", repository);
        critical_section cs;
        free(readlock_name);
        readlock_name = nullptr;
        clear_lock(&global_readlock);
        free(global_readlock.repository);
        global_readlock.repository = nullptr;
        return 1;
    }
    // Readers hold the master lock only while they make their file.
    clear_lock(&global_readlock);
    return 0;
}

void lock_tree_for_write(int argc, char **argv, int local, int which, int aflag)
{
    {
        critical_section cs;
        if (lock_tree_list == nullptr)
            lock_tree_list = getlist();
    }
    start_recursion(nullptr, lock_filesdoneproc, nullptr, nullptr, nullptr, argc, argv, local,
                    which, aflag, LOCKTYPE_NONE, nullptr, 0, nullptr);
    {
        critical_section cs;
        sortlist(lock_tree_list, fsortcmp);
    }
    if (Writer_Lock(lock_tree_list) != 0)
        error(1, 0, "lock failed - giving up");
}

void lock_dir_for_write(char *repository)
{
    if (repository == nullptr)
        return;
    if (locked_dir != nullptr && strcmp(locked_dir, repository) == 0)
        return;
    if (locked_dir != nullptr)
        Lock_Cleanup();
    {
        critical_section cs;
        locked_dir = xstrdup(repository);
        locked_list = getlist();
        addnode(locked_list, new_lock_node(repository));
    }
    if (Writer_Lock(locked_list) != 0)
        error(1, 0, "lock failed - giving up");
}

int history_lock(const char *xrepository)
{
    return internal_lock(&global_history_lock, xrepository);
}

void clear_history_lock()
{
    internal_clear_lock(&global_history_lock);
}

int val_tags_lock(const char *xrepository)
{
    return internal_lock(&global_val_tags_lock, xrepository);
}

void clear_val_tags_lock()
{
    internal_clear_lock(&global_val_tags_lock);
}

void Lock_Cleanup()
{
    // Signals stay blocked from before the re-entry test to the end, so a
    // handler can never find the guard set and exit with locks on disk.
    critical_section cs;
    if (trace)
        trace_line("Lock_Cleanup()");
    if (in_lock_cleanup)
        return;
    in_lock_cleanup = 1;

    // Off the disk first, building and freeing nothing...
    for (lock *lk : {&global_readlock, &global_history_lock, &global_val_tags_lock}) {
        remove_lock_file_from_disk(lk);
        remove_lock_dir_from_disk(lk);
    }
    if (locklist != nullptr)
        for (Node *p = locklist->list->next; p != locklist->list; p = p->next) {
            remove_lock_file_from_disk(static_cast<lock *>(p->data));
            remove_lock_dir_from_disk(static_cast<lock *>(p->data));
        }

    // ...then out of the records.
    remove_locks();
    dellist(&lock_tree_list);
    if (locked_dir != nullptr) {
        dellist(&locked_list);
        free(locked_dir);
        locked_dir = nullptr;
    }
    if (global_history_lock.repository != nullptr)
        clear_history_lock();
    if (global_val_tags_lock.repository != nullptr)
        clear_val_tags_lock();

    in_lock_cleanup = 0;
}
