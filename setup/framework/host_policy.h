// What a host program built on the framework does differently: setupcore runs
// with the defaults; compviewer sets its own policy once at start, before any
// window or message.
//
// Thread-safety: set once on the setup thread before use; read-only after.
// Ownership: the policy borrows its string table, which must outlive its use.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "platform/ui/ui.h"

namespace qx::setup {

struct HostPolicy {
    // Process runs ask the cancel/resume check before and while they wait.
    bool processCancelCheck = true;
    // The silent message line: "\n |SETUPCORE.DLL|  text\r\n", or the bare
    // "text\r\n" when set.
    bool bareMessageLines = false;
    // A message without an owner window goes to the log handed in; when clear
    // it is never logged and shows in a box owned by "messageOwner".
    bool logMessages = true;
    HWND messageOwner = nullptr;
    // The compiled-in texts that stand behind the host string table; null:
    // the framework's own (SetupStringTable).
    const std::map<std::uint32_t, std::u16string>* strings = nullptr;
};

// Replaces the policy of the process.
void SetHostPolicy(const HostPolicy& policy);
const HostPolicy& CurrentHostPolicy();

}  // namespace qx::setup
