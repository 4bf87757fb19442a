// The file-state requests: the client's entries and files of a directory,
// rebuilt in the temporary tree for the command to find.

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


void server_write_entries()
{
    stub("server_write_entries");
}

void serve_entry(char *)
{
    stub("serve_entry");
}

void serve_kopt(char *)
{
    stub("serve_kopt");
}

void serve_checkin_time(char *)
{
    stub("serve_checkin_time");
}

void serve_modified(char *)
{
    stub("serve_modified");
}

void serve_is_modified(char *)
{
    stub("serve_is_modified");
}

void serve_enable_unchanged(char *)
{
    stub("serve_enable_unchanged");
}

void serve_unchanged(char *)
{
    stub("serve_unchanged");
}

