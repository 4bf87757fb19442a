// The client's side of the password server: the TCP connection, the
// authentication dialogue that opens it, and the user's password file that
// keeps one scrambled password per repository root.

#include "client.h"
#include "client_int.h"
#include "error.h"
#include "filesubr.h"
#include "getline.h"
#include "getpass.h"
#include "globals.h"
#include "root.h"
#include "scramble.h"
#include "subr.h"
#include "zub.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

char *zub_password;

using unique_str = std::unique_ptr<char, decltype(&free)>;

// Overwrites a password before its memory goes back, so that no copy of it
// outlives its use.
static void wipe(char *s)
{
    if (s != nullptr)
        explicit_bzero(s, strlen(s));
}

static void wipe_line(LineBuffer &line)
{
    if (line.text != nullptr)
        explicit_bzero(line.text, line.size);
}

void free_zub_password(char *password)
{
    if (password != nullptr && password != zub_password) {
        wipe(password);
        free(password);
    }
    if (zub_password != nullptr) {
        wipe(zub_password);
        free(zub_password);
        zub_password = nullptr;
    }
}

// ---- The password file ----

char *construct_zubpass_filename()
{
    if (const char *env = getenv("ZUB_PASSFILE"))
        return xstrdup(env);
    const char *home = get_homedir();
    if (home == nullptr)
        error(1, 0, "could not find out home directory");
    char *path = strcat_filename_onto_homedir(home, ".zubpass");
    // The file holds passwords: keep it the owner's alone.
    if (isfile(path))
        chmod(path, 0600);
    return path;
}

// Warnings about a line of the password file, only while looking up and
// not under -Q.
static bool warn_on(unsigned char warn) { return warn != 0 && !really_quiet; }

// The root field of a line in the older form ("ROOT PASSWORD"): 1 when it
// names the canonical root.
static int old_form_matches(const char *canonical, const std::string &root_text)
{
    zubroot_t *parsed = parse_zubroot(root_text.c_str());
    if (parsed == nullptr)
        return -1;
    int match = 0;
    // Only a password-server root can share the canonical form.
    if (parsed->method == pserver_method && parsed->hostname != nullptr) {
        unique_str normal(normalize_zubroot(parsed), free);
        match = strcmp(normal.get(), canonical) == 0 ? 1 : 0;
    }
    free_zubroot_t(parsed);
    return match;
}

// A pointer into linebuf at the password when the line belongs to the
// canonical root, else NULL. linebuf is not changed.
static char *password_entry_parseline(const char *zubroot_canonical, const unsigned char warn,
                                      const int linenumber, char *linebuf)
{
    if (linebuf[0] == '/') {
        const char *q = linebuf + 1;
        unsigned long version = 0;
        if (!isspace(static_cast<unsigned char>(*q))) {
            bool overflow = false;
            const char *digits = q;
            while (isdigit(static_cast<unsigned char>(*q))) {
                unsigned long d = static_cast<unsigned long>(*q - '0');
                if (version > (ULONG_MAX - d) / 10)
                    overflow = true;
                else
                    version = version * 10 + d;
                ++q;
            }
            if (overflow) {
                if (warn_on(warn)) {
                    error(0, ERANGE,
                          "warning: unable to convert version number in password file at line %d",
                          linenumber);
                    error(0, 0, "skipping entry");
                }
                return nullptr;
            }
            if (q != digits && *q != '\0')
                ++q; // the separator after the number
        }
        if (version == 1) {
            const char *blank = strchr(q, ' ');
            if (blank == nullptr) {
                if (warn_on(warn))
                    error(0, 0, "warning: skipping invalid entry in password file at line %d",
                          linenumber);
                return nullptr;
            }
            size_t n = static_cast<size_t>(blank - q);
            if (strlen(zubroot_canonical) == n && strncmp(q, zubroot_canonical, n) == 0)
                return const_cast<char *>(blank + 1);
            return nullptr;
        }
        if (warn_on(warn)) {
            if (version == 0)
                error(0, 0,
                      "warning: skipping entry with invalid version string in password file at "
                      "line %d",
                      linenumber);
            else
                error(0, 0,
                      "warning: skipping entry with unknown version (%lu) in password file at "
                      "line %d",
                      version, linenumber);
        }
        return nullptr;
    }

    char *blank = strchr(linebuf, ' ');
    int match = blank ? old_form_matches(zubroot_canonical, std::string(linebuf, blank)) : -1;
    if (match < 0) {
        if (warn_on(warn))
            error(0, 0, "warning: skipping invalid entry in password file at line %d", linenumber);
        return nullptr;
    }
    return match ? blank + 1 : nullptr;
}

// Gives up a replacement password file: reports, closes and removes it,
// then ends the program. The old password file is left untouched.
[[noreturn]] static void abandon_replacement(FILE *out, const std::string &tmpname,
                                             const char *final_message)
{
    if (out != nullptr && fclose(out) == EOF)
        error(0, errno, "cannot close %s", tmpname.c_str());
    if (unlink(tmpname.c_str()) < 0)
        error(0, errno, "cannot remove %s", tmpname.c_str());
    error(1, 0, "%s", final_message);
    error_exit();
}

// in, when still open, is the password file being read.
[[noreturn]] static void write_failed(FILE *in, FILE *out, const std::string &tmpname)
{
    error(0, errno, "fatal error: cannot write %s", tmpname.c_str());
    if (in != nullptr)
        fclose(in);
    abandon_replacement(out, tmpname, "exiting");
}

// Replaces the password file by its lines less the entry at found_line and
// any later one of the same root, plus, when newpassword is given, its entry
// last. The new file is written beside the old one (0600 from its
// creation), synced, then renamed over it: a crash leaves the old file or
// the new one, never a part of either.
static void rewrite_passfile(const char *passfile, const char *canonical, int found_line,
                             const char *newpassword)
{
    FILE *in = fopen(passfile, "r");
    if (in == nullptr)
        error(1, errno, "failed to open %s for reading", passfile);
    std::string tmpname = std::string(passfile) + ".XXXXXX";
    // mkostemp opens with O_EXCL and mode 0600.
    int fd = mkostemp(tmpname.data(), O_CLOEXEC);
    if (fd < 0)
        error(1, errno, "unable to open temp file %s", tmpname.c_str());
    FILE *out = fdopen(fd, "w");
    if (out == nullptr) {
        int err = errno;
        close(fd);
        unlink(tmpname.c_str());
        error(1, err, "unable to open temp file %s", tmpname.c_str());
    }

    LineBuffer line;
    int number = 0, len;
    errno = 0;
    while ((len = zub::getline(&line.text, &line.size, in)) >= 0) {
        ++number;
        if (number == found_line ||
            (number > found_line && password_entry_parseline(canonical, 0, number, line.text)))
            continue;
        if (fwrite(line.text, 1, static_cast<size_t>(len), out) != static_cast<size_t>(len)) {
            wipe_line(line);
            write_failed(in, out, tmpname);
        }
        errno = 0;
    }
    wipe_line(line);
    if (!feof(in)) {
        error(0, errno, "cannot read %s", passfile);
        fclose(in);
        abandon_replacement(out, tmpname, "fatal error: exiting");
    }
    if (fclose(in) == EOF)
        error(0, errno, "cannot close %s", passfile);
    if (newpassword != nullptr && fprintf(out, "/1 %s %s\n", canonical, newpassword) < 0)
        write_failed(nullptr, out, tmpname);
    // What has not reached the disk must not replace the old file.
    if (fflush(out) == EOF || fsync(fileno(out)) < 0)
        write_failed(nullptr, out, tmpname);
    if (fclose(out) == EOF) {
        error(0, errno, "cannot close %s", tmpname.c_str());
        abandon_replacement(nullptr, tmpname, "exiting");
    }
    if (rename(tmpname.c_str(), passfile) < 0) {
        error(0, errno, "cannot rename file %s to %s", tmpname.c_str(), passfile);
        abandon_replacement(nullptr, tmpname, "exiting");
    }
}

// Appends the current form of an entry. The file is made 0600 from the
// start, so a new password is never readable by others, not even briefly.
static void append_entry(const char *passfile, const char *canonical, const char *password)
{
    int fd = open(passfile, O_WRONLY | O_APPEND | O_CREAT, 0600);
    FILE *fp = fd < 0 ? nullptr : fdopen(fd, "a");
    if (fp == nullptr)
        error(1, errno, "could not open %s for writing", passfile);
    if (fprintf(fp, "/1 %s %s\n", canonical, password) < 0)
        error(1, errno, "cannot write %s", passfile);
    if (fclose(fp) == EOF)
        error(1, errno, "cannot close %s", passfile);
}

char *password_entry_operation(password_entry_operation_t operation, zubroot_t *root,
                               char *newpassword)
{
    if (root->method != pserver_method) {
        error(0, 0, "internal error: can only call password_entry_operation with pserver method");
        error(1, 0, "ZUBROOT: %s", root_display_string(root).c_str());
    }
    unique_str canonical(normalize_zubroot(root), free);
    unique_str passfile(construct_zubpass_filename(), free);

    int found_line = 0;
    char *password = nullptr;
    FILE *fp = fopen(passfile.get(), "r");
    if (fp == nullptr) {
        error(0, errno, "warning: failed to open %s for reading", passfile.get());
    } else {
        LineBuffer line;
        int number = 0;
        errno = 0;
        while (zub::getline(&line.text, &line.size, fp) >= 0) {
            ++number;
            if (char *p = password_entry_parseline(canonical.get(), 1, number, line.text)) {
                found_line = number;
                password = xstrdup(p);
                password[strcspn(password, "\n")] = '\0';
                break;
            }
            errno = 0;
        }
        if (found_line == 0 && !feof(fp)) {
            int err = errno;
            error(0, err, "cannot read %s", passfile.get());
            wipe_line(line);
            if (operation != password_entry_lookup)
                error(1, 0, "fatal error: exiting");
            chmod(passfile.get(), 0600);
            fclose(fp);
            errno = err;
            return nullptr;
        }
        wipe_line(line);
        if (fclose(fp) == EOF)
            error(0, errno, "cannot close %s", passfile.get());
        chmod(passfile.get(), 0600);
    }

    if (operation == password_entry_lookup)
        return password;

    if (operation == password_entry_delete && found_line == 0)
        error(0, 0, "Entry not found.");
    bool differs = operation == password_entry_add && password != nullptr &&
                   strcmp(password, newpassword) != 0;
    // A changed password goes into the rewrite, so the file is replaced once.
    if (!noexec && found_line != 0 && (operation == password_entry_delete || differs))
        rewrite_passfile(passfile.get(), canonical.get(), found_line,
                         differs ? newpassword : nullptr);
    if (!noexec && operation == password_entry_add && found_line == 0)
        append_entry(passfile.get(), canonical.get(), newpassword);

    chmod(passfile.get(), 0600);
    wipe(password);
    free(password);
    return nullptr;
}

char *get_zub_password()
{
    if (current_parsed_root->password != nullptr)
        return scramble(current_parsed_root->password);
    if (zub_password != nullptr)
        return xstrdup(zub_password);
    // The variable's value is never read: a password in the environment
    // is visible to every process of the user.
    if (getenv("ZUB_PASSWORD") != nullptr)
        error(0, 0, "ZUB_PASSWORD is no longer supported; ignored");
    if (current_parsed_root->method != pserver_method) {
        error(0, 0, "can only call get_zub_password with pserver method");
        error(1, 0, "ZUBROOT: %s", root_display_string(current_parsed_root).c_str());
    }
    return password_entry_operation(password_entry_lookup, current_parsed_root, nullptr);
}

// ---- The dialogue ----

// Reads the server's answer to the authentication request. Returns on
// acceptance; every refusal ends the program.
static void read_auth_answer(const zubroot_t *root, const char *user, bool empty_password)
{
    for (;;) {
        char *text = nullptr;
        int len = read_line(&text);
        unique_str line(text, free);
        if (strcmp(text, "I LOVE YOU") == 0)
            return;
        if (strcmp(text, "I HATE YOU") == 0) {
            error(0, 0, "authorization failed: server %s rejected access to %s for user %s",
                  root->hostname, root->directory, user);
            if (empty_password)
                error(0, 0, "used empty password; try \"zub login\" with a real password");
            error_exit();
        }
        if (strncmp(text, "E ", 2) == 0) {
            zub_outerr(text + 2, static_cast<size_t>(len - 2));
            zub_outerr("\n", 1);
            continue;
        }
        if (strncmp(text, "error ", 6) == 0) {
            // "error CODE TEXT": only the text is for the user; a line that
            // ends with its code has nothing to show.
            const char *blank = strchr(text + 6, ' ');
            if (blank != nullptr) {
                zub_outerr(blank + 1, static_cast<size_t>(len - (blank + 1 - text)));
                zub_outerr("\n", 1);
            }
            error_exit();
        }
        error(1, 0, "unrecognized auth response from %s: %s", root->hostname, text);
    }
}

static void auth_server(zubroot_t *root, buffer *lto_server, buffer *lfrom_server, int verify_only,
                        int do_gssapi, struct hostent *hostinfo)
{
    to_server = lto_server;
    from_server = lfrom_server;
    if (do_gssapi) {
        int sock = buf_get_fd(lto_server);
        struct stat st;
        if (sock < 0 || fstat(sock, &st) < 0 || !S_ISSOCK(st.st_mode))
            error(1, 0, "gserver currently only enabled for socket connections");
        if (!connect_to_gserver(root, sock, hostinfo))
            error(1, 0, "authorization failed: server %s rejected access to %s", root->hostname,
                  root->directory);
        read_auth_answer(root, getcaller(), false);
        return;
    }

    const char *user = root->username ? root->username : getcaller();
    check_sendable_name(root->directory);
    check_sendable_name(user);

    char *password = get_zub_password();
    bool empty_password = password == nullptr;
    if (empty_password)
        password = scramble("");
    // The password itself is never shown, not even in this refusal.
    if (strchr(password, '\n') != nullptr) {
        free_zub_password(password);
        error(1, 0, "cannot send the password to the server: it contains a newline");
    }

    send_to_server(verify_only ? "BEGIN VERIFICATION REQUEST\n" : "BEGIN AUTH REQUEST\n", 0);
    send_to_server(root->directory, 0);
    send_to_server("\n", 1);
    send_to_server(user, 0);
    send_to_server("\n", 1);
    send_to_server(password, 0);
    send_to_server("\n", 1);
    send_to_server(verify_only ? "END VERIFICATION REQUEST\n" : "END AUTH REQUEST\n", 0);
    free_zub_password(password);

    read_auth_answer(root, user, empty_password);
}

void connect_to_pserver(zubroot_t *root, buffer **to_server_p, buffer **from_server_p,
                        int verify_only, int do_gssapi)
{
    int sock = socket(AF_INET, SOCK_STREAM, 0);
    if (sock < 0)
        error(1, 0, "cannot create socket: %s", strerror(errno));
    int port = get_zub_port_number(root);
    struct sockaddr_in addr;
    struct hostent *hostinfo = init_sockaddr(&addr, root->hostname, static_cast<unsigned>(port));
    const char *dotted = inet_ntoa(addr.sin_addr);
    if (trace)
        trace_line("Connecting to %s(%s):%d", root->hostname, dotted, port);
    if (connect(sock, reinterpret_cast<struct sockaddr *>(&addr), sizeof addr) < 0) {
        int err = errno;
        close(sock);
        error(1, 0, "connect to %s(%s):%d failed: %s", root->hostname, dotted, port, strerror(err));
    }

    buffer *to = nullptr, *from = nullptr;
    make_bufs_from_fds(sock, sock, 0, &to, &from, 1);
    auth_server(root, to, from, verify_only, do_gssapi, hostinfo);

    if (verify_only) {
        if (int err = buf_shutdown(to))
            error(0, err, "shutting down buffer to server");
        buf_free(to);
        if (int err = buf_shutdown(from))
            error(0, err, "shutting down buffer from server");
        buf_free(from);
        to_server = from_server = nullptr;
        return;
    }
    if (to_server_p != nullptr)
        *to_server_p = to;
    if (from_server_p != nullptr)
        *from_server_p = from;
}

// ---- The commands ----

static const char *const login_usage[] = {
    "Usage: %s %s\n",
    "(Specify the --help global option for a list of other help options)\n",
    nullptr,
};
static const char *const logout_usage[] = {
    "Usage: %s %s\n",
    "(Specify the --help global option for a list of other help options)\n",
    nullptr,
};

// "Logging in to ROOT" and the like, flushed, with the canonical root.
static void say_root(const char *what, const char *canonical)
{
    zub_output(what, 0);
    zub_output(canonical, 0);
    zub_output("\n", 1);
    zub_flushout();
}

int login(int argc, char **)
{
    if (argc < 0)
        usage(login_usage);
    zubroot_t *root = current_parsed_root;
    if (root->method != pserver_method) {
        error(0, 0, "can only use `login' command with the 'pserver' method");
        error(1, 0, "ZUBROOT: %s", root_display_string(root).c_str());
    }
    unique_str canonical(normalize_zubroot(root), free);
    say_root("Logging in to ", canonical.get());

    char *scrambled;
    if (root->password != nullptr) {
        scrambled = scramble(root->password);
    } else {
        char *typed = zub_getpass("ZUB password: ");
        if (typed == nullptr)
            error(1, errno, "login: Failed to read password.");
        scrambled = scramble(typed);
        wipe(typed);
    }
    // The verification connection sends the remembered copy and wipes it.
    zub_password = xstrdup(scrambled);
    connect_to_pserver(root, nullptr, nullptr, 1, 0);

    password_entry_operation(password_entry_add, root, scrambled);
    free_zub_password(scrambled);
    return 0;
}

int logout(int argc, char **)
{
    if (argc < 0)
        usage(logout_usage);
    zubroot_t *root = current_parsed_root;
    if (root->method != pserver_method) {
        error(0, 0, "can only use pserver method with `logout' command");
        error(1, 0, "ZUBROOT: %s", root_display_string(root).c_str());
    }
    if (!quiet) {
        unique_str canonical(normalize_zubroot(root), free);
        say_root("Logging out of ", canonical.get());
    }
    password_entry_operation(password_entry_delete, root, nullptr);
    return 0;
}
