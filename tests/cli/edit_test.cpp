// edit, unedit and editors as a user meets them: the working file's mode,
// its copy in ZUB/Base and revision in ZUB/Baserev, the journal ZUB/Notify
// and its delivery into the repository's attribute store, the questions
// unedit asks, and the notify filters run for other watchers.

#include "wc_fixture.h"


using namespace wcfixture;

namespace {

// The editor value of an edit made in dir, its time masked.
std::string editor_value(const std::string &dir)
{
    // The plus sign separates time, host and directory, which is why edit refuses a directory
    // whose name contains one. The word TIME stands where mask_times has replaced the real time.
    return "TIME GMT+" + host() + "+" + dir;
}

TEST(Edit, MakesTheFileWritableKeepsItsCopyAndRecordsTheEditor)
{
    WorkingCopy w;
    Result r = w.zub({"edit", "f.c"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    // The files start out read-only. Here f.c gains the owner's write bit, and g.c, which was not
    // named, has to keep 0444.
    EXPECT_EQ(mode_of(w.wc("f.c")), 0644u);
    EXPECT_EQ(mode_of(w.wc("g.c")), 0444u);
    EXPECT_EQ(w.read_wc("ZUB/Base/f.c"), "f.c text\n");
    // One line for each edited file: a B, the name, and the revision between slashes.
    EXPECT_EQ(w.read_wc("ZUB/Baserev"), "Bf.c/1.1/\n");
    // The notification passes through ZUB/Notify on its way to the repository. Its absence means
    // that it was delivered within the same command.
    EXPECT_FALSE(w.sb.exists(w.wc("ZUB/Notify")));

    // A line of the store is F, the file name, a tab, then attributes joined by semicolons. Within
    // an attribute the user stands before ">" and the data after it. The t in front of tedit,
    // tunedit and tcommit marks watches that last as long as the edit.
    EXPECT_EQ(mask_times(w.fileattr()), "Ff.c\t_editors=" + caller() + ">" +
                                            editor_value(w.sb.cwd()) + ";_watchers=" +
                                            caller() + ">tedit+tunedit+tcommit\n");
}

TEST(Edit, SecondEditCopiesTheFileAgain)
{
    WorkingCopy w;
    ASSERT_EQ(w.zub({"edit", "f.c"}).status, 0);
    // The file is writable after the first edit, so it can be changed before the second one.
    w.sb.write(w.wc("f.c"), "changed\n");
    ASSERT_EQ(w.zub({"edit", "f.c"}).status, 0);
    // The copy holds the text as it was at the latest edit, which is no longer that of revision
    // 1.1. The record in ZUB/Baserev must be neither doubled nor changed.
    EXPECT_EQ(w.read_wc("ZUB/Base/f.c"), "changed\n");
    EXPECT_EQ(w.read_wc("ZUB/Baserev"), "Bf.c/1.1/\n");
}

struct ActionCase {
    std::vector<std::string> options;
    std::string temporary; // the user's "_watchers" value afterwards
};

// The rows have no name, so the options and the expected value identify a failing one.
void PrintTo(const ActionCase &c, std::ostream *os)
{
    for (const std::string &o : c.options)
        *os << o << ' ';
    *os << "-> " << c.temporary;
}

class EditActions : public ::testing::TestWithParam<ActionCase> {};

TEST_P(EditActions, GiveTheTemporaryWatches)
{
    WorkingCopy w;
    std::vector<std::string> args = {"edit"};
    args.insert(args.end(), GetParam().options.begin(), GetParam().options.end());
    args.push_back("f.c");
    Result r = w.zub(args);
    ASSERT_EQ(r.status, 0) << r.err;
    // With no temporary watches the attribute has to be left out altogether, along with the
    // semicolon before it; an empty "_watchers=" would not match.
    std::string watchers = GetParam().temporary.empty()
                               ? std::string()
                               : ";_watchers=" + caller() + ">" + GetParam().temporary;
    EXPECT_EQ(mask_times(w.fileattr()),
              "Ff.c\t_editors=" + caller() + ">" + editor_value(w.sb.cwd()) + watchers + "\n");
}

// Options add up from left to right: "all, none, commit" sets three watches, clears them, then
// adds one, leaving tcommit. The stored order is fixed, so "commit, edit" still gives
// tedit+tcommit. Giving no -a is the same as "all".
INSTANTIATE_TEST_SUITE_P(
    Table, EditActions,
    ::testing::Values(ActionCase{{}, "tedit+tunedit+tcommit"}, ActionCase{{"-a", "none"}, ""},
                      ActionCase{{"-a", "commit", "-a", "edit"}, "tedit+tcommit"},
                      ActionCase{{"-a", "unedit"}, "tunedit"},
                      ActionCase{{"-a", "all"}, "tedit+tunedit+tcommit"},
                      ActionCase{{"-a", "all", "-a", "none", "-a", "commit"}, "tcommit"}));

TEST(Edit, UnderDryRunTouchesNothing)
{
    WorkingCopy w;
    // The file that does not exist is passed over without a word here, whereas a real edit reports
    // it as ignored.
    for (const char *file : {"f.c", "nosuch.c"}) {
        Result r = w.zub({"-n", "edit", file});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "");
    }
    EXPECT_EQ(mode_of(w.wc("f.c")), 0444u);
    EXPECT_FALSE(w.sb.exists(w.wc("ZUB/Base")));
    EXPECT_FALSE(w.sb.exists(w.wc("ZUB/Baserev")));
    EXPECT_FALSE(w.sb.exists(w.wc("ZUB/Notify")));
    EXPECT_EQ(w.fileattr(), "<none>");
}

TEST(Edit, LocalStaysInTheDirectory)
{
    WorkingCopy w;
    // No file is named, so edit takes every file of the directory. With -l it has to stop short of
    // sub.
    ASSERT_EQ(w.zub({"edit", "-l"}).status, 0);
    EXPECT_EQ(mode_of(w.wc("f.c")), 0644u);
    EXPECT_EQ(mode_of(w.wc("g.c")), 0644u);
    EXPECT_EQ(mode_of(w.wc("sub/h.c")), 0444u);
    EXPECT_EQ(w.fileattr("sub"), "<none>");
    // The later of the two options wins, so -R undoes -l and the file in sub is edited as well.
    // f.c and g.c are simply edited a second time.
    ASSERT_EQ(w.zub({"edit", "-l", "-R"}).status, 0);
    EXPECT_EQ(mode_of(w.wc("sub/h.c")), 0644u);
    EXPECT_NE(w.fileattr("sub").find("Fh.c\t_editors="), std::string::npos);
}

TEST(Edit, MissingFileIsIgnored)
{
    WorkingCopy w;
    // The file that does not exist comes first, to show that edit carries on to the next name and
    // still ends with status 0.
    Result r = w.zub({"edit", "nosuch.c", "f.c"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "zub edit: no such file nosuch.c; ignored\n");
    EXPECT_EQ(mode_of(w.wc("f.c")), 0644u);
    EXPECT_EQ(w.fileattr().find("Fnosuch.c"), std::string::npos);
}

TEST(Edit, RefusesADirectoryWithAReservedCharacter)
{
    // These characters have a meaning in the store: plus splits the editor's value, comma splits
    // users, ">" follows the user, semicolon and equals split attributes, and tab ends the file
    // name. The directory becomes part of an editor's value, so a path holding one of them could
    // not be read back.
    for (const std::string name : {"a+b", "a,b", "a>b", "a;b", "a=b", "a\tb"}) {
        WorkingCopy w(WorkingCopy::Layout{{"", {"f.c"}}});
        // The working copy moved into a directory of that name.
        std::string dir = w.sb.top() + "/" + name;
        // The working directory above proj is renamed, so the character sits in the middle of the
        // path and not in its last part.
        ASSERT_EQ(rename((w.sb.top() + "/work").c_str(), dir.c_str()), 0);
        w.sb.chdir(name + "/proj");
        Result r = w.zub({"edit", "f.c"});
        EXPECT_EQ(r.status, 1) << name;
        // The directory is printed as it is, even with a real tab in it, while the list of
        // characters shows tab and newline as a backslash and a letter.
        EXPECT_EQ(r.err, "zub [edit aborted]: current directory (" + dir +
                             "/proj) contains an invalid character (+,>;=\\t\\n)\n")
            << name;
        // The check has to come before any change: the file is still read-only and no journal line
        // was left behind.
        EXPECT_EQ(mode_of(dir + "/proj/f.c"), 0444u);
        EXPECT_FALSE(w.sb.exists(dir + "/proj/ZUB/Notify"));
    }
}

// A journal written by hand: two notifications and lines that are not.
const std::string journal = "Ef.c\tMon Jan  1 00:00:00 2024 GMT\tfarhost\t/far/dir\tEC\n"
                            "\n"
                            "Xg.c no tabs\n"
                            "Eg.c\tMon Jan  1 00:00:00 2024 GMT\tfarhost\n"
                            "Ug.c\tTue Jan  2 00:00:00 2024 GMT\tfarhost\t/far/dir\t\n";

TEST(Delivery, AppliesAHandWrittenJournalExactly)
{
    SKIP_IF_REMOTE("the client sends each line with a tab, and the server refuses the short "
                   "ones as a misformed Notify request");
    WorkingCopy w;
    // The caller already has an older edit of g.c, a permanent watch on edit and a temporary one
    // on unedit. This gives the U line of the journal something to remove.
    w.set_fileattr("", "Fg.c\t_editors=" + caller() + ">old+h+/d;_watchers=" + caller() +
                           ">edit+tunedit\n");
    w.sb.write(w.wc("ZUB/Notify"), journal);
    // Nothing to unedit: only the delivery runs.
    Result r = w.zub({"unedit"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // The first line's letters "EC" turn into tedit+tcommit for f.c. The U line drops the editor
    // and tunedit of g.c and leaves the permanent edit watch. The empty line, the X line and the E
    // line without a directory have no effect. g.c comes first because it was already in the
    // store, and f.c is added after it.
    EXPECT_EQ(w.fileattr(), "Fg.c\t_watchers=" + caller() + ">edit\nFf.c\t_editors=" + caller() +
                                ">Mon Jan  1 00:00:00 2024 GMT+farhost+/far/dir;_watchers=" +
                                caller() + ">tedit+tcommit\n");
    // The journal is removed as a whole, although some of its lines were passed over.
    EXPECT_FALSE(w.sb.exists(w.wc("ZUB/Notify")));
}

TEST(Delivery, DryRunKeepsTheJournal)
{
    WorkingCopy w;
    w.sb.write(w.wc("ZUB/Notify"), journal);
    // Both commands would deliver the pending journal without -n. With it the journal and the
    // store must both stay as they were.
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"-n", "unedit"}, {"-n", "edit", "f.c"}}) {
        Result r = w.zub(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(w.read_wc("ZUB/Notify"), journal);
        EXPECT_EQ(w.fileattr(), "<none>");
    }
}

TEST(Delivery, JournalStaysWhenTheStoreCannotBeWritten)
{
    WorkingCopy w;
    // A directory where the store's file should be: it can be neither read
    // nor replaced.
    w.sb.mkdir(w.repo + "/proj/ZUB/fileattr");
    Result r = w.zub({"edit", "-a", "commit", "-a", "edit", "f.c"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("cannot write " + w.repo + "/proj/ZUB/fileattr"), std::string::npos)
        << r.err;
    // The undelivered line has to survive for a later try. Its last field holds the first letters
    // of the temporary watches in a fixed order: "-a commit -a edit" is written as EC.
    EXPECT_EQ(mask_times(w.read_wc("ZUB/Notify")),
              "Ef.c\tTIME GMT\t" + host() + "\t" + w.sb.cwd() + "\tEC\n");

    // Once the store can be written, the next command delivers the line.
    std::filesystem::remove(w.repo + "/proj/ZUB/fileattr");
    // g.c was not being edited, so this unedit has nothing of its own to record. What it does is
    // deliver the line left over for f.c.
    r = w.zub({"unedit", "g.c"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(w.sb.exists(w.wc("ZUB/Notify")));
    EXPECT_NE(w.fileattr().find("_watchers=" + caller() + ">tedit+tcommit\n"), std::string::npos)
        << w.fileattr();
}

TEST(Unedit, RevertsAnUnchangedFile)
{
    WorkingCopy w;
    // Two files are edited and one is reverted, so the checks below can tell removing one record
    // from clearing them all.
    ASSERT_EQ(w.zub({"edit", "f.c", "g.c"}).status, 0);
    Result r = w.zub({"unedit", "f.c"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(mode_of(w.wc("f.c")), 0444u);
    EXPECT_EQ(w.read_wc("f.c"), "f.c text\n");
    EXPECT_FALSE(w.sb.exists(w.wc("ZUB/Base/f.c")));
    EXPECT_EQ(w.read_wc("ZUB/Baserev"), "Bg.c/1.1/\n");
    // The entry has to carry this fixed time after the revert; a time taken from the clock during
    // the unedit would not match.
    EXPECT_NE(w.read_wc("ZUB/Entries").find("/f.c/1.1/Wed Jan 10 00:00:00 2024//\n"),
              std::string::npos);
    // Only g.c stays edited.
    std::string attrs = w.fileattr();
    // With the editor and the temporary watches gone f.c has no attributes left, and its whole
    // line has to disappear, not just the values.
    EXPECT_EQ(attrs.find("Ff.c"), std::string::npos) << attrs;
    EXPECT_NE(attrs.find("Fg.c\t_editors="), std::string::npos) << attrs;
}

TEST(Unedit, OfAnUneditedFileDoesNothing)
{
    WorkingCopy w;
    // Without an earlier edit there is no question, no journal and no store, and it is not an
    // error.
    Result r = w.zub({"unedit", "f.c"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(w.sb.exists(w.wc("ZUB/Notify")));
    EXPECT_EQ(w.fileattr(), "<none>");
}

TEST(Unedit, AsksBeforeThrowingChangesAway)
{
    WorkingCopy w;
    ASSERT_EQ(w.zub({"edit", "sub/h.c"}).status, 0);
    w.sb.write(w.wc("sub/h.c"), "my work\n");
    // Kept with its real times, so the comparison after the refusal would notice even a record
    // rewritten with the same content but a new time.
    std::string attrs = w.fileattr("sub");

    // Answering no must leave all of it in place: the changed text, the write permission, the
    // saved copy and the record in the store.
    Result no = w.zub({"unedit", "sub/h.c"}, "n\n");
    EXPECT_EQ(no.status, 0);
    EXPECT_EQ(no.out, "sub/h.c has been modified; revert changes? ");
    EXPECT_EQ(w.read_wc("sub/h.c"), "my work\n");
    EXPECT_EQ(mode_of(w.wc("sub/h.c")), 0644u);
    EXPECT_EQ(w.read_wc("sub/ZUB/Base/h.c"), "h.c text\n");
    EXPECT_EQ(w.fileattr("sub"), attrs);

    Result yes = w.zub({"unedit", "sub/h.c"}, "y\n");
    EXPECT_EQ(yes.status, 0);
    EXPECT_EQ(yes.out, "sub/h.c has been modified; revert changes? ");
    // The text comes back from the copy saved at the edit, and the file returns to read-only.
    EXPECT_EQ(w.read_wc("sub/h.c"), "h.c text\n");
    EXPECT_EQ(mode_of(w.wc("sub/h.c")), 0444u);
    // h.c had the one record in this directory, so nothing of the store remains once it is
    // withdrawn.
    EXPECT_EQ(w.fileattr("sub"), "<none>");
}

TEST(Unedit, WithoutTheBaserevRecordAsksForAnUpdate)
{
    WorkingCopy w;
    ASSERT_EQ(w.zub({"edit", "f.c"}).status, 0);
    // The saved copy of f.c is still there, but the record of which revision it belongs to has
    // been replaced by one for another file.
    w.sb.write(w.wc("ZUB/Baserev"), "Bother.c/1.1/\n");
    std::string entries = w.read_wc("ZUB/Entries");
    Result r = w.zub({"unedit", "f.c"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "zub unedit: f.c not mentioned in ZUB/Baserev\n"
                     "zub unedit: run update to complete the unedit\n");
    // The working file is gone while its line in ZUB/Entries is unchanged, which is why the user
    // is told to run update. The record for other.c must not be disturbed.
    EXPECT_FALSE(w.sb.exists(w.wc("f.c")));
    EXPECT_EQ(w.read_wc("ZUB/Baserev"), "Bother.c/1.1/\n");
    EXPECT_EQ(w.read_wc("ZUB/Entries"), entries);
}

// ---- Notify filters ----

// A filter that appends its arguments and its input to log.
const char recorder[] = "#!/bin/sh\n"
                        "log=$1; shift\n"
                        "{ printf 'argc=%s\\n' $#; for a; do printf 'arg=[%s]\\n' \"$a\"; done; cat; }"
                        " >> \"$log\"\n";

class Filters : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The script takes its first argument as the log's path and shifts it off, so argc and the
        // arg lines cover just what follows it. It appends, so two runs leave two blocks in the
        // log.
        w.sb.write(script, recorder);
        ::chmod(script.c_str(), 0755);
        notify_file("ALL " + script + " " + log + " %s\n");
    }
    // Replaces the whole file, so a test that calls this drops the line written by SetUp.
    void notify_file(const std::string &text) { w.sb.write(w.repo + "/ZUBROOT/notify", text); }
    // A filter that did not run leaves no log, which reads the same as an empty one.
    std::string logged() const { return w.sb.exists(log) ? w.sb.read(log) : ""; }
    // The text the filter receives on its standard input. It follows the argument lines in the log
    // because the script ends with cat.
    std::string message(const std::string &type) const
    {
        return "proj f.c\n---\nTriggered " + type + " watch on " + w.repo + "/proj\nBy " +
               caller() + "\n";
    }

    // Has to be declared before script and log: members are initialised in the order of
    // declaration, and both paths are built from its sandbox.
    WorkingCopy w{WorkingCopy::Layout{{"", {"f.c"}}}};
    std::string script = w.sb.top() + "/rec.sh";
    std::string log = w.sb.top() + "/log";
};

TEST_F(Filters, TellOtherWatchersWithTheFourLineMessage)
{
    // Both bob and the caller watch for edits. The log below holds a single block, for bob, since
    // the caller is not told of their own action.
    w.set_fileattr("", "Ff.c\t_watchers=bob>edit+commit," + caller() + ">edit\n");
    Result r = w.zub({"edit", "f.c"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(logged(), "argc=1\narg=[bob]\n" + message("edit"));
}

TEST_F(Filters, UseTheAddressOfTheUsersFile)
{
    // The name must match in full, so bobby is not bob, and the first line for bob wins over the
    // second. The address ends at the next colon, which leaves "Bob B." out of it.
    w.sb.write(w.repo + "/ZUBROOT/users",
               "bobby:wrong@example.org\nbob:bob@example.org:Bob B.\nbob:second@example.org\n");
    w.set_fileattr("", "Ff.c\t_watchers=bob>unedit\n");
    ASSERT_EQ(w.zub({"edit", "f.c"}).status, 0);
    // bob watches unedit and not edit, so the first command must not run the filter.
    EXPECT_EQ(logged(), "");
    ASSERT_EQ(w.zub({"unedit", "f.c"}).status, 0);
    EXPECT_EQ(logged(), "argc=1\narg=[bob@example.org]\n" + message("unedit"));
}

struct WatchCase {
    std::string watchers;
    std::string told; // type text, or "" when nobody is told
};

void PrintTo(const WatchCase &c, std::ostream *os) { *os << c.watchers; }

// Takes the script and repository from Filters and adds the parameter through WithParamInterface,
// since Filters is already a test fixture.
class FilterWatches : public Filters, public ::testing::WithParamInterface<WatchCase> {};

TEST_P(FilterWatches, PermanentWinsOverTemporary)
{
    w.set_fileattr("", "Ff.c\t_watchers=" + GetParam().watchers + "\n");
    ASSERT_EQ(w.zub({"edit", "f.c"}).status, 0);
    EXPECT_EQ(logged(), GetParam().told.empty()
                            ? ""
                            : "argc=1\narg=[bob]\n" + message(GetParam().told));
}

// With both edit and tedit, in either order, bob is told once and as a permanent watcher. With
// tedit alone the message says "temporary edit". Watches on other actions do not count, and
// neither does one held by the caller.
INSTANTIATE_TEST_SUITE_P(Table, FilterWatches,
                         ::testing::Values(WatchCase{"bob>tedit+edit", "edit"},
                                           WatchCase{"bob>edit+tedit", "edit"},
                                           WatchCase{"bob>tedit", "temporary edit"},
                                           WatchCase{"bob>unedit+commit+tunedit", ""},
                                           WatchCase{caller() + ">edit", ""}));

TEST_F(Filters, RunEveryAllLineAndTheDefault)
{
    w.set_fileattr("", "Ff.c\t_watchers=bob>edit\n");
    std::string run = script + " " + log;
    // The word before %s is joined to the address, so the single argument shows which line ran:
    // "all%s" becomes allbob. In the first row DEFAULT is written first yet runs last, so it has
    // to wait until the other lines have been read. In the second row ^proj matches, which rules
    // DEFAULT out but not ALL.
    struct {
        std::string notify;
        std::string tags; // the first argument of each run, in order
    } cases[] = {
        {"DEFAULT " + run + " default%s\nALL " + run + " all%s\n", "[allbob][defaultbob]"},
        {"^proj " + run + " proj%s\nDEFAULT " + run + " default%s\nALL " + run + " all%s\n",
         "[projbob][allbob]"},
        {"^other " + run + " other%s\n", ""},
    };
    for (const auto &c : cases) {
        notify_file(c.notify);
        // Emptied for each round because the script appends. f.c stays edited from one round to
        // the next, and a repeated edit still has to notify.
        w.sb.write(log, "");
        ASSERT_EQ(w.zub({"edit", "f.c"}).status, 0);
        std::string tags;
        std::istringstream in(logged());
        // Picks the argument lines out of the log and drops the four characters of "arg=", leaving
        // the brackets that separate one run from the next.
        for (std::string line; std::getline(in, line);)
            if (line.rfind("arg=", 0) == 0)
                tags += line.substr(4);
        EXPECT_EQ(tags, c.tags) << c.notify;
    }
}

TEST_F(Filters, GiveAnAddressToTheFilterAsOneLiteralWord)
{
    // Holds blanks, a semicolon, both forms of command substitution, both quotes, a backslash and
    // a variable. Each touch has a file of its own, so a failure shows which part the shell acted
    // on.
    const std::string address = "x y;touch " + w.sb.top() + "/pwned $(touch " + w.sb.top() +
                                "/pwned2) `touch " + w.sb.top() + "/pwned3` 'q' \"d\" \\ $HOME";
    w.sb.write(w.repo + "/ZUBROOT/users", "bob:" + address + "\n");
    w.set_fileattr("", "Ff.c\t_watchers=bob>edit\n");
    Result r = w.zub({"edit", "f.c"});
    EXPECT_EQ(r.status, 0) << r.err;
    // argc=1 shows that the blanks did not split the address, and the bracketed text shows that it
    // arrived unchanged.
    EXPECT_EQ(logged(), "argc=1\narg=[" + address + "]\n" + message("edit"));
    for (const char *f : {"/pwned", "/pwned2", "/pwned3"})
        EXPECT_FALSE(w.sb.exists(w.sb.top() + f)) << f;
}

// A value set with -s reaches the filter once expanded, as one word.
TEST_F(Filters, GiveAVariableToTheFilterAsOneLiteralWord)
{
    // Ends in a reference to the second variable, y. If the expanded text were scanned again,
    // "expanded twice" would appear in the log in its place.
    const std::string value = "a b;touch " + w.sb.top() + "/pwned `touch " + w.sb.top() +
                              "/pwned2` $HOME ${=y}";
    notify_file("ALL " + script + " " + log + " ${=x} %s\n");
    w.set_fileattr("", "Ff.c\t_watchers=bob>edit\n");
    Result r = w.zub({"-s", "x=" + value, "-s", "y=expanded twice", "edit", "f.c"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The value and bob's address arrive as two separate arguments, so neither was split or joined
    // to the other.
    EXPECT_EQ(logged(), "argc=2\narg=[" + value + "]\narg=[bob]\n" + message("edit"));
    for (const char *f : {"/pwned", "/pwned2"})
        EXPECT_FALSE(w.sb.exists(w.sb.top() + f)) << f;
}

TEST_F(Filters, ThatDoNotReadTheirInputDoNotEndTheCommand)
{
    // The command true exits without reading, so writing the message to it can hit a closed pipe,
    // which by default would kill the writer with a signal.
    notify_file("ALL true %s\n");
    w.set_fileattr("", "Ff.c\t_watchers=bob>edit+unedit\n");
    // Whether the filter ends before or after the message is written depends on timing, so one run
    // would prove little. Even rounds edit and odd rounds unedit, which makes every round trigger
    // one of bob's watches.
    for (int i = 0; i < 10; ++i) {
        Result r = w.zub({i % 2 == 0 ? "edit" : "unedit", "f.c"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_FALSE(w.sb.exists(w.wc("ZUB/Notify")));
    }
    // The last round, i = 9, is an unedit, so the caller's records are gone and bob's permanent
    // watches are left as they were set.
    EXPECT_EQ(w.fileattr(), "Ff.c\t_watchers=bob>edit+unedit\n");
}

// ---- The editors listing ----

struct ListingCase {
    std::string attrs;
    std::string out;
};

void PrintTo(const ListingCase &c, std::ostream *os) { *os << c.attrs; }

class EditorsListing : public ::testing::TestWithParam<ListingCase> {};

TEST_P(EditorsListing, PrintsOneLinePerEditor)
{
    WorkingCopy w;
    // The attributes are put into sub while the command runs from the directory above, so the
    // listing has to descend and print the path with its directory.
    w.set_fileattr("sub", GetParam().attrs);
    Result r = w.zub({"editors"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, GetParam().out);
    EXPECT_EQ(r.err, "");
}

// The first editor of a file follows its path; further ones start with a tab in place of the path.
// The plus signs of the value are printed as tabs. An entry without ">" such as "junk" is printed
// as it stands. Editors on the D line belong to no file and are not listed, and nor is a file that
// has just watchers.
INSTANTIATE_TEST_SUITE_P(
    Table, EditorsListing,
    ::testing::Values(
        ListingCase{"Fh.c\t_editors=alice>Mon Jan  1 00:00:00 2024 GMT+h1+/d1\n",
                    "sub/h.c\talice\tMon Jan  1 00:00:00 2024 GMT\th1\t/d1\n"},
        ListingCase{"Fh.c\t_watched=;_editors=alice>t1+h1+/d1,bob>t2+h2+/d2;_watchers=x>edit\n",
                    "sub/h.c\talice\tt1\th1\t/d1\n\tbob\tt2\th2\t/d2\n"},
        ListingCase{"Fh.c\t_editors=alice>t1+h1+/d1,junk\n", "sub/h.c\talice\tt1\th1\t/d1\n\tjunk\n"},
        ListingCase{"Fh.c\t_watchers=alice>edit\nD\t_editors=alice>t+h+/d\n", ""}));

TEST(Editors, ListsWhatEditRecorded)
{
    WorkingCopy w;
    ASSERT_EQ(w.zub({"edit", "g.c"}).status, 0);
    Result r = w.zub({"editors", "-l"});
    EXPECT_EQ(r.status, 0);
    // The same host and directory that edit recorded, read back through the command instead of
    // from the store.
    EXPECT_EQ(mask_times(r.out),
              "g.c\t" + caller() + "\tTIME GMT\t" + host() + "\t" + w.sb.cwd() + "\n");
}

TEST(Editors, UsageOnABadOption)
{
    WorkingCopy w;
    Result r = w.zub({"editors", "-x"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    // Searched for and not compared whole, because a message about the unknown option may stand
    // before the usage text.
    EXPECT_NE(r.err.find("Usage: zub editors [-lR] [<file>]...\n"
                         "-l\tProcess this directory only (not recursive).\n"
                         "-R\tProcess directories recursively (default).\n"
                         "(Specify the --help global option for a list of other help options.)\n"),
              std::string::npos)
        << r.err;
}

TEST(Edit, UsageOnABadAction)
{
    WorkingCopy w;
    Result r = w.zub({"edit", "-a", "everything", "f.c"});
    EXPECT_EQ(r.status, 1);
    // Here the option itself is valid and its value is what gets refused, so the usage text is all
    // that appears and it can be compared whole.
    EXPECT_EQ(r.err, "Usage: zub edit [-lR] [-a <action>]... [<file>]...\n"
                     "-l\tLocal directory only, not recursive.\n"
                     "-R\tProcess directories recursively (default).\n"
                     "-a\tSpecify action to register for temporary watch, one of:\n"
                     "  \t`edit', `unedit', `commit', `all', or `none' (defaults to `all').\n"
                     "(Specify the --help global option for a list of other help options.)\n");
    // The action is checked before any file is touched.
    EXPECT_EQ(mode_of(w.wc("f.c")), 0444u);
}

} // namespace
