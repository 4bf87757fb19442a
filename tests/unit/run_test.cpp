// Running child processes: the command vector, exit statuses, redirections,
// the RUNF flags, shell pipes and a child on two pipes.

#include "run.h"
#include "server.h"
#include "globals.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

// Runs real child processes and compares their exit statuses, the files they leave and the exact
// text on both output streams. Most tests load one command vector with run_setup and run_arg and
// then hand it to run_exec or run_print; the vector survives a run, so a test may run it again
// with other flags. The Run fixture moves each test into a scratch directory with a fixed PATH and
// cleared global switches, and undoes this afterwards. The later tests bypass the vector:
// run_popen takes a shell line, piped_child an argv of its own.
char prog[] = "zub";

using testutil::err_of;
using testutil::out_of;
using testutil::read_file;
using testutil::slurp_fd;

// The command vector "sh -c script".
void setup_sh(const char *script)
{
    // The script has to go in through run_arg, because run_setup splits at blanks: "exit 3" would
    // become two arguments, and sh would run a bare exit with 3 as its $0.
    run_setup("sh -c");
    run_arg(script);
}

// TearDown goes back to the old directory before the member scratch is destroyed, so the process
// is not standing in that directory when it goes.
class Run : public ::testing::Test {
protected:
    testutil::TempDir scratch{"run_dir"};
    std::string top, old_cwd, old_path;

    void SetUp() override
    {
        // The messages compared below start with "zub: "; that prefix needs program_name set and
        // no command name.
        program_name = prog;
        zub_cmd_name = nullptr;
        // These switches are globals of the whole test process, so a value left by one test would
        // change what the next one runs and prints.
        noexec = trace = server_active = 0;
        char buf[4096];
        ASSERT_NE(getcwd(buf, sizeof buf), nullptr);
        old_cwd = buf;
        ASSERT_FALSE(scratch.path().empty());
        top = scratch.path();
        ASSERT_EQ(chdir(top.c_str()), 0);
        // A search path every account can walk, so a missing program is
        // "not found" rather than "permission denied" on the way.
        const char *path = getenv("PATH");
        // Copied into a string, because the setenv below may invalidate what getenv returned. An
        // unset PATH is remembered as empty.
        old_path = path ? path : "";
        setenv("PATH", "/usr/local/bin:/usr/bin:/bin", 1);
    }
    void TearDown() override
    {
        setenv("PATH", old_path.c_str(), 1);
        noexec = trace = server_active = 0;
        ASSERT_EQ(chdir(old_cwd.c_str()), 0);
    }
};

using RunDeath = Run;

// ---- The command vector ----

TEST_F(Run, SetupSplitsAtBlanksAndTabsOnly)
{
    // The printed form puts quotes around each argument and escapes nothing, so 'c'd' is the
    // single argument c'd. A line of blanks gives an empty vector, which prints as nothing.
    struct Case {
        const char *prog, *printed;
    } cases[] = {
        {"vi", "'vi'"},
        {"  ed \t -s\t\tfile  ", "'ed' '-s' 'file'"},
        {"", ""},
        {" \t ", ""},
        {"a\"b c'd", "'a\"b' 'c'd'"}, // no quoting of any kind
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.prog);
        // Each call has to replace the vector of the case before; otherwise the second case would
        // still begin with 'vi'.
        run_setup(c.prog);
        EXPECT_EQ(out_of([] { run_print(stdout); }), c.printed);
    }
}

TEST_F(Run, ArgKeepsBlanksInOneArgument)
{
    run_setup("prog");
    run_arg("two words");
    // An empty string given to run_arg is a real argument and prints as '', whereas an empty line
    // given to run_setup adds none.
    run_arg("");
    EXPECT_EQ(err_of([] { run_print(stderr); }), "'prog' 'two words' ''");
}

TEST_F(RunDeath, PrintToOtherStreamIsFatal)
{
    run_setup("x");
    FILE *fp = tmpfile();
    // The statement runs in a process of its own, so its exit does not end the tests. The anchors
    // make the pattern cover the whole error output.
    EXPECT_EXIT(run_print(fp), ::testing::ExitedWithCode(1),
                "^zub: internal error: bad argument to run_print\n$");
    fclose(fp);
}

TEST(RunArgs, AddArgGrowsByFifty)
{
    int argc = 0;
    size_t allocated = 0;
    char **argv = nullptr;
    run_add_arg_p(&argc, &allocated, &argv, "first");
    EXPECT_EQ(argc, 1);
    EXPECT_EQ(allocated, 50u);
    // Adds "1" to "49", which fills the fifty slots exactly; the next entry is the one that forces
    // the growth to 100.
    for (int i = 1; i < 50; ++i)
        run_add_arg_p(&argc, &allocated, &argv, std::to_string(i).c_str());
    EXPECT_EQ(allocated, 50u);
    run_add_arg_p(&argc, &allocated, &argv, "fifty-first");
    EXPECT_EQ(argc, 51);
    EXPECT_EQ(allocated, 100u);
    run_add_arg_p(&argc, &allocated, &argv, nullptr);
    EXPECT_EQ(argc, 51) << "a NULL entry is stored but not counted";
    EXPECT_EQ(argv[51], nullptr);
    EXPECT_STREQ(argv[0], "first");
    EXPECT_STREQ(argv[50], "fifty-first");
    // This releases the entries and leaves the array, which has to be freed after them.
    run_arg_free_p(argc, argv);
    free(argv);
}

// ---- Exit statuses ----

TEST_F(Run, StatusMapping)
{
    // An exit code comes back unchanged, but death by a signal gives 2 whichever of the two
    // signals it was.
    struct Case {
        const char *script;
        int expect;
    } cases[] = {
        {"exit 0", 0},
        {"exit 3", 3},
        {"exit 255", 255},
        {"kill -TERM $$", 2},
        {"kill -KILL $$", 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.script);
        setup_sh(c.script);
        EXPECT_EQ(run_exec(nullptr, nullptr, nullptr, RUNF_DEFAULT), c.expect);
    }
}

TEST_F(Run, MissingProgramGives127AndWarns)
{
    run_setup("no-such-program-h2 arg");
    // Starts at a value the test does not expect, so 127 can only come from run_exec.
    int rc = -1;
    std::string err = err_of([&] { rc = run_exec(nullptr, nullptr, nullptr, RUNF_DEFAULT); });
    EXPECT_EQ(rc, 127);
    EXPECT_EQ(err, "zub: cannot exec no-such-program-h2: No such file or directory\n");
}

TEST_F(RunDeath, ChildKilledBySigpipeIsFatal)
{
    // SIGPIPE is the exception to the mapping of signals to 2: it ends the calling program itself
    // with status 1.
    setup_sh("kill -PIPE $$");
    EXPECT_EXIT(run_exec(nullptr, nullptr, nullptr, RUNF_DEFAULT), ::testing::ExitedWithCode(1),
                "^zub: broken pipe\n$");
}

// ---- Redirections and flags ----

TEST_F(Run, RedirectionsTruncateOrAppend)
{
    {
        int fd = open("in", O_WRONLY | O_CREAT, 0644);
        ASSERT_EQ(write(fd, "input\n", 6), 6);
        close(fd);
    }
    setup_sh("cat; echo to-err >&2");
    EXPECT_EQ(run_exec("in", "out", "err", RUNF_DEFAULT), 0);
    EXPECT_EQ(read_file("out"), "input\n");
    EXPECT_EQ(read_file("err"), "to-err\n");

    EXPECT_EQ(run_exec("in", "out", "err", RUNF_DEFAULT), 0);
    EXPECT_EQ(read_file("out"), "input\n") << "truncated without RUNF_APPEND_OUT";

    // Both files hold one run's text by now, so appending gives two lines in each.
    EXPECT_EQ(run_exec("in", "out", "err", RUNF_APPEND_OUT | RUNF_APPEND_ERR), 0);
    EXPECT_EQ(read_file("out"), "input\ninput\n");
    EXPECT_EQ(read_file("err"), "to-err\nto-err\n");

    // The two append flags work separately: out grows to three lines while err, without its flag,
    // is cut back to one run's text.
    EXPECT_EQ(run_exec("in", "out", "err", RUNF_APPEND_OUT), 0);
    EXPECT_EQ(read_file("out"), "input\ninput\ninput\n");
    EXPECT_EQ(read_file("err"), "to-err\n");
}

TEST_F(Run, MergeStderrIgnoresTheErrorFile)
{
    setup_sh("echo one; echo two >&2; echo three");
    EXPECT_EQ(run_exec(nullptr, "both", "unused", RUNF_MERGE_STDERR), 0);
    // The order shows that both streams share one open file. Opened twice, each would write at its
    // own offset and overwrite the other's lines.
    EXPECT_EQ(read_file("both"), "one\ntwo\nthree\n");
    EXPECT_EQ(read_file("unused"), "<missing>");
}

TEST_F(Run, InheritedStreamsWhenNoFiles)
{
    setup_sh("echo out; echo err >&2");
    std::string err, out;
    // The captures are nested so that one run fills both strings.
    out = out_of([&] { err = err_of([] { EXPECT_EQ(run_exec(nullptr, nullptr, nullptr, 0), 0); }); });
    EXPECT_EQ(out, "out\n");
    EXPECT_EQ(err, "err\n");
}

TEST_F(Run, UnreadableInputFileGivesMinusOne)
{
    setup_sh("exit 0");
    int rc = 0, e = 0;
    std::string err = err_of([&] {
        rc = run_exec("missing-input", "out", nullptr, 0);
        // Saved inside the lambda, before err_of's own work after the call can change errno.
        e = errno;
    });
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(e, ENOENT);
    EXPECT_EQ(err, "zub: cannot open missing-input for reading (prog sh): No such file or directory\n");
}

TEST_F(Run, UnwritableOutputFileGivesMinusOne)
{
    setup_sh("exit 0");
    int rc = 0, e = 0;
    std::string err = err_of([&] {
        rc = run_exec(nullptr, "no/dir/out", nullptr, 0);
        e = errno;
    });
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(e, ENOENT);
    EXPECT_EQ(err, "zub: cannot open no/dir/out for writing (prog sh): No such file or directory\n");
}

TEST_F(Run, NoexecRunsNothingButTraces)
{
    noexec = 1;
    trace = 1;
    run_setup("touch");
    run_arg("made by child");
    // The run reports success although nothing was started; the missing file below is the proof.
    std::string err = err_of([] { EXPECT_EQ(run_exec(nullptr, nullptr, nullptr, 0), 0); });
    EXPECT_EQ(err, " -> system('touch' 'made by child')\n");
    EXPECT_EQ(read_file("made by child"), "<missing>");

    trace = 0;
    // The flag overrides noexec, which is still 1. An empty result means that the file now exists,
    // unlike "<missing>".
    EXPECT_EQ(run_exec(nullptr, nullptr, nullptr, RUNF_EVEN_IF_NOEXEC), 0);
    EXPECT_EQ(read_file("made by child"), "");

    // An active server changes just the first character of the trace line, from a blank to S.
    server_active = 1;
    trace = 1;
    err = err_of([] { run_exec(nullptr, nullptr, nullptr, 0); });
    EXPECT_EQ(err, "S-> system('touch' 'made by child')\n");
}

volatile sig_atomic_t got_sigint;
void note_sigint(int) { got_sigint = 1; }

// The child sends SIGINT to us while we wait: blocked, it arrives once the
// run is over; ignored, it is lost. Either way the child is not affected.
TEST_F(Run, InterruptsHeldOffWhileWaiting)
{
    struct sigaction act = {}, old;
    act.sa_handler = note_sigint;
    sigemptyset(&act.sa_mask);
    ASSERT_EQ(sigaction(SIGINT, &act, &old), 0);

    // The shell is our direct child, so $PPID is this process. Status 4 shows that the child ran
    // on to its last command.
    setup_sh("kill -INT $PPID; sleep 0; exit 4");
    got_sigint = 0;
    EXPECT_EQ(run_exec(nullptr, nullptr, nullptr, RUNF_DEFAULT), 4);
    EXPECT_EQ(got_sigint, 1) << "a blocked interrupt is delivered at the end";

    got_sigint = 0;
    EXPECT_EQ(run_exec(nullptr, nullptr, nullptr, RUNF_IGNORE_INTR), 4);
    EXPECT_EQ(got_sigint, 0) << "an ignored interrupt is lost";
    struct sigaction now;
    ASSERT_EQ(sigaction(SIGINT, nullptr, &now), 0);
    EXPECT_EQ(now.sa_handler, note_sigint) << "the handler is back after the run";

    // The child does not inherit the ignoring.
    setup_sh("kill -INT $$; exit 0");
    // The shell dies of its own SIGINT, hence 2. Had it inherited the ignoring, it would have
    // reached exit 0.
    EXPECT_EQ(run_exec(nullptr, nullptr, nullptr, RUNF_IGNORE_INTR), 2);

    sigaction(SIGINT, &old, nullptr);
}

// ---- Shell pipes ----

TEST_F(Run, PopenReadsAndWrites)
{
    FILE *fp = run_popen("echo hi; echo there", "r");
    ASSERT_NE(fp, nullptr);
    char buf[64] = {};
    size_t n = fread(buf, 1, sizeof buf - 1, fp);
    EXPECT_EQ(std::string(buf, n), "hi\nthere\n");
    EXPECT_EQ(pclose(fp), 0);

    fp = run_popen("cat > written", "w");
    ASSERT_NE(fp, nullptr);
    fputs("data\n", fp);
    // pclose flushes the text, closes the pipe and waits for cat, so the file is complete when it
    // is read.
    EXPECT_EQ(pclose(fp), 0);
    EXPECT_EQ(read_file("written"), "data\n");
}

TEST_F(Run, PopenUnderNoexecTracesAndGivesNull)
{
    noexec = 1;
    trace = 1;
    // A pointer that is not null, so that the null checked below must come from run_popen.
    FILE *fp = reinterpret_cast<FILE *>(1);
    std::string err = err_of([&] { fp = run_popen("touch x", "r"); });
    EXPECT_EQ(fp, nullptr);
    EXPECT_EQ(err, " -> run_popen(touch x,r)\n");
    EXPECT_EQ(read_file("x"), "<missing>");
}

// ---- A child on two pipes ----

int wait_status(int pid)
{
    int status = 0;
    // A signal can cut the wait short with EINTR, and then the wait is repeated. Another failure
    // ends the loop.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

TEST_F(Run, PipedChildRoundTrip)
{
    const char *cmd[] = {"tr", "a-z", "A-Z", nullptr};
    int to = -1, from = -1;
    int pid = piped_child(cmd, &to, &from, 0);
    ASSERT_GT(pid, 0);
    ASSERT_EQ(write(to, "hello\n", 6), 6);
    // Gives tr its end of input. With this end left open tr would go on waiting, and so would the
    // read below.
    close(to);
    EXPECT_EQ(slurp_fd(from), "HELLO\n");
    close(from);
    int status = wait_status(pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Runs cmd under piped_child with our standard error on a pipe, as under a
// remote shell; returns the child's wait status and what reached the pipe.
std::pair<int, std::string> run_with_stderr_pipe(const char *script, int fix_stderr)
{
    int errpipe[2];
    if (pipe(errpipe) != 0)
        return {-1, ""};
    int saved = dup(2);
    dup2(errpipe[1], 2);
    // Descriptor 2 is now our one write end of the pipe. A second one left open would keep the
    // last slurp_fd from ever seeing the end.
    close(errpipe[1]);
    const char *cmd[] = {"sh", "-c", script, nullptr};
    int to = -1, from = -1;
    int pid = piped_child(cmd, &to, &from, fix_stderr);
    // Restoring descriptor 2 also drops our last write end of errpipe.
    dup2(saved, 2);
    close(saved);
    close(to);
    std::string out = slurp_fd(from);
    close(from);
    int status = wait_status(pid);
    // Read after the child is gone, since the pipe keeps the text. The script's error output must
    // therefore fit into the pipe's buffer, or the child would block.
    std::string err = slurp_fd(errpipe[0]);
    close(errpipe[0]);
    return {status, err + "|" + out};
}

TEST_F(Run, PipedChildRelaysStderrAndStatus)
{
    // The text and the status have to be the same whichever value fix_stderr has.
    for (int fix : {0, 1}) {
        SCOPED_TRACE(fix);
        auto [status, text] = run_with_stderr_pipe("echo err >&2; echo out; exit 5", fix);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 5);
        EXPECT_EQ(text, "err\n|out\n");
    }
}

TEST_F(Run, PipedChildRelayPassesOnTheKillingSignal)
{
    auto [status, text] = run_with_stderr_pipe("echo dying >&2; kill -TERM $$", 1);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
    EXPECT_EQ(text, "dying\n|");
}

TEST_F(RunDeath, PipedChildMissingProgramIsFatal)
{
    const char *cmd[] = {"no-such-program-h2", nullptr};
    int to, from;
    // The caller itself ends with 1 here, where run_exec returns 127 for the same missing program.
    EXPECT_EXIT(piped_child(cmd, &to, &from, 0), ::testing::ExitedWithCode(1),
                "^zub: cannot exec no-such-program-h2: No such file or directory\n$");
}

TEST(CloseOnExec, SetsTheFlag)
{
    int fd = open("/dev/null", O_RDONLY);
    ASSERT_GE(fd, 0);
    // The flag starts out clear, so finding it set later is the work of close_on_exec.
    EXPECT_EQ(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    close_on_exec(fd);
    EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    close(fd);
}

TEST(CloseOnExecDeath, BadDescriptorIsFatal)
{
    program_name = prog;
    zub_cmd_name = nullptr;
    EXPECT_EXIT(close_on_exec(987), ::testing::ExitedWithCode(1),
                "^zub: can't set close-on-exec flag on 987: Bad file descriptor\n$");
}

} // namespace
