// Repository locks between processes: readers and writers of a repository,
// the lock tree of LockDir, the named locks, and what a fatal error leaves.
// This test links its own copy of the lock code, built to wait 1 second
// between tries where the program waits 30 (see tests/CMakeLists.txt).

#include "walk_testutil.h"

#include <pwd.h>

#include <cctype>

using namespace walktest;
using testutil::err_of;
using testutil::write_file;

// Takes and releases locks in the test process and in child processes, and compares the lock names
// found on disk and the captured messages with exact expectations. Where two processes have to
// meet, the parent waits until the child reports that it is waiting, then removes the obstacle and
// collects the child's output. Tests that expect a fatal error run it in a child, because the
// error ends the process. The globals trace, noexec and really_quiet steer the lock code, so a
// test that sets one puts it back before later steps depend on it.
static_assert(ZUB_LOCK_WAIT_SECONDS == 1, "this test needs the shortened lock wait");

namespace {

using Names = std::vector<std::string>;

// Gives the name expected in "waiting for X's lock". An account without a password entry yields
// "uid" and the number, such as "uid1234", so the tests also run under an unlisted user.
std::string me()
{
    struct passwd *pw = getpwuid(geteuid());
    return pw != nullptr ? pw->pw_name : "uid" + std::to_string(geteuid());
}

// The messages with their times of day replaced by "T" and a message said
// again at once kept once (a slow test may make a waiter say it twice).
std::string normalized(const std::string &text)
{
    std::string s = text;
    // Tests the ten characters from i on, so i + 10 must not exceed the length; the loop below
    // guarantees that. The cast is needed because isdigit is undefined for negative char values.
    auto is_clock = [&](size_t i) {
        const char *pat = "[dd:dd:dd]";
        for (size_t k = 0; k < 10; ++k) {
            char c = s[i + k];
            if (pat[k] == 'd' ? !isdigit(static_cast<unsigned char>(c)) : c != pat[k])
                return false;
        }
        return true;
    };
    // Each replacement shortens s by seven characters, so the bound is read again every round.
    // This has to come before lines are compared: two messages said at different seconds become
    // equal only once both read "[T]".
    for (size_t i = 0; i + 10 <= s.size(); ++i)
        if (is_clock(i))
            s.replace(i, 10, "[T]");
    std::string out, last;
    size_t pos = 0;
    while (pos < s.size()) {
        size_t nl = s.find('\n', pos);
        std::string line = s.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos + 1);
        pos = nl == std::string::npos ? s.size() : nl + 1;
        // Only neighbouring repeats are dropped. The same line after a different one is kept,
        // which the test of the restarting writer needs to see its second round of tries.
        if (line != last)
            out += line;
        last = line;
    }
    return out;
}

// Only the lines that contain one of the words.
std::string lines_with(const std::string &text, std::initializer_list<const char *> words)
{
    std::string out;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        std::string line = text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos + 1);
        pos = nl == std::string::npos ? text.size() : nl + 1;
        for (const char *w : words)
            if (line.find(w) != std::string::npos) {
                out += line;
                // Leaves the word loop at the first match, so that a line containing two of the
                // words is not copied twice.
                break;
            }
    }
    return out;
}

std::string joined(const Names &names)
{
    // The separator goes in front of a name once s has content, so an empty list gives an empty
    // string. The reader test relies on that for its "after: " line.
    std::string s;
    for (const auto &n : names)
        s += (s.empty() ? "" : " ") + n;
    return s;
}

// Prepares mod with the subdirectories a, b and c in the repository. The paths are kept as strings
// in the fixture because the lock functions are handed their data(), so the storage must outlive
// the calls.
class Locks : public RepoTest {
protected:
    std::string mod, a, b, c;

    void SetUp() override
    {
        RepoTest::SetUp();
        mod = root + "/mod";
        a = mod + "/a";
        b = mod + "/b";
        c = mod + "/c";
        for (const auto &d : {a, b, c})
            make_dirs(d);
    }

    // Builds the name of the file that a process with this pid leaves while writing; pid 42 gives
    // "#zub.wfl.testhost.42". Taking the pid as a parameter lets the parent check the files of a
    // child.
    std::string wfl(pid_t pid) const { return "#zub.wfl.testhost." + std::to_string(pid); }
    std::string rfl(pid_t pid) const { return "#zub.rfl.testhost." + std::to_string(pid); }
};

TEST_F(Locks, ReaderWaitsForAHeldMasterLockAndSaysWhenItHasIt)
{
    // A directory made by hand is enough to act as somebody else's master lock, since the lock
    // code goes by the name alone.
    ASSERT_EQ(mkdir((a + "/#zub.lock").c_str(), 0777), 0);
    Spawned child([&](int) {
        if (Reader_Lock(a.data()) != 0)
            _exit(3);
        // Printed while the read lock is held. The expected text lists just the rfl file, so the
        // master lock must already be gone again when Reader_Lock returns.
        printf("locked: %s\n", joined(lock_names(a)).c_str());
        Lock_Cleanup();
        printf("after: %s\n", joined(lock_names(a)).c_str());
    });
    // The lock may be removed only after this message. Removed earlier, the child could get its
    // lock at the first try and the expected "waiting for" line would be missing.
    ASSERT_TRUE(child.wait_for("waiting for")) << child.output();
    EXPECT_EQ(lock_names(a), Names{"#zub.lock"});
    ASSERT_EQ(rmdir((a + "/#zub.lock").c_str()), 0);
    ChildResult r = child.finish();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(normalized(r.err), "zub: [T] waiting for " + me() + "'s lock in " + a + "\n" +
                                     "zub: [T] obtained lock in " + a + "\n" +
                                     "locked: " + rfl(child.pid()) + "\n" + "after: \n");
}

TEST_F(Locks, WriterMeetingAReaderReleasesEverythingAndStartsAgain)
{
    // The tree walk goes by the working directory, so these entries lead it from mod to a, b and
    // c, and each wdir call ties one directory to its place in the repository.
    wdir("", "mod", "D/a////\nD/b////\nD/c////\n");
    for (const char *d : {"a", "b", "c"})
        wdir(d, std::string("mod/") + d, "D\n");
    cd(work);
    // The blocking reader sits in b, the third of four directories. The writer therefore already
    // has mod and a when it meets the file, and has not yet reached c, which shows whether earlier
    // locks are given back.
    write_file(b + "/#zub.rfl.otherhost.99", "");

    Spawned child([&](int go_fd) {
        // Tracing covers just the tree lock, so that each attempt leaves a " -> write_lock" line.
        trace = 1;
        lock_tree_for_write(0, nullptr, 0, WHICH_WORKDIR, 0);
        trace = 0;
        printf("locked\n");
        // Without the flush the word could stay in the child's buffer while it blocks in wait_go,
        // and the parent would wait for it in vain.
        fflush(stdout);
        wait_go(go_fd);
        Lock_Cleanup();
    });
    ASSERT_TRUE(child.wait_for("waiting for")) << child.output();
    // It waits holding nothing.
    for (const auto &d : {mod, a, c})
        EXPECT_EQ(lock_names(d), Names{}) << d;
    // The reader's file alone is left in b, so the writer has also given up the master lock there.
    EXPECT_EQ(lock_names(b), Names{"#zub.rfl.otherhost.99"});
    ASSERT_EQ(unlink((b + "/#zub.rfl.otherhost.99").c_str()), 0);

    ASSERT_TRUE(child.wait_for("locked\n")) << child.output();
    for (const auto &d : {mod, a, b, c})
        EXPECT_EQ(lock_names(d), (Names{"#zub.lock", wfl(child.pid())})) << d;
    child.go();
    ChildResult r = child.finish();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(lock_names_below(root), Names{});
    std::string tries = " -> write_lock(" + mod + ")\n -> write_lock(" + a + ")\n";
    // The first round stops at b. After the wait the second starts again at mod and goes on to c,
    // and "obtained" is said after the whole tree is locked, naming b as the directory that was
    // waited for.
    EXPECT_EQ(normalized(lines_with(r.err, {"write_lock", "lock in"})),
              tries + " -> write_lock(" + b + ")\n" +
                  "zub: [T] waiting for " + me() + "'s lock in " + b + "\n" + tries +
                  " -> write_lock(" + b + ")\n -> write_lock(" + c + ")\n" +
                  "zub: [T] obtained lock in " + b + "\n");
}

TEST_F(Locks, WriterWaitsForItsMasterLockAndReadersWaitForTheWriter)
{
    lock_dir_for_write(a.data());
    EXPECT_EQ(lock_names(a), (Names{"#zub.lock", wfl(getpid())}));
    Spawned reader([&](int) {
        if (Reader_Lock(a.data()) != 0)
            _exit(3);
        printf("read\n");
    });
    ASSERT_TRUE(reader.wait_for("waiting for")) << reader.output();
    Lock_Cleanup();
    ChildResult r = reader.finish();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(normalized(r.err), "zub: [T] waiting for " + me() + "'s lock in " + a + "\n" +
                                     "zub: [T] obtained lock in " + a + "\nread\n");
    // The reader ended through _exit: its file stays, as after a crash.
    EXPECT_EQ(lock_names(a), Names{rfl(reader.pid())});
}

TEST_F(Locks, OneDirectoryForWritingAtATime)
{
    std::string err = err_of([&] {
        trace = 1;
        lock_dir_for_write(a.data());
        // The same directory again changes nothing: the expected text has one trace line for the
        // two calls, and the locks stay in place.
        lock_dir_for_write(a.data());
        trace = 0;
    });
    EXPECT_EQ(err, " -> write_lock(" + a + ")\n");
    EXPECT_EQ(lock_names(a), (Names{"#zub.lock", wfl(getpid())}));

    // A read lock can be added while a write lock is held elsewhere, which gives the next step
    // both kinds to release.
    ASSERT_EQ(Reader_Lock(c.data()), 0);
    EXPECT_EQ(lock_names(c), Names{rfl(getpid())});

    // Another directory: everything goes first, the read lock too.
    lock_dir_for_write(b.data());
    EXPECT_EQ(lock_names(a), Names{});
    EXPECT_EQ(lock_names(c), Names{});
    EXPECT_EQ(lock_names(b), (Names{"#zub.lock", wfl(getpid())}));

    Lock_Cleanup();
    EXPECT_EQ(lock_names_below(root), Names{});
}

TEST_F(Locks, NoexecTouchesNothing)
{
    Names before = tree_of(top);
    noexec = 1;
    std::string err = err_of([&] {
        // Under noexec the call reports success, 0, although no file is made. The comparison of
        // the whole tree afterwards would show even a lock that stayed behind.
        EXPECT_EQ(Reader_Lock(a.data()), 0);
        lock_dir_for_write(b.data());
        Lock_Cleanup();
    });
    noexec = 0;
    EXPECT_EQ(err, "");
    EXPECT_EQ(tree_of(top), before);
}

TEST_F(Locks, CleanupWithNothingHeldDoesNothing)
{
    Names before = tree_of(top);
    EXPECT_EQ(err_of([] { Lock_Cleanup(); }), "");
    trace = 1;
    EXPECT_EQ(err_of([] { Lock_Cleanup(); }), " -> Lock_Cleanup()\n");
    trace = 0;
    EXPECT_EQ(tree_of(top), before);
}

TEST_F(Locks, SecondReadLockIsRefused)
{
    ASSERT_EQ(Reader_Lock(a.data()), 0);
    // The refusal is a return value of 1 and not a fatal error, so this can run in the test
    // process. The lock on a must survive it, and b must stay untouched.
    std::string err = err_of([&] { EXPECT_EQ(Reader_Lock(b.data()), 1); });
    EXPECT_EQ(err, "zub: Reader_Lock called while read locks set - Help!\n");
    EXPECT_EQ(lock_names(a), Names{rfl(getpid())});
    EXPECT_EQ(lock_names(b), Names{});
}

TEST_F(Locks, SecondTreeOfWriteLocksIsFatal)
{
    wdir("", "mod", "D\n");
    cd(work);
    ChildResult r = in_child(top, [&] {
        lock_tree_for_write(0, nullptr, 0, WHICH_WORKDIR, 0);
        printf("%s\n", joined(lock_names(mod)).c_str());
        fflush(stdout);
        lock_tree_for_write(0, nullptr, 0, WHICH_WORKDIR, 0);
    });
    EXPECT_EQ(r.status, 1);
    // The first line holds the child's pid, so it is split off and checked by its beginning. If
    // there were no newline, npos + 1 wraps to 0, first is empty and the prefix check fails.
    std::string first = r.err.substr(0, r.err.find('\n') + 1);
    EXPECT_EQ(first.rfind("#zub.lock #zub.wfl.testhost.", 0), 0u) << r.err;
    EXPECT_EQ(r.err.substr(first.size()), "zub: Writer_Lock called while write locks set - Help!\n"
                                          "zub: lock failed - giving up\n");
    // The fatal error released them.
    EXPECT_EQ(lock_names_below(root), Names{});
}

TEST_F(Locks, FatalErrorLeavesNoLockBehind)
{
    wdir("", "mod", "D/a////\n");
    wdir("a", "mod/a", "D\n");
    cd(work);
    ChildResult r = in_child(top, [&] {
        // c is not in the working directory set up above, so the tree walk will not lock it and
        // the read lock there counts separately.
        if (Reader_Lock(c.data()) != 0)
            _exit(3);
        lock_tree_for_write(0, nullptr, 0, WHICH_WORKDIR, 0);
        if (history_lock(root.c_str()) != 1 || val_tags_lock(root.c_str()) != 1)
            _exit(4);
        // Seven names: one read lock in c, a master lock and a wfl file in each of mod and mod/a,
        // which makes four, and the two named locks.
        printf("held: %zu\n", lock_names_below(top).size());
        fflush(stdout);
        error(1, 0, "something went wrong");
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "held: 7\nzub: something went wrong\n");
    EXPECT_EQ(lock_names_below(top), Names{});
}

TEST_F(Locks, NamedLocksOfHistoryAndValidTags)
{
    std::string adm = root + "/ZUBROOT";
    ASSERT_EQ(history_lock(root.c_str()), 1);
    ASSERT_EQ(val_tags_lock(root.c_str()), 1);
    EXPECT_EQ(lock_names(adm), (Names{"#zub.history.lock", "#zub.val-tags.lock"}));
    // Releases the history lock alone; the valid tags lock has to stay, because the child below
    // must find it taken.
    clear_history_lock();
    EXPECT_EQ(lock_names(adm), Names{"#zub.val-tags.lock"});

    // Another process waits for the held one.
    Spawned child([&](int) {
        if (val_tags_lock(root.c_str()) != 1)
            _exit(3);
        printf("%s\n", joined(lock_names(adm)).c_str());
        clear_val_tags_lock();
    });
    ASSERT_TRUE(child.wait_for("waiting for")) << child.output();
    // The general cleanup also frees named locks, and this is what lets the waiting child go on.
    Lock_Cleanup();
    ChildResult r = child.finish();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(normalized(r.err), "zub: [T] waiting for " + me() + "'s lock in " + adm + "\n" +
                                     "zub: [T] obtained lock in " + adm + "\n" +
                                     "#zub.val-tags.lock\n");
    EXPECT_EQ(lock_names(adm), Names{});
}

TEST_F(Locks, NamedLockFailureWarnsInTheSameWordsUnlessReallyQuiet)
{
    std::string nowhere = top + "/nowhere";
    // The first message is expected in every case, even with really_quiet set; that flag
    // suppresses just the second one.
    auto reason = [&](const std::string &name) {
        return "zub: failed to create lock directory for `" + nowhere + "/ZUBROOT' (" + nowhere +
               "/ZUBROOT/#zub." + name + ".lock): No such file or directory\n";
    };
    struct Case {
        int (*take)(const char *);
        const char *name;
        int really_quiet;
    };
    // The second message says "history lock" for val-tags too, so the expected text is shared and
    // not built from the name.
    for (const Case &k : {Case{history_lock, "history", 0}, Case{val_tags_lock, "val-tags", 0},
                          Case{history_lock, "history", 1}}) {
        really_quiet = k.really_quiet;
        std::string err = err_of([&] { EXPECT_EQ(k.take(nowhere.c_str()), 0); });
        really_quiet = 0;
        std::string want = reason(k.name);
        if (!k.really_quiet)
            want += "zub: failed to obtain history lock in repository `" + nowhere + "'\n";
        EXPECT_EQ(err, want) << k.name;
    }
    // Nothing is held after a failure.
    EXPECT_EQ(err_of([] { Lock_Cleanup(); }), "");
}

// ---- The lock tree of LockDir ----

class LockTree : public Locks {
protected:
    std::string tree;
    void SetUp() override
    {
        Locks::SetUp();
        tree = top + "/locks";
        make_dirs(tree);
        chmod(tree.c_str(), 0777);
        lock_dir_ = tree;
        lock_dir = lock_dir_.data();
    }
    // Owns the characters that the global lock_dir points to. It must not be changed or destroyed
    // while lock code may still read lock_dir.
    std::string lock_dir_;
};

mode_t mode_of(const std::string &path)
{
    struct stat sb;
    // A path that cannot be examined gives 0, which matches none of the modes expected below, so a
    // directory that was not made fails the comparison. The mask removes the file type bits.
    return stat(path.c_str(), &sb) == 0 ? sb.st_mode & 07777 : 0;
}

TEST_F(LockTree, MissingLockDirectoriesTakeTheModeOfTheirParents)
{
    make_dirs(tree + "/other");
    // With 0700 here and 0777 on the tree itself, the cases can tell a mode taken from the parent
    // from a fixed one: other/deep must get 0700, mod/a 0777.
    chmod((tree + "/other").c_str(), 0700);
    struct Case {
        std::string repository, lockdir;
        std::vector<std::pair<std::string, mode_t>> made;
    };
    for (const Case &k : {
             Case{root + "/mod/a/b", tree + "/mod/a/b",
                  {{"mod", 0777}, {"mod/a", 0777}, {"mod/a/b", 0777}}},
             Case{root + "/other/deep/er", tree + "/other/deep/er",
                  {{"other", 0700}, {"other/deep", 0700}, {"other/deep/er", 0700}}},
             Case{root, tree, {}},
         }) {
        ASSERT_EQ(Reader_Lock(const_cast<char *>(k.repository.c_str())), 0) << k.repository;
        EXPECT_EQ(lock_names(k.lockdir), Names{rfl(getpid())}) << k.repository;
        for (const auto &[dir, mode] : k.made)
            EXPECT_EQ(mode_of(tree + "/" + dir), mode) << dir;
        Lock_Cleanup();
        EXPECT_EQ(lock_names(k.lockdir), Names{});
    }
    // The repository itself was never touched.
    EXPECT_EQ(lock_names_below(root), Names{});
    // Locking root/other/deep/er succeeded although the repository has no such directory; the path
    // is just mapped into the tree.
    EXPECT_FALSE(exists(root + "/other"));
}

TEST_F(LockTree, WriteLocksAndNamedLocksLiveInTheTreeToo)
{
    lock_dir_for_write(a.data());
    EXPECT_EQ(lock_names(tree + "/mod/a"), (Names{"#zub.lock", wfl(getpid())}));
    ASSERT_EQ(history_lock(root.c_str()), 1);
    EXPECT_EQ(lock_names(tree + "/ZUBROOT"), Names{"#zub.history.lock"});
    EXPECT_EQ(lock_names_below(root), Names{});
    Lock_Cleanup();
    EXPECT_EQ(lock_names_below(tree), Names{});
}

TEST_F(LockTree, RepositoryOutsideTheRootFailsWithoutMakingAnything)
{
    struct Case {
        std::string repository, message;
    };
    // The first path begins with the same characters as root but is a sibling of it. In the third,
    // mod goes one level down and the two `..' go two up, ending one above the tree.
    for (const Case &k : {
             Case{root + "2/x", "it is not within the repository " + root},
             Case{top + "/elsewhere", "it is not within the repository " + root},
             Case{root + "/mod/../../escape", "`..' would leave the lock tree " + tree},
             Case{root + "/..", "`..' would leave the lock tree " + tree},
         }) {
        Names before = tree_of(top);
        std::string err = err_of([&] {
            EXPECT_EQ(Reader_Lock(const_cast<char *>(k.repository.c_str())), 1);
        });
        EXPECT_EQ(err, "zub: cannot lock `" + k.repository + "': " + k.message + "\n" +
                           "zub: failed to obtain dir lock in repository `" + k.repository +
                           "'\n");
        EXPECT_EQ(tree_of(top), before) << k.repository;
    }

    ChildResult r = in_child(top, [&] {
        std::string outside = root + "2/x";
        lock_dir_for_write(outside.data());
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "zub: cannot lock `" + root + "2/x': it is not within the repository " +
                         root + "\nzub: lock failed - giving up\nzub: lock failed - giving up\n");
    // Cutting root off root + "2/x" by length alone would leave "2/x", and a directory "2" would
    // then appear in the tree.
    EXPECT_FALSE(exists(tree + "/2"));
}

TEST_F(LockTree, LockTreeThatIsNotADirectoryIsFatal)
{
    // With a plain file at mod, looking up mod/a fails with "Not a directory" and not with "No
    // such file", so it must not be treated as a directory still to be made. Locking mod itself
    // finds the file and gives the other message.
    write_file(tree + "/mod", "");
    ChildResult r = in_child(top, [&] { Reader_Lock(a.data()); });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "zub: cannot stat directory " + tree +
                         "/mod/a: Not a directory\n");
    std::string file = tree + "/mod";
    r = in_child(top, [&] { Reader_Lock(mod.data()); });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "zub: " + file + " is not a directory\n");
}

} // namespace
