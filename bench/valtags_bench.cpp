// Times the text key/value database on a valid-tags list of 10,000 tags:
//   - mydbm_open plus mydbm_close of the list, against reading it with
//     getline (best of many in one process, and the first one of a new
//     process);
//   - add_to_val_tags of a new tag (the val-tags lock, a load and a full
//     rewrite through a temporary), against copying the file and against
//     copying it to a new file renamed over an old one, and the same split
//     into its parts: the lock alone and the load-store-close alone.
//
//   valtags_bench WORKDIR   (WORKDIR must not exist; it is removed at the end)

#include "benchutil.h"
#include "myndbm.h"
#include "records.h"
#include "root.h"
#include "valtags.h"
#include "zub.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace {

using benchutil::best_of;

char prog[] = "valtags_bench";
constexpr int TAGS = 10000;
constexpr int RUNS = 50;

void write_list(const std::string &path)
{
    std::string text;
    for (int i = 0; i < TAGS; ++i)
        text += "RELEASE_" + std::to_string(i / 100) + "_" + std::to_string(i % 100) + "_branch y\n";
    FILE *fp = fopen(path.c_str(), "w");
    if (fp == nullptr || fwrite(text.data(), 1, text.size(), fp) != text.size() || fclose(fp) != 0) {
        perror(path.c_str());
        exit(2);
    }
}

void report(const char *what, double ours, const char *base_what, double base)
{
    printf("%-44s %8.1f us   %-28s %8.1f us   ratio %.2f\n", what, ours * 1e6, base_what,
           base * 1e6, ours / base);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: valtags_bench WORKDIR\n");
        return 2;
    }
    program_name = prog;
    const std::string top = argv[1];
    if (mkdir(top.c_str(), 0777) != 0 || mkdir((top + "/ZUBROOT").c_str(), 0777) != 0) {
        perror(top.c_str());
        return 2;
    }
    current_parsed_root = local_zubroot(top.c_str());
    const std::string list = top + "/ZUBROOT/val-tags";
    const std::string copy = top + "/copy";
    write_list(list);

    // the first of each in a process, which has no storage yet to reuse:
    // best of several children that do nothing else
    auto read_lines = [&] {
        FILE *fp = fopen(list.c_str(), "r");
        char *buf = nullptr;
        size_t n = 0;
        size_t count = 0;
        while (::getline(&buf, &n, fp) != -1)
            ++count;
        free(buf);
        fclose(fp);
        return count;
    };
    auto first_in_child = [&](auto f) {
        double best = 1e30;
        for (int i = 0; i < 20; ++i) {
            int fds[2];
            if (pipe(fds) != 0)
                abort();
            pid_t pid = fork();
            if (pid == 0) {
                double t = benchutil::now();
                f();
                t = benchutil::now() - t;
                _exit(write(fds[1], &t, sizeof t) == sizeof t ? 0 : 1);
            }
            double t = 1e30;
            if (read(fds[0], &t, sizeof t) != sizeof t)
                abort();
            waitpid(pid, nullptr, 0);
            close(fds[0]);
            close(fds[1]);
            best = std::min(best, t);
        }
        return best;
    };
    double t_first_getline = first_in_child([&] { read_lines(); });
    double t_first = first_in_child([&] { mydbm_close(mydbm_open(list.c_str(), O_RDONLY, 0666)); });

    size_t lines = 0;
    double t_getline = best_of(RUNS, [&] { lines = read_lines(); });
    double t_open = best_of(RUNS, [&] {
        DBM *db = mydbm_open(list.c_str(), O_RDONLY, 0666);
        mydbm_close(db);
    });
    double t_copy = best_of(RUNS, [&] { benchutil::copy_bytes(list.c_str(), copy.c_str()); });
    // the least a replacement that never leaves a partial file costs
    const std::string spare = top + "/spare";
    benchutil::copy_bytes(list.c_str(), spare.c_str());
    double t_copy_rename = best_of(RUNS, [&] {
        benchutil::copy_bytes(list.c_str(), copy.c_str());
        rename(copy.c_str(), spare.c_str());
    });
    int next = 0;
    double t_add = best_of(RUNS, [&] { add_to_val_tags(("NEW_" + std::to_string(next++)).c_str()); });
    double t_lock = best_of(RUNS, [&] {
        val_tags_lock(current_parsed_root->directory);
        clear_val_tags_lock();
    });
    double t_rewrite = best_of(RUNS, [&] {
        DBM *db = mydbm_open(list.c_str(), O_RDWR, 0666);
        std::string tag = "NEW_" + std::to_string(next++);
        char yes[] = "y";
        mydbm_store(db, datum{tag.data(), static_cast<int>(tag.size())}, datum{yes, 1}, 0);
        mydbm_close(db);
    });
    struct stat sb;
    stat(list.c_str(), &sb);
    printf("valid-tags list: %zu lines, %ld bytes\n", lines, static_cast<long>(sb.st_size));
    report("mydbm_open + mydbm_close", t_open, "getline over the file", t_getline);
    report("  the first in a new process", t_first, "the same for getline", t_first_getline);
    report("add_to_val_tags of a new tag", t_add, "copying the file", t_copy);
    report("  of which load, store, rewrite, rename", t_rewrite, "copying the file", t_copy);
    report("  of which the val-tags lock", t_lock, "copying the file", t_copy);
    report("add_to_val_tags of a new tag", t_add, "copy to a new file, rename", t_copy_rename);

    std::filesystem::remove_all(top);
    return 0;
}
