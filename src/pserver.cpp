// The password server: the authentication dialogue on a connection that an
// inetd-style launcher hands over, the repository's password file, and the
// switch to the system user an account works as.

#include "server_int.h"
#include "error.h"
#include "getline.h"
#include "globals.h"
#include "parseinfo.h"
#include "root.h"
#include "scramble.h"

#include <crypt.h>
#include <grp.h>
#include <pwd.h>
#include <shadow.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Every line of the dialogue, its newline included, fits in this many bytes.
constexpr int auth_line_limit = 1024;

// A line of the dialogue read from standard input into a buffer that is
// large enough from the start, so that no reallocation leaves a copy of a
// password behind; wiped before it is freed.
struct AuthLine {
    LineBuffer buf;
    int len = -1;

    AuthLine()
    {
        buf.size = auth_line_limit + 2;
        buf.text = static_cast<char *>(xmalloc(buf.size));
        buf.text[0] = '\0';
    }
    AuthLine(const AuthLine &) = delete;
    AuthLine &operator=(const AuthLine &) = delete;
    ~AuthLine() { wipe(); }

    // The next line; false at end of input or on a read error.
    bool read()
    {
        len = getline_safe(&buf.text, &buf.size, stdin, auth_line_limit);
        return len >= 0;
    }
    // Removes the newline; false when the line has none (cut by the limit,
    // or the input ended).
    bool chop()
    {
        if (len <= 0 || buf.text[len - 1] != '\n')
            return false;
        buf.text[--len] = '\0';
        return true;
    }
    bool is(const char *text) const { return len >= 0 && strcmp(buf.text, text) == 0; }
    char *text() { return buf.text; }
    void wipe()
    {
        if (buf.text != nullptr)
            explicit_bzero(buf.text, buf.size);
    }
};

// A clear password from descramble: wiped before it is freed.
struct ClearPassword {
    char *text;
    explicit ClearPassword(char *t) : text(t) {}
    ClearPassword(const ClearPassword &) = delete;
    ClearPassword &operator=(const ClearPassword &) = delete;
    ~ClearPassword() { release(); }
    void release()
    {
        if (text != nullptr) {
            explicit_bzero(text, strlen(text));
            free(text);
            text = nullptr;
        }
    }
};

// Writes a reply line (or lines) to the client and sends it at once.
void reply(const std::string &text)
{
    fputs(text.c_str(), stdout);
    fflush(stdout);
}

// A refusal: the reply, then the fatal exit with status 1.
[[noreturn]] void refuse(const std::string &text)
{
    reply(text);
    error_exit();
}

// The text of the line without its newline, for a message.
std::string shown_line(const char *line)
{
    std::string s = line;
    if (!s.empty() && s.back() == '\n')
        s.pop_back();
    return s;
}

void set_keepalive()
{
    int on = 1;
    if (setsockopt(STDIN_FILENO, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) < 0)
        syslog(LOG_DAEMON | LOG_ERR, "error setting KEEPALIVE: %m");
}

// 1 when crypt of password with hash as the salt gives hash back. A crypt
// that fails (NULL, or a token beginning with '*') never matches.
bool crypt_matches(const char *password, const char *hash)
{
    const char *c = crypt(password, hash);
    return c != nullptr && c[0] != '*' && strcmp(c, hash) == 0;
}

// An account's line of ZUBROOT/passwd.
struct Account {
    bool needs_password = false;
    std::string hash;      // the password field, when needs_password
    std::string host_user; // the system user (the account's own name by default)
};

bool only_blanks(const std::string &s)
{
    return s.find_first_not_of(" \t") == std::string::npos;
}

// The fields after "user:" of a line, cut at its first newline.
Account parse_account(const char *username, std::string rest)
{
    Account a;
    rest = rest.substr(0, rest.find('\n'));
    if (!only_blanks(rest)) {
        if (rest[0] == ':') {
            a.host_user = rest.substr(1);
        } else {
            size_t colon = rest.find(':');
            a.needs_password = true;
            a.hash = rest.substr(0, colon);
            if (colon != std::string::npos) {
                // Runs of ':' separate as one.
                size_t start = rest.find_first_not_of(':', colon);
                if (start != std::string::npos)
                    a.host_user = rest.substr(start, rest.find(':', start) - start);
            }
        }
    }
    if (a.host_user.empty())
        a.host_user = username;
    return a;
}

enum class Lookup { none, found, unreadable };

// Reads the first line of repository's ZUBROOT/passwd that belongs to
// username. A missing file has no line for anyone; any other failure to
// read it is reported and refuses the account rather than letting system
// passwords stand in for a file that could not be read.
Lookup lookup_account(const char *username, const char *repository, Account *account)
{
    std::string path = std::string(repository) + "/ZUBROOT/passwd";
    FILE *fp = fopen(path.c_str(), "r");
    if (fp == nullptr) {
        if (errno == ENOENT)
            return Lookup::none;
        error(0, errno, "cannot open %s", path.c_str());
        return Lookup::unreadable;
    }
    size_t namelen = strlen(username);
    Lookup result = Lookup::none;
    LineBuffer line;
    while (zub::getline(&line.text, &line.size, fp) >= 0) {
        if (strncmp(line.text, username, namelen) == 0 && line.text[namelen] == ':') {
            *account = parse_account(username, line.text + namelen + 1);
            result = Lookup::found;
            break;
        }
    }
    if (result == Lookup::none && ferror(fp)) {
        error(0, errno, "cannot read %s", path.c_str());
        result = Lookup::unreadable;
    }
    if (line.text != nullptr)
        explicit_bzero(line.text, line.size);
    if (fclose(fp) == EOF)
        error(0, errno, "cannot close %s", path.c_str());
    return result;
}

bool account_password_ok(const Account &a, const char *password)
{
    return !a.needs_password || crypt_matches(password, a.hash.c_str());
}

// What switch_to_user needs of a system user, copied out of getpwnam's
// static record.
struct SystemUser {
    std::string name;
    uid_t uid = 0;
    gid_t gid = 0;
};

// The system user username, which must exist and not be the superuser;
// otherwise the refusal. zub_username names the account in the system log.
// Checked before any password, so that the replies tell nothing about a
// password of an account that maps to root.
SystemUser require_system_user(const char *zub_username, const char *username)
{
    struct passwd *pw = getpwnam(username);
    if (pw == nullptr)
        refuse("E Fatal error, aborting.\nerror 0 " + std::string(username) +
               ": no such system user\n");
    if (pw->pw_uid == 0) {
        syslog(LOG_DAEMON | LOG_ALERT, "attempt to root from account: %s", zub_username);
        refuse("error 0: root not allowed\n");
    }
    return SystemUser{pw->pw_name, pw->pw_uid, pw->pw_gid};
}

enum class Id { group, user };

[[noreturn]] void id_switch_failed(Id which, int wanted, int err)
{
    reply(std::string(which == Id::group ? "error 0 setgid failed: " : "error 0 setuid failed: ") +
          strerror(err) + "\n");
    errno = err;
    if (which == Id::group)
        syslog(LOG_DAEMON | LOG_ERR, "setgid to %d failed (%m): real %d/%d, effective %d/%d ",
               wanted, static_cast<int>(getuid()), static_cast<int>(getgid()),
               static_cast<int>(geteuid()), static_cast<int>(getegid()));
    else
        syslog(LOG_DAEMON | LOG_ERR, "setuid to %d failed (%m): real %d/%d, effective %d/%d ",
               wanted, static_cast<int>(getuid()), static_cast<int>(getgid()),
               static_cast<int>(geteuid()), static_cast<int>(getegid()));
    error_exit();
}

// After the switch every user and group id, the saved ones too, is the
// target's, and a server that was the superuser cannot become it again.
void verify_switch(const SystemUser &u, bool was_root)
{
    uid_t ruid, euid, suid;
    gid_t rgid, egid, sgid;
    if (getresgid(&rgid, &egid, &sgid) != 0 || rgid != u.gid || egid != u.gid || sgid != u.gid)
        id_switch_failed(Id::group, static_cast<int>(u.gid), EPERM);
    if (getresuid(&ruid, &euid, &suid) != 0 || ruid != u.uid || euid != u.uid || suid != u.uid)
        id_switch_failed(Id::user, static_cast<int>(u.uid), EPERM);
    if (was_root && setuid(0) == 0)
        id_switch_failed(Id::user, static_cast<int>(u.uid), EPERM);
}

// The lines after the opening one: repository, user name and scrambled
// password, each ended by a newline, then the closing line that matches the
// opening, read into the opening line's buffer.
struct AuthRequest {
    bool verify_only = false;
    AuthLine repository, username, password;
};

void read_request(AuthRequest &rq, AuthLine &first)
{
    for (AuthLine *l : {&rq.repository, &rq.username, &rq.password})
        if (!l->read() || !l->chop()) {
            rq.password.wipe();
            error(1, 0, "Maximum line length exceeded during authentication.");
        }
    AuthLine &last = first;
    if (last.read() &&
        last.is(rq.verify_only ? "END VERIFICATION REQUEST\n" : "END AUTH REQUEST\n"))
        return;
    rq.password.wipe();
    // Quote only what is plainly a closing line: a client off by one line
    // would otherwise have its password shown.
    if (strncmp(last.text(), "END ", 4) == 0)
        error(1, 0, "bad auth protocol end: %s", shown_line(last.text()).c_str());
    error(1, 0, "bad auth protocol end");
}

// Only the --allow-root repositories are served.
void require_allowed_root(AuthRequest &rq)
{
    if (root_allow_ok(rq.repository.text()))
        return;
    rq.password.wipe();
    reply("error 0 " + std::string(rq.repository.text()) + ": no such repository\n");
    syslog(LOG_DAEMON | LOG_NOTICE, "login refused for %s", rq.repository.text());
    refuse("I HATE YOU\n");
}

} // namespace

void pserver_authenticate_connection()
{
    openlog(program_name, LOG_PID, LOG_DAEMON);
    set_keepalive();

    AuthLine first;
    if (!first.read()) {
        syslog(LOG_DAEMON | LOG_NOTICE, "bad auth protocol start: EOF");
        error(1, 0, "bad auth protocol start: EOF");
    }
    AuthRequest rq;
    if (first.is("BEGIN VERIFICATION REQUEST\n")) {
        rq.verify_only = true;
    } else if (first.is("BEGIN GSSAPI REQUEST\n")) {
        // Without --allow-root the request loop would take any Root: refuse
        // here as a password login would be refused.
        if (root_allow_used() == 0)
            root_allow_ok("");
        gserver_authenticate_connection();
        return;
    } else if (!first.is("BEGIN AUTH REQUEST\n")) {
        error(1, 0, "bad auth protocol start: %s", shown_line(first.text()).c_str());
    }
    read_request(rq, first);
    require_allowed_root(rq);
    parse_config(rq.repository.text());

    ClearPassword clear(descramble(rq.password.text()));
    rq.password.wipe();
    char *host_user = check_password(rq.username.text(), clear.text, rq.repository.text());
    clear.release();
    if (host_user == nullptr) {
        syslog(LOG_DAEMON | LOG_NOTICE, "login failure (for %s)", rq.repository.text());
        refuse("I HATE YOU\n");
    }

    if (rq.verify_only) {
        free(host_user);
        reply("I LOVE YOU\n");
        exit(0);
    }
    Pserver_Repos = xstrdup(rq.repository.text());
    switch_to_user(rq.username.text(), host_user);
    free(host_user);
    reply("I LOVE YOU\n");
}

char *check_password(char *username, char *password, char *repository)
{
    // Such names would match lines that belong to no one, or to another.
    if (*username == '\0' || strchr(username, ':') != nullptr)
        return nullptr;

    Account account;
    switch (lookup_account(username, repository, &account)) {
    case Lookup::unreadable:
        return nullptr;
    case Lookup::found:
        require_system_user(username, account.host_user.c_str());
        if (!account_password_ok(account, password))
            return nullptr;
        break;
    case Lookup::none: {
        if (!system_auth)
            refuse("error 0 no such user " + std::string(username) + " in ZUBROOT/passwd\n");
        std::string hash;
        if (struct spwd *sp = getspnam(username))
            hash = sp->sp_pwdp != nullptr ? sp->sp_pwdp : "";
        else if (struct passwd *pw = getpwnam(username))
            hash = pw->pw_passwd != nullptr ? pw->pw_passwd : "";
        else
            refuse("E Fatal error, aborting.\nerror 0 " + std::string(username) +
                   ": no such user\n");
        hash = hash.substr(0, hash.find(','));
        require_system_user(username, username);
        bool ok = hash.empty() ? *password != '\0' : crypt_matches(password, hash.c_str());
        if (!ok)
            return nullptr;
        account.host_user = username;
        break;
    }
    }
    free(ZUB_Username);
    ZUB_Username = xstrdup(username);
    return xstrdup(account.host_user.c_str());
}

int check_repository_password(char *username, char *password, char *repository,
                              char **host_user_ptr)
{
    *host_user_ptr = nullptr;
    Account account;
    switch (lookup_account(username, repository, &account)) {
    case Lookup::none:
        return 0;
    case Lookup::unreadable:
        return 2;
    case Lookup::found:
        break;
    }
    if (!account_password_ok(account, password))
        return 2;
    *host_user_ptr = xstrdup(account.host_user.c_str());
    return 1;
}

void switch_to_user(const char *zub_username, const char *username)
{
    SystemUser u = require_system_user(zub_username, username);
    bool was_root = geteuid() == 0;

    // Only a server that is not the superuser may go on with its own groups.
    if (initgroups(u.name.c_str(), u.gid) < 0) {
        int err = errno;
        if (err != EPERM || was_root)
            refuse("error 0 initgroups failed: " + std::string(strerror(err)) + "\n");
    }
    if (setgid(u.gid) < 0)
        id_switch_failed(Id::group, static_cast<int>(u.gid), errno);
    if (setuid(u.uid) < 0)
        id_switch_failed(Id::user, static_cast<int>(u.uid), errno);
    verify_switch(u, was_root);

    // Hook programs and the files the server makes get the repository's
    // mask, never a world-writable one.
    umask(zubumask);

    if (ZUB_Username == nullptr)
        ZUB_Username = xstrdup(username);
    setenv("LOGNAME", u.name.c_str(), 1);
    setenv("USER", u.name.c_str(), 1);
    setenv("ZUB_USER", ZUB_Username, 1);
}
