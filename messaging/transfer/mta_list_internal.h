// Inside the library: appending to a generic list whose last element the
// caller knows already (the routing's index keeps it), without the walk, and
// lists whose nodes are pooled for one routing call.
#pragma once

#include <functional>

#include "messaging/transfer/qxmta_list.h"

namespace qx::transfer {
// "last" is the list's last element, or null when the list is empty.
void* ListAddNodeAfter(QXmta_tList* list, void* last, const void* record);
// The same with the record written by "fill" into a zeroed copy in place (a
// record mostly zero is not built and copied whole).
void* ListAddFilledNodeAfter(QXmta_tList* list, void* last, const std::function<void(void*)>& fill);

// A list as QXmta_ulListCreate makes it, whose nodes come from shared blocks
// released all at once by QXmta_vListDestroy (a deleted node's memory too):
// for lists that fill and go within one call.
QXmta_tStatus CreatePooledList(QXmta_tList** list, std::uint32_t element_size, std::uint32_t key1_offset,
                               std::uint32_t key2_offset);
}  // namespace qx::transfer
