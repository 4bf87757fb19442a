// The client side of the protocol: what the rest of the program reads of it
// until the protocol itself is built. Nothing can reach a server yet, so
// every operation that needs one is fatal.

#include "client.h"
#include "error.h"

int server_started;
List *dirs_sent_to_server;
int zubencrypt;
int zubauthenticate;

[[noreturn]] static void no_remote()
{
    error(1, 0, "remote repositories are not supported by this build");
    error_exit();
}

void start_server() { no_remote(); }

int supported_request(const char *)
{
    return 0;
}

void send_to_server(const char *, size_t) { no_remote(); }
void send_arg(const char *) { no_remote(); }
void option_with_arg(const char *, const char *) { no_remote(); }
void client_senddate(const char *) { no_remote(); }
void send_file_names(int, char **, unsigned int) { no_remote(); }
void send_files(int, char **, int, int, unsigned int) { no_remote(); }
void send_init_command() { no_remote(); }
void client_notify(const char *, const char *, const char *, int, const char *) { no_remote(); }
int get_server_responses() { no_remote(); }
int get_responses_and_close() { no_remote(); }
