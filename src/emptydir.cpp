// The repository directory of working directories that have none of their own.

#include "emptydir.h"
#include "globals.h"
#include "error.h"
#include "filesubr.h"
#include "root.h"

#include <sys/stat.h>

#include <cerrno>
#include <string>

char *emptydir_name()
{
    std::string path = std::string(current_parsed_root->directory) + "/ZUBROOT/Emptydir";
    if (!isfile(path.c_str())) {
        mode_t omask = umask(zubumask);
        if (mkdir(path.c_str(), 0777) < 0 && errno != EEXIST) {
            int e = errno;
            umask(omask);
            error(1, e, "cannot create %s", path.c_str());
        }
        umask(omask);
    }
    return xstrdup(path.c_str());
}
