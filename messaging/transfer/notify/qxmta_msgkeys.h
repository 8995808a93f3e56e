// The transfer agent's per-message registry keys below HKLM
// "SOFTWARE\Dravik\KTRZ\QXMTA": crash counters per scheduler class (raised
// before the agent works on a message, lowered after) and delivery statuses
// per class, destination and recipient, and their deletion with the message.
//
// A message key is the agent's key text directly followed (no separator) by
// the folder path with every "\" turned into ".", then "\" and the message
// name: folder a\b, message m gives "SOFTWARE\Dravik\KTRZ\QXMTAa.b\m". Below it:
//   crashflag\CLASS, NDNcrashflag\CLASS   a 32-bit counter (default value)
//   CLASS                                 the status of the class's attempt
//   CLASS\DESTINATION                     the status of one destination; named
//                                         values hold single recipients' statuses
// These names stay key names in registry.db; they never become file paths.
// Keys are created with the class "Dravik". Every value is a REG_DWORD.
//
// Thread-safety: every call opens and closes its own keys; callers serialise
// the counter updates of one message. Ownership: a key handed out belongs to
// the caller until RegCloseKey.
#pragma once

#include <cstdint>
#include <string>

#include "messaging/transfer/qxmta_status.h"
#include "platform/win/registry.h"

// Access masks of the message keys; any bit outside kQXmtaKeyRead creates a missing key.
inline constexpr REGSAM kQXmtaKeyRead = 0x20019;
inline constexpr REGSAM kQXmtaKeyReadSet = 0x2001b;
inline constexpr REGSAM kQXmtaKeyReadSetCreate = 0x2001f;
inline constexpr REGSAM kQXmtaKeySetCreate = 0x20006;

// Shapes of MMmta_InternalOpenRegKey.
inline constexpr std::uint32_t kQXmtaShapeCrashFlag = 1;
inline constexpr std::uint32_t kQXmtaShapeNDNCrashFlag = 2;
inline constexpr std::uint32_t kQXmtaShapeStatus = 0;

// A status value that is absent or not a number reads as this.
inline constexpr std::uint32_t kQXmtaNoStatus = 2;
// A recipient or an attempt that has been notified.
inline constexpr std::uint32_t kQXmtaNotified = 43;

extern "C" {

// Names: every export that takes a folder path and a message name refuses,
// with 54158 and without touching a key, a folder path that is empty, "." or
// ".." and a message name that is empty, "." or ".." or holds a "\": such a
// key would be a folder's or the agent's, with other messages' keys below it.

// Deletes the message key with every key and value below it. 0 also when the
// key does not exist; 8 when the name cannot be made; 54158 for names that do
// not name one message's key (above); else the registry status.
QXMTA_EXPORT LSTATUS MyRegDeleteKey(const char16_t* folder_path, const char16_t* message_name);

// Deletes "key_path" below "root" with everything below it (depth-first).
// 0 also when the key does not exist; else the first registry status.
QXMTA_EXPORT LSTATUS MyRegDeleteKeyHelper(HKEY root, const char16_t* key_path);

// Opens (mask kQXmtaKeyRead) or opens and creates (any other mask) the key of
// "shape" for scheduler class "scheduler": the crash flag, the NDN crash flag,
// or the delivery status of the class or (non-empty "destination") of the
// destination. The registry status, 8 when the name cannot be made, 54158 for
// names that do not name one message's key.
QXMTA_EXPORT LSTATUS MMmta_InternalOpenRegKey(std::uint32_t scheduler, const char16_t* folder_path,
                                              const char16_t* message_name, const char16_t* destination,
                                              HKEY* key, REGSAM sam, std::uint32_t shape);
QXMTA_EXPORT LSTATUS MMmta_OpenRegKey(std::uint32_t scheduler, const char16_t* folder_path,
                                      const char16_t* message_name, const char16_t* destination, HKEY* key,
                                      REGSAM sam);

// Reads value "name" (null or empty: the default value) of an open key: 0 and
// the number, 0 and kQXmtaNoStatus for a missing value or one that is not a
// 4-byte REG_DWORD, else the registry status.
QXMTA_EXPORT LSTATUS QXmta_GetDeliveryStatusInRegKey(HKEY key, const char16_t* name, std::uint32_t* status);

// Raises ("set" non-zero) or lowers the crash counter (ndn 1: the NDN crash
// counter) of the class of "method". Counters stay within 0 and 0xFFFFFFFF;
// one that is not a number starts afresh. 0 or 54158.
QXMTA_EXPORT QXmta_tStatus QXmta_ulSetResetCrashFlag(const char16_t* folder_path,
                                                     const char16_t* message_name, std::uint32_t method,
                                                     std::uint32_t ndn, std::uint32_t set);

// Adds up the crash counters and the NDN crash counters of every class; each
// non-zero counter is reported. 0, or 54158 for invalid arguments.
QXMTA_EXPORT QXmta_tStatus NumMTACrashesCausedByThisMessage(const char16_t* folder_path,
                                                            const char16_t* message_name,
                                                            std::uint32_t* crashes,
                                                            std::uint32_t* ndn_crashes);

// Records "value" under "value_name" (null: the default value). Methods 2 and
// 14: "key_or_destination" is an open status key (an HKEY) and the registry
// status of the write is returned; other methods: it is the destination text
// and the result is 0 or 54158.
QXMTA_EXPORT QXmta_tStatus QXmta_ulMarkRecipient(const char16_t* folder_path, const char16_t* message_name,
                                                 const void* key_or_destination, std::uint32_t method,
                                                 const char16_t* value_name, std::uint32_t value);
QXMTA_EXPORT QXmta_tStatus QXmta_ulMarkRecipientHelper(const char16_t* folder_path,
                                                       const char16_t* message_name,
                                                       const char16_t* destination, std::uint32_t scheduler,
                                                       const char16_t* value_name, std::uint32_t value);

// Reads value "name" of "key_path" below HKEY_LOCAL_MACHINE into "buffer" of
// "bytes" bytes (the type is not given). The registry status of the open or
// the read.
QXMTA_EXPORT LSTATUS QXmta_fGetRegistry(const char16_t* key_path, const char16_t* name, void* buffer,
                                        std::uint32_t bytes);
}

namespace qx::transfer {

// The message key name (see above); false when it cannot be made.
bool MakeKeyNameFromFolderNameAndMsgName(const char16_t* folder_path, const char16_t* message_name,
                                         std::u16string* out);

}  // namespace qx::transfer
