// Archives meet the diff library: byte comparison of a revision with a file
// or another revision, two-way diffs with labels and the diff command's
// header, and the merge of a revision pair into a work file.

#include "rcs_int.h"
#include "error.h"
#include "filesubr.h"
#include "run.h"
#include "subr.h"
#include "globals.h"
#include "diff/diffrun.h"
#include "getdate.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The one argument vector of the driver, reused by every call: the library
// runs one comparison at a time.
int call_diff_argc;
// Handed by address to run_add_arg_p together with the count and the vector, so the three describe
// one array and have to change together.
size_t call_diff_argc_allocated;
char **call_diff_argv;

void call_diff_write_output(const char *text, size_t len)
{
    // The other callers in this module pass 0 as the length of a NUL-terminated string. An empty
    // chunk must not reach zub_output looking like that, since a counted buffer need not have a
    // terminator.
    if (len > 0)
        zub_output(text, len);
}

void call_diff_flush_output()
{
    zub_flushout();
}

void call_diff_write_stdout(const char *text)
{
    if (text[0] != '\0')
        zub_output(text, 0);
}

// The library's message arrives as a format with up to two string arguments. The leading 0 makes
// it a report that lets the run go on, so the outcome still reaches the caller through the status
// of diff_run or diff3_run.
void call_diff_error(const char *format, const char *a, const char *b)
{
    error(0, 0, format, a, b);
}

const diff_callbacks call_diff_stdout_callbacks = {call_diff_write_output, call_diff_flush_output,
                                                   call_diff_write_stdout, call_diff_error};
// Used when the result goes to a named output file: the two hooks for result text stay null, while
// messages and errors still take the same route as in the other table.
const diff_callbacks call_diff_file_callbacks = {nullptr, nullptr, call_diff_write_stdout,
                                                 call_diff_error};

void print(const char *s)
{
    zub_output(s, 0);
}

// Removes a temporary file of this module, whatever -n says.
void remove_temp(const char *name, const char *message)
{
    // Plain unlink does not consult noexec. A missing file is no error, because a checkout may
    // fail before it creates its output. The message must be a format with one %s for the name.
    if (unlink(name) < 0 && errno != ENOENT)
        error(0, errno, message, name);
}

} // namespace

// Starts a new command line: the arguments of the previous run are released and the count returns
// to 0 before prog becomes argument 0. It has to come before call_diff_add_arg, or new arguments
// would pile up behind those of the last run.
void call_diff_setup(const char *prog, int argc, char *const *argv)
{
    run_arg_free_p(call_diff_argc, call_diff_argv);
    call_diff_argc = 0;
    run_add_arg_p(&call_diff_argc, &call_diff_argc_allocated, &call_diff_argv, prog);
    for (int i = 0; i < argc; ++i)
        run_add_arg_p(&call_diff_argc, &call_diff_argc_allocated, &call_diff_argv, argv[i]);
}

void call_diff_add_arg(const char *s)
{
    run_add_arg_p(&call_diff_argc, &call_diff_argc_allocated, &call_diff_argv, s);
}

// Ends the vector with a null entry and runs it, so an argument added afterwards would come too
// late; the next comparison begins again with call_diff_setup. A null out sends the result through
// the output callbacks.
int call_diff(const char *out)
{
    call_diff_add_arg(nullptr);
    return diff_run(call_diff_argc, call_diff_argv, out,
                    out != nullptr ? &call_diff_file_callbacks : &call_diff_stdout_callbacks);
}

int call_diff3(const char *out)
{
    call_diff_add_arg(nullptr);
    return diff3_run(call_diff_argc, call_diff_argv, const_cast<char *>(out),
                     out != nullptr ? &call_diff_file_callbacks : &call_diff_stdout_callbacks);
}

// The caller's options come first, then the labels, which must already be complete arguments such
// as the "-L..." strings of make_file_label. A null label is left out.
int diff_exec(const char *file1, const char *file2, const char *label1, const char *label2,
              int dargc, char *const *dargv, const char *out)
{
    call_diff_setup("diff", dargc, dargv);
    if (label1 != nullptr)
        call_diff_add_arg(label1);
    if (label2 != nullptr)
        call_diff_add_arg(label2);
    // Ends the options, so that a file name beginning with '-' is not read as one.
    call_diff_add_arg("--");
    call_diff_add_arg(file1);
    call_diff_add_arg(file2);
    return call_diff(out);
}

// Prints the header line as diff would have been called. With the option -u and revisions 1.1 and
// 1.2 it is "diff -u -r1.1 -r1.2"; without rev2 the work file's name takes the last place, so one
// of the two must be given.
void RCS_output_diff_options(int diff_argc, char *const *diff_argv, const char *rev1,
                             const char *rev2, const char *workfile)
{
    std::string line = "diff";
    for (int i = 0; i < diff_argc; ++i)
        line += std::string(" ") + diff_argv[i];
    line += std::string(" -r") + rev1;
    if (rev2 != nullptr)
        line += std::string(" -r") + rev2;
    else {
        if (workfile == nullptr)
            error(1, 0, "internal error: RCS_output_diff_options without a work file");
        line += std::string(" ") + workfile;
    }
    line += "\n";
    print(line.c_str());
}

// Compares rev1 with rev2, or with workfile when rev2 is null. A non-null rev1_cache names a file
// that already holds rev1 and saves that checkout. Returns the status of the diff, or a nonzero
// one when a checkout or the diff itself fails.
int RCS_exec_rcsdiff(RCSNode *rcsfile, int diff_argc, char *const *diff_argv, const char *options,
                     const char *rev1, const char *rev1_cache, const char *rev2,
                     const char *label1, const char *label2, const char *workfile)
{
    print("===================================================================\nRCS file: ");
    print(rcsfile->path);
    print("\n");
    print("retrieving revision ");
    print(rev1);
    print("\n");

    char *tmpfile1 = nullptr, *tmpfile2 = nullptr;
    const char *use_file1, *use_file2;
    int status = 0;
    // The name is stored through tmp before the checkout starts, so the cleanup at the end finds
    // it even after a failure. A negative result is reported and becomes 1; other results pass
    // through unchanged.
    auto checkout_to = [&](const char *rev, char **tmp) {
        *tmp = zub_temp_name();
        int rc = RCS_checkout(rcsfile, nullptr, rev, nullptr, options, *tmp, nullptr, nullptr);
        if (rc < 0) {
            error(0, 0, "cannot check out revision %s of %s", rev, rcsfile->path);
            return 1;
        }
        return rc;
    };

    if (rev1_cache != nullptr)
        use_file1 = rev1_cache;
    else {
        status = checkout_to(rev1, &tmpfile1);
        use_file1 = tmpfile1;
    }
    if (status == 0) {
        if (rev2 != nullptr) {
            print("retrieving revision ");
            print(rev2);
            print("\n");
            status = checkout_to(rev2, &tmpfile2);
            use_file2 = tmpfile2;
        } else
            use_file2 = workfile;
        if (status == 0) {
            RCS_output_diff_options(diff_argc, diff_argv, rev1, rev2, workfile);
            status = diff_exec(use_file1, use_file2, label1, label2, diff_argc, diff_argv,
                               nullptr);
            if (status < 0) {
                error(0, errno, "cannot diff %s and %s", use_file1, use_file2);
                status = 1;
            }
        }
    }

    // Names made here are non-null, so a file passed in as rev1_cache is left for its owner. The
    // loop is reached after failures too.
    for (char *t : {tmpfile1, tmpfile2})
        if (t != nullptr) {
            remove_temp(t, "cannot remove temp file %s");
            free(t);
        }
    return status;
}

// Applies the changes from rev1 to rev2 to workfile. Returns 0 for a clean merge and 1 when
// conflicts were left in the text; a failed checkout or a diff3 status of 2 ends the process after
// the temporary files are removed.
int RCS_merge(RCSNode *rcs, const char *path, const char *workfile, const char *options,
              const char *rev1, const char *rev2)
{
    (void)path;
    if (options != nullptr && options[0] != '\0' && strncmp(options, "-k", 2) != 0)
        error(1, 0, "internal error: RCS_merge given the options %s", options);

    print("RCS file: ");
    print(rcs->path);
    print("\n");

    // Both results belong to this function and are freed at its end. The numbers serve for
    // messages and conflict labels, while the names as given go along to the checkout as tags.
    char *xrev1 = RCS_gettag(rcs, rev1, 0, nullptr);
    char *xrev2 = RCS_gettag(rcs, rev2, 0, nullptr);
    if (xrev1 == nullptr || xrev2 == nullptr)
        error(1, 0, "internal error: RCS_merge cannot resolve %s and %s", rev1, rev2);

    char *tmp1 = zub_temp_name(), *tmp2 = zub_temp_name(), *diffout = zub_temp_name();
    auto remove_all = [&]() {
        // Our own temporary files go also under -n.
        int save_noexec = noexec;
        // unlink_file is made to act by clearing noexec for the loop; the saved value must come
        // back, since the replacement of the work file depends on it.
        noexec = 0;
        for (char *t : {tmp1, tmp2, diffout}) {
            if (unlink_file(t) < 0 && errno != ENOENT)
                error(0, errno, "cannot remove temp file %s", t);
            free(t);
        }
        noexec = save_noexec;
    };

    const char *revs[2] = {xrev1, xrev2}, *tags[2] = {rev1, rev2};
    char *tmps[2] = {tmp1, tmp2};
    for (int i = 0; i < 2; ++i) {
        print("retrieving revision ");
        print(revs[i]);
        print("\n");
        if (RCS_checkout(rcs, nullptr, revs[i], tags[i], options, tmps[i], nullptr, nullptr) != 0) {
            zub_outerr("rcsmerge: co failed\n", 0);
            remove_all();
            error_exit();
        }
    }

    print("Merging differences between ");
    print(xrev1);
    print(" and ");
    print(xrev2);
    print(" into ");
    print(workfile);
    print("\n");

    call_diff_setup("diff3", 0, nullptr);
    for (const char *a : {"-E", "-am", "-L"})
        call_diff_add_arg(a);
    // The three labels pair up in order with the three files after "--": the work file, then rev1
    // as the common ancestor, then rev2 as the other side.
    call_diff_add_arg(workfile);
    call_diff_add_arg("-L");
    call_diff_add_arg(xrev1);
    call_diff_add_arg("-L");
    call_diff_add_arg(xrev2);
    call_diff_add_arg("--");
    call_diff_add_arg(workfile);
    call_diff_add_arg(tmp1);
    call_diff_add_arg(tmp2);
    int retval = call_diff3(diffout);

    if (retval == 1)
        zub_outerr("rcsmerge: warning: conflicts during merge\n", 0);
    else if (retval == 2) {
        remove_all();
        error_exit();
    }
    // The merged text goes beside the working file and is renamed over it,
    // so a kill leaves the user's file or the merge, never part of either.
    std::string dir = workfile;
    size_t slash = dir.rfind('/');
    // For src/a.c this gives src/,,a.c,merge. Staying in the same directory keeps both names on
    // one file system, which rename needs.
    std::string aside = (slash == std::string::npos ? std::string() : dir.substr(0, slash + 1)) +
                        ",," + (slash == std::string::npos ? dir : dir.substr(slash + 1)) +
                        ",merge";
    struct stat wsb;
    bool have_mode = stat(workfile, &wsb) == 0;
    copy_file(diffout, aside.c_str());
    // The mode is set before the rename, so the merged file never appears under the user's name
    // with other permissions. Under -n neither step runs and the work file keeps its text.
    if (!noexec && have_mode && chmod(aside.c_str(), wsb.st_mode & 07777) < 0)
        error(0, errno, "cannot change mode of file %s", aside.c_str());
    if (!noexec && rename(aside.c_str(), workfile) < 0) {
        // Saved first, because the unlink and remove_all may change errno before the message is
        // printed.
        int e = errno;
        unlink(aside.c_str());
        remove_all();
        error(1, e, "cannot rename file %s to %s", aside.c_str(), workfile);
    }
    remove_all();
    free(xrev1);
    free(xrev2);
    return retval;
}

// Receives a revision's text piece by piece from RCS_checkout. The stream's position carries over
// between calls, so pieces must arrive in order. After the first difference later pieces are
// ignored.
void cmp_file_buffer(void *callerdat, const char *buffer, size_t len)
{
    cmp_file_data *data = static_cast<cmp_file_data *>(callerdat);
    if (data->different)
        return;
    char filebuf[8192];
    while (len > 0) {
        // Compares in steps of at most 8192 bytes: a piece of 20000 takes 8192, 8192 and 3616.
        size_t checklen = len < sizeof filebuf ? len : sizeof filebuf;
        size_t got = fread(filebuf, 1, checklen, data->fp);
        // A short read without a stream error means the file ended before the revision did, which
        // counts as a difference.
        if (got < checklen) {
            if (ferror(data->fp))
                error(1, errno, "cannot read file %s for comparing", data->filename);
            data->different = 1;
            return;
        }
        if (memcmp(filebuf, buffer, checklen) != 0) {
            data->different = 1;
            return;
        }
        buffer += checklen;
        len -= checklen;
    }
}

// Returns 0 when the contents are equal and 1 otherwise. With rev2, rev1 is checked out to a
// temporary file and rev2 is streamed against it; without, rev1 is streamed against filename.
// Failures to check out or open are fatal.
int RCS_cmp_file(RCSNode *rcs, const char *rev1, char **rev1_cache, const char *rev2,
                 const char *options, const char *filename)
{
    bool binary;
    // Given options override the archive's own mode: "-kkv" opens as text even where the archive
    // says "b".
    if (options != nullptr && options[0] != '\0')
        binary = strcmp(options, "-kb") == 0;
    else
        binary = rcs->expand != nullptr && strcmp(rcs->expand, "b") == 0;

    char *tmp = nullptr;
    const char *cmpfile = filename;
    const char *rev = rev1;
    if (rev2 != nullptr) {
        tmp = zub_temp_name();
        if (RCS_checkout(rcs, nullptr, rev1, nullptr, options, tmp, nullptr, nullptr) != 0)
            error(1, 0, "cannot check out revision %s of %s", rev1, rcs->path);
        // The caller receives its own copy of the name and takes over the file, which is then not
        // unlinked below.
        if (rev1_cache != nullptr)
            *rev1_cache = xstrdup(tmp);
        cmpfile = tmp;
        rev = rev2;
    }

    FILE *fp = fopen(cmpfile, binary ? "rb" : "r");
    if (fp == nullptr)
        error(1, errno, "cannot open file %s for comparing", cmpfile);
    cmp_file_data data = {cmpfile, fp, 0};
    if (RCS_checkout(rcs, nullptr, rev, nullptr, options, nullptr, cmp_file_buffer, &data) != 0)
        error(1, 0, "cannot check out revision %s of %s", rev, rcs->path);
    // The text compared equal so far: the file must end where it ends.
    if (!data.different && getc(fp) != EOF)
        data.different = 1;
    fclose(fp);

    if (tmp != nullptr) {
        if (rev1_cache == nullptr && unlink(tmp) < 0 && errno != ENOENT)
            error(0, errno, "cannot remove %s", tmp);
        free(tmp);
    }
    return data.different;
}

// Builds "-Lpath", a tab and the date, followed by a tab and the revision if one is given. The
// string is allocated and the caller frees it.
char *make_file_label(const char *path, const char *rev, RCSNode *rcs)
{
    char datebuf[MAXDATELEN + 1];
    std::string label = std::string("-L") + path;
    if (rev != nullptr) {
        if (strcmp(path, "/dev/null") == 0)
            error(1, 0, "internal error: a revision of /dev/null");
        char date[MAXDATELEN + 1];
        date[0] = '\0';
        RCS_getrevtime(rcs, rev, date, 0);
        date_to_internet(datebuf, date);
        label += std::string("\t") + datebuf + "\t" + rev;
    } else {
        struct tm tmbuf;
        struct tm *wm;
        if (strcmp(path, "/dev/null") == 0) {
            // /dev/null stands for an absent file and gets the fixed time 0, 1 January 1970 UTC,
            // instead of the device's own time.
            time_t t = 0;
            wm = gmtime_r(&t, &tmbuf);
        } else {
            // The label shows the whole path, but the file is looked up by its last component, so
            // the current directory must be the one that holds it.
            const char *file = last_component(path);
            struct stat sb;
            if (stat(file, &sb) < 0)
                error(1, errno, "could not get info for `%s'", path);
            wm = gmtime_r(&sb.st_mtime, &tmbuf);
        }
        tm_to_internet(datebuf, wm);
        label += std::string("\t") + datebuf;
    }
    return xstrdup(label.c_str());
}
