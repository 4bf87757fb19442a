// The ed and forward ed output styles.

#include "diff.h"

namespace difflib {

namespace {

// The script runs last change first, so the line numbers of the changes
// still to come stay valid while ed applies it.
void print_ed_hunk(change *hunk)
{
    int f0, l0, f1, l1, deletes, inserts;
    analyze_hunk(hunk, &f0, &l0, &f1, &l1, &deletes, &inserts);
    if (!deletes && !inserts)
        return;
    begin_output();

    print_number_range(',', &files[0], f0, l0);
    printf_output("%c\n", change_letter(inserts, deletes));
    if (!inserts)
        return;

    int inserting = 1;
    for (int i = f1; i <= l1; i++) {
        if (!inserting)
            printf_output("%da\n", i - f1 + translate_line_number(&files[0], f0) - 1);
        inserting = 1;
        const char *line = files[1].linbuf[i];
        // A lone dot would end the insertion: write two and substitute after.
        if (line[0] == '.' && line[1] == '\n' && files[1].linbuf[i + 1] == line + 2) {
            printf_output("..\n");
            printf_output(".\n");
            printf_output("%ds/^\\.\\././\n", i - f1 + translate_line_number(&files[0], f0));
            inserting = 0;
        } else {
            print_1_line("", &files[1].linbuf[i]);
        }
    }
    if (inserting)
        printf_output(".\n");
}

void pr_forward_ed_hunk(change *hunk)
{
    int f0, l0, f1, l1, deletes, inserts;
    analyze_hunk(hunk, &f0, &l0, &f1, &l1, &deletes, &inserts);
    if (!deletes && !inserts)
        return;
    begin_output();

    printf_output("%c", change_letter(inserts, deletes));
    print_number_range(' ', &files[0], f0, l0);
    printf_output("\n");
    if (!inserts)
        return;
    for (int i = f1; i <= l1; i++)
        print_1_line("", &files[1].linbuf[i]);
    printf_output(".\n");
}

} // namespace

void print_ed_script(change *script) { print_script(script, find_reverse_change, print_ed_hunk); }

void pr_forward_ed_script(change *script) { print_script(script, find_change, pr_forward_ed_hunk); }

} // namespace difflib
