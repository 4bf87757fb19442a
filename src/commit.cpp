// The commit command: option parsing, the client's scan of the working copy,
// and the local check pass with its commitinfo programs. The commit pass
// that writes the archives is in commit_pass.cpp.

#include "commit.h"
#include "commit_state.h"

#include <pwd.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "client.h"
#include "error.h"
#include "filesubr.h"
#include "globals.h"
#include "ignore.h"
#include "lock.h"
#include "logmsg.h"
#include "parseinfo.h"
#include "rcs.h"
#include "records.h"
#include "root.h"
#include "run.h"
#include "server.h"
#include "subr.h"
#include "update.h"
#include "valtags.h"
#include "wrapper.h"
#include "zub.h"

namespace commit_run {
// Heap string owned here. A new -m or -F frees the previous text first, and its value can outlast
// one call of commit, because commit does not clear it at the start.
char *saved_message;
// The -r argument as a heap string. Its first character decides its meaning throughout: a digit
// makes it a revision number, and anything else is a symbolic tag.
char *saved_tag;
// Nonzero when -r is numeric. It is passed on to the lock, recursion and classification calls.
int aflag;
int force_ci;
// Borrowed from saved_tag and not to be freed. It is set when no file arguments were given, so
// that naming single files leaves it null.
char *write_dirtag;
int write_dirnonbranch;
// One node per directory with files to commit, keyed by dir_key and holding a master_lists. The
// check pass fills it, and it lives until the commit pass is over.
List *mulist;
int got_message;
char *sbranch;
int maxrev;
} // namespace commit_run

using namespace commit_run;

namespace {

const char *const commit_usage[] = {
    "Usage: %s %s [-Rlf] [-m msg | -F logfile] [-r rev] files...\n",
    "    -R          Process directories recursively.\n",
    "    -l          Local directory only (not recursive).\n",
    "    -f          Force the file to be committed; disables recursion.\n",
    "    -F logfile  Read the log message from file.\n",
    "    -m msg      Log message.\n",
    "    -r rev      Commit to this branch or trunk revision.\n",
    "(Specify the --help global option for a list of other help options)\n",
    nullptr,
};

// The -F argument as given.
const char *logfile;
// The change list whose commitinfo programs are running.
List *saved_ulist;
// The scan state that find_ignproc adds to.
find_data *find_data_static;

// Null gives false, so callers can pass a tag that may be absent. The negated test therefore
// covers both "no tag" and "symbolic tag". The cast keeps isdigit defined for bytes above 127.
bool starts_with_digit(const char *s)
{
    return s != nullptr && isdigit(static_cast<unsigned char>(s[0]));
}

// The strings are copied, so the record does not depend on the Vers_TS its caller frees soon
// after. update_delproc releases it.
logfile_info *new_logfile_info(Ctype type, const char *tag, const char *rev_old)
{
    auto *li = static_cast<logfile_info *>(xmalloc(sizeof(logfile_info)));
    li->type = type;
    li->tag = xstrdup(tag);
    li->rev_old = xstrdup(rev_old);
    li->rev_new = nullptr;
    return li;
}

// Appends a node of type UPDATE; a duplicate key is dropped.
void append_node(List *list, const char *key, void *data, void (*delproc)(Node *))
{
    Node *p = getnode();
    p->type = UPDATE;
    p->key = xstrdup(key);
    p->data = data;
    p->delproc = delproc;
    if (addnode(list, p) != 0)
        freenode(p);
}

// ---- Option clean-up ----

// A numeric -r: every trailing '.' goes, then leading zeros of the first
// field (01.5 is 1.5; 1.05 stays).
void clean_numeric_tag(char *tag)
{
    // Dots go first, so that len is already the final length when the zeros are shifted out. A
    // zero is skipped only if a digit follows: "007.2." becomes "7.2", while "0.5" keeps its zero.
    // The memmove moves len - skip + 1 bytes to take the terminator along.
    size_t len = strlen(tag);
    while (len > 0 && tag[len - 1] == '.')
        tag[--len] = '\0';
    size_t skip = 0;
    while (tag[skip] == '0' && isdigit(static_cast<unsigned char>(tag[skip + 1])))
        ++skip;
    if (skip > 0)
        memmove(tag, tag + skip, len - skip + 1);
}

// ---- Client scan ----

Dtype find_dirent_proc(void *callerdat, const char *dir, const char *, const char *update_dir,
                       List *)
{
    auto *find = static_cast<find_data *>(callerdat);
    if (!isdir(dir))
        return R_SKIP_ALL;
    // A list still here belongs to an earlier directory, and its names must not count as known
    // files in this one. ignlist is created only here, so it stays null until a directory has been
    // entered, and the file and filesdone steps then skip the search for unknown files.
    if (find->ignlist != nullptr)
        dellist(&find->ignlist);
    find->ignlist = getlist();
    if (!quiet)
        error(0, 0, "Examining %s", update_dir);
    return R_PROCESS;
}

// Called back by ignore_files with no closure argument, which is why it reaches the scan through
// find_data_static. It pushes onto the front of the list, so commit_remote handles the last name
// found first. The strings are copies, since the repository pointer is valid only during the
// callback.
void find_ignproc(const char *file, const char *dir)
{
    auto *q = static_cast<question *>(xmalloc(sizeof(question)));
    q->dir = xstrdup(dir);
    q->repos = xstrdup(find_data_static->repository);
    q->file = xstrdup(file);
    q->next = find_data_static->questionables;
    find_data_static->questionables = q;
}

int find_filesdoneproc(void *callerdat, int err, const char *repository,
                       const char *update_dir, List *entries)
{
    auto *find = static_cast<find_data *>(callerdat);
    // find_ignproc copies this pointer's text, so it must be set before ignore_files runs. It is
    // cleared afterwards because the string belongs to the caller.
    find->repository = repository;
    if (find->ignlist != nullptr) {
        find_data_static = find;
        ignore_files(find->ignlist, entries, update_dir, find_ignproc);
        dellist(&find->ignlist);
    }
    find->repository = nullptr;
    return err;
}

// Decides from the working copy alone whether a file has something to commit. Files that do are
// queued in find->ulist under their full name. A return of 1 marks an error that makes
// commit_remote stop before it contacts the server.
int find_fileproc(void *callerdat, struct file_info *finfo)
{
    auto *find = static_cast<find_data *>(callerdat);
    // The name is recorded before any check can return, so a file that fails below is still known
    // to ignore_files and is not reported again as an unknown one.
    if (find->ignlist != nullptr) {
        Node *p = getnode();
        p->type = FILES;
        p->key = xstrdup(finfo->file);
        if (addnode(find->ignlist, p) != 0)
            freenode(p);
    }

    // Version_TS gets a copy without repository and archive, which confines it to the entry and
    // the working file. The caller's finfo stays untouched.
    struct file_info xfinfo = *finfo;
    xfinfo.repository = nullptr;
    xfinfo.rcs = nullptr;
    Vers_TS *vers = Version_TS(&xfinfo, nullptr, saved_tag, nullptr, 0, 0);
    // Frees vers on each of the return paths below.
    std::unique_ptr<Vers_TS *, void (*)(Vers_TS **)> owner(&vers, freevers_ts);

    Ctype status;
    if (vers->vn_user == nullptr) {
        if (vers->ts_user == nullptr)
            error(0, 0, "nothing known about `%s'", finfo->fullname);
        else
            error(0, 0, "use `%s add' to create an entry for %s", program_name, finfo->fullname);
        return 1;
    }
    // The entry's version text carries the state: a leading '-' is a scheduled removal, a plain
    // "0" a scheduled addition, and other text an existing revision.
    if (vers->vn_user[0] == '-') {
        if (vers->ts_user != nullptr) {
            error(0, 0, "`%s' should be removed and is still there (or is back again)",
                  finfo->fullname);
            return 1;
        }
        status = T_REMOVED;
    } else if (strcmp(vers->vn_user, "0") == 0) {
        if (vers->ts_user == nullptr) {
            if (!really_quiet)
                error(0, 0, "warning: new-born %s has disappeared", finfo->fullname);
            status = T_REMOVE_ENTRY;
        } else
            status = T_ADDED;
    } else if (vers->ts_user != nullptr && vers->ts_rcs != nullptr &&
               (find->force || strcmp(vers->ts_user, vers->ts_rcs) != 0)) {
        status = T_MODIFIED;
    } else
        return 0;

    append_node(find->ulist, finfo->fullname, new_logfile_info(status, vers->tag, nullptr),
                update_delproc);
    // Counts even when append_node dropped a duplicate, so this is an upper limit for the size of
    // argv. commit_remote counts again while it fills the array.
    find->argc++;
    return 0;
}

// Stores the node's key itself, not a copy, so argv is usable only as long as ulist exists.
int copy_ulist(Node *node, void *closure)
{
    auto *find = static_cast<find_data *>(closure);
    find->argv[find->argc++] = node->key;
    return 0;
}

// Keeps a message the server refused, so that the user need not type it again.
void save_message_aside()
{
    char *fname = nullptr;
    FILE *fp = zub_temp_file(&fname);
    if (fp == nullptr)
        error(1, errno, "cannot create temporary file %s", fname != nullptr ? fname : "(null)");
    size_t len = strlen(saved_message);
    if (fwrite(saved_message, 1, len, fp) != len)
        error(1, errno, "cannot write temporary file %s", fname);
    if (fclose(fp) < 0)
        error(0, errno, "cannot close temporary file %s", fname);
    error(0, 0, "saving log message in %s", fname);
    free(fname);
}

// Scans the working copy, then sends the arguments, the files and finally the request. Nothing is
// sent if the scan finds an error or no file to commit.
int commit_remote(int argc, char **argv, int local)
{
    ign_setup();
    find_data find = {};
    find.ulist = getlist();
    // Either -f or -r makes unchanged files eligible, as -r may put the same contents on another
    // branch or revision.
    find.force = force_ci || saved_tag != nullptr;

    int err = start_recursion(find_fileproc, find_filesdoneproc, find_dirent_proc, nullptr, &find,
                              argc, argv, local, WHICH_WORKDIR, 0, LOCKTYPE_NONE, nullptr, 0,
                              nullptr);
    if (err)
        error(1, 0, "correct above errors first!");

    if (find.argc == 0) {
        dellist(&find.ulist);
        return 0;
    }
    if (static_cast<size_t>(find.argc) > SIZE_MAX / sizeof(char *)) {
        dellist(&find.ulist);
        return 0;
    }
    find.argv = static_cast<char **>(xmalloc(static_cast<size_t>(find.argc) * sizeof(char *)));
    // The count restarts at zero to serve as copy_ulist's write index, and ends as the exact
    // number of names.
    find.argc = 0;
    walklist(find.ulist, copy_ulist, &find);

    // The connection must exist before supported_request is asked below. Opening it ahead of the
    // editor also means that a failure to connect costs the user no typed message.
    start_server();

    if (use_editor)
        do_editor(".", &saved_message, nullptr, find.ulist);
    // A missing message travels as empty text, so the server gets a -m in either case.
    option_with_arg("-m", saved_message != nullptr ? saved_message : "");

    while (find.questionables != nullptr) {
        question *q = find.questionables;
        // A name with a newline cannot travel in a request line.
        bool sendable = strchr(q->dir, '\n') == nullptr && strchr(q->repos, '\n') == nullptr &&
                        strchr(q->file, '\n') == nullptr;
        // An unknown file is either shown here or handed to the server. For dir "lib" and file
        // "x.o" the local form is "? lib/x.o", and the sent form names "Directory lib", its
        // repository line and "Questionable x.o". An empty dir is left out of the first and
        // becomes "." in the second.
        if (ign_inhibit_server || !sendable || !supported_request("Questionable")) {
            std::string line = std::string("? ") + (q->dir[0] != '\0' ? std::string(q->dir) + "/" : "") +
                               q->file + "\n";
            zub_output(line.c_str(), 0);
        } else {
            std::string req = std::string("Directory ") + (q->dir[0] != '\0' ? q->dir : ".") + "\n" +
                              q->repos + "\nQuestionable " + q->file + "\n";
            send_to_server(req.c_str(), 0);
        }
        find.questionables = q->next;
        free(q->dir);
        free(q->repos);
        free(q->file);
        free(q);
    }

    if (local)
        send_arg("-l");
    if (force_ci)
        send_arg("-f");
    option_with_arg("-r", saved_tag);
    // Ends the options, so a file name that starts with '-' is not read as one.
    send_arg("--");

    send_files(find.argc, find.argv, local, 0, find.force ? 2u : 0u);
    send_file_names(find.argc, find.argv, 0);
    // The array goes first and the list second, because the array's elements are the list's keys.
    // Both must last through send_files and send_file_names above.
    free(find.argv);
    dellist(&find.ulist);

    // The request comes last: the arguments and files sent before it are what the server works on.
    send_to_server("ci\n", 0);
    err = get_responses_and_close();
    // Limited to messages from the editor, since text given by -m or -F is still in the user's
    // hands.
    if (err != 0 && use_editor && saved_message != nullptr)
        save_message_aside();
    return err;
}

// ---- Check pass ----

Dtype check_direntproc(void *, const char *dir, const char *, const char *update_dir, List *)
{
    if (!isdir(dir))
        return R_SKIP_ALL;
    if (!quiet)
        error(0, 0, "Examining %s", update_dir);
    return R_PROCESS;
}

// The one directory of ZUBROOT that must stay empty.
bool is_emptydir_repository(const char *repository)
{
    // With root "/r", "/r/ZUBROOT/Emptydir" has slashes at indexes 2 and 10 and the last name at
    // 11, that is rootlen + 9. Each test runs only after the one before it matched, so no index
    // passes the end of a shorter string.
    const char *root = current_parsed_root->directory;
    size_t rootlen = strlen(root);
    return strncmp(repository, root, rootlen) == 0 && repository[rootlen] == '/' &&
           strncmp(repository + rootlen + 1, "ZUBROOT", 7) == 0 &&
           repository[rootlen + 8] == '/' && strcmp(repository + rootlen + 9, "Emptydir") == 0;
}

// The refusals of a file about to be committed, in the order users meet
// them; 1 after the first one.
int refuse_file(struct file_info *finfo, Ctype status, Vers_TS *vers)
{
    // A numeric -r overrides what is sticky on the file, so the date and branch tests apply only
    // without one.
    if (!starts_with_digit(saved_tag)) {
        if (vers->date != nullptr) {
            error(0, 0, "cannot commit with sticky date for file `%s'", finfo->fullname);
            return 1;
        }
        if (status == T_MODIFIED && vers->tag != nullptr && !RCS_isbranch(finfo->rcs, vers->tag)) {
            error(0, 0, "sticky tag `%s' for file `%s' is not a branch", vers->tag,
                  finfo->fullname);
            return 1;
        }
    }
    if (status == T_CONFLICT && !force_ci) {
        error(0, 0, "file `%s' had a conflict and has not been modified", finfo->fullname);
        return 1;
    }
    // Only a warning: the text may contain such lines on purpose, so the commit goes on.
    if (status == T_MODIFIED && !force_ci && file_has_markers(finfo))
        error(0, 0, "warning: file `%s' seems to still contain conflict indicators",
              finfo->fullname);
    if (status == T_REMOVED) {
        if (vers->ts_user != nullptr) {
            error(0, 0, "`%s' should be removed and is still there (or is back again)",
                  finfo->fullname);
            return 1;
        }
        // After a numeric -r, vers->tag holds that revision, so this refuses a removal both for a
        // numeric sticky tag and for a numeric -r.
        if (starts_with_digit(vers->tag)) {
            error(0, 0, "cannot remove file `%s' which has a numeric sticky tag of `%s'",
                  finfo->fullname, vers->tag);
            return 1;
        }
    }
    if (status == T_ADDED) {
        // An archive without revisions is what a killed add leaves; it
        // stands for no archive.
        RCSNode *rcs = finfo->rcs;
        // With no tag the addition goes to the trunk, which is possible if there is no usable
        // archive or its head is dead, as after a removal. A numeric tag may have at most one dot:
        // "2.1" passes, "1.5.2" is refused.
        if (vers->tag == nullptr) {
            if (rcs != nullptr && rcs->head != nullptr && !RCS_isdead(rcs, rcs->head)) {
                error(0, 0, "cannot add file `%s' when RCS file `%s' already exists",
                      finfo->fullname, rcs->path);
                return 1;
            }
        } else if (starts_with_digit(vers->tag) && numdots(vers->tag) > 1) {
            error(0, 0, "cannot add file `%s' with revision `%s'; must be on trunk",
                  finfo->fullname, vers->tag);
            return 1;
        }
    }
    return 0;
}

// Finds or creates the directory's pair of lists. It is called only for a file that passed its
// checks, so a directory without one gets no node, and check_filesdoneproc then runs no program
// for it.
master_lists *directory_lists(const char *update_dir)
{
    const char *key = dir_key(update_dir);
    Node *p = findnode(mulist, key);
    if (p != nullptr)
        return static_cast<master_lists *>(p->data);
    auto *ml = static_cast<master_lists *>(xmalloc(sizeof(master_lists)));
    ml->ulist = getlist();
    ml->cilist = getlist();
    append_node(mulist, key, ml, masterlist_delproc);
    return ml;
}

// Checks one file and, if it may be committed, records it twice: in ulist for the commitinfo
// programs and in cilist with the details of its commit. Nonzero stops the whole commit before the
// second pass.
int check_fileproc(void *, struct file_info *finfo)
{
    if (finfo->repository == nullptr) {
        error(0, 0, "nothing known about `%s'", finfo->fullname);
        return 1;
    }
    if (is_emptydir_repository(finfo->repository))
        error(1, 0, "cannot check in to %s", finfo->repository);

    Vers_TS *vers = nullptr;
    Ctype status = classify_file_internal(finfo, &vers);
    std::unique_ptr<Vers_TS *, void (*)(Vers_TS **)> owner(&vers, freevers_ts);
    // -f turns an unchanged file into a modified one before the switch, which would otherwise drop
    // it silently.
    if (force_ci && status == T_UPTODATE)
        status = T_MODIFIED;

    switch (status) {
    case T_UNKNOWN:
        error(0, 0, "nothing known about `%s'", finfo->fullname);
        return 1;
    case T_NEEDS_MERGE:
    case T_CHECKOUT:
    case T_PATCH:
    case T_REMOVE_ENTRY:
        error(0, 0, "Up-to-date check failed for `%s'", finfo->fullname);
        return 1;
    case T_UPTODATE:
        return 0;
    case T_CONFLICT:
    case T_MODIFIED:
    case T_ADDED:
    case T_REMOVED:
        break;
    default:
        error(0, 0, "ZUB internal error: unknown status %d", static_cast<int>(status));
        return 0;
    }

    if (refuse_file(finfo, status, vers))
        return 1;

    master_lists *ml = directory_lists(finfo->update_dir);
    append_node(ml->ulist, finfo->file, new_logfile_info(status, vers->tag, vers->vn_rcs),
                update_delproc);

    auto *ci = static_cast<commit_info *>(xmalloc(sizeof(commit_info)));
    ci->status = status;
    // No tag leaves rev null, and a numeric tag is itself the revision. A symbolic tag is resolved
    // to its branch through the archive, or leaves rev null when there is none. The tag is kept
    // separately in ci->tag.
    if (vers->tag == nullptr)
        ci->rev = nullptr;
    else if (starts_with_digit(vers->tag))
        ci->rev = xstrdup(vers->tag);
    else
        ci->rev = finfo->rcs != nullptr ? RCS_whatbranch(finfo->rcs, vers->tag) : nullptr;
    ci->tag = xstrdup(vers->tag);
    ci->options = vers->options != nullptr && vers->options[0] != '\0' ? xstrdup(vers->options)
                                                                        : nullptr;
    append_node(ml->cilist, finfo->file, ci, ci_delproc);
    return 0;
}

// Adds the file's name to the command that precommit_proc has set up, so it must run between
// run_setup_expanded and run_exec.
int precommit_list_proc(Node *p, void *)
{
    const auto *li = static_cast<const logfile_info *>(p->data);
    if (li->type == T_ADDED || li->type == T_MODIFIED || li->type == T_REMOVED)
        run_arg(p->key);
    return 0;
}

int precommit_proc(const char *repository, const char *filter)
{
    // For an absolute path the program's existence is checked first, which gives a clear message.
    // Only the part up to the first blank counts: "/bin/check -v" tests "/bin/check". Other
    // filters go straight to the run.
    if (filter[0] == '/') {
        std::string word(filter, strcspn(filter, " \t"));
        char *program = expand_path(word.c_str(), "commitinfo", 0);
        if (program == nullptr)
            return 1;
        if (!isfile(program)) {
            error(0, errno, "cannot find pre-commit filter `%s'", program);
            free(program);
            return 1;
        }
        free(program);
    }
    // Split before expansion: no value can add or split an argument.
    if (run_setup_expanded(filter, "commitinfo") != 0)
        return 1;
    // The repository follows the filter's own arguments, and the file names come after it.
    run_arg(repository);
    walklist(saved_ulist, precommit_list_proc, nullptr);
    // The flag makes the program run under -n too, so a trial run still shows whether the check
    // would pass.
    int status = run_exec(nullptr, nullptr, nullptr, RUNF_EVEN_IF_NOEXEC);
    // A program that could not even be started approves nothing.
    return status < 0 ? 1 : status;
}

int check_filesdoneproc(void *, int err, const char *repository, const char *update_dir,
                        List *)
{
    Node *p = findnode(mulist, dir_key(update_dir));
    if (p == nullptr)
        return err;
    // precommit_proc is given no closure, so the list reaches it through this variable. It is
    // borrowed from mulist.
    saved_ulist = static_cast<master_lists *>(p->data)->ulist;
    if (list_isempty(saved_ulist))
        return err;
    int n = Parse_Info("commitinfo", repository, precommit_proc, PIOPT_ALL | PIOPT_RAW);
    if (n > 0) {
        error(0, 0, "Pre-commit check failed");
        // Added to err rather than replacing it, so earlier failures still count and commit_local
        // stops.
        err += n;
    }
    return err;
}

// Works in two passes over the same arguments. The first changes nothing and must succeed for all
// files before the second starts writing, so a refused file does not leave the others half
// committed.
int commit_local(int argc, char **argv, int local)
{
    if (saved_tag != nullptr)
        tag_check_valid(saved_tag, argc, argv, local, aflag, const_cast<char *>(""));
    write_dirtag = argc == 0 ? saved_tag : nullptr;
    wrap_setup();
    // The locks are taken before the check and held through both passes, so the archives that were
    // checked are the ones written. That is why both recursions ask for LOCKTYPE_NONE.
    lock_tree_for_write(argc, argv, local, WHICH_WORKDIR, aflag);

    mulist = getlist();
    int err = start_recursion(check_fileproc, check_filesdoneproc, check_direntproc, nullptr,
                              nullptr, argc, argv, local, WHICH_WORKDIR, aflag, LOCKTYPE_NONE,
                              nullptr, 1, nullptr);
    if (err) {
        // The locks are given up here because the error below ends the run.
        Lock_Cleanup();
        error(1, 0, "correct above errors first!");
    }

    write_dirnonbranch = 0;
    // Under -n the check and its programs have run, but no archive is written.
    if (!noexec)
        err = start_recursion(commit_fileproc, commit_filesdoneproc, commit_direntproc,
                              commit_dirleaveproc, nullptr, argc, argv, local, WHICH_WORKDIR,
                              aflag, LOCKTYPE_NONE, nullptr, 1, nullptr);

    Lock_Cleanup();
    dellist(&mulist);

    if (server_active)
        return err;
    // Changes are detected by comparing timestamps, so an edit made within the same second as the
    // registration could go unnoticed. Waiting here prevents that.
    if (last_register_time)
        sleep_past(last_register_time);
    return err;
}

} // namespace

void update_delproc(Node *p)
{
    auto *li = static_cast<logfile_info *>(p->data);
    free(li->tag);
    free(li->rev_old);
    free(li->rev_new);
    free(li);
}

void ci_delproc(Node *p)
{
    auto *ci = static_cast<commit_info *>(p->data);
    free(ci->rev);
    free(ci->tag);
    free(ci->options);
    free(ci);
}

// Releases a directory's two lists along with their nodes, so deleting mulist frees everything the
// check pass gathered.
void masterlist_delproc(Node *p)
{
    auto *ml = static_cast<master_lists *>(p->data);
    dellist(&ml->ulist);
    dellist(&ml->cilist);
    free(ml);
}

// Classifies a file against the revision -r asks for. The caller owns *vers and must free it. A
// numeric -r needs up to two classifications, and *vers is freed between them so that the first
// result does not leak.
Ctype classify_file_internal(struct file_info *finfo, Vers_TS **vers)
{
    // The destructor restores the three flags on both returns. They are raised meanwhile to keep
    // Classify_File quiet, as check_fileproc prints its own messages.
    struct saved_flags {
        int noexec_, quiet_, really_quiet_;
        ~saved_flags()
        {
            noexec = noexec_;
            quiet = quiet_;
            really_quiet = really_quiet_;
        }
    } saved{noexec, quiet, really_quiet};
    noexec = quiet = really_quiet = 1;

    Ctype status;
    if (!starts_with_digit(saved_tag)) {
        return Classify_File(finfo, saved_tag, nullptr, nullptr, 1, 0, vers, 0);
    } else if (numdots(saved_tag) < 2) {
        // A trunk revision: the file must be current on the trunk first.
        status = Classify_File(finfo, nullptr, nullptr, nullptr, 1, aflag, vers, 0);
        // Other results, such as T_NEEDS_MERGE, stand and lead to a refusal. For these three the
        // file is tried against the revision itself. T_UPTODATE followed by T_REMOVE_ENTRY gives
        // T_MODIFIED, so an unchanged file can still be committed under a new number.
        if (status == T_UPTODATE || status == T_MODIFIED || status == T_ADDED) {
            freevers_ts(vers);
            Ctype xstatus = Classify_File(finfo, saved_tag, nullptr, nullptr, 1, aflag, vers, 0);
            if (xstatus == T_REMOVE_ENTRY)
                status = T_MODIFIED;
            else if (status == T_MODIFIED && xstatus == T_CONFLICT)
                status = T_MODIFIED;
            else
                status = xstatus;
        }
    } else {
        std::string xtag = saved_tag;
        if (numdots(xtag.c_str()) % 2 == 1)
            xtag.resize(xtag.rfind('.'));
        status = Classify_File(finfo, xtag.c_str(), nullptr, nullptr, 1, aflag, vers, 0);
        if ((status == T_REMOVE_ENTRY || status == T_CONFLICT) &&
            xtag.find('.') != std::string::npos) {
            xtag.resize(xtag.rfind('.'));
            freevers_ts(vers);
            status = Classify_File(finfo, xtag.c_str(), nullptr, nullptr, 1, aflag, vers, 0);
            if (status == T_UPTODATE || status == T_REMOVE_ENTRY)
                status = T_MODIFIED;
        }
    }
    free((*vers)->tag);
    (*vers)->tag = xstrdup(saved_tag);
    return status;
}

// Parses the options, settles the message and tag, and hands over to the remote or the local
// commit. It can run more than once in a process, so the option state is reset first.
int commit(int argc, char **argv)
{
    if (argc == -1)
        usage(commit_usage);

    // Looks at who called rather than at the effective user, so an ordinary user who became root
    // may commit while a root login may not. With a remote root this check is skipped here.
    if (geteuid() == 0 && !current_parsed_root->isremote) {
        const char *caller = getcaller();
        struct passwd *pw = getpwnam(caller);
        if (pw == nullptr)
            error(1, 0, "your apparent username (%s) is unknown to this system", caller);
        if (pw->pw_uid == 0)
            error(1, 0, "'root' is not allowed to commit files");
    }

    int local = 0;
    // Only this run's options decide whether -m and -F clash: an earlier
    // root's pass may have left a message behind.
    bool message_option = false;
    logfile = nullptr;
    force_ci = 0;
    aflag = 0;
    // Zero makes GNU getopt start afresh, and the '+' in the option string makes it stop at the
    // first file name.
    optind = 0;
    int c;
    while ((c = getopt(argc, argv, "+nlRm:fF:r:")) != -1) {
        switch (c) {
        case 'n':
            if (!server_active)
                error(0, 0, "the `-n' option is obsolete");
            break;
        case 'm':
            use_editor = 0;
            free(saved_message);
            saved_message = xstrdup(optarg);
            message_option = true;
            break;
        case 'r':
            free(saved_tag);
            saved_tag = xstrdup(optarg);
            break;
        case 'l': local = 1; break;
        case 'R': local = 0; break;
        // -f also turns recursion off, but the last option wins: "-f -R" recurses, "-R -f" does
        // not.
        case 'f':
            force_ci = 1;
            local = 1;
            break;
        case 'F':
            use_editor = 0;
            logfile = optarg;
            break;
        default: usage(commit_usage);
        }
    }
    argc -= optind;
    argv += optind;

    // Must come before the hand-over below, since both paths use the cleaned tag and the local one
    // depends on aflag.
    if (starts_with_digit(saved_tag)) {
        aflag = 1;
        clean_numeric_tag(saved_tag);
    }

    if (logfile != nullptr) {
        if (message_option)
            error(1, 0, "cannot specify both a message and a log file");
        // A client reads its log file itself and sends the text; a path
        // from it would name a file of the server's host.
        if (server_active)
            error(1, 0, "a log file cannot be read by the server");
        // The buffer and its size must agree when get_file receives them, so the old message is
        // freed and both start from nothing.
        free(saved_message);
        saved_message = nullptr;
        size_t size = 0, len = 0;
        get_file(logfile, logfile, "r", &saved_message, &size, &len);
    }

    if (current_parsed_root->isremote)
        return commit_remote(argc, argv, local);
    return commit_local(argc, argv, local);
}
