// The client's connection: start-up dialogue and response loop. Until it
// is built, connecting is a fatal error.

#include "client.h"
#include "client_int.h"
#include "protocol_hooks.h"
#include "error.h"

buffer *to_server;
buffer *from_server;
char *toplevel_repos;
char *last_repos, *last_update_dir;
List *uppaths;
unsigned char stored_checksum[16];
int stored_checksum_valid;
char *stored_mode;
time_t stored_modtime;
int stored_modtime_valid;
char *updated_fname;
int updated_seen;
importmergecmd_state importmergecmd;
int failure_exit;
char **modules_vector;
int modules_count, modules_allocated;

response responses[] = {
    {"ok", handle_ok, response_type_ok, rs_essential},
    {"error", handle_error, response_type_error, rs_essential},
    {"Valid-requests", handle_valid_requests, response_type_normal, rs_essential},
    {"Checked-in", handle_checked_in, response_type_normal, rs_essential},
    {"New-entry", handle_new_entry, response_type_normal, rs_optional},
    {"Checksum", handle_checksum, response_type_normal, rs_optional},
    {"Copy-file", handle_copy_file, response_type_normal, rs_optional},
    {"Updated", handle_updated, response_type_normal, rs_essential},
    {"Created", handle_created, response_type_normal, rs_optional},
    {"Update-existing", handle_update_existing, response_type_normal, rs_optional},
    {"Merged", handle_merged, response_type_normal, rs_essential},
    {"Patched", handle_patched, response_type_normal, rs_optional},
    {"Rcs-diff", handle_rcs_diff, response_type_normal, rs_optional},
    {"Mode", handle_mode, response_type_normal, rs_optional},
    {"Mod-time", handle_mod_time, response_type_normal, rs_optional},
    {"Removed", handle_removed, response_type_normal, rs_essential},
    {"Remove-entry", handle_remove_entry, response_type_normal, rs_optional},
    {"Set-static-directory", handle_set_static_directory, response_type_normal, rs_optional},
    {"Clear-static-directory", handle_clear_static_directory, response_type_normal, rs_optional},
    {"Set-sticky", handle_set_sticky, response_type_normal, rs_optional},
    {"Clear-sticky", handle_clear_sticky, response_type_normal, rs_optional},
    {"Template", handle_template, response_type_normal, rs_optional},
    {"Notified", handle_notified, response_type_normal, rs_optional},
    {"Module-expansion", handle_module_expansion, response_type_normal, rs_optional},
    {"Wrapper-rcsOption", handle_wrapper_rcs_option, response_type_normal, rs_optional},
    {"M", handle_m, response_type_normal, rs_essential},
    {"Mbinary", handle_mbinary, response_type_normal, rs_optional},
    {"E", handle_e, response_type_normal, rs_essential},
    {"F", handle_f, response_type_normal, rs_optional},
    {"MT", handle_mt, response_type_normal, rs_optional},
    {nullptr, nullptr, response_type_normal, rs_essential},
};

[[noreturn]] static void no_remote()
{
    error(1, 0, "remote repositories are not supported by this build");
    error_exit();
}

namespace client_impl {
void start_server() { no_remote(); }
int supported_request(const char *) { return 0; }
void send_to_server(const char *, size_t) { no_remote(); }
int get_server_responses() { no_remote(); }
int get_responses_and_close() { no_remote(); }
} // namespace client_impl

int read_line(char **) { no_remote(); }
size_t try_read_from_server(char *, size_t) { no_remote(); }
void read_from_server(char *, size_t) { no_remote(); }
void check_sendable_name(const char *) {}

const client_hooks client_protocol_hooks = {
    client_impl::start_server,
    client_impl::supported_request,
    client_impl::send_to_server,
    client_impl::send_arg,
    client_impl::option_with_arg,
    client_impl::client_senddate,
    client_impl::send_file_names,
    client_impl::send_files,
    client_impl::send_init_command,
    client_impl::client_notify,
    client_impl::get_server_responses,
    client_impl::get_responses_and_close,
    client_impl::client_expand_modules,
    client_impl::client_send_expansions,
    client_impl::client_nonexpanded_setup,
    client_impl::send_a_repository,
    client_impl::client_import_setup,
    client_impl::client_process_import_file,
    client_impl::client_import_done,
    client_impl::send_options,
};
