// Checking tags and the list of valid tags, on a hand-made repository:
// what is refused, what a scan records, and that concurrent and interrupted
// additions neither lose tags nor leave a broken file.

#include "valtags.h"
#include "records.h"
#include "zub.h"
#include "testutil.h"
#include "filesubr.h"
#include "root.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Runs the tag checks and the val-tags list against a small repository built afresh for each test
// from fixture archives. A tag that is not listed makes the check scan the archives, and a tag
// found there is added to the list, so later checks need no archive. The fixture sets the globals
// which the checks depend on and works in a scratch directory. The last two tests fork processes
// that add tags at the same time or are killed while adding, and then read the list back.
char prog[] = "zub";

using testutil::err_of;
using testutil::read_file;
using testutil::write_file;

namespace fs = std::filesystem;

std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

class ValTags : public ::testing::Test {
protected:
    testutil::TempDir scratch{"valtags"};
    std::string repo, val_tags, old_cwd;

    void SetUp() override
    {
        program_name = prog;
        zub_cmd_name = "tag";
        quiet = really_quiet = noexec = trace = 0;
        // Leaves a new list writable for the group: a test below expects mode 0664.
        zubumask = 002;
        // xgetwd returns an allocated string, so it is copied and freed.
        char *p = xgetwd();
        old_cwd = p;
        free(p);
        ASSERT_FALSE(scratch.path().empty());
        repo = scratch.path() + "/repo";
        val_tags = repo + "/ZUBROOT/val-tags";
        const fs::path fixtures = fs::path(ZUB_SOURCE_DIR) / "tests/fixtures/rcs";
        for (const char *d : {"ZUBROOT", "src/proj", "src/Attic"})
            fs::create_directories(fs::path(repo) / d);
        // rel-1 and rel-2 on a.c, rel-b on b.c, v1 only in the Attic
        fs::copy_file(fixtures / "trunk.c,v", fs::path(repo) / "src/proj/a.c,v");
        fs::copy_file(fixtures / "branches.c,v", fs::path(repo) / "src/proj/b.c,v");
        fs::copy_file(fixtures / "added.c,v", fs::path(repo) / "src/Attic/gone.c,v");
        // The repository path is absolute and stays valid after this move. TearDown must move back
        // before the scratch member removes the directory.
        ASSERT_EQ(chdir(scratch.path().c_str()), 0);
        current_parsed_root = local_zubroot(repo.c_str());
    }
    void TearDown() override
    {
        free_zubroot_t(current_parsed_root);
        current_parsed_root = nullptr;
        // Reset here as well, in case a test ends while it is set.
        noexec = 0;
        zub_cmd_name = nullptr;
        ASSERT_EQ(chdir(old_cwd.c_str()), 0);
    }

    // tag_check_valid over the whole repository; what it wrote to stderr.
    std::string check(const char *name, const std::string &where)
    {
        // The function takes pointers to writable text, so it gets copies instead of the
        // constants.
        std::string n = name, r = where;
        return err_of([&] { tag_check_valid(n.data(), 0, nullptr, 0, 0, r.data()); });
    }
    // The same without catching stderr, for death tests.
    void check_here(const char *name, const std::string &where)
    {
        std::string n = name, r = where;
        tag_check_valid(n.data(), 0, nullptr, 0, 0, r.data());
    }
};

using ValTagsDeath = ValTags;

TEST_F(ValTagsDeath, RefusalsAreFatal)
{
    struct Case {
        // The message is a regular expression, hence the escaped brackets and dollar sign. HEADS
        // is among the cases because only the exact name HEAD is special.
        const char *name, *message;
    } cases[] = {
        {"1.2a", "^zub \\[tag aborted\\]: Numeric tag 1.2a contains characters other than digits and '.'\n$"},
        {"9x", "Numeric tag 9x contains characters other than digits and '.'\n$"},
        {"rel$1", "^zub \\[tag aborted\\]: tag `rel\\$1' must not contain the characters"},
        {"_x", "must start with a letter"},
        {"nosuch", "^zub \\[tag aborted\\]: no such tag nosuch\n$"},
        {"HEADS", "^zub \\[tag aborted\\]: no such tag HEADS\n$"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string name = c.name, where = repo;
        EXPECT_EXIT(tag_check_valid(name.data(), 0, nullptr, 0, 0, where.data()),
                    ::testing::ExitedWithCode(1), c.message);
    }
    // The child processes worked on the same files, so a refused tag that was recorded by mistake
    // would show up here.
    EXPECT_EQ(read_file(val_tags), "<missing>");
}

TEST_F(ValTagsDeath, JoinRefusalsAreFatal)
{
    struct Case {
        // The part after the colon is a date. It needs a tag before it, and that tag may not be
        // numeric. With a symbolic tag the form is allowed, so nosuch:yesterday fails only because
        // the tag does not exist.
        const char *join, *message;
    } cases[] = {
        {"1.2:2020-01-01", "^zub \\[tag aborted\\]: Numeric join tag 1.2:2020-01-01 may not contain a date specifier\n$"},
        {":yesterday", "^zub \\[tag aborted\\]: argument to join may not contain a date specifier without a tag\n$"},
        {"nosuch:yesterday", "^zub \\[tag aborted\\]: no such tag nosuch\n$"},
        {"1.x", "Numeric tag 1.x contains characters other than digits and '.'"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.join);
        std::string join = c.join, where = repo;
        EXPECT_EXIT(tag_check_valid_join(join.data(), 0, nullptr, 0, 0, where.data()),
                    ::testing::ExitedWithCode(1), c.message);
    }
}

// Names accepted without any archive being read: a missing repository
// directory would be fatal if the scan ran.
TEST_F(ValTags, AcceptedWithoutReading)
{
    const std::string nowhere = scratch.path() + "/no/such/dir";
    for (const char *name : {"1.2.3", "1", "BASE", "HEAD"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(check(name, nowhere), "");
        std::string join = std::string(name) + ":2021-02-03", where = nowhere;
        // Numeric names are left out, as a join refuses them with a date.
        if (strcmp(name, "BASE") == 0 || strcmp(name, "HEAD") == 0) {
            EXPECT_EQ(err_of([&] {
                          tag_check_valid_join(join.data(), 0, nullptr, 0, 0, where.data());
                      }),
                      "");
        }
    }
    EXPECT_EQ(read_file(val_tags), "<missing>");
}

TEST_F(ValTags, ScanRecordsTagThenListSuffices)
{
    EXPECT_EQ(check("rel-1", repo), "");
    // A record is the tag, a blank and "y" on a line of its own; further tags follow in the order
    // in which they were found.
    EXPECT_EQ(read_file(val_tags), "rel-1 y\n");
    struct stat sb;
    ASSERT_EQ(stat(val_tags.c_str(), &sb), 0);
    EXPECT_EQ(sb.st_mode & 07777, 0664u);
    // A lock left behind would hold up the next addition.
    EXPECT_FALSE(isfile((repo + "/ZUBROOT/#zub.val-tags.lock").c_str()));

    EXPECT_EQ(check("v1", repo), ""); // found in the Attic
    std::string join = "rel-b:2021-02-03", where = repo;
    EXPECT_EQ(err_of([&] { tag_check_valid_join(join.data(), 0, nullptr, 0, 0, where.data()); }), "");
    EXPECT_EQ(read_file(val_tags), "rel-1 y\nv1 y\nrel-b y\n");

    // once recorded, no archive is needed any more
    fs::remove_all(fs::path(repo) / "src");
    EXPECT_EQ(check("rel-1", repo), "");
    EXPECT_EQ(check("v1", repo), "");
    EXPECT_EQ(read_file(val_tags), "rel-1 y\nv1 y\nrel-b y\n");
    // This tag was in a.c but had not been looked up before the archives went, so neither the list
    // nor a scan can confirm it.
    EXPECT_EXIT(check_here("rel-2", repo), ::testing::ExitedWithCode(1), "no such tag rel-2");
}

TEST_F(ValTags, ScanFromWorkingDirectory)
{
    fs::create_directories(scratch.path() + "/wd");
    ASSERT_EQ(chdir((scratch.path() + "/wd").c_str()), 0);
    // Ties the working directory to src/proj. With an empty repository argument the check finds
    // the archives through this directory.
    Create_Admin(".", "", (repo + "/src/proj").c_str(), nullptr, nullptr, 0, 0, 0);
    EXPECT_EQ(check("rel-2", ""), "");
    EXPECT_EQ(read_file(val_tags), "rel-2 y\n");
}

TEST_F(ValTags, NoexecScansButWritesNothing)
{
    noexec = 1;
    EXPECT_EQ(check("rel-2", repo), "");
    // noexec holds back a direct addition too, not just the one made by a check.
    add_to_val_tags("direct");
    noexec = 0;
    EXPECT_EQ(read_file(val_tags), "<missing>");

    // Starting again with an existing list shows that it is not rewritten either.
    write_file(val_tags, "old y\n");
    noexec = 1;
    EXPECT_EQ(check("rel-2", repo), "");
    noexec = 0;
    EXPECT_EQ(read_file(val_tags), "old y\n");
}

TEST_F(ValTags, IsInValTags)
{
    // A missing list counts as an empty one and is no error.
    EXPECT_EQ(is_in_val_tags(nullptr, "a"), 0); // no file
    write_file(val_tags, "# hand-made\na y\nb y\n");
    EXPECT_EQ(is_in_val_tags(nullptr, "b"), 1);
    EXPECT_EQ(is_in_val_tags(nullptr, "c"), 0);

    DBM *db = nullptr;
    // Given the address of a handle, the call leaves the opened list there whether or not the tag
    // is found, and the caller has to close it.
    EXPECT_EQ(is_in_val_tags(&db, "a"), 1);
    ASSERT_NE(db, nullptr);
    mydbm_close(db);
    EXPECT_EQ(is_in_val_tags(&db, "c"), 0);
    ASSERT_NE(db, nullptr);
    mydbm_close(db);
    EXPECT_EQ(read_file(val_tags), "# hand-made\na y\nb y\n");

    add_to_val_tags("a");
    EXPECT_EQ(read_file(val_tags), "# hand-made\na y\nb y\n"); // already there: not rewritten
    add_to_val_tags("c");
    // A real addition writes the list anew from its records, so the comment line at the top is
    // lost.
    EXPECT_EQ(read_file(val_tags), "a y\nb y\nc y\n");
}

// A list that cannot be updated only warns; the check itself succeeds.
TEST_F(ValTags, UnwritableListOnlyWarns)
{
    fs::create_directories(val_tags); // a directory in the file's place
    std::string err = check("rel-1", repo);
    // The directory causes two messages: one when the list is read to look the tag up, one when it
    // is opened to record the tag that the scan found.
    EXPECT_EQ(err, "zub tag: cannot read file in mydbm_load_file: Is a directory\n"
                   "zub tag: warning: cannot open " + val_tags + " read/write: Is a directory\n");
    EXPECT_TRUE(isdir(val_tags.c_str()));
    EXPECT_FALSE(isfile((repo + "/ZUBROOT/#zub.val-tags.lock").c_str()));
}

TEST_F(ValTagsDeath, UnreadableListIsFatalWhenChecking)
{
    // Opening a link to itself fails with an error other than "no such file", which would only
    // mean that no tag is recorded yet.
    ASSERT_EQ(symlink("val-tags", val_tags.c_str()), 0); // a loop of links
    EXPECT_EXIT(check_here("rel-1", repo), ::testing::ExitedWithCode(1),
                "^zub \\[tag aborted\\]: cannot read " + val_tags +
                    ": Too many levels of symbolic links\n$");
}

TEST_F(ValTags, FileProcedures)
{
    RCSNode *rcs = RCS_parse("a.c", (repo + "/src/proj").c_str());
    ASSERT_NE(rcs, nullptr);
    char rel[] = "rel-2", branch[] = "rel-b";
    struct Case {
        char *name;
        RCSNode *rcs;
        int found;
    } cases[] = {{rel, rcs, 1}, {branch, rcs, 0}, {rel, nullptr, 0}};
    for (const Case &c : cases) {
        val_args args = {c.name, 0};
        file_info finfo = {"a.c", "", "a.c", (repo + "/src/proj").c_str(), nullptr, c.rcs};
        // The return value is 0 whether or not the tag is there; the answer comes back in
        // args.found.
        EXPECT_EQ(val_fileproc(&args, &finfo), 0);
        EXPECT_EQ(args.found, c.found) << c.name;
    }
    freercsnode(&rcs);
    EXPECT_EQ(val_direntproc(nullptr, repo.c_str(), nullptr, nullptr, nullptr), R_PROCESS);
    // A directory that does not exist is skipped with all below it instead of ending the scan with
    // an error.
    EXPECT_EQ(val_direntproc(nullptr, "no-such-dir", nullptr, nullptr, nullptr), R_SKIP_ALL);
}

// Eight processes add four tags each; none is lost. A process that finds
// the lock taken retries for about two milliseconds before it sleeps for
// half a minute, so the contention is kept brief: the repository lives in
// memory, and two tokens passed around through a pipe let two processes at
// a time race for the lock (a long wait would only slow the test down).
TEST_F(ValTags, ConcurrentAdditionsLoseNothing)
{
    // TempDir puts "/tmp/" before the prefix, so this becomes /tmp/../dev/shm/valtags plus a
    // random ending. Without /dev/shm the directory is made in /tmp.
    testutil::TempDir mem{isdir("/dev/shm") ? "../dev/shm/valtags" : "valtags"};
    ASSERT_FALSE(mem.path().empty());
    fs::create_directories(mem.path() + "/ZUBROOT");
    // The root made in SetUp is freed before it is replaced; TearDown frees the new one.
    free_zubroot_t(current_parsed_root);
    current_parsed_root = local_zubroot(mem.path().c_str());
    val_tags = mem.path() + "/ZUBROOT/val-tags";
    write_file(val_tags, "");
    int tokens[2];
    ASSERT_EQ(pipe(tokens), 0);
    // Each byte is one token. A child takes one before it adds a tag and puts it back afterwards,
    // so at most two children are adding at any time.
    ASSERT_EQ(write(tokens[1], "xx", 2), 2);
    std::vector<pid_t> kids;
    for (int i = 0; i < 8; ++i) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // Ends a child that hangs, so that the parent's waitpid returns and the status check
            // reports it.
            alarm(60);
            for (int k = 0; k < 4; ++k) {
                char c;
                if (read(tokens[0], &c, 1) != 1)
                    _exit(3);
                add_to_val_tags(("p" + std::to_string(i) + "t" + std::to_string(k)).c_str());
                if (write(tokens[1], &c, 1) != 1)
                    _exit(4);
            }
            // Leaves without returning into the test, which would run the rest of it and the
            // clean-up of the shared directories a second time.
            _exit(0);
        }
        kids.push_back(pid);
    }
    for (pid_t pid : kids) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    close(tokens[0]);
    close(tokens[1]);
    std::vector<std::string> lines = lines_of(read_file(val_tags));
    std::set<std::string> got(lines.begin(), lines.end()), want;
    for (int i = 0; i < 8; ++i)
        for (int k = 0; k < 4; ++k)
            want.insert("p" + std::to_string(i) + "t" + std::to_string(k) + " y");
    EXPECT_EQ(got, want);
    // The set ignores the order, which depends on scheduling, but it would also hide a tag
    // recorded twice. The count of 8 * 4 = 32 lines rules that out.
    EXPECT_EQ(lines.size(), 32u);
    EXPECT_FALSE(isfile((mem.path() + "/ZUBROOT/#zub.val-tags.lock").c_str()));
}

// A process killed while it rewrites a list of 10,000 tags leaves the list
// as it was before or after one of its additions, never a part of one.
TEST_F(ValTags, KilledRewriteLeavesOldOrNewFile)
{
    std::string old;
    for (int i = 0; i < 10000; ++i)
        old += "tag" + std::to_string(i) + " y\n";
    write_file(val_tags, old, 0664);
    const std::vector<std::string> old_lines = lines_of(old);
    // How many "new" tags the list holds from earlier rounds. The next child goes on from this
    // number, so the names run without a gap.
    size_t added_before = 0;
    for (int round = 0; round < 6; ++round) {
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(ready[0]);
            for (size_t k = added_before;; ++k) {
                add_to_val_tags(("new" + std::to_string(k)).c_str());
                // Reports only the first addition of the round, then goes on adding until it is
                // killed.
                if (k == added_before && write(ready[1], "x", 1) != 1)
                    _exit(3);
            }
        }
        // With this end closed, a child that dies before reporting makes the read return 0 instead
        // of blocking for ever.
        close(ready[1]);
        char c;
        ASSERT_EQ(read(ready[0], &c, 1), 1); // one addition is complete
        close(ready[0]);
        // The delay grows from 1000 to 1000 + 1700 * 5 = 9500 microseconds over the six rounds, so
        // the kills fall at different points of the work.
        usleep(static_cast<useconds_t>(1000 + 1700 * round));
        kill(pid, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFSIGNALED(status));
        // the killed process's lock stays behind, as after any crash
        rmdir((repo + "/ZUBROOT/#zub.val-tags.lock").c_str());

        std::string text = read_file(val_tags);
        ASSERT_FALSE(text.empty());
        // A list cut off within a line would lack the final newline.
        ASSERT_EQ(text.back(), '\n');
        std::vector<std::string> lines = lines_of(text);
        // At least the original tags, those of earlier rounds and the one just reported must be
        // there. This also makes sure that the comparison below does not run past the end of
        // lines.
        ASSERT_GE(lines.size(), old_lines.size() + added_before + 1);
        ASSERT_TRUE(std::equal(old_lines.begin(), old_lines.end(), lines.begin()));
        // New tags go to the end one by one, so what follows the first 10,000 lines must be new0,
        // new1 and so on without a gap.
        for (size_t k = 0; k < lines.size() - old_lines.size(); ++k)
            ASSERT_EQ(lines[old_lines.size() + k], "new" + std::to_string(k) + " y");
        // Counted from the file, because the addition under way at the kill may or may not have
        // got into it.
        added_before = lines.size() - old_lines.size();
    }
}

} // namespace
