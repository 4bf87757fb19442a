// release: the end of a working copy's life.

#include "release.h"

#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "client.h"
#include "error.h"
#include "filesubr.h"
#include "getline.h"
#include "globals.h"
#include "history.h"
#include "ignore.h"
#include "root.h"
#include "run.h"
#include "savecwd.h"
#include "server.h"
#include "subr.h"
#include "zub.h"

namespace {

const char *const release_usage[] = {
    "Usage: %s %s [-d] directories...\n",
    "\t-d\tDelete the given directory.\n",
    "(Specify the --help global option for a list of other help options)\n",
    nullptr,
};

// The directory the command started in, for names relative to it.
std::string start_directory()
{
    if (CurDir != nullptr && CurDir[0] == '/')
        return CurDir;
    char *cwd = xgetwd();
    if (cwd == nullptr)
        error(1, errno, "cannot get working directory");
    std::string dir = cwd;
    free(cwd);
    return dir;
}

bool is_program(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

// The absolute path of this program as it was started, found before any
// change of directory: argv[0] with a slash names it relative to where we
// started, a bare name was found in PATH. Empty when it cannot be found.
std::string program_to_rerun()
{
    std::string start = start_directory();
    std::string prog = program_path;
    if (prog.find('/') != std::string::npos)
        return prog[0] == '/' ? prog : start + "/" + prog;
    const char *path = getenv("PATH");
    std::string dirs = path != nullptr ? path : "";
    size_t pos = 0;
    for (;;) {
        size_t colon = dirs.find(':', pos);
        std::string dir = dirs.substr(pos, colon == std::string::npos ? std::string::npos
                                                                        : colon - pos);
        if (dir.empty())
            dir = ".";
        std::string candidate = (dir[0] == '/' ? dir : start + "/" + dir) + "/" + prog;
        if (is_program(candidate))
            return candidate;
        if (colon == std::string::npos)
            break;
        pos = colon + 1;
    }
    return "";
}

// The check run in each directory: an update that changes nothing and
// reports every file's state. An argument vector, so that no shell ever
// reads the root or the program's path.
struct release_check {
    std::vector<std::string> args;
    std::string text; // the words joined by blanks, for messages

    release_check()
    {
        args.push_back(program_to_rerun());
        if (zubauthenticate)
            args.push_back("-a");
        if (zubencrypt)
            args.push_back("-x");
        for (const char *w : {"-n", "-q", "-d"})
            args.push_back(w);
        // The password stays out: the child reads it from the password file.
        args.push_back(root_display_string(current_parsed_root));
        args.push_back("update");
        std::string shown = program_path;
        for (size_t i = 0; i < args.size(); ++i)
            text += (i == 0 ? (args[0].empty() ? shown : args[0]) : " " + args[i]);
    }
};

enum check_result { CHECK_PASSED, CHECK_FAILED };

// Runs the check in the current directory, copying its report to standard
// output and counting the files with changes of their own.
check_result run_check(const release_check &check, const char *dir, int *altered, int *err)
{
    if (noexec || check.args[0].empty())
        error(1, 0, "cannot run command %s", check.text.c_str());

    std::vector<const char *> argv;
    for (const std::string &a : check.args)
        argv.push_back(a.c_str());
    argv.push_back(nullptr);

    zub_flushout();
    zub_flusherr();
    int tofd, fromfd;
    pid_t pid = piped_child(argv.data(), &tofd, &fromfd, 0);
    // The check reads nothing; the user's answers stay ours.
    close(tofd);
    std::unique_ptr<FILE, FileCloser> in(fdopen(fromfd, "r"));
    if (!in) {
        close(fromfd);
        error(1, errno, "cannot run command %s", check.text.c_str());
    }

    bool read_failed = false;
    char *line = nullptr;
    size_t size = 0;
    int len;
    errno = 0;
    while ((len = zub::getline(&line, &size, in.get())) > 0) {
        if (line[0] != '\0' && strchr("MARCZ", line[0]) != nullptr)
            ++*altered;
        zub_output(line, static_cast<size_t>(len));
        errno = 0;
    }
    if (ferror(in.get())) {
        error(0, errno, "cannot read from subprocess");
        ++*err;
        read_failed = true;
    }
    free(line);
    in.reset();

    int status;
    pid_t w;
    while ((w = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    if (w < 0)
        error(1, errno, "cannot wait for %s", check.text.c_str());
    int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (code != 0) {
        error(0, 0, "unable to release `%s' (%d)", dir, code);
        ++*err;
        return CHECK_FAILED;
    }
    // A report read only in part proves nothing about the rest.
    return read_failed ? CHECK_FAILED : CHECK_PASSED;
}

void restore_or_die(const saved_cwd &cwd)
{
    if (restore_cwd(&cwd, nullptr) != 0)
        error_exit();
}

} // namespace

int release_server(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i)
        history_write('F', argv[i], "", argv[i], "");
    return 0;
}

int release(int argc, char **argv)
{
    if (server_active)
        return release_server(argc, argv);
    if (argc == -1)
        usage(release_usage);

    int delete_flag = 0;
    int c;
    optind = 0;
    while ((c = getopt(argc, argv, "+Qdq")) != -1) {
        switch (c) {
        case 'Q':
        case 'q':
            error(1, 0, "-q or -Q must be specified before \"%s\"", zub_cmd_name);
            break;
        case 'd': ++delete_flag; break;
        default: usage(release_usage);
        }
    }
    argc -= optind;
    argv += optind;

    bool remote = current_parsed_root->isremote != 0;
    // Before any change of directory, so that a relative argv[0] still names us.
    release_check check;
    if (remote) {
        start_server();
        ign_setup();
    }

    int err = 0;
    saved_cwd cwd;
    if (save_cwd(&cwd) != 0)
        error_exit();

    for (int i = 0; i < argc; ++i) {
        const char *dir = argv[i];
        if (!isdir(dir)) {
            if (!really_quiet)
                error(0, 0, "no such directory: %s", dir);
            continue;
        }
        if (::chdir(dir) < 0) {
            if (!really_quiet)
                error(0, errno, "can't chdir to: %s", dir);
            ++err;
            continue;
        }
        if (!isdir("ZUB")) {
            if (!really_quiet)
                error(0, 0, "no repository directory: %s", dir);
            restore_or_die(cwd);
            continue;
        }

        if (!really_quiet) {
            int altered = 0;
            if (run_check(check, dir, &altered, &err) != CHECK_PASSED) {
                restore_or_die(cwd);
                continue;
            }
            std::string count =
                "You have [" + std::to_string(altered) + "] altered files in this repository.\n";
            zub_output(count.c_str(), 0);
            std::string prompt = std::string("Are you sure you want to release ") +
                                 (delete_flag ? "(and delete) " : "") + "directory `" + dir +
                                 "': ";
            zub_output(prompt.c_str(), 0);
            if (!yesno()) {
                std::string aborted =
                    std::string("** `") + zub_cmd_name + "' aborted by user choice.\n";
                zub_outerr(aborted.c_str(), 0);
                restore_or_die(cwd);
                continue;
            }
        }
        restore_or_die(cwd);

        if (!remote || (supported_request("noop") && supported_request("Notify"))) {
            char dummy[] = "dummy";
            std::string target = dir;
            char *unedit_argv[] = {dummy, target.data(), nullptr};
            err += unedit(2, unedit_argv);
            restore_or_die(cwd);
        }

        if (remote) {
            send_to_server("Argument ", 0);
            send_to_server(dir, 0);
            send_to_server("\n", 0);
            send_to_server("release\n", 0);
        } else {
            history_write('F', dir, "", dir, "");
        }

        if (delete_flag && unlink_file_dir(dir) < 0) {
            error(0, errno, "deletion of directory %s failed", dir);
            ++err;
        }

        if (remote) {
            err += get_server_responses();
            restore_or_die(cwd);
        }
    }

    restore_or_die(cwd);
    free_cwd(&cwd);
    if (remote) {
        send_to_server("noop\n", 0);
        err += get_responses_and_close();
    }
    return err;
}
