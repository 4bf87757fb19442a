// Root, Directory and the checks that keep the client's names inside the
// temporary tree and its repositories inside the root.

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

char *dir_name = nullptr;
int max_dotdot_limit = 0;
char *Pserver_Repos = nullptr;

int mkdir_p(const char *)
{
    stub("mkdir_p");
}

int create_adm_p(const char *, const char *)
{
    stub("create_adm_p");
}

int outside_root(const char *)
{
    stub("outside_root");
}

int outside_dir(const char *)
{
    stub("outside_dir");
}

const char * client_dir_name(const char *)
{
    stub("client_dir_name");
}

void serve_root(char *)
{
    stub("serve_root");
}

void serve_repository(char *)
{
    stub("serve_repository");
}

void serve_directory(char *)
{
    stub("serve_directory");
}

void serve_max_dotdot(char *)
{
    stub("serve_max_dotdot");
}

void serve_static_directory(char *)
{
    stub("serve_static_directory");
}

void serve_sticky(char *)
{
    stub("serve_sticky");
}

namespace server_impl {
void server_pathname_check(const char *)
{
    stub("server_pathname_check");
}
} // namespace server_impl

