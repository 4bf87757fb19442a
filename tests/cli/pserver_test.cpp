// The password server as a client and a launcher meet it: the dialogue
// piped into `zub --allow-root=R pserver` (every reply, every refusal), then
// real connections through socat with the real client: who the server runs
// as, what hook programs see, readers and writers, and system passwords.

#include "harness.h"
#include "pserver_launcher.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

using namespace zubtest;

namespace {

// crypt("secret") and crypt("other") with the salt "$6$zubtest$".
const std::string SECRET_HASH = "$6$zubtest$IjSs8xfdzm/njV8AwpdcU1qIDZkmtKns63bx7UYkMIJ57A19GEnhSE"
                                "vNhg34AJH9hLAh7agv3MsIQvD.WgUSb.";
const std::string OTHER_HASH = "$6$zubtest$vojw8YWQetI9KYkDkKG3ZwLvd.KgnEg8BCdbec17reCE4GvO.mowc"
                               "edH2HfuWtEHo42sbFADud9h2CMCcrXob0";

// The scrambled form the client sends: 'A', then each printable character
// other than the blank reflected within '!'..'~'.
std::string scrambled(const std::string &clear)
{
    std::string s = "A";
    for (char c : clear)
        s += c > ' ' && c < 127 ? static_cast<char>('!' + '~' - c) : c;
    return s;
}

// The account that runs zub in the stories, and so the servers' system user.
std::string runner()
{
    if (geteuid() == 0)
        return ZUB_TEST_USER;
    struct passwd *pw = getpwuid(getuid());
    return pw ? pw->pw_name : "";
}

uid_t uid_of(const std::string &name)
{
    struct passwd *pw = getpwnam(name.c_str());
    return pw ? pw->pw_uid : static_cast<uid_t>(-1);
}

bool under_ci()
{
    const char *ci = getenv("CI");
    return ci != nullptr && *ci != '\0';
}

// The five lines of a dialogue.
std::string dialogue(const std::string &kind, const std::string &repo, const std::string &user,
                     const std::string &scrambled_password)
{
    return "BEGIN " + kind + " REQUEST\n" + repo + "\n" + user + "\n" + scrambled_password +
           "\nEND " + kind + " REQUEST\n";
}

void expect_no_password(const std::string &text)
{
    for (const std::string &secret : {std::string("secret"), scrambled("secret"),
                                      std::string("Pass-1234"), scrambled("Pass-1234")})
        EXPECT_EQ(text.find(secret), std::string::npos) << text;
}

class PserverDialogue : public ::testing::Test {
  protected:
    Sandbox sb;
    std::string repo, closed;
    std::string me = runner();

    void SetUp() override
    {
        repo = make_repository(sb, "repo");
        // SystemAuth=no.
        closed = make_repository(sb, "closed");
        sb.write(closed + "/ZUBROOT/config", "SystemAuth=no\n");
        sb.write(repo + "/ZUBROOT/passwd",
                 "de:" + OTHER_HASH + ":" + me + "\n" +
                 "dev2::" + me + "\n" +
                 "dev:" + SECRET_HASH + ":" + me + "\n" +
                 "dev::" + me + "\n" +
                 "anon::" + me + "\n" +
                 "own:\n" +
                 "rooted::root\n" +
                 "rootpw:" + SECRET_HASH + ":root\n" +
                 "ghost:" + SECRET_HASH + ":no-such-account-zub\n" +
                 "star:*:" + me + "\n" +
                 "other::nobody\n" +
                 "many:" + SECRET_HASH + ":::" + me + ":ignored\n");
        sb.write(closed + "/ZUBROOT/passwd", "dev:" + SECRET_HASH + ":" + me + "\n");
    }

    Result serve(const std::string &input, const std::vector<std::string> &roots)
    {
        std::vector<std::string> args;
        for (const std::string &r : roots)
            args.push_back("--allow-root=" + r);
        args.push_back("pserver");
        return sb.run(args, input, 30);
    }
};

TEST_F(PserverDialogue, RepliesToEachDialogue)
{
    const std::string ok = scrambled("secret"), bad = scrambled("wrong");
    const std::string hate = "I HATE YOU\n", love = "I LOVE YOU\n";
    const std::string verify = "VERIFICATION", auth = "AUTH";
    const std::string root_refused = "error 0: root not allowed\n";
    const std::string fatal = "zub [pserver aborted]: ";
    const std::string line1023(1022, 'x'), line1024(1023, 'x');
    struct Case {
        const char *name;
        std::string input;
        int status;
        std::string out, err;
    } cases[] = {
        {"verification reads no requests",
         dialogue(verify, repo, "dev", ok) + "Root " + repo + "\nnoop\n", 0, love, ""},
        {"verification, wrong password", dialogue(verify, repo, "dev", bad), 1, hate, ""},
        {"login, then requests", dialogue(auth, repo, "dev", ok) + "Root " + repo + "\nnoop\n", 0,
         love + "ok\n", ""},
        {"login, wrong password", dialogue(auth, repo, "dev", bad), 1, hate, ""},
        {"the Root the handshake named, no other",
         dialogue(auth, repo, "anon", scrambled("")) + "Root " + closed + "\nnoop\n", 0,
         love + "E Protocol error: Root says \"" + closed + "\" but pserver says \"" + repo +
             "\"\nerror  \n",
         ""},
        {"no password field takes any password", dialogue(verify, repo, "anon", bad), 0, love, ""},
        {"the first line for the user counts", dialogue(verify, repo, "dev", scrambled("")), 1,
         hate, ""},
        {"names are matched whole", dialogue(verify, repo, "de", scrambled("")), 1, hate, ""},
        {"the system user after a run of colons", dialogue(auth, repo, "many", ok), 0, love, ""},
        {"the account's own name as system user", dialogue(verify, repo, "own", ok), 1,
         "E Fatal error, aborting.\nerror 0 own: no such system user\n", ""},
        {"mapped to root, verification", dialogue(verify, repo, "rooted", ok), 1, root_refused, ""},
        {"mapped to root, login", dialogue(auth, repo, "rooted", ok), 1, root_refused, ""},
        {"mapped to root, wrong password", dialogue(verify, repo, "rootpw", bad), 1, root_refused,
         ""},
        {"no system user, wrong password", dialogue(verify, repo, "ghost", bad), 1,
         "E Fatal error, aborting.\nerror 0 no-such-account-zub: no such system user\n", ""},
        {"a switch the server may not make", dialogue(auth, repo, "other", ok), 1,
         "error 0 setgid failed: Operation not permitted\n", ""},
        {"system password of root", dialogue(verify, repo, "root", ok), 1, root_refused, ""},
        {"no such system account", dialogue(verify, repo, "nosuch-zub", ok), 1,
         "E Fatal error, aborting.\nerror 0 nosuch-zub: no such user\n", ""},
        {"SystemAuth=no", dialogue(verify, closed, "anon", ok), 1,
         "error 0 no such user anon in ZUBROOT/passwd\n", ""},
        {"a \"*\" hash", dialogue(verify, repo, "star", scrambled("*")), 1, hate, ""},
        {"an empty user name", dialogue(verify, repo, "", ok), 1, hate, ""},
        {"a user name with a colon", dialogue(verify, repo, "anon:", ok), 1, hate, ""},
        {"unknown repository", dialogue(verify, repo + "/", "dev", ok), 1,
         "error 0 " + repo + "/: no such repository\n" + hate, ""},
        {"a line of 1023 characters", dialogue(verify, "/" + line1023, "dev", ok), 1,
         "error 0 /" + line1023 + ": no such repository\n" + hate, ""},
        {"a line of 1024 characters", dialogue(verify, "/" + line1024, "dev", ok), 1, "",
         fatal + "Maximum line length exceeded during authentication.\n"},
        {"input ends inside the password line",
         "BEGIN AUTH REQUEST\n" + repo + "\ndev\n" + ok, 1, "",
         fatal + "Maximum line length exceeded during authentication.\n"},
        {"no input", "", 1, "", fatal + "bad auth protocol start: EOF\n"},
        {"bad first line", "HELLO\n", 1, "", fatal + "bad auth protocol start: HELLO\n"},
        {"closing line of the other kind",
         "BEGIN AUTH REQUEST\n" + repo + "\ndev\n" + ok + "\nEND VERIFICATION REQUEST\n", 1, "",
         fatal + "bad auth protocol end: END VERIFICATION REQUEST\n"},
        {"the password where the closing line belongs",
         "BEGIN AUTH REQUEST\n" + repo + "\ndev\n" + ok + "\n" + ok + "\n", 1, "",
         fatal + "bad auth protocol end\n"},
        {"input ends before the closing line", "BEGIN AUTH REQUEST\n" + repo + "\ndev\n" + ok + "\n",
         1, "", fatal + "bad auth protocol end\n"},
        {"a password not scrambled", dialogue(verify, repo, "dev", "secret"), 1, "",
         fatal + "descramble: unknown scrambling method\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Result r = serve(c.input, {closed, repo});
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
        expect_no_password(r.out + r.err);
    }
}

TEST_F(PserverDialogue, PasswordFileThatCannotBeReadRefuses)
{
    // Were the file skipped, the system's database would answer "no such
    // user" for this name.
    const std::string passwd = repo + "/ZUBROOT/passwd";
    const std::string input = dialogue("VERIFICATION", repo, "nosuch-zub", scrambled("secret"));
    struct Case {
        const char *name;
        bool directory;
        std::string err;
    } cases[] = {
        {"a directory", true, "zub pserver: cannot read " + passwd + ": Is a directory\n"},
        {"unreadable", false, "zub pserver: cannot open " + passwd + ": Permission denied\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string cmd = "rm -rf " + passwd + " && " +
                          (c.directory ? "mkdir " + passwd : "touch " + passwd + " && chmod 0 " +
                                                                 passwd) +
                          " && chown " + me + " " + passwd;
        ASSERT_EQ(system(cmd.c_str()), 0);
        Result r = serve(input, {repo});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "I HATE YOU\n");
        EXPECT_EQ(r.err, c.err);
    }
}

TEST_F(PserverDialogue, WithoutAllowRootEveryDialogueIsRefused)
{
    const std::string missing = "error 0 Server configuration missing --allow-root in inetd.conf\n";
    for (const std::string &input :
         {dialogue("AUTH", repo, "dev", scrambled("secret")),
          dialogue("VERIFICATION", repo, "dev", scrambled("secret")),
          std::string("BEGIN GSSAPI REQUEST\n")}) {
        SCOPED_TRACE(input);
        Result r = serve(input, {});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, missing);
        EXPECT_EQ(r.err, "");
    }
}

// ---- Through the launcher and the real client ----

class PserverStory : public ::testing::Test {
  protected:
    Sandbox sb;
    std::string repo;
    std::string me = runner();

    void SetUp() override
    {
        repo = make_repository(sb, "repo");
        sb.write("tree/file.txt", "one\n");
        ASSERT_EQ(import_tree(sb, repo, "tree", "mod").status, 0);
        sb.write(repo + "/ZUBROOT/passwd", "dev:" + SECRET_HASH + ":" + me + "\n");
    }
};

TEST_F(PserverStory, CheckoutAndCommitRunAsTheMappedUser)
{
    PserverLauncher server({.roots = {repo}});
    const std::string root = server.root("dev", "secret", repo);
    // What a loginfo program sees of its environment.
    sb.write("hook.sh", "echo \"$USER $ZUB_USER $LOGNAME $(umask)\" >> " + sb.top() + "/hook.out\n");
    sb.write(repo + "/ZUBROOT/loginfo", "ALL sh " + sb.top() + "/hook.sh\n");
    sb.setenv("ZUB_CLIENT_LOG", sb.top() + "/client");

    Result co = sb.run({"-d", root, "checkout", "mod"});
    EXPECT_EQ(co.status, 0) << co.err;
    EXPECT_EQ(co.err, "zub checkout: Updating mod\n");
    EXPECT_EQ(co.out, "U mod/file.txt\n");
    sb.write("work/mod/file.txt", "one\ntwo\n");
    Result ci = run_in(sb, "work/mod", {"-Q", "-d", root, "commit", "-m", "second"});
    EXPECT_EQ(ci.status, 0) << ci.err;
    EXPECT_EQ(ci.err, "");

    EXPECT_EQ(sb.read("hook.out"), me + " dev " + me + " 0002\n");
    struct stat st;
    ASSERT_EQ(stat((repo + "/mod/file.txt,v").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, uid_of(me));
    EXPECT_EQ(st.st_mode & 07777, 0444u);
    Result log = run_in(sb, "work/mod", {"-d", root, "log", "-r1.2", "file.txt"});
    EXPECT_EQ(log.status, 0) << log.err;
    EXPECT_NE(log.out.find(";  author: dev;  state: Exp;"), std::string::npos) << log.out;

    std::string client_log = sb.read("client.in") + sb.read("client.out");
    EXPECT_NE(client_log.find("Directory ."), std::string::npos);
    for (const Result &r : {co, ci, log})
        expect_no_password(r.out + r.err);
    expect_no_password(client_log);
}

TEST_F(PserverStory, ReadersAndWriters)
{
    PserverLauncher server({.roots = {repo}});
    const std::string root = server.root("dev", "secret", repo);
    const std::string refused = "zub [server aborted]: \"rtag\" requires write access to the "
                                "repository\n";
    const std::string readers = repo + "/ZUBROOT/readers", writers = repo + "/ZUBROOT/writers";
    struct Case {
        const char *name;
        const char *readers; // contents, or NULL for no file
        const char *writers;
        bool unreadable_readers;
        int status;
        std::string err;
    } cases[] = {
        {"neither file", nullptr, nullptr, false, 0, ""},
        {"a writer", nullptr, "someone\ndev\n", false, 0, ""},
        {"not among the writers", nullptr, "someone\n", false, 1, refused},
        {"a reader, even when a writer", "dev\n", "dev\n", false, 1, refused},
        {"not among the readers", "someone\n", nullptr, false, 0, ""},
        {"readers unreadable", "", nullptr, true, 1,
         "zub server: cannot open " + readers + ": Permission denied\n" + refused},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        unlink(readers.c_str());
        unlink(writers.c_str());
        if (c.readers)
            sb.write(readers, c.readers);
        if (c.writers)
            sb.write(writers, c.writers);
        if (c.unreadable_readers)
            chmod(readers.c_str(), 0);
        std::string tag = "T" + std::to_string(++n);
        Result r = sb.run({"-Q", "-d", root, "rtag", tag, "mod"});
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.err);
        // Reading is for everyone.
        Result rd = sb.run({"-Q", "-d", root, "rlog", "-h", "mod"});
        EXPECT_EQ(rd.status, 0) << rd.err;
        EXPECT_EQ(rd.out.find(tag + ":") != std::string::npos, c.status == 0) << rd.out;
    }
}

TEST_F(PserverStory, MappedToRootOrToNoAccountIsRefused)
{
    sb.write(repo + "/ZUBROOT/passwd", "dev:" + SECRET_HASH + ":root\nghost::no-such-account-zub\n");
    PserverLauncher server({.roots = {repo}});
    struct Case {
        const char *user;
        const char *password;
        std::string err;
    } cases[] = {
        {"dev", "wrong", "root not allowed\n"},
        {"ghost", "any", "Fatal error, aborting.\nno-such-account-zub: no such system user\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.user);
        Result r = sb.run({"-d", server.root(c.user, c.password, repo), "checkout", "mod"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.err);
        EXPECT_FALSE(sb.exists("work/mod"));
    }
}

// A system account made for the story, removed again however it ends.
class ThrowawayAccount {
  public:
    ThrowawayAccount(const std::string &name, gid_t gid, const std::string &password) : name_(name)
    {
        std::string add = "useradd -M -N -g " + std::to_string(gid) +
                          " -s /usr/sbin/nologin " + name + " && echo '" + name + ":" + password +
                          "' | chpasswd";
        ok_ = system(add.c_str()) == 0;
    }
    ~ThrowawayAccount() { (void)!system(("userdel " + name_ + " 2>/dev/null").c_str()); }
    bool ok() const { return ok_; }

  private:
    std::string name_;
    bool ok_ = false;
};

TEST_F(PserverStory, SystemPasswordOfAnAccountWithoutLine)
{
    if (geteuid() != 0) {
        if (under_ci())
            FAIL() << "making a system account needs root (required under CI)";
        GTEST_SKIP() << "making a system account needs root";
    }
    struct passwd *pw = getpwnam(me.c_str());
    ASSERT_NE(pw, nullptr);
    const std::string name = "zubpw" + std::to_string(getpid());
    ThrowawayAccount account(name, pw->pw_gid, "Pass-1234");
    ASSERT_TRUE(account.ok());
    // The account works in the repository through the group it shares.
    ASSERT_EQ(system(("chmod -R g+w " + repo).c_str()), 0);
    PserverLauncher server({.roots = {repo}});

    Result wrong = sb.run({"-d", server.root(name, "Pass-999", repo), "checkout", "mod"});
    EXPECT_EQ(wrong.status, 1);
    EXPECT_EQ(wrong.err, "zub checkout: authorization failed: server 127.0.0.1 rejected access to " +
                             repo + " for user " + name + "\n");

    const std::string root = server.root(name, "Pass-1234", repo);
    Result co = sb.run({"-Q", "-d", root, "checkout", "mod"});
    EXPECT_EQ(co.status, 0) << co.err;
    sb.write("work/mod/file.txt", "one\nthree\n");
    Result ci = run_in(sb, "work/mod", {"-Q", "-d", root, "commit", "-m", "by the system account"});
    EXPECT_EQ(ci.status, 0) << ci.err;
    struct stat st;
    ASSERT_EQ(stat((repo + "/mod/file.txt,v").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, uid_of(name));
    Result log = run_in(sb, "work/mod", {"-d", root, "log", "-r1.2", "file.txt"});
    EXPECT_NE(log.out.find(";  author: " + name + ";  state: Exp;"), std::string::npos) << log.out;
    for (const Result &r : {wrong, co, ci, log})
        expect_no_password(r.out + r.err);
}

} // namespace
