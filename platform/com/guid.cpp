#include <cstdio>

#include "platform/com/com_types.h"

namespace qx::com {

std::u16string GuidText(const GUID& g) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2,
                  g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6],
                  g.Data4[7]);
    std::u16string out;
    for (const char* p = buf; *p; ++p) out += static_cast<char16_t>(*p);
    return out;
}

namespace {
int Hex(char16_t c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
}
// Reads "digits" hex digits at "pos" into *v. False on a non-digit.
bool Take(std::u16string_view t, std::size_t pos, int digits, std::uint64_t* v) {
    *v = 0;
    for (int i = 0; i < digits; ++i) {
        const int h = Hex(t[pos + i]);
        if (h < 0) return false;
        *v = *v << 4 | static_cast<unsigned>(h);
    }
    return true;
}
}  // namespace

bool ParseGuid(std::u16string_view t, GUID* out) {
    // {8-4-4-4-12}
    if (t.size() != 38 || t[0] != u'{' || t[37] != u'}' || t[9] != u'-' || t[14] != u'-' || t[19] != u'-' ||
        t[24] != u'-')
        return false;
    GUID g{};
    std::uint64_t v = 0;
    if (!Take(t, 1, 8, &v)) return false;
    g.Data1 = static_cast<std::uint32_t>(v);
    if (!Take(t, 10, 4, &v)) return false;
    g.Data2 = static_cast<std::uint16_t>(v);
    if (!Take(t, 15, 4, &v)) return false;
    g.Data3 = static_cast<std::uint16_t>(v);
    const std::size_t pos[8] = {20, 22, 25, 27, 29, 31, 33, 35};
    for (int i = 0; i < 8; ++i) {
        if (!Take(t, pos[i], 2, &v)) return false;
        g.Data4[i] = static_cast<std::uint8_t>(v);
    }
    *out = g;
    return true;
}

}  // namespace qx::com
