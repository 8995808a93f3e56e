#include "platform/tz/qxtz.h"

#include <algorithm>
#include <iterator>

namespace {

struct Zone {
    int index;
    const char* name;
};

// Sorted by index (the generator keeps the file's order, which is ascending).
constexpr Zone kZones[] = {
#include "platform/tz/zone_index.inc"  // generated from data/tz/zone_index.txt
};

}  // namespace

int QXtz_GetTZname(int index, char16_t* buffer, unsigned units) {
    if (buffer == nullptr || units == 0) return QXtz_eUNKNOWN;
    buffer[0] = u'\0';
    const Zone* end = std::end(kZones);
    const Zone* z =
        std::lower_bound(std::begin(kZones), end, index, [](const Zone& a, int i) { return a.index < i; });
    if (z == end || z->index != index) return QXtz_eUNKNOWN;
    unsigned n = 0;
    for (const char* p = z->name; *p != '\0'; ++p, ++n) {
        if (n + 1 >= units) {
            buffer[0] = u'\0';
            return QXtz_eUNKNOWN;
        }
        buffer[n] = static_cast<char16_t>(static_cast<unsigned char>(*p));  // zone names are ASCII
    }
    buffer[n] = u'\0';
    return QXtz_eOK;
}
