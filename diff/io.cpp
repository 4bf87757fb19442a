// Reading the two files of a pair, the identical prefix, and the equivalence
// classes of their lines.

#include <unistd.h>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>

#include "diff.h"

namespace difflib {

namespace {

struct equivclass {
    int next; // next class in the same bucket; 0 ends the chain
    uint32_t hash;
    const char *line; // first line seen of the class
    size_t length;    // without its newline
};

// Largest prime below each power of two from 2^9 to 2^31.
const unsigned primes[] = {509,       1021,      2039,      4093,       8191,       16381,
                           32749,     65521,     131071,    262139,     524287,     1048573,
                           2097143,   4194301,   8388593,   16777213,   33554393,   67108859,
                           134217689, 268435399, 536870909, 1073741789, 2147483647, 0};

// Live only during read_files.
std::vector<equivclass> equivs;
int equivs_index;
std::vector<int> buckets_store; // bucket heads, with the extra one in front
int *buckets;
unsigned nbuckets;

inline uint32_t hash_step(uint32_t h, unsigned char c) { return c + ((h << 7) | (h >> 25)); }

bool ed_style() { return output_style == OUTPUT_ED || output_style == OUTPUT_FORWARD_ED; }

// Reads into buf until len bytes arrived or the end of the file; a short read
// is no end. Returns the count; a read error is fatal.
size_t read_fully(file_data *current, char *buf, size_t len)
{
    size_t got = 0;
    while (got < len) {
        ssize_t r = read(current->desc, buf + got, len - got);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            pfatal_with_name(current->name);
        }
        if (r == 0)
            break;
        got += r;
    }
    return got;
}

// Completes the text: a newline for an incomplete last line, then 4 zero bytes.
void prepare_text_end(file_data *current)
{
    size_t need = current->buffered_chars + 5;
    if (current->bufsize < need)
        set_buffer_size(current, need);
    char *p = current->buffer;
    size_t n = current->buffered_chars;
    if (n && p[n - 1] != '\n') {
        p[n] = '\n';
        current->buffered_chars = ++n;
        current->missing_newline = 1;
    } else {
        current->missing_newline = 0;
    }
    std::memset(p + n, 0, 4);
}

void share_buffer(file_data *to, const file_data *from)
{
    to->buffer = from->buffer;
    to->bufsize = from->bufsize;
    to->buffered_chars = from->buffered_chars;
    to->missing_newline = from->missing_newline;
}

// Index of the first byte where the two texts differ, at most len.
size_t first_mismatch(const char *a, const char *b, size_t len)
{
    size_t i = 0;
    while (i + 8 <= len) {
        uint64_t wa, wb;
        std::memcpy(&wa, a + i, 8);
        std::memcpy(&wb, b + i, 8);
        if (wa != wb)
            break;
        i += 8;
    }
    while (i < len && a[i] == b[i])
        i++;
    return i;
}

// Relaxed comparison under -i, -b, -w of two lines that each end in a newline:
// 0 when equal.
int line_cmp(const char *s1, const char *s2)
{
    const unsigned char *t1 = (const unsigned char *)s1;
    const unsigned char *t2 = (const unsigned char *)s2;
    for (;;) {
        unsigned char c1 = *t1++;
        unsigned char c2 = *t2++;
        if (c1 != c2) {
            if (ignore_all_space_flag) {
                while (isspace(c1) && c1 != '\n')
                    c1 = *t1++;
                while (isspace(c2) && c2 != '\n')
                    c2 = *t2++;
            } else if (ignore_space_change_flag) {
                if (isspace(c1)) {
                    while (c1 != '\n') {
                        c1 = *t1++;
                        if (!isspace(c1)) {
                            --t1;
                            c1 = ' ';
                            break;
                        }
                    }
                }
                if (isspace(c2)) {
                    while (c2 != '\n') {
                        c2 = *t2++;
                        if (!isspace(c2)) {
                            --t2;
                            c2 = ' ';
                            break;
                        }
                    }
                }
                if (c1 != c2) {
                    // One side met its run of blanks first: back up and retry.
                    if (c2 == ' ' && c1 != '\n' && (const unsigned char *)s1 + 1 < t1 &&
                        isspace(t1[-2])) {
                        --t1;
                        continue;
                    }
                    if (c1 == ' ' && c2 != '\n' && (const unsigned char *)s2 + 1 < t2 &&
                        isspace(t2[-2])) {
                        --t2;
                        continue;
                    }
                }
            }
            if (ignore_case_flag) {
                if (isupper(c1))
                    c1 = static_cast<unsigned char>(tolower(c1));
                if (isupper(c2))
                    c2 = static_cast<unsigned char>(tolower(c2));
            }
            if (c1 != c2)
                break;
        }
        if (c1 == '\n')
            return 0;
    }
    return 1;
}

// Hash of the line at p under the relaxing options; *endp gets the position
// just after its newline.
uint32_t hash_line(const char *p, const char *end, const char **endp)
{
    uint32_t h = 0;
    const unsigned char *q = (const unsigned char *)p;
    if (!ignore_some_line_changes) {
        const unsigned char *nl = (const unsigned char *)std::memchr(q, '\n', end - p);
        for (; q < nl; q++)
            h = hash_step(h, *q);
        *endp = (const char *)nl + 1;
        return h;
    }
    unsigned char c;
    while ((c = *q++) != '\n') {
        if (ignore_all_space_flag) {
            if (isspace(c))
                continue;
        } else if (ignore_space_change_flag && isspace(c)) {
            bool at_end = false;
            for (;;) {
                c = *q++;
                if (c == '\n') {
                    at_end = true;
                    break;
                }
                if (!isspace(c))
                    break;
            }
            if (at_end)
                break;
            h = hash_step(h, ' ');
        }
        if (ignore_case_flag && isupper(c))
            c = static_cast<unsigned char>(tolower(c));
        h = hash_step(h, c);
    }
    *endp = (const char *)q;
    return h;
}

void find_and_hash_each_line(file_data *current)
{
    const char *p = current->prefix_end;
    const char *bufend = current->buffer + current->buffered_chars;
    const char *suffix_begin = current->suffix_begin;
    bool use_line_cmp = ignore_some_line_changes;
    bool robust = !ed_style();
    int lines = 0;
    std::vector<const char *> &lin = current->linbuf_store;
    std::vector<int> &eq = current->equivs;
    eq.reserve(lin.capacity() - lin.size());

    while (p < suffix_begin) {
        const char *ip = p;
        uint32_t h = hash_line(p, bufend, &p);
        int *bucket = &buckets[h % nbuckets];
        size_t length = p - ip - 1;

        if (p == bufend && current->missing_newline && robust) {
            // The incomplete last line matches only another incomplete line,
            // unless blanks are being ignored; its added newline is left out.
            if (!(ignore_space_change_flag | ignore_all_space_flag))
                bucket = &buckets[-1];
            p--;
            bufend = suffix_begin = p;
        }

        int i;
        for (i = *bucket;; i = equivs[i].next) {
            if (!i) {
                i = equivs_index++;
                equivs.push_back(equivclass{*bucket, h, ip, length});
                *bucket = i;
                break;
            }
            if (equivs[i].hash == h) {
                const char *eqline = equivs[i].line;
                if (equivs[i].length == length && std::memcmp(eqline, ip, length) == 0)
                    break;
                if (use_line_cmp && line_cmp(eqline, ip) == 0)
                    break;
            }
        }
        lin.push_back(ip);
        eq.push_back(i);
        lines++;
    }
    current->buffered_lines = lines;
    current->suffix_begin = suffix_begin;
    lin.push_back(suffix_begin);
    current->valid_lines = lines;
    current->linbuf = lin.data() - current->linbuf_base;
    current->alloc_lines = (int)(lin.capacity() + current->linbuf_base);
}

// Estimated number of lines of n bytes at an average of avg bytes a line.
int guess_lines(size_t n, size_t avg) { return (int)(n / (avg ? avg : 32)) + 5; }

void find_identical_ends(file_data filevec[2])
{
    file_data &f0 = filevec[0], &f1 = filevec[1];
    slurp(&f0);
    prepare_text_end(&f0);
    if (f0.desc != f1.desc) {
        slurp(&f1);
        prepare_text_end(&f1);
    } else {
        share_buffer(&f1, &f0);
    }

    const char *buffer0 = f0.buffer, *buffer1 = f1.buffer;
    size_t n0 = f0.buffered_chars, n1 = f1.buffered_chars;
    size_t i;
    if (buffer0 == buffer1) {
        i = n0;
    } else {
        i = first_mismatch(buffer0, buffer1, n0 < n1 ? n0 : n1);
        // An added newline never counts as common.
        if (!ed_style() && ((n0 - f0.missing_newline < i) != (n1 - f1.missing_newline < i)))
            i--;
    }
    // Nor when both texts run to their end and both lack the newline: the
    // shared incomplete last line stays out of the prefix, so that the
    // styles that print identical lines print it as it is.
    if (!ed_style() && i == n0 && i == n1 && f0.missing_newline && f1.missing_newline)
        i--;

    // Back to the start of the line, then over horizon_lines more lines.
    int h = horizon_lines;
    while (i != 0 && (buffer0[i - 1] != '\n' || h--))
        i--;

    f0.prefix_end = buffer0 + i;
    f1.prefix_end = buffer1 + i;
    f0.suffix_begin = buffer0 + n0;
    f1.suffix_begin = buffer1 + n1;

    // Only the last `context` prefix lines are needed when identical lines
    // are never printed and no function line is looked for.
    // (A context too large for a ring keeps every line.)
    bool use_ring = no_diff_means_no_output && !function_regexp_list && context < (1 << 20);
    size_t prefix_count = 1;
    if (use_ring)
        while ((int)prefix_count <= context)
            prefix_count *= 2;

    std::vector<const char *> kept;
    int prefix_lines = 0;
    bool identical = i == n0 && i == n1;
    if (!(no_diff_means_no_output && identical)) {
        std::vector<const char *> ring(use_ring ? prefix_count : 0);
        const char *p = buffer0;
        const char *end = buffer0 + i;
        while (p < end) {
            if (use_ring)
                ring[prefix_lines & (prefix_count - 1)] = p;
            else
                kept.push_back(p);
            prefix_lines++;
            p = (const char *)std::memchr(p, '\n', end - p) + 1;
        }
        if (use_ring) {
            int nkeep = prefix_lines < context ? prefix_lines : context;
            for (int k = prefix_lines - nkeep; k < prefix_lines; k++)
                kept.push_back(ring[k & (prefix_count - 1)]);
        }
    }
    f0.prefix_lines = f1.prefix_lines = prefix_lines;
    int nkept = (int)kept.size();

    size_t avg = prefix_lines >= 10 ? i / prefix_lines : 32;
    f0.linbuf_store.clear();
    f0.linbuf_store.reserve(nkept + guess_lines(n0 - i, 32) + 1);
    f0.linbuf_store.assign(kept.begin(), kept.end());
    f1.linbuf_store.clear();
    f1.linbuf_store.reserve(nkept + guess_lines(n1 - i, avg) + 1);
    for (const char *s : kept)
        f1.linbuf_store.push_back(buffer1 + (s - buffer0));
    f0.linbuf_base = f1.linbuf_base = -nkept;
    f0.alloc_lines = (int)f0.linbuf_store.capacity() - nkept;
    f1.alloc_lines = (int)f1.linbuf_store.capacity() - nkept;
}

} // namespace

void set_buffer_size(file_data *current, size_t size)
{
    void *p = std::realloc(current->buffer_store.get(), size ? size : 1);
    if (!p)
        throw std::bad_alloc();
    current->buffer_store.release();
    current->buffer_store.reset(static_cast<char *>(p));
    current->buffer = current->buffer_store.get();
    current->bufsize = size;
}

void release_read_state()
{
    std::vector<equivclass>().swap(equivs);
    std::vector<int>().swap(buckets_store);
    buckets = nullptr;
}

int sip(file_data *current, int skip_test)
{
    if (current->desc < 0) {
        set_buffer_size(current, 4);
        current->buffered_chars = 0;
        return 0;
    }
    size_t blksize = current->stat.st_blksize > 0 ? current->stat.st_blksize : 8192;
    set_buffer_size(current, blksize);
    current->buffered_chars = 0;
    if (skip_test)
        return 0;
    current->buffered_chars = read_fully(current, current->buffer, blksize);
    return std::memchr(current->buffer, 0, current->buffered_chars) != nullptr;
}

void slurp(file_data *current)
{
    if (current->desc < 0)
        return;
    if (S_ISREG(current->stat.st_mode)) {
        // Read up to the known size; the buffer keeps room for a newline
        // and the sentinel.
        size_t size = current->stat.st_size > 0 ? (size_t)current->stat.st_size : 0;
        if (size < current->buffered_chars)
            size = current->buffered_chars;
        if (current->bufsize < size + 5)
            set_buffer_size(current, size + 5);
        current->buffered_chars += read_fully(current, current->buffer + current->buffered_chars,
                                              size - current->buffered_chars);
        return;
    }
    if (!always_text_flag && current->buffered_chars == 0)
        return;
    for (;;) {
        if (current->buffered_chars == current->bufsize)
            set_buffer_size(current, current->bufsize * 2);
        size_t want = current->bufsize - current->buffered_chars;
        size_t got = read_fully(current, current->buffer + current->buffered_chars, want);
        current->buffered_chars += got;
        if (got < want)
            break;
    }
    set_buffer_size(current, current->buffered_chars + 5);
}

int read_files(file_data filevec[2], int pretend_binary)
{
    int skip_test = always_text_flag | pretend_binary;
    int appears_binary = pretend_binary | sip(&filevec[0], skip_test);
    if (filevec[0].desc == filevec[1].desc && filevec[0].desc >= 0)
        share_buffer(&filevec[1], &filevec[0]);
    else
        appears_binary |= sip(&filevec[1], skip_test | appears_binary);
    if (appears_binary)
        return 1;

    find_identical_ends(filevec);

    size_t equivs_alloc = (size_t)filevec[0].alloc_lines + filevec[1].alloc_lines + 1;
    // Room for the worst case is reserved but only touched as classes are
    // made: many lines often share few classes.
    equivs.clear();
    equivs.reserve(equivs_alloc);
    equivs.push_back(equivclass{}); // class 0 is never used
    equivs_index = 1;
    unsigned want = (unsigned)(equivs_alloc / 3);
    int k = 0;
    while (primes[k] && primes[k] < want)
        k++;
    nbuckets = primes[k] ? primes[k] : 2147483647u;
    buckets_store.assign((size_t)nbuckets + 1, 0);
    buckets = buckets_store.data() + 1;

    find_and_hash_each_line(&filevec[0]);
    find_and_hash_each_line(&filevec[1]);
    filevec[0].equiv_max = filevec[1].equiv_max = equivs_index;

    std::vector<equivclass>().swap(equivs);
    std::vector<int>().swap(buckets_store);
    buckets = nullptr;
    return 0;
}

} // namespace difflib
