// BKPtrArray<T>: the owning array of record pointers behind every list of nodes
// and specifications, and BKSerialList<T>, such a list as a record (u32 count,
// then each element's own encoding).
//
// Positions of a walk are 1-based: GetHeadPosition, then GetNext until the
// position is 0. The array owns its elements; RemoveAll deletes them.
// Storage grows geometrically (the count, not the capacity, is what callers see).
//
// Thread-safety: one thread at a time per array.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "backup/kit/bk_archive.h"

template <typename T>
class BKPtrArray {
  public:
    BKPtrArray() = default;
    BKPtrArray(const BKPtrArray&) = delete;
    BKPtrArray& operator=(const BKPtrArray&) = delete;
    virtual ~BKPtrArray() { RemoveAll(); }

    // Takes "element". Returns 0, or 8 with the array unchanged (and the
    // element still the caller's).
    int Append(T* element) {
        if (count_ == capacity_) {
            const std::uint32_t grown = capacity_ ? capacity_ * 2 : 4;
            if (grown <= capacity_) return kBkNoMemory;
            auto* fresh = static_cast<T**>(std::realloc(items_, sizeof(T*) * grown));
            if (!fresh) return kBkNoMemory;
            items_ = fresh;
            capacity_ = grown;
        }
        items_[count_++] = element;
        return kBkOk;
    }

    // Returns the first element, now the caller's, or null when empty.
    T* PopFront() {
        if (count_ == 0) return nullptr;
        T* first = items_[0];
        std::memmove(items_, items_ + 1, sizeof(T*) * (count_ - 1));
        items_[--count_] = nullptr;
        if (count_ == 0) FreeStorage();
        return first;
    }

    void RemoveAll() {
        for (std::uint32_t i = 0; i < count_; ++i) delete items_[i];
        FreeStorage();
    }

    bool IsEmpty() const { return count_ == 0; }
    std::uint32_t GetCount() const { return count_; }
    T* GetAt(std::uint32_t i) const { return i < count_ ? items_[i] : nullptr; }

    // 1 when there is an element, else 0.
    std::uintptr_t GetHeadPosition() const { return items_ && count_ ? 1 : 0; }
    // Returns the element at "pos" and advances it (0 after the last). Position
    // 0 gives null; a position past the count gives null and stays as it is.
    T* GetNext(std::uintptr_t& pos) const {
        if (pos == 0 || !items_ || pos > count_) return nullptr;
        T* e = items_[pos - 1];
        pos = pos == count_ ? 0 : pos + 1;
        return e;
    }

  protected:
    // Replaces the contents with "n" null slots, for a load. Returns 0 or 8.
    int ResetForLoad(std::uint32_t n) {
        RemoveAll();
        if (n == 0) return kBkOk;
        auto* fresh = static_cast<T**>(std::calloc(n, sizeof(T*)));
        if (!fresh) return kBkNoMemory;
        items_ = fresh;
        capacity_ = n;
        count_ = n;
        return kBkOk;
    }
    void SetSlot(std::uint32_t i, T* e) { items_[i] = e; }
    // After a load stopped half way: keeps the first "n" elements (the slots
    // after them are empty), so no walk meets a null element.
    void KeepFirst(std::uint32_t n) {
        if (n >= count_) return;
        count_ = n;
        if (count_ == 0) FreeStorage();
    }

  private:
    void FreeStorage() {
        std::free(items_);
        items_ = nullptr;
        count_ = capacity_ = 0;
    }

    T** items_ = nullptr;
    std::uint32_t count_ = 0;
    std::uint32_t capacity_ = 0;
};

// A list that is itself a record. T must be a BKSerializable with a default
// constructor.
template <typename T>
class BKSerialList : public BKSerializable, public BKPtrArray<T> {
  public:
    // Longest list a load accepts: lists hold at most a few thousand nodes, so a
    // larger count is a damaged file, refused before any allocation.
    static constexpr std::uint32_t kMaxLoadedCount = 1u << 20;

    int Serialize(BKArchive& ar) override {
        if (int rc = BKSerializable::Serialize(ar)) return rc;
        if (ar.IsStoring()) {
            std::uint32_t n = this->GetCount();
            if (int rc = ar.Transfer32(&n)) return rc;
            for (std::uint32_t i = 0; i < n; ++i) {
                if (int rc = ar.SerializeObject(*this->GetAt(i))) return rc;
            }
            return kBkOk;
        }
        this->RemoveAll();
        std::uint32_t n = 0;
        if (int rc = ar.Transfer32(&n)) return rc;
        if (n > kMaxLoadedCount) return kBkReadFault;
        if (int rc = this->ResetForLoad(n)) return rc;
        for (std::uint32_t i = 0; i < n; ++i) {
            T* e = new (std::nothrow) T();
            if (!e) {
                this->KeepFirst(i);
                return kBkNoMemory;
            }
            this->SetSlot(i, e);
            if (int rc = ar.SerializeObject(*e)) {
                // Only whole elements stay: the one cut short is dropped.
                delete e;
                this->SetSlot(i, nullptr);
                this->KeepFirst(i);
                return rc;
            }
        }
        return kBkOk;
    }
};
