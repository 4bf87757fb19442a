// The file attribute store: one repository directory's ZUB/fileattr, read
// lazily into memory, edited there, and written back as a whole.
//
// File format, one line per record, each ended by a newline:
//   "F" name TAB attrlist   attributes of one file
//   "D" TAB attrlist        defaults given to files added later
//   anything else           kept verbatim through every rewrite
// An attribute list is name=value entries separated by ";".

#include "records.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "error.h"
#include "getline.h"
#include "zub.h"
#include "filesubr.h"

namespace {

// Where the store lives within a repository directory.
constexpr const char *ZUB_FILEATTR = "ZUB/fileattr";
constexpr const char *ZUB_DIR = "ZUB";

// A line of the file that is neither an "F" nor a "D" line.
struct unrecog {
    char *line; // without its newline
    unrecog *next;
};

char *fileattr_stored_repos;
int attr_read_attempted;
List *attrlist;
char *fileattr_default_attrs;
unrecog *unrecog_head;
int attrs_modified;
// errno of a failed load of a file that exists, else 0. The store then
// holds less than the file, so it must not replace the file.
int attr_read_errno;

// Programming errors of the callers stop the program through the usual
// fatal path, so that repository locks are released on the way out.
void require(bool cond, const char *what)
{
    if (!cond)
        error(1, 0, "internal error: fileattr: %s", what);
}

void fileattr_delproc(Node *node)
{
    free(node->data);
    node->data = nullptr;
}

std::string store_path(const char *leaf)
{
    return std::string(fileattr_stored_repos) + "/" + leaf;
}

// Adds a record for name with a copy of attrs; an existing record of that
// name wins and stays unchanged.
void add_record(const char *name, const char *attrs)
{
    Node *node = getnode();
    node->type = FILEATTR;
    node->delproc = fileattr_delproc;
    node->key = xstrdup(name);
    node->data = xstrdup(attrs);
    if (addnode(attrlist, node) != 0)
        freenode(node);
}

// The text after the first tab of an "F" or "D" line; the tab becomes a NUL.
char *split_at_tab(char *line, const std::string &path)
{
    char *tab = strchr(line + 1, '\t');
    if (tab == nullptr)
        error(1, 0, "file attribute database corruption: tab missing in %s", path.c_str());
    *tab = '\0';
    return tab + 1;
}

void fileattr_read()
{
    if (attr_read_attempted)
        return;
    require(fileattr_stored_repos != nullptr, "read without a repository directory");
    std::string path = store_path(ZUB_FILEATTR);
    attr_read_attempted = 1;

    FILE *fp = fopen(path.c_str(), "r");
    if (fp == nullptr) {
        // No ZUB directory, or something else in its place: no file.
        if (errno != ENOENT && errno != ENOTDIR) {
            attr_read_errno = errno;
            error(0, errno, "cannot read %s", path.c_str());
        }
        return;
    }
    attrlist = getlist();
    char *line = nullptr;
    size_t size = 0;
    int len;
    while ((len = zub::getline(&line, &size, fp)) >= 0) {
        // Only a newline goes: a last line without one keeps all it has.
        if (len > 0 && line[len - 1] == '\n')
            line[len - 1] = '\0';
        if (line[0] == 'F') {
            char *attrs = split_at_tab(line, path);
            add_record(line + 1, attrs);
        } else if (line[0] == 'D') {
            char *attrs = split_at_tab(line, path);
            free(fileattr_default_attrs);
            fileattr_default_attrs = xstrdup(attrs);
        } else {
            unrecog *u = static_cast<unrecog *>(xmalloc(sizeof *u));
            u->line = xstrdup(line);
            u->next = unrecog_head;
            unrecog_head = u;
        }
    }
    if (ferror(fp)) {
        attr_read_errno = errno;
        error(0, errno, "cannot read %s", path.c_str());
    }
    free(line);
    if (fclose(fp) < 0)
        error(0, errno, "cannot close %s", path.c_str());
    attrs_modified = 0;
}

// Loads the file unless a record list exists already.
void load()
{
    if (attrlist == nullptr)
        fileattr_read();
}

// The attribute list of filename (NULL: the defaults), or NULL.
char *stored_list(const char *filename)
{
    if (filename == nullptr)
        return fileattr_default_attrs;
    Node *node = findnode(attrlist, filename);
    return node == nullptr ? nullptr : static_cast<char *>(node->data);
}

// Writes every line of the store to fp. 0, or -1 with errno.
int write_lines(FILE *fp)
{
    if (attrlist != nullptr)
        for (Node *p = attrlist->list->next; p != attrlist->list; p = p->next)
            if (fprintf(fp, "F%s\t%s\n", p->key, static_cast<char *>(p->data)) < 0)
                return -1;
    if (fileattr_default_attrs != nullptr && fprintf(fp, "D\t%s\n", fileattr_default_attrs) < 0)
        return -1;
    for (unrecog *u = unrecog_head; u != nullptr; u = u->next)
        if (fputs(u->line, fp) == EOF || putc('\n', fp) == EOF)
            return -1;
    return 0;
}

// Nothing is left to store: the file goes, and the ZUB directory with it
// when that leaves it empty. 0, or 1 when the old file could not be removed.
int remove_store(const std::string &fname)
{
    int rc = 0;
    if (unlink_file(fname.c_str()) < 0 && errno != ENOENT) {
        error(0, errno, "cannot remove %s", fname.c_str());
        rc = 1;
    }
    std::string dir = store_path(ZUB_DIR);
    if (rmdir(dir.c_str()) < 0 && errno != ENOTEMPTY && errno != EEXIST && errno != ENOENT)
        error(0, errno, "cannot remove %s", dir.c_str());
    return rc;
}

// The temporary a rewrite goes through: closed, and removed unless it was
// renamed into place, on every way out.
struct PendingTemp {
    std::string name;
    int fd = -1;
    FILE *fp = nullptr; // once open, owns fd
    bool created = false;
    bool renamed = false;
    PendingTemp() = default;
    PendingTemp(const PendingTemp &) = delete;
    PendingTemp &operator=(const PendingTemp &) = delete;
    ~PendingTemp()
    {
        if (fp != nullptr)
            fclose(fp);
        else if (fd >= 0)
            close(fd);
        if (created && !renamed)
            unlink(name.c_str());
    }
    // Closes the stream; EOF when the close failed.
    int close_stream()
    {
        int rc = fclose(fp);
        fp = nullptr;
        fd = -1;
        return rc;
    }
};

// Creates the temporary beside fname in the ZUB directory, which is made
// (0777 under the repository umask) when missing. false after a message.
bool create_temporary(const std::string &fname, PendingTemp &tmp)
{
    std::string dir = store_path(ZUB_DIR);
    mode_t omask = umask(zubumask);
    tmp.name = fname + ".XXXXXX";
    tmp.fd = mkstemp(tmp.name.data());
    if (tmp.fd < 0 && errno == ENOENT) {
        if (mkdir(dir.c_str(), 0777) < 0 && errno != EEXIST) {
            error(0, errno, "cannot make directory %s", dir.c_str());
            umask(omask);
            return false;
        }
        tmp.name = fname + ".XXXXXX";
        tmp.fd = mkstemp(tmp.name.data());
    }
    umask(omask);
    if (tmp.fd < 0) {
        error(0, errno, "cannot write %s", fname.c_str());
        return false;
    }
    tmp.created = true;
    return true;
}

// Writes the store into a temporary and renames it over fname, so that
// readers and crashes only ever see the old file or the whole new one.
// 0, or 1 after a message (the old file is then unchanged).
int replace_store(const std::string &fname)
{
    PendingTemp tmp;
    if (!create_temporary(fname, tmp))
        return 1;
    // mkstemp makes 0600; the file gets what an ordinary creation under the
    // repository umask gives.
    if (fchmod(tmp.fd, 0666 & ~zubumask) < 0 || (tmp.fp = fdopen(tmp.fd, "w")) == nullptr ||
        write_lines(tmp.fp) < 0 || fflush(tmp.fp) == EOF || fsync(tmp.fd) < 0) {
        error(0, errno, "cannot write %s", fname.c_str());
        return 1;
    }
    if (tmp.close_stream() == EOF) {
        error(0, errno, "cannot close %s", fname.c_str());
        return 1;
    }
    if (rename(tmp.name.c_str(), fname.c_str()) < 0) {
        error(0, errno, "cannot rename file %s to %s", tmp.name.c_str(), fname.c_str());
        return 1;
    }
    tmp.renamed = true;
    return 0;
}

} // namespace

void fileattr_startdir(const char *repos)
{
    require(fileattr_stored_repos == nullptr && attrlist == nullptr && unrecog_head == nullptr,
            "a directory is still started");
    fileattr_stored_repos = xstrdup(repos);
    attr_read_attempted = 0;
    attr_read_errno = 0;
}

char *fileattr_get(const char *filename, const char *attrname)
{
    load();
    if (attrlist == nullptr)
        return nullptr;
    char *p = stored_list(filename);
    if (p == nullptr)
        return nullptr;
    size_t len = strlen(attrname);
    for (;;) {
        if (strncmp(p, attrname, len) == 0 && p[len] == '=')
            return p + len + 1;
        p = strchr(p, ';');
        if (p == nullptr)
            return nullptr;
        ++p;
    }
}

char *fileattr_get0(const char *filename, const char *attrname)
{
    const char *value = fileattr_get(filename, attrname);
    if (value == nullptr)
        return nullptr;
    return xstrdup(std::string(value, strcspn(value, ";")).c_str());
}

char *fileattr_modify(char *list, const char *attrname, const char *attrval, int namevalsep,
                      int entsep)
{
    const char sep = static_cast<char>(entsep);
    std::string_view whole = list == nullptr ? std::string_view() : std::string_view(list);
    std::string_view name(attrname);

    // With no match the whole list comes before the new entry.
    std::string_view pre = whole, post;
    if (list != nullptr) {
        size_t start = 0;
        for (;;) {
            size_t end = whole.find(sep, start);
            std::string_view entry =
                whole.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
            if (entry.size() > name.size() && entry.substr(0, name.size()) == name &&
                entry[name.size()] == static_cast<char>(namevalsep)) {
                // The last match is the one edited; it leaves with one separator.
                pre = whole.substr(0, start == 0 ? 0 : start - 1);
                post = end == std::string_view::npos ? std::string_view() : whole.substr(end + 1);
            }
            if (end == std::string_view::npos)
                break;
            start = end + 1;
        }
    }

    if (pre.empty() && attrval == nullptr && post.empty())
        return nullptr;
    std::string result(pre);
    if (attrval != nullptr) {
        if (!result.empty())
            result += sep;
        result += attrname;
        result += static_cast<char>(namevalsep);
        result += attrval;
    }
    if (!post.empty()) {
        if (!result.empty())
            result += sep;
        result += post;
    }
    return xstrdup(result.c_str());
}

void fileattr_set(const char *filename, const char *attrname, const char *attrval)
{
    if (filename == nullptr) {
        // Every caller that sets a default has read the directory before.
        char *p = fileattr_modify(fileattr_default_attrs, attrname, attrval, '=', ';');
        free(fileattr_default_attrs);
        fileattr_default_attrs = p;
        attrs_modified = 1;
        return;
    }
    load();
    if (attrlist == nullptr)
        attrlist = getlist();
    Node *node = findnode(attrlist, filename);
    if (node == nullptr) {
        if (attrval == nullptr)
            return;
        add_record(filename, (std::string(attrname) + "=" + attrval).c_str());
    } else {
        char *p = fileattr_modify(static_cast<char *>(node->data), attrname, attrval, '=', ';');
        if (p == nullptr) {
            delnode(node);
        } else {
            free(node->data);
            node->data = p;
        }
    }
    attrs_modified = 1;
}

char *fileattr_getall(const char *filename)
{
    load();
    if (attrlist == nullptr)
        return nullptr;
    return xstrdup(stored_list(filename));
}

void fileattr_setall(const char *filename, const char *attrs)
{
    if (filename == nullptr) {
        free(fileattr_default_attrs);
        fileattr_default_attrs = xstrdup(attrs);
        attrs_modified = 1;
        return;
    }
    load();
    if (attrlist == nullptr)
        attrlist = getlist();
    Node *node = findnode(attrlist, filename);
    if (node == nullptr) {
        if (attrs != nullptr)
            add_record(filename, attrs);
    } else if (attrs == nullptr) {
        delnode(node);
    } else {
        free(node->data);
        node->data = xstrdup(attrs);
    }
    attrs_modified = 1;
}

void fileattr_newfile(const char *filename)
{
    load();
    if (fileattr_default_attrs == nullptr)
        return;
    if (attrlist == nullptr)
        attrlist = getlist();
    add_record(filename, fileattr_default_attrs);
    attrs_modified = 1;
}

int fileattr_write()
{
    if (!attrs_modified || noexec)
        return 0;
    require(fileattr_stored_repos != nullptr, "write without a repository directory");
    std::string fname = store_path(ZUB_FILEATTR);
    if (attr_read_errno != 0) {
        error(0, attr_read_errno, "cannot write %s", fname.c_str());
        return 1;
    }

    int rc;
    if (list_isempty(attrlist) && fileattr_default_attrs == nullptr && unrecog_head == nullptr)
        rc = remove_store(fname);
    else
        rc = replace_store(fname);
    // A failed write leaves the store marked: it still differs from the file.
    if (rc == 0)
        attrs_modified = 0;
    return rc;
}

void fileattr_free()
{
    dellist(&attrlist);
    free(fileattr_stored_repos);
    fileattr_stored_repos = nullptr;
    free(fileattr_default_attrs);
    fileattr_default_attrs = nullptr;
    while (unrecog_head != nullptr) {
        unrecog *next = unrecog_head->next;
        free(unrecog_head->line);
        free(unrecog_head);
        unrecog_head = next;
    }
    attrs_modified = 0;
    attr_read_attempted = 0;
    attr_read_errno = 0;
}
