// Small helpers shared by every subsystem: whole files, argument vectors,
// paths, revision-number arithmetic, the caller's name, log messages,
// backups, shell quoting and waiting for the clock.

#include "subr.h"

#include "error.h"
#include "filesubr.h"
#include "globals.h"
#include "server.h"

#include <pwd.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

// ---- Lines and files ----

int strip_trailing_newlines(char *str)
{
    size_t len = strlen(str);
    int removed = 0;
    while (len > 0 && str[len - 1] == '\n') {
        str[--len] = '\0';
        removed = 1;
    }
    return removed;
}

void get_file(const char *name, const char *fullname, const char *mode, char **buf,
              size_t *bufsize, size_t *len)
{
    FILE *e;
    size_t filesize;
    if (name == nullptr) {
        e = stdin;
        filesize = 100;
    } else {
        struct stat s;
        if (stat(name, &s) < 0)
            error(1, errno, "can't stat %s", fullname);
        filesize = static_cast<size_t>(s.st_size);
        e = open_file(name, mode);
    }

    if (*buf == nullptr || *bufsize <= filesize) {
        *bufsize = filesize + 1;
        *buf = static_cast<char *>(xrealloc(*buf, *bufsize));
    }

    size_t nread = 0;
    for (;;) {
        size_t got = fread(*buf + nread, 1, *bufsize - nread, e);
        if (ferror(e))
            error(1, errno, "can't read %s", fullname);
        nread += got;
        if (feof(e))
            break;
        if (nread == *bufsize) {
            // The file grew since it was measured: look ahead before growing.
            int c = getc(e);
            if (c == EOF)
                break;
            expand_string(buf, bufsize, *bufsize + 100);
            (*buf)[nread++] = static_cast<char>(c);
        }
    }
    if (e != stdin && fclose(e) < 0)
        error(0, errno, "cannot close %s", fullname);
    if (nread == *bufsize)
        expand_string(buf, bufsize, *bufsize + 1);
    (*buf)[nread] = '\0';
    *len = nread;
}

int yesno()
{
    fflush(stderr);
    fflush(stdout);
    int c = getchar();
    if (c == EOF)
        return 0;
    int answer = (c == 'y' || c == 'Y');
    while (c != EOF && c != '\n')
        c = getchar();
    return answer;
}

// ---- Argument vectors ----

void line2argv(int *pargc, char ***argv, char *line, const char *sepchars)
{
    size_t allocated = 1;
    *argv = static_cast<char **>(xmalloc(allocated * sizeof(char *)));
    *pargc = 0;
    char *save = nullptr;
    for (char *cp = strtok_r(line, sepchars, &save); cp; cp = strtok_r(nullptr, sepchars, &save)) {
        if (static_cast<size_t>(*pargc) == allocated) {
            allocated *= 2;
            *argv = static_cast<char **>(xrealloc(*argv, allocated * sizeof(char *)));
        }
        (*argv)[(*pargc)++] = xstrdup(cp);
    }
}

void free_names(int *pargc, char **argv)
{
    for (int i = 0; i < *pargc; ++i)
        free(argv[i]);
    free(argv);
    *pargc = 0;
}

// ---- Paths ----

int pathname_levels(const char *path)
{
    if (path == nullptr)
        return 0;
    int level = 0, max_level = 0;
    const char *p = path;
    for (;;) {
        const char *end = strchr(p, '/');
        size_t n = end ? static_cast<size_t>(end - p) : strlen(p);
        if (n == 2 && p[0] == '.' && p[1] == '.') {
            --level;
            if (-level > max_level)
                max_level = -level;
        } else if (!(n == 0 || (n == 1 && p[0] == '.'))) {
            ++level;
        }
        if (end == nullptr)
            break;
        p = end + 1;
    }
    return max_level;
}

int isabsolute(const char *filename)
{
    return filename != nullptr && filename[0] == '/';
}

void resolve_symlink(char **filename)
{
    if (filename == nullptr || *filename == nullptr)
        return;
    // A cycle of links would loop for ever; the system's own limit is 40.
    for (int hops = 0; hops < 40 && islink(*filename); ++hops) {
        char *target = xreadlink(*filename);
        if (isabsolute(target)) {
            free(*filename);
            *filename = target;
            continue;
        }
        const char *slash = strrchr(*filename, '/');
        std::string resolved = slash ? std::string(static_cast<const char *>(*filename), slash + 1) : std::string();
        resolved += target;
        free(target);
        free(*filename);
        *filename = xstrdup(resolved.c_str());
    }
}

char *backup_file(const char *filename, const char *suffix)
{
    std::string name = std::string(".#") + filename;
    if (suffix != nullptr)
        name += std::string(".") + suffix;
    if (isfile(filename))
        copy_file(filename, name.c_str());
    return xstrdup(name.c_str());
}

char *shell_escape(char *buf, const char *str)
{
    for (; *str; ++str) {
        if (strchr("$`\\\"", *str))
            *buf++ = '\\';
        *buf++ = *str;
    }
    *buf = '\0';
    return buf;
}

std::string shell_word(const char *str)
{
    bool plain = *str != '\0';
    for (const char *p = str; plain && *p != '\0'; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        plain = isalnum(c) || strchr("@%+=:,./_-", c) != nullptr;
    }
    if (plain)
        return str;
    std::string buf(2 * strlen(str) + 1, '\0');
    char *end = shell_escape(buf.data(), str);
    return "\"" + std::string(buf.data(), end) + "\"";
}

// ---- Revision numbers ----

int numdots(const char *s)
{
    int dots = 0;
    for (; *s; ++s)
        if (*s == '.')
            ++dots;
    return dots;
}

int compare_revnums(const char *rev1, const char *rev2)
{
    const char *s = rev1, *t = rev2;
    for (;;) {
        char *sn, *tn;
        unsigned long d1 = strtoul(s, &sn, 10);
        unsigned long d2 = strtoul(t, &tn, 10);
        if (d1 != d2) {
            unsigned long diff = d1 > d2 ? d1 - d2 : d2 - d1;
            int mag = diff > static_cast<unsigned long>(INT_MAX) ? INT_MAX : static_cast<int>(diff);
            return d1 > d2 ? mag : -mag;
        }
        if (*sn != '.' || *tn != '.')
            return 0;
        s = sn + 1;
        t = tn + 1;
    }
}

char *increment_revnum(const char *rev)
{
    std::string r = rev;
    size_t dot = r.rfind('.');
    size_t start = dot == std::string::npos ? 0 : dot + 1;
    size_t i = r.size();
    while (i > start && r[i - 1] == '9')
        r[--i] = '0';
    if (i == start)
        r.insert(start, 1, '1');
    else
        ++r[i - 1];
    return xstrdup(r.c_str());
}

char *gca(const char *rev1, const char *rev2)
{
    if (rev1 == nullptr || rev2 == nullptr) {
        error(0, 0, "sanity failure in gca");
        abort();
    }
    std::string g;
    const char *p1 = rev1, *p2 = rev2;
    for (;;) {
        char *e1, *e2;
        unsigned long r1 = strtoul(p1, &e1, 10);
        unsigned long r2 = strtoul(p2, &e2, 10);
        g += std::to_string(r1 < r2 ? r1 : r2);
        g += '.';
        if (r1 != r2 || *e1 != '.' || *e2 != '.')
            break;
        p1 = e1 + 1;
        p2 = e2 + 1;
    }
    g.pop_back();

    if (g.find('.') == std::string::npos) {
        // Different first fields: the ancestor is the lower trunk's revision.
        const char *s = strtoul(rev1, nullptr, 10) <= strtoul(rev2, nullptr, 10) ? rev1 : rev2;
        const char *dot = strchr(s, '.');
        if (dot == nullptr) {
            error(0, 0, "bad revisions %s or %s", rev1, rev2);
            abort();
        }
        const char *next = dot + 1;
        const char *end = strchr(next, '.');
        g += '.';
        g.append(next, end ? static_cast<size_t>(end - next) : strlen(next));
    } else {
        int dots = numdots(g.c_str());
        if (dots % 2 == 0)
            g.resize(g.rfind('.'));
    }
    return xstrdup(g.c_str());
}

// ---- Messages and names ----

char *make_message_rcslegal(const char *message)
{
    if (message == nullptr)
        message = "";
    std::string out;
    for (const char *mp = message; *mp; ++mp) {
        if (*mp == '\n')
            while (!out.empty() && (out.back() == ' ' || out.back() == '\t'))
                out.pop_back();
        out += *mp;
    }
    while (!out.empty() && isspace(static_cast<unsigned char>(out.back())))
        out.pop_back();
    if (out.empty())
        return xstrdup("*** empty log message ***");
    return xstrdup(out.c_str());
}

char *getcaller()
{
    static char *cache;
    if (ZUB_Username)
        return ZUB_Username;
    if (cache)
        return cache;

    uid_t uid = getuid();
    if (uid == 0) {
        // The superuser may be anyone; the login name tells who.
        const char *name = getlogin();
        if (name == nullptr)
            name = getenv("LOGNAME");
        if (name == nullptr)
            name = getenv("USER");
        if (name && *name) {
            cache = xstrdup(name);
            return cache;
        }
    }
    if (struct passwd *pw = getpwuid(uid)) {
        cache = xstrdup(pw->pw_name);
        return cache;
    }
    char buf[32];
    snprintf(buf, sizeof buf, "uid%lu", static_cast<unsigned long>(uid));
    cache = xstrdup(buf);
    return cache;
}

// ---- Time ----

void sleep_past(time_t desttime)
{
    while (time(nullptr) <= desttime) {
        struct timeval tv;
        gettimeofday(&tv, nullptr);
        if (tv.tv_sec > desttime) {
            // time() and file times follow a coarser clock that can lag
            // the precise one by a tick; wait until it has caught up too.
            usleep(1000);
            continue;
        }
        long s = static_cast<long>(desttime - tv.tv_sec);
        long us;
        if (tv.tv_usec > 0) {
            us = 1000000 - tv.tv_usec;
        } else {
            ++s;
            us = 0;
        }
        if (s >= 1)
            sleep(static_cast<unsigned>(s));
        else
            usleep(static_cast<useconds_t>(us));
    }
}

void late_quiet_option()
{
    if (!server_active)
        error(1, 0, "-q or -Q must be specified before \"%s\"", zub_cmd_name);
}
