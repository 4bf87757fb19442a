// The transport buffers. Nothing in this build creates one, so reaching any of
// these means a buffer pointer was set without the protocol behind it.

#include "buffer.h"
#include "globals.h"
#include "error.h"

[[noreturn]] static void no_buffers()
{
    error(1, 0, "internal error: no protocol buffers in this build");
    error_exit();
}

void buf_output(buffer *, const char *, size_t) { no_buffers(); }
void buf_output0(buffer *, const char *) { no_buffers(); }
void buf_copy_lines(buffer *, buffer *, int) { no_buffers(); }
int buf_flush(buffer *, int) { no_buffers(); }
int buf_send_counted(buffer *) { no_buffers(); }
int buf_send_special_count(buffer *, int) { no_buffers(); }
