// The client side of the protocol: what the rest of the program reads of it
// until the protocol itself is built. Nothing can reach a server yet, so
// every operation that needs one is fatal.

#include "client.h"
#include "protocol_hooks.h"
#include "error.h"

[[noreturn]] static void no_remote()
{
    error(1, 0, "remote repositories are not supported by this build");
    error_exit();
}

static void do_start_server() { no_remote(); }

static int do_supported_request(const char *)
{
    return 0;
}

static void do_send_to_server(const char *, size_t) { no_remote(); }
static void do_send_arg(const char *) { no_remote(); }
static void do_option_with_arg(const char *, const char *) { no_remote(); }
static void do_client_senddate(const char *) { no_remote(); }
static void do_send_file_names(int, char **, unsigned int) { no_remote(); }
static void do_send_files(int, char **, int, int, unsigned int) { no_remote(); }
static void do_send_init_command() { no_remote(); }
static void do_client_notify(const char *, const char *, const char *, int, const char *) { no_remote(); }
static int do_get_server_responses() { no_remote(); }
static int do_get_responses_and_close() { no_remote(); }
static void do_client_expand_modules(int, char **, int) { no_remote(); }
static void do_client_send_expansions(int, char *, int) { no_remote(); }
static void do_client_nonexpanded_setup() { no_remote(); }
static void do_send_a_repository(const char *, const char *, const char *) { no_remote(); }
static void do_client_import_setup(const char *) { no_remote(); }
static int do_client_process_import_file(const char *, const char *, const char *, int, char **,
                                         const char *, int, int)
{
    no_remote();
}
static void do_client_import_done() { no_remote(); }
static void do_send_options(int, char *const *) { no_remote(); }

const client_hooks client_protocol_hooks = {
    do_start_server,
    do_supported_request,
    do_send_to_server,
    do_send_arg,
    do_option_with_arg,
    do_client_senddate,
    do_send_file_names,
    do_send_files,
    do_send_init_command,
    do_client_notify,
    do_get_server_responses,
    do_get_responses_and_close,
    do_client_expand_modules,
    do_client_send_expansions,
    do_client_nonexpanded_setup,
    do_send_a_repository,
    do_client_import_setup,
    do_client_process_import_file,
    do_client_import_done,
    do_send_options,
};
