// The log and rlog commands: their options and the parsed selection, the
// requests of a client, and the start of the walk; the report of each file
// is log_report.cpp.

#include "log.h"
#include "log_int.h"

#include <getopt.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "client.h"
#include "error.h"
#include "filesubr.h"
#include "getdate.h"
#include "globals.h"
#include "ignore.h"
#include "modules.h"
#include "module_target.h"
#include "records.h"
#include "subr.h"
#include "wrapper.h"
#include "zub.h"

// Turns the options of log and rlog into one selection, then either sends it to a server or walks
// the archives with it. zublog fills log_data through the three log_parse functions. With a remote
// root, log_remote writes the selection back out as arguments and empties its lists. Otherwise
// rlog_proc gives it to start_recursion together with log_fileproc, directly for log and through
// do_module for each argument of rlog. The command flag and the selection are shared static state,
// so zublog must set both before either path starts.
int is_rlog;

// The selection of the current run; cleared at the start of every run.
static struct log_data log_data;

namespace {

const char *const log_usage[] = {
    "Usage: %s %s [-lRhtNb] [-r[revisions]] [-d dates] [-s states]\n",
    "    [-w[logins]] [files...]\n",
    "\t-l\tLocal directory only, no recursion.\n",
    "\t-b\tList revisions on the default branch.\n",
    "\t-h\tOnly print header.\n",
    "\t-R\tOnly print name of RCS file.\n",
    "\t-t\tOnly print header and descriptive text.\n",
    "\t-N\tDo not list tags.\n",
    "\t-n\tList tags (default).\n",
    "\t-S\tDo not print name/header if no revisions selected.  -d, -r,\n",
    "\t\t-s, & -w have little effect in conjunction with -b, -h, -R, and\n",
    "\t\t-t without this option.\n",
    "\t-r[revisions]\tA comma-separated list of revisions to print:\n",
    "\t   rev1:rev2   Between rev1 and rev2, including rev1 and rev2.\n",
    "\t   rev1::rev2  Between rev1 and rev2, excluding rev1.\n",
    "\t   rev:        rev and following revisions on the same branch.\n",
    "\t   rev::       After rev on the same branch.\n",
    "\t   :rev        rev and previous revisions on the same branch.\n",
    "\t   ::rev       rev and previous revisions on the same branch.\n",
    "\t   rev         Just rev.\n",
    "\t   branch      All revisions on the branch.\n",
    "\t   branch.     The last revision on the branch.\n",
    "\t-d dates\tA semicolon-separated list of dates\n",
    "\t        \t(D1<D2 for range, D for latest before).\n",
    "\t-s states\tOnly list revisions with specified states.\n",
    "\t-w[logins]\tOnly list revisions checked in by specified logins.\n",
    "(Specify the --help global option for a list of other help options)\n",
    nullptr,
};

// The login that stands for the invoking user until it is known: the
// server, not the client, decides who that is.
constexpr const char *MYSELF = "@@MYSELF";

// An empty string becomes NULL, so an end left out of a revision range is a null pointer and never
// "".
char *copy_or_null(const std::string &s) { return s.empty() ? nullptr : xstrdup(s.c_str()); }

// Frees the whole chain but cannot reset the caller's pointer, so callers set it to NULL
// afterwards.
void free_revlist_items(struct option_revlist *r)
{
    while (r != nullptr) {
        // Read the link before free, since the item is gone afterwards.
        struct option_revlist *next = r->next;
        free(r->first);
        free(r->last);
        free(r);
        r = next;
    }
}

void free_date_items(struct datelist *d)
{
    while (d != nullptr) {
        struct datelist *next = d->next;
        free(d->start);
        free(d->end);
        free(d);
        d = next;
    }
}

// Leaves the chains NULL, so it can run at the end of one run and again at the start of the next.
void release_selection(struct log_data *data)
{
    free_revlist_items(data->revlist);
    data->revlist = nullptr;
    free_date_items(data->datelist);
    data->datelist = nullptr;
    free_date_items(data->singledatelist);
    data->singledatelist = nullptr;
    dellist(&data->statelist);
    dellist(&data->authorlist);
}

// "Argument " + option + the node's key; a bare option for the caller.
int send_one(Node *node, void *closure)
{
    const char *option = static_cast<const char *>(closure);
    send_to_server("Argument ", 0);
    send_to_server(option, 0);
    // For the placeholder only the bare option goes out. The server then parses a -w without
    // logins, and puts in the caller as it knows it.
    if (strcmp(node->key, MYSELF) != 0)
        send_to_server(node->key, 0);
    send_to_server("\n", 1);
    return 0;
}

// Sends one argument per word: a state list of Exp and Rel goes as "-sExp" and "-sRel". Option and
// word share one argument because -w has an optional value, which getopt takes only from the same
// word.
void send_arg_list(const char *option, List *arg)
{
    if (arg == nullptr)
        return;
    walklist(arg, send_one, const_cast<char *>(option));
}

void send_date_range(const struct datelist *d)
{
    // Both ends travel in one value, which is why log_parse_date fills an open end with a date and
    // keeps NULL starts to the other chain.
    if (d->start == nullptr || d->end == nullptr)
        error(1, 0, "internal error: a date range without both ends");
    char start[MAXDATELEN], end[MAXDATELEN];
    date_to_internet(start, d->start);
    date_to_internet(end, d->end);
    send_to_server("Argument -d\n", 0);
    // The earlier end goes first however the range was typed: "D2>=D1" was stored with start D1
    // and goes out as "D1<=D2".
    std::string line = std::string("Argument ") + start + (d->inclusive ? "<=" : "<") + end + "\n";
    send_to_server(line.c_str(), line.size());
}

// A single date is held in end; start stays NULL.
void send_single_date(const struct datelist *d)
{
    char when[MAXDATELEN];
    date_to_internet(when, d->end);
    send_to_server("Argument -d\n", 0);
    std::string line = std::string("Argument ") + when + "\n";
    send_to_server(line.c_str(), line.size());
}

// Each -r item in the form the server's parser reads back: an item typed
// without a colon goes as "first:first".
void send_revision_item(const struct option_revlist *r)
{
    std::string line = "Argument -r";
    // The parser removed the trailing dot and set branchhead, so the dot is put back here:
    // "1.2.4." is stored as 1.2.4 and goes out as "-r1.2.4.".
    if (r->branchhead) {
        if (r->first != nullptr)
            line += r->first;
        line += ".";
    } else {
        if (r->first != nullptr)
            line += r->first;
        // One colon means inclusive, two exclude the first revision. 1.3 to 1.7 goes as
        // "-r1.3:1.7" or "-r1.3::1.7", and a NULL end leaves its side empty.
        line += ":";
        if (!r->inclusive)
            line += ":";
        if (r->last != nullptr)
            line += r->last;
    }
    line += "\n";
    send_to_server(line.c_str(), line.size());
}

// Sends options first, then the operands, then the request name that makes the server act on them.
// Each chain is freed once sent, so zublog can return this result without releasing the selection
// itself.
int log_remote(int argc, char **argv, int local)
{
    start_server();
    // Can be asked only once start_server has connected; error with status 1 ends the program.
    if (is_rlog && !supported_request("rlog"))
        error(1, 0, "server does not support rlog");
    ign_setup();

    if (log_data.default_branch)
        send_arg("-b");
    for (struct datelist *d = log_data.datelist; d != nullptr; d = d->next)
        send_date_range(d);
    free_date_items(log_data.datelist);
    log_data.datelist = nullptr;
    for (struct datelist *d = log_data.singledatelist; d != nullptr; d = d->next)
        send_single_date(d);
    free_date_items(log_data.singledatelist);
    log_data.singledatelist = nullptr;

    if (log_data.header)
        send_arg("-h");
    if (local)
        send_arg("-l");
    if (log_data.notags)
        send_arg("-N");
    if (log_data.sup_header)
        send_arg("-S");
    if (log_data.nameonly)
        send_arg("-R");
    if (log_data.long_header)
        send_arg("-t");

    for (struct option_revlist *r = log_data.revlist; r != nullptr; r = r->next)
        send_revision_item(r);
    free_revlist_items(log_data.revlist);
    log_data.revlist = nullptr;

    send_arg_list("-s", log_data.statelist);
    dellist(&log_data.statelist);
    send_arg_list("-w", log_data.authorlist);
    dellist(&log_data.authorlist);

    // Ends the options, so a file name that begins with a dash is not parsed as one.
    send_arg("--");
    // rlog names modules in the repository, so its operands go as plain arguments; log also has to
    // describe the working files.
    if (is_rlog) {
        for (int i = 0; i < argc; ++i)
            send_arg(argv[i]);
        send_to_server("rlog\n", 0);
    } else {
        send_files(argc, argv, local, 0, 4);
        send_file_names(argc, argv, 1);
        send_to_server("log\n", 0);
    }
    return get_responses_and_close();
}

// A word already in the list is refused by addnode, and the node must then be freed here.
void add_word(List *list, const std::string &word)
{
    Node *p = getnode();
    p->type = NT_UNKNOWN;
    p->key = xstrdup(word.c_str());
    if (addnode(list, p) != 0)
        freenode(p);
}

} // namespace

// Splits at commas and returns a new chain in the order typed, owned by the caller.
// "1.3::1.7,1.2.4." gives an exclusive item 1.3 to 1.7, then a branchhead item 1.2.4. A NULL or
// empty argument still gives one item, with both ends NULL.
struct option_revlist *log_parse_revlist(const char *argstring)
{
    std::string arg = argstring != nullptr ? argstring : "";
    struct option_revlist *head = nullptr, **tail = &head;
    size_t pos = 0;
    for (;;) {
        size_t comma = arg.find(',', pos);
        std::string piece =
            arg.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
        auto *r = static_cast<struct option_revlist *>(xmalloc(sizeof(struct option_revlist)));
        r->next = nullptr;
        r->branchhead = 0;
        r->inclusive = 1;
        std::string first = piece, last;
        size_t colon = piece.find(':');
        if (colon != std::string::npos) {
            first = piece.substr(0, colon);
            last = piece.substr(colon + 1);
            if (!last.empty() && last[0] == ':') {
                r->inclusive = 0;
                last.erase(0, 1);
            }
        } else {
            // The dot counts as a branch head only in an item without a colon. It is removed
            // before last is copied, so both ends name the bare branch.
            if (!first.empty() && first.back() == '.') {
                r->branchhead = 1;
                first.pop_back();
            }
            last = first;
        }
        r->first = copy_or_null(first);
        r->last = copy_or_null(last);
        *tail = r;
        tail = &r->next;
        if (comma == std::string::npos)
            break;
        pos = comma + 1;
    }
    return head;
}

// Splits at semicolons and adds each piece to one of two chains: ranges to datelist, lone dates to
// singledatelist. An empty piece, as after a trailing semicolon, counts as a lone date with the
// default end.
void log_parse_date(struct log_data *data, const char *argstring)
{
    std::string arg = argstring;
    size_t pos = 0;
    for (;;) {
        size_t semi = arg.find(';', pos);
        std::string piece =
            arg.substr(pos, semi == std::string::npos ? std::string::npos : semi - pos);
        auto *d = static_cast<struct datelist *>(xmalloc(sizeof(struct datelist)));
        d->inclusive = 0;
        d->start = d->end = nullptr;
        std::string start, end;
        bool range = true;
        size_t op;
        // With '>' the later date comes first, so the halves swap. "2024-02-01>=2024-01-01" gives
        // start 2024-01-01 and end 2024-02-01, inclusive because of the '='.
        if ((op = piece.find('>')) != std::string::npos) {
            end = piece.substr(0, op);
            start = piece.substr(op + 1);
            if (!start.empty() && start[0] == '=') {
                d->inclusive = 1;
                start.erase(0, 1);
            }
        } else if ((op = piece.find('<')) != std::string::npos) {
            start = piece.substr(0, op);
            end = piece.substr(op + 1);
            if (!end.empty() && end[0] == '=') {
                d->inclusive = 1;
                end.erase(0, 1);
            }
        } else {
            range = false;
            end = piece;
        }
        // Open ends reach as far as the archive's dates can.
        if (range)
            d->start = Make_Date(start.empty() ? "1/1/1970 UTC" : start.c_str());
        d->end = Make_Date(end.empty() ? "2038-01-01" : end.c_str());
        struct datelist **chain = range ? &data->datelist : &data->singledatelist;
        // Items are put at the front, so each chain runs in the reverse of the order typed.
        d->next = *chain;
        *chain = d;
        if (semi == std::string::npos)
            break;
        pos = semi + 1;
    }
}

void log_parse_list(List **plist, const char *argstring)
{
    // The list is made on first use, so NULL means the option was not given, and a repeated option
    // adds to the same list.
    if (*plist == nullptr)
        *plist = getlist();
    std::string arg = argstring;
    size_t pos = 0;
    for (;;) {
        size_t comma = arg.find(',', pos);
        add_word(*plist,
                 arg.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos));
        if (comma == std::string::npos)
            break;
        pos = comma + 1;
    }
}

// A name that is not a directory here is skipped with all below it.
Dtype log_dirproc(void *, const char *dir, const char *, const char *update_dir, List *)
{
    if (!isdir(dir))
        return R_SKIP_ALL;
    if (!quiet)
        error(0, 0, "Logging %s", update_dir);
    return R_PROCESS;
}

// Walks the files of one target. In both modes argv[0] is not a file and is skipped. The unnamed
// parameters are there only to fit the callback type do_module expects.
int rlog_proc(int argc, char **argv, char *, char *, char *mfile, int, int local, char *, char *)
{
    if (!is_rlog)
        return start_recursion(log_fileproc, nullptr, log_dirproc, nullptr, &log_data, argc - 1,
                               argv + 1, local, WHICH_WORKDIR | WHICH_REPOS | WHICH_ATTIC, 0,
                               LOCKTYPE_READ, nullptr, 1, nullptr);

    struct module_target t;
    if (module_target_enter(&t, argc, argv, mfile) != 0)
        return 1;
    int err = start_recursion(log_fileproc, nullptr, log_dirproc, nullptr, &log_data, t.argc - 1,
                              t.argv + 1, local, WHICH_REPOS | WHICH_ATTIC, 0, LOCKTYPE_READ,
                              t.where, 1, t.repository);
    // The walk borrows t's arguments, where and repository, so t is freed only after it.
    module_target_free(&t);
    return err;
}

int zublog(int argc, char **argv)
{
    is_rlog = strcmp(zub_cmd_name, "rlog") == 0;
    if (argc == -1)
        usage(log_usage);

    // Must come before the reset below, which would otherwise drop the only pointers to lists left
    // from an earlier run.
    release_selection(&log_data);
    log_data = {};
    int local = 0;
    struct option_revlist **revtail = &log_data.revlist;

    // Zero makes GNU getopt start afresh, whatever an earlier scan in this process left behind.
    optind = 0;
    int c;
    // The '+' stops at the first operand. The values of -r and -w are optional and must be
    // attached: "-r1.2" selects 1.2, but "-r 1.2" is a bare -r followed by a file named 1.2.
    while ((c = getopt(argc, argv, "+bd:hlNnSRr::s:tw::")) != -1) {
        switch (c) {
        case 'b': log_data.default_branch = 1; break;
        case 'd': log_parse_date(&log_data, optarg); break;
        case 'h': log_data.header = 1; break;
        case 'l': local = 1; break;
        case 'N': log_data.notags = 1; break;
        case 'n': log_data.notags = 0; break;
        case 'S': log_data.sup_header = 1; break;
        case 'R': log_data.nameonly = 1; break;
        case 'r':
            *revtail = log_parse_revlist(optarg);
            // Moves to the end of the chain just added, so a further -r appends to it instead of
            // replacing it.
            while (*revtail != nullptr)
                revtail = &(*revtail)->next;
            break;
        case 's': log_parse_list(&log_data.statelist, optarg); break;
        case 't': log_data.long_header = 1; break;
        case 'w': log_parse_list(&log_data.authorlist, optarg != nullptr ? optarg : MYSELF); break;
        default: usage(log_usage);
        }
    }
    argc -= optind;
    argv += optind;

    wrap_setup();

    if (current_parsed_root->isremote)
        return log_remote(argc, argv, local);

    // Runs only where the archives are local, which includes the server side. The caller's login
    // joins the placeholder, which stays in the list.
    if (log_data.authorlist != nullptr && findnode(log_data.authorlist, MYSELF) != nullptr)
        add_word(log_data.authorlist, getcaller());

    int err = 0;
    if (is_rlog) {
        // Results are added up, so a failing module does not stop those after it.
        DBM *db = open_module();
        for (int i = 0; i < argc; ++i)
            err += do_module(db, argv[i], MISC, const_cast<char *>("Logging"), rlog_proc, nullptr,
                             0, local, 0, 0, nullptr);
        close_module(db);
    } else {
        // The word before the first file stands in for the target's
        // repository path, which log does not read.
        err = rlog_proc(argc + 1, argv - 1, nullptr, nullptr, nullptr, 0, local, nullptr, nullptr);
    }

    release_selection(&log_data);
    return err;
}
