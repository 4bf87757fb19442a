#pragma once
// Internal declarations of the diff library, shared by its two-way and
// three-way comparisons. Everything lives in namespace difflib so that its
// names (usage, fatal, message, files, ...) never meet the program's own.

#include <sys/stat.h>
#include <sys/types.h>
#include <regex.h>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "diffrun.h"

namespace difflib {

// ---- Fatal errors ----

// Thrown by fatal() and its companions; caught only by the run's entry
// (diff_run, diff3_run), which returns status. Destructors release what the
// run holds on the way out.
struct diff_abort {
    int status;
};
[[noreturn]] void diff_abort_run();

// ---- Output styles and option globals (reset by initialize_main) ----

enum output_style_t {
    OUTPUT_NORMAL, // also: no style chosen
    OUTPUT_CONTEXT,
    OUTPUT_UNIFIED,
    OUTPUT_ED,
    OUTPUT_FORWARD_ED,
    OUTPUT_RCS,
    OUTPUT_IFDEF,
    OUTPUT_SDIFF
};
enum { OLD = 0, NEW = 1, UNCHANGED = 2, CHANGED = 3 };

// One compiled -I or -F pattern. A pattern that did not compile is never
// pushed, so every node on a list can be matched.
struct regexp_list {
    re_pattern_buffer buf{}; // its 256-byte fastmap is malloc'd; regfree frees it
    regexp_list *next = nullptr;
};

extern const diff_callbacks *callbacks;
extern output_style_t output_style;
extern int context;               // lines of context; -1 unset
extern const char *file_label[2]; // -L labels, NULL when not given
extern const char *diff_program_name;
extern FILE *outfile; // output stream when there is no write callback
extern int recursive, no_discards, no_diff_means_no_output, always_text_flag;
extern int horizon_lines;
extern int ignore_space_change_flag, ignore_all_space_flag, ignore_blank_lines_flag;
extern int ignore_some_line_changes, ignore_some_changes, ignore_case_flag;
extern regexp_list *function_regexp_list, *ignore_regexp_list;
extern int no_details_flag, print_file_same_flag, tab_align_flag, tab_expand_flag;
extern const char *dir_start_file;
extern int entire_new_file_flag, unidirectional_new_file_flag, paginate_flag;
extern const char *group_format[4];
extern const char *line_format[3];
extern int sdiff_help_sdiff, sdiff_left_only, sdiff_skip_common_lines;
extern unsigned sdiff_half_width, sdiff_column2_offset;
extern char *switch_string; // the options, each after a blank (owned by the run)
extern int heuristic;

// Resets every option global and the pair state; frees what an earlier run
// (possibly one that failed) left behind.
void initialize_main(int *argcp, char ***argvp);
// Frees the pattern lists and run-owned strings; called at the end of a run.
void release_run_state();

// ---- One compared file ----

struct file_data {
    int desc = -2; // descriptor; 0 stdin; -1 absent (compared as empty); -2 not opened
    const char *name = nullptr;
    struct stat stat {};
    int dir_p = 0;

    char *buffer = nullptr; // text, then room for a newline and a 4-byte zero sentinel
    size_t bufsize = 0;
    size_t buffered_chars = 0;
    // Owns buffer unless it is shared with the other file (malloc'd, so that
    // growing it never zero-fills what a read is about to overwrite).
    std::unique_ptr<char, void (*)(void *)> buffer_store{nullptr, std::free};

    const char **linbuf = nullptr; // line starts from linbuf_base; entry i+1 ends line i
    int linbuf_base = 0;
    int buffered_lines = 0;
    int valid_lines = 0;
    int alloc_lines = 0;
    std::vector<const char *> linbuf_store;

    const char *prefix_end = nullptr;
    int prefix_lines = 0;
    const char *suffix_begin = nullptr;

    std::vector<int> equivs; // class of each buffered line
    std::vector<int> undiscarded_store, realindexes_store;
    int *undiscarded = nullptr;
    int *realindexes = nullptr;
    int nondiscarded_lines = 0;
    char *changed_flag = nullptr; // valid from -1 to buffered_lines
    int missing_newline = 0;
    int equiv_max = 0;
};

// The pair being compared (set up by diff_2_files).
extern file_data files[2];

// One entry of the change script.
struct change {
    change *link;
    int inserted;
    int deleted;
    int line0;
    int line1;
    char ignore;
};

// Gives the record a buffer of size bytes, keeping what it holds.
void set_buffer_size(file_data *current, size_t size);

// ---- Entry-level helpers (diff.cpp, dir.cpp) ----

int compare_files(const char *dir0, const char *name0, const char *dir1, const char *name1,
                  int depth);
int diff_dirs(file_data filevec[2],
              int (*handle_file)(const char *, const char *, const char *, const char *, int),
              int depth);
int excluded_filename(const char *name);
void add_exclude(const char *pattern);
int add_exclude_file(const char *name);
void clear_excludes();

// ---- File reading (io.cpp) ----

// Reads both files; 1 when either counts as binary (only its first block read).
int read_files(file_data filevec[2], int pretend_binary);
int sip(file_data *current, int skip_test);
void slurp(file_data *current);
void release_read_state(); // frees the class tables of an interrupted read

// ---- Comparison (analyze.cpp) ----

// Compares one pair whose records hold desc, name, stat and dir_p (the caller
// opened and closes the descriptors); prints it in the chosen style. 0 same,
// 1 different, 2 trouble. Everything it allocates is freed before it returns.
int diff_2_files(file_data filevec[2], int depth);
void release_pair_state(); // frees the pair of an interrupted comparison

// ---- Output routing and messages (util.cpp) ----

// An error or warning: the error callback, or "PROGRAM: text\n" on stderr.
void diff_error(const char *format, const char *a, const char *b);
// A failed system call on text, with the system's message for errno; not fatal.
void perror_with_name(const char *text);
// As perror_with_name, then ends the run with status 2 (throws diff_abort).
[[noreturn]] void pfatal_with_name(const char *text);
// Reports m and ends the run with status 2 (throws diff_abort).
[[noreturn]] void fatal(const char *m);
// Comparison reports ("Only in %s: %s\n" ...): part of the output, queued
// while paginating. Unused arguments are NULL.
void message(const char *format, const char *a, const char *b);
void message5(const char *format, const char *a, const char *b, const char *c, const char *d);
void print_message_queue(); // prints and empties the queue
void clear_message_queue(); // empties it unprinted
// The output a run writes to: the caller's write callback, standard output,
// or a file the run opens. A file it opened is closed on every way out of
// the run (outfile cleared with it); finish() is the normal end.
class run_output {
  public:
    run_output() = default;
    run_output(const run_output &) = delete;
    run_output &operator=(const run_output &) = delete;
    ~run_output();
    // Points outfile at out (NULL: standard output) unless there is a write
    // callback. 0, or 2 after a message: out given with a write callback, or
    // out not opened (reported with open_failure_text as the name).
    int open(const char *out, const char *open_failure_text);
    // Checks the stream with check (which ends the run on a write error)
    // unless there is a write callback, then closes an opened file,
    // reporting a failing close.
    void finish(void (*check)(FILE *));

  private:
    FILE *opened_ = nullptr;
};

// Output bytes: the write callback, else the output stream.
void write_output(const char *text, size_t len);
// Formatted output; through the write callback the library formats itself
// (%s, %%, and %c %d %o %x %X with "-+ #0" flags, width and precision).
void printf_output(const char *format, ...) __attribute__((format(printf, 1, 2)));
void flush_output(); // the flush callback, else fflush of the stream
// The names and directory depth of the pair about to be printed.
void setup_output(const char *name0, const char *name1, int depth);
// Writes the pair's header once, before its first output (and starts the
// paginator under -l); finish_output ends the pair's output.
void begin_output();
void finish_output();
void reset_output_state(); // forgets a pair interrupted by a fatal error (waits for a paginator)

// ---- Hunk helpers ----

// Walks the script hunk by hunk: hunkfun returns a hunk's last change; the
// hunk is cut out of the chain for printfun and linked back after.
void print_script(change *script, change *(*hunkfun)(change *), void (*printfun)(change *));
change *find_change(change *start);         // every change a hunk of its own
change *find_reverse_change(change *start); // the same, for reversed scripts
// The hunk's first and last line in each file (last < first: none) and its
// deleted and inserted line counts, both 0 when every line is ignorable
// under -B and -I.
void analyze_hunk(change *hunk, int *first0, int *last0, int *first1, int *last1, int *deletes,
                  int *inserts);
// One line (line[0] its start, line[1] its end) after the mark line_flag;
// a NULL or non-empty mark adds the missing-newline note where it applies.
void print_1_line(const char *line_flag, const char *const *line);
// The bytes [text, limit), tabs expanded under -t (flag_format reprints the
// mark after a carriage return).
void output_1_line(const char *text, const char *limit, const char *flag_format,
                   const char *line_flag);
char change_letter(int inserts, int deletes); // 'd', 'a' or 'c'
// 1-based line number of internal index lnum (0 = first line after the prefix).
int translate_line_number(const file_data *file, int lnum);
void translate_range(const file_data *file, int a, int b, int *aptr, int *bptr);
// "%d%c%d" for several lines, else "%d" of the last (an empty range prints
// the line before it).
void print_number_range(int sepchar, const file_data *file, int a, int b);
std::string concat(const char *s1, const char *s2, const char *s3);
std::string dir_file_pathname(const char *dir, const char *file); // dir "/" file
// Nonzero when some pattern of the list matches somewhere in the len bytes.
int regexp_list_matches(regexp_list *list, const char *text, size_t len);

// ---- Printers of the styles (normal.cpp, ed.cpp, context.cpp, ifdef.cpp, side.cpp) ----
// Each prints the pair in `files` from its change script; hunks whose lines
// are all ignorable print nothing.

void print_normal_script(change *script);
void print_ed_script(change *script); // the script in reverse order
void pr_forward_ed_script(change *script);
void print_rcs_script(change *script);
void print_context_script(change *script, int unidiff_flag);   // context (0) or unified (1)
void print_context_header(file_data inf[2], int unidiff_flag); // the two label lines
void print_ifdef_script(change *script);
void print_sdiff_script(change *script);

} // namespace difflib
