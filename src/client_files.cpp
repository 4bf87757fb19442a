// The client's file responses: placeholders until they are built.

#include "client_int.h"
#include "error.h"

[[noreturn]] static void unbuilt(const char *name)
{
    error(1, 0, "internal error: %s is not built yet", name);
    error_exit();
}

void handle_ok(char *, int) { unbuilt("handle_ok"); }
void handle_error(char *, int) { unbuilt("handle_error"); }
void handle_valid_requests(char *, int) { unbuilt("handle_valid_requests"); }
void handle_checked_in(char *, int) { unbuilt("handle_checked_in"); }
void handle_new_entry(char *, int) { unbuilt("handle_new_entry"); }
void handle_checksum(char *, int) { unbuilt("handle_checksum"); }
void handle_copy_file(char *, int) { unbuilt("handle_copy_file"); }
void handle_updated(char *, int) { unbuilt("handle_updated"); }
void handle_created(char *, int) { unbuilt("handle_created"); }
void handle_update_existing(char *, int) { unbuilt("handle_update_existing"); }
void handle_merged(char *, int) { unbuilt("handle_merged"); }
void handle_patched(char *, int) { unbuilt("handle_patched"); }
void handle_rcs_diff(char *, int) { unbuilt("handle_rcs_diff"); }
void handle_mode(char *, int) { unbuilt("handle_mode"); }
void handle_mod_time(char *, int) { unbuilt("handle_mod_time"); }

void call_in_directory(char *, void (*)(char *, List *, char *, char *), char *)
{
    unbuilt("call_in_directory");
}
size_t strto_file_size(const char *) { unbuilt("strto_file_size"); }
void read_counted_file(char *, char *) { unbuilt("read_counted_file"); }
int is_valid_client_path(const char *) { unbuilt("is_valid_client_path"); }
char *mode_to_string(mode_t) { unbuilt("mode_to_string"); }
int change_mode(const char *, const char *, int) { unbuilt("change_mode"); }
