// The start time of a process, which tells a live process from a later one
// that got the same pid: a pid and its start time name one process for good.
//
// Thread-safety: pure (reads /proc).
#pragma once

#include <cstdint>

namespace qx::win {

// Returns the start time of process "pid" (field 22 of /proc/PID/stat, in clock
// ticks since boot), or 0 when there is no such process, it has ended (a
// zombie counts as ended) or /proc cannot be read.
std::uint64_t ProcessStartTime(std::int32_t pid);

}  // namespace qx::win
