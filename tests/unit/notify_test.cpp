// The client side of notification delivery, as far as it goes without a
// connection: nothing is read or sent unless one is open, and lines that
// cannot be notifications are never sent.

#include "records.h"
#include "client.h"
#include "error.h"
#include "zub.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace {

char prog[] = "zub";

using testutil::err_of;
using testutil::read_file;
using testutil::write_file;

class NotifyCheckTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        program_name = prog;
        zub_cmd_name = nullptr;
        server_started = 0;
        old_cwd = getcwd(nullptr, 0);
        ASSERT_EQ(chdir(dir.path().c_str()), 0);
        ASSERT_EQ(mkdir("ZUB", 0777), 0);
    }
    void TearDown() override
    {
        server_started = 0;
        if (old_cwd != nullptr && chdir(old_cwd) != 0)
            ADD_FAILURE() << "cannot return to " << old_cwd;
        free(old_cwd);
    }

    testutil::TempDir dir{"notify"};
    char *old_cwd = nullptr;
};

constexpr const char *journal = "Ef\tMon Jan  1 00:00:00 2024 GMT\thost\t/dir\tEUC\n"
                                "Uf\tMon Jan  1 00:00:01 2024 GMT\thost\t/dir\t\n";

TEST_F(NotifyCheckTest, NothingWithoutAConnection)
{
    write_file("ZUB/Notify", journal);
    // Sending would need the connection; reaching it here would end the test.
    std::string err = err_of([] { zub_notify_check("/repo/dir", "dir"); });
    EXPECT_EQ(err, "");
    EXPECT_EQ(read_file("ZUB/Notify"), journal);

    // Not even an unreadable journal is looked at.
    unlink("ZUB/Notify");
    ASSERT_EQ(mkdir("ZUB/Notify", 0777), 0);
    EXPECT_EQ(err_of([] { zub_notify_check("/repo/dir", "dir"); }), "");
}

TEST_F(NotifyCheckTest, NothingToSendIsNotSent)
{
    server_started = 1;
    EXPECT_EQ(err_of([] { zub_notify_check("/repo/dir", "dir"); }), "");
    // Empty lines and lines without a tab after the name are skipped.
    const std::string skipped = "\n\nEf no tab here\nU\n";
    write_file("ZUB/Notify", skipped);
    EXPECT_EQ(err_of([] { zub_notify_check("/repo/dir", "dir"); }), "");
    EXPECT_EQ(read_file("ZUB/Notify"), skipped);
}

TEST_F(NotifyCheckTest, UnreadableJournalIsReported)
{
    server_started = 1;
    ASSERT_EQ(mkdir("ZUB/Notify", 0777), 0);
    EXPECT_EQ(err_of([] { zub_notify_check("/repo/dir", "dir"); }),
              "zub: cannot read ZUB/Notify: Is a directory\n");
}

} // namespace
