#pragma once
// The fatal path's one upward call. A fatal error (error_exit) must remove
// the archive lock file being written, release the repository locks and,
// when serving, end the connection and remove the temporary tree, in that
// order. Those clean-ups belong to the archive engine, the repository
// records and the protocol, all of which sit above the runtime that owns
// error_exit. So the runtime only keeps the three slots below; the driver,
// which links every layer, fills them before it does anything that could
// need them (install_fatal_cleanups in main.cpp). A program or test that
// links only the lower layers leaves them empty and its fatal exits clean
// nothing up.

// Defined by the archive engine (rcs.cpp): removes its pending lock file.
void rcs_cleanup();
// Defined by the repository records (lock.cpp): releases every repository lock.
void Lock_Cleanup();
// Defined by the protocol (server.cpp): flushes towards the client and
// removes the temporary tree; sig is the signal that ends the process, or 0.
void server_cleanup(int sig);

struct fatal_cleanups {
    void (*archive)();      // rcs_cleanup
    void (*locks)();        // Lock_Cleanup
    void (*server)(int sig); // server_cleanup, run only while server_active
};

// Replaces the clean-ups error_exit runs; a null member is skipped.
void set_fatal_cleanups(const fatal_cleanups &cleanups);
// What error_exit runs, in order; safe with no clean-ups set.
void run_fatal_cleanups();
