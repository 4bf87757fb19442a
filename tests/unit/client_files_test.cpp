// The client's small conversions: mode strings both ways with the umask,
// the size lines a server sends, and which response paths it may touch.

#include "client_int.h"
#include "error.h"
#include "globals.h"
#include "hash.h"

#include "testutil.h"

#include <sys/stat.h>

#include <cstdlib>
#include <string>

namespace {

using testutil::fatal_err;

// The "zub" that opens each fatal message expected below. It is a writable array because string
// literals are const in C++.
char prog[] = "zub";

class ClientFiles : public ::testing::Test {
protected:
    testutil::TempDir scratch{"client_files"};
    void SetUp() override
    {
        // Fatal messages start with program_name, so the expected texts hold only if this is set
        // before each test.
        program_name = prog;
        zub_cmd_name = nullptr;
    }
};

// Uses lstat, so a symbolic link would report its own mode rather than its target's. The mask
// drops the file type bits, which lets the result compare with a plain octal value such as 0600.
mode_t mode_of(const std::string &path)
{
    struct stat st;
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

TEST_F(ClientFiles, ModeStringsWriteEveryClassInOrder)
{
    // A class without permissions is still written, so mode 0 gives three empty clauses. Bits
    // above 0777 leave no trace: 04755 reads the same as 0755 would.
    const struct {
        mode_t mode;
        const char *text;
    } cases[] = {
        {0644, "u=rw,g=r,o=r"}, {0700, "u=rwx,g=,o="}, {0, "u=,g=,o="},
        {0777, "u=rwx,g=rwx,o=rwx"}, {0751, "u=rwx,g=rx,o=x"}, {04755, "u=rwx,g=rx,o=rx"},
        {0123, "u=x,g=w,o=wx"},
    };
    for (const auto &c : cases) {
        char *s = mode_to_string(c.mode);
        EXPECT_STREQ(s, c.text) << std::oct << c.mode;
        // The returned string belongs to the caller, who releases it with free.
        free(s);
    }
}

TEST_F(ClientFiles, ChangeModeReadsClausesAndHonoursTheUmask)
{
    const std::string f = scratch.path() + "/f";
    testutil::write_file(f, "x", 0600);
    // With respect set, the umask is taken out of the parsed mode: 0755 under 077 leaves 0700, and
    // 0666 under 022 leaves 0644. Without it 0666 stays whole. A class that is not named gets no
    // bits, and a clause such as "u+x" or "a=rwx" counts for nothing.
    const struct {
        const char *text;
        mode_t umask_bits;
        int respect;
        mode_t want;
    } cases[] = {
        {"u=rw,g=,o=", 022, 1, 0600},
        {"u=rwx,g=rx,o=rx", 077, 1, 0700},
        {"u=rw,g=rw,o=rw", 022, 1, 0644},
        {"u=rw,g=rw,o=rw", 022, 0, 0666},
        // Order, repeats and unknown letters or clauses do not matter.
        {"o=r,u=wr,g=rq", 0, 1, 0644},
        {"a=rwx,u=r", 0, 1, 0400},
        {"u=", 0, 1, 0},
        {"", 0, 1, 0},
        {"u+x,g=x", 0, 1, 0010},
        {"u=rwxrwx,,g=w", 0, 1, 0720},
    };
    for (const auto &c : cases) {
        // The umask belongs to the whole process, so it is changed only around the call and put
        // back before the result is checked. The rows share one file, so each must replace the
        // mode the row before it left.
        mode_t old = umask(c.umask_bits);
        EXPECT_EQ(change_mode(f.c_str(), c.text, c.respect), 0) << c.text;
        umask(old);
        EXPECT_EQ(mode_of(f), c.want) << c.text;
    }
}

TEST_F(ClientFiles, ChangeModeLeavesWhatALinkPointsAt)
{
    const std::string target = scratch.path() + "/target";
    const std::string link = scratch.path() + "/link";
    testutil::write_file(target, "x", 0600);
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    // Failures come back as errno values instead of ending the process. A link is refused with
    // ELOOP, and the next check proves that the target kept its mode.
    EXPECT_EQ(change_mode(link.c_str(), "u=rwx,g=rwx,o=rwx", 0), ELOOP);
    EXPECT_EQ(mode_of(target), 0600u);
    EXPECT_EQ(change_mode((scratch.path() + "/none").c_str(), "u=r", 0), ENOENT);
}

TEST_F(ClientFiles, SizeLinesInEveryBase)
{
    // The prefix picks the base: "0x1f" is 16 + 15 = 31, and "010" is octal 8. The last row is 2
    // to the 32nd, one more than 32 bits can hold.
    const struct {
        const char *text;
        size_t size;
    } cases[] = {
        {"0", 0}, {"17", 17}, {"0x1f", 31}, {"010", 8}, {"4294967296", 4294967296ULL},
    };
    for (const auto &c : cases)
        EXPECT_EQ(strto_file_size(c.text), c.size) << c.text;
}

TEST_F(ClientFiles, BadSizeLinesAreFatal)
{
    // Text that does not start with a digit, or a number too large, is quoted whole. Otherwise
    // only the unread rest is quoted: in "09" the leading 0 means octal, 9 is no octal digit, so 0
    // is read and "9" is left over.
    const struct {
        const char *text;
        const char *err;
    } cases[] = {
        {"-1", "zub: Server sent invalid file size `-1'\n"},
        {"+5", "zub: Server sent invalid file size `+5'\n"},
        {" 5", "zub: Server sent invalid file size ` 5'\n"},
        {"", "zub: Server sent invalid file size `'\n"},
        {"x12", "zub: Server sent invalid file size `x12'\n"},
        {"99999999999999999999999", "zub: Server sent invalid file size "
                                    "`99999999999999999999999'\n"},
        {"12 ", "zub: Server sent trailing characters in file size ` '\n"},
        {"12abc", "zub: Server sent trailing characters in file size `abc'\n"},
        {"0x", "zub: Server sent trailing characters in file size `x'\n"},
        {"09", "zub: Server sent trailing characters in file size `9'\n"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(fatal_err([&] { strto_file_size(c.text); }), c.err) << c.text;
}

TEST_F(ClientFiles, ResponsePathsClimbOnlyIntoClimbingArguments)
{
    // The check reads the global uppaths, so the test swaps in a list of its own.
    List *saved = uppaths;
    uppaths = getlist();
    push_string(uppaths, xstrdup("../x"));
    push_string(uppaths, xstrdup("../../deep/"));
    // What counts is how deep a path gets on the way: "a/../f" goes 1, 0, 1 and is fine, while
    // "a/../../f" reaches -1 and needs a matching argument. The slash that ends "../../deep/"
    // makes no difference to the match.
    const struct {
        const char *path;
        int ok;
    } cases[] = {
        {"./f", 1},
        {"a/b/f", 1},
        {"a/../f", 1},
        {"/etc/passwd", 0},
        {"/", 0},
        {"../f", 0},
        {"a/../../f", 0},
        {"../x", 1},
        {"../x/", 1},
        {"../x/f", 1},
        {"../x//sub/f", 1},
        {"../x/sub/../f", 1},
        // The argument must end at a component boundary.
        {"../xy/f", 0},
        {"../x.old/f", 0},
        // Climbing again below the argument leaves it.
        {"../x/../f", 0},
        {"../x/a/../../f", 0},
        {"../../deep/f", 1},
        {"../../deeper/f", 0},
        {"../../f", 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(is_valid_client_path(c.path), c.ok) << c.path;
    // Must come before the restore, since dellist works on uppaths itself and would otherwise
    // delete the saved list.
    dellist(&uppaths);
    uppaths = saved;

    // With no climbing argument at all, nothing may climb.
    EXPECT_EQ(is_valid_client_path("../x/f"), 0);
    EXPECT_EQ(is_valid_client_path("x/f"), 1);
}

} // namespace
