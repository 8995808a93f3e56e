// Private helpers of the engine's files.
#pragma once

#include <cstdint>
#include <vector>

#include "backup/kit/bk_string.h"
#include "backup/spec/bk_spec.h"

class BKTape;

namespace qx::backup::engine {

// Message flags of the engine's lines.
inline constexpr std::uint32_t kTrace = 0x001;
inline constexpr std::uint32_t kOpLog = 0x002;
inline constexpr std::uint32_t kCustLog = 0x100;
inline constexpr std::uint32_t kWarn = 0x200;
inline constexpr std::uint32_t kBoth = kTrace | kOpLog | kCustLog;
inline constexpr int kLevel = 1;

// "a" + "\" + "b".
BKString JoinPath(const BKString& a, const BKString& b);
// The file name of "path" after its last "\" or "/".
BKString BaseName(const BKString& path);
// True when "text" ends with "suffix", compared without regard to case.
bool EndsWithNoCase(const BKString& text, const char16_t* suffix);
// "ms" from the DWORD "name" of the engine's configuration key, else "fallback".
std::uint32_t ConfigDword(const char16_t* name, std::uint32_t fallback);

// Not empty, not "." or "..", and no "\", "/" or ":": a name that may become
// a file name in the engine's folders.
bool IsPlainFileName(const BKString& name);
// Reads from the current position to the directory block of "id" (compared
// without regard to case). *found tells whether it was met (the block was
// read); *sections counts the setmarks passed. 0, 41809 or the device's error.
int SearchDirBlock(BKTape* tape, const BKString& id, std::vector<std::uint8_t>& buffer,
                   std::uint32_t* sections, bool* found, _KWbkp_tErr* status);

}  // namespace qx::backup::engine
