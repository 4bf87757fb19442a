// Many processes locking the same directories, and processes interrupted
// at random moments while they lock: readers never meet a writer, writers
// never meet each other, everyone gets through, and no lock is left behind.
// Built with its own copy of the lock code that waits 1 second between
// tries (see tests/CMakeLists.txt).

#include "walk_testutil.h"
#include "sighandle.h"

#include <fcntl.h>

#include <csignal>
#include <random>

using namespace walktest;

static_assert(ZUB_LOCK_WAIT_SECONDS == 1, "this test needs the shortened lock wait");

// Set in the children that the signal test interrupts. One interrupted
// inside the sanitizer's allocator would hang in the leak check that the
// sanitizer runs at exit, which takes the allocator's lock; the program's
// own clean-up has run by then. Without the sanitizer nothing calls this.
static volatile int no_leak_check_at_exit;

// Under the address sanitizer, whose allocator takes locks, a process
// interrupted inside it may also hang when its clean-up frees the records
// of its locks; it takes the locks off the disk before that, so what it
// leaves is still checked.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool may_hang_after_cleanup = true;
#else
constexpr bool may_hang_after_cleanup = false;
#endif
extern "C" int __lsan_is_turned_off()
{
    return no_leak_check_at_exit;
}

namespace {

constexpr int ndirs = 5;
constexpr int nprocs = 8;
constexpr int run_seconds = 10;

// Fails the child with a message in its log.
[[noreturn]] void child_fail(const std::string &what)
{
    fprintf(stderr, "FAILED: %s\n", what.c_str());
    fflush(stderr);
    _exit(2);
}

bool has_entry_with_prefix(const std::string &dir, const char *prefix)
{
    DIR *d = opendir(dir.c_str());
    if (d == nullptr)
        child_fail("cannot read " + dir);
    bool found = false;
    while (struct dirent *e = readdir(d))
        if (strncmp(e->d_name, prefix, strlen(prefix)) == 0)
            found = true;
    closedir(d);
    return found;
}

class LockStress : public RepoTest {
protected:
    std::vector<std::string> dirs; // the repository directories

    void SetUp() override
    {
        RepoTest::SetUp();
        std::string entries;
        for (int i = 0; i < ndirs; ++i) {
            dirs.push_back(root + "/mod/d" + std::to_string(i));
            make_dirs(dirs.back());
            entries += "D/d" + std::to_string(i) + "////\n";
        }
        // One working copy per process: a working copy has one user.
        for (int k = 0; k < nprocs; ++k) {
            std::string w = "w" + std::to_string(k);
            wdir(w, "mod", entries);
            for (int i = 0; i < ndirs; ++i)
                wdir(w + "/d" + std::to_string(i), "mod/d" + std::to_string(i), "D\n");
        }
    }

    // While the locks are held: a writer's marker is made exclusively and
    // meets no reader's; a reader's meets no writer's.
    void as_writer(const std::vector<int> &which, std::mt19937 &rnd)
    {
        for (int i : which) {
            std::string marker = dirs[i] + "/writer";
            int fd = open(marker.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
            if (fd < 0)
                child_fail("two writers in " + dirs[i]);
            close(fd);
            if (has_entry_with_prefix(dirs[i], "reader."))
                child_fail("a writer beside a reader in " + dirs[i]);
        }
        usleep(static_cast<useconds_t>(rnd() % 2000));
        for (int i : which)
            unlink((dirs[i] + "/writer").c_str());
        Lock_Cleanup();
    }

    void as_reader(int i, std::mt19937 &rnd)
    {
        std::string marker = dirs[i] + "/reader." + std::to_string(getpid());
        int fd = open(marker.c_str(), O_WRONLY | O_CREAT, 0644);
        if (fd < 0)
            child_fail("cannot make " + marker);
        close(fd);
        if (exists(dirs[i] + "/writer"))
            child_fail("a reader beside a writer in " + dirs[i]);
        usleep(static_cast<useconds_t>(rnd() % 2000));
        unlink(marker.c_str());
        Lock_Cleanup();
    }

    // One process of the stress run; prints how many of each it did.
    [[noreturn]] void locker(int k)
    {
        std::mt19937 rnd(static_cast<unsigned>(1000 + k));
        std::string w = work + "/w" + std::to_string(k);
        if (chdir(w.c_str()) != 0)
            child_fail("cannot enter " + w);
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(run_seconds);
        int reads = 0, writes = 0, trees = 0;
        while (std::chrono::steady_clock::now() < end) {
            int i = static_cast<int>(rnd() % ndirs);
            switch (rnd() % 3) {
            case 0:
                if (Reader_Lock(const_cast<char *>(dirs[i].c_str())) != 0)
                    child_fail("read lock failed");
                as_reader(i, rnd);
                ++reads;
                break;
            case 1:
                lock_dir_for_write(const_cast<char *>(dirs[i].c_str()));
                as_writer({i}, rnd);
                ++writes;
                break;
            default: {
                // Up to three directories, named in any order.
                std::vector<int> pick;
                for (int n = 1 + static_cast<int>(rnd() % 3); n > 0; --n) {
                    int j = static_cast<int>(rnd() % ndirs);
                    if (std::find(pick.begin(), pick.end(), j) == pick.end())
                        pick.push_back(j);
                }
                std::vector<std::string> names;
                for (int j : pick)
                    names.push_back("d" + std::to_string(j));
                std::vector<char *> argv;
                for (auto &n : names)
                    argv.push_back(n.data());
                lock_tree_for_write(static_cast<int>(argv.size()), argv.data(), 1, WHICH_WORKDIR,
                                    0);
                as_writer(pick, rnd);
                ++trees;
                break;
            }
            }
        }
        printf("reads %d writes %d trees %d\n", reads, writes, trees);
        fflush(stdout);
        _exit(0);
    }
};

TEST_F(LockStress, ReadersAndWritersKeepApartAndAllGetThrough)
{
    std::vector<pid_t> pids;
    fflush(nullptr);
    for (int k = 0; k < nprocs; ++k) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            std::string log = top + "/log" + std::to_string(k);
            int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(fd, 1);
            dup2(fd, 2);
            close(fd);
            locker(k);
        }
        pids.push_back(pid);
    }

    // Each ends within its run and the few waits of its last operation.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(run_seconds + 30);
    int total = 0;
    for (int k = 0; k < nprocs; ++k) {
        int status = 0;
        pid_t got;
        while ((got = waitpid(pids[k], &status, WNOHANG)) == 0 &&
               std::chrono::steady_clock::now() < deadline)
            usleep(10000);
        if (got == 0) {
            kill(pids[k], SIGKILL);
            waitpid(pids[k], &status, 0);
            ADD_FAILURE() << "process " << k << " did not finish";
            continue;
        }
        std::string log = testutil::read_file(top + "/log" + std::to_string(k));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << log;
        int r = 0, w = 0, t = 0;
        size_t at = log.rfind("reads ");
        if (at != std::string::npos && sscanf(log.c_str() + at, "reads %d writes %d trees %d", &r, &w, &t) == 3)
            total += r + w + t;
        else
            ADD_FAILURE() << "process " << k << ": " << log;
    }
    RecordProperty("operations", total);
    EXPECT_GT(total, nprocs * 3);
    EXPECT_EQ(lock_names_below(root), std::vector<std::string>{});
    for (const auto &d : dirs)
        EXPECT_EQ(tree_of(d), std::vector<std::string>{}) << d;
}

// The signals the driver catches end the process through its clean-up.
void install_driver_handlers()
{
    for (int sig : {SIGABRT, SIGHUP, SIGINT, SIGQUIT, SIGPIPE, SIGTERM})
        SIG_register(sig, fatal_signal);
}

TEST_F(LockStress, InterruptedLockersLeaveNothingBehind)
{
    std::string tree = top + "/locktree";
    make_dirs(tree);
    std::mt19937 rnd(20240601);
    const int rounds = 200;
    int exited = 0, hung = 0;
    for (int round = 0; round < rounds; ++round) {
        bool use_tree = round % 2 == 1;
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        auto seed = static_cast<unsigned>(rnd());
        fflush(nullptr);
        auto t0 = std::chrono::steady_clock::now();
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(ready[0]);
            int devnull = open("/dev/null", O_WRONLY);
            dup2(devnull, 1);
            dup2(devnull, 2);
            close(devnull);
            lock_dir = use_tree ? tree.data() : nullptr;
            no_leak_check_at_exit = 1;
            install_driver_handlers();
            std::mt19937 crnd(seed);
            if (chdir((work + "/w0").c_str()) != 0)
                _exit(5);
            for (int n = 0;; ++n) {
                if (n == 1) {
                    char c = 'r';
                    if (write(ready[1], &c, 1) != 1)
                        _exit(5);
                }
                int i = static_cast<int>(crnd() % ndirs);
                switch (crnd() % 4) {
                case 0:
                    Reader_Lock(const_cast<char *>(dirs[i].c_str()));
                    break;
                case 1:
                    lock_dir_for_write(const_cast<char *>(dirs[i].c_str()));
                    break;
                case 2: {
                    std::string a = "d" + std::to_string(i);
                    std::string b = "d" + std::to_string((i + 2) % ndirs);
                    char *argv[] = {a.data(), b.data()};
                    lock_tree_for_write(2, argv, 1, WHICH_WORKDIR, 0);
                    break;
                }
                default:
                    history_lock(root.c_str());
                    val_tags_lock(root.c_str());
                    clear_history_lock();
                    break;
                }
                Lock_Cleanup();
            }
        }
        close(ready[1]);
        char c;
        ASSERT_EQ(read(ready[0], &c, 1), 1);
        close(ready[0]);
        auto first = std::chrono::duration_cast<std::chrono::microseconds>(
                         std::chrono::steady_clock::now() - t0)
                         .count();
        usleep(static_cast<useconds_t>(rnd() % (4 * first + 1)));
        kill(pid, rnd() % 2 ? SIGINT : SIGTERM);
        int status = 0;
        pid_t got;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while ((got = waitpid(pid, &status, WNOHANG)) == 0 &&
               std::chrono::steady_clock::now() < deadline)
            usleep(1000);
        if (got == 0) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            if (!may_hang_after_cleanup)
                FAIL() << "round " << round << ": the interrupted process did not end";
            ++hung;
        } else {
            ASSERT_TRUE(WIFEXITED(status)) << "round " << round << ": signal " << WTERMSIG(status);
            EXPECT_EQ(WEXITSTATUS(status), 1) << "round " << round;
            ++exited;
        }
        std::vector<std::string> left = lock_names_below(root);
        std::vector<std::string> left_in_tree = lock_names_below(tree);
        ASSERT_EQ(left, std::vector<std::string>{}) << "round " << round;
        ASSERT_EQ(left_in_tree, std::vector<std::string>{}) << "round " << round;
    }
    EXPECT_EQ(exited + hung, rounds);
    EXPECT_LT(hung, rounds / 10);
}

} // namespace
