/*
 * Lets a caller walk the entries of a search, their attributes and their values, by index or by
 * first and next. The result owns the entries, and shows them through one view object that is
 * pointed anew at each access; an entry shows its attributes the same way. A pointer handed out
 * therefore describes only the item shown last, and the caller has to finish with it before asking
 * for another.
 */
#include "directory/local/local_result.h"

#include "directory/protocol/ber/ber.h"

void clLocalSearchAttr::Point(SdAttribute* attr) {
    attr_ = attr;
    // The cursor starts on the first value, so GetNextValue without GetFirstValue gives the
    // second.
    cursor_ = attr ? attr->first : nullptr;
}

char* clLocalSearchAttr::GetType() {
    return attr_ ? attr_->type : nullptr;
}

int clLocalSearchAttr::GetValueCount() {
    return attr_ ? attr_->count : 0;
}

char* clLocalSearchAttr::GetValue(int index) {
    if (!attr_ || index < 0 || index >= attr_->count) return nullptr;
    SdValueNode* v = attr_->first;
    // Counts from the head on each call and leaves the cursor alone, so access by index does not
    // disturb a walk with GetNextValue.
    for (int i = 0; v && i < index; ++i) v = v->next;
    return v && v->value ? v->value->bv_val : nullptr;
}

char* clLocalSearchAttr::GetFirstValue() {
    cursor_ = attr_ ? attr_->first : nullptr;
    return cursor_ && cursor_->value ? cursor_->value->bv_val : nullptr;
}

char* clLocalSearchAttr::GetNextValue() {
    if (!cursor_) return nullptr;
    cursor_ = cursor_->next;
    return cursor_ && cursor_->value ? cursor_->value->bv_val : nullptr;
}

void clLocalSearchEntry::Point(SdEntry* entry) {
    entry_ = entry;
    cursor_ = entry ? entry->first_attr : nullptr;
}

char* clLocalSearchEntry::GetDN() {
    return entry_ ? entry_->dn : nullptr;
}

int clLocalSearchEntry::GetAttrCount() {
    return entry_ ? entry_->attr_count : 0;
}

CQXDirLocal::CSearchAttr* clLocalSearchEntry::Show(SdAttribute* attr) {
    // Running past the end leaves the view on the attribute shown before.
    if (!attr) return nullptr;
    attr_view_.Point(attr);
    return &attr_view_;
}

CQXDirLocal::CSearchAttr* clLocalSearchEntry::GetAttr(int index) {
    if (!entry_ || index < 0 || index >= entry_->attr_count) return nullptr;
    SdAttribute* a = entry_->first_attr;
    for (int i = 0; a && i < index; ++i) a = a->next;
    return Show(a);
}

CQXDirLocal::CSearchAttr* clLocalSearchEntry::GetFirstAttr() {
    cursor_ = entry_ ? entry_->first_attr : nullptr;
    return Show(cursor_);
}

CQXDirLocal::CSearchAttr* clLocalSearchEntry::GetNextAttr() {
    if (!cursor_) return nullptr;
    cursor_ = cursor_->next;
    return Show(cursor_);
}

clLocalSearchResult::~clLocalSearchResult() {
    for (Node* n = head_; n;) {
        // Read before the node is deleted.
        Node* next = n->next;
        // Takes back the mark set by Add, since the result is now the one to destroy the entry.
        n->entry->keep = 0;
        entry_destroy(n->entry);
        delete n;
        n = next;
    }
}

void clLocalSearchResult::Add(SdEntry* entry) {
    if (!entry) return;
    // Makes the entry outlive the back end's holder, which would otherwise release it.
    entry->keep = 1;
    Node* n = new Node{entry, nullptr};
    if (tail_)
        tail_->next = n;
    else
        head_ = n;
    tail_ = n;
    // The same node is in the list for walking and in the index for direct access; count_ must
    // stay equal to the size of the index, as GetEntry checks against it.
    index_.push_back(n);
    ++count_;
}

int clLocalSearchResult::GetEntryCount() {
    return count_;
}

CQXDirLocal::CSearchEntry* clLocalSearchResult::Show(Node* node) {
    if (!node) return nullptr;
    entry_view_.Point(node->entry);
    return &entry_view_;
}

CQXDirLocal::CSearchEntry* clLocalSearchResult::GetEntry(int index) {
    if (index < 0 || index >= count_) return nullptr;
    return Show(index_[static_cast<std::size_t>(index)]);
}

CQXDirLocal::CSearchEntry* clLocalSearchResult::GetFirstEntry() {
    cursor_ = head_;
    return Show(cursor_);
}

CQXDirLocal::CSearchEntry* clLocalSearchResult::GetNextEntry() {
    // Once past the last entry this keeps returning null until GetFirstEntry restarts the walk.
    if (!cursor_) return nullptr;
    cursor_ = cursor_->next;
    return Show(cursor_);
}
