// In-memory edits of an archive: tags, the default branch, locks, the access
// list, and the deletion of a range of revisions with the repair of the
// delta that survives it. The caller makes them permanent with RCS_rewrite.

#include "rcs_int.h"
#include "rcs_callbacks.h"
#include "error.h"
#include "filesubr.h"
#include "subr.h"
#include "globals.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Gives RCS_lock a list it can add to: when the archive has none, an empty one is created and hung
// on rcs->locks, so the new lock belongs to the archive.
List *locks_list(RCSNode *rcs)
{
    List *locks = RCS_getlocks(rcs);
    if (locks == nullptr)
        locks = rcs->locks = getlist();
    return locks;
}

// The list is circular around a header node, so the walk ends on returning to the header.
// RCS_delete_revs uses the count to bound its walks along the next links, which would otherwise
// run on if the links formed a loop.
size_t rcs_count_versions(RCSNode *rcs)
{
    size_t n = 0;
    for (Node *p = rcs->versions->list->next; p != rcs->versions->list; p = p->next)
        ++n;
    return n;
}

bool is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\n';
}

// Resolves rev as RCS_lock and RCS_unlock do; NULL when it names no
// revision with a delta record.
char *resolve_lock_rev(RCSNode *rcs, const char *rev)
{
    // Either call gives a string that the caller of this function must free; a number without a
    // delta record is freed here and reported as NULL.
    char *xrev = rev == nullptr ? RCS_head(rcs) : RCS_gettag(rcs, rev, 1, nullptr);
    if (xrev != nullptr && rcs_find_vers(rcs, xrev) == nullptr) {
        free(xrev);
        xrev = nullptr;
    }
    return xrev;
}

// Replaces the entry old in a branches list by repl (NULL: removes it),
// keeping the order of the others.
void replace_branch_entry(RCSVers *vers, const char *old, const char *repl)
{
    std::vector<std::string> keys;
    for (Node *p = vers->branches->list->next; p != vers->branches->list; p = p->next) {
        if (strcmp(p->key, old) != 0)
            keys.emplace_back(p->key);
        else if (repl != nullptr)
            keys.emplace_back(repl);
    }
    dellist(&vers->branches);
    if (keys.empty())
        return;
    vers->branches = getlist();
    for (const std::string &k : keys) {
        Node *n = getnode();
        n->key = xstrdup(k.c_str());
        // A node that the list refuses is still owned here and has to be freed.
        if (addnode(vers->branches, n) != 0)
            freenode(n);
    }
}

// The revision a branch grows from: 1.2.4.1 gives 1.2.
std::string branch_root(const std::string &first)
{
    std::string s = first;
    for (int i = 0; i < 2; ++i) {
        size_t dot = s.rfind('.');
        s = dot == std::string::npos ? std::string() : s.substr(0, dot);
    }
    return s;
}

// A new pending text holding the whole file name; an empty file gives an
// empty, not a missing, text.
Deltatext *text_from_file(const char *version, const char *name)
{
    char *buf = nullptr;
    size_t bufsize = 0, len = 0;
    get_file(name, name, "rb", &buf, &bufsize, &len);
    if (buf == nullptr)
        buf = xstrdup("");
    // The record starts zeroed, so the fields not set below hold no stray pointers. It takes over
    // buf, and the length comes from the read, not from a search for a NUL.
    Deltatext *d = static_cast<Deltatext *>(xmalloc(sizeof(Deltatext)));
    memset(d, 0, sizeof *d);
    d->version = xstrdup(version);
    d->text = buf;
    d->len = len;
    return d;
}

// vers owns d from here on. An earlier pending text is freed, so the last edit of a revision is
// the one that counts.
void set_pending_text(RCSVers *vers, Deltatext *d)
{
    freedeltatext(vers->text);
    vers->text = d;
}

} // namespace

// Returns 1 for a reserved name and 0 otherwise. A NULL rev stands for the default branch, else
// the head, else an empty value. An existing tag keeps its place in the list and gets a new value;
// a new one goes to the front.
int RCS_settag(RCSNode *rcs, const char *tag, const char *rev)
{
    rcs_ensure_parsed(rcs);
    if (strcmp(tag, "BASE") == 0 || strcmp(tag, "HEAD") == 0) {
        error(0, 0, "Attempt to add reserved tag name %s", tag);
        return 1;
    }
    if (rev == nullptr)
        rev = rcs->branch != nullptr ? rcs->branch : rcs->head;
    if (rev == nullptr)
        rev = "";

    List *symbols = RCS_symbols(rcs);
    if (symbols == nullptr)
        symbols = rcs->symbols = getlist();
    Node *node = findnode(symbols, tag);
    if (node != nullptr) {
        free(node->data);
        node->data = xstrdup(rev);
        return 0;
    }
    node = getnode();
    node->key = xstrdup(tag);
    node->data = xstrdup(rev);
    addnode_at_front(symbols, node);
    return 0;
}

// Returns 1 when there is no such tag, leaving the list as it was, and 0 once it is deleted.
int RCS_deltag(RCSNode *rcs, const char *tag)
{
    rcs_ensure_parsed(rcs);
    Node *node = findnode(RCS_symbols(rcs), tag);
    if (node == nullptr)
        return 1;
    delnode(node);
    return 0;
}

// A NULL or empty rev clears the default branch. The result is 0 in either case, also when nothing
// had to change.
int RCS_setbranch(RCSNode *rcs, const char *rev)
{
    rcs_ensure_parsed(rcs);
    if (rev != nullptr && rev[0] == '\0')
        rev = nullptr;
    if (rev == nullptr && rcs->branch == nullptr)
        return 0;
    // Besides saving work, this catches a caller that passes rcs->branch itself, whose string the
    // free below would destroy before it is copied.
    if (rev != nullptr && rcs->branch != nullptr && strcmp(rev, rcs->branch) == 0)
        return 0;
    free(rcs->branch);
    rcs->branch = xstrdup(rev);
    return 0;
}

// Returns 1 when the revision cannot be resolved, and 0 when the caller now holds the lock or
// already did. lock_quiet silences messages but does not alter the result.
int RCS_lock(RCSNode *rcs, const char *rev, int lock_quiet)
{
    rcs_ensure_parsed(rcs);
    char *xrev = resolve_lock_rev(rcs, rev);
    if (xrev == nullptr) {
        if (!lock_quiet)
            error(0, 0, "%s: revision %s absent", rcs->path, rev != nullptr ? rev : "HEAD");
        return 1;
    }
    List *locks = locks_list(rcs);
    const char *caller = getcaller();
    Node *p = findnode(locks, xrev);
    if (p != nullptr) {
        if (strcmp(static_cast<const char *>(p->data), caller) == 0) {
            free(xrev);
            return 0;
        }
        // The nonzero status ends the program, so a revision locked by someone else never gets a
        // second entry below.
        error(1, 0, "Revision %s is already locked by %s", xrev,
              static_cast<const char *>(p->data));
    }
    p = getnode();
    p->key = xstrdup(xrev);
    p->data = xstrdup(caller);
    addnode_at_front(locks, p);
    if (!lock_quiet) {
        zub_output(xrev, 0);
        zub_output(" locked\n", 0);
    }
    free(xrev);
    return 0;
}

// Without rev, the caller's single lock is looked for; having none gives 0, having several gives 1
// because the choice would be ambiguous. A named revision that is not locked is left alone and
// gives 0. Another user's lock is broken, with a notification.
int RCS_unlock(RCSNode *rcs, const char *rev, int unlock_quiet)
{
    rcs_ensure_parsed(rcs);
    const char *caller = getcaller();
    char *xrev = nullptr;
    if (rev != nullptr) {
        xrev = RCS_gettag(rcs, rev, 1, nullptr);
        if (xrev == nullptr) {
            error(0, 0, "%s: revision %s absent", rcs->path, rev);
            return 1;
        }
    } else {
        if (rcs->head == nullptr) {
            if (!unlock_quiet)
                zub_outerr("can't unlock an empty tree\n", 0);
            return 0;
        }
        List *locks = RCS_getlocks(rcs);
        if (locks == nullptr) {
            if (!unlock_quiet)
                zub_outerr("No locks are set.\n", 0);
            return 0;
        }
        // The scan goes on after the first hit so that a second lock of the same caller is
        // noticed.
        const char *found = nullptr;
        for (Node *p = locks->list->next; p != locks->list; p = p->next) {
            if (strcmp(static_cast<const char *>(p->data), caller) != 0)
                continue;
            if (found != nullptr) {
                if (!unlock_quiet)
                    error(0, 0, "%s: multiple revisions locked by %s; please specify one",
                          rcs->path, caller);
                return 1;
            }
            found = p->key;
        }
        if (found == nullptr) {
            if (!unlock_quiet) {
                zub_outerr("No locks are set for ", 0);
                zub_outerr(caller, 0);
                zub_outerr(".\n", 0);
            }
            return 0;
        }
        // A copy is needed because found points at the key of the lock node, which is deleted
        // before the number is printed.
        xrev = xstrdup(found);
    }

    Node *lock = findnode(RCS_getlocks(rcs), xrev);
    if (lock != nullptr) {
        const char *holder = static_cast<const char *>(lock->data);
        if (strcmp(holder, caller) != 0) {
            if (!unlock_quiet)
                error(0, 0, "%s: revision %s locked by %s; breaking lock", rcs->path, xrev, holder);
            // Splits the archive path for the notification: dir/sub/file.c,v gives the directory
            // dir/sub and the name file.c. A path without a slash gets "." as its directory.
            std::string path(rcs->path);
            size_t slash = path.rfind('/');
            std::string repos = slash == std::string::npos ? std::string(".") : path.substr(0, slash);
            std::string file = slash == std::string::npos ? path : path.substr(slash + 1);
            if (file.size() >= 2 && file.compare(file.size() - 2, 2, ",v") == 0)
                file.erase(file.size() - 2);
            rcs_callbacks().notify_do('C', file.c_str(), caller, nullptr, nullptr, repos.c_str());
        }
        delnode(lock);
        if (!unlock_quiet) {
            zub_output(xrev, 0);
            zub_output(" unlocked\n", 0);
        }
    }
    free(xrev);
    return 0;
}

// Appends user after a blank unless the list already has it as a whole word; a missing list
// becomes just that name.
void RCS_addaccess(RCSNode *rcs, const char *user)
{
    rcs_ensure_parsed(rcs);
    if (rcs->access == nullptr) {
        rcs->access = xstrdup(user);
        return;
    }
    size_t len = strlen(user);
    for (const char *p = rcs->access; *p != '\0';) {
        while (is_blank(*p))
            ++p;
        const char *w = p;
        while (*p != '\0' && !is_blank(*p))
            ++p;
        // The lengths must agree too, otherwise ann would be taken as present in a list that holds
        // anna.
        if (static_cast<size_t>(p - w) == len && strncmp(w, user, len) == 0)
            return;
    }
    std::string s = std::string(rcs->access) + " " + user;
    free(rcs->access);
    rcs->access = xstrdup(s.c_str());
}

// A NULL user drops the whole list. Otherwise the first matching word is cut out in place.
void RCS_delaccess(RCSNode *rcs, const char *user)
{
    rcs_ensure_parsed(rcs);
    if (user == nullptr) {
        free(rcs->access);
        rcs->access = nullptr;
        return;
    }
    if (rcs->access == nullptr)
        return;
    size_t len = strlen(user);
    char *p = rcs->access;
    while (p != nullptr) {
        // p stands at the start of the list or just after a space, and the name must be followed
        // by a space or the end, so removing ann leaves anna alone.
        if (strncmp(p, user, len) == 0 && (p[len] == '\0' || p[len] == ' ')) {
            // The count includes the NUL. The blanks around the name stay: "ann bob eve" without
            // bob keeps two spaces, which RCS_addaccess skips when it reads the words.
            memmove(p, p + len, strlen(p + len) + 1);
            break;
        }
        p = strchr(p, ' ');
        if (p != nullptr)
            ++p;
    }
    // Blanks alone are an empty list.
    if (strspn(rcs->access, " \t\n") == strlen(rcs->access)) {
        free(rcs->access);
        rcs->access = nullptr;
    }
}

// Hands out the archive's own string, or NULL when there is no list. The caller must not free it,
// and a later RCS_addaccess or RCS_delaccess may replace it.
char *RCS_getaccess(RCSNode *rcs)
{
    rcs_ensure_parsed(rcs);
    return rcs->access;
}

int findmagictag(Node *node, void *rev)
{
    const char *value = static_cast<const char *>(node->data);
    const char *r = static_cast<const char *>(rev);
    size_t len = strlen(r);
    return value != nullptr && strncmp(value, r, len) == 0 && strncmp(value + len, ".0.", 3) == 0 &&
           strchr(value + len + 3, '.') == nullptr;
}

// Works in stages whose order matters: resolve and order the ends, find the survivor before the
// range, check each revision, store a new delta for the survivor after it, then mark the range
// outdated and relink. A refusal in the checks leaves the revisions unchanged. With inclusive zero
// the named ends survive.
int RCS_delete_revs(RCSNode *rcs, const char *tag1, const char *tag2, int inclusive)
{
    rcs_ensure_parsed(rcs);
    if (tag1 == nullptr && tag2 == nullptr)
        return 0;

    std::string rev1, rev2;
    bool has1 = false, has2 = false;
    // Each end has its own flag because an open end is always included, and the flags must move
    // with the ends when these are swapped.
    int inclusive1 = inclusive, inclusive2 = inclusive;
    auto resolve = [&](const char *tag, std::string *out) {
        char *r = RCS_gettag(rcs, tag, 1, nullptr);
        bool ok = r != nullptr && rcs_find_vers(rcs, r) != nullptr;
        if (ok)
            *out = r;
        free(r);
        if (!ok)
            error(0, 0, "%s: Revision %s doesn't exist.", rcs->path, tag);
        return ok;
    };
    if (tag1 != nullptr) {
        if (!resolve(tag1, &rev1))
            return 1;
        has1 = true;
    }
    if (tag2 != nullptr) {
        if (!resolve(tag2, &rev2))
            return 1;
        has2 = true;
    }

    // Order the ends along the next links: from the head down on the trunk,
    // from the branch point out on a branch.
    if (!has2 && numdots(rev1.c_str()) == 1 && rcs->head != nullptr) {
        // On the trunk, an open second end reaches up to the head. With tag1 1.3 and head 1.5 the
        // swap below makes rev1 1.5 and rev2 1.3, the order of the next links.
        rev2 = rcs->head;
        has2 = true;
        inclusive2 = 1;
    }
    if (!has2)
        inclusive2 = 1;
    if (has1 && has2) {
        if (RCS_isbranch(rcs, rev1.c_str()) && rev1 == rev2) {
            char *r = RCS_getbranch(rcs, rev1.c_str(), 0);
            rev1 = rev2 = r != nullptr ? r : "";
            free(r);
        } else {
            bool swap = numdots(rev1.c_str()) == 1
                            ? compare_revnums(rev1.c_str(), rev2.c_str()) <= 0
                            : compare_revnums(rev1.c_str(), rev2.c_str()) > 0;
            if (swap) {
                std::swap(rev1, rev2);
                std::swap(inclusive1, inclusive2);
            }
        }
    }
    if (!has1 && numdots(rev2.c_str()) == 1) {
        // An open start on the trunk means the oldest revisions, which come last along the links.
        // The given end therefore becomes the first one, and the range runs on to the end of the
        // trunk.
        rev1 = rev2;
        has1 = true;
        has2 = false;
        std::swap(inclusive1, inclusive2);
    }

    // The first revision of the branch the range lies on. On the trunk that
    // is the trunk's own head, also when a default branch is set.
    const std::string &anchor = has1 ? rev1 : rev2;
    std::string branchpoint;
    if (numdots(anchor.c_str()) == 1) {
        if (rcs->head == nullptr)
            return 1;
        branchpoint = rcs->head;
    } else {
        char *bp = RCS_getbranchpoint(rcs, const_cast<char *>(anchor.c_str()));
        if (bp == nullptr)
            return 1;
        branchpoint = bp;
        free(bp);
    }

    // before: the surviving revision in front of the range; start: the
    // range's first revision (empty when nothing follows before).
    std::string before, start;
    bool has_before = false, starts_at_branch = false;
    if (!has1) {
        start = branchpoint;
        before = branch_root(branchpoint);
        has_before = true;
        starts_at_branch = true;
    } else if (rev1 != branchpoint) {
        RCSVers *revp = rcs_find_vers(rcs, branchpoint.c_str());
        size_t limit = rcs_count_versions(rcs);
        // Stops at the revision whose next link names rev1, since a record has no link back to its
        // predecessor.
        while (revp != nullptr && revp->next != nullptr && rev1 != revp->next && limit-- > 0)
            revp = rcs_find_vers(rcs, revp->next);
        if (revp == nullptr || revp->next == nullptr || rev1 != revp->next) {
            error(0, 0, "%s: Revision %s doesn't exist.", rcs->path, rev1.c_str());
            return 1;
        }
        has_before = true;
        // With links 1.5, 1.4, 1.3 and rev1 1.4, an inclusive range has before 1.5 and start 1.4;
        // otherwise 1.4 survives as before and start is 1.3.
        if (inclusive1) {
            before = revp->version;
            start = rev1;
        } else {
            before = rev1;
            const char *n = rcs_find_vers(rcs, rev1.c_str())->next;
            start = n != nullptr ? n : "";
        }
    } else if (!inclusive1) {
        has_before = true;
        before = rev1;
        const char *n = rcs_find_vers(rcs, rev1.c_str())->next;
        start = n != nullptr ? n : "";
    } else {
        // The first revision of its line goes too. On a branch the root survives in front of it;
        // on the trunk nothing does, so has_before stays false and a new head is needed.
        start = rev1;
        starts_at_branch = true;
        if (numdots(rev1.c_str()) > 1) {
            before = branch_root(rev1);
            has_before = true;
        }
    }

    // Check every revision to delete before anything changes.
    List *locks = RCS_getlocks(rcs);
    List *symbols = RCS_symbols(rcs);
    bool found = false;
    std::string after;
    bool has_after = false;
    size_t steps = 0, maxsteps = rcs_count_versions(rcs);
    for (RCSVers *revp = rcs_find_vers(rcs, start.empty() ? nullptr : start.c_str());
         revp != nullptr && steps++ <= maxsteps;) {
        bool is_end = has2 && rev2 == revp->version;
        // An end that is not inclusive survives, so it is neither checked nor reported. Without a
        // second end, everything up to the last link goes.
        if ((!is_end && revp->next != nullptr) || inclusive2 || !has2) {
            if (findnode(locks, revp->version) != nullptr) {
                error(0, 0, "%s: can't remove locked revision %s", rcs->path, revp->version);
                return 1;
            }
            // Branches hang from this record and would lose their root with it.
            if (!list_isempty(revp->branches)) {
                error(0, 0, "%s: can't remove branch point %s", rcs->path, revp->version);
                return 1;
            }
            // Tags hold back a deletion only when inclusive is zero; both plain tags on the
            // revision and branch tags rooted at it count.
            if (!inclusive && (walklist(symbols, findtag, revp->version) > 0 ||
                               walklist(symbols, findmagictag, revp->version) > 0)) {
                error(0, 0, "cannot remove revision %s because it has tags", revp->version);
                return 1;
            }
            zub_output("deleting revision ", 0);
            zub_output(revp->version, 0);
            zub_output("\n", 0);
        }
        if (is_end) {
            found = true;
            // after becomes the first survivor behind the range. If an included end has no next
            // link, has_after stays false and no delta needs repair.
            if (inclusive2) {
                if (revp->next != nullptr) {
                    after = revp->next;
                    has_after = true;
                }
            } else {
                after = revp->version;
                has_after = true;
            }
            break;
        }
        revp = rcs_find_vers(rcs, revp->next);
    }
    if (has2 && !found) {
        // Equal ends land here when inclusive is zero: for 1.4 and 1.4 the walk starts at 1.3 and
        // never meets 1.4, so there is nothing between them to delete.
        if (!inclusive)
            return 0;
        error(0, 0, "%s: invalid revision range %s:%s", rcs->path, tag1 != nullptr ? tag1 : "",
              tag2 != nullptr ? tag2 : "");
        return 1;
    }
    if (!has_before && !has_after)
        error(1, 0, "attempt to delete all revisions");

    // Repair the delta of the revision after the range: its text is now
    // stored against before (or in full when it becomes the head).
    if (has_after) {
        // The checkouts have to come before the relinking below, because rebuilding after still
        // needs the deltas of the range. The option -ko keeps keywords unexpanded, so that the
        // stored text is compared.
        TempName afterfile;
        int rc = RCS_checkout(rcs, nullptr, after.c_str(), nullptr, "-ko", afterfile.name,
                              nullptr, nullptr);
        if (rc != 0)
            return rc;
        Deltatext *d;
        if (!has_before) {
            d = text_from_file(after.c_str(), afterfile.name);
            free(rcs->head);
            rcs->head = xstrdup(after.c_str());
        } else {
            TempName beforefile, outfile;
            rc = RCS_checkout(rcs, nullptr, before.c_str(), nullptr, "-ko", beforefile.name,
                              nullptr, nullptr);
            if (rc != 0)
                return rc;
            char opt_a[] = "-a", opt_n[] = "-n";
            char *dargv[] = {opt_a, opt_n};
            // The -n option yields an edit script in RCS form that turns before into after. If 1.4
            // and 1.3 go from a trunk 1.5 to 1.2, the new text of 1.2 is its script against 1.5.
            // Exit status 2 means diff failed; 0 and 1 just tell equal from different.
            rc = diff_exec(beforefile.name, afterfile.name, nullptr, nullptr, 2, dargv,
                           outfile.name);
            if (rc == 2) {
                error(0, 0, "%s: could not diff", rcs->path);
                return 1;
            }
            d = text_from_file(after.c_str(), outfile.name);
        }
        set_pending_text(rcs_find_vers(rcs, after.c_str()), d);
    }

    // Outdate the range, then link around it.
    for (RCSVers *revp = rcs_find_vers(rcs, start.empty() ? nullptr : start.c_str());
         revp != nullptr && !revp->outdated && !(has_after && after == revp->version);
         revp = rcs_find_vers(rcs, revp->next))
        revp->outdated = 1;

    if (has_before) {
        RCSVers *beforep = rcs_find_vers(rcs, before.c_str());
        if (starts_at_branch) {
            if (beforep->branches != nullptr)
                replace_branch_entry(beforep, start.c_str(), has_after ? after.c_str() : nullptr);
        } else {
            free(beforep->next);
            beforep->next = has_after ? xstrdup(after.c_str()) : nullptr;
        }
    }
    return 0;
}
