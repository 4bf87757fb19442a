// Options, messages, directories and the run's contract with its caller
// (results, callbacks, output file, option index, repeated runs).

#include <gtest/gtest.h>
#include <fcntl.h>
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "diff/diffrun.h"
#include "diff_capture.h"
#include "testutil.h"

namespace {

using diffcapture::captured;
using diffcapture::capture;
using diffcapture::messages_only;   // output to a file, messages still captured

using testutil::read_file;

// Runs diff_run inside the test process and compares its status, output and messages with exact
// expected text. A test writes its input with put, calls run with command words in which a leading
// "@" stands for the temporary directory, and then reads the shared captured record. run empties
// the texts of that record first, so a check sees the latest run alone and has to come before the
// next one. Status 0 stands for no difference, 1 for differences and 2 for trouble. Two tables
// drive parameterized fixtures built on this one, and DiffDirs adds a pair of directory trees.
class DiffOptions : public ::testing::Test {
protected:
    testutil::TempDir tmp{"diffopts"};
    // A reference into tmp, so tmp has to be declared, and thus constructed, before it.
    const std::string &dir = tmp.path();
    void SetUp() override { diffcapture::reset(); }
    // Creates missing parent directories, so "d1/sub/deep" needs no setup of its own. The path
    // always holds the slash put in after dir, so rfind finds one. Returns the full path for tests
    // that need the file outside run.
    std::string put(const std::string &name, const std::string &text) {
        std::string path = dir + "/" + name;
        std::filesystem::create_directories(path.substr(0, path.rfind('/')));
        testutil::write_file(path, text);
        return path;
    }
    // Runs diff with the words after the program name; names starting with
    // "@" are files of the fixture directory.
    int run(std::vector<std::string> words, const diff_callbacks *cb = &capture, const char *out = nullptr) {
        // Only the three texts are emptied here. The flush count and last_error_b carry over from
        // run to run, so a test that counts flushes has to zero the counter itself.
        captured.out.clear();
        captured.err.clear();
        captured.std_out.clear();
        std::vector<std::string> all = {"diff"};
        // "@a" becomes dir + "/a", while a lone "@" is passed on unchanged because of the size
        // test.
        for (auto &w : words)
            all.push_back(w.size() > 1 && w[0] == '@' ? dir + "/" + w.substr(1) : w);
        std::vector<char *> argv = testutil::argv_of(all);
        // The count includes the program name: {"-q", "@a", "@b"} is passed as 4 arguments.
        return diff_run((int)all.size(), argv.data(), out, cb);
    }
};

// One row of the table of comparing options: a and b are the contents of the two files, not their
// names, and out may hold {a} and {b}, which names() turns into paths.
struct RelaxCase {
    const char *what;
    std::vector<std::string> opts;
    const char *a, *b;
    int status;
    const char *out;
};
// GoogleTest finds this by argument-dependent lookup and prints the row's description with a
// failing case instead of the raw bytes of the struct.
void PrintTo(const RelaxCase &c, std::ostream *os) { *os << c.what; }

// Names in expected output appear as {a} and {b}.
std::string names(std::string s, const std::string &dir) {
    for (const char *n : {"a", "b"}) {
        std::string key = std::string("{") + n + "}";
        // Searches from the start again after each replacement until no key is left. It ends only
        // because the directory path does not itself contain "{a}" or "{b}".
        for (size_t p; (p = s.find(key)) != std::string::npos;)
            s.replace(p, key.size(), dir + "/" + n);
    }
    return s;
}

// DiffOptions supplies the test base and the helpers; the interface adds only GetParam, so the
// fixture does not inherit from ::testing::Test twice.
class Relaxing : public DiffOptions, public ::testing::WithParamInterface<RelaxCase> {};

TEST_P(Relaxing, ComparesUnderTheOption) {
    const RelaxCase &c = GetParam();
    put("a", c.a);
    put("b", c.b);
    std::vector<std::string> words = c.opts;
    // The operands go last, so an option that takes a separate word, such as -I with "^#", keeps
    // that word right behind it.
    words.insert(words.end(), {"@a", "@b"});
    EXPECT_EQ(run(words), c.status) << captured.err;
    EXPECT_EQ(captured.out, names(c.out, dir));
}

const RelaxCase relax_cases[] = {
    {"-b: runs of blanks and trailing blanks", {"-b"}, "x  y \n", "x y\n", 0, ""},
    {"-b: blanks where there were none still differ", {"-b"}, "xy\n", "x y\n", 1, "1c1\n< xy\n---\n> x y\n"},
    {"-w: all white space", {"-w"}, "x y\n", "xy\t\n", 0, ""},
    {"-i: case", {"-i"}, "Hello\n", "hELLO\n", 0, ""},
    {"-i with a real change", {"-i"}, "Hello\nA\n", "hello\nB\n", 1, "2c2\n< A\n---\n> B\n"},
    {"-B: added blank lines only", {"-B"}, "a\nb\n", "a\n\n\nb\n", 0, ""},
    {"-B: a blank line next to a real change is shown", {"-B"}, "a\nb\n", "a\n\nc\n", 1,
     "2c2,3\n< b\n---\n> \n> c\n"},
    {"-I: changes matching the pattern", {"-I", "^#"}, "a\n#1\nb\n", "a\n#2\nb\n", 0, ""},
    {"-I: a change not all matching is shown", {"-I", "^#"}, "a\n#1\nb\n", "a\n#2\nc\n", 1,
     "2,3c2,3\n< #1\n< b\n---\n> #2\n> c\n"},
    {"-b: missing newline is no change", {"-b"}, "a\nb", "a\nb\n", 0, ""},
    {"-q: different sizes", {"-q"}, "a\n", "bb\n", 1, "Files {a} and {b} differ\n"},
    {"-q: same size, different bytes", {"-q"}, "a\n", "b\n", 1, "Files {a} and {b} differ\n"},
    {"-q: same", {"-q"}, "a\n", "a\n", 0, ""},
    {"-q -b: only white space differs", {"-q", "-b"}, "a  b\n", "a b\n", 0, ""},
    {"ed style: missing newline is no change", {"-e"}, "a\nb\n", "a\nb\n", 0, ""},
    {"-d gives the same minimal script", {"-d"}, "a\nb\nc\n", "a\nc\n", 1, "2d1\n< b\n"},
    {"--horizon-lines keeps the script", {"--horizon-lines=10"}, "1\n2\n3\n", "1\n2\n4\n", 1, "3c3\n< 3\n---\n> 4\n"},
};
// Each row becomes a test numbered by its place in the table, from
// Options/Relaxing.ComparesUnderTheOption/0 on, so inserting a row renumbers those after it.
INSTANTIATE_TEST_SUITE_P(Options, Relaxing, ::testing::ValuesIn(relax_cases));

TEST_F(DiffOptions, MessagesNameTheFiles) {
    // The table above keeps {a} and {b}; check the messages here.
    put("a", "a\n");
    put("b", "bb\n");
    EXPECT_EQ(run({"-q", "@a", "@b"}), 1);
    EXPECT_EQ(captured.out, names("Files {a} and {b} differ\n", dir));
    // The explicit length keeps the NUL and what follows it; built from the bare literal, the
    // string would end after "a".
    put("a", std::string("a\0b\n", 4));
    EXPECT_EQ(run({"@a", "@b"}), 1);
    EXPECT_EQ(captured.out, names("Binary files {a} and {b} differ\n", dir));
}

TEST_F(DiffOptions, TextOptionComparesBinaryLineByLine) {
    put("a", std::string("a\0\nx\n", 5));
    put("b", std::string("a\0\ny\n", 5));
    EXPECT_EQ(run({"-a", "@a", "@b"}), 1);
    EXPECT_EQ(captured.out, "2c2\n< x\n---\n> y\n");
}

TEST_F(DiffOptions, NulAfterTheFirstBlockIsText) {
    // With the newline at index 69999 the first line fills 70000 bytes, which puts the NUL of file
    // a at offset 70000, far from the start of the file.
    std::string big(70000, 'x');
    big[69999] = '\n';
    put("a", big + std::string("\0\n", 2));
    put("b", big + "y\n");
    EXPECT_EQ(run({"@a", "@b"}), 1);
    // The expected text also needs its length spelled out: 4 bytes of "2c2\n", 2 of "< " and the
    // NUL make 7.
    EXPECT_EQ(captured.out.substr(0, 7), std::string("2c2\n< \0", 7)) << captured.err;
}

TEST_F(DiffOptions, EdStylesReportMissingNewline) {
    put("a", "a\nb");
    put("b", "a\nb");
    // The files are equal byte for byte, yet the status is 2: the missing newline is an error in
    // this style even without a change to print. The second file is reported first.
    EXPECT_EQ(run({"-e", "@a", "@b"}), 2);
    EXPECT_EQ(captured.out, "");
    EXPECT_EQ(captured.err, "No newline at end of file " + dir + "/b\nNo newline at end of file " + dir + "/a\n");
    // reset() leaves nullptr here too, but the messages checked above show that error has run, so
    // this is the value it was handed.
    EXPECT_EQ(captured.last_error_b, nullptr);   // unused arguments are NULL
}

// One row of the table of usage errors. err is compared as a whole, so a row also fails on an
// additional message.
struct BadCase {
    const char *what;
    std::vector<std::string> words;
    int status;
    const char *err;
};
void PrintTo(const BadCase &c, std::ostream *os) { *os << c.what; }
class BadUsage : public DiffOptions, public ::testing::WithParamInterface<BadCase> {};

TEST_P(BadUsage, Reports) {
    const BadCase &c = GetParam();
    put("a", "x\n");
    put("b", "y\n");
    // optind is getopt's global position, which belongs to the caller. An unusual value shows both
    // a run that moves it and one that sets it back to its usual start of 1.
    optind = 7;
    EXPECT_EQ(run(c.words), c.status);
    EXPECT_EQ(captured.err, c.err);
    EXPECT_EQ(optind, 7);
}

// Rows with status 2 end the run at the message. Rows with status 1 report a conflict and still
// compare "x" with "y", which differ. In "context twice" the digit option -5 counts as a second
// length after -C3. The -I pattern is a\( once the C++ escape is gone, a group that is opened and
// not closed.
const BadCase bad_cases[] = {
    {"missing operand", {"@a"}, 2, "missing operand\nTry `diff --help' for more information.\n"},
    {"extra operand", {"@a", "@b", "@a"}, 2, "extra operand\nTry `diff --help' for more information.\n"},
    {"unknown option", {"-Z", "@a", "@b"}, 2, "invalid option -- 'Z'\nTry `diff --help' for more information.\n"},
    {"unknown long option", {"--frobnicate", "@a", "@b"}, 2,
     "unrecognized option '--frobnicate'\nTry `diff --help' for more information.\n"},
    {"short option without its argument", {"@a", "@b", "-L"}, 2,
     "option requires an argument -- 'L'\nTry `diff --help' for more information.\n"},
    {"long option without its argument", {"@a", "@b", "--label"}, 2,
     "option '--label' requires an argument\nTry `diff --help' for more information.\n"},
    {"long option with an argument it does not take", {"--text=yes", "@a", "@b"}, 2,
     "option '--text' doesn't allow an argument\nTry `diff --help' for more information.\n"},
    {"third label", {"-La", "-Lb", "-Lc", "@a", "@b"}, 2, "too many file label options\n"},
    {"context twice", {"-C3", "-5", "@a", "@b"}, 2, "context length specified twice\n"},
    {"bad context", {"-Cx", "@a", "@b"}, 2, "invalid context length argument\n"},
    {"bad width", {"-W0", "-y", "@a", "@b"}, 2, "column width must be a positive integer\n"},
    {"bad horizon", {"--horizon-lines=-1", "@a", "@b"}, 2, "horizon must be a nonnegative integer\n"},
    {"bad -I pattern", {"-I", "a\\(", "@a", "@b"}, 2, "a\\(: Unmatched ( or \\(\n"},
    {"bad -F pattern", {"-F", "[", "-c", "@a", "@b"}, 2, "[: Invalid regular expression\n"},
    {"conflicting styles go on", {"-n", "-e", "@a", "@b"}, 1, "conflicting specifications of output style\n"},
    {"-p with -n", {"-n", "-p", "@a", "@b"}, 1, "conflicting specifications of output style\n"},
    {"conflicting line formats", {"--old-line-format=a", "--old-line-format=b", "@a", "@b"}, 1,
     "conflicting line format\n"},
    {"conflicting group formats", {"--old-group-format=a", "--old-group-format=b", "@a", "@b"}, 1,
     "conflicting group format\n"},
    {"conflicting ifdef", {"--old-group-format=a", "-DX", "@a", "@b"}, 1, "conflicting #ifdef formats\n"},
};
INSTANTIATE_TEST_SUITE_P(Options, BadUsage, ::testing::ValuesIn(bad_cases));

TEST_F(DiffOptions, MissingFileMessageNamesIt) {
    put("a", "x\n");
    // The message carries the path as it was passed, followed by the system's text for the error.
    EXPECT_EQ(run({"@a", "@nothere"}), 2);
    EXPECT_EQ(captured.err, dir + "/nothere: No such file or directory\n");
}

TEST_F(DiffOptions, ContextDigits) {
    put("a", "1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11\n12\n13\n");
    put("b", "1\n2\n3\n4\n5\n6\nX\n8\n9\n10\n11\n12\n13\n");
    EXPECT_EQ(run({"-5", "@a", "@b"}), 1);
    EXPECT_EQ(captured.out, "7c7\n< 7\n---\n> X\n");   // normal style, no context
    // The labels replace paths and times in the header, which lets the next run be compared with
    // this one as a whole.
    EXPECT_EQ(run({"-c5", "-LA", "-LB", "@a", "@b"}), 1);
    std::string five_lines = captured.out;
    EXPECT_NE(five_lines.find("*** 2,12 ****"), std::string::npos) << five_lines;
    // Digits before the style letter mean the same as digits after it.
    EXPECT_EQ(run({"-5c", "-LA", "-LB", "@a", "@b"}), 1);
    EXPECT_EQ(captured.out, five_lines);
    EXPECT_EQ(run({"-c", "-LA", "-LB", "@a", "@b"}), 1);
    // Without a number the length is 3: 7 - 3 = 4 and 7 + 3 = 10.
    EXPECT_NE(captured.out.find("*** 4,10 ****"), std::string::npos);
    EXPECT_EQ(run({"-u", "-LA", "-LB", "@a", "@b"}), 1);
    EXPECT_NE(captured.out.find("@@ -4,7 +4,7 @@"), std::string::npos);
    EXPECT_EQ(run({"--unified=1", "-LA", "-LB", "@a", "@b"}), 1);
    EXPECT_NE(captured.out.find("@@ -6,3 +6,3 @@"), std::string::npos);
}

TEST_F(DiffOptions, LabelsAndTimes) {
    put("a", "x\n");
    put("b", "y\n");
    // Both spellings of a long option's argument are used, and labels are given out in order: the
    // first to the old file, the second to the new one.
    EXPECT_EQ(run({"-u", "--label", "old name", "--label=new name", "@a", "@b"}), 1);
    EXPECT_EQ(captured.out, "--- old name\n+++ new name\n@@ -1 +1 @@\n-x\n+y\n");
    EXPECT_EQ(run({"-c", "@a", "@b"}), 1);
    std::string first_line = captured.out.substr(0, captured.out.find('\n'));
    // Only the part up to the tab is compared, since the file time after it changes with each test
    // run. rfind with position 0 can match only at the start, which makes it a prefix test.
    EXPECT_EQ(first_line.rfind("*** " + dir + "/a\t", 0), 0u) << first_line;
}

TEST_F(DiffOptions, WriteCallbackRefusesOutputFile) {
    put("a", "x\n");
    put("b", "y\n");
    // capture has a write callback, so naming a file as well leaves two places for the output. The
    // run refuses that, but the message still arrives through the error callback.
    EXPECT_EQ(run({"@a", "@b"}, &capture, "out"), 2);
    EXPECT_EQ(captured.err, "write callback with output file\n");
}

TEST_F(DiffOptions, OutputFileWithoutWriteCallback) {
    put("a", "x\n");
    put("b", "y\n");
    std::string out = dir + "/out";
    EXPECT_EQ(run({"-n", "@a", "@b"}, &messages_only, out.c_str()), 1);
    EXPECT_EQ(read_file(out), "d1 1\na1 1\ny\n");
    // The parent directories do not exist and are not created, so opening fails before any
    // comparison.
    EXPECT_EQ(run({"@a", "@b"}, &messages_only, (dir + "/no/such/dir/out").c_str()), 2);
    EXPECT_EQ(captured.err, "could not open output file: No such file or directory\n");
}

TEST_F(DiffOptions, FormatsGiveTheSameOutputWithAndWithoutWriteCallback) {
    put("a", "a\nb\nc\n");
    put("b", "a\nB\nC\nc\n");
    std::vector<std::string> words = {"--changed-group-format=<%5dn|%-4dN|%.3df|%x'\\101'|%o'\\010'|%X'\\377'>\n",
                                      "--unchanged-line-format=%3dn %L", "@a", "@b"};
    std::string out = dir + "/out";
    EXPECT_EQ(run(words, &messages_only, out.c_str()), 1);
    // The same words with the default callbacks. This leaves the output file alone, so both
    // results can be compared afterwards.
    EXPECT_EQ(run(words), 1);
    EXPECT_EQ(captured.out, read_file(out));
    EXPECT_EQ(captured.out, "  1 a\n<    1|2   |002|41|10|FF>\n  3 c\n");
}

TEST_F(DiffOptions, HelpAndVersion) {
    optind = 3;
    EXPECT_EQ(run({"--help"}), 0);
    // Help goes to std_out and not to out, needs no operands and gives status 0.
    EXPECT_EQ(captured.std_out.rfind("Usage: diff [OPTION]... FILE1 FILE2\n\n", 0), 0u);
    EXPECT_NE(captured.std_out.find("\nIf FILE1 or FILE2 is `-', read standard input.\n"), std::string::npos);
    EXPECT_EQ(optind, 3);
    EXPECT_EQ(run({"-v"}), 0);
    EXPECT_EQ(captured.std_out, std::string("diff - Qel tallyset version ") + diff_version_string + "\n");
    EXPECT_EQ(optind, 3);
}

TEST_F(DiffOptions, SameFileTwiceIsIdenticalWithoutReading) {
    std::string a = put("a", "x\n");
    EXPECT_EQ(run({"@a", "@a"}), 0);
    EXPECT_EQ(captured.out, "");
    chmod(a.c_str(), 0);   // not even opened (unless running as root)
    EXPECT_EQ(run({"@a", "@a"}), 0);
    // The side by side style prints common lines too, so this time the file has to be readable.
    chmod(a.c_str(), 0644);
    EXPECT_EQ(run({"-y", "-t", "@a", "@a"}), 0);
    // -t writes the gap as spaces: "x" and 66 spaces put the right column at offset 67.
    EXPECT_EQ(captured.out, "x" + std::string(66, ' ') + "x\n");
}

TEST_F(DiffOptions, FileAgainstDirectoryUsesSameName) {
    put("a", "x\n");
    put("d/a", "y\n");
    // The directory stands for the file in it named like the other operand, here d/a. The sides
    // keep the order of the operands, so swapping them swaps the script.
    EXPECT_EQ(run({"@a", "@d"}), 1);
    EXPECT_EQ(captured.out, "1c1\n< x\n---\n> y\n");
    EXPECT_EQ(run({"@d", "@a"}), 1);
    EXPECT_EQ(captured.out, "1c1\n< y\n---\n> x\n");
    // Standard input has no name to look up in the directory.
    EXPECT_EQ(run({"-", "@d"}), 2);
    EXPECT_EQ(captured.err, "can't compare - to a directory\n");
}

// Two trees with an entry for each situation: equal, changed, present on one side only, a common
// subdirectory, a subdirectory on one side only, and "kind", a file in d1 but a directory in d2.
class DiffDirs : public DiffOptions {
protected:
    void SetUp() override {
        // The override replaces the base version, so without this call captured would keep what an
        // earlier test left.
        DiffOptions::SetUp();
        put("d1/same", "s\n");
        put("d2/same", "s\n");
        put("d1/changed", "old\n");
        put("d2/changed", "new\n");
        put("d1/only1", "1\n");
        put("d2/only2", "2\n");
        put("d1/sub/deep", "a\n");
        put("d2/sub/deep", "b\n");
        put("d1/subonly/f", "f\n");
        put("d1/kind", "file\n");
        put("d2/kind/x", "x\n");
    }
    std::string d1() { return dir + "/d1"; }
    std::string d2() { return dir + "/d2"; }
};

TEST_F(DiffDirs, TopLevelOnly) {
    EXPECT_EQ(run({"@d1", "@d2"}), 1);
    // Entries come in name order, those of both sides merged. "same" produces no line, and without
    // -r the subdirectories are named but not entered.
    EXPECT_EQ(captured.out, "diff " + d1() + "/changed " + d2() + "/changed\n1c1\n< old\n---\n> new\n" +
                                "File " + d1() + "/kind is a regular file while file " + d2() +
                                "/kind is a directory\n" + "Only in " + d1() + ": only1\n" + "Only in " + d2() +
                                ": only2\n" + "Common subdirectories: " + d1() + "/sub and " + d2() + "/sub\n" +
                                "Only in " + d1() + ": subonly\n");
}

TEST_F(DiffDirs, RecursiveWithNewFiles) {
    // -N treats a file missing on one side as empty, so only1, only2 and subonly/f count as
    // differing pairs. It does not help "kind", whose two sides are of different types.
    EXPECT_EQ(run({"-r", "-N", "-q", "@d1", "@d2"}), 1);
    EXPECT_EQ(captured.out, "Files " + d1() + "/changed and " + d2() + "/changed differ\n" + "File " + d1() +
                                "/kind is a regular file while file " + d2() + "/kind is a directory\n" + "Files " +
                                d1() + "/only1 and " + d2() + "/only1 differ\n" + "Files " + d1() + "/only2 and " +
                                d2() + "/only2 differ\n" + "Files " + d1() + "/sub/deep and " + d2() +
                                "/sub/deep differ\n" + "Files " + d1() + "/subonly/f and " + d2() +
                                "/subonly/f differ\n");
}

TEST_F(DiffDirs, RecursiveShowsSwitchesAndIdentical) {
    // The header before each script repeats the switches with their arguments. Patterns match
    // whole names: "subonly" leaves "sub" in, while "only*" drops only1 and only2.
    EXPECT_EQ(run({"-r", "-s", "-x", "kind", "-x", "only*", "-x", "subonly", "@d1", "@d2"}), 1);
    EXPECT_EQ(captured.out, "diff -r -s -x kind -x only* -x subonly " + d1() + "/changed " + d2() +
                                "/changed\n1c1\n< old\n---\n> new\n" + "Files " + d1() + "/same and " + d2() +
                                "/same are identical\n" + "diff -r -s -x kind -x only* -x subonly " + d1() +
                                "/sub/deep " + d2() + "/sub/deep\n1c1\n< a\n---\n> b\n");
}

TEST_F(DiffDirs, ExclusionsDoNotOutliveTheRun) {
    // The pattern covers every entry, so nothing is left to differ. The second run has no -x and
    // has to see "changed" again.
    EXPECT_EQ(run({"-x", "*", "@d1", "@d2"}), 0);
    EXPECT_EQ(captured.out, "");
    EXPECT_EQ(run({"-q", "@d1", "@d2"}), 1);
    EXPECT_NE(captured.out.find("changed differ"), std::string::npos);
}

TEST_F(DiffDirs, ExcludeFromAndStartingFile) {
    // The last pattern has no newline and must still work: "sub*" hides both sub and subonly.
    put("pats", "kind\nonly*\nsub*");
    EXPECT_EQ(run({"-q", "-X", "@pats", "@d1", "@d2"}), 1);
    EXPECT_EQ(captured.out, "Files " + d1() + "/changed and " + d2() + "/changed differ\n");
    // The listing starts at only2 in name order, so changed, kind and only1 are passed over.
    EXPECT_EQ(run({"-q", "-S", "only2", "@d1", "@d2"}), 1);
    EXPECT_EQ(captured.out, "Only in " + d2() + ": only2\n" + "Common subdirectories: " + d1() + "/sub and " + d2() +
                                "/sub\n" + "Only in " + d1() + ": subonly\n");
    EXPECT_EQ(run({"-X", "@nothere", "@d1", "@d2"}), 2);
    EXPECT_EQ(captured.err, dir + "/nothere: No such file or directory\n");
}

TEST_F(DiffDirs, UnidirectionalNewFile) {
    // -P fills in only files missing from the first directory: only2 is compared with an empty
    // file, while only1 is still reported as present on one side.
    EXPECT_EQ(run({"-P", "-q", "@d1", "@d2"}), 1);
    EXPECT_NE(captured.out.find("Only in " + d1() + ": only1\n"), std::string::npos);
    EXPECT_NE(captured.out.find("Files " + d1() + "/only2 and " + d2() + "/only2 differ\n"), std::string::npos);
}

TEST_F(DiffDirs, IfdefRefusesDirectories) {
    EXPECT_EQ(run({"-DX", "@d1", "@d2"}), 2);
    EXPECT_EQ(captured.err, "-D option not supported with directories\n");
}

TEST_F(DiffOptions, FlushAfterEachDifferingPair) {
    put("a", "x\n");
    put("b", "y\n");
    // run leaves this counter alone, so it is zeroed before each of the two runs.
    captured.flushes = 0;
    EXPECT_EQ(run({"@a", "@b"}), 1);
    EXPECT_EQ(captured.flushes, 1);
    captured.flushes = 0;
    EXPECT_EQ(run({"@a", "@a"}), 0);
    EXPECT_EQ(captured.flushes, 0);
}

TEST_F(DiffOptions, RunAfterAFailedRunIsLikeAFirstRun) {
    put("a", "x\n");
    put("b", "y\n");
    EXPECT_EQ(run({"-I", "(", "-B", "-i", "-c", "-L", "l", "@a", "@b"}), 1);   // "(" is literal here
    // The unclosed group ends this run with status 2 after options have already been read. The
    // plain run after it must show normal style and no message, so no style, label or pattern may
    // survive.
    EXPECT_EQ(run({"-I", "\\(", "-u", "@a", "@b"}), 2);
    EXPECT_EQ(run({"@a", "@b"}), 1);
    EXPECT_EQ(captured.err, "");
    EXPECT_EQ(captured.out, "1c1\n< x\n---\n> y\n");
}

// Counts the descriptors below 1024 that are in use; F_GETFD changes nothing and fails only for
// one that is not open.
int open_descriptors() {
    int n = 0;
    for (int fd = 0; fd < 1024; fd++)
        if (fcntl(fd, F_GETFD) != -1)
            n++;
    return n;
}

TEST_F(DiffOptions, FatalErrorsReleaseDescriptors) {
    put("a", "x\n");
    put("b", "y\n");
    put("d1/a", "x\n");
    put("d2/a", "y\n");
    // Taken after the files are written, so a later difference comes from the runs alone.
    int before = open_descriptors();
    // Fatal in the middle of printing a pair, with both files open.
    EXPECT_EQ(run({"-l", "@a", "@b"}), 2);
    EXPECT_EQ(captured.err, "can't paginate when using library callbacks\n");
    EXPECT_EQ(run({"-l", "-r", "@d1", "@d2"}), 2);
    EXPECT_EQ(run({"-X", "@nothere", "@a", "@b"}), 2);
    EXPECT_EQ(run({"-I", "\\(", "@a", "@b"}), 2);
    EXPECT_EQ(open_descriptors(), before);
    // A normal run after the four failures shows that they left nothing behind that disturbs it.
    EXPECT_EQ(run({"-u", "-LA", "-LB", "@a", "@b"}), 1);
    EXPECT_EQ(captured.out, "--- A\n+++ B\n@@ -1 +1 @@\n-x\n+y\n");
}

TEST_F(DiffOptions, StandardInputOperandStaysOpen) {
    put("a", "x\n");
    std::string b = put("b", "y\n");
    // Keeps the real standard input so that it can be put back after file b has taken descriptor
    // 0.
    int saved = dup(0);
    int fd = open(b.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    dup2(fd, 0);
    close(fd);
    int r = run({"@a", "-"});
    struct stat st;
    // Has to be asked before the next dup2, which makes descriptor 0 valid again whatever the run
    // did.
    int still_open = fstat(0, &st) == 0;
    dup2(saved, 0);
    close(saved);
    EXPECT_EQ(r, 1);
    EXPECT_EQ(captured.out, "1c1\n< x\n---\n> y\n");
    EXPECT_TRUE(still_open);
}

TEST_F(DiffOptions, NoCallbacksAtAll) {
    put("a", "x\n");
    put("b", "y\n");
    std::string out = dir + "/out";
    // With no callbacks at all nothing reaches captured, so the result is read from the file.
    EXPECT_EQ(run({"-u", "-LA", "-LB", "@a", "@b"}, nullptr, out.c_str()), 1);
    EXPECT_EQ(read_file(out), "--- A\n+++ B\n@@ -1 +1 @@\n-x\n+y\n");
}

}  // namespace
