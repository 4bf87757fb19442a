// The file attribute store: the file on disk byte for byte after each kind
// of change, the list editor, and writers that are killed or run out of
// file size in the middle of a rewrite.

#include "records.h"
#include "error.h"
#include "zub.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

char prog[] = "zub";

using testutil::err_of;
using testutil::read_file;
using testutil::write_file;

std::string take(char *s)
{
    std::string r = s == nullptr ? "(null)" : s;
    free(s);
    return r;
}

bool exists(const std::string &path)
{
    struct stat sb;
    return lstat(path.c_str(), &sb) == 0;
}

mode_t mode_of(const std::string &path)
{
    struct stat sb;
    return lstat(path.c_str(), &sb) == 0 ? (sb.st_mode & 07777) : 0;
}

std::vector<std::string> names_in(const std::string &dir)
{
    std::vector<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (struct dirent *e = readdir(d))
            if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
                names.push_back(e->d_name);
        closedir(d);
    }
    return names;
}

class FileattrTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        program_name = prog;
        zub_cmd_name = nullptr;
        noexec = 0;
        zubumask = 002;
        repo = dir.path() + "/repo";
        ASSERT_EQ(mkdir(repo.c_str(), 0777), 0);
    }
    void TearDown() override
    {
        fileattr_free();
        noexec = 0;
    }

    // Writes repo's ZUB/fileattr (making ZUB).
    void store(const std::string &text, const std::string &r = "")
    {
        std::string d = (r.empty() ? repo : r) + "/ZUB";
        mkdir(d.c_str(), 0777);
        write_file(d + "/fileattr", text);
    }
    std::string file(const std::string &r = "") { return (r.empty() ? repo : r) + "/ZUB/fileattr"; }
    std::string on_disk(const std::string &r = "") { return read_file(file(r)); }
    // Starts repo, runs f, writes and frees the store; the write's result.
    int rewrite(const std::function<void()> &f)
    {
        fileattr_startdir(repo.c_str());
        f();
        int rc = fileattr_write();
        fileattr_free();
        return rc;
    }

    testutil::TempDir dir{"fileattr"};
    std::string repo;
};

TEST_F(FileattrTest, DirectoryWithoutFileHasNothingAndFirstSetCreatesIt)
{
    fileattr_startdir(repo.c_str());
    EXPECT_EQ(fileattr_get("f", "_watched"), nullptr);
    EXPECT_EQ(fileattr_get0("f", "_watched"), nullptr);
    EXPECT_EQ(fileattr_getall("f"), nullptr);
    EXPECT_EQ(fileattr_getall(nullptr), nullptr);
    EXPECT_FALSE(exists(repo + "/ZUB"));
    fileattr_set("f", "_watched", "");
    EXPECT_EQ(fileattr_write(), 0);
    EXPECT_EQ(on_disk(), "Ff\t_watched=\n");
    // Made as an ordinary creation under the repository umask would.
    EXPECT_EQ(mode_of(repo + "/ZUB"), 0775u);
    EXPECT_EQ(mode_of(file()), 0664u);
    EXPECT_EQ(names_in(repo + "/ZUB"), std::vector<std::string>{"fileattr"});
    fileattr_free();

    zubumask = 027;
    EXPECT_EQ(rewrite([] { fileattr_set("g", "a", "1"); }), 0);
    EXPECT_EQ(on_disk(), "Ff\t_watched=\nFg\ta=1\n");
    EXPECT_EQ(mode_of(file()), 0640u);
}

TEST_F(FileattrTest, LastAttributeGoneRemovesFileAndEmptyDirectoryOnly)
{
    std::string other = dir.path() + "/other";
    ASSERT_EQ(mkdir(other.c_str(), 0777), 0);
    store("Ff\t_watched=\n");
    store("Fg\t_editors=u>t+h+d\n", other);

    EXPECT_EQ(rewrite([] { fileattr_set("f", "_watched", nullptr); }), 0);
    EXPECT_FALSE(exists(repo + "/ZUB"));

    // The next directory of the walk is read and left as it was.
    fileattr_startdir(other.c_str());
    EXPECT_EQ(take(fileattr_get0("g", "_editors")), "u>t+h+d");
    EXPECT_EQ(fileattr_write(), 0);
    fileattr_free();
    EXPECT_EQ(on_disk(other), "Fg\t_editors=u>t+h+d\n");

    // A ZUB directory holding anything else stays, silently.
    store("Ff\ta=1\n");
    write_file(repo + "/ZUB/keep", "");
    std::string err = err_of([&] { EXPECT_EQ(rewrite([] { fileattr_set("f", "a", nullptr); }), 0); });
    EXPECT_EQ(err, "");
    EXPECT_EQ(names_in(repo + "/ZUB"), std::vector<std::string>{"keep"});
}

TEST_F(FileattrTest, FirstOfTwoRecordsWinsAndOnlyItIsRewritten)
{
    store("Ff\ta=1\nFf\ta=2\n");
    fileattr_startdir(repo.c_str());
    EXPECT_EQ(take(fileattr_get0("f", "a")), "1");
    fileattr_set("g", "b", "1");
    EXPECT_EQ(fileattr_write(), 0);
    EXPECT_EQ(on_disk(), "Ff\ta=1\nFg\tb=1\n");
}

TEST_F(FileattrTest, UnrecognisedLinesFollowTheDefaultsReversedEachRewrite)
{
    store("# one\nFf\ta=1\n\nxyz\nDignored text\tq=1\n");
    EXPECT_EQ(rewrite([] { fileattr_set("f", "b", "2"); }), 0);
    EXPECT_EQ(on_disk(), "Ff\ta=1;b=2\nD\tq=1\nxyz\n\n# one\n");
    EXPECT_EQ(rewrite([] { fileattr_set("f", "b", nullptr); }), 0);
    EXPECT_EQ(on_disk(), "Ff\ta=1\nD\tq=1\n# one\n\nxyz\n");
}

TEST_F(FileattrTest, LastLineWithoutNewlineKeepsItsLastCharacter)
{
    store("Ff\ta=1\nFg\tb=22");
    fileattr_startdir(repo.c_str());
    EXPECT_EQ(take(fileattr_get0("g", "b")), "22");
    fileattr_set("f", "a", "3");
    EXPECT_EQ(fileattr_write(), 0);
    EXPECT_EQ(on_disk(), "Ff\ta=3\nFg\tb=22\n");
}

TEST_F(FileattrTest, WatchersEntryAppendedReplacedInPlaceAndLeftAlone)
{
    store("Ff\t_watched=\n");
    fileattr_startdir(repo.c_str());
    fileattr_set("f", "_watchers", "u>edit");
    EXPECT_EQ(take(fileattr_getall("f")), "_watched=;_watchers=u>edit");
    fileattr_set("f", "_watchers", "u>edit+commit");
    EXPECT_EQ(take(fileattr_getall("f")), "_watched=;_watchers=u>edit+commit");
    fileattr_set("f", "_watched", nullptr);
    EXPECT_EQ(fileattr_write(), 0);
    EXPECT_EQ(on_disk(), "Ff\t_watchers=u>edit+commit\n");
}

TEST_F(FileattrTest, GetPointsIntoTheListAndGet0CutsTheValue)
{
    store("Ff\t_watched=;_watchers=u>edit;_editors=v>x+y+z\n");
    fileattr_startdir(repo.c_str());
    EXPECT_STREQ(fileattr_get("f", "_watched"), ";_watchers=u>edit;_editors=v>x+y+z");
    EXPECT_STREQ(fileattr_get("f", "_editors"), "v>x+y+z");
    EXPECT_EQ(take(fileattr_get0("f", "_watchers")), "u>edit");
    // A longer name that begins with the one asked for is another name.
    EXPECT_EQ(fileattr_get("f", "_watch"), nullptr);
    EXPECT_EQ(fileattr_get("g", "_watched"), nullptr);
}

TEST_F(FileattrTest, DefaultsGoToNewFilesButNotOverExistingRecords)
{
    store("Ff\tx=1\n");
    fileattr_startdir(repo.c_str());
    fileattr_newfile("g"); // no defaults yet: nothing
    EXPECT_EQ(fileattr_getall("g"), nullptr);
    fileattr_set(nullptr, "_watched", "");
    fileattr_set(nullptr, "_watchers", "u>commit");
    EXPECT_EQ(take(fileattr_getall(nullptr)), "_watched=;_watchers=u>commit");
    fileattr_newfile("g");
    fileattr_newfile("f");
    EXPECT_EQ(fileattr_write(), 0);
    EXPECT_EQ(on_disk(), "Ff\tx=1\nFg\t_watched=;_watchers=u>commit\nD\t_watched=;_watchers=u>commit\n");
    fileattr_free();

    EXPECT_EQ(rewrite([] {
                  // The defaults are set only after a first look at the directory.
                  fileattr_get("f", "x");
                  fileattr_setall(nullptr, nullptr);
                  fileattr_setall("g", nullptr);
                  fileattr_setall("h", "a=1");
                  fileattr_setall("f", "y=2");
              }),
              0);
    EXPECT_EQ(on_disk(), "Ff\ty=2\nFh\ta=1\n");
    // Removing from the defaults until nothing is left drops the "D" line.
    EXPECT_EQ(rewrite([] {
                  fileattr_get("f", "y");
                  fileattr_set(nullptr, "k", "v");
              }),
              0);
    EXPECT_EQ(on_disk(), "Ff\ty=2\nFh\ta=1\nD\tk=v\n");
    EXPECT_EQ(rewrite([] {
                  fileattr_get("f", "y");
                  fileattr_set(nullptr, "k", nullptr);
              }),
              0);
    EXPECT_EQ(on_disk(), "Ff\ty=2\nFh\ta=1\n");
}

TEST_F(FileattrTest, NothingHappensWithoutChangesOrUnderNoexec)
{
    store("Ff\ta=1\n");
    struct stat before;
    ASSERT_EQ(stat(file().c_str(), &before), 0);
    // Reading alone never writes; neither does removing what is not there.
    EXPECT_EQ(rewrite([] {
                  fileattr_get("f", "a");
                  fileattr_set("nofile", "a", nullptr);
              }),
              0);
    struct stat after;
    ASSERT_EQ(stat(file().c_str(), &after), 0);
    EXPECT_EQ(before.st_ino, after.st_ino);

    noexec = 1;
    EXPECT_EQ(rewrite([] { fileattr_set("f", "a", "2"); }), 0);
    EXPECT_EQ(rewrite([] { fileattr_set("f", "a", nullptr); }), 0);
    EXPECT_EQ(on_disk(), "Ff\ta=1\n");
    noexec = 0;
    // The changes made under -n are gone with the store.
    fileattr_startdir(repo.c_str());
    EXPECT_EQ(take(fileattr_get0("f", "a")), "1");
}

TEST_F(FileattrTest, LineWithoutTabIsFatal)
{
    for (const char *text : {"Ff a=1\n", "Dq=1\n"}) {
        store(text);
        fileattr_startdir(repo.c_str());
        EXPECT_EXIT(fileattr_get("f", "a"), testing::ExitedWithCode(1),
                    "zub: file attribute database corruption: tab missing in " + file());
        fileattr_free();
    }
}

TEST_F(FileattrTest, StartingOverAnUnfreedDirectoryStops)
{
    fileattr_startdir(repo.c_str());
    EXPECT_EXIT(fileattr_startdir(repo.c_str()), testing::ExitedWithCode(1), "internal error");
}

TEST_F(FileattrTest, UnreadableFileIsReportedAndNeverReplaced)
{
    // A directory in the file's place opens but cannot be read.
    ASSERT_EQ(mkdir((repo + "/ZUB").c_str(), 0777), 0);
    ASSERT_EQ(mkdir(file().c_str(), 0777), 0);
    fileattr_startdir(repo.c_str());
    std::string err = err_of([] { EXPECT_EQ(fileattr_get("f", "a"), nullptr); });
    EXPECT_EQ(err, "zub: cannot read " + file() + ": Is a directory\n");
    fileattr_set("f", "a", "1");
    err = err_of([] { EXPECT_EQ(fileattr_write(), 1); });
    EXPECT_EQ(err, "zub: cannot write " + file() + ": Is a directory\n");
    EXPECT_TRUE(std::filesystem::is_directory(file()));
    EXPECT_EQ(names_in(repo + "/ZUB"), std::vector<std::string>{"fileattr"});
}

TEST_F(FileattrTest, WriteFailuresAreReportedAndCounted)
{
    // ZUB is a plain file: nothing can be created in it.
    write_file(repo + "/ZUB", "x");
    fileattr_startdir(repo.c_str());
    std::string err = err_of([] { fileattr_set("f", "a", "1"); });
    EXPECT_EQ(err, "");
    err = err_of([] { EXPECT_EQ(fileattr_write(), 1); });
    EXPECT_EQ(err, "zub: cannot write " + file() + ": Not a directory\n");
    EXPECT_EQ(read_file(repo + "/ZUB"), "x");
    fileattr_free();

    // The repository directory itself is gone: ZUB cannot be made.
    std::string gone = dir.path() + "/gone";
    fileattr_startdir(gone.c_str());
    fileattr_set("f", "a", "1");
    err = err_of([] { EXPECT_EQ(fileattr_write(), 1); });
    EXPECT_EQ(err, "zub: cannot make directory " + gone + "/ZUB: No such file or directory\n");
}

struct ModifyCase {
    const char *list, *name, *val;
    char namevalsep, entsep;
    const char *expect; // NULL: no result
};

TEST(FileattrModify, EditsOneEntry)
{
    const ModifyCase cases[] = {
        {"a=1;b=2;c=3", "b", nullptr, '=', ';', "a=1;c=3"},
        {"a=1;b=2;c=3", "a", nullptr, '=', ';', "b=2;c=3"},
        {"a=1;b=2;c=3", "c", nullptr, '=', ';', "a=1;b=2"},
        {"a=1", "a", nullptr, '=', ';', nullptr},
        {nullptr, "a", nullptr, '=', ';', nullptr},
        {nullptr, "a", "1", '=', ';', "a=1"},
        {"a=1;b=2", "c", "3", '=', ';', "a=1;b=2;c=3"},
        {"a=1;b=2;c=3", "b", "9", '=', ';', "a=1;b=9;c=3"},
        {"a=1;b=2;c=3", "a", "", '=', ';', "a=;b=2;c=3"},
        {"a=1;b=2", "x", nullptr, '=', ';', "a=1;b=2"},
        // A longer name beginning with the one sought does not match.
        {"ab=1;b=2", "a", "5", '=', ';', "ab=1;b=2;a=5"},
        {"ab=1", "a", nullptr, '=', ';', "ab=1"},
        // The name must be followed by this list's separator.
        {"a>1;b=2", "a", "5", '=', ';', "a>1;b=2;a=5"},
        // The inner lists of _watchers and _editors.
        {"u>edit,v>commit", "v", "edit+commit", '>', ',', "u>edit,v>edit+commit"},
        {"u>edit,v>commit", "u", nullptr, '>', ',', "v>commit"},
        {"u>edit,v>commit", "w", "tedit", '>', ',', "u>edit,v>commit,w>tedit"},
        {"u>edit", "u", nullptr, '>', ',', nullptr},
        {"u=x;y,v>1", "u", nullptr, '>', ',', "u=x;y,v>1"},
        // The last of two matching entries is the one edited.
        {"a=1;a=2", "a", "3", '=', ';', "a=1;a=3"},
    };
    for (const ModifyCase &c : cases) {
        SCOPED_TRACE(std::string(c.list ? c.list : "NULL") + " " + c.name + " " +
                     (c.val ? c.val : "NULL"));
        std::string before = c.list ? c.list : "";
        std::vector<char> list(before.begin(), before.end());
        list.push_back('\0');
        char *r = fileattr_modify(c.list ? list.data() : nullptr, c.name, c.val, c.namevalsep,
                                  c.entsep);
        if (c.expect == nullptr)
            EXPECT_EQ(r, nullptr) << r;
        else
            EXPECT_STREQ(r, c.expect);
        free(r);
        EXPECT_EQ(std::string(list.data()), before);
    }
}

// ---- Writers cut short ----

constexpr int lines = 10000;

// The whole store as written after every record got v=gen.
std::string generation(int gen)
{
    std::string s;
    for (int i = 0; i < lines; ++i)
        s += "Ffile" + std::to_string(i) + ".c\t_watched=;v=" + std::to_string(gen) +
             ";_editors=someone>Mon Jan  1 00:00:00 2024 GMT+host+/some/dir\n";
    return s + "D\t_watched=\n# kept\n";
}

// The generation the file holds, or -1 when it is not a whole one.
int generation_of(const std::string &text)
{
    size_t p = text.find(";v=");
    if (p == std::string::npos)
        return -1;
    int gen = atoi(text.c_str() + p + 3);
    return text == generation(gen) ? gen : -1;
}

// What f writes to standard error, caught in a pipe: the size limit that
// a test puts on files would cut a file short.
std::string err_to_pipe(const std::function<void()> &f)
{
    fflush(stderr);
    int p[2];
    if (pipe(p) != 0)
        return "<no pipe>";
    int saved = dup(2);
    dup2(p[1], 2);
    close(p[1]);
    f();
    fflush(stderr);
    dup2(saved, 2);
    close(saved);
    std::string text = testutil::slurp_fd(p[0]);
    close(p[0]);
    return text;
}

void set_generation(int gen)
{
    std::string v = std::to_string(gen);
    for (int i = 0; i < lines; ++i)
        fileattr_set(("file" + std::to_string(i) + ".c").c_str(), "v", v.c_str());
}

TEST_F(FileattrTest, KilledWriterLeavesOldOrNewFile)
{
    store(generation(0));
    std::mt19937 rnd(4711);
    int torn_temporaries = 0;
    // Thirty kills at random moments, and more until one has landed in the
    // middle of a write (how often that happens depends on the machine).
    for (int round = 0; round < 30 || (torn_temporaries == 0 && round < 400); ++round) {
        fflush(nullptr);
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        auto t0 = std::chrono::steady_clock::now();
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(ready[0]);
            // Rewrites with ever new generations until killed; says when the
            // first one is done so that the parent knows how long one takes.
            int gen = generation_of(on_disk());
            for (int n = 1;; ++n) {
                fileattr_startdir(repo.c_str());
                set_generation(gen + n);
                if (fileattr_write() != 0)
                    _exit(3);
                fileattr_free();
                if (n == 1) {
                    char c = 'r';
                    if (write(ready[1], &c, 1) != 1)
                        _exit(4);
                }
            }
        }
        close(ready[1]);
        char c;
        ASSERT_EQ(read(ready[0], &c, 1), 1);
        close(ready[0]);
        auto first = std::chrono::duration_cast<std::chrono::microseconds>(
                         std::chrono::steady_clock::now() - t0)
                         .count();
        usleep(static_cast<useconds_t>(rnd() % (2 * first + 1)));
        kill(pid, SIGKILL);
        int status;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFSIGNALED(status)) << "writer ended by itself, status " << status;

        EXPECT_GE(generation_of(on_disk()), 1) << "round " << round;
        // A kill mid-write leaves at most its temporary behind, never a
        // torn fileattr; clear it for the next round.
        for (const std::string &name : names_in(repo + "/ZUB"))
            if (name != "fileattr") {
                ++torn_temporaries;
                unlink((repo + "/ZUB/" + name).c_str());
            }
    }
    // Some kills must have landed while a temporary was being written.
    EXPECT_GT(torn_temporaries, 0);
    RecordProperty("kills_mid_write", torn_temporaries);
}

TEST_F(FileattrTest, WriterOutOfFileSizeKeepsOldFileAndSaysSo)
{
    store(generation(0));
    const std::string old = on_disk();
    const rlim_t size = generation(1).size();
    struct sigaction ign = {}, saved;
    ign.sa_handler = SIG_IGN;
    ASSERT_EQ(sigaction(SIGXFSZ, &ign, &saved), 0);
    struct rlimit orig;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &orig), 0);

    for (rlim_t limit : {rlim_t(0), rlim_t(1), rlim_t(4096), rlim_t(size / 2), size - 1}) {
        SCOPED_TRACE(limit);
        fileattr_startdir(repo.c_str());
        set_generation(1);
        int rc = -1;
        std::string err = err_to_pipe([&] {
            struct rlimit lim = orig;
            lim.rlim_cur = limit;
            if (setrlimit(RLIMIT_FSIZE, &lim) != 0)
                return;
            rc = fileattr_write();
            setrlimit(RLIMIT_FSIZE, &orig);
        });
        fileattr_free();
        EXPECT_EQ(rc, 1);
        EXPECT_EQ(err, "zub: cannot write " + file() + ": File too large\n");
        EXPECT_TRUE(on_disk() == old);
        EXPECT_EQ(names_in(repo + "/ZUB"), std::vector<std::string>{"fileattr"});
    }

    // Exactly enough room is enough.
    fileattr_startdir(repo.c_str());
    set_generation(1);
    struct rlimit lim = orig;
    lim.rlim_cur = size;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &lim), 0);
    int rc = fileattr_write();
    setrlimit(RLIMIT_FSIZE, &orig);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(generation_of(on_disk()), 1);
    sigaction(SIGXFSZ, &saved, nullptr);
}

} // namespace
