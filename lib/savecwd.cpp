// Remembering the working directory and returning to it, by descriptor
// where fchdir works and by path otherwise.

#include "savecwd.h"

#include <cerrno>
#include <cstdlib>

#include <fcntl.h>
#include <unistd.h>

static cwd_warning_fn warn;

void set_cwd_warning(cwd_warning_fn fn)
{
    warn = fn;
}

static void warning(int errnum, const char *format, const char *arg)
{
    if (warn)
        warn(errnum, format, arg);
}

// Cleared for the rest of the run once fchdir is refused with EINVAL.
static int have_working_fchdir = 1;

saved_cwd::~saved_cwd()
{
    free_cwd(this);
}

int save_cwd(saved_cwd *cwd)
{
    cwd->desc = -1;
    cwd->name = nullptr;

    if (have_working_fchdir) {
        // Close-on-exec: children we start have no use for our directory.
        cwd->desc = open(".", O_RDONLY | O_CLOEXEC);
        if (cwd->desc < 0) {
            warning(errno, "cannot open current directory", nullptr);
            return 1;
        }
        // Make sure fchdir works on this system before relying on it.
        if (fchdir(cwd->desc) != 0) {
            int save = errno;
            close(cwd->desc);
            cwd->desc = -1;
            if (save == EINVAL) {
                have_working_fchdir = 0;
            } else {
                warning(save, "current directory", nullptr);
                return 1;
            }
        }
    }

    if (!have_working_fchdir) {
        cwd->name = getcwd(nullptr, 0); // malloc'ed by the C library
        if (cwd->name == nullptr) {
            warning(errno, "cannot get current directory", nullptr);
            return 1;
        }
    }
    return 0;
}

int restore_cwd(const saved_cwd *cwd, const char *dest)
{
    if (cwd->desc >= 0) {
        if (fchdir(cwd->desc) != 0) {
            warning(errno, "cannot return to %s", dest ? dest : "saved working directory");
            return 1;
        }
    } else if (cwd->name != nullptr) {
        if (chdir(cwd->name) < 0) {
            warning(errno, "%s", cwd->name);
            return 1;
        }
    } else {
        // Nothing was saved (or it was freed already): there is nowhere to go.
        warning(EBADF, "cannot return to %s", dest ? dest : "saved working directory");
        return 1;
    }
    return 0;
}

void free_cwd(saved_cwd *cwd)
{
    if (cwd->desc >= 0)
        close(cwd->desc);
    cwd->desc = -1;
    free(cwd->name);
    cwd->name = nullptr;
}
