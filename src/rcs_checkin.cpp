// Check-in: the number of a new revision (continuing the trunk or a branch,
// or opening a new branch), the lock rules, the stored edit script computed
// by the diff library, and the linking of the new delta record.

#include "rcs_int.h"
#include "error.h"
#include "filesubr.h"
#include "subr.h"
#include "globals.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

std::string less_last_field(const std::string &r)
{
    size_t dot = r.rfind('.');
    return dot == std::string::npos ? std::string() : r.substr(0, dot);
}

// "2.7" gives "2"; a string without a dot comes back whole.
std::string first_field(const char *r)
{
    const char *dot = strchr(r, '.');
    return dot == nullptr ? std::string(r) : std::string(r, dot - r);
}

// The whole file as a text (never NULL: an empty file is an empty text).
void read_whole(const char *name, char **text, size_t *len)
{
    char *buf = nullptr;
    size_t bufsize = 0;
    *len = 0;
    get_file(name, name, "rb", &buf, &bufsize, len);
    *text = buf != nullptr ? buf : xstrdup("");
}

// Everything but the version starts out null or zero. RCS_checkin passes an empty version first,
// because the number is known only after the commit point is chosen, and replaces it then.
Deltatext *new_deltatext(const char *version)
{
    Deltatext *d = static_cast<Deltatext *>(xmalloc(sizeof(Deltatext)));
    memset(d, 0, sizeof *d);
    d->version = xstrdup(version);
    return d;
}

// For a record that is not yet in the tree. Once add_version has run, the node in rcs->versions
// refers to it, so this must not be called on it any more.
void free_vers(RCSVers *v)
{
    free(v->version);
    free(v->date);
    free(v->author);
    free(v->state);
    free(v->next);
    dellist(&v->branches);
    dellist(&v->other);
    dellist(&v->other_delta);
    freedeltatext(v->text);
    free(v);
}

// The node's key is the record's own version string, not a copy, so version must be set before the
// call and left alone afterwards. A number that is already in the list ends the program.
void add_version(RCSNode *rcs, RCSVers *v)
{
    Node *n = getnode();
    n->type = RCSVERS;
    n->delproc = rcsvers_delproc;
    n->key = v->version;
    n->data = v;
    if (addnode(rcs->versions, n) != 0)
        error(1, 0, "Multiple %s revision deltas found in `%s'", v->version, rcs->path);
}

void print(const char *s)
{
    zub_output(s, 0);
}

// First check-in into an archive without revisions: the whole archive is
// written from memory, the work file's text in full.
void checkin_first(RCSNode *rcs, RCSVers *delta, Deltatext *dtext, const char *workfile,
                   int flags)
{
    // The head gets its own copy because the version string stays with the delta record. It must
    // be set before the tree is written, as RCS_putdtree starts from it.
    rcs->head = xstrdup(delta->version);
    add_version(rcs, delta);
    read_whole(workfile, &dtext->text, &dtext->len);
    if (!(flags & CHECKIN_QUIET)) {
        print("initial revision: ");
        print(delta->version);
        print("\n");
    }
    rcsbuf_cache_close();
    if (!noexec) {
        FILE *fout = rcs_internal_lockfile(rcs->path);
        RCS_putadmin(rcs, fout);
        RCS_putdtree(rcs, rcs->head, fout);
        RCS_putdesc(rcs, fout);
        // The delta texts begin right after the description. The offset is taken before the first
        // one is written, because fetch_head later opens the archive at delta_pos and expects the
        // head's text there.
        long pos = ftell(fout);
        if (pos < 0)
            error(1, errno, "cannot ftell for %s", rcs->path);
        rcs->delta_pos = pos;
        putdeltatext(fout, dtext);
        rcs_internal_unlockfile(fout, rcs->path);
    }
    // The archive is already written here, so a work file that can't be removed is reported
    // without failing the check-in.
    if (!(flags & CHECKIN_KEEPFILE) && unlink_file(workfile) < 0)
        error(0, errno, "cannot remove %s", workfile);
    if (!(flags & CHECKIN_QUIET))
        print("done\n");
}

} // namespace

int compare_truncated_revnums(char *r, char *s)
{
    char *rdot = truncate_revnum_in_place(r);
    char *sdot = truncate_revnum_in_place(s);
    int cmp = compare_revnums(r, s);
    if (rdot != nullptr)
        *rdot = '.';
    if (sdot != nullptr)
        *sdot = '.';
    return cmp;
}

char *max_rev(const RCSVers *branchnode)
{
    if (list_isempty(branchnode->branches))
        return nullptr;
    std::string best;
    for (Node *p = branchnode->branches->list->next; p != branchnode->branches->list;
         p = p->next) {
        std::string b = less_last_field(p->key);
        if (best.empty() || compare_revnums(b.c_str(), best.c_str()) > 0)
            best = b;
    }
    return xstrdup(best.c_str());
}

char *RCS_addbranch(RCSNode *rcs, const char *branch)
{
    rcs_ensure_parsed(rcs);
    std::string b(branch);
    // An odd number of dots makes a revision ("1.4"), an even number a branch ("1.4.2").
    bool isrev = numdots(branch) % 2 == 1;
    std::string bpoint = isrev ? b : less_last_field(b);
    RCSVers *bp = rcs_find_vers(rcs, bpoint.c_str());
    if (bp == nullptr) {
        error(0, 0, "%s: can't find branch point %s", rcs->path, bpoint.c_str());
        return nullptr;
    }

    std::string newbranch;
    // The first branch on a revision gets number 2, so 1.4 yields branch 1.4.2. Later ones follow
    // the highest existing branch, not the first gap.
    if (isrev) {
        char *m = max_rev(bp);
        if (m != nullptr) {
            char *inc = increment_revnum(m);
            newbranch = inc;
            free(inc);
            free(m);
        } else
            newbranch = bpoint + ".2";
    } else
        newbranch = b;

    // Kept in ascending order of branch number: rebuild the list with the
    // new entry in its place.
    std::vector<std::string> keys;
    bool placed = false;
    if (bp->branches != nullptr)
        for (Node *p = bp->branches->list->next; p != bp->branches->list; p = p->next) {
            std::string nb = less_last_field(p->key);
            // A duplicate is found while only the copied keys have been touched, so returning here
            // leaves the branch list as it was.
            if (nb == newbranch) {
                error(0, 0, "%s: branch %s already exists", rcs->path, newbranch.c_str());
                return nullptr;
            }
            if (!isrev && !placed && compare_revnums(nb.c_str(), newbranch.c_str()) > 0) {
                keys.push_back(newbranch + ".1");
                placed = true;
            }
            keys.emplace_back(p->key);
        }
    if (!placed)
        keys.push_back(newbranch + ".1");
    dellist(&bp->branches);
    bp->branches = getlist();
    for (const std::string &k : keys) {
        Node *n = getnode();
        n->key = xstrdup(k.c_str());
        if (addnode(bp->branches, n) != 0)
            freenode(n);
    }
    return xstrdup((newbranch + ".1").c_str());
}

// A single lock held by the caller decides the commit point; locks of other users are ignored.
// Without one, the default revision from RCS_head is used. Two locks of the caller are ambiguous
// and give NULL. The returned record still belongs to the archive.
RCSVers *RCS_findlock_or_tip(RCSNode *rcs)
{
    rcs_ensure_parsed(rcs);
    const char *caller = getcaller();
    List *locks = RCS_getlocks(rcs);
    const char *lockrev = nullptr;
    if (locks != nullptr)
        for (Node *p = locks->list->next; p != locks->list; p = p->next) {
            if (strcmp(static_cast<const char *>(p->data), caller) != 0)
                continue;
            if (lockrev != nullptr) {
                error(0, 0, "%s: multiple revisions locked by %s; please specify one", rcs->path,
                      caller);
                return nullptr;
            }
            lockrev = p->key;
        }
    if (lockrev != nullptr) {
        RCSVers *v = rcs_find_vers(rcs, lockrev);
        if (v == nullptr)
            error(0, 0, "%s: can't unlock nonexistent revision %s", rcs->path, lockrev);
        return v;
    }
    char *defrev = RCS_head(rcs);
    RCSVers *v = rcs_find_vers(rcs, defrev);
    free(defrev);
    if (v == nullptr)
        error(0, 0, "RCS file `%s' does not contain its default revision.", rcs->path);
    return v;
}

// Returns 0 when the revision is in, 1 when the check-in is refused; I/O and diff failures end the
// program. The steps run from choosing the number through locks and script to linking, and the
// archive file is not rewritten until RCS_rewrite, or checkin_first for an empty archive.
int RCS_checkin(RCSNode *rcs, const char *workfile_in, const char *message, const char *rev,
                time_t citime, int flags)
{
    rcs_ensure_parsed(rcs);
    resolve_symlink(&rcs->path);

    std::string workfile;
    if (workfile_in != nullptr)
        workfile = workfile_in;
    else {
        // The default work file is the archive's own name without its suffix: "foo.c,v" gives
        // "foo.c".
        workfile = last_component(rcs->path);
        if (workfile.size() >= 2 && workfile.compare(workfile.size() - 2, 2, ",v") == 0)
            workfile.erase(workfile.size() - 2);
    }
    const char *wf = workfile.c_str();
    bool quiet_ci = (flags & CHECKIN_QUIET) != 0;

    if (!quiet_ci) {
        print(rcs->path);
        print("  <--  ");
        print(wf);
        print("\n");
    }

    // The new delta record and its text; nothing is linked yet.
    time_t when;
    // CHECKIN_MODTIME wins over CHECKIN_USETIME, and citime counts only with the latter.
    if (flags & CHECKIN_MODTIME) {
        struct stat ws;
        if (stat(wf, &ws) < 0)
            error(1, errno, "cannot stat %s", wf);
        when = ws.st_mtime;
    } else if (flags & CHECKIN_USETIME)
        when = citime;
    else
        when = time(nullptr);
    RCSVers *delta = static_cast<RCSVers *>(xmalloc(sizeof(RCSVers)));
    memset(delta, 0, sizeof *delta);
    delta->date = xstrdup(archive_date(when).c_str());
    delta->author = xstrdup(getcaller());
    if (flags & CHECKIN_DEAD) {
        delta->state = xstrdup("dead");
        delta->dead = 1;
    } else
        delta->state = xstrdup("Exp");
    std::unique_ptr<Deltatext, void (*)(Deltatext *)> dtext(new_deltatext(""), freedeltatext);
    dtext->log = make_message_rcslegal(message);

    // dtext frees itself, but delta is a raw pointer, so each refusal goes through here. It is
    // valid only until add_version links the record.
    auto refuse = [&]() {
        free_vers(delta);
        return 1;
    };

    // Without a head there is nothing to follow or to diff against. No number gives "1.1", "3"
    // gives "3.1", and "2.5" is taken as it is.
    if (rcs->head == nullptr) {
        std::string num = rev == nullptr || rev[0] == '\0' ? std::string("1.1")
                          : strchr(rev, '.') == nullptr ? std::string(rev) + ".1"
                                                        : std::string(rev);
        delta->version = xstrdup(num.c_str());
        free(dtext->version);
        dtext->version = xstrdup(num.c_str());
        checkin_first(rcs, delta, dtext.get(), wf, flags);
        return 0;
    }

    // Choose the new number and the commit point it follows.
    std::string newrev;
    RCSVers *commitpt = nullptr;
    bool adding_branch = false;
    if (rev == nullptr || rev[0] == '\0') {
        commitpt = RCS_findlock_or_tip(rcs);
        if (commitpt == nullptr)
            return refuse();
        // On a branch, next leads to the newer revision, so a null next marks the tip. On the
        // trunk it leads to the older one, so the oldest trunk revision also has a null next; the
        // dot test keeps it from passing as a tip. A commit point that is no tip gets a new
        // branch.
        bool is_tip = strcmp(commitpt->version, rcs->head) == 0 ||
                      (numdots(commitpt->version) > 1 && commitpt->next == nullptr);
        char *n = is_tip ? increment_revnum(commitpt->version)
                         : RCS_addbranch(rcs, commitpt->version);
        if (n == nullptr)
            return refuse();
        newrev = n;
        free(n);
    } else {
        std::string r(rev);
        // With head 2.7, "3" becomes revision "3.1" and starts a new trunk number, while "2" stays
        // a branch and is continued from the head.
        if (r.find('.') == std::string::npos && first_field(rcs->head) != r)
            r += ".1";
        int dots = numdots(r.c_str());
        bool isrevnum = dots % 2 == 1;
        std::string branch = isrevnum ? less_last_field(r) : r;
        // Up to one dot means the trunk, whose tip is the head. For deeper numbers a NULL tip
        // means that the branch does not exist yet.
        char *tip = dots <= 1 ? xstrdup(rcs->head) : RCS_getbranch(rcs, branch.c_str(), 1);
        if (tip == nullptr) {
            if (isrevnum) {
                error(0, 0, "%s: can't find branch point %s", rcs->path, branch.c_str());
                return refuse();
            }
            char *n = RCS_addbranch(rcs, r.c_str());
            if (n == nullptr)
                return refuse();
            newrev = n;
            free(n);
            adding_branch = true;
            tip = xstrdup(less_last_field(r).c_str());
        } else if (isrevnum) {
            if (compare_revnums(r.c_str(), tip) <= 0) {
                error(0, 0, "%s: revision %s too low; must be higher than %s", rcs->path,
                      r.c_str(), tip);
                free(tip);
                return refuse();
            }
            newrev = r;
        } else {
            char *n = increment_revnum(tip);
            newrev = n;
            free(n);
        }
        commitpt = rcs_find_vers(rcs, tip);
        if (commitpt == nullptr) {
            error(0, 0, "%s: can't find branch point %s", rcs->path, tip);
            free(tip);
            return refuse();
        }
        free(tip);
    }
    // Checked while a refusal is still possible; in add_version the same clash would end the
    // program.
    if (rcs_find_vers(rcs, newrev.c_str()) != nullptr) {
        error(0, 0, "%s: revision %s already exists", rcs->path, newrev.c_str());
        return refuse();
    }

    // Locks: another user's lock stops the check-in, except when a branch
    // is opened by number; the caller's own lock goes.
    const char *caller = getcaller();
    Node *lock = findnode(RCS_getlocks(rcs), commitpt->version);
    if (lock != nullptr) {
        if (strcmp(static_cast<const char *>(lock->data), caller) != 0) {
            if (!adding_branch) {
                error(0, 0, "%s: revision %s locked by %s", rcs->path, commitpt->version,
                      static_cast<const char *>(lock->data));
                return refuse();
            }
        } else
            delnode(lock);
    }

    delta->version = xstrdup(newrev.c_str());
    free(dtext->version);
    dtext->version = xstrdup(newrev.c_str());

    // The stored script: text is checked out without keyword expansion.
    bool binary = rcs->expand != nullptr && strcmp(rcs->expand, "b") == 0;
    TempName tmpfile, changefile;
    // Expanded keywords would differ from the archived text, and the script would then be computed
    // against lines the archive does not hold.
    if (RCS_checkout(rcs, nullptr, commitpt->version, nullptr, binary ? "-kb" : "-ko",
                     tmpfile.name, nullptr, nullptr) != 0)
        error(1, 0, "could not check out revision %s of `%s'", commitpt->version, rcs->path);
    char opt_a[] = "-a", opt_n[] = "-n", opt_bin[] = "--binary";
    char *dargv[] = {opt_a, opt_n, opt_bin};
    int dargc = binary ? 3 : 2;

    bool trunk = strcmp(commitpt->version, rcs->head) == 0 && numdots(newrev.c_str()) == 1;
    int status;
    if (trunk) {
        // The new head is stored in full; the old head becomes the reverse
        // script from it.
        read_whole(wf, &dtext->text, &dtext->len);
        status = diff_exec(wf, tmpfile.name, nullptr, nullptr, dargc, dargv, changefile.name);
    } else
        status = diff_exec(tmpfile.name, wf, nullptr, nullptr, dargc, dargv, changefile.name);
    if (status == -1)
        error(1, errno, "error diffing %s", wf);
    // Status 1 only means that the files differ. With 0 the script is empty, which read_whole
    // still turns into a text.
    if (status != 0 && status != 1)
        error(1, 0, "error diffing %s", wf);
    if (trunk) {
        // The old head's full text is superseded by the reverse script, which waits on its record
        // until the rewrite.
        Deltatext *pend = new_deltatext(commitpt->version);
        read_whole(changefile.name, &pend->text, &pend->len);
        freedeltatext(commitpt->text);
        commitpt->text = pend;
    } else
        read_whole(changefile.name, &dtext->text, &dtext->len);

    // Link the new record into the tree.
    if (numdots(commitpt->version) == numdots(newrev.c_str())) {
        if (trunk) {
            // The record takes over the old head string, so the head needs a fresh copy and
            // nothing is freed.
            delta->next = rcs->head;
            rcs->head = xstrdup(newrev.c_str());
        } else {
            free(commitpt->next);
            commitpt->next = xstrdup(newrev.c_str());
        }
    }
    add_version(rcs, delta);

    if (!quiet_ci) {
        print("new revision: ");
        print(newrev.c_str());
        print("; previous revision: ");
        print(commitpt->version);
        print("\n");
    }
    // The number is copied so that the record can be looked up afresh after the rewrite instead of
    // relying on commitpt.
    std::string insertpt = commitpt->version;
    RCS_rewrite(rcs, dtext.get(), insertpt.c_str());
    // Pending texts not consumed (under -n) are released all the same.
    RCSVers *cp = rcs_find_vers(rcs, insertpt.c_str());
    if (cp != nullptr) {
        freedeltatext(cp->text);
        cp->text = nullptr;
    }

    // The work file goes last, so a fatal error during the rewrite leaves the user's text in
    // place.
    if (!(flags & CHECKIN_KEEPFILE) && unlink_file(wf) < 0)
        error(1, errno, "cannot remove %s", wf);
    if (!quiet_ci)
        print("done\n");
    return 0;
}
