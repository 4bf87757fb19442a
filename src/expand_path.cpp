// Expansion of $ variables and a leading "~" in administrative-file values,
// and the user variables set with -s or the server's Set request.

#include "parseinfo.h"

#include "error.h"
#include "filesubr.h"
#include "root.h"
#include "run.h"
#include "subr.h"
#include "globals.h"

#include <pwd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// Replaces $ references and a leading "~" in a string, and keeps the list of user variables that
// such references can name. variable_set fills this list, creating it on first use, and
// expand_variable searches it, so a variable has to be set before a value that uses it is
// expanded. Both public expanders go through expand, which resolves variables first and the home
// directory second, and returns null when a name cannot be resolved. run_setup_expanded splits a
// command line into words, sends each through expand_path and passes the results to run_arg.
List *variable_list;

namespace {

bool is_name_char(char c)
{
    // The cast matters: isalnum is defined only for unsigned char values and EOF, and a plain char
    // may be negative.
    return isalnum(static_cast<unsigned char>(c)) || c == '_';
}

// Reports a message about name, with "file:line: " or "file: " in front.
void report(const char *file, int line, const char *what, const char *name)
{
    const char *f = file ? file : "";
    std::string fmt = line ? "%s:%d: " : "%s: ";
    fmt += what;
    if (line)
        error(0, 0, fmt.c_str(), f, line, name);
    else
        error(0, 0, fmt.c_str(), f, name);
}

} // namespace

// The result may point into the root, Editor or a list node, so callers copy it and never free it.
// Null means a message has been given.
const char *expand_variable(const char *name, const char *file, int line)
{
    if (strcmp(name, "ZUBROOT") == 0) {
        if (current_parsed_root == nullptr) {
            error(0, 0, "ZUBROOT variable not set");
            return nullptr;
        }
        return current_parsed_root->directory;
    }
    // An unset editor gives an empty string, since null would make the whole expansion fail.
    if (strcmp(name, "ZUBEDITOR") == 0 || strcmp(name, "VISUAL") == 0 ||
        strcmp(name, "EDITOR") == 0)
        return Editor ? Editor : "";
    if (strcmp(name, "USER") == 0)
        return getcaller();
    if (strcmp(name, "RCSBIN") == 0) {
        error(0, 0, "RCSBIN internal variable is no longer supported");
        return nullptr;
    }
    if (isalpha(static_cast<unsigned char>(name[0]))) {
        report(file, line, "no such internal variable $%s", name);
        return nullptr;
    }
    // Only the braced form gets here, as "=" is no name character: "${=dir}" arrives as "=dir" and
    // looks up "dir".
    if (name[0] == '=') {
        if (Node *p = findnode(variable_list, name + 1))
            return static_cast<const char *>(p->data);
        report(file, line, "no such user variable ${%s}", name);
        return nullptr;
    }
    // A lone "$" ends here too, with an empty name.
    report(file, line, "unrecognized variable syntax %s", name);
    return nullptr;
}

namespace {

// expand_path, with each value put in as one shell word when for_shell.
char *expand(const char *name, const char *file, int line, bool for_shell)
{
    auto put = [for_shell](std::string &out, const char *value) {
        out += for_shell ? shell_word(value) : std::string(value);
    };

    // Pass 1: variables.
    std::string out;
    // Values go straight to out and are not scanned again, so a "$" inside a value stays as it is.
    for (const char *p = name; *p;) {
        if (*p != '$') {
            out += *p++;
            continue;
        }
        ++p;
        std::string var;
        if (*p == '{') {
            const char *end = strchr(p + 1, '}');
            if (end) {
                var.assign(p + 1, end);
                p = end + 1;
            } else {
                var.assign(p + 1);
                p += strlen(p);
            }
        } else {
            const char *start = p;
            while (is_name_char(*p))
                ++p;
            var.assign(start, p);
        }
        const char *value = expand_variable(var.c_str(), file, line);
        if (value == nullptr)
            return nullptr;
        put(out, value);
    }

    // Pass 2: a leading "~" or "~user".
    if (!out.empty() && out[0] == '~') {
        // For "~user/src", slash and end are 5, user is the 4 characters from index 1, and rest
        // becomes "/src". Without a slash, end is the whole length and rest is empty.
        size_t slash = out.find('/');
        size_t end = slash == std::string::npos ? out.size() : slash;
        std::string user = out.substr(1, end - 1);
        std::string home;
        if (user.empty()) {
            const char *h = get_homedir();
            if (h == nullptr)
                error(1, 0, "cannot find home directory");
            home = h;
        } else {
            struct passwd *pw = getpwnam(user.c_str());
            if (pw == nullptr) {
                report(file, line, "no such user %s", user.c_str());
                return nullptr;
            }
            home = pw->pw_dir;
        }
        std::string rest = out.substr(end);
        out.clear();
        put(out, home.c_str());
        out += rest;
    }
    return xstrdup(out.c_str());
}

} // namespace

char *expand_path(const char *name, const char *file, int line)
{
    return expand(name, file, line, false);
}

char *expand_path_for_shell(const char *name, const char *file, int line)
{
    return expand(name, file, line, true);
}

int run_setup_expanded(const char *value, const char *infofile)
{
    // Every word is expanded before anything is set up, so a failure
    // leaves no half-made command behind.
    std::vector<std::string> words;
    const std::string line(value != nullptr ? value : "");
    for (size_t pos = line.find_first_not_of(" \t"); pos != std::string::npos;) {
        size_t end = line.find_first_of(" \t", pos);
        // Splitting comes before expansion, so a value containing blanks stays within one
        // argument.
        std::string word = line.substr(pos, end == std::string::npos ? end : end - pos);
        char *expanded = expand_path(word.c_str(), infofile, 0);
        if (expanded == nullptr) {
            run_setup("");
            return 1;
        }
        words.emplace_back(expanded);
        free(expanded);
        pos = end == std::string::npos ? end : line.find_first_not_of(" \t", end);
    }
    run_setup("");
    for (const std::string &w : words)
        run_arg(w.c_str());
    return 0;
}

void variable_set(const char *nameval)
{
    const char *p = nameval;
    while (is_name_char(*p))
        ++p;
    if (*p != '=')
        error(1, 0, "illegal character in user variable name in %s", nameval);
    if (p == nameval)
        error(1, 0, "empty user variable name in %s", nameval);
    // Only the first "=" separates: "a=b=c" sets a to "b=c", and "a=" sets an empty value.
    const char *value = p + 1;
    if (strchr(value, '\n'))
        error(1, 0, "linefeed in user variable value in %s", nameval);

    if (variable_list == nullptr)
        variable_list = getlist();
    std::string key(nameval, p);
    if (Node *node = findnode(variable_list, key.c_str())) {
        // Pointers that expand_variable returned earlier for this name become invalid here.
        free(node->data);
        node->data = xstrdup(value);
        return;
    }
    Node *node = getnode();
    node->type = VARIABLE;
    node->key = xstrdup(key.c_str());
    node->data = xstrdup(value);
    addnode(variable_list, node);
}
