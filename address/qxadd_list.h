// The address list record of the address module, as the message object
// library reads and fills it: the addresses as UTF-16 strings, each ended by a
// zero character, one after another in "buffer".
//
// An empty list has end, current and next at the buffer start, current_index
// 0, free_bytes equal to size and count 0; used bytes = size - free_bytes.
//
// Ownership: "buffer" comes from the process's one allocator (std::malloc) and
// is freed with std::free, so that either library may free a list's buffer and
// give it a larger one.
// Thread-safety: a list belongs to one thread at a time.
#pragma once

#include <cstdint>

struct QXadd_tAddressList {
    char16_t* buffer;             // the entries (malloc)
    char16_t* end;                // after the last entry, where the NUL stands
    char16_t* current;            // start of the current entry
    std::uint16_t current_index;  // 1-based position of the current entry; 0 before the first
    char16_t* next;               // start of the entry the next forward step takes
    std::uint32_t size;           // buffer bytes
    std::uint32_t free_bytes;     // bytes between end and the end of the buffer
    std::uint16_t count;          // entries
};
