// The entries list of a working directory: ZUB/Entries, its journal
// ZUB/Entries.Log, the sticky tag in ZUB/Tag.
//
// Every change is appended to the journal at once; ZUB/Entries is only ever
// replaced whole, through ZUB/Entries.Backup and a rename, so a crash leaves
// either the old or the new file and a journal that rebuilds the rest.

#include "records.h"

#include "error.h"
#include "filesubr.h"
#include "getline.h"
#include "hash.h"
#include "server.h"
#include "sighandle.h"
#include "zub.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>

namespace {

const char entries_name[] = "ZUB/Entries";
const char entries_log[] = "ZUB/Entries.Log";
const char entries_backup[] = "ZUB/Entries.Backup";
const char tag_name[] = "ZUB/Tag";


Entnode *Entnode_Create(ent_type type, const char *user, const char *vn, const char *ts,
                        const char *options, const char *tag, const char *date,
                        const char *ts_conflict)
{
    Entnode *ent = static_cast<Entnode *>(xmalloc(sizeof *ent));
    ent->type = type;
    ent->user = xstrdup(user);
    ent->version = xstrdup(vn ? vn : "");
    ent->timestamp = xstrdup(ts ? ts : "");
    ent->options = xstrdup(options ? options : "");
    ent->tag = xstrdup(tag);
    ent->date = xstrdup(date);
    ent->conflict = xstrdup(ts_conflict);
    return ent;
}

void Entnode_Destroy(Entnode *ent)
{
    free(ent->user);
    free(ent->version);
    free(ent->timestamp);
    free(ent->options);
    free(ent->tag);
    free(ent->date);
    free(ent->conflict);
    free(ent);
}

void Entries_delproc(Node *node)
{
    Entnode_Destroy(static_cast<Entnode *>(node->data));
}

void freesdt(Node *node)
{
    stickydirtag *sdt = static_cast<stickydirtag *>(node->data);
    free(sdt->tag);
    free(sdt->date);
    free(sdt);
}

stickydirtag *sticky_record(List *entries)
{
    return static_cast<stickydirtag *>(entries->list->data);
}

// The list's record, made when it has none. A new record says what no
// record says: subdirectories known, nothing sticky.
stickydirtag *need_sticky_record(List *entries)
{
    if (stickydirtag *sdt = sticky_record(entries))
        return sdt;
    stickydirtag *sdt = static_cast<stickydirtag *>(xmalloc(sizeof *sdt));
    sdt->aflag = 0;
    sdt->tag = nullptr;
    sdt->date = nullptr;
    sdt->nonbranch = 0;
    sdt->subdirs = 1;
    sdt->unjournalled = 0;
    sdt->incomplete = 0;
    entries->list->data = sdt;
    entries->list->delproc = freesdt;
    return sdt;
}

// Adds ent, replacing any node of the same name, whatever its type, so a
// re-registered name moves to the end.
Node *AddEntryNode(List *list, Entnode *ent)
{
    Node *p = getnode();
    p->type = ENTRIES;
    p->key = xstrdup(ent->user);
    p->data = ent;
    p->delproc = Entries_delproc;
    // addnode refuses a name already there; only then is the old one found
    // and replaced, so the common case looks the name up once.
    if (addnode(list, p) != 0) {
        delnode(findnode_fn(list, ent->user));
        addnode(list, p);
    }
    return p;
}

// The record's line in the entries-file form, newline included.
std::string entry_line(const Entnode *ent)
{
    std::string line;
    if (ent->type == ENT_SUBDIR)
        line += 'D';
    line += '/';
    line += ent->user;
    line += '/';
    line += ent->version;
    line += '/';
    line += ent->timestamp;
    if (ent->conflict) {
        line += '+';
        line += ent->conflict;
    }
    line += '/';
    line += ent->options;
    line += '/';
    if (ent->tag) {
        line += 'T';
        line += ent->tag;
    } else if (ent->date) {
        line += 'D';
        line += ent->date;
    }
    line += '\n';
    return line;
}

int fputentent(FILE *fp, const Entnode *ent)
{
    std::string line = entry_line(ent);
    return fwrite(line.data(), 1, line.size(), fp) == line.size() ? 0 : 1;
}

// Timestamps of old working copies hold two stamps; the second, in local
// time, tells whether the file was touched since.
std::string convert_two_stamps(const std::string &ts, const char *user)
{
    struct stat sb;
    if (ts.size() <= 30 || stat(user, &sb) < 0)
        return ts;
    const char *c = ctime(&sb.st_mtime);
    if (c == nullptr)
        return ts;
    std::string local(c, strnlen(c, 24));
    if (local.size() > 8 && local[8] == '0')
        local[8] = ' ';
    if (ts.compare(25, 24, local) == 0) {
        if (char *now = time_stamp(user)) {
            std::string fresh = now;
            free(now);
            return fresh;
        }
        return ts;
    }
    return "*" + ts.substr(25);
}

// A new NUL-terminated copy of a field.
char *dup_field(std::string_view v)
{
    char *p = static_cast<char *>(xmalloc(v.size() + 1));
    memcpy(p, v.data(), v.size());
    p[v.size()] = '\0';
    return p;
}

// Parses one line (newline removed) into a record, or NULL when it does not
// have the entries-file shape. A leading "D" sets *sawdir even then.
Entnode *parse_entry(std::string_view l, int *sawdir)
{
    ent_type type = ENT_FILE;
    if (!l.empty() && l[0] == 'D') {
        type = ENT_SUBDIR;
        *sawdir = 1;
        l.remove_prefix(1);
    }
    if (l.empty() || l[0] != '/')
        return nullptr;
    size_t slash[5];
    slash[0] = 0;
    for (int i = 1; i < 5; ++i) {
        slash[i] = l.find('/', slash[i - 1] + 1);
        if (slash[i] == std::string_view::npos)
            return nullptr;
    }
    auto field = [&](int i) { return l.substr(slash[i] + 1, slash[i + 1] - slash[i] - 1); };
    std::string_view tsfield = field(2);
    std::string_view rest = l.substr(slash[4] + 1);

    Entnode *ent = static_cast<Entnode *>(xmalloc(sizeof *ent));
    ent->type = type;
    ent->user = dup_field(field(0));
    ent->version = dup_field(field(1));
    ent->options = dup_field(field(3));
    size_t plus = tsfield.find('+');
    ent->conflict = plus == std::string_view::npos ? nullptr : dup_field(tsfield.substr(plus + 1));
    std::string_view ts = tsfield.substr(0, plus);
    ent->timestamp = ts.size() > 30 ? xstrdup(convert_two_stamps(std::string(ts), ent->user).c_str())
                                    : dup_field(ts);
    ent->tag = !rest.empty() && rest[0] == 'T' ? dup_field(rest.substr(1)) : nullptr;
    ent->date = !rest.empty() && rest[0] == 'D' ? dup_field(rest.substr(1)) : nullptr;
    return ent;
}

// The next acceptable record of fp, or NULL at the end or on a read error
// (ferror tells). With cmd, lines carry the journal's "X " prefix; a line
// without one counts as "A". A last line without its newline was cut short
// and is ignored entirely.
Entnode *fgetentent(FILE *fp, char *cmd, int *sawdir)
{
    // Kept from call to call: a file is read one line at a time.
    static LineBuffer line;
    for (;;) {
        int len = zub::getline(&line.text, &line.size, fp);
        if (len < 0)
            return nullptr;
        std::string_view l(line.text, static_cast<size_t>(len));
        if (l.empty() || l.back() != '\n' || l.find('\0') != std::string_view::npos)
            continue;
        l.remove_suffix(1);
        if (cmd) {
            if (l.size() >= 2 && l[1] == ' ') {
                *cmd = l[0];
                l.remove_prefix(2);
            } else {
                *cmd = 'A';
            }
        }
        if (Entnode *ent = parse_entry(l, sawdir))
            return ent;
    }
}

enum class ReadResult { whole, unopened, partial };

// Reads the records of name into entries (journal lines when journal is
// set: "A" adds, "R" removes, other letters are dropped). unopened leaves
// errno from the open.
ReadResult read_entries_file(const char *name, List *entries, bool journal, int *sawdir)
{
    FILE *fp = fopen(name, "r");
    if (fp == nullptr)
        return ReadResult::unopened;
    char cmd = 'A';
    errno = 0;
    while (Entnode *ent = fgetentent(fp, journal ? &cmd : nullptr, sawdir)) {
        if (cmd == 'A') {
            AddEntryNode(entries, ent);
        } else {
            if (cmd == 'R')
                delnode(findnode_fn(entries, ent->user));
            Entnode_Destroy(ent);
        }
    }
    ReadResult result = ReadResult::whole;
    if (ferror(fp)) {
        error(0, errno, "cannot read entries file");
        result = ReadResult::partial;
    }
    if (fclose(fp) == EOF)
        error(0, errno, "cannot close %s", name);
    return result;
}

// Removes a partly written backup before a fatal error ends the run.
[[noreturn]] void abandon_backup(FILE *fp, int err, const char *message)
{
    if (fp)
        fclose(fp);
    ::unlink(entries_backup);
    error(1, err, message, entries_backup);
    error_exit();
}

// Flushes an administrative file on its way to replace the old one, and
// syncs it so that a crash leaves the old file or the new one. The server's
// temporary tree is thrown away with its connection: nothing there is
// worth a sync.
static int flush_admin_file(FILE *fp)
{
    if (fflush(fp) == EOF)
        return -1;
    return server_active ? 0 : fsync(fileno(fp));
}

// Rewrites ZUB/Entries from the list through ZUB/Entries.Backup, then drops
// the journal. 0 on success; 1 when the backup could not be created, which
// is a warning with status 0 and fatal otherwise. The old file and the
// journal stay until the new file is complete on disk.
int write_entries(List *list, int status)
{
    FILE *fp = fopen(entries_backup, "w");
    if (fp == nullptr) {
        error(status, errno, "cannot rewrite %s", entries_backup);
        return 1;
    }
    bool wrote_subdir = false;
    Node *head = list->list;
    for (Node *p = head->next; p != head; p = p->next) {
        const Entnode *ent = static_cast<const Entnode *>(p->data);
        if (ent->type == ENT_SUBDIR)
            wrote_subdir = true;
        if (fputentent(fp, ent) != 0)
            abandon_backup(fp, errno, "cannot write %s");
    }
    const stickydirtag *sdt = sticky_record(list);
    if (!wrote_subdir && (sdt == nullptr || sdt->subdirs) && fputs("D\n", fp) == EOF)
        abandon_backup(fp, errno, "cannot write %s");
    if (flush_admin_file(fp) < 0)
        abandon_backup(fp, errno, "cannot write %s");
    if (fclose(fp) == EOF)
        abandon_backup(nullptr, errno, "error closing %s");

    SIG_beginCrSect();
    rename_file(entries_backup, entries_name);
    if (unlink_file(entries_log) < 0 && errno != ENOENT)
        error(0, errno, "cannot remove %s", entries_log);
    SIG_endCrSect();
    return 0;
}

// Writes everything or fails with errno.
bool write_all(int fd, const std::string &text)
{
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = ENOSPC;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// The length of the journal up to its last complete line, after cutting off
// a line that an earlier failed write left unfinished (an append would
// otherwise glue a new record onto it). -1 with errno on failure.
off_t journal_intact_length(int fd)
{
    struct stat sb;
    if (fstat(fd, &sb) < 0)
        return -1;
    off_t end = sb.st_size;
    char c;
    if (end == 0)
        return 0;
    ssize_t n = pread(fd, &c, 1, end - 1);
    if (n < 0)
        return -1;
    if (n == 1 && c == '\n')
        return end;
    char buf[4096];
    off_t keep = 0;
    for (off_t pos = end; pos > 0 && keep == 0;) {
        off_t start =
            pos > static_cast<off_t>(sizeof buf) ? pos - static_cast<off_t>(sizeof buf) : 0;
        ssize_t got = pread(fd, buf, static_cast<size_t>(pos - start), start);
        if (got < 0)
            return -1;
        for (ssize_t i = got; i > 0; --i)
            if (buf[i - 1] == '\n') {
                keep = start + i;
                break;
            }
        pos = start;
    }
    if (ftruncate(fd, keep) < 0)
        return -1;
    return keep;
}

// Appends "<cmd> " and the record's line to the journal path. 0 when it is
// there; -1 with errno when the journal could not be opened. A failed write
// or close is fatal.
int journal_append(const std::string &path, char cmd, const Entnode *ent)
{
    unique_fd fd(::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT, 0666));
    if (fd.fd < 0)
        return -1;
    std::string line(1, cmd);
    line += ' ';
    line += entry_line(ent);
    off_t intact = journal_intact_length(fd.fd);
    if (intact < 0)
        error(1, errno, "cannot write %s", path.c_str());
    if (!write_all(fd.fd, line)) {
        int err = errno;
        // Leave no half line behind for the next append to continue.
        if (ftruncate(fd.fd, intact) < 0) {
            // The next append cuts it off instead.
        }
        error(1, err, "cannot write %s", path.c_str());
    }
    if (::close(fd.release()) < 0)
        error(1, errno, "error closing %s", path.c_str());
    return 0;
}

// Builds a subdirectory record and journals it with cmd in parent's (or
// the current directory's) journal; silently not when there is no ZUB there.
Entnode *subdir_record(char cmd, const char *parent, const char *dir)
{
    Entnode *ent = Entnode_Create(ENT_SUBDIR, dir, "", "", "", nullptr, nullptr, nullptr);
    if (!noexec) {
        std::string adm = parent ? std::string(parent) + "/ZUB" : std::string("ZUB");
        std::string log = adm + "/Entries.Log";
        if (journal_append(log, cmd, ent) < 0) {
            int err = errno;
            if (isdir(adm.c_str()))
                error(1, err, "cannot open %s", log.c_str());
        }
    }
    return ent;
}

bool is_current_dir(const char *parent)
{
    return parent == nullptr || strcmp(parent, ".") == 0;
}

} // namespace

List *Entries_Open(int aflag, const char *update_dir)
{
    List *entries = getlist();

    char *tag, *date;
    int nonbranch;
    ParseTag(&tag, &date, &nonbranch);
    if (aflag || tag || date) {
        stickydirtag *sdt = need_sticky_record(entries);
        sdt->aflag = aflag;
        sdt->tag = tag;
        sdt->date = date;
        sdt->nonbranch = nonbranch;
    }

    // Only a missing file may start an empty list; one that is there but
    // could not be read whole must never be overwritten by what was read.
    int sawdir = 0;
    bool incomplete = false;
    ReadResult r = read_entries_file(entries_name, entries, false, &sawdir);
    if (r == ReadResult::unopened) {
        int err = errno;
        if (update_dir)
            error(0, 0, "in directory %s:", update_dir);
        error(0, err, "cannot open %s for reading", entries_name);
        incomplete = err != ENOENT;
    } else if (r == ReadResult::partial) {
        incomplete = true;
    }

    bool replayed = false;
    r = read_entries_file(entries_log, entries, true, &sawdir);
    if (r == ReadResult::unopened) {
        if (errno != ENOENT) {
            error(0, errno, "cannot open %s for reading", entries_log);
            incomplete = true;
        }
    } else {
        replayed = true;
        if (r == ReadResult::partial)
            incomplete = true;
    }

    if (stickydirtag *sdt = sticky_record(entries))
        sdt->subdirs = sawdir;
    else if (!sawdir)
        need_sticky_record(entries)->subdirs = 0;
    if (incomplete)
        need_sticky_record(entries)->incomplete = 1;

    if (replayed && !noexec && !incomplete)
        write_entries(entries, 0);
    return entries;
}

void Entries_Close(List *list)
{
    if (list == nullptr)
        return;
    if (!noexec) {
        const stickydirtag *sdt = sticky_record(list);
        bool unjournalled = sdt && sdt->unjournalled;
        if (!(sdt && sdt->incomplete) && (unjournalled || isfile(entries_log)))
            write_entries(list, unjournalled ? 1 : 0);
    }
    dellist(&list);
}

void Register(List *entries, const char *fname, const char *vn, const char *ts, const char *options,
              const char *tag, const char *date, const char *ts_conflict)
{
    if (server_active)
        server_register(fname, vn, ts, options, tag, date, ts_conflict);
    if (trace)
        trace_line("Register(%s, %s, %s%s%s, %s, %s %s)", fname,
                vn ? vn : "", ts ? ts : "", ts_conflict ? "+" : "", ts_conflict ? ts_conflict : "",
                options ? options : "", tag ? tag : "", date ? date : "");

    Entnode *ent = Entnode_Create(ENT_FILE, fname, vn, ts, options, tag, date, ts_conflict);
    AddEntryNode(entries, ent);
    if (noexec || journal_append(entries_log, 'A', ent) == 0)
        return;
    int err = errno;
    stickydirtag *sdt = need_sticky_record(entries);
    // A list that may not be written back has nowhere else to keep the change.
    if (sdt->incomplete)
        error(1, err, "cannot open %s", entries_log);
    error(0, err, "cannot open %s", entries_log);
    sdt->unjournalled = 1;
}

void Scratch_Entry(List *entries, const char *fname)
{
    if (trace)
        trace_line("Scratch_Entry(%s)", fname);
    Node *node = findnode_fn(entries, fname);
    if (node == nullptr)
        return;
    if (!noexec && journal_append(entries_log, 'R', static_cast<Entnode *>(node->data)) < 0)
        error(1, errno, "cannot open %s", entries_log);
    delnode(node);
    if (server_active)
        server_scratch(fname);
}

void WriteTag(const char *dir, const char *tag, const char *date, int nonbranch,
              const char *update_dir, const char *repository)
{
    if (noexec)
        return;
    const std::string path = dir ? std::string(dir) + "/" + tag_name : std::string(tag_name);
    if (tag || date) {
        // Written beside the old tag and renamed over it, so a failed write
        // leaves the old one.
        const std::string tmp = path + ".tmp";
        std::string text = tag ? std::string(nonbranch ? "N" : "T") + tag : std::string("D") + date;
        text += '\n';
        FILE *fp = fopen(tmp.c_str(), "w");
        if (fp == nullptr)
            error(1, errno, "cannot open %s", tmp.c_str());
        if (fwrite(text.data(), 1, text.size(), fp) != text.size() || flush_admin_file(fp) < 0) {
            int err = errno;
            fclose(fp);
            ::unlink(tmp.c_str());
            error(1, err, "write to %s failed", tmp.c_str());
        }
        if (fclose(fp) == EOF) {
            int err = errno;
            ::unlink(tmp.c_str());
            error(1, err, "cannot close %s", tmp.c_str());
        }
        rename_file(tmp.c_str(), path.c_str());
    } else if (unlink_file(path.c_str()) < 0 && errno != ENOENT) {
        error(1, errno, "cannot remove %s", path.c_str());
    }
    if (server_active)
        server_set_sticky(update_dir, repository, tag, date, nonbranch);
}

void ParseTag(char **tagp, char **datep, int *nonbranchp)
{
    if (tagp)
        *tagp = nullptr;
    if (datep)
        *datep = nullptr;
    if (nonbranchp)
        *nonbranchp = 0;

    FILE *fp = fopen(tag_name, "r");
    if (fp == nullptr) {
        if (errno != ENOENT)
            error(0, errno, "cannot open %s", tag_name);
        return;
    }
    LineBuffer line;
    errno = 0;
    int len = zub::getline(&line.text, &line.size, fp);
    if (len < 0) {
        if (ferror(fp))
            error(0, errno, "cannot read %s", tag_name);
        else
            error(0, 0, "cannot read %s: end of file", tag_name);
    } else {
        if (len > 0 && line.text[len - 1] == '\n')
            line.text[len - 1] = '\0';
        switch (line.text[0]) {
        case 'T':
            if (tagp)
                *tagp = xstrdup(line.text + 1);
            break;
        case 'N':
            if (tagp)
                *tagp = xstrdup(line.text + 1);
            if (nonbranchp)
                *nonbranchp = 1;
            break;
        case 'D':
            if (datep)
                *datep = xstrdup(line.text + 1);
            break;
        default:
            break;
        }
    }
    if (fclose(fp) == EOF)
        error(0, errno, "cannot close %s", tag_name);
}

void Subdirs_Known(List *entries)
{
    stickydirtag *sdt = sticky_record(entries);
    if (sdt == nullptr || sdt->subdirs)
        return;
    sdt->subdirs = 1;
    if (noexec)
        return;
    // An empty journal is enough to make the close rewrite the file with "D".
    int fd = ::open(entries_log, O_WRONLY | O_APPEND | O_CREAT, 0666);
    if (fd < 0) {
        int err = errno;
        if (isdir("ZUB"))
            error(1, err, "cannot open %s", entries_log);
        return;
    }
    if (::close(fd) < 0)
        error(1, errno, "cannot close %s", entries_log);
}

void Subdir_Register(List *entries, const char *parent, const char *dir)
{
    if (strcmp(dir, ".") == 0)
        return;
    Entnode *ent = subdir_record('A', parent, dir);
    if (entries && is_current_dir(parent))
        AddEntryNode(entries, ent);
    else
        Entnode_Destroy(ent);
}

void Subdir_Deregister(List *entries, const char *parent, const char *dir)
{
    Entnode_Destroy(subdir_record('R', parent, dir));
    if (entries && is_current_dir(parent))
        delnode(findnode_fn(entries, dir));
}
