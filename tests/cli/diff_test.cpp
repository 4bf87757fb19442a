// diff as a user meets it: a working file against its revision, two
// revisions or dates in either slot, HEAD on a branch, added, removed and
// repository-only files with and without -N, dead revisions, the output
// styles and labels, the refusals, and exit statuses over a tree. The
// unified and context outputs are checked by applying them with patch.

#include "inspect_fixture.h"

#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace inspect;
using archives::archive;
using archives::Rev;

namespace {

// Expected output is compared byte for byte, so the length of this rule matters as much as its
// presence.
const char SEP[] = "===================================================================\n";

// f.c: 1.1 "one", 1.2 adds "two", 1.3 adds "three" (2024-01-10, 11, 12).
std::string f_archive()
{
    // Texts are listed oldest first and numbered from 1.1. The last argument is pasted in as the
    // symbol list, which puts T on the newest revision, 1.3, and OLD on the first.
    return archive({{"one\n"}, {"one\ntwo\n"}, {"one\ntwo\nthree\n"}}, "\n\tT:1.3\n\tOLD:1.1");
}

// A trunk 1.1 "base" / 1.2 "base trunk" and a branch br with 1.1.2.1
// "base branch".
const char BRANCHED[] = "head\t1.2;\naccess;\nsymbols\n\tbr:1.1.0.2;\nlocks; strict;\n"
                        "comment\t@# @;\n\n\n"
                        "1.2\ndate\t2024.01.11.00.00.00;\tauthor alice;\tstate Exp;\n"
                        "branches;\nnext\t1.1;\n\n"
                        "1.1\ndate\t2024.01.10.00.00.00;\tauthor alice;\tstate Exp;\n"
                        "branches\n\t1.1.2.1;\nnext\t;\n\n"
                        "1.1.2.1\ndate\t2024.01.12.00.00.00;\tauthor alice;\tstate Exp;\n"
                        "branches;\nnext\t;\n\n\ndesc\n@@\n\n\n"
                        "1.2\nlog\n@t@\ntext\n@base\ntrunk\n@\n\n\n"
                        "1.1\nlog\n@b@\ntext\n@d2 1\n@\n\n\n"
                        "1.1.2.1\nlog\n@br@\ntext\n@a1 1\nbranch\n@\n";

// Builds the lines that precede a comparison. An empty rev2 means the second side is the working
// file: there is then no second retrieving line, and the diff line ends in the file's name instead
// of -r. For example, f.c with "1.3" and "" ends in "diff -r1.3 f.c", while "1.1" and "1.2" end in
// "diff -r1.1 -r1.2".
std::string header(const Project &p, const std::string &file, const std::string &rev1,
                   const std::string &rev2, const std::string &opts = "")
{
    std::string h = "Index: " + file + "\n" + SEP + "RCS file: " + p.repo + "/proj/" + file +
                    ",v\nretrieving revision " + rev1 + "\n";
    if (!rev2.empty())
        h += "retrieving revision " + rev2 + "\n";
    std::string workfile = file.substr(file.rfind('/') + 1);
    return h + "diff" + opts + " -r" + rev1 + (rev2.empty() ? " " + workfile : " -r" + rev2) +
           "\n";
}

// A project whose archive f.c,v is checked out into w at 1.3. Archives that a test adds afterwards
// are in the repository but have no working file, which the tests of repository-only files depend
// on.
struct DiffProject : Project {
    DiffProject()
    {
        // The archive has to exist before the checkout, or w would hold no f.c to compare.
        archive("f.c", f_archive());
        co("w");
    }
    // Runs the command inside w, so file arguments are relative to the working directory and not
    // to the sandbox top.
    Result diff(const std::vector<std::string> &args)
    {
        std::vector<std::string> a = {"diff"};
        a.insert(a.end(), args.begin(), args.end());
        return in("w", a);
    }
};

TEST(Diff, WorkingFileAgainstItsRevision)
{
    DiffProject p;
    p.sb.write("w/f.c", "one\n2\nthree\nfour\n");
    Result r = p.diff({"f.c"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, header(p, "f.c", "1.3", "") + "2c2\n< two\n---\n> 2\n3a4\n> four\n");
    EXPECT_EQ(r.err, "");
    // -N is the command's own: it never reaches the comparison.
    EXPECT_EQ(p.diff({"-N", "--new-file", "f.c"}).out, r.out);

    r = p.diff({"-u", "f.c"});
    // The working file's label holds its modification time, which differs from run to run and is
    // masked. The revision's label comes from the archive's fixed date and is checked as it
    // stands.
    EXPECT_EQ(mask_label_times(r.out), header(p, "f.c", "1.3", "", " -u") +
                                           "--- f.c\t12 Jan 2024 00:00:00 -0000\t1.3\n"
                                           "+++ f.c\tMTIME\n"
                                           "@@ -1,3 +1,4 @@\n one\n-two\n+2\n three\n+four\n");
}

TEST(Diff, RevisionsAndDatesFillTheSlotsInCommandLineOrder)
{
    DiffProject p;
    // args fill the two slots, rev1 and rev2 are the revisions they must resolve to, and body is
    // the comparison after the header. A date selects the newest revision not later than it: noon
    // on 11 January lies between 1.2 and 1.3 and gives 1.2. The last case puts the later revision
    // first, so the added lines turn into deleted ones.
    struct Case {
        std::vector<std::string> args;
        const char *rev1, *rev2, *body;
    } cases[] = {
        {{"-r", "1.1", "-r", "1.2"}, "1.1", "1.2", "1a2\n> two\n"},
        {{"-r", "OLD", "-r", "T"}, "1.1", "1.3", "1a2,3\n> two\n> three\n"},
        {{"-D", "2024-01-10 12:00", "-D", "2024-01-11 12:00"}, "1.1", "1.2", "1a2\n> two\n"},
        {{"-r", "1.1", "-D", "2024-01-12 12:00"}, "1.1", "1.3", "1a2,3\n> two\n> three\n"},
        {{"-D", "2024-01-12 12:00", "-r", "1.1"}, "1.3", "1.1", "2,3d1\n< two\n< three\n"},
    };
    for (const Case &c : cases) {
        // Elements 1 and 3 are the values of the two options, so each case needs exactly two
        // option and value pairs.
        SCOPED_TRACE(c.args[1] + " " + c.args[3]);
        std::vector<std::string> args = c.args;
        args.push_back("f.c");
        Result r = p.diff(args);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(r.out, header(p, "f.c", c.rev1, c.rev2) + c.body);
    }
    // Both slots naming the same revision, or nothing at either.
    zubtest::expect_ok(p.diff({"-r", "T", "-r", "1.3", "f.c"}));
}

TEST(Diff, AnUnchangedFileWithOneRevisionNamesBothRevisions)
{
    DiffProject p;
    // The working file equals 1.3, so the second side is named by that revision and the header has
    // two retrieving lines. An edited file would be named by its file name instead.
    Result r = p.diff({"-r", "1.2", "f.c"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, header(p, "f.c", "1.2", "1.3") + "2a3\n> three\n");
    zubtest::expect_ok(p.diff({"f.c"}));
    zubtest::expect_ok(p.diff({"-r", "1.3", "f.c"}));
}

TEST(Diff, KeywordModeDecidesWhatDiffers)
{
    Project p;
    // Two revisions that differ only in what their keyword expands to.
    p.archive("k.c", archive({{"$Revision$\nx\n"}, {"$Revision$\nx\n"}}));
    p.co("w");
    // The stored texts are identical, so the difference comes from expanding $Revision$ to 1.1 on
    // one side and 1.2 on the other. With -kk the keyword stays unexpanded and the difference
    // disappears.
    Result r = p.in("w", {"diff", "-r", "1.1", "-r", "1.2", "k.c"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.out, header(p, "k.c", "1.1", "1.2") +
                         "1c1\n< $Revision: 1.1 $\n---\n> $Revision: 1.2 $\n");
    zubtest::expect_ok(p.in("w", {"diff", "-kk", "-r", "1.1", "-r", "1.2", "k.c"}));
    // The working file as checked out (-kkv) against 1.1 under -kk.
    zubtest::expect_ok(p.in("w", {"diff", "-kk", "-r", "1.1", "k.c"}));
    // kq is not a keyword mode, so the command must fail; just the exit status is checked.
    r = p.in("w", {"diff", "-kq"});
    EXPECT_EQ(r.status, 1);
}

TEST(Diff, HeadOnABranchIsTheNewestRevisionOfThatBranch)
{
    Project p;
    p.archive("b.c", BRANCHED);
    p.co("w", {"-r", "br"});
    // One line is added to the text of 1.1.2.1. If HEAD meant the trunk's 1.2, the header would
    // name 1.2 and the hunk would also replace "trunk" with "branch".
    p.sb.write("w/b.c", "base\nbranch\nlocal\n");
    Result r = p.in("w", {"diff", "-r", "HEAD", "b.c"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.out, header(p, "b.c", "1.1.2.1", "") + "2a3\n> local\n");
}

TEST(Diff, AddedAndRemovedFilesWithAndWithoutNewFile)
{
    DiffProject p;
    p.sb.write("w/new.c", "new\n");
    ASSERT_EQ(p.in("w", {"add", "new.c"}).status, 0);
    // The add and the removal are both left uncommitted, so the repository still has f.c at 1.3
    // and has no new.c.
    unlink((p.sb.top() + "/w/f.c").c_str());
    ASSERT_EQ(p.in("w", {"remove", "f.c"}).status, 0);

    Result r = p.diff({"new.c"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "zub diff: new.c is a new entry, no comparison available\n");
    r = p.diff({"f.c"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "zub diff: f.c was removed, no comparison available\n");

    // With -N the missing side counts as an empty file: new.c is all additions (0a1) and f.c all
    // deletions (1,3d0). The expected header is written out by hand because it has no retrieving
    // lines and shows the bare file name where header() puts the archive path.
    r = p.diff({"-N", "new.c", "f.c"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, std::string("Index: new.c\n") + SEP + "RCS file: new.c\ndiff -N new.c\n" +
                         "0a1\n> new\n" + "Index: f.c\n" + SEP +
                         "RCS file: f.c\ndiff -N f.c\n1,3d0\n< one\n< two\n< three\n");
    EXPECT_EQ(r.err, "");

    // The empty side is labelled /dev/null with the epoch as its time, and its range is 0,0.
    r = p.diff({"-N", "-u", "new.c"});
    EXPECT_EQ(mask_label_times(r.out), std::string("Index: new.c\n") + SEP +
                                           "RCS file: new.c\ndiff -N new.c\n"
                                           "--- /dev/null\t1 Jan 1970 00:00:00 -0000\n"
                                           "+++ new.c\tMTIME\n@@ -0,0 +1 @@\n+new\n");
}

// gone.c lives in the Attic: 1.1 live, 1.2 dead (removed); T2 tags f.c
// only, so gone.c was removed before it existed.
void add_removed_file(Project &p)
{
    // The second field of an entry is the revision's state, so 1.2 is dead although it still has a
    // text. OLD marks the live 1.1, and T is absent from this archive.
    p.archive("Attic/gone.c", archive({{"gone\n"}, {"gone\n", "dead"}}, "\n\tOLD:1.1"));
    // One live revision and no tags, so -r 1.1 finds it while -r T does not.
    p.archive("only.c", archive({{"only\n"}}));
}

TEST(Diff, RepositoryOnlyFilesAndDeadRevisions)
{
    DiffProject p;
    // Must follow the checkout done by the constructor, or only.c would be in w as an ordinary
    // file.
    add_removed_file(p);

    // only.c came after the checkout, gone.c is removed.
    Result r = p.diff({"-r", "1.1"});
    EXPECT_EQ(r.status, 1);
    // The two other files also have a revision 1.1 but no working file to set against it, so they
    // appear in the messages and not in the output.
    EXPECT_EQ(r.out, header(p, "f.c", "1.1", "1.3") + "1a2,3\n> two\n> three\n");
    EXPECT_EQ(r.err, "zub diff: Diffing .\n"
                     "zub diff: gone.c no longer exists, no comparison available\n"
                     "zub diff: only.c no longer exists, no comparison available\n");

    // Under -N the absent working file is empty, so the whole text of 1.1 shows up as deleted for
    // both files.
    r = p.diff({"-N", "-r", "1.1", "gone.c", "only.c"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, std::string("Index: gone.c\n") + SEP + "RCS file: gone.c\ndiff -N gone.c\n" +
                         "1d0\n< gone\n" + "Index: only.c\n" + SEP +
                         "RCS file: only.c\ndiff -N only.c\n1d0\n< only\n");

    // A tag made after gone.c was removed: nothing on either side, no
    // message, and the unchanged f.c makes the whole diff succeed.
    zubtest::expect_ok(p.in("w", {"-q", "diff", "-r", "T"}));
    // The result must stay the same with -N: a file absent on both sides must not turn into a
    // comparison of two empty texts.
    zubtest::expect_ok(p.in("w", {"-q", "diff", "-N", "-r", "T"}));

    // The dead 1.2 is in the second slot. Without -N this is refused with a hint; with -N below,
    // the dead revision is an empty text and the live line is deleted.
    r = p.diff({"-r", "1.1", "-r", "1.2", "gone.c"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "zub diff: Tag 1.2 refers to a dead (removed) revision in file `gone.c'.\n"
                     "zub diff: No comparison available.  Pass `-N' to `zub diff'?\n");
    r = p.diff({"-N", "-r", "1.1", "-r", "1.2", "gone.c"});
    EXPECT_EQ(r.out, std::string("Index: gone.c\n") + SEP + "RCS file: gone.c\ndiff -N gone.c\n" +
                         "1d0\n< gone\n");
    // OLD does exist in gone.c, so the one missing tag is enough for the message.
    r = p.diff({"-r", "T", "-r", "OLD", "gone.c"});
    EXPECT_EQ(r.err, "zub diff: tag T is not in file gone.c\n");
    // The date is a year before 1.1, so it selects no revision.
    r = p.diff({"-D", "2023-01-01", "-r", "OLD", "gone.c"});
    EXPECT_EQ(r.err, "zub diff: no revision for date 2023.01.01.00.00.00 in file gone.c\n");
    // Both slots name the dead revision, so there is nothing to compare even without -N, and the
    // command succeeds.
    zubtest::expect_ok(p.diff({"-r", "1.2", "-r", "1.2", "gone.c"}));
}

TEST(Diff, OutputStylesMatchThePlainComparison)
{
    // The expected text is produced by the system's diff, so the test cannot run without it.
    if (!have_tool("/usr/bin/diff"))
        SKIP_UNLESS_CI("diff is not installed");
    DiffProject p;
    p.sb.write("w/f.c", "one\n2\nthree\nfour\n");
    // The same text as 1.3, kept outside w so that the plain diff has a file for the old side.
    p.sb.write("old", "one\ntwo\nthree\n");
    struct Case {
        std::vector<std::string> opts;
        // How the options appear on the header's diff line, which can differ from how they were
        // typed: --minimal becomes -d, and -y becomes --side-by-side.
        const char *shown;
    } cases[] = {
        {{"-e"}, " -e"},         {{"-f"}, " -f"},
        {{"-n"}, " -n"},         {{"--ifdef=NEW"}, " --ifdef NEW"},
        {{"-b"}, " -b"},         {{"--minimal"}, " -d"},
        {{"-y", "-W", "30"}, " --side-by-side -W 30"},
        {{"--side-by-side", "--width=30"}, " --side-by-side -W 30"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.shown);
        std::vector<std::string> args = c.opts;
        args.push_back("f.c");
        Result r = p.diff(args);
        std::string plain;
        for (const std::string &o : c.opts)
            plain += " '" + o + "'";
        // The plain diff runs from the sandbox top and sees w/f.c, while the command runs inside w
        // and sees f.c. The sed step evens out that path wherever it is printed.
        std::string expect =
            zubtest::shell_output("cd " + p.sb.top() + " && diff" + plain + " old w/f.c | sed 's|w/f.c|f.c|'");
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(r.out, header(p, "f.c", "1.3", "", c.shown) + expect);
    }
}

TEST(Diff, LabelsReplaceTheGeneratedOnesAndAThirdIsDropped)
{
    DiffProject p;
    std::string body = "@@ -1,3 +1,2 @@\n one\n-two\n three\n";
    p.sb.write("w/f.c", "one\nthree\n");
    Result r = p.diff({"-u", "-L", "left", "--label", "right", "f.c"});
    EXPECT_EQ(r.out, header(p, "f.c", "1.3", "", " -u -L left -L right") +
                         "--- left\n+++ right\n" + body);
    // A surplus label is dropped from the header's diff line too and costs a warning, whereas a
    // surplus revision aborts the command.
    r = p.diff({"-u", "-L", "left", "-L", "right", "-L", "third", "f.c"});
    EXPECT_EQ(r.out, header(p, "f.c", "1.3", "", " -u -L left -L right") +
                         "--- left\n+++ right\n" + body);
    EXPECT_EQ(r.err, "zub diff: extra -L arguments ignored\n");
    // One label: the other side still gets its generated one.
    r = p.diff({"-u", "-L", "mine", "f.c"});
    // A single label goes to the first side, so the second keeps its file name and time, which
    // need masking.
    EXPECT_EQ(mask_label_times(r.out), header(p, "f.c", "1.3", "", " -u -L mine") +
                                           "--- mine\n+++ f.c\tMTIME\n" + body);
}

TEST(Diff, OptionalContextArgumentsStayInOneWord)
{
    DiffProject p;
    p.sb.write("w/f.c", "one\n2\nthree\n");
    Result r = p.diff({"--unified=0", "f.c"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(mask_label_times(r.out), header(p, "f.c", "1.3", "", " --unified=0") +
                                           "--- f.c\t12 Jan 2024 00:00:00 -0000\t1.3\n"
                                           "+++ f.c\tMTIME\n@@ -2 +2 @@\n-two\n+2\n");
    r = p.diff({"--context=1", "f.c"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(mask_label_times(r.out), header(p, "f.c", "1.3", "", " --context=1") +
                                           "*** f.c\t12 Jan 2024 00:00:00 -0000\t1.3\n"
                                           "--- f.c\tMTIME\n***************\n*** 1,3 ****\n"
                                           "  one\n! two\n  three\n--- 1,3 ----\n  one\n! 2\n"
                                           "  three\n");
    // Without a number the default of three context lines applies, which takes in the whole file.
    // Both labels come from archive dates, so no masking is needed.
    r = p.diff({"--unified", "-r", "1.2", "-r", "1.3", "f.c"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.out, header(p, "f.c", "1.2", "1.3", " --unified") +
                         "--- f.c\t11 Jan 2024 00:00:00 -0000\t1.2\n"
                         "+++ f.c\t12 Jan 2024 00:00:00 -0000\t1.3\n"
                         "@@ -1,2 +1,3 @@\n one\n two\n+three\n");
}

TEST(Diff, ExitStatusOverSeveralDirectories)
{
    Project p;
    p.archive("a.c", archive({{"a\n"}}));
    p.archive("sub/b.c", archive({{"b\n"}}));
    p.archive("sub/deeper/c.c", archive({{"c\n"}}));
    p.co("w");
    Result r = p.in("w", {"diff"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "zub diff: Diffing .\nzub diff: Diffing sub\nzub diff: Diffing sub/deeper\n");

    // One differing file anywhere, even before unchanged ones, fails the run.
    p.sb.write("w/sub/b.c", "B\n");
    // b.c is visited between the unchanged a.c and sub/deeper/c.c, so a later success must not
    // overwrite the earlier difference in the exit status.
    r = p.in("w", {"-q", "diff"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, header(p, "sub/b.c", "1.1", "") + "1c1\n< b\n---\n> B\n");
    // -l stays in the top directory, where a.c is unchanged, and so misses the edited sub/b.c.
    // Naming sub/deeper avoids it as well.
    zubtest::expect_ok(p.in("w", {"-q", "diff", "-l"}));
    zubtest::expect_ok(p.in("w", {"-q", "diff", "sub/deeper"}));
}

TEST(Diff, RefusalsAndUsage)
{
    DiffProject p;
    struct Case {
        // Used without adding a file name, so these cases run over the whole directory. The second
        // one mixes -D and -r to show that both count towards the same limit of two.
        std::vector<std::string> args;
        const char *err;
    } cases[] = {
        {{"-r", "1.1", "-r", "1.2", "-r", "1.3"},
         "zub [diff aborted]: no more than two revisions/dates can be specified\n"},
        {{"-D", "2024-01-10", "-r", "1.2", "-D", "2024-01-11"},
         "zub [diff aborted]: no more than two revisions/dates can be specified\n"},
        {{"-r", "NOSUCH"}, "zub [diff aborted]: no such tag NOSUCH\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.err);
        zubtest::expect_fails(p.diff(c.args), c.err);
    }
    Result r = p.diff({"-X"});
    EXPECT_EQ(r.status, 1);
    zubtest::expect_lines(r.err, {"Usage: zub diff [-lR] [-k kopt] [format_options]",
                                  "    [[-r rev1 | -D date1] [-r rev2 | -D date2]] [files...] ",
                                  "\t-r rev2\tDiff rev1/date1 against rev2.", "format_options:",
                                  "(Specify the --help global option for a list of other help "
                                  "options)"});
    // 63 lines, two of which begin with an empty line.
    r = p.top({"-H", "diff"});
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 63 + 2);
}

TEST(Diff, PatchOfTheOutputGivesTheSecondText)
{
    // The starting and expected texts of revisions come from co and not from the command under
    // test, so an error in its own retrieval cannot cancel itself out.
    if (!have_tool("/usr/bin/patch") || !have_tool("/usr/bin/co"))
        SKIP_UNLESS_CI("patch or co is not installed");
    DiffProject p;
    // Compared with 1.3 this adds a line at each end and drops "two", so the hunks reach the first
    // and last lines of the file.
    p.sb.write("w/f.c", "zero\none\nthree\nthree and a half\n");
    std::string archive_path = p.repo + "/proj/f.c,v";
    struct Case {
        std::vector<std::string> args;
        // The revision that the patch is applied to. It has to match the first side of args, which
        // for a plain -c is the checked-out 1.3.
        const char *from;
        const char *to; // a revision, or "" for the working file
    } cases[] = {
        {{"-u", "-r", "1.1", "-r", "1.3"}, "1.1", "1.3"},
        {{"-c", "-r", "1.3", "-r", "1.1"}, "1.3", "1.1"},
        {{"-C", "0", "-r", "1.2", "-r", "1.3"}, "1.2", "1.3"},
        {{"-u", "-r", "1.1"}, "1.1", ""},
        {{"-c"}, "1.3", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.from);
        std::vector<std::string> args = c.args;
        args.push_back("f.c");
        Result r = p.diff(args);
        // Status 1 means that differences were found. Stopping here avoids patching with an output
        // that has none.
        ASSERT_EQ(r.status, 1) << r.err;
        // The whole output is saved, header included; patch skips the lines before the first file
        // label.
        p.sb.write("patchfile", r.out);
        zubtest::shell_output("co -q -p" + std::string(c.from) + " " + archive_path + " > " + p.sb.top() +
              "/orig");
        // Starts at a value that is not success, so a status that is not filled in fails the
        // check.
        int status = -1;
        // Naming orig on the command line keeps patch from looking for the f.c of the labels, and
        // -o leaves orig unchanged.
        zubtest::shell_output("cd " + p.sb.top() + " && patch -s -o result orig patchfile 2>&1", &status);
        EXPECT_EQ(status, 0);
        std::string want = *c.to != '\0'
                               ? zubtest::shell_output("co -q -p" + std::string(c.to) + " " + archive_path)
                               : p.sb.read("w/f.c");
        EXPECT_EQ(p.sb.read("result"), want);
        // Removed so that a failed patch in the next case cannot be compared against this case's
        // result.
        unlink((p.sb.top() + "/result").c_str());
    }
}

} // namespace
