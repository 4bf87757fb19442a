#pragma once
// Log messages and the hook programs around them: the change-list text, the
// editor run with its rcsinfo template and its question, verification by
// the verifymsg program, the editinfo program, and the loginfo filters.
// Used by commit, import and add. It reads the hook files of ZUBROOT
// through Parse_Info and runs programs; it checks nothing in itself.

#include <cstdio>

#include "hash.h"
#include "records.h"

// One changed file (or a title) of a change list. The list's nodes are of
// type UPDATE, keyed by the file name (or the title), with update_delproc
// (commit.h) as delete procedure.
struct logfile_info {
    Ctype type;    // T_MODIFIED, T_ADDED, T_REMOVED, or T_TITLE
    char *tag;     // sticky tag or vendor branch, or NULL
    char *rev_old; // revision before the change, or NULL
    char *rev_new; // revision after it, or NULL
};

// Writes the "Modified/Added/Removed Files:" text of changes to fp, each
// line starting with prefix.
void setup_tmpfile(FILE *fp, const char *prefix, List *changes);

// Gets or edits the log message in *messagep (malloc'ed or NULL). dir is
// shown in the template when not NULL or empty; repository is NULL exactly
// when the root is remote; changes may be NULL. Fatal on abort.
void do_editor(const char *dir, char **messagep, const char *repository, List *changes);

// Runs the verifymsg program for repository on *messagep, which it may
// replace. Fatal when the program fails.
void do_verify(char **messagep, const char *repository);

// Runs the loginfo filters for repository with the message, the optional
// status log (import) and the change list.
void Update_Logfile(const char *repository, const char *xmessage, FILE *xlogfp, List *xchanges);
