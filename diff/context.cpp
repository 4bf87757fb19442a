// The context and unified output styles: changes grouped into hunks with
// lines of context, and the two label lines.

#include <algorithm>
#include <ctime>

#include "diff.h"

namespace difflib {

namespace {

// Where the previous function-line search of this pair began, and the line
// it found (below minus prefix_lines: none).
int find_function_last_search;
// Starts each script one below -prefix_lines, so the test in find_function reads it as no match
// until a search succeeds.
int find_function_last_match;

// A label given by the caller replaces both the name and the time. Otherwise the line ends with
// the newline that ctime puts at the end of its text, which is why the second format has none of
// its own.
void print_context_label(const char *mark, const file_data *inf, const char *label)
{
    if (label) {
        printf_output("%s %s\n", mark, label);
        return;
    }
    time_t t = inf->stat.st_mtime;
    const char *ct = std::ctime(&t);
    if (!ct)
        ct = "?\n";
    printf_output("%s %s\t%s", mark, inf->name, ct);
}

// Works on translated line numbers. A range of 5 to 7 prints "5,7", and a single line prints one
// number. An empty range, whose end lies before its start, such as 5 to 4, prints just its end,
// "4".
void print_context_number_range(const file_data *file, int a, int b)
{
    int trans_a, trans_b;
    translate_range(file, a, b, &trans_a, &trans_b);
    if (trans_b > trans_a)
        printf_output("%d,%d", trans_a, trans_b);
    else
        printf_output("%d", trans_b);
}

// Prints start and count instead of start and end: 5 to 7 gives "5,3" and 5 to 5 gives "5". An
// empty range 5 to 4 gives "4,0", the line before the gap and a zero count.
void print_unidiff_number_range(const file_data *file, int a, int b)
{
    int trans_a, trans_b;
    translate_range(file, a, b, &trans_a, &trans_b);
    if (trans_b <= trans_a)
        printf_output(trans_b == trans_a ? "%d" : "%d,0", trans_b);
    else
        printf_output("%d,%d", trans_a, trans_b - trans_a + 1);
}

// Leaves *linep and *lenp alone when nothing is found, so the caller must set them first. Calls
// must come with rising line numbers, because each search only covers the lines since the previous
// one.
void find_function(const file_data *file, int linenum, const char **linep, size_t *lenp)
{
    int i = linenum;
    int last = find_function_last_search;
    find_function_last_search = i;
    while (--i >= last) {
        const char *line = file->linbuf[i];
        size_t len = file->linbuf[i + 1] - line;
        if (regexp_list_matches(function_regexp_list, line, len)) {
            *linep = line;
            *lenp = len;
            find_function_last_match = i;
            return;
        }
    }
    // No match in the new lines: the heading found for an earlier hunk is still the nearest one
    // above this hunk.
    if (find_function_last_match >= -file->prefix_lines) {
        i = find_function_last_match;
        *linep = file->linbuf[i];
        *lenp = file->linbuf[i + 1] - *linep;
    }
}

// The hunk's ranges widened by the context, within the known lines.
// (In long arithmetic: the context may be as large as an int.)
void widen(int *first0, int *last0, int *first1, int *last1)
{
    long long top = -files[0].prefix_lines;
    auto low = [&](int v) { return (int)std::max<long long>((long long)v - context, top); };
    auto high = [&](int v, const file_data &f) {
        return (int)std::min<long long>((long long)v + context, f.valid_lines - 1);
    };
    *first0 = low(*first0);
    *first1 = low(*first1);
    *last0 = high(*last0, files[0]);
    *last1 = high(*last1, files[1]);
}

// The length must be at least 1, since the line's final newline is dropped by subtracting one. At
// most 40 bytes of the rest are written.
void write_function(const char *function, size_t function_length)
{
    size_t n = function_length - 1;
    write_output(function, n < 40 ? n : 40);
}

void pr_context_hunk(change *hunk)
{
    int first0, last0, first1, last1, show_from, show_to;
    analyze_hunk(hunk, &first0, &last0, &first1, &last1, &show_from, &show_to);
    // With nothing to show on either side the hunk leaves no output at all, so this comes before
    // begin_output.
    if (!show_from && !show_to)
        return;
    widen(&first0, &last0, &first1, &last1);

    const char *function = nullptr;
    size_t function_length = 0;
    // first0 is already widened here, so the search starts above the first context line and the
    // heading never repeats a line of the hunk.
    if (function_regexp_list)
        find_function(&files[0], first0, &function, &function_length);

    begin_output();
    printf_output("***************");
    if (function) {
        printf_output(" ");
        write_function(function, function_length);
    }
    printf_output("\n*** ");
    print_context_number_range(&files[0], first0, last0);
    printf_output(" ****\n");

    // The old lines are left out when the hunk deletes nothing; the range line above is still
    // printed.
    if (show_from) {
        change *next = hunk;
        for (int i = first0; i <= last0; i++) {
            while (next && next->line0 + next->deleted <= i)
                next = next->link;
            const char *prefix = " ";
            if (next && next->line0 <= i)
                prefix = next->inserted > 0 ? "!" : "-";
            print_1_line(prefix, &files[0].linbuf[i]);
        }
    }

    printf_output("--- ");
    print_context_number_range(&files[1], first1, last1);
    printf_output(" ----\n");

    // Mirrors the loop above with the new file's lines, where inserted counts the lines of a
    // change and a nonzero deleted turns the mark into "!".
    if (show_to) {
        change *next = hunk;
        for (int i = first1; i <= last1; i++) {
            while (next && next->line1 + next->inserted <= i)
                next = next->link;
            const char *prefix = " ";
            if (next && next->line1 <= i)
                prefix = next->deleted > 0 ? "!" : "+";
            print_1_line(prefix, &files[1].linbuf[i]);
        }
    }
}

void pr_unidiff_hunk(change *hunk)
{
    int first0, last0, first1, last1, show_from, show_to;
    analyze_hunk(hunk, &first0, &last0, &first1, &last1, &show_from, &show_to);
    if (!show_from && !show_to)
        return;
    widen(&first0, &last0, &first1, &last1);

    const char *function = nullptr;
    size_t function_length = 0;
    if (function_regexp_list)
        find_function(&files[0], first0, &function, &function_length);

    begin_output();
    printf_output("@@ -");
    print_unidiff_number_range(&files[0], first0, last0);
    printf_output(" +");
    print_unidiff_number_range(&files[1], first1, last1);
    printf_output(" @@");
    if (function) {
        write_output(" ", 1);
        write_function(function, function_length);
    }
    write_output("\n", 1);

    change *next = hunk;
    int i = first0, j = first1;
    // i and j walk the two files together. Common lines are printed from the first file and
    // advance both; a change advances i by its deleted lines and then j by its inserted ones, so
    // the two stay aligned for the next common line.
    while (i <= last0 || j <= last1) {
        if (!next || i < next->line0) {
            write_output(tab_align_flag ? "\t" : " ", 1);
            print_1_line(nullptr, &files[0].linbuf[i++]);
            j++;
        } else {
            for (int k = next->deleted; k > 0; k--) {
                write_output(tab_align_flag ? "-\t" : "-", tab_align_flag ? 2 : 1);
                print_1_line(nullptr, &files[0].linbuf[i++]);
            }
            for (int k = next->inserted; k > 0; k--) {
                write_output(tab_align_flag ? "+\t" : "+", tab_align_flag ? 2 : 1);
                print_1_line(nullptr, &files[1].linbuf[j++]);
            }
            next = next->link;
        }
    }
}

// The last change of the hunk that starts at start: the next change joins
// while fewer than 2 * context + 1 unchanged lines separate them (context
// when either is ignorable).
change *find_hunk(change *start)
{
    change *prev;
    int top0;
    do {
        top0 = start->line0 + start->deleted;
        prev = start;
        start = start->link;
        // With context 3 the limit is 7: six unchanged lines between two changes are just the
        // three after one and the three before the other, so the hunks would touch and are joined.
        long long thresh = (prev->ignore || (start && start->ignore)) ? context : 2LL * context + 1;
        if (!(start && start->line0 < top0 + thresh))
            break;
    } while (true);
    return prev;
}

void mark_ignorable(change *script)
{
    while (script) {
        change *next = script->link;
        int first0, last0, first1, last1, deletes, inserts;
        // Cutting the link makes analyze_hunk judge this change alone; the link is restored before
        // moving on.
        script->link = nullptr;
        analyze_hunk(script, &first0, &last0, &first1, &last1, &deletes, &inserts);
        script->link = next;
        script->ignore = !deletes && !inserts;
        script = next;
    }
}

} // namespace

void print_context_header(file_data inf[2], int unidiff_flag)
{
    if (unidiff_flag) {
        print_context_label("---", &inf[0], file_label[0]);
        print_context_label("+++", &inf[1], file_label[1]);
    } else {
        print_context_label("***", &inf[0], file_label[0]);
        print_context_label("---", &inf[1], file_label[1]);
    }
}

void print_context_script(change *script, int unidiff_flag)
{
    // find_hunk reads the ignore marks, so they must be set for every change before print_script
    // runs. Without ignoring options they are simply cleared.
    if (ignore_blank_lines_flag || ignore_regexp_list)
        mark_ignorable(script);
    else
        for (change *e = script; e; e = e->link)
            e->ignore = 0;

    // Restarts the heading search for this pair of files; values left by the previous pair would
    // point into other lines.
    find_function_last_search = -files[0].prefix_lines;
    find_function_last_match = find_function_last_search - 1;

    print_script(script, find_hunk, unidiff_flag ? pr_unidiff_hunk : pr_context_hunk);
}

} // namespace difflib
