// Stand-ins for wrapper rules and notifications: no rule matches any file
// and nobody watches anything, which is what a repository without
// zubwrappers and notify files gives.

#include "rcs_hooks.h"

int wrap_name_has(const char *, WrapMergeHas)
{
    return 0;
}

char *wrap_rcsoption(const char *, int)
{
    return nullptr;
}

char *wrap_tozub_process_file(const char *)
{
    return nullptr;
}

void notify_do(int, const char *, const char *, const char *, const char *, const char *)
{
}
