// The registry command of the host table, RegDBSetKeyValue (entry 4): sets one
// value, making the key and its missing ancestors, and writes to the running
// package's site history log what it is about to create or overwrite
// ("RegDBCreateKey", "RegDBCreateValue", "RegDBReSetKeyValue"), so that the
// uninstall can undo it, then "RegDBSetKeyValue" for the change itself, which
// an interrupted run finds again instead of repeating the change.
//
// Thread-safety: the setup thread only; nothing is locked.
// Ownership: the caller keeps every argument; the command keeps nothing.
#pragma once

#include <cstdint>
#include <string>

#include "setup/shared/tarn_code.h"

// The registry data text of a record: two upper-case hexadecimal digits per
// byte, no separators; empty for size 0.
std::u16string RegistryDataText(const std::uint8_t* data, std::uint32_t size);

// Sets value "valueName" (empty: the default value) of "key" below "root" to
// "size" bytes of "data" of "type", as described above. Returns 0; 41981 for a
// missing key path or value name, one holding CR, LF, "," or ")" (a record the
// undo could not split), or null data with a size; the cancel check's answer
// when the user leaves setup; 41980 without memory; 41982 without a host
// record or heap, when the key cannot be made or opened, or on an exception;
// 41925 when an existing ancestor cannot be opened; 41926 when the old value
// cannot be read; 41927 when the value cannot be set; 41988 when a record (or
// a replayed line) cannot be written. A replay line that is exactly this
// call's "RegDBSetKeyValue" record (case-blind) answers 0 without touching the
// registry. Records written before a failure stay in the log.
TarnStatus RegDBSetKeyValue(HKEY root, const char16_t* key, const char16_t* valueName, std::uint32_t type,
                            const std::uint8_t* data, std::uint32_t size, TarnHostContext* host);
