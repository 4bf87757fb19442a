// tag and rtag as a user meets them: tags set, left alone, refused with "W"
// lines and moved; branch tags under -F, -d and -B; new branches; -r and -D
// with and without -f; rtag on Attic files and with module programs; and
// the two passes: -c and taginfo vetoes stop everything before a single
// archive changes, and taginfo programs see exactly what is tagged.

#include "archives.h"
#include "harness.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <map>
#include <string>
#include <vector>

using zubtest::Result;
using zubtest::Sandbox;
namespace fs = std::filesystem;

namespace {

using archives::archive;
using archives::Rev;

// A repository with the module proj:
//   f.c       1.1-1.4, tags rel:1.2 and br:1.2.0.2 (a branch without revisions)
//   g.c       1.1-1.2
//   sub/h.c   1.1
//   Attic/gone.c  1.1, then a dead 1.2, tag old:1.1
// and a working copy of it in work/proj, where later runs happen.
struct TagRepo {
    Sandbox sb;
    // Absolute path below the sandbox, so it differs between runs. Expected messages have to be
    // built from it.
    std::string repo;

    // The order matters: init creates the repository, the archives are then written into it, and
    // only after that can checkout fetch them. Failures are reported with EXPECT because the
    // ASSERT macros return from the function and cannot be used in a constructor.
    TagRepo()
    {
        repo = sb.top() + "/repo";
        Result r = sb.run({"-d", repo, "init"});
        EXPECT_EQ(r.status, 0) << r.err;
        sb.write(repo + "/proj/f.c,v",
                 archive({{"one\n"}, {"one\ntwo\n"}, {"one\ntwo\nthree\n"}, {"1\n2\n3\n4\n"}},
                         "\n\trel:1.2\n\tbr:1.2.0.2"));
        sb.write(repo + "/proj/g.c,v", archive({{"g\n"}, {"g\ng\n"}}));
        sb.write(repo + "/proj/sub/h.c,v", archive({{"h\n"}}));
        // The second revision has the state "dead", which makes 1.2 the dead head of a file kept
        // in Attic.
        sb.write(repo + "/proj/Attic/gone.c,v",
                 archive({{"gone\n"}, {"", "dead"}}, "\n\told:1.1"));
        sb.chdir("work");
        r = zub({"checkout", "proj"});
        EXPECT_EQ(r.status, 0) << r.err;
        sb.chdir("work/proj");
    }

    // Names the repository explicitly, as the rtag and history runs need. Tests that call sb.run
    // directly rely on the current directory being the working copy instead. The arguments are
    // taken by value, so the caller's list is not altered by the insertion.
    Result zub(std::vector<std::string> args)
    {
        args.insert(args.begin(), {"-d", repo});
        return sb.run(args);
    }

    // The symbolic names of an archive of proj, "name:rev" per line in
    // their order in the archive.
    std::string tags(const std::string &file)
    {
        // Reads the header through rlog, so the result shows what is stored in the archive and not
        // what the working copy believes. For a file in the Attic the caller has to include
        // "Attic/" in the name.
        Result r = sb.run({"-d", repo, "rlog", "-h", "proj/" + file});
        std::string out, marker = "symbolic names:\n";
        size_t pos = r.out.find(marker);
        // A failed rlog gives text that no expectation matches and carries stderr into the failure
        // message. An empty result, in contrast, means an archive without tags.
        if (pos == std::string::npos)
            return "<no report>" + r.err;
        pos += marker.size();
        // Tag lines begin with a tab, and the first line that does not ends the list. "\tnew: 1.4"
        // is turned into "new:1.4".
        while (pos < r.out.size() && r.out[pos] == '\t') {
            size_t end = r.out.find('\n', pos);
            std::string line = r.out.substr(pos + 1, end - pos - 1);
            line.replace(line.find(": "), 2, ":");
            out += line + "\n";
            pos = end + 1;
        }
        return out;
    }

    // Every archive of the repository's proj, for byte-for-byte comparison.
    std::map<std::string, std::string> archives()
    {
        // Keyed by full path, so a file that appears or vanishes makes two snapshots differ just
        // as changed contents do. The walk includes sub and Attic.
        std::map<std::string, std::string> files;
        for (auto &e : fs::recursive_directory_iterator(repo + "/proj"))
            if (e.is_regular_file())
                files[e.path().string()] = sb.read(e.path().string());
        return files;
    }
};

// The stderr of a complete run. tag names directories relative to the working copy, while rtag
// names them by their path in the repository.
const std::string TAGGING = "zub tag: Tagging .\nzub tag: Tagging sub\n";
const std::string RTAGGING = "zub rtag: Tagging proj\nzub rtag: Tagging proj/sub\n";

TEST(Tag, NewTagGoesFirstAndTheSameRevisionChangesNothing)
{
    TagRepo t;
    // Without -r the tag goes on the revision in the working copy, here 1.4 for f.c.
    Result r = t.sb.run({"tag", "new"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "T f.c\nT g.c\nT sub/h.c\n");
    EXPECT_EQ(r.err, TAGGING);
    EXPECT_EQ(t.tags("f.c"), "new:1.4\nrel:1.2\nbr:1.2.0.2\n");
    EXPECT_EQ(t.tags("sub/h.c"), "new:1.1\n");

    // The second run finds the tag on the wanted revision: no "T" lines, and the archives stay
    // identical byte for byte.
    auto before = t.archives();
    r = t.sb.run({"tag", "new"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(t.archives(), before);

    // -Q hides both the "T" lines and the directory messages, but the tag is still set and placed
    // before the older one.
    r = t.sb.run({"-Q", "tag", "quiet"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out + r.err, "");
    EXPECT_EQ(t.tags("g.c"), "quiet:1.2\nnew:1.2\n");
}

TEST(Tag, ExistingTagIsNotMovedWithoutForceAndKeepsItsPlaceWithIt)
{
    TagRepo t;
    // rel is on 1.2 and the working copy is at 1.4. The refusal is only a "W" line and the exit
    // status stays 0.
    Result r = t.sb.run({"tag", "rel", "f.c"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "W f.c : rel already exists on version 1.2 : NOT MOVING tag to version 1.4\n");
    EXPECT_EQ(t.tags("f.c"), "rel:1.2\nbr:1.2.0.2\n");

    // The moved tag keeps its position before br, whereas a new tag would be put first.
    r = t.sb.run({"tag", "-F", "rel", "f.c"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "T f.c\n");
    EXPECT_EQ(t.tags("f.c"), "rel:1.4\nbr:1.2.0.2\n");

    // A refusal for f.c does not hold up the other files: g.c still receives rel on 1.1. rtag
    // prints no "T" lines, so the "W" line is the whole output.
    r = t.zub({"rtag", "-r", "1.1", "rel", "proj"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "W proj/f.c : rel already exists on version 1.4 : NOT MOVING tag to version 1.1\n");
    EXPECT_EQ(r.err, RTAGGING);
    EXPECT_EQ(t.tags("g.c"), "rel:1.1\n");
}

TEST(Tag, BranchTagsMoveAndGoOnlyWithB)
{
    // The err text may hold the placeholder REPO, since the path of the repository is known only
    // once the sandbox exists.
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err, tags;
    };
    const std::string path = "/proj/f.c,v";
    // -F or -d alone touches only ordinary tags, and adding -B limits it to branch tags. A refused
    // move still exits with 0, but a refused deletion exits with 1. Moving br with -F -B leaves it
    // as an ordinary tag on 1.4.
    const std::vector<Case> cases = {
        {{"tag", "-F", "br", "f.c"}, 0,
         "zub tag: f.c: Not moving branch tag `br' from 1.2 to 1.4.\n", "rel:1.2\nbr:1.2.0.2\n"},
        {{"tag", "-F", "-B", "rel", "f.c"}, 0,
         "zub tag: f.c: Not moving non-branch tag `rel' from 1.2 to 1.4 due to `-B' option.\n",
         "rel:1.2\nbr:1.2.0.2\n"},
        {{"tag", "-F", "-B", "br", "f.c"}, 0, "", "rel:1.2\nbr:1.4\n"},
        {{"tag", "-d", "br", "f.c"}, 1, "zub tag: Not removing branch tag `br' from `REPO" + path + "'.\n",
         "rel:1.2\nbr:1.2.0.2\n"},
        {{"tag", "-d", "-B", "rel", "f.c"}, 1,
         "zub tag: Not removing non-branch tag `rel' from `REPO" + path + "' due to `-B' option.\n",
         "rel:1.2\nbr:1.2.0.2\n"},
        {{"tag", "-d", "-B", "br", "f.c"}, 0, "", "rel:1.2\n"},
        {{"tag", "-d", "rel", "f.c"}, 0, "", "br:1.2.0.2\n"},
    };
    for (const Case &c : cases) {
        // A fresh repository per case, because the successful ones change the tags that the others
        // start from.
        TagRepo t;
        Result r = t.sb.run(c.args);
        std::string err = c.err;
        if (size_t p = err.find("REPO"); p != std::string::npos)
            err.replace(p, 4, t.repo);
        EXPECT_EQ(r.status, c.status) << c.args[2];
        EXPECT_EQ(r.err, err) << c.args[2];
        EXPECT_EQ(t.tags("f.c"), c.tags) << c.args[2];
    }
}

TEST(Tag, RtagDeleteHonoursTheBranchRule)
{
    TagRepo t;
    // The refusal on f.c makes the exit status 1 but does not end the walk, as the message for
    // proj/sub shows.
    Result r = t.zub({"rtag", "-d", "br", "proj"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "zub rtag: Untagging proj\nzub rtag: Not removing branch tag `br' from `" +
                         t.repo + "/proj/f.c,v'.\nzub rtag: Untagging proj/sub\n");
    r = t.zub({"rtag", "-d", "-B", "br", "proj"});
    EXPECT_EQ(r.status, 0) << r.err;
    // old is an ordinary tag, so no -B is needed, and the deletion reaches the file in the Attic.
    r = t.zub({"rtag", "-d", "old", "proj"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(t.tags("f.c"), "rel:1.2\n");
    EXPECT_EQ(t.tags("Attic/gone.c"), "");
}

TEST(Tag, BranchModeTakesTheNextFreeEvenNumber)
{
    TagRepo t;
    Result r = t.sb.run({"tag", "-b", "b1", "f.c"});
    EXPECT_EQ(r.status, 0) << r.err;
    r = t.sb.run({"tag", "-r", "1.2", "-b", "b2", "f.c"});
    EXPECT_EQ(r.status, 0) << r.err;
    r = t.zub({"rtag", "-r", "1.4", "-b", "b3", "proj/f.c"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(t.tags("f.c"), "b3:1.4.0.4\nb2:1.2.0.4\nb1:1.4.0.2\nrel:1.2\nbr:1.2.0.2\n");
    r = t.sb.run({"tag", "-b", "b1", "f.c"});
    EXPECT_EQ(r.out, "W f.c : b1 already exists on branch 1.4 : NOT MOVING tag to branch 1.4.0.6\n");
}

TEST(Tag, RevisionAndDateSelectWithAndWithoutF)
{
    TagRepo t;
    // Only f.c carries rel, so g.c and sub/h.c are passed over. With -f below they are tagged at
    // their heads instead, 1.2 for g.c.
    Result r = t.sb.run({"tag", "-r", "rel", "fromrel"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "T f.c\n");
    r = t.sb.run({"tag", "-f", "-r", "rel", "forced"});
    EXPECT_EQ(r.out, "T f.c\nT g.c\nT sub/h.c\n");
    EXPECT_EQ(t.tags("g.c"), "forced:1.2\n");
    EXPECT_EQ(t.tags("f.c"), "forced:1.2\nfromrel:1.2\nrel:1.2\nbr:1.2.0.2\n");

    // Revision i is dated January 9+i; g.c has no revision on the 10th.
    r = t.zub({"rtag", "-D", "2024-01-11 12:00", "dated", "proj"});
    // Noon on January 11 lies between 1.2 of that day and 1.3 of the next, so f.c gets 1.2. New
    // tags go first, so comparing the first 10 characters, the length of "dated:1.2\n", is enough.
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(t.tags("f.c").substr(0, 10), "dated:1.2\n");
    EXPECT_EQ(t.tags("g.c").substr(0, 10), "dated:1.2\n");
    r = t.zub({"rtag", "-D", "2024-01-10 12:00", "early", "proj"});
    EXPECT_EQ(t.tags("sub/h.c"), "early:1.1\ndated:1.1\nforced:1.1\n");
    // -f does not excuse a tag that exists nowhere: the run fails.
    r = t.zub({"rtag", "-r", "nosuch", "-f", "x", "proj"});
    EXPECT_EQ(r.status, 1);

    // A number that a file lacks: skipped, or with -f its head, never the
    // number itself.
    r = t.zub({"rtag", "-r", "1.3", "three", "proj"});
    EXPECT_EQ(r.status, 0) << r.err;
    r = t.zub({"rtag", "-f", "-r", "1.3", "headed", "proj"});
    EXPECT_EQ(r.status, 0) << r.err;
    // f.c has a revision 1.3, so both tags land on it. The 21 characters are the 11 of
    // "headed:1.3\n" plus the 10 of "three:1.3\n".
    EXPECT_EQ(t.tags("f.c").substr(0, 21), "headed:1.3\nthree:1.3\n");
    EXPECT_EQ(t.tags("g.c").substr(0, 11), "headed:1.2\n");
    EXPECT_EQ(t.tags("g.c").find("three"), std::string::npos);
    EXPECT_EQ(t.tags("sub/h.c").substr(0, 11), "headed:1.1\n");
}

TEST(Tag, DeleteWithDateOnlyWhereARevisionExists)
{
    TagRepo t;
    ASSERT_EQ(t.sb.run({"tag", "all"}).status, 0);
    // No file has a revision before January 10.
    Result r = t.sb.run({"tag", "-d", "-D", "2024-01-01", "all"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    // By noon on January 10 the files in the working copy have their 1.1, so the tag is deleted
    // from them. In g.c it sits on 1.2, which shows that the date decides whether a file takes
    // part, not which revision the tag must name.
    r = t.sb.run({"tag", "-d", "-D", "2024-01-10 12:00", "all"});
    EXPECT_EQ(r.out, "D f.c\nD g.c\nD sub/h.c\n");
    EXPECT_EQ(r.err, "zub tag: Untagging .\nzub tag: Untagging sub\n");
    EXPECT_EQ(t.tags("g.c"), "");
}

TEST(Tag, BranchNumberIsTheBranchForRtagAndItsHeadForTag)
{
    TagRepo t;
    // A revision on the branch 1.2.2 (br is 1.2.0.2).
    std::string a = t.sb.read(t.repo + "/proj/f.c,v");
    a.replace(a.find("1.2\ndate\t2024.01.11.00.00.00;\tauthor alice;\tstate Exp;\nbranches;"),
              std::string("1.2\ndate\t2024.01.11.00.00.00;\tauthor alice;\tstate Exp;\nbranches;").size(),
              "1.2\ndate\t2024.01.11.00.00.00;\tauthor alice;\tstate Exp;\nbranches 1.2.2.1;");
    a.replace(a.find("\ndesc\n"), 6,
              "1.2.2.1\ndate\t2024.02.01.00.00.00;\tauthor bob;\tstate Exp;\nbranches;\nnext\t;\n\n\ndesc\n");
    a += "\n\n1.2.2.1\nlog\n@on br\n@\ntext\n@a2 1\nbranch\n@\n";
    t.sb.write(t.repo + "/proj/f.c,v", a);

    // rtag stores the branch number 1.2.2 as given, while tag resolves it to the newest revision
    // there, 1.2.2.1.
    Result r = t.zub({"rtag", "-r", "1.2.2", "onbranch", "proj/f.c"});
    EXPECT_EQ(r.status, 0) << r.err;
    r = t.sb.run({"tag", "-r", "1.2.2", "brhead", "f.c"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(t.tags("f.c"), "brhead:1.2.2.1\nonbranch:1.2.2\nrel:1.2\nbr:1.2.0.2\n");
    // Once set, the same number again changes nothing; another needs -F.
    auto before = t.archives();
    r = t.zub({"rtag", "-r", "1.2.2", "onbranch", "proj/f.c"});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(t.archives(), before);
    r = t.zub({"rtag", "-r", "1.2.2", "brhead", "proj/f.c"});
    EXPECT_EQ(r.out, "W proj/f.c : brhead already exists on version 1.2.2.1 : NOT MOVING tag to version 1.2.2\n");
    EXPECT_EQ(t.archives(), before);
}

TEST(Tag, RtagAClearsTheTagFromAtticFiles)
{
    TagRepo t;
    // Without -a the dead file keeps its tag on 1.1, even though the live files now carry old on
    // their heads. The second run, with -a, removes that leftover.
    Result r = t.zub({"rtag", "old", "proj"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(t.tags("Attic/gone.c"), "old:1.1\n");
    r = t.zub({"rtag", "-a", "old", "proj"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(t.tags("Attic/gone.c"), "");
    EXPECT_EQ(t.tags("f.c").substr(0, 8), "old:1.4\n");
}

TEST(Tag, ModifiedFileUnderCStopsEverything)
{
    TagRepo t;
    // f.c is unmodified and would be tagged before g.c. Its unchanged archive shows that the check
    // covers the files before the first write.
    t.sb.write("work/proj/g.c", "changed\n");
    auto before = t.archives();
    Result r = t.sb.run({"tag", "-c", "new"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "zub tag: g.c is locally modified\n"
                     "zub [tag aborted]: correct the above errors first!\n");
    EXPECT_EQ(t.archives(), before);
    // Without -c the local edit does not matter, since the tag names a revision in the repository.
    r = t.sb.run({"tag", "new"});
    EXPECT_EQ(r.status, 0);
}

TEST(Tag, AddedFileIsSkippedButCountsAsModifiedUnderC)
{
    TagRepo t;
    t.sb.write("work/proj/new.c", "new\n");
    // The file gets an entry but is never committed, so there is no revision to tag. Under -c that
    // stops the run; without it there is a message, the other files are tagged and the exit status
    // is 0.
    ASSERT_EQ(t.sb.run({"add", "new.c"}).status, 0);
    Result r = t.sb.run({"tag", "-c", "x"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "zub tag: new.c is locally modified\n"
                     "zub [tag aborted]: correct the above errors first!\n");
    r = t.sb.run({"tag", "x"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "T f.c\nT g.c\nT sub/h.c\n");
    EXPECT_EQ(r.err, "zub tag: Tagging .\nzub tag: couldn't tag added but un-commited file `new.c'\n"
                     "zub tag: Tagging sub\n");
}

TEST(Tag, TaginfoSeesEachReportedFileAndCanVeto)
{
    TagRepo t;
    std::string log = t.sb.top() + "/args";
    std::string rec = t.sb.top() + "/rec.sh";
    // The script appends one line per call with each argument in brackets, so empty or joined
    // arguments would be visible. It exits with the value of EXIT, which lets the test switch from
    // approval to veto.
    t.sb.write(rec, "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]' \"$a\" >> " + log +
                        "; done\necho >> " + log + "\nexit $EXIT\n");
    fs::permissions(rec, fs::perms::all);
    // The ALL line runs in addition to a matching pattern, so proj/sub calls the script twice,
    // first as "sub" and then as "all".
    t.sb.write(t.repo + "/ZUBROOT/taginfo", "^proj/sub " + rec + " sub\nALL " + rec + " all\n");
    t.sb.setenv("EXIT", "0");

    // f.c already has rel on 1.2 and the tag is not forced, so it is refused and does not appear
    // in the log.
    Result r = t.sb.run({"tag", "-r", "1.1", "rel"});
    EXPECT_EQ(r.status, 0) << r.err;
    std::string p = t.repo + "/proj";
    EXPECT_EQ(t.sb.read(log), "[all][rel][add][" + p + "][g.c][1.1]\n"
                              "[sub][rel][add][" + p + "/sub][h.c][1.1]\n"
                              "[all][rel][add][" + p + "/sub][h.c][1.1]\n");

    // The script only appends, so the log is removed before each run to keep the calls apart.
    fs::remove(log);
    // With -F the operation is reported as "mov" and not "add". g.c is already at 1.1 and left
    // out, while f.c now really moves and is listed.
    r = t.sb.run({"tag", "-F", "-r", "1.1", "rel"});
    // sub's h.c already has the tag there: its programs run without files.
    EXPECT_EQ(t.sb.read(log), "[all][rel][mov][" + p + "][f.c][1.1]\n"
                              "[sub][rel][mov][" + p + "/sub]\n[all][rel][mov][" + p + "/sub]\n");
    fs::remove(log);
    // The files are passed in the order of the command line, g.c before f.c, each followed by the
    // revision that carries the tag.
    r = t.sb.run({"tag", "-d", "rel", "g.c", "f.c"});
    EXPECT_EQ(t.sb.read(log), "[all][rel][del][" + p + "][g.c][1.1][f.c][1.1]\n");

    fs::remove(log);
    // Under the global -n the programs are not run at all, so the log is never created.
    r = t.sb.run({"-n", "tag", "other"});
    EXPECT_EQ(r.status, 0);
    EXPECT_FALSE(t.sb.exists(log));

    // Two messages appear, one for proj and one for proj/sub, so a veto in the first directory
    // does not keep the second from being checked. Only then does the run stop, with no archive
    // changed.
    t.sb.setenv("EXIT", "3");
    auto before = t.archives();
    r = t.sb.run({"tag", "vetoed"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "zub tag: Pre-tag check failed\nzub tag: Pre-tag check failed\n"
                     "zub [tag aborted]: correct the above errors first!\n");
    EXPECT_EQ(t.archives(), before);
}

TEST(Tag, ProgramsThatCannotRunVeto)
{
    // One program is a bare name and the other an absolute path, and the lines use DEFAULT and
    // ALL. A filter that is missing counts as a veto and is not skipped.
    for (const std::string &line :
         {std::string("DEFAULT no-such-program-anywhere"), std::string("ALL /no/such/filter arg")}) {
        TagRepo t;
        t.sb.write(t.repo + "/ZUBROOT/taginfo", line + "\n");
        auto before = t.archives();
        Result r = t.zub({"rtag", "x", "proj"});
        EXPECT_EQ(r.status, 1) << line;
        EXPECT_NE(r.err.find("zub [rtag aborted]: correct the above errors first!\n"),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(t.archives(), before);
    }
}

TEST(Tag, RtagRunsTheModuleProgramUnlessN)
{
    TagRepo t;
    std::string log = t.sb.top() + "/prog";
    std::string prog = t.sb.top() + "/prog.sh";
    t.sb.write(prog, "#!/bin/sh\necho \"$@\" >> " + log + "\n");
    fs::permissions(prog, fs::perms::all);
    t.sb.write(t.repo + "/ZUBROOT/modules", "mod -t " + prog + " proj\n");
    // -n suppresses only the module's program. The tag itself is set, as "one:1.2" in the last
    // check shows.
    Result r = t.zub({"rtag", "-n", "one", "mod"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(t.sb.exists(log));
    r = t.zub({"rtag", "two", "mod"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The program receives the module name followed by the tag, not the directory proj that the
    // module stands for.
    EXPECT_EQ(t.sb.read(log), "mod two\n");
    EXPECT_EQ(t.tags("g.c"), "two:1.2\none:1.2\n");
}

TEST(Tag, Refusals)
{
    TagRepo t;
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    const std::vector<Case> cases = {
        {{"tag", "-r", "1.1", "-D", "2024-01-01", "x"},
         "zub [tag aborted]: -r and -D options are mutually exclusive\n"},
        {{"tag", "-q", "x"}, "zub [tag aborted]: -q or -Q must be specified before \"tag\"\n"},
        {{"tag", "-r", "nosuch", "x"}, "zub [tag aborted]: no such tag nosuch\n"},
    };
    // Taken once before the first refusal and compared once after the last, so a change by any of
    // the runs in this test would show.
    auto before = t.archives();
    for (const Case &c : cases) {
        // stderr is compared in full, so a "Tagging" line ahead of the message would fail: these
        // requests end before the walk starts.
        Result r = t.sb.run(c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.err);
    }
    Result r = t.sb.run({"tag", "1bad"});
    EXPECT_EQ(r.status, 1);
    r = t.zub({"rtag", "x"});
    EXPECT_EQ(r.status, 1);
    // A search limited to position 0 is a prefix test, so the rest of the usage text may vary.
    EXPECT_EQ(r.err.rfind("Usage: zub rtag [-abdFflnR]", 0), 0u) << r.err;
    EXPECT_EQ(t.archives(), before);
}

} // namespace

namespace {


TEST(Tag, ProgramThatCannotBeStartedVetoes)
{
    SKIP_IF_REMOTE("one process allowed leaves the client none for its server");
    TagRepo t;
    std::string log = t.sb.top() + "/ran";
    std::string prog = t.sb.top() + "/prog.sh";
    // The program would leave a file behind if it ever ran, so the missing file proves that it was
    // not started and that the veto came from the failed start.
    t.sb.write(prog, "#!/bin/sh\ntouch " + log + "\n");
    fs::permissions(prog, fs::perms::all);
    t.sb.write(t.repo + "/ZUBROOT/taginfo", "ALL " + prog + "\n");
    if (geteuid() == 0) {
        // The capital X adds execute permission to directories and to files that are already
        // executable, so prog.sh stays runnable and plain files do not become so.
        ASSERT_EQ(system(("chmod -R a+rwX " + t.sb.top()).c_str()), 0);
    }
    auto before = t.archives();
    Result r = zubtest::run_restricted(t.sb.top() + "/work/proj", t.sb.home(), {"tag", "x"},
                                       {false, 1});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("zub tag: Pre-tag check failed\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("zub [tag aborted]: correct the above errors first!\n"), std::string::npos)
        << r.err;
    EXPECT_FALSE(t.sb.exists(log));
    EXPECT_EQ(t.archives(), before);
}

} // namespace

namespace {

TEST(Tag, RtagRecordsEachModuleInTheHistory)
{
    TagRepo t;
    ASSERT_EQ(t.zub({"rtag", "-r", "1.1", "x", "proj"}).status, 0);
    ASSERT_EQ(t.zub({"rtag", "-d", "x", "proj"}).status, 0);
    ASSERT_EQ(t.zub({"rtag", "-D", "2024-01-12", "y", "proj"}).status, 0);
    // A plain tag leaves no record: z is absent from the expected list, which holds only the three
    // rtag runs.
    ASSERT_EQ(t.sb.run({"tag", "z"}).status, 0);
    Result r = t.zub({"history", "-T", "-a"});
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> ends;
    size_t pos = 0;
    while (pos < r.out.size()) {
        size_t end = r.out.find('\n', pos);
        std::string line = r.out.substr(pos, end - pos);
        // Keeps the line from the last " proj " on, which drops the columns before it, as they
        // depend on when and by whom the test is run. A deletion is recorded as "D", and a date in
        // its dotted form with the time filled in.
        ends.push_back(line.substr(line.rfind(" proj ")));
        pos = end + 1;
    }
    EXPECT_EQ(ends, (std::vector<std::string>{" proj [x:1.1]", " proj [x:D]",
                                              " proj [y:2024.01.12.00.00.00]"}));
}

} // namespace
