// add: schedules new files for addition, brings back removed and dead
// files, and adds directories to the repository at once.

#include "add.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "client.h"
#include "commit.h"
#include "error.h"
#include "filesubr.h"
#include "globals.h"
#include "ignore.h"
#include "logmsg.h"
#include "rcs.h"
#include "records.h"
#include "root.h"
#include "savecwd.h"
#include "server.h"
#include "update.h"
#include "wrapper.h"
#include "zub.h"

namespace {

const char *const add_usage[] = {
    "Usage: %s %s [-k rcs-kflag] [-m message] files...\n",
    "\t-k rcs-kflag\tUse \"rcs-kflag\" to add the file with the specified\n",
    "\t\t\tkflag.\n",
    "\t-m message\tUse \"message\" for the creation log.\n",
    "(Specify the --help global option for a list of other help options)\n",
    nullptr,
};

// The state of one add command.
struct add_run {
    char *options = nullptr; // "-k" and the mode, or NULL
    char *message = nullptr; // the creation message, or NULL
    int err = 0;
    int added_files = 0;
    int found_slash = 0;

    add_run() = default;
    add_run(const add_run &) = delete;
    add_run &operator=(const add_run &) = delete;
    ~add_run()
    {
        free(options);
        free(message);
    }
};

std::string cstr(const char *s) { return s != nullptr ? s : ""; }

// The repository of working directories that have none of their own holds
// nothing, so nothing may be added to it.
void refuse_emptydir(const char *repository)
{
    const char *root = current_parsed_root->directory;
    size_t rootlen = strlen(root);
    if (strncmp(repository, root, rootlen) == 0 && repository[rootlen] == '/' &&
        strncmp(repository + rootlen + 1, "ZUBROOT", 7) == 0 &&
        repository[rootlen + 8] == '/' && strcmp(repository + rootlen + 9, "Emptydir") == 0)
        error(1, 0, "cannot add to %s", repository);
}

// Drops ".", ".." and administrative directories from argv, counting each.
int filter_arguments(add_run &run, int argc, char **argv)
{
    int kept = 0;
    for (int i = 0; i < argc; ++i) {
        strip_trailing_slashes(argv[i]);
        if (strcmp(argv[i], ".") == 0 || strcmp(argv[i], "..") == 0 ||
            strcmp(last_component(argv[i]), "ZUB") == 0) {
            if (!quiet)
                error(0, 0, "cannot add special file `%s'; skipping", argv[i]);
            ++run.err;
            continue;
        }
        if (strchr(argv[i], '/') != nullptr)
            run.found_slash = 1;
        argv[kept++] = argv[i];
    }
    return kept;
}

void restore_or_die(saved_cwd &cwd)
{
    if (restore_cwd(&cwd, nullptr) != 0)
        error_exit();
}

// What the client does before the server sees the arguments: a directory
// gets its ZUB directory from the server's response once it is added, or
// here when files named in it must be described first.
int add_remote(add_run &run, int argc, char **argv)
{
    // What add_directory finds in the working directory is the client's to
    // tell: the server's tree holds no such directory.
    int kept = 0;
    for (int i = 0; i < argc; ++i) {
        if (isdir(argv[i]) && strcmp(last_component(argv[i]), "Attic") == 0) {
            error(0, 0, "cannot add a `%s' directory", "Attic");
            ++run.err;
            continue;
        }
        if (isdir(argv[i]) && isfile((std::string(argv[i]) + "/ZUB").c_str())) {
            error(0, 0, "%s/%s already exists", argv[i], "ZUB");
            continue;
        }
        argv[kept++] = argv[i];
    }
    argc = kept;
    if (argc == 0)
        return run.err;

    start_server();
    ign_setup();
    if (run.options != nullptr)
        send_arg(run.options);
    option_with_arg("-m", run.message);
    send_arg("--");

    if (run.found_slash) {
        char *repository = Name_Repository(nullptr, nullptr);
        send_a_repository("", repository, "");
        free(repository);
    }

    // A new directory reaches the server through its Directory request
    // alone: a walk would report what it holds as unknown, and would cover
    // the files named in it only by its entries.
    std::vector<char *> files;
    std::vector<std::string> dirs;
    for (int i = 0; i < argc; ++i) {
        if (!isdir(argv[i])) {
            files.push_back(argv[i]);
            continue;
        }
        saved_cwd cwd;
        if (save_cwd(&cwd) != 0)
            error_exit();

        std::string arg = argv[i];
        size_t slash = arg.rfind('/');
        std::string update_dir = slash == std::string::npos ? "" : arg.substr(0, slash);
        std::string name = slash == std::string::npos ? arg : arg.substr(slash + 1);
        if (!update_dir.empty() && ::chdir(update_dir.c_str()) < 0)
            error(1, errno, "could not chdir to %s", update_dir.c_str());

        char *repository = Name_Repository(nullptr, update_dir.c_str());
        refuse_emptydir(repository);
        std::string rcsdir = std::string(repository) + "/" + name;
        // Files named in the new directory are described from its entries,
        // so it needs its ZUB directory at once.
        bool holds_named = false;
        for (int j = 0; j < argc; ++j)
            holds_named = holds_named || std::string(argv[j]).starts_with(arg + "/");
        if (holds_named) {
            char *tag = nullptr;
            char *date = nullptr;
            int nonbranch = 0;
            ParseTag(&tag, &date, &nonbranch);
            Create_Admin(name.c_str(), arg.c_str(), rcsdir.c_str(), tag, date, nonbranch, 0, 1);
            free(tag);
            free(date);
        }
        if (run.found_slash)
            send_a_repository("", repository, update_dir.c_str());
        send_a_repository(name.c_str(), rcsdir.c_str(), arg.c_str());
        free(repository);
        restore_or_die(cwd);
        if (holds_named && slash == std::string::npos)
            Subdir_Register(nullptr, nullptr, arg.c_str());
        else if (holds_named)
            Subdir_Register(nullptr, update_dir.c_str(), name.c_str());
        else
            dirs.push_back(arg);
    }

    if (!files.empty()) {
        send_files(static_cast<int>(files.size()), files.data(), 0, 0, 5);
    } else {
        // The command's request applies to the top directory.
        char *repository = Name_Repository(nullptr, nullptr);
        send_a_repository("", repository, "");
        free(repository);
    }
    // send_file_names may rewrite the names it is given.
    std::vector<char *> names(argv, argv + argc);
    names.push_back(nullptr);
    send_file_names(argc, names.data(), 1);
    send_to_server("add\n", 0);
    int err = run.err + get_responses_and_close();

    // The server's sticky response made the ZUB directory of each directory
    // it added; the parent lists those.
    for (const std::string &arg : dirs) {
        if (!isdir((arg + "/ZUB").c_str()))
            continue;
        size_t slash = arg.rfind('/');
        if (slash == std::string::npos)
            Subdir_Register(nullptr, nullptr, arg.c_str());
        else
            Subdir_Register(nullptr, arg.substr(0, slash).c_str(), arg.substr(slash + 1).c_str());
    }
    return err;
}

// One argument of the local branch, inside its directory.
struct add_target {
    file_info finfo{};
    std::string fullname, update_dir, file;
    const char *repository = nullptr; // the directory's, borrowed
    List *entries = nullptr;          // the directory's, borrowed
    Vers_TS *vers = nullptr;

    add_target() = default;
    add_target(const add_target &) = delete;
    add_target &operator=(const add_target &) = delete;
    ~add_target() { freevers_ts(&vers); }
};

// N1-N4: a file the repository has never seen.
void add_new_file(add_run &run, add_target &t)
{
    std::string rcsdir_path = std::string(t.repository) + "/" + t.file;
    if (isdir(rcsdir_path.c_str())) {
        error(0, 0, "cannot add file `%s' since the directory", t.fullname.c_str());
        error(0, 0, "`%s' already exists in the repository", rcsdir_path.c_str());
        error(1, 0, "illegal filename overlap");
    }

    // A wrapper's mode applies to this file only, not to the next argument.
    std::unique_ptr<char, decltype(&free)> wrapped(nullptr, free);
    const char *option = t.vers->options;
    if ((option == nullptr || option[0] == '\0') &&
        wrap_name_has(t.file.c_str(), WRAP_RCSOPTION)) {
        wrapped.reset(wrap_rcsoption(t.file.c_str(), 1));
        option = wrapped.get();
    }

    if (t.vers->nonbranch) {
        error(0, 0, "cannot add file on non-branch tag %s", cstr(t.vers->tag).c_str());
        ++run.err;
        return;
    }

    if (build_entry(t.repository, t.file.c_str(), option, run.message, t.entries,
                    t.vers->tag) != 0) {
        ++run.err;
        return;
    }
    ++run.added_files;
    if (!quiet) {
        const char *kind = wrap_name_has(t.file.c_str(), WRAP_TOZUB) ? "wrapper" : "file";
        if (t.vers->tag != nullptr)
            error(0, 0, "scheduling %s `%s' for addition on branch `%s'", kind,
                  t.fullname.c_str(), t.vers->tag);
        else
            error(0, 0, "scheduling %s `%s' for addition", kind, t.fullname.c_str());
    }
}

// Writes rev of the archive into the missing working file (made
// writable): 0 with *ts set, or 1. Nothing is written under -n.
int resurrect(add_target &t, const char *rev, char **ts)
{
    if (noexec)
        return 0;
    if (checkout_through_temp(t.vers->srcfile, t.file.c_str(), rev, t.vers->tag,
                              t.vers->options) != 0)
        return 1;
    xchmod(t.file.c_str(), 1);
    *ts = time_stamp(t.file.c_str());
    return 0;
}

// R1-R4: a file whose last revision is dead. false: the argument ends here
// (nothing to resurrect), without the directory step.
bool readd_dead_file(add_run &run, add_target &t, int &begin_added_files)
{
    if (t.vers->nonbranch) {
        error(0, 0, "cannot add file on non-branch tag %s", cstr(t.vers->tag).c_str());
        ++run.err;
        return true;
    }

    bool was_missing = t.vers->ts_user == nullptr;
    std::unique_ptr<char, decltype(&free)> ts(nullptr, free);
    if (was_missing) {
        std::unique_ptr<char, decltype(&free)> prev(
            previous_rev(t.vers->srcfile, t.vers->vn_rcs), free);
        if (prev == nullptr) {
            if (!really_quiet)
                error(0, 0, "File `%s' has no previous revision to resurrect.",
                      t.fullname.c_str());
            return false;
        }
        if (!quiet)
            error(0, 0, "Resurrecting file `%s' from revision %s.", t.fullname.c_str(),
                  prev.get());
        char *stamp = nullptr;
        if (resurrect(t, prev.get(), &stamp) != 0) {
            error(0, 0, "Failed to resurrect revision %s", prev.get());
            ++run.err;
        } else {
            ts.reset(stamp);
            write_letter(&t.finfo, 'U');
        }
    }

    if (!quiet) {
        if (t.vers->tag != nullptr)
            error(0, 0, "file `%s' will be added on branch `%s' from version %s",
                  t.fullname.c_str(), t.vers->tag, t.vers->vn_rcs);
        else
            error(0, 0, "Re-adding file `%s' (in place of dead revision %s).",
                  t.fullname.c_str(), t.vers->vn_rcs);
    }
    Register(t.entries, t.file.c_str(), "0", ts != nullptr ? ts.get() : t.vers->ts_user,
             t.vers->options, t.vers->tag, t.vers->date, nullptr);
    if (server_active && was_missing) {
        server_updated(&t.finfo, t.vers, SERVER_UPDATED, static_cast<mode_t>(-1), nullptr,
                       nullptr);
        ++begin_added_files;
    }
    ++run.added_files;
    return true;
}

// S1-S3: a file scheduled for removal whose working file is gone.
void resurrect_removed_file(add_run &run, add_target &t)
{
    std::string rev = t.vers->vn_user + 1;
    char *stamp = nullptr;
    int status = resurrect(t, rev.c_str(), &stamp);
    std::unique_ptr<char, decltype(&free)> ts(stamp, free);
    if (status != 0) {
        error(0, 0, "Failed to resurrect revision %s", rev.c_str());
        ++run.err;
    } else {
        // The letter is the file's status line and is written even under -q.
        write_letter(&t.finfo, 'U');
        if (!quiet)
            error(0, 0, "%s, version %s, resurrected", t.fullname.c_str(), rev.c_str());
    }
    Register(t.entries, t.file.c_str(), rev.c_str(), ts != nullptr ? ts.get() : "",
             t.vers->options, t.vers->tag, t.vers->date, nullptr);
    if (server_active)
        server_updated(&t.finfo, t.vers, SERVER_UPDATED, static_cast<mode_t>(-1), nullptr,
                       nullptr);
}

// Step 3: what the entry, the repository and the working file call for.
// false: the argument ends without the directory step.
bool decide(add_run &run, add_target &t, int &begin_added_files)
{
    Vers_TS *vers = t.vers;
    const char *name = t.fullname.c_str();
    bool present = vers->ts_user != nullptr;
    bool is_dir = isdir(t.file.c_str()) && !wrap_name_has(t.file.c_str(), WRAP_TOZUB);

    if (vers->vn_user == nullptr) {
        if (vers->vn_rcs == nullptr) {
            if (!present && !isdir(t.file.c_str())) {
                error(0, 0, "nothing known about %s", name);
                ++run.err;
            } else if (!is_dir) {
                add_new_file(run, t);
            }
            return true;
        }
        if (!RCS_isdead(vers->srcfile, vers->vn_rcs)) {
            error(0, 0, "%s added independently by second party", name);
            ++run.err;
            return true;
        }
        if (is_dir) {
            error(0, 0, "the directory `%s' cannot be added because a file of the", name);
            error(1, 0, "same name already exists in the repository.");
        }
        return readd_dead_file(run, t, begin_added_files);
    }

    if (strcmp(vers->vn_user, "0") == 0) {
        if (!quiet)
            error(0, 0, "%s has already been entered", name);
        ++run.err;
    } else if (vers->vn_user[0] == '-') {
        if (present) {
            error(0, 0, "%s should be removed and is still there (or is back again)", name);
            ++run.err;
        } else if (vers->vn_rcs == nullptr) {
            error(0, 0, "cannot resurrect %s; RCS file removed by second party", name);
            ++run.err;
        } else {
            resurrect_removed_file(run, t);
        }
    } else {
        if (!quiet)
            error(0, 0, "%s already exists, with version number %s", name, vers->vn_user);
        ++run.err;
    }
    return true;
}

// The directory of an argument: what comes before its last '/'.
std::string dir_of(const char *arg)
{
    const char *slash = strrchr(arg, '/');
    return slash == nullptr ? std::string() : std::string(arg, static_cast<size_t>(slash - arg));
}

// One argument, inside its directory, whose repository and open entries
// are given.
void add_one_local(add_run &run, const char *arg, const char *repository, List *entries)
{
    int begin_err = run.err;
    int begin_added_files = run.added_files;

    add_target t;
    t.fullname = arg;
    size_t slash = t.fullname.rfind('/');
    t.update_dir = slash == std::string::npos ? "" : t.fullname.substr(0, slash);
    t.file = slash == std::string::npos ? t.fullname : t.fullname.substr(slash + 1);
    t.repository = repository;
    t.entries = entries;
    t.finfo.file = t.file.c_str();
    t.finfo.update_dir = t.update_dir.c_str();
    t.finfo.fullname = t.fullname.c_str();
    t.finfo.repository = repository;
    t.finfo.entries = entries;
    t.finfo.rcs = nullptr;
    t.vers = Version_TS(&t.finfo, run.options, nullptr, nullptr, 1, 0);

    bool go_on = decide(run, t, begin_added_files);
    freevers_ts(&t.vers);

    if (go_on) {
        if (run.err == begin_err && isdir(t.file.c_str()) &&
            !wrap_name_has(t.file.c_str(), WRAP_TOZUB))
            run.err += add_directory(&t.finfo);
        else if (server_active && run.added_files != begin_added_files)
            server_checked_in(t.file.c_str(), t.update_dir.c_str(), repository);
    }
}

// Consecutive arguments in one directory share its entries, which are
// written back once for them all (each change is journalled as it is made).
void add_in_directory(add_run &run, const std::string &update_dir, char **argv, int count)
{
    saved_cwd cwd;
    if (save_cwd(&cwd) != 0)
        error_exit();
    if (!update_dir.empty() && ::chdir(update_dir.c_str()) < 0)
        error(1, errno, "could not chdir to %s", update_dir.c_str());

    wrap_add_file(".zubwrappers", 1);
    std::unique_ptr<char, decltype(&free)> repository(
        Name_Repository(nullptr, update_dir.c_str()), free);
    refuse_emptydir(repository.get());
    List *entries = Entries_Open(0, nullptr);
    for (int i = 0; i < count; ++i)
        add_one_local(run, argv[i], repository.get(), entries);
    Entries_Close(entries);
    restore_or_die(cwd);
}

} // namespace

int add(int argc, char **argv)
{
    if (argc == 1 || argc == -1)
        usage(add_usage);

    wrap_setup();

    add_run run;
    int c;
    optind = 0;
    while ((c = getopt(argc, argv, "+k:m:")) != -1) {
        switch (c) {
        case 'k':
            free(run.options);
            run.options = RCS_check_kflag(optarg);
            break;
        case 'm':
            free(run.message);
            run.message = xstrdup(optarg);
            break;
        default:
            usage(add_usage);
        }
    }
    argc -= optind;
    argv += optind;
    if (argc <= 0)
        usage(add_usage);
    // add walks its arguments itself, so it makes the check the recursion
    // makes for the other commands: a client names files of its own tree.
    if (server_active)
        for (int i = 0; i < argc; ++i)
            server_pathname_check(argv[i]);

    argc = filter_arguments(run, argc, argv);

    if (current_parsed_root->isremote)
        return add_remote(run, argc, argv);

    for (int i = 0; i < argc;) {
        std::string dir = dir_of(argv[i]);
        int j = i + 1;
        while (j < argc && dir_of(argv[j]) == dir)
            ++j;
        add_in_directory(run, dir, argv + i, j - i);
        i = j;
    }

    if (run.added_files != 0 && !really_quiet)
        error(0, 0, "use '%s commit' to add %s permanently", program_name,
              run.added_files == 1 ? "this file" : "these files");
    return run.err;
}

int build_entry(const char *, const char *user, const char *options, const char *message,
                List *entries, const char *tag)
{
    if (noexec)
        return 0;

    std::string path = std::string("ZUB/") + user + ",t";
    FILE *fp = open_file(path.c_str(), "w+");
    if (message != nullptr) {
        size_t len = strlen(message);
        if (len > 0 && fwrite(message, 1, len, fp) != len) {
            int save = errno;
            fclose(fp);
            error(1, save, "cannot write to %s", path.c_str());
        }
    }
    if (fclose(fp) == EOF)
        error(1, errno, "cannot close %s", path.c_str());

    std::string initial = std::string("Initial ") + user;
    Register(entries, user, "0", initial.c_str(), options, tag, nullptr, nullptr);
    return 0;
}

int add_directory(struct file_info *finfo)
{
    const char *dir = finfo->file;
    if (strchr(dir, '/') != nullptr) {
        error(0, 0, "directory %s not added; must be a direct sub-directory", dir);
        return 1;
    }
    // An Attic holds the parent's removed files; a directory of that name
    // would have its archives read as those.
    if (strcmp(dir, "ZUB") == 0 || strcmp(dir, "Attic") == 0) {
        error(0, 0, "cannot add a `%s' directory", dir);
        return 1;
    }

    char *tag = nullptr;
    char *date = nullptr;
    int nonbranch = 0;
    ParseTag(&tag, &date, &nonbranch);
    std::unique_ptr<char, decltype(&free)> tag_owner(tag, free), date_owner(date, free);

    fileattr_startdir(finfo->repository);
    std::unique_ptr<char, decltype(&free)> attrs(fileattr_getall(nullptr), free);
    fileattr_free();

    saved_cwd cwd;
    if (save_cwd(&cwd) != 0)
        return 1;
    if (::chdir(dir) < 0) {
        error(0, errno, "cannot chdir to %s", finfo->fullname);
        return 1;
    }

    int result = 0;
    std::string rcsdir = std::string(finfo->repository) + "/" + dir;
    std::string notice;
    bool done = false;

    if (!server_active && isfile("ZUB")) {
        error(0, 0, "%s/%s already exists", finfo->fullname, "ZUB");
        done = true;
    } else if (isfile(rcsdir.c_str()) && !isdir(rcsdir.c_str())) {
        error(0, 0, "%s is not a directory; %s not added", rcsdir.c_str(), finfo->fullname);
        result = 1;
        done = true;
    }

    if (!done) {
        notice = "Directory " + rcsdir + " added to the repository\n";
        if (tag != nullptr)
            notice += std::string("--> Using per-directory sticky tag `") + tag + "'\n";
        if (date != nullptr)
            notice += std::string("--> Using per-directory sticky date `") + date + "'\n";

        if (!isfile(rcsdir.c_str())) {
            bool made = true;
            if (!noexec) {
                mode_t omask = umask(zubumask);
                int rc = ::mkdir(rcsdir.c_str(), 0777);
                int save = errno;
                umask(omask);
                if (rc < 0) {
                    made = false;
                    // Someone else made it since the test: it is theirs,
                    // with their loginfo run.
                    if (save != EEXIST) {
                        error(0, save, "cannot mkdir %s", rcsdir.c_str());
                        result = 1;
                        done = true;
                    } else if (!isdir(rcsdir.c_str())) {
                        error(0, 0, "%s is not a directory; %s not added", rcsdir.c_str(),
                              finfo->fullname);
                        result = 1;
                        done = true;
                    }
                }
            }
            if (made) {
                fileattr_startdir(rcsdir.c_str());
                fileattr_setall(nullptr, attrs.get());
                fileattr_write();
                fileattr_free();

                // Nothing was made under -n, so there is nothing to announce.
                if (!noexec) {
                    List *ulist = getlist();
                    Node *p = getnode();
                    p->type = UPDATE;
                    p->delproc = update_delproc;
                    p->key = xstrdup("- New directory");
                    auto *li = static_cast<logfile_info *>(xmalloc(sizeof(logfile_info)));
                    li->type = T_TITLE;
                    li->tag = xstrdup(tag);
                    li->rev_old = nullptr;
                    li->rev_new = nullptr;
                    p->data = li;
                    addnode(ulist, p);
                    Update_Logfile(rcsdir.c_str(), notice.c_str(), nullptr, ulist);
                    dellist(&ulist);
                }
            }
        }
    }

    if (!done && !server_active)
        Create_Admin(".", finfo->fullname, rcsdir.c_str(), tag, date, nonbranch, 0, 1);
    // The client makes its ZUB directory, with this tag, on this response
    // only: a directory that was not added gets none.
    if (!done && server_active)
        server_set_sticky(finfo->fullname, rcsdir.c_str(), tag, date, nonbranch);

    restore_or_die(cwd);
    if (!done) {
        Subdir_Register(finfo->entries, nullptr, dir);
        if (!really_quiet)
            zub_output(notice.c_str(), 0);
    }
    return result;
}
