// The deployment settings of password encryption: the key-encryption pass
// phrase and the two marker texts of the encryption-level record. They live in
// etc/crypt.conf under the runtime root, a file that scripts/init-root writes
// with mode 0600 and that only the service's user may read; nothing of them is
// compiled in, traced or logged.
//
// File format: "Name=value" lines; blank lines and lines starting with '#' are
// ignored; names are PassPhrase, Marker40 and Marker128.
//
// Thread-safety: LoadCryptSettings reads the file on every call and keeps nothing.
#pragma once

#include <cstddef>
#include <string>

namespace qx::crypt {

inline constexpr std::size_t kPassPhraseChars = 11;     // printable ASCII, hashed without a terminator
inline constexpr std::size_t kMarkerChars = 12;         // each marker text of the encryption-level record
inline constexpr std::size_t kMaxSettingsBytes = 4096;  // the file is refused beyond this

struct CryptSettings {
    std::string pass_phrase;
    std::string marker40;
    std::string marker128;
};

// Reads etc/crypt.conf of the runtime root into "*out". Returns true when the
// file is a regular file (no symlink), is neither group- nor world-accessible,
// and holds all three settings with their sizes; else false with the reason in
// "*why" (which never holds a setting's value).
bool LoadCryptSettings(CryptSettings* out, std::string* why);

// The same from the file at "path" (tools and tests).
bool LoadCryptSettingsFrom(const std::string& path, CryptSettings* out, std::string* why);

}  // namespace qx::crypt
