// The side-by-side output style: both files in two columns with a mark
// between them.

#include <cctype>

#include "diff.h"

namespace difflib {

namespace {

// Input columns and the tabs written to fill gaps both use stops at multiples of this width.
const unsigned TAB_WIDTH = 8;

// First line of each file not yet printed.
int next0, next1;

// The line being built; written out once it is complete.
std::string out;

// Appends blanks to out that move from column from to column to. With tabs allowed, it writes a
// tab for each stop not past the target, then spaces: from 5 to 18 gives tabs to 8 and 16, then
// two spaces. If from is already past to, nothing is appended, yet to is still returned.
unsigned tab_from_to(unsigned from, unsigned to)
{
    if (!tab_expand_flag)
        for (unsigned tab = from + TAB_WIDTH - from % TAB_WIDTH; tab <= to; tab += TAB_WIDTH) {
            out += '\t';
            from = tab;
        }
    while (from++ < to)
        out += ' ';
    return to;
}

// Half a line, cut at out_bound columns, tabs observed, without its newline.
// Returns the last output column.
unsigned print_half_line(const char *const *line, unsigned indent, unsigned out_bound)
{
    // in_position is the column the uncut text would have reached, out_position the column really
    // written. They part once something is left out at out_bound.
    unsigned in_position = 0, out_position = 0;
    const char *text_pointer = line[0], *text_limit = line[1];
    while (text_pointer < text_limit) {
        unsigned char c = *text_pointer++;
        switch (c) {
        case '\t': {
            unsigned spaces = TAB_WIDTH - in_position % TAB_WIDTH;
            if (in_position == out_position) {
                unsigned tabstop = out_position + spaces;
                if (tab_expand_flag) {
                    if (out_bound < tabstop)
                        tabstop = out_bound;
                    for (; out_position < tabstop; out_position++)
                        out += ' ';
                } else if (tabstop < out_bound) {
                    // A tab reaching out_bound or beyond is not written. With a bound of 10, a tab
                    // at column 8 moves in_position to 16 and leaves out_position at 8, so the
                    // text after it is dropped too.
                    out_position = tabstop;
                    out += (char)c;
                }
            }
            in_position += spaces;
            break;
        }
        case '\r':
            out += (char)c;
            // A carriage return goes back to the screen margin, so the right half must be indented
            // again to its own column.
            tab_from_to(0, indent);
            in_position = out_position = 0;
            break;
        case '\b':
            if (in_position != 0 && --in_position < out_bound) {
                // Backspaces can bring the text back inside the bound. In the case of bound 10
                // with positions 16 and 8, seven of them give in_position 9, and one space brings
                // the output level.
                if (out_position <= in_position) {
                    for (; out_position < in_position; out_position++)
                        out += ' ';
                } else {
                    out_position = in_position;
                    out += (char)c;
                }
            }
            break;
        case '\n': return out_position;
        default:
            if (c == ' ' || (isprint(c) && c != '\f' && c != '\v')) {
                // The position advances even past the bound, so that later tabs and backspaces are
                // still measured correctly.
                if (in_position++ < out_bound) {
                    out_position = in_position;
                    out += (char)c;
                }
            } else if (in_position < out_bound) {
                out += (char)c;
            }
            break;
        }
    }
    return out_position;
}

void print_1sdiff_line(const char *const *left, int sep, const char *const *right)
{
    unsigned hw = sdiff_half_width, c2o = sdiff_column2_offset;
    unsigned col = 0;
    int put_newline = 0;
    out.clear();

    if (left) {
        if (left[1][-1] == '\n')
            put_newline = 1;
        col = print_half_line(left, 0, hw);
    }
    if (sep != ' ') {
        // Centres the mark between the columns: with hw 60 and c2o 68 it lands at column 63 and
        // col becomes 64.
        col = tab_from_to(col, (hw + c2o - 1) / 2) + 1;
        // When just one of two differing lines ends in a newline, the mark leans: '/' if the left
        // has it, '\' if the right has it.
        if (sep == '|' && put_newline != (right[1][-1] == '\n'))
            sep = put_newline ? '/' : '\\';
        out += (char)sep;
    }
    if (right) {
        if (right[1][-1] == '\n')
            put_newline = 1;
        // An empty right line gets no padding, which avoids trailing blanks.
        if (**right != '\n') {
            col = tab_from_to(col, c2o);
            print_half_line(right, col, hw);
        }
    }
    if (put_newline)
        out += '\n';
    write_output(out.data(), out.size());
}

void print_sdiff_common_lines(int limit0, int limit1)
{
    int i0 = next0, i1 = next1;
    if (!sdiff_skip_common_lines && (i0 != limit0 || i1 != limit1)) {
        if (sdiff_help_sdiff)
            printf_output("i%d,%d\n", limit0 - i0, limit1 - i1);
        // With sdiff_left_only no pairs are consumed, so the last loop prints all the left lines
        // with '('.
        if (!sdiff_left_only) {
            while (i0 != limit0 && i1 != limit1)
                print_1sdiff_line(&files[0].linbuf[i0++], ' ', &files[1].linbuf[i1++]);
            while (i1 != limit1)
                print_1sdiff_line(nullptr, ')', &files[1].linbuf[i1++]);
        }
        while (i0 != limit0)
            print_1sdiff_line(&files[0].linbuf[i0++], '(', nullptr);
    }
    // The marks advance even when the common lines were not printed.
    next0 = limit0;
    next1 = limit1;
}

void print_sdiff_hunk(change *hunk)
{
    int first0, last0, first1, last1, deletes, inserts;
    analyze_hunk(hunk, &first0, &last0, &first1, &last1, &deletes, &inserts);
    if (!deletes && !inserts)
        return;

    print_sdiff_common_lines(first0, first1);
    if (sdiff_help_sdiff)
        printf_output("c%d,%d\n", last0 - first0 + 1, last1 - first1 + 1);

    if (inserts && deletes) {
        int i, j;
        // Pairs lines while both sides last; the longer side's rest is printed below. Three
        // deletions against five insertions give three '|' rows and two '>' rows.
        for (i = first0, j = first1; i <= last0 && j <= last1; i++, j++)
            print_1sdiff_line(&files[0].linbuf[i], '|', &files[1].linbuf[j]);
        deletes = i <= last0;
        inserts = j <= last1;
        // Both marks move here because the loops below each update one side only.
        next0 = first0 = i;
        next1 = first1 = j;
    }
    if (inserts) {
        int j;
        for (j = first1; j <= last1; ++j)
            print_1sdiff_line(nullptr, '>', &files[1].linbuf[j]);
        next1 = j;
    }
    if (deletes) {
        int i;
        for (i = first0; i <= last0; ++i)
            print_1sdiff_line(&files[0].linbuf[i], '<', nullptr);
        next0 = i;
    }
}

} // namespace

void print_sdiff_script(change *script)
{
    begin_output();
    // The common prefix sits at negative indexes of linbuf and has the same length in both files,
    // so one count serves for both.
    next0 = next1 = -files[0].prefix_lines;
    print_script(script, find_change, print_sdiff_hunk);
    print_sdiff_common_lines(files[0].valid_lines, files[1].valid_lines);
}

} // namespace difflib
