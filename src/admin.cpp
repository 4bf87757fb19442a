// The admin command: its options and their checks, the group rule, the
// client's requests, and the per-file application of the options to one
// archive, written once.

#include "admin.h"

#include <getopt.h>
#include <grp.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "client.h"
#include "error.h"
#include "filesubr.h"
#include "globals.h"
#include "ignore.h"
#include "lock.h"
#include "rcs.h"
#include "records.h"
#include "root.h"
#include "server.h"
#include "subr.h"
#include "wrapper.h"
#include "zub.h"

namespace {

const char *const admin_usage[] = {
    "Usage: %s %s [options] files...\n",
    "\t-a users   Append (comma-separated) user names to access list.\n",
    "\t-A file    Append another file's access list.\n",
    "\t-b[rev]    Set default branch (highest branch on trunk if omitted).\n",
    "\t-c string  Set comment leader.\n",
    "\t-e[users]  Remove (comma-separated) user names from access list\n",
    "\t           (all names if omitted).\n",
    "\t-I         Run interactively.\n",
    "\t-k subst   Set keyword substitution mode:\n",
    "\t   kv   (Default) Substitute keyword and value.\n",
    "\t   kvl  Substitute keyword, value, and locker (if any).\n",
    "\t   k    Substitute keyword only.\n",
    "\t   o    Preserve original string.\n",
    "\t   b    Like o, but mark file as binary.\n",
    "\t   v    Substitute value only.\n",
    "\t-l[rev]    Lock revision (latest revision on branch,\n",
    "\t           latest revision on trunk if omitted).\n",
    "\t-L         Set strict locking.\n",
    "\t-m rev:msg  Replace revision's log message.\n",
    "\t-n tag[:[rev]]  Tag branch or revision.  If :rev is omitted,\n",
    "\t                delete the tag; if rev is omitted, tag the latest\n",
    "\t                revision on the default branch.\n",
    "\t-N tag[:[rev]]  Same as -n except override existing tag.\n",
    "\t-o range   Delete (outdate) specified range of revisions:\n",
    "\t   rev1:rev2   Between rev1 and rev2, including rev1 and rev2.\n",
    "\t   rev1::rev2  Between rev1 and rev2, excluding rev1 and rev2.\n",
    "\t   rev:        rev and following revisions on the same branch.\n",
    "\t   rev::       After rev on the same branch.\n",
    "\t   :rev        rev and previous revisions on the same branch.\n",
    "\t   ::rev       Before rev on the same branch.\n",
    "\t   rev         Just rev.\n",
    "\t-q         Run quietly.\n",
    "\t-s state[:rev]  Set revision state (latest revision on branch,\n",
    "\t                latest revision on trunk if omitted).\n",
    "\t-t[file]   Get descriptive text from file (stdin if omitted).\n",
    "\t-t-string  Set descriptive text.\n",
    "\t-u[rev]    Unlock the revision (latest revision on branch,\n",
    "\t           latest revision on trunk if omitted).\n",
    "\t-U         Unset strict locking.\n",
    "(Specify the --help global option for a list of other help options)\n",
    nullptr,
};

// The options of the current run.
struct admin_data run_options;

// Does not return, so the cases in admin() that end with it, or with a refusal through it, need no
// break.
[[noreturn]] void usage_error()
{
    error(1, 0, "specify %s -H admin for usage information", program_name);
    error_exit();
}

// Prints the specific complaint with status 0, so that the run goes on to the usage hint, which
// ends it.
[[noreturn]] void refuse(const char *message)
{
    error(0, 0, "%s", message);
    usage_error();
}

// Builds one heap word from an option and its argument, so "-b" and "1.2" give "-b1.2". A null
// argument, as getopt leaves for an omitted optional one, gives the bare prefix. Readers skip two
// characters to reach the value.
char *prefixed(const char *prefix, const char *arg)
{
    return xstrdup((std::string(prefix) + (arg != nullptr ? arg : "")).c_str());
}

// Frees all strings the record owns and zeroes it, so it can be called again on an empty record.
// The zeroing matters: the duplicate checks in admin() test for null pointers, and arg_add()
// starts from a null array with no capacity.
void release_options(struct admin_data *dat)
{
    free(dat->branch);
    free(dat->comment);
    free(dat->delete_revs);
    free(dat->kflag);
    free(dat->desc);
    for (int i = 0; i < dat->ac; ++i)
        free(dat->av[i]);
    free(dat->av);
    *dat = {};
}

// Only members of the group zubadmin may change more than the keyword mode,
// when that group exists.
void check_admin_group()
{
    struct group *grp = getgrnam("zubadmin");
    if (grp == nullptr)
        return;
    gid_t wanted = grp->gr_gid;
    // A size of zero asks only for the count, which then sizes the buffer for the second call.
    int n = getgroups(0, nullptr);
    if (n < 0)
        error(1, errno, "unable to get number of auxiliary groups");
    // The extra slot is for the process's own group ID, which getgroups() need not report.
    std::vector<gid_t> groups(static_cast<size_t>(n) + 1);
    n = getgroups(n, groups.data());
    if (n < 0)
        error(1, errno, "unable to get list of auxiliary groups");
    // The second call sets n anew, so the slot after the last returned group is used, and the loop
    // below runs up to and including n.
    groups[static_cast<size_t>(n)] = getgid();
    for (int i = 0; i <= n; ++i)
        if (groups[static_cast<size_t>(i)] == wanted)
            return;
    error(1, 0, "usage is restricted to members of the group %s", "zubadmin");
}

// Checks the revision part of the options that take numbers, before any archive is opened or
// request sent. Words from -n, -N and -s are not checked here, because they begin with a tag or
// state name.
void check_numeric_options(const struct admin_data *dat, int argc, char **argv)
{
    for (int i = 0; i < dat->ac; ++i) {
        // Each word is "-", the letter, then the argument, so index 1 selects the option and
        // offset 2 is its value.
        char letter = dat->av[i][1];
        if (letter == 'm' || letter == 'l' || letter == 'u')
            check_numeric(dat->av[i] + 2, argc, argv);
    }
    if (dat->branch != nullptr)
        check_numeric(dat->branch + 2, argc, argv);
    if (dat->delete_revs != nullptr) {
        const char *range = dat->delete_revs + 2;
        check_numeric(range, argc, argv);
        // The first check covers the start of the range; this finds the number after the colon, if
        // there is one. For "1.2::1.5" the character after the first colon is another colon, so
        // the check runs on "1.5"; for "1.2:" there is no second number to check.
        const char *colon = strchr(range, ':');
        if (colon != nullptr) {
            if (isdigit(static_cast<unsigned char>(colon[1])))
                check_numeric(colon + 1, argc, argv);
            else if (colon[1] == ':' && isdigit(static_cast<unsigned char>(colon[2])))
                check_numeric(colon + 2, argc, argv);
        }
    }
}

// A server reads no file the client names: only the archives of the
// repository it serves may lend their access lists.
void check_served_access_sources(const struct admin_data *dat)
{
    std::string top = current_parsed_root->directory;
    char *real_top = realpath(top.c_str(), nullptr);
    // The trailing slash makes the comparison stop at a directory boundary: with a root of
    // "/repo", the path "/repo2/x,v" does not match. Both sides go through realpath(), so symbolic
    // links and ".." are resolved before the prefixes are compared.
    std::string prefix = std::string(real_top != nullptr ? real_top : top.c_str()) + "/";
    free(real_top);
    for (int i = 0; i < dat->ac; ++i) {
        if (dat->av[i][1] != 'A')
            continue;
        // A path that cannot be resolved gives null and is refused just like one outside the
        // repository.
        char *real = realpath(dat->av[i] + 2, nullptr);
        bool inside = real != nullptr && strncmp(real, prefix.c_str(), prefix.size()) == 0;
        free(real);
        if (!inside)
            error(1, 0, "-A must name an archive file of the repository: %s", dat->av[i] + 2);
    }
}

// Replays the parsed options as protocol arguments, then sends the file states and names, and
// finally the command itself. The order matters because the server applies the command to what it
// has received before it.
int admin_remote(int argc, char **argv)
{
    start_server();
    ign_setup();
    if (run_options.interactive)
        error(1, 0, "-I option not useful with client/server");
    if (run_options.branch != nullptr)
        send_arg(run_options.branch);
    if (run_options.comment != nullptr)
        send_arg(run_options.comment);
    if (run_options.set_strict)
        send_arg("-L");
    if (run_options.set_nonstrict)
        send_arg("-U");
    if (run_options.delete_revs != nullptr)
        send_arg(run_options.delete_revs);
    if (run_options.desc != nullptr) {
        // The server gets "-t-" + text and never reads a file for it.
        std::string req = "Argument -t-";
        // A line break would end the request, so the text after it goes out in an Argumentx
        // request, which continues the same argument. The text "a", newline, "b" becomes "Argument
        // -t-a" followed by "Argumentx b".
        for (const char *p = run_options.desc; *p != '\0'; ++p) {
            if (*p == '\n')
                req += "\nArgumentx ";
            else
                req += *p;
        }
        req += "\n";
        send_to_server(req.c_str(), req.size());
    }
    if (really_quiet)
        send_arg("-q");
    if (run_options.kflag != nullptr)
        send_arg(run_options.kflag);
    for (int i = 0; i < run_options.ac; ++i)
        send_arg(run_options.av[i]);
    // Ends the options, so that a file name beginning with a dash is not parsed as one.
    send_arg("--");
    send_files(argc, argv, 0, 0, 4);
    std::vector<char *> names(argv, argv + argc);
    send_file_names(argc, names.data(), 1);
    send_to_server("admin\n", 0);
    return get_responses_and_close();
}

// ---- One archive ----

// Archive words are written bare, so a value the format would read back
// as something else must not reach it.
bool bare_word_ok(const char *word)
{
    // An empty word would leave nothing in the archive for a reader to find.
    if (word[0] == '\0')
        return false;
    // The loop stops before the terminator, which strchr() would otherwise report as found in the
    // set. The cast keeps bytes above 127 within the range isspace() accepts.
    for (const char *p = word; *p != '\0'; ++p)
        if (isspace(static_cast<unsigned char>(*p)) || strchr("$,:;@", *p) != nullptr)
            return false;
    return true;
}

// Accepts digits separated by single dots. The flag tells whether the last character was a digit:
// "1.2" ends with it set and passes, "1..2" fails at the second dot, and "1." and the empty string
// end with it clear and fail.
bool dotted_number_ok(const char *rev)
{
    bool digit_before = false;
    for (const char *p = rev; *p != '\0'; ++p) {
        if (isdigit(static_cast<unsigned char>(*p)))
            digit_before = true;
        else if (*p == '.' && digit_before)
            digit_before = false;
        else
            return false;
    }
    return digit_before;
}

// Sets the default branch from a number or a tag. An empty value is passed through to mean the
// trunk, a leading digit marks a number that must be well formed, and anything else is looked up
// as a symbolic name. The failing paths return 1 before the branch is touched.
int apply_branch(RCSNode *rcs, const char *rev)
{
    if (rev[0] == '\0' || isdigit(static_cast<unsigned char>(rev[0]))) {
        if (rev[0] != '\0' && !dotted_number_ok(rev)) {
            error(0, 0, "%s: invalid branch number %s", rcs->path, rev);
            return 1;
        }
        RCS_setbranch(rcs, rev);
        return 0;
    }
    char *branch = RCS_whatbranch(rcs, rev);
    if (branch == nullptr) {
        error(0, 0, "%s: Symbolic name %s is undefined.", rcs->path, rev);
        return 1;
    }
    RCS_setbranch(rcs, branch);
    free(branch);
    return 0;
}

// Turns the range text into two ends and a flag telling whether the ends themselves go. "1.3" uses
// the same revision for both ends, "1.2:1.5" includes both, and "1.2::1.5" keeps both. An open end
// is passed as null, so "::1.5" has no first revision.
int apply_delete_revs(RCSNode *rcs, const char *range)
{
    const char *colon = strchr(range, ':');
    if (colon == nullptr)
        return RCS_delete_revs(rcs, range, range, 1);
    int inclusive = colon[1] != ':';
    const char *after = colon + (inclusive ? 1 : 2);
    std::string first(range, static_cast<size_t>(colon - range));
    return RCS_delete_revs(rcs, first.empty() ? nullptr : first.c_str(),
                           after[0] == '\0' ? nullptr : after, inclusive);
}

int apply_access_add(RCSNode *rcs, char *arg)
{
    // Splitting works on a copy, so the word in the option record stays whole for the next
    // archive.
    std::string copy = arg;
    int n = 0;
    char **names = nullptr;
    line2argv(&n, &names, copy.data(), " ,\t\n");
    int status = 0;
    // All names are checked before the first is added, so each bad login gets its message and a
    // list with a bad one adds nothing.
    for (int i = 0; i < n; ++i)
        if (!bare_word_ok(names[i])) {
            error(0, 0, "%s: invalid login `%s'", rcs->path, names[i]);
            status = 1;
        }
    if (status == 0)
        for (int i = 0; i < n; ++i)
            RCS_addaccess(rcs, names[i]);
    free_names(&n, names);
    return status;
}

// Removes the listed logins. When the argument yields no names, as with a bare -e, null is passed
// instead, which stands for the whole access list.
void apply_access_remove(RCSNode *rcs, char *arg)
{
    std::string copy = arg;
    int n = 0;
    char **names = nullptr;
    line2argv(&n, &names, copy.data(), " ,\t\n");
    if (n == 0)
        RCS_delaccess(rcs, nullptr);
    for (int i = 0; i < n; ++i)
        RCS_delaccess(rcs, names[i]);
    free_names(&n, names);
}

// Adds the logins of another archive to this one; names already on this list are not removed. An
// archive that cannot be parsed ends the whole run instead of failing just the current file.
void apply_access_from(RCSNode *rcs, const char *file)
{
    RCSNode *other = RCS_parsercsfile(file);
    if (other == nullptr)
        error(1, 0, "cannot continue");
    RCS_reparsercsfile(other, nullptr, nullptr);
    const char *access = RCS_getaccess(other);
    if (access != nullptr) {
        std::string copy = access;
        int n = 0;
        char **names = nullptr;
        // No comma in the separators here, unlike in the lists given on the command line: this
        // text comes from the archive, not from the user.
        line2argv(&n, &names, copy.data(), " \t\n");
        for (int i = 0; i < n; ++i)
            RCS_addaccess(rcs, names[i]);
        free_names(&n, names);
    }
    freercsnode(&other);
}

int refuse_outdated(RCSNode *rcs, const char *rev);

// Handles -n and -N, and takes the whole word because the letter decides whether an existing tag
// may be replaced. Without a colon the tag is deleted; with one, the part before it is the name
// and the part after it the revision, so "-nrel:1.4" binds rel to 1.4.
int apply_symbol(RCSNode *rcs, const char *word)
{
    const char *arg = word + 2;
    // A missing name is reported but returns 0, so it does not keep the other options from being
    // written.
    if (arg[0] == '\0') {
        std::string msg = std::string("missing symbolic name after ") + word + "\n";
        zub_outerr(msg.c_str(), msg.size());
        return 0;
    }
    const char *colon = strchr(arg, ':');
    if (colon == nullptr) {
        if (RCS_deltag(rcs, arg) != 0) {
            error(0, 0, "%s: Symbolic name %s is undefined.", rcs->path, arg);
            return 1;
        }
        return 0;
    }
    std::string name(arg, static_cast<size_t>(colon - arg));
    // Only -n refuses a name that is already bound; -N goes straight on to rebind it.
    if (word[1] == 'n') {
        List *symbols = RCS_symbols(rcs);
        Node *p = symbols != nullptr ? findnode(symbols, name.c_str()) : nullptr;
        if (p != nullptr) {
            error(0, 0, "%s: symbolic name %s already bound to %s", rcs->path, name.c_str(),
                  static_cast<const char *>(p->data));
            return 1;
        }
    }
    std::string revtext = colon + 1;
    char *rev;
    // Nothing after the colon, as in "rel:", selects the head revision, with a lookup of the empty
    // text as the fallback when there is no head.
    if (revtext.empty()) {
        rev = RCS_head(rcs);
        if (rev == nullptr)
            rev = RCS_tag2rev(rcs, revtext.data());
    } else {
        rev = RCS_tag2rev(rcs, revtext.data());
    }
    // The quiet setting suppresses only the message; the file still counts as failed.
    if (rev == nullptr) {
        if (!really_quiet)
            error(0, 0, "%s: Symbolic name or revision %s is undefined.", rcs->path,
                  revtext.c_str());
        return 1;
    }
    // The -o option is applied before the words, so a revision can still be found here although
    // this run has just outdated it.
    if (refuse_outdated(rcs, rev)) {
        free(rev);
        return 1;
    }
    RCS_check_tag(name.c_str());
    int status = RCS_settag(rcs, name.c_str(), rev);
    free(rev);
    return status;
}

// The revision's delta record, NULL when it has none or an earlier -o of
// this run outdated it.
RCSVers *find_version(RCSNode *rcs, const char *rev)
{
    // The record stays owned by the archive's version list, so callers change it in place and must
    // not free it.
    Node *p = rcs->versions != nullptr ? findnode(rcs->versions, rev) : nullptr;
    auto *v = p != nullptr ? static_cast<RCSVers *>(p->data) : nullptr;
    return v != nullptr && !v->outdated ? v : nullptr;
}

// 1 after a message when rev (a tag or number) names a revision that -o
// outdated in this run, so no lock or tag is left pointing at it.
int refuse_outdated(RCSNode *rcs, const char *rev)
{
    char *num = RCS_gettag(rcs, rev, 1, nullptr);
    Node *p = num != nullptr && rcs->versions != nullptr ? findnode(rcs->versions, num) : nullptr;
    free(num);
    // A revision with no record passes with 0 here; this check concerns only outdated ones and
    // leaves unknown ones to the caller's later steps.
    if (p == nullptr || !static_cast<RCSVers *>(p->data)->outdated)
        return 0;
    error(0, 0, "%s: revision %s absent", rcs->path, rev);
    return 1;
}

// Splits the argument at the first colon: "Exp:1.3" sets state Exp on 1.3, while "Exp" alone
// applies to the head revision. The revision may also be a tag, which is resolved to a number
// before the record is looked up.
int apply_state(RCSNode *rcs, const char *arg)
{
    const char *colon = strchr(arg, ':');
    std::string state = colon != nullptr ? std::string(arg, static_cast<size_t>(colon - arg)) : arg;
    char *given;
    if (colon == nullptr) {
        given = RCS_head(rcs);
        if (given == nullptr) {
            error(0, 0, "No head revision in archive file `%s'.", rcs->path);
            return 1;
        }
    } else {
        // Copied so that the name is heap memory in both branches, and each later exit can free it
        // in the same way.
        given = xstrdup(colon + 1);
    }
    if (!bare_word_ok(state.c_str())) {
        error(0, 0, "%s: invalid state `%s'", rcs->path, state.c_str());
        free(given);
        return 1;
    }
    char *rev = RCS_gettag(rcs, given, 1, nullptr);
    RCSVers *v = rev != nullptr ? find_version(rcs, rev) : nullptr;
    free(rev);
    if (v == nullptr) {
        error(0, 0, "%s: can't set state of nonexisting revision %s", rcs->path, given);
        free(given);
        return 1;
    }
    free(given);
    free(v->state);
    v->state = xstrdup(state.c_str());
    // The flag repeats what the state text says, so the two have to change together.
    v->dead = state == "dead";
    return 0;
}

// Replaces the log message of one revision. Only the first colon separates, so in "1.2:fix: typo"
// the revision is 1.2 and the message "fix: typo".
int apply_message(RCSNode *rcs, const char *arg)
{
    const char *colon = strchr(arg, ':');
    if (colon == nullptr) {
        error(0, 0, "%s: -m option lacks revision number", rcs->path);
        return 1;
    }
    std::string given(arg, static_cast<size_t>(colon - arg));
    char *rev = RCS_gettag(rcs, given.c_str(), 1, nullptr);
    if (rev == nullptr) {
        error(0, 0, "%s: no such revision %s", rcs->path, given.c_str());
        return 1;
    }
    RCSVers *v = find_version(rcs, rev);
    if (v == nullptr) {
        error(0, 0, "%s: no such revision %s: %s", rcs->path, given.c_str(), rev);
        free(rev);
        return 1;
    }
    free(rev);
    // A revision may have no text record yet. The new one is zeroed and then gets just the version
    // number and, below, the log, so freeing its old log is harmless.
    if (v->text == nullptr) {
        v->text = static_cast<Deltatext *>(xmalloc(sizeof(Deltatext)));
        *v->text = {};
        v->text->version = xstrdup(v->version);
    }
    free(v->text->log);
    v->text->log = make_message_rcslegal(colon + 1);
    return 0;
}

// Dispatches one word that arg_add() stored. The letters must match those admin() passes to
// arg_add(): an option added there without a case here ends the run with the internal error.
int apply_word(RCSNode *rcs, char *word)
{
    char *arg = word + 2;
    switch (word[1]) {
    case 'a': return apply_access_add(rcs, arg);
    case 'e': apply_access_remove(rcs, arg); return 0;
    case 'A': apply_access_from(rcs, arg); return 0;
    case 'n':
    case 'N': return apply_symbol(rcs, word);
    case 's': return apply_state(rcs, arg);
    case 'm': return apply_message(rcs, arg);
    case 'l':
        // Only a named revision is checked against -o; a bare -l passes null and leaves the choice
        // to RCS_lock().
        if (arg[0] != '\0' && refuse_outdated(rcs, arg))
            return 1;
        return RCS_lock(rcs, arg[0] == '\0' ? nullptr : arg, 0);
    case 'u': return RCS_unlock(rcs, arg[0] == '\0' ? nullptr : arg, 0);
    default: error(1, 0, "internal error: unknown admin option %s", word);
    }
    return 1;
}

// Applies everything to the archive in memory. Deletion comes before the words, so that tags,
// locks, states and messages meet the outdated marks and are refused. Failures are gathered with
// |= and not returned at once, so later options still run and report their own errors; the caller
// then drops all the changes.
int apply_options(RCSNode *rcs, const struct admin_data *dat)
{
    int status = 0;
    if (dat->branch != nullptr)
        status |= apply_branch(rcs, dat->branch + 2);
    if (dat->comment != nullptr) {
        free(rcs->comment);
        // The values are copied because the option record is shared by all archives of the run,
        // while each archive frees its own strings.
        rcs->comment = xstrdup(dat->comment + 2);
    }
    if (dat->set_strict)
        rcs->strict_locks = 1;
    if (dat->set_nonstrict)
        rcs->strict_locks = 0;
    if (dat->delete_revs != nullptr)
        status |= apply_delete_revs(rcs, dat->delete_revs + 2);
    if (dat->desc != nullptr) {
        free(rcs->desc);
        rcs->desc = xstrdup(dat->desc);
    }
    if (dat->kflag != nullptr) {
        const char *mode = dat->kflag + 2;
        const char *current = RCS_getexpand(rcs);
        // The mode is set only when it differs from the present one; an archive without a mode
        // counts as different.
        if (current == nullptr || strcmp(mode, current) != 0)
            RCS_setexpand(rcs, mode);
    }
    for (int i = 0; i < dat->ac; ++i)
        status |= apply_word(rcs, dat->av[i]);
    return status;
}

// Returns R_PROCESS for every directory, so the walk skips none on its account; quiet only drops
// the notice.
Dtype admin_dirproc(void *, const char *, const char *, const char *update_dir, List *)
{
    if (!quiet)
        error(0, 0, "Administrating %s", update_dir);
    return R_PROCESS;
}

} // namespace

void arg_add(struct admin_data *dat, char opt, char *arg)
{
    // Capacity doubles from 1 to 2, 4 and so on. The first call passes a null array, which realloc
    // treats as a plain allocation.
    if (dat->ac >= dat->av_alloc) {
        dat->av_alloc = dat->av_alloc == 0 ? 1 : dat->av_alloc * 2;
        dat->av = static_cast<char **>(
            xrealloc(dat->av, static_cast<size_t>(dat->av_alloc) * sizeof(char *)));
    }
    char letter[3] = {'-', opt, '\0'};
    dat->av[dat->ac++] = prefixed(letter, arg);
}

int admin_fileproc(void *callerdat, struct file_info *finfo)
{
    auto *dat = static_cast<struct admin_data *>(callerdat);
    Vers_TS *vers = Version_TS(finfo, nullptr, nullptr, nullptr, 0, 0);
    int status = 0;
    RCSNode *rcs = vers->srcfile;
    // Tested before the archive pointer, so that an added but uncommitted file gets this message
    // and not the one for unknown files.
    if (vers->vn_user != nullptr && strcmp(vers->vn_user, "0") == 0) {
        error(0, 0, "cannot admin newly added file `%s'", finfo->file);
        status = 1;
    } else if (rcs == nullptr) {
        if (!really_quiet)
            error(0, 0, "nothing known about %s", finfo->file);
        status = 1;
    } else {
        // A node with only its header parsed lacks the revision data that the options below look
        // up and change, so it is read in full first.
        if ((rcs->flags & RCSNODE_HEADER_ONLY) != 0)
            RCS_reparsercsfile(rcs, nullptr, nullptr);
        if (!really_quiet) {
            std::string line = std::string("RCS file: ") + rcs->path + "\n";
            zub_output(line.c_str(), line.size());
        }
        status = apply_options(rcs, dat);
        // The single point where changes reach the disk. Any failed option leads to the other
        // branch, which abandons the changed node, so a file gets all its options or none.
        if (status == 0) {
            RCS_rewrite(rcs, nullptr, nullptr);
            if (!really_quiet)
                zub_output("done\n", 5);
        } else {
            if (!really_quiet)
                error(0, 0, "RCS file for `%s' not modified.", finfo->file);
            RCS_abandon(rcs);
        }
    }
    freevers_ts(&vers);
    return status;
}

// Parses the options into run_options, runs the checks that need the complete set, then either
// hands the work to a server or walks the tree locally with admin_fileproc(). The options are
// released again before the walk's or server's status is returned.
int admin(int argc, char **argv)
{
    if (argc <= 1)
        usage(admin_usage);
    wrap_setup();
    // Drops whatever an earlier call in the same process may have left, which would otherwise trip
    // the duplicate checks.
    release_options(&run_options);
    int only_k_option = 1;

    // Zero makes GNU getopt start afresh, including its internal scan state.
    optind = 0;
    int c;
    // The leading "+" stops parsing at the first file name. A double colon marks an optional
    // argument, which must be attached: "-b1.2" sets the branch, while "-b 1.2" is a bare -b and
    // leaves "1.2" as a file name.
    while ((c = getopt(argc, argv, "+ib::c:a:A:e::l::u::LUn:N:m:o:s:t::IqxV:k:")) != -1) {
        // Any other letter clears the flag and so brings in the group check below.
        if (c != 'k' && c != 'q')
            only_k_option = 0;
        switch (c) {
        case 'i':
            error(0, 0, "the -i option to admin is not supported");
            error(0, 0, "run add or import to create an RCS file");
            usage_error();
        case 'b':
            if (run_options.branch != nullptr)
                refuse("duplicate 'b' option");
            run_options.branch = prefixed("-b", optarg);
            break;
        case 'c':
            if (run_options.comment != nullptr)
                refuse("duplicate 'c' option");
            run_options.comment = prefixed("-c", optarg);
            break;
        case 'a':
        case 'A':
        case 'e':
        case 'l':
        case 'u':
        case 'n':
        case 'N':
        case 'm':
        case 's': arg_add(&run_options, static_cast<char>(c), optarg); break;
        case 'L':
            if (run_options.set_nonstrict)
                refuse("-U and -L are incompatible");
            run_options.set_strict = 1;
            break;
        case 'U':
            if (run_options.set_strict)
                refuse("-U and -L are incompatible");
            run_options.set_nonstrict = 1;
            break;
        case 'o':
            if (run_options.delete_revs != nullptr)
                refuse("duplicate '-o' option");
            run_options.delete_revs = prefixed("-o", optarg);
            break;
        case 't':
            if (run_options.desc != nullptr)
                refuse("duplicate 't' option");
            // A second dash marks literal text: "-t-notes" arrives as "-notes" and is stored as
            // "notes". Otherwise the argument names a file, and no argument means standard input.
            if (optarg != nullptr && optarg[0] == '-') {
                run_options.desc = xstrdup(optarg + 1);
            } else {
                // A serving process must not read its own files or its
                // standard input, which is the protocol stream.
                if (server_active)
                    error(1, 0, "-t with a file is not available with client/server; use -t-text");
                char *buf = nullptr;
                size_t size = 0, len = 0;
                get_file(optarg, optarg != nullptr ? optarg : "standard input", "r", &buf, &size,
                         &len);
                // The record takes over the buffer, and release_options() frees it.
                run_options.desc = buf;
            }
            break;
        case 'I': run_options.interactive = 1; break;
        case 'q': really_quiet = 1; break;
        case 'x':
            error(0, 0, "the -x option has never done anything useful");
            error(0, 0, "RCS files in ZUB always end in ,v");
            usage_error();
        case 'V': error(0, 0, "the `-V' option is obsolete"); break;
        case 'k':
            if (run_options.kflag != nullptr)
                refuse("duplicate '-k' option");
            run_options.kflag = RCS_check_kflag(optarg);
            break;
        default: usage_error();
        }
    }
    argc -= optind;
    argv += optind;

    if (server_active)
        check_served_access_sources(&run_options);
    // A client skips the group test, as it does not work on the archives itself.
    if (!current_parsed_root->isremote && !only_k_option)
        check_admin_group();
    check_numeric_options(&run_options, argc, argv);

    int err;
    if (current_parsed_root->isremote) {
        err = admin_remote(argc, argv);
    } else {
        // The whole tree is locked before the walk, which is why the walk itself is told to take
        // no locks. Lock_Cleanup() must follow the walk, since the rewrites happen inside it.
        lock_tree_for_write(argc, argv, 0, WHICH_WORKDIR, 0);
        err = start_recursion(admin_fileproc, nullptr, admin_dirproc, nullptr, &run_options, argc,
                              argv, 0, WHICH_WORKDIR, 0, LOCKTYPE_NONE, nullptr, 1, nullptr);
        Lock_Cleanup();
    }
    release_options(&run_options);
    return err;
}
