#include "getpass.h"

char *zub_getpass(const char *)
{
    return nullptr;
}
