// The raw rows of the error catalogue; private to the back end's catalogue.
#pragma once

#include <cstddef>

namespace qx::be {

struct CodeRow {
    int code;
    const char* text;
};
struct AttrRow {
    const char* key;  // lower case
    const char* text;
};

extern const CodeRow kCodeNameRows[];
extern const std::size_t kCodeNameRowCount;
extern const CodeRow kCodeTextRows[];
extern const std::size_t kCodeTextRowCount;
extern const AttrRow kAttrDisplayRows[];
extern const std::size_t kAttrDisplayRowCount;

}  // namespace qx::be
