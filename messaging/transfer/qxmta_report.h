// Reporting of the transfer utilities and of their callers: trace lines to the
// transfer agent's monitor, fault reports to the platform's fault reporter
// (log/events.log, component "MTA"), and time-stamped lines to a log file or to
// the "OVU Unified Trace" (log/OVU_Unified_Trace.trace).
//
// Formats are printf formats in UTF-8, checked by the compiler: a wide argument
// is converted to UTF-8 and passed with %s, a 64-bit number with %llu. The text
// the monitor receives is the UTF-16 form, cut at 4096 units with its
// terminator. Function and step names of fault reports are UTF-16 texts.
//
// Thread-safety: every function may be called from any thread at once; none
// returns a status or throws. MonitorClass is set by the transfer agent.
#pragma once

#include "messaging/transfer/qxmta_status.h"
#include "platform/win/monitor_window.h"

#define QXMTA_PRINTF(fmt_index, first_arg) __attribute__((format(printf, fmt_index, first_arg)))

// Named limit: UTF-16 units of a trace or fault text, with its terminator.
inline constexpr unsigned kQXmtaMaxTextUnits = 4096;
// Named limit: the monitor's send time-out.
inline constexpr unsigned kQXmtaMonitorTimeoutMs = 10000;

extern "C" {

// The transfer agent's trace monitor; null sends nothing.
QXMTA_EXPORT extern HWND MonitorClass;

QXMTA_EXPORT void QXmta_vTrace(unsigned long module, const char* format, ...) QXMTA_PRINTF(2, 3);

// Reports a fault: "function, rc=STATUS, step(ARGS)" (without the brackets
// when "format" is null); a null function or step reads "unknown".
QXMTA_EXPORT void QXmta_vFault(unsigned long module, unsigned long event, unsigned long severity,
                               unsigned long status, const char16_t* function, const char16_t* step,
                               const char* format, ...) QXMTA_PRINTF(7, 8);

// The delivery notices' form: "count" (0 to 3) of the texts are reported.
QXMTA_EXPORT void QXmta_vNDNFault(unsigned long module, unsigned long event, unsigned long severity,
                                  unsigned long status, const char16_t* function, const char16_t* step,
                                  int count, const char16_t* text1, const char16_t* text2,
                                  const char16_t* text3);

// Appends "MMDDYY-HH:MM:SS.mmm Line:NN text\r\n" to "path" (a relative path
// lies under log/ of the root; an absolute one must lie inside the root; no
// symbolic link is followed on the way).
// Returns 1 when written, 0 when the file cannot be opened or written.
QXMTA_EXPORT int QXmta_LogOVUMsg(const char* path, const char* text, int line);

// Writes the same prefix and "text" to the OVU Unified Trace. Returns 1.
QXMTA_EXPORT int QXmta_LogOVUUnifiedTrace(const char* text, int line);
}
