// Directory comparison: sorted listings of both directories merged name by
// name, and the exclusion patterns of -x and -X.

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "diff.h"

namespace difflib {

namespace {

// Process-wide state: patterns pile up here from both add functions and stay until clear_excludes.
std::vector<std::string> exclude;

struct dir_closer {
    void operator()(DIR *d) const { closedir(d); }
};

int compare_names(const char *a, const char *b) { return std::strcmp(a, b); }

// 0 and the sorted names of the directory, or -1 with errno set.
int dir_sort(const file_data *dir, std::vector<std::string> *dirdata)
{
    dirdata->clear();
    // A descriptor of -1 yields an empty listing with success, so in diff_dirs each name of the
    // other side arrives without a partner.
    if (dir->desc == -1)
        return 0;
    std::unique_ptr<DIR, dir_closer> reading(opendir(dir->name));
    if (!reading)
        return -1;
    for (;;) {
        // readdir returns NULL both at the end and on failure; only an errno cleared beforehand
        // tells them apart.
        errno = 0;
        struct dirent *next = readdir(reading.get());
        if (!next) {
            if (errno) {
                // Closing the directory may overwrite errno, which the caller is promised.
                int e = errno;
                reading.reset();
                errno = e;
                return -1;
            }
            break;
        }
        const char *d_name = next->d_name;
        if (d_name[0] == '.' && (d_name[1] == 0 || (d_name[1] == '.' && d_name[2] == 0)))
            continue;
        if (excluded_filename(d_name))
            continue;
        dirdata->emplace_back(d_name);
    }
    // Ownership is released first, so a failing close can be reported and the deleter does not
    // close again.
    if (closedir(reading.release()) != 0)
        return -1;
    // The merge in diff_dirs relies on this order, so both must use compare_names.
    std::sort(dirdata->begin(), dirdata->end(), [](const std::string &a, const std::string &b) {
        return compare_names(a.c_str(), b.c_str()) < 0;
    });
    return 0;
}

} // namespace

int excluded_filename(const char *name)
{
    for (const std::string &pattern : exclude)
        if (fnmatch(pattern.c_str(), name, 0) == 0)
            return 1;
    return 0;
}

void add_exclude(const char *pattern) { exclude.emplace_back(pattern); }

void clear_excludes() { std::vector<std::string>().swap(exclude); }

int add_exclude_file(const char *name)
{
    file_data f;
    f.name = name;
    if (std::strcmp(name, "-") == 0) {
        f.desc = STDIN_FILENO;
    } else if ((f.desc = open(name, O_RDONLY)) < 0) {
        return -1;
    }
    struct fd_closer {
        int fd;
        ~fd_closer()
        {
            // Standard input (0) stays open, and -1 marks a descriptor already handed over.
            if (fd > 0)
                close(fd);
        }
    } closer{f.desc};
    if (fstat(f.desc, &f.stat) != 0)
        return -1;
    // With a nonzero second argument sip only sizes the buffer and zeroes the count that slurp
    // appends to.
    sip(&f, 1);
    slurp(&f);
    const char *p = f.buffer, *lim = f.buffer + f.buffered_chars;
    // The text "*.o\n\ncore" gives three patterns: "*.o", an empty one and "core"; the last needs
    // no newline.
    while (p < lim) {
        const char *nl = static_cast<const char *>(std::memchr(p, '\n', lim - p));
        const char *end = nl ? nl : lim;
        exclude.emplace_back(p, end);
        p = nl ? nl + 1 : lim;
    }
    closer.fd = -1;
    return f.desc > 0 ? close(f.desc) : 0;
}

int diff_dirs(file_data filevec[2],
              int (*handle_file)(const char *, const char *, const char *, const char *, int),
              int depth)
{
    std::vector<std::string> dirdata[2];
    int val = 0;
    // Both sides are listed even if the first fails, so each failure gets its own message.
    for (int i = 0; i < 2; i++)
        if (dir_sort(&filevec[i], &dirdata[i]) != 0) {
            perror_with_name(filevec[i].name);
            val = 2;
        }
    if (val != 0)
        return val;

    size_t i0 = 0, i1 = 0;
    const std::vector<std::string> &names0 = dirdata[0], &names1 = dirdata[1];
    // Only the top level skips ahead; a name equal to dir_start_file is still compared.
    if (dir_start_file && depth == 0) {
        while (i0 < names0.size() && compare_names(names0[i0].c_str(), dir_start_file) < 0)
            i0++;
        while (i1 < names1.size() && compare_names(names1[i1].c_str(), dir_start_file) < 0)
            i1++;
    }
    while (i0 < names0.size() || i1 < names1.size()) {
        // An exhausted side sorts last. For {a, c} and {b, c} the calls get (a, NULL), (NULL, b),
        // (c, c).
        int nameorder = i0 == names0.size() ? 1
                        : i1 == names1.size()
                            ? -1
                            : compare_names(names0[i0].c_str(), names1[i1].c_str());
        const char *n0 = nameorder > 0 ? nullptr : names0[i0++].c_str();
        const char *n1 = nameorder < 0 ? nullptr : names1[i1++].c_str();
        int v1 = handle_file(filevec[0].name, n0, filevec[1].name, n1, depth + 1);
        // The highest result wins, and trouble with one entry does not stop the rest.
        if (v1 > val)
            val = v1;
    }
    return val;
}

} // namespace difflib
