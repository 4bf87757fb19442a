#pragma once
// Small routines shared by every subsystem: strings, files read whole,
// argument vectors, paths, revision-number arithmetic, the caller's name,
// log-message cleaning, backups, shell quoting, waiting for the clock.

#include <cstddef>
#include <ctime>
#include <string>

// ---- Lines and files ----

// Removes every newline at the end of str; 1 when one was removed, else 0.
int strip_trailing_newlines(char *str);
// Reads the whole file name (standard input when NULL) into *buf of size
// *bufsize (xmalloc'ed or NULL/0, grown as needed; the caller frees it) and
// stores its length in *len; a NUL follows the content. fullname names the
// file in messages. "can't stat %s" and "can't read %s" are fatal.
void get_file(const char *name, const char *fullname, const char *mode,
              char **buf, size_t *bufsize, size_t *len);
// Flushes stderr and stdout, reads one answer line from stdin: 1 when it
// begins with "y" or "Y", else 0 (also at the end of input).
int yesno();

// ---- Argument vectors ----

// Splits line in place at any character of sepchars (empty pieces skipped)
// into a new xmalloc'ed vector of copied words; *pargc gets their number.
// Not NULL-terminated. Release with free_names.
void line2argv(int *pargc, char ***argv, char *line, const char *sepchars);
// Frees *pargc strings of argv and argv itself; sets *pargc to 0.
void free_names(int *pargc, char **argv);

// ---- Paths ----

// How many levels above its start the relative path reaches at its deepest
// ("." and empty components don't count); 0 for NULL.
int pathname_levels(const char *path);
// 1 when filename begins with "/".
int isabsolute(const char *filename);
// While *filename (xmalloc'ed) names a symbolic link, replaces it with the
// link's target (relative targets taken from the link's directory). Gives
// up after 40 links, leaving the last name. Nothing for NULL.
void resolve_symlink(char **filename);
// New string ".#filename" or ".#filename.suffix"; when filename exists it
// is copied there (copy_file). Caller frees.
char *backup_file(const char *filename, const char *suffix);
// Copies str to buf with a backslash before each of $ ` \ " and a NUL;
// buf must hold 2 * strlen(str) + 1 bytes. Returns the position of the NUL.
char *shell_escape(char *buf, const char *str);
// str as one word for a shell command line: unchanged when it is not empty
// and holds only letters, digits and "@%+=:,./_-", else in double quotes
// with shell_escape applied, so that the shell substitutes nothing in it.
std::string shell_word(const char *str);

// ---- Revision numbers ----

// The number of "." in s.
int numdots(const char *s);
// Compares field by field numerically: <0, 0, >0. Stops after the shorter
// one's last field (1.2 and 1.2.2.1 compare equal).
int compare_revnums(const char *rev1, const char *rev2);
// New string: rev with its last field increased by one. Caller frees.
char *increment_revnum(const char *rev);
// New string: the greatest common ancestor of two revisions. Both must be
// given and have at least two fields (else the process aborts). Caller frees.
char *gca(const char *rev1, const char *rev2);

// ---- Messages and names ----

// New string fit for an archive's log: trailing blanks/tabs of every line and
// trailing white space of the text removed; "*** empty log message ***" when
// nothing is left. NULL counts as empty. Caller frees.
char *make_message_rcslegal(const char *message);
// The caller's user name: ZUB_Username when set, else computed once (login
// name, LOGNAME or USER for the superuser; the password entry; "uid%lu").
// The string belongs to the routine.
char *getcaller();

// ---- Time ----

// Returns once the clock has passed desttime (seconds since the epoch).
void sleep_past(time_t desttime);
// A command's own -q or -Q: accepted in a serving process (the client sent
// its global options), else fatal "-q or -Q must be specified before
// \"<command>\"".
void late_quiet_option();
