/*
 * Formats one debug message into a fixed stack buffer and writes it to stderr under a lock, so
 * that lines from different threads do not mix.
 */
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/sm/kwsm.h"

namespace {
std::mutex g_print_mu;
inline constexpr std::size_t kMaxDebugLineBytes = 2048;  // longer texts are cut
}  // namespace

void KWsm_DebugPrintf(const char16_t*, unsigned long level, unsigned long debug_code, const char* format,
                      ...) {
    if (debug_code < level) return;
    char line[kMaxDebugLineBytes];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    const std::size_t len = std::strlen(line);
    std::lock_guard<std::mutex> lock(g_print_mu);
    std::fputs(line, stderr);
    // A text cut at the limit loses its own newline; this supplies one.
    if (len == 0 || line[len - 1] != '\n') std::fputc('\n', stderr);
}
