/*
 * Exercises the tree with small integers stored directly in the data pointers, so no datum needs
 * memory and a null result can only mean none. The helpers split the work: CheckTree verifies
 * structure against real heights, InOrder verifies contents, and VisitUntil records a walk and can
 * stop it. Each test builds its own tree and gives the nodes back through avltree_release or by
 * removing every datum. The iteration test also needs the process-wide list to be idle when it
 * starts.
 */
#include "directory/protocol/base/avltree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <set>
#include <vector>

namespace {

// The pointer is never dereferenced. Keys start at 1, since a zero datum would look like the null
// result of a failed search.
void* D(intptr_t v) {
    return reinterpret_cast<void*>(v);
}
intptr_t V(const void* d) {
    return reinterpret_cast<intptr_t>(d);
}

// Compares instead of subtracting, so a wide difference cannot be cut off in the int result.
int CompareInts(const void* a, const void* b) {
    return V(a) < V(b) ? -1 : V(a) > V(b) ? 1 : 0;
}

// Returns 0 while InOrder passes 1 as the stop value, so collecting never ends a walk early.
int Collect(void* datum, void* arg) {
    static_cast<std::vector<intptr_t>*>(arg)->push_back(V(datum));
    return 0;
}

// Checks every node's stored balance against the real heights and the search
// order; returns the subtree's height.
int CheckSubtree(const AvlNode* n, intptr_t lo, intptr_t hi, int* nodes) {
    if (!n) return 0;
    ++*nodes;
    // The bounds are exclusive and narrow on the way down. With 4 at the root and 2 on its left,
    // the right child of 2 must lie between 2 and 4, which also catches a datum that fits its
    // parent but not a higher ancestor.
    EXPECT_GT(V(n->avl_data), lo);
    EXPECT_LT(V(n->avl_data), hi);
    int l = CheckSubtree(n->avl_left, lo, V(n->avl_data), nodes);
    int r = CheckSubtree(n->avl_right, V(n->avl_data), hi, nodes);
    EXPECT_GE(n->avl_bf, -1);
    EXPECT_LE(n->avl_bf, 1);
    // A left height of 1 and a right height of 2 require a stored balance of +1.
    EXPECT_EQ(n->avl_bf, r - l) << "node " << V(n->avl_data);
    return std::max(l, r) + 1;
}

// Returns the number of nodes reached, so a caller can also detect lost or extra nodes. The
// starting bounds are exclusive, so INTPTR_MIN and INTPTR_MAX themselves cannot be used as data.
int CheckTree(const AvlNode* root) {
    int nodes = 0;
    CheckSubtree(root, INTPTR_MIN, INTPTR_MAX, &nodes);
    return nodes;
}

std::vector<intptr_t> InOrder(AvlNode* root) {
    std::vector<intptr_t> out;
    avltree_walk(root, Collect, &out, 1, AVL_INORDER);
    return out;
}

// Ascending input is the hard case: without rotations the 1000 nodes would form a single
// right-leaning chain.
TEST(AvlTree, InsertInOrderStaysBalanced) {
    AvlNode* root = nullptr;
    std::vector<intptr_t> want;
    for (intptr_t i = 1; i <= 1000; ++i) {
        ASSERT_EQ(avltree_insert(&root, D(i), CompareInts, avltree_dup_refuse), 0);
        want.push_back(i);
    }
    EXPECT_EQ(CheckTree(root), 1000);
    EXPECT_EQ(InOrder(root), want);
    EXPECT_EQ(avltree_release(root, nullptr), 1000);
}

TEST(AvlTree, DuplicatesLeaveTheTreeUnchanged) {
    AvlNode* root = nullptr;
    for (intptr_t i : {5, 3, 8}) avltree_insert(&root, D(i), CompareInts, avltree_dup_refuse);
    struct Case {
        const char* name;
        AvlDupFn dup;
        int want;
    } cases[] = {{"refuse", avltree_dup_refuse, -1}, {"accept", avltree_dup_accept, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The datum 3 is already stored, so the result comes from the callback: -1 for refuse, 0
        // for accept. A result of 0 alone therefore does not prove that a node was added.
        EXPECT_EQ(avltree_insert(&root, D(3), CompareInts, c.dup), c.want);
        EXPECT_EQ(InOrder(root), (std::vector<intptr_t>{3, 5, 8}));
        EXPECT_EQ(CheckTree(root), 3);
    }
    avltree_release(root, nullptr);
}

// Only even keys are stored, so 15 falls between two neighbours and the search has to run off the
// bottom of the tree. The node count shows that the failed removal took nothing.
TEST(AvlTree, FindAndRemoveOfAbsentKeys) {
    AvlNode* root = nullptr;
    EXPECT_EQ(avltree_remove(&root, D(1), CompareInts), nullptr);
    for (intptr_t i = 2; i <= 20; i += 2) avltree_insert(&root, D(i), CompareInts, avltree_dup_refuse);
    EXPECT_EQ(V(avltree_find(root, D(14), CompareInts)), 14);
    EXPECT_EQ(avltree_find(root, D(15), CompareInts), nullptr);
    EXPECT_EQ(avltree_remove(&root, D(15), CompareInts), nullptr);
    EXPECT_EQ(CheckTree(root), 10);
    EXPECT_EQ(V(avltree_remove(&root, D(14), CompareInts)), 14);
    EXPECT_EQ(avltree_find(root, D(14), CompareInts), nullptr);
    EXPECT_EQ(CheckTree(root), 9);
    avltree_release(root, nullptr);
}

// Random inserts and removals against std::set; the tree must agree with the
// model and stay balanced after every step.
TEST(AvlTree, RandomOperationsMatchAModel) {
    // The fixed seed keeps the sequence repeatable, so a reported step and key can be reached
    // again.
    std::mt19937 rng(12345);
    std::uniform_int_distribution<int> key(1, 300);
    std::uniform_int_distribution<int> op(0, 2);
    AvlNode* root = nullptr;
    std::set<intptr_t> model;
    for (int step = 0; step < 5000; ++step) {
        intptr_t k = key(rng);
        // One operation in three is a removal. With only 300 possible keys, both duplicate inserts
        // and removals of absent keys occur often.
        if (op(rng) == 0) {
            void* got = avltree_remove(&root, D(k), CompareInts);
            bool had = model.erase(k) == 1;
            ASSERT_EQ(got != nullptr, had) << "step " << step << " key " << k;
            if (had) {
                ASSERT_EQ(V(got), k);
            }
        } else {
            int rc = avltree_insert(&root, D(k), CompareInts, avltree_dup_refuse);
            bool fresh = model.insert(k).second;
            ASSERT_EQ(rc, fresh ? 0 : -1) << "step " << step;
        }
        // A full check visits every node, so it runs on every 50th step and then on each step
        // after 4900.
        if (step % 50 == 0 || step > 4900) {
            ASSERT_EQ(CheckTree(root), static_cast<int>(model.size())) << "step " << step;
            ASSERT_EQ(InOrder(root), std::vector<intptr_t>(model.begin(), model.end()));
        }
    }
    // Drain: every removal keeps the tree balanced.
    for (intptr_t k : std::vector<intptr_t>(model.begin(), model.end())) {
        // Keys come in ascending order, so each removal takes the smallest datum left and keeps
        // shortening the left side. Removing the last one must also reset the root to null.
        ASSERT_EQ(V(avltree_remove(&root, D(k), CompareInts)), k);
        CheckTree(root);
    }
    EXPECT_EQ(root, nullptr);
}

// Carries the stop datum in and the visited data out. A stop_at of 0 never matches, because the
// stored data start at 1.
struct StopAt {
    intptr_t stop_at;
    std::vector<intptr_t> seen;
};
int VisitUntil(void* datum, void* arg) {
    auto* s = static_cast<StopAt*>(arg);
    s->seen.push_back(V(datum));
    // Returning the datum itself makes the post-order result recognisable: the root 4 is visited
    // last, so the walk returns 4. The value 99 is reserved for stopping.
    return V(datum) == s->stop_at ? 99 : static_cast<int>(V(datum));
}

// Inserting 4, 2, 6, 1, 3, 5, 7 fills three complete levels without a rotation, so the expected
// sequences follow directly from the insertion order.
TEST(AvlTree, WalkOrdersAndResults) {
    AvlNode* root = nullptr;
    for (intptr_t i : {4, 2, 6, 1, 3, 5, 7}) avltree_insert(&root, D(i), CompareInts, avltree_dup_refuse);
    struct Case {
        const char* name;
        int order;
        intptr_t stop_at;
        int want_result;
        std::vector<intptr_t> want_seen;
    } cases[] = {
        {"pre-order", AVL_PREORDER, 0, AVL_NOMORE, {4, 2, 1, 3, 6, 5, 7}},
        {"in-order", AVL_INORDER, 0, AVL_NOMORE, {1, 2, 3, 4, 5, 6, 7}},
        {"post-order returns the root's visit", AVL_POSTORDER, 0, 4, {1, 3, 2, 5, 7, 6, 4}},
        {"pre-order stops", AVL_PREORDER, 3, 99, {4, 2, 1, 3}},
        {"in-order stops", AVL_INORDER, 5, 99, {1, 2, 3, 4, 5}},
        {"post-order stops", AVL_POSTORDER, 2, 99, {1, 3, 2}},
        {"invalid order", 4, 0, -1, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StopAt s{c.stop_at, {}};
        EXPECT_EQ(avltree_walk(root, VisitUntil, &s, 99, c.order), c.want_result);
        EXPECT_EQ(s.seen, c.want_seen);
    }
    for (int order : {AVL_PREORDER, AVL_INORDER, AVL_POSTORDER}) {
        StopAt s{0, {}};
        EXPECT_EQ(avltree_walk(nullptr, VisitUntil, &s, 99, order), AVL_NOMORE) << order;
    }
    avltree_release(root, nullptr);
}

// Prefix walk: the key matches every datum in [key*10, key*10+9].
int CompareDecade(const void* key, const void* datum, void*) {
    // Integer division maps 21, 25 and 29 all to 2. It preserves the order of CompareInts, so
    // matches lie side by side in the tree and the walk can skip whole subtrees.
    intptr_t k = V(key), d = V(datum) / 10;
    return k < d ? -1 : k > d ? 1 : 0;
}

TEST(AvlTree, WalkPrefixVisitsOnlyMatches) {
    AvlNode* root = nullptr;
    for (intptr_t i : {50, 21, 75, 10, 25, 29, 60, 80, 22, 99})
        avltree_insert(&root, D(i), CompareInts, avltree_dup_refuse);
    StopAt s{0, {}};
    EXPECT_EQ(avltree_walk_prefix(root, D(2), VisitUntil, &s, CompareDecade, nullptr, 99), AVL_NOMORE);
    // Sorted first, so the test does not depend on the order in which matches are visited.
    std::sort(s.seen.begin(), s.seen.end());
    EXPECT_EQ(s.seen, (std::vector<intptr_t>{21, 22, 25, 29}));
    StopAt stop{25, {}};
    EXPECT_EQ(avltree_walk_prefix(root, D(2), VisitUntil, &stop, CompareDecade, nullptr, 99), 99);
    StopAt none{0, {}};
    // No datum lies between 40 and 49, so the match callback must not run at all.
    EXPECT_EQ(avltree_walk_prefix(root, D(4), VisitUntil, &none, CompareDecade, nullptr, 99), AVL_NOMORE);
    EXPECT_TRUE(none.seen.empty());
    avltree_release(root, nullptr);
}

// Ignores the key and gives 0 for a match. This does not follow the tree's order, so it suits only
// the linear search.
int IsOdd(const void*, const void* datum) {
    return V(datum) % 2 == 1 ? 0 : 1;
}

TEST(AvlTree, FindLinearTakesTheFirstInPreOrder) {
    AvlNode* root = nullptr;
    for (intptr_t i : {4, 2, 6, 1, 3, 5, 7}) avltree_insert(&root, D(i), CompareInts, avltree_dup_refuse);
    EXPECT_EQ(V(avltree_find_linear(root, nullptr, IsOdd)), 1);  // pre-order 4, 2, 1
    EXPECT_EQ(avltree_find_linear(nullptr, nullptr, IsOdd), nullptr);
    avltree_release(root, nullptr);
}

// Returns a non-zero value on each call, so the test also shows that a release result does not end
// the release early.
int g_released = 0;
int CountRelease(void*) {
    return ++g_released;
}

TEST(AvlTree, ReleaseHandsOverEveryDatum) {
    AvlNode* root = nullptr;
    for (intptr_t i = 1; i <= 37; ++i) avltree_insert(&root, D(i), CompareInts, avltree_dup_refuse);
    g_released = 0;
    EXPECT_EQ(avltree_release(root, CountRelease), 37);
    EXPECT_EQ(g_released, 37);
    EXPECT_EQ(avltree_release(nullptr, CountRelease), 0);
}

// The data go in descending and must come out ascending. The loop ends on a null datum, which is
// another reason not to store 0.
TEST(AvlTree, FirstAndNextIterateInOrder) {
    EXPECT_EQ(avltree_next(), nullptr);  // no iteration running
    EXPECT_EQ(avltree_first(nullptr), nullptr);
    AvlNode* root = nullptr;
    // More than one growth step of the collected list.
    for (intptr_t i = 250; i >= 1; --i) avltree_insert(&root, D(i), CompareInts, avltree_dup_refuse);
    std::vector<intptr_t> seen;
    for (void* d = avltree_first(root); d; d = avltree_next()) seen.push_back(V(d));
    ASSERT_EQ(seen.size(), 250u);
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_EQ(avltree_next(), nullptr);  // after the last: none, and once more none
    EXPECT_EQ(avltree_next(), nullptr);
    // A new first discards an unfinished iteration.
    EXPECT_EQ(V(avltree_first(root)), 1);
    EXPECT_EQ(V(avltree_next()), 2);
    EXPECT_EQ(V(avltree_first(root)), 1);
    avltree_release(root, nullptr);
    // The collected list outlives the tree's nodes. Running it to the end frees it and leaves no
    // iteration open for later tests.
    while (avltree_next()) {
    }
}

}  // namespace
