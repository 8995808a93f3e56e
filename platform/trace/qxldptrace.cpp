#include "platform/trace/qxldptrace.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace {
std::atomic<unsigned long> g_mask{0xFFFFu};
std::atomic<int> g_level{0};
std::mutex g_write_mu;

void WriteLine(const char* format, va_list args) {
    char buf[4096];
    std::vsnprintf(buf, sizeof buf, format, args);
    std::lock_guard<std::mutex> lock(g_write_mu);
    std::fputs(buf, stderr);
}
}  // namespace

void CQXldpLog::Log0(const char* format, ...) {
    va_list args;
    va_start(args, format);
    vtracer(2, 0, format, args);
    va_end(args);
}

void QXldpTrace_Init(int) {}
void QXldpTrace_SetDebugLevel(int level) { g_level = level; }
int QXldpTrace_GetDebugLevel() { return g_level; }
unsigned long QXldpTrace_GetMask() { return g_mask; }
void QXldpTrace_EnableFileLog() {}

void vtracer(unsigned long level, int, const char* format, va_list args) {
    if ((level & g_mask) == 0 && level > 1) return;
    WriteLine(format, args);
}

void tracer(unsigned long level, int kind, const char* format, ...) {
    va_list args;
    va_start(args, format);
    vtracer(level, kind, format, args);
    va_end(args);
}

void tracerEventCode(unsigned long, unsigned long, unsigned long, int, const char* format, ...) {
    va_list args;
    va_start(args, format);
    WriteLine(format, args);
    va_end(args);
}

void QXldpTrace_SetKey(long) {}
void QXldpTrace_SetLine(long) {}
CQXldpLog* QXldpTrace_GetGlobLog() {
    static CQXldpLog log;
    return &log;
}
void QXldpTrace_LogStored() {}
int QXldpTrace_ShouldRethrowException() {
    const char* v = std::getenv("QX_TRACE_RETHROW");
    return v && v[0] == '1';
}
