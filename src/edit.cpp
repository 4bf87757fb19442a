// Edits and notifications: the edit, unedit and editors commands, the
// ZUB/Notify journal and its delivery, and the application of one
// notification to a repository directory's attributes.

#include "watch.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include <unistd.h>

#include "client.h"
#include "ignore.h"
#include "lock.h"
#include "records.h"
#include "zub.h"
#include "error.h"
#include "filesubr.h"
#include "getline.h"
#include "globals.h"
#include "parseinfo.h"
#include "run.h"
#include "subr.h"

namespace {

constexpr const char *ZUB_NOTIFY = "ZUB/Notify";
constexpr const char *ZUB_BASE = "ZUB/Base";
constexpr const char *ZUB_BASEREV = "ZUB/Baserev";
constexpr const char *ZUBROOT_ADM = "ZUBROOT";
constexpr const char *ZUBROOT_USERS = "users";
constexpr const char *ZUBROOT_NOTIFY = "notify";

// send_files and send_file_names flags: entries and states without the
// files' contents; wildcards expanded.
constexpr unsigned send_no_contents = 4;
constexpr unsigned send_expand_wild = 1;

const char *const edit_usage[] = {
    "Usage: %s %s [-lR] [-a <action>]... [<file>]...\n",
    "-l\tLocal directory only, not recursive.\n",
    "-R\tProcess directories recursively (default).\n",
    "-a\tSpecify action to register for temporary watch, one of:\n",
    "  \t`edit', `unedit', `commit', `all', or `none' (defaults to `all').\n",
    "(Specify the --help global option for a list of other help options.)\n",
    nullptr,
};

const char *const unedit_usage[] = {
    "Usage: %s %s [-lR] [<file>]...\n",
    "-l\tLocal directory only, not recursive.\n",
    "-R\tProcess directories recursively (default).\n",
    "(Specify the --help global option for a list of other help options.)\n",
    nullptr,
};

const char *const editors_usage[] = {
    "Usage: %s %s [-lR] [<file>]...\n",
    "-l\tProcess this directory only (not recursive).\n",
    "-R\tProcess directories recursively (default).\n",
    "(Specify the --help global option for a list of other help options.)\n",
    nullptr,
};

// The temporary watches that edit asks for.
int setting_tedit;
int setting_tunedit;
int setting_tcommit;

// What one notify filter run is told.
struct notify_proc_args {
    const char *type;     // "edit", "temporary edit", ...
    const char *who;      // the user who caused the event
    const char *notifyee; // the address
    const char *file;
};
const notify_proc_args *notify_args;

// The directory whose journal the local delivery has taken on in this walk;
// the journal may stay after a failure, and must then not be applied again
// for each further file.
std::string delivered_dir;
bool delivering;

// The current time as the journal writes it: asctime in UTC without its
// newline, a leading zero of the day of the month made a blank.
std::string journal_time()
{
    time_t now = time(nullptr);
    std::string ascnow(asctime(gmtime(&now)), 24);
    if (ascnow[8] == '0')
        ascnow[8] = ' ';
    return ascnow;
}

// Appends one line to the current directory's journal; a missing ZUB
// directory or a journal that cannot be opened is fatal, as for any
// administrative file.
void append_journal(const file_info *finfo, const std::string &line)
{
    FILE *fp = open_file(ZUB_NOTIFY, "a");
    bool bad = fputs(line.c_str(), fp) == EOF;
    if (fclose(fp) < 0 || bad) {
        if (finfo->update_dir[0] == '\0')
            error(0, errno, "cannot close %s", ZUB_NOTIFY);
        else
            error(0, errno, "cannot close %s/%s", finfo->update_dir, ZUB_NOTIFY);
    }
}

const char *current_dir()
{
    return CurDir != nullptr ? CurDir : "";
}

std::string base_name_of(const char *file)
{
    return std::string(ZUB_BASE) + "/" + file;
}

int edit_fileproc(void *, file_info *finfo)
{
    if (noexec)
        return 0;
    if (!isfile(finfo->file)) {
        error(0, 0, "no such file %s; ignored", finfo->fullname);
        return 0;
    }

    std::string line = "E" + std::string(finfo->file) + "\t" + journal_time() + " GMT\t" +
                       hostname + "\t" + current_dir() + "\t";
    if (setting_tedit)
        line += 'E';
    if (setting_tunedit)
        line += 'U';
    if (setting_tcommit)
        line += 'C';
    line += '\n';
    append_journal(finfo, line);

    xchmod(finfo->file, 1);

    // A copy of the file as edited lets unedit revert without the server.
    mkdir_if_needed(ZUB_BASE);
    copy_file(finfo->file, base_name_of(finfo->file).c_str());

    if (Node *node = findnode_fn(finfo->entries, finfo->file))
        base_register(finfo, static_cast<Entnode *>(node->data)->version);
    return 0;
}

int unedit_fileproc(void *, file_info *finfo)
{
    if (noexec)
        return 0;
    std::string basefile = base_name_of(finfo->file);
    if (!isfile(basefile.c_str()))
        return 0;
    if (xcmp(finfo->file, basefile.c_str()) != 0) {
        printf("%s has been modified; revert changes? ", finfo->fullname);
        if (!yesno())
            return 0;
    }
    rename_file(basefile.c_str(), finfo->file);

    append_journal(finfo, "U" + std::string(finfo->file) + "\t" + journal_time() + " GMT\t" +
                              hostname + "\t" + current_dir() + "\t\n");

    // Back to the revision the user edited.
    char *baserev = base_get(finfo);
    if (Node *node = findnode_fn(finfo->entries, finfo->file)) {
        const Entnode *entdata = static_cast<Entnode *>(node->data);
        if (baserev == nullptr) {
            error(0, 0, "%s not mentioned in %s", finfo->fullname, ZUB_BASEREV);
            // Without its revision the file cannot be trusted to be any
            // revision at all.
            if (unlink_file(finfo->file) < 0)
                error(0, errno, "cannot remove %s", finfo->fullname);
            error(0, 0, "run update to complete the unedit");
            return 0;
        }
        Register(finfo->entries, finfo->file, baserev, entdata->timestamp, entdata->options,
                 entdata->tag, entdata->date, entdata->conflict);
    }
    free(baserev);
    base_deregister(finfo);
    xchmod(finfo->file, 0);
    return 0;
}

// The one record of a journal line that the local delivery applies.
struct journal_line {
    int type;
    const char *file;
    const char *val;
    const char *watches;
};

// Splits a journal line in place: letter, file TAB time TAB host TAB dir
// TAB watches NEWLINE. The tabs around the host become "+" so that time,
// host and directory form the editor value. false for a malformed line.
bool parse_journal_line(char *line, journal_line *out)
{
    if (line[0] == '\0')
        return false;
    out->type = line[0];
    out->file = line + 1;
    char *cp = strchr(line + 1, '\t');
    if (cp == nullptr)
        return false;
    *cp++ = '\0';
    out->val = cp;
    if ((cp = strchr(cp, '\t')) == nullptr)
        return false;
    *cp++ = '+';
    if ((cp = strchr(cp, '\t')) == nullptr)
        return false;
    *cp++ = '+';
    if ((cp = strchr(cp, '\t')) == nullptr)
        return false;
    *cp++ = '\0';
    out->watches = cp;
    if ((cp = strchr(cp, '\n')) == nullptr)
        return false;
    *cp = '\0';
    return true;
}

// The local delivery: the whole journal of the directory at its first file.
// The journal goes only once the attribute store holding its effects has
// been written, so that a failure loses no notification. 1 when the
// journal had to stay (or could not be removed), else 0.
int ncheck_fileproc(void *, file_info *finfo)
{
    if (noexec)
        return 0;
    if (delivering && delivered_dir == finfo->update_dir)
        return 0;
    delivering = true;
    delivered_dir = finfo->update_dir;

    FILE *fp = fopen(ZUB_NOTIFY, "r");
    if (fp == nullptr) {
        if (errno != ENOENT)
            error(0, errno, "cannot open %s", ZUB_NOTIFY);
        return 0;
    }
    char *line = nullptr;
    size_t size = 0;
    while (zub::getline(&line, &size, fp) > 0) {
        journal_line jl;
        if (parse_journal_line(line, &jl))
            notify_do(jl.type, jl.file, getcaller(), jl.val, jl.watches, finfo->repository);
    }
    free(line);
    bool read_failed = ferror(fp) != 0;
    if (read_failed)
        error(0, errno, "cannot read %s", ZUB_NOTIFY);
    if (fclose(fp) < 0)
        error(0, errno, "cannot close %s", ZUB_NOTIFY);
    if (read_failed)
        return 1;

    if (fileattr_write() != 0) {
        // The journal keeps these notifications for the next delivery;
        // the store starts afresh so that its changes are not written
        // behind the journal's back.
        fileattr_free();
        fileattr_startdir(finfo->repository);
        return 1;
    }
    if (unlink(ZUB_NOTIFY) < 0) {
        error(0, errno, "cannot remove %s", ZUB_NOTIFY);
        return 1;
    }
    return 0;
}

// Makes the remote delivery visit every directory, where the recursion
// engine sends the journal.
int dummy_fileproc(void *, file_info *)
{
    return 0;
}

int editors_fileproc(void *, file_info *finfo)
{
    char *them = fileattr_get0(finfo->file, "_editors");
    if (them == nullptr)
        return 0;
    watch_list_entries(finfo->fullname, them);
    free(them);
    return 0;
}

// Writes the whole message to the filter with SIGPIPE held back: a filter
// that does not read it only fails, it does not end the program. 0, or -1
// when a write failed.
int write_notification(FILE *pipefp, const char *srepos, const char *repository)
{
    int rc = 0;
    if (fprintf(pipefp, "%s %s\n---\n", srepos, notify_args->file) < 0 ||
        fprintf(pipefp, "Triggered %s watch on %s\n", notify_args->type, repository) < 0 ||
        fprintf(pipefp, "By %s\n", notify_args->who) < 0 || fflush(pipefp) == EOF)
        rc = -1;
    return rc;
}

// A CALLPROC of the notify file: runs one filter for notify_args.
int notify_proc(const char *repository, const char *filter)
{
    const char *srepos = Short_Repository(repository);

    // The text before the first "%s" loses every other "%" (the character
    // after it stays); the text after it is taken as it stands.
    std::string prefix;
    const char *rest = nullptr;
    for (const char *p = filter; *p != '\0'; ++p) {
        if (p[0] == '%') {
            if (p[1] == 's') {
                rest = p + 2;
                break;
            }
            continue;
        }
        prefix += *p;
    }

    // The line comes unexpanded: variables are expanded once, around the
    // address, never inside it, and the shell sees the address and every
    // substituted value as one word each.
    std::string command, expanded;
    if (rest == nullptr) {
        command = prefix;
        char *e = expand_path_for_shell(command.c_str(), ZUBROOT_NOTIFY, 0);
        if (e == nullptr)
            return 1;
        expanded = e;
        free(e);
    } else {
        std::string word = shell_word(notify_args->notifyee);
        command = prefix + word + rest;
        char *head = expand_path_for_shell(prefix.c_str(), ZUBROOT_NOTIFY, 0);
        if (head == nullptr)
            return 1;
        // A leading "~" counts only at the start of the command: the guard
        // character keeps it in the tail.
        char *tail = expand_path_for_shell(("x" + std::string(rest)).c_str(), ZUBROOT_NOTIFY, 0);
        if (tail == nullptr) {
            free(head);
            return 1;
        }
        expanded = std::string(head) + word + (tail + 1);
        free(head);
        free(tail);
    }

    FILE *pipefp = run_popen(expanded.c_str(), "w");
    if (pipefp == nullptr) {
        error(0, errno, "cannot write entry to notify filter: %s", command.c_str());
        return 1;
    }

    // Held back only here: the filter itself inherits the mask of popen.
    sigset_t pipe_set, old_set, pending;
    sigemptyset(&pipe_set);
    sigaddset(&pipe_set, SIGPIPE);
    sigprocmask(SIG_BLOCK, &pipe_set, &old_set);
    sigpending(&pending);
    bool was_pending = sigismember(&pending, SIGPIPE) == 1;

    int wrote = write_notification(pipefp, srepos, repository);
    int status = pclose(pipefp);
    if (wrote < 0 && status == 0)
        status = 1;

    // A broken pipe raised here was ours; it must not reach the handlers.
    if (!was_pending) {
        sigpending(&pending);
        if (sigismember(&pending, SIGPIPE) == 1) {
            struct timespec zero = {0, 0};
            sigtimedwait(&pipe_set, nullptr, &zero);
        }
    }
    sigprocmask(SIG_SETMASK, &old_set, nullptr);
    return status;
}

// The address of user from ZUBROOT/users ("user:address[:anything]"), else
// the user name itself.
std::string address_of(const std::string &user)
{
    std::string usersname =
        std::string(current_parsed_root->directory) + "/" + ZUBROOT_ADM + "/" + ZUBROOT_USERS;
    FILE *fp = fopen(usersname.c_str(), "r");
    if (fp == nullptr) {
        if (errno != ENOENT)
            error(0, errno, "cannot read %s", usersname.c_str());
        return user;
    }
    std::string address = user;
    char *line = nullptr;
    size_t size = 0;
    while (zub::getline(&line, &size, fp) >= 0) {
        if (strncmp(line, user.c_str(), user.size()) == 0 && line[user.size()] == ':') {
            const char *start = line + user.size() + 1;
            address.assign(start, strcspn(start, ":\n"));
            break;
        }
    }
    if (ferror(fp))
        error(0, errno, "cannot read %s", usersname.c_str());
    free(line);
    if (fclose(fp) < 0)
        error(0, errno, "cannot close %s", usersname.c_str());
    return address;
}

// The type text of a watcher's actions (one "_watchers" entry's value, up
// to end) for a notification of type, or NULL when the watcher does not
// watch it. A permanent watch wins over a temporary one.
const char *watch_type_text(int type, const char *actions, const char *end)
{
    const char *notif = nullptr;
    for (const char *q = actions; q != nullptr;) {
        const char *endq = strchr(q, '+');
        const char *nextq;
        if (endq == nullptr || endq > end) {
            endq = end;
            nextq = nullptr;
        } else {
            nextq = endq + 1;
        }
        std::string action(q, endq);
        if (type == 'E' && action == "edit")
            notif = "edit";
        else if (type == 'U' && action == "unedit")
            notif = "unedit";
        else if (type == 'C' && action == "commit")
            notif = "commit";
        else if (type == 'E' && action == "tedit") {
            if (notif == nullptr)
                notif = "temporary edit";
        } else if (type == 'U' && action == "tunedit") {
            if (notif == nullptr)
                notif = "temporary unedit";
        } else if (type == 'C' && action == "tcommit") {
            if (notif == nullptr)
                notif = "temporary commit";
        }
        q = nextq;
    }
    return notif;
}

// Runs the notify filters for every watcher of filename other than who.
void notify_watchers(int type, const char *filename, const char *who, const char *repository)
{
    char *watchers = fileattr_get0(filename, "_watchers");
    for (const char *p = watchers; p != nullptr;) {
        const char *endp = strchr(p, '>');
        if (endp == nullptr)
            break;
        const char *nextp = strchr(p, ',');
        std::string user(p, endp);
        if (user == who) {
            // Nobody is told of their own actions.
            p = nextp == nullptr ? nullptr : nextp + 1;
            continue;
        }
        const char *end = nextp != nullptr ? nextp : endp + strlen(endp);
        const char *notif = watch_type_text(type, endp + 1, end);
        if (notif != nullptr) {
            std::string address = address_of(user);
            notify_proc_args args = {notif, who, address.c_str(), filename};
            notify_args = &args;
            Parse_Info(ZUBROOT_NOTIFY, repository, notify_proc, PIOPT_ALL | PIOPT_RAW);
            notify_args = nullptr;
        }
        p = nextp == nullptr ? nullptr : nextp + 1;
    }
    free(watchers);
}

// The options -l and -R of unedit and editors; a bad option prints
// usage_text and exits. Returns how many words the options took.
int parse_local_options(int argc, char **argv, const char *opts, const char *const *usage_text,
                        int *local)
{
    *local = 0;
    optind = 0;
    int c;
    while ((c = getopt(argc, argv, opts)) != -1) {
        switch (c) {
        case 'l': *local = 1; break;
        case 'R': *local = 0; break;
        default: usage(usage_text);
        }
    }
    return optind;
}

// Reserved characters of the editor value's fields.
void check_editor_fields()
{
    constexpr const char *reserved = "+,>;=\t\n";
    if (strpbrk(hostname, reserved) != nullptr)
        error(1, 0, "host name (%s) contains an invalid character (+,>;=\\t\\n)", hostname);
    if (strpbrk(current_dir(), reserved) != nullptr)
        error(1, 0, "current directory (%s) contains an invalid character (+,>;=\\t\\n)",
              current_dir());
}

} // namespace

int edit(int argc, char **argv)
{
    if (argc == -1)
        usage(edit_usage);

    int local = 0;
    bool a_omitted = true;
    setting_tedit = setting_tunedit = setting_tcommit = 0;
    optind = 0;
    int c;
    while ((c = getopt(argc, argv, "+lRa:")) != -1) {
        switch (c) {
        case 'l': local = 1; break;
        case 'R': local = 0; break;
        case 'a':
            a_omitted = false;
            if (!watch_action_option(optarg, &setting_tedit, &setting_tunedit, &setting_tcommit))
                usage(edit_usage);
            break;
        default: usage(edit_usage);
        }
    }
    argc -= optind;
    argv += optind;
    if (a_omitted)
        setting_tedit = setting_tunedit = setting_tcommit = 1;

    check_editor_fields();

    int err = start_recursion(edit_fileproc, nullptr, nullptr, nullptr, nullptr, argc, argv, local,
                              WHICH_WORKDIR, 0, LOCKTYPE_NONE, nullptr, 0, nullptr);
    err += send_notifications(argc, argv, local);
    return err;
}

int unedit(int argc, char **argv)
{
    if (argc == -1)
        usage(unedit_usage);
    int local;
    int used = parse_local_options(argc, argv, "+lR", unedit_usage, &local);
    argc -= used;
    argv += used;

    int err = start_recursion(unedit_fileproc, nullptr, nullptr, nullptr, nullptr, argc, argv,
                              local, WHICH_WORKDIR, 0, LOCKTYPE_NONE, nullptr, 0, nullptr);
    err += send_notifications(argc, argv, local);
    return err;
}

int editors(int argc, char **argv)
{
    if (argc == -1)
        usage(editors_usage);
    int local;
    int used = parse_local_options(argc, argv, "+lR", editors_usage, &local);
    argc -= used;
    argv += used;

    if (current_parsed_root->isremote) {
        start_server();
        ign_setup();
        if (local)
            send_arg("-l");
        send_arg("--");
        send_files(argc, argv, local, 0, send_no_contents);
        send_file_names(argc, argv, send_expand_wild);
        send_to_server("editors\n", 0);
        return get_responses_and_close();
    }
    return start_recursion(editors_fileproc, nullptr, nullptr, nullptr, nullptr, argc, argv, local,
                           WHICH_WORKDIR, 0, LOCKTYPE_READ, nullptr, 0, nullptr);
}

int send_notifications(int argc, char **argv, int local)
{
    int err = 0;
    if (current_parsed_root->isremote) {
        bool release = strcmp(zub_cmd_name, "release") == 0;
        // Release has its connection open already.
        if (!release) {
            start_server();
            ign_setup();
        }
        err += start_recursion(dummy_fileproc, nullptr, nullptr, nullptr, nullptr, argc, argv,
                               local, WHICH_WORKDIR, 0, LOCKTYPE_NONE, nullptr, 0, nullptr);
        send_to_server("noop\n", 0);
        err += release ? get_server_responses() : get_responses_and_close();
        return err;
    }

    lock_tree_for_write(argc, argv, local, WHICH_WORKDIR, 0);
    delivering = false;
    err += start_recursion(ncheck_fileproc, nullptr, nullptr, nullptr, nullptr, argc, argv, local,
                           WHICH_WORKDIR, 0, LOCKTYPE_NONE, nullptr, 0, nullptr);
    delivering = false;
    Lock_Cleanup();
    return err;
}

void mark_up_to_date(const char *file)
{
    std::string base = base_name_of(file);
    if (unlink_file(base.c_str()) < 0 && errno != ENOENT)
        error(0, errno, "cannot remove %s", file);
}

void editor_set(const char *filename, const char *editor, const char *val)
{
    char *edlist = fileattr_get0(filename, "_editors");
    char *newlist = fileattr_modify(edlist, editor, val, '>', ',');
    // An unchanged list is not written, so the store is not rewritten.
    bool same = (edlist == nullptr && newlist == nullptr) ||
                (edlist != nullptr && newlist != nullptr && strcmp(edlist, newlist) == 0);
    if (!same)
        fileattr_set(filename, "_editors", newlist);
    free(edlist);
    free(newlist);
}

void notify_do(int type, const char *filename, const char *who, const char *val,
               const char *watches, const char *repository)
{
    switch (type) {
    case 'E':
        if (val == nullptr)
            val = "";
        if (strpbrk(val, ",>;=\n") != nullptr) {
            error(0, 0, "invalid character in editor value");
            return;
        }
        editor_set(filename, who, val);
        break;
    case 'U':
    case 'C': editor_set(filename, who, nullptr); break;
    default: return;
    }

    notify_watchers(type, filename, who, repository);

    addremove_args args = {};
    if (type == 'E') {
        const char *w = watches != nullptr ? watches : "";
        if (*w == 'E') {
            args.add_tedit = 1;
            ++w;
        }
        if (*w == 'U') {
            args.add_tunedit = 1;
            ++w;
        }
        if (*w == 'C')
            args.add_tcommit = 1;
    } else {
        args.remove_temp = 1;
    }
    watch_modify_watchers(filename, &args);
}
