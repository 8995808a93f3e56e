// The KWtrc trace facility: named traces that the telephony provider, the
// backup service and the message transfer utilities open once per process and
// write lines to, each tagged with the caller's thread (or trace slot), a
// category mask and a level. A trace named NAME writes log/NAME.trace under the
// runtime root (platform/trace's TraceFile); lines read
//   2026-12-26 06:02:47.123 kwtl [thread 4] mask 0x00000002 level 2: text
// The entry points have C linkage and are exported from libkwtrc.so, so a
// component that binds the facility at run time finds them by name.
//
// Thread-safety: every call may be made from any thread, TraceText on one
// handle from many at once. Ownership: a handle belongs to whoever opened it
// until KWtrc_EndTrace; no call may use it after that.
#pragma once

#include <cstdarg>

#define KWTRC_EXPORT __attribute__((visibility("default")))
#define KWTRC_PRINTF(fmt_index, first_arg) __attribute__((format(printf, fmt_index, first_arg)))

struct KWtrc_Trace;
using KWtrc_tHandle = KWtrc_Trace*;

// Named limit: a formatted text beyond this many bytes is cut.
inline constexpr unsigned kKWtrcMaxTextBytes = 4000;

extern "C" {

// Opens the trace "name" (UTF-8). "enabled" non-zero turns its lines on;
// "flags" and "options" (may be null) are accepted as the callers pass them
// (1 or 0; "" or null) and not interpreted. OUT: *handle.
// Returns 0; EINVAL for a null or empty name or a null "handle" (*handle left
// as is); the errno of the failed open of the file (*handle null).
KWTRC_EXPORT int KWtrc_InitTrace(const char* name, int enabled, int flags, const char* options,
                                 KWtrc_tHandle* handle);

// Closes the trace in *handle and sets *handle null. "name" is the name it was
// opened with (not checked; may be null). Returns 0; EINVAL for a null handle.
KWTRC_EXPORT int KWtrc_EndTrace(const char* name, KWtrc_tHandle* handle);

// Returns 1 when lines written to "handle" reach its file, else 0 (null
// handle, a trace opened disabled). Callers ask before formatting a line.
KWTRC_EXPORT int KWtrc_ifTraceEnabled(KWtrc_tHandle handle);

// Writes one line: "format" (printf, UTF-8) with its arguments, tagged with
// "thread", "mask" and "level"; "kind" is carried for the callers (2 at every
// call site) and not interpreted. Returns 0, or EINVAL for a null handle or
// format; a disabled trace takes the line and writes nothing (0).
KWTRC_EXPORT int KWtrc_TraceText(KWtrc_tHandle handle, unsigned long thread, unsigned long mask, int level,
                                 int kind, const char* format, ...) KWTRC_PRINTF(6, 7);
KWTRC_EXPORT int KWtrc_vTraceText(KWtrc_tHandle handle, unsigned long thread, unsigned long mask, int level,
                                  int kind, const char* format, va_list args) KWTRC_PRINTF(6, 0);
}
