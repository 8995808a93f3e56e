// The tag change's door to the message object library on its real exports
// (libqxmsgstore.so). The host of the library installs it with SetGRTagStore.
//
// Thread-safety: as the store's handles (one thread per folder handle).
#pragma once

#include "messaging/transfer/gr/apply/qxmta_gr_tags.h"

namespace qx::transfer::gr {

// The process's one door, made on first use.
GRTagStore* StoreGRTagStore();

}  // namespace qx::transfer::gr
