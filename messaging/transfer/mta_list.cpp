// The generic list. A node is one allocation: the header (two key hashes and
// the next record's address) directly before the record copy.
#include <malloc.h>
#include <cstdlib>
#include <cstring>

#include "messaging/transfer/mta_crc.h"
#include "messaging/transfer/mta_list_internal.h"
#include "messaging/transfer/qxmta_list.h"
#include "messaging/transfer/qxmta_report.h"

namespace {

struct NodeHeader {
    std::uint32_t key1_hash;
    std::uint32_t key2_hash;
    void* next;
};
static_assert(sizeof(NodeHeader) == 8 + sizeof(void*));

NodeHeader* HeaderOf(void* record) {
    return reinterpret_cast<NodeHeader*>(static_cast<unsigned char*>(record) - sizeof(NodeHeader));
}

// The key at "offset" of a record: the units up to its terminator, never past
// the record's end (a key that fills its record without a terminator ends there).
std::size_t KeyUnits(const QXmta_tList* list, const void* record, std::uint32_t offset) {
    const auto* key = reinterpret_cast<const char16_t*>(static_cast<const unsigned char*>(record) + offset);
    std::size_t max = (list->element_size - offset) / sizeof(char16_t);
    std::size_t n = 0;
    while (n < max && key[n] != 0) ++n;
    return n;
}

const char16_t* KeyAt(const void* record, std::uint32_t offset) {
    return reinterpret_cast<const char16_t*>(static_cast<const unsigned char*>(record) + offset);
}

bool KeyMatches(const QXmta_tList* list, void* record, std::uint32_t offset, std::uint32_t stored_hash,
                std::uint32_t hash, const char16_t* key, std::size_t key_units) {
    if (stored_hash != hash) return false;
    if (KeyUnits(list, record, offset) != key_units) return false;
    return std::memcmp(KeyAt(record, offset), key, key_units * sizeof(char16_t)) == 0;
}

void* FindFrom(QXmta_tList* list, void* record, const char16_t* key) {
    std::size_t units = 0;
    while (key[units] != 0) ++units;
    std::uint32_t hash = qx::transfer::KeyHash(key, units);
    for (; record != nullptr; record = HeaderOf(record)->next) {
        NodeHeader* h = HeaderOf(record);
        if (KeyMatches(list, record, list->key1_offset, h->key1_hash, hash, key, units) ||
            KeyMatches(list, record, list->key2_offset, h->key2_hash, hash, key, units))
            return record;
    }
    return nullptr;
}

void FreeNode(void* record) {
    std::free(HeaderOf(record));
}

}  // namespace

namespace qx::transfer {

void* ListAddNodeAfter(QXmta_tList* list, void* last, const void* record) {
    if (list == nullptr) {
        QXmta_vTrace(QXmta_kModGeneral, "QXmta_pvListAddNode: ptList=NULL");
        return nullptr;
    }
    if (record == nullptr) {
        QXmta_vTrace(QXmta_kModGeneral, "QXmta_pvListAddNode: pucNewNode=NULL");
        return nullptr;
    }
    auto* header = static_cast<NodeHeader*>(std::calloc(1, sizeof(NodeHeader) + list->element_size));
    if (header == nullptr) {
        QXmta_vTrace(QXmta_kModGeneral, "QXmta_pvListAddNode: ptNodeHeader=NULL");
        return nullptr;
    }
    void* copy = header + 1;
    std::memcpy(copy, record, list->element_size);
    header->key1_hash =
        qx::transfer::KeyHash(KeyAt(copy, list->key1_offset), KeyUnits(list, copy, list->key1_offset));
    header->key2_hash =
        qx::transfer::KeyHash(KeyAt(copy, list->key2_offset), KeyUnits(list, copy, list->key2_offset));
    if (last == nullptr)
        list->first = copy;
    else
        HeaderOf(last)->next = copy;
    ++list->count;
    return copy;
}

}  // namespace qx::transfer

extern "C" {

QXmta_tStatus QXmta_ulListCreate(QXmta_tList** list, std::uint32_t element_size, std::uint32_t key1_offset,
                                 std::uint32_t key2_offset) {
    if (list == nullptr || element_size == 0 || key1_offset >= element_size || key2_offset >= element_size)
        return QXmta_eBAD_ARGUMENT;
    auto* made = static_cast<QXmta_tList*>(std::calloc(1, sizeof(QXmta_tList)));
    if (made == nullptr) return QXmta_eNO_MEMORY;
    made->element_size = element_size;
    made->key1_offset = key1_offset;
    made->key2_offset = key2_offset;
    *list = made;
    return QXmta_eOK;
}

void QXmta_vListDestroy(QXmta_tList** list) {
    if (list == nullptr || *list == nullptr) return;
    void* record = (*list)->first;
    while (record != nullptr) {
        void* next = HeaderOf(record)->next;
        FreeNode(record);
        record = next;
    }
    std::free(*list);
    *list = nullptr;
    // Lists of many records are freed in bulk; give the pages back.
    ::malloc_trim(0);
}

void* QXmta_pvListAddNode(QXmta_tList* list, const void* record) {
    void* last = list == nullptr ? nullptr : list->first;
    while (last != nullptr && HeaderOf(last)->next != nullptr) last = HeaderOf(last)->next;
    return qx::transfer::ListAddNodeAfter(list, last, record);
}

void* QXmta_pvListGetFirst(QXmta_tList* list) {
    return list == nullptr ? nullptr : list->first;
}

void* QXmta_pvListGetNext(void* record) {
    return record == nullptr ? nullptr : HeaderOf(record)->next;
}

void* QXmta_pvListFindFirst(QXmta_tList* list, const char16_t* key) {
    if (list == nullptr || key == nullptr) return nullptr;
    return FindFrom(list, list->first, key);
}

void* QXmta_pvListFindNext(QXmta_tList* list, void* record, const char16_t* key) {
    if (list == nullptr || record == nullptr || key == nullptr) return nullptr;
    return FindFrom(list, HeaderOf(record)->next, key);
}

void* QXmta_pvListDelNode(QXmta_tList* list, void* record) {
    if (list == nullptr || record == nullptr) return record;
    if (list->first == record) {
        list->first = HeaderOf(record)->next;
        FreeNode(record);
        --list->count;
        return list->first;
    }
    for (void* prev = list->first; prev != nullptr; prev = HeaderOf(prev)->next) {
        if (HeaderOf(prev)->next == record) {
            void* next = HeaderOf(record)->next;
            HeaderOf(prev)->next = next;
            FreeNode(record);
            --list->count;
            return next;
        }
    }
    return record;
}

std::uint32_t QXmta_ulListHowMany(const QXmta_tList* list) {
    return list == nullptr ? 0 : list->count;
}

void QXmta_vListPrint(QXmta_tList* /*list*/) {}
void QXmta_vListPrintNode(QXmta_tList* /*list*/, void* /*record*/) {}
}
