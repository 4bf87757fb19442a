// rdiff as a user meets it: summary lines for changed, new and removed
// files, whole context and unified patches with the revisions' dates, the
// top two revisions, -f, every refusal, a patch that turns one export into
// the other, and no temporary file left behind by a signal.

#include "inspect_fixture.h"

#include <signal.h>

#include <filesystem>
#include <string>
#include <vector>

using namespace inspect;
using archives::archive;
using archives::Rev;
namespace fs = std::filesystem;

namespace {

// The module between its releases T1 and T2: f.c and sub/deep.c changed,
// same.c unchanged, new.c added after T1, old.c removed (Attic, dead at
// T2), empty.c empty at T1, bin.dat a binary file that changed.
void release_module(Project &p)
{
    p.archive("f.c", archive({{"one\ntwo\nthree\n"}, {"one\n2\nthree\nfour\n"}},
                             "\n\tT2:1.2\n\tT1:1.1"));
    p.archive("same.c", archive({{"same\n"}}, "\n\tT2:1.1\n\tT1:1.1"));
    // T1 is left out on purpose: revision 1.1 exists, but a file without the first tag counts as
    // new from T1 to T2.
    p.archive("new.c", archive({{"new\n"}, {"newer\n"}}, "\n\tT2:1.2"));
    // T2 sits on the dead revision 1.2, so the tag exists and yet names no live file; that is what
    // makes old.c removed rather than unchanged.
    p.archive("Attic/old.c", archive({{"old\n"}, {"old\n", "dead"}}, "\n\tT2:1.2\n\tT1:1.1"));
    p.archive("empty.c", archive({{""}, {"now\n"}}, "\n\tT2:1.2\n\tT1:1.1"));
    // The head, 1.3, lies beyond T2, so a comparison that ends at the head can be told from one
    // that ends at T2 (1.2).
    p.archive("sub/deep.c", archive({{"a\n"}, {"a\nb\n"}, {"a\nb\nc\n"}}, "\n\tT2:1.2\n\tT1:1.1"));
    std::string bin = archive({{"$Id$ \x01\x02\n"}, {"$Id$ \x01\x03\n"}}, "\n\tT2:1.2\n\tT1:1.1");
    // A replace of length 0 is a plain insertion: the expand line goes in just before the comment
    // line. If archive() wrote no "comment", find would give npos and replace would throw.
    bin.replace(bin.find("comment"), 0, "expand\t@b@;\n");
    p.archive("bin.dat", bin);
}

// The empty side of a new or removed file is dated when the patch is
// made; that date becomes "NOW".
std::string mask_now(const std::string &text)
{
    return mask_line_tails(text, "NOW", [](const std::string &line, const std::string &tail) {
        // The prefixes also match hunk lines such as "--- 1,4 ----", so the test of the tail below
        // has to tell file headers from those.
        bool header = line.rfind("--- ", 0) == 0 || line.rfind("+++ ", 0) == 0 ||
                      line.rfind("*** ", 0) == 0;
        // A date like "Wed Jan 10 00:00:00 2024" is 24 characters long. The fixture's revisions
        // are all dated 2024 and stay readable; another year marks a date taken from the clock.
        return header && tail.size() == 24 && !tail.ends_with(" 2024");
    });
}

Result rdiff(Project &p, std::vector<std::string> args)
{
    // The command goes first, so everything a caller passes comes after "rdiff". A global option
    // such as -Q has to precede it and needs a direct call of p.top.
    args.insert(args.begin(), "rdiff");
    return p.top(args);
}

TEST(Rdiff, ShortLinesForChangedNewAndRemovedFiles)
{
    Project p;
    release_module(p);
    Result r = rdiff(p, {"-s", "-r", "T1", "-r", "T2", "proj"});
    EXPECT_EQ(r.status, 0) << r.err;
    // same.c gets no line because both tags name its 1.1. The Attic file is listed in name order
    // among the live ones, and the subdirectory follows.
    EXPECT_EQ(r.out, "File proj/bin.dat changed from revision 1.1 to 1.2\n"
                     "File proj/empty.c changed from revision 1.1 to 1.2\n"
                     "File proj/f.c changed from revision 1.1 to 1.2\n"
                     "File proj/new.c is new; T2 revision 1.2\n"
                     "File proj/old.c is removed; T1 revision 1.1\n"
                     "File proj/sub/deep.c changed from revision 1.1 to 1.2\n");
    // The progress lines go to stderr, one for each directory, which keeps stdout usable as a
    // patch.
    EXPECT_EQ(r.err, "zub rdiff: Diffing proj\nzub rdiff: Diffing proj/sub\n");

    // Against the heads: the removed file is in the Attic.
    r = rdiff(p, {"-s", "-r", "T1", "proj/new.c", "proj/old.c", "proj/sub"});
    // With a single -r the second side is the head: the label reads "current" instead of a tag,
    // and sub/deep.c reaches 1.3 rather than 1.2.
    EXPECT_EQ(r.out, "File proj/new.c is new; current revision 1.2\n"
                     "File proj/old.c is removed; T1 revision 1.1\n"
                     "File proj/sub/deep.c changed from revision 1.1 to 1.3\n");

    // Dates name the side they stand for.
    r = rdiff(p, {"-s", "-D", "2024-01-09", "-D", "2024-01-11 12:00", "proj/new.c"});
    // Revision 1.1 dates from 10 January, so nothing exists on the 9th, while noon on the 11th
    // selects 1.2. A new file is labelled with the second date, a removed one with the first.
    EXPECT_EQ(r.out, "File proj/new.c is new; 2024.01.11.12.00.00 revision 1.2\n");
    r = rdiff(p, {"-s", "-D", "2024-01-10 12:00", "-D", "2024-01-11 12:00", "proj/old.c"});
    EXPECT_EQ(r.out, "File proj/old.c is removed; 2024.01.10.12.00.00 revision 1.1\n");
}

TEST(Rdiff, WholeContextAndUnifiedPatches)
{
    Project p;
    release_module(p);
    Result r = rdiff(p, {"-r", "T1", "-r", "T2", "proj/f.c", "proj/new.c"});
    EXPECT_EQ(r.status, 0) << r.err;
    // Without -c or -u the format is context. The missing side of new.c is /dev/null with the
    // empty range "*** 0 ****", and the added text is that of 1.2, not of 1.1.
    EXPECT_EQ(mask_now(r.out), "Index: proj/f.c\n"
                     "diff -c proj/f.c:1.1 proj/f.c:1.2\n"
                     "*** proj/f.c:1.1\tWed Jan 10 00:00:00 2024\n"
                     "--- proj/f.c\tThu Jan 11 00:00:00 2024\n"
                     "***************\n"
                     "*** 1,3 ****\n  one\n! two\n  three\n"
                     "--- 1,4 ----\n  one\n! 2\n  three\n+ four\n"
                     "Index: proj/new.c\n"
                     "diff -c /dev/null proj/new.c:1.2\n"
                     "*** /dev/null\tNOW\n"
                     "--- proj/new.c\tThu Jan 11 00:00:00 2024\n"
                     "***************\n"
                     "*** 0 ****\n--- 1 ----\n+ newer\n");

    r = rdiff(p, {"-c", "-u", "-r", "T1", "proj/f.c", "proj/old.c"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The -u after -c decides the format. The head of old.c is dead, so its new side is named
    // "removed" and has the range +0,0; a count of 1 is left out, hence "-1".
    EXPECT_EQ(mask_now(r.out), "Index: proj/f.c\n"
                     "diff -u proj/f.c:1.1 proj/f.c:1.2\n"
                     "--- proj/f.c:1.1\tWed Jan 10 00:00:00 2024\n"
                     "+++ proj/f.c\tThu Jan 11 00:00:00 2024\n"
                     "@@ -1,3 +1,4 @@\n one\n-two\n+2\n three\n+four\n"
                     "Index: proj/old.c\n"
                     "diff -u proj/old.c:1.1 proj/old.c:removed\n"
                     "--- proj/old.c:1.1\tWed Jan 10 00:00:00 2024\n"
                     "+++ proj/old.c\tNOW\n"
                     "@@ -1 +0,0 @@\n-old\n");
}

TEST(Rdiff, TopTwoRevisionsAndForcedHeads)
{
    Project p;
    release_module(p);
    Result r = rdiff(p, {"-t", "proj/sub/deep.c"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The two newest revisions are taken whatever the tags say. Nothing is deleted or changed, so
    // the old half of the hunk is a bare range without lines.
    EXPECT_EQ(r.out, "Index: proj/sub/deep.c\n"
                     "diff -c proj/sub/deep.c:1.2 proj/sub/deep.c:1.3\n"
                     "*** proj/sub/deep.c:1.2\tThu Jan 11 00:00:00 2024\n"
                     "--- proj/sub/deep.c\tFri Jan 12 00:00:00 2024\n"
                     "***************\n*** 1,2 ****\n--- 1,3 ----\n  a\n  b\n+ c\n");
    // One revision only: nothing older to compare with.
    r = rdiff(p, {"-t", "proj/same.c"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");

    // -f: new.c lacks T1 and is compared from its head (the same
    // revision), and the Attic is not visited.
    r = rdiff(p, {"-s", "-f", "-r", "T1", "-r", "T2", "proj"});
    EXPECT_EQ(r.out, "File proj/bin.dat changed from revision 1.1 to 1.2\n"
                     "File proj/empty.c changed from revision 1.1 to 1.2\n"
                     "File proj/f.c changed from revision 1.1 to 1.2\n"
                     "File proj/sub/deep.c changed from revision 1.1 to 1.2\n");
}

TEST(Rdiff, Refusals)
{
    Project p;
    release_module(p);
    // err holds only the message; the loop adds the prefix and newline. The two date cases show
    // that equal dates are refused as well as reversed ones.
    struct Case {
        std::vector<std::string> args;
        const char *err;
    } cases[] = {
        {{"proj"}, "must specify at least one revision/date!"},
        {{"-t", "-s", "proj"}, "-t and -s options are mutually exclusive"},
        {{"-t", "-r", "T1", "proj"}, "must not specify revisions/dates with -t option!"},
        {{"-t", "-D", "2024-01-10", "proj"}, "must not specify revisions/dates with -t option!"},
        {{"-D", "2024-01-12", "-D", "2024-01-11", "proj"}, "second date must come after first date!"},
        {{"-D", "2024-01-12", "-D", "2024-01-12", "proj"}, "second date must come after first date!"},
        {{"-V", "4", "-r", "T1", "proj"}, "the -V option is obsolete and should not be used"},
        {{"-q", "-r", "T1", "proj"}, "-q or -Q must be specified before \"rdiff\""},
        {{"-r", "T1", "-D", "2024-01-11", "-r", "T2", "proj"},
         "no more than two revisions/dates can be specified"},
        {{"-r", "NOSUCH", "proj"}, "no such tag NOSUCH"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.err);
        Result r = rdiff(p, c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        // Comparing all of stderr also proves that the refusal comes before any "Diffing" line is
        // printed.
        EXPECT_EQ(r.err, std::string("zub [rdiff aborted]: ") + c.err + "\n");
    }
    Result r = rdiff(p, {"-r", "T1"});
    EXPECT_EQ(r.status, 1);
    zubtest::expect_lines(r.err, {"Usage: zub rdiff [-flR] [-c|-u] [-s|-t] [-V %d] [-k kopt]",
                                  "    -r rev|-D date [-r rev2 | -D date2] modules..."});
}

TEST(Rdiff, PatchTurnsOneExportIntoTheOther)
{
    if (!have_tool("/usr/bin/patch") || !have_tool("/usr/bin/diff"))
        SKIP_UNLESS_CI("patch or diff is not installed");
    Project p;
    release_module(p);
    p.sb.mkdir("t1");
    p.sb.mkdir("t2");
    ASSERT_EQ(p.in("t1", {"-Q", "-d", p.repo, "export", "-r", "T1", "proj"}).status, 0);
    ASSERT_EQ(p.in("t2", {"-Q", "-d", p.repo, "export", "-r", "T2", "proj"}).status, 0);
    for (const char *style : {"-c", "-u"}) {
        SCOPED_TRACE(style);
        // Each style needs an unpatched tree: without a fresh copy of t1, the -u patch would meet
        // files that the -c patch had already changed.
        fs::remove_all(p.sb.top() + "/patched");
        fs::copy(p.sb.top() + "/t1", p.sb.top() + "/patched", fs::copy_options::recursive);
        Result r = p.top({"-Q", "rdiff", style, "-r", "T1", "-r", "T2", "proj"});
        EXPECT_EQ(r.status, 0) << r.err;
        p.sb.write("patchfile", r.out);
        int status = -1;
        // -p0 keeps the proj/ in the file names, which matches the layout of the copy. -E deletes
        // files that the patch leaves empty; without it old.c would remain with no text and the
        // comparison below would report it.
        std::string log = zubtest::shell_output("cd " + p.sb.top() + "/patched && patch -s -p0 -E < ../patchfile 2>&1",
                                &status);
        EXPECT_EQ(status, 0) << log;
        // A recursive diff also reports files found on one side only, so it catches a new.c that
        // was not created as well as wrong contents.
        std::string differences =
            zubtest::shell_output("cd " + p.sb.top() + " && diff -r -x ZUB t2/proj patched/proj 2>&1", &status);
        EXPECT_EQ(status, 0) << differences;
        EXPECT_EQ(differences, "");
    }
}

TEST(Rdiff, ASignalLeavesNoTemporaryFile)
{
    Project p;
    // Large revisions that differ on every line keep the run busy.
    std::string a, b;
    for (int i = 0; i < 4000; ++i) {
        a += "line " + std::to_string(i) + "\n";
        b += "LINE " + std::to_string(i) + "\n";
    }
    std::string text = archive({{a}, {b}}, "\n\tT2:1.2\n\tT1:1.1");
    for (int i = 0; i < 150; ++i)
        p.archive("f" + std::to_string(i) + ".c", text);
    p.sb.mkdir("tmp");
    // A private directory starts out empty, so whatever is found in it afterwards came from this
    // run.
    p.sb.setenv("TMPDIR", p.sb.top() + "/tmp");
    Result r = p.sb.run_and_signal({"-d", p.repo, "rdiff", "-r", "T1", "-r", "T2", "proj"},
                                   SIGTERM, 300);
    // A run that finished normally would clean up too and prove nothing, so a zero status fails
    // the test.
    EXPECT_NE(r.status, 0) << "the run ended before the signal";
    std::vector<std::string> left;
    for (auto &e : fs::directory_iterator(p.sb.top() + "/tmp"))
        left.push_back(e.path().string());
    // Comparing the list itself, not its size, makes a failure print the names of the files left
    // behind.
    EXPECT_EQ(left, std::vector<std::string>{});
}

} // namespace
