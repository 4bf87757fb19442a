// The report of log and rlog for one file: the archive header, the tags,
// the description and a block per selected revision, the trunk first, then
// every branch with the branches that sprout from it.

#include "log_int.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "error.h"
#include "globals.h"
#include "subr.h"

namespace {

// Clears the single-date picks when a file's report ends, whichever way.
struct singledate_picks {
    struct log_data *data;
    // The date items belong to the whole run, but a pick holds a date found in one archive. A pick
    // left behind would be compared with the next file's revisions in log_fix_singledate, where a
    // newer leftover keeps them from being picked.
    ~singledate_picks()
    {
        for (struct datelist *d = data->singledatelist; d != nullptr; d = d->next) {
            free(d->start);
            d->start = nullptr;
        }
    }
};

// rev's delta record, or NULL.
RCSVers *lookup_version(RCSNode *rcs, const char *rev)
{
    Node *p = findnode(rcs->versions, rev);
    return p == nullptr ? nullptr : static_cast<RCSVers *>(p->data);
}

void out(const char *text) { zub_output(text, 0); }
void out(const std::string &text) { zub_output(text.c_str(), text.size()); }

// For links read from the archive itself, such as next and the branch lists: a revision named
// there but absent ends the run, whereas lookup_version leaves the decision to its caller.
RCSVers *find_version(RCSNode *rcs, const char *rev)
{
    RCSVers *v = lookup_version(rcs, rev);
    if (v == nullptr)
        error(1, 0, "missing version `%s' in RCS file `%s'", rev, rcs->path);
    return v;
}

// The lock list is keyed by revision with the login as data, so the line comes out as login, then
// revision. log_version relies on the same keying when it looks up a lock.
int printlock_proc(Node *lock, void *)
{
    out(std::string("\n\t") + static_cast<const char *>(lock->data) + ": " + lock->key);
    return 0;
}

int log_symbol(Node *p, void *)
{
    out(std::string("\n\t") + p->key + ": " + static_cast<const char *>(p->data));
    return 0;
}

// walklist adds up what its callback returns, so returning 1 per node yields the length of the
// list.
int log_count(Node *, void *) { return 1; }

// Prints nothing: the sum of these results is the number of selected revisions. With single dates
// in play, log_fix_singledate must have walked the list before, since the date test reads the
// picks it leaves.
int log_count_print(Node *p, void *closure)
{
    auto *c = static_cast<struct log_data_and_rcs *>(closure);
    return log_version_requested(c->log_data, c->revlist, c->rcs, static_cast<RCSVers *>(p->data));
}

// Each single date picks the newest revision at or before it among those
// the states, logins and -r items select.
int log_fix_singledate(Node *p, void *closure)
{
    auto *c = static_cast<struct log_data_and_rcs *>(closure);
    RCSVers *vnode = static_cast<RCSVers *>(p->data);
    if (vnode == nullptr)
        error(1, 0, "missing version `%s' in RCS file `%s'", p->key, c->rcs->path);

    // A shallow copy with the date filters taken out. With them in place the test would ask for
    // picks that are still being worked out here. The lists stay owned by the original, so nothing
    // of the copy is freed.
    struct log_data without_dates = *c->log_data;
    without_dates.datelist = nullptr;
    without_dates.singledatelist = nullptr;
    if (!log_version_requested(&without_dates, c->revlist, c->rcs, vnode))
        return 0;
    for (struct datelist *d = c->log_data->singledatelist; d != nullptr; d = d->next) {
        if (RCS_datecmp(vnode->date, d->end) > 0)
            continue;
        // Keeps the newest date so far, whatever order the list is walked in. With a limit of
        // March 10 and revisions of March 1, 8 and 12, the 12th is skipped above and the 8th
        // replaces the 1st. Since a date is stored and not a revision number, selected revisions
        // that share that date all match later.
        if (d->start == nullptr || RCS_datecmp(vnode->date, d->start) > 0) {
            free(d->start);
            d->start = xstrdup(vnode->date);
        }
    }
    return 0;
}

int log_branch(Node *p, void *)
{
    std::string branch = p->key;
    if (numdots(p->key) % 2 == 1)
        branch.erase(branch.rfind('.'));
    out("  " + branch + ";");
    return 0;
}

// The leading n fields of rev.
std::string leading_fields(const std::string &rev, int n)
{
    size_t pos = 0;
    for (int i = 0; i < n; ++i) {
        pos = rev.find('.', pos);
        if (pos == std::string::npos)
            return rev;
        if (i + 1 < n)
            ++pos;
    }
    return rev.substr(0, pos);
}

// Turns one typed end into a number the caller must free. An open end gives NULL without a
// message. A text that starts with a digit is copied without looking it up, so a range may be
// bounded by a revision the archive does not hold. BASE without a working revision falls through
// to the tag lookups.
char *resolve_end(RCSNode *rcs, const char *text, const char *baserev)
{
    if (text == nullptr)
        return nullptr;
    char *rev;
    if (isdigit(static_cast<unsigned char>(text[0])))
        rev = xstrdup(text);
    else if (baserev != nullptr && strcmp(text, "BASE") == 0)
        rev = xstrdup(baserev);
    else if (RCS_nodeisbranch(rcs, text))
        rev = RCS_whatbranch(rcs, text);
    else
        rev = RCS_gettag(rcs, text, 1, nullptr);
    if (rev == nullptr && !really_quiet)
        error(0, 0, "warning: no revision `%s' in `%s'", text, rcs->path);
    return rev;
}

// fields starts at 0, which selects nothing, so expand_item can return early with a half-filled
// item.
struct revlist *new_item(int inclusive)
{
    auto *nr = static_cast<struct revlist *>(xmalloc(sizeof(struct revlist)));
    nr->next = nullptr;
    nr->first = nr->last = nullptr;
    nr->fields = 0;
    nr->inclusive = inclusive;
    return nr;
}

// Empties the item but leaves it in the chain. An empty chain would mean that no -r was given, and
// log_version_requested would then select every revision.
void drop_ends(struct revlist *nr)
{
    free(nr->first);
    free(nr->last);
    nr->first = nr->last = nullptr;
    nr->fields = 0;
}

// Resolves one typed item into *tail (and more items after it for a range
// that leaves first's branch); returns the new tail.
struct revlist **expand_item(RCSNode *rcs, const char *baserev, const struct option_revlist *r,
                             struct revlist **tail)
{
    struct revlist *nr = new_item(r->inclusive);
    *tail = nr;
    tail = &nr->next;

    // An item with no text at all stands for the head revision. This has to be settled first,
    // because the branch-head case below reads r->first without a NULL test.
    if (r->first == nullptr && r->last == nullptr) {
        nr->first = RCS_head(rcs);
        if (nr->first == nullptr) {
            if (!really_quiet)
                error(0, 0, "No head revision in archive `%s'.", rcs->path);
            return tail;
        }
        // A second copy, because log_free_revlist frees both ends separately.
        nr->last = xstrdup(nr->first);
        nr->fields = numdots(nr->first) + 1;
        return tail;
    }

    // Resolves to the one revision at the tip of the branch, given by number or by tag, and uses
    // it for both ends.
    if (r->branchhead) {
        if (isdigit(static_cast<unsigned char>(r->first[0]))) {
            nr->first = RCS_getbranch(rcs, r->first, 1);
        } else {
            char *branch = RCS_whatbranch(rcs, r->first);
            if (branch != nullptr)
                nr->first = RCS_getbranch(rcs, branch, 1);
            free(branch);
        }
        if (nr->first == nullptr) {
            if (!really_quiet)
                error(0, 0, "warning: no branch `%s' in `%s'", r->first, rcs->path);
            return tail;
        }
        nr->last = xstrdup(nr->first);
        nr->fields = numdots(nr->first) + 1;
        return tail;
    }

    nr->first = resolve_end(rcs, r->first, baserev);
    // Equal texts are resolved once, so an unknown tag brings one warning and not two.
    if (r->last == r->first ||
        (r->last != nullptr && r->first != nullptr && strcmp(r->last, r->first) == 0))
        nr->last = xstrdup(nr->first);
    else
        nr->last = resolve_end(rcs, r->last, baserev);

    if (r->first == nullptr && nr->last != nullptr) {
        // :rev and ::rev reach down to the start of rev's branch.
        nr->fields = numdots(nr->last) + 1;
        // A lone number such as 5 has no dot to cut at. The lower end .0 has an empty first field,
        // which version_compare ranks below any nonzero number, so :5 takes the trunk revisions
        // from the lowest up to 5.x.
        if (nr->fields < 2) {
            nr->first = xstrdup(".0");
        } else {
            std::string first = nr->last;
            first.erase(first.rfind('.') + 1);
            first += "0";
            nr->first = xstrdup(first.c_str());
        }
        return tail;
    }
    if (r->last == nullptr && nr->first != nullptr) {
        // rev: and rev:: reach up to the end of rev's branch.
        nr->fields = numdots(nr->first) + 1;
        std::string last = nr->first;
        size_t dot = last.rfind('.');
        last = dot == std::string::npos ? std::string() : last.substr(0, dot);
        free(nr->last);
        nr->last = xstrdup(nr->fields < 2 ? "" : last.c_str());
        return tail;
    }
    // An end that was typed but could not be resolved makes the whole item select nothing, rather
    // than turn into an open range.
    if (nr->first == nullptr || nr->last == nullptr) {
        nr->fields = 0;
        return tail;
    }
    // One revision or one whole branch. With 1.2.4 at both ends fields is 3, and the revisions
    // 1.2.4.x match because three fields are compared.
    if (strcmp(nr->first, nr->last) == 0) {
        nr->fields = numdots(nr->first) + 1;
        return tail;
    }

    // Puts the end with fewer fields first, or the lower one when both have as many; the code
    // below counts on that. The exclusive flag is not swapped along, so 1.5::1.2 becomes 1.2 to
    // 1.5 without 1.2.
    int a = numdots(nr->first), b = numdots(nr->last);
    if (a > b || (a == b && version_compare(nr->first, nr->last, a + 1) > 0)) {
        std::swap(nr->first, nr->last);
        std::swap(a, b);
    }
    nr->fields = a + 1;
    int k = a + (nr->fields % 2 == 1 ? 1 : 0);
    int c = version_compare(nr->first, nr->last, k);
    if (c > 0 || (nr->fields > 2 && c < 0)) {
        error(0, 0, "invalid branch or revision pair %s:%s in `%s'", r->first, r->last, rcs->path);
        drop_ends(nr);
        return tail;
    }

    if (nr->fields <= b && nr->fields % 2 == 1) {
        // first is a branch number and last lies deeper: from the branch's start.
        std::string first = std::string(nr->first) + ".0";
        free(nr->first);
        nr->first = xstrdup(first.c_str());
        nr->fields += 1;
    }
    // Kept apart because nr->last is replaced in the loop, while each further item again needs the
    // full number.
    const std::string uncut = nr->last;
    const int uncut_fields = b + 1;
    while (nr->fields <= b) {
        // The part on this branch ends where the next branch sprouts.
        std::string cut = leading_fields(uncut, nr->fields);
        free(nr->last);
        nr->last = xstrdup(cut.c_str());

        // Inclusive whatever was typed, since "::" leaves out the start of the range and that lies
        // in the first item.
        struct revlist *next = new_item(1);
        next->last = xstrdup(uncut.c_str());
        // last is itself a branch number, as in 1.2:1.4.2, so the final item takes that whole
        // branch through its three fields.
        if (uncut_fields == nr->fields + 1) {
            next->first = xstrdup(uncut.c_str());
            next->fields = nr->fields + 1;
        } else {
            std::string first = leading_fields(uncut, nr->fields + 1) + ".0";
            next->first = xstrdup(first.c_str());
            next->fields = nr->fields + 2;
        }
        *tail = next;
        tail = &next->next;
        nr = next;
    }
    return tail;
}

// The line counts of a revision as "+added -deleted", or false when it has
// none. A trunk revision's counts are those of the script that leads to
// the next older revision, read crosswise.
bool line_counts(RCSNode *rcs, RCSVers *ver, int trunk, std::string *added, std::string *deleted)
{
    RCSVers *from = ver;
    // If the script from 1.5 back to 1.4 adds 3 lines and deletes 7, then 1.5 is reported as +7
    // -3. The oldest trunk revision has no older one to compare with, so it shows no counts. On a
    // branch the counts stand in the revision's own record.
    if (trunk) {
        if (ver->next == nullptr)
            return false;
        from = lookup_version(rcs, ver->next);
        if (from == nullptr)
            error(1, 0, "missing version `%s' in `%s'", ver->next, rcs->path);
    }
    Node *add = findnode(from->other, ";add");
    Node *del = findnode(from->other, ";delete");
    if (add == nullptr || del == nullptr)
        return false;
    const char *a = static_cast<const char *>(add->data);
    const char *d = static_cast<const char *>(del->data);
    *added = trunk ? d : a;
    *deleted = trunk ? a : d;
    return true;
}

std::string printed_date(const char *date)
{
    int year = 0, mon = 0, mday = 0, hour = 0, min = 0, sec = 0;
    sscanf(date, "%d.%d.%d.%d.%d.%d", &year, &mon, &mday, &hour, &min, &sec);
    // Archives may hold years in two digits: 97.3.5.8.0.9 is printed as 1997/03/05 08:00:09.
    if (year < 1900)
        year += 1900;
    char buf[64];
    snprintf(buf, sizeof buf, "%04d/%02d/%02d %02d:%02d:%02d", year, mon, mday, hour, min, sec);
    return buf;
}

// selected is the number of chosen revisions, or negative when they were not counted, in which
// case that part of the line is left out.
void print_header(struct log_data *data, struct file_info *finfo, RCSNode *rcs, int selected)
{
    out("\nRCS file: ");
    out(rcs->path);
    if (!is_rlog) {
        out("\nWorking file: ");
        if (finfo->update_dir[0] != '\0') {
            out(finfo->update_dir);
            out("/");
        }
        out(finfo->file);
    }
    out("\nhead:");
    if (rcs->head != nullptr) {
        out(" ");
        out(rcs->head);
    }
    out("\nbranch:");
    if (rcs->branch != nullptr) {
        out(" ");
        out(rcs->branch);
    }
    out("\nlocks:");
    if (rcs->strict_locks)
        out(" strict");
    walklist(RCS_getlocks(rcs), printlock_proc, nullptr);

    out("\naccess list:");
    if (rcs->access != nullptr) {
        const char *p = rcs->access;
        // Splits the list at white space and prints one name per line. Space is skipped before the
        // end test, so trailing blanks do not produce an empty name.
        for (;;) {
            while (isspace(static_cast<unsigned char>(*p)))
                ++p;
            if (*p == '\0')
                break;
            const char *w = p;
            while (*p != '\0' && !isspace(static_cast<unsigned char>(*p)))
                ++p;
            out("\n\t" + std::string(w, static_cast<size_t>(p - w)));
        }
    }
    if (!data->notags) {
        out("\nsymbolic names:");
        walklist(RCS_symbols(rcs), log_symbol, nullptr);
    }
    out("\nkeyword substitution: ");
    out(rcs->expand != nullptr ? rcs->expand : "kv");

    char buf[64];
    snprintf(buf, sizeof buf, "\ntotal revisions: %d", walklist(rcs->versions, log_count, nullptr));
    out(buf);
    if (selected >= 0) {
        snprintf(buf, sizeof buf, ";\tselected revisions: %d", selected);
        out(buf);
    }
    out("\n");
}

// The trunk from the head down, newest first.
void print_trunk(struct log_data *data, struct revlist *revlist, RCSNode *rcs,
                 struct file_info *finfo)
{
    // The caller has checked that there is a head. On the trunk next leads to the older revision,
    // so following it gives newest first without collecting the chain. Revisions that are not
    // selected are walked too, as log_version does its own filtering.
    RCSVers *v = lookup_version(rcs, rcs->head);
    if (v == nullptr)
        error(1, 0, "can not find head revision in `%s'", finfo->fullname);
    for (;;) {
        log_version(data, revlist, rcs, v, 1);
        if (v->next == nullptr)
            break;
        const char *next = v->next;
        v = lookup_version(rcs, next);
        if (v == nullptr)
            error(1, 0, "can not find next revision `%s' in `%s'", next, finfo->fullname);
    }
}

} // namespace

// len must be at least 1, because it is tested only after it has been lowered. When both numbers
// run out before len fields are compared the result is 1 and not 0, so equality needs len fields
// on both sides.
int version_compare(const char *v1, const char *v2, int len)
{
    for (;;) {
        if (*v1 == '\0')
            return 1;
        if (*v2 == '\0')
            return -1;
        // Without leading zeros the longer run of digits is the larger number, so 10 beats 9, and
        // runs of equal length compare bytewise. Nothing is converted, so long fields cannot
        // overflow. A field of 0 shrinks to no digits and ranks below the others.
        while (*v1 == '0')
            ++v1;
        while (*v2 == '0')
            ++v2;
        size_t d1 = 0, d2 = 0;
        while (isdigit(static_cast<unsigned char>(v1[d1])))
            ++d1;
        while (isdigit(static_cast<unsigned char>(v2[d2])))
            ++d2;
        if (d1 != d2)
            return d1 < d2 ? -1 : 1;
        int r = memcmp(v1, v2, d1);
        if (r != 0)
            return r < 0 ? -1 : 1;
        if (--len == 0)
            return 0;
        v1 += d1;
        v2 += d2;
        if (*v1 == '.')
            ++v1;
        if (*v2 == '.')
            ++v2;
    }
}

struct revlist *log_expand_revlist(RCSNode *rcs, const char *baserev,
                                   struct option_revlist *revlist, int default_branch)
{
    struct revlist *head = nullptr, **tail = &head;
    for (const struct option_revlist *r = revlist; r != nullptr; r = r->next)
        tail = expand_item(rcs, baserev, r, tail);

    // Without a default branch in the archive, the trunk part that holds the head is taken: head
    // 1.7 gives the branch 1, whose single field matches the 1.x revisions.
    if (default_branch && (rcs->head != nullptr || rcs->branch != nullptr)) {
        struct revlist *nr = new_item(1);
        if (rcs->branch != nullptr) {
            nr->first = xstrdup(rcs->branch);
        } else {
            // A damaged head without a '.' names no branch: nothing selected.
            const char *dot = strrchr(rcs->head, '.');
            if (dot != nullptr)
                nr->first =
                    xstrdup(std::string(rcs->head, static_cast<size_t>(dot - rcs->head)).c_str());
        }
        if (nr->first != nullptr) {
            nr->last = xstrdup(nr->first);
            nr->fields = numdots(nr->first) + 1;
        }
        *tail = nr;
    }
    return head;
}

void log_free_revlist(struct revlist *revlist)
{
    while (revlist != nullptr) {
        struct revlist *next = revlist->next;
        free(revlist->first);
        free(revlist->last);
        free(revlist);
        revlist = next;
    }
}

// The filters are joined by "and": state, login, date and revision must all agree. Within one
// filter a single match is enough.
int log_version_requested(struct log_data *log_data, struct revlist *revlist, RCSNode *,
                          RCSVers *vnode)
{
    // A revision without a state is looked up as the empty string, whereas one without an author
    // passes the login filter below.
    if (log_data->statelist != nullptr &&
        findnode(log_data->statelist, vnode->state != nullptr ? vnode->state : "") == nullptr)
        return 0;
    if (log_data->authorlist != nullptr && vnode->author != nullptr &&
        findnode(log_data->authorlist, vnode->author) == nullptr)
        return 0;

    if (log_data->datelist != nullptr || log_data->singledatelist != nullptr) {
        bool in = false;
        for (struct datelist *d = log_data->datelist; d != nullptr && !in; d = d->next) {
            int cs = RCS_datecmp(vnode->date, d->start);
            int ce = RCS_datecmp(vnode->date, d->end);
            in = (cs > 0 || (cs == 0 && d->inclusive)) && (ce < 0 || (ce == 0 && d->inclusive));
        }
        // A single date without a pick matches nothing.
        for (struct datelist *d = log_data->singledatelist; d != nullptr && !in; d = d->next)
            in = d->start != nullptr && RCS_datecmp(vnode->date, d->start) == 0;
        if (!in)
            return 0;
    }

    if (revlist == nullptr)
        return 1;
    int vfields = numdots(vnode->version) + 1;
    for (struct revlist *r = revlist; r != nullptr; r = r->next) {
        if (r->fields == 0)
            continue;
        if (vfields != r->fields + (r->fields % 2))
            continue;
        int lo = version_compare(vnode->version, r->first, r->fields);
        if (lo < 0 || (lo == 0 && !r->inclusive))
            continue;
        // The upper end is inclusive for both separators; only the lower one can be left out.
        if (version_compare(vnode->version, r->last, r->fields) <= 0)
            return 1;
    }
    return 0;
}

// The walks call this for each revision they pass, so a revision that fails the test leaves no
// output.
void log_version(struct log_data *log_data, struct revlist *revlist, RCSNode *rcs, RCSVers *ver,
                 int trunk)
{
    if (!log_version_requested(log_data, revlist, rcs, ver))
        return;

    out("----------------------------\nrevision ");
    out(ver->version);
    Node *lock = findnode(RCS_getlocks(rcs), ver->version);
    if (lock != nullptr) {
        out("\tlocked by: ");
        out(static_cast<const char *>(lock->data));
        out(";");
    }
    out("\ndate: " + printed_date(ver->date) + ";  author: " + ver->author +
        ";  state: " + (ver->state != nullptr ? ver->state : "") + ";");

    std::string added, deleted;
    if (line_counts(rcs, ver, trunk, &added, &deleted))
        out("  lines: +" + added + " -" + deleted);

    if (ver->branches != nullptr && !list_isempty(ver->branches)) {
        out("\nbranches:");
        walklist(ver->branches, log_branch, nullptr);
    }
    out("\n");

    Node *log = findnode(ver->other, "log");
    const char *text = log != nullptr ? static_cast<const char *>(log->data) : nullptr;
    if (text == nullptr || *text == '\0') {
        out("*** empty log message ***\n");
    } else {
        out(text);
        // The text is known not to be empty here, so its last character exists. The added newline
        // keeps the next separator on a line of its own.
        if (text[strlen(text) - 1] != '\n')
            out("\n");
    }
}

void log_abranch(struct log_data *log_data, struct revlist *revlist, RCSNode *rcs, const char *ver)
{
    // On a branch next leads to the newer revision, the reverse of the trunk, so the chain is
    // collected first and then printed backwards.
    std::vector<RCSVers *> chain;
    for (const char *rev = ver; rev != nullptr;) {
        RCSVers *v = find_version(rcs, rev);
        chain.push_back(v);
        rev = v->next;
    }
    for (auto it = chain.rbegin(); it != chain.rend(); ++it)
        log_version(log_data, revlist, rcs, *it, 0);
}

void log_tree(struct log_data *log_data, struct revlist *revlist, RCSNode *rcs, const char *ver)
{
    // A task prints a branch (abranch) or the branches below a chain (tree).
    struct task {
        // rev points into the archive's own strings, so rcs must stay in memory until the stack is
        // empty.
        bool abranch;
        const char *rev;
    };
    std::vector<task> stack{{false, ver}};
    while (!stack.empty()) {
        task t = stack.back();
        stack.pop_back();
        if (t.abranch) {
            log_abranch(log_data, revlist, rcs, t.rev);
            continue;
        }
        // The chain's oldest part first on the trunk, newest first on a
        // branch; each revision's branches in reverse order, each branch
        // followed by what sprouts from it.
        std::vector<task> order;
        std::vector<RCSVers *> chain;
        for (const char *rev = t.rev; rev != nullptr;) {
            RCSVers *v = find_version(rcs, rev);
            chain.push_back(v);
            rev = v->next;
        }
        for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
            List *branches = (*it)->branches;
            if (branches == nullptr)
                continue;
            for (Node *p = branches->list->prev; p != branches->list; p = p->prev) {
                order.push_back({true, p->key});
                order.push_back({false, p->key});
            }
        }
        // Pushed in reverse so that the first task in order is popped first. The tasks a tree step
        // adds land on top of the waiting ones, so whatever sprouts from a branch is printed
        // before its next sibling.
        for (auto it = order.rbegin(); it != order.rend(); ++it)
            stack.push_back(*it);
    }
}

int log_fileproc(void *callerdat, struct file_info *finfo)
{
    auto *data = static_cast<struct log_data *>(callerdat);
    singledate_picks picks{data};

    const char *baserev = nullptr;
    Node *p = findnode(finfo->entries, finfo->file);
    if (p != nullptr) {
        const char *v = static_cast<Entnode *>(p->data)->version;
        // An entries version with a leading minus marks a removed file. The minus is dropped so
        // that BASE still names the revision.
        baserev = v[0] == '-' ? v + 1 : v;
    }

    RCSNode *rcs = finfo->rcs;
    if (rcs == nullptr) {
        // Version 0 marks a file that was added but not yet committed. It has no archive to report
        // on, and that is not counted as an error.
        if (baserev != nullptr && strcmp(baserev, "0") == 0) {
            if (!really_quiet)
                error(0, 0, "%s has been added, but not committed", finfo->file);
            return 0;
        }
        if (!really_quiet)
            error(0, 0, "nothing known about %s", finfo->file);
        return 1;
    }

    struct revlist *revlist = nullptr;
    int selected = -1;
    // With names alone wanted and no -S, nothing needs the revisions, so the full parse is
    // skipped.
    if (data->sup_header || !data->nameonly) {
        RCS_fully_parse(rcs);
        revlist = log_expand_revlist(rcs, baserev, data->revlist, data->default_branch);
        if (data->sup_header || (!data->header && !data->long_header)) {
            struct log_data_and_rcs closure = {data, revlist, rcs};
            // The picks must be complete before the count, because log_count_print and later
            // log_version compare dates with them.
            if (data->singledatelist != nullptr)
                walklist(rcs->versions, log_fix_singledate, &closure);
            selected = walklist(rcs->versions, log_count_print, &closure);
            if (data->sup_header && selected == 0) {
                log_free_revlist(revlist);
                return 0;
            }
        }
    }

    // Comes after the -S test, so that -R together with -S lists just the archives with a selected
    // revision.
    if (data->nameonly) {
        out(rcs->path);
        out("\n");
        log_free_revlist(revlist);
        return 0;
    }

    print_header(data, finfo, rcs, selected);
    if (!data->header || data->long_header) {
        out("description:\n");
        if (rcs->desc != nullptr)
            out(rcs->desc);
    }
    // Whenever this holds, the selection block above has run too, so the single-date picks are in
    // place for log_version. log_tree starts at the head again, this time to find the branches
    // along the trunk that print_trunk has printed.
    if (!data->header && !data->long_header && rcs->head != nullptr) {
        print_trunk(data, revlist, rcs, finfo);
        log_tree(data, revlist, rcs, rcs->head);
    }
    out("=============================================================================\n");
    log_free_revlist(revlist);
    return 0;
}
