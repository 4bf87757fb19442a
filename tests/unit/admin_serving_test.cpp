// admin in a serving process must not read files or standard input for
// the client: a description comes only as -t-text, and -A names only an
// archive of the repository being served. Each refusal is fatal before any
// archive is touched.

#include "admin.h"
#include "testutil.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "globals.h"
#include "root.h"
#include "server.h"
#include "zub.h"

namespace {

char prog[] = "zub";

class AdminServing : public ::testing::Test {
protected:
    void SetUp() override
    {
        program_name = prog;
        zub_cmd_name = "admin";
        repo = dir.path() + "/repo";
        ASSERT_EQ(mkdir(repo.c_str(), 0777), 0);
        ASSERT_EQ(mkdir((repo + "/ZUBROOT").c_str(), 0777), 0);
        testutil::write_file(repo + "/f.c,v", "head\t;\naccess\n\tann;\nsymbols;\nlocks;\n\n\ndesc\n@@\n");
        testutil::write_file(dir.path() + "/outside,v",
                             "head\t;\naccess\n\tann;\nsymbols;\nlocks;\n\n\ndesc\n@@\n");
        current_parsed_root = local_zubroot(repo.c_str());
    }
    void TearDown() override
    {
        free_zubroot_t(current_parsed_root);
        current_parsed_root = nullptr;
        server_active = 0;
    }
    // Runs admin with args (after the command name) in a serving process.
    void run_served(std::vector<std::string> args)
    {
        args.insert(args.begin(), "admin");
        std::vector<char *> argv;
        for (std::string &a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        server_active = 1;
        admin(static_cast<int>(args.size()), argv.data());
        exit(0);
    }

    testutil::TempDir dir{"adminserve"};
    std::string repo;
};

TEST_F(AdminServing, DescriptionFromAFileOrStandardInputIsRefused)
{
    EXPECT_EXIT(run_served({"-t/etc/passwd", "f.c"}), ::testing::ExitedWithCode(1),
                "-t with a file is not available with client/server; use -t-text");
    EXPECT_EXIT(run_served({"-t", "f.c"}), ::testing::ExitedWithCode(1),
                "-t with a file is not available with client/server");
}

TEST_F(AdminServing, AccessListOnlyFromArchivesOfTheRepository)
{
    std::string outside = dir.path() + "/outside,v";
    EXPECT_EXIT(run_served({"-A" + outside, "f.c"}), ::testing::ExitedWithCode(1),
                "-A must name an archive file of the repository");
    EXPECT_EXIT(run_served({"-A" + repo + "/../outside,v", "f.c"}), ::testing::ExitedWithCode(1),
                "-A must name an archive file of the repository");
    EXPECT_EXIT(run_served({"-A/etc/passwd", "f.c"}), ::testing::ExitedWithCode(1),
                "-A must name an archive file of the repository");
    // An archive of the repository passes; the run then goes on to the
    // files named (here a directory without working copy).
    std::string wc = dir.path() + "/wc";
    ASSERT_EQ(mkdir(wc.c_str(), 0777), 0);
    ASSERT_EQ(chdir(wc.c_str()), 0);
    EXPECT_EXIT(run_served({"-A" + repo + "/f.c,v", "f.c"}), [](int) { return true; },
                ::testing::Not(::testing::HasSubstr("-A must name")));
}

} // namespace
