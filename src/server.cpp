// The server side of the protocol: what the rest of the program reads of it
// until the protocol itself is built.

#include "server.h"
#include "zub.h"

int server_active;
buffer *buf_to_net;
buffer *protocol;
buffer *saved_output;
buffer *saved_outerr;
char *ZUB_Username;
char *server_dir;

int supported_response(const char *)
{
    return 0;
}

void server_cleanup(int)
{
    // Nothing is served by this build, so there is no connection or tree to clean.
}

void pserver_authenticate_connection()
{
    error(1, 0, "the %s command is not available in this build", "pserver");
}

int server(int, char **)
{
    error(1, 0, "the %s command is not available in this build", "server");
    return 1;
}
