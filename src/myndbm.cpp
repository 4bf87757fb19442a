// The text key/value database. The file's bytes are kept as read, and the
// pairs point into them (keys and values cut in place with NULs), so a load
// costs about one pass over the file; joined lines and stored pairs live in
// strings of their own.

#include "myndbm.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "error.h"
#include "sighandle.h"
#include "subr.h"
#include "zub.h"

namespace {

struct Pair {
    char *key;
    char *value;
    int keylen;
    int vallen;
};

// A slot names a pair (its number + 1; 0 for a free slot) and keeps part of
// the key's hash, so that a probe rarely has to look at the pair itself.
struct Slot {
    uint32_t pair;
    uint32_t tag;
};

} // namespace

struct DBM {
    std::string name;
    std::unique_ptr<char[]> text;   // the file as read, cut into NUL-terminated keys and values
    size_t textlen = 0;             // bytes read
    size_t textsize = 0;            // bytes allocated
    std::deque<std::string> extra;  // joined lines and stored pairs; a deque never moves them
    std::vector<Pair> pairs;        // in load-then-store order
    std::vector<Slot> slots;        // open-addressing index over the keys
    size_t next = 0;                // iteration cursor
    bool modified = false;
};

namespace {

// The storage of the last database closed, kept for the next one: a list
// is often read twice in a row (a lookup, then an update), and fresh pages
// are a good part of what a load costs.
struct Spare {
    std::unique_ptr<char[]> text;
    size_t textsize = 0;
    std::vector<Pair> pairs;
    std::vector<Slot> slots;
};
Spare spare;

// Eight bytes at a time: a load is mostly hashing, and a byte-wise hash
// would be a chain of dependent multiplications as long as the key. The
// last 1 to 7 bytes are read as two overlapping pieces of fixed size.
uint64_t hash_key(const char *key, size_t len)
{
    constexpr uint64_t mul = 0x9E3779B97F4A7C15ull;
    uint64_t h = len * mul;
    while (len >= 8) {
        uint64_t w;
        memcpy(&w, key, 8);
        h = (h ^ w) * mul;
        h ^= h >> 32;
        key += 8;
        len -= 8;
    }
    uint64_t w = 0;
    if (len >= 4) {
        uint32_t lo, hi;
        memcpy(&lo, key, 4);
        memcpy(&hi, key + len - 4, 4);
        w = (static_cast<uint64_t>(hi) << 32) | lo;
    } else if (len > 0) {
        w = static_cast<uint64_t>(static_cast<unsigned char>(key[0])) << 16 |
            static_cast<uint64_t>(static_cast<unsigned char>(key[len / 2])) << 8 |
            static_cast<unsigned char>(key[len - 1]);
    }
    h = (h ^ w) * mul;
    return h ^ (h >> 29);
}

// The slot that holds key, or the free slot where it would go.
size_t find_slot(const DBM &db, const char *key, size_t len, uint64_t h)
{
    size_t mask = db.slots.size() - 1;
    const uint32_t tag = static_cast<uint32_t>(h >> 32);
    for (size_t i = h & mask;; i = (i + 1) & mask) {
        const Slot &s = db.slots[i];
        if (s.pair == 0)
            return i;
        if (s.tag != tag)
            continue;
        const Pair &p = db.pairs[s.pair - 1];
        if (static_cast<size_t>(p.keylen) == len && memcmp(p.key, key, len) == 0)
            return i;
    }
}

void grow_index(DBM &db, size_t want)
{
    size_t size = 16;
    while (3 * size < 4 * want)
        size *= 2;
    if (size <= db.slots.size())
        return;
    if (db.slots.empty() && spare.slots.capacity() >= size)
        db.slots.swap(spare.slots);
    db.slots.assign(size, Slot{0, 0});
    for (size_t n = 0; n < db.pairs.size(); ++n) {
        const Pair &p = db.pairs[n];
        uint64_t h = hash_key(p.key, static_cast<size_t>(p.keylen));
        size_t i = find_slot(db, p.key, static_cast<size_t>(p.keylen), h);
        db.slots[i] = Slot{static_cast<uint32_t>(n + 1), static_cast<uint32_t>(h >> 32)};
    }
}

// The pair number of key, or -1.
long find_pair(const DBM &db, const char *key, size_t len)
{
    if (db.slots.empty())
        return -1;
    uint32_t s = db.slots[find_slot(db, key, len, hash_key(key, len))].pair;
    return s == 0 ? -1 : static_cast<long>(s) - 1;
}

// Adds a pair whose strings already live in the database; false when the
// key is there already.
bool add_pair(DBM &db, char *key, size_t keylen, char *value, size_t vallen)
{
    if (4 * (db.pairs.size() + 1) > 3 * db.slots.size())
        grow_index(db, db.pairs.size() + 1);
    uint64_t h = hash_key(key, keylen);
    size_t slot = find_slot(db, key, keylen, h);
    if (db.slots[slot].pair != 0)
        return false;
    db.pairs.push_back({key, value, static_cast<int>(keylen), static_cast<int>(vallen)});
    db.slots[slot] = Slot{static_cast<uint32_t>(db.pairs.size()), static_cast<uint32_t>(h >> 32)};
    return true;
}

// isspace of the C locale, which the program never leaves; a call per
// character would be a good part of a load.
constexpr bool is_space(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// Splits one logical line [s, e) into key and value, in place; *e must be
// writable (it becomes the value's NUL).
void parse_line(DBM &db, char *s, char *e, int lineno)
{
    *e = '\0';
    if (*s == '#')
        return;
    while (s < e && is_space(*s))
        ++s;
    if (s == e)
        return;
    char *key = s;
    while (s < e && !is_space(*s))
        ++s;
    size_t keylen = static_cast<size_t>(s - key);
    if (s < e)
        *s++ = '\0';
    while (s < e && is_space(*s))
        ++s;
    if (s == e) {
        if (!really_quiet)
            error(0, 0, "warning: NULL value for key `%s' at line %d of `%s'", key, lineno,
                  db.name.c_str());
        return;
    }
    if (!add_pair(db, key, keylen, s, static_cast<size_t>(e - s)) && !really_quiet)
        error(0, 0, "duplicate key found for `%s' at line %d of `%s'", key, lineno,
              db.name.c_str());
}

// Reads the whole file; after a read error only its complete lines are
// kept. The buffer is not cleared first: the read fills it.
void read_text(DBM &db, int fd)
{
    struct stat sb;
    size_t size =
        fstat(fd, &sb) == 0 && sb.st_size > 0 ? static_cast<size_t>(sb.st_size) + 1 : 4096;
    std::unique_ptr<char[]> text;
    if (spare.text && spare.textsize >= size) {
        text = std::move(spare.text);
        size = spare.textsize;
    } else {
        text = std::make_unique_for_overwrite<char[]>(size);
    }
    size_t got = 0;
    for (;;) {
        if (got == size) {
            size_t bigger = 2 * size;
            auto more = std::make_unique_for_overwrite<char[]>(bigger);
            memcpy(more.get(), text.get(), got);
            text = std::move(more);
            size = bigger;
        }
        ssize_t n = ::read(fd, text.get() + got, size - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            error(0, errno, "cannot read file in mydbm_load_file");
            while (got > 0 && text[got - 1] != '\n')
                --got;
            break;
        }
        if (n == 0)
            break;
        got += static_cast<size_t>(n);
    }
    if (got == size) { // room for the last value's NUL
        auto more = std::make_unique_for_overwrite<char[]>(got + 1);
        memcpy(more.get(), text.get(), got);
        text = std::move(more);
        size = got + 1;
    }
    text[got] = '\0';
    db.text = std::move(text);
    db.textsize = size;
    db.textlen = got;
}

void load_file(DBM &db, int fd)
{
    read_text(db, fd);
    char *p = db.text.get();
    char *end = p + db.textlen;
    size_t lines = 0;
    for (const char *q = p; q < end; ++q) {
        q = static_cast<const char *>(memchr(q, '\n', static_cast<size_t>(end - q)));
        if (q == nullptr)
            break;
        ++lines;
    }
    grow_index(db, lines + 1);
    if (spare.pairs.capacity() > lines)
        db.pairs.swap(spare.pairs);
    db.pairs.reserve(lines + 1);

    std::string joined;
    bool continuing = false;
    int lineno = 0;
    while (p < end) {
        char *nl = static_cast<char *>(memchr(p, '\n', static_cast<size_t>(end - p)));
        char *e = nl ? nl : end;
        char *next = nl ? nl + 1 : end;
        ++lineno;
        if (e > p && e[-1] == '\r')
            --e;
        bool cont = e > p && e[-1] == '\\';
        if (cont)
            --e;
        if (!continuing && !cont) {
            parse_line(db, p, e, lineno);
        } else {
            if (!continuing)
                joined.clear();
            joined.append(p, static_cast<size_t>(e - p));
            continuing = cont;
            if (!continuing) {
                std::string &line = db.extra.emplace_back(std::move(joined));
                joined = std::string();
                parse_line(db, line.data(), line.data() + line.size(), lineno);
            }
        }
        p = next;
    }
}

datum null_datum()
{
    return datum{nullptr, 0};
}

size_t datum_len(const datum &d)
{
    return d.dptr == nullptr || d.dsize <= 0 ? 0 : strnlen(d.dptr, static_cast<size_t>(d.dsize));
}

// write(2) until everything is out; false with errno on failure.
bool write_all(int fd, const char *data, size_t len)
{
    size_t done = 0;
    while (done < len) {
        ssize_t n = ::write(fd, data + done, len - done);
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

// Writes every pair as "key value\n" through a buffer of bounded size;
// false with errno on failure.
bool write_pairs(int fd, const DBM &db)
{
    constexpr size_t chunk = 64 * 1024;
    auto buf = std::make_unique_for_overwrite<char[]>(chunk);
    size_t used = 0;
    auto put = [&](const char *data, size_t len) {
        while (len > 0) {
            if (used == chunk) {
                if (!write_all(fd, buf.get(), used))
                    return false;
                used = 0;
            }
            size_t n = std::min(len, chunk - used);
            memcpy(buf.get() + used, data, n);
            used += n;
            data += n;
            len -= n;
        }
        return true;
    };
    for (const Pair &p : db.pairs) {
        size_t keylen = static_cast<size_t>(p.keylen), vallen = static_cast<size_t>(p.vallen);
        if (used + keylen + vallen + 2 <= chunk) { // the usual case: one line fits
            memcpy(buf.get() + used, p.key, keylen);
            buf[used + keylen] = ' ';
            memcpy(buf.get() + used + keylen + 1, p.value, vallen);
            buf[used + keylen + 1 + vallen] = '\n';
            used += keylen + vallen + 2;
        } else if (!put(p.key, keylen) || !put(" ", 1) || !put(p.value, vallen) || !put("\n", 1)) {
            return false;
        }
    }
    return write_all(fd, buf.get(), used);
}

[[noreturn]] void cannot_write(const char *name, int err)
{
    error(1, err, "cannot write %s", name);
    abort(); // error with a nonzero status does not return
}

// The last resort for a file in a directory we may not write to: the old
// contents are gone once it is truncated, so every write is still checked.
void rewrite_in_place(const char *name, const DBM &db)
{
    int fd = ::open(name, O_WRONLY | O_TRUNC);
    if (fd < 0)
        cannot_write(name, errno);
    if (!write_pairs(fd, db)) {
        int err = errno;
        ::close(fd);
        cannot_write(name, err);
    }
    if (::close(fd) < 0)
        cannot_write(name, errno);
}

// Gives the temporary the old file's owner and group where it can. false
// when the group cannot be kept: others of that group would lose access.
bool keep_owner(int fd, const struct stat &old)
{
    struct stat now;
    if (fstat(fd, &now) < 0)
        return false;
    if (now.st_uid == old.st_uid && now.st_gid == old.st_gid)
        return true;
    if (fchown(fd, old.st_uid, old.st_gid) == 0)
        return true;
    return now.st_gid == old.st_gid || fchown(fd, static_cast<uid_t>(-1), old.st_gid) == 0;
}

void write_back(const DBM &db)
{
    char *target = xstrdup(db.name.c_str());
    resolve_symlink(&target); // replace the file the link names, not the link
    std::string name = target;
    free(target);

    struct stat old;
    bool exists = ::stat(name.c_str(), &old) == 0;
    mode_t mode = exists ? (old.st_mode & 07777) : (0666 & ~zubumask);
    std::string::size_type slash = name.rfind('/');
    std::string temp = slash == std::string::npos
                           ? ".#" + name + ".XXXXXX"
                           : name.substr(0, slash + 1) + ".#" + name.substr(slash + 1) + ".XXXXXX";

    SIG_beginCrSect(); // an interrupt must not leave the temporary behind
    int fd = mkstemp(temp.data());
    if (fd < 0) {
        int err = errno;
        if (exists && (err == EACCES || err == EPERM)) {
            rewrite_in_place(name.c_str(), db);
            SIG_endCrSect();
            return;
        }
        cannot_write(name.c_str(), err);
    }
    if (exists && !keep_owner(fd, old)) {
        ::close(fd);
        ::unlink(temp.c_str());
        rewrite_in_place(name.c_str(), db);
        SIG_endCrSect();
        return;
    }
    bool ok = fchmod(fd, mode) == 0 && write_pairs(fd, db);
    int err = errno;
    if (::close(fd) < 0 && ok) {
        ok = false;
        err = errno;
    }
    if (ok && ::rename(temp.c_str(), name.c_str()) < 0) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        ::unlink(temp.c_str());
        cannot_write(name.c_str(), err);
    }
    SIG_endCrSect();
}

} // namespace

DBM *mydbm_open(const char *file, int flags, int)
{
    auto db = std::make_unique<DBM>();
    db->name = file;
    errno = 0;
    int fd = ::open(file, (flags & O_ACCMODE) == O_RDONLY ? O_RDONLY : O_RDWR);
    if (fd < 0) {
        if ((flags & O_CREAT) != 0 && errno == ENOENT)
            return db.release();
        return nullptr;
    }
    load_file(*db, fd);
    if (::close(fd) < 0)
        error(0, errno, "cannot close %s", file);
    return db.release();
}

void mydbm_close(DBM *db)
{
    std::unique_ptr<DBM> owner(db);
    if (db->modified)
        write_back(*db);
    if (db->textsize >= spare.textsize) {
        spare.text = std::move(db->text);
        spare.textsize = db->textsize;
    }
    if (db->pairs.capacity() >= spare.pairs.capacity()) {
        db->pairs.clear();
        spare.pairs.swap(db->pairs);
    }
    if (db->slots.capacity() >= spare.slots.capacity())
        spare.slots.swap(db->slots);
}

datum mydbm_fetch(DBM *db, datum key)
{
    long n = find_pair(*db, key.dptr, datum_len(key));
    if (n < 0)
        return null_datum();
    const Pair &p = db->pairs[static_cast<size_t>(n)];
    return datum{p.value, p.vallen};
}

datum mydbm_firstkey(DBM *db)
{
    db->next = 0;
    return mydbm_nextkey(db);
}

datum mydbm_nextkey(DBM *db)
{
    if (db->next >= db->pairs.size())
        return null_datum();
    const Pair &p = db->pairs[db->next++];
    return datum{p.key, p.keylen};
}

int mydbm_store(DBM *db, datum key, datum value, int)
{
    db->modified = true;
    size_t keylen = datum_len(key);
    if (find_pair(*db, key.dptr, keylen) >= 0) {
        std::string shown(key.dptr, keylen);
        error(0, 0, "attempt to insert duplicate key `%s'", shown.c_str());
        return 0;
    }
    std::string &k = db->extra.emplace_back(key.dptr ? key.dptr : "", keylen);
    std::string &v = db->extra.emplace_back(value.dptr ? value.dptr : "", datum_len(value));
    add_pair(*db, k.data(), k.size(), v.data(), v.size());
    return 0;
}
