/*
 * Converts between text and the ids, paths and name fields that the catalogue works with. Parsing
 * is strict: text that breaks a rule yields nullopt, and the caller picks the error code.
 */
#include "platform/mmfs/internal/names.h"

#include <cstring>

#include "platform/text/text.h"

namespace qx::mmfs::internal {
namespace {

// The digit limit also prevents overflow, as ten digits always fit 64 bits. Leading zeros are
// accepted, so "007" is 7.
std::optional<std::uint64_t> Digits(std::u16string_view s, std::size_t max_digits) {
    if (s.empty() || s.size() > max_digits) return std::nullopt;
    std::uint64_t v = 0;
    for (char16_t c : s) {
        if (c < u'0' || c > u'9') return std::nullopt;
        v = v * 10 + (c - u'0');
    }
    return v;
}

}  // namespace

// Volume 1 and number 42 give ".1.42"; the upper half of w0 is left out.
std::u16string FidText(const KWosa_tFID& fid) {
    return u"." + text::FormatUInt(fid.w0 & 0xFFFF) + u"." + text::FormatUInt(fid.w1);
}

std::optional<KWosa_tFID> ParseFidText(std::u16string_view t) {
    // The shortest valid text is ".1.2", four characters.
    if (t.size() < 4 || t[0] != u'.') return std::nullopt;
    std::size_t dot = t.find(u'.', 1);
    if (dot == std::u16string_view::npos) return std::nullopt;
    auto vol = Digits(t.substr(1, dot - 1), 5);
    auto num = Digits(t.substr(dot + 1), 10);
    // Ten digits reach 9999999999, more than 32 bits hold, so the range is checked before the
    // casts. A further dot has already failed in Digits.
    if (!vol || !num || *vol == 0 || *vol > KWosa_kMaxVolume || *num == 0 || *num > 0xFFFFFFFFull) {
        return std::nullopt;
    }
    return KWosa_tFID{static_cast<std::uint32_t>(*vol), static_cast<std::uint32_t>(*num), 0};
}

bool ValidEntryName(std::u16string_view name) {
    // The length must stay below KWosa_kNameChars to leave room for the terminator in the name
    // field.
    if (name.empty() || name.size() >= KWosa_kNameChars) return false;
    for (char16_t c : name) {
        if (c < 0x20 || c == u'\\') return false;
    }
    return true;
}

// "_F1.42\a\b" gives volume 1, start 42, by_id set and the parts a and b. Without ".42" the start
// keeps its default.
std::optional<ParsedPath> ParsePath(std::u16string_view path) {
    if (path.size() < 3 || path.size() >= KWosa_kPathChars || path[0] != u'_' ||
        (path[1] != u'F' && path[1] != u'f')) {
        return std::nullopt;
    }
    auto parts = text::Split(path, u'\\');
    ParsedPath out;
    // The test above ensures that the first part holds at least "_F", so this substr cannot throw.
    std::u16string_view head = parts[0].substr(2);
    std::size_t dot = head.find(u'.');
    auto vol = Digits(head.substr(0, dot), 5);
    if (!vol || *vol == 0 || *vol > KWosa_kMaxVolume) return std::nullopt;
    out.volume = static_cast<std::uint16_t>(*vol);
    if (dot != std::u16string_view::npos) {
        auto num = Digits(head.substr(dot + 1), 10);
        if (!num || *num == 0 || *num > 0xFFFFFFFFull) return std::nullopt;
        out.start = static_cast<std::int64_t>(*num);
        out.by_id = true;
    }
    for (std::size_t i = 1; i < parts.size(); ++i) {
        if (!ValidEntryName(parts[i])) return std::nullopt;
        out.parts.emplace_back(parts[i]);
    }
    return out;
}

std::optional<std::u16string_view> ReadText(const char16_t* s, std::size_t max) {
    if (!s) return std::u16string_view();
    // Looking one character past the limit tells a text of exactly max characters from a longer
    // one. The returned view points into s, which must outlive it.
    std::size_t n = text::LengthBounded(s, max + 1);
    if (n > max) return std::nullopt;
    return std::u16string_view(s, n);
}

// The name field is not aligned for char16_t in the packed record: copied bytewise.
std::u16string InfoName(const KWosa_tFileInfo& info) {
    char16_t buf[KWosa_kNameChars];
    std::memcpy(buf, reinterpret_cast<const char*>(&info) + offsetof(KWosa_tFileInfo, name), sizeof buf);
    // The bound ends the name even if the stored field has no terminator.
    std::size_t n = text::LengthBounded(buf, KWosa_kNameChars - 1);
    return std::u16string(buf, n);
}

void SetInfoName(KWosa_tFileInfo& info, std::u16string_view name) {
    // The whole zeroed buffer is copied, so a shorter name leaves no remains of a longer one in
    // the field.
    char16_t buf[KWosa_kNameChars] = {};
    text::CopyBounded(buf, KWosa_kNameChars, name);
    std::memcpy(reinterpret_cast<char*>(&info) + offsetof(KWosa_tFileInfo, name), buf, sizeof buf);
}

}  // namespace qx::mmfs::internal
