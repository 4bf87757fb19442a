// Any bytes as a client's requests, read by the server's request loop on
// standard input in this process, against a throwaway repository, with
// TMPDIR a scratch directory. Whatever the client says, the server may
// write only in its temporary tree and the repository: afterwards the tree
// is gone, the scratch directory holds what it held, and the working
// directory and the canary beside the tree stay empty. "@R" in the input
// stands for the repository's path and "@T" for the scratch directory, so
// that seeds name them. A fatal error returns to the harness.
//
// Commands never run: their rows answer as noop does. A command runs in a
// fork of this process, whose exits would land in libFuzzer's exit handlers
// or back in its loop, and whose coverage the fuzzer would never see; the
// commands have fuzz-free tests of their own. noop does all a command does
// in the server process itself: the entries, the pending error, the
// notifications and the answer.

#include "cleanup.h"
#include "client.h"
#include "client_int.h"
#include "error.h"
#include "fatal_return.h"
#include "globals.h"
#include "protocol_hooks.h"
#include "records.h"
#include "root.h"
#include "server.h"
#include "server_int.h"
#include "zub.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <system_error>
#include <vector>

namespace {

std::string base;       // the scratch directory
std::string repo;       // base/repo, with ZUBROOT and the module directory mod
std::string tmp;        // base/tmp: TMPDIR, empty between connections
std::string work;       // base/work: the server's starting directory
std::string canary;     // base/canary: beside the tree, never written
std::string input;      // base/input: the requests of one connection
std::string start_dir;  // libFuzzer's own paths are relative to it
std::vector<int> fresh_marks; // the responses' marks as a fresh process has them

const char *const command_requests[] = {
    "ci",       "co",       "update",       "diff",     "log",       "rlog",     "add",
    "remove",   "status",   "rdiff",        "tag",      "rtag",      "import",   "admin",
    "export",   "history",  "release",      "watch-on", "watch-off", "watch-add",
    "watch-remove", "watchers", "editors",  "annotate", "rannotate", "version",
};

// A notification is carried out at once, while its directory still
// exists: one left queued at the end of a connection would name a tree
// that is gone and stop every later connection's notifications.
void notify_now(char *arg)
{
    serve_notify(arg);
    server_notify();
}

std::set<std::string> names_in(const std::string &dir)
{
    std::set<std::string> names;
    DIR *d = opendir(dir.c_str());
    if (d == nullptr)
        abort();
    while (dirent *e = readdir(d))
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
            names.insert(e->d_name);
    closedir(d);
    return names;
}

void make_dir(const std::string &path)
{
    if (mkdir(path.c_str(), 0700) != 0)
        abort();
}

void move_fd(int fd, int target)
{
    if (fd < 0)
        abort();
    if (fd != target) {
        if (dup2(fd, target) < 0)
            abort();
        close(fd);
    }
}

std::string substitute(std::string text)
{
    const std::pair<std::string, std::string> marks[] = {{"@R", repo}, {"@T", base}};
    for (const auto &[mark, value] : marks)
        for (size_t at = 0; (at = text.find(mark, at)) != std::string::npos; at += value.size())
            text.replace(at, mark.size(), value);
    return text;
}

// The connection state a process starts with, whatever the last
// connection (or its fatal end) left behind.
void fresh_connection()
{
    if (current_parsed_root != nullptr) {
        free_zubroot_t(current_parsed_root);
        current_parsed_root = nullptr;
    }
    free(pending_error_text);
    pending_error_text = nullptr;
    pending_error = 0;
    free(dir_name);
    dir_name = nullptr;
    max_dotdot_limit = 0;
    if (server_temp_dir != orig_server_temp_dir)
        free(server_temp_dir);
    free(orig_server_temp_dir);
    server_temp_dir = orig_server_temp_dir = nullptr;
    // A fatal end leaves the arguments queued and counted.
    free_arguments();
    buf_to_net = buf_from_net = nullptr;
    saved_output = saved_outerr = protocol = nullptr;
    error_use_protocol = 0;
    dont_delete_temp = 0;
    command_pid = -1;
    server_active = 1;
    zub_cmd_name = "server";
    noexec = quiet = really_quiet = trace = logoff = 0;
    zubwrite = 1;
    file_gzip_level = 0;
    for (size_t i = 0; responses[i].name != nullptr; ++i)
        responses[i].status = static_cast<decltype(responses[i].status)>(fresh_marks[i]);
    if (chdir(work.c_str()) != 0)
        abort();
}

// One connection with bytes as its requests, on descriptor 0; the
// responses go to /dev/null on descriptor 1.
void serve(const std::string &bytes)
{
    fresh_connection();
    {
        std::ofstream f(input, std::ios::binary | std::ios::trunc);
        f << bytes;
        if (!f)
            abort();
    }
    move_fd(open(input.c_str(), O_RDONLY), 0);
    stdin = fdopen(0, "rb");
    move_fd(open("/dev/null", O_WRONLY), 1);
    if (stdin == nullptr)
        abort();

    static char arg0[] = "server";
    char *argv[] = {arg0, nullptr};
    in_target = true;
    if (setjmp(fatal_return) == 0) {
        server(1, argv);
    } else if (setjmp(fatal_return) == 0) {
        // After the first fatal error of the process error_exit skips the
        // clean-ups; the tree must go all the same.
        run_fatal_cleanups();
    }
    in_target = false;
    server_active = 0;
}

void remove_base()
{
    std::error_code ec;
    std::filesystem::remove_all(base, ec);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    static char prog[] = "zub";
    program_name = prog;
    // Every input makes and removes a tree: in memory when the system
    // offers it, which is many times faster than a disk.
    std::string tmpl = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    tmpl += "/fuzz_requestsXXXXXX";
    if (mkdtemp(tmpl.data()) == nullptr)
        abort();
    base = tmpl;
    atexit(remove_base);
    repo = base + "/repo";
    tmp = base + "/tmp";
    work = base + "/work";
    canary = base + "/canary";
    input = base + "/input";
    for (const std::string &dir : {repo, repo + "/ZUBROOT", repo + "/ZUBROOT/Emptydir",
                                   repo + "/mod", tmp, work, canary})
        make_dir(dir);
    {
        std::ofstream f(input);
    }
    char *cwd = getcwd(nullptr, 0);
    if (cwd == nullptr)
        abort();
    start_dir = cwd;
    free(cwd);

    set_fatal_cleanups({rcs_cleanup, Lock_Cleanup, server_cleanup});
    set_output_transport(&server_output_transport);
    set_protocol_hooks(&server_protocol_hooks, &client_protocol_hooks);
    static const server_driver driver = {
        [](const char *) -> unsigned long { return 0; },
        [](int, char **) { return 0; },
    };
    set_server_driver(&driver);
    install_archive_callbacks();
    Tmpdir = xstrdup(tmp.c_str());
    setenv("TMPDIR", tmp.c_str(), 1);
    gethostname(hostname, sizeof hostname);
    hostname[sizeof hostname - 1] = '\0';

    for (request *rq = requests; rq->name != nullptr; ++rq) {
        for (const char *name : command_requests)
            if (strcmp(rq->name, name) == 0)
                rq->func = serve_noop;
        if (strcmp(rq->name, "Notify") == 0)
            rq->func = notify_now;
    }
    for (size_t i = 0; responses[i].name != nullptr; ++i)
        fresh_marks.push_back(static_cast<int>(responses[i].status));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    serve(substitute(std::string(reinterpret_cast<const char *>(data), size)));
    // A Kopt or Checkin-time still waiting, and entries still queued, would
    // carry into the next input: a second connection uses them up.
    serve("Root " + repo + "\nnoop\nDirectory .\n" + repo + "/mod\nIs-modified zz\n" +
          "Modified zz\nu=rw\n0\nnoop\n");

    if (chdir(start_dir.c_str()) != 0)
        abort();
    if (!names_in(tmp).empty())
        abort(); // the tree stayed, or something landed beside it
    if (!names_in(work).empty() || !names_in(canary).empty())
        abort(); // a request wrote outside the tree
    if (names_in(base) != std::set<std::string>{"canary", "input", "repo", "tmp", "work"})
        abort(); // or above it
    return 0;
}
