// The client's side of the password server: placeholders until built.

#include "client_int.h"
#include "error.h"

void connect_to_pserver(zubroot_t *, buffer **, buffer **, int, int)
{
    error(1, 0, "internal error: %s is not built yet", "connect_to_pserver");
    error_exit();
}
