// Administrative-file lookup, the configuration file and variable expansion.

#include "parseinfo.h"
#include "error.h"
#include "filesubr.h"
#include "root.h"
#include "run.h"
#include "server.h"
#include "subr.h"
#include "globals.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace {

// Runs the administrative-file lookup, the expansion of variables and the parser of the config
// file against a throwaway repository, and compares results, callback arguments and the exact
// error text. The fixtures build on Repository, which makes a temporary root, points the global
// current_parsed_root at it and lets a test write files below ZUBROOT. Lookup tests hand record to
// Parse_Info and then compare what it gathered in calls; expansion tests compare the returned
// strings or the printed command vector. Much of the state under test is global, so fixtures and
// tests set it before use and put it back where a later test could see it.
char prog[] = "zub";
char editor[] = "vi";

using testutil::err_of;

// A repository root with its ZUBROOT directory in a temporary directory,
// made the current root for the test.
class Repository : public ::testing::Test {
protected:
    testutil::TempDir scratch{"parseinfo"};
    std::string root;
    void SetUp() override
    {
        program_name = prog;
        // With no command name the messages start with plain "zub: ", and the expected error texts
        // rely on that.
        zub_cmd_name = nullptr;
        // This is what $EDITOR, $VISUAL and ${ZUBEDITOR} all expand to in the Expand tests.
        Editor = editor;
        trace = 0;
        root = scratch.path();
        mkdir((root + "/ZUBROOT").c_str(), 0777);
        // The fixture owns this root and frees it in TearDown through the same global, so a test
        // that changes the pointer must restore it first.
        current_parsed_root = local_zubroot(root.c_str());
    }
    void TearDown() override
    {
        free_zubroot_t(current_parsed_root);
        current_parsed_root = nullptr;
        Editor = nullptr;
    }
    void write_admin(const std::string &name, const std::string &content)
    {
        // The unnamed stream closes at the end of the statement, so the content is in the file
        // before the code under test opens it. An existing file is replaced, not appended to.
        std::ofstream(root + "/ZUBROOT/" + name) << content;
    }
};

// Repository and value of each callback, in call order. It sits at namespace scope because record
// is a plain function with no argument through which a test could pass its own storage.
std::vector<std::pair<std::string, std::string>> calls;
int callback_result = 0;

// Copies both strings, so the log stays valid whatever the caller later does with its buffers. The
// return value is set by the test, which lets it check how Parse_Info adds up callback results.
int record(const char *repository, const char *value)
{
    calls.emplace_back(repository, value);
    return callback_result;
}

class ParseInfo : public Repository {
protected:
    void SetUp() override
    {
        Repository::SetUp();
        // The log and the callback result outlive a single test, so both start afresh here.
        calls.clear();
        callback_result = 0;
    }
    using Calls = std::vector<std::pair<std::string, std::string>>;
};

TEST_F(ParseInfo, PatternWinsOverDefault)
{
    // The pattern is tried on the name below the root: root/mod/sub is seen as "mod/sub", so ^mod
    // matches although the callback still gets the full path. "other" matches no pattern and falls
    // to DEFAULT.
    write_admin("loginfo", "# comment\n^mod\techo mod\nDEFAULT echo default\n");
    std::string repo = root + "/mod/sub";
    EXPECT_EQ(Parse_Info("loginfo", repo.c_str(), record, 0), 0);
    EXPECT_EQ(calls, (Calls{{repo, "echo mod"}}));

    calls.clear();
    std::string other = root + "/other";
    EXPECT_EQ(Parse_Info("loginfo", other.c_str(), record, 0), 0);
    EXPECT_EQ(calls, (Calls{{other, "echo default"}}));
}

TEST_F(ParseInfo, AllLinesComeFirstWhenAsked)
{
    // With the last argument 1 the ALL line runs first, then the first matching pattern; DEFAULT
    // stays out because a pattern matched. With 0 the ALL line is reported and skipped, and the
    // rest works as before.
    write_admin("loginfo", "ALL echo all\n^mod echo mod\nDEFAULT echo default\n");
    std::string repo = root + "/mod";
    EXPECT_EQ(Parse_Info("loginfo", repo.c_str(), record, 1), 0);
    EXPECT_EQ(calls, (Calls{{repo, "echo all"}, {repo, "echo mod"}}));

    calls.clear();
    std::string err = err_of([&] { Parse_Info("loginfo", repo.c_str(), record, 0); });
    EXPECT_EQ(err, "zub: Keyword `ALL' is ignored at line 1 in loginfo file\n");
    EXPECT_EQ(calls, (Calls{{repo, "echo mod"}}));
}

TEST_F(ParseInfo, OnlyTheFirstMatchingPatternAndTheLastDefault)
{
    // Both patterns match "mod", as the dot in m.d stands for any character, but only the earlier
    // one is used. Blanks between pattern and value are dropped, while those inside and after the
    // value are kept.
    write_admin("commitinfo", "DEFAULT first\n"
                              "m.d   value one  with  blanks \n"
                              "^mod  value two\n"
                              "DEFAULT second\n");
    std::string repo = root + "/mod";
    std::string err;
    err = err_of([&] { Parse_Info("commitinfo", repo.c_str(), record, 0); });
    EXPECT_EQ(calls, (Calls{{repo, "value one  with  blanks "}}));
    // The warning names both DEFAULT lines, and the later one is used, as the second lookup shows
    // with "second".
    EXPECT_EQ(err, "zub: Multiple `DEFAULT' lines (1 and 4) in commitinfo file\n");

    calls.clear();
    std::string other = root + "/x";
    err_of([&] { Parse_Info("commitinfo", other.c_str(), record, 0); });
    EXPECT_EQ(calls, (Calls{{other, "second"}}));
}

TEST_F(ParseInfo, BadLinesAreReportedAndSkipped)
{
    write_admin("taginfo", "\n   \nlonely\n\\(bad x\nDEFAULT ok\n");
    std::string repo = root + "/m";
    std::string err = err_of([&] { EXPECT_EQ(Parse_Info("taginfo", repo.c_str(), record, 0), 0); });
    EXPECT_EQ(calls, (Calls{{repo, "ok"}}));
    const std::string syntax = "zub: syntax error at line 3 file taginfo; ignored\n";
    const std::string regex = "zub: bad regular expression at line 4 file taginfo: ";
    // This has to be fatal to the test: the next compare starts at syntax.size() and would throw
    // if err were shorter than that. Only the prefix of the second message is checked, since its
    // end is the reason given by the regex code.
    ASSERT_EQ(err.compare(0, syntax.size(), syntax), 0) << err;
    EXPECT_EQ(err.compare(syntax.size(), regex.size(), regex), 0) << err;
}

TEST_F(ParseInfo, PatternsMatchTheRelativeName)
{
    // Groups and alternatives are written with backslashes, but a bare + repeats. For "xyxz/d" the
    // group takes x, y and x, and then z matches, giving "either". "a/top" fails ^top$ because of
    // the anchor and gets "none".
    write_admin("rcsinfo", "^top$ anchored\n^\\(x\\|y\\)+z either\nDEFAULT none\n");
    std::string repo = root + "/top";
    Parse_Info("rcsinfo", repo.c_str(), record, 0);
    std::string deeper = root + "/a/top";
    Parse_Info("rcsinfo", deeper.c_str(), record, 0);
    std::string alt = root + "/xyxz/d";
    Parse_Info("rcsinfo", alt.c_str(), record, 0);
    // A directory outside the root is matched by its full name.
    Parse_Info("rcsinfo", "top", record, 0);
    EXPECT_EQ(calls, (Calls{{repo, "anchored"}, {deeper, "none"}, {alt, "either"}, {"top", "anchored"}}));
}

TEST_F(ParseInfo, ResultsAddUpAndFailedExpansionsCount)
{
    write_admin("verifymsg", "ALL one\nALL ${=NOPE}/x\n^m two\n");
    // The sum is 2 from "one", 1 for the line whose expansion fails and 2 from "two", so 5. The
    // failed line never reaches the callback, yet the lines after it are still handled.
    callback_result = 2;
    std::string repo = root + "/m";
    int result = 0;
    std::string err = err_of([&] { result = Parse_Info("verifymsg", repo.c_str(), record, 1); });
    EXPECT_EQ(result, 5);
    EXPECT_EQ(calls, (Calls{{repo, "one"}, {repo, "two"}}));
    EXPECT_EQ(err, "zub: verifymsg:2: no such user variable ${=NOPE}\n");
}

TEST_F(ParseInfo, MissingFileAndMissingRoot)
{
    // A missing administrative file means there is nothing to do, so the result is 0; a missing
    // root is an error and gives 1.
    EXPECT_EQ(Parse_Info("nofile", root.c_str(), record, 1), 0);
    zubroot_t *saved = current_parsed_root;
    current_parsed_root = nullptr;
    std::string err = err_of([&] { EXPECT_EQ(Parse_Info("loginfo", "/x", record, 0), 1); });
    // Restored before the remaining checks, because TearDown frees whatever current_parsed_root
    // holds.
    current_parsed_root = saved;
    EXPECT_EQ(err, "zub: ZUBROOT variable not set\n");
    EXPECT_TRUE(calls.empty());
}

TEST_F(ParseInfo, TraceLine)
{
    write_admin("loginfo", "DEFAULT x\n");
    trace = 1;
    std::string repo = root + "/m";
    std::string err = err_of([&] { Parse_Info("loginfo", repo.c_str(), record, 0); });
    trace = 0;
    // The trace shows the full path of the file, the name relative to the root ("m") and whether
    // ALL lines were asked for.
    EXPECT_EQ(err, " -> Parse_Info (" + root + "/ZUBROOT/loginfo, m, not ALL)\n");
}

// ---- expand_path ----

class Expand : public Repository {
protected:
    void SetUp() override
    {
        Repository::SetUp();
        variable_set("V=value");
        // Names a system user, so that HomeDirectories can build ~root out of a variable.
        variable_set("U=root");
    }
};

TEST_F(Expand, Variables)
{
    // A bare name ends at the first character that cannot belong to it, such as the slash after
    // $ZUBROOT; braces are needed when a letter follows, as in ${ZUBROOT}x. A tilde inside the
    // text is left alone.
    struct Case {
        const char *in;
        std::string out;
    } cases[] = {
        {"$ZUBROOT/w/${=V}", root + "/w/value"},
        {"${ZUBROOT}x", root + "x"},
        {"$EDITOR $VISUAL ${ZUBEDITOR}", "vi vi vi"},
        {"$USER", getcaller()},
        {"no variables, a~tilde", "no variables, a~tilde"},
        {"${=V", "value"},
        {"", ""},
    };
    for (const Case &c : cases) {
        char *got = expand_path(c.in, "loginfo", 3);
        ASSERT_NE(got, nullptr) << c.in;
        EXPECT_EQ(std::string(got), c.out) << c.in;
        // The expanded text is allocated for the caller, who has to free it.
        free(got);
    }
}

TEST_F(Expand, Failures)
{
    struct Case {
        const char *in;
        int line;
        const char *message;
    } cases[] = {
        {"$=V", 3, "zub: loginfo:3: unrecognized variable syntax \n"},
        {"a $ b", 3, "zub: loginfo:3: unrecognized variable syntax \n"},
        {"${-x}", 0, "zub: loginfo: unrecognized variable syntax -x\n"},
        {"$NOPE/x", 3, "zub: loginfo:3: no such internal variable $NOPE\n"},
        {"$ZUBROOTx", 0, "zub: loginfo: no such internal variable $ZUBROOTx\n"},
        {"${=NOPE}", 0, "zub: loginfo: no such user variable ${=NOPE}\n"},
        {"$RCSBIN/co", 3, "zub: RCSBIN internal variable is no longer supported\n"},
        {"~no_such_user_zz/x", 7, "zub: loginfo:7: no such user no_such_user_zz\n"},
        {"~no_such_user_zz", 0, "zub: loginfo: no such user no_such_user_zz\n"},
    };
    for (const Case &c : cases) {
        // Starts as a non-null dummy that is never dereferenced, so a null afterwards must have
        // come from expand_path.
        char *got = reinterpret_cast<char *>(1);
        std::string err = err_of([&] { got = expand_path(c.in, "loginfo", c.line); });
        EXPECT_EQ(got, nullptr) << c.in;
        EXPECT_EQ(err, c.message) << c.in;
    }
}

TEST_F(Expand, HomeDirectories)
{
    // The expected directory comes from the system's user database, so the test does not depend on
    // where root's home lies.
    struct passwd *pw = getpwnam("root");
    ASSERT_NE(pw, nullptr);
    const std::string root_home = pw->pw_dir;
    const char *home = get_homedir();
    ASSERT_NE(home, nullptr);
    // Variables are replaced before the tilde is looked at, so ~${=U}/x becomes ~root/x and then
    // root's home plus /x. Only a tilde at the very start counts, which is why /a/~root comes back
    // as it was.
    struct Case {
        const char *in;
        std::string out;
    } cases[] = {
        {"~/x", std::string(home) + "/x"},
        {"~", home},
        {"~root/x/y", root_home + "/x/y"},
        {"~${=U}/x", root_home + "/x"},
        {"/a/~root", "/a/~root"},
    };
    for (const Case &c : cases) {
        char *got = expand_path(c.in, "f", 1);
        ASSERT_NE(got, nullptr) << c.in;
        EXPECT_EQ(std::string(got), c.out) << c.in;
        free(got);
    }
}

TEST_F(Expand, UserVariablesAreReplaced)
{
    // V already holds "value" from SetUp, so this checks that a second assignment replaces the
    // first. A name may start with a digit, and an empty value gives an empty string, not the null
    // of an unknown variable.
    variable_set("V=other");
    variable_set("1st=ok");
    variable_set("E=");
    EXPECT_STREQ(expand_variable("=V", "f", 0), "other");
    EXPECT_STREQ(expand_variable("=1st", "f", 0), "ok");
    EXPECT_STREQ(expand_variable("=E", "f", 0), "");
    Node *n = findnode(variable_list, "V");
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->type, VARIABLE);
}

// ---- Values bound for a shell or a command vector ----

// Values that a shell would take apart or act on.
const char *const hostile[] = {
    "two  words", "semi;touch pwned", "back`touch pwned`quote", "$(touch pwned)",
    "dollar $HOME", "\"double\" 'single'", "back\\slash", "*", "",
};

class ShellBound : public Repository {
protected:
    using Calls = std::vector<std::pair<std::string, std::string>>;
    // ZUB_Username points into this array, so a test changes what $USER expands to by rewriting
    // it. TearDown clears the pointer before the array goes away with the fixture.
    char user[64] = "plain.user";
    void SetUp() override
    {
        Repository::SetUp();
        ZUB_Username = user;
    }
    void TearDown() override
    {
        ZUB_Username = nullptr;
        Repository::TearDown();
    }
    // What the shell prints for line, one "[argument]" per argument, run in
    // the scratch directory.
    std::string shell_args(const std::string &line)
    {
        // The line is left unquoted on purpose, since the shell's own splitting is what gets
        // tested. printf reuses its format for each argument, so the words "a b" and c come out as
        // [a b][c].
        std::string cmd = "cd '" + root + "' && printf '[%s]' " + line;
        FILE *p = popen(cmd.c_str(), "r");
        if (p == nullptr)
            return "<popen>";
        std::string out;
        char buf[256];
        for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;)
            out.append(buf, n);
        pclose(p);
        return out;
    }
};

TEST_F(ShellBound, EachSubstitutedValueIsOneShellWord)
{
    for (const char *v : hostile) {
        // The same value goes in through ${=x} and, by way of the user array, through $USER. Both
        // must come back as exactly one word, and the empty value as an empty word: [][][lit].
        variable_set(("x=" + std::string(v)).c_str());
        snprintf(user, sizeof user, "%s", v);
        char *line = expand_path_for_shell("${=x} $USER lit;eral", "loginfo", 1);
        ASSERT_NE(line, nullptr) << v;
        // The text of the line itself stays as written: ";" still ends the
        // printf, and "eral" runs as a command of its own.
        EXPECT_EQ(shell_args(std::string(line) + " 2>/dev/null"),
                  "[" + std::string(v) + "][" + v + "][lit]")
            << v << " -> " << line;
        free(line);
    }
    // shell_args runs in root, so a touch started from inside one of the values would have left
    // its file here.
    EXPECT_FALSE(testutil::exists(root + "/pwned"));
}

TEST_F(ShellBound, PlainValuesAndTheRootStayUnquoted)
{
    variable_set("x=a.b");
    // A value with nothing special to the shell, such as a.b, gets no quotes. The tilde is passed
    // on for the shell to expand, whereas expand_path resolves it itself.
    char *line = expand_path_for_shell("$ZUBROOT/bin/log ${=x} ~/x", "loginfo", 1);
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(std::string(line), root + "/bin/log a.b ~/x");
    free(line);
    // expand_path itself is unchanged.
    variable_set("x=a b");
    line = expand_path("${=x}", "loginfo", 1);
    EXPECT_STREQ(line, "a b");
    free(line);
}

TEST_F(ShellBound, ParseInfoOptions)
{
    variable_set("x=a b");
    write_admin("loginfo", "ALL all ${=x}\nDEFAULT def ${=x}\n");
    // An ALL line does not count as a match, so DEFAULT runs after it. PIOPT_SHELL puts double
    // quotes around a value that needs them, and PIOPT_RAW hands over the text as written even
    // when PIOPT_SHELL is also given.
    struct Case {
        int opts;
        Calls want;
    } cases[] = {
        {0, {{"r", "def a b"}}},
        {PIOPT_ALL, {{"r", "all a b"}, {"r", "def a b"}}},
        {PIOPT_ALL | PIOPT_SHELL, {{"r", "all \"a b\""}, {"r", "def \"a b\""}}},
        {PIOPT_RAW, {{"r", "def ${=x}"}}},
        {PIOPT_ALL | PIOPT_RAW | PIOPT_SHELL, {{"r", "all ${=x}"}, {"r", "def ${=x}"}}},
    };
    for (const Case &c : cases) {
        calls.clear();
        int rc = -1;
        // The captured text is dropped, because the cases without PIOPT_ALL print the warning
        // about the ignored ALL line.
        err_of([&] { rc = Parse_Info("loginfo", "r", record, c.opts); });
        EXPECT_EQ(rc, 0) << c.opts;
        EXPECT_EQ(calls, c.want) << c.opts;
    }
    // Raw values are not expanded, so nothing can fail.
    write_admin("verifymsg", "DEFAULT ${=NOPE}\n");
    calls.clear();
    EXPECT_EQ(Parse_Info("verifymsg", "r", record, PIOPT_RAW), 0);
    EXPECT_EQ(calls, (Calls{{"r", "${=NOPE}"}}));
}

TEST_F(ShellBound, ExpandedCommandVectorKeepsItsWords)
{
    // Words are settled by the text of the line, not by the values put into it: "a b" stays one
    // argument, and -u$USER joins fixed text and value into one. An empty value still makes an
    // argument, while an empty line makes none. In the expected text run_print puts each argument
    // in single quotes.
    struct Case {
        std::string value, x;
        std::string argv;
    } cases[] = {
        {"prog ${=x} -u$USER", "a b", "'prog' 'a b' '-uplain.user'"},
        {"  prog\t${=x}  ", "x;y `z` $w \"q\"", "'prog' 'x;y `z` $w \"q\"'"},
        {"prog ${=x}", "", "'prog' ''"},
        {"$ZUBROOT/bin/check", "", "'" + root + "/bin/check'"},
        {"", "", ""},
    };
    for (const Case &c : cases) {
        variable_set(("x=" + c.x).c_str());
        int rc = -1;
        std::string err = err_of([&] { rc = run_setup_expanded(c.value.c_str(), "verifymsg"); });
        EXPECT_EQ(rc, 0) << c.value;
        EXPECT_EQ(err, "") << c.value;
        EXPECT_EQ(testutil::out_of([] { run_print(stdout); }), c.argv) << c.value;
    }
}

TEST_F(ShellBound, FailedExpansionLeavesNothingSetUp)
{
    // Sets up an older command first, so the empty output below proves that both it and the words
    // read before the failure are gone.
    run_setup("left over");
    int rc = 0;
    std::string err =
        err_of([&] { rc = run_setup_expanded("prog ok ${=NOPE} more", "verifymsg"); });
    EXPECT_EQ(rc, 1);
    EXPECT_EQ(err, "zub: verifymsg: no such user variable ${=NOPE}\n");
    EXPECT_EQ(testutil::out_of([] { run_print(stdout); }), "");
}

TEST(VariableSet, BadAssignmentsAreFatal)
{
    // This test has no fixture, so it sets the name used in the messages itself.
    program_name = prog;
    struct Case {
        const char *arg;
        const char *message;
    } cases[] = {
        {"a-b=x", "illegal character in user variable name in a-b=x"},
        {"nothing", "illegal character in user variable name in nothing"},
        {"=x", "empty user variable name in =x"},
        {"a=x\ny", "linefeed in user variable value in a=x\ny"},
    };
    // variable_set exits on bad input, so EXPECT_EXIT runs it in a child process. The message is a
    // regular expression looked for in the child's error output. Text without any "=" gets the
    // same message as an illegal character.
    for (const Case &c : cases)
        EXPECT_EXIT(variable_set(c.arg), ::testing::ExitedWithCode(1), c.message) << c.arg;
}

// ---- parse_config ----

class Config : public Repository {
protected:
    // Writes content as the config file of the fixture's root and parses it, giving back the
    // result and, through err, the messages. Since parse_config skips a root it has just read, a
    // second run on the same root needs parse_config_reset first.
    int run(const std::string &content, std::string *err)
    {
        write_admin("config", content);
        int result = 0;
        *err = err_of([&] { result = parse_config(root.c_str()); });
        return result;
    }
    std::string path() const { return root + "/ZUBROOT/config"; }
};

TEST_F(Config, KeysSetTheirGlobals)
{
    std::string err;
    // LockDir is given twice to show that the later line wins. The last line has no newline and
    // must still parse without a message.
    EXPECT_EQ(run("# settings\n\nSystemAuth=no\nTopLevelAdmin=yes\nLockDir=/l1\nLockDir=/l2\n"
                  "LogHistory=TOF\nRereadLogAfterVerify=stat\nRCSBIN=/usr/bin\n"
                  "PreservePermissions=no",
                  &err),
              0);
    EXPECT_EQ(err, "");
    EXPECT_EQ(system_auth, 0);
    EXPECT_EQ(top_level_admin, 1);
    EXPECT_STREQ(lock_dir, "/l2");
    EXPECT_STREQ(logHistory, "TOF");
    EXPECT_EQ(RereadLogAfterVerify, 2);
    EXPECT_EQ(preserve_perms, 0);
}

TEST_F(Config, Values)
{
    struct Case {
        const char *content;
        int result;
        // A function rather than a stored value, because the globals must be looked at after the
        // file has been parsed.
        std::function<void()> check;
    } cases[] = {
        {"LogHistory=all\n", 0, [] { EXPECT_STREQ(logHistory, "TOEFWUPCGMAR"); }},
        {"RereadLogAfterVerify=never\n", 0, [] { EXPECT_EQ(RereadLogAfterVerify, 0); }},
        {"RereadLogAfterVerify=no\n", 0, [] { EXPECT_EQ(RereadLogAfterVerify, 0); }},
        {"RereadLogAfterVerify=sometimes\n", 0, [] { EXPECT_EQ(RereadLogAfterVerify, 1); }},
        {"SystemAuth=yes\n", 0, [] { EXPECT_EQ(system_auth, 1); }},
        {"IgnoreUnknownConfigKeys=on\nFoo=bar\n", 0, [] {}},
        {"IgnoreUnknownConfigKeys=1\nIgnoreUnknownConfigKeys=off\n", 0, [] {}},
        {"SystemAuth=no\nbroken\nTopLevelAdmin=yes\n", -1, [] {
             // Parsing stops at the line without "=". SystemAuth from the line before it stays
             // set, TopLevelAdmin after it is never reached, and the history default is installed
             // all the same.
             EXPECT_EQ(system_auth, 0);
             EXPECT_EQ(top_level_admin, 0);
             EXPECT_STREQ(logHistory, "TOEFWUPCGMAR");
         }},
    };
    int n = 0;
    for (const Case &c : cases) {
        // A fresh root each time, so each file is read with the defaults.
        std::string dir = root + "/r" + std::to_string(n++);
        mkdir(dir.c_str(), 0777);
        mkdir((dir + "/ZUBROOT").c_str(), 0777);
        std::ofstream(dir + "/ZUBROOT/config") << c.content;
        int result = 0;
        err_of([&] { result = parse_config(dir.c_str()); });
        EXPECT_EQ(result, c.result) << c.content;
        c.check();
    }
}

TEST_F(Config, Messages)
{
    // Keys and values are compared exactly: a blank before "=" becomes part of the key, and case
    // matters. IgnoreUnknownConfigKeys helps only the lines after it, so Foo on the line before
    // still fails. PreservePermissions=yes merely warns and gives 0.
    struct Case {
        std::string content;
        int result;
        std::string message;
    } cases[] = {
        {"SystemAuth = no\n", -1, "zub: " + path() + ": unrecognized keyword 'SystemAuth '\n"},
        {"Foo=bar\nIgnoreUnknownConfigKeys=yes\n", -1, "zub: " + path() + ": unrecognized keyword 'Foo'\n"},
        {"systemauth=no\n", -1, "zub: " + path() + ": unrecognized keyword 'systemauth'\n"},
        {"IgnoreUnknownConfigKeys=maybe\n", -1,
         "zub: " + path() + ": unrecognized value 'maybe' for 'IgnoreUnknownConfigKeys'\n"},
        {"SystemAuth=No\n", -1, "zub: unrecognized value 'No' for SystemAuth\n"},
        {"TopLevelAdmin=perhaps\n", -1, "zub: unrecognized value 'perhaps' for TopLevelAdmin\n"},
        {"PreservePermissions=1\n", -1, "zub: unrecognized value '1' for PreservePermissions\n"},
        {"PreservePermissions=yes\n", 0, "zub: warning: this ZUB does not support PreservePermissions\n"},
        {"# only\nno equals sign\n", -1,
         "zub: syntax error in " + path() + ": line 'no equals sign' is missing '='\n"},
    };
    for (const Case &c : cases) {
        // All cases share one root, and without the reset only the first file would be read.
        parse_config_reset();
        std::string err;
        EXPECT_EQ(run(c.content, &err), c.result) << c.content;
        EXPECT_EQ(err, c.message) << c.content;
    }
}

TEST_F(Config, MissingFileInstallsTheHistoryDefault)
{
    parse_config_reset();
    // The reset leaves no history setting, so the value found below must come from parse_config,
    // even though there is no file to read.
    EXPECT_EQ(logHistory, nullptr);
    EXPECT_EQ(parse_config(root.c_str()), 0);
    EXPECT_STREQ(logHistory, "TOEFWUPCGMAR");
}

TEST_F(Config, EachRootGetsItsOwnSettings)
{
    std::string err;
    parse_config_reset();
    ASSERT_EQ(run("SystemAuth=no\nLockDir=/locks\n", &err), 0);
    EXPECT_EQ(system_auth, 0);

    // The same root again is not read again.
    write_admin("config", "SystemAuth=yes\n");
    EXPECT_EQ(parse_config(root.c_str()), 0);
    // Still 0 from the first reading, although the file now says yes.
    EXPECT_EQ(system_auth, 0);

    // Another root starts from the defaults.
    std::string other = root + "/second";
    mkdir(other.c_str(), 0777);
    // This root has no config file, so the settings of the first root must give way to the
    // defaults.
    EXPECT_EQ(parse_config(other.c_str()), 0);
    EXPECT_EQ(system_auth, 1);
    EXPECT_EQ(lock_dir, nullptr);
    EXPECT_STREQ(logHistory, "TOEFWUPCGMAR");

    // Back to the first root: read afresh.
    EXPECT_EQ(parse_config(root.c_str()), 0);
    // Only the root read last is remembered, so coming back reads the rewritten file. That file
    // says yes and no longer has a LockDir line, so lock_dir is null rather than /locks.
    EXPECT_EQ(system_auth, 1);
    EXPECT_EQ(lock_dir, nullptr);
}

} // namespace
