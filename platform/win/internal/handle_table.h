// Private to platform/win: the table of this process's HANDLE objects (events
// now; other kinds as they come), so CloseHandle and every call on a handle
// refuse anything that is not a live handle of the right kind.
//
// Thread-safety: every call may be made from any thread. A handle's object
// lives until CloseHandle and stays valid for a call that found it (shared_ptr).
#pragma once

#include <memory>

#include "platform/win/win_types.h"

namespace qx::win::internal {

class HandleObject {
  public:
    virtual ~HandleObject() = default;
    // Called once by RemoveHandle, outside the table's lock, while calls that
    // found the object earlier may still hold it: the place to wake their waits.
    virtual void Closed() {}
};

// Returns a new handle for "object".
HANDLE AddHandle(std::shared_ptr<HandleObject> object);
// Returns the object of "handle", or null when it is no live handle.
std::shared_ptr<HandleObject> FindHandle(HANDLE handle);
// Removes "handle"; false when it was no live handle.
bool RemoveHandle(HANDLE handle);

}  // namespace qx::win::internal
