#pragma once
// Internal declarations of the three-way comparison (diff3_run in diffrun.h is
// its entry). The parser of normal-format diff text and the construction of
// three-way blocks are exposed here so that they can be driven directly.
// Fatal errors throw difflib::diff_abort (status 2), as in the rest of the
// library; memory exhaustion throws std::bad_alloc.

#include <cstddef>

#include "diff.h"

namespace difflib::diff3 {

// Kind of a two-way change (ERROR .. DELETE) or of a three-way block
// (DIFF_ALL .. DIFF_3RD: all differ, or internal file 0, 1, 2 is the odd one).
enum diff_type { ERROR, ADD, CHANGE, DELETE, DIFF_ALL, DIFF_1ST, DIFF_2ND, DIFF_3RD };

// One change of an inner comparison: side 0 is the other file, side 1 the
// common file. A side without lines has last = first - 1 and NULL arrays.
// lines point into the inner-diff text (not NUL-terminated); lengths include
// the newline (except a last line that had none, outside ed-script runs).
struct diff_block {
    int ranges[2][2];
    char **lines[2];
    size_t *lengths[2];
    diff_block *next;
};

// One three-way block over internal files 0, 1 and 2 (2 is the common file).
struct diff3_block {
    diff_type correspond;
    int ranges[3][2];
    char **lines[3];
    size_t *lengths[3];
    diff3_block *next;
};

// Frees a list with its line and length arrays, not the text they point into.
void free_diff_blocks(diff_block *p);
void free_diff3_blocks(diff3_block *p);

// Parses one control line ("3,4c5") at *string: fills db->ranges and returns
// ADD, CHANGE or DELETE, advancing *string past the last number and the blanks
// after it; returns ERROR (with *string unchanged) when the line is not one.
diff_type process_diff_control(char **string, diff_block *db);

// One "< " or "> " line at scan_ptr (and its no-newline marker line, if any):
// stores its text start and length, returns the start of the next line.
// limit is the end of the text. Fatal on a wrong leading character.
char *scan_diff_line(char *scan_ptr, char **set_start, size_t *set_length, char *limit,
                     int leadingchar);

// Parses the normal-format text [text, limit) (which ends in a newline) into a
// list of changes; the last one goes through last_block (NULL when none). The
// blocks point into the text, which must outlive them. In an ed-script run
// (the flags of the last diff3_run) a no-newline marker is reported, else it
// shortens its line. Malformed text is reported through the error channel
// and thrown as status 2.
diff_block *parse_diff_text(char *text, char *limit, diff_block **last_block);

// Runs the library's two-way comparison of filea against fileb into a
// temporary file and returns the parsed changes; the text they point into is
// stored, malloc'ed, through diff_contents (the caller frees it after the
// blocks). Uses the flags of the current three-way run.
diff_block *process_diff(const char *filea, const char *fileb, diff_block **last_block,
                         char **diff_contents);

// Builds the three-way blocks from the changes of internal files 0 and 1
// against the common file; consumes and frees both lists (also when it
// throws). The caller owns the result (free_diff3_blocks). Fatal "internal
// error: screwup in format of diff blocks" when the lists disagree.
diff3_block *make_3way_diff(diff_block *thread0, diff_block *thread1);

// Reverses the list in place; returns the new head.
diff3_block *reverse_diff3_blocklist(diff3_block *diff);

} // namespace difflib::diff3
