// The file-system layer and the saved working directory, in a scratch
// directory of their own.

#include "filesubr.h"
#include "savecwd.h"
#include "server.h"
#include "globals.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <set>
#include <string>

// Lets one test pretend that the system refuses fchdir with EINVAL.
static bool fake_fchdir_einval = false;
// Defining fchdir in the test program makes calls linked by that name land here instead of in the
// C library. With the flag clear, the call goes through the raw system call, since calling fchdir
// by name would recurse. syscall() reports failure as fchdir does, with -1 and errno.
extern "C" int fchdir(int fd)
{
    if (fake_fchdir_einval) {
        errno = EINVAL;
        return -1;
    }
    return static_cast<int>(syscall(SYS_fchdir, fd));
}

namespace {

// A named array converts to a plain char pointer, which a string literal may not do in C++. The
// messages expected below start with this text.
char prog[] = "zub";

using testutil::err_of;
using testutil::read_file;
using testutil::write_file;

// Uses lstat, so a link gives its own bits. The mask keeps the set-id and sticky bits, which the
// 04755 row of XchmodTable needs. A missing file gives 0.
mode_t mode_of(const std::string &name)
{
    struct stat sb;
    return lstat(name.c_str(), &sb) == 0 ? (sb.st_mode & 07777) : 0;
}

// Uses lstat, so a dangling link counts as existing. The removal tests rely on this to tell a link
// that is gone from one whose target is gone.
bool exists(const std::string &name)
{
    struct stat sb;
    return lstat(name.c_str(), &sb) == 0;
}

// The text from xgetwd belongs to the caller and is freed here once copied. A null result becomes
// an empty string, because building a std::string from null is undefined.
std::string cwd_now()
{
    char *p = xgetwd();
    std::string s = p ? p : "";
    free(p);
    return s;
}

// Each test runs in a new scratch directory that is also Tmpdir's parent.
class FileLayer : public ::testing::Test {
protected:
    // Built before SetUp and destroyed after TearDown, so the process has already left the
    // directory by the time this object goes.
    testutil::TempDir scratch{"filesubr_dir"};
    std::string top, old_cwd;
    mode_t old_umask = 0;
    // Holds the bytes that Tmpdir points to, so it must not be changed or destroyed while Tmpdir
    // is set.
    std::string tmpdir;

    void SetUp() override
    {
        program_name = prog;
        zub_cmd_name = nullptr;
        // The layer reads these as globals, so a test that sets one would change the next test
        // without this reset.
        noexec = trace = server_active = 0;
        // A fixed umask makes the expected modes independent of the user's own: mkdir_if_needed,
        // for one, then gives 0755. The call returns the old value, which TearDown puts back.
        old_umask = umask(022);
        // Taken before the first ASSERT. A failed ASSERT leaves SetUp early, but TearDown still
        // runs and needs this path to go back to.
        old_cwd = cwd_now();
        ASSERT_FALSE(scratch.path().empty());
        top = scratch.path();
        ASSERT_EQ(chdir(top.c_str()), 0);
        tmpdir = top + "/tmp";
        ASSERT_EQ(mkdir(tmpdir.c_str(), 0700), 0);
        Tmpdir = tmpdir.data();
    }
    void TearDown() override
    {
        noexec = trace = server_active = 0;
        // Cleared here because the string behind it dies with the fixture.
        Tmpdir = nullptr;
        umask(old_umask);
        ASSERT_EQ(chdir(old_cwd.c_str()), 0);
    }
};

using FileLayerDeath = FileLayer;

// ---- Tests of kind ----

TEST_F(FileLayer, KindTests)
{
    write_file("f", "x");
    mkdir("d", 0755);
    symlink("d", "ld");
    // The target is absent, so a test that follows links sees nothing while lstat still finds the
    // link. That splits isfile (0) from islink (1) in the table.
    symlink("nowhere", "dangling");
    struct Case {
        const char *path;
        int dir, link, device, file;
    } cases[] = {
        {"f", 0, 0, 0, 1},
        {"d", 1, 0, 0, 1},
        {"ld", 1, 1, 0, 1},        // links followed by isdir, not by islink
        {"dangling", 0, 1, 0, 0},  // exists as a link, but access follows it
        {"missing", 0, 0, 0, 0},
        {"/dev/null", 0, 0, 1, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        // The results are compared with exactly 0 or 1, so another nonzero value for true would
        // fail.
        EXPECT_EQ(isdir(c.path), c.dir);
        EXPECT_EQ(islink(c.path), c.link);
        EXPECT_EQ(isdevice(c.path), c.device);
        EXPECT_EQ(isfile(c.path), c.file);
    }
    EXPECT_EQ(isreadable("f"), 1);
    EXPECT_EQ(iswritable("f"), 1);
    EXPECT_EQ(isreadable("missing"), 0);
    EXPECT_EQ(isaccessible("f", R_OK | W_OK), 1);
    // Root may write to a file whatever its permission bits say, so the read-only case holds only
    // for other users.
    if (geteuid() != 0) {
        write_file("ro", "x", 0444);
        EXPECT_EQ(iswritable("ro"), 0);
        EXPECT_EQ(isreadable("ro"), 1);
    }
}

// ---- Copying ----

TEST_F(FileLayer, CopyRegularFileKeepsModeLessUmaskAndTimes)
{
    // 5004 bytes with a distinct end, so a copy that loses or misplaces its last part does not
    // compare equal.
    std::string content(5000, 'a');
    content += "tail";
    write_file("from", content, 0775);
    // Access time comes first, modification time second. They differ so that a copy which swaps
    // them, or uses one for both, is noticed.
    struct timespec times[2] = {{1000000000, 0}, {1100000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, "from", times, 0), 0);
    // Tightened only after the source exists, so that it acts on the copy: 0775 less 027 leaves
    // 0750.
    umask(027);

    copy_file("from", "to");

    struct stat sb; // before reading it, which may touch its access time
    ASSERT_EQ(stat("to", &sb), 0);
    EXPECT_EQ(sb.st_atime, 1000000000);
    EXPECT_EQ(sb.st_mtime, 1100000000);
    EXPECT_EQ(read_file("to"), content);
    EXPECT_EQ(mode_of("to"), 0750u);
}

TEST_F(FileLayer, CopyEmptyFile)
{
    // With no bytes to write, the copy must still be created. 0640 has no bits in common with the
    // umask 022, so it comes through whole.
    write_file("empty", "", 0640);
    copy_file("empty", "copy");
    EXPECT_EQ(read_file("copy"), "");
    EXPECT_EQ(mode_of("copy"), 0640u);
}

TEST_F(FileLayer, CopyOntoExistingFileTruncatesAndKeepsItsMode)
{
    write_file("from", "short", 0644);
    // Without truncation the result would be "shorth longer old text". The mode stays 0600 because
    // the file already exists; the source's 0644 is not applied to it.
    write_file("to", "a much longer old text", 0600);
    copy_file("from", "to");
    EXPECT_EQ(read_file("to"), "short");
    EXPECT_EQ(mode_of("to"), 0600u);
}

TEST_F(FileLayer, CopySymlinkMakesLinkWithSameTarget)
{
    // The target does not exist, so copy_file can succeed only by reading the link itself and not
    // opening what it names.
    symlink("no/such/target", "link");
    copy_file("link", "copy");
    ASSERT_TRUE(islink("copy"));
    char *t = xreadlink("copy");
    EXPECT_STREQ(t, "no/such/target");
    free(t);
}

TEST_F(FileLayer, CopyDeviceMakesNode)
{
    copy_file("/dev/null", "null");
    // Making a device node normally needs privilege. copy_file comes back without exiting in that
    // case, so a missing node means skip, not failure.
    if (!exists("null"))
        GTEST_SKIP() << "this process may not make device nodes";
    struct stat a, b;
    ASSERT_EQ(stat("/dev/null", &a), 0);
    ASSERT_EQ(lstat("null", &b), 0);
    EXPECT_TRUE(S_ISCHR(b.st_mode));
    // st_rdev says which device a node stands for; equal values mean both nodes reach the same
    // one.
    EXPECT_EQ(a.st_rdev, b.st_rdev);
}

TEST_F(FileLayerDeath, CopyMissingSourceIsFatal)
{
    // EXPECT_EXIT runs the call in a child process, so the exit does not end the test run. The
    // pattern is anchored at both ends: the child must print this one line and nothing else on
    // stderr.
    EXPECT_EXIT(copy_file("missing", "to"), ::testing::ExitedWithCode(1),
                "^zub: cannot open missing for copying: No such file or directory\n$");
}

TEST_F(FileLayerDeath, CopyIntoMissingDirectoryIsFatal)
{
    // The source opens here, so the failure comes from the destination and must name that path.
    write_file("from", "x");
    EXPECT_EXIT(copy_file("from", "nodir/to"), ::testing::ExitedWithCode(1),
                "^zub: cannot create nodir/to for copying: No such file or directory\n$");
}

// ---- Comparing ----

TEST_F(FileLayer, XcmpTable)
{
    // 10000 bytes is one block of 8192 and a part of 1808, so the changed last byte of big2 lies
    // in the second read. The sizes are equal, so only the contents can tell the two apart.
    std::string big(10000, 'q');
    std::string big2 = big;
    big2.back() = 'r';
    write_file("big", big);
    write_file("big_same", big);
    write_file("big_last", big2);
    write_file("block", std::string(8192, 'z'));
    write_file("block_same", std::string(8192, 'z'));
    write_file("short", "abc");
    write_file("longer", "abcd");
    write_file("e1", "");
    write_file("e2", "");
    mkdir("dir", 0755);
    // l1 and l2 differ as links but hold the same target text, and that text is what counts. l1
    // against big would be equal if links were followed, yet the table expects a difference.
    symlink("big", "l1");
    symlink("big", "l2");
    symlink("short", "l3");

    struct Case {
        const char *a, *b;
        bool same;
    } cases[] = {
        {"big", "big_same", true},
        {"big", "big_last", false},     // differs only in the last byte
        {"block", "block_same", true},  // exactly one full block
        {"short", "longer", false},
        {"e1", "e2", true},
        {"l1", "l2", true},             // links with the same target
        {"l1", "l3", false},
        {"l1", "big", false},           // a link and what it points to
        {"dir", "short", false},
        {"/dev/null", "/dev/null", true},
        {"/dev/null", "/dev/zero", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        // Only zero or nonzero is checked, so callers should not read an order into the sign of
        // the result.
        if (c.same)
            EXPECT_EQ(xcmp(c.a, c.b), 0);
        else
            EXPECT_NE(xcmp(c.a, c.b), 0);
    }
}

TEST_F(FileLayerDeath, XcmpMissingIsFatal)
{
    write_file("a", "x");
    EXPECT_EXIT(xcmp("a", "missing"), ::testing::ExitedWithCode(1),
                "^zub: cannot lstat missing: No such file or directory\n$");
}

// ---- Removing ----

TEST_F(FileLayer, UnlinkFileDirMissingGivesEnoent)
{
    // Cleared first, so that ENOENT can only have been set by the call below.
    errno = 0;
    EXPECT_EQ(unlink_file_dir("missing"), -1);
    EXPECT_EQ(errno, ENOENT);
}

TEST_F(FileLayer, UnlinkFileDirRemovesTreeAndFiles)
{
    make_directories("t/a/b");
    write_file("t/f", "1");
    write_file("t/a/g", "2");
    write_file("t/a/b/h", "3");
    // The target is relative to the directory of the link, so it names t/f. Removing the tree has
    // to cope with the link whether its target is already gone or not.
    symlink("f", "t/filelink");
    write_file("plain", "x");

    EXPECT_EQ(unlink_file_dir("t"), 0);
    EXPECT_FALSE(exists("t"));
    EXPECT_EQ(unlink_file_dir("plain"), 0);
    EXPECT_FALSE(exists("plain"));
}

TEST_F(FileLayer, UnlinkFileDirDoesNotFollowLinkToDirectory)
{
    mkdir("keep", 0755);
    write_file("keep/precious", "x");
    mkdir("t", 0755);
    symlink("../keep", "t/link");

    // The link resolves from inside t to keep, a directory. The call gives up with -1 and leaves
    // the link in place, and nothing under keep is touched.
    EXPECT_EQ(unlink_file_dir("t"), -1);
    EXPECT_EQ(read_file("keep/precious"), "x");
    EXPECT_TRUE(islink("t/link"));
}

TEST_F(FileLayer, UnlinkFileDirRemovesDanglingLink)
{
    // A check that follows links would call this missing and give ENOENT, as for a name that does
    // not exist. The link itself has to be seen and removed.
    symlink("nowhere", "dangling");
    EXPECT_EQ(unlink_file_dir("dangling"), 0);
    EXPECT_FALSE(exists("dangling"));
}

TEST_F(FileLayer, UnlinkFileDirOfLinkRemovesLinkOnly)
{
    write_file("target", "x");
    symlink("target", "link");
    EXPECT_EQ(unlink_file_dir("link"), 0);
    EXPECT_FALSE(exists("link"));
    EXPECT_TRUE(exists("target"));
}

// ---- Making directories ----

TEST_F(FileLayer, MakeDirectoriesTable)
{
    // The rows run in order: the second "a/b/c" finds every level already made, and "/tmp" is
    // absolute and exists beforehand. Neither may warn. "x/y/z/" must not trip over the empty part
    // after its last slash.
    const char *cases[] = {"a/b/c", "x/y/z/", "one", "a/b/c", "/tmp"};
    for (const char *c : cases) {
        SCOPED_TRACE(c);
        std::string err = err_of([&] { make_directories(c); });
        EXPECT_EQ(err, "");
        EXPECT_TRUE(isdir(c));
    }
    EXPECT_TRUE(isdir("x/y/z"));
}

TEST_F(FileLayer, MakeDirectoriesWarnsOnOtherFailures)
{
    write_file("file", "x");
    // A regular file stands where a directory is needed, so the system answers ENOTDIR. That is
    // only a warning: the call returns, where make_directory would end the process.
    std::string err = err_of([] { make_directories("file/sub"); });
    EXPECT_EQ(err, "zub: cannot make path to file/sub: Not a directory\n");
}

TEST_F(FileLayer, MakeDirectoriesMakesNothingUnderNoexec)
{
    noexec = 1;
    make_directories("n/m");
    // Checking the parent covers both levels, since n/m could not exist without n.
    EXPECT_FALSE(exists("n"));
}

TEST_F(FileLayerDeath, MakeDirectoryOnExistingDirectoryIsFatal)
{
    mkdir("d", 0755);
    // Unlike make_directories and mkdir_if_needed, this call treats a directory that is already
    // there as an error.
    EXPECT_EXIT(make_directory("d"), ::testing::ExitedWithCode(1),
                "^zub: cannot make directory d: File exists\n$");
}

TEST_F(FileLayerDeath, MakeDirectoryOverFileWarnsThenFails)
{
    write_file("f", "x");
    // Two lines in a fixed order: first the warning that the name is taken by something else, then
    // the fatal error from the failed mkdir.
    EXPECT_EXIT(make_directory("f"), ::testing::ExitedWithCode(1),
                "^zub: f already exists but is not a directory\n"
                "zub: cannot make directory f: File exists\n$");
}

TEST_F(FileLayer, MakeDirectoryUnderNoexecMakesNothing)
{
    make_directory("made");
    EXPECT_TRUE(isdir("made"));
    noexec = 1;
    make_directory("not_made");
    EXPECT_FALSE(exists("not_made"));
}

TEST_F(FileLayer, MkdirIfNeeded)
{
    // Returns 0 when it made the directory and 1 when one was already there, the second without a
    // message.
    EXPECT_EQ(mkdir_if_needed("d"), 0);
    EXPECT_EQ(mode_of("d"), 0755u);
    std::string err = err_of([] { EXPECT_EQ(mkdir_if_needed("d"), 1); });
    EXPECT_EQ(err, "");
    // Unlike make_directory, this call does not heed noexec: the directory is really made.
    noexec = 1;
    EXPECT_EQ(mkdir_if_needed("under_n"), 0);
    EXPECT_TRUE(isdir("under_n"));
}

TEST_F(FileLayerDeath, MkdirIfNeededOtherFailureIsFatal)
{
    // Only the last level is made, so a missing parent is fatal and not filled in.
    EXPECT_EXIT(mkdir_if_needed("no/such"), ::testing::ExitedWithCode(1),
                "^zub: cannot make directory no/such: No such file or directory\n$");
}

// ---- Modes ----

TEST_F(FileLayer, XchmodTable)
{
    // Writable adds write permission wherever there is read permission, otherwise all write bits
    // go; then the umask is taken from the whole mode. So 0440 becomes 0660, and less 027 gives
    // 0640. 0755 without write is 0555, and less 077 gives 0500. The set-user-ID bit in 04755 is
    // kept.
    struct Case {
        mode_t start, mask;
        int writable;
        mode_t expect;
    } cases[] = {
        {0444, 022, 1, 0644}, {0755, 022, 0, 0555}, {0755, 077, 0, 0500},
        {0400, 000, 1, 0600}, {0444, 000, 1, 0666}, {0440, 027, 1, 0640},
        {0666, 002, 0, 0444}, {04755, 022, 0, 04555},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << std::oct << c.start << " umask " << c.mask
                                          << " writable " << c.writable);
        write_file("f", "x", c.start);
        // Guards the table itself: a start mode cut down by the umask would make the row test
        // something else.
        ASSERT_EQ(mode_of("f"), c.start);
        umask(c.mask);
        xchmod("f", c.writable);
        EXPECT_EQ(mode_of("f"), c.expect);
        // umask can only be read by setting it. This one call checks the value left by xchmod and
        // puts back 022 for the next row.
        EXPECT_EQ(umask(022), c.mask) << "the process umask must be left as it was";
        // The next row needs a new file; one left read-only could not be opened for writing again
        // by an ordinary user.
        unlink("f");
    }
}

TEST_F(FileLayer, XchmodMissingFileWarnsExceptUnderNoexec)
{
    // The failed stat is only a warning, so the call returns to the test. Under noexec even the
    // warning is dropped.
    EXPECT_EQ(err_of([] { xchmod("missing", 1); }),
              "zub: cannot stat missing: No such file or directory\n");
    noexec = 1;
    EXPECT_EQ(err_of([] { xchmod("missing", 1); }), "");
}

// ---- Trace lines and -n ----

TEST_F(FileLayer, TraceLinesAndNoexecChangeNothing)
{
    // Read-only, so the chmod row has something to change: 0444 made writable under umask 022 is
    // 0644. The trace shows the full st_mode in octal, where 100000 marks a regular file, hence
    // 100644.
    write_file("a", "x", 0444);
    mkdir("d", 0755);
    // With noexec set, each row leaves "a" and "d" as they were, so the later rows can name them
    // again.
    noexec = 1;
    trace = 1;
    struct Case {
        const char *what;
        std::function<void()> call;
        const char *expect;
    } cases[] = {
        {"copy", [] { copy_file("a", "b"); }, " -> copy(a,b)\n"},
        {"chmod", [] { xchmod("a", 1); }, " -> chmod(a,100644)\n"},
        {"rename", [] { rename_file("a", "c"); }, " -> rename(a,c)\n"},
        {"unlink", [] { EXPECT_EQ(unlink_file("a"), 0); }, " -> unlink_file(a)\n"},
        {"unlink_dir", [] { EXPECT_EQ(unlink_file_dir("d"), 0); }, "-> unlink_file_dir(d)\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(err_of(c.call), c.expect);
    }
    // While serving, the first column of a trace line holds S instead of a space. The line of
    // unlink_file_dir has no such column, and it is not printed at all when serving.
    server_active = 1;
    EXPECT_EQ(err_of([] { unlink_file("a"); }), "S-> unlink_file(a)\n");
    EXPECT_EQ(err_of([] { copy_file("a", "b"); }), "S-> copy(a,b)\n");
    EXPECT_EQ(err_of([] { unlink_file_dir("d"); }), "");

    // Nothing changed.
    EXPECT_EQ(read_file("a"), "x");
    EXPECT_EQ(mode_of("a"), 0444u);
    EXPECT_FALSE(exists("b"));
    EXPECT_FALSE(exists("c"));
    EXPECT_TRUE(isdir("d"));
}

TEST_F(FileLayer, RenameAndUnlink)
{
    write_file("a", "x");
    rename_file("a", "b");
    EXPECT_EQ(read_file("b"), "x");
    EXPECT_FALSE(exists("a"));
    EXPECT_EQ(unlink_file("b"), 0);
    errno = 0;
    // A failed unlink_file is left to the caller, through -1 and errno, whereas a failed
    // rename_file ends the process.
    EXPECT_EQ(unlink_file("b"), -1);
    EXPECT_EQ(errno, ENOENT);
}

TEST_F(FileLayerDeath, RenameFailureIsFatal)
{
    EXPECT_EXIT(rename_file("a", "b"), ::testing::ExitedWithCode(1),
                "^zub: cannot rename file a to b: No such file or directory\n$");
}

TEST_F(FileLayerDeath, OpenFileFailureIsFatal)
{
    // A failed open ends the process, so this caller gets no null stream to check.
    EXPECT_EXIT(open_file("missing", "r"), ::testing::ExitedWithCode(1),
                "^zub: cannot open missing: No such file or directory\n$");
}

// ---- Temporary files ----

TEST_F(FileLayer, TempNamesAreNewEmptyPrivateFiles)
{
    // With no umask to take bits away, a mode of 0600 can only come from the way the file is
    // created.
    umask(0);
    char *n1 = zub_temp_name();
    char *n2 = zub_temp_name();
    ASSERT_NE(n1, nullptr);
    ASSERT_NE(n2, nullptr);
    EXPECT_STRNE(n1, n2);
    for (const char *n : {n1, n2}) {
        SCOPED_TRACE(n);
        std::string s = n;
        // The 4 extra characters are "/zub". The full length is 10 more than the directory, which
        // leaves 6 characters to make each name unique.
        EXPECT_EQ(s.substr(0, tmpdir.size() + 4), tmpdir + "/zub");
        EXPECT_EQ(s.size(), tmpdir.size() + 10);
        EXPECT_EQ(read_file(s), "");
        EXPECT_EQ(mode_of(s), 0600u);
    }
    // The caller owns both the file and the text of its name, and has to remove the one and free
    // the other.
    unlink(n1);
    unlink(n2);
    free(n1);
    free(n2);
}

TEST_F(FileLayer, TempFileIsOpenForReadingAndWriting)
{
    char *name = nullptr;
    FILE *fp = zub_temp_file(&name);
    ASSERT_NE(fp, nullptr);
    ASSERT_NE(name, nullptr);
    fputs("hello", fp);
    // C requires a positioning call between writing and reading on the same stream. This one also
    // goes back to the start, where the text is.
    rewind(fp);
    char buf[16] = {};
    ASSERT_NE(fgets(buf, sizeof buf, fp), nullptr);
    EXPECT_STREQ(buf, "hello");
    fclose(fp);
    EXPECT_EQ(mode_of(name), 0600u);
    unlink(name);
    free(name);
}

TEST_F(FileLayer, TempFileFailureGivesNoStreamAndNoName)
{
    std::string missing = top + "/nodir";
    Tmpdir = missing.data();
    // A pointer that is neither null nor valid, so the null seen below must have been stored by
    // the call itself.
    char *name = reinterpret_cast<char *>(1);
    errno = 0;
    EXPECT_EQ(zub_temp_file(&name), nullptr);
    EXPECT_EQ(name, nullptr);
    // errno still holds the cause after the call returns, so the caller can report it.
    EXPECT_EQ(errno, ENOENT);
}

TEST_F(FileLayerDeath, TempNameFailureIsFatal)
{
    std::string missing = top + "/nodir";
    Tmpdir = missing.data();
    // The expected text is a regular expression, so the parentheses around null are escaped to
    // match as plain characters.
    EXPECT_EXIT(zub_temp_name(), ::testing::ExitedWithCode(1),
                "^zub: Failed to create temporary file \\(null\\): No such file or directory\n$");
}

// ---- Paths and names ----

TEST(PathNames, LastComponent)
{
    // The result starts after the last slash, except that a slash at the very start with no later
    // one is kept: "/name" stays whole, while "/a/b" gives "b". A trailing slash gives an empty
    // string.
    struct Case {
        const char *path, *expect;
    } cases[] = {
        {"dir/name", "name"}, {"name", "name"}, {"/name", "/name"}, {"dir/", ""},
        {"/", "/"},           {"a/b/c", "c"},   {"/a/b", "b"},      {"", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        const char *r = last_component(c.path);
        EXPECT_STREQ(r, c.expect);
        // The result is a pointer into the argument, at the latest at its closing NUL. It lives
        // only as long as the path and must not be freed.
        EXPECT_TRUE(r >= c.path && r <= c.path + strlen(c.path)) << "must point into the path";
    }
}

TEST(PathNames, StripTrailingSlashes)
{
    // The first character is never removed, so "//" shrinks to "/" and not to nothing. Slashes in
    // the middle stay.
    struct Case {
        const char *path, *expect;
    } cases[] = {
        {"dir/name///", "dir/name"}, {"/", "/"}, {"//", "/"},  {"///", "/"},
        {"dir/", "dir"},             {"dir", "dir"}, {"", ""}, {"a//b", "a//b"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        // The function cuts the text in place, and a string literal must not be written to, so it
        // works on this copy.
        std::string s = c.path;
        strip_trailing_slashes(s.data());
        EXPECT_STREQ(s.c_str(), c.expect);
    }
}

TEST(PathNames, CaseInsensitiveCompare)
{
    struct Case {
        const char *a, *b;
        int sign;
    } cases[] = {
        {"abc", "ABC", 0}, {"Makefile", "makefile", 0}, {"a", "b", -1}, {"B", "a", 1},
        {"ab", "abc", -1}, {"abc", "ab", 1},            {"", "", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        int r = zub_casecmp(c.a, c.b);
        // Reduces the result to -1, 0 or 1, since the table fixes only its sign.
        EXPECT_EQ((r > 0) - (r < 0), c.sign);
    }
    // For differing letters the value is the difference of their lower-case forms, here -1.
    // Comparing the raw characters would give a positive number, as 'B' comes before 'a' in ASCII.
    EXPECT_EQ(zub_casecmp("a", "B"), 'a' - 'b');
}

TEST(PathNames, FilenameOntoHomedir)
{
    char *s = strcat_filename_onto_homedir("/home/u", ".zubrc");
    EXPECT_STREQ(s, "/home/u/.zubrc");
    free(s);
}

TEST(PathNames, ExpandWildCopiesVector)
{
    char a0[] = "one", a1[] = "t*o";
    char *argv[] = {a0, a1};
    // A junk count, to show that the call overwrites it and does not add to it.
    int n = -5;
    char **v = nullptr;
    expand_wild(2, argv, &n, &v);
    ASSERT_EQ(n, 2);
    EXPECT_STREQ(v[0], "one");
    EXPECT_STREQ(v[1], "t*o");
    // The strings are new copies, so the caller frees each one and then the vector, and the
    // original argv is left alone.
    EXPECT_NE(v[0], a0);
    free(v[0]);
    free(v[1]);
    free(v);

    // v still holds the address freed above, so this call must store a new value; otherwise the
    // free below would release the same block twice.
    expand_wild(0, nullptr, &n, &v);
    EXPECT_EQ(n, 0);
    free(v);
}

TEST(PathNames, ExpandWildNegativeCountWarns)
{
    // This test has no fixture to set the names used in the message, so it sets them itself.
    program_name = prog;
    zub_cmd_name = nullptr;
    int n = 7;
    // Junk again: after the refusal the caller must find 0 and null, which it can loop over and
    // free without harm.
    char **v = reinterpret_cast<char **>(1);
    std::string err = err_of([&] { expand_wild(-1, nullptr, &n, &v); });
    EXPECT_EQ(err, "zub: expand_wild: too many arguments\n");
    EXPECT_EQ(n, 0);
    EXPECT_EQ(v, nullptr);
}

TEST_F(FileLayer, XreadlinkLongTarget)
{
    // readlink does not say when it has cut a target short, so the whole text is compared.
    std::string target(3000, 'x');
    ASSERT_EQ(symlink(target.c_str(), "long"), 0);
    char *t = xreadlink("long");
    EXPECT_EQ(std::string(t), target);
    free(t);
}

TEST_F(FileLayerDeath, XreadlinkOfNonLinkIsFatal)
{
    write_file("f", "x");
    // The system's readlink answers EINVAL for a file that is not a link, and that becomes the
    // text of the message.
    EXPECT_EXIT(xreadlink("f"), ::testing::ExitedWithCode(1),
                "^zub: cannot readlink f: Invalid argument\n$");
}

TEST_F(FileLayer, XresolvepathFollowsLinksAndComesBack)
{
    make_directories("real/sub");
    symlink("real/sub", "via");
    // realpath gives the path free of links, so the comparison holds even if the scratch directory
    // is itself reached through one.
    char *phys = realpath("real/sub", nullptr);
    std::string before = cwd_now();
    char *r = xresolvepath("via");
    EXPECT_STREQ(r, phys);
    // The path is found by changing into the directory, so the call has to return to where it
    // started.
    EXPECT_EQ(cwd_now(), before);
    free(r);
    free(phys);
}

TEST_F(FileLayerDeath, XresolvepathOfMissingIsFatal)
{
    EXPECT_EXIT(xresolvepath("missing"), ::testing::ExitedWithCode(1),
                "^zub: cannot chdir to missing: No such file or directory\n$");
}

TEST_F(FileLayer, XgetwdGrowsForLongPaths)
{
    std::string path = top;
    std::string seg(100, 'd');
    // Each level adds 101 characters with its slash, 1515 in all, which passes the 1500 checked
    // below even without the top. Going down one level at a time keeps each system call's path
    // short.
    for (int i = 0; i < 15; ++i) {
        ASSERT_EQ(mkdir(seg.c_str(), 0755), 0);
        ASSERT_EQ(chdir(seg.c_str()), 0);
        path += "/" + seg;
    }
    char *real_top = realpath(top.c_str(), nullptr);
    // xgetwd reports the physical path, so the top part is replaced by its resolved form; the
    // levels below are plain directories and need no change.
    std::string expect = std::string(real_top) + path.substr(top.size());
    free(real_top);
    char *wd = xgetwd();
    ASSERT_NE(wd, nullptr);
    EXPECT_GT(strlen(wd), 1500u);
    EXPECT_EQ(std::string(wd), expect);
    free(wd);
}

// The home directory is cached for the whole run, so each case runs in a
// child process of its own.
TEST(HomeDirDeath, ServingIgnoresHomeAndFirstAnswerSticks)
{
    // The lambda ends in exit, as EXPECT_EXIT needs. Status 3 means a wrong answer, and a null
    // home directory counts as wrong too.
    auto serving = [] {
        server_active = 1;
        setenv("HOME", "/not/the/passwd/home", 1);
        const char *h = get_homedir();
        bool ok = h != nullptr && strcmp(h, "/not/the/passwd/home") != 0;
        server_active = 0;
        exit(ok ? 0 : 3);
    };
    EXPECT_EXIT(serving(), ::testing::ExitedWithCode(0), "");

    auto cached = [] {
        server_active = 0;
        setenv("HOME", "/first/home", 1);
        const char *h1 = get_homedir();
        setenv("HOME", "/second/home", 1);
        const char *h2 = get_homedir();
        // Both answers are compared after HOME was replaced, so the cached text must not depend on
        // the old environment string staying in place.
        exit(h1 && h2 && strcmp(h1, "/first/home") == 0 && strcmp(h2, "/first/home") == 0 ? 0 : 3);
    };
    EXPECT_EXIT(cached(), ::testing::ExitedWithCode(0), "");
}

// ---- The saved working directory ----

TEST_F(FileLayer, SaveAndRestoreCwd)
{
    mkdir("elsewhere", 0755);
    std::string here = cwd_now();
    saved_cwd cwd;
    ASSERT_EQ(save_cwd(&cwd), 0);
    ASSERT_EQ(chdir("elsewhere"), 0);
    EXPECT_EQ(restore_cwd(&cwd, nullptr), 0);
    EXPECT_EQ(cwd_now(), here);
    free_cwd(&cwd);
    // free_cwd resets both fields, which is why a second call has nothing left to release. Without
    // that it could close a descriptor number that has since been given to another file.
    EXPECT_EQ(cwd.desc, -1);
    EXPECT_EQ(cwd.name, nullptr);
    free_cwd(&cwd); // twice is harmless
}

TEST_F(FileLayerDeath, SaveCwdFallsBackToPathsForTheRestOfTheRun)
{
    // Runs in a child because the switch to paths lasts for the rest of the process and would
    // change the other tests. The exit status tells which step failed: 3 the first save, 4 the
    // second, 5 the way back.
    auto fallback = [this] {
        mkdir("elsewhere", 0755);
        std::string here = cwd_now();
        fake_fchdir_einval = true;
        saved_cwd a;
        // The refused fchdir is not an error for the caller: save_cwd still returns 0, but with
        // the path in name and no descriptor.
        if (save_cwd(&a) != 0 || a.desc != -1 || a.name == nullptr || here != a.name)
            exit(3);
        fake_fchdir_einval = false;
        // fchdir would work again, but the layer no longer tries it.
        saved_cwd b;
        if (save_cwd(&b) != 0 || b.desc != -1 || b.name == nullptr)
            exit(4);
        if (chdir("elsewhere") != 0 || restore_cwd(&b, nullptr) != 0 || cwd_now() != here)
            exit(5);
        free_cwd(&a);
        free_cwd(&b);
        exit(0);
    };
    EXPECT_EXIT(fallback(), ::testing::ExitedWithCode(0), "");
}

TEST_F(FileLayer, RestoreCwdToRemovedPathWarns)
{
    mkdir("gone", 0755);
    ASSERT_EQ(chdir("gone"), 0);
    saved_cwd cwd;
    // Only the name is filled in, so restore_cwd has to go by path. free_cwd later releases this
    // text.
    cwd.name = xgetwd(); // as kept when fchdir is not used
    std::string path = cwd.name;
    ASSERT_EQ(chdir(top.c_str()), 0);
    ASSERT_EQ(rmdir("gone"), 0);
    // A failed return is reported with a warning and a result of 1; the process is not ended.
    std::string err = err_of([&] { EXPECT_EQ(restore_cwd(&cwd, nullptr), 1); });
    EXPECT_EQ(err, "zub: " + path + ": No such file or directory\n");
    free_cwd(&cwd);
}

} // namespace
