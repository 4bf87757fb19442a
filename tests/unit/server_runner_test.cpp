// The server's command runner with stand-in commands: what reaches the
// client for each way a command can end, and which users may run a
// command that changes the repository.

#include "server_int.h"
#include "client_int.h"
#include "server.h"

#include "buffer.h"
#include "cleanup.h"
#include "error.h"
#include "globals.h"
#include "records.h"
#include "root.h"
#include "zub.h"

#include "supported_responses.h"
#include "testutil.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace {

char prog[] = "zub";

// The commands' attribute bits as the driver's table has them.
unsigned long attribute_of(const char *name)
{
    for (const char *writer : {"commit", "tag", "watch"})
        if (strcmp(name, writer) == 0)
            return CMD_CHANGES_REPOSITORY;
    return 0;
}

int no_version(int, char **) { return 0; }

const server_driver test_driver = {attribute_of, no_version};

// ---- Stand-in commands ----

int unfinished_output(int, char **)
{
    zub_output("abc", 3);
    return 0;
}

int unfinished_stderr(int, char **)
{
    fputs("x", stderr);
    return 0;
}

int one_error(int, char **)
{
    zub_output("tried\n", 0);
    return 1;
}

int many_errors(int, char **) { return 256; }

int killed(int, char **)
{
    zub_output("before\n", 0);
    zub_flushout();
    raise(SIGKILL);
    return 0;
}

int uncounted(int, char **)
{
    // Bytes on the protocol pipe without their count in front.
    buf_output(protocol, "abc", 3);
    buf_send_output(protocol);
    return 0;
}

int flushed_stderr(int, char **)
{
    zub_outerr("warn\n", 0);
    zub_flusherr();
    zub_output("after\n", 0);
    return 0;
}

int plain_stdio(int, char **)
{
    printf("from printf\n");
    fflush(stdout);
    fprintf(stderr, "from fprintf\n");
    return 0;
}

int names_itself(int, char **)
{
    zub_output(zub_cmd_name, 0);
    zub_output("\n", 1);
    return 0;
}

// A command whose output is one line of 16 MiB: more than the parent ever
// queues before pausing, and it must arrive whole.
int large_output(int, char **)
{
    std::string line(16 << 20, 'y');
    line += "\n";
    zub_output(line.c_str(), line.size());
    return 0;
}

struct Case {
    const char *name;
    int (*command)(int, char **);
    std::vector<std::string> supported;
    std::string expected;
};

// The state of a serving parent whose client reads the descriptor 1.
void become_server(const std::vector<std::string> &supported)
{
    program_name = prog;
    zub_cmd_name = "server";
    client_supports(supported);
    set_output_transport(&server_output_transport);
    set_server_driver(&test_driver);
    server_active = 1;
    buf_to_net = fd_buffer_initialize(1, 0, outbuf_memory_error);
    saved_output = buf_nonio_initialize(outbuf_memory_error);
    saved_outerr = buf_nonio_initialize(outbuf_memory_error);
    error_use_protocol = 1;
    argument_vector_size = 1;
    argument_vector = static_cast<char **>(xmalloc(sizeof(char *)));
    argument_vector[0] = prog;
    argument_count = 1;
}

// Plays the serving parent in a child of the test: the client's stream is
// that child's standard output.
testutil::ChildResult serve(int (*command)(int, char **), const std::vector<std::string> &supported,
                            const char *cmd_name = "update", bool ignore_sigchld = false)
{
    return testutil::in_child([&] {
        alarm(30);
        if (ignore_sigchld)
            signal(SIGCHLD, SIG_IGN);
        become_server(supported);
        do_zub_command(cmd_name, command);
    });
}

TEST(ServerRunner, EachWayACommandEnds)
{
    const std::vector<Case> cases = {
        {"unfinished line, MT", unfinished_output, {"MT"}, "MT text abc\nok\n"},
        {"unfinished line, no MT", unfinished_output, {}, "M abc\nok\n"},
        {"stderr without newline", unfinished_stderr, {}, "E x\nok\n"},
        {"one error", one_error, {}, "M tried\nerror  \n"},
        {"256 errors", many_errors, {}, "error  \n"},
        {"signal 9", killed, {}, "M before\nE Terminated with fatal signal 9\nerror  \n"},
        {"uncounted", uncounted, {}, "E Protocol error: uncounted data discarded\nok\n"},
        {"stderr flush, F", flushed_stderr, {"F"}, "E warn\nF\nM after\nok\n"},
        {"stderr flush, no F", flushed_stderr, {}, "E warn\nM after\nok\n"},
        {"stdio streams", plain_stdio, {}, "M from printf\nE from fprintf\nok\n"},
    };
    for (const Case &c : cases) {
        testutil::ChildResult r = serve(c.command, c.supported);
        EXPECT_EQ(r.status, 0) << c.name << ": " << r.err;
        EXPECT_EQ(r.out, c.expected) << c.name;
    }
}

int reads_stdin(int, char **)
{
    char line[64];
    zub_output(fgets(line, sizeof line, stdin) == nullptr ? "end of input\n" : line, 0);
    return 0;
}

TEST(ServerRunner, CommandReadsNoRequestsFromStandardInput)
{
    // What stdio read ahead for the request loop is not the command's input.
    testutil::ChildResult r = testutil::in_child([] {
        alarm(30);
        int in[2];
        if (pipe(in) != 0 || write(in[1], "Xnext request\n", 14) != 14)
            _exit(2);
        close(in[1]);
        dup2(in[0], 0);
        if (getc(stdin) != 'X')
            _exit(2);
        become_server({});
        do_zub_command("update", reads_stdin);
    });
    EXPECT_EQ(r.out, "M end of input\nok\n") << r.err;
}

TEST(ServerRunner, ChildThatCannotBeWaitedFor)
{
    // Reaped by the system before the runner waits: one error, no endless wait.
    testutil::ChildResult r = serve(names_itself, {}, "update", true);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "M update\nE waitpid failed: No child processes\nerror  \n");
}

TEST(ServerRunner, CommandRunsUnderItsOwnName)
{
    for (const char *name : {"rlog", "export", "watch"}) {
        testutil::ChildResult r = serve(names_itself, {}, name);
        EXPECT_EQ(r.out, std::string("M ") + name + "\nok\n");
    }
}

TEST(ServerRunner, PendingErrorReplacesTheCommand)
{
    testutil::ChildResult r = testutil::in_child([] {
        alarm(30);
        become_server({});
        orig_server_temp_dir = server_temp_dir = prog; // a tree "exists"
        set_pending(0, "E first problem");
        do_zub_command("update", one_error);
        // Consumed: the next command runs.
        do_zub_command("update", names_itself);
    });
    EXPECT_EQ(r.out, "E first problem\nerror  \nM update\nok\n") << r.err;
}

TEST(ServerRunner, LargeOutputArrivesWhole)
{
    testutil::ChildResult r = serve(large_output, {});
    ASSERT_EQ(r.out.size(), 2 + (16u << 20) + 1 + 3);
    EXPECT_EQ(r.out.compare(0, 2, "M "), 0);
    EXPECT_EQ(r.out.find_first_not_of('y', 2), 2 + (16u << 20));
    EXPECT_EQ(r.out.substr(r.out.size() - 4), "\nok\n");
}

void say_terminated(int)
{
    const char text[] = "command child terminated\n";
    ssize_t ignored = write(2, text, sizeof text - 1);
    (void)ignored;
    _exit(0);
}

TEST(ServerRunner, OutOfMemoryEndsTheConnection)
{
    testutil::ChildResult r = testutil::in_child([] {
        alarm(30);
        become_server({});
        // A command child, ready once it can report its end.
        int ready[2];
        if (pipe(ready) != 0)
            _exit(2);
        pid_t child = fork();
        if (child == 0) {
            signal(SIGTERM, say_terminated);
            alarm(10);
            close(ready[1]);
            pause();
            _exit(0);
        }
        close(ready[1]);
        char c;
        if (read(ready[0], &c, 1) != 0)
            _exit(2);
        command_pid = child;
        // The connection's clean-up runs on the fatal exit, as in the program.
        set_fatal_cleanups({nullptr, nullptr, server_cleanup});
        buf_output0(buf_to_net, "M queued, never sent\n");
        outbuf_memory_error(buf_to_net);
    });
    EXPECT_EQ(r.status, 1);
    // The two lines only, nothing queued after them; the child is stopped.
    EXPECT_EQ(r.out, "E Fatal server error\nerror ENOMEM Virtual memory exhausted.\n");
    EXPECT_EQ(r.err, "command child terminated\n");
}

// ---- Commands whose client reads late ----

int pid_pipe[2] = {-1, -1};     // the command tells the client its process id
int release_pipe[2] = {-1, -1}; // closing the write end lets the holder go
std::string lock_repository;    // a repository directory a command locks

// Starts a program that holds the command's output pipes open until the
// client closes the release pipe, so that the relay outlasts the command.
void hold_output_pipes()
{
    if (fork() == 0) {
        dup2(release_pipe[0], 0);
        execl("/bin/sh", "sh", "-c", "read x", static_cast<char *>(nullptr));
        _exit(127);
    }
}

void tell_pid()
{
    pid_t self = getpid();
    if (write(pid_pipe[1], &self, sizeof self) != sizeof self)
        _exit(4);
}

// Queues 3 MiB, more than the pause mark, and dies without waiting for the
// parent, while its output pipes stay open.
int dies_while_queued(int, char **)
{
    hold_output_pipes();
    std::string line(3 << 20, 'z');
    line += "\n";
    zub_output(line.c_str(), line.size());
    tell_pid();
    raise(SIGKILL);
    return 0;
}

// Write-locks a directory and returns without releasing it.
int locks_and_returns(int, char **)
{
    hold_output_pipes();
    lock_dir_for_write(lock_repository.data());
    zub_output("locked\n", 0);
    tell_pid();
    return 0;
}

// Runs command in a serving parent (a child of the test) whose client is
// a process of its own (no thread: the parent forks). Once the command has
// reached its tell_pid, the client runs look with the command child's id,
// reads read_before_release bytes, lets the held pipes go and reads the
// rest. The result's out is what look
// returned, then the last 60 bytes the client received.
testutil::ChildResult serve_late(int (*command)(int, char **),
                                 const std::function<std::string(pid_t)> &look,
                                 size_t read_before_release = 0)
{
    return testutil::in_child([&] {
        alarm(30);
        signal(SIGPIPE, SIG_DFL);
        int client_pipe[2];
        if (pipe(client_pipe) != 0 || pipe(pid_pipe) != 0 || pipe(release_pipe) != 0)
            _exit(2);
        pid_t client = fork();
        if (client == 0) {
            alarm(30);
            close(client_pipe[1]);
            close(pid_pipe[1]);
            pid_t pid;
            std::string said;
            if (read(pid_pipe[0], &pid, sizeof pid) == sizeof pid)
                said = look(pid);
            std::string received;
            char buf[65536];
            ssize_t n;
            while (received.size() < read_before_release &&
                   (n = read(client_pipe[0], buf, sizeof buf)) > 0)
                received.append(buf, static_cast<size_t>(n));
            close(release_pipe[1]);
            received += testutil::slurp_fd(client_pipe[0]);
            std::string tail =
                received.size() > 60 ? received.substr(received.size() - 60) : received;
            std::string report = said + tail;
            _exit(write(1, report.data(), report.size()) < 0 ? 3 : 0);
        }
        close(client_pipe[0]);
        close(pid_pipe[0]);
        // Only the client may let the holder go.
        close(release_pipe[1]);
        release_pipe[1] = -1;
        dup2(client_pipe[1], 1);
        close(client_pipe[1]);
        become_server({});
        do_zub_command("update", command);
        // The client reads to the end of the stream.
        close(1);
        int status;
        waitpid(client, &status, 0);
    });
}

// Whether the process has ended (and waits to be reaped by its parent).
bool ended(pid_t pid)
{
    std::string stat = testutil::read_file("/proc/" + std::to_string(pid) + "/stat");
    size_t paren = stat.rfind(')');
    return paren == std::string::npos || paren + 2 >= stat.size() || stat[paren + 2] == 'Z';
}

TEST(ServerRunner, FlowControlToADeadChild)
{
    // The parent tells the dead child to pause and to go on: the pipe has
    // no reader then, which must not end the server with SIGPIPE.
    testutil::ChildResult r = serve_late(
        dies_while_queued,
        [](pid_t pid) {
            while (!ended(pid))
                usleep(1000);
            return std::string();
        },
        3u << 20);
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string end = "\nE Terminated with fatal signal 9\nerror  \n";
    EXPECT_EQ(r.out, std::string(60 - end.size(), 'z') + end);
}

TEST(ServerRunner, LocksLastUntilTheOutputIsRelayed)
{
    testutil::TempDir repo{"server_runner_lock"};
    lock_repository = repo.path();
    current_parsed_root = local_zubroot(repo.path().c_str());
    auto locks = [&] {
        std::set<std::string> found;
        for (const auto &e : std::filesystem::directory_iterator(repo.path()))
            found.insert(e.path().filename().string().substr(0, 8));
        std::string names;
        for (const std::string &name : found)
            names += name + " ";
        return names;
    };
    testutil::ChildResult r = serve_late(locks_and_returns, [&](pid_t) {
        // The command has returned; its lock is still there.
        return "[" + locks() + "]";
    });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "[#zub.loc #zub.wfl ]M locked\nok\n");
    EXPECT_EQ(locks(), "") << "released when the child ends";
    free_zubroot_t(current_parsed_root);
    current_parsed_root = nullptr;
}

// ---- Who may change the repository ----

class CommandLegal : public ::testing::Test {
  protected:
    testutil::TempDir repo{"server_runner"};

    void SetUp() override
    {
        program_name = prog;
        zub_cmd_name = "server";
        set_server_driver(&test_driver);
        ASSERT_EQ(mkdir((repo.path() + "/ZUBROOT").c_str(), 0755), 0);
        current_parsed_root = local_zubroot(repo.path().c_str());
    }
    void TearDown() override
    {
        free_zubroot_t(current_parsed_root);
        current_parsed_root = nullptr;
        ZUB_Username = nullptr;
    }

    std::string admin(const char *name) const { return repo.path() + "/ZUBROOT/" + name; }

    // check_command_legal_p as user (NULL: no password login) and what it
    // reported on standard error.
    int legal(const char *user, const char *cmd, std::string *err = nullptr)
    {
        static char name[64];
        ZUB_Username = nullptr;
        if (user != nullptr) {
            snprintf(name, sizeof name, "%s", user);
            ZUB_Username = name;
        }
        int result = -1;
        std::string text = testutil::capture({2}, [&] { result = check_command_legal_p(cmd); });
        if (err != nullptr)
            *err = text;
        else
            EXPECT_EQ(text, "");
        return result;
    }
};

TEST_F(CommandLegal, ReadersAndWriters)
{
    struct Row {
        const char *readers; // file contents, NULL: no file
        const char *writers;
        const char *user;
        const char *cmd;
        int expected;
    };
    const Row rows[] = {
        {nullptr, nullptr, "alice", "commit", 1},   // neither file
        {"alice\n", nullptr, nullptr, "commit", 1}, // no password login
        {"alice\n", nullptr, "alice", "commit", 0},
        {"bob\nalice", nullptr, "alice", "tag", 0},  // last line without newline
        {"alice\n", nullptr, "alice", "update", 1},  // the command only reads
        {"alice2\n", nullptr, "alice", "commit", 1}, // whole lines only
        {nullptr, "alice\n", "alice", "commit", 1},
        {nullptr, "bob\n", "alice", "commit", 0},
        {nullptr, "", "alice", "watch", 0},
        {"bob\n", "alice\n", "alice", "commit", 1},
        {"alice\n", "alice\n", "alice", "commit", 0}, // readers wins
    };
    for (const Row &row : rows) {
        unlink(admin("readers").c_str());
        unlink(admin("writers").c_str());
        if (row.readers != nullptr)
            testutil::write_file(admin("readers"), row.readers);
        if (row.writers != nullptr)
            testutil::write_file(admin("writers"), row.writers);
        EXPECT_EQ(legal(row.user, row.cmd), row.expected)
            << "readers " << (row.readers ? row.readers : "(none)") << ", writers "
            << (row.writers ? row.writers : "(none)") << ", " << row.cmd;
    }
}

TEST_F(CommandLegal, UnreadableListRefuses)
{
    // A list that cannot be read must not let the user through.
    for (const char *list : {"readers", "writers"}) {
        ASSERT_EQ(mkdir(admin(list).c_str(), 0755), 0);
        std::string err;
        EXPECT_EQ(legal("alice", "commit", &err), 0) << list;
        EXPECT_EQ(err, "zub server: cannot read " + admin(list) + ": Is a directory\n") << list;
        rmdir(admin(list).c_str());
    }
}

} // namespace
