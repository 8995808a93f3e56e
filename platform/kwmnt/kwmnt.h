// The maintenance library libkwmnt.so ("kwmnt.dll" when loaded by name): keeps
// the latest maintenance state of each object (a link, a device) in a file of
// its own, run/kwmnt/<device id, 8 hex digits> under the runtime root, holding
// one line "state=<n>", so that tests and an operator can read it.
//
// Thread-safety: any thread; a state file is replaced whole (rename), so a
// reader sees the old or the new state, never a torn one.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/base/root.h"

// The file of object "device_id".
inline std::string KWmnt_StateFile(std::uint32_t device_id) {
    char name[16];
    std::snprintf(name, sizeof name, "%08x", device_id);
    return (qx::RootDir() / "run" / "kwmnt" / name).string();
}

extern "C" {
// Records "state" as the latest of "device_id" ("reserved" is 0). Returns 0,
// or the errno of the failed write.
std::uint32_t KWmnt_SetMntObjState(std::uint32_t device_id, std::uint32_t state, std::uint32_t reserved);
}
