// The packet kind of buffer: a stream cut into length-prefixed packets, each
// passed through a pair of translations (integrity wrapping, for one).

#include "buffer.h"
#include "buffer_int.h"
#include "error.h"

buffer *packetizing_buffer_initialize(buffer *, int (*)(void *, const char *, char *, int),
                                      int (*)(void *, const char *, char *, int, int *), void *,
                                      void (*)(buffer *))
{
    error(1, 0, "internal error: %s is not built yet", "packetizing_buffer_initialize");
    return nullptr;
}
