// Line readers, string and path helpers, and revision-number arithmetic.

#include "subr.h"
#include "error.h"
#include "getline.h"
#include "server.h"
#include "globals.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Checks line reading, path and revision arithmetic, message and shell quoting, argument splitting
// and file helpers, mostly through tables of input and expected output. Small structs own the
// streams and buffers, while strings allocated by the functions under test are freed in the tests.
// The file helpers run in a scratch directory that a fixture makes current and leaves again
// afterwards. Calls that are meant to end the process run in a child, through the death and exit
// checks of gtest.
char prog[] = "zub";

// A stream over a copy of text.
struct MemStream {
    // The stream reads this storage directly, so it must not be resized while fp is open. The
    // destructor body closes fp before the members are destroyed.
    std::string text;
    FILE *fp;
    explicit MemStream(std::string t) : text(std::move(t))
    {
        // Some C libraries refuse a buffer of size zero in fmemopen, so empty text is read from
        // /dev/null, which is at its end at once.
        fp = text.empty() ? fopen("/dev/null", "r") : fmemopen(text.data(), text.size(), "r");
    }
    ~MemStream() { fclose(fp); }
};

// Starts with a null pointer and size zero, which leaves the allocation to the reader. Since free
// releases it, anything a test stores in p must come from malloc.
struct Buffer {
    char *p = nullptr;
    size_t n = 0;
    ~Buffer() { free(p); }
};

TEST(Getline, ReadsLinesOfAnyLength)
{
    std::string longline(5000, 'x');
    MemStream in("first\n\n" + longline + "\nlast");
    Buffer b;
    std::vector<std::string> got;
    int len;
    while ((len = zub::getline(&b.p, &b.n, in.fp)) >= 0) {
        // The returned length counts the newline but not the terminating NUL.
        EXPECT_EQ(static_cast<size_t>(len), strlen(b.p));
        got.emplace_back(b.p);
    }
    EXPECT_EQ(got, (std::vector<std::string>{"first\n", "\n", longline + "\n", "last"}));
    // The long line needs 5000 characters, a newline and a NUL, 5002 bytes in all. The size stays
    // that large although the last line read is short.
    EXPECT_GE(b.n, longline.size() + 2);
}

TEST(Getline, EmptyStreamAndBadArguments)
{
    MemStream in("");
    Buffer b;
    EXPECT_EQ(zub::getline(&b.p, &b.n, in.fp), -1);
    errno = 0;
    EXPECT_EQ(getstr(nullptr, &b.n, in.fp, '\n', 0, -1), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(getstr(&b.p, nullptr, in.fp, '\n', 0, -1), -1);
    EXPECT_EQ(getstr(&b.p, &b.n, nullptr, '\n', 0, -1), -1);
}

TEST(Getline, SafeLimitCutsTheLine)
{
    MemStream in("0123456789abcdefghij\nnext\n");
    Buffer b;
    // Only the first ten characters are taken; the rest of the line stays in the stream, and the
    // next call goes on at "a".
    ASSERT_EQ(getline_safe(&b.p, &b.n, in.fp, 10), 10);
    EXPECT_STREQ(b.p, "0123456789");
    // The 0 says that no newline was there, which tells a cut line from a whole one.
    EXPECT_EQ(strip_trailing_newlines(b.p), 0);
    ASSERT_EQ(getline_safe(&b.p, &b.n, in.fp, 1024), 11);
    EXPECT_STREQ(b.p, "abcdefghij\n");
    EXPECT_EQ(strip_trailing_newlines(b.p), 1);
    EXPECT_STREQ(b.p, "abcdefghij");
    // A limit of zero gives an empty string and 0, not the -1 of an ended stream: "next" is still
    // unread.
    EXPECT_EQ(getline_safe(&b.p, &b.n, in.fp, 0), 0);
    EXPECT_STREQ(b.p, "");
}

TEST(Getline, OffsetAndTerminator)
{
    MemStream in("a:b:c");
    Buffer b;
    b.n = 4;
    b.p = static_cast<char *>(malloc(b.n));
    memcpy(b.p, "pre", 4);
    // Offset 3 keeps "pre" and lets the new text overwrite its NUL. The buffer of 4 bytes must
    // grow, as 3 + 2 + 1 = 6 are needed. The result counts only the 2 characters read, not the
    // prefix.
    ASSERT_EQ(getstr(&b.p, &b.n, in.fp, ':', 3, -1), 2);
    EXPECT_STREQ(b.p, "prea:");
    ASSERT_EQ(getstr(&b.p, &b.n, in.fp, ':', 0, -1), 2);
    EXPECT_STREQ(b.p, "b:");
    // Text that ends without the terminator is still returned; only the next call, with nothing
    // left to read, gives -1.
    ASSERT_EQ(getstr(&b.p, &b.n, in.fp, ':', 0, -1), 1);
    EXPECT_STREQ(b.p, "c");
    EXPECT_EQ(getstr(&b.p, &b.n, in.fp, ':', 0, -1), -1);
}

TEST(Strings, StripTrailingNewlines)
{
    char a[] = "text\n\n\n";
    // The result is a flag and not a count: three newlines removed still give 1.
    EXPECT_EQ(strip_trailing_newlines(a), 1);
    EXPECT_STREQ(a, "text");
    char b[] = "";
    EXPECT_EQ(strip_trailing_newlines(b), 0);
    char c[] = "\nin\nside";
    EXPECT_EQ(strip_trailing_newlines(c), 0);
    EXPECT_STREQ(c, "\nin\nside");
}

TEST(Paths, PathnameLevels)
{
    struct Case {
        const char *path;
        // How far the path climbs above its starting point at its deepest, not where it ends. For
        // "name/../../name" the depth runs 1, 0, -1, 0, which gives 1; "a/../b/../../../c" gets
        // down to -2, which gives 2. Empty parts and "." do not count, and "..." is an ordinary
        // name.
        int levels;
    } cases[] = {
        {nullptr, 0},      {"", 0},          {"name", 0},          {"../../name", 2},
        {"name/../../name", 1}, {"./name/..", 0}, {"a/b/../../..", 1}, {"..", 1},
        {"a//..//..", 1},  {"./../.", 1},    {"...", 0},          {"a/../b/../../../c", 2},
    };
    for (const Case &c : cases)
        EXPECT_EQ(pathname_levels(c.path), c.levels) << (c.path ? c.path : "NULL");
}

TEST(Paths, IsAbsolute)
{
    EXPECT_EQ(isabsolute("/a"), 1);
    EXPECT_EQ(isabsolute("a/b"), 0);
    EXPECT_EQ(isabsolute(""), 0);
}

TEST(Revisions, NumDots)
{
    EXPECT_EQ(numdots("1.2.2.1"), 3);
    EXPECT_EQ(numdots("1"), 0);
    EXPECT_EQ(numdots(""), 0);
}

TEST(Revisions, CompareRevnums)
{
    struct Case {
        const char *a, *b;
        // Fields are compared as numbers, so 1.10 is above 1.9 and 1.02 equals 1.2. Only the
        // fields both have count, so a revision equals one on a branch that starts from it.
        int sign;
    } cases[] = {
        {"1.2", "1.2", 0},  {"1.2", "1.2.2.1", 0}, {"1.2.2.1", "1.2", 0}, {"1.2", "1.10", -1},
        {"2.1", "1.9", 1},  {"1.10", "1.9", 1},    {"1.2.2.1", "1.2.4.1", -1},
        {"1.02", "1.2", 0}, {"10.1", "9.99", 1},
    };
    for (const Case &c : cases) {
        int r = compare_revnums(c.a, c.b);
        // Reduces the result to -1, 0 or 1, because its size varies: it is the difference of the
        // first unequal fields, as 7 - 2 = 5 below.
        EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " vs " << c.b;
    }
    EXPECT_EQ(compare_revnums("1.7", "1.2"), 5);
}

TEST(Revisions, IncrementRevnum)
{
    struct Case {
        // Only the last field is raised, and a carry stays inside it. A field of nines grows by a
        // digit, as "1.999" to "1.1000", so the result can be longer than the input.
        const char *in, *out;
    } cases[] = {
        {"1.1", "1.2"},           {"1.9", "1.10"},     {"1.2.2.99", "1.2.2.100"},
        {"1.999", "1.1000"},      {"7", "8"},          {"9", "10"},
        {"1.2.0.4", "1.2.0.5"},   {"1.19", "1.20"},
    };
    for (const Case &c : cases) {
        char *got = increment_revnum(c.in);
        EXPECT_STREQ(got, c.out) << c.in;
        free(got);
    }
}

TEST(Revisions, Gca)
{
    struct Case {
        const char *a, *b, *gca;
    } cases[] = {
        {"1.3", "2.7", "1.3"},
        {"2.1", "1.5", "1.5"},
        {"1.2.2.1", "1.2.4.1", "1.2"},
        {"1.5", "1.2.2.1", "1.2"},
        {"1.2.2.1", "1.5", "1.2"},
        {"1.2.2.3", "1.2.2.5", "1.2.2.3"},
        {"1.4", "1.4", "1.4"},
        {"1.4", "1.4.2.1", "1.4"},
        {"1.2.2.1.4.1", "1.2.2.2", "1.2.2.1"},
        {"1.2.2.1.4.1", "1.2.2.1.2.1", "1.2.2.1"},
        {"3.1", "2.1.1.1", "2.1"},
    };
    for (const Case &c : cases) {
        char *got = gca(c.a, c.b);
        EXPECT_STREQ(got, c.gca) << c.a << " and " << c.b;
        free(got);
    }
}

TEST(Revisions, GcaOfBadRevisionsAborts)
{
    program_name = prog;
    EXPECT_DEATH(gca("1", "2"), "bad revisions 1 or 2");
    EXPECT_DEATH(gca(nullptr, "1.1"), "sanity failure in gca");
}

TEST(Messages, MakeMessageRcslegal)
{
    struct Case {
        // Blanks go from the end of each line and empty lines from the end of the message, while
        // indentation and empty lines inside stay. If nothing is left, the fixed text takes its
        // place.
        const char *in, *out;
    } cases[] = {
        {nullptr, "*** empty log message ***"},
        {"", "*** empty log message ***"},
        {"  \n\t\n \n", "*** empty log message ***"},
        {"fix \t\n\nmore  \n\n\n", "fix\n\nmore"},
        {"one\n  indented\t \nlast", "one\n  indented\nlast"},
        {"keep\rcr \n", "keep\rcr"},
    };
    for (const Case &c : cases) {
        char *got = make_message_rcslegal(c.in);
        EXPECT_STREQ(got, c.out) << (c.in ? c.in : "NULL");
        free(got);
    }
}

TEST(Messages, ShellEscape)
{
    struct Case {
        const char *in, *out;
    } cases[] = {
        {"plain", "plain"},
        {"cost $5 \"now\"", "cost \\$5 \\\"now\\\""},
        {"`cmd` \\", "\\`cmd\\` \\\\"},
        {"", ""},
        {"'single'", "'single'"},
    };
    for (const Case &c : cases) {
        // Each character may gain a backslash, so the worst case is twice the length plus the NUL.
        // The X filling would expose a missing terminator, which zeros would hide.
        std::vector<char> buf(2 * strlen(c.in) + 1, 'X');
        char *end = shell_escape(buf.data(), c.in);
        EXPECT_STREQ(buf.data(), c.out) << c.in;
        // The returned pointer stands on the terminating NUL, where a caller can go on appending.
        EXPECT_EQ(end, buf.data() + strlen(c.out));
    }
}

// What `sh -c script` writes to standard output, run in dir.
std::string sh_output(const std::string &script, const std::string &dir)
{
    int fds[2];
    if (pipe(fds) != 0)
        return "<pipe>";
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 1);
        close(fds[0]);
        close(fds[1]);
        if (chdir(dir.c_str()) != 0)
            _exit(126);
        execl("/bin/sh", "sh", "-c", script.c_str(), static_cast<char *>(nullptr));
        // Reached only when execl fails. _exit keeps the child from flushing stdio buffers copied
        // from the parent.
        _exit(127);
    }
    // While the parent held this end open, the read below would never see the end of the output.
    close(fds[1]);
    // Read before waiting, since a child that fills the pipe would block and never exit.
    std::string out = testutil::slurp_fd(fds[0]);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return out;
}

TEST(Messages, ShellWordIsOneWordTheShellLeavesAlone)
{
    struct Case {
        // A word of harmless characters stays bare. Others get double quotes, with dollar signs,
        // backquotes, double quotes and backslashes escaped inside. An empty string needs quotes
        // too, or the argument would vanish.
        const char *in, *out;
    } cases[] = {
        {"anna@host.org", "anna@host.org"},
        {"a-b_c/d.e:f,g+h=i%j", "a-b_c/d.e:f,g+h=i%j"},
        {"", "\"\""},
        {"two words", "\"two words\""},
        {"x;touch pwned", "\"x;touch pwned\""},
        {"$HOME `touch pwned` \"q\" \\", "\"\\$HOME \\`touch pwned\\` \\\"q\\\" \\\\\""},
        {"$(touch pwned)|touch pwned&", "\"\\$(touch pwned)|touch pwned&\""},
        {"it's", "\"it's\""},
        {"~root", "\"~root\""},
        {"*", "\"*\""},
        {"a\tb\nc", "\"a\tb\nc\""},
    };
    testutil::TempDir dir("shellword");
    for (const Case &c : cases) {
        std::string word = shell_word(c.in);
        EXPECT_EQ(word, c.out) << c.in;
        // The shell hands it back as one argument, unchanged, running nothing.
        EXPECT_EQ(sh_output("set -- " + word + "; printf '%s|%d' \"$1\" $#", dir.path()),
                  std::string(c.in) + "|1")
            << c.in;
    }
    // The scripts ran in dir, so an embedded touch command that got executed would have left this
    // file.
    EXPECT_FALSE(testutil::exists(dir.path() + "/pwned"));
}

TEST(Messages, GetcallerPrefersTheAuthenticatedName)
{
    const char *computed = getcaller();
    ASSERT_NE(computed, nullptr);
    EXPECT_STRNE(computed, "");
    EXPECT_STREQ(getcaller(), computed);
    char name[] = "anna";
    ZUB_Username = name;
    EXPECT_STREQ(getcaller(), "anna");
    // The name is a local array, so the global must let go of it before the test returns. The
    // computed name then applies again, and its string must have survived meanwhile.
    ZUB_Username = nullptr;
    EXPECT_STREQ(getcaller(), computed);
}

TEST(Vectors, Line2argvAndFreeNames)
{
    char line[] = "  one two\t\tthree ";
    int argc = -1;
    char **argv = nullptr;
    // Separators in a row count as one, and those at either end make no empty words.
    line2argv(&argc, &argv, line, " \t");
    ASSERT_EQ(argc, 3);
    EXPECT_STREQ(argv[0], "one");
    EXPECT_STREQ(argv[1], "two");
    EXPECT_STREQ(argv[2], "three");
    free_names(&argc, argv);
    EXPECT_EQ(argc, 0);

    char empty[] = "   ";
    line2argv(&argc, &argv, empty, " ");
    EXPECT_EQ(argc, 0);
    free_names(&argc, argv);
}

class Files : public ::testing::Test {
protected:
    // Destroyed only after TearDown, when the process has already left the directory that is to be
    // removed.
    testutil::TempDir scratch{"subr_test"};
    std::string top;
    char *saved_cwd = nullptr;
    void SetUp() override
    {
        program_name = prog;
        noexec = 0;
        top = scratch.path();
        // With a null buffer getcwd allocates the string, which TearDown frees.
        saved_cwd = getcwd(nullptr, 0);
        ASSERT_EQ(chdir(top.c_str()), 0);
    }
    void TearDown() override
    {
        EXPECT_EQ(chdir(saved_cwd), 0);
        free(saved_cwd);
    }
};

TEST_F(Files, BackupFile)
{
    char *name = backup_file("missing", nullptr);
    EXPECT_STREQ(name, ".#missing");
    // For a missing file the name is still worked out, but no backup appears.
    EXPECT_NE(access(".#missing", F_OK), 0);
    free(name);

    std::ofstream("work.c") << "int x;\n";
    name = backup_file("work.c", "1.4");
    EXPECT_STREQ(name, ".#work.c.1.4");
    EXPECT_EQ(testutil::read_file(".#work.c.1.4"), "int x;\n");
    free(name);
}

TEST_F(Files, GetFile)
{
    std::string big(3000, 'z');
    std::ofstream("big") << big;
    std::ofstream("empty");
    char *buf = nullptr;
    size_t size = 0, len = 99;
    // The first name is the file that is read, the second the one shown in messages, as the
    // failure below does with dir/nope. The buffer allocated here is handed on to the next call.
    get_file("big", "dir/big", "r", &buf, &size, &len);
    EXPECT_EQ(len, big.size());
    // Room is needed for a NUL after the data, which len does not count.
    EXPECT_GT(size, len);
    EXPECT_EQ(std::string(buf, len), big);
    EXPECT_EQ(buf[len], '\0');

    get_file("empty", "empty", "r", &buf, &size, &len);
    EXPECT_EQ(len, 0u);
    EXPECT_STREQ(buf, "");
    free(buf);

    EXPECT_EXIT(get_file("nope", "dir/nope", "r", &buf, &size, &len),
                ::testing::ExitedWithCode(1), "can't stat dir/nope");
}

TEST_F(Files, ResolveSymlink)
{
    mkdir("d", 0777);
    std::ofstream("d/target") << "x";
    ASSERT_EQ(symlink("target", "d/l1"), 0);
    ASSERT_EQ(symlink("d/l1", "l2"), 0);
    ASSERT_EQ(symlink((top + "/l2").c_str(), "l3"), 0);
    char *name = strdup("l3");
    // The name goes from l3 to top/l2, top/d/l1 and top/d/target. An absolute link replaces the
    // whole name, a relative one only the last part.
    resolve_symlink(&name);
    EXPECT_EQ(std::string(name), top + "/d/target");
    free(name);

    // A relative link keeps the directory part of the name it was met by.
    name = strdup("d/l1");
    resolve_symlink(&name);
    EXPECT_STREQ(name, "d/target");
    free(name);

    // A cycle ends instead of looping for ever.
    ASSERT_EQ(symlink("c2", "c1"), 0);
    ASSERT_EQ(symlink("c1", "c2"), 0);
    name = strdup("c1");
    resolve_symlink(&name);
    // Which of the two links the search stops at is left open.
    EXPECT_TRUE(strcmp(name, "c1") == 0 || strcmp(name, "c2") == 0);
    free(name);
    resolve_symlink(nullptr);
}

TEST_F(Files, Yesno)
{
    struct Case {
        const char *input;
        int answer;
        const char *rest;
    } cases[] = {
        {"Yes please\nnext\n", 1, "next\n"},
        {"y\n", 1, ""},
        {"no\nnext\n", 0, "next\n"},
        {"\nnext\n", 0, "next\n"},
        {"", 0, ""},
    };
    for (const Case &c : cases) {
        std::ofstream("answer") << c.input;
        // yesno reads standard input, so each case points stdin at its own file.
        ASSERT_NE(freopen("answer", "r", stdin), nullptr);
        EXPECT_EQ(yesno(), c.answer) << c.input;
        std::string rest;
        int ch;
        // What remains shows that yesno used up its whole line and nothing beyond it, even where
        // the first letter settles the answer.
        while ((ch = getchar()) != EOF)
            rest += static_cast<char>(ch);
        EXPECT_EQ(rest, c.rest) << c.input;
    }
}

TEST(Time, SleepPastReturnsAfterTheGivenSecond)
{
    time_t now = time(nullptr);
    sleep_past(now - 5);
    // The current second must be over before this returns, so the call can take up to about a
    // second.
    sleep_past(now);
    EXPECT_GT(time(nullptr), now);
}

} // namespace
