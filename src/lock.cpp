// Repository locks.

#include "lock.h"

void Lock_Cleanup()
{
    // This build takes no repository locks yet, so there is nothing to release.
}
