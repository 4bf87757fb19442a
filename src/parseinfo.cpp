// Administrative files of the form "pattern value" and the repository's
// configuration file.

#define _REGEX_RE_COMP 1
#include <regex.h>

#include "parseinfo.h"
#include "filesubr.h"

#include "error.h"
#include "getline.h"
#include "root.h"
#include "root.h"
#include "server.h"
#include "globals.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>

// Reads two kinds of administrative file from the ZUBROOT directory under a root. Parse_Info scans
// a "pattern value" file and passes the values that apply to a repository directory to a callback,
// adding up its results. parse_config turns the key=value lines of the config file into the global
// settings that start here. It resets them before reading and remembers the root, so a repeated
// call for the same root reads nothing.
int system_auth = 1;
int preserve_perms = 0;
// This string and logHistory are heap copies owned here: a reset or a later assignment frees them,
// so store only malloc'ed memory. lock_dir stays null when the file names no directory.
char *lock_dir;
char *logHistory;
// 0 for "no" or "never", 1 for "yes" or "always", 2 for "stat".
int RereadLogAfterVerify = 1;

namespace {

constexpr const char default_log_history[] = "TOEFWUPCGMAR";

// Expands value as opts asks and hands it to the callback; a failed
// expansion counts as one error.
int call_with_value(CALLPROC callproc, const char *repository, const char *value,
                    const char *infofile, int line, int opts)
{
    // Raw wins over PIOPT_SHELL when both are set.
    if (opts & PIOPT_RAW)
        return callproc(repository, value);
    char *expanded = (opts & PIOPT_SHELL) ? expand_path_for_shell(value, infofile, line)
                                          : expand_path(value, infofile, line);
    if (expanded == nullptr)
        return 1;
    // The expanded string is freed right after the call, so a callback that wants to keep it must
    // copy it.
    int err = callproc(repository, expanded);
    free(expanded);
    return err;
}

} // namespace

// The first pattern that matches supplies the value, ALL lines run in addition at their place in
// the file, and DEFAULT runs after the last line if no pattern matched. With "^mod a", "ALL b" and
// "DEFAULT c" under PIOPT_ALL, directory mod/x gets a then b, and lib gets b then c. The result is
// the sum of the callback results, with 1 for each failed expansion.
int Parse_Info(const char *infofile, const char *repository, CALLPROC callproc, int opts)
{
    if (current_parsed_root == nullptr) {
        error(0, 0, "ZUBROOT variable not set");
        return 1;
    }
    const std::string path =
        std::string(current_parsed_root->directory) + "/ZUBROOT/" + infofile;
    std::unique_ptr<FILE, FileCloser> fp(fopen(path.c_str(), "r"));
    if (!fp) {
        // A missing file just means nothing is configured. Other open failures are reported, yet
        // they also count as no errors for the caller.
        if (errno != ENOENT)
            error(0, errno, "cannot open %s", path.c_str());
        return 0;
    }
    // The callback receives this empty string too, not the null.
    if (repository == nullptr)
        repository = "";
    // Patterns see the name relative to the root.
    const char *srepos = Short_Repository(repository);
    if (trace)
        trace_line("Parse_Info (%s, %s, %s)", path.c_str(), srepos,
                   (opts & PIOPT_ALL) ? "ALL" : "not ALL");

    int err = 0;
    bool matched = false;
    std::string default_value;
    int default_line = 0;
    int line_number = 0;
    LineBuffer line;
    while (zub::getline(&line.text, &line.size, fp.get()) >= 0) {
        ++line_number;
        // Only a "#" in column one starts a comment; after leading blanks it would be read as a
        // pattern.
        if (line.text[0] == '#')
            continue;
        char *p = line.text;
        while (isspace(static_cast<unsigned char>(*p)))
            ++p;
        if (*p == '\0')
            continue;
        // Cuts the line in place: "^src  run me\n" gives exp "^src" and value "run me". For
        // "^src\n" the newline itself is overwritten, which leaves value empty and ends in the
        // syntax error below.
        char *exp = p;
        while (*p && !isspace(static_cast<unsigned char>(*p)))
            ++p;
        if (*p)
            *p++ = '\0';
        while (isspace(static_cast<unsigned char>(*p)))
            ++p;
        char *value = p;
        if (char *nl = strrchr(value, '\n'))
            *nl = '\0';
        if (*value == '\0') {
            error(0, 0, "syntax error at line %d file %s; ignored", line_number, infofile);
            continue;
        }

        if (strcmp(exp, "DEFAULT") == 0) {
            if (default_line)
                error(0, 0, "Multiple `DEFAULT' lines (%d and %d) in %s file", default_line,
                      line_number, infofile);
            // Copied because the next getline reuses the line buffer. Of several DEFAULT lines the
            // last one wins.
            default_value = value;
            default_line = line_number;
            continue;
        }
        // Tested before matched, so ALL lines below the matching pattern still run.
        if (strcmp(exp, "ALL") == 0) {
            if (opts & PIOPT_ALL)
                err += call_with_value(callproc, repository, value, infofile, line_number,
                                       opts);
            else
                error(0, 0, "Keyword `ALL' is ignored at line %d in %s file", line_number,
                      infofile);
            continue;
        }
        // Later patterns are not even compiled, so a bad expression below the match goes
        // unreported.
        if (matched)
            continue;
        // re_comp returns null on success and keeps the compiled pattern in static storage that
        // re_exec reads, so the two calls must stay together. The match is unanchored: "src" also
        // matches lib/src2.
        if (const char *msg = re_comp(exp)) {
            error(0, 0, "bad regular expression at line %d file %s: %s", line_number,
                  infofile, msg);
            continue;
        }
        if (re_exec(srepos) != 1)
            continue;
        err += call_with_value(callproc, repository, value, infofile, line_number, opts);
        // Set whatever the callback returned: a failing callback does not bring in DEFAULT.
        matched = true;
    }
    if (ferror(fp.get()))
        error(0, errno, "cannot read %s", path.c_str());
    // release() gives up ownership first, so the close can be checked and the pointer does not
    // close the file again.
    if (fclose(fp.release()) == EOF)
        error(0, errno, "cannot close %s", path.c_str());

    // default_line doubles as the "seen" flag, since line numbers start at 1.
    if (!matched && default_line)
        err += call_with_value(callproc, repository, default_value.c_str(), infofile,
                               default_line, opts);
    return err;
}

// ---- The configuration file ----

namespace {

// The root directory whose configuration is in effect, if any.
bool config_read;
std::string config_root;

// Each exit of parse_config after its reset passes through here, so logHistory is non-null
// afterwards even when parsing failed.
int finish_config(int result)
{
    if (logHistory == nullptr)
        logHistory = xstrdup(default_log_history);
    return result;
}

bool is_one_of(const char *value, std::initializer_list<const char *> words)
{
    for (const char *w : words)
        if (strcmp(value, w) == 0)
            return true;
    return false;
}

} // namespace

// Forgetting the root as well makes the next parse_config read the file again, even for the same
// root.
void parse_config_reset()
{
    system_auth = 1;
    preserve_perms = 0;
    top_level_admin = 0;
    RereadLogAfterVerify = 1;
    free(lock_dir);
    lock_dir = nullptr;
    free(logHistory);
    logHistory = nullptr;
    config_read = false;
    config_root.clear();
}

// Stops with -1 at the first line it rejects; settings taken from earlier lines stay in effect.
int parse_config(const char *zubroot)
{
    // Each repository's pass runs with its own settings, never with those
    // of a repository visited before it.
    if (config_read && config_root == zubroot)
        return 0;
    parse_config_reset();
    config_read = true;
    config_root = zubroot;

    const std::string path = std::string(zubroot) + "/ZUBROOT/config";
    std::unique_ptr<FILE, FileCloser> fp(fopen(path.c_str(), "r"));
    if (!fp) {
        if (errno != ENOENT)
            error(0, errno, "cannot open %s", path.c_str());
        return finish_config(0);
    }

    // Takes effect from its own line on: an unknown key above IgnoreUnknownConfigKeys=yes still
    // fails the parse.
    bool ignore_unknown = false;
    LineBuffer buf;
    while (zub::getline(&buf.text, &buf.size, fp.get()) >= 0) {
        char *line = buf.text;
        if (line[0] == '#')
            continue;
        size_t len = strlen(line);
        if (len && line[len - 1] == '\n')
            line[--len] = '\0';
        if (len == 0)
            continue;
        // Splits at the first "=", so a value may contain more of them. Blanks are not trimmed:
        // "SystemAuth =yes" yields the key "SystemAuth " and matches no keyword.
        char *eq = strchr(line, '=');
        if (eq == nullptr) {
            error(0, 0, "syntax error in %s: line '%s' is missing '='", path.c_str(), line);
            return finish_config(-1);
        }
        *eq = '\0';
        const char *key = line;
        const char *value = eq + 1;

        if (strcmp(key, "RCSBIN") == 0) {
            // Accepted for old configuration files; means nothing now.
        } else if (strcmp(key, "SystemAuth") == 0) {
            if (strcmp(value, "yes") == 0)
                system_auth = 1;
            else if (strcmp(value, "no") == 0)
                system_auth = 0;
            else {
                error(0, 0, "unrecognized value '%s' for SystemAuth", value);
                return finish_config(-1);
            }
        } else if (strcmp(key, "PreservePermissions") == 0) {
            // "yes" only draws a warning: preserve_perms stays as it was and parsing goes on.
            if (strcmp(value, "no") == 0)
                preserve_perms = 0;
            else if (strcmp(value, "yes") == 0)
                error(0, 0, "warning: this ZUB does not support PreservePermissions");
            else {
                error(0, 0, "unrecognized value '%s' for PreservePermissions", value);
                return finish_config(-1);
            }
        } else if (strcmp(key, "TopLevelAdmin") == 0) {
            if (strcmp(value, "yes") == 0)
                top_level_admin = 1;
            else if (strcmp(value, "no") == 0)
                top_level_admin = 0;
            else {
                error(0, 0, "unrecognized value '%s' for TopLevelAdmin", value);
                return finish_config(-1);
            }
        } else if (strcmp(key, "LockDir") == 0) {
            // A repeated LockDir line replaces the earlier one.
            free(lock_dir);
            lock_dir = xstrdup(value);
        } else if (strcmp(key, "LogHistory") == 0) {
            // "all" stores nothing; if no other LogHistory line set a value, finish_config fills
            // in the default letters.
            if (strcmp(value, "all") != 0) {
                free(logHistory);
                logHistory = xstrdup(value);
            }
        } else if (strcmp(key, "RereadLogAfterVerify") == 0) {
            if (is_one_of(value, {"no", "never"}))
                RereadLogAfterVerify = 0;
            else if (is_one_of(value, {"yes", "always"}))
                RereadLogAfterVerify = 1;
            else if (strcmp(value, "stat") == 0)
                RereadLogAfterVerify = 2;
        } else if (strcmp(key, "IgnoreUnknownConfigKeys") == 0) {
            if (is_one_of(value, {"no", "false", "off", "0"}))
                ignore_unknown = false;
            else if (is_one_of(value, {"yes", "true", "on", "1"}))
                ignore_unknown = true;
            else {
                error(0, 0, "%s: unrecognized value '%s' for '%s'", path.c_str(), value, key);
                return finish_config(-1);
            }
        } else if (!ignore_unknown) {
            error(0, 0, "%s: unrecognized keyword '%s'", path.c_str(), key);
            return finish_config(-1);
        }
    }
    if (ferror(fp.get())) {
        error(0, errno, "cannot read %s", path.c_str());
        fp.reset();
        return finish_config(-1);
    }
    if (fclose(fp.release()) == EOF) {
        error(0, errno, "cannot close %s", path.c_str());
        return finish_config(-1);
    }
    return finish_config(0);
}
