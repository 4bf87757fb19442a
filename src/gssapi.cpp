// GSS-API: the token dialogue that authenticates a :gserver: connection, on
// both ends, and the integrity wrapping of the protocol stream under -a.

#include "client_int.h"
#include "server_int.h"
#include "error.h"

int connect_to_gserver(zubroot_t *, int, struct hostent *)
{
    error(1, 0, "internal error: %s is not built yet", "connect_to_gserver");
    return 0;
}

void start_gssapi_wrapping()
{
    error(1, 0, "internal error: %s is not built yet", "start_gssapi_wrapping");
}

void gserver_authenticate_connection()
{
    error(1, 0, "internal error: %s is not built yet", "gserver_authenticate_connection");
}

void serve_gssapi_authenticate(char *)
{
    // Only a connection authenticated by GSS-API has a context to wrap
    // with; none is yet.
    set_pending(0, "E Protocol error: Gssapi-authenticate on a connection not authenticated by GSS-API");
}
