// The commit pass: per directory the log message, per file the new revision
// (modified, added on the trunk or a branch, brought back, removed), the
// entries, history and notifications, then the loginfo programs, the
// rebuild of ZUBROOT's checked-out files and the sticky tag of a -r commit.
//
// Every archive change reaches the disk through one rewrite of the archive
// engine, so a failed or killed commit leaves each archive as it was before
// the file's step or after it. Locks and a cleared default branch are only
// ever taken in memory and travel with the check-in's own rewrite; a failed
// check-in drops them again without writing anything.

#include "commit.h"
#include "commit_state.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "error.h"
#include "filesubr.h"
#include "globals.h"
#include "history.h"
#include "logmsg.h"
#include "mkmodules.h"
#include "rcs.h"
#include "records.h"
#include "root.h"
#include "server.h"
#include "sighandle.h"
#include "subr.h"
#include "update.h"
#include "watch.h"
#include "wrapper.h"

using namespace commit_run;

namespace {

const char ZUBADM[] = "ZUB";

bool starts_with_digit(const char *s)
{
    return s != nullptr && isdigit(static_cast<unsigned char>(s[0]));
}

master_lists *lists_of(const char *update_dir)
{
    Node *p = findnode(mulist, dir_key(update_dir));
    return p == nullptr ? nullptr : static_cast<master_lists *>(p->data);
}

// The archive's locks held by the invoking user go, in memory only.
void drop_own_locks(RCSNode *rcs)
{
    List *locks = RCS_getlocks(rcs);
    if (locks == nullptr)
        return;
    const char *caller = getcaller();
    Node *next;
    for (Node *p = locks->list->next; p != locks->list; p = next) {
        next = p->next;
        if (strcmp(static_cast<const char *>(p->data), caller) == 0)
            delnode(p);
    }
}

bool holds_own_lock(RCSNode *rcs)
{
    List *locks = RCS_getlocks(rcs);
    if (locks == nullptr)
        return false;
    const char *caller = getcaller();
    for (Node *p = locks->list->next; p != locks->list; p = p->next)
        if (strcmp(static_cast<const char *>(p->data), caller) == 0)
            return true;
    return false;
}

// Checks a dead revision in from an empty file in ZUB, so that the user's
// working file is never moved or replaced for it. The engine removes the
// empty file; a leftover of a killed run is just an empty ZUB/,,file, which
// the next checkout clears.
int checkin_dead(RCSNode *rcs, const char *file, const char *message, const char *rev,
                 time_t citime, int flags)
{
    std::string empty = std::string(ZUBADM) + "/,," + file;
    FILE *fp = fopen(empty.c_str(), "w");
    if (fp == nullptr)
        error(1, errno, "cannot open %s for writing", empty.c_str());
    if (fclose(fp) == EOF)
        error(0, errno, "cannot close %s", empty.c_str());
    int retcode = RCS_checkin(rcs, empty.c_str(), message, rev, citime,
                              CHECKIN_DEAD | CHECKIN_QUIET | flags);
    if (retcode != 0 && unlink_file(empty.c_str()) < 0 && errno != ENOENT)
        error(0, errno, "cannot remove %s", empty.c_str());
    return retcode;
}

void end_critical_section()
{
    if (SIG_inCrSect())
        SIG_endCrSect();
}

// ---- Locks and their repairs ----

// After a failed check-in nothing of it is on disk: the archive's default
// branch goes back in memory and every other unsaved edit (locks, a branch
// opened in memory) is dropped, so nothing stale can be written later.
void fixbranch(RCSNode *rcs, const char *branch)
{
    if (branch != nullptr && RCS_setbranch(rcs, branch) != 0)
        error(0, 0, "cannot restore branch to %s for %s", branch, rcs->path);
    RCS_abandon(rcs);
}

void unlockrcs(RCSNode *rcs)
{
    drop_own_locks(rcs);
}

int lock_RCS(const char *, RCSNode *rcs, const char *rev, const char *)
{
    char *branch = nullptr;
    if (rev == nullptr || (starts_with_digit(rev) && numdots(rev) < 2)) {
        branch = xstrdup(rcs->branch);
        if (branch != nullptr && RCS_setbranch(rcs, nullptr) != 0) {
            error(0, 0, "cannot change branch to default for %s", rcs->path);
            free(branch);
            return 1;
        }
        if (RCS_lock(rcs, nullptr, 1) != 0) {
            if (branch != nullptr)
                RCS_setbranch(rcs, branch);
            free(branch);
            return 1;
        }
    } else {
        RCS_lock(rcs, rev, 1);
    }
    free(sbranch);
    sbranch = branch;
    return 0;
}

// A new archive that did not get its first revision stands for nothing and
// goes; one that cannot be read goes too.
void fixaddfile(const char *rcsfile)
{
    int save_really_quiet = really_quiet;
    really_quiet = 1;
    RCSNode *rcs = RCS_parsercsfile(rcsfile);
    really_quiet = save_really_quiet;
    bool remove = rcs == nullptr || rcs->head == nullptr;
    freercsnode(&rcs);
    if (remove) {
        rcsbuf_cache_close();
        if (unlink_file(rcsfile) < 0 && errno != ENOENT)
            error(0, errno, "cannot remove %s", rcsfile);
    }
}

int findmaxrev(Node *p, void *)
{
    const Entnode *ent = static_cast<const Entnode *>(p->data);
    if (ent->type != ENT_FILE)
        return 0;
    int thisrev = atoi(ent->version);
    if (thisrev > maxrev)
        maxrev = thisrev;
    return 0;
}

// ---- Check-in ----

// The revision a check-in to rev (NULL: the trunk) has just made.
char *new_revision(RCSNode *rcs, const char *rev)
{
    return rev == nullptr ? RCS_head(rcs) : RCS_gettag(rcs, rev, 1, nullptr);
}

int Checkin(int type, struct file_info *finfo, const char *rev, const char *tag, char *options,
            const char *message)
{
    std::string line = std::string("Checking in ") + finfo->fullname + ";\n";
    zub_output(line.c_str(), 0);

    // No wrapper rule can have a filter: the working file goes in as it is.
    wrap_tozub_process_file(finfo->file);
    if (finfo->rcs == nullptr)
        error(1, 0, "internal error: no parsed RCS file");
    RCSNode *rcs = finfo->rcs;

    // With a revision named the engine needs no lock to find the commit
    // point, so none is written with the new revision.
    if (rev != nullptr)
        drop_own_locks(rcs);
    int retcode = RCS_checkin(rcs, finfo->file, message, rev, 0, CHECKIN_KEEPFILE);
    if (retcode == -1) {
        if (!noexec)
            error(1, errno, "could not check in %s -- fork failed", finfo->fullname);
        return 1;
    }
    if (retcode != 0) {
        if (!noexec)
            error(0, 0, "could not check in %s", finfo->fullname);
        return 1;
    }

    if (options != nullptr && strcmp(options, "-V4") == 0)
        options[0] = '\0';

    int set_time = 0;
    if (options == nullptr || (strcmp(options, "-ko") != 0 && strcmp(options, "-kb") != 0)) {
        char *newrev = new_revision(rcs, rev);
        if (RCS_cmp_file(rcs, newrev, nullptr, nullptr, options, finfo->file) != 0) {
            // The expanded keywords go in beside the file and replace it whole.
            if (checkout_through_temp(rcs, finfo->file, newrev, nullptr, options) != 0)
                error(1, 0, "failed when checking out new copy of %s", finfo->fullname);
            xchmod(finfo->file, 1);
            set_time = 1;
        }
        free(newrev);
    }
    wrap_fromzub_process_file(finfo->file);

    if (!zubwrite || fileattr_get(finfo->file, "_watched") != nullptr)
        xchmod(finfo->file, 0);

    Vers_TS *vers = Version_TS(finfo, nullptr, tag, nullptr, 1, set_time);
    if (strcmp(vers->options, "-V4") == 0)
        vers->options[0] = '\0';
    Register(finfo->entries, finfo->file, vers->vn_rcs, vers->ts_user, vers->options, vers->tag,
             vers->date, nullptr);
    history_write(type, nullptr, vers->vn_rcs, finfo->file, finfo->repository);

    if (rev != nullptr && holds_own_lock(rcs)) {
        RCS_unlock(rcs, nullptr, 1);
        RCS_rewrite(rcs, nullptr, nullptr);
    }

    if (server_active) {
        if (set_time)
            server_updated(finfo, vers, SERVER_UPDATED, static_cast<mode_t>(-1), nullptr,
                           nullptr);
        else
            server_checked_in(finfo->file, finfo->update_dir, finfo->repository);
    } else
        mark_up_to_date(finfo->file);
    freevers_ts(&vers);
    return 0;
}

// ---- Added files ----

int finaladd(struct file_info *finfo, const char *rev, const char *tag, char *options)
{
    // The first revision of a new archive is written with signals held.
    if (finfo->rcs != nullptr && finfo->rcs->head == nullptr)
        SIG_beginCrSect();
    int err = Checkin('A', finfo, rev, tag, options, saved_message);
    if (err == 0) {
        std::string desc = std::string(ZUBADM) + "/" + finfo->file + ",t";
        if (unlink_file(desc.c_str()) < 0 && errno != ENOENT)
            error(0, errno, "cannot remove %s", desc.c_str());
    } else if (finfo->rcs != nullptr)
        fixaddfile(finfo->rcs->path);
    time(&last_register_time);
    return err;
}

// The description that add left in ZUB/<file>,t, with a newline added.
std::string read_description(const char *file)
{
    std::string desc = std::string(ZUBADM) + "/" + file + ",t";
    if (!isfile(desc.c_str()))
        return std::string();
    char *buf = nullptr;
    size_t size = 0, len = 0;
    get_file(desc.c_str(), desc.c_str(), "r", &buf, &size, &len);
    std::string text(buf, len);
    free(buf);
    if (!text.empty())
        text += "\n";
    return text;
}

void replace_node(RCSNode **rcsnode, RCSNode *rcs)
{
    if (*rcsnode != rcs)
        freercsnode(rcsnode);
    *rcsnode = rcs;
}

// Gives an added file its archive: a new one (in the Attic when adding on a
// branch), the revision-less one a killed add left, or the file's old one
// brought back.
int make_archive(const char *file, const char *repository, bool adding_on_branch,
                 const char *options, RCSNode **rcsnode)
{
    std::string dir = repository;
    if (adding_on_branch) {
        dir += "/Attic";
        mode_t omask = umask(zubumask);
        if (mkdir(dir.c_str(), 0777) < 0 && errno != EEXIST)
            error(1, errno, "cannot make directory `%s'", dir.c_str());
        umask(omask);
    }
    std::string rcsname = dir + "/" + file + ",v";

    std::string line = "RCS file: " + rcsname + "\ndone\n";
    zub_output(line.c_str(), 0);
    RCSNode *leftover = *rcsnode;
    if (leftover != nullptr) {
        // Taken over where this add wants it.
        if (strcmp(leftover->path, rcsname.c_str()) != 0) {
            rcsbuf_cache_close();
            if (rename(leftover->path, rcsname.c_str()) < 0) {
                error(0, errno, "cannot rename %s to %s", leftover->path, rcsname.c_str());
                return 1;
            }
        }
    } else {
        std::string desc = read_description(file);
        if (add_rcs_file(nullptr, rcsname.c_str(), file, nullptr,
                         options != nullptr ? options + 2 : nullptr, nullptr, nullptr, 0, nullptr,
                         desc.empty() ? nullptr : desc.c_str(), desc.size(), nullptr) != 0)
            return 1;
    }
    RCSNode *rcs = RCS_parsercsfile(rcsname.c_str());
    if (rcs == nullptr)
        return 1;
    if (adding_on_branch)
        rcs->flags |= RCSNODE_IN_ATTIC;
    if (options != nullptr)
        RCS_setexpand(rcs, options + 2);
    freercsnode(rcsnode);
    *rcsnode = rcs;
    return 0;
}

// An existing archive: keyword mode, out of the Attic for the trunk, lock.
int revive_archive(const char *file, const char *repository, const char *tag,
                   bool adding_on_branch, const char *options, RCSNode *rcs)
{
    if (options != nullptr) {
        const char *mode = RCS_getexpand(rcs);
        if (mode == nullptr || strcmp(options + 2, mode) != 0) {
            error(0, 0, "changing keyword expansion mode to %s", options);
            RCS_setexpand(rcs, options + 2);
        }
    }
    if (!adding_on_branch) {
        if (!(rcs->flags & RCSNODE_IN_ATTIC))
            error(0, 0, "warning: expected %s to be in Attic", rcs->path);
        // Held until the file's commit step ends: a dead archive outside
        // the Attic waits for its new revision.
        SIG_beginCrSect();
        if (RCS_setattic(rcs, 0) != 0)
            return 1;
        rcs->flags &= ~RCSNODE_IN_ATTIC;
    }
    char *rev = RCS_getversion(rcs, tag, nullptr, 1, nullptr);
    if (lock_RCS(file, rcs, rev, repository) != 0) {
        error(0, 0, "cannot lock revision %s in `%s'.",
              rev != nullptr ? rev : tag != nullptr ? tag : "HEAD", rcs->path);
        free(rev);
        return 1;
    }
    free(rev);
    return 0;
}

// The branch tag gets its magic number on the head; an archive that
// existed before also gets a dead revision opening the branch, dated like
// the head, so that the branch does not show the trunk's file before the add.
int stub_branch(const char *file, const char *repository, const char *tag, bool newfile,
                RCSNode **rcsnode)
{
    RCSNode *rcs = *rcsnode;
    if (!newfile && sbranch != nullptr)
        RCS_setbranch(rcs, sbranch);
    // The stub's rewrite must not carry the lock taken above.
    drop_own_locks(rcs);
    char *head = RCS_getversion(rcs, nullptr, nullptr, 0, nullptr);
    if (head == nullptr)
        error(1, 0, "No head revision in archive file `%s'.", rcs->path);
    char *magicrev = RCS_magicrev(rcs, head);
    time_t headtime = newfile ? -1 : RCS_getrevtime(rcs, head, nullptr, 0);
    free(head);
    int retcode = RCS_settag(rcs, tag, magicrev);
    free(magicrev);
    if (retcode == 0)
        RCS_rewrite(rcs, nullptr, nullptr);
    else {
        error(retcode == -1, retcode == -1 ? errno : 0, "could not stub branch %s for %s", tag,
              rcs->path);
        return 1;
    }
    if (newfile || headtime == -1)
        return 0;

    time_t now = time(nullptr);
    struct tm *ct = gmtime(&now);
    char buf[64];
    snprintf(buf, sizeof buf, "%d-%02d-%02d %02d:%02d:%02d +0000",
             ct->tm_year >= 100 ? ct->tm_year + 1900 : ct->tm_year, ct->tm_mon + 1, ct->tm_mday,
             ct->tm_hour, ct->tm_min, ct->tm_sec);
    std::string message =
        std::string("file ") + file + " was added on branch " + tag + " on " + buf;
    char *branch = RCS_whatbranch(rcs, tag);
    retcode = checkin_dead(rcs, file, message.c_str(), branch, headtime, CHECKIN_USETIME);
    free(branch);
    if (retcode != 0) {
        error(retcode == -1, retcode == -1 ? errno : 0, "could not created dead stub %s for %s",
              tag, rcs->path);
        return 1;
    }
    std::string path = rcs->path;
    RCSNode *fresh = RCS_parse(file, repository);
    if (fresh == nullptr) {
        error(0, 0, "could not read %s", path.c_str());
        return 1;
    }
    replace_node(rcsnode, fresh);
    return 0;
}

int checkaddfile(const char *file, const char *repository, const char *tag, const char *options,
                 RCSNode **rcsnode)
{
    bool adding_on_branch = tag != nullptr && !starts_with_digit(tag);
    if (options != nullptr && options[0] == '\0')
        options = nullptr;
    if (options != nullptr && strncmp(options, "-k", 2) != 0)
        error(1, 0, "internal error: bad keyword option %s", options);

    // A revision-less archive is what a killed add leaves behind: it is
    // taken over as if this add had just made it.
    bool newfile = *rcsnode == nullptr || (*rcsnode)->head == nullptr;
    int err = newfile ? make_archive(file, repository, adding_on_branch, options, rcsnode)
                      : revive_archive(file, repository, tag, adding_on_branch, options, *rcsnode);
    if (err)
        return 1;

    if (adding_on_branch) {
        if (newfile) {
            std::string message =
                std::string("file ") + file + " was initially added on branch " + tag + ".";
            int retcode = checkin_dead(*rcsnode, file, message.c_str(), nullptr, 0, 0);
            if (retcode != 0) {
                error(retcode == -1, retcode == -1 ? errno : 0,
                      "could not create initial dead revision %s", (*rcsnode)->path);
                return 1;
            }
            RCSNode *fresh = RCS_parse(file, repository);
            if (fresh == nullptr) {
                error(0, 0, "could not read %s in %s", file, repository);
                return 1;
            }
            replace_node(rcsnode, fresh);
        }
        if (!RCS_nodeisbranch(*rcsnode, tag)) {
            if (stub_branch(file, repository, tag, newfile, rcsnode) != 0)
                return 1;
        } else {
            if (lock_RCS(file, *rcsnode, nullptr, repository) != 0) {
                error(0, 0, "cannot lock head revision in `%s'.", (*rcsnode)->path);
                return 1;
            }
            // A check-in on a branch leaves the trunk's default branch alone.
            if (sbranch != nullptr)
                RCS_setbranch(*rcsnode, sbranch);
        }
    }
    fileattr_newfile(file);
    return 0;
}

// ---- Removed files ----

int remove_file(struct file_info *finfo, const char *tag, const char *message)
{
    if (finfo->rcs == nullptr)
        error(1, 0, "internal error: no parsed RCS file");
    RCSNode *rcs = finfo->rcs;

    // A sticky plain tag: the file leaves the tag, not the branch.
    if (tag != nullptr && !RCS_nodeisbranch(rcs, tag)) {
        int retcode = RCS_deltag(rcs, tag);
        if (retcode == 0) {
            RCS_rewrite(rcs, nullptr, nullptr);
            Scratch_Entry(finfo->entries, finfo->file);
            return 0;
        }
        if (!quiet)
            error(0, retcode == -1 ? errno : 0, "failed to remove tag `%s' from `%s'", tag,
                  finfo->fullname);
        return 1;
    }

    std::string line = std::string("Removing ") + finfo->fullname + ";\n";
    zub_output(line.c_str(), 0);

    char *rev = nullptr;
    char *prev_rev = nullptr;
    char *saved_branch = nullptr;
    bool lock = false;
    if (tag != nullptr) {
        rev = RCS_whatbranch(rcs, tag);
        if (rev == nullptr) {
            error(0, 0, "cannot find branch \"%s\".", tag);
            return 1;
        }
        prev_rev = RCS_getbranch(rcs, rev, 1);
        if (prev_rev != nullptr)
            lock = true;
        else
            prev_rev = RCS_gettag(rcs, tag, 1, nullptr);
    } else {
        // Cleared in memory only: the dead revision's rewrite takes it along.
        saved_branch = xstrdup(rcs->branch);
        if (saved_branch != nullptr && RCS_setbranch(rcs, nullptr) != 0) {
            error(0, 0, "cannot change branch to default for %s", finfo->fullname);
            free(saved_branch);
            return 1;
        }
        prev_rev = RCS_head(rcs);
        lock = true;
    }
    if (lock)
        RCS_lock(rcs, rev, 1);

    std::string old_path = rcs->path;
    int retcode = checkin_dead(rcs, finfo->file, message, rev, 0, 0);
    if (retcode != 0) {
        if (!quiet)
            error(0, retcode == -1 ? errno : 0, "failed to commit dead revision for `%s'",
                  finfo->fullname);
        fixbranch(rcs, saved_branch);
        free(saved_branch);
        free(rev);
        free(prev_rev);
        return 1;
    }
    free(saved_branch);

    char *new_rev = tag != nullptr ? RCS_getbranch(rcs, rev, 1) : RCS_head(rcs);
    history_write('R', nullptr, new_rev, finfo->file, finfo->repository);
    free(new_rev);

    int err = 0;
    if (tag == nullptr) {
        if (RCS_setattic(rcs, 1) == 0)
            rcs->flags |= RCSNODE_IN_ATTIC;
        else
            err = 1;
    }

    line = old_path + "  <--  " + finfo->file + "\nnew revision: delete; previous revision: " +
           (prev_rev != nullptr ? prev_rev : "") + "\ndone\n";
    zub_output(line.c_str(), 0);
    free(rev);
    free(prev_rev);

    Scratch_Entry(finfo->entries, finfo->file);
    return err;
}

// Steps 4 to 8 of a file: returns the error flag; *notify tells whether the
// commit notification is due.
int commit_one(struct file_info *finfo, commit_info *ci, bool *notify)
{
    *notify = false;
    // What lock_RCS saved belongs to this file's archive only.
    free(sbranch);
    sbranch = nullptr;
    int err = 0;
    if (ci->status == T_MODIFIED) {
        if (finfo->rcs == nullptr)
            error(1, 0, "internal error: no parsed RCS file");
        if (lock_RCS(finfo->file, finfo->rcs, ci->rev, finfo->repository) != 0) {
            unlockrcs(finfo->rcs);
            return 1;
        }
    } else if (ci->status == T_ADDED) {
        if (checkaddfile(finfo->file, finfo->repository, ci->tag, ci->options, &finfo->rcs) != 0) {
            if (finfo->rcs != nullptr)
                fixaddfile(finfo->rcs->path);
            return 1;
        }
        if (ci->tag != nullptr && !starts_with_digit(ci->tag)) {
            if (finfo->rcs == nullptr)
                error(1, 0, "internal error: no parsed RCS file");
            free(ci->rev);
            ci->rev = RCS_whatbranch(finfo->rcs, ci->tag);
            err = Checkin('A', finfo, ci->rev, ci->tag, ci->options, saved_message);
            if (err != 0) {
                unlockrcs(finfo->rcs);
                fixbranch(finfo->rcs, sbranch);
            }
            time(&last_register_time);
            // ZUB/<file>,t stays: the file is still new on the trunk.
            ci->status = T_UPTODATE;
        }
    }

    if (ci->status == T_ADDED) {
        std::string first;
        const char *rev = ci->rev;
        if (rev == nullptr) {
            maxrev = 0;
            walklist(finfo->entries, findmaxrev, nullptr);
            if (finfo->rcs->head != nullptr) {
                int thisrev = atoi(finfo->rcs->head);
                if (thisrev > maxrev)
                    maxrev = thisrev;
            }
            if (maxrev == 0)
                maxrev = 1;
            first = std::to_string(maxrev);
            rev = first.c_str();
        }
        err = finaladd(finfo, rev, ci->tag, ci->options);
    } else if (ci->status == T_MODIFIED) {
        err = Checkin('M', finfo, ci->rev, ci->tag, ci->options, saved_message);
        time(&last_register_time);
        if (err != 0) {
            unlockrcs(finfo->rcs);
            fixbranch(finfo->rcs, sbranch);
        }
    } else if (ci->status == T_REMOVED) {
        err = remove_file(finfo, ci->tag, saved_message);
        if (server_active) {
            server_scratch_entry_only();
            server_updated(finfo, nullptr, SERVER_UPDATED, static_cast<mode_t>(-1), nullptr,
                           nullptr);
        }
    }
    *notify = true;
    return err;
}

} // namespace

Dtype commit_direntproc(void *, const char *dir, const char *, const char *update_dir, List *)
{
    if (!isdir(dir))
        return R_SKIP_ALL;
    master_lists *ml = lists_of(update_dir);
    if (ml == nullptr || list_isempty(ml->ulist))
        return R_SKIP_FILES;

    char *real_repos = Name_Repository(dir, update_dir);
    got_message = 1;
    if (!server_active && use_editor)
        do_editor(update_dir, &saved_message, real_repos, ml->ulist);
    do_verify(&saved_message, real_repos);
    free(real_repos);
    return R_PROCESS;
}

int commit_fileproc(void *, struct file_info *finfo)
{
    if (write_dirtag != nullptr && finfo->rcs != nullptr) {
        char *rev = RCS_getversion(finfo->rcs, write_dirtag, nullptr, 1, nullptr);
        if (rev != nullptr && !RCS_nodeisbranch(finfo->rcs, write_dirtag))
            write_dirnonbranch = 1;
        free(rev);
    }

    master_lists *ml = lists_of(finfo->update_dir);
    if (ml == nullptr)
        return 0;
    if (!got_message) {
        // Files named on the command line: no directory step ran for them.
        got_message = 1;
        if (!server_active && use_editor)
            do_editor(finfo->update_dir, &saved_message, finfo->repository, ml->ulist);
        do_verify(&saved_message, finfo->repository);
    }

    Node *p = findnode(ml->cilist, finfo->file);
    if (p == nullptr)
        return 0;
    auto *ci = static_cast<commit_info *>(p->data);

    bool notify = false;
    int err = commit_one(finfo, ci, &notify);
    if (notify)
        notify_do('C', finfo->file, getcaller(), nullptr, nullptr, finfo->repository);

    Node *u = findnode(ml->ulist, finfo->file);
    if (err != 0) {
        // The loginfo programs hear only of what went in.
        delnode(u);
    } else if (ci->status != T_REMOVED && u != nullptr) {
        Vers_TS *vers = nullptr;
        classify_file_internal(finfo, &vers);
        auto *li = static_cast<logfile_info *>(u->data);
        free(li->rev_new);
        li->rev_new = xstrdup(vers->vn_rcs);
        freevers_ts(&vers);
    }
    end_critical_section();
    return err;
}

int commit_filesdoneproc(void *, int err, const char *repository, const char *update_dir,
                         List *)
{
    master_lists *ml = lists_of(update_dir);
    if (ml == nullptr)
        return err;
    got_message = 0;
    Update_Logfile(repository, saved_message, nullptr, ml->ulist);

    const char *root = current_parsed_root->directory;
    size_t rootlen = strlen(root);
    if (strncmp(repository, root, rootlen) != 0) {
        error(0, 0, "internal error: repository (%s) doesn't begin with root (%s)", repository,
              root);
        return err;
    }
    const char *rest = repository + rootlen;
    if (*rest == '/')
        ++rest;
    if (strcmp(rest, "ZUBROOT") == 0 || strncmp(rest, "ZUBROOT/", 8) == 0) {
        std::string admin_dir(repository, static_cast<size_t>(rest - repository) + 7);
        std::string line =
            std::string(program_name) + " " + zub_cmd_name + ": Rebuilding administrative file database\n";
        zub_output(line.c_str(), 0);
        mkmodules(admin_dir.c_str());
    }
    return err;
}

int commit_dirleaveproc(void *, const char *, int err, const char *update_dir, List *)
{
    if (err == 0 && write_dirtag != nullptr) {
        char *repos = Name_Repository(nullptr, update_dir);
        WriteTag(nullptr, write_dirtag, nullptr, write_dirnonbranch, update_dir, repos);
        free(repos);
    }
    return err;
}
