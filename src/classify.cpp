// Classification of a file's state from its version record, the comparison
// of a working file with its revision, and the conflict-marker test.

#include "records.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "error.h"
#include "getline.h"
#include "server.h"
#include "zub.h"

namespace {

bool is_dead(const Vers_TS *vers)
{
    return vers->vn_rcs == nullptr || RCS_isdead(vers->srcfile, vers->vn_rcs);
}

// Equal as optional strings: both NULL, or both set and the same.
bool same_optional(const char *a, const char *b)
{
    if (a == nullptr || b == nullptr)
        return a == b;
    return strcmp(a, b) == 0;
}

bool same_string(const char *a, const char *b)
{
    return strcmp(a == nullptr ? "" : a, b == nullptr ? "" : b) == 0;
}

bool begins_with_nondigit(const char *s)
{
    return s != nullptr && !isdigit(static_cast<unsigned char>(s[0]));
}

// Points the record at the file's entry again after the list replaced it.
void refresh_entdata(struct file_info *finfo, Vers_TS *vers)
{
    Node *p = findnode_fn(finfo->entries, finfo->file);
    vers->entdata = p == nullptr ? nullptr : static_cast<Entnode *>(p->data);
}

void warn(const char *fmt, const char *name)
{
    if (!really_quiet)
        error(0, 0, fmt, name);
}

void warn_add(const char *name)
{
    error(0, 0, "use `%s add' to create an entry for %s", program_name, name);
}

// Rows without an entry (or with a subdirectory record).
Ctype classify_unknown(struct file_info *finfo, Vers_TS *vers, int force_tag_match, int pipeout)
{
    if (vers->vn_rcs == nullptr) {
        // A file that only the tag or date asked for is missing is not news.
        bool say = !really_quiet &&
                   (!force_tag_match || (vers->tag == nullptr && vers->date == nullptr));
        if (vers->ts_user == nullptr) {
            if (say)
                error(0, 0, "nothing known about %s", finfo->fullname);
        } else if (say) {
            warn_add(finfo->fullname);
        }
        return T_UNKNOWN;
    }
    if (RCS_isdead(vers->srcfile, vers->vn_rcs)) {
        if (vers->ts_user == nullptr)
            return T_UPTODATE;
        // Said even in quiet mode: the file would otherwise go unnoticed.
        warn_add(finfo->fullname);
        return T_UNKNOWN;
    }
    if (pipeout || vers->ts_user == nullptr)
        return T_CHECKOUT;
    if (No_Difference(finfo, vers)) {
        warn("move away %s; it is in the way", finfo->fullname);
        return T_CONFLICT;
    }
    return T_CHECKOUT;
}

// Rows of a file added but not yet committed.
Ctype classify_added(struct file_info *finfo, Vers_TS *vers, int pipeout)
{
    if (vers->ts_user == nullptr) {
        if (pipeout)
            return T_CHECKOUT;
        warn("warning: new-born %s has disappeared", finfo->fullname);
        return T_REMOVE_ENTRY;
    }
    if (is_dead(vers))
        return T_ADDED;
    if (pipeout)
        return T_CHECKOUT;
    if (vers->srcfile->flags & RCSNODE_IN_ATTIC)
        warn("conflict: %s has been added, but already exists", finfo->fullname);
    else
        warn("conflict: %s created independently by second party", finfo->fullname);
    return T_CONFLICT;
}

// Rows of a file removed but not yet committed.
Ctype classify_removed(struct file_info *finfo, Vers_TS *vers, int pipeout)
{
    if (vers->ts_user != nullptr) {
        warn("%s should be removed and is still there", finfo->fullname);
        return T_REMOVED;
    }
    if (is_dead(vers))
        return T_REMOVE_ENTRY;
    if (strcmp(vers->vn_rcs, vers->vn_user + 1) == 0)
        return T_REMOVED;
    if (pipeout)
        return T_NEEDS_MERGE;
    warn("conflict: removed %s was modified by second party", finfo->fullname);
    return T_CONFLICT;
}

// Rows of a file whose entry names a revision.
Ctype classify_versioned(struct file_info *finfo, Vers_TS *vers, int aflag)
{
    if (is_dead(vers)) {
        if (vers->ts_user == nullptr) {
            warn("warning: %s is not (any longer) pertinent", finfo->fullname);
            return T_REMOVE_ENTRY;
        }
        if (same_string(vers->ts_user, vers->ts_rcs)) {
            warn("%s is no longer in the repository", finfo->fullname);
            return T_REMOVE_ENTRY;
        }
        if (No_Difference(finfo, vers)) {
            warn("conflict: %s is modified but no longer in the repository", finfo->fullname);
            return T_CONFLICT;
        }
        warn("warning: %s is not (any longer) pertinent", finfo->fullname);
        return T_REMOVE_ENTRY;
    }

    if (vers->ts_user == nullptr) {
        if (!really_quiet && zub_cmd_name != nullptr && strcmp(zub_cmd_name, "update") == 0)
            error(0, 0, "warning: %s was lost", finfo->fullname);
        return T_CHECKOUT;
    }

    if (strcmp(vers->vn_rcs, vers->vn_user) != 0) {
        if (same_string(vers->ts_user, vers->ts_rcs))
            return T_PATCH;
        return No_Difference(finfo, vers) ? T_NEEDS_MERGE : T_PATCH;
    }

    const char *reference = vers->ts_conflict != nullptr ? vers->ts_conflict : vers->ts_rcs;
    if (!same_string(vers->ts_user, reference)) {
        if (No_Difference(finfo, vers)) {
            sticky_ck(finfo, aflag, vers);
            return T_MODIFIED;
        }
        // Same text, but checked out under another keyword option.
        const char *entopt = vers->entdata != nullptr ? vers->entdata->options : nullptr;
        return same_string(entopt, vers->options) ? T_UPTODATE : T_CHECKOUT;
    }
    if (keywords_may_change(aflag, vers))
        return T_PATCH;
    if (vers->ts_conflict != nullptr)
        return T_CONFLICT;
    sticky_ck(finfo, aflag, vers);
    return T_UPTODATE;
}

} // namespace

Ctype Classify_File(struct file_info *finfo, const char *tag, const char *date,
                    const char *options, int force_tag_match, int aflag, Vers_TS **versp,
                    int pipeout)
{
    Vers_TS *vers = Version_TS(finfo, options, tag, date, force_tag_match, 0);
    Ctype ret;
    if (vers->vn_user == nullptr)
        ret = classify_unknown(finfo, vers, force_tag_match, pipeout);
    else if (strcmp(vers->vn_user, "0") == 0)
        ret = classify_added(finfo, vers, pipeout);
    else if (vers->vn_user[0] == '-')
        ret = classify_removed(finfo, vers, pipeout);
    else
        ret = classify_versioned(finfo, vers, aflag);

    if (versp != nullptr)
        *versp = vers;
    else
        freevers_ts(&vers);
    return ret;
}

int No_Difference(struct file_info *finfo, Vers_TS *vers)
{
    if (vers->ts_user != nullptr && strcmp(vers->ts_user, "Is-modified") == 0)
        return -1;
    if (vers->srcfile == nullptr || vers->srcfile->path == nullptr)
        return -1;

    const char *entopt = vers->entdata != nullptr ? vers->entdata->options : nullptr;
    char *options = xstrdup(entopt != nullptr ? entopt : "");
    // Without an entry revision the comparison is with the head.
    int retcode = RCS_cmp_file(vers->srcfile, vers->vn_user, nullptr, nullptr, options,
                               finfo->file);
    if (retcode != 0) {
        free(options);
        return 1;
    }

    // Only touched, or a conflict resolved back to the revision's text: the
    // entry gets the file's present time, so the next look is cheap.
    char *ts = time_stamp(finfo->file);
    Register(finfo->entries, finfo->file, vers->vn_user != nullptr ? vers->vn_user : vers->vn_rcs,
             ts, options, vers->tag, vers->date, nullptr);
    if (server_active)
        server_update_entries(finfo->file, finfo->update_dir, finfo->repository, SERVER_UPDATED);
    free(ts);
    free(options);
    refresh_entdata(finfo, vers);
    return 0;
}

void sticky_ck(struct file_info *finfo, int aflag, Vers_TS *vers)
{
    if (!aflag && vers->tag == nullptr && vers->date == nullptr)
        return;
    const char *enttag = vers->entdata != nullptr ? vers->entdata->tag : nullptr;
    const char *entdate = vers->entdata != nullptr ? vers->entdata->date : nullptr;
    if (same_optional(enttag, vers->tag) && same_optional(entdate, vers->date))
        return;

    Register(finfo->entries, finfo->file, vers->vn_user, vers->ts_rcs, vers->options, vers->tag,
             vers->date, vers->ts_conflict);
    if (server_active)
        server_update_entries(finfo->file, finfo->update_dir, finfo->repository,
                              same_optional(vers->ts_rcs, vers->ts_user) ? SERVER_UPDATED
                                                                          : SERVER_MERGED);
    // The old entry is gone with the replacement.
    refresh_entdata(finfo, vers);
}

int keywords_may_change(int aflag, Vers_TS *vers)
{
    const Entnode *ent = vers->entdata;
    const char *entopt = ent != nullptr && ent->options != nullptr ? ent->options : "";
    const char *enttag = ent != nullptr ? ent->tag : nullptr;

    if (strcmp(entopt, vers->options) != 0)
        return 1;
    // -A drops a sticky tag (which the Name keyword shows) and a sticky
    // option other than the defaults.
    if (aflag && (begins_with_nondigit(enttag) ||
                  (entopt[0] != '\0' && strcmp(entopt, "-kkv") != 0 && strcmp(entopt, "-kb") != 0)))
        return 1;
    // A commit keeps the text it checked in.
    if (zub_cmd_name != nullptr && strcmp(zub_cmd_name, "commit") == 0)
        return 0;
    if (enttag != nullptr && vers->tag != nullptr && strcmp(enttag, vers->tag) != 0 &&
        (begins_with_nondigit(enttag) || begins_with_nondigit(vers->tag)))
        return 1;
    if (enttag == nullptr && begins_with_nondigit(vers->tag))
        return 1;
    return 0;
}

int file_has_markers(const struct file_info *finfo)
{
    FILE *fp = fopen(finfo->file, "r");
    if (fp == nullptr)
        error(1, errno, "cannot open %s", finfo->fullname);

    int found = 0;
    char *line = nullptr;
    size_t size = 0;
    int len;
    while ((len = zub::getline(&line, &size, fp)) > 0) {
        if (strncmp(line, "<<<<<<< ", 8) == 0 || strncmp(line, ">>>>>>> ", 8) == 0 ||
            (len == 8 && memcmp(line, "=======\n", 8) == 0)) {
            found = 1;
            break;
        }
    }
    if (len < 0 && ferror(fp))
        error(0, errno, "cannot read %s", finfo->fullname);
    free(line);
    if (fclose(fp) < 0)
        error(0, errno, "cannot close %s", finfo->fullname);
    return found;
}
