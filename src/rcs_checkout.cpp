// Keyword expansion and checkout: a revision's text, with its keywords
// expanded in one of the six modes, delivered to a work file, another file,
// standard output or a callback.

#include "rcs.h"
#include "error.h"
#include "filesubr.h"
#include "server.h"
#include "subr.h"
#include "zub.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

enum keyword {
    KEYWORD_AUTHOR = 0,
    KEYWORD_DATE,
    KEYWORD_HEADER,
    KEYWORD_ID,
    KEYWORD_LOCKER,
    KEYWORD_LOG,
    KEYWORD_NAME,
    KEYWORD_RCSFILE,
    KEYWORD_REVISION,
    KEYWORD_SOURCE,
    KEYWORD_STATE
};

struct rcs_keyword {
    const char *string;
    size_t len;
};

#define KEYWORD_INIT(s) {s, sizeof(s) - 1}
const rcs_keyword keywords[] = {
    KEYWORD_INIT("Author"), KEYWORD_INIT("Date"),     KEYWORD_INIT("Header"),
    KEYWORD_INIT("Id"),     KEYWORD_INIT("Locker"),   KEYWORD_INIT("Log"),
    KEYWORD_INIT("Name"),   KEYWORD_INIT("RCSfile"),  KEYWORD_INIT("Revision"),
    KEYWORD_INIT("Source"), KEYWORD_INIT("State"),    {nullptr, 0}};
#undef KEYWORD_INIT

constexpr size_t CHECKOUT_CHUNK = 8192;

// The expanded text, assembled only once a replacement changes the length;
// the buffer becomes the caller's.
struct OutBuf {
    char *p = nullptr;
    size_t len = 0, cap = 0;
    void append(const char *s, size_t n)
    {
        if (n == 0)
            return;
        if (len + n > cap) {
            size_t c = cap == 0 ? 1024 : cap;
            while (c < len + n)
                c *= 2;
            p = static_cast<char *>(xrealloc(p, c));
            cap = c;
        }
        memcpy(p + len, s, n);
        len += n;
    }
    void append(const std::string &s) { append(s.data(), s.size()); }
};

std::string escaped(const char *value)
{
    int free_value;
    char *e = escape_keyword_value(value, &free_value);
    std::string s(e);
    if (free_value)
        free(e);
    return s;
}


std::string printable(const char *date)
{
    char *d = printable_date(date != nullptr ? date : "");
    std::string s(d);
    free(d);
    return s;
}

const char *str_or_empty(const char *s)
{
    return s != nullptr ? s : "";
}

// Writes len bytes in chunks; 0 after a short write.
bool write_chunks(FILE *fp, const char *text, size_t len)
{
    while (len > 0) {
        size_t n = len < CHECKOUT_CHUNK ? len : CHECKOUT_CHUNK;
        if (fwrite(text, 1, n, fp) != n)
            return false;
        text += n;
        len -= n;
    }
    return true;
}

// A symbolic link at the destination is replaced, not written through.
void remove_symlink(const char *name)
{
    if (islink(name) && unlink(name) < 0 && errno != ENOENT)
        error(1, errno, "cannot remove %s", name);
}

enum kflag mode_from_name(const char *name)
{
    for (int i = 0; kflags[i] != nullptr; ++i)
        if (strcmp(name, kflags[i]) == 0)
            return static_cast<enum kflag>(i);
    error(0, 0, "internal error: unsupported substitution string -k%s", name);
    return KFLAG_KV;
}

} // namespace

char *RCS_getexpand(RCSNode *rcs)
{
    return rcs->expand;
}

void RCS_setexpand(RCSNode *rcs, const char *expand)
{
    free(rcs->expand);
    rcs->expand = xstrdup(expand);
}

char *printable_date(const char *rcs_date)
{
    int year = 0, mon = 0, mday = 0, hour = 0, min = 0, sec = 0;
    sscanf(rcs_date, "%d.%d.%d.%d.%d.%d", &year, &mon, &mday, &hour, &min, &sec);
    long long y = year;
    if (y < 1900)
        y += 1900;
    char buf[128];
    snprintf(buf, sizeof buf, "%04lld/%02d/%02d %02d:%02d:%02d", y, mon, mday, hour, min, sec);
    return xstrdup(buf);
}

char *escape_keyword_value(const char *value, int *free_value)
{
    if (strpbrk(value, "\t\n $\\") == nullptr) {
        *free_value = 0;
        return const_cast<char *>(value);
    }
    std::string out;
    for (const char *p = value; *p != '\0'; ++p) {
        switch (*p) {
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case ' ': out += "\\040"; break;
        case '$': out += "\\044"; break;
        case '\\': out += "\\\\"; break;
        default: out += *p;
        }
    }
    *free_value = 1;
    return xstrdup(out.c_str());
}

void expand_keywords(RCSNode *rcs, RCSVers *ver, const char *name, const char *log,
                     size_t loglen, enum kflag expand, char *buf, size_t len, char **retbuf,
                     size_t *retlen)
{
    *retbuf = buf;
    *retlen = len;
    if (expand == KFLAG_O || expand == KFLAG_B)
        return;

    const char *locker = nullptr;
    if (expand == KFLAG_KVL) {
        Node *lock = findnode(RCS_getlocks(rcs), ver->version);
        if (lock != nullptr)
            locker = static_cast<const char *>(lock->data);
    }

    OutBuf out;
    bool rebuilt = false;
    size_t done = 0; // bytes of buf already moved into out
    const char *end = buf + len;
    char *srch = buf;

    while (srch < end) {
        char *dollar = static_cast<char *>(memchr(srch, '$', end - srch));
        if (dollar == nullptr)
            break;
        char *s = dollar + 1;
        srch = s;
        char *s2 = s;
        while (s2 < end && isalpha(static_cast<unsigned char>(*s2)))
            ++s2;
        if (s2 >= end || (*s2 != '$' && *s2 != ':'))
            continue;
        int kw = -1;
        for (int i = 0; keywords[i].string != nullptr; ++i)
            if (keywords[i].len == static_cast<size_t>(s2 - s) &&
                memcmp(keywords[i].string, s, keywords[i].len) == 0) {
                kw = i;
                break;
            }
        if (kw < 0)
            continue;
        if (*s2 == ':') {
            ++s2;
            while (s2 < end && *s2 != '$' && *s2 != '\n')
                ++s2;
            if (s2 >= end || *s2 != '$')
                continue;
        }
        // s2 is at the closing '$'.

        std::string value;
        bool has_value = true;
        if (expand == KFLAG_K)
            has_value = false;
        else {
            switch (kw) {
            case KEYWORD_AUTHOR: value = str_or_empty(ver->author); break;
            case KEYWORD_DATE: value = printable(ver->date); break;
            case KEYWORD_HEADER:
            case KEYWORD_ID: {
                const char *path = kw == KEYWORD_HEADER ? rcs->path : last_component(rcs->path);
                value = escaped(path) + " " + ver->version + " " + printable(ver->date) + " " +
                        str_or_empty(ver->author) + " " + str_or_empty(ver->state);
                if (locker != nullptr)
                    value += std::string(" ") + locker;
                break;
            }
            case KEYWORD_LOCKER:
                if (locker != nullptr)
                    value = locker;
                else
                    has_value = false;
                break;
            case KEYWORD_LOG:
            case KEYWORD_RCSFILE: value = escaped(last_component(rcs->path)); break;
            case KEYWORD_NAME:
                if (name != nullptr && !isdigit(static_cast<unsigned char>(name[0])))
                    value = name;
                else
                    has_value = false;
                break;
            case KEYWORD_REVISION: value = ver->version; break;
            case KEYWORD_SOURCE: value = escaped(rcs->path); break;
            case KEYWORD_STATE: value = str_or_empty(ver->state); break;
            }
        }

        // The part replaced: between the dollar signs, or with them in mode v.
        char *from = s, *to = s2;
        std::string rep;
        if (expand == KFLAG_V) {
            from = dollar;
            to = s2 + 1;
            if (has_value)
                rep = value;
        } else {
            rep = keywords[kw].string;
            if (expand != KFLAG_K) {
                rep += ": ";
                if (has_value)
                    rep += value;
                rep += " ";
            }
        }

        static const char checked_in[] = "checked in with -k by ";
        bool log_block = kw == KEYWORD_LOG &&
                         !(log != nullptr && loglen == sizeof checked_in - 1 &&
                           memcmp(log, checked_in, loglen) == 0);
        if (log_block) {
            if (expand != KFLAG_V) {
                to = s2 + 1;
                rep += "$";
            }
            const char *lstart = dollar;
            while (lstart > buf && lstart[-1] != '\n')
                --lstart;
            std::string leader(lstart, dollar - lstart);
            std::string stripped = leader;
            while (!stripped.empty() && stripped.back() == ' ')
                stripped.pop_back();
            rep += "\n" + leader + "Revision " + ver->version + "  " + printable(ver->date) +
                   "  " + str_or_empty(ver->author) + "\n";
            const char *lp = log != nullptr ? log : "";
            const char *lend = lp + (log != nullptr ? loglen : 0);
            while (lp < lend) {
                const char *nl = static_cast<const char *>(memchr(lp, '\n', lend - lp));
                const char *le = nl != nullptr ? nl : lend;
                if (le == lp)
                    rep += stripped;
                else
                    rep += leader + std::string(lp, le - lp);
                rep += "\n";
                lp = nl != nullptr ? nl + 1 : lend;
            }
            rep += stripped;
        }

        size_t old_len = to - from;
        if (!rebuilt && rep.size() == old_len)
            memcpy(from, rep.data(), old_len);
        else {
            if (!rebuilt) {
                rebuilt = true;
                // Room for the whole text plus a little growth at once.
                out.p = static_cast<char *>(xmalloc(len + len / 8 + 1024));
                out.cap = len + len / 8 + 1024;
            }
            out.append(buf + done, from - (buf + done));
            out.append(rep);
            done = to - buf;
        }
        // The closing '$' may open the next keyword, unless it was consumed.
        srch = (expand == KFLAG_V || log_block) ? s2 + 1 : s2;
    }

    if (rebuilt) {
        out.append(buf + done, len - done);
        *retbuf = out.p;
        *retlen = out.len;
    }
}

int RCS_checkout(RCSNode *rcs, const char *workfile, const char *rev, const char *nametag,
                 const char *options, const char *sout, RCSCHECKOUTPROC pfn, void *callerdat)
{
    if (trace)
        fprintf(stderr, "%s-> RCS_checkout (%s, %s, %s, %s, %s)\n", server_active ? "S" : " ",
                rcs->path, str_or_empty(rev), str_or_empty(nametag), str_or_empty(options),
                pfn != nullptr ? "(function)"
                : workfile != nullptr ? workfile
                : sout != nullptr ? sout
                                     : "(stdout)");

    if (noexec && !server_active && workfile != nullptr)
        return 0;

    char *resolved = nullptr;
    if (rev != nullptr && numdots(rev) % 2 == 0) {
        resolved = RCS_getbranch(rcs, rev, 1);
        if (resolved == nullptr)
            error(1, 0, "internal error: bad branch tag in checkout");
        rev = resolved;
    }

    char *text = nullptr;
    size_t len = 0;
    bool free_text = false;
    char *log = nullptr;
    size_t loglen = 0;
    struct stat sb;
    FILE *fp = nullptr;
    struct rcsbuffer rcsbuf;
    bool holding_cursor = false;

    auto finish = [&](int ret) {
        if (holding_cursor)
            rcsbuf_cache(rcs, &rcsbuf);
        if (free_text)
            free(text);
        free(log);
        free(resolved);
        return ret;
    };

    if (rev == nullptr || (rcs->head != nullptr && strcmp(rev, rcs->head) == 0)) {
        // The head's text stands in full in the archive and is used where it
        // lies in the read buffer.
        if (rcs->flags & RCSNODE_HEADER_ONLY)
            RCS_reparsercsfile(rcs, &fp, &rcsbuf);
        else
            rcsbuf_cache_open(rcs, rcs->delta_pos, &fp, &rcsbuf);
        holding_cursor = true;

        char *key, *value;
        if (!rcsbuf_getrevnum(&rcsbuf, &key))
            error(1, 0, "unexpected EOF reading %s", rcs->path);
        if (rcs->head == nullptr || strcmp(rcs->head, key) != 0)
            error(1, 0, "Expected head revision %s, found %s.", str_or_empty(rcs->head), key);
        bool got_text = false;
        while (rcsbuf_getkey(&rcsbuf, &key, &value)) {
            if (strcmp(key, "text") == 0) {
                got_text = rcsbuf.at_string != 0;
                break;
            }
            if (strcmp(key, "log") == 0) {
                if (log != nullptr) {
                    error(0, 0, "Duplicate log keyword found for head revision in RCS file.");
                    free(log);
                }
                log = rcsbuf_valcopy(&rcsbuf, value, 0, &loglen);
            }
        }
        if (!got_text) {
            error(0, 0, "internal error: cannot find head text");
            return finish(1);
        }
        rcsbuf_valpolish(&rcsbuf, value, 0, &len);
        text = value;
        if (fstat(fileno(fp), &sb) < 0)
            error(1, errno, "cannot fstat %s", rcs->path);
    } else {
        if (rcs->flags & RCSNODE_HEADER_ONLY) {
            RCS_reparsercsfile(rcs, &fp, &rcsbuf);
            if (fstat(fileno(fp), &sb) < 0)
                error(1, errno, "cannot fstat %s", rcs->path);
            RCS_deltas(rcs, fp, &rcsbuf, rev, RCS_FETCH, &text, &len, &log, &loglen);
        } else {
            if (stat(rcs->path, &sb) < 0)
                error(1, errno, "cannot stat %s", rcs->path);
            RCS_deltas(rcs, nullptr, nullptr, rev, RCS_FETCH, &text, &len, &log, &loglen);
        }
        free_text = true;
    }
    static char empty_text[1];
    if (text == nullptr)
        text = empty_text;

    enum kflag expand = KFLAG_KV;
    if (options != nullptr && options[0] != '\0')
        expand = mode_from_name(strncmp(options, "-k", 2) == 0 ? options + 2 : options);
    else if (rcs->expand != nullptr)
        expand = mode_from_name(rcs->expand);

    if (expand != KFLAG_O && expand != KFLAG_B) {
        const char *which = rev != nullptr ? rev : rcs->head;
        Node *vp = findnode(rcs->versions, which);
        if (vp == nullptr)
            error(1, 0, "internal error: no revision information for %s", which);
        char *newtext;
        size_t newlen;
        expand_keywords(rcs, static_cast<RCSVers *>(vp->data), nametag, log, loglen, expand,
                        text, len, &newtext, &newlen);
        if (newtext != text) {
            if (free_text)
                free(text);
            text = newtext;
            len = newlen;
            free_text = true;
        }
    }

    if (pfn != nullptr) {
        if (len != 0)
            pfn(callerdat, text, len);
        return finish(0);
    }

    const char *mode = expand == KFLAG_B ? "wb" : "w";
    if (workfile != nullptr) {
        remove_symlink(workfile);
        FILE *ofp = fopen(workfile, mode);
        if (ofp == nullptr && errno == EACCES && isfile(workfile) && !iswritable(workfile)) {
            xchmod(workfile, 1);
            ofp = fopen(workfile, mode);
        }
        if (ofp == nullptr) {
            error(0, errno, "cannot open %s", workfile);
            return finish(1);
        }
        int ret = 0;
        if (!write_chunks(ofp, text, len)) {
            error(0, errno, "cannot write %s", workfile);
            ret = 1;
        }
        if (fclose(ofp) != 0) {
            error(0, errno, "cannot close %s", workfile);
            return finish(1);
        }
        if (ret == 0 &&
            chmod(workfile, sb.st_mode & 07777 & ~(S_IWUSR | S_IWGRP | S_IWOTH)) < 0)
            error(0, errno, "cannot change mode of file %s", workfile);
        return finish(ret);
    }
    if (sout != nullptr) {
        remove_symlink(sout);
        FILE *ofp = fopen(sout, mode);
        if (ofp == nullptr)
            error(1, errno, "cannot open %s", sout);
        int ret = 0;
        if (!write_chunks(ofp, text, len)) {
            error(0, errno, "cannot write %s", sout);
            ret = 1;
        }
        if (fclose(ofp) != 0) {
            error(0, errno, "cannot close %s", sout);
            ret = 1;
        }
        return finish(ret);
    }
    if (expand == KFLAG_B)
        zub_output_binary(text, len);
    else if (len != 0)
        zub_output(text, len);
    return finish(0);
}
