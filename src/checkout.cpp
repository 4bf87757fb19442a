// The checkout and export commands: expanding modules, building the
// directories that lead to each module's place, and handing the rest to the
// update recursion.

#include "checkout.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

#include "client.h"
#include "emptydir.h"
#include "error.h"
#include "filesubr.h"
#include "getdate.h"
#include "globals.h"
#include "history.h"
#include "ignore.h"
#include "modules.h"
#include "rcs.h"
#include "records.h"
#include "root.h"
#include "server.h"
#include "subr.h"
#include "update.h"
#include "valtags.h"
#include "wrapper.h"
#include "zub.h"

namespace {

// Shown for a bad option or when checkout gets an argc of -1. The letters getopt accepts stand
// separately in valid_options in checkout, so an option added here must be added there too; -q and
// -Q are accepted but not listed.
const char *const checkout_usage[] = {
    "Usage:\n  %s %s [-ANPRcflnps] [-r rev] [-D date] [-d dir]\n",
    "    [-j rev1] [-j rev2] [-k kopt] modules...\n",
    "\t-A\tReset any sticky tags/date/kopts.\n",
    "\t-N\tDon't shorten module paths if -d specified.\n",
    "\t-P\tPrune empty directories.\n",
    "\t-R\tProcess directories recursively.\n",
    "\t-c\t\"cat\" the module database.\n",
    "\t-f\tForce a head revision match if tag/date not found.\n",
    "\t-l\tLocal directory only, not recursive\n",
    "\t-n\tDo not run module program (if any).\n",
    "\t-p\tCheck out files to standard output (avoids stickiness).\n",
    "\t-s\tLike -c, but include module status.\n",
    "\t-r rev\tCheck out revision or tag. (implies -P) (is sticky)\n",
    "\t-D date\tCheck out revisions as of date. (implies -P) (is sticky)\n",
    "\t-d dir\tCheck out into dir instead of module name.\n",
    "\t-k kopt\tUse RCS kopt -k option on checkout. (is sticky)\n",
    "\t-j rev\tMerge in changes made between current revision and rev.\n",
    "(Specify the --help global option for a list of other help options)\n",
    nullptr,
};

// Export has its own list because its option string lacks -A, -P, -c, -j, -p and -s.
const char *const export_usage[] = {
    "Usage: %s %s [-NRfln] [-r tag] [-D date] [-d dir] [-k kopt] module...\n",
    "\t-N\tDon't shorten module paths if -d specified.\n",
    "\t-f\tForce a head revision match if tag/date not found.\n",
    "\t-l\tLocal directory only, not recursive\n",
    "\t-R\tProcess directories recursively (default).\n",
    "\t-n\tDo not run module program (if any).\n",
    "\t-r tag\tExport tagged revisions.\n",
    "\t-D date\tExport revisions as of date.\n",
    "\t-d dir\tExport into dir instead of module name.\n",
    "\t-k kopt\tUse RCS kopt -k option on checkout.\n",
    "(Specify the --help global option for a list of other help options)\n",
    nullptr,
};

constexpr const char *ENTRIES_STATIC = "ZUB/Entries.Static";

// The state of one checkout or export command.
mtype m_type;
// Heap string from RCS_check_kflag, or NULL. checkout frees it at the start of a command, on a
// repeated -k and at its local exits, so nothing else may keep the pointer.
char *options;
// Points at the -r argument inside argv, so it is borrowed and not freed here.
char *tag;
char *date;
char *join_rev1;
char *join_rev2;
// Set once the -j tags have been checked, so that only the first module of a command pays for it;
// tag_validated does the same for -r.
int join_tags_validated;
// Heap string naming the place of the module being checked out, relative to the start. It is
// replaced on entry to checkout_proc and put back by preload_guard on exit.
char *preload_update_dir;
// Borrowed: it points at tag, at date or into the local string hist of checkout, which is why
// checkout clears it before returning.
char *history_name;
int tag_validated;
int force_tag_match = 1;
int aflag;
int pipeout;
int checkout_prune_dirs;

// Marks the current directory as holding only part of its repository directory.
void write_entries_static()
{
    FILE *fp = open_file(ENTRIES_STATIC, "w+");
    if (fclose(fp) == EOF)
        error(1, errno, "cannot close %s", ENTRIES_STATIC);
}

// One directory on the way to a module's place, outermost first.
struct dir_to_build_owner {
    dir_to_build *head = nullptr;
    // Releases the chain on each way out of build_dirs_and_chdir, including the early return after
    // a failed chdir.
    ~dir_to_build_owner() { free_chain(head); }
    static void free_chain(dir_to_build *d)
    {
        while (d != nullptr) {
            // The successor must be read before its node is freed.
            dir_to_build *next = d->next;
            free(d->repository);
            free(d->dirpath);
            free(d);
            d = next;
        }
    }
};

// Puts a node in front of next. The node takes over repository, which must be a heap string or
// NULL, but copies dirpath, so callers may pass a temporary for the path.
dir_to_build *new_dir(char *repository, const char *dirpath, int just_chdir, dir_to_build *next)
{
    auto *d = static_cast<dir_to_build *>(xmalloc(sizeof(dir_to_build)));
    d->repository = repository;
    d->dirpath = xstrdup(dirpath);
    d->just_chdir = just_chdir;
    d->next = next;
    return d;
}

// A name of a module's files that would leave its directory.
bool bad_file_name(const char *name)
{
    // An empty name is refused as well, since joined to a directory it would name the directory
    // itself.
    return strchr(name, '/') != nullptr || strcmp(name, ".") == 0 || strcmp(name, "..") == 0 ||
           name[0] == '\0';
}

// A module target that would reach outside the repository or the working
// directory: the modules file is not trusted with paths.
bool escapes(int argc, char **argv, const char *mwhere, const char *mfile)
{
    // Three paths are tested alike: the module directory, its target and its file part must be
    // relative and must not climb upward. mfile may still contain slashes, such as "src/main.c",
    // because checkout_proc splits it later.
    if (argv[0][0] == '/' || pathname_levels(argv[0]) > 0)
        return true;
    if (mwhere != nullptr && (mwhere[0] == '/' || pathname_levels(mwhere) > 0))
        return true;
    if (mfile != nullptr && (mfile[0] == '/' || pathname_levels(mfile) > 0))
        return true;
    // Index 0 is the module directory, tested above as a path. The rest must be plain names in
    // that directory, so here even one slash is refused.
    for (int i = 1; i < argc; ++i)
        if (bad_file_name(argv[i]))
            return true;
    return false;
}

// Registers each selected file that has no working file yet, so the update
// recursion finds it.
void register_selected(int argc, char **argv, const char *repository)
{
    // Opened once for all files, so every new entry lands in the same list before it is closed.
    // With argc 1 the loop does nothing, which is the case of -l without named files.
    List *entries = Entries_Open(0, nullptr);
    for (int i = 1; i < argc; ++i) {
        file_info finfo{};
        finfo.file = argv[i];
        finfo.update_dir = "";
        finfo.fullname = argv[i];
        finfo.repository = repository;
        finfo.entries = entries;
        finfo.rcs = RCS_parse(argv[i], repository);
        Vers_TS *vers = Version_TS(&finfo, options, tag, date, force_tag_match, 0);
        // No timestamp means no working file. Files that already exist keep the entry they have.
        if (vers->ts_user == nullptr) {
            std::string text = std::string("Initial ") + argv[i];
            // The revision found for the tag or date is recorded, or "0" when there is none.
            Register(entries, argv[i], vers->vn_rcs != nullptr ? vers->vn_rcs : "0",
                     text.c_str(), vers->options, vers->tag, vers->date, nullptr);
        }
        freevers_ts(&vers);
        freercsnode(&finfo.rcs);
    }
    Entries_Close(entries);
}

// Restores the caller's preload_update_dir when a module callback ends.
struct preload_guard {
    // The pointer in force before the callback, possibly NULL. While the guard lives,
    // preload_update_dir must hold a different heap string, because the destructor frees that one
    // and then puts this one back.
    char *saved;
    ~preload_guard()
    {
        free(preload_update_dir);
        preload_update_dir = saved;
    }
};

} // namespace

// Walks backward from p, testing each character before comparing with start, so a slash at start
// itself is found. For "a/b/c" with p on the c it gives the second slash. p must not lie before
// start, or the walk would miss its stop; checkout_proc therefore skips the call for an empty
// string.
char *findslash(char *start, char *p)
{
    for (;;) {
        if (*p == '/')
            return p;
        if (p == start)
            return nullptr;
        --p;
    }
}

// Used for the directories above a module and for the top directory, not for the module's own. An
// existing ZUB is left untouched in a checkout but is fatal in an export. With sticky nonzero the
// command's tag and date are recorded in the new files.
void build_one_dir(char *repository, char *dirpath, int sticky)
{
    if (isfile("ZUB")) {
        if (m_type == EXPORT)
            error(1, 0, "cannot export into a working directory");
        return;
    }
    if (m_type != CHECKOUT)
        return;
    if (!isdir(repository))
        error(1, 0, "there is no repository %s", repository);
    if (Create_Admin(".", dirpath, repository, sticky ? tag : nullptr, sticky ? date : nullptr, 0,
                     1, 1) != 0)
        return;
    if (!noexec) {
        // These directories exist only as the path to a module, so each one is marked as partial;
        // the client, when there is one, is told the same.
        write_entries_static();
        if (server_active)
            server_set_entstat(dirpath, repository);
    }
}

// Each step works on the last component alone, because the loop has already entered the parent:
// "a", "a/b" and "a/b/c" become chdir to a, then b, then c. On success the process stays in the
// innermost directory, where checkout_proc continues; on failure it stays wherever it got to.
int build_dirs_and_chdir(dir_to_build *dirs, int sticky)
{
    // Ownership passes here at once, so the caller must not touch the chain afterwards, whatever
    // the result.
    dir_to_build_owner chain{dirs};
    for (dir_to_build *d = dirs; d != nullptr; d = d->next) {
        const char *name = last_component(d->dirpath);
        // A just_chdir directory is neither created nor registered in its parent, so a missing one
        // makes the chdir below fail.
        if (!d->just_chdir) {
            mkdir_if_needed(name);
            Subdir_Register(nullptr, nullptr, name);
        }
        if (::chdir(name) < 0) {
            error(0, errno, "cannot chdir to %s", name);
            return 1;
        }
        if (d->repository != nullptr)
            build_one_dir(d->repository, d->dirpath, sticky);
    }
    return 0;
}

int safe_location(char *where)
{
    if (trace)
        trace_line("safe_location( where=%s )", where != nullptr ? where : "(null)");
    // The root directory names a path on the server, so comparing it with a local path would mean
    // nothing.
    if (current_parsed_root->isremote)
        return 1;

    char *cwd = xgetwd();
    if (cwd == nullptr)
        error(1, errno, "could not get working directory");
    std::string current = cwd;
    free(cwd);
    // Resolved so that it can be compared with the working directory reported by the system.
    char *root = xresolvepath(current_parsed_root->directory);
    std::string rootdir = root;
    free(root);

    if (where != nullptr) {
        // Entering the directory and asking where we are yields its real path, with links and ".."
        // worked out. The process must then return to where it started, because later steps
        // resolve relative paths from there.
        if (::chdir(where) == 0) {
            char *there = xgetwd();
            if (there == nullptr)
                error(1, errno, "could not get working directory");
            std::string chosen = there;
            free(there);
            if (::chdir(current.c_str()) < 0)
                error(1, errno, "could not change directory to `%s'", current.c_str());
            current = chosen;
        } else if (errno == ENOENT) {
            // A target that does not exist yet is judged by its parent: for "a/new" the answer
            // depends on a, which must exist. Without a slash the parent is the current directory,
            // which current already holds.
            const char *slash = strrchr(where, '/');
            if (slash != nullptr) {
                std::string parent(where, static_cast<size_t>(slash - where));
                // For "/new" the part before the slash is empty, and the parent is the file system
                // root.
                if (parent.empty())
                    parent = "/";
                if (::chdir(parent.c_str()) < 0)
                    error(1, errno, "could not change directory to requested checkout directory `%s'",
                          parent.c_str());
                char *there = xgetwd();
                if (there == nullptr)
                    error(1, errno, "could not get working directory (nominally `%s')",
                          parent.c_str());
                std::string chosen = there;
                free(there);
                if (::chdir(current.c_str()) < 0)
                    error(1, errno, "could not change directory to `%s'", current.c_str());
                current = chosen;
            }
        } else {
            error(1, errno, "could not change directory to requested checkout directory `%s'",
                  where);
        }
    }

    // A bare prefix match is not enough: with root /repo, /repo and /repo/x are inside, but /repo2
    // is outside because the next character is not a slash. A root of "/" needs its own test,
    // since the character after it is already part of a name.
    if (current.compare(0, rootdir.size(), rootdir) == 0 &&
        (current.size() == rootdir.size() || current[rootdir.size()] == '/' || rootdir == "/"))
        return 0;
    return 1;
}

int checkout_proc(int argc, char **argv, char *where_orig, char *mwhere, char *mfile, int shorten,
                  int local_specified, char *omodule, char *)
{
    // Must come first, as the paths below are built from these strings. Returning 1 counts one
    // error and lets checkout go on with the next module.
    if (escapes(argc, argv, mwhere, mfile)) {
        error(0, 0, "ignoring module %s", omodule);
        return 1;
    }

    const char *rootdir = current_parsed_root->directory;
    std::string repository_s = std::string(rootdir) + "/" + argv[0];
    char *repository = xstrdup(repository_s.c_str());
    Sanitize_Repository_Name(repository);
    repository_s = repository;
    free(repository);

    std::string where;
    // For module directory proj/lib without a target of its own and -d work, shortening gives
    // "work" and keeping the path gives "work/proj/lib".
    if (shorten) {
        if (where_orig != nullptr)
            where = where_orig;
        else if (mwhere != nullptr)
            where = mwhere;
        else
            where = argv[0];
    } else {
        if (where_orig != nullptr)
            where = std::string(where_orig) + "/";
        if (mwhere != nullptr && mwhere[0] != '/')
            where += mwhere;
        else
            where += argv[0];
    }
    // A trailing slash would add an empty last component to the directory chain below; a lone "/"
    // is kept.
    while (where.size() > 1 && where.back() == '/')
        where.pop_back();

    // argv may be replaced by the single selected file.
    char *file_argv[2] = {argv[0], nullptr};
    std::string mfile_s;
    if (mfile != nullptr) {
        mfile_s = mfile;
        if (!mfile_s.empty() && mfile_s.back() == '/')
            error(0, 0, "checkout_proc: trailing slash on mfile (%s)!", mfile);
        // Moves the directory part of mfile into both paths. With "src/main.c", src is appended to
        // the repository path and to where, and main.c remains.
        size_t slash = mfile_s.rfind('/');
        if (slash != std::string::npos) {
            std::string dir = mfile_s.substr(0, slash);
            repository_s += "/" + dir;
            where += "/" + dir;
            mfile_s = mfile_s.substr(slash + 1);
        }
        std::string path = repository_s + "/" + mfile_s;
        if (isdir(path.c_str())) {
            // The remaining name is a directory, so it becomes part of the module's path and argc
            // stays as it was.
            repository_s += "/" + mfile_s;
            where += "/" + mfile_s;
        } else {
            // The name points into mfile_s, which must therefore not change from here on. argc 2
            // makes the rest of the function treat this as one selected file.
            file_argv[1] = const_cast<char *>(mfile_s.c_str());
            argv = file_argv;
            argc = 2;
        }
    }

    // Nested module callbacks stack their places: with "outer" in force and where "inner", the new
    // value is "outer/inner". The guard undoes this on every return below.
    preload_guard guard{preload_update_dir};
    if (guard.saved == nullptr)
        preload_update_dir = xstrdup(where.c_str());
    else
        preload_update_dir = xstrdup((std::string(guard.saved) + "/" + where).c_str());

    std::string where_buf = where;
    std::string repos_buf = repository_s;
    char *repos = repos_buf.data();

    if (!pipeout) {
        size_t rootlen = strlen(rootdir);
        if (repository_s.compare(0, rootlen, rootdir) != 0)
            error(1, 0, "internal error: %s doesn't start with %s in checkout_proc", repos, rootdir);

        // The chain is built from the innermost directory outward, each node put in front, so the
        // outermost ends up as head. The module's own directory gets no repository because its
        // administrative files are made after the chain has been entered.
        dir_to_build *head = new_dir(nullptr, where.c_str(), 0, nullptr);
        std::string reposcopy = repository_s;
        char *w = where_buf.data();
        size_t where_orig_len = where_orig != nullptr ? strlen(where_orig) : 0;
        char *cp = where_buf.empty() ? nullptr : findslash(w, w + where_buf.size() - 1);
        while (cp != nullptr) {
            size_t len = static_cast<size_t>(cp - w);
            std::string prefix = len == 0 ? std::string("/") : where_buf.substr(0, len);
            // Parents of the -d directory must already exist. With -d x/y and where "x/y/m", the
            // prefix "x" (1 < 3) is only entered, while "x/y" (3 is not less than 3) may be
            // created.
            if (where_orig != nullptr && len < where_orig_len) {
                head = new_dir(nullptr, prefix.c_str(), 1, head);
            } else {
                char *elem_repos;
                // Each step outward also drops one component of the repository path. For where
                // "p/q/r" and module x under the root, "p/q" gets the root itself; "p" has nothing
                // left to match, so it gets the empty directory's name.
                if (reposcopy == rootdir) {
                    elem_repos = emptydir_name();
                } else {
                    size_t s = reposcopy.rfind('/');
                    if (s == std::string::npos)
                        error(1, 0, "internal error: %s doesn't contain a slash",
                              reposcopy.c_str());
                    reposcopy.resize(s);
                    // The root itself is written with "/." at its end.
                    if (reposcopy == rootdir)
                        elem_repos = xstrdup((reposcopy + "/.").c_str());
                    else
                        elem_repos = xstrdup(reposcopy.c_str());
                }
                head = new_dir(elem_repos, prefix.c_str(), 0, head);
            }
            // A slash at the very start ends the walk; going on would pass a pointer before the
            // string.
            cp = cp == w ? nullptr : findslash(w, cp - 1);
        }

        if (where[0] != '/' && top_level_admin && m_type == CHECKOUT) {
            build_one_dir(current_parsed_root->directory, const_cast<char *>("."), argc <= 1);
            if (server_active)
                server_clear_entstat(".", current_parsed_root->directory);
        }

        // argc <= 1 means a whole directory was asked for, and only then do the new parents record
        // the sticky tag and date.
        if (build_dirs_and_chdir(head, argc <= 1) != 0) {
            error(0, 0, "ignoring module %s", omodule);
            return 1;
        }

        if (!isfile("ZUB")) {
            if (!isdir(repos))
                error(1, 0, "there is no repository %s", repos);
            // With selected files the directory itself gets no sticky tag or date and is marked as
            // partial; register_selected records the tag and date file by file instead.
            if (argc > 1 && !noexec) {
                Create_Admin(".", preload_update_dir, repos, nullptr, nullptr, 0, 0,
                             m_type == CHECKOUT);
                write_entries_static();
                if (server_active)
                    server_set_entstat(where.c_str(), repos);
            } else {
                Create_Admin(".", preload_update_dir, repos, tag, date, 0, 0, m_type == CHECKOUT);
            }
        } else {
            if (m_type == EXPORT)
                error(1, 0, "cannot export into working directory");
            // An existing working directory is reused only if it belongs to the same repository
            // directory. Otherwise the module is skipped before anything is updated in it.
            char *recorded = Name_Repository(nullptr, preload_update_dir);
            if (strcmp(recorded, repos) != 0) {
                error(0, 0, "existing repository %s does not match %s", recorded, repos);
                error(0, 0, "ignoring module %s", omodule);
                free(recorded);
                return 1;
            }
            free(recorded);
        }
    }

    int which;
    if (pipeout) {
        // Output to stdout builds no working directory, so the process enters the repository
        // directory and the recursion looks only there.
        if (::chdir(repos) < 0) {
            error(0, errno, "cannot chdir to %s", repos);
            return 1;
        }
        which = WHICH_REPOS;
    } else {
        which = WHICH_WORKDIR | WHICH_REPOS;
    }
    if (tag != nullptr || date != nullptr || join_rev1 != nullptr)
        which |= WHICH_ATTIC;

    // argv + 1 skips the module directory, leaving the selected file names. The flag is reset by
    // checkout, so the check runs once per command, against the first module to get this far.
    if (tag != nullptr && !tag_validated) {
        tag_check_valid(tag, argc - 1, argv + 1, 0, aflag, repos);
        tag_validated = 1;
    }
    if (!join_tags_validated) {
        if (join_rev1 != nullptr)
            tag_check_valid_join(join_rev1, argc - 1, argv + 1, 0, aflag, repos);
        if (join_rev2 != nullptr)
            tag_check_valid_join(join_rev2, argc - 1, argv + 1, 0, aflag, repos);
        join_tags_validated = 1;
    }

    char *pwhere = where_buf.data();
    int err;
    if (argc <= 1 && !local_specified) {
        if (!pipeout)
            history_write(m_type == CHECKOUT ? 'O' : 'E', preload_update_dir, history_name,
                          pwhere, repos);
        err = do_update(0, nullptr, options, tag, date, force_tag_match, 0, 1, aflag,
                        checkout_prune_dirs, pipeout, which, join_rev1, join_rev2,
                        preload_update_dir, m_type == CHECKOUT, repos);
    } else {
        if (!pipeout) {
            // Must precede do_update: without entries, the recursion would not find files that are
            // not in the working directory yet.
            register_selected(argc, argv, repos);
            if (m_type == CHECKOUT)
                history_write('O', preload_update_dir, history_name, pwhere, repos);
        }
        err = do_update(argc - 1, argv + 1, options, tag, date, force_tag_match, local_specified,
                        1, aflag, checkout_prune_dirs, pipeout, which, join_rev1, join_rev2,
                        preload_update_dir, m_type == CHECKOUT, repos);
    }
    return err;
}

// The server expands the modules and runs the same command; this side
// sends the options in the order the server parses them.
static int checkout_remote(int argc, char **argv, int local, int cat, int status,
                           int run_module_prog, int shorten, char *where)
{
    start_server();
    ign_setup();

    // Expansion serves to learn the modules' directories for a working copy, so it is left out for
    // -c, -s and -p, and when the server does not offer it.
    bool expand = !cat && !pipeout && supported_request("expand-modules");
    if (expand)
        client_expand_modules(argc, argv, local);

    // -P is withheld from an export, whose option string does not know it, although -r and -D turn
    // pruning on there as well. The local copy of the setting below is kept in both cases.
    send_flags({{run_module_prog == 0, "-n"},
                {local != 0, "-l"},
                {pipeout != 0, "-p"},
                {force_tag_match == 0, "-f"},
                {aflag != 0, "-A"},
                {shorten == 0, "-N"},
                {checkout_prune_dirs != 0 && m_type == CHECKOUT, "-P"}});
    client_prune_dirs = checkout_prune_dirs;
    // -s already implies -c, so just one of the two is sent.
    if (cat && !status)
        send_arg("-c");
    if (where != nullptr)
        option_with_arg("-d", where);
    if (status)
        send_arg("-s");
    if (options != nullptr && options[0] != '\0')
        send_arg(options);
    option_with_arg("-r", tag);
    if (date)
        client_senddate(date);
    if (join_rev1 != nullptr)
        option_with_arg("-j", join_rev1);
    if (join_rev2 != nullptr)
        option_with_arg("-j", join_rev2);
    // Ends the options, so a module name that begins with a dash is not read as one.
    send_arg("--");

    if (expand)
        client_send_expansions(local, where, 1);
    else {
        for (int i = 0; i < argc; ++i)
            send_arg(argv[i]);
        client_nonexpanded_setup();
    }

    // The command goes last, after all its arguments.
    send_to_server(m_type == EXPORT ? "export\n" : "co\n", 0);
    return get_responses_and_close();
}

// Entry point of both commands. It resets the shared state, parses the options, then either hands
// over to the server or runs checkout_proc through do_module for each argument. The result is the
// sum of the modules' error counts, or the server's result in the remote case.
int checkout(int argc, char **argv)
{
    force_tag_match = 1;
    // options is owned and must be freed; the pointers cleared below are simply dropped.
    free(options);
    options = nullptr;
    tag = date = join_rev1 = join_rev2 = nullptr;
    preload_update_dir = nullptr;
    history_name = nullptr;
    tag_validated = join_tags_validated = 0;

    const char *const *valid_usage;
    const char *valid_options;
    if (strcmp(zub_cmd_name, "export") == 0) {
        m_type = EXPORT;
        valid_usage = export_usage;
        valid_options = "+Nnk:d:flRQqr:D:";
    } else {
        m_type = CHECKOUT;
        valid_usage = checkout_usage;
        valid_options = "+ANnk:d:flRpQqcsr:D:j:P";
    }
    if (argc == -1)
        usage(valid_usage);

    ign_setup();
    wrap_setup();

    // shorten starts at -1 for "not chosen", so that -d can supply a default without overriding
    // -N.
    int cat = 0, status = 0, run_module_prog = 1, local = 0, shorten = -1;
    char *where = nullptr;
    // Zero rather than one makes GNU getopt start afresh, since the argument list may have been
    // scanned before. The leading + in the option string stops the scan at the first module name.
    optind = 0;
    int c;
    while ((c = getopt(argc, argv, valid_options)) != -1) {
        switch (c) {
        case 'A': aflag = 1; break;
        case 'N': shorten = 0; break;
        case 'k':
            free(options);
            options = RCS_check_kflag(optarg);
            break;
        case 'n': run_module_prog = 0; break;
        case 'Q':
        case 'q':
            late_quiet_option();
            break;
        case 'l': local = 1; break;
        case 'R': local = 0; break;
        case 'P': checkout_prune_dirs = 1; break;
        // Printing files must leave the working directory and module programs alone, so -p also
        // turns on noexec and turns off the programs.
        case 'p':
            pipeout = 1;
            run_module_prog = 0;
            noexec = 1;
            break;
        case 'c': cat = 1; break;
        case 's':
            cat = 1;
            status = 1;
            break;
        case 'f': force_tag_match = 0; break;
        case 'r':
            tag = optarg;
            checkout_prune_dirs = 1;
            break;
        case 'D':
            date = Make_Date(optarg);
            checkout_prune_dirs = 1;
            break;
        case 'd':
            where = optarg;
            // Only an undecided value changes, so -N wins in either order: "-d x -N" goes 1 then
            // 0, and "-N -d x" stays 0.
            if (shorten == -1)
                shorten = 1;
            break;
        case 'j':
            // Tested before storing: the first -j fills join_rev1, the second join_rev2, and a
            // third is fatal.
            if (join_rev2 != nullptr)
                error(1, 0, "only two -j options can be specified");
            if (join_rev1 != nullptr)
                join_rev2 = optarg;
            else
                join_rev1 = optarg;
            break;
        default: usage(valid_usage);
        }
    }
    argc -= optind;
    argv += optind;
    if (shorten == -1)
        shorten = 0;

    if (cat && argc != 0)
        error(1, 0, "-c and -s must not get any arguments");
    if (!cat && argc == 0)
        error(1, 0, "must specify at least one module or directory");
    if (where != nullptr && pipeout)
        error(1, 0, "-d and -p are mutually exclusive");
    if (m_type == EXPORT) {
        // An export has no administrative files to tell later what was taken, so it must name a
        // tag or date. A tag that starts with a digit is refused as a plain revision number.
        if (tag == nullptr && date == nullptr)
            error(1, 0, "must specify a tag or date");
        if (tag != nullptr && isdigit(static_cast<unsigned char>(tag[0])))
            error(1, 0, "tag `%s' must be a symbolic tag", tag);
    }
    if (server_active && where != nullptr)
        server_pathname_check(where);
    // Skipped when no working files will be written. It must run before any directory is created
    // and while the process is still in its starting directory.
    if (!cat && !pipeout && !safe_location(where))
        error(1, 0, "Cannot check out files into the repository itself");

    if (current_parsed_root->isremote)
        return checkout_remote(argc, argv, local, cat, status, run_module_prog, shorten, where);

    if (cat) {
        cat_module(status);
        free(options);
        options = nullptr;
        return 0;
    }

    DBM *db = open_module();
    // Several modules cannot share one shortened place: with -d out and modules a and b, they go
    // to out/a and out/b.
    if (argc > 1)
        shorten = 0;

    std::string hist;
    if (!pipeout) {
        // With both given, the history shows them as tag:date. hist is declared outside this block
        // because history_name points into it until the modules are done.
        if (tag != nullptr && date != nullptr) {
            hist = std::string(tag) + ":" + date;
            history_name = hist.data();
        } else if (tag != nullptr) {
            history_name = tag;
        } else {
            history_name = date;
        }
    }

    int err = 0;
    // A module that fails does not stop the others; its count is added and the loop goes on.
    for (int i = 0; i < argc; ++i)
        err += do_module(db, argv[i], m_type, const_cast<char *>("Updating"), checkout_proc,
                         where, shorten, local, run_module_prog, !pipeout, nullptr);
    close_module(db);
    free(options);
    options = nullptr;
    history_name = nullptr;
    return err;
}
