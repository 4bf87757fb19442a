// Check-in: how new revision numbers are chosen (trunk, branches, new
// branches, explicit numbers), the lock rules and refusals, what is stored,
// and what is printed.

#include "rcs_write_helpers.h"
#include "filesubr.h"

#include <fcntl.h>

#include <algorithm>

using namespace rcswtest;

namespace {

// Each test builds a small archive with trunk(), empty_archive() and checkin(), then looks at the
// result in two places: the node in memory, and the file as read back by reparse(). Revision
// numbers are read from the versions list, stored() shows the raw delta text, and co() replays the
// scripts, so a broken link or script shows up as wrong text. path and rcs are shared by the
// helpers and must refer to the same archive. Tests that change the user or loop over cases rely
// on resetting that state before the next step.
class CheckinTest : public RcsWriteTest {
protected:
    std::string path;
    RCSNode *rcs = nullptr;

    // An archive with the trunk 1.1 to 1.n, "rev 1.k\n" each.
    void trunk(int n)
    {
        // rcs is overwritten here without being freed, so a test that calls this in a loop has to
        // free the node first, and remove the file as well because the name stays the same.
        path = empty_archive("f.c");
        rcs = parse(path);
        for (int i = 1; i <= n; ++i)
            ASSERT_EQ(checkin(rcs, "rev 1." + std::to_string(i) + "\n"), 0);
    }
    void TearDown() override
    {
        freercsnode(&rcs);
        // The user name is a global. A test that fails an ASSERT while acting as "ann" returns
        // early, so the name is put back here or it would leak into later tests.
        ZUB_Username = user;
        RcsWriteTest::TearDown();
    }
    void reparse()
    {
        // Dropping the node forces the next checks to see what was really written to disk.
        // Pointers taken earlier from vers() or rcs->head are dead after this.
        freercsnode(&rcs);
        rcs = parse(path);
    }
    RCSVers *vers(const char *rev)
    {
        // The result points into the node's own data, so it lasts only as long as rcs does. An
        // absent revision gives nullptr, which most callers here do not check because they expect
        // the revision to exist.
        Node *p = findnode(rcs->versions, rev);
        return p == nullptr ? nullptr : static_cast<RCSVers *>(p->data);
    }
    // The stored text (full or script) of rev, as the file holds it.
    std::string stored(const char *rev)
    {
        FILE *fp;
        struct rcsbuffer buf;
        // delta_pos is where the delta texts begin in the file, so the loop below meets them in
        // file order and not in number order.
        rcsbuf_cache_open(rcs, rcs->delta_pos, &fp, &buf);
        // "(none)" marks a revision with no delta text record, which keeps it apart from a record
        // whose text is empty.
        std::string result = "(none)";
        Deltatext *d;
        // The walk runs to the end even after a match, and each record is released once its text
        // has been copied out.
        while ((d = RCS_getdeltatext(rcs, fp, &buf)) != nullptr) {
            if (strcmp(d->version, rev) == 0)
                result = d->text == nullptr ? std::string() : std::string(d->text, d->len);
            freedeltatext(d);
        }
        rcsbuf_cache(rcs, &buf);
        return result;
    }
    // The one new revision a check-in made, found by the change of the set.
    std::string checkin_new(const std::string &text, const char *rev)
    {
        // The keys are copied as strings before the check-in, so the comparison afterwards does
        // not depend on where the new node lands in the list.
        std::vector<std::string> before;
        // The list is circular around a header node: the walk starts behind the header and ends on
        // coming back to it.
        for (Node *p = rcs->versions->list->next; p != rcs->versions->list; p = p->next)
            before.emplace_back(p->key);
        if (checkin(rcs, text, rev) != 0)
            return "(refused)";
        for (Node *p = rcs->versions->list->next; p != rcs->versions->list; p = p->next)
            if (std::find(before.begin(), before.end(), p->key) == before.end())
                return p->key;
        return "(none)";
    }
};

struct FirstCase {
    const char *rev, *expect;
};

TEST_F(CheckinTest, FirstRevisionNumbers)
{
    // No number and an empty one both start at 1.1. A single component gets ".1" added, so "3"
    // gives 3.1, while a full number such as 2.7 is taken as it stands.
    const FirstCase cases[] = {{nullptr, "1.1"}, {"", "1.1"}, {"3", "3.1"}, {"2.7", "2.7"}};
    for (const FirstCase &c : cases) {
        SCOPED_TRACE(c.rev ? c.rev : "NULL");
        path = empty_archive("first.c");
        rcs = parse(path);
        ASSERT_EQ(checkin(rcs, "text\n", c.rev), 0);
        EXPECT_STREQ(rcs->head, c.expect);
        // The head is checked on both sides of the reparse, because the node in memory and the
        // written file could disagree.
        reparse();
        EXPECT_STREQ(rcs->head, c.expect);
        EXPECT_EQ(co(rcs, c.expect), "text\n");
        freercsnode(&rcs);
        unlink(path.c_str());
    }
}

// rev given to a check-in on the trunk 1.1-1.4 (1.2 with branch 1.2.2 when
// asked): the number made, or a refusal.
struct NumberCase {
    const char *rev, *expect;
};

TEST_F(CheckinTest, ExplicitNumbers)
{
    const NumberCase cases[] = {
        {"2", "2.1"},         {"1", "1.5"},         {"1.7", "1.7"},       {"3.5", "3.5"},
        {"1.4.2", "1.4.2.1"}, {"1.2.6", "1.2.6.1"}, {"1.2.2", "1.2.2.2"}, {"1.2.2.9", "1.2.2.9"},
    };
    for (const NumberCase &c : cases) {
        SCOPED_TRACE(c.rev);
        trunk(4);
        ASSERT_EQ(checkin(rcs, "on 1.2.2\n", "1.2.2"), 0);
        EXPECT_EQ(checkin_new("new text\n", c.rev), c.expect);
        reparse();
        EXPECT_EQ(co(rcs, c.expect), "new text\n");
        // These older revisions must still come out unchanged, wherever the new one was linked in.
        EXPECT_EQ(co(rcs, "1.4"), "rev 1.4\n");
        EXPECT_EQ(co(rcs, "1.2.2.1"), "on 1.2.2\n");
        freercsnode(&rcs);
        unlink(path.c_str());
    }
}

struct RefusalCase {
    const char *rev, *message;
};

TEST_F(CheckinTest, RefusedNumbers)
{
    const RefusalCase cases[] = {
        {"1.3", "revision 1.3 too low; must be higher than 1.4"},
        {"1.4", "revision 1.4 too low; must be higher than 1.4"},
        {"1.3.2.1", "can't find branch point 1.3.2"},
        {"1.9.2", "can't find branch point 1.9"},
    };
    for (const RefusalCase &c : cases) {
        SCOPED_TRACE(c.rev);
        trunk(4);
        std::string before = read_file(path);
        testing::internal::CaptureStderr();
        EXPECT_EQ(checkin(rcs, "x\n", c.rev), 1);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "zub: " + path + ": " + c.message + "\n");
        EXPECT_EQ(read_file(path), before);
        // 1.5 is the number an ordinary check-in would have made next, so its absence shows that
        // the refused one left no such node in memory either.
        EXPECT_EQ(findnode(rcs->versions, "1.5"), nullptr);
        freercsnode(&rcs);
        unlink(path.c_str());
    }
}

TEST_F(CheckinTest, TrunkStoresNewHeadInFullAndOldAsReverseScript)
{
    trunk(4);
    ASSERT_EQ(RCS_lock(rcs, "1.4", 1), 0);
    EXPECT_EQ(checkin_new("rev 1.5\n", nullptr), "1.5");
    reparse();
    EXPECT_STREQ(rcs->head, "1.5");
    EXPECT_EQ(stored("1.5"), "rev 1.5\n");
    EXPECT_EQ(stored("1.4"), "d1 1\na1 1\nrev 1.4\n");
    // On the trunk, next leads from newer to older, the direction in which the reverse scripts are
    // applied.
    EXPECT_STREQ(vers("1.5")->next, "1.4");
    // The caller's lock went with the check-in.
    EXPECT_EQ(findnode(RCS_getlocks(rcs), "1.4"), nullptr);
}

TEST_F(CheckinTest, BranchesGetForwardScripts)
{
    trunk(4);
    EXPECT_EQ(checkin_new("rev 1.4\nbranch\n", "1.4.2"), "1.4.2.1");
    EXPECT_EQ(checkin_new("rev 1.4\nbranch 2\n", "1.4.2"), "1.4.2.2");
    reparse();
    // Branch scripts run forward from the branch point: 1.4 has one line, and "a1 1" appends one
    // line after it.
    EXPECT_EQ(stored("1.4.2.1"), "a1 1\nbranch\n");
    EXPECT_EQ(stored("1.4.2.2"), "d2 1\na2 1\nbranch 2\n");
    // On a branch, next leads from older to newer, the opposite of the trunk. The branch point's
    // list holds the first revision of the branch, from which the rest is reached.
    EXPECT_STREQ(vers("1.4.2.1")->next, "1.4.2.2");
    EXPECT_NE(findnode(vers("1.4")->branches, "1.4.2.1"), nullptr);
    EXPECT_STREQ(rcs->head, "1.4");
}

TEST_F(CheckinTest, LockInsideTheChainOpensABranch)
{
    trunk(4);
    ASSERT_EQ(RCS_lock(rcs, "1.2", 1), 0);
    // With no number given, the caller's lock picks the place. 1.2 already has 1.3 after it, so
    // the text cannot continue the trunk there and goes on a new branch, the first one being
    // number 2.
    EXPECT_EQ(checkin_new("b\n", nullptr), "1.2.2.1");
    ASSERT_EQ(checkin(rcs, "c\n", "1.2.4"), 0);
    ASSERT_EQ(RCS_lock(rcs, "1.2", 1), 0);
    // The new branch number is the highest one present plus one, not the next even number: with 2
    // and 4 there, it is 5.
    EXPECT_EQ(checkin_new("d\n", nullptr), "1.2.5.1");
    reparse();
    std::vector<std::string> order;
    for (Node *p = vers("1.2")->branches->list->next; p != vers("1.2")->branches->list; p = p->next)
        order.emplace_back(p->key);
    EXPECT_EQ(order, (std::vector<std::string>{"1.2.2.1", "1.2.4.1", "1.2.5.1"}));
    EXPECT_EQ(co(rcs, "1.2.5.1"), "d\n");
}

TEST_F(CheckinTest, BranchNumberGoesInOrder)
{
    trunk(2);
    // This order covers each place of insertion: into an empty list, in front of 6, between 2 and
    // 6, and at the end.
    for (const char *b : {"1.1.6", "1.1.2", "1.1.4", "1.1.8"})
        ASSERT_EQ(checkin(rcs, std::string(b) + "\n", b), 0);
    std::vector<std::string> order;
    for (Node *p = vers("1.1")->branches->list->next; p != vers("1.1")->branches->list; p = p->next)
        order.emplace_back(p->key);
    EXPECT_EQ(order, (std::vector<std::string>{"1.1.2.1", "1.1.4.1", "1.1.6.1", "1.1.8.1"}));
    // max_rev gives the highest branch number without a revision part, in a string the caller
    // frees. A revision without branches gives nullptr.
    char *m = max_rev(vers("1.1"));
    EXPECT_STREQ(m, "1.1.8");
    free(m);
    EXPECT_EQ(max_rev(vers("1.2")), nullptr);
}

TEST_F(CheckinTest, DefaultBranchIsContinued)
{
    trunk(2);
    ASSERT_EQ(checkin(rcs, "vendor 1\n", "1.1.1"), 0);
    RCS_setbranch(rcs, "1.1.1");
    // With no number and no lock, the default branch decides, so the check-in extends 1.1.1 and
    // the trunk head stays where it was.
    EXPECT_EQ(checkin_new("vendor 2\n", nullptr), "1.1.1.2");
    EXPECT_STREQ(rcs->head, "1.2");
}

TEST_F(CheckinTest, AnotherUsersLockRefuses)
{
    trunk(4);
    // The lock is taken under another name, then the user is switched back, so the check-in below
    // meets a lock that is not its own.
    ZUB_Username = const_cast<char *>("ann");
    ASSERT_EQ(RCS_lock(rcs, "1.4", 1), 0);
    ZUB_Username = user;
    std::string before = read_file(path);
    testing::internal::CaptureStderr();
    EXPECT_EQ(checkin(rcs, "x\n"), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "zub: " + path + ": revision 1.4 locked by ann\n");
    EXPECT_EQ(read_file(path), before);
    // A new branch opened by number goes ahead and leaves the lock.
    EXPECT_EQ(checkin_new("x\n", "1.4.2"), "1.4.2.1");
    Node *lock = findnode(RCS_getlocks(rcs), "1.4");
    ASSERT_NE(lock, nullptr);
    EXPECT_STREQ(static_cast<char *>(lock->data), "ann");
}

TEST_F(CheckinTest, FindlockOrTipRefusals)
{
    trunk(3);
    ASSERT_EQ(RCS_lock(rcs, "1.2", 1), 0);
    ASSERT_EQ(RCS_lock(rcs, "1.3", 1), 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(RCS_findlock_or_tip(rcs), nullptr);
    // The check-in fails through the same lookup, which is why the message is expected twice.
    EXPECT_EQ(checkin(rcs, "x\n"), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "zub: " + path + ": multiple revisions locked by tester; please specify one\n"
              "zub: " + path + ": multiple revisions locked by tester; please specify one\n");

    RCS_unlock(rcs, "1.2", 1);
    RCS_unlock(rcs, "1.3", 1);
    // RCS_lock refuses an absent revision, so a lock on 1.7 has to be put into the list by hand.
    Node *n = getnode();
    n->key = xstrdup("1.7");
    n->data = xstrdup("tester");
    addnode(RCS_getlocks(rcs), n);
    testing::internal::CaptureStderr();
    EXPECT_EQ(RCS_findlock_or_tip(rcs), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "zub: " + path + ": can't unlock nonexistent revision 1.7\n");
    // The stray lock is removed so that the next case depends on the default branch alone. That
    // branch, 1.3.2, has no revisions.
    delnode(n);

    RCS_setbranch(rcs, "1.3.2");
    testing::internal::CaptureStderr();
    EXPECT_EQ(RCS_findlock_or_tip(rcs), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "zub: RCS file `" + path + "' does not contain its default revision.\n");
}

TEST_F(CheckinTest, IdenticalTextStoresEmptyScript)
{
    trunk(2);
    // 1.3 repeats the text of 1.2, so the reverse script from 1.3 to 1.2 has nothing to do, and
    // neither has the forward script from 1.3 to 1.3.2.1. The records still exist: stored() would
    // give "(none)" otherwise.
    ASSERT_EQ(checkin(rcs, "rev 1.2\n"), 0);
    ASSERT_EQ(checkin(rcs, "rev 1.2\n", "1.3.2"), 0);
    reparse();
    EXPECT_EQ(stored("1.2"), "");
    EXPECT_EQ(stored("1.3.2.1"), "");
    EXPECT_EQ(co(rcs, "1.2"), "rev 1.2\n");
    EXPECT_EQ(co(rcs, "1.3"), "rev 1.2\n");
    EXPECT_EQ(co(rcs, "1.3.2.1"), "rev 1.2\n");
}

TEST_F(CheckinTest, MessagesAndWorkFile)
{
    trunk(1);
    std::string work = dir.write("f.c", "two\n");
    testing::internal::CaptureStdout();
    // With no flags the progress lines are printed and the work file is removed afterwards. The
    // log message has blanks on both sides to show which ones are kept.
    ASSERT_EQ(RCS_checkin(rcs, work.c_str(), "  log  \n\n", nullptr, 0, 0), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              path + "  <--  " + work + "\nnew revision: 1.2; previous revision: 1.1\ndone\n");
    EXPECT_FALSE(exists(work));

    // Without a work file name: the archive's name in the current directory.
    char *cwd = xgetwd();
    // The lookup of the work file goes by the current directory, so the test moves there and has
    // to move back.
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    dir.write("f.c", "three\n");
    testing::internal::CaptureStdout();
    ASSERT_EQ(RCS_checkin(rcs, nullptr, "", nullptr, 0, CHECKIN_QUIET | CHECKIN_KEEPFILE), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE(exists(dir.file("f.c")));
    ASSERT_EQ(chdir(cwd), 0);
    free(cwd);

    reparse();
    EXPECT_EQ(co(rcs, "1.3"), "three\n");
    std::string log;
    std::string text = read_file(path);
    // Trailing white space is cut from the log and one newline is kept, while leading blanks stay.
    // An empty log is replaced by a fixed text, as the next check shows.
    EXPECT_NE(text.find("\n1.2\nlog\n@  log\n@"), std::string::npos);
    EXPECT_NE(text.find("\n1.3\nlog\n@*** empty log message ***\n@"), std::string::npos);
}

TEST_F(CheckinTest, FirstCheckinMessages)
{
    path = empty_archive("g.c");
    rcs = parse(path);
    std::string work = dir.write("g.c", "one\n");
    testing::internal::CaptureStdout();
    // A first revision has no predecessor, so the message says "initial revision" and names no
    // previous one.
    ASSERT_EQ(RCS_checkin(rcs, work.c_str(), "m", nullptr, 0, CHECKIN_KEEPFILE), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              path + "  <--  " + work + "\ninitial revision: 1.1\ndone\n");
    EXPECT_TRUE(exists(work));
}

TEST_F(CheckinTest, DeadStateAndDates)
{
    trunk(1);
    std::string work = dir.write("w", "gone\n");
    // With CHECKIN_USETIME the date comes from the argument: 61 seconds past midnight gives
    // 00.01.01 at the end of the date.
    ASSERT_EQ(RCS_checkin(rcs, work.c_str(), "rm", nullptr, 946684800 + 61,
                          CHECKIN_DEAD | CHECKIN_QUIET | CHECKIN_USETIME | CHECKIN_KEEPFILE),
              0);
    // The second entry is the modification time, which CHECKIN_MODTIME uses as the revision's date
    // in place of the argument.
    struct timespec ts[2] = {{915148800, 0}, {915148800, 0}}; // 1999-01-01
    ASSERT_EQ(utimensat(AT_FDCWD, work.c_str(), ts, 0), 0);
    ASSERT_EQ(RCS_checkin(rcs, work.c_str(), "mod", "1.2.2", 0,
                          CHECKIN_QUIET | CHECKIN_MODTIME | CHECKIN_KEEPFILE),
              0);
    reparse();
    EXPECT_STREQ(vers("1.2")->state, "dead");
    EXPECT_TRUE(vers("1.2")->dead);
    EXPECT_STREQ(vers("1.2")->date, "2000.01.01.00.01.01");
    // The dead state is not inherited: a plain check-in on a branch of the dead revision is "Exp"
    // again.
    EXPECT_STREQ(vers("1.2.2.1")->state, "Exp");
    // Years before 2000 are stored with two digits, later ones with four, as 1.2 shows.
    EXPECT_STREQ(vers("1.2.2.1")->date, "99.01.01.00.00.00");
    EXPECT_STREQ(vers("1.2")->author, "tester");
}

TEST_F(CheckinTest, BinaryArchive)
{
    path = empty_archive("pic.gif");
    rcs = parse(path);
    RCS_setexpand(rcs, "b");
    // The bytes are picked to be awkward: a NUL, a carriage return, a byte above 127, the "@" that
    // the archive format has to double, and a keyword that must stay unexpanded. One text ends
    // without a newline, the other with one.
    static const char ra[] = "GIF\0\r\n\xff@@\n$Id$", rb[] = "GIF\0\r\n\xfe@\n$Id$\n";
    // The length is given because a plain C string would end at the NUL after "GIF". Subtracting
    // one drops just the terminator.
    std::string a(ra, sizeof ra - 1), b(rb, sizeof rb - 1);
    ASSERT_EQ(checkin(rcs, a), 0);
    ASSERT_EQ(checkin(rcs, b), 0);
    ASSERT_EQ(checkin(rcs, a, "1.1.2"), 0);
    reparse();
    EXPECT_STREQ(rcs->expand, "b");
    EXPECT_EQ(co(rcs, "1.1", nullptr), a);
    EXPECT_EQ(co(rcs, "1.2", nullptr), b);
    EXPECT_EQ(co(rcs, "1.1.2.1", nullptr), a);
}

} // namespace
