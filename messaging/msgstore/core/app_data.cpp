/*
 * Decodes the token text kept in a header's application area. GrIdOf chains the other two: AppText
 * copies the bytes out and cuts at the first NUL, then TokenValue picks one token.
 */
#include "messaging/msgstore/core/app_data.h"

#include <algorithm>
#include <cstring>

namespace qx::msgstore {

std::u16string AppText(const std::uint8_t* area, std::uint8_t length) {
    std::size_t chars = std::min<std::size_t>(length, kAppDataMaxBytes) / 2;
    std::u16string out(chars, u'\0');
    if (chars) std::memcpy(out.data(), area, chars * 2);
    std::size_t end = out.find(u'\0');
    if (end != std::u16string::npos) out.resize(end);
    return out;
}

// With prefix "#GI", the text "#GIab#X" gives "ab" (from 3, to 5). "#GI#X" gives an empty value
// rather than none, a difference GrIdOf drops.
std::optional<std::u16string> TokenValue(std::u16string_view text, std::u16string_view prefix) {
    std::size_t at = text.find(prefix);
    if (at == std::u16string_view::npos) return std::nullopt;
    std::size_t from = at + prefix.size();
    std::size_t to = text.find(u'#', from);
    return std::u16string(
        text.substr(from, to == std::u16string_view::npos ? std::u16string_view::npos : to - from));
}

std::u16string GrIdOf(const std::uint8_t* area, std::uint8_t length) {
    return TokenValue(AppText(area, length), u"#GI").value_or(std::u16string());
}

}  // namespace qx::msgstore
