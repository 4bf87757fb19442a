// Command functions whose subsystems are not in this build yet. Each ends
// with a fatal error naming the command, so nothing can pass for them.

#include "zub.h"
#include "error.h"

static int command_not_available(const char *name)
{
    error(1, 0, "the %s command is not available in this build", name);
    return 1;
}

#define PENDING_COMMAND(fn, name) \
    int fn(int, char **) { return command_not_available(name); }

PENDING_COMMAND(login, "login")
PENDING_COMMAND(logout, "logout")
