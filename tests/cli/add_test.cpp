// add as a user meets it: what each state of a file calls for, the
// creation message and keyword mode reaching the archive at commit, dead
// files re-added and removed ones brought back, and new directories.

#include "wc_fixture.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

using namespace wcfixture;
using zubtest::expect_ok;

namespace {

// Runs the add command and compares its messages, status and output, and the state it leaves in
// ZUB and in the repository. The Add fixture gives each test a working copy with f.c in it and
// helpers that write entries, sticky tags and archives by hand, so that a state can be built
// without the commands that normally lead to it. Runs judged by their messages alone are rows of
// one table; those whose effect on disk or at commit matters have their own tests. The archive
// texts below supply dead revisions with and without a live one before them.
void expect_ok_err(const Result &r, const std::string &err)
{
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, err);
    EXPECT_EQ(r.out, "");
}

// f.c's archive with the trunk head 1.2 dead and 1.1 holding "old text\n".
const std::string dead_head =
    "head\t1.2;\naccess;\nsymbols;\nlocks; strict;\ncomment\t@# @;\n\n\n"
    "1.2\ndate\t2024.01.11.00.00.00;\tauthor alice;\tstate dead;\nbranches;\nnext\t1.1;\n\n"
    "1.1\ndate\t2024.01.10.00.00.00;\tauthor alice;\tstate Exp;\nbranches;\nnext\t;\n\n\n"
    "desc\n@@\n\n\n1.2\nlog\n@gone\n@\ntext\n@@\n\n\n"
    "1.1\nlog\n@first\n@\ntext\n@a0 1\nold text\n@\n";

// An archive whose only revision, 1.1, is dead.
const std::string dead_only =
    "head\t1.1;\naccess;\nsymbols;\nlocks; strict;\ncomment\t@# @;\n\n\n"
    "1.1\ndate\t2024.01.10.00.00.00;\tauthor alice;\tstate dead;\nbranches;\nnext\t;\n\n\n"
    "desc\n@@\n\n\n1.1\nlog\n@born dead\n@\ntext\n@@\n";

// Trunk 1.1 alive; the branch br (1.1.0.2) ends in the dead 1.1.2.1.
const std::string dead_on_branch =
    "head\t1.1;\naccess;\nsymbols\n\tbr:1.1.0.2;\nlocks; strict;\ncomment\t@# @;\n\n\n"
    "1.1\ndate\t2024.01.10.00.00.00;\tauthor alice;\tstate Exp;\nbranches\n\t1.1.2.1;\n"
    "next\t;\n\n"
    "1.1.2.1\ndate\t2024.01.11.00.00.00;\tauthor alice;\tstate dead;\nbranches;\nnext\t;\n\n\n"
    "desc\n@@\n\n\n1.1\nlog\n@first\n@\ntext\n@f.c text\n@\n\n\n"
    "1.1.2.1\nlog\n@gone on br\n@\ntext\n@d1 1\n@\n";

class Add : public ::testing::Test {
public:
    WorkingCopy w{{{"", {"f.c"}}}};
    // Must stay below w: members are initialised in the order of declaration, and this one reads
    // w.repo.
    std::string repo_proj = w.repo + "/proj";

    // Replaces the whole file, so an empty text makes f.c unknown to the working copy while the
    // file itself stays on disk.
    void entries(const std::string &text) { w.sb.write(w.wc("ZUB/Entries"), text); }
    // The first letter of the line gives the kind of stickiness: T for a branch tag, N for a
    // non-branch tag, D for a date.
    void tag(const std::string &line) { w.sb.write(w.wc("ZUB/Tag"), line + "\n"); }
    // rel starts at the project's repository directory, so "Attic/f.c,v" puts an archive among the
    // dead files. Tests that do this unlink the live f.c,v first, so that only one archive of the
    // name exists.
    void archive(const std::string &rel, const std::string &text)
    {
        w.sb.write(repo_proj + "/" + rel, text);
    }
    // Removes the working file only; its entry and its archive stay.
    void drop(const std::string &rel) { ::unlink(w.wc(rel).c_str()); }
    // The entries with the journal folded in, as the next command reads them.
    std::string entry_of(const std::string &file)
    {
        // The journal is appended after the entries and the last match wins, so an "A" record
        // overrides an older row and an "R" record cancels it.
        std::string all = w.read_wc("ZUB/Entries");
        if (w.sb.exists(w.wc("ZUB/Entries.Log")))
            all += w.read_wc("ZUB/Entries.Log");
        std::string found = "<none>";
        size_t pos = 0;
        while (pos < all.size()) {
            size_t end = all.find('\n', pos);
            // In a last line without newline end is npos; substr then stops at the end of the
            // text, and the next line ends the loop.
            std::string line = all.substr(pos, end - pos);
            pos = end == std::string::npos ? all.size() : end + 1;
            // The slashes on both sides keep f.c from matching an entry for xf.c or f.cc.
            std::string key = "/" + file + "/";
            if (line.rfind(key, 0) == 0 || line.rfind("A " + key, 0) == 0)
                found = line.substr(line.find('/'));
            else if (line.rfind("R " + key, 0) == 0)
                found = "<none>";
        }
        return found;
    }
};

// One row of the table. setup and err are functions taking the fixture because the rows are made
// before any fixture exists, while some messages contain its repository path.
struct AddCase {
    const char *name;
    std::function<void(Add &)> setup;
    std::vector<std::string> args; // after "zub"
    std::function<std::string(Add &)> err;
    int status;
};

// Googletest finds this by the argument's type and prints the row's name instead of its raw bytes.
void PrintTo(const AddCase &c, std::ostream *os) { *os << c.name; }

// Joins the fixture to the row type, so that the test body below runs once per row, each time in a
// new working copy.
class AddTable : public Add, public ::testing::WithParamInterface<AddCase> {};

TEST_P(AddTable, ReportsWhatTheFileCallsFor)
{
    const AddCase &c = GetParam();
    c.setup(*this);
    Result r = w.zub(c.args);
    EXPECT_EQ(r.err, c.err(*this));
    EXPECT_EQ(r.status, c.status);
    // A row cannot expect standard output; runs that print there, such as adding a directory or
    // resurrecting a file, are tested separately.
    EXPECT_EQ(r.out, "");
}

auto nothing = [](Add &) {};
// Wraps a fixed message as an err function. s is captured by value because the argument is a
// temporary, gone long before the test calls the inner lambda.
auto text = [](const std::string &s) { return [s](Add &) { return s; }; };

// Each row sets up one state and judges one run of add. A refused name makes the status 1, and -q
// takes away the message but not the error, as the two rows ending in UnderQ show.
std::vector<AddCase> add_cases()
{
    return {
        AddCase{"NewFile", [](Add &t) { t.w.sb.write(t.w.wc("new.c"), "x\n"); }, {"add", "new.c"},
                text("zub add: scheduling file `new.c' for addition\n"
                     "zub add: use 'zub commit' to add this file permanently\n"),
                0},
        AddCase{"TwoNewFilesOnABranch",
                [](Add &t) {
                    // The branch appears in each file's message, and with two files the closing
                    // hint says "these files".
                    t.tag("Tbr");
                    t.w.sb.write(t.w.wc("a.c"), "a\n");
                    t.w.sb.write(t.w.wc("b.c"), "b\n");
                },
                {"add", "a.c", "b.c"},
                text("zub add: scheduling file `a.c' for addition on branch `br'\n"
                     "zub add: scheduling file `b.c' for addition on branch `br'\n"
                     "zub add: use 'zub commit' to add these files permanently\n"),
                0},
        AddCase{"SpecialNamesAreSkippedAndCounted", nothing, {"add", ".", "..", "sub/ZUB", "sub/ZUB/"},
                text("zub add: cannot add special file `.'; skipping\n"
                     "zub add: cannot add special file `..'; skipping\n"
                     "zub add: cannot add special file `sub/ZUB'; skipping\n"
                     "zub add: cannot add special file `sub/ZUB'; skipping\n"),
                1},
        AddCase{"SpecialNamesUnderQ", nothing, {"-q", "add", "."}, text(""), 1},
        AddCase{"UnknownFile", nothing, {"add", "ghost.c"},
                text("zub add: nothing known about ghost.c\n"), 1},
        AddCase{"AddedTwice",
                [](Add &t) {
                    t.w.sb.write(t.w.wc("new.c"), "x\n");
                    // This first run enters new.c and its result is not looked at; the row judges
                    // the second run.
                    t.w.zub({"add", "new.c"});
                },
                {"add", "new.c"}, text("zub add: new.c has already been entered\n"), 1},
        AddCase{"AddedTwiceUnderQ",
                [](Add &t) {
                    t.w.sb.write(t.w.wc("new.c"), "x\n");
                    t.w.zub({"add", "new.c"});
                },
                {"-q", "add", "new.c"}, text(""), 1},
        AddCase{"SomeoneElseAddedIt",
                [](Add &t) {
                    // An archive exists but the working copy has no entry for o.c, which is how a
                    // file added by someone else looks from here.
                    t.archive("o.c,v", archive_of("theirs\n"));
                    t.w.sb.write(t.w.wc("o.c"), "mine\n");
                },
                {"add", "o.c"}, text("zub add: o.c added independently by second party\n"), 1},
        AddCase{"KnownFile", nothing, {"add", "f.c"},
                text("zub add: f.c already exists, with version number 1.1\n"), 1},
        AddCase{"RemovedButStillThere",
                [](Add &t) { t.entries("/f.c/-1.1/Wed Jan 10 00:00:00 2024//\n"); }, {"add", "f.c"},
                text("zub add: f.c should be removed and is still there (or is back again)\n"), 1},
        AddCase{"RemovedAndGoneFromTheRepository",
                [](Add &t) {
                    // The minus before the version marks a removal that is not committed yet. With
                    // the archive gone too, no text is left to bring back.
                    t.entries("/f.c/-1.1/Wed Jan 10 00:00:00 2024//\n");
                    t.drop("f.c");
                    ::unlink((t.repo_proj + "/f.c,v").c_str());
                },
                {"add", "f.c"},
                text("zub add: cannot resurrect f.c; RCS file removed by second party\n"), 1},
        AddCase{"NonBranchTagRefusesANewFile",
                [](Add &t) {
                    t.tag("Nrel");
                    t.w.sb.write(t.w.wc("new.c"), "x\n");
                },
                {"add", "new.c"}, text("zub add: cannot add file on non-branch tag rel\n"), 1},
        AddCase{"NonBranchTagRefusesADeadFile",
                [](Add &t) {
                    t.tag("Nrel");
                    // Apart from the tag, this is the state of
                    // DeadFileIsReAddedAndCommittedOutOfTheAttic, so the refusal can come only
                    // from the tag.
                    t.entries("");
                    ::unlink((t.repo_proj + "/f.c,v").c_str());
                    t.archive("Attic/f.c,v", dead_head);
                },
                {"add", "f.c"}, text("zub add: cannot add file on non-branch tag rel\n"), 1},
        AddCase{"FileOverADirectoryOfTheRepository",
                [](Add &t) {
                    // The same name is a directory in the repository and a plain file in the
                    // working copy. This ends the command, as "[add aborted]" in the last line
                    // shows.
                    t.w.sb.mkdir(t.repo_proj + "/sub");
                    t.w.sb.write(t.w.wc("sub"), "a file\n");
                },
                {"add", "sub"},
                [](Add &t) {
                    return "zub add: cannot add file `sub' since the directory\n"
                           "zub add: `" +
                           t.repo_proj +
                           "/sub' already exists in the repository\n"
                           "zub [add aborted]: illegal filename overlap\n";
                },
                1},
        AddCase{"DirectoryOverADeadFile",
                [](Add &t) {
                    // Even a dead archive keeps its name taken: x,v in the Attic is enough to
                    // refuse a directory x.
                    t.archive("Attic/x,v", dead_only);
                    t.w.sb.mkdir(t.w.wc("x"));
                },
                {"add", "x"},
                text("zub add: the directory `x' cannot be added because a file of the\n"
                     "zub [add aborted]: same name already exists in the repository.\n"),
                1},
        AddCase{"AtticDirectory", [](Add &t) { t.w.sb.mkdir(t.w.wc("Attic")); }, {"add", "Attic"},
                text("zub add: cannot add a `Attic' directory\n"), 1},
        AddCase{"EmptydirRefused",
                [](Add &t) {
                    // e is made into a working directory by hand, with a Repository that leads to
                    // Emptydir. That path is relative to the root, while the message gives it in
                    // full.
                    t.w.sb.write(t.w.wc("e/ZUB/Root"), t.w.repo + "\n");
                    t.w.sb.write(t.w.wc("e/ZUB/Repository"), "ZUBROOT/Emptydir\n");
                    t.w.sb.write(t.w.wc("e/ZUB/Entries"), "");
                    t.w.sb.write(t.w.wc("e/x.c"), "x\n");
                },
                {"add", "e/x.c"},
                [](Add &t) {
                    return "zub [add aborted]: cannot add to " + t.w.repo + "/ZUBROOT/Emptydir\n";
                },
                1},
        AddCase{"RepositoryHoldsAFileOfThatName",
                [](Add &fx) {
                    // A plain file d, not an archive d,v, stands where the new repository
                    // directory would go.
                    fx.w.sb.write(fx.repo_proj + "/d", "in the way\n");
                    fx.w.sb.mkdir(fx.w.wc("d"));
                },
                {"add", "d"},
                [](Add &fx) {
                    return "zub add: " + fx.repo_proj + "/d is not a directory; d not added\n";
                },
                1},
        AddCase{"RepositoryDirectoryCannotBeMade",
                [](Add &fx) {
                    // The parent's repository directory is a file now.
                    std::filesystem::remove_all(fx.repo_proj);
                    // Making a directory below a plain file fails with ENOTDIR, and the system's
                    // text for it ends the expected message.
                    fx.w.sb.write(fx.repo_proj, "not a directory\n");
                    fx.w.sb.mkdir(fx.w.wc("d"));
                },
                {"add", "d"},
                [](Add &fx) {
                    return "zub add: cannot mkdir " + fx.repo_proj + "/d: Not a directory\n";
                },
                1},
    };
}

INSTANTIATE_TEST_SUITE_P(Cases, AddTable, ::testing::ValuesIn(add_cases()),
                         [](const ::testing::TestParamInfo<AddCase> &p) {
                             // The row's name becomes part of the test's name, so it must be
                             // unique and made of letters, digits and underscores only.
                             return std::string(p.param.name);
                         });


// The name a working file's entry gives as its timestamp, "" without one.
std::string entry_time(const std::string &entry)
{
    size_t a = entry.find('/', 1);
    size_t b = entry.find('/', a + 1);
    size_t c = entry.find('/', b + 1);
    return a == std::string::npos ? "" : entry.substr(b + 1, c - b - 1);
}

TEST_F(Add, MessageAndKeywordModeReachTheNewArchives)
{
    SKIP_IF_REMOTE("the add message stays in the server's tree: no response brings ZUB/<file>,t to the "
                   "client");
    w.sb.write(w.wc("new.c"), "new text\n");
    w.sb.write(w.wc("pic.bin"), "\x01\x02\n");
    expect_ok_err(w.zub({"add", "-m", "two\nlines", "new.c"}),
                  "zub add: scheduling file `new.c' for addition\n"
                  "zub add: use 'zub commit' to add this file permanently\n");
    // Until the commit the message waits in this file beside the entries; the commit moves it into
    // the archive's desc and removes the file, as the end of the test checks.
    EXPECT_EQ(w.read_wc("ZUB/new.c,t"), "two\nlines");
    // Version 0 marks an added file, and "Initial new.c" stands where a committed file has its
    // time.
    EXPECT_EQ(entry_of("new.c"), "/new.c/0/Initial new.c//");

    // A later -k and -m replace earlier ones.
    ASSERT_EQ(w.zub({"add", "-ko", "-kb", "-m", "x", "-m", "", "pic.bin"}).status, 0);
    EXPECT_EQ(w.read_wc("ZUB/pic.bin,t"), "");
    // The later -kb has replaced -ko in the options field.
    EXPECT_EQ(entry_of("pic.bin"), "/pic.bin/0/Initial pic.bin/-kb/");

    Result r = w.zub({"commit", "-m", "born"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string archive = w.sb.read(repo_proj + "/new.c,v");
    // The message as written, whether or not the archive ends it with a newline.
    EXPECT_TRUE(archive.find("\ndesc\n@two\nlines@\n") != std::string::npos ||
                archive.find("\ndesc\n@two\nlines\n@\n") != std::string::npos)
        << archive;
    // The mode in the entry reaches the new archive as its expand field.
    EXPECT_NE(w.sb.read(repo_proj + "/pic.bin,v").find("\nexpand\t@b@;\n"), std::string::npos);
    EXPECT_FALSE(w.sb.exists(w.wc("ZUB/new.c,t")));
}

TEST_F(Add, MessageIsTheDescriptionTheStandaloneToolsShow)
{
    SKIP_IF_REMOTE("the add message stays in the server's tree: no response brings ZUB/<file>,t to the "
                   "client");
    // The shell returns a nonzero status when it finds no rlog, and the test is then skipped.
    if (system("rlog -V >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "rlog is not installed";
    w.sb.write(w.wc("new.c"), "new text\n");
    ASSERT_EQ(w.zub({"-Q", "add", "-m", "what it is\nand why", "new.c"}).status, 0);
    Result r = w.zub({"commit", "-m", "born"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string out = w.sb.top() + "/rlog.out";
    // With -t rlog prints the header and the description but no revisions. Its errors go into the
    // same file, which is shown when a check fails.
    std::string cmd = "rlog -t " + repo_proj + "/new.c,v >" + out + " 2>&1";
    ASSERT_EQ(system(cmd.c_str()), 0) << w.sb.read(out);
    EXPECT_NE(w.sb.read(out).find("\ndescription:\nwhat it is\nand why\n"), std::string::npos)
        << w.sb.read(out);
}

TEST_F(Add, UnknownKeywordModeIsRefused)
{
    w.sb.write(w.wc("new.c"), "x\n");
    Result r = w.zub({"add", "-kq", "new.c"});
    EXPECT_EQ(r.status, 1);
    // The mode is refused before anything is recorded, so a corrected command can be run at once.
    EXPECT_EQ(entry_of("new.c"), "<none>");
}

// A file and a directory are given together because they write to different places: the first to
// the working copy's ZUB, the second also to the repository at once. With -n the messages for both
// must still appear.
TEST_F(Add, NoExecReportsButWritesNothing)
{
    w.sb.write(w.wc("new.c"), "x\n");
    w.sb.mkdir(w.wc("d"));
    // Taken before the run and compared as a whole afterwards; a change written through the
    // journal would show as a new Entries.Log.
    std::string before = w.read_wc("ZUB/Entries");
    Result r = w.zub({"-n", "add", "-m", "m", "new.c", "d"});
    EXPECT_EQ(r.err, "zub add: scheduling file `new.c' for addition\n"
                     "zub add: use 'zub commit' to add this file permanently\n");
    EXPECT_EQ(r.out, "Directory " + repo_proj + "/d added to the repository\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_FALSE(w.sb.exists(w.wc("ZUB/new.c,t")));
    EXPECT_FALSE(w.sb.exists(w.wc("ZUB/Entries.Log")));
    EXPECT_EQ(w.read_wc("ZUB/Entries"), before);
    EXPECT_FALSE(w.sb.exists(repo_proj + "/d"));
    EXPECT_FALSE(w.sb.exists(w.wc("d/ZUB")));
}

TEST_F(Add, DeadFileIsReAddedAndCommittedOutOfTheAttic)
{
    // Without its entry f.c is an unknown file to this working copy, although it is still on disk.
    // Only then does the dead archive in the Attic decide what add does.
    entries("");
    ::unlink((repo_proj + "/f.c,v").c_str());
    archive("Attic/f.c,v", dead_head);
    ::chmod(w.wc("f.c").c_str(), 0644);
    w.sb.write(w.wc("f.c"), "new life\n");

    expect_ok_err(w.zub({"add", "-m", "ignored", "f.c"}),
                  "zub add: Re-adding file `f.c' (in place of dead revision 1.2).\n"
                  "zub add: use 'zub commit' to add this file permanently\n");
    std::string e = entry_of("f.c");
    EXPECT_EQ(e.substr(0, 7), "/f.c/0/") << e;
    // A client records "dummy timestamp" for an added file.
    EXPECT_EQ(entry_time(e).size(), zubtest::remote() ? 15u : 24u) << e;
    // The message is not kept for the commit here, because the archive exists already.
    EXPECT_FALSE(w.sb.exists(w.wc("ZUB/f.c,t")));

    Result r = w.zub({"commit", "-m", "back"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(w.sb.exists(repo_proj + "/Attic/f.c,v"));
    ASSERT_TRUE(w.sb.exists(repo_proj + "/f.c,v"));
    // rfind from position 0 tests for a prefix: the commit must add 1.3 after the dead 1.2 in the
    // archive moved out of the Attic.
    EXPECT_EQ(w.sb.read(repo_proj + "/f.c,v").rfind("head\t1.3;", 0), 0u);
    EXPECT_EQ(entry_of("f.c").substr(0, 9), "/f.c/1.3/");
}

TEST_F(Add, MissingDeadFileComesBackFromTheRevisionBefore)
{
    entries("");
    // With no working file, add has to take the text from the archive: from 1.1, since 1.2 is
    // dead.
    drop("f.c");
    ::unlink((repo_proj + "/f.c,v").c_str());
    archive("Attic/f.c,v", dead_head);

    Result r = w.zub({"add", "f.c"});
    EXPECT_EQ(r.out, "U f.c\n");
    EXPECT_EQ(r.err, "zub add: Resurrecting file `f.c' from revision 1.1.\n"
                     "zub add: Re-adding file `f.c' (in place of dead revision 1.2).\n"
                     "zub add: use 'zub commit' to add this file permanently\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(w.read_wc("f.c"), "old text\n");
    // The file brought back must be writable by its owner, as its next step is to be edited or
    // committed.
    EXPECT_NE(mode_of(w.wc("f.c")) & 0200, 0u);
    std::string e = entry_of("f.c");
    // Bringing the text back does not make the file current: it is still an addition, with version
    // 0 until the commit.
    EXPECT_EQ(e.substr(0, 7), "/f.c/0/") << e;
    // A client records "dummy timestamp" for an added file.
    EXPECT_EQ(entry_time(e).size(), zubtest::remote() ? 15u : 24u) << e;
}

TEST_F(Add, DeadFileWithNothingBeforeItIsLeftAlone)
{
    entries("");
    drop("f.c");
    ::unlink((repo_proj + "/f.c,v").c_str());
    // The dead 1.1 is the only revision, so there is no earlier text. This gives a message but no
    // error, the status stays 0, and -Q silences it.
    archive("Attic/f.c,v", dead_only);

    expect_ok_err(w.zub({"add", "f.c"}),
                  "zub add: File `f.c' has no previous revision to resurrect.\n");
    EXPECT_EQ(entry_of("f.c"), "<none>");
    EXPECT_FALSE(w.sb.exists(w.wc("f.c")));
    expect_ok_err(w.zub({"-Q", "add", "f.c"}), "");
}

TEST_F(Add, DeadFileOnABranchIsAddedOnTheBranch)
{
    entries("");
    tag("Tbr");
    archive("f.c,v", dead_on_branch);

    expect_ok_err(w.zub({"add", "f.c"}),
                  "zub add: file `f.c' will be added on branch `br' from version 1.1.2.1\n"
                  "zub add: use 'zub commit' to add this file permanently\n");
    std::string e = entry_of("f.c");
    EXPECT_EQ(e.substr(0, 7), "/f.c/0/") << e;
    // The last field of the entry holds the sticky tag, so that the commit goes to the branch.
    EXPECT_EQ(e.substr(e.size() - 4), "/Tbr") << e;
}

// Undoes a removal that was never committed: the entry goes from -1.1 back to 1.1 and the text
// comes from the archive. Nothing is left to commit, so the usual hint is missing.
TEST_F(Add, RemovedFileIsResurrectedOnceItsWorkingFileIsGone)
{
    entries("/f.c/-1.1/Wed Jan 10 00:00:00 2024//\n");
    drop("f.c");

    Result r = w.zub({"add", "f.c"});
    EXPECT_EQ(r.out, "U f.c\n");
    EXPECT_EQ(r.err, "zub add: f.c, version 1.1, resurrected\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(w.read_wc("f.c"), "f.c text\n");
    std::string e = entry_of("f.c");
    EXPECT_EQ(e.substr(0, 9), "/f.c/1.1/") << e;
    // A real time is expected through a server too, because this file is checked out and not newly
    // added.
    EXPECT_EQ(entry_time(e).size(), 24u) << e;
    // Up to date: an update has nothing to say about it.
    expect_ok(w.zub({"-n", "update", "f.c"}), "");
}

// A non-branch tag refuses new files, but taking back a removal makes no new revision, so it must
// still work there.
TEST_F(Add, RemovedFileIsResurrectedEvenOnANonBranchTag)
{
    std::string a = archive_of("f.c text\n");
    // "symbols;" has eight characters, and all of them are replaced by a list that puts rel on
    // 1.1.
    a.replace(a.find("symbols;"), 8, "symbols\n\trel:1.1;");
    archive("f.c,v", a);
    tag("Nrel");
    entries("/f.c/-1.1/Wed Jan 10 00:00:00 2024//Trel\n");
    drop("f.c");

    // -q keeps the status letter.
    Result r = w.zub({"-q", "add", "f.c"});
    EXPECT_EQ(r.out, "U f.c\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(entry_of("f.c").substr(0, 9), "/f.c/1.1/");
}

// Adds a loginfo filter to the fixture, so that tests can see whether adding a directory is
// logged. Its files lie in the sandbox's top directory, outside the working copy and the
// repository.
class AddDirectory : public Add {
public:
    std::string top = w.sb.top();

    // A loginfo filter that appends its arguments and input to ../loginfo.
    void capture_loginfo()
    {
        // Each argument goes on its own line in brackets, then "---", then the log text from
        // standard input. Appending keeps earlier runs, so an unexpected second call would show.
        w.sb.write(top + "/log.sh",
                   "#!/bin/sh\n{ printf '[%s]\\n' \"$@\"; echo ---; cat; } >>" + top + "/loginfo\n");
        ::chmod((top + "/log.sh").c_str(), 0755);
        w.sb.write(w.repo + "/ZUBROOT/loginfo", "ALL " + top + "/log.sh %s\n");
    }
    std::string loginfo() const
    {
        return w.sb.exists(top + "/loginfo") ? w.sb.read(top + "/loginfo") : "<none>";
    }
};

TEST_F(AddDirectory, NewDirectoryGoesToTheRepositoryAtOnce)
{
    capture_loginfo();
    // The filter runs in the server's tree.
    w.sb.differs_through_server("loginfo");
    tag("Tbr");
    w.sb.mkdir(w.wc("d/"));
    std::string notice = "Directory " + repo_proj + "/d added to the repository\n"
                         "--> Using per-directory sticky tag `br'\n";

    // Unlike a file, a directory reaches the repository without a commit. The name is given with
    // its trailing slash, while the notice and the entries have it without.
    expect_ok(w.zub({"add", "d/"}), notice);
    EXPECT_TRUE(std::filesystem::is_directory(repo_proj + "/d"));
    EXPECT_EQ(w.read_wc("d/ZUB/Repository"), "proj/d\n");
    EXPECT_EQ(w.read_wc("d/ZUB/Tag"), "Tbr\n");
    EXPECT_EQ(w.read_wc("d/ZUB/Root"), zubtest::root_of(w.repo) + "\n");
    // The parent's new row may stand in the entries or still in the journal, so both are searched.
    std::string parent = w.read_wc("ZUB/Entries") + w.read_wc("ZUB/Entries.Log");
    EXPECT_NE(parent.find("D/d////"), std::string::npos) << parent;
    std::string log = loginfo();
    EXPECT_NE(log.find("- New directory"), std::string::npos) << log;
    EXPECT_NE(log.find(notice), std::string::npos) << log;

    // Once more: the working directory is already there.
    expect_ok_err(w.zub({"add", "d"}), "zub add: d/ZUB already exists\n");
    // An unchanged log shows that the second add did not run the filter again.
    EXPECT_EQ(loginfo(), log);
}

TEST_F(AddDirectory, DirectorySomeoneElseAddedGetsItsZubDirectoryOnly)
{
    capture_loginfo();
    tag("D2024.01.10.00.00.00");
    // The repository already has d, so only the working side is missing. The notice is the same as
    // for a new directory, but nothing was created in the repository and the filter must not run.
    w.sb.mkdir(repo_proj + "/d");
    w.sb.mkdir(w.wc("d"));

    expect_ok(w.zub({"add", "d"}), "Directory " + repo_proj +
                                       "/d added to the repository\n"
                                       "--> Using per-directory sticky date "
                                       "`2024.01.10.00.00.00'\n");
    EXPECT_EQ(w.read_wc("d/ZUB/Repository"), "proj/d\n");
    EXPECT_EQ(w.read_wc("d/ZUB/Tag"), "D2024.01.10.00.00.00\n");
    EXPECT_EQ(loginfo(), "<none>");
}

TEST_F(AddDirectory, NewDirectoryInheritsTheDefaultAttributes)
{
    // Only the D line, the defaults for new files and directories, may pass to d; the F line
    // belongs to f.c alone.
    w.set_fileattr("", "D\t_watched=;_watchers=bob>edit\nFf.c\t_watched=\n");
    w.sb.mkdir(w.wc("d"));
    ASSERT_EQ(w.zub({"-Q", "add", "d"}).status, 0);
    EXPECT_EQ(w.fileattr("d"), "D\t_watched=;_watchers=bob>edit\n");
}

TEST_F(AddDirectory, FilesInTheNewDirectoryAreAddedInTheSameRun)
{
    w.sb.write(w.wc("d/x.c"), "x\n");
    w.sb.write(w.wc("d/y.c"), "y\n");
    // d comes first because a file can be added only once its directory has a ZUB of its own. The
    // repeated d/x.c is an error and makes the status 1, but the earlier additions stand, as the
    // commit below proves.
    Result r = w.zub({"add", "d", "d/x.c", "d/y.c", "d/x.c"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "zub add: scheduling file `d/x.c' for addition\n"
                     "zub add: scheduling file `d/y.c' for addition\n"
                     "zub add: d/x.c has already been entered\n"
                     "zub add: use 'zub commit' to add these files permanently\n");
    // A client records "dummy timestamp" for added files, and "D" (all
    // subdirectories listed) for a directory it made.
    EXPECT_EQ(w.read_wc("d/ZUB/Entries"),
              zubtest::local_or_remote("/x.c/0/Initial x.c//\n/y.c/0/Initial y.c//\n",
                                       "/x.c/0/dummy timestamp//\n/y.c/0/dummy timestamp//\nD\n"));
    ASSERT_EQ(w.zub({"commit", "-m", "both"}).status, 0);
    EXPECT_TRUE(w.sb.exists(repo_proj + "/d/x.c,v"));
    EXPECT_TRUE(w.sb.exists(repo_proj + "/d/y.c,v"));
}
// Both names are refused on the client's side, which leaves nothing to ask a server for. The bare
// sandbox has no working copy, so the root comes from -d alone.
TEST(AddRemote, NothingLeftToAddMeansNoConnection)
{
    zubtest::Sandbox sb;
    // This build cannot reach a server: any attempt would be fatal.
    Result r = sb.run({"-d", ":ext:nohost:/repo", "add", ".", "ZUB"});
    EXPECT_EQ(r.err, "zub add: cannot add special file `.'; skipping\n"
                     "zub add: cannot add special file `ZUB'; skipping\n");
    EXPECT_EQ(r.status, 1);
}

TEST_F(Add, UsageText)
{
    const std::string usage_text = "Usage: zub add [-k rcs-kflag] [-m message] files...\n"
                             "\t-k rcs-kflag\tUse \"rcs-kflag\" to add the file with the specified\n"
                             "\t\t\tkflag.\n"
                             "\t-m message\tUse \"message\" for the creation log.\n"
                             "(Specify the --help global option for a list of other help options)\n";
    // Four ways to the same text: the -H option, no arguments, options without a file, and an
    // unknown option given through the synonym new.
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"-H", "add"}, {"add"}, {"add", "-m", "x"}, {"new", "-z", "f"}}) {
        Result r = w.zub(args);
        EXPECT_EQ(r.status, 1);
        // Other lines may come before the usage text, so the comparison starts at "Usage:".
        // Without that word substr throws, and the test fails as well.
        EXPECT_EQ(r.err.substr(r.err.find("Usage:")), usage_text) << args.back();
    }
}

} // namespace
