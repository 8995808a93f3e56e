/*
 * Builds search filter trees and walks them through a handle that points at one node. A node's
 * choice decides which of its parts is valid, so the setters and getters test it first and do
 * nothing or return null when it does not fit. Trees are linked by first child and next sibling,
 * and ToChild and Next move the handle itself along those links.
 */
#include "directory/protocol/backends/bei_filter.h"

#include <cstring>

#include "directory/protocol/backends/bei.h"

namespace {

char* CopyText(const char* text) {
    const std::size_t n = std::strlen(text) + 1;
    char* copy = static_cast<char*>(bei_malloc(n));
    std::memcpy(copy, text, n);
    return copy;
}

bool IsParent(ber_tag_t choice) {
    return choice == kFilterAnd || choice == kFilterOr || choice == kFilterNot;
}

}  // namespace

void clBeiFilter::Create(ber_tag_t choice) {
    node_ = static_cast<SdFilter*>(bei_malloc(sizeof(SdFilter)));
    // Zeroed type pointers let the first SetType call bei_free with nothing to free, and zeroed
    // links mean no child and no sibling.
    std::memset(static_cast<void*>(node_), 0, sizeof(SdFilter));
    node_->choice = choice;
}

void clBeiFilter::Destroy() {
    filter_destroy(node_);
    // Clearing the handle makes later getters return null instead of reading the destroyed node.
    node_ = nullptr;
}

bool clBeiFilter::IsAva() const {
    if (!node_) return false;
    switch (node_->choice) {
        case kFilterEquality:
        case kFilterGreaterOrEqual:
        case kFilterLessOrEqual:
        case kFilterApproximate:
            return true;
        default:
            return false;
    }
}

void clBeiFilter::SetType(const char* type) {
    if (!node_ || !type) return;
    // The union member of the node's choice is the one to set, or the node's
    // other parts would be read as a type.
    if (node_->choice == kFilterPresent || node_->choice == kFilterPresent30) {
        // The old type is freed before the copy is made, so "type" must not point at the node's
        // own type text.
        bei_free(&node_->present_type);
        node_->present_type = CopyText(type);
    } else if (IsAva()) {
        bei_free(&node_->ava.type);
        node_->ava.type = CopyText(type);
    } else if (node_->choice == kFilterSubstrings) {
        bei_free(&node_->sub.type);
        node_->sub.type = CopyText(type);
    }
}

const char* clBeiFilter::GetPresentType() const {
    return node_ && (node_->choice == kFilterPresent || node_->choice == kFilterPresent30)
               ? node_->present_type
               : nullptr;
}
const char* clBeiFilter::GetAvaType() const {
    return IsAva() ? node_->ava.type : nullptr;
}
const berval* clBeiFilter::GetAvaValue() const {
    // Points into the node, so it is valid only while the node lives.
    return IsAva() ? &node_->ava.value : nullptr;
}
const char* clBeiFilter::GetSubType() const {
    return node_ && node_->choice == kFilterSubstrings ? node_->sub.type : nullptr;
}
const char* clBeiFilter::GetSubInitial() const {
    return node_ && node_->choice == kFilterSubstrings ? node_->sub.initial : nullptr;
}
const char* clBeiFilter::GetSubFinal() const {
    return node_ && node_->choice == kFilterSubstrings ? node_->sub.final : nullptr;
}
char** clBeiFilter::GetSubAny() const {
    return node_ && node_->choice == kFilterSubstrings ? node_->sub.any : nullptr;
}

void clBeiFilter::SetFirstChild(const clBeiFilter& child) {
    // Links the child's node itself, not a copy, so later changes through the child's handle show
    // in the tree. A node that is not an and, or or not is left unchanged.
    if (node_ && IsParent(node_->choice)) node_->first_child = child.node_;
}

clBeiFilter clBeiFilter::SetFirstChild2(const clBeiFilter& child) {
    SetFirstChild(child);
    // The child comes back even when no link was made.
    return child;
}

void clBeiFilter::SetNext(const clBeiFilter& next) {
    if (node_) node_->next = next.node_;
}

void clBeiFilter::ClearNext() {
    if (node_) node_->next = nullptr;
}

bool clBeiFilter::ToChild(ber_tag_t choice) {
    // A different choice empties the handle just as a missing child does; keep another handle on
    // the parent to return to it.
    node_ = node_ && node_->choice == choice ? node_->first_child : nullptr;
    return node_ != nullptr;
}

bool clBeiFilter::Next(const clBeiFilter& start) {
    // An empty handle begins at "start", so a loop visits start, then each sibling, and ends with
    // the handle empty. One more call after that begins again at "start".
    node_ = node_ ? node_->next : start.node_;
    return node_ != nullptr;
}
