// The repository directory, working name and walk arguments of one module
// target, shared by the commands that walk module targets in the
// repository.

#include "module_target.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "error.h"
#include "filesubr.h"
#include "root.h"

// Turns a module target into paths under the root, copies them into the record and changes into
// the repository directory. What is on disk decides whether mfile lengthens the path or becomes
// the single argument of the walk. The record must stay in place while its argv is used, since
// argv may point at the record's own file_argv; module_target_free ends that use.
int module_target_enter(struct module_target *t, int argc, char **argv, const char *mfile)
{
    memset(t, 0, sizeof *t);
    std::string repository = std::string(current_parsed_root->directory) + "/" + argv[0];
    std::string where = argv[0];
    t->argc = argc;
    t->argv = argv;

    if (mfile != nullptr) {
        std::string file = mfile;
        size_t slash = file.rfind('/');
        if (slash != std::string::npos) {
            // With argv[0] "mod" and mfile "sub/a.c", the directory becomes mod/sub and a.c is
            // left to test.
            std::string dir = file.substr(0, slash);
            repository += "/" + dir;
            where += "/" + dir;
            file.erase(0, slash + 1);
        }
        std::string path = repository + "/" + file;
        if (isdir(path.c_str())) {
            repository = path;
            where += "/" + file;
        } else {
            // The walk visits only this file.
            t->file = xstrdup(file.c_str());
            t->file_argv[0] = argv[0];
            t->file_argv[1] = t->file;
            t->file_argv[2] = nullptr;
            t->argc = 2;
            t->argv = t->file_argv;
        }
    }
    t->repository = xstrdup(repository.c_str());
    t->where = xstrdup(where.c_str());

    if (::chdir(t->repository) < 0) {
        error(0, errno, "cannot chdir to %s", t->repository);
        module_target_free(t);
        return 1;
    }
    return 0;
}

void module_target_free(struct module_target *t)
{
    // For a directory target file is still NULL from the memset, which free accepts.
    free(t->repository);
    free(t->where);
    free(t->file);
    t->repository = t->where = t->file = nullptr;
    t->argc = 0;
    t->argv = nullptr;
}
