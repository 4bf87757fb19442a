// Connecting to a server as a user meets it: the start-up dialogue byte for
// byte (root, the responses the client knows, the global options, -z, -x,
// -a, user variables), what a server may refuse or break during it, the
// client's traffic logs, and the remote shell of the ext methods, both a
// scripted one and a real sshd.

#include "fake_server.h"
#include "../unit/testutil.h"

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <pwd.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

using namespace zubtest;

namespace {

const std::string banner = "Quillary (ZUB) 1.0.0 (client/server)\n";

// What the client prints for version against the fixture below.
const std::string version_out = "Client: " + banner + "Server: fake 9.9\n";

// A server that knows every request but those named ("-NAME ..."), and
// answers version.
std::string version_script(const std::string &drop = "")
{
    return "> valid-requests\n!valid-requests " + drop + "\n> version\nM fake 9.9\nok\n";
}

// Every request name as the scripted server lists them.
const char all_requests[] =
    "Root Valid-responses valid-requests Repository Directory Max-dotdot "
    "Static-directory Sticky Entry Kopt Checkin-time Modified Is-modified "
    "Empty-conflicts UseUnchanged Unchanged Notify Questionable Argument "
    "Argumentx Global_option Gzip-stream wrapper-sendme-rcsOptions Set "
    "Gssapi-authenticate expand-modules ci co update diff log rlog add remove "
    "update-patches gzip-file-contents status rdiff tag rtag import admin "
    "export history release watch-on watch-off watch-add watch-remove "
    "watchers editors init annotate rannotate noop version";

mode_t mode_of(const std::string &path)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return 0;
    return st.st_mode & 07777;
}

class ClientConnection : public ::testing::Test {
protected:
    // zub with the fork root of the scripted server, the global options
    // before the command.
    Result zub(std::vector<std::string> globals, const std::vector<std::string> &command = {"version"})
    {
        globals.insert(globals.begin(), {"-d", fs.root()});
        globals.insert(globals.end(), command.begin(), command.end());
        return sb.run(globals);
    }

    Sandbox sb;
    FakeServer fs{sb};
};

TEST_F(ClientConnection, StartupRequestsAreExact)
{
    fs.script(version_script());
    Result r = zub({});
    expect_ok(r, version_out);
    EXPECT_EQ(fs.log(), startup_requests() + "version\n");
    EXPECT_EQ(fs.connections(), 1);
}

// Each global option in effect goes to the server, in a fixed order,
// whatever the order on the command line.
TEST_F(ClientConnection, GlobalOptionsAreSentInTheirOrder)
{
    const struct {
        std::vector<std::string> args;
        std::string env; // "NAME=VALUE" or empty
        std::string sent;
    } cases[] = {
        {{"-n"}, "", "Global_option -n\n"},
        {{"-q"}, "", "Global_option -q\n"},
        {{"-Q"}, "", "Global_option -q\nGlobal_option -Q\n"},
        {{"-r"}, "", "Global_option -r\n"},
        {{}, "ZUBREAD=1", "Global_option -r\n"},
        {{"-t"}, "", "Global_option -t\n"},
        {{"-t", "-r", "-q", "-n"}, "",
         "Global_option -n\nGlobal_option -q\nGlobal_option -r\nGlobal_option -t\n"},
    };
    fs.script(version_script());
    std::string expected;
    for (const auto &c : cases) {
        if (!c.env.empty())
            sb.setenv(c.env.substr(0, c.env.find('=')), c.env.substr(c.env.find('=') + 1));
        Result r = zub(c.args);
        sb.unsetenv("ZUBREAD");
        EXPECT_EQ(r.status, 0) << c.sent << r.err;
        EXPECT_EQ(r.out, version_out) << c.sent;
        expected += startup_requests() + c.sent + "version\n";
    }
    EXPECT_EQ(fs.log(), expected);
}

// A server without Global_option refuses the first option in effect
// before the command sends anything; without options it serves.
TEST_F(ClientConnection, ServerWithoutGlobalOptionsRefusesThem)
{
    const struct {
        std::vector<std::string> args;
        std::string option;
    } cases[] = {
        {{"-n"}, "-n"}, {{"-Q"}, "-q"}, {{"-r", "-t"}, "-r"}, {{"-t"}, "-t"},
    };
    fs.script(version_script("-Global_option"));
    for (const auto &c : cases) {
        Result r = zub(c.args);
        EXPECT_EQ(r.status, 1) << c.option;
        EXPECT_NE(r.err.find("zub [version aborted]: This server does not support the global " +
                             c.option + " option.\n"),
                  std::string::npos)
            << r.err;
    }
    std::string startup = startup_requests();
    std::string expected;
    for (size_t i = 0; i < std::size(cases); ++i)
        expected += startup;
    EXPECT_EQ(fs.log(), expected);

    expect_ok(zub({}), version_out);
}

TEST_F(ClientConnection, CompressionByWhatTheServerOffers)
{
    const struct {
        std::string drop;
        std::string sent;
        std::string err;
    } cases[] = {
        {"", "Gzip-stream 3\n", ""},
        {"-Gzip-stream", "gzip-file-contents 3\n", ""},
        {"-Gzip-stream -gzip-file-contents", "", "server doesn't support gzip-file-contents\n"},
    };
    for (const auto &c : cases) {
        Sandbox box;
        FakeServer server(box);
        server.script(version_script(c.drop));
        Result r = box.run({"-z3", "-d", server.root(), "version"});
        // With the stream compressed, the answer arrives compressed too.
        EXPECT_EQ(r.status, 0) << c.drop << r.err;
        EXPECT_EQ(r.out, version_out) << c.drop;
        EXPECT_EQ(r.err, c.err) << c.drop;
        EXPECT_EQ(server.log(), startup_requests() + c.sent + "version\n") << c.drop;
    }
}

TEST_F(ClientConnection, EncryptionAndStreamAuthenticationAreRefused)
{
    const struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"-x"}, "This client does not support encryption"},
        {{"-x", "-a"}, "This client does not support encryption"},
        {{"-a"}, "Stream authentication is only supported when using GSSAPI"},
    };
    fs.script(version_script());
    for (const auto &c : cases) {
        Result r = zub(c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "Client: " + banner + "Server: ");
        EXPECT_EQ(r.err, "zub [version aborted]: " + c.err + "\n");
    }
    std::string expected;
    for (size_t i = 0; i < std::size(cases); ++i)
        expected += startup_requests();
    EXPECT_EQ(fs.log(), expected);
}

TEST_F(ClientConnection, UserVariablesGoAsSetRequests)
{
    fs.script(version_script());
    expect_ok(zub({"-s", "B=two words", "-s", "A=1", "-s", "B=3"}), version_out);
    EXPECT_EQ(fs.log(), startup_requests() + "Set B=3\nSet A=1\nversion\n");

    Sandbox box;
    FakeServer old(box);
    old.script(version_script("-Set"));
    Result r = box.run({"-s", "A=1", "-d", old.root(), "version"});
    expect_ok(r, version_out);
    EXPECT_EQ(old.log(), startup_requests() + "version\n");
}

// init creates the root, so it names none, and nothing of -x, -z or -a
// applies to its connection.
TEST_F(ClientConnection, InitSendsNoRoot)
{
    fs.script("> valid-requests\n!valid-requests\n> init\nok\n");
    Result r = zub({"-x", "-z6", "-a"}, {"init"});
    expect_ok(r);
    std::string startup = startup_requests();
    EXPECT_EQ(fs.log(), startup.substr(startup.find('\n') + 1) + "init /repo\n");
}

TEST_F(ClientConnection, UnknownResponseIsReportedAndSkipped)
{
    fs.script("> valid-requests\n!valid-requests\n> version\nWhat-is-this 1 2\nMx\n"
              "M fake 9.9\nok\n");
    Result r = zub({});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, version_out);
    EXPECT_EQ(r.err, "zub version: warning: unrecognized response `What-is-this 1 2' from zub "
                     "server\nzub version: warning: unrecognized response `Mx' from zub server\n");
}

// What a server can do wrong before the command's own request.
TEST_F(ClientConnection, BrokenStartup)
{
    const struct {
        std::string script;
        std::string err;
        std::string sent;
    } cases[] = {
        {"> valid-requests\n!close\n",
         "zub [version aborted]: end of file from server (consult above messages if any)\n",
         ""},
        {"> valid-requests\nE no repository here\n!close\n",
         "no repository here\n"
         "zub [version aborted]: end of file from server (consult above messages if any)\n",
         ""},
        {"> Root\n!close\n",
         "zub [version aborted]: end of file from server (consult above messages if any)\n",
         ""},
        // The server's own words, and no message of the client's.
        {"> valid-requests\nerror 0 go away\n", "go away\n", ""},
        {"> valid-requests\n!valid-requests -Directory\n",
         "zub [version aborted]: request `Directory' not supported by server\n", ""},
        {"> valid-requests\n!valid-requests -Valid-responses\n",
         "zub [version aborted]: request `Valid-responses' not supported by server\n", ""},
    };
    for (const auto &c : cases) {
        Sandbox box;
        FakeServer server(box);
        server.script(c.script);
        Result r = box.run({"-d", server.root(), "version"});
        EXPECT_EQ(r.status, 1) << c.script;
        EXPECT_EQ(r.out, "Client: " + banner + "Server: ") << c.script;
        EXPECT_EQ(r.err, c.err) << c.script;
        EXPECT_EQ(server.log().find("version\n", server.log().find("valid-requests\n") + 1),
                  std::string::npos)
            << c.script;
    }
}

// A Root request with a newline would be two requests; no server is even
// started for it.
TEST_F(ClientConnection, RootWithNewlineIsNeverSent)
{
    fs.script(version_script());
    Result r = sb.run({"-d", ":fork:/re\npo", "version"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "zub [version aborted]: cannot send `/re\npo' to the server: its name "
                     "contains a newline\n");
    EXPECT_EQ(fs.connections(), 0);
    EXPECT_EQ(fs.log(), "");
}

// The logs hold the traffic as it crosses the connection and only their
// owner may read them, also when they existed before.
TEST_F(ClientConnection, ClientLogFiles)
{
    fs.script(version_script());
    const std::string log = sb.top() + "/traffic";
    sb.write("traffic.out", "an older, longer log that is readable by everybody\n");
    ::chmod((log + ".out").c_str(), 0644);
    sb.setenv("ZUB_CLIENT_LOG", log);
    expect_ok(zub({}), version_out);
    EXPECT_EQ(sb.read("traffic.in"), fs.log());
    EXPECT_EQ(sb.read("traffic.out"),
              std::string("Valid-requests ") + all_requests + "\nok\nM fake 9.9\nok\n");
    EXPECT_EQ(mode_of(log + ".in"), 0600u);
    EXPECT_EQ(mode_of(log + ".out"), 0600u);
}

// Under a compressed stream the logs keep the compressed bytes after the
// Gzip-stream request.
TEST_F(ClientConnection, ClientLogOfCompressedStream)
{
    fs.script(version_script());
    const std::string log = sb.top() + "/traffic";
    sb.setenv("ZUB_CLIENT_LOG", log);
    expect_ok(zub({"-z9"}), version_out);
    const std::string plain = startup_requests() + "Gzip-stream 9\n";
    std::string in = sb.read("traffic.in");
    ASSERT_EQ(in.substr(0, plain.size()), plain);
    EXPECT_EQ(in.find("version"), std::string::npos);
    std::string inflated = shell_output(
        "python3 -c 'import sys,zlib; d=sys.stdin.buffer.read()[" +
        std::to_string(plain.size()) + ":]; sys.stdout.buffer.write(zlib.decompress(d))' < " +
        log + ".in");
    EXPECT_EQ(inflated, "version\n");
    std::string out = sb.read("traffic.out");
    EXPECT_EQ(out.find("fake 9.9"), std::string::npos);
}

// ZUB_CLIENT_PORT steers a password-server root without a port of its
// own; nothing listens on the ports used here, so the connection is refused
// after the port was chosen.
TEST_F(ClientConnection, ClientPortOfThePasswordServer)
{
    const std::string hint = "zub version: ZUB_CLIENT_PORT must be a positive integer!  If you\n"
                             "zub version: are trying to force a connection via rsh, please\n"
                             "zub version: put \":server:\" at the beginning of your ZUBROOT\n"
                             "zub [version aborted]: variable.\n";
    auto refused = [](const std::string &port) {
        return "zub [version aborted]: connect to 127.0.0.1(127.0.0.1):" + port +
               " failed: Connection refused\n";
    };
    const struct {
        std::string root, value, err;
    } cases[] = {
        {":pserver:ann@127.0.0.1:/repo", "0", hint},
        {":pserver:ann@127.0.0.1:/repo", "-2401", hint},
        {":pserver:ann@127.0.0.1:/repo", "port", hint},
        {":pserver:ann@127.0.0.1:/repo", "65536", hint},
        {":pserver:ann@127.0.0.1:/repo", "12abc", refused("12")},
        {":pserver:ann@127.0.0.1:1/repo", "0", refused("1")},
        {":pserver:ann@127.0.0.1:1/repo", "12", refused("1")},
    };
    for (const auto &c : cases) {
        sb.setenv("ZUB_CLIENT_PORT", c.value);
        Result r = sb.run({"-d", c.root, "version"});
        EXPECT_EQ(r.status, 1) << c.value;
        EXPECT_EQ(r.out, "Client: " + banner + "Server: ") << c.value;
        EXPECT_EQ(r.err, c.err) << c.root << " " << c.value;
    }
}

// ---- The remote shell of the ext methods ----

// A remote shell that writes its path and arguments, one per line in
// brackets, to the file named by RSH_ARGS, and runs the remote command here.
const char fake_rsh[] = "#!/bin/sh\n"
                        "printf '[%s]\\n' \"$0\" \"$@\" > \"$RSH_ARGS\"\n"
                        "for a in \"$@\"; do last=$a; done\n"
                        "exec sh -c \"$last\"\n";

class RemoteShell : public ClientConnection {
protected:
    void SetUp() override
    {
        sb.write("bin/rsh", fake_rsh);
        ::chmod((sb.top() + "/bin/rsh").c_str(), 0755);
        sb.setenv("RSH_ARGS", sb.top() + "/args");
        fs.script(version_script());
    }
    std::string args() { return sb.exists("args") ? sb.read("args") : "(never ran)"; }
    std::string remote_command() { return "[" + fs.program() + " server]\n"; }
};

TEST_F(RemoteShell, ArgumentVector)
{
    const std::string rsh = sb.top() + "/bin/rsh";
    const struct {
        std::string root, env, value;
        std::string argv; // after the program
    } cases[] = {
        {":ext:host.example:/repo", "ZUB_RSH", rsh, "[host.example]\n"},
        {":ext:ann@host.example:/repo", "ZUB_RSH", rsh, "[-l]\n[ann]\n[host.example]\n"},
        {":extssh:ann@h:/repo", "ZUB_SSH", rsh, "[-l]\n[ann]\n[h]\n"},
    };
    for (const auto &c : cases) {
        sb.unsetenv("ZUB_RSH");
        sb.unsetenv("ZUB_SSH");
        sb.setenv(c.env, c.value);
        Result r = sb.run({"-d", c.root, "version"});
        expect_ok(r, version_out);
        EXPECT_EQ(args(), "[" + rsh + "]\n" + c.argv + remote_command()) << c.root;
    }
    EXPECT_EQ(fs.log(), startup_requests() + "version\n" + startup_requests() + "version\n" +
                            startup_requests() + "version\n");
}

// Without the variables the programs are found on PATH by their default
// names: remsh for ext, ssh for extssh.
TEST_F(RemoteShell, DefaultPrograms)
{
    sb.write("defaults/remsh", fake_rsh);
    sb.write("defaults/ssh", fake_rsh);
    ::chmod((sb.top() + "/defaults/remsh").c_str(), 0755);
    ::chmod((sb.top() + "/defaults/ssh").c_str(), 0755);
    // The harness hands its own PATH on, ahead of a sandbox's.
    const char *old = getenv("PATH");
    const std::string saved = old ? old : "/usr/bin:/bin";
    ::setenv("PATH", (sb.top() + "/defaults:" + saved).c_str(), 1);
    Result ext = sb.run({"-d", ":ext:h:/repo", "version"});
    std::string ext_args = args();
    Result extssh = sb.run({"-d", ":extssh:h:/repo", "version"});
    ::setenv("PATH", saved.c_str(), 1);
    expect_ok(ext, version_out);
    EXPECT_EQ(ext_args, "[" + sb.top() + "/defaults/remsh]\n[h]\n" + remote_command());
    expect_ok(extssh, version_out);
    EXPECT_EQ(args(), "[" + sb.top() + "/defaults/ssh]\n[h]\n" + remote_command());
}

// ZUB_SERVER names the program the remote shell starts; by default "zub".
TEST_F(RemoteShell, ServerProgramDefault)
{
    sb.setenv("ZUB_RSH", sb.top() + "/bin/rsh");
    sb.unsetenv("ZUB_SERVER");
    Result r = sb.run({"-d", ":ext:h:/repo", "version"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(args(), "[" + sb.top() + "/bin/rsh]\n[h]\n[zub server]\n");
}

TEST_F(RemoteShell, TraceLine)
{
    const std::string rsh = sb.top() + "/bin/rsh";
    sb.setenv("ZUB_RSH", rsh);
    Result r = sb.run({"-t", "-d", ":ext:ann@h:/repo", "version"});
    EXPECT_EQ(r.status, 0) << r.err;
    expect_lines(r.err, {" -> Starting server: " + rsh + " -l ann h " + fs.program() + " server "});
}

TEST_F(ClientConnection, ForkTraceLine)
{
    fs.script(version_script());
    Result r = zub({"-t"});
    EXPECT_EQ(r.status, 0) << r.err;
    expect_lines(r.err, {" -> Forking server: " + fs.program() + " server"});
}

// ---- A real sshd on the loopback ----

// sshd on a free 127.0.0.1 port with its own host key, authorized key and
// configuration in the sandbox; stopped when the test ends.
class RealSsh : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (access("/usr/sbin/sshd", X_OK) != 0 || access("/usr/bin/ssh", X_OK) != 0 ||
            access("/usr/bin/ssh-keygen", X_OK) != 0)
            SKIP_UNLESS_CI("sshd, ssh or ssh-keygen is not installed");
        dir = sb.top() + "/ssh";
        sb.mkdir("ssh");
        ASSERT_EQ(run("ssh-keygen -q -t ed25519 -N '' -f " + dir + "/host_key"), 0);
        ASSERT_EQ(run("ssh-keygen -q -t ed25519 -N '' -f " + dir + "/id"), 0);
        // zub (and so ssh) runs as the test account when the tests run as
        // root; the key must be readable by it, and by it alone. That
        // account is locked and has no login shell, so it logs into the
        // super-user's, whom only this sshd lets the key in.
        if (geteuid() == 0) {
            const passwd *pw = getpwnam(ZUB_TEST_USER);
            ASSERT_NE(pw, nullptr);
            ASSERT_EQ(chown((dir + "/id").c_str(), pw->pw_uid, pw->pw_gid), 0);
            login = "root";
        } else {
            login = getpwuid(geteuid())->pw_name;
        }
        ::chmod((dir + "/id").c_str(), 0600);
        ::chmod((dir + "/host_key").c_str(), 0600);
        sb.write("ssh/authorized_keys", sb.read("ssh/id.pub"));
        port = free_port();
        sb.write("ssh/known_hosts",
                 "[127.0.0.1]:" + std::to_string(port) + " " + sb.read("ssh/host_key.pub"));
        sb.write("ssh/sshd_config",
                 "ListenAddress 127.0.0.1\n"
                 "Port " + std::to_string(port) + "\n"
                 "HostKey " + dir + "/host_key\n"
                 "AuthorizedKeysFile " + dir + "/authorized_keys\n"
                 "PidFile " + dir + "/sshd.pid\n"
                 "StrictModes no\nUsePAM no\nPasswordAuthentication no\n"
                 "KbdInteractiveAuthentication no\nPubkeyAuthentication yes\n"
                 "PermitRootLogin prohibit-password\n"
                 // The scripted server finds its fixture and log through these.
                 "AcceptEnv FAKE_SERVER_SCRIPT FAKE_SERVER_LOG\nLogLevel ERROR\n");
        if (geteuid() == 0)
            ::mkdir("/run/sshd", 0755);
        // The wrapper the client runs as its remote shell.
        sb.write("ssh/wrapper",
                 "#!/bin/sh\nexec /usr/bin/ssh -F /dev/null -p " + std::to_string(port) + " -i " + dir +
                     "/id -o UserKnownHostsFile=" + dir +
                     "/known_hosts -o StrictHostKeyChecking=yes -o BatchMode=yes"
                     " -o ConnectTimeout=10 -o SendEnv=FAKE_SERVER_SCRIPT"
                     " -o SendEnv=FAKE_SERVER_LOG \"$@\"\n");
        ::chmod((dir + "/wrapper").c_str(), 0755);
        start_sshd();
    }
    void TearDown() override
    {
        if (sshd > 0) {
            ::kill(sshd, SIGTERM);
            ::waitpid(sshd, nullptr, 0);
        }
    }
    static int run(const std::string &cmd)
    {
        int status = 0;
        shell_output(cmd + " 2>&1", &status);
        return status;
    }
    // A port nobody listens on now (the kernel's choice).
    static int free_port()
    {
        int s = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a);
        socklen_t len = sizeof a;
        getsockname(s, reinterpret_cast<sockaddr *>(&a), &len);
        close(s);
        return ntohs(a.sin_port);
    }
    void start_sshd()
    {
        std::string config = dir + "/sshd_config";
        std::string errlog = dir + "/sshd.err";
        sshd = fork();
        ASSERT_GE(sshd, 0);
        if (sshd == 0) {
            execl("/usr/sbin/sshd", "/usr/sbin/sshd", "-D", "-f", config.c_str(), "-E", errlog.c_str(),
                  static_cast<char *>(nullptr));
            _exit(127);
        }
        // Ready once it accepts a connection; bounded.
        for (int i = 0; i < 200; ++i) {
            int s = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(static_cast<uint16_t>(port));
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            int ok = connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a);
            close(s);
            if (ok == 0)
                return;
            if (waitpid(sshd, nullptr, WNOHANG) == sshd) {
                sshd = -1;
                FAIL() << "sshd ended: "
                       << (sb.exists("ssh/sshd.err") ? sb.read("ssh/sshd.err") : "");
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        FAIL() << "sshd did not start listening";
    }

    Sandbox sb;
    FakeServer fs{sb};
    std::string dir, login;
    int port = 0;
    pid_t sshd = -1;
};

TEST_F(RealSsh, ExtThroughSshd)
{
    fs.script(version_script());
    sb.setenv("ZUB_RSH", dir + "/wrapper");
    Result r = sb.run({"-d", ":ext:" + login + "@127.0.0.1:/repo", "version"}, "", 30);
    expect_ok(r, version_out);
    EXPECT_EQ(fs.log(), startup_requests() + "version\n");
}

} // namespace
