// Deposit, submission and copy: a finished message goes into its own folder
// (QXmsg_DepositMessage), into the transfer agent's box "_F<volume>\server\MTABox"
// of its own volume (QXmsg_DepositToMTA; QXmsg_SubmitToMTA also lists
// it in its folder), into the archive box "ARCBox" (QXmsg_DepositToARC), or an
// existing message is copied into another folder (QXmsg_CopyToFolder). All of
// them add the file through CopyToFolder; a folder on another volume gets a
// physical copy, and so does every QXmsg_CopyToFolder: a copy is a message of
// its own, which its new folder's owner may change (its header, its tags)
// without changing the original. The boxes list the deposited file itself.
//
// The deposit and submit calls take the caller's handle over: in a write mode
// they clear the caller's pointer at once and close the handle themselves.
// The archive destination last used is kept under HKEY_LOCAL_MACHINE
// "SOFTWARE\Dravik\KTRZ\QXMTA" ("ArchiveDestination", "ArchiveRestart").
//
// Thread-safety: a message handle belongs to one thread.
#pragma once

#include <cstdint>
#include <string>

#include "messaging/msgstore/qxmsg_handles.h"
#include "messaging/msgstore/qxmsg_records.h"

namespace qx::msgstore {

inline constexpr char16_t kArchiveKey[] = u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Dravik\\KTRZ\\QXMTA";

// Adds "file" (on volume "volume", digits) with "data" to the cabinet "dest".
// "data" takes the name the entry got. OUT: *skipped when the duplicate check
// found the name among the first entries (nothing added). "own_file": the
// entry gets a physical copy on the same volume too, never "file" itself.
std::int32_t CopyToFolder(KWosa_tFileHandle file, const std::u16string& volume, QXmsg_tMsgData* data,
                          const char16_t* dest, bool assign_ids, bool duplicate_check, bool* skipped,
                          bool own_file = false);
// "_F<volume>\server\<box>" of the message's file.
std::u16string BoxPath(const QXmsg_tMessageHandle* message, const char16_t* box);
std::u16string VolumeOfFid(const KWosa_tFID& fid);

}  // namespace qx::msgstore

extern "C" {
#define QXMSG_DEP_EXPORT __attribute__((visibility("default")))
QXMSG_DEP_EXPORT std::int32_t QXmsg_DepositToMTA(QXmsg_tMessageHandle** message, std::uint32_t value);
QXMSG_DEP_EXPORT std::int32_t QXmsg_SubmitToMTA(QXmsg_tMessageHandle** message, std::uint32_t value);
QXMSG_DEP_EXPORT std::int32_t QXmsg_DepositToARC(QXmsg_tMessageHandle** message, std::uint32_t value,
                                                 const char16_t* destination);
QXMSG_DEP_EXPORT std::int32_t QXmsg_DepositMessage(QXmsg_tMessageHandle** message);
// "new_name": in, the name the copy takes (empty: the message's); out, the name it got (21 characters).
QXMSG_DEP_EXPORT std::int32_t QXmsg_CopyToFolder(QXmsg_tFolderHandle* folder, const char16_t* name,
                                                 const char16_t* destination, char16_t* new_name);
}
