// The transport buffers: placement of bytes in blocks, lines and counted
// packets across block boundaries, the kinds over pipes and sockets, the
// logging wrapper, and what happens when the block pool runs dry.

#include "buffer_int.h"
#include "testutil.h"

#include <sys/socket.h>

#include <csignal>
#include <cstdint>
#include <random>

namespace {

using testutil::err_of;

// Joins the queued bytes of all blocks. It starts at bufp, not at the start of a block's text,
// because bytes already taken from the front are no longer part of the queue.
std::string contents(const buffer *b)
{
    std::string s;
    for (buffer_data *d = b->data; d; d = d->next)
        s.append(d->bufp, static_cast<size_t>(d->size));
    return s;
}

// The number of queued bytes in each block, in order; an empty block shows as 0.
std::vector<int> sizes(const buffer *b)
{
    std::vector<int> v;
    for (buffer_data *d = b->data; d; d = d->next)
        v.push_back(d->size);
    return v;
}

int memory_errors;
// Returns instead of ending the process, so that a test can look at what the failed operation gave
// back.
void count_memory_error(buffer *) { ++memory_errors; }

// A buffer owned by the test; freed (not shut down) at scope end.
struct owned {
    // Copying is deleted because two owners would free the same buffer. The conversion operator
    // lets an owned be passed straight to the buf_ functions.
    buffer *b;
    explicit owned(buffer *p) : b(p) {}
    ~owned() { buf_free(b); }
    owned(const owned &) = delete;
    owned &operator=(const owned &) = delete;
    buffer *operator->() const { return b; }
    operator buffer *() const { return b; }
};

// An in-memory queue with one block per chunk, so that tests choose where
// the block boundaries fall.
buffer *queue_of(const std::vector<std::string> &chunks)
{
    // Each chunk is first written to a buffer of its own and its block then moved over, since
    // output straight to b would fill the room left in the last block. An empty chunk yields an
    // empty block. The caller frees the result.
    buffer *b = buf_nonio_initialize(count_memory_error);
    for (const auto &c : chunks) {
        buffer *piece = buf_nonio_initialize(count_memory_error);
        buf_output(piece, c.data(), c.size());
        buf_append_buffer(b, piece);
        buf_free(piece);
    }
    return b;
}

// The count as it lies in memory: four bytes in the machine's own byte order.
std::string count_bytes(int32_t n)
{
    return std::string(reinterpret_cast<const char *>(&n), sizeof n);
}

struct pipe_pair {
    // -1 marks an end that is not open, either because pipe failed or because the end was closed
    // early.
    int r = -1, w = -1;
    pipe_pair()
    {
        int p[2];
        if (pipe(p) == 0) {
            r = p[0];
            w = p[1];
        }
    }
    ~pipe_pair()
    {
        if (r >= 0)
            close(r);
        if (w >= 0)
            close(w);
    }
    void close_w()
    {
        close(w);
        // Forgetting the number keeps the destructor from closing it again, when it might already
        // belong to another file.
        w = -1;
    }
    void close_r()
    {
        close(r);
        r = -1;
    }
    void put(const std::string &s) const
    {
        // Nobody reads while this writes, so s has to fit into the pipe or the test would hang.
        ASSERT_EQ(write(w, s.data(), s.size()), static_cast<ssize_t>(s.size()));
    }
};

// Reads to the end, so for a pipe the writing end must be closed first.
std::string read_all(int fd)
{
    return testutil::slurp_fd(fd);
}

// Takes every block off the free list so that the next refill is reached;
// gives them back at scope end.
struct drained_pool {
    buffer_data *saved;
    // Constructed just before the operation under test, since a block released later would give
    // the pool something to hand out again.
    drained_pool() : saved(free_buffer_data) { free_buffer_data = nullptr; }
    ~drained_pool()
    {
        // Blocks may have come back to the list since the constructor ran, so the saved ones are
        // hung on behind them instead of replacing them.
        buffer_data **tail = &free_buffer_data;
        while (*tail)
            tail = &(*tail)->next;
        *tail = saved;
        // If the operation never reached a refill, the request to fail would otherwise hit a later
        // test.
        buffer_fail_next_valloc = 0;
    }
};

// ---- Placement ----

struct placement_case {
    const char *what;
    int before;  // bytes already in one block (-1: empty queue)
    size_t add;
    std::vector<int> after;
};

TEST(BufferOutput, PiecesThatDoNotFitStartNewBlocks)
{
    // With 4000 bytes in a block 96 more fit and 97 start a new one, leaving the room unused. In
    // the fourth case 5000 bytes meet 100 free: they fill a new block of 4096 and put 904 in
    // another. Even zero bytes give an empty queue a block.
    const placement_case cases[] = {
        {"fits in the free room", 10, 20, {30}},
        {"fills the room exactly", 4000, 96, {4096}},
        {"one byte too many", 4000, 97, {4000, 97}},
        {"904 past a block onto 100 free", 3996, 4096 + 904, {3996, 4096, 904}},
        {"nothing onto an empty queue", -1, 0, {0}},
        {"two blocks onto an empty queue", -1, 8192, {4096, 4096}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        owned b(buf_nonio_initialize(count_memory_error));
        std::string expect;
        if (c.before >= 0) {
            expect.assign(static_cast<size_t>(c.before), 'o');
            buf_output(b, expect.data(), expect.size());
        }
        std::string more(c.add, 'n');
        // Letters repeat every 26 bytes, and 4096 is no multiple of 26, so blocks swapped or
        // copied twice would show in the comparison.
        for (size_t i = 0; i < more.size(); i++)
            more[i] = static_cast<char>('a' + i % 26);
        buf_output(b, more.data(), more.size());
        expect += more;
        EXPECT_EQ(sizes(b), c.after);
        EXPECT_EQ(contents(b), expect);
        EXPECT_EQ(buf_length(b), static_cast<int>(expect.size()));
    }
}

TEST(BufferOutput, AppendCharUsesTheRoomLeft)
{
    owned b(buf_nonio_initialize(count_memory_error));
    // One byte short of a block: y fills it and z has to open the next.
    std::string full(4095, 'x');
    buf_output(b, full.data(), full.size());
    buf_append_char(b, 'y');
    buf_append_char(b, 'z');
    EXPECT_EQ(sizes(b), (std::vector<int>{4096, 1}));
    EXPECT_EQ(contents(b), full + "yz");
}

// buf_count_mem goes by blocks, 4096 for each, whatever they hold. buf_empty_p goes by bytes, so a
// queue with only an empty block is still empty.
TEST(BufferAsk, CountMemCountsEmptyBlocksToo)
{
    owned b(buf_nonio_initialize(count_memory_error));
    EXPECT_EQ(buf_count_mem(b), 0);
    EXPECT_TRUE(buf_empty_p(b));
    buf_output(b, "", 0);
    EXPECT_EQ(buf_count_mem(b), 4096);
    EXPECT_TRUE(buf_empty_p(b));
    buf_output(b, std::string(5000, 'q').data(), 5000);
    EXPECT_EQ(sizes(b), (std::vector<int>{0, 4096, 904}));
    // The empty block is too small for 5000 bytes and stays in front, so 12288 bytes are counted
    // for 5000 in use.
    EXPECT_EQ(buf_count_mem(b), 3 * 4096);
    EXPECT_FALSE(buf_empty_p(b));
}

// ---- Lines ----

struct lines_case {
    // The blocks of the input, the letter put before each line, and what must then be in the
    // output and left in the input.
    const char *what;
    std::vector<std::string> chunks;
    int command;
    std::string out, left;
};

TEST(BufferCopyLines, CompleteLinesMoveAndTheRestStays)
{
    const lines_case cases[] = {
        {"one line and a partial one", {"a\nb"}, 'M', "M a\n", "b"},
        {"lines across blocks", {"he", "llo\nwo", "rld\n"}, 'E', "E hello\nE world\n", ""},
        {"empty lines", {"\n\n"}, 'M', "M \nM \n", ""},
        {"no newline at all", {"abc", "def"}, 'M', "", "abcdef"},
        {"newline at a block's end", {"x\n", "y"}, 'M', "M x\n", "y"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        owned in(queue_of(c.chunks));
        owned out(buf_nonio_initialize(count_memory_error));
        buf_copy_lines(out, in, c.command);
        EXPECT_EQ(contents(out), c.out);
        EXPECT_EQ(contents(in), c.left);
        // The queue must stay usable after its blocks moved away.
        buf_output0(in, "!\n");
        buf_copy_lines(out, in, c.command);
        // The added text completes the line that was left over: after "a\nb" the rest "b" becomes
        // "M b!". With nothing left over, the line is just "!".
        EXPECT_EQ(contents(out), c.out + static_cast<char>(c.command) + " " + c.left + "!\n");
        EXPECT_EQ(contents(in), "");
    }
}

TEST(BufferReadLine, LinesFromADescriptor)
{
    pipe_pair p;
    p.put("first\n\nlast");
    // Without a writer the reader meets the end behind "last" instead of waiting for more.
    p.close_w();
    owned in(fd_buffer_initialize(p.r, 1, count_memory_error));
    char *line = nullptr;
    // A value no line can have, so that the check below proves the call has set it.
    int len = -7;
    ASSERT_EQ(buf_read_line(in, &line, &len), 0);
    EXPECT_STREQ(line, "first");
    EXPECT_EQ(len, 5);
    free(line);
    ASSERT_EQ(buf_read_line(in, &line, &len), 0);
    EXPECT_STREQ(line, "");
    EXPECT_EQ(len, 0);
    free(line);
    // The end came before a newline: the result is -1, and the partial line stays queued instead
    // of being returned.
    EXPECT_EQ(buf_read_line(in, &line, &len), -1);
    EXPECT_EQ(contents(in), "last");
}

// A line of 10000 bytes covers two full blocks and part of a third, and must come back joined.
TEST(BufferReadLine, LongLineAcrossBlocks)
{
    pipe_pair p;
    std::string big(10000, 'L');
    // A second process writes, so the test does not depend on how much the pipe can hold.
    pid_t pid = fork();
    if (pid == 0) {
        close(p.r);
        std::string s = big + "\nafter\n";
        if (write(p.w, s.data(), s.size()) != static_cast<ssize_t>(s.size()))
            _exit(1);
        _exit(0);
    }
    p.close_w();
    owned in(fd_buffer_initialize(p.r, 1, count_memory_error));
    char *line = nullptr;
    int len = 0;
    ASSERT_EQ(buf_read_line(in, &line, &len), 0);
    EXPECT_EQ(len, 10000);
    EXPECT_EQ(std::string(line), big);
    free(line);
    // The length pointer may be null.
    ASSERT_EQ(buf_read_line(in, &line, nullptr), 0);
    EXPECT_STREQ(line, "after");
    free(line);
    int st = 0;
    waitpid(pid, &st, 0);
    EXPECT_EQ(st, 0);
}

// The cap stops a line as soon as it is known to be too long, without
// waiting for a newline that may never come; shorter lines pass.
TEST(BufferReadLine, MaxRefusesLongLinesBeforeTheirEnd)
{
    pipe_pair p;
    pid_t pid = fork();
    if (pid == 0) {
        close(p.r);
        std::string s = std::string(100, 'a') + "\n" + std::string(100, 'b') + "\n";
        if (write(p.w, s.data(), s.size()) != static_cast<ssize_t>(s.size()))
            _exit(1);
        // A writer that never ends its line: the reader must not wait for it.
        std::string endless(20000, 'x');
        if (write(p.w, endless.data(), endless.size()) != static_cast<ssize_t>(endless.size()))
            _exit(1);
        // Keeps the pipe open without a newline or an end, so a reader that waited for either
        // would hang here.
        pause();
        _exit(0);
    }
    p.close_w();
    owned in(fd_buffer_initialize(p.r, 1, count_memory_error));
    char *line = nullptr;
    int len = 0;
    // The limit is inclusive and does not count the newline: 100 bytes pass at 100.
    ASSERT_EQ(buf_read_line_max(in, &line, &len, 100), 0);
    EXPECT_EQ(len, 100);
    free(line);
    // A refused line stays queued, which is why the next call with a larger limit still gets it.
    EXPECT_EQ(buf_read_line_max(in, &line, &len, 99), -2);
    ASSERT_EQ(buf_read_line_max(in, &line, &len, 100), 0);
    EXPECT_EQ(std::string(line), std::string(100, 'b'));
    free(line);
    EXPECT_EQ(buf_read_line_max(in, &line, &len, 10000), -2);
    // The child is in pause and would never end by itself, so waitpid needs the kill first.
    kill(pid, SIGKILL);
    int st = 0;
    waitpid(pid, &st, 0);
}

// A stdio-kind line read must leave what follows the newline in the
// stream, not in the queue: a wrapper reading the same stream relies on it.
TEST(BufferReadLine, StdioQueueHoldsNoMoreThanTheLine)
{
    pipe_pair p;
    p.put("hello\nrest of it");
    p.close_w();
    // The stream gets a descriptor of its own, so that closing it leaves p.r for the destructor of
    // p.
    FILE *fp = fdopen(dup(p.r), "r");
    ASSERT_NE(fp, nullptr);
    owned in(stdio_buffer_initialize(fp, 0, 1, count_memory_error));
    char *line = nullptr;
    ASSERT_EQ(buf_read_line(in, &line, nullptr), 0);
    EXPECT_STREQ(line, "hello");
    free(line);
    EXPECT_EQ(buf_length(in), 0);
    char rest[64] = {};
    // Read straight from the stream, past the buffer: the 10 bytes behind the newline must all
    // still be there.
    EXPECT_EQ(fread(rest, 1, sizeof rest, fp), 10u);
    EXPECT_STREQ(rest, "rest of it");
    EXPECT_EQ(buf_shutdown(in), 0);
}

// ---- Pieces ----

TEST(BufferReadData, ReturnsAtMostTheFirstNonEmptyBlock)
{
    // The empty first block must be skipped, not reported as no data.
    owned in(queue_of({"", "abc", "defghij"}));
    in->input = [](void *, char *, int, int, int *) { return EIO; }; // must not be called
    char *data = nullptr;
    int got = -1;
    ASSERT_EQ(buf_read_data(in, 10, &data, &got), 0);
    EXPECT_EQ(std::string(data, static_cast<size_t>(got)), "abc");
    // Only 4 of the second block's 7 bytes are asked for; the other 3 stay at its front for the
    // next call. The data pointer refers to the queue's own block, so it is not freed.
    ASSERT_EQ(buf_read_data(in, 4, &data, &got), 0);
    EXPECT_EQ(std::string(data, static_cast<size_t>(got)), "defg");
    ASSERT_EQ(buf_read_data(in, 10, &data, &got), 0);
    EXPECT_EQ(std::string(data, static_cast<size_t>(got)), "hij");
    // Drained: the next call reads, and its error comes back.
    EXPECT_EQ(buf_read_data(in, 10, &data, &got), EIO);
    in->input = nullptr;
}

TEST(BufferReadData, NonBlockingNothingThenEnd)
{
    pipe_pair p;
    owned in(fd_buffer_initialize(p.r, 1, count_memory_error));
    ASSERT_EQ(set_nonblock(in), 0);
    EXPECT_EQ(in->nonblocking, 1);
    // Both the buffer's flag and the descriptor's mode have to change.
    EXPECT_TRUE(fcntl(p.r, F_GETFL) & O_NONBLOCK);
    char *data = nullptr;
    int got = -1;
    // An open but empty pipe is success with zero bytes; only a closed one gives -1, as checked
    // further down.
    EXPECT_EQ(buf_read_data(in, 100, &data, &got), 0);
    EXPECT_EQ(got, 0);
    int count = -1;
    EXPECT_EQ(buf_input_data(in, &count), 0);
    EXPECT_EQ(count, 0);
    p.put("xyz");
    EXPECT_EQ(buf_input_data(in, &count), 0);
    // count is what this call added. The bytes are only queued, and the read below takes them out.
    EXPECT_EQ(count, 3);
    ASSERT_EQ(buf_read_data(in, 100, &data, &got), 0);
    EXPECT_EQ(std::string(data, static_cast<size_t>(got)), "xyz");
    p.close_w();
    EXPECT_EQ(buf_read_data(in, 100, &data, &got), -1);
    EXPECT_EQ(buf_input_data(in, &count), -1);
    ASSERT_EQ(set_block(in), 0);
    EXPECT_FALSE(fcntl(p.r, F_GETFL) & O_NONBLOCK);
}

// ---- Counted packets ----

struct counted_case {
    // result is the number of bytes still missing before copying can go on, or 0 when a special
    // count was met; special is then that negative count and otherwise 0.
    const char *what;
    std::vector<std::string> chunks;
    int result, special;
    std::string out, left;
};

TEST(BufferCopyCounted, PacketsSpecialsAndIncompleteOnes)
{
    const std::string c10 = count_bytes(10), c3 = count_bytes(3), c2 = count_bytes(2);
    const std::string c0 = count_bytes(0), m1 = count_bytes(-1), m2 = count_bytes(-2);
    // An empty queue lacks a whole count, 4 bytes, and three bytes of one lack 1. A count of 10
    // followed by 4 bytes lacks 6. After a complete packet the next count is awaited, hence 4
    // again.
    const counted_case cases[] = {
        {"empty queue", {}, 4, 0, "", ""},
        {"three bytes of a count", {c10.substr(0, 3)}, 1, 0, "", c10.substr(0, 3)},
        {"count 10 then 4 bytes", {c10 + "abcd"}, 6, 0, "", c10 + "abcd"},
        {"special -2", {m2}, 0, -2, "", ""},
        {"count 0", {c0}, 4, 0, "", ""},
        {"two packets, count split over blocks",
         {c3.substr(0, 1), c3.substr(1) + "ab", "c" + c2.substr(0, 2), c2.substr(2), "de"},
         4, 0, "abcde", ""},
        {"packet, special, packet", {c3 + "abc" + m1 + c2 + "xy"}, 0, -1, "abc", c2 + "xy"},
        {"packet ending at a block's end", {c3 + "abc", c2, "xy"}, 4, 0, "abcxy", ""},
        {"second packet incomplete", {c3 + "abc" + c10 + "12"}, 8, 0, "abc", c10 + "12"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        owned in(queue_of(c.chunks));
        owned out(buf_nonio_initialize(count_memory_error));
        // No case expects 99, so the call must set special even when it meets none.
        int special = 99;
        EXPECT_EQ(buf_copy_counted(out, in, &special), c.result);
        EXPECT_EQ(special, c.special);
        EXPECT_EQ(contents(out), c.out);
        // An incomplete packet stays queued together with its count, so that a later call can
        // start over once more bytes are there. What follows a special count also stays.
        EXPECT_EQ(contents(in), c.left);
    }
}

TEST(BufferSendCounted, PacketsCrossAPipeAndAreRelayed)
{
    pipe_pair p;
    {
        owned out(fd_buffer_initialize(p.w, 0, count_memory_error));
        ASSERT_EQ(buf_send_counted(out), 0); // nothing queued: count 0
        std::string big(5000, 'B');
        buf_output(out, big.data(), big.size());
        buf_output0(out, "tail");
        // The count covers everything queued since the last one, so the 5000 and the 4 bytes form
        // one packet of 5004.
        ASSERT_EQ(buf_send_counted(out), 0);
        ASSERT_EQ(buf_send_special_count(out, -2), 0);
        buf_output0(out, "z");
        ASSERT_EQ(buf_flush(out, 1), 0);
        EXPECT_EQ(buf_length(out), 0);
    }
    p.close_w();
    owned in(fd_buffer_initialize(p.r, 1, count_memory_error));
    // Each call blocks until some bytes arrive, and the loop ends with the -1 at the end of the
    // pipe. That end exists only because the write end was closed above.
    while (buf_input_data(in, nullptr) == 0) {
    }
    // Count 0, count 5004 and its bytes, the special count, and z: 5017 bytes.
    EXPECT_EQ(buf_length(in), 4 + 4 + 5004 + 4 + 1);
    owned relay(buf_nonio_initialize(count_memory_error));
    int special = 0;
    // The packet of count 0 adds nothing and does not stop the copy; the special count does,
    // leaving z in the queue.
    EXPECT_EQ(buf_copy_counted(relay, in, &special), 0);
    EXPECT_EQ(special, -2);
    EXPECT_EQ(contents(relay), std::string(5000, 'B') + "tail");
    EXPECT_EQ(contents(in), "z");
}

// ---- Sending ----

TEST(BufferSend, NonBlockingWriterKeepsTheRestUntilThePeerReads)
{
    pipe_pair p;
    owned out(fd_buffer_initialize(p.w, 0, count_memory_error));
    ASSERT_EQ(set_nonblock(out), 0);
    std::mt19937 rng(20);
    // Random bytes, so that a piece lost, repeated or moved between two partial writes cannot go
    // unnoticed.
    std::string sent(1 << 20, '\0');
    for (auto &ch : sent)
        ch = static_cast<char>(rng());
    buf_output(out, sent.data(), sent.size());
    // A full pipe is no error for a non-blocking buffer: the call returns 0 and keeps the unsent
    // rest queued.
    ASSERT_EQ(buf_send_output(out), 0);
    int left = buf_length(out);
    EXPECT_GT(left, 0); // the pipe holds far less than 1 MiB
    // One thread plays both sides, so a blocking read on an empty pipe would stop the test for
    // good.
    fcntl(p.r, F_SETFL, O_NONBLOCK);
    std::string got;
    char chunk[65536];
    while (got.size() < sent.size()) {
        ssize_t n = read(p.r, chunk, sizeof chunk);
        // A read of the empty pipe gives -1 here, which only means that the next send has to
        // supply more.
        if (n > 0)
            got.append(chunk, static_cast<size_t>(n));
        ASSERT_EQ(buf_send_output(out), 0);
    }
    EXPECT_EQ(buf_length(out), 0);
    EXPECT_EQ(out->data, nullptr);
    EXPECT_TRUE(got == sent);
}

TEST(BufferSend, FlushWithBlockRestoresNonBlockingAfterFailure)
{
    struct sigaction ign {}, old {};
    // The default action of SIGPIPE would end the process; ignored, the write fails with EPIPE
    // instead.
    ign.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ign, &old);
    pipe_pair p;
    owned out(fd_buffer_initialize(p.w, 0, count_memory_error));
    ASSERT_EQ(set_nonblock(out), 0);
    buf_output0(out, "into nowhere");
    // A second argument of 1 makes the flush block until all is sent. The buffer must be
    // non-blocking again afterwards, on success as well as on failure.
    ASSERT_EQ(buf_flush(out, 1), 0);
    EXPECT_EQ(out->nonblocking, 1);
    EXPECT_TRUE(fcntl(p.w, F_GETFL) & O_NONBLOCK);
    p.close_r();
    buf_output0(out, "into nowhere");
    EXPECT_EQ(buf_flush(out, 1), EPIPE);
    EXPECT_EQ(out->nonblocking, 1);
    EXPECT_TRUE(fcntl(p.w, F_GETFL) & O_NONBLOCK);
    EXPECT_EQ(out->data, nullptr); // a failed send discards the queue
    sigaction(SIGPIPE, &old, nullptr);
}

// ---- Stdio kind on a socket ----

TEST(BufferStdio, ShutdownOnASocketEndsTheRightSide)
{
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    FILE *w = fdopen(dup(sv[0]), "w");
    FILE *r = fdopen(dup(sv[0]), "r");
    // Only the two streams now hold this end of the socket.
    close(sv[0]);
    owned out(stdio_buffer_initialize(w, 0, 0, count_memory_error));
    owned in(stdio_buffer_initialize(r, 0, 1, count_memory_error));
    EXPECT_EQ(stdio_buffer_get_file(out), w);
    buf_output0(out, "bye\n");
    // Shutdown flushes, shuts the sending side: the peer sees the bytes
    // and then the end.
    EXPECT_EQ(buf_shutdown(out), 0);
    // The stream for reading still has the same end open, so closing the output alone would not
    // show the peer an end. It takes a shutdown of the sending side.
    EXPECT_EQ(read_all(sv[1]), "bye\n");
    ASSERT_EQ(write(sv[1], "ping\n", 5), 5);
    char *line = nullptr;
    ASSERT_EQ(buf_read_line(in, &line, nullptr), 0);
    EXPECT_STREQ(line, "ping");
    free(line);
    // The input side's shutdown ends the receiving side: the peer's
    // writes now fail.
    EXPECT_EQ(buf_shutdown(in), 0);
    struct sigaction ign {}, old {};
    ign.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ign, &old);
    EXPECT_EQ(write(sv[1], "x", 1), -1);
    EXPECT_EQ(errno, EPIPE);
    sigaction(SIGPIPE, &old, nullptr);
    close(sv[1]);
}

// Does nothing, but a signal with a handler interrupts a system call, while by default SIGUSR1
// would end the process.
void note_signal(int) {}

TEST(BufferStdio, ShutdownReapsTheChildAcrossInterruptions)
{
    struct sigaction sa {}, old {};
    sa.sa_handler = note_signal; // no SA_RESTART: waitpid sees EINTR
    sigaction(SIGUSR1, &sa, &old);
    pipe_pair p;
    pid_t child = fork();
    if (child == 0) {
        // Interrupt the parent's wait a few times, then end.
        for (int i = 0; i < 3; i++) {
            // Three signals, 20 ms apart, so that the wait is interrupted more than once before
            // the child ends.
            kill(getppid(), SIGUSR1);
            usleep(20000);
        }
        _exit(3);
    }
    FILE *fp = fdopen(dup(p.w), "w");
    owned out(stdio_buffer_initialize(fp, child, 0, count_memory_error));
    // The child's exit status of 3 is not a failure of the shutdown, which must return 0 and print
    // nothing.
    std::string err = err_of([&] { EXPECT_EQ(buf_shutdown(out), 0); });
    EXPECT_EQ(err, "");
    // No such child any more: the shutdown has already collected it.
    EXPECT_EQ(waitpid(child, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
    sigaction(SIGUSR1, &old, nullptr);
}

// ---- Reading files into chains ----

TEST(BufferReadFile, ChainsOfWholeBlocks)
{
    FILE *f = tmpfile();
    std::string text(9000, 'f');
    fwrite(text.data(), 1, text.size(), f);
    rewind(f);
    buffer_data *first = nullptr, *last = nullptr;
    // Exactly 5000 bytes are read, as a block of 4096 and one of 904. The chain belongs to no
    // buffer until buf_append_data hands it to b, which frees it.
    ASSERT_EQ(buf_read_file(f, 5000, &first, &last), 0);
    owned b(buf_nonio_initialize(count_memory_error));
    buf_append_data(b, first, last);
    EXPECT_EQ(sizes(b), (std::vector<int>{4096, 904}));
    // 4000 left: asking for 5000 ends early.
    EXPECT_EQ(buf_read_file(f, 5000, &first, &last), EIO);
    rewind(f);
    ASSERT_EQ(buf_read_file_to_eof(f, &first, &last), 0);
    owned all(buf_nonio_initialize(count_memory_error));
    buf_append_data(all, first, last);
    EXPECT_EQ(contents(all), text);
    // first still points at the head of the chain that all now owns.
    EXPECT_EQ(buf_chain_length(first), 9000);
    fclose(f);
}

// ---- Pool exhaustion ----

struct exhaustion_case {
    // op wraps one operation in a common signature. memory_errors is how often the buffer's
    // handler must be called.
    const char *what;
    int (*op)(buffer *);
    int result;
    int memory_errors;
};

// The wrapped call gives no result to pass on, so a failure shows only in the handler's counter.
int op_output(buffer *b)
{
    buf_output0(b, "x");
    return 0;
}
int op_append_char(buffer *b)
{
    buf_append_char(b, 'x');
    return 0;
}
int op_send_counted(buffer *b) { return buf_send_counted(b); }
int op_send_special(buffer *b) { return buf_send_special_count(b, -1); }
int op_input_data(buffer *b) { return buf_input_data(b, nullptr); }
int op_read_line(buffer *b)
{
    char *line = nullptr;
    return buf_read_line(b, &line, nullptr);
}
int op_read_data(buffer *b)
{
    char *data = nullptr;
    int got = 0;
    return buf_read_data(b, 1, &data, &got);
}
// Reading a file into a chain involves no buffer and so no handler: the failure is only in the
// result, -2, and the count stays 0.
int op_read_file(buffer *)
{
    FILE *f = tmpfile();
    fputs("abc", f);
    rewind(f);
    buffer_data *first = nullptr, *last = nullptr;
    int r = buf_read_file(f, 3, &first, &last);
    fclose(f);
    return r;
}

TEST(BufferPool, ExhaustedPoolInEveryOperation)
{
    const exhaustion_case cases[] = {
        {"buf_output", op_output, 0, 1},
        {"buf_append_char", op_append_char, 0, 1},
        {"buf_send_counted", op_send_counted, ENOMEM, 1},
        {"buf_send_special_count", op_send_special, ENOMEM, 1},
        {"buf_input_data", op_input_data, -2, 1},
        {"buf_read_line", op_read_line, -2, 1},
        {"buf_read_data", op_read_data, -2, 1},
        {"buf_read_file", op_read_file, -2, 0},
    };
    struct sigaction ign {}, old {};
    ign.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ign, &old);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        pipe_pair p;
        p.put("data\n");
        {
            // Reads and writes straight through the two descriptors in closure, so any transfer
            // would change what is in the pipe.
            owned io(buf_initialize(
                [](void *cl, char *d, int, int, int *got) {
                    *got = static_cast<int>(read(*static_cast<int *>(cl), d, 1));
                    return 0;
                },
                [](void *cl, const char *d, int n, int *w) {
                    *w = static_cast<int>(write(*static_cast<int *>(cl), d, static_cast<size_t>(n)));
                    return 0;
                },
                nullptr, nullptr, nullptr, count_memory_error, nullptr));
            int fds[2] = {p.r, p.w};
            io->closure = fds; // not freed: cleared before buf_free
            // Created after io, so it is destroyed first and the pool is whole again when io is
            // freed.
            drained_pool dry;
            buffer_fail_next_valloc = 1;
            memory_errors = 0;
            EXPECT_EQ(c.op(io), c.result);
            EXPECT_EQ(memory_errors, c.memory_errors);
            EXPECT_EQ(buf_length(io), 0); // nothing queued, nothing sent
            // The flag is used up by the refill that fails, so 0 proves that the operation did ask
            // the pool for a block.
            EXPECT_EQ(buffer_fail_next_valloc, 0);
            io->closure = nullptr;
        }
        p.close_w();
        EXPECT_EQ(read_all(p.r), "data\n"); // nothing was sent or read
    }
    sigaction(SIGPIPE, &old, nullptr);
}

TEST(BufferPool, RefillsSixteenBlocksAndRecycles)
{
    // Declared before b and so destroyed after it: the blocks of b are back on the list when the
    // saved ones are added.
    drained_pool dry;
    owned b(buf_nonio_initialize(count_memory_error));
    // Sixteen full blocks, 65536 bytes. The next byte needs a seventeenth, which forces a second
    // refill.
    std::string sixteen(16 * 4096, 's');
    buf_output(b, sixteen.data(), sixteen.size());
    EXPECT_EQ(free_buffer_data, nullptr); // exactly one refill's worth
    EXPECT_EQ(reinterpret_cast<uintptr_t>(b->data->text) % 4096, 0u);
    buffer_fail_next_valloc = 1;
    memory_errors = 0;
    buf_append_char(b, 'x');
    EXPECT_EQ(memory_errors, 1);
    buffer *other = buf_nonio_initialize(count_memory_error);
    // Moves the blocks out of b, so that freeing other releases them and b has none left to
    // release again.
    buf_append_buffer(other, b);
    buf_free(other); // the blocks go back to the free list
    int n = 0;
    for (buffer_data *d = free_buffer_data; d; d = d->next)
        n++;
    // Sixteen again: none was lost, and the failed refill added none.
    EXPECT_EQ(n, 16);
}

TEST(BufferPoolDeathTest, DefaultHandlerSaysOutOfMemory)
{
    // Runs the statement in a freshly started copy of the test program instead of a bare fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // With no handler given, running out of blocks must end the process. The _exit(0) is reached
    // only if it does not, and then the exit code fails the check.
    EXPECT_EXIT(
        {
            drained_pool dry;
            buffer *b = buf_nonio_initialize(nullptr);
            buffer_fail_next_valloc = 1;
            buf_output0(b, "x");
            _exit(0);
        },
        testing::ExitedWithCode(1), "out of memory");
}

// ---- Logging kind ----

TEST(BufferLog, BothDirectionsAreCopiedByteForByte)
{
    pipe_pair to, from;
    FILE *inlog = tmpfile(), *outlog = tmpfile();
    // The shutdowns below close the logs and a tmpfile has no name to open again, so a second
    // descriptor keeps each one readable.
    FILE *inlog_keep = fdopen(dup(fileno(inlog)), "r");
    FILE *outlog_keep = fdopen(dup(fileno(outlog)), "r");
    buffer *to_net = fd_buffer_initialize(to.w, 0, count_memory_error);
    buffer *from_net = fd_buffer_initialize(from.r, 1, count_memory_error);
    owned out(log_buffer_initialize(to_net, outlog, 0, count_memory_error));
    owned in(log_buffer_initialize(from_net, inlog, 1, count_memory_error));
    // Longer than one block, so the log must also be right across a block boundary.
    std::string request = std::string("Root /r\n") + std::string(6000, 'q') + "\n";
    buf_output(out, request.data(), request.size());
    ASSERT_EQ(buf_flush(out, 1), 0);
    EXPECT_EQ(to_net->data, nullptr); // the wrapped queue stays empty
    from.put("ok\nmore");
    from.close_w();
    char *line = nullptr;
    ASSERT_EQ(buf_read_line(in, &line, nullptr), 0);
    EXPECT_STREQ(line, "ok");
    free(line);
    // The unfinished "more" is never returned as a line, yet it was received and must be in the
    // log.
    EXPECT_EQ(buf_read_line(in, &line, nullptr), -1);
    EXPECT_EQ(from_net->data, nullptr);
    ASSERT_EQ(set_nonblock(in), 0);
    // A change of mode on the wrapper has to reach the buffer it wraps, which is the one with the
    // descriptor.
    EXPECT_EQ(from_net->nonblocking, 1);
    ASSERT_EQ(set_block(in), 0);
    EXPECT_EQ(buf_shutdown(out), 0);
    EXPECT_EQ(buf_shutdown(in), 0);
    to.close_w();
    EXPECT_EQ(read_all(to.r), request);
    // A duplicated descriptor shares its position with the original, which stands at the end after
    // the writing.
    rewind(outlog_keep);
    rewind(inlog_keep);
    EXPECT_EQ(read_all(fileno(outlog_keep)), request);
    lseek(fileno(inlog_keep), 0, SEEK_SET);
    EXPECT_EQ(read_all(fileno(inlog_keep)), "ok\nmore");
    fclose(inlog_keep);
    fclose(outlog_keep);
    // The owned objects free only the wrappers, so the wrapped buffers are freed here.
    buf_free(to_net);
    buf_free(from_net);
}

TEST(BufferLog, AFullLogWarnsAndTrafficFlows)
{
    pipe_pair to;
    // Opening this device works, but what is written to it fails for lack of space.
    FILE *full = fopen("/dev/full", "w");
    if (full == nullptr)
        GTEST_SKIP() << "no /dev/full";
    buffer *to_net = fd_buffer_initialize(to.w, 0, count_memory_error);
    owned out(log_buffer_initialize(to_net, full, 0, count_memory_error));
    // A few bytes stay in the log stream's own buffer until its flush fails;
    // a large piece fails at once.
    buf_output0(out, "small");
    // The log's failure is only a warning: the flush itself must return 0, because the peer got
    // its bytes.
    std::string err = err_of([&] { EXPECT_EQ(buf_flush(out, 1), 0); });
    EXPECT_EQ(err, "zub: flushing log file: No space left on device\n");
    std::string big(20000, 'w');
    buf_output(out, big.data(), big.size());
    err = err_of([&] { EXPECT_EQ(buf_flush(out, 1), 0); });
    EXPECT_NE(err.find("zub: writing to log file: No space left on device\n"), std::string::npos)
        << err;
    // The output is captured but not compared, as closing the failed log may warn once more.
    err = err_of([&] { EXPECT_EQ(buf_shutdown(out), 0); });
    to.close_w();
    // Both pieces arrived complete although neither could be logged.
    EXPECT_EQ(read_all(to.r), "small" + big);
    buf_free(to_net);
}

} // namespace
