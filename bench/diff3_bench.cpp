// Three-way merge of two large files with non-overlapping changes of 1% on
// each side: the library's diff3_run against the system's diff3 -m, timed in
// the same run on the same files.
//
// Usage: diff3_bench [LINES [REPEATS]]   (defaults 100000 and 7)

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "diff/diffrun.h"
#include "globals.h"

namespace {

using clock_type = std::chrono::steady_clock;

// Binary mode on both the writing and the reading side keeps the bytes as they are, which the
// comparison of the outputs depends on.
void write_file(const std::string &name, const std::string &text)
{
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    out << text;
}

std::string read_file(const std::string &name)
{
    std::ifstream in(name, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// OLDFILE has distinct lines; MYFILE changes every line whose number ends in
// 10 (mod 100), YOURFILE every line ending in 60: 1% each, never adjacent.
void make_files(int lines, const std::string &mine, const std::string &old, const std::string &yours)
{
    std::string o, m, y;
    char buf[128];
    for (int i = 0; i < lines; i++) {
        // snprintf returns the length without the terminating null, so the string takes exactly
        // the text and its newline; any int fits in the 128 bytes.
        int n = std::snprintf(buf, sizeof buf, "line %d of the common ancestor, some text to compare\n", i);
        std::string line(buf, (size_t)n);
        o += line;
        m += i % 100 == 10 ? "mine changed " + line : line;
        y += i % 100 == 60 ? "yours changed " + line : line;
    }
    write_file(old, o);
    write_file(mine, m);
    write_file(yours, y);
}

double seconds_since(clock_type::time_point t0)
{
    return std::chrono::duration<double>(clock_type::now() - t0).count();
}

double run_library(const std::vector<std::string> &args, const std::string &out, int *status)
{
    // diff3_run takes writable char pointers, so the arguments are copied. The pointers are
    // collected only once words has its final size, as a later growth could move the strings under
    // them.
    std::vector<std::string> words = args;
    std::vector<char *> argv;
    for (std::string &w : words)
        argv.push_back(w.data());
    // The closing null is not counted: the argument count passed below comes from words.
    argv.push_back(nullptr);
    std::string outname = out;
    auto t0 = clock_type::now();
    *status = diff3_run((int)words.size(), argv.data(), outname.data(), nullptr);
    return seconds_since(t0);
}

// The time covers the fork, the exec and the exit of the child as well as the merge, whereas
// run_library times a bare call.
double run_system(const std::vector<std::string> &args, const std::string &out, int *status)
{
    auto t0 = clock_type::now();
    pid_t pid = fork();
    if (pid == 0) {
        int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0 || dup2(fd, 1) < 0)
            _exit(127);
        close(fd);
        std::vector<char *> argv;
        for (const std::string &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        // execvp returns only when the program could not be started; the child then leaves with
        // 127, as a shell does, rather than running on as a second copy of the benchmark.
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int ws = 0;
    waitpid(pid, &ws, 0);
    *status = WIFEXITED(ws) ? WEXITSTATUS(ws) : -1;
    return seconds_since(t0);
}

// Takes its own copy, so sorting leaves the caller's order alone. Seven values give the fourth
// smallest, and an even count gives the upper of the two middle ones. The vector must not be
// empty, which the check on repeats in main ensures.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char **argv)
{
    // atoi gives 0 for text that is not a number, so such an argument ends in the usage message.
    int lines = argc > 1 ? std::atoi(argv[1]) : 100000;
    int repeats = argc > 2 ? std::atoi(argv[2]) : 7;
    if (lines <= 0 || repeats <= 0) {
        std::fprintf(stderr, "usage: %s [LINES [REPEATS]]\n", argv[0]);
        return 2;
    }

    // mkdtemp writes the chosen name over the X's, so this has to be a writable array.
    char templ[] = "/tmp/diff3_benchXXXXXX";
    if (!mkdtemp(templ)) {
        std::perror("mkdtemp");
        return 2;
    }
    std::string dir = templ;
    // The global gets a heap copy that does not depend on the lifetime of dir.
    Tmpdir = strdup(dir.c_str());
    std::string mine = dir + "/mine", old = dir + "/old", yours = dir + "/yours";
    make_files(lines, mine, old, yours);

    struct Style {
        const char *name;
        std::vector<std::string> options;
    } styles[] = {{"-m", {"-m"}}, {"-E -am", {"-E", "-am"}}};

    int failures = 0;
    std::printf("three-way merge, %d lines, 1%% changed on each side, best and median of %d runs\n", lines,
                repeats);
    for (const Style &s : styles) {
        std::vector<std::string> lib_args{"diff3"}, sys_args{"diff3"};
        for (const std::string &o : s.options) {
            lib_args.push_back(o);
            sys_args.push_back(o);
        }
        // Only the library's command line gets the "--"; the options and the three files are the
        // same for both.
        lib_args.insert(lib_args.end(), {"--", mine, old, yours});
        sys_args.insert(sys_args.end(), {mine, old, yours});

        std::vector<double> lib_times, sys_times;
        int lib_status = -1, sys_status = -1;
        // Alternate the two so that both see the same cache state.
        for (int r = 0; r < repeats; r++) {
            lib_times.push_back(run_library(lib_args, dir + "/lib.out", &lib_status));
            sys_times.push_back(run_system(sys_args, dir + "/sys.out", &sys_status));
        }
        // Read after the loop, so it judges the output and status of the last repeat only.
        bool same = read_file(dir + "/lib.out") == read_file(dir + "/sys.out") && lib_status == sys_status;
        if (!same)
            failures++;
        double lb = *std::min_element(lib_times.begin(), lib_times.end());
        double sb = *std::min_element(sys_times.begin(), sys_times.end());
        std::printf("%-7s diff3_run  best %8.2f ms  median %8.2f ms\n", s.name, lb * 1e3, median(lib_times) * 1e3);
        std::printf("%-7s diff3      best %8.2f ms  median %8.2f ms\n", s.name, sb * 1e3, median(sys_times) * 1e3);
        // A ratio below 1 means that the library was faster.
        std::printf("%-7s ratio (best) %.2f, (median) %.2f; outputs %s\n", s.name, lb / sb,
                    median(lib_times) / median(sys_times), same ? "identical" : "DIFFER");
    }

    // The exit status reflects differing outputs or statuses, not the timings.
    std::filesystem::remove_all(dir);
    return failures ? 1 : 0;
}
