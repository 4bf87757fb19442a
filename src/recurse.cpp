// The recursion engine: walks the files and directories named on the
// command line, or the tree below ".", and calls a command's per-file and
// per-directory procedures, under the repository locks it asked for.
//
// One walk runs at a time: the four variables below hold its state, and are
// saved and restored around every subdirectory.

#include "records.h"

#include "client.h"
#include "error.h"
#include "filesubr.h"
#include "lock.h"
#include "rcs.h"
#include "root.h"
#include "savecwd.h"
#include "server.h"
#include "zub.h"
#include "subr.h"

#include <dirent.h>
#include <fnmatch.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// State of the walk.
char *update_dir;  // the current directory relative to the top, "" at the top
char *repository;  // the current directory's repository, or NULL
List *filelist;    // file names of the current directory, when listed or preset
List *dirlist;     // subdirectory names of the current directory, likewise

// One walk's parameters, copied for every subdirectory level.
struct recursion_frame {
    FILEPROC fileproc;
    FILESDONEPROC filesdoneproc;
    DIRENTPROC direntproc;
    DIRLEAVEPROC dirleaveproc;
    void *callerdat;
    Dtype flags;
    int which;
    int aflag;
    int locktype;
    int dosrcs;
    char *repository; // the level's repository, for walks without WHICH_WORKDIR
};

struct frame_and_file {
    const recursion_frame *frame;
    file_info *finfo;
};

struct frame_and_entries {
    const recursion_frame *frame;
    List *entries;
};

bool is_archive_name(const char *name)
{
    return fnmatch("*,v", name, 0) == 0;
}

// Adds key to *listp, making the list when needed; a key already there is
// kept once.
void addlist(List **listp, const char *key)
{
    if (*listp == nullptr)
        *listp = getlist();
    Node *p = getnode();
    p->type = FILES;
    p->key = xstrdup(key);
    if (addnode(*listp, p) != 0)
        freenode(p);
}

void dirlist_delproc(Node *p)
{
    List *files = static_cast<List *>(p->data);
    dellist(&files);
    p->data = nullptr;
}

// Adds file under dir's node of *listp, making both as needed.
void addfile(List **listp, const char *dir, const char *file)
{
    addlist(listp, dir);
    Node *n = findnode(*listp, dir);
    if (n == nullptr)
        error(1, 0, "can't find recently added dir node `%s' in start_recursion.", dir);
    n->type = DIRS;
    n->delproc = dirlist_delproc;
    List *files = static_cast<List *>(n->data);
    addlist(&files, file);
    n->data = files;
}

// update_dir joined with name.
std::string subdir_path(const char *parent, const char *name)
{
    if (*parent == '\0')
        return name;
    return std::string(parent) + "/" + name;
}

// Adds the archive names of directory (cut at their last ",") to list.
// 0, or 1 with errno set when it cannot be opened or read.
int find_rcs(const char *directory, List *list)
{
    DIR *dirp = opendir(directory);
    if (dirp == nullptr)
        return 1;
    for (;;) {
        errno = 0;
        struct dirent *dp = readdir(dirp);
        if (dp == nullptr)
            break;
        if (!is_archive_name(dp->d_name))
            continue;
        std::string name = dp->d_name;
        name.erase(name.rfind(','));
        Node *p = getnode();
        p->type = FILES;
        p->key = xstrdup(name.c_str());
        if (addnode(list, p) != 0)
            freenode(p);
    }
    if (errno != 0) {
        int e = errno;
        closedir(dirp);
        errno = e;
        return 1;
    }
    closedir(dirp);
    return 0;
}

// Adds the subdirectories of directory to list, leaving out the names the
// engine never walks and those in entries. With checkadm only working
// directories count: real directories (no links) that hold a ZUB.
// 0, or 1 with errno set when it cannot be opened or read.
int find_dirs(const char *directory, List *list, int checkadm, List *entries)
{
    DIR *dirp = opendir(directory);
    if (dirp == nullptr)
        return 1;
    // Emptydir is the repository of directories that have none of their own.
    bool in_admin_dir = false;
    if (current_parsed_root != nullptr) {
        std::string adm = std::string(current_parsed_root->directory) + "/ZUBROOT";
        in_admin_dir = adm == directory;
    }
    for (;;) {
        errno = 0;
        struct dirent *dp = readdir(dirp);
        if (dp == nullptr)
            break;
        const char *name = dp->d_name;
        if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0 || strcmp(name, "Attic") == 0 ||
            strcmp(name, "#zub.lock") == 0 || strcmp(name, "ZUB") == 0)
            continue;
        // The list lookup costs no system call, so it comes before any stat.
        if (entries != nullptr && findnode(entries, name) != nullptr)
            continue;
        if (in_admin_dir && strcmp(name, "Emptydir") == 0)
            continue;
        if (is_archive_name(name))
            continue;
        if (dp->d_type != DT_DIR && dp->d_type != DT_LNK && dp->d_type != DT_UNKNOWN)
            continue;
        std::string path = std::string(directory) + "/" + name;
        if (!isdir(path.c_str()))
            continue;
        if (checkadm && (islink(path.c_str()) || !isdir((path + "/ZUB").c_str())))
            continue;
        Node *p = getnode();
        p->type = DIRS;
        p->key = xstrdup(name);
        if (addnode(list, p) != 0)
            freenode(p);
    }
    if (errno != 0) {
        int e = errno;
        closedir(dirp);
        errno = e;
        return 1;
    }
    closedir(dirp);
    return 0;
}

// Decides from dir's ZUB/Root (dir NULL: the current directory) whether a
// directory belongs to this pass. A root not met before is queued in
// root_directories for a later pass of the driver and its directories wait
// for that pass.
bool root_belongs_to_pass(const char *dir, const char *upd)
{
    if (ZUBroot_cmdline != nullptr || server_active || root_directories == nullptr)
        return true;
    zubroot_t *this_root = Name_Root(dir, upd);
    if (this_root == nullptr)
        return true;
    if (findnode(root_directories, this_root->original) != nullptr) {
        bool same = current_parsed_root != nullptr &&
                    strcmp(current_parsed_root->original, this_root->original) == 0;
        free_zubroot_t(this_root);
        return same;
    }
    Node *n = getnode();
    n->type = NT_UNKNOWN;
    n->key = xstrdup(this_root->original);
    n->data = this_root;
    if (addnode(root_directories, n) != 0)
        error(1, 0, "cannot add new ZUBROOT %s", this_root->original);
    return false;
}

bool root_is_remote()
{
    return current_parsed_root != nullptr && current_parsed_root->isremote;
}

int do_file_proc(Node *p, void *closure)
{
    auto *faf = static_cast<frame_and_file *>(closure);
    const recursion_frame *frame = faf->frame;
    file_info *finfo = faf->finfo;

    finfo->file = p->key;
    std::string fullname = subdir_path(finfo->update_dir, p->key);
    finfo->fullname = fullname.c_str();
    finfo->rcs = nullptr;

    if (frame->dosrcs && repository != nullptr) {
        finfo->rcs = RCS_parse(finfo->file, repository);
        if (finfo->rcs == nullptr && !(frame->which & WHICH_WORKDIR)) {
            error(0, 0, "could not read RCS file for %s", finfo->fullname);
            zub_flushout();
            finfo->fullname = nullptr;
            return 0;
        }
    }

    int ret = frame->fileproc(frame->callerdat, finfo);
    freercsnode(&finfo->rcs);
    finfo->fullname = nullptr;
    zub_flushout();
    return ret;
}

int do_dir_proc(Node *p, void *closure);

// Walks the current directory: its files (listed or preset), its
// files-done procedure, then its subdirectories.
int do_recursion(const recursion_frame *frame)
{
    if (frame->flags == R_SKIP_ALL)
        return 0;
    int locktype = noexec ? LOCKTYPE_NONE : frame->locktype;

    // Without write locks a paused server may hold us here; with them,
    // others would wait on us meanwhile.
    if (server_active && locktype != LOCKTYPE_WRITE)
        server_pause_check();

    bool process_this_directory = root_belongs_to_pass(nullptr, update_dir);

    char *srepository = nullptr; // what this level read and frees
    if (frame->which & WHICH_WORKDIR) {
        if (isdir("ZUB"))
            srepository = Name_Repository(nullptr, update_dir);
        repository = srepository;
    } else {
        if (frame->repository == nullptr)
            error(1, 0, "internal error: a repository walk without a repository");
        repository = frame->repository;
    }

    fileattr_startdir(repository);

    int err = 0;
    List *entries = nullptr;
    // A level with only named subdirectories is not a directory of its own.
    bool dodoneproc = !(dirlist != nullptr && filelist == nullptr);

    if (filelist == nullptr && dirlist == nullptr) {
        if (frame->fileproc != nullptr && frame->flags != R_SKIP_FILES) {
            int lwhich = frame->which;
            // A sticky tag may select revisions that live only in the Attic.
            if (isreadable("ZUB/Tag"))
                lwhich |= WHICH_ATTIC;
            if (repository == nullptr) {
                // Ends the run with its "no version here" message.
                srepository = Name_Repository(nullptr, update_dir);
                repository = srepository;
            }
            if (process_this_directory) {
                filelist = Find_Names(repository, lwhich, frame->aflag, &entries);
                if (filelist == nullptr) {
                    error(0, 0, "skipping directory %s", update_dir);
                    goto skip_directory;
                }
            }
        }
        if (frame->flags != R_SKIP_DIRS)
            dirlist = Find_Directories(process_this_directory ? repository : nullptr,
                                       frame->which, entries);
    } else if (filelist != nullptr && frame->fileproc != nullptr &&
               (frame->which & WHICH_WORKDIR)) {
        entries = Entries_Open(frame->aflag, nullptr);
    }

    if (process_this_directory && filelist != nullptr && frame->fileproc != nullptr) {
        if (repository != nullptr) {
            if (locktype == LOCKTYPE_READ) {
                if (Reader_Lock(repository) != 0)
                    error(1, 0, "read lock failed - giving up");
            } else if (locktype == LOCKTYPE_WRITE) {
                lock_dir_for_write(repository);
            }
        }
        if (root_is_remote())
            zub_notify_check(repository, update_dir);

        file_info finfo_struct = {};
        finfo_struct.repository = repository;
        finfo_struct.update_dir = update_dir;
        finfo_struct.entries = entries;
        frame_and_file faf = {frame, &finfo_struct};
        err += walklist(filelist, do_file_proc, &faf);

        // Locks cover only the directory's files.
        if (repository != nullptr && locktype != LOCKTYPE_NONE)
            Lock_Cleanup();
        dellist(&filelist);
    }

    if (process_this_directory && dodoneproc && frame->filesdoneproc != nullptr)
        err = frame->filesdoneproc(frame->callerdat, err, repository,
                                   *update_dir != '\0' ? update_dir : ".", entries);

skip_directory:
    fileattr_write();
    fileattr_free();

    if (dirlist != nullptr) {
        frame_and_entries fae = {frame, entries};
        err += walklist(dirlist, do_dir_proc, &fae);
        dellist(&dirlist);
    }

    Entries_Close(entries);
    free(srepository);
    repository = nullptr;
    return err;
}

// Restores update_dir when a subdirectory's walk is done.
struct update_dir_swap {
    char *saved;
    explicit update_dir_swap(const std::string &now) : saved(update_dir)
    {
        update_dir = xstrdup(now.c_str());
    }
    ~update_dir_swap()
    {
        free(update_dir);
        update_dir = saved;
    }
    update_dir_swap(const update_dir_swap &) = delete;
    update_dir_swap &operator=(const update_dir_swap &) = delete;
};

Dtype check_admin_files(const char *dir)
{
    std::string adm = std::string(dir) + "/ZUB";
    if (!isdir(adm.c_str()))
        return R_PROCESS;
    for (const char *name : {"ZUB/Repository", "ZUB/Entries"}) {
        if (!isfile((std::string(dir) + "/" + name).c_str())) {
            error(0, 0, "ignoring %s (%s missing)", update_dir, name);
            return R_SKIP_ALL;
        }
    }
    return R_PROCESS;
}

int do_dir_proc(Node *p, void *closure)
{
    auto *fae = static_cast<frame_and_entries *>(closure);
    const recursion_frame *frame = fae->frame;
    const char *dir = p->key;

    if (strcmp(dir, "ZUB") == 0) {
        static bool warned = false;
        if (!warned) {
            error(0, 0, "warning: directory %s specified in argument", dir);
            error(0, 0, "but ZUB uses %s for its own purposes; skipping %s directory", "ZUB", dir);
            warned = true;
        }
        return 0;
    }

    bool is_dot = strcmp(dir, ".") == 0;
    std::string newdir = is_dot ? (*update_dir != '\0' ? std::string(update_dir) : ".")
                                : subdir_path(update_dir, dir);
    update_dir_swap upd(newdir);

    std::string newrepos;
    if (repository != nullptr)
        newrepos = is_dot ? std::string(repository) : std::string(repository) + "/" + dir;

    Dtype dir_return = R_PROCESS;
    if (frame->which & WHICH_WORKDIR)
        dir_return = check_admin_files(dir);

    bool process_this_directory = root_belongs_to_pass(dir, update_dir);

    if (dir_return != R_SKIP_ALL) {
        if (frame->direntproc != nullptr) {
            if (process_this_directory)
                dir_return = frame->direntproc(frame->callerdat, dir, newrepos.c_str(),
                                               update_dir, fae->entries);
        } else if ((frame->which & WHICH_WORKDIR) && !isdir(dir)) {
            dir_return = R_SKIP_ALL;
        }
    }
    if (dir_return == R_SKIP_ALL)
        return 0;

    int err = 0;
    saved_cwd cwd;
    if (save_cwd(&cwd) != 0)
        error_exit();
    List *sdirlist = dirlist;
    char *srepository = repository;
    dirlist = nullptr;

    if (chdir(dir) < 0)
        error(1, errno, "could not chdir to %s", dir);

    if (frame->flags == R_SKIP_DIRS)
        dir_return = R_SKIP_DIRS;

    // The top directory's files have update_dir "".
    bool stripped_dot = strcmp(update_dir, ".") == 0;
    if (stripped_dot)
        *update_dir = '\0';

    recursion_frame xframe = *frame;
    xframe.flags = dir_return;
    xframe.repository = srepository == nullptr ? nullptr : xstrdup(newrepos.c_str());
    err = do_recursion(&xframe);
    free(xframe.repository);

    if (stripped_dot) {
        free(update_dir);
        update_dir = xstrdup(".");
    }

    if (process_this_directory && frame->dirleaveproc != nullptr)
        err = frame->dirleaveproc(frame->callerdat, dir, err, update_dir, fae->entries);

    if (restore_cwd(&cwd, nullptr) != 0)
        error_exit();
    free_cwd(&cwd);
    dirlist = sdirlist;
    repository = srepository;
    return err;
}

// Walks one directory of the files named as arguments.
int unroll_files_proc(Node *p, void *closure)
{
    auto *frame = static_cast<const recursion_frame *>(closure);

    // A directory that was named itself is walked whole later.
    if (dirlist != nullptr && findnode(dirlist, p->key) != nullptr)
        return 0;

    filelist = static_cast<List *>(p->data);
    p->data = nullptr;
    List *save_dirlist = dirlist;
    dirlist = nullptr;

    int err;
    if (strcmp(p->key, ".") != 0) {
        saved_cwd cwd;
        if (save_cwd(&cwd) != 0)
            error_exit();
        if (chdir(p->key) < 0)
            error(1, errno, "could not chdir to %s", p->key);
        {
            update_dir_swap upd(subdir_path(update_dir, p->key));
            // A repository walk names files below its directory too.
            recursion_frame xframe = *frame;
            std::string repos;
            if (frame->repository != nullptr) {
                repos = std::string(frame->repository) + "/" + p->key;
                xframe.repository = repos.data();
            }
            err = do_recursion(&xframe);
        }
        if (restore_cwd(&cwd, nullptr) != 0)
            error_exit();
        free_cwd(&cwd);
    } else {
        err = do_recursion(frame);
    }

    dirlist = save_dirlist;
    dellist(&filelist);
    return err;
}

// Splits arg at its last "/" into directory ("." when none) and file.
void split_argument(const char *arg, std::string *dir, std::string *file)
{
    const char *slash = strrchr(arg, '/');
    if (slash == nullptr) {
        *dir = ".";
        *file = arg;
        return;
    }
    *dir = slash == arg ? std::string("/") : std::string(arg, static_cast<size_t>(slash - arg));
    *file = slash + 1;
}

// Sorts each argument into the named directories (dirlist) and the named
// files by directory (*files_by_dir).
void classify_argument(const char *arg, int which, List **files_by_dir)
{
    if (isdir(arg)) {
        std::string d = arg;
        strip_trailing_slashes(d.data());
        addlist(&dirlist, d.c_str());
        return;
    }
    std::string dir, comp;
    split_argument(arg, &dir, &comp);

    // Walks without WHICH_WORKDIR run in the repository directory.
    std::string file_to_test = (which & WHICH_WORKDIR) ? std::string(arg) : std::string(arg) + ",v";
    if (isfile(file_to_test.c_str())) {
        addfile(files_by_dir, dir.c_str(), comp.c_str());
        return;
    }
    if (!isdir(dir.c_str()))
        error(1, 0, "no such directory `%s'", dir.c_str());
    if ((which & WHICH_WORKDIR) && isdir("ZUB") && !root_is_remote()) {
        // A directory that exists only in the repository is walked as one.
        std::string tmp_update_dir = subdir_path(update_dir, dir.c_str());
        char *repos = Name_Repository(dir.c_str(), tmp_update_dir.c_str());
        std::string reposfile = std::string(repos) + "/" + comp;
        free(repos);
        if (isdir(reposfile.c_str())) {
            addlist(&dirlist, arg);
            return;
        }
    }
    addfile(files_by_dir, dir.c_str(), comp.c_str());
}

} // namespace

int start_recursion(FILEPROC fileproc, FILESDONEPROC filesdoneproc, DIRENTPROC direntproc,
                    DIRLEAVEPROC dirleaveproc, void *callerdat, int argc, char **argv,
                    int local, int which, int aflag, int locktype, char *update_preload,
                    int dosrcs, char *repository_in)
{
    recursion_frame frame = {};
    frame.fileproc = fileproc;
    frame.filesdoneproc = filesdoneproc;
    frame.direntproc = direntproc;
    frame.dirleaveproc = dirleaveproc;
    frame.callerdat = callerdat;
    frame.flags = local ? R_SKIP_DIRS : R_PROCESS;
    frame.which = which;
    frame.aflag = aflag;
    frame.locktype = locktype;
    frame.dosrcs = dosrcs;
    frame.repository = repository_in;

    if (repository_in != nullptr) {
        size_t len;
        while ((len = strlen(repository_in)) >= 2 && repository_in[len - 2] == '/' &&
               repository_in[len - 1] == '.') {
            // "/." becomes "/", not "".
            if (len == 2 || len == 3)
                repository_in[len - 1] = '\0';
            else
                repository_in[len - 2] = '\0';
        }
    }

    int nargs = 0;
    char **args = nullptr;
    expand_wild(argc, argv, &nargs, &args);

    free(update_dir);
    update_dir = xstrdup(update_preload != nullptr ? update_preload : "");
    repository = nullptr; // never owned here: each level frees what it read
    dellist(&filelist);
    dellist(&dirlist);

    if (server_active)
        for (int i = 0; i < nargs; ++i)
            server_pathname_check(args[i]);

    int err = 0;
    std::vector<std::string> dirs_to_send;
    if (nargs == 0) {
        bool just_subdirs = (which & WHICH_WORKDIR) && !isdir("ZUB");
        if (!just_subdirs && ZUBroot_cmdline == nullptr && root_is_remote()) {
            zubroot_t *root = Name_Root(nullptr, nullptr);
            if (root != nullptr) {
                just_subdirs = strcmp(root->original, current_parsed_root->original) != 0;
                free_zubroot_t(root);
            }
        }
        if (just_subdirs) {
            dirlist = Find_Directories(nullptr, WHICH_WORKDIR, nullptr);
            if (list_isempty(dirlist)) {
                if (*update_dir == '\0')
                    error(0, 0, "in directory .:");
                else
                    error(0, 0, "in directory %s:", update_dir);
                error(1, 0, "there is no version here; run '%s checkout' first", program_name);
            }
            // The server must hear of the top directories themselves.
            if (root_is_remote() && server_started)
                for (Node *p = dirlist->list->next; p != dirlist->list; p = p->next)
                    dirs_to_send.emplace_back(p->key);
        } else {
            addlist(&dirlist, ".");
        }
        err += do_recursion(&frame);
    } else {
        List *files_by_dir = nullptr;
        for (int i = 0; i < nargs; ++i)
            classify_argument(args[i], which, &files_by_dir);

        // Named files first, directory by directory, then named directories.
        err += walklist(files_by_dir, unroll_files_proc, &frame);
        dellist(&files_by_dir);
        if (dirlist != nullptr)
            err += do_recursion(&frame);
    }

    free_names(&nargs, args);
    free(update_dir);
    update_dir = nullptr;

    if (!dirs_to_send.empty()) {
        std::vector<char *> names;
        for (std::string &s : dirs_to_send)
            names.push_back(s.data());
        send_file_names(static_cast<int>(names.size()), names.data(), 0);
    }
    return err;
}

List *Find_Names(char *xrepository, int which, int aflag, List **optentries)
{
    List *files = getlist();

    if (which & WHICH_WORKDIR) {
        List *entries = Entries_Open(aflag, nullptr);
        for (Node *p = entries->list->next; p != entries->list; p = p->next) {
            auto *ent = static_cast<Entnode *>(p->data);
            if (ent->type != ENT_FILE)
                continue;
            Node *q = getnode();
            q->type = FILES;
            q->key = xstrdup(p->key);
            if (addnode(files, q) != 0)
                freenode(q);
        }
        if (optentries != nullptr)
            *optentries = entries;
        else
            Entries_Close(entries);
    }

    // A static directory holds only the files its entries name.
    if ((which & WHICH_REPOS) && xrepository != nullptr && !isreadable("ZUB/Entries.Static")) {
        if (find_rcs(xrepository, files) != 0) {
            error(0, errno, "cannot open directory %s", xrepository);
            dellist(&files);
            return nullptr;
        }
        if (which & WHICH_ATTIC) {
            std::string attic = std::string(xrepository) + "/Attic";
            if (find_rcs(attic.c_str(), files) != 0 && errno != ENOENT)
                error(1, errno, "cannot open directory %s", attic.c_str());
        }
    }

    sortlist(files, fsortcmp);
    return files;
}

List *Find_Directories(char *xrepository, int which, List *entries)
{
    List *dirs = getlist();

    if (which & WHICH_WORKDIR) {
        List *tmpentries = entries;
        if (tmpentries == nullptr && isfile("ZUB/Entries"))
            tmpentries = Entries_Open(0, nullptr);

        auto *sdtp = tmpentries != nullptr ? static_cast<stickydirtag *>(tmpentries->list->data)
                                           : nullptr;
        if (tmpentries != nullptr && (sdtp == nullptr || sdtp->subdirs)) {
            for (Node *p = tmpentries->list->next; p != tmpentries->list; p = p->next) {
                auto *ent = static_cast<Entnode *>(p->data);
                if (ent->type != ENT_SUBDIR)
                    continue;
                Node *q = getnode();
                q->type = DIRS;
                q->key = xstrdup(p->key);
                if (addnode(dirs, q) != 0)
                    freenode(q);
            }
        } else {
            // An entries file that does not list its subdirectories yet:
            // find them on disk and record them for next time.
            if (find_dirs(".", dirs, 1, tmpentries) != 0)
                error(1, errno, "cannot open current directory");
            if (tmpentries != nullptr) {
                // Recorded in name order, not in the order the disk lists them.
                sortlist(dirs, fsortcmp);
                if (list_isempty(dirs))
                    Subdirs_Known(tmpentries);
                else
                    for (Node *p = dirs->list->next; p != dirs->list; p = p->next)
                        Subdir_Register(tmpentries, nullptr, p->key);
            }
        }

        if (entries == nullptr && tmpentries != nullptr)
            Entries_Close(tmpentries);
    }

    if ((which & WHICH_REPOS) && xrepository != nullptr) {
        if (find_dirs(xrepository, dirs, 0, entries) != 0)
            error(1, errno, "cannot open directory %s", xrepository);
    }

    sortlist(dirs, fsortcmp);
    return dirs;
}
