// Whether a geographic-redundancy partner is configured. The address module
// (libqxlocator.so) knows it from its cache of the partner settings; this
// library does not link against that module but loads it at the first
// question and keeps it, bound to its entry point QXadd_IsGRConfigured, until
// the process ends. The load is made under the machine-wide mutex
// "{65C4616E-5CE6-4cde-B8F6-A485E982A3A2}" (every process of the root loads
// the module one at a time); once the entry point is bound it is published
// atomically and later questions call it without any lock. A load or bind that
// fails leaves nothing behind, so the next question tries again.
//
// Thread-safety: any thread. Ownership: the loaded module belongs to the process.
#pragma once

#include <cstdint>

// The address module's entry point: 0 with *configured 1 or 0, or its own failure code.
using QXadd_IsGRConfiguredFn = std::uint32_t (*)(std::uint32_t* configured);

// Returns 0 with *configured 1 (a partner is configured) or 0, or QXmsg_eFAILED
// after a fault report when the mutex cannot be had, the module cannot be
// loaded or bound, or it failed the question; *configured is then left as it was.
__attribute__((visibility("default"))) std::int32_t IsGRConfigured(int* configured);

namespace qx::msgstore {
// The machine-wide mutex around the load of the address module.
inline constexpr char16_t kAddressModuleMutex[] = u"{65C4616E-5CE6-4cde-B8F6-A485E982A3A2}";
}  // namespace qx::msgstore

namespace qx::msgstore::testing {
// Forgets the loaded module (unloading it), so a test can load another.
// REQUIRES: no other thread is asking at the same time.
void ForgetAddressModule();
// IsGRConfigured as if every call took the machine-wide mutex (the bench's
// comparison with the lock-free path).
std::int32_t IsGRConfiguredLocked(int* configured);
}  // namespace qx::msgstore::testing
