// The command driver: environment, start-up file, global options, the
// command table, root selection and the per-root loop.

#include "zub.h"
#include "cleanup.h"
#include "client.h"
#include "error.h"
#include "filesubr.h"
#include "getline.h"
#include "lock.h"
#include "parseinfo.h"
#include "protocol_hooks.h"
#include "records.h"
#include "root.h"
#include "server.h"
#include "sighandle.h"

#include <getopt.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

const char zub_release[] = "1.0.0";

// zub_main scans the rows in order and compares both short names and the full name exactly, so
// "upd" finds update but "upda" finds nothing. Rows may share a function, as checkout and export
// do. The full name is put into zub_cmd_name before the call, so a shared function can tell its
// commands apart. The row with a null full name ends each loop over the table and must stay last.
const cmd cmds[] = {
    {"add", "ad", "new", add, CMD_CHANGES_REPOSITORY},
    {"admin", "adm", "rcs", admin, CMD_CHANGES_REPOSITORY},
    {"annotate", "ann", "blame", annotate, 0},
    {"checkout", "co", "get", checkout, 0},
    {"commit", "ci", "com", commit, CMD_CHANGES_REPOSITORY},
    {"diff", "di", "dif", diff, 0},
    {"edit", nullptr, nullptr, edit, CMD_CHANGES_REPOSITORY},
    {"editors", nullptr, nullptr, editors, 0},
    {"export", "exp", "ex", checkout, 0},
    {"history", "hi", "his", history, 0},
    {"import", "im", "imp", import, CMD_IGNORE_ROOT_FILE | CMD_CHANGES_REPOSITORY},
    {"init", nullptr, nullptr, init, CMD_CHANGES_REPOSITORY},
    {"log", "lo", nullptr, zublog, 0},
    {"login", "logon", "lgn", login, 0},
    {"logout", nullptr, nullptr, logout, 0},
    {"pserver", nullptr, nullptr, server, CMD_CHANGES_REPOSITORY},
    {"rannotate", "rann", "ra", annotate, 0},
    {"rdiff", "patch", "pa", patch, 0},
    {"release", "re", "rel", release, 0},
    {"remove", "rm", "delete", zubremove, CMD_CHANGES_REPOSITORY},
    {"rlog", "rl", nullptr, zublog, 0},
    {"rtag", "rt", "rfreeze", zubtag, CMD_CHANGES_REPOSITORY},
    {"server", nullptr, nullptr, server, CMD_CHANGES_REPOSITORY},
    {"status", "st", "stat", zubstatus, 0},
    {"tag", "ta", "freeze", zubtag, CMD_CHANGES_REPOSITORY},
    {"unedit", nullptr, nullptr, unedit, CMD_CHANGES_REPOSITORY},
    {"update", "up", "upd", update, 0},
    {"version", "ve", "ver", version, 0},
    {"watch", nullptr, nullptr, watch, CMD_CHANGES_REPOSITORY},
    {"watchers", nullptr, nullptr, watchers, 0},
    {nullptr, nullptr, nullptr, nullptr, 0},
};

static const char *const usg[] = {
    "Usage: %s [zub-options] command [command-options-and-arguments]\n",
    "  where zub-options are -q, -n, etc.\n",
    "    (specify --help-options for a list of options)\n",
    "  where command is add, admin, etc.\n",
    "    (specify --help-commands for a list of commands\n",
    "     or --help-synonyms for a list of command synonyms)\n",
    "  where command-options-and-arguments depend on the specific command\n",
    "    (specify -H followed by a command name for command-specific help)\n",
    "  Specify --help to receive this message\n",
    "\n",
    "The Quillary (ZUB) is a tool for version control.\n",
    "For ZUB updates and additional information, see\n",
    "    the ZUB home page at https://zub.example.org/\n",
    nullptr,
};

static const char *const cmd_usage[] = {
    "ZUB commands are:\n",
    "        add          Add a new file/directory to the repository\n",
    "        admin        Administration front end for rcs\n",
    "        annotate     Show last revision where each line was modified\n",
    "        checkout     Checkout sources for editing\n",
    "        commit       Check files into the repository\n",
    "        diff         Show differences between revisions\n",
    "        edit         Get ready to edit a watched file\n",
    "        editors      See who is editing a watched file\n",
    "        export       Export sources from ZUB, similar to checkout\n",
    "        history      Show repository access history\n",
    "        import       Import sources into ZUB, using vendor branches\n",
    "        init         Create a ZUB repository if it doesn't exist\n",
    "        log          Print out history information for files\n",
    "        login        Prompt for password for authenticating server\n",
    "        logout       Removes entry in .zubpass for remote repository\n",
    "        pserver      Password server mode\n",
    "        rannotate    Show last revision where each line of module was modified\n",
    "        rdiff        Create 'patch' format diffs between releases\n",
    "        release      Indicate that a Module is no longer in use\n",
    "        remove       Remove an entry from the repository\n",
    "        rlog         Print out history information for a module\n",
    "        rtag         Add a symbolic tag to a module\n",
    "        server       Server mode\n",
    "        status       Display status information on checked out files\n",
    "        tag          Add a symbolic tag to checked out version of files\n",
    "        unedit       Undo an edit command\n",
    "        update       Bring work tree in sync with repository\n",
    "        version      Show current ZUB version(s)\n",
    "        watch        Set watches\n",
    "        watchers     See who is watching a file\n",
    "(Specify the --help option for a list of other help options)\n",
    nullptr,
};

static const char *const opt_usage[] = {
    "ZUB global options (specified before the command name) are:\n",
    "    -H           Displays usage information for command.\n",
    "    -Q           Cause ZUB to be really quiet.\n",
    "    -q           Cause ZUB to be somewhat quiet.\n",
    "    -r           Make checked-out files read-only.\n",
    "    -w           Make checked-out files read-write (default).\n",
    "    -n           Do not execute anything that will change the disk.\n",
    "    -t           Show trace of program execution -- try with -n.\n",
    "    -v           ZUB version and copyright.\n",
    "    -T tmpdir    Use 'tmpdir' for temporary files.\n",
    "    -e editor    Use 'editor' for editing log information.\n",
    "    -d ZUB_root  Overrides $ZUBROOT as the root of the ZUB tree.\n",
    "    -f           Do not use the ~/.zubrc file.\n",
    "    -z #         Use compression level '#' for net traffic.\n",
    "    -a           Authenticate all net traffic.\n",
    "    -s VAR=VAL   Set ZUB user variable.\n",
    "(Specify the --help option for a list of other help options)\n",
    nullptr,
};

// Compares full names only, so a caller must pass the canonical name: "commit" is found, "ci" is a
// fatal error.
unsigned long lookup_command_attribute(const char *cmd_name)
{
    for (const cmd *cm = cmds; cm->fullname; ++cm)
        if (strcmp(cmd_name, cm->fullname) == 0)
            return cm->attr;
    error(1, 0, "unknown command: %s", cmd_name);
    // Not reached, since error with a first argument of 1 ends the run; it gives the function a
    // return value on this path.
    return 0;
}

// Builds the help text from cmds on the first call and hands out the same null-ended array
// afterwards. The strings belong to the static vectors, so the caller must not free them.
const char *const *cmd_synonyms()
{
    static std::vector<std::string> lines;
    static std::vector<const char *> ptrs;
    if (ptrs.empty()) {
        lines.emplace_back("ZUB command synonyms are:\n");
        for (const cmd *c = cmds; c->fullname; ++c) {
            // Commands without a short name, such as edit or init, would give a line with nothing
            // to say. With one short name, as for log, the second column is left empty.
            if (!c->nick1 && !c->nick2)
                continue;
            char line[128];
            snprintf(line, sizeof line, "        %-12s %s %s\n", c->fullname,
                     c->nick1 ? c->nick1 : "", c->nick2 ? c->nick2 : "");
            lines.emplace_back(line);
        }
        lines.emplace_back("(Specify the --help option for a list of other help options)\n");
        // The pointers are taken only after the last line is added. A growing vector moves its
        // strings, and short ones keep their text inside the object, so earlier pointers would
        // dangle.
        for (const std::string &l : lines)
            ptrs.push_back(l.c_str());
        ptrs.push_back(nullptr);
    }
    return ptrs.data();
}

// The handler for the signals registered in zub_main. It turns the signal into a fatal error, so
// an interrupt leaves through the same exit path and clean-ups as any other fatal error.
void main_cleanup(int sig)
{
    const char *name;
    // Declared outside the switch because name may still point into it when error is called.
    char temp[16];
    switch (sig) {
    case SIGABRT: name = "abort"; break;
    case SIGHUP: name = "hangup"; break;
    case SIGINT: name = "interrupt"; break;
    case SIGQUIT: name = "quit"; break;
    case SIGPIPE: name = "broken pipe"; break;
    case SIGTERM: name = "termination"; break;
    default:
        snprintf(temp, sizeof temp, "%d", sig);
        name = temp;
        break;
    }
    error(1, 0, "received %s signal", name);
}

// Callback for walklist: takes the first root whose data is still set and ignores the rest of the
// walk, because current_parsed_root is then no longer null. The caller must clear
// current_parsed_root before each walk. The non-zero result tells the loop in zub_main that a root
// was found; when every node has null data, the loop ends.
int set_root_directory(Node *p, void *)
{
    if (current_parsed_root == nullptr && p->data != nullptr) {
        current_parsed_root = static_cast<zubroot_t *>(p->data);
        return 1;
    }
    return 0;
}

// The argument vectors built by read_zubrc; each call replaces the last.
static std::vector<std::string> zubrc_args;
// Points into the strings of zubrc_args, so the two must be replaced together.
static std::vector<char *> zubrc_argv;

// Whether a start-up file line applies to cmdname: the name followed at once
// by white space (the newline counts).
static bool zubrc_line_applies(const char *line, size_t len, const char *cmdname)
{
    // For cmdname "update", the line "update -d" applies because line[6] is a space, while
    // "updates -d" does not. The test len > n keeps line[n] inside the text that was read.
    size_t n = strlen(cmdname);
    return line[0] != '#' && len > n && strncmp(line, cmdname, n) == 0 &&
           isspace(static_cast<unsigned char>(line[n]));
}

// Puts the words of the matching ~/.zubrc line between argv[0] and the other arguments. With the
// line "update -d -P", the call "update -A f" becomes "update -d -P -A f", so what the user typed
// comes last. zub_main calls it with "zub" for the global options and again with the full command
// name. Without a home directory or a readable file, the arguments stay as they are.
void read_zubrc(int *argc, char ***argv, const char *cmdname)
{
    // An argc of -1 asks a command for its usage text; there are no arguments to extend.
    if (*argc == -1)
        return;
    const char *homedir = get_homedir();
    if (homedir == nullptr)
        return;
    char *homeinit = strcat_filename_onto_homedir(homedir, ".zubrc");
    std::string zubrc_name = homeinit;
    free(homeinit);
    FILE *fp = fopen(zubrc_name.c_str(), "r");
    if (fp == nullptr)
        return;

    std::vector<std::string> words;
    char *line = nullptr;
    size_t line_chars_allocated = 0;
    int line_length;
    while ((line_length = zub::getline(&line, &line_chars_allocated, fp)) >= 0) {
        if (!zubrc_line_applies(line, line_length, cmdname))
            continue;
        const char *delims = "\t \n\r";
        // Splitting starts behind the command name and knows white space only. Quotes have no
        // meaning here: -e "my editor" becomes the three words -e, "my and editor".
        for (char *tok = strtok(line + strlen(cmdname), delims); tok;
             tok = strtok(nullptr, delims))
            words.emplace_back(tok);
        // Only the first line that applies is used. Leaving here keeps line_length at zero or
        // above, so the test below does not take it for a read error.
        break;
    }
    // A negative length means either end of file or a failed read, and feof tells them apart.
    // After a failure the words collected so far are still used.
    if (line_length < 0 && !feof(fp))
        error(0, errno, "cannot read %s", zubrc_name.c_str());
    free(line);
    fclose(fp);

    std::vector<std::string> args;
    args.reserve(*argc + words.size());
    args.emplace_back((*argv)[0]);
    for (std::string &w : words)
        args.push_back(std::move(w));
    // Starts at 1 because argv[0] is already in place. On the second call that is the command as
    // typed, perhaps "up", although the file was searched for "update".
    for (int i = 1; i < *argc; ++i)
        args.emplace_back((*argv)[i]);

    // The old vector may be the previous call's: replace it only now.
    zubrc_args = std::move(args);
    zubrc_argv.clear();
    // The addresses are taken from the strings in their final place, after the move into
    // zubrc_args.
    for (std::string &a : zubrc_args)
        zubrc_argv.push_back(a.data());
    // Argument vectors end with a null pointer that argc does not count.
    zubrc_argv.push_back(nullptr);
    *argc = static_cast<int>(zubrc_args.size());
    *argv = zubrc_argv.data();
}

// The banner line shared by -v and the version command.
static std::string version_banner()
{
    return std::string("Quillary (ZUB) ") + zub_release + " (client/server)\n";
}

// Prints the local banner and, for a remote root, the server's version after it. It is also handed
// to the server through the driver table in connect_layers, where current_parsed_root may be null;
// hence the null tests.
int version(int argc, char **argv)
{
    static const char *const version_usage[] = {"Usage: %s %s\n", nullptr};
    (void)argv;
    if (argc == -1)
        usage(version_usage);

    // No newline here: the label and the banner share one line.
    if (current_parsed_root && current_parsed_root->isremote)
        zub_output("Client: ", 0);
    zub_output(version_banner().c_str(), 0);
    if (!current_parsed_root || !current_parsed_root->isremote)
        return 0;

    zub_output("Server: ", 0);
    start_server();
    // A server that supports the request reports its version in its responses. To one that does
    // not, a noop is sent instead, so get_responses_and_close still has a request to wait for, and
    // the version is shown as unknown.
    if (supported_request("version")) {
        send_to_server("version\n", 0);
    } else {
        send_to_server("noop\n", 0);
        zub_output("(unknown)\n", 0);
    }
    return get_responses_and_close();
}

static void print_version_notice()
{
    printf("\n%s\n", version_banner().c_str());
    printf("Copyright (c) the ZUB developers.\n"
           "ZUB may be copied only under the terms of the license that\n"
           "comes with its source.\n");
    printf("\nSpecify the --help option for further information about ZUB\n");
}

// Values of the long options that have no short form.
enum { OPT_HELP_COMMANDS = 1000, OPT_HELP_SYNONYMS, OPT_HELP_OPTIONS, OPT_ALLOW_ROOT };

// --help is the same as -H. With a command, it shows that command's usage; alone, it leaves no
// command name and so ends in the general usage text. The values from 1000 up cannot collide with
// a short option's character.
static const struct option long_options[] = {
    {"help", no_argument, nullptr, 'H'},
    {"version", no_argument, nullptr, 'v'},
    {"help-commands", no_argument, nullptr, OPT_HELP_COMMANDS},
    {"help-synonyms", no_argument, nullptr, OPT_HELP_SYNONYMS},
    {"help-options", no_argument, nullptr, OPT_HELP_OPTIONS},
    {"allow-root", required_argument, nullptr, OPT_ALLOW_ROOT},
    {nullptr, 0, nullptr, 0},
};

// The leading + makes getopt_long stop at the first word that is not an option. In "zub -q update
// -d", the -d is left for update instead of being read as the global -d, which takes an argument.
static const char short_options[] = "+Qqrwtnvb:T:e:d:Hfz:s:xa";

// The whole argument must be one number from 0 to 9: an empty string, "6x" and "10" are all fatal.
static void set_gzip_level(const char *arg)
{
    char *end;
    errno = 0;
    long level = strtol(arg, &end, 10);
    if (*arg == '\0' || *end != '\0' || errno != 0 || level < 0 || level > 9)
        error(1, 0, "gzip compression level must be between 0 and 9");
    gzip_level = static_cast<int>(level);
}

// Reads ZUBUMASK as octal, so "022" gives 18 in decimal and "8" is fatal. When the variable is not
// set, zubumask keeps its value. This only stores the mask; init, for one, applies it with umask.
static void set_umask_from_env()
{
    const char *value = getenv("ZUBUMASK");
    if (value == nullptr)
        return;
    char *end;
    errno = 0;
    long mask = strtol(value, &end, 8);
    if (*value == '\0' || *end != '\0' || errno != 0)
        error(1, errno, "invalid umask value in %s (%s)", "ZUBUMASK", value);
    // Keeps the nine permission bits: "1022" becomes 022.
    zubumask = static_cast<mode_t>(mask & 0777);
}

// The old string is freed before the new one is copied, so value must not point into *slot. A null
// slot is fine, as for the first -d.
static void replace_string(char **slot, const char *value)
{
    free(*slot);
    *slot = xstrdup(value);
}

// The driver links every layer, so it hands the upper layers' fatal
// clean-ups and the protocol's buffers down to the runtime.
static void connect_layers()
{
    set_fatal_cleanups({rcs_cleanup, Lock_Cleanup, server_cleanup});
    set_output_transport(&server_output_transport);
    set_protocol_hooks(&server_protocol_hooks, &client_protocol_hooks);
    // Static, because its address is handed on and must outlive this call.
    static const server_driver driver = {lookup_command_attribute, version};
    set_server_driver(&driver);
    install_archive_callbacks();
}

// Does not return: every path ends in an exit. Defaults come first, then the environment, the
// start-up file and the command line, each overriding the one before. The command then runs once
// per root, or once in all as a server.
void zub_main(int argc, char **argv)
{
    connect_layers();
    tzset();
    program_path = xstrdup(argv[0]);
    program_name = last_component(program_path);

    // Says whether TMPDIR must be exported for child programs. It is cleared when the value came
    // from there and set again by -T.
    bool tmpdir_update_env = true;
    bool zubroot_update_env = true;
    Tmpdir = xstrdup("/tmp");
    if (const char *cp = getenv("TMPDIR")) {
        replace_string(&Tmpdir, cp);
        tmpdir_update_env = false;
    }
    Editor = xstrdup("vi");
    // The first variable that is set wins, in the order ZUBEDITOR, VISUAL, EDITOR, with vi when
    // there is none. A later -e overrides them all.
    if (const char *cp = getenv("ZUBEDITOR"))
        replace_string(&Editor, cp);
    else if ((cp = getenv("VISUAL")))
        replace_string(&Editor, cp);
    else if ((cp = getenv("EDITOR")))
        replace_string(&Editor, cp);
    // Being set is enough, whatever the value; -w can still turn writing back on.
    if (getenv("ZUBREAD") != nullptr)
        zubwrite = 0;

    // First pass: only -f matters, since it decides whether ~/.zubrc is read.
    opterr = 0;
    // With GNU getopt, zero rather than 1 resets the scanner completely. This is needed because
    // two passes are made and the second may see a different vector. Error messages are off in
    // this pass, or a bad option would be reported twice.
    optind = 0;
    int c;
    int option_index = 0;
    while ((c = getopt_long(argc, argv, short_options, long_options, &option_index)) != -1)
        if (c == 'f')
            use_zubrc = 0;

    if (use_zubrc)
        read_zubrc(&argc, &argv, "zub");

    opterr = 1;
    optind = 0;
    bool help = false;
    while ((c = getopt_long(argc, argv, short_options, long_options, &option_index)) != -1) {
        switch (c) {
        // usage ends the run, so these cases need no break.
        case OPT_HELP_COMMANDS: usage(cmd_usage);
        case OPT_HELP_SYNONYMS: usage(cmd_synonyms());
        case OPT_HELP_OPTIONS: usage(opt_usage);
        case OPT_ALLOW_ROOT: root_allow_add(optarg); break;
        case 'Q': really_quiet = 1; quiet = 1; break;
        case 'q': quiet = 1; break;
        case 'r': zubwrite = 0; break;
        case 'w': zubwrite = 1; break;
        case 't': trace = 1; break;
        case 'n': noexec = 1; logoff = 1; break;
        case 'v':
            print_version_notice();
            exit(0);
        case 'b': break; // accepted for compatibility, means nothing
        case 'T':
            replace_string(&Tmpdir, optarg);
            // TMPDIR no longer matches the directory in use, so it has to be exported again.
            tmpdir_update_env = true;
            break;
        case 'e': replace_string(&Editor, optarg); break;
        case 'd': replace_string(&ZUBroot_cmdline, optarg); break;
        // Only noted here, because the command name is not known until all global options are
        // read.
        case 'H': help = true; break;
        // An -f on the "zub" line of ~/.zubrc is first seen in this pass. It comes too late for
        // that line but still prevents reading the command's own line.
        case 'f': use_zubrc = 0; break;
        case 'z': set_gzip_level(optarg); break;
        case 's': variable_set(optarg); break;
        case 'x': zubencrypt = 1; break;
        case 'a': zubauthenticate = 1; break;
        default: usage(usg);
        }
    }
    // From here on argv[0] is the command name and argc counts it.
    argc -= optind;
    argv += optind;
    if (argc < 1)
        usage(usg);

    zub_cmd_name = argv[0];
    const cmd *cm;
    for (cm = cmds; cm->fullname; ++cm) {
        if (cm->nick1 && strcmp(zub_cmd_name, cm->nick1) == 0)
            break;
        if (cm->nick2 && strcmp(zub_cmd_name, cm->nick2) == 0)
            break;
        if (strcmp(zub_cmd_name, cm->fullname) == 0)
            break;
    }
    if (!cm->fullname) {
        fprintf(stderr, "Unknown command: `%s'\n\n", zub_cmd_name);
        usage(cmd_usage);
    }
    // The name from the table replaces the typed one, so later comparisons need no short names. It
    // also stays valid when read_zubrc replaces the argument strings.
    zub_cmd_name = cm->fullname;

    int err = 0;
    if (help) {
        // Called before the root, the working directory and the signal handlers are set up, so a
        // command must test for -1 before using any of them.
        err = (*cm->func)(-1, argv);
    } else {
        set_umask_from_env();
        if (strcmp(zub_cmd_name, "pserver") == 0) {
            // After authentication, pserver goes on as server. cm still points to the pserver row,
            // which has the same function.
            pserver_authenticate_connection();
            zub_cmd_name = "server";
        }
        server_active = strcmp(zub_cmd_name, "server") == 0;

        if (server_active) {
            CurDir = xstrdup("<remote>");
        } else {
            CurDir = xgetwd();
            if (CurDir == nullptr)
                error(1, errno, "cannot get working directory");
        }

        // An empty value, as from -T "", falls back to /tmp.
        if (Tmpdir == nullptr || *Tmpdir == '\0')
            replace_string(&Tmpdir, "/tmp");
        if (tmpdir_update_env)
            setenv("TMPDIR", Tmpdir, 1);

        for (int sig : {SIGABRT, SIGHUP, SIGINT, SIGQUIT, SIGPIPE, SIGTERM})
            SIG_register(sig, main_cleanup);

        gethostname(hostname, sizeof hostname);
        // A name that is too long may be cut without a terminating null.
        hostname[sizeof hostname - 1] = '\0';

        if (use_zubrc)
            read_zubrc(&argc, &argv, zub_cmd_name);

        // The root comes from the first source that has one: -d, then Name_Root, then the ZUBROOT
        // variable. A malformed -d or ZUBROOT is fatal instead of falling through to the next
        // source, and the messages show it without its password. A server skips all this and
        // starts with an empty list.
        zubroot_t *root = nullptr;
        if (!server_active) {
            if (ZUBroot_cmdline) {
                root = parse_zubroot(ZUBroot_cmdline);
                if (root == nullptr)
                    error(1, 0, "Bad ZUBROOT: `%s'.",
                          root_string_without_password(ZUBroot_cmdline).c_str());
            }
            // import has the flag set, so it goes straight from -d to the environment.
            if (root == nullptr && !(cm->attr & CMD_IGNORE_ROOT_FILE))
                root = Name_Root(nullptr, nullptr);
            if (root == nullptr) {
                if (const char *env = getenv("ZUBROOT")) {
                    root = parse_zubroot(env);
                    if (root == nullptr)
                        error(1, 0, "Bad ZUBROOT: `%s'.",
                              root_string_without_password(env).c_str());
                    // The variable already holds this root, so it is not exported again.
                    zubroot_update_env = false;
                }
            }
            if (root == nullptr) {
                error(0, 0, "No ZUBROOT specified!  Please use the `-d' option");
                error(1, 0, "or set the %s environment variable.", "ZUBROOT");
            }
        }

        root_directories = getlist();
        if (!server_active) {
            Node *n = getnode();
            n->type = NT_UNKNOWN;
            // The key is the original text of the root; the end of each pass looks the node up by
            // that same text.
            n->key = xstrdup(root->original);
            n->data = root;
            if (addnode(root_directories, n) != 0)
                error(1, 0, "cannot add initial ZUBROOT %s", root_display_string(root).c_str());
        }

        current_parsed_root = nullptr;
        // A server makes one pass and leaves by the break below. Otherwise each pass takes a root
        // not yet handled, including one added to the list meanwhile, until the walk finds none.
        while (server_active || walklist(root_directories, set_root_directory, nullptr)) {
            if (!server_active) {
                std::string shown = root_display_string(current_parsed_root);
                if (trace)
                    trace_line("main loop with ZUBROOT=%s", shown.c_str());
                // A local root needs a ZUBROOT directory that can be listed and entered. init is
                // let through because it creates that directory.
                if (!current_parsed_root->isremote) {
                    std::string path = std::string(current_parsed_root->directory) + "/ZUBROOT";
                    if (access(path.c_str(), R_OK | X_OK) != 0 &&
                        strcmp(zub_cmd_name, "init") != 0)
                        error(1, errno, "%s", path.c_str());
                }
                // Children see the root without its password.
                if (zubroot_update_env)
                    setenv("ZUBROOT", shown.c_str(), 1);
                if (!current_parsed_root->isremote)
                    parse_config(current_parsed_root->directory);
            }
            // What was sent for the previous root must not count for this one. The null test is
            // for a server, whose current_parsed_root was cleared before the loop.
            if (current_parsed_root && current_parsed_root->isremote) {
                dellist(&dirs_sent_to_server);
                dirs_sent_to_server = getlist();
            }

            // Any failed pass fails the run, not only the last one.
            if ((*cm->func)(argc, argv) != 0)
                err = 1;

            if (server_active) {
                server_active = 0;
                break;
            }
            // Setting data to null marks the root as done. The node itself stays in the list, and
            // without this the next walk would choose the freed root again.
            Node *n = findnode(root_directories, current_parsed_root->original);
            free_zubroot_t(static_cast<zubroot_t *>(n->data));
            n->data = nullptr;
            current_parsed_root = nullptr;
        }
        dellist(&root_directories);
    }

    Lock_Cleanup();
    free(program_path);
    free(ZUBroot_cmdline);
    free(Editor);
    free(Tmpdir);
    program_path = ZUBroot_cmdline = Editor = Tmpdir = nullptr;
    root_allow_free();
    // Output that could not be written, for example on a full disk, fails the run even when the
    // command succeeded.
    if (fflush(stdout) != 0 || zub_output_failed())
        err = 1;
    // A fatal signal's clean-up calls exit(), which must not start again
    // inside this one: it would wait forever for exit()'s own lock.
    SIG_beginCrSect();
    exit(err ? 1 : 0);
}
