// The lock code as the program has it, with its 30 seconds between tries: a
// waiter says so and is still waiting a while later, though the lock has
// gone meanwhile; an interrupt then ends it with nothing left behind.

#include "walk_testutil.h"
#include "sighandle.h"

#include <csignal>

using namespace walktest;

namespace {

class RealWait : public RepoTest {};

TEST_F(RealWait, WaiterSleepsLongBetweenTries)
{
    std::string dir = root + "/mod";
    make_dirs(dir + "/#zub.lock");
    Spawned child([&](int) {
        for (int sig : {SIGABRT, SIGHUP, SIGINT, SIGQUIT, SIGPIPE, SIGTERM})
            SIG_register(sig, fatal_signal);
        Reader_Lock(dir.data());
        printf("obtained\n");
    });
    ASSERT_TRUE(child.wait_for("waiting for")) << child.output();
    ASSERT_EQ(rmdir((dir + "/#zub.lock").c_str()), 0);

    // A waiter that tried again within these two seconds would have it.
    EXPECT_FALSE(child.wait_for("obtained", 2000)) << child.output();
    EXPECT_TRUE(child.running());
    EXPECT_EQ(lock_names(dir), std::vector<std::string>{});

    kill(child.pid(), SIGINT);
    ChildResult r = child.finish();
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("zub: received 2 signal\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("obtained"), std::string::npos) << r.err;
    EXPECT_EQ(lock_names_below(root), std::vector<std::string>{});
}

} // namespace
