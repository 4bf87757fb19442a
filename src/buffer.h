#pragma once
// The transport buffers of the client/server protocol. A buffer is a queue
// of 4096-byte blocks taken from one process-wide pool, plus up to five
// operations that move bytes between the queue and what lies beneath it: a
// stdio stream, a file descriptor or another buffer. Writers queue bytes and
// send them; readers pull lines, pieces and counted packets. Whole chains of
// blocks move between buffers by relinking, not copying.
//
// The layer prints nothing but the few messages of its kinds; every other
// failure is a result: 0, -1 (end of input), -2 (no block could be had) or an
// errno value, which callers turn into their own messages. It knows nothing
// of requests, responses or compression: those wrap or use buffers from above.

#include <cstddef>
#include <cstdio>

// One block of a queue: size bytes at bufp, inside the 4096 bytes at text.
struct buffer_data {
    buffer_data *next; // the next block of the chain, or none
    char *bufp;        // the first byte not yet consumed
    int size;          // bytes held, starting at bufp
    char *text;        // the block's storage, always BUFFER_DATA_SIZE bytes
};

// The storage of every block.
inline constexpr int BUFFER_DATA_SIZE = 4096;

// One queue with its operations. Every operation returns 0, -1 for end of
// input, or an errno value; an empty slot means the kind lacks it.
struct buffer {
    buffer_data *data; // the first block; NULL: the queue is empty
    buffer_data *last; // the last block, meaningful only while data is set
    int nonblocking;   // 1 after set_nonblock, 0 after set_block
    // Reads at most size bytes into data, trying for need (0: what is there).
    int (*input)(void *closure, char *data, int need, int size, int *got);
    // Writes have bytes; a non-blocking buffer may write fewer.
    int (*output)(void *closure, const char *data, int have, int *wrote);
    int (*flush)(void *closure);
    // 1 asks for blocking mode, 0 for non-blocking.
    int (*block)(void *closure, int block);
    // Ends the stream in the buffer's direction; frees neither record nor blocks.
    int (*shutdown)(buffer *buf);
    void *closure; // the kind's state; freed with free by buf_free
    void (*memory_error)(buffer *buf); // called when no block can be had
};

// ---- Creating and freeing ----

// A new buffer (record from xmalloc) with an empty queue in blocking mode. A
// NULL memory_error means buf_default_memory_error. Release with buf_free.
buffer *buf_initialize(int (*input)(void *, char *, int, int, int *),
                       int (*output)(void *, const char *, int, int *), int (*flush)(void *),
                       int (*block)(void *, int), int (*shutdown)(buffer *),
                       void (*memory_error)(buffer *), void *closure);
// The fatal error "out of memory".
void buf_default_memory_error(buffer *buf);
// The in-memory kind: no operations; filled by buf_output and its companions,
// emptied by moving its blocks elsewhere.
buffer *buf_nonio_initialize(void (*memory_error)(buffer *));
// Frees the closure, gives the blocks back to the pool and frees the record.
// Never shuts down: shut a buffer down first when it must end its stream.
void buf_free(buffer *buf);
// The kind's shutdown and its result; 0 when it has none.
int buf_shutdown(buffer *buf);

// ---- Queuing output (nothing is sent) ----

// Appends len bytes. A piece that does not fit whole in the last block's free
// room starts a new block. No block: memory_error; what was placed stays.
void buf_output(buffer *buf, const char *data, size_t len);
// buf_output of the string without its NUL.
void buf_output0(buffer *buf, const char *string);
void buf_append_char(buffer *buf, int ch);
// Links the chain data..last after the last block; a NULL chain changes nothing.
void buf_append_data(buffer *buf, buffer_data *data, buffer_data *last);
// Moves the whole queue of from to the end of to; from is left empty.
void buf_append_buffer(buffer *to, buffer *from);
// Reads exactly size bytes of f into a new unattached chain (*retp..*lastp,
// for buf_append_data). 0; -2 without a block (memory_error not called); or
// the errno of the read (EIO when it ended early). On failure the chain is
// already back in the pool.
int buf_read_file(FILE *f, long size, buffer_data **retp, buffer_data **lastp);
// The same, reading to end of file; the last block may be empty.
int buf_read_file_to_eof(FILE *f, buffer_data **retp, buffer_data **lastp);

// ---- Sending ----

// Hands the queued blocks to the output operation in order. A non-blocking
// short write leaves the rest queued; an error discards the whole queue.
int buf_send_output(buffer *buf);
// buf_send_output, then flush. With block set, a non-blocking buffer blocks
// for the duration and is non-blocking again afterwards, even after a failure.
// The first error wins.
int buf_flush(buffer *buf, int block);
int set_nonblock(buffer *buf);
int set_block(buffer *buf);
// Sends the queue as one counted packet: a 4-byte native-order count, then
// the bytes. No block: memory_error, ENOMEM, nothing sent.
int buf_send_counted(buffer *buf);
// Sends count alone (-1: the relay flushes stdout, -2: stderr); called only
// when nothing is queued.
int buf_send_special_count(buffer *buf, int count);

// ---- Reading ----

// Queues whatever is available now; *countp (when given) gets the bytes read.
// 0, -1 at end, -2 without a block (after memory_error), or the input error.
int buf_input_data(buffer *buf, int *countp);
// Waits for a whole line: *line gets a NUL-terminated xmalloc'ed copy without
// the newline (caller frees), *lenp its length. -1: input ended before a
// newline (the partial line stays queued); -2: no block, or a line longer than
// INT_MAX. Blocking buffers only.
int buf_read_line(buffer *buf, char **line, int *lenp);
// buf_read_line, but -2 (memory_error not called) as soon as the line is
// known to be longer than max bytes; what was read of it stays queued.
int buf_read_line_max(buffer *buf, char **line, int *lenp, size_t max);
// Up to want bytes of the first block holding any, by pointer into the block,
// valid until the next operation on buf. Reads (once) only when the queue is
// empty; a non-blocking buffer with nothing there gives 0 with *got 0.
int buf_read_data(buffer *buf, int want, char **retdata, int *got);
// Moves every complete line of inbuf to outbuf, each preceded by command and a
// space; an unfinished last line stays in inbuf.
void buf_copy_lines(buffer *outbuf, buffer *inbuf, int command);
// Moves the bytes of every complete counted packet of inbuf to outbuf,
// stopping at a special count (stored in *special, else 0) or an incomplete
// packet. 0 after a special count, else the bytes still missing (4 drained).
int buf_copy_counted(buffer *outbuf, buffer *inbuf, int *special);

// ---- Asking ----

// 1 when no block holds a byte.
int buf_empty_p(buffer *buf);
// buf_input_data (result ignored), then buf_empty_p.
int buf_empty(buffer *buf);
// 4096 per linked block, empty or not.
int buf_count_mem(buffer *buf);
int buf_chain_length(buffer_data *data);
int buf_length(buffer *buf);

// ---- The kinds ----

// A stdio-kind buffer over fp: input when input is nonzero, else output.
// Shutdown closes fp and reaps child_pid (0: none).
buffer *stdio_buffer_initialize(FILE *fp, int child_pid, int input,
                                void (*memory_error)(buffer *));
// The stream of a stdio-kind buffer; any other kind stops on an assertion.
FILE *stdio_buffer_get_file(buffer *buf);
// A buffer over descriptor fd, blocking at first; its owner closes fd.
buffer *fd_buffer_initialize(int fd, int input, void (*memory_error)(buffer *));
// Wraps buf, copying every byte that crosses it into fp. Shutdown shuts buf
// down and closes fp; buf_free frees only the wrapper.
buffer *log_buffer_initialize(buffer *buf, FILE *fp, int input,
                              void (*memory_error)(buffer *));
// The descriptor beneath a stdio-kind or descriptor-kind buffer, seen
// through logging wrappers; -1 for any other kind.
int buf_get_fd(buffer *buf);
// Wraps buf in length-prefixed packets, each passed through a translation:
// an input buffer when inpfn is given, else an output buffer using outfn.
// inpfn(closure, packet, output, size) leaves the plaintext form (2 length
// bytes, then the data) at the start of output and writes at most size
// bytes; outfn(closure, plaintext, output, size, &translated) may add at
// most 100 bytes. Both return 0 or an errno value.
buffer *packetizing_buffer_initialize(
    buffer *buf, int (*inpfn)(void *, const char *, char *, int),
    int (*outfn)(void *, const char *, char *, int, int *), void *fnclosure,
    void (*memory_error)(buffer *));
