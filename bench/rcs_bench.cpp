// Times the archive engine's reading side in-process on generated archives
// (bench/rcs_gen.py): header parse, head checkout against a plain copy of
// the same bytes, checkout of 1.1 per megabyte of edit scripts on its path,
// annotation of the head, and the headers of many small archives.
//
//   rcs_bench BIG,v [BIGGER,v] [SMALLDIR COUNT]
//   rcs_bench --head-mem ARCHIVE,v   (prints the peak resident size after a
//                                     head checkout, in kilobytes)
//   rcs_bench --baseline             (the same for a process that does nothing)

#include "benchutil.h"
#include "rcs_int.h"
#include "error.h"
#include "globals.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using benchutil::best_of;
using benchutil::copy_bytes;
using benchutil::now;

char prog[] = "rcs_bench";

long file_size(const char *path)
{
    struct stat st;
    return stat(path, &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

// Bytes of edit scripts in the archive (every delta text but the head's).
double script_megabytes(const char *path)
{
    RCSNode *rcs = RCS_parsercsfile(path);
    FILE *fp;
    struct rcsbuffer rb;
    RCS_reparsercsfile(rcs, &fp, &rb);
    size_t total = 0;
    Deltatext *d;
    while ((d = RCS_getdeltatext(rcs, fp, &rb)) != nullptr) {
        if (strcmp(d->version, rcs->head) != 0)
            total += d->len;
        freedeltatext(d);
    }
    rcsbuf_cache(rcs, &rb);
    freercsnode(&rcs);
    rcsbuf_cache_close();
    return static_cast<double>(total) / 1048576.0;
}

void checkout(const char *path, const char *rev, const char *work)
{
    RCSNode *rcs = RCS_parsercsfile(path);
    if (RCS_checkout(rcs, work, rev, nullptr, "-ko", nullptr, nullptr, nullptr) != 0)
        abort();
    freercsnode(&rcs);
    rcsbuf_cache_close();
    chmod(work, 0644);
}

void big_archive(const char *path, bool headline)
{
    std::string work = std::string("/tmp/rcs_bench_work.") + std::to_string(getpid());
    std::string copy = work + ".copy";
    double mb = script_megabytes(path);
    printf("%s: %.1f MB archive, %.2f MB of edit scripts\n", path, static_cast<double>(file_size(path)) / 1048576.0, mb);

    double t_header = best_of(20, [&] {
        RCSNode *rcs = RCS_parsercsfile(path);
        freercsnode(&rcs);
        rcsbuf_cache_close();
    });
    double t_full = best_of(5, [&] {
        RCSNode *rcs = RCS_parsercsfile(path);
        RCS_reparsercsfile(rcs, nullptr, nullptr);
        freercsnode(&rcs);
        rcsbuf_cache_close();
    });
    double t_head = best_of(20, [&] { checkout(path, nullptr, work.c_str()); });
    // The same on a node whose delta records are already parsed, as after
    // any earlier use of the archive in a command.
    RCSNode *parsed = RCS_parsercsfile(path);
    RCS_reparsercsfile(parsed, nullptr, nullptr);
    double t_head_parsed = best_of(20, [&] {
        if (RCS_checkout(parsed, work.c_str(), nullptr, nullptr, "-ko", nullptr, nullptr, nullptr) != 0)
            abort();
        chmod(work.c_str(), 0644);
    });
    freercsnode(&parsed);
    rcsbuf_cache_close();
    double t_archive_copy = best_of(5, [&] { copy_bytes(path, copy.c_str()); });
    long head_size = file_size(work.c_str());
    double t_copy = best_of(20, [&] { copy_bytes(work.c_str(), copy.c_str()); });
    double t_old = best_of(7, [&] { checkout(path, "1.1", work.c_str()); });

    if (headline) {
        printf("  header-only parse           %9.3f ms\n", t_header * 1e3);
        printf("  full parse (all deltas)     %9.3f ms\n", t_full * 1e3);
        printf("  head checkout to a file     %9.3f ms (%ld bytes; parse included)\n", t_head * 1e3,
               head_size);
        printf("  copying those bytes         %9.3f ms (ratio %.2f)\n", t_copy * 1e3, t_head / t_copy);
        printf("  head checkout, node parsed  %9.3f ms (ratio %.2f to the copy)\n", t_head_parsed * 1e3,
               t_head_parsed / t_copy);
        printf("  copying the archive's bytes %9.3f ms (head checkout ratio %.2f)\n",
               t_archive_copy * 1e3, t_head / t_archive_copy);
    }
    printf("  checkout of 1.1             %9.3f ms = %.2f ms per MB of scripts\n", t_old * 1e3,
           t_old * 1e3 / mb);

    if (headline) {
        // Annotation prints through the output routines: to /dev/null here.
        fflush(stdout);
        int saved = dup(1);
        int devnull = open("/dev/null", O_WRONLY);
        dup2(devnull, 1);
        double t_ann = best_of(3, [&] {
            RCSNode *rcs = RCS_parsercsfile(path);
            RCS_reparsercsfile(rcs, nullptr, nullptr);
            RCS_deltas(rcs, nullptr, nullptr, rcs->head, RCS_ANNOTATE, nullptr, nullptr, nullptr,
                       nullptr);
            freercsnode(&rcs);
            rcsbuf_cache_close();
        });
        fflush(stdout);
        dup2(saved, 1);
        close(devnull);
        close(saved);
        printf("  annotate of the head        %9.3f ms\n", t_ann * 1e3);
    }
    unlink(work.c_str());
    unlink(copy.c_str());
}

void small_archives(const char *dir, int count)
{
    double t = best_of(3, [&] {
        for (int i = 0; i < count; ++i) {
            std::string f = "f" + std::to_string(i) + ".c";
            RCSNode *rcs = RCS_parse(f.c_str(), dir);
            if (rcs == nullptr)
                abort();
            freercsnode(&rcs);
        }
        rcsbuf_cache_close();
    });
    printf("%d small archives: header parse %.1f ms in all, %.2f us each\n", count, t * 1e3,
           t * 1e6 / count);
}

long maxrss_kb()
{
    struct rusage ru;
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_maxrss;
}

} // namespace

int main(int argc, char **argv)
{
    program_name = prog;
    if (argc == 2 && strcmp(argv[1], "--baseline") == 0) {
        printf("%ld\n", maxrss_kb());
        return 0;
    }
    if (argc == 3 && strcmp(argv[1], "--head-mem") == 0) {
        std::string work = std::string("/tmp/rcs_bench_mem.") + std::to_string(getpid());
        checkout(argv[2], nullptr, work.c_str());
        unlink(work.c_str());
        printf("%ld\n", maxrss_kb());
        return 0;
    }
    if (argc < 2) {
        fprintf(stderr, "usage: rcs_bench BIG,v [BIGGER,v] [SMALLDIR COUNT]\n");
        return 2;
    }
    big_archive(argv[1], true);
    int next = 2;
    if (argc > 2 && strstr(argv[2], ",v") != nullptr) {
        big_archive(argv[2], false);
        next = 3;
    }
    if (argc >= next + 2)
        small_archives(argv[next], atoi(argv[next + 1]));
    return 0;
}
