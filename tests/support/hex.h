// Hex text and bytes for tests: fixtures written as "30 03 02 01 05" and
// encodings printed for got/want messages. Header-only.
#pragma once

#include <string>
#include <string_view>

namespace qx::testing {

// "30 03 0a 01 00" or "30030a0100" to bytes: characters that are not hex
// digits are skipped; an odd last digit is dropped.
inline std::string HexToBytes(std::string_view hex) {
    std::string out;
    int nibble = -1;
    for (char c : hex) {
        int v = (c >= '0' && c <= '9')   ? c - '0'
                : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                         : -1;
        if (v < 0) continue;
        if (nibble < 0) {
            nibble = v;
        } else {
            out.push_back(static_cast<char>(nibble * 16 + v));
            nibble = -1;
        }
    }
    return out;
}

// Lower-case hex of "bytes", two digits per byte, "separator" between bytes
// when it is not '\0'.
inline std::string BytesToHex(std::string_view bytes, char separator = '\0') {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i && separator) out.push_back(separator);
        unsigned char c = static_cast<unsigned char>(bytes[i]);
        out.push_back(kDigits[c >> 4]);
        out.push_back(kDigits[c & 15]);
    }
    return out;
}

}  // namespace qx::testing
