// import as a user meets it: a first import of a vendor tree, re-imports
// that only tag, that add vendor revisions or that conflict with trunk
// work (with the merge hints and the checkout they suggest), a revival from
// the Attic, -b, -k, -d and -n, ignored, linked and administrative names,
// and every refusal of the command line leaving the repository untouched.
// The archives are read back with the standalone rlog.

#include "../unit/testutil.h"
#include "wc_fixture.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

using namespace wcfixture;
using zubtest::expect_lines;
using zubtest::expect_ok;
namespace fs = std::filesystem;

namespace {


// Looks at one fixed path and asks for execute permission, so a file that is there but cannot be
// run counts as not installed.
bool have_rlog() { return access("/usr/bin/rlog", X_OK) == 0; }

// A macro and not a function, because a skip in GoogleTest returns from the function it stands in
// and so has to be expanded in the test body. The do-while makes it one statement that takes its
// semicolon, even after an if without braces.
#define NEED_RLOG()                                   \
    do {                                              \
        if (!have_rlog())                             \
            SKIP_UNLESS_CI("rlog is not installed");  \
    } while (0)

// The end of the output of an import without conflicts, blank lines included. It is a plain
// character array, so an expression that joins it to a literal has to start from a std::string.
const char NO_CONFLICTS[] = "\nNo conflicts created by this import\n\n";

// GoogleTest builds a new fixture for each test, so each one starts with its own sandbox and a
// freshly made repository.
class Import : public ::testing::Test {
public:
    Sandbox sb;
    // Initialised from sb, so it has to stay declared after it: members are initialised in the
    // order of their declaration.
    std::string repo = sb.top() + "/repo";

    void SetUp() override
    {
        // Checkouts land beside the vendor tree.
        sb.chdir(".");
        // A fatal failure in SetUp keeps GoogleTest from running the test body, so the tests can
        // take the repository for granted.
        Result r = sb.run({"-d", repo, "init"});
        ASSERT_EQ(r.status, 0) << r.err;
    }
    // A file of the vendor tree.
    void vendor(const std::string &rel, const std::string &text) { sb.write("vendor/" + rel, text); }
    // zub [global...] import ARGS, run in the vendor tree.
    Result import(const std::vector<std::string> &args, const std::vector<std::string> &global = {})
    {
        // Global options come first, then -d with the repository, the command, and its own
        // arguments. {"-n"} as the second parameter thus gives "zub -n -d REPO import ...", where
        // -n is the global option.
        std::vector<std::string> all = global;
        all.insert(all.end(), {"-d", repo, "import"});
        all.insert(all.end(), args.begin(), args.end());
        return zubtest::run_in(sb, "vendor", all);
    }
    // Tied to the module name proj that most tests here import under: arc("sub/g.c") is
    // REPO/proj/sub/g.c,v. Archives in the Attic or under another module are spelled out by the
    // test.
    std::string arc(const std::string &rel) const { return repo + "/proj/" + rel + ",v"; }
    // Errors of rlog are folded into the text, so a missing archive shows its reason in the failed
    // check. The path is put in single quotes for the shell and must not contain one itself.
    std::string rlog(const std::string &path) { return zubtest::shell_output("rlog '" + path + "' 2>&1"); }
    // With -h rlog leaves out the revisions and their log messages, so a match in this text comes
    // from the header.
    std::string rlog_h(const std::string &path) { return zubtest::shell_output("rlog -h '" + path + "' 2>&1"); }
    // A loginfo filter that keeps what it is given.
    std::string log_to_file()
    {
        // The directory has to exist first, since the shell's redirection creates the file but not
        // the path to it.
        sb.mkdir("logs");
        std::string out = sb.top() + "/logs/loginfo.out";
        sb.differs_through_server("logs/loginfo.out");
        // The redirection empties the file each time the filter runs, so it holds the input of the
        // latest run. A test that wants a particular import there calls this after its earlier
        // imports and commits.
        sb.write(repo + "/ZUBROOT/loginfo", "ALL cat > " + out + "\n");
        return out;
    }
};

// What follows "Status:" in the loginfo filter's input.
std::string status_part(const std::string &text)
{
    // The nine characters skipped are the heading with the newlines on either side of it. When the
    // heading is missing the result is a marker that matches no expected text, so the comparison
    // fails visibly.
    size_t at = text.find("\nStatus:\n");
    return at == std::string::npos ? "<no status>" : text.substr(at + 9);
}

TEST_F(Import, FirstImportMakesNewArchivesOnTheVendorBranch)
{
    NEED_RLOG();
    vendor("f.c", "f text\n");
    vendor("sub/g.c", "g text\n");
    // Set up before the import, because the filter line has to be in the repository when the
    // import runs it.
    std::string log = log_to_file();

    Result r = import({"-m", "first import", "proj", "vendor", "start"});
    EXPECT_EQ(r.status, 0) << r.err;
    // Compared as sorted lines, so the test does not depend on the order in which the tree is
    // walked.
    EXPECT_EQ(sorted_lines(r.out), sorted_lines(std::string("N proj/f.c\nN proj/sub/g.c\n") + NO_CONFLICTS));
    // Subdirectories are announced on standard error; the top of the module is not.
    EXPECT_EQ(r.err, "zub import: Importing " + repo + "/proj/sub\n");

    for (const char *f : {"f.c", "sub/g.c"}) {
        std::string h = rlog_h(arc(f));
        // The vendor tag names the branch, 1.1.1, and the release tag the revision on it, 1.1.1.1.
        // The head stays at 1.1 while the default branch points to the vendor's.
        expect_lines(h, {"head: 1.1", "branch: 1.1.1", "symbolic names:", "\tstart: 1.1.1.1",
                         "\tvendor: 1.1.1", "total revisions: 2"});
        std::string full = rlog(arc(f));
        expect_lines(full, {"revision 1.1", "Initial revision", "revision 1.1.1.1", "first import"});
    }
    // The loginfo filter got the message and the import log.
    std::string got = sb.read(log);
    expect_lines(got, {"Log Message:", "first import"});
    // The log opens with the tags and then repeats what standard output showed, again in no fixed
    // order.
    EXPECT_EQ(sorted_lines(status_part(got)),
              sorted_lines(std::string("\nVendor Tag:\tvendor\nRelease Tags:\tstart\n\t\t\n") +
                           "N proj/f.c\nN proj/sub/g.c\n" + NO_CONFLICTS));

    // A checkout gets the vendor's text through the default branch.
    Result co = sb.run({"-Q", "-d", repo, "checkout", "-d", "wc", "proj"});
    EXPECT_EQ(co.status, 0) << co.err;
    EXPECT_EQ(sb.read("wc/f.c"), "f text\n");
    EXPECT_EQ(sb.read("wc/sub/g.c"), "g text\n");
}

TEST_F(Import, UnchangedReimportOnlyTagsTheOldRevisions)
{
    NEED_RLOG();
    vendor("f.c", "f text\n");
    ASSERT_EQ(import({"-m", "one", "proj", "vendor", "start"}).status, 0);
    std::string before = rlog(arc("f.c"));

    // Two release tags in one import: both have to land on the revision that is already there.
    Result r = import({"-m", "two", "proj", "vendor", "rel2", "rel2b"});
    expect_ok(r, std::string("U proj/f.c\n") + NO_CONFLICTS);
    std::string h = rlog_h(arc("f.c"));
    // Still two revisions after the second import, and the tags old and new all name 1.1.1.1.
    expect_lines(h, {"branch: 1.1.1", "\trel2b: 1.1.1.1", "\trel2: 1.1.1.1", "\tstart: 1.1.1.1",
                     "\tvendor: 1.1.1", "total revisions: 2"});
    // rlog lists each lock on an indented line of its own below "locks: strict", so a tab right
    // after that line would mean a lock had been left.
    EXPECT_EQ(h.find("locks: strict\n\t"), std::string::npos) << h;
}

TEST_F(Import, VendorChangeOnTheDefaultBranchIsANewVendorRevision)
{
    NEED_RLOG();
    vendor("f.c", "f text\n");
    ASSERT_EQ(import({"-m", "one", "proj", "vendor", "start"}).status, 0);
    vendor("f.c", "f text\nmore\n");

    // Nobody has committed to the trunk, so the vendor's change is taken with U and no merge is
    // asked for.
    Result r = import({"-m", "two", "proj", "vendor", "rel2"});
    expect_ok(r, std::string("U proj/f.c\n") + NO_CONFLICTS);
    std::string full = rlog(arc("f.c"));
    expect_lines(full, {"head: 1.1", "branch: 1.1.1", "\trel2: 1.1.1.2", "\tstart: 1.1.1.1",
                        "total revisions: 3;\tselected revisions: 3", "revision 1.1.1.2", "two"});
    // No lock is left behind by the check-in on the vendor branch.
    EXPECT_NE(full.find("locks: strict\naccess list:"), std::string::npos) << full;
    Result co = sb.run({"-Q", "-d", repo, "checkout", "-d", "wc", "proj"});
    EXPECT_EQ(co.status, 0) << co.err;
    // The head is still 1.1, so the new text can come from nowhere but the default branch.
    EXPECT_EQ(sb.read("wc/f.c"), "f text\nmore\n");
}

using testutil::FileSizeLimit;

TEST_F(Import, FailedVendorCheckinLeavesTheArchiveAndNoLock)
{
    SKIP_IF_REMOTE_SHELL("the file size limit of the client's process does not reach a server "
                         "started by the remote shell");
    vendor("f.c", "f text\n");
    ASSERT_EQ(import({"-m", "one", "proj", "vendor", "start"}).status, 0);
    // Taken after the first import, to be compared byte for byte once the second has failed.
    std::string before = sb.read(arc("f.c"));
    // The 8000 characters make sure that the new revision cannot fit into the 100 bytes the limit
    // leaves over.
    vendor("f.c", "f text\n" + std::string(8000, 'x') + "\n");
    {
        // Room for the archive with a lock in it, none for the new revision.
        FileSizeLimit limit(before.size() + 100);
        Result r = import({"-m", "two", "proj", "vendor", "rel2"});
        EXPECT_EQ(r.status, 1);
    }
    EXPECT_EQ(sb.read(arc("f.c")), before);
    // The comma name is the working file RCS writes beside an archive and also its lock; one left
    // here would hold up later changes to f.c.
    EXPECT_FALSE(sb.exists(repo + "/proj/,f.c,"));
    // Nothing stands in the way of the next try.
    Result r = import({"-m", "two", "proj", "vendor", "rel2"});
    expect_ok(r, std::string("U proj/f.c\n") + NO_CONFLICTS);
    EXPECT_NE(sb.read(arc("f.c")).find("1.1.1.2"), std::string::npos);
}

TEST_F(Import, VendorChangeAfterTrunkCommitIsAConflictWithItsMergeHints)
{
    NEED_RLOG();
    // Five lines, so that the trunk can change the first and the vendor the last with unchanged
    // lines between them. Changes side by side would overlap in the merge at the end.
    vendor("f.c", "1\n2\n3\n4\n5\n");
    ASSERT_EQ(import({"-m", "one", "proj", "vendor", "start"}).status, 0);
    ASSERT_EQ(zubtest::checkout(sb, repo, "proj", "wc").status, 0);
    sb.write("wc/f.c", "one\n2\n3\n4\n5\n");
    // The commit makes 1.2 and clears the default branch. From now on the trunk and the vendor
    // branch can differ, which is what turns the next import of this file into a conflict.
    ASSERT_EQ(zubtest::commit(sb, "wc", "trunk work").status, 0);
    vendor("f.c", "1\n2\n3\n4\nfive\n");
    // Called after the trunk commit, so that the filter's file gets the second import and nothing
    // before it.
    std::string log = log_to_file();

    Result r = import({"-m", "two", "proj", "vendor", "rel2"});
    // A conflict is a report and not a failure, so the status stays 0. The text in angle brackets
    // is printed literally: the user has to fill in the earlier release tag.
    expect_ok(r, "C proj/f.c\n"
                 "\n"
                 "1 conflicts created by this import.\n"
                 "Use the following command to help the merge:\n"
                 "\n"
                 "\tzub -d " + zubtest::root_of(repo) + " checkout -j<prev_rel_tag> -jrel2 proj\n"
                 "\n");
    // The hint in the log is worded differently from the one on standard output: it names no
    // repository and uses the vendor tag with a date where the other uses release tags.
    EXPECT_EQ(status_part(sb.read(log)), "\nVendor Tag:\tvendor\nRelease Tags:\trel2\n\t\t\n"
                                         "C proj/f.c\n"
                                         "\n1 conflicts created by this import.\n"
                                         "Use the following command to help the merge:\n\n"
                                         "\tzub checkout -jvendor:yesterday -jvendor proj\n\n");
    // The vendor's text is checked in on its branch in spite of the conflict, while the head stays
    // at the trunk's 1.2.
    expect_lines(rlog(arc("f.c")), {"head: 1.2", "branch:", "\trel2: 1.1.1.2", "revision 1.1.1.2"});

    // The checkout the hint suggests, with the previous release filled in,
    // brings both changes together.
    Result co = sb.run({"-d", repo, "checkout", "-d", "merged", "-jstart", "-jrel2", "proj"});
    EXPECT_EQ(co.status, 0) << co.err;
    expect_lines(co.out, {"Merging differences between 1.1.1.1 and 1.1.1.2 into f.c"});
    // The first line comes from the trunk and the last from the vendor, which shows that the merge
    // kept both.
    EXPECT_EQ(sb.read("merged/f.c"), "one\n2\n3\n4\nfive\n");
}

TEST_F(Import, ChangedFileRevivedFromTheAtticIsAConflict)
{
    NEED_RLOG();
    vendor("f.c", "f text\n");
    vendor("g.c", "g text\n");
    ASSERT_EQ(import({"-m", "one", "proj", "vendor", "start"}).status, 0);
    ASSERT_EQ(zubtest::checkout(sb, repo, "proj", "wc").status, 0);
    // The file goes from the working directory first, and then the remove command records it.
    fs::remove(sb.top() + "/wc/f.c");
    ASSERT_EQ(zubtest::run_in(sb, "wc", {"-Q", "remove", "f.c"}).status, 0);
    ASSERT_EQ(zubtest::commit(sb, "wc", "gone").status, 0);
    // The rest of the test depends on the commit having moved the archive to the Attic, so it
    // stops here if that did not happen.
    ASSERT_TRUE(sb.exists(repo + "/proj/Attic/f.c,v"));
    vendor("f.c", "f text\nagain\n");
    // Just f.c is left in the vendor tree, so the second import has one file to look at, and it
    // counts one conflict.
    fs::remove(sb.top() + "/vendor/g.c");

    Result r = import({"-m", "two", "proj", "vendor", "rel2"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The first 30 characters hold the file's line, the blank line and the start of the count. The
    // merge hint after them is left to the test above.
    EXPECT_EQ(r.out.substr(0, 30), "C proj/f.c\n\n1 conflicts create");
    // The new vendor revision goes into the archive where it lies: it is read from the Attic after
    // the import.
    expect_lines(rlog(repo + "/proj/Attic/f.c,v"), {"\trel2: 1.1.1.2", "revision 1.1.1.2"});
}

TEST_F(Import, VendorBranchKeywordModeAndFileDates)
{
    NEED_RLOG();
    vendor("f.c", "$Revision$\n");
    struct timespec ts[2] = {{1577966400, 0}, {1577966400, 0}}; // 2020-01-02 12:00:00 UTC
    // Has to come after the file is written, because writing would set the time again. The two
    // entries are the access and the modification time; -d goes by the second.
    utimensat(AT_FDCWD, (sb.top() + "/vendor/f.c").c_str(), ts, 0);

    // This -d stands after the command, takes no value and means the file's own date, unlike the
    // global -d with the repository that the helper adds in front.
    Result r = import({"-d", "-k", "b", "-b", "1.1.3", "-m", "dated", "proj", "ven", "r1"});
    expect_ok(r, std::string("N proj/f.c\n") + NO_CONFLICTS);
    std::string full = rlog(arc("f.c"));
    // With -b 1.1.3 the vendor tag names that branch and the first vendor revision is 1.1.3.1.
    // Both revisions carry the file's date, and +0 -0 says that their texts are the same.
    expect_lines(full, {"head: 1.1", "branch: 1.1.3", "\tr1: 1.1.3.1", "\tven: 1.1.3",
                        "keyword substitution: b", "revision 1.1",
                        "date: 2020/01/02 12:00:00;  author: " + caller() + ";  state: Exp;",
                        "revision 1.1.3.1",
                        "date: 2020/01/02 12:00:00;  author: " + caller() +
                            ";  state: Exp;  lines: +0 -0"});
    // Binary: the keyword stays as it was.
    Result co = sb.run({"-Q", "-d", repo, "checkout", "-d", "wc", "proj"});
    EXPECT_EQ(co.status, 0) << co.err;
    // In any mode that expands keywords the checkout would have put the revision number between
    // the dollar signs.
    EXPECT_EQ(sb.read("wc/f.c"), "$Revision$\n");
}

TEST_F(Import, DryRunReportsButWritesNothing)
{
    vendor("f.c", "f text\n");
    vendor("sub/g.c", "g text\n");
    // ZUBx begins with the reserved word but is not equal to it, so the path is accepted; the
    // refusals below cover the word as a whole component.
    Result r = import({"-m", "m", "lib/ZUBx", "vendor", "start"}, {"-n"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(sorted_lines(r.out),
              sorted_lines(std::string("N lib/ZUBx/f.c\nN lib/ZUBx/sub/g.c\n") + NO_CONFLICTS));
    // Not even the first directory of the path may appear, although the report reads like that of
    // a real import.
    EXPECT_FALSE(sb.exists(repo + "/lib"));
}

TEST_F(Import, IgnoredLinkedAndAdministrativeNames)
{
    vendor("f.c", "f text\n");
    vendor("f.o", "object\n");
    vendor("ZUB/Entries", "not ours\n");
    vendor("sub/ZUB/Root", "not ours\n");
    vendor("sub/g.c", "g text\n");
    // One link to a file and one to a directory. The first is reported with L, the second gets no
    // line at all, and neither leaves anything in the repository.
    ASSERT_EQ(symlink("f.c", (sb.top() + "/vendor/l.c").c_str()), 0);
    ASSERT_EQ(symlink("sub", (sb.top() + "/vendor/dirlink").c_str()), 0);

    // "!" empties the ignore list: f.o goes in, ZUB still does not.
    for (bool reset : {false, true}) {
        // The second round imports under another module name, so the archives of the first cannot
        // turn its N lines into U.
        std::string mod = reset ? "p2" : "proj";
        std::vector<std::string> args = {"-m", "m", mod, "vendor", "start"};
        if (reset)
            args.insert(args.begin(), {"-I", "!"});
        Result r = import(args);
        // Both rounds end with 1, although the ordinary files are imported.
        EXPECT_EQ(r.status, 1);
        std::string files = "N " + mod + "/f.c\nL " + mod + "/l.c\nN " + mod + "/sub/g.c\n" +
                            (reset ? "N " : "I ") + mod + "/f.o\n";
        EXPECT_EQ(sorted_lines(r.out), sorted_lines(files + NO_CONFLICTS)) << mod;
        EXPECT_EQ(r.err, "zub import: Importing " + repo + "/" + mod + "/sub\n");
        EXPECT_FALSE(sb.exists(repo + "/" + mod + "/ZUB"));
        EXPECT_FALSE(sb.exists(repo + "/" + mod + "/sub/ZUB"));
        EXPECT_FALSE(sb.exists(repo + "/" + mod + "/l.c,v"));
        EXPECT_FALSE(sb.exists(repo + "/" + mod + "/dirlink"));
        // The archive has to exist exactly when the list was reset, so this checks both rounds.
        EXPECT_EQ(sb.exists(repo + "/" + mod + "/f.o,v"), reset);
    }
}

TEST_F(Import, SubdirectoryInPlaceOfAnArchiveIsReportedAndTheRestGoesOn)
{
    vendor("f.c", "f text\n");
    vendor("sub/g.c", "g text\n");
    // An archive named sub,v already claims the name sub in this directory. The content is no real
    // archive, so the name alone is enough to stop the subdirectory.
    sb.write(repo + "/proj/sub,v", "not a directory\n");
    std::string log = log_to_file();

    Result r = import({"-m", "m", "proj", "vendor", "start"});
    EXPECT_EQ(r.status, 1);
    // The file beside the blocked subdirectory is still imported and g.c gets no line, while the
    // status tells of the error.
    EXPECT_EQ(r.out, std::string("N proj/f.c\n") + NO_CONFLICTS);
    EXPECT_EQ(r.err, "zub import: Importing " + repo + "/proj/sub\n"
                     "zub import: ERROR: " + repo + "/proj/sub is a file, should be a directory!\n");
    // The log carries the error as well, with "zub:" in front where standard error has "zub
    // import:".
    expect_lines(status_part(sb.read(log)),
                 {"zub: ERROR: " + repo + "/proj/sub is a file, should be a directory!"});
}

// A command line that must be turned down. There is no field for status or output, since the test
// expects 1 and an empty standard output of all of them.
struct Refusal {
    const char *name;
    std::vector<std::string> args; // after "import"
    std::string err;
    // Runs the command inside the repository's own ZUBROOT instead of the vendor tree, to provoke
    // the refusal to import a repository into itself.
    bool in_repository = false;
};
// Names the case in a failure message in place of the struct's raw bytes.
void PrintTo(const Refusal &r, std::ostream *os) { *os << r.name; }

std::string usage_text()
{
    return "Usage: zub import [-d] [-k subst] [-I ign] [-m msg] [-b branch]\n"
           "    [-W spec] repository vendor-tag release-tags...\n"
           "\t-d\tUse the file's modification time as the time of import.\n"
           "\t-k sub\tSet default RCS keyword substitution mode.\n"
           "\t-I ign\tMore files to ignore (! to reset).\n"
           "\t-b bra\tVendor branch id.\n"
           "\t-m msg\tLog message.\n"
           "\t-W spec\tWrappers specification line.\n"
           "(Specify the --help global option for a list of other help options)\n";
}

const std::string RESERVED = "zub import: The word `ZUB' is reserved by ZUB and may not be used\n"
                             "zub [import aborted]: as a directory in a path or as a file name.\n";

// The message quotes the branch as it was typed, so the three bad branches share one text.
std::string numeric(const std::string &b)
{
    return "zub [import aborted]: Only numeric branch specifications with two dots are\n"
           "supported by import, not `" + b + "'.  For example: `1.1.1'.\n";
}

class ImportRefusal : public ::testing::TestWithParam<Refusal> {};

TEST_P(ImportRefusal, FatalBeforeAnythingIsWritten)
{
    const Refusal &c = GetParam();
    // Decided before anything is set up, so a skipped case leaves no work undone halfway.
    if (c.in_repository)
        SKIP_IF_REMOTE("the client cannot tell that its directory lies in the server's repository");
    Sandbox sb;
    std::string repo = sb.top() + "/repo";
    ASSERT_EQ(sb.run({"-d", repo, "init"}).status, 0);
    sb.write("vendor/f.c", "f text\n");
    std::vector<std::string> args = {"-d", repo, "import"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Result r = zubtest::run_in(sb, c.in_repository ? "repo/ZUBROOT" : "vendor", args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    // After init the repository holds ZUBROOT and nothing else. A refusal that came too late would
    // leave a directory such as proj, or the a of "a/ZUB/b", beside it. With a single name
    // expected, the unspecified order of the directory listing does not matter.
    std::vector<std::string> top;
    for (auto &e : fs::directory_iterator(repo))
        top.push_back(e.path().filename().string());
    EXPECT_EQ(top, std::vector<std::string>{"ZUBROOT"});
}

// Each case breaks one rule and is valid otherwise, so the message can be traced to it. "1.01.1"
// has its two dots and fails for the leading zero; "r s r" repeats a tag that is not next to its
// twin; "proj v" lacks the release tag, the third name the command needs. The names serve
// unchanged as test names, so they must be made of letters, digits and underscores and be unique.
INSTANTIATE_TEST_SUITE_P(
    Import, ImportRefusal,
    ::testing::Values(
        Refusal{"ReservedAlone", {"-m", "m", "ZUB", "v", "r"}, RESERVED},
        Refusal{"ReservedFirst", {"-m", "m", "ZUB/a", "v", "r"}, RESERVED},
        Refusal{"ReservedMiddle", {"-m", "m", "a/ZUB/b", "v", "r"}, RESERVED},
        Refusal{"ReservedLast", {"-m", "m", "a/ZUB", "v", "r"}, RESERVED},
        Refusal{"ReleaseTagTwice", {"-m", "m", "proj", "v", "r", "s", "r"},
                "zub [import aborted]: tag `r' was specified more than once\n"},
        Refusal{"VendorTagAsRelease", {"-m", "m", "proj", "v", "v"},
                "zub [import aborted]: tag `v' was specified more than once\n"},
        Refusal{"Absolute", {"-m", "m", "/proj", "v", "r"},
                "zub [import aborted]: directory /proj not relative within the repository\n"},
        Refusal{"ClimbsOut", {"-m", "m", "../x", "v", "r"},
                "zub [import aborted]: directory ../x not relative within the repository\n"},
        Refusal{"BranchOneDot", {"-b", "1.1", "-m", "m", "proj", "v", "r"}, numeric("1.1")},
        Refusal{"BranchLeadingZero", {"-b", "1.01.1", "-m", "m", "proj", "v", "r"},
                numeric("1.01.1")},
        Refusal{"BranchThreeDots", {"-b", "1.1.1.1", "-m", "m", "proj", "v", "r"},
                numeric("1.1.1.1")},
        Refusal{"IntoTheRepository", {"-m", "m", "proj", "v", "r"},
                "zub [import aborted]: attempt to import the repository\n", true},
        Refusal{"QuietAfterCommand", {"-q", "-m", "m", "proj", "v", "r"},
                "zub [import aborted]: -q or -Q must be specified before \"import\"\n"},
        Refusal{"TooFewArguments", {"-m", "m", "proj", "v"}, usage_text()}),
    [](const ::testing::TestParamInfo<Refusal> &i) { return std::string(i.param.name); });

} // namespace
