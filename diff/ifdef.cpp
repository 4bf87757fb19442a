// The #ifdef output style: the files reproduced as groups of lines, each
// printed through a group format whose directives print lines through line
// formats.

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "diff.h"

namespace difflib {

namespace {

// One group of lines of one file.
struct group {
    const file_data *file;
    int from; // first line (internal index)
    int upto; // one past the last line
};

// First line of the first file not yet printed.
int next_line;

int groups_letter_value(const group *g, int letter)
{
    if (isupper(letter)) {
        g++;
        letter = tolower(letter);
    }
    switch (letter) {
    case 'e': return translate_line_number(g->file, g->from) - 1;
    case 'f': return translate_line_number(g->file, g->from);
    case 'l': return translate_line_number(g->file, g->upto) - 1;
    case 'm': return translate_line_number(g->file, g->upto);
    case 'n': return g->upto - g->from;
    default: return -1;
    }
}

// lit is just after the opening apostrophe; returns the position after the
// closing one, or NULL.
const char *scan_char_literal(const char *lit, int *intptr)
{
    const char *p = lit;
    int value;
    char c = *p++;
    switch (c) {
    case 0:
    case '\'': return nullptr;
    case '\\': {
        value = 0;
        while ((c = *p++) != '\'') {
            unsigned digit = (unsigned char)c - '0';
            if (8 <= digit)
                return nullptr;
            // More than three digits are refused below; stop the value
            // growing before it can overflow.
            if (p - lit <= 4)
                value = 8 * value + digit;
        }
        long digits = p - lit - 2;
        if (!(1 <= digits && digits <= 3))
            return nullptr;
        break;
    }
    default:
        value = (unsigned char)c;
        if (*p++ != '\'')
            return nullptr;
        break;
    }
    *intptr = value;
    return p;
}

// conv is just after the "%"; returns the position after the conversion
// character, or NULL.
const char *scan_printf_conv(const char *conv)
{
    unsigned char c;
    while ((c = *conv++) == '-')
        continue;
    while (isdigit(c))
        c = *conv++;
    if (c == '.')
        while (isdigit(c = *conv++))
            continue;
    switch (c) {
    case 'c':
    case 'd':
    case 'o':
    case 'x':
    case 'X': return conv;
    default: return nullptr;
    }
}

// Prints value through the number conversion from conv - 1 ("%") up to
// convlim.
void print_conv(const char *conv, const char *convlim, int value)
{
    std::string f(conv - 1, convlim);
    printf_output(f.c_str(), value);
}

// A numeric directive after "%": a printf conversion at conv, then a
// character literal or a letter that letter_value turns into a number (a
// negative one: no such letter). Returns the position after it, with
// *convlim at the end of the conversion and *value set, or NULL when the
// text is no directive.
template <class LetterValue>
const char *scan_numeric_directive(const char *conv, const char **convlim, int *value,
                                   LetterValue letter_value)
{
    const char *f = scan_printf_conv(conv);
    if (!f)
        return nullptr;
    *convlim = f;
    unsigned char c = *f++;
    if (c == '\'')
        return scan_char_literal(f, value);
    *value = letter_value(c);
    return *value < 0 ? nullptr : f;
}

void print_ifdef_lines(int doit, const char *format, const group *grp)
{
    const file_data *file = grp->file;
    const char *const *linbuf = file->linbuf;
    int from = grp->from, upto = grp->upto;
    if (!doit || from >= upto)
        return;

    if (!tab_expand_flag && format[0] == '%') {
        if (format[1] == 'l' && format[2] == '\n' && !format[3]) {
            // An incomplete last line gets the newline the reader appended.
            write_output(linbuf[from], linbuf[upto] + (linbuf[upto][-1] != '\n') - linbuf[from]);
            return;
        }
        if (format[1] == 'L' && !format[2]) {
            write_output(linbuf[from], linbuf[upto] - linbuf[from]);
            return;
        }
    }

    for (; from < upto; from++) {
        const char *f = format;
        char c;
        while ((c = *f++) != 0) {
            if (c == '%') {
                const char *conv = f;
                c = *f++;
                bool bad = false;
                switch (c) {
                case '%': break;
                case 'l':
                    output_1_line(linbuf[from], linbuf[from + 1] - (linbuf[from + 1][-1] == '\n'),
                                  nullptr, nullptr);
                    continue;
                case 'L': output_1_line(linbuf[from], linbuf[from + 1], nullptr, nullptr); continue;
                default: {
                    int value;
                    const char *convlim;
                    f = scan_numeric_directive(conv, &convlim, &value, [&](unsigned char letter) {
                        return letter == 'n' ? translate_line_number(file, from) : -1;
                    });
                    if (!f) {
                        bad = true;
                        break;
                    }
                    print_conv(conv, convlim, value);
                    continue;
                }
                }
                if (bad) {
                    c = '%';
                    f = conv;
                }
            }
            write_output(&c, 1);
        }
    }
}

// Interprets format up to endchar (outside nested parts) or its end; prints
// only when doit. Returns the position of the character that ended the scan.
const char *format_group(int doit, const char *format, int endchar, const group *groups)
{
    const char *f = format;
    char c;
    while ((c = *f) != endchar && c != 0) {
        f++;
        if (c == '%') {
            const char *conv = f;
            c = *f++;
            bool bad = false;
            switch (c) {
            case '%': break;
            case '(': {
                int value[2];
                for (int i = 0; i < 2 && !bad; i++) {
                    unsigned char f0 = f[0];
                    if (isdigit(f0)) {
                        value[i] = std::atoi(f);
                        while (isdigit((unsigned char)*++f))
                            continue;
                    } else {
                        value[i] = groups_letter_value(groups, f0);
                        if (value[i] < 0) {
                            bad = true;
                            break;
                        }
                        f++;
                    }
                    if (*f++ != "=?"[i])
                        bad = true;
                }
                if (bad)
                    break;
                f = format_group(doit && value[0] == value[1], f, ':', groups);
                if (*f) {
                    f = format_group(doit && value[0] != value[1], f + 1, ')', groups);
                    if (*f)
                        f++;
                }
                continue;
            }
            case '<': print_ifdef_lines(doit, line_format[OLD], &groups[0]); continue;
            case '=': print_ifdef_lines(doit, line_format[UNCHANGED], &groups[0]); continue;
            case '>': print_ifdef_lines(doit, line_format[NEW], &groups[1]); continue;
            default: {
                int value;
                const char *convlim;
                f = scan_numeric_directive(conv, &convlim, &value, [&](unsigned char letter) {
                    return groups_letter_value(groups, letter);
                });
                if (!f) {
                    bad = true;
                    break;
                }
                if (doit)
                    print_conv(conv, convlim, value);
                continue;
            }
            }
            if (bad) {
                c = '%';
                f = conv;
            }
        }
        if (doit)
            write_output(&c, 1);
    }
    return f;
}

void format_ifdef(const char *format, int beg0, int end0, int beg1, int end1)
{
    group groups[2] = {{&files[0], beg0, end0}, {&files[1], beg1, end1}};
    format_group(1, format, '\0', groups);
}

void print_ifdef_hunk(change *hunk)
{
    int first0, last0, first1, last1, deletes, inserts;
    analyze_hunk(hunk, &first0, &last0, &first1, &last1, &deletes, &inserts);
    const char *format;
    if (inserts)
        format = deletes ? group_format[CHANGED] : group_format[NEW];
    else if (deletes)
        format = group_format[OLD];
    else
        return; // all ignorable: its lines join the next unchanged group

    begin_output();
    if (next_line < first0)
        format_ifdef(group_format[UNCHANGED], next_line, first0, next_line - first0 + first1,
                     first1);
    next_line = last0 + 1;
    format_ifdef(format, first0, next_line, first1, last1 + 1);
}

} // namespace

void print_ifdef_script(change *script)
{
    next_line = -files[0].prefix_lines;
    print_script(script, find_change, print_ifdef_hunk);
    if (next_line < files[0].valid_lines) {
        begin_output();
        format_ifdef(group_format[UNCHANGED], next_line, files[0].valid_lines,
                     next_line - files[0].valid_lines + files[1].valid_lines, files[1].valid_lines);
    }
}

} // namespace difflib
