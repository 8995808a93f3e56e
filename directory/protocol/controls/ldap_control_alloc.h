// Memory of the LDAP controls: raw controls, their OIDs and values, control
// arrays, sort keys and the texts that control objects own.
//
// Everything comes from the front end's allocator, which traces and ends the
// process when memory runs out; blocks are plain heap blocks released with
// CtrlFree (free). The control code still tests each result, so that it keeps
// its documented 90 answers if the allocator ever changes.
//
// Thread-safety: any thread.
#pragma once

#include <cstddef>

void* CtrlMalloc(std::size_t size);
void* CtrlCalloc(std::size_t count, std::size_t size);
// "block" may be none (then the same as CtrlMalloc).
void* CtrlRealloc(void* block, std::size_t size);
void CtrlFree(void* block);

// Returns a NUL-terminated copy of "text", or none when "text" is none.
char* CtrlStrDup(const char* text);
// Returns a NUL-terminated copy of the "length" bytes at "bytes".
char* CtrlMemDup(const char* bytes, std::size_t length);

// Fault injection for tests: after "allocations" more successful allocations,
// every CtrlMalloc, CtrlCalloc and CtrlRealloc of the calling thread returns
// none, so the tests can walk every out-of-memory answer. A negative count
// turns it off (the default).
void CtrlFailAllocationsAfterForTest(long allocations);
