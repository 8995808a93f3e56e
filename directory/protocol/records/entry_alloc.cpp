/*
 * Hands out record memory from the heap or, for a non-null context, through a function installed
 * at start-up. Failure ends the process, so callers use the result unchecked.
 */
#include "directory/protocol/records/entry_alloc.h"
#include "platform/base/fatal.h"

#include <atomic>
#include <cstdlib>

#include "directory/protocol/base/fe_alloc.h"
#include "platform/trace/qxldptrace.h"

namespace qxfe {
namespace {
// Set once at start-up; relaxed is enough because no request runs yet.
std::atomic<RecordContextAllocFn> g_context_alloc{nullptr};
}  // namespace

void SetRecordContextAllocator(RecordContextAllocFn fn) {
    g_context_alloc.store(fn, std::memory_order_relaxed);
}

void* RecordAlloc(void* ctx, std::size_t size) {
    if (ctx == nullptr) return fe_malloc(size);
    RecordContextAllocFn fn = g_context_alloc.load(std::memory_order_relaxed);
    // With no function installed the block is null too, so both cases end in OutOfMemory.
    void* block = fn != nullptr ? fn(ctx, size) : nullptr;
    if (block == nullptr) OutOfMemory("context allocation", size);
    return block;
}

void OutOfMemory(const char* what, std::size_t size) {
    tracer(65535, 0, "%s of %zu bytes failed\n", what, size);
    qx::FatalExit(1);
}

}  // namespace qxfe
