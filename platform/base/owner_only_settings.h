// Settings files that hold secrets (pass phrases, default passwords): plain
// "Name=value" lines, blank lines and lines starting with '#' ignored, a
// trailing CR taken off. The file must be a regular file reached without a
// symlink, neither group- nor world-accessible, and at most "maxBytes" long;
// its text is wiped from memory once the lines have been handed out.
//
// Thread-safety: reads the file on every call and keeps nothing.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace qx {

// Calls "take" with each setting line's name and value, in file order (a name
// set twice is handed out twice). The views die when "take" returns: copy what
// is kept. False with the reason in "*why" (never a value) when the file cannot
// be opened or read, is not a regular file, may be read by others than its
// owner or is longer than "maxBytes"; "take" is then not called. "why" may be
// null.
bool ReadOwnerOnlySettings(const std::string& path, std::size_t maxBytes,
                           const std::function<void(std::string_view name, std::string_view value)>& take,
                           std::string* why);

// True when every character is printable ASCII (0x20 to 0x7E).
bool IsPrintableAscii(std::string_view s);

// Overwrites the string's characters so the compiler cannot drop it, then
// empties it.
void WipeString(std::string* s);

}  // namespace qx
