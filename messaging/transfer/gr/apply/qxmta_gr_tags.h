// The tag changes the GR partner reports for one message of a user's mailbox:
// the message is found by its GR id in the AppData of the local copy, its
// client ("#CTg") or system ("#STg") tags are set from the partner's tag word,
// and when the message is gone here and the partner deleted it (bit 0x4), its
// tombstone is removed and the deletion confirmed to the partner
// ("msgcount=1\n<message>\n" through QXmta_ulSendDeletionConfirm).
//
// The partner's texts are checked before use: mailbox and location must be
// decimal numbers (they go into a directory filter, escaped too), and the
// message text must be a plain name of the message-id alphabet (letters,
// digits, "_", "-" and ".", not starting with "."; at most 126), since the
// tombstone is the file of that name in the user's folder. Anything else is
// reported and refused with 54166 before any change.
//
// Callers accept GR messages only from the configured, authenticated GR
// partner.
//
// The message store is reached through a seam (GRTagStore) that the library
// installs over the message object library; tests install a recording one.
// Thread-safety: the store is installed before use (atomic pointer).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "messaging/msgstore/qxmsg_handles.h"
#include "messaging/transfer/qxmta_status.h"

namespace qx::transfer::gr {

// The message store calls the tag change needs (the message object library's
// QXmsg_OpenFolder, QXmsg_GRUpdateMsgTags, QXmsg_DeleteTombstone,
// QXmsg_CloseFolder).
class GRTagStore {
  public:
    virtual ~GRTagStore() = default;
    virtual std::int32_t OpenFolder(const std::u16string& path, const QXmsg_tFolderEnv& env,
                                    QXmsg_tFolderHandle** folder) = 0;
    virtual std::int32_t UpdateMsgTags(QXmsg_tFolderHandle* folder, const std::u16string& gr_id,
                                       std::uint32_t tags, const char* kind, std::int32_t extra) = 0;
    virtual std::int32_t DeleteTombstone(const std::u16string& path, const std::u16string& name) = 0;
    virtual std::int32_t CloseFolder(QXmsg_tFolderHandle** folder) = 0;
};
// Installs "store" for the process (null: none; the tag change then fails with 54166).
void SetGRTagStore(GRTagStore* store);
// The installed store, or null.
GRTagStore* GetGRTagStore();

// True for a message text of the message-id alphabet (see above).
bool IsGRMessageName(std::string_view text);

// QXmta_GetUserFolder on checked texts.
QXmta_tStatus GetUserFolder(const std::u16string& mailbox, const std::u16string& location,
                            std::uint8_t* user_id, std::u16string* folder);

}  // namespace qx::transfer::gr

// Status of the message store when no message holds the GR id.
inline constexpr std::int32_t kQXmtaMsgNotFound = 55305;

extern "C" {

// The user's 16-byte id and folder name for (mailbox, location); either output
// may be null. Returns 0; 54151 for a null argument; 54166 for no user, several
// users, or a mailbox or location that is not a number; the client's status
// on a connection or search failure.
QXMTA_EXPORT QXmta_tStatus QXmta_GetUserFolder(const char16_t* mailbox, const char16_t* location,
                                               std::uint8_t user_id[16], std::u16string* folder);

// Applies the partner's tag change (see above). "kind" is "#CTg" or "#STg".
// Returns 0 after a tag change; 55305 when no message holds the text and bit
// 0x4 is clear; the status of the tombstone removal or confirmation; 54151 or
// 54166 for refused input; the failing step's status otherwise.
QXMTA_EXPORT QXmta_tStatus QXmta_GRChangeMessageTags(const char16_t* mailbox, const char16_t* location,
                                                     const char* message, const char* kind,
                                                     std::uint32_t tags, std::int32_t confirm);
}
