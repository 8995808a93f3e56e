// Directory trace library: trace lines filtered by a level mask, event-log
// messages for the operator, and the hooks of the back end's catch-all guards.
//
// Thread-safety: every call may be made from any thread; lines of one call are
// never interleaved with another's. Formats are printf formats of UTF-8 text:
// wide text is converted with qx::text::ToUtf8 and passed with %s.
#pragma once

#include <cstdarg>

#define QX_PRINTF(fmt_index, first_arg) __attribute__((format(printf, fmt_index, first_arg)))

// One line through a log object (the global log is the trace itself).
class CQXldpLog {
public:
    virtual ~CQXldpLog() = default;
    virtual void Log0(const char* format, ...) QX_PRINTF(2, 3);
};

// First call of a program's main function. "arg" is 1 for the directory server.
void QXldpTrace_Init(int arg);

// Sets the trace level: -1 off, 0 to 3 increasingly detailed (see the .cpp for
// the mask each level gives). Other values are ignored.
void QXldpTrace_SetDebugLevel(int level);
int QXldpTrace_GetDebugLevel();
unsigned long QXldpTrace_GetMask();

// Turns on the trace file (log/qxdirsrv.trace under the root).
void QXldpTrace_EnableFileLog();

// One trace line when "level" & current mask != 0 (levels 0 and 1 pass at every
// level but off). "kind" is carried for the caller's sake and not interpreted.
void tracer(unsigned long level, int kind, const char* format, ...) QX_PRINTF(3, 4);
void vtracer(unsigned long level, int kind, const char* format, va_list args) QX_PRINTF(3, 0);

// A message for the operator's event log: log/events.log under the root and syslog.
void tracerEventCode(unsigned long mask, unsigned long component, unsigned long event, int reserved,
                     const char* format, ...) QX_PRINTF(5, 6);

// Tag the calling thread's trace lines.
void QXldpTrace_SetKey(long key);
void QXldpTrace_SetLine(long line);

CQXldpLog* QXldpTrace_GetGlobLog();

// Writes out the trace held back for the calling thread's current operation.
void QXldpTrace_LogStored();

// Asked in every catch-all handler: non-zero means rethrow. Set by the
// environment variable QX_TRACE_RETHROW=1 (tests and debugging).
int QXldpTrace_ShouldRethrowException();
