// ParseDecimal32: the strict decimal numbers of the line protocols (query
// sockets, the service control socket): 1 to 10 digits, no sign or blanks,
// a value that fits 32 bits.
#pragma once

#include <string_view>

namespace qx {

// True when "text" is such a number; its value goes to *number (when given).
inline bool ParseDecimal32(std::string_view text, unsigned long* number) {
    if (text.empty() || text.size() > 10) return false;
    unsigned long long v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<unsigned>(c - '0');
    }
    if (v > 0xFFFFFFFFull) return false;
    if (number) *number = static_cast<unsigned long>(v);
    return true;
}

}  // namespace qx
