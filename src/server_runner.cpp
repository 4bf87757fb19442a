// The command runner: each command in a child, its output relayed to the
// client with flow control, then "ok" or "error".

#include "server_int.h"
#include "client_int.h"
#include "error.h"

#include <cstdlib>

// Stand-ins until this file is written.
[[noreturn]] static void stub(const char *name)
{
    error(1, 0, "internal error: %s is not built yet", name);
    abort();
}

pid_t command_pid = -1;
const server_driver *driver_entries = nullptr;

int check_command_legal_p(const char *)
{
    stub("check_command_legal_p");
}

namespace server_impl {
void server_pause_check()
{
    stub("server_pause_check");
}
} // namespace server_impl

int set_nonblock_fd(int)
{
    stub("set_nonblock_fd");
}

int set_block_fd(int)
{
    stub("set_block_fd");
}

void outbuf_memory_error(buffer *)
{
    stub("outbuf_memory_error");
}

void input_memory_error(buffer *)
{
    stub("input_memory_error");
}

void protocol_memory_error(buffer *)
{
    stub("protocol_memory_error");
}

void serve_noop(char *)
{
    stub("serve_noop");
}

void serve_init(char *)
{
    stub("serve_init");
}

void serve_co(char *)
{
    stub("serve_co");
}

void serve_export(char *)
{
    stub("serve_export");
}

void serve_ci(char *)
{
    stub("serve_ci");
}

void serve_update(char *)
{
    stub("serve_update");
}

void serve_diff(char *)
{
    stub("serve_diff");
}

void serve_log(char *)
{
    stub("serve_log");
}

void serve_rlog(char *)
{
    stub("serve_rlog");
}

void serve_add(char *)
{
    stub("serve_add");
}

void serve_remove(char *)
{
    stub("serve_remove");
}

void serve_status(char *)
{
    stub("serve_status");
}

void serve_rdiff(char *)
{
    stub("serve_rdiff");
}

void serve_tag(char *)
{
    stub("serve_tag");
}

void serve_rtag(char *)
{
    stub("serve_rtag");
}

void serve_import(char *)
{
    stub("serve_import");
}

void serve_admin(char *)
{
    stub("serve_admin");
}

void serve_history(char *)
{
    stub("serve_history");
}

void serve_release(char *)
{
    stub("serve_release");
}

void serve_watch_on(char *)
{
    stub("serve_watch_on");
}

void serve_watch_off(char *)
{
    stub("serve_watch_off");
}

void serve_watch_add(char *)
{
    stub("serve_watch_add");
}

void serve_watch_remove(char *)
{
    stub("serve_watch_remove");
}

void serve_watchers(char *)
{
    stub("serve_watchers");
}

void serve_editors(char *)
{
    stub("serve_editors");
}

void serve_annotate(char *)
{
    stub("serve_annotate");
}

void serve_rannotate(char *)
{
    stub("serve_rannotate");
}

void serve_version(char *)
{
    stub("serve_version");
}

void do_zub_command(const char *, int (*)(int, char **))
{
    stub("do_zub_command");
}
