// update as a user meets it: the status letters and the entries they leave,
// -p, sticky tags and dates, -C, -d and -P, the option errors, and working
// files that are never half written.

#include "archives.h"
#include "wc_fixture.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace wcfixture;

namespace {

using archives::archive;
using archives::Rev;

// The letters of an update expected locally; through a server a file that a
// patch brings up to date is a "P".
std::string patched(std::string letters)
{
    // A "U" is swapped only at the start of a line, so a file name holding "U " is left alone.
    // Through a server "U f.c\nU g.c\n" becomes "P f.c\nP g.c\n"; a local run gets its letters
    // back unchanged. Stepping on by 2 after each hit keeps the search from finding the same one
    // again.
    if (zubtest::remote())
        for (size_t at = 0; (at = letters.find("U ", at)) != std::string::npos; at += 2)
            if (at == 0 || letters[at - 1] == '\n')
                letters[at] = 'P';
    return letters;
}

// The entry line of a file at rev whose working file has the fixture's time.
std::string entry(const std::string &file, const std::string &rev, const std::string &rest = "//")
{
    // The time spelled here and JAN10 are the same instant. A file stamped with JAN10 therefore
    // counts as unmodified against this line, so change both together. rest brings its own
    // slashes, as in "//Trel" for a sticky tag.
    return "/" + file + "/" + rev + "/Wed Jan 10 00:00:00 2024" + rest + "\n";
}

void set_time(const std::string &path, time_t t)
{
    // Access and modification time both get whole seconds, since the entry text has no finer part
    // to compare with.
    struct timespec ts[2] = {{t, 0}, {t, 0}};
    utimensat(AT_FDCWD, path.c_str(), ts, 0);
}

constexpr time_t JAN10 = 1704844800; // 2024-01-10 00:00:00 UTC

// The entries lines with their timestamps replaced by "T".
std::string masked_entries(const std::string &text)
{
    // Real file times vary from run to run, so they are hidden; "/f.c/1.2/Wed Jan 10 00:00:00
    // 2024//" comes out as "/f.c/1.2/T//". Texts that are not times stay visible, so tests can
    // still check them.
    std::string out;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        std::string line = text.substr(start, end - start);
        // A last line without a newline ends the loop here, and it gains a newline in the output.
        start = end == std::string::npos ? text.size() : end + 1;
        // Directory lines such as "D/sub////" and the bare "D" start with another character and
        // pass through untouched.
        if (line.size() > 1 && line[0] == '/') {
            // /name/rev/TIME/opts/tag
            size_t a = line.find('/', 1);
            // a, b and c are the slashes after the name, the revision and the time, so the time
            // field lies strictly between b and c.
            size_t b = line.find('/', a + 1);
            size_t c = line.find('/', b + 1);
            std::string ts = line.substr(b + 1, c - b - 1);
            std::string keep;
            // For a merge result the part from the plus sign on is kept, so a pending conflict
            // does not look like a plain file time.
            size_t plus = ts.find('+');
            if (plus != std::string::npos)
                keep = ts.substr(plus);
            else if (ts.rfind("Result", 0) == 0 || ts.rfind("Initial", 0) == 0 || ts.empty())
                keep = ts;
            else
                keep = "T";
            line = line.substr(0, b + 1) + keep + line.substr(c);
        }
        out += line + "\n";
    }
    return out;
}

class Update : public ::testing::Test {
protected:
    // googletest builds a fresh fixture object for each test, so no test sees another's files.
    // Tests that do not call put_entries start from the entry the fixture itself made for f.c.
    WorkingCopy w{{{"", {"f.c"}}}};

    void put_archive(const std::string &rel, const std::string &a)
    {
        // The path is relative to proj in the repository: "sub/s.c" lands in proj/sub/s.c,v.
        // Writing the same name again replaces the archive, which is how tests add a later
        // revision.
        w.sb.write(w.repo + "/proj/" + rel + ",v", a);
    }
    void put_entries(const std::string &dir, const std::string &text)
    {
        // This replaces the whole Entries file, so the text must list each entry the test still
        // needs.
        w.sb.write(w.wc((dir.empty() ? "" : dir + "/") + "ZUB/Entries"), text);
    }
    void put_file(const std::string &rel, const std::string &text, time_t t = JAN10)
    {
        w.sb.write(w.wc(rel), text);
        // The time has to be set after the write, because writing moves the modification time to
        // now.
        set_time(w.wc(rel), t);
    }
    std::string entries(const std::string &dir = "")
    {
        return masked_entries(w.read_wc((dir.empty() ? "" : dir + "/") + "ZUB/Entries"));
    }
};

TEST_F(Update, ReportsEachStateWithItsLetterAndLeavesMatchingEntries)
{
    // Each file stands for one state: f.c is behind by a revision, m.c is edited, r.c awaits
    // removal, n.c has no entry yet, a.c awaits its first commit, gone.c has an entry but no
    // archive, and junk has neither.
    put_archive("f.c", archive({{"f.c text\n"}, {"f.c text\ntwo\n"}}));
    put_archive("m.c", archive({{"m.c text\n"}}));
    put_archive("r.c", archive({{"r.c text\n"}}));
    put_archive("n.c", archive({{"n.c text\n"}}));
    put_file("f.c", "f.c text\n");
    // An hour past the entry's time is what marks m.c as possibly edited; its revision is still
    // the newest.
    put_file("m.c", "m.c mine\n", JAN10 + 3600);
    put_file("a.c", "added\n");
    put_file("gone.c", "gone text\n");
    put_file("junk", "junk\n");
    put_entries("", entry("f.c", "1.1") + entry("m.c", "1.1") + entry("r.c", "-1.1") +
                        "/a.c/0/Initial a.c//\n" + entry("gone.c", "1.1"));

    Result r = w.zub({"update"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The server answers an unknown file at once, before the command runs,
    // and brings a changed file up to date with a patch.
    EXPECT_EQ(r.out, zubtest::local_or_remote("A a.c\nU f.c\nM m.c\nU n.c\nR r.c\n? junk\n",
                                              "? junk\nA a.c\nP f.c\nM m.c\nU n.c\nR r.c\n"));
    zubtest::expect_lines(r.err, {"zub update: Updating .",
                            "zub update: gone.c is no longer in the repository"});

    EXPECT_EQ(w.read_wc("f.c"), "f.c text\ntwo\n");
    EXPECT_EQ(w.read_wc("n.c"), "n.c text\n");
    EXPECT_EQ(w.read_wc("m.c"), "m.c mine\n");
    EXPECT_FALSE(w.sb.exists(w.wc("gone.c")));
    // The lines are sorted, so the order in which update writes entries is not part of the test.
    // gone.c has lost its line, n.c has gained one and f.c has moved to 1.2.
    EXPECT_EQ(sorted_lines(entries()), "/a.c/0/Initial a.c//\n/f.c/1.2/T//\n/m.c/1.1/T//\n"
                                       "/n.c/1.1/T//\n/r.c/-1.1/T//\nD\n");
    EXPECT_EQ(w.read_wc("ZUB/Root"), zubtest::root_of(w.repo) + "\n");
    // A first checkout takes the revision's time; an update of an entry the current time.
    struct stat n, f;
    ASSERT_EQ(stat(w.wc("n.c").c_str(), &n), 0);
    ASSERT_EQ(stat(w.wc("f.c").c_str(), &f), 0);
    EXPECT_EQ(n.st_mtime, JAN10);
    // A year past JAN10 is a bound that the present clock exceeds by far but the revision times do
    // not, so the test needs no exact time.
    EXPECT_GT(f.st_mtime, JAN10 + 86400 * 365);
    // Checked-out files are writable by default.
    EXPECT_EQ(mode_of(w.wc("n.c")) & 0200, 0200u);

    // Nothing left to do: no letters at all but the unknown file.
    Result again = w.zub({"-q", "update"});
    EXPECT_EQ(again.status, 0) << again.err;
    // f.c and n.c now match their entries and gone.c has none, so they fall silent, while pending
    // local changes are reported on each run.
    EXPECT_EQ(again.out, zubtest::local_or_remote("A a.c\nM m.c\nR r.c\n? junk\n",
                                                  "? junk\nA a.c\nM m.c\nR r.c\n"));
    EXPECT_EQ(again.err, "");
}

TEST_F(Update, ConflictCountsUntilItsMarkersAreGone)
{
    put_archive("f.c", archive({{"f.c text\n"}}));
    // The file is a minute newer than the time after the plus sign in its entry, so it has been
    // touched since the merge. The markers still inside must keep it a conflict all the same.
    put_file("f.c", "<<<<<<< f.c\nmine\n=======\ntheirs\n>>>>>>> 1.1\n", JAN10 + 60);
    put_entries("", "/f.c/1.1/Result of merge+Wed Jan 10 00:00:00 2024//\n");
    Result r = w.zub({"-q", "update"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "C f.c\n");

    put_file("f.c", "resolved\n", JAN10 + 120);
    r = w.zub({"-q", "update"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "M f.c\n");
    // Once the markers are gone the part from the plus sign on must go too, or a later run could
    // still take the file for a conflict.
    EXPECT_EQ(w.read_wc("ZUB/Entries").find('+'), std::string::npos) << w.read_wc("ZUB/Entries");
    // The client cannot know the text a local run keeps as the timestamp;
    // either way it is no file time, so the file stays modified.
    w.sb.differs_through_server("work/proj/ZUB/Entries");
    EXPECT_NE(w.read_wc("ZUB/Entries").find(zubtest::local_or_remote(
                  "/f.c/1.1/Result of merge//", "/f.c/1.1/dummy timestamp from new-entry//")),
              std::string::npos)
        << w.read_wc("ZUB/Entries");
    EXPECT_EQ(w.read_wc("f.c"), "resolved\n");
}

TEST_F(Update, CleanCopyMovesTheLocalChangeAside)
{
    put_archive("f.c", archive({{"f.c text\n"}}));
    put_file("f.c", "mine\n", JAN10 + 60);
    ::unlink(w.wc("ZUB/Root").c_str());
    // With ZUB/Root deleted, the repository has to be named by the global -d, which stands before
    // the command, unlike update's own -d.
    Result r = w.zub({"-d", w.repo, "-q", "update", "-C"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "(Locally modified f.c moved to .#f.c.1.1)\nU f.c\n");
    // The saved copy is named from ".#", the file and its entry's revision, so the user's text can
    // be found again after the overwrite.
    EXPECT_EQ(w.read_wc(".#f.c.1.1"), "mine\n");
    EXPECT_EQ(w.read_wc("f.c"), "f.c text\n");
    // Only a local walk writes a missing ZUB/Root; no response carries one.
    EXPECT_EQ(w.read_wc("ZUB/Root"),
              zubtest::local_or_remote(zubtest::root_of(w.repo) + "\n", "<none>"));
}

TEST_F(Update, PipeOutWritesRevisionsAndChangesNothing)
{
    put_archive("f.c", archive({{"f.c text\n"}, {"f.c text\ntwo\n"}}));
    put_archive("n.c", archive({{"n.c text\n"}, {"", "dead"}}));
    put_file("f.c", "f.c text\n");
    // The entry stays at 1.1 even though -p prints 1.2, since nothing in the working copy is
    // brought up to date.
    std::string before = w.read_wc("ZUB/Entries");
    Result r = w.zub({"update", "-p"});
    EXPECT_EQ(r.status, 0) << r.err;
    // Standard output holds the file text alone and the headings go to standard error, so the
    // output can be piped. n.c adds nothing because its newest revision is dead.
    EXPECT_EQ(r.out, "f.c text\ntwo\n");
    EXPECT_EQ(r.err, "zub update: Updating .\n"
                     "===================================================================\n"
                     "Checking out f.c\nRCS:  " +
                         w.repo + "/proj/f.c,v\nVERS: 1.2\n***************\n");
    EXPECT_EQ(w.read_wc("f.c"), "f.c text\n");
    EXPECT_EQ(w.read_wc("ZUB/Entries"), before);
    EXPECT_FALSE(w.sb.exists(w.wc("n.c")));
    EXPECT_FALSE(w.sb.exists(w.wc("ZUB/Tag")));

    r = w.zub({"-q", "update", "-p", "f.c"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "f.c text\ntwo\n");
}

TEST_F(Update, StickyTagDateAndReset)
{
    put_archive("f.c", archive({{"f.c text\n"}, {"f.c text\ntwo\n"}}, "\n\trel:1.1"));
    put_file("f.c", "f.c text\n");

    // The working file already has the text of 1.1, yet it is reported, because its entry does not
    // carry the tag yet.
    Result r = w.zub({"-q", "update", "-r", "rel"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, patched("U f.c\n"));
    EXPECT_EQ(entries(), "/f.c/1.1/T//Trel\nD\n");
    // The directory's tag file says "N" for a tag that names a plain revision, while the entry
    // line has "T" for the same tag.
    EXPECT_EQ(w.read_wc("ZUB/Tag"), "Nrel\n");

    r = w.zub({"-q", "update", "-A"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, patched("U f.c\n"));
    EXPECT_EQ(entries(), "/f.c/1.2/T//\nD\n");
    EXPECT_FALSE(w.sb.exists(w.wc("ZUB/Tag")));
    EXPECT_EQ(w.read_wc("f.c"), "f.c text\ntwo\n");

    // Noon lies after revision 1.1, made at midnight that day, and before 1.2, so the file goes
    // back to 1.1. The missing seconds are stored as 00.
    r = w.zub({"-q", "update", "-D", "2024-01-10 12:00"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, patched("U f.c\n"));
    EXPECT_EQ(w.read_wc("ZUB/Tag"), "D2024.01.10.12.00.00\n");
    EXPECT_EQ(entries(), "/f.c/1.1/T//D2024.01.10.12.00.00\nD\n");
    EXPECT_EQ(w.read_wc("f.c"), "f.c text\n");
}

TEST_F(Update, BranchTagIsWrittenAsABranchUnlessSomeFileHasItAsARevision)
{
    // The branch has no revisions of its own yet, so asking for it yields the revision it starts
    // from, 1.1.
    put_archive("f.c", archive({{"f.c text\n"}, {"f.c text\ntwo\n"}}, "\n\tbr:1.1.0.2"));
    put_file("f.c", "f.c text\n");
    Result r = w.zub({"-q", "update", "-r", "br"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(w.read_wc("ZUB/Tag"), "Tbr\n");
    EXPECT_EQ(w.read_wc("f.c"), "f.c text\n");
    EXPECT_EQ(entries(), "/f.c/1.1/T//Tbr\nD\n");

    // g.c has the same name as a plain tag: the directory's tag becomes "N".
    put_archive("g.c", archive({{"g.c text\n"}}, "\n\tbr:1.1"));
    r = w.zub({"-q", "update", "-r", "br"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "U g.c\n");
    EXPECT_EQ(w.read_wc("ZUB/Tag"), "Nbr\n");
}

TEST_F(Update, DeadHeadDropsTheFileAndItsEntry)
{
    // The second revision is dead, so the unmodified working file is out of date against a file
    // that no longer exists at the head.
    put_archive("f.c", archive({{"f.c text\n"}, {"", "dead"}}));
    put_file("f.c", "f.c text\n");
    Result r = w.zub({"-q", "update"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(w.sb.exists(w.wc("f.c")));
    EXPECT_EQ(entries().find("f.c"), std::string::npos) << entries();
}

TEST_F(Update, BuildsNewDirectoriesOnlyWhenAsked)
{
    put_archive("f.c", archive({{"f.c text\n"}}));
    put_archive("sub/s.c", archive({{"s.c text\n"}}, "\n\trel:1.1"));
    Result r = w.zub({"-q", "update"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(w.sb.exists(w.wc("sub")));

    // With -n the directory is announced but not made, so nothing may appear on disk.
    r = w.zub({"-n", "update", "-d"});
    EXPECT_EQ(r.status, 0) << r.err;
    zubtest::expect_lines(r.err, {"zub update: New directory `sub' -- ignored"});
    EXPECT_FALSE(w.sb.exists(w.wc("sub")));

    // The parent's tag is written as a branch here, but in s.c it names a plain revision. The new
    // directory takes over the tag, with its letter settled by what its own files hold: "Nrel".
    w.sb.write(w.wc("ZUB/Tag"), "Trel\n");
    w.sb.write(w.wc("ZUB/Entries.Static"), "");
    r = w.zub({"-q", "update", "-d"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "U sub/s.c\n");
    EXPECT_EQ(w.read_wc("sub/s.c"), "s.c text\n");
    EXPECT_EQ(w.read_wc("sub/ZUB/Repository"), "proj/sub\n");
    EXPECT_EQ(w.read_wc("sub/ZUB/Root"), zubtest::root_of(w.repo) + "\n");
    EXPECT_EQ(w.read_wc("sub/ZUB/Tag"), "Nrel\n");
    EXPECT_EQ(entries("sub"), "/s.c/1.1/T//Trel\nD\n");
    EXPECT_FALSE(w.sb.exists(w.wc("ZUB/Entries.Static")));
    EXPECT_NE(w.read_wc("ZUB/Entries").find("D/sub////"), std::string::npos);
}

TEST_F(Update, PrunesEmptyDirectoriesButKeepsPendingRemovals)
{
    put_archive("f.c", archive({{"f.c text\n"}}));
    for (const char *d : {"empty", "keep"}) {
        w.sb.mkdir(w.repo + "/proj/" + d);
        w.sb.write(w.wc(std::string(d) + "/ZUB/Root"), w.repo + "\n");
        w.sb.write(w.wc(std::string(d) + "/ZUB/Repository"), std::string("proj/") + d + "\n");
    }
    put_archive("keep/k.c", archive({{"k.c text\n"}}));
    put_entries("empty", "");
    // k.c has no working file, just an entry marked for removal, so the directory looks empty
    // apart from its ZUB data.
    put_entries("keep", entry("k.c", "-1.1"));
    put_entries("", entry("f.c", "1.1") + "D/empty////\nD/keep////\n");

    Result r = w.zub({"-q", "update", "-P"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "R keep/k.c\n");
    EXPECT_FALSE(w.sb.exists(w.wc("empty")));
    // Pruning this directory would throw away the pending removal before it could be committed.
    EXPECT_TRUE(w.sb.exists(w.wc("keep/ZUB/Entries")));
    EXPECT_EQ(w.read_wc("ZUB/Entries").find("D/empty"), std::string::npos);
}

TEST_F(Update, WatchedFilesStayReadOnly)
{
    put_archive("f.c", archive({{"f.c text\n"}, {"f.c text\ntwo\n"}}));
    put_archive("g.c", archive({{"g.c text\n"}, {"g.c text\ntwo\n"}}));
    put_file("f.c", "f.c text\n");
    put_file("g.c", "g.c text\n");
    put_entries("", entry("f.c", "1.1") + entry("g.c", "1.1"));
    w.set_fileattr("", "Ff.c\t_watched=\n");
    Result r = w.zub({"-q", "update"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, patched("U f.c\nU g.c\n"));
    EXPECT_EQ(mode_of(w.wc("f.c")) & 0222, 0u);
    EXPECT_NE(mode_of(w.wc("g.c")) & 0200, 0u);

    // A third revision puts g.c out of date again, so the next update has to write the file anew
    // and choose its mode.
    put_archive("g.c", archive({{"g.c text\n"}, {"g.c text\ntwo\n"}, {"three\n"}}));
    // This -r stands before the command and asks for read-only files; after "update" it would take
    // a revision.
    r = w.zub({"-q", "-r", "update"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(mode_of(w.wc("g.c")) & 0222, 0u);
}

TEST_F(Update, LeftoverTemporaryIsRemovedAndFailureKeepsTheOldFile)
{
    SKIP_IF_REMOTE("the temporary belongs to a local update; a client makes its own");
    put_archive("f.c", archive({{"f.c text\n"}, {"f.c text\ntwo\n"}}));
    put_file("f.c", "f.c text\n");
    w.sb.write(w.wc("ZUB/,,f.c"), "half a fi");
    Result r = w.zub({"-q", "update"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, patched("U f.c\n"));
    EXPECT_FALSE(w.sb.exists(w.wc("ZUB/,,f.c")));
    EXPECT_EQ(w.read_wc("f.c"), "f.c text\ntwo\n");

    // The temporary cannot be made (a directory that cannot be removed holds
    // its place): the old file and its entry stay as they were.
    put_archive("f.c", archive({{"f.c text\n"}, {"f.c text\ntwo\n"}, {"three\n"}}));
    std::string before = w.read_wc("ZUB/Entries");
    w.sb.mkdir(w.wc("ZUB/,,f.c"));
    // The link keeps the directory from being empty, so a plain unlink or rmdir of the temporary's
    // name fails.
    ASSERT_EQ(::symlink(w.sb.top().c_str(), w.wc("ZUB/,,f.c/link").c_str()), 0);
    r = w.zub({"-q", "update"});
    EXPECT_EQ(r.status, 1);
    zubtest::expect_lines(r.err, {"zub update: could not check out f.c"});
    EXPECT_EQ(w.read_wc("f.c"), "f.c text\ntwo\n");
    EXPECT_EQ(w.read_wc("ZUB/Entries"), before);
}

TEST_F(Update, KilledUpdatesNeverLeaveAPartialFile)
{
    // Each text is about 3 MB, so that a kill has a chance of landing in the middle of the write.
    // Both have the same length, so a shorter file in the failure message points to a partial
    // write.
    std::string big_old, big_new;
    for (int i = 0; i < 200000; ++i) {
        big_old += "old line " + std::to_string(i) + "\n";
        big_new += "new line " + std::to_string(i) + "\n";
    }
    for (int delay : {5, 15, 30, 60, 120}) {
        // Each round starts again from the old file, its entry and an archive with both revisions,
        // whatever the last kill left behind.
        put_archive("f.c", archive({{big_old}, {big_new}}));
        put_file("f.c", big_old);
        put_entries("", entry("f.c", "1.1"));
        // A journal that an earlier round's kill left would be replayed into
        // these entries.
        std::filesystem::remove(w.wc("ZUB/Entries.Log"));
        // SIGKILL cannot be caught, so the program gets no chance to clean up; the file must stay
        // whole by the order of its steps alone.
        w.sb.run_and_signal({"-q", "update"}, SIGKILL, delay);
        // A killed process leaves its read lock; clear it as an administrator would.
        for (const std::string &lock : lock_names_below(w.repo))
            std::filesystem::remove_all(lock);
        std::string now = w.read_wc("f.c");
        EXPECT_TRUE(now == big_old || now == big_new) << "delay " << delay << ": size " << now.size();
        if (now != big_old)
            continue; // killed after the rename: the entry may not know it yet
        // Killed before the new file took its place: the next update finishes
        // the job and clears what the killed one left.
        Result r = w.zub({"-q", "update"});
        EXPECT_EQ(r.status, 0) << "delay " << delay << ": " << r.err;
        // Compared whole, not diffed: a diff of 200,000 lines takes minutes.
        EXPECT_TRUE(w.read_wc("f.c") == big_new) << "delay " << delay;
        EXPECT_FALSE(w.sb.exists(w.wc("ZUB/,,f.c")));
    }
}

struct OptionError {
    std::vector<std::string> args;
    // The expected start of standard error, not necessarily the whole of it.
    std::string err;
};

// googletest finds this by its argument type and names a failing case by its command line.
void PrintTo(const OptionError &c, std::ostream *os)
{
    for (const std::string &a : c.args)
        *os << a << ' ';
}

class UpdateOptionErrors : public ::testing::TestWithParam<OptionError> {};

TEST_P(UpdateOptionErrors, FailWithTheMessage)
{
    WorkingCopy w{{{"", {"f.c"}}}};
    Result r = w.zub(GetParam().args);
    EXPECT_EQ(r.status, 1);
    // Comparing a prefix lets the "-x" case stop partway through the usage text. If the real
    // message is shorter, substr returns what there is and the comparison fails.
    EXPECT_EQ(r.err.substr(0, GetParam().err.size()), GetParam().err) << r.err;
    EXPECT_EQ(r.out, "");
}

// The last case parses without error and fails later, when no file turns out to have the tag; it
// still has to end with status 1 and an empty standard output.
INSTANTIATE_TEST_SUITE_P(
    Table, UpdateOptionErrors,
    ::testing::Values(
        OptionError{{"update", "-j", "a", "-j", "b", "-j", "c"},
                    "zub [update aborted]: only two -j options can be specified\n"},
        OptionError{{"update", "-q"}, "zub [update aborted]: -q or -Q must be specified before \"update\"\n"},
        OptionError{{"update", "-Q"}, "zub [update aborted]: -q or -Q must be specified before \"update\"\n"},
        OptionError{{"update", "-u"}, "Usage: zub update [-APCdflRp] [-k kopt] [-r rev] [-D date] [-j rev]\n"
                                      "    [-I ign] [-W spec] [files...]\n"},
        OptionError{{"update", "-x"}, "update: invalid option -- 'x'\nUsage: zub update [-APCdflRp]"},
        OptionError{{"update", "-r", "nosuch"}, "zub [update aborted]: no such tag nosuch\n"}));

} // namespace
