// Helpers shared by the unit tests: catching what a call writes to a
// descriptor, whole-file reads and writes, argument vectors and a scratch
// directory.
#ifndef ZUB_TESTS_UNIT_TESTUTIL_H
#define ZUB_TESTS_UNIT_TESTUTIL_H

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

// Skips a test whose reference tool is missing, except under CI (CI=true),
// where a skipped comparison would hide that the comparison never ran.
#define SKIP_UNLESS_CI(why)                                                              \
    do {                                                                                 \
        if (testutil::under_ci())                                                        \
            FAIL() << why << " (required under CI)";                                     \
        GTEST_SKIP() << why;                                                             \
    } while (0)

namespace testutil {

inline bool under_ci()
{
    const char *ci = getenv("CI");
    return ci != nullptr && strcmp(ci, "true") == 0;
}

// Everything readable from fd, from its current offset to the end (works on
// pipes too). The descriptor stays open and owned by the caller.
inline std::string slurp_fd(int fd)
{
    std::string text;
    char buf[4096];
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;)
        text.append(buf, static_cast<size_t>(n));
    return text;
}

// What f writes to the given descriptors (all into one file when several
// are named, so the order between them shows). stdout and stderr are
// flushed before and after f, so no stdio buffer crosses the redirection.
inline std::string capture(std::initializer_list<int> fds, const std::function<void()> &f)
{
    fflush(stdout);
    fflush(stderr);
    char name[] = "/tmp/testutilXXXXXX";
    int tmp = mkstemp(name);
    if (tmp < 0) {
        ADD_FAILURE() << "mkstemp: " << strerror(errno);
        f();
        return "";
    }
    unlink(name);
    std::vector<std::pair<int, int>> saved; // (descriptor, its copy)
    for (int fd : fds) {
        saved.emplace_back(fd, dup(fd));
        dup2(tmp, fd);
    }
    f();
    fflush(stdout);
    fflush(stderr);
    for (auto [fd, copy] : saved) {
        dup2(copy, fd);
        close(copy);
    }
    lseek(tmp, 0, SEEK_SET);
    std::string text = slurp_fd(tmp);
    close(tmp);
    return text;
}

// What f writes to standard error / standard output.
inline std::string err_of(const std::function<void()> &f) { return capture({2}, f); }
inline std::string out_of(const std::function<void()> &f) { return capture({1}, f); }

// The whole content of a file, or "<missing>" when it cannot be opened.
inline std::string read_file(const std::string &name)
{
    int fd = open(name.c_str(), O_RDONLY);
    if (fd < 0)
        return "<missing>";
    std::string text = slurp_fd(fd);
    close(fd);
    return text;
}

// Creates or truncates name with content; the mode is set exactly, whatever
// the umask.
inline void write_file(const std::string &name, const std::string &content, mode_t mode = 0644)
{
    int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
    ASSERT_GE(fd, 0) << name;
    ASSERT_EQ(write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    close(fd);
    chmod(name.c_str(), mode);
}

// An argv for a main-like entry point: pointers into words, then NULL.
// words must outlive the result and keep its strings unchanged in size.
inline std::vector<char *> argv_of(std::vector<std::string> &words)
{
    std::vector<char *> argv;
    for (auto &w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    return argv;
}

// A new directory /tmp/<prefix>XXXXXX that is removed with all it holds
// when the object goes. path() is empty (and the test failed) when it
// could not be made.
class TempDir {
public:
    explicit TempDir(const std::string &prefix = "testutil")
    {
        std::string templ = "/tmp/" + prefix + "XXXXXX";
        if (mkdtemp(templ.data()) != nullptr)
            path_ = templ;
        else
            ADD_FAILURE() << "mkdtemp " << templ << ": " << strerror(errno);
    }
    ~TempDir()
    {
        if (path_.empty())
            return;
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
        if (ec)
            ADD_FAILURE() << "cannot remove " << path_ << ": " << ec.message();
    }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    const std::string &path() const { return path_; }

private:
    std::string path_;
};

// Runs body with the permissions of an ordinary user, so that permission
// checks apply: directly when the tests do not run as the super-user, else in
// a child switched to the unprivileged test account, which first gets dir
// (the test's scratch directory). A failure in body fails the test.
inline void run_unprivileged(const std::string &dir, const std::function<void()> &body)
{
    if (geteuid() != 0) {
        body();
        return;
    }
    const passwd *pw = getpwnam(ZUB_TEST_USER);
    ASSERT_NE(pw, nullptr) << "no account " ZUB_TEST_USER " (the setup_test_user test makes it)";
    ASSERT_EQ(chown(dir.c_str(), pw->pw_uid, pw->pw_gid), 0) << strerror(errno);
    fflush(nullptr);
    pid_t pid = fork();
    ASSERT_GE(pid, 0) << strerror(errno);
    if (pid == 0) {
        if (setgroups(0, nullptr) != 0 || setgid(pw->pw_gid) != 0 || setuid(pw->pw_uid) != 0)
            _exit(2);
        body();
        fflush(nullptr);
        _exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "the run as " ZUB_TEST_USER " failed (status " << status << ")";
}

// What a forked child did: its exit status (128 + the signal when one
// killed it) and what it wrote to standard error and output.
struct ChildResult {
    int status = -1;
    std::string err, out;
};

// Runs f in a forked child (which then exits 0 unless f ended it) and
// collects its status and output. The output comes through pipes, so a
// file size limit set in the child does not touch it.
inline ChildResult in_child(const std::function<void()> &f)
{
    fflush(stdout);
    fflush(stderr);
    ChildResult r;
    int errp[2], outp[2];
    if (pipe(errp) != 0 || pipe(outp) != 0)
        return r;
    pid_t pid = fork();
    if (pid == 0) {
        close(errp[0]);
        close(outp[0]);
        dup2(errp[1], 2);
        dup2(outp[1], 1);
        f();
        fflush(stdout);
        fflush(stderr);
        _exit(0);
    }
    close(errp[1]);
    close(outp[1]);
    pollfd fds[2] = {{errp[0], POLLIN, 0}, {outp[0], POLLIN, 0}};
    std::string *into[2] = {&r.err, &r.out};
    for (int open_fds = 2; open_fds > 0;) {
        if (poll(fds, 2, -1) < 0 && errno != EINTR)
            break;
        for (int k = 0; k < 2; ++k) {
            if (fds[k].fd < 0 || fds[k].revents == 0)
                continue;
            char buf[4096];
            ssize_t n = read(fds[k].fd, buf, sizeof buf);
            if (n > 0) {
                into[k]->append(buf, static_cast<size_t>(n));
            } else {
                close(fds[k].fd);
                fds[k].fd = -1;
                --open_fds;
            }
        }
    }
    int status = 0;
    if (pid > 0 && waitpid(pid, &status, 0) == pid)
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}

// What f writes to standard error in a forked child that must end with
// status 1, as a fatal error does.
inline std::string fatal_err(const std::function<void()> &f)
{
    ChildResult r = in_child(f);
    EXPECT_EQ(r.status, 1) << r.err;
    return r.err;
}

// The file size limit for the rest of a child's life; a write beyond it
// fails with EFBIG instead of killing the process.
inline void limit_file_size(rlim_t bytes)
{
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit rl;
    getrlimit(RLIMIT_FSIZE, &rl);
    rl.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &rl);
}

// Runs started in this scope may write files of at most bytes each; a write
// beyond fails (EFBIG) instead of killing the writer.
struct FileSizeLimit {
    struct rlimit old {};
    void (*oldsig)(int) = SIG_DFL;
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &old);
        oldsig = signal(SIGXFSZ, SIG_IGN);
        struct rlimit lim = old;
        lim.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &lim);
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &old);
        signal(SIGXFSZ, oldsig);
    }
};

// 1 when something of that name exists (a dangling link counts).
inline bool exists(const std::string &name)
{
    struct stat sb;
    return lstat(name.c_str(), &sb) == 0;
}

} // namespace testutil

#endif
