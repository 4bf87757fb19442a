// Hashed lists and the stacks and queues built on them.

#include "hash.h"
#include "error.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <vector>

// A bucket that grows long (an archive of many thousand revisions puts
// hundreds of keys into each of the 151) gets an index of its own, kept in
// the data of its header node, so that lookups stop walking the chain.
namespace {
// An index is built once a chain reaches this many nodes. It then stays until dellist, even if
// deletions shorten the chain again.
constexpr size_t BUCKET_INDEX_AT = 64;
using bucket_index = std::unordered_map<std::string_view, Node *>;

// The result is null while the bucket has no index. Pass bucket headers only: the data of any
// other node belongs to whoever stored it.
bucket_index *index_of(Node *bucket)
{
    return static_cast<bucket_index *>(bucket->data);
}

void drop_index(Node *bucket)
{
    // The index was made with new, so it has to be deleted as its real type and never reach
    // freenode_mem, which would hand it to free.
    std::unique_ptr<bucket_index> gone(index_of(bucket));
    bucket->data = nullptr;
}

// The header of the bucket p is linked into.
Node *bucket_of(Node *p)
{
    // The chain is circular through its header, so the walk ends there. It needs a p that is in a
    // bucket, and its cost grows with the nodes linked after p.
    Node *q = p->hashnext;
    while (q->type != HEADER)
        q = q->hashnext;
    return q;
}
} // namespace

// Recursions create and delete nodes by the thousand, so released nodes and
// lists are kept here for reuse instead of going back to the allocator.
static Node *nodecache;
// A cached list keeps its header node attached, so getlist allocates a header only together with a
// new list.
static List *listcache;

int hashp(const char *key)
{
    uint32_t h = 0;
    for (const char *k = key; *k; ++k) {
        // The character is taken as signed, so bytes above 127 subtract.
        h = (h << 4) + static_cast<uint32_t>(static_cast<int>(static_cast<signed char>(*k)));
        // The top four bits are folded into bits 4 to 7 and cleared, so the next shift by 4 loses
        // nothing. For "ab", h goes 97, then 97 * 16 + 98 = 1650, and 1650 % 151 gives bucket 140.
        // An empty key gives 0.
        uint32_t g = h & 0xf0000000u;
        if (g != 0)
            h = h ^ (g >> 24) ^ g;
    }
    return static_cast<int>(h % HASHSIZE);
}

Node *getnode()
{
    Node *p;
    if (nodecache) {
        p = nodecache;
        nodecache = p->next;
    } else {
        p = static_cast<Node *>(xmalloc(sizeof(Node)));
    }
    // Recycled and newly allocated nodes both pass through these assignments, so callers cannot
    // tell them apart.
    p->type = NT_UNKNOWN;
    p->next = p->prev = nullptr;
    p->hashnext = p->hashprev = nullptr;
    p->key = nullptr;
    p->data = nullptr;
    p->delproc = nullptr;
    return p;
}

List *getlist()
{
    List *list;
    if (listcache) {
        list = listcache;
        listcache = list->next;
        list->next = nullptr;
        for (Node *&bucket : list->hasharray)
            bucket = nullptr;
    } else {
        list = static_cast<List *>(xmalloc(sizeof(List)));
        list->next = nullptr;
        for (Node *&bucket : list->hasharray)
            bucket = nullptr;
        list->list = getnode();
        list->list->type = HEADER;
    }
    // An empty list is a header pointing at itself, which lets linking, unlinking and walking do
    // without null checks.
    list->list->next = list->list->prev = list->list;
    return list;
}

// Releases what a node owns, leaving the node itself.
static void freenode_mem(Node *p)
{
    // A delproc takes charge of the data alone; the key is freed here in either case, so a delproc
    // must leave it be.
    if (p->delproc)
        p->delproc(p);
    else
        free(p->data);
    free(p->key);
    p->key = nullptr;
    p->data = nullptr;
    p->delproc = nullptr;
}

// Neither key nor data is freed here, so the caller must have dealt with both. The next field now
// links the free chain, and the node's old place in a list is lost.
static void cache_node(Node *p)
{
    p->type = NT_UNKNOWN;
    p->hashnext = p->hashprev = nullptr;
    p->prev = nullptr;
    p->next = nodecache;
    nodecache = p;
}

void freenode(Node *p)
{
    freenode_mem(p);
    cache_node(p);
}

void delnode(Node *p)
{
    if (p == nullptr)
        return;
    // Linked nodes sit in a ring and have a non-null next; a null one means p was never put in a
    // list. In the same way, hashnext is null for nodes without a key.
    if (p->next) {
        p->next->prev = p->prev;
        p->prev->next = p->next;
    }
    if (p->hashnext) {
        Node *bucket = bucket_of(p);
        // The entry goes before freenode releases the key, because the map holds a view of those
        // characters rather than a copy.
        if (bucket_index *idx = index_of(bucket)) {
            auto it = idx->find(p->key);
            if (it != idx->end() && it->second == p)
                idx->erase(it);
        }
        p->hashnext->hashprev = p->hashprev;
        p->hashprev->hashnext = p->hashnext;
    }
    freenode(p);
}

void dellist(List **listp)
{
    List *list = *listp;
    if (list == nullptr)
        return;
    Node *head = list->list;
    // Every node goes, so the buckets are dropped whole first.
    for (Node *&bucket : list->hasharray) {
        if (bucket) {
            // Clears the header's data first, since cache_node would otherwise drop the only
            // pointer to the index. Headers have no key to free.
            drop_index(bucket);
            cache_node(bucket);
            bucket = nullptr;
        }
    }
    // The bucket headers are already in the node cache, so the chains must not be followed any
    // more. With hashnext null, delnode skips its bucket work, which also saves a chain walk per
    // node.
    for (Node *p = head->next; p != head; p = p->next)
        p->hashnext = p->hashprev = nullptr;
    while (head->next != head)
        delnode(head->next);
    // Only what the header owns is released; the header itself stays with the list for getlist to
    // reuse.
    freenode_mem(head);
    list->next = listcache;
    listcache = list;
    *listp = nullptr;
}

// Adds p to its key's bucket; -1 when the key is there already.
static int hash_link(List *list, Node *p)
{
    int h = hashp(p->key);
    Node *bucket = list->hasharray[h];
    if (bucket == nullptr) {
        bucket = getnode();
        bucket->type = HEADER;
        // A new bucket is a ring of one, like an empty list. It remains in hasharray even when its
        // last node is deleted.
        bucket->hashnext = bucket->hashprev = bucket;
        list->hasharray[h] = bucket;
    }
    bucket_index *idx = index_of(bucket);
    size_t length = 0;
    if (idx != nullptr) {
        if (idx->count(p->key) != 0)
            return -1;
    } else {
        // This walk both looks for a duplicate and counts the chain. The count is needed only
        // while there is no index.
        for (Node *q = bucket->hashnext; q != bucket; q = q->hashnext, ++length)
            if (strcmp(p->key, q->key) == 0)
                return -1;
    }
    p->hashnext = bucket;
    p->hashprev = bucket->hashprev;
    bucket->hashprev->hashnext = p;
    bucket->hashprev = p;
    if (idx != nullptr) {
        idx->emplace(p->key, p);
    } else if (length + 1 >= BUCKET_INDEX_AT) {
        // With 63 nodes already chained, length is 63 and p makes 64, so the index is built now. p
        // is linked by this point, so the loop picks it up with the rest.
        auto fresh = std::make_unique<bucket_index>();
        for (Node *q = bucket->hashnext; q != bucket; q = q->hashnext)
            fresh->emplace(q->key, q);
        bucket->data = fresh.release();
    }
    return 0;
}

static int link_before(List *list, Node *p, Node *marker)
{
    // The bucket comes first because it alone can refuse p; on a duplicate the list order is still
    // untouched. Nodes without a key skip this step, so any number of them may be in a list, but
    // findnode cannot find them.
    if (p->key != nullptr && hash_link(list, p) != 0)
        return -1;
    p->next = marker;
    p->prev = marker->prev;
    marker->prev->next = p;
    marker->prev = p;
    return 0;
}

int addnode(List *list, Node *p)
{
    return link_before(list, p, list->list);
}

int addnode_at_front(List *list, Node *p)
{
    // In an empty list the header's next is the header itself, so this then does the same as
    // addnode.
    return link_before(list, p, list->list->next);
}

Node *findnode(List *list, const char *key)
{
    if (list == nullptr)
        return nullptr;
    Node *bucket = list->hasharray[hashp(key)];
    if (bucket == nullptr)
        return nullptr;
    // Once there is an index it holds every node of the bucket, so a miss here is final and the
    // chain is not walked.
    if (bucket_index *idx = index_of(bucket)) {
        auto it = idx->find(key);
        return it == idx->end() ? nullptr : it->second;
    }
    for (Node *q = bucket->hashnext; q != bucket; q = q->hashnext)
        if (strcmp(key, q->key) == 0)
            return q;
    return nullptr;
}

Node *findnode_fn(List *list, const char *key)
{
    // File names compare exactly, as every other key does.
    return findnode(list, key);
}

int walklist(List *list, int (*proc)(Node *, void *), void *closure)
{
    if (list == nullptr)
        return 0;
    // A nonzero result does not stop the walk, and results of opposite sign can cancel out in the
    // sum.
    int err = 0;
    Node *head = list->list;
    // The successor is read only after proc returns, so nodes it appends are seen.
    for (Node *p = head->next; p != head; p = p->next)
        err += proc(p, closure);
    return err;
}

int list_isempty(List *list)
{
    return list == nullptr || list->list->next == list->list;
}

// qsort passes no context to its comparison, so sort_thunk finds the current one here.
static int (*sort_comp)(const Node *, const Node *);

static int sort_thunk(const void *a, const void *b)
{
    return sort_comp(*static_cast<Node *const *>(a), *static_cast<Node *const *>(b));
}

void sortlist(List *list, int (*comp)(const Node *, const Node *))
{
    Node *head = list->list;
    // The pointers are sorted in an array and only next and prev are rewritten. The bucket chains
    // and indexes do not depend on list order, so lookups stay valid.
    std::vector<Node *> nodes;
    for (Node *p = head->next; p != head; p = p->next)
        nodes.push_back(p);
    if (nodes.size() < 2)
        return;
    // qsort rather than std::sort: it stays safe with a comparison that is
    // not a strict ordering.
    int (*saved)(const Node *, const Node *) = sort_comp;
    sort_comp = comp;
    qsort(nodes.data(), nodes.size(), sizeof(Node *), sort_thunk);
    // Restoring the previous value lets a comparison function call sortlist itself without
    // disturbing the outer sort.
    sort_comp = saved;
    Node *prev = head;
    for (Node *p : nodes) {
        prev->next = p;
        p->prev = prev;
        prev = p;
    }
    prev->next = head;
    head->prev = prev;
}

int fsortcmp(const Node *p, const Node *q)
{
    // Nodes without a key sort before those with one: a null p against a keyed q gives 0 - 1 = -1,
    // and two nulls give 0.
    if (p->key == nullptr || q->key == nullptr)
        return (p->key != nullptr) - (q->key != nullptr);
    return strcmp(p->key, q->key);
}

static const char *nodetypestring(Ntype type)
{
    // Indexed by the numeric value of ntype, so the order must match the enum, and a new type
    // needs its name at the same position.
    static const char *const names[] = {
        "UNKNOWN", "HEADER", "ENTRIES", "FILES", "LIST", "RCSNODE", "RCSVERS", "DIRS",
        "UPDATE", "LOCK", "NDBMNODE", "FILEATTR", "VARIABLE", "RCSFIELD", "RCSCMPFLD",
    };
    int t = static_cast<int>(type);
    if (t < 0 || t >= static_cast<int>(sizeof names / sizeof names[0]))
        return "<trash>";
    return names[t];
}

void printnode(Node *node)
{
    if (node == nullptr) {
        printf("NULL node.\n");
        return;
    }
    printf("Node at %p: type = %s, key = %p = \"%s\", data = %p, next = %p, prev = %p\n",
           static_cast<void *>(node), nodetypestring(node->type),
           static_cast<void *>(node->key), node->key ? node->key : "(null)", node->data,
           static_cast<void *>(node->next), static_cast<void *>(node->prev));
}

static int printnode_proc(Node *node, void *)
{
    printnode(node);
    return 0;
}

void printlist(List *list)
{
    if (list == nullptr) {
        printf("NULL list.\n");
        return;
    }
    printf("List at %p: list = %p, HASHSIZE = %d, next = %p\n", static_cast<void *>(list),
           static_cast<void *>(list->list), HASHSIZE, static_cast<void *>(list->next));
    walklist(list, printnode_proc, nullptr);
}

// ---- Stacks and queues ----

static void do_push(List *stack, void *elem, bool isstring, bool front)
{
    Node *p = getnode();
    if (isstring)
        p->key = static_cast<char *>(elem);
    else
        p->data = elem;
    // Only string elements have a key, so only they can be refused as duplicates; the same pointer
    // may be pushed repeatedly.
    int rc = front ? addnode_at_front(stack, p) : addnode(stack, p);
    if (rc != 0)
        freenode(p); // a string already on the stack: the stack owned the copy
}

static void *do_take(List *stack, bool isstring, bool back)
{
    // A null pointer that was pushed comes back looking just like an empty list; callers who store
    // nulls must check isempty first.
    if (isempty(stack))
        return nullptr;
    Node *p = back ? stack->list->prev : stack->list->next;
    void *elem;
    if (isstring) {
        elem = p->key;
        p->key = nullptr;
    } else {
        elem = p->data;
        // With data null, delnode has nothing to free and the element survives for the caller.
        p->data = nullptr;
    }
    delnode(p);
    return elem;
}

// push with pop gives a stack, push with shift a queue.
void push(List *stack, void *elem) { do_push(stack, elem, false, false); }
void push_string(List *stack, char *elem) { do_push(stack, elem, true, false); }
void unshift(List *stack, void *elem) { do_push(stack, elem, false, true); }
void unshift_string(List *stack, char *elem) { do_push(stack, elem, true, true); }
void *pop(List *stack) { return do_take(stack, false, true); }
char *pop_string(List *stack) { return static_cast<char *>(do_take(stack, true, true)); }
void *shift(List *stack) { return do_take(stack, false, false); }
char *shift_string(List *stack) { return static_cast<char *>(do_take(stack, true, false)); }

int isempty(List *stack)
{
    // Unlike list_isempty, this needs a list that is not null.
    return stack->list->next == stack->list;
}
