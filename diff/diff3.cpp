// The three-way comparison: two inner two-way comparisons against a common
// file, parsed back from their normal-format output, combined into three-way
// blocks and written as a plain listing, an ed script or a merged file.

#include <fcntl.h>
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "diff.h"
#include "diff3.h"
#include "globals.h"

namespace difflib::diff3 {

namespace {

// Option flags of one run (reset by initialize_main).
int always_text;    // -a: the inner comparisons treat every file as text
// Also read by scan_diff_line, which treats an unterminated last line differently for ed scripts,
// so it must be settled before the inner outputs are parsed.
int edscript;       // write an ed script
int flagging;       // bracket conflicts with markers
int tab_align_flag; // -T: a tab between a line's prefix and its text
int simple_only;    // -3: only the changes that are not conflicts
int overlap_only;   // -x, -X: only the conflicts
// It also makes selected() let through the blocks where only OLDFILE differs, which are otherwise
// dropped.
int show_2nd;       // also show the common file's text inside a conflict
int finalwrite;     // -i: end an ed script with "w" and "q"
int merge;          // -m: write MYFILE merged

// Context the inner comparisons look at beyond a change.
constexpr int horizon_lines = 10;

// Above the ASCII letters, so --help gets a code that no short option can return.
constexpr int HELP_OPTION = 129;

// With a null flag pointer getopt_long returns the last field, so a long option lands in the same
// case of run's switch as its letter. The letters i and X have no long form.
const struct option longopts[] = {
    {"text", 0, nullptr, 'a'},         {"show-all", 0, nullptr, 'A'},
    {"ed", 0, nullptr, 'e'},           {"show-overlap", 0, nullptr, 'E'},
    {"label", 1, nullptr, 'L'},        {"merge", 0, nullptr, 'm'},
    {"initial-tab", 0, nullptr, 'T'},  {"overlap-only", 0, nullptr, 'x'},
    {"easy-only", 0, nullptr, '3'},    {"version", 0, nullptr, 'v'},
    {"help", 0, nullptr, HELP_OPTION}, {nullptr, 0, nullptr, 0},
};
// The colon gives L an argument; no other letter takes one.
const char shortopts[] = "aeimvx3AEL:TX";

// The message goes out before the throw because diff3_run's handler only returns the status and
// prints nothing more for a diff_abort.
[[noreturn]] void diff3_fatal(const char *message)
{
    diff_error("%s", message, nullptr);
    throw diff_abort{2};
}

// perror_with_name describes the current errno, so call this straight after the failed system
// call, before anything else can change errno.
[[noreturn]] void diff3_perror_with_exit(const char *name)
{
    perror_with_name(name);
    throw diff_abort{2};
}

// A request for 0 bytes is raised to 1, because malloc(0) may return NULL and that would pass for
// exhausted memory.
void *xalloc(size_t n)
{
    void *p = std::malloc(n ? n : 1);
    if (!p)
        throw std::bad_alloc();
    return p;
}

// The zero fill matters to the callers: a NULL line pointer means a slot not filled yet, and a
// NULL next ends a list. The overflow check of n times the element size is left to calloc.
template <class T> T *xcalloc(size_t n)
{
    void *p = std::calloc(n ? n : 1, sizeof(T));
    if (!p)
        throw std::bad_alloc();
    return static_cast<T *>(p);
}

// For memory from malloc, calloc or realloc, which must go back through free and not delete.
struct free_deleter {
    void operator()(void *p) const { std::free(p); }
};
using malloc_ptr = std::unique_ptr<char, free_deleter>;

// Owns a list of blocks until it is handed on.
template <class Block> struct list_owner {
    Block *head = nullptr;
    list_owner() = default;
    explicit list_owner(Block *h) : head(h) {}
    list_owner(const list_owner &) = delete;
    list_owner &operator=(const list_owner &) = delete;
    ~list_owner() { free_list(head); }
    // Gives the list up without freeing it; the caller must then free it or hand it to another
    // owner.
    Block *release()
    {
        Block *h = head;
        head = nullptr;
        return h;
    }
    // Overloads, so that the destructor picks the right freeing function from the type of Block.
    static void free_list(diff_block *p) { free_diff_blocks(p); }
    static void free_list(diff3_block *p) { free_diff3_blocks(p); }
};

// The temporary file of one inner comparison: closed and removed however the
// comparison ends.
struct temp_diff_file {
    char *name = nullptr;
    int fd = -1;
    temp_diff_file() = default;
    temp_diff_file(const temp_diff_file &) = delete;
    temp_diff_file &operator=(const temp_diff_file &) = delete;
    // Works from any half-finished state: fd stays -1 until the file is reopened for reading, and
    // name stays NULL until mkstemp has succeeded.
    ~temp_diff_file()
    {
        if (fd >= 0)
            close(fd);
        if (name) {
            unlink(name);
            std::free(name);
        }
    }
};

// Creates the empty temporary file of one inner comparison in the program's
// directory for them ("zubXXXXXX", mode 0600, made with mkstemp). Done here
// rather than by the program's helper, whose failures (memory included) end
// the process; here they end the run.
void make_temp_diff_file(temp_diff_file &tmp)
{
    // An unset or empty Tmpdir falls back to /tmp. mkstemp replaces the six X characters in place,
    // which is why the template is copied into writable memory.
    std::string templ = std::string(Tmpdir && *Tmpdir ? Tmpdir : "/tmp") + "/zubXXXXXX";
    char *name = static_cast<char *>(std::malloc(templ.size() + 1));
    if (!name)
        throw std::bad_alloc();
    std::memcpy(name, templ.c_str(), templ.size() + 1);
    int fd = mkstemp(name);
    if (fd < 0) {
        std::free(name);
        diff3_perror_with_exit("could not create temporary diff file");
    }
    // Handed to tmp before the close, so that a failing close still removes the file.
    tmp.name = name;
    if (close(fd) != 0)
        diff3_perror_with_exit(tmp.name);
}

// What an inner run of the two-way comparison resets and the three-way run
// still needs; put back however the inner run ends.
struct saved_library_state {
    // The members copy the globals when the object is created, so it must exist before diff_run is
    // called.
    FILE *out = outfile;
    const diff_callbacks *cb = callbacks;
    const char *program = diff_program_name;
    ~saved_library_state()
    {
        outfile = out;
        callbacks = cb;
        diff_program_name = program;
    }
};

// The caller's option scan, put back on every return.
struct saved_option_scan {
    int index = optind, err = opterr;
    bool restored = false;
    saved_option_scan()
    {
        // Setting optind to 0 makes glibc's getopt start afresh, dropping any position left inside
        // an earlier argument vector. With opterr at 0 getopt prints nothing itself, and
        // report_bad_option words the message.
        optind = 0;
        opterr = 0;
    }
    // run calls this early, once it has located its operands; the flag then turns the destructor's
    // second call into a no-op.
    void restore()
    {
        if (!restored) {
            optind = index;
            opterr = err;
            restored = true;
        }
    }
    ~saved_option_scan() { restore(); }
};

// The flags are globals and would otherwise carry over from an earlier run in the same process.
// The program name is set here too, since usage() and try_help() print it.
void initialize_main(char **argv)
{
    always_text = edscript = flagging = tab_align_flag = simple_only = 0;
    overlap_only = show_2nd = finalwrite = merge = 0;
    diff_program_name = (argv && argv[0]) ? argv[0] : "diff3";
    outfile = nullptr;
}

// Returns the trouble status 2 so that run can return the call directly. Pass NULL when the reason
// has already been reported.
int try_help(const char *reason)
{
    if (reason)
        diff_error("%s", reason, nullptr);
    diff_error("Try `%s --help' for more information.", diff_program_name, nullptr);
    return 2;
}

// The flush comes with the test because buffered bytes can still fail to be written. It ends the
// run by throwing, as run_output::finish expects of its check function.
void check_output(FILE *stream)
{
    if (std::ferror(stream) || std::fflush(stream) != 0)
        diff3_fatal("write error");
}

const char *const option_help[] = {
    "  -e  --ed  Output unmerged changes from OLDFILE to YOURFILE into MYFILE.",
    "  -E  --show-overlap  Output unmerged changes, bracketing conflicts.",
    "  -A  --show-all  Output all changes, bracketing conflicts.",
    "  -x  --overlap-only  Output overlapping changes.",
    "  -X  Output overlapping changes, bracketing them.",
    "  -3  --easy-only  Output unmerged nonoverlapping changes.",
    "",
    "  -m  --merge  Output merged file instead of ed script (default -A).",
    "  -L LABEL  --label=LABEL  Use LABEL instead of file name.",
    "  -i  Append `w' and `q' commands to ed scripts.",
    "  -a  --text  Treat all files as text.",
    "  -T  --initial-tab  Make tabs line up by prepending a tab.",
    "",
    "  -v  --version  Output version info.",
    "  --help  Output this help.",
    "",
};

// Goes through write_stdout when the caller supplies it, else to standard output. In the second
// case run checks the stream afterwards, since nothing here looks for write errors.
void usage()
{
    bool cb = callbacks && callbacks->write_stdout;
    if (cb) {
        callbacks->write_stdout("Usage: ");
        callbacks->write_stdout(diff_program_name);
        callbacks->write_stdout(" [OPTION]... MYFILE OLDFILE YOURFILE\n\n");
    } else {
        std::printf("Usage: %s [OPTION]... MYFILE OLDFILE YOURFILE\n\n", diff_program_name);
    }
    for (const char *line : option_help) {
        if (cb) {
            callbacks->write_stdout(line);
            callbacks->write_stdout("\n");
        } else {
            std::printf("%s\n", line);
        }
    }
    const char *last = "If a FILE is `-', read standard input.\n";
    if (cb)
        callbacks->write_stdout(last);
    else
        std::fputs(last, stdout);
}

void print_version()
{
    if (callbacks && callbacks->write_stdout) {
        callbacks->write_stdout("diff3 - Qel tallyset version ");
        callbacks->write_stdout(diff_version_string);
        callbacks->write_stdout("\n");
    } else {
        std::printf("diff3 - Qel tallyset version %s\n", diff_version_string);
    }
}

// getopt's own complaint, delivered through the library's channel.
void report_bad_option(char **argv)
{
    // optind is already past the offending word, hence the step back by one. The test guards
    // against index -1.
    const char *word = optind > 0 ? argv[optind - 1] : nullptr;
    bool long_form = word && std::strncmp(word, "--", 2) == 0;
    char letter[2] = {(char)optopt, 0};
    // glibc leaves optopt at 0 for an unknown long option and sets it to the option's code when
    // only its argument is wrong. As --label is the one long option with an argument, 'L' means a
    // missing argument, and any other code means an unwanted one, as in --merge=x.
    if (optopt && long_form)
        diff_error(optopt == 'L' ? "option '%s' requires an argument"
                                 : "option '%s' doesn't allow an argument",
                   word, nullptr);
    else if (optopt == 'L')
        diff_error("option requires an argument -- '%s'", letter, nullptr);
    else if (optopt)
        diff_error("invalid option -- '%s'", letter, nullptr);
    else if (word)
        diff_error("unrecognized option '%s'", word, nullptr);
}

// May return fewer bytes than asked, and 0 at end of file; the caller loops until it sees 0.
ssize_t myread(int fd, char *buffer, size_t size)
{
    ssize_t r = read(fd, buffer, size);
    if (r == -1)
        diff3_perror_with_exit("read failed");
    return r;
}

// Ranges are inclusive, so an empty one has its end just before its start: 4 to 3 gives 3 - 4 + 1
// = 0 lines.
int numlines(const diff_block *b, int side) { return b->ranges[side][1] - b->ranges[side][0] + 1; }

int numlines(const diff3_block *b, int file) { return b->ranges[file][1] - b->ranges[file][0] + 1; }

// The rest of the line at p (without its newline), for a message.
std::string rest_of_line(const char *p, const char *limit)
{
    const void *nl = std::memchr(p, '\n', limit - p);
    return std::string(p, nl ? static_cast<const char *>(nl) : limit);
}

// The text is copied into a string first because the buffer being parsed has no terminating zero
// for a %s format to stop at.
[[noreturn]] void bad_control_line(const char *p, const char *limit)
{
    std::string text = rest_of_line(p, limit);
    diff_error("diff error: %s", text.c_str(), nullptr);
    throw diff_abort{2};
}

void skip_white(char **s)
{
    while (**s == ' ' || **s == '\t')
        (*s)++;
}

// A decimal number at *s into *value; false when there is none. Numbers no
// file can reach are refused, so that line arithmetic cannot overflow.
bool read_number(char **s, int *value)
{
    // Needs at least one digit, so a missing number is told apart from the number 0.
    if (!(**s >= '0' && **s <= '9'))
        return false;
    constexpr long max_line = INT_MAX / 4;
    long v = 0;
    while (**s >= '0' && **s <= '9') {
        v = v * 10 + (*(*s)++ - '0');
        // Tested after each digit, so v stays bounded however long the digit string is. On this
        // failure *s has already moved; process_diff_control passes its own copy of the pointer,
        // so its caller's position does not change.
        if (v > max_line)
            return false;
    }
    *value = (int)v;
    return true;
}

// Reads the count lines of one side of a change, each led by leadingchar.
char *scan_side(char *scan, char *limit, diff_block *b, int side, int leadingchar)
{
    // The ranges must already be adjusted and checked, since the count sizes both arrays. The
    // arrays hang on the block before any line is scanned, so a throw from scan_diff_line frees
    // them with the block.
    int n = numlines(b, side);
    b->lines[side] = xcalloc<char *>(n);
    b->lengths[side] = xcalloc<size_t>(n);
    for (int i = 0; i < n; i++)
        scan = scan_diff_line(scan, &b->lines[side][i], &b->lengths[side][i], limit, leadingchar);
    return scan;
}

// Cuts the block off its list first, because free_diff_blocks frees everything reachable through
// next.
struct block_deleter {
    void operator()(diff_block *b) const
    {
        b->next = nullptr;
        free_diff_blocks(b);
    }
};

// One three-way block with its six arrays.
diff3_block *create_diff3_block(int low0, int high0, int low1, int high1, int low2, int high2)
{
    // A range may be empty (high = low - 1) but not shorter than that. Such a range means the
    // inner outputs do not fit together, and NULL tells the caller so.
    int lows[3] = {low0, low1, low2}, highs[3] = {high0, high1, high2};
    for (int f = 0; f < 3; f++)
        if (highs[f] - lows[f] + 1 < 0)
            return nullptr;
    diff3_block *result = xcalloc<diff3_block>(1);
    // Frees the half-built block if one of the allocations below throws.
    list_owner<diff3_block> owner(result);
    result->correspond = ERROR;
    result->next = nullptr;
    for (int f = 0; f < 3; f++) {
        result->ranges[f][0] = lows[f];
        result->ranges[f][1] = highs[f];
        int n = highs[f] - lows[f] + 1;
        // An empty range keeps NULL arrays, so code that touches slots must first check the count.
        if (n) {
            result->lines[f] = xcalloc<char *>(n);
            result->lengths[f] = xcalloc<size_t>(n);
        }
    }
    return owner.release();
}

// Fills copynum slots from the source lines; a filled slot must already hold
// the same line. 0 at the first disagreement.
int copy_stringlist(char *const *fromptrs, const size_t *fromlengths, char **toptrs,
                    size_t *tolengths, int copynum)
{
    for (int i = 0; i < copynum; i++) {
        // Common lines can be reached from both comparisons when their changes overlap. The first
        // one fills the slot and the second must match it in length and bytes. Only pointers are
        // copied, never the text.
        if (!toptrs[i]) {
            toptrs[i] = fromptrs[i];
            tolengths[i] = fromlengths[i];
        } else if (tolengths[i] != fromlengths[i] ||
                   std::memcmp(toptrs[i], fromptrs[i], tolengths[i]) != 0) {
            return 0;
        }
    }
    return 1;
}

// Lines are compared with their newlines, so a last line without one differs from the same text
// with one. An unfilled slot counts as a difference.
int compare_line_list(char *const *list1, const size_t *lengths1, char *const *list2,
                      const size_t *lengths2, int nl)
{
    for (int i = 0; i < nl; i++)
        if (!list1[i] || !list2[i] || lengths1[i] != lengths2[i] ||
            std::memcmp(list1[i], list2[i], lengths1[i]) != 0)
            return 0;
    return 1;
}

// Copies the changed lines of one side into a file's slots [offset,
// offset + n) of the block; false when they fall outside it or disagree.
bool copy_into(diff3_block *result, int file, int offset, char *const *lines, const size_t *lengths,
               int n)
{
    // Leaves early because the arrays of an empty range are NULL and must not be offset.
    if (n == 0)
        return true;
    if (offset < 0 || offset + n > numlines(result, file))
        return false;
    return copy_stringlist(lines, lengths, result->lines[file] + offset,
                           result->lengths[file] + offset, n);
}

// Slot i of a file takes the common file's slot c; false outside the block.
bool copy_common(diff3_block *result, int file, int i, int c)
{
    // Depends on the common file's slots being filled already, as using_to_diff3_block does first.
    if (i < 0 || i >= numlines(result, file) || c < 0 || c >= numlines(result, 2))
        return false;
    result->lines[file][i] = result->lines[2][c];
    result->lengths[file][i] = result->lengths[2][c];
    return true;
}

const diff3_block zero_diff3_block{};

// Turns gathered changes of both comparisons into one block; using_[d] is NULL when file d has no
// change here. Side 0 of a change is file d and side 1 the common file, which becomes file 2 of
// the block. Returns NULL when the pieces contradict each other.
diff3_block *using_to_diff3_block(diff_block *using_[2], diff_block *last_using[2], int low_thread,
                                  int high_thread, const diff3_block *last_diff3)
{
    // The block spans the common file from the start of the earliest change to the end of the
    // furthest-reaching one, and these may come from different threads.
    int lowc = using_[low_thread]->ranges[1][0];
    int highc = last_using[high_thread]->ranges[1][1];
    int low[2], high[2];

    for (int d = 0; d < 2; d++) {
        if (using_[d]) {
            low[d] = lowc - using_[d]->ranges[1][0] + using_[d]->ranges[0][0];
            high[d] = highc - last_using[d]->ranges[1][1] + last_using[d]->ranges[0][1];
        } else {
            low[d] = lowc - last_diff3->ranges[2][1] + last_diff3->ranges[d][1];
            high[d] = highc - last_diff3->ranges[2][1] + last_diff3->ranges[d][1];
        }
    }

    diff3_block *result = create_diff3_block(low[0], high[0], low[1], high[1], lowc, highc);
    if (!result)
        return nullptr;
    list_owner<diff3_block> owner(result);

    // The common file's lines, from the common side of every change.
    for (int d = 0; d < 2; d++)
        for (diff_block *ptr = using_[d]; ptr; ptr = ptr->next)
            if (!copy_into(result, 2, ptr->ranges[1][0] - lowc, ptr->lines[1], ptr->lengths[1],
                           numlines(ptr, 1)))
                return nullptr;

    // The other files: their own changed lines, the common lines in between.
    for (int d = 0; d < 2; d++) {
        diff_block *u = using_[d];
        int lo = low[d], hi = high[d];
        // Slots ahead of the first change, or all of them when this file has none. Both ranges
        // start at the same point, so slot i takes common slot i.
        int first_end = (u ? u->ranges[0][0] : hi + 1) - lo;
        for (int i = 0; i < first_end; i++)
            if (!copy_common(result, d, i, i))
                return nullptr;
        for (diff_block *ptr = u; ptr; ptr = ptr->next) {
            if (!copy_into(result, d, ptr->ranges[0][0] - lo, ptr->lines[0], ptr->lengths[0],
                           numlines(ptr, 0)))
                return nullptr;
            int linec = ptr->ranges[1][1] + 1 - lowc;
            int end = (ptr->next ? ptr->next->ranges[0][0] : hi + 1) - lo;
            for (int i = ptr->ranges[0][1] + 1 - lo; i < end; i++)
                if (!copy_common(result, d, i, linec++))
                    return nullptr;
        }
    }

    // A thread without a change means its file equals the common one here, so the other file is
    // the odd one out.
    if (!using_[0]) {
        result->correspond = DIFF_2ND;
    } else if (!using_[1]) {
        result->correspond = DIFF_1ST;
    } else {
        // Both files changed the same region. If they now hold the same lines, the common file is
        // the one that differs; otherwise all three do.
        int nl0 = numlines(result, 0), nl1 = numlines(result, 1);
        if (nl0 != nl1 || !compare_line_list(result->lines[0], result->lengths[0], result->lines[1],
                                             result->lengths[1], nl0))
            result->correspond = DIFF_ALL;
        else
            result->correspond = DIFF_3RD;
    }
    return owner.release();
}

// ---- Outputs ----

// The class of a block with the files numbered as operands.
diff_type output_type(const diff3_block *b, const int rev_mapping[3])
{
    if (b->correspond == DIFF_ALL)
        return DIFF_ALL;
    // correspond counts in internal file numbers, and the sum relies on the three single-file
    // classes being consecutive. Under -m OLDFILE is internal file 2, so a block where only
    // internal file 1 differs becomes DIFF_1ST + rev_mapping[1] = DIFF_1ST + 2, that is DIFF_3RD:
    // only YOURFILE changed.
    return static_cast<diff_type>(DIFF_1ST + rev_mapping[b->correspond - DIFF_1ST]);
}

bool selected(diff_type type)
{
    // Types are in operand order here. DIFF_3RD is a change made by YOURFILE alone, and DIFF_ALL
    // is a clash. DIFF_1ST falls to the default because a change made only in MYFILE is already in
    // the file being edited.
    switch (type) {
    case DIFF_2ND: return show_2nd;
    case DIFF_3RD: return !overlap_only;
    case DIFF_ALL: return !simple_only;
    default: return false;
    }
}

// Asked only for blocks that selected() accepted. Without flagging, a three-way difference is
// treated like a plain change and YOURFILE's text simply replaces MYFILE's.
bool is_conflict(diff_type type) { return type == DIFF_2ND || (type == DIFF_ALL && flagging); }

void write_lines(const diff3_block *b, int file)
{
    for (int i = 0, n = numlines(b, file); i < n; i++)
        write_output(b->lines[file][i], b->lengths[file][i]);
}

// Writes text for ed's input mode, where a line holding just a dot would end the input. Each line
// that starts with a dot gets a second one, and the result tells undotlines whether any needed it.
int dotlines(const diff3_block *b, int filenum)
{
    int leading_dot = 0;
    for (int i = 0, n = numlines(b, filenum); i < n; i++) {
        if (b->lines[filenum][i][0] == '.') {
            leading_dot = 1;
            write_output(".", 1);
        }
        write_output(b->lines[filenum][i], b->lengths[filenum][i]);
    }
    return leading_dot;
}

// Ends ed's input mode, then strips the extra dots from lines start to start + num - 1. Lines
// without a leading dot are untouched by the substitution.
void undotlines(int leading_dot, int start, int num)
{
    write_output(".\n", 2);
    // Left out when no dot was added, because ed reports an error if a substitution matches
    // nothing in its range.
    if (leading_dot) {
        if (num == 1)
            printf_output("%ds/^\\.//\n", start);
        else
            printf_output("%d,%ds/^\\.//\n", start, start + num - 1);
    }
}

// Puts a reversed list back in order however the ed script ends.
struct reversed_list {
    // A reference to the owner's own head, so that the owner sees the new first block while the
    // list is reversed. A plain copy would leave it pointing at the last block, and an exception
    // would leak the rest.
    diff3_block *&head;
    explicit reversed_list(diff3_block *&h) : head(h) { head = reverse_diff3_blocklist(head); }
    ~reversed_list() { head = reverse_diff3_blocklist(head); }
};

} // namespace

// ---- Freeing ----

void free_diff_blocks(diff_block *p)
{
    // Frees the blocks and their pointer arrays but not the text they point into, which belongs to
    // the buffer returned by read_diff.
    while (p) {
        diff_block *next = p->next;
        for (int i = 0; i < 2; i++) {
            std::free(p->lines[i]);
            std::free(p->lengths[i]);
        }
        std::free(p);
        p = next;
    }
}

void free_diff3_blocks(diff3_block *p)
{
    while (p) {
        diff3_block *next = p->next;
        for (int i = 0; i < 3; i++) {
            std::free(p->lines[i]);
            std::free(p->lengths[i]);
        }
        std::free(p);
        p = next;
    }
}

// ---- Parsing the inner comparisons ----

diff_type process_diff_control(char **string, diff_block *db)
{
    // Works on a copy, so on ERROR the caller's pointer still marks the line start for the
    // message. No limit is needed: read_diff guarantees a final newline, and neither blanks nor
    // digits are skipped past one.
    char *s = *string;
    skip_white(&s);
    if (!read_number(&s, &db->ranges[0][0]))
        return ERROR;
    skip_white(&s);
    if (*s == ',') {
        s++;
        if (!read_number(&s, &db->ranges[0][1]))
            return ERROR;
    } else {
        // A single number stands for a one-line range: "7c9,10" gives 7-7 and 9-10. The empty
        // sides of 'a' and 'd' are adjusted by parse_diff_text.
        db->ranges[0][1] = db->ranges[0][0];
    }

    skip_white(&s);
    diff_type type;
    switch (*s) {
    case 'a': type = ADD; break;
    case 'c': type = CHANGE; break;
    case 'd': type = DELETE; break;
    default: return ERROR;
    }
    s++;

    skip_white(&s);
    if (!read_number(&s, &db->ranges[1][0]))
        return ERROR;
    skip_white(&s);
    if (*s == ',') {
        s++;
        if (!read_number(&s, &db->ranges[1][1]))
            return ERROR;
    } else {
        db->ranges[1][1] = db->ranges[1][0];
    }
    skip_white(&s);

    *string = s;
    return type;
}

char *scan_diff_line(char *scan_ptr, char **set_start, size_t *set_length, char *limit,
                     int leadingchar)
{
    // The length test comes first so that neither byte is read beyond the buffer.
    if (limit - scan_ptr < 2 || !(scan_ptr[0] == leadingchar && scan_ptr[1] == ' '))
        diff3_fatal("invalid diff format; incorrect leading line chars");

    *set_start = scan_ptr + 2;
    // The start points into the buffer and the text is not zero-terminated, so every user needs
    // the length. The length includes the newline.
    char *nl = static_cast<char *>(std::memchr(scan_ptr + 2, '\n', limit - (scan_ptr + 2)));
    if (!nl)
        diff3_fatal("invalid diff format; incomplete last line");
    *set_length = nl + 1 - (scan_ptr + 2);
    char *line_ptr = nl + 1;

    // The line had no newline of its own: the marker follows.
    if (line_ptr < limit && *line_ptr == '\\') {
        char *marker_end = static_cast<char *>(std::memchr(line_ptr, '\n', limit - line_ptr));
        if (!marker_end)
            marker_end = limit;
        // For an ed script the line keeps the newline, since ed's input is made of whole lines,
        // and the marker text is passed on as a warning. Otherwise the newline that the inner
        // comparison added is taken off the length again, so "abc" counts 3 bytes and not 4.
        if (edscript) {
            std::string text(line_ptr + 1, marker_end);
            diff_error("%s", text.c_str(), nullptr);
        } else {
            --*set_length;
        }
        line_ptr = marker_end < limit ? marker_end + 1 : limit;
    }
    return line_ptr;
}

// The blocks come out in file order with pointers into scan's buffer, which must outlive them.
// Empty input, from identical files, gives a NULL list and a NULL last block.
diff_block *parse_diff_text(char *scan, char *limit, diff_block **last_block)
{
    list_owner<diff_block> list;
    diff_block *tail = nullptr;

    while (scan < limit) {
        std::unique_ptr<diff_block, block_deleter> b(xcalloc<diff_block>(1));
        char *line_start = scan;
        diff_type dt = process_diff_control(&scan, b.get());
        // Anything between the second range and the newline is refused too; scan then points at
        // the surplus, and that is what the message shows.
        if (dt == ERROR || *scan != '\n')
            bad_control_line(scan, limit);
        scan++;

        // In "3a4,5" the 3 is the line before the insertion, so the first side becomes 4-3, an
        // empty range. In "3,4d2" the second side likewise becomes 3-2.
        if (dt == ADD)
            b->ranges[0][0]++;
        else if (dt == DELETE)
            b->ranges[1][0]++;

        // Line counts that normal output never produces would make the
        // arrays below meaningless.
        bool bad = false;
        for (int side = 0; side < 2; side++) {
            int n = numlines(b.get(), side);
            bool empty_side = (side == 0 && dt == ADD) || (side == 1 && dt == DELETE);
            // Each line takes at least one byte, so a count above the bytes left cannot be real.
            // Refusing it here keeps a damaged number from asking for a huge array.
            if (empty_side ? n != 0 : (n <= 0 || (size_t)n > (size_t)(limit - scan)))
                bad = true;
        }
        if (bad)
            bad_control_line(line_start, limit);

        if (dt != ADD)
            scan = scan_side(scan, limit, b.get(), 0, '<');
        if (dt == CHANGE) {
            // Only a change carries text on both sides, parted by this line; additions and
            // deletions have one side and no separator.
            if (limit - scan < 4 || std::memcmp(scan, "---\n", 4) != 0)
                diff3_fatal("invalid diff format; invalid change separator");
            scan += 4;
        }
        if (dt != DELETE)
            scan = scan_side(scan, limit, b.get(), 1, '>');

        // From here the list owns the block. Until then b freed it if a scan threw.
        diff_block *blk = b.release();
        if (tail)
            tail->next = blk;
        else
            list.head = blk;
        tail = blk;
    }
    *last_block = tail;
    return list.release();
}

// One inner comparison into a temporary file, read back whole.
char *read_diff(const char *filea, const char *fileb, char **output_placement)
{
    std::vector<std::string> words{"diff"};
    if (always_text)
        words.push_back("-a");
    words.push_back("--horizon-lines=" + std::to_string(horizon_lines));
    // Ends the options, so that a file name starting with a dash is not taken for one.
    words.push_back("--");
    words.push_back(filea);
    words.push_back(fileb);
    std::vector<char *> argv;
    for (std::string &w : words)
        argv.push_back(w.data());
    // The pointers refer to the strings in words, so that vector must not change any more. The
    // NULL is the usual end of an argument vector and is not counted in the argc passed below.
    argv.push_back(nullptr);

    temp_diff_file tmp;
    make_temp_diff_file(tmp);

    int status;
    {
        // The inner scope ends before status is tested, so that diff3_fatal already reports with
        // the caller's callbacks and program name.
        saved_library_state saved;
        diff_callbacks inner{};
        const diff_callbacks *pass = nullptr;
        if (callbacks) {
            // Output goes to the file; messages, help and version still reach
            // the caller.
            inner = *callbacks;
            inner.write_output = nullptr;
            inner.flush_output = nullptr;
            pass = &inner;
        }
        status = diff_run((int)words.size(), argv.data(), tmp.name, pass);
    }
    // Statuses 0 and 1 (same, different) both leave a complete listing; only 2 means trouble.
    if (status == 2)
        diff3_fatal("subsidiary diff failed");

    tmp.fd = open(tmp.name, O_RDONLY);
    if (tmp.fd < 0)
        diff3_fatal("could not open temporary diff file");

    size_t size = 8192;
    struct stat st;
    if (fstat(tmp.fd, &st) == 0 && st.st_blksize > 0 && (size_t)st.st_blksize > size)
        size = (size_t)st.st_blksize;
    malloc_ptr buf(static_cast<char *>(xalloc(size)));
    size_t used = 0;
    for (;;) {
        if (used == size) {
            // Checked before the multiplication, which could otherwise wrap round to a small size.
            if (size > SIZE_MAX / 4)
                diff3_fatal("files are too large to fit into memory");
            size *= 4;
            // When realloc fails the old block is still valid and buf still owns it. After success
            // the old pointer is dead, so buf must drop it without freeing before it takes the new
            // one.
            char *grown = static_cast<char *>(std::realloc(buf.get(), size));
            if (!grown)
                throw std::bad_alloc();
            (void)buf.release();
            buf.reset(grown);
        }
        ssize_t n = myread(tmp.fd, buf.get() + used, size - used);
        if (n == 0)
            break;
        used += (size_t)n;
    }

    // Parsing depends on this final newline, since process_diff_control looks at bytes without
    // checking the limit. Empty output is valid and means no differences.
    if (used != 0 && buf.get()[used - 1] != '\n')
        diff3_fatal("invalid diff format; incomplete last line");

    int fd = tmp.fd;
    // Cleared before the close, so that the destructor does not close the same descriptor twice.
    tmp.fd = -1;
    if (close(fd) != 0)
        diff3_perror_with_exit("pipe close");

    char *text = buf.release();
    *output_placement = text;
    // The end of the text, not a terminator: no zero byte follows it.
    return text + used;
}

diff_block *process_diff(const char *filea, const char *fileb, diff_block **last_block,
                         char **diff_contents)
{
    char *text = nullptr;
    char *limit = read_diff(filea, fileb, &text);
    // Takes the text over at once, because parse_diff_text may throw. On success the caller must
    // free it, and only after the last use of the blocks.
    malloc_ptr owner(text);
    diff_block *list = parse_diff_text(text, limit, last_block);
    *diff_contents = owner.release();
    return list;
}

// ---- Three-way blocks ----

diff3_block *make_3way_diff(diff_block *thread0, diff_block *thread1)
{
    // Both lists are owned from the first line on, so the caller gives them up by calling. Changes
    // move from here to using_ and are freed at the end of each round, once their line pointers
    // have been copied into the block.
    list_owner<diff_block> current[2] = {list_owner<diff_block>(thread0),
                                         list_owner<diff_block>(thread1)};
    list_owner<diff3_block> result;
    diff3_block *tail = nullptr;
    const diff3_block *last_diff3 = &zero_diff3_block;

    while (current[0].head || current[1].head) {
        list_owner<diff_block> using_[2];
        diff_block *last_using[2] = {nullptr, nullptr};

        int base_water_thread;
        if (!current[0].head)
            base_water_thread = 1;
        else if (!current[1].head)
            base_water_thread = 0;
        else
            base_water_thread = current[0].head->ranges[1][0] > current[1].head->ranges[1][0];

        int high_water_thread = base_water_thread;
        diff_block *high_water_diff = current[high_water_thread].head;
        // The last common line the block covers so far. It grows when a joining change reaches
        // further.
        int high_water_mark = high_water_diff->ranges[1][1];

        current[high_water_thread].head = high_water_diff->next;
        high_water_diff->next = nullptr;
        using_[high_water_thread].head = last_using[high_water_thread] = high_water_diff;

        // Changes of the other thread that overlap or touch the block so far
        // join it, possibly extending it.
        int other_thread = high_water_thread ^ 1;
        while (current[other_thread].head &&
               current[other_thread].head->ranges[1][0] <= high_water_mark + 1) {
            diff_block *tmp = current[other_thread].head;
            current[other_thread].head = tmp->next;
            tmp->next = nullptr;
            if (using_[other_thread].head)
                last_using[other_thread]->next = tmp;
            else
                using_[other_thread].head = tmp;
            last_using[other_thread] = tmp;

            if (high_water_mark < tmp->ranges[1][1]) {
                // The joined change now reaches furthest, so its thread becomes the high one and
                // the next candidate comes from the thread that was high before. When the mark
                // does not move, the same thread is searched again.
                high_water_thread ^= 1;
                high_water_mark = tmp->ranges[1][1];
            }
            other_thread = high_water_thread ^ 1;
        }

        diff_block *gathered[2] = {using_[0].head, using_[1].head};
        diff3_block *block = using_to_diff3_block(gathered, last_using, base_water_thread,
                                                  high_water_thread, last_diff3);
        if (!block)
            diff3_fatal("internal error: screwup in format of diff blocks");

        if (tail)
            tail->next = block;
        else
            result.head = block;
        tail = block;
        // Lets the next block work out where an unchanged file stands, so blocks must be built in
        // file order.
        last_diff3 = block;
    }
    return result.release();
}

// Relinks the list in place and returns the new head; applying it twice restores the order, which
// reversed_list relies on.
diff3_block *reverse_diff3_blocklist(diff3_block *diff)
{
    diff3_block *prev = nullptr;
    while (diff) {
        diff3_block *next = diff->next;
        diff->next = prev;
        prev = diff;
        diff = next;
    }
    return prev;
}

namespace {

// The plain listing of every block.
void output_diff3(diff3_block *diff, const int mapping[3], const int rev_mapping[3])
{
    const char *line_prefix = tab_align_flag ? "\t" : "  ";
    for (diff3_block *ptr = diff; ptr; ptr = ptr->next) {
        int oddoneout, dontprint;
        char digit[2] = {0, 0};
        switch (ptr->correspond) {
        case DIFF_ALL: oddoneout = 3; break;
        case DIFF_1ST:
        case DIFF_2ND:
        // Translated to the user's operand numbers, 0 to 2, with 3 standing for no odd one out.
        case DIFF_3RD: oddoneout = rev_mapping[ptr->correspond - DIFF_1ST]; break;
        default: diff3_fatal("internal error: invalid diff type passed to output");
        }
        if (oddoneout != 3)
            digit[0] = (char)('1' + oddoneout);
        printf_output("====%s\n", digit);
        // When two files agree their text is printed once. With the first file odd, file 2 stays
        // without text and file 3 shows it; with file 2 or 3 odd, file 1 stays without.
        dontprint = oddoneout == 3 ? 3 : oddoneout == 0 ? 1 : 0;

        // If file 2 is the odd one, file 3 is listed before it, so that the two agreeing files
        // stand together.
        static const int order[2][3] = {{0, 1, 2}, {0, 2, 1}};
        for (int i = 0; i < 3; i++) {
            int realfile = order[oddoneout == 1][i];
            int thisfile = mapping[realfile];
            int lowt = ptr->ranges[thisfile][0], hight = ptr->ranges[thisfile][1];
            printf_output("%d:", realfile + 1);
            // An empty range names the line it follows: 4-3 prints as "3a".
            if (lowt > hight)
                printf_output("%da\n", lowt - 1);
            else if (lowt == hight)
                printf_output("%dc\n", lowt);
            else
                printf_output("%d,%dc\n", lowt, hight);

            if (realfile == dontprint || lowt > hight)
                continue;
            int n = hight - lowt + 1;
            for (int line = 0; line < n; line++) {
                write_output(line_prefix, std::strlen(line_prefix));
                write_output(ptr->lines[thisfile][line], ptr->lengths[thisfile][line]);
            }
            // At least one line exists here, as empty ranges were skipped above. scan_diff_line
            // took the newline off an unterminated last line, so its absence shows that the note
            // is due.
            size_t len = ptr->lengths[thisfile][n - 1];
            if (len == 0 || ptr->lines[thisfile][n - 1][len - 1] != '\n')
                printf_output("\n\\ No newline at end of file\n");
        }
    }
}

int output_diff3_edscript(diff3_block *&diff, const int mapping[3], const int rev_mapping[3],
                          const char *file0, const char *file1, const char *file2)
{
    int conflicts_found = 0;
    // Going backwards, each command only shifts lines after those still to be edited, so MYFILE's
    // original numbers stay valid throughout.
    reversed_list reversed(diff); // the commands run from the end of MYFILE

    for (diff3_block *b = diff; b; b = b->next) {
        diff_type type = output_type(b, rev_mapping);
        if (!selected(type))
            continue;
        int mine = mapping[0], older = mapping[1], yours = mapping[2];
        int low0 = b->ranges[mine][0], high0 = b->ranges[mine][1];

        if (!is_conflict(type)) {
            // YOURFILE has nothing here, so MYFILE's lines are deleted and no input text or
            // closing dot is needed.
            if (numlines(b, yours) == 0) {
                if (low0 == high0)
                    printf_output("%dd\n", low0);
                else
                    printf_output("%d,%dd\n", low0, high0);
            } else {
                int n = numlines(b, mine);
                if (n == 0)
                    printf_output("%da\n", high0);
                else if (n == 1)
                    printf_output("%dc\n", high0);
                else
                    printf_output("%d,%dc\n", low0, high0);
                int leading_dot = dotlines(b, yours);
                // The new text starts at low0 in either case: a change replaces from there, and an
                // append after high0 starts at high0 + 1, which equals low0 for an empty range.
                undotlines(leading_dot, low0, numlines(b, yours));
            }
            continue;
        }

        conflicts_found = 1;
        // The closing bracket goes in first, so that the line numbers of the
        // opening one still hold.
        printf_output("%da\n", high0);
        int leading_dot = 0;
        int dotted_count = 0;
        if (type == DIFF_ALL) {
            if (show_2nd) {
                printf_output("||||||| %s\n", file1);
                leading_dot = dotlines(b, older);
                // The extra one counts the "=======" line between the two texts. With high0 = 6,
                // two lines of OLDFILE and three of YOURFILE, the "|||||||" line becomes 7, the
                // texts 8-9 and 11-13, and the range to clean is 8 to 13: 2 + 1 + 3 lines.
                dotted_count = numlines(b, older) + 1;
            }
            printf_output("=======\n");
            leading_dot |= dotlines(b, yours);
            dotted_count += numlines(b, yours);
        }
        printf_output(">>>>>>> %s\n", file2);
        // Only the lines just appended may lose a dot: without the common
        // file's text the range ends with YOURFILE's lines.
        undotlines(leading_dot, high0 + 2, dotted_count);

        // Inserted before the block. For a DIFF_2ND block MYFILE already has YOURFILE's text, so
        // the first bracket holds OLDFILE's lines and carries its label.
        printf_output("%da\n<<<<<<< %s\n", low0 - 1, type == DIFF_ALL ? file0 : file1);
        leading_dot = 0;
        if (type == DIFF_2ND) {
            leading_dot = dotlines(b, older);
            printf_output("=======\n");
        }
        // The marker becomes line low0, so OLDFILE's text starts one later. For DIFF_ALL
        // leading_dot is 0 and this writes just the dot that ends the input.
        undotlines(leading_dot, low0 + 1, numlines(b, older));
    }

    if (finalwrite)
        printf_output("w\nq\n");
    return conflicts_found;
}

// Reads one line of MYFILE into line; false at end of input (the partial
// line, if any, is in line). A read error is fatal.
bool read_line(FILE *infile, std::string &line)
{
    line.clear();
    int c;
    while ((c = getc_unlocked(infile)) != EOF) {
        line.push_back((char)c);
        if (c == '\n')
            return true;
    }
    if (std::ferror(infile))
        diff3_perror_with_exit("input file");
    return false;
}

int output_diff3_merge(FILE *infile, diff3_block *diff, const int mapping[3],
                       const int rev_mapping[3], const char *file0, const char *file1,
                       const char *file2)
{
    int conflicts_found = 0;
    // Lines of MYFILE consumed so far, whether copied or skipped; the gap before each block is
    // worked out from it.
    int linesread = 0;
    std::string line;
    std::string chunk; // copied lines, written in pieces

    auto flush_chunk = [&chunk]() {
        if (!chunk.empty()) {
            write_output(chunk.data(), chunk.size());
            chunk.clear();
        }
    };

    for (diff3_block *b = diff; b; b = b->next) {
        diff_type type = output_type(b, rev_mapping);
        // MYFILE's lines of a dropped block are not consumed here, so they are copied unchanged
        // with the gap before the next selected block or with the rest at the end.
        if (!selected(type))
            continue;
        bool conflict = is_conflict(type);
        // With three different texts OLDFILE's part comes second, after MYFILE's. When only
        // OLDFILE differs, its part opens the conflict.
        const char *format_2nd = type == DIFF_ALL ? "||||||| %s\n" : "<<<<<<< %s\n";
        int mine = mapping[0], older = mapping[1], yours = mapping[2];

        // MYFILE up to the block.
        int i = b->ranges[mine][0] - linesread - 1;
        linesread += i;
        while (0 <= --i) {
            bool whole = read_line(infile, line);
            chunk += line;
            if (!whole) {
                // What was read still goes out before the run ends.
                flush_chunk();
                diff3_fatal("input file shrank");
            }
            if (chunk.size() >= 65536)
                flush_chunk();
        }
        // Must come before the block's own output, or the markers would overtake the copied lines.
        flush_chunk();

        if (conflict) {
            conflicts_found = 1;
            if (type == DIFF_ALL) {
                printf_output("<<<<<<< %s\n", file0);
                write_lines(b, mine);
            }
            if (show_2nd) {
                printf_output(format_2nd, file1);
                write_lines(b, older);
            }
            printf_output("=======\n");
        }
        write_lines(b, yours);
        if (conflict)
            printf_output(">>>>>>> %s\n", file2);

        // Skip MYFILE's lines of the block.
        i = numlines(b, mine);
        linesread += i;
        while (0 <= --i) {
            if (!read_line(infile, line)) {
                // The last line of MYFILE may lack a newline, which read_line reports as end of
                // input. That is fine only for the final line of the final block, and then nothing
                // is left to copy.
                if (i == 0 && !b->next)
                    return conflicts_found;
                diff3_fatal("input file shrank");
            }
        }
    }

    // The rest of MYFILE.
    char buf[65536];
    size_t n;
    // Reads on from the same stream, so bytes that the line reads have already buffered are not
    // lost.
    while ((n = std::fread(buf, 1, sizeof buf, infile)) > 0)
        write_output(buf, n);
    if (std::ferror(infile))
        diff3_perror_with_exit("input file");
    return conflicts_found;
}

struct file_closer {
    void operator()(FILE *f) const { std::fclose(f); }
};

// Everything of diff3_run after the state is reset.
int run(int argc, char **argv, char *out, saved_option_scan &scan)
{
    // Counts the options that select an output form. More than one is refused below, even the same
    // one given twice.
    int incompat = 0;
    const char *tag_strings[3] = {nullptr, nullptr, nullptr};
    int tag_count = 0;
    int c;

    while ((c = getopt_long(argc, argv, shortopts, longopts, nullptr)) != -1) {
        switch (c) {
        case 'a': always_text = 1; break;
        case 'A':
            show_2nd = 1;
            flagging = 1;
            incompat++;
            break;
        case 'x':
            overlap_only = 1;
            incompat++;
            break;
        case '3':
            simple_only = 1;
            incompat++;
            break;
        case 'i': finalwrite = 1; break;
        case 'm': merge = 1; break;
        case 'X':
            overlap_only = 1;
            flagging = 1;
            incompat++;
            break;
        case 'E':
            flagging = 1;
            incompat++;
            break;
        case 'e': incompat++; break;
        case 'T': tab_align_flag = 1; break;
        case 'v': print_version(); return 0;
        case HELP_OPTION:
            usage();
            if (!(callbacks && callbacks->write_stdout))
                check_output(stdout);
            return 0;
        case 'L':
            if (tag_count >= 3)
                return try_help("Too many labels were given.  The limit is 3.");
            tag_strings[tag_count++] = optarg;
            break;
        default: report_bad_option(argv); return try_help(nullptr);
        }
    }

    edscript = incompat && !merge;
    // A bare -m behaves as -A. This comes before the check below so that labels, which need
    // flagging, are accepted with it.
    if (merge && !incompat)
        show_2nd = flagging = 1;

    if (incompat > 1 || (finalwrite && merge) || (tag_count && !flagging))
        return try_help("incompatible options");

    if (argc - optind != 3)
        return try_help(argc - optind < 3 ? "missing operand" : "extra operand");

    // Taken before the restore, which overwrites optind.
    char **file = argv + optind;
    scan.restore();

    // Labels apply in operand order, so a single -L renames MYFILE and the others keep their file
    // names.
    for (int i = tag_count; i < 3; i++)
        tag_strings[i] = file[i];

    // Standard input can be read only once, so it cannot be the common file
    // of both inner comparisons.
    int dashes = 0;
    for (int i = 0; i < 3; i++)
        dashes += std::strcmp(file[i], "-") == 0;
    if (dashes > 1) {
        diff_error("%s", "`-' specified for more than one input file", nullptr);
        return 2;
    }
    // The ed script and the merge need each side's changes relative to OLDFILE, so that is the
    // common file; the plain listing uses YOURFILE.
    int common = (edscript || merge) ? 1 : 2;
    if (std::strcmp(file[common], "-") == 0)
        common = 3 - common;
    int mapping[3], rev_mapping[3];
    // mapping leads from operand to internal number and rev_mapping back. With OLDFILE common,
    // mapping is 0, 2, 1, so YOURFILE becomes internal file 1.
    mapping[0] = 0;
    mapping[common] = 2;
    mapping[3 - common] = 1;
    for (int i = 0; i < 3; i++)
        rev_mapping[mapping[i]] = i;

    // Checked before the output is opened, so a missing operand or a directory ends the run
    // without touching out.
    for (int i = 0; i < 3; i++) {
        if (std::strcmp(file[i], "-") == 0)
            continue;
        struct stat st;
        if (stat(file[i], &st) != 0) {
            perror_with_name(file[i]);
            return 2;
        }
        if (S_ISDIR(st.st_mode)) {
            diff_error("%s: Is a directory", file[i], nullptr);
            return 2;
        }
    }

    run_output output;
    if (int status = output.open(out, out))
        return status;

    // Declared ahead of the lists because every block points into these texts.
    malloc_ptr content0, content1;
    char *text = nullptr;
    diff_block *last_block;
    list_owner<diff_block> thread1(
        process_diff(file[rev_mapping[1]], file[rev_mapping[2]], &last_block, &text));
    content1.reset(text);
    text = nullptr;
    list_owner<diff_block> thread0(
        process_diff(file[rev_mapping[0]], file[rev_mapping[2]], &last_block, &text));
    content0.reset(text);

    // The two-way lists are consumed by the call, but the three-way blocks keep pointing into both
    // texts.
    list_owner<diff3_block> diff3(make_3way_diff(thread0.release(), thread1.release()));

    int conflicts_found = 0;
    if (edscript) {
        conflicts_found = output_diff3_edscript(diff3.head, mapping, rev_mapping, tag_strings[0],
                                                tag_strings[1], tag_strings[2]);
    } else if (merge) {
        const char *myfile = file[rev_mapping[0]];
        std::unique_ptr<FILE, file_closer> mp(std::fopen(myfile, "r"));
        if (!mp)
            diff3_perror_with_exit(myfile);
        conflicts_found = output_diff3_merge(mp.get(), diff3.head, mapping, rev_mapping,
                                             tag_strings[0], tag_strings[1], tag_strings[2]);
        if (std::ferror(mp.get()))
            diff3_fatal("read error");
        // Released first, so that the deleter does not close the stream again. A failing close is
        // reported but does not change the status.
        if (std::fclose(mp.release()) != 0)
            perror_with_name(myfile);
    } else {
        output_diff3(diff3.head, mapping, rev_mapping);
    }

    free_diff3_blocks(diff3.release());
    content0.reset();
    content1.reset();

    output.finish(check_output);
    // 0 or 1, the latter when an ed script or merge bracketed a conflict; the plain listing
    // returns 0.
    return conflicts_found;
}

} // namespace

} // namespace difflib::diff3

int diff3_run(int argc, char **argv, char *out, const struct diff_callbacks *callbacks_arg)
{
    using namespace difflib;
    // Set first, because messages, help and version all look at it.
    callbacks = callbacks_arg;
    diff3::initialize_main(argv);
    // Built outside the try block, so the caller's getopt state is put back after errors too.
    diff3::saved_option_scan scan;
    try {
        return diff3::run(argc, argv, out, scan);
    } catch (const diff_abort &a) {
        // The message has already gone out where the error arose; only the status is left to pass
        // on.
        return a.status;
    } catch (const std::bad_alloc &) {
        diff_error("memory exhausted", nullptr, nullptr);
        return 2;
    } catch (const std::length_error &) {
        diff_error("memory exhausted", nullptr, nullptr);
        return 2;
    }
}
