// The administrative files of ZUBROOT: their default texts, the rebuild of
// their plain copies from the archives, and the init command that makes a
// new repository.

#include "mkmodules.h"

#include "client.h"
#include "ignore.h"
#include "myndbm.h"
#include "rcs.h"
#include "zub.h"
#include "filesubr.h"
#include "getline.h"
#include "savecwd.h"
#include "error.h"
#include "emptydir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Default texts are null-ended arrays with one string per line, newline included; write_default
// joins them. Each line here is a comment, so a new repository starts without an active filter.
const char *const loginfo_contents[] = {
    "# The \"loginfo\" file says where the log information of \"zub commit\"\n",
    "# is sent.  The first entry of a line is a regular expression that is\n",
    "# matched against the directory being changed, relative to $ZUBROOT.\n",
    "# On a match, the rest of the line is a filter program, which reads\n",
    "# the log information on its standard input.\n",
    "#\n",
    "# When no regular expression matches the directory, the line whose\n",
    "# first entry is \"DEFAULT\" is used, if there is one.\n",
    "#\n",
    "# A line whose first entry is \"ALL\" is always used, in addition to\n",
    "# the first matching line or DEFAULT.\n",
    "#\n",
    "# The filter may hold a format string: a \"%\" followed by one format\n",
    "# character, or by several format characters between \"{\" and \"}\".\n",
    "# The format characters are:\n",
    "#\n",
    "#   s = file name\n",
    "#   V = old version number (pre-checkin)\n",
    "#   v = new version number (post-checkin)\n",
    "#\n",
    "# For example, either of these lines appends the log information of\n",
    "# every commit to the file commitlog in this directory:\n",
    "#\n",
    "#DEFAULT (echo \"\"; id; echo %s; date; cat) >> $ZUBROOT/ZUBROOT/commitlog\n",
    "# or\n",
    "#DEFAULT (echo \"\"; id; echo %{sVv}; date; cat) >> $ZUBROOT/ZUBROOT/commitlog\n",
    nullptr};

// Comments only, so no template is set until a line is added.
const char *const rcsinfo_contents[] = {
    "# The \"rcsinfo\" file says which template the editor starts with\n",
    "# when a log message is written for \"zub commit\" or \"zub import\".\n",
    "# A template gives every log message of a project the same shape.\n",
    "#\n",
    "# The first entry of a line is a regular expression that is matched\n",
    "# against the directory being changed, relative to $ZUBROOT.  On a\n",
    "# match, the rest of the line is the name of the template file.\n",
    "#\n",
    "# Only the first matching line is used.  When no line matches, the\n",
    "# line whose first entry is \"DEFAULT\" is used, if there is one.\n",
    "#\n",
    "# A line whose first entry is \"ALL\" is always used, in addition to\n",
    "# the first matching line or DEFAULT.\n",
    nullptr};

// editinfo and verifymsg share their text; only the first line names the file.
#define VERIFY_CONTENTS(name)                                                         \
    {"# The \"" name "\" file is used to allow verification of logging\n",            \
     "# information.  It works best together with a template from the\n",            \
     "# \"rcsinfo\" file, which gives the log message places to fill in.\n",         \
     "#\n",                                                                           \
     "# The first entry of a line is a regular expression that is matched\n",         \
     "# against the directory being changed, relative to $ZUBROOT.  On a\n",          \
     "# match, the rest of the line is a program that is given the name of\n",        \
     "# the file that holds the log message.  It can check, for example,\n",          \
     "# that the message gives a bug-id number, or names the people who\n",           \
     "# reviewed the code before it was committed.\n",                                \
     "#\n",                                                                           \
     "# When the program exits with a non-zero status, the commit is\n",              \
     "# aborted.\n",                                                                  \
     "#\n",                                                                           \
     "# Mailing reports of commits is better done from the \"loginfo\" file,\n",      \
     "# which runs only once the commit succeeded, with the final log\n",             \
     "# message.\n",                                                                   \
     "#\n",                                                                           \
     "# The \"ALL\" keyword is not supported: only one entry can match a\n",          \
     "# given repository.  When no line matches, the line whose first\n",             \
     "# entry is \"DEFAULT\" is used, if there is one.\n",                            \
     nullptr}

// The macro argument must be a string literal, because it is joined to the text around it at
// compile time. "editinfo" gives a first line that starts with # The "editinfo" file.
const char *const editinfo_contents[] = VERIFY_CONTENTS("editinfo");
const char *const verifymsg_contents[] = VERIFY_CONTENTS("verifymsg");
#undef VERIFY_CONTENTS

const char *const commitinfo_contents[] = {
    "# The \"commitinfo\" file names programs that check files before they\n",
    "# are committed.  The first entry of a line is a regular expression\n",
    "# that is matched against the directory being changed, relative to\n",
    "# $ZUBROOT.  On a match, the rest of the line is a filter program,\n",
    "# which is invoked with the full path of the repository directory\n",
    "# and the names of the files that are about to be committed in it.\n",
    "#\n",
    "# When the filter exits with a non-zero status, the commit is\n",
    "# aborted.\n",
    "#\n",
    "# Only the first matching line is used.  When no line matches, the\n",
    "# line whose first entry is \"DEFAULT\" is used, if there is one.\n",
    "#\n",
    "# A line whose first entry is \"ALL\" is always used, in addition to\n",
    "# the first matching line or DEFAULT.\n",
    nullptr};

const char *const taginfo_contents[] = {
    "# The \"taginfo\" file names programs that check the tag operations\n",
    "# of \"zub tag\" and \"zub rtag\" before they are done.  The first entry\n",
    "# of a line is a regular expression that is matched against the\n",
    "# directory being tagged, relative to $ZUBROOT.  On a match, the\n",
    "# rest of the line is a filter program, which is invoked with these\n",
    "# arguments:\n",
    "#\n",
    "#   $1 the tag name\n",
    "#   $2 the operation: \"add\" for tag, \"mov\" for tag -F, \"del\" for tag -d\n",
    "#   $3 the repository\n",
    "#   $4 and on, in pairs: the name of a file and its revision\n",
    "#\n",
    "# When the filter exits with a non-zero status, the tag operation\n",
    "# is aborted.\n",
    "#\n",
    "# Only the first matching line is used.  When no line matches, the\n",
    "# line whose first entry is \"DEFAULT\" is used, if there is one.\n",
    "#\n",
    "# A line whose first entry is \"ALL\" is always used, in addition to\n",
    "# the first matching line or DEFAULT.\n",
    nullptr};

// mkmodules reads the plain copy of this file and skips lines whose first character is #, so the
// default text adds no further files to a rebuild.
const char *const checkoutlist_contents[] = {
    "# The \"checkoutlist\" file lets $ZUBROOT/ZUBROOT hold further\n",
    "# administrative files under version control, such as templates.\n",
    "#\n",
    "# The first entry of a line is the name of a file that is checked out\n",
    "# from the corresponding RCS file in $ZUBROOT/ZUBROOT whenever the\n",
    "# administrative files are rebuilt.  The rest of the line is an error\n",
    "# message, shown when the file cannot be checked out.\n",
    "#\n",
    "# File format:\n",
    "#\n",
    "#\t[<whitespace>]<filename>[<whitespace><error message>]<end-of-line>\n",
    "#\n",
    "# comment lines begin with '#'\n",
    nullptr};

const char *const zubwrappers_contents[] = {
    "# The \"zubwrappers\" file sets how files are handled by their names.\n",
    "# The -m option says whether files are merged (MERGE) or replaced\n",
    "# (COPY) when they are updated, and -k gives their keyword expansion\n",
    "# (-kb for binary files).\n",
    "#\n",
    "# A line is a wildcard followed by pairs of an option and its value:\n",
    "#\n",
    "#   wildcard\t[option value][option value]...\n",
    "#\n",
    "# where option is one of\n",
    "#\t-f\t\tfrom zub filter\t\tvalue: path to filter\n",
    "#\t-t\t\tto zub filter\t\tvalue: path to filter\n",
    "#\t-m\t\tupdate methodology\tvalue: MERGE or COPY\n",
    "#\t-k\t\texpansion mode\t\tvalue: b, o, kkv, etc.\n",
    "#\n",
    "# and every value is delimited by single quotes.\n",
    "#\n",
    "# For example:\n",
    "#*.gif -k 'b'\n",
    nullptr};

const char *const notify_contents[] = {
    "# The \"notify\" file says where the notifications from watches set by\n",
    "# \"zub watch add\" or \"zub edit\" are sent.  The first entry of a line\n",
    "# is a regular expression that is matched against the directory of\n",
    "# the file, relative to $ZUBROOT.  On a match, the rest of the line\n",
    "# is a filter program: its one \"%s\" stands for the user to notify,\n",
    "# and it reads the notification on its standard input.\n",
    "#\n",
    "# \"ALL\" or \"DEFAULT\" may stand in place of the regular expression.\n",
    "#\n",
    "# For example, to send every notification by mail:\n",
    "#\n",
    "#ALL mail -s \"ZUB notification\" %s\n",
    nullptr};

// Defines no module yet. It is still checked in and rebuilt like the others, so that there is a
// modules file to edit.
const char *const modules_contents[] = {
    "# Each line defines a module, in one of three formats:\n",
    "#\tkey\t-a\taliases...\n",
    "#\tkey\t[options]\tdirectory\n",
    "#\tkey\t[options]\tdirectory files...\n",
    "#\n",
    "# The options are:\n",
    "#\t-o prog\t\tRun prog on checkout of the module.\n",
    "#\t-e prog\t\tRun prog on export of the module.\n",
    "#\t-t prog\t\tRun prog on rtag of the module.\n",
    "#\t-u prog\t\tRun prog on update of the module.\n",
    "#\t-d dir\t\tPlace the module in directory dir, not in its name.\n",
    "#\t-l\t\tTop-level directory only: do not recurse.\n",
    "#\n",
    "# Note: after changing one of the \"Run\" options above, release the\n",
    "# working directories of those modules and check them out again.\n",
    "#\n",
    "# The directory is a path relative to $ZUBROOT.\n",
    "#\n",
    "# With -a the key is an alias: everything on the right of the -a is\n",
    "# interpreted as if it had been typed on the command line.\n",
    "#\n",
    "# An \"&\" before a module name interposes that module into the\n",
    "# current one, as if its definition were written there.  A module\n",
    "# can so be made of several directories spread over the whole\n",
    "# repository.\n",
    nullptr};

// Each line is blank or a comment, so the file changes no setting until a # is taken away.
const char *const config_contents[] = {
    "# Set this to \"no\" if the password server should not check system\n",
    "# users and passwords, but only the users and passwords of its own\n",
    "# password file:\n",
    "#SystemAuth=yes\n",
    "\n",
    "# Set this to \"yes\" to ignore keys of this file that are not known,\n",
    "# for example as a transition for read-only mirrors of a repository\n",
    "# whose configuration names keys that this version does not know:\n",
    "#IgnoreUnknownConfigKeys=no\n",
    "\n",
    "# Put the lock files in this directory instead of in the repository.\n",
    "# Every user of the repository must be able to write there:\n",
    "#LockDir=/var/lock/zub\n",
    "\n",
    "# Set this to \"yes\" to create a ZUB directory at the top of each new\n",
    "# working directory that checkout makes, in addition to those of the\n",
    "# directories below it:\n",
    "#TopLevelAdmin=no\n",
    "\n",
    "# The history letters of the records that go into the history file:\n",
    "# all of them, or a subset of them.  \"TMAR\" logs all write\n",
    "# operations:\n",
    "#LogHistory=TOEFWUPCGMAR\n",
    "\n",
    "# \"always\" (the default) lets the verifymsg script change the log\n",
    "# message; \"stat\" rereads the message only when the script changed\n",
    "# the file that holds it; \"never\" prevents any change, so that the\n",
    "# message is never read again:\n",
    "#RereadLogAfterVerify=always\n",
    nullptr};

} // namespace

// Drives both halves of this code. write_default_files creates the rows that have contents, so
// readers, writers and zubignore get no default. mkmodules rebuilds the rows that have a message
// and tests the message only for null. modules has none because rebuild_modules handles it
// separately. The row with a null filename ends both loops.
const admin_file admin_files[] = {
    {"loginfo", "no logging of 'zub commit' messages is done without a loginfo file",
     loginfo_contents},
    {"rcsinfo", "a 'zub commit' or 'zub import' starts without a template without an rcsinfo file",
     rcsinfo_contents},
    {"editinfo", "no editor wrapper is run without an editinfo file", editinfo_contents},
    {"verifymsg", "no log messages are checked without a verifymsg file", verifymsg_contents},
    {"commitinfo", "no pre-commit checks are done without a commitinfo file",
     commitinfo_contents},
    {"taginfo", "no pre-tag checks are done without a taginfo file", taginfo_contents},
    {"zubignore", "no repository-wide ignore patterns are used without a zubignore file",
     nullptr},
    {"checkoutlist", "no further administrative files are checked out without a checkoutlist file",
     checkoutlist_contents},
    {"zubwrappers", "no wrapper rules are used without a zubwrappers file",
     zubwrappers_contents},
    {"notify", "no notifications are sent without a notify file", notify_contents},
    {"modules", nullptr, modules_contents},
    {"readers", "every user may read without a readers file", nullptr},
    {"writers", "every user may write without a writers file", nullptr},
    {"config", "the default configuration is used without a config file", config_contents},
    {nullptr, nullptr, nullptr}};

namespace {

// Writes len bytes of data to fd; false with errno set at the first failure.
bool write_all(int fd, const char *data, size_t len)
{
    // One write may take only part of the data. If 5000 of 8192 bytes are taken, the next round
    // writes the remaining 3192 from offset 5000. A call interrupted by a signal is simply
    // repeated.
    size_t done = 0;
    while (done < len) {
        ssize_t w = ::write(fd, data + done, len - done);
        if (w < 0 && errno == EINTR)
            continue;
        if (w < 0)
            return false;
        // A write that takes nothing would repeat forever, so it is reported as a full disk.
        if (w == 0) {
            errno = ENOSPC;
            return false;
        }
        done += static_cast<size_t>(w);
    }
    return true;
}

// Removes a temporary; one that is gone already is fine.
void remove_temp(const char *temp)
{
    if (unlink_file(temp) < 0 && errno != ENOENT)
        error(0, errno, "cannot remove %s", temp);
}

// Copies the regular file from to the new file to, for a file system
// without hard links; false with errno, leaving no partial copy.
bool copy_file_contents(const char *from, const char *to)
{
    unique_fd in(::open(from, O_RDONLY));
    struct stat sb;
    if (in.fd < 0 || fstat(in.fd, &sb) < 0)
        return false;
    if (!S_ISREG(sb.st_mode))
        return true; // nothing that a reader could take for the old copy
    // O_EXCL makes an existing target a failure instead of overwriting it, so the caller must have
    // removed an old copy first. The mode is that of the source, less what the umask takes away.
    unique_fd out(::open(to, O_WRONLY | O_CREAT | O_EXCL, sb.st_mode & 07777));
    if (out.fd < 0)
        return false;
    bool ok = true;
    char buf[8192];
    for (;;) {
        ssize_t n = ::read(in.fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // Zero is the end of the file and means success; a negative count is a read error.
            ok = n == 0;
            break;
        }
        if (!write_all(out.fd, buf, static_cast<size_t>(n))) {
            ok = false;
            break;
        }
    }
    // Some file systems report a failed write only on close, so a copy counts as good only after
    // this.
    if (out.close() < 0)
        ok = false;
    if (!ok) {
        // unlink may change errno, and the caller needs the reason for the first failure.
        int save = errno;
        ::unlink(to);
        errno = save;
    }
    return ok;
}

// Keeps real as backup without ever removing real: a second link to it, or
// a copy where the file system has no links.
void keep_backup(const char *real, const char *backup)
{
    // A missing real file, as on the first rebuild, leaves nothing to keep. Every other failure of
    // link, including a file system that has no links, falls through to the copy.
    if (link(real, backup) == 0 || errno == ENOENT)
        return;
    // real may have vanished since the link was tried, which again leaves nothing to keep.
    if (!copy_file_contents(real, backup) && errno != ENOENT)
        error(0, errno, "cannot copy %s to %s", real, backup);
}

// Checks file out into a new temporary and installs it; the temporary is
// gone afterwards. 0 when installed.
int rebuild_one(const char *file)
{
    char *temp = make_tempfile();
    // A non-zero result can simply mean that there is no archive, which checkout_file does not
    // report. rebuild_listed uses the result to show its own message, while mkmodules ignores it.
    int ret = checkout_file(file, temp);
    if (ret == 0)
        rename_rcsfile(temp, file);
    // After a successful rename the name is gone already, which remove_temp accepts; after a
    // failed checkout this removes what was left.
    remove_temp(temp);
    free(temp);
    return ret;
}

// Does the work of rebuild_one for modules, with a warning when it cannot be checked out and a
// trial load before it is installed.
void rebuild_modules()
{
    char *temp = make_tempfile();
    if (checkout_file("modules", temp) != 0) {
        error(0, 0, "'zub checkout' is less functional without a %s file", "modules");
    } else {
        // Loading the copy once reports its empty values and duplicate keys.
        DBM *db = mydbm_open(temp, O_RDONLY, 0666);
        // The load serves only for its messages: the copy is installed even when it cannot be
        // opened as a database.
        if (db != nullptr)
            mydbm_close(db);
        rename_rcsfile(temp, "modules");
    }
    remove_temp(temp);
    free(temp);
}

// One line of checkoutlist: the file name, then an optional message for a
// file that cannot be checked out.
void rebuild_listed(const char *line)
{
    // For "  tmpl cannot build it\n", start is 2 and end is 6, which gives the name "tmpl" and the
    // message "cannot build it". A last line without a newline is handled the same way.
    std::string text(line);
    std::string::size_type nl = text.rfind('\n');
    if (nl != std::string::npos)
        text.erase(nl);
    // The cast is needed because isspace is undefined for negative values, which a plain char can
    // have for bytes above 127.
    auto is_space = [](char c) { return isspace(static_cast<unsigned char>(c)) != 0; };
    size_t start = 0;
    while (start < text.size() && is_space(text[start]))
        ++start;
    size_t end = start;
    while (end < text.size() && !is_space(text[end]))
        ++end;
    std::string fname = text.substr(start, end - start);
    if (rebuild_one(fname.c_str()) == 0)
        return;
    // The message is shown in addition to anything checkout_file reported. A line without one adds
    // nothing, so a listed file that has no archive is then passed over silently.
    size_t msg = end;
    while (msg < text.size() && is_space(text[msg]))
        ++msg;
    if (msg < text.size())
        error(0, 0, "%s", text.c_str() + msg);
}

// Reads the plain copy in the current directory, so mkmodules must have rebuilt checkoutlist from
// its archive first. Otherwise a newly checked-in list would take effect only at the next rebuild.
void rebuild_checkoutlist()
{
    const char *name = "checkoutlist";
    FILE *fp = fopen(name, "r");
    if (fp == nullptr) {
        // A repository without this file is normal; other failures are reported but do not stop
        // the rebuild.
        if (errno != ENOENT)
            error(0, errno, "cannot open %s", name);
        return;
    }
    char *line = nullptr;
    size_t size = 0;
    // The same buffer is reused and grown for each line, so it is freed once, after the loop.
    while (zub::getline(&line, &size, fp) >= 0) {
        if (line[0] != '#')
            rebuild_listed(line);
    }
    if (ferror(fp))
        error(0, errno, "cannot read %s", name);
    if (fclose(fp) == EOF)
        error(0, errno, "cannot close %s", name);
    free(line);
}

// Writes a default text into the new file name. A text that cannot be
// written whole is removed, so that no later init checks a truncated text in.
void write_default(const char *name, const char *const *contents)
{
    // Joined into one string so that a single write_all call covers the whole text.
    std::string text;
    for (const char *const *p = contents; *p != nullptr; ++p)
        text += *p;
    int fd = ::open(name, O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (fd < 0)
        error(1, errno, "cannot open %s", name);
    if (!write_all(fd, text.data(), text.size())) {
        // The clean-up calls may change errno, so the cause is kept for the message. error with 1
        // does not return, so the file has to be removed before it is called.
        int save = errno;
        ::close(fd);
        ::unlink(name);
        error(1, save, "cannot write %s", name);
    }
    // A failed close may mean that data was lost, so the file is removed here too.
    if (::close(fd) < 0) {
        int save = errno;
        ::unlink(name);
        error(1, save, "cannot close %s", name);
    }
}

// The default files and their archives; 1 when a check-in failed.
int write_default_files()
{
    // Under -n nothing is written: a default file without its archive would
    // be checked in as it stands by the next init.
    if (noexec)
        return 0;
    // A failed check-in is remembered and the remaining rows are still tried; the result becomes
    // the exit status of init.
    int err = 0;
    for (const admin_file *row = admin_files; row->filename != nullptr; ++row) {
        if (row->contents == nullptr)
            continue;
        std::string rcs = std::string(row->filename) + ",v";
        // An existing archive, say "loginfo,v", is left alone. Running init again on a repository
        // therefore adds what is missing and keeps local changes.
        if (isfile(rcs.c_str()))
            continue;
        // A plain file without an archive is checked in as it stands.
        if (!isfile(row->filename))
            write_default(row->filename, row->contents);
        if (add_rcs_file("initial checkin", rcs.c_str(), row->filename, "1.1", nullptr, nullptr,
                         nullptr, 0, nullptr, nullptr, 0, nullptr) != 0)
            err = 1;
    }
    return err;
}

// history and val-tags start empty and writable by every user.
void make_shared_file(const char *name)
{
    // An existing file is kept, since opening it with "w" would empty a history already recorded.
    if (noexec || isfile(name))
        return;
    FILE *fp = open_file(name, "w");
    if (fclose(fp) == EOF)
        error(1, errno, "cannot close %s", name);
    // The mode at creation is cut by the umask: with 022 the file would be 0644, and other users
    // could not write to it. chmod ignores the umask. A failure here is reported but does not stop
    // init.
    if (chmod(name, 0666) < 0)
        error(0, errno, "cannot change mode of %s", name);
}

} // namespace

// Creates an empty file in the current directory and returns its malloc'ed name; the caller
// removes the file and frees the name. The current directory is used so that the later rename onto
// the real file stays within one file system. For process 4711 the first name is ".#4711" and the
// next ".#4712", since the counter carries on between calls.
char *make_tempfile()
{
    static long seed = -1;
    if (seed < 0)
        seed = static_cast<long>(getpid());
    for (;;) {
        std::string name = ".#" + std::to_string(seed++);
        // O_EXCL tests for the name and creates the file in one step, so two processes cannot both
        // get it.
        int fd = ::open(name.c_str(), O_CREAT | O_EXCL | O_RDWR, 0666);
        if (fd < 0) {
            // A taken name just moves on to the next number. Any other error would hit the next
            // name as well, so it is fatal.
            if (errno == EEXIST)
                continue;
            error(1, errno, "cannot create temporary file %s", name.c_str());
        }
        if (::close(fd) < 0)
            error(1, errno, "cannot close temporary file %s", name.c_str());
        return xstrdup(name.c_str());
    }
}

// Checks file out of its archive in the current directory into temp, which must exist as a name
// the caller owns. Returns 0 on success, 1 when the archive is missing or cannot be parsed, and
// otherwise the code of RCS_checkout.
int checkout_file(const char *file, const char *temp)
{
    // Reports success without touching temp, so under -n a zero does not mean that temp has been
    // filled.
    if (noexec)
        return 0;
    std::string rcs = std::string(file) + ",v";
    // Returns without a message because many of these files are optional; the caller decides
    // whether that is worth a warning.
    if (!isfile(rcs.c_str()))
        return 1;
    RCSNode *rcsnode = RCS_parsercsfile(rcs.c_str());
    if (rcsnode == nullptr) {
        error(0, 0, "Failed to parse `%s'.", rcs.c_str());
        return 1;
    }
    int retcode = RCS_checkout(rcsnode, nullptr, nullptr, nullptr, nullptr, temp, nullptr, nullptr);
    if (retcode != 0)
        error(0, 0, "failed to check out %s file", file);
    // Reached after success and failure alike, so the parsed archive is released on both paths.
    freercsnode(&rcsnode);
    return retcode;
}

// Installs temp as real and keeps the previous copy as ".#" plus the name. All names are relative
// to the current directory.
void rename_rcsfile(const char *temp, const char *real)
{
    std::string rcs = std::string(real) + ",v";
    // Execute permission is taken from the archive, so a checked-in script stays runnable: an
    // archive with mode 0555 gives 0555, one with 0444 gives 0444. Without an archive no execute
    // bit is set.
    mode_t exec_bits = 0;
    struct stat sb;
    if (stat(rcs.c_str(), &sb) == 0)
        exec_bits = sb.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH);
    else if (errno != ENOENT)
        error(0, errno, "cannot stat %s", rcs.c_str());
    // Done before the rename, so the new file has its final mode from the moment it appears as
    // real. It is read-only because the next rebuild replaces it from the archive.
    if (chmod(temp, 0444 | exec_bits) < 0)
        error(0, errno, "warning: cannot chmod %s", temp);

    // The old copy stays reachable under its own name until the new one is
    // renamed over it, so readers of real never find it missing.
    std::string backup = std::string(".#") + real;
    // Both ways of making the backup fail on an existing name, so the previous backup has to go
    // first.
    if (unlink_file(backup.c_str()) < 0 && errno != ENOENT)
        error(0, errno, "cannot remove %s", backup.c_str());
    keep_backup(real, backup.c_str());
    if (rename(temp, real) < 0) {
        error(0, errno, "cannot rename %s to %s", temp, real);
        // The old real is still in place, so only the new copy is thrown away.
        remove_temp(temp);
    }
}

// Looks for the nearest directory at or above path that contains a ZUBROOT directory, and returns
// its name malloc'ed, or null. With a repository at /srv/zub, the path /srv/zub/a/b is tried
// first, then /srv/zub/a, then /srv/zub, which is returned. Components that do not exist yet are
// just passed over.
char *in_repository(const char *path)
{
    std::string dir(path);
    for (;;) {
        if (isdir(dir.c_str()) && isdir((dir + "/ZUBROOT").c_str()))
            return xstrdup(dir.c_str());
        std::string::size_type slash = dir.rfind('/');
        // The climb works on the text alone. It ends when there is no slash left or only the
        // leading one, so "/" itself is not tried, and also at a trailing slash or a last
        // component ".".
        if (slash == std::string::npos || slash == 0 || slash + 1 == dir.size() ||
            dir.compare(slash + 1, std::string::npos, ".") == 0)
            return nullptr;
        dir.erase(slash);
    }
}

// Rebuilds the plain copies in dir from their archives. The functions it calls use bare file
// names, so it works inside dir and goes back afterwards. A file that cannot be rebuilt does not
// change the result, which is 0; failure to change or restore the directory ends the run.
int mkmodules(const char *dir)
{
    if (noexec)
        return 0;
    saved_cwd cwd;
    // The old directory must be recorded before chdir, or there would be no way back.
    if (save_cwd(&cwd))
        error_exit();
    if (chdir(dir) < 0)
        error(1, errno, "cannot chdir to %s", dir);

    rebuild_modules();
    // modules has a null message and was rebuilt just above, so it is skipped here.
    for (const admin_file *row = admin_files; row->filename != nullptr; ++row)
        if (row->errormsg != nullptr)
            rebuild_one(row->filename);
    // Has to come last, because the loop above installs the checkoutlist that is read here.
    rebuild_checkoutlist();

    if (restore_cwd(&cwd, nullptr))
        error_exit();
    free_cwd(&cwd);
    return 0;
}

// Creates a repository, or completes one that exists already. For a remote root it only sends the
// request and returns the server's result. Locally the order matters: the directories, the default
// files with their archives, and then the plain copies built from those archives.
int init(int argc, char **argv)
{
    static const char *const init_usage[] = {
        "Usage: %s %s\n",
        "(Specify the --help global option for a list of other help options)\n", nullptr};
    (void)argv;
    // Set before anything is created, so the new directories and files follow ZUBUMASK.
    umask(zubumask);
    if (argc == -1 || argc > 1)
        usage(init_usage);

    if (current_parsed_root->isremote) {
        start_server();
        ign_setup();
        send_init_command();
        return get_responses_and_close();
    }

    const char *root = current_parsed_root->directory;
    if (char *found = in_repository(root)) {
        std::string parent(found);
        free(found);
        // Finding root itself means that it is a repository already, which is allowed. Only a
        // repository further up is refused: with one at /srv/zub, a root of /srv/zub/new is fatal.
        if (parent != root)
            error(1, 0, "Cannot initialize repository under existing ZUBROOT: `%s'",
                  parent.c_str());
    }

    std::string adm = std::string(root) + "/ZUBROOT";
    mkdir_if_needed(root);
    mkdir_if_needed(adm.c_str());
    // The steps below name their files without a directory, so they depend on this one being
    // current.
    if (chdir(adm.c_str()) < 0)
        error(1, errno, "cannot change to directory %s", adm.c_str());
    // Called for its effect only; the name it returns is not needed.
    free(emptydir_name());

    int err = write_default_files();
    make_shared_file("history");
    make_shared_file("val-tags");
    // Runs after the archives exist, since checkout_file skips a file without one. The result of
    // init stays that of the check-ins.
    mkmodules(adm.c_str());
    return err;
}
