// Repository roots: the root-string syntax with its messages, ZUB/Root,
// the password-server key and the allowed roots.

#include "root.h"
#include "error.h"
#include "subr.h"
#include "globals.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

namespace {

// The `zub: ' prefix of the expected messages comes from this string, which SetUp installs as
// program_name; changing it means changing the message tables too.
char prog[] = "zub";

using testutil::err_of;

// Turns a null field into visible text so that fields can be compared by content without reading
// through a null pointer. Null and empty stay different: for `:pserver:u:@h:/r' the password must
// be "", while for `:pserver:@h:/r' it must be null and compares as "(null)".
std::string str(const char *s)
{
    return s ? s : "(null)";
}

// Resets the process-wide state that parsing, messages and writing depend on, so that the tests
// can run in whatever order.
class Roots : public ::testing::Test {
protected:
    // Runs before each test. The resets matter because a test may leave a global changed: the
    // method-options test ends with really_quiet still 1, which would silence the warnings a later
    // test expects.
    void SetUp() override
    {
        program_name = prog;
        zub_cmd_name = nullptr;
        really_quiet = 0;
        noexec = 0;
        // An inherited value would alter the result of get_zub_port_number for roots without a
        // port.
        unsetenv("ZUB_CLIENT_PORT");
    }
};

// A refused root with the whole error text it must produce. The text is compared exactly, so line
// order and the final newline count.
struct BadRoot {
    const char *root;
    const char *messages;
};

// Some rows also fix which complaint wins. `:ext:u:secret@h:2401/r' has both a password and a
// port, which ext does not accept, yet only the password is reported. `:pserver:u@/r' and
// `:pserver:/r' both lack a host but give different messages, depending on whether an `@' was
// present. A bad port is quoted whole, as in `24x'.
const BadRoot bad_roots[] = {
    {":pserver", "zub: No closing `:' on method in ZUBROOT.\n"},
    {":frob:/r", "zub: Unknown method (`frob') in ZUBROOT.\n"},
    {":pserver:host",
     "zub: ZUBROOT requires a path spec:\n"
     "zub: :(gserver|kserver|pserver):[[user][:password]@]host[:[port]]/path\n"
     "zub: [:(ext|server):][[user]@]host[:]/path\n"},
    {":pserver:u@h:0/r",
     "zub: ZUBROOT may only specify a positive, non-zero, integer port (not `0').\n"
     "zub: Perhaps you entered a relative pathname?\n"},
    {":pserver:h:-5/r",
     "zub: ZUBROOT may only specify a positive, non-zero, integer port (not `-5').\n"
     "zub: Perhaps you entered a relative pathname?\n"},
    {":gserver:h:24x/r",
     "zub: ZUBROOT may only specify a positive, non-zero, integer port (not `24x').\n"
     "zub: Perhaps you entered a relative pathname?\n"},
    {":pserver:u@/r", "zub: Missing hostname in ZUBROOT.\n"},
    {":pserver:/r", "zub: Didn't specify hostname in ZUBROOT.\n"},
    {":ext:/r", "zub: Didn't specify hostname in ZUBROOT.\n"},
    {"relative",
     "zub: ZUBROOT must be an absolute pathname (not `relative')\n"
     "zub: when using local access method.\n"},
    {":local:r/x",
     "zub: ZUBROOT must be an absolute pathname (not `r/x')\n"
     "zub: when using local access method.\n"},
    {":fork:r",
     "zub: ZUBROOT must be an absolute pathname (not `r')\n"
     "zub: when using fork access method.\n"},
    {":kserver:h:/r",
     "zub: ZUBROOT is set for a kerberos access method but your\n"
     "zub: ZUB executable doesn't support it.\n"},
    {":ext:u:secret@h:2401/r",
     "zub: ZUBROOT password specification is only valid for\n"
     "zub: pserver connection method.\n"},
    {":gserver:u:secret@h:/r",
     "zub: ZUBROOT password specification is only valid for\n"
     "zub: pserver connection method.\n"},
    {":ext:u@h:2401/r",
     "zub: ZUBROOT port specification is only valid for gserver, kserver,\n"
     "zub: and pserver connection methods.\n"},
    {":server:h:22/r",
     "zub: ZUBROOT port specification is only valid for gserver, kserver,\n"
     "zub: and pserver connection methods.\n"},
    {":pserver:h:/", "zub: Missing directory in ZUBROOT.\n"},
    {":pserver:h:2401//", "zub: Missing directory in ZUBROOT.\n"},
    // Names that a remote shell would take for options.
    {"-oProxyCommand=evil/r", "zub: Bad host name `-oProxyCommand=evil' in ZUBROOT.\n"},
    {":ext:-lroot@h:/r", "zub: Bad user name `-lroot' in ZUBROOT.\n"},
    {":extssh:u@-h:/r", "zub: Bad host name `-h' in ZUBROOT.\n"},
};

TEST_F(Roots, BadFormsGiveTheirMessagesAndNull)
{
    for (const BadRoot &c : bad_roots) {
        // Starts as a non-null dummy that is never dereferenced, so the null check below passes
        // only if the parser really returned null.
        zubroot_t *r = reinterpret_cast<zubroot_t *>(1);
        std::string err = err_of([&] { r = parse_zubroot(c.root); });
        EXPECT_EQ(r, nullptr) << c.root;
        EXPECT_EQ(err, c.messages) << c.root;
    }
}

// The expected value of each parsed field. A null string means the part was absent, port 0 means
// the root named no port, and original is the root text after a password has been removed.
struct GoodRoot {
    const char *root;
    ZUBmethod method;
    const char *directory;
    int isremote;
    const char *username, *password, *hostname;
    int port;
    const char *original;
};

// Trailing `/' and `/.' are stripped from directory but kept in original: `/repo/.//' gives
// `/repo'. With no method, a leading slash selects local and `host/repo' selects ext. A fork root
// counts as remote with the host name "server". Removing a password also removes its colon but
// leaves the `@', so `:pserver::pw@h:/r' becomes `:pserver:@h:/r'.
const GoodRoot good_roots[] = {
    {"/repo", local_method, "/repo", 0, nullptr, nullptr, nullptr, 0, "/repo"},
    {"/repo/", local_method, "/repo", 0, nullptr, nullptr, nullptr, 0, "/repo/"},
    {"/repo/.", local_method, "/repo", 0, nullptr, nullptr, nullptr, 0, "/repo/."},
    {"/repo/.//", local_method, "/repo", 0, nullptr, nullptr, nullptr, 0, "/repo/.//"},
    {":local:/repo", local_method, "/repo", 0, nullptr, nullptr, nullptr, 0, ":local:/repo"},
    {"host:/repo", ext_method, "/repo", 1, nullptr, nullptr, "host", 0, "host:/repo"},
    {"host/repo", ext_method, "/repo", 1, nullptr, nullptr, "host", 0, "host/repo"},
    {"me@host:/repo", ext_method, "/repo", 1, "me", nullptr, "host", 0, "me@host:/repo"},
    {":ext:host:/r", ext_method, "/r", 1, nullptr, nullptr, "host", 0, ":ext:host:/r"},
    {":extssh:u@h:/r", extssh_method, "/r", 1, "u", nullptr, "h", 0, ":extssh:u@h:/r"},
    {":server:h:/r", server_method, "/r", 1, nullptr, nullptr, "h", 0, ":server:h:/r"},
    {":fork:/r", fork_method, "/r", 1, nullptr, nullptr, "server", 0, ":fork:/r"},
    {":pserver:u:pw@h:2401/r", pserver_method, "/r", 1, "u", "pw", "h", 2401,
     ":pserver:u@h:2401/r"},
    {":pserver:u:@h:/r", pserver_method, "/r", 1, "u", "", "h", 0, ":pserver:u@h:/r"},
    {":pserver::pw@h:/r", pserver_method, "/r", 1, nullptr, "pw", "h", 0, ":pserver:@h:/r"},
    {":pserver:@h:/r", pserver_method, "/r", 1, nullptr, nullptr, "h", 0, ":pserver:@h:/r"},
    {":pserver:h:/r/", pserver_method, "/r", 1, nullptr, nullptr, "h", 0, ":pserver:h:/r/"},
    {":gserver:h:2402/r", gserver_method, "/r", 1, nullptr, nullptr, "h", 2402,
     ":gserver:h:2402/r"},
    {":pserver:h/r", pserver_method, "/r", 1, nullptr, nullptr, "h", 0, ":pserver:h/r"},
};

TEST_F(Roots, GoodFormsFillEveryField)
{
    for (const GoodRoot &c : good_roots) {
        zubroot_t *r = nullptr;
        std::string err = err_of([&] { r = parse_zubroot(c.root); });
        // ASSERT rather than EXPECT, because the checks that follow dereference r; the parser's
        // own message is added to the failure output.
        ASSERT_NE(r, nullptr) << c.root << ": " << err;
        EXPECT_EQ(err, "") << c.root;
        EXPECT_EQ(r->method, c.method) << c.root;
        EXPECT_EQ(str(r->directory), str(c.directory)) << c.root;
        EXPECT_EQ(r->isremote, c.isremote) << c.root;
        EXPECT_EQ(str(r->username), str(c.username)) << c.root;
        EXPECT_EQ(str(r->password), str(c.password)) << c.root;
        EXPECT_EQ(str(r->hostname), str(c.hostname)) << c.root;
        EXPECT_EQ(r->port, c.port) << c.root;
        EXPECT_EQ(str(r->original), str(c.original)) << c.root;
        // No row uses a proxy, so these fields must keep their empty values.
        EXPECT_EQ(r->proxy_hostname, nullptr);
        EXPECT_EQ(r->proxy_port, 0);
        free_zubroot_t(r);
    }
}

TEST_F(Roots, MethodOptionsAreDroppedWithWarningsUnlessReallyQuiet)
{
    zubroot_t *r = nullptr;
    // The option sits between `;' and the next colon, so the host must come out as `h' and not as
    // the proxy's `p'.
    std::string err = err_of([&] { r = parse_zubroot(":ext;proxy=p:h:/r"); });
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->method, ext_method);
    EXPECT_EQ(str(r->hostname), "h");
    // The warning must be two lines: the first is compared exactly, the second need only have some
    // text, and reading a third must fail.
    std::istringstream lines(err);
    std::string first, second, third;
    std::getline(lines, first);
    std::getline(lines, second);
    EXPECT_EQ(first, "zub: WARNING: Ignoring method options found in ZUBROOT: `proxy=p'.");
    EXPECT_FALSE(second.empty());
    EXPECT_FALSE(std::getline(lines, third));
    free_zubroot_t(r);

    // Quiet mode removes only the warning; the root must still parse.
    really_quiet = 1;
    err = err_of([&] { r = parse_zubroot(":ext;proxy=p:h:/r"); });
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(err, "");
    free_zubroot_t(r);
}

TEST_F(Roots, PasswordIsKeptOnlyInItsField)
{
    // The capital in `Host' shows that the display string keeps the case of the host, whereas
    // normalize_zubroot lowers it.
    zubroot_t *r = parse_zubroot(":pserver:ann:s3cr3t@Host:/r");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(str(r->password), "s3cr3t");
    EXPECT_EQ(root_display_string(r), ":pserver:ann@Host:/r");
    EXPECT_EQ(std::string(r->original).find("s3cr3t"), std::string::npos);

    // This root has no password but must still equal r, so root_same may not take the password
    // into account. Changing the user from ann to bob is enough to make roots differ.
    zubroot_t *same = parse_zubroot(":pserver:ann@Host:/r");
    zubroot_t *other = parse_zubroot(":pserver:bob@Host:/r");
    EXPECT_TRUE(root_same(r, same));
    EXPECT_FALSE(root_same(r, other));
    free_zubroot_t(r);
    free_zubroot_t(same);
    free_zubroot_t(other);

    // A refused root does not show the password either.
    std::string err = err_of([] { EXPECT_EQ(parse_zubroot(":ext:u:s3cr3t@h:/r"), nullptr); });
    EXPECT_EQ(err.find("s3cr3t"), std::string::npos);
}

TEST_F(Roots, NewAndLocalRoots)
{
    zubroot_t *r = new_zubroot_t();
    EXPECT_EQ(r->method, null_method);
    EXPECT_EQ(r->original, nullptr);
    EXPECT_EQ(r->directory, nullptr);
    EXPECT_EQ(r->isremote, 0);
    EXPECT_EQ(r->port, 0);
    free_zubroot_t(r);

    r = local_zubroot("/srv/repo/./");
    EXPECT_EQ(r->method, local_method);
    EXPECT_EQ(str(r->original), "/srv/repo/./");
    EXPECT_EQ(str(r->directory), "/srv/repo");
    EXPECT_EQ(r->isremote, 0);
    free_zubroot_t(r);
    // Freeing null must be harmless, so callers can release the result of a failed parse without a
    // test.
    free_zubroot_t(nullptr);

    r = local_zubroot("/srv/repo/.");
    EXPECT_EQ(str(r->directory), "/srv/repo");
    free_zubroot_t(r);
}

// The table is indexed by the method enumeration, so the two must be kept in the same order.
// Entries from different positions are sampled to notice a shift.
TEST_F(Roots, MethodNames)
{
    EXPECT_STREQ(method_names[null_method], "undefined");
    EXPECT_STREQ(method_names[server_method], "server (rsh)");
    EXPECT_STREQ(method_names[fork_method], "fork");
}

TEST_F(Roots, NormalizedPserverKey)
{
    zubroot_t *r = parse_zubroot(":pserver:ann@HoSt.Example:/r");
    ASSERT_NE(r, nullptr);
    char *key = normalize_zubroot(r);
    // The root names no port, so the expected number is asked for instead of written down; the key
    // must carry it explicitly even though the root did not.
    int port = get_zub_port_number(r);
    // The host is lowered and the user kept, so different spellings of one host lead to the same
    // key. The string belongs to the caller and is released with free.
    EXPECT_EQ(std::string(key), ":pserver:ann@host.example:" + std::to_string(port) + "/r");
    free(key);
    free_zubroot_t(r);

    // With no user in the root, the key takes the name from getcaller; the port 2405 given in the
    // root is used as it stands.
    r = parse_zubroot(":pserver:H:2405/r");
    key = normalize_zubroot(r);
    EXPECT_EQ(std::string(key), std::string(":pserver:") + getcaller() + "@h:2405/r");
    free(key);

    setenv("ZUB_CLIENT_PORT", "3999", 1);
    // Clears the 2405 that came from the root, so that the number has to come from the environment
    // variable.
    r->port = 0;
    EXPECT_EQ(get_zub_port_number(r), 3999);
    unsetenv("ZUB_CLIENT_PORT");
    free_zubroot_t(r);
}

TEST_F(Roots, PortNumberIsFatalForShellMethods)
{
    zubroot_t *r = parse_zubroot(":ext:h:/r");
    ASSERT_NE(r, nullptr);
    // The call runs in a child process that must exit with status 1, so r is still valid here and
    // has to be freed. The empty pattern accepts whatever is printed.
    EXPECT_EXIT(get_zub_port_number(r), ::testing::ExitedWithCode(1), "");
    free_zubroot_t(r);
}

// Adds a scratch tree with a working directory `wd', its `ZUB' subdirectory and an empty `repo'.
// ZUB/Root is not created here; tests that need it call write_root.
class RootFiles : public Roots {
protected:
    testutil::TempDir scratch{"root_files"};
    std::string top;
    void SetUp() override
    {
        // Overriding SetUp hides the base version, so it must be called explicitly or the globals
        // would not be reset.
        Roots::SetUp();
        top = scratch.path();
        mkdir((top + "/wd").c_str(), 0777);
        mkdir((top + "/wd/ZUB").c_str(), 0777);
        mkdir((top + "/repo").c_str(), 0777);
    }
    // Replaces the file with exactly this text; the caller supplies the newline. The stream is a
    // temporary that closes at the end of the statement, so the data is on disk before Name_Root
    // opens the file.
    void write_root(const std::string &text)
    {
        std::ofstream(top + "/wd/ZUB/Root") << text;
    }
};

TEST_F(RootFiles, NameRootReadsTheFirstLine)
{
    // The first line must name a directory that exists, since Name_Root refuses a local repository
    // that is missing. The second line is a valid root too, so reading the wrong line would show
    // up in directory.
    write_root(top + "/repo\n:pserver:h:/other\n");
    zubroot_t *r = Name_Root((top + "/wd").c_str(), "wd");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(str(r->directory), top + "/repo");
    free_zubroot_t(r);
}

// A directory without administrative files is an ordinary case and gives null with no message,
// unlike a Root file that is present but unusable.
TEST_F(RootFiles, NameRootIsSilentWithoutAdministrativeFiles)
{
    std::string err = err_of([&] {
        EXPECT_EQ(Name_Root((top + "/repo").c_str(), nullptr), nullptr); // no ZUB
        EXPECT_EQ(Name_Root((top + "/wd").c_str(), nullptr), nullptr);   // no Root
    });
    EXPECT_EQ(err, "");
}

// Three ways a present Root file fails: nothing to read, a root the parser refuses, and a
// well-formed root whose directory does not exist. In the second, the parser's messages come
// before those of Name_Root. The update directory appears in the text, with both null and "" shown
// as `.'.
TEST_F(RootFiles, NameRootMessages)
{
    struct Case {
        std::string content;
        const char *update_dir;
        std::string messages;
    } cases[] = {
        {"", "sub/dir",
         "zub: in directory sub/dir:\nzub: cannot read ZUB/Root\nzub: please correct this problem\n"},
        {"relative\n", nullptr,
         "zub: ZUBROOT must be an absolute pathname (not `relative')\n"
         "zub: when using local access method.\n"
         "zub: in directory .:\n"
         "zub: ignoring ZUB/Root because it does not contain a valid root.\n"},
        {top + "/gone\n", "",
         "zub: in directory .:\n"
         "zub: ignoring ZUB/Root because it specifies a non-existent repository " + top +
             "/gone\n"},
    };
    for (const Case &c : cases) {
        write_root(c.content);
        zubroot_t *r = reinterpret_cast<zubroot_t *>(1);
        std::string err = err_of([&] { r = Name_Root((top + "/wd").c_str(), c.update_dir); });
        EXPECT_EQ(r, nullptr) << c.content;
        EXPECT_EQ(err, c.messages) << c.content;
    }
}

TEST_F(RootFiles, NameRootUnderTheCurrentDirectory)
{
    write_root(":pserver:u@h:/r\n");
    char *cwd = getcwd(nullptr, 0);
    ASSERT_EQ(chdir((top + "/wd").c_str()), 0);
    // A null directory makes Name_Root look in the current directory, hence the chdir before it.
    zubroot_t *r = Name_Root(nullptr, nullptr);
    // Goes back before checking r, because a failed ASSERT leaves the test at once and later tests
    // would then run inside a scratch directory.
    ASSERT_EQ(chdir(cwd), 0);
    free(cwd);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->method, pserver_method);
    free_zubroot_t(r);
}

TEST_F(RootFiles, CreateRootReplacesTheFile)
{
    std::string dir = top + "/wd";
    write_root("old\nlines\n");
    zubroot_t *r = parse_zubroot(":pserver:u:pw@h:/r");
    // The display string is what gets stored, so the password `pw' must not reach the file. Both
    // old lines must be gone as well, leaving a single line with a newline added.
    Create_Root(dir.c_str(), root_display_string(r).c_str());
    free_zubroot_t(r);
    std::ifstream in(dir + "/ZUB/Root");
    std::stringstream got;
    got << in.rdbuf();
    EXPECT_EQ(got.str(), ":pserver:u@h:/r\n");

    // A null root must leave the file untouched, and so must a real root while noexec is set. One
    // read afterwards checks both, since either write would change the content.
    Create_Root(dir.c_str(), nullptr);
    noexec = 1;
    Create_Root(dir.c_str(), "/elsewhere");
    noexec = 0;
    std::ifstream again(dir + "/ZUB/Root");
    std::stringstream got2;
    got2 << again.rdbuf();
    EXPECT_EQ(got2.str(), ":pserver:u@h:/r\n");
}

TEST_F(RootFiles, CreateRootFailureIsFatal)
{
    std::string dir = top + "/nowhere";
    // The directory does not exist, so the file cannot be created; the exit happens in a child
    // process and the test itself goes on.
    EXPECT_EXIT(Create_Root(dir.c_str(), "/r"), ::testing::ExitedWithCode(1), "");
}

TEST_F(Roots, AllowedRootsCompareExactly)
{
    // The list is global and SetUp does not clear it, so the test empties it before counting and
    // again at the end.
    root_allow_free();
    EXPECT_EQ(root_allow_used(), 0);
    root_allow_add("/a");
    root_allow_add("/b/c");
    root_allow_add("/d");
    EXPECT_EQ(root_allow_used(), 3);
    EXPECT_EQ(root_allow_ok("/b/c"), 1);
    EXPECT_EQ(root_allow_ok("/d"), 1);
    // Matching is by whole string: neither a trailing slash nor a parent directory of an allowed
    // root is accepted.
    EXPECT_EQ(root_allow_ok("/b/c/"), 0);
    EXPECT_EQ(root_allow_ok("/b"), 0);
    root_allow_free();
    EXPECT_EQ(root_allow_used(), 0);
}

// An empty list is treated differently from a root that is not listed: the process exits with
// status 1 instead of returning 0.
TEST_F(Roots, NoAllowedRootEndsTheServer)
{
    root_allow_free();
    EXPECT_EXIT(
        {
            dup2(2, 1);
            root_allow_ok("/a");
        },
        ::testing::ExitedWithCode(1),
        "error 0 Server configuration missing --allow-root in inetd.conf\n");
}

} // namespace
