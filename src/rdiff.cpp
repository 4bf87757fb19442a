// The rdiff command: for each file of the named modules the difference
// between the revisions two tags or dates select, with header lines that
// name the file and its revisions.

#include "rdiff.h"

#include <getopt.h>
#include <utime.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "client.h"
#include "error.h"
#include "filesubr.h"
#include "getdate.h"
#include "getline.h"
#include "globals.h"
#include "ignore.h"
#include "modules.h"
#include "module_target.h"
#include "rcs.h"
#include "rev_slots.h"
#include "root.h"
#include "server.h"
#include "subr.h"
#include "sighandle.h"
#include "valtags.h"
#include "zub.h"

namespace {

const char *const patch_usage[] = {
    "Usage: %s %s [-flR] [-c|-u] [-s|-t] [-V %%d] [-k kopt]\n",
    "    -r rev|-D date [-r rev2 | -D date2] modules...\n",
    "\t-f\tForce a head revision match if tag/date not found.\n",
    "\t-l\tLocal directory only, not recursive\n",
    "\t-R\tProcess directories recursively.\n",
    "\t-c\tContext diffs (default)\n",
    "\t-u\tUnidiff format.\n",
    "\t-s\tShort patch - one liner per file.\n",
    "\t-t\tTop two diffs - last change made to the file.\n",
    "\t-V vers\tUse RCS Version \"vers\" for keyword expansion.\n",
    "\t-k kopt\tSpecify keyword expansion mode.\n",
    "\t-D date\tDate.\n",
    "\t-r rev\tRevision - symbolic or numeric.\n",
    "(Specify the --help global option for a list of other help options)\n",
    nullptr,
};

// Filled by rev_slots_add while the options are parsed. Under -t the date1 member is not an option
// value: patch_fileproc rewrites it for each file it gets that far with, so it holds nothing about
// the run as a whole.
struct rev_slots slots;
// Set once a tag has been checked, so that a run over several modules checks each of the two tags
// for the first module only.
int rev1_validated, rev2_validated;
// Works the opposite way round from the option: it starts at 1, and -f sets it to 0.
int force_tag_match = 1;
int toptwo_diffs;
int patch_short;
int unidiff;
// Null until -k is given or check_options puts an empty string here; patch_remote reads its first
// character without a null test and so depends on that.
char *options;
// Global so that patch_cleanup can remove them when a signal ends the run.
char *tmpfile1, *tmpfile2, *tmpfile3;

void out(const std::string &s) { zub_output(s.c_str(), s.size()); }

void cleanup_signal(int) { patch_cleanup(); }

// Holds signals back while a temporary file and its global name disagree,
// so that patch_cleanup, run from a signal, finds every file it must remove
// and frees no name twice.
struct SignalsHeld {
    SignalsHeld() { SIG_beginCrSect(); }
    ~SignalsHeld() { SIG_endCrSect(); }
    // A copy would end the critical section a second time when it is destroyed.
    SignalsHeld(const SignalsHeld &) = delete;
    SignalsHeld &operator=(const SignalsHeld &) = delete;
};

void remove_temp(char **name, const char *message)
{
    // Taken before the name is tested, so a signal cannot come between the test, the unlink and
    // the reset of the name. A null name means there is nothing to remove, which lets
    // patch_cleanup run after the files are already gone.
    SignalsHeld held;
    if (*name == nullptr)
        return;
    // A file that has already disappeared is the wanted outcome, so ENOENT gives no warning.
    if (unlink(*name) < 0 && errno != ENOENT)
        error(0, errno, message, *name);
    free(*name);
    *name = nullptr;
}

// Treats a dead revision like one that was not found: both give null, which the callers read as
// "the file does not exist on this side". The caller frees the result.
char *live_revision(RCSNode *rcs, const char *tag, const char *date)
{
    char *rev = RCS_getversion(rcs, tag, date, force_tag_match, nullptr);
    if (rev != nullptr && RCS_isdead(rcs, rev)) {
        free(rev);
        rev = nullptr;
    }
    return rev;
}

// The -s line of a file that exists on one side only.
void short_one_sided(const struct file_info *finfo, const char *vers_tag, const char *vers_head)
{
    // patch_fileproc has already dropped files with neither revision, so a null vers_tag means
    // vers_head is set. With only -r REL1 given, a new file whose head is 1.4 is reported as "is
    // new; current revision 1.4".
    if (vers_tag == nullptr) {
        const char *name = slots.rev2 != nullptr    ? slots.rev2
                           : slots.date2 != nullptr ? slots.date2
                                                    : "current";
        out(std::string("File ") + finfo->fullname + " is new; " + name + " revision " +
            vers_head + "\n");
    } else {
        // One of the two is set here, because -s cannot be combined with -t and check_options
        // demands a first revision or date without -t.
        const char *name = slots.rev1 != nullptr ? slots.rev1 : slots.date1;
        out(std::string("File ") + finfo->fullname + " is removed; " + name + " revision " +
            vers_tag + "\n");
    }
}

// Makes the three temporary files, closed; 0, or 1 after a warning.
int make_temp_files()
{
    // The names must be null or already removed on entry, since they are overwritten. After a
    // failure halfway the files made so far keep their names, and patch_fileproc removes them.
    char **names[] = {&tmpfile1, &tmpfile2, &tmpfile3};
    for (char **name : names) {
        FILE *fp;
        {
            // Held only while the file is created and its name stored; the messages and the close
            // below run with signals let through again.
            SignalsHeld held;
            fp = zub_temp_file(name);
        }
        if (fp == nullptr) {
            error(0, errno, "cannot create temporary file %s", *name != nullptr ? *name : "(null)");
            return 1;
        }
        if (fclose(fp) == EOF)
            error(0, errno, "warning: cannot close %s", *name);
    }
    return 0;
}

// Checks rev out into file, dated like the revision so that the diff
// header carries the revision's date. 0, or 1 after a warning.
int checkout_dated(RCSNode *rcs, const char *rev, const char *nametag, const char *file,
                   const char *rcsname)
{
    if (RCS_checkout(rcs, nullptr, rev, nametag, options, file, nullptr, nullptr) != 0) {
        error(0, 0, "cannot check out revision %s of %s", rev, rcsname);
        return 1;
    }
    time_t when = RCS_getrevtime(rcs, rev, nullptr, 0);
    // When the revision's time cannot be had, the file keeps the time of its checkout. A failing
    // utime is ignored too, as it affects only the date in the diff header, not the contents.
    if (when != static_cast<time_t>(-1)) {
        struct utimbuf t = {when, when};
        (void)utime(file, &t);
    }
    return 0;
}

// Reads one header line of the diff output; 0, or 1 after a warning.
int read_header(FILE *fp, char **line, size_t *len, const char *rcsname)
{
    // Cleared so that the message below does not show an error number left by an earlier call. The
    // buffer behind line belongs to the caller, who frees it after a failure as well.
    errno = 0;
    if (zub::getline(line, len, fp) >= 0)
        return 0;
    if (feof(fp))
        error(0, 0, "failed to read diff file header %s for %s: end of file", tmpfile3, rcsname);
    else
        error(0, errno, "failed to read diff file header %s for %s", tmpfile3, rcsname);
    return 1;
}

// Steps 11 to 13: the patch of one file with its header rewritten to name
// the module path and the revisions. 0, or 1 when it is missing or cut short.
int print_patch(const struct file_info *finfo, const char *vers_tag, const char *vers_head,
                const char *rcsname)
{
    out(std::string("Index: ") + finfo->fullname + "\n");
    FILE *fp = open_file(tmpfile3, "r");
    char *line1 = nullptr, *line2 = nullptr;
    size_t len1 = 0, len2 = 0;
    int result = 0;
    if (read_header(fp, &line1, &len1, rcsname) != 0 ||
        read_header(fp, &line2, &len2, rcsname) != 0)
        result = 1;
    // The same four characters "--- " open the first header line of a unidiff but the second one
    // of a context diff, so both marks depend on the format.
    const char *mark1 = unidiff ? "--- " : "*** ";
    const char *mark2 = unidiff ? "+++ " : "--- ";
    // The tab ends the temporary file's name; from there on the line holds the date and its
    // newline, which are kept. After a failed read the lines may be null, hence the test of
    // result. Both pointers point into the line buffers, so they must be used before the frees
    // below.
    char *tab1 = result == 0 ? strchr(line1, '\t') : nullptr;
    char *tab2 = result == 0 ? strchr(line2, '\t') : nullptr;
    if (result == 0 && (strncmp(line1, mark1, 4) != 0 || strncmp(line2, mark2, 4) != 0 ||
                        tab1 == nullptr || tab2 == nullptr)) {
        error(0, 0, unidiff ? "invalid unidiff header for %s" : "invalid diff header for %s",
              rcsname);
        result = 1;
    }
    if (result == 0) {
        // For src/a.c from 1.2 to 1.3 as a context diff, the lines become "diff -c src/a.c:1.2
        // src/a.c:1.3", then "*** src/a.c:1.2" and "--- src/a.c", the last two followed by tab and
        // date. A new file has /dev/null as its first name; a removed one has "removed" in place
        // of the second revision.
        std::string file1 =
            vers_tag != nullptr ? std::string(finfo->fullname) + ":" + vers_tag : "/dev/null";
        std::string file2 = std::string(finfo->fullname) + ":" +
                            (vers_head != nullptr ? vers_head : "removed");
        out(std::string(unidiff ? "diff -u " : "diff -c ") + file1 + " " + file2 + "\n");
        out(mark1 + file1 + tab1);
        // Carries the plain path without a revision, unlike the first mark line.
        out(mark2 + std::string(finfo->fullname) + tab2);
        char buf[8192];
        size_t n;
        // The stream stands just after the two header lines, so this copies the hunks unchanged.
        while ((n = fread(buf, 1, sizeof buf, fp)) > 0)
            zub_output(buf, n);
        if (ferror(fp)) {
            // A patch cut short must not pass for a whole one.
            error(0, errno, "cannot read %s", tmpfile3);
            result = 1;
        }
    }
    free(line1);
    free(line2);
    // A failed close is only reported; the result stays as the reading left it.
    if (fclose(fp) == EOF)
        error(0, errno, result == 0 ? "cannot close %s" : "error closing %s", tmpfile3);
    return result;
}

// Steps 7 to 13 for a file that has both or one of the two revisions.
int patch_one(struct file_info *finfo, const char *vers_tag, const char *vers_head,
              const char *rcsname)
{
    // Each early return here may leave temporary files behind; patch_fileproc removes them
    // whatever the result.
    if (make_temp_files() != 0)
        return 1;
    RCSNode *rcs = finfo->rcs;
    // Without vers_tag the first file stays empty, so the diff shows the whole of vers_head as
    // added. Likewise, without vers_head the second stays empty and everything is shown as
    // removed. Under -t a missing earlier revision counts as an error instead.
    if (vers_tag != nullptr) {
        if (checkout_dated(rcs, vers_tag, slots.rev1, tmpfile1, rcsname) != 0)
            return 1;
    } else if (toptwo_diffs)
        return 1;
    if (vers_head != nullptr && checkout_dated(rcs, vers_head, slots.rev2, tmpfile2, rcsname) != 0)
        return 1;

    // An array rather than a literal, because the format letter is overwritten for a unidiff.
    char word[] = "-c";
    if (unidiff)
        word[1] = 'u';
    char *dargv[] = {word, nullptr};
    // diff's status is 0 for equal files, 1 for differing ones and higher for trouble. Two
    // different revisions can still compare equal, and then nothing is printed.
    int status = diff_exec(tmpfile1, tmpfile2, nullptr, nullptr, 1, dargv, tmpfile3);
    if (status == -1) {
        // Must come before the error call, whose status of 1 ends the program before
        // patch_fileproc could remove the files.
        patch_cleanup();
        error(1, errno, "fork for diff failed on %s", rcsname);
    }
    if (status == 0)
        return 0;
    if (status != 1) {
        // Counted, so that a patch missing this file does not end with 0.
        error(0, 0, "diff failed for %s", finfo->fullname);
        return 1;
    }
    // Both revisions are set here, since patch_fileproc sends one-sided files to short_one_sided
    // when -s is in force.
    if (patch_short) {
        out(std::string("File ") + finfo->fullname + " changed from revision " + vers_tag +
            " to " + vers_head + "\n");
        return 0;
    }
    return print_patch(finfo, vers_tag, vers_head, rcsname);
}

// Rebuilds the command line from the parsed state and leaves the work to the server: flags first,
// then revisions or dates, then the keyword option, then the module names.
int patch_remote(int argc, char **argv, int local)
{
    start_server();
    ign_setup();
    send_flags({{local != 0, "-l"},
                {!force_tag_match, "-f"},
                {toptwo_diffs != 0, "-t"},
                {patch_short != 0, "-s"},
                {unidiff != 0, "-u"}});
    rev_slots_send(&slots);
    if (options[0] != '\0')
        send_arg(options);
    for (int i = 0; i < argc; ++i)
        send_arg(argv[i]);
    send_to_server("rdiff\n", 0);
    return get_responses_and_close();
}

void check_options(int argc)
{
    if (argc < 1)
        usage(patch_usage);
    bool any = rev_slot1_filled(&slots) != 0;
    if (toptwo_diffs && patch_short)
        error(1, 0, "-t and -s options are mutually exclusive");
    if (toptwo_diffs && any)
        error(1, 0, "must not specify revisions/dates with -t option!");
    if (!toptwo_diffs && !any)
        error(1, 0, "must specify at least one revision/date!");
    // Equal dates are refused as well as reversed ones. The order is checked only when both sides
    // are dates; a tag on either side skips the test.
    if (slots.date1 != nullptr && slots.date2 != nullptr &&
        RCS_datecmp(slots.date1, slots.date2) >= 0)
        error(1, 0, "second date must come after first date!");
    if (options == nullptr)
        options = xstrdup("");
}

} // namespace

void patch_cleanup()
{
    remove_temp(&tmpfile1, "cannot remove %s");
    remove_temp(&tmpfile2, "cannot remove %s");
    remove_temp(&tmpfile3, "cannot remove %s");
}

// Finds the revision on each side, null where the file does not exist, and picks the output from
// the pair: nothing, one summary line or a patch. The returned 1 is added to the walk's error
// count.
int patch_fileproc(void *, struct file_info *finfo)
{
    RCSNode *rcs = finfo->rcs;
    if (rcs == nullptr)
        return 1;
    std::string rcsname = std::string(finfo->file) + ",v";

    char *vers_head = nullptr;
    // An Attic archive has no head revision of its own: the file is removed.
    if (!((rcs->flags & RCSNODE_VALID) && (rcs->flags & RCSNODE_IN_ATTIC) &&
          !rev_slot2_filled(&slots)))
        vers_head = live_revision(rcs, slots.rev2, slots.date2);

    if (toptwo_diffs) {
        if (vers_head == nullptr)
            return 1;
        // Allocated for the first file and reused for the later ones. check_options refuses -t
        // together with revisions or dates, so no date of the user's is overwritten.
        if (slots.date1 == nullptr)
            slots.date1 = static_cast<char *>(xmalloc(MAXDATELEN));
        if (RCS_getrevtime(rcs, vers_head, slots.date1, 1) == static_cast<time_t>(-1)) {
            if (!really_quiet)
                error(0, 0, "cannot find date in rcs file %s revision %s", rcsname.c_str(),
                      vers_head);
            free(vers_head);
            return 1;
        }
    }
    // Must follow the -t block, which has just set date1 from this file's vers_head; under -t rev1
    // is null, so that date alone selects the earlier revision.
    char *vers_tag = live_revision(rcs, slots.rev1, slots.date1);

    int result = 0;
    // Absent on both sides or the same revision on both: there is nothing to report and it is no
    // error. This also covers a file that is dead on both sides.
    if ((vers_tag == nullptr && vers_head == nullptr) ||
        (vers_tag != nullptr && vers_head != nullptr && strcmp(vers_tag, vers_head) == 0))
        result = 0;
    else if (patch_short && (vers_tag == nullptr || vers_head == nullptr))
        short_one_sided(finfo, vers_tag, vers_head);
    else {
        result = patch_one(finfo, vers_tag, vers_head, rcsname.c_str());
        // Done after each file, so that make_temp_files finds the names null for the next one.
        remove_temp(&tmpfile1, "cannot unlink %s");
        remove_temp(&tmpfile2, "cannot unlink %s");
        remove_temp(&tmpfile3, "cannot unlink %s");
    }
    free(vers_tag);
    free(vers_head);
    return result;
}

Dtype patch_dirproc(void *, const char *, const char *, const char *update_dir, List *)
{
    if (!quiet)
        error(0, 0, "Diffing %s", update_dir);
    return R_PROCESS;
}

int patch_proc(int argc, char **argv, char *, char *, char *mfile, int, int local_specified,
               char *, char *)
{
    struct module_target t;
    if (module_target_enter(&t, argc, argv, mfile) != 0)
        return 1;
    // Files removed from the head live in the Attic and still have the
    // revisions asked for; with -f every file falls back to its head.
    int which = WHICH_REPOS;
    if (force_tag_match)
        which |= WHICH_ATTIC;
    if (slots.rev1 != nullptr && !rev1_validated) {
        // The first argument is skipped here and in the walk below; only those after it name files
        // or directories.
        tag_check_valid(slots.rev1, t.argc - 1, t.argv + 1, local_specified, 0, t.repository);
        rev1_validated = 1;
    }
    if (slots.rev2 != nullptr && !rev2_validated) {
        tag_check_valid(slots.rev2, t.argc - 1, t.argv + 1, local_specified, 0, t.repository);
        rev2_validated = 1;
    }
    int err = start_recursion(patch_fileproc, nullptr, patch_dirproc, nullptr, nullptr, t.argc - 1,
                              t.argv + 1, local_specified, which, 0, LOCKTYPE_READ, t.where, 1,
                              t.repository);
    module_target_free(&t);
    return err;
}

// Parses the options into the file's globals, then either hands the request to the server or runs
// patch_proc for each module, which walks the directories and calls patch_fileproc per file.
// Returns the summed error count.
int patch(int argc, char **argv)
{
    if (argc == -1)
        usage(patch_usage);
    int local = 0;
    // With GNU getopt, 0 restarts the scan from scratch, and the leading "+" below stops it at the
    // first module name, so later arguments are not taken as options.
    optind = 0;
    int c;
    while ((c = getopt(argc, argv, "+V:k:cuftsQqlRD:r:")) != -1) {
        switch (c) {
        case 'r':
        case 'D': rev_slots_add(&slots, c, optarg); break;
        case 'V': error(1, 0, "the -V option is obsolete and should not be used"); break;
        case 'k':
            // A repeated -k replaces the earlier one; the first time this frees null, which does
            // nothing.
            free(options);
            options = RCS_check_kflag(optarg);
            break;
        case 'c': unidiff = 0; break;
        case 'u': unidiff = 1; break;
        case 'f': force_tag_match = 0; break;
        case 's': patch_short = 1; break;
        case 't': toptwo_diffs = 1; break;
        case 'l': local = 1; break;
        case 'R': local = 0; break;
        case 'Q':
        case 'q':
            // A serving process got them from the client's global options.
            late_quiet_option();
            break;
        default: usage(patch_usage);
        }
    }
    argc -= optind;
    argv += optind;
    check_options(argc);

    if (current_parsed_root->isremote)
        return patch_remote(argc, argv, local);

    // Registered only after the remote branch, which makes no temporary files of its own.
    for (int sig : {SIGABRT, SIGHUP, SIGINT, SIGQUIT, SIGPIPE, SIGTERM})
        (void)SIG_register(sig, cleanup_signal);
    int err = 0;
    DBM *db = open_module();
    // A module that reports errors does not stop the ones after it; the counts add up.
    for (int i = 0; i < argc; ++i)
        err += do_module(db, argv[i], PATCH, const_cast<char *>("Patching"), patch_proc, nullptr,
                         0, local, 0, 0, nullptr);
    close_module(db);
    free(options);
    options = nullptr;
    patch_cleanup();
    return err;
}
