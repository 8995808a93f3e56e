// The components of the component selection page: each a name, its list files
// (copy lists whose second line holds the total size in bytes of their files)
// and the sum of those sizes; the pairing of the package's TAB-separated names
// with its groups of list files; and the space texts of the page's two space
// fields. List files are outside input: they are read through the file layer,
// only as far as their second line and never past kMaxListHeadBytes.
//
// Thread-safety: every function may run on any thread; none keeps state.
// Ownership: a component list owns its items.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "setup/framework/setup_codes.h"
#include "setup/shared/tarn_code.h"

namespace qx::wizard {

inline constexpr qx::setup::Code kListFileError = 41985;  // "Setup has found an error in list file \"%s\""
// Named limit: the first two lines of a list file are read, at most this many
// bytes of it; a first line that does not end within them is an error.
inline constexpr std::size_t kMaxListHeadBytes = 64 * 1024;

struct CCompItem {
    std::int32_t size = 0;  // bytes, the sum over the list files
    std::u16string name;
    std::vector<std::u16string> list_files;
};
using CompList = std::vector<std::unique_ptr<CCompItem>>;

// Pairs the names (separated by TAB) with the groups (separated by two TABs,
// the list files of one group by one TAB), reading each component's size.
// Returns 0; 41981 when they do not pair up (a name or group missing, a group
// starting with its double TAB, no component at all); 41985 for a group
// without list files or a list file without a valid size; 41980 without the
// process heap. A trailing TAB after the last name with a trailing double TAB
// after the last group is accepted.
TarnStatus BuildComponentList(std::u16string_view components, std::u16string_view groups, CompList* list);
// Splits "group" at single TABs, skipping empty pieces. Returns 0, or 41985
// when no list file is left.
TarnStatus ParseListFiles(CCompItem* item, std::u16string_view group);
// Sums the sizes on the second line of each list file (UTF-16 little-endian,
// a leading byte-order mark dropped). Returns 0, or 41985 for a missing or
// unreadable file, an empty one or one of odd length, a second line that is
// missing or holds anything but decimal digits, or a size or sum beyond
// 2^31 - 1.
TarnStatus ReadComponentSize(CCompItem* item);

// The value text of a space field: "unit_flag" 1, "value" is bytes, shown as
// "%u K" of value / 1024; 0, value is kilobytes, "%u K" below 2048, else
// "%u M" of value / 1024.
std::u16string SpaceText(std::uint32_t value, int unit_flag);
// The free space of the fixed drive of "path" (its first three characters) in
// kilobytes, from the file layer's 64-bit count and clamped to what a 32-bit
// field holds; nullopt for another drive type or an unreadable one.
std::optional<std::uint32_t> FreeKilobytes(std::u16string_view path);

}  // namespace qx::wizard
