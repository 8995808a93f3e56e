// Private to platform/win: what the named kernel objects (events, mutexes)
// share: the key a name maps to and the opening of its shared memory object
// with the Windows error of a failure.
//
// Thread-safety: every call may be made from any thread.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "platform/win/named_event.h"
#include "platform/win/shared_memory.h"
#include "platform/win/win_types.h"

namespace qx::win::internal {

// Named limit: object names beyond this are refused (ERROR_INVALID_PARAMETER).
inline constexpr std::size_t kMaxObjectNameChars = kMaxEventNameChars;

// The key of "name": without a "Global\" or "Local\" prefix (one root is one
// namespace here), in UTF-8. False for an empty, over-long or ill-formed name.
bool NamedObjectKey(const char16_t* name, std::string* key);

// Opens or (unless "open_only") makes the object "key" of "kind"; on failure
// sets the thread's last error (ERROR_FILE_NOT_FOUND when "open_only" finds no
// live holder) and returns null. *existed says whether a live process held it.
std::unique_ptr<SharedMemory> OpenNamedObject(std::string_view kind, const std::string& key,
                                              std::uint32_t version, std::size_t size, bool open_only,
                                              SharedMemory::InitFn init, void* arg, bool* existed);

}  // namespace qx::win::internal
