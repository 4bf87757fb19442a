// The server side of the protocol: what the rest of the program reads of it
// until the protocol itself is built.

#include "server.h"
#include "cleanup.h"
#include "error.h"

char *server_dir;

// The hooks of the working-copy records run only while serving, and nothing
// serves yet: reaching one means the serving state was set by mistake.
[[noreturn]] static void not_serving(const char *hook)
{
    error(1, 0, "internal error: %s reached, but this build serves nothing", hook);
    error_exit();
}

void server_register(const char *, const char *, const char *, const char *, const char *,
                     const char *, const char *)
{
    not_serving("server_register");
}
void server_scratch(const char *) { not_serving("server_scratch"); }
void server_set_sticky(const char *, const char *, const char *, const char *, int)
{
    not_serving("server_set_sticky");
}
void server_template(const char *, const char *) { not_serving("server_template"); }
void server_update_entries(const char *, const char *, const char *, server_updated_arg4)
{
    not_serving("server_update_entries");
}
void server_modtime(file_info *, vers_ts *) { not_serving("server_modtime"); }
void server_set_entstat(const char *, const char *) { not_serving("server_set_entstat"); }
void server_pathname_check(const char *) { not_serving("server_pathname_check"); }
void server_pause_check() { not_serving("server_pause_check"); }

int supported_response(const char *)
{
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
