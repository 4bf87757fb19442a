// Allocation helpers that never return failure: exhaustion is fatal.

#include "error.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

// Wraps the C allocator so that callers need not test for failure: a failed request ends in a
// fatal error followed by error_exit. The string copy and the growable buffers are built on the
// same two wrappers and so inherit that rule. A growable buffer is a pointer and its allocated
// size, which callers pass together and which change together.
void *xmalloc(size_t bytes)
{
    void *p = malloc(bytes ? bytes : 1);
    if (p == nullptr) {
        char buf[100];
        snprintf(buf, sizeof buf, "out of memory; can not allocate %lu bytes",
                 static_cast<unsigned long>(bytes));
        error(1, 0, "%s", buf);
        error_exit();
    }
    return p;
}

void *xrealloc(void *ptr, size_t bytes)
{
    // realloc of 0 bytes may free the block; keep the result a live block.
    void *p = realloc(ptr, bytes ? bytes : 1);
    if (p == nullptr) {
        char buf[100];
        snprintf(buf, sizeof buf, "out of memory; can not reallocate %lu bytes",
                 static_cast<unsigned long>(bytes));
        error(1, 0, "%s", buf);
        error_exit();
    }
    return p;
}

char *xstrdup(const char *str)
{
    if (str == nullptr)
        return nullptr;
    size_t len = strlen(str) + 1;
    char *s = static_cast<char *>(xmalloc(len));
    memcpy(s, str, len);
    return s;
}

void expand_string(char **strptr, size_t *n, size_t newsize)
{
    if (*n >= newsize)
        return;
    constexpr size_t step = 2097152; // 2 MiB: beyond this, grow linearly
    size_t size = *n;
    // Starting from 0 with a newsize of 3000, size goes through 1024 and 2048 to 4096. From 2 MiB
    // on each round adds 2 MiB, or takes newsize itself where the sum would overflow size_t.
    while (size < newsize) {
        if (size < 1024)
            size = 1024;
        else if (size >= step)
            size = size > SIZE_MAX - step ? newsize : size + step;
        else
            size = size * 2 > step ? step : size * 2;
    }
    *strptr = static_cast<char *>(xrealloc(*strptr, size));
    *n = size;
}

void xrealloc_and_strcat(char **str, size_t *lenp, const char *src)
{
    bool was_null = *str == nullptr;
    size_t have = was_null ? 0 : strlen(*str);
    size_t add = strlen(src);
    expand_string(str, lenp, have + add + 1);
    if (was_null)
        (*str)[0] = '\0';
    memcpy(*str + have, src, add + 1);
}
