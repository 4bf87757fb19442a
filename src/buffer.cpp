// The transport buffers: a queue of pooled blocks and the kinds beneath it.

#include "buffer_int.h"
#include "error.h"
#include "root.h"
#include "server.h"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// Queues bytes in chains of pooled fixed-size blocks and moves them through function pointers, so
// one queue serves stdio streams, descriptors, a logging wrapper and plain memory. Writers append
// at the tail and buf_send_output drains the head; readers fill the tail through the input hook
// and consume from the head. The blocks come from one process-wide free list, used without
// locking. A block's pending bytes are the size bytes at bufp. Reads give 0, -1 at end of input,
// -2 for no memory or an overlong line, or an errno value. Shut a buffer down before buf_free,
// which flushes and closes nothing.
buffer_data *free_buffer_data;
// When nonzero, the next pool refill behaves as if valloc had failed; the refill clears it, so one
// setting causes one failure.
int buffer_fail_next_valloc;

// Blocks per refill of the pool.
constexpr int BUFFER_DATA_BATCH = 16;

// Failure is reported by leaving free_buffer_data unchanged, so the caller has to look at the list
// again.
void allocate_buffer_datas()
{
    // The records are one array and the text areas one valloc region, so text + BUFFER_DATA_SIZE
    // is the end of a block and the start of the next one's area.
    auto *alc = static_cast<buffer_data *>(xmalloc(static_cast<size_t>(BUFFER_DATA_BATCH) * sizeof(buffer_data)));
    char *space = nullptr;
    if (buffer_fail_next_valloc)
        buffer_fail_next_valloc = 0;
    else
        space = static_cast<char *>(valloc(static_cast<size_t>(BUFFER_DATA_BATCH * BUFFER_DATA_SIZE)));
    if (space == nullptr) {
        // Without text areas the records are useless, and nothing links to them yet.
        free(alc);
        return;
    }
    // The records and the area live as long as the process: blocks only
    // ever go back onto the free list.
    for (int i = 0; i < BUFFER_DATA_BATCH; i++) {
        alc[i].text = space + i * BUFFER_DATA_SIZE;
        // Each block is pushed on the front, so the refill is handed out from the highest index
        // down: block 15 first, block 0 last.
        alc[i].next = free_buffer_data;
        free_buffer_data = &alc[i];
    }
}

// Takes one block off the free list, refilling it when empty, and gives NULL if the refill failed.
// The block's next, bufp and size still hold whatever its last user left, so the caller must set
// them before use.
buffer_data *get_buffer_data()
{
    if (free_buffer_data == nullptr)
        allocate_buffer_datas();
    buffer_data *ret = free_buffer_data;
    if (ret == nullptr)
        return nullptr;
    free_buffer_data = ret->next;
    return ret;
}

// Puts the chain from first to last (inclusive) back onto the free list.
static void free_chain(buffer_data *first, buffer_data *last)
{
    // Linking through last splices the whole chain in without walking it, which is why last must
    // really be the end of the chain from first.
    last->next = free_buffer_data;
    free_buffer_data = first;
}

// Empties the buffer into the pool. Both ends are cleared together so that no later append can
// reach a block that now belongs to the free list.
static void free_queue(buffer *buf)
{
    if (buf->data != nullptr)
        free_chain(buf->data, buf->last);
    buf->data = nullptr;
    buf->last = nullptr;
}

// A fresh empty block linked at the end of the queue, or NULL.
static buffer_data *take_block(buffer *buf)
{
    buffer_data *d = get_buffer_data();
    if (d == nullptr)
        return nullptr;
    d->next = nullptr;
    d->bufp = d->text;
    d->size = 0;
    if (buf->data == nullptr)
        buf->data = d;
    else
        buf->last->next = d;
    buf->last = d;
    return d;
}

// Counts only the room behind the pending bytes. Space before bufp, left by bytes already
// consumed, is not reused until the block has been through the pool.
static int free_room(const buffer_data *d)
{
    return static_cast<int>(d->text + BUFFER_DATA_SIZE - (d->bufp + d->size));
}

// The buffer takes over closure, which buf_free releases with free, so it must come from malloc or
// be NULL. A NULL input or output hook marks a direction the buffer lacks, and the calls that need
// it abort. The buffer starts in blocking mode.
buffer *buf_initialize(int (*input)(void *, char *, int, int, int *),
                       int (*output)(void *, const char *, int, int *), int (*flush)(void *),
                       int (*block)(void *, int), int (*shutdown)(buffer *),
                       void (*memory_error)(buffer *), void *closure)
{
    auto *buf = static_cast<buffer *>(xmalloc(sizeof(buffer)));
    buf->data = nullptr;
    buf->last = nullptr;
    buf->nonblocking = 0;
    buf->input = input;
    buf->output = output;
    buf->flush = flush;
    buf->block = block;
    buf->shutdown = shutdown;
    buf->closure = closure;
    buf->memory_error = memory_error ? memory_error : buf_default_memory_error;
    return buf;
}

// An error status of 1 makes this fatal, unlike the error(0, ...) calls elsewhere, which report
// and go on.
void buf_default_memory_error(buffer *)
{
    error(1, 0, "out of memory");
}

// A memory-only queue: with no hooks it can be filled, relinked and measured, but sending,
// flushing or reading it aborts.
buffer *buf_nonio_initialize(void (*memory_error)(buffer *))
{
    return buf_initialize(nullptr, nullptr, nullptr, nullptr, nullptr, memory_error, nullptr);
}

// Releases the closure, the queued blocks and the buffer itself. Bytes still queued are dropped
// unsent.
void buf_free(buffer *buf)
{
    free(buf->closure);
    free_queue(buf);
    free(buf);
}

int buf_shutdown(buffer *buf)
{
    return buf->shutdown ? buf->shutdown(buf) : 0;
}

// ---- Queuing ----

void buf_output(buffer *buf, const char *data, size_t len)
{
    // The empty-queue test must come first, since last means nothing while data is NULL.
    if (buf->data != nullptr && static_cast<size_t>(free_room(buf->last)) >= len) {
        // A zero length may come with a null pointer, which memcpy does not accept even for no
        // bytes.
        if (len > 0)
            memcpy(buf->last->bufp + buf->last->size, data, len);
        buf->last->size += static_cast<int>(len);
        return;
    }
    // A piece that does not fit whole starts a new block: the old last
    // block's free room stays empty.
    do {
        // The loop body runs at least once, so even a zero-length write to an empty buffer leaves
        // one empty block in the queue; the readers and buf_send_output have to cope with blocks
        // of size 0.
        buffer_data *d = take_block(buf);
        if (d == nullptr) {
            // If the handler returns, the blocks filled so far stay queued and the rest of the
            // piece is not added.
            buf->memory_error(buf);
            return;
        }
        size_t n = std::min(len, static_cast<size_t>(BUFFER_DATA_SIZE));
        if (n > 0)
            memcpy(d->text, data, n);
        d->size = static_cast<int>(n);
        data += n;
        len -= n;
    } while (len > 0);
}

void buf_output0(buffer *buf, const char *string)
{
    buf_output(buf, string, strlen(string));
}

void buf_append_char(buffer *buf, int ch)
{
    if (buf->data != nullptr && free_room(buf->last) > 0) {
        buf->last->bufp[buf->last->size++] = static_cast<char>(ch);
        return;
    }
    char c = static_cast<char>(ch);
    buf_output(buf, &c, 1);
}

// Hands a ready-made chain to the buffer without copying. The chain now belongs to buf, and last
// must be its final block because the end of the queue is cut there.
void buf_append_data(buffer *buf, buffer_data *data, buffer_data *last)
{
    if (data == nullptr)
        return;
    if (buf->data == nullptr)
        buf->data = data;
    else
        buf->last->next = data;
    last->next = nullptr;
    buf->last = last;
}

// Moves the whole queue by relinking; from must be emptied here, or both buffers would later
// return the same blocks to the pool.
void buf_append_buffer(buffer *to, buffer *from)
{
    buf_append_data(to, from->data, from->last);
    from->data = nullptr;
    from->last = nullptr;
}

// Reads into fresh blocks until want bytes (to_eof: end of file) are in.
static int read_file_chain(FILE *f, long want, bool to_eof, buffer_data **retp,
                           buffer_data **lastp)
{
    buffer chain{};
    for (;;) {
        // The chain must hold a block before the loop may stop, so a size of 0 still yields one
        // empty block rather than NULL.
        if (!to_eof && want <= 0 && chain.data != nullptr)
            break;
        buffer_data *d = take_block(&chain);
        if (d == nullptr) {
            free_queue(&chain);
            return -2;
        }
        size_t ask = static_cast<size_t>(BUFFER_DATA_SIZE);
        // The final block asks only for what is left. With blocks of B bytes, a want of B + 10
        // reads B, then 10, and so leaves the stream just behind the wanted bytes.
        if (!to_eof && want < BUFFER_DATA_SIZE)
            ask = static_cast<size_t>(want);
        if (ask == 0)
            break;
        size_t got = fread(d->text, 1, ask, f);
        d->size = static_cast<int>(got);
        want -= static_cast<long>(got);
        if (got < ask) {
            // With to_eof a short read is the normal end. With a fixed size it means the file was
            // shorter than promised, which falls through to an error, EIO if the stream reports
            // none.
            if (to_eof && feof(f) && !ferror(f))
                break;
            int e = ferror(f) && errno ? errno : EIO;
            free_queue(&chain);
            return e;
        }
        if (to_eof && got == ask && feof(f))
            break;
    }
    *retp = chain.data;
    *lastp = chain.last;
    return 0;
}

// Reads exactly size bytes into a new chain that the caller then owns. Gives 0, -2 when no block
// is to be had, or an errno value; on failure the partial chain is already back in the pool and
// the result pointers are untouched.
int buf_read_file(FILE *f, long size, buffer_data **retp, buffer_data **lastp)
{
    return read_file_chain(f, size, false, retp, lastp);
}

int buf_read_file_to_eof(FILE *f, buffer_data **retp, buffer_data **lastp)
{
    return read_file_chain(f, 0, true, retp, lastp);
}

// ---- Sending ----

int buf_send_output(buffer *buf)
{
    // Sends from the head until the queue is empty or a nonblocking output takes no more. A result
    // of 0 therefore does not prove that everything left; in nonblocking mode the queue may still
    // hold bytes.
    if (buf->output == nullptr)
        abort();
    while (buf->data != nullptr) {
        buffer_data *d = buf->data;
        // Empty blocks skip the output hook and go straight back to the pool.
        if (d->size > 0) {
            int wrote = 0;
            int status = buf->output(buf->closure, d->bufp, d->size, &wrote);
            if (status != 0) {
                // After an output error the rest of the queue is discarded, so it is not sent by a
                // later call.
                free_queue(buf);
                return status;
            }
            if (wrote < d->size) {
                // Only a nonblocking hook may write short. The abort below keeps the check in
                // builds where assert is disabled.
                assert(buf->nonblocking);
                if (!buf->nonblocking)
                    abort();
                // The rest stays at the head for the next call: of 100 bytes with 60 written, bufp
                // moves on 60 and size becomes 40.
                d->bufp += wrote;
                d->size -= wrote;
                return 0;
            }
        }
        buf->data = d->next;
        d->next = free_buffer_data;
        free_buffer_data = d;
    }
    buf->last = nullptr;
    return 0;
}

// Sends the queue, then runs the flush hook. With block set, a nonblocking buffer is switched to
// blocking for the duration, so the whole queue goes out unless there is an error.
int buf_flush(buffer *buf, int block)
{
    if (buf->flush == nullptr)
        abort();
    bool switched = false;
    if (block && buf->nonblocking) {
        int status = set_block(buf);
        if (status != 0)
            return status;
        switched = true;
    }
    // The flush hook and the return to nonblocking mode run even after a failed send, and the
    // first error is the one returned.
    int ret = buf_send_output(buf);
    int status = buf->flush(buf->closure);
    if (ret == 0)
        ret = status;
    if (switched) {
        status = set_nonblock(buf);
        if (ret == 0)
            ret = status;
    }
    return ret;
}

// Asking for the current mode succeeds without touching the hook, so set_block works on a buffer
// that has none. The mode is recorded only once the hook has succeeded.
static int switch_mode(buffer *buf, int nonblocking)
{
    if (buf->nonblocking == nonblocking)
        return 0;
    if (buf->block == nullptr)
        abort();
    // The hook's argument has the opposite sense: 1 asks for blocking, 0 for nonblocking.
    int status = buf->block(buf->closure, !nonblocking);
    if (status == 0)
        buf->nonblocking = nonblocking;
    return status;
}

int set_nonblock(buffer *buf)
{
    return switch_mode(buf, 1);
}

int set_block(buffer *buf)
{
    return switch_mode(buf, 0);
}

// The count travels in a block of its own in front of the queue.
static int send_with_count(buffer *buf, int count)
{
    buffer_data *d = get_buffer_data();
    if (d == nullptr) {
        buf->memory_error(buf);
        return ENOMEM;
    }
    d->bufp = d->text;
    // The count goes out in the machine's own int layout, and buf_copy_counted reads it back the
    // same way, so both ends must agree on that layout.
    memcpy(d->text, &count, sizeof count);
    d->size = static_cast<int>(sizeof count);
    d->next = buf->data;
    // On an empty queue the count block is also the last one; otherwise last stays where it was.
    if (buf->data == nullptr)
        buf->last = d;
    buf->data = d;
    return buf_send_output(buf);
}

// Frames the whole queue as one packet, a count followed by that many bytes, which
// buf_copy_counted takes apart at the other end.
int buf_send_counted(buffer *buf)
{
    // The count is 32 bits: a larger queue cannot be framed.
    size_t total = 0;
    for (buffer_data *d = buf->data; d != nullptr; d = d->next)
        total += static_cast<size_t>(d->size);
    if (total > INT_MAX) {
        buf->memory_error(buf);
        return ENOMEM;
    }
    return send_with_count(buf, static_cast<int>(total));
}

// The receiver treats a negative count as a signal with no data behind it, so a special count has
// to be negative to be told from a packet length.
int buf_send_special_count(buffer *buf, int count)
{
    return send_with_count(buf, count);
}

// ---- Reading ----

// The last block, with free room at its end: a new one when the last is
// full; NULL after the memory-error handler ran.
static buffer_data *room_at_end(buffer *buf)
{
    if ((buf->data == nullptr || free_room(buf->last) == 0) && take_block(buf) == nullptr) {
        buf->memory_error(buf);
        return nullptr;
    }
    return buf->last;
}

// Keeps reading while the hook fills all the room it was offered, and stops at the first shorter
// read. Bytes from earlier rounds stay queued and counted in *countp even when a later round
// returns end of input or an error.
int buf_input_data(buffer *buf, int *countp)
{
    if (buf->input == nullptr)
        abort();
    if (countp)
        *countp = 0;
    for (;;) {
        buffer_data *d = room_at_end(buf);
        if (d == nullptr)
            return -2;
        int room = free_room(d);
        int got = 0;
        // A need of 0 means no minimum: whatever the hook can give is enough.
        int status = buf->input(buf->closure, d->bufp + d->size, 0, room, &got);
        if (status != 0)
            return status;
        d->size += got;
        if (countp)
            *countp += got;
        if (got != room)
            return 0;
    }
}

// Takes one line off the queue, reading more until a newline is there. The line comes back in
// malloced memory without its newline and with a closing NUL. More than max bytes before the
// newline gives -2, with the bytes left in the queue.
static int read_line_within(buffer *buf, char **line, int *lenp, size_t max)
{
    if (buf->input == nullptr)
        abort();
    for (;;) {
        size_t len = 0;
        buffer_data *nl_block = nullptr;
        char *nl = nullptr;
        for (buffer_data *d = buf->data; d != nullptr; d = d->next) {
            // For blocks "ab" and "c\nde" len becomes 2 + 1 = 3, the copy is "abc", and the second
            // block keeps "de".
            nl = static_cast<char *>(memchr(d->bufp, '\n', static_cast<size_t>(d->size)));
            if (nl != nullptr) {
                len += static_cast<size_t>(nl - d->bufp);
                nl_block = d;
                break;
            }
            len += static_cast<size_t>(d->size);
        }
        if (len > max)
            return -2;
        if (nl_block != nullptr) {
            if (len > INT_MAX) {
                buf->memory_error(buf);
                return -2;
            }
            char *p = static_cast<char *>(xmalloc(len + 1));
            *line = p;
            // Blocks ahead of the newline are wholly part of the line, so each is copied and
            // returned to the pool at once.
            while (buf->data != nl_block) {
                buffer_data *d = buf->data;
                memcpy(p, d->bufp, static_cast<size_t>(d->size));
                p += d->size;
                buf->data = d->next;
                d->next = free_buffer_data;
                free_buffer_data = d;
            }
            size_t tail = static_cast<size_t>(nl - nl_block->bufp);
            memcpy(p, nl_block->bufp, tail);
            p[tail] = '\0';
            // The newline is consumed with the tail, hence the extra 1. The block stays queued
            // even if nothing is left in it.
            nl_block->size -= static_cast<int>(tail + 1);
            nl_block->bufp = nl + 1;
            if (lenp)
                *lenp = static_cast<int>(len);
            return 0;
        }
        if (len > INT_MAX) {
            buf->memory_error(buf);
            return -2;
        }
        // Read until the bytes just read hold a newline, then scan again.
        for (;;) {
            buffer_data *d = room_at_end(buf);
            if (d == nullptr)
                return -2;
            char *at = d->bufp + d->size;
            int got = 0;
            // Asking for at least one byte lets a blocking hook return before it has read past the
            // line.
            int status = buf->input(buf->closure, at, 1, free_room(d), &got);
            if (status != 0)
                return status;
            d->size += got;
            // Only the new bytes need a look, since the scan above found no newline in the older
            // ones.
            if (memchr(at, '\n', static_cast<size_t>(got)) != nullptr)
                break;
            len += static_cast<size_t>(got);
            // Checking while reading stops an endless line from filling memory before a newline
            // turns up.
            if (len > max)
                return -2;
        }
    }
}

int buf_read_line(buffer *buf, char **line, int *lenp)
{
    return read_line_within(buf, line, lenp, SIZE_MAX);
}

int buf_read_line_max(buffer *buf, char **line, int *lenp, size_t max)
{
    return read_line_within(buf, line, lenp, max);
}

// Lends out up to want bytes without copying. *retdata points into the block at the head, so it
// must be used before the next read, which may recycle that block. *got is often less than want,
// since one call never spans two blocks, and callers loop.
int buf_read_data(buffer *buf, int want, char **retdata, int *got)
{
    if (buf->input == nullptr)
        abort();
    // A block used up by the previous call was left queued so that its bytes stayed valid; it is
    // released here.
    while (buf->data != nullptr && buf->data->size == 0) {
        buffer_data *d = buf->data;
        buf->data = d->next;
        d->next = free_buffer_data;
        free_buffer_data = d;
    }
    if (buf->data == nullptr) {
        buf->last = nullptr;
        buffer_data *d = take_block(buf);
        if (d == nullptr) {
            buf->memory_error(buf);
            return -2;
        }
        int n = 0;
        // One read cannot exceed the block, so a larger want is met over several calls.
        int need = want < BUFFER_DATA_SIZE ? want : BUFFER_DATA_SIZE;
        int status = buf->input(buf->closure, d->text, need, BUFFER_DATA_SIZE, &n);
        if (status != 0)
            return status;
        d->size = n;
    }
    buffer_data *d = buf->data;
    *retdata = d->bufp;
    // Asked for 10 bytes with 25 queued, the caller gets 10 and the block keeps 15.
    if (want < d->size) {
        *got = want;
        d->bufp += want;
        d->size -= want;
    } else {
        *got = d->size;
        d->bufp += d->size;
        d->size = 0;
    }
    return 0;
}

// Unlinks inbuf's blocks before stop (NULL: all) and appends them to outbuf.
static void move_blocks_before(buffer *outbuf, buffer *inbuf, buffer_data *stop)
{
    if (inbuf->data == stop)
        return;
    buffer_data *first = inbuf->data;
    buffer_data *last = first;
    // Stop must be a later block of this queue or NULL, or the walk would run off the end.
    while (last->next != stop)
        last = last->next;
    // The chain is detached before it is appended, because buf_append_data overwrites its final
    // next pointer.
    inbuf->data = stop;
    if (stop == nullptr)
        inbuf->last = nullptr;
    buf_append_data(outbuf, first, last);
}

// Moves the first n bytes of the queue's head block: whole when they are all
// it holds, else copied.
static void move_head_bytes(buffer *outbuf, buffer *inbuf, int n)
{
    buffer_data *d = inbuf->data;
    if (n == d->size) {
        move_blocks_before(outbuf, inbuf, d->next);
        return;
    }
    buf_output(outbuf, d->bufp, static_cast<size_t>(n));
    d->bufp += n;
    d->size -= n;
}

// Moves each complete line to outbuf with the command character and a space before it; an
// unfinished last line waits in inbuf. With command M, "one\ntwo\nth" yields "M one\nM two\n" and
// leaves "th".
void buf_copy_lines(buffer *outbuf, buffer *inbuf, int command)
{
    for (;;) {
        buffer_data *d;
        char *nl = nullptr;
        for (d = inbuf->data; d != nullptr; d = d->next) {
            nl = static_cast<char *>(memchr(d->bufp, '\n', static_cast<size_t>(d->size)));
            if (nl != nullptr)
                break;
        }
        if (d == nullptr)
            return;
        buf_append_char(outbuf, command);
        buf_append_char(outbuf, ' ');
        move_blocks_before(outbuf, inbuf, d);
        // The newline belongs to the line, hence the 1 added to its offset.
        move_head_bytes(outbuf, inbuf, static_cast<int>(nl - d->bufp) + 1);
    }
}

// Unpacks every complete packet in inbuf onto outbuf. A positive result is the number of bytes
// still missing for the next count or packet, 0 means a negative count was met and stored in
// *special.
int buf_copy_counted(buffer *outbuf, buffer *inbuf, int *special)
{
    *special = 0;
    for (;;) {
        // Gather the count across blocks without consuming it.
        char intbuf[sizeof(int)];
        size_t have = 0;
        buffer_data *d = inbuf->data;
        int used_in_d = 0; // bytes of d taken by the count
        while (d != nullptr) {
            int take = d->size;
            // A count may straddle blocks: with a 4-byte int and 3 bytes in the first block, 1 is
            // taken from the second and used_in_d ends as 1.
            if (static_cast<size_t>(take) > sizeof intbuf - have)
                take = static_cast<int>(sizeof intbuf - have);
            memcpy(intbuf + have, d->bufp, static_cast<size_t>(take));
            have += static_cast<size_t>(take);
            used_in_d = take;
            if (have == sizeof intbuf)
                break;
            d = d->next;
        }
        if (have < sizeof intbuf)
            return static_cast<int>(sizeof intbuf - have);
        int count;
        memcpy(&count, intbuf, sizeof count);

        // A packet is moved only when it is complete. For a count of 100 with 40 bytes behind it
        // the result is 60, and the count stays queued to be read again on the next call.
        if (count >= 0) {
            // Is the whole packet queued?
            long need = count;
            long avail = d->size - used_in_d;
            for (buffer_data *e = d->next; avail < need && e != nullptr; e = e->next)
                avail += e->size;
            if (avail < need) {
                long missing = need - avail;
                return missing > INT_MAX ? INT_MAX : static_cast<int>(missing);
            }
        }

        // Consume the count.
        while (inbuf->data != d) {
            buffer_data *e = inbuf->data;
            inbuf->data = e->next;
            e->next = free_buffer_data;
            free_buffer_data = e;
        }
        d->bufp += used_in_d;
        d->size -= used_in_d;

        if (count < 0) {
            *special = count;
            return 0;
        }
        int left = count;
        while (left > 0) {
            buffer_data *h = inbuf->data;
            // Whole blocks are relinked, empty ones included; just the final part of a packet that
            // shares its block with the next one is copied.
            if (h->size <= left) {
                left -= h->size;
                move_blocks_before(outbuf, inbuf, h->next);
            } else {
                move_head_bytes(outbuf, inbuf, left);
                left = 0;
            }
        }
    }
}

// ---- Asking ----

int buf_empty_p(buffer *buf)
{
    for (buffer_data *d = buf->data; d != nullptr; d = d->next)
        if (d->size > 0)
            return 0;
    return 1;
}

int buf_empty(buffer *buf)
{
    if (buf->input == nullptr)
        abort();
    buf_input_data(buf, nullptr);
    return buf_empty_p(buf);
}

// Measures the memory held, a full block for each one queued however few bytes it carries;
// buf_length gives the bytes themselves.
int buf_count_mem(buffer *buf)
{
    int mem = 0;
    for (buffer_data *d = buf->data; d != nullptr; d = d->next)
        mem += BUFFER_DATA_SIZE;
    return mem;
}

int buf_chain_length(buffer_data *data)
{
    int size = 0;
    for (; data != nullptr; data = data->next)
        size += data->size;
    return size;
}

int buf_length(buffer *buf)
{
    return buf_chain_length(buf->data);
}

// ---- The stdio kind ----

struct stdio_buffer_closure {
    FILE *fp;
    int child_pid; // reaped at shutdown; 0 for none
};

// Ends of file become -1. Otherwise errno is used, which the callers clear before reading so that
// an old value is not reported, with EIO when it is still 0.
static int stdio_read_error(FILE *fp)
{
    if (feof(fp))
        return -1;
    return errno ? errno : EIO;
}

// Reads only what was asked: the stream buffers ahead, and a line read must
// never leave bytes past its newline in the queue.
static int stdio_buffer_input(void *closure, char *data, int need, int, int *got)
{
    auto *bc = static_cast<stdio_buffer_closure *>(closure);
    errno = 0;
    if (need <= 1) {
        int c = getc(bc->fp);
        if (c == EOF) {
            *got = 0;
            return stdio_read_error(bc->fp);
        }
        *data = static_cast<char>(c);
        *got = 1;
        return 0;
    }
    size_t n = fread(data, 1, static_cast<size_t>(need), bc->fp);
    *got = static_cast<int>(n);
    // A short read counts as success; the end of file behind it is reported by the next call.
    if (n == 0)
        return stdio_read_error(bc->fp);
    return 0;
}

static int stdio_buffer_output(void *closure, const char *data, int have, int *wrote)
{
    auto *bc = static_cast<stdio_buffer_closure *>(closure);
    *wrote = 0;
    // Repeats until the stream has taken everything, so this kind never writes short and suits
    // blocking mode alone.
    while (have > 0) {
        errno = 0;
        size_t n = fwrite(data, 1, static_cast<size_t>(have), bc->fp);
        if (n == 0)
            return errno ? errno : EIO;
        *wrote += static_cast<int>(n);
        data += n;
        have -= static_cast<int>(n);
    }
    return 0;
}

static int stdio_buffer_flush(void *closure)
{
    auto *bc = static_cast<stdio_buffer_closure *>(closure);
    errno = 0;
    if (fflush(bc->fp) != 0)
        return errno ? errno : EIO;
    return 0;
}

static int stdio_buffer_shutdown(buffer *buf)
{
    auto *bc = static_cast<stdio_buffer_closure *>(buf->closure);
    struct stat s;
    bool closefp = fstat(fileno(bc->fp), &s) == 0;
    bool is_socket = closefp && S_ISSOCK(s.st_mode);

    // Queued output has to go out before the stream closes. Clearing the hooks afterwards makes
    // later use of this buffer abort instead of touching a closed stream.
    if (buf->flush != nullptr) {
        buf_flush(buf, 1);
        buf->flush = nullptr;
    }
    if (buf->input != nullptr) {
        // On a socket, shutdown ends one direction of the connection itself, even where another
        // descriptor still refers to the same socket.
        if (is_socket)
            shutdown(fileno(bc->fp), SHUT_RD);
        buf->input = nullptr;
    } else if (buf->output != nullptr) {
        if (is_socket)
            shutdown(fileno(bc->fp), SHUT_WR);
        buf->output = nullptr;
    }
    if (closefp && fclose(bc->fp) == EOF) {
        if (!server_active)
            error(0, errno, "closing down connection to %s",
                  current_parsed_root && current_parsed_root->hostname
                      ? current_parsed_root->hostname : "");
    }
    // The wait comes after the close, since a child reading from this stream may not exit until it
    // sees end of file. An interrupted wait is repeated.
    if (bc->child_pid != 0) {
        int w;
        while (waitpid(bc->child_pid, &w, 0) == -1) {
            if (errno != EINTR) {
                error(0, errno, "waiting for process %d", bc->child_pid);
                break;
            }
        }
    }
    return 0;
}

buffer *stdio_buffer_initialize(FILE *fp, int child_pid, int input,
                                void (*memory_error)(buffer *))
{
    auto *bc = static_cast<stdio_buffer_closure *>(xmalloc(sizeof(stdio_buffer_closure)));
    bc->fp = fp;
    bc->child_pid = child_pid;
    return buf_initialize(input ? stdio_buffer_input : nullptr,
                          input ? nullptr : stdio_buffer_output,
                          input ? nullptr : stdio_buffer_flush, nullptr, stdio_buffer_shutdown,
                          memory_error, bc);
}

// Works on a stdio buffer only; a logging buffer around one has a different shutdown hook and
// aborts here.
FILE *stdio_buffer_get_file(buffer *buf)
{
    assert(buf->shutdown == stdio_buffer_shutdown);
    if (buf->shutdown != stdio_buffer_shutdown)
        abort();
    return static_cast<stdio_buffer_closure *>(buf->closure)->fp;
}

// ---- The file-descriptor kind ----

struct fd_buffer {
    int fd;
    int blocking;
};

static int fd_buffer_input(void *closure, char *data, int need, int size, int *got)
{
    auto *fb = static_cast<fd_buffer *>(closure);
    // A blocking read asks just for what is needed, so that it does not wait for bytes that may
    // never come; a nonblocking one can safely ask for all the room.
    size_t ask = fb->blocking ? static_cast<size_t>(need > 0 ? need : 1)
                              : static_cast<size_t>(size);
    ssize_t n = read(fb->fd, data, ask);
    *got = 0;
    if (n > 0) {
        *got = static_cast<int>(n);
        return 0;
    }
    if (n == 0)
        return -1;
    // Nothing available yet is success with *got at 0, distinct from end of input, which is -1.
    if (errno == EAGAIN || errno == EWOULDBLOCK)
        return 0;
    return errno;
}

static int fd_buffer_output(void *closure, const char *data, int have, int *wrote)
{
    auto *fb = static_cast<fd_buffer *>(closure);
    *wrote = 0;
    while (have > 0) {
        ssize_t n = write(fb->fd, data, static_cast<size_t>(have));
        if (n <= 0) {
            if (fb->blocking)
                return n == 0 ? EIO : errno;
            // A full pipe or socket in nonblocking mode is no error: *wrote tells how much went
            // out, and buf_send_output keeps the rest.
            if (n == 0 || errno == EAGAIN || errno == EWOULDBLOCK)
                return 0;
            return errno;
        }
        *wrote += static_cast<int>(n);
        data += n;
        have -= static_cast<int>(n);
    }
    return 0;
}

static int fd_buffer_flush(void *)
{
    return 0;
}

static int fd_buffer_block(void *closure, int block)
{
    auto *fb = static_cast<fd_buffer *>(closure);
    // The flags are read first so that changing O_NONBLOCK leaves the descriptor's other status
    // flags alone.
    int flags = fcntl(fb->fd, F_GETFL, 0);
    if (flags < 0)
        return errno;
    if (block)
        flags &= ~O_NONBLOCK;
    else
        flags |= O_NONBLOCK;
    if (fcntl(fb->fd, F_SETFL, flags) < 0)
        return errno;
    // Recorded only after fcntl succeeded, because the read and write hooks choose their behaviour
    // by it.
    fb->blocking = block;
    return 0;
}

// Frees only the closure and clears the pointer, so that buf_free does not free it twice. The
// descriptor stays open, and queued output is not sent.
static int fd_buffer_shutdown(buffer *buf)
{
    free(buf->closure);
    buf->closure = nullptr;
    return 0;
}

buffer *fd_buffer_initialize(int fd, int input, void (*memory_error)(buffer *))
{
    auto *fb = static_cast<fd_buffer *>(xmalloc(sizeof(fd_buffer)));
    fb->fd = fd;
    fb->blocking = 1;
    return buf_initialize(input ? fd_buffer_input : nullptr, input ? nullptr : fd_buffer_output,
                          input ? nullptr : fd_buffer_flush, fd_buffer_block, fd_buffer_shutdown,
                          memory_error, fb);
}

// ---- The logging kind ----

struct log_buffer {
    buffer *buf; // the wrapped buffer, whose own queue stays empty
    FILE *log;
};

static void log_bytes(FILE *log, const char *data, int n)
{
    if (n > 0 && fwrite(data, 1, static_cast<size_t>(n), log) != static_cast<size_t>(n))
        error(0, errno, "writing to log file");
}

// Calls the wrapped buffer's hook directly, bypassing its queue, and logs just the bytes that
// arrived. Trouble with the log is reported but does not fail the transfer.
static int log_buffer_input(void *closure, char *data, int need, int size, int *got)
{
    auto *lb = static_cast<log_buffer *>(closure);
    if (lb->buf->input == nullptr)
        abort();
    int status = lb->buf->input(lb->buf->closure, data, need, size, got);
    if (status != 0)
        return status;
    log_bytes(lb->log, data, *got);
    return 0;
}

static int log_buffer_output(void *closure, const char *data, int have, int *wrote)
{
    auto *lb = static_cast<log_buffer *>(closure);
    if (lb->buf->output == nullptr)
        abort();
    int status = lb->buf->output(lb->buf->closure, data, have, wrote);
    if (status != 0)
        return status;
    // Logs *wrote rather than have, so bytes left over from a short write are logged once, when
    // they really go out.
    log_bytes(lb->log, data, *wrote);
    return 0;
}

static int log_buffer_flush(void *closure)
{
    auto *lb = static_cast<log_buffer *>(closure);
    if (lb->buf->flush == nullptr)
        abort();
    if (fflush(lb->log) != 0)
        error(0, errno, "flushing log file");
    return lb->buf->flush(lb->buf->closure);
}

static int log_buffer_block(void *closure, int block)
{
    auto *lb = static_cast<log_buffer *>(closure);
    // Goes through the wrapped buffer's own mode switch, so that its nonblocking flag stays in
    // step with the outer one.
    return block ? set_block(lb->buf) : set_nonblock(lb->buf);
}

static int log_buffer_shutdown(buffer *buf)
{
    auto *lb = static_cast<log_buffer *>(buf->closure);
    // The wrapped buffer is shut down before the log closes, and its result is the one returned.
    // The outer queue is not sent here, so flush it first.
    int ret = buf_shutdown(lb->buf);
    if (fclose(lb->log) == EOF)
        error(0, errno, "closing log file");
    return ret;
}

// Takes over fp, which shutdown closes. The input flag must match the direction of the wrapped
// buffer, or the first transfer aborts.
buffer *log_buffer_initialize(buffer *buf, FILE *fp, int input, void (*memory_error)(buffer *))
{
    auto *lb = static_cast<log_buffer *>(xmalloc(sizeof(log_buffer)));
    lb->buf = buf;
    lb->log = fp;
    return buf_initialize(input ? log_buffer_input : nullptr,
                          input ? nullptr : log_buffer_output,
                          input ? nullptr : log_buffer_flush, log_buffer_block,
                          log_buffer_shutdown, memory_error, lb);
}

// Peels off logging layers, however many are nested, and recognises the kind beneath by its
// shutdown hook. Gives -1 for NULL and for buffers with no descriptor, such as memory-only ones.
int buf_get_fd(buffer *buf)
{
    while (buf != nullptr && buf->shutdown == log_buffer_shutdown)
        buf = static_cast<log_buffer *>(buf->closure)->buf;
    if (buf == nullptr)
        return -1;
    if (buf->shutdown == stdio_buffer_shutdown)
        return fileno(static_cast<stdio_buffer_closure *>(buf->closure)->fp);
    if (buf->shutdown == fd_buffer_shutdown)
        return static_cast<fd_buffer *>(buf->closure)->fd;
    return -1;
}
