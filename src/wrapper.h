#pragma once
// Wrapper rules: per-file-name settings chosen by a wildcard pattern (fnmatch,
// no flags) on the file's name: the keyword-expansion mode that new archives
// get (typically "b") and whether updates merge into the file or replace it.
// Rules come from ZUBROOT/zubwrappers, ~/.zubwrappers, $ZUBWRAPPERS, -W
// options and the server (permanent, in the order added), and from the
// directory being processed (its .zubwrappers: temporary, dropped when the
// next wrappers file is read). The first matching rule in that order
// decides.
//
// A rule line is "pattern -k 'mode' -m 'COPY'"; a line starting with "#" is
// a comment. Conversion filters (-t, -f) are refused: a rule never has one,
// so files are always stored and checked out as they are.

#include "rcs_callbacks.h" // WrapMergeHas

// How updates treat a file.
enum WrapMergeMethod { WRAP_MERGE = 0, WRAP_COPY = 1 };


// One rule. Its strings come from xmalloc and belong to the rule list once
// the rule is added.
struct WrapperEntry {
    char *wildCard;       // the file-name pattern
    char *tozubFilter;    // always NULL: filters are refused
    char *fromzubFilter;  // always NULL: filters are refused
    char *rcsOption;      // keyword mode without "-k", or NULL for the default "kv"
    WrapMergeMethod mergeMethod;
};

// Loads the permanent rules once per process (later calls do nothing):
// ZUBROOT/zubwrappers of a local current root, ~/.zubwrappers, then
// $ZUBWRAPPERS as one rule line.
void wrap_setup();
// Drops every temporary rule, then adds each line of file (temporary with
// temp set). A missing file adds nothing; other failures give non-fatal
// messages and keep the rules read.
void wrap_add_file(const char *file, int temp);
// Parses one rule line and adds its rule (temporary with isTemp set). NULL,
// comments and blank lines add nothing. A -t or -f with a value is fatal.
// line is not changed.
void wrap_add(const char *line, int isTemp);
// Adds *e's rule: a permanent one after the last permanent rule, a temporary
// one at the end. The list takes over e's strings; *e stays the caller's.
void wrap_add_entry(const WrapperEntry *e, int temp);

// For the first rule matching name: 1 when it has the asked part (a filter,
// or a keyword mode other than the default), else 0; 0 when none matches.
// WRAP_TOZUB and WRAP_FROMZUB therefore always give 0.
int wrap_name_has(const char *name, WrapMergeHas has);
// The keyword mode of the first rule matching filename ("-k" in front with
// asflag), or NULL when none matches or it has the default mode. Caller frees.
char *wrap_rcsoption(const char *filename, int asflag);
// 1 when the first rule matching fileName says updates never merge it.
int wrap_merge_is_copy(const char *fileName);
// The name of a filtered copy of fileName for the repository; always NULL
// (no rule has a filter), so the caller uses the file itself.
char *wrap_tozub_process_file(const char *fileName);
// Would filter a checked-out file in place; nothing, as no rule has a filter.
void wrap_fromzub_process_file(const char *fileName);

// Client: sends every rule to the server as "-W" arguments
// ("Argument -W\nArgument PATTERN -k 'MODE'\n"). A COPY rule first gives a
// warning: the merge method is not sent.
void wrap_send();
// Server: iterates over the rules (first_call_p set: from the first one).
// *line gets a new string "PATTERN -k 'MODE'" ("kv" for the default), or
// NULL after the last rule. The caller frees each string.
void wrap_unparse_rcs_options(char **line, int first_call_p);
