#pragma once
// Runs the real zub binary the way a user would: in a fresh temporary HOME
// and working directory, with a clean environment (TZ=UTC, LC_ALL=C, nothing
// else of ours unless a case sets it), a given standard input and a timeout,
// capturing the exit status and both output streams separately.
//
// When the tests run as root, zub runs as an unprivileged account, since the
// program refuses some work to the super-user; every file the harness makes
// is given to that account.
//
// ZUB_TEST_REMOTE=fork, ext or pserver runs the same stories through the
// server: every absolute repository root given to zub (-d, ZUBROOT, a
// ZUB/Root the story writes) becomes :fork:<dir>, :ext:<login>@127.0.0.1:<dir>
// through the sshd of the test run (ZUB_TEST_SSHD names its state file), or
// :pserver:<user>@127.0.0.1:<port><dir> through a password-server launcher
// of its own for each directory, which admits the test account without a
// password (a line in the repository's ZUBROOT/passwd) and stops when the
// sandbox that holds the directory ends. init stays local.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace zubtest {

struct Result {
    int status = -1;       // exit status; 128+N when killed by signal N; -1 on timeout
    std::string out, err;  // standard output and standard error
};

class Sandbox {
public:
    Sandbox();
    ~Sandbox();
    Sandbox(const Sandbox &) = delete;
    Sandbox &operator=(const Sandbox &) = delete;

    const std::string &top() const { return top_; }   // the temporary directory
    const std::string &home() const { return home_; } // $HOME
    std::string cwd() const { return top_ + "/" + cwd_; }

    // The working directory of later runs, relative to top(); made when missing.
    void chdir(const std::string &rel);
    // Environment variables of later runs (on top of HOME, PATH, TZ, LC_ALL).
    void setenv(const std::string &name, const std::string &value) { env_[name] = value; }
    void unsetenv(const std::string &name) { env_.erase(name); }

    // Later runs write their standard output to /dev/full (every write fails).
    void stdout_to_dev_full(bool on) { stdout_full_ = on; }
    // Runs in the child of later runs just before the program starts, as the
    // account that runs it: for limits, signal dispositions or descriptors
    // the program inherits. Empty: nothing.
    void before_exec(std::function<void()> fn) { before_exec_ = std::move(fn); }
    // A file (relative to top()) that differs by design through a server,
    // such as a hook's report of the directory it ran in, is left out when
    // the sandbox is compared with the local run's.
    void differs_through_server(const std::string &path) { own_differences_.push_back(path); }

    // Files relative to top() (or absolute); parent directories are made.
    void write(const std::string &path, const std::string &content);
    std::string read(const std::string &path) const;
    bool exists(const std::string &path) const;
    void mkdir(const std::string &path);

    // Runs zub with args (argv[0] is "zub").
    Result run(const std::vector<std::string> &args, const std::string &input = "",
               int timeout_seconds = 60);
    // Runs zub and sends sig to it after delay_ms, once it has started.
    Result run_and_signal(const std::vector<std::string> &args, int sig, int delay_ms,
                          const std::string &input = "");

private:
    std::string abs(const std::string &path) const;
    void give_away(const std::string &path) const;
    Result execute(const std::vector<std::string> &args, const std::string &input,
                   int timeout_seconds, int sig, int delay_ms);
    // Through the password server: an empty ~/.zubpass (the empty password
    // is sent, without a warning about a missing file) and the test
    // account admitted by every repository the sandbox's launchers serve.
    void prepare_pserver_run() const;

    std::string top_, home_, cwd_;
    std::map<std::string, std::string> env_;
    bool stdout_full_ = false;
    std::function<void()> before_exec_;
    // A signal or other threads' runs made the outcome depend on timing: the
    // sandbox is not compared with the local run's.
    bool timing_dependent_ = false;
    std::vector<std::string> own_differences_;
};

// ---- Local or through a server ----
enum class Remote { local, fork, ext, pserver };
Remote remote_mode();
// 1 when the stories run through a server.
inline bool remote() { return remote_mode() != Remote::local; }
// The root string that zub is given, and that a working copy records, for
// the repository at the absolute path dir.
std::string root_of(const std::string &dir);

// What a story expects where the result differs by design through a server
// (a message the client prints itself, a server's own path): the local
// expectation, and the remote one beside it.
inline std::string local_or_remote(const std::string &local, const std::string &remote_text)
{
    return remote() ? remote_text : local;
}

// The entries that a client records for those a local command writes: an
// added or removed file's timestamp is "dummy timestamp" there.
std::string client_entries(const std::string &local);
// text with the server's temporary tree (".../zub-serv<pid>", where a hook
// runs) named as dir, the client's directory that the tree mirrors.
std::string server_tree_as(const std::string &text, const std::string &dir);

// A story that cannot work through a server by design says why, once.
#define SKIP_IF_REMOTE(why)                                                              \
    do {                                                                                 \
        if (::zubtest::remote())                                                         \
            GTEST_SKIP() << why;                                                         \
    } while (0)
// The same for what a remote shell does not carry (the client's resource
// limits, a run outside the harness).
#define SKIP_IF_REMOTE_SHELL(why)                                                        \
    do {                                                                                 \
        if (::zubtest::remote_mode() == ::zubtest::Remote::ext)                          \
            GTEST_SKIP() << why;                                                         \
    } while (0)

// ---- Scenarios for the command layers ----
// A story makes its repository and working copies once, then runs three to
// five commands, each checked with an expect_* helper. The helpers run the
// real commands, so they only work once those commands are built.

// A local repository at path (relative to top()); returns its absolute path.
// The only place that knows how a repository is made.
std::string make_repository(Sandbox &sb, const std::string &path = "repo");
// Imports the directory tree (relative to top()) into repo as module, on
// vendor branch tag "vendor" with release tag "start".
Result import_tree(Sandbox &sb, const std::string &repo, const std::string &tree,
                   const std::string &module, const std::string &message = "initial import");
// Checks module out of repo into the working copy wc (relative to top()).
Result checkout(Sandbox &sb, const std::string &repo, const std::string &module,
                const std::string &wc);
// Commits files (all changes when empty) in the working copy wc with message.
Result commit(Sandbox &sb, const std::string &wc, const std::string &message,
              const std::vector<std::string> &files = {});
// Runs args in the working copy wc (relative to top()) and goes back.
Result run_in(Sandbox &sb, const std::string &wc, const std::vector<std::string> &args,
              const std::string &input = "");

// Expects status 0, exactly out on standard output and nothing on standard error.
void expect_ok(const Result &r, const std::string &out = "");
// Expects status 1 and exactly err on standard error.
void expect_fails(const Result &r, const std::string &err);
// Expects text to hold each of lines as a whole line, in this order (other
// lines may come between).
void expect_lines(const std::string &text, const std::vector<std::string> &lines);
// Expects `zub status` of file in the working copy wc to report the state
// ("Up-to-date", "Locally Modified", ...).
void expect_status(Sandbox &sb, const std::string &wc, const std::string &file,
                   const std::string &state);

// Standard output of a shell command line (the standalone tools the tests
// compare with); *status, when given, gets its exit status (-1 when it did
// not exit).
std::string shell_output(const std::string &cmd, int *status = nullptr);

// How run_restricted starts zub: as the account nobody (always, or only
// when the tests run as the super-user), with at most nproc processes of
// that account (0: no limit).
struct Restriction {
    bool nobody_always = true;
    unsigned long nproc = 0;
};
// Runs zub with args in the directory dir with HOME home as how says, its
// standard input and output on /dev/null: the exit status and standard
// error. Roots are the working copy's; through a server the binary under
// test is the server, forked (the remote shell's key is the test account's).
Result run_restricted(const std::string &dir, const std::string &home,
                      const std::vector<std::string> &args, Restriction how);

// The text that a help or usage message of the program starts with, for the
// program name the harness runs it under.
inline const char *program() { return "zub"; }

} // namespace zubtest
