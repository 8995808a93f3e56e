// The application data of a header: a UTF-16 text of "#"-prefixed tokens in
// the 255-byte area, read by its length byte (at most 254 bytes, 127
// characters). A token's value runs from the end of its prefix to the next
// "#" or the end of the text; a prefix is present when it occurs anywhere.
//
// Thread-safety: pure.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qx::msgstore {

inline constexpr std::size_t kAppDataMaxBytes = 254;

// The text of "area" by "length" bytes (an odd last byte and text past 254 bytes are ignored).
std::u16string AppText(const std::uint8_t* area, std::uint8_t length);
// The value of token "prefix" in "text", or none when the prefix is absent.
std::optional<std::u16string> TokenValue(std::u16string_view text, std::u16string_view prefix);
// The text after "#GI" (empty when absent).
std::u16string GrIdOf(const std::uint8_t* area, std::uint8_t length);

}  // namespace qx::msgstore
