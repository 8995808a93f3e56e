// The tag change's door to the message object library on its real exports
// (libqxmsgstore.so), installed with SetGRTagStore when the object is loaded
// (the shared library's start), unless a store was installed before.
//
// Thread-safety: as the store's handles (one thread per folder handle).
#pragma once

#include "messaging/transfer/gr/apply/qxmta_gr_tags.h"

namespace qx::transfer::gr {

// The process's one door, made on first use.
GRTagStore* StoreGRTagStore();

}  // namespace qx::transfer::gr
