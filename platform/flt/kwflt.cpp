// The fault reporter and the operator's event log: one appended line per event
// in log/events.log under the root, and the same event to syslog.
#include "platform/flt/kwflt.h"

#include <fcntl.h>
#include <sys/time.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/base/root.h"
#include "platform/text/text.h"

namespace {

// Guards the one opening of syslog under "qx" that messages without an ident of their own rely on.
std::once_flag g_syslog_once;
std::atomic<qx::flt::SyslogSink> g_syslog_sink{nullptr};      // tests only; no ordering needed
std::atomic<qx::flt::SyslogIdentSink> g_ident_sink{nullptr};  // tests only; no ordering needed
// syslog(3) keeps one ident per process: a report under a source of its own
// switches it for that one message, and every syslog call holds this lock.
std::mutex g_syslog_mu;

// Shows outside text safely on one line: control characters become "?", and
// quotes and backslashes are escaped so the field stays parseable.
std::string Printable(std::string_view s) {
    // Example: the four characters a"b and a newline become a\"b? here. The bytes are taken as
    // unsigned char because a signed one of 0x80 or more would be negative and count as a control
    // character; this way UTF-8 sequences pass through unchanged.
    std::string out;
    out.reserve(s.size());
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(static_cast<char>(c));
        } else if (c < 0x20 || c == 0x7F) {
            out.push_back('?');
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out;
}

// "max" counts UTF-16 units and bounds the search for the terminator, so a record field filled to
// its last unit is not read beyond its array.
std::string Wide(const char16_t* s, std::size_t max) {
    if (!s) return std::string();
    return qx::text::ToUtf8(std::u16string_view(s, qx::text::LengthBounded(s, max)));
}

// Milliseconds are cut, not rounded: 123999 microseconds print as .123. gmtime_r fills the local
// "utc", where gmtime would share one buffer among threads.
std::string Timestamp() {
    timeval tv;
    gettimeofday(&tv, nullptr);
    tm utc;
    gmtime_r(&tv.tv_sec, &utc);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03ldZ", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<long>(tv.tv_usec / 1000));
    return buf;
}

// Appends "fields" as one line with the time and process id first, and sends
// it to syslog with "priority". Returns 0 or errno.
int AppendLine(const std::string& fields, int priority, const char* ident = nullptr) {
    std::string line = Timestamp() + " pid=" + std::to_string(::getpid()) + " " + fields;
    // The limit includes the newline added below: a cut line has at most 4092 bytes of text, 3
    // dots and the newline, 4096 in all. A cut line ends in the dots, not in its field's closing
    // quote.
    if (line.size() > kMaxEventLineBytes - 1) {
        std::size_t cut = kMaxEventLineBytes - 4;
        // Steps back while the first dropped byte is a UTF-8 continuation byte (10xxxxxx). If a
        // two-byte character occupies offsets 4091 and 4092, the cut moves from 4092 to 4091 and
        // the character goes entirely.
        while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80)
            --cut;  // whole characters only
        line = line.substr(0, cut) + "...";
    }
    line.push_back('\n');

    // Skips the timestamp, which holds no blank, so syslog's copy starts at "pid=". The pointer
    // leads into "line", which must not change until the message is sent.
    const char* shown = line.c_str() + line.find(' ') + 1;
    if (ident) {
        if (qx::flt::SyslogIdentSink sink = g_ident_sink.load(std::memory_order_relaxed)) {
            sink(ident, priority, shown);
        } else {
            // Held across both openlog calls, so no other thread's message can go out under this
            // ident.
            std::lock_guard lk(g_syslog_mu);
            // openlog may keep the pointer instead of copying the text, so the caller's ident must
            // not stay installed after this call. The second openlog puts a string literal back,
            // which lives as long as the process.
            openlog(ident, LOG_PID | LOG_NDELAY, LOG_DAEMON);
            // The text is passed as an argument, never as the format, because a percent sign in it
            // would otherwise be read as a conversion.
            syslog(priority, "%s", shown);
            openlog("qx", LOG_PID | LOG_NDELAY, LOG_DAEMON);
        }
    } else if (qx::flt::SyslogSink sink = g_syslog_sink.load(std::memory_order_relaxed)) {
        sink(priority, shown);
    } else {
        std::lock_guard lk(g_syslog_mu);
        std::call_once(g_syslog_once, [] { openlog("qx", LOG_PID | LOG_NDELAY, LOG_DAEMON); });
        syslog(priority, "%s", shown);
    }

    // Comes after syslog, so an event still gets there when the folder or file fails. EIO stands
    // in for an errno of 0, which callers would take as success.
    if (!qx::EnsureRootSubdir("log")) return errno ? errno : EIO;
    std::string path = qx::RootPath("log/events.log").string();
    // O_NOFOLLOW makes the open fail when events.log itself is a symbolic link. The mode 0600
    // matters only when the file is created.
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return errno;
    // One write on an O_APPEND file: lines of other threads and processes never mix.
    ssize_t n;
    do {
        n = ::write(fd, line.data(), line.size());
    } while (n < 0 && errno == EINTR);
    // A short write is reported as EIO and not continued, since a second write could land after
    // another writer's line. The result is taken before close, which may change errno.
    int err = n == static_cast<ssize_t>(line.size()) ? 0 : (n < 0 ? errno : EIO);
    ::close(fd);
    return err;
}

}  // namespace

KWflt_EventRecord* KWflt_ClearEventRecord(KWflt_EventRecord* record) {
    if (record) std::memset(record, 0, sizeof *record);
    return record;
}

void KWflt_SetEventRecord(KWflt_EventRecord* record, const char16_t* source, const char16_t* step) {
    if (!record) return;
    if (source) {
        qx::text::CopyBounded(record->source, kFltSourceChars,
                              std::u16string_view(source, qx::text::Length(source)));
    }
    if (step)
        qx::text::CopyBounded(record->step, kFltStepChars, std::u16string_view(step, qx::text::Length(step)));
}

KWflt_Parm* KWflt_DfltParm(KWflt_Parm* parm) {
    if (parm) std::memset(parm, 0, sizeof *parm);
    return parm;
}

unsigned long KWflt_ReportEvent(unsigned long component, const KWflt_EventRecord* event_record,
                                unsigned long mode, unsigned long flags, unsigned long event,
                                unsigned long severity, unsigned long value, const KWflt_Parm* parm) {
    std::string source, step, text;
    if (event_record) {
        source = Wide(event_record->source, kFltSourceChars);
        step = Wide(event_record->step, kFltStepChars);
    }
    if (parm) {
        // Absent texts leave no gap: text1 "a", text3 "b" and message "c" give "a | b | c".
        for (const char16_t* t : {parm->text1, parm->text2, parm->text3}) {
            if (!t) continue;
            if (!text.empty()) text += " | ";
            text += Wide(t, kMaxEventLineBytes);
        }
        // The message may fill its whole array without a terminator; strnlen stops at the array's
        // end.
        std::size_t n = strnlen(parm->message, kFltMessageBytes);
        if (n) {
            if (!text.empty()) text += " | ";
            text.append(parm->message, n);
        }
        // Without a source in the event record, the parameter record's component number takes its
        // place, so 600 shows as source="600". The comp= field still prints the argument.
        if (source.empty() && parm->component) source = std::to_string(parm->component);
    }
    // Codes are 32-bit on every caller's side: print them as such, unsigned.
    char head[160];
    // Where unsigned long has 64 bits, a sign-extended -1 would print as a 20-digit number; the
    // mask makes it 4294967295. Six numbers of ten digits and their labels take 97 characters,
    // well within the buffer.
    std::snprintf(head, sizeof head, "comp=%lu event=%lu sev=%lu value=%lu mode=%lu flags=%lu",
                  component & 0xFFFFFFFFul, event & 0xFFFFFFFFul, severity & 0xFFFFFFFFul,
                  value & 0xFFFFFFFFul, mode & 0xFFFFFFFFul, flags & 0xFFFFFFFFul);
    std::string fields = std::string(head) + " source=\"" + Printable(source) + "\" step=\"" +
                         Printable(step) + "\" text=\"" + Printable(text) + "\"";
    return static_cast<unsigned long>(AppendLine(fields, LOG_NOTICE));
}

namespace qx::flt {

int WriteEventLog(unsigned long component, unsigned long event, const std::string& text, bool failure) {
    char head[64];
    std::snprintf(head, sizeof head, "comp=%lu event=%lu", component & 0xFFFFFFFFul, event & 0xFFFFFFFFul);
    return AppendLine(std::string(head) + " text=\"" + Printable(text) + "\"",
                      failure ? LOG_ERR : LOG_NOTICE);
}

void SetSyslogSinkForTesting(SyslogSink sink) {
    g_syslog_sink.store(sink, std::memory_order_relaxed);
}

void SetSyslogIdentSinkForTesting(SyslogIdentSink sink) {
    g_ident_sink.store(sink, std::memory_order_relaxed);
}

int WriteSourcedEvent(const std::string& source, unsigned type, unsigned category, std::uint32_t event_id,
                      const std::string& text, const void* data, std::size_t size) {
    static const char kHex[] = "0123456789ABCDEF";
    if (!data) size = 0;
    // Both the size= field and the hex show the size after this limit. At 1024 bytes the hex takes
    // 2048 characters, half of the longest line.
    if (size > kMaxEventDataBytes) size = kMaxEventDataBytes;
    std::string hex;
    hex.reserve(size * 2);
    for (std::size_t i = 0; i < size; ++i) {
        unsigned char b = static_cast<const unsigned char*>(data)[i];
        hex.push_back(kHex[b >> 4]);
        hex.push_back(kHex[b & 0xF]);
    }
    char head[96];
    std::snprintf(head, sizeof head, "type=%u category=%u event=%u", type & 0xFFFFu, category & 0xFFFFu,
                  static_cast<unsigned>(event_id));
    // Kept in a named string because its c_str() serves as the syslog ident until AppendLine
    // returns.
    std::string shown_source = Printable(source);
    std::string fields = "source=\"" + shown_source + "\" " + head + " text=\"" + Printable(text) +
                         "\" size=" + std::to_string(size) + " data=\"" + hex + "\"";
    int priority = type == 1 ? LOG_ERR : type == 2 ? LOG_WARNING : type == 4 ? LOG_INFO : LOG_NOTICE;
    return AppendLine(fields, priority, shown_source.c_str());
}

}  // namespace qx::flt
