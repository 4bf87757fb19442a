// Lists whose buckets grow long: lookups, duplicates and removals must
// behave the same once a bucket keeps an index of its own.

#include "hash.h"
#include "error.h"

#include <gtest/gtest.h>

#include <string>

namespace {

Node *keyed(const std::string &key)
{
    Node *p = getnode();
    p->key = xstrdup(key.c_str());
    return p;
}

TEST(LongBuckets, FindRefuseDuplicatesAndForgetRemovedNodes)
{
    const int n = 20000; // about 130 keys per bucket
    List *list = getlist();
    for (int i = 0; i < n; ++i)
        ASSERT_EQ(addnode(list, keyed("1." + std::to_string(i))), 0);
    for (int i = 0; i < n; i += 997) {
        Node *dup = keyed("1." + std::to_string(i));
        EXPECT_EQ(addnode(list, dup), -1);
        freenode(dup);
    }
    for (int i = 0; i < n; ++i) {
        Node *p = findnode(list, ("1." + std::to_string(i)).c_str());
        ASSERT_NE(p, nullptr) << i;
        ASSERT_EQ(std::string(p->key), "1." + std::to_string(i));
    }
    EXPECT_EQ(findnode(list, "2.1"), nullptr);

    // Every third node goes; the others stay findable, the keys can come back.
    for (int i = 0; i < n; i += 3)
        delnode(findnode(list, ("1." + std::to_string(i)).c_str()));
    for (int i = 0; i < n; ++i)
        EXPECT_EQ(findnode(list, ("1." + std::to_string(i)).c_str()) != nullptr, i % 3 != 0) << i;
    ASSERT_EQ(addnode(list, keyed("1.0")), 0);
    EXPECT_NE(findnode(list, "1.0"), nullptr);

    int count = 0;
    for (Node *p = list->list->next; p != list->list; p = p->next)
        ++count;
    EXPECT_EQ(count, n - (n + 2) / 3 + 1);
    dellist(&list);
    EXPECT_EQ(list, nullptr);

    // A recycled list starts empty.
    List *again = getlist();
    EXPECT_EQ(findnode(again, "1.5"), nullptr);
    ASSERT_EQ(addnode(again, keyed("1.5")), 0);
    EXPECT_NE(findnode(again, "1.5"), nullptr);
    dellist(&again);
}

} // namespace
