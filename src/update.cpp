// update: brings working files up to date with the repository, and the
// recursion that checkout and export share with it.

#include "update.h"
#include "update_state.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <memory>
#include <string>
#include <unistd.h>

#include "client.h"
#include "error.h"
#include "filesubr.h"
#include "getdate.h"
#include "globals.h"
#include "history.h"
#include "ignore.h"
#include "rcs.h"
#include "records.h"
#include "root.h"
#include "savecwd.h"
#include "server.h"
#include "subr.h"
#include "valtags.h"
#include "wrapper.h"
#include "zub.h"

using namespace update_run;

namespace update_run {
// The callbacks get a null callerdat and read the run's state from these variables instead, so
// do_update must fill them before the walk starts. From the command line options is heap memory,
// replaced by a later -k, while tag points into argv.
char *options;
char *tag;
char *date;
int force_tag_match = 1;
int pipeout;
int patches;
int rcs_diff_patches;
// May arrive as "rel:yesterday"; do_update cuts it in place, so afterwards this holds just "rel"
// and date_rev1 holds the converted date.
char *join_rev1;
char *join_rev2;
char *date_rev1;
char *date_rev2;
} // namespace update_run

time_t last_register_time;

static int aflag;
static int toss_local_changes;
static int update_build_dirs;
static int update_prune_dirs;
static int dotemplate;
// Names of the files handled in the directory being walked. update_dirent_proc starts it,
// update_fileproc fills it, and update_filesdone_proc hands it to ignore_files and frees it. It
// stays null where no list was begun, for example under -p.
static List *ignlist;
// Set when a directory's sticky tag has been written with a provisional nonbranch of 0.
// update_filesdone_proc then writes it again with the value the files have shown.
static int rewrite_tag;
static int nonbranch;
// Directory for which update_dirent_proc took tag and date from the sticky tag. Leaving that
// directory ends their validity; null when they came from the caller.
static char *tag_update_dir;

static const char *const update_usage[] = {
    "Usage: %s %s [-APCdflRp] [-k kopt] [-r rev] [-D date] [-j rev]\n",
    "    [-I ign] [-W spec] [files...]\n",
    "\t-A\tReset any sticky tags/date/kopts.\n",
    "\t-P\tPrune empty directories.\n",
    "\t-C\tOverwrite locally modified files with clean repository copies.\n",
    "\t-d\tBuild directories, like checkout does.\n",
    "\t-f\tForce a head revision match if tag/date not found.\n",
    "\t-l\tLocal directory only, no recursion.\n",
    "\t-R\tProcess directories recursively.\n",
    "\t-p\tSend updates to standard output (avoids stickiness).\n",
    "\t-k kopt\tUse RCS kopt -k option on checkout. (is sticky)\n",
    "\t-r rev\tUpdate using specified revision/tag (is sticky).\n",
    "\t-D date\tSet date to update from (is sticky).\n",
    "\t-j rev\tMerge in changes made between current revision and rev.\n",
    "\t-I ign\tMore files to ignore (! to reset).\n",
    "\t-W spec\tWrappers specification line.\n",
    "(Specify the --help global option for a list of other help options)\n",
    nullptr};

static int update_fileproc(void *callerdat, struct file_info *finfo);
static int update_filesdone_proc(void *callerdat, int err, const char *repository,
                                 const char *update_dir, List *entries);
static Dtype update_dirent_proc(void *callerdat, const char *dir, const char *repository,
                                const char *update_dir, List *entries);
static int update_dirleave_proc(void *callerdat, const char *dir, int err,
                                const char *update_dir, List *entries);

// Files whose patch the client could not apply are fetched whole in one
// second pass. A file that fails again, or a failed first pass, makes the
// result 1: a server that only ever sends patches must not loop forever,
// and a refetch must not hide a conflict of the first pass.
static int update_remote(int argc, char **argv, int local)
{
    for (int pass = 1;; ++pass) {
        start_server();
        send_flags({{local != 0, "-l"},
                    {update_build_dirs != 0, "-d"},
                    {pipeout != 0, "-p"},
                    {force_tag_match == 0, "-f"},
                    {aflag != 0, "-A"},
                    {toss_local_changes != 0, "-C"},
                    {update_prune_dirs != 0, "-P"}});
        client_prune_dirs = update_prune_dirs;
        option_with_arg("-r", tag);
        if (options && options[0] != '\0')
            send_arg(options);
        if (date)
            client_senddate(date);
        if (join_rev1)
            option_with_arg("-j", join_rev1);
        if (join_rev2)
            option_with_arg("-j", join_rev2);
        wrap_send();

        // Patches are offered with -u on the first pass alone. The refetch omits it, so the files
        // asked for again cannot come back as patches.
        if (failed_patches_count == 0) {
            if (supported_request("update-patches"))
                send_arg("-u");
            send_arg("--");
            unsigned int flags = 0;
            if (update_build_dirs)
                flags |= 1;
            if (toss_local_changes)
                flags |= 4 | 8;
            send_files(argc, argv, local, aflag, flags);
            send_file_names(argc, argv, 1);
        } else {
            zub_output(program_name, 0);
            zub_output(" client: refetching unpatchable files\n", 0);
            // The names in failed_patches are unlinked and sent from here, so the process must
            // first be back in the top-level directory.
            if (toplevel_wd != nullptr && ::chdir(toplevel_wd) < 0)
                error(1, errno, "could not chdir to %s", toplevel_wd);
            send_arg("--");
            // Removing the unpatchable copies first means the request finds them missing instead
            // of offering the old text as a base. One that is already gone is no error.
            for (int i = 0; i < failed_patches_count; ++i)
                if (unlink_file(failed_patches[i]) < 0 && errno != ENOENT)
                    error(0, errno, "cannot remove %s", failed_patches[i]);
            send_files(failed_patches_count, failed_patches, local, aflag,
                       update_build_dirs ? 1 : 0);
            send_file_names(failed_patches_count, failed_patches, 0);
            // Emptied before the responses are read, so whatever is in the list afterwards failed
            // on this second pass.
            free_names(&failed_patches_count, failed_patches);
            failed_patches = nullptr;
        }

        send_to_server("update\n", 0);
        int status = get_responses_and_close();
        // After a failed first pass the unpatched files keep their old text
        // and entry for the next update: a file that could not be placed
        // would fail the refetch's own start-up.
        if (pass == 1 && failed_patches_count > 0 && status == 0)
            continue;
        // Reached with failures left either on pass 2 or when pass 1 already returned a bad
        // status. For example, two failures with status 0 on pass 1 lead to a refetch; one failure
        // remaining on pass 2 gives 1.
        if (failed_patches_count > 0) {
            free_names(&failed_patches_count, failed_patches);
            failed_patches = nullptr;
            status = 1;
        }
        return status != 0 ? 1 : 0;
    }
}

// Parses the options into the shared state, then either hands the work to update_remote or
// prepares the current directory and calls do_update. The preparation repeats for the starting
// directory what update_dirent_proc does for those it meets.
int update(int argc, char **argv)
{
    if (argc == -1)
        usage(update_usage);

    // The ignore and wrapper lists must exist before the option loop, because -I and -W modify
    // them.
    ign_setup();
    wrap_setup();

    int local = 0;
    int c;
    // Zero makes glibc's getopt start afresh, since it may already have parsed another argument
    // vector in this process. The leading + in the option string stops parsing at the first file
    // name.
    optind = 0;
    while ((c = getopt(argc, argv, "+ApCPflRQqduk:r:D:j:I:W:")) != -1) {
        switch (c) {
        case 'A': aflag = 1; break;
        case 'C': toss_local_changes = 1; break;
        case 'I': ign_add(optarg, 0); break;
        case 'W': wrap_add(optarg, 0); break;
        case 'k':
            free(options);
            options = RCS_check_kflag(optarg);
            break;
        case 'l': local = 1; break;
        case 'R': local = 0; break;
        case 'Q':
        case 'q':
            late_quiet_option();
            break;
        case 'd': update_build_dirs = 1; break;
        case 'f': force_tag_match = 0; break;
        case 'r': tag = optarg; break;
        case 'D':
            free(date);
            date = Make_Date(optarg);
            break;
        case 'P': update_prune_dirs = 1; break;
        // Because noexec is set too, update_dirent_proc refuses to create missing directories,
        // even when -d is given as well.
        case 'p':
            pipeout = 1;
            noexec = 1;
            break;
        // The first -j fills join_rev1 and the second join_rev2; a third is fatal. So join_rev2 is
        // never set here without join_rev1, and later tests can look at join_rev1 alone.
        case 'j':
            if (join_rev2)
                error(1, 0, "only two -j options can be specified");
            if (join_rev1)
                join_rev2 = optarg;
            else
                join_rev1 = optarg;
            break;
        // Sent by update_remote, not typed by a user, so it is accepted only while acting as the
        // server.
        case 'u':
            if (server_active) {
                patches = 1;
                rcs_diff_patches = server_use_rcs_diff();
            } else
                usage(update_usage);
            break;
        default:
            usage(update_usage);
        }
    }
    argc -= optind;
    argv += optind;

    // Everything after this works on the repository directly, so a remote run has to branch off
    // here.
    if (current_parsed_root->isremote)
        return update_remote(argc, argv, local);

    // The tags are checked before Entries.Static is removed and the sticky tag is written below,
    // so the check comes ahead of any change to the administrative files.
    if (tag != nullptr)
        tag_check_valid(tag, argc, argv, local, aflag, const_cast<char *>(""));
    if (join_rev1 != nullptr)
        tag_check_valid_join(join_rev1, argc, argv, local, aflag, const_cast<char *>(""));
    if (join_rev2 != nullptr)
        tag_check_valid_join(join_rev2, argc, argv, local, aflag, const_cast<char *>(""));

    // These changes concern the directory as a whole. With named arguments, as in "update -r rel
    // a.c", the current directory's own sticky tag is not rewritten here.
    if (argc <= 0 && !pipeout) {
        if (update_build_dirs) {
            if (unlink_file("ZUB/Entries.Static") < 0 && errno != ENOENT)
                error(1, errno, "cannot remove file %s", "ZUB/Entries.Static");
            if (server_active) {
                char *repos = Name_Repository(nullptr, nullptr);
                server_clear_entstat(".", repos);
                free(repos);
            }
        }
        // With -A and neither tag nor date, this writes an empty pair and so clears the
        // stickiness. The nonbranch value is a placeholder until the files have been examined.
        if (aflag || tag || date) {
            char *repos = Name_Repository(nullptr, nullptr);
            WriteTag(nullptr, tag, date, 0, ".", repos);
            rewrite_tag = 1;
            nonbranch = 0;
            free(repos);
        }
    }

    // A file removed from the trunk has its archive in the Attic but may still be alive at a tag,
    // at a date or on a join revision, so those runs must search there too.
    int which = WHICH_WORKDIR | WHICH_REPOS;
    if (tag || date || join_rev1)
        which |= WHICH_ATTIC;

    int err = do_update(argc, argv, options, tag, date, force_tag_match, local, update_build_dirs,
                        aflag, update_prune_dirs, pipeout, which, join_rev1, join_rev2, nullptr, 1,
                        nullptr);
    // do_update assigned the same pointer back to date, so this frees the string made for -D and
    // leaves nothing dangling for a later run.
    free(date);
    date = nullptr;
    return err;
}

// Cuts a "tag:date" join argument in place; the date part goes to *daterev.
// Checkout walks each module with the same argument, already cut by the
// first walk: *cut remembers it, so later walks keep its date.
static void split_join(char *rev, char **daterev, char **cut)
{
    // Compares pointers, not text. After the first cut the string has no colon left, so parsing it
    // again would lose the date already stored.
    if (rev != nullptr && rev == *cut)
        return;
    // Done even when rev is null, so the date of an earlier join cannot leak into a run without
    // one.
    free(*daterev);
    *daterev = nullptr;
    *cut = rev;
    if (rev == nullptr)
        return;
    // For "rel:yesterday" the colon becomes the terminator: rev reads "rel" and "yesterday" goes
    // to Make_Date. Without a colon the argument stays whole and the date stays null.
    char *colon = strchr(rev, ':');
    if (colon == nullptr)
        return;
    *colon = '\0';
    *daterev = Make_Date(colon + 1);
}

// Publishes the arguments as shared state, splits the join arguments and starts the recursion. The
// callbacks depend on their order: a directory is entered, its files are handled, the files are
// declared done, and the directory is left.
int do_update(int argc, char **argv, char *xoptions, char *xtag, char *xdate, int xforce,
              int local, int xbuild, int xaflag, int xprune, int xpipeout, int which,
              char *xjoin_rev1, char *xjoin_rev2, char *preload_update_dir, int xdotemplate,
              char *repository)
{
    options = xoptions;
    tag = xtag;
    date = xdate;
    force_tag_match = xforce;
    update_build_dirs = xbuild;
    aflag = xaflag;
    update_prune_dirs = xprune;
    pipeout = xpipeout;
    dotemplate = xdotemplate;
    join_rev1 = xjoin_rev1;
    join_rev2 = xjoin_rev2;
    static char *cut_rev1, *cut_rev2;
    split_join(join_rev1, &date_rev1, &cut_rev1);
    split_join(join_rev2, &date_rev2, &cut_rev2);

    int err = start_recursion(update_fileproc, update_filesdone_proc, update_dirent_proc,
                              update_dirleave_proc, nullptr, argc, argv, local, which, aflag,
                              LOCKTYPE_READ, preload_update_dir, 1, repository);

    // An edit made in the same clock second as the last registration could carry the very
    // timestamp recorded in the entry and pass for unmodified. The wait rules that out for files
    // registered by this run.
    if (!server_active && last_register_time)
        sleep_past(last_register_time);
    return err;
}

// -C: the local change goes to ".#file.rev" and a clean copy takes its place.
static int toss_and_checkout(struct file_info *finfo, Vers_TS *vers)
{
    // The backup has to be made before checkout_file replaces the working file. The returned name
    // belongs to this function, which frees it.
    char *bakname = backup_file(finfo->file, vers->vn_user);
    if (!server_active && !really_quiet) {
        std::string line =
            std::string("(Locally modified ") + finfo->file + " moved to " + bakname + ")\n";
        zub_output(line.c_str(), 0);
    }
    free(bakname);
    return checkout_file(finfo, vers, 0, 0, 1);
}

// Classifies the file, acts on the status, then applies a join and notes the name for the ignore
// list. All paths run to the end, because vers is needed by the later steps and freed there.
static int update_fileproc(void *, struct file_info *finfo)
{
    Vers_TS *vers = nullptr;
    int retval = 0;
    Ctype status = Classify_File(finfo, tag, date, options, force_tag_match, aflag, &vers, pipeout);

    // One file in which the tag exists and is not a branch is enough to mark the directory's tag
    // as nonbranch. If a.c has it as a branch and b.c as a plain tag, b.c sets the flag and no
    // later file clears it.
    if (rewrite_tag && tag && vers->srcfile) {
        char *rev = RCS_getversion(vers->srcfile, tag, nullptr, 1, nullptr);
        if (rev && !RCS_nodeisbranch(vers->srcfile, tag))
            nonbranch = 1;
        free(rev);
    }

    // Under -p a modified or up-to-date file is printed from the repository without merging or
    // touching the working copy. An added file has no repository revision to print, and a conflict
    // just counts as an error.
    if (pipeout) {
        switch (status) {
        case T_UNKNOWN:
        case T_ADDED:
        case T_REMOVE_ENTRY:
            break;
        case T_CONFLICT:
            retval = 1;
            break;
        case T_NEEDS_MERGE:
        case T_MODIFIED:
        case T_CHECKOUT:
        case T_REMOVED:
        case T_UPTODATE:
        case T_PATCH:
            retval = checkout_file(finfo, vers, 0, 0, 0);
            break;
        default:
            break;
        }
    } else {
        switch (status) {
        case T_UNKNOWN:
        case T_UPTODATE:
            break;
        case T_CONFLICT:
            write_letter(finfo, 'C');
            retval = 1;
            break;
        case T_NEEDS_MERGE:
            if (toss_local_changes) {
                retval = toss_and_checkout(finfo, vers);
            } else
                retval = merge_file(finfo, vers);
            break;
        case T_MODIFIED:
            if (toss_local_changes) {
                retval = toss_and_checkout(finfo, vers);
                break;
            }
            // The entry still records an earlier conflict. If markers remain, the file is reported
            // as C and fails; if they are gone, it is registered again with a null conflict
            // argument and goes on to be listed as M.
            if (vers->ts_conflict) {
                if (file_has_markers(finfo)) {
                    write_letter(finfo, 'C');
                    retval = 1;
                } else {
                    Register(finfo->entries, finfo->file, vers->vn_rcs, vers->ts_rcs,
                             vers->options, vers->tag, vers->date, nullptr);
                    // The client's entry must lose its conflict too; the
                    // file stays modified there.
                    if (server_active)
                        server_update_entries(finfo->file, finfo->update_dir, finfo->repository,
                                              SERVER_MERGED);
                }
            }
            // A file with leftover markers has already been listed as C and must not get a second
            // letter.
            if (retval != 1)
                write_letter(finfo, 'M');
            break;
        case T_PATCH:
            if (patches) {
                int docheckout = 0;
                struct stat file_info;
                unsigned char checksum[16];
                retval = patch_file(finfo, vers, &docheckout, &file_info, checksum);
                // With docheckout still 0 the patch attempt is final: success is sent to the
                // client, failure leaves retval nonzero and nothing is sent. With docheckout 1
                // control falls through to the full checkout below.
                if (!docheckout) {
                    if (retval == 0)
                        server_updated(finfo, vers,
                                       rcs_diff_patches ? SERVER_RCS_DIFF : SERVER_PATCHED,
                                       file_info.st_mode, checksum, nullptr);
                    break;
                }
            }
            retval = checkout_file(finfo, vers, 0, 0, 1);
            break;
        case T_CHECKOUT:
            retval = checkout_file(finfo, vers, 0, 0, 1);
            break;
        case T_ADDED:
            write_letter(finfo, 'A');
            break;
        case T_REMOVED:
            write_letter(finfo, 'R');
            break;
        case T_REMOVE_ENTRY:
            retval = scratch_file(finfo, vers);
            break;
        default:
            error(0, 0, "unknown file status %d for file %s", static_cast<int>(status),
                  finfo->file);
            break;
        }
    }

    // A file that ended in conflict or error is not joined, so a join is not laid over an
    // unresolved result.
    if (retval == 0 && join_rev1)
        retval = join_file(finfo, vers);

    // An unknown file that exists in the working directory is deliberately left off the list, so
    // ignore_files can pass it to update_ignproc for a "?" line. All others are entered and thus
    // count as known.
    if (ignlist && (status != T_UNKNOWN || vers->ts_user == nullptr)) {
        Node *p = getnode();
        p->type = FILES;
        p->key = xstrdup(finfo->file);
        // addnode refuses a key that is already present, and the node then still belongs to this
        // function.
        if (addnode(ignlist, p) != 0)
            freenode(p);
    }

    freevers_ts(&vers);
    return retval;
}

// Builds just enough of a file_info for write_letter. The other members stay null, and fullname
// points into a local string that outlives the call.
void update_ignproc(const char *file, const char *dir)
{
    std::string fullname = (dir == nullptr || dir[0] == '\0') ? std::string(file)
                                                               : std::string(dir) + "/" + file;
    struct file_info finfo = {};
    finfo.file = file;
    finfo.update_dir = dir;
    finfo.fullname = fullname.c_str();
    write_letter(&finfo, '?');
}

static int update_filesdone_proc(void *, int err, const char *repository,
                                 const char *update_dir, List *entries)
{
    // The final nonbranch value is known only now, after update_fileproc has seen the directory's
    // files.
    if (rewrite_tag) {
        WriteTag(nullptr, tag, date, nonbranch, update_dir, repository);
        rewrite_tag = 0;
    }
    if (ignlist) {
        ignore_files(ignlist, entries, update_dir, update_ignproc);
        dellist(&ignlist);
    }
    if (strcmp(zub_cmd_name, "export") == 0) {
        if (unlink_file_dir("ZUB") < 0 && errno != ENOENT) {
            error(0, errno, "cannot remove %s directory", "ZUB");
            // export promised no administrative files
            err++;
        }
    } else if (!server_active && !pipeout) {
        if (!isfile("ZUB/Root"))
            Create_Root(nullptr, current_parsed_root->original);
    }
    return err;
}

// Runs in the parent directory before the walk enters dir, which is why paths here begin with dir.
// It decides whether to descend, creates a missing directory when -d allows it, and resets the
// per-directory state.
static Dtype update_dirent_proc(void *, const char *dir, const char *repository,
                                const char *update_dir, List *entries)
{
    if (ignore_directory(update_dir)) {
        if (!quiet)
            error(0, 0, "Ignoring %s", update_dir);
        return R_SKIP_ALL;
    }

    if (!isdir(dir)) {
        if (!update_build_dirs)
            return R_SKIP_ALL;
        if (!server_active && !isdir(repository))
            return R_SKIP_ALL;
        if (noexec) {
            error(0, 0, "New directory `%s' -- ignored", update_dir);
            return R_SKIP_ALL;
        }
        // A new directory takes over the sticky tag or date of the parent, which is still the
        // current directory. If lib is new and gets tag rel this way, lib/sub finds tag already
        // set and does not parse again, so lib remains the owner recorded in tag_update_dir.
        if (!tag && !date && !aflag) {
            ParseTag(&tag, &date, &nonbranch);
            if (tag || date) {
                free(tag_update_dir);
                tag_update_dir = xstrdup(update_dir);
            }
        }
        make_directory(dir);
        Create_Admin(dir, update_dir, repository, tag, date, 0, 0, dotemplate);
        // Create_Admin has just written the tag with nonbranch 0, so it must be written again once
        // the files are known.
        rewrite_tag = 1;
        nonbranch = 0;
        Subdir_Register(entries, nullptr, dir);
    } else if (!pipeout) {
        // An existing directory without a ZUB subdirectory is not part of the working copy and is
        // left alone. Under -p this test is not made.
        std::string zubdir = std::string(dir) + "/ZUB";
        if (!isdir(zubdir.c_str()))
            return R_SKIP_ALL;
    }

    if (!pipeout) {
        if (update_build_dirs) {
            std::string entstat = std::string(dir) + "/ZUB/Entries.Static";
            if (unlink_file(entstat.c_str()) < 0 && errno != ENOENT)
                error(1, errno, "cannot remove file %s", entstat.c_str());
            if (server_active)
                server_clear_entstat(update_dir, repository);
        }
        if (aflag || tag || date) {
            WriteTag(dir, tag, date, 0, update_dir, repository);
            rewrite_tag = 1;
            nonbranch = 0;
        }
        // A list left over from another directory must not mix with this one's names.
        if (ignlist)
            dellist(&ignlist);
        ignlist = getlist();
    }

    if (!quiet)
        error(0, 0, "Updating %s", update_dir);
    return R_PROCESS;
}

static int update_dirleave_proc(void *, const char *dir, int err, const char *update_dir,
                                List *entries)
{
    if (ignlist)
        dellist(&ignlist);

    // Tag and date inherited for this directory must not reach its siblings. Leaving lib/sub does
    // not match a recorded lib, so they last until lib itself is left.
    if (tag_update_dir && strcmp(tag_update_dir, update_dir) == 0) {
        free(tag);
        tag = nullptr;
        free(date);
        date = nullptr;
        nonbranch = 0;
        free(tag_update_dir);
        tag_update_dir = nullptr;
    }

    // A single ".." undoes the descent into a one-component name only. The pruning below names dir
    // relative to its parent, so the step up has to come first.
    if (strchr(dir, '/') == nullptr) {
        if (chdir("..") < 0)
            error(1, errno, "cannot chdir to %s", "..");
        // Directories are left from the inside out, so pruning cascades: once an empty a/b is
        // removed, a may hold only ZUB and go as well. The removal must be recursive because ZUB
        // is still inside, and the parent's entry is dropped with it.
        if (update_prune_dirs && isemptydir(dir, 0)) {
            if (unlink_file_dir(dir) < 0 && errno != ENOENT)
                error(0, errno, "cannot remove %s directory", dir);
            Subdir_Deregister(entries, nullptr, dir);
        }
    }
    return err;
}

int isremoved(Node *node, void *)
{
    const Entnode *data = static_cast<const Entnode *>(node->data);
    // An entry with version "-1.4" is scheduled for removal and yields 1; "1.4" or no version
    // yields 0.
    return (data->version && data->version[0] == '-') ? 1 : 0;
}

// Failures to open or read count as not empty, so a directory that could not be examined is never
// pruned. A directory with no entries at all also gives 1.
int isemptydir(const char *dir, int might_not_exist)
{
    DIR *dirp = opendir(dir);
    if (dirp == nullptr) {
        if (!(might_not_exist && errno == ENOENT))
            error(0, errno, "cannot open directory %s for empty check", dir);
        return 0;
    }
    std::unique_ptr<DIR, int (*)(DIR *)> owner(dirp, closedir);
    // readdir returns null both at the end and on error, and only errno tells them apart. It must
    // therefore be zero before each call that might end the loop.
    errno = 0;
    struct dirent *dp;
    while ((dp = readdir(dirp)) != nullptr) {
        if (strcmp(dp->d_name, ".") == 0 || strcmp(dp->d_name, "..") == 0)
            continue;
        if (strcmp(dp->d_name, "ZUB") != 0)
            return 0;
        // Entries_Open reads the administrative files of the current directory, so the process
        // enters dir for a moment and must return before going on. Failing to save or restore the
        // position is fatal, since later relative paths would point elsewhere.
        saved_cwd cwd;
        if (save_cwd(&cwd))
            error_exit();
        if (chdir(dir) < 0)
            error(1, errno, "cannot change directory to %s", dir);
        List *l = Entries_Open(0, nullptr);
        // A pending removal still has to be committed from this directory, so one such entry keeps
        // it from counting as empty.
        int removed = walklist(l, isremoved, nullptr);
        Entries_Close(l);
        if (restore_cwd(&cwd, nullptr))
            error_exit();
        free_cwd(&cwd);
        if (removed)
            return 0;
        // The calls above may have left errno set, which would look like a read error when the
        // loop ends.
        errno = 0;
    }
    if (errno != 0) {
        error(0, errno, "cannot read directory %s", dir);
        return 0;
    }
    return 1;
}

// Sends the line in tagged pieces, so 'M' for src/a.c reads "M src/a.c". A 'U' line is also
// enclosed between +updated and -updated.
void write_letter(struct file_info *finfo, int letter)
{
    if (really_quiet)
        return;
    char buf[3] = {static_cast<char>(letter), ' ', '\0'};
    if (letter == 'U')
        zub_output_tagged("+updated", nullptr);
    zub_output_tagged("text", buf);
    zub_output_tagged("fname", finfo->fullname);
    zub_output_tagged("newline", nullptr);
    if (letter == 'U')
        zub_output_tagged("-updated", nullptr);
}

int joining(void) { return join_rev1 != nullptr; }

// Drops the entry and the working file, and in the server tells the client to do the same. The
// history record is written first.
int scratch_file(struct file_info *finfo, Vers_TS *vers)
{
    history_write('W', finfo->update_dir, "", finfo->file, finfo->repository);
    Scratch_Entry(finfo->entries, finfo->file);
    if (server_active) {
        // There is no working file to delete, so this has to be announced before server_updated
        // sends the removal.
        if (vers->ts_user == nullptr)
            server_scratch_entry_only();
        server_updated(finfo, vers, SERVER_UPDATED, static_cast<mode_t>(-1), nullptr, nullptr);
    }
    if (unlink_file(finfo->file) < 0 && errno != ENOENT)
        error(0, errno, "unable to remove %s", finfo->fullname);
    else if (!server_active) {
        // vers is brought in line with the disk, because update_fileproc goes on to use it for a
        // join and for the ignore list. Clearing the pointers also keeps freevers_ts from freeing
        // them twice.
        free(vers->vn_user);
        vers->vn_user = nullptr;
        free(vers->ts_user);
        vers->ts_user = nullptr;
    }
    return 0;
}
