// remove: schedules files for removal and drops uncommitted additions.

#include "remove.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

#include "client.h"
#include "error.h"
#include "filesubr.h"
#include "globals.h"
#include "ignore.h"
#include "records.h"
#include "root.h"
#include "server.h"
#include "subr.h"
#include "wrapper.h"
#include "zub.h"

namespace {

// Decides for each file whether its entry is marked for removal, dropped or left alone. With a
// local root, a recursion calls remove_fileproc for each file. With a remote root, remove_remote
// deletes the files itself under -f, then sends arguments and file states to the server and
// returns what its responses yield. The callbacks are handed a null context, so the variables
// below carry the options in and the counts out; zubremove must reset and fill them before a
// recursion starts.
const char *const remove_usage[] = {
    "Usage: %s %s [-flR] [files...]\n",
    "\t-f\tDelete the file before removing it.\n",
    "\t-l\tProcess this directory only (not recursive).\n",
    "\t-R\tProcess directories recursively.\n",
    "(Specify the --help global option for a list of other help options)\n",
    nullptr,
};

int force;
int local;
// Counts newly scheduled entries only; a dropped addition is left out, as it needs no commit.
int removed_files;
int existing_files;

// A file that is already gone is the wanted result, so ENOENT stays silent. Other failures are
// reported but not returned. The callers test noexec first.
void unlink_working_file(const struct file_info *finfo)
{
    if (unlink_file(finfo->file) < 0 && errno != ENOENT)
        error(0, errno, "unable to remove %s", finfo->fullname);
}

// Deletes before it sends, so that send_files looks at a working directory from which the files
// are already gone.
int remove_remote(int argc, char **argv)
{
    int nargc;
    char **nargv;
    expand_wild(argc, argv, &nargc, &nargv);
    // The client deletes the files itself; the server never sees -f.
    if (force && !noexec)
        start_recursion(remove_force_fileproc, nullptr, nullptr, nullptr, nullptr, nargc,
                        nargv, local, WHICH_WORKDIR, 0, LOCKTYPE_NONE, nullptr, 0, nullptr);
    start_server();
    ign_setup();
    if (local)
        send_arg("-l");
    // Ends the options, so that a file name starting with "-" is not read as one.
    send_arg("--");
    send_files(nargc, nargv, local, 0, 0);
    send_file_names(nargc, nargv, 0);
    free_names(&nargc, nargv);
    send_to_server("remove\n", 0);
    return get_responses_and_close();
}

} // namespace

int zubremove(int argc, char **argv)
{
    if (argc == -1)
        usage(remove_usage);

    force = 0;
    local = 0;
    removed_files = 0;
    existing_files = 0;

    int c;
    // Zero makes GNU getopt start a fresh scan, and the "+" stops it at the first file name. Of -l
    // and -R the later one wins.
    optind = 0;
    while ((c = getopt(argc, argv, "+flR")) != -1) {
        switch (c) {
        case 'f': force = 1; break;
        case 'l': local = 1; break;
        case 'R': local = 0; break;
        default: usage(remove_usage);
        }
    }
    argc -= optind;
    argv += optind;

    wrap_setup();

    if (current_parsed_root->isremote)
        return remove_remote(argc, argv);

    int err = start_recursion(remove_fileproc, nullptr, remove_dirproc, nullptr, nullptr, argc,
                              argv, local, WHICH_WORKDIR, 0, LOCKTYPE_READ, nullptr, 1, nullptr);

    if (removed_files != 0 && !really_quiet)
        error(0, 0, "use '%s commit' to remove %s permanently", program_name,
              removed_files == 1 ? "this file" : "these files");
    // Said whatever the quiet flags: the user asked for something not done.
    if (existing_files != 0)
        error(0, 0,
              existing_files == 1 ? "%d file exists; remove it first"
                                  : "%d files exist; remove them first",
              existing_files);
    return err;
}

int remove_force_fileproc(void *, struct file_info *finfo)
{
    unlink_working_file(finfo);
    return 0;
}

int remove_fileproc(void *, struct file_info *finfo)
{
    // Must come before Version_TS, which would otherwise still find the file and set ts_user, and
    // the removal would be refused. Under noexec the file stays, so it is reported as still there.
    if (force && !noexec)
        unlink_working_file(finfo);

    Vers_TS *vers = Version_TS(finfo, nullptr, nullptr, nullptr, 0, 0);

    if (vers->ts_user != nullptr) {
        ++existing_files;
        if (!quiet)
            error(0, 0, "file `%s' still in working directory", finfo->fullname);
    } else if (vers->vn_user == nullptr) {
        if (!quiet)
            error(0, 0, "nothing known about `%s'", finfo->fullname);
    } else if (strcmp(vers->vn_user, "0") == 0) {
        // Revision "0" is an addition not yet committed: its entry goes, and with it the ",t"
        // file, ZUB/a.c,t for a.c.
        Scratch_Entry(finfo->entries, finfo->file);
        std::string log = std::string("ZUB/") + finfo->file + ",t";
        if (unlink_file(log.c_str()) < 0 && errno != ENOENT)
            error(0, errno, "cannot remove %s", log.c_str());
        if (!quiet)
            error(0, 0, "removed `%s'", finfo->fullname);
        if (server_active)
            server_checked_in(finfo->file, finfo->update_dir, finfo->repository);
    } else if (vers->vn_user[0] == '-') {
        // Without this test a second run would turn "-1.4" into "--1.4".
        if (!quiet)
            error(0, 0, "file `%s' already scheduled for removal", finfo->fullname);
    } else if (vers->tag != nullptr && isdigit(static_cast<unsigned char>(vers->tag[0]))) {
        // Only a tag that begins with a digit blocks the removal; a symbolic one passes and is
        // kept in the new entry.
        error(0, 0, "cannot remove file `%s' which has a numeric sticky tag of `%s'",
              finfo->fullname, vers->tag);
    } else if (vers->date != nullptr) {
        error(0, 0, "cannot remove file `%s' which has a sticky date of `%s'", finfo->fullname,
              vers->date);
    } else {
        // Copies: Register replaces the entry these strings belong to.
        const Entnode *e = vers->entdata;
        // Revision 1.4 is written back as "-1.4"; the other fields keep their values.
        std::string rev = std::string("-") + e->version;
        std::string ts = e->timestamp, options = e->options;
        std::string tag = e->tag != nullptr ? e->tag : "", date = e->date != nullptr ? e->date : "";
        std::string conflict = e->conflict != nullptr ? e->conflict : "";
        // A missing tag, date or conflict is passed on as null, not as an empty string.
        Register(finfo->entries, finfo->file, rev.c_str(), ts.c_str(), options.c_str(),
                 e->tag != nullptr ? tag.c_str() : nullptr,
                 e->date != nullptr ? date.c_str() : nullptr,
                 e->conflict != nullptr ? conflict.c_str() : nullptr);
        if (!quiet)
            error(0, 0, "scheduling `%s' for removal", finfo->fullname);
        ++removed_files;
        if (server_active)
            server_checked_in(finfo->file, finfo->update_dir, finfo->repository);
    }

    freevers_ts(&vers);
    return 0;
}

Dtype remove_dirproc(void *, const char *, const char *, const char *update_dir, List *)
{
    if (!quiet)
        error(0, 0, "Removing %s", update_dir);
    return R_PROCESS;
}
