// The library's entry for two-way comparisons: option parsing into the
// library's globals, the output stream, and the driver for one pair of
// operands (two files, a file and a directory, two directories).

#include <fcntl.h>
#include <getopt.h>
#include <signal.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <stdexcept>

#include "diff.h"

namespace difflib {

const diff_callbacks *callbacks;
output_style_t output_style;
// Lines of context, with -1 while no option has set it. After the option scan it is 0 for styles
// without context and 3 by default for the two that have it.
int context;
const char *file_label[2];
const char *diff_program_name;
FILE *outfile;
int recursive, no_discards, no_diff_means_no_output, always_text_flag;
int horizon_lines;
int ignore_space_change_flag, ignore_all_space_flag, ignore_blank_lines_flag;
int ignore_some_line_changes, ignore_some_changes, ignore_case_flag;
regexp_list *function_regexp_list, *ignore_regexp_list;
int no_details_flag, print_file_same_flag, tab_align_flag, tab_expand_flag;
const char *dir_start_file;
int entire_new_file_flag, unidirectional_new_file_flag, paginate_flag;
// Indexed by OLD, NEW, UNCHANGED and CHANGED. The pointers are borrowed: they lead into argv,
// run_buffers or string literals and are not freed through this array.
const char *group_format[4];
const char *line_format[3];
int sdiff_help_sdiff, sdiff_left_only, sdiff_skip_common_lines;
unsigned sdiff_half_width, sdiff_column2_offset;
// The options as one string, from malloc; release_run_state frees it if run is left early.
char *switch_string;
int heuristic;

namespace {

// Strings that live to the end of the run (the -D group formats).
std::vector<std::unique_ptr<char[]>> run_buffers;

// Advances *list before freeing each node, so the list ends up null and a second call does
// nothing.
void free_regexp_list(regexp_list **list)
{
    while (*list) {
        regexp_list *r = *list;
        *list = r->next;
        // Frees what the compiled pattern holds, including the fastmap that add_regexp took from
        // malloc; delete then frees only the node.
        regfree(&r->buf);
        delete r;
    }
}

// Values for long options without a letter, starting above the ASCII letters used by the others.
// The order of the line formats and of the group formats matters, because run subtracts the first
// of each set to get an array index.
enum {
    LEFT_COLUMN_OPTION = 129,
    SUPPRESS_COMMON_LINES_OPTION,
    SDIFF_MERGE_ASSIST_OPTION,
    OLD_LINE_FORMAT_OPTION,
    NEW_LINE_FORMAT_OPTION,
    UNCHANGED_LINE_FORMAT_OPTION,
    LINE_FORMAT_OPTION,
    OLD_GROUP_FORMAT_OPTION,
    NEW_GROUP_FORMAT_OPTION,
    UNCHANGED_GROUP_FORMAT_OPTION,
    CHANGED_GROUP_FORMAT_OPTION,
    HORIZON_LINES_OPTION,
    HELP_OPTION,
    BINARY_OPTION
};

// The second field says whether an argument is refused (0), required (1) or optional (2). The
// third is null, so getopt_long returns the fourth, which puts long and short spellings through
// the same case in run.
const struct option longopts[] = {
    {"ignore-blank-lines", 0, nullptr, 'B'},
    {"context", 2, nullptr, 'C'},
    {"ifdef", 1, nullptr, 'D'},
    {"show-function-line", 1, nullptr, 'F'},
    {"speed-large-files", 0, nullptr, 'H'},
    {"ignore-matching-lines", 1, nullptr, 'I'},
    {"label", 1, nullptr, 'L'},
    {"file-label", 1, nullptr, 'L'},
    {"new-file", 0, nullptr, 'N'},
    {"entire-new-file", 0, nullptr, 'N'},
    {"unidirectional-new-file", 0, nullptr, 'P'},
    {"starting-file", 1, nullptr, 'S'},
    {"initial-tab", 0, nullptr, 'T'},
    {"width", 1, nullptr, 'W'},
    {"text", 0, nullptr, 'a'},
    {"ascii", 0, nullptr, 'a'},
    {"ignore-space-change", 0, nullptr, 'b'},
    {"minimal", 0, nullptr, 'd'},
    {"ed", 0, nullptr, 'e'},
    {"forward-ed", 0, nullptr, 'f'},
    {"ignore-case", 0, nullptr, 'i'},
    {"paginate", 0, nullptr, 'l'},
    {"print", 0, nullptr, 'l'},
    {"rcs", 0, nullptr, 'n'},
    {"show-c-function", 0, nullptr, 'p'},
    {"brief", 0, nullptr, 'q'},
    {"recursive", 0, nullptr, 'r'},
    {"report-identical-files", 0, nullptr, 's'},
    {"expand-tabs", 0, nullptr, 't'},
    {"version", 0, nullptr, 'v'},
    {"ignore-all-space", 0, nullptr, 'w'},
    {"exclude", 1, nullptr, 'x'},
    {"exclude-from", 1, nullptr, 'X'},
    {"side-by-side", 0, nullptr, 'y'},
    {"unified", 2, nullptr, 'U'},
    {"left-column", 0, nullptr, LEFT_COLUMN_OPTION},
    {"suppress-common-lines", 0, nullptr, SUPPRESS_COMMON_LINES_OPTION},
    {"sdiff-merge-assist", 0, nullptr, SDIFF_MERGE_ASSIST_OPTION},
    {"old-line-format", 1, nullptr, OLD_LINE_FORMAT_OPTION},
    {"new-line-format", 1, nullptr, NEW_LINE_FORMAT_OPTION},
    {"unchanged-line-format", 1, nullptr, UNCHANGED_LINE_FORMAT_OPTION},
    {"line-format", 1, nullptr, LINE_FORMAT_OPTION},
    {"old-group-format", 1, nullptr, OLD_GROUP_FORMAT_OPTION},
    {"new-group-format", 1, nullptr, NEW_GROUP_FORMAT_OPTION},
    {"unchanged-group-format", 1, nullptr, UNCHANGED_GROUP_FORMAT_OPTION},
    {"changed-group-format", 1, nullptr, CHANGED_GROUP_FORMAT_OPTION},
    {"horizon-lines", 1, nullptr, HORIZON_LINES_OPTION},
    {"help", 0, nullptr, HELP_OPTION},
    {"binary", 0, nullptr, BINARY_OPTION},
    {nullptr, 0, nullptr, 0}};

// A colon marks a letter that needs an argument. The digits are options of their own, so -12
// arrives in run as '1' and then '2'.
const char shortopts[] = "0123456789abBcC:dD:efF:hHiI:lL:nNpPqrsS:tTuU:vwW:x:X:y";

// usage prints the entries in order up to the closing null; an empty string makes a blank line
// between groups.
const char *const option_help[] = {
    "-i  --ignore-case  Upper and lower case letters compare equal.",
    "-w  --ignore-all-space  White space never counts.",
    "-b  --ignore-space-change  Only the presence of white space counts, not its amount.",
    "-B  --ignore-blank-lines  Changes that only add or remove empty lines are ignored.",
    "-I RE  --ignore-matching-lines=RE  Changes whose lines all match RE are ignored.",
    "-a  --text  Compare every file as text, even when it looks binary.",
    "",
    "-c  -C NUM  --context[=NUM]  Context output with NUM (3 if not given) lines of context.",
    "-u  -U NUM  --unified[=NUM]  Unified output with NUM (3 if not given) lines of context.",
    "  -NUM  NUM lines of context.",
    "  -L LABEL  --label LABEL  LABEL names the file in the header.",
    "  -p  --show-c-function  Name the C function around each change.",
    "  -F RE  --show-function-line=RE  Name the last line before each change that matches RE.",
    "-q  --brief  Say only whether the files differ.",
    "-e  --ed  Output a script for ed.",
    "-n  --rcs  Output an RCS edit script.",
    "-y  --side-by-side  Output the files in two columns.",
    "  -W NUM  --width=NUM  Lines of at most NUM columns (130 if not given).",
    "  --left-column  Common lines only in the left column.",
    "  --suppress-common-lines  No common lines at all.",
    "-DNAME  --ifdef=NAME  Output both files merged, with changes inside `#ifdef NAME'.",
    "--GTYPE-group-format=GFMT  The same, with GTYPE groups of lines printed through GFMT.",
    "--line-format=LFMT  The same, with every line printed through LFMT.",
    "--LTYPE-line-format=LFMT  The same, with LTYPE lines printed through LFMT.",
    "  LTYPE is `old', `new' or `unchanged'; GTYPE is one of them or `changed'.",
    "  In GFMT:",
    "    %<  the lines of FILE1",
    "    %>  the lines of FILE2",
    "    %=  the lines common to both",
    "    %[-][WIDTH][.[PREC]]{doxX}LETTER  a number, formatted as by printf",
    "      LETTER, in upper case for FILE2's group, lower case for FILE1's:",
    "        F  the first line number",
    "        L  the last line number",
    "        N  the number of lines, L-F+1",
    "        E  F-1",
    "        M  L+1",
    "    %(A=B?T:E)  T when A equals B, else E",
    "  In LFMT:",
    "    %L  the line",
    "    %l  the line without its newline",
    "    %[-][WIDTH][.[PREC]]{doxX}n  the line number, formatted as by printf",
    "  In both:",
    "    %%  a percent sign",
    "    %c'C'  the character C",
    "    %c'\\OOO'  the character of octal code OOO",
    "",
    "-l  --paginate  Send the output through `pr'.",
    "-t  --expand-tabs  Tabs become blanks in the output.",
    "-T  --initial-tab  A tab after each line's mark, so that the text lines up.",
    "",
    "-r  --recursive  Compare subdirectories too.",
    "-N  --new-file  A file missing on one side compares as empty.",
    "-P  --unidirectional-new-file  A file missing on the first side compares as empty.",
    "-s  --report-identical-files  Say so when two files are the same.",
    "-x PAT  --exclude=PAT  Leave out files whose names match PAT.",
    "-X FILE  --exclude-from=FILE  Leave out files whose names match a pattern in FILE.",
    "-S FILE  --starting-file=FILE  Start a directory comparison at FILE.",
    "",
    "--horizon-lines=NUM  Keep NUM lines of the common beginning in the comparison.",
    "-d  --minimal  Search harder for the smallest set of changes.",
    "-H  --speed-large-files  Take shortcuts on large files with scattered changes.",
    "",
    "-v  --version  Print the version.",
    "--help  Print this help.",
    nullptr};

void stdout_text(const char *text)
{
    if (callbacks && callbacks->write_stdout)
        callbacks->write_stdout(text);
    else
        std::fputs(text, stdout);
}

// ferror catches a failure of an earlier write, and the flush brings out one that is still waiting
// in the buffer.
void check_output(FILE *stream)
{
    if (std::ferror(stream) || std::fflush(stream) != 0)
        fatal("write error");
}

// The text goes out either piece by piece through the caller's callback or straight to stdout. The
// two branches must be kept in step when the wording changes.
void usage()
{
    if (callbacks && callbacks->write_stdout) {
        stdout_text("Usage: ");
        stdout_text(diff_program_name);
        stdout_text(" [OPTION]... FILE1 FILE2\n\n");
        for (const char *const *p = option_help; *p; p++) {
            stdout_text("  ");
            stdout_text(*p);
            stdout_text("\n");
        }
        stdout_text("\nIf FILE1 or FILE2 is `-', read standard input.\n");
    } else {
        std::printf("Usage: %s [OPTION]... FILE1 FILE2\n\n", diff_program_name);
        for (const char *const *p = option_help; *p; p++)
            std::printf("  %s\n", *p);
        std::printf("\nIf FILE1 or FILE2 is `-', read standard input.\n");
    }
}

// Returns the exit status for trouble, so that run can return it directly. A null reason means the
// complaint has already been made.
int try_help(const char *reason)
{
    if (reason)
        diff_error("%s", reason, nullptr);
    diff_error("Try `%s --help' for more information.", diff_program_name, nullptr);
    return 2;
}

// OUTPUT_NORMAL doubles as "no style chosen yet". Repeating a style is accepted; a different one
// is reported and then takes effect.
void specify_style(output_style_t style)
{
    if (output_style != OUTPUT_NORMAL && output_style != style)
        diff_error("conflicting specifications of output style", nullptr, nullptr);
    output_style = style;
}

// Returns nonzero when a different format was there before. The texts are compared, not the
// pointers, so giving the same format twice is no conflict. Only the pointer is stored, so value
// must live as long as the run.
int specify_format(const char **var, const char *value)
{
    int err = *var ? std::strcmp(*var, value) : 0;
    *var = value;
    return err;
}

// Accepts decimal digits only, with no sign or blanks, and returns -1 for anything else, leaving
// *out as it was. An empty string gives 0.
int ck_atoi(const char *str, int *out)
{
    long v = 0;
    for (const char *p = str; *p; p++) {
        if (*p < '0' || *p > '9')
            return -1;
        v = v * 10 + (*p - '0');
        // Checked after every digit, so v stays small enough for the next multiplication:
        // 2147483647 passes and 2147483648 is refused.
        if (v > 0x7fffffff)
            return -1;
    }
    *out = (int)v;
    return 0;
}

// A pattern that does not compile ends the run: matching it later could
// only go wrong.
void add_regexp(regexp_list **reglist, const char *pattern)
{
    auto r = std::make_unique<regexp_list>();
    // One byte for each possible byte value, as the regex library expects. It must come from
    // malloc because regfree releases it.
    r->buf.fastmap = static_cast<char *>(std::malloc(256));
    if (!r->buf.fastmap)
        throw std::bad_alloc();
    // The syntax is a global of the regex library, shared with the rest of the process, so it is
    // put back right after compiling, whether or not that worked.
    reg_syntax_t saved = re_syntax_options;
    re_syntax_options = RE_SYNTAX_EMACS;
    const char *m = re_compile_pattern(pattern, std::strlen(pattern), &r->buf);
    re_syntax_options = saved;
    if (m) {
        // The unique_ptr would free only the node, so the pattern's own memory is released before
        // the run is abandoned.
        regfree(&r->buf);
        diff_error("%s: %s", pattern, m);
        diff_abort_run();
    }
    // New patterns go to the front. Ownership passes from the unique_ptr to the list here, to be
    // freed by free_regexp_list.
    r->next = *reglist;
    *reglist = r.release();
}

// Puts a blank before every word, the first included, so the result can be appended directly to a
// command name.
std::string option_list(char **optionvec, int count)
{
    std::string result;
    for (int i = 0; i < count; i++) {
        result += ' ';
        result += optionvec[i];
    }
    return result;
}

// Words that fit after "is a" in the message about two files of different kinds.
const char *filetype(const struct stat *st)
{
    if (S_ISREG(st->st_mode))
        return st->st_size == 0 ? "regular empty file" : "regular file";
    if (S_ISDIR(st->st_mode))
        return "directory";
    if (S_ISBLK(st->st_mode))
        return "block special file";
    if (S_ISCHR(st->st_mode))
        return "character special file";
    if (S_ISFIFO(st->st_mode))
        return "fifo";
    if (S_ISSOCK(st->st_mode))
        return "socket";
    return "weird file";
}

// getopt's own complaint, delivered through the library's channel.
void report_bad_option(int argc, char **argv, const char *opts)
{
    const char *word = optind > 0 && optind <= argc ? argv[optind - 1] : "";
    if (std::strncmp(word, "--", 2) == 0) {
        std::string name(word, std::strcspn(word, "="));
        // For a long option optopt is 0 when the name is unknown and the option's own value
        // otherwise. A known name is then wrong in one of two ways, and an "=" in the word shows
        // that an argument was given where none is allowed.
        if (optopt && std::strchr(word, '='))
            diff_error("option '%s' doesn't allow an argument", name.c_str(), nullptr);
        else if (optopt)
            diff_error("option '%s' requires an argument", name.c_str(), nullptr);
        else
            diff_error("unrecognized option '%s'", name.c_str(), nullptr);
        return;
    }
    char letter[2] = {(char)optopt, 0};
    // The test for zero is needed because strchr would find the terminator of opts, and p[1] would
    // then lie beyond the string.
    const char *p = optopt ? std::strchr(opts, optopt) : nullptr;
    if (p && p[1] == ':')
        diff_error("option requires an argument -- '%s'", letter, nullptr);
    else
        diff_error("invalid option -- '%s'", letter, nullptr);
}

// Descriptors opened for one pair, closed however the comparison ends
// (standard input belongs to the caller and is never closed).
struct pair_descriptors {
    // -1 means nothing to close. Both slots can hold the same descriptor when one file stands on
    // both sides, hence the comparisons that keep it from being closed twice.
    int fd[2] = {-1, -1};
    ~pair_descriptors()
    {
        if (fd[0] >= 0)
            close(fd[0]);
        if (fd[1] >= 0 && fd[1] != fd[0])
            close(fd[1]);
    }
    // Closes what was opened; 0, or -1 with errno set for the first failure,
    // whose index goes to *which.
    int close_all(int *which)
    {
        int r = 0;
        for (int i = 0; i < 2; i++) {
            if (fd[i] >= 0 && !(i == 1 && fd[1] == fd[0]) && close(fd[i]) != 0 && r == 0) {
                r = -1;
                *which = i;
            }
        }
        // Cleared even after a failed close, so that the destructor does not close the same
        // numbers again.
        fd[0] = fd[1] = -1;
        return r;
    }
};

// An inode number is unique only within its device, so both must agree.
int same_file(const struct stat *a, const struct stat *b)
{
    return a->st_ino == b->st_ino && a->st_dev == b->st_dev;
}

// Everything of diff_run after the callbacks are stored and the state reset.
int run(int argc, char **argv, const char *out)
{
    // prev is the option returned just before this one, which lets the digits of a number be told
    // from a second number.
    int c, prev = -1;
    int width = 130;
    int show_c_function = 0;

    while ((c = getopt_long(argc, argv, shortopts, longopts, nullptr)) != -1) {
        switch (c) {
        case '0':
        case '1':
        case '2':
        case '3':
        case '4':
        case '5':
        case '6':
        case '7':
        case '8':
        case '9':
            // A digit right after another digit extends the number: -12 sets context to 1, then to
            // 1 * 10 + 2 = 12. A digit after some other option starts a number, which is allowed
            // only while context is still -1.
            if ('0' <= prev && prev <= '9') {
                // The largest value let through is 214748363, which becomes at most 2147483639
                // with another digit and still fits an int.
                if (context > 0x7fffffff / 10 - 1)
                    fatal("invalid context length argument");
                context = context * 10 + (c - '0');
            } else if (context >= 0) {
                fatal("context length specified twice");
            } else {
                context = c - '0';
            }
            break;
        case 'a': always_text_flag = 1; break;
        case 'b':
            ignore_space_change_flag = 1;
            ignore_some_changes = 1;
            ignore_some_line_changes = 1;
            break;
        case 'B':
            ignore_blank_lines_flag = 1;
            ignore_some_changes = 1;
            break;
        case 'C':
        case 'U':
            // optarg is null for a bare --context or --unified, whose argument is optional; the
            // default is then left to the end of the scan. The short -C and -U always bring one.
            if (optarg) {
                if (context >= 0)
                    fatal("context length specified twice");
                if (ck_atoi(optarg, &context))
                    fatal("invalid context length argument");
            }
            specify_style(c == 'C' ? OUTPUT_CONTEXT : OUTPUT_UNIFIED);
            break;
        case 'c': specify_style(OUTPUT_CONTEXT); break;
        case 'u': specify_style(OUTPUT_UNIFIED); break;
        case 'd': no_discards = 1; break;
        case 'D': {
            // One format builds four strings: each %c is given 0 and so writes a terminator
            // between them. They come out in the order old, new, unchanged, changed, matching the
            // indices of group_format.
            static const char C_ifdef_group_formats[] =
                "#ifndef %s\n%%<#endif /* not %s */\n%c#ifdef %s\n%%>#endif /* %s */\n%c%%=%c"
                "#ifndef %s\n%%<#else /* %s */\n%%>#endif /* %s */\n";
            // The name appears seven times, and the fixed text with its four terminators takes 99
            // bytes; a name of 5 letters needs 7 * 5 + 99 = 134.
            size_t size = 7 * std::strlen(optarg) + 99;
            auto buf = std::make_unique<char[]>(size);
            std::snprintf(buf.get(), size, C_ifdef_group_formats, optarg, optarg, 0, optarg, optarg,
                          0, 0, optarg, optarg, optarg);
            const char *b = buf.get();
            int err = 0;
            for (int i = 0; i < 4; i++) {
                err |= specify_format(&group_format[i], b);
                // Steps over the string and its terminator to the next of the four.
                b += std::strlen(b) + 1;
            }
            // Moving the unique_ptr does not move the characters, so the pointers just stored in
            // group_format stay valid.
            run_buffers.push_back(std::move(buf));
            if (err)
                diff_error("conflicting #ifdef formats", nullptr, nullptr);
            specify_style(OUTPUT_IFDEF);
            break;
        }
        case 'e': specify_style(OUTPUT_ED); break;
        case 'f': specify_style(OUTPUT_FORWARD_ED); break;
        case 'F': add_regexp(&function_regexp_list, optarg); break;
        case 'h': break;
        case 'H': heuristic = 1; break;
        case 'i':
            ignore_case_flag = 1;
            ignore_some_changes = 1;
            ignore_some_line_changes = 1;
            break;
        case 'I':
            add_regexp(&ignore_regexp_list, optarg);
            ignore_some_changes = 1;
            break;
        case 'l':
            paginate_flag = 1;
            // Paginating runs `pr' as a child. If the caller had SIGCHLD ignored, the child would
            // be reaped by the system and its exit status could not be collected.
            signal(SIGCHLD, SIG_DFL);
            break;
        case 'L':
            // The first label goes to the first file and the second to the second, in the order
            // given.
            if (!file_label[0])
                file_label[0] = optarg;
            else if (!file_label[1])
                file_label[1] = optarg;
            else
                fatal("too many file label options");
            break;
        case 'n': specify_style(OUTPUT_RCS); break;
        case 'N': entire_new_file_flag = 1; break;
        case 'p':
            show_c_function = 1;
            // Takes any line that starts with a letter, an underscore or a dollar sign as a
            // heading. The style is settled only after the scan, since -u may still follow.
            add_regexp(&function_regexp_list, "^[_a-zA-Z$]");
            break;
        case 'P': unidirectional_new_file_flag = 1; break;
        case 'q': no_details_flag = 1; break;
        case 'r': recursive = 1; break;
        case 's': print_file_same_flag = 1; break;
        case 'S': dir_start_file = optarg; break;
        case 't': tab_expand_flag = 1; break;
        case 'T': tab_align_flag = 1; break;
        case 'v':
            if (callbacks && callbacks->write_stdout) {
                stdout_text("diff - Qel tallyset version ");
                stdout_text(diff_version_string);
                stdout_text("\n");
            } else {
                std::printf("diff - Qel tallyset version %s\n", diff_version_string);
            }
            // Ends the run at once: operands are not checked and no output file is opened.
            return 0;
        case 'w':
            ignore_all_space_flag = 1;
            ignore_some_changes = 1;
            ignore_some_line_changes = 1;
            break;
        case 'x': add_exclude(optarg); break;
        case 'X':
            // The patterns come from a file, so a failure here is a system error and is reported
            // with the file's name.
            if (add_exclude_file(optarg) != 0)
                pfatal_with_name(optarg);
            break;
        case 'y': specify_style(OUTPUT_SDIFF); break;
        case 'W':
            // The zero test also turns away an empty argument, which ck_atoi reads as 0.
            if (ck_atoi(optarg, &width) || width <= 0)
                fatal("column width must be a positive integer");
            break;
        case BINARY_OPTION: break;
        case LEFT_COLUMN_OPTION: sdiff_left_only = 1; break;
        case SUPPRESS_COMMON_LINES_OPTION: sdiff_skip_common_lines = 1; break;
        case SDIFF_MERGE_ASSIST_OPTION:
            specify_style(OUTPUT_SDIFF);
            sdiff_help_sdiff = 1;
            break;
        case OLD_LINE_FORMAT_OPTION:
        case NEW_LINE_FORMAT_OPTION:
        case UNCHANGED_LINE_FORMAT_OPTION:
            specify_style(OUTPUT_IFDEF);
            // The option values are consecutive, so the difference is the index: OLD gives 0, NEW
            // gives 1, UNCHANGED gives 2.
            if (specify_format(&line_format[c - OLD_LINE_FORMAT_OPTION], optarg))
                diff_error("conflicting line format", nullptr, nullptr);
            break;
        case LINE_FORMAT_OPTION: {
            specify_style(OUTPUT_IFDEF);
            int err = 0;
            // Sets all three line formats; err collects any conflict so that it is reported once,
            // not three times.
            for (int i = 0; i < 3; i++)
                err |= specify_format(&line_format[i], optarg);
            if (err)
                diff_error("conflicting line format", nullptr, nullptr);
            break;
        }
        case OLD_GROUP_FORMAT_OPTION:
        case NEW_GROUP_FORMAT_OPTION:
        case UNCHANGED_GROUP_FORMAT_OPTION:
        case CHANGED_GROUP_FORMAT_OPTION:
            specify_style(OUTPUT_IFDEF);
            // Same subtraction as for the line formats, with a fourth value for changed groups at
            // index 3.
            if (specify_format(&group_format[c - OLD_GROUP_FORMAT_OPTION], optarg))
                diff_error("conflicting group format", nullptr, nullptr);
            break;
        case HORIZON_LINES_OPTION:
            if (ck_atoi(optarg, &horizon_lines) || horizon_lines < 0)
                fatal("horizon must be a nonnegative integer");
            break;
        case HELP_OPTION:
            usage();
            // stdout was written directly only when no callback took the text, so only then is
            // there a stream to check.
            if (!(callbacks && callbacks->write_stdout))
                check_output(stdout);
            return 0;
        default: report_bad_option(argc, argv, shortopts); return try_help(nullptr);
        }
        prev = c;
    }

    // getopt_long has moved the operands behind the options, so exactly two words must remain from
    // optind on.
    if (argc - optind != 2)
        return try_help(argc - optind < 2 ? "missing operand" : "extra operand");

    {
        // Side-by-side geometry.
        unsigned tabsize = tab_expand_flag ? 1 : 8;
        unsigned w = (unsigned)width;
        // The right column starts at a multiple of the tab size, near the middle, with room for
        // the mark between the columns. For width 130 and tabs of 8: (130 + 8 + 3) / 16 * 8 = 64,
        // and half is the smaller of 61 and 66, so 61. With -t the tab size is 1, giving an offset
        // of 67 and a half of 63.
        unsigned off = (w + tabsize + 3) / (2 * tabsize) * tabsize;
        int half = (int)(off - 3) < (int)(w - off) ? (int)off - 3 : (int)(w - off);
        // Very narrow widths can make half negative. A width of 1 gives off 0 and half -3, so the
        // half width becomes 0 and the second column is placed at the full width.
        sdiff_half_width = half > 0 ? (unsigned)half : 0;
        sdiff_column2_offset = sdiff_half_width ? off : w;
    }

    // -p alone implies context output, while -u keeps its own style. Any other style given along
    // with it is reported as a conflict.
    if (show_c_function && output_style != OUTPUT_UNIFIED)
        specify_style(OUTPUT_CONTEXT);

    // Runs after the style is final. A context length given with a style that has none is dropped
    // to 0; -1 still standing means the default of 3.
    if (output_style != OUTPUT_CONTEXT && output_style != OUTPUT_UNIFIED)
        context = 0;
    else if (context == -1)
        context = 3;

    // The order of these steps counts. The old and new groups borrow the unchanged format only if
    // the user gave one, so its own default comes after them, and the changed group is joined from
    // the old and new ones last. With no group formats given the result is "%<", "%>", "%=" and
    // "%<%>".
    if (output_style == OUTPUT_IFDEF) {
        for (int i = 0; i < 3; i++)
            if (!line_format[i])
                line_format[i] = "%l\n";
        if (!group_format[OLD])
            group_format[OLD] = group_format[UNCHANGED] ? group_format[UNCHANGED] : "%<";
        if (!group_format[NEW])
            group_format[NEW] = group_format[UNCHANGED] ? group_format[UNCHANGED] : "%>";
        if (!group_format[UNCHANGED])
            group_format[UNCHANGED] = "%=";
        if (!group_format[CHANGED]) {
            std::string both = std::string(group_format[OLD]) + group_format[NEW];
            auto buf = std::make_unique<char[]>(both.size() + 1);
            std::memcpy(buf.get(), both.c_str(), both.size() + 1);
            group_format[CHANGED] = buf.get();
            run_buffers.push_back(std::move(buf));
        }
    }

    // True when identical files would print nothing, which lets compare_files skip reading a file
    // that is compared with itself. Merged output normally prints common lines, unless the
    // unchanged group or its lines are formatted to nothing; side-by-side prints them unless they
    // are suppressed.
    no_diff_means_no_output =
        output_style == OUTPUT_IFDEF
            ? (!*group_format[UNCHANGED] ||
               (std::strcmp(group_format[UNCHANGED], "%=") == 0 && !*line_format[UNCHANGED]))
        : output_style == OUTPUT_SDIFF ? sdiff_skip_common_lines
                                       : 1;

    {
        // Covers argv[1] up to the first operand. For "diff -r -u a b" optind is 3, so two words
        // give " -r -u".
        std::string sw = option_list(argv + 1, optind - 1);
        switch_string = static_cast<char *>(std::malloc(sw.size() + 1));
        if (!switch_string)
            throw std::bad_alloc();
        std::memcpy(switch_string, sw.c_str(), sw.size() + 1);
    }

    run_output output;
    if (int status = output.open(out, "could not open output file"))
        return status;

    // Null directories and depth 0 mark the operands from the command line, which compare_files
    // treats differently from entries found inside a directory.
    int val = compare_files(nullptr, argv[optind], nullptr, argv[optind + 1], 0);

    // Messages held back during the comparison have to go out before the output is finished.
    print_message_queue();
    std::free(switch_string);
    // release_run_state frees this pointer too, so it must not keep the old address.
    switch_string = nullptr;
    output.finish(check_output);
    return val;
}

} // namespace

// Gives every option its starting value, so that a run does not inherit settings from the one
// before it in the same process.
void initialize_main(int *argcp, char ***argvp)
{
    (void)argcp;
    // Must come first: the owned pointers are freed here, before the assignments below overwrite
    // anything.
    release_run_state();
    output_style = OUTPUT_NORMAL;
    context = -1;
    file_label[0] = file_label[1] = nullptr;
    // Falls back to a fixed name when argv is null or its first word is.
    diff_program_name = (*argvp && (*argvp)[0]) ? (*argvp)[0] : "diff";
    outfile = nullptr;
    recursive = no_discards = no_diff_means_no_output = always_text_flag = 0;
    horizon_lines = 0;
    ignore_space_change_flag = ignore_all_space_flag = ignore_blank_lines_flag = 0;
    ignore_some_line_changes = ignore_some_changes = ignore_case_flag = 0;
    no_details_flag = print_file_same_flag = tab_align_flag = tab_expand_flag = 0;
    dir_start_file = nullptr;
    entire_new_file_flag = unidirectional_new_file_flag = paginate_flag = 0;
    for (auto &g : group_format)
        g = nullptr;
    for (auto &l : line_format)
        l = nullptr;
    sdiff_help_sdiff = sdiff_left_only = sdiff_skip_common_lines = 0;
    sdiff_half_width = sdiff_column2_offset = 0;
    heuristic = 0;
    files[0] = file_data{};
    files[1] = file_data{};
}

// Called both at the start and at the end of a run, so each step must bear being repeated. Group
// formats may point into run_buffers, and initialize_main resets them after this call.
void release_run_state()
{
    free_regexp_list(&function_regexp_list);
    free_regexp_list(&ignore_regexp_list);
    run_buffers.clear();
    std::free(switch_string);
    switch_string = nullptr;
    clear_excludes();
    clear_message_queue();
    release_pair_state();
    reset_output_state();
}

// Compares one pair and returns 0 for no differences, 1 for differences and 2 for trouble. A null
// name means the file is missing on that side. diff_dirs receives this function as its callback,
// so entries of directories come back through here with a depth above 0.
int compare_files(const char *dir0, const char *name0, const char *dir1, const char *name1,
                  int depth)
{
    // A missing side is compared as empty only with -N, or with -P when the first side is the
    // missing one. Otherwise the pair is settled with a message.
    if (!((name0 && name1) || (unidirectional_new_file_flag && name1) || entire_new_file_flag)) {
        const char *name = name0 ? name0 : name1;
        const char *dir = name0 ? dir0 : dir1;
        message("Only in %s: %s\n", dir, name);
        return 1;
    }

    file_data inf[2];
    pair_descriptors opened;
    // Until a file is opened, desc says what is known: -2 for a file still to be opened, -1 for a
    // missing one. 0 stands for standard input.
    inf[0].desc = name0 ? -2 : -1;
    inf[1].desc = name1 ? -2 : -1;
    // The missing side borrows the other name, so that it still has a path to show in headers and
    // messages.
    if (!name0)
        name0 = name1;
    if (!name1)
        name1 = name0;

    // inf[].name points into these strings, so they have to stay in scope until the comparison is
    // over.
    std::string path0 = dir0 ? dir_file_pathname(dir0, name0) : std::string();
    std::string path1 = dir1 ? dir_file_pathname(dir1, name1) : std::string();
    inf[0].name = dir0 ? path0.c_str() : name0;
    inf[1].name = dir1 ? path1.c_str() : name1;

    int failed = 0;
    for (int i = 0; i <= 1; i++) {
        if (inf[i].desc == -1)
            continue;
        int stat_result;
        // Equal names need no second stat. For "-" on both sides this also avoids adjusting the
        // size of standard input twice.
        if (i && std::strcmp(inf[i].name, inf[0].name) == 0) {
            inf[i].stat = inf[0].stat;
            if (inf[0].desc == 0)
                inf[i].desc = 0;
            stat_result = 0;
        } else if (std::strcmp(inf[i].name, "-") == 0) {
            inf[i].desc = STDIN_FILENO;
            stat_result = fstat(STDIN_FILENO, &inf[i].stat);
            // A redirected file may already have been partly read, so only the rest counts: size
            // 100 at offset 30 leaves 70, and an offset past the end leaves 0. The time becomes
            // the current one.
            if (stat_result == 0 && S_ISREG(inf[i].stat.st_mode)) {
                off_t pos = lseek(STDIN_FILENO, 0, SEEK_CUR);
                if (pos == -1) {
                    stat_result = -1;
                } else {
                    if (pos <= inf[i].stat.st_size)
                        inf[i].stat.st_size -= pos;
                    else
                        inf[i].stat.st_size = 0;
                    inf[i].stat.st_mtime = std::time(nullptr);
                }
            }
        } else {
            stat_result = stat(inf[i].name, &inf[i].stat);
        }
        if (stat_result != 0) {
            perror_with_name(inf[i].name);
            failed = 1;
        } else {
            inf[i].dir_p = S_ISDIR(inf[i].stat.st_mode) && inf[i].desc != 0;
            // A missing side takes on the kind of the existing one, so that a new directory is
            // matched with a directory and a new file with a file.
            if (inf[1 - i].desc == -1) {
                inf[1 - i].dir_p = inf[i].dir_p;
                inf[1 - i].stat.st_mode = inf[i].stat.st_mode;
            }
        }
    }

    // Declared outside the block because inf[dir_arg].name goes on pointing into it.
    std::string inner;
    if (!failed && depth == 0 && inf[0].dir_p != inf[1].dir_p) {
        // One operand is a directory: compare the file of the same name in it.
        int fnm_arg = inf[0].dir_p;
        // dir_p is used as an index: if inf[0] is the directory, the plain file is inf[1].
        // Comparing src/a.c with lib looks up lib/a.c.
        int dir_arg = 1 - fnm_arg;
        const char *fnm = inf[fnm_arg].name;
        const char *slash = std::strrchr(fnm, '/');
        // Standard input has no name to look up in the directory.
        if (std::strcmp(fnm, "-") == 0)
            fatal("can't compare - to a directory");
        inner = dir_file_pathname(inf[dir_arg].name, slash ? slash + 1 : fnm);
        inf[dir_arg].name = inner.c_str();
        if (stat(inner.c_str(), &inf[dir_arg].stat) != 0) {
            perror_with_name(inner.c_str());
            failed = 1;
        } else {
            inf[dir_arg].dir_p = S_ISDIR(inf[dir_arg].stat.st_mode);
        }
    }

    int val;
    int same_files = 0;
    if (failed) {
        val = 2;
    } else if ((same_files = inf[0].desc != -1 && inf[1].desc != -1 &&
                             same_file(&inf[0].stat, &inf[1].stat)) &&
               no_diff_means_no_output) {
        val = 0;
    } else if (inf[0].dir_p && inf[1].dir_p) {
        if (output_style == OUTPUT_IFDEF)
            fatal("-D option not supported with directories");
        // Two directories named by the user are always compared; those found inside them only with
        // -r.
        if (depth > 0 && !recursive) {
            message("Common subdirectories: %s and %s\n", inf[0].name, inf[1].name);
            val = 0;
        } else {
            val = diff_dirs(inf, compare_files, depth);
        }
    } else if ((inf[0].dir_p || inf[1].dir_p) ||
               (depth > 0 && (!S_ISREG(inf[0].stat.st_mode) || !S_ISREG(inf[1].stat.st_mode)))) {
        if (inf[0].desc == -1 || inf[1].desc == -1) {
            // A directory that exists on one side only can still be walked, each entry being
            // compared with nothing, provided -r is given and the missing side counts as empty.
            if ((inf[0].dir_p || inf[1].dir_p) && recursive &&
                (entire_new_file_flag || (unidirectional_new_file_flag && inf[0].desc == -1))) {
                val = diff_dirs(inf, compare_files, depth);
            } else {
                const char *dir = inf[0].desc == -1 ? dir1 : dir0;
                // The existing side supplies the directory. name0 serves for both, as a missing
                // side has borrowed the other's name.
                message("Only in %s: %s\n", dir, name0);
                val = 1;
            }
        } else {
            message5("File %s is a %s while file %s is a %s\n", inf[0].name, filetype(&inf[0].stat),
                     inf[1].name, filetype(&inf[1].stat));
            val = 1;
        }
    } else if (no_details_flag && !ignore_some_changes &&
               inf[0].stat.st_size != inf[1].stat.st_size &&
               (inf[0].desc == -1 || S_ISREG(inf[0].stat.st_mode)) &&
               (inf[1].desc == -1 || S_ISREG(inf[1].stat.st_mode))) {
        message("Files %s and %s differ\n", inf[0].name, inf[1].name);
        val = 1;
    } else {
        if (inf[0].desc == -2) {
            if ((inf[0].desc = open(inf[0].name, O_RDONLY)) < 0) {
                perror_with_name(inf[0].name);
                failed = 1;
            }
            opened.fd[0] = inf[0].desc;
        }
        // Tried even if the first open failed, so that both errors are reported in one go.
        if (inf[1].desc == -2) {
            if (same_files && inf[0].desc >= 0) {
                inf[1].desc = inf[0].desc;
            } else if ((inf[1].desc = open(inf[1].name, O_RDONLY)) < 0) {
                perror_with_name(inf[1].name);
                failed = 1;
            }
            opened.fd[1] = inf[1].desc;
        }
        val = failed ? 2 : diff_2_files(inf, depth);

        int which = 0;
        // A failing close turns any result into trouble. It is done here and not left to the
        // destructor, which has no way to report it.
        if (opened.close_all(&which) != 0) {
            perror_with_name(inf[which].name);
            val = 2;
        }
    }

    // Directories are left out of the -s message even when they compare equal.
    if (val == 0 && !inf[0].dir_p) {
        if (print_file_same_flag)
            message("Files %s and %s are identical\n", inf[0].name, inf[1].name);
    } else {
        // Brings out what this pair produced before the next one starts.
        flush_output();
    }
    return val;
}

} // namespace difflib

const char diff_version_string[] = "1.0";

// Returns the exit status in every case handled here, so fatal errors end the run but not the
// calling process.
int diff_run(int argc, char **argv, const char *out, const struct diff_callbacks *callbacks_arg)
{
    using namespace difflib;
    // Stored before anything else, since the functions that report errors and print text look at
    // it.
    callbacks = callbacks_arg;
    initialize_main(&argc, &argv);

    // The option scan starts afresh and leaves the caller's scan as it was;
    // getopt's own messages are replaced by the library's.
    int saved_optind = optind, saved_opterr = opterr;
    // 0 rather than 1 makes the GNU getopt start over completely, forgetting any place inside a
    // word where an earlier scan stopped.
    optind = 0;
    opterr = 0;
    int val;
    try {
        val = run(argc, argv, out);
    } catch (const diff_abort &a) {
        val = a.status;
    } catch (const std::bad_alloc &) {
        diff_error("memory exhausted", nullptr, nullptr);
        val = 2;
    } catch (const std::length_error &) {
        diff_error("memory exhausted", nullptr, nullptr);
        val = 2;
    }
    if (outfile && outfile != stdout)
        outfile = nullptr;
    // Done after the catch blocks because an exception skips the cleanup at the end of run.
    release_run_state();
    optind = saved_optind;
    opterr = saved_opterr;
    return val;
}
