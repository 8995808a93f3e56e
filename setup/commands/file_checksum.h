// The checksum that list files carry for each entry: the sum of a file's bytes
// (each 0..255) in a 32-bit accumulator that wraps. "abc" sums to 294.
//
// Thread-safety: any thread.
#pragma once

#include <cstdint>

#include "platform/win/win_types.h"

// Error of a read that returned fewer bytes than asked inside the file.
inline constexpr DWORD kChecksumShortRead = 30;

// Reads "path" (read sharing) in 1024-byte blocks and then the remainder.
// Returns 0 with *checksum, 30 for a short block, else the system's error.
DWORD ComputeFileChecksum(const char16_t* path, std::uint32_t* checksum);
