// Line readers that grow the caller's buffer, with an optional length limit
// (the password server reads its authentication lines with one).

#include "getline.h"

#include <cerrno>
#include <cstdlib>

namespace {

constexpr size_t MIN_CHUNK = 64;

// Grows *lineptr so that at least need bytes fit: a small buffer by 64, a
// larger one by doubling. 0 on success, -1 (buffer freed) without memory.
int grow(char **lineptr, size_t *n, size_t need)
{
    size_t size = *n;
    while (size < need)
        size = size > MIN_CHUNK ? size * 2 : size + MIN_CHUNK;
    char *p = static_cast<char *>(realloc(*lineptr, size));
    if (p == nullptr) {
        free(*lineptr);
        *lineptr = nullptr;
        *n = 0;
        errno = ENOMEM;
        return -1;
    }
    *lineptr = p;
    *n = size;
    return 0;
}

} // namespace

int getstr(char **lineptr, size_t *n, FILE *stream, int terminator, int offset, int limit)
{
    if (lineptr == nullptr || n == nullptr || stream == nullptr || offset < 0) {
        errno = EINVAL;
        return -1;
    }
    if (*lineptr == nullptr)
        *n = 0;
    size_t pos = static_cast<size_t>(offset);
    if (*n < pos + 2 && grow(lineptr, n, pos + 2 < MIN_CHUNK ? MIN_CHUNK : pos + 2) != 0)
        return -1;

    const size_t start = pos;
    while (limit != 0) {
        // The program is single-threaded: no stream lock per character.
        int c = getc_unlocked(stream);
        if (limit > 0)
            --limit;
        int save_errno = errno;
        if (*n - pos < 2 && grow(lineptr, n, *n + 1) != 0)
            return -1;
        if (c == EOF) {
            if (ferror(stream)) {
                errno = save_errno;
                return -1;
            }
            if (pos == start)
                return -1;
            break;
        }
        (*lineptr)[pos++] = static_cast<char>(c);
        if (c == terminator)
            break;
    }
    (*lineptr)[pos] = '\0';
    return static_cast<int>(pos - start);
}

namespace zub {
int getline(char **lineptr, size_t *n, FILE *stream)
{
    return getstr(lineptr, n, stream, '\n', 0, -1);
}
} // namespace zub

int getline_safe(char **lineptr, size_t *n, FILE *stream, int limit)
{
    return getstr(lineptr, n, stream, '\n', 0, limit);
}
