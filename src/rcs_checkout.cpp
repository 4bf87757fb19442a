// Keyword expansion and checkout: a revision's text, with its keywords
// expanded in one of the six modes, delivered to a work file, another file,
// standard output or a callback.

#include "rcs_int.h"
#include "error.h"
#include "filesubr.h"
#include "server.h"
#include "subr.h"
#include "globals.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The values double as indexes into keywords[]: find_keyword returns a table position that
// keyword_value switches on. A new keyword must take the same place in both.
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

// The length comes from sizeof, so the argument must be a string literal; the final {nullptr, 0}
// entry ends the search loop in find_keyword.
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
    // Capacity doubles until the addition fits: with 1000 bytes held in 1024, adding 3000 grows it
    // to 4096. The struct has no destructor, so whoever takes p must free it.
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

// escape_keyword_value may return its argument itself, so the result is copied first and freed
// only when the flag says it was allocated.
std::string escaped(const char *value)
{
    int free_value;
    char *e = escape_keyword_value(value, &free_value);
    std::string s(e);
    if (free_value)
        free(e);
    return s;
}


// A missing date is treated as empty and prints as "1900/00/00 00:00:00".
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
    // A link that vanished between the test and the removal is fine; any other failure is fatal,
    // since opening the name would then follow the link.
    if (islink(name) && unlink(name) < 0 && errno != ENOENT)
        error(1, errno, "cannot remove %s", name);
}

// The keyword whose name starts at s (just after a '$'), with *closep at
// its closing '$'; -1 when the text there is no keyword.
int find_keyword(char *s, const char *end, char **closep)
{
    // All scans stop at end, so the text need not be null-terminated.
    char *s2 = s;
    while (s2 < end && isalpha(static_cast<unsigned char>(*s2)))
        ++s2;
    if (s2 >= end || (*s2 != '$' && *s2 != ':'))
        return -1;
    int kw = -1;
    // Length is compared before the bytes, so neither "Dat" nor "Dates" matches "Date". Case
    // matters too.
    for (int i = 0; keywords[i].string != nullptr; ++i)
        if (keywords[i].len == static_cast<size_t>(s2 - s) &&
            memcmp(keywords[i].string, s, keywords[i].len) == 0) {
            kw = i;
            break;
        }
    if (kw < 0)
        return -1;
    if (*s2 == ':') {
        // An old value runs to the next '$' on the same line.
        ++s2;
        while (s2 < end && *s2 != '$' && *s2 != '\n')
            ++s2;
        // An old value that is not closed on its own line disqualifies the keyword, so the text is
        // left untouched.
        if (s2 >= end || *s2 != '$')
            return -1;
    }
    *closep = s2;
    return kw;
}

// The value of keyword kw for revision ver; false when it has none.
bool keyword_value(RCSNode *rcs, RCSVers *ver, int kw, const char *name, const char *locker,
                   std::string *value)
{
    switch (kw) {
    case KEYWORD_AUTHOR: *value = str_or_empty(ver->author); break;
    case KEYWORD_DATE: *value = printable(ver->date); break;
    case KEYWORD_HEADER:
    case KEYWORD_ID: {
        // Header shows the full archive path, Id only its last component; the rest is the same.
        const char *path = kw == KEYWORD_HEADER ? rcs->path : last_component(rcs->path);
        *value = escaped(path) + " " + ver->version + " " + printable(ver->date) + " " +
                 str_or_empty(ver->author) + " " + str_or_empty(ver->state);
        if (locker != nullptr)
            *value += std::string(" ") + locker;
        break;
    }
    // expand_keywords sets locker only in mode kvl, so in the other modes this keyword has no
    // value.
    case KEYWORD_LOCKER:
        if (locker == nullptr)
            return false;
        *value = locker;
        break;
    // For Log this is only the file name between the dollar signs; log_block supplies the message
    // after them.
    case KEYWORD_LOG:
    case KEYWORD_RCSFILE: *value = escaped(last_component(rcs->path)); break;
    case KEYWORD_NAME:
        // A name starting with a digit is a revision number such as "1.4" rather than a tag, and
        // gives no value.
        if (name == nullptr || isdigit(static_cast<unsigned char>(name[0])))
            return false;
        *value = name;
        break;
    case KEYWORD_REVISION: *value = ver->version; break;
    case KEYWORD_SOURCE: *value = escaped(rcs->path); break;
    case KEYWORD_STATE: *value = str_or_empty(ver->state); break;
    }
    return true;
}

// What follows an expanded $Log$: the revision line and the log message,
// each line behind the comment leader (the text before the '$' on its line).
std::string log_block(RCSVers *ver, const char *buf, const char *dollar, const char *log,
                      size_t loglen)
{
    const char *lstart = dollar;
    while (lstart > buf && lstart[-1] != '\n')
        --lstart;
    // For a line " * $Log$" the leader is " * " and the stripped form " *". The latter serves
    // where nothing follows, so that no trailing blanks are produced.
    std::string leader(lstart, dollar - lstart);
    std::string stripped = leader;
    while (!stripped.empty() && stripped.back() == ' ')
        stripped.pop_back();
    std::string rep = "\n" + leader + "Revision " + ver->version + "  " + printable(ver->date) +
                      "  " + str_or_empty(ver->author) + "\n";
    const char *lp = log != nullptr ? log : "";
    const char *lend = lp + (log != nullptr ? loglen : 0);
    // With leader " * ", the message "a\n\nb" becomes " * a", " *" and " * b". A last line without
    // a newline still gets one.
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
    // The closing leader stands before whatever followed the keyword on its original line, so that
    // the rest stays inside the comment.
    return rep + stripped;
}

// The position of the name in kflags is its enum value, so both must keep the same order. An
// unknown name is reported and treated as kv.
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

// The old string is freed before the new one is copied, so expand must not be the pointer that
// RCS_getexpand returned.
void RCS_setexpand(RCSNode *rcs, const char *expand)
{
    free(rcs->expand);
    rcs->expand = xstrdup(expand);
}

// Years below 1900 are taken as offsets from it: "99.01.02.03.04.05" gives "1999/01/02 03:04:05",
// while 2004 stays 2004. Fields that can't be read count as 0. The caller frees the result.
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

// A value with nothing to escape is returned as it is, with *free_value 0; otherwise the caller
// frees a new string. Escaping keeps a path one word and free of '$', which would end the keyword
// early: "a b" becomes "a\040b".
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

// On return *retbuf is either buf itself, unchanged or edited in place, or a new buffer that the
// caller must free. Callers tell the cases apart by comparing pointers, and buf must be writable.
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
        // Searching resumes right behind this '$' when no keyword follows, so in "$$Id$" the
        // second dollar sign still opens one.
        srch = s;
        char *s2;
        int kw = find_keyword(s, end, &s2);
        if (kw < 0)
            continue;

        std::string value;
        bool has_value =
            expand != KFLAG_K && keyword_value(rcs, ver, kw, name, locker, &value);

        // The part replaced: between the dollar signs, or with them in mode v.
        char *from = s, *to = s2;
        std::string rep;
        // In mode v a keyword without a value disappears altogether, dollar signs included.
        if (expand == KFLAG_V) {
            from = dollar;
            to = s2 + 1;
            if (has_value)
                rep = value;
        } else {
            // In mode kv "$Revision$" becomes "$Revision: 1.4 $", and a Name without a value
            // "$Name:  $" with two blanks. Mode k keeps just the name, so an old value is dropped:
            // "$Id: x $" becomes "$Id$".
            rep = keywords[kw].string;
            if (expand != KFLAG_K) {
                rep += ": ";
                if (has_value)
                    rep += value;
                rep += " ";
            }
        }

        static const char checked_in[] = "checked in with -k by ";
        // The block is left out only when the message is exactly this text. Mode k gets it as
        // well, and a null log still yields the revision line.
        bool with_log = kw == KEYWORD_LOG &&
                         !(log != nullptr && loglen == sizeof checked_in - 1 &&
                           memcmp(log, checked_in, loglen) == 0);
        if (with_log) {
            // The block has to follow the closing '$', so that character becomes part of the
            // replacement. In mode v it already lies inside the replaced range.
            if (expand != KFLAG_V) {
                to = s2 + 1;
                rep += "$";
            }
            rep += log_block(ver, buf, dollar, log, loglen);
        }

        // An equal length, as when 1.4 turns into 1.5, is patched in place without allocating.
        // Once out exists everything goes there, because earlier changes are no longer in buf.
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
            // First the untouched stretch since the last replacement, then the new text; done then
            // skips the old keyword.
            out.append(buf + done, from - (buf + done));
            out.append(rep);
            done = to - buf;
        }
        // The closing '$' may open the next keyword, unless it was consumed.
        srch = (expand == KFLAG_V || with_log) ? s2 + 1 : s2;
    }

    if (rebuilt) {
        out.append(buf + done, len - done);
        *retbuf = out.p;
        *retlen = out.len;
    }
}

namespace {

// A revision's text on its way out: where it lies, who owns it, and the
// archive's cursor while the head's text is still inside its buffer.
struct FetchedText {
    char *text = nullptr;
    size_t len = 0;
    // Set only when text is a separate heap block; the head's text in the read buffer must not be
    // freed.
    bool owned = false;
    char *log = nullptr;
    size_t loglen = 0;
    struct stat sb;
    FILE *fp = nullptr;
    struct rcsbuffer rcsbuf;
    bool holding_cursor = false;
};

// The head's text, used where it lies in the read buffer: the archive holds
// it in full, so no script is applied and nothing is copied. false (after a
// message) when the delta text has no text.
bool fetch_head(RCSNode *rcs, FetchedText *ft)
{
    // A node with only its header parsed is read again in full, which also yields the cursor.
    // Otherwise delta_pos leads straight to the first delta text.
    if (rcs->flags & RCSNODE_HEADER_ONLY)
        RCS_reparsercsfile(rcs, &ft->fp, &ft->rcsbuf);
    else
        rcsbuf_cache_open(rcs, rcs->delta_pos, &ft->fp, &ft->rcsbuf);
    // Set before anything can go wrong, so that a failed fetch also hands the cursor back through
    // finish.
    ft->holding_cursor = true;

    char *key, *value;
    if (!rcsbuf_getrevnum(&ft->rcsbuf, &key))
        error(1, 0, "unexpected EOF reading %s", rcs->path);
    // The head's delta text must be the first one; anything else means that the tree and the texts
    // disagree.
    if (rcs->head == nullptr || strcmp(rcs->head, key) != 0)
        error(1, 0, "Expected head revision %s, found %s.", str_or_empty(rcs->head), key);
    bool got_text = false;
    while (rcsbuf_getkey(&ft->rcsbuf, &key, &value)) {
        if (strcmp(key, "text") == 0) {
            // "text" without an @-string is no text at all.
            got_text = ft->rcsbuf.at_string != 0;
            break;
        }
        if (strcmp(key, "log") == 0) {
            if (ft->log != nullptr) {
                error(0, 0, "Duplicate log keyword found for head revision in RCS file.");
                free(ft->log);
            }
            // The log is copied because reading goes on past it. The text is the last value read,
            // so it can stay in the buffer.
            ft->log = rcsbuf_valcopy(&ft->rcsbuf, value, 0, &ft->loglen);
        }
    }
    if (!got_text) {
        error(0, 0, "internal error: cannot find head text");
        return false;
    }
    rcsbuf_valpolish(&ft->rcsbuf, value, 0, &ft->len);
    ft->text = value;
    if (fstat(fileno(ft->fp), &ft->sb) < 0)
        error(1, errno, "cannot fstat %s", rcs->path);
    return true;
}

// Any other revision, rebuilt from the delta texts into a new copy.
void fetch_other(RCSNode *rcs, const char *rev, FetchedText *ft)
{
    if (rcs->flags & RCSNODE_HEADER_ONLY) {
        FILE *fp;
        struct rcsbuffer rcsbuf;
        RCS_reparsercsfile(rcs, &fp, &rcsbuf);
        if (fstat(fileno(fp), &ft->sb) < 0)
            error(1, errno, "cannot fstat %s", rcs->path);
        RCS_deltas(rcs, fp, &rcsbuf, rev, RCS_FETCH, &ft->text, &ft->len, &ft->log, &ft->loglen);
    } else {
        // The text comes from RCS_deltas, but the work file also needs the archive's mode, hence
        // the separate stat.
        if (stat(rcs->path, &ft->sb) < 0)
            error(1, errno, "cannot stat %s", rcs->path);
        RCS_deltas(rcs, nullptr, nullptr, rev, RCS_FETCH, &ft->text, &ft->len, &ft->log,
                   &ft->loglen);
    }
    ft->owned = true;
}

// Writes the text to the open stream ofp of name and closes it; 0, or 1
// after a message.
int write_and_close(FILE *ofp, const char *name, const char *text, size_t len)
{
    int ret = 0;
    if (!write_chunks(ofp, text, len)) {
        error(0, errno, "cannot write %s", name);
        ret = 1;
    }
    // The stream is closed even after a failed write, and a failed close counts as an error
    // because buffered bytes may reach the disk only then.
    if (fclose(ofp) != 0) {
        error(0, errno, "cannot close %s", name);
        ret = 1;
    }
    return ret;
}

int deliver_to_workfile(const char *workfile, const char *mode, const FetchedText &ft)
{
    remove_symlink(workfile);
    FILE *ofp = fopen(workfile, mode);
    // Work files are delivered without write bits, so an earlier checkout commonly makes the first
    // open fail. Such a file is made writable and the open is tried once more.
    if (ofp == nullptr && errno == EACCES && isfile(workfile) && !iswritable(workfile)) {
        xchmod(workfile, 1);
        ofp = fopen(workfile, mode);
    }
    if (ofp == nullptr) {
        error(0, errno, "cannot open %s", workfile);
        return 1;
    }
    if (write_and_close(ofp, workfile, ft.text, ft.len) != 0)
        return 1;
    // The work file takes the archive's mode without any write bit.
    if (chmod(workfile, ft.sb.st_mode & 07777 & ~(S_IWUSR | S_IWGRP | S_IWOTH)) < 0)
        error(0, errno, "cannot change mode of file %s", workfile);
    return 0;
}

// Unlike a work file, this target keeps its own mode, and failing to open it ends the program.
int deliver_to_sout(const char *sout, const char *mode, const FetchedText &ft)
{
    remove_symlink(sout);
    FILE *ofp = fopen(sout, mode);
    if (ofp == nullptr)
        error(1, errno, "cannot open %s", sout);
    return write_and_close(ofp, sout, ft.text, ft.len);
}

} // namespace

// The first destination given wins, in the order pfn, workfile, sout, standard output. Returns 0,
// or 1 after a message; broken archives and unknown revisions are fatal.
int RCS_checkout(RCSNode *rcs, const char *workfile, const char *rev, const char *nametag,
                 const char *options, const char *sout, RCSCHECKOUTPROC pfn, void *callerdat)
{
    if (trace)
        trace_line("RCS_checkout (%s, %s, %s, %s, %s)", rcs->path, str_or_empty(rev),
                   str_or_empty(nametag), str_or_empty(options),
                   pfn != nullptr        ? "(function)"
                   : workfile != nullptr ? workfile
                   : sout != nullptr     ? sout
                                         : "(stdout)");

    // Only work files are held back under noexec. Other targets are still served, which
    // RCS_checkin needs for the temporary file it diffs against.
    if (noexec && !server_active && workfile != nullptr)
        return 0;

    char *resolved = nullptr;
    // An even number of dots names a branch, so "1.4.2", or a bare "1", is replaced by its tip.
    // rev then points into resolved, which must live until finish.
    if (rev != nullptr && numdots(rev) % 2 == 0) {
        resolved = RCS_getbranch(rcs, rev, 1);
        if (resolved == nullptr)
            error(1, 0, "internal error: bad branch tag in checkout");
        rev = resolved;
    }

    FetchedText ft;
    // The head's cursor goes back into the cache only once its text is out.
    auto finish = [&](int ret) {
        if (ft.holding_cursor)
            rcsbuf_cache(rcs, &ft.rcsbuf);
        if (ft.owned)
            free(ft.text);
        free(ft.log);
        free(resolved);
        return ret;
    };

    if (rev == nullptr || (rcs->head != nullptr && strcmp(rev, rcs->head) == 0)) {
        if (!fetch_head(rcs, &ft))
            return finish(1);
    } else
        fetch_other(rcs, rev, &ft);
    static char empty_text[1];
    if (ft.text == nullptr)
        ft.text = empty_text;

    // The caller's option comes first, then the archive's own mode, then kv. The option may come
    // with or without its prefix: "-kb" and "b" are the same.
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
        expand_keywords(rcs, static_cast<RCSVers *>(vp->data), nametag, ft.log, ft.loglen, expand,
                        ft.text, ft.len, &newtext, &newlen);
        // A different pointer means a new heap buffer. The old text is freed only if it was owned;
        // a head text goes back with its cursor.
        if (newtext != ft.text) {
            if (ft.owned)
                free(ft.text);
            ft.text = newtext;
            ft.len = newlen;
            ft.owned = true;
        }
    }

    const char *mode = expand == KFLAG_B ? "wb" : "w";
    if (pfn != nullptr) {
        // The callback is not called for an empty text, and it must not keep the pointer, since
        // finish gives the text up right afterwards.
        if (ft.len != 0)
            pfn(callerdat, ft.text, ft.len);
        return finish(0);
    }
    if (workfile != nullptr)
        return finish(deliver_to_workfile(workfile, mode, ft));
    if (sout != nullptr)
        return finish(deliver_to_sout(sout, mode, ft));
    // An empty text is not passed to zub_output, where the check-in code uses length 0 for a
    // terminated string.
    if (expand == KFLAG_B)
        zub_output_binary(ft.text, ft.len);
    else if (ft.len != 0)
        zub_output(ft.text, ft.len);
    return finish(0);
}
