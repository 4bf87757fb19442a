// Clean-up chains per signal and nesting critical sections.

#include "sighandle.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>

namespace {

// Tests chains of clean-up procedures per signal and nested critical sections with real signals
// sent to the test process. Each procedure appends its letter and the signal number to one shared
// string, so the string shows what ran and in which order; tests clear it before they look at it.
// Handlers and the signal mask belong to the whole process, so procedures registered here are
// taken off again before a test ends.
std::string calls;
void record(char who, int sig)
{
    calls += who;
    calls += std::to_string(sig);
    calls += ' ';
}
void proc_a(int sig) { record('a', sig); }
void proc_b(int sig) { record('b', sig); }
void proc_c(int sig) { record('c', sig); }

bool blocked(int sig)
{
    // With a null new set, sigprocmask changes nothing and only reports the mask in force.
    sigset_t now;
    sigprocmask(SIG_SETMASK, nullptr, &now);
    return sigismember(&now, sig) == 1;
}

void (*handler_of(int sig))(int)
{
    struct sigaction sa;
    sigaction(sig, nullptr, &sa);
    return sa.sa_handler;
}

TEST(SignalChains, NewestFirstWithoutDuplicates)
{
    calls.clear();
    ASSERT_EQ(SIG_register(SIGUSR1, proc_a), 0);
    ASSERT_EQ(SIG_register(SIGUSR1, proc_b), 0);
    ASSERT_EQ(SIG_register(SIGUSR1, proc_a), 0) << "already there: nothing changes";
    ASSERT_EQ(SIG_register(SIGUSR1, proc_c), 0);
    EXPECT_EQ(handler_of(SIGUSR1), SIG_handle);

    raise(SIGUSR1);
    // The second registration of proc_a neither added it again nor moved it to the front, which
    // would give c, a, b. SIGUSR1 is signal 10 on common Linux platforms.
    EXPECT_EQ(calls, "c10 b10 a10 ");

    calls.clear();
    ASSERT_EQ(SIG_deregister(SIGUSR1, proc_b), 0);
    SIG_handle(SIGUSR1);
    EXPECT_EQ(calls, "c10 a10 ");

    ASSERT_EQ(SIG_deregister(SIGUSR1, proc_a), 0);
    ASSERT_EQ(SIG_deregister(SIGUSR1, proc_c), 0);
    calls.clear();
    // Called directly, because the chain is empty now and a raised SIGUSR1 would by default end
    // the process.
    SIG_handle(SIGUSR1);
    EXPECT_EQ(calls, "");
}

TEST(SignalChains, EmptiedChainGetsTheSavedActionBack)
{
    // Anything but the default will do: finding SIG_IGN again at the end shows that the earlier
    // action was saved, not merely reset.
    signal(SIGUSR2, SIG_IGN);
    ASSERT_EQ(SIG_register(SIGUSR2, proc_a), 0);
    EXPECT_EQ(handler_of(SIGUSR2), SIG_handle);
    ASSERT_EQ(SIG_register(SIGUSR2, proc_b), 0);
    ASSERT_EQ(SIG_deregister(SIGUSR2, proc_a), 0);
    EXPECT_EQ(handler_of(SIGUSR2), SIG_handle) << "still one procedure left";
    ASSERT_EQ(SIG_deregister(SIGUSR2, proc_b), 0);
    EXPECT_EQ(handler_of(SIGUSR2), SIG_IGN);
    signal(SIGUSR2, SIG_DFL);
}

TEST(SignalChains, DeregisterOfUnknownProcedureOrSignal)
{
    signal(SIGWINCH, SIG_IGN);
    EXPECT_EQ(SIG_deregister(SIGWINCH, proc_a), 0);
    EXPECT_EQ(handler_of(SIGWINCH), SIG_DFL) << "never registered: the default action";
}

TEST(SignalChains, BadSignalsAreRefused)
{
    for (int sig : {0, -1, 65, 1000})
        EXPECT_EQ(SIG_register(sig, proc_a), -1) << sig;
    // SIGKILL is a real signal number, but the system lets no process catch it.
    EXPECT_EQ(SIG_register(SIGKILL, proc_a), -1);
    // The refused registration left no chain behind.
    EXPECT_EQ(SIG_register(SIGKILL, proc_a), -1);
    calls.clear();
    SIG_handle(SIGKILL);
    EXPECT_EQ(calls, "");
}

TEST(SignalChains, ChainChangesLeaveTheMaskAlone)
{
    ASSERT_FALSE(blocked(SIGALRM));
    ASSERT_EQ(SIG_register(SIGALRM, proc_a), 0);
    EXPECT_FALSE(blocked(SIGALRM));
    ASSERT_EQ(SIG_deregister(SIGALRM, proc_a), 0);
    EXPECT_FALSE(blocked(SIGALRM));
}

TEST(CriticalSections, NestAndDeferSignalsToTheOutermostEnd)
{
    calls.clear();
    ASSERT_EQ(SIG_register(SIGUSR1, proc_a), 0);
    EXPECT_EQ(SIG_inCrSect(), 0);

    SIG_beginCrSect();
    EXPECT_EQ(SIG_inCrSect(), 1);
    EXPECT_TRUE(blocked(SIGTERM));
    EXPECT_TRUE(blocked(SIGHUP));
    SIG_beginCrSect();
    EXPECT_EQ(SIG_inCrSect(), 1);
    // The signal is blocked here, so it stays pending and raise returns without running proc_a.
    raise(SIGUSR1);
    EXPECT_EQ(calls, "");
    SIG_endCrSect();
    EXPECT_EQ(SIG_inCrSect(), 1);
    EXPECT_EQ(calls, "") << "still inside the outer section";
    EXPECT_TRUE(blocked(SIGUSR1));
    SIG_endCrSect();
    EXPECT_EQ(SIG_inCrSect(), 0);
    EXPECT_EQ(calls, "a10 ") << "delivered once the outermost section ends";
    EXPECT_FALSE(blocked(SIGUSR1));

    ASSERT_EQ(SIG_deregister(SIGUSR1, proc_a), 0);
}

TEST(CriticalSections, RestoreTheMaskInForceBefore)
{
    sigset_t set, old;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    // Blocked beforehand, so that a section end which emptied the mask instead of restoring it
    // would show.
    sigprocmask(SIG_BLOCK, &set, &old);

    SIG_beginCrSect();
    SIG_endCrSect();
    EXPECT_TRUE(blocked(SIGPIPE));
    EXPECT_FALSE(blocked(SIGTERM));

    // A stray end outside any section changes nothing.
    SIG_endCrSect();
    EXPECT_EQ(SIG_inCrSect(), 0);
    EXPECT_TRUE(blocked(SIGPIPE));

    sigprocmask(SIG_SETMASK, &old, nullptr);
}

} // namespace
