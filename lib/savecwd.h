#pragma once
// A remembered working directory to return to.

// Filled by save_cwd, used by restore_cwd, released by free_cwd. The
// structure itself belongs to the caller (usually a local variable).
struct saved_cwd {
    int desc = -1;         // open descriptor of the directory (for fchdir), or -1
    char *name = nullptr;  // malloc'ed absolute path when no descriptor is kept

    saved_cwd() = default;
    saved_cwd(const saved_cwd &) = delete;
    saved_cwd &operator=(const saved_cwd &) = delete;
    // Releases what free_cwd has not released yet.
    ~saved_cwd();
};

// Where the warnings below go: errnum (or 0), a format with at most one
// "%s", and its argument. The runtime sends them to its diagnostics; with
// none set they are dropped and only the return values report failure.
using cwd_warning_fn = void (*)(int errnum, const char *format, const char *arg);
void set_cwd_warning(cwd_warning_fn fn);

// Fills cwd with the current directory: 0, or 1 after a warning
// ("cannot open current directory", "current directory", "cannot get
// current directory"). Falls back to paths for the rest of the run once
// fchdir is refused with EINVAL.
int save_cwd(saved_cwd *cwd);
// Changes back to the saved directory: 0, or 1 after a warning ("cannot
// return to %s" with dest, "saved working directory" when dest is NULL, or
// the saved path). Callers usually make 1 fatal.
int restore_cwd(const saved_cwd *cwd, const char *dest);
// Closes the descriptor and frees the path (whichever there is) and resets
// the fields; safe to call twice.
void free_cwd(saved_cwd *cwd);
