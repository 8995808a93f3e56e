// Private helpers of the service object's files.
#pragma once

#include <cstdint>
#include <functional>

#include "backup/kit/bk_string.h"
#include "platform/win/fs/files.h"

class BKBackApp;

namespace qx::backup::service {

// Severities of the definition methods' events (kBkEventId of bk_message.h).
inline constexpr unsigned long kBkSeverityWarning = 32;
inline constexpr unsigned long kBkSeverityError = 16;

// False for a name that holds "\", "/" or ":", or is "." or "..": such a name
// would reach outside the engine's folders. The empty name passes (it names
// no file, which the callers find missing).
bool IsClientFileName(const char16_t* name);
// Calls "fn" for each entry of "folder\pattern" in the order the search gives
// them, until it returns false. Returns the number of entries seen (0: none).
std::uint32_t ForEachEntry(const BKString& folder, const char16_t* pattern,
                           const std::function<bool(const WIN32_FIND_DATAW&)>& fn);
// The job slot for a new job: 0 when the caller now holds it with no job
// selected; 1 when another job holds it, or when a finished asynchronous tape
// directory still waits for its last poll (the slot is given back and the
// listing kept, so a refused request never ends another client's job). A
// finished asynchronous listing of one backup, which no method collects, is
// ended here so that it does not block every later job.
int ReserveJobSlot(BKBackApp* engine);
// A zero-filled block of "count" records of "size" bytes from CoTaskMemAlloc,
// or null.
void* AllocRecords(std::size_t count, std::size_t size);

}  // namespace qx::backup::service
