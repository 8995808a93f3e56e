#include "messaging/msgstore/core/item_list.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "messaging/msgstore/qxmsg_status.h"
#include "messaging/msgstore/report_fault.h"

namespace qx::msgstore {

std::int32_t CreateList(QXmsg_tItemList** list) {
    if (!list) return QXmsg_eFAILED;
    *list = new (std::nothrow) QXmsg_tItemList{};
    if (!*list) {
        ReportFault("CreateList", "malloc", QXmsg_eFAILED, nullptr);
        return QXmsg_eFAILED;
    }
    return 0;
}

std::int32_t AddListItem(QXmsg_tItemList* list, std::size_t item_size, const void* payload,
                         std::uint16_t length, QXmsg_tItem** item) {
    if (item) *item = nullptr;
    if (!list) return QXmsg_eFAILED;
    std::size_t bytes = offsetof(QXmsg_tItem, payload) + (item_size < 8 ? 8 : item_size);
    auto* it = static_cast<QXmsg_tItem*>(std::calloc(1, bytes));
    if (!it) {
        ReportFault("AddListItem", "malloc", QXmsg_eFAILED, nullptr);
        return QXmsg_eFAILED;
    }
    it->size = item_size;
    if (length && payload) std::memcpy(it->payload, payload, length < item_size ? length : item_size);
    it->number = ++list->count;
    it->prev = list->last;
    if (list->last) {
        list->last->next = it;
    } else {
        list->first = it;
    }
    list->last = it;
    if (item) *item = it;
    return 0;
}

void FreeList(QXmsg_tItemList** list) {
    if (!list || !*list) return;
    for (QXmsg_tItem* it = (*list)->first; it;) {
        QXmsg_tItem* next = it->next;
        std::free(it);
        it = next;
    }
    delete *list;
    *list = nullptr;
}

void RenumberList(QXmsg_tItemList* list) {
    if (!list) return;
    std::uint32_t n = 0;
    for (QXmsg_tItem* it = list->first; it; it = it->next) it->number = ++n;
    list->count = n;
}

std::int32_t FindListItem(QXmsg_tItemList* list, std::uint32_t number, QXmsg_tItem** item) {
    if (!list || !item) return QXmsg_eFAILED;
    *item = nullptr;
    for (QXmsg_tItem* it = list->first; it; it = it->next)
        if (it->number == number) {
            *item = it;
            break;
        }
    return 0;
}

std::int32_t GetLastListItem(QXmsg_tItemList* list, QXmsg_tItem** item) {
    if (!list || !item) return QXmsg_eFAILED;
    *item = list->last;
    return 0;
}

std::int32_t GetPrevListItem(QXmsg_tItem* item, QXmsg_tItem** prev) {
    if (!item || !prev) return QXmsg_eFAILED;
    *prev = item->prev;
    return 0;
}

std::int32_t SwapListItems(QXmsg_tItemList* list, QXmsg_tItem* a, QXmsg_tItem* b) {
    if (!list || !a || !b) return QXmsg_eFAILED;
    if (a == b) return 0;
    if (b->next == a) std::swap(a, b);
    if (a->next != b) return QXmsg_eFAILED;
    // a, b -> b, a
    QXmsg_tItem* before = a->prev;
    QXmsg_tItem* after = b->next;
    if (before) {
        before->next = b;
    } else {
        list->first = b;
    }
    if (after) {
        after->prev = a;
    } else {
        list->last = a;
    }
    b->prev = before;
    b->next = a;
    a->prev = b;
    a->next = after;
    std::swap(a->number, b->number);
    return 0;
}

std::int32_t DeleteListItem(QXmsg_tItemList* list, QXmsg_tItem** item) {
    if (!list || !item || !*item || list->count == 0) return QXmsg_eFAILED;
    QXmsg_tItem* it = *item;
    if (it->prev) {
        it->prev->next = it->next;
    } else {
        list->first = it->next;
    }
    if (it->next) {
        it->next->prev = it->prev;
    } else {
        list->last = it->prev;
    }
    std::free(it);
    *item = nullptr;
    RenumberList(list);
    return 0;
}

}  // namespace qx::msgstore
