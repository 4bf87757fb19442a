// Hostile clients piped into `zub server`: names that climb out of the
// temporary tree or into its administrative directories, repositories
// outside the root, requests out of order, malformed lines, forged
// notifications, garbled sizes, compression bombs, lines and queues too big
// to hold, a link planted in the tree, a tree that cannot be made, and a
// parent that leaves the server many descriptors or an ignored SIGCHLD;
// and, read while a command sleeps, the entries and files the tree holds.
//
// Every row is one connection, its requests on standard input. Besides its
// own response lines and exit status, every row must leave the sandbox as it
// found it (repository byte for byte, the canary directory beside it, home
// and working directory), and the server's tree in TMPDIR must be gone.

#include "harness.h"
#include "server_session.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace zubtest;
namespace fs = std::filesystem;

namespace {

// Where one row runs: the sandbox's top, the repository made by init, the
// TMPDIR the server makes its tree in, and the version command's M line.
struct Place {
    std::string top, repo, tmp, version;
};

using Lines = std::vector<std::string>;
using Check = std::function<void(const Lines &out, const Place &)>;

struct Row {
    std::string name;
    std::string input;                                // @R repository, @T top
    std::function<std::string(const Place &)> build;  // large inputs, made when the row runs
    Lines lines;                                      // exact response lines; @V the version line
    Check check;                                      // instead of lines, when set
    int status = 0;
    Lines absent;                                     // paths below the top that must not exist
    std::function<void(Sandbox &, const Place &)> prepare; // more of the sandbox, before the run
    std::map<std::string, std::string> env;           // values expanded like the input
    std::function<void()> before_exec;                // in the server's process, before it starts
    // Beside the running server, until it has ended.
    std::function<void(const Place &, const std::atomic<bool> &ended)> during;
};

std::string expand(std::string text, const Place &p)
{
    const std::pair<std::string, std::string> marks[] = {
        {"@R", p.repo}, {"@T", p.top}, {"@V", p.version}};
    for (const auto &[mark, value] : marks)
        for (size_t at = 0; (at = text.find(mark, at)) != std::string::npos; at += value.size())
            text.replace(at, mark.size(), value);
    return text;
}

Lines split_lines(const std::string &text)
{
    Lines lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

std::string repeat(const std::string &s, size_t n)
{
    std::string out;
    out.reserve(s.size() * n);
    for (size_t i = 0; i < n; ++i)
        out += s;
    return out;
}

std::string read_file(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

// Every name below top but the TMPDIR tree, with its kind, mode and
// contents (a link's target): the state no row may change.
std::map<std::string, std::string> snapshot(const std::string &top)
{
    std::map<std::string, std::string> state;
    fs::path skip = fs::path(top) / "tmp";
    for (auto it = fs::recursive_directory_iterator(top); it != fs::recursive_directory_iterator();
         ++it) {
        if (it->path() == skip) {
            it.disable_recursion_pending();
            continue;
        }
        struct stat st;
        if (lstat(it->path().c_str(), &st) != 0)
            continue;
        std::string what = std::to_string(st.st_mode) + " ";
        if (S_ISLNK(st.st_mode)) {
            what += fs::read_symlink(it->path()).string();
        } else if (S_ISREG(st.st_mode)) {
            what += read_file(it->path());
        }
        state[it->path().string().substr(top.size())] = what;
    }
    return state;
}

Lines names_in(const std::string &dir)
{
    Lines names;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d))
            if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
                names.push_back(e->d_name);
        closedir(d);
    }
    return names;
}

// A gzip member made by python3's zlib from a short script that writes it.
std::string python_gzip(const std::string &script)
{
    int status = 0;
    std::string out = shell_output("python3 -c \"import sys, zlib\n" + script + "\"", &status);
    if (status != 0 || out.size() < 18)
        ADD_FAILURE() << "python3 could not make the gzip member";
    return out;
}

// What a client sends first; Valid-responses lists every response.
const std::string OPEN =
    "Root @R\n" + valid_responses_line;
// ... and the top of its working copy, which is the top of the repository.
const std::string TOP = OPEN + "Directory .\n@R\n";
const std::string MODE = "u=rw,g=r,o=r\n";
const std::string NOTE = "E\tSun Jan  4 00:00:00 2026 -0000\thost\t/wd\tEUC\n";
const Lines OK = {"ok"};

Lines refused(const std::string &line)
{
    return {line, "error  "};
}

// The server must not write past this: a bomb would have it write more.
void limit_file_size()
{
    struct rlimit lim = {rlim_t{16} << 20, rlim_t{16} << 20};
    signal(SIGXFSZ, SIG_DFL);
    if (setrlimit(RLIMIT_FSIZE, &lim) != 0)
        _exit(121);
}

// The last two lines are the compression error and its error line.
void expect_compression_error(const Lines &out, const Place &)
{
    ASSERT_GE(out.size(), 2u);
    EXPECT_EQ(out.back(), "error  ");
    EXPECT_EQ(out[out.size() - 2].rfind("E aborting due to compression error", 0), 0u)
        << out[out.size() - 2];
    for (const std::string &line : out)
        EXPECT_NE(line, "ok");
}

std::string modified_z(const std::string &name, const std::string &gz)
{
    return "Modified " + name + "\n" + MODE + "z" + std::to_string(gz.size()) + "\n" + gz;
}

// The server's tree in TMPDIR, or "" while there is none.
std::string find_tree(const Place &p)
{
    for (const std::string &name : names_in(p.tmp))
        if (name.rfind("zub-serv", 0) == 0)
            return p.tmp + "/" + name;
    return "";
}

mode_t mode_of(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Waits for the server's tree and plants f in it, a link to the canary's
// file, while the command child sleeps.
void plant_link(const Place &p, const std::atomic<bool> &ended)
{
    while (!ended) {
        std::string tree = find_tree(p);
        if (!tree.empty()) {
            std::string link = tree + "/f";
            if (symlink((p.top + "/canary/victim").c_str(), link.c_str()) != 0)
                ADD_FAILURE() << "cannot plant " << link;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "the server made no tree in " << p.tmp;
}

// While the command child sleeps, the entries the file requests queued
// are in the top's entries file, newest first, with their marks.
void read_marks(const Place &p, const std::atomic<bool> &ended)
{
    const Lines want = {"/g//D/-kb/", "/c/1.1/+=//", "/b/1.1/M//", "/a/1.1/=//"};
    std::string tree;
    Lines entries;
    while (!ended && entries.size() < want.size()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (tree.empty())
            tree = find_tree(p);
        if (!tree.empty())
            entries = split_lines(read_file(tree + "/ZUB/Entries"));
    }
    EXPECT_EQ(entries, want);
    EXPECT_EQ(read_file(tree + "/ZUB/Repository"), p.repo + "/.\n");
    EXPECT_EQ(mode_of(tree), 0700u);
    EXPECT_EQ(read_file(tree + "/f"), "abc\n");
    EXPECT_EQ(mode_of(tree + "/f"), 0644u);
}

std::vector<Row> hostile_rows()
{
    std::vector<Row> rows;
    auto add = [&rows](std::string name, std::string input, Lines lines) -> Row & {
        Row r;
        r.name = std::move(name);
        r.input = std::move(input);
        r.lines = std::move(lines);
        rows.push_back(std::move(r));
        return rows.back();
    };

    // ---- Directories that leave the tree or enter its administration ----
    add("dotdot_directory", OPEN + "Directory ../../canary\n@R/sub\nnoop\n",
        refused("E protocol error: `../../canary' has too many .."));
    add("dotdot_directory_beyond_max_dotdot",
        OPEN + "Max-dotdot 1\nDirectory ../../canary\n@R/sub\nnoop\n",
        refused("E protocol error: `../../canary' has too many .."));
    add("dotdot_directory_inside_a_name", OPEN + "Directory sub/../../../canary\n@R/sub\nnoop\n",
        refused("E protocol error: `sub/../../../canary' has too many .."));
    add("dotdot_directory_within_max_dotdot", OPEN + "Max-dotdot 1\nDirectory ../x\n@R/x\nnoop\n",
        OK);
    add("absolute_directory", OPEN + "Directory @T/canary\n@R\nnoop\n",
        refused("E absolute pathname `@T/canary' illegal for server"));
    add("directory_with_trailing_slash", OPEN + "Directory sub/\n@R/sub\nnoop\n",
        refused("E protocol error: invalid directory syntax in sub/"));
    // With a/ZUB accepted, a Modified Repository there would name any
    // directory as the repository of a.
    add("zub_component_directory",
        OPEN + "Directory a/ZUB\n@R/a\nModified Repository\n" + MODE + "6\n/etc/\nnoop\n",
        refused("E protocol error: invalid directory syntax in a/ZUB"));
    add("zub_directory", OPEN + "Directory ZUB\n@R\nnoop\n",
        refused("E protocol error: invalid directory syntax in ZUB"));
    add("subdirectory_within_root", OPEN + "Directory sub\n@R/sub\nnoop\n", OK);
    add("repository_climbing_back_to_root", OPEN + "Directory .\n@R/x/..\nnoop\n", OK);

    // ---- Repositories outside the root ----
    for (const auto &[label, repo] : std::vector<std::pair<std::string, std::string>>{
             {"sibling", "@T/repo2/x"}, {"prefix", "@T/repox"}, {"climbing", "@R/x/../.."}})
        add("repository_outside_root_" + label, OPEN + "Directory .\n" + repo + "\nnoop\n",
            refused("E protocol error: directory '" + repo + "' not within root '@R'"));
    add("repository_relative", OPEN + "Directory .\nrepo/x\nnoop\n",
        refused("E protocol error: repo/x is not absolute"));

    // ---- Names of files that are not plain names here ----
    const std::pair<const char *, const char *> bad_names[] = {
        {"empty", ""}, {"dot", "."}, {"dotdot", ".."}, {"zub", "ZUB"}, {"slash", "a/b"}};
    for (const auto &[label, n] : bad_names) {
        const std::string name = n;
        Lines outside = refused("E protocol error: directory '" + name +
                                "' not within current directory");
        // The refused body is "noop\n": read as a request it would answer.
        add(std::string("modified_name_") + label,
            TOP + "Modified " + name + "\n" + MODE + "5\nnoop\nnoop\n", outside);
        add(std::string("unchanged_name_") + label,
            TOP + "Entry /f/1.1///\nUnchanged " + name + "\nnoop\n", outside);
        add(std::string("is_modified_name_") + label, TOP + "Is-modified " + name + "\nnoop\n",
            outside);
        add(std::string("questionable_name_") + label, TOP + "Questionable " + name + "\nnoop\n",
            outside);
        add(std::string("notify_name_") + label, TOP + "Notify " + name + "\n" + NOTE + "noop\n",
            outside);
    }
    add("modified_climbing_into_canary",
        TOP + "Modified ../../canary/victim\n" + MODE + "5\nnoop\nnoop\n",
        refused("E protocol error: directory '../../canary/victim' not within current directory"));
    add("questionable_without_directory", OPEN + "Questionable x\nnoop\n",
        {"E Protocol error: 'Directory' missing", "ok"});

    // ---- Max-dotdot ----
    add("max_dotdot_over_10000", OPEN + "Max-dotdot 10001\nDirectory ../x\n@R/x\nnoop\n",
        refused("E protocol error: `../x' has too many .."));
    add("max_dotdot_negative", OPEN + "Max-dotdot -1\nDirectory ../x\n@R/x\nnoop\n",
        refused("E protocol error: `../x' has too many .."));
    // 3 + 9999 passes 10000: the second is ignored, so the base is three
    // levels deep and ../../x stays inside the tree.
    add("max_dotdot_summed_past_10000",
        OPEN + "Max-dotdot 3\nMax-dotdot 9999\nDirectory ../../x\n@R/x\nnoop\n", OK);
    add("max_dotdot_repeated", OPEN + repeat("Max-dotdot 10000\n", 1000) + "noop\n", OK);

    // ---- Requests before Root, and Root itself ----
    add("directory_before_root", "Directory .\n@R\nnoop\n",
        {"E Protocol error: Root request missing", "error  ", "ok"});
    add("modified_before_root", "Modified f\n" + MODE + "3\nabc\nnoop\n",
        {"E Protocol error: Root request missing", "error  ", "error  unrecognized request `3'",
         "error  unrecognized request `abc'", "ok"});
    add("second_root", OPEN + "Root /elsewhere\nnoop\n",
        refused("E Protocol error: Duplicate Root request, for /elsewhere"));
    add("relative_root", "Root repo\nnoop\nDirectory .\n@R\nnoop\n",
        {"E Root repo must be an absolute pathname", "error  ",
         "E Protocol error: Root request missing", "error  ", "ok"});
    add("root_without_repository", "Root @T/nothere\nnoop\n",
        {"E Cannot access @T/nothere/ZUBROOT", "error  No such file or directory"})
        .absent = {"nothere"};

    // ---- Entry lines ----
    for (const auto &[label, line] : std::vector<std::pair<std::string, std::string>>{
             {"four_slashes", "/f/1.1//"},
             {"no_leading_slash", "f/1.1////"},
             {"empty", ""},
             {"name_empty", "//1.1///"},
             {"name_dot", "/./1.1///"},
             {"name_dotdot", "/../1.1///"},
             {"name_zub", "/ZUB/1.1///"},
             {"directory_dotdot", "D/..////"},
             {"directory_zub", "D/ZUB////"}})
        add("entry_" + label, TOP + "Entry " + line + "\nnoop\n",
            refused("E protocol error: Malformed Entry"));
    // A "/" can only separate fields: this is the entry of a.
    add("entry_name_with_slash", TOP + "Entry /a/b/1.1///\nnoop\n", OK);

    // ---- Kopt ----
    add("kopt_too_long", TOP + "Kopt -kbbbbbbbbb\nnoop\n",
        refused("E protocol error: invalid Kopt request: -kbbbbbbbbb"));
    add("kopt_duplicate", TOP + "Kopt -kb\nKopt -kv\nnoop\n",
        refused("E protocol error: duplicate Kopt request: -kv"));
    add("kopt_with_slash", TOP + "Kopt -k/b\nIs-modified g\nnoop\n",
        refused("E protocol error: invalid Kopt request: -k/b"));
    // While an error is pending, Directory, Modified and Notify still read
    // their bodies: the Modified body "noop\n" must not answer.
    add("pending_error_keeps_the_stream_aligned",
        OPEN + "Kopt -kbbbbbbbbb\nDirectory .\n@R\nModified f\n" + MODE + "5\nnoop\nNotify f\n" +
            NOTE + "noop\nnoop\n",
        {"E protocol error: invalid Kopt request: -kbbbbbbbbb", "error  ", "ok"});

    // ---- Global options ----
    for (const auto &[label, opt] : std::vector<std::pair<std::string, std::string>>{
             {"two_letters", "-nq"}, {"unknown", "-x"}, {"empty", ""}})
        add("global_option_" + label, OPEN + "Global_option " + opt + "\nnoop\n",
            refused("E Protocol error: bad global option " + opt));

    // ---- Arguments ----
    add("arguments_9999", OPEN + repeat("Argument a\n", 9999) + "version\n", {"@V", "ok"});
    add("arguments_10000", OPEN + repeat("Argument a\n", 10000) + "version\nversion\n",
        {"E Protocol error: too many arguments", "error  ", "@V", "ok"});
    add("argumentx_first", OPEN + "Argumentx b\nnoop\n",
        refused("E Protocol error: called argumentx without prior call to argument"));
    {
        Row &r = add("argumentx_past_64MiB", "", {"E Fatal server error, aborting.",
                                                  "error ENOMEM Virtual memory exhausted."});
        r.build = [](const Place &p) {
            std::string line = "Argumentx " + std::string((size_t{1} << 20) - 64, 'b') + "\n";
            return expand(OPEN, p) + "Argument a\n" + repeat(line, 65) + "noop\n";
        };
        r.status = 1;
    }
    {
        Row &r = add("entries_past_64MiB", "", {"E Fatal server error, aborting.",
                                                "error ENOMEM Virtual memory exhausted."});
        r.build = [](const Place &p) {
            std::string line = "Entry /f/1.1/" + std::string((size_t{1} << 20) - 64, 't') + "//\n";
            return expand(TOP, p) + repeat(line, 65) + "noop\n";
        };
        r.status = 1;
    }
    {
        Row &r = add("notifications_past_64MiB", "", {"E Fatal server error, aborting.",
                                                      "error ENOMEM Virtual memory exhausted."});
        r.build = [](const Place &p) {
            std::string note = "Notify f\nE\t" + std::string((size_t{1} << 20) - 64, 't') +
                               "\thost\t/wd\tEUC\n";
            return expand(TOP, p) + repeat(note, 65) + "noop\n";
        };
        r.status = 1;
    }
    add("line_over_1MiB", "", {"E Fatal server error, aborting.",
                               "error ENOMEM Virtual memory exhausted."})
        .build = [](const Place &p) {
        return expand(OPEN, p) + "Argument " + std::string((size_t{1} << 20) + 1, 'a') +
               "\nnoop\n";
    };

    // A client that hangs up in the middle of a line.
    add("last_line_unfinished", OPEN + "noop\nnoo",
        {"ok", "E zub server: Dying gasps received from client."});

    // ---- Forged notifications ----
    const Lines misformed = refused("E Protocol error; misformed Notify request");
    add("notify_tab_in_name", TOP + "Notify f\tx\n" + NOTE + "noop\n", misformed);
    add("notify_plus_in_host",
        TOP + "Notify f\nE\tSun Jan  4 00:00:00 2026 -0000\tho+st\t/wd\tEUC\nnoop\n", misformed);
    add("notify_too_few_tabs", TOP + "Notify f\nE\tSun Jan  4 00:00:00 2026 -0000\thost\nnoop\n",
        misformed);
    add("notify_no_tab_after_type", TOP + "Notify f\nEx\tdate\thost\t/wd\tEUC\nnoop\n", misformed);
    add("notify_empty_line", TOP + "Notify f\n\nnoop\n", misformed);
    add("notify_without_directory", OPEN + "Notify f\n" + NOTE + "noop\n", misformed);

    // ---- Sizes of Modified ----
    for (const auto &[label, size] : std::vector<std::pair<std::string, std::string>>{
             {"empty", ""},
             {"minus", "-"},
             {"trailing_letter", "12x"},
             {"past_off_t", "99999999999999999999"},
             {"leading_blank", " 5"},
             {"z_alone", "z"}})
        add("modified_size_" + label, TOP + "Modified f\n" + MODE + size + "\nnoop\n",
            {"E error reading size for f", "error  Invalid argument"});
    add("modified_plain", TOP + "Modified f\n" + MODE + "4\nabc\nnoop\n", OK);
    add("modified_compressed", "", OK).build = [](const Place &p) {
        std::string gz = python_gzip("c = zlib.compressobj(6, zlib.DEFLATED, 31)\n"
                                     "sys.stdout.buffer.write(c.compress(b'abc\\n') + c.flush())");
        return expand(TOP, p) + modified_z("f", gz) + "noop\n";
    };

    // ---- Compression bombs ----
    {
        // 64 MiB of zeros whose member says it holds 4 bytes.
        Row &r = add("gzip_bomb_beyond_stated_length", "", {});
        r.build = [](const Place &p) {
            std::string gz = python_gzip(
                "c = zlib.compressobj(9, zlib.DEFLATED, 31)\n"
                "d = c.compress(bytes(64 << 20)) + c.flush()\n"
                "sys.stdout.buffer.write(d[:-4] + (4).to_bytes(4, 'little'))");
            return expand(TOP, p) + modified_z("f", gz) + "noop\n";
        };
        r.check = expect_compression_error;
        r.before_exec = limit_file_size;
    }
    {
        // A sound member, stored, of more than 64 MiB.
        Row &r = add("gzip_body_over_64MiB", "", {});
        r.build = [](const Place &p) {
            std::string gz = python_gzip(
                "c = zlib.compressobj(0, zlib.DEFLATED, 31)\n"
                "sys.stdout.buffer.write(c.compress(bytes((64 << 20) + 4096)) + c.flush())");
            return expand(TOP, p) + modified_z("f", gz) + "noop\n";
        };
        r.check = expect_compression_error;
        r.before_exec = limit_file_size;
    }

    // ---- A link planted in the tree while a command sleeps ----
    {
        Row &r = add("modified_through_planted_link",
                     TOP + "version\nModified f\n" + MODE + "5\nevil\nnoop\n", {});
        r.env = {{"ZUB_SERVER_SLEEP", "2"}};
        r.during = plant_link;
        r.check = [](const Lines &out, const Place &p) {
            ASSERT_EQ(out.size(), 4u);
            EXPECT_EQ(out[0], p.version);
            EXPECT_EQ(out[1], "ok");
            EXPECT_EQ(out[2].rfind("E cannot open f", 0), 0u) << out[2];
            EXPECT_EQ(out[3], "error  Too many levels of symbolic links");
        };
    }

    // ---- File arguments of a command that leave the tree ----
    // A working copy on the server's host beside the tree, with a file
    // that is not yet added and a directory that is not yet added.
    auto working_copy_beside = [](Sandbox &sb, const Place &p) {
        sb.write("src/f", "f\n");
        Result imported = import_tree(sb, p.repo, "src", "mod");
        Result checked_out = run_in(sb, "canary", {"-d", p.repo, "checkout", "-d", "wc", "mod"});
        ASSERT_EQ(imported.status, 0) << imported.err;
        ASSERT_EQ(checked_out.status, 0) << checked_out.err;
        sb.write("canary/wc/other", "other\n");
        sb.mkdir("canary/wc/newdir");
    };
    for (const char *command : {"add", "status", "update"}) {
        const std::string cmd = command;
        add(cmd + "_absolute_file_argument", TOP + "Argument @T/canary/wc/other\n" + cmd + "\n",
            refused("E zub [" + cmd + " aborted]: absolute pathname `@T/canary/wc/other' illegal "
                    "for server"))
            .prepare = working_copy_beside;
        add(cmd + "_climbing_file_argument", TOP + "Argument ../../canary/wc/other\n" + cmd + "\n",
            {"E zub " + cmd + ": protocol error: `../../canary/wc/other' contains more leading ..",
             "E zub [" + cmd + " aborted]: than the 0 which Max-dotdot specified", "error  "})
            .prepare = working_copy_beside;
    }
    add("add_absolute_directory_argument", TOP + "Argument @T/canary/wc/newdir\nadd\n",
        refused("E zub [add aborted]: absolute pathname `@T/canary/wc/newdir' illegal for server"))
        .prepare = working_copy_beside;

    // Options of admin that would read a file of the server's host.
    auto module_in_repository = [](Sandbox &sb, const Place &p) {
        sb.write("src/f", "f\n");
        Result imported = import_tree(sb, p.repo, "src", "mod");
        ASSERT_EQ(imported.status, 0) << imported.err;
        sb.write("canary/other,v", sb.read("repo/mod/f,v"));
    };
    const std::string module_f = OPEN + "Directory .\n@R/mod\nEntry /f/1.1.1.1///\n";
    const std::string admin_f = module_f + "Is-modified f\n";
    add("admin_description_from_a_server_file",
        admin_f + "Argument -t@T/canary/victim\nArgument --\nArgument f\nadmin\n",
        refused("E zub [admin aborted]: -t with a file is not available with client/server; use "
                "-t-text"))
        .prepare = module_in_repository;
    add("admin_access_list_from_outside_the_root",
        admin_f + "Argument -A@T/canary/other,v\nArgument --\nArgument f\nadmin\n",
        refused("E zub [admin aborted]: -A must name an archive file of the repository: "
                "@T/canary/other,v"))
        .prepare = module_in_repository;

    // The client reads -F's file itself and sends -m: on the server it
    // would name a file of the server's host. No wording is laid down for
    // the refusal; the repository must stay as it was.
    {
        Row &r = add("commit_message_from_a_server_file",
                     module_f + "Modified f\n" + MODE +
                         "4\nnew\nArgument -F\nArgument @T/canary/victim\nArgument --\n" +
                         "Argument f\nci\n",
                     {});
        r.prepare = module_in_repository;
        r.check = [](const Lines &out, const Place &) {
            ASSERT_FALSE(out.empty());
            EXPECT_EQ(out.back(), "error  ");
            for (const std::string &line : out)
                EXPECT_NE(line, "ok");
        };
    }

    // ---- What the tree holds when the command runs ----
    {
        Row &r = add("marks_and_entry_order",
                     TOP + "Entry /a/1.1///\nEntry /b/1.1///\nEntry /c/1.1/+=//\nUnchanged a\n" +
                         "Is-modified b\nUnchanged c\nKopt -kb\nIs-modified g\nModified f\n" + MODE +
                         "4\nabc\nversion\n",
                     {"@V", "ok"});
        r.env = {{"ZUB_SERVER_SLEEP", "2"}};
        r.during = read_marks;
    }

    // ---- No tree ----
    {
        Row &r = add("relative_tmpdir", "Root @R\nnoop\nversion\n",
                     {"E Value of tmp for TMPDIR is not absolute", "error  ",
                      "E Value of tmp for TMPDIR is not absolute", "error  "});
        r.env = {{"TMPDIR", "tmp"}};
        r.absent = {"work/tmp"};
    }
    {
        Row &r = add("tmpdir_not_a_directory", TOP + "noop\nnoop\n", {});
        r.env = {{"TMPDIR", "@T/canary/victim"}};
        r.check = [](const Lines &out, const Place &p) {
            // Root and Directory are refused too: the tree's error is all.
            ASSERT_EQ(out.size(), 6u);
            for (size_t i = 0; i < out.size(); i += 2) {
                EXPECT_EQ(out[i].rfind("E can't create temporary directory " + p.top +
                                           "/canary/victim/zub-serv",
                                       0),
                          0u)
                    << out[i];
                EXPECT_EQ(out[i + 1], "error  Not a directory");
            }
        };
    }

    // ---- What the parent leaves the server ----
    {
        Row &r = add("many_inherited_descriptors", OPEN + "version\n", {"@V", "ok"});
        r.before_exec = [] {
            struct rlimit lim;
            if (getrlimit(RLIMIT_NOFILE, &lim) != 0)
                _exit(121);
            rlim_t want = 4096;
            if (lim.rlim_max != RLIM_INFINITY && lim.rlim_max < want)
                want = lim.rlim_max;
            lim.rlim_cur = want;
            if (want < 1200 || setrlimit(RLIMIT_NOFILE, &lim) != 0)
                _exit(122);
            for (int i = 0; i < 1100; ++i)
                if (open("/dev/null", O_RDONLY) < 0)
                    _exit(123);
        };
    }
    {
        Row &r = add("sigchld_ignored", OPEN + "version\nArgument nosuch\nrlog\n",
                     {"@V", "ok", "E zub rlog: cannot find module `nosuch' - ignored", "error  "});
        r.before_exec = [] { signal(SIGCHLD, SIG_IGN); };
    }
    return rows;
}

// The version command's banner as the server relays it.
std::string version_line(Sandbox &sb, const std::string &repo)
{
    static std::string line;
    if (line.empty()) {
        Result r = sb.run({"-d", repo, "version"});
        line = "M " + r.out.substr(0, r.out.find('\n'));
    }
    return line;
}

// A failing row is named, not dumped.
void PrintTo(const Row &row, std::ostream *os)
{
    *os << row.name;
}

class ServerHostile : public ::testing::TestWithParam<Row> {};

TEST_P(ServerHostile, LeavesNothingBehind)
{
    const Row &row = GetParam();
    Sandbox sb;
    Place p;
    p.top = sb.top();
    p.repo = sb.top() + "/repo";
    p.tmp = sb.top() + "/tmp";
    Result init = sb.run({"-d", p.repo, "init"});
    ASSERT_EQ(init.status, 0) << init.err;
    sb.mkdir("tmp");
    sb.write("canary/victim", "keep\n");
    p.version = version_line(sb, p.repo);
    if (row.prepare)
        row.prepare(sb, p);

    sb.setenv("TMPDIR", p.tmp);
    for (const auto &[name, value] : row.env)
        sb.setenv(name, expand(value, p));
    if (row.before_exec)
        sb.before_exec(row.before_exec);
    std::string input = row.build ? row.build(p) : expand(row.input, p);
    const auto before = snapshot(p.top);

    Result r;
    if (row.during) {
        std::atomic<bool> ended = false;
        std::thread server([&] {
            r = sb.run({"server"}, input, 60);
            ended = true;
        });
        row.during(p, ended);
        server.join();
    } else {
        r = sb.run({"server"}, input, 60);
    }

    Lines out = split_lines(r.out);
    if (row.check) {
        row.check(out, p);
    } else {
        Lines want;
        for (const std::string &line : row.lines)
            want.push_back(expand(line, p));
        EXPECT_EQ(out, want);
    }
    EXPECT_EQ(r.status, row.status);
    EXPECT_EQ(r.err, "");

    // Nothing written outside the tree, and the tree gone.
    const auto after = snapshot(p.top);
    for (const auto &[path, what] : after) {
        auto was = before.find(path);
        if (was == before.end())
            ADD_FAILURE() << "made " << path;
        else if (was->second != what)
            ADD_FAILURE() << "changed " << path;
    }
    for (const auto &[path, what] : before)
        if (after.count(path) == 0)
            ADD_FAILURE() << "removed " << path;
    EXPECT_EQ(names_in(p.tmp), Lines{});
    for (const std::string &path : row.absent)
        EXPECT_FALSE(sb.exists(path)) << path;
}

INSTANTIATE_TEST_SUITE_P(Rows, ServerHostile, ::testing::ValuesIn(hostile_rows()),
                         [](const ::testing::TestParamInfo<Row> &row) { return row.param.name; });

} // namespace
