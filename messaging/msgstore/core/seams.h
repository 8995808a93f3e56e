// The library's seams between the core and the steps that live beside it
// (tests may replace any of them), and the test switches of the core:
//   - header parts: FlushPart of an open part, LoadHeaderPart of a message's
//     header part (parts.h and header_part.h);
//   - the "#GI" and "#AppTag" prefixes of the application data (app_data.h);
//   - shared-memory view folders: the flush, open, close and search steps,
//     the fax event log applied at open and GR tombstones, filled in by
//     messaging/msgstore/shared (InstallSharedSeams);
//   - the GR probe (IsGRConfigured; tests force an answer);
//   - the clock and the wait after a mailbox is set up (registry value
//     "MailboxSetupWaitMs" under SOFTWARE\Dravik\KTRZ\QXMsgStore, default 1000).
//
// Thread-safety: the hooks are process-wide and set by tests before use.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include <vector>

#include "messaging/msgstore/core/msg_data.h"
#include "messaging/msgstore/qxmsg_handles.h"
#include "messaging/msgstore/qxmsg_records.h"

struct QXmsg_tItem;

namespace qx::msgstore {

// The header part's fields that the message data copies.
struct HeaderFields {
    char16_t subject[257];
    std::uint8_t appData[255];
    std::uint8_t appDataLength;
};

struct Seams {
    // Writes back an open part of "message" (its part-list item).
    std::function<std::int32_t(QXmsg_tMessageHandle*, QXmsg_tItem*)> flushPart;
    // Loads the header part "desc" of "message"; *loaded says whether there was one.
    std::function<std::int32_t(QXmsg_tMessageHandle*, const QXmsg_tPartDesc&, HeaderFields*, bool* loaded)>
        loadHeaderPart;
    // The text after "#GI" in "app" (empty when absent).
    std::function<std::u16string(const std::uint8_t* app, std::uint8_t length)> grIdOf;
    // Whether "app" holds the "#AppTag" prefix.
    std::function<bool(const std::uint8_t* app, std::uint8_t length)> hasAppTag;
    // Shared-memory view folders (environment flag 0x400).
    // Writes back a message of a view folder (its vfName is set).
    std::function<std::int32_t(QXmsg_tMessageHandle*)> flushVFMessage;
    // The whole open of a view folder.
    std::function<std::int32_t(const char16_t* path, const char* view_name, const QXmsg_tFolderEnv* env,
                               QXmsg_tFolderHandle** folder)>
        openVF;
    // Fills or refills the shared list for "filter".
    std::function<std::int32_t(QXmsg_tFolderHandle*, QXmsg_tMsgFilter*)> initVFView;
    // A walk of the shared list: 0 forwards, 1 backwards, 2 from the last entry.
    std::function<std::int32_t(QXmsg_tFolderHandle*, QXmsg_tMsgFilter*, int direction,
                               std::uint16_t* position, std::uint16_t* view_size, QXmsg_tMsgData* data)>
        walkVF;
    // Looks "name" up in the shared list. OUT: *out the name to use, *found,
    // *entry a copy of the entry, *flag its flag byte, *shared the entry itself.
    std::function<std::int32_t(QXmsg_tFolderHandle*, const char16_t* name, char16_t* out, bool* found,
                               ViewEntry* entry, std::uint8_t* flag, void** shared)>
        lookupVF;
    // The position (by_id false) or identifier sequence look-up of
    // QXmsg_GetMessageNumber and QXmsg_GetMessageByID in the shared list.
    std::function<std::int32_t(QXmsg_tFolderHandle*, QXmsg_tMsgFilter*, bool by_id, std::uint32_t key,
                               std::uint16_t* position, QXmsg_tMsgData* data)>
        findVF;
    // The close's purge list: takes the view lock (kept until closeVF), and with
    // fewer than two users clears the in-use marks, rebuilds the shared list with
    // "filter" and copies its entries; *skip when nothing may be purged.
    std::function<std::int32_t(QXmsg_tFolderHandle*, QXmsg_tMsgFilter*, std::vector<ViewEntry>* entries,
                               bool* skip)>
        purgeListVF;
    // The end of a view folder's close: the view lock released, view and queue detached.
    std::function<void(QXmsg_tFolderHandle*)> closeVF;
    // A client tag of a message opened from a view folder changed: the shared
    // entry takes the new word, and the queue hears of tags 0x1, 0x4 and 0x10000000.
    std::function<std::int32_t(QXmsg_tMessageHandle*, std::uint32_t tag, std::uint32_t before)> vfTagChanged;
    // The fax event log of a folder opened with flag 0x80.
    std::function<std::int32_t(QXmsg_tFolderHandle*)> processEvents;
    // A tombstone of a removed message (information with the GR id as its name, category 4).
    std::function<std::int32_t(QXmsg_tFolderHandle*, const KWosa_tFileInfo&)> createTombstone;
};

Seams& CoreSeams();
// The seams above as the library runs them.
void ResetSeams();
// Fills in the steps of messaging/msgstore/shared (defined there).
void InstallSharedSeams(Seams& seams);

// Whether GR is configured: 0 with *configured, or the probe's failure.
std::int32_t ProbeGR(int* configured);
// Seconds since 1970.
std::uint32_t Now();
unsigned MailboxSetupWaitMs();

namespace testing {
// -1: ask the address module; 0 or 1: answer that.
void ForceGR(int configured);
// 0: the real clock; else the fixed time.
void SetClock(std::uint32_t now);
}  // namespace testing

}  // namespace qx::msgstore
