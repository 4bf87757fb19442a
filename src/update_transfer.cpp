// Putting a repository revision into the working copy: whole checkouts and,
// in the server, patches against the client's copy.

#include "update.h"
#include "update_state.h"

#include <md5.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>

#include <unistd.h>
#include <sys/stat.h>

#include "error.h"
#include "filesubr.h"
#include "globals.h"
#include "history.h"
#include "rcs.h"
#include "records.h"
#include "buffer.h"
#include "server.h"
#include "subr.h"
#include "watch.h"
#include "wrapper.h"

using namespace update_run;

static const char ZUBADM[] = "ZUB";
static const char BAKPREFIX[] = ",,";

// For foo.c this gives ZUB/,,foo.c, relative to the current directory. checkout_file uses the name
// for its temporary and patch_file for the user's old copy.
static std::string backup_name(const char *file)
{
    return std::string(ZUBADM) + "/" + BAKPREFIX + file;
}

static void remove_quietly(const std::string &name, const char *msg)
{
    // Nearly always there is nothing: one unlink finds out; only a
    // directory left in the way needs the walk.
    if (noexec)
        return;
    // A name that does not exist counts as removed, so callers need not check first.
    if (::unlink(name.c_str()) == 0 || errno == ENOENT)
        return;
    if (unlink_file_dir(name.c_str()) < 0 && errno != ENOENT)
        error(0, errno, msg, name.c_str());
}

// Returns 0 once file holds the revision, otherwise the code of RCS_checkout, or 1 when only the
// rename failed. After a failure file is as it was and the temporary is removed.
int checkout_through_temp(RCSNode *rcs, const char *file, const char *rev, const char *nametag,
                          const char *opts)
{
    std::string tmpname = backup_name(file);
    // A leftover of an interrupted run.
    remove_quietly(tmpname, "error removing %s");
    int retcode = RCS_checkout(rcs, tmpname.c_str(), rev, nametag, opts, nullptr, nullptr, nullptr);
    // ZUB lies inside the working directory, so the rename normally stays on one file system and
    // replaces an old file in a single step.
    if (retcode == 0 && rename(tmpname.c_str(), file) < 0) {
        error(0, errno, "cannot rename file %s to %s", tmpname.c_str(), file);
        retcode = 1;
    }
    if (retcode != 0)
        remove_quietly(tmpname, "error removing %s");
    return retcode;
}

// The revision goes to a temporary in ZUB first and is renamed into place,
// so an interrupted checkout leaves the old working file or the new one.
int checkout_file(struct file_info *finfo, Vers_TS *vers_ts, int adding, int merging,
                  int update_server)
{
    int status = 0;
    int retcode = 0;
    std::string tmpname;
    // Only a client run that really writes a file needs the temporary: pipeout has no target file,
    // and the server branches write directly or to memory.
    bool use_tmp = !server_active && !pipeout && !noexec;
    buffer *revbuf = nullptr;

    if (use_tmp) {
        tmpname = backup_name(finfo->file);
        // A leftover of an interrupted run.
        remove_quietly(tmpname, "error removing %s");
    }

    // A dead revision skips the checkout but still enters the success branch below, where its
    // entry and working file are removed.
    int file_is_dead = RCS_isdead(vers_ts->srcfile, vers_ts->vn_rcs);

    if (!file_is_dead) {
        if (pipeout) {
            if (!quiet) {
                zub_outerr("===================================================================\n"
                           "Checking out ",
                           0);
                zub_outerr(finfo->fullname, 0);
                zub_outerr("\nRCS:  ", 0);
                zub_outerr(vers_ts->srcfile->path, 0);
                zub_outerr("\nVERS: ", 0);
                zub_outerr(vers_ts->vn_rcs, 0);
                zub_outerr("\n***************\n", 0);
            }
        }
        // The text may stay in memory only if nothing later needs it on disk. A join merges into
        // the working file, and a WRAP_FROMZUB wrapper processes the file by name.
        if (server_active && update_server && !pipeout && file_gzip_level == 0 && !joining() &&
            !wrap_name_has(finfo->file, WRAP_FROMZUB)) {
            // Sent straight from memory: the server's copy of the file is
            // never written.
            revbuf = buf_nonio_initialize(nullptr);
            retcode = RCS_checkout(vers_ts->srcfile, nullptr, vers_ts->vn_rcs, vers_ts->tag,
                                   vers_ts->options, nullptr, checkout_to_buffer, revbuf);
        } else if (use_tmp)
            retcode = checkout_through_temp(vers_ts->srcfile, finfo->file, vers_ts->vn_rcs,
                                            vers_ts->tag, vers_ts->options);
        else
            retcode = RCS_checkout(vers_ts->srcfile, pipeout ? nullptr : finfo->file,
                                   vers_ts->vn_rcs, vers_ts->tag, vers_ts->options, nullptr,
                                   nullptr, nullptr);
    }

    // Stays -1 unless the text is in memory: with no working file to take a mode from, it must
    // then be worked out from the archive.
    mode_t mode = static_cast<mode_t>(-1);
    if (file_is_dead || retcode == 0) {
        if (!pipeout) {
            Vers_TS *xvers_ts;

            if (revbuf != nullptr && !noexec) {
                struct stat sb;
                if (stat(vers_ts->srcfile->path, &sb) < 0) {
                    // Saved because buf_free may change errno before the message is made.
                    int e = errno;
                    buf_free(revbuf);
                    error(1, e, "cannot stat %s", vers_ts->srcfile->path);
                }
                // Keeps the archive's permission bits without the write bits: 0100664 becomes
                // 0444.
                mode = sb.st_mode & ~static_cast<mode_t>(0222) & 07777;
            }
            if (zubwrite && !file_is_dead && !fileattr_get(finfo->file, "_watched")) {
                // With no file to chmod, write permission is given in mode to whoever may read:
                // 0444 becomes 0666, and 0550 becomes 0770. A watched file skips this and stays
                // read-only.
                if (revbuf != nullptr) {
                    if (mode & S_IRUSR)
                        mode |= S_IWUSR;
                    if (mode & S_IRGRP)
                        mode |= S_IWGRP;
                    if (mode & S_IROTH)
                        mode |= S_IWOTH;
                } else
                    xchmod(finfo->file, 1);
            }

            {
                editor_set(finfo->file, getcaller(), nullptr);
                struct addremove_args args = {};
                args.remove_temp = 1;
                watch_modify_watchers(finfo->file, &args);
            }

            // Asked for only when the file had no entry, or one whose timestamp starts with
            // "Initial". A file that merely moves to another revision is excluded.
            int set_time = !noexec && !file_is_dead &&
                           (vers_ts->vn_user == nullptr ||
                            strncmp(vers_ts->ts_rcs ? vers_ts->ts_rcs : "", "Initial", 7) == 0);

            wrap_fromzub_process_file(finfo->file);

            // vers_ts was filled before the checkout, so the state is read again here; the entry
            // must record the timestamp and options of the new file.
            xvers_ts = Version_TS(finfo, options, tag, date, force_tag_match, set_time);
            if (strcmp(xvers_ts->options, "-V4") == 0)
                xvers_ts->options[0] = '\0';
            if (revbuf != nullptr) {
                // No working file was written: the entry takes the revision's time.
                free(xvers_ts->ts_user);
                xvers_ts->ts_user = xstrdup(xvers_ts->ts_rcs);
            }

            time(&last_register_time);

            // The warning appears only if there was an entry to lose. A working file that is
            // already gone is no error.
            if (file_is_dead) {
                if (xvers_ts->vn_user != nullptr)
                    error(0, 0, "warning: %s is not (any longer) pertinent", finfo->fullname);
                Scratch_Entry(finfo->entries, finfo->file);
                if (server_active && xvers_ts->ts_user == nullptr)
                    server_scratch_entry_only();
                if (unlink_file(finfo->file) < 0 && errno != ENOENT)
                    error(0, errno, "cannot remove %s", finfo->fullname);
            } else
                Register(finfo->entries, finfo->file, adding ? "0" : xvers_ts->vn_rcs,
                         xvers_ts->ts_user, xvers_ts->options, xvers_ts->tag, xvers_ts->date,
                         nullptr);

            // A join that follows takes the file's base from vers_ts, so both revisions must name
            // what was just checked out, not what the user had before. They are copied because
            // xvers_ts is freed below.
            if (join_rev1) {
                free(vers_ts->vn_user);
                vers_ts->vn_user = xstrdup(xvers_ts->vn_rcs);
                free(vers_ts->vn_rcs);
                vers_ts->vn_rcs = xstrdup(xvers_ts->vn_rcs);
            }

            if (strcmp(zub_cmd_name, "update") == 0)
                history_write('U', finfo->update_dir, xvers_ts->vn_rcs, finfo->file,
                              finfo->repository);

            freevers_ts(&xvers_ts);

            if (!really_quiet && !file_is_dead)
                write_letter(finfo, 'U');
        }

        if (server_active && update_server)
            server_updated(finfo, vers_ts, merging ? SERVER_MERGED : SERVER_UPDATED, mode,
                           nullptr, revbuf);
    } else {
        if (use_tmp)
            remove_quietly(tmpname, "error removing %s");
        error(0, 0, "could not check out %s", finfo->fullname);
        status = retcode;
    }
    // Freed only now, since server_updated above still reads the text from it.
    if (revbuf != nullptr)
        buf_free(revbuf);

    return status;
}

// Callback for RCS_checkout when it gets no file name; callerdat must be the buffer that collects
// the text.
void checkout_to_buffer(void *callerdat, const char *data, size_t len)
{
    buf_output(static_cast<buffer *>(callerdat), data, len);
}

// State kept across the calls of patch_file_write for one revision. It must start zeroed, so that
// an empty text leaves final_nl at 0.
struct patch_file_data {
    const char *filename;
    FILE *fp;
    int compute_checksum;
    MD5_CTX context;
    int final_nl;
};

// Receives the text piece by piece. Each piece overwrites final_nl, so after the last one it tells
// whether the whole text ends in a newline. The checksum covers exactly the bytes written to the
// file.
void patch_file_write(void *callerdat, const char *buffer, size_t len)
{
    struct patch_file_data *data = static_cast<struct patch_file_data *>(callerdat);
    if (fwrite(buffer, 1, len, data->fp) != len)
        error(1, errno, "cannot write %s", data->filename);
    data->final_nl = (len > 0 && buffer[len - 1] == '\n');
    if (data->compute_checksum)
        MD5Update(&data->context, reinterpret_cast<const unsigned char *>(buffer), len);
}

// Expands rev into name; 1 when the text is usable for a patch.
static int expand_into(const char *name, RCSNode *rcs, const char *rev, const char *tagname,
                       const char *opts, int checksum, unsigned char *digest)
{
    struct patch_file_data data = {};
    data.filename = name;
    data.fp = fopen(name, "w");
    if (data.fp == nullptr)
        error(1, errno, "cannot open %s", name);
    data.compute_checksum = checksum;
    if (checksum)
        MD5Init(&data.context);
    int retcode = RCS_checkout(rcs, nullptr, rev, tagname, opts, nullptr, patch_file_write, &data);
    // Buffered data may reach the disk only here, so a full disk can show up at the close rather
    // than in fwrite.
    if (fclose(data.fp) == EOF)
        error(1, errno, "cannot close %s", name);
    // A text that is empty or lacks a final newline is refused, and digest is then left unset.
    if (retcode != 0 || !data.final_nl)
        return 0;
    if (checksum)
        MD5Final(digest, &data.context);
    return 1;
}

// On success *docheckout is 0, the working file holds the diff instead of the text, file_info
// describes that diff, and checksum is the MD5 of the complete new revision. With *docheckout at 1
// the caller must send the whole file; the result is nonzero only when diff itself failed.
int patch_file(struct file_info *finfo, Vers_TS *vers_ts, int *docheckout,
               struct stat *file_info, unsigned char *checksum)
{
    *docheckout = 0;
    if (noexec || pipeout || joining()) {
        *docheckout = 1;
        return 0;
    }
    if (strcmp(vers_ts->options, "-kb") == 0) {
        *docheckout = 1;
        return 0;
    }
    // Only asks whether the archive still has the user's revision; without it there is no old text
    // to compare with.
    char *rev = RCS_gettag(finfo->rcs, vers_ts->vn_user, 1, nullptr);
    if (rev == nullptr) {
        *docheckout = 1;
        return 0;
    }
    free(rev);
    // Removal is left to checkout_file, which handles dead revisions.
    if (RCS_isdead(vers_ts->srcfile, vers_ts->vn_rcs)) {
        *docheckout = 1;
        return 0;
    }

    std::string backup = backup_name(finfo->file);
    std::string file1 = backup + "-1";
    std::string file2 = backup + "-2";

    // diff_exec writes its output under the working file's name, so the user's file is moved away
    // first. If there is none, a stale backup must go, or the failure branch would restore it as
    // the user's file.
    if (isfile(finfo->file))
        rename_file(finfo->file, backup.c_str());
    else
        remove_quietly(backup, "cannot remove %s");

    int fail = 0;
    int retcode = 0;
    // The old text is expanded with the tag and options of the entry, the new text with those of
    // vers_ts, so that keyword differences between the two copies end up in the patch.
    const char *etag = vers_ts->entdata ? vers_ts->entdata->tag : nullptr;
    const char *eopts = vers_ts->entdata ? vers_ts->entdata->options : nullptr;
    if (!expand_into(file1.c_str(), vers_ts->srcfile, vers_ts->vn_user, etag, eopts, 0, nullptr))
        fail = 1;
    if (!fail && !expand_into(file2.c_str(), vers_ts->srcfile, vers_ts->vn_rcs, vers_ts->tag,
                              vers_ts->options, 1, checksum))
        fail = 1;
    if (!fail) {
        char opt_n[] = "-n";
        char opt_c[] = "-c";
        char *dargv[1] = {rcs_diff_patches ? opt_n : opt_c};
        retcode = diff_exec(file1.c_str(), file2.c_str(), nullptr, nullptr, 1, dargv, finfo->file);
        // diff exits with 0 for equal files and 1 for different ones; anything else is trouble.
        if (retcode != 0 && retcode != 1)
            fail = 1;
    }
    if (!fail) {
        struct stat file2_info;
        if (stat(file2.c_str(), &file2_info) < 0)
            error(1, errno, "could not stat %s", file2.c_str());
        if (stat(finfo->file, file_info) < 0)
            error(1, errno, "could not stat %s", finfo->file);
        // A patch must be smaller than the new text to be worth sending: with both at 100 bytes
        // the whole file goes instead.
        if (file2_info.st_size <= file_info->st_size)
            fail = 1;
    }
    if (!fail) {
        FILE *e = fopen(finfo->file, "r");
        if (e == nullptr)
            error(1, errno, "could not open diff output file %s", finfo->fullname);
        char buf[7] = {};
        size_t n = fread(buf, 1, 6, e);
        fclose(e);
        // diff reports binary files in a line starting with this word instead of giving a usable
        // patch. Output shorter than 6 bytes cannot match.
        if (n == 6 && strncmp(buf, "Binary", 6) == 0)
            fail = 1;
    }

    if (!fail) {
        // file_info serves here for the archive's mode and is filled again from the patch below,
        // which is what the caller gets.
        if (stat(vers_ts->srcfile->path, file_info) < 0)
            error(1, errno, "could not stat %s", vers_ts->srcfile->path);
        if (chmod(finfo->file, file_info->st_mode & ~static_cast<mode_t>(0222)) < 0)
            error(0, errno, "cannot change mode of file %s", finfo->file);
        if (zubwrite && !fileattr_get(finfo->file, "_watched"))
            xchmod(finfo->file, 1);

        Vers_TS *xvers_ts = Version_TS(finfo, options, tag, date, force_tag_match, 0);
        if (strcmp(xvers_ts->options, "-V4") == 0)
            xvers_ts->options[0] = '\0';
        // The entry already names the new revision, although the file here holds only the diff.
        Register(finfo->entries, finfo->file, xvers_ts->vn_rcs, xvers_ts->ts_user,
                 xvers_ts->options, xvers_ts->tag, xvers_ts->date, nullptr);

        if (stat(finfo->file, file_info) < 0)
            error(1, errno, "could not stat %s", finfo->file);

        if (strcmp(zub_cmd_name, "update") == 0)
            history_write('P', finfo->update_dir, xvers_ts->vn_rcs, finfo->file,
                          finfo->repository);
        freevers_ts(&xvers_ts);

        if (!really_quiet)
            write_letter(finfo, 'P');
        // Drops the 1 by which diff says that the files differ; callers would take it for a
        // failure.
        retcode = 0;
    } else {
        // Puts the user's file back over any diff output. A patch that was merely unsuitable
        // returns 0, while a diff failure is reported and keeps its code; both ask for a checkout.
        if (isfile(backup.c_str()))
            rename_file(backup.c_str(), finfo->file);
        if (retcode != 0 && retcode != 1)
            error(0, 0, "could not diff %s", finfo->fullname);
        else
            retcode = 0;
        *docheckout = 1;
    }

    // After a success this discards the user's old copy; after a failure it has already been
    // renamed back.
    remove_quietly(backup, "cannot remove %s");
    remove_quietly(file1, "cannot remove %s");
    remove_quietly(file2, "cannot remove %s");
    return retcode;
}
