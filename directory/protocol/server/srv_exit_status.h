// The process exit status for the skeleton's 32-bit end codes. Linux keeps
// only 8 bits of an exit status, so each code the skeleton ends with has its
// own small number (docs/exit_codes.md); the full code goes to the event log.
// DO NOT RENUMBER: operators and unit files match on these.
#pragma once

inline constexpr int kExitOk = 0;
inline constexpr int kExitUnknownCode = 1;     // any code not listed below
inline constexpr int kExitArgCallback = 2;     // 41502
inline constexpr int kExitThreadCallback = 3;  // 41503
inline constexpr int kExitInternalError = 4;   // 41504
inline constexpr int kExitPollFailed = 6;      // 41506
inline constexpr int kExitServerCrashed = 7;   // 41507
inline constexpr int kExitServerFailed = 10;   // 40650

// Returns the exit status for end code "code" (0 for 0).
int srv_ExitStatusFor(unsigned long code);
