// Password scrambling: placeholders until built.

#include "scramble.h"
#include "error.h"

char *scramble(const char *)
{
    error(1, 0, "internal error: %s is not built yet", "scramble");
    return nullptr;
}

char *descramble(const char *)
{
    error(1, 0, "internal error: %s is not built yet", "descramble");
    return nullptr;
}
