// The locks of the editors and watch commands: a command meeting another
// process's lock says whose lock it waits for, and goes on once the lock is
// gone. Built with the lock code's short wait between tries.

#include "walk_testutil.h"
#include "watch.h"
#include "sighandle.h"

#include <cctype>
#include <csignal>

#include <pwd.h>

using namespace walktest;

namespace {

class CommandLocks : public RepoTest {
protected:
    void SetUp() override
    {
        RepoTest::SetUp();
        archive("proj/f.c,v");
        wdir("", "proj", ent("f.c"));
        testutil::write_file(work + "/f.c", "hello\n");
        make_dirs(root + "/proj/ZUB");
        testutil::write_file(root + "/proj/ZUB/fileattr", "Ff.c\t_editors=bob>t+h+/d\n");
        // The lock of another process: a writer's master lock.
        make_dirs(root + "/proj/#zub.lock");
    }

    // Runs the command in a child while the lock is held, and lets the lock
    // go once the child has said that it waits.
    ChildResult run_waiting(int (*command)(int, char **), std::vector<std::string> words)
    {
        Spawned child([&](int) {
            for (int sig : {SIGABRT, SIGHUP, SIGINT, SIGQUIT, SIGPIPE, SIGTERM})
                SIG_register(sig, fatal_signal);
            cd(work);
            zub_cmd_name = words[0].c_str();
            std::vector<char *> argv = testutil::argv_of(words);
            int err = command(static_cast<int>(words.size()), argv.data());
            zub_flushout();
            printf("done %d\n", err);
        });
        EXPECT_TRUE(child.wait_for("waiting for")) << child.output();
        EXPECT_EQ(rmdir((root + "/proj/#zub.lock").c_str()), 0);
        return child.finish();
    }

    std::string owner() const
    {
        struct stat sb;
        stat((root + "/proj/#zub.lock").c_str(), &sb);
        struct passwd *pw = getpwuid(sb.st_uid);
        return pw != nullptr ? pw->pw_name : std::to_string(sb.st_uid);
    }
};

// text with each "[hh:mm:ss]" of the lock messages made "[TIME]".
std::string mask_clock(const std::string &text)
{
    std::string out;
    for (size_t i = 0; i < text.size();) {
        bool clock = i + 10 <= text.size() && text[i] == '[' && text[i + 9] == ']' &&
                     text[i + 3] == ':' && text[i + 6] == ':';
        for (size_t k : {1, 2, 4, 5, 7, 8})
            clock = clock && isdigit(static_cast<unsigned char>(text[i + k])) != 0;
        if (clock) {
            out += "[TIME]";
            i += 10;
        } else {
            out += text[i++];
        }
    }
    return out;
}

TEST_F(CommandLocks, EditorsWaitsForAWriter)
{
    std::string who = owner();
    ChildResult r = run_waiting(editors, {"editors"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(mask_clock(r.err), "zub editors: [TIME] waiting for " + who + "'s lock in " + root +
                                     "/proj\n"
                                     "zub editors: [TIME] obtained lock in " +
                                     root + "/proj\n"
                                     "f.c\tbob\tt\th\t/d\n"
                                     "done 0\n");
    EXPECT_EQ(lock_names_below(root), std::vector<std::string>{});
}

TEST_F(CommandLocks, WatchOnWaitsForAWriter)
{
    std::string who = owner();
    ChildResult r = run_waiting(watch, {"watch", "on"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(mask_clock(r.err), "zub watch: [TIME] waiting for " + who + "'s lock in " + root +
                                     "/proj\n"
                                     "zub watch: [TIME] obtained lock in " +
                                     root + "/proj\n"
                                     "done 0\n");
    EXPECT_EQ(testutil::read_file(root + "/proj/ZUB/fileattr"),
              "Ff.c\t_editors=bob>t+h+/d;_watched=\nD\t_watched=\n");
    EXPECT_EQ(lock_names_below(root), std::vector<std::string>{});
}

} // namespace
