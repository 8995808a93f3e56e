// Where the records of entries come from: the heap, or the allocation context
// of the entry when it has one. For the entry and filter modules and the
// back end's entry holder (clBeiEntry), which builds entries in the same contexts.
//
// Thread-safety: RecordAlloc and OutOfMemory on any thread; install the context
// allocator at start-up, before any request is served.
// Ownership: heap blocks are freed with free(); context blocks are released
// with their context, never one by one.
#pragma once

#include <cstddef>

namespace qxfe {

// Returns memory from allocation context "ctx", or none.
using RecordContextAllocFn = void* (*)(void* ctx, std::size_t size);

// Installs the allocator behind allocation contexts (none: every context yields
// no memory, which is what this program's empty contexts do).
void SetRecordContextAllocator(RecordContextAllocFn fn);

// Returns "size" bytes from "ctx", or from the heap when "ctx" is none. Running
// out of memory ends the process (a context that yields nothing counts as that).
void* RecordAlloc(void* ctx, std::size_t size);

// Traces that "what" of "size" bytes could not be had and ends the process with
// status 1, as the front end's allocation routines do.
[[noreturn]] void OutOfMemory(const char* what, std::size_t size);

}  // namespace qxfe
