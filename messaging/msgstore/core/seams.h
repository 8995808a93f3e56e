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
    // Shared-memory view folders.
    std::function<std::int32_t(QXmsg_tMessageHandle*)> flushVFMessage;
    std::function<std::int32_t(QXmsg_tFolderHandle*)> openVF;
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
