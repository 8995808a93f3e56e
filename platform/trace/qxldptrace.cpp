#include "platform/trace/qxldptrace.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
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

std::size_t FormatInto(char* buf, const char* format, va_list args);

struct FormatPlan;

// A held-back line as its format and a copy of its arguments: most are never
// shown, and formatting each one cost more than the request it traced. Shown,
// each conversion is formatted on its own with the same specification, which
// gives the very text vsnprintf would have given, cut at the same length. A
// format this does not replay exactly (%n, %m, positions, wide text, long
// double, a text too long to copy) is formatted at once as before.
class HeldLine {
  public:
    // Keeps "format" and its arguments; false (and "args" partly consumed)
    // when the format needs formatting at once.
    bool Capture(const char* format, va_list args);
    // Keeps finished text.
    void Keep(const char* text, std::size_t n) {
        text_.assign(text, n);
        formatted_ = true;
    }
    std::string Text() const;

  private:
    const FormatPlan* plan_ = nullptr;  // the format, unless formatted_
    std::string text_;                  // the finished text when formatted_
    std::string args_;                  // the arguments, packed in their order
    bool formatted_ = false;
};

// One conversion of a format: "%" flags width precision length conversion.
struct Conversion {
    const char* begin = nullptr;  // at the '%'
    const char* end = nullptr;    // after the conversion character
    bool star_width = false;
    bool star_precision = false;
    long precision = -1;  // a literal precision; -1: none (or a star)
    enum Length { kNone, kChar, kShort, kLong, kLongLong, kMax, kSize, kDiff } length = kNone;
    char conv = 0;
};

// Reads the conversion at "p" (a '%' that does not start "%%"). Returns false
// for what is not replayed exactly.
bool ParseConversion(const char* p, Conversion* c) {
    c->begin = p++;
    while (*p == '-' || *p == '+' || *p == ' ' || *p == '#' || *p == '0' || *p == '\'') ++p;
    if (*p == '*') {
        c->star_width = true;
        ++p;
    } else {
        while (*p >= '0' && *p <= '9') ++p;
        if (*p == '$') return false;  // positional arguments
    }
    if (*p == '.') {
        ++p;
        if (*p == '*') {
            c->star_precision = true;
            ++p;
        } else {
            long v = 0;
            while (*p >= '0' && *p <= '9') {
                if (v < 100000) v = v * 10 + (*p - '0');
                ++p;
            }
            c->precision = v;
        }
    }
    switch (*p) {
        case 'h':
            ++p;
            c->length = Conversion::kShort;
            if (*p == 'h') {
                ++p;
                c->length = Conversion::kChar;
            }
            break;
        case 'l':
            ++p;
            c->length = Conversion::kLong;
            if (*p == 'l') {
                ++p;
                c->length = Conversion::kLongLong;
            }
            break;
        case 'j':
            ++p;
            c->length = Conversion::kMax;
            break;
        case 'z':
            ++p;
            c->length = Conversion::kSize;
            break;
        case 't':
            ++p;
            c->length = Conversion::kDiff;
            break;
        default:
            break;
    }
    c->conv = *p;
    switch (c->conv) {
        case 'd':
        case 'i':
        case 'o':
        case 'u':
        case 'x':
        case 'X':
            break;
        case 'c':
        case 's':
        case 'p':
            if (c->length != Conversion::kNone) return false;  // wide text, or undefined
            break;
        case 'e':
        case 'E':
        case 'f':
        case 'F':
        case 'g':
        case 'G':
        case 'a':
        case 'A':
            if (c->length != Conversion::kNone && c->length != Conversion::kLong) return false;
            break;
        default:
            return false;  // %n, %m, glibc's own, a dangling '%'
    }
    c->end = p + 1;
    return true;
}

// The conversions of one format text, read once per thread: a request's
// trace passes the same few dozen formats again and again.
struct FormatPlan {
    std::string format;
    std::vector<Conversion> conversions;  // their begin and end are not kept
    bool replayable = true;               // false: formatted at once
};

// The plans of one thread, by the address of their format. A format text that
// changed at its address since (one that is not a literal) has no plan: it is
// formatted at once, so a held line's plan never changes under it.
class FormatPlans {
  public:
    const FormatPlan* Of(const char* format) {
        Recent& recent = recent_[(reinterpret_cast<std::uintptr_t>(format) >> 3) % kRecent];
        if (recent.format != format) {
            recent.format = format;
            recent.plan = Find(format);
        }
        if (recent.plan == nullptr) return nullptr;
        return std::strcmp(recent.plan->format.c_str(), format) == 0 ? recent.plan : nullptr;
    }

  private:
    static constexpr std::size_t kRecent = 64;  // a direct-mapped front of by_address_
    struct Recent {
        const char* format = nullptr;
        const FormatPlan* plan = nullptr;
    };

    const FormatPlan* Find(const char* format) {
        auto it = by_address_.find(format);
        if (it != by_address_.end()) return it->second.get();
        if (by_address_.size() >= kMaxFormatPlans) return nullptr;
        auto plan = std::make_unique<FormatPlan>();
        plan->format = format;
        for (const char* p = std::strchr(format, '%'); p != nullptr; p = std::strchr(p, '%')) {
            if (p[1] == '%') {
                p += 2;
                continue;
            }
            Conversion c;
            if (!ParseConversion(p, &c)) {
                plan->replayable = false;
                break;
            }
            p = c.end;
            c.begin = c.end = nullptr;
            plan->conversions.push_back(c);
        }
        return by_address_.emplace(format, std::move(plan)).first->second.get();
    }

    Recent recent_[kRecent];
    std::unordered_map<const char*, std::unique_ptr<FormatPlan>> by_address_;
};

FormatPlans& ThreadPlans();

template <typename T>
void Pack(std::string* out, T v) {
    out->append(reinterpret_cast<const char*>(&v), sizeof v);
}

template <typename T>
T Unpack(const std::string& in, std::size_t* at) {
    T v;
    std::memcpy(&v, in.data() + *at, sizeof v);
    *at += sizeof v;
    return v;
}

bool IsSigned(char conv) {
    return conv == 'd' || conv == 'i';
}

bool HeldLine::Capture(const char* format, va_list args) {
    formatted_ = false;
    args_.clear();
    const FormatPlan* plan = ThreadPlans().Of(format);
    if (plan == nullptr || !plan->replayable) return false;
    for (const Conversion& c : plan->conversions) {
        if (c.star_width) Pack<int>(&args_, va_arg(args, int));
        long precision = c.precision;
        if (c.star_precision) {
            int v = va_arg(args, int);
            Pack<int>(&args_, v);
            precision = v;  // negative: as if none
        }
        switch (c.conv) {
            case 's': {
                const char* text = va_arg(args, const char*);
                if (!text) {
                    Pack<std::uint32_t>(&args_, UINT32_MAX);
                    break;
                }
                // The text as far as printf reads it; one that would fill the
                // line by itself is formatted at once (its padding would differ).
                // A precision may bound a text that has no NUL within it.
                std::size_t most = kMaxTraceLineBytes + 1;
                if (precision >= 0 && static_cast<std::size_t>(precision) < most)
                    most = static_cast<std::size_t>(precision);
                std::size_t n = ::strnlen(text, most);
                if (n > kMaxTraceLineBytes) return false;
                Pack<std::uint32_t>(&args_, static_cast<std::uint32_t>(n));
                args_.append(text, n);
                break;
            }
            case 'c':
                Pack<int>(&args_, va_arg(args, int));
                break;
            case 'p':
                Pack<void*>(&args_, va_arg(args, void*));
                break;
            case 'e':
            case 'E':
            case 'f':
            case 'F':
            case 'g':
            case 'G':
            case 'a':
            case 'A':
                Pack<double>(&args_, va_arg(args, double));
                break;
            default: {
                // Integers: read as their own type, kept as 64 bits.
                bool sign = IsSigned(c.conv);
                unsigned long long v = 0;
                switch (c.length) {
                    case Conversion::kLong:
                        v = sign ? static_cast<unsigned long long>(va_arg(args, long))
                                 : va_arg(args, unsigned long);
                        break;
                    case Conversion::kLongLong:
                        v = sign ? static_cast<unsigned long long>(va_arg(args, long long))
                                 : va_arg(args, unsigned long long);
                        break;
                    case Conversion::kMax:
                        v = sign ? static_cast<unsigned long long>(va_arg(args, std::intmax_t))
                                 : va_arg(args, std::uintmax_t);
                        break;
                    case Conversion::kSize:
                        v = sign ? static_cast<unsigned long long>(va_arg(args, ssize_t))
                                 : va_arg(args, std::size_t);
                        break;
                    case Conversion::kDiff:
                        v = static_cast<unsigned long long>(va_arg(args, std::ptrdiff_t));
                        break;
                    default:  // int and what is promoted to it
                        v = sign ? static_cast<unsigned long long>(va_arg(args, int))
                                 : va_arg(args, unsigned int);
                        break;
                }
                Pack<unsigned long long>(&args_, v);
                break;
            }
        }
    }
    plan_ = plan;
    return true;
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
// Formats one conversion "spec" (a NUL-ended copy of it) with its star
// arguments and "value"; returns what snprintf returns.
template <typename T>
int FormatOne(char* out, std::size_t size, const char* spec, int stars, const int* star, T value) {
    if (stars == 2) return std::snprintf(out, size, spec, star[0], star[1], value);
    if (stars == 1) return std::snprintf(out, size, spec, star[0], value);
    return std::snprintf(out, size, spec, value);
}
#pragma GCC diagnostic pop

std::string HeldLine::Text() const {
    if (formatted_) return text_;
    const std::size_t limit = kMaxTraceLineBytes - 1;  // what vsnprintf leaves
    std::string out;
    std::size_t at = 0;
    char piece[kMaxTraceLineBytes];
    for (const char* p = plan_->format.c_str(); *p && out.size() < limit;) {
        if (*p != '%') {
            const char* next = std::strchr(p, '%');
            std::size_t n = next ? static_cast<std::size_t>(next - p) : std::strlen(p);
            out.append(p, n);
            p += n;
            continue;
        }
        if (p[1] == '%') {
            out += '%';
            p += 2;
            continue;
        }
        Conversion c;
        ParseConversion(p, &c);  // it passed when the line was kept
        p = c.end;
        std::string spec(c.begin, c.end);
        int star[2];
        int stars = 0;
        if (c.star_width) star[stars++] = Unpack<int>(args_, &at);
        if (c.star_precision) star[stars++] = Unpack<int>(args_, &at);
        int n = 0;
        switch (c.conv) {
            case 's': {
                auto len = Unpack<std::uint32_t>(args_, &at);
                if (len == UINT32_MAX) {
                    n = FormatOne(piece, sizeof piece, spec.c_str(), stars, star,
                                  static_cast<const char*>(nullptr));
                } else {
                    std::string text(args_.data() + at, len);
                    at += len;
                    n = FormatOne(piece, sizeof piece, spec.c_str(), stars, star, text.c_str());
                }
                break;
            }
            case 'c':
                n = FormatOne(piece, sizeof piece, spec.c_str(), stars, star, Unpack<int>(args_, &at));
                break;
            case 'p':
                n = FormatOne(piece, sizeof piece, spec.c_str(), stars, star, Unpack<void*>(args_, &at));
                break;
            case 'e':
            case 'E':
            case 'f':
            case 'F':
            case 'g':
            case 'G':
            case 'a':
            case 'A':
                n = FormatOne(piece, sizeof piece, spec.c_str(), stars, star, Unpack<double>(args_, &at));
                break;
            default: {
                auto v = Unpack<unsigned long long>(args_, &at);
                bool sign = IsSigned(c.conv);
                const char* f = spec.c_str();
                switch (c.length) {
                    case Conversion::kLong:
                        n = sign ? FormatOne(piece, sizeof piece, f, stars, star, static_cast<long>(v))
                                 : FormatOne(piece, sizeof piece, f, stars, star,
                                             static_cast<unsigned long>(v));
                        break;
                    case Conversion::kLongLong:
                        n = sign ? FormatOne(piece, sizeof piece, f, stars, star, static_cast<long long>(v))
                                 : FormatOne(piece, sizeof piece, f, stars, star, v);
                        break;
                    case Conversion::kMax:
                        n = sign ? FormatOne(piece, sizeof piece, f, stars, star,
                                             static_cast<std::intmax_t>(v))
                                 : FormatOne(piece, sizeof piece, f, stars, star,
                                             static_cast<std::uintmax_t>(v));
                        break;
                    case Conversion::kSize:
                        n = sign
                                ? FormatOne(piece, sizeof piece, f, stars, star, static_cast<ssize_t>(v))
                                : FormatOne(piece, sizeof piece, f, stars, star, static_cast<std::size_t>(v));
                        break;
                    case Conversion::kDiff:
                        n = FormatOne(piece, sizeof piece, f, stars, star, static_cast<std::ptrdiff_t>(v));
                        break;
                    default:  // hh and h take an int and convert it themselves
                        n = sign ? FormatOne(piece, sizeof piece, f, stars, star, static_cast<int>(v))
                                 : FormatOne(piece, sizeof piece, f, stars, star,
                                             static_cast<unsigned int>(v));
                        break;
                }
                break;
            }
        }
        if (n < 0) return std::string();  // vsnprintf would have failed as a whole
        out.append(piece, std::min(static_cast<std::size_t>(n), sizeof piece - 1));
    }
    if (out.size() > limit) out.resize(limit);
    return out;
}

// The lines the mask did not show, oldest first, in a ring of at most
// kMaxHeldBackLines slots. A slot keeps its buffers when overwritten, so a
// thread that holds back a line per request allocates nothing once warm.
class HeldBackLines {
  public:
    // Keeps one line of "format" and "args" (consumed).
    void Push(const char* format, va_list args) {
        va_list copy;
        va_copy(copy, args);
        HeldLine* slot = Next();
        if (!slot->Capture(format, copy)) KeepFormatted(slot, format, args);
        va_end(copy);
    }
    void Clear() {
        start_ = 0;
        count_ = 0;
    }
    // Formats the held lines, oldest first, and clears the ring.
    std::vector<std::string> Take() {
        std::vector<std::string> out;
        out.reserve(count_);
        for (std::size_t i = 0; i < count_; ++i) out.push_back(slots_[(start_ + i) % slots_.size()].Text());
        slots_.clear();
        Clear();
        return out;
    }

  private:
    // The line's buffer is a page of stack: kept out of Push's frame, which
    // every held-back line passes.
    [[gnu::noinline, gnu::cold]] static void KeepFormatted(HeldLine* slot, const char* format, va_list args) {
        char buf[kMaxTraceLineBytes];
        std::size_t n = FormatInto(buf, format, args);
        slot->Keep(buf, n);
    }

    HeldLine* Next() {
        if (count_ < slots_.size())
            return &slots_[(start_ + count_++) % slots_.size()];  // kept from before a Clear
        if (slots_.size() < kMaxHeldBackLines) {                  // start_ is 0 until the ring is full
            slots_.emplace_back();
            ++count_;
            return &slots_.back();
        }
        HeldLine* slot = &slots_[start_];  // full: the oldest goes
        start_ = (start_ + 1) % slots_.size();
        return slot;
    }

    std::vector<HeldLine> slots_;
    std::size_t start_ = 0;
    std::size_t count_ = 0;
};

struct ThreadTags {
    long key = 0;
    long line = 0;
    bool line_set = false;
    FormatPlans plans;  // before held_back: its lines point into them
    HeldBackLines held_back;
};
thread_local ThreadTags t_tags;

FormatPlans& ThreadPlans() {
    return t_tags.plans;
}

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

// Formats and writes a shown line; its page of stack stays out of vtracer's
// frame, which held-back lines pass too.
[[gnu::noinline]] void EmitFormatted(const char* format, va_list args) {
    char buf[kMaxTraceLineBytes];
    std::size_t n = FormatInto(buf, format, args);
    Emit(std::string(buf, n), nullptr);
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
    if (!shown) {
        t_tags.held_back.Push(format, args);
        return;
    }
    EmitFormatted(format, args);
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
