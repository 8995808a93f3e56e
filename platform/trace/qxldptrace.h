// Directory trace library: trace lines filtered by a level mask, event-log
// messages for the operator, the trace held back for the current operation,
// and the hooks of the back end's catch-all guards.
//
// Where lines go: stderr while console output is on (the default; a service
// turns it off with QXldpTrace_SetConsole(0)), and log/qxdirsrv.trace under the
// runtime root once QXldpTrace_EnableFileLog was called. File lines read
//   2026-12-26 06:02:47.123 [line 4711] key 3: text
// where line and key are the calling thread's tags (QXldpTrace_SetLine / SetKey;
// the line defaults to the kernel thread id). Control characters in a text are
// shown as "?" in the file, so a peer's text cannot forge lines.
//
// Events (tracerEventCode) always reach the operator's event log
// (log/events.log under the root and syslog); they also appear in the trace
// when their mask passes the current trace mask.
//
// Thread-safety: every call may be made from any thread; lines of one call are
// never interleaved with another's. Formats are printf formats of UTF-8 text:
// wide text is converted with qx::text::ToUtf8 and passed with %s.
#pragma once

#include <cstdarg>
#include <cstddef>

#define QX_PRINTF(fmt_index, first_arg) __attribute__((format(printf, fmt_index, first_arg)))

// Named limits.
inline constexpr std::size_t kMaxTraceLineBytes = 4096;  // longer texts are cut
inline constexpr std::size_t kMaxHeldBackLines = 200;    // per thread; the oldest go first
// Formats whose conversions a thread keeps read; lines of further ones are formatted at once.
inline constexpr std::size_t kMaxFormatPlans = 1024;

// Trace masks of the debug levels ("-d" and the debug control codes). A line of
// level L is shown when L & mask != 0; level 0 lines whenever tracing is on.
// Failures (65535) and the back end's catch-all guards (65536) show at every
// level but off.
inline constexpr unsigned long kTraceMaskOff = 0x00000;     // -1: nothing
inline constexpr unsigned long kTraceMaskLevel0 = 0x10001;  //  0: failures, level-1 lines, guards
inline constexpr unsigned long kTraceMaskLevel1 = 0x10003;  //  1: + flow of requests (2)
inline constexpr unsigned long kTraceMaskLevel2 = 0x100FF;  //  2: + request details (4 to 128)
inline constexpr unsigned long kTraceMaskLevel3 = 0x1FFFF;  //  3: everything (512, 4096, ...)

// One line through a log object (the global log writes into the trace at level 2).
class CQXldpLog {
  public:
    virtual ~CQXldpLog() = default;
    virtual void Log0(const char* format, ...) QX_PRINTF(2, 3);
};

// First call of a program's main function ("arg" is 1 for the directory
// server): debug level 0, console output on, no file log.
void QXldpTrace_Init(int arg);

// Sets the debug level -1..3 and with it the trace mask (see kTraceMask*).
// Other values are ignored.
void QXldpTrace_SetDebugLevel(int level);
int QXldpTrace_GetDebugLevel();
unsigned long QXldpTrace_GetMask();

// Turns on the trace file log/qxdirsrv.trace under the root (created 0600 and
// appended to). A file that cannot be opened is reported once on stderr and
// tracing goes on without it.
void QXldpTrace_EnableFileLog();
// Closes the trace file (tests, and a root that changes).
void QXldpTrace_DisableFileLog();

// Console output (stderr) on (non-zero) or off.
void QXldpTrace_SetConsole(int on);

// One trace line when it passes the mask. A line that does not pass is held
// back for the calling thread's current operation (see QXldpTrace_LogStored).
// "kind" is carried for the caller's sake and not interpreted.
void tracer(unsigned long level, int kind, const char* format, ...) QX_PRINTF(3, 4);
void vtracer(unsigned long level, int kind, const char* format, va_list args) QX_PRINTF(3, 0);

// A message for the operator's event log, with "component" (19101 front end,
// 19102 back end) and "event" (the 36200 family). "mask" 0x1000FFFF marks a
// failure (logged as an error), 2 the start and stop messages.
void tracerEventCode(unsigned long mask, unsigned long component, unsigned long event, int reserved,
                     const char* format, ...) QX_PRINTF(5, 6);

// Tag the calling thread's trace lines. Setting the key starts a new operation
// for the thread: the lines held back for the previous one are dropped.
void QXldpTrace_SetKey(long key);
void QXldpTrace_SetLine(long line);

// The global log object; never none.
CQXldpLog* QXldpTrace_GetGlobLog();

// Writes out the lines held back for the calling thread's current operation
// (those its mask did not show), marked as held back, and drops them.
void QXldpTrace_LogStored();

// Asked in every catch-all handler: non-zero means rethrow. Set by the
// environment variable QX_TRACE_RETHROW=1 (tests and debugging), read on every call.
int QXldpTrace_ShouldRethrowException();
