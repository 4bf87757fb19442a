// The server side of the protocol: the hooks table the driver installs, the
// client's supported responses, and what the rest of the program reads of
// the server until the request loop is built.

#include "server.h"
#include "server_int.h"
#include "client_int.h"

#include <cstring>

#include "protocol_hooks.h"
#include "cleanup.h"
#include "error.h"

// The directory requests and the command runner are not built yet: until
// they are, reaching their hooks means the serving state was set by mistake.
[[noreturn]] static void not_serving(const char *hook)
{
    error(1, 0, "internal error: %s reached, but this build serves nothing", hook);
    error_exit();
}

static void do_server_pathname_check(const char *) { not_serving("server_pathname_check"); }
static void do_server_pause_check() { not_serving("server_pause_check"); }

const server_hooks server_protocol_hooks = {
    server_impl::server_register,        server_impl::server_scratch,
    server_impl::server_set_sticky,      server_impl::server_template,
    server_impl::server_update_entries,  server_impl::server_modtime,
    server_impl::server_set_entstat,     do_server_pathname_check,
    do_server_pause_check,               server_impl::server_updated,
    server_impl::server_clear_entstat,   server_impl::server_scratch_entry_only,
    server_impl::server_use_rcs_diff,    server_impl::server_checked_in,
    server_impl::server_copy_file,
};

int supported_response(const char *name)
{
    // The marks come from the client's Valid-responses; before it, nothing
    // optional counts as supported.
    for (const response *rs = responses; rs->name != nullptr; ++rs)
        if (strcmp(rs->name, name) == 0)
            return rs->status == rs_supported;
    error(1, 0, "internal error: testing support for unknown response?");
    return 0;
}

const output_transport server_output_transport = {
    buf_output, buf_output0, buf_copy_lines, buf_flush,
    buf_send_counted, buf_send_special_count, supported_response,
};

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
