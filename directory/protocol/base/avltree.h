// Balanced binary tree (AVL) of opaque data with caller-supplied comparison,
// used for look-up tables such as the attribute-syntax table.
//
// Thread-safety: none for a tree; one thread at a time. The iteration of
// avltree_first / avltree_next keeps one collected list for the whole process,
// so only one such iteration may run at a time.
// Ownership: the tree owns its nodes; the caller owns the data (avltree_release
// can hand each datum to a release callback).
#pragma once

struct AvlNode {
    void* avl_data;      // the datum, owned by the caller
    signed char avl_bf;  // -1 left subtree higher, 0 equal, +1 right subtree higher
    AvlNode* avl_left;
    AvlNode* avl_right;
};

// Balance factors.
inline constexpr signed char AVL_LEFT_HEAVY = -1;
inline constexpr signed char AVL_BALANCED = 0;
inline constexpr signed char AVL_RIGHT_HEAVY = 1;

// Walk orders of avltree_walk.
inline constexpr int AVL_PREORDER = 1;
inline constexpr int AVL_INORDER = 2;
inline constexpr int AVL_POSTORDER = 3;

// Result of a walk that ended without reaching its stop value.
inline constexpr int AVL_NOMORE = -6;

using AvlCompareFn = int (*)(const void* key, const void* datum);  // <0, 0, >0
using AvlDupFn = int (*)(void* stored, void* new_datum);           // result of insert
using AvlVisitFn = int (*)(void* datum, void* arg);                // visit / match
using AvlCompareArgFn = int (*)(const void* key, const void* datum, void* arg);
using AvlReleaseFn = int (*)(void* datum);

// Inserts "datum" into *root ("compare" gets the new datum, then the stored one).
// Returns 0 when inserted; -1 when no node can be allocated; for an equal datum
// the tree is unchanged and the result is dup(stored, datum).
int avltree_insert(AvlNode** root, void* datum, AvlCompareFn compare, AvlDupFn dup);

// Removes the datum that compares equal to "key". Returns it, or none (tree
// unchanged) when there is none.
void* avltree_remove(AvlNode** root, const void* key, AvlCompareFn compare);

// Binary search. Returns the stored datum equal to "key", or none.
void* avltree_find(AvlNode* root, const void* key, AvlCompareFn compare);

// Returns the first datum in pre-order for which compare(key, datum) is 0, or
// none. For look-ups by a criterion other than the tree's order.
void* avltree_find_linear(AvlNode* root, const void* key, AvlCompareFn compare);

// Visits every datum in "order" (AVL_PREORDER, AVL_INORDER, AVL_POSTORDER).
// Returns "stop" as soon as a visit returns it. Otherwise: AVL_NOMORE in pre-
// and in-order (also for an empty tree); in post-order the last visit's (the
// root's) result, AVL_NOMORE for an empty tree. Any other order: traces
// "Invalid traversal type %d" and returns -1.
int avltree_walk(AvlNode* root, AvlVisitFn visit, void* arg, int stop, int order);

// Visits the data that compare equal to "key" under compare(key, datum, carg),
// descending only where a match can lie; match(datum, marg) returning "stop"
// ends the walk with "stop". Otherwise returns AVL_NOMORE.
int avltree_walk_prefix(AvlNode* root, const void* key, AvlVisitFn match, void* marg, AvlCompareArgFn compare,
                        void* carg, int stop);

// Calls "release" (when given) on every datum, frees every node and returns
// the number of nodes.
int avltree_release(AvlNode* root, AvlReleaseFn release);

// Collects the tree's data in order and returns the first (none for an empty
// tree); discards the list of an earlier iteration.
void* avltree_first(AvlNode* root);

// Returns the next datum after avltree_first, or none after the last (the list
// is then freed) and when no iteration runs.
void* avltree_next();

// Duplicate callbacks for avltree_insert: refuse gives -1, accept gives 0.
int avltree_dup_refuse(void* stored, void* new_datum);
int avltree_dup_accept(void* stored, void* new_datum);
