// New archives from work files: the comment leaders, the exact text
// written, the archive's mode, and that the result reads back.

#include "rcs_write_helpers.h"

#include <fcntl.h>

#include <ctime>

using namespace rcswtest;

namespace {

// A file name and the comment leader that get_comment must return for it.
struct CommentCase {
    const char *name, *leader;
};

TEST(GetComment, LeaderByFileType)
{
    // The suffix is matched without regard to case, so prog.C gets the leader of C and not that of
    // C++. Names without a usable suffix, such as README and "trailing.", fall back to "# ", as do
    // unknown suffixes. The dot in dir.c/file belongs to the directory and must not count.
    const CommentCase cases[] = {
        {"Makefile.IN", "# "}, {"README", "# "},       {"x.unknown", "# "}, {"prog.C", " * "},
        {"doc.3", ".\\\" "},   {"a.c++", "// "},       {"a.CPP", "// "},    {"x.ada", "-- "},
        {"x.asm", ";; "},      {"x.bas", "' "},        {"x.bat", ":: "},    {"x.cl", ";;; "},
        {"x.f", "c "},         {"x.tex", "% "},        {"x.el", "; "},      {"x.s", "! "},
        {"x.man", ".\\\" "},   {"trailing.", "# "},    {"x.y", " * "},      {"x.yr", " * "},
        {"dir.c/file", "# "},  {"x.tar.pl", "# "},     {"x.spec", "-- "},   {"x.m", "// "},
    };
    for (const CommentCase &c : cases)
        EXPECT_STREQ(get_comment(c.name), c.leader) << c.name;
}

class AddTest : public RcsWriteTest {
protected:
    // Today's date in UTC, in the archive's notation. The time of day is left out because it
    // cannot be predicted exactly.
    std::string date_now()
    {
        time_t t = time(nullptr);
        struct tm tm;
        gmtime_r(&t, &tm);
        char buf[64];
        strftime(buf, sizeof buf, "%Y.%m.%d", &tm);
        return buf;
    }
};

TEST_F(AddTest, ArchiveWithoutRevisions)
{
    std::string work = dir.write("f.c", "ignored\n");
    std::string path = dir.file("f.c,v");
    // With no revision given, the work file's text is not stored, but its name still selects the
    // leader " * ". The length 11 counts the description's bytes including the newline, before the
    // @ is doubled.
    ASSERT_EQ(add_rcs_file(nullptr, path.c_str(), work.c_str(), nullptr, nullptr, nullptr, nullptr,
                           0, nullptr, "say @ once\n", 11, nullptr),
              0);
    EXPECT_EQ(read_file(path), "head     ;\naccess   ;\nsymbols  ;\nlocks    ; strict;\n"
                               "comment  @ * @;\n\n\ndesc\n@say @@ once\n@\n\n\n");
    // The work file stays in place and no lock file is left.
    EXPECT_EQ(dir.list(), (std::vector<std::string>{"f.c", "f.c,v"}));
}

TEST_F(AddTest, ImportLayoutWithVendorBranch)
{
    std::string work = dir.write("m.pl", "print \"a@b\";\n");
    std::string path = dir.file("m.pl,v");
    // Writable arrays, because the tags are passed as char ** and string literals could not be.
    char r1[] = "rel-1", r2[] = "rel-2";
    char *tags[] = {r1, r2};
    ASSERT_EQ(add_rcs_file("import @ msg\n", path.c_str(), work.c_str(), "1.1", "o", "1.1.1",
                           "vendor", 2, tags, nullptr, 0, nullptr),
              0);
    std::string text = read_file(path);
    // The keyword with its padding takes 9 characters and a date such as 2005.01.01.10.00.00 takes
    // 19. The date is cut out of the result so that the rest can be compared exactly.
    std::string date = text.substr(text.find("date     ") + 9, 19);
    EXPECT_EQ(date.substr(0, 10), date_now());
    std::string dl = "date     " + date + ";  author tester;  state Exp;\n";
    EXPECT_EQ(text, "head     1.1;\nbranch   1.1.1;\naccess   ;\n"
                    "symbols  rel-2:1.1.1.1 rel-1:1.1.1.1 vendor:1.1.1;\n"
                    "locks    ; strict;\ncomment  @# @;\nexpand   @o@;\n\n"
                    "\n1.1\n" + dl + "branches 1.1.1.1;\nnext     ;\n"
                    "\n1.1.1.1\n" + dl + "branches ;\nnext     ;\n\n"
                    "\ndesc\n@@\n\n\n"
                    "\n1.1\nlog\n@Initial revision\n@\ntext\n@print \"a@@b\";\n@\n\n"
                    "\n1.1.1.1\nlog\n@import @@ msg\n@\ntext\n@@\n");

    RCSNode *rcs = parse(path);
    ASSERT_NE(rcs, nullptr);
    EXPECT_STREQ(rcs->expand, "o");
    EXPECT_EQ(co(rcs, "1.1"), "print \"a@b\";\n");
    EXPECT_EQ(co(rcs, "1.1.1.1"), "print \"a@b\";\n");
    char *rev = RCS_gettag(rcs, "rel-1", 1, nullptr);
    EXPECT_STREQ(rev, "1.1.1.1");
    free(rev);
    // The next vendor release continues the branch.
    ASSERT_EQ(checkin(rcs, "v2\n", "1.1.1"), 0);
    freercsnode(&rcs);
    rcs = parse(path);
    EXPECT_EQ(co(rcs, "1.1.1.2"), "v2\n");
    EXPECT_EQ(co(rcs, "1.1"), "print \"a@b\";\n");
    freercsnode(&rcs);
}

TEST_F(AddTest, TrunkRevisionAndModes)
{
    struct Case {
        const char *mode, *expand_line;
    };
    // Mode "kv" leaves no expand line, just like no mode at all; "b" has to be recorded.
    const Case cases[] = {{nullptr, ""}, {"kv", ""}, {"b", "expand   @b@;\n"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mode ? c.mode : "none");
        std::string work = dir.write("e.txt", "");
        std::string path = dir.file("e.txt,v");
        // The archive of the previous round must go, since add_rcs_file refuses to replace an
        // existing one. In the first round there is nothing to remove and the result is ignored.
        unlink(path.c_str());
        ASSERT_EQ(add_rcs_file("first\n", path.c_str(), work.c_str(), "1.1", c.mode, nullptr,
                               nullptr, 0, nullptr, nullptr, 0, nullptr),
                  0);
        std::string text = read_file(path);
        // The two comparisons stop before the first delta and resume at "branches", which skips
        // the line with the varying date.
        EXPECT_EQ(text.substr(0, text.find("\n\n1.1\n")),
                  std::string("head     1.1;\naccess   ;\nsymbols  ;\nlocks    ; strict;\n"
                              "comment  @# @;\n") + c.expand_line);
        EXPECT_EQ(text.substr(text.find("branches")),
                  "branches;\nnext     ;\n\ndesc\n@@\n\n\n\n1.1\nlog\n@first\n@\ntext\n@@\n\n");
        RCSNode *rcs = parse(path);
        EXPECT_EQ(co(rcs, "1.1"), "");
        freercsnode(&rcs);
    }
}

TEST_F(AddTest, ArchiveModeFromTheWorkFile)
{
    struct Case {
        mode_t work, umask, archive;
    };
    // The archive never gets write bits, and its read bits do not come from the work file: 0750
    // under umask 002 gives 0555, although others had no access to the work file. Execute bits
    // follow from the work file being executable, and the umask then takes its share, so 0600
    // under 077 gives 0400.
    const Case cases[] = {{0750, 002, 0555}, {0644, 022, 0444}, {0600, 077, 0400}, {0755, 0, 0555}};
    for (const Case &c : cases) {
        std::string work = dir.write("x", "x\n");
        chmod(work.c_str(), c.work);
        std::string path = dir.file("x,v");
        unlink(path.c_str());
        // This is the program's own variable, not the umask of the process; the base set-up resets
        // it for the next test.
        zubumask = c.umask;
        ASSERT_EQ(add_rcs_file("m", path.c_str(), work.c_str(), "1.1", nullptr, nullptr, nullptr, 0,
                               nullptr, nullptr, 0, nullptr),
                  0);
        struct stat sb;
        ASSERT_EQ(stat(path.c_str(), &sb), 0);
        EXPECT_EQ(sb.st_mode & 07777, c.archive) << std::oct << c.work;
    }
}

TEST_F(AddTest, UseFileModtimeAndLogCopies)
{
    std::string work = dir.write("t.c", "t\n");
    // One entry for the access time and one for the modification time, which becomes the
    // revision's date.
    struct timespec ts[2] = {{1104573600, 0}, {1104573600, 0}}; // 2005-01-01 10:00:00
    ASSERT_EQ(utimensat(AT_FDCWD, work.c_str(), ts, 0), 0);
    use_file_modtime = 1;
    std::string path = dir.file("t.c,v");
    ASSERT_EQ(add_rcs_file("m", path.c_str(), work.c_str(), "1.1", nullptr, nullptr, nullptr, 0,
                           nullptr, nullptr, 0, nullptr),
              0);
    // The base fixture does not reset this global, so it is cleared here to keep later tests on
    // the current time.
    use_file_modtime = 0;
    EXPECT_NE(read_file(path).find("date     2005.01.01.10.00.00;  author tester;"),
              std::string::npos);

    // A missing work file: the message also goes to the log.
    FILE *log = tmpfile();
    testing::internal::CaptureStderr();
    EXPECT_EQ(add_rcs_file("m", dir.file("nope,v").c_str(), dir.file("nope").c_str(), "1.1",
                           nullptr, nullptr, nullptr, 0, nullptr, nullptr, 0, log),
              1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "zub: cannot lstat file " + dir.file("nope") + ": No such file or directory\n");
    // The log was just written through the same stream, so reading has to start again from the
    // beginning. Its line carries "ERROR: ", which the one on stderr lacks.
    rewind(log);
    char line[512] = "";
    ASSERT_NE(fgets(line, sizeof line, log), nullptr);
    EXPECT_EQ(std::string(line),
              "zub: ERROR: cannot lstat file " + dir.file("nope") + ": No such file or directory\n");
    fclose(log);
    EXPECT_FALSE(exists(dir.file("nope,v")));
}

TEST_F(AddTest, UnwritableDirectoryIsReportedAndLeavesNothing)
{
    // Permission bits do not hold back the superuser, so the directory of mode 0555 refuses new
    // files only when the body runs as an ordinary user.
    testutil::run_unprivileged(dir.path(), [&] {
        std::string sub = dir.path() + "/ro";
        ASSERT_EQ(mkdir(sub.c_str(), 0555), 0);
        std::string work = dir.write("w", "w\n");
        testing::internal::CaptureStderr();
        EXPECT_EQ(add_rcs_file("m", (sub + "/w,v").c_str(), work.c_str(), "1.1", nullptr,
                               nullptr, nullptr, 0, nullptr, nullptr, 0, nullptr),
                  1);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "zub: ERROR: cannot write file " + sub + "/w,v: Permission denied\n");
        // The listing includes names that begin with a dot, and test -z succeeds only if it is
        // empty, so a leftover lock file would fail here too.
        EXPECT_EQ(system(("test -z \"$(ls -A '" + sub + "')\"").c_str()), 0);
    });
}

} // namespace
