// In-memory edits: tags, the default branch, locks and the access list with
// their messages, and the deletion of revision ranges in every form.

#include "rcs_write_helpers.h"

#include <algorithm>

using namespace rcswtest;

namespace {

// Tests change tags, locks, access names or the default branch on the node in memory, or delete
// ranges through del(), which writes the archive and reads it back. The trunk grows by one line
// per revision, so text_of(k) gives the exact text expected of 1.k, and a badly repaired script
// shows up at once. Edits reach the file only through a rewrite, which is why refused deletions
// can be checked by comparing the file's bytes. Messages are part of the contract and are captured
// around the calls.
class EditTest : public RcsWriteTest {
protected:
    std::string path;
    RCSNode *rcs = nullptr;

    // The trunk 1.1 to 1.n, "line k" added by each revision 1.k.
    void trunk(int n)
    {
        // The old node and file are dropped first, so a test can call this again at any point to
        // start over.
        freercsnode(&rcs);
        unlink(dir.file("f.c,v").c_str());
        path = empty_archive("f.c");
        rcs = parse(path);
        std::string text;
        for (int i = 1; i <= n; ++i) {
            text += "line " + std::to_string(i) + "\n";
            ASSERT_EQ(checkin(rcs, text), 0);
        }
    }
    static std::string text_of(int k)
    {
        std::string t;
        for (int i = 1; i <= k; ++i)
            t += "line " + std::to_string(i) + "\n";
        return t;
    }
    void TearDown() override
    {
        freercsnode(&rcs);
        ZUB_Username = user;
        RcsWriteTest::TearDown();
    }
    RCSVers *vers(const char *rev)
    {
        Node *p = findnode(rcs->versions, rev);
        return p == nullptr ? nullptr : static_cast<RCSVers *>(p->data);
    }
    std::vector<std::string> symbols()
    {
        std::vector<std::string> v;
        List *l = RCS_symbols(rcs);
        // Entries come out as "name:revision" in list order, so callers can also check where a new
        // tag was put. No symbol list gives an empty result.
        if (l != nullptr)
            for (Node *p = l->list->next; p != l->list; p = p->next)
                v.push_back(std::string(p->key) + ":" + static_cast<char *>(p->data));
        return v;
    }
    // Deletes, capturing what is printed; rewrites and reads back.
    int del(const char *t1, const char *t2, int inclusive, std::string *out)
    {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        // The two streams are captured apart and joined with standard output first, so the result
        // does not tell how their lines were mixed.
        int rc = RCS_delete_revs(rcs, t1, t2, inclusive);
        *out = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
        // A refused deletion writes nothing and keeps the node in memory. After a successful one
        // the node is new, and pointers from vers() taken before are dead.
        if (rc == 0) {
            RCS_rewrite(rcs, nullptr, nullptr);
            freercsnode(&rcs);
            rcs = parse(path);
        }
        return rc;
    }
    std::vector<std::string> revisions()
    {
        std::vector<std::string> v;
        for (Node *p = rcs->versions->list->next; p != rcs->versions->list; p = p->next)
            v.emplace_back(p->key);
        // Sorted as strings, which would put 1.10 before 1.2. The revisions used here have single
        // digits, so the order is the numeric one.
        std::sort(v.begin(), v.end());
        return v;
    }
};

TEST_F(EditTest, Tags)
{
    trunk(2);
    EXPECT_EQ(RCS_settag(rcs, "a", "1.1"), 0);
    EXPECT_EQ(RCS_settag(rcs, "b", nullptr), 0);
    // Setting an existing tag moves it in place: "a" goes from 1.1 to 1.2 but stays behind "b".
    // New tags go to the front. Without a revision, "b" took the head, 1.2.
    EXPECT_EQ(RCS_settag(rcs, "a", "1.2"), 0);
    EXPECT_EQ(symbols(), (std::vector<std::string>{"b:1.2", "a:1.2"}));
    for (const char *reserved : {"BASE", "HEAD"}) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(RCS_settag(rcs, reserved, "1.1"), 1);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  std::string("zub: Attempt to add reserved tag name ") + reserved + "\n");
    }
    RCS_setbranch(rcs, "1.2.2");
    // With a default branch and no revision given, the tag gets the branch number itself, even
    // though 1.2.2 has no revisions yet.
    EXPECT_EQ(RCS_settag(rcs, "c", nullptr), 0);
    EXPECT_EQ(symbols().front(), "c:1.2.2");
    EXPECT_EQ(RCS_deltag(rcs, "a"), 0);
    EXPECT_EQ(RCS_deltag(rcs, "a"), 1);
    EXPECT_EQ(symbols(), (std::vector<std::string>{"c:1.2.2", "b:1.2"}));
}

TEST_F(EditTest, DefaultBranch)
{
    trunk(1);
    RCS_setbranch(rcs, "1.1.1");
    EXPECT_STREQ(rcs->branch, "1.1.1");
    // Setting the same branch again has to leave the value intact. An empty string and nullptr
    // both clear it.
    RCS_setbranch(rcs, "1.1.1");
    EXPECT_STREQ(rcs->branch, "1.1.1");
    RCS_setbranch(rcs, "");
    EXPECT_EQ(rcs->branch, nullptr);
    RCS_setbranch(rcs, "1.1.3");
    RCS_setbranch(rcs, nullptr);
    EXPECT_EQ(rcs->branch, nullptr);
}

TEST_F(EditTest, LockAndUnlock)
{
    trunk(3);
    testing::internal::CaptureStdout();
    EXPECT_EQ(RCS_lock(rcs, "1.2", 0), 0);
    // Locking again what the caller already holds succeeds but prints nothing, so one line is
    // expected for two calls.
    EXPECT_EQ(RCS_lock(rcs, "1.2", 0), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "1.2 locked\n");
    testing::internal::CaptureStderr();
    EXPECT_EQ(RCS_lock(rcs, "1.9", 0), 1);
    // The last argument is the quiet flag: this failure returns 1 without a message, so just the
    // one for 1.9 is expected.
    EXPECT_EQ(RCS_lock(rcs, "nosuchtag", 1), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "zub: " + path + ": revision 1.9 absent\n");
    // The change of user happens in the child process, so the parent goes on as "tester".
    EXPECT_EXIT(
        {
            ZUB_Username = const_cast<char *>("ann");
            RCS_lock(rcs, "1.2", 1);
        },
        testing::ExitedWithCode(1), "Revision 1.2 is already locked by tester");

    testing::internal::CaptureStdout();
    // Without a revision the caller's single lock is meant. With none left the next call still
    // returns 0, and with two locks, further down, the choice is refused.
    EXPECT_EQ(RCS_unlock(rcs, nullptr, 0), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "1.2 unlocked\n");
    testing::internal::CaptureStderr();
    EXPECT_EQ(RCS_unlock(rcs, nullptr, 0), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "No locks are set for tester.\n");

    RCS_lock(rcs, "1.1", 1);
    RCS_lock(rcs, "1.3", 1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(RCS_unlock(rcs, nullptr, 0), 1);
    // The quiet flag does not silence this one: unlocking an absent revision is reported all the
    // same.
    EXPECT_EQ(RCS_unlock(rcs, "1.7", 1), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "zub: " + path + ": multiple revisions locked by tester; please specify one\n"
              "zub: " + path + ": revision 1.7 absent\n");

    // Another user breaks the caller's lock, with a message, and succeeds.
    ZUB_Username = const_cast<char *>("ann");
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(RCS_unlock(rcs, "1.3", 0), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "zub: " + path + ": revision 1.3 locked by tester; breaking lock\n");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "1.3 unlocked\n");
    EXPECT_EQ(RCS_unlock(rcs, "1.2", 0), 0); // no lock: nothing
    ZUB_Username = user;
    // The locks are written out and read back as text. 1.2 was released first and 1.3 was broken
    // by "ann", so 1.1 is what remains.
    RCS_rewrite(rcs, nullptr, nullptr);
    freercsnode(&rcs);
    rcs = parse(path);
    EXPECT_STREQ(rcs->locks_data, "tester:1.1");
}

TEST_F(EditTest, UnlockWithoutLocksOrRevisions)
{
    path = empty_archive("e.c");
    rcs = parse(path);
    testing::internal::CaptureStderr();
    EXPECT_EQ(RCS_unlock(rcs, nullptr, 0), 0);
    // The quiet call adds no second message, and both count as success because there is nothing to
    // unlock.
    EXPECT_EQ(RCS_unlock(rcs, nullptr, 1), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "can't unlock an empty tree\n");
    testing::internal::CaptureStderr();
    // Locking differs from unlocking here: with no revision to lock it fails, and the missing
    // number is shown as HEAD.
    EXPECT_EQ(RCS_lock(rcs, nullptr, 0), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "zub: " + path + ": revision HEAD absent\n");
    // This swaps rcs over to a new archive, f.c, with one revision and no locks.
    trunk(1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(RCS_unlock(rcs, nullptr, 0), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "No locks are set.\n");
}

TEST_F(EditTest, AccessList)
{
    trunk(1);
    EXPECT_EQ(RCS_getaccess(rcs), nullptr);
    RCS_addaccess(rcs, "ann");
    RCS_addaccess(rcs, "bob");
    RCS_addaccess(rcs, "cid");
    // A name already on the list is not added twice. "an" is added although "ann" begins with it,
    // so names are compared whole.
    RCS_addaccess(rcs, "ann");
    RCS_addaccess(rcs, "an");
    EXPECT_STREQ(RCS_getaccess(rcs), "ann bob cid an");
    RCS_delaccess(rcs, "an");
    RCS_delaccess(rcs, "bob");
    // Removed names leave their blanks behind in the string: two where "bob" stood and one at the
    // end. The rewrite below still puts out just the two names.
    EXPECT_STREQ(RCS_getaccess(rcs), "ann  cid ");
    RCS_delaccess(rcs, "zed");
    EXPECT_STREQ(RCS_getaccess(rcs), "ann  cid ");
    RCS_rewrite(rcs, nullptr, nullptr);
    EXPECT_NE(read_file(path).find("access\n\tann\n\tcid;\n"), std::string::npos);
    // nullptr removes the whole list, which then reads as nullptr, as it did at the start, and not
    // as an empty string.
    RCS_delaccess(rcs, nullptr);
    EXPECT_EQ(RCS_getaccess(rcs), nullptr);
}

TEST_F(EditTest, MagicTagFinder)
{
    Node n{};
    char v1[] = "1.4.0.2", v2[] = "1.4.2", v3[] = "1.4.0.2.1", r[] = "1.4";
    n.data = v1;
    EXPECT_EQ(findmagictag(&n, r), 1);
    n.data = v2;
    EXPECT_EQ(findmagictag(&n, r), 0);
    n.data = v3;
    EXPECT_EQ(findmagictag(&n, r), 0);
    char r2[] = "1.4.0";
    n.data = v1;
    EXPECT_EQ(findmagictag(&n, r2), 0);
}

// Ranges on the trunk 1.1-1.5 of one added line per revision.
struct RangeCase {
    const char *t1, *t2;
    int inclusive;
    const char *printed;
    std::vector<std::string> left;
    const char *head;
};

TEST_F(EditTest, TrunkRanges)
{
    // The ends may come in either order, and the messages run from newer to older in both.
    // Exclusive 1.2 to 1.3 has nothing between its ends and still succeeds. Where 1.5 goes, the
    // head moves down, and the revision that takes its place has to become a full text.
    const RangeCase cases[] = {
        {"1.2", "1.4", 1, "deleting revision 1.4\ndeleting revision 1.3\ndeleting revision 1.2\n",
         {"1.1", "1.5"}, "1.5"},
        {"1.4", "1.2", 1, "deleting revision 1.4\ndeleting revision 1.3\ndeleting revision 1.2\n",
         {"1.1", "1.5"}, "1.5"},
        {"1.2", "1.4", 0, "deleting revision 1.3\n", {"1.1", "1.2", "1.4", "1.5"}, "1.5"},
        {"1.2", "1.3", 0, "", {"1.1", "1.2", "1.3", "1.4", "1.5"}, "1.5"},
        {"1.3", nullptr, 1, "deleting revision 1.5\ndeleting revision 1.4\ndeleting revision 1.3\n",
         {"1.1", "1.2"}, "1.2"},
        {nullptr, "1.2", 1, "deleting revision 1.2\ndeleting revision 1.1\n",
         {"1.3", "1.4", "1.5"}, "1.5"},
        {"1.5", "1.5", 1, "deleting revision 1.5\n", {"1.1", "1.2", "1.3", "1.4"}, "1.4"},
        {"1.1", "1.1", 1, "deleting revision 1.1\n", {"1.2", "1.3", "1.4", "1.5"}, "1.5"},
        {"1.5", "1.3", 0, "deleting revision 1.4\n", {"1.1", "1.2", "1.3", "1.5"}, "1.5"},
    };
    for (const RangeCase &c : cases) {
        SCOPED_TRACE(std::string(c.t1 ? c.t1 : "") + (c.inclusive ? ":" : "::") +
                     (c.t2 ? c.t2 : ""));
        trunk(5);
        std::string out;
        ASSERT_EQ(del(c.t1, c.t2, c.inclusive, &out), 0) << out;
        EXPECT_EQ(out, c.printed);
        EXPECT_EQ(revisions(), c.left);
        EXPECT_STREQ(rcs->head, c.head);
        // Skipping "1." leaves the number of lines to expect: "1.4" gives 4. Checking every
        // survivor catches a script that still builds on a deleted neighbour.
        for (const std::string &r : c.left)
            EXPECT_EQ(co(rcs, r.c_str()), text_of(atoi(r.c_str() + 2))) << r;
        unlink(path.c_str());
    }
}

TEST_F(EditTest, RepairedScriptRunsFromTheRevisionBefore)
{
    trunk(5);
    std::string out;
    ASSERT_EQ(del("1.2", "1.4", 1, &out), 0);
    EXPECT_STREQ(vers("1.5")->next, "1.1");
    // 1.1 is now stored as the reverse script from 1.5.
    std::string text = read_file(path);
    EXPECT_NE(text.find("\n\n1.1\nlog\n@msg\n@\ntext\n@d2 4\n@"), std::string::npos);
}

TEST_F(EditTest, Refusals)
{
    struct Case {
        const char *t1, *t2;
        int inclusive;
        // Prepares the node after trunk(), or is nullptr when the refusal needs no lock or tag.
        void (*setup)(RCSNode *);
        std::string message; // after "zub: PATH: " unless it starts with '!'
    };
    const Case cases[] = {
        {"1.9", nullptr, 1, nullptr, "Revision 1.9 doesn't exist."},
        {"1.2", "nosuch", 1, nullptr, "Revision nosuch doesn't exist."},
        {"1.2", "1.4", 1, [](RCSNode *r) { RCS_lock(r, "1.3", 1); },
         "can't remove locked revision 1.3"},
        {"1.2", "1.4", 0, [](RCSNode *r) { RCS_settag(r, "t", "1.3"); },
         "!cannot remove revision 1.3 because it has tags"},
        {"1.2", "1.4", 0, [](RCSNode *r) { RCS_settag(r, "br", "1.3.0.2"); },
         "!cannot remove revision 1.3 because it has tags"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        trunk(5);
        if (c.setup != nullptr)
            c.setup(rcs);
        // Read after the setup, so that the comparison covers the refused deletion alone.
        std::string before = read_file(path);
        std::string out;
        EXPECT_EQ(del(c.t1, c.t2, c.inclusive, &out), 1);
        std::string msg = c.message[0] == '!' ? "zub: " + c.message.substr(1)
                                              : "zub: " + path + ": " + c.message;
        EXPECT_NE(out.find(msg + "\n"), std::string::npos) << out;
        EXPECT_EQ(read_file(path), before);
        // On a refusal del() does not read the file again, so this counts the revisions in the
        // node that was worked on.
        EXPECT_EQ(revisions().size(), 5u);
        unlink(path.c_str());
    }
}

TEST_F(EditTest, TaggedRevisionInInclusiveRangeIsDeleted)
{
    trunk(5);
    RCS_settag(rcs, "t", "1.3");
    std::string out;
    // Unlike in an exclusive range, a tag does not protect the revision here. The tag itself stays
    // in the symbols, although its revision is gone.
    ASSERT_EQ(del("1.3", "1.3", 1, &out), 0);
    EXPECT_EQ(findnode(rcs->versions, "1.3"), nullptr);
    EXPECT_NE(findnode(RCS_symbols(rcs), "t"), nullptr);
}

TEST_F(EditTest, DeletingEverythingIsFatal)
{
    trunk(5);
    // An open range from the first revision takes in the whole trunk, and so does naming the
    // single revision of a one-revision archive below. Both end the program.
    EXPECT_EXIT(
        {
            testing::internal::CaptureStdout();
            RCS_delete_revs(rcs, "1.1", nullptr, 1);
        },
        testing::ExitedWithCode(1), "attempt to delete all revisions");
    trunk(1);
    EXPECT_EXIT(RCS_delete_revs(rcs, "1.1", "1.1", 1), testing::ExitedWithCode(1),
                "attempt to delete all revisions");
}

TEST_F(EditTest, Branches)
{
    trunk(3);
    ASSERT_EQ(checkin(rcs, text_of(2) + "b1\n", "1.2.2"), 0);
    ASSERT_EQ(checkin(rcs, text_of(2) + "b1\nb2\n", "1.2.2"), 0);
    ASSERT_EQ(checkin(rcs, text_of(2) + "b1\nb2\nb3\n", "1.2.2"), 0);
    ASSERT_EQ(checkin(rcs, "other\n", "1.2.4"), 0);
    // Each group of deletions below starts from these bytes, which hold seven revisions: three on
    // the trunk, three on 1.2.2 and one on 1.2.4.
    std::string original = read_file(path);
    std::string out;

    // The branch's first revision: the branch point's entry moves on.
    ASSERT_EQ(del("1.2.2.1", "1.2.2.1", 1, &out), 0);
    EXPECT_EQ(out, "deleting revision 1.2.2.1\n");
    EXPECT_NE(findnode(vers("1.2")->branches, "1.2.2.2"), nullptr);
    EXPECT_EQ(findnode(vers("1.2")->branches, "1.2.2.1"), nullptr);
    EXPECT_EQ(co(rcs, "1.2.2.2"), text_of(2) + "b1\nb2\n");
    EXPECT_EQ(co(rcs, "1.2.4.1"), "other\n");

    // The whole branch: the entry goes.
    write_file(path, original);
    // Writing the file is not enough: the node still describes the archive after the deletion and
    // has to be read again.
    freercsnode(&rcs);
    rcs = parse(path);
    // An open start means the first revision of the branch that the other end is on. On a branch
    // the messages run from older to newer, following next.
    ASSERT_EQ(del(nullptr, "1.2.2.3", 1, &out), 0);
    EXPECT_EQ(out, "deleting revision 1.2.2.1\ndeleting revision 1.2.2.2\ndeleting revision 1.2.2.3\n");
    EXPECT_EQ(findnode(vers("1.2")->branches, "1.2.2.1"), nullptr);
    EXPECT_NE(findnode(vers("1.2")->branches, "1.2.4.1"), nullptr);
    EXPECT_EQ(co(rcs, "1.2.4.1"), "other\n");

    // A branch point, and a range over two branches.
    write_file(path, original);
    freercsnode(&rcs);
    rcs = parse(path);
    // Other revisions are built on 1.2 through its branches, so it cannot go while they exist.
    ASSERT_EQ(del("1.2", "1.2", 1, &out), 1);
    EXPECT_EQ(out, "zub: " + path + ": can't remove branch point 1.2\n");
    ASSERT_EQ(del("1.2.2.3", "1.2.4.1", 1, &out), 1);
    EXPECT_NE(out.find("zub: " + path + ": invalid revision range 1.2.2.3:1.2.4.1\n"),
              std::string::npos);
    // The same pair of ends is no error when exclusive: the call succeeds and all seven revisions
    // are left.
    EXPECT_EQ(del("1.2.2.3", "1.2.4.1", 0, &out), 0);
    EXPECT_EQ(revisions().size(), 7u);

    // The end of a branch, exclusive from its second revision.
    ASSERT_EQ(del("1.2.2.1", nullptr, 0, &out), 0);
    EXPECT_EQ(out, "deleting revision 1.2.2.2\ndeleting revision 1.2.2.3\n");
    EXPECT_EQ(vers("1.2.2.1")->next, nullptr);
    EXPECT_EQ(co(rcs, "1.2.2.1"), text_of(2) + "b1\n");
}

TEST_F(EditTest, TrunkRangeWithADefaultBranch)
{
    trunk(4);
    ASSERT_EQ(checkin(rcs, "vendor\n", "1.1.1"), 0);
    // With a default branch set, the deletion must still follow the trunk from its head, 1.4, to
    // find 1.2 and 1.3.
    RCS_setbranch(rcs, "1.1.1");
    std::string out;
    ASSERT_EQ(del("1.2", "1.3", 1, &out), 0) << out;
    EXPECT_EQ(revisions(), (std::vector<std::string>{"1.1", "1.1.1.1", "1.4"}));
    EXPECT_EQ(co(rcs, "1.1"), text_of(1));
    EXPECT_EQ(co(rcs, "1.1.1.1"), "vendor\n");
}

} // namespace
