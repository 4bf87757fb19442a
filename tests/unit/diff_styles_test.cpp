// The output styles of the two-way comparison, one table per style, on small
// fixtures whose minimal change script is unique.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "diff/diffrun.h"
#include "diff_capture.h"
#include "testutil.h"

namespace {

using diffcapture::captured;

// Writes two texts to files in a scratch directory, runs diff_run on them in this process and
// compares the captured output with the expected text byte for byte. StyleTable adds a Case
// parameter, so that one test body serves the tables; the side-by-side tests call run() directly
// and build their expectation with sdiff_line. The capture is shared state, so run() resets it
// before each comparison and reads it only after diff_run has returned.
class DiffStyles : public ::testing::Test {
protected:
    // Must stay ahead of dir: members are initialised in declaration order, and dir is bound to
    // this object's path.
    testutil::TempDir tmp{"diffstyles"};
    const std::string &dir = tmp.path();

    std::string put(const std::string &name, const std::string &text) {
        std::string path = dir + "/" + name;
        testutil::write_file(path, text);
        return path;
    }
    // Runs the comparison of a and b (written to files "a" and "b") with the
    // options, labels "A" and "B" for the context styles; returns the output.
    std::string run(std::vector<std::string> opts, const std::string &a, const std::string &b,
                    int *status = nullptr) {
        // The names are fixed, so a second run in the same test overwrites the texts of the first.
        std::string pa = put("a", a), pb = put("b", b);
        std::vector<std::string> words = {"diff"};
        words.insert(words.end(), opts.begin(), opts.end());
        // The "--" ends the options, so neither path can be taken for one.
        words.insert(words.end(), {"--", pa, pb});
        std::vector<char *> argv = testutil::argv_of(words);
        // Several tests call run() more than once; without the reset, text of the earlier run
        // could stay in captured.out.
        diffcapture::reset();
        int r = diff_run((int)words.size(), argv.data(), nullptr, &diffcapture::capture_merged_stdout);
        if (status)
            *status = r;
        // Returned by value, so a result kept in a variable survives the reset of the next run.
        return captured.out;
    }
};

// One table row. The expected exit status is not stored, because the test derives it from a and b.
struct Case {
    const char *what;
    std::vector<std::string> opts;
    const char *a, *b, *expected;
};

// GoogleTest finds this by argument-dependent lookup and shows the row's description for a failing
// parameter instead of a dump of its bytes.
void PrintTo(const Case &c, std::ostream *os) { *os << c.what; }

const char five[] = "a\nb\nc\nd\ne\n";
// Here each line's text is its own number, which lets expected ranges be read straight from the
// output.
const char ten[] = "1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n";

class StyleTable : public DiffStyles, public ::testing::WithParamInterface<Case> {};

TEST_P(StyleTable, PrintsExpectedText) {
    const Case &c = GetParam();
    int status;
    EXPECT_EQ(run(c.opts, c.a, c.b, &status), c.expected);
    // Making one side a std::string compares the contents; two char pointers would compare
    // addresses. Equal texts must give 0 even where the style prints the whole file, as -D does.
    EXPECT_EQ(status, std::string(c.a) == c.b ? 0 : 1) << captured.err;
}

const Case normal_cases[] = {
    {"change in the middle", {}, five, "a\nb\nX\nd\ne\n", "3c3\n< c\n---\n> X\n"},
    {"insert at top", {}, five, "n1\nn2\na\nb\nc\nd\ne\n", "0a1,2\n> n1\n> n2\n"},
    {"delete at end", {}, five, "a\nb\nc\n", "4,5d3\n< d\n< e\n"},
    {"change at start", {}, five, "A\nb\nc\nd\ne\n", "1c1\n< a\n---\n> A\n"},
    {"two changes", {}, five, "b\nc\nd\nE\n", "1d0\n< a\n5c4\n< e\n---\n> E\n"},
    {"new last line lacks newline", {}, "a\nb\n", "a\nc", "2c2\n< b\n---\n> c\n\\ No newline at end of file\n"},
    {"only the newline differs", {}, "a\nb", "a\nb\n", "2c2\n< b\n\\ No newline at end of file\n---\n> b\n"},
    {"identical", {}, five, five, ""},
    {"a run that can slide goes last", {}, "x\nx\nx\n", "x\nx\nx\nx\n", "3a4\n> x\n"},
    {"a deletion that can slide goes last", {}, "a\nb\nb\nc\n", "a\nb\nc\n", "3d2\n< b\n"},
    {"empty against text", {}, "", "x\ny\n", "0a1,2\n> x\n> y\n"},
    {"-T puts a tab after the mark", {"-T"}, "a\n", "b\n", "1c1\n<\ta\n---\n>\tb\n"},
    {"-t expands tabs", {"-t"}, "a\tb\n", "a\tc\n", "1c1\n< a       b\n---\n> a       c\n"},
};
INSTANTIATE_TEST_SUITE_P(Normal, StyleTable, ::testing::ValuesIn(normal_cases));

const Case rcs_cases[] = {
    {"change line 3", {"-n"}, five, "a\nb\nX\nd\ne\n", "d3 1\na3 1\nX\n"},
    {"insert two at top", {"-n"}, five, "n1\nn2\na\nb\nc\nd\ne\n", "a0 2\nn1\nn2\n"},
    {"delete 4 to 6", {"-n"}, ten, "1\n2\n3\n7\n8\n9\n10\n", "d4 3\n"},
    {"append at end", {"-n"}, five, "a\nb\nc\nd\ne\nf\n", "a5 1\nf\n"},
    {"last line without newline, no note", {"-n"}, "a\nb\n", "a\nc", "d2 1\na2 1\nc"},
    {"identical", {"-n"}, five, five, ""},
};
INSTANTIATE_TEST_SUITE_P(Rcs, StyleTable, ::testing::ValuesIn(rcs_cases));

const Case ed_cases[] = {
    {"change line 3", {"-e"}, five, "a\nb\nX\nd\ne\n", "3c\nX\n.\n"},
    {"last change first", {"-e"}, five, "b\nc\nd\nE\n", "5c\nE\n.\n1d\n"},
    {"insert at top", {"-e"}, five, "n\na\nb\nc\nd\ne\n", "0a\nn\n.\n"},
    {"a lone dot is escaped", {"-e"}, "q\n", "a\n.\nb\n", "1c\na\n..\n.\n2s/^\\.\\././\n2a\nb\n.\n"},
    {"a dot at the end needs no resumption", {"-e"}, "q\n", "a\n.\n", "1c\na\n..\n.\n2s/^\\.\\././\n"},
    {"forward: change line 3", {"-f"}, five, "a\nb\nX\nd\ne\n", "c3\nX\n.\n"},
    {"forward: first change first", {"-f"}, five, "b\nc\nd\nE\n", "d1\nc5\nE\n.\n"},
    {"forward: range uses a blank", {"-f"}, five, "a\ne\n", "d2 4\n"},
    {"forward: dots are not escaped", {"-f"}, "q\n", ".\n", "c1\n.\n.\n"},
};
INSTANTIATE_TEST_SUITE_P(Ed, StyleTable, ::testing::ValuesIn(ed_cases));

const Case context_cases[] = {
    {"change in the middle", {"-c", "-LA", "-LB"}, five, "a\nb\nX\nd\ne\n",
     "*** A\n--- B\n***************\n*** 1,5 ****\n  a\n  b\n! c\n  d\n  e\n--- 1,5 ----\n  a\n  b\n! X\n  d\n  e\n"},
    {"pure insertion shows only the old range line", {"-C1", "-LA", "-LB"}, five, "a\nb\nn\nc\nd\ne\n",
     "*** A\n--- B\n***************\n*** 2,3 ****\n--- 2,4 ----\n  b\n+ n\n  c\n"},
    {"deletion of 4 to 6 with three lines of context", {"-c", "-LA", "-LB"}, ten, "1\n2\n3\n7\n8\n9\n10\n",
     "*** A\n--- B\n***************\n*** 1,9 ****\n  1\n  2\n  3\n- 4\n- 5\n- 6\n  7\n  8\n  9\n--- 1,6 ----\n"},
    {"six unchanged lines join two changes", {"-C3", "-LA", "-LB"}, "x\n1\n2\n3\n4\n5\n6\ny\n",
     "X\n1\n2\n3\n4\n5\n6\nY\n",
     "*** A\n--- B\n***************\n*** 1,8 ****\n! x\n  1\n  2\n  3\n  4\n  5\n  6\n! y\n--- 1,8 ----\n! X\n  1\n  2\n  3\n  4\n  5\n  6\n! Y\n"},
    {"seven unchanged lines make two hunks", {"-C3", "-LA", "-LB"}, "x\n1\n2\n3\n4\n5\n6\n7\ny\n",
     "X\n1\n2\n3\n4\n5\n6\n7\nY\n",
     "*** A\n--- B\n***************\n*** 1,4 ****\n! x\n  1\n  2\n  3\n--- 1,4 ----\n! X\n  1\n  2\n  3\n"
     "***************\n*** 6,9 ****\n  5\n  6\n  7\n! y\n--- 6,9 ----\n  5\n  6\n  7\n! Y\n"},
    {"missing newline note in context", {"-C1", "-LA", "-LB"}, "a\nb\nc", "a\nB\nc",
     "*** A\n--- B\n***************\n*** 1,3 ****\n  a\n! b\n  c\n\\ No newline at end of file\n--- 1,3 ----\n  a\n! B\n  c\n"
     "\\ No newline at end of file\n"},
};
INSTANTIATE_TEST_SUITE_P(Context, StyleTable, ::testing::ValuesIn(context_cases));

const Case unified_cases[] = {
    {"change in the middle", {"-u", "-LA", "-LB"}, five, "a\nb\nX\nd\ne\n",
     "--- A\n+++ B\n@@ -1,5 +1,5 @@\n a\n b\n-c\n+X\n d\n e\n"},
    {"insert two at top", {"-U0", "-LA", "-LB"}, five, "n1\nn2\na\nb\nc\nd\ne\n",
     "--- A\n+++ B\n@@ -0,0 +1,2 @@\n+n1\n+n2\n"},
    {"one-line ranges", {"-U0", "-LA", "-LB"}, five, "a\nb\nX\nd\ne\n", "--- A\n+++ B\n@@ -3 +3 @@\n-c\n+X\n"},
    {"new last line lacks newline", {"-u", "-LA", "-LB"}, "a\nb\n", "a\nc",
     "--- A\n+++ B\n@@ -1,2 +1,2 @@\n a\n-b\n+c\n\\ No newline at end of file\n"},
    {"both lack the newline: shared last line is context", {"-u", "-LA", "-LB"}, "a\nz", "b\nz",
     "--- A\n+++ B\n@@ -1,2 +1,2 @@\n-a\n+b\n z\n\\ No newline at end of file\n"},
    {"-T in unified", {"-U0", "-T", "-LA", "-LB"}, "a\n", "b\n", "--- A\n+++ B\n@@ -1 +1 @@\n-\ta\n+\tb\n"},
    {"function line with -F", {"-U1", "-F^f", "-LA", "-LB"}, "fun1\nx\ny\nz\nw\n", "fun1\nx\ny\nz\nW\n",
     "--- A\n+++ B\n@@ -4,2 +4,2 @@ fun1\n z\n-w\n+W\n"},
    {"function line with -p switches -c", {"-p", "-LA", "-LB"}, "int f()\n1\n2\n3\n4\n5\n", "int f()\n1\n2\n3\n4\nX\n",
     "*** A\n--- B\n*************** int f()\n*** 3,6 ****\n  2\n  3\n  4\n! 5\n--- 3,6 ----\n  2\n  3\n  4\n! X\n"},
};
INSTANTIATE_TEST_SUITE_P(Unified, StyleTable, ::testing::ValuesIn(unified_cases));

const Case ifdef_cases[] = {
    {"-D wraps a change", {"-DNAME"}, "a\nb\nc\n", "a\nB\nc\n",
     "a\n#ifndef NAME\nb\n#else /* NAME */\nB\n#endif /* NAME */\nc\n"},
    {"-D insertion and deletion", {"-DN"}, "a\nb\n", "b\nc\n",
     "#ifndef N\na\n#endif /* not N */\nb\n#ifdef N\nc\n#endif /* N */\n"},
    {"group letters", {"--changed-group-format=%dn %dN %df %dl %dF %dL %de %dm%c'\\012'"}, "a\nb\nc\nd\n",
     "a\nX\nY\nZ\nd\n", "a\n2 3 2 3 2 4 1 4\nd\n"},
    {"conditional", {"--old-group-format=%(n=0?empty:%dn)\n", "--new-group-format=%(n=0?empty:%dn)\n"},
     "a\nb\n", "b\nc\n", "1\nb\nempty\n"},
    {"unknown directive printed as is", {"--changed-group-format=%q%<"}, "a\n", "b\n", "%qa\n"},
    {"line formats with %L and %l", {"--old-line-format=-%l\n", "--new-line-format=+%L", "--unchanged-line-format=%dn:%L"},
     "a\nb\n", "a\nc", "1:a\n-b\n+c"},
    {"%l\\n on a line without newline adds one", {"--line-format=%l\n"}, "a\n", "b", "a\nb\n"},
    {"%L keeps a missing newline missing", {"--line-format=%L"}, "a\n", "b", "a\nb"},
    {"widths with the write callback", {"--changed-group-format=[%3dn|%-3dN|%03x'\\012'|%X'\\377']\n"}, "a\n", "b\n",
     "[  1|1  |00a|FF]\n"},
    {"%% and %c literal", {"--changed-group-format=%%%c'x'%c'%'\n"}, "a\n", "b\n", "%x%\n"},
    {"a literal of many octal digits is text", {"--changed-group-format=%c'\\1111111111111'%<"}, "a\n", "b\n",
     "%c'\\1111111111111'a\n"},
    {"identical files without final newline under -D", {"-DX"}, "a\nb", "a\nb", "a\nb\n"},
    {"identical files without final newline, %L", {"--line-format=%L"}, "a", "a", "a"},
    {"identical files without final newline, %l\\n", {"--line-format=%l\n"}, "a\nb", "a\nb", "a\nb\n"},
};
INSTANTIATE_TEST_SUITE_P(Ifdef, StyleTable, ::testing::ValuesIn(ifdef_cases));

// One side-by-side line at width 130 under -t (tab size 1): the mark stands
// in column 64 and the right text starts in column 67.
std::string sdiff_line(const std::string &left, char sep, const std::string &right) {
    std::string s = left;
    if (sep == ' ') {
        // With no mark the blanks run up to the right text: "a" is followed by 66 of them. The
        // left text must be shorter than the column, since the unsigned subtraction would wrap.
        s += std::string(67 - left.size(), ' ');
    } else {
        s += std::string(64 - left.size(), ' ');
        s += sep;
        // An empty right side ends the line at the mark, with no trailing blanks.
        if (!right.empty())
            s += "  ";
    }
    return s + right + "\n";
}

TEST_F(DiffStyles, SideBySideColumnsUnderT) {
    std::string out = run({"-y", "-t"}, "a\nb\nc\nd\n", "a\nB\nc\nx\nd\n");
    EXPECT_EQ(out, sdiff_line("a", ' ', "a") + sdiff_line("b", '|', "B") + sdiff_line("c", ' ', "c") +
                       sdiff_line("", '>', "x") + sdiff_line("d", ' ', "d"));
}

TEST_F(DiffStyles, SideBySideUsesTabsWithoutT) {
    std::string out = run({"-y"}, "a\n", "b\n");
    // Seven tabs lead from column 1 to column 56 and six blanks to 62, where the mark stands; the
    // tab after it reaches column 64. Without -t the columns therefore differ from those of
    // sdiff_line.
    EXPECT_EQ(out, "a" + std::string(7, '\t') + std::string(6, ' ') + "|\tb\n");
}

TEST_F(DiffStyles, SideBySideDeletionAndMissingNewlineMarks) {
    std::string left_only = run({"-y", "-t"}, "a\nb\n", "a\n");
    EXPECT_EQ(left_only, sdiff_line("a", ' ', "a") + sdiff_line("b", '<', ""));
    // Only the left line ends in a newline: "/"; only the right one: "\\".
    EXPECT_EQ(run({"-y", "-t"}, "a\n", "b"), sdiff_line("a", '/', "b"));
    EXPECT_EQ(run({"-y", "-t"}, "a", "b\n"), sdiff_line("a", '\\', "b"));
}

TEST_F(DiffStyles, SideBySideIdenticalFilesWithoutFinalNewline) {
    int status;
    // The cut at 68 keeps 67 columns and the letter b, dropping the newline that sdiff_line adds.
    EXPECT_EQ(run({"-y", "-t"}, "a\nb", "a\nb", &status), sdiff_line("a", ' ', "a") + sdiff_line("b", ' ', "b").substr(0, 68));
    EXPECT_EQ(status, 0);
    // Here 65 is 64 columns plus the mark, again without the newline.
    EXPECT_EQ(run({"-y", "-t", "--left-column"}, "a", "a", &status), sdiff_line("a", '(', "").substr(0, 65));
    EXPECT_EQ(status, 0);
}

TEST_F(DiffStyles, SideBySideEmptyRightLinePrintsNothingAfterMark) {
    EXPECT_EQ(run({"-y", "-t"}, "a\n", "\n"), sdiff_line("a", '|', ""));
}

TEST_F(DiffStyles, SideBySideLeftColumnAndSuppress) {
    // A common line is marked "(" and its right half is left out; a changed pair is still printed
    // in full.
    EXPECT_EQ(run({"-y", "-t", "--left-column"}, "a\nb\n", "a\nc\n"),
              sdiff_line("a", '(', "") + sdiff_line("b", '|', "c"));
    EXPECT_EQ(run({"-y", "-t", "--suppress-common-lines"}, "a\nb\n", "a\nc\n"), sdiff_line("b", '|', "c"));
}

TEST_F(DiffStyles, SideBySideLongLinesAreCut) {
    std::string longl(100, 'x');
    std::string out = run({"-y", "-t", "-W", "20"}, longl + "\n", "y\n");
    // Width 20 under -t: offset 12, half width 8, mark in column 9.
    EXPECT_EQ(out, std::string(8, 'x') + " |  y\n");
}

TEST_F(DiffStyles, SideBySideMergeAssist) {
    EXPECT_EQ(run({"--sdiff-merge-assist", "-t"}, "a\nb\n", "a\nc\n"),
              "i1,1\n" + sdiff_line("a", ' ', "a") + "c1,1\n" + sdiff_line("b", '|', "c"));
}

TEST_F(DiffStyles, IdenticalFilesUnderDPrintedWhole) {
    int status;
    EXPECT_EQ(run({"-DX"}, "a\nb\n", "a\nb\n", &status), "a\nb\n");
    EXPECT_EQ(status, 0);
}

}  // namespace
