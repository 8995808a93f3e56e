// Whether a geographic-redundancy partner is configured. The address module
// (libqxlocator.so) knows it from its cache of the partner settings; this
// library does not link against that module but loads it at the first
// question and keeps it, bound to its entry point QXadd_IsGRConfigured, until
// the process ends. A load or bind that fails leaves nothing behind, so the
// next question tries again.
//
// Thread-safety: any thread; the first load is made once under a process-wide
// lock (dlopen itself is safe to race, the lock keeps to one instance).
// Ownership: the loaded module belongs to the process.
#pragma once

#include <cstdint>

// The address module's entry point: 0 with *configured 1 or 0, or its own failure code.
using QXadd_IsGRConfiguredFn = std::uint32_t (*)(std::uint32_t* configured);

// Returns 0 with *configured 1 (a partner is configured) or 0, or QXmsg_eFAILED
// after a fault report when the module cannot be loaded or bound, or it failed
// the question; *configured is then left as it was.
__attribute__((visibility("default"))) std::int32_t IsGRConfigured(int* configured);

namespace qx::msgstore::testing {
// Forgets the loaded module (unloading it), so a test can load another.
void ForgetAddressModule();
}  // namespace qx::msgstore::testing
