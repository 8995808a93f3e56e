// The personal-list handler's door to the address module on its real exports
// (libqxlocator.so), installed with SetGRPDLStore when the object is loaded
// (the shared library's start), unless a door was installed before.
//
// Thread-safety: any thread; each call opens and closes its own handle and list.
#pragma once

#include "messaging/transfer/gr/apply/qxmta_gr_pdl.h"

namespace qx::transfer::gr {

// The process's one door, made on first use.
GRPDLStore* StoreGRPDLStore();

}  // namespace qx::transfer::gr
