// The archive writer: the archive text from the model in memory, the copy of
// the delta texts of the old file, and the lock file through which every
// archive is replaced.

#include "rcs_int.h"
#include "error.h"
#include "filesubr.h"
#include "subr.h"
#include "globals.h"
#include "sighandle.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The pending lock file. A signal handler may read both at any moment, so
// the name is detached before it is freed and the descriptor stays set until
// its stream is closed.
char *volatile rcs_lockfile = nullptr;
volatile int rcs_lockfd = -1;

void rcs_cleanup_signal(int)
{
    rcs_cleanup_pending_lock();
}

// dir/,name, for dir/name,v
char *rcs_lockfilename(const char *rcsfile)
{
    std::string path(rcsfile);
    size_t slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    if (base.size() >= 2 && base.compare(base.size() - 2, 2, ",v") == 0)
        base.erase(base.size() - 2);
    return xstrdup((dir + "," + base + ",").c_str());
}

// The separators of logins in the access list.
bool is_login_separator(char c)
{
    return c == ' ' || c == '\t' || c == '\n';
}

void putdelta(RCSVers *vers, FILE *fp)
{
    if (vers == nullptr || vers->outdated)
        return;
    fprintf(fp, "\n%s\n%s\t%s;\t%s %s;\t%s %s;\nbranches", vers->version, "date",
            vers->date != nullptr ? vers->date : "", "author",
            vers->author != nullptr ? vers->author : "", "state",
            vers->state != nullptr ? vers->state : "");
    if (vers->branches != nullptr)
        for (Node *p = vers->branches->list->next; p != vers->branches->list; p = p->next)
            fprintf(fp, "\n\t%s", p->key);
    fprintf(fp, ";\nnext\t%s;", vers->next != nullptr ? vers->next : "");
    walklist(vers->other_delta, putrcsfield_proc, fp);
    putc('\n', fp);
}

int list_length(List *list)
{
    int n = 0;
    if (list != nullptr)
        for (Node *p = list->list->next; p != list->list; p = p->next)
            ++n;
    return n;
}

// depth bounds the walk of a corrupt archive whose links loop.
void putdtree(RCSNode *rcs, const char *rev, FILE *fp, int depth, int limit)
{
    if (rev == nullptr)
        return;
    std::vector<RCSVers *> chain;
    for (const char *r = rev; r != nullptr;) {
        Node *p = findnode(rcs->versions, r);
        if (p == nullptr || static_cast<int>(chain.size()) > limit || depth > limit)
            error(1, 0, "error parsing repository file %s, file may be corrupt.", rcs->path);
        RCSVers *v = static_cast<RCSVers *>(p->data);
        chain.push_back(v);
        r = v->next;
    }
    for (RCSVers *v : chain)
        putdelta(v, fp);
    for (RCSVers *v : chain)
        if (v->branches != nullptr)
            for (Node *p = v->branches->list->next; p != v->branches->list; p = p->next)
                putdtree(rcs, p->key, fp, depth + 1, limit);
}

int count_delta_actions(Node *np, void *)
{
    RCSVers *dadmin = static_cast<RCSVers *>(np->data);
    if (dadmin->outdated)
        return 1;
    if (dadmin->text != nullptr && (dadmin->text->log != nullptr || dadmin->text->text != nullptr))
        return 1;
    return 0;
}

void write_or_fail(const char *buf, size_t len, FILE *fout)
{
    // A failed write sets the stream's error state, which the commit of the
    // lock file turns into a fatal error.
    if (len != 0)
        fwrite(buf, 1, len, fout);
}

bool all_newlines(const char *p, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        if (p[i] != '\n')
            return false;
    return true;
}

// Copies the rest of the old file after the last delta text read. The last
// text written ends with '@' and a newline, and the rest begins right after
// a text's closing '@', so one of its newlines is redundant when it begins
// with three of them.
void copy_rest(FILE *fin, struct rcsbuffer *rcsbufin, FILE *fout)
{
    char *bufrest;
    size_t nrest;
    rcsbuf_get_buffered(rcsbufin, &bufrest, &nrest);
    const char *rest_start = bufrest;
    size_t pending = 0; // newlines still to see at the start of the stream
    if (nrest >= 3) {
        if (all_newlines(bufrest, 3)) {
            ++bufrest;
            --nrest;
        }
    } else if (all_newlines(bufrest, nrest))
        pending = 3 - nrest;
    if (rcsbufin->mmapped) {
        // The whole rest is in the mapping; the kernel copies it from the
        // old file without faulting each page into this process.
        if (nrest > 0 && fflush(fout) == 0) {
            loff_t off = static_cast<loff_t>(rcsbuf_ftell(rcsbufin)) + (bufrest - rest_start);
            size_t left = nrest;
            while (left > 0) {
                ssize_t n = copy_file_range(fileno(fin), &off, fileno(fout), nullptr, left, 0);
                if (n <= 0)
                    break;
                left -= static_cast<size_t>(n);
                bufrest += n;
            }
            nrest = left;
        }
        write_or_fail(bufrest, nrest, fout);
        return;
    }
    write_or_fail(bufrest, nrest, fout);

    char buf[8192];
    bool first = true;
    size_t got;
    while ((got = fread(buf, 1, sizeof buf, fin)) > 0) {
        size_t off = 0;
        if (first && pending != 0 && got >= pending && all_newlines(buf, pending))
            off = 1;
        first = false;
        write_or_fail(buf + off, got - off, fout);
    }
}

void RCS_copydeltas(RCSNode *rcs, FILE *fin, struct rcsbuffer *rcsbufin, FILE *fout,
                    Deltatext *newdtext, const char *insertpt)
{
    int actions = walklist(rcs->versions, count_delta_actions, nullptr);
    // A trunk revision's text precedes the one it was diffed against (the
    // reverse scripts run from the head down); a branch revision's follows.
    bool insertbefore = newdtext != nullptr && numdots(newdtext->version) == 1;
    bool newdone = newdtext == nullptr;

    while (actions != 0 || !newdone) {
        Deltatext *dtext = RCS_getdeltatext(rcs, fin, rcsbufin);
        if (dtext == nullptr)
            error(1, 0, "internal error: EOF too early in RCS_copydeltas");
        bool isinsert = insertpt != nullptr && strcmp(dtext->version, insertpt) == 0;
        if (isinsert && insertbefore && !newdone) {
            putdeltatext(fout, newdtext);
            newdone = true;
        }

        Node *np = findnode(rcs->versions, dtext->version);
        if (np == nullptr)
            error(1, 0, "Delta text %s without revision information in `%s'.", dtext->version,
                  rcs->path);
        RCSVers *dadmin = static_cast<RCSVers *>(np->data);
        if (dadmin->outdated) {
            freedeltatext(dtext);
            --actions;
            continue;
        }
        if (dadmin->text != nullptr) {
            Deltatext *pend = dadmin->text;
            if (pend->log != nullptr || pend->text != nullptr)
                --actions;
            if (pend->log != nullptr) {
                free(dtext->log);
                dtext->log = pend->log;
                pend->log = nullptr;
            }
            if (pend->text != nullptr) {
                free(dtext->text);
                dtext->text = pend->text;
                dtext->len = pend->len;
                pend->text = nullptr;
            }
            freedeltatext(pend);
            dadmin->text = nullptr;
        }
        putdeltatext(fout, dtext);
        freedeltatext(dtext);

        if (isinsert && !insertbefore && !newdone) {
            putdeltatext(fout, newdtext);
            newdone = true;
        }
    }
    copy_rest(fin, rcsbufin, fout);
}

// Revisions dropped from the new file leave the node, so that it matches the
// file and a second rewrite of the same node does not look for their texts.
void drop_outdated(RCSNode *rcs)
{
    if (rcs->versions == nullptr)
        return;
    Node *p = rcs->versions->list->next;
    while (p != rcs->versions->list) {
        Node *next = p->next;
        if (static_cast<RCSVers *>(p->data)->outdated)
            delnode(p);
        p = next;
    }
}

// Makes the rename itself durable.
void sync_directory_of(const char *path)
{
    char *dir = xstrdup(path);
    char *slash = strrchr(dir, '/');
    const char *name = dir;
    if (slash == nullptr)
        name = ".";
    else if (slash == dir)
        slash[1] = '\0';
    else
        *slash = '\0';
    int fd = open(name, O_RDONLY | O_DIRECTORY);
    free(dir);
    if (fd < 0)
        return;
    (void)fsync(fd);
    close(fd);
}

} // namespace

int expand_at_signs(const char *buf, off_t size, FILE *fp)
{
    const char *p = buf, *end = buf + size;
    while (p < end) {
        const char *at = static_cast<const char *>(memchr(p, '@', end - p));
        size_t n = (at == nullptr ? end : at + 1) - p;
        if (fwrite(p, 1, n, fp) != n)
            return EOF;
        if (at == nullptr)
            break;
        if (putc('@', fp) == EOF)
            return EOF;
        p = at + 1;
    }
    return 1;
}

int putsymbol_proc(Node *symnode, void *fp)
{
    fprintf(static_cast<FILE *>(fp), "\n\t%s:%s", symnode->key,
            static_cast<const char *>(symnode->data));
    return 0;
}

int putlock_proc(Node *lockp, void *fp)
{
    fprintf(static_cast<FILE *>(fp), "\n\t%s:%s", static_cast<const char *>(lockp->data),
            lockp->key);
    return 0;
}

int putrcsfield_proc(Node *node, void *vfp)
{
    FILE *fp = static_cast<FILE *>(vfp);
    // The line counts of a full parse are the reader's, not file fields.
    if (node->key[0] == ';')
        return 0;
    fprintf(fp, "\n%s\t", node->key);
    const char *data = static_cast<const char *>(node->data);
    if (data != nullptr) {
        if (node->type == RCSCMPFLD)
            fputs(data, fp);
        else if (strpbrk(data, "$,.:;@") != nullptr) {
            putc('@', fp);
            expand_at_signs(data, static_cast<off_t>(strlen(data)), fp);
            putc('@', fp);
        } else
            fputs(data, fp);
    }
    if (strcmp(node->key, "desc") != 0 && strcmp(node->key, "log") != 0 &&
        strcmp(node->key, "text") != 0)
        putc(';', fp);
    return 0;
}

void RCS_putadmin(RCSNode *rcs, FILE *fp)
{
    fprintf(fp, "%s\t%s;\n", "head", rcs->head != nullptr ? rcs->head : "");
    if (rcs->branch != nullptr)
        fprintf(fp, "%s\t%s;\n", "branch", rcs->branch);

    fputs("access", fp);
    if (rcs->access != nullptr) {
        const char *p = rcs->access;
        for (;;) {
            while (*p != '\0' && is_login_separator(*p))
                ++p;
            if (*p == '\0')
                break;
            const char *w = p;
            while (*p != '\0' && !is_login_separator(*p))
                ++p;
            fprintf(fp, "\n\t%.*s", static_cast<int>(p - w), w);
        }
    }
    fputs(";\n", fp);

    fputs("symbols", fp);
    if (rcs->symbols != nullptr || rcs->symbols_data == nullptr)
        walklist(rcs->symbols, putsymbol_proc, fp);
    else
        fprintf(fp, "\n\t%s", rcs->symbols_data);
    fputs(";\n", fp);

    fputs("locks", fp);
    if (rcs->locks_data != nullptr)
        fprintf(fp, "\t%s", rcs->locks_data);
    else
        walklist(rcs->locks, putlock_proc, fp);
    if (rcs->strict_locks)
        fputs("; strict", fp);
    fputs(";\n", fp);

    if (rcs->comment != nullptr) {
        fputs("comment\t@", fp);
        expand_at_signs(rcs->comment, static_cast<off_t>(strlen(rcs->comment)), fp);
        fputs("@;\n", fp);
    }
    if (rcs->expand != nullptr && strcmp(rcs->expand, "kv") != 0)
        fprintf(fp, "%s\t@%s@;\n", "expand", rcs->expand);
    walklist(rcs->other, putrcsfield_proc, fp);
    putc('\n', fp);
}

void RCS_putdtree(RCSNode *rcs, const char *rev, FILE *fp)
{
    putdtree(rcs, rev, fp, 0, list_length(rcs->versions) + 1);
}

void RCS_putdesc(RCSNode *rcs, FILE *fp)
{
    fprintf(fp, "\n\n%s\n@", "desc");
    if (rcs->desc != nullptr) {
        size_t len = strlen(rcs->desc);
        expand_at_signs(rcs->desc, static_cast<off_t>(len), fp);
        if (len > 0 && rcs->desc[len - 1] != '\n')
            putc('\n', fp);
    }
    fputs("@\n", fp);
}

void putdeltatext(FILE *fp, Deltatext *d)
{
    fprintf(fp, "\n\n%s\nlog\n@", d->version);
    if (d->log != nullptr) {
        size_t len = strlen(d->log);
        expand_at_signs(d->log, static_cast<off_t>(len), fp);
        if (len > 0 && d->log[len - 1] != '\n')
            putc('\n', fp);
    }
    putc('@', fp);
    walklist(d->other, putrcsfield_proc, fp);
    fputs("\ntext\n@", fp);
    if (d->text != nullptr)
        expand_at_signs(d->text, static_cast<off_t>(d->len), fp);
    fputs("@\n", fp);
}

namespace {

void register_cleanup()
{
    static bool registered = false;
    if (registered)
        return;
    registered = true;
    for (int sig : {SIGABRT, SIGHUP, SIGINT, SIGQUIT, SIGPIPE, SIGTERM})
        SIG_register(sig, rcs_cleanup_signal);
}

// Creates the pending lock file of rcsfile and a stream on it. With fatal
// every failure ends the process; otherwise NULL with errno set.
FILE *create_lockfile(const char *rcsfile, bool fatal)
{
    register_cleanup();
    if (rcs_lockfile != nullptr || rcs_lockfd >= 0)
        error(1, 0, "internal error: a lock file is already pending");

    char *name = rcs_lockfilename(rcsfile);
    struct stat rstat;
    mode_t mode = 0444;
    if (stat(rcsfile, &rstat) == 0)
        mode = rstat.st_mode & 07777;
    else if (errno != ENOENT) {
        int e = errno;
        free(name);
        if (fatal)
            error(1, e, "cannot stat %s", rcsfile);
        errno = e;
        return nullptr;
    }

    // Exclusive creation: a lock file that exists belongs to another writer,
    // or was left by one that died, and is never taken over. The name is
    // pending only once the create succeeded, and no signal may come between.
    SIG_beginCrSect();
    int fd = open(name, O_WRONLY | O_CREAT | O_EXCL | O_TRUNC, 0444);
    int open_errno = errno;
    if (fd >= 0) {
        rcs_lockfile = name;
        rcs_lockfd = fd;
    }
    SIG_endCrSect();
    if (fd < 0) {
        std::string n(name);
        free(name);
        if (fatal)
            error(1, open_errno, "could not open lock file `%s'", n.c_str());
        errno = open_errno;
        return nullptr;
    }

    if (fchmod(fd, mode) < 0) {
        if (fatal)
            error(1, errno, "cannot change mode for %s", name);
        int e = errno;
        rcs_cleanup_pending_lock();
        errno = e;
        return nullptr;
    }
    FILE *fp = fdopen(fd, "wb");
    if (fp == nullptr) {
        if (fatal)
            error(1, errno, "cannot fdopen %s", name);
        int e = errno;
        rcs_cleanup_pending_lock();
        errno = e;
        return nullptr;
    }
    // The delta records of a long history are many small writes.
    setvbuf(fp, nullptr, _IOFBF, 65536);
    return fp;
}

} // namespace

FILE *rcs_internal_lockfile(const char *rcsfile)
{
    return create_lockfile(rcsfile, true);
}

FILE *rcs_internal_newfile(const char *rcsfile)
{
    return create_lockfile(rcsfile, false);
}

void rcs_internal_abandonnew(FILE *fp)
{
    fclose(fp);
    rcs_lockfd = -1;
    rcs_cleanup_pending_lock();
}

int rcs_internal_commitnew(FILE *fp, const char *rcsfile)
{
    if (rcs_lockfile == nullptr || rcs_lockfd < 0)
        error(1, 0, "internal error: no lock file is pending");
    int e = 0;
    if (ferror(fp))
        e = errno != 0 ? errno : EIO;
    else if (fflush(fp) != 0 || fsync(rcs_lockfd) < 0)
        e = errno;
    int rc = fclose(fp);
    if (rc != 0 && e == 0)
        e = errno;
    rcs_lockfd = -1;
    if (e == 0) {
        // Never over an existing archive: where the file system cannot
        // rename without replacing, a second link stands in.
        SIG_beginCrSect();
        int r = renameat2(AT_FDCWD, rcs_lockfile, AT_FDCWD, rcsfile, RENAME_NOREPLACE);
        if (r < 0 && (errno == EINVAL || errno == ENOSYS || errno == ENOTSUP)) {
            r = link(rcs_lockfile, rcsfile);
            if (r == 0)
                (void)unlink(rcs_lockfile);
        }
        if (r == 0) {
            char *detached = rcs_lockfile;
            rcs_lockfile = nullptr;
            SIG_endCrSect();
            free(detached);
            sync_directory_of(rcsfile);
            return 0;
        }
        e = errno;
        SIG_endCrSect();
    }
    rcs_cleanup_pending_lock();
    errno = e;
    return -1;
}

void rcs_internal_unlockfile(FILE *fp, const char *rcsfile)
{
    if (rcs_lockfile == nullptr || rcs_lockfd < 0)
        error(1, 0, "internal error: no lock file is pending");
    const char *name = rcs_lockfile;
    if (ferror(fp))
        error(1, errno, "error writing to lock file %s", name);
    if (fflush(fp) != 0)
        error(1, errno, "error flushing file `%s' to kernel buffers", name);
    if (fsync(rcs_lockfd) < 0)
        error(1, errno, "error fsyncing file `%s'", name);
    int rc = fclose(fp);
    int e = errno;
    rcs_lockfd = -1;
    if (rc != 0)
        error(1, e, "error closing lock file %s", name);

    // Detached inside the critical section, so that a signal never removes
    // a lock file of the same name that another process made after our
    // rename.
    SIG_beginCrSect();
    rename_file(name, rcsfile);
    char *detached = rcs_lockfile;
    rcs_lockfile = nullptr;
    SIG_endCrSect();
    free(detached);
    sync_directory_of(rcsfile);
}

void rcs_cleanup_pending_lock()
{
    char *name = rcs_lockfile;
    if (name == nullptr)
        return;
    rcs_lockfile = nullptr;
    if (rcs_lockfd >= 0) {
        if (close(rcs_lockfd) != 0)
            error(0, errno, "error closing lock file %s", name);
        rcs_lockfd = -1;
    }
    if (unlink_file(name) < 0 && errno != ENOENT)
        error(0, errno, "cannot remove %s", name);
    free(name);
}

void RCS_rewrite(RCSNode *rcs, Deltatext *newdtext, const char *insertpt)
{
    if (noexec)
        return;
    if (rcs->flags & RCSNODE_HEADER_ONLY)
        RCS_reparsercsfile(rcs, nullptr, nullptr);

    // The lock file and the rename act on the real archive, not on a link.
    resolve_symlink(&rcs->path);
    FILE *fout = rcs_internal_lockfile(rcs->path);

    RCS_putadmin(rcs, fout);
    RCS_putdtree(rcs, rcs->head, fout);
    RCS_putdesc(rcs, fout);

    FILE *fin;
    struct rcsbuffer rcsbufin;
    rcsbuf_cache_open(rcs, rcs->delta_pos, &fin, &rcsbufin);
    long pos = ftell(fout);
    if (pos < 0)
        error(1, errno, "cannot ftell in RCS file %s", rcs->path);
    rcs->delta_pos = pos;

    RCS_copydeltas(rcs, fin, &rcsbufin, fout, newdtext, insertpt);

    rcsbuf_close(&rcsbufin);
    if (ferror(fin))
        error(0, 0, "warning: ferror set while rewriting RCS file `%s'", rcs->path);
    if (fclose(fin) != 0)
        error(0, errno, "warning: closing RCS file `%s'", rcs->path);

    rcs_internal_unlockfile(fout, rcs->path);
    drop_outdated(rcs);
}

void RCS_abandon(RCSNode *rcs)
{
    dellist(&rcs->versions);
    dellist(&rcs->symbols);
    dellist(&rcs->other);
    dellist(&rcs->locks);
    free(rcs->symbols_data);
    rcs->symbols_data = nullptr;
    free(rcs->access);
    rcs->access = nullptr;
    free(rcs->locks_data);
    rcs->locks_data = nullptr;
    free(rcs->comment);
    rcs->comment = nullptr;
    free(rcs->desc);
    rcs->desc = nullptr;
    rcs->strict_locks = 0;
    // The keyword mode stays: the full parse does not read it again, and a
    // node reused after this must still check out in the archive's mode.
    rcs->flags |= RCSNODE_HEADER_ONLY;
}
