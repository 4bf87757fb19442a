// :gserver: connections in a throwaway Kerberos realm on 127.0.0.1 (made by
// tests/cli/kdc_fixture.sh): the real client against `zub pserver` behind an
// inetd-style launcher, with and without integrity wrapping; a relay that
// damages the wrapped stream; the test's own client for what the real one
// never sends; principals the server lets in or not; and a scripted listener
// for the server's answers during the token exchange.

#include "harness.h"
#include "server_session.h"

#include <gssapi/gssapi.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace zubtest;

namespace {

// The local account the client's principal is named after, so that the
// server maps it to the account the client runs as.
std::string client_user()
{
    if (geteuid() == 0)
        return ZUB_TEST_USER;
    struct passwd *pw = getpwuid(getuid());
    return pw ? pw->pw_name : "";
}

// A principal with no local account behind it.
const char *const UNMAPPED = "zubnosuchuser";

// The realm, made once per test program run and removed at its end.
struct Realm {
    std::string dir;
    std::map<std::string, std::string> state;

    bool start()
    {
        char templ[] = "/tmp/zub-kdc.XXXXXX";
        if (mkdtemp(templ) == nullptr)
            return false;
        dir = templ;
        std::string cmd = "sh " ZUB_SOURCE_DIR "/tests/cli/kdc_fixture.sh start " + dir + " " +
                          client_user() + " " + UNMAPPED + " 2>&1";
        int status = 0;
        std::string out = shell_output(cmd, &status);
        if (status != 0) {
            ADD_FAILURE() << "kdc fixture: " << out;
            dir.clear();
            return false;
        }
        std::ifstream in(dir + "/state");
        for (std::string line; std::getline(in, line);) {
            auto eq = line.find('=');
            if (eq != std::string::npos)
                state[line.substr(0, eq)] = line.substr(eq + 1);
        }
        return true;
    }
    void stop()
    {
        if (!dir.empty())
            shell_output("sh " ZUB_SOURCE_DIR "/tests/cli/kdc_fixture.sh stop " + dir);
        dir.clear();
    }
    std::string ccache(const std::string &principal) const
    {
        return "FILE:" + dir + "/ccache." + principal;
    }
};

Realm *realm;

// A listening socket on a free port of 127.0.0.1.
int listen_socket(int *port)
{
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(s, 4) != 0) {
        close(s);
        return -1;
    }
    socklen_t len = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr *>(&a), &len);
    *port = ntohs(a.sin_port);
    return s;
}

// `zub [--allow-root=R] pserver` per connection behind an inetd-style
// launcher on a free port of 127.0.0.1: the connection is the server's
// standard input, output and error, as inetd gives it. The launcher is
// bounded in time and stopped by its pid.
class Launcher {
public:
    Launcher(const std::vector<std::string> &zub_args)
    {
        for (int tries = 0; tries < 20 && port_ == 0; tries++) {
            // A port the system just handed out is one no other test of a
            // parallel run is about to take.
            int port = 0;
            int probe = listen_socket(&port);
            if (probe < 0)
                continue;
            close(probe);
            std::vector<std::string> words = {
                "timeout", "120", "systemd-socket-activate", "--accept", "--inetd",
                "--listen=127.0.0.1:" + std::to_string(port),
                "--setenv=KRB5_CONFIG=" + realm->state["krb5_config"],
                "--setenv=KRB5_KTNAME=FILE:" + realm->state["server_keytab"],
                "--setenv=HOME=" + realm->dir, "--setenv=PATH=/usr/bin:/bin"};
            for (const char *name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
                if (const char *v = getenv(name))
                    words.push_back(std::string("--setenv=") + name + "=" + v);
            words.insert(words.end(), {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1", ZUB_BINARY});
            words.insert(words.end(), zub_args.begin(), zub_args.end());
            std::vector<char *> argv;
            for (auto &w : words)
                argv.push_back(w.data());
            argv.push_back(nullptr);
            pid_ = fork();
            if (pid_ == 0) {
                setpgid(0, 0);
                int devnull = open("/dev/null", O_WRONLY);
                dup2(devnull, 2);
                execvp(argv[0], argv.data());
                _exit(127);
            }
            if (wait_listening(port))
                port_ = port;
            else
                reap();
        }
    }
    ~Launcher() { reap(); }
    Launcher(const Launcher &) = delete;
    Launcher &operator=(const Launcher &) = delete;
    int port() const { return port_; }

private:
    bool wait_listening(int port)
    {
        for (int i = 0; i < 100; i++) {
            int status;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return false;
            }
            int s = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(static_cast<uint16_t>(port));
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            // A probe that connects costs the launcher one short-lived
            // server, which reads end of input at once.
            bool ok = connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
            close(s);
            // Whoever answered, it is ours only while ours still runs.
            if (ok)
                return waitpid(pid_, &status, WNOHANG) == 0;
            usleep(50000);
        }
        return false;
    }
    void reap()
    {
        if (pid_ > 0) {
            kill(-pid_, SIGTERM);
            int status;
            waitpid(pid_, &status, 0);
        }
        pid_ = -1;
    }
    pid_t pid_ = -1;
    int port_ = 0;
};

int connect_to(int port)
{
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        close(s);
        return -1;
    }
    return s;
}

// Accepts one connection within 30 seconds, or -1.
int accept_one(int ls)
{
    pollfd p{ls, POLLIN, 0};
    if (poll(&p, 1, 30000) != 1)
        return -1;
    return accept(ls, nullptr, nullptr);
}

// A listening socket on 127.0.0.1 whose one connection a thread serves
// with the subclass's serve(); the destructor waits for it to end.
class OneConnection {
public:
    OneConnection(const OneConnection &) = delete;
    OneConnection &operator=(const OneConnection &) = delete;
    int port() const { return port_; }
    // Until the connection has ended.
    void wait()
    {
        if (thread_.joinable())
            thread_.join();
    }

protected:
    OneConnection() { ls_ = listen_socket(&port_); }
    // Called last by each subclass's constructor, once it is complete.
    void start()
    {
        thread_ = std::thread([this] {
            int c = accept_one(ls_);
            if (c >= 0) {
                serve(c);
                close(c);
            }
        });
    }
    // Subclasses call this in their own destructor, before their members go.
    void finish()
    {
        wait();
        close(ls_);
        ls_ = -1;
    }
    ~OneConnection() = default;
    virtual void serve(int c) = 0;

private:
    int port_ = 0, ls_ = -1;
    std::thread thread_;
};

// One connection relayed to the launcher; once the client has asked for
// wrapping, the 20th byte the server sends after that is flipped: inside
// the first wrapped packet, past its length.
class FlippingRelay : public OneConnection {
public:
    explicit FlippingRelay(int server_port) : server_port_(server_port) { start(); }
    ~FlippingRelay() { finish(); }
    bool flipped() const { return flipped_; }

private:
    void serve(int c) override
    {
        int s = connect_to(server_port_);
        if (s < 0)
            return;
        std::string from_client;
        bool asked = false;
        long after = 0;
        pollfd p[2] = {{c, POLLIN, 0}, {s, POLLIN, 0}};
        char buf[4096];
        while (poll(p, 2, 30000) > 0) {
            if (p[0].revents) {
                ssize_t n = read(c, buf, sizeof buf);
                if (n <= 0)
                    break;
                if (!asked) {
                    from_client.append(buf, static_cast<size_t>(n));
                    asked = from_client.find("Gssapi-authenticate\n") != std::string::npos;
                }
                if (write(s, buf, static_cast<size_t>(n)) != n)
                    break;
            }
            if (p[1].revents) {
                ssize_t n = read(s, buf, sizeof buf);
                if (n <= 0)
                    break;
                for (ssize_t i = 0; asked && i < n; i++, after++)
                    if (after == 19) {
                        buf[i] = static_cast<char>(buf[i] ^ 0x01);
                        flipped_ = true;
                    }
                if (write(c, buf, static_cast<size_t>(n)) != n)
                    break;
            }
        }
        close(s);
    }
    int server_port_;
    std::atomic<bool> flipped_{false};
};

// A listener that takes the client's request line and token and answers
// with reply, then closes; it keeps what it read.
class TokenListener : public OneConnection {
public:
    explicit TokenListener(std::string reply) : reply_(std::move(reply)) { start(); }
    ~TokenListener() { finish(); }
    // The request line and the token's length (after wait).
    const std::string &line() const { return line_; }
    int token_length() const { return token_length_; }

private:
    bool read_exactly(int fd, char *p, size_t n)
    {
        while (n > 0) {
            pollfd pf{fd, POLLIN, 0};
            if (poll(&pf, 1, 30000) != 1)
                return false;
            ssize_t got = read(fd, p, n);
            if (got <= 0)
                return false;
            p += got;
            n -= static_cast<size_t>(got);
        }
        return true;
    }
    void serve(int c) override
    {
        char ch;
        while (read_exactly(c, &ch, 1)) {
            line_ += ch;
            if (ch == '\n')
                break;
        }
        unsigned char len[2];
        if (read_exactly(c, reinterpret_cast<char *>(len), 2)) {
            token_length_ = len[0] * 256 + len[1];
            std::vector<char> token(static_cast<size_t>(token_length_));
            if (read_exactly(c, token.data(), token.size()) &&
                write(c, reply_.data(), reply_.size()) != static_cast<ssize_t>(reply_.size()))
                token_length_ = -1;
        }
    }
    std::string reply_;
    std::string line_;
    int token_length_ = -1;
};

// 1 when text is a non-empty sequence of whole length-prefixed packets,
// each longer than the integrity token's own overhead.
bool all_packets(const std::string &text)
{
    size_t pos = 0, count = 0;
    while (pos + 2 <= text.size()) {
        size_t n = static_cast<unsigned char>(text[pos]) * 256u + static_cast<unsigned char>(text[pos + 1]);
        if (n < 16)
            return false;
        pos += 2 + n;
        count++;
    }
    return count > 0 && pos == text.size();
}

// The client's end of a :gserver: connection, spoken by the test itself:
// the token dialogue, then plain lines and wrapped packets of its choice.
class GssClient {
public:
    ~GssClient()
    {
        OM_uint32 minor;
        if (ctx_ != GSS_C_NO_CONTEXT)
            gss_delete_sec_context(&minor, &ctx_, GSS_C_NO_BUFFER);
        if (sock_ >= 0)
            close(sock_);
    }
    // Through "I LOVE YOU"; false with *why set when it did not get there.
    bool authenticate(int port, std::string *why)
    {
        sock_ = connect_to(port);
        if (sock_ < 0)
            return (*why = "no connection"), false;
        send_plain("BEGIN GSSAPI REQUEST\n");
        std::string service = "zub@localhost";
        gss_buffer_desc nb{service.size(), service.data()};
        OM_uint32 minor;
        gss_name_t name;
        if (gss_import_name(&minor, &nb, GSS_C_NT_HOSTBASED_SERVICE, &name) != GSS_S_COMPLETE)
            return (*why = "import"), false;
        std::string reply;
        OM_uint32 major;
        bool first = true;
        do {
            gss_buffer_desc in{reply.size(), reply.data()}, out{0, nullptr};
            major = gss_init_sec_context(&minor, GSS_C_NO_CREDENTIAL, &ctx_, name, GSS_C_NULL_OID,
                                         GSS_C_MUTUAL_FLAG | GSS_C_REPLAY_FLAG, 0,
                                         GSS_C_NO_CHANNEL_BINDINGS, first ? GSS_C_NO_BUFFER : &in,
                                         nullptr, &out, nullptr, nullptr);
            first = false;
            if (major != GSS_S_COMPLETE && major != GSS_S_CONTINUE_NEEDED)
                return (*why = "init_sec_context"), false;
            if (out.length != 0) {
                send_plain(framed(std::string(static_cast<char *>(out.value), out.length)));
                gss_release_buffer(&minor, &out);
                std::string len;
                if (!read_exactly(2, &len))
                    return (*why = "no reply token"), false;
                if (!read_exactly(length_of(len), &reply))
                    return (*why = "reply token cut short"), false;
            }
        } while (major == GSS_S_CONTINUE_NEEDED);
        gss_release_name(&minor, &name);
        std::string answer;
        if (!read_exactly(strlen("I LOVE YOU\n"), &answer) || answer != "I LOVE YOU\n")
            return (*why = "answer " + answer), false;
        return true;
    }
    void send_plain(const std::string &text)
    {
        ASSERT_EQ(write(sock_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
    // The server reads end of input after what was sent.
    void end_requests() { ::shutdown(sock_, SHUT_WR); }
    // One packet with data wrapped in it; flip damages one byte of the token.
    void send_wrapped(const std::string &data, bool flip = false)
    {
        std::string token = wrap(framed(data));
        if (flip)
            token[token.size() / 2] = static_cast<char>(token[token.size() / 2] ^ 0x01);
        send_plain(framed(token));
    }
    // The data of every packet until the server closes the connection.
    std::string wrapped_until_end()
    {
        std::string all, len, token;
        while (read_exactly(2, &len) && read_exactly(length_of(len), &token)) {
            std::string plain = unwrap(token);
            if (plain.size() < 2 || length_of(plain) + 2 != plain.size())
                return all + "<bad packet>";
            all += plain.substr(2);
        }
        return all;
    }

private:
    static std::string framed(const std::string &s)
    {
        return std::string{static_cast<char>(s.size() >> 8), static_cast<char>(s.size() & 0xff)} + s;
    }
    static size_t length_of(const std::string &s)
    {
        return static_cast<unsigned char>(s[0]) * 256u + static_cast<unsigned char>(s[1]);
    }
    std::string wrap(const std::string &s)
    {
        OM_uint32 minor;
        gss_buffer_desc in{s.size(), const_cast<char *>(s.data())}, out{0, nullptr};
        if (gss_wrap(&minor, ctx_, 0, GSS_C_QOP_DEFAULT, &in, nullptr, &out) != GSS_S_COMPLETE)
            return "";
        std::string t(static_cast<char *>(out.value), out.length);
        gss_release_buffer(&minor, &out);
        return t;
    }
    std::string unwrap(const std::string &s)
    {
        OM_uint32 minor;
        gss_buffer_desc in{s.size(), const_cast<char *>(s.data())}, out{0, nullptr};
        if (gss_unwrap(&minor, ctx_, &in, &out, nullptr, nullptr) != GSS_S_COMPLETE)
            return "<unwrap failed>";
        std::string t(static_cast<char *>(out.value), out.length);
        gss_release_buffer(&minor, &out);
        return t;
    }
    bool read_exactly(size_t n, std::string *into)
    {
        into->assign(n, '\0');
        size_t have = 0;
        while (have < n) {
            pollfd p{sock_, POLLIN, 0};
            if (poll(&p, 1, 30000) != 1)
                return false;
            ssize_t got = read(sock_, into->data() + have, n - have);
            if (got <= 0)
                return false;
            have += static_cast<size_t>(got);
        }
        return true;
    }
    int sock_ = -1;
    gss_ctx_id_t ctx_ = GSS_C_NO_CONTEXT;
};

class Gserver : public ::testing::Test {
  protected:
    static void SetUpTestSuite()
    {
        realm = new Realm;
        if (!realm->start()) {
            delete realm;
            realm = nullptr;
        }
    }
    static void TearDownTestSuite()
    {
        if (realm)
            realm->stop();
        delete realm;
        realm = nullptr;
    }
    void SetUp() override
    {
        ASSERT_NE(realm, nullptr) << "no Kerberos realm";
        sb.setenv("KRB5_CONFIG", realm->state["krb5_config"]);
        sb.setenv("KRB5CCNAME", realm->ccache(client_user()));
        // Working copies and the files the stories write share one place.
        sb.chdir("");
        // For the test's own client.
        ::setenv("KRB5_CONFIG", realm->state["krb5_config"].c_str(), 1);
        ::setenv("KRB5CCNAME", realm->ccache(client_user()).c_str(), 1);
    }

    // A repository with module mod (files f and g) imported.
    std::string repository(const std::string &path = "repo")
    {
        std::string repo = make_repository(sb, path);
        sb.write("src/f", "first line\n");
        sb.write("src/g", "other file\n");
        EXPECT_EQ(import_tree(sb, repo, "src", "mod").status, 0);
        return repo;
    }
    std::string root(int port, const std::string &repo) const
    {
        return ":gserver:localhost:" + std::to_string(port) + repo;
    }

    Sandbox sb;
};

// checkout, a change, commit and update in a fresh working copy: the
// results of each step, and the archive left behind.
struct Outcome {
    std::vector<Result> steps;
    std::string archive, file;
};

Outcome story(Sandbox &sb, const std::vector<std::string> &global, const std::string &root,
              const std::string &repo)
{
    Outcome o;
    auto run = [&](const std::vector<std::string> &args) {
        std::vector<std::string> all = global;
        all.insert(all.end(), {"-d", root});
        all.insert(all.end(), args.begin(), args.end());
        o.steps.push_back(sb.run(all));
    };
    run({"checkout", "mod"});
    sb.write("mod/f", "first line\nsecond line\n");
    sb.chdir("mod");
    run({"commit", "-m", "two lines"});
    sb.chdir("");
    run({"checkout", "-d", "again", "mod"});
    o.archive = sb.read(repo + "/mod/f,v");
    o.file = sb.read("again/f");
    return o;
}

TEST_F(Gserver, CheckoutAndCommitGiveWhatTheLocalRunGives)
{
    const std::vector<std::vector<std::string>> globals = {{}, {"-a"}, {"-a", "-z3"}, {"-z3"}};
    for (const auto &global : globals) {
        std::string g;
        for (const auto &w : global)
            g += w + " ";
        // The same paths twice: once locally, then through the server.
        std::string repo = repository();
        Outcome local = story(sb, {}, repo, repo);
        shell_output("rm -rf " + repo + " " + sb.top() + "/mod " + sb.top() + "/again");

        repo = repository();
        Launcher l({"--allow-root=" + repo, "pserver"});
        ASSERT_NE(l.port(), 0);
        Outcome gss = story(sb, global, root(l.port(), repo), repo);
        ASSERT_EQ(gss.steps.size(), local.steps.size());
        for (size_t i = 0; i < gss.steps.size(); i++) {
            EXPECT_EQ(gss.steps[i].status, 0) << g << "step " << i << ": " << gss.steps[i].err;
            EXPECT_EQ(gss.steps[i].out, local.steps[i].out) << g << "step " << i;
            EXPECT_EQ(gss.steps[i].err, local.steps[i].err) << g << "step " << i;
        }
        EXPECT_EQ(gss.file, "first line\nsecond line\n") << g;
        // The revision is the mapped user's.
        EXPECT_NE(gss.archive.find("author " + client_user() + ";"), std::string::npos) << g;
        shell_output("rm -rf " + repo + " " + sb.top() + "/mod " + sb.top() + "/again");
    }
}

TEST_F(Gserver, WrappedStreamCarriesNoPlainRequests)
{
    std::string repo = repository();
    Launcher l({"--allow-root=" + repo, "pserver"});
    ASSERT_NE(l.port(), 0);
    // The client's log lies beneath the wrapping: it holds what travels.
    for (bool wrap : {false, true}) {
        std::string log = sb.top() + (wrap ? "/wrapped" : "/plain");
        sb.setenv("ZUB_CLIENT_LOG", log);
        std::vector<std::string> args;
        if (wrap)
            args.push_back("-a");
        args.insert(args.end(), {"-d", root(l.port(), repo), "checkout", "-d", wrap ? "w" : "p", "mod"});
        Result r = sb.run(args);
        ASSERT_EQ(r.status, 0) << r.err;
        std::string sent = sb.read(log + ".in");
        std::string got = sb.read(log + ".out");
        // Requests are plain up to the one that asks for wrapping, the
        // answers up to the "ok" of valid-requests; then only packets (whose
        // data stays readable: the wrapping checks, it does not hide).
        size_t asked = sent.find("UseUnchanged\nGssapi-authenticate\n");
        EXPECT_EQ(asked != std::string::npos, wrap);
        if (!wrap) {
            EXPECT_NE(sent.find("\nco\n"), std::string::npos);
            continue;
        }
        EXPECT_TRUE(all_packets(sent.substr(asked + strlen("UseUnchanged\nGssapi-authenticate\n"))));
        size_t ok = got.find("\nok\n");
        ASSERT_NE(ok, std::string::npos);
        EXPECT_TRUE(all_packets(got.substr(ok + 4)));
    }
}

TEST_F(Gserver, FlippedByteInTheWrappedStreamIsFatal)
{
    std::string repo = repository();
    Launcher l({"--allow-root=" + repo, "pserver"});
    ASSERT_NE(l.port(), 0);
    FlippingRelay relay(l.port());
    Result r = sb.run({"-a", "-d", root(relay.port(), repo), "checkout", "mod"});
    relay.wait();
    EXPECT_TRUE(relay.flipped());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "zub [checkout aborted]: gss_unwrap failed\n");
    EXPECT_FALSE(sb.exists("mod/f"));
}

// The test's own client, authenticated, with the server asked to wrap.
class GserverWrapped : public Gserver {
  protected:
    void SetUp() override
    {
        Gserver::SetUp();
        std::string repo = repository();
        launcher = std::make_unique<Launcher>(std::vector<std::string>{"--allow-root=" + repo, "pserver"});
        ASSERT_NE(launcher->port(), 0);
        std::string why;
        ASSERT_TRUE(c.authenticate(launcher->port(), &why)) << why;
        c.send_plain("Root " + repo + "\n" + valid_responses_line + "Gssapi-authenticate\n");
    }
    std::unique_ptr<Launcher> launcher;
    GssClient c;
};

TEST_F(GserverWrapped, SecondGssapiAuthenticateChangesNothing)
{
    // Wrapped once more, a second request would make the server expect
    // packets inside packets, and the noop would never be understood.
    c.send_wrapped("Gssapi-authenticate\n");
    c.send_wrapped("noop\nversion\n");
    c.send_wrapped("noop\n");
    c.end_requests();
    std::string answer = c.wrapped_until_end();
    ASSERT_GE(answer.size(), 9u) << answer;
    EXPECT_EQ(answer.substr(0, 3), "ok\n");
    EXPECT_EQ(answer.substr(answer.size() - 6), "ok\nok\n");
    EXPECT_NE(answer.find("\nM "), std::string::npos) << answer;
}

TEST_F(GserverWrapped, ServerEndsOnAPacketThatFailsItsCheck)
{
    c.send_wrapped("noop\n");
    c.send_wrapped("noop\n", true);
    c.send_wrapped("noop\n");
    // The first noop is answered, the damaged packet ends the connection:
    // the third is never read.
    EXPECT_EQ(c.wrapped_until_end(), "ok\nE zub [server aborted]: gss_unwrap failed\n");
}

TEST_F(Gserver, ServerRefusalsReachTheClientAsText)
{
    std::string repo = repository();
    struct Case {
        const char *name;
        std::vector<std::string> server;
        std::string ccache, err;
    } cases[] = {
        {"unmapped principal", {"--allow-root=" + repo, "pserver"}, realm->ccache(UNMAPPED),
         "zub [checkout aborted]: error from server localhost: zub [pserver aborted]: access "
         "denied\n"},
        {"no --allow-root", {"pserver"}, realm->ccache(client_user()),
         "zub [checkout aborted]: error from server localhost: error 0 Server configuration "
         "missing --allow-root in inetd.conf\n"},
    };
    for (const auto &c : cases) {
        Launcher l(c.server);
        ASSERT_NE(l.port(), 0);
        sb.setenv("KRB5CCNAME", c.ccache);
        Result r = sb.run({"-d", root(l.port(), repo), "checkout", "mod"});
        expect_fails(r, c.err);
        EXPECT_EQ(r.out, "") << c.name;
        EXPECT_FALSE(sb.exists("mod")) << c.name;
    }
}

TEST_F(Gserver, AnswersToTheTokenByTheirFirstTwoBytes)
{
    struct Case {
        const char *name;
        std::string reply, err;
    } cases[] = {
        {"an error line", "E no such luck\nmore\n",
         "zub [checkout aborted]: error from server localhost: E no such luck\n"},
        {"1025 is text", std::string("\x04\x01", 2) + "abc\n",
         "zub [checkout aborted]: error from server localhost: \x04\x01" "abc\n"},
        {"nothing at all", "", "zub [checkout aborted]: recv() from server localhost: EOF\n"},
        {"a token cut short", std::string("\x00\x10", 2) + "abc",
         "zub [checkout aborted]: recv() from server localhost: EOF\n"},
    };
    for (const auto &c : cases) {
        TokenListener fake(c.reply);
        Result r = sb.run({"-d", root(fake.port(), "/repo"), "checkout", "mod"});
        fake.wait();
        EXPECT_EQ(fake.line(), "BEGIN GSSAPI REQUEST\n") << c.name;
        EXPECT_GT(fake.token_length(), 0) << c.name;
        EXPECT_EQ(r.status, 1) << c.name;
        EXPECT_EQ(r.err, c.err) << c.name;
    }

    // 1024 is still a token: the client's context set-up is given it, and
    // refuses such garbage.
    TokenListener fake(std::string("\x04\x00", 2) + std::string(1024, 'x'));
    Result r = sb.run({"-d", root(fake.port(), "/repo"), "checkout", "mod"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("zub checkout: GSSAPI authentication failed: ", 0), 0) << r.err;
    EXPECT_NE(r.err.find("\nzub [checkout aborted]: GSSAPI authentication failed: "),
              std::string::npos)
        << r.err;
}

} // namespace
