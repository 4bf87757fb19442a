// Comparing and merging revisions: byte comparison against files, the diff
// command's header and labels, revision diffs, and three-way merges into a
// work file with and without conflicts.

#include "rcs_write_helpers.h"
#include "filesubr.h"

#include <fcntl.h>

using namespace rcswtest;

namespace {

// 2005-01-01 10:00:00 UTC and one day more per revision.
constexpr time_t base_time = 1104573600;

// Tests compare, diff and merge revisions of one archive, f.c, from inside the test's directory,
// since labels and merges find the work file by a relative name. archive() stores its texts as
// consecutive trunk revisions with fixed dates, which lets the expected labels be written out in
// full. The functions under test answer as diff does, 0 for no difference or a clean merge and 1
// for differences or conflicts, and end the program on errors, so those cases run in a child
// process. Output is captured around each call and compared with the expected text.
class DiffTest : public RcsWriteTest {
protected:
    std::string path;
    RCSNode *rcs = nullptr;
    char *cwd = nullptr;

    void SetUp() override
    {
        RcsWriteTest::SetUp();
        // The old directory is kept so that TearDown can go back to it before the base class
        // cleans up.
        cwd = xgetwd();
        ASSERT_EQ(chdir(dir.path().c_str()), 0);
    }
    void TearDown() override
    {
        freercsnode(&rcs);
        EXPECT_EQ(chdir(cwd), 0);
        free(cwd);
        RcsWriteTest::TearDown();
    }
    void archive(const std::vector<std::string> &texts, const char *mode = nullptr)
    {
        path = empty_archive("f.c");
        rcs = parse(path);
        // The mode is set before the first check-in, so that binary texts are already stored under
        // it.
        if (mode != nullptr)
            RCS_setexpand(rcs, mode);
        for (size_t i = 0; i < texts.size(); ++i) {
            std::string work = dir.write("work.tmp", texts[i]);
            // texts[i] becomes revision 1.(i+1), dated i days after base_time: the second text is
            // 1.2 of 2 January 2005, 10:00:00. Without CHECKIN_KEEPFILE the work file is used up,
            // so each round writes it anew.
            ASSERT_EQ(RCS_checkin(rcs, work.c_str(), "m", nullptr, base_time + 86400 * i,
                                  CHECKIN_QUIET | CHECKIN_USETIME),
                      0);
        }
        // Later calls work on a node read from the finished file, not on the one the check-ins
        // were made with.
        freercsnode(&rcs);
        rcs = parse(path);
    }
};

TEST_F(DiffTest, OutputDiffOptions)
{
    char u[] = "-u", b[] = "-b";
    char *opts[] = {u, b};
    testing::internal::CaptureStdout();
    // The count decides how many options are printed, so the second call shows just "-u" from the
    // same array. The file name appears when there is no second revision, and is left out when
    // there is one.
    RCS_output_diff_options(2, opts, "1.2", nullptr, "f.c");
    RCS_output_diff_options(1, opts, "1.2", "1.3", nullptr);
    RCS_output_diff_options(0, opts, "1.1", "1.2", "ignored");
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "diff -u -b -r1.2 f.c\ndiff -u -r1.2 -r1.3\ndiff -r1.1 -r1.2\n");
}

TEST_F(DiffTest, FileLabels)
{
    archive({"a\n", "b\n"});
    // /dev/null stands for an absent side and gets the epoch as its date.
    char *l = make_file_label("/dev/null", nullptr, nullptr);
    EXPECT_STREQ(l, "-L/dev/null\t1 Jan 1970 00:00:00 -0000");
    free(l);
    l = make_file_label("dir/f.c", "1.2", rcs);
    EXPECT_STREQ(l, "-Ldir/f.c\t2 Jan 2005 10:00:00 -0000\t1.2");
    free(l);
    // The work file is looked up by its last component, here.
    std::string work = dir.write("f.c", "w\n");
    // 61 seconds past base_time gives 10:01:01, which tells the work file's date apart from that
    // of any revision.
    struct timespec ts[2] = {{base_time + 61, 0}, {base_time + 61, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, work.c_str(), ts, 0), 0);
    // There is no directory "sub" here: the date comes from f.c in the current directory, but the
    // label keeps the name as given.
    l = make_file_label("sub/f.c", nullptr, nullptr);
    EXPECT_STREQ(l, "-Lsub/f.c\t1 Jan 2005 10:01:01 -0000");
    free(l);
    EXPECT_EXIT(make_file_label("missing.c", nullptr, nullptr), testing::ExitedWithCode(1),
                "could not get info for `missing.c'");
}

TEST_F(DiffTest, RevisionDiffHeaderAndBody)
{
    archive({"one\ntwo\n", "one\n2\n"});
    testing::internal::CaptureStdout();
    EXPECT_EQ(RCS_exec_rcsdiff(rcs, 0, nullptr, nullptr, "1.1", nullptr, "1.2", nullptr, nullptr,
                               nullptr),
              1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              std::string(67, '=') + "\nRCS file: " + path +
                  "\nretrieving revision 1.1\nretrieving revision 1.2\ndiff -r1.1 -r1.2\n"
                  "2c2\n< two\n---\n> 2\n");
    // A revision against itself returns 0. The capture is still ended below, because a second one
    // cannot start while this one is open.
    testing::internal::CaptureStdout();
    EXPECT_EQ(RCS_exec_rcsdiff(rcs, 0, nullptr, nullptr, "1.2", nullptr, "1.2", nullptr, nullptr,
                               nullptr),
              0);
    testing::internal::GetCapturedStdout();
}

TEST_F(DiffTest, LabelsInUnifiedDiffAgainstWorkFile)
{
    archive({"one\ntwo\n"});
    dir.write("f.c", "one\nthree\n");
    char *l1 = make_file_label("f.c", "1.1", rcs);
    char *l2 = make_file_label("f.c", nullptr, nullptr);
    char u[] = "-u";
    char *opts[] = {u};
    testing::internal::CaptureStdout();
    EXPECT_EQ(RCS_exec_rcsdiff(rcs, 1, opts, nullptr, "1.1", nullptr, nullptr, l1, l2, "f.c"), 1);
    std::string out = testing::internal::GetCapturedStdout();
    // The expected head stops right after the tab, since the work file's date is the moment it was
    // written. The hunk is looked for separately.
    std::string head = std::string(67, '=') + "\nRCS file: " + path +
                       "\nretrieving revision 1.1\ndiff -u -r1.1 f.c\n--- f.c\t1 Jan 2005 10:00:00 -0000\t1.1\n+++ f.c\t";
    EXPECT_EQ(out.substr(0, head.size()), head);
    EXPECT_NE(out.find("\n@@ -1,2 +1,2 @@\n one\n-two\n+three\n"), std::string::npos) << out;
    free(l1);
    free(l2);
}

TEST_F(DiffTest, CachedFirstRevisionIsNotRemoved)
{
    archive({"a\n", "b\n"});
    // The cached file already holds the text of 1.1 and belongs to the caller, so the diff may
    // read it but has to leave it in place.
    std::string cache = dir.write("cache", "a\n");
    testing::internal::CaptureStdout();
    EXPECT_EQ(RCS_exec_rcsdiff(rcs, 0, nullptr, nullptr, "1.1", cache.c_str(), "1.2", nullptr,
                               nullptr, nullptr),
              1);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("1c1\n< a\n---\n> b\n"),
              std::string::npos);
    EXPECT_TRUE(exists(cache));
}

TEST_F(DiffTest, BinaryRevisions)
{
    // The NUL in the middle makes diff treat the texts as binary. The sizes are passed on so that
    // the bytes after it are stored too.
    static const char ra[] = "\x01\x02\0x\n", rb[] = "\x01\x03\0x\n";
    archive({std::string(ra, sizeof ra - 1), std::string(rb, sizeof rb - 1)}, "b");
    testing::internal::CaptureStdout();
    EXPECT_EQ(RCS_exec_rcsdiff(rcs, 0, nullptr, "-kb", "1.1", nullptr, "1.2", nullptr, nullptr,
                               nullptr),
              1);
    std::string out = testing::internal::GetCapturedStdout();
    // Just the fixed parts of the line are matched, not the two file names between them.
    EXPECT_NE(out.find("Binary files "), std::string::npos) << out;
    EXPECT_NE(out.find(" differ\n"), std::string::npos) << out;
}

TEST_F(DiffTest, DiffExecToFile)
{
    std::string a = dir.write("a", "x\ny\n"), b = dir.write("b", "x\nz\n"), out = dir.file("out");
    char n[] = "-n";
    char *opts[] = {n};
    EXPECT_EQ(diff_exec(a.c_str(), b.c_str(), nullptr, nullptr, 1, opts, out.c_str()), 1);
    EXPECT_EQ(read_file(out), "d2 1\na2 1\nz\n");
    // The same output file is used again, so an empty result also proves that the earlier script
    // was cut off and not left behind.
    EXPECT_EQ(diff_exec(a.c_str(), a.c_str(), nullptr, nullptr, 1, opts, out.c_str()), 0);
    EXPECT_EQ(read_file(out), "");
}

struct CmpCase {
    const char *name;
    std::string revision, file;
    int result;
};

TEST_F(DiffTest, CompareRevisionWithFile)
{
    // Differences in length are tried both ways, because either side can end first. In the last
    // case just byte 20000 differs, so a comparison that stops early would call the two equal.
    const CmpCase cases[] = {
        {"empty and empty", "", "", 0},
        {"empty and one byte", "", "x", 1},
        {"equal", "a\nb\n", "a\nb\n", 0},
        {"file longer", "a\nb\n", "a\nb\nc", 1},
        {"file shorter", "a\nb\n", "a\n", 1},
        {"one byte changed", "a\nb\n", "a\nc\n", 1},
        {"long equal", std::string(20000, 'q'), std::string(20000, 'q'), 0},
        {"long, last chunk differs", std::string(20000, 'q'), std::string(19999, 'q') + "r", 1},
    };
    for (const CmpCase &c : cases) {
        SCOPED_TRACE(c.name);
        // The archive has the same name in each round, so the old one goes first. In the first
        // round there is nothing to remove, and the result is ignored.
        unlink(dir.file("f.c,v").c_str());
        archive({c.revision});
        std::string f = dir.write("cmp", c.file);
        EXPECT_EQ(RCS_cmp_file(rcs, "1.1", nullptr, nullptr, "-ko", f.c_str()), c.result);
        freercsnode(&rcs);
    }
}

TEST_F(DiffTest, CompareTwoRevisions)
{
    archive({"$Revision$\nsame\n", "$Revision$\nsame\n", "other\n"});
    char *cache = nullptr;
    // "-kk" leaves the keyword as a bare name, so 1.1 and 1.2 are equal. With "-kv" below, each
    // gets its own number in place of $Revision$ and they differ. The file name plays no part when
    // a second revision is given.
    EXPECT_EQ(RCS_cmp_file(rcs, "1.1", &cache, "1.2", "-kk", "unused"), 0);
    ASSERT_NE(cache, nullptr);
    EXPECT_EQ(read_file(cache), "$Revision$\nsame\n");
    // The cache argument returns the name of a file with the text of 1.1. Both the file and the
    // name are the caller's to remove.
    unlink(cache);
    free(cache);
    EXPECT_EQ(RCS_cmp_file(rcs, "1.1", nullptr, "1.2", "-kv", "unused"), 1);
    EXPECT_EQ(RCS_cmp_file(rcs, "1.2", nullptr, "1.3", nullptr, "unused"), 1);
    EXPECT_EXIT(RCS_cmp_file(rcs, "1.1", nullptr, nullptr, "-ko", "absent"),
                testing::ExitedWithCode(1), "cannot open file absent for comparing");
}

TEST_F(DiffTest, MergeWithoutConflicts)
{
    archive({"a\nb\nc\n", "a\nB\nc\n"});
    dir.write("f.c", "a\nb\nc\nlocal\n");
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(RCS_merge(rcs, path.c_str(), "f.c", nullptr, "1.1", "1.2"), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "RCS file: " + path +
                  "\nretrieving revision 1.1\nretrieving revision 1.2\n"
                  "Merging differences between 1.1 and 1.2 into f.c\n");
    EXPECT_EQ(read_file("f.c"), "a\nB\nc\nlocal\n");
}

TEST_F(DiffTest, MergeWithConflicts)
{
    archive({"a\nb\nc\n", "a\nB\nc\n"});
    dir.write("f.c", "a\nmine\nc\n");
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(RCS_merge(rcs, path.c_str(), "f.c", "-kk", "1.1", "1.2"), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "rcsmerge: warning: conflicts during merge\n");
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(read_file("f.c"), "a\n<<<<<<< f.c\nmine\n=======\nB\n>>>>>>> 1.2\nc\n");
    // Tags resolve to their revisions, and the temporary files are gone.
    RCS_settag(rcs, "T1", "1.1");
    // The work file goes back to the text of 1.1, otherwise the conflict markers from the first
    // merge would be part of the next input.
    dir.write("f.c", "a\nb\nc\n");
    testing::internal::CaptureStdout();
    EXPECT_EQ(RCS_merge(rcs, path.c_str(), "f.c", nullptr, "T1", "1.2"), 0);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("between 1.1 and 1.2"),
              std::string::npos);
    EXPECT_EQ(read_file("f.c"), "a\nB\nc\n");
}

TEST_F(DiffTest, MergeCheckoutFailureEndsTheProgram)
{
    archive({"a\n"});
    dir.write("f.c", "a\n");
    // A delta record without a text in the file.
    RCSVers *v = static_cast<RCSVers *>(xmalloc(sizeof(RCSVers)));
    memset(v, 0, sizeof *v);
    v->version = xstrdup("1.9");
    v->date = xstrdup("2005.01.01.10.00.00");
    Node *n = getnode();
    n->type = RCSVERS;
    // Key and version share one string, as the key is not a copy.
    n->key = v->version;
    n->data = v;
    n->delproc = rcsvers_delproc;
    addnode(rcs->versions, n);
    // The program's exit is caught in a child process, and the capture inside it keeps the merge's
    // own messages out of the way.
    EXPECT_EXIT(
        {
            testing::internal::CaptureStdout();
            RCS_merge(rcs, path.c_str(), "f.c", nullptr, "1.1", "1.9");
        },
        testing::ExitedWithCode(1), "could not find desired version 1.9");
}

} // namespace
