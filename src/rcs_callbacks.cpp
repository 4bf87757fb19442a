// The archive engine's view of the records above it, and what it does while
// none are installed: no wrapper rules, no watchers.

#include "rcs_callbacks.h"

#include <cstddef>

namespace {

int no_wrapper_has(const char *, WrapMergeHas) { return 0; }
char *no_wrapper_option(const char *, int) { return nullptr; }
char *no_wrapper_filter(const char *) { return nullptr; }
void no_watchers(int, const char *, const char *, const char *, const char *, const char *) {}

archive_callbacks hooks = {no_wrapper_has, no_wrapper_option, no_wrapper_filter, no_watchers};

} // namespace

void set_archive_callbacks(const archive_callbacks &h)
{
    if (h.wrap_name_has)
        hooks.wrap_name_has = h.wrap_name_has;
    if (h.wrap_rcsoption)
        hooks.wrap_rcsoption = h.wrap_rcsoption;
    if (h.wrap_tozub_process_file)
        hooks.wrap_tozub_process_file = h.wrap_tozub_process_file;
    if (h.notify_do)
        hooks.notify_do = h.notify_do;
}

const archive_callbacks &rcs_callbacks() { return hooks; }
