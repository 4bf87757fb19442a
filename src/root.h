#pragma once
// Repository roots: parsing root strings, the working copy's ZUB/Root file,
// the normalised password-server key, and the password server's allowed roots.

#include <string>

// The access method of a root.
enum ZUBmethod {
    null_method = 0,
    local_method = 1,
    server_method = 2,
    pserver_method = 3,
    kserver_method = 4,
    gserver_method = 5,
    ext_method = 6,
    extssh_method = 7,
    fork_method = 8
};

// Display name of each method by its value ("undefined", "local",
// "server (rsh)", "pserver", "kserver", "gserver", "ext", "extssh", "fork").
extern const char method_names[][16];

// A parsed repository root. Each record owns its strings (free_zubroot_t).
struct zubroot_s {
    // The root string as the user wrote it, except that a password is left
    // out (":pserver:u:pw@h:/d" is kept as ":pserver:u@h:/d"), so it can be
    // printed, written to ZUB/Root, put into children's ZUBROOT and compared.
    // The key under which the driver lists roots.
    char *original;
    ZUBmethod method;
    char *directory;        // repository directory, trailing "/" and "/." removed
    unsigned char isremote; // 1 for every method but local_method
    char *username;         // NULL when not given
    char *password;         // NULL when not given (pserver only); never printed
    char *hostname;         // NULL when not given; "server" for fork
    int port;               // 0 when not given
    char *proxy_hostname;   // always NULL
    int proxy_port;         // always 0
};
typedef struct zubroot_s zubroot_t;

// The root of the running pass (or the root the server's client named).
extern zubroot_t *current_parsed_root;
// The -d argument (owned by the driver), or NULL.
extern char *ZUBroot_cmdline;

// Parses root_in into a new record (caller frees with free_zubroot_t), or
// reports every problem through non-fatal errors and returns NULL.
zubroot_t *parse_zubroot(const char *root_in);
// A new local root for dir, without checks: original a copy of dir, directory
// a cleaned copy. Caller frees with free_zubroot_t.
zubroot_t *local_zubroot(const char *dir);
// A record with every pointer NULL, every number 0, method null_method.
zubroot_t *new_zubroot_t();
// Releases the record and its strings (the password zeroed first). NULL ok.
void free_zubroot_t(zubroot_t *root);

// The root string to show or hand on: original, which never holds the
// password. Use it for trace lines, messages, the ZUBROOT environment of
// children and Create_Root. Empty for NULL.
std::string root_display_string(const zubroot_t *root);
// root_in with the password of its user part left out, for messages about a
// root string that may not even parse.
std::string root_string_without_password(const char *root_in);
// 1 when the two roots name the same repository the same way (originals
// equal; the password never takes part), else 0.
int root_same(const zubroot_t *a, const zubroot_t *b);

// New string ":pserver:user@host:port/dir" (user defaults to getcaller(),
// host in lower case, port from get_zub_port_number). root must have a host
// name and a directory. Caller frees.
char *normalize_zubroot(const zubroot_t *root);

// The TCP port of a root: its own port when nonzero; else, for pserver and
// gserver, get_port_number("ZUB_CLIENT_PORT", "zubpserver", 2401). Fatal for
// every other method.
int get_zub_port_number(const zubroot_t *root);
// The port named by the environment variable envname (its leading digits),
// else the "tcp" service portname, else defaultport. A value below 1 or
// above 65535 is fatal, after a hint that rsh needs a ":server:" root.
int get_port_number(const char *envname, const char *portname, int defaultport);

// The root named by dir/ZUB/Root (./ZUB/Root when dir is NULL), or NULL.
// update_dir names the directory in messages ("." when NULL or empty).
// Silent NULL when ZUB is missing or ZUB/Root unreadable. Caller frees.
zubroot_t *Name_Root(const char *dir, const char *update_dir);
// Writes rootdir and a newline as dir/ZUB/Root (./ZUB/Root when dir NULL).
// Nothing under noexec or for a NULL rootdir. Write/close failures are fatal.
// Pass root_display_string(root).c_str() (or original), never a password.
void Create_Root(const char *dir, const char *rootdir);

// The password server's allowed roots (--allow-root).
void root_allow_add(const char *dir); // appends a copy of dir
void root_allow_free();               // releases them all, empties the list
int root_allow_used();                // how many were given
// 1 when dir equals one allowed root byte for byte, else 0. With no allowed
// root at all it tells the client on stdout and ends through error_exit.
int root_allow_ok(const char *dir);

// repository relative to the current root's directory (a pointer into it:
// "" for the root itself), or repository itself when it lies outside the
// root; the root is cut off only at a "/" (root /r leaves /rx alone). NULL
// for NULL. Nothing is copied.
const char *Short_Repository(const char *repository);
// Removes trailing slashes, then one trailing "/.", in place.
void Sanitize_Repository_Name(char *repository);
