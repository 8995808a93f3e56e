// Private helpers of the engine's files.
#pragma once

#include <cstdint>

#include "backup/kit/bk_string.h"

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

}  // namespace qx::backup::engine
