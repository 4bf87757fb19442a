// annotate and rannotate as a user meets them: the stored text of every
// revision behind exact prefixes, headings on standard error only, tags a
// file lacks, -f, binary files, the Attic, files without archive.

#include "log_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using logfixture::LogRepo;
using zubtest::Result;

namespace {

// The annotated text without its prefixes ("REV          (AUTHOR   DD-Mmm-YY): ").
std::string text_of(const std::string &annotated)
{
    // Text that ends without a newline counts as a failure here; empty input gives empty text and
    // no failure, so callers that expect output must compare it.
    std::string text;
    size_t pos = 0;
    while (pos < annotated.size()) {
        size_t nl = annotated.find('\n', pos);
        size_t sep = annotated.find("): ", pos);
        // find does not stop at the line end, so a line without a separator would pick up one from
        // a later line. Comparing sep with nl catches that.
        if (nl == std::string::npos || sep == std::string::npos || sep > nl) {
            // ADD_FAILURE is used because the ASSERT macros return without a value and cannot
            // stand in a function that returns a string. When nl is npos the huge count is cut to
            // the rest of the text by substr.
            ADD_FAILURE() << "no prefix in: " << annotated.substr(pos, nl - pos);
            return text;
        }
        // Skips the three characters of the separator and keeps the newline. In "1.1
        // (alice    01-Jan-21): one\n" sep is 32 and nl is 38, so four characters from 35 are
        // taken: "one\n". As the first separator of the line is used, a later one inside the text
        // stays.
        text.append(annotated, sep + 3, nl + 1 - (sep + 3));
        pos = nl + 1;
    }
    return text;
}

// The expected heading for one file. Tests join several of these in listing order and compare the
// whole of standard error, which also proves that no other file was mentioned.
std::string heading(const std::string &name)
{
    return "\nAnnotations for " + name + "\n***************\n";
}

} // namespace

TEST(Rannotate, EveryRevisionGivesItsStoredText)
{
    // co supplies the reference text, so there is nothing to compare against without it.
    if (!logfixture::have_tool("co"))
        SKIP_UNLESS_CI("co is not installed");
    LogRepo t;
    // file is the archive's place in the repository, Attic included, because co has to be given
    // the real path.
    struct Case {
        std::string file;
        std::vector<std::string> revs;
    };
    // Covers the trunk, branches, branches on branches, a jump to 2.1, a vendor branch and a file
    // in the Attic.
    const std::vector<Case> cases = {
        {"tree.c",
         {"1.1", "1.2", "1.3", "1.4", "1.2.2.1", "1.2.2.2", "1.2.2.1.2.1", "1.2.2.2.2.1",
          "1.2.4.1"}},
        {"major.c", {"1.1", "1.2", "2.1"}},
        {"vendor.c", {"1.1", "1.1.1.1", "1.1.1.2"}},
        {"y2k.c", {"1.1", "1.2", "1.3"}},
        {"Attic/gone.c", {"1.1"}},
    };
    for (const Case &c : cases) {
        // A user names a dead file without its Attic directory: "Attic/gone.c" becomes "gone.c",
        // since the prefix is six characters long.
        std::string name = c.file.rfind("Attic/", 0) == 0 ? c.file.substr(6) : c.file;
        for (const std::string &rev : c.revs) {
            Result r = t.zub({"rannotate", "-r", rev, "proj/" + name});
            ASSERT_EQ(r.status, 0) << c.file << " " << rev << r.err;
            EXPECT_EQ(r.err, heading("proj/" + name)) << c.file << " " << rev;
            int st;
            // -p prints the revision instead of writing a file, and -ko leaves keywords as they
            // are stored, which is how annotate shows them.
            std::string want =
                logfixture::tool_output("co", {"-q", "-p", "-ko", "-r" + rev, t.archive(c.file)}, &st);
            ASSERT_EQ(st, 0);
            // A last line without newline is printed as a whole line.
            if (!want.empty() && want.back() != '\n')
                want += "\n";
            EXPECT_EQ(text_of(r.out), want) << c.file << " " << rev;
        }
    }
}

TEST(Rannotate, PrefixesNameRevisionAuthorAndDay)
{
    LogRepo t;
    // A revision on a branch of a branch. Each line must name the revision that brought it in, not
    // the one asked for, so the result mixes trunk, branch and sub-branch.
    Result r = t.zub({"rannotate", "-r", "1.2.2.1.2.1", "proj/tree.c"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "1.1          (alice    01-Jan-21): one\n"
                     "1.2          (bob      01-Feb-21): two changed\n"
                     "1.1          (alice    01-Jan-21): three\n"
                     "1.2.2.1      (verylong 10-Feb-21): b1\n"
                     "1.2.2.1.2.1  (carol    15-Feb-21): sub1\n");
    // Without -r the head is annotated. The year has two digits, so 2000 shows as 00 and 1999
    // below as 99.
    r = t.zub({"rannotate", "proj/y2k.c"});
    EXPECT_EQ(r.out, "1.3          (joe      01-Jan-00): 2000\n");
    r = t.zub({"rannotate", "-r1.1", "proj/y2k.c"});
    EXPECT_EQ(r.out, "1.1          (joe      01-Jun-99): 1999a\n");
    // Keywords are shown as stored.
    r = t.zub({"rannotate", "-F", "proj/bin.dat"});
    EXPECT_EQ(r.out, "1.1          (bob      05-May-23): bin $Id$ data\n");
}

TEST(Rannotate, TagsDatesForceAndBinaryFiles)
{
    LogRepo t;
    // Only tree.c carries rel2; the others are left out without a word.
    Result r = t.zub({"rannotate", "-r", "rel2", "proj"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, heading("proj/tree.c"));
    // The text has "four" from 1.3 but not "zero", which 1.4 adds, so the tag was followed and not
    // the head.
    EXPECT_EQ(text_of(r.out), "one\ntwo changed\nthree\nfour\n");

    // With -f every file falls back to its head; the Attic is not listed.
    r = t.zub({"rannotate", "-f", "-r", "rel2", "-l", "proj"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The binary file still gets its heading, followed by the skip message, and the status stays
    // 0.
    EXPECT_EQ(r.err, heading("proj/bin.dat") + "Skipping binary file -- -F not specified.\n" +
                         heading("proj/major.c") + heading("proj/tree.c") +
                         heading("proj/vendor.c") + heading("proj/y2k.c"));
    zubtest::expect_lines(r.out, {"1.1          (imp      01-Jun-20): vendor one",
                                  "1.1.1.2      (imp      01-Jul-20): vendor two"});

    // -r reaches the Attic.
    r = t.zub({"rannotate", "-r", "rel1", "proj"});
    // The dead file is listed under its plain name, without Attic, ahead of tree.c.
    EXPECT_EQ(r.err, heading("proj/gone.c") + heading("proj/tree.c"));
    // The last line of gone.c is stored without a newline. One has to be added, or the first line
    // of tree.c would run on behind it.
    EXPECT_EQ(r.out, "1.1          (alice    01-Jan-21): gone\n"
                     "1.1          (alice    01-Jan-21): last line without newline\n"
                     "1.1          (alice    01-Jan-21): one\n"
                     "1.1          (alice    01-Jan-21): two\n"
                     "1.1          (alice    01-Jan-21): three\n");
    // Without a tag the dead file is left out again.
    r = t.zub({"rannotate", "-l", "proj"});
    EXPECT_EQ(r.err.find("gone.c"), std::string::npos) << r.err;

    // A date picks the revision current then on the trunk.
    r = t.zub({"rannotate", "-D", "2021-02-15", "proj/tree.c"});
    // 1.2 is from 1 February and 1.3 from 1 March, so 1.2 is current on 15 February. The branch
    // revisions of 10 and 15 February must not be chosen.
    EXPECT_EQ(text_of(r.out), "one\ntwo changed\nthree\n");
    // A date before the first revision leaves the file out, and that is no error.
    r = t.zub({"rannotate", "-D", "2019-01-01", "proj/tree.c"});
    zubtest::expect_ok(r, "");

    // Binary files only with -F.
    r = t.zub({"rannotate", "proj/bin.dat"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, heading("proj/bin.dat") + "Skipping binary file -- -F not specified.\n");
    EXPECT_EQ(r.out, "");

    // Unlike rel2, which one file carries, a tag unknown to the whole repository aborts the
    // command.
    zubtest::expect_fails(t.zub({"rannotate", "-r", "nosuch", "proj"}),
                          "zub [rannotate aborted]: no such tag nosuch\n");
}

TEST(Annotate, WorkingCopyFilesAndFilesWithoutArchive)
{
    LogRepo t;
    t.checkout();
    Result r = t.sb.run({"annotate", "tree.c", "sub"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The directory argument is walked, and its file is headed by the path from the current
    // directory.
    EXPECT_EQ(r.err, heading("tree.c") + heading("sub/deep.c"));
    EXPECT_EQ(r.out, "1.4          (alice    01-Apr-21): zero\n"
                     "1.1          (alice    01-Jan-21): one\n"
                     "1.2          (bob      01-Feb-21): two changed\n"
                     "1.1          (alice    01-Jan-21): three\n"
                     "1.3          (carol    01-Mar-21): four\n"
                     "1.1          (dan      01-Jun-21): deep\n");
    // Both aliases must accept the options of annotate; -r 1.1 also shows that the revision asked
    // for wins over the one checked out.
    for (const char *alias : {"ann", "blame"}) {
        Result a = t.sb.run({alias, "-r", "1.1", "tree.c"});
        EXPECT_EQ(a.status, 0) << a.err;
        EXPECT_EQ(text_of(a.out), "one\ntwo\nthree\n");
    }

    // A file scheduled for addition has no archive: no output, status 1.
    t.sb.write("work/proj/new.c", "new\n");
    // Revision 0 in the journal line marks the addition, and no archive is written to go with it.
    t.sb.write("work/proj/ZUB/Entries.Log", "A /new.c/0/Initial new.c//\n");
    r = t.sb.run({"annotate", "new.c"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");

    const std::string usage = "Usage: zub rannotate [-lRfF] [-r rev] [-D date] [files...]\n"
                              "\t-l\tLocal directory only, no recursion.\n"
                              "\t-R\tProcess directories recursively.\n"
                              "\t-f\tUse head revision if tag/date not found.\n"
                              "\t-F\tAnnotate binary files.\n"
                              "\t-r rev\tAnnotate file as of specified revision/tag.\n"
                              "\t-D date\tAnnotate file as of specified date.\n"
                              "(Specify the --help global option for a list of other help "
                              "options)\n";
    zubtest::expect_fails(t.sb.run({"-H", "rannotate"}), usage);
    r = t.sb.run({"annotate", "-x"});
    EXPECT_EQ(r.status, 1);
    std::string annotate_usage = usage;
    // "Usage: zub " is 11 characters and "rannotate" is 9, so exactly the command name is swapped:
    // the usage names the command as it was called.
    annotate_usage.replace(11, 9, "annotate");
    EXPECT_EQ(r.err, "annotate: invalid option -- 'x'\n" + annotate_usage);
}
