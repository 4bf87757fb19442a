#pragma once
// Hashed lists: a circular doubly linked list of nodes in insertion order with
// a hash index over the nodes' string keys. Also serves as a stack or queue of
// pointers or strings. Nodes and lists are recycled through free chains.

// Number of hash buckets of every list.
constexpr int HASHSIZE = 151;

// The kind of a node's data. HEADER marks list and bucket headers; the
// others are set and read by the code that stores the nodes.
enum ntype {
    NT_UNKNOWN = 0,
    HEADER = 1,
    ENTRIES = 2,
    FILES = 3,
    LIST = 4,
    RCSNODE = 5,
    RCSVERS = 6,
    DIRS = 7,
    UPDATE = 8,
    LOCK = 9,
    NDBMNODE = 10,
    FILEATTR = 11,
    VARIABLE = 12,
    RCSFIELD = 13,
    RCSCMPFLD = 14
};
typedef enum ntype Ntype;

struct hashnode {
    Ntype type;
    struct hashnode *next;     // list order (circular through the header)
    struct hashnode *prev;
    struct hashnode *hashnext; // bucket chain; NULL while in no bucket
    struct hashnode *hashprev;
    char *key;                 // owned by the node (freed with it), or NULL
    void *data;                // owned by the node
    void (*delproc)(struct hashnode *); // frees data; NULL: free(data)
};
typedef struct hashnode Node;

struct hashlist {
    Node *list;                  // header node (type HEADER)
    Node *hasharray[HASHSIZE];   // bucket headers, NULL for unused buckets
    struct hashlist *next;       // only for the free chain
};
typedef struct hashlist List;

// The bucket (0..150) of key; key must not be NULL.
int hashp(const char *key);

// A new empty list. Release it with dellist.
List *getlist();
// Deletes every node of *listp and the list itself, then sets *listp to
// NULL. Nothing happens when *listp is NULL.
void dellist(List **listp);

// A node with every field zero and type NT_UNKNOWN. It belongs to the
// caller until linked; release an unlinked node with freenode.
Node *getnode();
// Links p at the end of list. 0 on success; -1 when p's key is already in
// the list, and then p is linked nowhere and remains the caller's.
int addnode(List *list, Node *p);
// As addnode, linking p at the front.
int addnode_at_front(List *list, Node *p);
// The node with key in list, or NULL (also for a NULL list). key not NULL.
Node *findnode(List *list, const char *key);
// As findnode, for keys that are file names (same exact comparison).
Node *findnode_fn(List *list, const char *key);
// Unlinks p from its list and bucket and releases it. NULL is ignored.
void delnode(Node *p);
// Releases an unlinked node: its data (delproc, or free), its key, then the
// node itself goes to the free chain.
void freenode(Node *p);

// Calls proc(node, closure) for each node in list order and returns the
// sum of the results (0 for a NULL list). proc must not delete the node it
// is given; nodes it adds at the end are visited too.
int walklist(List *list, int (*proc)(Node *, void *), void *closure);
// 1 when list is NULL or has no node, else 0.
int list_isempty(List *list);
// Reorders the nodes by comp (negative, zero, positive); not stable.
void sortlist(List *list, int (*comp)(const Node *, const Node *));
// Byte-wise comparison of the two nodes' keys; the usual comp of sortlist.
int fsortcmp(const Node *p, const Node *q);
// Debugging aids: describe the list and each node on standard output.
void printlist(List *list);
void printnode(Node *node);

// ---- Stacks and queues over an existing list ----
// Pointer elements live in a node's data; string elements in its key.
// A pushed element belongs to the list from then on (a string element must
// come from xmalloc; a pointer element is freed with free() if the list is
// deleted while it is still on it). A string equal to one already on the
// list is not added and is freed. Taking hands the element back to the
// caller, who then owns it; NULL when the list is empty.

void push(List *stack, void *elem);           // at the back
void push_string(List *stack, char *elem);    // at the back
void unshift(List *stack, void *elem);        // at the front
void unshift_string(List *stack, char *elem); // at the front
void *pop(List *stack);                       // from the back
char *pop_string(List *stack);                // from the back
void *shift(List *stack);                     // from the front
char *shift_string(List *stack);              // from the front
// 1 when the list has no node, else 0.
int isempty(List *stack);
