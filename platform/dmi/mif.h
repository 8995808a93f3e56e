// MIF files: the description of one software component that every package
// carries (docs/formats/mif.md). Only the subset our packages use is read:
// the ComponentID group (Manufacturer, Product, Version), the
// SoftwareComponent group (Subtype) and Dependency groups; every other group,
// attribute and statement is skipped.
//
// Thread-safety: every function is pure (ReadMifFile reads one file).
#pragma once

#include <string>
#include <string_view>

#include "platform/base/status.h"
#include "platform/dmi/inventory.h"

namespace qx::dmi {

// Named limits: MIF files are outside input.
inline constexpr std::size_t kMaxMifBytes = 256 * 1024;  // refused before reading
inline constexpr std::size_t kMaxMifDepth = 8;           // nested Start/End blocks
inline constexpr std::size_t kMaxMifTextUnits = 1024;    // one quoted text
inline constexpr std::size_t kMaxMifBlocks = 4096;       // blocks of one file

// Returns the component of "bytes" (UTF-8, or UTF-16 with its byte-order mark;
// texts are stored as UTF-16). On error: Corruption naming the line.
Result<StoredComponent> ParseMif(std::string_view bytes);

// Reads and parses the file at "path" (a Windows path through the drive map,
// or an absolute Linux path). NotFound/IoError when it cannot be read, TooLong
// past kMaxMifBytes, else as ParseMif.
Result<StoredComponent> ReadMifFile(std::u16string_view path);

}  // namespace qx::dmi
