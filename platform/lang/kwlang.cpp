/*
 * Builds one language's folder path as UTF-8, widens it to UTF-16 and copies it out; a usable
 * buffer is emptied first, so an error leaves empty text.
 */
#include "platform/lang/kwlang.h"

#include <string>

#include "platform/base/root.h"
#include "platform/text/text.h"

int KWlang_GetPath(int volume, int customer, int language, int separator, char16_t* out, int capacity) {
    if (out == nullptr || capacity <= 0) return kKWlangBufferTooSmall;
    out[0] = u'\0';
    if (volume != kKWlangVolumeDefault || customer != kKWlangNoCustomer ||
        separator != kKWlangWithSeparator) {
        return kKWlangUnsupported;
    }
    std::string path = qx::RootPath("mmfs/lang").string();
    path += '/';
    path += std::to_string(language);
    path += '/';
    std::u16string wide = qx::text::FromUtf8(path);
    // Counts the closing zero: "/srv/qx/mmfs/lang/33/" has 21 units and needs a capacity of 22.
    if (wide.size() + 1 > static_cast<std::size_t>(capacity)) return kKWlangBufferTooSmall;
    qx::text::CopyBounded(out, static_cast<std::size_t>(capacity), wide);
    return kKWlangOk;
}
