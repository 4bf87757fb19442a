// release as a user meets it: the check's report and its count, the
// question, -d, the quiet and no-change global options, the failures that
// make the exit status 1, edits cancelled, and roots and program paths that
// a shell would have misread.
//
// release runs the program itself again, found in PATH under the name it
// was started by ("zub"), so each case puts a "zub" first in PATH: a small
// script standing in for the check, or a copy of the real program.

#include "wc_fixture.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

using namespace wcfixture;
namespace fs = std::filesystem;

namespace {

// The test process's PATH (which the harness hands to zub) with dir first,
// for the life of the object.
class PathFirst {
public:
    explicit PathFirst(const std::string &dir)
    {
        const char *old = getenv("PATH");
        had_ = old != nullptr;
        old_ = had_ ? old : "";
        std::string path = dir + ":" + (had_ ? old_ : "/usr/bin:/bin");
        ::setenv("PATH", path.c_str(), 1);
    }
    ~PathFirst()
    {
        if (had_)
            ::setenv("PATH", old_.c_str(), 1);
        else
            ::unsetenv("PATH");
    }
    PathFirst(const PathFirst &) = delete;
    PathFirst &operator=(const PathFirst &) = delete;

private:
    bool had_;
    std::string old_;
};

// A copy of the real program named "zub" in a directory whose name a shell
// would split and run parts of; made once per test process.
class RealProgram {
public:
    RealProgram()
    {
        char tmpl[] = "/tmp/zubrelease.XXXXXX";
        if (mkdtemp(tmpl) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        top_ = tmpl;
        dir_ = top_ + "/b in;touch pwned0 `touch pwned1` $(touch pwned2) 'q\"";
        fs::create_directories(dir_);
        fs::copy_file(ZUB_BINARY, dir_ + "/zub");
        for (const std::string &p : {top_, dir_})
            ::chmod(p.c_str(), 0755);
        ::chmod((dir_ + "/zub").c_str(), 0755);
    }
    ~RealProgram()
    {
        std::error_code ec;
        fs::remove_all(top_, ec);
    }
    const std::string &dir() const { return dir_; }
    const std::string &top() const { return top_; }

private:
    std::string top_, dir_;
};

const RealProgram &real_program()
{
    static RealProgram p;
    return p;
}

class Release : public ::testing::Test {
public:
    WorkingCopy w;
    std::string top = w.sb.top();
    std::string fake_dir = top + "/fake bin";

    Release() { w.sb.chdir("work"); }

    // Runs zub against the repository from work, the parent of proj.
    Result zub(std::vector<std::string> args, const std::string &input = "")
    {
        args.insert(args.begin(), {"-d", w.repo});
        return w.zub(args, input);
    }

    // A "zub" that records its arguments and directory in ../args, prints
    // report and exits with status.
    void fake_check(const std::string &report, int status = 0)
    {
        w.sb.write(fake_dir + "/zub", "#!/bin/sh\n"
                                      "{ echo \"$0\"; printf '%s\\n' \"$@\"; pwd; } >'" +
                                          top + "/args'\n"
                                          "printf '%s' '" +
                                          report + "'\nexit " + std::to_string(status) + "\n");
        ::chmod((fake_dir + "/zub").c_str(), 0755);
    }
    std::string args() const
    {
        return w.sb.exists(top + "/args") ? w.sb.read(top + "/args") : "<not run>";
    }
    std::string check_args(const std::string &program, const std::string &root,
                           const std::string &dir) const
    {
        return program + "\n-n\n-q\n-d\n" + root + "\nupdate\n" + dir + "\n";
    }
    // The history records of release.
    std::string release_records() const
    {
        std::string h = w.sb.read(w.repo + "/ZUBROOT/history");
        std::string out;
        size_t pos = 0;
        while (pos < h.size()) {
            size_t end = h.find('\n', pos);
            std::string line = h.substr(pos, end - pos);
            pos = end == std::string::npos ? h.size() : end + 1;
            if (!line.empty() && line[0] == 'F')
                out += line.substr(line.find('|')) + "\n";
        }
        return out;
    }
};

std::string question(const std::string &dir, bool del = false)
{
    return std::string("Are you sure you want to release ") + (del ? "(and delete) " : "") +
           "directory `" + dir + "': ";
}

TEST_F(Release, CountsTheFilesWithChangesAndAsks)
{
    const std::string report = "M m.c\nA a.c\nR r.c\nC c.c\n? q.c\nU u.c\nP p.c\n";
    fake_check(report);
    PathFirst path(fake_dir);

    Result r = zub({"release", "proj"}, "yes\n");
    EXPECT_EQ(r.out, report + "You have [4] altered files in this repository.\n" +
                         question("proj"));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(args(), check_args(fake_dir + "/zub", zubtest::root_of(w.repo), top + "/work/proj"));
    // The server records its own working directory.
    EXPECT_EQ(release_records(), "|" + caller() + "|" +
                                     zubtest::local_or_remote(top + "/work/proj", "<remote>/proj") +
                                     "|||proj\n");
    EXPECT_TRUE(w.sb.exists(w.wc("ZUB")));
}

TEST_F(Release, AnswerNoKeepsEverything)
{
    fake_check("");
    PathFirst path(fake_dir);
    for (const char *answer : {"n\n", ""}) {
        Result r = zub({"release", "-d", "proj"}, answer);
        EXPECT_EQ(r.out, "You have [0] altered files in this repository.\n" +
                             question("proj", true));
        EXPECT_EQ(r.err, "** `release' aborted by user choice.\n");
        EXPECT_EQ(r.status, 0);
    }
    EXPECT_TRUE(w.sb.exists(w.wc("f.c")));
    EXPECT_EQ(release_records(), "");
}

TEST_F(Release, DeleteRemovesTheWorkingDirectory)
{
    fake_check("");
    PathFirst path(fake_dir);
    Result r = zub({"release", "-d", "proj"}, "y\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(w.sb.exists(top + "/work/proj"));
    EXPECT_NE(release_records(), "");
}

TEST_F(Release, FailedCheckReleasesNothing)
{
    fake_check("M f.c\n", 3);
    PathFirst path(fake_dir);
    Result r = zub({"release", "-d", "proj"}, "y\n");
    EXPECT_EQ(r.out, "M f.c\n");
    EXPECT_EQ(r.err, "zub release: unable to release `proj' (3)\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(w.sb.exists(w.wc("f.c")));
    EXPECT_EQ(release_records(), "");
}

TEST_F(Release, BigQReleasesWithoutCheckOrQuestion)
{
    fake_check("M f.c\n");
    PathFirst path(fake_dir);
    expect_ok(zub({"-Q", "release", "-d", "proj"}));
    EXPECT_EQ(args(), "<not run>");
    EXPECT_FALSE(w.sb.exists(top + "/work/proj"));
}

TEST_F(Release, NoExecCannotRunTheCheck)
{
    fake_check("");
    PathFirst path(fake_dir);
    zubtest::expect_fails(zub({"-n", "release", "-d", "proj"}, "y\n"),
                          "zub [release aborted]: cannot run command " + fake_dir +
                              "/zub -n -q -d " + zubtest::root_of(w.repo) + " update\n");
    EXPECT_EQ(args(), "<not run>");
    EXPECT_TRUE(w.sb.exists(w.wc("f.c")));
    // Without the check nothing is run, and -n deletes nothing.
    expect_ok(zub({"-n", "-Q", "release", "-d", "proj"}));
    EXPECT_TRUE(w.sb.exists(w.wc("f.c")));
}

TEST_F(Release, ProgramNotInPathCannotRunTheCheck)
{
    std::string empty = top + "/empty";
    w.sb.mkdir(empty);
    const char *old = getenv("PATH");
    std::string saved = old != nullptr ? old : "";
    ::setenv("PATH", empty.c_str(), 1);
    Result r = zub({"release", "proj"}, "y\n");
    ::setenv("PATH", saved.c_str(), 1);
    zubtest::expect_fails(r, "zub [release aborted]: cannot run command zub -n -q -d " + zubtest::root_of(w.repo) +
                                 " update\n");
    EXPECT_EQ(release_records(), "");
}

TEST_F(Release, QuietOptionsBelongBeforeTheCommand)
{
    zubtest::expect_fails(zub({"release", "-q", "proj"}),
                          "zub [release aborted]: -q or -Q must be specified before \"release\"\n");
}

TEST_F(Release, MissingDirectoriesAreSkippedQuietly)
{
    fake_check("");
    PathFirst path(fake_dir);
    w.sb.mkdir(top + "/work/plain");
    Result r = zub({"release", "nothere", "plain"});
    EXPECT_EQ(r.err, "zub release: no such directory: nothere\n"
                     "zub release: no repository directory: plain\n");
    EXPECT_EQ(r.status, 0);
    expect_ok(zub({"-Q", "release", "nothere", "plain"}));
    EXPECT_EQ(args(), "<not run>");
}

TEST_F(Release, DirectoryThatCannotBeEnteredCounts)
{
    fake_check("");
    PathFirst path(fake_dir);
    // zub never runs as the super-user here (the harness drops to its own
    // account), so a directory without permissions keeps it out.
    w.sb.mkdir(top + "/work/closed");
    ::chmod((top + "/work/closed").c_str(), 0);
    Result r = zub({"release", "closed", "proj"}, "y\n");
    ::chmod((top + "/work/closed").c_str(), 0755);
    EXPECT_EQ(r.err, "zub release: can't chdir to: closed: Permission denied\n");
    EXPECT_EQ(r.status, 1);
    // The next directory is released all the same.
    EXPECT_NE(release_records(), "");
}

TEST_F(Release, FailedDeletionCounts)
{
    fake_check("");
    PathFirst path(fake_dir);
    // A link to a directory is never followed by the deletion.
    fs::create_directory_symlink(top, w.wc("link"));
    Result r = zub({"release", "-d", "proj"}, "y\n");
    EXPECT_EQ(r.err.rfind("zub release: deletion of directory proj failed: ", 0), 0u) << r.err;
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(w.sb.exists(top + "/home"));
}

TEST_F(Release, EditsAreCancelled)
{
    fake_check("");
    PathFirst path(fake_dir);
    ASSERT_EQ(run_in(w.sb, "work/proj", {"edit", "f.c"}).status, 0);
    ASSERT_TRUE(w.sb.exists(w.wc("ZUB/Base/f.c")));
    ASSERT_NE(w.fileattr().find("_editors"), std::string::npos);

    Result r = zub({"release", "proj"}, "y\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(w.sb.exists(w.wc("ZUB/Base/f.c")));
    EXPECT_EQ(mode_of(w.wc("f.c")) & 0222, 0u);
    EXPECT_EQ(w.fileattr().find("_editors"), std::string::npos) << w.fileattr();
}

// The real check, with a root and a program path full of shell characters.
TEST(ReleaseForReal, CheckIsTheProgramItselfAndNoShellReadsAnything)
{
    const RealProgram &prog = real_program();
    PathFirst path(prog.dir());
    zubtest::Sandbox sb;
    std::string repo = sb.top() + "/re po;touch pwned3 `touch pwned4` $(touch pwned5) 'q\"";
    ASSERT_EQ(sb.run({"-d", repo, "init"}).status, 0);
    sb.write(repo + "/proj/f.c,v", archive_of("f.c text\n"));
    sb.write(repo + "/proj/g.c,v", archive_of("g.c text\n"));
    ASSERT_EQ(sb.run({"-Q", "-d", repo, "checkout", "proj"}).status, 0);
    sb.write("work/proj/f.c", "changed\n");
    sb.write("work/proj/new.c", "unknown\n");

    Result r = sb.run({"-d", repo, "release", "-d", "proj"}, "y\n");
    // The server answers an unknown file at once, before the check runs.
    EXPECT_EQ(r.out, zubtest::local_or_remote("M f.c\n? new.c\n", "? new.c\nM f.c\n") +
                         "You have [1] altered files in this repository.\n" +
                         question("proj", true));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_FALSE(sb.exists("work/proj"));
    for (const std::string &dir : {sb.top(), sb.top() + "/work", prog.top(), prog.dir()})
        for (int i = 0; i < 6; ++i)
            EXPECT_FALSE(sb.exists(dir + "/pwned" + std::to_string(i))) << dir << " " << i;
}

TEST_F(Release, UsageText)
{
    Result r = zub({"-H", "release"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Usage: zub release [-d] directories...\n"
                     "\t-d\tDelete the given directory.\n"
                     "(Specify the --help global option for a list of other help options)\n");
}

} // namespace
