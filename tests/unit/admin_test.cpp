// The administrative directory, repository names and ZUB/Baserev, in a
// scratch tree holding a repository root and a working directory.

#include "records.h"
#include "error.h"
#include "filesubr.h"
#include "parseinfo.h"
#include "root.h"
#include "server.h"
#include "zub.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

// SetUp points program_name here, and the expected messages below begin with this text.
char prog[] = "zub";

using testutil::err_of;
using testutil::exists;
using testutil::fatal_err;
using testutil::in_child;
using testutil::limit_file_size;
using testutil::read_file;
using testutil::write_file;





// scratch/repo is the current root; scratch/wd the current directory.
class Admin : public ::testing::Test {
protected:
    // The fixture's destructor runs after TearDown, so the process has already left this tree when
    // the member is destroyed.
    testutil::TempDir scratch{"admin"};
    std::string root, oldcwd;
    // The globals are shared by all tests in the process, so each test starts by setting them
    // itself.
    void SetUp() override
    {
        program_name = prog;
        zub_cmd_name = nullptr;
        noexec = trace = server_active = 0;
        root = scratch.path() + "/repo";
        ASSERT_EQ(mkdir(root.c_str(), 0777), 0);
        ASSERT_EQ(mkdir((root + "/ZUBROOT").c_str(), 0777), 0);
        current_parsed_root = local_zubroot(root.c_str());
        // xgetwd returns an allocated string. It is copied and freed here, and TearDown uses the
        // copy to go back.
        char *cwd = xgetwd();
        oldcwd = cwd;
        free(cwd);
        const std::string wd = scratch.path() + "/wd";
        ASSERT_EQ(mkdir(wd.c_str(), 0777), 0);
        ASSERT_EQ(chdir(wd.c_str()), 0);
    }
    // gtest runs this also after a failed ASSERT, so noexec and trace are cleared again in case a
    // test stopped between setting and clearing them.
    void TearDown() override
    {
        noexec = trace = 0;
        free_zubroot_t(current_parsed_root);
        current_parsed_root = nullptr;
        EXPECT_EQ(chdir(oldcwd.c_str()), 0);
    }
};

// Takes ownership of an allocated string, so that a call's result can be compared in one
// expression without leaking. A null result becomes "<null>", which differs from an empty string.
std::string take(char *s)
{
    std::string r = s ? s : "<null>";
    free(s);
    return r;
}

// ---- Create_Admin ----

TEST_F(Admin, CreateAdminWritesTheFiles)
{
    // The first six fields are arguments of Create_Admin; the last three are the expected content
    // of Repository, the expected content of Tag and what Name_Repository then gives back.
    // "<missing>" stands for a file that was not made.
    struct Case {
        const char *dir;
        std::string repository;
        const char *tag, *date;
        int nonbranch;
        std::string repository_file, tag_file, named;
    } cases[] = {
        {".", root, nullptr, nullptr, 0, ".\n", "<missing>", root},
        {"d1", root + "/mod/sub", nullptr, nullptr, 0, "mod/sub\n", "<missing>", root + "/mod/sub"},
        {"d2", root + "/mod///", "br", nullptr, 0, "mod\n", "Tbr\n", root + "/mod"},
        {"d3", root + "/mod/.", "rel", nullptr, 1, "mod\n", "Nrel\n", root + "/mod"},
        {"d4", root + "/./", nullptr, "2024.01.02.03.04.05", 0, ".\n", "D2024.01.02.03.04.05\n",
         root},
        {"d5", "/elsewhere/x", nullptr, nullptr, 0, "/elsewhere/x\n", "<missing>", "/elsewhere/x"},
        // A sibling whose name begins with the root's is outside the root.
        {"d6", root + "x/m", nullptr, nullptr, 0, root + "x/m\n", "<missing>", root + "x/m"},
    };
    for (const Case &c : cases) {
        // For "." this fails because the directory exists, and the result is ignored; the other
        // names are new.
        mkdir(c.dir, 0777);
        const std::string adm = std::string(c.dir) + "/ZUB/";
        std::string err = err_of([&] {
            EXPECT_EQ(
                Create_Admin(c.dir, c.dir, c.repository.c_str(), c.tag, c.date, c.nonbranch, 0, 1),
                0);
        });
        EXPECT_EQ(err, "") << c.dir;
        EXPECT_EQ(read_file(adm + "Root"), root + "\n") << c.dir;
        // A path below the root is stored relative to it and the root itself as ".", so root +
        // "/mod///" becomes "mod" once its slashes are gone. A path elsewhere stays absolute.
        EXPECT_EQ(read_file(adm + "Repository"), c.repository_file) << c.dir;
        EXPECT_EQ(read_file(adm + "Entries"), "") << c.dir;
        // The letter tells the kind: T for a tag, N for a tag with nonbranch set, D for a date.
        // Without tag and date no file is made.
        EXPECT_EQ(read_file(adm + "Tag"), c.tag_file) << c.dir;
        // Reading the file back must give the full path again, without the trailing slashes or
        // "/." of the argument.
        EXPECT_EQ(take(Name_Repository(c.dir, c.dir)), c.named) << c.dir;
    }
}

// The seventh argument decides what a failed mkdir does: with 1 it is a warning and the result is
// 1, with 0 it is fatal. An existing ZUB is fatal even with 1.
TEST_F(Admin, CreateAdminRefusals)
{
    mkdir("d", 0777);
    mkdir("d/ZUB", 0777);
    mkdir("f", 0777);
    write_file("f/ZUB", "");
    // ZUB is a directory in d and a plain file in f; either one counts as a version. The message
    // names the second argument, top/x, not the directory itself.
    for (const char *dir : {"d", "f"}) {
        EXPECT_EQ(
            fatal_err([&] { Create_Admin(dir, "top/x", root.c_str(), nullptr, nullptr, 0, 1, 0); }),
            "zub: there is a version in top/x already\n")
            << dir;
    }

    // Neither 0 nor 1, so the check below shows that the call returned and set it. nodir is never
    // made, which is why creating ZUB inside it fails.
    int result = -1;
    std::string err = err_of([&] {
        result = Create_Admin("nodir", "top/nodir", root.c_str(), nullptr, nullptr, 0, 1, 0);
    });
    EXPECT_EQ(result, 1);
    EXPECT_EQ(err,
              "zub: warning: cannot make directory ZUB in top/nodir: No such file or directory\n");
    EXPECT_EQ(fatal_err([&] {
                  Create_Admin("nodir", "top/nodir", root.c_str(), nullptr, nullptr, 0, 0, 0);
              }),
              "zub: cannot make directory ZUB in top/nodir: No such file or directory\n");

    // With noexec set the call reports success even where the directory is absent, and must create
    // nothing.
    noexec = 1;
    EXPECT_EQ(Create_Admin("nodir", "nodir", root.c_str(), nullptr, nullptr, 0, 0, 0), 0);
    EXPECT_EQ(Create_Admin("e", "e", root.c_str(), nullptr, nullptr, 0, 0, 0), 0);
    noexec = 0;
    EXPECT_FALSE(exists("e"));
}

TEST_F(Admin, CreateAdminFailedWritesAreFatal)
{
    // Root fits under the limit, the longer Repository line does not.
    const std::string module(root.size() + 10, 'm');
    // Counts Root's newline, so Root fits exactly. With a root of 20 characters the limit is 21
    // bytes, while Repository needs 30 characters of module name and a newline, 31 bytes.
    const rlim_t limit = root.size() + 1;
    struct Case {
        const char *update_dir;
        std::string err;
    } cases[] = {
        {"top/d", "zub: write to top/d/ZUB/Repository failed: File too large\n"},
        {"", "zub: write to d/ZUB/Repository failed: File too large\n"},
    };
    for (const Case &c : cases) {
        // The case before left d/ZUB with a Root in it, and an existing ZUB would be refused
        // before any write.
        std::filesystem::remove_all("d");
        mkdir("d", 0777);
        // Both the lowered limit and the fatal exit must stay in a child, or they would hit the
        // test process itself.
        testutil::ChildResult child = in_child(
            [&] {
                limit_file_size(limit);
                Create_Admin("d", c.update_dir, (root + "/" + module).c_str(), nullptr, nullptr, 0,
                             0, 0);
            });
        const int status = child.status;
        const std::string &err = child.err;
        EXPECT_EQ(status, 1);
        EXPECT_EQ(err, c.err);
        // Root is written before Repository, so it is complete although the call failed.
        EXPECT_EQ(read_file("d/ZUB/Root"), root + "\n");
    }
}

// The trace shows the arguments in order, with the null date as nothing between two commas. It
// also shows that Tag is written under a temporary name and then renamed into place.
TEST_F(Admin, CreateAdminTrace)
{
    mkdir("d", 0777);
    trace = 1;
    std::string err =
        err_of([&] { Create_Admin("d", "top/d", root.c_str(), "br", nullptr, 1, 0, 1); });
    // Cleared before the comparison, so that nothing later in the process prints trace lines.
    trace = 0;
    EXPECT_EQ(err, " -> Create_Admin (d, top/d, " + root +
                       ", br, , 1, 0, 1)\n"
                       " -> rename(d/ZUB/Tag.tmp,d/ZUB/Tag)\n"
                       " <- Create_Admin\n");
}

// ---- Name_Repository ----

TEST_F(Admin, NameRepository)
{
    // A ".." is accepted and kept as written while the path stays below its start, as in a/b/../c.
    // In a/../../x the first ".." returns to the start and the second climbs above it, which is
    // fatal.
    struct Case {
        const char *content; // NULL: no ZUB/Repository; "<dir>": a directory
        std::string result;  // or the messages of the fatal error
    } cases[] = {
        {"mod/sub\n", root + "/mod/sub"},
        {"mod/sub", root + "/mod/sub"},
        {".\n", root},
        {"mod/sub//\n", root + "/mod/sub"},
        {"/abs/path/.\n", "/abs/path"},
        {"a/b/../c\n", root + "/a/b/../c"},
        {"../x\n", "zub: in directory top/d:\nzub: `..'-relative repositories are not supported.\n"
                   "zub: illegal source repository\n"},
        {"a/../../x\n",
         "zub: in directory top/d:\nzub: `..'-relative repositories are not supported.\n"
         "zub: illegal source repository\n"},
        {"", "zub: in directory top/d:\nzub: cannot read ZUB/Repository\n"},
        {"<dir>", "zub: in directory top/d:\nzub: cannot read ZUB/Repository: Is a directory\n"},
        {nullptr, "zub: in directory top/d:\nzub: *PANIC* administration files missing\n"},
    };
    for (const Case &c : cases) {
        std::filesystem::remove_all("d");
        mkdir("d", 0777);
        mkdir("d/ZUB", 0777);
        if (c.content && strcmp(c.content, "<dir>") == 0)
            mkdir("d/ZUB/Repository", 0777);
        else if (c.content)
            write_file("d/ZUB/Repository", c.content);
        const char *what = c.content ? c.content : "no file";
        // The good results are absolute paths and begin with a slash, so the prefix "zub:" is
        // enough to tell which cases must end in a fatal error.
        if (c.result.compare(0, 4, "zub:") == 0) {
            EXPECT_EQ(fatal_err([] { Name_Repository("d", "top/d"); }), c.result) << what;
        } else {
            EXPECT_EQ(take(Name_Repository("d", "top/d")), c.result) << what;
        }
    }
}

// Covers a directory without ZUB, then a relative Repository with no root to join it to, then an
// absolute one that needs no root.
TEST_F(Admin, NameRepositoryWithoutVersionOrRoot)
{
    // A null and an empty update_dir must both be reported as ".".
    for (const char *update_dir : {static_cast<const char *>(nullptr), ""}) {
        EXPECT_EQ(fatal_err([&] { Name_Repository(nullptr, update_dir); }),
                  "zub: in directory .:\n"
                  "zub: there is no version here; do 'zub checkout' first\n");
    }
    mkdir("ZUB", 0777);
    write_file("ZUB/Repository", "mod\n");
    // The pointer is cleared after the free because Name_Repository and TearDown both use it
    // afterwards.
    free_zubroot_t(current_parsed_root);
    current_parsed_root = nullptr;
    EXPECT_EQ(fatal_err([] { Name_Repository(nullptr, "w"); }),
              "zub: in directory w:\n"
              "zub: must set the ZUBROOT environment variable\n\n"
              "zub: or specify the '-d' option to zub.\n"
              "zub: illegal repository setting\n");
    write_file("ZUB/Repository", "/abs/mod\n");
    EXPECT_EQ(take(Name_Repository(nullptr, nullptr)), "/abs/mod");
}

// ---- Repository name forms ----

TEST(RepositoryNames, Sanitize)
{
    // At most one trailing "/." goes: "/r/./" loses its slash and then "/.", giving "/r", but
    // "/r/./." keeps one and gives "/r/.". A path of slashes alone keeps one, while "/." becomes
    // empty. Names merely ending in a dot, such as "r.", are unchanged.
    const std::pair<const char *, const char *> cases[] = {
        {"/r", "/r"},     {"/r/", "/r"},      {"/r///", "/r"},  {"/r/.", "/r"},
        {"/r/./", "/r"},  {"/r/./.", "/r/."}, {"/r/.//", "/r"}, {"/", "/"},
        {"///", "/"},     {"/.", ""},         {"r", "r"},       {".", "."},
        {"a/..", "a/.."}, {"", ""},           {"r.", "r."},     {"/r/x.", "/r/x."},
    };
    for (auto [in, out] : cases) {
        // The name is shortened in place, so a writable copy is needed instead of the literal.
        char *s = xstrdup(in);
        Sanitize_Repository_Name(s);
        EXPECT_STREQ(s, out) << in;
        free(s);
    }
}

// Does not use the fixture, so it sets the root itself and must leave it null for the tests that
// follow.
TEST(RepositoryNames, ShortRepository)
{
    current_parsed_root = local_zubroot("/r");
    // The root must match up to a slash or the end: "/r/foo" gives "foo", but "/rx/foo" comes back
    // whole.
    const std::pair<const char *, const char *> cases[] = {
        {"/r", ""},
        {"/r/", ""},
        {"/r/foo", "foo"},
        {"/r/foo/bar", "foo/bar"},
        {"/rx/foo", "/rx/foo"},
        {"/rx", "/rx"},
        {"/other/r", "/other/r"},
        {"r/foo", "r/foo"},
    };
    for (auto [in, out] : cases) {
        const char *s = Short_Repository(in);
        EXPECT_STREQ(s, out) << in;
        // The end of the argument is allowed, since "/r" gives the empty string at its terminating
        // null. The result lives only as long as the argument and is not to be freed.
        EXPECT_TRUE(s >= in && s <= in + strlen(in)) << in << ": a pointer into the argument";
    }
    EXPECT_EQ(Short_Repository(nullptr), nullptr);
    free_zubroot_t(current_parsed_root);
    current_parsed_root = nullptr;
    // Without a root there is nothing to cut off, so the name comes back unchanged.
    EXPECT_STREQ(Short_Repository("/r/foo"), "/r/foo");
}

// Global because the callback gets no pointer through which a test could pass its own list.
std::vector<std::string> info_values;
int record_value(const char *, const char *value)
{
    info_values.emplace_back(value);
    return 0;
}

TEST_F(Admin, PatternsSeeSiblingsOfTheRootWhole)
{
    write_file(root + "/ZUBROOT/loginfo", "^x sibling\n^m below\nDEFAULT other\n");
    info_values.clear();
    // Cutting off the root's characters without checking for a slash would leave "x/m", which
    // matches ^x and gives "sibling". The whole path matches neither pattern, so DEFAULT applies.
    Parse_Info("loginfo", (root + "x/m").c_str(), record_value, 0);
    Parse_Info("loginfo", (root + "/m").c_str(), record_value, 0);
    Parse_Info("loginfo", root.c_str(), record_value, 0);
    EXPECT_EQ(info_values, (std::vector<std::string>{"other", "below", "other"}));
}

// ---- ZUB/Baserev ----

class Baserev : public Admin {
protected:
    // The base SetUp has to come first: it enters the new working directory, and ZUB is made
    // relative to that.
    void SetUp() override
    {
        Admin::SetUp();
        ASSERT_EQ(mkdir("ZUB", 0777), 0);
    }
    // The strings are borrowed, so they must outlive the result. The name serves as both the first
    // and the third member.
    struct file_info finfo(const char *file, const char *update_dir = "")
    {
        return file_info{file, update_dir, file, nullptr, nullptr, nullptr};
    }
    // The revision recorded for file, or "<null>" when there is no record.
    std::string get(const char *file)
    {
        struct file_info fi = finfo(file);
        return take(base_get(&fi));
    }
    // Gives 0 when the record was written and 1 when it failed.
    int reg(const char *file, const char *rev)
    {
        struct file_info fi = finfo(file);
        return base_register(&fi, rev);
    }
    int dereg(const char *file)
    {
        struct file_info fi = finfo(file);
        return base_deregister(&fi);
    }
};

TEST_F(Baserev, RecordsAndRewrites)
{
    EXPECT_EQ(get("a"), "<null>");
    // Removing a record that does not exist is no error, even before there is a Baserev.
    EXPECT_EQ(dereg("a"), 0);
    EXPECT_EQ(read_file("ZUB/Baserev"), "") << "deregistering with no file leaves an empty one";

    EXPECT_EQ(reg("a", "1.1"), 0);
    EXPECT_EQ(reg("b", "1.3"), 0);
    EXPECT_EQ(reg("a", "1.2"), 0);
    // Registering drops the file's earlier record and adds the new one at the end, so a, first in
    // with 1.1, now stands behind b.
    EXPECT_EQ(read_file("ZUB/Baserev"), "Bb/1.3/\nBa/1.2/\n");
    EXPECT_EQ(get("a"), "1.2");
    EXPECT_EQ(get("b"), "1.3");

    // A record needs the letter B and a slash on both sides of the revision. "Bone/slash" lacks
    // the second slash, so it is no record; "Bc/1.4/extra" is one, and its tail is lost at the
    // next rewrite.
    write_file("ZUB/Baserev", "Xjunk\nBnoslash\nBone/slash\nBc/1.4/extra\nBb/1.3/\nBa/1.2/\n");
    EXPECT_EQ(get("c"), "1.4");
    EXPECT_EQ(get("one"), "<null>");
    // There is no record zz, yet the file is rewritten, and that drops the bad lines.
    EXPECT_EQ(dereg("zz"), 0);
    EXPECT_EQ(read_file("ZUB/Baserev"), "Bc/1.4/\nBb/1.3/\nBa/1.2/\n") << "bad lines dropped";
    EXPECT_EQ(dereg("b"), 0);
    EXPECT_EQ(read_file("ZUB/Baserev"), "Bc/1.4/\nBa/1.2/\n");
    EXPECT_FALSE(exists("ZUB/Baserev.tmp"));
}

// Registering and deregistering must both return 1 with the same message, and must leave what
// stood at ZUB/Baserev as it was.
TEST_F(Baserev, FailuresLeaveTheFile)
{
    struct Case {
        const char *what;
        const char *dir_in_place; // made a directory
        const char *update_dir;
        std::string err;
    } cases[] = {
        {"temporary unwritable", "ZUB/Baserev.tmp", "top/d",
         "zub: cannot open top/d/ZUB/Baserev.tmp for writing: Is a directory\n"},
        {"file unreadable", "ZUB/Baserev", "", "zub: cannot read ZUB/Baserev: Is a directory\n"},
    };
    for (const Case &c : cases) {
        std::filesystem::remove_all("ZUB");
        mkdir("ZUB", 0777);
        // In the second case the directory made below takes the place of the file, so no records
        // can be written there.
        if (strcmp(c.dir_in_place, "ZUB/Baserev") != 0)
            write_file("ZUB/Baserev", "Ba/1.1/\n");
        mkdir(c.dir_in_place, 0777);
        struct file_info fi = finfo("b", c.update_dir);
        int result = 0;
        EXPECT_EQ(err_of([&] { result = base_register(&fi, "1.2"); }), c.err) << c.what;
        EXPECT_EQ(result, 1) << c.what;
        EXPECT_EQ(err_of([&] { result = base_deregister(&fi); }), c.err) << c.what;
        EXPECT_EQ(result, 1) << c.what;
        if (strcmp(c.dir_in_place, "ZUB/Baserev") != 0) {
            EXPECT_EQ(read_file("ZUB/Baserev"), "Ba/1.1/\n") << c.what;
        } else {
            EXPECT_TRUE(std::filesystem::is_directory("ZUB/Baserev")) << c.what;
            // When the old records cannot be read, no temporary file may stay behind.
            EXPECT_FALSE(exists("ZUB/Baserev.tmp")) << c.what;
        }
    }
}

// ZUB/Baserev after the first n of files f00000.. were registered at 1.2
// over records of all of them at 1.1: each registration moves its record
// to the end.
std::string baserev_after(int total, int n)
{
    // baserev_after(3, 1) gives f00001 and f00002 at 1.1, followed by f00000 at 1.2. With n = 0 it
    // is the untouched old file.
    std::string text;
    char buf[32];
    for (int i = n; i < total; ++i) {
        snprintf(buf, sizeof buf, "Bf%05d/1.1/\n", i);
        text += buf;
    }
    for (int i = 0; i < n; ++i) {
        snprintf(buf, sizeof buf, "Bf%05d/1.2/\n", i);
        text += buf;
    }
    return text;
}

TEST_F(Baserev, CutShortByTheFileSizeLimit)
{
    constexpr int N = 10000;
    const std::string old = baserev_after(N, 0);
    const std::string updated = baserev_after(N, 1);
    // Each record is 13 bytes, so 10000 of them make 130000. Old and updated text are equally long
    // because 1.1 and 1.2 are, so a limit of exactly this size must succeed while 129999 must
    // fail.
    const rlim_t size = old.size();
    const rlim_t limits[] = {0, 1, 4096, size / 2, size - 1, size};
    for (rlim_t limit : limits) {
        write_file("ZUB/Baserev", old);
        testutil::ChildResult child = in_child(
            [&] {
                limit_file_size(limit);
                struct file_info fi = finfo("f00000");
                // Hands the result to the parent as exit status, and skips the exit handlers and
                // destructors that belong to the test process.
                _exit(base_register(&fi, "1.2"));
            });
        const int status = child.status;
        const std::string &err = child.err;
        if (limit < size) {
            EXPECT_EQ(status, 1) << limit;
            EXPECT_EQ(err, "zub: error writing ZUB/Baserev.tmp: File too large\n") << limit;
            // Compared inside EXPECT_TRUE so that a failure does not print both texts of 130000
            // bytes.
            EXPECT_TRUE(read_file("ZUB/Baserev") == old) << limit;
            EXPECT_FALSE(exists("ZUB/Baserev.tmp")) << limit;
        } else {
            EXPECT_EQ(status, 0) << limit;
            EXPECT_EQ(err, "") << limit;
            EXPECT_TRUE(read_file("ZUB/Baserev") == updated) << limit;
        }
    }
}

// A child registers one file after another and reports each finished one through a pipe until it
// is killed. Whenever the kill arrives, Baserev must hold a complete state, never a partly written
// one.
TEST_F(Baserev, KilledWhileRegisteringLeavesOldOrNew)
{
    constexpr int N = 10000;
    // The fixed seed repeats the same targets in each run; the exact moment of the kill still
    // varies.
    std::mt19937 rng(8675309);
    int killed_midway = 0;
    for (int round = 0; round < 30; ++round) {
        write_file("ZUB/Baserev", baserev_after(N, 0));
        const int target = std::uniform_int_distribution<int>(0, 12)(rng);
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        pid_t pid = fork();
        if (pid == 0) {
            close(fds[0]);
            char name[16];
            for (int k = 0; k < N; ++k) {
                snprintf(name, sizeof name, "f%05d", k);
                struct file_info fi = finfo(name);
                if (base_register(&fi, "1.2") != 0)
                    _exit(2);
                // Sent only after base_register has returned, so a count that was read stands for
                // finished work.
                int done = k + 1;
                if (write(fds[1], &done, sizeof done) != static_cast<ssize_t>(sizeof done))
                    _exit(3);
            }
            _exit(0);
        }
        // While the parent held this end open, the reads below would never see the end of the pipe
        // after the child's death.
        close(fds[1]);
        int last = 0, v;
        while (last < target && read(fds[0], &v, sizeof v) == static_cast<ssize_t>(sizeof v))
            last = v;
        kill(pid, SIGKILL);
        // Collects the counts sent between the last read and the kill. Without this, last could
        // lag by several registrations.
        while (read(fds[0], &v, sizeof v) == static_cast<ssize_t>(sizeof v))
            last = v;
        close(fds[0]);
        int status;
        waitpid(pid, &status, 0);
        if (WIFSIGNALED(status))
            ++killed_midway;
        const std::string text = read_file("ZUB/Baserev");
        // The child may die after finishing a registration but before reporting it, so one step
        // beyond last is valid too.
        EXPECT_TRUE(text == baserev_after(N, last) || text == baserev_after(N, last + 1))
            << "round " << round << " after " << last << ": " << text.size() << " bytes";
    }
    // A child that went through all files before the kill exits normally and tests nothing, so
    // more than 25 of the 30 rounds must end by the signal.
    EXPECT_GT(killed_midway, 25);
}

} // namespace
