#pragma once
// The transport buffers of the client/server protocol. Only the operations
// that the runtime's output routing needs are declared until the protocol
// itself is built.

#include <cstddef>

struct buffer; // opaque until the protocol's buffers are built

// Appends len bytes to the buffer's queue; sends nothing.
void buf_output(buffer *buf, const char *data, size_t len);
// Appends a NUL-terminated string, without its NUL.
void buf_output0(buffer *buf, const char *string);
// Moves every complete line queued in inbuf to outbuf, each preceded by
// command and a blank; an incomplete last line stays in inbuf.
void buf_copy_lines(buffer *outbuf, buffer *inbuf, int command);
// Sends everything queued; block 0 keeps a non-blocking buffer non-blocking.
// Returns 0 or an error number.
int buf_flush(buffer *buf, int block);
// Sends the queue as one packet preceded by its length (4 bytes, native order).
int buf_send_counted(buffer *buf);
// Sends the queue preceded by count (-1: flush stdout, -2: flush stderr).
int buf_send_special_count(buffer *buf, int count);
