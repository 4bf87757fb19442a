#pragma once
// The administrative files of a repository's ZUBROOT directory: the table of
// files with the default texts that init writes, and mkmodules, which
// re-checks-out their plain copies from their archives after a commit into
// ZUBROOT. The init command itself is declared with the other commands in
// zub.h.
//
// Every administrative file F is kept as its archive F,v and a read-only plain
// copy F that the rest of the program reads; the copy a rebuild replaced stays
// as .#F. Nothing here takes a lock: the caller (commit or init) holds what
// it needs.

// One row of the table of administrative files.
struct admin_file {
    const char *filename;        // name in ZUBROOT; NULL ends the table
    const char *errormsg;        // NULL for modules (rebuilt first); else the
                                 // row is rebuilt by the table pass
    const char *const *contents; // NULL-terminated lines of the default text,
                                 // each ending in a newline; NULL: init writes none
};

// The table, in the order init writes and mkmodules rebuilds the files.
extern const admin_file admin_files[];

// Rebuilds the plain copies in dir (a repository's ZUBROOT): modules, every
// table row with an errormsg, then the files named in checkoutlist. Reports
// what cannot be checked out and keeps the old copy then. Changes into dir
// and back (failures fatal). Nothing under -n. Always 0.
int mkmodules(const char *dir);

// The helpers of mkmodules, working in the current directory.

// Creates a new empty file ".#N" (N counts up from the process id across
// calls) and returns its name. Caller removes the file and frees the name.
// Failures fatal.
char *make_tempfile();
// Checks the head of file,v out into temp with the archive's keyword mode.
// 0 on success (and always under -n); 1 silently when file,v does not exist;
// otherwise 1 after a message.
int checkout_file(const char *file, const char *temp);
// Installs temp as the plain copy real: mode 0444 plus the execute bits of
// real,v, the old real kept as .#real (a hard link, or a copy), then temp
// renamed over real, so that real never goes missing. When that rename fails
// the failure is reported, temp is removed and real stays as it was.
void rename_rcsfile(const char *temp, const char *real);
// The nearest directory at or above path that holds a directory ZUBROOT, or
// NULL. Caller frees.
char *in_repository(const char *path);
