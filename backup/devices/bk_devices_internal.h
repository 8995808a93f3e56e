// Private to backup/devices: the device kinds behind BKTape::Create and the
// tape header both kinds share.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "backup/devices/bk_tape.h"

namespace qx::backup::internal {

std::unique_ptr<BKTape> NewTapeDrive(BKMessage* msg, BKBackApp* engine);
std::unique_ptr<BKTape> NewDiskDevice(BKMessage* msg, BKBackApp* engine, const BKString& folder);

// The tape header, the first block of every tape this engine formats:
// "QXBKTAPE", u32 format 5, the date it was formatted (FILETIME).
inline constexpr char kTapeMagic[8] = {'Q', 'X', 'B', 'K', 'T', 'A', 'P', 'E'};
inline constexpr std::uint32_t kTapeFormat = 5;
std::vector<std::uint8_t> TapeHeader(std::uint32_t block_size);
// The tape type that a first block of "n" bytes tells (5 ours, 2 another's).
std::uint32_t TapeTypeOf(const std::uint8_t* block, std::uint32_t n);

}  // namespace qx::backup::internal
