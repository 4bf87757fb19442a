// The archive engine: the archive model, locating archives in a directory or
// its Attic, the staged parse, moving archives to and from the Attic, and
// freeing.

#include "rcs_int.h"
#include "error.h"
#include "filesubr.h"
#include "subr.h"
#include "globals.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// A key made only of digits and dots (the empty key included).
bool is_revnum_key(const char *key)
{
    // Only the characters are tested, not their arrangement: "1.2" and "1..2" both pass, "1.2a"
    // does not.
    for (const char *p = key; *p != '\0'; ++p)
        if (!((*p >= '0' && *p <= '9') || *p == '.'))
            return false;
    return true;
}

// key equals the literal word; spelled out so that the comparisons of every
// delta record cost no library call.
inline bool key_is(const char *key, const char *word)
{
    // A key shorter than word stops the loop at its own NUL, which differs from the letter
    // expected there, so nothing past its end is read. A longer key such as "deadline" against
    // "dead" gets through the loop and fails the final test.
    for (; *word != '\0'; ++key, ++word)
        if (*key != *word)
            return false;
    return *key == '\0';
}

// The item opens a delta record: a revision key whose value begins "date".
bool opens_delta(const char *key, const char *val)
{
    // The letters are tested left to right and the first mismatch ends the test, so a value
    // shorter than four characters is not read past its NUL. The key is scanned only once the
    // value has matched, which spares that scan for other items.
    return val != nullptr && val[0] == 'd' && val[1] == 'a' && val[2] == 't' && val[3] == 'e' &&
           is_revnum_key(key);
}

char *xstrdup_plain(struct rcsbuffer *rcsbuf, char *val)
{
    return rcsbuf_valcopy(rcsbuf, val, 0, nullptr);
}

// Stores an extension field in *list (made on demand): compound values
// verbatim, others polished. A key already present keeps its first node;
// returns 0 then so that the caller can warn.
int add_field(List **list, struct rcsbuffer *rcsbuf, const char *key, char *val)
{
    // A list that is still null therefore means that no extension field was seen, except where the
    // caller made the list itself, as RCS_getdeltatext does.
    if (*list == nullptr)
        *list = getlist();
    Node *n = getnode();
    // rcsbuf_valcmp is given only the buffer, not the value, so it has to be asked while this item
    // is still the last one read.
    n->type = rcsbuf_valcmp(rcsbuf) ? RCSCMPFLD : RCSFIELD;
    n->key = xstrdup(key);
    n->data = rcsbuf_valcopy(rcsbuf, val, 1, nullptr);
    // When the key is already present the list does not take the node, so it is still ours to
    // free, together with the copied key and value.
    if (addnode(*list, n) != 0) {
        freenode(n);
        return 0;
    }
    return 1;
}

// Splits a whitespace-separated value into words; each goes to word().
template <typename F> void split_words(char *val, F word)
{
    // A keyword without a value gives no words, so callers may pass a null value on.
    if (val == nullptr)
        return;
    char *p = val;
    for (;;) {
        // The codes 8 to 13 are the ASCII control characters from backspace to carriage return,
        // tab and newline among them.
        while (*p == ' ' || (*p >= 8 && *p <= 13))
            ++p;
        if (*p == '\0')
            return;
        char *w = p;
        while (*p != '\0' && !(*p == ' ' || (*p >= 8 && *p <= 13)))
            ++p;
        // Must be noted before the separator is overwritten. With "a:1 b:2", the first word ends
        // at a blank, more is true and the scan steps over the new NUL to "b:2"; that word ends at
        // the real terminator, more is false, and the scan stops instead of running past the
        // string.
        bool more = *p != '\0';
        *p = '\0';
        // The word points into val, so a callback that keeps it has to copy it. The callback may
        // also write into it, as do_symbols and do_locks do at the colon.
        word(w);
        if (!more)
            return;
        ++p;
    }
}

// Copies both strings, since they point into the value being split. If the key occurs twice, the
// first pair stays and the later one is dropped without a message.
void add_pair(List *list, char *key, char *data)
{
    Node *n = getnode();
    n->key = xstrdup(key);
    n->data = xstrdup(data);
    if (addnode(list, n) != 0)
        freenode(n);
}

// version is left out on purpose: RCS_reparsercsfile uses the same string as the key of the list
// node that holds this record, so it belongs to that node. Freeing it here as well would free it
// twice.
void free_rcsvers_contents(RCSVers *rnode)
{
    dellist(&rnode->branches);
    free(rnode->date);
    free(rnode->next);
    free(rnode->author);
    free(rnode->state);
    dellist(&rnode->other);
    dellist(&rnode->other_delta);
    freedeltatext(rnode->text);
    free(rnode);
}

// Leaves path, head, branch and the struct itself to freercsnode. The version records go with the
// versions list, whose nodes carry rcsvers_delproc for that purpose.
void free_rcsnode_contents(RCSNode *rnode)
{
    dellist(&rnode->versions);
    dellist(&rnode->symbols);
    free(rnode->symbols_data);
    free(rnode->expand);
    dellist(&rnode->other);
    free(rnode->access);
    free(rnode->locks_data);
    dellist(&rnode->locks);
    free(rnode->comment);
    free(rnode->desc);
}

// Reads one delta record; *keyp/*valp hold the pending item (or a NULL key)
// and on return the item that ended the record. NULL when the pending item
// opens no record.
RCSVers *getdelta(struct rcsbuffer *rcsbuf, char *rcsfile, char **keyp, char **valp)
{
    // The parser looks one item ahead: a record ends only when the first item of something else
    // has been read. That item travels through *keyp and *valp to the next call, so it is neither
    // lost nor read twice.
    if (*keyp == nullptr && !rcsbuf_getkey(rcsbuf, keyp, valp))
        error(1, 0, "%s: unexpected EOF", rcsfile);
    if (!opens_delta(*keyp, *valp))
        return nullptr;

    // Zeroing matters because the early returns below leave fields unset; next and branches must
    // then be null for later readers and for the freeing code.
    RCSVers *vnode = static_cast<RCSVers *>(xmalloc(sizeof(RCSVers)));
    memset(vnode, 0, sizeof *vnode);
    vnode->version = xstrdup(*keyp);
    {
        // opens_delta has already matched the four letters of "date", so skipping them stays
        // inside the value. "date 99.01.02.03.04.05" is stored as "99.01.02.03.04.05".
        const char *d = *valp + 4;
        while (*d == ' ' || (*d >= 8 && *d <= 13))
            ++d;
        vnode->date = xstrdup(d);
    }

    char *key, *val;
    // Captures key and val by reference, so each call replaces the current item. The end of the
    // file inside a record is fatal, hence no caller tests for it.
    auto next_item = [&]() {
        if (!rcsbuf_getkey(rcsbuf, &key, &val))
            error(1, 0, "unexpected end of file reading %s", rcsfile);
    };

    // author and state are required, in this order; anything else in their place is fatal.
    next_item();
    if (!key_is(key, "author"))
        error(1, 0, "unable to parse %s; `author' not in the expected place", rcsfile);
    vnode->author = xstrdup_plain(rcsbuf, val);

    next_item();
    if (!key_is(key, "state"))
        error(1, 0, "unable to parse %s; `state' not in the expected place", rcsfile);
    vnode->state = xstrdup_plain(rcsbuf, val);
    if (vnode->state != nullptr && key_is(vnode->state, "dead"))
        vnode->dead = 1;

    // Meeting desc this early means that the records are over. It goes back as the pending item,
    // so that the caller's loop ends on it and still stores the description, and the record is
    // kept with what it has.
    next_item();
    if (key_is(key, "desc")) {
        error(0, 0, "warning: 'branches' keyword missing from %s", rcsfile);
        *keyp = key;
        *valp = val;
        return vnode;
    }
    // A revision without branches keeps a null list, not an empty one.
    if (val != nullptr) {
        List *branches = getlist();
        split_words(val, [&](char *w) {
            Node *n = getnode();
            n->key = xstrdup(w);
            if (addnode(branches, n) != 0)
                freenode(n);
        });
        vnode->branches = branches;
    }

    next_item();
    if (key_is(key, "desc")) {
        error(0, 0, "warning: 'next' keyword missing from %s", rcsfile);
        *keyp = key;
        *valp = val;
        return vnode;
    }
    vnode->next = xstrdup_plain(rcsbuf, val);

    // Whatever stands between next and the start of the next record, or desc, is an extension
    // field of this revision.
    for (;;) {
        next_item();
        if (key_is(key, "desc") || opens_delta(key, val))
            break;
        // A "dead" keyword of its own has the same effect as the state "dead": flag and state text
        // are set together so that they cannot disagree.
        if (key_is(key, "dead")) {
            vnode->dead = 1;
            free(vnode->state);
            vnode->state = xstrdup("dead");
            continue;
        }
        // Kept in other_delta, apart from other, which receives the fields found beside the delta
        // text in RCS_fully_parse.
        if (!add_field(&vnode->other_delta, rcsbuf, key, val))
            error(0, 0, "warning: duplicate key `%s' in RCS file `%s'", key, rcsfile);
    }
    *keyp = key;
    *valp = val;
    return vnode;
}

// Counts the lines an edit script adds and deletes (the value is undoubled
// in place first).
void count_script_lines(struct rcsbuffer *rcsbuf, RCSNode *rdata, RCSVers *vers, char *val)
{
    // The script is walked by length rather than up to a NUL, so text lines may contain NUL bytes.
    // For a null value p and end are both null, len is not used, and both counts stay 0.
    size_t len;
    rcsbuf_valpolish(rcsbuf, val, 0, &len);
    unsigned long added = 0, deleted = 0;
    const char *p = val, *end = val == nullptr ? nullptr : val + len;
    auto number = [&](unsigned long *out) {
        unsigned long n = 0;
        bool any = false;
        while (p < end && *p >= '0' && *p <= '9') {
            n = n * 10 + (*p - '0');
            ++p;
            any = true;
        }
        *out = n;
        return any;
    };
    // Each turn takes one command. "d3 2\na5 1\nfoo\n" first adds 2 to deleted, then 1 to added,
    // and steps over "foo" as the text of the second command.
    while (p != nullptr && p < end) {
        char op = *p++;
        if (op != 'a' && op != 'd')
            error(1, 0, "unrecognized operation '\\x%x' in %s revision %s",
                  static_cast<int>(static_cast<unsigned char>(op)), rdata->path, vers->version);
        unsigned long line, count;
        number(&line);
        if (p >= end || *p != ' ')
            error(1, 0, "space expected in %s revision %s", rdata->path, vers->version);
        ++p;
        number(&count);
        if (p >= end || *p != '\n')
            error(1, 0, "linefeed expected in %s revision %s", rdata->path, vers->version);
        ++p;
        // A delete command carries no text, so the next command follows at once.
        if (op == 'd') {
            deleted += count;
            continue;
        }
        added += count;
        unsigned long left = count;
        // The added lines must be skipped by count; otherwise their first characters would be
        // taken for commands.
        while (left > 0) {
            const char *nl = static_cast<const char *>(memchr(p, '\n', end - p));
            if (nl == nullptr) {
                // Only the very last line may lack its newline, and it must have at least one
                // byte. "a1 2\nx\ny" is accepted, with y as the second line; the same text under
                // "a1 3" is a premature end.
                if (left == 1 && p < end) {
                    p = end;
                    left = 0;
                    break;
                }
                error(1, 0, "premature end of value in %s revision %s", rdata->path,
                      vers->version);
            }
            p = nl + 1;
            --left;
        }
    }
    // The fields read before the text may have created the list already, and the counts join them
    // there.
    if (vers->other == nullptr)
        vers->other = getlist();
    // In the RCS format a semicolon ends a phrase and cannot be part of a keyword, so these two
    // keys cannot collide with fields from the archive. The counts are stored as decimal text,
    // like other field values.
    for (auto [key, n] : {std::pair<const char *, unsigned long>{";add", added}, {";delete", deleted}}) {
        Node *node = getnode();
        node->type = RCSFIELD;
        node->key = xstrdup(key);
        node->data = xstrdup(std::to_string(n).c_str());
        if (addnode(vers->other, node) != 0)
            freenode(node);
    }
}

} // namespace

void rcs_cleanup()
{
    rcs_cleanup_pending_lock();
}

// The live directory is tried before the Attic, so an archive present in both places is taken from
// the first. For file f the order is repository/f,v, then repository/Attic/f,v. *inattic is set
// only on success and inattic may be null; the caller frees the returned path.
char *locate_rcs(const char *repository, const char *file, int *inattic)
{
    std::string path = std::string(repository) + "/" + file + ",v";
    if (isreadable(path.c_str())) {
        if (inattic != nullptr)
            *inattic = 0;
        return xstrdup(path.c_str());
    }
    path = std::string(repository) + "/Attic/" + file + ",v";
    if (isreadable(path.c_str())) {
        if (inattic != nullptr)
            *inattic = 1;
        return xstrdup(path.c_str());
    }
    return nullptr;
}

// First parse stage: reads just far enough to learn head, default branch and expand mode, and
// leaves the rest to RCS_reparsercsfile. It takes over fp: a failure closes it, and success passes
// the open buffer to the cache.
static RCSNode *RCS_parsercsfile_i(FILE *fp, const char *rcsfile)
{
    RCSNode *rdata = static_cast<RCSNode *>(xmalloc(sizeof(RCSNode)));
    memset(rdata, 0, sizeof *rdata);
    rdata->refcount = 1;
    rdata->path = xstrdup(rcsfile);

    struct rcsbuffer rcsbuf;
    rcsbuf_open(&rcsbuf, fp, rcsfile, 0);

    char *key, *val;
    // Releases everything acquired so far and yields the null result, so each refusal below is a
    // single return.
    auto invalid = [&]() {
        error(0, 0, "`%s' does not appear to be a valid rcs file", rcsfile);
        rcsbuf_close(&rcsbuf);
        fclose(fp);
        freercsnode(&rdata);
        return nullptr;
    };

    // Each of the first two items must exist and must not be desc, otherwise the file is refused.
    if (!rcsbuf_getkey(&rcsbuf, &key, &val) || strcmp(key, "desc") == 0)
        return invalid();
    if (strcmp(key, "head") == 0 && val != nullptr)
        rdata->head = rcsbuf_valcopy(&rcsbuf, val, 0, nullptr);

    // This need not be branch; if it is another keyword, the item stays in key and val, and the
    // loop below looks at it first.
    if (!rcsbuf_getkey(&rcsbuf, &key, &val) || strcmp(key, "desc") == 0)
        return invalid();
    if (strcmp(key, "branch") == 0 && val != nullptr) {
        rdata->branch = rcsbuf_valcopy(&rcsbuf, val, 0, nullptr);
        // A default branch given as a revision means that revision's branch.
        if (numdots(rdata->branch) % 2 == 1) {
            char *dot = strrchr(rdata->branch, '.');
            *dot = '\0';
        }
    }

    // Starts with the item already in hand. Without an expand keyword the scan stops at the first
    // revision or at desc, so the delta records are not walked. Running out of input is no error
    // here; RCS_reparsercsfile reports it when it reads the header again.
    for (;;) {
        if (strcmp(key, "expand") == 0) {
            rdata->expand = rcsbuf_valcopy(&rcsbuf, val, 0, nullptr);
            break;
        }
        if (is_revnum_key(key) || strcmp(key, "desc") == 0)
            break;
        if (!rcsbuf_getkey(&rcsbuf, &key, &val))
            break;
    }

    // Tells rcs_ensure_parsed that the version list and the remaining header fields have yet to be
    // read.
    rdata->flags |= RCSNODE_HEADER_ONLY;
    rcsbuf_cache(rdata, &rcsbuf);
    return rdata;
}

// Null means that there is no archive, that it could not be opened or that it is not valid. Only
// the last two give a message, and the open failure only when it is not ENOENT.
RCSNode *RCS_parse(const char *file, const char *repos)
{
    rcsbuf_cache_close();
    errno = 0;
    int inattic = 0;
    char *rcsfile = locate_rcs(repos, file, &inattic);
    if (rcsfile == nullptr)
        return nullptr;
    RCSNode *rcs = nullptr;
    FILE *fp = rcsbuf_fopen(rcsfile);
    if (fp == nullptr) {
        // locate_rcs has just found the file, so ENOENT here means that it went away in between;
        // it is then treated like an archive that never existed.
        if (errno != ENOENT)
            error(0, errno, "cannot open %s", rcsfile);
    } else {
        rcs = RCS_parsercsfile_i(fp, rcsfile);
        if (rcs != nullptr) {
            rcs->flags |= RCSNODE_VALID;
            if (inattic)
                rcs->flags |= RCSNODE_IN_ATTIC;
        }
    }
    free(rcsfile);
    return rcs;
}

// Takes a path instead of searching for one, so the node gets neither RCSNODE_VALID nor
// RCSNODE_IN_ATTIC, which RCS_parse sets.
RCSNode *RCS_parsercsfile(const char *rcsfile)
{
    rcsbuf_cache_close();
    FILE *fp = rcsbuf_fopen(rcsfile);
    if (fp == nullptr) {
        error(0, errno, "Couldn't open rcs file `%s'", rcsfile);
        return nullptr;
    }
    return RCS_parsercsfile_i(fp, rcsfile);
}

// Second stage: reads the remaining header, all delta records and the description. With a null pfp
// the buffer goes back to the cache; otherwise the caller receives it, positioned after the
// description, and rcsbufp must not be null either. A node may pass here only while its version
// list is empty, since a revision added again is a fatal duplicate.
void RCS_reparsercsfile(RCSNode *rdata, FILE **pfp, struct rcsbuffer *rcsbufp)
{
    FILE *fp;
    struct rcsbuffer rcsbuf;
    rcsbuf_cache_open(rdata, 0, &fp, &rcsbuf);
    if (rdata->versions == nullptr)
        rdata->versions = getlist();

    char *key, *val;
    // Set when the item in key and val was read ahead but not used, so that the next turn handles
    // it instead of reading another.
    bool pending = false;
    for (;;) {
        if (!pending && !rcsbuf_getkey(&rcsbuf, &key, &val))
            error(1, 0, "`%s' does not appear to be a valid rcs file", rdata->path);
        pending = false;

        // The first stage has stored these already.
        if (strcmp(key, "head") == 0 || strcmp(key, "branch") == 0 || strcmp(key, "expand") == 0)
            continue;
        if (strcmp(key, "access") == 0) {
            if (val != nullptr) {
                // A repeated access, locks, symbols or comment keyword replaces the earlier value
                // after a message, unlike an extension field, where add_field keeps the first.
                if (rdata->access != nullptr) {
                    error(0, 0, "Duplicate `access' keyword found in RCS file.");
                    free(rdata->access);
                }
                rdata->access = rcsbuf_valcopy(&rcsbuf, val, 1, nullptr);
            }
            continue;
        }
        if (strcmp(key, "locks") == 0) {
            if (val != nullptr) {
                if (rdata->locks_data != nullptr) {
                    error(0, 0, "Duplicate `locks' keyword found in RCS file.");
                    free(rdata->locks_data);
                }
                rdata->locks_data = rcsbuf_valcopy(&rcsbuf, val, 0, nullptr);
            }
            // strict counts only directly after locks and only without a value. Anything else
            // found there, such as comment, is left pending and handled as an ordinary item.
            if (!rcsbuf_getkey(&rcsbuf, &key, &val))
                error(1, 0, "premature end of file reading %s", rdata->path);
            if (strcmp(key, "strict") == 0 && val == nullptr)
                rdata->strict_locks = 1;
            else
                pending = true;
            continue;
        }
        if (strcmp(key, "symbols") == 0) {
            if (val != nullptr) {
                if (rdata->symbols_data != nullptr) {
                    error(0, 0, "Duplicate `%s' keyword found in RCS file.", "symbols");
                    free(rdata->symbols_data);
                }
                rdata->symbols_data = rcsbuf_valcopy(&rcsbuf, val, 0, nullptr);
            }
            continue;
        }
        // Has to come before the add_field fallback, which would otherwise swallow the first delta
        // record as an extension field.
        if (opens_delta(key, val) || strcmp(key, "desc") == 0)
            break;
        if (strcmp(key, "comment") == 0) {
            if (rdata->comment != nullptr) {
                error(0, 0, "warning: duplicate key `%s' in RCS file `%s'", key, rdata->path);
                free(rdata->comment);
            }
            rdata->comment = rcsbuf_valcopy(&rcsbuf, val, 0, nullptr);
            continue;
        }
        if (!add_field(&rdata->other, &rcsbuf, key, val))
            error(0, 0, "warning: duplicate key `%s' in RCS file `%s'", key, rdata->path);
    }

    RCSVers *vnode;
    // The first call starts from the item that ended the header loop. The loop ends on the first
    // item that opens no record, and this item is still in key and val for the test for desc
    // below.
    while ((vnode = getdelta(&rcsbuf, rdata->path, &key, &val)) != nullptr) {
        Node *q = getnode();
        q->type = RCSVERS;
        q->delproc = rcsvers_delproc;
        q->data = vnode;
        // One string serves as both key and version. The delproc set above frees the record but
        // not this string, which the node owns.
        q->key = vnode->version;
        if (addnode(rdata->versions, q) != 0)
            error(1, 0, "Multiple %s revision deltas found in `%s'", q->key, rdata->path);
    }

    if (strcmp(key, "desc") == 0) {
        free(rdata->desc);
        rdata->desc = rcsbuf_valcopy(&rcsbuf, val, 0, nullptr);
    }

    // Taken before the buffer is given away: the offset just after the description, where the
    // delta texts start.
    rdata->delta_pos = static_cast<long>(rcsbuf_ftell(&rcsbuf));
    if (pfp == nullptr)
        rcsbuf_cache(rdata, &rcsbuf);
    else {
        *pfp = fp;
        *rcsbufp = rcsbuf;
    }
    rdata->flags &= ~RCSNODE_HEADER_ONLY;
}

// Third stage: continues in the buffer from the second stage and attaches to every revision the
// fields beside its text and the line counts. It calls RCS_reparsercsfile without looking at
// RCSNODE_HEADER_ONLY, so it is meant for a node that has not been through that stage.
void RCS_fully_parse(RCSNode *rcs)
{
    FILE *fp;
    struct rcsbuffer rcsbuf;
    RCS_reparsercsfile(rcs, &fp, &rcsbuf);

    char *revnum;
    while (rcsbuf_getrevnum(&rcsbuf, &revnum)) {
        Node *vers = findnode(rcs->versions, revnum);
        if (vers == nullptr)
            error(1, 0, "Delta text %s without revision information in `%s'.", revnum,
                  rcs->path);
        RCSVers *v = static_cast<RCSVers *>(vers->data);

        char *key, *value;
        for (;;) {
            if (!rcsbuf_getkey(&rcsbuf, &key, &value))
                error(1, 0, "%s, delta %s: unexpected EOF", rcs->path, v->version);
            if (strcmp(key, "text") == 0)
                break;
            // log gets no special treatment here; it lands in other like any further field before
            // the text.
            if (!add_field(&v->other, &rcsbuf, key, value))
                error(0, 0, "warning: duplicate key `%s' in version `%s' of RCS file `%s'", key,
                      v->version, rcs->path);
        }
        // A text that is no @-string would leave the cursor inside it.
        if (value == nullptr && !rcsbuf.at_string)
            error(1, 0, "%s does not appear to be a valid rcs file", rcs->path);
        // The head revision holds the full text, while the others hold edit scripts against a
        // neighbouring revision, so only those can be counted.
        if (rcs->head == nullptr || strcmp(v->version, rcs->head) != 0)
            count_script_lines(&rcsbuf, rcs, v, value);
    }
    rcsbuf_cache(rcs, &rcsbuf);
}

// Reads the next delta text from the buffer's current position; repeated calls walk the archive in
// file order until null marks the end. The caller frees each result with freedeltatext.
Deltatext *RCS_getdeltatext(RCSNode *rcs, FILE *fp, struct rcsbuffer *rcsbuf)
{
    (void)fp;
    char *num;
    if (!rcsbuf_getrevnum(rcsbuf, &num))
        return nullptr;
    if (findnode(rcs->versions, num) == nullptr)
        error(1, 0, "Delta text %s without revision information in `%s'.", num, rcs->path);

    Deltatext *text = static_cast<Deltatext *>(xmalloc(sizeof(Deltatext)));
    memset(text, 0, sizeof *text);
    text->version = xstrdup(num);

    char *key, *value;
    if (!rcsbuf_getkey(rcsbuf, &key, &value))
        error(1, 0, "%s, delta %s: unexpected EOF", rcs->path, text->version);
    // log must come first, while other fields are accepted up to text.
    if (strcmp(key, "log") != 0)
        error(1, 0, "%s, delta %s: expected `log', got `%s'", rcs->path, text->version, key);
    text->log = rcsbuf_valcopy(rcsbuf, value, 0, nullptr);

    text->other = getlist();
    for (;;) {
        if (!rcsbuf_getkey(rcsbuf, &key, &value))
            error(1, 0, "%s, delta %s: unexpected EOF", rcs->path, text->version);
        if (strcmp(key, "text") == 0)
            break;
        if (!add_field(&text->other, rcsbuf, key, value))
            error(0, 0, "warning: %s, delta %s: duplicate field `%s'", rcs->path, text->version,
                  key);
    }
    // Taking a text that is no @-string for an empty one would change the
    // archive when it is written back.
    if (value == nullptr && !rcsbuf->at_string)
        error(1, 0, "%s does not appear to be a valid rcs file", rcs->path);
    // The length is kept beside the text, so its end need not be found by looking for a NUL.
    text->text = rcsbuf_valcopy(rcsbuf, value, 0, &text->len);
    return text;
}

// Returns 0 when the archive was moved or its flag says it is already on the wanted side, 1 after
// a reported failure. On failure the node keeps its old path.
int RCS_setattic(RCSNode *rcs, int toattic)
{
    rcsbuf_cache_close();

    const char *path = rcs->path;
    const char *base = strrchr(path, '/');
    std::string dir = base == nullptr ? std::string() : std::string(path, base - path);
    const char *file = base == nullptr ? path : base + 1;
    std::string newpath;

    if (toattic) {
        if (rcs->flags & RCSNODE_IN_ATTIC)
            return 0;
        std::string attic = dir.empty() ? std::string("Attic") : dir + "/Attic";
        // The directory is made with the repository's mask in force instead of the process's own,
        // which is put back right after.
        mode_t omask = umask(zubumask);
        // An existing Attic is the normal case. Any other failure is only reported here, because
        // the rename that follows decides the result.
        if (mkdir(attic.c_str(), 0777) < 0 && errno != EEXIST)
            error(0, errno, "cannot make directory %s", attic.c_str());
        umask(omask);
        newpath = attic + "/" + file;
        if (rename(path, newpath.c_str()) < 0) {
            int save_errno = errno;
            // A failed rename still counts as done when the archive is gone from the old place and
            // readable at the new one. errno was saved first because these checks may change it.
            if (isreadable(path) || !isreadable(newpath.c_str())) {
                error(0, save_errno, "cannot rename %s to %s", path, newpath.c_str());
                return 1;
            }
        }
    } else {
        if (!(rcs->flags & RCSNODE_IN_ATTIC))
            return 0;
        // Drop the directory component "Attic" in front of the file name.
        std::string parent = dir;
        // Cuts the last component: "/r/Attic" gives "/r", so "/r/Attic/f,v" moves to "/r/f,v". A
        // plain "Attic" has no slash and leaves nothing, and the file then goes to the current
        // directory.
        size_t slash = parent.rfind('/');
        parent = slash == std::string::npos ? std::string() : parent.substr(0, slash);
        newpath = parent.empty() ? std::string(file) : parent + "/" + file;
        if (rename(path, newpath.c_str()) < 0) {
            error(0, errno, "failed to move `%s' out of the attic", path);
            return 1;
        }
    }
    // path, and file inside it, point into this string, so it can go only after their last use;
    // newpath is a separate copy.
    free(rcs->path);
    rcs->path = xstrdup(newpath.c_str());
    return 0;
}

// Drops one reference. The caller's pointer is cleared even when other holders keep the node
// alive, so it cannot be used or released again through that variable.
void freercsnode(RCSNode **rnodep)
{
    if (rnodep == nullptr || *rnodep == nullptr)
        return;
    RCSNode *rnode = *rnodep;
    *rnodep = nullptr;
    if (--rnode->refcount != 0)
        return;
    free(rnode->path);
    free(rnode->head);
    free(rnode->branch);
    free_rcsnode_contents(rnode);
    free(rnode);
}

// Accepts null, which free_rcsvers_contents relies on for revisions whose text was never attached.
void freedeltatext(Deltatext *d)
{
    if (d == nullptr)
        return;
    free(d->version);
    free(d->log);
    free(d->text);
    dellist(&d->other);
    free(d);
}

void rcsvers_delproc(Node *p)
{
    free_rcsvers_contents(static_cast<RCSVers *>(p->data));
}

// Splitters of the raw symbols and locks values; they write NULs into val.
void do_symbols(List *list, char *val)
{
    // "rel-1:1.2" becomes key "rel-1" with data "1.2".
    split_words(val, [&](char *w) {
        char *colon = strchr(w, ':');
        // A word without ':' is no tag: skipped.
        if (colon == nullptr)
            return;
        *colon = '\0';
        add_pair(list, w, colon + 1);
    });
}

// Stores the pair the other way round from do_symbols, so that locks are found by revision:
// "user:1.3" becomes key "1.3" with data "user".
void do_locks(List *list, char *val)
{
    split_words(val, [&](char *w) {
        char *colon = strchr(w, ':');
        if (colon == nullptr)
            return;
        *colon = '\0';
        add_pair(list, colon + 1, w);
    });
}

// Runs the second stage on demand. That stage clears the flag, so further calls cost just this
// test; the null arguments leave the buffer with the cache.
void rcs_ensure_parsed(RCSNode *rcs)
{
    if (rcs->flags & RCSNODE_HEADER_ONLY)
        RCS_reparsercsfile(rcs, nullptr, nullptr);
}

// Looks only in the version list, which the header stage does not fill, so rcs_ensure_parsed has
// to come first. Null means a null or unknown revision; a record found stays owned by the node.
RCSVers *rcs_find_vers(RCSNode *rcs, const char *rev)
{
    Node *p = rev == nullptr ? nullptr : findnode(rcs->versions, rev);
    return p == nullptr ? nullptr : static_cast<RCSVers *>(p->data);
}
