// The text key/value database: what a file loads as, what a store writes
// back, and that a failed or interrupted write-back keeps the old file.

#include "myndbm.h"
#include "zub.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace {

// Drives a text key/value store through its open, fetch, iterate, store and close calls and checks
// the resulting pairs, messages and files on disk. The tests share a fixture that gives them a
// scratch directory and resets the program's global settings, while small helpers turn datums into
// strings so that results compare as plain pairs. Stored pairs are visible in memory at once, but
// the file changes when the database is closed, so tests inspect the disk after mydbm_close. Cases
// that need a resource limit or another user run in a child process, and the parent then examines
// the file left behind.
char prog[] = "zub";

using testutil::err_of;
using testutil::read_file;
using testutil::write_file;

using Pairs = std::vector<std::pair<std::string, std::string>>;

// The datum borrows the caller's bytes, so the string must outlive the call that uses it. The size
// leaves out the terminating NUL: "two" gives 3.
datum d(const char *s)
{
    return datum{const_cast<char *>(s), static_cast<int>(strlen(s))};
}

std::string str(datum v)
{
    return v.dptr ? std::string(v.dptr, static_cast<size_t>(v.dsize)) : "<none>";
}

// Every pair in iteration order, with values fetched by key.
Pairs pairs_of(DBM *db)
{
    // Fetching inside the loop also checks that a lookup does not disturb the iteration position.
    // The walk leaves the iteration at its end, which FetchAndIteration relies on afterwards.
    Pairs out;
    for (datum k = mydbm_firstkey(db); k.dptr; k = mydbm_nextkey(db)) {
        std::string key = str(k);
        out.emplace_back(key, str(mydbm_fetch(db, d(key.c_str()))));
    }
    return out;
}

std::vector<std::string> dir_names(const std::string &dir)
{
    // A directory that cannot be opened gives an empty list. The readdir order is unspecified, so
    // callers compare against a single expected name, where a leftover temporary would show as a
    // second one.
    std::vector<std::string> names;
    if (DIR *dp = opendir(dir.c_str())) {
        while (struct dirent *e = readdir(dp))
            if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
                names.push_back(e->d_name);
        closedir(dp);
    }
    return names;
}

struct stat stat_of(const std::string &name)
{
    // A failed stat is recorded without stopping the test, since a fatal assertion cannot return
    // from a function with a result; the caller then gets a zeroed struct.
    struct stat sb {};
    EXPECT_EQ(stat(name.c_str(), &sb), 0) << name;
    return sb;
}

// The database file is not created here, so a test that writes none starts with the name absent.
// The globals are set before every test because the code under test reads process-wide state that
// an earlier test may have changed.
class Dbm : public ::testing::Test {
protected:
    testutil::TempDir scratch{"myndbm"};
    std::string file;

    void SetUp() override
    {
        program_name = prog;
        zub_cmd_name = nullptr;
        really_quiet = quiet = noexec = 0;
        zubumask = 002;
        ASSERT_FALSE(scratch.path().empty());
        file = scratch.path() + "/db";
    }
    void TearDown() override { really_quiet = 0; }

    // Loads text as the file and returns its pairs; *warnings gets stderr.
    Pairs load(const std::string &text, std::string *warnings = nullptr)
    {
        write_file(file, text);
        Pairs got;
        // A fatal assertion in the lambda leaves only the lambda, so after a failed open the
        // result stays empty and the test goes on. Without a warnings pointer, any output on
        // stderr is itself a failure.
        std::string err = err_of([&] {
            DBM *db = mydbm_open(file.c_str(), O_RDONLY, 0666);
            ASSERT_NE(db, nullptr);
            got = pairs_of(db);
            mydbm_close(db);
        });
        if (warnings)
            *warnings = err;
        else
            EXPECT_EQ(err, "");
        return got;
    }
};

using DbmDeath = Dbm;

TEST_F(Dbm, LoadsLogicalLines)
{
    // Lines are joined before the key is split off. "a\" followed by " b c" becomes "a b c", so
    // the key is a; without the leading blank it becomes "ab c" and the key is ab. A final line
    // lacking its newline still counts, but one ending in a backslash is dropped whole, so "b 2\"
    // leaves only a.
    struct Case {
        const char *name, *text;
        Pairs want;
    } cases[] = {
        {"plain pairs, tabs and blanks as separators", "a 1\nb\t\t2 3\n", {{"a", "1"}, {"b", "2 3"}}},
        {"continuation with a leading blank", "a\\\n b c\n", {{"a", "b c"}}},
        {"continuation without one", "a\\\nb c\n", {{"ab", "c"}}},
        {"three lines joined", "k v\\\n1\\\n2\n", {{"k", "v12"}}},
        {"CR LF ends", "k1 v1\r\nk2 v2 \r\n", {{"k1", "v1"}, {"k2", "v2 "}}},
        {"trailing blanks belong to the value", "k v  \n", {{"k", "v  "}}},
        {"leading white space skipped", " \t k v\n", {{"k", "v"}}},
        {"# only in column one", "#c x\n  #k v\n", {{"#k", "v"}}},
        {"a comment swallows its continuation", "# c\\\nk v\nz y\n", {{"z", "y"}}},
        {"blank and white-space lines", "\n \t\n\nk v\n", {{"k", "v"}}},
        {"last line without newline", "a 1\nb 2", {{"a", "1"}, {"b", "2"}}},
        {"trailing backslash on the last line", "a 1\nb 2\\\n", {{"a", "1"}}},
        {"trailing backslash, no newline", "a 1\nb 2\\", {{"a", "1"}}},
        {"backslash before CR LF continues", "a\\\r\n b\r\n", {{"a", "b"}}},
        {"empty file", "", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(load(c.text), c.want);
    }
}

TEST_F(Dbm, WarnsOfEmptyValuesAndDuplicates)
{
    // A key without a value is left out, and for a duplicate the first value stays. Both are
    // reported with a line number, and loading carries on with the lines that follow.
    struct Case {
        const char *text;
        Pairs want;
        std::string warning; // %s stands for the file name
    } cases[] = {
        {"a 1\nb\nc 3\n", {{"a", "1"}, {"c", "3"}},
         "zub: warning: NULL value for key `b' at line 2 of `%s'\n"},
        {"a 1\nb  \t\n", {{"a", "1"}}, "zub: warning: NULL value for key `b' at line 2 of `%s'\n"},
        // the line on which the logical line ended
        {"x 1\ny\\\n\\\n  \n", {{"x", "1"}}, "zub: warning: NULL value for key `y' at line 4 of `%s'\n"},
        {"a 1\nb 2\na 3\n", {{"a", "1"}, {"b", "2"}},
         "zub: duplicate key found for `a' at line 3 of `%s'\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        std::string warnings;
        EXPECT_EQ(load(c.text, &warnings), c.want);
        std::string want = c.warning;
        want.replace(want.find("%s"), 2, file);
        EXPECT_EQ(warnings, want);

        // Quiet mode must silence the message only; the same pairs are still expected.
        really_quiet = 1;
        std::string quiet_warnings;
        EXPECT_EQ(load(c.text, &quiet_warnings), c.want);
        EXPECT_EQ(quiet_warnings, "");
        really_quiet = 0;
    }
}

TEST_F(Dbm, FetchAndIteration)
{
    write_file(file, "one 1\ntwo 2\n");
    DBM *db = mydbm_open(file.c_str(), O_RDWR, 0666);
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(str(mydbm_fetch(db, d("two"))), "2");
    EXPECT_EQ(str(mydbm_fetch(db, d("three"))), "<none>");
    EXPECT_EQ(mydbm_fetch(db, d("three")).dsize, 0);
    // only the first dsize bytes of a key count
    EXPECT_EQ(str(mydbm_fetch(db, datum{const_cast<char *>("onerous"), 3})), "1");
    // The new pair is seen before any close and comes last in iteration order. Once the walk is
    // over, a further mydbm_nextkey still finds nothing, until mydbm_firstkey starts again.
    mydbm_store(db, d("three"), d("3"), 0);
    EXPECT_EQ(pairs_of(db), (Pairs{{"one", "1"}, {"two", "2"}, {"three", "3"}}));
    EXPECT_EQ(str(mydbm_nextkey(db)), "<none>");
    EXPECT_EQ(str(mydbm_firstkey(db)), "one");
    mydbm_close(db);
}

TEST_F(Dbm, ClosingWithoutStoreLeavesFileUntouched)
{
    // The text holds a comment, a continuation, a CR LF, a blank line and a key without a value,
    // none of which a rewrite would reproduce. An unchanged inode rules out replacement by a new
    // file, and the modification time helps expose a rewrite in place.
    const std::string text = "# modules\nproj \\\n  -d work src/proj\r\n\nbad\n";
    for (int flags : {O_RDONLY, O_RDWR}) {
        write_file(file, text, 0640);
        struct stat before = stat_of(file);
        err_of([&] {
            DBM *db = mydbm_open(file.c_str(), flags, 0666);
            ASSERT_NE(db, nullptr);
            mydbm_close(db);
        });
        struct stat after = stat_of(file);
        EXPECT_EQ(read_file(file), text);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    }
}

TEST_F(Dbm, StoreRewritesPairsOnlyAndKeepsMode)
{
    // The continued line comes back as one line, "b 2 more", and the comment and the CR are gone.
    // A duplicate store returns 0 like a successful one, so only the message and the unchanged
    // value reveal the refusal.
    write_file(file, "# comment\nb 2\\\n more\na 1\r\n", 0640);
    std::string err = err_of([&] {
        DBM *db = mydbm_open(file.c_str(), O_RDWR, 0666);
        ASSERT_NE(db, nullptr);
        EXPECT_EQ(mydbm_store(db, d("c"), d("3 and more"), 0), 0);
        EXPECT_EQ(mydbm_store(db, d("a"), d("other"), 0), 0);
        EXPECT_EQ(str(mydbm_fetch(db, d("a"))), "1");
        mydbm_close(db);
    });
    EXPECT_EQ(err, "zub: attempt to insert duplicate key `a'\n");
    EXPECT_EQ(read_file(file), "b 2 more\na 1\nc 3 and more\n");
    EXPECT_EQ(stat_of(file).st_mode & 07777, 0640u);
    EXPECT_EQ(dir_names(scratch.path()), std::vector<std::string>{"db"}); // no temporary left
}

TEST_F(Dbm, DuplicateStoreStillRewrites)
{
    // The refused store leaves the pairs as they were, so the vanished comment line is the
    // evidence that the file was written again.
    write_file(file, "# only a comment\na 1\n");
    err_of([&] {
        DBM *db = mydbm_open(file.c_str(), O_RDWR, 0666);
        mydbm_store(db, d("a"), d("2"), 0);
        mydbm_close(db);
    });
    EXPECT_EQ(read_file(file), "a 1\n");
}

TEST_F(Dbm, CreateFlagGivesEmptyDatabaseAndNewFileMode)
{
    // The requested 0666 is cut down by zubumask: 002 gives 0664 and 027 gives 0640. The file is
    // removed on each pass so that its mode comes from creation, not from an existing file.
    for (mode_t mask : {002, 027}) {
        zubumask = mask;
        unlink(file.c_str());
        DBM *db = mydbm_open(file.c_str(), O_RDWR | O_CREAT, 0666);
        ASSERT_NE(db, nullptr);
        EXPECT_EQ(str(mydbm_firstkey(db)), "<none>");
        EXPECT_EQ(read_file(file), "<missing>") << "nothing on disk before close";
        mydbm_store(db, d("tag"), d("y"), 0);
        mydbm_close(db);
        EXPECT_EQ(read_file(file), "tag y\n");
        EXPECT_EQ(stat_of(file).st_mode & 07777, 0666u & ~mask);
    }
}

TEST_F(Dbm, OpenFailuresReturnNullWithErrno)
{
    errno = 0;
    EXPECT_EQ(mydbm_open(file.c_str(), O_RDONLY, 0666), nullptr);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(mydbm_open(file.c_str(), O_RDWR, 0666), nullptr);
    EXPECT_EQ(errno, ENOENT);
    // O_CREAT excuses a missing file only; a directory under that name must still fail and not
    // pass for an empty database.
    ASSERT_EQ(mkdir(file.c_str(), 0755), 0); // a directory can be read, never updated
    EXPECT_EQ(mydbm_open(file.c_str(), O_RDWR | O_CREAT, 0666), nullptr);
    EXPECT_EQ(errno, EISDIR);
}

TEST_F(Dbm, WriteBackThroughSymlinkReplacesTarget)
{
    write_file(file, "a 1\n");
    std::string link = scratch.path() + "/link";
    // The link text is relative to the directory holding the link, so it names the file beside it.
    // The later check uses lstat because stat would follow the link and could not tell whether it
    // had been replaced.
    ASSERT_EQ(symlink("db", link.c_str()), 0);
    DBM *db = mydbm_open(link.c_str(), O_RDWR, 0666);
    ASSERT_NE(db, nullptr);
    mydbm_store(db, d("b"), d("2"), 0);
    mydbm_close(db);
    EXPECT_EQ(read_file(file), "a 1\nb 2\n");
    struct stat sb;
    ASSERT_EQ(lstat(link.c_str(), &sb), 0);
    EXPECT_TRUE(S_ISLNK(sb.st_mode));
}

// A write-back that runs out of room is fatal and keeps the old file whole.
TEST_F(DbmDeath, FailedWriteKeepsOldFile)
{
    std::string old;
    // The text comes to 18890 bytes, well above the 4096-byte limit set below, so the write-back
    // cannot finish.
    for (int i = 0; i < 2000; ++i)
        old += "tag" + std::to_string(i) + " y\n";
    write_file(file, old, 0664);
    auto store_with_small_limit = [&] {
        // Ignoring SIGXFSZ makes an oversized write fail with an error instead of killing the
        // process. The limit applies only to the child that EXPECT_EXIT runs this in, and reaching
        // exit(0) would fail the test.
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit rl = {4096, 4096};
        setrlimit(RLIMIT_FSIZE, &rl);
        DBM *db = mydbm_open(file.c_str(), O_RDWR, 0666);
        mydbm_store(db, d("new"), d("y"), 0);
        mydbm_close(db);
        exit(0);
    };
    EXPECT_EXIT(store_with_small_limit(), ::testing::ExitedWithCode(1),
                "^zub: cannot write " + file + ": File too large\n$");
    EXPECT_EQ(read_file(file), old);
    EXPECT_EQ(dir_names(scratch.path()), std::vector<std::string>{"db"});
}

// Runs f in a child as the unprivileged test account; its exit status.
int as_test_user(const std::function<void()> &f)
{
    struct passwd *pw = getpwnam(ZUB_TEST_USER);
    if (pw == nullptr)
        return -1;
    pid_t pid = fork();
    if (pid == 0) {
        // The group must change first, because after setuid the process no longer has the
        // privilege to do it.
        if (setgid(pw->pw_gid) != 0 || setuid(pw->pw_uid) != 0)
            _exit(3);
        // Leaving through _exit keeps the child from running the parent's exit handlers and test
        // cleanup, including that of the scratch directory.
        f();
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // Death by a signal maps above 100, for example 111 for signal 11, which keeps it apart from
    // the exit codes 3 and 4 used for failed setup and a failed open.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

// A file others may write in a directory they may not (a shared list whose
// directory belongs to the administrator) is rewritten in place.
TEST_F(Dbm, UnwritableDirectoryRewritesInPlace)
{
    if (geteuid() != 0 || getpwnam(ZUB_TEST_USER) == nullptr)
        GTEST_SKIP() << "needs root and the test account";
    write_file(file, "a 1\n", 0666);
    // With mode 0755 the test account can reach the file but cannot create a temporary beside it.
    // The unchanged inode then shows that the existing file was rewritten.
    ASSERT_EQ(chmod(scratch.path().c_str(), 0755), 0);
    ino_t ino = stat_of(file).st_ino;
    int status = as_test_user([&] {
        DBM *db = mydbm_open(file.c_str(), O_RDWR, 0666);
        if (db == nullptr)
            _exit(4);
        mydbm_store(db, d("b"), d("2"), 0);
        mydbm_close(db);
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(read_file(file), "a 1\nb 2\n");
    EXPECT_EQ(stat_of(file).st_ino, ino);
    EXPECT_EQ(dir_names(scratch.path()), std::vector<std::string>{"db"});
}

// The replacement keeps the old file's owner and group where the process
// may set them, so a shared file stays writable to those who shared it.
TEST_F(Dbm, RewriteKeepsOwnerAndGroup)
{
    struct passwd *pw = getpwnam(ZUB_TEST_USER);
    if (geteuid() != 0 || pw == nullptr)
        GTEST_SKIP() << "needs root and the test account";
    write_file(file, "a 1\n", 0620);
    // The file is given to the test account while the test runs as root, so a replacement that
    // merely took its creator's identity would show up as owned by root. Mode 0620 likewise
    // differs from the 0664 a newly created file would get.
    ASSERT_EQ(chown(file.c_str(), pw->pw_uid, pw->pw_gid), 0);
    DBM *db = mydbm_open(file.c_str(), O_RDWR, 0666);
    mydbm_store(db, d("b"), d("2"), 0);
    mydbm_close(db);
    struct stat sb = stat_of(file);
    EXPECT_EQ(sb.st_uid, pw->pw_uid);
    EXPECT_EQ(sb.st_gid, pw->pw_gid);
    EXPECT_EQ(sb.st_mode & 07777, 0620u);
    EXPECT_EQ(read_file(file), "a 1\nb 2\n");
}

} // namespace
