// The doubly linked item lists of the library: part lists (one item per part),
// in-memory views (one per message) and delivery lists. An item carries its
// links, its 1-based number in list order, one flag byte and a payload of the
// list's own kind, allocated with the item.
//
// Thread-safety: a list belongs to the handle that holds it (one thread).
// Ownership: the list owns its items; FreeList frees both.
#pragma once

#include <cstddef>
#include <cstdint>

struct QXmsg_tItem {
    QXmsg_tItem* next;
    QXmsg_tItem* prev;
    std::uint32_t number;
    std::uint8_t flag;
    std::size_t size;                     // payload bytes allocated
    alignas(8) unsigned char payload[8];  // at least; the item is allocated larger

    template <typename T>
    T* As() {
        return reinterpret_cast<T*>(payload);
    }
};

struct QXmsg_tItemList {
    QXmsg_tItem* first = nullptr;
    QXmsg_tItem* last = nullptr;
    std::uint32_t count = 0;
};

namespace qx::msgstore {

std::int32_t CreateList(QXmsg_tItemList** list);
// Appends a zeroed item of "item_size" payload bytes, copying "length" bytes of "payload".
std::int32_t AddListItem(QXmsg_tItemList* list, std::size_t item_size, const void* payload,
                         std::uint16_t length, QXmsg_tItem** item);
void FreeList(QXmsg_tItemList** list);
void RenumberList(QXmsg_tItemList* list);
// 0 with *item the "number"-th item, or null when there is none.
std::int32_t FindListItem(QXmsg_tItemList* list, std::uint32_t number, QXmsg_tItem** item);
std::int32_t GetLastListItem(QXmsg_tItemList* list, QXmsg_tItem** item);
std::int32_t GetPrevListItem(QXmsg_tItem* item, QXmsg_tItem** prev);
// "a" and "b" must be neighbours (either order); equal items do nothing.
std::int32_t SwapListItems(QXmsg_tItemList* list, QXmsg_tItem* a, QXmsg_tItem* b);
std::int32_t DeleteListItem(QXmsg_tItemList* list, QXmsg_tItem** item);

}  // namespace qx::msgstore
