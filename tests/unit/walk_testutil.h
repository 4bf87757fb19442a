#pragma once
// Helpers of the recursion-engine and lock tests: a repository with a
// working copy written by hand, the program's globals as the driver sets
// them, and a forked child whose exit status and messages are caught.

#include "testutil.h"

#include "client.h"
#include "cleanup.h"
#include "lock.h"
#include "records.h"
#include "parseinfo.h"
#include "server.h"
#include "zub.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace walktest {

inline char prog[] = "zub";

// A small archive with one revision; the engine only needs it to parse.
inline const char archive_text[] =
    "head\t1.1;\naccess;\nsymbols;\nlocks; strict;\ncomment\t@# @;\n\n\n"
    "1.1\ndate\t2005.01.01.10.00.00;\tauthor tester;\tstate Exp;\nbranches;\nnext\t;\n\n\n"
    "desc\n@@\n\n\n1.1\nlog\n@first\n@\ntext\n@hello\n@\n";

// An entries line of a file at revision 1.1.
inline std::string ent(const std::string &name)
{
    return "/" + name + "/1.1/dummy//\n";
}

inline void make_dirs(const std::string &path)
{
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    ASSERT_FALSE(ec) << path << ": " << ec.message();
}

inline bool exists(const std::string &path)
{
    struct stat sb;
    return lstat(path.c_str(), &sb) == 0;
}

// The names in dir that begin with "#zub", sorted.
inline std::vector<std::string> lock_names(const std::string &dir)
{
    std::vector<std::string> names;
    DIR *d = opendir(dir.c_str());
    if (d == nullptr)
        return names;
    while (struct dirent *e = readdir(d))
        if (strncmp(e->d_name, "#zub", 4) == 0)
            names.emplace_back(e->d_name);
    closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

// Every path below dir whose last component begins with "#zub".
inline std::vector<std::string> lock_names_below(const std::string &dir)
{
    std::vector<std::string> found;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (ec)
            break;
        if (it->path().filename().string().rfind("#zub", 0) == 0)
            found.push_back(it->path().string());
    }
    std::sort(found.begin(), found.end());
    return found;
}

// Every path below dir, relative to it, sorted (directories end in "/").
inline std::vector<std::string> tree_of(const std::string &dir)
{
    std::vector<std::string> found;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (ec)
            break;
        std::string rel = std::filesystem::relative(it->path(), dir).string();
        found.push_back(it->is_directory() ? rel + "/" : rel);
    }
    std::sort(found.begin(), found.end());
    return found;
}

struct ChildResult {
    int status = -1; // exit status, or 128 + the signal that ended it
    std::string err; // standard error and standard output, in order
};

// Runs f in a forked child that ends with status 0 when f returns; a fatal
// error inside ends it through the program's own exit path.
inline ChildResult in_child(const std::string &scratch, const std::function<void()> &f)
{
    std::string out = scratch + "/child.out";
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, 1);
        dup2(fd, 2);
        close(fd);
        f();
        zub_flushout();
        zub_flusherr();
        fflush(nullptr);
        _exit(0);
    }
    ChildResult r;
    int status;
    if (waitpid(pid, &status, 0) != pid)
        return r;
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.err = testutil::read_file(out);
    unlink(out.c_str());
    return r;
}

// A forked child whose standard output and error come through a pipe while
// it runs, so that the test can wait for what it says. The child reads
// one byte from go_fd for each go() of the test. Ends with status 0 when f
// returns.
class Spawned {
public:
    explicit Spawned(const std::function<void(int go_fd)> &f)
    {
        int out[2], in[2];
        if (pipe(out) != 0 || pipe(in) != 0) {
            ADD_FAILURE() << "pipe: " << strerror(errno);
            return;
        }
        fflush(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            close(out[0]);
            close(in[1]);
            dup2(out[1], 1);
            dup2(out[1], 2);
            close(out[1]);
            f(in[0]);
            zub_flushout();
            zub_flusherr();
            fflush(nullptr);
            _exit(0);
        }
        close(out[1]);
        close(in[0]);
        from_ = out[0];
        to_ = in[1];
    }
    ~Spawned()
    {
        if (pid_ > 0 && !done_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (from_ >= 0)
            close(from_);
        if (to_ >= 0)
            close(to_);
    }
    Spawned(const Spawned &) = delete;
    Spawned &operator=(const Spawned &) = delete;

    pid_t pid() const { return pid_; }
    // What the child wrote so far.
    const std::string &output() const { return out_; }

    // Reads until text has appeared (true) or timeout_ms have passed, or
    // the child closed its end (false).
    bool wait_for(const std::string &text, int timeout_ms = 20000)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (out_.find(text) == std::string::npos) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            deadline - std::chrono::steady_clock::now())
                            .count();
            if (left <= 0 || !read_some(static_cast<int>(left)))
                return false;
        }
        return true;
    }

    // 1 while the child has not ended.
    bool running()
    {
        int status;
        return waitpid(pid_, &status, WNOHANG) == 0;
    }

    void go()
    {
        char c = 'g';
        if (write(to_, &c, 1) != 1)
            ADD_FAILURE() << "cannot write to the child";
    }

    // Reads everything that is left and waits for the child's end.
    ChildResult finish()
    {
        while (read_some(60000)) {
        }
        ChildResult r;
        int status;
        if (waitpid(pid_, &status, 0) == pid_)
            r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        done_ = true;
        r.err = out_;
        return r;
    }

private:
    bool read_some(int timeout_ms)
    {
        struct pollfd pfd = {from_, POLLIN, 0};
        if (poll(&pfd, 1, timeout_ms) <= 0)
            return false;
        char buf[4096];
        ssize_t n = read(from_, buf, sizeof buf);
        if (n <= 0)
            return false;
        out_.append(buf, static_cast<size_t>(n));
        return true;
    }

    pid_t pid_ = -1;
    int from_ = -1, to_ = -1;
    bool done_ = false;
    std::string out_;
};

// Waits in a child for the test's go().
inline void wait_go(int go_fd)
{
    char c;
    if (read(go_fd, &c, 1) != 1)
        _exit(7);
}

// A repository root with its ZUBROOT, made the current root as the driver
// makes it, and a working copy beside it.
// Ends the process on a caught signal the way the driver's handler does:
// through a fatal error, which runs the clean-ups.
inline void fatal_signal(int sig)
{
    error(1, 0, "received %d signal", sig);
}

class RepoTest : public ::testing::Test {
protected:
    testutil::TempDir scratch{"walk"};
    std::string top, root, work, old_cwd;
    mode_t old_umask = 0;

    void SetUp() override
    {
        ASSERT_FALSE(scratch.path().empty());
        top = scratch.path();
        root = top + "/repo";
        work = top + "/wc";
        program_name = prog;
        zub_cmd_name = nullptr;
        noexec = trace = quiet = really_quiet = 0;
        server_active = 0;
        server_started = 0;
        ZUBroot_cmdline = nullptr;
        lock_dir = nullptr;
        // A fatal error releases the repository locks, as in the program.
        set_fatal_cleanups({nullptr, Lock_Cleanup, nullptr});
        zubumask = 002;
        old_umask = umask(022);
        strcpy(hostname, "testhost");
        tmpdir_ = top;
        Tmpdir = tmpdir_.data();
        make_dirs(root + "/ZUBROOT");
        make_dirs(work);

        current_parsed_root = local_zubroot(root.c_str());
        root_directories = getlist();
        Node *n = getnode();
        n->key = xstrdup(root.c_str());
        n->data = current_parsed_root;
        addnode(root_directories, n);

        char *cwd = getcwd(nullptr, 0);
        old_cwd = cwd;
        free(cwd);
    }

    void TearDown() override
    {
        Lock_Cleanup();
        noexec = trace = 0;
        lock_dir = nullptr;
        ASSERT_EQ(chdir(old_cwd.c_str()), 0);
        // The driver frees each root after its pass.
        for (Node *p = root_directories->list->next; p != root_directories->list; p = p->next) {
            free_zubroot_t(static_cast<zubroot_t *>(p->data));
            p->data = nullptr;
        }
        dellist(&root_directories);
        current_parsed_root = nullptr;
        umask(old_umask);
    }

    // A working directory work/rel whose repository is root/repos, with
    // the given entries file and ZUB/Root naming root_dir (the root when
    // empty).
    void wdir(const std::string &rel, const std::string &repos, const std::string &entries,
              const std::string &root_dir = "")
    {
        std::string d = rel.empty() ? work : work + "/" + rel;
        make_dirs(d + "/ZUB");
        testutil::write_file(d + "/ZUB/Root", (root_dir.empty() ? root : root_dir) + "\n");
        testutil::write_file(d + "/ZUB/Repository", repos + "\n");
        testutil::write_file(d + "/ZUB/Entries", entries);
    }

    // An archive root/path (path ends in ",v").
    void archive(const std::string &path)
    {
        std::string full = root + "/" + path;
        make_dirs(full.substr(0, full.rfind('/')));
        testutil::write_file(full, archive_text, 0444);
    }

    void cd(const std::string &dir) { ASSERT_EQ(chdir(dir.c_str()), 0) << dir; }

    std::string tmpdir_;
};

} // namespace walktest
