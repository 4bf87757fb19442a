// Commands run by `zub server`: requests piped into the real server against
// a repository made by `zub init`, the exact responses compared. How a
// command's end reaches the client (ok, error, unfinished lines, a child
// killed or dumping core), commands that are refused, a server with many
// inherited descriptors, and a slow client that makes the command pause.

#include "harness.h"
#include "server_session.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

using namespace zubtest;

namespace {

// Every response the client knows.
const std::string all_responses = all_response_names;
// Only the ones a client must know.
const std::string essential_responses =
    "ok error Valid-requests Checked-in Updated Merged Removed M E";

// A repository made by init holding the module mod (a.txt, and nonl.txt
// whose last line has no newline), and a temporary directory of its own
// for the server's tree.
struct ServerStory {
    Sandbox sb;
    std::string repo = sb.top() + "/repo";
    std::string tmp = sb.top() + "/tmp";

    ServerStory()
    {
        expect_ok(sb.run({"-d", repo, "init"}));
        sb.mkdir("tmp");
        sb.setenv("TMPDIR", tmp);
        sb.write("src/a.txt", "alpha\n");
        sb.write("src/nonl.txt", "first\nlast");
        Result r = import_tree(sb, repo, "src", "mod");
        EXPECT_EQ(r.status, 0) << r.err;
    }

    // The version command's answer, as the local command prints it.
    std::string banner()
    {
        Result r = sb.run({"-d", repo, "version"});
        EXPECT_EQ(r.status, 0) << r.err;
        return "M " + r.out;
    }

    // Root and Valid-responses, then requests, into `zub server`.
    Result serve(const std::string &requests, const std::string &responses = all_responses)
    {
        return sb.run({"server"},
                      "Root " + repo + "\nValid-responses " + responses + "\n" + requests, 30);
    }

    // A taginfo program: rtag runs it once per directory it tags.
    void taginfo(const std::string &script)
    {
        std::string path = sb.top() + "/taginfo.sh";
        sb.write(path, "#!/bin/sh\n" + script);
        ::chmod(path.c_str(), 0755);
        sb.write(repo + "/ZUBROOT/taginfo", "ALL " + path + "\n");
    }

    // What is left in the server's temporary directory.
    std::vector<std::string> trees() const
    {
        std::vector<std::string> names;
        for (const auto &e : std::filesystem::directory_iterator(tmp))
            names.push_back(e.path().filename().string());
        return names;
    }
};

bool ends_with(const std::string &text, const std::string &end)
{
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The lines a local run wrote, as the responses of letter.
std::string as_responses(const std::string &text, const std::string &letter)
{
    std::string lines;
    for (size_t at = 0; at < text.size();) {
        size_t nl = text.find('\n', at);
        lines += letter + " " + text.substr(at, nl - at + 1);
        at = nl + 1;
    }
    return lines;
}

// path is the server's tree in the story's temporary directory: zub-serv
// and a process number.
bool is_tree_name(const ServerStory &s, const std::string &path)
{
    const std::string prefix = s.tmp + "/zub-serv";
    return path.size() > prefix.size() && path.compare(0, prefix.size(), prefix) == 0 &&
           path.find_first_not_of("0123456789", prefix.size()) == std::string::npos;
}

TEST(ServerRunner, VersionNoopAndInit)
{
    ServerStory s;
    Result r = s.serve("version\nnoop\ninit " + s.repo + "\nEmpty-conflicts\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, s.banner() + "ok\nok\nE init may not be run remotely\nerror  \nok\n");
    EXPECT_TRUE(s.trees().empty()) << "the tree goes at the end";
}

TEST(ServerRunner, QueuedNotificationsGoBeforeTheAnswer)
{
    // noop and every command carry out what was queued, then answer.
    for (const std::string &request : {std::string("noop\n"), std::string("version\n")}) {
        ServerStory s;
        Result r = s.serve("Directory .\n" + s.repo + "/mod\nNotify a.txt\n" +
                           "E\tSun Dec 27 00:00:00 2026 GMT\thost\t/wc\tE\n" + request);
        EXPECT_EQ(r.status, 0) << r.err;
        std::string answer = request == "noop\n" ? "ok\n" : s.banner() + "ok\n";
        EXPECT_EQ(r.out, "Notified ./\n" + s.repo + "/mod/a.txt\n" + answer) << request;
    }
}

TEST(ServerRunner, FailingCommandAnswersErrorAndTheConnectionGoesOn)
{
    ServerStory s;
    // Parity with the local run: the same lines, as M and E responses.
    Result local = s.sb.run({"-d", s.repo, "rlog", "nosuch"});
    ASSERT_EQ(local.status, 1);
    ASSERT_NE(local.err, "");
    Result r = s.serve("Argument nosuch\nrlog\nversion\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, as_responses(local.err, "E") + "error  \n" + s.banner() + "ok\n");
}

TEST(ServerRunner, RlogMatchesTheLocalRun)
{
    ServerStory s;
    Result local = s.sb.run({"-d", s.repo, "rlog", "mod/a.txt"});
    ASSERT_EQ(local.status, 0) << local.err;
    Result r = s.serve("Argument mod/a.txt\nrlog\n");
    EXPECT_EQ(r.out, as_responses(local.out, "M") + "ok\n");
}

TEST(ServerRunner, ARefusedCommandTakesItsArgumentsAlong)
{
    ServerStory s;
    Result local = s.sb.run({"-d", s.repo, "rlog", "mod/a.txt"});
    ASSERT_EQ(local.status, 0) << local.err;
    // A second Root, after an argument, leaves an error pending: the next
    // command reports it instead of running, and its argument never
    // reaches the one after.
    for (const std::string &refused : {std::string("co"), std::string("rlog")}) {
        Result r = s.serve("Argument nosuch\nRoot " + s.repo + "\n" + refused +
                           "\nArgument mod/a.txt\nrlog\n");
        EXPECT_EQ(r.out, "E Protocol error: Duplicate Root request, for " + s.repo + "\nerror  \n" +
                             as_responses(local.out, "M") + "ok\n")
            << refused;
    }
}

TEST(ServerRunner, UnfinishedLastLine)
{
    // checkout -p writes the file as it is: its last line has no newline.
    struct Case {
        std::string responses, last;
    };
    for (const Case &c :
         {Case{all_responses, "MT text last"}, Case{essential_responses, "M last"}}) {
        ServerStory s;
        Result r = s.serve("Argument -p\nArgument mod/nonl.txt\nco\n", c.responses);
        EXPECT_EQ(r.status, 0) << r.err;
        expect_lines(r.out, {"M first", c.last, "ok"});
        EXPECT_TRUE(ends_with(r.out, "\nok\n")) << r.out;
        EXPECT_EQ(r.out.find("M last\nM "), std::string::npos);
    }
}

TEST(ServerRunner, StderrWithoutNewlineThenOk)
{
    ServerStory s;
    s.taginfo("printf x >&2\nexit 0\n");
    Result r = s.serve("Argument T1\nArgument mod\nrtag\n");
    EXPECT_EQ(r.status, 0) << r.err;
    expect_lines(r.out, {"E x", "ok"});
    EXPECT_TRUE(ends_with(r.out, "\nok\n")) << r.out;
}

TEST(ServerRunner, ChildKilledBySignal9)
{
    ServerStory s;
    s.taginfo("kill -9 $PPID\n");
    Result r = s.serve("Argument T1\nArgument mod\nrtag\nversion\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(
        ends_with(r.out, "\nE Terminated with fatal signal 9\nerror  \n" + s.banner() + "ok\n"))
        << r.out;
    EXPECT_EQ(r.out.find("Core dumped"), std::string::npos);
    EXPECT_TRUE(s.trees().empty());
}

// Whether a process of ours that crashes here leaves a core (the hard limit
// or the system's core settings may not allow it).
bool machine_dumps_core(const std::string &dir)
{
    pid_t pid = fork();
    if (pid == 0) {
        if (::chdir(dir.c_str()) != 0)
            _exit(1);
        signal(SIGSEGV, SIG_DFL);
        raise(SIGSEGV);
        _exit(1);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid)
        return false;
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return WIFSIGNALED(status) && WCOREDUMP(status);
}

TEST(ServerRunner, CoreDumpKeepsTheTree)
{
    ServerStory s;
    rlimit old;
    getrlimit(RLIMIT_CORE, &old);
    rlimit unlimited = {old.rlim_max, old.rlim_max};
    if (old.rlim_max == 0 || setrlimit(RLIMIT_CORE, &unlimited) != 0)
        GTEST_SKIP() << "core dumps are not allowed here";
    std::string probe = s.sb.top() + "/probe";
    std::filesystem::create_directory(probe);
    if (!machine_dumps_core(probe)) {
        setrlimit(RLIMIT_CORE, &old);
        GTEST_SKIP() << "this machine does not dump core";
    }
    s.taginfo("kill -SEGV $PPID\n");
    // A sanitizer build of zub would catch the signal itself, and dump no core.
    const char *asan = getenv("ASAN_OPTIONS");
    std::string saved_asan = asan ? asan : "";
    ::setenv("ASAN_OPTIONS", (saved_asan + ":handle_segv=0:disable_coredump=0").c_str(), 1);
    Result r = s.serve("Argument T1\nArgument mod\nrtag\n");
    if (asan)
        ::setenv("ASAN_OPTIONS", saved_asan.c_str(), 1);
    else
        ::unsetenv("ASAN_OPTIONS");
    setrlimit(RLIMIT_CORE, &old);
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> names = s.trees();
    ASSERT_EQ(names.size(), 1u) << "the tree stays for inspection";
    std::string tree = s.tmp + "/" + names[0];
    EXPECT_TRUE(is_tree_name(s, tree)) << tree;
    EXPECT_TRUE(ends_with(r.out, "\nE Terminated with fatal signal 11\nE Core dumped; preserving " +
                                     tree +
                                     " on server.\nE ZUB locks may need cleaning up.\nerror  \n"))
        << r.out;
}

TEST(ServerRunner, ServerSleepOnlyWhenPositive)
{
    // -1 taken as a number of seconds would be a sleep of many years.
    ServerStory s;
    std::string expected = s.banner() + "ok\n";
    for (const char *value : {"-1", "0", "soon"}) {
        s.sb.setenv("ZUB_SERVER_SLEEP", value);
        Result r = s.sb.run({"server"}, "version\n", 20);
        EXPECT_EQ(r.status, 0) << value;
        EXPECT_EQ(r.out, expected) << value;
    }
}

TEST(ServerRunner, CommandsRefusedWithoutATree)
{
    ServerStory s;
    s.sb.setenv("TMPDIR", "tmp");
    // Every answering request reports it again, and no command runs.
    Result r = s.serve("version\nnoop\nversion\n");
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string e = "E Value of tmp for TMPDIR is not absolute\nerror  \n";
    EXPECT_EQ(r.out, e + e + e);
}

TEST(ServerRunner, CheckoutWithoutDirectoryGoesIntoCheckoutDir)
{
    // The module's program runs where the checkout is made and says where.
    for (const std::string &requests :
         {std::string("Argument withprog\nco\n"),
          std::string("Argument -r\nArgument HEAD\nArgument withprog\nexport\n")}) {
        ServerStory s;
        std::string prog = s.sb.top() + "/where.sh";
        s.sb.write(prog, "#!/bin/sh\npwd > " + s.sb.top() + "/where.txt\n");
        ::chmod(prog.c_str(), 0755);
        s.sb.write(s.repo + "/ZUBROOT/modules", "withprog -o " + prog + " -e " + prog + " mod\n");
        Result r = s.serve(requests);
        EXPECT_EQ(r.status, 0) << r.err;
        expect_lines(r.out, {"Created withprog/", s.repo + "/mod/a.txt", "alpha"});
        EXPECT_TRUE(ends_with(r.out, "\nok\n")) << r.out;
        std::string where = s.sb.read("where.txt");
        const std::string leaf = "/checkout-dir\n";
        EXPECT_TRUE(ends_with(where, leaf) &&
                    is_tree_name(s, where.substr(0, where.size() - leaf.size())))
            << where;
        EXPECT_TRUE(s.trees().empty());
    }
}

TEST(ServerRunner, ManyInheritedDescriptors)
{
    ServerStory s;
    // The server's pipes then get numbers far above 1024.
    rlimit old;
    getrlimit(RLIMIT_NOFILE, &old);
    rlimit wide = old;
    if (wide.rlim_cur < 2048) {
        if (wide.rlim_max != RLIM_INFINITY && wide.rlim_max < 2048)
            GTEST_SKIP() << "the descriptor limit stays below 2048";
        wide.rlim_cur = 2048;
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &wide), 0);
    }
    std::vector<int> extra;
    for (int i = 0; i < 1100; ++i) {
        int fd = open("/dev/null", O_RDONLY);
        ASSERT_GE(fd, 0);
        extra.push_back(fd);
    }
    Result r = s.serve("version\nArgument mod/a.txt\nrlog\n");
    for (int fd : extra)
        close(fd);
    setrlimit(RLIMIT_NOFILE, &old);
    EXPECT_EQ(r.status, 0) << r.err;
    std::string banner = s.banner();
    EXPECT_EQ(r.out.substr(0, banner.size() + 3), banner + "ok\n");
    expect_lines(r.out, {"M RCS file: " + s.repo + "/mod/a.txt,v", "ok"});
    EXPECT_TRUE(ends_with(r.out, "\nok\n")) << r.out;
}

TEST(ServerRunner, EachCommandClosesItsDescriptors)
{
    ServerStory s;
    // Under a limit of 48 descriptors, a command that left even one
    // descriptor open would make a later one fail.
    rlimit old;
    getrlimit(RLIMIT_NOFILE, &old);
    rlimit narrow = {48, old.rlim_max};
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &narrow), 0);
    std::string requests, expected, banner = s.banner();
    for (int i = 0; i < 80; ++i) {
        requests += "version\n";
        expected += banner + "ok\n";
    }
    Result r = s.serve(requests);
    setrlimit(RLIMIT_NOFILE, &old);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, expected);
}

// A client that starts `zub server` (as the test account when the tests run
// as root), sends its requests, and reads nothing once the command child
// has started, until that child waits in its flow-control pause; then it
// reads 4 KiB per 50 ms for a second, and then everything. It writes the
// responses to OUT and its findings to standard output.
const char *const client_script = R"PY(import os, platform, pwd, subprocess, sys, time

zub, requests_file, out_file = sys.argv[1:4]
def as_test_user():
    if os.geteuid() == 0:
        pw = pwd.getpwnam(os.environ["TEST_USER"])
        os.setgroups([])
        os.setgid(pw.pw_gid)
        os.setuid(pw.pw_uid)
srv = subprocess.Popen([zub, "server"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                       preexec_fn=as_test_user, bufsize=0)
with open(requests_file, "rb") as f:
    srv.stdin.write(f.read())
srv.stdin.close()

# The poll system calls, by machine: the child's only wait on a descriptor.
POLLS = {"x86_64": {"7", "271"}, "aarch64": {"73"}}.get(platform.machine(), set())

def command_child():
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % name) as f:
                st = f.read()
        except OSError:
            continue
        fields = st[st.rfind(")") + 2:].split()
        if int(fields[1]) == srv.pid:
            return int(name), fields[0]
    return None, None

def paused(pid):
    try:
        with open("/proc/%d/syscall" % pid) as f:
            return f.read().split()[0] in POLLS
    except (OSError, IndexError):
        return False

def dirs_done():
    n = 0
    for _, dirs, _ in os.walk(os.environ["TMPDIR"]):
        n += sum(1 for d in dirs if d.startswith("d") and d[1:].isdigit())
    return n

received = []
def read(size):
    data = srv.stdout.read(size)
    received.append(data)
    return data

deadline = time.time() + 30
pid = None
while pid is None and time.time() < deadline:
    pid, _ = command_child()
while pid is not None and time.time() < deadline:
    now, state = command_child()
    if now != pid or state == "Z":
        print("ended unpaused")
        break
    if paused(pid):
        print("paused after %d" % dirs_done())
        for _ in range(20):
            read(4096)
            time.sleep(0.05)
        print("still paused %d" % paused(pid))
        break
    time.sleep(0.01)
while read(65536):
    pass
with open(out_file, "wb") as f:
    f.write(b"".join(received))
print("status %d" % srv.wait())
)PY";

// The files the Updated responses send, in their order: name and contents;
// *last gets the last line that is not a file's contents.
std::vector<std::pair<std::string, std::string>> created_files(const std::string &stream,
                                                               std::string *last)
{
    std::vector<std::pair<std::string, std::string>> files;
    size_t at = 0;
    auto line = [&] {
        size_t nl = stream.find('\n', at);
        std::string text = stream.substr(at, nl == std::string::npos ? nl : nl - at);
        at = nl == std::string::npos ? stream.size() : nl + 1;
        return text;
    };
    while (at < stream.size()) {
        std::string response = line();
        *last = response;
        if (response.compare(0, 8, "Updated ") != 0)
            continue;
        std::string path = line();
        line(); // the entry
        line(); // the mode
        size_t size = std::stoul(line());
        files.emplace_back(path, stream.substr(at, size));
        at += size;
    }
    return files;
}

TEST(ServerRunner, SlowClientPausesTheCommand)
{
    ServerStory s;
    if (shell_output("command -v python3") == "")
        GTEST_SKIP() << "no python3";
    // 40 directories of 100 KiB each: twice what the server queues before
    // it tells the command to pause.
    const int dirs = 40;
    auto content = [](int d) {
        std::string text;
        for (int line = 0; text.size() < 102400; ++line)
            text += "d" + std::to_string(d) + " line " + std::to_string(line) + "\n";
        return text;
    };
    auto dir = [](int d) {
        char name[8];
        snprintf(name, sizeof name, "d%02d", d);
        return std::string(name);
    };
    for (int d = 0; d < dirs; ++d)
        s.sb.write("bigsrc/" + dir(d) + "/f.txt", content(d));
    ASSERT_EQ(import_tree(s.sb, s.repo, "bigsrc", "big").status, 0);

    // The client runs a copy of zub that the test account can reach.
    std::string zub = s.sb.top() + "/zub";
    std::filesystem::copy_file(ZUB_BINARY, zub);
    ::chmod(zub.c_str(), 0755);
    s.sb.write("client.py", client_script);
    s.sb.write("requests", "Root " + s.repo + "\nValid-responses " + essential_responses +
                               " Mod-time Clear-sticky Clear-static-directory\n" +
                               "Argument big\nco\n");
    std::string out = s.sb.top() + "/responses";
    std::string report = shell_output("cd " + s.sb.top() + " && TMPDIR=" + s.tmp +
                                      " TEST_USER=" ZUB_TEST_USER " timeout 60 python3 client.py " +
                                      zub + " requests " + out);

    int done = -1, status = -1;
    char still[16] = "";
    ASSERT_EQ(sscanf(report.c_str(), "paused after %d\nstill paused %15s\nstatus %d", &done, still,
                     &status),
              3)
        << report;
    // It stayed paused while the queue drained slowly, and about 2 MiB
    // were queued when it paused.
    EXPECT_STREQ(still, "1");
    EXPECT_GE(done, 12);
    EXPECT_LE(done, 26);
    EXPECT_EQ(status, 0);

    // Every file whole and in order, then "ok".
    std::string last;
    auto files = created_files(s.sb.read("responses"), &last);
    ASSERT_EQ(files.size(), static_cast<size_t>(dirs));
    for (int d = 0; d < dirs; ++d) {
        EXPECT_EQ(files[static_cast<size_t>(d)].first, s.repo + "/big/" + dir(d) + "/f.txt");
        EXPECT_TRUE(files[static_cast<size_t>(d)].second == content(d)) << dir(d);
    }
    EXPECT_EQ(last, "ok");
}

} // namespace
