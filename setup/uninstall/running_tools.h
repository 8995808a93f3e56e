// The maintenance tools that must not run while setup changes the system: the
// tool table (etc/setup/maintenance_tools of the root, else the copy built in
// from data/) and the check through the process library "kw".
//
// Thread-safety: the setup thread only.
#pragma once

#include <string>
#include <vector>

#include "setup/framework/setup_codes.h"

struct MaintenanceTool {
    std::u16string process;  // process file name, ".exe" included
    std::u16string display;  // the name shown to the operator
};

// Rows beyond this are ignored: a damaged table cannot make the check endless.
inline constexpr std::size_t kMaxMaintenanceTools = 64;

// The table in its order. Rows without a tab or with another control
// character, empty and "#" lines are skipped.
std::vector<MaintenanceTool> ReadMaintenanceTools();
// The rows of "text" (the file format above).
std::vector<MaintenanceTool> ParseMaintenanceTools(std::string_view text);

// Appends the display name and ";" of every running tool to *running. Returns
// 0; 41935 with *error text 41935 for "kw.dll" when the library or its
// KWsop_FindProcess is missing; the call's result with *error
// "KWsop_FindProcess function failed, rc = %u." when it fails.
qx::setup::Code FindRunningTools(std::u16string* running, std::u16string* error);
