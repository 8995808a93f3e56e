// BKMessage: every message of the backup engine goes through it. One call can
// write the text to the outside trace library, append a time-stamped line to
// the job's detailed and summary logs, echo it on standard output, and raise an
// event through the fault reporter (libkwflt.so, loaded by name, event 1810).
// Texts are the caller's formats or entries of the string table.
//
// Which messages pass: the detailed-log bit, or (Trace only) the summary-log
// bit, or the trace bit with level 0 or 1; anything else is dropped at once.
// No call reports a failure: a missing library, log or string only loses that
// part of the message.
//
// Thread-safety: called from the worker thread and from client calls at once;
// only the cached time stamp of the lines has a lock. Each log line is one append; the log pointers and
// trace functions are set before jobs run.
// Ownership: the logs and the trace handle are borrowed from the engine.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <mutex>
#include <string>

#include "backup/messages/bk_log_file.h"
#include "platform/flt/kwflt.h"
#include "platform/win/library.h"

// Message flags (DO NOT CHANGE: callers pass these numbers).
inline constexpr std::uint32_t kBkMsgTrace = 0x001;
inline constexpr std::uint32_t kBkMsgDetailed = 0x002;
inline constexpr std::uint32_t kBkMsgInfo = 0x004;
inline constexpr std::uint32_t kBkMsgSummary = 0x100;
inline constexpr std::uint32_t kBkMsgWarning = 0x200;

inline constexpr unsigned kBkEventId = 1810;
// Room of the texts, in characters (UTF-16 units).
inline constexpr std::size_t kBkFormatRoom = 1950;
inline constexpr std::size_t kBkStringRoom = 260;
inline constexpr std::size_t kBkLineRoom = 1969;
// LoadString's error for an id the table lacks; 126 when no module is set.
inline constexpr int kBkStringNotFound = 1814;
inline constexpr int kBkNoResourceModule = 126;

struct BKStringEntry;

class BKMessage {
  public:
    using TraceEnabledFn = int (*)(void* handle);
    using TraceWriteFn = int (*)(void* handle, unsigned long thread, unsigned long mask, int level, int kind,
                                 const char* format, ...);
    using ReportEventFn = unsigned long (*)(unsigned long component, const KWflt_EventRecord* record,
                                            unsigned long mode, unsigned long flags, unsigned long event,
                                            unsigned long severity, unsigned long value,
                                            const KWflt_Parm* parm);

    // Loads the fault reporter by name; without it events are not raised.
    BKMessage();
    ~BKMessage();
    BKMessage(const BKMessage&) = delete;
    BKMessage& operator=(const BKMessage&) = delete;

    // The string table texts are loaded from (the engine's own; null: none).
    void SetResourceModule(const BKStringEntry* table, std::size_t count);
    void SetTrace(void* handle, TraceWriteFn write, TraceEnabledFn enabled);
    void SetDetailedLog(BKLogFile* log) { detailed_ = log; }
    void SetSummaryLog(BKLogFile* log) { summary_ = log; }
    // Tests: replace the reporter (null: none).
    void SetReportEventForTest(ReportEventFn fn) { report_event_ = fn; }

    // Copies string "id" into "buffer" of "size" characters, terminated.
    // Returns 0, 126 without a resource module, 1814 for an unknown id.
    int GetString(unsigned id, char16_t* buffer, std::size_t size) const;

    // The caller's format (with "suffix" appended; its "%" stand as they are),
    // prefixed "Warning: " (0x200) or "Info: " (0x004), formatted into 1950.
    void Trace(std::uint32_t flags, int level, const char* suffix, const char* format, ...)
        __attribute__((format(printf, 5, 6)));
    // String "id" (prefixed "Warning" for 0x200) and "suffix", formatted into 260.
    void TraceId(std::uint32_t flags, int level, unsigned id, const char* suffix, ...);
    // The two-stage forms: build the text, then hand it to Trace as finished text.
    void TraceIdTwoStage(std::uint32_t flags, int level, unsigned id, const char* suffix, ...);
    void TraceTwoStage(std::uint32_t flags, int level, const char* suffix, const char* format, ...)
        __attribute__((format(printf, 5, 6)));

    // As TraceId (into 260), then, when "error" is not 0, the event with "error",
    // "second", the caller's "event_text" and "severity".
    void ReportId(std::uint32_t flags, int level, unsigned long error, unsigned long second,
                  const std::u16string& event_text, unsigned long severity, unsigned id, const char* suffix,
                  ...);
    void Report(std::uint32_t flags, int level, unsigned long error, unsigned long second,
                const std::u16string& event_text, unsigned long severity, const char* format, ...)
        __attribute__((format(printf, 8, 9)));
    // The information form: the severity gets 4 added.
    void ReportInfo(std::uint32_t flags, int level, unsigned long error, unsigned long second,
                    const std::u16string& event_text, unsigned long severity, const char* format, ...)
        __attribute__((format(printf, 8, 9)));
    // Only the event. Returns the reporter's result (0 without one).
    unsigned long ReportEvent(unsigned long event_id, unsigned long error, unsigned long second,
                              unsigned long severity, const char* format, ...)
        __attribute__((format(printf, 6, 7)));
    // The earlier interface's entry: logs that it was called and does nothing more.
    int ReportEventDeprecated(int a, int b, const char* text);

    // Trace library, then the time-stamped line to the logs and standard output.
    void DoTrace(const std::u16string& text, std::uint32_t flags, int level);

  private:
    static bool Passes(std::uint32_t flags, int level, bool trace_variant);
    void ReportV(std::uint32_t flags, int level, unsigned long error, unsigned long second,
                 const std::u16string& event_text, unsigned long severity, const char* format, va_list args);
    // Format text of string "id" with prefixes and suffix; false (and "out" the
    // get_string error text) when the id cannot be loaded.
    bool StringFormat(unsigned id, std::uint32_t flags, const char* suffix, const char* who,
                      std::string* out) const;
    // The text of string "id" formatted with "args", or its get_string error text.
    std::u16string IdText(unsigned id, std::uint32_t flags, const char* suffix, const char* who,
                          va_list args) const;
    void TraceFinished(std::uint32_t flags, int level, const std::u16string& text);
    unsigned long RaiseEvent(unsigned long event_id, unsigned long error, unsigned long second,
                             unsigned long severity, const std::u16string& text);

    // "yymmdd HHMM - " of the current minute, formatted once per minute.
    std::string LinePrefix();

    std::mutex prefix_mu_;
    std::uint64_t prefix_minute_ = ~std::uint64_t{0};  // guarded by prefix_mu_
    std::string prefix_;                               // guarded by prefix_mu_
    BKLogFile* detailed_ = nullptr;
    BKLogFile* summary_ = nullptr;
    HMODULE flt_module_ = nullptr;
    ReportEventFn report_event_ = nullptr;
    const BKStringEntry* strings_ = nullptr;
    std::size_t string_count_ = 0;
    void* trace_handle_ = nullptr;
    TraceWriteFn trace_write_ = nullptr;
    TraceEnabledFn trace_enabled_ = nullptr;
};
