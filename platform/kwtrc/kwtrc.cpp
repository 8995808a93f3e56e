/*
 * Each handle is a heap object that joins a name and an on/off switch to an open trace file.
 * KWtrc_InitTrace creates it and gives it to the caller, KWtrc_EndTrace deletes it, and
 * KWtrc_TraceText passes its arguments to KWtrc_vTraceText, which formats, tags and writes the
 * line. Between those two calls nothing here changes the name or the switch, so writers on several
 * threads only read them.
 */
#include "platform/kwtrc/kwtrc.h"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>

#include "platform/trace/trace_file.h"

struct KWtrc_Trace {
    std::string name;
    bool enabled = false;
    std::unique_ptr<qx::trace::TraceFile> file;
};

int KWtrc_InitTrace(const char* name, int enabled, int /*flags*/, const char* /*options*/,
                    KWtrc_tHandle* handle) {
    if (!name || !*name || !handle) return EINVAL;
    auto trace = std::make_unique<KWtrc_Trace>();
    trace->name = name;
    trace->enabled = enabled != 0;
    trace->file = qx::trace::TraceFile::Open(name);
    if (!trace->file) {
        *handle = nullptr;
        return errno ? errno : EIO;
    }
    *handle = trace.release();
    return 0;
}

int KWtrc_EndTrace(const char* /*name*/, KWtrc_tHandle* handle) {
    if (!handle || !*handle) return EINVAL;
    delete *handle;
    *handle = nullptr;
    return 0;
}

int KWtrc_ifTraceEnabled(KWtrc_tHandle handle) {
    return handle && handle->enabled ? 1 : 0;
}

int KWtrc_vTraceText(KWtrc_tHandle handle, unsigned long thread, unsigned long mask, int level, int /*kind*/,
                     const char* format, va_list args) {
    if (!handle || !format) return EINVAL;
    if (!handle->enabled) return 0;
    char text[kKWtrcMaxTextBytes];
    // At most 3999 bytes survive, as vsnprintf keeps the last one for the zero; longer text is cut
    // without an error.
    int n = std::vsnprintf(text, sizeof text, format, args);
    if (n < 0) return EINVAL;
    char prefix[160];
    // The widest prefix takes 64 + 9 + 20 + 9 + 8 + 7 + 11 = 128 bytes and fits. Without the cut
    // to 32 bits the mask could grow to 16 digits.
    std::snprintf(prefix, sizeof prefix, "%.64s [thread %lu] mask 0x%08lx level %d", handle->name.c_str(),
                  thread, mask & 0xFFFFFFFFul, level);
    std::string body(text);
    while (!body.empty() && (body.back() == '\n' || body.back() == '\r')) body.pop_back();
    handle->file->WriteLine(prefix, body);
    return 0;
}

int KWtrc_TraceText(KWtrc_tHandle handle, unsigned long thread, unsigned long mask, int level, int kind,
                    const char* format, ...) {
    va_list args;
    va_start(args, format);
    int rc = KWtrc_vTraceText(handle, thread, mask, level, kind, format, args);
    va_end(args);
    return rc;
}
