/*
 * Turns formats or table strings into finished messages and distributes them. The Trace and Report
 * methods ask Passes whether flags and level let a message through, build its text with FormatRoom
 * or IdText, and hand it to DoTrace, which feeds the trace callback, the two logs and stdout. The
 * reporting methods can also raise an event through a function looked up at construction;
 * ReportEvent does only that. SetResourceModule must come before texts are requested by id, and
 * SetTrace before the callback can receive anything.
 */
#include "backup/messages/bk_message.h"

#include <cstdio>
#include <cstring>

#include "backup/kit/bk_datetime.h"
#include "backup/messages/bk_strings.h"
#include "platform/text/text.h"

namespace {

// printf into UTF-8, then UTF-16 cut to "room" units (never inside a pair).
std::u16string FormatRoom(std::size_t room, const char* format, va_list args) {
    // Nearly every text fits the stack buffer: one formatting pass.
    char small[512];
    // The first pass uses up its argument list, so it works on a copy; "args" is kept for the
    // second pass that a long text needs.
    va_list copy;
    va_copy(copy, args);
    const int n = std::vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    if (n <= 0) return {};
    std::u16string wide;
    // n leaves out the terminator: 511 bytes fit the 512-byte buffer, while 512 take the heap
    // path.
    if (static_cast<std::size_t>(n) < sizeof small) {
        wide = qx::text::FromUtf8(std::string_view(small, static_cast<std::size_t>(n)));
    } else {
        std::string narrow(static_cast<std::size_t>(n) + 1, '\0');
        std::vsnprintf(narrow.data(), narrow.size(), format, args);
        narrow.resize(static_cast<std::size_t>(n));
        wide = qx::text::FromUtf8(narrow);
    }
    if (wide.size() > room) {
        wide.resize(room);
        // A high surrogate at the end lost its partner to the cut, so it goes too and the text may
        // end one unit short of "room".
        if (!wide.empty() && wide.back() >= 0xD800 && wide.back() <= 0xDBFF) wide.pop_back();
    }
    return wide;
}

std::u16string Cut(std::u16string text, std::size_t room) {
    if (text.size() > room) text.resize(room);
    return text;
}

// A suffix is the caller's text, not a format: its "%" must stand as they are.
std::string Literal(const char* text) {
    std::string out;
    // "50%" becomes "50%%", which the later printf pass turns back into "50%". A null suffix
    // counts as empty.
    for (const char* p = text ? text : ""; *p; ++p) {
        out += *p;
        if (*p == '%') out += '%';
    }
    return out;
}

}  // namespace

BKMessage::BKMessage() {
    // The event library is optional: RaiseEvent checks the function pointer before each use and
    // returns 0 when it is null.
    flt_module_ = LoadLibraryW(u"kwflt.dll");
    if (flt_module_) {
        report_event_ = reinterpret_cast<ReportEventFn>(GetProcAddress(flt_module_, "KWflt_ReportEvent"));
    }
}

BKMessage::~BKMessage() {
    // report_event_ points into this module, so the module stays loaded for as long as the object
    // lives.
    if (flt_module_) FreeLibrary(flt_module_);
}

void BKMessage::SetResourceModule(const BKStringEntry* table, std::size_t count) {
    // Only the pointer is kept, so the table must outlive its use here. A null table makes
    // GetString return kBkNoResourceModule.
    strings_ = table;
    string_count_ = table ? count : 0;
}

void BKMessage::SetTrace(void* handle, TraceWriteFn write, TraceEnabledFn enabled) {
    trace_handle_ = handle;
    trace_write_ = write;
    trace_enabled_ = enabled;
}

int BKMessage::GetString(unsigned id, char16_t* buffer, std::size_t size) const {
    if (!strings_) return kBkNoResourceModule;
    const char* text = nullptr;
    // The first entry with this id and a non-null text wins; one with a null text does not end the
    // search.
    for (std::size_t i = 0; i < string_count_ && !text; ++i)
        if (strings_[i].id == id) text = strings_[i].text;
    if (!text) return kBkStringNotFound;
    // Cut to size - 1 units, which leaves room for the terminator. Without a buffer the call still
    // tells by its result whether the id exists.
    if (buffer && size) qx::text::CopyBounded(buffer, size, qx::text::FromUtf8(text).substr(0, size - 1));
    return 0;
}

// Detailed messages pass at any level, and summary ones do so only for the trace variants.
// Otherwise the trace flag is needed with level 0 or 1: a message with just that flag is dropped
// at level 2.
bool BKMessage::Passes(std::uint32_t flags, int level, bool trace_variant) {
    if (flags & kBkMsgDetailed) return true;
    if (trace_variant && (flags & kBkMsgSummary)) return true;
    return (flags & kBkMsgTrace) && (level == 0 || level == 1);
}

bool BKMessage::StringFormat(unsigned id, std::uint32_t flags, const char* suffix, const char* who,
                             std::string* out) const {
    char16_t text[kBkStringRoom + 1] = {};
    // On failure "out" receives a finished error text instead of a format, and the false result
    // tells IdText not to expand it.
    const int rc = GetString(id, text, kBkStringRoom + 1);
    if (rc != 0) {
        char err[96];
        std::snprintf(err, sizeof err, "BKMessage::%s-get_string error %u %u", who, id, unsigned(rc));
        *out = err;
        return false;
    }
    *out = (flags & kBkMsgWarning) ? "Warning" : "";
    *out += qx::text::ToUtf8(text);
    *out += Literal(suffix);
    return true;
}

void BKMessage::Trace(std::uint32_t flags, int level, const char* suffix, const char* format, ...) {
    // Filtering comes before any formatting, so a dropped message costs almost nothing.
    if (!Passes(flags, level, true) || !format) return;
    std::string full = (flags & kBkMsgWarning) ? "Warning: " : "";
    if (flags & kBkMsgInfo) full += "Info: ";
    full += format;
    // Prefixes and suffix join the format, so one pass expands the whole. With the warning and
    // info flags, "%d files", 3 and the suffix " 100%", the text is "Warning: Info: 3 files 100%".
    full += Literal(suffix);
    va_list args;
    va_start(args, format);
    const std::u16string text = FormatRoom(kBkFormatRoom, full.c_str(), args);
    va_end(args);
    DoTrace(text, flags, level);
}

void BKMessage::TraceFinished(std::uint32_t flags, int level, const std::u16string& finished) {
    if (!Passes(flags, level, true)) return;
    std::u16string text = (flags & kBkMsgWarning) ? u"Warning: " : u"";
    if (flags & kBkMsgInfo) text += u"Info: ";
    text += finished;
    // "finished" is already expanded and is not formatted again, so a "%" in it stands. The
    // prefixes count towards the room.
    DoTrace(Cut(std::move(text), kBkFormatRoom), flags, level);
}

std::u16string BKMessage::IdText(unsigned id, std::uint32_t flags, const char* suffix, const char* who,
                                 va_list args) const {
    std::string format;
    // A text that cannot be loaded stands as its error text: no argument applies.
    if (!StringFormat(id, flags, suffix, who, &format)) return qx::text::FromUtf8(format);
    return FormatRoom(kBkStringRoom, format.c_str(), args);
}

void BKMessage::TraceId(std::uint32_t flags, int level, unsigned id, const char* suffix, ...) {
    if (!Passes(flags, level, true)) return;
    va_list args;
    va_start(args, suffix);
    // "Trace" is no part of the message; it names the caller in the error text when the string
    // cannot be loaded. The arguments must match the placeholders of the table string, which the
    // compiler cannot check.
    const std::u16string text = IdText(id, flags, suffix, "Trace", args);
    va_end(args);
    DoTrace(text, flags, level);
}

void BKMessage::TraceIdTwoStage(std::uint32_t flags, int level, unsigned id, const char* suffix, ...) {
    if (!Passes(flags, level, true)) return;
    va_list args;
    va_start(args, suffix);
    const std::u16string text = IdText(id, flags, suffix, "Trace", args);
    va_end(args);
    // The expanded text goes through as data; this second stage adds the flag prefixes and applies
    // the larger-scope limit kBkFormatRoom.
    TraceFinished(flags, level, text);
}

void BKMessage::TraceTwoStage(std::uint32_t flags, int level, const char* suffix, const char* format, ...) {
    if (!Passes(flags, level, true) || !format) return;
    std::string full = (flags & kBkMsgWarning) ? "Warning" : "";
    full += format;
    full += Literal(suffix);
    va_list args;
    va_start(args, format);
    const std::u16string text = FormatRoom(kBkFormatRoom, full.c_str(), args);
    va_end(args);
    TraceFinished(flags, level, text);
}

void BKMessage::ReportId(std::uint32_t flags, int level, unsigned long error, unsigned long second,
                         const std::u16string& event_text, unsigned long severity, unsigned id,
                         const char* suffix, ...) {
    if (!Passes(flags, level, false)) return;
    va_list args;
    va_start(args, suffix);
    const std::u16string text = IdText(id, flags, suffix, "Report", args);
    va_end(args);
    DoTrace(text, flags, level);
    // The event carries "event_text", not the message just traced, and is raised only for a
    // nonzero error. A message stopped by Passes raises no event either.
    if (error != 0) RaiseEvent(kBkEventId, error, second, severity, event_text);
}

// Shared body of Report and ReportInfo, which start and end the argument list; it is used up here,
// so a caller must not read from it afterwards.
void BKMessage::ReportV(std::uint32_t flags, int level, unsigned long error, unsigned long second,
                        const std::u16string& event_text, unsigned long severity, const char* format,
                        va_list args) {
    if (!Passes(flags, level, false) || !format) return;
    std::string full = (flags & kBkMsgWarning) ? "Warning" : "";
    full += format;
    DoTrace(FormatRoom(kBkStringRoom, full.c_str(), args), flags, level);
    if (error != 0) RaiseEvent(kBkEventId, error, second, severity, event_text);
}

void BKMessage::Report(std::uint32_t flags, int level, unsigned long error, unsigned long second,
                       const std::u16string& event_text, unsigned long severity, const char* format, ...) {
    va_list args;
    va_start(args, format);
    ReportV(flags, level, error, second, event_text, severity, format, args);
    va_end(args);
}

void BKMessage::ReportInfo(std::uint32_t flags, int level, unsigned long error, unsigned long second,
                           const std::u16string& event_text, unsigned long severity, const char* format,
                           ...) {
    va_list args;
    va_start(args, format);
    // The severity is shifted by 4 for the event alone: a caller's 1 is raised as 5, while the
    // traced text is the same as from Report.
    ReportV(flags, level, error, second, event_text, severity + 4, format, args);
    va_end(args);
}

// Neither filters by flags nor writes to the logs. Returns the reporter's own result, or 0 when
// the format is null or no reporter is available.
unsigned long BKMessage::ReportEvent(unsigned long event_id, unsigned long error, unsigned long second,
                                     unsigned long severity, const char* format, ...) {
    if (!format) return 0;
    va_list args;
    va_start(args, format);
    const std::u16string text = FormatRoom(kBkStringRoom, format, args);
    va_end(args);
    return RaiseEvent(event_id, error, second, severity, text);
}

int BKMessage::ReportEventDeprecated(int a, int b, const char* text) {
    // No event is raised; the call only leaves this line. The detailed flag lets it pass although
    // 131 is neither 0 nor 1.
    Trace(kBkMsgTrace | kBkMsgDetailed, 131, "", "Error: Reporting Event with Deprecated funtion. %d %d %s",
          a, b, text ? text : "");
    return 0;
}

unsigned long BKMessage::RaiseEvent(unsigned long event_id, unsigned long error, unsigned long second,
                                    unsigned long severity, const std::u16string& text) {
    if (!report_event_) return 0;
    KWflt_Parm parm;
    // The defaults go in first, so that the two fields set below are not overwritten.
    KWflt_DfltParm(&parm);
    parm.component = static_cast<std::uint32_t>(event_id);
    // Borrowed from "text", so the pointer is good only while this call runs.
    parm.text3 = text.c_str();
    try {
        return report_event_(event_id, nullptr, 1, 1, error, severity, second, &parm);
    } catch (...) {
        return 0;  // the reporter's trouble is not the job's
    }
}

std::string BKMessage::LinePrefix() {
    constexpr std::uint64_t kTicksPerMinute = 60 * 10'000'000ull;
    const BKDateTime now = BKDateTime::Now();
    std::lock_guard lk(prefix_mu_);
    // The prefix shows no seconds, so it is formatted again only when the minute number changes.
    // File times count 100 ns ticks, 600,000,000 to a minute: 1,250,000,000 ticks fall in minute
    // 2.
    if (now.FileTime() / kTicksPerMinute != prefix_minute_) {
        prefix_ = now.Format("%y%m%d %H%M").ToUtf8() + " - ";
        prefix_minute_ = now.FileTime() / kTicksPerMinute;
    }
    // Returned as a copy made under the lock, since another thread may replace prefix_ right
    // after.
    return prefix_;
}

void BKMessage::DoTrace(const std::u16string& text, std::uint32_t flags, int /*level*/) {
    // The enabled callback is asked last, once the handle and both functions are known to be set.
    const bool traced = trace_handle_ && trace_write_ && trace_enabled_ && trace_enabled_(trace_handle_);
    // A detailed message counts as logged even without a detailed log, because it also goes to
    // stdout. A summary message needs its log.
    const bool logged = (flags & kBkMsgDetailed) || ((flags & kBkMsgSummary) && summary_);
    if (!traced && !logged) return;
    bool replaced = false;
    // Converted once for trace and log. "replaced" reports characters that could not be converted;
    // the trace then gets a fixed error text, while the log line still uses the converted one.
    const std::string narrow = qx::text::ToUtf8(text, &replaced);
    // The text is data, never a format.
    if (traced)
        trace_write_(trace_handle_, 0, static_cast<unsigned long>(-1), 2, 2, "%s",
                     replaced ? "BKMessage::DoTrace T2M conversion fails" : narrow.c_str());
    if (!logged) return;
    std::string line = LinePrefix();
    // The prefix is plain ASCII, one unit a byte: a line within its room is
    // the prefix and the text's own UTF-8.
    if (line.size() + text.size() <= kBkLineRoom) {
        line += narrow;
    } else {
        // Too long for the room: prefix and text are joined as UTF-16, so that the limit counts
        // units and the cut cannot fall inside a UTF-8 sequence.
        std::u16string wide = qx::text::FromUtf8(line) + text;
        line = qx::text::ToUtf8(Cut(std::move(wide), kBkLineRoom));
    }
    if (flags & kBkMsgDetailed) {
        if (detailed_) detailed_->WriteLine(line);
        std::fputs(line.c_str(), stdout);
        std::fputc('\n', stdout);
        // Flushed line by line, so a reader of a piped stdout need not wait for the buffer to
        // fill.
        std::fflush(stdout);
    }
    // Independent of the branch above: a message with both flags goes to both logs.
    if ((flags & kBkMsgSummary) && summary_) summary_->WriteLine(line);
}
