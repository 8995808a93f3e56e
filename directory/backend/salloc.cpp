/*
 * Answers each request for an area or for memory with a null pointer and ignores its arguments.
 */
#include "directory/backend/salloc.h"

SallocContext* salloc_create(std::size_t) {
    return nullptr;
}
void salloc_destroy(SallocContext*) {}
void* salloc_alloc(SallocContext*, std::size_t) {
    return nullptr;
}
char* salloc_strdup(SallocContext*, const char*) {
    return nullptr;
}
void salloc_reset(SallocContext*) {}
