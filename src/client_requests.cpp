// What the client tells the server of its side: arguments, and the state of
// the working directories and files a command works on (Directory, Entry,
// Kopt, Unchanged, Is-modified, Modified, Questionable), found by a walk of
// the working copy; also the module expansion, import and notification
// requests. Nothing here reads responses but module expansion.

#include "client.h"
#include "client_int.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "error.h"
#include "filesubr.h"
#include "getdate.h"
#include "globals.h"
#include "hash.h"
#include "ignore.h"
#include "records.h"
#include "root.h"
#include "subr.h"
#include "wrapper.h"
#include <zlib.h> // src/zlib.h through the include path: read_and_gzip

namespace {

// The walk's closure, from the bits of send_files' flags.
struct send_data {
    int build_dirs;      // 1: also directories without ZUB, under -n
    int force;           // 2: never Unchanged, always the contents
    int no_contents;     // 4: Is-modified instead of the contents
    int backup_modified; // 8: back a modified file up once it is sent
};

// The names handled in the directory being walked, so that the rest of its
// names can be reported as unknown; only while in a directory with ZUB.
List *ignlist;

// The module names of the last expansion, NULL-terminated.
int module_argc;
char **module_argv;

bool command_is(const char *name)
{
    return zub_cmd_name != nullptr && strcmp(zub_cmd_name, name) == 0;
}

void send_string(const std::string &s) { send_to_server(s.data(), s.size()); }

// "REQUEST name\n" for a name that must fit in the request line.
void send_name_request(const char *request, const char *name)
{
    check_sendable_name(name);
    send_string(std::string(request) + " " + name + "\n");
}

// The Argument bytes of text: every newline continues on an Argumentx line.
std::string argument_bytes(const char *text)
{
    std::string out = "Argument ";
    for (const char *p = text; *p != '\0'; ++p) {
        if (*p == '\n')
            out += "\nArgumentx ";
        else
            out += *p;
    }
    out += '\n';
    return out;
}

const char *root_directory() { return current_parsed_root->directory; }

void replace_string(char **place, const char *value)
{
    char *copy = xstrdup(value);
    free(*place);
    *place = copy;
}

} // namespace

// ---- Arguments ----

namespace client_impl {

void send_arg(const char *text) { send_string(argument_bytes(text)); }

void option_with_arg(const char *option, const char *arg)
{
    if (arg == nullptr)
        return;
    send_string(std::string("Argument ") + option + "\n");
    send_arg(arg);
}

void client_senddate(const char *date)
{
    char buf[MAXDATELEN];
    date_to_internet(buf, date);
    option_with_arg("-D", buf);
}

void send_options(int argc, char *const *argv)
{
    for (int i = 0; i < argc; ++i)
        send_arg(argv[i]);
}

void send_init_command()
{
    check_sendable_name(root_directory());
    send_string(std::string("init ") + root_directory() + "\n");
}

} // namespace client_impl

// ---- Which arguments belong to this root's pass ----

namespace {

// A walk procedure over dirs_sent_to_server: 1 when the directory sent
// begins with the argument d.
int is_arg_a_parent_or_listed_dir(Node *n, void *d)
{
    const char *dir = static_cast<const char *>(d);
    return strncmp(n->key, dir, strlen(dir)) == 0 ? 1 : 0;
}

bool some_sent_dir_begins_with(const std::string &dir)
{
    std::string copy = dir;
    strip_trailing_slashes(copy.data());
    copy.resize(strlen(copy.c_str()));
    return walklist(dirs_sent_to_server, is_arg_a_parent_or_listed_dir, copy.data()) != 0;
}

// 1 when arg names something of another root than this pass's, so that
// the server of this root must not hear of it.
int arg_should_not_be_sent_to_server(char *arg)
{
    if (list_isempty(dirs_sent_to_server) || strcmp(arg, ".") == 0)
        return 0;

    if (isdir(arg))
        return some_sent_dir_begins_with(arg) ? 0 : 1;

    // The root the argument belongs to, as the string to compare.
    std::string this_root;
    bool known = false;
    if (const char *slash = strrchr(arg, '/'); slash != nullptr) {
        std::string dir(arg, static_cast<size_t>(slash - arg));
        if (some_sent_dir_begins_with(dir))
            return 0;
        if (zubroot_t *root = Name_Root(dir.c_str(), nullptr); root != nullptr) {
            this_root = root_display_string(root);
            known = true;
            free_zubroot_t(root);
        }
    } else if (ZUBroot_cmdline != nullptr) {
        // The -d string may hold a password, which the root's own string
        // leaves out.
        this_root = root_string_without_password(ZUBroot_cmdline);
        known = true;
    } else if (zubroot_t *root = Name_Root(nullptr, nullptr); root != nullptr) {
        this_root = root_display_string(root);
        known = true;
        free_zubroot_t(root);
    }

    if (known && current_parsed_root != nullptr &&
        this_root != root_display_string(current_parsed_root))
        return 1;
    return 0;
}

} // namespace

namespace client_impl {

void send_file_names(int argc, char **argv, unsigned int flags)
{
    int nargc = argc;
    char **nargv = argv;
    if (flags & 1)
        expand_wild(argc, argv, &nargc, &nargv);
    for (int i = 0; i < nargc; ++i)
        if (!arg_should_not_be_sent_to_server(nargv[i]))
            send_arg(nargv[i]);
    if (flags & 1)
        free_names(&nargc, nargv);
}

} // namespace client_impl

// ---- Directory requests ----

namespace {

// "dir/name", or name alone for an empty dir.
std::string in_dir(const char *dir, const char *name)
{
    if (dir == nullptr || *dir == '\0')
        return name;
    return std::string(dir) + "/" + name;
}

void send_static_directory(const char *dir)
{
    if (!supported_request("Static-directory"))
        return;
    if (isreadable(in_dir(dir, "ZUB/Entries.Static").c_str()))
        send_to_server("Static-directory\n", 0);
}

// The first line of the directory's ZUB/Tag, as it stands.
void send_sticky(const char *dir)
{
    if (!supported_request("Sticky"))
        return;
    std::string adm_name = in_dir(dir, "ZUB/Tag");
    FILE *fp = fopen(adm_name.c_str(), "r");
    if (fp == nullptr) {
        if (errno != ENOENT)
            error(1, errno, "reading %s", adm_name.c_str());
        return;
    }
    std::string line = "Sticky ";
    char piece[80];
    bool ended = false;
    while (!ended && fgets(piece, sizeof piece, fp) != nullptr) {
        line += piece;
        ended = strchr(piece, '\n') != nullptr;
    }
    if (!ended)
        line += '\n';
    if (fclose(fp) == EOF)
        error(0, errno, "closing %s", adm_name.c_str());
    send_string(line);
}

// One Directory request (with its companions) unless it repeats the last.
void send_repository(const char *dir, const char *repos, const char *update_dir)
{
    if (repos == nullptr)
        error(1, 0, "no repository");
    if (update_dir == nullptr || *update_dir == '\0')
        update_dir = ".";

    if (last_repos != nullptr && last_update_dir != nullptr && strcmp(repos, last_repos) == 0 &&
        strcmp(update_dir, last_update_dir) == 0)
        return;

    // Both lines of the request end at a newline.
    check_sendable_name(update_dir);
    check_sendable_name(repos);

    if (client_prune_dirs)
        add_prune_candidate(update_dir);

    if (strcmp(update_dir, ".") != 0) {
        if (dirs_sent_to_server == nullptr)
            dirs_sent_to_server = getlist();
        if (findnode_fn(dirs_sent_to_server, update_dir) == nullptr) {
            Node *n = getnode();
            n->type = NT_UNKNOWN;
            n->key = xstrdup(update_dir);
            if (addnode(dirs_sent_to_server, n) != 0)
                error(1, 0, "cannot add directory %s to list", n->key);
        }
    }

    send_string(std::string("Directory ") + update_dir + "\n" + repos + "\n");

    // Import makes new directories: nothing of the source tree is sticky.
    if (!command_is("import")) {
        send_static_directory(dir);
        send_sticky(dir);
    }

    replace_string(&last_repos, repos);
    replace_string(&last_update_dir, update_dir);
}

// The repository that matches the directory responses are applied in,
// from the first directory sent: repository less update_dir's trailing
// components, when it ends with them.
char *toplevel_from(const char *repository, const char *update_dir_in)
{
    if (*update_dir_in == '\0' || strcmp(update_dir_in, ".") == 0)
        return xstrdup(repository);
    if (isabsolute(update_dir_in))
        return Name_Repository(update_dir_in, update_dir_in);

    std::string update_dir = update_dir_in;
    strip_trailing_slashes(update_dir.data());
    update_dir.resize(strlen(update_dir.c_str()));
    size_t rlen = strlen(repository), ulen = update_dir.size();
    if (rlen > ulen && strcmp(repository + rlen - ulen, update_dir.c_str()) == 0) {
        size_t rest = rlen - ulen;
        // update_dir must match whole components, or the remainder names
        // no directory of the repository.
        if (rest > strlen(root_directory()) && repository[rest - 1] == '/')
            return xstrdup(std::string(repository, rest - 1).c_str());
    }
    return xstrdup(root_directory());
}

} // namespace

namespace client_impl {

void send_a_repository(const char *dir, const char *repository, const char *update_dir_in)
{
    if (toplevel_repos == nullptr && repository != nullptr)
        toplevel_repos = toplevel_from(repository, update_dir_in);
    send_repository(dir, repository, update_dir_in);
}

} // namespace client_impl

// ---- Files ----

namespace {

// Reads at most limit bytes of fd into out, growing it as bytes arrive: a
// file that grows meanwhile sends what it held when examined, one that
// shrinks what is left.
void read_at_most(int fd, size_t limit, std::vector<char> &out, const char *short_pathname)
{
    constexpr size_t chunk = 65536;
    while (out.size() < limit) {
        size_t have = out.size();
        size_t want = std::min(chunk, limit - have);
        out.resize(have + want);
        ssize_t n = read(fd, out.data() + have, want);
        if (n < 0) {
            if (errno == EINTR) {
                out.resize(have);
                continue;
            }
            error(1, errno, "reading %s", short_pathname);
        }
        out.resize(have + static_cast<size_t>(n));
        if (n == 0)
            break;
    }
}

void close_read_file(unique_fd &fd, const char *short_pathname)
{
    if (fd.close() < 0)
        error(0, errno, "warning: can't close %s", short_pathname);
}

// A Modified request with file's mode and contents; short_pathname names it
// in messages.
void send_modified(const char *file, const char *short_pathname, Vers_TS *)
{
    check_sendable_name(file);
    if (trace)
        trace_line("Sending file `%s' to server", file);

    unique_fd fd(open(file, O_RDONLY));
    if (fd.fd < 0)
        error(1, errno, "reading %s", short_pathname);
    struct stat sb;
    if (fstat(fd.fd, &sb) < 0)
        error(1, errno, "reading %s", short_pathname);
    char *mode_string = mode_to_string(sb.st_mode);
    size_t stat_size = sb.st_size > 0 ? static_cast<size_t>(sb.st_size) : 0;

    std::string head = std::string("Modified ") + file + "\n" + mode_string + "\n";
    free(mode_string);

    if (file_gzip_level != 0 && stat_size > 100) {
        unsigned char *buf = nullptr;
        size_t bufsize = 0, len = 0;
        // The size line counts the member, so it holds whatever was read.
        if (read_and_gzip(fd.fd, short_pathname, &buf, &bufsize, &len, file_gzip_level) != 0)
            error(1, 0, "aborting due to compression error");
        close_read_file(fd, short_pathname);
        char size_line[32];
        snprintf(size_line, sizeof size_line, "z%lu\n", static_cast<unsigned long>(len));
        send_string(head + size_line);
        send_to_server(reinterpret_cast<char *>(buf), len);
        free(buf);
        return;
    }

    std::vector<char> contents;
    read_at_most(fd.fd, stat_size, contents, short_pathname);
    close_read_file(fd, short_pathname);
    char size_line[32];
    snprintf(size_line, sizeof size_line, "%lu\n", static_cast<unsigned long>(contents.size()));
    send_string(head + size_line);
    if (!contents.empty())
        send_to_server(contents.data(), contents.size());
}

// The entry's conflict field: "+=" while the working file still has the
// time the conflict left it with.
const char *conflict_field(const Vers_TS *vers)
{
    if (vers->ts_conflict == nullptr)
        return "";
    if (vers->ts_user != nullptr && strcmp(vers->ts_conflict, vers->ts_user) == 0)
        return "+=";
    return "+modified";
}

void send_entry(const char *name, const Vers_TS *vers)
{
    const Entnode *ent = vers->entdata;
    std::string sticky;
    if (ent != nullptr && ent->tag != nullptr)
        sticky = std::string("T") + ent->tag;
    else if (ent != nullptr && ent->date != nullptr)
        sticky = std::string("D") + ent->date;
    const char *options = ent != nullptr ? ent->options : vers->options;

    check_sendable_name(name);
    // The entry's timestamp never goes: the server only needs to know
    // whether the file changed, which Unchanged or the contents tell.
    send_string(std::string("Entry /") + name + "/" + vers->vn_user + "/" + conflict_field(vers) +
                "/" + (options != nullptr ? options : "") + "/" + sticky + "\n");
}

// A new file's keyword option from the directory's wrapper rules.
void send_kopt_of_new_file(const char *name)
{
    wrap_add_file(".zubwrappers", 1);
    char *opt = wrap_rcsoption(name, 1);
    if (opt == nullptr)
        return;
    if (supported_request("Kopt"))
        send_string(std::string("Kopt ") + opt + "\n");
    else
        error(0, 0, "warning: ignoring -k options due to server limitations");
    free(opt);
}

bool unchanged(const Vers_TS *vers, const send_data *args)
{
    if (vers->ts_rcs == nullptr || args->force)
        return false;
    const char *compared = vers->ts_conflict != nullptr && supported_request("Empty-conflicts")
                               ? vers->ts_conflict
                               : vers->ts_rcs;
    if (strcmp(compared, vers->ts_user) != 0)
        return false;
    // diff must see the conflict markers even when the file is untouched.
    return vers->ts_conflict == nullptr || !command_is("diff");
}

void send_existing_file(const char *name, const file_info *finfo, Vers_TS *vers,
                        const send_data *args)
{
    if (unchanged(vers, args)) {
        send_name_request("Unchanged", name);
        return;
    }
    if (args->no_contents && supported_request("Is-modified"))
        send_name_request("Is-modified", name);
    else
        send_modified(name, finfo->fullname, vers);

    if (args->backup_modified) {
        char *bakname = backup_file(name, vers->vn_user);
        if (!really_quiet) {
            std::string msg = std::string("(Locally modified ") + name + " moved to " + bakname +
                              ")\n";
            zub_output(msg.c_str(), msg.size());
        }
        free(bakname);
    }
}

int send_fileproc(void *callerdat, file_info *finfo)
{
    auto *args = static_cast<send_data *>(callerdat);
    client_impl::send_a_repository("", finfo->repository, finfo->update_dir);

    // Only the working copy matters: no repository, no archive.
    file_info xfinfo = *finfo;
    xfinfo.repository = nullptr;
    xfinfo.rcs = nullptr;
    Vers_TS *vers = Version_TS(&xfinfo, nullptr, nullptr, nullptr, 0, 0);

    const char *name = vers->entdata != nullptr ? vers->entdata->user : finfo->file;
    if (vers->vn_user != nullptr)
        send_entry(name, vers);
    else
        send_kopt_of_new_file(name);

    if (vers->ts_user != nullptr)
        send_existing_file(name, finfo, vers, args);

    if (ignlist != nullptr) {
        Node *n = getnode();
        n->type = FILES;
        n->key = xstrdup(finfo->file);
        if (addnode(ignlist, n) != 0)
            freenode(n);
    }
    freevers_ts(&vers);
    return 0;
}

// An unknown file of the walked directory: the server judges it with its
// own ignore rules, unless the user reset them or the server can't.
void send_ignproc(const char *file, const char *dir)
{
    if (strchr(file, '\n') == nullptr && !ign_inhibit_server && supported_request("Questionable")) {
        send_name_request("Questionable", file);
        return;
    }
    std::string line = *dir != '\0' ? std::string("? ") + dir + "/" + file + "\n"
                                    : std::string("? ") + file + "\n";
    zub_output(line.c_str(), line.size());
}

int send_filesdoneproc(void *, int err, const char *, const char *update_dir, List *entries)
{
    if (ignlist != nullptr) {
        ignore_files(ignlist, entries, update_dir, send_ignproc);
        dellist(&ignlist);
    }
    return err;
}

Dtype send_dirent_proc(void *callerdat, const char *dir, const char *repository,
                       const char *update_dir, List *)
{
    auto *args = static_cast<send_data *>(callerdat);
    if (ignore_directory(update_dir)) {
        if (!quiet)
            error(0, 0, "Ignoring %s", update_dir);
        return R_SKIP_ALL;
    }

    if (isdir((std::string(dir) + "/ZUB").c_str())) {
        char *repos = Name_Repository(dir, update_dir);
        client_impl::send_a_repository(dir, repos, update_dir);
        free(repos);
        dellist(&ignlist);
        ignlist = getlist();
        return R_PROCESS;
    }
    // A directory the server will make under -n: it must hear of it
    // without anything in it.
    if (args->build_dirs && noexec)
        client_impl::send_a_repository(dir, repository, update_dir);
    return R_SKIP_ALL;
}

int send_dirleave_proc(void *, const char *, int err, const char *, List *)
{
    dellist(&ignlist);
    return err;
}

// Max-dotdot for arguments that climb above the current directory, which
// the file responses then may touch.
void send_max_dotdot(int argc, char **argv)
{
    int max_level = 0;
    for (int i = 0; i < argc; ++i) {
        int level = pathname_levels(argv[i]);
        if (level <= 0)
            continue;
        if (uppaths == nullptr)
            uppaths = getlist();
        push_string(uppaths, xstrdup(argv[i]));
        if (level > max_level)
            max_level = level;
    }
    if (max_level == 0)
        return;
    if (!supported_request("Max-dotdot"))
        error(1, 0, "backreference in path (`..') not supported by old (pre-Max-dotdot) servers");
    send_string("Max-dotdot " + std::to_string(max_level) + "\n");
}

} // namespace

namespace client_impl {

void send_files(int argc, char **argv, int local, int aflag, unsigned int flags)
{
    send_max_dotdot(argc, argv);

    send_data args;
    args.build_dirs = (flags & 1) != 0;
    args.force = (flags & 2) != 0;
    args.no_contents = (flags & 4) != 0;
    args.backup_modified = (flags & 8) != 0;

    int err = start_recursion(send_fileproc, send_filesdoneproc, send_dirent_proc,
                              send_dirleave_proc, &args, argc, argv, local, WHICH_WORKDIR, aflag,
                              LOCKTYPE_NONE, nullptr, 0, nullptr);
    if (err != 0)
        error_exit();
    if (toplevel_repos == nullptr)
        toplevel_repos = xstrdup(root_directory());
    // The command's request applies to the top directory, so it comes last.
    send_repository("", toplevel_repos, ".");
}

// ---- Module expansion (checkout and export) ----

void client_expand_modules(int argc, char **argv, int)
{
    free_names(&module_argc, module_argv);
    module_argv = static_cast<char **>(xmalloc((static_cast<size_t>(argc) + 1) * sizeof(char *)));
    for (int i = 0; i < argc; ++i)
        module_argv[i] = xstrdup(argv[i]);
    module_argv[argc] = nullptr;
    module_argc = argc;

    for (int i = 0; i < argc; ++i)
        send_arg(argv[i]);
    send_a_repository("", root_directory(), "");
    send_to_server("expand-modules\n", 0);
    int status = get_server_responses();

    // The directories the command sends next must all go, even the last one.
    free(last_repos);
    last_repos = nullptr;
    free(last_update_dir);
    last_update_dir = nullptr;
    if (status != 0)
        error(1, 0, "cannot expand modules");
}

void client_send_expansions(int local, char *where, int build_dirs)
{
    send_file_names(module_argc, module_argv, 0);
    for (int i = 0; i < modules_count; ++i) {
        std::string path = where != nullptr ? where : modules_vector[i];
        if (isfile(path.c_str())) {
            char *one[] = {path.data(), nullptr};
            send_files(1, one, local, 0, build_dirs ? 1 : 0);
        }
    }
    send_a_repository("", root_directory(), "");
}

void client_nonexpanded_setup() { send_a_repository("", root_directory(), ""); }

// ---- Import ----

void client_import_setup(const char *repository)
{
    if (toplevel_repos == nullptr)
        send_a_repository("", repository, "");
}

int client_process_import_file(const char *, const char *vfile, const char *, int, char **,
                               const char *repository, int all_files_binary, int modtime)
{
    if (toplevel_repos == nullptr)
        error(1, 0, "internal error: import without a top repository");
    size_t toplen = strlen(toplevel_repos);
    // Whole components only: /r/ab does not lie in /r/a.
    if (strncmp(repository, toplevel_repos, toplen) != 0 ||
        (repository[toplen] != '\0' && repository[toplen] != '/'))
        error(1, 0, "internal error: pathname `%s' doesn't specify file in `%s'", repository,
              toplevel_repos);
    const char *update_dir = repository[toplen] == '\0' ? "" : repository + toplen + 1;
    std::string fullname = in_dir(update_dir, vfile);

    send_a_repository("", repository, update_dir);

    char *option = all_files_binary ? xstrdup("-kb") : wrap_rcsoption(vfile, 1);
    if (option != nullptr) {
        if (supported_request("Kopt"))
            send_string(std::string("Kopt ") + option + "\n");
        else
            error(0, 0, "warning: ignoring -k options due to server limitations");
    }

    if (modtime) {
        if (supported_request("Checkin-time")) {
            struct stat sb;
            if (stat(vfile, &sb) < 0)
                error(1, errno, "cannot stat %s", fullname.c_str());
            char *rcsdate = date_from_time_t(sb.st_mtime);
            char netdate[MAXDATELEN];
            date_to_internet(netdate, rcsdate);
            free(rcsdate);
            send_string(std::string("Checkin-time ") + netdate + "\n");
        } else {
            error(0, 0, "warning: ignoring -d option due to server limitations");
        }
    }

    Vers_TS vers = {};
    char empty[] = "";
    vers.options = option != nullptr ? option : empty;
    send_modified(vfile, fullname.c_str(), &vers);
    free(option);
    return 0;
}

void client_import_done()
{
    if (toplevel_repos == nullptr)
        toplevel_repos = xstrdup(root_directory());
    send_repository("", toplevel_repos, ".");
}

// ---- Notifications ----

void client_notify(const char *repository, const char *update_dir, const char *filename,
                   int notif_type, const char *val)
{
    send_a_repository("", repository, update_dir);
    send_name_request("Notify", filename);
    std::string line(1, static_cast<char>(notif_type));
    line += '\t';
    line += val;
    // A journal whose last line lost its newline must still end the request.
    if (line.back() != '\n')
        line += '\n';
    send_string(line);
}

} // namespace client_impl
