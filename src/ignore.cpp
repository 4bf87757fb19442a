// Ignore rules: the process-wide pattern list with its per-directory part,
// the excluded-directory list, and the listing of a directory's unknown
// files.

#include "ignore.h"

#include "error.h"
#include "filesubr.h"
#include "getline.h"
#include "records.h"
#include "root.h"
#include "wrapper.h"

#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

int ign_inhibit_server;

namespace {

const char ign_default[] = ". .. core RCSLOG tags TAGS RCS SCCS .make.state .nse_depinfo "
                           "#* .#* zublog.* ,* ZUB ZUB.adm .del-* *.a *.olb *.o *.obj "
                           "*.so *.Z *~ *.old *.elc *.ln *.bak *.BAK *.orig *.rej *.exe "
                           "_$* *$";

// The patterns in the order they are tried.
std::vector<std::string> ign_list;
// Where the current directory's own patterns begin, or -1 when none are held.
long ign_hold = -1;
// The list as it stood before a "!" in a directory's file, to be put back
// for the next directory.
std::vector<std::string> s_ign_list;
bool s_ign_saved;

std::vector<std::string> dir_ign_list;

bool is_space(char c)
{
    return isspace(static_cast<unsigned char>(c)) != 0;
}

// Drops everything: global patterns, held patterns and a saved list alike,
// leaving "ZUB", which is never worth reporting.
void ign_reset_to_zub()
{
    ign_list.assign(1, "ZUB");
    ign_hold = -1;
    s_ign_list.clear();
    s_ign_saved = false;
}

void drop_held()
{
    if (ign_hold >= 0 && static_cast<size_t>(ign_hold) <= ign_list.size())
        ign_list.resize(static_cast<size_t>(ign_hold));
}

// A "!" in a directory's own file: that directory starts from "ZUB" alone,
// and the list from before the file comes back for the next directory.
void ign_clear_held()
{
    drop_held();
    ign_hold = -1;
    if (!s_ign_saved) {
        s_ign_list = std::move(ign_list);
        s_ign_saved = true;
    }
    ign_list.assign(1, "ZUB");
}

struct DirCloser {
    void operator()(DIR *d) const { closedir(d); }
};

bool has_admin_dir(const char *name)
{
    return isdir((std::string(name) + "/ZUB").c_str());
}

// Whether a directory entry is left out of the report of unknown files.
bool skip_entry(const struct dirent *dp, List *ilist, List *entries, bool subdirs)
{
    const char *name = dp->d_name;
    if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0)
        return true;
    if (findnode_fn(ilist, name) != nullptr)
        return true;
    if (subdirs) {
        Node *p = findnode_fn(entries, name);
        if (p != nullptr && static_cast<Entnode *>(p->data)->type == ENT_SUBDIR &&
            has_admin_dir(name))
            return true;
    }
    if (ign_name(name))
        return true;

    // A regular file needs no lstat; anything else might be a directory or
    // a link. A name lstat cannot examine is still reported.
    bool is_dir, is_link;
    if (dp->d_type == DT_REG) {
        return false;
    } else if (dp->d_type != DT_UNKNOWN) {
        is_dir = dp->d_type == DT_DIR;
        is_link = dp->d_type == DT_LNK;
    } else {
        struct stat sb;
        if (lstat(name, &sb) < 0)
            return false;
        is_dir = S_ISDIR(sb.st_mode);
        is_link = S_ISLNK(sb.st_mode);
    }
    if (is_dir && !subdirs && has_admin_dir(name))
        return true;
    return is_link;
}

} // namespace

void ign_setup()
{
    ign_inhibit_server = 0;
    ign_add(ign_default, 0);
    if (current_parsed_root != nullptr && !current_parsed_root->isremote) {
        std::string file = std::string(current_parsed_root->directory) + "/ZUBROOT/zubignore";
        ign_add_file(file.c_str(), 0);
    }
    if (const char *home = get_homedir()) {
        char *file = strcat_filename_onto_homedir(home, ".zubignore");
        ign_add_file(file, 0);
        free(file);
    }
    if (const char *env = getenv("ZUBIGNORE"))
        ign_add(env, 0);
}

void ign_add_file(const char *file, int hold)
{
    if (s_ign_saved) {
        ign_list = std::move(s_ign_list);
        s_ign_list.clear();
        s_ign_saved = false;
    }
    if (hold) {
        // Each directory's patterns replace the previous directory's, even
        // when this directory has no file.
        if (ign_hold < 0)
            ign_hold = static_cast<long>(ign_list.size());
        else
            drop_held();
    }

    std::unique_ptr<FILE, FileCloser> fp(fopen(file, "r"));
    if (!fp) {
        if (errno != ENOENT)
            error(0, errno, "cannot open %s", file);
        return;
    }
    LineBuffer line;
    int len;
    while ((len = zub::getline(&line.text, &line.size, fp.get())) > 0)
        ign_add(line.text, hold);
    if (len < 0 && ferror(fp.get()))
        error(0, errno, "cannot read %s", file);
    if (fclose(fp.release()) == EOF)
        error(0, errno, "cannot close %s", file);
}

void ign_add(const char *ign, int hold)
{
    if (ign == nullptr)
        return;
    const char *p = ign;
    for (;;) {
        while (*p != '\0' && is_space(*p))
            ++p;
        if (*p == '\0')
            break;
        const char *start = p;
        while (*p != '\0' && !is_space(*p))
            ++p;

        if (p - start == 1 && (*start == '!' || *start == '*')) {
            if (!hold) {
                ign_reset_to_zub();
                if (*start == '!') {
                    ign_inhibit_server = 1;
                    continue;
                }
            } else if (*start == '!') {
                ign_clear_held();
                continue;
            }
        }
        ign_list.emplace_back(start, p);
    }
}

int ign_name(const char *name)
{
    for (const std::string &pat : ign_list)
        if (fnmatch(pat.c_str(), name, 0) == 0)
            return 1;
    return 0;
}

void ign_dir_add(const char *name)
{
    dir_ign_list.emplace_back(name);
}

int ignore_directory(const char *name)
{
    for (auto it = dir_ign_list.rbegin(); it != dir_ign_list.rend(); ++it)
        if (*it == name)
            return 1;
    return 0;
}

void ignore_files(List *ilist, List *entries, const char *update_dir, Ignore_proc proc)
{
    bool subdirs = false;
    if (entries != nullptr) {
        const auto *sdtp = static_cast<const stickydirtag *>(entries->list->data);
        subdirs = sdtp == nullptr || sdtp->subdirs;
    }
    const char *xdir = (update_dir == nullptr || strcmp(update_dir, ".") == 0) ? "" : update_dir;

    std::unique_ptr<DIR, DirCloser> dirp(opendir("."));
    if (!dirp) {
        error(0, errno, "cannot open current directory");
        return;
    }

    ign_add_file(".zubignore", 1);
    wrap_add_file(".zubwrappers", 1);

    List *files = getlist();
    for (;;) {
        errno = 0;
        struct dirent *dp = readdir(dirp.get());
        if (dp == nullptr)
            break;
        if (skip_entry(dp, ilist, entries, subdirs))
            continue;
        Node *p = getnode();
        p->type = FILES;
        p->key = xstrdup(dp->d_name);
        if (addnode(files, p) != 0)
            freenode(p);
    }
    if (errno != 0)
        error(0, errno, "error reading current directory");
    dirp.reset();

    sortlist(files, fsortcmp);
    for (Node *p = files->list->next; p != files->list; p = p->next)
        proc(p->key, xdir);
    dellist(&files);
}
