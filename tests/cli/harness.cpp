#include "harness.h"
#include "pserver_launcher.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace fs = std::filesystem;

namespace zubtest {

namespace {

struct TestUser {
    bool drop = false;
    uid_t uid = 0;
    gid_t gid = 0;
};

const TestUser &test_user()
{
    static TestUser u = [] {
        TestUser t;
        if (geteuid() != 0)
            return t;
        struct passwd *pw = getpwnam(ZUB_TEST_USER);
        if (!pw)
            throw std::runtime_error("running as root but the account " ZUB_TEST_USER
                                     " does not exist (the setup_test_user test makes it)");
        t.drop = true;
        t.uid = pw->pw_uid;
        t.gid = pw->pw_gid;
        return t;
    }();
    return u;
}

// The program to run. The build tree may be closed to the test account (a
// clone in a private directory), so that account runs a copy in a directory
// it can reach, made once per build of the binary.
const std::string &zub_binary()
{
    static std::string path = [] {
        if (!test_user().drop)
            return std::string(ZUB_BINARY);
        struct stat st;
        if (stat(ZUB_BINARY, &st) != 0)
            throw std::runtime_error("cannot stat " ZUB_BINARY);
        std::string dir = "/tmp/zubtest-bin";
        if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST)
            throw std::runtime_error("cannot make " + dir);
        struct stat dst;
        if (lstat(dir.c_str(), &dst) != 0 || !S_ISDIR(dst.st_mode) || dst.st_uid != 0 ||
            (dst.st_mode & 022))
            throw std::runtime_error(dir + " is not a directory that only root can write");
        // Named zub in a directory of its own: a server started by that
        // path names itself after it in its messages.
        std::string sub = dir + "/bin-" + std::to_string(std::hash<std::string>{}(ZUB_BINARY)) +
                          "-" + std::to_string(st.st_mtim.tv_sec) + "." +
                          std::to_string(st.st_mtim.tv_nsec) + "-" + std::to_string(st.st_size);
        if (::mkdir(sub.c_str(), 0755) != 0 && errno != EEXIST)
            throw std::runtime_error("cannot make " + sub);
        std::string name = sub + "/zub";
        if (access(name.c_str(), X_OK) != 0) {
            // Parallel tests may race here: each copies under its own name
            // and renames the finished copy into place.
            std::string tmp = name + ".tmp" + std::to_string(getpid());
            fs::copy_file(ZUB_BINARY, tmp, fs::copy_options::overwrite_existing);
            ::chmod(tmp.c_str(), 0755);
            if (rename(tmp.c_str(), name.c_str()) != 0)
                throw std::runtime_error("cannot rename " + tmp);
        }
        return name;
    }();
    return path;
}

// ---- Through a server ----

// What the sshd fixture of the test run wrote: its state file's fields.
struct SshdState {
    std::string login, rsh, unavailable;
};

const SshdState &sshd_state()
{
    static SshdState st = [] {
        SshdState t;
        const char *file = getenv("ZUB_TEST_SSHD");
        std::string path = file ? file : ZUB_SSHD_STATE;
        std::ifstream in(path);
        if (!in) {
            t.unavailable = "the sshd fixture has not run (no " + path + ")";
            return t;
        }
        for (std::string line; std::getline(in, line);) {
            size_t eq = line.find('=');
            if (eq == std::string::npos)
                continue;
            std::string name = line.substr(0, eq), value = line.substr(eq + 1);
            if (name == "login")
                t.login = value;
            else if (name == "rsh")
                t.rsh = value;
            else if (name == "unavailable")
                t.unavailable = value;
        }
        if (t.unavailable.empty() && (t.login.empty() || t.rsh.empty()))
            t.unavailable = path + " names no login or remote shell";
        return t;
    }();
    return st;
}

// Without the sshd every story of the ext mode is skipped, and fails in CI.
class RemoteEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        if (remote_mode() != Remote::ext || sshd_state().unavailable.empty())
            return;
        const char *ci = getenv("CI");
        if (ci != nullptr && *ci != '\0')
            FAIL() << sshd_state().unavailable << " (required under CI)";
        GTEST_SKIP() << sshd_state().unavailable;
    }
};

// ---- Through the password server ----

// The account the password-server roots name, which the repository's
// password file maps to itself: the account zub runs as.
const std::string &pserver_user()
{
    static std::string name = [] {
        if (test_user().drop)
            return std::string(ZUB_TEST_USER);
        struct passwd *pw = getpwuid(getuid());
        if (pw == nullptr)
            throw std::runtime_error("the invoking user has no account name");
        return std::string(pw->pw_name);
    }();
    return name;
}

// What every password-server root of this mode begins with, up to the port.
const std::string &pserver_root_head()
{
    static std::string head = ":pserver:" + pserver_user() + "@127.0.0.1:";
    return head;
}

// The live sandboxes' tops and homes: a launcher serves its directory with
// the HOME of the sandbox that holds it, as a forked server gets the
// client's.
std::map<std::string, std::string> &live_sandboxes()
{
    static std::map<std::string, std::string> homes;
    return homes;
}

bool inside(const std::string &path, const std::string &dir)
{
    return path == dir || path.starts_with(dir + "/");
}

// One launcher per repository directory (without trailing slashes, as the
// server compares it), started by the first root that names it.
std::map<std::string, std::unique_ptr<PserverLauncher>> &pserver_launchers()
{
    static std::map<std::string, std::unique_ptr<PserverLauncher>> launchers;
    return launchers;
}

// Admits the test account with any password, as itself: a line of the
// repository's password file, added once the repository exists (init runs
// locally, after the root may have been named) and again should a story
// make the repository anew.
void admit_test_account(const std::string &dir)
{
    struct stat st;
    std::string zubroot = dir + "/ZUBROOT";
    if (stat(zubroot.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return;
    std::string file = zubroot + "/passwd";
    std::string line = pserver_user() + "::" + pserver_user() + "\n";
    std::string text;
    {
        std::ifstream in(file, std::ios::binary);
        std::ostringstream all;
        all << in.rdbuf();
        text = all.str();
    }
    if (text.starts_with(line) || text.find("\n" + line) != std::string::npos)
        return;
    std::ofstream out(file, std::ios::binary | std::ios::app);
    out << (text.empty() || text.ends_with("\n") ? "" : "\n") << line;
    out.close();
    if (!out)
        throw std::runtime_error("cannot write " + file);
    const TestUser &u = test_user();
    if (u.drop && lchown(file.c_str(), u.uid, u.gid) != 0)
        throw std::runtime_error("cannot give " + file + " to the test account");
}

std::string served_dir(std::string dir)
{
    while (dir.size() > 1 && dir.ends_with("/"))
        dir.pop_back();
    return dir;
}

// The servers get what a forked server would of the client's environment:
// the sandbox's HOME, the sanitizer settings and, as the mask the server
// takes after switching users, the client's file-creation mask, which hook
// programs inherit (PATH, TZ and LC_ALL come with the launcher). What a
// story sets for its runs does not reach them.
std::unique_ptr<PserverLauncher> start_pserver_launcher(const std::string &dir,
                                                        const std::string &home)
{
    mode_t mask = umask(0);
    umask(mask);
    char octal[8];
    snprintf(octal, sizeof octal, "%03o", static_cast<unsigned>(mask));
    PserverOptions options{.roots = {dir}, .env = {{"HOME", home}, {"ZUBUMASK", octal}}};
    for (const char *name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
        if (const char *v = getenv(name))
            options.env[name] = v;
    return std::make_unique<PserverLauncher>(std::move(options));
}

PserverLauncher &pserver_for(const std::string &dir)
{
    std::string key = served_dir(dir);
    auto &all = pserver_launchers();
    auto it = all.find(key);
    if (it == all.end()) {
        std::string home = "/nonexistent";
        for (const auto &[top, h] : live_sandboxes())
            if (inside(key, top))
                home = h;
        it = all.emplace(key, start_pserver_launcher(key, home)).first;
    }
    admit_test_account(key);
    return *it->second;
}

// The length of a password-server root of this mode at text[i] whose
// directory begins with top, up to the end of top; 0 for none.
size_t pserver_root_at(const std::string &text, size_t i, const std::string &top)
{
    const std::string &head = pserver_root_head();
    if (text.compare(i, head.size(), head) != 0)
        return 0;
    size_t k = i + head.size();
    while (k < text.size() && isdigit(static_cast<unsigned char>(text[k])))
        ++k;
    if (k == i + head.size() || text.compare(k, top.size(), top) != 0)
        return 0;
    return k + top.size() - i;
}

// Static initialisation runs on the main thread.
const std::thread::id main_thread = std::this_thread::get_id();

std::string current_test_name()
{
    const ::testing::TestInfo *info = ::testing::UnitTest::GetInstance()->current_test_info();
    return info ? std::string(info->test_suite_name()) + "." + info->name() : "";
}

// The test during which zub ran from other threads than the main one.
std::mutex threaded_mutex;
std::string threaded_test;

[[maybe_unused]] const bool remote_environment_added = [] {
    ::testing::AddGlobalTestEnvironment(std::make_unique<RemoteEnvironment>().release());
    return true;
}();

// Commands that only work on a local repository, whatever the mode.
bool local_only(const std::string &command)
{
    return command == "init" || command == "server";
}

// The position of the command name in args and of each global -d value
// (index into args, offset of the value within it).
struct GlobalArgs {
    size_t command = 0;
    std::vector<std::pair<size_t, size_t>> roots;
};

GlobalArgs scan_global_options(const std::vector<std::string> &args)
{
    // The driver's global options that take a value.
    static const std::string with_value = "bTedzs";
    GlobalArgs g;
    size_t i = 0;
    while (i < args.size() && args[i].size() > 1 && args[i][0] == '-') {
        const std::string &a = args[i];
        if (a == "--") {
            ++i;
            break;
        }
        if (a.starts_with("--")) {
            i += a == "--allow-root" ? 2 : 1;
            continue;
        }
        size_t next = i + 1;
        for (size_t k = 1; k < a.size(); ++k) {
            if (with_value.find(a[k]) == std::string::npos)
                continue;
            if (k + 1 < a.size()) {
                if (a[k] == 'd')
                    g.roots.push_back({i, k + 1});
            } else if (next < args.size()) {
                if (a[k] == 'd')
                    g.roots.push_back({next, 0});
                ++next;
            }
            break;
        }
        i = next;
    }
    g.command = i;
    return g;
}

// A root string as a story gives it: absolute directories go through the
// server, anything else is left as the story wrote it.
std::string remote_root_string(const std::string &root)
{
    return root.starts_with("/") ? root_of(root) : root;
}

} // namespace

Remote remote_mode()
{
    static Remote mode = [] {
        const char *v = getenv("ZUB_TEST_REMOTE");
        std::string m = v ? v : "";
        if (m.empty() || m == "local")
            return Remote::local;
        if (m == "fork")
            return Remote::fork;
        if (m == "ext")
            return Remote::ext;
        if (m == "pserver")
            return Remote::pserver;
        throw std::runtime_error("ZUB_TEST_REMOTE is " + m + ", not local, fork, ext or pserver");
    }();
    return mode;
}

std::string client_entries(const std::string &local)
{
    if (!remote())
        return local;
    std::string out;
    std::istringstream in(local);
    for (std::string line; std::getline(in, line);) {
        // "/name/revision/timestamp/..."
        size_t a = line.find('/', 1), b = a == std::string::npos ? a : line.find('/', a + 1);
        size_t c = b == std::string::npos ? b : line.find('/', b + 1);
        if (line.starts_with("/") && c != std::string::npos) {
            std::string rev = line.substr(a + 1, b - a - 1);
            if (rev == "0" || rev.starts_with("-"))
                line = line.substr(0, b + 1) + "dummy timestamp" + line.substr(c);
        }
        out += line + "\n";
    }
    return out;
}

std::string server_tree_as(const std::string &text, const std::string &dir)
{
    if (!remote())
        return text;
    std::string out;
    const std::string mark = "/zub-serv";
    size_t i = 0;
    for (size_t at; (at = text.find(mark, i)) != std::string::npos;) {
        // Back to the start of the path, on past the process number and
        // the letter that a second tree of the same number gets.
        size_t start = at;
        while (start > i && text[start - 1] != ' ' && text[start - 1] != ':' &&
               text[start - 1] != '\n')
            --start;
        size_t end = at + mark.size();
        while (end < text.size() && isdigit(static_cast<unsigned char>(text[end])))
            ++end;
        if (end < text.size() && islower(static_cast<unsigned char>(text[end])))
            ++end;
        out += text.substr(i, start - i) + dir;
        i = end;
    }
    return out + text.substr(i);
}

std::string root_of(const std::string &dir)
{
    switch (remote_mode()) {
    case Remote::fork:
        return ":fork:" + dir;
    case Remote::ext:
        return ":ext:" + sshd_state().login + "@127.0.0.1:" + dir;
    case Remote::pserver:
        return pserver_root_head() + std::to_string(pserver_for(dir).port()) + dir;
    case Remote::local:
        break;
    }
    return dir;
}

Sandbox::Sandbox()
{
    const char *base = getenv("ZUB_TEST_TMP");
    std::string tmpl = std::string(base ? base : "/tmp") + "/zubtest.XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data()))
        throw std::runtime_error("mkdtemp failed");
    top_ = buf.data();
    ::chmod(top_.c_str(), 0755);
    give_away(top_);
    home_ = top_ + "/home";
    mkdir("home");
    chdir("work");
    live_sandboxes()[top_] = home_;
}

namespace {

// ---- The working copies of a local run and of a run through a server ----
// A local story leaves a picture of its sandbox under ZUB_PARITY_DIR; the
// same story through a server compares its own with it. The picture leaves
// out what differs by nature: HOME, ZUB/Root, times, the sandbox's path,
// and of a repository all but its archives; of entries it compares what
// ZUB/Entries and ZUB/Entries.Log say together.

bool asctime_at(const std::string &t, size_t i)
{
    static const char shape[] = "AAA AAA dd dd:dd:dd dddd";
    if (i + 24 > t.size())
        return false;
    for (size_t k = 0; k < 24; ++k) {
        unsigned char c = static_cast<unsigned char>(t[i + k]);
        char want = shape[k];
        bool ok = want == 'A'   ? isalpha(c) != 0
                  : want == 'd' ? isdigit(c) != 0 || (k == 8 && c == ' ')
                                : c == static_cast<unsigned char>(want);
        if (!ok)
            return false;
    }
    return true;
}

// "2024/01/10 00:00:00" of expanded keywords, "2024.01.10.00.00.00" of
// archives, "2024-01-10 00:00:00" of messages.
bool keyword_date_at(const std::string &t, size_t i, char sep)
{
    static const char shape[] = "dddd?dd?dd?dd?dd?dd";
    if (i + 19 > t.size())
        return false;
    for (size_t k = 0; k < 19; ++k) {
        char c = t[i + k];
        bool ok = shape[k] == 'd' ? isdigit(static_cast<unsigned char>(c)) != 0
                  : k == 10 && sep != '.' ? c == ' '
                  : k > 10 && sep != '.'  ? c == ':'
                                          : c == sep;
        if (!ok)
            return false;
    }
    return true;
}

// "10 Jan 2024 00:00:00" of the protocol's dates; the length matched, or 0.
size_t protocol_date_at(const std::string &t, size_t i)
{
    auto digit = [&](size_t k) {
        return k < t.size() && isdigit(static_cast<unsigned char>(t[k])) != 0;
    };
    if (!digit(i) || (i > 0 && digit(i - 1)))
        return 0;
    size_t k = digit(i + 1) ? i + 2 : i + 1;
    static const char shape[] = " AAA dddd dd:dd:dd";
    for (size_t n = 0; n < sizeof shape - 1; ++n, ++k) {
        if (k >= t.size())
            return 0;
        unsigned char c = static_cast<unsigned char>(t[k]);
        bool ok = shape[n] == 'A' ? isalpha(c) != 0
                  : shape[n] == 'd' ? isdigit(c) != 0
                                    : c == static_cast<unsigned char>(shape[n]);
        if (!ok)
            return 0;
    }
    return k - i;
}

std::string mask_run(const std::string &text, const std::string &top)
{
    // Roots of the sandbox's repositories as this mode names them (each
    // password-server root with the port of its own launcher).
    const bool pserver = remote_mode() == Remote::pserver;
    const std::string root = pserver ? top : root_of(top);
    std::string out;
    for (size_t i = 0; i < text.size();) {
        size_t served = pserver && !top.empty() ? pserver_root_at(text, i, top) : 0;
        if (served != 0) {
            out += "TOP";
            i += served;
        } else if (!top.empty() && text.compare(i, root.size(), root) == 0) {
            out += "TOP";
            i += root.size();
        } else if (!top.empty() && text.compare(i, top.size(), top) == 0) {
            out += "TOP";
            i += top.size();
        } else if (asctime_at(text, i)) {
            out += "TIME";
            i += 24;
        } else if (keyword_date_at(text, i, '/') || keyword_date_at(text, i, '.') ||
                   keyword_date_at(text, i, '-')) {
            out += "DATE";
            i += 19;
        } else if (size_t n = protocol_date_at(text, i)) {
            out += "DATE";
            i += n;
        } else {
            out += text[i++];
        }
    }
    return out;
}

// The entries a directory's ZUB/Entries and ZUB/Entries.Log give together,
// sorted: whether a run rewrote the file or left the log is no difference.
std::string effective_entries(const fs::path &adm)
{
    auto lines_of = [](const fs::path &file) {
        std::vector<std::string> lines;
        std::ifstream f(file, std::ios::binary);
        for (std::string l; std::getline(f, l);)
            lines.push_back(l);
        return lines;
    };
    // A line's key: "/name" for a file, "D/name" for a directory.
    auto key = [](const std::string &l) {
        size_t start = l.starts_with("D/") ? 2 : 1;
        size_t end = l.find('/', start);
        return l.substr(0, end == std::string::npos ? l.size() : end);
    };
    std::map<std::string, std::string> entries;
    for (const std::string &l : lines_of(adm / "Entries"))
        entries[l == "D" ? "D" : key(l)] = l;
    for (const std::string &l : lines_of(adm / "Entries.Log")) {
        if (l.size() < 2 || l[1] != ' ')
            continue;
        std::string rest = l.substr(2);
        if (l[0] == 'A')
            entries[rest == "D" ? "D" : key(rest)] = rest;
        else if (l[0] == 'R')
            entries.erase(rest == "D" ? "D" : key(rest));
    }
    std::string out;
    for (const auto &[name, line] : entries) {
        // A client records "D" (all subdirectories listed) for directories
        // it makes; the list that follows is what counts.
        if (name == "D")
            continue;
        // A client records "dummy timestamp" for an added or removed file,
        // where a local command keeps the text or time it had.
        std::vector<std::string> f;
        for (size_t at = 0; at <= line.size();) {
            size_t slash = line.find('/', at);
            if (slash == std::string::npos)
                slash = line.size();
            f.push_back(line.substr(at, slash - at));
            at = slash + 1;
        }
        if (f.size() >= 4 && f[0].empty() && (f[2] == "0" || f[2].starts_with("-")))
            f[3] = "TS";
        std::string masked;
        for (size_t k = 0; k < f.size(); ++k)
            masked += (k ? "/" : "") + f[k];
        out += masked + "\n";
    }
    return out;
}

std::string picture_of(const std::string &top, const std::vector<std::string> &left_out)
{
    std::vector<std::string> entries;
    std::error_code ec;
    const fs::path base(top);
    std::vector<fs::path> repos;
    for (auto it = fs::recursive_directory_iterator(base, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (ec)
            break;
        const fs::path &p = it->path();
        std::string rel = p.lexically_relative(base).string();
        if (rel == "home") {
            it.disable_recursion_pending();
            continue;
        }
        if (std::find(left_out.begin(), left_out.end(), rel) != left_out.end())
            continue;
        if (it->is_directory(ec) && fs::is_directory(p / "ZUBROOT", ec))
            repos.push_back(p);
        bool in_repo = std::any_of(repos.begin(), repos.end(), [&](const fs::path &r) {
            return p.string().starts_with(r.string() + "/");
        });
        if (in_repo && !(p.string().ends_with(",v") && it->is_regular_file(ec)))
            continue;
        bool adm = p.parent_path().filename() == "ZUB";
        if (adm && (p.filename() == "Root" || p.filename() == "Entries.Log"))
            continue;
        // An added file's message stays in the server's tree.
        if (adm && p.filename().string().ends_with(",t"))
            continue;
        struct stat st;
        if (lstat(p.c_str(), &st) != 0)
            continue;
        char mode[16];
        snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        std::string line = rel + " " + mode;
        if (S_ISREG(st.st_mode) && adm && p.filename() == "Entries") {
            line += "\n" + mask_run(effective_entries(p.parent_path()), top);
        } else if (S_ISREG(st.st_mode)) {
            std::ifstream f(p, std::ios::binary);
            std::ostringstream text;
            text << f.rdbuf();
            line += "\n" + mask_run(text.str(), top);
        } else if (S_ISDIR(st.st_mode)) {
            line += " dir";
        } else if (S_ISLNK(st.st_mode)) {
            line += " -> " + mask_run(fs::read_symlink(p, ec).string(), top);
        }
        entries.push_back(line);
    }
    std::sort(entries.begin(), entries.end());
    std::string out;
    for (const std::string &e : entries)
        out += "== " + e + "\n";
    return out;
}

// The first line where two pictures part, with its neighbours.
std::string first_difference(const std::string &want, const std::string &got)
{
    std::istringstream a(want), b(got);
    std::string la, lb, context;
    for (int n = 1;; ++n) {
        bool ha = static_cast<bool>(std::getline(a, la));
        bool hb = static_cast<bool>(std::getline(b, lb));
        if (!ha && !hb)
            return "";
        if (!ha || !hb || la != lb)
            return "line " + std::to_string(n) + " after\n" + context + "local:  " +
                   (ha ? la : "<end>") + "\nremote: " + (hb ? lb : "<end>") + "\n";
        if (la.starts_with("== "))
            context = la + "\n";
    }
}

// The picture's name: the running test, and which of its sandboxes.
std::string picture_name()
{
    const ::testing::TestInfo *info = ::testing::UnitTest::GetInstance()->current_test_info();
    if (info == nullptr)
        return "";
    static std::string last;
    static int count = 0;
    std::string test = std::string(info->test_suite_name()) + "." + info->name();
    count = test == last ? count + 1 : 0;
    last = test;
    std::replace(test.begin(), test.end(), '/', '_');
    // Test binaries may share suite names.
    std::error_code ec;
    return fs::read_symlink("/proc/self/exe", ec).filename().string() + "/" + test + "." +
           std::to_string(count);
}

// A picture older than the binaries belongs to another build.
bool fresh(const std::string &file)
{
    struct stat pic, bin, self;
    return stat(file.c_str(), &pic) == 0 && stat(ZUB_BINARY, &bin) == 0 &&
           stat("/proc/self/exe", &self) == 0 && pic.st_mtim.tv_sec >= bin.st_mtim.tv_sec &&
           pic.st_mtim.tv_sec >= self.st_mtim.tv_sec;
}

void compare_with_local_run(const std::string &top, bool timing_dependent,
                            const std::vector<std::string> &left_out)
{
    const ::testing::TestInfo *info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = picture_name();
    if (info == nullptr || name.empty())
        return;
    std::string file = std::string(ZUB_PARITY_DIR) + "/" + name;
    if (info->result()->Skipped() || ::testing::Test::HasFailure() || timing_dependent) {
        if (!remote())
            fs::remove(file);
        return;
    }
    std::string picture = picture_of(top, left_out);
    if (!remote()) {
        fs::create_directories(fs::path(file).parent_path());
        std::string tmp = file + ".tmp" + std::to_string(getpid());
        std::ofstream(tmp, std::ios::binary | std::ios::trunc) << picture;
        fs::rename(tmp, file);
        return;
    }
    // Without this build's local run there is nothing to compare with.
    if (!fresh(file))
        return;
    std::ifstream f(file, std::ios::binary);
    std::ostringstream local;
    local << f.rdbuf();
    std::string diff = first_difference(local.str(), picture);
    if (!diff.empty())
        ADD_FAILURE() << "the sandbox differs from the local run's (" << file << ") at "
                      << diff;
}

} // namespace

Sandbox::~Sandbox()
{
    try {
        bool threaded;
        {
            std::lock_guard<std::mutex> hold(threaded_mutex);
            threaded = !threaded_test.empty() && threaded_test == current_test_name();
        }
        compare_with_local_run(top_, timing_dependent_ || threaded, own_differences_);
    } catch (const std::exception &e) {
        ADD_FAILURE() << "cannot compare the sandbox with the local run's: " << e.what();
    }
    // The password servers of the sandbox's repositories go with it.
    auto &launchers = pserver_launchers();
    for (auto it = launchers.begin(); it != launchers.end();)
        it = inside(it->first, top_) ? launchers.erase(it) : std::next(it);
    live_sandboxes().erase(top_);
    std::error_code ec;
    if (!getenv("ZUB_TEST_KEEP"))
        fs::remove_all(top_, ec);
}

std::string Sandbox::abs(const std::string &path) const
{
    return path.starts_with("/") ? path : top_ + "/" + path;
}

void Sandbox::give_away(const std::string &path) const
{
    const TestUser &u = test_user();
    if (u.drop && lchown(path.c_str(), u.uid, u.gid) != 0)
        throw std::runtime_error("cannot give " + path + " to the test account");
}

void Sandbox::chdir(const std::string &rel)
{
    cwd_ = rel;
    mkdir(rel);
}

void Sandbox::mkdir(const std::string &path)
{
    fs::path p = abs(path);
    std::vector<fs::path> made;
    for (fs::path q = p; !q.empty() && !fs::exists(q); q = q.parent_path())
        made.push_back(q);
    fs::create_directories(p);
    for (const fs::path &q : made)
        give_away(q.string());
}

void Sandbox::write(const std::string &path, const std::string &content)
{
    fs::path p = abs(path);
    mkdir(p.parent_path().string());
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    // A working copy made by hand records the root as one checked out
    // through the server would.
    if (remote() && p.filename() == "Root" && p.parent_path().filename() == "ZUB" &&
        content.starts_with("/") && content.ends_with("\n") &&
        content.find('\n') == content.size() - 1)
        f << root_of(content.substr(0, content.size() - 1)) << "\n";
    else
        f << content;
    f.close();
    if (!f)
        throw std::runtime_error("cannot write " + p.string());
    give_away(p.string());
}

std::string Sandbox::read(const std::string &path) const
{
    std::ifstream f(abs(path), std::ios::binary);
    if (!f)
        throw std::runtime_error("cannot read " + abs(path));
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

bool Sandbox::exists(const std::string &path) const
{
    struct stat st;
    return lstat(abs(path).c_str(), &st) == 0;
}

void Sandbox::prepare_pserver_run() const
{
    std::string passfile = home_ + "/.zubpass";
    if (!exists(passfile)) {
        int fd = open(passfile.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        if (fd < 0)
            throw std::runtime_error("cannot make " + passfile);
        close(fd);
        give_away(passfile);
    }
    for (const auto &[dir, launcher] : pserver_launchers())
        if (inside(dir, top_))
            admit_test_account(dir);
}

Result Sandbox::run(const std::vector<std::string> &args, const std::string &input,
                    int timeout_seconds)
{
    return execute(args, input, timeout_seconds, 0, 0);
}

Result Sandbox::run_and_signal(const std::vector<std::string> &args, int sig, int delay_ms,
                               const std::string &input)
{
    timing_dependent_ = true;
    return execute(args, input, 60, sig, delay_ms);
}

Result Sandbox::execute(const std::vector<std::string> &args, const std::string &input,
                        int timeout_seconds, int sig, int delay_ms)
{
    // Runs from several threads at once interleave as timing has it, in
    // every sandbox of the test.
    if (std::this_thread::get_id() != main_thread) {
        std::lock_guard<std::mutex> hold(threaded_mutex);
        threaded_test = current_test_name();
    }
    // Everything the child needs is built before the fork.
    std::vector<std::string> envs = {"HOME=" + home_, "TZ=UTC", "LC_ALL=C",
                                     std::string("PATH=") +
                                         (getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin")};
    // Sanitizer settings reach the program under test.
    for (const char *name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
        if (const char *v = getenv(name))
            envs.push_back(std::string(name) + "=" + v);
    std::vector<std::string> argstore = {"zub"};
    argstore.insert(argstore.end(), args.begin(), args.end());
    std::map<std::string, std::string> env = env_;
    if (remote()) {
        GlobalArgs g = scan_global_options(args);
        bool local = g.command < args.size() && local_only(args[g.command]);
        if (!local) {
            for (auto [index, offset] : g.roots)
                argstore[index + 1] = argstore[index + 1].substr(0, offset) +
                                      remote_root_string(args[index].substr(offset));
            if (env.count("ZUBROOT"))
                env["ZUBROOT"] = remote_root_string(env["ZUBROOT"]);
        }
        // The server is the binary under test; a story may name another.
        env.insert({"ZUB_SERVER", zub_binary()});
        if (remote_mode() == Remote::ext)
            env.insert({"ZUB_RSH", sshd_state().rsh});
        if (remote_mode() == Remote::pserver)
            prepare_pserver_run();
    }
    for (const auto &[k, v] : env)
        envs.push_back(k + "=" + v);
    std::vector<char *> envp;
    for (std::string &e : envs)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<char *> argv;
    for (std::string &a : argstore)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::string dir = cwd();
    const TestUser &u = test_user();
    std::string binary = zub_binary();
    bool stdout_full = stdout_full_;
    const std::function<void()> &before_exec = before_exec_;

    int in[2], out[2], err[2];
    if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC))
        throw std::runtime_error("pipe failed");
    pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        if (stdout_full) {
            int full = open("/dev/full", O_WRONLY);
            if (full < 0 || dup2(full, 1) < 0)
                _exit(124);
        }
        signal(SIGPIPE, SIG_DFL);
        if (u.drop && (setgroups(0, nullptr) != 0 || setgid(u.gid) != 0 || setuid(u.uid) != 0))
            _exit(125);
        if (::chdir(dir.c_str()) != 0)
            _exit(126);
        if (before_exec)
            before_exec();
        execve(binary.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    close(err[1]);

    Result r;
    size_t written = 0;
    int infd = in[1];
    if (input.empty()) {
        close(infd);
        infd = -1;
    }
    int fds[2] = {out[0], err[0]};
    std::string *bufs[2] = {&r.out, &r.err};
    auto start = std::chrono::steady_clock::now();
    bool signalled = sig == 0;
    bool timed_out = false;
    signal(SIGPIPE, SIG_IGN);
    while (fds[0] >= 0 || fds[1] >= 0) {
        auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::steady_clock::now() - start)
                           .count();
        if (!signalled && elapsed >= delay_ms) {
            kill(pid, sig);
            signalled = true;
        }
        if (elapsed >= timeout_seconds * 1000L) {
            kill(pid, SIGKILL);
            timed_out = true;
            break;
        }
        struct pollfd p[3];
        int n = 0;
        for (int i = 0; i < 2; ++i)
            if (fds[i] >= 0)
                p[n++] = {fds[i], POLLIN, 0};
        if (infd >= 0)
            p[n++] = {infd, POLLOUT, 0};
        int wait_ms = signalled ? 100 : std::max<int>(1, delay_ms - static_cast<int>(elapsed));
        if (poll(p, n, wait_ms) < 0 && errno != EINTR)
            break;
        for (int k = 0; k < n; ++k) {
            if (!p[k].revents)
                continue;
            if (p[k].fd == infd) {
                ssize_t w = ::write(infd, input.data() + written, input.size() - written);
                if (w > 0)
                    written += w;
                if (w < 0 || written == input.size()) {
                    close(infd);
                    infd = -1;
                }
                continue;
            }
            for (int i = 0; i < 2; ++i) {
                if (p[k].fd != fds[i])
                    continue;
                char chunk[8192];
                ssize_t got = ::read(fds[i], chunk, sizeof chunk);
                if (got > 0) {
                    bufs[i]->append(chunk, got);
                } else {
                    close(fds[i]);
                    fds[i] = -1;
                }
            }
        }
    }
    for (int fd : {fds[0], fds[1], infd})
        if (fd >= 0)
            close(fd);
    int status = 0;
    waitpid(pid, &status, 0);
    if (timed_out)
        r.status = -1;
    else if (WIFEXITED(status))
        r.status = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        r.status = 128 + WTERMSIG(status);
    return r;
}

// ---- Scenarios ----

std::string make_repository(Sandbox &sb, const std::string &path)
{
    // Until init is built, a directory with ZUBROOT in it is what the
    // driver accepts as a repository.
    sb.mkdir(path + "/ZUBROOT");
    return sb.top() + "/" + path;
}

Result run_in(Sandbox &sb, const std::string &wc, const std::vector<std::string> &args,
              const std::string &input)
{
    std::string back = sb.cwd().substr(sb.top().size() + 1);
    sb.chdir(wc);
    Result r = sb.run(args, input);
    sb.chdir(back);
    return r;
}

Result import_tree(Sandbox &sb, const std::string &repo, const std::string &tree,
                   const std::string &module, const std::string &message)
{
    return run_in(sb, tree, {"-d", repo, "import", "-m", message, module, "vendor", "start"});
}

Result checkout(Sandbox &sb, const std::string &repo, const std::string &module,
                const std::string &wc)
{
    return sb.run({"-d", repo, "checkout", "-d", wc, module});
}

Result commit(Sandbox &sb, const std::string &wc, const std::string &message,
              const std::vector<std::string> &files)
{
    std::vector<std::string> args = {"commit", "-m", message};
    args.insert(args.end(), files.begin(), files.end());
    return run_in(sb, wc, args);
}

void expect_ok(const Result &r, const std::string &out)
{
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, out);
    EXPECT_EQ(r.err, "");
}

void expect_fails(const Result &r, const std::string &err)
{
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, err);
}

void expect_lines(const std::string &text, const std::vector<std::string> &lines)
{
    std::istringstream in(text);
    std::string line;
    size_t found = 0;
    while (found < lines.size() && std::getline(in, line))
        if (line == lines[found])
            ++found;
    EXPECT_EQ(found, lines.size()) << "missing line \"" << (found < lines.size() ? lines[found] : "")
                                   << "\" in:\n" << text;
}

void expect_status(Sandbox &sb, const std::string &wc, const std::string &file,
                   const std::string &state)
{
    Result r = run_in(sb, wc, {"status", file});
    EXPECT_EQ(r.status, 0) << r.err;
    std::istringstream in(r.out);
    std::string line, shown;
    while (std::getline(in, line))
        if (line.rfind("File: ", 0) == 0)
            shown = line.substr(line.find("Status: ") == std::string::npos
                                    ? line.size()
                                    : line.find("Status: ") + 8);
    EXPECT_EQ(shown, state) << r.out;
}

std::string shell_output(const std::string &cmd, int *status)
{
    FILE *p = popen(cmd.c_str(), "r");
    std::string out;
    if (p == nullptr) {
        if (status != nullptr)
            *status = -1;
        return out;
    }
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;)
        out.append(buf, n);
    int st = pclose(p);
    if (status != nullptr)
        *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return out;
}

Result run_restricted(const std::string &dir, const std::string &home,
                      const std::vector<std::string> &args, Restriction how)
{
    Result r;
    std::string errfile = home + "/restricted.err";
    // A copy the restricted account can reach, as for every run.
    const std::string &binary = zub_binary();
    pid_t pid = fork();
    if (pid == 0) {
        int fd = open(errfile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        if (fd < 0 || dup2(fd, 2) < 0)
            _exit(124);
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        if ((how.nobody_always || geteuid() == 0) &&
            (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0))
            _exit(125);
        struct rlimit lim = {how.nproc, how.nproc};
        if ((how.nproc != 0 && setrlimit(RLIMIT_NPROC, &lim) != 0) || chdir(dir.c_str()) != 0)
            _exit(126);
        std::vector<std::string> store = {"zub"};
        store.insert(store.end(), args.begin(), args.end());
        std::vector<char *> argv;
        for (std::string &a : store)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        std::string h = "HOME=" + home;
        // Through a server the client starts the binary under test.
        std::string server = "ZUB_SERVER=" + binary;
        char *envp[] = {h.data(), const_cast<char *>("PATH=/usr/bin:/bin"),
                        const_cast<char *>("LC_ALL=C"), const_cast<char *>("TZ=UTC"),
                        const_cast<char *>("LOGNAME=nobody"), remote() ? server.data() : nullptr,
                        nullptr};
        execve(binary.c_str(), argv.data(), envp);
        _exit(127);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    std::ifstream in(errfile);
    std::stringstream ss;
    ss << in.rdbuf();
    r.err = ss.str();
    return r;
}

} // namespace zubtest
