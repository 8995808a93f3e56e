#include "directory/protocol/base/avltree.h"
#include "platform/base/fatal.h"

#include <cstdlib>
#include <mutex>

#include "directory/protocol/base/fe_alloc.h"
#include "platform/trace/qxldptrace.h"

namespace {

constexpr unsigned long kFailureMask = 65535;
constexpr int kCollectGrowth = 100;  // entries added to the collected list at a time

// A rotation that finds its pivot child missing means the tree is corrupt;
// carrying on would corrupt the caller's data, so the process ends.
[[noreturn]] void BrokenTree(const char* text) {
    tracer(kFailureMask, 0, "%s", text);
    qx::FatalExit(1);
}

// Right rotation: the left child becomes the subtree's root.
void RotateRight(AvlNode** p) {
    AvlNode* n = *p;
    AvlNode* l = n->avl_left;
    if (!l) BrokenTree("RR error\n");
    n->avl_left = l->avl_right;
    l->avl_right = n;
    *p = l;
}

// Left rotation: the right child becomes the subtree's root.
void RotateLeft(AvlNode** p) {
    AvlNode* n = *p;
    AvlNode* r = n->avl_right;
    if (!r) BrokenTree("RL error\n");
    n->avl_right = r->avl_left;
    r->avl_left = n;
    *p = r;
}

// After a double rotation through "pivot", its lean decides the other two.
void SetDoubleBalances(AvlNode* pivot, AvlNode* left, AvlNode* right) {
    left->avl_bf = pivot->avl_bf == AVL_RIGHT_HEAVY ? AVL_LEFT_HEAVY : AVL_BALANCED;
    right->avl_bf = pivot->avl_bf == AVL_LEFT_HEAVY ? AVL_RIGHT_HEAVY : AVL_BALANCED;
    pivot->avl_bf = AVL_BALANCED;
}

// *p leans left and its left subtree grew (insertion).
void FixLeftGrowth(AvlNode** p) {
    AvlNode* n = *p;
    AvlNode* l = n->avl_left;
    if (!l) BrokenTree("RR error\n");
    if (l->avl_bf == AVL_LEFT_HEAVY) {
        RotateRight(p);
        n->avl_bf = AVL_BALANCED;
        l->avl_bf = AVL_BALANCED;
    } else {
        AvlNode* lr = l->avl_right;
        if (!lr) BrokenTree("RL error\n");
        RotateLeft(&n->avl_left);
        RotateRight(p);
        SetDoubleBalances(lr, l, n);
    }
}

// *p leans right and its right subtree grew (insertion).
void FixRightGrowth(AvlNode** p) {
    AvlNode* n = *p;
    AvlNode* r = n->avl_right;
    if (!r) BrokenTree("RL error\n");
    if (r->avl_bf == AVL_RIGHT_HEAVY) {
        RotateLeft(p);
        n->avl_bf = AVL_BALANCED;
        r->avl_bf = AVL_BALANCED;
    } else {
        AvlNode* rl = r->avl_left;
        if (!rl) BrokenTree("RR error\n");
        RotateRight(&n->avl_right);
        RotateLeft(p);
        SetDoubleBalances(rl, n, r);
    }
}

int Insert(AvlNode** p, void* datum, AvlCompareFn compare, AvlDupFn dup, bool* grew) {
    AvlNode* n = *p;
    if (!n) {
        n = static_cast<AvlNode*>(std::malloc(sizeof(AvlNode)));
        if (!n) return -1;
        n->avl_data = datum;
        n->avl_bf = AVL_BALANCED;
        n->avl_left = n->avl_right = nullptr;
        *p = n;
        *grew = true;
        return 0;
    }
    int c = compare(datum, n->avl_data);
    if (c == 0) {
        *grew = false;
        return dup(n->avl_data, datum);
    }
    int rc;
    if (c < 0) {
        rc = Insert(&n->avl_left, datum, compare, dup, grew);
        if (*grew) {
            if (n->avl_bf == AVL_RIGHT_HEAVY) {
                n->avl_bf = AVL_BALANCED;
                *grew = false;
            } else if (n->avl_bf == AVL_BALANCED) {
                n->avl_bf = AVL_LEFT_HEAVY;
            } else {
                FixLeftGrowth(p);
                *grew = false;
            }
        }
    } else {
        rc = Insert(&n->avl_right, datum, compare, dup, grew);
        if (*grew) {
            if (n->avl_bf == AVL_LEFT_HEAVY) {
                n->avl_bf = AVL_BALANCED;
                *grew = false;
            } else if (n->avl_bf == AVL_BALANCED) {
                n->avl_bf = AVL_RIGHT_HEAVY;
            } else {
                FixRightGrowth(p);
                *grew = false;
            }
        }
    }
    return rc;
}

// The left subtree of *p shrank (removal).
void FixLeftShrink(AvlNode** p, bool* shrank) {
    AvlNode* n = *p;
    if (n->avl_bf == AVL_LEFT_HEAVY) {
        n->avl_bf = AVL_BALANCED;
        *shrank = true;
        return;
    }
    if (n->avl_bf == AVL_BALANCED) {
        n->avl_bf = AVL_RIGHT_HEAVY;
        *shrank = false;
        return;
    }
    AvlNode* r = n->avl_right;
    if (!r) BrokenTree("RL error\n");
    if (r->avl_bf == AVL_BALANCED) {
        RotateLeft(p);
        n->avl_bf = AVL_RIGHT_HEAVY;
        r->avl_bf = AVL_LEFT_HEAVY;
        *shrank = false;
    } else if (r->avl_bf == AVL_RIGHT_HEAVY) {
        RotateLeft(p);
        n->avl_bf = AVL_BALANCED;
        r->avl_bf = AVL_BALANCED;
        *shrank = true;
    } else {
        AvlNode* rl = r->avl_left;
        if (!rl) BrokenTree("RR error\n");
        RotateRight(&n->avl_right);
        RotateLeft(p);
        SetDoubleBalances(rl, n, r);
        *shrank = true;
    }
}

// The right subtree of *p shrank (removal): the mirror image.
void FixRightShrink(AvlNode** p, bool* shrank) {
    AvlNode* n = *p;
    if (n->avl_bf == AVL_RIGHT_HEAVY) {
        n->avl_bf = AVL_BALANCED;
        *shrank = true;
        return;
    }
    if (n->avl_bf == AVL_BALANCED) {
        n->avl_bf = AVL_LEFT_HEAVY;
        *shrank = false;
        return;
    }
    AvlNode* l = n->avl_left;
    if (!l) BrokenTree("RR error\n");
    if (l->avl_bf == AVL_BALANCED) {
        RotateRight(p);
        n->avl_bf = AVL_LEFT_HEAVY;
        l->avl_bf = AVL_RIGHT_HEAVY;
        *shrank = false;
    } else if (l->avl_bf == AVL_LEFT_HEAVY) {
        RotateRight(p);
        n->avl_bf = AVL_BALANCED;
        l->avl_bf = AVL_BALANCED;
        *shrank = true;
    } else {
        AvlNode* lr = l->avl_right;
        if (!lr) BrokenTree("RL error\n");
        RotateLeft(&n->avl_left);
        RotateRight(p);
        SetDoubleBalances(lr, l, n);
        *shrank = true;
    }
}

void* Remove(AvlNode** p, const void* key, AvlCompareFn compare, bool* shrank) {
    AvlNode* n = *p;
    if (!n) {
        *shrank = false;
        return nullptr;
    }
    int c = compare(key, n->avl_data);
    void* removed;
    if (c == 0) {
        if (n->avl_left && n->avl_right) {
            // Move the datum to the leftmost node of the right subtree, where
            // the same key finds it again and the node has at most one child.
            AvlNode* next = n->avl_right;
            while (next->avl_left) next = next->avl_left;
            void* tmp = n->avl_data;
            n->avl_data = next->avl_data;
            next->avl_data = tmp;
            removed = Remove(&n->avl_right, key, compare, shrank);
            if (*shrank) FixRightShrink(p, shrank);
            return removed;
        }
        removed = n->avl_data;
        *p = n->avl_left ? n->avl_left : n->avl_right;
        std::free(n);
        *shrank = true;
        return removed;
    }
    if (c < 0) {
        removed = Remove(&n->avl_left, key, compare, shrank);
        if (*shrank) FixLeftShrink(p, shrank);
    } else {
        removed = Remove(&n->avl_right, key, compare, shrank);
        if (*shrank) FixRightShrink(p, shrank);
    }
    return removed;
}

int WalkPre(AvlNode* n, AvlVisitFn visit, void* arg, int stop) {
    if (!n) return AVL_NOMORE;
    if (visit(n->avl_data, arg) == stop) return stop;
    if (WalkPre(n->avl_left, visit, arg, stop) == stop) return stop;
    return WalkPre(n->avl_right, visit, arg, stop);
}

int WalkIn(AvlNode* n, AvlVisitFn visit, void* arg, int stop) {
    if (!n) return AVL_NOMORE;
    if (WalkIn(n->avl_left, visit, arg, stop) == stop) return stop;
    if (visit(n->avl_data, arg) == stop) return stop;
    return WalkIn(n->avl_right, visit, arg, stop);
}

int WalkPost(AvlNode* n, AvlVisitFn visit, void* arg, int stop) {
    if (!n) return AVL_NOMORE;
    if (WalkPost(n->avl_left, visit, arg, stop) == stop) return stop;
    if (WalkPost(n->avl_right, visit, arg, stop) == stop) return stop;
    return visit(n->avl_data, arg);
}

// The process-wide collected list of avltree_first / avltree_next. The lock
// only keeps the list itself sound; callers still run one iteration at a time.
std::mutex g_collect_mu;
void** g_collected = nullptr;
int g_collected_count = 0;
int g_collected_room = 0;
int g_collected_next = 0;

void DiscardCollectedLocked() {
    std::free(g_collected);
    g_collected = nullptr;
    g_collected_count = g_collected_room = g_collected_next = 0;
}

void CollectLocked(AvlNode* n) {
    if (!n) return;
    CollectLocked(n->avl_left);
    if (g_collected_count == g_collected_room) {
        g_collected_room += kCollectGrowth;
        g_collected = static_cast<void**>(fe_realloc(g_collected, g_collected_room * sizeof(void*)));
    }
    g_collected[g_collected_count++] = n->avl_data;
    CollectLocked(n->avl_right);
}

}  // namespace

int avltree_insert(AvlNode** root, void* datum, AvlCompareFn compare, AvlDupFn dup) {
    bool grew = false;
    return Insert(root, datum, compare, dup, &grew);
}

void* avltree_remove(AvlNode** root, const void* key, AvlCompareFn compare) {
    bool shrank = false;
    return Remove(root, key, compare, &shrank);
}

void* avltree_find(AvlNode* root, const void* key, AvlCompareFn compare) {
    while (root) {
        int c = compare(key, root->avl_data);
        if (c == 0) return root->avl_data;
        root = c < 0 ? root->avl_left : root->avl_right;
    }
    return nullptr;
}

void* avltree_find_linear(AvlNode* root, const void* key, AvlCompareFn compare) {
    if (!root) return nullptr;
    if (compare(key, root->avl_data) == 0) return root->avl_data;
    if (void* d = avltree_find_linear(root->avl_left, key, compare)) return d;
    return avltree_find_linear(root->avl_right, key, compare);
}

int avltree_walk(AvlNode* root, AvlVisitFn visit, void* arg, int stop, int order) {
    switch (order) {
        case AVL_PREORDER:
            return WalkPre(root, visit, arg, stop);
        case AVL_INORDER:
            return WalkIn(root, visit, arg, stop);
        case AVL_POSTORDER:
            return WalkPost(root, visit, arg, stop);
        default:
            tracer(kFailureMask, 0, "Invalid traversal type %d\n", order);
            return -1;
    }
}

int avltree_walk_prefix(AvlNode* root, const void* key, AvlVisitFn match, void* marg, AvlCompareArgFn compare,
                        void* carg, int stop) {
    if (!root) return AVL_NOMORE;
    int c = compare(key, root->avl_data, carg);
    if (c == 0) {
        if (match(root->avl_data, marg) == stop) return stop;
        if (avltree_walk_prefix(root->avl_left, key, match, marg, compare, carg, stop) == stop) return stop;
        return avltree_walk_prefix(root->avl_right, key, match, marg, compare, carg, stop);
    }
    if (c < 0) return avltree_walk_prefix(root->avl_left, key, match, marg, compare, carg, stop);
    return avltree_walk_prefix(root->avl_right, key, match, marg, compare, carg, stop);
}

int avltree_release(AvlNode* root, AvlReleaseFn release) {
    if (!root) return 0;
    int n = avltree_release(root->avl_left, release) + avltree_release(root->avl_right, release) + 1;
    if (release) release(root->avl_data);
    std::free(root);
    return n;
}

void* avltree_first(AvlNode* root) {
    std::lock_guard<std::mutex> lock(g_collect_mu);
    DiscardCollectedLocked();
    if (!root) return nullptr;
    g_collected_room = kCollectGrowth;
    g_collected = static_cast<void**>(fe_malloc(g_collected_room * sizeof(void*)));
    CollectLocked(root);
    g_collected_next = 1;
    return g_collected[0];
}

void* avltree_next() {
    std::lock_guard<std::mutex> lock(g_collect_mu);
    if (!g_collected) return nullptr;
    if (g_collected_next >= g_collected_count) {
        DiscardCollectedLocked();
        return nullptr;
    }
    return g_collected[g_collected_next++];
}

int avltree_dup_refuse(void*, void*) {
    return -1;
}
int avltree_dup_accept(void*, void*) {
    return 0;
}
