#pragma once
// Runs a test story in a forked child, for facilities whose state lives for
// the whole process (pattern and rule lists, the cached home directory): each
// story starts from a process that has not touched them. The child's
// failures are printed as usual and make the child exit nonzero, which the
// parent reports as one more failure.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>

namespace testutil {

inline void isolated(const std::function<void()> &story)
{
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    ASSERT_GE(pid, 0) << "fork failed";
    if (pid == 0) {
        story();
        fflush(stdout);
        fflush(stderr);
        _exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "the story failed in its child (status " << status << "); see above";
}

} // namespace testutil
