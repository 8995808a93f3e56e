/*
 * Implements BSTR texts and the task allocator on top of malloc. A BSTR pointer names the text
 * inside its block, so the functions here step back 4 bytes to reach the length or to free it. The
 * task allocator counts its live blocks and can be told to fail a chosen allocation, both for
 * tests.
 */
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "platform/com/com.h"

namespace {
// The largest BSTR: its byte count must fit the 32-bit prefix.
constexpr std::uint32_t kMaxBstrUnits = 0x7FFFFFF0u / 2;

std::atomic<int> g_fail_after{0};
std::atomic<long> g_outstanding{0};
}  // namespace

BSTR SysAllocStringLen(const char16_t* text, std::uint32_t length) {
    if (length > kMaxBstrUnits) return nullptr;
    // Two units need 4 + 3 * 2 = 10 bytes: prefix, text and closing 0. The prefix holds 4, as the
    // closing 0 is not counted.
    auto* block = static_cast<std::uint8_t*>(std::malloc(4 + (std::size_t{length} + 1) * 2));
    if (!block) return nullptr;
    const std::uint32_t bytes = length * 2;
    std::memcpy(block, &bytes, 4);
    auto* units = reinterpret_cast<char16_t*>(block + 4);
    if (text)
        std::memcpy(units, text, std::size_t{length} * 2);
    else
        std::memset(units, 0, std::size_t{length} * 2);
    units[length] = 0;
    return units;
}

BSTR SysAllocString(const char16_t* text) {
    if (!text) return nullptr;
    std::uint32_t n = 0;
    while (text[n] && n <= kMaxBstrUnits) ++n;
    // An overlong text stops the scan one unit past the limit, and that length is refused there
    // with null.
    return SysAllocStringLen(text, n);
}

void SysFreeString(BSTR text) {
    if (text) std::free(reinterpret_cast<std::uint8_t*>(text) - 4);
}

std::uint32_t SysStringByteLen(BSTR text) {
    if (!text) return 0;
    std::uint32_t bytes = 0;
    std::memcpy(&bytes, reinterpret_cast<std::uint8_t*>(text) - 4, 4);
    return bytes;
}

std::uint32_t SysStringLen(BSTR text) {
    return SysStringByteLen(text) / 2;
}

void* CoTaskMemAlloc(std::size_t bytes) {
    int n = g_fail_after.load();
    if (n > 0) {
        // With n = 3 two calls succeed, the third returns null, and the countdown is then off.
        if (--n == 0) {
            g_fail_after.store(0);
            return nullptr;
        }
        g_fail_after.store(n);
    }
    void* p = std::malloc(bytes ? bytes : 1);
    if (p) g_outstanding.fetch_add(1);
    return p;
}

void* CoTaskMemRealloc(void* block, std::size_t bytes) {
    if (!block) return CoTaskMemAlloc(bytes);
    // One block replaces another, so the count stays; if realloc fails, the old block is still
    // valid and still the caller's.
    return std::realloc(block, bytes ? bytes : 1);
}

void CoTaskMemFree(void* block) {
    if (!block) return;
    g_outstanding.fetch_sub(1);
    std::free(block);
}

namespace qx::com {
void FailTaskAllocForTest(int n) {
    g_fail_after.store(n);
}
long OutstandingTaskBlocksForTest() {
    return g_outstanding.load();
}
}  // namespace qx::com
