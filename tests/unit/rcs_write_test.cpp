// Writing archives: texts checked in on the trunk and on branches come back
// out unchanged, also after every kind of in-memory edit and its rewrite;
// the written layout; untouched archives are rewritten byte for byte.

#include "rcs_write_helpers.h"

#include <map>
#include <random>

using namespace rcswtest;

namespace {

// Texts that stress the storage: empty, no final newline, '@' at line
// starts and doubled, NUL bytes and high bytes, long lines.
const std::vector<std::string> tricky_texts = {
    "first line\nsecond line\n",
    "",
    "no final newline",
    "@ at the start\n@@ doubled\nmail a@b\n@",
    std::string("binary\0bytes\n\xff\xfe\x01", 16),
    "first line\nsecond line\n",
    std::string(10000, 'x') + "\n" + std::string(5000, '@'),
    "\n\n\n",
    "last\n",
};

// A test fills want through build_tree or its own check-ins, edits the archive in memory, writes
// it with RCS_rewrite and lets expect_all compare the file with want. A test that deletes
// revisions must take them out of want first, or the check-out of a missing revision fails.
class WriteTest : public RcsWriteTest {
protected:
    // rev -> text of every revision checked in so far
    std::map<std::string, std::string> want;

    // Works from the path, not from a node, so what is compared has really been written to disk.
    // It looks only at the revisions in want: a deleted revision still present in the file goes
    // unnoticed here and needs its own findnode check.
    void expect_all(const std::string &path)
    {
        RCSNode *rcs = parse(path);
        ASSERT_NE(rcs, nullptr);
        for (const auto &[rev, text] : want)
            EXPECT_EQ(co(rcs, rev.c_str()), text) << rev;
        freercsnode(&rcs);
        // And through the read buffer instead of a mapping.
        rcsbuf_mmap_disabled = 1;
        rcsbuf_map_min = 0;
        rcs = parse(path);
        for (const auto &[rev, text] : want)
            EXPECT_EQ(co(rcs, rev.c_str()), text) << rev << " (read mode)";
        freercsnode(&rcs);
        // Both switches are globals that outlive this call, so mapping has to be turned on again
        // for whatever the test parses next.
        rcsbuf_mmap_disabled = 0;
        rcsbuf_map_min = 0;
    }

    // A trunk of the tricky texts, a branch off 1.2 with them too, a
    // second branch off 1.2, and a branch off the branch.
    std::string build_tree()
    {
        std::string path = empty_archive("f.c");
        RCSNode *rcs = parse(path);
        // Nine texts give revisions 1.1 to 1.9. Each check-in makes its text the new head, so
        // every older text has to come back through the stored differences.
        for (size_t i = 0; i < tricky_texts.size(); ++i) {
            EXPECT_EQ(checkin(rcs, tricky_texts[i]), 0);
            want["1." + std::to_string(i + 1)] = tricky_texts[i];
        }
        for (size_t i = 0; i < tricky_texts.size(); ++i) {
            const std::string &t = tricky_texts[tricky_texts.size() - 1 - i];
            EXPECT_EQ(checkin(rcs, t, "1.2.2"), 0);
            want["1.2.2." + std::to_string(i + 1)] = t;
        }
        // The caller's lock on a revision inside a chain opens a branch there.
        EXPECT_EQ(RCS_lock(rcs, "1.2", 1), 0);
        EXPECT_EQ(checkin(rcs, "other branch\n"), 0);
        want["1.2.3.1"] = "other branch\n";
        EXPECT_EQ(RCS_lock(rcs, "1.2.2.3", 1), 0);
        EXPECT_EQ(checkin(rcs, "deeper\n@\n"), 0);
        want["1.2.2.3.2.1"] = "deeper\n@\n";
        // Naming the branch needs no lock and appends to its tip. The archive now holds 21
        // revisions: nine on the trunk, nine on 1.2.2, one on 1.2.3 and two on 1.2.2.3.2. The
        // tables further down are written against exactly this tree.
        EXPECT_EQ(checkin(rcs, "deeper still", "1.2.2.3.2"), 0);
        want["1.2.2.3.2.2"] = "deeper still";
        freercsnode(&rcs);
        return path;
    }
};

TEST_F(WriteTest, EveryRevisionComesBackOut)
{
    std::string path = build_tree();
    expect_all(path);
    RCSNode *rcs = parse(path);
    // The check-ins on branches come after 1.9 and must not move the head, which belongs to the
    // trunk.
    EXPECT_STREQ(rcs->head, "1.9");
    freercsnode(&rcs);
}

TEST_F(WriteTest, UntouchedRewriteIsByteIdentical)
{
    std::string path = build_tree();
    std::string before = read_file(path);
    // The second pass rewrites the output of the first, yet both are compared with the bytes taken
    // before the loop, so a small change in either mode cannot be hidden by the other.
    for (int readmode = 0; readmode < 2; ++readmode) {
        rcsbuf_mmap_disabled = readmode;
        rcsbuf_map_min = 0;
        RCSNode *rcs = parse(path);
        RCS_rewrite(rcs, nullptr, nullptr);
        freercsnode(&rcs);
        EXPECT_EQ(read_file(path), before) << "read mode " << readmode;
    }
    // The same from a header-only parse, straight from the cache.
    RCSNode *rcs = RCS_parsercsfile(path.c_str());
    RCS_rewrite(rcs, nullptr, nullptr);
    freercsnode(&rcs);
    EXPECT_EQ(read_file(path), before);
}

TEST_F(WriteTest, HandWrittenFixtureRewrittenUnchanged)
{
    // The rewrite works on a copy; the fixture itself is read again below as the expected result.
    std::string path = dir.write("canon.c,v", read_file(fixture("canonical.c,v")));
    RCSNode *rcs = parse(path);
    ASSERT_NE(rcs, nullptr);
    RCS_rewrite(rcs, nullptr, nullptr);
    freercsnode(&rcs);
    EXPECT_EQ(read_file(path), read_file(fixture("canonical.c,v")));
}

// The reader's hand-written archives, in whatever layout they use: a
// rewrite keeps every revision, and a second rewrite changes nothing more.
TEST_F(WriteTest, ReaderFixturesSurviveRewrites)
{
    for (const char *name : {"added.c,v", "branches.c,v", "ext.c,v", "trunk.c,v", "vendor.c,v",
                             "vendor_trunk.c,v", "y2k.c,v"}) {
        SCOPED_TRACE(name);
        std::string path = dir.write(name, read_file(std::string(ZUB_SOURCE_DIR) +
                                                     "/tests/fixtures/rcs/" + name));
        RCSNode *rcs = parse(path);
        ASSERT_NE(rcs, nullptr);
        std::map<std::string, std::string> texts;
        // Lists are circular with a header node that carries no entry: a walk starts at the
        // header's next and ends on reaching the header again. An empty list gives no turns at
        // all.
        for (Node *p = rcs->versions->list->next; p != rcs->versions->list; p = p->next)
            texts[p->key] = co(rcs, p->key);
        // symbols_data is null when there are no tags, and a std::string cannot be built from
        // null, so both sides of the later comparison turn null into an empty string.
        std::string symbols = rcs->symbols_data != nullptr ? rcs->symbols_data : "";
        RCS_rewrite(rcs, nullptr, nullptr);
        freercsnode(&rcs);
        // The first rewrite may bring a hand-made layout into the writer's own form, so bytes are
        // compared only from here on. Texts and symbols, by contrast, must already survive the
        // first one.
        std::string once = read_file(path);
        rcs = parse(path);
        for (const auto &[rev, text] : texts)
            EXPECT_EQ(co(rcs, rev.c_str()), text) << rev;
        EXPECT_EQ(rcs->symbols_data != nullptr ? rcs->symbols_data : "", symbols);
        RCS_rewrite(rcs, nullptr, nullptr);
        freercsnode(&rcs);
        EXPECT_EQ(read_file(path), once);
    }
}

// Each edit, then a rewrite: the edit shows in a fresh parse and every
// revision still checks out.
struct EditCase {
    const char *name;
    // A plain function pointer, so the lambdas cannot capture anything: an edit knows only the
    // node and must use revision numbers that build_tree is known to create.
    void (*edit)(RCSNode *);
    // Gets a node parsed from the rewritten file, not the one that was edited, so an edit that
    // stayed in memory fails here.
    void (*check)(RCSNode *);
};

const EditCase edit_cases[] = {
    {"new tags",
     [](RCSNode *rcs) {
         EXPECT_EQ(RCS_settag(rcs, "rel-1", "1.3"), 0);
         EXPECT_EQ(RCS_settag(rcs, "br", "1.2.0.2"), 0);
     },
     [](RCSNode *rcs) {
         EXPECT_EQ(std::string(rcs->symbols_data), "br:1.2.0.2\n\trel-1:1.3");
     }},
    {"moved and deleted tags",
     [](RCSNode *rcs) {
         RCS_settag(rcs, "a", "1.1");
         RCS_settag(rcs, "b", "1.2");
         // Setting an existing tag moves it instead of adding a second entry, so after b is
         // deleted the list is just a:1.4.
         RCS_settag(rcs, "a", "1.4");
         EXPECT_EQ(RCS_deltag(rcs, "b"), 0);
         // A tag that is not there gives 1 and leaves the others alone.
         EXPECT_EQ(RCS_deltag(rcs, "nope"), 1);
     },
     [](RCSNode *rcs) { EXPECT_EQ(std::string(rcs->symbols_data), "a:1.4"); }},
    {"default branch",
     [](RCSNode *rcs) { RCS_setbranch(rcs, "1.2.2"); },
     [](RCSNode *rcs) {
         EXPECT_STREQ(rcs->branch, "1.2.2");
         char *h = RCS_head(rcs);
         EXPECT_STREQ(h, "1.2.2.9");
         free(h);
     }},
    {"locks",
     [](RCSNode *rcs) {
         EXPECT_EQ(RCS_lock(rcs, "1.3", 1), 0);
         // A null revision locks the head, here 1.9. The check finds only these two locks, newest
         // first, which also shows that the check-ins in build_tree used up the locks they were
         // made with.
         EXPECT_EQ(RCS_lock(rcs, nullptr, 1), 0);
     },
     [](RCSNode *rcs) {
         EXPECT_EQ(std::string(rcs->locks_data), "tester:1.9\n\ttester:1.3");
         EXPECT_EQ(rcs->strict_locks, 1);
     }},
    {"access list",
     [](RCSNode *rcs) {
         RCS_addaccess(rcs, "ann");
         RCS_addaccess(rcs, "bob");
         // The repeated name is dropped, and names stay in the order they were added, unlike tags
         // and locks.
         RCS_addaccess(rcs, "ann");
     },
     [](RCSNode *rcs) { EXPECT_STREQ(rcs->access, "ann bob"); }},
    {"keyword mode",
     [](RCSNode *rcs) { RCS_setexpand(rcs, "b"); },
     [](RCSNode *rcs) { EXPECT_STREQ(rcs->expand, "b"); }},
};

TEST_F(WriteTest, EditsSurviveTheRewrite)
{
    std::string path = build_tree();
    std::string original = read_file(path);
    for (const EditCase &c : edit_cases) {
        SCOPED_TRACE(c.name);
        // Every case starts from the same bytes; without this the tags, locks and branch of one
        // case would still be there in the next one's check.
        write_file(path, original);
        RCSNode *rcs = parse(path);
        c.edit(rcs);
        RCS_rewrite(rcs, nullptr, nullptr);
        freercsnode(&rcs);
        rcs = parse(path);
        c.check(rcs);
        freercsnode(&rcs);
        expect_all(path);
    }
}

// Deleting ranges of revisions in each form; the survivors come back out.
struct DeleteCase {
    const char *tag1, *tag2;
    // Zero spares both named ends: 1.3 to 1.6 then removes only 1.5 and 1.4.
    int inclusive;
    std::vector<std::string> gone;
};

TEST_F(WriteTest, DeletionsKeepEverySurvivor)
{
    std::string path = build_tree();
    std::string original = read_file(path);
    // Each case erases its deleted revisions from want, so the complete map is kept aside and put
    // back along with the file.
    auto full = want;
    // gone: in the order of the walk, from the head down on the trunk.
    const DeleteCase cases[] = {
        {"1.3", "1.6", 1, {"1.6", "1.5", "1.4", "1.3"}},
        {"1.6", "1.3", 1, {"1.6", "1.5", "1.4", "1.3"}},
        {"1.3", "1.6", 0, {"1.5", "1.4"}},
        {"1.5", nullptr, 1, {"1.9", "1.8", "1.7", "1.6", "1.5"}},
        {nullptr, "1.2.2.2", 1, {"1.2.2.1", "1.2.2.2"}},
        {"1.2.2.5", nullptr, 1, {"1.2.2.5", "1.2.2.6", "1.2.2.7", "1.2.2.8", "1.2.2.9"}},
        {"1.2.2.8", "1.2.2.5", 0, {"1.2.2.6", "1.2.2.7"}},
        {"1.2.3.1", "1.2.3.1", 1, {"1.2.3.1"}},
        {"1.2.2.4", "1.2.2.4", 1, {"1.2.2.4"}},
        {"1.9", "1.9", 1, {"1.9"}},
        {"1.2.2.9", "1.2.2.9", 1, {"1.2.2.9"}},
        {nullptr, "1.2.2.3.2.1", 1, {"1.2.2.3.2.1"}},
        {"1.2.2.3.2.1", "1.2.2.3.2.2", 1, {"1.2.2.3.2.1", "1.2.2.3.2.2"}},
    };
    for (const DeleteCase &c : cases) {
        SCOPED_TRACE(std::string(c.tag1 ? c.tag1 : "") + ":" + (c.tag2 ? c.tag2 : "") +
                     (c.inclusive ? "" : " exclusive"));
        write_file(path, original);
        want = full;
        RCSNode *rcs = parse(path);
        testing::internal::CaptureStdout();
        int rc = RCS_delete_revs(rcs, c.tag1, c.tag2, c.inclusive);
        // The capture ends before the ASSERT below, which returns from the test on failure and
        // would otherwise leave stdout redirected.
        std::string out = testing::internal::GetCapturedStdout();
        ASSERT_EQ(rc, 0);
        std::string expected_out;
        for (const std::string &g : c.gone) {
            want.erase(g);
            expected_out += "deleting revision " + g + "\n";
        }
        // Printed in walk order, which is the order listed above.
        EXPECT_EQ(out, expected_out);
        // The deletion so far exists only in the parsed node; the file changes with this call.
        RCS_rewrite(rcs, nullptr, nullptr);
        freercsnode(&rcs);
        rcs = parse(path);
        for (const std::string &g : c.gone)
            EXPECT_EQ(findnode(rcs->versions, g.c_str()), nullptr) << g;
        freercsnode(&rcs);
        expect_all(path);
    }
}

TEST_F(WriteTest, DeletingHeadMakesTheNextOneHeadWithFullText)
{
    std::string path = build_tree();
    RCSNode *rcs = parse(path);
    testing::internal::CaptureStdout();
    // Open at the upper end, so 1.8 and 1.9 both go and 1.7, until now stored as a difference from
    // 1.8, has to be written out whole.
    ASSERT_EQ(RCS_delete_revs(rcs, "1.8", nullptr, 1), 0);
    testing::internal::GetCapturedStdout();
    RCS_rewrite(rcs, nullptr, nullptr);
    freercsnode(&rcs);
    rcs = parse(path);
    EXPECT_STREQ(rcs->head, "1.7");
    freercsnode(&rcs);
    want.erase("1.8");
    want.erase("1.9");
    expect_all(path);
    // The head's text stands in full right after the description.
    std::string text = read_file(path);
    // 1.7 is the seventh text, which begins with 10000 times 'x'. The pattern stops before its '@'
    // part, since those are doubled in the file.
    EXPECT_NE(text.find("@\n\n\n1.7\nlog\n@msg\n@\ntext\n@" + std::string(10000, 'x')),
              std::string::npos);
}

TEST_F(WriteTest, SecondRewriteOfTheSameNodeAfterDeletion)
{
    std::string path = build_tree();
    RCSNode *rcs = parse(path);
    testing::internal::CaptureStdout();
    ASSERT_EQ(RCS_delete_revs(rcs, "1.3", "1.4", 1), 0);
    testing::internal::GetCapturedStdout();
    RCS_rewrite(rcs, nullptr, nullptr);
    // The same node is edited and written again without a fresh parse. After the first rewrite it
    // must therefore describe the new file, in which the deleted texts are gone and the later ones
    // have moved.
    RCS_settag(rcs, "after", "1.5");
    RCS_rewrite(rcs, nullptr, nullptr);
    freercsnode(&rcs);
    want.erase("1.3");
    want.erase("1.4");
    expect_all(path);
}

TEST_F(WriteTest, AbandonRereadsTheFile)
{
    std::string path = build_tree();
    RCSNode *rcs = parse(path);
    RCS_settag(rcs, "gone", "1.1");
    RCS_addaccess(rcs, "zed");
    // Throws away both unsaved edits. The node returns to the state after a header-only parse, so
    // the access list and the tags checked below are those of the file.
    RCS_abandon(rcs);
    EXPECT_TRUE(rcs->flags & RCSNODE_HEADER_ONLY);
    EXPECT_EQ(RCS_getaccess(rcs), nullptr);
    EXPECT_EQ(findnode(RCS_symbols(rcs), "gone"), nullptr);
    // The deltas have to be read again on demand, as abandoning has dropped the node back to its
    // header.
    EXPECT_EQ(co(rcs, "1.2.2.3"), want["1.2.2.3"]);
    freercsnode(&rcs);
}

// The layout of written pieces, from a small archive edited in memory.
const char base_archive[] = "head\t1.1;\naccess;\nsymbols;\nlocks; strict;\ncomment\t@# @;\n\n\n"
                            "1.1\ndate\t2005.01.01.10.00.00;\tauthor joe;\tstate Exp;\nbranches;\n"
                            "next\t;\n\n\ndesc\n@@\n\n\n1.1\nlog\n@first\n@\ntext\n@one\n@\n";

struct LayoutCase {
    const char *name;
    void (*edit)(RCSNode *);
    const char *expected_admin; // everything before the first delta record
};

// All edits start from base_archive, which has the single revision 1.1, no tags, no access list,
// no locks and strict locking on.
const LayoutCase layout_cases[] = {
    {"untouched", [](RCSNode *) {}, "head\t1.1;\naccess;\nsymbols;\nlocks; strict;\ncomment\t@# @;\n\n"},
    {"tags one per line, newest first",
     [](RCSNode *rcs) {
         // Tags are written newest first, so old, set first, ends up second; the access list in
         // the next case keeps the order of adding.
         RCS_settag(rcs, "old", "1.1");
         RCS_settag(rcs, "new", "1.1");
     },
     "head\t1.1;\naccess;\nsymbols\n\tnew:1.1\n\told:1.1;\nlocks; strict;\ncomment\t@# @;\n\n"},
    {"access one per line",
     [](RCSNode *rcs) {
         RCS_addaccess(rcs, "ann");
         RCS_addaccess(rcs, "bob");
     },
     "head\t1.1;\naccess\n\tann\n\tbob;\nsymbols;\nlocks; strict;\ncomment\t@# @;\n\n"},
    {"lock", [](RCSNode *rcs) { RCS_lock(rcs, "1.1", 1); },
     "head\t1.1;\naccess;\nsymbols;\nlocks\n\ttester:1.1; strict;\ncomment\t@# @;\n\n"},
    {"no strict locking", [](RCSNode *rcs) { rcs->strict_locks = 0; },
     "head\t1.1;\naccess;\nsymbols;\nlocks;\ncomment\t@# @;\n\n"},
    {"default branch", [](RCSNode *rcs) { RCS_setbranch(rcs, "1.1.1"); },
     "head\t1.1;\nbranch\t1.1.1;\naccess;\nsymbols;\nlocks; strict;\ncomment\t@# @;\n\n"},
    {"mode b", [](RCSNode *rcs) { RCS_setexpand(rcs, "b"); },
     "head\t1.1;\naccess;\nsymbols;\nlocks; strict;\ncomment\t@# @;\nexpand\t@b@;\n\n"},
    {"mode kv is not written", [](RCSNode *rcs) { RCS_setexpand(rcs, "kv"); },
     "head\t1.1;\naccess;\nsymbols;\nlocks; strict;\ncomment\t@# @;\n\n"},
    {"comment with an at sign",
     [](RCSNode *rcs) {
         // The node owns this string on the heap, so the old one is freed and the new one must be
         // a heap copy that freercsnode can free.
         free(rcs->comment);
         // Written as @@@ @: the opening '@', the text's own '@' doubled, the blank, and the
         // closing '@'.
         rcs->comment = xstrdup("@ ");
     },
     "head\t1.1;\naccess;\nsymbols;\nlocks; strict;\ncomment\t@@@ @;\n\n"},
    {"no comment",
     [](RCSNode *rcs) {
         free(rcs->comment);
         // A null comment leaves out the whole line, not just its value.
         rcs->comment = nullptr;
     },
     "head\t1.1;\naccess;\nsymbols;\nlocks; strict;\n\n"},
    {"extension fields",
     [](RCSNode *rcs) {
         if (rcs->other == nullptr)
             rcs->other = getlist();
         // The expected text shows five treatments: a value made of digits and dots is put between
         // '@' signs, a plain word is bare, a null value leaves just the name, an RCSCMPFLD value
         // is copied as it stands, and a key starting with ';' is not written.
         for (auto [k, v, t] : {std::tuple<const char *, const char *, Ntype>{"num", "1.2.3", RCSFIELD},
                                {"word", "abc", RCSFIELD},
                                {"none", nullptr, RCSFIELD},
                                {"mixed", "x @y@ z", RCSCMPFLD},
                                {";add", "3", RCSFIELD}}) {
             Node *n = getnode();
             n->type = t;
             n->key = xstrdup(k);
             n->data = xstrdup(v);
             addnode(rcs->other, n);
         }
     },
     "head\t1.1;\naccess;\nsymbols;\nlocks; strict;\ncomment\t@# @;\n\nnum\t@1.2.3@;\nword\tabc;\n"
     "none\t;\nmixed\tx @y@ z;\n"},
};

TEST_F(WriteTest, AdministrativeSectionLayout)
{
    std::string path = dir.file("l.c,v");
    for (const LayoutCase &c : layout_cases) {
        SCOPED_TRACE(c.name);
        write_file(path, base_archive);
        RCSNode *rcs = parse(path);
        c.edit(rcs);
        RCS_rewrite(rcs, nullptr, nullptr);
        freercsnode(&rcs);
        std::string text = read_file(path);
        // The search matches the newline in front of 1.1, so of the three newlines ending the
        // section the expected text holds only the first two.
        EXPECT_EQ(text.substr(0, text.find("\n1.1\ndate")), c.expected_admin);
        // From the first delta record on, an edit of the administrative part must not change a
        // single byte.
        EXPECT_EQ(text.substr(text.find("\n1.1\ndate")),
                  std::string(base_archive).substr(std::string(base_archive).find("\n1.1\ndate")));
    }
}

TEST_F(WriteTest, DeltaAndTextLayout)
{
    std::string path = dir.file("l.c,v");
    write_file(path, base_archive);
    RCSNode *rcs = parse(path);
    free(rcs->desc);
    rcs->desc = xstrdup("no newline");
    // The check-in writes the file itself, including the changed description, so no RCS_rewrite
    // follows. Description and log message get the final newline they lack, but the text
    // "one\ntwo" must stay without one.
    ASSERT_EQ(checkin(rcs, "one\ntwo", nullptr, "log without newline"), 0);
    freercsnode(&rcs);
    std::string text = read_file(path);
    size_t d = text.find("\n1.2\ndate\t");
    ASSERT_NE(d, std::string::npos);
    std::string rec = text.substr(d);
    // date;<tab>author x;<tab>state Exp; then branches and next.
    EXPECT_TRUE(rec.find(";\tauthor tester;\tstate Exp;\nbranches;\nnext\t1.1;\n\n1.1\n") !=
                std::string::npos)
        << rec;
    EXPECT_NE(text.find("\n\ndesc\n@no newline\n@\n"), std::string::npos);
    EXPECT_NE(text.find("\n\n1.2\nlog\n@log without newline\n@\ntext\n@one\ntwo@\n"),
              std::string::npos);
    EXPECT_NE(text.find("\n\n1.1\nlog\n@first\n@\ntext\n@d2 1\n@\n"), std::string::npos);
    // The rest of the old file after its last text (one newline) is kept.
    EXPECT_EQ(text.substr(text.size() - 3), "@\n\n");
}

TEST_F(WriteTest, RawSymbolsWrittenBackAsRead)
{
    // The 8 is the length of "symbols;", the piece being replaced.
    std::string path = dir.write("s.c,v", std::string(base_archive).replace(
                                              std::string(base_archive).find("symbols;"), 8,
                                              "symbols a:1.1   b:1.1;"));
    RCSNode *rcs = parse(path);
    RCS_rewrite(rcs, nullptr, nullptr);
    freercsnode(&rcs);
    // Only the start of the list gets the writer's newline and tab. The three blanks between the
    // tags stay, because nothing here asked for the tags as a list and the raw text is written
    // back.
    EXPECT_NE(read_file(path).find("symbols\n\ta:1.1   b:1.1;\n"), std::string::npos);
}

TEST_F(WriteTest, EmptyArchiveHeadLine)
{
    std::string path = empty_archive("e.c", "about e\n");
    RCSNode *rcs = parse(path);
    RCS_rewrite(rcs, nullptr, nullptr);
    freercsnode(&rcs);
    // No delta records; the new archive's "@\n\n\n" after the description
    // loses one of its newlines.
    EXPECT_EQ(read_file(path), "head\t;\naccess;\nsymbols;\nlocks; strict;\ncomment\t@ * @;\n\n\n\n"
                               "desc\n@about e\n@\n\n\n");
}

} // namespace

namespace {

// Each rewrite that reaches the last delta text copies what follows its
// closing '@' after the newline it writes itself, less one newline when
// there are three: the tail grows to three newlines and then stays, however
// often the last text is rewritten (here by branch check-ins off 1.1, whose
// texts go after 1.1's).
TEST_F(WriteTest, TrailingNewlinesStopGrowingAtThree)
{
    for (int readmode = 0; readmode < 2; ++readmode) {
        SCOPED_TRACE(readmode);
        rcsbuf_mmap_disabled = readmode;
        rcsbuf_map_min = 0;
        std::string path = empty_archive("tail" + std::to_string(readmode) + ".c");
        RCSNode *rcs = parse(path);
        ASSERT_EQ(checkin(rcs, "one\n"), 0);
        freercsnode(&rcs);
        std::vector<size_t> tails;
        for (int i = 0; i < 5; ++i) {
            rcs = parse(path);
            ASSERT_EQ(checkin(rcs, "b" + std::to_string(i) + "\n", "1.1.2"), 0);
            freercsnode(&rcs);
            std::string text = read_file(path);
            // Length minus one minus the position of the last other character gives the number of
            // final newlines: for "@\n\n" that is 3 - 1 - 0 = 2.
            tails.push_back(text.size() - 1 - text.find_last_not_of('\n'));
        }
        // From a tail of two the next rewrite makes 1 + 2 = 3; from three it makes 1 + 3 - 1 = 3,
        // and so it stays.
        EXPECT_EQ(tails, (std::vector<size_t>{2, 3, 3, 3, 3}));
        rcs = parse(path);
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(co(rcs, ("1.1.2." + std::to_string(i + 1)).c_str()),
                      "b" + std::to_string(i) + "\n");
        freercsnode(&rcs);
    }
}

// Random histories of short texts (missing final newlines, '@' lines, NUL
// bytes, empty texts) on the trunk and two branches, then random deletions
// in every range form: whatever survives checks out as it went in.
std::string random_text(std::mt19937 &rnd)
{
    // The last entry gives its length, as the NUL at its start would otherwise end it at once. The
    // number of entries must agree with the modulus used below.
    static const std::string lines[] = {"a", "b", "c", "@", "@@", "", "x y", "\r",
                                        std::string("\0z", 2)};
    std::string s;
    // Zero to eleven lines; zero gives an empty text.
    int n = static_cast<int>(rnd() % 12);
    for (int i = 0; i < n; ++i) {
        s += lines[rnd() % 9];
        // Every line but the last is ended; the last one is left open in about one text of three.
        if (i + 1 < n || rnd() % 3 != 0)
            s += "\n";
    }
    return s;
}

TEST_F(WriteTest, RandomHistoriesAndDeletionsRoundTrip)
{
    // The seed is fixed and the generator's sequence is laid down by the standard, so a failing
    // round can be repeated.
    std::mt19937 rnd(12345);
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE(round);
        want.clear();
        std::string path = empty_archive("r" + std::to_string(round) + ".c");
        RCSNode *rcs = parse(path);
        for (int i = 0; i < 15; ++i) {
            std::string t = random_text(rnd);
            unsigned kind = static_cast<unsigned>(rnd() % 3);
            // The first check-in must go to the trunk, since 1.1 has to exist before a branch can
            // start from it.
            const char *rev = i == 0 || kind == 0 ? nullptr : kind == 1 ? "1.1.2" : "1.2.2";
            // The third character tells the branches apart: it is '2' in "1.2.2" and '1' in
            // "1.1.2". As long as 1.2 does not exist, the text goes to the trunk instead.
            if (rev != nullptr && rev[2] == '2' && findnode(rcs->versions, "1.2") == nullptr)
                rev = nullptr;
            ASSERT_EQ(checkin(rcs, t, rev), 0);
            // Asks the archive which number the text got: the head for the trunk, the tip for a
            // branch. The head is copied so that both cases can be freed alike.
            char *r = rev == nullptr ? xstrdup(rcs->head) : RCS_getbranch(rcs, rev, 1);
            want[r] = t;
            free(r);
            // Mixes check-ins on a node that has just written the file with check-ins on a fresh
            // parse.
            if (rnd() % 4 == 0) {
                freercsnode(&rcs);
                rcs = parse(path);
            }
        }
        freercsnode(&rcs);
        expect_all(path);

        std::string original = read_file(path);
        auto full = want;
        rcs = parse(path);
        std::string head = rcs->head;
        freercsnode(&rcs);
        std::vector<std::string> revs;
        for (const auto &entry : full)
            revs.push_back(entry.first);
        for (int d = 0; d < 12; ++d) {
            write_file(path, original);
            const std::string &a = revs[rnd() % revs.size()];
            const std::string &b = revs[rnd() % revs.size()];
            // Forms 0 and 1 name both ends, 2 leaves out the first and 3 the second.
            unsigned form = rnd() % 4;
            const char *t1 = form == 2 ? nullptr : a.c_str();
            const char *t2 = form == 3 ? nullptr : b.c_str();
            int inclusive = static_cast<int>(rnd() % 2);
            // Ranges that would take the whole trunk are fatal; leave them.
            bool ends_are_head_and_first =
                (a == head && b == "1.1") || (a == "1.1" && b == head);
            // Besides the two named ends, an open range starting at 1.1 or ending at the head is
            // passed over too, whether inclusive or not.
            if ((t2 == nullptr && a == "1.1") || (t1 == nullptr && b == head) ||
                (inclusive && form < 2 && ends_are_head_and_first))
                continue;
            SCOPED_TRACE(std::string(t1 ? t1 : "") + (inclusive ? ":" : "::") + (t2 ? t2 : ""));
            rcs = parse(path);
            testing::internal::CaptureStdout();
            testing::internal::CaptureStderr();
            int rc = RCS_delete_revs(rcs, t1, t2, inclusive);
            testing::internal::GetCapturedStdout();
            testing::internal::GetCapturedStderr();
            // The random ends may not form a range at all, for instance when they lie on different
            // branches. A refusal is accepted, and the file then stays as restored above.
            if (rc == 0)
                RCS_rewrite(rcs, nullptr, nullptr);
            // The expected survivors are taken from the node's own outdated marks, so this must
            // come before it is freed. The loop thus checks the texts of survivors; which
            // revisions a range covers is checked by the fixed cases earlier.
            want.clear();
            for (Node *p = rcs->versions->list->next; p != rcs->versions->list; p = p->next)
                if (!static_cast<RCSVers *>(p->data)->outdated)
                    want[p->key] = full[p->key];
            freercsnode(&rcs);
            expect_all(path);
        }
    }
}

} // namespace
