// The client's side of the token dialogue where no server is needed: the
// request line goes out first, and the server host's name must fit the
// service name's buffer (1019 characters do, 1020 do not).

#include "testutil.h"

#include "client_int.h"
#include "error.h"
#include "globals.h"
#include "root.h"

#include <netdb.h>
#include <sys/socket.h>

#include <string>

namespace {

char prog[] = "zub";
char cmd[] = "checkout";

// Runs the dialogue against the far end of a socket pair, as the host
// named name, with no credentials at all; what the "server" received is
// left in the pipe for the caller.
void dialogue_as(const std::string &name, int sock)
{
    program_name = prog;
    zub_cmd_name = cmd;
    // No ticket anywhere: a context can never be set up.
    setenv("KRB5_CONFIG", "/dev/null", 1);
    setenv("KRB5CCNAME", "FILE:/nonexistent/ccache", 1);
    std::string hostname = name;
    struct hostent h {};
    h.h_name = hostname.data();
    zubroot_t *root = parse_zubroot((":gserver:" + name + ":/repo").c_str());
    connect_to_gserver(root, sock, &h);
}

TEST(GserverClientDeathTest, HostNameLengthLimit)
{
    struct Case {
        size_t length;
        const char *message;
    } cases[] = {
        {1020, "Internal error: hostname exceeds length of buffer"},
        {1019, "GSSAPI authentication failed: "},
    };
    for (const auto &c : cases) {
        int sv[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        EXPECT_EXIT(dialogue_as(std::string(c.length, 'h'), sv[0]), ::testing::ExitedWithCode(1),
                    c.message)
            << c.length;
        close(sv[0]);
        // The request line went out before anything could fail.
        char got[64] = {};
        EXPECT_EQ(read(sv[1], got, sizeof got - 1), 21);
        EXPECT_STREQ(got, "BEGIN GSSAPI REQUEST\n");
        close(sv[1]);
    }
}

} // namespace
