// What the client tells the server of its side: placeholders until built.

#include "client_int.h"
#include "error.h"

namespace {
[[noreturn]] void unbuilt(const char *name)
{
    error(1, 0, "internal error: %s is not built yet", name);
    error_exit();
}
} // namespace

namespace client_impl {
void send_arg(const char *) { unbuilt("send_arg"); }
void option_with_arg(const char *, const char *) { unbuilt("option_with_arg"); }
void client_senddate(const char *) { unbuilt("client_senddate"); }
void send_file_names(int, char **, unsigned int) { unbuilt("send_file_names"); }
void send_files(int, char **, int, int, unsigned int) { unbuilt("send_files"); }
void send_init_command() { unbuilt("send_init_command"); }
void client_notify(const char *, const char *, const char *, int, const char *)
{
    unbuilt("client_notify");
}
void client_expand_modules(int, char **, int) { unbuilt("client_expand_modules"); }
void client_send_expansions(int, char *, int) { unbuilt("client_send_expansions"); }
void client_nonexpanded_setup() { unbuilt("client_nonexpanded_setup"); }
void send_a_repository(const char *, const char *, const char *) { unbuilt("send_a_repository"); }
void client_import_setup(const char *) { unbuilt("client_import_setup"); }
int client_process_import_file(const char *, const char *, const char *, int, char **,
                               const char *, int, int)
{
    unbuilt("client_process_import_file");
}
void client_import_done() { unbuilt("client_import_done"); }
void send_options(int, char *const *) { unbuilt("send_options"); }
} // namespace client_impl
