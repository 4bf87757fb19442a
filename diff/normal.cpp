// The normal and RCS output styles: one change per hunk.

#include "diff.h"

namespace difflib {

namespace {

void print_normal_hunk(change *hunk)
{
    int first0, last0, first1, last1, deletes, inserts;
    analyze_hunk(hunk, &first0, &last0, &first1, &last1, &deletes, &inserts);
    if (!deletes && !inserts)
        return;
    begin_output();

    print_number_range(',', &files[0], first0, last0);
    printf_output("%c", change_letter(inserts, deletes));
    print_number_range(',', &files[1], first1, last1);
    printf_output("\n");

    if (deletes)
        for (int i = first0; i <= last0; i++)
            print_1_line("<", &files[0].linbuf[i]);
    if (inserts && deletes)
        printf_output("---\n");
    if (inserts)
        for (int i = first1; i <= last1; i++)
            print_1_line(">", &files[1].linbuf[i]);
}

// The archive engine applies exactly this script: line numbers of the old
// text only, a "d" before the "a" of the same place, lines taken byte for byte.
void print_rcs_hunk(change *hunk)
{
    int f0, l0, f1, l1, deletes, inserts;
    analyze_hunk(hunk, &f0, &l0, &f1, &l1, &deletes, &inserts);
    if (!deletes && !inserts)
        return;
    begin_output();

    int tf0, tl0, tf1, tl1;
    translate_range(&files[0], f0, l0, &tf0, &tl0);
    if (deletes) {
        printf_output("d");
        printf_output("%d %d\n", tf0, tf0 <= tl0 ? tl0 - tf0 + 1 : 1);
    }
    if (inserts) {
        printf_output("a");
        translate_range(&files[1], f1, l1, &tf1, &tl1);
        printf_output("%d %d\n", tl0, tf1 <= tl1 ? tl1 - tf1 + 1 : 1);
        for (int i = f1; i <= l1; i++)
            print_1_line("", &files[1].linbuf[i]);
    }
}

} // namespace

void print_normal_script(change *script) { print_script(script, find_change, print_normal_hunk); }

void print_rcs_script(change *script) { print_script(script, find_change, print_rcs_hunk); }

} // namespace difflib
