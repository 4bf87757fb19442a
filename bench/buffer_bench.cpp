// The transport buffers between two processes, against the shell's pipes.
//
//   buffer_bench [MB]
//       MB (default 100) of text-like data: a stdio-kind writer (64 KiB
//       pieces, flush) to a reader (buf_read_data) against "cat f | cat";
//       a compression pair at level 1 flushing every 64 KiB against
//       "gzip -1 | gunzip"; then 1,000,000 40-byte lines by buf_read_line.
//       Prints seconds for each and the ratios.

#include "zlib.h"

#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

// Only the difference between two calls means anything. The monotonic clock keeps a change of the
// wall clock during a run out of that difference.
static double now()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// The generator starts from a fixed seed, so the same n gives the same bytes in every run and the
// timings stay comparable.
static std::string text_like(size_t n)
{
    static const char *words[] = {"revision", "the", "of", "checkout", "buffer", "a",
                                  "repository", "and", "1.42", "=", "{", "}", "return"};
    std::string s;
    // The last round can overshoot n by at most 10 bytes (the ten letters of "repository" and a
    // separator, less one), so the 64 spare bytes avoid a late reallocation.
    s.reserve(n + 64);
    unsigned x = 1;
    while (s.size() < n) {
        // Unsigned arithmetic wraps, which is well defined. The first step gives x = 1103527590,
        // so (x >> 16) % 13 is 3 and the text begins with "checkout".
        x = x * 1103515245 + 12345;
        s += words[(x >> 16) % 13];
        s += (x >> 8) % 9 == 0 ? '\n' : ' ';
    }
    s.resize(n);
    return s;
}

// Writer in a child, reader here; compress selects the compression pair.
static double pair_run(const std::string &data, bool compress)
{
    int p[2];
    if (pipe(p) != 0)
        return -1;
    // The clock starts before the fork, so creating the writer counts here just as starting the
    // commands counts in shell().
    double start = now();
    pid_t pid = fork();
    if (pid == 0) {
        close(p[0]);
        buffer *out = stdio_buffer_initialize(fdopen(p[1], "w"), 0, 0, nullptr);
        buffer *top = compress ? compress_buffer_initialize(out, 0, 1, nullptr) : out;
        // The last piece may be shorter; 100 MB makes 1600 full ones.
        for (size_t at = 0; at < data.size(); at += 65536) {
            buf_output(top, data.data() + at, std::min<size_t>(65536, data.size() - at));
            buf_flush(top, 1);
        }
        buf_shutdown(top);
        // _exit skips the exit handlers and stdio buffers inherited from the parent, which would
        // otherwise run or be written twice.
        _exit(0);
    }
    // The reader sees end of file only when every copy of the write end is closed, so keeping this
    // one open would hang the loop below.
    close(p[1]);
    buffer *in = stdio_buffer_initialize(fdopen(p[0], "r"), 0, 1, nullptr);
    buffer *top = compress ? compress_buffer_initialize(in, 1, 0, nullptr) : in;
    size_t total = 0;
    char *d;
    int got;
    while (buf_read_data(top, 65536, &d, &got) == 0)
        total += static_cast<size_t>(got);
    buf_shutdown(top);
    // Waiting must come after the reading: a writer blocked on a full pipe could never exit.
    waitpid(pid, nullptr, 0);
    double t = now() - start;
    if (total != data.size())
        fprintf(stderr, "short: %zu of %zu\n", total, data.size());
    return t;
}

static double lines_run()
{
    std::string line(39, 'l');
    line += '\n';
    int p[2];
    if (pipe(p) != 0)
        return -1;
    double start = now();
    pid_t pid = fork();
    if (pid == 0) {
        close(p[0]);
        FILE *f = fdopen(p[1], "w");
        for (int i = 0; i < 1000000; i++)
            fwrite(line.data(), 1, line.size(), f);
        fclose(f);
        _exit(0);
    }
    close(p[1]);
    buffer *in = stdio_buffer_initialize(fdopen(p[0], "r"), 0, 1, nullptr);
    int n = 0;
    char *l;
    while (buf_read_line(in, &l, nullptr) == 0) {
        // Each line is handed over to the caller, so a million of them would pile up without this.
        free(l);
        n++;
    }
    buf_shutdown(in);
    waitpid(pid, nullptr, 0);
    double t = now() - start;
    if (n != 1000000)
        fprintf(stderr, "lines: %d\n", n);
    return t;
}

static double shell(const std::string &cmd)
{
    double start = now();
    if (system(cmd.c_str()) != 0)
        fprintf(stderr, "failed: %s\n", cmd.c_str());
    return now() - start;
}

int main(int argc, char **argv)
{
    size_t mb = argc > 1 ? strtoul(argv[1], nullptr, 10) : 100;
    std::string data = text_like(mb << 20);
    char name[] = "/tmp/buffer_benchXXXXXX";
    int fd = mkstemp(name);
    // The file feeds only the shell commands; pair_run sends the same bytes from memory.
    if (fd < 0 || write(fd, data.data(), data.size()) != static_cast<ssize_t>(data.size()))
        return 2;
    close(fd);
    double plain = pair_run(data, false);
    double cat = shell(std::string("cat ") + name + " | cat >/dev/null");
    double zpair = pair_run(data, true);
    double gz = shell(std::string("gzip -1 <") + name + " | gunzip >/dev/null");
    double lines = lines_run();
    unlink(name);
    printf("stdio pair %.2fs, cat|cat %.2fs, ratio %.2f\n", plain, cat, plain / cat);
    printf("compression pair %.2fs, gzip -1|gunzip %.2fs, ratio %.2f\n", zpair, gz, zpair / gz);
    printf("1,000,000 lines by buf_read_line %.2fs\n", lines);
    return 0;
}
