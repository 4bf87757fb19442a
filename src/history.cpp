// The history log and the history command: appending one record per event,
// and reading the records back, selecting, sorting and reporting them.

#include "history.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "client.h"
#include "ignore.h"
#include "records.h"
#include "server.h"
#include "zub.h"
#include "parseinfo.h"
#include "subr.h"
#include "filesubr.h"
#include "savecwd.h"
#include "getdate.h"

namespace {

constexpr char all_history_rec_types[] = "TOEFWUPCGMAR";


// Releases the history lock on every way out of the writer.
struct history_lock_guard {
    bool held = false;
    history_lock_guard() = default;
    history_lock_guard(const history_lock_guard &) = delete;
    history_lock_guard &operator=(const history_lock_guard &) = delete;
    ~history_lock_guard()
    {
        if (held)
            clear_history_lock();
    }
};

bool is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The value of each character as a hexadecimal digit, or -1.
constexpr auto hex_digits = [] {
    std::array<signed char, 256> t{};
    for (int c = 0; c < 256; ++c)
        t[static_cast<size_t>(c)] = static_cast<signed char>(
            c >= '0' && c <= '9' ? c - '0'
            : c >= 'a' && c <= 'f' ? c - 'a' + 10
            : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                   : -1);
    return t;
}();

int hex_value(char c)
{
    return hex_digits[static_cast<unsigned char>(c)];
}

// Reads the hexadecimal digits at *p into *value, leaving *p after them.
// False when there is no digit or the number exceeds limit.
bool read_hex(char **p, unsigned long long limit, unsigned long long *value)
{
    unsigned long long v = 0;
    char *cp = *p;
    int d;
    if (hex_value(*cp) < 0)
        return false;
    while ((d = hex_value(*cp)) >= 0) {
        if (v > (limit - static_cast<unsigned>(d)) / 16)
            return false;
        v = v * 16 + static_cast<unsigned>(d);
        ++cp;
    }
    *p = cp;
    *value = v;
    return true;
}

// ---- The writer ----

// text with "~" for the home directory when it lies below home (a whole
// path component), else "".
std::string below_home(const std::string &text, std::string home)
{
    while (!home.empty() && home.back() == '/')
        home.pop_back();
    if (text.compare(0, home.size(), home) != 0)
        return "";
    if (text.size() > home.size() && text[home.size()] != '/')
        return "";
    return "~" + text.substr(home.size());
}

// The working directory as records name it, with "~" for the home
// directory. Computed at the first record and kept for the run.
const std::string &working_prefix()
{
    static std::string prefix;
    static bool known;
    if (known)
        return prefix;
    known = true;
    std::string cur = CurDir ? CurDir : "";
    prefix = cur;
    const char *home = get_homedir();
    if (home == nullptr)
        return prefix;
    std::string abbreviated = below_home(cur, home);
    if (abbreviated.empty()) {
        // The home directory may be reached through a link; try its
        // physical path, as the current directory is one.
        std::string physical = home;
        saved_cwd cwd;
        if (save_cwd(&cwd) != 0)
            error_exit();
        if (chdir(home) == 0) {
            if (char *p = xgetwd()) {
                physical = p;
                free(p);
            }
            if (restore_cwd(&cwd, nullptr) != 0)
                error_exit();
        }
        free_cwd(&cwd);
        abbreviated = below_home(cur, physical);
    }
    if (!abbreviated.empty())
        prefix = abbreviated;
    return prefix;
}

// A field's newlines become blanks: one event is one line.
std::string one_line(const char *text)
{
    std::string s = text ? text : "";
    for (char &c : s)
        if (c == '\n')
            c = ' ';
    return s;
}

// Replaces the tail that workdir shares with repos (more than two
// characters, never workdir's first) by "*" and the offset of that tail
// in repos.
void abbreviate(std::string &workdir, const std::string &repos)
{
    size_t i = workdir.size(), j = repos.size(), n = 0;
    while (i > 1 && j > 0 && workdir[i - 1] == repos[j - 1]) {
        --i;
        --j;
        ++n;
    }
    if (n <= 2)
        return;
    char mark[32];
    snprintf(mark, sizeof mark, "*%lx", static_cast<unsigned long>(repos.size() - n));
    workdir.resize(workdir.size() - n);
    workdir += mark;
}

std::string format_record(int type, const std::string &workdir, const std::string &repos,
                          const char *revs, const char *name)
{
    char head[32];
    snprintf(head, sizeof head, "%c%08lx|", type, static_cast<unsigned long>(time(nullptr)));
    std::string rec = head;
    rec += one_line(getcaller());
    rec += '|';
    rec += workdir;
    rec += '|';
    rec += repos;
    rec += '|';
    rec += one_line(revs);
    rec += '|';
    rec += one_line(name);
    rec += '\n';
    return rec;
}

// ---- The selection (set by the command's options) ----

struct file_list_str {
    std::string l_file;
    std::string l_module;
    bool has_module = false;
};

// The copies of the lines that kept records point into, packed into large
// blocks: a history file has many short lines.
class line_store {
public:
    // A copy of len bytes of line and a NUL, alive until clear().
    char *copy(const char *line, size_t len)
    {
        if (blocks_.empty() || size_ - used_ < len + 1) {
            size_ = len + 1 > block_size ? len + 1 : block_size;
            blocks_.push_back(std::make_unique_for_overwrite<char[]>(size_));
            used_ = 0;
        }
        char *p = blocks_.back().get() + used_;
        memcpy(p, line, len);
        p[len] = '\0';
        used_ += len + 1;
        last_ = len + 1;
        return p;
    }
    // Takes the last copy back (its record was dropped).
    void give_back()
    {
        used_ -= last_;
        last_ = 0;
    }
    void clear()
    {
        blocks_.clear();
        used_ = size_ = last_ = 0;
    }

private:
    static constexpr size_t block_size = 1 << 20;
    std::vector<std::unique_ptr<char[]>> blocks_;
    size_t used_ = 0, size_ = 0, last_ = 0;
};

struct history_state {
    // report types and flags
    short tag_report = 0, modified = 0, v_checkout = 0, module_report = 0, extract = 0,
          extract_all = 0;
    int report_count = 0;
    short all_users = 0, last_entry = 0, working = 0;
    short user_sort = 0, module_sort = 0, repos_sort = 0, file_sort = 0;
    short tz_local = 0;
    time_t tz_seconds_east_of_GMT = 0;
    std::string tz_name = "+0000";

    // selection criteria ("" when not given)
    std::string since_date, since_rev, since_tag, backto, rec_types;
    std::vector<std::string> user_list;
    std::deque<file_list_str> file_list; // records point at l_module
    std::vector<std::string> mod_list;

    // results: line numbers of the last since-tag and back-to records (0: none)
    long last_since_tag = 0, last_backto = 0;
    std::vector<hrec> hrec_head;
    line_store hrec_lines; // what hrec_head points into
    long hrec_idx = 0;
};

history_state st;

bool same(const char *a, const char *b)
{
    return strcmp(a ? a : "", b ? b : "") == 0;
}

// Takes the next field of a line: skips white space and cuts at the next
// "|". *rest becomes the text after the "|", or NULL when the line ended.
char *take_field(char **rest)
{
    char *cp = *rest;
    while (is_blank(*cp))
        ++cp;
    char *field = cp;
    char *bar = strchr(cp, '|');
    if (bar == nullptr) {
        *rest = nullptr;
        return field;
    }
    *bar = '\0';
    *rest = bar + 1;
    return field;
}

// The time criterion of -r: false when the record is older than the time
// of the revision or tag in the archive its fields name.
bool after_since_rev(const hrec *hr)
{
    struct file_info finfo = {};
    finfo.file = hr->file;
    finfo.update_dir = "";
    finfo.fullname = hr->file;
    finfo.repository = hr->repos;
    Vers_TS *vers = Version_TS(&finfo, nullptr, st.since_rev.c_str(), nullptr, 1, 0);
    bool keep = true;
    if (vers->vn_rcs != nullptr) {
        time_t t = RCS_getrevtime(vers->srcfile, vers->vn_rcs, nullptr, 0);
        if (t != 0 && t != static_cast<time_t>(-1) && hr->date < t)
            keep = false;
    }
    freevers_ts(&vers);
    return keep;
}

bool matches_file_pattern(hrec *hr)
{
    for (const file_list_str &fl : st.file_list) {
        const char *pat = fl.l_file.c_str();
        bool found;
        if (pat[0] == '*') {
            found = strncmp(hr->repos, pat + 1, strlen(pat + 1)) == 0;
        } else if (strchr(pat, '/') != nullptr) {
            std::string path = std::string(hr->repos) + "/" + hr->file;
            found = within(pat, path.c_str());
        } else {
            found = within(pat, hr->file);
        }
        if (found) {
            hr->mod = fl.has_module ? const_cast<char *>(fl.l_module.c_str()) : nullptr;
            return true;
        }
    }
    return false;
}

// One line of the file (NUL-terminated at len) is parsed from its own copy,
// which stays with the record when the selection keeps it.
void take_line(const char *line, size_t len)
{
    hrec hr;
    fill_hrec(st.hrec_lines.copy(line, len), &hr);
    if (select_hrec(&hr))
        st.hrec_head.push_back(hr);
    else
        st.hrec_lines.give_back();
}

// Drops the kept records that lie before line number idx of the file.
void drop_before(long idx)
{
    size_t n = 0;
    while (n < st.hrec_head.size() && st.hrec_head[n].idx < idx)
        ++n;
    st.hrec_head.erase(st.hrec_head.begin(), st.hrec_head.begin() + static_cast<long>(n));
}

// Reads until nchars bytes are in or the file ends; -1 with errno on error.
ssize_t read_block(int fd, char *buf, size_t nchars)
{
    for (;;) {
        ssize_t n = ::read(fd, buf, nchars);
        if (n >= 0 || errno != EINTR)
            return n;
    }
}

// Characters that are neither printable nor a newline are read as blanks,
// so that a record's text is always safe to print.
void blank_unprintable(char *p, size_t n)
{
    // A select rather than a branch: the loop then runs on whole vectors.
    for (size_t i = 0; i < n; ++i) {
        unsigned char c = static_cast<unsigned char>(p[i]);
        bool blank = (c < 0x20 || c >= 0x7f) && c != '\n';
        p[i] = blank ? ' ' : p[i];
    }
}

// ---- Sorting and the report ----

// Sorted records lie scattered over memory; fetching a few records ahead
// keeps putting them in order, and reporting them, from waiting on it.
constexpr size_t prefetch_distance = 8;

// The string sort keys of the kept records, each as ranks: record i's
// field ranks among the records' values (equal strings, equal ranks,
// ordered as strcmp orders them; NULL before every string), so that
// sorting many records compares numbers. Empty for keys not in use.
struct sort_ranks {
    std::vector<int> user, mod, repos, file, dir, end;
};

std::vector<int> rank_field(const std::vector<hrec> &recs, char *hrec::*field)
{
    std::vector<int> ranks(recs.size());
    std::unordered_map<std::string_view, int> ids;
    std::vector<std::string_view> names;
    for (size_t i = 0; i < recs.size(); ++i) {
        const char *value = recs[i].*field;
        if (value == nullptr) {
            ranks[i] = -1;
            continue;
        }
        auto [it, fresh] = ids.try_emplace(value, static_cast<int>(names.size()));
        if (fresh)
            names.push_back(it->first);
        ranks[i] = it->second;
    }
    std::vector<int> order(names.size());
    for (size_t k = 0; k < order.size(); ++k)
        order[k] = static_cast<int>(k);
    std::sort(order.begin(), order.end(), [&](int a, int b) {
        return names[static_cast<size_t>(a)] < names[static_cast<size_t>(b)];
    });
    std::vector<int> rank_of(names.size());
    for (size_t r = 0; r < order.size(); ++r)
        rank_of[static_cast<size_t>(order[r])] = static_cast<int>(r);
    for (int &r : ranks)
        if (r >= 0)
            r = rank_of[static_cast<size_t>(r)];
    return ranks;
}

// Stable sort of the record numbers in order by their ranks (-1 and up);
// scratch is working room.
void counting_sort(std::vector<unsigned> &order, const std::vector<int> &ranks,
                   std::vector<unsigned> &scratch)
{
    int top = -1;
    for (int r : ranks)
        top = std::max(top, r);
    std::vector<size_t> start(static_cast<size_t>(top) + 3, 0);
    for (int r : ranks)
        ++start[static_cast<size_t>(r + 2)];
    for (size_t r = 1; r < start.size(); ++r)
        start[r] += start[r - 1];
    scratch.resize(order.size());
    for (unsigned i : order)
        scratch[start[static_cast<size_t>(ranks[i] + 1)]++] = i;
    order.swap(scratch);
}

// Compares records l and r (their places in hrec_head, which is the file's
// order): the keys in use, then the time, then the file's order.
int sort_order(const sort_ranks &k, unsigned l, unsigned r)
{
    auto cmp = [l, r](const std::vector<int> &ranks) {
        return ranks[l] < ranks[r] ? -1 : ranks[l] > ranks[r] ? 1 : 0;
    };
    int i;
    if (st.user_sort && (i = cmp(k.user)) != 0)
        return i;
    if (st.module_sort && (i = cmp(k.mod)) != 0)
        return i;
    if (st.repos_sort && (i = cmp(k.repos)) != 0)
        return i;
    if (st.file_sort) {
        if ((i = cmp(k.file)) != 0)
            return i;
        if (st.working) {
            if ((i = cmp(k.dir)) != 0)
                return i;
            if ((i = cmp(k.end)) != 0)
                return i;
        }
    }
    time_t ld = st.hrec_head[l].date, rd = st.hrec_head[r].date;
    if (ld != rd)
        return ld < rd ? -1 : 1;
    // Equal keys keep the file's order.
    return l < r ? -1 : l > r ? 1 : 0;
}

// Puts the kept records into report order.
void sort_hrecs()
{
    std::vector<hrec> &recs = st.hrec_head;
    size_t n = recs.size();
    sort_ranks k;
    // The keys in use, most significant first, as sort_order takes them.
    std::vector<const std::vector<int> *> used;
    auto rank = [&](bool on, char *hrec::*field, std::vector<int> &ranks) {
        if (on) {
            ranks = rank_field(recs, field);
            used.push_back(&ranks);
        }
    };
    rank(st.user_sort, &hrec::user, k.user);
    rank(st.module_sort, &hrec::mod, k.mod);
    rank(st.repos_sort, &hrec::repos, k.repos);
    rank(st.file_sort, &hrec::file, k.file);
    rank(st.file_sort && st.working, &hrec::dir, k.dir);
    rank(st.file_sort && st.working, &hrec::end, k.end);

    std::vector<unsigned> order(n);
    for (size_t i = 0; i < n; ++i)
        order[i] = static_cast<unsigned>(i);
    // The log is written as things happen, so the records are normally in
    // time and file order already: stable counting sorts by each key, the
    // least significant first, then give sort_order's order in linear time.
    if (std::is_sorted(recs.begin(), recs.end(),
                       [](const hrec &l, const hrec &r) { return l.date < r.date; })) {
        std::vector<unsigned> scratch;
        for (auto ranks = used.rbegin(); ranks != used.rend(); ++ranks)
            counting_sort(order, **ranks, scratch);
    } else {
        std::sort(order.begin(), order.end(),
                  [&k](unsigned l, unsigned r) { return sort_order(k, l, r) < 0; });
    }
    std::vector<hrec> sorted;
    sorted.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        if (i + prefetch_distance < n)
            __builtin_prefetch(&recs[order[i + prefetch_distance]]);
        sorted.push_back(recs[order[i]]);
    }
    recs.swap(sorted);
}

bool same_workdir(const hrec *a, const hrec *b)
{
    return strcmp(a->dir, b->dir) == 0 && strcmp(a->end, b->end) == 0;
}

// Whether lr is printed; hr is the record after it in sorted order (NULL
// for the last).
int accept_hrec(const hrec *lr, const hrec *hr)
{
    char ty = lr->type[0];
    if (st.last_since_tag != 0 && ty == 'T')
        return 1;
    if (st.v_checkout) {
        if (ty != 'O')
            return 0;
        if (hr == nullptr || !same(hr->user, lr->user) || !same(hr->mod, lr->mod))
            return 1;
        return st.working && !same_workdir(hr, lr);
    }
    if (st.modified) {
        if (!st.last_entry || hr == nullptr)
            return 1;
        if (strcmp(hr->repos, lr->repos) != 0 || strcmp(hr->file, lr->file) != 0)
            return 1;
        return st.working && !same_workdir(hr, lr);
    }
    if (st.module_report) {
        if (!st.last_entry || hr == nullptr)
            return 1;
        return !same(hr->mod, lr->mod) || strcmp(hr->repos, lr->repos) != 0 ||
               strcmp(hr->file, lr->file) != 0;
    }
    return 1;
}

// Replaces a last component of path equal to mod by "*".
void star_module(std::string &path, const char *mod)
{
    size_t slash = path.rfind('/');
    if (mod != nullptr && slash != std::string::npos && path.compare(slash + 1, std::string::npos, mod) == 0)
        path.replace(slash + 1, std::string::npos, "*");
}

// Appends v in decimal, zero-padded to n digits.
void put_digits(std::string &line, long v, int n)
{
    if (v < 0)
        v = 0;
    char digits[24];
    char *p = digits + sizeof digits;
    do {
        *--p = static_cast<char>('0' + v % 10);
        v /= 10;
        --n;
    } while (v > 0 && p > digits);
    while (n-- > 0 && p > digits)
        *--p = '0';
    line.append(p, static_cast<size_t>(digits + sizeof digits - p));
}

// The report goes out in large pieces: it may hold many thousand lines.
void flush_report(std::string &out, size_t above)
{
    if (out.size() > above) {
        zub_output(out.data(), out.size());
        out.clear();
    }
}

// Asks for the line of the k-th record before it is needed.
void prefetch_line(size_t k)
{
    if (k < st.hrec_head.size()) {
        const char *line = st.hrec_head[k].type;
        __builtin_prefetch(line);
        __builtin_prefetch(line + 64);
    }
}

// The fields a report line shows.
struct shown_record {
    const hrec *rec;
    std::string_view user, file, mod, rev;
    explicit shown_record(const hrec *lr)
        : rec(lr), user(lr->user), file(lr->file), mod(lr->mod ? lr->mod : ""), rev(lr->rev)
    {
    }
};

void append_padded(std::string &line, std::string_view text, size_t width)
{
    line += text;
    if (width > text.size())
        line.append(width - text.size(), ' ');
}

// The calendar fields of t in UTC (proleptic Gregorian calendar), by
// arithmetic: the C library's conversion takes a lock for every record.
void utc_fields(time_t t, struct tm *tm)
{
    long long days = t / 86400, secs = t % 86400;
    if (secs < 0) {
        secs += 86400;
        --days;
    }
    // Days since 0000-03-01, in eras of 400 years.
    days += 719468;
    long long era = (days >= 0 ? days : days - 146096) / 146097;
    long long doe = days - era * 146097;
    long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    long long mp = (5 * doy + 2) / 153;
    long long month = mp < 10 ? mp + 3 : mp - 9;
    long long year = yoe + era * 400 + (month <= 2);
    tm->tm_year = static_cast<int>(year - 1900);
    tm->tm_mon = static_cast<int>(month - 1);
    tm->tm_mday = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    tm->tm_hour = static_cast<int>(secs / 3600);
    tm->tm_min = static_cast<int>(secs / 60 % 60);
    tm->tm_sec = static_cast<int>(secs % 60);
}

// "%c %04d-%02d-%02d %02d:%02d %s " of the record's type and time.
void append_time(std::string &line, char ty, time_t date)
{
    struct tm tm = {};
    if (st.tz_local)
        localtime_r(&date, &tm);
    else
        utc_fields(date + st.tz_seconds_east_of_GMT, &tm);
    line += ty;
    line += ' ';
    put_digits(line, tm.tm_year + 1900L, 4);
    line += '-';
    put_digits(line, tm.tm_mon + 1, 2);
    line += '-';
    put_digits(line, tm.tm_mday, 2);
    line += ' ';
    put_digits(line, tm.tm_hour, 2);
    line += ':';
    put_digits(line, tm.tm_min, 2);
    line += ' ';
    line += st.tz_name;
    line += ' ';
}

struct report_widths {
    size_t user = 0, file = 0, mod = 0, repos = 0, rev = 0;
};

// One report line of r, columns as wide as w says; repos and workdir are
// the record's fields after the star rule.
void append_record(std::string &line, const shown_record &r, const report_widths &w,
                   const std::string &repos, const std::string &workdir)
{
    char ty = r.rec->type[0];
    append_time(line, ty, r.rec->date);
    append_padded(line, r.user, w.user);
    switch (ty) {
    case 'T':
        line += ' ';
        append_padded(line, r.mod, w.mod);
        line += " [";
        line += r.rev;
        line += ':';
        line += repos;
        line += ']';
        if (st.working) {
            line += " {";
            line += workdir;
            line += '}';
        }
        break;
    case 'O':
    case 'E':
    case 'F':
        if (!r.rev.empty()) {
            line += " [";
            line += r.rev;
            line += ']';
        }
        line += ' ';
        append_padded(line, repos, w.repos);
        line += " =";
        line += r.mod;
        // "=" is padded so that the working directories line up.
        append_padded(line, "=", w.mod + 1 - r.mod.size());
        line += ' ';
        line += workdir;
        break;
    case 'W':
    case 'U':
    case 'P':
    case 'G':
    case 'C':
    case 'M':
    case 'A':
    case 'R':
        line += ' ';
        append_padded(line, r.rev, w.rev);
        line += ' ';
        append_padded(line, r.file, w.file);
        line += ' ';
        append_padded(line, repos, w.repos);
        line += " =";
        line += r.mod;
        line += "= ";
        line += workdir;
        break;
    default: {
        char junk[64];
        snprintf(junk, sizeof junk, "Hey! What is this junk? RecType[0x%2.2x]",
                 static_cast<unsigned>(static_cast<unsigned char>(ty)));
        line += junk;
        break;
    }
    }
    line += '\n';
}

// Widens the columns of w for the record lr.
void widen(report_widths &w, const hrec *lr, std::string &repos)
{
    shown_record r(lr);
    w.user = std::max(w.user, r.user.size());
    w.file = std::max(w.file, r.file.size());
    w.mod = std::max(w.mod, r.mod.size());
    if (lr->type[0] != 'T') {
        repos.assign(lr->repos);
        star_module(repos, lr->mod);
        w.repos = std::max(w.repos, repos.size());
        w.rev = std::max(w.rev, r.rev.size());
    }
}

// Tags, -x and -e print every record, whatever the records around it.
bool prints_every_record()
{
    return !st.v_checkout && !st.modified && !st.module_report;
}

// The column widths when every record is printed, measured in the file's
// order (where the lines lie in memory in order) before sorting.
report_widths measure_every_record()
{
    report_widths w;
    std::string repos;
    for (const hrec &r : st.hrec_head)
        widen(w, &r, repos);
    return w;
}

// Prints the report; measured gives the widths when every record is printed.
void report_hrecs(const report_widths *measured)
{
    if (!st.since_tag.empty() && st.last_since_tag == 0) {
        std::string msg = "No tag found: " + st.since_tag + "\n";
        zub_output(msg.c_str(), msg.size());
        return;
    }
    if (!st.backto.empty() && st.last_backto == 0) {
        std::string msg = "No module, file or repository with: " + st.backto + "\n";
        zub_output(msg.c_str(), msg.size());
        return;
    }
    if (st.hrec_head.empty()) {
        zub_output("No records selected.\n", 0);
        return;
    }

    // First pass: the records to print and the widths of their columns.
    size_t count = st.hrec_head.size();
    std::vector<const hrec *> shown;
    shown.reserve(count);
    report_widths w;
    std::string repos, workdir;
    if (measured != nullptr) {
        w = *measured;
        for (const hrec &r : st.hrec_head)
            shown.push_back(&r);
    } else {
        for (size_t k = 0; k < count; ++k) {
            prefetch_line(k + prefetch_distance);
            const hrec *lr = &st.hrec_head[k];
            if (accept_hrec(lr, k + 1 < count ? lr + 1 : nullptr)) {
                widen(w, lr, repos);
                shown.push_back(lr);
            }
        }
    }

    std::string line;
    line.reserve((1 << 18) + 8192);
    for (size_t k = 0; k < shown.size(); ++k) {
        if (k + prefetch_distance < shown.size()) {
            const char *ahead = shown[k + prefetch_distance]->type;
            __builtin_prefetch(ahead);
            __builtin_prefetch(ahead + 64);
        }
        const hrec *lr = shown[k];
        repos.assign(lr->repos);
        star_module(repos, lr->mod);
        workdir.assign(lr->dir);
        workdir += lr->end;
        star_module(workdir, lr->mod);
        append_record(line, shown_record(lr), w, repos, workdir);
        flush_report(line, 1 << 18);
    }
    flush_report(line, 0);
}

// ---- The command ----

const char *const history_usg[] = {
    "Usage: %s %s [-report] [-flags] [-options args] [files...]\n\n",
    "   Reports:\n",
    "        -T              Produce report on all TAGs\n",
    "        -c              Committed (Modified) files\n",
    "        -o              Checked out modules\n",
    "        -m <module>     Look for specified module (repeatable)\n",
    "        -x [TOEFWUPCGMAR] Extract by record type\n",
    "        -e              Everything (same as -x, but all record types)\n",
    "   Flags:\n",
    "        -a              All users (Default is self)\n",
    "        -l              Last modified (committed or modified report)\n",
    "        -w              Working directory must match\n",
    "   Options:\n",
    "        -D <date>       Since date (Many formats)\n",
    "        -b <str>        Back to record with str in module/file/repos field\n",
    "        -f <file>       Specified file (same as command line) (repeatable)\n",
    "        -n <modulename> In module (repeatable)\n",
    "        -p <repos>      In repository (repeatable)\n",
    "        -r <rev/tag>    Since rev or tag (looks inside RCS files!)\n",
    "        -t <tag>        Since tag record placed in history file (by anyone).\n",
    "        -u <user>       For user name (repeatable)\n",
    "        -z <tz>         Output for time zone <tz> (e.g. -z -0700)\n",
    nullptr,
};

void set_time_zone(const char *zone)
{
    st.tz_local = (zone[0] == 'l' || zone[0] == 'L') && (zone[1] == 't' || zone[1] == 'T') &&
                  zone[2] == '\0';
    if (!st.tz_local) {
        // The offset is what the zone makes of 23:00 on the first day.
        std::string probe = std::string("1/1/1970 23:00 ") + zone;
        time_t t = get_date(probe.c_str(), nullptr);
        if (t == static_cast<time_t>(-1)) {
            error(0, 0, "%s is not a known time zone", zone);
            return;
        }
        st.tz_seconds_east_of_GMT = 82800 - t;
    }
    st.tz_name = zone;
}

void parse_options(int argc, char **argv)
{
    optind = 0;
    int c;
    while ((c = getopt(argc, argv, "+Tacelow?D:b:f:m:n:p:r:t:u:x:X:z:")) != -1) {
        switch (c) {
        case 'T':
            st.tag_report = 1;
            ++st.report_count;
            break;
        case 'a': st.all_users = 1; break;
        case 'c':
            st.modified = 1;
            ++st.report_count;
            break;
        case 'e':
            st.extract_all = 1;
            ++st.report_count;
            st.rec_types = all_history_rec_types;
            break;
        case 'l': st.last_entry = 1; break;
        case 'o':
            st.v_checkout = 1;
            ++st.report_count;
            break;
        case 'w': st.working = 1; break;
        case 'X': break;
        case 'D':
            if (!st.since_rev.empty() || !st.since_tag.empty() || !st.backto.empty()) {
                error(0, 0, "date overriding rev/tag/backto");
                st.since_rev.clear();
                st.since_tag.clear();
                st.backto.clear();
            }
            {
                char *date = Make_Date(optarg);
                st.since_date = date;
                free(date);
            }
            break;
        case 'b':
            if (!st.since_date.empty() || !st.since_rev.empty() || !st.since_tag.empty()) {
                error(0, 0, "backto overriding date/rev/tag");
                st.since_date.clear();
                st.since_rev.clear();
                st.since_tag.clear();
            }
            st.backto = optarg;
            break;
        case 'f': save_file("", optarg, nullptr); break;
        case 'm':
            if (!st.module_report) {
                st.module_report = 1;
                ++st.report_count;
            }
            save_module(optarg);
            break;
        case 'n': save_module(optarg); break;
        case 'p': save_file(optarg, "", nullptr); break;
        case 'r':
            if (!st.since_date.empty() || !st.since_tag.empty() || !st.backto.empty()) {
                error(0, 0, "rev overriding date/tag/backto");
                st.since_date.clear();
                st.since_tag.clear();
                st.backto.clear();
            }
            st.since_rev = optarg;
            break;
        case 't':
            if (!st.since_date.empty() || !st.since_rev.empty() || !st.backto.empty()) {
                error(0, 0, "tag overriding date/marker/file/repos");
                st.since_date.clear();
                st.since_rev.clear();
                st.backto.clear();
            }
            st.since_tag = optarg;
            break;
        case 'u': save_user(optarg); break;
        case 'x':
            ++st.report_count;
            st.extract = 1;
            for (const char *cp = optarg; *cp; ++cp)
                if (strchr(all_history_rec_types, *cp) == nullptr)
                    error(1, 0, "%c is not a valid report type", *cp);
            st.rec_types = optarg;
            break;
        case 'z': set_time_zone(optarg); break;
        default: usage(history_usg);
        }
    }
    for (int i = optind; i < argc; ++i)
        save_file("", argv[i], nullptr);
}

int remote_history()
{
    start_server();
    ign_setup();
    if (st.tag_report)
        send_arg("-T");
    if (st.all_users)
        send_arg("-a");
    if (st.modified)
        send_arg("-c");
    if (st.last_entry)
        send_arg("-l");
    if (st.v_checkout)
        send_arg("-o");
    if (st.working)
        send_arg("-w");
    if (!st.since_date.empty())
        client_senddate(st.since_date.c_str());
    if (!st.backto.empty())
        option_with_arg("-b", st.backto.c_str());
    for (const file_list_str &fl : st.file_list) {
        if (fl.l_file[0] == '*')
            option_with_arg("-p", fl.l_file.c_str() + 1);
        else
            option_with_arg("-f", fl.l_file.c_str());
    }
    for (size_t i = 0; i < st.mod_list.size(); ++i)
        option_with_arg(st.module_report && i == 0 ? "-m" : "-n", st.mod_list[i].c_str());
    if (!st.since_rev.empty())
        option_with_arg("-r", st.since_rev.c_str());
    if (!st.since_tag.empty())
        option_with_arg("-t", st.since_tag.c_str());
    for (const std::string &user : st.user_list)
        option_with_arg("-u", user.c_str());
    if (st.extract_all)
        send_arg("-e");
    if (st.extract)
        option_with_arg("-x", st.rec_types.c_str());
    option_with_arg("-z", st.tz_name.c_str());
    send_to_server("history\n", 0);
    return get_responses_and_close();
}

// The record types and sort keys of the report asked for.
void choose_report()
{
    bool no_time_criterion = st.since_date.empty() && st.since_rev.empty() &&
                             st.since_tag.empty() && st.backto.empty();
    bool users = !st.user_list.empty();
    if (st.tag_report) {
        if (st.rec_types.find('T') == std::string::npos)
            st.rec_types += 'T';
    } else if (st.extract || st.extract_all) {
        if (users)
            st.user_sort = 1;
    } else if (st.modified) {
        st.rec_types = "MAR";
        if (st.last_entry || no_time_criterion) {
            st.repos_sort = 1;
            st.file_sort = 1;
            if (users && !st.last_entry)
                st.user_sort = 1;
        }
    } else if (st.module_report) {
        st.rec_types = st.last_entry ? "OMAR" : all_history_rec_types;
        st.module_sort = 1;
        st.repos_sort = 1;
        st.file_sort = 1;
        st.working = 0;
    } else {
        st.rec_types = "OF";
        if (users && !st.last_entry)
            st.user_sort = 1;
        if (st.last_entry || no_time_criterion)
            st.file_sort = 1;
    }
}

} // namespace

void history_write(int type, const char *update_dir, const char *revs, const char *name,
                   const char *repository)
{
    if (logoff || current_parsed_root == nullptr)
        return;
    const char *letters = logHistory ? logHistory : all_history_rec_types;
    if (type <= 0 || type > 0x7f || strchr(letters, type) == nullptr)
        return;

    std::string fname = std::string(current_parsed_root->directory) + "/ZUBROOT/history";
    if (!isfile(fname.c_str())) {
        // Logging is on only while the file exists; nothing here makes it.
        logoff = 1;
        return;
    }
    if (trace)
        trace_line("fopen(%s,a)", fname.c_str());
    if (noexec)
        return;
    history_lock_guard guard;
    if (!history_lock(current_parsed_root->directory))
        return;
    guard.held = true;

    unique_fd fd(::open(fname.c_str(), O_WRONLY | O_APPEND, 0666));
    if (fd.fd < 0) {
        if (!really_quiet)
            error(0, errno, "warning: cannot write to history file %s", fname.c_str());
        return;
    }

    std::string repos, dirpart;
    if (type == 'T') {
        repos = one_line(update_dir);
    } else {
        const char *short_repos = repository ? Short_Repository(repository) : nullptr;
        repos = one_line(short_repos);
        if (update_dir != nullptr && update_dir[0] != '\0')
            dirpart = "/" + one_line(update_dir);
    }
    std::string workdir = one_line(working_prefix().c_str()) + dirpart;
    abbreviate(workdir, repos);
    std::string rec = format_record(type, workdir, repos, revs, name);

    off_t at = lseek(fd.fd, 0, SEEK_END);
    if (at == static_cast<off_t>(-1))
        error(1, errno, "cannot seek to end of history file: %s", fname.c_str());
    ssize_t written = ::write(fd.fd, rec.data(), rec.size());
    if (written != static_cast<ssize_t>(rec.size())) {
        int err = written < 0 ? errno : 0;
        // Under the lock nobody else appends, so a partial record can be
        // taken back and the file keeps whole lines.
        if (written > 0 && ftruncate(fd.fd, at) != 0) {
            // Nothing more can be done; the failure is reported below.
        }
        error(1, err, "cannot write to history file: %s", fname.c_str());
    }
    if (::close(fd.release()) < 0)
        error(1, errno, "cannot close history file: %s", fname.c_str());
}

void fill_hrec(char *line, struct hrec *hr)
{
    *hr = hrec{};
    hr->date = -1;
    hr->idx = ++st.hrec_idx;

    char *cp = line;
    while (is_blank(*cp))
        ++cp;
    hr->type = cp;
    if (*cp == '\0')
        return;
    ++cp;
    // Times stay far from the end of time_t, so a zone offset cannot overflow.
    unsigned long long when;
    if (!read_hex(&cp, 0xffffffffffffULL, &when) || *cp != '|')
        return;
    hr->date = static_cast<time_t>(when);
    ++cp;

    hr->user = take_field(&cp);
    if (cp == nullptr)
        return;
    hr->dir = take_field(&cp);
    char *star = strrchr(hr->dir, '*');
    bool offset_ok = false;
    unsigned long long offset = 0;
    if (star != nullptr) {
        *star = '\0';
        char *digits = star + 1;
        offset_ok = read_hex(&digits, 0xffffffffULL, &offset) && *digits == '\0';
    } else {
        hr->end = hr->dir + strlen(hr->dir); // an empty tail
    }
    if (cp == nullptr)
        return;

    // The offset counts from just after the "|", like the writer's field.
    char *repos_start = cp;
    hr->repos = take_field(&cp);
    if (star != nullptr && offset_ok && offset <= strlen(repos_start))
        hr->end = repos_start + offset;
    if (cp == nullptr)
        return;
    hr->rev = take_field(&cp);
    if (cp == nullptr)
        return;
    hr->file = take_field(&cp);
    // Checkouts, exports, releases and tags name a module or directory.
    if (strchr("FOET", hr->type[0]) != nullptr)
        hr->mod = hr->file;
}

int within(const char *find, const char *string)
{
    if (find == nullptr || string == nullptr)
        return 0;
    return strstr(string, find) != nullptr;
}

void save_user(const char *name)
{
    st.user_list.emplace_back(name);
}

void save_module(const char *name)
{
    st.mod_list.emplace_back(name);
}

void save_file(const char *dir, const char *name, const char *module)
{
    file_list_str fl;
    if (dir != nullptr && dir[0] != '\0') {
        if (name != nullptr && name[0] != '\0')
            fl.l_file = std::string(dir) + "/" + name;
        else
            fl.l_file = std::string("*") + dir;
    } else if (name != nullptr && name[0] != '\0') {
        fl.l_file = name;
    } else {
        error(0, 0, "save_file: null dir and file name");
        return;
    }
    if (module != nullptr) {
        fl.l_module = module;
        fl.has_module = true;
    }
    st.file_list.push_back(std::move(fl));
}

void expand_modules()
{
}

int select_hrec(struct hrec *hr)
{
    if (!hr->type || !hr->user || !hr->dir || !hr->repos || !hr->rev || !hr->file || !hr->end) {
        error(0, 0, "warning: history line %ld invalid", hr->idx);
        return 0;
    }

    // One time criterion at most; the options clear the others.
    if (!st.since_date.empty()) {
        char *ourdate = date_from_time_t(hr->date);
        int cmp = RCS_datecmp(ourdate, st.since_date.c_str());
        free(ourdate);
        if (cmp < 0)
            return 0;
    } else if (!st.since_rev.empty()) {
        if (!after_since_rev(hr))
            return 0;
    } else if (!st.since_tag.empty()) {
        if (hr->type[0] == 'T') {
            if (!within(st.since_tag.c_str(), hr->rev))
                return 0;
            st.last_since_tag = hr->idx;
            return 1;
        }
        if (st.last_since_tag == 0)
            return 0;
    } else if (!st.backto.empty()) {
        const char *b = st.backto.c_str();
        if (!within(b, hr->file) && !within(b, hr->mod) && !within(b, hr->repos))
            return 0;
        st.last_backto = hr->idx;
    }

    if (!st.user_list.empty()) {
        bool found = false;
        for (const std::string &u : st.user_list)
            if (u.empty() || u == hr->user) {
                found = true;
                break;
            }
        if (!found)
            return 0;
    }

    char ty = hr->type[0];
    if (ty == '\0' || st.rec_types.find(ty) == std::string::npos)
        return 0;

    if (strchr("TFOE", ty) == nullptr && !st.file_list.empty() && !matches_file_pattern(hr))
        return 0;

    if (!st.mod_list.empty()) {
        bool found = false;
        if (hr->mod != nullptr)
            for (const std::string &m : st.mod_list)
                if (m == hr->mod) {
                    found = true;
                    break;
                }
        if (!found)
            return 0;
    }
    return 1;
}

void read_hrecs(const char *fname)
{
    unique_fd fd(::open(fname, O_RDONLY));
    if (fd.fd < 0)
        error(1, errno, "cannot open history file: %s", fname);
    struct stat sb;
    if (fstat(fd.fd, &sb) < 0)
        error(1, errno, "can't stat history file");
    if (sb.st_size == 0)
        error(1, 0, "history file is empty");

    st.hrec_idx = 0;
    // Room for a record per 16 bytes of file: pages of it are only touched
    // as records fill them, and the vector never has to move.
    st.hrec_head.reserve(static_cast<size_t>(sb.st_size) / 16 + 16);
    size_t blocksize = sb.st_blksize > 0 ? static_cast<size_t>(sb.st_blksize) : 4096;
    // A line must fit into one block. The buffer holds a partial line (less
    // than a block) and the next blocks read behind it, several at a time.
    size_t chunk = 16 * blocksize;
    auto buf = std::make_unique_for_overwrite<char[]>(chunk + blocksize);
    size_t have = 0;
    for (;;) {
        ssize_t n = read_block(fd.fd, buf.get() + have, chunk);
        if (n < 0)
            error(1, errno, "cannot read history file: %s", fname);
        if (n == 0)
            break;
        blank_unprintable(buf.get() + have, static_cast<size_t>(n));
        char *start = buf.get();
        char *limit = buf.get() + have + n;
        char *scan = buf.get() + have;
        while (char *nl = static_cast<char *>(memchr(scan, '\n', static_cast<size_t>(limit - scan)))) {
            size_t len = static_cast<size_t>(nl - start);
            if (len >= blocksize)
                error(1, 0, "history line %ld too long (> %lu)", st.hrec_idx + 1,
                      static_cast<unsigned long>(blocksize));
            *nl = '\0';
            take_line(start, len);
            start = scan = nl + 1;
        }
        have = static_cast<size_t>(limit - start);
        if (have >= blocksize)
            error(1, 0, "history line %ld too long (> %lu)", st.hrec_idx + 1,
                  static_cast<unsigned long>(blocksize));
        memmove(buf.get(), start, have);
    }
    if (have > 0) {
        error(0, 0, "warning: no newline at end of history file");
        buf[have] = '\0';
        take_line(buf.get(), have);
    }

    if (st.last_since_tag != 0)
        drop_before(st.last_since_tag);
    if (st.last_backto != 0)
        drop_before(st.last_backto);
}

int history(int argc, char **argv)
{
    if (argc == -1)
        usage(history_usg);

    // The driver may run the command once per root: start afresh.
    st = history_state{};
    parse_options(argc, argv);

    if (st.report_count == 0)
        st.v_checkout = 1;
    else if (st.report_count > 1)
        error(1, 0, "Only one report type allowed from: \"-Tcomxe\".");

    if (current_parsed_root != nullptr && current_parsed_root->isremote)
        return remote_history();

    if (st.all_users)
        save_user("");
    if (!st.mod_list.empty())
        expand_modules();
    choose_report();
    if (st.user_list.empty())
        save_user(getcaller());
    if (!st.since_tag.empty() && st.rec_types.find('T') == std::string::npos)
        st.rec_types += 'T';

    std::string fname = std::string(current_parsed_root->directory) + "/ZUBROOT/history";
    read_hrecs(fname.c_str());
    report_widths widths;
    bool every = prints_every_record();
    if (every)
        widths = measure_every_record();
    if (!st.hrec_head.empty())
        sort_hrecs();
    report_hrecs(every ? &widths : nullptr);

    // The records are only for this report.
    st.hrec_head.clear();
    st.hrec_lines.clear();
    return 0;
}
