// Child processes: the command vector and its run, shell commands through a
// pipe, and a child on two pipes with an optional standard-error relay.
//
// Between fork and exec a child runs only async-signal-safe calls (dup2,
// close, fcntl, sigaction, sigprocmask, execvp, write, _exit): whatever it
// needs, messages included, is built before the fork. It never runs our
// clean-up procedures, which belong to the parent (its locks, its server
// tree); a failed exec is reported to the parent through a close-on-exec
// pipe and the parent writes the message.

#include "run.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "error.h"
#include "server.h"
#include "globals.h"

// The module's command vector: malloc'ed strings, grown by 50 entries and
// never shrunk.
static char **run_argv;
static int run_argc;
static size_t run_argc_allocated;

namespace {

// Moves fd above the standard descriptors, close-on-exec, so that putting
// the child's 0, 1 and 2 in place can never overwrite one of our own.
int fd_above_std(int fd)
{
    if (fd < 0 || fd > 2) {
        if (fd >= 0)
            fcntl(fd, F_SETFD, FD_CLOEXEC);
        return fd;
    }
    int nfd = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    int save = errno;
    close(fd);
    errno = save;
    return nfd;
}

// A pipe whose both ends are close-on-exec and above 2; 0 or -1 with errno.
int make_pipe(int fds[2])
{
    if (pipe2(fds, O_CLOEXEC) < 0)
        return -1;
    fds[0] = fd_above_std(fds[0]);
    fds[1] = fd_above_std(fds[1]);
    if (fds[0] < 0 || fds[1] < 0) {
        int save = errno;
        if (fds[0] >= 0)
            close(fds[0]);
        if (fds[1] >= 0)
            close(fds[1]);
        errno = save;
        return -1;
    }
    return 0;
}

void write_all(int fd, const char *buf, size_t len)
{
    while (len > 0) {
        ssize_t n = write(fd, buf, len);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        buf += n;
        len -= static_cast<size_t>(n);
    }
}

// A fatal message for a forked child that cannot take the fatal-error path:
// the head of the line is made before the fork, the system's error text is
// added in the child from the static table.
struct child_message {
    std::string head;
    explicit child_message(const char *text)
    {
        head = program_name != nullptr ? program_name : "zub";
        if (zub_cmd_name != nullptr && *zub_cmd_name != '\0') {
            head += " [";
            head += zub_cmd_name;
            head += " aborted]";
        }
        head += ": ";
        head += text;
    }
    [[noreturn]] void die(int err) const
    {
        write_all(2, head.data(), head.size());
        if (err != 0) {
            const char *desc = strerrordesc_np(err);
            write_all(2, ": ", 2);
            if (desc != nullptr)
                write_all(2, desc, strlen(desc));
        }
        write_all(2, "\n", 1);
        _exit(1);
    }
};

// Holds every signal across a fork, so that no handler of ours can run in
// the child before it has put the default actions back.
struct fork_guard {
    sigset_t old;
    fork_guard()
    {
        sigset_t all;
        sigfillset(&all);
        sigprocmask(SIG_SETMASK, &all, &old);
    }
    fork_guard(const fork_guard &) = delete;
    fork_guard &operator=(const fork_guard &) = delete;
    ~fork_guard() { sigprocmask(SIG_SETMASK, &old, nullptr); }

    // In the child: default action for every caught signal, then the
    // caller's mask again.
    void child_release() const
    {
        for (int sig = 1; sig < NSIG; ++sig) {
            struct sigaction sa;
            if (sigaction(sig, nullptr, &sa) == 0 && sa.sa_handler != SIG_IGN
                && sa.sa_handler != SIG_DFL) {
                struct sigaction dfl = {};
                dfl.sa_handler = SIG_DFL;
                sigemptyset(&dfl.sa_mask);
                sigaction(sig, &dfl, nullptr);
            }
        }
        sigprocmask(SIG_SETMASK, &old, nullptr);
    }
};

// In the child: execvp, and on failure its errno to the parent and 127.
[[noreturn]] void child_exec(const char *prog, char *const *argv, int errfd)
{
    execvp(prog, argv);
    int err = errno;
    write_all(errfd, reinterpret_cast<const char *>(&err), sizeof err);
    _exit(127);
}

// In the parent: the errno of a failed exec, or 0 once the exec succeeded
// (the close-on-exec pipe reached its end).
int exec_error(int errfd)
{
    int err = 0;
    size_t got = 0;
    char *p = reinterpret_cast<char *>(&err);
    while (got < sizeof err) {
        ssize_t n = read(errfd, p + got, sizeof err - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
    }
    return got == sizeof err ? err : 0;
}

// Opens one redirection for the child; -1 after the warning.
int open_redirection(const char *file, int oflags, bool reading)
{
    int fd = open(file, oflags | O_CLOEXEC, 0666);
    if (fd < 0) {
        int save = errno;
        error(0, save, reading ? "cannot open %s for reading (prog %s)"
                               : "cannot open %s for writing (prog %s)",
              file, run_argv[0]);
        errno = save;
        return -1;
    }
    fd = fd_above_std(fd);
    return fd;
}

void close_if_open(int fd)
{
    if (fd >= 0)
        close(fd);
}

// Holds off interrupt and quit while waiting for a child: ignores them with
// RUNF_IGNORE_INTR, else blocks them (adding to the mask in force, so that a
// critical section around the run stays intact).
struct interrupt_guard {
    bool ignoring;
    struct sigaction old_int, old_quit;
    sigset_t old_mask;
    explicit interrupt_guard(bool ignore) : ignoring(ignore)
    {
        if (ignoring) {
            struct sigaction act = {};
            act.sa_handler = SIG_IGN;
            sigemptyset(&act.sa_mask);
            act.sa_flags = 0;
            sigaction(SIGINT, &act, &old_int);
            sigaction(SIGQUIT, &act, &old_quit);
        } else {
            sigset_t set;
            sigemptyset(&set);
            sigaddset(&set, SIGINT);
            sigaddset(&set, SIGQUIT);
            sigprocmask(SIG_BLOCK, &set, &old_mask);
        }
    }
    interrupt_guard(const interrupt_guard &) = delete;
    interrupt_guard &operator=(const interrupt_guard &) = delete;
    ~interrupt_guard()
    {
        if (ignoring) {
            sigaction(SIGINT, &old_int, nullptr);
            sigaction(SIGQUIT, &old_quit, nullptr);
        } else {
            sigprocmask(SIG_SETMASK, &old_mask, nullptr);
        }
    }
};

// The child's relay of its standard error, run in the child of piped_child
// before the exec: when descriptor 2 is a pipe, socket or device, the
// process forks; the parent copies the command's standard error to the old
// descriptor 2 and ends with the command's status, the child goes on to
// execute the command with descriptor 2 on a pipe to it.
struct stderr_relay {
    child_message no_pipe{"cannot create pipe"};
    child_message no_fork{"cannot fork"};
    child_message no_dup2{"cannot dup2 pipe"};
    child_message bad_read{"reading from pipe"};
    child_message bad_wait{"waiting for child"};
    child_message unclean{"child did not exit cleanly"};

    void run(int errfd) const
    {
        struct stat sb;
        if (fstat(2, &sb) < 0)
            return;
        if (!S_ISFIFO(sb.st_mode) && !S_ISSOCK(sb.st_mode) && !S_ISCHR(sb.st_mode)
            && !S_ISBLK(sb.st_mode))
            return;

        int fds[2];
        if (pipe(fds) < 0)
            no_pipe.die(errno);
        pid_t pid = fork();
        if (pid < 0)
            no_fork.die(errno);
        if (pid > 0) {
            // The relay: keeps nothing of the command's but its stderr, so
            // the far ends see the command's end of file when it exits.
            close(fds[1]);
            close(errfd);
            close(0);
            close(1);
            relay(fds[0], pid);
        }
        close(fds[0]);
        if (fds[1] != 2) {
            if (dup2(fds[1], 2) < 0)
                no_dup2.die(errno);
            close(fds[1]);
        }
    }

    [[noreturn]] void relay(int from, pid_t pid) const
    {
        char buf[8192];
        for (;;) {
            ssize_t n = read(from, buf, sizeof buf);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                bad_read.die(errno);
            }
            if (n == 0)
                break;
            ssize_t done = 0;
            while (done < n) {
                ssize_t w = write(2, buf + done, static_cast<size_t>(n - done));
                if (w < 0 && errno == EINTR)
                    w = 0;
                else if (w < 0)
                    _exit(1);
                done += w;
            }
        }
        int status;
        while (waitpid(pid, &status, 0) < 0) {
            if (errno != EINTR)
                bad_wait.die(errno);
        }
        if (WIFEXITED(status))
            _exit(WEXITSTATUS(status));
        if (WIFSIGNALED(status)) {
            int sig = WTERMSIG(status);
            sigset_t set;
            sigemptyset(&set);
            sigaddset(&set, sig);
            sigprocmask(SIG_UNBLOCK, &set, nullptr);
            raise(sig);
        }
        unclean.die(0);
    }
};

} // namespace

// ---- The command vector ----

void run_add_arg_p(int *iargc, size_t *iarg_allocated, char ***iargv, const char *s)
{
    if (static_cast<size_t>(*iargc) >= *iarg_allocated) {
        *iarg_allocated += 50;
        *iargv = static_cast<char **>(xrealloc(*iargv, *iarg_allocated * sizeof(char *)));
    }
    if (s != nullptr)
        (*iargv)[(*iargc)++] = xstrdup(s);
    else
        (*iargv)[*iargc] = nullptr;
}

void run_arg_free_p(int argc, char **argv)
{
    for (int i = 0; i < argc; ++i) {
        free(argv[i]);
        argv[i] = nullptr;
    }
}

void run_setup(const char *prog)
{
    run_arg_free_p(run_argc, run_argv);
    run_argc = 0;

    std::string s(prog != nullptr ? prog : "");
    std::string::size_type pos = 0;
    for (;;) {
        pos = s.find_first_not_of(" \t", pos);
        if (pos == std::string::npos)
            break;
        std::string::size_type end = s.find_first_of(" \t", pos);
        std::string word = s.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        run_arg(word.c_str());
        if (end == std::string::npos)
            break;
        pos = end;
    }
}

void run_arg(const char *s)
{
    run_add_arg_p(&run_argc, &run_argc_allocated, &run_argv, s);
}

void run_print(FILE *fp)
{
    void (*out)(const char *, size_t);
    if (fp == stderr)
        out = zub_outerr;
    else if (fp == stdout)
        out = zub_output;
    else {
        error(1, 0, "internal error: bad argument to run_print");
        return;
    }
    for (int i = 0; i < run_argc; ++i) {
        out("'", 1);
        out(run_argv[i], 0);
        out("'", 1);
        if (i + 1 < run_argc)
            out(" ", 1);
    }
}

// ---- Running ----

int run_exec(const char *stin, const char *stout, const char *sterr, int flags)
{
    if (trace) {
        zub_outerr(trace_prefix(), 0);
        zub_outerr("-> system(", 0);
        run_print(stderr);
        zub_outerr(")\n", 0);
    }
    if (noexec && !(flags & RUNF_EVEN_IF_NOEXEC))
        return 0;

    if (run_argc == 0) {
        // Nothing to start: as for a program that cannot be found.
        error(0, ENOENT, "cannot exec %s", "");
        return 127;
    }
    run_add_arg_p(&run_argc, &run_argc_allocated, &run_argv, nullptr);

    int shin = -1, shout = -1, sherr = -1;
    if (stin != nullptr && (shin = open_redirection(stin, O_RDONLY, true)) < 0)
        return -1;
    if (stout != nullptr) {
        int mode = O_WRONLY | O_CREAT | ((flags & RUNF_APPEND_OUT) ? O_APPEND : O_TRUNC);
        if ((shout = open_redirection(stout, mode, false)) < 0) {
            int save = errno;
            close_if_open(shin);
            errno = save;
            return -1;
        }
    }
    if (sterr != nullptr && !(flags & RUNF_MERGE_STDERR)) {
        int mode = O_WRONLY | O_CREAT | ((flags & RUNF_APPEND_ERR) ? O_APPEND : O_TRUNC);
        if ((sherr = open_redirection(sterr, mode, false)) < 0) {
            int save = errno;
            close_if_open(shin);
            close_if_open(shout);
            errno = save;
            return -1;
        }
    }

    zub_flushout();
    zub_flusherr();

    int rc = 0;
    int saved_errno = 0;
    int exec_errno = 0;
    bool waited = false;
    int status = 0;
    int errpipe[2];
    if (make_pipe(errpipe) < 0) {
        saved_errno = errno;
        rc = -1;
    } else {
        pid_t pid;
        {
            fork_guard guard;
            pid = fork();
            if (pid == 0) {
                guard.child_release();
                if (shin >= 0 && dup2(shin, 0) < 0)
                    _exit(127);
                if (shout >= 0 && dup2(shout, 1) < 0)
                    _exit(127);
                if (sherr >= 0 && dup2(sherr, 2) < 0)
                    _exit(127);
                if ((flags & RUNF_MERGE_STDERR) && dup2(1, 2) < 0)
                    _exit(127);
                child_exec(run_argv[0], run_argv, errpipe[1]);
            }
        }
        int fork_errno = errno;
        close(errpipe[1]);
        if (pid < 0) {
            saved_errno = fork_errno;
            rc = -1;
        } else {
            interrupt_guard hold(flags & RUNF_IGNORE_INTR);
            exec_errno = exec_error(errpipe[0]);
            pid_t w;
            while ((w = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
            }
            if (w < 0) {
                saved_errno = errno;
                rc = -1;
            } else {
                waited = true;
            }
        }
        close(errpipe[0]);
    }

    close_if_open(shin);
    close_if_open(shout);
    close_if_open(sherr);
    if (sherr < 0)
        zub_flusherr();
    if (shout < 0)
        zub_flushout();

    if (waited) {
        if (exec_errno != 0) {
            error(0, exec_errno, "cannot exec %s", run_argv[0]);
            rc = 127;
        } else if (WIFEXITED(status)) {
            rc = WEXITSTATUS(status);
        } else if (WIFSIGNALED(status)) {
            if (WTERMSIG(status) == SIGPIPE)
                error(1, 0, "broken pipe");
            rc = 2;
        } else {
            rc = 1;
        }
    }
    if (saved_errno != 0)
        errno = saved_errno;
    return rc;
}

FILE *run_popen(const char *cmd, const char *mode)
{
    if (trace)
        trace_line("run_popen(%s,%s)", cmd, mode);
    if (noexec)
        return nullptr;
    return popen(cmd, mode);
}

void close_on_exec(int fd)
{
    int fl = fcntl(fd, F_GETFD);
    if (fl < 0 || fcntl(fd, F_SETFD, fl | FD_CLOEXEC) < 0)
        error(1, errno, "can't set close-on-exec flag on %d", fd);
}

int piped_child(const char **command, int *tofdp, int *fromfdp, int fix_stderr)
{
    int to_child[2], from_child[2], errpipe[2];
    if (make_pipe(to_child) < 0)
        error(1, errno, "cannot create pipe");
    if (make_pipe(from_child) < 0)
        error(1, errno, "cannot create pipe");
    if (make_pipe(errpipe) < 0)
        error(1, errno, "cannot create pipe");

    // Everything the child may say is made here, before the fork.
    const child_message no_dup2("cannot dup2 pipe");
    const stderr_relay relay;

    pid_t pid;
    {
        fork_guard guard;
        pid = fork();
        if (pid == 0) {
            guard.child_release();
            if (dup2(to_child[0], 0) < 0 || dup2(from_child[1], 1) < 0)
                no_dup2.die(errno);
            close(to_child[0]);
            close(to_child[1]);
            close(from_child[0]);
            close(from_child[1]);
            if (fix_stderr)
                relay.run(errpipe[1]);
            child_exec(command[0], const_cast<char *const *>(command), errpipe[1]);
        }
    }
    if (pid < 0)
        error(1, errno, "cannot fork");

    if (close(to_child[0]) < 0 || close(from_child[1]) < 0 || close(errpipe[1]) < 0)
        error(1, errno, "cannot close pipe");
    int err = exec_error(errpipe[0]);
    close(errpipe[0]);
    if (err != 0) {
        // The child has ended with 127 already; collect it before going.
        int status;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        close(to_child[1]);
        close(from_child[0]);
        error(1, err, "cannot exec %s", command[0]);
    }
    *tofdp = to_child[1];
    *fromfdp = from_child[0];
    return pid;
}
