// findslash and safe_location: where a checkout may write.

#include "checkout.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "filesubr.h"
#include "globals.h"
#include "root.h"

namespace {

// Takes a string and a position in it and answers with a pointer into the same string. In "/ab/c"
// a search from offset 4 or 3 stops at the slash at offset 3, and one from offset 2 goes back to
// offset 0.
TEST(Findslash, FindsTheLastSlashAtOrBeforeP)
{
    char path[] = "/ab/c";
    EXPECT_EQ(findslash(path, path + 4), path + 3);
    EXPECT_EQ(findslash(path, path + 3), path + 3);
    EXPECT_EQ(findslash(path, path + 2), path);
    // The slash at offset 0 lies before the first argument, so the search must end without it.
    EXPECT_EQ(findslash(path + 1, path + 2), nullptr);
    char plain[] = "abc";
    EXPECT_EQ(findslash(plain, plain + 2), nullptr);
}

// A repository "repo" beside "repo2", a symbolic link "link" to repo, and
// the current directory "wd", all in a scratch directory.
class SafeLocation : public ::testing::Test {
protected:
    testutil::TempDir scratch{"checkout"};
    std::string top, oldcwd;

    void SetUp() override
    {
        // Resolved first, because safe() compares top with what xgetwd reports, and a symbolic
        // link in the scratch path would make the two differ.
        char *real = xresolvepath(scratch.path().c_str());
        top = real;
        free(real);
        for (const char *d : {"/repo", "/repo/ZUBROOT", "/repo/mod", "/repo2", "/wd"})
            ASSERT_EQ(mkdir((top + d).c_str(), 0777), 0);
        ASSERT_EQ(symlink((top + "/repo").c_str(), (top + "/link").c_str()), 0);
        // safe_location has no parameter for the root, so the root to protect is set through this
        // global.
        current_parsed_root = local_zubroot((top + "/repo").c_str());
        char *cwd = xgetwd();
        oldcwd = cwd;
        free(cwd);
        ASSERT_EQ(chdir((top + "/wd").c_str()), 0);
    }
    void TearDown() override { ASSERT_EQ(chdir(oldcwd.c_str()), 0); }

    // Also checks that each call comes back to wd, since the relative cases that follow are
    // spelled from there.
    int safe(const std::string &where)
    {
        std::string w = where;
        int r = safe_location(w.data());
        char *cwd = xgetwd();
        EXPECT_EQ(std::string(cwd), top + "/wd") << "safe_location left the directory";
        free(cwd);
        return r;
    }
};

TEST_F(SafeLocation, InsideTheRootIsRefusedWhateverTheSpelling)
{
    struct Case {
        std::string where;
        int expect;
    };
    // 0 means refused. "/repo2" begins with the text of "/repo" but is allowed, so whole path
    // components must count; "/repo/new" does not exist, so its parent decides.
    const Case cases[] = {
        {top + "/repo", 0},          {top + "/repo/mod", 0},   {top + "/repo/new", 0},
        {top + "/link/mod", 0},      {"../repo", 0},           {"../link/new", 0},
        {top + "/repo2", 1},         {top + "/repo2/new", 1},  {"new", 1},
        {"../repo2/x", 1},           {top, 1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(safe(c.where), c.expect) << c.where;
}

TEST_F(SafeLocation, CurrentDirectoryDecidesWithoutWhere)
{
    EXPECT_EQ(safe_location(nullptr), 1);
    ASSERT_EQ(chdir((top + "/link/mod").c_str()), 0);
    EXPECT_EQ(safe_location(nullptr), 0);
    ASSERT_EQ(chdir((top + "/wd").c_str()), 0);
}

TEST_F(SafeLocation, MissingParentIsFatal)
{
    char where[] = "no/such";
    // The error ends the process, hence the child. The message names the parent "no", not the
    // whole "no/such".
    testutil::ChildResult r = testutil::in_child([&] { safe_location(where); });
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("could not change directory to requested checkout directory `no'"),
              std::string::npos)
        << r.err;
}

} // namespace
