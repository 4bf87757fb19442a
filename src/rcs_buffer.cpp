// The archive tokenizer: one read cursor per process over a mapping of the
// archive (or, when mapping fails, a reused read buffer), and the cache that
// keeps the last archive parsed open.

#include "rcs_int.h"
#include "error.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

int rcsbuf_mmap_disabled;
unsigned long rcsbuf_map_min = RCSBUF_MAP_MIN;

namespace {

constexpr size_t RCSBUF_BUFSIZE = 8192;

char *rcsbuf_buffer;
size_t rcsbuf_buffer_size;
int rcsbuf_inuse;
// The stream of the open cursor and whether the buffer is a mapping, so that
// a harness can release them after a fatal error.
FILE *rcsbuf_open_fp;
bool rcsbuf_buffer_mapped;

RCSNode *cached_rcs;
struct rcsbuffer cached_rcsbuf;
// A small archive read whole by the open cursor, as it was before the
// tokenizer cut it up in place: reparsing it needs no second read.
std::string whole_file;

// Byte classes of the archive syntax. Whitespace is backspace, tab,
// newline, vertical tab, form feed, carriage return and blank; nothing else,
// not even bytes above 127.
constexpr unsigned char C_SPACE = 1, C_SEMI = 2, C_AT = 4;
struct SpaceTable {
    unsigned char t[256];
    constexpr SpaceTable() : t()
    {
        t[8] = t[9] = t[10] = t[11] = t[12] = t[13] = t[32] = C_SPACE;
        t[static_cast<unsigned char>(';')] = C_SEMI;
        t[static_cast<unsigned char>('@')] = C_AT;
    }
};
constexpr SpaceTable spacetab;

inline unsigned char byte_class(char c) { return spacetab.t[static_cast<unsigned char>(c)]; }
inline bool my_whitespace(char c) { return byte_class(c) == C_SPACE; }

// In read mode reads the next chunk behind ptrend, growing the buffer when
// less than a chunk is free; *ptrp and the pointers behind keyp and valp are
// relocated with it. 0 at end of file (and always with a mapping).
int rcsbuf_fill(struct rcsbuffer *rcsbuf, char **ptrp, char **keyp, char **valp)
{
    if (rcsbuf->mmapped)
        return 0;
    if (static_cast<size_t>(rcsbuf->ptrend - rcsbuf_buffer) + RCSBUF_BUFSIZE > rcsbuf_buffer_size) {
        char *old = rcsbuf_buffer;
        expand_string(&rcsbuf_buffer, &rcsbuf_buffer_size, rcsbuf_buffer_size + RCSBUF_BUFSIZE);
        if (rcsbuf_buffer != old) {
            auto move = [&](char *p) { return rcsbuf_buffer + (p - old); };
            rcsbuf->ptr = move(rcsbuf->ptr);
            rcsbuf->ptrend = move(rcsbuf->ptrend);
            *ptrp = move(*ptrp);
            if (keyp != nullptr && *keyp != nullptr)
                *keyp = move(*keyp);
            if (valp != nullptr && *valp != nullptr)
                *valp = move(*valp);
        }
    }
    // Archives are replaced, never appended to, so the size seen at open is
    // the end: no read is spent to find it.
    unsigned long held = rcsbuf->pos + static_cast<unsigned long>(rcsbuf->ptrend - rcsbuf_buffer);
    if (held >= rcsbuf->size && rcsbuf->size > 0)
        return 0;
    bool first = rcsbuf->pos == 0 && rcsbuf->ptrend == rcsbuf_buffer;
    // The stream is unbuffered (rcsbuf_fopen), so its descriptor's offset
    // is the stream's; one read is one system call.
    ssize_t n;
    do
        n = ::read(fileno(rcsbuf->fp), rcsbuf->ptrend, RCSBUF_BUFSIZE);
    while (n < 0 && errno == EINTR);
    if (n < 0)
        error(1, errno, "cannot read %s", rcsbuf->filename);
    if (n == 0)
        return 0;
    size_t got = static_cast<size_t>(n);
    if (first && got == rcsbuf->size) {
        whole_file.assign(rcsbuf->ptrend, got);
        rcsbuf->whole = 1;
    }
    rcsbuf->ptrend += got;
    return 1;
}

// Makes at least one byte available at *ptrp; 0 at end of file.
inline int have_byte(struct rcsbuffer *rcsbuf, char **ptrp, char **keyp, char **valp)
{
    while (*ptrp >= rcsbuf->ptrend)
        if (!rcsbuf_fill(rcsbuf, ptrp, keyp, valp))
            return 0;
    return 1;
}

// Finds the next byte c at or after *ptrp, filling as needed; 0 at end of
// file (then *ptrp is at the end).
int find_byte(struct rcsbuffer *rcsbuf, char **ptrp, char c, char **keyp, char **valp)
{
    for (;;) {
        if (*ptrp < rcsbuf->ptrend) {
            void *p = memchr(*ptrp, c, rcsbuf->ptrend - *ptrp);
            if (p != nullptr) {
                *ptrp = static_cast<char *>(p);
                return 1;
            }
            *ptrp = rcsbuf->ptrend;
        }
        if (!rcsbuf_fill(rcsbuf, ptrp, keyp, valp))
            return 0;
    }
}

// Moves *ptrp to the first byte at or after it whose class is in stop (or,
// with invert, not in it), filling as needed; 0 at end of file (then *ptrp
// is at the end). One table lookup per byte: most of an archive's header is
// scanned here.
int scan_class(struct rcsbuffer *rcsbuf, char **ptrp, unsigned char stop, bool invert,
               char **keyp, char **valp)
{
    for (;;) {
        char *p = *ptrp;
        char *const e = rcsbuf->ptrend;
        if (invert)
            while (p < e && (byte_class(*p) & stop) != 0)
                ++p;
        else
            while (p < e && (byte_class(*p) & stop) == 0)
                ++p;
        *ptrp = p;
        if (p < e)
            return 1;
        if (!rcsbuf_fill(rcsbuf, ptrp, keyp, valp))
            return 0;
    }
}

bool is_string_key(const char *key)
{
    switch (key[0]) {
    case 'd': return strcmp(key, "desc") == 0;
    case 't': return strcmp(key, "text") == 0;
    case 'l': return strcmp(key, "log") == 0;
    default: return false;
    }
}

void rcsbuf_valpolish_internal(struct rcsbuffer *rcsbuf, char *to, const char *from, size_t *lenp)
{
    size_t len = rcsbuf->vlen;
    if (!rcsbuf->at_string) {
        const char *end = from + len;
        char *orig_to = to;
        while (from < end) {
            if (my_whitespace(*from)) {
                while (from < end && my_whitespace(*from))
                    ++from;
                *to++ = ' ';
            } else
                *to++ = *from++;
        }
        *to = '\0';
        if (lenp != nullptr)
            *lenp = to - orig_to;
    } else {
        // Undouble "@@"; once the last pair is passed, move the rest at once.
        const char *end = from + len;
        char *orig_to = to;
        int pairs = rcsbuf->embedded_at;
        while (pairs > 0) {
            const char *at = static_cast<const char *>(memchr(from, '@', end - from));
            if (at == nullptr || at + 1 >= end)
                break;
            size_t n = at - from + 1;
            memmove(to, from, n);
            to += n;
            from = at + 2;
            --pairs;
        }
        memmove(to, from, end - from);
        to += end - from;
        *to = '\0';
        if (lenp != nullptr)
            *lenp = to - orig_to;
    }
}

} // namespace

FILE *rcsbuf_fopen(const char *path)
{
    FILE *fp = fopen(path, "r");
    if (fp != nullptr)
        setvbuf(fp, nullptr, _IONBF, 0);
    return fp;
}

void rcsbuf_open(struct rcsbuffer *rcsbuf, FILE *fp, const char *filename, unsigned long pos)
{
    if (rcsbuf_inuse)
        error(1, 0, "rcsbuf_open: internal error");
    rcsbuf_inuse = 1;
    rcsbuf_open_fp = fp;

    struct stat fs;
    if (fstat(fileno(fp), &fs) < 0)
        error(1, errno, "Could not stat RCS archive %s for mapping", filename);

    rcsbuf->mmapped = 0;
    rcsbuf->size = fs.st_size > 0 ? static_cast<unsigned long>(fs.st_size) : 0;
    rcsbuf->whole = 0;
    if (!rcsbuf_mmap_disabled) {
        unsigned long pagesize = static_cast<unsigned long>(sysconf(_SC_PAGESIZE));
        unsigned long mmap_off = pos - pos % pagesize;
        unsigned long size = fs.st_size > 0 ? static_cast<unsigned long>(fs.st_size) : 0;
        // Nothing to map (an empty file or a cursor at its very end) is no
        // mapping failure; read mode finds the end of file just as well.
        // A small archive is read: mapping and unmapping it costs more than
        // the few reads, and walks open thousands of them.
        if (size > mmap_off && size >= pos && size - pos > rcsbuf_map_min) {
            void *p = mmap(nullptr, size - mmap_off, PROT_READ | PROT_WRITE, MAP_PRIVATE,
                           fileno(fp), static_cast<off_t>(mmap_off));
            if (p != MAP_FAILED) {
                if (rcsbuf_buffer != nullptr)
                    free(rcsbuf_buffer);
                rcsbuf_buffer = static_cast<char *>(p);
                rcsbuf_buffer_size = size - mmap_off;
                rcsbuf->mmapped = 1;
                rcsbuf_buffer_mapped = true;
                rcsbuf->ptr = rcsbuf_buffer + (pos - mmap_off);
                rcsbuf->ptrend = rcsbuf_buffer + rcsbuf_buffer_size;
                rcsbuf->pos = mmap_off;
            } else
                error(0, errno, "Could not map memory to RCS archive %s", filename);
        }
    }
    if (!rcsbuf->mmapped) {
        if (rcsbuf_buffer_size < RCSBUF_BUFSIZE)
            expand_string(&rcsbuf_buffer, &rcsbuf_buffer_size, RCSBUF_BUFSIZE);
        rcsbuf->ptr = rcsbuf_buffer;
        rcsbuf->ptrend = rcsbuf_buffer;
        rcsbuf->pos = pos;
    }
    rcsbuf->fp = fp;
    rcsbuf->filename = filename;
    rcsbuf->vlen = 0;
    rcsbuf->at_string = 0;
    rcsbuf->embedded_at = 0;
}

void rcsbuf_close(struct rcsbuffer *rcsbuf)
{
    if (!rcsbuf_inuse)
        error(1, 0, "rcsbuf_close: internal error");
    if (rcsbuf->mmapped) {
        munmap(rcsbuf_buffer, rcsbuf_buffer_size);
        rcsbuf_buffer = nullptr;
        rcsbuf_buffer_size = 0;
        rcsbuf_buffer_mapped = false;
    }
    rcsbuf_inuse = 0;
    rcsbuf_open_fp = nullptr;
}

int rcsbuf_getkey(struct rcsbuffer *rcsbuf, char **keyp, char **valp)
{
    rcsbuf->vlen = 0;
    rcsbuf->at_string = 0;
    rcsbuf->embedded_at = 0;

    if (!rcsbuf->mmapped && static_cast<size_t>(rcsbuf->ptr - rcsbuf_buffer) >= RCSBUF_BUFSIZE) {
        size_t unread = rcsbuf->ptrend - rcsbuf->ptr;
        size_t moved = rcsbuf->ptr - rcsbuf_buffer;
        memmove(rcsbuf_buffer, rcsbuf->ptr, unread);
        rcsbuf->ptr = rcsbuf_buffer;
        rcsbuf->ptrend = rcsbuf_buffer + unread;
        rcsbuf->pos += moved;
    }

    char *ptr = rcsbuf->ptr;
    *keyp = nullptr;
    *valp = nullptr;

    // Whitespace before the key; end of file here is the normal end.
    if (!scan_class(rcsbuf, &ptr, C_SPACE, true, nullptr, nullptr)) {
        rcsbuf->ptr = ptr;
        return 0;
    }

    // The key runs to whitespace or ';'.
    *keyp = ptr;
    if (*ptr != ';') {
        ++ptr;
        if (!scan_class(rcsbuf, &ptr, C_SPACE | C_SEMI, false, keyp, nullptr))
            error(1, 0, "EOF in key in RCS file %s", rcsbuf->filename);
    }
    char ended = *ptr;
    *ptr++ = '\0';
    if (ended == ';') {
        rcsbuf->ptr = ptr;
        return 1;
    }

    // Whitespace before the value.
    if (!scan_class(rcsbuf, &ptr, C_SPACE, true, keyp, nullptr))
        error(1, 0, "EOF while looking for value in RCS file %s", rcsbuf->filename);
    if (*ptr == ';') {
        rcsbuf->ptr = ptr + 1;
        return 1;
    }

    bool string_key = is_string_key(*keyp);
    if (*ptr == '@') {
        rcsbuf->at_string = 1;
        ++ptr;
        *valp = ptr;
        // The string ends at an '@' not followed by another; an '@' as the
        // very last byte of the file closes it too.
        for (;;) {
            if (!find_byte(rcsbuf, &ptr, '@', keyp, valp))
                error(1, 0, "EOF while looking for end of string in RCS file %s",
                      rcsbuf->filename);
            char *at = ptr + 1;
            if (!have_byte(rcsbuf, &at, keyp, valp)) {
                ptr = at - 1;
                break;
            }
            ptr = at - 1;
            if (*at != '@')
                break;
            ++rcsbuf->embedded_at;
            ptr = at + 1;
        }
        char *closing = ptr;
        *closing = '\0';
        rcsbuf->vlen = closing - *valp;
        ptr = closing + 1;
        if (string_key) {
            if (rcsbuf->vlen == 0)
                *valp = nullptr;
            rcsbuf->ptr = ptr;
            return 1;
        }
        if (!scan_class(rcsbuf, &ptr, C_SPACE, true, keyp, valp))
            error(1, 0, "EOF in value in RCS file %s", rcsbuf->filename);
        if (*ptr == ';') {
            if (rcsbuf->vlen == 0)
                *valp = nullptr;
            rcsbuf->ptr = ptr + 1;
            return 1;
        }
        // Text after the string: the value is compound and keeps its
        // delimiters as they stand.
        (*valp)[rcsbuf->vlen] = '@';
        --*valp;
        rcsbuf->embedded_at = -1;
    } else if (string_key) {
        *valp = nullptr;
        rcsbuf->ptr = ptr;
        return 1;
    } else
        *valp = ptr;

    // A plain or compound value runs to the next ';' outside @-strings.
    for (;;) {
        if (!scan_class(rcsbuf, &ptr, C_SEMI | C_AT, false, keyp, valp))
            error(1, 0, "EOF in value in RCS file %s", rcsbuf->filename);
        if (*ptr == ';')
            break;
        rcsbuf->at_string = 1;
        rcsbuf->embedded_at = -1;
        ++ptr;
        for (;;) {
            if (!find_byte(rcsbuf, &ptr, '@', keyp, valp))
                error(1, 0, "EOF while looking for end of string in RCS file %s",
                      rcsbuf->filename);
            ++ptr;
            if (!have_byte(rcsbuf, &ptr, keyp, valp))
                error(1, 0, "EOF in value in RCS file %s", rcsbuf->filename);
            if (*ptr != '@')
                break;
            ++ptr;
        }
    }
    char *end = ptr;
    while (end > *valp && my_whitespace(end[-1]))
        --end;
    *end = '\0';
    rcsbuf->vlen = end - *valp;
    if (rcsbuf->vlen == 0)
        *valp = nullptr;
    rcsbuf->ptr = ptr + 1;
    return 1;
}

int rcsbuf_getrevnum(struct rcsbuffer *rcsbuf, char **revp)
{
    char *ptr = rcsbuf->ptr;
    *revp = nullptr;
    for (;;) {
        if (!have_byte(rcsbuf, &ptr, nullptr, nullptr)) {
            rcsbuf->ptr = ptr;
            return 0;
        }
        if (!my_whitespace(*ptr))
            break;
        ++ptr;
    }
    *revp = ptr;
    for (;;) {
        unsigned char c = static_cast<unsigned char>(*ptr);
        if (!((c >= '0' && c <= '9') || c == '.'))
            error(1, 0, "unexpected '\\x%x' reading revision number in RCS file %s",
                  static_cast<int>(c), rcsbuf->filename);
        ++ptr;
        if (!have_byte(rcsbuf, &ptr, revp, nullptr))
            error(1, 0, "unexpected EOF reading revision number in RCS file %s",
                  rcsbuf->filename);
        if (my_whitespace(*ptr))
            break;
    }
    *ptr = '\0';
    rcsbuf->ptr = ptr + 1;
    return 1;
}

int rcsbuf_valcmp(struct rcsbuffer *rcsbuf)
{
    return rcsbuf->at_string && rcsbuf->embedded_at < 0;
}

char *rcsbuf_valcopy(struct rcsbuffer *rcsbuf, char *val, int polish, size_t *lenp)
{
    if (val == nullptr) {
        if (lenp != nullptr)
            *lenp = 0;
        return nullptr;
    }
    size_t vlen = rcsbuf->vlen;
    int pairs = rcsbuf->embedded_at > 0 ? rcsbuf->embedded_at : 0;
    char *ret = static_cast<char *>(xmalloc(vlen - pairs + 1));
    if (rcsbuf->at_string ? rcsbuf->embedded_at > 0 : polish != 0)
        rcsbuf_valpolish_internal(rcsbuf, ret, val, lenp);
    else {
        memcpy(ret, val, vlen);
        ret[vlen] = '\0';
        if (lenp != nullptr)
            *lenp = vlen;
    }
    return ret;
}

void rcsbuf_valpolish(struct rcsbuffer *rcsbuf, char *val, int polish, size_t *lenp)
{
    if (val == nullptr) {
        if (lenp != nullptr)
            *lenp = 0;
        return;
    }
    if (rcsbuf->at_string ? rcsbuf->embedded_at > 0 : polish != 0)
        rcsbuf_valpolish_internal(rcsbuf, val, val, lenp);
    else if (lenp != nullptr)
        *lenp = rcsbuf->vlen;
}

unsigned long rcsbuf_ftell(struct rcsbuffer *rcsbuf)
{
    return rcsbuf->pos + (rcsbuf->ptr - rcsbuf_buffer);
}

void rcsbuf_get_buffered(struct rcsbuffer *rcsbuf, char **datap, size_t *lenp)
{
    *datap = rcsbuf->ptr;
    *lenp = rcsbuf->ptrend - rcsbuf->ptr;
}

void rcsbuf_cache(RCSNode *rcs, struct rcsbuffer *rcsbuf)
{
    if (cached_rcs != nullptr)
        rcsbuf_cache_close();
    cached_rcs = rcs;
    ++rcs->refcount;
    cached_rcsbuf = *rcsbuf;
}

void rcsbuf_cache_close()
{
    if (cached_rcs == nullptr)
        return;
    rcsbuf_close(&cached_rcsbuf);
    if (fclose(cached_rcsbuf.fp) != 0)
        error(0, errno, "cannot close %s", cached_rcsbuf.filename);
    RCSNode *rcs = cached_rcs;
    cached_rcs = nullptr;
    freercsnode(&rcs);
}

void rcsbuf_cache_open(RCSNode *rcs, long pos, FILE **pfp, struct rcsbuffer *prcsbuf)
{
    if (cached_rcs == rcs && !cached_rcsbuf.mmapped) {
        if (rcsbuf_ftell(&cached_rcsbuf) != static_cast<unsigned long>(pos) &&
            cached_rcsbuf.whole && static_cast<unsigned long>(pos) <= whole_file.size()) {
            // The stream stays at the end: every byte is in the buffer again.
            memcpy(rcsbuf_buffer, whole_file.data(), whole_file.size());
            cached_rcsbuf.ptr = rcsbuf_buffer + pos;
            cached_rcsbuf.ptrend = rcsbuf_buffer + whole_file.size();
            cached_rcsbuf.pos = 0;
        } else if (rcsbuf_ftell(&cached_rcsbuf) != static_cast<unsigned long>(pos)) {
            if (fseek(cached_rcsbuf.fp, pos, SEEK_SET) != 0)
                error(1, 0, "cannot fseek RCS file %s", cached_rcsbuf.filename);
            cached_rcsbuf.ptr = rcsbuf_buffer;
            cached_rcsbuf.ptrend = rcsbuf_buffer;
            cached_rcsbuf.pos = pos;
        }
        *pfp = cached_rcsbuf.fp;
        cached_rcsbuf.filename = rcs->path;
        *prcsbuf = cached_rcsbuf;
        cached_rcs = nullptr;
        --rcs->refcount;
        if (rcs->refcount < 1)
            error(1, 0, "rcsbuf_cache_open: internal error");
        return;
    }
    if (cached_rcs != nullptr)
        rcsbuf_cache_close();
    *pfp = rcsbuf_fopen(rcs->path);
    if (*pfp == nullptr)
        error(1, errno, "unable to reopen `%s'", rcs->path);
    if (pos != 0 && fseek(*pfp, pos, SEEK_SET) != 0)
        error(1, errno, "cannot fseek RCS file %s", rcs->path);
    rcsbuf_open(prcsbuf, *pfp, rcs->path, pos);
}

void rcsbuf_release_all()
{
    if (cached_rcs != nullptr) {
        rcsbuf_cache_close();
        return;
    }
    if (!rcsbuf_inuse)
        return;
    if (rcsbuf_open_fp != nullptr)
        fclose(rcsbuf_open_fp);
    if (rcsbuf_buffer_mapped) {
        munmap(rcsbuf_buffer, rcsbuf_buffer_size);
        rcsbuf_buffer = nullptr;
        rcsbuf_buffer_size = 0;
        rcsbuf_buffer_mapped = false;
    }
    rcsbuf_inuse = 0;
    rcsbuf_open_fp = nullptr;
}
