// The TCP port of the password-server methods: the root's own, else
// ZUB_CLIENT_PORT, else the service entry, else the default. A value that
// names no port ends the program with the hint about ":server:".

#include "testutil.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "root.h"
#include "zub.h"

namespace {

// Checks how the port for a password-server connection is chosen from the root, the environment
// and a default. Calls that may end the process run in a child, whose exit status and output are
// then compared. The fixture clears ZUB_CLIENT_PORT before and after each test, so no value leaks
// into the next one.
char prog[] = "zub";

const char hint[] = "zub: ZUB_CLIENT_PORT must be a positive integer!  If you\n"
                    "zub: are trying to force a connection via rsh, please\n"
                    "zub: put \":server:\" at the beginning of your ZUBROOT\n"
                    "zub: variable.\n";

class PortNumber : public ::testing::Test {
protected:
    void SetUp() override
    {
        program_name = prog;
        zub_cmd_name = "";
        unsetenv("ZUB_CLIENT_PORT");
    }
    void TearDown() override { unsetenv("ZUB_CLIENT_PORT"); }
};

TEST_F(PortNumber, EnvironmentValues)
{
    // Leading blanks and trailing text are accepted, so " 77" gives 77 and "12abc" gives 12, but
    // the number must lie between 1 and 65535. 4294969697 is 2 to the 32nd plus 2401: cut to 32
    // bits it would pass as 2401, so the range has to be checked before narrowing.
    const struct {
        const char *value;
        int port; // 0: refused with the hint
    } cases[] = {
        {"1", 1},         {"2402", 2402},  {"65535", 65535}, {"12abc", 12},
        {" 77", 77},      {"0", 0},        {"-5", 0},        {"word", 0},
        {"", 0},          {"65536", 0},    {"99999999999", 0}, {"4294969697", 0},
    };
    for (const auto &c : cases) {
        setenv("ZUB_CLIENT_PORT", c.value, 1);
        testutil::ChildResult r = testutil::in_child([] {
            // The default 7 is not among the expected ports, so quietly falling back to it would
            // show. An empty variable is refused, not treated as unset.
            int port = get_port_number("ZUB_CLIENT_PORT", "zub-no-such-service", 7);
            printf("%d", port);
        });
        if (c.port) {
            EXPECT_EQ(r.status, 0) << c.value;
            EXPECT_EQ(r.out, std::to_string(c.port)) << c.value;
            EXPECT_EQ(r.err, "") << c.value;
        } else {
            EXPECT_EQ(r.status, 1) << c.value;
            EXPECT_EQ(r.out, "") << c.value;
            EXPECT_EQ(r.err, hint) << c.value;
        }
    }
}

TEST_F(PortNumber, WithoutEnvironmentTheDefault)
{
    EXPECT_EQ(get_port_number("ZUB_CLIENT_PORT", "zub-no-such-service", 2401), 2401);
}

// The root's own port wins even over a value that would be refused.
TEST_F(PortNumber, RootPortIgnoresTheEnvironment)
{
    zubroot_t *own = parse_zubroot(":pserver:ann@host:2405/repo");
    // The colon with no digits after it sets no port, so the environment decides for this root.
    zubroot_t *plain = parse_zubroot(":pserver:ann@host:/repo");
    ASSERT_NE(own, nullptr);
    ASSERT_NE(plain, nullptr);
    setenv("ZUB_CLIENT_PORT", "0", 1);
    EXPECT_EQ(get_zub_port_number(own), 2405);
    setenv("ZUB_CLIENT_PORT", "3999", 1);
    EXPECT_EQ(get_zub_port_number(own), 2405);
    EXPECT_EQ(get_zub_port_number(plain), 3999);
    free_zubroot_t(own);
    free_zubroot_t(plain);
}

TEST_F(PortNumber, ShellMethodsHaveNoPort)
{
    zubroot_t *ext = parse_zubroot(":ext:host:/repo");
    ASSERT_NE(ext, nullptr);
    // A method without a port is an internal error that ends the process, hence the child.
    testutil::ChildResult r = testutil::in_child([ext] { get_zub_port_number(ext); });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "zub: internal error: get_zub_port_number called for invalid connection "
                     "method (ext): Invalid argument\n");
    free_zubroot_t(ext);
}

} // namespace
