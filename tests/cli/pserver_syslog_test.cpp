// What the password server writes to the system log. The machine may have
// no /dev/log, and a test must not add one: the test process moves into a
// mount namespace of its own, where /dev is a small tmpfs holding the few
// devices the programs open and a /dev/log that leads to a datagram socket
// the test reads. Every server it starts inherits that namespace.

#include "harness.h"
#include "pserver_launcher.h"

#include <fcntl.h>
#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

using namespace zubtest;

namespace {

// crypt("secret") with the salt "$6$zubtest$".
const std::string SECRET_HASH = "$6$zubtest$IjSs8xfdzm/njV8AwpdcU1qIDZkmtKns63bx7UYkMIJ57A19GEnhSE"
                                "vNhg34AJH9hLAh7agv3MsIQvD.WgUSb.";
// Two passwords and the scrambled forms a client sends of them.
const std::string SECRET = "secret", SECRET_SCRAMBLED = "A,:<-:+";
const std::string WRONG = "wrong", WRONG_SCRAMBLED = "A(-018";

[[noreturn]] void fail(const std::string &what)
{
    throw std::runtime_error(what + ": " + strerror(errno));
}

// Moves this process into a mount namespace of its own whose /dev holds
// only null, zero, full, random, urandom and tty; once per process.
void private_dev()
{
    static bool done = false;
    if (done)
        return;
    if (unshare(CLONE_NEWNS) != 0)
        fail("cannot make a mount namespace");
    // Nothing mounted from here on reaches the machine's namespace.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        fail("cannot make / private");
    // The real devices stay reachable under keep while the tmpfs covers /dev.
    char keep[] = "/tmp/zubdev.XXXXXX";
    if (mkdtemp(keep) == nullptr)
        fail("cannot make a directory in /tmp");
    struct Keep {
        const char *dir;
        bool mounted = false;
        ~Keep()
        {
            if (mounted)
                umount2(dir, MNT_DETACH);
            rmdir(dir);
        }
    } guard{keep};
    if (mount("/dev", keep, nullptr, MS_BIND, nullptr) != 0)
        fail("cannot bind /dev");
    guard.mounted = true;
    if (mount("tmpfs", "/dev", "tmpfs", MS_NOSUID | MS_NOEXEC, "mode=0755,size=64k") != 0)
        fail("cannot mount a tmpfs on /dev");
    for (const char *name : {"null", "zero", "full", "random", "urandom", "tty"}) {
        std::string from = std::string(keep) + "/" + name, to = std::string("/dev/") + name;
        if (access(from.c_str(), F_OK) != 0)
            continue;
        int fd = open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0)
            fail("cannot make " + to);
        close(fd);
        if (mount(from.c_str(), to.c_str(), nullptr, MS_BIND, nullptr) != 0)
            fail("cannot bind " + to);
    }
    done = true;
}

// A datagram socket at path that is /dev/log while it lives.
class SystemLog {
  public:
    explicit SystemLog(const std::string &path)
    {
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        if (path.size() >= sizeof a.sun_path)
            throw std::runtime_error(path + " is too long for a socket");
        memcpy(a.sun_path, path.c_str(), path.size() + 1);
        fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0)
            fail("cannot listen at " + path);
        // The servers send as other accounts.
        if (chmod(path.c_str(), 0666) != 0)
            fail("cannot open " + path + " to all");
        unlink("/dev/log");
        if (symlink(path.c_str(), "/dev/log") != 0)
            fail("cannot make /dev/log");
    }
    ~SystemLog()
    {
        unlink("/dev/log");
        if (fd_ >= 0)
            close(fd_);
    }
    SystemLog(const SystemLog &) = delete;
    SystemLog &operator=(const SystemLog &) = delete;

    // The records received since the last call, each as its priority
    // value, a blank and the message. A sender's records are all queued by
    // the time it has exited.
    std::vector<std::string> take()
    {
        std::vector<std::string> records;
        char buf[4096];
        for (ssize_t n; (n = recv(fd_, buf, sizeof buf, MSG_DONTWAIT)) >= 0;)
            records.push_back(parsed(std::string(buf, static_cast<size_t>(n))));
        return records;
    }

  private:
    // "<PRI>Mmm dd hh:mm:ss zub[pid]: message" as "PRI message"; anything
    // else as "malformed: " and the record.
    static std::string parsed(const std::string &record)
    {
        int pri, day, hour, minute, second, pid, end = -1;
        char month[4];
        if (sscanf(record.c_str(), "<%d>%3s %d %d:%d:%d zub[%d]:%n", &pri, month, &day, &hour,
                   &minute, &second, &pid, &end) != 7 ||
            end < 0 || record.compare(static_cast<size_t>(end), 1, " ") != 0)
            return "malformed: " + record;
        return std::to_string(pri) + " " + record.substr(static_cast<size_t>(end) + 1);
    }

    int fd_ = -1;
};

struct Account {
    uid_t uid;
    gid_t gid;
};

Account account(const char *name)
{
    struct passwd *pw = getpwnam(name);
    if (pw == nullptr)
        throw std::runtime_error(std::string("no system account ") + name);
    return {pw->pw_uid, pw->pw_gid};
}

bool under_ci()
{
    const char *ci = getenv("CI");
    return ci != nullptr && *ci != '\0';
}

// Expects exactly the records want, and no password, clear or scrambled, in
// any record; records that hold one are not shown.
void expect_records(const std::vector<std::string> &records, const std::vector<std::string> &want)
{
    for (const std::string &r : records)
        for (const std::string &secret : {SECRET, SECRET_SCRAMBLED, WRONG, WRONG_SCRAMBLED})
            if (r.find(secret) != std::string::npos) {
                ADD_FAILURE() << "a password in the system log";
                return;
            }
    EXPECT_EQ(records, want);
}

class PserverSyslog : public ::testing::Test {
  protected:
    Sandbox sb;
    std::string repo;

    void SetUp() override
    {
        if (geteuid() != 0) {
            if (under_ci())
                FAIL() << "a mount namespace needs root (required under CI)";
            GTEST_SKIP() << "a mount namespace needs root";
        }
        private_dev();
        log_.emplace(sb.top() + "/log.sock");
        repo = make_repository(sb, "repo");
        sb.write(repo + "/ZUBROOT/passwd", "dev:" + SECRET_HASH + ":" + ZUB_TEST_USER + "\n" +
                                               "rooted::root\n" + "todaemon::daemon\n" +
                                               "ghost::no-such-account-zub\n");
    }

    SystemLog &log() { return *log_; }

    // `zub --allow-root=repo pserver` with input piped in, as the account
    // uid with gid as its only group, bounded in time.
    Result serve(const std::string &input, Account as)
    {
        if (binary_.empty()) {
            // A copy the account can reach, named zub as the log's tag wants;
            // under HOME, which pictures of the sandbox leave out.
            sb.mkdir(sb.home() + "/bin");
            binary_ = sb.home() + "/bin/zub";
            std::filesystem::copy_file(ZUB_BINARY, binary_);
            chmod(binary_.c_str(), 0755);
        }
        sb.write("dialogue", input);
        std::string env = "HOME=" + sb.home() + " PATH=/usr/bin:/bin TZ=UTC LC_ALL=C";
        for (const char *name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
            if (const char *v = getenv(name))
                env += std::string(" ") + name + "='" + v + "'";
        std::string cmd = "cd " + sb.cwd() + " && timeout -s KILL 30 setpriv --reuid=" +
                          std::to_string(as.uid) + " --regid=" + std::to_string(as.gid) +
                          " --clear-groups env -i " + env + " " + binary_ + " --allow-root=" +
                          repo + " pserver <" + sb.top() + "/dialogue 2>" + sb.top() + "/stderr";
        Result r;
        r.out = shell_output(cmd, &r.status);
        r.err = sb.read("stderr");
        return r;
    }

  private:
    std::optional<SystemLog> log_;
    std::string binary_;
};

std::string dialogue(const std::string &kind, const std::string &repo, const std::string &user,
                     const std::string &scrambled_password)
{
    return "BEGIN " + kind + " REQUEST\n" + repo + "\n" + user + "\n" + scrambled_password +
           "\nEND " + kind + " REQUEST\n";
}

// Priority values: the daemon facility (3 << 3) with alert (1), error (3)
// or notice (5).
TEST_F(PserverSyslog, EachDialogueLogsItsLines)
{
    const Account runner = account(ZUB_TEST_USER), daemon_user = account("daemon");
    // The runner with the daemon's group: setgid succeeds, setuid cannot.
    const Account runner_in_daemon_group = {runner.uid, daemon_user.gid};
    const std::string ids = std::to_string(runner.uid) + "/" + std::to_string(runner.gid);
    const std::string ids_daemon_group =
        std::to_string(runner.uid) + "/" + std::to_string(daemon_user.gid);
    const std::string unknown = sb.top() + "/other";
    // Standard input is a pipe in every case.
    const std::string keepalive = "27 error setting KEEPALIVE: Socket operation on non-socket";
    struct Case {
        const char *name;
        std::string input;
        Account as;
        int status;
        std::string out, err;
        std::vector<std::string> records;
    } cases[] = {
        {"unknown repository", dialogue("VERIFICATION", unknown, "dev", SECRET_SCRAMBLED), runner,
         1, "error 0 " + unknown + ": no such repository\nI HATE YOU\n", "",
         {keepalive, "29 login refused for " + unknown}},
        {"wrong password", dialogue("AUTH", repo, "dev", WRONG_SCRAMBLED), runner, 1,
         "I HATE YOU\n", "", {keepalive, "29 login failure (for " + repo + ")"}},
        {"mapping to root", dialogue("AUTH", repo, "rooted", SECRET_SCRAMBLED), runner, 1,
         "error 0: root not allowed\n", "", {keepalive, "25 attempt to root from account: rooted"}},
        {"mapping to root, the server the superuser",
         dialogue("VERIFICATION", repo, "rooted", SECRET_SCRAMBLED), Account{0, 0}, 1,
         "error 0: root not allowed\n", "", {keepalive, "25 attempt to root from account: rooted"}},
        {"no such system user: a refusal without a record",
         dialogue("AUTH", repo, "ghost", SECRET_SCRAMBLED), runner, 1,
         "E Fatal error, aborting.\nerror 0 no-such-account-zub: no such system user\n", "",
         {keepalive}},
        {"EOF before the first line", "", runner, 1, "",
         "zub [pserver aborted]: bad auth protocol start: EOF\n",
         {keepalive, "29 bad auth protocol start: EOF"}},
        {"keepalive on a pipe", dialogue("VERIFICATION", repo, "dev", SECRET_SCRAMBLED), runner, 0,
         "I LOVE YOU\n", "", {keepalive}},
        {"a login that serves requests",
         dialogue("AUTH", repo, "dev", SECRET_SCRAMBLED) + "Root " + repo + "\nnoop\n", runner, 0,
         "I LOVE YOU\nok\n", "", {keepalive}},
        {"setgid refused to an unprivileged server",
         dialogue("AUTH", repo, "todaemon", SECRET_SCRAMBLED), runner, 1,
         "error 0 setgid failed: Operation not permitted\n", "",
         {keepalive, "27 setgid to " + std::to_string(daemon_user.gid) +
                         " failed (Operation not permitted): real " + ids + ", effective " + ids +
                         " "}},
        {"setuid refused to an unprivileged server",
         dialogue("AUTH", repo, "todaemon", SECRET_SCRAMBLED), runner_in_daemon_group, 1,
         "error 0 setuid failed: Operation not permitted\n", "",
         {keepalive, "27 setuid to " + std::to_string(daemon_user.uid) +
                         " failed (Operation not permitted): real " + ids_daemon_group +
                         ", effective " + ids_daemon_group + " "}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Result r = serve(c.input, c.as);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
        expect_records(log().take(), c.records);
    }
}

TEST_F(PserverSyslog, OnASocketOnlyTheRefusalIsLogged)
{
    sb.write("tree/file.txt", "one\n");
    ASSERT_EQ(import_tree(sb, repo, "tree", "mod").status, 0);
    PserverLauncher server({.roots = {repo}});
    Result good = sb.run({"-Q", "-d", server.root("dev", SECRET, repo), "checkout", "mod"});
    EXPECT_EQ(good.status, 0) << good.err;
    Result bad = sb.run({"-d", server.root("dev", WRONG, repo), "checkout", "mod"});
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.err, "zub checkout: authorization failed: server 127.0.0.1 rejected access to " +
                           repo + " for user dev\n");
    expect_records(log().take(), {"29 login failure (for " + repo + ")"});
}

} // namespace
