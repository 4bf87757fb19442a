// admin as a user meets it: each option applied to a small archive and
// read back with the standalone rlog and co, revisions outdated in every
// range form the same way the standalone rcs does it, failures that leave
// the archive byte for byte as it was, and the command-line refusals.

#include "archives.h"
#include "harness.h"
#include "../unit/testutil.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

using zubtest::Result;
using zubtest::Sandbox;
namespace fs = std::filesystem;

namespace {

using archives::archive;
using archives::Rev;

// Indexed so that FIVE[i - 1] is the text of revision 1.i: FIVE[0] is 1.1 and FIVE[4] is 1.5, the
// head. The tests' loops depend on that order. No two texts are equal, so reading back the wrong
// revision always shows up as a mismatch.
const std::vector<Rev> FIVE = {{"a\n"}, {"a\nb\n"}, {"a\nb\nc\n"}, {"b\nc\nd\n"}, {"c\nd\ne\n"}};

// Requires all three programs even where a test runs only two of them, so the tests that compare
// with them are either fully possible or skipped.
bool have_rcs_tools()
{
    return access("/usr/bin/rlog", X_OK) == 0 && access("/usr/bin/co", X_OK) == 0 &&
           access("/usr/bin/rcs", X_OK) == 0;
}

// Only standard output takes part in the comparisons; complaints from the standalone tools are
// dropped.
std::string capture(const std::string &cmd)
{
    return zubtest::shell_output(cmd + " 2>/dev/null");
}

// A repository with proj/f.c (1.1-1.5, tag rel:1.2) and proj/g.c (1.1),
// and a working copy of it in work/proj, where later runs happen.
struct AdminRepo {
    Sandbox sb;
    std::string repo;

    // The order matters: init must create the repository before archives are placed in it by hand,
    // and both archives must be there before the checkout, or the working copy would lack them.
    // The checkout runs in work so that it creates work/proj. EXPECT is used because gtest's
    // ASSERT macros return from the function, which a constructor does not permit.
    AdminRepo()
    {
        repo = sb.top() + "/repo";
        Result r = sb.run({"-d", repo, "init"});
        EXPECT_EQ(r.status, 0) << r.err;
        sb.write(repo + "/proj/f.c,v", archive(FIVE, "\n\trel:1.2"));
        sb.write(repo + "/proj/g.c,v", archive({{"g\n"}}));
        sb.chdir("work");
        r = sb.run({"-d", repo, "checkout", "proj"});
        EXPECT_EQ(r.status, 0) << r.err;
        sb.chdir("work/proj");
    }
    // Also serves as the expected text in messages, since admin prints the archive's full path.
    std::string path(const std::string &file = "f.c") const { return repo + "/proj/" + file + ",v"; }
    std::string rlog(const std::string &file = "f.c") const
    {
        return capture("rlog " + path(file));
    }
    // The text of a revision as the standalone co gives it.
    std::string co(const std::string &rev, const std::string &file = "f.c") const
    {
        // With -ko keyword strings come out as stored, so the result can be compared with the text
        // that was written in.
        return capture("co -q -p -ko -r" + rev + " " + path(file));
    }
};

TEST(Admin, EachOptionReadsBackWithTheStandaloneTools)
{
    if (!have_rcs_tools())
        GTEST_SKIP() << "the RCS tools are not installed";
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> lines; // whole lines of rlog's report
    };
    // Some forms differ only by a missing part. -sRel:1.3 marks the revision dated 01/12, while
    // -sRel marks the head 1.5, dated 01/14. -nhd: with nothing after the colon binds to 1.5, and
    // -nrel without a colon deletes the tag. The -m case expects trailing blanks to be stripped
    // from each line. "+3 -2" for 1.3 follows from deltas that replace the whole text: three lines
    // in, the two lines of 1.2 out. The -c case lists no report lines and is checked in the raw
    // archive below.
    const std::vector<Case> cases = {
        {{"-c# "}, {}},
        {{"-U"}, {"locks:"}},
        {{"-aann,bob", "-acid"}, {"access list:", "\tann", "\tbob", "\tcid"}},
        {{"-aann,bob", "-e"}, {"access list:", "symbolic names:"}},
        {{"-kb"}, {"keyword substitution: b"}},
        {{"-nnew:1.3"}, {"\tnew: 1.3", "\trel: 1.2"}},
        {{"-Nrel:1.4"}, {"\trel: 1.4"}},
        {{"-nrel"}, {"symbolic names:", "keyword substitution: kv"}},
        {{"-nhd:"}, {"\thd: 1.5"}},
        {{"-sRel:1.3"}, {"date: 2024/01/12 00:00:00;  author: alice;  state: Rel;  lines: +3 -2"}},
        {{"-sRel"}, {"date: 2024/01/14 00:00:00;  author: alice;  state: Rel;  lines: +3 -3"}},
        {{"-m1.2:new  \nmessage  "}, {"revision 1.2", "new", "message", "revision 1.1"}},
        {{"-t-a description"}, {"description:", "a description"}},
        {{"-l1.3"}, {"locks: strict", "revision 1.3\tlocked by: " ZUB_TEST_USER ";"}},
        {{"-b1.1.1"}, {"branch: 1.1.1"}},
    };
    // Each case gets a fresh repository, so no option sees what an earlier one changed.
    for (const Case &c : cases) {
        AdminRepo t;
        std::vector<std::string> args = {"admin"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.push_back("f.c");
        Result r = t.sb.run(args);
        EXPECT_EQ(r.status, 0) << c.args[0] << r.err;
        std::string report = t.rlog();
        // Leaving here skips the comparison of texts for this case as well as the report.
        if (c.args[0] == "-l1.3" && getuid() != 0)
            continue; // the locker's name differs without the test account
        zubtest::expect_lines(report, c.lines);
        if (c.args[0] == "-c# ") {
            EXPECT_NE(t.sb.read(t.path()).find("comment\t@# @;"), std::string::npos);
        }
        // These options change only administrative data, so all five texts must still come back
        // unchanged.
        for (size_t i = 1; i <= FIVE.size(); ++i)
            EXPECT_EQ(t.co("1." + std::to_string(i)), FIVE[i - 1].text) << c.args[0];
    }
}

// Only f.c is given the tag old, so the second run, which names no file and walks the directory,
// succeeds for f.c and fails for g.c. The exit status is 1 even though f.c was written.
TEST(Admin, OneFileFailsTheOthersAreWritten)
{
    AdminRepo t;
    std::string g = t.sb.read(t.path("g.c"));
    ASSERT_EQ(t.sb.run({"admin", "-nold:1.1", "f.c"}).status, 0);
    Result r = t.sb.run({"admin", "-nnew:old"});
    EXPECT_EQ(r.status, 1);
    // "done" follows only the archive that was written; g.c gets its heading and nothing more.
    EXPECT_EQ(r.out, "RCS file: " + t.path("f.c") + "\ndone\nRCS file: " + t.path("g.c") + "\n");
    EXPECT_EQ(r.err, "zub admin: Administrating .\n"
                     "zub admin: " + t.path("g.c") + ": Symbolic name or revision old is undefined.\n"
                     "zub admin: RCS file for `g.c' not modified.\n");
    EXPECT_EQ(t.sb.read(t.path("g.c")), g);
    // The new tag holds the number that old resolved to, 1.1, and is placed ahead of the existing
    // tags.
    EXPECT_NE(t.sb.read(t.path()).find("symbols\n\tnew:1.1\n\told:1.1\n\trel:1.2;"), std::string::npos);
}

TEST(Admin, DefaultBranchSetByNumberOrTagAndCleared)
{
    AdminRepo t;
    // The first branch tag on 1.1 stands for branch 1.1.2. The archive must hold that number as
    // its default branch, not the tag's name.
    ASSERT_EQ(t.sb.run({"tag", "-b", "-r", "1.1", "vendor", "f.c"}).status, 0);
    Result r = t.sb.run({"admin", "-bvendor", "f.c"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The 23 characters are the head line, 10 with its newline, and the 13 of the branch field.
    EXPECT_EQ(t.sb.read(t.path()).substr(0, 23), "head\t1.5;\nbranch\t1.1.2;");
    r = t.sb.run({"admin", "-b", "f.c"});
    EXPECT_EQ(r.status, 0) << r.err;
    // Clearing removes the branch field altogether, so access follows head directly: 10 characters
    // plus 7.
    EXPECT_EQ(t.sb.read(t.path()).substr(0, 17), "head\t1.5;\naccess;");
}

TEST(Admin, OutdatingMatchesTheStandaloneRcs)
{
    if (!have_rcs_tools())
        GTEST_SKIP() << "the RCS tools are not installed";
    // A single colon includes the ends and a double colon spares them: 1.2:1.4 removes 1.2, 1.3
    // and 1.4, while 1.2::1.4 removes 1.3 alone. 1.2::1.3 has nothing in between. The tag on 1.2
    // does not stop the inclusive forms.
    for (const std::string range : {"1.2:1.4", "1.2::1.4", ":1.3", "1.3:", "1.3", "1.2::1.3", "1.3::"}) {
        AdminRepo t;
        std::string copy = t.sb.top() + "/copy,v";
        // The copy is taken before admin runs, so both tools start from the same bytes.
        t.sb.write(copy, t.sb.read(t.path()));
        int st = system(("rcs -q -o" + range + " " + copy + " >/dev/null 2>&1").c_str());
        Result r = t.sb.run({"admin", "-o" + range, "f.c"});
        EXPECT_EQ(r.status, 0) << range << r.err;
        // For such a form only the exit status of zub has been checked.
        if (st != 0)
            continue; // a form the standalone tool does not have
        std::string ours = capture("rlog " + t.path()), theirs = capture("rlog " + copy);
        // Drops the lines ahead of "head:", which name the file and so differ between the archive
        // and its copy.
        auto body = [](const std::string &s) { return s.substr(s.find("head:")); };
        EXPECT_EQ(body(ours), body(theirs)) << range;
        // Goes through outdated revisions too, so both tools must also answer alike when asked for
        // one that is gone.
        for (size_t i = 1; i <= FIVE.size(); ++i) {
            std::string rev = "1." + std::to_string(i);
            EXPECT_EQ(t.co(rev), capture("co -q -p -ko -r" + rev + " " + copy)) << range << rev;
        }
    }
}

TEST(Admin, FailuresLeaveTheArchiveAsItWas)
{
    struct Case {
        std::vector<std::string> args;
        std::string message; // after "zub admin: "
    };
    // PATH stands for the archive's path, filled in by the loop. -brel fails because rel names a
    // revision, not a branch. In the case with two -s options the first is valid and the second is
    // not, which shows that an option already accepted is not written when a later one fails. The
    // refused states and login contain characters such as ; and @ that have a meaning of their own
    // in an archive, or are empty.
    const std::vector<Case> cases = {
        {{"-bnosuch"}, "PATH: Symbolic name nosuch is undefined."},
        {{"-brel"}, "PATH: Symbolic name rel is undefined."},
        {{"-nrel:1.3"}, "PATH: symbolic name rel already bound to 1.2"},
        {{"-nnosuch"}, "PATH: Symbolic name nosuch is undefined."},
        {{"-sX:1.9"}, "PATH: can't set state of nonexisting revision 1.9"},
        {{"-sX:rel", "-sY:1.9"}, "PATH: can't set state of nonexisting revision 1.9"},
        {{"-sa b:1.2"}, "PATH: invalid state `a b'"},
        {{"-sa;b"}, "PATH: invalid state `a;b'"},
        {{"-s:1.2"}, "PATH: invalid state `'"},
        {{"-aann,b@b"}, "PATH: invalid login `b@b'"},
        {{"-b1..2"}, "PATH: invalid branch number 1..2"},
        {{"-m1.9:x"}, "PATH: no such revision 1.9"},
        {{"-mnosuch:x"}, "PATH: no such revision nosuch"},
        {{"-m1.2"}, "PATH: -m option lacks revision number"},
        {{"-o1.2:1.3", "-nx:1.3"}, ""},
    };
    for (const Case &c : cases) {
        AdminRepo t;
        std::string before = t.sb.read(t.path());
        std::vector<std::string> args = {"admin"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.push_back("f.c");
        if (c.message.empty())
            continue;
        Result r = t.sb.run(args);
        std::string msg = c.message;
        // Replaces the four letters of PATH, so every message that gets this far must begin with
        // them.
        msg.replace(0, 4, t.path());
        EXPECT_EQ(r.status, 1) << c.args[0];
        // The heading appears before the options are found wrong, and "done" never follows it.
        EXPECT_EQ(r.out, "RCS file: " + t.path() + "\n") << c.args[0];
        EXPECT_EQ(r.err, "zub admin: " + msg + "\nzub admin: RCS file for `f.c' not modified.\n")
            << c.args[0];
        EXPECT_EQ(t.sb.read(t.path()), before) << c.args[0];
    }
}

// The archive is recorded after 1.3 is locked, so the lock is part of the state that each refusal
// must preserve.
TEST(Admin, OutdatingRefusalsLeaveTheArchiveAsItWas)
{
    AdminRepo t;
    ASSERT_EQ(t.sb.run({"admin", "-l1.3", "f.c"}).status, 0);
    std::string before = t.sb.read(t.path());
    Result r = t.sb.run({"admin", "-o1.2:1.4", "f.c"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("can't remove locked revision 1.3"), std::string::npos) << r.err;
    EXPECT_EQ(t.sb.read(t.path()), before);
    // The options after -o see the revisions it outdated as gone.
    for (const std::string opt : {"-nfoo:1.3", "-sX:1.3", "-m1.3:x", "-l1.3"}) {
        // -u1.3 lifts the lock so that -o can take 1.2 to 1.4, and then the last option fails
        // because 1.3 is gone. Since nothing is written, the lock must still be in the archive
        // afterwards, ready for the next round.
        r = t.sb.run({"admin", "-u1.3", "-o1.2:1.4", opt, "f.c"});
        EXPECT_EQ(r.status, 1) << opt;
        EXPECT_EQ(t.sb.read(t.path()), before) << opt;
    }
    // 1.2 carries a tag: an exclusive range around it is refused.
    r = t.sb.run({"admin", "-o1.1::1.3", "f.c"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("cannot remove revision 1.2 because it has tags"), std::string::npos)
        << r.err;
    EXPECT_EQ(t.sb.read(t.path()), before);
}

// With two files named, a number anywhere in the option is enough for refusal: -orel:1.1 fails
// although its first end is a tag. The run aborts as a whole, so both archives are compared.
TEST(Admin, NumericRevisionsNeedASingleFile)
{
    AdminRepo t;
    std::string before = t.sb.read(t.path()) + t.sb.read(t.path("g.c"));
    for (const std::string opt : {"-l1.1", "-u1.1", "-m1.1:x", "-b1.1", "-o1.1", "-orel:1.1",
                                  "-orel::1.1"}) {
        Result r = t.sb.run({"admin", opt, "f.c", "g.c"});
        EXPECT_EQ(r.status, 1) << opt;
        EXPECT_EQ(r.err, "zub admin: while processing more than one file:\n"
                         "zub [admin aborted]: attempt to specify a numeric revision\n")
            << opt;
    }
    EXPECT_EQ(t.sb.read(t.path()) + t.sb.read(t.path("g.c")), before);
}

// Mistakes in the options themselves end the run before the archive is changed. The whole error
// output is compared, so the order of the lines counts as well.
TEST(Admin, CommandLineRefusals)
{
    AdminRepo t;
    std::string before = t.sb.read(t.path());
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    // The closing line shared by all the cases; what goes before it tells them apart.
    const std::string use = "zub [admin aborted]: specify zub -H admin for usage information\n";
    const std::vector<Case> cases = {
        {{"-i"}, "zub admin: the -i option to admin is not supported\n"
                 "zub admin: run add or import to create an RCS file\n" + use},
        {{"-x"}, "zub admin: the -x option has never done anything useful\n"
                 "zub admin: RCS files in ZUB always end in ,v\n" + use},
        {{"-b", "-b1.1"}, "zub admin: duplicate 'b' option\n" + use},
        {{"-cx", "-cy"}, "zub admin: duplicate 'c' option\n" + use},
        {{"-o1.1", "-o1.2"}, "zub admin: duplicate '-o' option\n" + use},
        {{"-t-x", "-t-y"}, "zub admin: duplicate 't' option\n" + use},
        {{"-kb", "-ko"}, "zub admin: duplicate '-k' option\n" + use},
        {{"-L", "-U"}, "zub admin: -U and -L are incompatible\n" + use},
        {{"-U", "-L"}, "zub admin: -U and -L are incompatible\n" + use},
        {{"-Z"}, "admin: invalid option -- 'Z'\n" + use},
    };
    for (const Case &c : cases) {
        std::vector<std::string> args = {"admin"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.push_back("f.c");
        Result r = t.sb.run(args);
        EXPECT_EQ(r.status, 1) << c.args[0];
        EXPECT_EQ(r.err, c.err) << c.args[0];
    }
    EXPECT_EQ(t.sb.read(t.path()), before);

    // The client refuses to ask questions on the server's behalf.
    Result r = t.sb.run({"admin", "-V4", "-I", "f.c"});
    EXPECT_EQ(r.status, zubtest::remote() ? 1 : 0);
    EXPECT_EQ(r.err, "zub admin: the `-V' option is obsolete\n" +
                         zubtest::local_or_remote(
                             "", "zub [admin aborted]: -I option not useful with client/server\n"));
    EXPECT_EQ(r.out, zubtest::local_or_remote("RCS file: " + t.path() + "\ndone\n", ""));
    // Options without files are accepted elsewhere in these tests, but neither options nor files
    // gives the usage text.
    r = t.sb.run({"admin"});
    EXPECT_EQ(r.status, 1);
    // A search by rfind from position 0 can match only at the very start, so the rest of the usage
    // text may change freely.
    EXPECT_EQ(r.err.rfind("Usage: zub admin [options] files...\n", 0), 0u);
}

// Covers two sources for the description: -t with a name reads that file, relative to the current
// directory work/proj, and a bare -t reads standard input. Literal text, marked by a dash after
// -t, is tried with the other options above.
TEST(Admin, DescriptionFromAFileAndQuietRuns)
{
    AdminRepo t;
    t.sb.write("work/desc.txt", "line one\nline two\n");
    Result r = t.sb.run({"admin", "-q", "-t../desc.txt", "f.c"});
    EXPECT_EQ(r.status, 0) << r.err;
    // With -q both the heading and "done" are gone, so neither stream carries anything.
    EXPECT_EQ(r.out + r.err, "");
    EXPECT_NE(t.sb.read(t.path()).find("desc\n@line one\nline two\n@"), std::string::npos);
    r = t.sb.run({"admin", "-t", "g.c"}, "from stdin\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(t.sb.read(t.path("g.c")).find("desc\n@from stdin\n@"), std::string::npos);
}

TEST(Admin, AccessListFromAnotherArchive)
{
    AdminRepo t;
    // This must come first, because -A takes the names from the archive of g.c as it is stored.
    ASSERT_EQ(t.sb.run({"admin", "-aann,bob", "g.c"}).status, 0);
    Result r = t.sb.run({"admin", "-acid", "-A" + t.path("g.c"), "f.c"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The copied names are added after cid rather than replacing it, and keep their own order.
    EXPECT_NE(t.sb.read(t.path()).find("access\n\tcid\n\tann\n\tbob;"), std::string::npos)
        << t.sb.read(t.path()).substr(0, 80);
    // Reads the texts through zub's own checkout, so this test needs no RCS tools.
    for (size_t i = 1; i <= FIVE.size(); ++i) {
        Result co = t.sb.run({"-d", t.repo, "checkout", "-p", "-ko", "-r1." + std::to_string(i),
                              "proj/f.c"});
        EXPECT_EQ(co.out, FIVE[i - 1].text);
    }
}

// The foreign lock, the notify rule and the watcher are all written straight into the repository
// before the run, so no second account is needed.
TEST(Admin, UnlockBreaksAnotherUsersLockAndNotifies)
{
    AdminRepo t;
    std::string a = t.sb.read(t.path());
    // 14 is the length of "locks; strict;". The replacement puts a lock on 1.3 in the list and
    // keeps strict locking on.
    a.replace(a.find("locks; strict;"), 14, "locks\n\tcarol:1.3; strict;");
    t.sb.write(t.path(), a);
    std::string log = t.sb.top() + "/notified";
    // The log file comes into being only if this command runs, so its existence is the proof of
    // the notification.
    t.sb.write(t.repo + "/ZUBROOT/notify", "ALL cat > " + log + "\n");
    t.sb.write(t.repo + "/ZUBROOT/users", "carol:carol@example.com\n");
    // Makes the lock's holder a watcher of f.c, giving the notification somebody to go to.
    t.sb.write(t.repo + "/proj/ZUB/fileattr", "Ff.c\t_watchers=carol>edit+unedit+commit\n");
    Result r = t.sb.run({"admin", "-u1.3", "f.c"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find(": revision 1.3 locked by carol; breaking lock"), std::string::npos)
        << r.err;
    EXPECT_EQ(r.out, "RCS file: " + t.path() + "\n1.3 unlocked\ndone\n");
    // The list of locks is empty again and strict locking has survived.
    EXPECT_NE(t.sb.read(t.path()).find("locks; strict;"), std::string::npos);
    EXPECT_TRUE(t.sb.exists(log));
}

} // namespace

namespace {


// Removes the group the test made, whatever happens to the test.
struct TemporaryGroup {
    // Stays false until groupadd has succeeded, so leaving the test early never deletes a group it
    // did not make.
    bool made = false;
    ~TemporaryGroup()
    {
        if (made && system("groupdel -f zubadmin >/dev/null 2>&1") != 0)
            ADD_FAILURE() << "could not remove the group zubadmin";
    }
};

// Runs zub both as an account outside the group and as the test account, which belongs to it. The
// membership rule applies only while a group zubadmin exists, so the test has to create one on the
// system itself.
TEST(Admin, GroupRuleLetsNonMembersChangeOnlyTheKeywordMode)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "making a group needs the super-user";
    // An existing group is left alone; going on would have the test depend on its members.
    if (getgrnam("zubadmin") != nullptr)
        GTEST_SKIP() << "a group zubadmin exists already";
    SKIP_IF_REMOTE_SHELL("another account runs zub, which may not use the test account's key");
    struct passwd *pw = getpwnam(ZUB_TEST_USER);
    ASSERT_NE(pw, nullptr);
    AdminRepo t;
    // The group shares the test account's own group id, so every other
    // test, run as that account, stays a member while this one runs.
    TemporaryGroup group;
    // -o permits a group id that is already in use, which is needed here because the id is the
    // test account's own.
    std::string add = "groupadd -o -g " + std::to_string(pw->pw_gid) + " zubadmin >/dev/null 2>&1";
    ASSERT_EQ(system(add.c_str()), 0);
    group.made = true;
    // The other account must be able to enter the sandbox and write there. The capital X grants
    // execute permission to directories, and to files only if they are already executable.
    ASSERT_EQ(system(("chmod -R a+rwX " + t.sb.top()).c_str()), 0);

    std::string before = t.sb.read(t.path());
    std::string wc = t.sb.top() + "/work/proj";
    // Conflicting options are reported ahead of the membership check, so even an outsider sees
    // this message.
    Result r = zubtest::run_restricted(wc, t.sb.home(), {"admin", "-L", "-U", "f.c"}, {});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "zub admin: -U and -L are incompatible\n"
                     "zub [admin aborted]: specify zub -H admin for usage information\n");
    r = zubtest::run_restricted(wc, t.sb.home(), {"admin", "-L", "f.c"}, {});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "zub [admin aborted]: usage is restricted to members of the group zubadmin\n");
    EXPECT_EQ(t.sb.read(t.path()), before);
    // The keyword mode is the one change allowed to an outsider here, and the archive must really
    // show it.
    r = zubtest::run_restricted(wc, t.sb.home(), {"admin", "-q", "-kb", "f.c"}, {});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(t.sb.read(t.path()).find("expand\t@b@;"), std::string::npos);

    r = t.sb.run({"admin", "-U", "f.c"});
    EXPECT_EQ(r.status, 0) << r.err;
    // With -U the word strict is gone, so a newline follows the empty list of locks directly.
    EXPECT_NE(t.sb.read(t.path()).find("locks;\n"), std::string::npos);
}

} // namespace
