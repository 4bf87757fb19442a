// New archives written straight from a work file (import, the empty
// archive of an added file, the administrative files of init), and the
// table of comment leaders by file type.

#include "rcs_int.h"
#include "rcs_callbacks.h"
#include "error.h"
#include "filesubr.h"
#include "subr.h"
#include "globals.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

// Builds a complete archive in one pass from a work file that is read once. add_rcs_file settles
// the keyword mode and the file to read, then opens a new archive stream, which write_archive
// fills in strict order: header, revision tree, description, texts. The first failed write travels
// back as false, and add_rcs_file then abandons the new file and reports the error to the terminal
// and the optional log. Success commits the file to its final name and only then sets its mode.
// The flag below chooses between the work file's modification time and the current time as the
// revision date.
int use_file_modtime;

namespace {

// Suffixes are held in lower case and without the dot, because get_comment lowers the file's
// suffix before comparing.
struct compair {
    const char *suffix, *comlead;
};

const char troff_leader[] = ".\\\" ";

// The search takes the first match and stops at the null suffix, so that row must stay last. The
// "" row serves names without a dot or ending in one; the null row supplies the leader for
// unlisted suffixes.
const compair comtable[] = {
    {"a", "-- "},     {"ada", "-- "},   {"adb", "-- "},   {"asm", ";; "},   {"ads", "-- "},
    {"bas", "' "},    {"bat", ":: "},   {"body", "-- "},  {"c", " * "},     {"c++", "// "},
    {"cc", "// "},    {"cpp", "// "},   {"cxx", "// "},   {"m", "// "},     {"cl", ";;; "},
    {"cmd", ":: "},   {"cmf", "c "},    {"cs", " * "},    {"csh", "# "},    {"dlg", " * "},
    {"e", "# "},      {"epsf", "% "},   {"epsi", "% "},   {"el", "; "},     {"f", "c "},
    {"for", "c "},    {"frm", "' "},    {"h", " * "},     {"hh", "// "},    {"hpp", "// "},
    {"hxx", "// "},   {"in", "# "},     {"l", " * "},     {"mac", ";; "},   {"mak", "# "},
    {"me", troff_leader}, {"ml", "; "}, {"mm", troff_leader}, {"ms", troff_leader},
    {"man", troff_leader}, {"1", troff_leader}, {"2", troff_leader}, {"3", troff_leader},
    {"4", troff_leader}, {"5", troff_leader}, {"6", troff_leader}, {"7", troff_leader},
    {"8", troff_leader}, {"9", troff_leader}, {"p", " * "}, {"pas", " * "}, {"pl", "# "},
    {"ps", "% "},     {"psw", "% "},    {"pswm", "% "},   {"r", "# "},      {"rc", " * "},
    {"red", "% "},    {"s", "! "},      {"sh", "# "},     {"sl", "% "},     {"spec", "-- "},
    {"tex", "% "},    {"y", " * "},     {"ye", " * "},    {"yr", " * "},    {"", "# "},
    {nullptr, "# "}};

// Both streams of the error message: the terminal and import's log.
void report(FILE *logfp, int errnum, const char *message, const char *arg)
{
    // errnum arrives by value, so printing to the terminal cannot disturb the error that the log
    // receives.
    error(0, errnum, message, arg);
    if (logfp != nullptr)
        fperrmsg(logfp, 0, errnum, message, arg);
}

// The text of the archive from its head line to the last delta text.
// false at the first write that fails.
bool write_archive(FILE *fprcs, FILE *fpuser, const char *userfile, const char *message,
                   const char *add_vhead, const char *rcsopt, const char *add_vbranch,
                   const char *vtag, int targc, char **targv, const char *desctext,
                   size_t desclen, const char *user, time_t when)
{
    // A null add_vhead gives an archive without revisions: the head stays empty, and the tree and
    // text sections below are skipped.
    if (add_vhead != nullptr) {
        if (fprintf(fprcs, "head     %s;\n", add_vhead) < 0)
            return false;
    } else if (fprintf(fprcs, "head     ;\n") < 0)
        return false;
    if (add_vbranch != nullptr && fprintf(fprcs, "branch   %s;\n", add_vbranch) < 0)
        return false;
    if (fprintf(fprcs, "access   ;\n") < 0 || fprintf(fprcs, "symbols  ") < 0)
        return false;
    for (int i = targc - 1; i >= 0; --i)
        if (fprintf(fprcs, "%s:%s.1 ", targv[i], add_vbranch) < 0)
            return false;
    if (add_vbranch != nullptr && fprintf(fprcs, "%s:%s", vtag, add_vbranch) < 0)
        return false;
    // The leader is looked up by the user's file name, not by the name of a filtered copy, whose
    // suffix may differ.
    if (fprintf(fprcs, ";\n") < 0 || fprintf(fprcs, "locks    ; strict;\n") < 0 ||
        fprintf(fprcs, "comment  @%s@;\n", get_comment(user)) < 0)
        return false;
    // kv is the default expansion mode, so it is left out just like a null option.
    if (rcsopt != nullptr && strcmp(rcsopt, "kv") != 0 &&
        fprintf(fprcs, "expand   @%s@;\n", rcsopt) < 0)
        return false;
    if (fprintf(fprcs, "\n") < 0)
        return false;

    // Computed once, so that the head and the branch revision carry the same date.
    std::string date = archive_date(when);
    const char *author = getcaller();
    if (add_vhead != nullptr) {
        if (fprintf(fprcs, "\n%s\n", add_vhead) < 0 ||
            fprintf(fprcs, "date     %s;  author %s;  state Exp;\n", date.c_str(), author) < 0 ||
            fprintf(fprcs, "branches") < 0)
            return false;
        if (add_vbranch != nullptr && fprintf(fprcs, " %s.1", add_vbranch) < 0)
            return false;
        if (fprintf(fprcs, ";\n") < 0 || fprintf(fprcs, "next     ;\n") < 0)
            return false;
        if (add_vbranch != nullptr &&
            (fprintf(fprcs, "\n%s.1\n", add_vbranch) < 0 ||
             fprintf(fprcs, "date     %s;  author %s;  state Exp;\n", date.c_str(), author) < 0 ||
             fprintf(fprcs, "branches ;\n") < 0 || fprintf(fprcs, "next     ;\n") < 0 ||
             fprintf(fprcs, "\n") < 0))
            return false;
    }

    // Unlike the header fields, the desc, log and text strings end at their closing '@' with no
    // semicolon after it.
    if (fprintf(fprcs, "\ndesc\n") < 0 || fprintf(fprcs, "@") < 0)
        return false;
    // A lone '@' would end the string early, so free text goes through expand_at_signs.
    if (desctext != nullptr && expand_at_signs(desctext, static_cast<off_t>(desclen), fprcs) < 0)
        return false;
    if (fprintf(fprcs, "@\n\n\n") < 0)
        return false;

    if (add_vhead != nullptr) {
        if (fprintf(fprcs, "\n%s\n", add_vhead) < 0 || fprintf(fprcs, "log\n@") < 0)
            return false;
        // With a vendor branch the head gets a fixed log, and the caller's message goes to the
        // branch revision instead.
        if (add_vbranch != nullptr) {
            if (fprintf(fprcs, "Initial revision\n") < 0)
                return false;
        } else if (message != nullptr &&
                   expand_at_signs(message, static_cast<off_t>(strlen(message)), fprcs) < 0)
            return false;
        if (fprintf(fprcs, "@\n") < 0 || fprintf(fprcs, "text\n@") < 0)
            return false;
        // The doubling of '@' concerns single bytes, so chunk borders may fall anywhere in the
        // text.
        char buf[8192];
        size_t got;
        while ((got = fread(buf, 1, sizeof buf, fpuser)) > 0)
            if (expand_at_signs(buf, static_cast<off_t>(got), fprcs) < 0)
                return false;
        // fread returns zero both at the end and on failure; without this test a partly read file
        // would be stored as if complete.
        if (ferror(fpuser))
            error(1, errno, "cannot read file %s for copying", userfile);
        if (fprintf(fprcs, "@\n\n") < 0)
            return false;
        if (add_vbranch != nullptr) {
            if (fprintf(fprcs, "\n%s.1\n", add_vbranch) < 0 || fprintf(fprcs, "log\n@") < 0)
                return false;
            if (message != nullptr &&
                expand_at_signs(message, static_cast<off_t>(strlen(message)), fprcs) < 0)
                return false;
            if (fprintf(fprcs, "@\ntext\n") < 0 || fprintf(fprcs, "@@\n") < 0)
                return false;
        }
    }
    return true;
}

} // namespace

const char *get_comment(const char *user)
{
    // Only the last dot counts: "a.tar.C" gives "c" and so the leader " * ".
    const char *dot = strrchr(user, '.');
    std::string suffix = dot != nullptr ? dot + 1 : "";
    for (char &c : suffix)
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    const compair *row = comtable;
    for (; row->suffix != nullptr; ++row)
        if (suffix == row->suffix)
            return row->comlead;
    return row->comlead;
}

int add_rcs_file(const char *message, const char *rcs, const char *user, const char *add_vhead,
                 const char *key_opt, const char *add_vbranch, const char *vtag, int targc,
                 char **targv, const char *desctext, size_t desclen, FILE *add_logfp)
{
    // A dry run reports success without touching the disk.
    if (noexec)
        return 0;
    // Each release tag is written as a number on the vendor branch, so tags without a branch would
    // have nothing to point to.
    if (targc > 0 && add_vbranch == nullptr)
        error(1, 0, "internal error: add_rcs_file given release tags without a vendor branch");

    // Kept apart from rcsopt so that only the string obtained from the wrapper is freed; key_opt
    // stays the caller's.
    char *rcsopt_owned = nullptr;
    const char *rcsopt = key_opt;
    if (rcsopt == nullptr && rcs_callbacks().wrap_name_has(user, WRAP_RCSOPTION)) {
        rcsopt_owned = rcs_callbacks().wrap_rcsoption(user, 0);
        rcsopt = rcsopt_owned;
    }
    // A non-null result is a temporary file that replaces the work file as the source, and finish
    // removes it.
    char *tocvsPath = rcs_callbacks().wrap_tozub_process_file(user);
    const char *userfile = tocvsPath != nullptr ? tocvsPath : user;
    int err = 0;
    // Every return from here on must pass through finish, or the temporary file and both strings
    // are left behind.
    auto finish = [&](int ret) {
        if (tocvsPath != nullptr && unlink_file(tocvsPath) < 0)
            error(0, errno, "cannot remove %s", tocvsPath);
        free(tocvsPath);
        free(rcsopt_owned);
        return ret;
    };

    struct stat sb;
    if (lstat(userfile, &sb) < 0) {
        error(0, errno, "cannot lstat file %s", userfile);
        if (add_logfp != nullptr)
            fperrmsg(add_logfp, 0, errno, "ERROR: cannot lstat file %s", userfile);
        return finish(1);
    }
    // Only the exact option "b" opens the file in binary mode.
    bool binary = rcsopt != nullptr && strcmp(rcsopt, "b") == 0;
    FILE *fpuser = fopen(userfile, binary ? "rb" : "r");
    if (fpuser == nullptr) {
        report(add_logfp, errno, "ERROR: cannot read file %s", userfile);
        return finish(1);
    }
    time_t when = use_file_modtime ? sb.st_mtime : time(nullptr);

    // Written beside its final place and moved there complete, so that an
    // interrupted write never leaves a partial archive, and an archive that
    // exists already is never replaced.
    FILE *fprcs = rcs_internal_newfile(rcs);
    bool ok = fprcs != nullptr &&
              write_archive(fprcs, fpuser, userfile, message, add_vhead, rcsopt, add_vbranch, vtag,
                            targc, targv, desctext, desclen, user, when);
    // Saved at once, since the fclose below may overwrite errno.
    int write_errno = errno;
    if (fclose(fpuser) == EOF)
        error(0, errno, "cannot close %s", userfile);
    if (ok && rcs_internal_commitnew(fprcs, rcs) < 0) {
        write_errno = errno;
        ok = false;
        // The stream was handed to the commit, so clearing the pointer keeps the failure path from
        // abandoning it a second time.
        fprcs = nullptr;
    }
    if (!ok) {
        if (fprcs != nullptr)
            rcs_internal_abandonnew(fprcs);
        report(add_logfp, write_errno, "ERROR: cannot write file %s", rcs);
        if (write_errno == ENOSPC) {
            // The log line must come first, because error with a nonzero status does not return.
            if (add_logfp != nullptr)
                fperrmsg(add_logfp, 0, 0, "ERROR: out of space - aborting");
            error(1, 0, "ERROR: out of space - aborting");
        }
        return finish(1);
    }

    // The owner's bits for everyone, less the umask, and never writable.
    mode_t mode = (sb.st_mode & (S_IRWXU | S_IRWXG | S_IRWXO)) | ((sb.st_mode & S_IRWXU) >> 3) |
                  ((sb.st_mode & S_IRWXU) >> 6);
    // A work file of mode 0644 gives 0666 above; a umask of 022 cuts that to 0644, and dropping
    // the write bits leaves 0444.
    mode &= ~zubumask;
    mode &= ~(S_IWUSR | S_IWGRP | S_IWOTH);
    // The archive is already in place here, so a failure is only a warning, yet the function still
    // returns 1.
    if (chmod(rcs, mode) < 0) {
        report(add_logfp, errno, "WARNING: cannot change mode of file %s", rcs);
        ++err;
    }
    return finish(err);
}
