#pragma once
// Compression for the protocol: a buffer kind that deflates everything
// written through it and inflates everything read (one zlib stream per
// direction, readable by the peer at every flush), and file contents packed
// as single gzip members. It does not decide when to compress: the
// connection start-up and the file transfers do.

// This header shares its name with zlib's own: it brings zlib's
// declarations along, so either include gives both.
#include_next <zlib.h>

#include "buffer.h"

#include <cstddef>

// Wraps buf: an output buffer deflating at level, or an input buffer
// inflating what buf reads (buf may hold at most one block then). A zlib
// setup failure is fatal. Shutdown finishes the stream and shuts buf down;
// buf_free frees only the wrapper.
buffer *compress_buffer_initialize(buffer *buf, int input, int level,
                                   void (*memory_error)(buffer *));
// Frees buf, a forked process's copy of a connection buffer, writing
// nothing; a compressing wrapper's stream state goes with it.
void compress_buffer_free_copy(buffer *buf);
// Reports a zlib failure as "msg: zlib's message" or "msg: error N";
// fatal when status is nonzero.
void compress_error(int status, int zstatus, z_stream *zstr, const char *msg);

// Reads fd to its end and leaves one gzip member of *len bytes at the start
// of the caller's xmalloc'ed *buf of *size bytes (may be NULL and 0), grown
// as needed; the caller frees it. 0, or 1 after a message.
int read_and_gzip(int fd, const char *fullname, unsigned char **buf, size_t *size, size_t *len,
                  int level);
// Checks the gzip member of size bytes at buf and writes what it holds to
// fd. 0, or 1 after a message; output beyond what the member's stored length
// allows is refused before it is written.
int gunzip_and_write(int fd, const char *fullname, unsigned char *buf, size_t size);
