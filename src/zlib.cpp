// Compressed streams and gzip members over zlib.

// Through the include path, not beside this file: our zlib.h then finds
// zlib's own behind it.
#include <zlib.h>
#include "buffer_int.h"
#include "error.h"

#include <cassert>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

// Adapts zlib to two uses: streams layered over a protocol buffer, and file contents packed as
// gzip members. compress_buffer_initialize builds a buffer whose callbacks run deflate or inflate
// and exchange the compressed side with the wrapped buffer; its shutdown callback ends the zlib
// stream before it shuts the wrapped buffer down. The gzip functions use raw deflate data and
// write or check header, CRC and length themselves. zlib failures are reported through
// compress_error, which passes errno on only for Z_ERRNO.
void compress_error(int status, int zstatus, z_stream *zstr, const char *msg)
{
    int hold_errno = errno;
    int errnum = zstatus == Z_ERRNO ? hold_errno : 0;
    if (zstr != nullptr && zstr->msg != nullptr)
        error(status, errnum, "%s: %s", msg, zstr->msg);
    else
        error(status, errnum, "%s: error %d", msg, zstatus);
}

namespace {

// Size of the stack area that one deflate call of the stream wrapper fills; longer output takes
// more rounds of the loops below.
constexpr size_t ZAREA = 4096;

// Closure of both kinds of wrapper. zstr is a deflate state for output and an inflate state for
// input; only the buffer's shutdown callback tells which.
struct compress_buffer {
    buffer *buf; // the wrapped buffer, nearer to the connection
    z_stream zstr;
};

// Deflates the data and appends whatever zlib emits to the wrapped buffer. zlib may hold input
// back to compress it better, so success does not mean that the peer can read it yet; that takes
// compress_buffer_flush.
int compress_buffer_output(void *closure, const char *data, int have, int *wrote)
{
    auto *cb = static_cast<compress_buffer *>(closure);
    cb->zstr.avail_in = static_cast<uInt>(have);
    cb->zstr.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data));
    while (cb->zstr.avail_in > 0) {
        char area[ZAREA];
        cb->zstr.avail_out = ZAREA;
        cb->zstr.next_out = reinterpret_cast<Bytef *>(area);
        int zstatus = deflate(&cb->zstr, Z_NO_FLUSH);
        if (zstatus != Z_OK) {
            compress_error(0, zstatus, &cb->zstr, "deflate");
            return EIO;
        }
        if (cb->zstr.avail_out != ZAREA)
            buf_output(cb->buf, area, ZAREA - cb->zstr.avail_out);
    }
    *wrote = have;
    return buf_send_output(cb->buf);
}

// Z_SYNC_FLUSH makes zlib give out all it holds, ending on a byte boundary, so the peer can
// inflate everything written so far. The wrapped buffer is flushed afterwards, since the bytes
// have only reached its queue by then.
int compress_buffer_flush(void *closure)
{
    auto *cb = static_cast<compress_buffer *>(closure);
    cb->zstr.avail_in = 0;
    cb->zstr.next_in = nullptr;
    for (;;) {
        char area[ZAREA];
        cb->zstr.avail_out = ZAREA;
        cb->zstr.next_out = reinterpret_cast<Bytef *>(area);
        int zstatus = deflate(&cb->zstr, Z_SYNC_FLUSH);
        // Nothing is left to emit, for instance when nothing was written since the last flush.
        // That is a normal end, not a failure.
        if (zstatus == Z_BUF_ERROR)
            break;
        if (zstatus != Z_OK) {
            compress_error(0, zstatus, &cb->zstr, "deflate flush");
            return EIO;
        }
        if (cb->zstr.avail_out != ZAREA)
            buf_output(cb->buf, area, ZAREA - cb->zstr.avail_out);
        // Room left in the area shows that zlib gave out everything; a full area may mean more is
        // waiting, so the loop goes round again.
        if (cb->zstr.avail_out != 0)
            break;
    }
    return buf_flush(cb->buf, 0);
}

// Blocking is a property of the wrapped buffer, which is nearer to the connection; this layer
// keeps no mode of its own.
int compress_buffer_block(void *closure, int block)
{
    auto *cb = static_cast<compress_buffer *>(closure);
    return block ? set_block(cb->buf) : set_nonblock(cb->buf);
}

// Inflates the reservoir (the wrapped buffer's first block) into the
// caller's area; reads more compressed bytes only when short of need.
int compress_buffer_input(void *closure, char *data, int need, int size, int *got)
{
    auto *cb = static_cast<compress_buffer *>(closure);
    buffer *under = cb->buf;
    if (under->input == nullptr)
        abort();
    // A wrapped buffer without a block gets an empty one, so that the code below can rely on a
    // reservoir that keeps compressed bytes between calls.
    if (under->data == nullptr) {
        buffer_data *d = get_buffer_data();
        if (d == nullptr) {
            under->memory_error(under);
            return -2;
        }
        d->next = nullptr;
        d->bufp = d->text;
        d->size = 0;
        under->data = d;
        under->last = d;
    }
    buffer_data *res = under->data;
    cb->zstr.avail_out = static_cast<uInt>(size);
    cb->zstr.next_out = reinterpret_cast<Bytef *>(data);
    *got = 0;
    for (;;) {
        bool ended = false;
        // Bytes left by an earlier call, or read ahead before the wrapper was made, are inflated
        // first. size and bufp are written back after the inner loop, so what this call does not
        // consume waits for the next one.
        cb->zstr.avail_in = static_cast<uInt>(res->size);
        cb->zstr.next_in = reinterpret_cast<Bytef *>(res->bufp);
        while (cb->zstr.avail_in > 0 && cb->zstr.avail_out > 0) {
            uInt in_before = cb->zstr.avail_in, out_before = cb->zstr.avail_out;
            int zstatus = inflate(&cb->zstr, Z_NO_FLUSH);
            if (zstatus == Z_STREAM_END) {
                ended = true;
                break;
            }
            // A call that neither takes nor gives cannot be repeated.
            if ((zstatus != Z_OK && zstatus != Z_BUF_ERROR)
                || (cb->zstr.avail_in == in_before && cb->zstr.avail_out == out_before)) {
                compress_error(0, zstatus, &cb->zstr, "inflate");
                return EIO;
            }
        }
        res->size = static_cast<int>(cb->zstr.avail_in);
        res->bufp = reinterpret_cast<char *>(cb->zstr.next_in);
        int produced = size - static_cast<int>(cb->zstr.avail_out);
        *got = produced;
        // Output inflated before the end of the stream is still delivered as success; -1 is
        // returned only when this call produced nothing.
        if (ended)
            return produced > 0 ? 0 : -1;
        // With need 100 and 60 bytes produced the loop goes on to read more; with need 0 a single
        // byte is enough to return.
        if (produced > 0 && produced >= need)
            return 0;
        if (cb->zstr.avail_out == 0)
            return 0;
        int nread = 0;
        // The inner loop stopped with output room left, so the reservoir is used up and can be
        // refilled from its start. One compressed byte is all that is demanded: compressed data
        // may be shorter than need, and insisting on need bytes could wait for data the peer never
        // sends.
        int status = under->input(under->closure, res->text, need > 0 ? 1 : 0,
                                  BUFFER_DATA_SIZE, &nread);
        if (status != 0)
            return status;
        // No bytes and no error: *got keeps what was inflated so far, which may be less than need
        // or 0.
        if (nread == 0)
            return 0;
        res->bufp = res->text;
        res->size = nread;
    }
}

// Compressed bytes still in the reservoir are not inflated any more; the stream state goes first,
// then the wrapped buffer is shut down.
int compress_buffer_shutdown_input(buffer *buf)
{
    auto *cb = static_cast<compress_buffer *>(buf->closure);
    int zstatus = inflateEnd(&cb->zstr);
    if (zstatus != Z_OK) {
        compress_error(0, zstatus, &cb->zstr, "inflateEnd");
        return EIO;
    }
    return buf_shutdown(cb->buf);
}

// The order matters: queued data goes through deflate, Z_FINISH writes the end of the stream,
// deflateEnd frees the state, and then the wrapped buffer is flushed and shut down. Shutting it
// down earlier would cut off the stream's tail.
int compress_buffer_shutdown_output(buffer *buf)
{
    auto *cb = static_cast<compress_buffer *>(buf->closure);
    // What is still queued here goes into the stream before it ends.
    if (buf->data != nullptr) {
        int status = buf_send_output(buf);
        if (status != 0)
            return status;
    }
    cb->zstr.avail_in = 0;
    cb->zstr.next_in = nullptr;
    int zstatus;
    // Z_OK under Z_FINISH means that the output did not fit into the area, so the call is repeated
    // with an empty one until Z_STREAM_END.
    do {
        char area[ZAREA];
        cb->zstr.avail_out = ZAREA;
        cb->zstr.next_out = reinterpret_cast<Bytef *>(area);
        zstatus = deflate(&cb->zstr, Z_FINISH);
        if (zstatus != Z_OK && zstatus != Z_STREAM_END) {
            compress_error(0, zstatus, &cb->zstr, "deflate finish");
            return EIO;
        }
        if (cb->zstr.avail_out != ZAREA)
            buf_output(cb->buf, area, ZAREA - cb->zstr.avail_out);
    } while (zstatus != Z_STREAM_END);
    zstatus = deflateEnd(&cb->zstr);
    if (zstatus != Z_OK) {
        compress_error(0, zstatus, &cb->zstr, "deflateEnd");
        return EIO;
    }
    int status = buf_flush(cb->buf, 1);
    if (status != 0)
        return status;
    return buf_shutdown(cb->buf);
}

} // namespace

buffer *compress_buffer_initialize(buffer *buf, int input, int level,
                                   void (*memory_error)(buffer *))
{
    auto *cb = static_cast<compress_buffer *>(xmalloc(sizeof(compress_buffer)));
    // The zeroes matter to zlib: null zalloc and zfree select its default allocator, and
    // inflateInit may look at next_in and avail_in.
    memset(cb, 0, sizeof *cb);
    cb->buf = buf;
    int zstatus = input ? inflateInit(&cb->zstr) : deflateInit(&cb->zstr, level);
    if (zstatus != Z_OK)
        compress_error(1, zstatus, &cb->zstr, "compression initialization");
    // The reservoir is the wrapped buffer's first block: what it read ahead
    // must fit there.
    if (input) {
        assert(buf->data == nullptr || buf->data->next == nullptr);
        // The same rule as the assert, which disappears when NDEBUG is defined; this test holds in
        // such builds too.
        if (buf->data != nullptr && buf->data->next != nullptr)
            abort();
    }
    if (input)
        return buf_initialize(compress_buffer_input, nullptr, nullptr, compress_buffer_block,
                              compress_buffer_shutdown_input, memory_error, cb);
    return buf_initialize(nullptr, compress_buffer_output, compress_buffer_flush,
                          compress_buffer_block, compress_buffer_shutdown_output, memory_error,
                          cb);
}

// The shutdown callback tells which zlib state to end; a buffer with another callback is just
// freed, and cb is not used for it. The result of deflateEnd is ignored because it reports an
// error when unfinished output is thrown away, which is what is wanted here.
void compress_buffer_free_copy(buffer *buf)
{
    auto *cb = static_cast<compress_buffer *>(buf->closure);
    if (buf->shutdown == compress_buffer_shutdown_output)
        deflateEnd(&cb->zstr);
    else if (buf->shutdown == compress_buffer_shutdown_input)
        inflateEnd(&cb->zstr);
    buf_free(buf);
}

// ---- gzip members ----

namespace {

// Stores the least significant byte first, as the gzip trailer needs: 0x01020304 becomes 04 03 02
// 01.
void put_le32(unsigned char *p, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        p[i] = static_cast<unsigned char>(v >> (8 * i));
}

// Each byte is widened to uint32_t before its shift; as a plain int, a high p[3] shifted by 24
// would run into the sign bit.
uint32_t get_le32(const unsigned char *p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8
           | static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// Writes all of n bytes.
bool write_whole(int fd, const unsigned char *p, size_t n)
{
    // write may take fewer bytes than offered, so p and n move on by w; a call interrupted by a
    // signal before it took anything is repeated.
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0) {
            // A return of 0 sets no errno, so one is supplied for the caller's message.
            if (w == 0)
                errno = ENOSPC;
            return false;
        }
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

} // namespace

// Builds the member in memory: a 10-byte header, raw deflate data, then 8 bytes of CRC and length.
// A read of 0 bytes switches deflate to Z_FINISH. *buf and *size may have changed even when 1 is
// returned, so the caller must go on with the new pair; *len is set only on success.
int read_and_gzip(int fd, const char *fullname, unsigned char **buf, size_t *size, size_t *len,
                  int level)
{
    // Makes room for the header and gives the doubling below a start; doubling a *size of 0 would
    // stay at 0.
    if (*size < 1024) {
        *buf = static_cast<unsigned char *>(xrealloc(*buf, 1024));
        *size = 1024;
    }
    static const unsigned char header[10] = {0x1f, 0x8b, 8, 0, 0, 0, 0, 0, 0, 255};
    memcpy(*buf, header, sizeof header);

    z_stream zstr{};
    // Negative window bits ask for raw deflate data without zlib's own header and checksum, since
    // the gzip framing is written here.
    int zstatus = deflateInit2(&zstr, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    uLong crc = crc32(0, nullptr, 0);
    if (zstatus != Z_OK) {
        compress_error(0, zstatus, &zstr, fullname);
        return 1;
    }
    size_t out = sizeof header;
    unsigned long total = 0;
    bool finished = false;
    while (!finished) {
        unsigned char in[8192];
        ssize_t nread = read(fd, in, sizeof in);
        if (nread < 0) {
            error(0, errno, "cannot read %s", fullname);
            deflateEnd(&zstr);
            return 1;
        }
        // CRC and total cover the uncompressed bytes; the last read, of 0 bytes, changes neither.
        crc = crc32(crc, in, static_cast<uInt>(nread));
        total += static_cast<unsigned long>(nread);
        zstr.next_in = in;
        zstr.avail_in = static_cast<uInt>(nread);
        int flush = nread == 0 ? Z_FINISH : Z_NO_FLUSH;
        do {
            // Doubles once per round: a buffer of 1024 bytes holding the header becomes 2048, with
            // 2038 free. Less than 4096 is still enough, because a round that fills its room comes
            // back here and doubles again.
            if (*size - out < 4096) {
                *size *= 2;
                *buf = static_cast<unsigned char *>(xrealloc(*buf, *size));
            }
            size_t room = *size - out;
            zstr.next_out = *buf + out;
            zstr.avail_out = static_cast<uInt>(room);
            zstatus = deflate(&zstr, flush);
            out = *size - zstr.avail_out;
            if (zstatus == Z_STREAM_END) {
                finished = true;
                break;
            }
            // Z_BUF_ERROR: nothing more to emit for now.
            if (zstatus != Z_OK && zstatus != Z_BUF_ERROR) {
                compress_error(0, zstatus, &zstr, fullname);
                deflateEnd(&zstr);
                return 1;
            }
        } while (zstr.avail_out == 0 || (flush == Z_FINISH && !finished));
    }
    if (*size - out < 8) {
        *size = out + 8;
        *buf = static_cast<unsigned char *>(xrealloc(*buf, *size));
    }
    put_le32(*buf + out, static_cast<uint32_t>(crc));
    // gzip keeps the length modulo 2^32, so the cast drops the high bits on purpose: 4294967301
    // bytes are stored as 5.
    put_le32(*buf + out + 4, static_cast<uint32_t>(total));
    *len = out + 8;
    zstatus = deflateEnd(&zstr);
    if (zstatus != Z_OK)
        compress_error(0, zstatus, &zstr, fullname);
    return 0;
}

namespace {

// Where the deflate data starts, past the optional header fields; 0 after a
// message.
size_t gzip_data_start(const char *fullname, const unsigned char *buf, size_t size)
{
    // The fixed header takes 10 bytes, so a valid start is at least 10 and 0 is free to mean
    // failure.
    if (size < 10) {
        error(0, 0, "gzipped data too small - lacks complete header");
        return 0;
    }
    if (buf[0] != 0x1f || buf[1] != 0x8b) {
        error(0, 0, "gzipped data does not start with gzip identification");
        return 0;
    }
    if (buf[2] != 8) {
        error(0, 0, "only the deflate compression method is supported");
        return 0;
    }
    size_t pos = 10;
    int flags = buf[3];
    // The optional fields are passed in the order gzip stores them: extra field, file name,
    // comment, header CRC. Another order would leave pos in the wrong place.
    if (flags & 4) {
        if (pos + 2 >= size) {
            error(0, 0, "%s lacks proper gzip XLEN field", fullname);
            return 0;
        }
        size_t xlen = buf[pos] | static_cast<size_t>(buf[pos + 1]) << 8;
        // With XLEN 5, pos goes from 10 to 17: two length bytes and five bytes of data.
        pos += 2 + xlen;
        if (pos > size) {
            error(0, 0, "%s lacks proper gzip \"extra field\"", fullname);
            return 0;
        }
    }
    if (flags & 8) {
        // pos can equal size after the extra field; then no terminator can follow and the name
        // counts as bad.
        const void *nul = pos < size ? memchr(buf + pos, '\0', size - pos) : nullptr;
        if (nul == nullptr) {
            error(0, 0, "%s has bad gzip filename field", fullname);
            return 0;
        }
        pos = static_cast<size_t>(static_cast<const unsigned char *>(nul) - buf) + 1;
    }
    if (flags & 16) {
        const void *nul = pos < size ? memchr(buf + pos, '\0', size - pos) : nullptr;
        if (nul == nullptr) {
            error(0, 0, "%s has bad gzip comment field", fullname);
            return 0;
        }
        pos = static_cast<size_t>(static_cast<const unsigned char *>(nul) - buf) + 1;
    }
    if (flags & 2) {
        pos += 2;
        if (pos > size) {
            error(0, 0, "%s has bad gzip CRC16 field", fullname);
            return 0;
        }
    }
    if (pos >= size) {
        error(0, 0, "gzip data incomplete for %s (no data)", fullname);
        return 0;
    }
    return pos;
}

// The most output the member can honestly hold: its stored length plus the
// multiples of 2^32 that deflate's expansion limit allows.
uint64_t output_cap(const unsigned char *buf, size_t start, size_t size)
{
    // The last four bytes hold the length modulo 2^32; less than 8 bytes cannot hold a trailer, so
    // 0 is taken.
    uint64_t stored = size - start >= 8 ? get_le32(buf + size - 4) : 0;
    uint64_t most = 1032 * static_cast<uint64_t>(size - start);
    if (stored >= most)
        return stored;
    // For 5000000 bytes of data, most is 5160000000, so a stored length of 1000 allows 1000 + 2^32
    // = 4294968296 bytes. For small members the quotient is 0 and the stored length itself is the
    // cap.
    return stored + (most - stored) / (uint64_t{1} << 32) * (uint64_t{1} << 32);
}

} // namespace

// Output is written while it is inflated, and the CRC and length are compared only at the end. A
// return of 1 can therefore leave part or all of the output in fd, and the caller must not take it
// for the file.
int gunzip_and_write(int fd, const char *fullname, unsigned char *buf, size_t size)
{
    size_t start = gzip_data_start(fullname, buf, size);
    if (start == 0)
        return 1;
    z_stream zstr{};
    int zstatus = inflateInit2(&zstr, -15);
    if (zstatus != Z_OK)
        compress_error(1, zstatus, &zstr, fullname);
    uint64_t cap = output_cap(buf, start, size);
    zstr.next_in = buf + start;
    size_t left = size - start;
    uLong crc = crc32(0, nullptr, 0);
    uint64_t total = 0;
    int result = 0;
    for (;;) {
        // zlib's counts are 32-bit: feed huge members in pieces.
        if (zstr.avail_in == 0 && left > 0) {
            uInt piece = left > (1u << 30) ? (1u << 30) : static_cast<uInt>(left);
            // next_in needs no change: zlib has moved it to the end of the last piece, where the
            // next one begins.
            zstr.avail_in = piece;
            left -= piece;
        }
        unsigned char area[32768];
        zstr.next_out = area;
        zstr.avail_out = sizeof area;
        zstatus = inflate(&zstr, Z_NO_FLUSH);
        // Z_BUF_ERROR is a failure here: the output area is empty in each round, so no progress
        // means that the input ran out before the stream ended.
        if (zstatus != Z_OK && zstatus != Z_STREAM_END) {
            compress_error(0, zstatus, &zstr, fullname);
            result = 1;
            break;
        }
        size_t n = sizeof area - zstr.avail_out;
        if (total + n > cap) {
            error(0, 0, "invalid length uncompressing %s", fullname);
            result = 1;
            break;
        }
        if (n > 0 && !write_whole(fd, area, n)) {
            error(0, errno, "writing decompressed file %s", fullname);
            result = 1;
            break;
        }
        crc = crc32(crc, area, static_cast<uInt>(n));
        total += n;
        if (zstatus == Z_STREAM_END)
            break;
    }
    size_t consumed = static_cast<size_t>(zstr.next_in - (buf + start));
    zstatus = inflateEnd(&zstr);
    if (zstatus != Z_OK)
        compress_error(0, zstatus, &zstr, fullname);
    if (result != 0)
        return result;
    // Exactly the 8-byte trailer must follow the deflate data. A cut trailer is refused, and so
    // are extra bytes such as a second member.
    if (size - start - consumed != 8) {
        error(0, 0, "gzip data incomplete for %s (no trailer)", fullname);
        return 1;
    }
    const unsigned char *trailer = buf + start + consumed;
    if (get_le32(trailer) != static_cast<uint32_t>(crc)) {
        error(0, 0, "CRC error uncompressing %s", fullname);
        return 1;
    }
    if (get_le32(trailer + 4) != static_cast<uint32_t>(total)) {
        error(0, 0, "invalid length uncompressing %s", fullname);
        return 1;
    }
    return 0;
}
