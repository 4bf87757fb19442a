// remove as a user meets it: what each file's state allows, -f, -l, the
// quiet flags, additions taken back, and a removal made permanent by commit.

#include "wc_fixture.h"

#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

using namespace wcfixture;

namespace {

// Runs remove against a small checked-out project and compares messages, exit status and the
// entries records left behind. Tests first arrange a state, by deleting files behind zub's back or
// by rewriting ZUB/Entries, and then run the command. Plain cases are rows of a table run by one
// parameterized test. Those that need several commands or look at other files are tests of their
// own. The helpers are public because the table's setup functions, which are not members, call
// them on the running fixture.
class Remove : public ::testing::Test {
public:
    WorkingCopy w; // f.c, g.c and sub/h.c at 1.1
    // Built from w.repo, so it must stay declared after w: members are initialized in declaration
    // order.
    std::string repo_proj = w.repo + "/proj";

    // Deletes the working file only and leaves its entry, which is the state remove expects. The
    // result of unlink is ignored, so a misspelt name goes unnoticed here.
    void drop(const std::string &rel) { ::unlink(w.wc(rel).c_str()); }
    // Replaces the whole file: records not in text, such as those of g.c and sub, are gone
    // afterwards. The journal is not touched.
    void entries(const std::string &text) { w.sb.write(w.wc("ZUB/Entries"), text); }
    // The current entries file with its journal.
    std::string all_entries() const
    {
        std::string log = w.read_wc("ZUB/Entries.Log");
        return w.read_wc("ZUB/Entries") + (log == "<none>" ? "" : log);
    }
};

// The time stamp field of the entries. Scheduling a removal keeps it and only puts a minus before
// the revision: /f.c/1.1/ becomes /f.c/-1.1/.
const std::string jan10 = "Wed Jan 10 00:00:00 2024";

struct RemoveCase {
    const char *name;
    std::function<void(Remove &)> setup;
    std::vector<std::string> args; // after "zub"
    std::string err;
    std::string entries_after; // "" when ZUB/Entries and its log must be unchanged
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// RemoveCase. Without it, a failure would print the parameter as raw bytes.
void PrintTo(const RemoveCase &c, std::ostream *os) { *os << c.name; }

class RemoveTable : public Remove, public ::testing::WithParamInterface<RemoveCase> {};

TEST_P(RemoveTable, ReportsAndAlwaysSucceeds)
{
    const RemoveCase &c = GetParam();
    c.setup(*this);
    // Taken after the setup, which may itself rewrite the entries, so that only changes made by
    // remove count.
    std::string before = all_entries();
    Result r = w.zub(c.args);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 0);
    // Unchanged means byte for byte, journal included. An expected change is compared as sorted
    // lines, so record order is free, but the records must be in ZUB/Entries itself and not only
    // in its journal.
    if (c.entries_after.empty())
        EXPECT_EQ(all_entries(), before);
    else
        EXPECT_EQ(sorted_lines(w.read_wc("ZUB/Entries")),
                  sorted_lines(zubtest::client_entries(c.entries_after)));
}

std::vector<RemoveCase> remove_cases()
{
    auto gone = [](Remove &fx) { fx.drop("f.c"); };
    auto both_gone = [](Remove &fx) {
        fx.drop("f.c");
        fx.drop("g.c");
    };
    // The rows pin down what the quiet flags drop. -q silences the line for a single file but
    // keeps the closing advice to commit. -Q drops that advice too, yet the count of files still
    // present and the sticky refusals are printed even then.
    return {
        {"OneScheduled", gone, {"remove", "f.c"},
         "zub remove: scheduling `f.c' for removal\n"
         "zub remove: use 'zub commit' to remove this file permanently\n",
         "/f.c/-1.1/" + jan10 + "//\n/g.c/1.1/" + jan10 + "//\nD/sub////\n"},
        {"TwoScheduled", both_gone, {"remove", "f.c", "g.c"},
         "zub remove: scheduling `f.c' for removal\n"
         "zub remove: scheduling `g.c' for removal\n"
         "zub remove: use 'zub commit' to remove these files permanently\n",
         "/f.c/-1.1/" + jan10 + "//\n/g.c/-1.1/" + jan10 + "//\nD/sub////\n"},
        {"QuietKeepsTheClosingLine", gone, {"-q", "remove", "f.c"},
         "zub remove: use 'zub commit' to remove this file permanently\n",
         "/f.c/-1.1/" + jan10 + "//\n/g.c/1.1/" + jan10 + "//\nD/sub////\n"},
        {"BigQSaysNothing", gone, {"-Q", "remove", "f.c"}, "",
         "/f.c/-1.1/" + jan10 + "//\n/g.c/1.1/" + jan10 + "//\nD/sub////\n"},
        {"StillThere", [](Remove &) {}, {"remove", "f.c"},
         "zub remove: file `f.c' still in working directory\n"
         "zub remove: 1 file exists; remove it first\n",
         ""},
        {"StillThereTwiceUnderQ", [](Remove &) {}, {"-q", "remove", "f.c", "g.c"},
         "zub remove: 2 files exist; remove them first\n", ""},
        {"StillThereUnderBigQ", [](Remove &) {}, {"-Q", "remove", "f.c"},
         "zub remove: 1 file exists; remove it first\n", ""},
        {"Unknown", [](Remove &) {}, {"remove", "ghost.c"},
         "zub remove: nothing known about `ghost.c'\n", ""},
        {"AlreadyScheduled",
         [](Remove &fx) {
             // The minus before the revision marks a removal already scheduled. A second remove
             // must neither repeat it nor toggle it back.
             fx.entries("/f.c/-1.1/" + jan10 + "//\n");
             fx.drop("f.c");
         },
         {"remove", "f.c"}, "zub remove: file `f.c' already scheduled for removal\n", ""},
        {"NumericStickyTag",
         [](Remove &fx) {
             // In the last field, T introduces a tag and the message shows it without that letter:
             // T1.1 is reported as `1.1'. A tag that is a revision number blocks removal, while
             // the branch tag Tbr below does not.
             fx.entries("/f.c/1.1/" + jan10 + "//T1.1\n");
             fx.drop("f.c");
         },
         {"-Q", "remove", "f.c"},
         "zub remove: cannot remove file `f.c' which has a numeric sticky tag of `1.1'\n", ""},
        {"StickyDate",
         [](Remove &fx) {
             // D in the last field introduces a date instead of a tag, and it is refused with its
             // own message.
             fx.entries("/f.c/1.1/" + jan10 + "//D2024.01.10.00.00.00\n");
             fx.drop("f.c");
         },
         {"-Q", "remove", "f.c"},
         "zub remove: cannot remove file `f.c' which has a sticky date of "
         "`2024.01.10.00.00.00'\n",
         ""},
        {"StickyBranchAllowsIt",
         [](Remove &fx) {
             // What follows the time stamp, the -kb option and the tag must all survive
             // scheduling. Only the revision changes.
             fx.entries("/f.c/1.1/" + jan10 + "+=/-kb/Tbr\n");
             fx.drop("f.c");
             // A client's response lists the working subdirectories that its
             // directory's entries left out: checked below.
             fx.w.sb.differs_through_server("work/proj/ZUB/Entries");
         },
         {"-Q", "remove", "f.c"}, "",
         "/f.c/-1.1/" + jan10 + "+=/-kb/Tbr\n" + zubtest::local_or_remote("", "D/sub////\n")},
        {"ForceDeletesFirst", [](Remove &) {}, {"remove", "-f", "f.c"},
         "zub remove: scheduling `f.c' for removal\n"
         "zub remove: use 'zub commit' to remove this file permanently\n",
         "/f.c/-1.1/" + jan10 + "//\n/g.c/1.1/" + jan10 + "//\nD/sub////\n"},
        {"EveryDirectoryIsAnnounced", [](Remove &) {}, {"remove"},
         "zub remove: Removing .\n"
         "zub remove: file `f.c' still in working directory\n"
         "zub remove: file `g.c' still in working directory\n"
         "zub remove: Removing sub\n"
         "zub remove: file `sub/h.c' still in working directory\n"
         "zub remove: 3 files exist; remove them first\n",
         ""},
        {"LocalStaysHere", [](Remove &) {}, {"remove", "-l"},
         "zub remove: Removing .\n"
         "zub remove: file `f.c' still in working directory\n"
         "zub remove: file `g.c' still in working directory\n"
         "zub remove: 2 files exist; remove them first\n",
         ""},
        {"RecursiveAgainAfterLocal", [](Remove &) {}, {"-q", "remove", "-l", "-R"},
         "zub remove: 3 files exist; remove them first\n", ""},
    };
}

INSTANTIATE_TEST_SUITE_P(Cases, RemoveTable, ::testing::ValuesIn(remove_cases()),
                         [](const ::testing::TestParamInfo<RemoveCase> &p) {
                             // The row's name becomes part of the test's name, so names must be
                             // unique and made of letters, digits or underscores.
                             return std::string(p.param.name);
                         });

// With -n the deletion that -f asks for is skipped, so remove then finds the file present and
// refuses it like any other.
TEST_F(Remove, ForceUnderNoExecDeletesNothing)
{
    Result r = w.zub({"-n", "remove", "-f", "f.c"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "zub remove: file `f.c' still in working directory\n"
                     "zub remove: 1 file exists; remove it first\n");
    EXPECT_EQ(w.read_wc("f.c"), "f.c text\n");
}

TEST_F(Remove, AdditionIsTakenBackWithItsMessage)
{
    SKIP_IF_REMOTE("the add message stays in the server's tree: no response brings ZUB/<file>,t to the "
                   "client");
    w.sb.write(w.wc("new.c"), "x\n");
    ASSERT_EQ(w.zub({"add", "-m", "why", "new.c"}).status, 0);
    // Checked first, because the later test that the message file is gone would otherwise pass
    // without one ever having existed.
    ASSERT_TRUE(w.sb.exists(w.wc("ZUB/new.c,t")));
    drop("new.c");
    drop("f.c");

    Result r = w.zub({"remove", "new.c", "f.c"});
    EXPECT_EQ(r.status, 0);
    // Only the file that was in the repository waits for a commit.
    EXPECT_EQ(r.err, "zub remove: removed `new.c'\n"
                     "zub remove: scheduling `f.c' for removal\n"
                     "zub remove: use 'zub commit' to remove this file permanently\n");
    EXPECT_FALSE(w.sb.exists(w.wc("ZUB/new.c,t")));
    // Searches the journal as well, since a leftover record for new.c could be in either place.
    EXPECT_EQ(all_entries().find("new.c"), std::string::npos) << all_entries();
}

TEST_F(Remove, CommitMakesTheRemovalPermanentAndAddBringsItBack)
{
    drop("g.c");
    ASSERT_EQ(w.zub({"-q", "remove", "g.c"}).status, 0);
    Result r = w.zub({"commit", "-m", "gone"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(w.sb.exists(repo_proj + "/g.c,v"));
    // Fatal on failure, because the next line reads this file. The commit moves the history into
    // Attic and records a dead state there.
    ASSERT_TRUE(w.sb.exists(repo_proj + "/Attic/g.c,v"));
    EXPECT_NE(w.sb.read(repo_proj + "/Attic/g.c,v").find("state dead;"), std::string::npos);
    EXPECT_EQ(all_entries().find("g.c"), std::string::npos) << all_entries();

    // The dead file comes back from its last living revision.
    r = w.zub({"add", "g.c"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "U g.c\n");
    EXPECT_EQ(w.read_wc("g.c"), "g.c text\n");
}

TEST_F(Remove, UsageText)
{
    Result r = w.zub({"remove", "-x"});
    EXPECT_EQ(r.status, 1);
    // The first line begins with "remove:" and not "zub remove:", unlike the command's own
    // messages. The whole text goes to standard error.
    EXPECT_EQ(r.err, "remove: invalid option -- 'x'\n"
                     "Usage: zub remove [-flR] [files...]\n"
                     "\t-f\tDelete the file before removing it.\n"
                     "\t-l\tProcess this directory only (not recursive).\n"
                     "\t-R\tProcess directories recursively.\n"
                     "(Specify the --help global option for a list of other help options)\n");
}

} // namespace
