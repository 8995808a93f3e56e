// The fault reporter: one line per reported event in log/events.log under the
// runtime root (time, process id, component, event code, severity, value, source,
// step and texts) and the same event to syslog. Codes are printed as unsigned
// decimal numbers, so 32-bit codes such as 41501 appear as they are.
//
// Line format of log/events.log (one event a line, fields separated by blanks;
// operators and tests read it, so keep it stable):
//   TIME pid=PID comp=C event=E sev=S value=V mode=M flags=F source="..." step="..." text="..."
// for KWflt_ReportEvent, for the trace library's event messages
//   TIME pid=PID comp=C event=E text="..."
// and for reports under an event source of their own (WriteSourcedEvent)
//   TIME pid=PID source="..." type=T category=C event=E text="..." size=N data="HEX"
// where data is the raw data in upper-case hex (two digits a byte) and size its bytes.
// TIME is UTC, 2026-01-31T12:00:00.123Z. Numbers are unsigned decimal. Texts are
// UTF-8 with control characters shown as "?" and \ and " escaped with a backslash;
// the text of a report is its parameter texts and message joined by " | ".
//
// Thread-safety: every call may be made from any thread; a line is written with
// one write(2) on an O_APPEND file, so lines of concurrent writers (threads or
// processes) never interleave. Ownership: the records stay the caller's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Named limits (UTF-16 units), with the terminator.
inline constexpr std::size_t kFltSourceChars = 42;       // service and component names
inline constexpr std::size_t kFltStepChars = 128;        // a failing step's text
inline constexpr std::size_t kFltMessageBytes = 512;     // a formatted fault text
inline constexpr std::size_t kMaxEventLineBytes = 4096;  // longer lines are cut
inline constexpr std::size_t kMaxEventDataBytes = 1024;  // raw data beyond this is left out

// The event record: who reports ("source", e.g. the service name or "MTA") and,
// for internal errors, the failing step. Zero it (or KWflt_ClearEventRecord) first.
struct KWflt_EventRecord {
    std::uint32_t reserved[3];
    char16_t source[kFltSourceChars];
    char16_t step[kFltStepChars];
};

// The parameter record, filled with the defaults by KWflt_DfltParm; callers set
// the component and point the texts at their own wide texts (they must stay
// live during the call) or format into "message" (UTF-8).
struct KWflt_Parm {
    std::uint32_t component;
    std::uint32_t reserved[3];
    const char16_t* text1;
    const char16_t* text2;
    const char16_t* text3;
    char message[kFltMessageBytes];
};

// Clears "record". Returns "record".
KWflt_EventRecord* KWflt_ClearEventRecord(KWflt_EventRecord* record);
// Copies "source" and "step" (either may be null: left as is) into "record",
// cut to the record's sizes.
void KWflt_SetEventRecord(KWflt_EventRecord* record, const char16_t* source, const char16_t* step);

// Fills "parm" with the defaults: everything zero, texts null. Returns "parm".
KWflt_Parm* KWflt_DfltParm(KWflt_Parm* parm);

// Reports event "event" of "component". "event_record" and "parm" may be null.
// "mode" and "flags" (1, 1 at every call site) are written as they are;
// "severity" and "value" are the caller's (status, the step's error...).
// Returns 0 when the line was written to the event log, else the errno of the
// failure (syslog gets the event either way).
unsigned long KWflt_ReportEvent(unsigned long component, const KWflt_EventRecord* event_record,
                                unsigned long mode, unsigned long flags, unsigned long event,
                                unsigned long severity, unsigned long value, const KWflt_Parm* parm);

namespace qx::flt {

// The operator's event log writer behind the trace library's tracerEventCode:
// one line with time, process id, component, event and "text" (printable
// characters only: control characters are shown as "?"), also sent to syslog,
// as an error when "failure", else as a notice.
// Returns 0 on success, else the errno of the failed write.
int WriteEventLog(unsigned long component, unsigned long event, const std::string& text,
                  bool failure = false);

// Tests only: while set, every syslog message goes to "sink" (the syslog
// priority and the text) instead of syslog; none restores syslog.
using SyslogSink = void (*)(int priority, const char* text);
void SetSyslogSinkForTesting(SyslogSink sink);

// A report under event source "source" (an application's own, such as a
// service provider's): one line with the source, the event-log "type" (1 error,
// 2 warning, 4 information, others: notice), "category", "event_id", "text"
// and the first kMaxEventDataBytes of the raw "data" (null: size 0). Syslog gets
// it under "source" as its ident, with the type as priority (error, warning,
// info, notice). Returns 0 on success, else the errno of the failed write.
int WriteSourcedEvent(const std::string& source, unsigned type, unsigned category, std::uint32_t event_id,
                      const std::string& text, const void* data, std::size_t size);

// Tests only: while set, syslog messages of WriteSourcedEvent go to "sink"
// with their ident instead of syslog.
using SyslogIdentSink = void (*)(const char* ident, int priority, const char* text);
void SetSyslogIdentSinkForTesting(SyslogIdentSink sink);

}  // namespace qx::flt
