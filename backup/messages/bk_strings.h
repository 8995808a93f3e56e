// The backup engine's string table: every text the engine shows, by id, as
// narrow printf formats (UTF-8). Ids are what callers and logs refer to: DO NOT
// RENUMBER.
//
// Thread-safety: constant data.
#pragma once

#include <cstddef>

struct BKStringEntry {
    unsigned id;
    const char* text;
};

// Returns the text of "id", or null when the table has none.
const char* BKFindString(unsigned id);
// The whole table, in id order.
const BKStringEntry* BKStringTable(std::size_t* count);
