// The log command's reading of -r and -d arguments and the resolution of
// -r items against an archive: the forms of an item, the comparison of
// revision numbers by fields, and the split of a range that leaves its
// branch.

#include "log_int.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "error.h"
#include "getdate.h"
#include "globals.h"

namespace {

// Checks how revision and date arguments of log become linked lists, and how revision items are
// then resolved to number ranges in an archive. Item is the expected outcome of one parsed item,
// where a null end means an open one. The parser's tests walk and free the lists themselves, while
// the ExpandRevlist fixture chains parsing and resolving and turns the result into short strings
// to compare.
struct Item {
    const char *first, *last;
    int branchhead, inclusive;
};

// Keeps a null pointer distinct from an empty string, and avoids building a std::string from null,
// which is undefined.
std::string str(const char *s) { return s == nullptr ? "(null)" : s; }

TEST(LogParseRevlist, EachFormGivesItsItem)
{
    struct Case {
        const char *arg;
        std::vector<Item> items;
    };
    // One colon gives an inclusive range and two an exclusive one. A dot at the end is removed and
    // sets branchhead. Commas separate items, which stay in the order typed, and "a:b:c" is split
    // at its first colon.
    const std::vector<Case> cases = {
        {"1.4", {{"1.4", "1.4", 0, 1}}},
        {"1.2:1.5", {{"1.2", "1.5", 0, 1}}},
        {"1.2::1.5", {{"1.2", "1.5", 0, 0}}},
        {"1.4:", {{"1.4", nullptr, 0, 1}}},
        {"1.4::", {{"1.4", nullptr, 0, 0}}},
        {":1.4", {{nullptr, "1.4", 0, 1}}},
        {"::1.4", {{nullptr, "1.4", 0, 0}}},
        {"B.", {{"B", "B", 1, 1}}},
        {"", {{nullptr, nullptr, 0, 1}}},
        {":", {{nullptr, nullptr, 0, 1}}},
        {".", {{nullptr, nullptr, 1, 1}}},
        {"1.2,1.4:1.6,B.", {{"1.2", "1.2", 0, 1}, {"1.4", "1.6", 0, 1}, {"B", "B", 1, 1}}},
        {"a:b:c", {{"a", "b:c", 0, 1}}},
    };
    for (const Case &c : cases) {
        struct option_revlist *r = log_parse_revlist(c.arg);
        // r moves along the list during the checks, so the start is kept for freeing.
        struct option_revlist *head = r;
        for (const Item &want : c.items) {
            ASSERT_NE(r, nullptr) << c.arg;
            EXPECT_EQ(str(r->first), str(want.first)) << c.arg;
            EXPECT_EQ(str(r->last), str(want.last)) << c.arg;
            EXPECT_EQ(r->branchhead, want.branchhead) << c.arg;
            EXPECT_EQ(r->inclusive, want.inclusive) << c.arg;
            // Both ends are freed separately below. For a single revision such as "1.4" they must
            // therefore be two copies, or the same block would be freed twice.
            if (r->first != nullptr && r->last != nullptr) {
                EXPECT_NE(r->first, r->last) << "the two ends share storage";
            }
            r = r->next;
        }
        EXPECT_EQ(r, nullptr) << c.arg;
        while (head != nullptr) {
            struct option_revlist *next = head->next;
            free(head->first);
            free(head->last);
            free(head);
            head = next;
        }
    }
    struct option_revlist *bare = log_parse_revlist(nullptr);
    ASSERT_NE(bare, nullptr);
    EXPECT_EQ(bare->first, nullptr);
    EXPECT_EQ(bare->next, nullptr);
    free(bare);
}

TEST(LogParseDate, RangesKeepTheEarlierDateFirst)
{
    // The dates carry no zone, so a fixed one keeps the expected strings independent of the
    // machine's setting.
    setenv("TZ", "UTC", 1);
    tzset();
    struct log_data d = {};
    // The second range is typed with the later date first and comes out swapped, with inclusive 1
    // from the "=". A range with one side left out starts at 70.01.01, and the single date goes to
    // the other chain.
    log_parse_date(&d, "2021-03-01<2021-04-01;2021-04-01>=2021-03-01;2021-05-05;<2000-01-01;2021-01-01>");
    // Pushed in front: the chains hold the items last typed first.
    std::vector<std::vector<std::string>> ranges;
    for (struct datelist *p = d.datelist; p != nullptr; p = p->next)
        ranges.push_back({p->start, p->end, std::to_string(p->inclusive)});
    EXPECT_EQ(ranges, (std::vector<std::vector<std::string>>{
                          {"70.01.01.00.00.00", "2021.01.01.00.00.00", "0"},
                          {"70.01.01.00.00.00", "2000.01.01.00.00.00", "0"},
                          {"2021.03.01.00.00.00", "2021.04.01.00.00.00", "1"},
                          {"2021.03.01.00.00.00", "2021.04.01.00.00.00", "0"}}));
    ASSERT_NE(d.singledatelist, nullptr);
    EXPECT_EQ(d.singledatelist->start, nullptr);
    EXPECT_STREQ(d.singledatelist->end, "2021.05.05.00.00.00");
    EXPECT_EQ(d.singledatelist->next, nullptr);
    for (struct datelist *chain : {d.datelist, d.singledatelist})
        while (chain != nullptr) {
            struct datelist *next = chain->next;
            free(chain->start);
            free(chain->end);
            free(chain);
            chain = next;
        }
}

TEST(VersionCompare, ComparesFieldsAsNumbers)
{
    struct Case {
        const char *a, *b;
        int len, sign;
    };
    const std::vector<Case> cases = {
        {"1.10", "1.9", 2, 1},   {"1.9", "1.10", 2, -1}, {"1.2", "1.2", 2, 0},
        {"1.2.2.1", "1.2.4.1", 3, -1}, {"1.2.2.1", "1.2.4.1", 2, 0},
        {"1.02", "1.2", 2, 0},   {"2.1", "10.1", 1, -1},
        // An exhausted side: the first compares greater, the second smaller.
        {"1.2", "1.2.2.1", 3, 1}, {"1.7", "1", 2, -1}, {"", "1", 1, 1},
        {"1.3", ".0", 1, 1},
    };
    for (const Case &c : cases) {
        int r = version_compare(c.a, c.b, c.len);
        // Reduces the result to -1, 0 or 1, since the size of the difference is not part of the
        // expectation.
        EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " " << c.b << " " << c.len;
    }
}

// tree.c of the log fixtures, fully parsed.
class ExpandRevlist : public ::testing::Test {
protected:
    RCSNode *rcs = nullptr;
    void SetUp() override
    {
        rcs = RCS_parsercsfile(ZUB_SOURCE_DIR "/tests/fixtures/log/proj/tree.c,v");
        ASSERT_NE(rcs, nullptr);
        RCS_fully_parse(rcs);
    }
    void TearDown() override { freercsnode(&rcs); }

    // The resolved items as "first-last/fields" ("!" after a non-inclusive one).
    std::vector<std::string> expand(const char *arg, int default_branch = 0,
                                    const char *baserev = nullptr)
    {
        // A null arg passes no items at all, which lets default_branch decide. An empty string is
        // different: it parses to one item with both ends open.
        struct option_revlist *items = arg != nullptr ? log_parse_revlist(arg) : nullptr;
        struct revlist *r = log_expand_revlist(rcs, baserev, items, default_branch);
        std::vector<std::string> got;
        for (struct revlist *p = r; p != nullptr; p = p->next)
            got.push_back(str(p->first) + "-" + str(p->last) + "/" + std::to_string(p->fields) +
                          (p->inclusive ? "" : "!"));
        log_free_revlist(r);
        // log_free_revlist frees the resolved list alone; the parsed items still belong to the
        // caller.
        while (items != nullptr) {
            struct option_revlist *next = items->next;
            free(items->first);
            free(items->last);
            free(items);
            items = next;
        }
        return got;
    }
};

TEST_F(ExpandRevlist, ResolvesEachFormAgainstTheArchive)
{
    using V = std::vector<std::string>;
    struct Case {
        const char *arg;
        V want;
    };
    really_quiet = 1; // the warnings are the command-line tests' business
    const std::vector<Case> cases = {
        {"", {"1.4-1.4/2"}},
        {"1.3", {"1.3-1.3/2"}},
        {"br", {"1.2.2-1.2.2/3"}},
        {"br.", {"1.2.2.2-1.2.2.2/4"}},
        {"1.2.2.", {"1.2.2.2-1.2.2.2/4"}},
        {"rel1:rel2", {"1.1-1.3/2"}},
        {":1.3", {"1.0-1.3/2"}},
        {"::1.2.2.2", {"1.2.2.0-1.2.2.2/4!"}},
        {"1.2:", {"1.2-1/2"}},
        {"1.2::", {"1.2-1/2!"}},
        {"1:", {"1-/1"}},
        {"1.4:1.2", {"1.2-1.4/2"}},
        {"1.1:1.2.2.3.4.2", {"1.1-1.2/2", "1.2.2.0-1.2.2.3/4", "1.2.2.3.4.0-1.2.2.3.4.2/6"}},
        {"1.2:1.2.2", {"1.2-1.2/2", "1.2.2-1.2.2/3"}},
        {"1.2.2:1.2.2.1.2.1", {"1.2.2.0-1.2.2.1/4", "1.2.2.1.2.0-1.2.2.1.2.1/6"}},
        {"1.2.2.1:1.2.4.1", {"(null)-(null)/0"}},
        {"nosuch", {"(null)-(null)/0"}},
        {"nobr.", {"(null)-(null)/0"}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(expand(c.arg), c.want) << c.arg;
    EXPECT_EQ(expand("BASE", 0, "1.2"), V{"1.2-1.2/2"});
    // Without items, default_branch selects branch 1, where the head 1.4 lies; with 0 the list is
    // empty.
    EXPECT_EQ(expand(nullptr, 1), V{"1-1/1"});
    EXPECT_EQ(expand(nullptr, 0), V{});
    really_quiet = 0;
}

TEST_F(ExpandRevlist, DefaultBranchOfAHeadWithoutDotSelectsNothing)
{
    free(rcs->head);
    // The node owns its strings, so the old head is freed and replaced by an allocated copy. "7"
    // has no dot from which to take a branch.
    rcs->head = xstrdup("7");
    EXPECT_EQ(expand(nullptr, 1), std::vector<std::string>{"(null)-(null)/0"});
    free(rcs->branch);
    // Once a branch is set it is used, and the head without a dot no longer matters.
    rcs->branch = xstrdup("1.2.2");
    EXPECT_EQ(expand(nullptr, 1), std::vector<std::string>{"1.2.2-1.2.2/3"});
}

} // namespace
