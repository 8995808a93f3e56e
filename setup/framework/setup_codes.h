// The setup framework's result codes (41900 to 41999, with 38500 to 38502) and
// its string table: every code with a text, the Exit Setup dialog's texts and
// the framework's other user texts. The host registers the table into the host
// string table (platform/ui), from which package libraries read it.
//
// Thread-safety: the table is constant; registration may run on any thread.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace qx::setup {

using Code = std::uint32_t;

// The codes the framework's own utilities return. DO NOT RENUMBER: callers,
// logs and package libraries compare them.
inline constexpr Code kOk = 0;
inline constexpr Code kBack = 41929;           // the user went back at this command
inline constexpr Code kStop = 41930;           // Exit Setup, or a package script failed
inline constexpr Code kContinue = 41931;       // the answer of the cancel/resume check
inline constexpr Code kNoDirectory = 41936;    // "Setup is not able to find directory \"%s\""
inline constexpr Code kKeyNotFound = 41942;    // registry key not found
inline constexpr Code kNoMemory = 41980;       // "Setup is not able to allocate enough memory"
inline constexpr Code kBadArgument = 41981;    // missing text or pointer, malformed path, line break
inline constexpr Code kInternalError = 41982;  // "Setup has encountered an internal error"
inline constexpr Code kLogAccess = 41988;  // "Setup is not able to access the log file for component \"%s\""

// Dialog and text ids of the Exit Setup confirmation.
inline constexpr int kCancelTemplate = 140;
inline constexpr int kResumeButton = 1252;
inline constexpr int kExitSetupButton = 1253;

// The whole compiled-in string table (UTF-16).
const std::map<std::uint32_t, std::u16string>& SetupStringTable();
// Registers the table into the host string table (the host does this once).
void RegisterSetupStrings();
// The text of "id": the host string table's, else the compiled-in one (the
// host policy's table when it names one), else "".
std::u16string SetupString(std::uint32_t id);

}  // namespace qx::setup
