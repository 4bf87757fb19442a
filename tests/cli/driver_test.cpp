// The command driver as a user meets it: help texts, global options, the
// start-up file, root selection, and the fatal paths.

#include "harness.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <csignal>

using zubtest::Result;
using zubtest::Sandbox;

namespace {

// Compared byte for byte with standard error, so a change to the program's wording or spacing has
// to be made here too. It also follows the "invalid option" and "requires an argument" messages,
// whether the bad option came from the command line or from .zubrc.
const std::string general_usage =
    "Usage: zub [zub-options] command [command-options-and-arguments]\n"
    "  where zub-options are -q, -n, etc.\n"
    "    (specify --help-options for a list of options)\n"
    "  where command is add, admin, etc.\n"
    "    (specify --help-commands for a list of commands\n"
    "     or --help-synonyms for a list of command synonyms)\n"
    "  where command-options-and-arguments depend on the specific command\n"
    "    (specify -H followed by a command name for command-specific help)\n"
    "  Specify --help to receive this message\n"
    "\n"
    "The Quillary (ZUB) is a tool for version control.\n"
    "For ZUB updates and additional information, see\n"
    "    the ZUB home page at https://zub.example.org/\n";

// Serves two paths: the answer to --help-commands, and the text after "Unknown command: `foo'" and
// a blank line.
const std::string command_list =
    "ZUB commands are:\n"
    "        add          Add a new file/directory to the repository\n"
    "        admin        Administration front end for rcs\n"
    "        annotate     Show last revision where each line was modified\n"
    "        checkout     Checkout sources for editing\n"
    "        commit       Check files into the repository\n"
    "        diff         Show differences between revisions\n"
    "        edit         Get ready to edit a watched file\n"
    "        editors      See who is editing a watched file\n"
    "        export       Export sources from ZUB, similar to checkout\n"
    "        history      Show repository access history\n"
    "        import       Import sources into ZUB, using vendor branches\n"
    "        init         Create a ZUB repository if it doesn't exist\n"
    "        log          Print out history information for files\n"
    "        login        Prompt for password for authenticating server\n"
    "        logout       Removes entry in .zubpass for remote repository\n"
    "        pserver      Password server mode\n"
    "        rannotate    Show last revision where each line of module was modified\n"
    "        rdiff        Create 'patch' format diffs between releases\n"
    "        release      Indicate that a Module is no longer in use\n"
    "        remove       Remove an entry from the repository\n"
    "        rlog         Print out history information for a module\n"
    "        rtag         Add a symbolic tag to a module\n"
    "        server       Server mode\n"
    "        status       Display status information on checked out files\n"
    "        tag          Add a symbolic tag to checked out version of files\n"
    "        unedit       Undo an edit command\n"
    "        update       Bring work tree in sync with repository\n"
    "        version      Show current ZUB version(s)\n"
    "        watch        Set watches\n"
    "        watchers     See who is watching a file\n"
    "(Specify the --help option for a list of other help options)\n";

// Commands without a synonym, such as init and edit, have no row. The rows for log and rlog end in
// a blank before the newline, and since the output is compared whole that blank has to stay.
const std::string synonyms =
    "ZUB command synonyms are:\n"
    "        add          ad new\n"
    "        admin        adm rcs\n"
    "        annotate     ann blame\n"
    "        checkout     co get\n"
    "        commit       ci com\n"
    "        diff         di dif\n"
    "        export       exp ex\n"
    "        history      hi his\n"
    "        import       im imp\n"
    "        log          lo \n"
    "        login        logon lgn\n"
    "        rannotate    rann ra\n"
    "        rdiff        patch pa\n"
    "        release      re rel\n"
    "        remove       rm delete\n"
    "        rlog         rl \n"
    "        rtag         rt rfreeze\n"
    "        status       st stat\n"
    "        tag          ta freeze\n"
    "        update       up upd\n"
    "        version      ve ver\n"
    "(Specify the --help option for a list of other help options)\n";

const std::string options_list =
    "ZUB global options (specified before the command name) are:\n"
    "    -H           Displays usage information for command.\n"
    "    -Q           Cause ZUB to be really quiet.\n"
    "    -q           Cause ZUB to be somewhat quiet.\n"
    "    -r           Make checked-out files read-only.\n"
    "    -w           Make checked-out files read-write (default).\n"
    "    -n           Do not execute anything that will change the disk.\n"
    "    -t           Show trace of program execution -- try with -n.\n"
    "    -v           ZUB version and copyright.\n"
    "    -T tmpdir    Use 'tmpdir' for temporary files.\n"
    "    -e editor    Use 'editor' for editing log information.\n"
    "    -d ZUB_root  Overrides $ZUBROOT as the root of the ZUB tree.\n"
    "    -f           Do not use the ~/.zubrc file.\n"
    "    -z #         Use compression level '#' for net traffic.\n"
    "    -a           Authenticate all net traffic.\n"
    "    -s VAR=VAL   Set ZUB user variable.\n"
    "(Specify the --help option for a list of other help options)\n";

// Has to stay above version_notice, which copies it while being initialised: strings at this scope
// are built in the order they are written. It is also the whole output of the version command for
// a local root.
const std::string banner = "Quillary (ZUB) 1.0.0 (client/server)\n";

// What -v and --version print, as opposed to the bare banner of the version command. It opens with
// an empty line.
const std::string version_notice =
    "\n" + banner +
    "\n"
    "Copyright (c) the ZUB developers.\n"
    "ZUB may be copied only under the terms of the license that\n"
    "comes with its source.\n"
    "\n"
    "Specify the --help option for further information about ZUB\n";

struct Case {
    // Becomes the last part of the test's name through the lambda at the end of the table, so it
    // must be unique there and made of letters, digits and underscores.
    const char *name;
    std::vector<std::string> args;
    int status;
    // Both streams in full. An empty string means that nothing at all may appear on that stream.
    std::string out, err;
};

// GoogleTest finds this by argument type and uses it to show the parameter. Without it a failure
// would print the raw bytes of the struct.
void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

class HelpTexts : public ::testing::TestWithParam<Case> {};

TEST_P(HelpTexts, WholeOutputAndStatus)
{
    const Case &c = GetParam();
    // No repository is made and ZUBROOT is not set, so each row has to end before a usable root is
    // needed.
    Sandbox sb;
    Result r = sb.run(c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
}

// Help goes to standard error with status 1 even when it was asked for; the three version rows are
// the ones that succeed and write to standard output. The row "v_before_bad_z" passes -z 10 after
// -v and still gets the notice with status 0, while "z_out_of_range" shows the same -z 10 being
// fatal, so -v has to act before the later option is judged. "synonym_usage" asks about ver and
// must be answered under the full name, version.
INSTANTIATE_TEST_SUITE_P(
    Driver, HelpTexts,
    ::testing::Values(
        Case{"no_command", {}, 1, "", general_usage},
        Case{"dash_H", {"-H"}, 1, "", general_usage},
        Case{"long_help", {"--help"}, 1, "", general_usage},
        Case{"help_commands", {"--help-commands"}, 1, "", command_list},
        Case{"help_synonyms", {"--help-synonyms"}, 1, "", synonyms},
        Case{"help_options", {"--help-options"}, 1, "", options_list},
        Case{"bad_option", {"-k", "version"}, 1, "", "zub: invalid option -- 'k'\n" + general_usage},
        Case{"missing_argument", {"-d"}, 1, "",
             "zub: option requires an argument -- 'd'\n" + general_usage},
        Case{"dash_v", {"-v"}, 0, version_notice, ""},
        Case{"long_version", {"--version", "-z", "10"}, 0, version_notice, ""},
        Case{"v_before_bad_z", {"-v", "-z", "10"}, 0, version_notice, ""},
        Case{"unknown_command", {"foo"}, 1, "", "Unknown command: `foo'\n\n" + command_list},
        Case{"version_usage", {"-H", "version"}, 1, "", "Usage: zub version\n"},
        Case{"synonym_usage", {"-H", "ver"}, 1, "", "Usage: zub version\n"},
        Case{"z_out_of_range", {"-z", "10", "version"}, 1, "",
             "zub: gzip compression level must be between 0 and 9\n"},
        Case{"z_trailing_letter", {"-z", "1x", "version"}, 1, "",
             "zub: gzip compression level must be between 0 and 9\n"},
        Case{"variable_name_with_dash", {"-s", "a-b=c", "version"}, 1, "",
             "zub: illegal character in user variable name in a-b=c\n"},
        Case{"variable_without_equals", {"-s", "abc", "version"}, 1, "",
             "zub: illegal character in user variable name in abc\n"},
        Case{"variable_empty_name", {"-s", "=c", "version"}, 1, "",
             "zub: empty user variable name in =c\n"},
        Case{"variable_linefeed", {"-s", "a=b\nc", "version"}, 1, "",
             "zub: linefeed in user variable value in a=b\nc\n"},
        Case{"no_root", {"version"}, 1, "",
             "zub version: No ZUBROOT specified!  Please use the `-d' option\n"
             "zub [version aborted]: or set the ZUBROOT environment variable.\n"},
        Case{"command_usage", {"-d", "/nonexistent", "-H", "login"}, 1, "",
             "Usage: zub login\n"
             "(Specify the --help global option for a list of other help options)\n"}),
    [](const ::testing::TestParamInfo<Case> &i) { return std::string(i.param.name); });

// With a local root the banner stands alone. A remote root puts "Client: " before it and goes on
// to "Server: ", as the password test below shows.
TEST(Driver, VersionForLocalRoot)
{
    Sandbox sb;
    std::string repo = zubtest::make_repository(sb);
    Result r = sb.run({"-d", repo, "version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, banner);
    EXPECT_EQ(r.err, "");
}

TEST(Driver, MissingZubrootDirectoryIsFatalExceptForInit)
{
    Sandbox sb;
    // The directory given to -d exists but has nothing in it, so the error has to name the ZUBROOT
    // directory inside it and not the root itself.
    sb.mkdir("empty");
    std::string repo = sb.top() + "/empty";
    Result r = sb.run({"-d", repo, "version"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "zub [version aborted]: " + repo + "/ZUBROOT: No such file or directory\n");
}

TEST(Driver, RootPrecedenceSeenInTrace)
{
    Sandbox sb;
    // Three separate repositories, one for each source of the root, so the path in the trace tells
    // which source was used.
    std::string a = zubtest::make_repository(sb, "a");
    std::string b = zubtest::make_repository(sb, "b");
    std::string c = zubtest::make_repository(sb, "c");
    // Paths given to write are taken from the sandbox's top; the runs below pick this file up as
    // ZUB/Root of the directory they start in.
    sb.write("work/ZUB/Root", b + "\n");
    sb.setenv("ZUBROOT", c);
    auto trace_of = [](const std::string &root) {
        return " -> main loop with ZUBROOT=" + root + "\n";
    };
    // Every run ends by releasing whatever repository locks it holds.
    const std::string unlock = " -> Lock_Cleanup()\n";
    // -d wins over ZUB/Root, which wins over the variable.
    Result r = sb.run({"-t", "-d", a, "version"});
    // The whole of standard error is compared: under -t a plain version run gives these two lines
    // and nothing between them.
    EXPECT_EQ(r.err, trace_of(a) + unlock);
    r = sb.run({"-t", "version"});
    EXPECT_EQ(r.err, trace_of(b) + unlock);
    // import never reads ZUB/Root.
    r = sb.run({"-t", "import"});
    // rfind with position 0 tests for a prefix. Run without arguments, import stops with its usage
    // text, so the start and the end are checked and the body of the usage is left open. The
    // closing trace line must appear on this failing path too.
    EXPECT_EQ(r.err.rfind(trace_of(c) + "Usage: zub import ", 0), 0u) << r.err;
    EXPECT_TRUE(r.err.ends_with(unlock)) << r.err;
    sb.unsetenv("ZUBROOT");
    // ZUB/Root still exists but is now empty. It must count as giving no root, so the choice falls
    // through to the variable, and the trace has to show c.
    sb.write("work/ZUB/Root", "");
    sb.setenv("ZUBROOT", c);
    r = sb.run({"-t", "version"});
    // Looks just for the trace line, so other text on standard error is tolerated in this run.
    EXPECT_NE(r.err.find(trace_of(c)), std::string::npos) << r.err;
}

TEST(Driver, BadRootFromOptionOrVariableIsFatal)
{
    Sandbox sb;
    // The method is the text between the first two colons, here "bogus". The first message names
    // it, the second quotes the root as a whole.
    Result r = sb.run({"-d", ":bogus:/x", "version"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "zub version: Unknown method (`bogus') in ZUBROOT.\n"
                     "zub [version aborted]: Bad ZUBROOT: `:bogus:/x'.\n");
    // The second run has no -d, so the same bad root now comes from the variable. The messages
    // must match the first run's exactly, with no hint of where the root came from.
    sb.setenv("ZUBROOT", ":bogus:/x");
    r = sb.run({"version"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "zub version: Unknown method (`bogus') in ZUBROOT.\n"
                     "zub [version aborted]: Bad ZUBROOT: `:bogus:/x'.\n");
}

TEST(Driver, PasswordOfRootIsNeverShown)
{
    Sandbox sb;
    // Names under .invalid are reserved and do not resolve, so the connection fails without
    // reaching a real host and the run ends with status 1.
    Result r = sb.run({"-t", "-d", ":pserver:alice:s3cret@example.invalid:/repo", "version"});
    EXPECT_EQ(r.status, 1);
    // The client's own version and the "Server: " label are printed before the connection is
    // tried, so standard output stops right after the label.
    EXPECT_EQ(r.out, "Client: " + banner + "Server: ");
    EXPECT_NE(r.err.find(" -> main loop with ZUBROOT=:pserver:alice@example.invalid:/repo\n"),
              std::string::npos)
        << r.err;
    // Searches all of standard error, so the connection error is covered as well as the trace
    // line.
    EXPECT_EQ(r.err.find("s3cret"), std::string::npos) << r.err;

    // Nor in the message about a root that is refused.
    r = sb.run({"-d", ":ext:alice:s3cret@example.invalid:/repo", "version"});
    EXPECT_EQ(r.status, 1);
    // The ext method takes no password, so the root is refused. The message still quotes the root,
    // with ":s3cret" cut out and the user and host kept.
    EXPECT_EQ(r.err, "zub version: ZUBROOT password specification is only valid for\n"
                     "zub version: pserver connection method.\n"
                     "zub [version aborted]: Bad ZUBROOT: `:ext:alice@example.invalid:/repo'.\n");
}

// A user or host part that starts with a dash would be read as an option if handed to a remote
// shell program. The three roots put the dash at the start of the user, at the start of the host,
// and at the start of a root that names no method. All must be refused as bad roots before
// anything is printed.
TEST(Driver, RootsThatCouldSmuggleRemoteShellOptions)
{
    for (const char *root : {":ext:-oProxyCommand=touch${IFS}x@host:/repo",
                             ":ext:user@-oProxyCommand=x:/repo", "-lroot@host:/repo"}) {
        SCOPED_TRACE(root);
        Sandbox sb;
        Result r = sb.run({"-d", root, "version"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        // Matches just the opening of the message, since the quoted root differs from one round to
        // the next.
        EXPECT_NE(r.err.find("Bad ZUBROOT: `"), std::string::npos) << r.err;
    }
}

// One start-up file and what it should lead to. Since -t is visible on standard error, it serves
// as the sign that the line for zub was applied.
struct ZubrcCase {
    const char *name;
    std::string zubrc;
    std::vector<std::string> args;
    bool traced; // whether the global line's -t took effect
};

void PrintTo(const ZubrcCase &c, std::ostream *os) { *os << c.name; }

class Zubrc : public ::testing::TestWithParam<ZubrcCase> {};

TEST_P(Zubrc, GlobalLine)
{
    const ZubrcCase &c = GetParam();
    Sandbox sb;
    std::string repo = zubtest::make_repository(sb);
    // The sandbox's home directory is where the program looks for ~/.zubrc.
    sb.write("home/.zubrc", c.zubrc);
    std::vector<std::string> args = c.args;
    // The row's own options go first, so -f stands ahead of -d and the command name.
    args.insert(args.end(), {"-d", repo, "version"});
    Result r = sb.run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, banner);
    // With the trace on, both trace lines are expected. With it off standard error must be empty,
    // which also rules out complaints about the file.
    EXPECT_EQ(r.err, c.traced ? " -> main loop with ZUBROOT=" + repo + "\n -> Lock_Cleanup()\n" : "");
}

// A line applies when its first word is exactly zub, so "zubx -t" and "#zub -t" do not count. The
// tab row ends in "\r\n" and must still yield a plain -t, so the carriage return is treated as
// white space. In "last_line_without_newline" the line for version is passed over and the end of
// the file closes the zub line.
INSTANTIATE_TEST_SUITE_P(
    Driver, Zubrc,
    ::testing::Values(ZubrcCase{"applies", "zub -t\n", {}, true},
                      ZubrcCase{"first_line_wins", "zub -t\nzub -q\n", {}, true},
                      ZubrcCase{"comment_skipped", "#zub -t\nzub\n", {}, false},
                      ZubrcCase{"prefix_is_not_the_name", "zubx -t\n", {}, false},
                      ZubrcCase{"tab_separated", "zub\t-t\r\n", {}, true},
                      ZubrcCase{"last_line_without_newline", "version -q\nzub -t", {}, true},
                      ZubrcCase{"dash_f_skips_file", "zub -t\n", {"-f"}, false}),
    [](const ::testing::TestParamInfo<ZubrcCase> &i) { return std::string(i.param.name); });

TEST(Driver, ZubrcNameAloneAtEndOfFileDoesNotApply)
{
    // "zub" as the very last bytes has no white space after it: not a line for zub.
    Sandbox sb;
    std::string repo = zubtest::make_repository(sb);
    // Compare "zub -t" without a newline in the table above, which does apply: there a blank
    // follows the name, here the file ends straight after it.
    sb.write("home/.zubrc", "zub");
    Result r = sb.run({"-d", repo, "version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
}

TEST(Driver, ZubrcLineWithBadOptionGivesUsage)
{
    Sandbox sb;
    std::string repo = zubtest::make_repository(sb);
    // The options of the start-up line go through the same checks as those of the command line, so
    // -k gives the same message and usage text and stops the command.
    sb.write("home/.zubrc", "zub -k\n");
    Result r = sb.run({"-d", repo, "version"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "zub: invalid option -- 'k'\n" + general_usage);
    // The same file with -f added: success here shows that the file alone caused the failure
    // above.
    r = sb.run({"-f", "-d", repo, "version"});
    EXPECT_EQ(r.status, 0);
}

struct UmaskCase {
    const char *value;
    int status;
    std::string err;
};

TEST(Driver, UmaskVariable)
{
    // The value is read as octal, so "088" is refused for its digit 8 while "022" and "0" pass. A
    // variable that is set but empty is an error as well, and the message then shows empty
    // parentheses.
    const UmaskCase cases[] = {
        {"022", 0, ""},
        {"0", 0, ""},
        {"088", 1, "zub [version aborted]: invalid umask value in ZUBUMASK (088)\n"},
        {"abc", 1, "zub [version aborted]: invalid umask value in ZUBUMASK (abc)\n"},
        {"", 1, "zub [version aborted]: invalid umask value in ZUBUMASK ()\n"},
    };
    for (const UmaskCase &c : cases) {
        SCOPED_TRACE(c.value);
        // A new sandbox for each value, so no setting carries over from the round before.
        Sandbox sb;
        std::string repo = zubtest::make_repository(sb);
        sb.setenv("ZUBUMASK", c.value);
        Result r = sb.run({"-d", repo, "version"});
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.err);
    }
}

TEST(Driver, HelpForCommandReadsNoUmaskNorRoot)
{
    Sandbox sb;
    // Both settings would be fatal if they were looked at: 9 is not an octal digit, and bogus is
    // not a known method. The bare usage text shows that -H finishes before either is read.
    sb.setenv("ZUBUMASK", "999");
    sb.setenv("ZUBROOT", ":bogus:/x");
    Result r = sb.run({"-H", "version"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Usage: zub version\n");
}

struct ConfigCase {
    // A label for SCOPED_TRACE and not part of a test name, so blanks are allowed here.
    const char *name;
    std::string config;
    std::string err; // with REPO standing for the repository directory
};

TEST(Driver, ConfigurationFileMessages)
{
    // The key is everything before the equals sign, blanks included, so "SystemAuth = no" is
    // reported as the unknown key 'SystemAuth ' with its trailing blank. IgnoreUnknownConfigKeys
    // stands ahead of the unknown key it is meant to silence.
    const ConfigCase cases[] = {
        {"valid keys", "# comment\n\nSystemAuth=no\nTopLevelAdmin=yes\nLogHistory=all\n", ""},
        {"missing equals", "SystemAuth\n",
         "zub version: syntax error in REPO/ZUBROOT/config: line 'SystemAuth' is missing '='\n"},
        {"blank before equals is another key", "SystemAuth = no\n",
         "zub version: REPO/ZUBROOT/config: unrecognized keyword 'SystemAuth '\n"},
        {"unknown key", "Frobnicate=1\n",
         "zub version: REPO/ZUBROOT/config: unrecognized keyword 'Frobnicate'\n"},
        {"unknown key allowed", "IgnoreUnknownConfigKeys=yes\nFrobnicate=1\n", ""},
        {"bad SystemAuth", "SystemAuth=maybe\n",
         "zub version: unrecognized value 'maybe' for SystemAuth\n"},
        {"bad TopLevelAdmin", "TopLevelAdmin=1x\n",
         "zub version: unrecognized value '1x' for TopLevelAdmin\n"},
    };
    for (const ConfigCase &c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox sb;
        std::string repo = zubtest::make_repository(sb);
        // Replaces the whole configuration, so the row's text is all that the program reads.
        sb.write(repo + "/ZUBROOT/config", c.config);
        Result r = sb.run({"-d", repo, "version"});
        std::string err = c.err;
        // The messages hold REPO at most once, so one replacement of its four characters is
        // enough. The real path is known only after the sandbox has been made.
        if (size_t at = err.find("REPO"); at != std::string::npos)
            err.replace(at, 4, repo);
        // A bad configuration is reported, and the command still runs.
        EXPECT_EQ(r.status, 0);
        // The banner must be printed even in the rows that expect a complaint.
        EXPECT_EQ(r.out, banner);
        EXPECT_EQ(r.err, err);
    }
}

TEST(Driver, TerminationSignalWhileWaiting)
{
    // A configuration file that is a pipe with no writer keeps zub waiting
    // in its open until the signal arrives.
    Sandbox sb;
    std::string repo = zubtest::make_repository(sb);
    // Opening a pipe for reading blocks until some process opens it for writing. This is an ASSERT
    // because without the pipe the command would not be held, and the signal would test nothing.
    ASSERT_EQ(mkfifo((repo + "/ZUBROOT/config").c_str(), 0666), 0);
    Result r = sb.run_and_signal({"-d", repo, "version"}, SIGTERM, 300);
    // An ordinary exit with status 1 and the usual "aborted" message: the signal has to be caught
    // and led into the same fatal path as other errors.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "zub [version aborted]: received termination signal\n");
}

TEST(Driver, OutputWriteFailureFailsTheCommand)
{
    // A full disk under standard output: the banner cannot be written.
    Sandbox sb;
    std::string repo = zubtest::make_repository(sb);
    // Writes to /dev/full fail with "no space left on device". If the output is buffered, the
    // error shows up only when the buffer is flushed, so the program has to check that step too
    // for the status to be 1.
    sb.stdout_to_dev_full(true);
    Result r = sb.run({"-d", repo, "version"});
    EXPECT_EQ(r.status, 1);
}

} // namespace
