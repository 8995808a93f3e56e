// The mailbox's user files and the fax event log.
//
// User files are category-2 entries of a folder cabinet: "recordings" (kind 0;
// system tags 0x8001, records 2, 3 and 4 of type 253) and "faxlog" (kind 1;
// system tags 0x8000, record 3 of type 5). A user file is named "_F" and its
// file id text without the first character.
//
// The fax event log is record 3 of "faxlog": 60-byte events appended by
// outside fax processes through QXmsg_LogFolderEvent (layout in
// docs/formats/msgstore_shared.md). It holds at most 30000 bytes; an event that
// finds it full is refused with QXmsg_eRESOURCE_LIMIT and the log stays as it
// was. ApplyFaxLog (the open of a folder with flag 0x80) applies the events to
// the messages first and then cuts away exactly the bytes it read, under the
// file's write mode, so that a failed apply keeps the log and an event
// appended in between stays for the next open.
//
// Concurrency: writers of one log exclude each other through the file's write
// mode; a writer that finds it taken tries again for up to kLogWriteWaitMs.
// Thread-safety: a folder handle belongs to one thread.
#pragma once

#include <cstdint>
#include <functional>

#include "messaging/msgstore/qxmsg_handles.h"

namespace qx::msgstore {

inline constexpr std::uint32_t kFaxEventBytes = 60;
inline constexpr std::uint32_t kFaxEventBodyBytes = 56;  // what the caller gives: bytes 4..59
inline constexpr std::uint32_t kFaxLogMaxBytes = 30000;  // 500 events
inline constexpr unsigned kLogWriteWaitMs = 10000;       // named limit: wait for the log's write mode

#pragma pack(push, 1)
struct FaxEvent {
    std::uint32_t loggedAt;
    std::int32_t eventTime;
    std::uint32_t faxTime;
    std::uint32_t eventType;
    std::uint16_t messageNumber;
    char16_t text[21];
};
#pragma pack(pop)
static_assert(sizeof(FaxEvent) == kFaxEventBytes);

// The reader, called by the opens with the open folder handle: 0 lets the open
// go on, QXmsg_eFAILED makes it fail.
std::int32_t ApplyFaxLog(QXmsg_tFolderHandle* folder);

namespace testing {
// Runs inside QXmsg_LogFolderEvent after the event is written and before the
// file is closed (null: nothing), so a test can kill the writer there.
void SetAppendHook(std::function<void()> hook);
// Runs inside ApplyFaxLog after the events are read and before they are applied.
void SetApplyHook(std::function<void()> hook);
}  // namespace testing

}  // namespace qx::msgstore

extern "C" {
#define QXMSG_SHARED_EXPORT __attribute__((visibility("default")))
// kind 0 "recordings", 1 "faxlog". OUT "name" (at least 22 characters): the
// new file's name, empty first.
QXMSG_SHARED_EXPORT std::int32_t QXmsg_CreateUserFile(QXmsg_tFolderHandle* folder, std::uint16_t kind,
                                                      char16_t* name);
QXMSG_SHARED_EXPORT std::int32_t QXmsg_DeleteUserFile(QXmsg_tFolderHandle* folder, const char16_t* name);
// Appends the 56 bytes of "event" (bytes 4..59 of the event) to the fax event
// log of folder "path", stamped with the time.
QXMSG_SHARED_EXPORT std::int32_t QXmsg_LogFolderEvent(const char16_t* path, const std::uint8_t* event);
}
