/*
 * Keeps attribute types and their syntax flags in one process-wide AVL tree and answers look-ups
 * from it, with case-ignore on a miss. Look-up compares a bare string with a record, insertion
 * compares two records; both use the same case-blind order, so a type is found where it was
 * inserted.
 */
#include "directory/protocol/records/attr_syntax.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>

#include "directory/protocol/base/avltree.h"
#include "directory/protocol/base/fe_alloc.h"

namespace {

struct SyntaxInfo {
    char* type;
    int syntax;
};

AvlNode* g_syntax_table = nullptr;  // filled before requests are served, read-only afterwards

int CompareTypeToInfo(const void* key, const void* datum) {
    return strcasecmp(static_cast<const char*>(key), static_cast<const SyntaxInfo*>(datum)->type);
}

int CompareInfoToInfo(const void* new_datum, const void* stored) {
    return strcasecmp(static_cast<const SyntaxInfo*>(new_datum)->type,
                      static_cast<const SyntaxInfo*>(stored)->type);
}

int ReleaseInfo(void* datum) {
    auto* info = static_cast<SyntaxInfo*>(datum);
    std::free(info->type);
    std::free(info);
    return 0;
}

}  // namespace

int attr_type_syntax(const char* type) {
    if (type == nullptr) return kSyntaxCaseIgnore;
    const auto* info = static_cast<const SyntaxInfo*>(avltree_find(g_syntax_table, type, CompareTypeToInfo));
    return info != nullptr ? info->syntax : kSyntaxCaseIgnore;
}

int attr_syntax_add(const char* type, int syntax) {
    auto* info = static_cast<SyntaxInfo*>(fe_malloc(sizeof(SyntaxInfo)));
    const std::size_t len = std::strlen(type);
    info->type = static_cast<char*>(fe_malloc(len + 1));
    std::memcpy(info->type, type, len + 1);
    info->syntax = syntax;
    const int rc = avltree_insert(&g_syntax_table, info, CompareInfoToInfo, avltree_dup_refuse);
    if (rc != 0) {
        // The refused record never entered the tree, so it is still owned here and goes with its
        // text.
        ReleaseInfo(info);
        return -1;
    }
    return 0;
}

int attr_syntax_release() {
    const int count = avltree_release(g_syntax_table, ReleaseInfo);
    // The nodes are gone; clearing the root lets later look-ups miss and the table be filled
    // again.
    g_syntax_table = nullptr;
    return count;
}
