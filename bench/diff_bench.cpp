// The benchmark driver of the diff library.
//
//   diff_bench OPTIONS FILE1 FILE2
//       one in-process comparison, like "diff OPTIONS FILE1 FILE2", with the
//       output written to the file named by DIFF_BENCH_OUT (default
//       /dev/null); the exit status is the library's result.
//   diff_bench --measure PROGRAM ARGS...
//       runs PROGRAM as a child (stdout to /dev/null) and prints its elapsed
//       seconds and peak resident kilobytes. A small launcher keeps the
//       child's inherited pages out of its peak.
//
// bench/diff_bench.py drives both against the system's diff.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "diff/diffrun.h"

static int measure(char **argv) {
    timespec start, end;
    clock_gettime(CLOCK_MONOTONIC, &start);
    pid_t pid = fork();
    if (pid < 0) {
        std::perror("fork");
        return 2;
    }
    if (pid == 0) {
        int null = open("/dev/null", O_WRONLY);
        if (null >= 0)
            dup2(null, 1);
        execvp(argv[0], argv);
        std::perror(argv[0]);
        _exit(127);
    }
    int status;
    rusage usage;
    if (wait4(pid, &status, 0, &usage) < 0) {
        std::perror("wait4");
        return 2;
    }
    clock_gettime(CLOCK_MONOTONIC, &end);
    double elapsed = static_cast<double>(end.tv_sec - start.tv_sec) +
                     static_cast<double>(end.tv_nsec - start.tv_nsec) / 1e9;
    int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
    std::printf("%.6f %ld %d\n", elapsed, usage.ru_maxrss, code);
    return 0;
}

int main(int argc, char **argv) {
    if (argc > 2 && std::strcmp(argv[1], "--measure") == 0)
        return measure(argv + 2);
    const char *out = std::getenv("DIFF_BENCH_OUT");
    return diff_run(argc, argv, out ? out : "/dev/null", nullptr);
}
