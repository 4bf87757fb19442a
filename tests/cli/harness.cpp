#include "harness.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace zubtest {

namespace {

struct TestUser {
    bool drop = false;
    uid_t uid = 0;
    gid_t gid = 0;
};

const TestUser &test_user()
{
    static TestUser u = [] {
        TestUser t;
        if (geteuid() != 0)
            return t;
        struct passwd *pw = getpwnam(ZUB_TEST_USER);
        if (!pw)
            throw std::runtime_error("running as root but the account " ZUB_TEST_USER
                                     " does not exist (the setup_test_user test makes it)");
        t.drop = true;
        t.uid = pw->pw_uid;
        t.gid = pw->pw_gid;
        return t;
    }();
    return u;
}

// The program to run. The build tree may be closed to the test account (a
// clone in a private directory), so that account runs a copy in a directory
// it can reach, made once per build of the binary.
const std::string &zub_binary()
{
    static std::string path = [] {
        if (!test_user().drop)
            return std::string(ZUB_BINARY);
        struct stat st;
        if (stat(ZUB_BINARY, &st) != 0)
            throw std::runtime_error("cannot stat " ZUB_BINARY);
        std::string dir = "/tmp/zubtest-bin";
        if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST)
            throw std::runtime_error("cannot make " + dir);
        struct stat dst;
        if (lstat(dir.c_str(), &dst) != 0 || !S_ISDIR(dst.st_mode) || dst.st_uid != 0 ||
            (dst.st_mode & 022))
            throw std::runtime_error(dir + " is not a directory that only root can write");
        std::string name = dir + "/zub-" + std::to_string(std::hash<std::string>{}(ZUB_BINARY)) +
                           "-" + std::to_string(st.st_mtim.tv_sec) + "." +
                           std::to_string(st.st_mtim.tv_nsec) + "-" + std::to_string(st.st_size);
        if (access(name.c_str(), X_OK) != 0) {
            // Parallel tests may race here: each copies under its own name
            // and renames the finished copy into place.
            std::string tmp = name + ".tmp" + std::to_string(getpid());
            fs::copy_file(ZUB_BINARY, tmp, fs::copy_options::overwrite_existing);
            ::chmod(tmp.c_str(), 0755);
            if (rename(tmp.c_str(), name.c_str()) != 0)
                throw std::runtime_error("cannot rename " + tmp);
        }
        return name;
    }();
    return path;
}

} // namespace

Sandbox::Sandbox()
{
    const char *base = getenv("ZUB_TEST_TMP");
    std::string tmpl = std::string(base ? base : "/tmp") + "/zubtest.XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data()))
        throw std::runtime_error("mkdtemp failed");
    top_ = buf.data();
    ::chmod(top_.c_str(), 0755);
    give_away(top_);
    home_ = top_ + "/home";
    mkdir("home");
    chdir("work");
}

Sandbox::~Sandbox()
{
    std::error_code ec;
    if (!getenv("ZUB_TEST_KEEP"))
        fs::remove_all(top_, ec);
}

std::string Sandbox::abs(const std::string &path) const
{
    return path.starts_with("/") ? path : top_ + "/" + path;
}

void Sandbox::give_away(const std::string &path) const
{
    const TestUser &u = test_user();
    if (u.drop && lchown(path.c_str(), u.uid, u.gid) != 0)
        throw std::runtime_error("cannot give " + path + " to the test account");
}

void Sandbox::chdir(const std::string &rel)
{
    cwd_ = rel;
    mkdir(rel);
}

void Sandbox::mkdir(const std::string &path)
{
    fs::path p = abs(path);
    std::vector<fs::path> made;
    for (fs::path q = p; !q.empty() && !fs::exists(q); q = q.parent_path())
        made.push_back(q);
    fs::create_directories(p);
    for (const fs::path &q : made)
        give_away(q.string());
}

void Sandbox::write(const std::string &path, const std::string &content)
{
    fs::path p = abs(path);
    mkdir(p.parent_path().string());
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f << content;
    f.close();
    if (!f)
        throw std::runtime_error("cannot write " + p.string());
    give_away(p.string());
}

std::string Sandbox::read(const std::string &path) const
{
    std::ifstream f(abs(path), std::ios::binary);
    if (!f)
        throw std::runtime_error("cannot read " + abs(path));
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

bool Sandbox::exists(const std::string &path) const
{
    struct stat st;
    return lstat(abs(path).c_str(), &st) == 0;
}

Result Sandbox::run(const std::vector<std::string> &args, const std::string &input,
                    int timeout_seconds)
{
    return execute(args, input, timeout_seconds, 0, 0);
}

Result Sandbox::run_and_signal(const std::vector<std::string> &args, int sig, int delay_ms,
                               const std::string &input)
{
    return execute(args, input, 60, sig, delay_ms);
}

Result Sandbox::execute(const std::vector<std::string> &args, const std::string &input,
                        int timeout_seconds, int sig, int delay_ms)
{
    // Everything the child needs is built before the fork.
    std::vector<std::string> envs = {"HOME=" + home_, "TZ=UTC", "LC_ALL=C",
                                     std::string("PATH=") +
                                         (getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin")};
    // Sanitizer settings reach the program under test.
    for (const char *name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
        if (const char *v = getenv(name))
            envs.push_back(std::string(name) + "=" + v);
    for (const auto &[k, v] : env_)
        envs.push_back(k + "=" + v);
    std::vector<char *> envp;
    for (std::string &e : envs)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> argstore = {"zub"};
    argstore.insert(argstore.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (std::string &a : argstore)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::string dir = cwd();
    const TestUser &u = test_user();
    std::string binary = zub_binary();
    bool stdout_full = stdout_full_;
    const std::function<void()> &before_exec = before_exec_;

    int in[2], out[2], err[2];
    if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC))
        throw std::runtime_error("pipe failed");
    pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        if (stdout_full) {
            int full = open("/dev/full", O_WRONLY);
            if (full < 0 || dup2(full, 1) < 0)
                _exit(124);
        }
        signal(SIGPIPE, SIG_DFL);
        if (u.drop && (setgroups(0, nullptr) != 0 || setgid(u.gid) != 0 || setuid(u.uid) != 0))
            _exit(125);
        if (::chdir(dir.c_str()) != 0)
            _exit(126);
        if (before_exec)
            before_exec();
        execve(binary.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    close(err[1]);

    Result r;
    size_t written = 0;
    int infd = in[1];
    if (input.empty()) {
        close(infd);
        infd = -1;
    }
    int fds[2] = {out[0], err[0]};
    std::string *bufs[2] = {&r.out, &r.err};
    auto start = std::chrono::steady_clock::now();
    bool signalled = sig == 0;
    bool timed_out = false;
    signal(SIGPIPE, SIG_IGN);
    while (fds[0] >= 0 || fds[1] >= 0) {
        auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::steady_clock::now() - start)
                           .count();
        if (!signalled && elapsed >= delay_ms) {
            kill(pid, sig);
            signalled = true;
        }
        if (elapsed >= timeout_seconds * 1000L) {
            kill(pid, SIGKILL);
            timed_out = true;
            break;
        }
        struct pollfd p[3];
        int n = 0;
        for (int i = 0; i < 2; ++i)
            if (fds[i] >= 0)
                p[n++] = {fds[i], POLLIN, 0};
        if (infd >= 0)
            p[n++] = {infd, POLLOUT, 0};
        int wait_ms = signalled ? 100 : std::max<int>(1, delay_ms - static_cast<int>(elapsed));
        if (poll(p, n, wait_ms) < 0 && errno != EINTR)
            break;
        for (int k = 0; k < n; ++k) {
            if (!p[k].revents)
                continue;
            if (p[k].fd == infd) {
                ssize_t w = ::write(infd, input.data() + written, input.size() - written);
                if (w > 0)
                    written += w;
                if (w < 0 || written == input.size()) {
                    close(infd);
                    infd = -1;
                }
                continue;
            }
            for (int i = 0; i < 2; ++i) {
                if (p[k].fd != fds[i])
                    continue;
                char chunk[8192];
                ssize_t got = ::read(fds[i], chunk, sizeof chunk);
                if (got > 0) {
                    bufs[i]->append(chunk, got);
                } else {
                    close(fds[i]);
                    fds[i] = -1;
                }
            }
        }
    }
    for (int fd : {fds[0], fds[1], infd})
        if (fd >= 0)
            close(fd);
    int status = 0;
    waitpid(pid, &status, 0);
    if (timed_out)
        r.status = -1;
    else if (WIFEXITED(status))
        r.status = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        r.status = 128 + WTERMSIG(status);
    return r;
}

// ---- Scenarios ----

std::string make_repository(Sandbox &sb, const std::string &path)
{
    // Until init is built, a directory with ZUBROOT in it is what the
    // driver accepts as a repository.
    sb.mkdir(path + "/ZUBROOT");
    return sb.top() + "/" + path;
}

Result run_in(Sandbox &sb, const std::string &wc, const std::vector<std::string> &args,
              const std::string &input)
{
    std::string back = sb.cwd().substr(sb.top().size() + 1);
    sb.chdir(wc);
    Result r = sb.run(args, input);
    sb.chdir(back);
    return r;
}

Result import_tree(Sandbox &sb, const std::string &repo, const std::string &tree,
                   const std::string &module, const std::string &message)
{
    return run_in(sb, tree, {"-d", repo, "import", "-m", message, module, "vendor", "start"});
}

Result checkout(Sandbox &sb, const std::string &repo, const std::string &module,
                const std::string &wc)
{
    return sb.run({"-d", repo, "checkout", "-d", wc, module});
}

Result commit(Sandbox &sb, const std::string &wc, const std::string &message,
              const std::vector<std::string> &files)
{
    std::vector<std::string> args = {"commit", "-m", message};
    args.insert(args.end(), files.begin(), files.end());
    return run_in(sb, wc, args);
}

void expect_ok(const Result &r, const std::string &out)
{
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, out);
    EXPECT_EQ(r.err, "");
}

void expect_fails(const Result &r, const std::string &err)
{
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, err);
}

void expect_lines(const std::string &text, const std::vector<std::string> &lines)
{
    std::istringstream in(text);
    std::string line;
    size_t found = 0;
    while (found < lines.size() && std::getline(in, line))
        if (line == lines[found])
            ++found;
    EXPECT_EQ(found, lines.size()) << "missing line \"" << (found < lines.size() ? lines[found] : "")
                                   << "\" in:\n" << text;
}

void expect_status(Sandbox &sb, const std::string &wc, const std::string &file,
                   const std::string &state)
{
    Result r = run_in(sb, wc, {"status", file});
    EXPECT_EQ(r.status, 0) << r.err;
    std::istringstream in(r.out);
    std::string line, shown;
    while (std::getline(in, line))
        if (line.rfind("File: ", 0) == 0)
            shown = line.substr(line.find("Status: ") == std::string::npos
                                    ? line.size()
                                    : line.find("Status: ") + 8);
    EXPECT_EQ(shown, state) << r.out;
}

std::string shell_output(const std::string &cmd, int *status)
{
    FILE *p = popen(cmd.c_str(), "r");
    std::string out;
    if (p == nullptr) {
        if (status != nullptr)
            *status = -1;
        return out;
    }
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;)
        out.append(buf, n);
    int st = pclose(p);
    if (status != nullptr)
        *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return out;
}

Result run_restricted(const std::string &dir, const std::string &home,
                      const std::vector<std::string> &args, Restriction how)
{
    Result r;
    std::string errfile = home + "/restricted.err";
    // A copy the restricted account can reach, as for every run.
    const std::string &binary = zub_binary();
    pid_t pid = fork();
    if (pid == 0) {
        int fd = open(errfile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        if (fd < 0 || dup2(fd, 2) < 0)
            _exit(124);
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        if ((how.nobody_always || geteuid() == 0) &&
            (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0))
            _exit(125);
        struct rlimit lim = {how.nproc, how.nproc};
        if ((how.nproc != 0 && setrlimit(RLIMIT_NPROC, &lim) != 0) || chdir(dir.c_str()) != 0)
            _exit(126);
        std::vector<std::string> store = {"zub"};
        store.insert(store.end(), args.begin(), args.end());
        std::vector<char *> argv;
        for (std::string &a : store)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        std::string h = "HOME=" + home;
        char *envp[] = {h.data(), const_cast<char *>("PATH=/usr/bin:/bin"),
                        const_cast<char *>("LC_ALL=C"), const_cast<char *>("TZ=UTC"),
                        const_cast<char *>("LOGNAME=nobody"), nullptr};
        execve(binary.c_str(), argv.data(), envp);
        _exit(127);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    std::ifstream in(errfile);
    std::stringstream ss;
    ss << in.rdbuf();
    r.err = ss.str();
    return r;
}

} // namespace zubtest
