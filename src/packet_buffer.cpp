// The packet kind of buffer: a stream cut into length-prefixed packets, each
// passed through a pair of translations (integrity wrapping, for one).
//
// On the wire a packet is N (2 bytes, most significant first) and N
// translated bytes; the translations see the plaintext form, L (2 bytes) and
// L data bytes, one block's worth of the stream at most.

#include "buffer.h"
#include "buffer_int.h"
#include "error.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// What an output translation may add to its input.
constexpr int TRANSLATION_SLACK = 100;
// The first hold area: a packet of a full block, with its slack and lengths.
constexpr int INITIAL_HOLD = BUFFER_DATA_SIZE + TRANSLATION_SLACK + 2;
// Output areas big enough for any packet the writer above produces.
constexpr int INPUT_WORK_AREA = BUFFER_DATA_SIZE + TRANSLATION_SLACK;
constexpr int OUTPUT_WORK_AREA = BUFFER_DATA_SIZE + TRANSLATION_SLACK + 4;

struct packetizing_buffer {
    buffer *buf; // the wrapped buffer, nearer to the connection
    int (*inpfn)(void *, const char *, char *, int);
    int (*outfn)(void *, const char *, char *, int, int *);
    void *fnclosure;
    int translated; // holdbuf holds translated data not yet handed out
    int holdsize;   // bytes of a packet received so far, or waiting data
    char *holdbuf;  // input buffers only: inline_hold, or grown for a longer packet
    int holdbufsize;
    char *holddata; // the next waiting translated byte
    // The first hold area lives in the record, so that freeing the buffer
    // (as a forked process does with its copies) frees it too.
    char inline_hold[INITIAL_HOLD];
};

int get_len16(const char *p)
{
    return static_cast<unsigned char>(p[0]) * 256 + static_cast<unsigned char>(p[1]);
}

void put_len16(char *p, int n)
{
    p[0] = static_cast<char>((n >> 8) & 0xff);
    p[1] = static_cast<char>(n & 0xff);
}

// Makes the hold area size bytes, keeping what it holds.
void grow_hold(packetizing_buffer *pb, int size)
{
    char *bigger = static_cast<char *>(xmalloc(static_cast<size_t>(size)));
    memcpy(bigger, pb->holdbuf, static_cast<size_t>(pb->holdsize));
    if (pb->holdbuf != pb->inline_hold)
        free(pb->holdbuf);
    pb->holdbuf = bigger;
    pb->holdbufsize = size;
}

// buf_read_data of the wrapped buffer, with its "no block" as ENOMEM.
int read_wrapped(packetizing_buffer *pb, int want, char **bytes, int *nread)
{
    int status = buf_read_data(pb->buf, want, bytes, nread);
    return status == -2 ? ENOMEM : status;
}

// Translates one whole packet of n bytes at src and hands its data to the
// reader: all of it, or size bytes with the rest held for the next call.
// 0 or the translation's error; *took gets what was handed out and *full
// says whether the rest is held.
int deliver_packet(packetizing_buffer *pb, const char *src, int n, char *data, int size,
                   int *took, bool *full)
{
    char area[INPUT_WORK_AREA];
    std::vector<char> big;
    char *out = area;
    if (n > INPUT_WORK_AREA) {
        big.resize(static_cast<size_t>(n));
        out = big.data();
    }
    int status = pb->inpfn(pb->fnclosure, src, out, n);
    if (status != 0)
        return status;
    int t = get_len16(out);
    if (t + 2 > n)
        error(1, 0, "Input translation failure");
    if (t > size) {
        memcpy(data, out + 2, static_cast<size_t>(size));
        memcpy(pb->holdbuf, out + 2 + size, static_cast<size_t>(t - size));
        pb->holddata = pb->holdbuf;
        pb->holdsize = t - size;
        pb->translated = 1;
        *took = size;
        *full = true;
        return 0;
    }
    memcpy(data, out + 2, static_cast<size_t>(t));
    pb->holdsize = 0;
    *took = t;
    *full = false;
    return 0;
}

int packetizing_buffer_input(void *closure, char *data, int need, int size, int *got)
{
    auto *pb = static_cast<packetizing_buffer *>(closure);
    *got = 0;

    // What the last packet left over goes out before anything is read.
    if (pb->translated && pb->holdsize > 0) {
        int copy = pb->holdsize;
        if (copy > size) {
            memcpy(data, pb->holddata, static_cast<size_t>(size));
            pb->holdsize -= size;
            pb->holddata += size;
            *got = size;
            return 0;
        }
        memcpy(data, pb->holddata, static_cast<size_t>(copy));
        pb->translated = 0;
        pb->holdsize = 0;
        data += copy;
        need -= copy;
        size -= copy;
        *got = copy;
    }

    while (need > 0 || *got == 0) {
        char *bytes;
        int nread;
        if (pb->holdsize < 2) {
            int status = read_wrapped(pb, 2 - pb->holdsize, &bytes, &nread);
            if (status != 0)
                return status;
            if (nread == 0)
                return 0;
            memcpy(pb->holdbuf + pb->holdsize, bytes, static_cast<size_t>(nread));
            pb->holdsize += nread;
            if (pb->holdsize < 2)
                continue;
        }

        int n = get_len16(pb->holdbuf);
        if (pb->holdbufsize < n + 2)
            grow_hold(pb, n + 2);

        // A packet that arrives whole is translated where it lies.
        const char *src = pb->holdbuf + 2;
        int missing = n + 2 - pb->holdsize;
        if (missing > 0) {
            int status = read_wrapped(pb, missing, &bytes, &nread);
            if (status != 0)
                return status;
            if (nread == 0)
                return 0;
            if (nread < missing) {
                memcpy(pb->holdbuf + pb->holdsize, bytes, static_cast<size_t>(nread));
                pb->holdsize += nread;
                continue;
            }
            if (pb->holdsize == 2) {
                src = bytes;
            } else {
                memcpy(pb->holdbuf + pb->holdsize, bytes, static_cast<size_t>(nread));
                pb->holdsize += nread;
            }
        }

        int took;
        bool full;
        int status = deliver_packet(pb, src, n, data, size, &took, &full);
        if (status != 0)
            return status;
        *got += took;
        if (full)
            return 0;
        data += took;
        need -= took;
        size -= took;
    }
    return 0;
}

int packetizing_buffer_output(void *closure, const char *data, int have, int *wrote)
{
    auto *pb = static_cast<packetizing_buffer *>(closure);
    // The queue above hands over one block at a time.
    if (have > BUFFER_DATA_SIZE)
        abort();

    char plain[BUFFER_DATA_SIZE + 2];
    put_len16(plain, have);
    memcpy(plain + 2, data, static_cast<size_t>(have));

    // A packet that fits a block is translated straight into a fresh one,
    // which is linked in without a copy.
    char area[OUTPUT_WORK_AREA];
    buffer_data *outdata = nullptr;
    char *out = area + 2;
    if (have + TRANSLATION_SLACK + 4 <= BUFFER_DATA_SIZE) {
        outdata = get_buffer_data();
        if (outdata == nullptr) {
            pb->buf->memory_error(pb->buf);
            return ENOMEM;
        }
        out = outdata->text + 2;
    }

    int translated = 0;
    int status = pb->outfn(pb->fnclosure, plain, out, have + 2, &translated);
    if (status != 0) {
        if (outdata != nullptr) {
            outdata->next = free_buffer_data;
            free_buffer_data = outdata;
        }
        return status;
    }
    if (translated < 0 || translated > have + 2 + TRANSLATION_SLACK)
        abort();
    put_len16(out - 2, translated);

    if (outdata == nullptr) {
        buf_output(pb->buf, area, static_cast<size_t>(translated + 2));
    } else {
        outdata->next = nullptr;
        outdata->bufp = outdata->text;
        outdata->size = translated + 2;
        buf_append_data(pb->buf, outdata, outdata);
    }
    *wrote = have;
    return buf_send_output(pb->buf);
}

int packetizing_buffer_flush(void *closure)
{
    auto *pb = static_cast<packetizing_buffer *>(closure);
    return buf_flush(pb->buf, 0);
}

int packetizing_buffer_block(void *closure, int block)
{
    auto *pb = static_cast<packetizing_buffer *>(closure);
    return block ? set_block(pb->buf) : set_nonblock(pb->buf);
}

int packetizing_buffer_shutdown(buffer *buf)
{
    auto *pb = static_cast<packetizing_buffer *>(buf->closure);
    // Nothing is read after the end: a grown hold area goes with it.
    if (pb->holdbuf != nullptr && pb->holdbuf != pb->inline_hold) {
        free(pb->holdbuf);
        pb->holdbuf = pb->inline_hold;
        pb->holdbufsize = INITIAL_HOLD;
    }
    pb->holdsize = 0;
    pb->translated = 0;
    return buf_shutdown(pb->buf);
}

} // namespace

buffer *packetizing_buffer_initialize(buffer *buf, int (*inpfn)(void *, const char *, char *, int),
                                      int (*outfn)(void *, const char *, char *, int, int *),
                                      void *fnclosure, void (*memory_error)(buffer *))
{
    auto *pb = static_cast<packetizing_buffer *>(xmalloc(sizeof(packetizing_buffer)));
    pb->buf = buf;
    pb->inpfn = inpfn;
    pb->outfn = inpfn != nullptr ? nullptr : outfn;
    pb->fnclosure = fnclosure;
    pb->translated = 0;
    pb->holdsize = 0;
    pb->holdbuf = nullptr;
    pb->holdbufsize = 0;
    pb->holddata = nullptr;
    if (inpfn != nullptr) {
        pb->holdbuf = pb->inline_hold;
        pb->holdbufsize = INITIAL_HOLD;
        return buf_initialize(packetizing_buffer_input, nullptr, nullptr,
                              packetizing_buffer_block, packetizing_buffer_shutdown,
                              memory_error, pb);
    }
    return buf_initialize(nullptr, packetizing_buffer_output, packetizing_buffer_flush,
                          packetizing_buffer_block, packetizing_buffer_shutdown, memory_error,
                          pb);
}
