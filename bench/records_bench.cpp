// Times the working-copy records on a generated working copy of 2,000 files
// in 20 directories and its repository, each against the plain system calls
// or tools that do the same work without the records:
//   - a read-locked walk comparing each file's time_stamp with its entry,
//     against `find WC -newer WC/ZUB/Entries`;
//   - a Classify_File walk of the unchanged files, against a loop that stats
//     each working file and reads each archive once;
//   - Entries_Open of 2,000 lines, against getline over the same file;
//   - 1,000, 2,000 and 4,000 Register calls plus Entries_Close (linear?);
//   - Reader_Lock plus Lock_Cleanup, and lock_tree_for_write on the 20
//     directories, against the bare mkdir/creat/unlink/rmdir calls.
//
//   records_bench WORKDIR   (WORKDIR must not exist; it is removed at the end)

#include "benchutil.h"
#include "records.h"
#include "error.h"
#include "lock.h"
#include "root.h"
#include "zub.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using benchutil::best_of;

char prog[] = "records_bench";
// The two constants multiply to the 2,000 files of the report. generate, stat_and_read and
// bare_locks all rebuild names from them, so they stay in step.
constexpr int N_DIRS = 20;
constexpr int FILES_PER_DIR = 100;

// A failed setup ends the program with status 2, since later figures would be measured on an
// incomplete tree.
void write_file(const std::string &path, const std::string &text)
{
    FILE *fp = fopen(path.c_str(), "w");
    if (fp == nullptr || fwrite(text.data(), 1, text.size(), fp) != text.size() || fclose(fp) != 0) {
        perror(path.c_str());
        exit(2);
    }
}

// The directory and file numbers are part of every line, so no two files have the same content;
// each is about a kilobyte.
std::string file_text(int d, int f)
{
    std::string text;
    for (int i = 0; i < 40; ++i)
        text += "line " + std::to_string(i) + " of file " + std::to_string(f) + " in dir " +
                std::to_string(d) + "\n";
    return text;
}

// An archive with one revision holding text.
std::string archive(const std::string &text)
{
    // An @ delimits strings in this format and would have to be doubled inside one. The text from
    // file_text contains none, so it goes in unchanged.
    return "head\t1.1;\naccess;\nsymbols;\nlocks; strict;\ncomment\t@# @;\n\n\n"
           "1.1\ndate\t2020.01.01.00.00.00;\tauthor bench;\tstate Exp;\nbranches;\nnext\t;\n\n\n"
           "desc\n@@\n\n\n1.1\nlog\n@initial@\ntext\n@" +
           text + "@\n";
}

std::string fname(int f) { return "f" + std::to_string(f) + ".c"; }
std::string dname(int d) { return "d" + std::to_string(d); }

// repo/ZUBROOT, repo/dN/fM.c,v and wc/dN/{ZUB,fM.c}, with entries whose
// timestamps match the files.
void generate(const std::string &repo, const std::string &wc)
{
    // mkdir makes one level at a time, so parents come before children throughout this function.
    mkdir(repo.c_str(), 0777);
    mkdir((repo + "/ZUBROOT").c_str(), 0777);
    mkdir(wc.c_str(), 0777);
    mkdir((wc + "/ZUB").c_str(), 0777);
    write_file(wc + "/ZUB/Root", repo + "\n");
    write_file(wc + "/ZUB/Repository", ".\n");
    std::string top_entries;
    for (int d = 0; d < N_DIRS; ++d) {
        std::string rd = repo + "/" + dname(d), wd = wc + "/" + dname(d);
        mkdir(rd.c_str(), 0777);
        mkdir(wd.c_str(), 0777);
        mkdir((wd + "/ZUB").c_str(), 0777);
        write_file(wd + "/ZUB/Root", repo + "\n");
        write_file(wd + "/ZUB/Repository", dname(d) + "\n");
        std::string entries;
        for (int f = 0; f < FILES_PER_DIR; ++f) {
            std::string text = file_text(d, f);
            write_file(rd + "/" + fname(f) + ",v", archive(text));
            std::string wf = wd + "/" + fname(f);
            write_file(wf, text);
            // The stamp is read back from the file just written, so it agrees with what
            // compare_stamp computes later. Writing the file again after this point would make it
            // count as changed. The returned string is freed here once it has been copied into the
            // entry.
            char *ts = time_stamp(wf.c_str());
            entries += "/" + fname(f) + "/1.1/" + ts + "//\n";
            free(ts);
        }
        entries += "D\n";
        write_file(wd + "/ZUB/Entries", entries);
        top_entries += "D/" + dname(d) + "////\n";
    }
    // Written after all the working files, so none of them is newer and the find command has
    // nothing to print.
    write_file(wc + "/ZUB/Entries", top_entries);
}

// The same root object is reachable both from the list and from current_parsed_root, so it must
// not be freed through one while the other is in use. The node gets a key of its own.
void use_root(const std::string &repo)
{
    zubroot_t *root = local_zubroot(repo.c_str());
    root_directories = getlist();
    Node *n = getnode();
    n->key = xstrdup(root->original);
    n->data = root;
    addnode(root_directories, n);
    current_parsed_root = root;
}

// The callbacks report through this counter. The timed walks reset it at the start of each run, so
// afterwards it holds the count of the last run and not a sum over five.
int count_changed;

int compare_stamp(void *, struct file_info *finfo)
{
    // The one name serves both as the key among the entries and as the path to stamp, so the walk
    // has to be in the file's own directory when it calls this.
    Node *p = findnode_fn(finfo->entries, finfo->file);
    char *ts = time_stamp(finfo->file);
    // The null tests come first so that strcmp never gets a missing stamp or entry; either one
    // counts as a change.
    if (p == nullptr || ts == nullptr ||
        strcmp(ts, static_cast<Entnode *>(p->data)->timestamp) != 0)
        ++count_changed;
    free(ts);
    // Zero is returned even for a mismatch, which shows in the counter and not as a failure of the
    // walk.
    return 0;
}

int classify(void *, struct file_info *finfo)
{
    if (Classify_File(finfo, nullptr, nullptr, nullptr, 1, 0, nullptr, 0) != T_UPTODATE)
        ++count_changed;
    return 0;
}

// The time includes starting a shell and the command itself, which the in-process walk does not
// pay for.
double run(const std::string &cmd)
{
    return best_of(5, [&] {
        if (system(cmd.c_str()) != 0)
            exit(2);
    });
}

// What a plain program does to see whether the files are unchanged: a stat
// of each working file and one read of each archive.
double stat_and_read(const std::string &repo, const std::string &wc)
{
    // Larger than any generated archive, so the first read normally gets the whole file and the
    // second finds its end.
    static char buf[1 << 16];
    return best_of(5, [&] {
        for (int d = 0; d < N_DIRS; ++d)
            for (int f = 0; f < FILES_PER_DIR; ++f) {
                struct stat st;
                std::string wf = wc + "/" + dname(d) + "/" + fname(f);
                if (stat(wf.c_str(), &st) != 0)
                    exit(2);
                int fd = open((repo + "/" + dname(d) + "/" + fname(f) + ",v").c_str(), O_RDONLY);
                while (read(fd, buf, sizeof buf) > 0) {
                }
                close(fd);
            }
    });
}

double getline_over(const std::string &path)
{
    return best_of(20, [&] {
        FILE *fp = fopen(path.c_str(), "r");
        // Starting from a null pointer and zero capacity lets getline allocate the buffer and
        // enlarge it as needed. The one buffer serves all lines and is freed once, after the loop.
        char *line = nullptr;
        size_t cap = 0;
        long lines = 0;
        while (::getline(&line, &cap, fp) > 0)
            ++lines;
        free(line);
        fclose(fp);
        // An empty file would give a meaningless baseline, so it ends the program.
        if (lines == 0)
            exit(2);
    });
}

// Each run starts from an entries file without files, and the names r0, r1 and so on are distinct,
// so every call adds an entry rather than replacing one. Resetting the files is within the timed
// part. The process stays in dir afterwards.
double register_many(const std::string &dir, int n)
{
    return best_of(5, [&] {
        if (chdir(dir.c_str()) != 0)
            exit(2);
        // Entries logged by an earlier run must not carry over into this one; when there is no
        // log, the failure of unlink is harmless.
        unlink("ZUB/Entries.Log");
        write_file("ZUB/Entries", "D\n");
        List *entries = Entries_Open(0, nullptr);
        for (int i = 0; i < n; ++i)
            Register(entries, ("r" + std::to_string(i)).c_str(), "1.1",
                     "Thu Jan  1 00:00:00 2020", "", nullptr, nullptr, nullptr);
        Entries_Close(entries);
    });
}

// The bare file-system calls of taking and releasing one lock per
// directory: the master lock directory and the lock file beside it.
double bare_locks(const std::string &repo, int dirs)
{
    return best_of(50, [&] {
        for (int d = 0; d < dirs; ++d) {
            std::string rd = repo + "/" + dname(d);
            std::string lockdir = rd + "/#zub.lock", file = rd + "/#zub.rfl.bench.1";
            // The lock directory is held only while the lock file is being created: it goes first,
            // and the file is removed last.
            mkdir(lockdir.c_str(), 0777);
            close(creat(file.c_str(), 0666));
            rmdir(lockdir.c_str());
            unlink(file.c_str());
        }
    });
}

} // namespace

int main(int argc, char **argv)
{
    program_name = prog;
    zub_cmd_name = "update";
    if (argc != 2) {
        fprintf(stderr, "usage: records_bench WORKDIR\n");
        return 2;
    }
    gethostname(hostname, sizeof hostname);
    std::string top = argv[1];
    // Insisting on a new directory matters because the whole tree is deleted at the end.
    if (mkdir(top.c_str(), 0777) != 0) {
        perror(top.c_str());
        return 2;
    }
    // The program changes directory several times, so every path built from top has to be
    // absolute. With a null buffer realpath allocates the result, which is freed once copied.
    char *abs = realpath(top.c_str(), nullptr);
    top = abs;
    free(abs);
    std::string repo = top + "/repo", wc = top + "/wc";
    generate(repo, wc);
    use_root(repo);
    if (chdir(wc.c_str()) != 0)
        return 2;

    printf("working copy of %d files in %d directories\n", N_DIRS * FILES_PER_DIR, N_DIRS);
    // With the variable set, the program does only these walks and returns before the timings and
    // the removal of WORKDIR. The value "classify" selects that walk; any other value selects the
    // time stamps.
    if (const char *only = getenv("RECORDS_BENCH_PROFILE")) {
        // Repeats one walk for a profiler.
        for (int i = 0; i < 50; ++i)
            start_recursion(strcmp(only, "classify") == 0 ? classify : compare_stamp, nullptr,
                            nullptr, nullptr, nullptr, 0, nullptr, 0, WHICH_WORKDIR, 0,
                            LOCKTYPE_NONE, nullptr, strcmp(only, "classify") == 0, nullptr);
        return 0;
    }

    double t_walk = best_of(5, [&] {
        count_changed = 0;
        start_recursion(compare_stamp, nullptr, nullptr, nullptr, nullptr, 0, nullptr, 0,
                        WHICH_WORKDIR, 0, LOCKTYPE_READ, nullptr, 0, nullptr);
    });
    // A count other than zero means that the walk did not see the tree generate set up, so the
    // message warns about the figure that follows.
    if (count_changed != 0)
        fprintf(stderr, "walk: %d files looked changed\n", count_changed);
    double t_find = run("find " + wc + " -newer " + wc + "/ZUB/Entries >/dev/null");
    printf("read-locked time_stamp walk  %8.2f ms; find -newer %8.2f ms; ratio %.2f (bar 3)\n",
           t_walk * 1e3, t_find * 1e3, t_walk / t_find);

    // This walk takes no locks, so the figure is that of classifying alone, to set against a loop
    // that takes none either.
    double t_classify = best_of(5, [&] {
        count_changed = 0;
        start_recursion(classify, nullptr, nullptr, nullptr, nullptr, 0, nullptr, 0,
                        WHICH_WORKDIR, 0, LOCKTYPE_NONE, nullptr, 1, nullptr);
    });
    if (count_changed != 0)
        fprintf(stderr, "classify: %d files were not up to date\n", count_changed);
    double t_plain = stat_and_read(repo, wc);
    printf("Classify_File walk           %8.2f ms; stat+read loop %5.2f ms; ratio %.2f (bar 2)\n",
           t_classify * 1e3, t_plain * 1e3, t_classify / t_plain);

    // One directory's entries file grown to 2,000 lines.
    std::string big = top + "/big";
    // Placed beside the working copy and not in it, so it adds nothing to the walks.
    mkdir(big.c_str(), 0777);
    mkdir((big + "/ZUB").c_str(), 0777);
    std::string lines;
    for (int i = 0; i < 2000; ++i)
        lines += "/" + fname(i) + "/1." + std::to_string(i % 50 + 1) + "/Thu Jan  1 00:00:00 2020//\n";
    lines += "D\n";
    write_file(big + "/ZUB/Entries", lines);
    // Entries_Open is given no directory and works on the current one, so this has to come before
    // the calls below.
    if (chdir(big.c_str()) != 0)
        return 2;
    // Extra rounds for a profiler; unlike the other variable, this one lets the normal timings
    // follow.
    if (getenv("RECORDS_BENCH_ENTRIES"))
        for (int i = 0; i < 3000; ++i)
            Entries_Close(Entries_Open(0, nullptr));
    double t_open = best_of(20, [&] { Entries_Close(Entries_Open(0, nullptr)); });
    double t_getline = getline_over(big + "/ZUB/Entries");
    printf("Entries_Open of 2,000 lines  %8.3f ms; getline %8.3f ms; ratio %.2f (bar 3)\n",
           t_open * 1e3, t_getline * 1e3, t_open / t_getline);

    // Linear cost shows as equal figures per call: 2 ms for 1,000 calls and 8 ms for 4,000 are
    // both 2.00 us.
    double r1 = register_many(big, 1000), r2 = register_many(big, 2000),
           r4 = register_many(big, 4000);
    printf("Register+Entries_Close       1,000: %.2f ms, 2,000: %.2f ms, 4,000: %.2f ms "
           "(per call %.2f, %.2f, %.2f us)\n",
           r1 * 1e3, r2 * 1e3, r4 * 1e3, r1 * 1e6 / 1000, r2 * 1e6 / 2000, r4 * 1e6 / 4000);

    // The directory that bare_locks uses when given a count of 1, so both sides of the ratio work
    // in the same place.
    std::string d0 = repo + "/" + dname(0);
    double t_reader = best_of(50, [&] {
        if (Reader_Lock(const_cast<char *>(d0.c_str())) != 0)
            exit(2);
        Lock_Cleanup();
    });
    double t_bare1 = bare_locks(repo, 1);
    printf("Reader_Lock+Lock_Cleanup     %8.1f us; bare calls %6.1f us; ratio %.2f (bar 3)\n",
           t_reader * 1e6, t_bare1 * 1e6, t_reader / t_bare1);

    // The process is still in the directory of the big entries file, while the tree to lock is
    // found from the current directory.
    if (chdir(wc.c_str()) != 0)
        return 2;
    double t_tree = best_of(20, [&] {
        lock_tree_for_write(0, nullptr, 0, WHICH_WORKDIR, 0);
        Lock_Cleanup();
    });
    // One lock for each of the 20 directories, to match the tree.
    double t_bare20 = bare_locks(repo, N_DIRS);
    printf("lock_tree_for_write 20 dirs  %8.1f us; bare calls %6.1f us; ratio %.2f (bar 3)\n",
           t_tree * 1e6, t_bare20 * 1e6, t_tree / t_bare20);

    std::string rm = "rm -rf " + top;
    // The status depends on the removal; the bars are only printed and a ratio above one does not
    // fail the run.
    return system(rm.c_str()) == 0 ? 0 : 2;
}
