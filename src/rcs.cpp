// The archive engine.

#include "rcs.h"

void rcs_cleanup()
{
    // No archive is written by this build yet, so no lock file can be pending.
}
