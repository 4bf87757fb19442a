// Resolution of tags, branch tags, magic numbers, dates and revision numbers
// against the fixture archives, and the syntax checks.

#include "rcs_test.h"
#include "rcs_int.h"
#include "error.h"
#include "globals.h"
#include "getdate.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

using namespace rcstest;

namespace {

// A result as a string; "(null)" for NULL. Frees the result.
std::string str(char *s)
{
    // The null test comes before the copy because a std::string cannot be built from a null
    // pointer. free accepts null, so both outcomes share the same path.
    std::string r = s == nullptr ? "(null)" : s;
    free(s);
    return r;
}

// Fixture for the tests that need an archive. The nodes it parses stay in open_ until TearDown, so
// a test may edit a node's contents but must leave it in a state that freercsnode can release.
class Resolve : public ::testing::Test {
protected:
    void SetUp() override { program_name = prog; }
    void TearDown() override
    {
        // The loop variable is a reference because freercsnode takes the address of the pointer,
        // here the element of open_ itself.
        for (RCSNode *&r : open_)
            freercsnode(&r);
        rcsbuf_cache_close();
    }
    // Parses a fresh node on each call, so asking twice for one fixture gives two independent
    // nodes and an edit to one does not show in the other. The fixture keeps ownership; callers
    // must not free the result. EXPECT_NE is used since the ASSERT macros cannot appear in a
    // function that returns a value.
    RCSNode *archive(const char *name)
    {
        RCSNode *r = RCS_parsercsfile(fixture(name).c_str());
        EXPECT_NE(r, nullptr);
        open_.push_back(r);
        return r;
    }
    std::vector<RCSNode *> open_;
};

TEST_F(Resolve, TagsAndNumbers)
{
    struct Case {
        const char *file, *tag;
        int force;
        const char *want;
        int simple;
    } cases[] = {
        {"trunk.c,v", "HEAD", 1, "1.4", 0},
        {"trunk.c,v", "rel-1", 1, "1.2", 1},
        {"trunk.c,v", "rel-2", 0, "1.4", 1},
        {"trunk.c,v", "1.3", 1, "1.3", 1},
        {"trunk.c,v", "1.3.", 1, "1.3", 1},
        {"trunk.c,v", "1.9", 1, "(null)", 0},
        {"trunk.c,v", "1.9", 0, "1.4", 0},
        {"trunk.c,v", "nosuch", 1, "(null)", 0},
        {"trunk.c,v", "nosuch", 0, "1.4", 0},
        {"trunk.c,v", "1", 1, "1.4", 0},
        {"trunk.c,v", "2", 1, "(null)", 0},
        {"trunk.c,v", "2", 0, "1.4", 0},
        {"branches.c,v", "br", 1, "1.2.2.2", 0},
        {"branches.c,v", "sub", 1, "1.2.2.1.2.1", 0},
        {"branches.c,v", "other", 1, "1.2.4.1", 0},
        {"branches.c,v", "empty", 1, "1.3", 0},   // branch tag before the branch has revisions
        {"branches.c,v", "rel-b", 1, "1.2.2.2", 1},
        {"branches.c,v", "1.2.2", 1, "1.2.2.2", 0},
        {"branches.c,v", "1.2.6", 1, "(null)", 0},
        {"branches.c,v", "1.2.6", 0, "1.3", 0},
        {"branches.c,v", "1.3.2", 1, "(null)", 0},  // branch point without branches
        {"branches.c,v", "1.3.2", 0, "1.3", 0},
        {"branches.c,v", "1.2.0.2", 1, "(null)", 0}, // a magic number given as a number
        {"vendor.c,v", "HEAD", 1, "1.1.1.2", 0},
        {"vendor.c,v", "vendor", 1, "1.1.1.2", 0},
        {"vendor.c,v", "v1", 1, "1.1.1.1", 1},
        {"vendor.c,v", "nosuch", 0, "1.1.1.2", 0},
    };
    // Every row parses its own copy of the archive, so nothing that resolving one row leaves in a
    // node can influence the next.
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + c.tag);
        RCSNode *rcs = archive(c.file);
        int simple = 0; // only set, never cleared, by RCS_gettag
        EXPECT_EQ(str(RCS_gettag(rcs, c.tag, c.force, &simple)), c.want);
        EXPECT_EQ(simple, c.simple);
    }
}

TEST_F(Resolve, BranchTagAfterTheBranchHasRevisions)
{
    // The same tag once its branch gets a revision: an archive whose empty
    // branch tag now has 1.3.2.1.
    RCSNode *rcs = archive("branches.c,v");
    // The test reaches into rcs->versions below, so the archive is read in full first.
    RCS_reparsercsfile(rcs, nullptr, nullptr);
    // Baseline before the edit: the branch has no revisions, so its tag resolves to the branch
    // point.
    EXPECT_EQ(str(RCS_gettag(rcs, "empty", 1, nullptr)), "1.3");
    RCSVers *v13 = static_cast<RCSVers *>(findnode(rcs->versions, "1.3")->data);
    // The record and its strings come from the heap because the list takes them over and
    // rcsvers_delproc disposes of them at teardown. Zeroing leaves the pointers that are not set
    // here null.
    RCSVers *nv = static_cast<RCSVers *>(xmalloc(sizeof(RCSVers)));
    memset(nv, 0, sizeof *nv);
    nv->version = xstrdup("1.3.2.1");
    nv->date = xstrdup("2005.07.01.00.00.00");
    Node *n = getnode();
    n->type = RCSVERS;
    // Key and version are one shared pointer, not two copies, so only one side may ever free it.
    n->key = nv->version;
    n->data = nv;
    n->delproc = rcsvers_delproc;
    // A nonzero result means the node did not get into the list. ASSERT stops the test there,
    // since the lookups below depend on it.
    ASSERT_EQ(addnode(rcs->versions, n), 0);
    // A branch is reached in two steps: the list in its branch point holds the number of the
    // branch's first revision, and that number is the key into rcs->versions. Both entries are
    // needed, and 1.3 had no branches before, so its list is created here.
    v13->branches = getlist();
    Node *b = getnode();
    b->key = xstrdup("1.3.2.1");
    addnode(v13->branches, b);
    EXPECT_EQ(str(RCS_gettag(rcs, "empty", 1, nullptr)), "1.3.2.1");
    // Branch number 2 is now taken on 1.3, and new branches get even numbers, so the next free
    // magic number ends in 4.
    EXPECT_EQ(str(RCS_magicrev(rcs, const_cast<char *>("1.3"))), "1.3.0.4");
}

TEST_F(Resolve, BranchQuestions)
{
    RCSNode *rcs = archive("branches.c,v");
    EXPECT_TRUE(RCS_isbranch(rcs, "br"));
    // Without an archive only the digits can decide. 1.2.2 has an odd number of components and so
    // is a branch, while a name such as br cannot be looked up and gives false.
    EXPECT_TRUE(RCS_isbranch(nullptr, "1.2.2"));
    EXPECT_FALSE(RCS_isbranch(nullptr, "br"));
    EXPECT_FALSE(RCS_isbranch(rcs, "rel-b"));
    // A branch tag counts as a branch even while the branch has no revisions.
    EXPECT_TRUE(RCS_nodeisbranch(rcs, "empty"));
    EXPECT_FALSE(RCS_nodeisbranch(rcs, "nosuch"));
    EXPECT_FALSE(RCS_nodeisbranch(rcs, "1.2"));
    EXPECT_EQ(str(RCS_whatbranch(rcs, "br")), "1.2.2");
    EXPECT_EQ(str(RCS_whatbranch(rcs, "sub")), "1.2.2.1.2");
    EXPECT_EQ(str(RCS_whatbranch(rcs, "rel-b")), "(null)");
    EXPECT_EQ(str(RCS_whatbranch(nullptr, "br")), "(null)");
    EXPECT_EQ(str(RCS_branch_head(rcs, const_cast<char *>("br"))), "1.2.2.2");
    EXPECT_EQ(str(RCS_branch_head(rcs, const_cast<char *>("1.2.2.1"))), "1.2.2.2");
    EXPECT_EQ(str(RCS_branch_head(rcs, const_cast<char *>("rel-b"))), "1.2.2.2");
    EXPECT_EQ(str(RCS_branch_head(rcs, const_cast<char *>("1.1"))), "1.3");
    EXPECT_EQ(str(RCS_branch_head(rcs, const_cast<char *>("nosuch"))), "(null)");
    // 1.2 has branches 1.2.2 and 1.2.4 and tags for both magic numbers.
    EXPECT_EQ(str(RCS_magicrev(rcs, const_cast<char *>("1.2"))), "1.2.0.6");
    // No branch or magic tag uses 1.1 yet, so numbering starts at 2.
    EXPECT_EQ(str(RCS_magicrev(rcs, const_cast<char *>("1.1"))), "1.1.0.2");
    EXPECT_EQ(str(RCS_getbranchpoint(rcs, const_cast<char *>("1.2.2.2"))), "1.2.2.1");
    EXPECT_EQ(str(RCS_getbranchpoint(rcs, const_cast<char *>("1.2.4"))), "1.2.4.1");
    EXPECT_EQ(str(RCS_getbranchpoint(rcs, const_cast<char *>("1.2"))), "1.3");
    // Failure here prints a message and returns NULL instead of exiting, so stderr is captured in
    // this process and both are checked.
    testing::internal::CaptureStderr();
    EXPECT_EQ(str(RCS_getbranchpoint(rcs, const_cast<char *>("1.2.8.1"))), "(null)");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "zub: " + fixture("branches.c,v") + ": can't find branch point 1.2.8.1\n");
    EXPECT_TRUE(RCS_exist_rev(rcs, const_cast<char *>("1.2.2.1.2.1")));
    EXPECT_TRUE(RCS_exist_rev(rcs, const_cast<char *>("1.3.0.2")));
    EXPECT_FALSE(RCS_exist_rev(rcs, const_cast<char *>("1.3.0.4")));
}

TEST_F(Resolve, StrictResolution)
{
    RCSNode *rcs = archive("branches.c,v");
    EXPECT_EQ(str(RCS_tag2rev(rcs, const_cast<char *>("1.2.2.1"))), "1.2.2.1");
    EXPECT_EQ(str(RCS_tag2rev(rcs, const_cast<char *>("1.3.0.2"))), "1.3.0.2");
    EXPECT_EQ(str(RCS_tag2rev(rcs, const_cast<char *>("1.2.2"))), "1.2.2");
    // Branch 1.3.2 has no revisions and is known only through a tag, so it comes back in magic
    // form. 1.2.2 above has revisions and comes back unchanged.
    EXPECT_EQ(str(RCS_tag2rev(rcs, const_cast<char *>("1.3.2"))), "1.3.0.2");
    EXPECT_EQ(str(RCS_tag2rev(rcs, const_cast<char *>("HEAD"))), "1.3");
    EXPECT_EQ(str(RCS_tag2rev(rcs, const_cast<char *>("br"))), "1.2.0.2");
    EXPECT_EQ(str(RCS_tag2rev(rcs, const_cast<char *>("nosuch"))), "(null)");
    // An unknown number ends the process, while the unknown name above only gives NULL.
    // EXPECT_EXIT runs the call in a child process, so the test itself carries on.
    for (const char *bad : {"1.9", "1.3.4", "7"})
        EXPECT_EXIT(RCS_tag2rev(rcs, const_cast<char *>(bad)), ::testing::ExitedWithCode(1),
                    std::string("revision `") + bad + "' does not exist");
    EXPECT_EXIT(RCS_tag2rev(rcs, const_cast<char *>("a.b")), ::testing::ExitedWithCode(1),
                "must not contain the characters");
}

TEST_F(Resolve, Dates)
{
    // The wanted revision is the newest one not later than the date. In trunk.c,v 1.3 is dated
    // 10:00:00 on 2005.01.03, so that very second gives 1.3 and one second earlier gives 1.2. A
    // date before the first revision gives NULL with force set and 1.1 without it.
    struct Case {
        const char *file, *date;
        int force;
        const char *want;
    } cases[] = {
        {"trunk.c,v", "2005.01.03.12.00.00", 1, "1.3"},
        {"trunk.c,v", "2005.01.03.10.00.00", 1, "1.3"},
        {"trunk.c,v", "2005.01.03.09.59.59", 1, "1.2"},
        {"trunk.c,v", "2006.01.01.00.00.00", 1, "1.4"},
        {"trunk.c,v", "2004.01.01.00.00.00", 1, "(null)"},
        {"trunk.c,v", "2004.01.01.00.00.00", 0, "1.1"},
        // The year-form change: 99.x sorts before 2000.x.
        {"y2k.c,v", "99.12.31.23.59.59", 1, "1.2"},
        {"y2k.c,v", "2000.01.01.00.00.00", 1, "1.3"},
        {"y2k.c,v", "99.12.31.00.00.00", 1, "1.1"},
        {"y2k.c,v", "2000.06.01.00.00.00", 1, "1.3"},
        {"y2k.c,v", "99.01.01.00.00.00", 1, "(null)"},
        // A default (vendor) branch.
        {"vendor.c,v", "2004.03.01.00.00.00", 1, "1.1.1.1"},
        {"vendor.c,v", "2004.07.01.00.00.00", 1, "1.1.1.2"},
        {"vendor.c,v", "2003.01.01.00.00.00", 1, "(null)"},
        {"vendor.c,v", "2003.01.01.00.00.00", 0, "1.1"},
        // 1.1 from the import: the vendor branch stands in for it.
        {"vendor_trunk.c,v", "2004.08.01.00.00.00", 1, "1.1.1.2"},
        {"vendor_trunk.c,v", "2004.02.01.00.00.00", 1, "1.1.1.1"},
        {"vendor_trunk.c,v", "2005.02.01.00.00.00", 1, "1.2"},
        // 1.1 committed before the import.
        {"added.c,v", "2003.06.01.00.00.00", 1, "1.1"},
        {"added.c,v", "2004.06.01.00.00.00", 1, "1.1"},
        {"added.c,v", "2002.06.01.00.00.00", 1, "(null)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + c.date);
        EXPECT_EQ(str(RCS_getdate(archive(c.file), c.date, c.force)), c.want);
    }
    RCSNode *b = archive("branches.c,v");
    EXPECT_EQ(str(RCS_getversion(b, "br", "2005.04.01.00.00.00", 1, nullptr)), "1.2.2.1");
    EXPECT_EQ(str(RCS_getversion(b, "br", "2005.02.15.00.00.00", 1, nullptr)), "1.2");
    EXPECT_EQ(str(RCS_getversion(b, "br", "2005.01.15.00.00.00", 1, nullptr)), "(null)");
    EXPECT_EQ(str(RCS_getversion(b, "1.2.2", "2005.06.01.00.00.00", 1, nullptr)), "1.2.2.2");
    EXPECT_EQ(str(RCS_getversion(b, "empty", "2005.06.01.00.00.00", 1, nullptr)), "1.3");
    // A date combines only with a branch. HEAD and rel-b each name a single revision, so adding a
    // date gives NULL, although rel-b alone resolves below.
    EXPECT_EQ(str(RCS_getversion(b, "HEAD", "2005.06.01.00.00.00", 1, nullptr)), "(null)");
    EXPECT_EQ(str(RCS_getversion(b, "rel-b", "2005.06.01.00.00.00", 1, nullptr)), "(null)");
    EXPECT_EQ(str(RCS_getversion(b, nullptr, "2005.03.01.00.00.00", 1, nullptr)), "1.2");
    EXPECT_EQ(str(RCS_getversion(b, nullptr, nullptr, 1, nullptr)), "1.3");
    // Starting from -1 shows that the 1 checked afterwards was really written by the call.
    int simple = -1;
    EXPECT_EQ(str(RCS_getversion(b, "rel-b", nullptr, 1, &simple)), "1.2.2.2");
    EXPECT_EQ(simple, 1);
}

TEST_F(Resolve, DateComparisonAndRevisionTimes)
{
    // Compared as plain text, "99" would sort after "2000"; the comparison has to treat a
    // two-digit year as 19xx.
    EXPECT_LT(RCS_datecmp("99.12.31.23.59.59", "2000.01.01.00.00.00"), 0);
    EXPECT_GT(RCS_datecmp("2005.01.01.00.00.00", "2004.12.31.23.59.59"), 0);
    EXPECT_EQ(RCS_datecmp("2005.01.01.00.00.00", "2005.01.01.00.00.00"), 0);

    RCSNode *rcs = archive("y2k.c,v");
    char date[MAXDATELEN];
    // 946684800 is midnight UTC on 1 January 2000. The last argument is a number of seconds to
    // subtract: with 1 the time becomes 946684799, and the date text also changes to the two-digit
    // year form.
    EXPECT_EQ(RCS_getrevtime(rcs, "1.3", date, 0), 946684800);
    EXPECT_STREQ(date, "2000.01.01.00.00.00");
    EXPECT_EQ(RCS_getrevtime(rcs, "1.3", date, 1), 946684799);
    EXPECT_STREQ(date, "99.12.31.23.59.59");
    // The date buffer is optional; the time is returned without it.
    EXPECT_EQ(RCS_getrevtime(rcs, "1.2", nullptr, 0), 946684799);
    EXPECT_EQ(RCS_getrevtime(rcs, "1.9", date, 0), -1);

    // A year before 2000 written in full is read, with a warning.
    RCSVers *v = static_cast<RCSVers *>(findnode(rcs->versions, "1.1")->data);
    // The node owns its date string, so the old one is freed and the replacement comes from the
    // heap, ready to be freed at teardown.
    free(v->date);
    v->date = xstrdup("1999.06.01.12.00.00");
    testing::internal::CaptureStderr();
    EXPECT_EQ(RCS_getrevtime(rcs, "1.1", date, 0), 928238400);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "zub: " + fixture("y2k.c,v") +
                  ": non-standard date format for revision 1.1 (1999.06.01.12.00.00)\n");
    // The text handed back is in the normal two-digit form, not the form that was stored.
    EXPECT_STREQ(date, "99.06.01.12.00.00");
    free(v->date);
    v->date = xstrdup("junk");
    EXPECT_EXIT(RCS_getrevtime(rcs, "1.1", date, 0), ::testing::ExitedWithCode(1),
                "invalid date for revision 1.1 \\(junk\\)");
}

TEST_F(Resolve, SymbolsLocksAndPrevious)
{
    RCSNode *rcs = archive("trunk.c,v");
    List *symbols = RCS_symbols(rcs);
    ASSERT_NE(symbols, nullptr);
    // The symbols are kept as raw text until first asked for; building the list uses the text up
    // and leaves this field null.
    EXPECT_EQ(rcs->symbols_data, nullptr);
    EXPECT_STREQ(static_cast<char *>(findnode(symbols, "rel-1")->data), "1.2");
    EXPECT_STREQ(symbols->list->next->key, "rel-2"); // file order
    List *locks = RCS_getlocks(rcs);
    ASSERT_NE(locks, nullptr);
    // Locks are keyed by revision, with the holder's name as data.
    EXPECT_STREQ(static_cast<char *>(findnode(locks, "1.3")->data), "ann");
    EXPECT_EQ(str(previous_rev(rcs, "1.4")), "1.3");
    EXPECT_EQ(str(previous_rev(rcs, "1.1")), "(null)");
    RCSNode *b = archive("branches.c,v");
    EXPECT_EQ(str(previous_rev(b, "1.2.2.2")), "1.2.2.1");
    // The first revision on a branch has no predecessor there, so the branch point 1.2 is given.
    EXPECT_EQ(str(previous_rev(b, "1.2.2.1")), "1.2");
    EXPECT_EQ(str(previous_rev(b, "1.2.4.1")), "1.2");
    EXPECT_EQ(RCS_symbols(archive("y2k.c,v")), nullptr);
}

// Checks that need no archive, hence a plain TEST. It has to set program_name itself because the
// fixture's SetUp does not run.
TEST(ResolveSyntax, TagsRevisionsAndModes)
{
    program_name = prog;
    // Returning at all is the pass condition, since a rejected tag ends the process.
    for (const char *ok : {"rel-1_0", "A", "x1"})
        RCS_check_tag(ok);
    struct Bad {
        const char *tag, *message;
    } bad[] = {
        {"1abc", "tag `1abc' must start with a letter"},
        {"a b", "tag `a b' has non-visible graphic characters"},
        {"a.b", "tag `a.b' must not contain the characters `\\$,.:;@'"},
        {"a:b", "tag `a:b' must not contain the characters"},
        {"a@b", "must not contain the characters"},
    };
    for (const Bad &b : bad)
        EXPECT_EXIT(RCS_check_tag(b.tag), ::testing::ExitedWithCode(1), b.message);

    for (const char *ok : {"1", "1.2", "1.2.0.4", "10.20.30"})
        EXPECT_TRUE(RCS_valid_rev(const_cast<char *>(ok))) << ok;
    for (const char *no : {"1..2", "1.", ".1", "", "a.1", "1.2a"})
        EXPECT_FALSE(RCS_valid_rev(const_cast<char *>(no))) << no;

    EXPECT_EQ(str(RCS_check_kflag("kvl")), "-kkvl");
    EXPECT_EQ(str(RCS_check_kflag("b")), "-kb");
    // The command name is part of the expected message. It is reset afterwards so that later tests
    // do not inherit it.
    zub_cmd_name = "update";
    EXPECT_EXIT(RCS_check_kflag("x"), ::testing::ExitedWithCode(1),
                "zub update: invalid RCS keyword expansion mode\nValid expansion modes include:\n"
                "   -kkv\tGenerate keywords using the default form.\n");
    zub_cmd_name = nullptr;

    EXPECT_EQ(str(truncate_revnum("1.4.2.1")), "1.4.2");
    // A writable array is needed because the last dot is overwritten with a terminator. The
    // returned pointer marks that place, and putting the dot back restores the whole number.
    char r[] = "1.4.2";
    char *dot = truncate_revnum_in_place(r);
    EXPECT_STREQ(r, "1.4");
    *dot = '.';
    EXPECT_STREQ(r, "1.4.2");

    // Only a numeric revision combined with more than one file is refused, so a number with one
    // file and a tag with two both simply return.
    check_numeric("1.2", 1, const_cast<char **>(std::initializer_list<const char *>{"file.c"}.begin()));
    check_numeric("tag", 2, nullptr);
    const char *two[] = {"a", "b"};
    EXPECT_EXIT(check_numeric("1.2", 2, const_cast<char **>(two)), ::testing::ExitedWithCode(1),
                "while processing more than one file:\n.*attempt to specify a numeric revision");
}

} // namespace
