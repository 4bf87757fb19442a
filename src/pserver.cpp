// The password server: the authentication dialogue on a connection that an
// inetd-style launcher hands over, the repository's password file, and the
// switch to the system user an account works as.

#include "server_int.h"
#include "error.h"

void pserver_authenticate_connection()
{
    error(1, 0, "internal error: %s is not built yet", "pserver_authenticate_connection");
}

char *check_password(char *, char *, char *)
{
    error(1, 0, "internal error: %s is not built yet", "check_password");
    return nullptr;
}

int check_repository_password(char *, char *, char *, char **)
{
    error(1, 0, "internal error: %s is not built yet", "check_repository_password");
    return 0;
}

void switch_to_user(const char *, const char *)
{
    error(1, 0, "internal error: %s is not built yet", "switch_to_user");
}
