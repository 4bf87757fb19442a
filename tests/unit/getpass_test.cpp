// The password prompt: without a terminal it reads standard input and
// prompts on standard error; on a terminal it turns echo off while the
// password is typed and puts the terminal back afterwards. Each case runs
// in a child in a session of its own, so the terminal the tests were
// started from plays no part.

#include "testutil.h"

#include "getpass.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <string>

namespace {

// Writes what each call returned, "[text]" or "NULL", to fd.
void report_calls(int fd, int calls)
{
    std::string got;
    for (int i = 0; i < calls; ++i) {
        const char *p = zub_getpass("pw: ");
        got += p ? "[" + std::string(p) + "]" : "NULL";
    }
    if (write(fd, got.data(), got.size()) < 0)
        _exit(3);
}

struct Outcome {
    std::string returned, err;
};

// calls prompts with input on standard input and no terminal at all.
Outcome without_terminal(const std::string &input, int calls)
{
    int in[2], out[2], err[2];
    if (pipe(in) || pipe(out) || pipe(err))
        return {"pipe failed", ""};
    pid_t pid = fork();
    if (pid == 0) {
        setsid();
        dup2(in[0], 0);
        dup2(err[1], 2);
        close(in[1]);
        close(out[0]);
        close(err[0]);
        report_calls(out[1], calls);
        _exit(0);
    }
    close(in[0]);
    close(out[1]);
    close(err[1]);
    // Every case's input fits the pipe, so it is written whole at once.
    if (write(in[1], input.data(), input.size()) != static_cast<ssize_t>(input.size()))
        ADD_FAILURE() << "short write";
    close(in[1]);
    Outcome o{testutil::slurp_fd(out[0]), testutil::slurp_fd(err[0])};
    close(out[0]);
    close(err[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    return o;
}

TEST(Getpass, WithoutATerminalReadsStandardInput)
{
    std::string long_line(3000, 'p');
    struct Case {
        const char *name;
        std::string input;
        int calls;
        std::string returned;
    } cases[] = {
        {"one line", "secret\n", 1, "[secret]"},
        {"no newline at the end", "secret", 1, "[secret]"},
        {"a line at each call", "one\ntwo\n", 2, "[one][two]"},
        {"any length", long_line + "\n", 1, "[" + long_line + "]"},
        {"end of input at once", "", 1, "NULL"},
        {"end of input later", "x\n", 2, "[x][]"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Outcome o = without_terminal(c.input, c.calls);
        EXPECT_EQ(o.returned, c.returned);
        // The prompt, and nothing typed, goes to standard error.
        std::string prompts;
        for (int i = 0; i < c.calls; ++i)
            prompts += "pw: ";
        EXPECT_EQ(o.err, prompts);
    }
}

// Reads from the terminal's master side until want has been seen, the
// child closes it, or 10 seconds pass.
std::string read_until(int master, const std::string &want)
{
    std::string seen;
    for (int rounds = 0; rounds < 100 && seen.find(want) == std::string::npos; ++rounds) {
        struct pollfd p = {master, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0)
            continue;
        char buf[256];
        ssize_t n = read(master, buf, sizeof buf);
        if (n <= 0)
            break;
        seen.append(buf, static_cast<size_t>(n));
    }
    return seen;
}

TEST(Getpass, OnATerminalEchoIsOffWhileTyping)
{
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    std::string slave = ptsname(master);
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    pid_t pid = fork();
    if (pid == 0) {
        // Opening the terminal in a new session makes it /dev/tty.
        setsid();
        int tty = open(slave.c_str(), O_RDWR);
        if (tty < 0)
            _exit(2);
        close(out[0]);
        report_calls(out[1], 1);
        struct termios after;
        bool echo = tcgetattr(tty, &after) == 0 && (after.c_lflag & ECHO) && (after.c_lflag & ISIG);
        if (write(out[1], echo ? " restored" : " not restored", echo ? 9 : 13) < 0)
            _exit(3);
        _exit(0);
    }
    close(out[1]);
    // The prompt comes once echo is off: only then is the password typed.
    std::string seen = read_until(master, "pw: ");
    ASSERT_EQ(write(master, "secret\n", 7), 7);
    std::string returned = testutil::slurp_fd(out[0]);
    seen += read_until(master, "\n");
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    close(master);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(returned, "[secret] restored");
    // No echo of the password; the newline that ends the prompt's line.
    EXPECT_EQ(seen, "pw: \r\n");
}

} // namespace
