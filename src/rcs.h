#pragma once
// The archive engine.

// Removes the archive lock file being written, if any; part of the fatal clean-up.
void rcs_cleanup();
