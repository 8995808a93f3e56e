#include "directory/protocol/controls/ldap_control_alloc.h"

#include <cstdlib>
#include <cstring>

#include "directory/protocol/base/fe_alloc.h"

namespace {
thread_local long allocations_left = -1;  // negative: no injected failures

bool InjectFailure() {
    if (allocations_left < 0) return false;
    if (allocations_left == 0) return true;
    --allocations_left;
    return false;
}
}  // namespace

void CtrlFailAllocationsAfterForTest(long allocations) {
    allocations_left = allocations;
}

void* CtrlMalloc(std::size_t size) {
    return InjectFailure() ? nullptr : fe_malloc(size);
}

void* CtrlCalloc(std::size_t count, std::size_t size) {
    return InjectFailure() ? nullptr : fe_calloc(count, size);
}

void* CtrlRealloc(void* block, std::size_t size) {
    return InjectFailure() ? nullptr : fe_realloc(block, size);
}

void CtrlFree(void* block) {
    std::free(block);
}

char* CtrlStrDup(const char* text) {
    if (!text) return nullptr;
    return CtrlMemDup(text, std::strlen(text));
}

char* CtrlMemDup(const char* bytes, std::size_t length) {
    auto* copy = static_cast<char*>(CtrlMalloc(length + 1));
    if (!copy) return nullptr;
    if (length) std::memcpy(copy, bytes, length);
    copy[length] = '\0';
    return copy;
}
