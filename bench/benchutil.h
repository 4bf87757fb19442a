#pragma once
// Timing helpers shared by the in-process benchmarks.

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

namespace benchutil {

// Seconds on a steady clock.
inline double now()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// Best of n runs of f, in seconds.
template <typename F> double best_of(int n, F f)
{
    double best = 1e30;
    for (int i = 0; i < n; ++i) {
        double t0 = now();
        f();
        double t = now() - t0;
        if (t < best)
            best = t;
    }
    return best;
}

// The baseline the engine is measured against: a plain copy of the bytes,
// synced to disk when sync is set (as an archive rewrite is).
inline void copy_bytes(const char *from, const char *to, bool sync = false)
{
    int in = open(from, O_RDONLY);
    int out = open(to, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0)
        abort();
    static char buf[1 << 16];
    ssize_t n;
    while ((n = read(in, buf, sizeof buf)) > 0)
        if (write(out, buf, n) != n)
            abort();
    if (sync)
        fsync(out);
    close(in);
    close(out);
}

} // namespace benchutil
