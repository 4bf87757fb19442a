// The stories of the commands run again through :fork:, :ext: and :pserver:
// (the harness's ZUB_TEST_REMOTE). These check that a story's zub really talks
// to a server then, and only then: a mode that quietly stayed local would
// make every story of it pass for nothing.

#include "harness.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using zubtest::Remote;
using zubtest::Result;
using zubtest::Sandbox;

namespace {

// The trace line of the connection this mode makes, or "" for none.
std::string connection_trace()
{
    switch (zubtest::remote_mode()) {
    case Remote::fork:
        return " -> Forking server: ";
    case Remote::ext:
        return " -> Starting server: ";
    case Remote::pserver:
        return " -> Connecting to 127.0.0.1(127.0.0.1):";
    case Remote::local:
        break;
    }
    return "";
}

bool has_connection_trace(const std::string &err)
{
    return err.find(" -> Forking server: ") != std::string::npos ||
           err.find(" -> Starting server: ") != std::string::npos ||
           err.find(" -> Connecting to ") != std::string::npos;
}

struct RemoteMode : ::testing::Test {
    Sandbox sb;
    std::string repo = sb.top() + "/repo";
    void SetUp() override
    {
        Result r = sb.run({"-d", repo, "init"});
        ASSERT_EQ(r.status, 0) << r.err;
    }
};

// Where the root comes from: -d (alone, joined, after other options) or
// ZUBROOT; each reaches the server in the remote modes.
TEST_F(RemoteMode, EveryWayOfNamingTheRootGoesThroughTheServer)
{
    const std::vector<std::vector<std::string>> cases = {
        {"-t", "-d", repo, "version"},
        {"-t", "-d" + repo, "version"},
        {"-tq", "-z", "3", "-d", repo, "version"},
    };
    for (const auto &args : cases) {
        Result r = sb.run(args, "", 30);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(has_connection_trace(r.err), zubtest::remote()) << r.err;
        if (zubtest::remote()) {
            EXPECT_NE(r.err.find(connection_trace()), std::string::npos) << r.err;
        }
    }
    sb.setenv("ZUBROOT", repo);
    Result r = sb.run({"-t", "version"}, "", 30);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(has_connection_trace(r.err), zubtest::remote()) << r.err;
}

// The server is the binary under test, started under the name zub: forked,
// or by the remote shell logging in on the loopback.
TEST_F(RemoteMode, TheServerIsTheBinaryUnderTest)
{
    Result r = sb.run({"-t", "-d", repo, "version"}, "", 30);
    EXPECT_EQ(r.status, 0) << r.err;
    std::string trace = connection_trace();
    size_t at = trace.empty() ? std::string::npos : r.err.find(trace);
    std::string line = at == std::string::npos ? "" : r.err.substr(at, r.err.find('\n', at) - at);
    std::string root = zubtest::root_of(repo);
    switch (zubtest::remote_mode()) {
    case Remote::local:
        EXPECT_EQ(root, repo);
        EXPECT_FALSE(has_connection_trace(r.err)) << r.err;
        break;
    case Remote::fork:
        EXPECT_EQ(root, ":fork:" + repo);
        EXPECT_TRUE(line.starts_with(" -> Forking server: /")) << r.err;
        EXPECT_TRUE(line.ends_with("/zub server")) << line;
        break;
    case Remote::ext: {
        ASSERT_EQ(root.rfind(":ext:", 0), 0u) << root;
        std::string login = root.substr(5, root.find('@') - 5);
        EXPECT_EQ(root, ":ext:" + login + "@127.0.0.1:" + repo);
        EXPECT_TRUE(line.starts_with(" -> Starting server: /")) << r.err;
        EXPECT_NE(line.find(" -l " + login + " 127.0.0.1 /"), std::string::npos) << line;
        EXPECT_TRUE(line.ends_with("/zub server ")) << line;
        break;
    }
    case Remote::pserver: {
        // The launcher's port, the same for every root of the directory.
        ASSERT_EQ(root.rfind(":pserver:", 0), 0u) << root;
        size_t colon = root.find(':', root.find('@'));
        std::string port = root.substr(colon + 1, root.size() - repo.size() - colon - 1);
        EXPECT_EQ(root, root.substr(0, colon + 1) + port + repo);
        EXPECT_EQ(zubtest::root_of(repo + "/"), root + "/");
        EXPECT_EQ(line, " -> Connecting to 127.0.0.1(127.0.0.1):" + port) << r.err;
        break;
    }
    }
}

// init makes a local repository in every mode.
TEST_F(RemoteMode, InitStaysLocal)
{
    Result r = sb.run({"-t", "-d", sb.top() + "/other", "init"}, "", 30);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(has_connection_trace(r.err)) << r.err;
    EXPECT_TRUE(sb.exists("other/ZUBROOT/config,v"));
}

// A working copy written by hand records the root the way one checked out
// in this mode does; other texts are written as given.
TEST_F(RemoteMode, HandWrittenRootNamesTheServer)
{
    sb.write("wc/ZUB/Root", repo + "\n");
    EXPECT_EQ(sb.read("wc/ZUB/Root"), zubtest::root_of(repo) + "\n");
    sb.write("wc/ZUB/Repository", repo + "\n");
    EXPECT_EQ(sb.read("wc/ZUB/Repository"), repo + "\n");
    sb.write("wc2/ZUB/Root", "not ours\n");
    EXPECT_EQ(sb.read("wc2/ZUB/Root"), "not ours\n");
}

} // namespace
