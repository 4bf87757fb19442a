// Compression: the compressed stream between two ends over pipes, and gzip
// members against the system's gzip.

#include "zlib.h"
#include "buffer_int.h"
#include "testutil.h"

#include <random>

namespace {

using testutil::err_of;

// Gives back what a shell command writes when fed the input. popen connects one direction only, so
// the input goes through a temporary file and a redirection, and the output is read from the pipe.
std::string run_filter(const std::string &cmd, const std::string &input)
{
    char in_name[] = "/tmp/zlibtestXXXXXX";
    int fd = mkstemp(in_name);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, input.data(), input.size()), static_cast<ssize_t>(input.size()));
    close(fd);
    std::string full = cmd + " < " + in_name;
    FILE *p = popen(full.c_str(), "r");
    std::string out;
    char chunk[65536];
    size_t n;
    // Read by count, not as text, because compressed data may contain zero bytes.
    while ((n = fread(chunk, 1, sizeof chunk, p)) > 0)
        out.append(chunk, n);
    // Waits for the command to end, so the input file is no longer in use when it is removed.
    EXPECT_EQ(pclose(p), 0) << cmd;
    unlink(in_name);
    return out;
}

bool have_gzip()
{
    return system("gzip --version >/dev/null 2>&1") == 0;
}

// The same seed gives the same bytes in each run, so a failure can be repeated. Such data hardly
// shrinks, which makes it the opposite case to the long runs of one letter.
std::string random_bytes(size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (auto &c : s)
        c = static_cast<char>(rng());
    return s;
}

// Our member of the given contents.
std::string gzip_ours(const std::string &text, int level = 6)
{
    char name[] = "/tmp/zlibtestXXXXXX";
    int fd = mkstemp(name);
    EXPECT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    // The write left the offset at the end of the file, so it goes back to the start before the
    // descriptor is handed over for reading.
    lseek(fd, 0, SEEK_SET);
    // The name can go at once: the open descriptor keeps the file alive until the close below.
    unlink(name);
    unsigned char *buf = nullptr;
    // size is the room allocated and len the part in use. The member is cut at len, not at size,
    // and the buffer is the caller's to free.
    size_t size = 0, len = 0;
    EXPECT_EQ(read_and_gzip(fd, "f", &buf, &size, &len, level), 0);
    EXPECT_GE(size, 1024u);
    close(fd);
    std::string member(reinterpret_cast<char *>(buf), len);
    free(buf);
    return member;
}

// What one call of gunzip_and_write left behind: its return value, the bytes it wrote and its
// error output.
struct unpacked {
    int result;
    std::string out, err;
};

unpacked gunzip_ours(const std::string &member)
{
    FILE *f = tmpfile();
    unpacked u{};
    // The function takes a non-const pointer, so it gets a private copy and the caller's member
    // stays as it was.
    std::string copy = member;
    u.err = err_of([&] {
        u.result = gunzip_and_write(fileno(f), "f",
                                    reinterpret_cast<unsigned char *>(copy.data()), copy.size());
    });
    // The data was written through the descriptor, so the same descriptor is moved back to the
    // start to read it again.
    lseek(fileno(f), 0, SEEK_SET);
    u.out = testutil::slurp_fd(fileno(f));
    fclose(f);
    return u;
}

TEST(GzipMember, OursReadByTheSystemGzip)
{
    if (!have_gzip())
        SKIP_UNLESS_CI("gzip not installed");
    // The sizes run from nothing to one mebibyte, with both incompressible and highly repetitive
    // contents.
    const std::string texts[] = {
        "", std::string(100, 'a'), random_bytes(101, 1), random_bytes(1 << 20, 2),
        std::string(1 << 20, '\0'),
    };
    for (const auto &t : texts) {
        SCOPED_TRACE(t.size());
        std::string m = gzip_ours(t);
        // The fixed ten-byte header: two identification bytes, method 8 for deflate, then zero
        // flags, time and extra flags, and 255 for an unknown system. The explicit length is
        // needed because of the zero bytes inside.
        EXPECT_EQ(m.substr(0, 10), std::string("\x1f\x8b\x08\0\0\0\0\0\0\xff", 10));
        // A plain comparison inside EXPECT_TRUE keeps a failure from printing up to a mebibyte of
        // binary data.
        EXPECT_TRUE(run_filter("gzip -dc", m) == t);
        unpacked u = gunzip_ours(m);
        EXPECT_EQ(u.result, 0);
        EXPECT_EQ(u.err, "");
        EXPECT_TRUE(u.out == t);
    }
    // The empty member: header, the end of an empty deflate stream, CRC 0, length 0.
    std::string empty = gzip_ours("");
    EXPECT_EQ(empty.substr(empty.size() - 8), std::string(8, '\0'));
}

TEST(GzipMember, SystemGzipReadByUs)
{
    if (!have_gzip())
        SKIP_UNLESS_CI("gzip not installed");
    // 350000 bytes in one member: a part that can't be compressed, then a long run of one letter.
    std::string text = random_bytes(300000, 3) + std::string(50000, 'z');
    for (const char *cmd : {"gzip -c", "gzip -cN -9", "gzip -c -1"}) {
        SCOPED_TRACE(cmd);
        unpacked u = gunzip_ours(run_filter(cmd, text));
        EXPECT_EQ(u.result, 0);
        EXPECT_EQ(u.err, "");
        EXPECT_TRUE(u.out == text);
    }
}

// Builds a member with chosen header flags: 3 + 1 + 6 bytes make up the fixed header, then come
// the optional fields and the rest. The flag bits used below are 2 for a header CRC, 4 for an
// extra field, 8 for a name and 16 for a comment.
std::string with_header(unsigned char flags, const std::string &fields, const std::string &rest)
{
    std::string h("\x1f\x8b\x08", 3);
    h += static_cast<char>(flags);
    h += std::string("\0\0\0\0\0\xff", 6);
    return h + fields + rest;
}

// One member and what unpacking it must give. An err of "*" stands for some message whose wording
// is left open.
struct member_case {
    const char *what;
    std::string member;
    int result;
    std::string err;
};

TEST(GzipMember, OptionalFieldsAndDamage)
{
    const std::string good = gzip_ours("hello, world\n");
    const std::string body = good.substr(10); // deflate data and trailer
    std::string bad_crc = good;
    // The trailer is eight bytes, the CRC and then the length, four bytes each and lowest byte
    // first. Size minus 8 therefore hits the CRC and size minus 4 the length, and flipping one bit
    // is enough to be noticed.
    bad_crc[bad_crc.size() - 8] ^= 1;
    std::string bad_len = good;
    bad_len[bad_len.size() - 4] ^= 1;
    std::string damaged = good;
    // The first byte after the header. Its bits 1 and 2 give the block type, and both being set
    // means type 3, which deflate reserves.
    damaged[10] = '\xff'; // an invalid block type
    const std::string big = gzip_ours(std::string(100000, 'x'));
    std::string longer = big; // stored length 10: the rest is refused unwritten
    // The bytes 0a 00 00 00 read as 10, while the data unpacks to 100000.
    longer.replace(longer.size() - 4, 4, std::string("\x0a\0\0\0", 4));
    const std::string hello = "hello, world\n";
    // The first three rows are accepted. The header CRC must be present, but its value isn't
    // compared, so a wrong one passes. The cut extra field announces 9 bytes and has 3. After the
    // deflate data exactly eight bytes must remain: fewer, one more or a whole second member all
    // give the "no trailer" message.
    const member_case cases[] = {
        {"name and comment", with_header(8 | 16, std::string("n.txt\0a comment\0", 16), body), 0, ""},
        {"wrong header CRC", with_header(2, "\xde\xad", body), 0, ""},
        {"extra field", with_header(4, std::string("\3\0abc", 5), body), 0, ""},
        {"too small", good.substr(0, 9), 1, "zub: gzipped data too small - lacks complete header\n"},
        {"no magic", "x" + good.substr(1), 1, "zub: gzipped data does not start with gzip identification\n"},
        {"not deflate", good.substr(0, 2) + "\x07" + good.substr(3), 1,
         "zub: only the deflate compression method is supported\n"},
        {"XLEN cut", with_header(4, "\3", ""), 1, "zub: f lacks proper gzip XLEN field\n"},
        {"extra field cut", with_header(4, std::string("\x09\0abc", 5), ""), 1,
         "zub: f lacks proper gzip \"extra field\"\n"},
        {"name unterminated", with_header(8, "name", ""), 1, "zub: f has bad gzip filename field\n"},
        {"comment unterminated", with_header(16, "text", ""), 1, "zub: f has bad gzip comment field\n"},
        {"header CRC cut", with_header(2, "\1", ""), 1, "zub: f has bad gzip CRC16 field\n"},
        {"no data", good.substr(0, 10), 1, "zub: gzip data incomplete for f (no data)\n"},
        {"no trailer", good.substr(0, good.size() - 8), 1, "zub: gzip data incomplete for f (no trailer)\n"},
        {"extra byte", good + "x", 1, "zub: gzip data incomplete for f (no trailer)\n"},
        {"second member", good + good, 1, "zub: gzip data incomplete for f (no trailer)\n"},
        {"CRC", bad_crc, 1, "zub: CRC error uncompressing f\n"},
        {"length", bad_len, 1, "zub: invalid length uncompressing f\n"},
        {"over-long data", longer, 1, "zub: invalid length uncompressing f\n"},
        {"cut-off data", good.substr(0, 12), 1, "*"},
        {"damaged data", damaged, 1, "zub: f: invalid block type\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        unpacked u = gunzip_ours(c.member);
        EXPECT_EQ(u.result, c.result);
        if (c.err == "*")
            EXPECT_NE(u.err, "");
        else
            EXPECT_EQ(u.err, c.err);
        if (c.result == 0) {
            EXPECT_EQ(u.out, hello);
        }
        if (std::string(c.what) == "over-long data") {
            // Failing isn't enough here: no more than the announced 10 bytes may have reached the
            // file.
            EXPECT_LE(u.out.size(), 10u);
        }
    }
}

TEST(GzipMember, WriteFailureIsReported)
{
    std::string m = gzip_ours(std::string(100000, 'w'));
    // On this device each write fails for lack of space, which gives a write error without filling
    // a disk.
    int fd = open("/dev/full", O_WRONLY);
    if (fd < 0)
        GTEST_SKIP() << "no /dev/full";
    // Neither 0 nor 1, so a result that was never assigned can't pass for either outcome.
    int r = -1;
    std::string err = err_of([&] {
        r = gunzip_and_write(fd, "f", reinterpret_cast<unsigned char *>(m.data()), m.size());
    });
    close(fd);
    EXPECT_EQ(r, 1);
    EXPECT_EQ(err, "zub: writing decompressed file f: No space left on device\n");
}

// ---- The compressed stream ----

struct stream_pair {
    // The pipe's two ends: 0 is read by in, 1 is written by out.
    int to_peer[2];
    buffer *out = nullptr, *in = nullptr;
    // Builds the two ends in one process: out compresses onto a descriptor buffer, in decompresses
    // from a stdio buffer on the other end of the pipe. As reader and writer share a process, a
    // test must keep what is in flight small enough for the pipe.
    stream_pair(int level)
    {
        EXPECT_EQ(pipe(to_peer), 0);
        out = compress_buffer_initialize(fd_buffer_initialize(to_peer[1], 0, nullptr), 0, level,
                                         nullptr);
        in = compress_buffer_initialize(
            stdio_buffer_initialize(fdopen(to_peer[0], "r"), 0, 1, nullptr), 1, 0, nullptr);
    }
    // Relies on the compressing buffer's closure starting with a pointer to the buffer below it.
    // Call it before buf_free(b), since the pointer is read out of b, and the lower buffer has to
    // be freed separately.
    buffer *under(buffer *b) { return *static_cast<buffer **>(b->closure); }
    void finish()
    {
        buffer *u = under(out);
        EXPECT_EQ(buf_shutdown(out), 0);
        buf_free(out);
        buf_free(u);
        close(to_peer[1]);
        u = under(in);
        EXPECT_EQ(buf_shutdown(in), 0);
        buf_free(in);
        buf_free(u);
    }
};

TEST(CompressStream, EachFlushIsReadableAndShutdownEndsTheStream)
{
    stream_pair s(6);
    for (const char *req : {"Root /r\n", "Directory .\n", "noop\n"}) {
        buf_output0(s.out, req);
        ASSERT_EQ(buf_flush(s.out, 1), 0);
        char *line = nullptr;
        int len = 0;
        // Nothing more is sent before this read: the flush must have made
        // the whole line available to the peer.
        ASSERT_EQ(buf_read_line(s.in, &line, &len), 0);
        // The line comes back without its newline, so it is put back for the comparison.
        EXPECT_EQ(std::string(line) + "\n", req);
        free(line);
    }
    // Not flushed on purpose: the shutdown has to send what is still pending.
    buf_output0(s.out, "last");
    buffer *u = s.under(s.out);
    EXPECT_EQ(buf_shutdown(s.out), 0);
    buf_free(s.out);
    buf_free(u);
    // Without this close the reader would never see the end of the pipe.
    close(s.to_peer[1]);
    char *data = nullptr;
    int got = 0;
    // Asks for up to 100 bytes and gets the 4 that are there.
    ASSERT_EQ(buf_read_data(s.in, 100, &data, &got), 0);
    EXPECT_EQ(std::string(data, static_cast<size_t>(got)), "last");
    // -1 reports the end of the stream, as distinct from 0 for data and a positive error number.
    EXPECT_EQ(buf_read_data(s.in, 100, &data, &got), -1);
    u = s.under(s.in);
    EXPECT_EQ(buf_shutdown(s.in), 0);
    buf_free(s.in);
    buf_free(u);
}

TEST(CompressStream, RandomSizesAtEveryLevel)
{
    std::mt19937 rng(102);
    for (int level : {1, 6, 9}) {
        SCOPED_TRACE(level);
        // The generator has a fixed seed, so the sizes are the same in each run with the same
        // library.
        size_t n = std::uniform_int_distribution<size_t>(0, 1 << 20)(rng);
        std::string text = random_bytes(n / 2, static_cast<unsigned>(level)) + std::string(n - n / 2, 'p');
        int p[2];
        ASSERT_EQ(pipe(p), 0);
        // The writer needs its own process: the data can exceed what a pipe holds, and a single
        // process would block in a flush with nobody reading.
        pid_t pid = fork();
        if (pid == 0) {
            close(p[0]);
            buffer *fdb = fd_buffer_initialize(p[1], 0, nullptr);
            buffer *out = compress_buffer_initialize(fdb, 0, level, nullptr);
            // Flushes after each piece of at most 70000 bytes; a text of 150000 would go out as
            // 70000, 70000 and 10000.
            for (size_t at = 0; at < text.size(); at += 70000) {
                buf_output(out, text.data() + at, std::min<size_t>(70000, text.size() - at));
                if (buf_flush(out, 1) != 0)
                    _exit(2);
            }
            // The exit code tells a failed flush (2) from a failed shutdown (3). _exit leaves out
            // the exit handlers and stdio buffers copied from the parent.
            _exit(buf_shutdown(out) == 0 ? 0 : 3);
        }
        // The parent's copy of the write end must go, or the read loop would wait forever after
        // the child has finished.
        close(p[1]);
        buffer *in = compress_buffer_initialize(
            stdio_buffer_initialize(fdopen(p[0], "r"), 0, 1, nullptr), 1, 0, nullptr);
        std::string got;
        char *data = nullptr;
        int cnt = 0;
        int r;
        while ((r = buf_read_data(in, 65536, &data, &cnt)) == 0)
            got.append(data, static_cast<size_t>(cnt));
        EXPECT_EQ(r, -1);
        EXPECT_TRUE(got == text) << got.size() << " of " << text.size();
        int st = 0;
        waitpid(pid, &st, 0);
        // A zero status means a normal exit with code 0, so it covers the writer's flushes and its
        // shutdown.
        EXPECT_EQ(st, 0);
        buffer *u = *static_cast<buffer **>(in->closure);
        buf_shutdown(in);
        buf_free(in);
        buf_free(u);
    }
}

TEST(CompressStream, GarbageGivesEioNotALoop)
{
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    ASSERT_EQ(write(p[1], "this is not zlib data at all\n", 29), 29);
    close(p[1]);
    buffer *fdb = fd_buffer_initialize(p[0], 1, nullptr);
    buffer *in = compress_buffer_initialize(fdb, 1, 0, nullptr);
    char *data = nullptr;
    int got = 0;
    int r = 0;
    std::string err = err_of([&] { r = buf_read_data(in, 10, &data, &got); });
    // A damaged stream is an error number, not -1, so the caller can tell it from a proper end.
    EXPECT_EQ(r, EIO);
    // Tests for a prefix only, leaving the rest of the text to zlib.
    EXPECT_EQ(err.rfind("zub: inflate: ", 0), 0u) << err;
    buf_shutdown(in);
    buf_free(in);
    buf_free(fdb);
    close(p[0]);
}

TEST(CompressStream, NonBlockingReaderWithNothingThere)
{
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    buffer *rawin = fd_buffer_initialize(p[0], 1, nullptr);
    buffer *in = compress_buffer_initialize(rawin, 1, 0, nullptr);
    ASSERT_EQ(set_nonblock(in), 0);
    // The mode has to reach the buffer below, as that one does the actual reading.
    EXPECT_EQ(rawin->nonblocking, 1);
    int count = -1;
    // An empty pipe gives 0 with a count of 0, meaning nothing yet. That differs from -1, which
    // the end of the stream gives further down.
    EXPECT_EQ(buf_input_data(in, &count), 0);
    EXPECT_EQ(count, 0);
    buffer *rawout = fd_buffer_initialize(p[1], 0, nullptr);
    buffer *out = compress_buffer_initialize(rawout, 0, 9, nullptr);
    // A flush with nothing pending still leaves the stream readable.
    ASSERT_EQ(buf_flush(out, 1), 0);
    buf_output0(out, "reply\n");
    ASSERT_EQ(buf_flush(out, 1), 0);
    EXPECT_EQ(buf_input_data(in, &count), 0);
    // The six bytes of "reply\n": the earlier empty flush adds nothing to the count.
    EXPECT_EQ(count, 6);
    EXPECT_EQ(buf_input_data(in, &count), 0);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(buf_shutdown(out), 0);
    // The shutdown ended the compressed stream; closing the write end also ends the pipe, and the
    // next read reports -1.
    close(p[1]);
    EXPECT_EQ(buf_input_data(in, &count), -1);
    EXPECT_EQ(buf_shutdown(in), 0);
    buf_free(out);
    buf_free(rawout);
    buf_free(in);
    buf_free(rawin);
    close(p[0]);
}

} // namespace
