// The command's arguments, global options, user variables, notifications,
// unknown files, compression and module expansion.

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

char **argument_vector = nullptr;
int argument_count = 0;
int argument_vector_size = 0;

void free_arguments()
{
    stub("free_arguments");
}

int server_notify()
{
    stub("server_notify");
}

void serve_notify(char *)
{
    stub("serve_notify");
}

void serve_questionable(char *)
{
    stub("serve_questionable");
}

void serve_argument(char *)
{
    stub("serve_argument");
}

void serve_argumentx(char *)
{
    stub("serve_argumentx");
}

void serve_global_option(char *)
{
    stub("serve_global_option");
}

void serve_gzip_stream(char *)
{
    stub("serve_gzip_stream");
}

void serve_wrapper_sendme_rcs_options(char *)
{
    stub("serve_wrapper_sendme_rcs_options");
}

void serve_set(char *)
{
    stub("serve_set");
}

void serve_expand_modules(char *)
{
    stub("serve_expand_modules");
}

void serve_ignore(char *)
{
    stub("serve_ignore");
}

void serve_gzip_contents(char *)
{
    stub("serve_gzip_contents");
}

