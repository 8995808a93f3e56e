// The callbacks that the message library installs with the file cabinet
// service for message folder cabinets (category 1021): the summary callback,
// run when an entry is added to or removed from a folder, and the filter
// callback, run for every candidate entry of a cabinet search (the folder
// counters of core/counters.h and the message filters of core/msg_filter.h).
//
// Thread-safety: pure; they run on the thread of the cabinet call.
#pragma once

#include <cstdint>

#include "platform/mmfs/kwosa_file.h"

namespace qx::msgstore {

int MsgSummaryFn(std::uint8_t* summary, const KWosa_tFileInfo* entry, int direction);
int MsgFilterFn(const KWosa_tFileFilter* filter, const KWosa_tFileInfo* entry, std::uint32_t flags,
                int* match);

// The load step: installs both callbacks under id 1021 (the summary's result
// unchecked), then sets the locale. Returns false when the filter callback
// could not be installed; the library is then unusable.
bool RunLoadStep();

}  // namespace qx::msgstore
