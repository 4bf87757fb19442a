// Runs one in-process two-way comparison, like the command line
// "diff OPTIONS FILE1 FILE2", with the output written to the file named by
// the environment variable DIFF_BENCH_OUT (default /dev/null). The exit
// status is the library's result. Timing and memory are measured by the
// calling script (bench/diff_bench.py).

#include <cstdlib>

#include "diff/diffrun.h"

int main(int argc, char **argv) {
    const char *out = std::getenv("DIFF_BENCH_OUT");
    return diff_run(argc, argv, out ? out : "/dev/null", nullptr);
}
