/*
 * Thin allocation layer that hands malloc, calloc and realloc requests to the fe_ routines and
 * releases blocks with the C library's free.
 */
#include "directory/protocol/ldap_control_alloc.h"

#include <cstdlib>
#include <cstring>

#include "directory/protocol/fe_alloc.h"

void* CtrlMalloc(std::size_t size) {
    return fe_malloc(size);
}

void* CtrlCalloc(std::size_t count, std::size_t size) {
    return fe_calloc(count, size);
}

void* CtrlRealloc(void* block, std::size_t size) {
    return fe_realloc(block, size);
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
    // A zero length may come with null "bytes", which memcpy must not be given; the copy is then
    // just the terminator.
    if (length) std::memcpy(copy, bytes, length);
    copy[length] = '\0';
    return copy;
}
