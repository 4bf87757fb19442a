// The diff command: option gathering for the diff library, the choice of
// the two texts of each file, and the comparison with its header lines.

#include "diff.h"

#include <getopt.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "client.h"
#include "error.h"
#include "filesubr.h"
#include "globals.h"
#include "ignore.h"
#include "rcs.h"
#include "rev_slots.h"
#include "root.h"
#include "run.h"
#include "server.h"
#include "valtags.h"
#include "wrapper.h"
#include "zub.h"

namespace {

const char DEVNULL[] = "/dev/null";

// The strings are printf formats, so a literal percent sign is doubled. The null pointer ends the
// list.
const char *const diff_usage[] = {
    "Usage: %s %s [-lR] [-k kopt] [format_options]\n",
    "    [[-r rev1 | -D date1] [-r rev2 | -D date2]] [files...] \n",
    "\t-l\tLocal directory only, not recursive\n",
    "\t-R\tProcess directories recursively.\n",
    "\t-k kopt\tSpecify keyword expansion mode.\n",
    "\t-D d1\tDiff revision for date against working file.\n",
    "\t-D d2\tDiff rev1/date1 against date2.\n",
    "\t-r rev1\tDiff revision for rev1 against working file.\n",
    "\t-r rev2\tDiff rev1/date1 against rev2.\n",
    "\nformat_options:\n",
    "  -i  --ignore-case  Consider upper- and lower-case to be the same.\n",
    "  -w  --ignore-all-space  Ignore all white space.\n",
    "  -b  --ignore-space-change  Ignore changes in the amount of white space.\n",
    "  -B  --ignore-blank-lines  Ignore changes whose lines are all blank.\n",
    "  -I RE  --ignore-matching-lines=RE  Ignore changes whose lines all match RE.\n",
    "  --binary  Read and write data in binary mode.\n",
    "  -a  --text  Treat all files as text.\n",
    "  -c  -C NUM  --context[=NUM]  Output NUM (default 2) lines of copied context.\n",
    "  -u  -U NUM  --unified[=NUM]  Output NUM (default 2) lines of unified context.\n",
    "    -NUM  Use NUM context lines.\n",
    "    -L LABEL  --label LABEL  Use LABEL instead of file name.\n",
    "    -p  --show-c-function  Show which C function each change is in.\n",
    "    -F RE  --show-function-line=RE  Show the most recent line matching RE.\n",
    "  --brief  Output only whether files differ.\n",
    "  -e  --ed  Output an ed script.\n",
    "  -f  --forward-ed  Output something like an ed script in forward order.\n",
    "  -n  --rcs  Output an RCS format diff.\n",
    "  -y  --side-by-side  Output in two columns.\n",
    "    -W NUM  --width=NUM  Output at most NUM (default 130) characters per line.\n",
    "    --left-column  Output only the left column of common lines.\n",
    "    --suppress-common-lines  Do not output common lines.\n",
    "  --ifdef=NAME  Output merged file to show `#ifdef NAME' diffs.\n",
    "  --GTYPE-group-format=GFMT  Similar, but format GTYPE input groups with GFMT.\n",
    "  --line-format=LFMT  Similar, but format all input lines with LFMT.\n",
    "  --LTYPE-line-format=LFMT  Similar, but format LTYPE input lines with LFMT.\n",
    "    LTYPE is `old', `new', or `unchanged'.  GTYPE is LTYPE or `changed'.\n",
    "    GFMT may contain:\n",
    "      %%<  lines from FILE1\n",
    "      %%>  lines from FILE2\n",
    "      %%=  lines common to FILE1 and FILE2\n",
    "      %%[-][WIDTH][.[PREC]]{doxX}LETTER  printf-style spec for LETTER\n",
    "        LETTERs are as follows for new group, lower case for old group:\n",
    "          F  first line number\n",
    "          L  last line number\n",
    "          N  number of lines = L-F+1\n",
    "          E  F-1\n",
    "          M  L+1\n",
    "    LFMT may contain:\n",
    "      %%L  contents of line\n",
    "      %%l  contents of line, excluding any trailing newline\n",
    "      %%[-][WIDTH][.[PREC]]{doxX}n  printf-style spec for input line number\n",
    "    Either GFMT or LFMT may contain:\n",
    "      %%%%  %%\n",
    "      %%c'C'  the single character C\n",
    "      %%c'\\OOO'  the character with octal code OOO\n",
    "  -t  --expand-tabs  Expand tabs to spaces in output.\n",
    "  -T  --initial-tab  Make tabs line up by prepending a tab.\n",
    "  -N  --new-file  Treat absent files as empty.\n",
    "  -s  --report-identical-files  Report when two files are the same.\n",
    "  --horizon-lines=NUM  Keep NUM lines of the common prefix and suffix.\n",
    "  -d  --minimal  Try hard to find a smaller set of changes.\n",
    "  -H  --speed-large-files  Assume large files and many scattered small changes.\n",
    "\n(Specify the --help global option for a list of other help options)\n",
    nullptr,
};

// An option whose last field is a letter shares that letter's case in parse_options. The numbers
// from 129 up lie outside ASCII, so they cannot collide with a short option. A 2 in the second
// field marks an optional argument.
const struct option longopts[] = {
    {"ignore-blank-lines", 0, nullptr, 'B'},
    {"context", 2, nullptr, 143},
    {"ifdef", 1, nullptr, 131},
    {"show-function-line", 1, nullptr, 'F'},
    {"speed-large-files", 0, nullptr, 'H'},
    {"ignore-matching-lines", 1, nullptr, 'I'},
    {"label", 1, nullptr, 'L'},
    {"new-file", 0, nullptr, 'N'},
    {"initial-tab", 0, nullptr, 'T'},
    {"width", 1, nullptr, 'W'},
    {"text", 0, nullptr, 'a'},
    {"ignore-space-change", 0, nullptr, 'b'},
    {"minimal", 0, nullptr, 'd'},
    {"ed", 0, nullptr, 'e'},
    {"forward-ed", 0, nullptr, 'f'},
    {"ignore-case", 0, nullptr, 'i'},
    {"rcs", 0, nullptr, 'n'},
    {"show-c-function", 0, nullptr, 'p'},
    {"brief", 0, nullptr, 145},
    {"report-identical-files", 0, nullptr, 's'},
    {"expand-tabs", 0, nullptr, 't'},
    {"ignore-all-space", 0, nullptr, 'w'},
    {"side-by-side", 0, nullptr, 'y'},
    {"unified", 2, nullptr, 146},
    {"left-column", 0, nullptr, 129},
    {"suppress-common-lines", 0, nullptr, 130},
    {"old-line-format", 1, nullptr, 132},
    {"new-line-format", 1, nullptr, 133},
    {"unchanged-line-format", 1, nullptr, 134},
    {"line-format", 1, nullptr, 135},
    {"old-group-format", 1, nullptr, 136},
    {"new-group-format", 1, nullptr, 137},
    {"unchanged-group-format", 1, nullptr, 138},
    {"changed-group-format", 1, nullptr, 139},
    {"horizon-lines", 1, nullptr, 140},
    {"binary", 0, nullptr, 142},
    {nullptr, 0, nullptr, 0},
};

// The library's words; they survive a run and are freed by the next.
int diff_argc;
// Capacity of diff_argv, as opposed to the words in use. clear_diff_args resets the count and
// leaves this alone, so it must keep describing the same array.
size_t diff_arg_allocated;
char **diff_argv;

// Set by the first and second -L. While one is set, compare_file builds no label of its own for
// that side.
int have_rev1_label, have_rev2_label;
struct rev_slots slots;
char *options;     // "-kMODE" or ""
int empty_files;   // -N
// Owned, and valid for one file: diff_file_nodiff sets them and compare_file reads them. A null
// use_rev2 means the second side is the working file, unless the verdict is that the file was
// removed.
char *use_rev1, *use_rev2;
// Borrowed from the file's Vers_TS, so it must not be used after freevers_ts. Whoever wants to
// keep the value duplicates it.
const char *user_file_rev; // the entry revision of an unchanged working file
// The highest status seen so far, raised through diff_mark_errors and handed back by the directory
// callbacks.
int diff_errors;

void out(const std::string &s) { zub_output(s.c_str(), s.size()); }

// A missing revision counts as dead, which lets callers test one condition. Where the message
// differs, they look at the pointer again.
bool is_dead(RCSNode *rcs, const char *rev) { return rev == nullptr || RCS_isdead(rcs, rev); }

// The revision a slot selects for the file: HEAD is the newest revision of
// the branch the working copy is on, anything else goes through the
// file's version record.
char *slot_revision(struct file_info *finfo, Vers_TS *vers, const char *rev, const char *date)
{
    // Both results are strings the caller frees, or null when the file has no such revision. HEAD
    // needs the archive and the entry's revision to know which branch to follow.
    if (rev != nullptr && strcmp(rev, "HEAD") == 0) {
        if (vers->srcfile == nullptr || vers->vn_rcs == nullptr)
            return nullptr;
        return RCS_branch_head(vers->srcfile, vers->vn_rcs);
    }
    Vers_TS *xvers = Version_TS(finfo, nullptr, rev, date, 1, 0);
    // Copied because freevers_ts releases the record the string belongs to.
    char *found = xvers->vn_rcs != nullptr ? xstrdup(xvers->vn_rcs) : nullptr;
    freevers_ts(&xvers);
    return found;
}

// Tells whether the first slot names a revision with contents in this file. Without a filled slot
// or an archive the answer is no.
bool slot1_live(struct file_info *finfo, Vers_TS *vers)
{
    if (!rev_slot1_filled(&slots) || vers->srcfile == nullptr)
        return false;
    char *rev = slot_revision(finfo, vers, slots.rev1, slots.date1);
    bool live = !is_dead(vers->srcfile, rev);
    free(rev);
    return live;
}

// Why a slot's revision gives nothing to compare; found: it exists, dead.
void slot_missing(const struct file_info *finfo, const char *rev, const char *date, bool found)
{
    if (found) {
        if (rev != nullptr)
            error(0, 0, "Tag %s refers to a dead (removed) revision in file `%s'.", rev,
                  finfo->fullname);
        else
            error(0, 0, "Date %s refers to a dead (removed) revision in file `%s'.", date,
                  finfo->fullname);
        error(0, 0, "No comparison available.  Pass `-N' to `%s diff'?", program_name);
    } else if (rev != nullptr)
        error(0, 0, "tag %s is not in file %s", rev, finfo->fullname);
    else
        error(0, 0, "no revision for date %s in file %s", date, finfo->fullname);
}

// The pointers are cleared after the free because this runs again for the next file, which may
// leave one of them unset.
void reset_revisions()
{
    free(use_rev1);
    free(use_rev2);
    use_rev1 = use_rev2 = nullptr;
}

// A -k on the command line wins over the keyword mode stored with the file.
const char *expansion(const Vers_TS *vers) { return options[0] != '\0' ? options : vers->options; }

// A temporary file of one comparison, removed however the file ends.
struct ScratchFile {
    // Null means there is nothing to remove. diff_fileproc also passes the address of this field
    // down, so that the comparison can leave a cached first revision here.
    char *name = nullptr;
    ScratchFile() = default;
    // A copy would unlink and free the same name twice.
    ScratchFile(const ScratchFile &) = delete;
    ScratchFile &operator=(const ScratchFile &) = delete;
    ~ScratchFile() { discard(); }
    void discard()
    {
        if (name == nullptr)
            return;
        // A name may have been chosen without the file ever being created, so a missing file is no
        // error.
        if (unlink(name) < 0 && errno != ENOENT)
            error(0, errno, "cannot remove %s", name);
        free(name);
        // Makes a second call harmless: diff_fileproc discards explicitly and the destructor runs
        // afterwards.
        name = nullptr;
    }
};

// The verdict on the working file before any text is read, or -1 when the
// file ends here with *err (its message given).
int check_working_file(struct file_info *finfo, Vers_TS *vers, int *err)
{
    // The entry's revision field decides the case: null for no entry, "0" for an added file, a
    // leading '-' for a removed one, otherwise the revision checked out. The caller presets *err
    // to 2, so a branch that returns -1 without touching it reports trouble.
    const char *user = vers->vn_user;
    if (user == nullptr) {
        // No entry, but an archive and a requested revision: the file can still be shown as
        // removed under -N. Whether that revision is itself dead is settled later by
        // diff_file_nodiff, which then answers DIFF_SAME.
        if (rev_slot1_filled(&slots) && finfo->rcs != nullptr) {
            if (empty_files)
                return DIFF_REMOVED;
            // Nothing on either side is no difference: a file removed before
            // the tag must not fail the whole diff.
            if (slot1_live(finfo, vers)) {
                error(0, 0, "%s no longer exists, no comparison available", finfo->fullname);
                *err = 2;
            } else
                *err = 0;
            return -1;
        }
        error(0, 0, "I know nothing about %s", finfo->fullname);
        return -1;
    }
    if (strcmp(user, "0") == 0) {
        // A newly added file can still have a live revision under the requested tag or date, and
        // then this is an ordinary comparison with the working file.
        if (slot1_live(finfo, vers))
            return DIFF_DIFFERENT;
        if (empty_files)
            return DIFF_ADDED;
        error(0, 0, "%s is a new entry, no comparison available", finfo->fullname);
        return -1;
    }
    if (user[0] == '-') {
        if (empty_files)
            return DIFF_REMOVED;
        error(0, 0, "%s was removed, no comparison available", finfo->fullname);
        return -1;
    }
    if (vers->vn_rcs == nullptr && vers->srcfile == nullptr) {
        error(0, 0, "cannot find revision control file for %s", finfo->fullname);
        return -1;
    }
    if (vers->ts_user == nullptr) {
        error(0, 0, "cannot find %s", finfo->fullname);
        return -1;
    }
    // Equal timestamps mean the working file was not touched since checkout, so its entry revision
    // in the archive can stand in for it.
    if (vers->ts_rcs != nullptr && strcmp(vers->ts_user, vers->ts_rcs) == 0)
        user_file_rev = vers->vn_user;
    return DIFF_DIFFERENT;
}

// Checks rev out into a new temporary file; 0, or nonzero on failure.
int checkout_to(Vers_TS *vers, const char *rev, ScratchFile *tmp)
{
    // The name is stored before the checkout runs, so a partly written file is removed even when
    // the checkout fails.
    tmp->name = zub_temp_name();
    return RCS_checkout(vers->srcfile, nullptr, rev, nullptr, expansion(vers), tmp->name,
                        nullptr, nullptr);
}

// The comparison against the empty file of an added or removed file.
int diff_against_empty(struct file_info *finfo, Vers_TS *vers, enum diff_file verdict,
                       const char *label1, const char *label2, ScratchFile *tmp)
{
    // This path does not go through RCS_exec_rcsdiff, so it writes its own header lines.
    out(std::string("===================================================================\n"
                    "RCS file: ") +
        finfo->fullname + "\n");
    out(std::string("diff -N ") + finfo->fullname + "\n");
    if (verdict == DIFF_ADDED) {
        // With no second revision the new side is the working file itself and needs no checkout.
        if (use_rev2 == nullptr)
            return diff_exec(DEVNULL, finfo->file, label1, label2, diff_argc, diff_argv, nullptr);
        // -2 marks a failed checkout, which compare_file turns into status 2. It is kept apart
        // from -1, which there means the diff could not be started and is fatal.
        if (checkout_to(vers, use_rev2, tmp) != 0)
            return -2;
        return diff_exec(DEVNULL, tmp->name, label1, label2, diff_argc, diff_argv, nullptr);
    }
    if (checkout_to(vers, use_rev1, tmp) != 0)
        return -2;
    return diff_exec(tmp->name, DEVNULL, label1, label2, diff_argc, diff_argv, nullptr);
}

// Prints the header and runs the diff for a file already judged to differ. It relies on use_rev1
// and use_rev2 as diff_file_nodiff left them; the result becomes the file's exit status.
int compare_file(struct file_info *finfo, Vers_TS *vers, enum diff_file verdict,
                 const char *rev1_cache, ScratchFile *tmp)
{
    zub_output("Index: ", 0);
    zub_output(finfo->fullname, 0);
    zub_output("\n", 1);

    // A label stays null when the user supplied one with -L, and freeing null is harmless. For an
    // added file the first label is /dev/null, for a removed file the second.
    char *label1 = nullptr, *label2 = nullptr;
    if (!have_rev1_label)
        label1 = verdict == DIFF_ADDED ? make_file_label(DEVNULL, nullptr, nullptr)
                                       : make_file_label(finfo->fullname, use_rev1, vers->srcfile);
    if (!have_rev2_label)
        label2 = verdict == DIFF_REMOVED
                     ? make_file_label(DEVNULL, nullptr, nullptr)
                     : make_file_label(finfo->fullname, use_rev2, vers->srcfile);

    int status;
    // Verdicts with one absent side need /dev/null as an operand; otherwise both sides come from
    // the archive or the working file.
    if (verdict == DIFF_ADDED || verdict == DIFF_REMOVED)
        status = diff_against_empty(finfo, vers, verdict, label1, label2, tmp);
    else
        status = RCS_exec_rcsdiff(vers->srcfile, diff_argc, diff_argv, expansion(vers), use_rev1,
                                  rev1_cache, use_rev2, label1, label2, finfo->file);
    free(label1);
    free(label2);
    if (status == -2)
        return 2;
    if (status == -1) {
        tmp->discard();
        error(1, errno, "fork failed while diffing %s",
              vers->srcfile != nullptr ? vers->srcfile->path : finfo->fullname);
    }
    return status;
}

void clear_diff_args()
{
    run_arg_free_p(diff_argc, diff_argv);
    diff_argc = 0;
}

// Fills the file-level state from the command line and leaves optind at the first file name.
// Everything is reset first, since labels, words and slots of an earlier run would otherwise mix
// with the new ones.
void parse_options(int argc, char **argv, int *local)
{
    have_rev1_label = have_rev2_label = 0;
    clear_diff_args();
    rev_slots_clear(&slots);
    empty_files = 0;
    free(options);
    options = nullptr;
    // Zero, not 1, makes GNU getopt restart completely; its internal state may still belong to an
    // earlier argument list.
    optind = 0;
    int c, index;
    // The leading '+' stops at the first non-option, so file names are not reordered. Digits are
    // options of their own: -15 arrives as '1' and then '5', and is passed on as the words "-1"
    // and "-5".
    while ((c = getopt_long(argc, argv, "+abcdefhilnpstuwy0123456789BHNRTC:D:F:I:L:U:W:k:r:",
                            longopts, &index)) != -1) {
        switch (c) {
        case 'a': case 'b': case 'c': case 'd': case 'e': case 'f': case 'h': case 'i':
        case 'n': case 'p': case 's': case 't': case 'u': case 'w': case '0': case '1':
        case '2': case '3': case '4': case '5': case '6': case '7': case '8': case '9':
        case 'B': case 'H': case 'T':
            add_diff_args(static_cast<char>(c), nullptr, nullptr);
            break;
        // The argument becomes a separate word: -C 3 is passed on as "-C" and "3".
        case 'C': case 'F': case 'I': case 'U': case 'W':
            add_diff_args(static_cast<char>(c), nullptr, optarg);
            break;
        case 'L':
            // The first -L labels the first side and the second the other; a third is dropped with
            // a message and does not reach the library.
            if (have_rev2_label) {
                error(0, 0, "extra -L arguments ignored");
                break;
            }
            (have_rev1_label ? have_rev2_label : have_rev1_label) = 1;
            add_diff_args('L', nullptr, optarg);
            break;
        case 'y': add_diff_args(0, "side-by-side", nullptr); break;
        case 143: case 146: {
            // An optional argument is read only when attached to its
            // option, so it travels in the same word.
            std::string word = longopts[index].name;
            // --unified=5 stays the single word "--unified=5", and a bare --unified is passed
            // without a number.
            if (optarg != nullptr)
                word += std::string("=") + optarg;
            add_diff_args(0, word.c_str(), nullptr);
            break;
        }
        // These values come from longopts alone, so index is valid here. A required argument
        // travels as its own word: --ifdef=DEBUG becomes "--ifdef" and "DEBUG".
        case 129: case 130: case 131: case 132: case 133: case 134: case 135: case 136:
        case 137: case 138: case 139: case 140: case 141: case 142: case 145:
            add_diff_args(0, longopts[index].name,
                          longopts[index].has_arg != 0 ? optarg : nullptr);
            break;
        // The last of -l and -R wins. With neither, the caller's initial value stands.
        case 'l': *local = 1; break;
        case 'R': *local = 0; break;
        case 'k':
            // A repeated -k replaces the earlier one, which must be freed.
            free(options);
            options = RCS_check_kflag(optarg);
            break;
        case 'r':
        // Revisions and dates share the same two slots, filled in the order given, so -r and -D
        // can be mixed.
        case 'D': rev_slots_add(&slots, c, optarg); break;
        case 'N': empty_files = 1; break;
        default: usage(diff_usage);
        }
    }
    // From here on options is a string, so later code tests its first character without a null
    // check.
    if (options == nullptr)
        options = xstrdup("");
}

// Sends the parsed command to the server instead of walking the tree here. Arguments and file
// states go first, because the final "diff" line is what starts the work on them.
int diff_remote(int argc, char **argv, int local)
{
    start_server();
    ign_setup();
    send_flags({{local != 0, "-l"}, {empty_files != 0, "-N"}});
    send_options(diff_argc, diff_argv);
    // The string already has the form "-kMODE" and goes out as one argument.
    if (options[0] != '\0')
        send_arg(options);
    rev_slots_send(&slots);
    // Ends the options, so a file name starting with '-' is not taken for one.
    send_arg("--");
    // With two revisions the server needs no working file contents.
    send_files(argc, argv, local, 0, rev_slot2_filled(&slots) ? 4 : 0);
    send_file_names(argc, argv, 1);
    send_to_server("diff\n", 0);
    // diff returns straight after this call and skips its own clean-up, so options is released
    // here.
    free(options);
    options = nullptr;
    return get_responses_and_close();
}

} // namespace

// Appends one option to the library's words. A nonzero opt gives "-x" and longopt is ignored; with
// opt zero longopt must be set and gives "--name". A non-null argument follows as a second word.
void add_diff_args(char opt, const char *longopt, const char *argument)
{
    std::string word = opt != 0 ? std::string("-") + opt : std::string("--") + longopt;
    run_add_arg_p(&diff_argc, &diff_arg_allocated, &diff_argv, word.c_str());
    if (argument != nullptr)
        run_add_arg_p(&diff_argc, &diff_arg_allocated, &diff_argv, argument);
}

// Keeps the maximum, so a 2 from one failed file is not lowered by a later 0 or 1.
void diff_mark_errors(int err)
{
    if (err > diff_errors)
        diff_errors = err;
}

// Settles which two texts are compared and whether they can differ. empty_file is the verdict of
// check_working_file, or DIFF_DIFFERENT when two revisions were given. Besides the returned
// verdict, the results are use_rev1 and use_rev2, and possibly a cached first revision in
// *rev1_cache.
enum diff_file diff_file_nodiff(struct file_info *finfo, Vers_TS *vers,
                                enum diff_file empty_file, char **rev1_cache)
{
    reset_revisions();
    RCSNode *rcs = vers->srcfile;
    bool slot1 = rev_slot1_filled(&slots) != 0, slot2 = rev_slot2_filled(&slots) != 0;
    if (slot1)
        use_rev1 = slot_revision(finfo, vers, slots.rev1, slots.date1);
    if (slot2)
        use_rev2 = slot_revision(finfo, vers, slots.rev2, slots.date2);

    // With two slots filled the working file plays no part.
    if (slot2) {
        // Dead on both sides means nothing to show. Dead on the first side alone is an addition,
        // but needs -N to be shown; without it the file ends with a message.
        if (is_dead(rcs, use_rev1)) {
            if (is_dead(rcs, use_rev2))
                return DIFF_SAME;
            if (empty_files)
                return DIFF_ADDED;
            slot_missing(finfo, slots.rev1, slots.date1, use_rev1 != nullptr);
            return DIFF_ERROR;
        }
        if (is_dead(rcs, use_rev2)) {
            if (empty_files)
                return DIFF_REMOVED;
            slot_missing(finfo, slots.rev2, slots.date2, use_rev2 != nullptr);
            return DIFF_ERROR;
        }
        // Two tags on the same revision, say both on 1.4, are settled without reading any text.
        if (strcmp(use_rev1, use_rev2) == 0)
            return DIFF_SAME;
    } else if (slot1 && is_dead(rcs, use_rev1)) {
        if (!empty_files) {
            slot_missing(finfo, slots.rev1, slots.date1, use_rev1 != nullptr);
            return DIFF_ERROR;
        }
        // The working file is gone and the requested revision is dead, so both sides are empty.
        if (empty_file == DIFF_REMOVED)
            return DIFF_SAME;
        // An unchanged working file is replaced by its entry revision, so diff_against_empty
        // checks that revision out instead of reading the file.
        if (user_file_rev != nullptr && use_rev2 == nullptr)
            use_rev2 = xstrdup(user_file_rev);
        user_file_rev = nullptr;
        return DIFF_ADDED;
    }

    // Suppose the entry is 1.4 and the file unchanged. Without -r, use_rev1 becomes 1.4 and the
    // timestamp test below ends the file. With -r 1.2, use_rev2 becomes 1.4, and two archive
    // revisions are compared.
    if (user_file_rev != nullptr) {
        // An unchanged working file is its entry revision in the archive.
        if (use_rev1 == nullptr)
            use_rev1 = xstrdup(user_file_rev);
        else if (use_rev2 == nullptr)
            use_rev2 = xstrdup(user_file_rev);
        user_file_rev = nullptr;
    }
    // Repeats the equality test because use_rev2 may just have been filled in: a tag on 1.4
    // against an unchanged 1.4 ends here.
    if (use_rev1 != nullptr && use_rev2 != nullptr && strcmp(use_rev1, use_rev2) == 0)
        return DIFF_SAME;

    const char *entry = vers->vn_user;
    // True when the first side is, or will default to, the entry's own revision and the second is
    // the working file.
    if ((use_rev1 == nullptr || use_rev2 == nullptr) &&
        (use_rev1 == nullptr || (entry != nullptr && strcmp(use_rev1, entry) == 0))) {
        // Timestamps suffice only while the keyword mode is the file's own. A different -k can
        // expand the revision to another text although the working file was not edited.
        if (empty_file == DIFF_DIFFERENT && vers->ts_user != nullptr && vers->ts_rcs != nullptr &&
            strcmp(vers->ts_user, vers->ts_rcs) == 0 &&
            (options[0] == '\0' || strcmp(options, vers->options) == 0))
            return DIFF_SAME;
        // A removed entry such as "-1.3" yields 1.3. An added file's "0" names no revision, so
        // use_rev1 stays null.
        if (use_rev1 == nullptr && entry != nullptr && strcmp(entry, "0") != 0)
            use_rev1 = xstrdup(entry[0] == '-' ? entry + 1 : entry);
    }

    // An added or removed file has only one side, so there is no pair of texts to compare first.
    if (empty_file != DIFF_DIFFERENT)
        return empty_file;
    // Comparing contents before any output keeps files that were touched but not changed from
    // printing an "Index:" header.
    if (RCS_cmp_file(rcs, use_rev1, rev1_cache, use_rev2, expansion(vers), finfo->file) == 0)
        return DIFF_SAME;
    return DIFF_DIFFERENT;
}

// Handles one file: choose the verdict, narrow it down, then print the diff. The status starts at
// 2 and drops only when a step reports something better, so an early exit counts as trouble.
int diff_fileproc(void *, struct file_info *finfo)
{
    int err = 2;
    user_file_rev = nullptr;
    Vers_TS *vers = Version_TS(finfo, nullptr, nullptr, nullptr, 1, 0);
    ScratchFile tmp, rev1_cache;

    // An int rather than the enum, because -1 means the file ended in check_working_file with its
    // message already given.
    int verdict = DIFF_DIFFERENT;
    // When both sides come from the archive, the state of the working file does not matter and the
    // check is skipped.
    if (!rev_slot2_filled(&slots))
        verdict = check_working_file(finfo, vers, &err);
    if (verdict >= 0) {
        enum diff_file v =
            diff_file_nodiff(finfo, vers, static_cast<enum diff_file>(verdict), &rev1_cache.name);
        if (v == DIFF_SAME)
            err = 0;
        else if (v != DIFF_ERROR)
            err = compare_file(finfo, vers, v, rev1_cache.name, &tmp);
    }
    tmp.discard();
    rev1_cache.discard();
    freevers_ts(&vers);
    // Recorded as well as returned, because the directory callbacks ignore the status passed to
    // them and answer with diff_errors.
    diff_mark_errors(err);
    return err;
}

// A directory with no working copy is skipped along with everything below it.
Dtype diff_dirproc(void *, const char *dir, const char *, const char *update_dir, List *)
{
    if (!isdir(dir))
        return R_SKIP_ALL;
    if (!quiet)
        error(0, 0, "Diffing %s", update_dir);
    return R_PROCESS;
}

int diff_filesdoneproc(void *, int, const char *, const char *, List *) { return diff_errors; }

int diff_dirleaveproc(void *, const char *, int, const char *, List *) { return diff_errors; }

// Entry point of the command; an argc of -1 asks for the usage text. The result is the status of
// the whole walk, or the server's answer for a remote root.
int diff(int argc, char **argv)
{
    if (argc == -1)
        usage(diff_usage);
    int local = 0;
    parse_options(argc, argv, &local);
    argc -= optind;
    argv += optind;

    if (current_parsed_root->isremote)
        return diff_remote(argc, argv, local);

    char empty[] = "";
    // Names given with -r are checked once, before the walk starts. Slots filled by -D have no
    // name to check.
    if (slots.rev1 != nullptr)
        tag_check_valid(slots.rev1, argc, argv, local, 0, empty);
    if (slots.rev2 != nullptr)
        tag_check_valid(slots.rev2, argc, argv, local, 0, empty);

    int which = WHICH_WORKDIR;
    // A requested revision may belong to a file that is no longer in the working directory, so the
    // repository and its Attic are searched too.
    if (rev_slot1_filled(&slots))
        which |= WHICH_REPOS | WHICH_ATTIC;
    wrap_setup();
    int err = start_recursion(diff_fileproc, diff_filesdoneproc, diff_dirproc, diff_dirleaveproc,
                              nullptr, argc, argv, local, which, 0, LOCKTYPE_READ, nullptr, 1,
                              nullptr);
    // Cleared after the free because the next parse_options frees it again.
    free(options);
    options = nullptr;
    rev_slots_clear(&slots);
    return err;
}
