// The archive lock file: a rewrite goes through ",name," beside the archive,
// a lock file already there stops it and stays, signals and fatal errors
// remove a pending one, -n writes nothing, links are written through.

#include "rcs_write_helpers.h"
#include "filesubr.h"

#include <sys/wait.h>

#include <csignal>

using namespace rcswtest;

namespace {

// Fixture on an archive f.c,v with two trunk revisions, 1.1 holding "one" and 1.2 holding "two".
// Tests change the parsed node in memory, trigger a write, then compare the archive's bytes and
// look for the lock path to see what reached the disk.
class LockTest : public RcsWriteTest {
protected:
    std::string path, lock;
    RCSNode *rcs = nullptr;

    // The base set-up must run first: creating the archive and checking in depend on the globals
    // it sets, such as the user name and the umask.
    void SetUp() override
    {
        RcsWriteTest::SetUp();
        path = empty_archive("f.c");
        lock = dir.file(",f.c,");
        rcs = parse(path);
        ASSERT_EQ(checkin(rcs, "one\n"), 0);
        ASSERT_EQ(checkin(rcs, "two\n"), 0);
    }
    // A test that reads the archive again must store the new node in rcs, because the node held at
    // the end is freed here, before the base class closes the buffer cache.
    void TearDown() override
    {
        freercsnode(&rcs);
        RcsWriteTest::TearDown();
    }
};

TEST_F(LockTest, StaleLockFileBlocksAndStays)
{
    write_file(lock, "left by a writer that died\n");
    std::string before = read_file(path);
    RCS_settag(rcs, "t", "1.1");
    // The exit happens in a child process of the death test, so this process keeps its node and
    // can try a check-in next. The files are shared with the child, which makes the comparisons
    // below meaningful.
    EXPECT_EXIT(RCS_rewrite(rcs, nullptr, nullptr), testing::ExitedWithCode(1),
                "zub: could not open lock file `" + lock + "': File exists");
    EXPECT_EQ(read_file(lock), "left by a writer that died\n");
    EXPECT_EQ(read_file(path), before);
    EXPECT_EXIT(checkin(rcs, "three\n"), testing::ExitedWithCode(1), "could not open lock file");
    EXPECT_EQ(read_file(lock), "left by a writer that died\n");
    EXPECT_EQ(read_file(path), before);
}

TEST_F(LockTest, NoLockFileAfterARewriteAndModeKept)
{
    // A mode without write bits but with execute bits: the rewrite must succeed on a read-only
    // archive and carry both properties over.
    chmod(path.c_str(), 0555);
    RCS_settag(rcs, "t", "1.1");
    RCS_rewrite(rcs, nullptr, nullptr);
    EXPECT_FALSE(exists(lock));
    struct stat sb;
    ASSERT_EQ(stat(path.c_str(), &sb), 0);
    EXPECT_EQ(sb.st_mode & 07777, 0555u);
    EXPECT_EQ(dir.list(), (std::vector<std::string>{"f.c,v"}));
}

TEST_F(LockTest, NoexecWritesNothing)
{
    std::string before = read_file(path);
    noexec = 1;
    RCS_settag(rcs, "t", "1.1");
    RCS_rewrite(rcs, nullptr, nullptr);
    EXPECT_EQ(checkin(rcs, "three\n"), 0);
    // The node now holds what the file does not: read it again.
    freercsnode(&rcs);
    rcs = parse(path);
    // A three-part number names a branch, so this takes the path that starts a branch at 1.1
    // instead of extending the trunk.
    EXPECT_EQ(checkin(rcs, "branch\n", "1.1.2"), 0);
    std::string work = dir.write("new.c", "new\n");
    // Success is reported although no new.c,v may appear; the directory listing below proves that.
    EXPECT_EQ(add_rcs_file("m", dir.file("new.c,v").c_str(), work.c_str(), "1.1", nullptr,
                           nullptr, nullptr, 0, nullptr, nullptr, 0, nullptr),
              0);
    noexec = 0;
    unlink(work.c_str());
    EXPECT_EQ(read_file(path), before);
    EXPECT_EQ(dir.list(), (std::vector<std::string>{"f.c,v"}));
}

TEST_F(LockTest, FirstCheckinUnderNoexecWritesNothing)
{
    // An archive without any revision, so that the check-in has no head to build a delta against.
    std::string p = empty_archive("g.c");
    std::string before = read_file(p);
    RCSNode *g = parse(p);
    noexec = 1;
    EXPECT_EQ(checkin(g, "x\n"), 0);
    noexec = 0;
    freercsnode(&g);
    EXPECT_EQ(read_file(p), before);
    EXPECT_FALSE(exists(dir.file(",g.c,")));
}

TEST_F(LockTest, SymbolicLinkIsWrittenThrough)
{
    std::string other = dir.path() + "/sub";
    ASSERT_EQ(mkdir(other.c_str(), 0777), 0);
    std::string linkpath = other + "/l.c,v";
    // The target is relative to the link's own directory: sub/../f.c,v is the fixture's archive.
    ASSERT_EQ(symlink("../f.c,v", linkpath.c_str()), 0);
    freercsnode(&rcs);
    rcs = parse(linkpath);
    ASSERT_EQ(checkin(rcs, "three\n"), 0);
    RCS_settag(rcs, "t", "1.3");
    RCS_rewrite(rcs, nullptr, nullptr);
    // Renaming a new file onto the link would have turned it into a regular file and left the
    // target old.
    EXPECT_TRUE(islink(linkpath.c_str()));
    EXPECT_FALSE(exists(other + "/,l.c,"));
    EXPECT_FALSE(exists(lock));
    freercsnode(&rcs);
    // Reading by the real path shows that the revision and the tag arrived in the target.
    rcs = parse(path);
    EXPECT_EQ(co(rcs, "1.3"), "three\n");
    EXPECT_NE(findnode(RCS_symbols(rcs), "t"), nullptr);
}

// A signal while the lock file is pending: the handler removes it and the
// archive stays as it was.
TEST_F(LockTest, SignalRemovesPendingLockFile)
{
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) {
        SCOPED_TRACE(sig);
        std::string before = read_file(path);
        fflush(nullptr);
        pid_t pid = fork();
        if (pid == 0) {
            FILE *fp = rcs_internal_lockfile(path.c_str());
            RCS_putadmin(rcs, fp);
            fflush(fp);
            // Noted before the signal, so that a lock file that was never created cannot pass for
            // one that was removed.
            bool pending = exists(lock);
            // The handlers run and return here (no handler of the driver
            // ends this process).
            raise(sig);
            // Status 3 needs both halves, present before and gone after. A child killed by the
            // signal fails the WIFEXITED check instead.
            _exit(pending && !exists(lock) ? 3 : 4);
        }
        int status;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << status;
        EXPECT_FALSE(exists(lock));
        EXPECT_EQ(read_file(path), before);
    }
}

TEST_F(LockTest, FatalErrorRemovesPendingLockFile)
{
    std::string before = read_file(path);
    // A delta record whose chain names a revision that is not there.
    RCSVers *head = static_cast<RCSVers *>(findnode(rcs->versions, "1.2")->data);
    // The node owns this string and frees it later, so the replacement has to be a heap copy. The
    // intact chain leads from 1.2 to 1.1.
    free(head->next);
    head->next = xstrdup("1.7");
    EXPECT_EXIT(RCS_rewrite(rcs, nullptr, nullptr), testing::ExitedWithCode(1),
                "error parsing repository file .*f.c,v, file may be corrupt.");
    EXPECT_FALSE(exists(lock));
    EXPECT_EQ(read_file(path), before);
}

TEST_F(LockTest, CorruptChainLeavesTheArchive)
{
    std::string before = read_file(path);
    RCSVers *head = static_cast<RCSVers *>(findnode(rcs->versions, "1.2")->data);
    free(head->next);
    head->next = xstrdup("1.7");
    EXPECT_EXIT(RCS_rewrite(rcs, nullptr, nullptr), testing::ExitedWithCode(1),
                "file may be corrupt");
    EXPECT_EQ(read_file(path), before);
    // Only the archive's bytes matter here; a lock file is cleared whether or not one remains.
    unlink(lock.c_str());
}

TEST_F(LockTest, NewArchiveNeverReplacesAnExistingOne)
{
    std::string before = read_file(path);
    std::string work = dir.write("f.c", "other\n");
    // Unlike a rewrite, add_rcs_file returns 1 and lets the program go on, so its message is
    // captured in this process.
    testing::internal::CaptureStderr();
    EXPECT_EQ(add_rcs_file("m", path.c_str(), work.c_str(), "1.1", nullptr, nullptr, nullptr, 0,
                           nullptr, nullptr, 0, nullptr),
              1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "zub: ERROR: cannot write file " + path + ": File exists\n");
    EXPECT_EQ(read_file(path), before);
    EXPECT_FALSE(exists(lock));

    // A stale lock file of the new archive: refused, left alone.
    std::string newpath = dir.file("n.c,v");
    // Here the archive itself does not exist and only its lock file does, yet the expected message
    // names the archive.
    write_file(dir.file(",n.c,"), "stale");
    testing::internal::CaptureStderr();
    EXPECT_EQ(add_rcs_file("m", newpath.c_str(), work.c_str(), "1.1", nullptr, nullptr, nullptr, 0,
                           nullptr, nullptr, 0, nullptr),
              1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "zub: ERROR: cannot write file " + newpath + ": File exists\n");
    EXPECT_FALSE(exists(newpath));
    EXPECT_EQ(read_file(dir.file(",n.c,")), "stale");
}

} // namespace
