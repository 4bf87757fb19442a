#pragma once
// The file-system layer: tests, creation, copying, comparison, mode changes,
// renames and removals of files and directories, temporary files, path
// helpers and the user's home directory.
//
// The changing operations honour the global flags noexec (change nothing)
// and trace (write "<prefix>-> op(...)" to standard error first; the prefix
// is "S" while serving and a single blank otherwise). Failures are reported
// through error(): fatally where the caller cannot go on, as a warning
// where it can.

#include <sys/types.h>
#include <cstddef>
#include <cstdio>
#include <unistd.h>

// ---- Tests: no effects, never report anything ----

// 1 when stat succeeds and file is a directory (links followed), else 0.
int isdir(const char *file);
// 1 when lstat succeeds and file itself is a symbolic link, else 0.
int islink(const char *file);
// 1 when lstat succeeds and file is a block or character device, else 0.
int isdevice(const char *file);
// 1 when file exists, whatever its kind (access F_OK), else 0.
int isfile(const char *file);
// 1 when the real user may read file, else 0.
int isreadable(const char *file);
// 1 when the real user may write file, else 0.
int iswritable(const char *file);
// 1 when access(file, mode) succeeds (mode: R_OK|W_OK|X_OK, or F_OK), else 0
// with errno set.
int isaccessible(const char *file, int mode);

// ---- Opening and directories ----

// fopen(name, mode); never NULL: failure is fatal "cannot open %s".
// The caller fcloses the stream.
FILE *open_file(const char *name, const char *mode);
// mkdir(name, 0777) unless noexec. Warns "%s already exists but is not a
// directory" first when name exists as a non-directory; any mkdir failure
// (an existing directory included) is fatal "cannot make directory %s".
void make_directory(const char *name);
// Makes name and every missing parent (mode 0777, less the umask); an
// existing directory is fine; other failures warn "cannot make path to %s".
// Nothing under noexec. name is not changed.
void make_directories(const char *name);
// Makes name (mode 0777, less the umask), even under noexec. 0 when it was
// created, 1 when it already existed; other failures fatal "cannot make
// directory %s".
int mkdir_if_needed(const char *name);

// ---- Changing files ----

// Copies from to to keeping its kind: a symbolic link becomes a link with
// the same target, a device a device node, anything else a regular copy
// (an existing to is truncated and keeps its own mode; a new one gets
// from's mode less the umask) with from's access and modification times.
// Traced; nothing under noexec; failures fatal.
void copy_file(const char *from, const char *to);
// Makes fname writable (writable != 0: a write bit for each class whose read
// bit is set, less the umask) or read-only (all write bits and the umask's
// bits cleared). Traced; computes but changes nothing under noexec.
// Failures only warn.
void xchmod(const char *fname, int writable);
// rename(from, to) unless noexec; failure fatal "cannot rename file %s to %s".
void rename_file(const char *from, const char *to);
// unlink(f): 0, or -1 with errno; 0 without removing under noexec. Traced.
// Never reports anything.
int unlink_file(const char *f);
// Removes a file (a dangling link included), or a directory with everything
// in it. Links to directories are never followed: one met on the way makes
// the removal fail. 0, or -1 with errno (ENOENT when nothing is at f); 0
// under noexec. Traced. Never reports anything.
int unlink_file_dir(const char *f);

// ---- Comparing ----

// 0 when the two paths hold the same thing (same type; same link target,
// device number, or contents), non-zero otherwise. Links are not followed.
// Failures fatal.
int xcmp(const char *file1, const char *file2);

// ---- Temporary files: "Tmpdir/zubXXXXXX", mode 0600, made with mkstemp ----

// Creates and opens ("w+") a new temporary file. Its malloc'ed name goes to
// *filename (not NULL); the caller fcloses the stream, removes the file and
// frees the name. On failure NULL with *filename NULL and errno kept.
FILE *zub_temp_file(char **filename);
// Creates a new, empty, closed temporary file and returns its malloc'ed
// name; the caller removes the file and frees the name. Failure is fatal.
char *zub_temp_name();

// A new temporary file (zub_temp_name) that is removed and freed when it
// goes out of scope, also under -n, since it is the program's own. A fatal
// error exits without unwinding, so callers that must not leave one behind
// on that path remove it before calling error.
struct TempName {
    char *name;
    TempName();
    ~TempName();
    TempName(const TempName &) = delete;
    TempName &operator=(const TempName &) = delete;
};

// ---- Paths and names ----

// The target of the symbolic link link, malloc'ed (caller frees). Fatal
// "cannot readlink %s" on failure.
char *xreadlink(const char *link);
// The physical absolute path of the existing directory path (links
// resolved), malloc'ed (caller frees). Changes into path and back; fatal
// "cannot chdir to %s" or "cannot getwd in %s" on failure.
char *xresolvepath(const char *path);
// Pointer into path just after its last slash; the whole path when it has
// no slash or its only slash is the first character ("/name" whole;
// "dir/" gives ""). path must not be NULL.
// (C-style like strchr: the result points into the caller's string.)
char *last_component(const char *path);
// Removes trailing slashes in place, never the first character.
void strip_trailing_slashes(char *path);
// The current directory, malloc'ed (caller frees), or NULL with errno kept.
char *xgetwd();
// The user's home directory, or NULL when unknown: $HOME when not serving,
// else (and always when serving) the real user's password entry. The first
// success is cached while the real user id stays the same. The caller must
// not free or change it.
char *get_homedir();
// New malloc'ed "dir/file" (caller frees).
char *strcat_filename_onto_homedir(const char *dir, const char *file);
// Copies argv[0..argc-1]: *pargc = argc, *pargv = a new malloc'ed vector of
// malloc'ed copies (no NULL entry, no wildcard expansion). The caller frees
// each string and the vector. A negative argc gives 0 and NULL with the
// warning "expand_wild: too many arguments".
void expand_wild(int argc, char **argv, int *pargc, char ***pargv);
// Case-insensitive comparison: difference of the first pair of tolower'ed
// characters that differ, or 0.
int zub_casecmp(const char *str1, const char *str2);

// ---- Owners that close what they hold on every path out of a scope ----

// A descriptor.
struct unique_fd {
    int fd = -1;
    explicit unique_fd(int d) : fd(d) {}
    unique_fd(const unique_fd &) = delete;
    unique_fd &operator=(const unique_fd &) = delete;
    ~unique_fd()
    {
        if (fd >= 0)
            ::close(fd);
    }
    // Gives the descriptor up; the caller then closes (and checks) it.
    int release()
    {
        int d = fd;
        fd = -1;
        return d;
    }
    // Closes now, so that the caller sees the result: 0, or -1 with errno.
    int close() { return ::close(release()); }
};

// A stream, for std::unique_ptr<FILE, FileCloser>; a caller that must
// check the close releases the pointer and closes it itself.
struct FileCloser {
    void operator()(FILE *fp) const { fclose(fp); }
};
