// The tag and rtag commands: options, the client's requests, the check pass
// with its taginfo programs, and the tagging pass.

#include "tag.h"

#include <getopt.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "client.h"
#include "error.h"
#include "filesubr.h"
#include "getdate.h"
#include "globals.h"
#include "history.h"
#include "ignore.h"
#include "modules.h"
#include "module_target.h"
#include "parseinfo.h"
#include "rcs.h"
#include "records.h"
#include "run.h"
#include "server.h"
#include "subr.h"
#include "valtags.h"
#include "zub.h"

namespace {

// The options of the run. They only ever switch on (force_tag_match off),
// so running the command once per root sets the same values again.
int is_rtag;
char *symtag;
char *numtag;
char *date;
int numtag_validated;
int attic_too;
int branch_mode;
int check_uptodate;
int delete_flag;
int force_tag_move;
int force_tag_match = 1;
int disturb_branch_tags;

// Per directory of the check pass (key the update directory, "." at the
// top): the files seen and the revision each reports to taginfo.
List *mtlist;
// The list whose taginfo programs are running.
List *tlist;

struct master_lists {
    List *tlist; // key the file name, data its revision or NULL
};

const char *const tag_usage[] = {
    "Usage: %s %s [-bcdFflR] [-r rev|-D date] tag [files...]\n",
    "\t-b\tMake the tag a \"branch\" tag, allowing concurrent development.\n",
    "\t-B\tAllows -F and -d to disturb branch tags.  Use with extreme care.\n",
    "\t-c\tCheck that working files are unmodified.\n",
    "\t-d\tDelete the given tag.\n",
    "\t-F\tMove tag if it already exists.\n",
    "\t-f\tForce a head revision match if tag/date not found.\n",
    "\t-l\tLocal directory only, not recursive.\n",
    "\t-R\tProcess directories recursively.\n",
    "\t-r rev\tExisting revision/tag.\n",
    "\t-D\tExisting date.\n",
    "(Specify the --help global option for a list of other help options)\n",
    nullptr,
};

const char *const rtag_usage[] = {
    "Usage: %s %s [-abdFflnR] [-r rev|-D date] tag modules...\n",
    "\t-a\tClear tag from removed files that would not otherwise be tagged.\n",
    "\t-b\tMake the tag a \"branch\" tag, allowing concurrent development.\n",
    "\t-B\tAllows -F and -d to disturb branch tags.  Use with extreme care.\n",
    "\t-d\tDelete the given tag.\n",
    "\t-F\tMove tag if it already exists.\n",
    "\t-f\tForce a head revision match if tag/date not found.\n",
    "\t-l\tLocal directory only, not recursive.\n",
    "\t-n\tNo execution of 'tag program'.\n",
    "\t-R\tProcess directories recursively.\n",
    "\t-r rev\tExisting revision/tag.\n",
    "\t-D\tExisting date.\n",
    "(Specify the --help global option for a list of other help options)\n",
    nullptr,
};

void tag_delproc(Node *p) { free(p->data); }

void masterlist_delproc(Node *p)
{
    auto *ml = static_cast<master_lists *>(p->data);
    dellist(&ml->tlist);
    free(ml);
}

const char *dir_key(const char *update_dir)
{
    return update_dir[0] == '\0' ? "." : update_dir;
}

// The directory's list in mtlist, made on first use.
List *directory_list(const char *update_dir)
{
    Node *p = findnode(mtlist, dir_key(update_dir));
    if (p != nullptr)
        return static_cast<master_lists *>(p->data)->tlist;
    auto *ml = static_cast<master_lists *>(xmalloc(sizeof(master_lists)));
    ml->tlist = getlist();
    p = getnode();
    p->type = UPDATE;
    p->key = xstrdup(dir_key(update_dir));
    p->data = ml;
    p->delproc = masterlist_delproc;
    addnode(mtlist, p);
    return ml->tlist;
}

void add_file_node(List *list, const char *file, char *rev)
{
    Node *p = getnode();
    p->type = UPDATE;
    p->key = xstrdup(file);
    p->data = rev;
    p->delproc = tag_delproc;
    if (addnode(list, p) != 0)
        freenode(p);
}

// The tag's value in the symbols (not a copy), NULL when the archive has
// no such tag.
const char *tag_value(RCSNode *rcs, const char *tag)
{
    List *symbols = RCS_symbols(rcs);
    if (symbols == nullptr)
        return nullptr;
    Node *p = findnode(symbols, tag);
    return p != nullptr ? static_cast<const char *>(p->data) : nullptr;
}

// A number naming a branch (1.3.2) or a magic branch (1.3.0.2), which a
// tag may take as its value although no revision carries it.
bool is_branch_number(const char *rev)
{
    if (!isdigit(static_cast<unsigned char>(rev[0])))
        return false;
    int dots = numdots(rev);
    if (dots >= 2 && dots % 2 == 0)
        return true;
    if (dots < 3)
        return false;
    std::string r = rev;
    size_t last = r.rfind('.');
    size_t prev = r.rfind('.', last - 1);
    return r.compare(prev + 1, last - prev - 1, "0") == 0;
}

// -d and -F act on branch tags only with -B, and on other tags only without.
bool branch_rule_refuses(int isbranch)
{
    return (isbranch != 0) != (disturb_branch_tags != 0);
}

// The deletion of symtag from rcs as the branch rule allows it: 1 (with the
// message unless -q) when the rule refuses, else 0.
int deletion_refused(RCSNode *rcs, int isbranch)
{
    if (!branch_rule_refuses(isbranch))
        return 0;
    if (!quiet)
        error(0, 0, "Not removing %s tag `%s' from `%s'%s.", isbranch ? "branch" : "non-branch",
              symtag, rcs->path, isbranch ? "" : " due to `-B' option");
    return 1;
}

// ---- Check pass ----

int check_fileproc(void *, struct file_info *finfo)
{
    Vers_TS *vers = nullptr;
    if (check_uptodate) {
        Ctype status = Classify_File(finfo, nullptr, nullptr, nullptr, 1, 0, &vers, 0);
        if (status != T_CHECKOUT && status != T_PATCH && status != T_UPTODATE &&
            status != T_REMOVE_ENTRY) {
            error(0, 0, "%s is locally modified", finfo->fullname);
            freevers_ts(&vers);
            return 1;
        }
    } else {
        vers = Version_TS(finfo, nullptr, nullptr, nullptr, 0, 0);
    }

    List *list = directory_list(finfo->update_dir);

    if (vers->srcfile == nullptr) {
        // A file added but never committed has nothing to tag yet; the
        // tagging pass says so without failing the command.
        bool added = vers->vn_user != nullptr && strcmp(vers->vn_user, "0") == 0;
        freevers_ts(&vers);
        if (added)
            return 0;
        if (!really_quiet)
            error(0, 0, "nothing known about %s", finfo->file);
        return 1;
    }

    char *target;
    if (!is_rtag && numtag == nullptr && date == nullptr)
        target = vers->vn_user != nullptr ? xstrdup(vers->vn_user) : nullptr;
    else
        target = RCS_getversion(vers->srcfile, numtag, date, force_tag_match, nullptr);

    char *report = nullptr;
    if (target != nullptr) {
        char *oversion = RCS_getversion(vers->srcfile, symtag, nullptr, 1, nullptr);
        if (delete_flag) {
            if (oversion != nullptr) {
                report = oversion;
                oversion = nullptr;
            }
        } else if (oversion == nullptr || (strcmp(oversion, target) != 0 && force_tag_move)) {
            report = target;
            target = nullptr;
        }
        free(oversion);
        free(target);
    }
    add_file_node(list, finfo->file, report);
    freevers_ts(&vers);
    return 0;
}

int pretag_list_proc(Node *p, void *)
{
    if (p->data != nullptr) {
        run_arg(p->key);
        run_arg(static_cast<const char *>(p->data));
    }
    return 0;
}

int pretag_proc(const char *repository, const char *filter)
{
    if (filter[0] == '/') {
        std::string word(filter, strcspn(filter, " \t"));
        char *program = expand_path(word.c_str(), "taginfo", 0);
        if (program == nullptr)
            return 1;
        if (!isfile(program)) {
            error(0, errno, "cannot find pre-tag filter '%s'", program);
            free(program);
            return 1;
        }
        free(program);
    }
    // Split before expansion: no value can add or split an argument.
    if (run_setup_expanded(filter, "taginfo") != 0)
        return 1;
    run_arg(symtag);
    run_arg(delete_flag ? "del" : force_tag_move ? "mov" : "add");
    run_arg(repository);
    walklist(tlist, pretag_list_proc, nullptr);
    int status = run_exec(nullptr, nullptr, nullptr, RUNF_DEFAULT);
    // A program that could not even be started approves nothing.
    return status < 0 ? 1 : status;
}

int check_filesdoneproc(void *, int err, const char *repository, const char *update_dir, List *)
{
    Node *p = findnode(mtlist, dir_key(update_dir));
    if (p == nullptr)
        return err;
    tlist = static_cast<master_lists *>(p->data)->tlist;
    if (list_isempty(tlist))
        return err;
    int n = Parse_Info("taginfo", repository, pretag_proc, PIOPT_ALL | PIOPT_RAW);
    tlist = nullptr;
    if (n > 0) {
        error(0, 0, "Pre-tag check failed");
        err += n;
    }
    return err;
}

// ---- Tagging pass ----

// Deletes symtag from an archive of the repository form.
int rtag_delete(RCSNode *rcs)
{
    if (numtag != nullptr) {
        char *version = RCS_getversion(rcs, numtag, nullptr, 1, nullptr);
        if (version == nullptr)
            return 0;
        free(version);
    }
    if (tag_value(rcs, symtag) == nullptr)
        return 0;
    int isbranch = RCS_nodeisbranch(rcs, symtag);
    if (deletion_refused(rcs, isbranch))
        return 1;
    int retcode = RCS_deltag(rcs, symtag);
    if (retcode != 0) {
        if (!quiet)
            error(0, retcode == -1 ? errno : 0, "failed to remove tag `%s' from `%s'", symtag,
                  rcs->path);
        return 1;
    }
    RCS_rewrite(rcs, nullptr, nullptr);
    return 0;
}

void write_not_moving(const char *fullname, int isbranch, const char *oversion, const char *rev)
{
    std::string line = std::string("W ") + fullname + " : " + symtag + " already exists on " +
                       (isbranch ? "branch" : "version") + " " + oversion +
                       " : NOT MOVING tag to " + (branch_mode ? "branch" : "version") + " " +
                       rev + "\n";
    zub_output(line.c_str(), line.size());
}

// What to do with a tag that already exists, given its new value rev: 1 when the tag is to be set, 0 when the file
// is done (after the "W" line or the -B refusal, if any).
int existing_tag_permits(RCSNode *rcs, const char *fullname, const char *rev)
{
    const char *value = tag_value(rcs, symtag);
    if (value == nullptr)
        return 1;
    int isbranch = RCS_nodeisbranch(rcs, symtag);
    char *oversion = RCS_getversion(rcs, symtag, nullptr, 1, nullptr);
    const char *shown = oversion != nullptr ? oversion : value;
    int permit = 0;
    if (strcmp(value, rev) == 0) {
        permit = 0;
    } else if (!force_tag_move) {
        write_not_moving(fullname, isbranch, shown, rev);
    } else if (branch_rule_refuses(isbranch)) {
        error(0, 0, "%s: Not moving %s tag `%s' from %s to %s%s.", fullname,
              isbranch ? "branch" : "non-branch", symtag, shown, rev,
              isbranch ? "" : " due to `-B' option");
    } else {
        permit = 1;
    }
    free(oversion);
    return permit;
}

int rtag_fileproc(void *, struct file_info *finfo)
{
    RCSNode *rcs = finfo->rcs;
    if (rcs == nullptr)
        return 1;
    if (delete_flag)
        return rtag_delete(rcs);
    if (attic_too && numtag == nullptr && date == nullptr && (rcs->flags & RCSNODE_IN_ATTIC) != 0)
        return rtag_delete(rcs);

    char *version = RCS_getversion(rcs, numtag, date, force_tag_match, nullptr);
    if (version == nullptr) {
        if (attic_too)
            (void)rtag_delete(rcs);
        if (!quiet && !force_tag_match) {
            error(0, 0, "cannot find tag `%s' in `%s'", numtag != nullptr ? numtag : "head",
                  rcs->path);
            return 1;
        }
        return 0;
    }

    // A branch number stands for the branch itself, not its newest
    // revision; any other number is tagged as the revision it resolved to.
    char *rev;
    if (numtag != nullptr && is_branch_number(numtag) && strcmp(numtag, version) != 0)
        rev = xstrdup(numtag);
    else
        rev = branch_mode ? RCS_magicrev(rcs, version) : xstrdup(version);

    int retcode = 0;
    if (existing_tag_permits(rcs, finfo->fullname, rev)) {
        retcode = RCS_settag(rcs, symtag, rev);
        if (retcode != 0)
            error(1, retcode == -1 ? errno : 0, "failed to set tag `%s' to revision `%s' in `%s'",
                  symtag, rev, rcs->path);
        RCS_rewrite(rcs, nullptr, nullptr);
    }
    free(rev);
    free(version);
    return 0;
}

int tag_delete_file(struct file_info *finfo, Vers_TS *vers)
{
    RCSNode *rcs = vers->srcfile;
    if (rcs == nullptr || tag_value(rcs, symtag) == nullptr)
        return 0;
    int isbranch = RCS_nodeisbranch(rcs, symtag);
    if (deletion_refused(rcs, isbranch))
        return 1;
    if (RCS_deltag(rcs, symtag) != 0) {
        if (!quiet)
            error(0, 0, "failed to remove tag %s from %s", symtag, rcs->path);
        return 1;
    }
    RCS_rewrite(rcs, nullptr, nullptr);
    if (!really_quiet) {
        std::string line = std::string("D ") + finfo->fullname + "\n";
        zub_output(line.c_str(), line.size());
    }
    return 0;
}

int tag_set_file(struct file_info *finfo, Vers_TS *vers, const char *version)
{
    if (strcmp(version, "0") == 0) {
        if (!quiet)
            error(0, 0, "couldn't tag added but un-commited file `%s'", finfo->file);
        return 0;
    }
    if (version[0] == '-') {
        if (!quiet)
            error(0, 0, "skipping removed but un-commited file `%s'", finfo->file);
        return 0;
    }
    RCSNode *rcs = vers->srcfile;
    if (rcs == nullptr) {
        if (!quiet)
            error(0, 0, "cannot find revision control file for `%s'", finfo->file);
        return 0;
    }

    char *rev = branch_mode ? RCS_magicrev(rcs, const_cast<char *>(version)) : xstrdup(version);
    if (existing_tag_permits(rcs, finfo->fullname, rev)) {
        if (RCS_settag(rcs, symtag, rev) != 0)
            error(1, 0, "failed to set tag %s to revision %s in %s", symtag, rev, rcs->path);
        RCS_rewrite(rcs, nullptr, nullptr);
        if (!really_quiet) {
            std::string line = std::string("T ") + finfo->fullname + "\n";
            zub_output(line.c_str(), line.size());
        }
    }
    free(rev);
    return 0;
}

int tag_fileproc(void *, struct file_info *finfo)
{
    Vers_TS *vers = Version_TS(finfo, nullptr, nullptr, nullptr, 0, 0);
    char *nversion = nullptr;
    if (numtag != nullptr || date != nullptr) {
        if (vers->srcfile != nullptr)
            nversion = RCS_getversion(vers->srcfile, numtag, date, force_tag_match, nullptr);
        if (nversion == nullptr) {
            freevers_ts(&vers);
            return 0;
        }
    }

    int err;
    if (delete_flag) {
        err = tag_delete_file(finfo, vers);
    } else {
        const char *version = nversion != nullptr ? nversion : vers->vn_user;
        err = version != nullptr ? tag_set_file(finfo, vers, version) : 0;
    }
    free(nversion);
    freevers_ts(&vers);
    return err;
}

Dtype tag_dirproc(void *, const char *, const char *, const char *update_dir, List *)
{
    if (ignore_directory(update_dir)) {
        if (!quiet)
            error(0, 0, "Ignoring %s", update_dir);
        return R_SKIP_ALL;
    }
    if (!quiet)
        error(0, 0, "%s %s", delete_flag ? "Untagging" : "Tagging", update_dir);
    return R_PROCESS;
}

// ---- The command ----

int tag_remote(int argc, char **argv, int local, int run_module_prog)
{
    start_server();
    ign_setup();
    send_flags({{attic_too != 0, "-a"},
                {branch_mode != 0, "-b"},
                {disturb_branch_tags != 0, "-B"},
                {check_uptodate != 0, "-c"},
                {delete_flag != 0, "-d"},
                {force_tag_move != 0, "-F"},
                {force_tag_match == 0, "-f"},
                {local != 0, "-l"},
                {run_module_prog == 0, "-n"}});
    option_with_arg("-r", numtag);
    if (date != nullptr)
        client_senddate(date);
    send_arg("--");
    send_arg(symtag);
    if (is_rtag) {
        for (int i = 0; i < argc; ++i)
            send_arg(argv[i]);
        send_to_server("rtag\n", 0);
    } else {
        // Without -c the server needs only to know which files changed.
        send_files(argc, argv, local, 0, check_uptodate ? 0 : 4);
        send_file_names(argc, argv, 1);
        send_to_server("tag\n", 0);
    }
    return get_responses_and_close();
}

int rtag_local(int argc, char **argv, int local, int run_module_prog)
{
    DBM *db = open_module();
    int err = 0;
    for (int i = 0; i < argc; ++i) {
        const char *kind = delete_flag ? "D" : numtag != nullptr ? numtag : date != nullptr ? date : "A";
        history_write('T', kind, symtag, argv[i], "");
        err += do_module(db, argv[i], TAG, const_cast<char *>(delete_flag ? "Untagging" : "Tagging"),
                         rtag_proc, nullptr, 0, local, run_module_prog, 0, symtag);
    }
    close_module(db);
    return err;
}

} // namespace

int rtag_proc(int argc, char **argv, char *, char *, char *mfile, int, int local, char *, char *)
{
    struct module_target t = {};
    int which = WHICH_WORKDIR;
    char *repository = const_cast<char *>("");
    if (is_rtag) {
        if (module_target_enter(&t, argc, argv, mfile) != 0)
            return 1;
        argc = t.argc;
        argv = t.argv;
        repository = t.repository;
        which = WHICH_REPOS;
        if (delete_flag || force_tag_move || attic_too || numtag != nullptr)
            which |= WHICH_ATTIC;
    }

    if (numtag != nullptr && !numtag_validated) {
        tag_check_valid(numtag, argc - 1, argv + 1, local, 0, repository);
        numtag_validated = 1;
    }

    char *where = is_rtag ? t.where : nullptr;
    char *start = is_rtag ? t.repository : nullptr;
    mtlist = getlist();
    int err = start_recursion(check_fileproc, check_filesdoneproc, nullptr, nullptr, nullptr,
                              argc - 1, argv + 1, local, which, 0, LOCKTYPE_READ, where, 1, start);
    if (err != 0)
        error(1, 0, "correct the above errors first!");

    err = start_recursion(is_rtag ? rtag_fileproc : tag_fileproc, nullptr, tag_dirproc, nullptr,
                          nullptr, argc - 1, argv + 1, local, which, 0, LOCKTYPE_WRITE, where, 1,
                          start);
    dellist(&mtlist);
    if (is_rtag)
        module_target_free(&t);
    return err;
}

int zubtag(int argc, char **argv)
{
    is_rtag = strcmp(zub_cmd_name, "rtag") == 0;
    const char *const *cmd_usage = is_rtag ? rtag_usage : tag_usage;
    if (argc == -1)
        usage(cmd_usage);

    int local = 0;
    int run_module_prog = 1;
    optind = 0;
    int c;
    while ((c = getopt(argc, argv, is_rtag ? "+aBbdFflnQqRr:D:" : "+BbcdFflQqRr:D:")) != -1) {
        switch (c) {
        case 'a': attic_too = 1; break;
        case 'B': disturb_branch_tags = 1; break;
        case 'b': branch_mode = 1; break;
        case 'c': check_uptodate = 1; break;
        case 'D':
            free(date);
            date = Make_Date(optarg);
            break;
        case 'd': delete_flag = 1; break;
        case 'F': force_tag_move = 1; break;
        case 'f': force_tag_match = 0; break;
        case 'l': local = 1; break;
        case 'n': run_module_prog = 0; break;
        case 'Q':
        case 'q':
            late_quiet_option();
            break;
        case 'R': local = 0; break;
        case 'r':
            free(numtag);
            numtag = xstrdup(optarg);
            break;
        default: usage(cmd_usage);
        }
    }
    argc -= optind;
    argv += optind;

    if (argc < (is_rtag ? 2 : 1))
        usage(cmd_usage);
    free(symtag);
    symtag = xstrdup(argv[0]);
    argc--;
    argv++;

    if (date != nullptr && numtag != nullptr)
        error(1, 0, "-r and -D options are mutually exclusive");
    if (delete_flag && branch_mode)
        error(0, 0, "warning: -b ignored with -d options");
    RCS_check_tag(symtag);

    if (current_parsed_root->isremote)
        return tag_remote(argc, argv, local, run_module_prog);

    if (is_rtag)
        return rtag_local(argc, argv, local, run_module_prog);
    // The word before the first file stands in for the target's repository
    // path, which tag does not read.
    return rtag_proc(argc + 1, argv - 1, nullptr, nullptr, nullptr, 0, local, nullptr, nullptr);
}
