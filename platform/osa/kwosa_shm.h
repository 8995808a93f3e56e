// Named shared memory of the OS-abstraction layer (KWosa_Mem*): segments that
// every process of the runtime root maps under one name, over
// qx::win::SharedMemory (owner-only objects, mode 0600). A new segment is
// zeroed; a segment disappears when the last process releases it (or every
// process that mapped it has died).
//
// Thread-safety: any thread. Ownership: a handle from KWosa_MemAllocSharedMem
// or KWosa_MemGetSharedMem is the caller's until KWosa_MemSharedFree; the
// address is valid as long as the handle.
#pragma once

#include <cstddef>

struct KWosa_SharedMem;
using KWosa_tShmHandle = KWosa_SharedMem*;

// Results of the calls below.
inline constexpr int KWosa_eMEM_FAILED = 44001;      // any other failure
inline constexpr int KWosa_eMEM_NO_MEMORY = 44004;   // the memory cannot be allocated
inline constexpr int KWosa_eSHM_EXISTS = 44023;      // a segment of that name exists already
inline constexpr int KWosa_eSHM_NOT_FOUND = 44024;   // no segment of that name
inline constexpr int KWosa_eSHM_NOT_MAPPED = 44025;  // nothing to release
// The flags the callers pass; no other value is used.
inline constexpr unsigned long KWosa_kShmFlags = 0x10004;

// Creates and maps the new segment "name" of "size" bytes (zeroed). OUT
// *address and *handle. 44023 (nothing mapped) when a segment of that name
// exists already, 44004 for a size that cannot be had, 44001 otherwise.
int KWosa_MemAllocSharedMem(const char16_t* name, unsigned long flags, std::size_t size, void** address,
                            KWosa_tShmHandle* handle);
// Maps the existing segment "name" at its size. 44024 when there is none.
int KWosa_MemGetSharedMem(const char16_t* name, unsigned long flags, void** address,
                          KWosa_tShmHandle* handle);
// Releases a mapping; 0, or 44025 for a null handle or an address that is not
// the handle's.
int KWosa_MemSharedFree(void* address, KWosa_tShmHandle handle);
// The mapping's address (null for a null handle).
void* KWosa_MemSharedAddress(KWosa_tShmHandle handle);
// The segment's size in bytes (0 for a null handle).
std::size_t KWosa_MemSharedSize(KWosa_tShmHandle handle);
