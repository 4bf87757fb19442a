// Checking tags given to commands, and the list of tags known to be valid.

#include "valtags.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "error.h"
#include "rcs.h"
#include "zub.h"
#include "savecwd.h"
#include "filesubr.h"
#include "root.h"

namespace {

std::string val_tags_file()
{
    return std::string(current_parsed_root->directory) + "/ZUBROOT/val-tags";
}

// The length leaves out the final NUL, and the datum only borrows s, which must outlive it.
datum datum_of(const char *s)
{
    return datum{const_cast<char *>(s), static_cast<int>(strlen(s))};
}

bool holds(DBM *db, const char *name)
{
    return mydbm_fetch(db, datum_of(name)).dptr != nullptr;
}

// Searches every archive the command's arguments cover; 1 when one holds name.
int scan_archives(char *name, int argc, char **argv, int local, int aflag, char *repository)
{
    val_args the_val_args = {name, 0};
    int which = WHICH_REPOS | WHICH_ATTIC;
    saved_cwd cwd;
    // A null repository searches from the current directory, an empty one also covers the working
    // directory, and any other is entered first and left again afterwards.
    bool moved = repository != nullptr && repository[0] != '\0';
    if (repository != nullptr && repository[0] == '\0')
        which |= WHICH_WORKDIR;
    if (moved) {
        if (save_cwd(&cwd) != 0)
            error_exit();
        if (chdir(repository) < 0)
            error(1, errno, "cannot change to %s directory", repository);
    }
    start_recursion(val_fileproc, nullptr, val_direntproc, nullptr, &the_val_args, argc, argv,
                    local, which, aflag, LOCKTYPE_READ, nullptr, 1, repository);
    if (moved && restore_cwd(&cwd, nullptr) != 0)
        error_exit();
    return the_val_args.found;
}

} // namespace

// With a null idb this is a read-only lookup. Otherwise the list is opened for writing, created if
// needed, and left open in *idb for the caller to close.
int is_in_val_tags(DBM **idb, const char *name)
{
    std::string file = val_tags_file();
    if (idb == nullptr) {
        DBM *db = mydbm_open(file.c_str(), O_RDONLY, 0666);
        if (db == nullptr) {
            if (errno == ENOENT)
                return 0;
            error(1, errno, "cannot read %s", file.c_str());
        }
        int found = holds(db, name);
        mydbm_close(db);
        return found;
    }

    *idb = nullptr;
    DBM *db = mydbm_open(file.c_str(), O_RDWR, 0666);
    if (db == nullptr) {
        if (errno != ENOENT) {
            error(0, errno, "warning: cannot open %s read/write", file.c_str());
            // Claims the tag is present while *idb stays null, so add_to_val_tags neither stores
            // nor closes anything; an unwritable list costs only a warning.
            return 1;
        }
        // The new file gets its mode (0666 less zubumask) when it is written.
        db = mydbm_open(file.c_str(), O_RDWR | O_CREAT, 0666);
        if (db == nullptr) {
            error(0, errno, "warning: cannot create %s", file.c_str());
            return 1;
        }
        *idb = db;
        return 0;
    }
    *idb = db;
    return holds(db, name);
}

void add_to_val_tags(const char *name)
{
    if (noexec)
        return;
    if (!val_tags_lock(current_parsed_root->directory))
        return;
    DBM *db = nullptr;
    // Looked up again under the lock, because another process may have added the tag since
    // tag_check_valid searched for it.
    if (!is_in_val_tags(&db, name) && db != nullptr) {
        static char yes[] = "y";
        mydbm_store(db, datum_of(name), datum{yes, 1}, 0);
    }
    // The list is closed before the lock is released, so the next holder finds it complete.
    if (db != nullptr)
        mydbm_close(db);
    clear_val_tags_lock();
}

void tag_check_valid(char *name, int argc, char **argv, int local, int aflag, char *repository)
{
    if (name == nullptr)
        return;
    // Only the form of a number is checked: 1.2.3 passes without a search, 1.2a is an error.
    if (isdigit(static_cast<unsigned char>(name[0]))) {
        for (const char *p = name; *p; ++p)
            if (!isdigit(static_cast<unsigned char>(*p)) && *p != '.')
                error(1, 0, "Numeric tag %s contains characters other than digits and '.'",
                      name);
        return;
    }
    if (strcmp(name, "BASE") == 0 || strcmp(name, "HEAD") == 0)
        return;
    RCS_check_tag(name);
    // The list spares the walk through the archives, which is slow; a tag found by that walk is
    // added so that the next command can skip it.
    if (is_in_val_tags(nullptr, name))
        return;
    if (!scan_archives(name, argc, argv, local, aflag, repository))
        error(1, 0, "no such tag %s", name);
    add_to_val_tags(name);
}

void tag_check_valid_join(char *join_tag, int argc, char **argv, int local, int aflag,
                          char *repository)
{
    if (join_tag == nullptr)
        return;
    // Works on a copy, cut at the first colon: "REL:yesterday" is checked as "REL", while
    // "1.2:yesterday" and ":yesterday" are errors. The date itself is not examined here.
    std::string tag = join_tag;
    std::string::size_type colon = tag.find(':');
    if (colon != std::string::npos) {
        if (isdigit(static_cast<unsigned char>(tag[0])))
            error(1, 0, "Numeric join tag %s may not contain a date specifier", join_tag);
        if (colon == 0)
            error(1, 0, "argument to join may not contain a date specifier without a tag");
        tag.erase(colon);
    }
    tag_check_valid(tag.data(), argc, argv, local, aflag, repository);
}

// Sets found but returns 0 either way, so a file without the tag does not count as a failure of
// the walk.
int val_fileproc(void *callerdat, struct file_info *finfo)
{
    if (finfo->rcs == nullptr)
        return 0;
    val_args *args = static_cast<val_args *>(callerdat);
    if (char *rev = RCS_gettag(finfo->rcs, args->name, 1, nullptr)) {
        args->found = 1;
        free(rev);
    }
    return 0;
}

// A directory that does not exist is skipped with everything below it.
Dtype val_direntproc(void *, const char *dir, const char *, const char *, List *)
{
    return isdir(dir) ? R_PROCESS : R_SKIP_ALL;
}
