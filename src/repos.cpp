// Repository names: reading ZUB/Repository. The cleaned and the
// root-relative forms of a name are the roots' (root.cpp), since the
// runtime needs them too.

#include "records.h"

#include "error.h"
#include "filesubr.h"
#include "getline.h"
#include "root.h"
#include "subr.h"
#include "zub.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

// Turns the text in a directory's ZUB/Repository into an absolute, cleaned path, which the caller
// must free. A relative text is joined to the current root's directory, so with root /r the line
// "mod/a" gives "/r/mod/a"; an absolute one is taken without consulting the root. Calls of error
// with a first argument of 1 end the program, and the later steps depend on that: after a failed
// open or read, nothing below is reached.
char *Name_Repository(const char *dir, const char *update_dir)
{
    const char *where = (update_dir && *update_dir) ? update_dir : ".";
    const std::string admdir = dir ? std::string(dir) + "/ZUB" : std::string("ZUB");
    const std::string path = admdir + "/Repository";

    FILE *fp = fopen(path.c_str(), "r");
    if (fp == nullptr) {
        // Saved because isdir may change errno before it is tested below.
        int err = errno;
        if (!isdir(admdir.c_str())) {
            error(0, 0, "in directory %s:", where);
            error(1, 0, "there is no version here; do '%s checkout' first", program_name);
        }
        if (err == ENOENT) {
            error(0, 0, "in directory %s:", where);
            error(1, 0, "*PANIC* administration files missing");
        }
        error(1, err, "cannot open %s", path.c_str());
    }

    char *line = nullptr;
    size_t size = 0;
    errno = 0;
    int len = zub::getline(&line, &size, fp);
    if (len < 0) {
        // Without a stream error the file simply ended before any text; errno says nothing then,
        // so 0 is passed.
        int err = ferror(fp) ? errno : 0;
        error(0, 0, "in directory %s:", where);
        error(1, err, "cannot read %s", "ZUB/Repository");
    }
    if (fclose(fp) == EOF)
        error(0, errno, "cannot close %s", path.c_str());
    if (char *nl = strrchr(line, '\n'))
        *nl = '\0';

    std::string repository = line;
    free(line);
    if (!isabsolute(repository.c_str())) {
        if (current_parsed_root == nullptr) {
            error(0, 0, "in directory %s:", where);
            error(0, 0, "must set the ZUBROOT environment variable\n");
            error(0, 0, "or specify the '-d' option to %s.", program_name);
            error(1, 0, "illegal repository setting");
        }
        // A level above zero means the path climbs out through "..", which would leave the root's
        // directory.
        if (pathname_levels(repository.c_str()) > 0) {
            error(0, 0, "in directory %s:", where);
            error(0, 0, "`..'-relative repositories are not supported.");
            error(1, 0, "illegal source repository");
        }
        repository = std::string(current_parsed_root->directory) + "/" + repository;
    }
    char *result = xstrdup(repository.c_str());
    Sanitize_Repository_Name(result);
    return result;
}
