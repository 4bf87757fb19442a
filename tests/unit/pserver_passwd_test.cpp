// The repository's password file as the password server reads it: which
// line belongs to a user, what its fields say (password, system user), and
// what a file that cannot be read means.

#include "testutil.h"

#include "error.h"
#include "globals.h"
#include "server_int.h"

#include <sys/stat.h>

#include <cstdlib>
#include <string>

namespace {

// Checks how a user name and password are matched against the repository's passwd file. The
// fixture makes a fresh repository, each case writes its own file, and check turns the return code
// and the reported system user into one Outcome to compare. A code of 1 means accepted, 2 refused,
// and 0 that the file has no line for the user.
char prog[] = "zub";
char cmd[] = "pserver";

// crypt("secret") with the salt "$6$zubtest$".
const std::string HASH = "$6$zubtest$IjSs8xfdzm/njV8AwpdcU1qIDZkmtKns63bx7UYkMIJ57A19GEnhSEvNhg34"
                         "AJH9hLAh7agv3MsIQvD.WgUSb.";

struct Outcome {
    int rc;
    std::string host_user; // "<none>" for NULL
    bool operator==(const Outcome &) const = default;
};

// Lets the test library print both fields when a comparison fails.
std::ostream &operator<<(std::ostream &os, const Outcome &o)
{
    return os << "{" << o.rc << ", " << o.host_user << "}";
}

class RepositoryPasswd : public ::testing::Test {
  protected:
    testutil::TempDir scratch{"pserverpw"};
    std::string repo;

    void SetUp() override
    {
        program_name = prog;
        zub_cmd_name = cmd;
        repo = scratch.path() + "/repo";
        ASSERT_EQ(mkdir(repo.c_str(), 0755), 0);
        ASSERT_EQ(mkdir((repo + "/ZUBROOT").c_str(), 0755), 0);
    }

    Outcome check(const std::string &user, const std::string &password)
    {
        // The function takes plain char pointers, so it gets copies it may write to.
        std::string u = user, p = password;
        // A dummy that is never a real string. The call must overwrite it on every path, with null
        // or an allocated name, because it is read and freed below.
        char *host = reinterpret_cast<char *>(1);
        int rc = check_repository_password(u.data(), p.data(), repo.data(), &host);
        Outcome o{rc, host ? host : "<none>"};
        free(host);
        return o;
    }
};

TEST_F(RepositoryPasswd, LinesAndFields)
{
    // Without a system user field the user's own name is reported. An empty password field accepts
    // any password, whereas "*" and "!!" match none, not even the same text. The first line for a
    // name decides, so a later open line for dev does not help.
    struct Case {
        const char *name;
        std::string file, user, password;
        Outcome want;
    } cases[] = {
        {"right password, own name", "dev:" + HASH + "\n", "dev", "secret", {1, "dev"}},
        {"wrong password", "dev:" + HASH + "\n", "dev", "Secret", {2, "<none>"}},
        {"system user field", "dev:" + HASH + ":build\n", "dev", "secret", {1, "build"}},
        {"fields after the system user", "dev:" + HASH + ":build:more\n", "dev", "secret",
         {1, "build"}},
        {"a run of colons is one separator", "dev:" + HASH + ":::build\n", "dev", "secret",
         {1, "build"}},
        {"empty system user field", "dev:" + HASH + ":\n", "dev", "secret", {1, "dev"}},
        {"no password field", "anon:\n", "anon", "", {1, "anon"}},
        {"only blanks", "anon: \t\n", "anon", "anything", {1, "anon"}},
        {"no password, a system user", "anon::guest\n", "anon", "x", {1, "guest"}},
        {"no password, the rest is the system user", "anon::guest:x\n", "anon", "",
         {1, "guest:x"}},
        {"a last line without newline", "anon::guest", "anon", "", {1, "guest"}},
        {"a \"*\" hash", "star:*\n", "star", "*", {2, "<none>"}},
        {"a hash crypt refuses", "bad:!!\n", "bad", "!!", {2, "<none>"}},
        {"no line", "dev:" + HASH + "\n", "alice", "secret", {0, "<none>"}},
        {"a longer name is another user", "dev2::x\nde::x\n", "dev", "", {0, "<none>"}},
        {"the first line counts", "dev:" + HASH + "\ndev::x\n", "dev", "", {2, "<none>"}},
        {"the name is matched at the line's start", " dev::x\n", "dev", "", {0, "<none>"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        testutil::write_file(repo + "/ZUBROOT/passwd", c.file);
        EXPECT_EQ(check(c.user, c.password), c.want);
    }
}

TEST_F(RepositoryPasswd, MissingFileHasNoLineButUnreadableRefuses)
{
    const std::string passwd = repo + "/ZUBROOT/passwd";
    EXPECT_EQ(check("dev", "secret"), (Outcome{0, "<none>"}));

    // A directory in place of the file makes reading fail even for root, whom permission bits
    // would not stop. Unlike a missing file, which gives 0, this has to refuse with 2.
    ASSERT_EQ(mkdir(passwd.c_str(), 0755), 0);
    Outcome o;
    std::string err = testutil::err_of([&] { o = check("dev", "secret"); });
    EXPECT_EQ(o, (Outcome{2, "<none>"}));
    EXPECT_EQ(err, "zub pserver: cannot read " + passwd + ": Is a directory\n");
}

} // namespace
