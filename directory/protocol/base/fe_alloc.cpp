/*
 * Wraps the C allocation functions so that a null result never reaches the caller: the failure is
 * traced with the requested size, then the process exits. Zero sizes are raised to one byte first,
 * because the C library may answer them with null, which would be mistaken for exhaustion.
 */
#include "directory/protocol/base/fe_alloc.h"
#include "platform/base/fatal.h"

#include <climits>
#include <cstdlib>

#include "platform/trace/qxldptrace.h"

namespace {
constexpr unsigned long kFailureMask = 65535;

// The failure texts print sizes with %d; clamp so a huge request still prints
// a sensible number instead of a wrapped negative one.
int AsTraceInt(std::size_t n) {
    return n > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<int>(n);
}

[[noreturn]] void OutOfMemory() {
    qx::FatalExit(1);
}
}  // namespace

void* fe_malloc(std::size_t size) {
    void* p = std::malloc(size ? size : 1);
    if (!p) {
        tracer(kFailureMask, 0, "malloc of %d bytes failed\n", AsTraceInt(size));
        OutOfMemory();
    }
    return p;
}

void* fe_realloc(void* block, std::size_t size) {
    if (!block) return fe_malloc(size);
    // A size of 0 could otherwise free the block and return null.
    void* p = std::realloc(block, size ? size : 1);
    if (!p) {
        tracer(kFailureMask, 0, "realloc of %d bytes failed\n", AsTraceInt(size));
        OutOfMemory();
    }
    return p;
}

void* fe_calloc(std::size_t count, std::size_t size) {
    // When count times size overflows, calloc itself returns null, so that case also takes the
    // failure path.
    void* p = (count == 0 || size == 0) ? std::calloc(1, 1) : std::calloc(count, size);
    if (!p) {
        tracer(kFailureMask, 0, "calloc of %d elems of %d bytes failed\n", AsTraceInt(count),
               AsTraceInt(size));
        OutOfMemory();
    }
    return p;
}

// Clearing *ref makes a second call on the same pointer do nothing.
void fe_free_ref(void** ref) {
    if (ref && *ref) {
        std::free(*ref);
        *ref = nullptr;
    }
}
