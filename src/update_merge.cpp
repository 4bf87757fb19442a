// Merges of repository changes into locally modified working files, and
// joins of the changes between two revisions (update -j, checkout -j).

#include "update.h"
#include "update_state.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "error.h"
#include "filesubr.h"
#include "globals.h"
#include "hash.h"
#include "history.h"
#include "rcs.h"
#include "records.h"
#include "server.h"
#include "subr.h"
#include "wrapper.h"
#include "zub.h"

using namespace update_run;

namespace {

// A malloc'ed string that is freed with its scope.
struct owned {
    char *p = nullptr;
    owned() = default;
    explicit owned(char *s) : p(s) {}
    owned(const owned &) = delete;
    owned &operator=(const owned &) = delete;
    ~owned() { free(p); }
    void reset(char *s)
    {
        free(p);
        p = s;
    }
    const char *get() const { return p; }
    explicit operator bool() const { return p != nullptr; }
};

const char *str_or_empty(const char *s) { return s != nullptr ? s : ""; }

// ".#file.rev": kept beside the file after the merge, for the user.
std::string backup_name(const char *file, const char *rev)
{
    return std::string(".#") + file + "." + rev;
}

// Copies the working file to its backup, replacing an older one, and makes
// the working file writable for the merge.
void make_backup(struct file_info *finfo, const std::string &backup, const char *remove_msg)
{
    if (unlink_file(backup.c_str()) < 0 && errno != ENOENT)
        error(0, errno, remove_msg, backup.c_str());
    copy_file(finfo->file, backup.c_str());
    xchmod(finfo->file, 1);
}

// A file that is replaced whole instead of merged as text.
bool kept_whole(struct file_info *finfo, Vers_TS *vers)
{
    return strcmp(vers->options, "-kb") == 0 || wrap_merge_is_copy(finfo->file);
}

// Writes rev over the working file; when that fails, the backup takes the
// working file's place again. 1 on success.
bool checkout_or_restore(struct file_info *finfo, Vers_TS *vers, const char *rev,
                         const char *nametag, const std::string &backup)
{
    if (RCS_checkout(vers->srcfile, finfo->file, rev, nametag, vers->options, nullptr, nullptr,
                     nullptr) == 0) {
        xchmod(finfo->file, 1);
        return true;
    }
    error(0, 0, "failed to check out `%s' file", finfo->fullname);
    error(0, 0, "restoring `%s' from backup file `%s'", finfo->fullname, backup.c_str());
    rename_file(backup.c_str(), finfo->file);
    return false;
}

void nonmergeable_messages(struct file_info *finfo, const char *rev, const std::string &backup)
{
    error(0, 0, "nonmergeable file needs merge");
    error(0, 0, "revision %s from repository is now in %s", rev, finfo->fullname);
    error(0, 0, "file from working directory is now in %s", backup.c_str());
}

void already_contains(struct file_info *finfo, const char *from, const char *to)
{
    std::string line = std::string(finfo->fullname) + " already contains the differences between " +
                       from + " and " + to + "\n";
    zub_output(line.c_str(), 0);
}

// The server's copy of the file when the client did not send it: the join
// needs the text the client has.
void fetch_entry_revision(struct file_info *finfo, Vers_TS *vers)
{
    if (!server_active || isreadable(finfo->file))
        return;
    if (RCS_checkout(vers->srcfile, finfo->file, vers->vn_user, vers->tag, nullptr, nullptr,
                     nullptr, nullptr) != 0)
        error(1, 0, "failed to check out %s file", finfo->fullname);
}

bool is_live(RCSNode *rcs, const char *rev) { return rev != nullptr && !RCS_isdead(rcs, rev); }

bool unmodified(const Vers_TS *vers)
{
    return vers->ts_user != nullptr && vers->ts_rcs != nullptr &&
           strcmp(vers->ts_user, vers->ts_rcs) == 0;
}

// The revisions of one join in one file.
struct join_revs {
    const char *jrev1, *jdate1; // the origin's tag and date, NULL with one -j
    const char *jrev2, *jdate2; // the target's
    owned rev1, rev2;           // resolved; NULL when the file lacks them
};

// "file F <what> in revision T[ as of D]<tail>" with the target's tag and date.
void report_target(struct file_info *finfo, const join_revs &j, const char *what, const char *tail)
{
    if (j.jdate2 != nullptr)
        error(0, 0, "file %s %s in revision %s as of %s%s", finfo->fullname, what, j.jrev2,
              j.jdate2, tail);
    else
        error(0, 0, "file %s %s in revision %s%s", finfo->fullname, what, j.jrev2, tail);
}

// Whether a file whose target was removed holds changes of its own that a
// removal would throw away.
bool removal_conflicts(struct file_info *finfo, Vers_TS *vers, const char *rev1)
{
    bool may_have_changed = strcmp(vers->vn_user, "0") == 0 || strcmp(vers->vn_user, rev1) != 0 ||
                            (vers->ts_user != nullptr && !unmodified(vers));
    if (!may_have_changed)
        return false;
    // An added file has no ancestor in the archive to compare with: any text
    // in it is the user's own.
    if (strcmp(vers->vn_user, "0") == 0)
        return true;
    fetch_entry_revision(finfo, vers);
    if (!server_active && !isfile(finfo->file))
        return false;
    owned base(gca(rev1, vers->vn_user));
    return RCS_cmp_file(vers->srcfile, base.get(), nullptr, nullptr, vers->options, finfo->file) !=
               0 &&
           RCS_cmp_file(vers->srcfile, rev1, nullptr, nullptr, vers->options, finfo->file) != 0;
}

// The target is dead or missing: the file was removed between the two
// revisions.
void join_removal(struct file_info *finfo, Vers_TS *vers, const join_revs &j)
{
    if (!is_live(vers->srcfile, j.rev1.get()))
        return;
    if (vers->vn_user == nullptr || vers->vn_user[0] == '-' ||
        RCS_isdead(vers->srcfile, vers->vn_user))
        return;

    if (removal_conflicts(finfo, vers, j.rev1.get())) {
        report_target(finfo, j, "has been removed",
                      ", but the destination is incompatibly modified");
        owned stamp(time_stamp(finfo->file));
        if (!stamp)
            stamp.reset(xstrdup(str_or_empty(vers->ts_rcs)));
        Register(finfo->entries, finfo->file, vers->vn_user, "Result of merge", vers->options,
                 vers->tag, vers->date, stamp.get());
        write_letter(finfo, 'C');
        if (server_active)
            server_checked_in(finfo->file, finfo->update_dir, finfo->repository);
        return;
    }

    // Taken first: the removal response forgets the user's revision.
    std::string removed = std::string("-") + vers->vn_user;
    if (server_active) {
        server_scratch(finfo->file);
        server_updated(finfo, vers, SERVER_UPDATED, static_cast<mode_t>(-1), nullptr, nullptr);
    }
    Register(finfo->entries, finfo->file, removed.c_str(), vers->ts_rcs, vers->options, vers->tag,
             vers->date, vers->ts_conflict);
    if (unlink_file(finfo->file) < 0 && errno != ENOENT)
        error(0, errno, "cannot remove file %s", finfo->fullname);
    if (server_active)
        server_checked_in(finfo->file, finfo->update_dir, finfo->repository);
    if (!really_quiet)
        error(0, 0, "scheduling %s for removal", finfo->fullname);
}

// The file appeared between the two revisions.
int join_addition(struct file_info *finfo, Vers_TS *vers, const join_revs &j)
{
    if (vers->vn_user != nullptr) {
        report_target(finfo, j, "exists, but has been added", "");
        return 0;
    }
    Vers_TS *xvers = Version_TS(finfo, vers->options, j.jrev2, j.jdate2, 1, 0);
    // The new entry takes its keyword option from the archive, not from -k.
    char *save_options = options;
    options = nullptr;
    int status = checkout_file(finfo, xvers, 1, 0, 1);
    options = save_options;
    freevers_ts(&xvers);
    return status != 0 ? 1 : 0;
}

// Merges, copies or hands over the target into an existing working file.
int join_into_file(struct file_info *finfo, Vers_TS *vers, const join_revs &j)
{
    const char *rev1 = j.rev1.get();
    const char *rev2 = j.rev2.get();

    fetch_entry_revision(finfo, vers);
    std::string backup = backup_name(finfo->file, vers->vn_user);
    make_backup(finfo, backup, "cannot remove %s");

    if (unmodified(vers) && strcmp(vers->vn_user, rev1) == 0 && kept_whole(finfo, vers)) {
        // Nothing of the user's is in the file: it simply becomes the target.
        if (!checkout_or_restore(finfo, vers, rev2, nullptr, backup))
            return 1;
        write_letter(finfo, 'U');
    } else if (kept_whole(finfo, vers) ||
               special_file_mismatch(finfo, const_cast<char *>(rev1), const_cast<char *>(rev2))) {
        if (!checkout_or_restore(finfo, vers, rev2, nullptr, backup))
            return 1;
        if (!noexec && xcmp(backup.c_str(), finfo->file) == 0) {
            if (!really_quiet)
                already_contains(finfo, rev1, rev2);
            return 0;
        }
        // Registered as a conflict, so that neither the next update nor a
        // commit takes the target for the user's resolution.
        RegisterMerge(finfo, vers, backup.c_str(), 1);
        nonmergeable_messages(finfo, rev2, backup);
        write_letter(finfo, 'C');
        return 0;
    } else {
        int status =
            RCS_merge(vers->srcfile, vers->srcfile->path, finfo->file, vers->options, rev1, rev2);
        if (status != 0 && status != 1) {
            error(0, 0, "could not merge revision %s of %s", rev2, finfo->fullname);
            error(0, 0, "restoring %s from backup file %s", finfo->fullname, backup.c_str());
            rename_file(backup.c_str(), finfo->file);
            RegisterMerge(finfo, vers, backup.c_str(), status);
            return 1;
        }
        if (status == 1) {
            RegisterMerge(finfo, vers, backup.c_str(), 1);
            return 0;
        }
    }

    if (!noexec && xcmp(backup.c_str(), finfo->file) == 0) {
        if (!really_quiet)
            already_contains(finfo, rev1, rev2);
        return 0;
    }
    // The file may still carry the timestamp its entry got from a checkout
    // in this same second; the entry must say it changed.
    RegisterMerge(finfo, vers, backup.c_str(), 0);
    return 0;
}

} // namespace

int special_file_mismatch(struct file_info *, char *, char *) { return 0; }

void RegisterMerge(struct file_info *finfo, Vers_TS *vers, const char *backup, int has_conflicts)
{
    owned conflict;
    if (has_conflicts) {
        time(&last_register_time);
        conflict.reset(time_stamp(finfo->file));
    }
    Register(finfo->entries, finfo->file, vers->vn_rcs != nullptr ? vers->vn_rcs : "0",
             "Result of merge", vers->options, vers->tag, vers->date, conflict.get());
    // The list replaced the entry the record pointed at.
    Node *p = findnode_fn(finfo->entries, finfo->file);
    vers->entdata = p != nullptr ? static_cast<Entnode *>(p->data) : nullptr;
    if (server_active) {
        server_copy_file(finfo->file, finfo->update_dir, finfo->repository, backup);
        server_updated(finfo, vers, SERVER_MERGED, static_cast<mode_t>(-1), nullptr, nullptr);
    }
}

int merge_file(struct file_info *finfo, Vers_TS *vers)
{
    if (vers->vn_user == nullptr)
        error(1, 0, "internal error: merge_file of %s without an entry", finfo->fullname);

    std::string backup = backup_name(finfo->file, vers->vn_user);
    make_backup(finfo, backup, "unable to remove %s");

    if (kept_whole(finfo, vers) || special_file_mismatch(finfo, nullptr, vers->vn_rcs)) {
        if (!checkout_or_restore(finfo, vers, vers->vn_rcs, vers->tag, backup))
            return 1;
        RegisterMerge(finfo, vers, backup.c_str(), 1);
        nonmergeable_messages(finfo, vers->vn_rcs, backup);
        write_letter(finfo, 'C');
        history_write('C', finfo->update_dir, vers->vn_rcs, finfo->file, finfo->repository);
        return 0;
    }

    // An option of the oldest working copies that the merge would refuse.
    if (strcmp(vers->options, "-V4") == 0)
        vers->options[0] = '\0';

    int status = RCS_merge(vers->srcfile, vers->srcfile->path, finfo->file, vers->options,
                           vers->vn_user, vers->vn_rcs);
    if (status != 0 && status != 1) {
        error(0, 0, "could not merge revision %s of %s", vers->vn_user, finfo->fullname);
        error(0, 0, "restoring %s from backup file %s", finfo->fullname, backup.c_str());
        rename_file(backup.c_str(), finfo->file);
        return 1;
    }

    std::string based_on = vers->vn_user;
    // The join that follows sees the merged file as based on the new revision.
    if (join_rev1 != nullptr) {
        free(vers->vn_user);
        vers->vn_user = xstrdup(vers->vn_rcs);
    }

    RegisterMerge(finfo, vers, backup.c_str(), status);

    if (!noexec && xcmp(backup.c_str(), finfo->file) == 0) {
        // Written even under -Q: the merge's own lines already were.
        already_contains(finfo, based_on.c_str(), vers->vn_rcs);
        history_write('G', finfo->update_dir, vers->vn_rcs, finfo->file, finfo->repository);
        return 0;
    }
    if (status == 1) {
        error(0, 0, "conflicts found in %s", finfo->fullname);
        write_letter(finfo, 'C');
        history_write('C', finfo->update_dir, vers->vn_rcs, finfo->file, finfo->repository);
    } else {
        write_letter(finfo, 'M');
        history_write('G', finfo->update_dir, vers->vn_rcs, finfo->file, finfo->repository);
    }
    return 0;
}

int join_file(struct file_info *finfo, Vers_TS *vers)
{
    if (trace)
        trace_line("join_file(%s, %s%s%s%s, %s, %s)", finfo->file, str_or_empty(vers->tag),
                   vers->tag != nullptr ? " (" : "", str_or_empty(vers->vn_rcs),
                   vers->tag != nullptr ? ")" : "", str_or_empty(join_rev1),
                   str_or_empty(join_rev2));

    if (vers->srcfile == nullptr || vers->srcfile->path == nullptr)
        return 0;

    join_revs j;
    if (join_rev2 == nullptr) {
        j.jrev1 = j.jdate1 = nullptr;
        j.jrev2 = join_rev1;
        j.jdate2 = date_rev1;
    } else {
        j.jrev1 = join_rev1;
        j.jdate1 = date_rev1;
        j.jrev2 = join_rev2;
        j.jdate2 = date_rev2;
    }

    j.rev2.reset(RCS_getversion(vers->srcfile, j.jrev2, j.jdate2, 1, nullptr));
    if (j.jrev1 != nullptr)
        j.rev1.reset(RCS_getversion(vers->srcfile, j.jrev1, j.jdate1, 1, nullptr));
    else if (vers->vn_rcs != nullptr) {
        if (!j.rev2)
            return 0;
        j.rev1.reset(gca(vers->vn_rcs, j.rev2.get()));
    }

    if (!is_live(vers->srcfile, j.rev2.get())) {
        join_removal(finfo, vers, j);
        return 0;
    }

    const char *rev1 = j.rev1.get();
    const char *rev2 = j.rev2.get();
    if (rev1 != nullptr && strcmp(rev1, rev2) == 0)
        return 0;

    if (vers->vn_user != nullptr && unmodified(vers) && strcmp(vers->vn_user, rev2) == 0) {
        if (!really_quiet)
            already_contains(finfo, rev1 != nullptr ? rev1 : "creation", rev2);
        return 0;
    }

    if (!is_live(vers->srcfile, rev1))
        return join_addition(finfo, vers, j);

    if (vers->vn_user == nullptr || vers->vn_user[0] == '-') {
        report_target(finfo, j, "does not exist, but is present", "");
        return 0;
    }

    return join_into_file(finfo, vers, j);
}
