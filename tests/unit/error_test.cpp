// Diagnostics, allocation helpers and local output routing.

#include "error.h"
#include "globals.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

// Lets the out-of-memory cases reach the program's own message in the
// sanitizer build instead of stopping in the allocator.
extern "C" const char *__asan_default_options()
{
    return "allocator_may_return_null=1";
}

namespace {

// A writable array with static storage, because program_name keeps pointing at it after a test
// ends; TearDown resets only zub_cmd_name.
char prog[] = "zub";

// Fixes the names that error() puts before its text, so the tests can compare whole messages. A
// test may overwrite zub_cmd_name freely, since TearDown clears it again.
class Diagnostics : public ::testing::Test {
protected:
    void SetUp() override
    {
        program_name = prog;
        zub_cmd_name = "update";
    }
    void TearDown() override { zub_cmd_name = nullptr; }
};

using testutil::capture;
using testutil::err_of;
using testutil::out_of;

// Stands in the output where error() meets a directive it does not know. Text before it is kept,
// the rest of the format is dropped, and the error text and final newline still follow: "a %5d b
// %s" gives "a ", this string and "\n".
const std::string bad = "\ninternal error: bad % in error()\n";

struct MessageCase {
    const char *what;
    // Goes into zub_cmd_name before the call; null and "" must both give the bare "zub: " prefix.
    const char *cmd;
    std::function<void()> call;
    std::string expect;
};

TEST_F(Diagnostics, MessageShapes)
{
    const MessageCase cases[] = {
        {"warning names the command", "update", [] { error(0, 0, "%s", "some text"); },
         "zub update: some text\n"},
        {"no command yet", nullptr, [] { error(0, 0, "%s", "early"); }, "zub: early\n"},
        {"empty command name", "", [] { error(0, 0, "%s", "early"); }, "zub: early\n"},
        {"system error text", "update", [] { error(0, ENOENT, "cannot open %s", "f"); },
         "zub update: cannot open f: No such file or directory\n"},
        {"empty message writes nothing", "update", [] { error(0, ENOENT, ""); }, ""},
        {"every directive", "co",
         [] {
             // The extreme values need a 64-bit long to print as expected. The empty last argument
             // puts the newline straight after the final bar.
             error(0, 0, "%c|%d|%x|%ld|%lu|%%|%s", 'q', -42, 255, LONG_MIN, ULONG_MAX, "");
         },
         "zub co: q|-42|ff|-9223372036854775808|18446744073709551615|%|\n"},
        {"negative hex", "co", [] { error(0, 0, "%x", -1); }, "zub co: ffffffff\n"},
        {"width is not understood", "co", [] { error(0, 0, "a %5d b %s", 3, "x"); },
         "zub co: a " + bad + "\n"},
        {"bad % keeps the error text", "co", [] { error(0, EACCES, "%5d", 3); },
         "zub co: " + bad + ": Permission denied\n"},
        {"%l needs d or u", "co", [] { error(0, 0, "n=%lx", 1L); }, "zub co: n=" + bad + "\n"},
        {"trailing percent", "co", [] { error(0, 0, "100%"); }, "zub co: 100" + bad + "\n"},
        {"no directives at all", "co", [] { error(0, 0, "plain text"); }, "zub co: plain text\n"},
    };
    for (const MessageCase &c : cases) {
        zub_cmd_name = c.cmd;
        EXPECT_EQ(err_of(c.call), c.expect) << c.what;
    }
}

TEST_F(Diagnostics, ErrnoIsRestoredAfterAWarning)
{
    // The value set here differs from the one set inside the lambda, where the check also sits,
    // because err_of may itself change errno before and after the call. The message must use the
    // EACCES passed in, not the ENOTDIR held in errno.
    errno = EXDEV;
    std::string text = err_of([] {
        errno = ENOTDIR;
        error(0, EACCES, "x");
        EXPECT_EQ(errno, ENOTDIR);
    });
    EXPECT_EQ(text, "zub update: x: Permission denied\n");
}

TEST_F(Diagnostics, ErrnoIsRestoredEvenWhenTheWriteFails)
{
    // Runs in a child process, so closing descriptor 2 leaves the test program's own stderr alone.
    // Status 3 marks a failed check and cannot be confused with the 1 of a fatal error.
    EXPECT_EXIT(
        {
            close(2); // the write gets EBADF
            errno = ENOTDIR;
            error(0, 0, "lost");
            _exit(errno == ENOTDIR && zub_output_failed() ? 0 : 3);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(Diagnostics, FatalErrorFramesCommandAndExits)
{
    // The anchors demand that nothing else reaches stderr. A fatal message puts the command in
    // brackets, where a warning would start with "zub update: ".
    EXPECT_EXIT(error(1, 0, "%s", "boom"), ::testing::ExitedWithCode(1),
                "^zub \\[update aborted\\]: boom\n$");
}

TEST_F(Diagnostics, FatalErrorWithoutCommand)
{
    zub_cmd_name = nullptr;
    EXPECT_EXIT(error(1, ENOENT, "gone"), ::testing::ExitedWithCode(1),
                "^zub: gone: No such file or directory\n$");
}

TEST_F(Diagnostics, FatalEmptyMessageExitsSilently)
{
    // An empty message suppresses the text but not the exit.
    EXPECT_EXIT(error(1, 0, ""), ::testing::ExitedWithCode(1), "^$");
}

TEST_F(Diagnostics, ErrorExitEndsWithOne)
{
    EXPECT_EXIT(error_exit(), ::testing::ExitedWithCode(1), "^$");
}

TEST_F(Diagnostics, FperrmsgFormatsFully)
{
    FILE *fp = tmpfile();
    ASSERT_NE(fp, nullptr);
    // Unlike error(), this one accepts widths and precisions: %5d turns 3 into four spaces and the
    // digit, and %.2s cuts "abc" to "ab". The command name stays out of the prefix although the
    // fixture has set one.
    fperrmsg(fp, 0, ENOENT, "x %5d %.2s", 3, "abc");
    fperrmsg(fp, 0, 0, "plain");
    rewind(fp);
    char buf[200] = {};
    size_t n = fread(buf, 1, sizeof buf - 1, fp);
    fclose(fp);
    EXPECT_EQ(std::string(buf, n), "zub: x     3 ab: No such file or directory\nzub: plain\n");
}

TEST_F(Diagnostics, FperrmsgFatal)
{
    EXPECT_EXIT(fperrmsg(stderr, 1, 0, "bye %d", 7), ::testing::ExitedWithCode(1),
                "^zub: bye 7\n$");
}

// ---- allocation ----

struct GrowCase {
    // A from of 0 stands for a null buffer; expect is the allocated size afterwards, not the size
    // asked for.
    size_t from, want, expect;
};

TEST(ExpandString, GrowthSteps)
{
    const size_t MiB = 1048576;
    // An empty buffer starts at 1024 and smaller ones double until they fit, so 1024 asked for
    // 5000 passes 2048 and 4096 to reach 8192. From 2 MiB upwards the step is a fixed 2 MiB, which
    // takes 3 MiB to 5 MiB and not to 6.
    const GrowCase cases[] = {
        {0, 10, 1024},
        {0, 1024, 1024},
        {1024, 5000, 8192},
        {1500, 1501, 3000},
        {MiB, MiB + 1, 2 * MiB},
        {1536 * 1024, 1536 * 1024 + 1, 2 * MiB}, // doubling stops at 2 MiB
        {2 * MiB, 2 * MiB + 1, 4 * MiB},
        {3 * MiB, 3 * MiB + 1, 5 * MiB},
        {2000, 1500, 2000}, // already big enough
    };
    for (const GrowCase &c : cases) {
        char *buf = c.from ? static_cast<char *>(xmalloc(c.from)) : nullptr;
        // Five bytes include the terminator, so the later string comparison shows that the
        // contents survived a move.
        if (buf)
            memcpy(buf, "keep", 5);
        size_t n = c.from;
        expand_string(&buf, &n, c.want);
        EXPECT_EQ(n, c.expect) << c.from << " -> " << c.want;
        if (c.from) {
            EXPECT_STREQ(buf, "keep");
        }
        free(buf);
    }
}

TEST(ExpandString, NoReallocWhenLargeEnough)
{
    size_t n = 64;
    char *buf = static_cast<char *>(xmalloc(n));
    char *before = buf;
    // The boundary case: a request equal to the current size must leave both pointer and size
    // untouched.
    expand_string(&buf, &n, 64);
    EXPECT_EQ(buf, before);
    EXPECT_EQ(n, 64u);
    free(buf);
}

TEST(XreallocAndStrcat, AppendsFromNothing)
{
    char *s = nullptr;
    size_t n = 0;
    // A null pointer with size 0 is a valid start. The size counts allocated bytes, so six
    // characters still report 1024.
    xrealloc_and_strcat(&s, &n, "abc");
    xrealloc_and_strcat(&s, &n, "");
    xrealloc_and_strcat(&s, &n, "def");
    EXPECT_STREQ(s, "abcdef");
    EXPECT_EQ(n, 1024u);
    std::string big(3000, 'x');
    // Needs 6 + 3000 + 1 = 3007 bytes, so the buffer doubles from 1024 through 2048 to 4096.
    xrealloc_and_strcat(&s, &n, big.c_str());
    EXPECT_EQ(std::string(s), "abcdef" + big);
    EXPECT_EQ(n, 4096u);
    free(s);
}

TEST(Xmalloc, SmallCases)
{
    // Plain malloc and realloc may return null for size 0; these wrappers must not, so null never
    // has to be told apart from failure.
    void *p = xmalloc(0);
    EXPECT_NE(p, nullptr);
    p = xrealloc(p, 0);
    EXPECT_NE(p, nullptr);
    free(p);
    p = xrealloc(nullptr, 10);
    EXPECT_NE(p, nullptr);
    free(p);
    EXPECT_EQ(xstrdup(nullptr), nullptr);
    char *s = xstrdup("text");
    EXPECT_STREQ(s, "text");
    free(s);
}

// Volatile keeps the compiler from seeing a constant, impossible size and warning about the call
// or removing it. With a 64-bit size_t this is the 9223372036854775807 in the expected messages.
volatile size_t huge = SIZE_MAX / 2;

TEST_F(Diagnostics, OutOfMemoryIsFatal)
{
    EXPECT_EXIT(xmalloc(huge), ::testing::ExitedWithCode(1),
                "zub \\[update aborted\\]: out of memory; can not allocate 9223372036854775807 "
                "bytes\n$");
    // Even with a null pointer, where nothing is resized, the message says "reallocate", which
    // tells the two functions apart.
    EXPECT_EXIT(xrealloc(nullptr, huge), ::testing::ExitedWithCode(1),
                "zub \\[update aborted\\]: out of memory; can not reallocate "
                "9223372036854775807 bytes\n$");
}

// ---- local output routing ----

TEST(LocalOutput, StreamsAndLengths)
{
    // Length 0 means the whole string up to its terminator; any other length here is a byte count.
    EXPECT_EQ(out_of([] { zub_output("whole\n", 0); }), "whole\n");
    EXPECT_EQ(out_of([] { zub_output("abcdef", 3); }), "abc");
    EXPECT_EQ(err_of([] { zub_outerr("to stderr\n", 0); }), "to stderr\n");
    // The inner capture swallows the proper stream, so the outer one would show only text that
    // went to the wrong descriptor.
    EXPECT_EQ(out_of([] { err_of([] { zub_outerr("not here", 0); }); }), "");
    EXPECT_EQ(err_of([] { out_of([] { zub_output("not here", 0); }); }), "");
    // The count is explicit because the data holds a zero byte; the expected string needs its
    // length for the same reason.
    EXPECT_EQ(out_of([] { zub_output_binary("a\0b", 3); }), std::string("a\0b", 3));
}

TEST(LocalOutput, StreamsKeepTheirOrder)
{
    // Each stream is flushed before the other one is written.
    std::string text = capture({1, 2}, [] {
        // Both descriptors feed one text, which makes the order visible. Output left in the stdout
        // buffer would otherwise turn up after "err1 ".
        zub_output("out1 ", 0);
        zub_outerr("err1 ", 0);
        zub_output("out2 ", 0);
        zub_flushout();
        zub_outerr("err2", 0);
        zub_flusherr();
    });
    EXPECT_EQ(text, "out1 err1 out2 err2");
}

TEST(LocalOutput, ErrorPiecesFollowEarlierOutput)
{
    program_name = prog;
    zub_cmd_name = "log";
    std::string text = capture({1, 2}, [] {
        // No newline and no flush follow, so error() itself has to push this piece out before
        // writing its own.
        zub_output("partial ", 0);
        error(0, 0, "%s %d", "warn", 1);
        zub_output("rest\n", 0);
    });
    zub_cmd_name = nullptr;
    EXPECT_EQ(text, "partial zub log: warn 1\nrest\n");
}

struct TaggedCase {
    // Only "newline" produces text of its own; the other tags print their text, or nothing when it
    // is null.
    const char *tag;
    const char *text;
    const char *expect;
};

TEST(LocalOutput, TaggedPiecesAsPlainText)
{
    const TaggedCase cases[] = {
        {"newline", nullptr, "\n"},
        {"text", "hello", "hello"},
        {"fname", "src/a.c", "src/a.c"},
        {"fname", nullptr, ""},
        {"+updated", nullptr, ""},
        {"-updated", nullptr, ""},
    };
    for (const TaggedCase &c : cases)
        EXPECT_EQ(out_of([&] { zub_output_tagged(c.tag, c.text); }), c.expect) << c.tag;
}

TEST(LocalOutput, FailedWritesAreRemembered)
{
    struct {
        const char *what;
        std::function<void()> write;
    } cases[] = {
        {"stdout to a full device",
         [] {
             // Opening /dev/full succeeds but writes to it fail with ENOSPC. The data may sit in
             // the buffer until zub_flushout, so the failure need not show before that call.
             int fd = open("/dev/full", O_WRONLY);
             dup2(fd, 1);
             zub_output("data\n", 0);
             zub_flushout();
         }},
        {"stderr closed",
         [] {
             close(2);
             zub_outerr("data\n", 0);
         }},
        {"binary to closed stdout",
         [] {
             close(1);
             zub_output_binary("x", 1);
             zub_flushout();
         }},
    };
    for (const auto &c : cases) {
        // Each case gets its own child, because it ruins a standard stream and sets a flag that
        // belongs to the process. The child also checks that the flag was clear beforehand, so an
        // earlier failure cannot pass for this one.
        EXPECT_EXIT(
            {
                int before = zub_output_failed();
                c.write();
                _exit(before == 0 && zub_output_failed() ? 0 : 3);
            },
            ::testing::ExitedWithCode(0), "")
            << c.what;
    }
}

TEST(LocalOutput, SuccessfulWritesLeaveTheFlagClear)
{
    out_of([] {
        zub_output("fine\n", 0);
        zub_flushout();
    });
    // Holds only while no earlier write in this process has failed, which is why the failing cases
    // above run in children.
    EXPECT_EQ(zub_output_failed(), 0);
}

} // namespace
