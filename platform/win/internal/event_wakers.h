// Private to platform/win: how a wait that sleeps on descriptors (the alertable
// waits) learns that an event of this process was set. Events wait on a
// futex word in shared memory, which no descriptor can watch, so a
// waiter registers an eventfd under the event's identity and SetEvent writes to
// every descriptor registered there. A set in another process reaches no
// descriptor: waiters on named events re-check them at a bounded interval.
//
// Thread-safety: every call may be made from any thread.
#pragma once

#include <string>

#include "platform/win/win_types.h"

namespace qx::win::internal {

// Returns true when "handle" is an open event. OUT: *id, the same text for every
// handle of one event in this process; *named, true for a named event (which
// other processes may set).
bool EventIdentityOf(HANDLE handle, std::string* id, bool* named);

// Registers (or removes) eventfd "fd" to be written to when the event "id" is set.
void RegisterEventWaker(const std::string& id, int fd);
void UnregisterEventWaker(const std::string& id, int fd);
// Writes 1 to every descriptor registered under "id".
void WakeEventWaiters(const std::string& id);

}  // namespace qx::win::internal
