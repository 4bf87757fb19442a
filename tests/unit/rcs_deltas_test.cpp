// Edit scripts: line vectors, applying scripts to texts (against the system
// diff and patch tools as an independent check), and annotation.

#include "rcs_test.h"
#include "rcs_int.h"
#include "error.h"
#include "globals.h"

#include "testutil.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

using namespace rcstest;

namespace {

// Puts a text back together from its lines, adding a newline only where the line had one, so that
// a missing final newline shows in comparisons. The stored length is used because a line may hold
// NUL bytes.
std::string text_of(const struct linevector &v)
{
    std::string s;
    for (unsigned i = 0; i < v.nlines; ++i) {
        s.append(v.vector[i]->text, v.vector[i]->len);
        if (v.vector[i]->has_newline)
            s += '\n';
    }
    return s;
}

TEST(LineVector, Splitting)
{
    // A final newline ends the last line and does not start another: "x" and "x\n" are both one
    // line, told apart by has_newline. The last row passes its length, as its NUL would otherwise
    // end the string.
    struct Case {
        std::string text;
        unsigned lines;
        int last_newline;
    } cases[] = {{"", 0, 0}, {"x", 1, 0}, {"x\n", 1, 1}, {"\n\n", 2, 1}, {"a\nb", 2, 0},
                 {std::string("a\0b\n", 4), 1, 1}};
    for (const Case &c : cases) {
        struct linevector v;
        linevector_init(&v);
        EXPECT_EQ(linevector_add(&v, c.text.data(), c.text.size(), nullptr, 0), 1);
        EXPECT_EQ(v.nlines, c.lines);
        // An empty text has no last line, and c.lines - 1 would wrap round for the unsigned 0.
        if (c.lines > 0) {
            EXPECT_EQ(v.vector[c.lines - 1]->has_newline, c.last_newline);
        }
        EXPECT_EQ(text_of(v), c.text);
        struct linevector copy;
        linevector_init(&copy);
        linevector_copy(&copy, &v);
        EXPECT_EQ(text_of(copy), c.text);
        if (c.lines > 0) {
            // A copy shares the line objects and raises their count, so freeing the first vector
            // must leave the copy readable.
            EXPECT_EQ(v.vector[0]->refcount, 2);
        }
        linevector_free(&v);
        EXPECT_EQ(text_of(copy), c.text);
        linevector_free(&copy);
    }
    struct linevector v;
    linevector_init(&v);
    // Adding at position 1 of an empty vector lies past its end and is refused with 0.
    EXPECT_EQ(linevector_add(&v, "x\n", 2, nullptr, 1), 0);
    linevector_free(&v);
}

// Applies script to text; the result, or "FAIL" when it does not fit.
std::string apply_script(const std::string &text, const std::string &script)
{
    // The name "test" is what fatal messages give as the archive. A script that is well formed but
    // does not fit makes apply_rcs_changes return 0, while a malformed one ends the program and
    // needs a death test.
    struct linevector v;
    linevector_init(&v);
    linevector_add(&v, text.data(), text.size(), nullptr, 0);
    std::string out = apply_rcs_changes(&v, script.data(), script.size(), "test", nullptr, nullptr)
                          ? text_of(v)
                          : "FAIL";
    linevector_free(&v);
    return out;
}

TEST(EditScript, CommandsAgainstTexts)
{
    const std::string t = "1\n2\n3\n";
    // Line numbers refer to the text before the script, not to the state after earlier commands.
    // In "d1 1, d3 1, a3 1 z" the 3 is still the original third line, and "2, z" is left.
    // 18446744073709551615 is the largest 64-bit number, where adding to a position or count would
    // wrap round to a small value.
    struct Case {
        std::string script, result;
    } cases[] = {
        {"", t},
        {"a0 2\nx\ny\n", "x\ny\n1\n2\n3\n"},
        {"d1 1\n", "2\n3\n"},
        {"d3 1\n", "1\n2\n"},
        {"d1 3\n", ""},
        {"a3 2\nx\ny", "1\n2\n3\nx\ny"},
        {"d2 1\na2 1\nb\n", "1\nb\n3\n"},
        {"d1 1\nd3 1\na3 1\nz\n", "2\nz\n"},
        {"a1 1\nx\nd2 1\n", "1\nx\n3\n"},
        {"a3 0\n", t},
        {"d0 1\n", "FAIL"},
        {"d3 2\n", "FAIL"},
        {"d4 1\n", "FAIL"},
        {"a4 1\nx\n", "FAIL"},
        {"d2 1\nd1 1\n", "FAIL"},         // out of order
        {"d1 2\nd2 1\n", "FAIL"},         // overlapping
        {"a2 1\nx\nd1 1\n", "FAIL"},      // out of order
        {"d18446744073709551615 1\n", "FAIL"},
        {"d2 18446744073709551615\n", "FAIL"},
        {"d99999999999999999999999999 1\n", "FAIL"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.script);
        EXPECT_EQ(apply_script(t, c.script), c.result);
    }
    // In an empty text 0 is the only valid position, and there is nothing to delete.
    EXPECT_EQ(apply_script("", "a0 1\nonly\n"), "only\n");
    EXPECT_EQ(apply_script("", "d1 1\n"), "FAIL");
}

// A line without newline can only end a text: a script that would leave
// one in the middle (and so glue two lines together) does not fit.
TEST(EditScript, LineWithoutNewlineStaysLast)
{
    // Appending after a last line "2" without newline would give "23", so "a2 1" fails there
    // unless "d2 1" removes that line first. Putting lines in front of it is fine as long as they
    // end in newlines.
    struct Case {
        std::string text, script, result;
    } cases[] = {
        {"1\n2", "d2 1\na2 2\n2\n3\n", "1\n2\n3\n"},
        {"1\n2", "a0 1\n0\n", "0\n1\n2"},
        {"1\n2", "a1 1\nx", "FAIL"},
        {"1\n2", "a0 1\nx", "FAIL"},
        {"1\n2", "a2 1\n3\n", "FAIL"},
        {"1\n2", "a2 1\n3", "FAIL"},
        {"1\n2", "d2 1\na2 1\n3", "1\n3"},
        {"1\n2\n", "a2 1\n3", "1\n2\n3"},
        {"1\n2\n", "a1 1\nx", "FAIL"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text + " | " + c.script);
        EXPECT_EQ(apply_script(c.text, c.script), c.result);
    }
}

TEST(EditScript, MalformedScriptsAreFatal)
{
    // These scripts break the syntax itself, or promise more lines than they bring, as "a3 2" with
    // one line does. Such input ends the program with status 1, unlike a script that merely does
    // not fit.
    program_name = prog;
    struct Case {
        const char *script, *message;
    } cases[] = {
        {"x1 1\n", "unrecognized operation '\\\\x78' in test"},
        {"d 1\n", "number expected in test"},
        {"d1 \n", "number expected in test"},
        {"d1x1\n", "space expected in test"},
        {"d1 1", "linefeed expected in test"},
        {"d1 1x", "linefeed expected in test"},
        {"a3 2\nx", "premature end of change in test"},
        {"a3 2\nx\n", "premature end of change in test"},
    };
    for (const Case &c : cases)
        EXPECT_EXIT(apply_script("1\n2\n3\n", c.script), ::testing::ExitedWithCode(1), c.message);
}

TEST(EditScript, ChangeTextInMemory)
{
    program_name = prog;
    char text[] = "a\nb\n";
    char *out;
    size_t len;
    EXPECT_EQ(rcs_change_text("f", text, 4, "a2 1\nc\n", 7, &out, &len), 1);
    EXPECT_EQ(std::string(out, len), "a\nb\nc\n");
    free(out);
    testing::internal::CaptureStderr();
    // A misfit is only a warning here: the result is 0, with a null pointer and length 0, so the
    // caller has nothing to free. On success the caller owns the buffer.
    EXPECT_EQ(rcs_change_text("f", text, 4, "d5 1\n", 5, &out, &len), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "zub: invalid change text in f\n");
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(len, 0u);
}

// The scripts written by the system's diff in its RCS form apply to give
// the new file, for a few pairs of texts.
TEST(EditScript, AgreesWithSystemDiff)
{
    if (system("command -v diff >/dev/null 2>&1") != 0)
        SKIP_UNLESS_CI("no diff");
    TempDir d("rcsdiff");
    const std::string &dir = d.path();
    struct Pair {
        std::string from, to;
    } pairs[] = {
        {"a\nb\nc\nd\ne\n", "a\nB\nc\ne\nf\ng\n"},
        {"", "x\ny\n"},
        {"x\ny\n", ""},
        {"1\n2\n3\n4\n5\n6\n7\n8\n9\n", "0\n1\n3\n4\n4b\n5\n9\n"},
        {"same\nlast", "same\nnew last"},
        {"a\nb", "a\nb\nc\n"},
        {"a\nb\nc\n", "a\nb"},
        {"a\nb", "x\na\nb"},
        {"x\na\nb", "a\nb"},
        {"x", "y"},
    };
    for (const Pair &pr : pairs) {
        d.write("a", pr.from);
        d.write("b", pr.to);
        // diff exits with 1 when the files differ, which is the normal case here, so only a
        // failure of system itself is checked.
        ASSERT_NE(system(("diff -n '" + dir + "/a' '" + dir + "/b' > '" + dir + "/d'").c_str()), -1);
        std::string script = read_file(d.file("d"));
        std::string result = apply_script(pr.from, script);
        EXPECT_EQ(result, pr.to) << script;
    }
}

TEST(Annotate, LinesGoToTheRevisionThatIntroducedThem)
{
    program_name = prog;
    RCSNode *rcs = RCS_parsercsfile(fixture("branches.c,v").c_str());
    ASSERT_NE(rcs, nullptr);
    RCS_reparsercsfile(rcs, nullptr, nullptr);
    testing::internal::CaptureStdout();
    RCS_deltas(rcs, nullptr, nullptr, "1.3", RCS_ANNOTATE, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "1.1          (joe      01-Jan-05): a\n"
              "1.2          (joe      01-Feb-05): b2\n"
              "1.1          (joe      01-Jan-05): c\n"
              "1.3          (joe      01-Apr-05): d\n");
    testing::internal::CaptureStdout();
    RCS_deltas(rcs, nullptr, nullptr, "1.2.2.2", RCS_ANNOTATE, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "1.1          (joe      01-Jan-05): a\n"
              "1.2          (joe      01-Feb-05): b2\n"
              "1.2.2.2      (bea      01-May-05): x2\n"
              "1.2.2.1      (bea      01-Mar-05): x1\n");
    testing::internal::CaptureStdout();
    RCS_deltas(rcs, nullptr, nullptr, "1.2.2.1.2.1", RCS_ANNOTATE, nullptr, nullptr, nullptr,
               nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "1.1          (joe      01-Jan-05): a\n"
              "1.2          (joe      01-Feb-05): b2\n"
              "1.1          (joe      01-Jan-05): c\n"
              "1.2.2.1      (bea      01-Mar-05): x1\n"
              "1.2.2.1.2.1  (cid      15-Mar-05): y1\n");

    char *text, *log;
    size_t len, loglen;
    // RCS_FETCH prints nothing and hands back text and log as separate allocations with lengths;
    // both are the caller's to free.
    RCS_deltas(rcs, nullptr, nullptr, "1.2.4.1", RCS_FETCH, &text, &len, &log, &loglen);
    EXPECT_EQ(std::string(text, len), "z\na\nb2\nc\n");
    EXPECT_EQ(std::string(log, loglen), "z on top\n");
    free(text);
    free(log);
    freercsnode(&rcs);
    rcsbuf_cache_close();
}

TEST(Annotate, MonthNamesAndShortDates)
{
    EXPECT_STREQ(month_printname("01"), "Jan");
    EXPECT_STREQ(month_printname("12.31"), "Dec");
    EXPECT_STREQ(month_printname("13"), "???");
    EXPECT_STREQ(month_printname("0"), "???");
    EXPECT_STREQ(month_printname("x"), "???");

    program_name = prog;
    TempDir dir("rcsann");
    // The date has a year only and the author is longer than the column: missing parts print as
    // question marks and the name is cut to eight characters.
    std::string p = dir.write("d,v", "head 1.1;\naccess;\nsymbols;\nlocks;\n\n1.1\ndate 2005; author "
                                     "averylongname; state Exp;\nbranches;\nnext ;\n\ndesc\n@@\n\n"
                                     "1.1\nlog\n@@\ntext\n@one\n\n@\n");
    RCSNode *rcs = RCS_parsercsfile(p.c_str());
    RCS_reparsercsfile(rcs, nullptr, nullptr);
    testing::internal::CaptureStdout();
    RCS_deltas(rcs, nullptr, nullptr, "1.1", RCS_ANNOTATE, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "1.1          (averylon ?\?-?\?\?-?\?): one\n"
              "1.1          (averylon ?\?-?\?\?-?\?): \n");
    freercsnode(&rcs);
    rcsbuf_cache_close();
}

} // namespace
