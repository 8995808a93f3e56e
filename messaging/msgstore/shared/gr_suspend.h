// The GR suspend flag: the REG_DWORD value "IsGrSuspened" (spelled so) under
// HKEY_LOCAL_MACHINE "SOFTWARE\Dravik\ktrz\QXMTA", the transfer agent's key
// (the registry ignores case, so it is the "KTRZ" key too): 1 while GR
// replication is suspended, 0 when not. The conversion library reads it through
// grs::IsGrSuspend. Every failure is reported (code 55301); none is returned.
//
// Thread-safety: any thread. IsGrSuspend keeps the key it opened first for the
// rest of the process (set without a lock: two first calls may each open it).
#pragma once

#include <cstdint>

namespace grs {
// Creates (or opens) the key and sets the value to 0.
__attribute__((visibility("default"))) void CreateKey();
// Sets the value to 1.
__attribute__((visibility("default"))) void SuspendGr();
// Sets the value to 0.
__attribute__((visibility("default"))) void ResumeGr();
// The value, or -1 when the key cannot be opened or the value not read.
__attribute__((visibility("default"))) int IsGrSuspend();
// Deletes the value; the key stays.
__attribute__((visibility("default"))) void DeleteKey();
}  // namespace grs

namespace qx::msgstore::testing {
// Closes the key IsGrSuspend keeps, so a test with a new root opens its own.
void ForgetGrSuspendKey();
}  // namespace qx::msgstore::testing
