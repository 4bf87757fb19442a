// commit as a user meets it: new revisions of modified files on the trunk
// and on branches, added files (also on a branch), files brought back and
// removed, numeric -r, -r TAG making directories sticky, ZUBROOT, -f and -n,
// every refusal of the check pass leaving the repository untouched,
// commitinfo programs, and archives that the standalone RCS tools read the
// same way the program does.

#include "archives.h"
#include "wc_fixture.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <random>
#include <string>
#include <vector>

using namespace wcfixture;
namespace fs = std::filesystem;

namespace {

using archives::archive;
using archives::Rev;

// Four trunk revisions of f.c; the head holds a keyword.
std::vector<Rev> four_revs()
{
    return {{"one\n"}, {"one\ntwo\n"}, {"one\ntwo\nthree\n"}, {"$Revision$\none\ntwo\nthree\n"}};
}

// The checked-out text of that head.
std::string rev4() { return "$Revision: 1.4 $\none\ntwo\nthree\n"; }

constexpr time_t JAN10 = 1704844800; // 2024-01-10 00:00:00 UTC
const char TS[] = "Wed Jan 10 00:00:00 2024";

void set_time(const std::string &path, time_t t)
{
    struct timespec ts[2] = {{t, 0}, {t, 0}};
    utimensat(AT_FDCWD, path.c_str(), ts, 0);
}


bool have_rcs_tools()
{
    return access("/usr/bin/rlog", X_OK) == 0 && access("/usr/bin/co", X_OK) == 0;
}

// Every file below dir with its contents, for byte-for-byte comparisons.
std::map<std::string, std::string> snapshot(const Sandbox &sb, const std::string &dir)
{
    std::map<std::string, std::string> files;
    for (auto &e : fs::recursive_directory_iterator(dir))
        if (e.is_regular_file())
            files[e.path().string()] = sb.read(e.path().string());
    return files;
}

// Entries text without the "D" line that says the subdirectories are known.
std::string without_dir_line(std::string text)
{
    size_t at = text.find("\nD\n");
    if (at != std::string::npos)
        text.erase(at + 1, 2);
    else if (text.rfind("D\n", 0) == 0)
        text.erase(0, 2);
    return text;
}

class Commit : public ::testing::Test {
public:
    WorkingCopy w{{{"", {"f.c"}}}};

    std::string arc(const std::string &rel) const { return w.repo + "/proj/" + rel + ",v"; }
    void put_archive(const std::string &rel, const std::string &a) { w.sb.write(arc(rel), a); }
    // A working file with an entry at rev, unchanged since the checkout.
    void checked_out(const std::string &file, const std::string &rev, const std::string &text,
                     const std::string &rest = "//")
    {
        put_file(file, text);
        entries_ += "/" + file + "/" + rev + "/" + TS + rest + "\n";
        flush_entries();
    }
    void put_file(const std::string &file, const std::string &text, time_t t = JAN10)
    {
        w.sb.write(w.wc(file), text);
        set_time(w.wc(file), t);
    }
    // A working file changed after its checkout.
    void modify(const std::string &file, const std::string &text) { put_file(file, text, JAN10 + 60); }
    // What add leaves: the working file, an entry "0" and the description.
    void scheduled_add(const std::string &file, const std::string &text,
                       const std::string &options = "", const std::string &tag = "")
    {
        put_file(file, text, JAN10 + 60);
        entries_ += "/" + file + "/0/Initial " + file + "/" + options + "/" +
                    (tag.empty() ? "" : "T" + tag) + "\n";
        flush_entries();
    }
    // What remove leaves: no working file and the entry's revision negated.
    void scheduled_remove(const std::string &file, const std::string &rev, const std::string &tag = "")
    {
        std::error_code ec;
        fs::remove(w.wc(file), ec);
        entries_ += "/" + file + "/-" + rev + "/" + TS + "//" + (tag.empty() ? "" : "T" + tag) + "\n";
        flush_entries();
    }
    void flush_entries() { w.sb.write(w.wc("ZUB/Entries"), entries_); }
    void SetUp() override { entries_.clear(); flush_entries(); fs::remove(w.wc("f.c")); }

    Result zub(const std::vector<std::string> &args, const std::string &input = "")
    {
        return w.zub(args, input);
    }
    std::string rlog(const std::string &path)
    {
        return zubtest::shell_output("rlog " + path + " 2>&1");
    }
    // The text co -p gives for revision rev, and the one zub update -p gives.
    std::string co(const std::string &path, const std::string &rev)
    {
        return zubtest::shell_output("co -q -p" + rev + " " + path + " 2>/dev/null");
    }

    std::string entries_;
};

// The history records of the repository, each without its time and user.
std::vector<std::string> history_of(const Sandbox &sb, const std::string &repo)
{
    std::vector<std::string> out;
    std::string text = sb.read(repo + "/ZUBROOT/history");
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        std::string line = text.substr(start, end - start);
        start = end + 1;
        size_t bar = line.find('|');
        size_t bar2 = line.find('|', bar + 1);
        out.push_back(line.substr(0, 1) + line.substr(bar2));
    }
    return out;
}

std::string checkin_lines(const std::string &archive, const std::string &file,
                          const std::string &newrev, const std::string &prev)
{
    return "Checking in " + file + ";\n" + archive + "  <--  " + file + "\nnew revision: " + newrev +
           "; previous revision: " + prev + "\ndone\n";
}

TEST_F(Commit, ModifiedFileGetsTheNextTrunkRevisionAndItsKeywordsRefreshed)
{
    put_archive("f.c", archive(four_revs()));
    checked_out("f.c", "1.4", "$Revision: 1.4 $\none\ntwo\nthree\n");
    modify("f.c", "$Revision: 1.4 $\none\ntwo\nthree\nfour\n");

    Result r = zub({"commit", "-m", "add four"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, checkin_lines(arc("f.c"), "f.c", "1.5", "1.4"));
    EXPECT_EQ(r.err, "zub commit: Examining .\n");
    // The working file carries the new revision's keywords, put in whole.
    EXPECT_EQ(w.read_wc("f.c"), "$Revision: 1.5 $\none\ntwo\nthree\nfour\n");
    EXPECT_FALSE(w.sb.exists(w.wc("ZUB/,,f.c")));
    EXPECT_NE(w.read_wc("ZUB/Entries").find("/f.c/1.5/"), std::string::npos);
    // The server records its own working directory.
    EXPECT_EQ(history_of(w.sb, w.repo),
              std::vector<std::string>{
                  "M|" + zubtest::local_or_remote(w.sb.top() + "/work/*0", "<remote>") +
                  "|proj|1.5|f.c"});
    // Nothing is left to commit.
    r = zub({"-q", "commit", "-m", "again"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    if (have_rcs_tools()) {
        EXPECT_EQ(co(arc("f.c"), "1.5"), "$Revision: 1.5 $\none\ntwo\nthree\nfour\n");
        EXPECT_EQ(co(arc("f.c"), "1.4"), "$Revision: 1.4 $\none\ntwo\nthree\n");
        zubtest::expect_lines(rlog(arc("f.c")), {"head: 1.5", "revision 1.5", "add four"});
    }
}

TEST_F(Commit, CommitEndsTheCommittersEditAndTemporaryWatch)
{
    put_archive("f.c", archive(four_revs()));
    checked_out("f.c", "1.4", rev4());
    modify("f.c", "mine\n");
    w.sb.write(w.wc("ZUB/Base/f.c"), rev4());
    w.set_fileattr("", "Ff.c\t_editors=" + caller() + ">old+h+/d,bob>x+h+/e;_watchers=" + caller() +
                           ">edit+tcommit\n");
    Result r = zub({"-q", "commit", "-m", "done editing"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(w.fileattr(), "Ff.c\t_editors=bob>x+h+/e;_watchers=" + caller() + ">edit\n");
    // The pre-edit copy is no longer needed.
    EXPECT_FALSE(w.sb.exists(w.wc("ZUB/Base/f.c")));
}

TEST_F(Commit, TrunkCheckInEndsTheDefaultBranch)
{
    // head 1.1 with the vendor branch 1.1.1 as the default branch.
    put_archive("f.c", "head\t1.1;\nbranch\t1.1.1;\naccess;\nsymbols\n\tvendor:1.1.1;\nlocks; strict;\n"
                       "comment\t@# @;\n\n\n1.1\ndate\t2024.01.10.00.00.00;\tauthor alice;\tstate Exp;\n"
                       "branches\n\t1.1.1.1;\nnext\t;\n\n1.1.1.1\ndate\t2024.01.10.00.00.00;\tauthor alice;"
                       "\tstate Exp;\nbranches;\nnext\t;\n\n\ndesc\n@@\n\n\n1.1\nlog\n@first\n@\ntext\n"
                       "@vendor\n@\n\n\n1.1.1.1\nlog\n@first\n@\ntext\n@@\n");
    checked_out("f.c", "1.1.1.1", "vendor\n");
    modify("f.c", "vendor\nlocal\n");
    Result r = zub({"-q", "commit", "-m", "local change"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, checkin_lines(arc("f.c"), "f.c", "1.2", "1.1"));
    std::string a = w.sb.read(arc("f.c"));
    EXPECT_EQ(a.find("branch\t"), std::string::npos) << a;
    EXPECT_EQ(a.find("locks; strict;"), a.find("locks")) << "no lock is left: " << a;
}

TEST_F(Commit, AddedFilesStartAtOneOrAtTheDirectorysHighestNumber)
{
    SKIP_IF_REMOTE("the add message stays in the server's tree: no response brings ZUB/<file>,t to the "
                   "client");
    scheduled_add("n.c", "new\n");
    w.sb.write(w.wc("ZUB/n.c,t"), "the new file");
    Result r = zub({"commit", "-m", "new file"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "RCS file: " + arc("n.c") + "\ndone\nChecking in n.c;\n" + arc("n.c") +
                         "  <--  n.c\ninitial revision: 1.1\ndone\n");
    EXPECT_FALSE(w.sb.exists(w.wc("ZUB/n.c,t")));
    EXPECT_NE(w.read_wc("ZUB/Entries").find("/n.c/1.1/"), std::string::npos);
    if (have_rcs_tools()) {
        zubtest::expect_lines(rlog(arc("n.c")), {"head: 1.1", "description:", "the new file",
                                                 "revision 1.1", "new file"});
        EXPECT_EQ(co(arc("n.c"), "1.1"), "new\n");
    }

    // Beside an entry at 3.2 a new file starts at 3.1.
    put_archive("g.c", archive({{"g\n"}}));
    entries_ = "/g.c/3.2/" + std::string(TS) + "//\n";
    put_file("g.c", "g\n");
    flush_entries();
    scheduled_add("m.c", "m\n");
    r = zub({"-q", "commit", "-m", "m", "m.c"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "RCS file: " + arc("m.c") + "\ndone\nChecking in m.c;\n" + arc("m.c") +
                         "  <--  m.c\ninitial revision: 3.1\ndone\n");
}

// What a commit killed right after making a new archive leaves behind.
const char REVISIONLESS[] = "head\t;\naccess;\nsymbols;\nlocks; strict;\ncomment\t@# @;\n\n\ndesc\n@@\n";

TEST_F(Commit, ArchiveWithoutRevisionsIsTakenOverByTheAdd)
{
    put_archive("n.c", REVISIONLESS);
    scheduled_add("n.c", "new\n");
    Result r = zub({"-q", "commit", "-m", "again"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "RCS file: " + arc("n.c") + "\ndone\nChecking in n.c;\n" + arc("n.c") +
                         "  <--  n.c\ninitial revision: 1.1\ndone\n");

    // On a branch it moves to the Attic first.
    put_archive("b.c", REVISIONLESS);
    scheduled_add("b.c", "on B\n", "", "B");
    r = zub({"-q", "commit", "-m", "again", "b.c"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "RCS file: " + arc("Attic/b.c") + "\ndone\n" +
                         checkin_lines(arc("Attic/b.c"), "b.c", "1.1.2.1", "1.1"));
    EXPECT_FALSE(w.sb.exists(arc("b.c")));
    if (have_rcs_tools()) {
        EXPECT_EQ(co(arc("Attic/b.c"), "1.1.2.1"), "on B\n");
    }
}

TEST_F(Commit, RemovedFileGetsADeadRevisionAndGoesToTheAttic)
{
    put_archive("f.c", archive(four_revs()));
    scheduled_remove("f.c", "1.4");
    Result r = zub({"commit", "-m", "gone"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Removing f.c;\n" + arc("f.c") +
                         "  <--  f.c\nnew revision: delete; previous revision: 1.4\ndone\n");
    EXPECT_FALSE(w.sb.exists(arc("f.c")));
    EXPECT_TRUE(w.sb.exists(arc("Attic/f.c")));
    EXPECT_EQ(w.read_wc("ZUB/Entries").find("f.c"), std::string::npos);
    EXPECT_FALSE(w.sb.exists(w.wc("f.c")));
    if (have_rcs_tools()) {
        zubtest::expect_lines(rlog(arc("Attic/f.c")), {"head: 1.5", "revision 1.5"});
    }
    EXPECT_NE(w.sb.read(arc("Attic/f.c")).find("state dead;"), std::string::npos);

    // Brought back: the archive leaves the Attic and the file goes on.
    scheduled_add("f.c", "back\n");
    r = zub({"-q", "commit", "-m", "back"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, checkin_lines(arc("f.c"), "f.c", "1.6", "1.5"));
    EXPECT_TRUE(w.sb.exists(arc("f.c")));
    EXPECT_FALSE(w.sb.exists(arc("Attic/f.c")));
    EXPECT_NE(w.read_wc("ZUB/Entries").find("/f.c/1.6/"), std::string::npos);
    std::string wd = zubtest::local_or_remote(w.sb.top() + "/work/*0", "<remote>") + "|proj|";
    EXPECT_EQ(history_of(w.sb, w.repo), (std::vector<std::string>{"R|" + wd + "1.5|f.c", "A|" + wd + "1.6|f.c"}));
}

TEST_F(Commit, DeadArchiveOutsideTheAtticIsBroughtBackWithAWarning)
{
    put_archive("f.c", archive({{"one\n"}, {"", "dead"}}));
    scheduled_add("f.c", "again\n");
    Result r = zub({"-q", "commit", "-m", "again"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, checkin_lines(arc("f.c"), "f.c", "1.3", "1.2"));
    EXPECT_EQ(r.err, "zub commit: warning: expected " + arc("f.c") + " to be in Attic\n");
}

TEST_F(Commit, BranchCommitsFollowOneAnother)
{
    put_archive("f.c", archive(four_revs(), "\n\tB:1.4.0.2"));
    checked_out("f.c", "1.4", "$Revision: 1.4 $\none\ntwo\nthree\n", "//TB");
    w.sb.write(w.wc("ZUB/Tag"), "TB\n");
    modify("f.c", "branch one\n");
    Result r = zub({"-q", "commit", "-m", "b1"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, checkin_lines(arc("f.c"), "f.c", "1.4.2.1", "1.4"));
    EXPECT_NE(w.read_wc("ZUB/Entries").find("/f.c/1.4.2.1/"), std::string::npos);
    EXPECT_NE(w.read_wc("ZUB/Entries").find("//TB"), std::string::npos);

    put_file("f.c", "branch two\n", JAN10 + 86400 * 5000);
    r = zub({"-q", "commit", "-m", "b2"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, checkin_lines(arc("f.c"), "f.c", "1.4.2.2", "1.4.2.1"));
    std::string a = w.sb.read(arc("f.c"));
    EXPECT_NE(a.find("head\t1.4;"), std::string::npos);
    EXPECT_NE(a.find("locks; strict;"), std::string::npos);
    if (have_rcs_tools()) {
        EXPECT_EQ(co(arc("f.c"), "1.4.2.2"), "branch two\n");
        EXPECT_EQ(co(arc("f.c"), "1.4"), "$Revision: 1.4 $\none\ntwo\nthree\n");
    }
}

TEST_F(Commit, FileAddedOnABranchIsDeadOnTheTrunk)
{
    put_archive("f.c", archive({{"f\n"}}, "\n\tB:1.1.0.2"));
    w.sb.write(w.wc("ZUB/Tag"), "TB\n");
    scheduled_add("n.c", "on the branch\n", "", "B");
    w.sb.write(w.wc("ZUB/n.c,t"), "desc");
    // No request carries the description to the server's tree.
    w.sb.differs_through_server("repo/proj/Attic/n.c,v");
    Result r = zub({"-q", "commit", "-m", "branch add"});
    EXPECT_EQ(r.status, 0) << r.err;
    std::string attic = arc("Attic/n.c");
    EXPECT_EQ(r.out, "RCS file: " + attic + "\ndone\n" +
                         checkin_lines(attic, "n.c", "1.1.2.1", "1.1"));
    EXPECT_FALSE(w.sb.exists(arc("n.c")));
    // Still new on the trunk.
    EXPECT_TRUE(w.sb.exists(w.wc("ZUB/n.c,t")));
    EXPECT_EQ(w.read_wc("n.c"), "on the branch\n");
    EXPECT_NE(w.read_wc("ZUB/Entries").find("/n.c/1.1.2.1/"), std::string::npos);
    if (!have_rcs_tools())
        GTEST_SKIP() << "rlog and co are not installed";
    std::string log = rlog(attic);
    zubtest::expect_lines(log, {"head: 1.1", "symbolic names:", "\tB: 1.1.0.2", "revision 1.1",
                                "file n.c was initially added on branch B.", "revision 1.1.2.1",
                                "branch add"});
    EXPECT_NE(log.find("state: dead;"), std::string::npos) << log;
    EXPECT_EQ(co(attic, "1.1.2.1"), "on the branch\n");
}

TEST_F(Commit, FileBroughtBackOnABranchGetsADeadStubDatedLikeTheHead)
{
    put_archive("Attic/n.c", archive({{"old\n"}, {"", "dead"}}));
    put_archive("f.c", archive({{"f\n"}}, "\n\tB:1.1.0.2"));
    scheduled_add("n.c", "branch text\n", "", "B");
    Result r = zub({"-q", "commit", "-m", "revive on B"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, checkin_lines(arc("Attic/n.c"), "n.c", "1.2.2.2", "1.2.2.1"));
    std::string a = w.sb.read(arc("Attic/n.c"));
    EXPECT_NE(a.find("B:1.2.0.2"), std::string::npos) << a;
    EXPECT_NE(a.find("1.2.2.1\ndate\t2024.01.11.00.00.00;"), std::string::npos) << a;
    EXPECT_NE(a.find("was added on branch B on "), std::string::npos) << a;
}

struct NumericRev {
    std::string rev;        // the -r argument
    std::vector<Rev> revs;  // the archive
    std::string entry_rev;
    std::string newrev, prev;
};

void PrintTo(const NumericRev &c, std::ostream *os) { *os << "-r " << c.rev; }

class CommitNumeric : public Commit, public ::testing::WithParamInterface<NumericRev> {};

TEST_P(CommitNumeric, CommitsToTheCleanedRevision)
{
    const NumericRev &c = GetParam();
    put_archive("f.c", archive(c.revs));
    checked_out("f.c", c.entry_rev, c.revs.back().text);
    Result r = zub({"-q", "commit", "-m", "numeric", "-r", c.rev, "f.c"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, checkin_lines(arc("f.c"), "f.c", c.newrev, c.prev));
    EXPECT_FALSE(w.sb.exists(w.wc("ZUB/Tag")));
}

INSTANTIATE_TEST_SUITE_P(Table, CommitNumeric,
                         ::testing::Values(NumericRev{"2", {{"a\n"}, {"b\n"}, {"c\n"}, {"d\n"}}, "1.4", "2.1", "1.4"},
                                           NumericRev{"02", {{"a\n"}, {"b\n"}}, "1.2", "2.1", "1.2"},
                                           NumericRev{"1.2.", {{"a\n"}}, "1.1", "1.2", "1.1"},
                                           NumericRev{"1.7", {{"a\n"}, {"b\n"}}, "1.2", "1.7", "1.2"}));

TEST_F(Commit, BranchTagWithoutFilesMakesTheDirectorySticky)
{
    put_archive("f.c", archive(four_revs(), "\n\tB:1.4.0.2"));
    checked_out("f.c", "1.4", "$Revision: 1.4 $\none\ntwo\nthree\n");
    modify("f.c", "on B\n");
    // Named files leave the directory's tag alone.
    Result r = zub({"-q", "commit", "-m", "b", "-r", "B", "f.c"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, checkin_lines(arc("f.c"), "f.c", "1.4.2.1", "1.4"));
    EXPECT_FALSE(w.sb.exists(w.wc("ZUB/Tag")));

    modify("f.c", "on B again\n");
    set_time(w.wc("f.c"), JAN10 + 86400 * 5000);
    r = zub({"-q", "commit", "-m", "b", "-r", "B"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, checkin_lines(arc("f.c"), "f.c", "1.4.2.2", "1.4.2.1"));
    // A client names only the changed files to the server, so there the
    // commit always has file arguments and the tag stays as it was.
    EXPECT_EQ(w.read_wc("ZUB/Tag"), zubtest::local_or_remote("TB\n", "<none>"));
    w.sb.differs_through_server("work/proj/ZUB/Tag");
}

TEST_F(Commit, IntoZubrootRebuildsTheAdministrativeFiles)
{
    Sandbox &sb = w.sb;
    Result r = sb.run({"-d", w.repo, "-q", "checkout", "-d", "adm", "ZUBROOT"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string before = sb.read(w.repo + "/ZUBROOT/checkoutlist");
    sb.write(w.wc("adm/checkoutlist"), before + "# one more line\n");
    set_time(w.wc("adm/checkoutlist"), JAN10 + 86400 * 5000);
    r = zubtest::run_in(sb, "work/proj/adm", {"commit", "-m", "admin", "checkoutlist"});
    EXPECT_EQ(r.status, 0) << r.err;
    zubtest::expect_lines(r.out, {"Checking in checkoutlist;",
                                  "new revision: 1.2; previous revision: 1.1", "done",
                                  "zub commit: Rebuilding administrative file database"});
    EXPECT_EQ(sb.read(w.repo + "/ZUBROOT/checkoutlist"), before + "# one more line\n");
}

TEST_F(Commit, ForceCommitsUnchangedFilesOfThisDirectoryOnly)
{
    WorkingCopy two;
    Result r = two.zub({"-q", "commit", "-f", "-m", "forced"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, checkin_lines(two.repo + "/proj/f.c,v", "f.c", "1.2", "1.1") +
                         checkin_lines(two.repo + "/proj/g.c,v", "g.c", "1.2", "1.1"));
    EXPECT_EQ(two.sb.read(two.repo + "/proj/sub/h.c,v"), archive_of("h.c text\n"));
    if (have_rcs_tools()) {
        EXPECT_EQ(co(two.repo + "/proj/f.c,v", "1.2"), "f.c text\n");
    }
    // -R brings the recursion back and keeps the force.
    r = two.zub({"-q", "commit", "-f", "-R", "-m", "forced"});
    EXPECT_EQ(r.status, 0) << r.err;
    zubtest::expect_lines(r.out, {"Checking in sub/h.c;",
                                  "new revision: 1.2; previous revision: 1.1"});
}

TEST_F(Commit, NOptionIsObsoleteAndGlobalNWritesNothing)
{
    put_archive("f.c", archive(four_revs()));
    checked_out("f.c", "1.4", "$Revision: 1.4 $\none\ntwo\nthree\n");
    modify("f.c", "changed\n");
    auto before = snapshot(w.sb, w.repo + "/proj");
    std::string entries = w.read_wc("ZUB/Entries");
    Result r = zub({"-n", "commit", "-m", "dry"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(snapshot(w.sb, w.repo + "/proj"), before);
    EXPECT_EQ(without_dir_line(w.read_wc("ZUB/Entries")), without_dir_line(entries));

    r = zub({"commit", "-n", "-m", "obsolete"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "zub commit: the `-n' option is obsolete\nzub commit: Examining .\n");
    EXPECT_EQ(r.out, checkin_lines(arc("f.c"), "f.c", "1.5", "1.4"));
}

// ---- The check pass refuses as a whole ----

struct Refusal {
    std::string name;
    std::function<void(Commit &)> setup;
    std::string message;              // the line before the final refusal
    std::vector<std::string> files{}; // named on the command line
};

void PrintTo(const Refusal &c, std::ostream *os) { *os << c.name; }

class CommitRefusal : public Commit, public ::testing::WithParamInterface<Refusal> {};

TEST_P(CommitRefusal, RefusesEverythingAndChangesNothing)
{
    // A file that would go in on its own is held back too.
    put_archive("ok.c", archive({{"ok\n"}}));
    checked_out("ok.c", "1.1", "ok\n");
    modify("ok.c", "ok changed\n");
    put_archive("f.c", archive(four_revs(), "\n\tREL:1.4\n\tB:1.4.0.2"));
    GetParam().setup(*this);
    auto before = snapshot(w.sb, w.repo + "/proj");
    std::string entries = w.read_wc("ZUB/Entries");

    std::vector<std::string> args = {"commit", "-m", "refused"};
    args.insert(args.end(), GetParam().files.begin(), GetParam().files.end());
    Result r = zub(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, std::string(GetParam().files.empty() ? "zub commit: Examining .\n" : "") +
                         "zub commit: " + GetParam().message +
                         "\nzub [commit aborted]: correct above errors first!\n");
    EXPECT_EQ(snapshot(w.sb, w.repo + "/proj"), before);
    EXPECT_EQ(without_dir_line(w.read_wc("ZUB/Entries")), without_dir_line(entries));
    EXPECT_TRUE(lock_names_below(w.repo).empty());
}


INSTANTIATE_TEST_SUITE_P(
    Table, CommitRefusal,
    ::testing::Values(
        Refusal{"NotUpToDate",
                [](Commit &c) {
                    c.checked_out("f.c", "1.3", "one\ntwo\nthree\n");
                    c.modify("f.c", "mine\n");
                },
                "Up-to-date check failed for `f.c'"},
        Refusal{"NewbornDisappeared",
                [](Commit &c) {
                    c.scheduled_add("n.c", "x\n");
                    fs::remove(c.w.wc("n.c"));
                },
                // The client warns first, where a local commit needs no warning.
                zubtest::local_or_remote("Up-to-date check failed for `n.c'",
                                         "warning: new-born n.c has disappeared\n"
                                         "zub commit: Up-to-date check failed for `n.c'")},
        Refusal{"StickyDate",
                [](Commit &c) {
                    c.checked_out("f.c", "1.4", rev4(),
                                                                "//D2024.01.13.00.00.00");
                    c.modify("f.c", "mine\n");
                },
                "cannot commit with sticky date for file `f.c'"},
        Refusal{"StickyPlainTag",
                [](Commit &c) {
                    c.checked_out("f.c", "1.4", rev4(), "//TREL");
                    c.modify("f.c", "mine\n");
                },
                "sticky tag `REL' for file `f.c' is not a branch"},
        Refusal{"UnresolvedConflict",
                [](Commit &c) {
                    c.put_file("f.c", "<<<<<<< f.c\n", JAN10 + 60);
                    c.entries_ += "/f.c/1.4/Result of merge+Wed Jan 10 00:01:00 2024//\n";
                    c.flush_entries();
                },
                "file `f.c' had a conflict and has not been modified"},
        Refusal{"RemovedButStillThere",
                [](Commit &c) {
                    c.scheduled_remove("f.c", "1.4");
                    c.put_file("f.c", rev4());
                },
                "`f.c' should be removed and is still there (or is back again)"},
        Refusal{"RemovedWithNumericTag",
                [](Commit &c) { c.scheduled_remove("f.c", "1.4", "1.4"); },
                "cannot remove file `f.c' which has a numeric sticky tag of `1.4'"},
        Refusal{"UnknownFile", [](Commit &c) { c.put_file("x.c", "x\n"); },
                // The client's own scan refuses it before it connects.
                zubtest::local_or_remote("nothing known about `x.c'",
                                         "use `zub add' to create an entry for x.c"),
                {"ok.c", "x.c"}},
        Refusal{"AddedOnANumericBranch",
                [](Commit &c) { c.scheduled_add("n.c", "x\n", "", "1.2.4"); },
                "cannot add file `n.c' with revision `1.2.4'; must be on trunk"}),
    [](const ::testing::TestParamInfo<Refusal> &i) { return i.param.name; });

TEST_F(Commit, NothingGoesIntoEmptydir)
{
    w.sb.write(w.wc("e/ZUB/Root"), w.repo + "\n");
    w.sb.write(w.wc("e/ZUB/Repository"), "ZUBROOT/Emptydir\n");
    w.sb.write(w.wc("e/ZUB/Entries"), "/x.c/0/Initial x.c//\n");
    w.sb.write(w.wc("e/x.c"), "x\n");
    Result r = zubtest::run_in(w.sb, "work/proj/e", {"-q", "commit", "-m", "no"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "zub [commit aborted]: cannot check in to " + w.repo + "/ZUBROOT/Emptydir\n");
    EXPECT_FALSE(w.sb.exists(w.repo + "/ZUBROOT/Emptydir/x.c,v"));
    EXPECT_TRUE(lock_names_below(w.repo).empty());
}

TEST_F(Commit, MessageAndLogFileExcludeEachOther)
{
    put_archive("f.c", archive(four_revs()));
    checked_out("f.c", "1.4", rev4());
    modify("f.c", "changed\n");
    w.sb.write(w.sb.top() + "/msg", "from the file\n");
    std::string msgfile = w.sb.top() + "/msg";
    for (const auto &args : std::vector<std::vector<std::string>>{
             {"commit", "-m", "x", "-F", msgfile}, {"commit", "-F", msgfile, "-m", "x"}}) {
        Result r = zub(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "zub [commit aborted]: cannot specify both a message and a log file\n");
    }
    Result r = zub({"-q", "commit", "-F", msgfile});
    EXPECT_EQ(r.status, 0) << r.err;
    if (have_rcs_tools()) {
        zubtest::expect_lines(rlog(arc("f.c")), {"revision 1.5", "from the file"});
    }
}

TEST_F(Commit, LogFileServesEveryRepositoryOfTheWorkingCopy)
{
    // sub/ comes from a second repository: the command runs once per root,
    // and the message the first run read is no -m for the second.
    std::string repo2 = w.sb.top() + "/repo2";
    ASSERT_EQ(w.sb.run({"-d", repo2, "init"}).status, 0);
    w.sb.write(repo2 + "/other/s.c,v", archive({{"s\n"}}));
    w.sb.write(w.wc("sub/ZUB/Root"), repo2 + "\n");
    w.sb.write(w.wc("sub/ZUB/Repository"), "other\n");
    w.sb.write(w.wc("sub/ZUB/Entries"), "/s.c/1.1/" + std::string(TS) + "//\n");
    put_file("sub/s.c", "s changed\n", JAN10 + 60);
    put_archive("f.c", archive(four_revs()));
    checked_out("f.c", "1.4", rev4());
    modify("f.c", "changed\n");
    entries_ += "D/sub////\n";
    flush_entries();
    w.sb.write(w.sb.top() + "/msg", "one message\n");
    Result r = zub({"-q", "commit", "-F", w.sb.top() + "/msg"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, checkin_lines(arc("f.c"), "f.c", "1.5", "1.4") + "Checking in sub/s.c;\n" +
                         repo2 + "/other/s.c,v  <--  s.c\nnew revision: 1.2; previous revision: 1.1\ndone\n");
    if (have_rcs_tools()) {
        zubtest::expect_lines(rlog(repo2 + "/other/s.c,v"), {"revision 1.2", "one message"});
    }
}

TEST_F(Commit, RootMayNotCommit)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "only the super-user is refused";
    SKIP_IF_REMOTE_SHELL("zub runs directly, without the harness's remote shell");
    put_archive("f.c", archive(four_revs()));
    checked_out("f.c", "1.4", rev4());
    modify("f.c", "changed\n");
    // Run directly, not through the harness, which drops to the test account.
    std::string cmd = "cd " + w.wc("") + " && env -i HOME=" + w.sb.home() +
                      " LOGNAME=root USER=root PATH=/usr/bin:/bin " + ZUB_BINARY +
                      " commit -m x 2>&1";
    int status = 0;
    std::string out = zubtest::shell_output(cmd, &status);
    EXPECT_EQ(status, 1);
    // Through a server the client scans first; the server refuses.
    EXPECT_EQ(out, zubtest::local_or_remote("", "zub commit: Examining .\n") +
                       "zub [commit aborted]: 'root' is not allowed to commit files\n");
}

// ---- commitinfo ----

class CommitInfo : public Commit {
protected:
    std::string script(const std::string &name, int status)
    {
        std::string path = w.sb.top() + "/" + name;
        w.sb.write(path, "#!/bin/sh\nprintf '[%s]' \"$@\" >> " + w.sb.top() +
                             "/args\necho >> " + w.sb.top() + "/args\nexit " +
                             std::to_string(status) + "\n");
        ::chmod(path.c_str(), 0755);
        return path;
    }
    std::string args() const
    {
        return w.sb.exists(w.sb.top() + "/args") ? w.sb.read(w.sb.top() + "/args") : "<none>";
    }
    void changes()
    {
        put_archive("f.c", archive(four_revs()));
        put_archive("r.c", archive({{"r\n"}}));
        checked_out("f.c", "1.4", rev4());
        modify("f.c", "changed\n");
        scheduled_add("n.c", "new\n");
        scheduled_remove("r.c", "1.1");
    }
};

TEST_F(CommitInfo, ProgramGetsTheDirectoryAndItsFiles)
{
    changes();
    std::string ok = script("ok.sh", 0);
    w.sb.write(w.repo + "/ZUBROOT/commitinfo", "^proj " + ok + " first ${=who}\n");
    // The program runs under -n too; a value stays one argument, run by no shell.
    auto before = snapshot(w.sb, w.repo + "/proj");
    Result r = zub({"-n", "-q", "-s", "who=a b;`touch x`", "commit", "-m", "hooked"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(snapshot(w.sb, w.repo + "/proj"), before);
    EXPECT_EQ(args(), "[first][a b;`touch x`][" + w.repo + "/proj][f.c][n.c][r.c]\n");

    r = zub({"-q", "-s", "who=me", "commit", "-m", "hooked"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(args(), "[first][a b;`touch x`][" + w.repo + "/proj][f.c][n.c][r.c]\n"
                      "[first][me][" + w.repo + "/proj][f.c][n.c][r.c]\n");
    zubtest::expect_lines(r.out, {"Checking in f.c;", "Removing r.c;"});
    EXPECT_FALSE(w.sb.exists(w.wc("x")));
}

TEST_F(CommitInfo, FailingOrMissingProgramStopsTheCommit)
{
    changes();
    auto before = snapshot(w.sb, w.repo + "/proj");
    std::string no = script("no.sh", 1);
    w.sb.write(w.repo + "/ZUBROOT/commitinfo", "DEFAULT " + no + "\n");
    Result r = zub({"-q", "commit", "-m", "hooked"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "zub commit: Pre-commit check failed\n"
                     "zub [commit aborted]: correct above errors first!\n");
    EXPECT_EQ(args(), "[" + w.repo + "/proj][f.c][n.c][r.c]\n");
    auto after = snapshot(w.sb, w.repo + "/proj");
    EXPECT_EQ(after, before);

    w.sb.write(w.repo + "/ZUBROOT/commitinfo", "ALL /no/such/filter\n");
    before = snapshot(w.sb, w.repo + "/proj");
    r = zub({"-q", "commit", "-m", "hooked"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "zub commit: cannot find pre-commit filter `/no/such/filter': No such file or directory\n"
                     "zub commit: Pre-commit check failed\n"
                     "zub [commit aborted]: correct above errors first!\n");
    EXPECT_EQ(snapshot(w.sb, w.repo + "/proj"), before);
}

// ---- The standalone RCS tools read what commit wrote ----

TEST_F(Commit, RcsToolsAndUpdateAgreeOnEveryRevision)
{
    if (!have_rcs_tools())
        GTEST_SKIP() << "rlog and co are not installed";
    put_archive("f.c", archive(four_revs(), "\n\tB:1.4.0.2"));
    checked_out("f.c", "1.4", rev4());
    std::string bin("bin\0ary $Id$ @@ text\n", 22);
    scheduled_add("b.bin", bin, "-kb");
    modify("f.c", "$Revision: 1.4 $\non the branch\n");
    Result r = zub({"-q", "commit", "-m", "on B", "-r", "B", "f.c"});
    ASSERT_EQ(r.status, 0) << r.err;
    r = zub({"-q", "commit", "-m", "binary", "b.bin"});
    ASSERT_EQ(r.status, 0) << r.err;
    r = zub({"-q", "update", "-A", "f.c"});
    ASSERT_EQ(r.status, 0) << r.err;
    modify("f.c", "$Revision: 1.4 $\nchanged\n");
    put_file("b.bin", bin + "more\n", JAN10 + 86400 * 5000);
    r = zub({"-q", "commit", "-m", "second round"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Scheduled for removal, the way remove leaves it.
    std::string ent = w.read_wc("ZUB/Entries");
    size_t at = ent.find("/f.c/1.5/");
    ASSERT_NE(at, std::string::npos) << ent;
    ent.replace(at, 9, "/f.c/-1.5/");
    w.sb.write(w.wc("ZUB/Entries"), ent);
    fs::remove(w.wc("f.c"));
    r = zub({"-q", "commit", "-m", "removed"});
    ASSERT_EQ(r.status, 0) << r.err;

    struct Case {
        std::string archive, file;
        std::vector<std::string> revs;
    };
    for (const Case &c : {Case{arc("Attic/f.c"), "f.c", {"1.1", "1.4", "1.5", "1.6", "1.4.2.1"}},
                          Case{arc("b.bin"), "b.bin", {"1.1", "1.2"}}}) {
        int status = 0;
        std::string log = zubtest::shell_output("rlog " + c.archive + " 2>&1", &status);
        EXPECT_EQ(status, 0) << log;
        for (const std::string &rev : c.revs) {
            Result u = zub({"-q", "update", "-p", "-r", rev, c.file});
            EXPECT_EQ(u.status, 0) << rev << ": " << u.err;
            EXPECT_EQ(co(c.archive, rev), u.out) << c.file << " " << rev;
        }
    }
    EXPECT_EQ(co(arc("b.bin"), "1.2"), bin + "more\n");
    EXPECT_NE(zubtest::shell_output("rlog " + arc("Attic/f.c")).find("state: dead;"), std::string::npos);
}



// ---- A killed commit loses nothing ----

// The archives below dir (the Attic included) by file name.
std::map<std::string, std::string> archives_below(const std::string &dir)
{
    std::map<std::string, std::string> found;
    for (auto &e : fs::recursive_directory_iterator(dir)) {
        std::string name = e.path().filename().string();
        if (e.is_regular_file() && name.size() > 2 && name.compare(name.size() - 2, 2, ",v") == 0)
            found[name.substr(0, name.size() - 2)] += e.path().string();
    }
    return found;
}

// The revisions rlog lists for archive.
std::vector<std::string> revisions_of(const std::string &log)
{
    std::vector<std::string> revs;
    size_t at = 0;
    while ((at = log.find("\nrevision ", at)) != std::string::npos) {
        at += 10;
        revs.push_back(log.substr(at, log.find_first_of("\n\t ", at) - at));
    }
    return revs;
}

TEST(CommitKill, KilledCommitsLeaveReadableArchivesAndLoseNoText)
{
    SKIP_IF_REMOTE_SHELL("a signal to the client does not reach the server that the remote shell "
                         "started, which writes the archives");
    if (!have_rcs_tools())
        GTEST_SKIP() << "rlog and co are not installed";
    const std::map<std::string, std::string> text = {
        {"f.c", "f.c text\nmodified\n"}, {"n.c", "new on the trunk\n"}, {"b.c", "new on B\n"}};
    std::mt19937 rng(14);
    int untouched = 0, partial = 0, complete = 0, moved_aside = 0;
    // A modified, an added, a branch-added and a removed file.
    auto prepare = [&text](WorkingCopy &w) {
        std::string proj = w.repo + "/proj/";
        w.sb.write(proj + "f.c,v", archive({{"f.c text\n"}}, "\n\tB:1.1.0.2"));
        w.sb.write(w.wc("f.c"), text.at("f.c"));
        ::chmod(w.wc("f.c").c_str(), 0644);
        set_time(w.wc("f.c"), JAN10 + 60);
        w.sb.write(w.wc("n.c"), text.at("n.c"));
        w.sb.write(w.wc("b.c"), text.at("b.c"));
        fs::remove(w.wc("r.c"));
        w.sb.write(w.wc("ZUB/Entries"), "/f.c/1.1/" + std::string(TS) + "//\n/n.c/0/Initial n.c//\n"
                                        "/b.c/0/Initial b.c//TB\n/r.c/-1.1/" + TS + "//\n");
    };
    // The kills land between the end of the program's start-up and a while
    // after its check pass, as long as these take on this machine
    // (sanitizer builds are much slower).
    auto elapsed_ms = [](auto t0) {
        return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                    std::chrono::steady_clock::now() - t0)
                                    .count());
    };
    int startup = 1000000, check = 0;
    {
        WorkingCopy w{{{"", {"f.c", "r.c"}}}};
        prepare(w);
        for (int i = 0; i < 3; ++i) {
            auto t0 = std::chrono::steady_clock::now();
            w.zub({"--version"});
            startup = std::min(startup, elapsed_ms(t0));
            t0 = std::chrono::steady_clock::now();
            w.zub({"-n", "-Q", "commit", "-m", "timing"});
            check = std::max(check, elapsed_ms(t0));
        }
    }
    int lo = startup * 4 / 5, hi = std::max(lo + 30, check + 6 * (check - startup) + 10);
    int first_lo = lo, first_hi = hi;
    for (int round = 0; round < 25; ++round) {
        WorkingCopy w{{{"", {"f.c", "r.c"}}}};
        std::string proj = w.repo + "/proj/";
        prepare(w);

        // The load of the machine changes how far a commit gets in a given
        // time: the window follows the kills that wrote nothing or everything.
        lo = std::max(1, lo - 2);
        hi = std::max(hi + 2, lo + 8);
        int delay = std::uniform_int_distribution<int>(lo, hi)(rng);
        w.sb.run_and_signal({"-Q", "commit", "-m", "killed"}, SIGKILL, delay);
        // What a killed process leaves, cleared as an administrator would.
        for (const std::string &lock : lock_names_below(w.repo))
            fs::remove_all(lock);
        for (auto &e : fs::recursive_directory_iterator(w.repo))
            if (e.path().filename().string().front() == ',')
                fs::remove(e.path());

        std::string where = "round " + std::to_string(round) + " delay " + std::to_string(delay);
        // The user's files are never touched.
        for (const auto &[file, t] : text)
            EXPECT_EQ(w.read_wc(file), t) << where << " " << file;
        EXPECT_FALSE(w.sb.exists(w.wc("r.c"))) << where;
        // Every archive is read whole by the RCS tools, each file has one.
        for (const auto &[file, path] : archives_below(proj)) {
            ASSERT_TRUE(w.sb.exists(path)) << where << ": " << file << " twice: " << path;
            int status = 0;
            std::string log = zubtest::shell_output("rlog " + path + " 2>&1", &status);
            EXPECT_EQ(status, 0) << where << "\n" << log;
            for (const std::string &rev : revisions_of(log)) {
                std::string out = zubtest::shell_output("co -q -p" + rev + " " + path + " 2>&1", &status);
                EXPECT_EQ(status, 0) << where << " " << path << " " << rev << "\n" << out;
                bool known = out.empty() || out == "f.c text\n" || out == "r.c text\n" ||
                             (text.count(file) && out == text.at(file));
                EXPECT_TRUE(known) << where << " " << path << " " << rev << ": " << out;
            }
        }

        // How far the killed commit got: the files whose change is in.
        auto done = [&](std::map<std::string, std::string> arcs) {
            int n = 0;
            n += zubtest::shell_output("co -q -p " + arcs["f.c"] + " 2>&1") == text.at("f.c");
            n += arcs.count("n.c") && zubtest::shell_output("co -q -p " + arcs["n.c"] + " 2>&1") == text.at("n.c");
            // The standalone tools know no magic branch tags: the branch's newest revision.
            std::string tip;
            if (arcs.count("b.c"))
                for (const std::string &rev : revisions_of(zubtest::shell_output("rlog " + arcs["b.c"])))
                    if (rev.rfind("1.1.2.", 0) == 0 &&
                        (tip.empty() || std::stoi(rev.substr(6)) > std::stoi(tip.substr(6))))
                        tip = rev;
            n += !tip.empty() &&
                 zubtest::shell_output("co -q -p" + tip + " " + arcs["b.c"] + " 2>&1") == text.at("b.c") &&
                 arcs["b.c"].find("/Attic/") != std::string::npos;
            n += w.sb.read(arcs["r.c"]).find("state dead;") != std::string::npos;
            return n;
        };
        int progress = done(archives_below(proj));
        (progress == 0 ? untouched : progress == 4 ? complete : partial)++;
        if (progress == 0)
            lo = std::min(delay + 1, hi);
        else if (progress == 4)
            hi = std::max(delay - 1, lo);

        // Recovery as a user does it: update, move aside a file that update
        // finds already in the repository (its first revision went in just
        // before the kill) and update again to get it back, then commit.
        Result up = w.zub({"update"});
        std::string log = "update:\n" + up.err;
        std::vector<std::string> aside;
        for (const char *file : {"n.c", "b.c"}) {
            std::string f = file;
            if (up.err.find("conflict: " + f + " created independently by second party\n") !=
                    std::string::npos ||
                up.err.find("conflict: " + f + " has been added, but already exists\n") !=
                    std::string::npos) {
                fs::rename(w.wc(f), w.wc(f + ".aside"));
                aside.push_back(f);
                ++moved_aside;
            }
        }
        EXPECT_EQ(up.status, aside.empty() ? 0 : 1) << where << "\n" << log;
        if (!aside.empty()) {
            up = w.zub({"update"});
            log += "update:\n" + up.err;
            EXPECT_EQ(up.status, 0) << where << "\n" << log;
            // The branch file comes back on its branch.
            for (const std::string &f : aside) {
                up = f == "b.c" ? w.zub({"update", "-r", "B", f}) : w.zub({"update", f});
                log += "update " + f + ":\n" + up.err;
                EXPECT_EQ(up.status, 0) << where << "\n" << log;
                EXPECT_EQ(w.read_wc(f), w.read_wc(f + ".aside"))
                    << where << " " << f << "\n" << log;
                fs::remove(w.wc(f + ".aside"));
            }
        }
        EXPECT_EQ(up.err.find("conflict"), std::string::npos) << where << "\n" << log;
        for (const auto &[file, t] : text)
            EXPECT_EQ(w.read_wc(file), t) << where << " " << file << " after update\n" << log;

        Result again = w.zub({"-q", "commit", "-m", "again"});
        EXPECT_EQ(again.status, 0) << where << "\n" << log << "commit:\n" << again.err;
        EXPECT_EQ(done(archives_below(proj)), 4) << where << "\n" << log << again.err;
        for (const auto &[file, t] : text)
            EXPECT_EQ(w.read_wc(file), t) << where << " " << file << " after commit";
        EXPECT_FALSE(w.sb.exists(w.wc("r.c"))) << where;
        Result st = w.zub({"-q", "update"});
        EXPECT_EQ(st.status, 0) << where << "\n" << st.err;
        EXPECT_EQ(st.out, "") << where;
    }
    std::cout << "kills from " << first_lo << "-" << first_hi << " to " << lo << "-" << hi
              << " ms: untouched " << untouched << ", partial " << partial << ", complete "
              << complete << "; files moved aside " << moved_aside << "\n";
    // Some kills came in the middle of the commit pass.
    EXPECT_GT(partial, 0);
}
} // namespace
