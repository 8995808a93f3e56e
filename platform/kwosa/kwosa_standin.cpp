// libkwosa.so, the stand-in of the multimedia file system library that the
// backup engine binds by name: every export the engine looks up, each
// recording its call and answering 0, and the seven constant records. The
// file cabinet service itself lives in platform/mmfs; this library only lets
// the engine's binding be exercised. A variant built without "KWosa_NilFID"
// shows a library the engine must refuse.
//
// Thread-safety: calls may come from any thread; the record is locked.
#include <cstring>
#include <mutex>
#include <string>

#include "platform/kwosa/kwosa_calls.h"

#define KWOSA_EXPORT extern "C" __attribute__((visibility("default")))

namespace {
std::mutex g_mu;
std::string g_calls;  // "name\n" per call, in order

void Record(const char* name) {
    std::lock_guard<std::mutex> lock(g_mu);
    g_calls += name;
    g_calls += '\n';
}
}  // namespace

KWOSA_EXPORT const u32 KWosa_NilFileHandle = 0xFFFFFFFFu;
KWOSA_EXPORT const u32 KWosa_NilFileFindHandle = 0xFFFFFFFFu;
KWOSA_EXPORT const u32 KWosa_NilFileFilter[kKWosaFilterWords] = {};
KWOSA_EXPORT const u32 KWosa_NilClientID[kKWosaClientIdWords] = {};
KWOSA_EXPORT const u32 KWosa_NilFileInfo[kKWosaFileInfoWords] = {};
KWOSA_EXPORT const u32 KWosa_NilCabHandle = 0xFFFFFFFFu;
#ifndef KWOSA_STANDIN_WITHOUT_NILFID
KWOSA_EXPORT const u32 KWosa_NilFID[kKWosaFidWords] = {};
#endif

#define KWOSA_STANDIN(name, params, args)  \
    KWOSA_EXPORT int KWosa_##name params { \
        Record("KWosa_" #name);            \
        return 0;                          \
    }
BK_KWOSA_CALLS(KWOSA_STANDIN)

KWOSA_EXPORT int KWosa_finalize() {
    Record("KWosa_finalize");
    return 0;
}

KWOSA_EXPORT void KWosa_FileSplitFID BK_KWOSA_SPLIT_PARAMS {
    Record("KWosa_FileSplitFID");
    if (out) *out = 1;
}

KWOSA_EXPORT void KWosa_DebugPrintf(const char*, ...) {
    Record("KWosa_DebugPrintf");
}

// Tests: copies the calls so far into "buffer" (terminated) and returns their
// length; "clear" forgets them.
KWOSA_EXPORT std::size_t KWosaStandIn_Calls(char* buffer, std::size_t size, int clear) {
    std::lock_guard<std::mutex> lock(g_mu);
    const std::size_t n = g_calls.size();
    if (buffer && size) {
        const std::size_t m = n < size - 1 ? n : size - 1;
        std::memcpy(buffer, g_calls.data(), m);
        buffer[m] = 0;
    }
    if (clear) g_calls.clear();
    return n;
}
