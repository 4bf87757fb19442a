// The client's response loop and its connection primitives, over pipes
// standing in for a server: which handler a response line reaches and with
// what text, when the loop ends and what it returns, when queued requests
// are pushed, and how reads fail.

#include "testutil.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "client.h"
#include "client_int.h"
#include "globals.h"
#include "protocol_hooks.h"
#include "zub.h"

namespace {

char prog[] = "zub";

// Ends a child of in_child with status n, its output flushed.
[[noreturn]] void leave(int n)
{
    // _exit does not flush stdio buffers, so without this the parent could miss output it
    // compares. _exit also skips exit handlers, which belong to the parent's test run.
    fflush(nullptr);
    _exit(n);
}

// One handler call as it was received. The text is copied, so it can be compared after the loop
// has returned, and len is kept as passed to be checked against it.
struct Call {
    std::string name, args;
    int len;
};
// Global because the handlers are plain function pointers and can carry no state of their own.
// SetUp empties it for each test.
std::vector<Call> calls;

// One recording handler per row of the table, so each knows its row.
template <size_t I> void record(char *args, int len)
{
    calls.push_back({responses[I].name, args, len});
}
// Expands to one assignment per index: responses[0].func = record<0>, responses[1].func =
// record<1>, and so on.
template <size_t... I> void install_recorders(std::index_sequence<I...>)
{
    ((responses[I].func = record<I>), ...);
}

// Joins the client's two global buffers to pipes whose far ends the test holds, and swaps the
// response handlers for recorders. Requests are read from requests_pipe[0], and responses are
// written to responses_pipe[1].
class ClientLoop : public ::testing::Test {
protected:
    void SetUp() override
    {
        program_name = prog;
        zub_cmd_name = "";
        set_protocol_hooks(nullptr, &client_protocol_hooks);
        for (size_t i = 0; responses[i].name; ++i)
            saved.push_back(responses[i].func);
        // The recorders are made at compile time, so their number has to be written out. This
        // stops the test before a table of another size is filled partly or overrun.
        ASSERT_EQ(saved.size(), 30u);
        install_recorders(std::make_index_sequence<30>());
        calls.clear();
        connect();
    }
    void TearDown() override
    {
        // The table is global, so the real handlers go back for whatever runs later in this
        // process.
        for (size_t i = 0; i < saved.size(); ++i)
            responses[i].func = saved[i];
        disconnect();
    }
    void connect()
    {
        ASSERT_EQ(pipe(requests_pipe), 0);
        ASSERT_EQ(pipe(responses_pipe), 0);
        make_bufs_from_fds(requests_pipe[1], responses_pipe[0], 0, &to_server, &from_server, 0);
    }
    void disconnect()
    {
        // Closes directly only the two pipe ends the test kept, as the other two were handed to
        // the buffers. The server's end may already be closed by server_says, which marks that
        // with -1.
        buf_shutdown(to_server);
        buf_free(to_server);
        to_server = nullptr;
        if (responses_pipe[1] >= 0)
            close(responses_pipe[1]);
        buf_shutdown(from_server);
        buf_free(from_server);
        from_server = nullptr;
        close(requests_pipe[0]);
    }
    // What the server says; end_input also closes its side.
    void server_says(const std::string &text, bool end_input = false)
    {
        // Nobody reads while this writes, so the text has to fit into the pipe or the write would
        // block. The largest text here is 10005 bytes.
        ASSERT_EQ(write(responses_pipe[1], text.data(), text.size()),
                  static_cast<ssize_t>(text.size()));
        if (end_input) {
            close(responses_pipe[1]);
            responses_pipe[1] = -1;
        }
    }
    // Everything the client has written so far (without waiting for more).
    std::string client_sent()
    {
        // Without O_NONBLOCK, reading the empty pipe would wait forever, because its write end is
        // still open. With it, read returns -1 and the loop stops. The old flags are put back
        // afterwards.
        int fl = fcntl(requests_pipe[0], F_GETFL);
        fcntl(requests_pipe[0], F_SETFL, fl | O_NONBLOCK);
        std::string text;
        char buf[65536];
        for (ssize_t n; (n = read(requests_pipe[0], buf, sizeof buf)) > 0;)
            text.append(buf, static_cast<size_t>(n));
        fcntl(requests_pipe[0], F_SETFL, fl);
        return text;
    }

    // Original handlers, by row of the responses table.
    std::vector<void (*)(char *, int)> saved;
    int requests_pipe[2] = {-1, -1}, responses_pipe[2] = {-1, -1};
};

// A name takes a line only as its whole first word: "M" is not a prefix
// match for "Mbinary" or "MT", nor "Mode" for "Mod-time".
TEST_F(ClientLoop, EachLineReachesTheRowOfItsFirstWord)
{
    const struct {
        const char *line, *name, *args;
    } cases[] = {
        {"M hello world", "M", "hello world"},
        {"M", "M", ""},
        {"M  two blanks", "M", " two blanks"},
        {"M ", "M", ""},
        {"Mbinary", "Mbinary", ""},
        {"MT +updated", "MT", "+updated"},
        {"MT", "MT", ""},
        {"Mode u=rw,g=r,o=r", "Mode", "u=rw,g=r,o=r"},
        {"Mod-time 5 Jan 2026 10:00:00 -0000", "Mod-time", "5 Jan 2026 10:00:00 -0000"},
        {"E oops", "E", "oops"},
        {"F", "F", ""},
        {"Checked-in ./", "Checked-in", "./"},
        {"Valid-requests Root Directory", "Valid-requests", "Root Directory"},
    };
    std::string text;
    for (const auto &c : cases)
        text += std::string(c.line) + "\n";
    // The closing "ok" ends the loop, and its own handler call is the one extra entry in calls.
    server_says(text + "ok\n");
    EXPECT_EQ(get_server_responses(), 0);
    ASSERT_EQ(calls.size(), std::size(cases) + 1);
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(calls[i].name, cases[i].name) << cases[i].line;
        EXPECT_EQ(calls[i].args, cases[i].args) << cases[i].line;
        // The length covers the arguments only. Exactly one blank after the name is dropped, so "M
        // two blanks" hands over " two blanks" with length 11.
        EXPECT_EQ(calls[i].len, static_cast<int>(strlen(cases[i].args))) << cases[i].line;
    }
    EXPECT_EQ(calls.back().name, "ok");
}

TEST_F(ClientLoop, UnknownLinesAreReportedAndSkipped)
{
    // Names match by case and as whole words, so neither "mode" nor "ok-ish" finds a row, and an
    // empty line has an empty name. The child exits with the loop's result, 0, so unknown lines do
    // not count as failures.
    server_says("Mx y\nmode u=rw\nok-ish\n\nM after\nok\nM not read\n");
    testutil::ChildResult r = testutil::in_child([] { leave(get_server_responses()); });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "zub: warning: unrecognized response `Mx y' from zub server\n"
                     "zub: warning: unrecognized response `mode u=rw' from zub server\n"
                     "zub: warning: unrecognized response `ok-ish' from zub server\n"
                     "zub: warning: unrecognized response `' from zub server\n");
}

TEST_F(ClientLoop, ErrorEndsTheLoopWithFailure)
{
    server_says("M first\nerror 0 no\nM second\nok\n");
    // "error" ends the loop as "ok" does, but with result 1. The lines behind it stay unread, so
    // the second call below handles two more and returns 0.
    EXPECT_EQ(get_server_responses(), 1);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].name, "error");
    EXPECT_EQ(calls[1].args, "0 no");
    // What follows belongs to the next loop.
    EXPECT_EQ(get_server_responses(), 0);
    EXPECT_EQ(calls.size(), 4u);
}

// A file that could not be placed fails every later loop of the process.
TEST_F(ClientLoop, FailureExitOutlivesTheLoop)
{
    server_says("ok\nok\n");
    testutil::ChildResult r = testutil::in_child([] {
        // Set in the child only, so the parent's copy stays as it was for later tests.
        failure_exit = 1;
        int first = get_server_responses();
        int second = get_server_responses();
        // Packs both results into one exit status: 1 * 10 + 1 = 11 shows that each loop failed.
        leave(first * 10 + second);
    });
    EXPECT_EQ(r.status, 11);
}

TEST_F(ClientLoop, PendingUpdatedLineIsWrittenWhenTheLoopEnds)
{
    server_says("ok\n");
    testutil::ChildResult r = testutil::in_child([] {
        // Allocated on the heap because the loop takes the name over: it prints the line and
        // resets the pointer to null, which the exit status confirms.
        updated_fname = xstrdup("sub/f.c");
        int status = get_server_responses();
        leave(status == 0 && updated_fname == nullptr ? 0 : 1);
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "U sub/f.c\n");
}

// Small requests wait in the queue until 8192 bytes are there or the
// client reads; then everything queued goes at once.
TEST_F(ClientLoop, RequestsArePushedAt8192BytesOrWhenReading)
{
    // Straight onto the pipe, so that what is pushed shows there at once
    // (a stdio stream would hold a part back).
    buffer *stdio_side = to_server;
    to_server = fd_buffer_initialize(requests_pipe[1], 0, nullptr);
    std::string chunk(4095, 'a');
    // 4095 + 4095 + 1 = 8191 bytes, one short of the limit, so nothing may show on the pipe yet.
    send_to_server(chunk.c_str(), chunk.size());
    send_to_server(chunk.c_str(), chunk.size());
    send_to_server("x", 1);
    EXPECT_EQ(client_sent(), "");
    // A length of 0 means the string is measured, so this adds one byte and reaches 8192.
    send_to_server("y", 0);
    EXPECT_EQ(client_sent().size(), 8192u);
    send_to_server("noop\n", 0);
    EXPECT_EQ(client_sent(), "");
    // The loop has to push the queue before it waits for a response, or client and server could
    // each wait for the other.
    server_says("ok\n");
    EXPECT_EQ(get_server_responses(), 0);
    EXPECT_EQ(client_sent(), "noop\n");
    buf_shutdown(to_server);
    buf_free(to_server);
    // The fixture's own buffer goes back, so that TearDown shuts down and frees that one.
    to_server = stdio_side;
}

TEST_F(ClientLoop, ReadLineHandsOverTheLineOrFreesIt)
{
    server_says("first line\n\nthird\n");
    char *line = nullptr;
    // The length leaves out the newline, which is also cut from the string. The caller frees the
    // line. With a null pointer the line is still consumed and only its length comes back, 0 for
    // the empty one.
    EXPECT_EQ(read_line(&line), 10);
    EXPECT_STREQ(line, "first line");
    free(line);
    EXPECT_EQ(read_line(nullptr), 0);
    EXPECT_EQ(read_line(&line), 5);
    EXPECT_STREQ(line, "third");
    free(line);
}

TEST_F(ClientLoop, ReadFromServerGathersExactlyTheBytesAskedFor)
{
    std::string body;
    for (int i = 0; i < 10000; ++i)
        body += static_cast<char>('a' + i % 26);
    server_says(body + "rest\n");
    std::string got(10000, '\0');
    // Must return exactly 10000 bytes, however many reads that takes. The read_line below would
    // not find "rest" intact if one byte too many or too few had been consumed.
    read_from_server(got.data(), got.size());
    EXPECT_EQ(got, body);
    char *line = nullptr;
    read_line(&line);
    EXPECT_STREQ(line, "rest");
    free(line);
}

TEST_F(ClientLoop, EndOfInputIsFatal)
{
    // Input ends in the middle of a line, before any line, after a line but before "ok" or
    // "error", and after 3 of 10 bytes. The message is the same each time.
    const struct {
        const char *stream;
        void (*read)();
    } cases[] = {
        {"M half a line", [] { read_line(nullptr); }},
        {"", [] { get_server_responses(); }},
        {"M one\n", [] { get_server_responses(); }},
        {"abc", [] {
             char buf[10];
             read_from_server(buf, sizeof buf);
         }},
    };
    for (const auto &c : cases) {
        // Each row needs new pipes because the one before closed the server's end. The read runs
        // in a child, as the fatal error ends the process.
        disconnect();
        connect();
        server_says(c.stream, true);
        testutil::ChildResult r = testutil::in_child(c.read);
        EXPECT_EQ(r.status, 1) << c.stream;
        EXPECT_EQ(r.err, "zub: end of file from server (consult above messages if any)\n")
            << c.stream;
    }
}

TEST_F(ClientLoop, SupportIsTheListedBit)
{
    // Starts with no request marked as supported, so the answers depend only on the bit set below.
    for (request *rq = requests; rq->name; ++rq)
        rq->flags &= ~request_supported;
    EXPECT_EQ(supported_request("Gzip-stream"), 0);
    for (request *rq = requests; rq->name; ++rq)
        if (strcmp(rq->name, "Gzip-stream") == 0)
            rq->flags |= request_supported;
    EXPECT_EQ(supported_request("Gzip-stream"), 1);
    // A listed request without the bit gives 0, but a name missing from the table is fatal.
    // "Gzip-Stream" is such a name, since it differs in case.
    EXPECT_EQ(supported_request("gzip-file-contents"), 0);
    testutil::ChildResult r = testutil::in_child([] { supported_request("Gzip-Stream"); });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "zub: internal error: testing support for unknown option?\n");
}

TEST(ClientNames, NewlineNeverEntersARequestLine)
{
    program_name = prog;
    zub_cmd_name = "";
    // A name that may be sent simply lets the call return. A refused one ends the process, hence
    // the child below.
    check_sendable_name("a b/c");
    check_sendable_name("");
    testutil::ChildResult r = testutil::in_child([] { check_sendable_name("/re\npo"); });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "zub: cannot send `/re\npo' to the server: its name contains a newline\n");
}

} // namespace

namespace {

// A word beginning with "-" would be an option of the remote shell's own.
TEST(RemoteShellNames, DashIsRefusedBeforeAnythingRuns)
{
    program_name = prog;
    zub_cmd_name = "";
    testutil::TempDir dir{"rshnames"};
    const std::string marker = dir.path() + "/ran";
    // Stands in for the remote shell and does nothing but create the marker file, which proves
    // that it was started.
    testutil::write_file(dir.path() + "/rsh", "#!/bin/sh\n: > " + marker + "\n", 0755);
    setenv("ZUB_RSH", (dir.path() + "/rsh").c_str(), 1);
    // An empty err marks a row that must be accepted. Only a leading dash is refused, so "a-" and
    // "h-" pass.
    const struct {
        const char *user, *host, *err;
    } cases[] = {
        {"-oProxyCommand=sh", "h", "zub: invalid user name `-oProxyCommand=sh' for the remote shell\n"},
        {nullptr, "-oProxyCommand=sh", "zub: invalid host name `-oProxyCommand=sh' for the remote shell\n"},
        {"ann", "-h", "zub: invalid host name `-h' for the remote shell\n"},
        {"ann", "h", ""},
        {"a-", "h-", ""},
    };
    for (const auto &c : cases) {
        // Removes the marker of an earlier row, which would otherwise look like a run in this one.
        unlink(marker.c_str());
        zubroot_t *root = new_zubroot_t();
        root->method = ext_method;
        root->username = xstrdup(c.user);
        root->hostname = xstrdup(c.host);
        testutil::ChildResult r = testutil::in_child([root] {
            buffer *to = nullptr, *from = nullptr;
            start_rsh_server(root, &to, &from);
            // Both sides are shut before the child leaves, because the parent looks for the marker
            // as soon as the child has ended and the script must be done by then.
            buf_shutdown(to);
            buf_shutdown(from); // waits for the shell
            leave(0);
        });
        free_zubroot_t(root);
        EXPECT_EQ(r.err, c.err) << c.host;
        EXPECT_EQ(r.status, *c.err ? 1 : 0) << c.host;
        // The marker has to exist exactly when no error is expected. A refusal that came after the
        // shell had started would fail here even with the right message.
        EXPECT_EQ(access(marker.c_str(), F_OK) == 0, *c.err == '\0') << c.host;
    }
    // The environment is shared by the whole process, so later tests must not inherit a shell from
    // this test's directory.
    unsetenv("ZUB_RSH");
}

} // namespace
