// The status command: one block per file with its state word, revisions,
// sticky settings and, under -v, the tags of its archive.

#include "status.h"

#include <getopt.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "client.h"
#include "error.h"
#include "globals.h"
#include "ignore.h"
#include "rcs.h"
#include "root.h"
#include "server.h"
#include "wrapper.h"
#include "zub.h"

namespace {

const char *const status_usage[] = {
    "Usage: %s %s [-vlR] [files...]\n",
    "\t-v\tVerbose format; includes tag information for the file\n",
    "\t-l\tProcess this directory only (not recursive).\n",
    "\t-R\tProcess directories recursively.\n",
    "(Specify the --help global option for a list of other help options)\n",
    nullptr,
};

// In the server, zubstatus runs in a forked child, so options stored in these variables do not
// carry over into the next request.
int local;
int long_format;
// Set by print_tags just before its walk, because tag_list_proc gets no closure pointer and needs
// the archive to tell branch tags from revision tags.
RCSNode *xrcsnode; // the archive whose tags tag_list_proc prints

void out(const std::string &s) { zub_output(s.c_str(), s.size()); }

// T_MODIFIED alone looks beyond the classification: conflict markers still in the file change the
// wording. A value without a case ends as "Classify Error", so the result is never null.
const char *status_word(Ctype status, const struct file_info *finfo)
{
    switch (status) {
    case T_UNKNOWN: return "Unknown";
    case T_CONFLICT: return "Unresolved Conflict";
    case T_NEEDS_MERGE: return "Needs Merge";
    case T_MODIFIED:
        return file_has_markers(finfo) ? "File had conflicts on merge" : "Locally Modified";
    case T_CHECKOUT: return "Needs Checkout";
    case T_ADDED: return "Locally Added";
    case T_REMOVED: return "Locally Removed";
    case T_REMOVE_ENTRY: return "Entry Invalid";
    case T_UPTODATE: return "Up-to-date";
    case T_PATCH: return "Needs Patch";
    default: return "Classify Error";
    }
}

// Names shorter than 17 characters are padded so that the status column lines up: "foo.c" has 5
// characters and gets 12 spaces. Longer names are printed whole and push the column right.
void print_file_line(const struct file_info *finfo, const Vers_TS *vers, const char *word)
{
    if (vers->ts_user == nullptr) {
        out(std::string("File: no file ") + finfo->file + "\t\tStatus: " + word + "\n\n");
        return;
    }
    std::string line = "File: ";
    line += finfo->file;
    size_t len = strlen(finfo->file);
    if (len < 17)
        line.append(17 - len, ' ');
    out(line + "\tStatus: " + word + "\n\n");
}

// A null vn_user means there is no entry, and "0" marks a file added but not yet committed. The
// archive path is read through srcfile only once vn_rcs is known to be set.
void print_revisions(const struct file_info *finfo, const Vers_TS *vers)
{
    if (vers->vn_user == nullptr)
        out(std::string("   Working revision:\tNo entry for ") + finfo->file + "\n");
    else if (strcmp(vers->vn_user, "0") == 0)
        out("   Working revision:\tNew file!\n");
    else {
        std::string line = std::string("   Working revision:\t") + vers->vn_user;
        // A serving process's entry times are the client's, not the file's.
        if (!server_active && vers->ts_rcs != nullptr)
            line += std::string("\t") + vers->ts_rcs;
        out(line + "\n");
    }
    if (vers->vn_rcs == nullptr)
        out("   Repository revision:\tNo revision control file\n");
    else
        out(std::string("   Repository revision:\t") + vers->vn_rcs + "\t" +
            vers->srcfile->path + "\n");
}

// The caller must have checked that entdata is not null. Under really_quiet only the "(none)"
// lines disappear; settings that exist are still printed.
void print_sticky(const struct file_info *finfo, const Vers_TS *vers)
{
    const Entnode *ent = vers->entdata;
    if (ent->tag != nullptr) {
        std::string line = std::string("   Sticky Tag:\t\t") + ent->tag;
        // This test comes first because the revision suffix below appends vn_rcs, which must not
        // be null there. A tag starting with a digit, such as 1.4, already is a number and gets no
        // suffix.
        if (vers->vn_rcs == nullptr)
            line += " - MISSING from RCS file!";
        else if (!isdigit(static_cast<unsigned char>(ent->tag[0]))) {
            if (finfo->rcs != nullptr && RCS_nodeisbranch(finfo->rcs, ent->tag)) {
                // The returned string is ours to free. If it is null, the line shows an empty
                // branch and free does nothing.
                char *branch = RCS_whatbranch(finfo->rcs, ent->tag);
                line += std::string(" (branch: ") + (branch != nullptr ? branch : "") + ")";
                free(branch);
            } else
                line += std::string(" (revision: ") + vers->vn_rcs + ")";
        }
        out(line + "\n");
    } else if (!really_quiet)
        out("   Sticky Tag:\t\t(none)\n");

    if (ent->date != nullptr)
        out(std::string("   Sticky Date:\t\t") + ent->date + "\n");
    else if (!really_quiet)
        out("   Sticky Date:\t\t(none)\n");

    if (ent->options != nullptr && ent->options[0] != '\0')
        out(std::string("   Sticky Options:\t") + ent->options + "\n");
    else if (!really_quiet)
        out("   Sticky Options:\t(none)\n");
}

void print_tags(RCSNode *rcs)
{
    out("\n   Existing Tags:\n");
    List *symbols = RCS_symbols(rcs);
    xrcsnode = rcs;
    if (symbols == nullptr || list_isempty(symbols))
        out("\tNo Tags Exist\n");
    else
        walklist(symbols, tag_list_proc, nullptr);
}

Dtype status_dirproc_impl(const char *update_dir)
{
    if (!quiet)
        error(0, 0, "Examining %s", update_dir);
    return R_PROCESS;
}

} // namespace

// A branch tag shows the number RCS_whatbranch works out; otherwise, or when that yields null, the
// node's own data is printed as the revision. Returns 0 for each node.
int tag_list_proc(Node *p, void *)
{
    char *branch = nullptr;
    if (RCS_nodeisbranch(xrcsnode, p->key))
        branch = RCS_whatbranch(xrcsnode, p->key);
    const char *number = branch != nullptr ? branch : static_cast<const char *>(p->data);
    char *line = nullptr;
    int n = asprintf(&line, "\t%-25s\t(%s: %s)\n", p->key, branch != nullptr ? "branch" : "revision",
                     number);
    // After a failed asprintf the contents of line are undefined, so it is neither printed nor
    // freed; that tag is left out.
    if (n >= 0) {
        zub_output(line, static_cast<size_t>(n));
        free(line);
    }
    free(branch);
    return 0;
}

int status_fileproc(void *, struct file_info *finfo)
{
    Vers_TS *vers = nullptr;
    // Besides the status, this fills vers, which the printing functions below read. It must
    // therefore stay allocated until the block is complete.
    Ctype status = Classify_File(finfo, nullptr, nullptr, nullptr, 1, 0, &vers, 0);
    const char *word = status_word(status, finfo);

    out("===================================================================\n");
    print_file_line(finfo, vers, word);
    print_revisions(finfo, vers);
    if (vers->entdata != nullptr)
        print_sticky(finfo, vers);
    if (long_format && finfo->rcs != nullptr)
        print_tags(finfo->rcs);
    out("\n");
    freevers_ts(&vers);
    return 0;
}

Dtype status_dirproc(void *, const char *, const char *, const char *update_dir, List *)
{
    return status_dirproc_impl(update_dir);
}

int zubstatus(int argc, char **argv)
{
    if (argc == -1)
        usage(status_usage);
    // With glibc, zero makes getopt start afresh, dropping any state left from an earlier scan of
    // another argument vector.
    optind = 0;
    int c;
    // The leading "+" stops at the first argument that is not an option: in "foo.c -v", the "-v"
    // is left as a file name.
    while ((c = getopt(argc, argv, "+vlR")) != -1) {
        switch (c) {
        case 'v': long_format = 1; break;
        case 'l': local = 1; break;
        // Undoes an earlier -l, so the last of the two wins.
        case 'R': local = 0; break;
        default: usage(status_usage);
        }
    }
    argc -= optind;
    argv += optind;
    wrap_setup();

    if (current_parsed_root->isremote) {
        start_server();
        ign_setup();
        send_flags({{long_format != 0, "-v"}, {local != 0, "-l"}});
        // Keeps the server's own option scan from taking a file name such as "-l" for a flag.
        send_arg("--");
        send_files(argc, argv, local, 0, 0);
        send_file_names(argc, argv, 1);
        // Goes last, since the server runs the command on the arguments it has gathered by then
        // and frees them afterwards.
        send_to_server("status\n", 0);
        return get_responses_and_close();
    }
    return start_recursion(status_fileproc, nullptr, status_dirproc, nullptr, nullptr, argc, argv,
                           local, WHICH_WORKDIR, 0, LOCKTYPE_READ, nullptr, 1, nullptr);
}
