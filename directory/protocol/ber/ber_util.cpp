// Memory, trace seam and tag/length octets shared by the codec's sources.
#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "directory/protocol/base/fe_alloc.h"
#include "directory/protocol/ber/ber_internal.h"
#include "platform/trace/qxldptrace.h"

namespace qx::ber::internal {
namespace {
std::atomic<TraceSink> g_sink{nullptr};  // relaxed: set by tests before codec calls
}  // namespace

void* Malloc(std::size_t size) {
    return fe_malloc(size);
}
void* Calloc(std::size_t count, std::size_t size) {
    return fe_calloc(count, size);
}
void* Realloc(void* block, std::size_t size) {
    return fe_realloc(block, size);
}
void Free(void* block) {
    std::free(block);
}

void SetTraceSinkForTest(TraceSink sink) {
    g_sink.store(sink, std::memory_order_relaxed);
}

// A set sink asks for every level whatever the mask says; without one, a single bit shared by the
// mask and "level" is enough.
bool TraceWanted(unsigned long level) {
    if (g_sink.load(std::memory_order_relaxed) != nullptr) return true;
    return (QXldpTrace_GetMask() & level) != 0;
}

namespace {

// The line's buffer stays out of Trace's frame, which every request passes.
[[gnu::noinline]] void ToSink(TraceSink sink, unsigned long level, const char* fmt, va_list ap) {
    char line[1024];
    // At most 1023 characters and a terminator are written, so a longer line reaches the sink cut
    // short.
    std::vsnprintf(line, sizeof line, fmt, ap);
    sink(level, line);
}

}  // namespace

void Trace(unsigned long level, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    // Loaded once, so the check and the call below use the same pointer even if the sink changes
    // in between.
    TraceSink sink = g_sink.load(std::memory_order_relaxed);
    if (sink != nullptr) {
        ToSink(sink, level, fmt, ap);
    } else {
        vtracer(level, 0, fmt, ap);
    }
    va_end(ap);
}

// The tag value holds its encoded octets packed with the first one highest, so the highest
// non-zero byte gives the count: 0x30 takes 1 octet, 0x7F21 takes 2. A zero tag still takes one
// octet.
ber_len_t TagOctets(ber_tag_t tag) {
    if (tag & 0xFF000000u) return 4;
    if (tag & 0x00FF0000u) return 3;
    if (tag & 0x0000FF00u) return 2;
    return 1;
}

ber_len_t PutTagOctets(char* out, ber_tag_t tag) {
    ber_len_t n = TagOctets(tag);
    for (ber_len_t i = 0; i < n; ++i) out[i] = static_cast<char>(tag >> (8 * (n - 1 - i)));
    return n;
}

ber_len_t LengthOctets(ber_len_t len) {
    if (len <= 127) return 1;
    if (len <= 0xFF) return 2;
    if (len <= 0xFFFF) return 3;
    if (len <= 0xFFFFFF) return 4;
    return 5;
}

ber_len_t PutLengthOctets(char* out, ber_len_t len) {
    ber_len_t n = LengthOctets(len);
    if (n == 1) {
        out[0] = static_cast<char>(len);
        return 1;
    }
    // The lead octet carries the number of octets that follow, and those go out highest first: 300
    // is 0x012C, so n is 3 and the output is 82 01 2C.
    out[0] = static_cast<char>(0x80 + (n - 1));
    for (ber_len_t i = 1; i < n; ++i) out[i] = static_cast<char>(len >> (8 * (n - 1 - i)));
    return n;
}

// Returns the octets consumed, or 0 when the input ends early or the tag runs too long; "tag" is
// written on success only.
std::size_t ParseTag(const unsigned char* p, std::size_t avail, ber_tag_t* tag) {
    if (avail == 0) return 0;
    ber_tag_t t = p[0];
    if ((p[0] & 0x1F) != 0x1F) {
        *tag = t;
        return 1;
    }
    // High tag number: up to three further octets, the last with its high bit clear.
    for (std::size_t i = 1; i < kMaxTagOctets; ++i) {
        if (i >= avail) return 0;
        t = (t << 8) | p[i];
        if ((p[i] & 0x80) == 0) {
            *tag = t;
            return i + 1;
        }
    }
    return 0;
}

std::size_t ParseLength(const unsigned char* p, std::size_t avail, ber_len_t* len) {
    if (avail == 0) return 0;
    if ((p[0] & 0x80) == 0) {
        *len = p[0];
        return 1;
    }
    std::size_t n = p[0] & 0x7F;
    // n is at most 127, so n + 1 cannot wrap, and the check has to come before the loop reads p[1]
    // to p[n].
    if (n > kMaxLengthOctets || n + 1 > avail) return 0;
    ber_len_t v = 0;
    for (std::size_t i = 1; i <= n; ++i) v = (v << 8) | p[i];
    *len = v;
    return n + 1;
}

}  // namespace qx::ber::internal
