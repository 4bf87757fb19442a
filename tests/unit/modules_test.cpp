// Module expansion through a recording callback, module programs, and the
// two listings of the modules file, on a hand-made repository.

#include "modules.h"
#include "ignore.h"
#include "records.h"
#include "server.h"
#include "zub.h"
#include "testutil.h"
#include "root.h"
#include "filesubr.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// do_module and program_name take plain char pointers, which a string literal cannot initialise in
// C++, so both names are writable arrays.
char prog[] = "zub";
char verb[] = "verb";

using testutil::err_of;
using testutil::out_of;
using testutil::read_file;
using testutil::write_file;

// What the callback saw, one line per call, and where it was called.
std::vector<std::string> calls;
// Set by SetUp to the same string that is handed to chdir. cwd_below_top compares it as text with
// what xgetwd reports, so the two spellings have to agree for a directory to be shown in its short
// form.
std::string work_top;
int callback_result = 0;

// Gives the current directory as "." at work_top, as a relative path below it, and in full
// anywhere else. With work_top "/t/work", "/t/work/top" becomes "top", while "/t/workshop" stays
// whole because the slash is part of the compared prefix.
std::string cwd_below_top()
{
    // The buffer from xgetwd belongs to the caller, so its text is copied before it is freed. A
    // null result turns into an empty string, which the last return passes on as it is.
    char *p = xgetwd();
    std::string here = p ? p : "";
    free(p);
    if (here == work_top)
        return ".";
    // The prefix is one character longer than work_top to take in the slash. A shorter path is no
    // problem, since compare clips the count to the length of the string.
    return here.compare(0, work_top.size() + 1, work_top + "/") == 0
               ? here.substr(work_top.size() + 1)
               : here;
}

// The callback handed to do_module, so its parameters must keep the callback's order and types. It
// flattens the arguments into one line of text that a test can compare with a single string, and
// holds no pointer into them after it returns.
int record(int argc, char **argv, char *where, char *mwhere, char *mfile, int shorten,
           int local_specified, char *omodule, char *msg)
{
    std::string line = "[";
    for (int i = 0; i < argc; ++i)
        line += (i ? " " : "") + std::string(argv[i]);
    line += "]";
    // A null pointer is written as "-", which keeps an absent argument apart from an empty one:
    // "where=-" against "where=".
    auto field = [&](const char *name, const char *v) {
        line += std::string(" ") + name + "=" + (v ? v : "-");
    };
    field("where", where);
    field("mwhere", mwhere);
    field("mfile", mfile);
    line += " shorten=" + std::to_string(shorten) + " local=" + std::to_string(local_specified);
    field("name", omodule);
    field("msg", msg);
    // The directory is added only when the call was made away from work_top, so expansions that
    // build no directories need no mention of it in their expected lines.
    if (cwd_below_top() != ".")
        line += " in " + cwd_below_top();
    calls.push_back(line);
    // The value is the same for each call of one expansion, so a test can tell from the total
    // error how many calls were added up.
    return callback_result;
}

// Each line is a key followed by options and then a directory with optional files, alias words or
// & references. The loop* pair closes a cycle through aliases, refa, refb and self through
// references, and mixa and mixb through one of each. The tests expect exact text for these
// entries, so changing a line means changing the matching rows.
const char modules_text[] =
    "# the modules of the test repository\n"
    "proj     -d work src/proj\n"
    "lib      src/lib\n"
    "files    src/proj a.c b.c\n"
    "all      -a proj lib !proj/tests\n"
    "loopa    -a loopb\n"
    "loopb    -a loopa\n"
    "top      &proj &lib\n"
    "topl     -l &proj\n"
    "bad      -u src/proj\n"
    "nodir    -d work\n"
    "aflag    -a -d x proj\n"
    "refa     &refb\n"
    "refb     &refa\n"
    "self     &self\n"
    "mixa     -a mixb\n"
    "mixb     &mixa\n"
    "viaref   &all\n"
    "holey    src/lib & &\n"
    "noted    src/lib # a comment\n"
    "both     src/proj &lib\n"
    "local    -l src/proj\n"
    "excl     -a lib !excl/only\n"
    "loopc    -a loopd lib\n"
    "loopd    -a loopc\n";

// Gives each test its own repository, work directory and open modules database. The code under
// test reads global settings and the current directory, so SetUp puts these into a known state and
// TearDown returns the process to where it was.
class Modules : public ::testing::Test {
protected:
    testutil::TempDir scratch{"modules"};
    std::string repo, work, old_cwd;
    DBM *db = nullptr;

    // The order matters: the modules file must be on disk and current_parsed_root set before
    // open_module, which exits the process when there is no root.
    void SetUp() override
    {
        program_name = prog;
        zub_cmd_name = "checkout";
        quiet = really_quiet = noexec = trace = server_active = 0;
        char *p = xgetwd();
        old_cwd = p;
        free(p);
        // With an empty scratch path the names below would turn into "/repo" and "/work" at the
        // top of the file system, so set-up stops here.
        ASSERT_FALSE(scratch.path().empty());
        repo = scratch.path() + "/repo";
        work = scratch.path() + "/work";
        namespace fs = std::filesystem;
        const fs::path fixtures = fs::path(ZUB_SOURCE_DIR) / "tests/fixtures/rcs";
        // create_directories also makes the parents, so src needs no entry of its own. ZUBROOT has
        // to exist before the modules file is written into it.
        for (const char *d : {"ZUBROOT", "src/proj/tests", "src/lib", "src/Attic", "Attic"})
            fs::create_directories(fs::path(repo) / d);
        // The copies carry the ",v" suffix and the tests ask for the names without it. gone.c and
        // old.c exist only in an Attic directory, so the rows for src/gone.c and old.c show that
        // the lookup reaches there too.
        fs::copy_file(fixtures / "trunk.c,v", fs::path(repo) / "src/proj/a.c,v");
        fs::copy_file(fixtures / "branches.c,v", fs::path(repo) / "src/proj/b.c,v");
        fs::copy_file(fixtures / "trunk.c,v", fs::path(repo) / "src/lib/x.c,v");
        fs::copy_file(fixtures / "added.c,v", fs::path(repo) / "src/Attic/gone.c,v");
        fs::copy_file(fixtures / "trunk.c,v", fs::path(repo) / "top.c,v");
        fs::copy_file(fixtures / "y2k.c,v", fs::path(repo) / "Attic/old.c,v");
        write_file(repo + "/ZUBROOT/modules", modules_text);
        fs::create_directories(work);
        // Directories made during an expansion are relative to the current directory, so a test
        // that ran on after a failed chdir would write elsewhere.
        ASSERT_EQ(chdir(work.c_str()), 0);
        work_top = work;
        current_parsed_root = local_zubroot(repo.c_str());
        db = open_module();
        ASSERT_NE(db, nullptr);
        calls.clear();
        callback_result = 0;
    }
    // The process leaves the work directory here, before the fixture's members, scratch among
    // them, are destroyed.
    void TearDown() override
    {
        close_module(db);
        free_zubroot_t(current_parsed_root);
        // Cleared after the free so that no later code can follow the stale pointer through the
        // global.
        current_parsed_root = nullptr;
        quiet = noexec = 0;
        zub_cmd_name = nullptr;
        ASSERT_EQ(chdir(old_cwd.c_str()), 0);
    }

    // Holds a copy of the recorded calls, so a later expand, which clears the global list, does
    // not disturb a Result taken earlier.
    struct Result {
        int err;
        std::vector<std::string> calls;
        std::string messages;
    };

    // Runs do_module with module programs switched off and collects its return value, the recorded
    // calls and its standard error. A null "with" means the fixture's own database, so passing no
    // database at all needs the separate use_db flag.
    Result expand(const char *name, const char *where = nullptr, int local = 0, int build_dirs = 0,
                  DBM *with = nullptr, bool use_db = true)
    {
        // do_module wants modifiable strings, so the arguments are copied into buffers that live
        // until the expansion is over. A null "where" must still arrive as null and not as an
        // empty string, hence the test at the call.
        std::string mname = name;
        std::string where_s = where ? where : "";
        calls.clear();
        int err = 0;
        std::string messages = err_of([&] {
            err = do_module(use_db ? (with ? with : db) : nullptr, mname.data(), CHECKOUT, verb,
                            record, where ? where_s.data() : nullptr, 0, local, 0, build_dirs,
                            nullptr);
        });
        return {err, calls, messages};
    }
};

using ModulesDeath = Modules;

// Each row gives the arguments, the expected return value, the calls in order and the exact
// messages. In the expected lines mwhere is the -d directory if the definition has one, otherwise
// the module name, and "-" for a path found directly in the repository: proj gives "work", lib
// gives "lib", src/lib gives "-".
TEST_F(Modules, ExpandsDefinitionsThroughCallback)
{
    struct Case {
        const char *name, *where;
        int local;
        // Names that cannot be found and bad definitions count 1, whereas loops and malformed
        // references are reported with a message but leave the total at 0.
        int err;
        std::vector<std::string> calls;
        std::string messages;
    } cases[] = {
        {"proj", nullptr, 0, 0, {"[src/proj] where=- mwhere=work mfile=- shorten=0 local=0 name=proj msg=verb"}, ""},
        {"proj/", nullptr, 0, 0, {"[src/proj] where=- mwhere=work mfile=- shorten=0 local=0 name=proj msg=verb"}, ""},
        {"proj", "mine", 0, 0, {"[src/proj] where=mine mwhere=work mfile=- shorten=0 local=0 name=proj msg=verb"}, ""},
        {"lib", nullptr, 1, 0, {"[src/lib] where=- mwhere=lib mfile=- shorten=0 local=1 name=lib msg=verb"}, ""},
        {"local", nullptr, 0, 0, {"[src/proj] where=- mwhere=local mfile=- shorten=0 local=1 name=local msg=verb"}, ""},
        {"files", nullptr, 0, 0, {"[src/proj a.c b.c] where=- mwhere=files mfile=- shorten=0 local=0 name=files msg=verb"}, ""},
        {"noted", nullptr, 0, 0, {"[src/lib] where=- mwhere=noted mfile=- shorten=0 local=0 name=noted msg=verb"}, ""},
        // a file asked of a module
        {"proj/file.c", nullptr, 0, 0, {"[src/proj] where=- mwhere=work mfile=file.c shorten=0 local=0 name=proj/file.c msg=verb"}, ""},
        {"files/a.c", nullptr, 0, 1, {}, "zub checkout: module `files/a.c' is a request for a file in a module which is not a directory\n"},
        // an mfile request drops the references
        {"both/f.c", nullptr, 0, 0, {"[src/proj] where=- mwhere=both mfile=f.c shorten=0 local=0 name=both/f.c msg=verb"}, ""},
        // names found directly in the repository
        {"src/lib", nullptr, 0, 0, {"[src/lib] where=- mwhere=- mfile=- shorten=0 local=0 name=src/lib msg=verb"}, ""},
        {"src/proj/a.c", nullptr, 0, 0, {"[src/proj a.c] where=- mwhere=- mfile=- shorten=0 local=0 name=src/proj/a.c msg=verb"}, ""},
        {"src/gone.c", nullptr, 0, 0, {"[src gone.c] where=- mwhere=- mfile=- shorten=0 local=0 name=src/gone.c msg=verb"}, ""},
        {"top.c", nullptr, 0, 0, {"[. top.c] where=- mwhere=- mfile=- shorten=0 local=0 name=top.c msg=verb"}, ""},
        {"old.c", nullptr, 0, 0, {"[. old.c] where=- mwhere=- mfile=- shorten=0 local=0 name=old.c msg=verb"}, ""},
        {".", nullptr, 0, 0, {"[.] where=- mwhere=- mfile=- shorten=0 local=0 name=. msg=verb"}, ""},
        {"nosuch", nullptr, 0, 1, {}, "zub checkout: cannot find module `nosuch' - ignored\n"},
        {"src/nosuch.c", nullptr, 0, 1, {}, "zub checkout: cannot find module `src/nosuch.c' - ignored\n"},
        // aliases, with an exclusion
        {"all", nullptr, 0, 0, {"[src/proj] where=- mwhere=work mfile=- shorten=0 local=0 name=proj msg=verb",
                                "[src/lib] where=- mwhere=lib mfile=- shorten=0 local=0 name=lib msg=verb"}, ""},
        {"loopa", nullptr, 0, 0, {}, "zub checkout: module `loopa' in modules file contains infinite loop\n"},
        // once per word of the line where the loop closes; the rest goes on
        {"loopc", nullptr, 0, 0, {"[src/lib] where=- mwhere=lib mfile=- shorten=0 local=0 name=lib msg=verb"},
         "zub checkout: module `loopc' in modules file contains infinite loop\n"
         "zub checkout: module `loopc' in modules file contains infinite loop\n"},
        // references, expanded with where NULL
        {"top", "mine", 0, 0, {"[src/proj] where=- mwhere=work mfile=- shorten=0 local=0 name=proj msg=verb",
                               "[src/lib] where=- mwhere=lib mfile=- shorten=0 local=0 name=lib msg=verb"}, ""},
        {"both", nullptr, 0, 0, {"[src/proj] where=- mwhere=both mfile=- shorten=0 local=0 name=both msg=verb",
                                 "[src/lib] where=- mwhere=lib mfile=- shorten=0 local=0 name=lib msg=verb"}, ""},
        {"top", nullptr, 1, 0, {}, ""},
        {"topl", nullptr, 0, 0, {}, ""},
        {"viaref", nullptr, 0, 0, {"[src/proj] where=- mwhere=work mfile=- shorten=0 local=0 name=proj msg=verb",
                                   "[src/lib] where=- mwhere=lib mfile=- shorten=0 local=0 name=lib msg=verb"}, ""},
        {"holey", nullptr, 0, 0, {"[src/lib] where=- mwhere=holey mfile=- shorten=0 local=0 name=holey msg=verb"},
         "zub checkout: Mal-formed & option for module holey - ignored\n"
         "zub checkout: Mal-formed & option for module holey - ignored\n"},
        // loops through references end at the first name met again
        {"refa", nullptr, 0, 0, {}, "zub checkout: module `refa' in modules file contains infinite loop\n"},
        {"self", nullptr, 0, 0, {}, "zub checkout: module `self' in modules file contains infinite loop\n"},
        {"mixa", nullptr, 0, 0, {}, "zub checkout: module `mixa' in modules file contains infinite loop\n"},
        // bad definitions
        {"bad", nullptr, 0, 1, {}, "zub checkout: modules file has invalid option for key bad value -u src/proj\n"},
        {"nodir", nullptr, 0, 1, {}, "zub checkout: modules file missing directory for module nodir\n"},
        {"aflag", nullptr, 0, 1, {}, "zub checkout: -a cannot be specified in the modules file along with other options\n"},
    };
    for (const Case &c : cases) {
        // Names the row in any failure below, since the rows share the same three checks.
        SCOPED_TRACE(std::string(c.name) + (c.where ? std::string(" where ") + c.where : "") +
                     (c.local ? " local" : ""));
        Result r = expand(c.name, c.where, c.local);
        EXPECT_EQ(r.calls, c.calls);
        EXPECT_EQ(r.messages, c.messages);
        EXPECT_EQ(r.err, c.err);
    }
}

// With a callback result of 2, the alias "all" makes two calls and returns 4, while a single
// directory returns 2.
TEST_F(Modules, CallbackResultsAreSummed)
{
    callback_result = 2;
    EXPECT_EQ(expand("all").err, 4);
    EXPECT_EQ(expand("src/lib").err, 2);
    EXPECT_EQ(expand("holey").err, 2); // the malformed references add nothing
}

// The ignore list is global and the fixture does not reset it. This test therefore uses names that
// no other test excludes, or the first check for 0 would depend on the order of the tests.
TEST_F(Modules, ExclusionsReachTheIgnoreList)
{
    EXPECT_EQ(ignore_directory("excl/only"), 0);
    Result r = expand("excl");
    EXPECT_EQ(r.err, 0);
    // The excluded word produces no callback, so lib accounts for the single call.
    EXPECT_EQ(r.calls.size(), 1u);
    EXPECT_EQ(ignore_directory("excl/only"), 1);
    // The exclusion covers the path as given and does not spread to its parent.
    EXPECT_EQ(ignore_directory("excl"), 0);
    // A name starting with "!" may also be passed in directly, without a module around it. It then
    // succeeds without calling back and just adds to the ignore list.
    r = expand("!only/here");
    EXPECT_EQ(r.err, 0);
    EXPECT_TRUE(r.calls.empty());
    EXPECT_EQ(ignore_directory("only/here"), 1);
}

// With a null database src/lib is still found as a path. "proj" fails because it is a module name
// and the directory of that name lies under src, not at the top of the repository.
TEST_F(Modules, WithoutDatabaseOnlyRepositoryPathsExpand)
{
    Result r = expand("src/lib", nullptr, 0, 0, nullptr, false);
    EXPECT_EQ(r.calls, std::vector<std::string>{"[src/lib] where=- mwhere=- mfile=- shorten=0 local=0 name=src/lib msg=verb"});
    r = expand("proj", nullptr, 0, 0, nullptr, false);
    EXPECT_EQ(r.err, 1);
    EXPECT_EQ(r.messages, "zub checkout: cannot find module `proj' - ignored\n");
}

// "top" has references but no directory of its own. With build_dirs set, a directory is made for
// it and the references are expanded from inside it, which is why the expected lines end in " in
// top".
TEST_F(Modules, ReferencesOnlyModuleGetsStaticDirectory)
{
    Result r = expand("top", nullptr, 0, 1);
    EXPECT_EQ(r.err, 0);
    EXPECT_EQ(r.messages, "");
    EXPECT_EQ(r.calls, (std::vector<std::string>{
                           "[src/proj] where=- mwhere=work mfile=- shorten=0 local=0 name=proj msg=verb in top",
                           "[src/lib] where=- mwhere=lib mfile=- shorten=0 local=0 name=lib msg=verb in top"}));
    // The repository path is stored relative to the root and points at the shared empty directory,
    // which must have been created as well.
    EXPECT_EQ(read_file(work + "/top/ZUB/Repository"), "ZUBROOT/Emptydir\n");
    // read_file gives "<missing>" for a file that is not there, so an empty string proves that the
    // file exists and has no contents.
    EXPECT_EQ(read_file(work + "/top/ZUB/Entries.Static"), "");
    EXPECT_TRUE(isdir((repo + "/ZUBROOT/Emptydir").c_str()));

    // the caller's directory name wins, and an existing ZUB is kept
    r = expand("top", "there/deep", 0, 1);
    EXPECT_EQ(r.calls.size(), 2u);
    // The requested directory shows up as the place of the call and not in the where field,
    // because references are expanded with where set to null.
    EXPECT_EQ(r.calls[0], "[src/proj] where=- mwhere=work mfile=- shorten=0 local=0 name=proj msg=verb in there/deep");
    EXPECT_EQ(read_file(work + "/there/deep/ZUB/Entries.Static"), "");
    // The second expansion into the same "top" finds its ZUB directory already present and must
    // accept it without a message.
    r = expand("top", nullptr, 0, 1);
    EXPECT_EQ(r.messages, "");
    EXPECT_EQ(r.calls.size(), 2u);
}

// Each reference goes one directory deeper: refa, then refa/refb. The next step would be refa
// again, where the loop is noticed, so there must be no refa/refb/refa and the message appears
// once.
TEST_F(Modules, ReferenceLoopWithDirectoriesStops)
{
    Result r = expand("refa", nullptr, 0, 1);
    EXPECT_EQ(r.err, 0);
    EXPECT_EQ(r.messages, "zub checkout: module `refa' in modules file contains infinite loop\n");
    EXPECT_TRUE(isdir((work + "/refa/refb/ZUB").c_str()));
    EXPECT_FALSE(isfile((work + "/refa/refb/refa").c_str()));
}

// A plain file named "top" makes entering the directory fail with "Not a directory" whatever the
// permissions of the user running the tests.
TEST_F(Modules, ReferencesOnlyDirectoryThatCannotBeEntered)
{
    write_file(work + "/top", "a file in the way\n");
    Result r = expand("top", nullptr, 0, 1);
    EXPECT_EQ(r.err, 1);
    EXPECT_TRUE(r.calls.empty()); // the references are dropped
    // Searched for instead of compared whole, so other messages may come before or after the one
    // that matters.
    EXPECT_NE(r.messages.find("zub checkout: cannot chdir to top: Not a directory\n"), std::string::npos)
        << r.messages;
}

// The last field is empty because expand passes a null extra argument. The trace line goes to
// standard error, where err_of picks it up along with ordinary messages.
TEST_F(Modules, TraceLine)
{
    trace = 1;
    Result r = expand("lib", "dest");
    trace = 0;
    EXPECT_EQ(r.messages, " -> my_module (lib, verb, dest, )\n");
}

// The level is counted along the path: in "x/../../y" x goes to 1, the first ".." back to 0 and
// the second below the start, which is fatal. "x/../y" never drops below 0 and is merely not
// found.
TEST_F(ModulesDeath, AbsoluteAndUpLevelNamesAreFatal)
{
    struct Case {
        const char *name, *message;
    } cases[] = {
        {"/abs", "^zub \\[checkout aborted\\]: Absolute module reference invalid: `/abs'\n$"},
        {"x/../../y", "^zub \\[checkout aborted\\]: up-level in module reference \\(`..'\\) invalid: `x/../../y'.\n$"},
        {"../y", "up-level in module reference"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string mname = c.name;
        // EXPECT_EXIT runs the call in a child process, so the exit does not end the test run.
        // do_module is called directly because expand captures standard error, which the macro
        // itself has to match against the pattern.
        EXPECT_EXIT(do_module(db, mname.data(), CHECKOUT, verb, record, nullptr, 0, 0, 0, 0, nullptr),
                    ::testing::ExitedWithCode(1), c.message);
    }
    EXPECT_EQ(expand("x/../y").messages, "zub checkout: cannot find module `x/../y' - ignored\n");
}

// ---- Module programs ----

class ModulePrograms : public Modules {
protected:
    // The scripts append to this file. It is absent until one of them runs, which the tests read
    // as "<missing>".
    std::string log;

    // Adds executable scripts in three places, one for each way of naming a program: below the
    // root through $ZUBROOT, by absolute path, and relative to the work directory.
    void SetUp() override
    {
        Modules::SetUp();
        log = scratch.path() + "/log";
        // $0 records the path under which the script was started and $* its arguments. The exit
        // status comes from the environment, 0 if unset, so a test can choose it without rewriting
        // the script.
        std::string script = "#!/bin/sh\necho \"$0 $*\" >> " + log + "\nexit ${ZUB_TEST_EXIT:-0}\n";
        write_file(repo + "/tag.sh", script, 0755);
        write_file(scratch.path() + "/export.sh", script, 0755);
        // The recording callback checks nothing out, so the module's directory and the program
        // inside it have to be put there by hand.
        std::filesystem::create_directories(work + "/work");
        write_file(work + "/work/run.sh", script, 0755);
        // The base SetUp opened the database on modules_text, so it is closed and opened again to
        // take in the new definitions.
        close_module(db);
        write_file(repo + "/ZUBROOT/modules",
                   "proj -d work -o run.sh -e " + scratch.path() + "/export.sh -t $ZUBROOT/tag.sh src/proj\n"
                   "plain -o ./work/run.sh src/lib\n"
                   "noprog src/lib\n");
        db = open_module();
        // A value inherited from the surrounding environment would reach the scripts and change
        // the totals.
        unsetenv("ZUB_TEST_EXIT");
    }
    void TearDown() override
    {
        unsetenv("ZUB_TEST_EXIT");
        Modules::TearDown();
    }

    // Expands with programs on; the standard output it wrote.
    std::string run(const char *name, mtype m_type, const char *where = nullptr,
                    const char *extra = nullptr, int *err = nullptr)
    {
        // Modifiable copies, as in expand; where and extra are still passed as null when the
        // caller gave none.
        std::string mname = name, where_s = where ? where : "", extra_s = extra ? extra : "";
        int e = 0;
        std::string out = out_of([&] {
            e = do_module(db, mname.data(), m_type, verb, record, where ? where_s.data() : nullptr,
                          0, 0, 1, 0, extra ? extra_s.data() : nullptr);
        });
        if (err)
            *err = e;
        return out;
    }
};

// CHECKOUT picks the -o program, EXPORT the -e one and TAG the -t one, while PATCH and MISC run
// none. The first argument is the given where, otherwise the -d directory, otherwise the module
// name; extra follows as a second argument when present. A bare "run.sh" is started from the
// module's directory as "work/run.sh", whereas "./work/run.sh" is used as written.
TEST_F(ModulePrograms, RunsTheProgramOfTheCommand)
{
    struct Case {
        const char *name;
        mtype m_type;
        const char *where, *extra;
        std::string out, log;
    } cases[] = {
        {"proj", CHECKOUT, nullptr, nullptr, "zub checkout: Executing ''work/run.sh' 'work''\n",
         "work/run.sh work\n"},
        {"proj", EXPORT, "dest", nullptr,
         "zub checkout: Executing ''" + scratch.path() + "/export.sh' 'dest''\n",
         scratch.path() + "/export.sh dest\n"},
        {"proj", TAG, nullptr, "REL_1",
         "zub checkout: Executing ''" + repo + "/tag.sh' 'work' 'REL_1''\n",
         repo + "/tag.sh work REL_1\n"},
        {"plain", CHECKOUT, nullptr, nullptr, "zub checkout: Executing ''./work/run.sh' 'plain''\n",
         "./work/run.sh plain\n"},
        {"proj", PATCH, nullptr, nullptr, "", "<missing>"},
        {"proj", MISC, nullptr, nullptr, "", "<missing>"},
        {"noprog", CHECKOUT, nullptr, nullptr, "", "<missing>"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.m_type));
        // The scripts append, so without this a row would also see the lines of the rows before
        // it.
        unlink(log.c_str());
        // Starts at a value the check below rejects, so that a result never stored cannot pass for
        // success.
        int err = -1;
        EXPECT_EQ(run(c.name, c.m_type, c.where, c.extra, &err), c.out);
        EXPECT_EQ(err, 0);
        EXPECT_EQ(read_file(log), c.log);
    }
}

// The callback returns 0, so the whole total of 3 comes from the program.
TEST_F(ModulePrograms, ExitStatusIsAdded)
{
    setenv("ZUB_TEST_EXIT", "3", 1);
    int err = 0;
    run("proj", CHECKOUT, nullptr, nullptr, &err);
    EXPECT_EQ(err, 3);
}

// A callback error keeps the program from running and also suppresses its announcement: the output
// is empty, no log appears and the total stays at 1.
TEST_F(ModulePrograms, NotRunAfterAnError)
{
    callback_result = 1;
    int err = 0;
    EXPECT_EQ(run("proj", CHECKOUT, nullptr, nullptr, &err), "");
    EXPECT_EQ(err, 1);
    EXPECT_EQ(read_file(log), "<missing>");
}

// noexec holds back the program itself but not the line that announces it.
TEST_F(ModulePrograms, AnnouncedButNotRunUnderNoexec)
{
    noexec = 1;
    EXPECT_EQ(run("proj", CHECKOUT), "zub checkout: Executing ''work/run.sh' 'work''\n");
    noexec = 0;
    EXPECT_EQ(read_file(log), "<missing>");
}

// quiet is the reverse of noexec here: the announcement is dropped and the program still runs.
TEST_F(ModulePrograms, QuietRunsWithoutAnnouncing)
{
    quiet = 1;
    EXPECT_EQ(run("proj", CHECKOUT), "");
    quiet = 0;
    EXPECT_EQ(read_file(log), "work/run.sh work\n");
}

// ---- Listings ----

const char listing_modules[] =
    "# listed modules\n"
    "apps     -a proj lib\n"
    "proj     -d work -s beta src/proj # the main project, checked out as work\n"
    "averyveryverylongmodulename src/lib\n"
    "wide     src/wide f01.c f02.c f03.c f04.c f05.c f06.c f07.c f08.c f09.c f10.c f11.c f12.c\n"
    "longopt  -o a_rather_long_program_name_for_checkouts.sh -e another_pretty_long_export_program.sh src/x\n"
    "chatty   src/c  #  a long comment that goes on and on beyond the width of one line of the listing, so it wraps at blanks\n"
    "lib      -s stable\tsrc/lib &extra\n"
    "unbroken src/u # Averyveryveryveryveryveryveryveryveryveryveryveryveryverylongwordwithoutanyblanks\n";

class Listing : public Modules {
protected:
    // The base SetUp has already opened a database on modules_text. That does not matter, because
    // cat_module takes no database and reads the replaced file for itself.
    void SetUp() override
    {
        Modules::SetUp();
        write_file(repo + "/ZUBROOT/modules", listing_modules);
    }
};

// Modules come out sorted by name with their options kept and each comment moved to lines of its
// own. Text starts after 13 columns unless the name is too long, as with
// averyveryverylongmodulename. In "wide", f09.c ends at column 75 and f10.c would reach 81, so it
// moves to the next line. Runs of blanks and tabs shrink to one space, and a single word too long
// for the line is left unbroken.
TEST_F(Listing, PlainListing)
{
    const std::string want =
        "apps         -a proj lib\n"
        "averyveryverylongmodulename src/lib\n"
        "chatty       src/c\n"
        "             # a long comment that goes on and on beyond the width of one line\n"
        "             # of the listing, so it wraps at blanks\n"
        "lib          -s stable src/lib &extra\n"
        "longopt      -o a_rather_long_program_name_for_checkouts.sh\n"
        "             -e another_pretty_long_export_program.sh src/x\n"
        "proj         -d work -s beta src/proj\n"
        "             # the main project, checked out as work\n"
        "unbroken     src/u\n"
        "             # Averyveryveryveryveryveryveryveryveryveryveryveryveryverylongwordwithoutanyblanks\n"
        "wide         src/wide f01.c f02.c f03.c f04.c f05.c f06.c f07.c f08.c f09.c\n"
        "             f10.c f11.c f12.c\n";
    EXPECT_EQ(out_of([] { cat_module(0); }), want);
}

// Sorted by status first and by name within it, with NONE for modules lacking -s; capitals sort
// before small letters, so NONE precedes beta and stable. The alias "apps" is left out and options
// are not shown. The status column moves the text to column 25, so "wide" now breaks after f07.c.
TEST_F(Listing, StatusListing)
{
    const std::string want =
        "averyveryverylongmodulename NONE        src/lib\n"
        "chatty       NONE        src/c\n"
        "                         # a long comment that goes on and on beyond the width\n"
        "                         # of one line of the listing, so it wraps at blanks\n"
        "longopt      NONE        src/x\n"
        "unbroken     NONE        src/u\n"
        "                         # Averyveryveryveryveryveryveryveryveryveryveryveryveryverylongwordwithoutanyblanks\n"
        "wide         NONE        src/wide f01.c f02.c f03.c f04.c f05.c f06.c f07.c\n"
        "                         f08.c f09.c f10.c f11.c f12.c\n"
        "proj         beta        src/proj\n"
        "                         # the main project, checked out as work\n"
        "lib          stable      src/lib &extra\n";
    EXPECT_EQ(out_of([] { cat_module(1); }), want);
}

TEST_F(ModulesDeath, ListingWithoutModulesFileIsFatal)
{
    // The database opened in SetUp stays open, but cat_module opens the file anew and so notices
    // that it is gone.
    unlink((repo + "/ZUBROOT/modules").c_str());
    EXPECT_EXIT(cat_module(0), ::testing::ExitedWithCode(1),
                "^zub \\[checkout aborted\\]: failed to open the modules file\n$");
}

// The complaint comes as two messages, the first without the "aborted" wording, and the pattern is
// anchored at both ends to pin the pair.
TEST_F(ModulesDeath, OpenWithoutRootIsFatal)
{
    free_zubroot_t(current_parsed_root);
    // TearDown passes this pointer to free_zubroot_t again, so leaving the old value in place
    // would free the root twice.
    current_parsed_root = nullptr;
    EXPECT_EXIT(open_module(), ::testing::ExitedWithCode(1),
                "^zub checkout: must set the ZUBROOT environment variable\n"
                "zub \\[checkout aborted\\]: or specify the '-d' global option\n$");
}

} // namespace
