// The server's argument vector as Argument and Argumentx requests build it:
// continuation lines appended in place of the last argument over many
// growths of its storage, arguments after a command took the vector, and
// the refusals, compared with the vector a command would be handed. And
// the notifications of a password-authenticated user who may only read.

#include "server_int.h"
#include "server.h"

#include "buffer.h"
#include "error.h"
#include "globals.h"
#include "root.h"

#include "testutil.h"

#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct Request {
    bool continuation; // Argumentx, else Argument
    std::string text;
};

// Frees the vector with its element 0, as the end of a connection does.
void drop_vector()
{
    free_arguments();
    if (argument_vector != nullptr)
        free(argument_vector[0]);
    free(argument_vector);
    argument_vector = nullptr;
    argument_count = argument_vector_size = 0;
}

// A connection's vector as the server sets it up, with no error pending.
void fresh_vector()
{
    drop_vector();
    argument_vector_size = 1;
    argument_vector = static_cast<char **>(xmalloc(sizeof(char *)));
    argument_vector[0] = xstrdup("zub server");
    argument_count = 1;
    free(pending_error_text);
    pending_error_text = nullptr;
    pending_error = 0;
}

void send(const std::vector<Request> &requests)
{
    for (const Request &rq : requests) {
        std::string copy = rq.text;
        if (rq.continuation)
            serve_argumentx(copy.data());
        else
            serve_argument(copy.data());
    }
}

std::vector<std::string> held()
{
    std::vector<std::string> v;
    for (int i = 1; i < argument_count; ++i)
        v.emplace_back(argument_vector[i]);
    return v;
}

struct VectorGuard {
    ~VectorGuard() { drop_vector(); }
};

std::string pending()
{
    return pending_error_text ? pending_error_text : "";
}

// In a forked child: the client's requests come from a pipe already
// holding text, and the responses collect in memory.
void connect_client(const std::string &text)
{
    int p[2];
    if (pipe(p) != 0)
        _exit(3);
    if (write(p[1], text.data(), text.size()) != static_cast<ssize_t>(text.size()))
        _exit(3);
    close(p[1]);
    buf_from_net = fd_buffer_initialize(p[0], 1, nullptr);
    buf_to_net = buf_nonio_initialize(nullptr);
}

TEST(ServerArgumentVector, ContinuationsJoinTheLastArgument)
{
    // 3000 continuations of growing length pass every growth of the
    // argument's storage.
    std::vector<Request> long_message = {{false, "first"}};
    std::string joined = "first";
    for (int i = 0; i < 3000; ++i) {
        std::string line(static_cast<size_t>(i % 97), static_cast<char>('a' + i % 26));
        long_message.push_back({true, line});
        joined += "\n" + line;
    }
    struct Case {
        const char *what;
        std::vector<Request> requests;
        std::vector<std::string> vector;
    };
    const Case cases[] = {
        {"three lines", {{false, "a"}, {true, "b"}, {true, "c"}}, {"a\nb\nc"}},
        {"empty pieces", {{false, ""}, {true, ""}, {true, "x"}}, {"\n\nx"}},
        {"only the last grows", {{false, "x"}, {false, "y"}, {true, "z"}}, {"x", "y\nz"}},
        {"after a continued one", {{false, "a"}, {true, "b"}, {false, "c"}, {true, "d"}},
         {"a\nb", "c\nd"}},
        {"a long message", long_message, {joined}},
    };
    VectorGuard guard;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        fresh_vector();
        send(c.requests);
        EXPECT_EQ(pending(), "");
        EXPECT_EQ(held(), c.vector);
        EXPECT_STREQ(argument_vector[0], "zub server");
    }
}

TEST(ServerArgumentVector, ANewCommandStartsAfresh)
{
    VectorGuard guard;
    fresh_vector();
    send({{false, "a long first argument"}, {true, "b"}, {false, "other"}});
    free_arguments();
    EXPECT_EQ(argument_count, 1);
    // What is continued now is the new argument, not what the storage of
    // the old last one remembered.
    send({{false, "n"}, {true, "m"}});
    EXPECT_EQ(held(), std::vector<std::string>{"n\nm"});
    free_arguments();
    send({{true, "orphan"}});
    EXPECT_EQ(pending(), "E Protocol error: called argumentx without prior call to argument");
    EXPECT_EQ(held(), std::vector<std::string>{});
}

TEST(ServerArgumentVector, RefusalsKeepTheVector)
{
    VectorGuard guard;
    fresh_vector();
    for (int i = 1; i < 10000; ++i)
        send({{false, std::to_string(i)}});
    EXPECT_EQ(pending(), "");
    EXPECT_EQ(argument_count, 10000);
    EXPECT_GE(argument_vector_size, 10000);
    EXPECT_STREQ(argument_vector[9999], "9999");
    send({{false, "10000"}});
    EXPECT_EQ(pending(), "E Protocol error: too many arguments");
    // With the error pending nothing more is queued or continued.
    send({{true, "more"}, {false, "more"}});
    EXPECT_EQ(argument_count, 10000);
    EXPECT_STREQ(argument_vector[9999], "9999");
}

// A notification of user (NULL: a connection without a password
// handshake), sent from the top of a working copy of mod and carried out
// as a command would. The repository's readers file names alice.
struct NotifyRun {
    int result = 0;
    std::string responses; // towards the client
    std::string cwd;       // where the server is afterwards
    std::string err;       // its messages
    std::string fileattr;  // mod's attribute file, or "(none)"
};

NotifyRun notify_as(const char *user)
{
    testutil::TempDir t{"server_args"};
    const std::string repo = t.path() + "/repo", tree = t.path() + "/tree";
    for (const std::string &dir : {repo + "/ZUBROOT", repo + "/mod", tree + "/ZUB"})
        std::filesystem::create_directories(dir);
    testutil::write_file(repo + "/ZUBROOT/readers", "alice\n");
    testutil::write_file(tree + "/ZUB/Repository", repo + "/mod\n");
    testutil::ChildResult r = testutil::in_child([&] {
        program_name = const_cast<char *>("zub");
        free(pending_error_text);
        pending_error_text = nullptr;
        pending_error = 0;
        current_parsed_root = local_zubroot(repo.c_str());
        ZUB_Username = user ? xstrdup(user) : nullptr;
        orig_server_temp_dir = server_temp_dir = xstrdup(tree.c_str());
        dir_name = xstrdup(tree.c_str());
        if (chdir("/") != 0)
            _exit(3);
        connect_client("E\tT\tH\tD\tE\n");
        char name[] = "f";
        serve_notify(name);
        int result = server_notify();
        std::string sent;
        for (buffer_data *d = buf_to_net->data; d != nullptr; d = d->next)
            sent.append(d->bufp, static_cast<size_t>(d->size));
        char cwd[PATH_MAX];
        printf("%d\n%s\n%s%s", result, getcwd(cwd, sizeof cwd) ? cwd : "?",
               pending_error_text ? pending_error_text : "", sent.c_str());
    });
    NotifyRun run;
    EXPECT_EQ(r.status, 0) << r.err;
    size_t nl1 = r.out.find('\n'), nl2 = r.out.find('\n', nl1 + 1);
    if (nl1 == std::string::npos || nl2 == std::string::npos) {
        ADD_FAILURE() << r.out;
        return run;
    }
    run.result = atoi(r.out.c_str());
    run.cwd = r.out.substr(nl1 + 1, nl2 - nl1 - 1);
    run.responses = r.out.substr(nl2 + 1);
    run.err = r.err;
    std::string attr = repo + "/mod/ZUB/fileattr";
    run.fileattr = testutil::exists(attr) ? testutil::read_file(attr) : "(none)";
    // Paths of this run's scratch directory read as "T".
    for (std::string *text : {&run.responses, &run.cwd})
        for (size_t at; (at = text->find(t.path())) != std::string::npos;)
            text->replace(at, t.path().size(), "T");
    return run;
}

TEST(ServerNotifications, AReaderIsNotifiedButNothingIsRecorded)
{
    const std::string notified = "Notified ./\nT/repo/mod/f\n";
    struct Case {
        const char *user;
        std::string fileattr;
        bool refused;
    };
    const Case cases[] = {
        {"alice", "(none)", true},
        {"bob", "Ff\t_editors=bob>T+H+D;_watchers=bob>tedit\n", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.user);
        NotifyRun run = notify_as(c.user);
        EXPECT_EQ(run.result, 0);
        // The client drops the notification either way: it would be sent
        // again before every command otherwise.
        EXPECT_EQ(run.responses, notified);
        EXPECT_EQ(run.fileattr, c.fileattr);
        EXPECT_EQ(run.err.find("\"edit\" requires write access to the repository") !=
                      std::string::npos,
                  c.refused)
            << run.err;
        EXPECT_EQ(run.cwd, "T/tree");
    }
}

TEST(ServerNotifications, WithoutATreeTheLineIsReadAndNothingQueued)
{
    testutil::ChildResult r = testutil::in_child([] {
        free(pending_error_text);
        pending_error_text = nullptr;
        pending_error = 0;
        orig_server_temp_dir = server_temp_dir = nullptr;
        dir_name = xstrdup("/nonexistent");
        connect_client("E\tT\tH\tD\tE\nnext\n");
        char name[] = "f";
        serve_notify(name);
        char *line = nullptr;
        int status = server_read_line(&line);
        printf("%d %s %d %d\n", status, line ? line : "", server_notify(),
               buf_empty_p(buf_to_net));
    });
    EXPECT_EQ(r.status, 0) << r.err;
    // The next line is the next request's; no directory was entered and
    // nothing was sent.
    EXPECT_EQ(r.out, "0 next 0 1\n");
    EXPECT_EQ(r.err, "");
}

} // namespace
