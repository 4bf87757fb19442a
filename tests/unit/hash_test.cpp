// Hashed lists, stacks and queues.

#include "hash.h"
#include "error.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// A list that is deleted at the end of the test.
struct ListHolder {
    List *list = getlist();
    // The destructor also runs when a failed ASSERT returns early, so the list is released on each
    // way out. A pointer already cleared is fine, as dellist accepts a null list.
    ~ListHolder() { dellist(&list); }
};

// The key is a heap copy that belongs to the node, so no node points into a caller's literal.
Node *keyed(const char *key, Ntype type = FILES)
{
    Node *p = getnode();
    p->type = type;
    p->key = xstrdup(key);
    return p;
}

std::vector<std::string> keys_of(List *list)
{
    std::vector<std::string> out;
    // The list is a ring around a header node. The walk starts after the header and stops on
    // reaching it again, so an empty list yields no keys.
    for (Node *p = list->list->next; p != list->list; p = p->next)
        out.push_back(p->key ? p->key : "(null)");
    return out;
}

using testutil::out_of;

struct HashCase {
    const char *key;
    int bucket;
};

TEST(Hashp, BucketOfKey)
{
    // The short keys can be worked by hand: shift the sum left by four bits, add the next
    // character, and reduce by HASHSIZE, 151. "ab" gives 97 * 16 + 98 = 1650, which leaves 140;
    // "gn" gives 103 * 16 + 110 = 1758, which leaves 97, the same as "a".
    const HashCase cases[] = {
        {"", 0},
        {"a", 97},
        {"A", 65},
        {"ab", 140},
        {"gn", 97},               // shares a's bucket
        {"\xff", 99},             // high bytes count as negative
        {"\xe9t\xe9", 54},
        {"Makefile", 118},
        {"src/main.cpp,v", 39},
        {"abcdefghijklmnop", 30}, // long enough to fold the top bits
    };
    for (const HashCase &c : cases)
        EXPECT_EQ(hashp(c.key), c.bucket) << "key \"" << c.key << "\"";
}

TEST(List, NewListIsEmpty)
{
    ListHolder h;
    EXPECT_EQ(list_isempty(h.list), 1);
    EXPECT_EQ(isempty(h.list), 1);
    EXPECT_EQ(list_isempty(nullptr), 1);
    // The header is a node of its own type, which tells it apart from the elements.
    EXPECT_EQ(h.list->list->type, HEADER);
    EXPECT_EQ(findnode(h.list, "x"), nullptr);
}

TEST(List, AddKeepsOrderAndFinds)
{
    ListHolder h;
    EXPECT_EQ(addnode(h.list, keyed("b")), 0);
    EXPECT_EQ(addnode(h.list, keyed("c")), 0);
    EXPECT_EQ(addnode_at_front(h.list, keyed("a")), 0);
    EXPECT_EQ(keys_of(h.list), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(list_isempty(h.list), 0);
    for (const char *k : {"a", "b", "c"}) {
        Node *p = findnode(h.list, k);
        ASSERT_NE(p, nullptr) << k;
        EXPECT_STREQ(p->key, k);
        // The function form must return the very same node, not just one with an equal key.
        EXPECT_EQ(findnode_fn(h.list, k), p);
    }
    EXPECT_EQ(findnode(h.list, "B"), nullptr); // exact comparison
}

TEST(List, DuplicateKeyIsRefusedAndLeftToCaller)
{
    ListHolder h;
    ASSERT_EQ(addnode(h.list, keyed("same")), 0);
    Node *first = findnode(h.list, "same");
    for (bool front : {false, true}) {
        Node *dup = keyed("same");
        int rc = front ? addnode_at_front(h.list, dup) : addnode(h.list, dup);
        EXPECT_EQ(rc, -1);
        // A refused node must hang on neither the list nor a bucket chain, because the test frees
        // it next and a leftover link would dangle.
        EXPECT_EQ(dup->next, nullptr);
        EXPECT_EQ(dup->hashnext, nullptr);
        // On -1 the list has not taken ownership, so the caller frees the node; after 0 the list
        // does that.
        freenode(dup);
    }
    EXPECT_EQ(keys_of(h.list), (std::vector<std::string>{"same"}));
    EXPECT_EQ(findnode(h.list, "same"), first);
}

TEST(List, NullKeysAreListedButNeverFound)
{
    ListHolder h;
    for (int i = 0; i < 3; ++i) {
        // getnode leaves the key null. Three such nodes are accepted one after another, so the
        // duplicate check does not treat null keys as equal.
        Node *p = getnode();
        p->data = xstrdup("payload");
        EXPECT_EQ(addnode(h.list, p), 0);
        EXPECT_EQ(p->hashnext, nullptr);
    }
    EXPECT_EQ(keys_of(h.list).size(), 3u);
    // The empty string hashes to bucket 0 but is still a real key, so a node without a key must
    // not answer to it.
    EXPECT_EQ(findnode(h.list, ""), nullptr);
}

TEST(List, FindOnNullListGivesNull)
{
    EXPECT_EQ(findnode(nullptr, "a"), nullptr);
    EXPECT_EQ(findnode_fn(nullptr, "a"), nullptr);
}

TEST(List, KeysSharingABucketStayApart)
{
    ListHolder h;
    // The test proves nothing unless both keys land in one bucket, so that is checked first.
    ASSERT_EQ(hashp("a"), hashp("gn"));
    ASSERT_EQ(addnode(h.list, keyed("a")), 0);
    ASSERT_EQ(addnode(h.list, keyed("gn")), 0);
    // Removing one node must unlink it from the shared chain without losing its neighbour.
    delnode(findnode(h.list, "a"));
    EXPECT_EQ(findnode(h.list, "a"), nullptr);
    ASSERT_NE(findnode(h.list, "gn"), nullptr);
    // The key is free again once its node is gone.
    EXPECT_EQ(addnode(h.list, keyed("a")), 0);
    EXPECT_EQ(keys_of(h.list), (std::vector<std::string>{"gn", "a"}));
}

TEST(List, DelnodeOfNullIsIgnored)
{
    // This lets a caller pass the result of findnode straight on, even when nothing was found.
    delnode(nullptr);
}

// A counter at file scope, because a delproc receives just the node and has no closure argument.
// The test sets it back to 0 before use.
int deletions;
void count_delete(Node *p)
{
    ++deletions;
    // The delproc has to release the data itself, which the test allocated with xstrdup.
    free(p->data);
}

TEST(List, DellistReleasesNodesAndClearsPointer)
{
    List *list = getlist();
    deletions = 0;
    for (const char *k : {"x", "y", "z"}) {
        Node *p = keyed(k);
        p->data = xstrdup(k);
        p->delproc = count_delete;
        addnode(list, p);
    }
    dellist(&list);
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(deletions, 3);
    // The first call set the pointer to null, so the second receives a null list.
    dellist(&list); // nothing to do

    // A reused list has no trace of the old nodes in its buckets.
    ListHolder h;
    EXPECT_EQ(list_isempty(h.list), 1);
    EXPECT_EQ(findnode(h.list, "x"), nullptr);
    EXPECT_EQ(addnode(h.list, keyed("x")), 0);
}

TEST(List, RecycledNodeIsBlank)
{
    Node *p = keyed("k", RCSVERS);
    p->data = xstrdup("d");
    freenode(p);
    // getnode may hand back the node just freed, so the type, key and data set above must not show
    // through.
    Node *q = getnode();
    EXPECT_EQ(q->type, NT_UNKNOWN);
    EXPECT_EQ(q->key, nullptr);
    EXPECT_EQ(q->data, nullptr);
    EXPECT_EQ(q->delproc, nullptr);
    EXPECT_EQ(q->next, nullptr);
    EXPECT_EQ(q->hashnext, nullptr);
    freenode(q);
}

int count_one(Node *, void *) { return 1; }

TEST(Walklist, SumsResults)
{
    // A null list sums to 0, just like an empty one.
    EXPECT_EQ(walklist(nullptr, count_one, nullptr), 0);
    ListHolder h;
    EXPECT_EQ(walklist(h.list, count_one, nullptr), 0);
    for (const char *k : {"1", "2", "3"})
        addnode(h.list, keyed(k));
    EXPECT_EQ(walklist(h.list, count_one, nullptr), 3);
}

int append_once(Node *p, void *closure)
{
    List *list = static_cast<List *>(closure);
    // The node is appended while the walk stands on "first", the last node at that moment. The
    // test on the key keeps "added" from trying to append again.
    if (strcmp(p->key, "first") == 0)
        addnode(list, keyed("added"));
    return 1;
}

TEST(Walklist, VisitsNodesAddedAtTheEnd)
{
    ListHolder h;
    addnode(h.list, keyed("first"));
    // The sum is 2 only if the next link is read after the callback returns; read earlier, it
    // would already be the header and the sum would be 1.
    EXPECT_EQ(walklist(h.list, append_once, h.list), 2);
}

TEST(Sortlist, OrdersByKeyAndKeepsIndex)
{
    ListHolder h;
    // The keys cover capitals before small letters, and a key that is a prefix of another ("apple"
    // before "apples").
    for (const char *k : {"pear", "apple", "Zebra", "fig", "apples"})
        addnode(h.list, keyed(k));
    sortlist(h.list, fsortcmp);
    EXPECT_EQ(keys_of(h.list),
              (std::vector<std::string>{"Zebra", "apple", "apples", "fig", "pear"}));
    // The back links agree with the forward order.
    std::vector<std::string> back;
    // Sorting has to relink both directions; a wrong prev would not show in a forward walk.
    for (Node *p = h.list->list->prev; p != h.list->list; p = p->prev)
        back.push_back(p->key);
    EXPECT_EQ(back, (std::vector<std::string>{"pear", "fig", "apples", "apple", "Zebra"}));
    EXPECT_NE(findnode(h.list, "fig"), nullptr);
}

TEST(Sortlist, EmptyAndSingleLists)
{
    ListHolder h;
    sortlist(h.list, fsortcmp);
    EXPECT_EQ(list_isempty(h.list), 1);
    addnode(h.list, keyed("only"));
    sortlist(h.list, fsortcmp);
    EXPECT_EQ(keys_of(h.list), (std::vector<std::string>{"only"}));
}

TEST(Fsortcmp, ComparesBytes)
{
    Node *a = keyed("\xe9");
    Node *b = keyed("z");
    // As unsigned bytes 0xe9 is 233 and "z" is 122. Compared as signed characters, 0xe9 would be
    // -23 and sort first.
    EXPECT_GT(fsortcmp(a, b), 0); // unsigned byte order
    EXPECT_LT(fsortcmp(b, a), 0);
    EXPECT_EQ(fsortcmp(a, a), 0);
    freenode(a);
    freenode(b);
}

// ---- stacks and queues ----

TEST(Stack, PointerEnds)
{
    ListHolder h;
    // The list holds addresses of locals, so they must be taken off before the holder goes: a
    // deleted list frees the elements left on it.
    int one = 1, two = 2, three = 3;
    push(h.list, &two);
    push(h.list, &three);
    unshift(h.list, &one);
    EXPECT_EQ(shift(h.list), &one);
    EXPECT_EQ(pop(h.list), &three);
    EXPECT_EQ(pop(h.list), &two);
    EXPECT_EQ(isempty(h.list), 1);
    EXPECT_EQ(pop(h.list), nullptr);
    EXPECT_EQ(shift(h.list), nullptr);
}

TEST(Stack, StringEndsHandOwnershipBack)
{
    ListHolder h;
    push_string(h.list, xstrdup("b"));
    unshift_string(h.list, xstrdup("a"));
    push_string(h.list, xstrdup("c"));
    // Whoever takes a string off the list owns it and must free it, as each step here does.
    char *s = shift_string(h.list);
    EXPECT_STREQ(s, "a");
    free(s);
    s = pop_string(h.list);
    EXPECT_STREQ(s, "c");
    free(s);
    s = pop_string(h.list);
    EXPECT_STREQ(s, "b");
    free(s);
    EXPECT_EQ(pop_string(h.list), nullptr);
    EXPECT_EQ(shift_string(h.list), nullptr);
}

TEST(Stack, SameStringTwiceIsKeptOnce)
{
    ListHolder h;
    push_string(h.list, xstrdup("dir"));
    push_string(h.list, xstrdup("dir"));
    unshift_string(h.list, xstrdup("dir"));
    // The repeats were dropped, whichever end they were added at, so a single pop empties the
    // list.
    char *s = pop_string(h.list);
    EXPECT_STREQ(s, "dir");
    free(s);
    EXPECT_EQ(isempty(h.list), 1);
}

TEST(Stack, ElementsLeftOnADeletedListAreFreed)
{
    List *list = getlist();
    push(list, xstrdup("pointer"));
    push_string(list, xstrdup("string"));
    dellist(&list); // the sanitizer build reports a leak if not
    EXPECT_EQ(list, nullptr);
}

// ---- debugging aids ----

TEST(Printlist, NullListAndNode)
{
    EXPECT_EQ(out_of([] { printlist(nullptr); }), "NULL list.\n");
    EXPECT_EQ(out_of([] { printnode(nullptr); }), "NULL node.\n");
}

TEST(Printlist, DescribesListAndNodes)
{
    ListHolder h;
    Node *p = keyed("k", ENTRIES);
    addnode(h.list, p);
    std::string text = out_of([&] { printlist(h.list); });
    char expect[512];
    // Addresses differ from run to run, so the expected text is built from the live pointers,
    // after addnode has set the links.
    snprintf(expect, sizeof expect,
             "List at %p: list = %p, HASHSIZE = 151, next = %p\n"
             "Node at %p: type = ENTRIES, key = %p = \"k\", data = %p, next = %p, prev = %p\n",
             static_cast<void *>(h.list), static_cast<void *>(h.list->list),
             static_cast<void *>(h.list->next), static_cast<void *>(p),
             static_cast<void *>(p->key), p->data, static_cast<void *>(p->next),
             static_cast<void *>(p->prev));
    EXPECT_EQ(text, expect);
}

TEST(Printlist, TypeNames)
{
    struct {
        int type;
        const char *name;
    } cases[] = {{0, "UNKNOWN"}, {1, "HEADER"}, {9, "LOCK"}, {14, "RCSCMPFLD"}, {15, "<trash>"}};
    for (const auto &c : cases) {
        Node *p = keyed("k");
        // The cast allows 15, one past the last name in the table, which must print as "<trash>".
        p->type = static_cast<Ntype>(c.type);
        std::string text = out_of([&] { printnode(p); });
        // The comma is part of the search, so a longer name that merely begins with the expected
        // one does not match.
        EXPECT_NE(text.find(std::string("type = ") + c.name + ","), std::string::npos) << text;
        freenode(p);
    }
}

} // namespace
