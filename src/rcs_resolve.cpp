// Resolution of revision numbers, tags, branch tags, magic branch numbers
// and dates to revisions of one archive; the symbols and locks lists; the
// syntax checks of tags, revisions and keyword modes.

#include "rcs_int.h"
#include "error.h"
#include "filesubr.h"
#include "subr.h"
#include "globals.h"
#include "getdate.h"
#include "rcs_callbacks.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

// The accepted keyword modes, without the "-k" that RCS_check_kflag puts in front. The closing
// nullptr ends its search loop, so a new mode goes before it.
const char *const kflags[] = {"kv", "kvl", "k", "v", "o", "b", nullptr};

// Printed by usage when RCS_check_kflag refuses a mode. The modes listed here and those in kflags
// are separate tables and have to be changed together.
const char *const keyword_usage[] = {
    "%s %s: invalid RCS keyword expansion mode\n",
    "Valid expansion modes include:\n",
    "   -kkv\tGenerate keywords using the default form.\n",
    "   -kkvl\tLike -kkv, except locker's name inserted.\n",
    "   -kk\tGenerate only keyword names in keyword strings.\n",
    "   -kv\tGenerate only keyword values in keyword strings.\n",
    "   -ko\tGenerate the old keyword string (no changes from checked in file).\n",
    "   -kb\tGenerate binary file unmodified (merges not allowed) (RCS 5.7).\n",
    "(Specify the --help global option for a list of other help options)\n",
    nullptr};

namespace {

// The magic number RCS_magicrev is testing.
std::string check_rev;

// More steps than an archive has revisions mean its chain loops.
unsigned long chain_limit(RCSNode *rcs)
{
    // Starting at 1 puts the bound one above the number of revisions, so a sound chain that holds
    // every revision is still walked to its end. With 5 revisions a walk may take 6 steps. The
    // walkers treat running out of steps like not finding the revision, so a looped archive cannot
    // hang them.
    unsigned long n = 1;
    if (rcs->versions != nullptr)
        for (Node *p = rcs->versions->list->next; p != rcs->versions->list; p = p->next)
            ++n;
    return n;
}

// Tells a revision number from a tag name. RCS_check_tag demands a letter in front, so a valid tag
// cannot be mistaken for a number. An empty string counts as a name.
bool starts_with_digit(const char *s)
{
    return isdigit(static_cast<unsigned char>(s[0])) != 0;
}

bool begins_with_branch(const char *rev, const char *branch)
{
    // The dot after the prefix is required, or branch 1.4.2 would also claim 1.4.20.1.
    size_t n = strlen(branch);
    return strncmp(rev, branch, n) == 0 && rev[n] == '.';
}

// The first revision of branch among vers's branches, or NULL.
const char *branch_entry(RCSVers *vers, const char *branch)
{
    if (vers->branches == nullptr)
        return nullptr;
    // The keys are the first revisions of the branches, so for branch 1.4.2 this typically finds
    // 1.4.2.1. The result points into the node's list and must be copied before it is handed to a
    // caller who frees it.
    for (Node *p = vers->branches->list->next; p != vers->branches->list; p = p->next)
        if (begins_with_branch(p->key, branch))
            return p->key;
    return nullptr;
}

// 1.4.0.2 and the like: an odd number of dots, at least three, and 0 as
// the second-to-last field.
bool is_magic(const char *rev)
{
    int dots = numdots(rev);
    if (dots < 3 || dots % 2 == 0)
        return false;
    const char *last = strrchr(rev, '.');
    return last - rev >= 2 && last[-1] == '0' && last[-2] == '.';
}

// 1.4.0.2 -> 1.4.2
std::string magic_to_branch(const char *rev)
{
    std::string s(rev);
    size_t last = s.rfind('.');
    return s.substr(0, last - 2) + s.substr(last);
}

std::string branch_point_of(const std::string &branch)
{
    // 1.4.2 gives 1.4. A number without a dot gives an empty string, which RCS_getdatebranch takes
    // as "not a side branch".
    size_t dot = branch.rfind('.');
    return dot == std::string::npos ? std::string() : branch.substr(0, dot);
}

// A walklist procedure that compares one tag's value with check_rev. RCS_magicrev has to set
// check_rev before each walk, and a nonzero result means the number is taken.
int checkmagic_proc(Node *p, void *)
{
    return p->data != nullptr && check_rev == static_cast<const char *>(p->data) ? 1 : 0;
}

bool is_space(char c)
{
    // A blank or a character code from 8 to 13. Where char is signed, bytes above 127 are negative
    // and fail the range test, so they count as part of a name.
    return c == ' ' || (c >= 8 && c <= 13);
}

// The revision tag names, or NULL.
char *translate_symtag(RCSNode *rcs, const char *tag)
{
    // The symbols exist in one of two forms: the split list once RCS_symbols has run, or the raw
    // value before that. Both paths return a fresh copy that the caller frees.
    rcs_ensure_parsed(rcs);
    if (rcs->symbols != nullptr) {
        // Once the list exists it decides alone, because RCS_symbols has then released the raw
        // value.
        Node *p = findnode(rcs->symbols, tag);
        return p == nullptr ? nullptr : xstrdup(static_cast<const char *>(p->data));
    }
    // An empty tag must stop here: strchr for '\0' finds the end of the text, not an entry.
    if (rcs->symbols_data == nullptr || tag[0] == '\0')
        return nullptr;
    // Search the raw value, saving the split for a single lookup.
    size_t len = strlen(tag);
    const char *data = rcs->symbols_data;
    const char *cp = data;
    while ((cp = strchr(cp, tag[0])) != nullptr) {
        // A hit counts when it starts an entry and the name is followed by ':'. Looking for "rel"
        // in "xrel:1.1 rel2:1.2 rel:1.3", the first entry fails at its start, the second at the
        // colon, and the third gives 1.3.
        if ((cp == data || is_space(cp[-1])) && strncmp(cp, tag, len) == 0 && cp[len] == ':') {
            const char *v = cp + len + 1;
            const char *e = v;
            while (*e != '\0' && !is_space(*e))
                ++e;
            return xstrdup(std::string(v, e - v).c_str());
        }
        // After a miss the rest of the entry is skipped, so the search goes on at the start of the
        // next one and not inside this name or its number. The test against before ends the loop
        // if nothing was skipped.
        const char *before = cp;
        while (*cp != '\0' && !is_space(*cp))
            ++cp;
        while (*cp != '\0' && is_space(*cp))
            ++cp;
        if (*cp == '\0' || cp == before)
            break;
    }
    return nullptr;
}

} // namespace

// Splitters of the raw symbols and locks values (rcs.cpp).
void do_symbols(List *list, char *val);
void do_locks(List *list, char *val);

// The entry point that picks a resolver by what is given: tag and date, tag, date, or neither,
// which means the head. *simple_tag is cleared first, so it is 0 on every path except where
// RCS_gettag finds an exact revision.
char *RCS_getversion(RCSNode *rcs, const char *tag, const char *date, int force_tag_match,
                     int *simple_tag)
{
    if (simple_tag != nullptr)
        *simple_tag = 0;
    if (tag != nullptr && date != nullptr) {
        // A date can select among revisions of a branch, but a tag on a single revision leaves
        // nothing to select, so that combination gives NULL.
        if (!RCS_nodeisbranch(rcs, tag))
            return nullptr;
        // RCS_whatbranch looks its argument up as a tag name, so a number is copied here instead.
        // Either way branch is allocated and freed below.
        char *branch = starts_with_digit(tag) ? xstrdup(tag) : RCS_whatbranch(rcs, tag);
        if (branch == nullptr)
            return nullptr;
        char *rev = RCS_getdatebranch(rcs, date, branch);
        free(branch);
        return rev;
    }
    if (tag != nullptr)
        return RCS_gettag(rcs, tag, force_tag_match, simple_tag);
    if (date != nullptr)
        return RCS_getdate(rcs, date, force_tag_match);
    return RCS_head(rcs);
}

// Turns a tag or number into a revision. When nothing matches, force_tag_match decides the
// outcome: NULL if set, the head revision if not.
char *RCS_gettag(RCSNode *rcs, const char *symtag, int force_tag_match, int *simple_tag)
{
    if (strcmp(symtag, "HEAD") == 0)
        return RCS_head(rcs);

    std::string num;
    if (starts_with_digit(symtag))
        num = symtag;
    else {
        char *tag = translate_symtag(rcs, symtag);
        if (tag == nullptr)
            return force_tag_match ? nullptr : RCS_head(rcs);
        num = tag;
        free(tag);
        if (is_magic(num.c_str())) {
            std::string branch = magic_to_branch(num.c_str());
            char *rev = RCS_getbranch(rcs, branch.c_str(), 1);
            if (rev != nullptr)
                return rev;
            // No revision on the branch yet: it stands for its branch point.
            return xstrdup(branch_point_of(branch).c_str());
        }
    }

    // Trailing dots are dropped before the dots are counted, since "1.4." would otherwise have an
    // even count and pass for a branch.
    while (!num.empty() && num.back() == '.')
        num.pop_back();

    if (numdots(num.c_str()) % 2 == 0)
        return RCS_getbranch(rcs, num.c_str(), force_tag_match);

    rcs_ensure_parsed(rcs);
    if (rcs_find_vers(rcs, num.c_str()) != nullptr) {
        if (simple_tag != nullptr)
            *simple_tag = 1;
        return xstrdup(num.c_str());
    }
    return force_tag_match ? nullptr : RCS_head(rcs);
}

// Unlike RCS_gettag, this keeps a branch as a branch: a branch number comes back as given or in
// its magic form, and a tag gives its stored value even when that is magic. A number that cannot
// be matched is fatal, while an unknown tag gives NULL.
char *RCS_tag2rev(RCSNode *rcs, char *tag)
{
    if (RCS_valid_rev(tag)) {
        if (RCS_exist_rev(rcs, tag))
            return xstrdup(tag);
        // RCS_exist_rev has already accepted revisions and numbers held by a tag. What remains
        // with an odd number of dots names no revision, so only branch numbers go on.
        int dots = numdots(tag);
        if (dots % 2 == 1)
            error(1, 0, "revision `%s' does not exist", tag);
        // This lookup merely proves that the branch has a revision. The answer is the branch
        // number itself, so the revision found is freed.
        char *rev = RCS_getbranch(rcs, tag, 1);
        if (rev != nullptr) {
            free(rev);
            return xstrdup(tag);
        }
        if (dots == 0)
            error(1, 0, "revision `%s' does not exist", tag);
        // A branch without revisions is known only by its magic number.
        std::string t(tag);
        size_t last = t.rfind('.');
        std::string magic = t.substr(0, last) + ".0" + t.substr(last);
        List *symbols = RCS_symbols(rcs);
        if (walklist(symbols, findtag, const_cast<char *>(magic.c_str())) > 0)
            return xstrdup(magic.c_str());
        error(1, 0, "revision `%s' does not exist", tag);
    }
    RCS_check_tag(tag);
    if (strcmp(tag, "HEAD") == 0)
        return RCS_head(rcs);
    return translate_symtag(rcs, tag);
}

// A default branch in the archive takes precedence over the trunk head. The forced match matters:
// RCS_getbranch falls back to this function when not forced, so passing 0 here could make the two
// call each other without end.
char *RCS_head(RCSNode *rcs)
{
    if (rcs->branch != nullptr)
        return RCS_getbranch(rcs, rcs->branch, 1);
    return xstrdup(rcs->head);
}

// Finds the newest revision of a branch. The two cases walk in opposite directions: next leads
// from the head to older trunk revisions, but from the first revision of a side branch to newer
// ones.
char *RCS_getbranch(RCSNode *rcs, const char *tag, int force_tag_match)
{
    rcs_ensure_parsed(rcs);
    unsigned long limit = chain_limit(rcs);

    if (strchr(tag, '.') == nullptr) {
        // The trunk series N: the newest revision N.x on the trunk.
        std::string prefix = std::string(tag) + ".";
        // The first match is the newest. With head 2.3 and tag 1, the walk passes the 2.x
        // revisions and stops at the first 1.x. The dot in prefix keeps series 1 from matching
        // 10.4.
        const char *rev = rcs->head;
        for (unsigned long steps = 0; rev != nullptr && steps < limit; ++steps) {
            RCSVers *vers = rcs_find_vers(rcs, rev);
            if (vers == nullptr)
                break;
            if (strncmp(rev, prefix.c_str(), prefix.size()) == 0)
                return xstrdup(rev);
            rev = vers->next;
        }
    } else {
        // For 1.4.2 the record of 1.4 lists the branch's first revision, and the one without a
        // next is its tip. A missing record or a loop leaves the walk without a result and leads
        // to the fallback below.
        std::string bp = branch_point_of(tag);
        RCSVers *vers = rcs_find_vers(rcs, bp.c_str());
        const char *first = vers == nullptr ? nullptr : branch_entry(vers, tag);
        if (first != nullptr) {
            RCSVers *cur = rcs_find_vers(rcs, first);
            for (unsigned long steps = 0; cur != nullptr && steps < limit; ++steps) {
                if (cur->next == nullptr)
                    return xstrdup(cur->version);
                cur = rcs_find_vers(rcs, cur->next);
            }
        }
    }
    return force_tag_match ? nullptr : RCS_head(rcs);
}

// Gives the tip of the branch rev names or lies on, or NULL when there is none.
char *RCS_branch_head(RCSNode *rcs, char *rev)
{
    if (RCS_nodeisbranch(rcs, rev)) {
        if (starts_with_digit(rev))
            return RCS_getbranch(rcs, rev, 1);
        char *branch = RCS_whatbranch(rcs, rev);
        if (branch == nullptr)
            return nullptr;
        char *r = RCS_getbranch(rcs, branch, 1);
        free(branch);
        return r;
    }
    char *num = starts_with_digit(rev) ? xstrdup(rev) : translate_symtag(rcs, rev);
    if (num == nullptr)
        return nullptr;
    char *branch = truncate_revnum(num);
    free(num);
    char *r = RCS_getbranch(rcs, branch, 1);
    free(branch);
    return r;
}

// Finds the revision current at date, trying the default branch, then the trunk, then branch
// 1.1.1. The date must be in archive form, since RCS_datecmp compares text.
char *RCS_getdate(RCSNode *rcs, const char *date, int force_tag_match)
{
    if (rcs->branch != nullptr) {
        char *rev = RCS_getdatebranch(rcs, date, rcs->branch);
        if (rev != nullptr)
            return rev;
    }
    rcs_ensure_parsed(rcs);

    RCSVers *candidate = nullptr, *last = nullptr;
    if (rcs->head == nullptr)
        error(0, 0, "%s: no head revision", rcs->path);
    else if (rcs_find_vers(rcs, rcs->head) == nullptr)
        error(0, 0, "%s: head revision %s doesn't exist", rcs->path, rcs->head);
    else {
        unsigned long limit = chain_limit(rcs);
        RCSVers *vers = rcs_find_vers(rcs, rcs->head);
        // Going from the head to older revisions, the first one not newer than date is the answer.
        // last keeps the oldest revision reached, for the fallback at the end.
        for (unsigned long steps = 0; vers != nullptr && steps < limit; ++steps) {
            last = vers;
            if (RCS_datecmp(vers->date, date) <= 0) {
                candidate = vers;
                break;
            }
            if (vers->next == nullptr)
                break;
            vers = rcs_find_vers(rcs, vers->next);
        }
    }

    if (candidate != nullptr) {
        // Only 1.1 needs a further look, because the vendor branch starts from it and may hold a
        // later revision that was current at that date.
        if (strcmp(candidate->version, "1.1") != 0)
            return xstrdup(candidate->version);
        // 1.1 and the first vendor revision of one import share their date;
        // a differing date means 1.1 was committed before any import.
        RCSVers *vendor = rcs_find_vers(rcs, "1.1.1.1");
        if (vendor != nullptr) {
            if (strcmp(vendor->date, candidate->date) != 0)
                return xstrdup("1.1");
            last = vendor;
        }
    }

    // This returns the last 1.1.1.x not newer than date, or 1.1 itself when only the branch point
    // is old enough.
    char *rev = RCS_getdatebranch(rcs, date, "1.1.1");
    if (rev != nullptr)
        return rev;

    // Reached when nothing is old enough for date. Without force_tag_match the oldest trunk
    // revision reached is given; with it the date must still fit, otherwise the result is NULL.
    if (last != nullptr && (!force_tag_match || RCS_datecmp(last->date, date) <= 0))
        return xstrdup(last->version);
    return nullptr;
}

// The latest revision on branch that is not newer than date, with the branch point standing in
// when the branch had none yet. A trunk series such as "1" has no branch point and gives NULL.
char *RCS_getdatebranch(RCSNode *rcs, const char *date, const char *branch)
{
    rcs_ensure_parsed(rcs);
    std::string bp = branch_point_of(branch);
    if (bp.empty())
        return nullptr;
    RCSVers *vers = rcs_find_vers(rcs, bp.c_str());
    if (vers == nullptr)
        return nullptr;
    const char *result = RCS_datecmp(vers->date, date) <= 0 ? vers->version : nullptr;

    const char *first = branch_entry(vers, branch);
    if (first != nullptr) {
        unsigned long limit = chain_limit(rcs);
        RCSVers *cur = rcs_find_vers(rcs, first);
        for (unsigned long steps = 0; cur != nullptr && steps < limit; ++steps) {
            // Side branches run from old to new, so the walk stops at the first revision that is
            // too new and keeps the one before it.
            if (RCS_datecmp(cur->date, date) > 0)
                break;
            result = cur->version;
            if (cur->next == nullptr)
                break;
            cur = rcs_find_vers(rcs, cur->next);
        }
    }
    return xstrdup(result);
}

// A number is judged by its dots alone, so rcs may be NULL for it. A tag name without an archive
// counts as no branch.
int RCS_isbranch(RCSNode *rcs, const char *rev)
{
    if (starts_with_digit(rev))
        return numdots(rev) % 2 == 0;
    return rcs == nullptr ? 0 : RCS_nodeisbranch(rcs, rev);
}

int RCS_nodeisbranch(RCSNode *rcs, const char *rev)
{
    if (starts_with_digit(rev))
        return numdots(rev) % 2 == 0;
    char *version = translate_symtag(rcs, rev);
    if (version == nullptr)
        return 0;
    int ret = numdots(version) % 2 == 0 || is_magic(version);
    free(version);
    return ret;
}

char *RCS_whatbranch(RCSNode *rcs, const char *rev)
{
    if (rcs == nullptr)
        return nullptr;
    char *version = translate_symtag(rcs, rev);
    if (version == nullptr)
        return nullptr;
    if (numdots(version) % 2 == 0)
        return version;
    char *ret = is_magic(version) ? xstrdup(magic_to_branch(version).c_str()) : nullptr;
    free(version);
    return ret;
}

char *RCS_magicrev(RCSNode *rcs, char *rev)
{
    List *symbols = RCS_symbols(rcs);
    // Only even numbers are tried, so odd branches such as the 1.1.1 that RCS_getdate consults are
    // not handed out.
    for (unsigned long n = 2;; n += 2) {
        std::string branch = std::string(rev) + "." + std::to_string(n);
        char *r = RCS_getbranch(rcs, branch.c_str(), 1);
        if (r != nullptr) {
            free(r);
            continue;
        }
        check_rev = std::string(rev) + ".0." + std::to_string(n);
        if (walklist(symbols, checkmagic_proc, nullptr) == 0)
            return xstrdup(check_rev.c_str());
    }
}

char *RCS_getbranchpoint(RCSNode *rcs, char *target)
{
    rcs_ensure_parsed(rcs);
    int dots = numdots(target);
    if (dots == 1)
        return RCS_head(rcs);
    if (dots == 0)
        error(1, 0, "%s: confused revision number %s", rcs->path, target);
    std::string branch = dots % 2 == 0 ? std::string(target) : branch_point_of(target);
    RCSVers *vers = rcs_find_vers(rcs, branch_point_of(branch).c_str());
    const char *first = vers == nullptr ? nullptr : branch_entry(vers, branch.c_str());
    if (first == nullptr) {
        error(0, 0, "%s: can't find branch point %s", rcs->path, target);
        return nullptr;
    }
    return xstrdup(first);
}

int RCS_isdead(RCSNode *rcs, const char *tag)
{
    rcs_ensure_parsed(rcs);
    RCSVers *vers = rcs_find_vers(rcs, tag);
    // A revision that does not exist gives 0, the same as a live one, so this cannot serve as a
    // test for existence.
    return vers != nullptr && vers->dead;
}

// A walklist procedure that matches a tag by its value, not its name. Callers take a walk result
// above 0 to mean that some tag holds the number.
int findtag(Node *node, void *rev)
{
    return node->data != nullptr && strcmp(static_cast<const char *>(node->data),
                                            static_cast<const char *>(rev)) == 0;
}

int RCS_exist_rev(RCSNode *rcs, char *rev)
{
    rcs_ensure_parsed(rcs);
    if (rcs_find_vers(rcs, rev) != nullptr)
        return 1;
    return walklist(RCS_symbols(rcs), findtag, rev) > 0;
}

int RCS_datecmp(const char *date1, const char *date2)
{
    // A four-digit year is longer than a two-digit one and sorts after it.
    size_t l1 = strlen(date1), l2 = strlen(date2);
    // 99.12.31.23.59.59 has 17 characters and 2000.01.01.00.00.00 has 19, giving -2, where strcmp
    // alone would put 99 last. At equal length strcmp works because the fields are padded with
    // zeros. Callers may rely on the sign only.
    if (l1 != l2)
        return static_cast<int>(l1) - static_cast<int>(l2);
    return strcmp(date1, date2);
}

std::string archive_date(time_t t)
{
    struct tm tmbuf;
    struct tm *tm = gmtime_r(&t, &tmbuf);
    char buf[64];
    if (tm == nullptr)
        tm = &(tmbuf = {});
    // tm_year counts from 1900, so 99 is written as 99 and 100 as 2000. The zero date comes out as
    // 00.01.00.00.00.00, because the month is still raised by one.
    long year = tm->tm_year >= 100 ? tm->tm_year + 1900L : tm->tm_year;
    snprintf(buf, sizeof buf, "%02ld.%02d.%02d.%02d.%02d.%02d", year, tm->tm_mon + 1, tm->tm_mday,
             tm->tm_hour, tm->tm_min, tm->tm_sec);
    return buf;
}

// The time of revision rev in seconds, less fudge, or -1 when the revision is missing or its date
// cannot be converted. With date given, the same adjusted time is also written there in archive
// form, so the buffer must hold MAXDATELEN bytes. On a -1 return from those failures it is left
// untouched.
time_t RCS_getrevtime(RCSNode *rcs, const char *rev, char *date, int fudge)
{
    rcs_ensure_parsed(rcs);
    RCSVers *vers = rcs_find_vers(rcs, rev);
    if (vers == nullptr)
        return static_cast<time_t>(-1);
    int y, mon, d, h, min, s;
    if (sscanf(vers->date, "%d.%d.%d.%d.%d.%d", &y, &mon, &d, &h, &min, &s) != 6)
        error(1, 0, "%s: invalid date for revision %s (%s)", rcs->path, rev, vers->date);
    long long year = y;
    // Years before 2000 are written with two digits.
    if (year >= 100 && year <= 1999)
        error(0, 0, "%s: non-standard date format for revision %s (%s)", rcs->path, rev,
              vers->date);
    // Brings both spellings to a count from 1900, which is added back below: 99 stays 99 and gives
    // 1999, while 2003 becomes 103 and gives 2003. A year written as 1997 draws the warning but is
    // still understood.
    if (year >= 1900)
        year -= 1900;
    char buf[160];
    snprintf(buf, sizeof buf, "%d/%d/%lld GMT %d:%d:%d", mon, d, year + 1900, h, min, s);
    time_t t = get_date(buf, nullptr);
    if (t == static_cast<time_t>(-1))
        return t;
    // Applied after the check for failure, since a shifted -1 would look like a valid time.
    t -= fudge;
    if (date != nullptr) {
        struct tm tmbuf;
        struct tm *tm = gmtime_r(&t, &tmbuf);
        if (tm != nullptr) {
            long long yy = tm->tm_year >= 100 ? tm->tm_year + 1900LL : tm->tm_year;
            snprintf(date, MAXDATELEN, "%02lld.%02d.%02d.%02d.%02d.%02d", yy, tm->tm_mon + 1,
                     tm->tm_mday, tm->tm_hour, tm->tm_min, tm->tm_sec);
        }
    }
    return t;
}

// Splits the raw symbols on first use and keeps the list in the node. Releasing the raw value
// moves translate_symtag over to the list. The result is NULL when the archive has neither form,
// and callers must not free it.
List *RCS_symbols(RCSNode *rcs)
{
    rcs_ensure_parsed(rcs);
    if (rcs->symbols == nullptr && rcs->symbols_data != nullptr) {
        rcs->symbols = getlist();
        do_symbols(rcs->symbols, rcs->symbols_data);
        free(rcs->symbols_data);
        rcs->symbols_data = nullptr;
    }
    return rcs->symbols;
}

// Works like RCS_symbols for the locks: the first call splits the raw value, and later calls
// return the same list, which stays with the node.
List *RCS_getlocks(RCSNode *rcs)
{
    rcs_ensure_parsed(rcs);
    if (rcs->locks == nullptr && rcs->locks_data != nullptr) {
        rcs->locks = getlist();
        do_locks(rcs->locks, rcs->locks_data);
        free(rcs->locks_data);
        rcs->locks_data = nullptr;
    }
    return rcs->locks;
}

// The argument is the bare mode, so "kv" gives "-kkv". The caller frees the result. NULL and
// unknown modes both end in usage, which does not return.
char *RCS_check_kflag(const char *arg)
{
    if (arg != nullptr)
        for (const char *const *k = kflags; *k != nullptr; ++k)
            if (strcmp(arg, *k) == 0)
                return xstrdup((std::string("-k") + arg).c_str());
    usage(keyword_usage);
}

void RCS_check_tag(const char *tag)
{
    // Some of these characters have a meaning in the archive: ':' parts a name from its number in
    // the raw symbols, so a tag containing it would break the search in translate_symtag.
    static const char invalid[] = "$,.:;@";
    // This also refuses an empty tag, and it keeps names apart from revision numbers.
    if (!isalpha(static_cast<unsigned char>(tag[0])))
        error(1, 0, "tag `%s' must start with a letter", tag);
    for (const char *cp = tag; *cp != '\0'; ++cp) {
        if (!isgraph(static_cast<unsigned char>(*cp)))
            error(1, 0, "tag `%s' has non-visible graphic characters", tag);
        if (strchr(invalid, *cp) != nullptr)
            error(1, 0, "tag `%s' must not contain the characters `%s'", tag, invalid);
    }
}

// Checks the form only, not whether the revision exists: digits in fields parted by single dots.
// 1.4 and 1.4.2 pass; 1..4, 1.4. and NULL do not.
int RCS_valid_rev(char *rev)
{
    if (rev == nullptr || !isdigit(static_cast<unsigned char>(rev[0])))
        return 0;
    char last = '\0';
    for (const char *p = rev; *p != '\0'; ++p) {
        if (*p == '.') {
            if (last == '.')
                return 0;
        } else if (!isdigit(static_cast<unsigned char>(*p)))
            return 0;
        last = *p;
    }
    return last != '.';
}

char *truncate_revnum(const char *r)
{
    const char *dot = strrchr(r, '.');
    return xstrdup(dot == nullptr ? "" : std::string(r, dot - r).c_str());
}

char *truncate_revnum_in_place(char *r)
{
    char *dot = strrchr(r, '.');
    if (dot != nullptr)
        *dot = '\0';
    // Points at the dot that was overwritten, so writing '.' there restores the number. NULL means
    // there was no dot and r is unchanged.
    return dot;
}

// The revision before rev: the nearest lower number in its own series, else the branch point for a
// first revision on a side branch. With 1.2 and 1.3 present, 1.5 gives 1.3. The trunk does not
// step down to a lower series, so 2.1 with nothing below it gives NULL.
char *previous_rev(RCSNode *rcs, const char *rev)
{
    std::string r(rev);
    size_t dot = r.rfind('.');
    if (dot == std::string::npos)
        return nullptr;
    std::string prefix = r.substr(0, dot + 1);
    unsigned long long last = strtoull(r.c_str() + dot + 1, nullptr, 10);

    // The nearest lower number that exists, found in one pass over the
    // revisions and tags rather than by trying every number below.
    rcs_ensure_parsed(rcs);
    unsigned long long best = 0;
    auto consider = [&](const char *cand) {
        if (cand == nullptr || strncmp(cand, prefix.c_str(), prefix.size()) != 0)
            return;
        const char *f = cand + prefix.size();
        if (*f < '1' || *f > '9')
            return;
        unsigned long long n = 0;
        for (; *f != '\0'; ++f) {
            if (*f < '0' || *f > '9' || n > (~0ULL - 9) / 10)
                return;
            n = n * 10 + (*f - '0');
        }
        if (n < last && n > best)
            best = n;
    };
    if (rcs->versions != nullptr)
        for (Node *p = rcs->versions->list->next; p != rcs->versions->list; p = p->next)
            consider(p->key);
    // Tag values count as well as delta records. The list is NULL for an archive without symbols.
    List *symbols = RCS_symbols(rcs);
    if (symbols != nullptr)
        for (Node *p = symbols->list->next; p != symbols->list; p = p->next)
            consider(static_cast<const char *>(p->data));
    if (best > 0)
        return xstrdup((prefix + std::to_string(best)).c_str());

    if (numdots(rev) >= 3) {
        std::string bp = r.substr(0, dot);
        return xstrdup(bp.substr(0, bp.rfind('.')).c_str());
    }
    return nullptr;
}

// A revision number belongs to one archive, so giving one for several files is fatal; tag names
// and NULL pass.
void check_numeric(const char *rev, int argc, char **argv)
{
    if (rev == nullptr || !starts_with_digit(rev))
        return;
    // A directory that a wrapper rule sends to the repository as one file
    // counts as a single file.
    if (argc != 1 || (isdir(argv[0]) && !rcs_callbacks().wrap_name_has(argv[0], WRAP_TOZUB))) {
        error(0, 0, "while processing more than one file:");
        error(1, 0, "attempt to specify a numeric revision");
    }
}
