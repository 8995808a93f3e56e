// Inside the library: appending to a generic list whose last element the
// caller knows already (the routing's index keeps it), without the walk.
#pragma once

#include "messaging/transfer/qxmta_list.h"

namespace qx::transfer {
// "last" is the list's last element, or null when the list is empty.
void* ListAddNodeAfter(QXmta_tList* list, void* last, const void* record);
}  // namespace qx::transfer
