// Ids and names of the file cabinet service, as pure functions: the id text
// ".1.57", id names "_F1.57", cabinet paths "_F1\users\a" and the split of a
// full path into its parts.
//
// Thread-safety: pure.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/mmfs/kwosa_file.h"

namespace qx::mmfs::internal {

inline constexpr std::int64_t kRootCabinet = 1;  // file number of a volume's root cabinet

std::u16string FidText(const KWosa_tFID& fid);
// ".<volume>.<number>", decimal digits only, volume 1..65535, number 1..2^32-1.
std::optional<KWosa_tFID> ParseFidText(std::u16string_view text);

// A name the service resolves: the volume, the object the first component names
// (the root cabinet, or the file of an id name) and the entry names below it.
struct ParsedPath {
    std::uint16_t volume = 0;
    std::int64_t start = kRootCabinet;
    bool by_id = false;
    std::vector<std::u16string> parts;
};
// "_F1", "_F1.57", "_F1\a\b", "_F1.57\a". Empty parts, names over 129
// characters, paths over KWosa_kPathChars - 1 and bad volumes are refused.
std::optional<ParsedPath> ParsePath(std::u16string_view path);

// Entry name check: 1..129 characters, no "\" and no control character.
bool ValidEntryName(std::u16string_view name);

// Bounded read of a caller's text (at most "max" units; longer is refused).
std::optional<std::u16string_view> ReadText(const char16_t* s, std::size_t max);
std::u16string InfoName(const KWosa_tFileInfo& info);
void SetInfoName(KWosa_tFileInfo& info, std::u16string_view name);

}  // namespace qx::mmfs::internal
