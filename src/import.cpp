// The import command: option checks, the walk of the source tree, new
// archives and vendor revisions, the import log and the merge hint.

#include "import.h"

#include <dirent.h>
#include <regex.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "checkout.h"
#include "client.h"
#include "commit.h"
#include "error.h"
#include "filesubr.h"
#include "globals.h"
#include "ignore.h"
#include "lock.h"
#include "logmsg.h"
#include "records.h"
#include "root.h"
#include "savecwd.h"
#include "server.h"
#include "subr.h"
#include "wrapper.h"
#include "zub.h"

namespace {

const char *const import_usage[] = {
    "Usage: %s %s [-d] [-k subst] [-I ign] [-m msg] [-b branch]\n",
    "    [-W spec] repository vendor-tag release-tags...\n",
    "\t-d\tUse the file's modification time as the time of import.\n",
    "\t-k sub\tSet default RCS keyword substitution mode.\n",
    "\t-I ign\tMore files to ignore (! to reset).\n",
    "\t-b bra\tVendor branch id.\n",
    "\t-m msg\tLog message.\n",
    "\t-W spec\tWrappers specification line.\n",
    "(Specify the --help global option for a list of other help options)\n",
    nullptr,
};

// The state of one import.
std::string vbranch;    // vendor branch number
std::string vhead;      // vbranch less its last field: a new archive's trunk revision
// Moves in step with the process's working directory: import_descend_dir appends "/" and the
// subdirectory name on the way in and cuts it off on the way out. Pointers taken from c_str() hold
// only until the next such change.
std::string repository; // repository directory of the current source directory
size_t repos_len;       // length of the root directory at the front of repository
// Borrowed from the import_log object in import_local, which owns and closes the stream. It is set
// back to NULL before that close, so nothing writes to a closed stream.
FILE *logfp;            // the import log; NULL on the client
int conflicts;
// Points into the command line (optarg), so it is never freed here.
const char *keyword_opt; // -k mode without "-k", or NULL

// The repository directory relative to the root.
const char *relative_repository()
{
    if (repos_len == 0)
        return repository.c_str();
    if (repository.size() <= repos_len)
        return "";
    // The extra 1 skips the slash after the root: with root "/r" (repos_len 2) and repository
    // "/r/a/b" the result is "a/b". The size test above keeps this from stepping past the end when
    // repository is just the root.
    return repository.c_str() + repos_len + 1;
}

// 1 when path has "ZUB" as a whole component.
bool has_reserved_component(const char *path)
{
    // Each hit needs a slash or an end of the string on both sides. For "ZUBx/ZUB" the hit at 0 is
    // followed by "x" and fails, the search resumes one character on, and the hit at 5 succeeds.
    // "aZUB/b" never matches.
    for (const char *p = path; (p = strstr(p, "ZUB")) != nullptr; ++p)
        if ((p == path || p[-1] == '/') && (p[3] == '\0' || p[3] == '/'))
            return true;
    return false;
}

// Three numbers without leading zeros, as a vendor branch must be.
bool valid_vendor_branch(const char *branch)
{
    regex_t re;
    if (regcomp(&re, "^[1-9][0-9]*\\.[1-9][0-9]*\\.[1-9][0-9]*$", REG_EXTENDED | REG_NOSUB) != 0)
        error(1, 0, "internal error: cannot compile the vendor branch pattern");
    bool ok = regexec(&re, branch, 0, nullptr, 0) == 0;
    regfree(&re);
    return ok;
}

// A message for the log and the screen alike (the log first, as it is ours).
void report_both(int errnum, const char *fmt, const char *arg)
{
    // The error number comes in as an argument, so both messages carry the same one even if
    // writing the log changes errno. fmt must take exactly one string.
    if (logfp != nullptr)
        fperrmsg(logfp, 0, errnum, fmt, arg);
    error(0, errnum, fmt, arg);
}

// The file_info of vfile in the current repository directory.
file_info import_finfo(const char *vfile, RCSNode *rcs)
{
    // The result owns nothing: it borrows vfile, rcs and the text of repository, so it must not be
    // kept across a change of directory.
    file_info finfo{};
    finfo.file = vfile;
    finfo.update_dir = "";
    finfo.fullname = vfile;
    finfo.repository = repository.c_str();
    finfo.entries = nullptr;
    finfo.rcs = rcs;
    return finfo;
}

// The keyword mode a new archive gets: -k, except in the server, where the
// client's Kopt request left it in the file's entry.
std::string new_file_mode(const char *vfile, bool *given)
{
    // An empty string alone would not tell "no mode" from a mode, hence the separate given flag.
    // In the server an entry with options "-kb" yields "b" and overrides keyword_opt; without a
    // usable entry keyword_opt stands.
    std::string mode;
    *given = keyword_opt != nullptr;
    if (keyword_opt != nullptr)
        mode = keyword_opt;
    if (!server_active)
        return mode;
    List *entries = Entries_Open(0, nullptr);
    Node *node = findnode_fn(entries, vfile);
    if (node != nullptr) {
        const auto *e = static_cast<const Entnode *>(node->data);
        // Only "-k" options come from the client; anything else is ignored.
        if (e->type == ENT_FILE && strncmp(e->options, "-k", 2) == 0 && e->options[2] != '\0') {
            // Copied into the string, so the mode outlives the entries list closed below.
            mode = e->options + 2;
            *given = true;
        }
    }
    Entries_Close(entries);
    return mode;
}

// The log stream: its name is gone from the start, so no path out of the
// command leaves the file behind.
struct import_log {
    FILE *fp = nullptr;
    char *name = nullptr;
    import_log()
    {
        fp = zub_temp_file(&name);
        if (fp == nullptr)
            error(1, errno, "cannot create temporary file `%s'", name != nullptr ? name : "(null)");
        ::unlink(name);
    }
    // The object owns both the stream and the malloc'd name; a copy would close and free them
    // twice.
    import_log(const import_log &) = delete;
    import_log &operator=(const import_log &) = delete;
    // Closes the stream, reporting failures; the name is removed again in
    // case something made it meanwhile.
    void close()
    {
        // fp is cleared before fclose, so the destructor cannot close the stream a second time,
        // even when fclose fails.
        FILE *f = fp;
        fp = nullptr;
        if (f != nullptr && fclose(f) == EOF)
            error(0, errno, "error closing %s", name);
        // ENOENT is the normal case here, since the constructor already unlinked the name.
        if (::unlink(name) < 0 && errno != ENOENT)
            error(0, errno, "cannot remove %s", name);
    }
    ~import_log()
    {
        if (fp != nullptr)
            fclose(fp);
        free(name);
    }
};

// The hint on the screen names a placeholder for the previous release; the
// log's, read later, can name the vendor branch as of yesterday.
void conflict_hint(const char *repos_arg, const char *vtag, const char *first_release)
{
    if (!really_quiet) {
        std::string count = std::to_string(conflicts);
        zub_output_tagged("+importmergecmd", nullptr);
        zub_output_tagged("newline", nullptr);
        zub_output_tagged("conflicts", count.c_str());
        zub_output_tagged("text", " conflicts created by this import.");
        zub_output_tagged("newline", nullptr);
        zub_output_tagged("text", "Use the following command to help the merge:");
        zub_output_tagged("newline", nullptr);
        zub_output_tagged("newline", nullptr);
        zub_output_tagged("text", "\t");
        zub_output_tagged("text", program_name);
        if (ZUBroot_cmdline != nullptr) {
            // The hint is shown and logged: never with a password.
            std::string root = root_string_without_password(ZUBroot_cmdline);
            zub_output_tagged("text", " -d ");
            zub_output_tagged("text", root.c_str());
        }
        zub_output_tagged("text", " checkout -j");
        zub_output_tagged("mergetag1", "<prev_rel_tag>");
        zub_output_tagged("text", " -j");
        zub_output_tagged("mergetag2", first_release);
        zub_output_tagged("text", " ");
        zub_output_tagged("repository", repos_arg);
        zub_output_tagged("newline", nullptr);
        zub_output_tagged("newline", nullptr);
        zub_output_tagged("-importmergecmd", nullptr);
    }
    // This part is written even under -Q, and needs an open log; import_local, the only caller,
    // has set logfp by then. For vendor tag VEND the command reads "-jVEND:yesterday -jVEND",
    // while the screen version joins to the first release tag.
    fprintf(logfp, "\n%d conflicts created by this import.\n", conflicts);
    fprintf(logfp, "Use the following command to help the merge:\n\n");
    fprintf(logfp, "\t%s checkout ", program_name);
    fprintf(logfp, "-j%s:yesterday -j%s %s\n\n", vtag, vtag, repos_arg);
}

// Expects the arguments after the options: argv[0] is the repository directory, the rest are tags.
// It must run before import() builds repository, which appends argv[0] to the root directory and
// dereferences current_parsed_root. In the two-line messages the first call has status 0 so that
// it returns, and the second ends the command.
void check_arguments(int argc, char **argv)
{
    if (has_reserved_component(argv[0])) {
        error(0, 0, "The word `ZUB' is reserved by ZUB and may not be used");
        error(1, 0, "as a directory in a path or as a file name.");
    }
    for (int i = 1; i < argc; ++i) {
        RCS_check_tag(argv[i]);
        // Compares with the earlier tags only, starting at 1, so each pair is tested once and a
        // tag may equal the repository name.
        for (int j = 1; j < i; ++j)
            if (strcmp(argv[j], argv[i]) == 0)
                error(1, 0, "tag `%s' was specified more than once", argv[i]);
    }
    if (isabsolute(argv[0]) || pathname_levels(argv[0]) != 0)
        error(1, 0, "directory %s not relative within the repository", argv[0]);
    if (current_parsed_root == nullptr) {
        error(0, 0, "missing ZUBROOT environment variable\n");
        error(1, 0, "Set it or specify the '-d' option to %s.", program_name);
    }
}

// The order is the protocol's: options and arguments first, then the files sent by the walk, then
// the "import" request that makes the server act on them, and last its responses. The result adds
// local walk errors to the server's.
int import_remote(const char *message, int argc, char **argv)
{
    if (!vbranch.empty())
        option_with_arg("-b", vbranch.c_str());
    option_with_arg("-m", message);
    if (keyword_opt != nullptr)
        option_with_arg("-k", keyword_opt);
    // The server reads no ignore file of the repository after a "!".
    if (ign_inhibit_server) {
        send_arg("-I");
        send_arg("!");
    }
    wrap_send();
    for (int i = 0; i < argc; ++i)
        send_arg(argv[i]);

    logfp = nullptr;
    client_import_setup(repository.c_str());
    int err = import_descend(message, argv[1], argc - 2, argv + 2);
    client_import_done();
    send_to_server("import\n", 0);
    return err + get_responses_and_close();
}

int import_local(const char *message, int argc, char **argv)
{
    if (!safe_location(nullptr))
        error(1, 0, "attempt to import the repository");
    umask(zubumask);
    // The top directory has to exist before import_descend write-locks it. Below it,
    // import_descend_dir makes one level at a time.
    make_directories(repository.c_str());

    import_log log;
    logfp = log.fp;
    fprintf(logfp, "\nVendor Tag:\t%s\n", argv[1]);
    fprintf(logfp, "Release Tags:\t");
    for (int i = 2; i < argc; ++i)
        fprintf(logfp, "%s\n\t\t", argv[i]);
    fprintf(logfp, "\n");

    int err = import_descend(message, argv[1], argc - 2, argv + 2);
    if (conflicts != 0) {
        // argv[2], the first release tag, exists because import() refuses fewer than three
        // arguments.
        conflict_hint(argv[0], argv[1], argv[2]);
    } else {
        if (!really_quiet)
            zub_output("\nNo conflicts created by this import\n\n", 0);
        fprintf(logfp, "\nNo conflicts created by this import\n\n");
    }

    // The log filters get one title entry for the whole import instead of one per file. It carries
    // the vendor branch as its tag, and no old or new revision, as no single pair would fit all
    // files.
    List *ulist = getlist();
    Node *p = getnode();
    p->type = UPDATE;
    p->key = xstrdup("- Imported sources");
    p->delproc = update_delproc;
    auto *li = static_cast<logfile_info *>(xmalloc(sizeof(logfile_info)));
    li->type = T_TITLE;
    li->tag = xstrdup(vbranch.c_str());
    li->rev_old = nullptr;
    li->rev_new = nullptr;
    p->data = li;
    addnode(ulist, p);
    Update_Logfile(repository.c_str(), message, logfp, ulist);
    dellist(&ulist);

    logfp = nullptr;
    log.close();
    return err;
}

} // namespace

int import(int argc, char **argv)
{
    if (argc == -1)
        usage(import_usage);

    // Must come before the option loop. ign_setup adds the default patterns and clears
    // ign_inhibit_server, so running it after "-I !" would bring back the patterns that option
    // removed and forget that the server was to be told.
    ign_setup();
    wrap_setup();
    vbranch = "1.1.1";
    conflicts = 0;
    keyword_opt = nullptr;
    use_file_modtime = 0;
    logfp = nullptr;
    char *message = nullptr;
    bool got_message = false;

    // Global options were scanned with the same getopt state; 0 makes GNU getopt start afresh. The
    // leading "+" stops the scan at the first argument that is no option, so the repository and
    // tags keep their order.
    optind = 0;
    int c;
    while ((c = getopt(argc, argv, "+Qqdb:m:I:k:W:")) != -1) {
        switch (c) {
        case 'Q':
        case 'q':
            late_quiet_option();
            break;
        case 'd':
            if (server_active) {
                error(0, 0, "warning: not setting the time of import from the file");
                error(0, 0, "due to client limitations");
            }
            use_file_modtime = 1;
            break;
        case 'b': vbranch = optarg; break;
        case 'm':
            // With several -m options the last one wins and the earlier copy is released.
            free(message);
            message = xstrdup(optarg);
            got_message = true;
            use_editor = 0;
            break;
        case 'I': ign_add(optarg, 0); break;
        case 'k':
            // Validation only: the mode travels without its "-k".
            free(RCS_check_kflag(optarg));
            keyword_opt = optarg;
            break;
        case 'W': wrap_add(optarg, 0); break;
        default: usage(import_usage);
        }
    }
    // From here on argv[0] is the repository directory, argv[1] the vendor tag and argv[2] onwards
    // the release tags, which is why three is the least count.
    argc -= optind;
    argv += optind;
    if (argc < 3)
        usage(import_usage);
    if (server_active)
        use_file_modtime = 1;

    check_arguments(argc, argv);
    // For root "/home/r" and argument "a/b" this gives "/home/r/a/b" with repos_len 7, from which
    // relative_repository later recovers "a/b".
    repository = std::string(current_parsed_root->directory) + "/" + argv[0];
    repos_len = strlen(current_parsed_root->directory);

    if (!valid_vendor_branch(vbranch.c_str()))
        error(1, 0,
              "Only numeric branch specifications with two dots are\n"
              "supported by import, not `%s'.  For example: `1.1.1'.",
              vbranch.c_str());
    // "1.1.1" gives "1.1". The check above guarantees that there is a dot to cut at.
    vhead = vbranch.substr(0, vbranch.rfind('.'));

    bool remote = current_parsed_root->isremote != 0;
    if (remote)
        start_server();

    if (!server_active && !got_message)
        do_editor(nullptr, &message, remote ? nullptr : repository.c_str(), nullptr);
    // Gets the address of message and so may replace it; the newline is therefore checked only
    // afterwards.
    do_verify(&message, repository.c_str());
    // Archive logs end in a newline, also an empty one.
    if (message == nullptr || message[0] == '\0') {
        free(message);
        message = xstrdup("\n");
    } else if (message[strlen(message) - 1] != '\n') {
        std::string m = std::string(message) + "\n";
        free(message);
        message = xstrdup(m.c_str());
    }

    int err = remote ? import_remote(message, argc, argv) : import_local(message, argc, argv);
    free(message);
    return err;
}

// Files are handled while the directory is read, but subdirectories are only collected and walked
// at the end. By then the directory stream is closed and the lock released, so depth costs neither
// open streams nor locks.
int import_descend(const char *message, const char *vtag, int targc, char **targv)
{
    bool remote = current_parsed_root->isremote != 0;
    int err = 0;
    std::vector<std::string> dirlist;

    // Each directory's patterns replace those held for the previous one, so a subdirectory
    // overwrites its parent's. That does no harm, because every name of the parent has been tested
    // before the first descent.
    ign_add_file(".zubignore", 1);
    wrap_add_file(".zubwrappers", 1);

    if (!remote)
        lock_dir_for_write(const_cast<char *>(repository.c_str()));

    DIR *dirp = opendir(".");
    if (dirp == nullptr) {
        error(0, errno, "cannot open directory");
        err++;
    } else {
        // readdir returns NULL both at the end and on failure, and only errno tells them apart. It
        // is therefore zeroed before every call, including on the path that skips a name.
        errno = 0;
        struct dirent *dp;
        while ((dp = readdir(dirp)) != nullptr) {
            const char *name = dp->d_name;
            // An administrative directory in a vendor tree would become one
            // inside every working copy: it never reaches the repository.
            if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0 || strcmp(name, "ZUB") == 0) {
                errno = 0;
                continue;
            }
            if (ign_name(name)) {
                add_log('I', name);
            } else if (isdir(name) && !wrap_name_has(name, WRAP_TOZUB)) {
                dirlist.emplace_back(name);
            } else if (islink(name)) {
                add_log('L', name);
                err++;
            } else if (remote) {
                // Only the first letter counts: mode "b" means binary, while "kv", "o" or no -k
                // option do not.
                bool binary = keyword_opt != nullptr && keyword_opt[0] == 'b';
                err += client_process_import_file(message, name, vtag, targc, targv,
                                                  repository.c_str(), binary, use_file_modtime);
            } else {
                err += process_import_file(message, name, vtag, targc, targv);
            }
            errno = 0;
        }
        if (errno != 0) {
            // A read failure only adds to the count: files already handled stay imported, and the
            // subdirectories found so far are still walked.
            error(0, errno, "cannot read directory");
            ++err;
        }
        closedir(dirp);
    }

    // At most one directory locked at a time, and none below this one.
    if (!remote)
        Lock_Cleanup();

    for (const std::string &dir : dirlist)
        err += import_descend_dir(message, dir.c_str(), vtag, targc, targv);
    return err;
}

int import_descend_dir(const char *message, const char *dir, const char *vtag, int targc,
                       char **targv)
{
    // Following a link could lead out of the source tree or round in a loop. Returning 0 means it
    // does not count as an error, unlike the links that import_descend logs as L.
    if (islink(dir))
        return 0;
    saved_cwd cwd;
    if (save_cwd(&cwd) != 0) {
        if (logfp != nullptr)
            fperrmsg(logfp, 0, 0, "ERROR: cannot get working directory");
        return 1;
    }

    bool remote = current_parsed_root->isremote != 0;
    // From here on, every path must reach the common end of the function, which undoes both this
    // append and the chdir. The return above is allowed because nothing has changed yet.
    if (repository.empty())
        repository = dir;
    else
        repository += std::string("/") + dir;
    if (!quiet && !remote)
        error(0, 0, "Importing %s", repository.c_str());

    int err = 0;
    if (::chdir(dir) < 0) {
        report_both(errno, "ERROR: cannot chdir to %s", dir);
        err = 1;
    } else if (!remote && !isdir(repository.c_str())) {
        // For subdirectory lib of /r/src, a plain file /r/src/lib or an archive /r/src/lib,v rules
        // out a directory of that name. Under noexec the mkdir is skipped, yet the walk goes on,
        // so the files below are still reported.
        std::string rcs = repository + ",v";
        if (isfile(repository.c_str()) || isfile(rcs.c_str())) {
            report_both(0, "ERROR: %s is a file, should be a directory!", repository.c_str());
            err = 1;
        } else if (!noexec && mkdir(repository.c_str(), 0777) < 0 &&
                   !(errno == EEXIST && isdir(repository.c_str()))) {
            // Another import that made it meanwhile is no failure.
            report_both(errno, "ERROR: cannot mkdir %s -- not added", repository.c_str());
            err = 1;
        } else {
            err = import_descend(message, vtag, targc, targv);
        }
    } else {
        err = import_descend(message, vtag, targc, targv);
    }

    // Takes off what was appended above: "/r/a/b" becomes "/r/a", and a name without a slash
    // becomes empty again, matching the empty start.
    size_t slash = repository.rfind('/');
    repository.resize(slash == std::string::npos ? 0 : slash);
    // The callers go on with names relative to the old directory, so going on from the wrong place
    // is not an option.
    if (restore_cwd(&cwd, nullptr) != 0)
        error_exit();
    free_cwd(&cwd);
    return err;
}

int process_import_file(const char *message, const char *vfile, const char *vtag, int targc,
                        char **targv)
{
    // The live archive is looked for first, then the Attic; only when both are absent is a new one
    // made, so a file removed earlier continues its old archive.
    std::string rcs = repository + "/" + vfile + ",v";
    if (isfile(rcs.c_str()))
        return update_rcs_file(message, vfile, vtag, targc, targv, 0);
    std::string attic = repository + "/Attic/" + vfile + ",v";
    if (isfile(attic.c_str()))
        return update_rcs_file(message, vfile, vtag, targc, targv, 1);

    add_log('N', vfile);
    bool given;
    std::string mode = new_file_mode(vfile, &given);
    return add_rcs_file(message, rcs.c_str(), vfile, vhead.c_str(), given ? mode.c_str() : nullptr,
                        vbranch.c_str(), vtag, targc, targv, nullptr, 0, logfp);
}

int update_rcs_file(const char *message, const char *vfile, const char *vtag, int targc,
                    char **targv, int inattic)
{
    file_info finfo = import_finfo(vfile, nullptr);
    // Looks the file up with the vendor branch number as the tag, so vn_rcs is the latest revision
    // on that branch, or NULL when the archive has none there. A dead revision is not compared:
    // the file then gets a new revision even if its text is the same.
    Vers_TS *vers = Version_TS(&finfo, nullptr, vbranch.c_str(), nullptr, 1, 0);
    RCSNode *rcs = vers->srcfile;

    if (rcs != nullptr && vers->vn_rcs != nullptr && !RCS_isdead(rcs, vers->vn_rcs)) {
        const char *expand = RCS_getexpand(rcs);
        bool binary = expand != nullptr && expand[0] == 'b';
        // The wrapper rules refuse filters, so the file is compared as it is.
        char *tocvs = wrap_tozub_process_file(vfile);
        const char *cmpfile = tocvs != nullptr ? tocvs : vfile;
        // "-ko" leaves keyword strings as they are stored, so expansion cannot make an unchanged
        // file look different; "-kb" does the same for binary archives.
        int different = RCS_cmp_file(rcs, vers->vn_rcs, nullptr, nullptr, binary ? "-kb" : "-ko",
                                     cmpfile);
        if (tocvs != nullptr) {
            if (unlink_file(tocvs) < 0)
                error(0, errno, "cannot remove %s", tocvs);
            free(tocvs);
        }
        if (different == 0) {
            int ret = 0;
            if (add_tags(rcs, vfile, vtag, targc, targv) != 0)
                ret = 1;
            else
                add_log('U', vfile);
            freevers_ts(&vers);
            return ret;
        }
    }

    // The order relies on short-circuiting: tags are set only after the check-in succeeded,
    // otherwise the release tags would name the previous vendor revision.
    if (rcs == nullptr || add_rev(message, rcs, vfile, vers->vn_rcs) != 0 ||
        add_tags(rcs, vfile, vtag, targc, targv) != 0) {
        freevers_ts(&vers);
        return 1;
    }

    int letter = 'U';
    // With vendor branch "1.1.1", an archive whose default branch is still "1.1.1" has had no
    // local change take over and gives U. No default branch, another one such as "1.1.3", or an
    // archive in the Attic means that a merge is needed, so C. Unchanged files returned earlier
    // and are never counted.
    if (rcs->branch == nullptr || inattic || strcmp(rcs->branch, vbranch.c_str()) != 0) {
        conflicts++;
        letter = 'C';
    }
    add_log(letter, vfile);
    freevers_ts(&vers);
    return 0;
}

int add_rev(const char *message, RCSNode *rcs, const char *vfile, const char *vers)
{
    // Success, so that a dry run still goes on to report U or C and count conflicts.
    if (noexec)
        return 0;

    // The lock stays in memory: the check-in's own rewrite is the only one,
    // so a failed or killed import leaves no lock on disk.
    bool locked = false;
    if (vers != nullptr) {
        if (RCS_lock(rcs, vbranch.c_str(), 1) != 0)
            return 1;
        locked = true;
    }

    char *tocvs = wrap_tozub_process_file(vfile);
    const char *workfile = tocvs != nullptr ? tocvs : vfile;
    int flags = CHECKIN_QUIET | CHECKIN_KEEPFILE | (use_file_modtime ? CHECKIN_MODTIME : 0);
    int status = RCS_checkin(rcs, workfile, message, vbranch.c_str(), 0, flags);
    // Saved at once, because removing the filtered copy may overwrite errno before the failure is
    // reported.
    int save_errno = errno;
    if (tocvs != nullptr) {
        if (unlink_file(tocvs) < 0)
            error(0, errno, "cannot remove %s", tocvs);
        free(tocvs);
    }
    if (status != 0) {
        report_both(status == -1 ? save_errno : 0, "ERROR: Check-in of %s failed", rcs->path);
        if (locked)
            RCS_unlock(rcs, vbranch.c_str(), 0);
        return 1;
    }
    return 0;
}

int add_tags(RCSNode *rcs, const char *vfile, const char *vtag, int targc, char **targv)
{
    if (noexec)
        return 0;

    int retcode = RCS_settag(rcs, vtag, vbranch.c_str());
    if (retcode != 0) {
        int e = retcode == -1 ? errno : 0;
        if (logfp != nullptr)
            fperrmsg(logfp, 0, e, "ERROR: Failed to set tag %s in %s", vtag, rcs->path);
        error(0, e, "ERROR: Failed to set tag %s in %s", vtag, rcs->path);
        return 1;
    }

    // The release tags name the newest vendor revision, which the vendor
    // tag now resolves to; all tags reach the disk in one rewrite.
    file_info finfo = import_finfo(vfile, rcs);
    // Passing rcs in finfo matters: the vendor tag was set only in that node and is not on disk
    // yet.
    Vers_TS *vers = Version_TS(&finfo, nullptr, vtag, nullptr, 1, 0);
    for (int i = 0; i < targc; ++i) {
        if (vers->vn_rcs == nullptr || RCS_settag(rcs, targv[i], vers->vn_rcs) != 0) {
            if (logfp != nullptr)
                fperrmsg(logfp, 0, 0, "WARNING: Couldn't add tag %s to %s", targv[i], rcs->path);
            error(0, 0, "WARNING: Couldn't add tag %s to %s", targv[i], rcs->path);
        }
    }
    freevers_ts(&vers);
    RCS_rewrite(rcs, nullptr, nullptr);
    return 0;
}

void add_log(int ch, const char *fname)
{
    const char *rel = relative_repository();
    // -Q silences only the screen; the log below still gets the line. For a.c in src/lib the line
    // is "U src/lib/a.c", and at the root just "U a.c".
    if (!really_quiet) {
        std::string line(1, static_cast<char>(ch));
        line += ' ';
        if (rel[0] != '\0')
            line += std::string(rel) + "/";
        line += fname;
        line += '\n';
        zub_output(line.c_str(), line.size());
    }
    if (logfp == nullptr)
        return;
    if (rel[0] != '\0')
        fprintf(logfp, "%c %s/%s\n", ch, rel, fname);
    else
        fprintf(logfp, "%c %s\n", ch, fname);
}
