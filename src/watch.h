#pragma once
// Watches, edits and notifications.
//
// A watched file is checked out read-only; users announce their intention
// to change it with edit (and withdraw it with unedit), which is recorded in
// the file's "_editors" attribute. Users who watch a file are listed in its
// "_watchers" attribute with the actions they want to hear of, and each
// notification runs the repository's notify filter once for every other
// watcher of that action. Both attributes live in the repository
// directory's attribute store (records.h); their lists are
// "user>value,user>value", a watcher's value being actions joined by "+":
// edit, unedit, commit and the temporary tedit, tunedit, tcommit, which
// come and go with the user's own edits.
//
// The working side journals each edit and unedit in ZUB/Notify, one line per
// event ("E" or "U", the file, then time, host and directory, and for "E"
// the temporary watches wanted, all tab-separated); delivery applies the
// journal under the tree's write locks, or hands it to the server for a
// remote root. Nothing here prints a report besides the editors and
// watchers listings, or takes locks outside the commands.
//
// The command functions edit, unedit, editors, watch and watchers are
// declared in zub.h.

// A change of the invoking user's watch actions. Callers zero-fill it and set
// what they need; every field is 0 or 1.
struct addremove_args {
    int edit, unedit, commit; // the permanent actions named by the change
    int adding;               // 1: add the named actions; 0: remove them
    int add_tedit, add_tunedit, add_tcommit; // temporary actions to add
    int remove_temp;          // drop every temporary action of the user
    int setting_default;      // also change the directory defaults
};

// ---- Watches (watch.cpp) ----

// Applies what to the invoking user's entry in the "_watchers" attribute of
// file (NULL: the directory defaults) in the started attribute store. The
// attribute is written only when it changes; an entry whose last action
// goes is removed, and so is an attribute whose last entry goes.
void watch_modify_watchers(const char *file, struct addremove_args *what);

// Applies one -a argument of edit and watch ("edit", "unedit", "commit",
// "all" or "none") to the three action flags; false for any other word.
bool watch_action_option(const char *arg, int *edit, int *unedit, int *commit);

// The subcommands of watch, also run by the server for its watch requests.
// argv[0] is the subcommand's name; each returns its error count and prints
// the watch usage (exiting) on a bad option.
int watch_on(int argc, char **argv);
int watch_off(int argc, char **argv);
int watch_add(int argc, char **argv);
int watch_remove(int argc, char **argv);

// Writes, through zub_output, the listing of one "_editors" or "_watchers"
// value of the file fullname: the name, then for each entry a tab, the user
// and a tab before each of its fields (split at "+"), one entry per line;
// an entry without ">" ends the listing with its remaining text.
void watch_list_entries(const char *fullname, const char *value);

// ---- Edits and notifications (edit.cpp) ----

// Applies one notification to filename in the repository directory
// repository, whose attribute store is started and whose write lock the
// caller holds. type 'E' (edit), 'U' (unedit) or 'C' (commit); anything else
// does nothing. who is the invoking user; val (the editor value: time, host
// and directory joined by "+") and watches (the temporary watches wanted,
// letters from "EUC") are read for 'E' only and may be NULL otherwise.
// Runs the notify filter for every other watcher of the action; its
// failures are reported, never fatal.
void notify_do(int type, const char *filename, const char *who, const char *val,
               const char *watches, const char *repository);

// Sets user editor's entry in filename's "_editors" attribute to val, or
// removes it when val is NULL; the attribute is written only when it
// changes and removed when it becomes empty.
void editor_set(const char *filename, const char *editor, const char *val);

// Delivers the ZUB/Notify journals of the named tree: applies them under
// write locks for a local root, sends them to the server for a remote one
// (the release command keeps its open connection). Returns the error count.
int send_notifications(int argc, char **argv, int local);

// Removes file's copy in ZUB/Base of the current directory, once the file
// has been committed or updated; a missing copy is fine. Nothing under -n.
void mark_up_to_date(const char *file);
