// The application-data functions: add, find, read and remove "#"-prefixed
// tokens of a header's application data (a UTF-16 text of at most 254 bytes
// with its length byte beside it), and the GR identifier functions: give a
// message its "#GI" identifier, find a message by it, remove a tombstone.
//
// The text is read by its length (the functions given only the area read at
// most 127 characters up to a zero character); a terminator is written only
// where it fits in the area before its length byte, so 127 characters stay
// storable. A tombstone name holding "\", "/" or ".." is refused.
//
// Thread-safety: pure on the caller's records, except the GR functions, which
// use the message and folder handles of the calling thread.
#pragma once

#include <cstdint>

#include "messaging/msgstore/qxmsg_handles.h"
#include "messaging/msgstore/qxmsg_records.h"

extern "C" {
#define QXMSG_APP_EXPORT __attribute__((visibility("default")))
QXMSG_APP_EXPORT std::int32_t QXmsg_AddStrToFront(std::uint8_t* area, std::uint8_t* length,
                                                  const char16_t* text);
QXMSG_APP_EXPORT std::int32_t QXmsg_AddPrefixNum(std::uint8_t* area, std::uint8_t* length,
                                                 const char16_t* prefix, std::uint32_t number);
QXMSG_APP_EXPORT std::int32_t QXmsg_GetPrefixNum(const std::uint8_t* area, const char16_t* prefix,
                                                 std::uint32_t* number);
QXMSG_APP_EXPORT std::int32_t QXmsg_AddPrefixTcs(std::uint8_t* area, std::uint8_t* length,
                                                 const char16_t* prefix, const char16_t* text);
QXMSG_APP_EXPORT std::int32_t QXmsg_GetPrefixTcs(const std::uint8_t* area, const char16_t* prefix,
                                                 char16_t* text);
QXMSG_APP_EXPORT std::int32_t QXmsg_AddPrefix(std::uint8_t* area, std::uint8_t* length,
                                              const char16_t* prefix);
QXMSG_APP_EXPORT std::int32_t QXmsg_FindPrefix(const std::uint8_t* area, const char16_t* prefix,
                                               std::uint8_t* found);
QXMSG_APP_EXPORT std::int32_t QXmsg_RemovePrefix(std::uint8_t* area, std::uint8_t* length,
                                                 const char16_t* prefix);
QXMSG_APP_EXPORT std::int32_t QXmsg_CopyAppData(QXmsg_tHeader* destination, const QXmsg_tHeader* source);
// OUT "gr_id" (at least 19 characters): a new GR id, the first 18 characters
// of a new UUID's text and a terminator. 0, or 55301 when no UUID can be made.
QXMSG_APP_EXPORT std::int32_t QXmsg_CreateGrId(char16_t* gr_id);
QXMSG_APP_EXPORT std::int32_t QXmsg_CheckGrId(QXmsg_tMessageHandle* message, QXmsg_tPartHandle* part,
                                              QXmsg_tHeader* header, std::uint8_t writable);
QXMSG_APP_EXPORT std::int32_t QXmsg_FindMsgByGrId(const char16_t* folder_path, const char16_t* gr_id,
                                                  QXmsg_tMsgData* data);
QXMSG_APP_EXPORT std::int32_t QXmsg_DeleteTombstone(const char16_t* directory, const char16_t* name);
}
