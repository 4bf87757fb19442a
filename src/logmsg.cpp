// Log messages and the hook programs around them: the change-list text,
// the editor run with its rcsinfo template and its question, the
// verifymsg and editinfo programs, and the loginfo filters.
//
// verifymsg and editinfo lines run without a shell, each word expanded on
// its own; loginfo lines run through the shell, so every value put into
// them is quoted as one word.

#include "logmsg.h"

#include "error.h"
#include "filesubr.h"
#include "getline.h"
#include "globals.h"
#include "parseinfo.h"
#include "root.h"
#include "run.h"
#include "subr.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace {

// Set by the "!" answer: no editor runs again in this process.
bool reuse_log_message;
// The rcsinfo template included last, so that an edit round does not add
// it a second time.
std::string last_template;
bool have_last_template;

// The format and the argument text of the loginfo filter being built.
std::string str_list_format;
std::string str_list;

// The programs named for the current directory (unexpanded lines), or NULL.
char *verifymsg_script;
char *editinfo_editor;

// The editor's file while rcsinfo_proc copies a template into it.
FILE *editor_fp;

// What Update_Logfile hands to its filters.
const char *logfile_message;
FILE *logfile_fp;
List *logfile_changes;

constexpr const char PREFIX[] = "ZUB: ";
constexpr const char DASHES[] =
    "----------------------------------------------------------------------";

// ---- The change-list text ----

// Where fmt_proc is in the text of one section.
struct listing {
    FILE *fp;
    const char *prefix;
    Ctype type;
    size_t col;
    bool have_tag;
    std::string tag;
};

int find_type(Node *p, void *closure)
{
    const auto *li = static_cast<const logfile_info *>(p->data);
    return li->type == *static_cast<const Ctype *>(closure) ? 1 : 0;
}

int fmt_proc(Node *p, void *closure)
{
    auto *st = static_cast<listing *>(closure);
    const auto *li = static_cast<const logfile_info *>(p->data);
    if (li->type != st->type)
        return 0;

    bool same_tag = li->tag == nullptr ? !st->have_tag : st->have_tag && st->tag == li->tag;
    if (!same_tag) {
        if (st->col > 0)
            fputc('\n', st->fp);
        fputs(st->prefix, st->fp);
        for (st->col = strlen(st->prefix); st->col < 6; ++st->col)
            fputc(' ', st->fp);
        if (li->tag != nullptr)
            fprintf(st->fp, "Tag: %s", li->tag);
        else
            fputs("No tag", st->fp);
        st->have_tag = li->tag != nullptr;
        st->tag = li->tag != nullptr ? li->tag : "";
        // The next name starts a line of its own.
        st->col = 70;
    }

    size_t len = strlen(p->key);
    if (st->col == 0) {
        fprintf(st->fp, "%s\t", st->prefix);
        st->col = 8;
    } else if (st->col > 8 && st->col + len > 70) {
        fprintf(st->fp, "\n%s\t", st->prefix);
        st->col = 8;
    }
    fprintf(st->fp, "%s ", p->key);
    st->col += len + 1;
    return 0;
}

// ---- Temporary files ----

void remove_temp(const char *name, const char *warning)
{
    if (unlink_file(name) < 0 && errno != ENOENT)
        error(0, errno, warning, name);
}

// Appends the lines of fp that do not begin with "ZUB:" to out; false
// after a read error.
bool read_message_lines(FILE *fp, std::string &out)
{
    LineBuffer line;
    int len;
    while ((len = zub::getline(&line.text, &line.size, fp)) >= 0) {
        if (strncmp(line.text, PREFIX, 4) == 0)
            continue;
        out.append(line.text, static_cast<size_t>(len));
    }
    return !ferror(fp);
}

bool same_time(const struct timespec &a, const struct timespec &b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// ---- The editor run ----

int rcsinfo_proc(const char *, const char *template_path)
{
    if (have_last_template && last_template == template_path)
        return 0;
    last_template = template_path;
    have_last_template = true;

    FILE *tfp = fopen(template_path, "r");
    if (tfp == nullptr) {
        error(0, errno, "Couldn't open rcsinfo template file %s", template_path);
        return 1;
    }
    LineBuffer line;
    int len;
    while ((len = zub::getline(&line.text, &line.size, tfp)) >= 0)
        fwrite(line.text, 1, static_cast<size_t>(len), editor_fp);
    if (ferror(tfp))
        error(0, errno, "warning: cannot read %s", template_path);
    if (fclose(tfp) < 0)
        error(0, errno, "warning: cannot close %s", template_path);
    return 0;
}

int editinfo_proc(const char *, const char *editor)
{
    if (editinfo_editor == nullptr || strcmp(editinfo_editor, editor) != 0) {
        free(editinfo_editor);
        editinfo_editor = xstrdup(editor);
    }
    return 0;
}

// The client's copy of the server's template, byte for byte.
void copy_client_template(FILE *fp)
{
    const char *name = "ZUB/Template";
    FILE *tfp = fopen(name, "r");
    if (tfp == nullptr) {
        if (errno != ENOENT)
            error(1, errno, "cannot read %s", name);
        return;
    }
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, tfp)) > 0)
        fwrite(buf, 1, n, fp);
    if (ferror(tfp))
        error(1, errno, "cannot read %s", name);
    if (fclose(tfp) < 0)
        error(0, errno, "cannot close %s", name);
}

// Writes the editor's file: the message, the template and the
// instructions. Its modification time and size go to *before.
void write_editor_file(const char *fname, const char *dir, const char *message,
                       const char *repository, List *changes, struct stat *before)
{
    FILE *fp = fopen(fname, "w+");
    if (fp == nullptr) {
        int save = errno;
        remove_temp(fname, "warning: cannot remove temp file %s");
        error(1, save, "cannot create temporary file %s", fname);
    }

    if (message != nullptr) {
        size_t len = strlen(message);
        fputs(message, fp);
        if (len == 0 || message[len - 1] != '\n')
            fputc('\n', fp);
    }

    if (repository != nullptr) {
        editor_fp = fp;
        Parse_Info("rcsinfo", repository, rcsinfo_proc, PIOPT_ALL);
        editor_fp = nullptr;
    } else {
        copy_client_template(fp);
    }

    fprintf(fp, "%s%s\n", PREFIX, DASHES);
    fprintf(fp, "%sEnter Log.  Lines beginning with `%.*s' are removed automatically\n%s\n",
            PREFIX, 4, PREFIX, PREFIX);
    if (dir != nullptr && *dir != '\0')
        fprintf(fp, "%sCommitting in %s\n%s\n", PREFIX, dir, PREFIX);
    if (changes != nullptr)
        setup_tmpfile(fp, PREFIX, changes);
    fprintf(fp, "%s%s\n", PREFIX, DASHES);

    if (fclose(fp) == EOF) {
        int save = errno;
        remove_temp(fname, "warning: cannot remove temp file %s");
        error(1, save, "%s", fname);
    }
    if (stat(fname, before) < 0) {
        before->st_mtim.tv_sec = 0;
        before->st_mtim.tv_nsec = 0;
        before->st_size = -1;
    }
}

// Runs the editinfo program named for repository, else the editor, on fname.
void run_editor(const char *fname, const char *repository)
{
    free(editinfo_editor);
    editinfo_editor = nullptr;
    if (repository != nullptr)
        Parse_Info("editinfo", repository, editinfo_proc, PIOPT_RAW);

    // An editinfo line whose expansion fails names no program, as when
    // its value could not be read at all.
    bool by_editinfo = editinfo_editor != nullptr
                       && run_setup_expanded(editinfo_editor, "editinfo") == 0;
    if (!by_editinfo)
        run_setup(Editor != nullptr ? Editor : "");
    run_arg(fname);
    int rc = run_exec(nullptr, nullptr, nullptr, RUNF_IGNORE_INTR);
    if (rc == 0)
        return;
    int err = rc == -1 ? errno : 0;
    if (by_editinfo) {
        remove_temp(fname, "warning: cannot remove temp file %s");
        error(1, err, "Logfile verification failed");
    }
    error(0, err, "warning: editor session failed");
}

// Reads the edited file back into *messagep, without its "ZUB:" lines; its
// status goes to *after.
void read_editor_file(const char *fname, char **messagep, struct stat *after)
{
    FILE *fp = open_file(fname, "r");
    free(*messagep);
    *messagep = nullptr;
    if (fstat(fileno(fp), after) < 0) {
        int save = errno;
        fclose(fp);
        remove_temp(fname, "warning: cannot remove temp file %s");
        error(1, save, "cannot find size of temp file %s", fname);
    }
    std::string message;
    if (after->st_size > 0 && !read_message_lines(fp, message))
        error(0, errno, "warning: cannot read %s", fname);
    if (fclose(fp) < 0)
        error(0, errno, "warning: cannot close %s", fname);
    if (!message.empty() && message != "\n")
        *messagep = xstrdup(message.c_str());
}

enum class answer { keep, edit };

// Asks what to do with an unchanged or empty message.
answer ask_about_message(const char *fname)
{
    for (;;) {
        fputs("\nLog message unchanged or not specified\n", stdout);
        fputs("a)bort, c)ontinue, e)dit, !)reuse this message unchanged for remaining dirs\n",
              stdout);
        fputs("Action: (continue) ", stdout);
        fflush(stdout);

        LineBuffer line;
        errno = 0;
        if (zub::getline(&line.text, &line.size, stdin) <= 0) {
            error(0, errno, "cannot read from stdin");
            remove_temp(fname, "warning: cannot remove temp file %s");
            error(1, 0, "aborting");
        }
        switch (line.text[0]) {
        case '\n':
        case 'c':
        case 'C':
            return answer::keep;
        case 'a':
        case 'A':
            remove_temp(fname, "warning: cannot remove temp file %s");
            error(1, 0, "aborted by user");
            break;
        case 'e':
        case 'E':
            return answer::edit;
        case '!':
            reuse_log_message = true;
            return answer::keep;
        default:
            fputs("Unknown input\n", stdout);
            break;
        }
    }
}

// ---- Verification ----

int verifymsg_proc(const char *, const char *script)
{
    if (verifymsg_script == nullptr || strcmp(verifymsg_script, script) != 0) {
        free(verifymsg_script);
        verifymsg_script = xstrdup(script);
    }
    return 0;
}

void forget_verifymsg()
{
    free(verifymsg_script);
    verifymsg_script = nullptr;
}

// Fatal: removes the message file first.
void verification_failed(const char *fname, int err)
{
    remove_temp(fname, "cannot remove %s");
    forget_verifymsg();
    error(1, err, "Message verification failed");
}

// Reads the message back from the verified file.
void reread_verified(const char *fname, const struct stat &sb, char **messagep)
{
    free(*messagep);
    *messagep = nullptr;
    if (sb.st_size == 0)
        return;
    FILE *fp = open_file(fname, "r");
    std::string message;
    if (!read_message_lines(fp, message)) {
        int save = errno;
        fclose(fp);
        remove_temp(fname, "cannot remove %s");
        error(1, save, "cannot read %s", fname);
    }
    if (fclose(fp) < 0)
        error(0, errno, "warning: cannot close %s", fname);
    *messagep = xstrdup(message.c_str());
}

// ---- Loginfo ----

int title_proc(Node *p, void *closure)
{
    const auto *li = static_cast<const logfile_info *>(p->data);
    if (li->type != *static_cast<const Ctype *>(closure))
        return 0;
    str_list += ' ';
    if (li->type == T_TITLE) {
        str_list += p->key;
        return 0;
    }
    for (size_t i = 0; i < str_list_format.size(); ++i) {
        if (i > 0)
            str_list += ',';
        switch (str_list_format[i]) {
        case 's': str_list += p->key; break;
        case 'V': str_list += li->rev_old != nullptr ? li->rev_old : "NONE"; break;
        case 'v': str_list += li->rev_new != nullptr ? li->rev_new : "NONE"; break;
        default: break;
        }
    }
    return 0;
}

// The filter's command line: the text around the "%" format, with the
// directory and the argument text as one double-quoted word in its place.
std::string filter_command(const char *repository, const char *filter, List *changes)
{
    const char *pct = strchr(filter, '%');
    if (pct == nullptr)
        return filter;

    const char *rest;
    const char *f = pct + 1;
    if (*f == '{') {
        const char *close = strchr(f + 1, '}');
        if (close == nullptr) {
            error(0, 0, "loginfo: '}' missing");
            str_list_format = f + 1;
            rest = f + strlen(f);
        } else {
            str_list_format.assign(f + 1, close);
            rest = close + 1;
        }
    } else if (*f == '\0' || *f == ' ' || *f == '\t') {
        error(0, 0, "loginfo: '%%' not followed by formatting character");
        str_list_format.clear();
        rest = f;
    } else {
        str_list_format.assign(1, *f);
        rest = f + 1;
    }

    str_list.clear();
    if (!str_list_format.empty()) {
        for (Ctype type : {T_TITLE, T_ADDED, T_MODIFIED, T_REMOVED})
            walklist(changes, title_proc, &type);
    }

    std::string word = std::string(Short_Repository(repository)) + str_list;
    std::string escaped(2 * word.size() + 1, '\0');
    char *end = shell_escape(escaped.data(), word.c_str());
    return std::string(filter, pct) + "\"" + std::string(escaped.data(), end) + "\"" + rest;
}

// Holds SIGPIPE back while a filter's input is written: a filter that does
// not read it only misses it, the command goes on. A broken pipe raised
// meanwhile is ours and is dropped.
struct pipe_signal_hold {
    sigset_t pipe_set, old_set;
    bool was_pending;
    pipe_signal_hold()
    {
        sigemptyset(&pipe_set);
        sigaddset(&pipe_set, SIGPIPE);
        sigprocmask(SIG_BLOCK, &pipe_set, &old_set);
        sigset_t pending;
        sigpending(&pending);
        was_pending = sigismember(&pending, SIGPIPE) == 1;
    }
    pipe_signal_hold(const pipe_signal_hold &) = delete;
    pipe_signal_hold &operator=(const pipe_signal_hold &) = delete;
    ~pipe_signal_hold()
    {
        if (!was_pending) {
            sigset_t pending;
            sigpending(&pending);
            if (sigismember(&pending, SIGPIPE) == 1) {
                struct timespec zero = {0, 0};
                sigtimedwait(&pipe_set, nullptr, &zero);
            }
        }
        sigprocmask(SIG_SETMASK, &old_set, nullptr);
    }
};

void write_filter_input(FILE *pipefp, const char *repository, const char *message,
                        FILE *logfp, List *changes)
{
    fprintf(pipefp, "Update of %s\n", repository);
    fprintf(pipefp, "In directory %s:", hostname);
    if (char *cwd = xgetwd()) {
        fprintf(pipefp, "%s\n\n", cwd);
        free(cwd);
    } else {
        fprintf(pipefp, "<cannot get working directory: %s>\n\n", strerror(errno));
    }
    setup_tmpfile(pipefp, "", changes);
    fprintf(pipefp, "Log Message:\n%s\n", message != nullptr ? message : "");
    if (logfp != nullptr) {
        fputs("Status:\n", pipefp);
        rewind(logfp);
        for (int c; (c = getc(logfp)) != EOF;)
            putc(c, pipefp);
    }
}

void logfile_write(const char *repository, const char *filter, const char *message,
                   FILE *logfp, List *changes)
{
    std::string command = filter_command(repository, filter, changes);
    // What we wrote so far comes before whatever the filter writes.
    zub_flushout();
    zub_flusherr();
    FILE *pipefp = run_popen(command.c_str(), "w");
    if (pipefp == nullptr) {
        if (!noexec)
            error(0, 0, "cannot write entry to log filter: %s", command.c_str());
        return;
    }
    pipe_signal_hold hold;
    write_filter_input(pipefp, repository, message, logfp, changes);
    pclose(pipefp);
}

int update_logfile_proc(const char *repository, const char *filter)
{
    logfile_write(repository, filter, logfile_message, logfile_fp, logfile_changes);
    return 0;
}

} // namespace

void setup_tmpfile(FILE *fp, const char *prefix, List *changes)
{
    struct section {
        Ctype type;
        const char *header;
    };
    static const section sections[] = {
        {T_MODIFIED, "Modified Files:\n"},
        {T_ADDED, "Added Files:\n"},
        {T_REMOVED, "Removed Files:\n"},
    };
    for (const section &s : sections) {
        Ctype type = s.type;
        if (walklist(changes, find_type, &type) == 0)
            continue;
        fprintf(fp, "%s%s", prefix, s.header);
        listing st{fp, prefix, type, 0, false, {}};
        walklist(changes, fmt_proc, &st);
        fputc('\n', fp);
    }
}

void do_editor(const char *dir, char **messagep, const char *repository, List *changes)
{
    if (noexec || reuse_log_message)
        return;
    if ((Editor == nullptr || *Editor == '\0') && editinfo_editor == nullptr)
        error(1, 0, "no editor defined, must use -e or -m");

    char *fname = zub_temp_name();
    for (;;) {
        struct stat before, after;
        write_editor_file(fname, dir, *messagep, repository, changes, &before);
        run_editor(fname, repository);
        read_editor_file(fname, messagep, &after);

        // Full precision: an editor done within the second still counts.
        bool unchanged = same_time(before.st_mtim, after.st_mtim)
                         && before.st_size == after.st_size;
        if ((!unchanged && *messagep != nullptr) || ask_about_message(fname) == answer::keep)
            break;
    }
    remove_temp(fname, "warning: cannot remove temp file %s");
    free(fname);
}

void do_verify(char **messagep, const char *repository)
{
    if (current_parsed_root == nullptr || current_parsed_root->isremote || noexec
        || repository == nullptr)
        return;

    if (Parse_Info("verifymsg", repository, verifymsg_proc, PIOPT_RAW) > 0) {
        forget_verifymsg();
        error(1, 0, "Message verification failed");
    }
    if (verifymsg_script == nullptr)
        return;

    char *fname;
    FILE *fp = zub_temp_file(&fname);
    if (fp == nullptr)
        error(1, errno, "cannot create temporary file %s", fname != nullptr ? fname : "(null)");
    const char *message = *messagep;
    if (message != nullptr)
        fputs(message, fp);
    if (message == nullptr || *message == '\0' || message[strlen(message) - 1] != '\n')
        fputc('\n', fp);
    if (fclose(fp) == EOF) {
        int save = errno;
        remove_temp(fname, "cannot remove %s");
        error(1, save, "%s", fname);
    }

    struct stat pre = {};
    if (RereadLogAfterVerify == 2) {
        if (stat(fname, &pre) < 0) {
            int save = errno;
            remove_temp(fname, "cannot remove %s");
            error(1, save, "cannot stat temp file %s", fname);
        }
        // A change by the program then shows in the modification time.
        sleep_past(pre.st_mtime);
    }

    if (run_setup_expanded(verifymsg_script, "verifymsg") != 0)
        verification_failed(fname, 0);
    run_arg(fname);
    int rc = run_exec(nullptr, nullptr, nullptr, RUNF_IGNORE_INTR);
    if (rc != 0)
        verification_failed(fname, rc == -1 ? errno : 0);

    if (RereadLogAfterVerify == 1 || RereadLogAfterVerify == 2) {
        struct stat post;
        if (stat(fname, &post) < 0) {
            int save = errno;
            remove_temp(fname, "cannot remove %s");
            error(1, save, "cannot find size of temp file %s", fname);
        }
        if (RereadLogAfterVerify == 1 || post.st_size != pre.st_size
            || !same_time(post.st_mtim, pre.st_mtim))
            reread_verified(fname, post, messagep);
    }

    remove_temp(fname, "cannot remove %s");
    free(fname);
    // Each directory finds its own program.
    forget_verifymsg();
}

void Update_Logfile(const char *repository, const char *xmessage, FILE *xlogfp, List *xchanges)
{
    if (list_isempty(xchanges))
        return;
    logfile_message = xmessage;
    logfile_fp = xlogfp;
    logfile_changes = xchanges;
    Parse_Info("loginfo", repository, update_logfile_proc, PIOPT_ALL | PIOPT_SHELL);
    logfile_message = nullptr;
    logfile_fp = nullptr;
    logfile_changes = nullptr;
}
