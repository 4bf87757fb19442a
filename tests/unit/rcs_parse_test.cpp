// Locating and parsing archives: the header-only stage, the full parse, the
// third stage of the log command, extension fields, the Attic, and damaged
// archives.

#include "rcs_test.h"
#include "rcs_int.h"
#include "error.h"
#include "globals.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

using namespace rcstest;

namespace {

// Closes the cached archive buffer after each test, so that none stays open for the next one.
class Parse : public ::testing::Test {
protected:
    void SetUp() override { program_name = prog; }
    void TearDown() override { rcsbuf_cache_close(); }
};

// Null for a revision that is not in the archive. The node must be fully parsed, as versions stays
// null before that.
RCSVers *vers(RCSNode *rcs, const char *rev)
{
    Node *p = findnode(rcs->versions, rev);
    return p == nullptr ? nullptr : static_cast<RCSVers *>(p->data);
}

// For lists whose data are C strings; null means that the key is absent, which differs from an
// empty value.
const char *field(List *list, const char *key)
{
    Node *p = findnode(list, key);
    return p == nullptr ? nullptr : static_cast<const char *>(p->data);
}

TEST_F(Parse, HeaderOnlyThenFull)
{
    RCSNode *rcs = RCS_parsercsfile(fixture("trunk.c,v").c_str());
    ASSERT_NE(rcs, nullptr);
    EXPECT_TRUE(rcs->flags & RCSNODE_HEADER_ONLY);
    EXPECT_STREQ(rcs->head, "1.4");
    EXPECT_EQ(rcs->branch, nullptr);
    EXPECT_EQ(rcs->versions, nullptr);
    // One count is therefore left after the caller frees its node.
    EXPECT_EQ(rcs->refcount, 2); // the caller's and the cache's

    // With null for both pointers the caller only wants the node filled in; GetDeltaText passes
    // real ones to go on reading after the parse.
    RCS_reparsercsfile(rcs, nullptr, nullptr);
    EXPECT_FALSE(rcs->flags & RCSNODE_HEADER_ONLY);
    EXPECT_STREQ(rcs->access, "joe jane");
    // The symbols are kept as written, newline and tab included.
    EXPECT_STREQ(rcs->symbols_data, "rel-2:1.4\n\trel-1:1.2");
    EXPECT_STREQ(rcs->locks_data, "ann:1.3");
    EXPECT_EQ(rcs->strict_locks, 1);
    EXPECT_STREQ(rcs->comment, "# ");
    EXPECT_STREQ(rcs->desc, "A trunk of four revisions.\n");
    std::string file = read_file(fixture("trunk.c,v"));
    // delta_pos is a byte offset in the file, at the blank lines before the first delta text, that
    // of the head.
    EXPECT_EQ(file.substr(rcs->delta_pos, 7), "\n\n\n1.4\n");

    RCSVers *v = vers(rcs, "1.3");
    ASSERT_NE(v, nullptr);
    EXPECT_STREQ(v->date, "2005.01.03.10.00.00");
    EXPECT_STREQ(v->author, "ann");
    EXPECT_STREQ(v->state, "Exp");
    EXPECT_STREQ(v->next, "1.2");
    EXPECT_EQ(v->branches, nullptr);
    EXPECT_EQ(vers(rcs, "1.1")->next, nullptr);
    freercsnode(&rcs);
    EXPECT_EQ(rcs, nullptr);
}

TEST_F(Parse, LocateAndFlags)
{
    std::string repo = fixture("repo");
    // Starts as -1 so that the 0 below shows that the function really set it.
    int inattic = -1;
    // both.c exists in the directory and in the Attic; the directory copy wins.
    char *p = locate_rcs(repo.c_str(), "both.c", &inattic);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(std::string(p), repo + "/both.c,v");
    EXPECT_EQ(inattic, 0);
    free(p);
    p = locate_rcs(repo.c_str(), "gone.c", &inattic);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(std::string(p), repo + "/Attic/gone.c,v");
    EXPECT_EQ(inattic, 1);
    free(p);
    EXPECT_EQ(locate_rcs(repo.c_str(), "none.c", nullptr), nullptr);

    RCSNode *rcs = RCS_parse("gone.c", repo.c_str());
    ASSERT_NE(rcs, nullptr);
    EXPECT_EQ(rcs->flags & (RCSNODE_VALID | RCSNODE_IN_ATTIC), RCSNODE_VALID | RCSNODE_IN_ATTIC);
    EXPECT_TRUE(RCS_isdead(rcs, "1.3"));
    EXPECT_FALSE(RCS_isdead(rcs, "1.2"));
    // An unknown revision counts as not dead.
    EXPECT_FALSE(RCS_isdead(rcs, "1.9"));
    freercsnode(&rcs);
    rcs = RCS_parse("both.c", repo.c_str());
    ASSERT_NE(rcs, nullptr);
    EXPECT_EQ(rcs->flags & RCSNODE_IN_ATTIC, 0);
    freercsnode(&rcs);
    EXPECT_EQ(RCS_parse("none.c", repo.c_str()), nullptr);
}

TEST_F(Parse, DefaultBranchAndExpand)
{
    TempDir d;
    std::string a = d.write("a,v", "head 1.1;\nbranch 1.1.1.1;\naccess;\nsymbols;\nlocks;\n"
                                   "comment @# @;\nexpand @b@;\n\n\n1.1\ndate 2005.01.01.00.00.00; "
                                   "author x; state Exp;\nbranches;\nnext ;\n\ndesc\n@@\n");
    RCSNode *rcs = RCS_parsercsfile(a.c_str());
    ASSERT_NE(rcs, nullptr);
    EXPECT_STREQ(rcs->branch, "1.1.1");
    EXPECT_STREQ(rcs->expand, "b");
    EXPECT_STREQ(RCS_getexpand(rcs), "b");
    freercsnode(&rcs);

    // This archive stops after access, with no revisions and no description, and still yields a
    // node, because the first stage reads only the header.
    std::string b = d.write("b,v", "head 1.1;\nbranch 1.1;\nexpand @o@;\naccess;\n");
    rcs = RCS_parsercsfile(b.c_str());
    ASSERT_NE(rcs, nullptr);
    EXPECT_STREQ(rcs->branch, "1");
    EXPECT_STREQ(rcs->expand, "o");
    freercsnode(&rcs);
}

TEST_F(Parse, NotAnArchive)
{
    TempDir d;
    // The first text has no head; the other two have one but lack the rest of a header. Each gives
    // a message and a null node, not a fatal error.
    const char *cases[] = {"desc @x@\n", "head 1.1;", "head 1.1;\ndesc @@\n"};
    for (const char *text : cases) {
        SCOPED_TRACE(text);
        std::string p = d.write("bad,v", text);
        testing::internal::CaptureStderr();
        EXPECT_EQ(RCS_parsercsfile(p.c_str()), nullptr);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err, "zub: `" + p + "' does not appear to be a valid rcs file\n");
    }
    testing::internal::CaptureStderr();
    // A file that does not exist gets a different message from one with the wrong content.
    EXPECT_EQ(RCS_parsercsfile((d.path() + "/missing,v").c_str()), nullptr);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Couldn't open rcs file"),
              std::string::npos);
}

TEST_F(Parse, ExtensionFieldsAndDuplicates)
{
    testing::internal::CaptureStderr();
    RCSNode *rcs = RCS_parsercsfile(fixture("ext.c,v").c_str());
    ASSERT_NE(rcs, nullptr);
    EXPECT_STREQ(rcs->expand, "kv");
    RCS_reparsercsfile(rcs, nullptr, nullptr);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "zub: warning: duplicate key `owner' in RCS file `" + fixture("ext.c,v") +
                       "'\n");
    EXPECT_STREQ(field(rcs->other, "owner"), "team");
    Node *perm = findnode(rcs->other, "permissions");
    ASSERT_NE(perm, nullptr);
    // A value that mixes plain words and @-strings is a compound field and is kept raw, @ signs
    // included. A simple value has the type RCSFIELD.
    EXPECT_EQ(perm->type, RCSCMPFLD);
    EXPECT_STREQ(static_cast<char *>(perm->data), "644 @rw@ x");
    EXPECT_EQ(findnode(rcs->other, "owner")->type, RCSFIELD);

    RCSVers *v2 = vers(rcs, "1.2");
    EXPECT_EQ(v2->branches, nullptr); // written "branch;" in place of "branches;"
    EXPECT_STREQ(v2->next, "1.1");
    EXPECT_STREQ(field(v2->other_delta, "commitid"), "4B2F1D3E0A1C5A2");
    EXPECT_STREQ(field(v2->other_delta, "kopt"), "kv");
    RCSVers *v1 = vers(rcs, "1.1");
    // The flag follows from the state being "dead".
    EXPECT_EQ(v1->dead, 1);
    EXPECT_STREQ(v1->state, "dead");
    freercsnode(&rcs);
}

TEST_F(Parse, FullyParseCountsLines)
{
    RCSNode *rcs = RCS_parsercsfile(fixture("branches.c,v").c_str());
    ASSERT_NE(rcs, nullptr);
    RCS_fully_parse(rcs);
    // The counts describe the stored script, not the change its author made. For 1.2 that script
    // turns 1.3 back into 1.2 by deleting d, hence 0 added and 1 deleted, even though the log
    // speaks of b2.
    struct Want {
        const char *rev, *add, *del, *log;
    } wants[] = {
        {"1.2", "0", "1", "b becomes b2\n"},  {"1.1", "1", "1", "Initial revision\n"},
        {"1.2.2.2", "1", "1", "c becomes x2\n"}, {"1.2.4.1", "1", "0", "z on top\n"},
    };
    for (const Want &w : wants) {
        SCOPED_TRACE(w.rev);
        RCSVers *v = vers(rcs, w.rev);
        EXPECT_STREQ(field(v->other, ";add"), w.add);
        EXPECT_STREQ(field(v->other, ";delete"), w.del);
        EXPECT_STREQ(field(v->other, "log"), w.log);
    }
    RCSVers *head = vers(rcs, "1.3");
    // The head is stored as a whole text, not as a script, so there is nothing to count.
    EXPECT_EQ(findnode(head->other, ";add"), nullptr);
    EXPECT_STREQ(field(head->other, "log"), "add d\n");
    freercsnode(&rcs);
}

TEST_F(Parse, GetDeltaText)
{
    RCSNode *rcs = RCS_parsercsfile(fixture("ext.c,v").c_str());
    ASSERT_NE(rcs, nullptr);
    FILE *fp;
    struct rcsbuffer rb;
    // The caller receives the open file and a buffer placed at the first delta text. Each
    // RCS_getdeltatext then takes the next one in file order, the head first, and returns null at
    // the end.
    RCS_reparsercsfile(rcs, &fp, &rb);
    Deltatext *d = RCS_getdeltatext(rcs, fp, &rb);
    ASSERT_NE(d, nullptr);
    EXPECT_STREQ(d->version, "1.2");
    EXPECT_STREQ(d->log, "second\n");
    EXPECT_STREQ(field(d->other, "props"), "p=1");
    EXPECT_EQ(std::string(d->text, d->len), "two\n");
    freedeltatext(d);
    d = RCS_getdeltatext(rcs, fp, &rb);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(std::string(d->text, d->len), "d1 1\na1 1\none\n");
    freedeltatext(d);
    EXPECT_EQ(RCS_getdeltatext(rcs, fp, &rb), nullptr);
    // Gives the buffer back to the cache, which needs the node, so it must come before the node is
    // freed.
    rcsbuf_cache(rcs, &rb);
    freercsnode(&rcs);
}

TEST_F(Parse, SetAtticMovesBothWays)
{
    TempDir d;
    std::string content = read_file(fixture("trunk.c,v"));
    d.write("f.c,v", content);
    RCSNode *rcs = RCS_parse("f.c", d.path().c_str());
    ASSERT_NE(rcs, nullptr);
    EXPECT_EQ(RCS_setattic(rcs, 1), 0);
    EXPECT_EQ(std::string(rcs->path), d.path() + "/Attic/f.c,v");
    EXPECT_EQ(read_file(d.path() + "/Attic/f.c,v"), content);
    EXPECT_NE(access((d.path() + "/f.c,v").c_str(), F_OK), 0);
    // RCS_setattic moves the file and updates path; the test sets or clears the flag itself, so
    // that the next call knows where the file now is.
    rcs->flags |= RCSNODE_IN_ATTIC;
    EXPECT_EQ(RCS_setattic(rcs, 0), 0);
    EXPECT_EQ(std::string(rcs->path), d.path() + "/f.c,v");
    EXPECT_EQ(read_file(d.path() + "/f.c,v"), content);
    // Into the Attic again: the directory exists already, which is no news.
    rcs->flags &= ~RCSNODE_IN_ATTIC;
    testing::internal::CaptureStderr();
    EXPECT_EQ(RCS_setattic(rcs, 1), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(read_file(d.path() + "/Attic/f.c,v"), content);
    // Nothing to move: the node says where it is.
    rcs->flags |= RCSNODE_IN_ATTIC;
    EXPECT_EQ(RCS_setattic(rcs, 1), 0);
    freercsnode(&rcs);
}

// The damaged archives: each ends with the system's own fatal error naming
// the file once the full parse reads it.
void full_parse(const std::string &path)
{
    RCSNode *rcs = RCS_parsercsfile(path.c_str());
    if (rcs != nullptr)
        RCS_fully_parse(rcs);
    // Reached only if no fatal error occurred, and then status 0 fails the tests that expect 1.
    exit(0);
}

TEST_F(Parse, DamagedArchivesAreFatal)
{
    const std::string good = read_file(fixture("trunk.c,v"));
    // Most rows cut the intact archive at a known place and add a wrong continuation. "@d4 1" is
    // the script of 1.1, the last in the file, hence rfind. The final two only shorten the file:
    // after 4 bytes it ends inside an @-string, after 10 inside a key.
    struct Case {
        std::string text, message;
    } cases[] = {
        {good.substr(0, good.find("1.3\ndate")), "does not appear to be a valid rcs file|unexpected end of file|unexpected EOF"},
        {good.substr(0, good.find("author ann")) + "writer ann;", "`author' not in the expected place"},
        {good.substr(0, good.find("state Exp;\nbranches;\nnext\t1.2")) + "status Exp;", "`state' not in the expected place"},
        {good + "\n1.9\nlog\n@@\ntext\n@@\n", "Delta text 1.9 without revision information"},
        {good.substr(0, good.rfind("@d4 1")) + "@x4 1\n@\n", "unrecognized operation '\\\\x78'"},
        {good.substr(0, good.rfind("@d4 1")) + "@d4\n@\n", "space expected"},
        {good.substr(0, good.rfind("@d4 1")) + "@a4 3\nx\n@\n", "premature end of value"},
        {good.substr(0, good.find("1.1\ndate")) + "1.2\ndate 2005.01.01.10.00.00; author joe; state Exp;\nbranches;\nnext ;\n\ndesc @@\n",
         "Multiple 1.2 revision deltas found"},
        {good.substr(0, good.size() - 4), "EOF while looking for end of string"},
        {good.substr(0, good.size() - 10), "EOF in key"},
    };
    TempDir d;
    for (const Case &c : cases) {
        std::string p = d.write("damaged,v", c.text);
        EXPECT_EXIT(full_parse(p), ::testing::ExitedWithCode(1), c.message);
    }
}

// The reading side of a rewrite: every delta text in file order.
void read_delta_texts(const std::string &path)
{
    RCSNode *rcs = RCS_parsercsfile(path.c_str());
    FILE *fp;
    struct rcsbuffer rb;
    RCS_reparsercsfile(rcs, &fp, &rb);
    // Stops at the null that marks the end of the archive.
    while (Deltatext *d = RCS_getdeltatext(rcs, fp, &rb))
        freedeltatext(d);
    exit(0);
}

// A "text" that is no @-string is never taken for an empty text, which a
// rewrite would then write back.
TEST_F(Parse, TextWithoutStringIsFatal)
{
    const std::string good = read_file(fixture("trunk.c,v"));
    TempDir d;
    // The cut falls right after the last "text" keyword, so the next word there is "1.1" and not
    // an @-string. Both the full parse and the reader of single delta texts must refuse it.
    std::string p = d.write("t,v", good.substr(0, good.rfind("@d4 1")) +
                                      "1.1\nlog\n@@\ntext\n@d4 1\n@\n");
    EXPECT_EXIT(full_parse(p), ::testing::ExitedWithCode(1),
                "zub: " + p + " does not appear to be a valid rcs file");
    EXPECT_EXIT(read_delta_texts(p), ::testing::ExitedWithCode(1),
                "zub: " + p + " does not appear to be a valid rcs file");
    // The intact archive passes through the same function with status 0, which shows that the
    // failures above come from the damage.
    EXPECT_EXIT(read_delta_texts(fixture("trunk.c,v")), ::testing::ExitedWithCode(0), "");
}

TEST_F(Parse, MissingBranchesAndNextWarn)
{
    TempDir d;
    std::string p = d.write("w,v", "head 1.1;\naccess;\nsymbols;\nlocks;\n\n1.1\n"
                                   "date 2005.01.01.00.00.00; author x; state Exp;\ndesc\n@@\n");
    testing::internal::CaptureStderr();
    RCSNode *rcs = RCS_parsercsfile(p.c_str());
    ASSERT_NE(rcs, nullptr);
    RCS_reparsercsfile(rcs, nullptr, nullptr);
    // One warning only: next is missing as well, but only branches is reported. Both fields are
    // then null.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "zub: warning: 'branches' keyword missing from " + p + "\n");
    RCSVers *v = vers(rcs, "1.1");
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->branches, nullptr);
    EXPECT_EQ(v->next, nullptr);
    freercsnode(&rcs);
}

TEST_F(Parse, DuplicateAccessLastWins)
{
    TempDir d;
    std::string p = d.write("w,v", "head 1.1;\naccess a;\naccess b\n c;\nsymbols;\nlocks;\n\n"
                                   "1.1\ndate 2005.01.01.00.00.00; author x; state Exp;\n"
                                   "branches;\nnext;\n\ndesc\n@@\n");
    testing::internal::CaptureStderr();
    RCSNode *rcs = RCS_parsercsfile(p.c_str());
    RCS_reparsercsfile(rcs, nullptr, nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "zub: Duplicate `access' keyword found in RCS file.\n");
    // The second list replaces the first and is not added to it, and its line break is folded into
    // a single blank.
    EXPECT_STREQ(rcs->access, "b c");
    freercsnode(&rcs);
}

} // namespace
