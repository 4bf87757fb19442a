// The password server's dialogue as a user meets it: the five lines the
// client sends with the password from the user's password file (or none),
// each kind of answer, the refused connection and the choice of port. The
// server is a scripted listener on 127.0.0.1.

#include "fake_server.h"
#include "harness.h"

#include <string>
#include <vector>

using namespace zubtest;

namespace {

// The start of a connection that the server accepts.
const char *const ACCEPTED = "> END\nI LOVE YOU\n> valid-requests\n!valid-requests\n"
                             "> version\nM 9.9\nok\n";

// Fixture in which the listener is already scripted and listening when a test body starts. A test
// that needs other answers calls fs.script again before it runs the client; the port stays the
// same. root(), dialogue() and accepted_log() build both the input and the expected log from the
// same parts, so the tests can compare the whole log and an extra request fails as surely as a
// missing one.
class Pserver : public ::testing::Test {
  protected:
    Sandbox sb;
    // Constructed from sb, so it has to be declared after it: members are initialised in
    // declaration order and destroyed in reverse.
    FakeServer fs{sb};
    int port = 0;

    void SetUp() override
    {
        fs.script(ACCEPTED);
        port = fs.listen();
    }

    // Reads port, so it is only meaningful once SetUp has run. The same text serves as the -d
    // argument and as the key of a password file entry, which is how the entries written by the
    // tests match the root in use.
    std::string root(const std::string &user = "alice") const
    {
        return ":pserver:" + user + "@127.0.0.1:" + std::to_string(port) + "/repo";
    }
    std::string passfile() const { return sb.home() + "/.zubpass"; }

    // The five lines of an authentication request.
    static std::string dialogue(const std::string &password, const std::string &user = "alice")
    {
        // The password is the text as it travels, with its leading A, not what a user would type.
        // The repository is the second line and the user the third.
        return "BEGIN AUTH REQUEST\n/repo\n" + user + "\n" + password + "\nEND AUTH REQUEST\n";
    }
    // The whole of an accepted connection that ran version.
    static std::string accepted_log(const std::string &password)
    {
        // For connections accepted with the default start-up: an option such as -t adds a request
        // of its own, so a test that passes one builds its expectation by hand.
        return dialogue(password) + startup_requests("/repo") + "version\n";
    }
    Result version(const std::vector<std::string> &global = {})
    {
        // Global options must stand before the command: version({"-Q"}) runs "-Q -d <root>
        // version".
        std::vector<std::string> args = global;
        args.insert(args.end(), {"-d", root(), "version"});
        return sb.run(args);
    }
};

TEST_F(Pserver, StoredPasswordIsSentAndTheProtocolFollows)
{
    // The first entry differs from the root in use by its user alone, so a match on host, port and
    // directory only would send Awrong. Two entries then fit exactly, and the earlier one,
    // Asecret, is the one expected.
    sb.write(passfile(), "/1 :pserver:bob@127.0.0.1:" + std::to_string(port) + "/repo Awrong\n/1 " +
                             root() + " Asecret\n/1 " + root() + " Asecond\n");
    Result r = version();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // Skips the client's own version text, which comes before the server's line.
    EXPECT_EQ(r.out.substr(r.out.find("Server: ")), "Server: 9.9\n");
    EXPECT_EQ(fs.log(), accepted_log("Asecret"));
}

TEST_F(Pserver, PasswordFileFormsAndWarnings)
{
    std::string p = std::to_string(port);
    struct Case {
        const char *name;
        std::string file, password, err;
    } cases[] = {
        {"older form", ":pserver:alice@127.0.0.1:" + p + "/repo Aold\n", "Aold", ""},
        {"another root only", "/1 :pserver:alice@127.0.0.1:" + p + "/other Ax\n", "A", ""},
        {"malformed lines",
         "/2 " + root() + " Ax\n/ " + root() + " Ax\n/x " + root() +
             " Ax\n/1 nospace\n"
             "nospace\n/99999999999999999999999 " +
             root() + " Ax\n/1 " + root() + " Agood\n",
         "Agood",
         "zub version: warning: skipping entry with unknown version (2) in password file at "
         "line 1\n"
         "zub version: warning: skipping entry with invalid version string in password file "
         "at line 2\n"
         "zub version: warning: skipping entry with invalid version string in password file "
         "at line 3\n"
         "zub version: warning: skipping invalid entry in password file at line 4\n"
         "zub version: warning: skipping invalid entry in password file at line 5\n"
         "zub version: warning: unable to convert version number in password file at line 6: "
         "Numerical result out of range\n"
         "zub version: skipping entry\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Emptied for each case, so that the comparison with the log sees this connection alone.
        sb.write("fake/log", "");
        sb.write("pw", c.file);
        sb.setenv("ZUB_PASSFILE", sb.top() + "/pw");
        Result r = version();
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(fs.log(), accepted_log(c.password));
    }
    // -Q silences the warnings about malformed lines.
    sb.write("fake/log", "");
    sb.write("pw", "/2 " + root() + " Ax\n/1 " + root() + " Agood\n");
    Result r = version({"-Q"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
}

TEST_F(Pserver, WithoutPasswordFileTheEmptyPasswordIsSent)
{
    // Neither a file nor ZUB_PASSFILE has been set up here. A file that can't be opened costs a
    // warning but not the command: the client goes on with "A" and the status stays 0.
    Result r = version();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "zub version: warning: failed to open " + passfile() +
                         " for reading: No such file or directory\n");
    EXPECT_EQ(fs.log(), accepted_log("A"));
}

TEST_F(Pserver, PasswordInTheRootIsUsedAndNeverShown)
{
    // An entry for the same root without its password. If the client preferred the file, Astored
    // would appear in the log in place of the password from the root.
    sb.write(passfile(), "/1 " + root() + " Astored\n");
    std::string with_password = ":pserver:alice:pw@127.0.0.1:" + std::to_string(port) + "/repo";
    // The trace makes the client print its steps, which gives a password the most chances to show
    // up. It also adds the Global_option request expected below.
    Result r = sb.run({"-t", "-d", with_password, "version"});
    EXPECT_EQ(r.status, 0) << r.err;
    // "pw" scrambled; the password file is not read.
    EXPECT_EQ(fs.log(),
              dialogue("A/(") + startup_requests("/repo") + "Global_option -t\nversion\n");
    EXPECT_NE(r.err.find(" -> Connecting to 127.0.0.1(127.0.0.1):" + std::to_string(port) + "\n"),
              std::string::npos)
        << r.err;
    // Both forms are looked for in both streams: the scrambled one that was sent, and the plain
    // one as it stands in the root, between the user and the host.
    for (const std::string &text : {r.out, r.err}) {
        EXPECT_EQ(text.find("A/("), std::string::npos) << text;
        EXPECT_EQ(text.find(":pw@"), std::string::npos) << text;
    }
}

TEST_F(Pserver, ClientLogStartsAfterTheDialogue)
{
    // The variable gives a prefix: the client writes what it sends to clog.in and what it receives
    // to clog.out.
    sb.setenv("ZUB_CLIENT_LOG", sb.top() + "/clog");
    Result r =
        sb.run({"-d", ":pserver:alice:pw@127.0.0.1:" + std::to_string(port) + "/repo", "version"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(fs.log(), accepted_log("A/("));
    // An exact comparison: the log opens with the first request after the dialogue, so the five
    // lines with the password are not in it, although the server did receive them.
    EXPECT_EQ(sb.read("clog.in"), startup_requests("/repo") + "version\n");
    EXPECT_EQ(sb.read("clog.out").find("I LOVE YOU"), std::string::npos);
}

TEST_F(Pserver, ZubPasswordIsIgnoredWithAWarning)
{
    sb.write(passfile(), "/1 " + root() + " Astored\n");
    // A value that differs from the stored password, which is the one that must be sent.
    sb.setenv("ZUB_PASSWORD", "plain");
    Result r = version();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "zub version: ZUB_PASSWORD is no longer supported; ignored\n");
    EXPECT_EQ(fs.log(), accepted_log("Astored"));
}

TEST_F(Pserver, EachKindOfAnswer)
{
    struct Case {
        const char *name;
        // Chooses between a file with an entry for the root and an empty file. The file is empty
        // rather than absent because an absent one would add its own warning to the expected
        // errors.
        bool stored;
        std::string answer;
        int status;
        // The whole of standard error. Text after "E " is printed without a program prefix, so a
        // bare "E " becomes an empty line. For an error answer the code is dropped: "error 42 gone
        // away" prints "gone away", and "error 0" prints nothing.
        std::string err;
    } cases[] = {
        {"messages first", true, "E first\nE \nE second\nI LOVE YOU\n", 0, "first\n\nsecond\n"},
        {"refused", true, "I HATE YOU\n", 1,
         "zub version: authorization failed: server 127.0.0.1 rejected access to /repo for "
         "user alice\n"},
        {"refused, empty password", false, "I HATE YOU\n", 1,
         "zub version: authorization failed: server 127.0.0.1 rejected access to /repo for "
         "user alice\n"
         "zub version: used empty password; try \"zub login\" with a real password\n"},
        {"error with text", true, "E before\nerror 0 no such repository\n", 1,
         "before\nno such repository\n"},
        {"error without text", true, "error 0\n", 1, ""},
        {"error with a long code", true, "error 42 gone away\n", 1, "gone away\n"},
        {"anything else", true, "I LIKE YOU\n", 1,
         "zub [version aborted]: unrecognized auth response from 127.0.0.1: I LIKE YOU\n"},
        {"closed", true, "!close\n", 1,
         "zub [version aborted]: end of file from server (consult above messages if any)\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        sb.write("fake/log", "");
        if (c.stored)
            sb.write("pw", "/1 " + root() + " Astored\n");
        else
            sb.write("pw", "");
        sb.setenv("ZUB_PASSFILE", sb.top() + "/pw");
        // Only an accepted client goes on to ask for anything, so for the other answers the script
        // ends with the answer itself.
        std::string rest = c.status == 0 ? "> valid-requests\n!valid-requests\n> version\n"
                                           "M 9.9\nok\n"
                                         : "";
        fs.script("> END\n" + c.answer + rest);
        Result r = version();
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.err);
        std::string sent = dialogue(c.stored ? "Astored" : "A");
        // After any other answer the five lines must be all that was sent.
        if (c.status == 0)
            sent += startup_requests("/repo") + "version\n";
        EXPECT_EQ(fs.log(), sent);
    }
}

TEST_F(Pserver, RefusedConnection)
{
    // The port was open a moment ago and now has no listener, while the port member keeps its
    // number for the root and for the expected message.
    fs.stop();
    Result r = version();
    expect_fails(r, "zub [version aborted]: connect to 127.0.0.1(127.0.0.1):" +
                        std::to_string(port) + " failed: Connection refused\n");
}

TEST_F(Pserver, PortOfTheRootThenTheEnvironmentThenTheDefault)
{
    std::string p = std::to_string(port);
    // The entry names the port explicitly. It is the only one in the file, so each successful run
    // below has to arrive at this exact root.
    sb.write("pw", "/1 " + root() + " Astored\n");
    sb.setenv("ZUB_PASSFILE", sb.top() + "/pw");

    // The root's own port wins over the environment.
    sb.setenv("ZUB_CLIENT_PORT", "1");
    // Port 1 is not the listener's, so status 0 and a filled log show that the variable was passed
    // over.
    Result r = version();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(fs.log(), accepted_log("Astored"));

    // Without one, the environment's port; the stored password is found
    // under the canonical root, which names that port.
    sb.write("fake/log", "");
    sb.setenv("ZUB_CLIENT_PORT", p);
    // The root typed here differs from the stored entry by its missing port. Sending Astored
    // proves that the port was filled in before the lookup; a lookup by the typed text would have
    // sent "A".
    r = sb.run({"-d", ":pserver:alice@127.0.0.1/repo", "version"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(fs.log(), accepted_log("Astored"));

    // Without either, the protocol's port.
    sb.unsetenv("ZUB_CLIENT_PORT");
    r = sb.run({"-d", ":pserver:alice@127.0.0.1/repo", "version"});
    EXPECT_EQ(r.status, 1);
    // The comparison stops at "failed: ", so the reason the system gives for the failure is left
    // open.
    EXPECT_NE(r.err.find("connect to 127.0.0.1(127.0.0.1):2401 failed: "), std::string::npos)
        << r.err;
}

TEST_F(Pserver, NameWithNewlineNeverEntersTheDialogue)
{
    // Empty but present, so no warning about a missing file can mix with the error text compared
    // below.
    sb.write("pw", "");
    sb.setenv("ZUB_PASSFILE", sb.top() + "/pw");
    std::string p = std::to_string(port);
    struct Case {
        // name is the part the message must quote: the repository in the first case, the user in
        // the second.
        std::string root, name;
    } cases[] = {
        {":pserver:alice@127.0.0.1:" + p + "/re\npo", "/re\npo"},
        {":pserver:al\nice@127.0.0.1:" + p + "/repo", "al\nice"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        sb.write("fake/log", "");
        Result r = sb.run({"-d", c.root, "version"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "zub [version aborted]: cannot send `" + c.name +
                             "' to the server: its name contains a newline\n");
        // The check must come before the first byte is sent. With "/re\npo" in the dialogue, "/re"
        // would be taken as the repository, "po" as the user and "alice" as the password, since
        // the server tells the lines apart by position only.
        EXPECT_EQ(fs.log(), "");
    }
}

TEST_F(Pserver, PasswordWithNewlineIsRefusedWithoutShowingIt)
{
    // Unlike the message for a repository or user name, the one expected here quotes nothing,
    // since the offending text is the password itself.
    Result r = sb.run(
        {"-d", ":pserver:alice:se\ncret@127.0.0.1:" + std::to_string(port) + "/repo", "version"});
    expect_fails(r, "zub [version aborted]: cannot send the password to the server: it "
                    "contains a newline\n");
    // As with names, the refusal comes before any line of the dialogue goes out.
    EXPECT_EQ(fs.log(), "");
}

TEST_F(Pserver, ImportHintShowsTheRootWithoutItsPassword)
{
    sb.write("tree/f.c", "f\n");
    // The server does not offer wrapper-sendme-rcsOptions, so the client goes straight to import.
    // The tagged MT lines carry only the pieces of the hint: the count, the two tags and the
    // module.
    fs.script("> END\nI LOVE YOU\n> valid-requests\n!valid-requests -wrapper-sendme-rcsOptions\n"
              "> import\nMT +importmergecmd\nMT conflicts 1\nMT mergetag1 r1\n"
              "MT mergetag2 r2\nMT repository proj\nMT -importmergecmd\nok\n");
    std::string p = std::to_string(port);
    Result r = run_in(sb, "tree",
                      {"-d", ":pserver:alice:pw@127.0.0.1:" + p + "/repo", "import", "-m", "m",
                       "proj", "v", "r"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The client puts the hint together itself: r1 and r2 become -jr1 and -jr2, and the root is
    // its own, with "alice:pw@" shortened to "alice@". A hint that repeated the root as typed
    // would print the password on the terminal.
    EXPECT_EQ(r.out, "\n1 conflicts created by this import.\nUse the following command to help "
                     "the merge:\n\n\tzub -d :pserver:alice@127.0.0.1:" +
                         p + "/repo checkout -jr1 -jr2 proj\n\n");
}

} // namespace
