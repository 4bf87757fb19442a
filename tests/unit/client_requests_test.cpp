// The repository directory the client takes as the top of a connection,
// from the first Directory it sends: the server places every response
// relative to it, so a wrong one puts files in the wrong directories.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "client.h"
#include "client_int.h"
#include "globals.h"
#include "protocol_hooks.h"
#include "root.h"

namespace {

std::string sent;

void record(const char *data, size_t len) { sent.append(data, len == 0 ? strlen(data) : len); }
int nothing_supported(const char *) { return 0; }

class TopRepository : public ::testing::Test {
protected:
    void SetUp() override
    {
        hooks = client_protocol_hooks;
        hooks.send_to_server = record;
        hooks.supported_request = nothing_supported;
        set_protocol_hooks(nullptr, &hooks);
        current_parsed_root = parse_zubroot(":fork:/repo");
        zub_cmd_name = "update";
    }
    void TearDown() override
    {
        forget_connection();
        free_zubroot_t(current_parsed_root);
        current_parsed_root = nullptr;
    }
    // What a new connection starts without.
    static void forget_connection()
    {
        for (char **p : {&toplevel_repos, &last_repos, &last_update_dir}) {
            free(*p);
            *p = nullptr;
        }
        sent.clear();
    }
    client_hooks hooks;
};

struct Case {
    const char *update_dir, *repository, *top;
};

TEST_F(TopRepository, FollowsTheFirstDirectorySent)
{
    const Case cases[] = {
        {"", "/repo/proj", "/repo/proj"},
        {".", "/repo/proj", "/repo/proj"},
        {"sub", "/repo/proj/sub", "/repo/proj"},
        {"sub/", "/repo/proj/sub", "/repo/proj"},
        {"proj/sub", "/repo/proj/sub", "/repo"},
        // Not below the root once update_dir is taken away.
        {"repo/proj", "/repo/proj", "/repo"},
        // A repository that does not end with update_dir.
        {"other", "/repo/proj/sub", "/repo"},
        // Ends with the text of update_dir, but not with its components.
        {"b", "/repo/proj/ab", "/repo"},
        {"sub", "/repo/proj/nosub", "/repo"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.update_dir) + " in " + c.repository);
        forget_connection();
        send_a_repository("", c.repository, c.update_dir);
        ASSERT_NE(toplevel_repos, nullptr);
        EXPECT_STREQ(toplevel_repos, c.top);
        std::string shown = *c.update_dir != '\0' ? c.update_dir : ".";
        EXPECT_EQ(sent, "Directory " + shown + "\n" + c.repository + "\n");
    }
}

TEST_F(TopRepository, OnlyTheFirstDirectoryFixesIt)
{
    send_a_repository("", "/repo/proj/sub", "sub");
    send_a_repository("", "/repo/elsewhere", "");
    EXPECT_STREQ(toplevel_repos, "/repo/proj");
    EXPECT_EQ(sent, "Directory sub\n/repo/proj/sub\nDirectory .\n/repo/elsewhere\n");
}

} // namespace
