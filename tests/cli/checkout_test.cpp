// checkout and export as a user meets them: the directories and
// administrative files of a new working copy, -d and -N, modules whose
// definitions would write outside the working directory, export without
// administrative files, and the option errors.

#include "harness.h"
#include "../unit/testutil.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

using zubtest::Result;
using zubtest::Sandbox;

namespace {

// An archive of one revision holding text, tagged "rel".
std::string archive_of(const std::string &text)
{
    // text goes between the @ delimiters unchanged, so an @ in it would have to be passed in
    // doubled. The single date, 2024-01-10, is what tests with -D are measured against.
    return "head\t1.1;\naccess;\nsymbols\n\trel:1.1;\nlocks; strict;\ncomment\t@# @;\n\n\n"
           "1.1\ndate\t2024.01.10.00.00.00;\tauthor alice;\tstate Exp;\nbranches;\nnext\t;\n\n\n"
           "desc\n@@\n\n\n1.1\nlog\n@first\n@\ntext\n@" +
           text + "@\n";
}

// A repository made by init holding the module directories "mod" (a.c and
// sub/b.c) and "other" (o.c); commands run in "work".
struct Repo {
    Sandbox sb;
    // Absolute path, as the commands run from another directory.
    std::string repo;

    // init has to come first, since it makes the repository that the archives are then written
    // into directly, without any commit. Failures use EXPECT because the ASSERT macros return from
    // the function, which a constructor does not allow.
    Repo()
    {
        repo = sb.top() + "/repo";
        Result r = sb.run({"-d", repo, "init"});
        EXPECT_EQ(r.status, 0) << r.err;
        sb.write("repo/mod/a.c,v", archive_of("a text\n"));
        sb.write("repo/mod/sub/b.c,v", archive_of("b text\n"));
        sb.write("repo/other/o.c,v", archive_of("o text\n"));
        sb.chdir("work");
    }

    // -d is a global option and must stand before the command name, so it is put in front of
    // whatever the test passes.
    Result zub(std::vector<std::string> args)
    {
        args.insert(args.begin(), {"-d", repo});
        return sb.run(args);
    }
    // Sandbox paths count from the top of the sandbox, not from the directory the commands run in,
    // hence the prefix.
    std::string w(const std::string &path) const { return "work/" + path; }
    bool has(const std::string &path) const { return sb.exists(w(path)); }
    std::string read(const std::string &path) const { return sb.read(w(path)); }
    // Written straight into the administrative directory, so a definition takes effect for the
    // next command without a commit.
    void modules(const std::string &text) { sb.write("repo/ZUBROOT/modules", text); }
};

// Every administrative directory below dir.
std::vector<std::string> adm_dirs(const std::string &dir)
{
    std::vector<std::string> found;
    // The order of a directory walk is unspecified, so a caller that expects more than an empty
    // result would have to sort it first.
    for (const auto &e : std::filesystem::recursive_directory_iterator(dir))
        if (e.path().filename() == "ZUB")
            found.push_back(e.path().string());
    return found;
}

const std::string rev_time = "Wed Jan 10 00:00:00 2024";

TEST(Checkout, FirstCheckoutOfAModule)
{
    Repo t;
    Result r = t.zub({"checkout", "mod"});
    ASSERT_EQ(r.status, 0) << r.err;
    zubtest::expect_lines(r.out, {"U mod/a.c", "U mod/sub/b.c"});
    EXPECT_EQ(t.read("mod/a.c"), "a text\n");
    EXPECT_EQ(t.read("mod/sub/b.c"), "b text\n");
    EXPECT_EQ(t.read("mod/ZUB/Root"), zubtest::root_of(t.repo) + "\n");
    // The path is stored relative to the root, so it names the module directory and not an
    // absolute place.
    EXPECT_EQ(t.read("mod/ZUB/Repository"), "mod\n");
    EXPECT_EQ(t.read("mod/sub/ZUB/Repository"), "mod/sub\n");
    // A subdirectory is recorded in its parent by a line starting with D and no revision.
    zubtest::expect_lines(t.read("mod/ZUB/Entries"), {"D/sub////"});
    // Position 0 means the file comes before the directory entry. Just the start of the line is
    // compared, up to the revision.
    EXPECT_EQ(t.read("mod/ZUB/Entries").find("/a.c/1.1/"), 0u) << t.read("mod/ZUB/Entries");
    // The whole directory was fetched, so it is not marked as partial; checking out a single file
    // does leave this mark.
    EXPECT_FALSE(t.has("mod/ZUB/Entries.Static"));
    // The directory the command ran in does not become part of the working copy.
    EXPECT_FALSE(t.has("ZUB"));
    struct stat st{};
    ASSERT_EQ(stat(t.sb.cwd().append("/mod/a.c").c_str(), &st), 0);
    // The user must be able to edit the file right after the checkout.
    EXPECT_NE(st.st_mode & S_IWUSR, 0u);
}

// With one module, -d replaces the module's directory name instead of adding a level above it,
// while Repository still points to mod.
TEST(Checkout, DirectoryGivenWithDShortensThePath)
{
    Repo t;
    ASSERT_EQ(t.zub({"checkout", "-d", "new", "mod"}).status, 0);
    EXPECT_EQ(t.read("new/a.c"), "a text\n");
    EXPECT_EQ(t.read("new/ZUB/Repository"), "mod\n");
    EXPECT_FALSE(t.has("new/mod"));
}

// -N keeps both levels, so the extra directory "new" needs administrative files of its own.
TEST(Checkout, NoShorteningKeepsTheModuleDirectoryUnderD)
{
    Repo t;
    Result r = t.zub({"checkout", "-N", "-d", "new", "mod"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(t.read("new/mod/a.c"), "a text\n");
    EXPECT_EQ(t.read("new/mod/ZUB/Repository"), "mod\n");
    // "new" holds mod, a child of the repository root, so it stands for the root itself. The
    // Entries.Static next to it marks it as partial, as "other" was not fetched.
    EXPECT_EQ(t.read("new/ZUB/Repository"), ".\n");
    EXPECT_TRUE(t.has("new/ZUB/Entries.Static"));
    // The new subdirectory is journalled in the parent.
    // A client folds the journal into the file once it is done.
    std::string journal = t.has("new/ZUB/Entries.Log") ? t.read("new/ZUB/Entries.Log") : "";
    // Either place is right, so the two texts are searched together.
    EXPECT_NE((t.read("new/ZUB/Entries") + journal).find("D/mod////"), std::string::npos);
}

// Shortening would put the files of both modules into one directory, so each keeps its own name
// even without -N.
TEST(Checkout, TwoModulesUnderDAreNeverShortened)
{
    Repo t;
    ASSERT_EQ(t.zub({"checkout", "-d", "new", "mod", "other"}).status, 0);
    EXPECT_EQ(t.read("new/mod/a.c"), "a text\n");
    EXPECT_EQ(t.read("new/other/o.c"), "o text\n");
}

// Checkout creates the last part of the -d path but not the ones above it.
TEST(Checkout, DeepDNeedsItsParentsToExist)
{
    SKIP_IF_REMOTE("the server looks for the parents of -d in its own temporary tree");
    Repo t;
    Result r = t.zub({"checkout", "-d", "a/b/c", "mod"});
    zubtest::expect_fails(r, "zub [checkout aborted]: could not change directory to requested "
                             "checkout directory `a/b': No such file or directory\n");
    // The refusal comes before anything is created, so not even the first directory is left
    // behind.
    EXPECT_FALSE(t.has("a"));

    t.sb.mkdir(t.w("a/b"));
    r = t.zub({"checkout", "-d", "a/b/c", "mod"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(t.read("a/b/c/a.c"), "a text\n");
    // Parents that existed before are the user's own and get no administrative files.
    EXPECT_FALSE(t.has("a/ZUB"));
    EXPECT_FALSE(t.has("a/b/ZUB"));
}

// Here the path comes from the modules file, and unlike with -d on the command line the missing
// parents are created and administered.
TEST(Checkout, ModuleWithDeepDirectoryGetsEmptydirParents)
{
    Repo t;
    t.modules("deep -d x/y/z mod\n");
    Result r = t.zub({"checkout", "deep"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(t.read("x/y/z/a.c"), "a text\n");
    EXPECT_EQ(t.read("x/y/z/ZUB/Repository"), "mod\n");
    // z corresponds to mod, so its parent y corresponds to the repository root. One level higher
    // nothing in the repository matches, and x points to the Emptydir placeholder instead.
    EXPECT_EQ(t.read("x/y/ZUB/Repository"), ".\n");
    EXPECT_EQ(t.read("x/ZUB/Repository"), "ZUBROOT/Emptydir\n");
    // Both parents are marked partial, so they are not taken for complete copies of what they
    // point to; z holds all of mod and has no mark.
    EXPECT_TRUE(t.has("x/ZUB/Entries.Static"));
    EXPECT_TRUE(t.has("x/y/ZUB/Entries.Static"));
    EXPECT_FALSE(t.has("x/y/z/ZUB/Entries.Static"));
}

TEST(Checkout, SingleFileMarksTheDirectoryPartial)
{
    Repo t;
    Result r = t.zub({"checkout", "mod/a.c"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(t.read("mod/a.c"), "a text\n");
    EXPECT_FALSE(t.has("mod/sub"));
    // Since sub was left out, the mark records that this is not the whole directory.
    EXPECT_TRUE(t.has("mod/ZUB/Entries.Static"));
}

TEST(Checkout, ExistingWorkingDirectoryOfAnotherRepositoryIsIgnored)
{
    Repo t;
    ASSERT_EQ(t.zub({"checkout", "mod"}).status, 0);
    // m2 wants to put "other" into the directory that already holds a working copy of mod.
    t.modules("m2 -d mod other\n");
    t.sb.write(t.w("mod/a.c"), "changed\n");
    // The conflict costs only the module concerned: m2 is ignored, mod is still updated, and the
    // status reports the failure at the end.
    Result r = t.zub({"checkout", "m2", "mod"});
    EXPECT_EQ(r.status, 1);
    zubtest::expect_lines(r.err, {"zub checkout: existing repository " + t.repo +
                                      "/mod does not match " + t.repo + "/other",
                                  "zub checkout: ignoring module m2", "zub checkout: Updating mod"});
    EXPECT_FALSE(t.has("mod/o.c"));
    // The local edit survives both the refused module and the update that follows.
    EXPECT_EQ(t.read("mod/a.c"), "changed\n");
}

TEST(Export, WritesNoAdministrativeFiles)
{
    Repo t;
    // Export demands a tag or a date, so each form is run once. The second goes to another
    // directory, and both results can then be checked together.
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"export", "-r", "rel", "mod"},
          std::vector<std::string>{"export", "-D", "2025-01-01", "-d", "byday", "mod"}}) {
        Result r = t.zub(args);
        ASSERT_EQ(r.status, 0) << r.err;
    }
    EXPECT_EQ(t.read("mod/a.c"), "a text\n");
    EXPECT_EQ(t.read("mod/sub/b.c"), "b text\n");
    EXPECT_EQ(t.read("byday/sub/b.c"), "b text\n");
    // The walk starts at the common parent, so it covers both exported trees with all their
    // subdirectories.
    EXPECT_EQ(adm_dirs(t.sb.cwd()), std::vector<std::string>{});
}

TEST(Export, RefusesAWorkingDirectory)
{
    Repo t;
    // This leaves mod/ZUB behind, which makes mod a working directory and the export into it an
    // error.
    ASSERT_EQ(t.zub({"checkout", "mod"}).status, 0);
    Result r = t.zub({"export", "-r", "rel", "mod"});
    EXPECT_EQ(r.status, 1);
    zubtest::expect_lines(r.err, {"zub [export aborted]: cannot export into working directory"});
}

// Module definitions whose targets would leave the repository or the
// working directory.
TEST(Checkout, ModulePathEscapesAreRefused)
{
    Repo t;
    // A real archive outside the repository: if a definition did reach it, a file would appear, so
    // the refusal is not just a missing source.
    t.sb.write("outside/x.c,v", archive_of("outside\n"));
    // In order: a target directory above the current one, a relative and an absolute path out of
    // the repository, and file names that are "..", contain a slash, or are ".".
    t.modules("up -d ../up mod\n"
              "climb ../outside\n"
              "abs " + t.sb.top() + "/outside\n"
              "dotdot mod ..\n"
              "slashed mod sub/b.c\n"
              "dot mod .\n");
    for (const char *name : {"up", "climb", "abs", "dotdot", "slashed", "dot"}) {
        Result r = t.zub({"checkout", name});
        EXPECT_EQ(r.status, 1) << name << ": " << r.err;
        // The whole of standard error is compared, so the module is turned down with one message.
        EXPECT_EQ(r.err, std::string("zub checkout: ignoring module ") + name + "\n") << name;
    }
    EXPECT_FALSE(t.sb.exists("up"));
    EXPECT_FALSE(t.sb.exists("outside/ZUB"));
    // Counting the entries shows that the refused modules left nothing in the current directory,
    // not even an empty one.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(t.sb.cwd()),
                            std::filesystem::directory_iterator()),
              0);
}

TEST(Checkout, RefusesTheRepositoryItself)
{
    SKIP_IF_REMOTE("the client cannot know where the server keeps the repository");
    Repo t;
    // The name begins like that of the repository. A plain comparison of leading characters would
    // take repo2 for a part of repo, and the last checkout below would fail.
    t.sb.mkdir("repo2");
    // First the repository is reached through -d, then by standing in it; both must end in the
    // same message.
    Result r = t.zub({"checkout", "-d", t.repo + "/mod2", "mod"});
    zubtest::expect_fails(r, "zub [checkout aborted]: Cannot check out files into the repository itself\n");
    t.sb.chdir("repo");
    r = t.zub({"checkout", "mod"});
    zubtest::expect_fails(r, "zub [checkout aborted]: Cannot check out files into the repository itself\n");
    t.sb.chdir("repo2");
    r = t.zub({"checkout", "mod"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(t.sb.exists("repo2/mod/a.c"));
}

TEST(Checkout, TagIsStickyInTheModuleDirectory)
{
    Repo t;
    Result r = t.zub({"checkout", "-r", "rel", "mod"});
    ASSERT_EQ(r.status, 0) << r.err;
    // rel names a revision, not a branch.
    EXPECT_EQ(t.read("mod/ZUB/Tag"), "Nrel\n");
    EXPECT_EQ(t.read("mod/sub/ZUB/Tag"), "Nrel\n");
    // The tag is kept per file as well: T and the name end the entry, and the empty field before
    // them means no keyword option is set.
    EXPECT_NE(t.read("mod/ZUB/Entries").find("//Trel\n"), std::string::npos)
        << t.read("mod/ZUB/Entries");
    EXPECT_EQ(t.read("mod/a.c"), "a text\n");
}

TEST(Checkout, PipeOutWritesNothingInTheWorkingDirectory)
{
    Repo t;
    Result r = t.zub({"checkout", "-p", "mod/a.c"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "a text\n");
    // With -p not even the administrative directory may be created, so the count of entries is
    // zero.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(t.sb.cwd()),
                            std::filesystem::directory_iterator()),
              0);
}

// The history records of checkouts and exports: letter and revisions field.
TEST(Checkout, HistoryRecordsCarryTheTagAndDate)
{
    Repo t;
    // Splits the history file into lines at each newline. A last piece without one would be
    // dropped, so an incomplete record shows up as a wrong count.
    auto records = [&t] {
        std::vector<std::string> lines;
        std::string text = t.sb.read("repo/ZUBROOT/history");
        size_t start = 0;
        for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
            lines.push_back(text.substr(start, nl - start));
        return lines;
    };
    ASSERT_EQ(t.zub({"checkout", "-r", "rel", "-D", "2025-01-01", "mod"}).status, 0);
    // The client prunes every empty directory it was sent, the module's own
    // too; a local run keeps the top of its walk.
    for (const char *p : {"work/mod", "work/mod/ZUB", "work/mod/ZUB/Entries",
                          "work/mod/ZUB/Repository", "work/mod/ZUB/Tag"})
        t.sb.differs_through_server(p);
    ASSERT_EQ(t.zub({"export", "-r", "rel", "-d", "e", "mod"}).status, 0);
    ASSERT_EQ(t.zub({"export", "-r", "rel", "-d", "e2", "mod/a.c"}).status, 0);
    ASSERT_EQ(t.zub({"checkout", "-d", "single", "mod/a.c"}).status, 0);
    std::vector<std::string> lines = records();
    // Four commands but three records, O, E and O: the two exports leave just one between them.
    ASSERT_EQ(lines.size(), 3u) << t.sb.read("repo/ZUBROOT/history");
    EXPECT_EQ(lines[0][0], 'O');
    // Tag and date share one field, joined by a colon, and the date is written out to the second.
    EXPECT_NE(lines[0].find("|rel:2025.01.01.00.00.00|"), std::string::npos) << lines[0];
    EXPECT_EQ(lines[1][0], 'E');
    EXPECT_NE(lines[1].find("|rel|"), std::string::npos) << lines[1];
    EXPECT_EQ(lines[2][0], 'O');
}

struct OptionCase {
    std::vector<std::string> args;
    std::string err;
};

// GoogleTest calls this to show the parameter of a failing case. It is found through the type of
// its argument, so it must stay in the same namespace as OptionCase.
void PrintTo(const OptionCase &c, std::ostream *os)
{
    for (const std::string &a : c.args)
        *os << a << ' ';
}

class OptionErrors : public ::testing::TestWithParam<OptionCase> {};

// Each row gets a fresh repository, so no case can be affected by what another left behind. The
// missing mod directory shows that the command stopped before fetching anything.
TEST_P(OptionErrors, AreFatal)
{
    Repo t;
    Result r = t.zub(GetParam().args);
    zubtest::expect_fails(r, GetParam().err);
    EXPECT_FALSE(t.has("mod"));
}

// Several rows would be valid commands but for one detail: -q is a global option and counts only
// before the command name, and export takes a symbolic tag, so 1.2 is refused.
INSTANTIATE_TEST_SUITE_P(
    Table, OptionErrors,
    ::testing::Values(
        OptionCase{{"checkout", "-c", "mod"},
                   "zub [checkout aborted]: -c and -s must not get any arguments\n"},
        OptionCase{{"checkout", "-s", "mod"},
                   "zub [checkout aborted]: -c and -s must not get any arguments\n"},
        OptionCase{{"checkout"}, "zub [checkout aborted]: must specify at least one module or directory\n"},
        OptionCase{{"checkout", "-d", "x", "-p", "mod"},
                   "zub [checkout aborted]: -d and -p are mutually exclusive\n"},
        OptionCase{{"export", "mod"}, "zub [export aborted]: must specify a tag or date\n"},
        OptionCase{{"export", "-r", "1.2", "mod"},
                   "zub [export aborted]: tag `1.2' must be a symbolic tag\n"},
        OptionCase{{"checkout", "-q", "mod"},
                   "zub [checkout aborted]: -q or -Q must be specified before \"checkout\"\n"},
        OptionCase{{"export", "-Q", "-r", "rel", "mod"},
                   "zub [export aborted]: -q or -Q must be specified before \"export\"\n"},
        OptionCase{{"checkout", "-j", "a", "-j", "b", "-j", "c", "mod"},
                   "zub [checkout aborted]: only two -j options can be specified\n"}));

// Runs a shell command line with the time zone the tests use; the output
// of the command, or nullopt when it failed.
std::optional<std::string> shell(const std::string &cmd)
{
    int status = 0;
    std::string out = zubtest::shell_output("TZ=UTC LC_ALL=C " + cmd + " 2>/dev/null", &status);
    // A failed command and one that succeeds without output must stay distinct: the first gives
    // nullopt, the second an empty string.
    if (status != 0)
        return std::nullopt;
    return out;
}

// Archives written by the standalone revision tools check out, at every
// revision, to what their own checkout gives: keywords, binary mode, and a
// text without a final newline.
TEST(Checkout, ArchivesOfTheStandaloneToolsCheckOutAsTheyGive)
{
    // Tests whether there is a result, not what it says; it takes both programs for the line to
    // succeed.
    if (!shell("command -v ci && command -v co"))
        SKIP_UNLESS_CI("ci and co are not installed");
    Repo t;
    const std::string tools = t.sb.top() + "/tools";
    t.sb.mkdir(tools);
    // ASSERT_TRUE returns from the lambda only, so after a failed command the test itself goes on.
    auto in_tools = [&](const std::string &cmd) {
        auto r = shell("cd '" + tools + "' && " + cmd);
        ASSERT_TRUE(r.has_value()) << cmd;
    };
    // -l checks the new revision out again with a lock, so k.c stays in place and the next ci is
    // allowed to add a revision.
    t.sb.write(tools + "/k.c", "$Id$\n$Revision$ $Author$\nline one\n");
    in_tools("ci -q -i -t-desc -mfirst -l k.c");
    // The single quotes keep the shell from expanding $Id$ and $Log$. The text ends after "line
    // two" without a newline, which is the case to be preserved.
    in_tools("printf '$Id$\\n$Log$\\nline one\\nline two' > k.c && "
             "ci -q -f -msecond -l k.c");
    in_tools("printf 'no keywords\\n' > k.c && ci -q -f -mthird -l k.c");
    // The length is given because the text starts with a zero byte, where a plain C string would
    // end: 2 bytes, the 4 of $Id$, then 3 more make 9.
    t.sb.write(tools + "/b.bin", std::string("\0\x01$Id$\r\n\xff", 9));
    // The archive is created with -kb before the first check-in, so the $Id$ among the bytes is
    // never expanded.
    in_tools("rcs -q -i -kb -t-desc b.bin && ci -q -mbin -l b.bin");
    in_tools("printf 'x\\0y' > b.bin && ci -q -f -mbin2 -l b.bin");
    for (const char *f : {"k.c,v", "b.bin,v"})
        t.sb.write("repo/mod/" + std::string(f), t.sb.read(tools + "/" + f));

    const std::vector<std::pair<std::string, std::vector<std::string>>> files = {
        {"k.c", {"1.1", "1.2", "1.3"}}, {"b.bin", {"1.1", "1.2"}}};
    for (const auto &[file, revs] : files) {
        const std::string archive = t.sb.top() + "/repo/mod/" + file + ",v";
        for (const std::string &rev : revs) {
            // co reads the very archive that zub reads, so any difference comes from the programs
            // and not from their input.
            auto want = shell("co -q -p" + rev + " '" + archive + "'");
            ASSERT_TRUE(want.has_value()) << file << " " << rev;
            Result r = t.zub({"checkout", "-p", "-r", rev, "mod/" + file});
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.out, *want) << file << " " << rev;
        }
    }
    // Now into files and without a revision: the result must be the head, which for b.bin is the 3
    // bytes of the second check-in, zero byte included.
    Result r = t.zub({"checkout", "mod"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(t.read("mod/k.c"), *shell("co -q -p '" + t.sb.top() + "/repo/mod/k.c,v'"));
    EXPECT_EQ(t.read("mod/b.bin"), std::string("x\0y", 3));
}

} // namespace
