// The platform configuration calls of libkwhal.so: the weights of the
// multimedia volumes, by which new mailboxes are spread over them.
//
// The volume configuration block is kKWhal_VolConfigBytes bytes; the weight of
// the volume in position i of the volume list (from 0) is the unsigned 32-bit
// word at byte kKWhal_VolWeightOffset + kKWhal_VolEntryBytes * i; the other
// bytes are 0. Weights come from "volume <position> <weight>" lines of
// etc/kwhal.conf under QX_ROOT (position 0 to kKWhal_MaxVolumes - 1, weight a
// decimal 32-bit number); a position without a line, and every position when
// the file is missing, has kKWhal_DefaultVolumeWeight. A malformed volume line
// fails the read with kKWhal_ErrBadConfig.
//
// Thread-safety: every call may come from any thread; the file is read on each
// KWhal_cfgPlatformGetVolConfig.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/kwhal/kwhal.h"

inline constexpr std::size_t kKWhal_VolConfigBytes = 1448;
inline constexpr std::size_t kKWhal_VolWeightOffset = 20;
inline constexpr std::size_t kKWhal_VolEntryBytes = 96;
inline constexpr std::size_t kKWhal_MaxVolumes = 15;  // the weights that fit the block
inline constexpr std::uint32_t kKWhal_DefaultVolumeWeight = 100;
inline constexpr std::uint32_t kKWhal_VolConfigId = 20000;
inline constexpr int kKWhal_ErrBadConfig = 5;

extern "C" {
// A configuration interface handle (never 0), or 0 on failure.
KWhal_Iface KWhal_cfgAcquireInterface(int, int);
int KWhal_cfgReleaseInterface(KWhal_Iface h);
// Fills "block" (kKWhal_VolConfigBytes) for item "id" (kKWhal_VolConfigId).
// 0, kKWhal_ErrBadDevice for a handle not acquired, kKWhal_ErrBadArg for
// another item or a null block, kKWhal_ErrBadConfig for a malformed line.
int KWhal_cfgPlatformGetVolConfig(KWhal_Iface h, std::uint32_t id, void* block, std::uint32_t bytes);
}
