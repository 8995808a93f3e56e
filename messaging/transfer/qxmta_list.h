// The generic list: a singly linked list of fixed-size records, each copied on
// insertion and found by either of two NUL-terminated UTF-16 keys inside it.
// Every record copy is preceded by its node header (two CRC-32s of the keys,
// then the next record copy's address); functions take and return the
// addresses of record copies.
//
// Thread-safety: none; a list belongs to one thread at a time.
// Ownership: the list owns its copies; pointers into them die with their node.
#pragma once

#include <cstdint>

#include "messaging/transfer/qxmta_status.h"

struct QXmta_tList {
    std::uint32_t element_size;
    std::uint32_t count;
    std::uint32_t key1_offset;
    std::uint32_t key2_offset;
    void* first;
};

extern "C" {
QXMTA_EXPORT QXmta_tStatus QXmta_ulListCreate(QXmta_tList** list, std::uint32_t element_size,
                                              std::uint32_t key1_offset, std::uint32_t key2_offset);
QXMTA_EXPORT void QXmta_vListDestroy(QXmta_tList** list);
QXMTA_EXPORT void* QXmta_pvListAddNode(QXmta_tList* list, const void* record);
QXMTA_EXPORT void* QXmta_pvListGetFirst(QXmta_tList* list);
QXMTA_EXPORT void* QXmta_pvListGetNext(void* record);
QXMTA_EXPORT void* QXmta_pvListFindFirst(QXmta_tList* list, const char16_t* key);
QXMTA_EXPORT void* QXmta_pvListFindNext(QXmta_tList* list, void* record, const char16_t* key);
// Deletes "record"; returns the copy that followed it (the new first one when
// it was first), or "record" itself when it is not in the list.
QXMTA_EXPORT void* QXmta_pvListDelNode(QXmta_tList* list, void* record);
QXMTA_EXPORT std::uint32_t QXmta_ulListHowMany(const QXmta_tList* list);
QXMTA_EXPORT void QXmta_vListPrint(QXmta_tList* list);
QXMTA_EXPORT void QXmta_vListPrintNode(QXmta_tList* list, void* record);
}
