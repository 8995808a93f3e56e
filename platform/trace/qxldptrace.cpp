#include "platform/trace/qxldptrace.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <syslog.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

#include "platform/base/root.h"
#include "platform/trace/trace_sinks.h"

namespace {

constexpr unsigned long kEventFailureMask = 0x1000FFFFul;

std::atomic<unsigned long> g_mask{kTraceMaskLevel0};  // relaxed: a level change needs no ordering
std::atomic<int> g_level{0};
std::atomic<bool> g_console{true};

std::mutex g_write_mu;               // one line at a time on every output
int g_trace_fd = -1;                 // guarded by g_write_mu
std::atomic<bool> g_file_on{false};  // relaxed: a hint that spares formatting the file line
bool g_file_failure_reported = false;

// The lines the mask did not show, oldest first, in a ring of at most
// kMaxHeldBackLines slots. A slot keeps its buffer when overwritten, so a
// thread that holds back a line per request allocates nothing once warm.
class HeldBackLines {
  public:
    void Push(const char* text, std::size_t n) {
        if (count_ < slots_.size()) {  // a free slot, kept from before a Clear
            slots_[(start_ + count_) % slots_.size()].assign(text, n);
            ++count_;
        } else if (slots_.size() < kMaxHeldBackLines) {  // start_ is 0 until the ring is full
            slots_.emplace_back(text, n);
            ++count_;
        } else {  // full: the oldest goes
            slots_[start_].assign(text, n);
            start_ = (start_ + 1) % slots_.size();
        }
    }
    void Clear() {
        start_ = 0;
        count_ = 0;
    }
    // Moves the held lines out, oldest first, and clears the ring.
    std::vector<std::string> Take() {
        std::vector<std::string> out;
        out.reserve(count_);
        for (std::size_t i = 0; i < count_; ++i)
            out.push_back(std::move(slots_[(start_ + i) % slots_.size()]));
        slots_.clear();
        Clear();
        return out;
    }

  private:
    std::vector<std::string> slots_;
    std::size_t start_ = 0;
    std::size_t count_ = 0;
};

struct ThreadTags {
    long key = 0;
    long line = 0;
    bool line_set = false;
    HeldBackLines held_back;
};
thread_local ThreadTags t_tags;

long ThreadLine() {
    if (!t_tags.line_set) {
        t_tags.line = static_cast<long>(::syscall(SYS_gettid));
        t_tags.line_set = true;
    }
    return t_tags.line;
}

bool Passes(unsigned long level) {
    unsigned long mask = g_mask.load(std::memory_order_relaxed);
    if (mask == kTraceMaskOff) return false;
    return level == 0 || (level & mask) != 0;
}

// Formats into "buf" (kMaxTraceLineBytes, cut there); returns the length.
std::size_t FormatInto(char* buf, const char* format, va_list args) {
    int n = std::vsnprintf(buf, kMaxTraceLineBytes, format, args);
    if (n < 0) return 0;
    return static_cast<std::size_t>(n) < kMaxTraceLineBytes ? static_cast<std::size_t>(n)
                                                            : kMaxTraceLineBytes - 1;
}

std::string Format(const char* format, va_list args) {
    char buf[kMaxTraceLineBytes];
    std::size_t n = FormatInto(buf, format, args);
    return std::string(buf, n);
}

void WriteAll(int fd, const std::string& s) {
    const char* p = s.data();
    std::size_t left = s.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
}

std::string FileLine(const std::string& text, const char* marker) {
    std::string line = qx::trace::TimeStamp();
    char tags[64];
    std::snprintf(tags, sizeof tags, " [line %ld] key %ld: ", ThreadLine(), t_tags.key);
    line += tags;
    if (marker) line += marker;
    line += qx::trace::Printable(text);
    line += '\n';
    return line;
}

void Emit(const std::string& text, const char* marker) {
    std::string console;
    if (g_console.load(std::memory_order_relaxed)) {
        console = marker ? marker + text : text;
        if (console.empty() || console.back() != '\n') console += '\n';
    }
    std::string file_line;
    if (g_file_on.load(std::memory_order_relaxed)) file_line = FileLine(text, marker);
    std::lock_guard<std::mutex> lock(g_write_mu);
    if (!console.empty()) WriteAll(STDERR_FILENO, console);
    if (g_trace_fd >= 0 && !file_line.empty()) WriteAll(g_trace_fd, file_line);
}

}  // namespace

namespace qx::trace {

std::string Printable(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\n' && i + 1 == text.size()) break;  // the line's own end
        out += (c < 0x20 && c != '\t') || c == 0x7f ? '?' : static_cast<char>(c);
    }
    return out;
}

std::string TimeStamp() {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    struct tm tm;
    localtime_r(&ts.tv_sec, &tm);
    char buf[48];
    std::size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    std::snprintf(buf + n, sizeof buf - n, ".%03ld", ts.tv_nsec / 1000000);
    return buf;
}

}  // namespace qx::trace

void CQXldpLog::Log0(const char* format, ...) {
    va_list args;
    va_start(args, format);
    vtracer(2, 0, format, args);
    va_end(args);
}

void QXldpTrace_Init(int) {
    QXldpTrace_SetDebugLevel(0);
    g_console = true;
}

void QXldpTrace_SetDebugLevel(int level) {
    static constexpr unsigned long kMasks[] = {kTraceMaskOff, kTraceMaskLevel0, kTraceMaskLevel1,
                                               kTraceMaskLevel2, kTraceMaskLevel3};
    if (level < -1 || level > 3) return;
    g_level = level;
    g_mask.store(kMasks[level + 1], std::memory_order_relaxed);
}

int QXldpTrace_GetDebugLevel() {
    return g_level;
}
unsigned long QXldpTrace_GetMask() {
    return g_mask.load(std::memory_order_relaxed);
}

void QXldpTrace_EnableFileLog() {
    std::lock_guard<std::mutex> lock(g_write_mu);
    if (g_trace_fd >= 0) return;
    std::string path = qx::RootPath("log/qxdirsrv.trace").string();
    if (qx::EnsureRootSubdir("log"))
        g_trace_fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    g_file_on = g_trace_fd >= 0;
    if (g_trace_fd < 0 && !g_file_failure_reported) {
        g_file_failure_reported = true;
        std::string msg = "trace file " + path + " cannot be opened: " + std::strerror(errno) + "\n";
        WriteAll(STDERR_FILENO, msg);
    }
}

void QXldpTrace_DisableFileLog() {
    std::lock_guard<std::mutex> lock(g_write_mu);
    if (g_trace_fd >= 0) ::close(g_trace_fd);
    g_trace_fd = -1;
    g_file_on = false;
    g_file_failure_reported = false;
}

void QXldpTrace_SetConsole(int on) {
    g_console = on != 0;
}

void vtracer(unsigned long level, int, const char* format, va_list args) {
    bool shown = Passes(level);
    if (!shown && g_mask.load(std::memory_order_relaxed) == kTraceMaskOff) return;
    char buf[kMaxTraceLineBytes];
    std::size_t n = FormatInto(buf, format, args);
    if (shown)
        Emit(std::string(buf, n), nullptr);
    else
        t_tags.held_back.Push(buf, n);
}

void tracer(unsigned long level, int kind, const char* format, ...) {
    va_list args;
    va_start(args, format);
    vtracer(level, kind, format, args);
    va_end(args);
}

void tracerEventCode(unsigned long mask, unsigned long component, unsigned long event, int,
                     const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = Format(format, args);
    va_end(args);
    bool failure = (mask & kEventFailureMask) == kEventFailureMask;
    qx::trace::WriteEvent(component, event, failure, text);
    if (Passes(mask & 0xFFFFFul)) {
        char head[64];
        std::snprintf(head, sizeof head, "event %lu/%lu: ", component, event);
        Emit(head + text, nullptr);
    }
}

void QXldpTrace_SetKey(long key) {
    t_tags.key = key;
    t_tags.held_back.Clear();
}

void QXldpTrace_SetLine(long line) {
    t_tags.line = line;
    t_tags.line_set = true;
}

CQXldpLog* QXldpTrace_GetGlobLog() {
    static CQXldpLog log;
    return &log;
}

void QXldpTrace_LogStored() {
    std::vector<std::string> held = t_tags.held_back.Take();
    for (const auto& text : held) Emit(text, "(held back) ");
}

int QXldpTrace_ShouldRethrowException() {
    const char* v = std::getenv("QX_TRACE_RETHROW");
    return v && v[0] == '1';
}
