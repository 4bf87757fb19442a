// A file's version record: the revision of its entry, the revision the
// archive offers for the tag or date in force, the keyword option, and the
// timestamps that tell whether the working file changed.

#include "records.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include <sys/stat.h>
#include <utime.h>

#include "error.h"
#include "server.h"
#include "zub.h"

namespace {

// The asctime text of t in UTC (local time when that fails) without its
// newline; the day of the month is padded with a blank. The form of every
// timestamp stored in the entries.
char *format_timestamp(time_t t)
{
    static const char days[][4] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char months[][4] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    struct tm tm;
    if (gmtime_r(&t, &tm) == nullptr && localtime_r(&t, &tm) == nullptr) {
        time_t epoch = 0;
        gmtime_r(&epoch, &tm);
    }
    char buf[64];
    snprintf(buf, sizeof buf, "%.3s %.3s %2d %02d:%02d:%02d %ld", days[tm.tm_wday % 7],
             months[tm.tm_mon % 12], tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
             static_cast<long>(tm.tm_year) + 1900);
    return xstrdup(buf);
}

// The newer modification time of file itself and of what it points to;
// *exists tells whether either could be examined.
time_t newest_mtime(const char *file, bool *exists)
{
    struct stat sb;
    time_t mtime = 0;
    *exists = false;
    if (lstat(file, &sb) == 0) {
        mtime = sb.st_mtime;
        *exists = true;
        // Only a link has a target of its own to look at.
        if (!S_ISLNK(sb.st_mode))
            return mtime;
    } else if (errno != ENOENT && errno != ENOTDIR) {
        error(0, errno, "cannot lstat %s", file);
    }
    // A link counts as changed when either it or its target is.
    if (stat(file, &sb) == 0) {
        if (!*exists || sb.st_mtime > mtime)
            mtime = sb.st_mtime;
        *exists = true;
    } else if (errno != ENOENT && errno != ENOTDIR) {
        error(0, errno, "cannot stat %s", file);
    }
    return mtime;
}

stickydirtag *sticky_of(List *entries)
{
    return entries == nullptr ? nullptr : static_cast<stickydirtag *>(entries->list->data);
}

// Steps 2 to 4: what the entry, the request and the archive say about the
// keyword option.
void choose_options(Vers_TS *vers, const char *options, RCSNode *rcs)
{
    const char *rcsexpand = rcs != nullptr ? RCS_getexpand(rcs) : nullptr;
    if (options != nullptr && options[0] != '\0') {
        // A binary archive is never expanded, whatever was asked for.
        free(vers->options);
        if (rcsexpand != nullptr && strcmp(rcsexpand, "b") == 0)
            vers->options = xstrdup("-kb");
        else
            vers->options = xstrdup(options);
    } else if ((vers->options == nullptr || vers->options[0] == '\0') && rcsexpand != nullptr) {
        free(vers->options);
        vers->options = xstrdup((std::string("-k") + rcsexpand).c_str());
    }
    if (vers->options == nullptr)
        vers->options = xstrdup("");
}

// Step 7: the archive's revision for the tag and date in force.
void choose_revision(Vers_TS *vers, int force_tag_match)
{
    if (vers->tag != nullptr && strcmp(vers->tag, "BASE") == 0) {
        vers->vn_rcs = xstrdup(vers->vn_user);
        vers->vn_tag = xstrdup(vers->vn_user);
        return;
    }
    int simple = 0;
    vers->vn_rcs = RCS_getversion(vers->srcfile, vers->tag, vers->date, force_tag_match, &simple);
    if (vers->vn_rcs == nullptr)
        vers->vn_tag = nullptr;
    else
        vers->vn_tag = xstrdup(simple ? vers->tag : vers->vn_rcs);
}

// Step 8: the working file gets the revision's check-in time.
void set_revision_time(struct file_info *finfo, Vers_TS *vers)
{
    if (server_active) {
        server_modtime(finfo, vers);
        return;
    }
    struct utimbuf t;
    t.modtime = RCS_getrevtime(vers->srcfile, vers->vn_rcs, nullptr, 0);
    if (t.modtime == static_cast<time_t>(-1))
        return;
    t.actime = time(nullptr);
    if (utime(finfo->file, &t) < 0) {
        // The file keeps its own time; the next classification compares
        // contents instead, so nothing is lost.
    }
}

} // namespace

Vers_TS *Version_TS(struct file_info *finfo, const char *options, const char *tag,
                    const char *date, int force_tag_match, int set_time)
{
    Vers_TS *vers = static_cast<Vers_TS *>(xmalloc(sizeof *vers));
    memset(vers, 0, sizeof *vers);

    Entnode *entdata = nullptr;
    stickydirtag *sdtp = sticky_of(finfo->entries);
    bool reset_sticky = sdtp != nullptr && sdtp->aflag;
    if (finfo->entries != nullptr) {
        Node *p = findnode_fn(finfo->entries, finfo->file);
        if (p != nullptr)
            entdata = static_cast<Entnode *>(p->data);
    }

    if (entdata != nullptr) {
        if (entdata->type == ENT_SUBDIR) {
            vers->entdata = entdata;
        } else if (strcmp(entdata->timestamp, "D") != 0) {
            // A "D" timestamp only carries the server's mark and the option.
            vers->vn_user = xstrdup(entdata->version);
            vers->ts_rcs = xstrdup(entdata->timestamp);
            vers->ts_conflict = xstrdup(entdata->conflict);
            if (tag == nullptr && date == nullptr && !reset_sticky) {
                vers->tag = xstrdup(entdata->tag);
                vers->date = xstrdup(entdata->date);
            }
            vers->entdata = entdata;
        }
        if ((options == nullptr || options[0] == '\0') && !reset_sticky)
            vers->options = xstrdup(entdata->options);
    }

    // Only an archive the caller parsed has a say in the option.
    choose_options(vers, options, finfo->rcs);

    if (tag != nullptr || date != nullptr) {
        free(vers->tag);
        free(vers->date);
        vers->tag = xstrdup(tag);
        vers->date = xstrdup(date);
    } else if (vers->entdata == nullptr && sdtp != nullptr && !sdtp->aflag) {
        if (vers->tag == nullptr) {
            vers->tag = xstrdup(sdtp->tag);
            vers->nonbranch = sdtp->nonbranch;
        }
        if (vers->date == nullptr)
            vers->date = xstrdup(sdtp->date);
    }

    if (finfo->rcs != nullptr) {
        vers->srcfile = finfo->rcs;
        ++vers->srcfile->refcount;
    } else if (finfo->repository != nullptr) {
        vers->srcfile = RCS_parse(finfo->file, finfo->repository);
    }

    if (vers->srcfile != nullptr) {
        choose_revision(vers, force_tag_match);
        if (set_time && vers->vn_rcs != nullptr)
            set_revision_time(finfo, vers);
    }

    if (finfo->entries != nullptr) {
        if (server_active)
            time_stamp_server(finfo->file, vers, entdata);
        else
            vers->ts_user = time_stamp(finfo->file);
    }
    return vers;
}

void freevers_ts(Vers_TS **versp)
{
    Vers_TS *vers = *versp;
    if (vers == nullptr)
        return;
    freercsnode(&vers->srcfile);
    free(vers->vn_user);
    free(vers->vn_rcs);
    free(vers->vn_tag);
    free(vers->ts_user);
    free(vers->ts_rcs);
    free(vers->options);
    free(vers->tag);
    free(vers->date);
    free(vers->ts_conflict);
    free(vers);
    *versp = nullptr;
}

char *time_stamp(const char *file)
{
    bool exists;
    time_t mtime = newest_mtime(file, &exists);
    // An existing file always has a timestamp, also at the epoch: taking it
    // for missing would have update write the repository's copy over it.
    return exists ? format_timestamp(mtime) : nullptr;
}

void time_stamp_server(const char *file, Vers_TS *vers, Entnode *entdata)
{
    struct stat sb;
    free(vers->ts_user);
    vers->ts_user = nullptr;
    if (lstat(file, &sb) == 0) {
        bool exists;
        vers->ts_user = format_timestamp(newest_mtime(file, &exists));
        return;
    }
    if (errno != ENOENT && errno != ENOTDIR)
        error(1, errno, "cannot stat temp file");

    // The client did not send the file; the marks its requests left in the
    // entry stand in for it.
    if (entdata == nullptr)
        return;
    if (entdata->timestamp[0] == '=') {
        vers->ts_user = xstrdup(entdata->timestamp);
    } else if (entdata->conflict != nullptr && entdata->conflict[0] == '=') {
        vers->ts_user = xstrdup("");
        free(vers->ts_conflict);
        vers->ts_conflict = xstrdup("");
    } else if (strcmp(entdata->timestamp, "M") == 0 || strcmp(entdata->timestamp, "D") == 0) {
        vers->ts_user = xstrdup("Is-modified");
    }
}
