#pragma once
// Repository locks: the clean-up that the fatal path and the signal handlers
// run. The operations that take locks are declared in records.h.

// Releases every repository lock this process holds: read and write locks
// and the history and valid-tags locks. Safe to call at any time, also from
// a signal handler or while it runs already (it then returns at once).
void Lock_Cleanup();
