// The client side of the protocol: what the rest of the program reads of it
// until the protocol itself is built.

#include "client.h"
#include "zub.h"

int server_started;
List *dirs_sent_to_server;
int zubencrypt;
int zubauthenticate;

void start_server()
{
    error(1, 0, "remote repositories are not supported by this build");
}

int supported_request(const char *)
{
    return 0;
}

void send_to_server(const char *, size_t)
{
    error(1, 0, "remote repositories are not supported by this build");
}

int get_responses_and_close()
{
    error(1, 0, "remote repositories are not supported by this build");
    return 1;
}
