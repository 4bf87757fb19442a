// Watches: the watch command (on, off, add, remove) and the watchers
// command, over the "_watched" and "_watchers" attributes of the
// repository's attribute store.

#include "watch.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

#include "client.h"
#include "ignore.h"
#include "lock.h"
#include "records.h"
#include "zub.h"
#include "error.h"
#include "subr.h"
#include "run.h"

namespace {

// send_files and send_file_names flags: entries and states without the
// files' contents; wildcards expanded.
constexpr unsigned send_no_contents = 4;
constexpr unsigned send_expand_wild = 1;

const char *const watch_usage[] = {
    "Usage: %s %s {on|off|add|remove} [-lR] [-a <action>]... [<path>]...\n",
    "on/off: Turn on/off read-only checkouts of files.\n",
    "add/remove: Add or remove notification on actions.\n",
    "-l (on/off/add/remove): Local directory only, not recursive.\n",
    "-R (on/off/add/remove): Process directories recursively (default).\n",
    "-a (add/remove): Specify what actions, one of: `edit', `unedit',\n",
    "                 `commit', `all', or `none' (defaults to `all').\n",
    "(Specify the --help global option for a list of other help options.)\n",
    nullptr,
};

const char *const watchers_usage[] = {
    "Usage: %s %s [-lR] [<file>]...\n",
    "-l\tProcess this directory only (not recursive).\n",
    "-R\tProcess directories recursively (default).\n",
    "(Specify the --help global option for a list of other help options.)\n",
    nullptr,
};

// State of watch on and off.
int turning_on;
// Nonzero when the command was given no names. The directory's own default is then changed along
// with its files.
int setting_default;

// The change that watch add and remove make.
addremove_args the_args;

// The value passed is the whole switch: a non-null one stores the "_watched" attribute, while null
// removes it. Nothing is read first, so repeating on or off for a file gives the same end state.
int onoff_fileproc(void *, file_info *finfo)
{
    fileattr_set(finfo->file, "_watched", turning_on ? "" : nullptr);
    return 0;
}

// Runs after a directory's files. A null file name addresses the directory defaults instead of a
// file, and err is handed through untouched so that the count gathered from the files survives.
int onoff_filesdoneproc(void *, int err, const char *, const char *, List *)
{
    if (setting_default) {
        // Loads the store, so that setting the default keeps the rest.
        free(fileattr_get0(nullptr, "_watched"));
        fileattr_set(nullptr, "_watched", turning_on ? "" : nullptr);
    }
    return err;
}

int addremove_fileproc(void *, file_info *finfo)
{
    watch_modify_watchers(finfo->file, &the_args);
    return 0;
}

// With names given, only those files change. Without any, the same change is applied once more
// with a null file name, which edits the directory's default watchers.
int addremove_filesdoneproc(void *, int err, const char *, const char *, List *)
{
    if (the_args.setting_default)
        watch_modify_watchers(nullptr, &the_args);
    return err;
}

int watchers_fileproc(void *, file_info *finfo)
{
    // The value is the caller's to free, and null means that nobody watches the file. Such a file
    // produces no output at all, not even its name.
    char *them = fileattr_get0(finfo->file, "_watchers");
    if (them == nullptr)
        return 0;
    watch_list_entries(finfo->fullname, them);
    free(them);
    return 0;
}

// The client side of every watch subcommand and of watchers: the options,
// the files' states and names, then request and the responses' status.
int remote_watch_request(int argc, char **argv, int local, const addremove_args *actions,
                         const char *request)
{
    start_server();
    ign_setup();
    if (local)
        send_arg("-l");
    // Callers without an -a option pass null here. The flags hold the combined result of all -a
    // arguments, so "-a none -a commit" goes out as a single "-a commit".
    if (actions != nullptr) {
        if (actions->edit)
            option_with_arg("-a", "edit");
        if (actions->unedit)
            option_with_arg("-a", "unedit");
        if (actions->commit)
            option_with_arg("-a", "commit");
        // All three flags are clear only after an explicit "-a none". It has to be sent, because
        // an absent -a is read as all three actions by watch_addremove, which the server also
        // runs.
        if (!actions->edit && !actions->unedit && !actions->commit)
            option_with_arg("-a", "none");
    }
    // Ends the options, so that a file name starting with "-" is not parsed as one.
    send_arg("--");
    send_files(argc, argv, local, 0, send_no_contents);
    send_file_names(argc, argv, send_expand_wild);
    send_to_server(request, 0);
    return get_responses_and_close();
}

int watch_onoff(int argc, char **argv)
{
    int local = 0;
    // Zero makes getopt start afresh after the earlier parsing of the command line. Scanning
    // begins at argv[1], since argv[0] holds the subcommand's name. The leading "+" in the option
    // string stops it at the first name.
    optind = 0;
    int c;
    while ((c = getopt(argc, argv, "+lR")) != -1) {
        switch (c) {
        case 'l': local = 1; break;
        case 'R': local = 0; break;
        default: usage(watch_usage);
        }
    }
    argc -= optind;
    argv += optind;

    if (current_parsed_root->isremote)
        return remote_watch_request(argc, argv, local, nullptr,
                                    turning_on ? "watch-on\n" : "watch-off\n");

    // Taken after the options are stripped: "on -l" leaves argc 0 and sets it, "on a.c" leaves 1
    // and clears it.
    setting_default = argc <= 0;
    // The write locks are taken for the whole tree before the first attribute changes and held
    // until Lock_Cleanup, which is why the recursion below is told LOCKTYPE_NONE.
    lock_tree_for_write(argc, argv, local, WHICH_WORKDIR, 0);
    int err = start_recursion(onoff_fileproc, onoff_filesdoneproc, nullptr, nullptr, nullptr, argc,
                              argv, local, WHICH_WORKDIR, 0, LOCKTYPE_NONE, nullptr, 0, nullptr);
    Lock_Cleanup();
    return err;
}

int watch_addremove(int argc, char **argv)
{
    int local = 0;
    bool a_omitted = true;
    // watch_add or watch_remove has just set adding, so it must outlive the reset. Everything else
    // is cleared so that actions from an earlier call in the same process, or temporary ones,
    // cannot leak into this change.
    int adding = the_args.adding;
    the_args = {};
    the_args.adding = adding;
    optind = 0;
    int c;
    while ((c = getopt(argc, argv, "+lRa:")) != -1) {
        switch (c) {
        case 'l': local = 1; break;
        case 'R': local = 0; break;
        case 'a':
            a_omitted = false;
            if (!watch_action_option(optarg, &the_args.edit, &the_args.unedit, &the_args.commit))
                usage(watch_usage);
            break;
        default: usage(watch_usage);
        }
    }
    argc -= optind;
    argv += optind;
    // This tests whether -a was given, not whether the flags are zero: "-a none" also leaves all
    // three at zero, and must stay a change that names no action.
    if (a_omitted)
        the_args.edit = the_args.unedit = the_args.commit = 1;

    if (current_parsed_root->isremote)
        return remote_watch_request(argc, argv, local, &the_args,
                                    the_args.adding ? "watch-add\n" : "watch-remove\n");

    the_args.setting_default = argc <= 0;
    lock_tree_for_write(argc, argv, local, WHICH_WORKDIR, 0);
    int err = start_recursion(addremove_fileproc, addremove_filesdoneproc, nullptr, nullptr,
                              nullptr, argc, argv, local, WHICH_WORKDIR, 0, LOCKTYPE_NONE, nullptr,
                              1, nullptr);
    Lock_Cleanup();
    return err;
}

// One action of a user's watch entry, and whether it is to be kept.
bool same_action(const char *p, size_t len, const char *action)
{
    // p is not terminated after len characters, so both the length and the text must agree. In
    // "edit+commit" the first action has length 4 and matches "edit", and "tedit" never does.
    return len == strlen(action) && strncmp(p, action, len) == 0;
}

// The invoking user's new action list ("+"-joined, maybe empty) from the
// current one (NULL for none) and what.
std::string new_actions(const char *current, const addremove_args *what)
{
    // For the permanent actions, adding and removing exclude each other. The temporary ones below
    // have flags of their own and ignore adding.
    bool add_edit = what->adding && what->edit;
    bool add_unedit = what->adding && what->unedit;
    bool add_commit = what->adding && what->commit;
    bool remove_edit = !what->adding && what->edit;
    bool remove_unedit = !what->adding && what->unedit;
    bool remove_commit = !what->adding && what->commit;
    bool add_tedit = what->add_tedit;
    bool add_tunedit = what->add_tunedit;
    bool add_tcommit = what->add_tcommit;

    // Built with a "+" before every action; the first is cut off at the end.
    std::string result;
    // Existing actions are copied in their order, minus those to remove, and the ones still
    // pending are appended. Adding edit and commit to "tedit+edit" gives "+tedit+edit+commit":
    // edit was found, so only commit remains to append. A null current skips the loop.
    for (const char *p = current; p != nullptr;) {
        const char *pend = strchr(p, '+');
        const char *nextp = nullptr;
        if (pend == nullptr)
            pend = p + strlen(p);
        else
            nextp = pend + 1;
        size_t len = static_cast<size_t>(pend - p);

        // Each row ties an action to its removal flag and to the local flag that asks for it to be
        // appended. Clearing that flag through the pointer is what prevents a duplicate.
        struct {
            const char *name;
            bool remove;
            bool *pending;
        } const known[] = {
            {"edit", remove_edit, &add_edit},
            {"unedit", remove_unedit, &add_unedit},
            {"commit", remove_commit, &add_commit},
            {"tedit", what->remove_temp != 0, &add_tedit},
            {"tunedit", what->remove_temp != 0, &add_tunedit},
            {"tcommit", what->remove_temp != 0, &add_tcommit},
        };
        bool recognised = false;
        for (const auto &k : known) {
            if (same_action(p, len, k.name)) {
                if (!k.remove)
                    result += std::string("+") + k.name;
                *k.pending = false; // there already
                recognised = true;
                break;
            }
        }
        // Actions of other versions are kept as they are.
        if (!recognised)
            result += "+" + std::string(p, len);
        p = nextp;
    }
    if (add_edit)
        result += "+edit";
    if (add_unedit)
        result += "+unedit";
    if (add_commit)
        result += "+commit";
    if (add_tedit)
        result += "+tedit";
    if (add_tunedit)
        result += "+tunedit";
    if (add_tcommit)
        result += "+tcommit";
    return result;
}

} // namespace

// Single actions accumulate, while "all" and "none" overwrite all three flags, so the order of
// repeated -a arguments matters: "edit" then "none" ends with nothing, "none" then "edit" with
// edit. An unknown word leaves the flags as they were.
bool watch_action_option(const char *arg, int *edit, int *unedit, int *commit)
{
    if (strcmp(arg, "edit") == 0)
        *edit = 1;
    else if (strcmp(arg, "unedit") == 0)
        *unedit = 1;
    else if (strcmp(arg, "commit") == 0)
        *commit = 1;
    else if (strcmp(arg, "all") == 0)
        *edit = *unedit = *commit = 1;
    else if (strcmp(arg, "none") == 0)
        *edit = *unedit = *commit = 0;
    else
        return false;
    return true;
}

int watch(int argc, char **argv)
{
    if (argc <= 1)
        usage(watch_usage);
    // The arguments are shifted by one so that the subcommand's name becomes argv[0], the place
    // where the option parsers expect it.
    if (strcmp(argv[1], "on") == 0)
        return watch_on(argc - 1, argv + 1);
    if (strcmp(argv[1], "off") == 0)
        return watch_off(argc - 1, argv + 1);
    if (strcmp(argv[1], "add") == 0)
        return watch_add(argc - 1, argv + 1);
    if (strcmp(argv[1], "remove") == 0)
        return watch_remove(argc - 1, argv + 1);
    usage(watch_usage);
}

int watch_on(int argc, char **argv)
{
    turning_on = 1;
    return watch_onoff(argc, argv);
}

int watch_off(int argc, char **argv)
{
    turning_on = 0;
    return watch_onoff(argc, argv);
}

int watch_add(int argc, char **argv)
{
    // Must be set before the call, as watch_addremove carries this one field over when it clears
    // the rest.
    the_args.adding = 1;
    return watch_addremove(argc, argv);
}

int watch_remove(int argc, char **argv)
{
    the_args.adding = 0;
    return watch_addremove(argc, argv);
}

void watch_modify_watchers(const char *file, struct addremove_args *what)
{
    char *curattr = fileattr_get0(file, "_watchers");
    const char *who = getcaller();
    size_t who_len = strlen(who);

    // The user's entry: the last one of the list that names the user.
    const char *mine = nullptr;
    for (const char *p = curattr; p != nullptr;) {
        // The ">" must follow directly, otherwise user "ann" would also match the entry
        // "anna>edit".
        if (strncmp(who, p, who_len) == 0 && p[who_len] == '>')
            mine = p + who_len + 1;
        p = strchr(p, ',');
        if (p != nullptr)
            ++p;
    }
    std::string mycurattr;
    // The entry is cut at the next comma, because new_actions reads up to the terminating null.
    // From "ann>edit,bob>commit", user ann gets "edit".
    if (mine != nullptr)
        mycurattr.assign(mine, strcspn(mine, ","));

    // The result starts with "+", which the next statement skips: "+edit+commit" is stored as
    // "edit+commit". An empty result becomes null, which drops the user's entry from the list.
    std::string mynewattr = new_actions(mine != nullptr ? mycurattr.c_str() : nullptr, what);
    char *newattr = fileattr_modify(curattr, who, mynewattr.empty() ? nullptr : mynewattr.c_str() + 1,
                                    '>', ',');

    // Written only when it changes, so that an idle change rewrites nothing.
    if (newattr == nullptr) {
        // No entry is left. The attribute is removed only if there was one to begin with.
        if (curattr != nullptr)
            fileattr_set(file, "_watchers", nullptr);
    } else if (curattr == nullptr || strcmp(curattr, newattr) != 0) {
        fileattr_set(file, "_watchers", newattr);
    }
    free(curattr);
    free(newattr);
}

int watchers(int argc, char **argv)
{
    // An argc of -1 asks for the usage text alone.
    if (argc == -1)
        usage(watchers_usage);
    int local = 0;
    optind = 0;
    int c;
    while ((c = getopt(argc, argv, "+lR")) != -1) {
        switch (c) {
        case 'l': local = 1; break;
        case 'R': local = 0; break;
        default: usage(watchers_usage);
        }
    }
    argc -= optind;
    argv += optind;

    if (current_parsed_root->isremote)
        return remote_watch_request(argc, argv, local, nullptr, "watchers\n");
    // Nothing is written here, so the recursion takes read locks itself, unlike the changing
    // subcommands. Without a procedure for the end of a directory, its default watchers are not
    // listed.
    return start_recursion(watchers_fileproc, nullptr, nullptr, nullptr, nullptr, argc, argv, local,
                           WHICH_WORKDIR, 0, LOCKTYPE_READ, nullptr, 1, nullptr);
}

// For f.c and "ann>edit+commit,bob>edit" the first line is f.c, ann, edit and commit, and the
// second is an empty column, bob and edit, all separated by tabs. The name stands on the first
// line only, and the leading tab keeps the users in one column.
void watch_list_entries(const char *fullname, const char *value)
{
    // One write per file keeps a long listing cheap.
    std::string out = fullname;
    const char *p = value;
    for (;;) {
        out += '\t';
        const char *gt = strchr(p, '>');
        if (gt == nullptr) {
            // A misformed entry: what is left, and the listing ends.
            out += p;
            out += '\n';
            break;
        }
        out.append(p, gt);
        out += '\t';
        p = gt + 1;
        size_t len = strcspn(p, ",");
        for (size_t i = 0; i < len; ++i)
            out += p[i] == '+' ? '\t' : p[i];
        p += len;
        out += '\n';
        // p now rests on the comma or on the end of the value. Only a comma is stepped over, so
        // the scan never passes the terminating null.
        if (*p == '\0')
            break;
        ++p;
    }
    zub_output(out.c_str(), out.size());
}
