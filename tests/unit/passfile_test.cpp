// The user's password file as the lookup, the replacement and the removal
// of an entry leave it: one line per root in canonical form, found whatever
// way the root is written, other lines kept byte for byte, mode 0600.

#include "testutil.h"

#include "client_int.h"
#include "error.h"
#include "globals.h"
#include "root.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace {

char prog[] = "zub";
char cmd[] = "login";

class PassFile : public ::testing::Test {
  protected:
    testutil::TempDir scratch{"passfile"};
    std::string file;
    zubroot_t *root = nullptr;

    void SetUp() override
    {
        program_name = prog;
        zub_cmd_name = cmd;
        noexec = really_quiet = 0;
        file = scratch.path() + "/pw";
        setenv("ZUB_PASSFILE", file.c_str(), 1);
        root = parse_zubroot(":pserver:alice@Host.Example:2401/repo");
        ASSERT_NE(root, nullptr);
    }
    void TearDown() override
    {
        free_zubroot_t(root);
        unsetenv("ZUB_PASSFILE");
        noexec = 0;
    }

    std::string lookup(zubroot_t *r)
    {
        char *p = password_entry_operation(password_entry_lookup, r, nullptr);
        std::string text = p ? p : "<none>";
        free_zub_password(p);
        return text;
    }
    std::string add(const char *password)
    {
        std::string pw = password;
        return testutil::err_of(
            [&] { password_entry_operation(password_entry_add, root, pw.data()); });
    }
    std::string remove()
    {
        return testutil::err_of(
            [&] { password_entry_operation(password_entry_delete, root, nullptr); });
    }
    mode_t mode() const
    {
        struct stat sb;
        return stat(file.c_str(), &sb) == 0 ? (sb.st_mode & 07777) : 0;
    }
    ino_t inode() const
    {
        struct stat sb;
        return stat(file.c_str(), &sb) == 0 ? sb.st_ino : 0;
    }
    // The names in the password file's directory.
    std::string names() const
    {
        std::string all;
        for (const auto &e : std::filesystem::directory_iterator(scratch.path()))
            all += e.path().filename().string() + " ";
        return all;
    }
};

// Writes beyond size bytes fail with EFBIG instead of a signal.
void limit_file_size(rlim_t size)
{
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit lim = {size, size};
    setrlimit(RLIMIT_FSIZE, &lim);
}

const char ME[] = "/1 :pserver:alice@host.example:2401/repo ";

TEST_F(PassFile, FirstAddCreatesOneLineOwnedByTheUserAlone)
{
    EXPECT_EQ(add("Anew"), "zub login: warning: failed to open " + file +
                               " for reading: No such file or directory\n");
    EXPECT_EQ(testutil::read_file(file), std::string(ME) + "Anew\n");
    EXPECT_EQ(mode(), 0600u);
    // Another spelling of the same root finds it.
    zubroot_t *other = parse_zubroot(":pserver:alice@HOST.example/repo");
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(lookup(other), "Anew");
    free_zubroot_t(other);
}

TEST_F(PassFile, SamePasswordLeavesTheFileAsItWas)
{
    std::string text = "/1 :pserver:carol@h:2401/r Ac\n" + std::string(ME) + "Asame\n";
    testutil::write_file(file, text, 0644);
    EXPECT_EQ(add("Asame"), "");
    EXPECT_EQ(testutil::read_file(file), text);
    EXPECT_EQ(mode(), 0600u);
}

TEST_F(PassFile, NewPasswordReplacesEveryLineOfTheRootAndGoesLast)
{
    std::string other = "/1 :pserver:bob@host.example:2401/repo Abob\n";
    std::string odd = "/2 :pserver:alice@host.example:2401/repo Ax\n";
    testutil::write_file(file,
                         ":pserver:alice@HOST.EXAMPLE:2401/repo Aold\n" + other + odd +
                             std::string(ME) + "Aolder\n",
                         0600);
    EXPECT_EQ(lookup(root), "Aold");
    add("Anew");
    EXPECT_EQ(testutil::read_file(file), other + odd + std::string(ME) + "Anew\n");
}

TEST_F(PassFile, RemovalKeepsOtherLinesAndReportsAMissingEntry)
{
    std::string other = "/1 :pserver:bob@host.example:2401/repo Abob\n";
    testutil::write_file(file, other + std::string(ME) + "Apw\n", 0600);
    EXPECT_EQ(remove(), "");
    EXPECT_EQ(testutil::read_file(file), other);
    EXPECT_EQ(remove(), "zub login: Entry not found.\n");
    EXPECT_EQ(testutil::read_file(file), other);
    EXPECT_EQ(lookup(root), "<none>");
}

TEST_F(PassFile, NothingIsWrittenUnderNoexec)
{
    std::string text = std::string(ME) + "Aold\n";
    testutil::write_file(file, text, 0600);
    noexec = 1;
    add("Anew");
    remove();
    EXPECT_EQ(testutil::read_file(file), text);
}

// A rewrite puts a new file in place, never a half-written old one: the old
// inode is replaced, the new file is the user's alone even when the old one
// was not, and no temporary file stays beside it.
TEST_F(PassFile, RewriteReplacesTheFileWhole)
{
    std::string other = "/1 :pserver:bob@host.example:2401/repo Abob\n";
    struct Case {
        const char *name;
        std::function<void()> change;
        std::string after;
    } cases[] = {
        {"new password", [&] { add("Anew"); }, other + std::string(ME) + "Anew\n"},
        {"removal", [&] { remove(); }, other},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        testutil::write_file(file, std::string(ME) + "Aold\n" + other, 0644);
        ino_t before = inode();
        // A second name keeps the old inode from being reused.
        std::string keep = scratch.path() + "/old";
        ASSERT_EQ(link(file.c_str(), keep.c_str()), 0);
        c.change();
        EXPECT_EQ(testutil::read_file(file), c.after);
        EXPECT_NE(inode(), before);
        EXPECT_EQ(mode(), 0600u);
        unlink(keep.c_str());
        EXPECT_EQ(names(), "pw ");
    }
}

// A write that fails leaves the old file as it was and no temporary file;
// the failure is fatal.
TEST_F(PassFile, FailedRewriteKeepsTheOldFile)
{
    // Longer than the file-size limit below, so writing the copy fails.
    std::string text = std::string(ME) + "Aold\n" + std::string(4000, 'x') + "\n";
    testutil::write_file(file, text, 0600);
    ino_t before = inode();
    char fresh[] = "Anew";
    EXPECT_EXIT(
        {
            limit_file_size(1024);
            password_entry_operation(password_entry_add, root, fresh);
        },
        ::testing::ExitedWithCode(1),
        "zub login: fatal error: cannot write " + file +
            "\\.[A-Za-z0-9]{6}: File too large\nzub \\[login aborted\\]: exiting\n");
    EXPECT_EQ(testutil::read_file(file), text);
    EXPECT_EQ(inode(), before);
    EXPECT_EQ(names(), "pw ");
}

} // namespace
