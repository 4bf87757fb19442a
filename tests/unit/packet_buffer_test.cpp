// The packet buffer over a fake translation: every byte XORed with 0x5a and
// a trailer of `extra` bytes 0xee appended, which the input side checks and
// strips. The wire beneath is a script of chunks, so a test decides where
// the connection splits packets and when a non-blocking read finds nothing.

#include "buffer_int.h"
#include "testutil.h"

#include <cerrno>
#include <string>
#include <vector>

namespace {

struct fake_translation {
    int extra = 0;      // trailer bytes the output side adds
    int fail = 0;       // an error both sides return instead
    int lie_by = 0;     // the input side claims this many data bytes more
};

std::string xored(const char *p, size_t n)
{
    std::string s(p, n);
    for (char &c : s)
        c = static_cast<char>(c ^ 0x5a);
    return s;
}

int fake_in(void *closure, const char *input, char *output, int size)
{
    auto *t = static_cast<fake_translation *>(closure);
    if (t->fail)
        return t->fail;
    if (size < t->extra)
        return EINVAL;
    for (int i = size - t->extra; i < size; i++)
        if (static_cast<unsigned char>(input[i]) != 0xee)
            return EINVAL;
    std::string plain = xored(input, static_cast<size_t>(size - t->extra));
    if (t->lie_by) {
        int l = (static_cast<unsigned char>(plain[0]) << 8 | static_cast<unsigned char>(plain[1])) +
                t->lie_by;
        plain[0] = static_cast<char>(l >> 8);
        plain[1] = static_cast<char>(l);
    }
    memcpy(output, plain.data(), plain.size());
    return 0;
}

int fake_out(void *closure, const char *input, char *output, int size, int *translated)
{
    auto *t = static_cast<fake_translation *>(closure);
    if (t->fail)
        return t->fail;
    std::string s = xored(input, static_cast<size_t>(size)) +
                    std::string(static_cast<size_t>(t->extra), '\xee');
    memcpy(output, s.data(), s.size());
    *translated = static_cast<int>(s.size());
    return 0;
}

// A packet as a correct writer puts it on the wire.
std::string packet(const std::string &data, int extra = 0)
{
    std::string plain;
    plain += static_cast<char>(data.size() >> 8);
    plain += static_cast<char>(data.size() & 0xff);
    plain += data;
    std::string body = xored(plain.data(), plain.size()) + std::string(static_cast<size_t>(extra), '\xee');
    std::string p;
    p += static_cast<char>(body.size() >> 8);
    p += static_cast<char>(body.size() & 0xff);
    return p + body;
}

std::string pattern(size_t n, unsigned seed = 1)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; i++)
        s[i] = static_cast<char>((i * 131 + seed * 7) & 0xff);
    return s;
}

// The wire beneath an input packet buffer: each call hands out (part of)
// the next chunk; an empty chunk is a non-blocking read that finds nothing;
// after the last chunk comes `end` (-1: end of input, else an errno).
struct wire {
    std::vector<std::string> chunks;
    size_t next = 0, offset = 0;
    int end = -1;
};

int wire_input(void *closure, char *data, int, int size, int *got)
{
    auto *w = static_cast<wire *>(closure);
    *got = 0;
    if (w->next >= w->chunks.size())
        return w->end;
    const std::string &c = w->chunks[w->next];
    size_t n = std::min(static_cast<size_t>(size), c.size() - w->offset);
    memcpy(data, c.data() + w->offset, n);
    w->offset += n;
    if (w->offset == c.size()) {
        w->next++;
        w->offset = 0;
    }
    *got = static_cast<int>(n);
    return 0;
}

int wire_output(void *closure, const char *data, int have, int *wrote)
{
    static_cast<std::string *>(closure)->append(data, static_cast<size_t>(have));
    *wrote = have;
    return 0;
}

int no_flush(void *) { return 0; }
int block_calls;
int count_block(void *, int) { ++block_calls; return 0; }
int memory_errors;
void count_memory_error(buffer *) { ++memory_errors; }

// An input packet buffer over a scripted wire, or an output one into a
// string; both records freed at scope end (the closures belong to the test).
struct reader {
    fake_translation t;
    wire w;
    buffer *under, *pb;
    explicit reader(std::vector<std::string> chunks, int extra = 0)
    {
        t.extra = extra;
        w.chunks = std::move(chunks);
        under = buf_initialize(wire_input, nullptr, nullptr, count_block, nullptr,
                               count_memory_error, nullptr);
        under->closure = &w;
        pb = packetizing_buffer_initialize(under, fake_in, nullptr, &t, count_memory_error);
    }
    ~reader()
    {
        buf_shutdown(pb);
        under->closure = nullptr;
        buf_free(pb);
        buf_free(under);
    }
    // One call of the input operation, as the buffer above makes it.
    int call(char *data, int need, int size, int *got)
    {
        return pb->input(pb->closure, data, need, size, got);
    }
    // Everything up to end of input, read size bytes at a time.
    std::string drain(int size, int *final_status)
    {
        std::string all;
        std::vector<char> area(static_cast<size_t>(size));
        for (;;) {
            int got = 0;
            int status = call(area.data(), 1, size, &got);
            EXPECT_LE(got, size);
            all.append(area.data(), static_cast<size_t>(got));
            if (status != 0) {
                *final_status = status;
                return all;
            }
        }
    }
};

struct writer {
    fake_translation t;
    std::string out;
    buffer *under, *pb;
    explicit writer(int extra = 0)
    {
        t.extra = extra;
        under = buf_initialize(nullptr, wire_output, no_flush, count_block, nullptr,
                               count_memory_error, nullptr);
        under->closure = &out;
        pb = packetizing_buffer_initialize(under, nullptr, fake_out, &t, count_memory_error);
    }
    ~writer()
    {
        under->closure = nullptr;
        buf_free(pb);
        buf_free(under);
    }
    int send(const std::string &data)
    {
        buf_output(pb, data.data(), data.size());
        return buf_flush(pb, 1);
    }
};

// Splits text into pieces of n bytes.
std::vector<std::string> pieces(const std::string &text, size_t n)
{
    std::vector<std::string> v;
    for (size_t i = 0; i < text.size(); i += n)
        v.push_back(text.substr(i, n));
    return v;
}

// The pool's free list taken away, with the next refill failing: the next
// block anyone asks for is not there.
struct empty_pool {
    buffer_data *saved = free_buffer_data;
    empty_pool()
    {
        free_buffer_data = nullptr;
        buffer_fail_next_valloc = 1;
    }
    ~empty_pool()
    {
        free_buffer_data = saved;
        buffer_fail_next_valloc = 0;
    }
};

TEST(PacketOutput, EachBlockBecomesOnePacketOfItsTranslation)
{
    // Sizes 1, 4096 and the edges of a translation that fits a block
    // (3992 data bytes) or needs the work area (3993), with 0 and the
    // most a translation may add.
    for (int extra : {0, 7, 100}) {
        for (size_t n : {1u, 2u, 3992u, 3993u, 4095u, 4096u}) {
            writer w(extra);
            std::string data = pattern(n, static_cast<unsigned>(extra));
            ASSERT_EQ(w.send(data), 0);
            EXPECT_EQ(w.out, packet(data, extra)) << "size " << n << " extra " << extra;
        }
    }
}

TEST(PacketOutput, QueueOfSeveralBlocksGoesOutAsPacketsInOrder)
{
    writer w(3);
    std::string data = pattern(10000);
    ASSERT_EQ(w.send(data), 0);
    EXPECT_EQ(w.out, packet(data.substr(0, 4096), 3) + packet(data.substr(4096, 4096), 3) +
                         packet(data.substr(8192), 3));
}

TEST(PacketOutput, TranslationErrorAndMissingBlockAreResults)
{
    {
        writer w;
        w.t.fail = EPROTO;
        EXPECT_EQ(w.send("abc"), EPROTO);
        EXPECT_EQ(w.out, "");
    }
    {
        writer w;
        buf_output(w.pb, "abc", 3);
        int before = memory_errors;
        int status;
        {
            empty_pool none;
            status = buf_send_output(w.pb);
        }
        EXPECT_EQ(status, ENOMEM);
        EXPECT_EQ(memory_errors, before + 1);
        EXPECT_EQ(w.out, "");
    }
}

TEST(PacketOutput, BlockAndFlushReachTheWrappedBuffer)
{
    writer w;
    int before = block_calls;
    EXPECT_EQ(set_nonblock(w.pb), 0);
    EXPECT_EQ(w.under->nonblocking, 1);
    EXPECT_EQ(set_block(w.pb), 0);
    EXPECT_EQ(w.under->nonblocking, 0);
    EXPECT_EQ(block_calls, before + 2);
}

TEST(PacketOutputDeathTest, TranslationAddingMoreThan100BytesStops)
{
    EXPECT_DEATH(
        {
            writer w(101);
            w.send("x");
        },
        "");
}

TEST(PacketInput, RoundTripOfWhatTheWriterSent)
{
    for (size_t n : {1u, 4096u, 10000u}) {
        writer w(100);
        std::string data = pattern(n, 3);
        ASSERT_EQ(w.send(data), 0);
        reader r({w.out}, 100);
        int status = 0;
        EXPECT_EQ(r.drain(4096, &status), data) << "size " << n;
        EXPECT_EQ(status, -1);
    }
}

TEST(PacketInput, PacketsSplitByTheConnectionAreAssembled)
{
    std::string wire_bytes = packet("first packet", 5) + packet(pattern(300), 5) + packet("z", 5);
    std::string expect = "first packet" + pattern(300) + "z";
    // One byte per read, then pieces that cut lengths and bodies anywhere.
    for (size_t n : {1u, 2u, 3u, 7u, 100u}) {
        reader r(pieces(wire_bytes, n), 5);
        int status = 0;
        EXPECT_EQ(r.drain(4096, &status), expect) << "pieces of " << n;
        EXPECT_EQ(status, -1);
    }
}

TEST(PacketInput, NonBlockingReadsThatFindHalfAPacketDeliverNothing)
{
    std::string p = packet("hello", 0);
    // First length byte, nothing; second and two body bytes, nothing; rest.
    reader r({p.substr(0, 1), "", p.substr(1, 3), "", p.substr(4)});
    char area[64];
    int got = -1;
    EXPECT_EQ(r.call(area, 0, sizeof area, &got), 0);
    EXPECT_EQ(got, 0);
    EXPECT_EQ(r.call(area, 0, sizeof area, &got), 0);
    EXPECT_EQ(got, 0);
    EXPECT_EQ(r.call(area, 0, sizeof area, &got), 0);
    ASSERT_EQ(got, 5);
    EXPECT_EQ(std::string(area, 5), "hello");
}

TEST(PacketInput, ShortReadsGetTheRestBeforeTheNextPacket)
{
    reader r({packet("0123456789") + packet("next")});
    char area[16];
    std::vector<std::string> seen;
    for (int i = 0; i < 6; i++) {
        int got = 0;
        ASSERT_EQ(r.call(area, 1, 3, &got), 0);
        seen.emplace_back(area, static_cast<size_t>(got));
    }
    // What is held goes out alone, before anything more is read.
    EXPECT_EQ(seen, (std::vector<std::string>{"012", "345", "678", "9", "nex", "t"}));
}

TEST(PacketInput, OneCallGathersSeveralPacketsUpToNeed)
{
    reader r({packet("ab") + packet("cd") + packet("efgh")});
    char area[16];
    int got = 0;
    ASSERT_EQ(r.call(area, 5, sizeof area, &got), 0);
    EXPECT_EQ(std::string(area, static_cast<size_t>(got)), "abcdefgh");
}

TEST(PacketInput, LongestPacketGrowsTheHoldArea)
{
    // N = 65535: 65533 data bytes, handed out 4096 at a time.
    std::string data = pattern(65533, 9);
    std::string p = packet(data);
    ASSERT_EQ(static_cast<unsigned char>(p[0]), 0xff);
    ASSERT_EQ(static_cast<unsigned char>(p[1]), 0xff);
    for (size_t split : {p.size(), size_t{1000}}) {
        reader r(pieces(p + packet("end"), split));
        int status = 0;
        EXPECT_EQ(r.drain(4096, &status), data + "end") << "pieces of " << split;
        EXPECT_EQ(status, -1);
    }
}

TEST(PacketInput, ErrorsBeneathAndOfTheTranslationPassThrough)
{
    std::string p = packet("data");
    struct Case {
        std::vector<std::string> chunks;
        int end;
        int fail;
        int expect;
    } cases[] = {
        {{}, -1, 0, -1},                    // end of input between packets
        {{p.substr(0, 1)}, -1, 0, -1},      // end inside the length
        {{p.substr(0, 4)}, EIO, 0, EIO},    // read error inside the body
        {{p}, -1, EPROTO, EPROTO},          // the translation refuses
    };
    for (const auto &c : cases) {
        reader r(c.chunks);
        r.w.end = c.end;
        r.t.fail = c.fail;
        char area[16];
        int got = -1;
        EXPECT_EQ(r.call(area, 1, sizeof area, &got), c.expect);
        EXPECT_EQ(got, 0);
    }
}

TEST(PacketInput, NoBlockForTheWrappedBufferIsENOMEM)
{
    reader r({packet("x")});
    char area[16];
    int got = -1;
    int status;
    {
        empty_pool none;
        status = r.call(area, 1, sizeof area, &got);
    }
    EXPECT_EQ(status, ENOMEM);
    EXPECT_EQ(got, 0);
}

TEST(PacketInputDeathTest, InnerLengthBeyondThePacketIsFatal)
{
    EXPECT_EXIT(
        {
            reader r({packet("abc")});
            r.t.lie_by = 1;
            char area[16];
            int got;
            r.call(area, 1, sizeof area, &got);
        },
        ::testing::ExitedWithCode(1), "Input translation failure");
}

} // namespace
