// Loading and refreshing the network addressing data: LoadNAD maps or builds
// every segment (four folders, six digit trees, each sized from the
// directory's counts) whose descriptor name differs from its slot in the names
// table, and all the location-dependent ones when the location folder changed;
// RefreshNAD runs it (under all twenty read mutexes) when another process has
// rebuilt segments; RebuildNAD is the full rebuild behind QXadd_UpdateNetwkTable,
// which builds the next version of every segment but the system record, rewrites the
// system record in place and then sets the machine-wide event QXadd_ReadEvent
// for kQXadd_ReadEventPulseMs so that the GR caches of all processes read again.
// The folders are filled from the network configuration readers (net_directory.h).
//
// Thread-safety: LoadNAD and RebuildNAD run under the write lock (RebuildNAD
// takes it), RefreshNAD under the central mutex (EnterNAD calls it).
#pragma once

#include <cstdint>

#include "address/nad/nad_context.h"
#include "address/qxadd_status.h"

// Named limit: how long a rebuild keeps QXadd_ReadEvent set.
inline constexpr std::uint32_t kQXadd_ReadEventPulseMs = 500;
// The machine-wide update event of the GR caches.
inline constexpr char16_t kQXadd_ReadEventName[] = u"QXadd_ReadEvent";

// Sets the context's loaded flag when every folder loaded. 55501 (after reports)
// when the counts or a folder failed; the system and location folders' own
// failures end the load with their status.
QXadd_tStatus LoadNAD(QXadd_tNADContext* context, std::uint32_t customer);
// 0 at once when every folder's name is current, else LoadNAD under all twenty
// read mutexes. REQUIRES: the central mutex held.
QXadd_tStatus RefreshNAD(QXadd_tNADContext* context, std::uint32_t customer);
// The full rebuild. "mask" 0 changes nothing. 55501 when a folder failed to
// rebuild, or the status of a failed lock.
QXadd_tStatus RebuildNAD(QXadd_tNADContext* context, std::uint32_t customer, std::uint32_t mask);
