// DecryptPasswd: the clear text of a stored e-mail account password for the
// GR message, by the password's kind (100 plain UTF-16 text, 101 UTF-8 bytes
// as hex, 103 encrypted under its master key). The clear text is wiped from
// scratch copies; callers must keep it out of traces (GRMessageForTrace).
//
// Thread-safety: as CQXBeCrypt::DecryptPsswd (any thread once the back end started).
#pragma once

#include <string>

namespace qx::notify {

inline constexpr long kUnknownPasswordKind = 60613;

// OUT: *out, the password (as upper-case hex of its UTF-16LE bytes with the NUL
// when "hex_output"). A stored value that is empty or all zeros gives "00" with
// hex output and leaves *out alone otherwise. Returns 0, kUnknownPasswordKind
// for an unknown kind of version "1", or the crypt module's status (*out untouched).
long DecryptPasswd(std::u16string* out, const std::u16string& stored, const std::u16string& key_id,
                   const std::u16string& version, int kind, bool hex_output);

}  // namespace qx::notify
