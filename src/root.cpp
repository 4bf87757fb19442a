// Repository roots: root strings, ZUB/Root, the password-server key and the
// list of roots a password server may serve.

#include "root.h"

#include "error.h"
#include "filesubr.h"
#include "getline.h"
#include "subr.h"
#include "globals.h"

#include <netdb.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

// Parses root strings into zubroot_t records, reads and writes them in ZUB/Root, and derives from
// them ports, password keys and root-relative names. parse_zubroot is the centre: Name_Root feeds
// it the stored line, and the other functions rely on the fields it has checked. A record owns its
// strings and is released with free_zubroot_t. The current root is a shared global that
// Short_Repository reads; the list of allowed roots is separate state, filled by root_allow_add
// before root_allow_ok is asked. This array is indexed by the method's value, so its order must
// follow the enumeration.
const char method_names[][16] = {
    "undefined", "local", "server (rsh)", "pserver", "kserver",
    "gserver", "ext", "extssh", "fork"};

zubroot_t *current_parsed_root;
char *ZUBroot_cmdline;

namespace {

using FilePtr = std::unique_ptr<FILE, FileCloser>;

// Lets each early return in parse_zubroot release a half-filled record, wiping a password already
// copied into it.
struct RootDeleter {
    void operator()(zubroot_t *r) const { free_zubroot_t(r); }
};
using RootPtr = std::unique_ptr<zubroot_t, RootDeleter>;

// A root's directory, cleaned as every repository name is; a path of
// slashes only names no directory at all.
std::string directory_of_root(const std::string &path)
{
    // The cleaning works in place and may leave a shorter C string in the buffer, so the size is
    // then set to match: "/r/." becomes "/r".
    std::string dir = path;
    Sanitize_Repository_Name(dir.data());
    dir.resize(strlen(dir.c_str()));
    if (dir == "/")
        dir.clear();
    return dir;
}

// Method names as written in root strings, by value.
const char *const method_keywords[] = {
    nullptr, "local", "server", "pserver", "kserver",
    "gserver", "ext", "extssh", "fork"};

ZUBmethod method_by_name(const std::string &name)
{
    // Starts at local_method because the first slot of the keywords is null and must not be
    // compared with a string. The index doubles as the enumeration value, so both orders have to
    // agree.
    for (int m = local_method; m <= fork_method; ++m)
        if (name == method_keywords[m])
            return static_cast<ZUBmethod>(m);
    return null_method;
}

// A port text: an optional "-" and digits only; its value at least 1.
bool parse_port(const std::string &text, int *port)
{
    // The sign is let through here only to be refused by the range test: "-5" parses to -5, which
    // is below 1. An empty text or a lone "-" has no digits and fails at once.
    size_t i = (!text.empty() && text[0] == '-') ? 1 : 0;
    if (i == text.size())
        return false;
    for (size_t j = i; j < text.size(); ++j)
        if (!isdigit(static_cast<unsigned char>(text[j])))
            return false;
    // strtol sets errno on overflow but does not clear it on success, so an old ERANGE would
    // refuse a good port.
    errno = 0;
    long v = strtol(text.c_str(), nullptr, 10);
    if (errno == ERANGE || v < 1 || v > INT_MAX)
        return false;
    *port = static_cast<int>(v);
    return true;
}

void absolute_path_error(const char *dir, const char *method)
{
    error(0, 0, "ZUBROOT must be an absolute pathname (not `%s')", dir);
    error(0, 0, "when using %s access method.", method);
}

} // namespace

zubroot_t *new_zubroot_t()
{
    // The memory is not zeroed, so each field is set by hand; a new pointer field must be set here
    // and freed in free_zubroot_t.
    zubroot_t *r = static_cast<zubroot_t *>(xmalloc(sizeof *r));
    r->original = nullptr;
    r->method = null_method;
    r->directory = nullptr;
    r->isremote = 0;
    r->username = nullptr;
    r->password = nullptr;
    r->hostname = nullptr;
    r->port = 0;
    r->proxy_hostname = nullptr;
    r->proxy_port = 0;
    return r;
}

void free_zubroot_t(zubroot_t *root)
{
    if (root == nullptr)
        return;
    // Overwrites the password before its memory goes back to the heap; unlike memset,
    // explicit_bzero is not optimized away.
    if (root->password)
        explicit_bzero(root->password, strlen(root->password));
    free(root->original);
    free(root->directory);
    free(root->username);
    free(root->password);
    free(root->hostname);
    free(root->proxy_hostname);
    free(root);
}

// Takes dir as a local directory without parsing or checking it. The original keeps the text as
// given, while directory holds the cleaned form.
zubroot_t *local_zubroot(const char *dir)
{
    zubroot_t *r = new_zubroot_t();
    r->original = xstrdup(dir);
    r->method = local_method;
    r->directory = xstrdup(directory_of_root(dir).c_str());
    return r;
}

// Where the password of a root's rest ("[[user][:password]@]host...") lies:
// from the ":" after the user name up to the "@". False when there is none.
static bool find_password(const std::string &rest, size_t *colon, size_t *at)
{
    // An "@" after the first slash is part of the path, not the end of a user name. In
    // "joe:pw@host/r" the colon is at 3 and the "@" at 6; in "joe@host:2401/r" the first colon
    // comes after the "@", so there is no password. A missing colon gives npos, the largest value,
    // and fails the last comparison too.
    size_t slash = rest.find('/');
    *at = rest.find('@');
    if (*at == std::string::npos || (slash != std::string::npos && *at > slash))
        return false;
    *colon = rest.find(':');
    return *colon < *at;
}

// Works on the text alone and accepts roots that parse_zubroot would refuse.
// ":pserver:joe:pw@host:/r" is split after the method's closing colon, then ":pw" is erased,
// giving ":pserver:joe@host:/r".
std::string root_string_without_password(const char *root_in)
{
    std::string in = root_in;
    size_t start = 0;
    if (!in.empty() && in[0] == ':') {
        size_t close = in.find(':', 1);
        if (close == std::string::npos)
            return in;
        start = close + 1;
    }
    size_t colon, at;
    std::string rest = in.substr(start);
    if (find_password(rest, &colon, &at))
        rest.erase(colon, at - colon);
    return in.substr(0, start) + rest;
}

// Returns a record the caller must free, or null after a message. The steps build on one another:
// the method decides whether a host is parsed, and the checks from step 5 on look at the fields
// filled before them.
zubroot_t *parse_zubroot(const char *root_in)
{
    RootPtr root(new_zubroot_t());
    const std::string in = root_in;
    std::string prefix; // ":method:" as written, kept in original
    std::string rest;

    // 1. The method.
    if (!in.empty() && in[0] == ':') {
        size_t close = in.find(':', 1);
        if (close == std::string::npos) {
            error(0, 0, "No closing `:' on method in ZUBROOT.");
            return nullptr;
        }
        std::string method = in.substr(1, close - 1);
        size_t semi = method.find(';');
        if (semi != std::string::npos) {
            if (!really_quiet) {
                error(0, 0, "WARNING: Ignoring method options found in ZUBROOT: `%s'.",
                      method.substr(semi + 1).c_str());
                error(0, 0, "Use a later release of ZUB to make use of method options.");
            }
            // ":ext;x=1:host/r" is looked up as "ext", but prefix is cut from the input and keeps
            // the options.
            method.resize(semi);
        }
        root->method = method_by_name(method);
        if (root->method == null_method) {
            error(0, 0, "Unknown method (`%s') in ZUBROOT.", method.c_str());
            return nullptr;
        }
        prefix = in.substr(0, close + 1);
        rest = in.substr(close + 1);
    } else {
        // Without a method, "host:/r" has a slash that is not in front and becomes ext; "/r" is
        // local. So is "r", which the check for an absolute path then refuses.
        root->method = (in[0] != '/' && in.find('/') != std::string::npos) ? ext_method
                                                                          : local_method;
        rest = in;
    }

    // 2.
    root->isremote = root->method != local_method;

    // 3. User, password, host and port of the methods that reach a host.
    std::string shown_rest = rest; // rest without the password
    bool has_port = false;
    if (root->method != local_method && root->method != fork_method) {
        size_t slash = rest.find('/');
        if (slash == std::string::npos) {
            error(0, 0, "ZUBROOT requires a path spec:");
            error(0, 0, ":(gserver|kserver|pserver):[[user][:password]@]host[:[port]]/path");
            error(0, 0, "[:(ext|server):][[user]@]host[:]/path");
            return nullptr;
        }
        std::string before = rest.substr(0, slash);
        std::string hostpart = before;
        size_t at = before.find('@');
        if (at != std::string::npos) {
            std::string userpart = before.substr(0, at);
            hostpart = before.substr(at + 1);
            size_t colon;
            // Offsets found in rest also fit userpart, since both start at the same character. The
            // password runs from the first colon to the "@", so "joe:a:b@host/r" gives user "joe"
            // and password "a:b".
            if (find_password(rest, &colon, &at)) {
                root->password = xstrdup(userpart.substr(colon + 1).c_str());
                userpart.resize(colon);
                shown_rest = userpart + rest.substr(at);
            }
            if (!userpart.empty())
                root->username = xstrdup(userpart.c_str());
        }
        size_t colon = hostpart.find(':');
        if (colon != std::string::npos) {
            std::string port = hostpart.substr(colon + 1);
            hostpart.resize(colon);
            // "host:/r" is allowed: the empty port leaves port at 0 and has_port false, so step 9
            // accepts it for ext too.
            if (!port.empty()) {
                if (!parse_port(port, &root->port)) {
                    error(0, 0,
                          "ZUBROOT may only specify a positive, non-zero, integer port (not `%s').",
                          port.c_str());
                    error(0, 0, "Perhaps you entered a relative pathname?");
                    return nullptr;
                }
                has_port = true;
            }
        }
        if (!hostpart.empty())
            root->hostname = xstrdup(hostpart.c_str());
        // Leaves the path with its leading slash, so a host method always gets an absolute
        // directory text.
        rest.erase(0, slash);
    }

    // A leading "-" would reach the remote shell as an option.
    if (root->hostname && root->hostname[0] == '-') {
        error(0, 0, "Bad host name `%s' in ZUBROOT.", root->hostname);
        return nullptr;
    }
    if (root->username && root->username[0] == '-') {
        error(0, 0, "Bad user name `%s' in ZUBROOT.", root->username);
        return nullptr;
    }

    // 4.
    root->directory = xstrdup(directory_of_root(rest).c_str());

    // 5.
    if (root->username && !root->hostname) {
        // Catches "joe@/r" whatever the method, before the methods' own needs are looked at.
        error(0, 0, "Missing hostname in ZUBROOT.");
        return nullptr;
    }

    // 6. What each method needs and allows.
    bool need_host = false, allow_password = false, allow_port = false;
    switch (root->method) {
    case local_method:
        if (!isabsolute(root->directory)) {
            absolute_path_error(root->directory, "local");
            return nullptr;
        }
        break;
    case fork_method:
        // Fork skipped the host parsing above, so its host name is supplied here.
        free(root->hostname);
        root->hostname = xstrdup("server");
        if (!isabsolute(root->directory)) {
            absolute_path_error(root->directory, "fork");
            return nullptr;
        }
        break;
    case kserver_method:
        error(0, 0, "ZUBROOT is set for a kerberos access method but your");
        error(0, 0, "ZUB executable doesn't support it.");
        return nullptr;
    case server_method:
    case ext_method:
    case extssh_method:
        need_host = true;
        break;
    case pserver_method:
        need_host = allow_password = allow_port = true;
        break;
    case gserver_method:
        need_host = allow_port = true;
        break;
    // Step 1 has already turned this method away; the case only completes the switch.
    case null_method:
        break;
    }

    // 7.
    if (root->password && !allow_password) {
        error(0, 0, "ZUBROOT password specification is only valid for");
        error(0, 0, "pserver connection method.");
        return nullptr;
    }
    // 8.
    if (need_host && !root->hostname) {
        error(0, 0, "Didn't specify hostname in ZUBROOT.");
        return nullptr;
    }
    // 9.
    if (has_port && !allow_port) {
        error(0, 0, "ZUBROOT port specification is only valid for gserver, kserver,");
        error(0, 0, "and pserver connection methods.");
        return nullptr;
    }
    // 10.
    if (root->directory[0] == '\0') {
        error(0, 0, "Missing directory in ZUBROOT.");
        return nullptr;
    }

    // 11. The password stays out of original so it is never shown or stored.
    root->original = xstrdup((prefix + shown_rest).c_str());
    // Gives up ownership, so the deleter does not free the record being returned.
    return root.release();
}

std::string root_display_string(const zubroot_t *root)
{
    if (root == nullptr || root->original == nullptr)
        return std::string();
    return root->original;
}

// Compares the text as written, not what it means: "/r" and ":local:/r" count as different. Roots
// from parse_zubroot that differ only in their password are the same, as original leaves it out.
// Two nulls are equal.
int root_same(const zubroot_t *a, const zubroot_t *b)
{
    if (a == nullptr || b == nullptr)
        return a == b;
    return root_display_string(a) == root_display_string(b);
}

// The environment variable comes first, then the services database, then the default. A variable
// that is set but unusable is fatal rather than skipped; an empty one reads as 0 and falls under
// this.
int get_port_number(const char *envname, const char *portname, int defaultport)
{
    if (const char *env = getenv(envname)) {
        // Leading digits count, as atoi reads them; a value no TCP port can
        // have would otherwise be truncated into some other port.
        long port = strtol(env, nullptr, 10);
        if (port < 1 || port > 65535) {
            error(0, 0, "%s must be a positive integer!  If you", envname);
            error(0, 0, "are trying to force a connection via rsh, please");
            error(0, 0, "put \":server:\" at the beginning of your ZUBROOT");
            error(1, 0, "variable.");
        }
        return static_cast<int>(port);
    }
    // s_port is in network byte order, so it has to be converted.
    if (struct servent *s = getservbyname(portname, "tcp"))
        return ntohs(static_cast<uint16_t>(s->s_port));
    return defaultport;
}

int get_zub_port_number(const zubroot_t *root)
{
    // A port written in the root wins over the environment and the services database, and does so
    // for whatever method the record has.
    if (root->port)
        return root->port;
    if (root->method == pserver_method || root->method == gserver_method)
        return get_port_number("ZUB_CLIENT_PORT", "zubpserver", 2401);
    error(1, EINVAL,
          "internal error: get_zub_port_number called for invalid connection method (%s)",
          method_names[root->method]);
    return -1;
}

// Builds one key for all spellings of a root: the host in lower case, the user and port filled in
// when left out. With user joe, host "Host", directory /r and port 2401 it is
// ":pserver:joe@host:2401/r". The root must have a host name, and either a port or a method that
// get_zub_port_number accepts. The caller frees the result.
char *normalize_zubroot(const zubroot_t *root)
{
    std::string host = root->hostname;
    for (char &c : host)
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    const char *user = root->username ? root->username : getcaller();
    std::string key = ":pserver:" + std::string(user) + "@" + host + ":" +
                      std::to_string(get_zub_port_number(root)) + root->directory;
    return xstrdup(key.c_str());
}

// No failure here is fatal; the result is null. A missing ZUB directory or an unreadable Root file
// gives no message, while a bad content is reported with the directory's name. The caller frees
// the record.
zubroot_t *Name_Root(const char *dir, const char *update_dir)
{
    const std::string admdir = dir ? std::string(dir) + "/ZUB" : std::string("ZUB");
    const std::string rootfile = admdir + "/Root";
    const char *where = (update_dir && *update_dir) ? update_dir : ".";

    if (!isdir(admdir.c_str()) || access(rootfile.c_str(), R_OK) != 0)
        return nullptr;
    FilePtr fp(fopen(rootfile.c_str(), "r"));
    if (!fp)
        return nullptr;

    char *line = nullptr;
    size_t size = 0;
    errno = 0;
    if (zub::getline(&line, &size, fp.get()) < 0) {
        // Saved before free and the first message can change errno.
        int err = errno;
        free(line);
        error(0, 0, "in directory %s:", where);
        error(0, err, "cannot read %s", "ZUB/Root");
        error(0, 0, "please correct this problem");
        return nullptr;
    }
    fp.reset();
    std::string text = line;
    free(line);
    if (!text.empty() && text.back() == '\n')
        text.pop_back();

    zubroot_t *root = parse_zubroot(text.c_str());
    if (root == nullptr) {
        error(0, 0, "in directory %s:", where);
        error(0, 0, "ignoring %s because it does not contain a valid root.", "ZUB/Root");
        return nullptr;
    }
    // Only a local root's directory can be looked up here; for the others, fork included, the
    // check is left out.
    if (!root->isremote && !isdir(root->directory)) {
        error(0, 0, "in directory %s:", where);
        error(0, 0, "ignoring %s because it specifies a non-existent repository %s",
              "ZUB/Root", root->original);
        free_zubroot_t(root);
        return nullptr;
    }
    return root;
}

void Create_Root(const char *dir, const char *rootdir)
{
    // A null rootdir means there is nothing to record, and an existing Root file is left as it
    // was.
    if (noexec || rootdir == nullptr)
        return;
    const std::string path = dir ? std::string(dir) + "/ZUB/Root" : std::string("ZUB/Root");
    FILE *fp = fopen(path.c_str(), "w+");
    if (fp == nullptr)
        error(1, errno, "cannot open %s", path.c_str());
    if (fprintf(fp, "%s\n", rootdir) < 0) {
        // Saved because fclose may overwrite the reason for the failed write.
        int err = errno;
        fclose(fp);
        error(1, err, "write to %s failed", path.c_str());
    }
    // The text is buffered, so a full disk may show up only when the file is closed.
    if (fclose(fp) == EOF)
        error(1, errno, "cannot close %s", path.c_str());
}

// ---- Allowed roots of the password server ----

namespace {
std::vector<std::string> &allowed_roots()
{
    // Built on the first call, so the list does not depend on the order in which other static
    // objects are set up.
    static std::vector<std::string> roots;
    return roots;
}
} // namespace

void root_allow_add(const char *dir)
{
    allowed_roots().emplace_back(dir);
}

void root_allow_free()
{
    allowed_roots().clear();
    // clear keeps the vector's memory; this asks for it to be given back.
    allowed_roots().shrink_to_fit();
}

int root_allow_used()
{
    return static_cast<int>(allowed_roots().size());
}

// The text must match exactly: with "/r" on the list, "/r/" is refused. An empty list does not
// mean that all roots are allowed; it ends the program.
int root_allow_ok(const char *dir)
{
    if (allowed_roots().empty()) {
        // The password-server client reads this line as the answer.
        printf("error 0 Server configuration missing --allow-root in inetd.conf\n");
        // Sends the line out before the program ends.
        fflush(stdout);
        error_exit();
    }
    for (const std::string &r : allowed_roots())
        if (r == dir)
            return 1;
    return 0;
}

// The result points into repository, or is repository itself, so it must not be freed and lives
// only as long as the argument. With root /r, "/r/a/b" gives "a/b" and "/r" gives an empty string.
const char *Short_Repository(const char *repository)
{
    if (repository == nullptr)
        return nullptr;
    if (current_parsed_root == nullptr || current_parsed_root->directory == nullptr)
        return repository;
    // The root is cut off only as whole path components: root /r leaves
    // /rx/foo alone.
    const char *root = current_parsed_root->directory;
    size_t len = strlen(root);
    if (strncmp(repository, root, len) != 0)
        return repository;
    const char *rest = repository + len;
    if (*rest == '\0' || (len > 0 && root[len - 1] == '/'))
        return rest;
    if (*rest == '/')
        return rest + 1;
    return repository;
}

// Works in place and only ever shortens, so a caller's buffer needs no spare room. One closing
// "/." is cut after the slashes are gone: "/r/a/." becomes "/r/a".
void Sanitize_Repository_Name(char *repository)
{
    strip_trailing_slashes(repository);
    size_t len = strlen(repository);
    if (len >= 2 && repository[len - 1] == '.' && repository[len - 2] == '/')
        repository[len - 2] = '\0';
}
