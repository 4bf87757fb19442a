// log and rlog as a user meets them: the report of each archive against the
// standalone rlog where the two agree, the whole expected report where the
// selection rules differ from that tool's, the messages and exit statuses,
// modules, directories, and a history far longer than any stack.

#include "log_fixture.h"
#include "wc_fixture.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

using logfixture::LogRepo;
using zubtest::Result;

namespace {

// Runs zub rlog and zub log on the archives that LogRepo provides and compares the reports,
// messages and exit statuses with what is expected. Two tests take their expectation from the
// standalone rlog and are skipped or flagged where it is not installed; the others carry theirs in
// the code. For tree.c, tree_header and tree_report assemble the expected text from TREE_BLOCKS
// and TREE_ORDER, so a case needs to name just its options and the revisions they select. Each
// test has a LogRepo of its own, so rewriting the modules file or adding archives in one does not
// affect another.
const std::string CLOSING =
    "=============================================================================\n";

// The blocks of tree.c's revisions as the report prints them.
const std::map<std::string, std::string> TREE_BLOCKS = {
    {"1.4", "----------------------------\nrevision 1.4\n"
            "date: 2021/04/01 10:00:00;  author: alice;  state: Exp;  lines: +1 -0\n"
            "add zero\n"},
    {"1.3", "----------------------------\nrevision 1.3\tlocked by: carol;\n"
            "date: 2021/03/01 10:00:00;  author: carol;  state: Exp;  lines: +1 -0\n"
            "*** empty log message ***\n"},
    {"1.2", "----------------------------\nrevision 1.2\n"
            "date: 2021/02/01 10:00:00;  author: bob;  state: Exp;  lines: +1 -1\n"
            "branches:  1.2.2;  1.2.4;\nchange two\nwith a second line\n"},
    {"1.1", "----------------------------\nrevision 1.1\n"
            "date: 2021/01/01 10:00:00;  author: alice;  state: Exp;\nfirst\n"},
    {"1.2.4.1", "----------------------------\nrevision 1.2.4.1\n"
                "date: 2021/02/05 10:00:00;  author: bob;  state: dead;  lines: +0 -3\n"
                "drop everything on br4\n"},
    {"1.2.2.2", "----------------------------\nrevision 1.2.2.2\n"
                "date: 2021/02/20 10:00:00;  author: bob;  state: Exp;  lines: +1 -1\n"
                "branches:  1.2.2.2.2;\nONE on the branch\n"},
    {"1.2.2.1", "----------------------------\nrevision 1.2.2.1\n"
                "date: 2021/02/10 10:00:00;  author: verylongname;  state: Exp;  lines: +1 -0\n"
                "branches:  1.2.2.1.2;\nb1 on the branch\n"},
    {"1.2.2.2.2.1", "----------------------------\nrevision 1.2.2.2.2.1\n"
                    "date: 2021/02/25 10:00:00;  author: alice;  state: Exp;  lines: +1 -0\n"
                    "sub2 below the second branch revision\n"},
    {"1.2.2.1.2.1", "----------------------------\nrevision 1.2.2.1.2.1\n"
                    "date: 2021/02/15 10:00:00;  author: carol;  state: Exp;  lines: +1 -0\n"
                    "sub1 below the first branch revision\n"},
};

// The order in which the report prints tree.c's revisions.
const std::vector<std::string> TREE_ORDER = {"1.4",     "1.3",     "1.2",         "1.1",
                                             "1.2.4.1", "1.2.2.2", "1.2.2.1",     "1.2.2.2.2.1",
                                             "1.2.2.1.2.1"};

// counts is appended directly to "total revisions: 9": it is empty where no selection is made, and
// otherwise brings its own separator, as in ";\tselected revisions: 2". The newline is added here,
// so callers must leave it out.
std::string tree_header(const std::string &path, const std::string &counts, bool tags = true)
{
    std::string h = "\nRCS file: " + path + "\nhead: 1.4\nbranch:\nlocks: strict\n\tcarol: 1.3\n"
                    "access list:\n\talice\n\tbob\n";
    // Without tags the heading "symbolic names:" disappears too, not just the entries below it.
    if (tags)
        h += "symbolic names:\n\tnobr: 1.4.0.2\n\tbrsub: 1.2.2.2.0.2\n\tbr4: 1.2.0.4\n"
             "\tbr: 1.2.0.2\n\trel2: 1.3\n\trel1: 1.1\n";
    // The 9 is the number of entries in TREE_BLOCKS and does not depend on the selection.
    return h + "keyword substitution: kv\ntotal revisions: 9" + counts + "\n";
}

// The whole report of tree.c for the selected revisions.
std::string tree_report(const std::string &path, const std::vector<std::string> &selected)
{
    // The count comes from the size of the list, not from the blocks found, so a revision missing
    // from TREE_ORDER gives a count that does not fit the blocks.
    std::string text = tree_header(path, ";\tselected revisions: " +
                                             std::to_string(selected.size())) +
                       "description:\nA tree of branches.\n";
    // The outer loop fixes the order of printing, so a case may list its revisions in any order:
    // {"1.2", "1.4"} still gives the block of 1.4 first. A revision listed twice would be printed
    // twice, so each may appear once.
    for (const std::string &rev : TREE_ORDER)
        for (const std::string &s : selected)
            if (s == rev)
                text += TREE_BLOCKS.at(rev);
    return text + CLOSING;
}

// The name is looked up through the shell's PATH. Tests that need the reference tool ask here
// first, before they build a repository.
bool have_rlog()
{
    return logfixture::have_tool("rlog");
}

} // namespace

TEST(Rlog, AgreesWithTheStandaloneToolOnEachArchive)
{
    if (!have_rlog())
        SKIP_UNLESS_CI("rlog is not installed");
    LogRepo t;
    // The same opts go to both programs unchanged, which limits the cases to spellings and
    // selections that both understand alike.
    struct Case {
        std::vector<std::string> opts;
        std::vector<std::string> files;
    };
    // empty.c is not among them; its report is written out in full in
    // ArchiveWithoutRevisionsAndTwoDigitYears.
    const std::vector<std::string> all = {"tree.c", "major.c", "vendor.c", "bin.dat",
                                          "y2k.c",  "Attic/gone.c", "sub/deep.c"};
    // A selection by number or tag is paired only with archives that have such a revision or
    // branch. State and author filters used alone run over the whole list, since finding nothing
    // is a valid report for them.
    const std::vector<Case> cases = {
        {{}, all},
        {{"-h"}, all},
        {{"-t"}, all},
        {{"-N"}, all},
        {{"-R"}, all},
        {{"-b"}, all},
        {{"-r"}, all},
        {{"-r1.2"}, {"tree.c", "major.c", "Attic/gone.c"}},
        {{"-r1.2.2"}, {"tree.c"}},
        {{"-r1.1.1"}, {"vendor.c"}},
        {{"-rvendor"}, {"vendor.c"}},
        {{"-rrel1"}, {"tree.c"}},
        {{"-r1.2.2."}, {"tree.c"}},
        {{"-r1.2:"}, {"tree.c", "major.c"}},
        {{"-r1.2.2.1:"}, {"tree.c"}},
        {{"-r:1.2"}, {"tree.c", "major.c"}},
        {{"-r:1.2.2.2"}, {"tree.c"}},
        {{"-r1.1:1.3"}, {"tree.c"}},
        {{"-r1.2.2.1:1.2.2.2"}, {"tree.c"}},
        {{"-r1.3,1.2.2.2"}, {"tree.c"}},
        {{"-sdead"}, all},
        {{"-sExp,dead"}, all},
        {{"-walice"}, all},
        {{"-wbob,carol"}, all},
        {{"-d2021-02-06<2021-03-15"}, all},
        {{"-d2021-03-15>2021-02-06"}, all},
        {{"-d2021-02-01 10:00<=2021-03-01 10:00"}, all},
        {{"-d1999-01-01<2000-06-01"}, {"y2k.c"}},
        {{"-h", "-N", "-b"}, all},
        {{"-r1.2:", "-sExp", "-wbob,carol,alice"}, {"tree.c"}},
    };
    for (const Case &c : cases) {
        for (const std::string &file : c.files) {
            std::vector<std::string> args = {"rlog"};
            args.insert(args.end(), c.opts.begin(), c.opts.end());
            std::string module_path = file;
            // zub addresses a removed file by its place in the module, so "Attic/gone.c" becomes
            // "proj/gone.c" (6 is the length of "Attic/"). The standalone tool gets the real path
            // of the archive, Attic included.
            if (module_path.rfind("Attic/", 0) == 0)
                module_path.erase(0, 6);
            args.push_back("proj/" + module_path);
            Result r = t.zub(args);
            int st;
            std::vector<std::string> targs = c.opts;
            targs.push_back(t.archive(file));
            // In the repository there is no working file to name, so that line is taken out of the
            // reference before the comparison.
            std::string want = logfixture::without_working_file(
                logfixture::tool_output("rlog", targs, &st));
            std::string label = testing::PrintToString(c.opts) + " " + file;
            // tool_output throws stderr away, so a failure of the reference shows only in its
            // status, and the output would then be no usable expectation.
            ASSERT_EQ(st, 0) << label;
            EXPECT_EQ(r.status, 0) << label << r.err;
            EXPECT_EQ(r.out, want) << label;
        }
    }
}

// Here a working file exists and both programs name it, so the outputs are compared without
// removing the "Working file:" line.
TEST(Log, InAWorkingCopyPrintsWhatRlogPrints)
{
    if (!have_rlog())
        SKIP_UNLESS_CI("rlog is not installed");
    LogRepo t;
    t.checkout();
    // The type of the list is written out because elements such as {} and {"-h"} give the compiler
    // nothing to deduce one from.
    for (const std::vector<std::string> &opts : std::vector<std::vector<std::string>>{
             {}, {"-h"}, {"-t"}, {"-N"}, {"-b"}, {"-r"}, {"-r1.2.2"}, {"-r:1.3"}, {"-sdead"},
             {"-wbob"}, {"-d2021-02-06<2021-03-15"}}) {
        for (const char *file : {"tree.c", "vendor.c", "y2k.c"}) {
            std::vector<std::string> args = {"log"};
            args.insert(args.end(), opts.begin(), opts.end());
            args.push_back(file);
            // Run through sb directly, without the -d that t.zub would add, so log has to manage
            // without being told the repository. The current directory is work/proj, set by
            // checkout().
            Result r = t.sb.run(args);
            int st;
            std::vector<std::string> targs = opts;
            targs.push_back(t.archive(file));
            std::string want = logfixture::tool_output("rlog", targs, &st);
            ASSERT_EQ(st, 0);
            EXPECT_EQ(r.status, 0) << r.err;
            // With a file named on the command line no directory is announced, so stderr must be
            // empty even without -q.
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(r.out, want) << testing::PrintToString(opts) << " " << file;
        }
    }
}

// Where the selection rules go beyond the standalone tool: "::", ranges
// across branches, magic branch tags, tags that name nothing, pairs on
// unrelated branches, single dates and -S.
TEST(Rlog, SelectsByTheItemsOfTheReport)
{
    LogRepo t;
    const std::string path = t.archive("tree.c");
    // selected may be in any order, because tree_report sorts it out; err is the complete stderr,
    // with "" demanding silence.
    struct Case {
        std::vector<std::string> opts;
        std::vector<std::string> selected;
        std::string err;
    };
    const std::vector<Case> cases = {
        {{"-r1.2::1.4"}, {"1.3", "1.4"}, ""},
        {{"-r1.2::"}, {"1.3", "1.4"}, ""},
        {{"-r::1.2"}, {"1.1", "1.2"}, ""},
        {{"-r1.2.2.1::"}, {"1.2.2.2"}, ""},
        {{"-r1.4:1.2"}, {"1.2", "1.3", "1.4"}, ""},
        {{"-r1.1:1.2.2.2.2.1"}, {"1.1", "1.2", "1.2.2.1", "1.2.2.2", "1.2.2.2.2.1"}, ""},
        {{"-r1.2:1.2.2"}, {"1.2", "1.2.2.1", "1.2.2.2"}, ""},
        {{"-r1.2.2:1.2.2.1.2.1"}, {"1.2.2.1", "1.2.2.1.2.1"}, ""},
        {{"-rbr"}, {"1.2.2.1", "1.2.2.2"}, ""},
        {{"-rbr."}, {"1.2.2.2"}, ""},
        {{"-rbrsub"}, {"1.2.2.2.2.1"}, ""},
        {{"-rbr4:"}, {"1.2.4.1"}, ""},
        {{"-rrel1:rel2"}, {"1.1", "1.2", "1.3"}, ""},
        {{"-rHEAD"}, {"1.4"}, ""},
        {{"-r."}, {"1.4"}, ""},
        {{"-r:"}, {"1.4"}, ""},
        {{"-r1.3", "-r1.1"}, {"1.1", "1.3"}, ""},
        // Branches of one revision: the one listed last first.
        {{"-r1.2.2.1,1.2.4.1"}, {"1.2.4.1", "1.2.2.1"}, ""},
        {{}, TREE_ORDER, ""},
        {{"-rnobr"}, {}, ""},
        {{"-rnobr."}, {}, "zub rlog: warning: no branch `nobr' in `" + path + "'\n"},
        {{"-rnosuch"}, {}, "zub rlog: warning: no revision `nosuch' in `" + path + "'\n"},
        {{"-rBASE"}, {}, "zub rlog: warning: no revision `BASE' in `" + path + "'\n"},
        {{"-r1.2.2.1:1.2.4.1"},
         {},
         "zub rlog: invalid branch or revision pair 1.2.2.1:1.2.4.1 in `" + path + "'\n"},
        {{"-r2.1:1.3.2.1"},
         {},
         "zub rlog: invalid branch or revision pair 2.1:1.3.2.1 in `" + path + "'\n"},
        {{"-r1.5:"}, {}, ""},
        // A single date picks the newest revision at or before it, on any
        // branch, among those the other criteria leave.
        {{"-d2021-02-12"}, {"1.2.2.1"}, ""},
        {{"-d2021-02-12", "-sdead"}, {"1.2.4.1"}, ""},
        {{"-d2021-02-12", "-r1"}, {"1.2"}, ""},
        {{"-d2021-02-12;2021-01-15"}, {"1.1", "1.2.2.1"}, ""},
        {{"-d2021-01-15", "-d2021-02-02<2021-02-07"}, {"1.1", "1.2.4.1"}, ""},
        {{"-d2020-01-01"}, {}, ""},
        {{"-sExp", "-wcarol"}, {"1.3", "1.2.2.1.2.1"}, ""},
    };
    for (const Case &c : cases) {
        // The warnings and pair errors in the table are expected although -q is given.
        std::vector<std::string> args = {"-q", "rlog"};
        args.insert(args.end(), c.opts.begin(), c.opts.end());
        args.push_back("proj/tree.c");
        Result r = t.zub(args);
        std::string label = testing::PrintToString(c.opts);
        // An item that cannot be resolved is no failure: the status stays 0 and the report still
        // appears, with no revision selected.
        EXPECT_EQ(r.status, 0) << label;
        EXPECT_EQ(r.err, c.err) << label;
        EXPECT_EQ(r.out, tree_report(path, c.selected)) << label;
    }
}

TEST(Rlog, HeaderOptionsAndTags)
{
    LogRepo t;
    const std::string path = t.archive("tree.c");
    const std::string desc = "description:\nA tree of branches.\n";
    struct Case {
        std::vector<std::string> opts;
        std::string out;
    };
    // The header-only forms show the bare total, with no selected count. -t prints the description
    // even beside -h, and an -n after -N brings the tags back. With -S an archive that has no
    // match vanishes completely: tree.c has a dead revision, so -sdead still prints its path,
    // while -wnobody prints nothing.
    const std::vector<Case> cases = {
        {{"-h"}, tree_header(path, "") + CLOSING},
        {{"-t"}, tree_header(path, "") + desc + CLOSING},
        {{"-h", "-t"}, tree_header(path, "") + desc + CLOSING},
        // -S makes the selection count even where no block is printed.
        {{"-h", "-S", "-r1.2"}, tree_header(path, ";\tselected revisions: 1") + CLOSING},
        {{"-N", "-h"}, tree_header(path, "", false) + CLOSING},
        {{"-N", "-n", "-h"}, tree_header(path, "") + CLOSING},
        {{"-R"}, path + "\n"},
        {{"-R", "-S", "-sdead"}, path + "\n"},
        {{"-R", "-S", "-wnobody"}, ""},
        {{"-S", "-wnobody"}, ""},
    };
    for (const Case &c : cases) {
        std::vector<std::string> args = {"-q", "rlog"};
        args.insert(args.end(), c.opts.begin(), c.opts.end());
        args.push_back("proj/tree.c");
        zubtest::expect_ok(t.zub(args), c.out);
    }
}

TEST(Rlog, ArchiveWithoutRevisionsAndTwoDigitYears)
{
    LogRepo t;
    // With no revisions the head and branch lines end at the colon, the two counts are 0, and the
    // description is still printed.
    zubtest::expect_ok(t.zub({"-q", "rlog", "proj/empty.c"}),
                       "\nRCS file: " + t.archive("empty.c") +
                           "\nhead:\nbranch:\nlocks: strict\naccess list:\nsymbolic names:\n"
                           "keyword substitution: kv\ntotal revisions: 0;\tselected revisions: 0\n"
                           "description:\nnothing yet\n" + CLOSING);
    // A bare -r asks for the latest revision, which this archive cannot supply. That is reported
    // on stderr, yet the status remains 0.
    Result r = t.zub({"rlog", "-r", "proj/empty.c"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "zub rlog: No head revision in archive `" +
                         t.archive("empty.c") + "'.\n");
    // The archive stores the year with two digits; the report must show it with four.
    Result y = t.zub({"-q", "rlog", "-r1.2", "proj/y2k.c"});
    zubtest::expect_lines(y.out, {"date: 1999/12/31 23:59:59;  author: joe;  state: Exp;  lines: +1 -1"});
    // The date equals that of revision 1.2 to the second, so this checks that the limit itself is
    // included.
    r = t.zub({"-q", "rlog", "-d1999-12-31 23:59:59", "proj/y2k.c"});
    zubtest::expect_lines(r.out, {"total revisions: 3;\tselected revisions: 1", "revision 1.2"});
}

TEST(Rlog, WalksModulesDirectoriesAndTheAttic)
{
    LogRepo t;
    const std::string root = t.repo + "/proj/";
    // The whole directory: the Attic's files among the others, the
    // subdirectory after them.
    Result r = t.zub({"rlog", "-R", "proj"});
    EXPECT_EQ(r.status, 0);
    // One line for each directory; the Attic is not announced, as its files count as part of proj.
    EXPECT_EQ(r.err, "zub rlog: Logging proj\nzub rlog: Logging proj/sub\n");
    // gone.c is sorted by its file name, between empty.c and major.c, and not by the "Attic/" in
    // its path.
    EXPECT_EQ(r.out, root + "bin.dat,v\n" + root + "empty.c,v\n" + root + "Attic/gone.c,v\n" +
                         root + "major.c,v\n" + root + "tree.c,v\n" + root + "vendor.c,v\n" +
                         root + "y2k.c,v\n" + root + "sub/deep.c,v\n");
    // -l stops the descent into subdirectories, but the files of the directory that was named are
    // still reported.
    zubtest::expect_ok(t.zub({"-q", "rlog", "-R", "-l", "proj/sub"}), root + "sub/deep.c,v\n");
    zubtest::expect_ok(t.zub({"-q", "rlog", "-R", "-S", "-sdead", "proj"}),
                       root + "Attic/gone.c,v\n" + root + "tree.c,v\n");

    // Three kinds of module: al stands for a file and a directory, one picks a single file out of
    // proj, and subdir picks a directory out of it.
    t.sb.write("repo/ZUBROOT/modules",
               "al -a proj/major.c proj/sub\none proj y2k.c\nsubdir proj sub\n");
    zubtest::expect_ok(t.zub({"-q", "rlog", "-R", "al"}), root + "major.c,v\n" + root + "sub/deep.c,v\n");
    zubtest::expect_ok(t.zub({"-q", "rlog", "-R", "one"}), root + "y2k.c,v\n");
    // Run without -q to see the announcement, which must give the path in the repository and not
    // the name of the module.
    r = t.zub({"rlog", "-R", "subdir"});
    EXPECT_EQ(r.err, "zub rlog: Logging proj/sub\n");
    EXPECT_EQ(r.out, root + "sub/deep.c,v\n");

    // No module: nothing walked.
    zubtest::expect_ok(t.zub({"rlog", "-R"}), "");

    // A module whose directory is missing counts as an error of its own.
    t.sb.write("repo/ZUBROOT/modules", "bad nosuchdir\nal2 -a bad proj/y2k.c\n");
    // bad comes first in al2, so the output for y2k.c shows that the walk goes on after the error,
    // while the status still records it.
    r = t.zub({"-q", "rlog", "-R", "al2"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "zub rlog: cannot chdir to " + t.repo +
                         "/nosuchdir: No such file or directory\n");
    EXPECT_EQ(r.out, root + "y2k.c,v\n");
    // rannotate must report the same missing directory in the same words, under its own name.
    zubtest::expect_fails(t.zub({"rannotate", "bad"}),
                          "zub rannotate: cannot chdir to " + t.repo +
                              "/nosuchdir: No such file or directory\n");
}

TEST(Rlog, BareWSelectsTheCallersRevisions)
{
    LogRepo t;
    // The caller's login is known only when the test runs, so the archive is built here instead of
    // being taken from the fixtures, whose authors are fixed.
    const std::string me = wcfixture::caller();
    // The caller owns the older revision 1.1 and someone else the head, so a bare -w that merely
    // took the newest revision would fail. Revision 1.2 is stored whole, and 1.1 as an edit of it
    // that replaces the one line "b" by "a".
    t.sb.write("repo/mine/mine.c,v",
               "head\t1.2;\naccess;\nsymbols;\nlocks; strict;\ncomment\t@# @;\n\n\n"
               "1.2\ndate\t2024.01.11.00.00.00;\tauthor someone;\tstate Exp;\nbranches;\nnext\t1.1;\n\n"
               "1.1\ndate\t2024.01.10.00.00.00;\tauthor " + me +
                   ";\tstate Exp;\nbranches;\nnext\t;\n\n\n"
                   "desc\n@@\n\n\n1.2\nlog\n@theirs\n@\ntext\n@b\n@\n\n\n1.1\nlog\n@mine\n@\ntext\n@d1 1\na1 1\na\n@\n");
    // "mine" must be read as the module and not as a login: a list of logins has to be attached to
    // -w, as in the run further down.
    Result r = t.zub({"-q", "rlog", "-w", "mine"});
    EXPECT_EQ(r.status, 0) << r.err;
    zubtest::expect_lines(r.out, {"total revisions: 2;\tselected revisions: 1", "revision 1.1", "mine"});
    EXPECT_EQ(r.out.find("revision 1.2"), std::string::npos);
    r = t.zub({"-q", "rlog", "-w" + me + ",someone", "mine"});
    zubtest::expect_lines(r.out, {"total revisions: 2;\tselected revisions: 2"});
}

TEST(Log, MessagesAndStatusesForFilesWithoutArchive)
{
    LogRepo t;
    t.checkout();
    // The current directory is work/proj after checkout(), so names are relative to it.
    Result r = t.sb.run({"log", "nosuch.c"});
    zubtest::expect_fails(r, "zub log: nothing known about nosuch.c\n");
    EXPECT_EQ(r.out, "");
    // -Q silences the message that appears by default.
    EXPECT_EQ(t.sb.run({"-Q", "log", "nosuch.c"}).err, "");

    // An added file that was never committed.
    t.sb.write("work/proj/new.c", "new\n");
    // An "A" line in Entries.Log registers the file with revision 0, the state of a file added but
    // not committed, without running another command.
    t.sb.write("work/proj/ZUB/Entries.Log", "A /new.c/0/Initial new.c//\n");
    // Both files are reported in the order given, so the first does not end the run.
    zubtest::expect_fails(t.sb.run({"log", "new.c", "nosuch.c"}),
                          "zub log: new.c has been added, but not committed\n"
                          "zub log: nothing known about nosuch.c\n");
    // Alone, the added file leaves the status at 0; the failure just above is therefore due to
    // nosuch.c.
    r = t.sb.run({"log", "-R", "new.c"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "zub log: new.c has been added, but not committed\n");

    // The whole working copy: every directory announced, each file named
    // with its directory, the repository's files without working file too.
    r = t.sb.run({"log", "-h"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The message for new.c comes after "Logging ." and before "Logging sub", that is, while its
    // own directory is being handled.
    EXPECT_EQ(r.err, "zub log: Logging .\nzub log: new.c has been added, but not committed\n"
                     "zub log: Logging sub\n");
    zubtest::expect_lines(r.out, {"RCS file: " + t.archive("empty.c"), "Working file: empty.c",
                                  "RCS file: " + t.archive("Attic/gone.c"), "Working file: gone.c",
                                  "RCS file: " + t.archive("tree.c"), "Working file: tree.c",
                                  "RCS file: " + t.archive("sub/deep.c"),
                                  "Working file: sub/deep.c"});
    // -q removes the "Logging" lines but not the message about new.c, and -l keeps the run out of
    // sub.
    r = t.sb.run({"-q", "log", "-R", "-l"});
    EXPECT_EQ(r.err, "zub log: new.c has been added, but not committed\n");
    EXPECT_EQ(r.out.find("deep.c"), std::string::npos);
}

TEST(Log, UsageAndBadDates)
{
    LogRepo t;
    Result r = t.zub({"rlog", "-x", "proj"});
    EXPECT_EQ(r.status, 1);
    // Searched for within stderr instead of compared whole, so other text around the usage does
    // not matter. The first line must name rlog, not log.
    EXPECT_NE(r.err.find("Usage: zub rlog [-lRhtNb] [-r[revisions]] [-d dates] [-s states]\n"
                         "    [-w[logins]] [files...]\n"),
              std::string::npos)
        << r.err;
    // Compared as a whole below, so tabs, line breaks and the closing hint all count.
    const std::string usage =
        "Usage: zub log [-lRhtNb] [-r[revisions]] [-d dates] [-s states]\n"
        "    [-w[logins]] [files...]\n"
        "\t-l\tLocal directory only, no recursion.\n"
        "\t-b\tList revisions on the default branch.\n"
        "\t-h\tOnly print header.\n"
        "\t-R\tOnly print name of RCS file.\n"
        "\t-t\tOnly print header and descriptive text.\n"
        "\t-N\tDo not list tags.\n"
        "\t-n\tList tags (default).\n"
        "\t-S\tDo not print name/header if no revisions selected.  -d, -r,\n"
        "\t\t-s, & -w have little effect in conjunction with -b, -h, -R, and\n"
        "\t\t-t without this option.\n"
        "\t-r[revisions]\tA comma-separated list of revisions to print:\n"
        "\t   rev1:rev2   Between rev1 and rev2, including rev1 and rev2.\n"
        "\t   rev1::rev2  Between rev1 and rev2, excluding rev1.\n"
        "\t   rev:        rev and following revisions on the same branch.\n"
        "\t   rev::       After rev on the same branch.\n"
        "\t   :rev        rev and previous revisions on the same branch.\n"
        "\t   ::rev       rev and previous revisions on the same branch.\n"
        "\t   rev         Just rev.\n"
        "\t   branch      All revisions on the branch.\n"
        "\t   branch.     The last revision on the branch.\n"
        "\t-d dates\tA semicolon-separated list of dates\n"
        "\t        \t(D1<D2 for range, D for latest before).\n"
        "\t-s states\tOnly list revisions with specified states.\n"
        "\t-w[logins]\tOnly list revisions checked in by specified logins.\n"
        "(Specify the --help global option for a list of other help options)\n";
    zubtest::expect_fails(t.zub({"-H", "log"}), usage);
    // The text is attached to -d and contains spaces; the message must repeat it completely. An
    // unreadable date aborts the command, unlike an unknown revision, which only draws a warning.
    zubtest::expect_fails(t.zub({"rlog", "-dnot a date", "proj"}),
                          "zub [rlog aborted]: Can't parse date/time: not a date\n");
}

// A trunk of 100,000 revisions: logged whole and annotated, which the
// report must manage without a call per revision.
TEST(Rlog, HundredThousandRevisionTrunk)
{
    LogRepo t;
    const int n = 100000;
    // An archive runs from the newest revision backwards, so head names 1.100000 and both loops
    // below count down to 1.
    std::string a = "head\t1." + std::to_string(n) + ";\naccess;\nsymbols;\nlocks; strict;\n"
                    "comment\t@# @;\n\n\n";
    // Each entry's "next" points to the revision before it, 1.100000 to 1.99999 and so on; for 1.1
    // it is left empty, which ends the chain.
    for (int i = n; i >= 1; --i)
        a += "1." + std::to_string(i) + "\ndate\t2024.01.01.00.00.00;\tauthor a;\tstate Exp;\n"
             "branches;\nnext\t" + (i > 1 ? "1." + std::to_string(i - 1) : std::string()) +
             ";\n\n";
    a += "\ndesc\n@@\n";
    for (int i = n; i >= 1; --i) {
        a += "\n\n1." + std::to_string(i) + "\nlog\n@r" + std::to_string(i) + "\n@\ntext\n@";
        if (i == n)
            a += "top\nr" + std::to_string(i) + "\n";
        else
            a += "d2 1\na2 1\nr" + std::to_string(i) + "\n";
        a += "@\n";
    }
    // Written straight into the repository; the directory name long serves as the module without
    // an entry in the modules file.
    t.sb.write("repo/long/long.c,v", a);

    Result r = t.zub({"-q", "rlog", "long"});
    ASSERT_EQ(r.status, 0) << r.err;
    size_t blocks = 0;
    // The leading newline ties a match to the start of a line. Advancing pos by one after a match
    // keeps the next search from finding the same place again.
    for (size_t pos = 0; (pos = r.out.find("\nrevision 1.", pos)) != std::string::npos; ++pos)
        ++blocks;
    EXPECT_EQ(blocks, static_cast<size_t>(n));
    // Revision 1.1 has no older one to be compared with, so its date line carries no "lines:"
    // part, and as the last block it is followed directly by the closing line.
    EXPECT_NE(r.out.find("revision 1.1\ndate: 2024/01/01 00:00:00;  author: a;  state: Exp;\nr1\n" +
                         CLOSING),
              std::string::npos);

    r = t.zub({"rannotate", "long"});
    ASSERT_EQ(r.status, 0) << r.err;
    // "top" is never touched after 1.1, while the second line changes in every revision and so
    // belongs to the newest. Getting the first answer right means following the chain to its very
    // end. The revision is padded to 12 characters and the author to 8, which is why the gaps
    // differ between the two lines.
    EXPECT_EQ(r.out, "1.1          (a        01-Jan-24): top\n"
                     "1." + std::to_string(n) + "     (a        01-Jan-24): r" +
                         std::to_string(n) + "\n");
}
