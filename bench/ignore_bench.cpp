// Times ignore_files over a directory of 2,000 unknown files with the
// built-in ignore list, against a plain loop that reads the same directory
// and tries each name against the same 34 patterns with fnmatch.
//
//   ignore_bench WORKDIR   (WORKDIR must not exist; it is removed at the end)

#include "benchutil.h"
#include "ignore.h"
#include "error.h"
#include "zub.h"

#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using benchutil::best_of;

char prog[] = "ignore_bench";
constexpr int NAMES = 2000;

// The built-in list, as ign_setup adds it.
const char *const builtin[] = {
    ".",      "..",     "core",  "RCSLOG",  "tags",  "TAGS", "RCS",   "SCCS",   ".make.state",
    ".nse_depinfo", "#*", ".#*", "zublog.*", ",*",   "ZUB",  "ZUB.adm", ".del-*", "*.a",
    "*.olb",  "*.o",    "*.obj", "*.so",    "*.Z",   "*~",   "*.old", "*.elc",  "*.ln",
    "*.bak",  "*.BAK",  "*.orig", "*.rej",  "*.exe", "_$*",  "*$"};
static_assert(sizeof builtin / sizeof builtin[0] == 34);

int reported;

void count(const char *, const char *)
{
    ++reported;
}

// What a program without the ignore rules does: read the directory and
// match every name against the patterns.
int plain_loop()
{
    DIR *d = opendir(".");
    if (d == nullptr)
        exit(2);
    int unknown = 0;
    while (struct dirent *dp = readdir(d)) {
        bool ignored = false;
        for (const char *pat : builtin)
            if (fnmatch(pat, dp->d_name, 0) == 0) {
                ignored = true;
                break;
            }
        if (!ignored)
            ++unknown;
    }
    closedir(d);
    return unknown;
}

} // namespace

int main(int argc, char **argv)
{
    program_name = prog;
    if (argc != 2) {
        fprintf(stderr, "usage: ignore_bench WORKDIR\n");
        return 2;
    }
    std::string top = argv[1];
    std::string home = top + "/home", dir = top + "/dir";
    if (mkdir(top.c_str(), 0777) != 0 || mkdir(home.c_str(), 0777) != 0 ||
        mkdir(dir.c_str(), 0777) != 0) {
        perror(top.c_str());
        return 2;
    }
    // No pattern file and no variable: the built-in list alone.
    setenv("HOME", home.c_str(), 1);
    unsetenv("ZUBIGNORE");
    for (int i = 0; i < NAMES; ++i) {
        char name[64];
        snprintf(name, sizeof name, "%s/unknown%04d.c", dir.c_str(), (i * 7919) % NAMES);
        FILE *fp = fopen(name, "w");
        if (fp == nullptr || fclose(fp) != 0) {
            perror(name);
            return 2;
        }
    }
    if (chdir(dir.c_str()) != 0)
        return 2;
    ign_setup();

    double t_ignore = best_of(30, [] {
        reported = 0;
        ignore_files(nullptr, nullptr, ".", count);
    });
    int plain_unknown = 0;
    double t_plain = best_of(30, [&] { plain_unknown = plain_loop(); });
    if (reported != NAMES || plain_unknown != NAMES)
        fprintf(stderr, "reported %d and %d names, expected %d\n", reported, plain_unknown, NAMES);
    printf("ignore_files, %d unknown names  %7.3f ms; readdir+fnmatch loop %7.3f ms; "
           "ratio %.2f (bar 2)\n",
           NAMES, t_ignore * 1e3, t_plain * 1e3, t_ignore / t_plain);

    if (chdir("/") != 0)
        return 2;
    std::string rm = "rm -rf '" + top + "'";
    return system(rm.c_str()) == 0 ? 0 : 2;
}
