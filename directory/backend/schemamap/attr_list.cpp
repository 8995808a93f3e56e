// Attribute table lists and their cursors.
#include "directory/backend/schemamap/attr_list.h"

#include <algorithm>

namespace {

// Folds A to Z only and ignores the locale. Returns zero when both texts end together, otherwise
// the difference of the first unequal folded bytes.
int CompareNoCaseAscii(const char* a, const char* b) {
    for (;; ++a, ++b) {
        unsigned char ca = static_cast<unsigned char>(*a), cb = static_cast<unsigned char>(*b);
        if (ca >= 'A' && ca <= 'Z') ca = static_cast<unsigned char>(ca + 32);
        if (cb >= 'A' && cb <= 'Z') cb = static_cast<unsigned char>(cb + 32);
        if (ca != cb || ca == 0) return ca - cb;
    }
}

}  // namespace

// Groups keep the order in which their tables first appear, and attributes the order of the calls.
// An attribute added twice stands twice.
long CQXldapAttrTableList::AddAttribute(const tSchemaMapAttr* attr) {
    for (auto& g : groups_) {
        if (g.front()->tableIndex == attr->tableIndex) {
            g.push_back(attr);
            return 0;
        }
    }
    groups_.push_back(Group{attr});
    return 0;
}

CQXldapAttributeCursor::CQXldapAttributeCursor(const CQXldapAttrTableList::Group& group, bool sorted)
    : group_(group), has_sorted_(sorted) {
    if (sorted) {
        // Only the copy is sorted; the walk with Next keeps the order of the group itself.
        sorted_ = group;
        // Name offsets run in name order, so they sort by name.
        std::stable_sort(
            sorted_.begin(), sorted_.end(),
            [](const tSchemaMapAttr* a, const tSchemaMapAttr* b) { return a->nameOffset < b->nameOffset; });
    }
}

// In a group of three, two calls return 0 and the third wraps to position 0 and reports the end.
// An empty group reports the end at once.
long CQXldapAttributeCursor::Next() {
    if (++pos_ < group_.size()) return 0;
    pos_ = 0;
    return QXldap_MAP_eOUT_OF_RANGE;
}

const tSchemaMapAttr* CQXldapAttributeCursor::Current() const {
    return pos_ < group_.size() ? group_[pos_] : nullptr;
}

// This and the next two getters give 0 when the group is empty.
std::uint16_t CQXldapAttributeCursor::GetTableRef() const {
    return Current() ? Current()->GetTableRef() : 0;
}

std::uint16_t CQXldapAttributeCursor::GetColumnRef() const {
    return Current() ? Current()->GetColumnRef() : 0;
}

std::uint16_t CQXldapAttributeCursor::GetConstraintRef() const {
    return Current() ? Current()->GetConstraintRef() : 0;
}

int CQXldapAttributeCursor::StorageKind() const {
    return SchemaAttrStorageKind(Current());
}

const tSchemaMapAttr* CQXldapAttributeCursor::FindByName(const char* name) const {
    if (!name) return nullptr;
    if (has_sorted_) {
        // Signed bounds let "hi" become -1, which ends the search of an empty group or one below
        // the first name.
        long lo = 0, hi = static_cast<long>(sorted_.size()) - 1;
        while (lo <= hi) {
            long mid = (lo + hi) / 2;
            int cmp = CompareNoCaseAscii(name, sorted_[mid]->GetName());
            if (cmp == 0) return sorted_[mid];
            if (cmp < 0) {
                hi = mid - 1;
            } else {
                lo = mid + 1;
            }
        }
        return nullptr;
    }
    // Without a sorted copy the group is walked in its own order and the first match wins.
    for (const auto* a : group_)
        if (CompareNoCaseAscii(name, a->GetName()) == 0) return a;
    return nullptr;
}
