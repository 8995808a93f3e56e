// Remote users: directory entries (object class "QUORVANEUSER", entry type 16)
// of mailbox users of other messaging servers, learnt from their messages:
// added or updated with their names, extension and spoken name, time-stamped
// when addressed, and deleted. Spoken names are the type-253 audio records of
// the entries' system files.
//
// Mailboxes and locations are digit strings; any other text is refused, so a
// sender's mailbox can never widen a directory search. Search and add of one
// (customer, mailbox, location) run under one machine-wide mutex, so two
// callers at once leave one entry.
//
// Thread-safety: every export may run on any thread; each call makes its own
// directory client. Ownership: the caller keeps the spoken-name file it passes.
#pragma once

#include <cstdint>

#include "messaging/transfer/qxmta_status.h"

// A user id: 16 binary bytes, passed by value.
struct QXru_tUserId {
    std::uint8_t bytes[16];
};

// Named limits (characters, without the terminator).
inline constexpr unsigned QXru_kNumberChars = 30;  // mailbox, location, extension, file names
inline constexpr unsigned QXru_kNameChars = 63;    // first and last names

extern "C" {
// 8-bit texts; empty old identity.
QXMTA_EXPORT QXmta_tStatus QXmta_AddUpdateRU(std::uint32_t customer, const char* mailbox,
                                             const char* location, const char* last_name,
                                             const char* first_name, const char* extension,
                                             const char* spoken_name_file);
// UTF-16 texts but the extension and the spoken-name file. "old_mailbox" and
// "old_location", when both non-empty, name the entry before a change.
QXMTA_EXPORT QXmta_tStatus QXmta_AddUpdateRUEx(std::uint32_t customer, const char16_t* mailbox,
                                               const char16_t* location, const char16_t* last_name,
                                               const char16_t* first_name, const char* extension,
                                               const char16_t* old_mailbox, const char16_t* old_location,
                                               const char* spoken_name_file);
QXMTA_EXPORT QXmta_tStatus QXru_UpdateRU(QXru_tUserId user, const char16_t* last_name,
                                         const char16_t* first_name, const char16_t* extension,
                                         const char16_t* mailbox, const char16_t* location,
                                         const char16_t* spoken_name_file, std::uint32_t update_access_time);
QXMTA_EXPORT QXmta_tStatus QXmta_DeleteRU(std::uint32_t customer, const char16_t* mailbox,
                                          const char16_t* location);
QXMTA_EXPORT QXmta_tStatus QXru_updateRUTimeStamp(QXru_tUserId user);
}

namespace qx::transfer {
// Replaces the type-253 audio record of "destination" with that of "source".
QXmta_tStatus CopySpokenName(const char16_t* source, const char16_t* destination);
// True when "text" is 1 to 30 digits.
bool IsDigitString(const char16_t* text);
}  // namespace qx::transfer
