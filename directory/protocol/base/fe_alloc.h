// Allocation routines of the LDAP front end. Running out of memory is not a
// condition the front end recovers from: each routine traces the failure
// (mask 65535) and ends the process with exit status 1, so callers never test
// for a null result.
//
// Thread-safety: any thread. Ownership: blocks are plain malloc blocks, freed
// with free() or fe_free_ref().
#pragma once

#include <cstddef>

// Returns a block of at least "size" bytes (a zero size still gives a block).
void* fe_malloc(std::size_t size);

// Resizes "block" (none: the same as fe_malloc) and returns the new block.
void* fe_realloc(void* block, std::size_t size);

// Returns a zeroed block of "count" elements of "size" bytes.
void* fe_calloc(std::size_t count, std::size_t size);

// When "ref" and *ref are set, frees *ref and sets *ref to none.
void fe_free_ref(void** ref);

// Typed convenience: fe_free_ref on any object pointer.
template <typename T>
inline void fe_free_ref(T** ref) {
    void* p = ref ? *ref : nullptr;
    fe_free_ref(&p);
    if (ref) *ref = static_cast<T*>(p);
}
