// Edit scripts and the reconstruction of revisions: texts as vectors of
// shared lines, the application of one edit script, and the walk over an
// archive's delta texts that rebuilds (or annotates) a revision.

#include "rcs_int.h"
#include "error.h"
#include "subr.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct line *make_line(const char *text, size_t len, int has_newline, RCSVers *vers)
{
    struct line *l = static_cast<struct line *>(xmalloc(sizeof(struct line) + len));
    l->text = reinterpret_cast<char *>(l + 1);
    if (len != 0)
        memcpy(l->text, text, len);
    l->len = len;
    l->vers = vers;
    l->has_newline = has_newline;
    l->refcount = 1;
    return l;
}

void release_line(struct line *l)
{
    if (--l->refcount == 0)
        free(l);
}

// Lines in a text: one per newline, plus a last line without newline.
size_t count_lines(const char *text, size_t len)
{
    if (len == 0)
        return 0;
    size_t n = 1;
    const char *p = text, *end = text + len;
    while ((p = static_cast<const char *>(memchr(p, '\n', end - p))) != nullptr) {
        ++p;
        if (p == end)
            break;
        ++n;
    }
    return n;
}

// Splits text into new lines stored from out on; returns the number made.
size_t split_lines(const char *text, size_t len, RCSVers *vers, struct line **out)
{
    size_t n = 0;
    const char *p = text, *end = text + len;
    while (p < end) {
        const char *nl = static_cast<const char *>(memchr(p, '\n', end - p));
        if (nl == nullptr) {
            out[n++] = make_line(p, end - p, 0, vers);
            break;
        }
        out[n++] = make_line(p, nl - p, 1, vers);
        p = nl + 1;
    }
    return n;
}

enum { FRAG_ADD = 0, FRAG_DELETE = 1 };

struct deltafrag {
    int type;
    unsigned long pos;
    unsigned long nlines;
    const char *new_lines;
    size_t len;
};

// Reads a decimal number; false when there is none. Numbers too large for
// the type saturate, so that they fall outside any text.
bool read_number(const char *&p, const char *end, unsigned long *out)
{
    if (p >= end || *p < '0' || *p > '9')
        return false;
    unsigned long n = 0;
    while (p < end && *p >= '0' && *p <= '9') {
        unsigned d = *p - '0';
        n = n > (ULONG_MAX - d) / 10 ? ULONG_MAX : n * 10 + d;
        ++p;
    }
    *out = n;
    return true;
}

void join_lines(const struct linevector *lines, char **text, size_t *len)
{
    size_t size = 0;
    for (unsigned i = 0; i < lines->nlines; ++i)
        size += lines->vector[i]->len + 1;
    char *buf = static_cast<char *>(xmalloc(size));
    char *p = buf;
    for (unsigned i = 0; i < lines->nlines; ++i) {
        struct line *l = lines->vector[i];
        if (l->len != 0)
            memcpy(p, l->text, l->len);
        p += l->len;
        if (l->has_newline)
            *p++ = '\n';
    }
    *text = buf;
    *len = p - buf;
}

// Copies at most n bytes of s up to its NUL.
std::string bounded(const char *s, size_t n)
{
    size_t i = 0;
    while (i < n && s[i] != '\0')
        ++i;
    return std::string(s, i);
}

void annotate_line(const struct line *l, const RCSVers *vers)
{
    // "%-12s (%-8.8s ": the revision padded to 12, the author cut and padded to 8.
    std::string out = vers->version;
    if (out.size() < 12)
        out.append(12 - out.size(), ' ');
    std::string author = bounded(vers->author != nullptr ? vers->author : "", 8);
    author.append(8 - author.size(), ' ');
    out += " (" + author + " ";

    const char *date = vers->date != nullptr ? vers->date : "";
    const char *dot1 = strchr(date, '.');
    std::string day = "??", month = "???", year = "??";
    if (dot1 != nullptr) {
        const char *dot2 = strchr(dot1 + 1, '.');
        if (dot2 != nullptr)
            day = bounded(dot2 + 1, 2);
        month = month_printname(dot1 + 1);
        year = std::string(dot1 - date >= 2 ? dot1 - 2 : date, dot1);
    }
    out += day + "-" + month + "-" + year + "): ";
    zub_output(out.c_str(), out.size());
    if (l->len != 0)
        zub_output(l->text, l->len);
    zub_output("\n", 1);
}

} // namespace

void linevector_init(struct linevector *vec)
{
    vec->nlines = 0;
    vec->lines_alloced = 0;
    vec->vector = nullptr;
}

int linevector_add(struct linevector *vec, const char *text, size_t len, RCSVers *vers,
                   unsigned int pos)
{
    if (len == 0)
        return 1;
    if (pos > vec->nlines)
        return 0;
    size_t nnew = count_lines(text, len);
    if (nnew >= UINT_MAX / 4 - vec->nlines)
        error(1, 0, "cannot initialize line vector");
    if (vec->nlines + nnew >= vec->lines_alloced) {
        unsigned alloc = vec->lines_alloced == 0 ? 10 : vec->lines_alloced;
        while (vec->nlines + nnew >= alloc)
            alloc *= 2;
        vec->vector = static_cast<struct line **>(
            xrealloc(vec->vector, alloc * sizeof(struct line *)));
        vec->lines_alloced = alloc;
    }
    memmove(vec->vector + pos + nnew, vec->vector + pos,
            (vec->nlines - pos) * sizeof(struct line *));
    split_lines(text, len, vers, vec->vector + pos);
    vec->nlines += static_cast<unsigned int>(nnew); // bounded above
    return 1;
}

void linevector_copy(struct linevector *to, struct linevector *from)
{
    for (unsigned i = 0; i < to->nlines; ++i)
        release_line(to->vector[i]);
    to->nlines = 0;
    if (from->nlines > to->lines_alloced) {
        unsigned alloc = to->lines_alloced == 0 ? 10 : to->lines_alloced;
        while (from->nlines > alloc)
            alloc *= 2;
        free(to->vector);
        to->vector = static_cast<struct line **>(xmalloc(alloc * sizeof(struct line *)));
        to->lines_alloced = alloc;
    }
    for (unsigned i = 0; i < from->nlines; ++i) {
        to->vector[i] = from->vector[i];
        ++to->vector[i]->refcount;
    }
    to->nlines = from->nlines;
}

void linevector_free(struct linevector *vec)
{
    if (vec->vector == nullptr)
        return;
    for (unsigned i = 0; i < vec->nlines; ++i)
        release_line(vec->vector[i]);
    free(vec->vector);
    linevector_init(vec);
}

const char *month_printname(const char *month)
{
    static const char *const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    int m = 0;
    for (int i = 0; i < 3 && month[i] >= '0' && month[i] <= '9'; ++i)
        m = m * 10 + (month[i] - '0');
    if (month[0] < '0' || month[0] > '9' || m < 1 || m > 12)
        return "???";
    if (month[1] >= '0' && month[1] <= '9' && month[2] >= '0' && month[2] <= '9')
        return "???";
    return months[m - 1];
}

int apply_rcs_changes(struct linevector *orig_lines, const char *diffbuf, size_t difflen,
                      const char *name, RCSVers *addvers, RCSVers *delvers)
{
    // Parse every command first, so that a malformed script is found before
    // anything changes.
    std::vector<deltafrag> frags;
    const char *p = diffbuf, *end = diffbuf + difflen;
    while (p < end) {
        deltafrag df{};
        char op = *p++;
        if (op == 'a')
            df.type = FRAG_ADD;
        else if (op == 'd')
            df.type = FRAG_DELETE;
        else
            error(1, 0, "unrecognized operation '\\x%x' in %s",
                  static_cast<int>(static_cast<unsigned char>(op)), name);
        if (!read_number(p, end, &df.pos))
            error(1, 0, "number expected in %s", name);
        if (p >= end || *p != ' ')
            error(1, 0, "space expected in %s", name);
        ++p;
        if (!read_number(p, end, &df.nlines))
            error(1, 0, "number expected in %s", name);
        if (p >= end || *p != '\n')
            error(1, 0, "linefeed expected in %s", name);
        ++p;
        if (df.type == FRAG_ADD) {
            df.new_lines = p;
            for (unsigned long left = df.nlines; left > 0; --left) {
                const char *nl = static_cast<const char *>(memchr(p, '\n', end - p));
                if (nl == nullptr) {
                    // Only a last line without newline may end the script.
                    if (left == 1 && p < end) {
                        p = end;
                        break;
                    }
                    error(1, 0, "premature end of change in %s", name);
                }
                p = nl + 1;
            }
            df.len = p - df.new_lines;
        } else {
            // Line 0 does not exist: the wrapped position lies outside any text.
            df.pos = df.pos - 1;
        }
        frags.push_back(df);
    }

    // Check the commands against the text: inside it, ascending, not
    // overlapping. Nothing is changed when one fails.
    // Only the last line of a text may lack its newline, so a script that
    // would put such a line anywhere else does not belong to this text.
    const unsigned long nold = orig_lines->nlines;
    const bool old_last_open = nold > 0 && !orig_lines->vector[nold - 1]->has_newline;
    bool old_last_deleted = false, added_after_open = false;
    unsigned long oldidx = 0;
    size_t added = 0, deleted = 0;
    for (const deltafrag &df : frags) {
        if (df.pos > nold || df.pos < oldidx)
            return 0;
        if (df.type == FRAG_ADD) {
            oldidx = df.pos;
            added += df.nlines;
            if (df.len > 0 && df.pos != nold && df.new_lines[df.len - 1] != '\n')
                return 0;
            if (df.len > 0 && df.pos == nold && old_last_open)
                added_after_open = true;
        } else {
            if (df.nlines > nold - df.pos)
                return 0;
            oldidx = df.pos + df.nlines;
            deleted += df.nlines;
            if (df.nlines > 0 && oldidx == nold)
                old_last_deleted = true;
        }
    }
    if (added_after_open && !old_last_deleted)
        return 0;
    size_t nnew = nold - deleted + added;
    if (nnew >= UINT_MAX / 4)
        error(1, 0, "cannot initialize line vector");

    // Lines kept move from the old array to the new one without touching
    // them: only the pointers are copied, so the cost follows the script and
    // one block copy rather than every line of the text.
    struct line **vec =
        static_cast<struct line **>(xmalloc((nnew == 0 ? 1 : nnew) * sizeof(struct line *)));
    size_t slot = 0;
    oldidx = 0;
    auto copy_old_upto = [&](unsigned long upto) {
        if (upto > oldidx) {
            memcpy(vec + slot, orig_lines->vector + oldidx, (upto - oldidx) * sizeof(struct line *));
            slot += upto - oldidx;
            oldidx = upto;
        }
    };
    for (const deltafrag &df : frags) {
        copy_old_upto(df.pos);
        if (df.type == FRAG_ADD)
            slot += split_lines(df.new_lines, df.len, addvers, vec + slot);
        else {
            for (unsigned long i = df.pos; i < df.pos + df.nlines; ++i) {
                struct line *l = orig_lines->vector[i];
                // A deleted line that another vector still holds came with
                // the revision this script leads away from.
                if (delvers != nullptr && l->refcount > 1)
                    l->vers = delvers;
                release_line(l);
            }
            oldidx = df.pos + df.nlines;
        }
    }
    copy_old_upto(nold);

    free(orig_lines->vector);
    orig_lines->vector = vec;
    orig_lines->nlines = static_cast<unsigned>(slot);
    orig_lines->lines_alloced = static_cast<unsigned>(nnew == 0 ? 1 : nnew);
    return 1;
}

int rcs_change_text(const char *name, char *textbuf, size_t textlen, const char *diffbuf,
                    size_t difflen, char **retbuf, size_t *retlen)
{
    *retbuf = nullptr;
    *retlen = 0;
    struct linevector lines;
    linevector_init(&lines);
    if (!linevector_add(&lines, textbuf, textlen, nullptr, 0))
        error(1, 0, "cannot initialize line vector");
    int ret = 1;
    if (!apply_rcs_changes(&lines, diffbuf, difflen, name, nullptr, nullptr)) {
        error(0, 0, "invalid change text in %s", name);
        ret = 0;
    } else
        join_lines(&lines, retbuf, retlen);
    linevector_free(&lines);
    return ret;
}

void RCS_deltas(RCSNode *rcs, FILE *fp, struct rcsbuffer *rcsbuf, const char *version,
                enum rcs_delta_op op, char **text, size_t *len, char **log, size_t *loglen)
{
    struct rcsbuffer own_rcsbuf;
    if (fp == nullptr) {
        rcsbuf_cache_open(rcs, rcs->delta_pos, &fp, &own_rcsbuf);
        rcsbuf = &own_rcsbuf;
    }
    if (log != nullptr)
        *log = nullptr;

    struct linevector curlines, headlines, trunklines;
    linevector_init(&curlines);
    linevector_init(&headlines);
    linevector_init(&trunklines);

    const std::string want(version);
    // The revision sought first: the trunk revision where the path leaves
    // the trunk (1.21 for 1.21.4.3); cut is where it ends in want.
    size_t cut = want.find('.');
    if (cut != std::string::npos)
        cut = want.find('.', cut + 1);
    std::string branchversion = want.substr(0, cut);

    RCSVers *vers = nullptr, *prev_vers = nullptr, *trunkvers = nullptr;
    const char *next = nullptr;
    bool first = true, onbranch = false, foundhead = false;

    do {
        char *revnum;
        if (!rcsbuf_getrevnum(rcsbuf, &revnum))
            error(1, 0, "unexpected EOF reading RCS file %s", rcs->path);

        bool skip = next != nullptr && strcmp(next, revnum) != 0;
        bool isversion = false;
        if (!skip) {
            Node *node = findnode(rcs->versions, revnum);
            if (node == nullptr)
                error(1, 0, "Delta text %s without revision information in `%s'.", revnum,
                      rcs->path);
            // The full text comes first; anything else there would be taken
            // for the head's text.
            if (first && (rcs->head == nullptr || strcmp(revnum, rcs->head) != 0))
                error(1, 0, "%s does not appear to be a valid rcs file", rcs->path);
            prev_vers = vers;
            vers = static_cast<RCSVers *>(node->data);
            next = vers->next;
            isversion = branchversion == vers->version;
        }

        char *key, *value;
        for (;;) {
            if (!rcsbuf_getkey(rcsbuf, &key, &value))
                error(1, 0, "%s does not appear to be a valid rcs file", rcs->path);
            if (strcmp(key, "text") == 0)
                break;
            if (log != nullptr && isversion && want == vers->version && strcmp(key, "log") == 0) {
                if (*log != nullptr) {
                    error(0, 0, "Duplicate `log' keyword in RCS file (`%s').", rcs->path);
                    free(*log);
                }
                *log = rcsbuf_valcopy(rcsbuf, value, 0, loglen);
            }
        }
        if (value == nullptr && !rcsbuf->at_string)
            error(1, 0, "%s does not appear to be a valid rcs file", rcs->path);
        if (skip)
            continue;

        size_t vallen;
        rcsbuf_valpolish(rcsbuf, value, 0, &vallen);
        if (first) {
            first = false;
            if (!linevector_add(&curlines, value, vallen, nullptr, 0))
                error(1, 0, "invalid rcs file %s", rcs->path);
        } else if (!apply_rcs_changes(&curlines, value, vallen, rcs->path,
                                      onbranch ? vers : nullptr, onbranch ? nullptr : prev_vers))
            error(1, 0, "invalid change text in %s", rcs->path);

        if (!isversion)
            continue;
        if (branchversion == want) {
            linevector_copy(&headlines, &curlines);
            foundhead = true;
            if (onbranch) {
                // Back to the trunk below the branch point.
                onbranch = false;
                vers = trunkvers;
                next = vers->next;
                linevector_copy(&curlines, &trunklines);
            }
            continue;
        }

        // A branch point on the way to the wanted revision.
        onbranch = true;
        if (numdots(branchversion.c_str()) < 2) {
            trunkvers = vers;
            linevector_copy(&trunklines, &curlines);
            // What was learnt so far applies to the trunk above, not the branch.
            for (unsigned i = 0; i < curlines.nlines; ++i)
                curlines.vector[i]->vers = nullptr;
        }
        if (vers->branches == nullptr)
            error(1, 0, "missing expected branches in %s", rcs->path);
        if (cut == std::string::npos)
            error(1, 0, "Invalid revision number in `%s'.", rcs->path);
        size_t branch_end = want.find('.', cut + 1);
        if (branch_end == std::string::npos)
            error(1, 0, "version number confusion in %s", rcs->path);
        std::string prefix = want.substr(0, branch_end + 1);
        const char *found = nullptr;
        for (Node *p = vers->branches->list->next; p != vers->branches->list; p = p->next)
            if (strncmp(p->key, prefix.c_str(), prefix.size()) == 0) {
                found = p->key;
                break;
            }
        if (found == nullptr)
            error(1, 0, "missing expected branch in %s", rcs->path);
        next = found;
        cut = want.find('.', branch_end + 1);
        branchversion = want.substr(0, cut);
    } while (!(op == RCS_FETCH && foundhead) && next != nullptr);

    rcsbuf_cache(rcs, rcsbuf);
    if (!foundhead)
        error(1, 0, "could not find desired version %s in %s", version, rcs->path);

    if (op == RCS_ANNOTATE) {
        // Lines no older revision took over came with the oldest one walked.
        for (unsigned i = 0; i < headlines.nlines; ++i) {
            struct line *l = headlines.vector[i];
            annotate_line(l, l->vers != nullptr ? l->vers : vers);
        }
    } else
        join_lines(&headlines, text, len);

    linevector_free(&curlines);
    linevector_free(&headlines);
    linevector_free(&trunklines);
}
