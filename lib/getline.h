#pragma once
// Reading lines of any length, or of a bounded length, from a stream.
//
// Buffer convention: the caller owns *lineptr and its size *n, both starting
// as NULL and 0 (or any earlier buffer from these routines). The routines
// enlarge the buffer with realloc as needed; the caller frees *lineptr at
// the end. The text stored is always NUL-terminated.

#include <cstddef>
#include <cstdio>
#include <cstdlib>

// Reads into *lineptr from offset on, up to and including terminator, or
// until limit characters were read (0 reads nothing, negative: no limit), or
// until the end of the stream. Returns the number of characters stored
// (without the NUL), or -1: end of stream with nothing read, read error
// (errno from the read), NULL argument (EINVAL), no memory (ENOMEM; the
// buffer is then freed and *lineptr set to NULL). A line cut by the limit
// comes back without its terminator; its rest stays in the stream.
int getstr(char **lineptr, size_t *n, FILE *stream, int terminator, int offset, int limit);

// getstr up to a newline, no limit, from offset 0. The C library declares a
// ::getline with the same parameters, so ours lives in namespace zub: call it
// as zub::getline.
namespace zub {
int getline(char **lineptr, size_t *n, FILE *stream);
}

// getstr up to a newline with the given limit, from offset 0.
int getline_safe(char **lineptr, size_t *n, FILE *stream, int limit);

// A line buffer in that convention that frees itself.
struct LineBuffer {
    char *text = nullptr;
    size_t size = 0;
    LineBuffer() = default;
    LineBuffer(const LineBuffer &) = delete;
    LineBuffer &operator=(const LineBuffer &) = delete;
    ~LineBuffer() { free(text); }
};
