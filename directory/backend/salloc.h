// Allocation contexts: the interface through which the front end could give
// each work item and connection a private allocation area. This server
// allocates everything from the ordinary heap, so every operation is empty and
// callers fall back to the heap when they are given no context.
//
// Thread-safety: stateless.
#pragma once

#include <cstddef>

struct SallocContext;

// Returns none.
SallocContext* salloc_create(std::size_t size_hint);
// Does nothing.
void salloc_destroy(SallocContext* context);
// Returns none.
void* salloc_alloc(SallocContext* context, std::size_t size);
// Returns none.
char* salloc_strdup(SallocContext* context, const char* text);
// Does nothing.
void salloc_reset(SallocContext* context);
