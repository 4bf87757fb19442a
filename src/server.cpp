// The server side of the protocol: what the rest of the program reads of it
// until the protocol itself is built.

#include "server.h"
#include "protocol_hooks.h"
#include "cleanup.h"
#include "error.h"

// The hooks of the working-copy records run only while serving, and nothing
// serves yet: reaching one means the serving state was set by mistake.
[[noreturn]] static void not_serving(const char *hook)
{
    error(1, 0, "internal error: %s reached, but this build serves nothing", hook);
    error_exit();
}

static void do_server_register(const char *, const char *, const char *, const char *, const char *,
                     const char *, const char *)
{
    not_serving("server_register");
}
static void do_server_scratch(const char *) { not_serving("server_scratch"); }
static void do_server_set_sticky(const char *, const char *, const char *, const char *, int)
{
    not_serving("server_set_sticky");
}
static void do_server_template(const char *, const char *) { not_serving("server_template"); }
static void do_server_update_entries(const char *, const char *, const char *, server_updated_arg4)
{
    not_serving("server_update_entries");
}
static void do_server_modtime(file_info *, vers_ts *) { not_serving("server_modtime"); }
static void do_server_set_entstat(const char *, const char *) { not_serving("server_set_entstat"); }
static void do_server_pathname_check(const char *) { not_serving("server_pathname_check"); }
static void do_server_pause_check() { not_serving("server_pause_check"); }
static void do_server_updated(file_info *, vers_ts *, server_updated_arg4, mode_t, unsigned char *,
                              buffer *)
{
    not_serving("server_updated");
}
static void do_server_clear_entstat(const char *, const char *) { not_serving("server_clear_entstat"); }
static void do_server_scratch_entry_only() { not_serving("server_scratch_entry_only"); }
static int do_server_use_rcs_diff() { not_serving("server_use_rcs_diff"); }
static void do_server_checked_in(const char *, const char *, const char *)
{
    not_serving("server_checked_in");
}
static void do_server_copy_file(const char *, const char *, const char *, const char *)
{
    not_serving("server_copy_file");
}

const server_hooks server_protocol_hooks = {
    do_server_register,      do_server_scratch,       do_server_set_sticky,
    do_server_template,      do_server_update_entries, do_server_modtime,
    do_server_set_entstat,   do_server_pathname_check, do_server_pause_check,
    do_server_updated,       do_server_clear_entstat,  do_server_scratch_entry_only,
    do_server_use_rcs_diff,  do_server_checked_in,    do_server_copy_file,
};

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
