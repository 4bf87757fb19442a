// Times the archive engine's writing side in-process: on a big generated
// archive (bench/rcs_gen.py), checking in one more revision and adding a
// tag, each against a plain copy of the archive file (with and without a
// sync to disk, as the rewrite syncs); then 100 successive check-ins of a
// 1 MB file, whose cost per check-in should stay flat.
//
//   rcs_write_bench BIG,v WORKDIR

#include "benchutil.h"
#include "rcs_int.h"
#include "error.h"
#include "server.h"
#include "globals.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using benchutil::best_of;
using benchutil::copy_bytes;
using benchutil::now;

char prog[] = "rcs_write_bench";
char user[] = "bench";

// Buffered data may reach the file only in fclose, so its result is part of the check. A failure
// aborts, because timings on a truncated file would mean nothing.
void write_file(const std::string &path, const std::string &text)
{
    FILE *fp = fopen(path.c_str(), "wb");
    if (fp == nullptr || fwrite(text.data(), 1, text.size(), fp) != text.size() || fclose(fp) != 0)
        abort();
}

std::string read_file(const std::string &path)
{
    std::string s;
    FILE *fp = fopen(path.c_str(), "rb");
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, fp)) > 0)
        s.append(buf, n);
    fclose(fp);
    return s;
}

// Gives -1 when the file cannot be examined.
long file_size(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

// The head of the archive with one line changed.
std::string changed_head(const std::string &archive, const std::string &work, int n)
{
    RCSNode *rcs = RCS_parsercsfile(archive.c_str());
    // The revision goes out to the file work and is read back from there. -ko leaves keyword
    // strings as the archive stores them.
    if (RCS_checkout(rcs, nullptr, nullptr, nullptr, "-ko", work.c_str(), nullptr, nullptr) != 0)
        abort();
    freercsnode(&rcs);
    rcsbuf_cache_close();
    std::string text = read_file(work);
    // Adds a line after the first newline at or past the middle. In the nine bytes "ab\ncd\nef\n"
    // the search starts at 4, finds 5 and inserts at 6, before "ef". With no newline there, npos +
    // 1 wraps to 0 and the line goes to the front.
    size_t nl = text.find('\n', text.size() / 2);
    return text.insert(nl + 1, "changed line " + std::to_string(n) + "\n");
}

void big_archive(const std::string &path, const std::string &dir)
{
    std::string copy = dir + "/copy,v", target = dir + "/target.c,v", work = dir + "/work";
    printf("%s: %.1f MB archive\n", path.c_str(), static_cast<double>(file_size(path)) / 1048576.0);

    double t_copy = best_of(5, [&] { copy_bytes(path.c_str(), copy.c_str(), false); });
    double t_copy_sync = best_of(5, [&] { copy_bytes(path.c_str(), copy.c_str(), true); });

    // Counts up across both operations, so each try gets a line of its own.
    int n = 0;
    // Each try on a fresh copy; only the operation is timed.
    auto time_op = [&](auto op) {
        double best = 1e30;
        for (int i = 0; i < 5; ++i) {
            // The order matters: the archive is restored first, then its head is extracted,
            // altered and written to work, all before the clock starts. Without the fresh copy,
            // later tries would meet the tag or revision left by the one before.
            copy_bytes(path.c_str(), target.c_str(), false);
            std::string text = changed_head(target, work, ++n);
            write_file(work, text);
            double t0 = now();
            op();
            double t = now() - t0;
            if (t < best)
                best = t;
        }
        return best;
    };
    // The tag operation has no use for the work file that time_op prepares for both operations.
    double t_tag = time_op([&] {
        RCSNode *rcs = RCS_parsercsfile(target.c_str());
        RCS_settag(rcs, "bench-tag", "1.1");
        RCS_rewrite(rcs, nullptr, nullptr);
        freercsnode(&rcs);
        rcsbuf_cache_close();
    });
    double t_ci = time_op([&] {
        // Parsing and freeing the archive count as part of the operation, as they do for the tag.
        RCSNode *rcs = RCS_parsercsfile(target.c_str());
        if (RCS_checkin(rcs, work.c_str(), "bench", nullptr, 0, CHECKIN_QUIET | CHECKIN_KEEPFILE) != 0)
            abort();
        freercsnode(&rcs);
        rcsbuf_cache_close();
    });
    printf("  copying the archive         %9.3f ms (with fsync %.3f ms)\n", t_copy * 1e3,
           t_copy_sync * 1e3);
    printf("  adding a tag                %9.3f ms (ratio %.2f to the copy, %.2f to the synced copy)\n",
           t_tag * 1e3, t_tag / t_copy, t_tag / t_copy_sync);
    printf("  checking in one revision    %9.3f ms (ratio %.2f to the copy, %.2f to the synced copy)\n",
           t_ci * 1e3, t_ci / t_copy, t_ci / t_copy_sync);
}

// 100 check-ins of a 1 MB file, a few lines changed each time.
void successive_checkins(const std::string &dir)
{
    std::string path = dir + "/mb.c,v", work = dir + "/mb.c";
    std::vector<std::string> lines;
    // Each line is exactly 64 bytes with its newline, so the loop stops at 16384 lines, or 1048576
    // bytes.
    for (int i = 0; lines.size() * 64 < 1048576; ++i) {
        char buf[80];
        snprintf(buf, sizeof buf, "line %06d of a one-megabyte file, padded out to 64 bytes.....\n", i);
        lines.emplace_back(buf);
    }
    // The archive starts from an empty file, so the first timed check-in brings in the whole
    // megabyte and weighs on the average of the first ten.
    write_file(work, "");
    if (add_rcs_file(nullptr, path.c_str(), work.c_str(), nullptr, nullptr, nullptr, nullptr, 0,
                     nullptr, nullptr, 0, nullptr) != 0)
        abort();
    std::vector<double> times;
    for (int k = 0; k < 100; ++k) {
        for (int j = 0; j < 5; ++j)
            lines[(k * 997 + j * 3331) % lines.size()] = "changed in check-in " + std::to_string(k) + "\n";
        std::string text;
        for (const std::string &l : lines)
            text += l;
        write_file(work, text);
        // Building and writing the text stays outside the clock; parsing the growing archive is
        // inside, since that cost could rise with its length.
        double t0 = now();
        RCSNode *rcs = RCS_parsercsfile(path.c_str());
        if (RCS_checkin(rcs, work.c_str(), "m", nullptr, 0, CHECKIN_QUIET | CHECKIN_KEEPFILE) != 0)
            abort();
        freercsnode(&rcs);
        rcsbuf_cache_close();
        times.push_back(now() - t0);
    }
    // The range is half open: avg(45, 55) covers check-ins 45 to 54.
    auto avg = [&](int from, int to) {
        double s = 0;
        for (int i = from; i < to; ++i)
            s += times[i];
        return s / (to - from);
    };
    double total = 0;
    for (double t : times)
        total += t;
    printf("100 check-ins of a 1 MB file: %.1f ms in all; per check-in %.2f ms (first ten), %.2f ms "
           "(middle ten), %.2f ms (last ten); archive %.1f MB\n",
           total * 1e3, avg(0, 10) * 1e3, avg(45, 55) * 1e3, avg(90, 100) * 1e3,
           static_cast<double>(file_size(path)) / 1048576.0);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: rcs_write_bench BIG,v WORKDIR\n");
        return 2;
    }
    program_name = prog;
    // Points into argv, which lasts as long as the process. The directory must already exist, as
    // nothing here creates it.
    Tmpdir = argv[2];
    ZUB_Username = user;
    big_archive(argv[1], argv[2]);
    successive_checkins(argv[2]);
    return 0;
}
