// Logging in to a password server and out again, as a user does it: the
// prompt, the server's verdict, and the password file ~/.zubpass that keeps
// the scrambled password for the commands that follow. The server is the
// real one, behind a launcher on 127.0.0.1, serving a repository whose
// ZUBROOT/passwd admits alice with the password "secret".

#include "harness.h"
#include "pserver_launcher.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

using namespace zubtest;

namespace {

// crypt(3) hashes of "secret" and "changed".
const char SECRET_HASH[] = "$6$zubtestsalt$mIX4ks47wbCv8CE.t4AcZtd23QGzjEf9vV/qRiXeSCKYSB3GV."
                           "D7Vq2ZiD8EBmuMvZ3NSdOojaN.7BfDmZvrh1";
const char CHANGED_HASH[] = "$6$zubtestsalt$MW/9l9AGakWSf1U9vHgVFto/uzqYNHqZYw31VaPGmNspzy12J0"
                            "NdcW6mX.RzevwxfRmI7byxbFOPa5fQ2/OCz0";
// The same passwords as the password file keeps them, scrambled.
const char SECRET_SCRAMBLED[] = "A,:<-:+";
const char CHANGED_SCRAMBLED[] = "A<7>18:;";
// Another user's line, which every change must keep.
const char BOB[] = "/1 :pserver:bob@elsewhere.example:2401/r Abob\n";

// The system account the repository's accounts work as: the one zub runs as.
std::string system_user()
{
    if (geteuid() == 0)
        return ZUB_TEST_USER;
    struct passwd *pw = getpwuid(getuid());
    return pw ? pw->pw_name : "";
}

class Login : public ::testing::Test {
  protected:
    Sandbox sb;
    std::string repo;
    std::unique_ptr<PserverLauncher> server;
    std::string port;

    void SetUp() override
    {
        // Without a controlling terminal the prompt reads standard input,
        // whatever terminal the tests were started from.
        sb.before_exec([] { setsid(); });
        repo = sb.top() + "/repo";
        ASSERT_EQ(sb.run({"-d", repo, "init"}).status, 0);
        set_password_hash(SECRET_HASH);
        server = std::make_unique<PserverLauncher>(PserverOptions{.roots = {repo}});
        port = std::to_string(server->port());
    }

    void set_password_hash(const std::string &hash)
    {
        sb.write("repo/ZUBROOT/passwd", "alice:" + hash + ":" + system_user() + "\n");
    }
    // The root as the user writes it, with a password in it or not; the
    // port stays when the server is stopped.
    std::string root(const std::string &password = "") const
    {
        return ":pserver:alice" + (password.empty() ? "" : ":" + password) + "@127.0.0.1:" +
               port + repo;
    }
    // The root as the password file keys it.
    std::string canonical() const { return root(); }
    std::string passfile() const { return sb.home() + "/.zubpass"; }
    std::string entry(const char *scrambled) const
    {
        return "/1 " + canonical() + " " + scrambled + "\n";
    }
    std::string no_passfile(const std::string &command) const
    {
        return "zub " + command + ": warning: failed to open " + passfile() +
               " for reading: No such file or directory\n";
    }
    std::string refused(const std::string &command) const
    {
        return "zub " + command + ": authorization failed: server 127.0.0.1 rejected access to " +
               repo + " for user alice\n";
    }

    Result login(const std::string &typed, const std::vector<std::string> &global = {})
    {
        std::vector<std::string> args = global;
        args.insert(args.end(), {"-d", root(), "login"});
        return sb.run(args, typed);
    }
    Result logout(const std::vector<std::string> &global = {})
    {
        std::vector<std::string> args = global;
        args.insert(args.end(), {"-d", root(), "logout"});
        return sb.run(args);
    }
    // A command that needs the server to accept the stored password.
    Result connect() { return sb.run({"-d", root(), "version"}); }

    struct stat file_stat() const
    {
        struct stat st {};
        stat(passfile().c_str(), &st);
        return st;
    }
};

TEST_F(Login, RightPasswordIsStoredAndServesLaterCommands)
{
    Result r = login("secret\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Logging in to " + canonical() + "\n");
    // The prompt, on standard error without a terminal, then the lookup
    // of a password file that does not exist yet.
    EXPECT_EQ(r.err, "ZUB password: " + no_passfile("login"));
    EXPECT_EQ(sb.read(passfile()), entry(SECRET_SCRAMBLED));
    EXPECT_EQ(file_stat().st_mode & 07777, 0600u);

    r = connect();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
}

TEST_F(Login, WrongPasswordIsRefusedAndNothingIsStored)
{
    Result r = login("wrong\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Logging in to " + canonical() + "\n");
    EXPECT_EQ(r.err, "ZUB password: " + refused("login"));
    EXPECT_FALSE(sb.exists(passfile()));

    // Without a stored password a command sends the empty one, and its
    // refusal hints at login.
    r = connect();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, no_passfile("version") + refused("version") +
                         "zub version: used empty password; try \"zub login\" with a real "
                         "password\n");
}

TEST_F(Login, SamePasswordKeepsTheFileANewOneReplacesIt)
{
    sb.write(passfile(), BOB);
    ::chmod(passfile().c_str(), 0644);
    Result r = login("secret\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(sb.read(passfile()), BOB + entry(SECRET_SCRAMBLED));
    EXPECT_EQ(file_stat().st_mode & 07777, 0600u);
    ino_t first = file_stat().st_ino;

    // The same password again: found, verified, and the file left alone.
    r = login("secret\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "ZUB password: ");
    EXPECT_EQ(sb.read(passfile()), BOB + entry(SECRET_SCRAMBLED));
    EXPECT_EQ(file_stat().st_ino, first);

    // The account's password changes on the server: the new one replaces
    // the old line, in a new file.
    set_password_hash(CHANGED_HASH);
    EXPECT_EQ(connect().status, 1);
    r = login("changed\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "ZUB password: ");
    EXPECT_EQ(sb.read(passfile()), BOB + entry(CHANGED_SCRAMBLED));
    EXPECT_NE(file_stat().st_ino, first);
    EXPECT_EQ(file_stat().st_mode & 07777, 0600u);
    EXPECT_EQ(connect().status, 0);
}

// A line the client cannot read is skipped with a warning, silently under
// -Q, and stays through every rewrite.
TEST_F(Login, UnreadableLinesWarnUnlessQuietAndStay)
{
    std::string odd = "/2 " + canonical() + " Aodd\n";
    sb.write(passfile(), odd);
    Result r = login("secret\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "ZUB password: zub login: warning: skipping entry with unknown version (2) "
                     "in password file at line 1\n");
    EXPECT_EQ(sb.read(passfile()), odd + entry(SECRET_SCRAMBLED));

    set_password_hash(CHANGED_HASH);
    r = login("changed\n", {"-Q"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Logging in to " + canonical() + "\n");
    EXPECT_EQ(r.err, "ZUB password: ");
    EXPECT_EQ(sb.read(passfile()), odd + entry(CHANGED_SCRAMBLED));
}

TEST_F(Login, LogoutRemovesTheEntryOnly)
{
    sb.write(passfile(), BOB);
    ASSERT_EQ(login("secret\n").status, 0);
    // Logging out needs no server.
    server.reset();
    struct Case {
        const char *name;
        std::vector<std::string> global;
        std::string out, err;
    } cases[] = {
        {"the entry", {}, "Logging out of " + canonical() + "\n", ""},
        {"no entry", {}, "Logging out of " + canonical() + "\n", "zub logout: Entry not found.\n"},
        {"no entry, quietly", {"-q"}, "", "zub logout: Entry not found.\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Result r = logout(c.global);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(sb.read(passfile()), BOB);
    }
}

TEST_F(Login, DryRunVerifiesButWritesNothing)
{
    Result r = login("wrong\n", {"-n"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "ZUB password: " + refused("login"));
    r = login("secret\n", {"-n"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Logging in to " + canonical() + "\n");
    EXPECT_FALSE(sb.exists(passfile()));

    ASSERT_EQ(login("secret\n").status, 0);
    EXPECT_EQ(logout({"-n"}).status, 0);
    EXPECT_EQ(sb.read(passfile()), entry(SECRET_SCRAMBLED));
}

TEST_F(Login, PasswordInTheRootIsUsedWithoutAPrompt)
{
    Result r = sb.run({"-d", root("wrong"), "login"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, refused("login"));

    r = sb.run({"-d", root("secret"), "login"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The root is shown without its password.
    EXPECT_EQ(r.out, "Logging in to " + canonical() + "\n");
    EXPECT_EQ(r.err, no_passfile("login"));
    EXPECT_EQ(sb.read(passfile()), entry(SECRET_SCRAMBLED));
}

TEST_F(Login, NothingToReadAtThePrompt)
{
    Result r = login("");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Logging in to " + canonical() + "\n");
    EXPECT_EQ(r.err, "ZUB password: zub [login aborted]: login: Failed to read password.\n");
    EXPECT_FALSE(sb.exists(passfile()));
}

TEST_F(Login, OnlyForThePasswordServer)
{
    Result r = sb.run({"-d", repo, "login"}, "secret\n");
    expect_fails(r, "zub login: can only use `login' command with the 'pserver' method\n"
                    "zub [login aborted]: ZUBROOT: " + repo + "\n");
    EXPECT_EQ(r.out, "");
    r = sb.run({"-d", ":fork:" + repo, "logout"});
    expect_fails(r, "zub logout: can only use pserver method with `logout' command\n"
                    "zub [logout aborted]: ZUBROOT: :fork:" + repo + "\n");
    EXPECT_FALSE(sb.exists(passfile()));
}

// Neither the typed password nor its scrambled form reaches an output or
// the client's log of the traffic.
TEST_F(Login, NoPasswordInOutputsOrTheClientLog)
{
    sb.setenv("ZUB_CLIENT_LOG", sb.top() + "/clog");
    std::vector<Result> runs = {login("secret\n", {"-t"}), connect(),
                                sb.run({"-t", "-d", root("secret"), "version"})};
    for (const Result &r : runs)
        EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> texts;
    for (const Result &r : runs)
        texts.insert(texts.end(), {r.out, r.err});
    int logs = 0;
    for (const auto &e : std::filesystem::directory_iterator(sb.top()))
        if (e.path().filename().string().starts_with("clog")) {
            texts.push_back(sb.read(e.path().string()));
            ++logs;
        }
    EXPECT_GE(logs, 2);
    for (const std::string &text : texts) {
        EXPECT_EQ(text.find("secret"), std::string::npos) << text;
        EXPECT_EQ(text.find(SECRET_SCRAMBLED + 1), std::string::npos) << text;
    }
}

} // namespace
