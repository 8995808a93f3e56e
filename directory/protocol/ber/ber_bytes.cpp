// Counted byte strings (berval) and the memory the codec hands out.
#include <atomic>
#include <cstring>

#include "directory/protocol/ber/ber_internal.h"

using namespace qx::ber::internal;

namespace {
std::atomic<qx::ber::ContextAllocFn> g_context_alloc{nullptr};  // relaxed: set once at start-up

// A berval and its bytes in one block from the allocation context.
berval* DupFromContext(const berval* bv, void* ctx) {
    qx::ber::ContextAllocFn alloc = g_context_alloc.load(std::memory_order_relaxed);
    if (alloc == nullptr) return nullptr;
    auto* copy = static_cast<berval*>(alloc(ctx, sizeof(berval)));
    if (copy == nullptr) return nullptr;
    // A second request to the context, apart from the one for the record. Where size_t is 64 bits,
    // widening before adding 1 keeps a length of 0xFFFFFFFF from wrapping to 0.
    char* bytes = static_cast<char*>(alloc(ctx, std::size_t{bv->bv_len} + 1));
    if (bytes == nullptr) return nullptr;
    // With length 0 the source pointer may be null, which memcpy must not be given.
    if (bv->bv_len) std::memcpy(bytes, bv->bv_val, bv->bv_len);
    bytes[bv->bv_len] = '\0';
    copy->bv_len = bv->bv_len;
    copy->bv_val = bytes;
    return copy;
}
}  // namespace

namespace qx::ber {
void SetContextAllocator(ContextAllocFn fn) {
    g_context_alloc.store(fn, std::memory_order_relaxed);
}
}  // namespace qx::ber

extern "C" {

void ber_bvfree(berval* bv) {
    if (bv == nullptr) return;
    // The bytes go first because their address is read from the record.
    if (bv->bv_val != nullptr) Free(bv->bv_val);
    Free(bv);
}

void ber_bvecfree(berval** bv) {
    if (bv == nullptr) return;
    // Stops at the first null entry, so the array must end with one.
    for (berval** p = bv; *p != nullptr; ++p) ber_bvfree(*p);
    Free(bv);
}

berval* ber_bvdup(const berval* bv) {
    // A null value is accepted with length 0 and gives a one-octet buffer holding the NUL; null
    // with length 5 is refused.
    if (bv == nullptr || (bv->bv_val == nullptr && bv->bv_len != 0)) return nullptr;
    auto* copy = static_cast<berval*>(Malloc(sizeof(berval)));
    copy->bv_len = bv->bv_len;
    copy->bv_val = static_cast<char*>(Malloc(std::size_t{bv->bv_len} + 1));
    if (bv->bv_len) std::memcpy(copy->bv_val, bv->bv_val, bv->bv_len);
    copy->bv_val[bv->bv_len] = '\0';
    return copy;
}

berval* ber_bvdup_ex(const berval* bv, void* ctx) {
    // Without a context the copy comes from the heap and can be released with ber_bvfree.
    if (ctx == nullptr) return ber_bvdup(bv);
    if (bv == nullptr || (bv->bv_val == nullptr && bv->bv_len != 0)) return nullptr;
    return DupFromContext(bv, ctx);
}

berval* ber_bvcrt(const char* str) {
    if (str == nullptr) return nullptr;
    // Only borrows "str" for the call, and ber_bvdup just reads it. "abc" gives length 3 and a
    // 4-octet copy.
    berval src{static_cast<ber_len_t>(std::strlen(str)), const_cast<char*>(str)};
    return ber_bvdup(&src);
}

char* ber_btcrt(const char* str) {
    if (str == nullptr) return nullptr;
    std::size_t len = std::strlen(str);
    // The block is zeroed, so copying "len" octets leaves the last one as the NUL.
    auto* copy = static_cast<char*>(Calloc(1, len + 1));
    std::memcpy(copy, str, len);
    return copy;
}

void ber_memfree(void* p) {
    if (p != nullptr) Free(p);
}

}  // extern "C"
