// Output routing, messages and the helpers that every output style shares.

#include <sys/wait.h>
#include <unistd.h>
#include <cctype>
#include <cerrno>
#include <cstring>

#include "diff.h"

namespace difflib {

namespace {

// A message queued while paginating, printed after the paginated output.
struct msg {
    // Holds copies, so a queued message does not depend on the caller's strings staying alive.
    std::string format;
    std::string arg[4];
    // Tells a null argument from an empty one when the message is finally printed.
    bool has[4];
};
std::vector<msg> msg_chain;

std::string current_name0, current_name1;
int current_depth;
// Set by the first begin_output of a file pair, so the calls made for later hunks return at once.
int output_in_progress;
// Process to wait for while pagination runs, -1 otherwise.
pid_t pr_pid = -1;
FILE *saved_outfile; // the stream to go back to after a paginated pair

void write_callback_text(const char *text, size_t len) { callbacks->write_output(text, len); }

bool has_write_callback() { return callbacks && callbacks->write_output; }

template <class T> void append_formatted(std::string &out, const char *format, T value)
{
    // The first call only measures. The second needs room for the terminating NUL, which the last
    // resize cuts off again.
    int n = std::snprintf(nullptr, 0, format, value);
    if (n <= 0)
        return;
    size_t old = out.size();
    out.resize(old + n + 1);
    std::snprintf(&out[old], n + 1, format, value);
    out.resize(old + n);
}

// One conversion of printf_output through the write callback: "%", flags,
// width, precision and one of c d o x X s; returns the position after it or
// NULL when the conversion is not one of those.
const char *format_one(const char *p, va_list *ap, std::string &out)
{
    const char *start = p++; // at '%'
    if (*p == '%') {
        out += '%';
        return p + 1;
    }
    while (*p && std::strchr("-+ #0", *p))
        p++;
    while (std::isdigit((unsigned char)*p))
        p++;
    if (*p == '.') {
        p++;
        while (std::isdigit((unsigned char)*p))
            p++;
    }
    char conv = *p;
    // strchr also finds the terminating NUL, so the end of the format needs its own test. Length
    // modifiers and '*' are refused here as well.
    if (!conv || !std::strchr("cdoxXs", conv))
        return nullptr;
    std::string format(start, p + 1);
    if (conv == 's') {
        // The argument list comes by pointer, so what is taken here stays consumed for the next
        // conversion in printf_output.
        const char *s = va_arg(*ap, const char *);
        if (!s)
            s = "(null)";
        if (format == "%s") {
            out += s;
            return p + 1;
        }
        append_formatted(out, format.c_str(), s);
    } else if (conv == 'o' || conv == 'x' || conv == 'X') {
        append_formatted(out, format.c_str(), va_arg(*ap, unsigned));
    } else {
        append_formatted(out, format.c_str(), va_arg(*ap, int));
    }
    return p + 1;
}

} // namespace

// ---- Reporting ----

void diff_abort_run() { throw diff_abort{2}; }

void diff_error(const char *format, const char *a, const char *b)
{
    if (callbacks && callbacks->error) {
        callbacks->error(format, a, b);
        return;
    }
    std::fprintf(stderr, "%s: ", diff_program_name);
    std::fprintf(stderr, format, a, b);
    std::fputc('\n', stderr);
}

void perror_with_name(const char *text)
{
    // Saved first because the output calls below may change errno.
    int e = errno;
    if (callbacks && callbacks->error) {
        callbacks->error("%s: %s", text, std::strerror(e));
        return;
    }
    std::fprintf(stderr, "%s: ", diff_program_name);
    errno = e;
    std::perror(text);
}

void pfatal_with_name(const char *text)
{
    int e = errno;
    // Queued messages come out before the error, and errno is kept across that printing. The
    // function does not return: diff_abort_run throws.
    print_message_queue();
    errno = e;
    perror_with_name(text);
    diff_abort_run();
}

void fatal(const char *m)
{
    print_message_queue();
    diff_error("%s", m, nullptr);
    diff_abort_run();
}

void message(const char *format, const char *a, const char *b)
{
    message5(format, a, b, nullptr, nullptr);
}

void message5(const char *format, const char *a, const char *b, const char *c, const char *d)
{
    // While paginating, messages wait in the queue so that they do not land in the middle of the
    // pages.
    if (paginate_flag) {
        msg m;
        m.format = format;
        const char *args[4] = {a, b, c, d};
        for (int i = 0; i < 4; i++) {
            m.has[i] = args[i] != nullptr;
            if (args[i])
                m.arg[i] = args[i];
        }
        msg_chain.push_back(std::move(m));
        return;
    }
    // The leading space keeps the message from looking like one of the "i" and "c" lines of this
    // mode.
    if (sdiff_help_sdiff)
        write_output(" ", 1);
    printf_output(format, a, b, c, d);
}

void print_message_queue()
{
    // Emptying the global chain before printing means that no message can be printed twice, even
    // if printing is cut short.
    std::vector<msg> queue;
    queue.swap(msg_chain);
    for (const msg &m : queue) {
        const char *args[4];
        for (int i = 0; i < 4; i++)
            args[i] = m.has[i] ? m.arg[i].c_str() : nullptr;
        printf_output(m.format.c_str(), args[0], args[1], args[2], args[3]);
    }
}

void clear_message_queue() { msg_chain.clear(); }

// ---- Output ----

void write_output(const char *text, size_t len)
{
    if (has_write_callback())
        write_callback_text(text, len);
    else if (len == 1)
        std::putc(*text, outfile);
    else
        std::fwrite(text, 1, len, outfile);
}

// Without a write callback this is plain vfprintf. With one, the whole text is built first and
// delivered in a single call, and the format may use only the conversions format_one knows.
void printf_output(const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    if (!has_write_callback()) {
        std::vfprintf(outfile, format, ap);
        va_end(ap);
        return;
    }
    std::string out;
    const char *p = format;
    while (*p) {
        const char *q = std::strchr(p, '%');
        if (!q) {
            out.append(p);
            break;
        }
        out.append(p, q);
        const char *next = format_one(q, &ap, out);
        // After an unknown conversion the type of the next argument is uncertain, so the rest of
        // the format is dropped. The text before it is still delivered.
        if (!next) {
            out.append("\ninternal error: bad % in printf_output\n");
            break;
        }
        p = next;
    }
    va_end(ap);
    write_callback_text(out.data(), out.size());
}

void flush_output()
{
    if (callbacks && callbacks->flush_output)
        callbacks->flush_output();
    else if (outfile)
        std::fflush(outfile);
}

// Only stores the names and depth; begin_output turns them into a header when there is something
// to print.
void setup_output(const char *name0, const char *name1, int depth)
{
    current_name0 = name0;
    current_name1 = name1;
    current_depth = depth;
}

// Starts the output of a file pair on its first call: it launches pr if asked, or prints the
// command line for a pair below the top level, then the header of the context or unified style.
void begin_output()
{
    if (output_in_progress)
        return;
    output_in_progress = 1;

    std::string name =
        std::string("diff") + switch_string + " " + current_name0 + " " + current_name1;

    // The callback bypasses outfile, so its text would never reach the pipe to pr.
    if (paginate_flag && has_write_callback())
        fatal("can't paginate when using library callbacks");

    if (paginate_flag) {
        int pipes[2];
        if (pipe(pipes) < 0)
            pfatal_with_name("pipe");
        // pr writes to the same standard output, so text still buffered here must go out before
        // its pages.
        std::fflush(stdout);
        pid_t pid = fork();
        if (pid < 0) {
            int e = errno;
            close(pipes[0]);
            close(pipes[1]);
            errno = e;
            pfatal_with_name("vfork");
        }
        if (pid == 0) {
            // If the child kept its copy of the write end, pr would never see the end of its
            // input.
            close(pipes[1]);
            // When the read end already is standard input, closing it would take the input away
            // from pr.
            if (pipes[0] != STDIN_FILENO) {
                if (dup2(pipes[0], STDIN_FILENO) < 0) {
                    std::perror("dup2");
                    // _exit leaves the stdio buffers and exit handlers inherited from the parent
                    // alone.
                    _exit(2);
                }
                close(pipes[0]);
            }
            execl("//bin/pr", "//bin/pr", "-f", "-h", name.c_str(), (char *)nullptr);
            std::perror("//bin/pr");
            _exit(2);
        }
        pr_pid = pid;
        close(pipes[0]);
        FILE *f = fdopen(pipes[1], "w");
        if (!f) {
            int e = errno;
            close(pipes[1]);
            errno = e;
            pfatal_with_name("fdopen");
        }
        // From here on everything written to outfile goes to pr, until finish_output puts the
        // saved stream back.
        saved_outfile = outfile;
        outfile = f;
    } else if (current_depth > 0) {
        printf_output("%s\n", name.c_str());
    }

    switch (output_style) {
    case OUTPUT_CONTEXT: print_context_header(files, 0); break;
    case OUTPUT_UNIFIED: print_context_header(files, 1); break;
    default: break;
    }
}

// Ends the output of a pair. With pagination it closes the pipe, waits for pr and turns a failure
// of either into a fatal error; otherwise it only clears the flag.
void finish_output()
{
    if (paginate_flag && outfile && outfile != stdout && pr_pid > 0) {
        // The shared state is restored before anything can throw. The error paths then print
        // queued messages to the old stream, and reset_output_state finds no child left to deal
        // with.
        FILE *f = outfile;
        outfile = saved_outfile;
        saved_outfile = nullptr;
        pid_t pid = pr_pid;
        pr_pid = -1;
        output_in_progress = 0;
        // The error flag must be read before fclose releases the stream.
        int bad = std::ferror(f);
        // Closing comes before waiting: pr ends only when its input does, so the opposite order
        // would block both processes.
        int closed = std::fclose(f);
        int e = errno;
        int wstatus = 0;
        pid_t w;
        while ((w = waitpid(pid, &wstatus, 0)) < 0 && errno == EINTR)
            continue;
        // Failures are reported only after the wait, so the child is collected in these cases too.
        if (bad)
            fatal("write error");
        if (closed != 0) {
            errno = e;
            pfatal_with_name("write error");
        }
        if (w < 0)
            pfatal_with_name("waitpid");
        // A nonzero status covers both a failing exit code and death by a signal.
        if (wstatus != 0)
            fatal("subsidiary pr failed");
    }
    output_in_progress = 0;
}

// Clears what an interrupted run left behind. Unlike finish_output it ignores the status of pr and
// throws nothing. Without a child it leaves outfile as it is, and it does not touch the message
// queue.
void reset_output_state()
{
    if (pr_pid > 0) {
        if (outfile && outfile != saved_outfile)
            std::fclose(outfile);
        outfile = saved_outfile;
        int wstatus;
        while (waitpid(pr_pid, &wstatus, 0) < 0 && errno == EINTR)
            continue;
    }
    pr_pid = -1;
    saved_outfile = nullptr;
    output_in_progress = 0;
    current_name0.clear();
    current_name1.clear();
    current_depth = 0;
}

// ---- Hunk helpers ----

void print_script(change *script, change *(*hunkfun)(change *), void (*printfun)(change *))
{
    // hunkfun returns the last change of the hunk starting at next. The list is cut there so that
    // printfun sees a null-terminated hunk, then joined again so the script is whole for later
    // use.
    change *next = script;
    while (next) {
        change *end = hunkfun(next);
        change *after = end->link;
        end->link = nullptr;
        printfun(next);
        end->link = after;
        next = after;
    }
}

// Returning the start as the end makes each change a hunk of its own.
change *find_change(change *start) { return start; }

change *find_reverse_change(change *start) { return start; }

int regexp_list_matches(regexp_list *list, const char *text, size_t len)
{
    // The search may hit anywhere in the text. Negative results, for no match or a failed search,
    // both count as no match.
    for (regexp_list *r = list; r; r = r->next)
        if (re_search(&r->buf, text, (int)len, 0, (int)len, nullptr) >= 0)
            return 1;
    return 0;
}

static bool line_is_ignorable(const file_data &f, int i)
{
    const char *line = f.linbuf[i];
    // Only a line with nothing before its newline is blank; one holding spaces is not.
    if (ignore_blank_lines_flag && line[0] == '\n')
        return true;
    return regexp_list_matches(ignore_regexp_list, line, f.linbuf[i + 1] - line);
}

// Finds the line ranges of a hunk and adds up its deleted and inserted lines. If ignore options
// are on and every changed line is ignorable, both counts come back as 0, which tells the printing
// functions to skip the hunk; the ranges are set regardless.
void analyze_hunk(change *hunk, int *first0, int *last0, int *first1, int *last1, int *deletes,
                  int *inserts)
{
    // Starts true only if an ignore option is on. One line that is not ignorable clears it, and
    // then the whole hunk counts, ignorable lines included.
    int trivial = ignore_blank_lines_flag || ignore_regexp_list;
    int show_from = 0, show_to = 0;
    int l0 = 0, l1 = 0;
    *first0 = hunk->line0;
    *first1 = hunk->line1;
    for (change *next = hunk; next; next = next->link) {
        // Ends are inclusive: line0 4 with 3 deleted gives 6, while 0 deleted gives 3, one below
        // the start, which marks an empty range.
        l0 = next->line0 + next->deleted - 1;
        l1 = next->line1 + next->inserted - 1;
        show_from += next->deleted;
        show_to += next->inserted;
        for (int i = next->line0; i <= l0 && trivial; i++)
            if (!line_is_ignorable(files[0], i))
                trivial = 0;
        for (int i = next->line1; i <= l1 && trivial; i++)
            if (!line_is_ignorable(files[1], i))
                trivial = 0;
    }
    *last0 = l0;
    *last1 = l1;
    if (trivial)
        show_from = show_to = 0;
    *deletes = show_from;
    *inserts = show_to;
}

void print_1_line(const char *line_flag, const char *const *line)
{
    const char *text = line[0], *limit = line[1];
    const char *flag_format = nullptr;
    if (line_flag && *line_flag) {
        flag_format = tab_align_flag ? "%s\t" : "%s ";
        printf_output(flag_format, line_flag);
    }
    output_1_line(text, limit, flag_format, line_flag);
    // An empty flag, as the RCS style passes, suppresses the note, because that output must carry
    // the line bytes alone. The note's first newline ends the unfinished line.
    if ((!line_flag || line_flag[0]) && limit > text && limit[-1] != '\n')
        printf_output("\n\\ No newline at end of file\n");
}

void output_1_line(const char *text, const char *limit, const char *flag_format,
                   const char *line_flag)
{
    if (!tab_expand_flag) {
        write_output(text, limit - text);
        return;
    }
    std::string out;
    unsigned column = 0;
    for (const char *t = text; t < limit;) {
        unsigned char c = *t++;
        switch (c) {
        case '\t': {
            // Columns count from the start of the text, without the flag. At column 10 a tab
            // becomes 6 spaces and leads to 16.
            unsigned spaces = 8 - column % 8;
            column += spaces;
            out.append(spaces, ' ');
            break;
        }
        case '\r':
            out += (char)c;
            // After a lone carriage return the flag would be overwritten, so it is printed again;
            // the text so far must go out first to keep the order. A return before the newline or
            // at the end needs no new flag.
            if (flag_format && t < limit && *t != '\n') {
                write_output(out.data(), out.size());
                out.clear();
                printf_output(flag_format, line_flag);
            }
            column = 0;
            break;
        case '\b':
            // At column 0 there is nothing to step back over, so the backspace is dropped.
            if (column == 0)
                continue;
            column--;
            out += (char)c;
            break;
        default:
            if (std::isprint(c))
                column++;
            out += (char)c;
            break;
        }
    }
    write_output(out.data(), out.size());
}

char change_letter(int inserts, int deletes)
{
    if (!inserts)
        return 'd';
    if (!deletes)
        return 'a';
    return 'c';
}

int translate_line_number(const file_data *file, int lnum) { return lnum + file->prefix_lines + 1; }

// Translates by way of the lines just outside the range, so an empty range stays empty: with no
// prefix, 5 and 4 become 6 and 5.
void translate_range(const file_data *file, int a, int b, int *aptr, int *bptr)
{
    *aptr = translate_line_number(file, a - 1) + 1;
    *bptr = translate_line_number(file, b + 1) - 1;
}

void print_number_range(int sepchar, const file_data *file, int a, int b)
{
    int trans_a, trans_b;
    translate_range(file, a, b, &trans_a, &trans_b);
    if (trans_b > trans_a)
        printf_output("%d%c%d", trans_a, sepchar, trans_b);
    else
        printf_output("%d", trans_b);
}

std::string concat(const char *s1, const char *s2, const char *s3)
{
    return std::string(s1) + s2 + s3;
}

std::string dir_file_pathname(const char *dir, const char *file)
{
    size_t n = std::strlen(dir);
    // An empty directory name has no last character to look at, and the result then begins with a
    // slash.
    bool slash = n > 0 && dir[n - 1] == '/';
    return concat(dir, slash ? "" : "/", file);
}

// Closes a file that open opened and finish did not reach, without reporting errors. outfile is
// cleared if it still points there, so it never refers to a closed stream.
run_output::~run_output()
{
    if (opened_) {
        if (outfile == opened_)
            outfile = nullptr;
        std::fclose(opened_);
    }
}

// Chooses where the output goes and returns 0, or 2 after reporting an error. A write callback and
// an output file name exclude each other.
int run_output::open(const char *out, const char *open_failure_text)
{
    if (callbacks && callbacks->write_output) {
        if (out) {
            diff_error("write callback with output file", nullptr, nullptr);
            return 2;
        }
    } else if (!out) {
        outfile = stdout;
    } else {
        outfile = std::fopen(out, "w");
        if (!outfile) {
            perror_with_name(open_failure_text);
            return 2;
        }
        // Only a file opened here is remembered, so standard output is never closed by this
        // object.
        opened_ = outfile;
    }
    return 0;
}

void run_output::finish(void (*check)(FILE *))
{
    // The check needs a stream that is still open, so it runs before the close; with a write
    // callback it is skipped.
    if (!(callbacks && callbacks->write_output))
        check(outfile);
    if (opened_) {
        FILE *f = opened_;
        // Cleared before the close so that the destructor does not close the file a second time.
        opened_ = nullptr;
        outfile = nullptr;
        if (std::fclose(f) != 0)
            perror_with_name("close error on output file");
    }
}

} // namespace difflib
