// The three-way merge: merged text with conflict markers, the ed-script
// styles, the plain listing, option and operand errors, and the parser of
// the inner comparisons; checked against the system's diff3 and ed as well.

#include "diff3.h"
#include "diffrun.h"
#include "globals.h"
#include "diff_capture.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

using diffcapture::capture;
using diffcapture::captured;
using diffcapture::messages_only;   // messages and help through the caller, output to a file or stdout
using testutil::read_file;
using testutil::write_file;

// Each Diff3Test case writes its input texts into a fresh temporary directory, calls diff3_run
// in-process through run or run3, and compares the returned status and the text gathered in the
// shared captured object with literal expectations. run empties captured before the call, so a
// Result describes one run. Diff3Blocks works below that level: it feeds hand-written diff output
// to parse_diff_text, joins two such lists with make_3way_diff and inspects the blocks. The last
// test generates random triples and uses the installed diff3 and ed as the reference, which also
// ties the ed scripts to the merged text of the same style.
struct Result {
    int status;
    // err holds messages as the callback receives them, without the "diff3: " prefix they carry on
    // the real stderr; std_out holds the version and help text, which is kept apart from the
    // output in out.
    std::string out, err, std_out;
};

// Points the global Tmpdir at a private, initially empty directory for each test, so that TearDown
// can tell whether a run forgot to remove a temporary file.
class Diff3Test : public ::testing::Test {
protected:
    testutil::TempDir tmp{"diff3_test"};
    // A reference into tmp, so tmp must stay declared before it: members are constructed in
    // declaration order.
    const std::string &dir = tmp.path();
    std::string tmpdir;
    char *saved_tmpdir = nullptr;

    void SetUp() override
    {
        ASSERT_FALSE(dir.empty());
        tmpdir = dir + "/tmp";
        ASSERT_EQ(mkdir(tmpdir.c_str(), 0700), 0);
        saved_tmpdir = Tmpdir;
        // Allocated with strdup because TearDown releases it with free. A test that replaces
        // Tmpdir has to put this pointer back before it ends.
        Tmpdir = strdup(tmpdir.c_str());
    }

    void TearDown() override
    {
        // Every path of a run removes the temporary files of its inner
        // comparisons.
        EXPECT_EQ(leftovers(), "") << "temporary files left behind";
        free(Tmpdir);
        // Tmpdir is a global of the program, so the old pointer has to return for tests outside
        // this fixture.
        Tmpdir = saved_tmpdir;
    }

    // Returns the names found in tmpdir, each followed by a space, or an empty string for a clean
    // directory. A directory that cannot be opened gives a text too, so the check in TearDown
    // fails instead of passing by accident.
    std::string leftovers()
    {
        std::string names;
        DIR *d = opendir(tmpdir.c_str());
        if (!d)
            return "(no directory)";
        while (dirent *e = readdir(d))
            if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, ".."))
                names += std::string(e->d_name) + " ";
        closedir(d);
        return names;
    }

    // Writes text under the test's directory and returns the full path, which is also the operand
    // name that appears in messages and default labels. Using a name twice in one test replaces
    // the earlier text.
    std::string file(const std::string &name, const std::string &text)
    {
        std::string path = dir + "/" + name;
        write_file(path, text);
        return path;
    }

    // Calls diff3_run as a command line would, but in this process. args is a copy, so the
    // caller's vector does not gain the program name. The default callbacks collect everything in
    // captured; a null cb sends the output to the real streams, and the Result then carries just
    // the status.
    Result run(std::vector<std::string> args, const diff_callbacks *cb = &capture, const char *out = nullptr)
    {
        // captured is shared by all tests, and callbacks append to it, so text of an earlier run
        // would otherwise show up in this Result.
        captured.out.clear();
        captured.err.clear();
        captured.std_out.clear();
        // Option parsing starts at argv[1], so the program name has to fill slot 0. It is inserted
        // before args.size() is taken as argc and is counted there.
        args.insert(args.begin(), "diff3");
        std::vector<char *> argv = testutil::argv_of(args);
        // diff3_run gets a writable copy of the name, which is freed here after the call; free
        // accepts the null pointer of a run without output file.
        char *outname = out ? strdup(out) : nullptr;
        int status = diff3_run(static_cast<int>(args.size()), argv.data(), outname, cb);
        free(outname);
        return {status, captured.out, captured.err, captured.std_out};
    }

    // A run over three texts written as files mine, old and yours.
    Result run3(std::vector<std::string> options, const std::string &mine, const std::string &old,
                const std::string &yours)
    {
        // Ends the options, so the three paths are read as operands whatever the options before
        // them were.
        options.push_back("--");
        options.push_back(file("mine", mine));
        options.push_back(file("old", old));
        options.push_back(file("yours", yours));
        return run(options);
    }
};

// ---- The archive engine's merge: -E -am with three labels ----

struct MergeCase {
    const char *name;
    const char *mine, *old, *yours;
    const char *expected;
    // 0 for a clean merge, 1 when the output contains conflict markers. Trouble, which gives 2, is
    // tested separately.
    int status;
};

// The common ancestor of most merge cases. Passing it as mine or yours as well means that this
// side changed nothing.
const char base[] = "a\nb\nc\nd\ne\n";

const MergeCase merge_cases[] = {
    {"identical", base, base, base, base, 0},
    {"only yours changed", base, base, "a\nb\nC\nd\ne\n", "a\nb\nC\nd\ne\n", 0},
    {"only mine changed", "a\nB\nc\nd\ne\n", base, base, "a\nB\nc\nd\ne\n", 0},
    {"same change on both sides", "a\nB\nc\nd\ne\n", base, "a\nB\nc\nd\ne\n", "a\nB\nc\nd\ne\n", 0},
    {"both deleted the same line", "a\nc\nd\ne\n", base, "a\nc\nd\ne\n", "a\nc\nd\ne\n", 0},
    {"separate changes", "a\nB\nc\nd\ne\n", base, "a\nb\nc\nD\ne\n", "a\nB\nc\nD\ne\n", 0},
    {"different changes of one line", "a\nB1\nc\nd\ne\n", base, "a\nB2\nc\nd\ne\n",
     "a\n<<<<<<< MINE\nB1\n=======\nB2\n>>>>>>> YOURS\nc\nd\ne\n", 1},
    {"adjacent changes", "a\nB\nc\nd\ne\n", base, "a\nb\nC\nd\ne\n",
     "a\n<<<<<<< MINE\nB\nc\n=======\nb\nC\n>>>>>>> YOURS\nd\ne\n", 1},
    {"overlapping changes", "a\nB\nC\nd\ne\n", base, "a\nb\nx\ny\ne\n",
     "a\n<<<<<<< MINE\nB\nC\nd\n=======\nb\nx\ny\n>>>>>>> YOURS\ne\n", 1},
    {"mine deletes what yours changes", "a\nc\nd\ne\n", base, "a\nB\nc\nd\ne\n",
     "a\n<<<<<<< MINE\n=======\nB\n>>>>>>> YOURS\nc\nd\ne\n", 1},
    {"insertion at the top", base, base, "top\na\nb\nc\nd\ne\n", "top\na\nb\nc\nd\ne\n", 0},
    {"different insertions at the top", "m\na\nb\nc\nd\ne\n", base, "y\na\nb\nc\nd\ne\n",
     "<<<<<<< MINE\nm\n=======\ny\n>>>>>>> YOURS\na\nb\nc\nd\ne\n", 1},
    {"insertion at the bottom and a change at the top", "a\nb\nc\nd\ne\nend\n", base, "A\nb\nc\nd\ne\n",
     "A\nb\nc\nd\ne\nend\n", 0},
    {"different insertions at the bottom", "a\nb\nc\nd\ne\nm\n", base, "a\nb\nc\nd\ne\ny\n",
     "a\nb\nc\nd\ne\n<<<<<<< MINE\nm\n=======\ny\n>>>>>>> YOURS\n", 1},
    {"yours deletes everything", base, base, "", "", 0},
    {"mine deletes everything", "", base, base, "", 0},
    {"yours deletes everything mine changed", "a\nB\nc\nd\ne\n", base, "",
     "<<<<<<< MINE\na\nB\nc\nd\ne\n=======\n>>>>>>> YOURS\n", 1},
    {"all three empty", "", "", "", "", 0},
    {"yours adds to an empty file", "", "", "x\n", "x\n", 0},
    {"yours changes a last line without newline", "a\nb\nc", "a\nb\nc", "a\nb\nC", "a\nb\nC", 0},
    {"mine's last line without newline is kept", "a\nb\nc", "a\nb\nc\n", "A\nb\nc\n", "A\nb\nc", 0},
    {"conflict at the end, yours without newline", "a\nB\n", "a\nb\n", "a\nY",
     "a\n<<<<<<< MINE\nB\n=======\nY>>>>>>> YOURS\n", 1},
    {"conflict at the end, mine without newline", "a\nM", "a\nb\n", "a\nY\n",
     "a\n<<<<<<< MINE\nM=======\nY\n>>>>>>> YOURS\n", 1},
};

TEST_F(Diff3Test, MergeWithShowOverlap)
{
    for (const MergeCase &c : merge_cases) {
        SCOPED_TRACE(c.name);
        // The label OLD is given but appears in none of the expected texts: -E brackets just the
        // two competing versions and leaves out the common one.
        Result r = run3({"-E", "-am", "-L", "MINE", "-L", "OLD", "-L", "YOURS"}, c.mine, c.old, c.yours);
        EXPECT_EQ(r.out, c.expected);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, "");
    }
}

// Without -E a merge also shows the OLDFILE text. A change made identically on both sides is
// bracketed as well, between OLD and YOURS, and gives status 1, while the same input merges
// silently with status 0 under -E. A change of yours alone is still taken without markers.
const MergeCase merge_all_cases[] = {
    {"identical", base, base, base, base, 0},
    {"only yours changed", base, base, "a\nb\nC\nd\ne\n", "a\nb\nC\nd\ne\n", 0},
    {"same change on both sides", "a\nB\nc\nd\ne\n", base, "a\nB\nc\nd\ne\n",
     "a\n<<<<<<< OLD\nb\n=======\nB\n>>>>>>> YOURS\nc\nd\ne\n", 1},
    {"different changes", "a\nB1\nc\nd\ne\n", base, "a\nB2\nc\nd\ne\n",
     "a\n<<<<<<< MINE\nB1\n||||||| OLD\nb\n=======\nB2\n>>>>>>> YOURS\nc\nd\ne\n", 1},
};

TEST_F(Diff3Test, MergeAloneShowsAll)
{
    for (const MergeCase &c : merge_all_cases) {
        SCOPED_TRACE(c.name);
        Result r = run3({"-m", "-L", "MINE", "-L", "OLD", "-L", "YOURS"}, c.mine, c.old, c.yours);
        EXPECT_EQ(r.out, c.expected);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, "");
    }
}

TEST_F(Diff3Test, LabelsDefaultToOperandNames)
{
    // Labels are assigned in operand order, so a single one names MYFILE and the others fall back
    // to the operand as it was passed, here the full path.
    Result one = run3({"-E", "-am", "-L", "MINE"}, "x\n", "o\n", "y\n");
    EXPECT_EQ(one.out, "<<<<<<< MINE\nx\n=======\ny\n>>>>>>> " + dir + "/yours\n");
    Result none = run3({"-E", "-am"}, "x\n", "o\n", "y\n");
    EXPECT_EQ(none.out, "<<<<<<< " + dir + "/mine\nx\n=======\ny\n>>>>>>> " + dir + "/yours\n");
}

// ---- Every style on one fixture: a change of MYFILE only (line 2), of
// YOURFILE only (line 4, a line beginning with a dot), the same change on
// both sides (line 6) and a conflict (line 9) ----

const char fx_old[] = "a\nb\nc\nd\ne\nf\ng\nh\ni\nj\nk\n";
const char fx_mine[] = "a\nB\nc\nd\ne\nF\ng\nh\nI1\nj\nk\n";
const char fx_yours[] = "a\nb\nc\n.d\ne\nF\ng\nh\nI2\nj\nk\n";

struct StyleCase {
    std::vector<std::string> options;
    const char *expected;
    int status;
};

const char yours_only_ed[] = "4c\n..d\n.\n4s/^\\.//\n";

TEST_F(Diff3Test, EveryStyle)
{
    const std::string L[] = {"-L", "MINE", "-L", "OLD", "-L", "YOURS"};
    const std::vector<std::string> labels(std::begin(L), std::end(L));
    // Labels are added case by case because a style that writes no markers rejects them: -e
    // together with -L is an "incompatible options" error.
    auto with_labels = [&](std::vector<std::string> o) {
        o.insert(o.end(), labels.begin(), labels.end());
        return o;
    };
    const StyleCase cases[] = {
        {{"-e"}, "9c\nI2\n.\n4c\n..d\n.\n4s/^\\.//\n", 0},
        {{"-e", "-i"}, "9c\nI2\n.\n4c\n..d\n.\n4s/^\\.//\nw\nq\n", 0},
        {with_labels({"-E"}),
         "9a\n=======\nI2\n>>>>>>> YOURS\n.\n8a\n<<<<<<< MINE\n.\n4c\n..d\n.\n4s/^\\.//\n", 1},
        {with_labels({"-A"}),
         "9a\n||||||| OLD\ni\n=======\nI2\n>>>>>>> YOURS\n.\n8a\n<<<<<<< MINE\n.\n"
         "6a\n>>>>>>> YOURS\n.\n5a\n<<<<<<< OLD\nf\n=======\n.\n"
         "4c\n..d\n.\n4s/^\\.//\n",
         1},
        {{"-x"}, "9c\nI2\n.\n", 0},
        {with_labels({"-X"}), "9a\n=======\nI2\n>>>>>>> YOURS\n.\n8a\n<<<<<<< MINE\n.\n", 1},
        {{"-3"}, yours_only_ed, 0},
        {with_labels({"-m"}),
         "a\nB\nc\n.d\ne\n<<<<<<< OLD\nf\n=======\nF\n>>>>>>> YOURS\ng\nh\n"
         "<<<<<<< MINE\nI1\n||||||| OLD\ni\n=======\nI2\n>>>>>>> YOURS\nj\nk\n",
         1},
        {with_labels({"-E", "-am"}),
         "a\nB\nc\n.d\ne\nF\ng\nh\n<<<<<<< MINE\nI1\n=======\nI2\n>>>>>>> YOURS\nj\nk\n", 1},
        {{"-e", "-m"}, "a\nB\nc\n.d\ne\nF\ng\nh\nI2\nj\nk\n", 0},
        {{},
         "====1\n1:2c\n  B\n2:2c\n3:2c\n  b\n"
         "====3\n1:4c\n2:4c\n  d\n3:4c\n  .d\n"
         "====2\n1:6c\n3:6c\n  F\n2:6c\n  f\n"
         "====\n1:9c\n  I1\n2:9c\n  i\n3:9c\n  I2\n",
         0},
        {{"-T"},
         "====1\n1:2c\n\tB\n2:2c\n3:2c\n\tb\n"
         "====3\n1:4c\n2:4c\n\td\n3:4c\n\t.d\n"
         "====2\n1:6c\n3:6c\n\tF\n2:6c\n\tf\n"
         "====\n1:9c\n\tI1\n2:9c\n\ti\n3:9c\n\tI2\n",
         0},
    };
    for (const StyleCase &c : cases) {
        std::string shown;
        for (const std::string &o : c.options)
            shown += o + " ";
        SCOPED_TRACE(shown);
        // All styles get the same three texts, so a difference between two expected outputs comes
        // from the options alone.
        Result r = run3(c.options, fx_mine, fx_old, fx_yours);
        EXPECT_EQ(r.out, c.expected);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, "");
    }
}

TEST_F(Diff3Test, PlainListingRangesOfInsertionsAndDeletions)
{
    // YOURFILE adds a line after line 1; MYFILE deletes line 3.
    Result r = run3({}, "a\nb\n", "a\nb\nc\n", "a\nnew\nb\nc\n");
    // A file without lines in a block is shown as "a" with the line the gap follows. The new line
    // is therefore 1:1a, 2:1a, 3:2c. The deletion of c is 1:2a, 2:3c, and 3:4c because the
    // insertion moved c down by one in YOURFILE.
    EXPECT_EQ(r.out,
              "====3\n1:1a\n2:1a\n3:2c\n  new\n"
              "====1\n1:2a\n2:3c\n3:4c\n  c\n");
    EXPECT_EQ(r.status, 0);
}

TEST_F(Diff3Test, PlainListingLastLineWithoutNewline)
{
    Result r = run3({}, "a\n", "a\n", "a\nb");
    // The listing can express the missing newline with diff's own marker line, so nothing has to
    // be reported as a message.
    EXPECT_EQ(r.out, "====3\n1:1a\n2:1a\n3:2c\n  b\n\\ No newline at end of file\n");
}

TEST_F(Diff3Test, EdScriptReportsMissingNewline)
{
    Result r = run3({"-e"}, "a\n", "a\n", "a\nb");
    EXPECT_EQ(r.out, "1a\nb\n.\n");
    // An ed script has no way to append an unterminated line, so the script ends "b" normally and
    // the loss is reported as a message. The status stays 0. The message itself begins with a
    // space.
    EXPECT_EQ(r.err, " No newline at end of file\n");
    EXPECT_EQ(r.status, 0);
}

TEST_F(Diff3Test, IdenticalFilesGiveNothing)
{
    EXPECT_EQ(run3({}, base, base, base).out, "");
    EXPECT_EQ(run3({"-e"}, base, base, base).out, "");
    // -i adds the write and quit commands even when there is nothing to edit.
    EXPECT_EQ(run3({"-e", "-i"}, base, base, base).out, "w\nq\n");
    Result r = run3({"-m"}, base, base, base);
    EXPECT_EQ(r.out, base);
    EXPECT_EQ(r.status, 0);
}

// A dot line appended in a conflict without the common text must not take
// the dot off MYFILE's following line.
TEST_F(Diff3Test, ShowOverlapEdScriptUndotsOnlyYourLines)
{
    std::string mine = file("mine", "a\nM\n.keep\n");
    std::string old = file("old", "a\no\n.keep\n");
    std::string yours = file("yours", "a\n.y\n.keep\n");
    Result r = run({"-E", "-L", "MINE", "-L", "OLD", "-L", "YOURS", mine, old, yours});
    EXPECT_EQ(r.out, "2a\n=======\n..y\n>>>>>>> YOURS\n.\n4s/^\\.//\n1a\n<<<<<<< MINE\n.\n");
    EXPECT_EQ(r.status, 1);

    // -E without -i does not save, so the write and quit commands are added before ed edits mine
    // in place.
    write_file(dir + "/script", r.out + "w\nq\n");
    std::string cmd = "ed -s " + mine + " < " + dir + "/script > /dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    EXPECT_EQ(read_file(mine), "a\n<<<<<<< MINE\nM\n=======\n.y\n>>>>>>> YOURS\n.keep\n");
}

// ---- Output targets ----

TEST_F(Diff3Test, OutputFileWithoutWriteCallback)
{
    std::string out = dir + "/out";
    std::string mine = file("mine", "x\n"), old = file("old", "x\n"), yours = file("yours", "y\n");
    // messages_only leaves the output to diff3_run, so the merged text has to be read back from
    // the file and r.out is not checked.
    Result r = run({"-m", mine, old, yours}, &messages_only, out.c_str());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(out), "y\n");
    EXPECT_EQ(r.err, "");
}

TEST_F(Diff3Test, OutputFileThatCannotBeOpened)
{
    std::string mine = file("mine", "x\n");
    std::string out = dir + "/no/such/dir/out";
    // The inputs are valid and identical, so status 2 can come from nothing but the output file.
    Result r = run({"-m", mine, mine, mine}, &messages_only, out.c_str());
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, out + ": No such file or directory\n");
}

TEST_F(Diff3Test, WriteCallbackWithOutputFile)
{
    std::string mine = file("mine", "x\n");
    // A write callback and an output file are two destinations for the same text, and the
    // combination is refused with status 2 instead of one silently winning.
    Result r = run({"-m", mine, mine, mine}, &capture, "out");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "write callback with output file\n");
}

TEST_F(Diff3Test, WithoutCallbacks)
{
    std::string mine = file("mine", "a\n"), old = file("old", "a\n"), yours = file("yours", "a\nb");
    Result r{};
    // With no callbacks the text goes to the process's real stdout, which out_of collects while
    // the lambda stores the Result in r.
    std::string out = testutil::out_of([&] { r = run({"-m", mine, old, yours}, nullptr); });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(out, "a\nb");

    // Messages name the three-way program, also after the inner comparisons.
    std::string err =
        testutil::err_of([&] { r = run({"-e", mine, old, yours}, nullptr, (dir + "/ed").c_str()); });
    // Two spaces follow the colon: one belongs to the "diff3: " prefix, the other starts the
    // message.
    EXPECT_EQ(err, "diff3:  No newline at end of file\n");
    EXPECT_EQ(read_file(dir + "/ed"), "1a\nb\n.\n");

    // The length is passed explicitly because the text contains a NUL, at which a plain C string
    // would end.
    std::string bin = file("bin", std::string("a\0b\n", 4));
    err = testutil::err_of([&] { r = run({"-m", mine, old, bin}, nullptr, (dir + "/out").c_str()); });
    EXPECT_EQ(r.status, 2);
    // The inner comparison names the outer file first and the common file second, hence bin before
    // old.
    EXPECT_EQ(err, "diff3: diff error: Binary files " + bin + " and " + old + " differ\n");

    err = testutil::err_of([&] { r = run({"-m", mine, old}, nullptr); });
    EXPECT_EQ(err, "diff3: missing operand\ndiff3: Try `diff3 --help' for more information.\n");
    EXPECT_EQ(r.status, 2);
}

// ---- Options and operands ----

TEST_F(Diff3Test, UsageErrors)
{
    std::string f = file("f", "x\n");
    // Errors in the command line end with this hint. Errors about the operands themselves, such as
    // a directory, a missing file or "-" given twice, come without it.
    const std::string try_help = "Try `diff3 --help' for more information.\n";
    struct Case {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"-E", "-L", "1", "-L", "2", "-L", "3", "-L", "4", f, f, f},
         "Too many labels were given.  The limit is 3.\n" + try_help},
        {{"-e", "-x", f, f, f}, "incompatible options\n" + try_help},
        {{"-e", "-E", f, f, f}, "incompatible options\n" + try_help},
        {{"-i", "-m", f, f, f}, "incompatible options\n" + try_help},
        {{"-e", "-L", "x", f, f, f}, "incompatible options\n" + try_help},
        {{"-L", "x", f, f, f}, "incompatible options\n" + try_help},
        {{"-m", f, f}, "missing operand\n" + try_help},
        {{f, f, f, f}, "extra operand\n" + try_help},
        {{"-q", f, f, f}, "invalid option -- 'q'\n" + try_help},
        {{"--bogus", f, f, f}, "unrecognized option '--bogus'\n" + try_help},
        {{"-m", dir, f, f}, dir + ": Is a directory\n"},
        {{"-m", f, dir + "/missing", f}, dir + "/missing: No such file or directory\n"},
        {{"-m", "-", f, "-"}, "`-' specified for more than one input file\n"},
        {{f, "-", "-"}, "`-' specified for more than one input file\n"},
    };
    for (const Case &c : cases) {
        // The trace reads the first two arguments, so a case added here needs at least two.
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        Result r = run(c.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, c.err);
        // These errors are all found before any output is written.
        EXPECT_EQ(r.out, "");
    }
}

TEST_F(Diff3Test, MergeAcceptsLabels)
{
    std::string f = file("f", "x\n");
    // Labels are accepted with -m although no -E or -A is given, and two of the three possible
    // ones are enough.
    Result r = run({"-m", "-L", "a", "-L", "b", f, f, f});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "x\n");
    EXPECT_EQ(r.err, "");
}

TEST_F(Diff3Test, VersionAndHelp)
{
    Result v = run({"-v"});
    EXPECT_EQ(v.status, 0);
    // The text arrives in std_out, not in out, so a caller that collects merged text does not
    // receive the version in it.
    EXPECT_EQ(v.std_out, std::string("diff3 - Qel tallyset version ") + diff_version_string + "\n");
    Result h = run({"--help"});
    EXPECT_EQ(h.status, 0);
    // rfind with position 0 can match nowhere but at the start, so a result of 0 means that the
    // help begins with this text.
    EXPECT_EQ(h.std_out.rfind("Usage: diff3 [OPTION]... MYFILE OLDFILE YOURFILE\n\n"
                              "  -e  --ed  Output unmerged changes from OLDFILE to YOURFILE into MYFILE.\n",
                              0),
              0u);
    EXPECT_NE(h.std_out.find("\n\n  -m  --merge  Output merged file instead of ed script (default -A).\n"),
              std::string::npos);
    EXPECT_NE(h.std_out.find("  --help  Output this help.\n\nIf a FILE is `-', read standard input.\n"),
              std::string::npos);
    EXPECT_EQ(h.err, "");
}

TEST_F(Diff3Test, LongOptions)
{
    // Covers both spellings of an option's argument, "--label=MINE" and "--label" followed by
    // "OLD".
    Result r = run3({"--merge", "--show-overlap", "--text", "--label=MINE", "--label", "OLD", "--label=YOURS"},
                    "x\n", "o\n", "y\n");
    EXPECT_EQ(r.out, "<<<<<<< MINE\nx\n=======\ny\n>>>>>>> YOURS\n");
    EXPECT_EQ(r.status, 1);
}

TEST_F(Diff3Test, OptionIndexIsRestored)
{
    std::string f = file("f", "x\n");
    // One run for each way out: a merge, version, help, an unknown option, a missing operand, an
    // unusable operand and the plain listing. An early return must restore optind just as a full
    // run does.
    const std::vector<std::vector<std::string>> runs = {
        {"-m", f, f, f}, {"-v"}, {"--help"}, {"-q", f, f, f}, {"-m", f, f}, {"-m", dir, f, f}, {f, f, f},
    };
    int before = optind;
    for (const auto &args : runs) {
        // optind is getopt's global position, which a caller may be using for its own arguments.
        // The longest command line here has 5 entries including the program name, so 7 cannot be a
        // value left behind by the run.
        optind = 7;
        run(args);
        EXPECT_EQ(optind, 7) << args[0];
    }
    optind = before;
}

TEST_F(Diff3Test, BinaryFilesNeedText)
{
    // The NUL between a and b makes the comparison treat the text as binary; the explicit length
    // keeps it in the string.
    std::string bin = std::string("a\0b\n", 4);
    Result r = run3({"-m"}, base, base, bin);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err.rfind("diff error: Binary files ", 0), 0u) << r.err;
    Result t = run3({"-m", "-a"}, base, base, bin);
    EXPECT_EQ(t.status, 0);
    // With -a the bytes are handled as lines. Mine equals old, so the merge takes yours whole,
    // with the NUL intact.
    EXPECT_EQ(t.out, bin);
}

TEST_F(Diff3Test, FailingInnerComparison)
{
    // A directory on standard input: the inner comparison cannot read "-".
    std::string f = file("f", "x\n");
    int saved = dup(0);
    int fd = open(dir.c_str(), O_RDONLY);
    // Opening a directory for reading succeeds, but reading from it fails. The failure thus
    // appears inside the inner comparison and not when the operands are checked.
    dup2(fd, 0);
    close(fd);
    Result r = run({"-m", f, f, "-"});
    // Standard input is put back before the expectations, so a failing one cannot leave later
    // tests reading from the directory.
    dup2(saved, 0);
    close(saved);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("subsidiary diff failed\n"), std::string::npos) << r.err;
}

TEST_F(Diff3Test, TemporaryFileThatCannotBeMade)
{
    // The run ends with 2 and a message; the process goes on.
    char *fixture_tmpdir = Tmpdir;
    // A directory that does not exist makes the creation of the temporary file fail. The fixture's
    // pointer is kept aside, since TearDown has to free that one and search its directory.
    Tmpdir = strdup((dir + "/no/such/dir").c_str());
    Result r = run3({"-E", "-am"}, base, base, base);
    free(Tmpdir);
    Tmpdir = fixture_tmpdir;
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err.rfind("could not create temporary diff file: ", 0), 0u) << r.err;
    EXPECT_EQ(r.out, "");
    // A normal run right after the failure shows that no state of the aborted one remains.
    EXPECT_EQ(run3({"-E", "-am"}, base, base, base).status, 0);
}

TEST_F(Diff3Test, StandardInputAsOneOperand)
{
    // "-" as the common file of a merge makes YOURFILE the common one.
    std::string mine = file("mine", "a\nB\nc\nd\ne\n"), yours = file("yours", "a\nb\nc\nD\ne\n");
    std::string old = file("old", base);
    int saved = dup(0);
    int fd = open(old.c_str(), O_RDONLY);
    dup2(fd, 0);
    close(fd);
    Result r = run({"-E", "-am", "-L", "M", "-L", "O", "-L", "Y", mine, "-", yours});
    dup2(saved, 0);
    close(saved);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "a\nB\nc\nD\ne\n");
}

// ---- The parser of the inner comparisons and the block construction ----

using namespace difflib::diff3;

// The expected ranges are first and last line of file 0, then of file 1. rest is the text at which
// the parser leaves the caller's pointer.
struct ControlCase {
    const char *line;
    diff_type type;
    int r00, r01, r10, r11;
    const char *rest;
};

TEST(Diff3Parse, ControlLines)
{
    // A single number stands for both ends, so "3a4,5" gives 3 to 3 and 4 to 5. Blanks are
    // accepted around a range but not after its comma, which is why "7, 8d6" fails. Text after a
    // valid command is no error here; it is left in rest for the caller. On an error the pointer
    // stays at the start, also for a number too large for an int such as 99999999999.
    const ControlCase cases[] = {
        {"3a4,5\n", ADD, 3, 3, 4, 5, "\n"},
        {"3,4c5\n", CHANGE, 3, 4, 5, 5, "\n"},
        {" 7,8 \td 6 \n", DELETE, 7, 8, 6, 6, "\n"},
        {"7, 8d6\n", ERROR, 0, 0, 0, 0, "7, 8d6\n"},
        {"12c12x\n", CHANGE, 12, 12, 12, 12, "x\n"},
        {"x3a4\n", ERROR, 0, 0, 0, 0, "x3a4\n"},
        {"3q4\n", ERROR, 0, 0, 0, 0, "3q4\n"},
        {"3,a4\n", ERROR, 0, 0, 0, 0, "3,a4\n"},
        {"3a\n", ERROR, 0, 0, 0, 0, "3a\n"},
        {"99999999999a1\n", ERROR, 0, 0, 0, 0, "99999999999a1\n"},
    };
    for (const ControlCase &c : cases) {
        SCOPED_TRACE(c.line);
        std::string text = c.line;
        char *p = text.data();
        diff_block db{};
        EXPECT_EQ(process_diff_control(&p, &db), c.type);
        EXPECT_STREQ(p, c.rest);
        // The zeros in the ERROR cases are fillers; the ranges are compared for valid lines only.
        if (c.type != ERROR) {
            EXPECT_EQ(db.ranges[0][0], c.r00);
            EXPECT_EQ(db.ranges[0][1], c.r01);
            EXPECT_EQ(db.ranges[1][0], c.r10);
            EXPECT_EQ(db.ranges[1][1], c.r11);
        }
    }
}

// Tests the block functions directly, on diff output written by hand. In these texts the "<" side
// is the outer file and the "> " side the common file whenever two lists are joined.
class Diff3Blocks : public ::testing::Test {
protected:
    // Owns the buffers passed to the parser, so they outlive the call. Growth of the vector could
    // move the characters of short strings, so a test that keeps blocks reserves enough room
    // first.
    std::vector<std::string> texts;

    void SetUp() override
    {
        // A run resets the flags of the module and installs the callbacks.
        captured.std_out.clear();
        char prog[] = "diff3", opt[] = "-v";
        char *argv[] = {prog, opt, nullptr};
        diff3_run(2, argv, nullptr, &capture);
        // MalformedText and others compare captured.err directly, without run to empty it.
        captured.err.clear();
    }

    // Returns the head of the parsed list, to be released with free_diff_blocks. The parser also
    // reports the last block, which is not needed here.
    diff_block *parse(const std::string &text)
    {
        texts.push_back(text);
        std::string &t = texts.back();
        diff_block *last;
        return parse_diff_text(t.data(), t.data() + t.size(), &last);
    }

    // Status of a parse or construction that may fail.
    template <class F>
    int status_of(F f)
    {
        try {
            f();
        } catch (const difflib::diff_abort &a) {
            // A fatal error unwinds as a diff_abort that carries the exit status, so it can be
            // checked here without ending the process.
            return a.status;
        }
        // Reached when f returned normally, so 0 means that nothing was thrown.
        return 0;
    }
};

// Joins the lines of one side. Ranges include both ends, so 2 to 3 gives two lines; an empty side
// has last = first - 1, and the loop does not run. Lengths are used because the lines need not be
// terminated.
std::string side_text(const diff_block *b, int side)
{
    std::string s;
    for (int i = 0; i <= b->ranges[side][1] - b->ranges[side][0]; i++)
        s.append(b->lines[side][i], b->lengths[side][i]);
    return s;
}

TEST_F(Diff3Blocks, ParsesChangesAddsAndDeletes)
{
    texts.reserve(8);
    diff_block *list = parse("2,3c2\n< b\n< c\n---\n> B\n5a5,6\n> new\n> more\n8d8\n< gone\n");
    ASSERT_NE(list, nullptr);
    const diff_block *c = list, *a = c->next, *d = a->next;
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->next, nullptr);
    EXPECT_EQ((std::vector<int>{c->ranges[0][0], c->ranges[0][1], c->ranges[1][0], c->ranges[1][1]}),
              (std::vector<int>{2, 3, 2, 2}));
    EXPECT_EQ(side_text(c, 0), "b\nc\n");
    EXPECT_EQ(side_text(c, 1), "B\n");
    // The empty side lies after line last: last = first - 1.
    EXPECT_EQ((std::vector<int>{a->ranges[0][0], a->ranges[0][1], a->ranges[1][0], a->ranges[1][1]}),
              (std::vector<int>{6, 5, 5, 6}));
    // An empty side has no line array at all, so code that walks the lines has to go by the range
    // first.
    EXPECT_EQ(a->lines[0], nullptr);
    EXPECT_EQ(side_text(a, 1), "new\nmore\n");
    EXPECT_EQ((std::vector<int>{d->ranges[0][0], d->ranges[0][1], d->ranges[1][0], d->ranges[1][1]}),
              (std::vector<int>{8, 8, 9, 8}));
    EXPECT_EQ(side_text(d, 0), "gone\n");
    EXPECT_EQ(d->lines[1], nullptr);
    free_diff_blocks(list);
}

TEST_F(Diff3Blocks, NoNewlineMarkerShortensTheLine)
{
    texts.reserve(2);
    diff_block *list = parse("1c1\n< a\n\\ No newline at end of file\n---\n> b\n");
    ASSERT_NE(list, nullptr);
    // The marker line is not a line of the file: it takes the newline off the length of the line
    // before it.
    EXPECT_EQ(side_text(list, 0), "a");
    EXPECT_EQ(side_text(list, 1), "b\n");
    free_diff_blocks(list);
    EXPECT_EQ(captured.err, "");
}

TEST_F(Diff3Blocks, MalformedText)
{
    // The last cases have well-formed lines but impossible headers: trailing text, a range that
    // runs backwards, and a line count far beyond the text. For trailing text the message quotes
    // just the remainder, "junk".
    struct Case {
        const char *text, *err;
    } cases[] = {
        {"2c2\n< b\n--\n> B\n", "invalid diff format; invalid change separator\n"},
        {"2c2\n< b\n", "invalid diff format; invalid change separator\n"},
        {"2c2\n> b\n---\n> B\n", "invalid diff format; incorrect leading line chars\n"},
        {"2,3d1\n< b\n", "invalid diff format; incorrect leading line chars\n"},
        {"Binary files x and y differ\n", "diff error: Binary files x and y differ\n"},
        {"2c2 junk\n< b\n---\n> B\n", "diff error: junk\n"},
        {"3,1c1\n< b\n---\n> B\n", "diff error: 3,1c1\n"},
        {"1,1000000000c1\n< b\n---\n> B\n", "diff error: 1,1000000000c1\n"},
    };
    texts.reserve(16);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        // parse does not go through run, so the messages of the previous case have to be removed
        // here.
        captured.err.clear();
        EXPECT_EQ(status_of([&] { parse(c.text); }), 2);
        EXPECT_EQ(captured.err, c.err);
    }
}

TEST_F(Diff3Blocks, TouchingChangesFormOneBlock)
{
    texts.reserve(4);
    // File 0 changed common line 2, file 1 common line 3.
    diff_block *t0 = parse("2c2\n< B\n---\n> b\n");
    diff_block *t1 = parse("3c3\n< C\n---\n> c\n");
    diff3_block *b = make_3way_diff(t0, t1);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->next, nullptr);
    EXPECT_EQ(b->correspond, DIFF_ALL);
    for (int f = 0; f < 3; f++) {
        EXPECT_EQ(b->ranges[f][0], 2);
        EXPECT_EQ(b->ranges[f][1], 3);
    }
    // File 0 takes the common line 3, file 1 the common line 2.
    EXPECT_EQ(std::string(b->lines[0][1], b->lengths[0][1]), "c\n");
    EXPECT_EQ(std::string(b->lines[1][0], b->lengths[1][0]), "b\n");
    free_diff3_blocks(b);
}

TEST_F(Diff3Blocks, Classes)
{
    texts.reserve(8);
    diff_block *t0 = parse("1c1\n< X\n---\n> a\n5c5\n< E\n---\n> e\n");
    diff_block *t1 = parse("5c5\n< E\n---\n> e\n9a10\n> j\n");
    diff3_block *b = make_3way_diff(t0, t1);
    std::vector<diff_type> classes;
    for (diff3_block *p = b; p; p = p->next)
        classes.push_back(p->correspond);
    EXPECT_EQ(classes, (std::vector<diff_type>{DIFF_1ST, DIFF_3RD, DIFF_2ND}));
    // The list is relinked, so r is the head from here on and b must not be used as one.
    diff3_block *r = reverse_diff3_blocklist(b);
    EXPECT_EQ(r->correspond, DIFF_2ND);
    free_diff3_blocks(reverse_diff3_blocklist(r));
}

TEST_F(Diff3Blocks, DisagreeingChangesAreFatal)
{
    texts.reserve(4);
    diff_block *t0 = parse("2c2\n< B\n---\n> b\n");
    diff_block *t1 = parse("2c2\n< C\n---\n> x\n");
    EXPECT_EQ(status_of([&] { free_diff3_blocks(make_3way_diff(t0, t1)); }), 2);
    EXPECT_EQ(captured.err, "internal error: screwup in format of diff blocks\n");
}

// ---- Against the system's diff3 and ed over generated triples ----

std::vector<std::string> vocabulary = {"a", "b", "c", "d", ".", "..", "x y", "", "tab\there", "end"};

// Every line gets a newline, so the generated files never have an unterminated last line; the
// literal cases above cover that.
std::string join(const std::vector<std::string> &lines)
{
    std::string s;
    for (const std::string &l : lines)
        s += l + "\n";
    return s;
}

// Applies 0 to 4 random edits to a copy: kind 0 inserts one to three lines, 1 deletes and 2
// overwrites as many. With 0 edits a side equals the old text.
std::vector<std::string> edit(std::vector<std::string> lines, std::mt19937 &rng)
{
    int edits = std::uniform_int_distribution<int>(0, 4)(rng);
    for (int e = 0; e < edits; e++) {
        int kind = std::uniform_int_distribution<int>(0, 2)(rng);
        // The upper bound is the size itself, so an insertion can also go after the last line.
        size_t pos = std::uniform_int_distribution<size_t>(0, lines.size())(rng);
        size_t len = std::uniform_int_distribution<size_t>(1, 3)(rng);
        const std::string &word = vocabulary[std::uniform_int_distribution<size_t>(0, vocabulary.size() - 1)(rng)];
        // An empty text can only be inserted into; for the other kinds lines.size() - 1 would wrap
        // around.
        if (kind == 0 || lines.empty()) {
            for (size_t i = 0; i < len; i++)
                lines.insert(lines.begin() + pos, word + std::to_string(i % 2));
        } else if (kind == 1) {
            // The position may lie just past the end. With 5 lines, pos 5 and len 3, it becomes 4
            // and the erase stops at the end, removing one line.
            pos = std::min(pos, lines.size() - 1);
            lines.erase(lines.begin() + pos, lines.begin() + std::min(lines.size(), pos + len));
        } else {
            pos = std::min(pos, lines.size() - 1);
            for (size_t i = pos; i < std::min(lines.size(), pos + len); i++)
                lines[i] = word;
        }
    }
    return lines;
}

struct SystemRun {
    int status;
    std::string out;
};

SystemRun system_run(const std::string &cmd, const std::string &outname)
{
    int rc = std::system((cmd + " > " + outname + " 2>/dev/null").c_str());
    // The wait status is decoded to the plain exit code. -1 marks a command that did not exit
    // normally and matches no status of diff3_run.
    return {WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, read_file(outname)};
}

TEST_F(Diff3Test, AgreesWithSystemDiff3)
{
    if (std::system("diff3 --version > /dev/null 2>&1") != 0 || std::system("ed --version > /dev/null 2>&1") != 0)
        SKIP_UNLESS_CI("diff3 or ed not installed");
    // The fixed seed repeats the same triples in each run of the binary, so a reported triple
    // number can be reproduced.
    std::mt19937 rng(20261221);
    std::string out = dir + "/oracle";
    int compared = 0;
    for (int n = 0; n < 300; n++) {
        std::vector<std::string> old;
        // Length 0 is allowed, so empty files take part as well.
        int len = std::uniform_int_distribution<int>(0, 25)(rng);
        for (int i = 0; i < len; i++)
            old.push_back(vocabulary[std::uniform_int_distribution<size_t>(0, vocabulary.size() - 1)(rng)]);
        std::string mine = file("mine", join(edit(old, rng)));
        std::string older = file("old", join(old));
        std::string yours = file("yours", join(edit(old, rng)));
        std::string files = " " + mine + " " + older + " " + yours;
        SCOPED_TRACE("triple " + std::to_string(n) + ":\n--- mine\n" + read_file(mine) + "--- old\n" +
                     read_file(older) + "--- yours\n" + read_file(yours));

        for (const char *style : {"", "-m", "-E -am", "-A"}) {
            SCOPED_TRACE(style);
            SystemRun expected = system_run(std::string("diff3 ") + style + files, out);
            std::vector<std::string> args;
            // Splits the style as the shell does: "-E -am" becomes two arguments and the empty
            // style none.
            std::istringstream words(style);
            for (std::string w; words >> w;)
                args.push_back(w);
            args.insert(args.end(), {mine, older, yours});
            Result r = run(args);
            // No labels are passed, and both programs get the same paths, so the default labels in
            // the markers agree too.
            EXPECT_EQ(r.out, expected.out);
            EXPECT_EQ(r.status, expected.status);
        }

        // The ed scripts bring MYFILE to what the merge of the same style writes.
        for (const char *style : {"-e", "-E", "-A", "-X", "-x", "-3"}) {
            SCOPED_TRACE(style);
            Result script = run({style, mine, older, yours});
            // The same style with -m writes directly what the script should make of MYFILE.
            Result merged = run({style, "-m", mine, older, yours});
            // ed changes its file in place, and mine is still needed for the remaining styles, so
            // each script works on a new copy.
            std::string copy = file("copy", read_file(mine));
            // The write and quit commands are added by hand because -i cannot be combined with -m,
            // and both runs should use the same style option.
            write_file(dir + "/script", script.out + "w\nq\n");
            ASSERT_EQ(std::system(("ed -s " + copy + " < " + dir + "/script > /dev/null 2>&1").c_str()), 0)
                << script.out;
            EXPECT_EQ(read_file(copy), merged.out) << script.out;
            EXPECT_EQ(script.status, merged.status);
        }
        compared++;
    }
    EXPECT_EQ(compared, 300);
}

}  // namespace
