#pragma once
// What log.cpp (options, requests, the start of the walk) and log_report.cpp
// (the per-file report) share: the parsed selection of one run and its
// resolution against one archive. Nothing outside the log command uses it.

#include "hash.h"
#include "rcs.h"
#include "records.h"

// One -r item as typed. Both strings are owned by the item and never shared.
struct option_revlist {
    struct option_revlist *next;
    char *first;    // text before the colon (or the whole item), NULL when empty
    char *last;     // text after ":" or "::", NULL when empty; for an item
                    // without a colon a second copy of first
    int branchhead; // the item had no colon and ended in '.' (removed)
    int inclusive;  // 0 when the separator was "::"
};

// One -d item. New items go to the front of their chain.
struct datelist {
    struct datelist *next;
    char *start;   // the earlier end of a range (archive form); for a single
                   // date the date of the revision picked in the current file
    char *end;     // the later end, or the single date (archive form)
    int inclusive; // the operator was followed by '='
};

// The parsed options of one log or rlog run; the callerdat of the walk.
struct log_data {
    int nameonly;                    // -R
    int header;                      // -h
    int long_header;                 // -t
    int notags;                      // -N (cleared again by -n)
    int default_branch;              // -b
    int sup_header;                  // -S
    struct option_revlist *revlist;  // -r items in command-line order
    struct datelist *datelist;       // -d ranges, last typed first
    struct datelist *singledatelist; // -d single dates, last typed first
    List *statelist;                 // -s states (keys)
    List *authorlist;                // -w logins (keys); "@@MYSELF" is the caller
};

// One -r item resolved against one archive; built per file.
struct revlist {
    struct revlist *next;
    char *first; // numeric revision or branch, NULL when unresolvable
    char *last;
    int fields;    // fields of first after adjustment; 0 selects nothing
    int inclusive; // 0 when first itself is excluded
};

// The closure of the walks over one archive's revisions.
struct log_data_and_rcs {
    struct log_data *log_data;
    struct revlist *revlist;
    RCSNode *rcs;
};

// 1 while the running command is rlog (set at the start of every run).
extern int is_rlog;

// ---- Options and the walk (log.cpp) ----

// The items of one -r argument (NULL is taken as ""), split at ',', in
// order. Free each item with its strings.
struct option_revlist *log_parse_revlist(const char *argstring);
// Pushes the items of one -d argument (split at ';') onto the front of
// data's datelist (ranges) or singledatelist; open ends are filled in.
// An unparsable date is fatal.
void log_parse_date(struct log_data *data, const char *argstring);
// Adds the ','-separated words of argstring to *plist (made when NULL);
// a word already there is kept once.
void log_parse_list(List **plist, const char *argstring);
// The walk's directory procedure: "Logging %s" unless quiet; a directory
// that does not exist is skipped.
Dtype log_dirproc(void *callerdat, const char *dir, const char *repository, const char *update_dir,
                  List *entries);

// ---- The report (log_report.cpp) ----

// The walk's per-file procedure; callerdat is the run's struct log_data.
// 0, or 1 for a file nothing is known about.
int log_fileproc(void *callerdat, struct file_info *finfo);
// The -r items (and -b) resolved against rcs; baserev is the working
// file's revision or NULL. NULL when nothing was asked for. Free the chain
// with log_free_revlist. Messages for items that resolve to nothing.
struct revlist *log_expand_revlist(RCSNode *rcs, const char *baserev,
                                   struct option_revlist *revlist, int default_branch);
void log_free_revlist(struct revlist *revlist);
// 1 when vnode meets the states, logins, dates and the resolved items.
int log_version_requested(struct log_data *log_data, struct revlist *revlist, RCSNode *rcs,
                          RCSVers *vnode);
// Compares the first len fields of two revision numbers numerically: <0, 0,
// >0. An exhausted v1 compares greater, an exhausted v2 smaller.
int version_compare(const char *v1, const char *v2, int len);
// Prints ver's block when it is selected; trunk tells how its line counts
// are found.
void log_version(struct log_data *log_data, struct revlist *revlist, RCSNode *rcs, RCSVers *ver,
                 int trunk);
// Prints the branches below ver (its older trunk part first), and below
// those their own branches. Loops with an explicit stack: a long history
// costs no call depth.
void log_tree(struct log_data *log_data, struct revlist *revlist, RCSNode *rcs, const char *ver);
// Prints the branch that starts at ver, newest revision first.
void log_abranch(struct log_data *log_data, struct revlist *revlist, RCSNode *rcs, const char *ver);
