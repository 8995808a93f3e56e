// The records the message object library exchanges with its callers beside
// the handles: the header inside the message data, the message identifier, the
// part descriptor, the folder data, the message filter and the folder filter,
// with the tag bits and content types they carry. Layouts in
// docs/formats/msgstore_core.md. DO NOT CHANGE: callers and stored files hold
// them byte for byte.
//
// Thread-safety: plain records.
#pragma once

#include <cstddef>
#include <cstdint>

#include "messaging/msgstore/qxmsg_handles.h"

// Content types of parts.
inline constexpr std::uint32_t QXmsg_ctAudio = 1;
inline constexpr std::uint32_t QXmsg_ctFax = 2;
inline constexpr std::uint32_t QXmsg_ctText = 4;
inline constexpr std::uint32_t QXmsg_ctHeader = 64;
inline constexpr std::uint32_t QXmsg_ctExtra = 256;

// Client tags.
inline constexpr std::uint32_t QXmsg_UrgentTag = 0x1;
inline constexpr std::uint32_t QXmsg_DeletedTag = 0x4;
inline constexpr std::uint32_t QXmsg_ReadTag = 0x10;
inline constexpr std::uint32_t QXmsg_HoldBackTag = 0x800;
inline constexpr std::uint32_t QXmsg_PurgeTag = 0x40000;
inline constexpr std::uint32_t QXmsg_InUseTag = 0x10000000;
// System tags.
inline constexpr std::uint32_t QXmsg_FaxSysTag = 0x2;
inline constexpr std::uint32_t QXmsg_TextSysTag = 0x4;
inline constexpr std::uint32_t QXmsg_DepositedSysTag = 0x1000;

#pragma pack(push, 1)
// The message identifier: sequence number in the folder, then the epoch.
struct QXmsg_tMsgId {
    std::uint32_t low;
    std::uint32_t high;
};
static_assert(sizeof(QXmsg_tMsgId) == 8);

// The header record (the bytes from offset 52 of QXmsg_tMsgData). Bytes 0..149
// are its fixed part, 0..108 the summary the cabinet keeps.
struct QXmsg_tHeader {
    std::uint8_t formatVersion;  // 0
    std::uint16_t msgType;       // 1
    std::uint16_t subType;       // 3
    std::uint32_t createMark;    // 5
    std::uint32_t audioTotal;    // 9
    std::uint32_t faxTotal;      // 13
    std::uint16_t highestLevel;  // 17
    std::uint32_t submitTime;    // 19
    std::uint32_t deliveryTime;  // 23
    std::uint32_t submitValue;   // 27
    std::uint32_t creationTime;  // 31
    std::uint32_t changeTime;    // 35
    std::uint32_t faxTime;       // 39
    std::uint32_t totalSize;     // 43
    QXmsg_tMsgId msgId;          // 47
    char16_t faxText[25];        // 55
    std::uint32_t archivalTime;  // 105
    char16_t subject[257];       // 109
    std::uint8_t appData[255];   // 623
    std::uint8_t appDataLength;  // 878
    char narrowText[256];        // 879
};
static_assert(sizeof(QXmsg_tHeader) == QXmsg_kHeaderBytes);
static_assert(offsetof(QXmsg_tHeader, msgType) == 1 && offsetof(QXmsg_tHeader, highestLevel) == 17);
static_assert(offsetof(QXmsg_tHeader, deliveryTime) == 23 && offsetof(QXmsg_tHeader, creationTime) == 31);
static_assert(offsetof(QXmsg_tHeader, faxTime) == 39 && offsetof(QXmsg_tHeader, totalSize) == 43);
static_assert(offsetof(QXmsg_tHeader, msgId) == 47 && offsetof(QXmsg_tHeader, archivalTime) == 105);
static_assert(offsetof(QXmsg_tHeader, subject) == 109 && offsetof(QXmsg_tHeader, appData) == 623);
static_assert(offsetof(QXmsg_tHeader, appDataLength) == 878 && offsetof(QXmsg_tHeader, narrowText) == 879);
inline constexpr std::size_t QXmsg_kHeaderFixedBytes = 150;
inline constexpr std::size_t QXmsg_kHeaderSummaryBytes = 109;
inline constexpr std::size_t QXmsg_kEnvelopeBytes = 52;

// The part descriptor. Its first 58 bytes are what the message data record stores.
struct QXmsg_tPartDesc {
    std::uint16_t number;       // 0
    std::uint16_t level;        // 2
    std::uint16_t subIndex;     // 4
    std::uint16_t contentType;  // 6
    std::uint16_t encoding;     // 8
    std::uint32_t mediaLength;  // 10
    std::uint32_t size;         // 14
    std::uint32_t partHeader;   // 18
    std::uint8_t reserved[16];  // 22
    char16_t path[41];          // 38
};
static_assert(sizeof(QXmsg_tPartDesc) == 120 && offsetof(QXmsg_tPartDesc, path) == 38);
inline constexpr std::size_t QXmsg_kStoredPartBytes = 58;

// The counters of a folder (48 bytes).
struct QXmsg_tFolderData {
    std::uint32_t entries;            // 0
    std::uint32_t marked;             // 4
    std::uint16_t messages;           // 8
    std::uint32_t totalBytes;         // 10
    std::uint32_t messageBytes;       // 14
    std::uint16_t counters[8];        // 18
    std::uint32_t idEpoch;            // 34
    std::uint32_t idSequence;         // 38
    std::uint32_t lastMessageNumber;  // 42
    std::uint16_t tagged;             // 46
};
static_assert(sizeof(QXmsg_tFolderData) == 48 && offsetof(QXmsg_tFolderData, counters) == 18);
static_assert(offsetof(QXmsg_tFolderData, idEpoch) == 34 && offsetof(QXmsg_tFolderData, tagged) == 46);
#pragma pack(pop)

// Indexes of QXmsg_tFolderData::counters.
enum QXmsg_eCounter : int {
    QXmsg_cUnread = 0,
    QXmsg_cUnreadUrgent = 1,
    QXmsg_cNotDeposited = 2,
    QXmsg_cPlain = 3,         // neither fax nor text
    QXmsg_cFaxText = 4,       // fax or text
    QXmsg_cOther = 5,         // other messages (never counted by the library)
    QXmsg_cUnreadFax = 6,     // unread fax or text without client tag 0x400
    QXmsg_cUnreadFax400 = 7,  // unread fax or text with client tag 0x400
};

// A message search: made ready by QXmsg_ReadyMessageFilter, then filled by the caller.
struct QXmsg_tMsgFilter {
    void* state;  // null: no search; 1: ready; else the search's state
    std::uint8_t useView;
    std::uint8_t rebuildView;
    std::uint8_t noHeaders;
    std::uint8_t extraFlag;
    std::uint32_t category;
    std::uint32_t include;
    char16_t name[22];
    std::uint32_t messageNumber;
    std::uint32_t msgId[2];  // sequence number, then epoch
    std::uint32_t exclude;
};
static_assert(sizeof(QXmsg_tMsgFilter) == 72 + sizeof(void*));  // 76 bytes with 32-bit pointers

// A folder listing.
struct QXmsg_tFolderFilter {
    void* state;  // null, 1 ready, else the listing's state
    char16_t path[102];
    std::uint32_t unused;
};

// The filter's ready state value.
inline void* const QXmsg_kFilterReady = reinterpret_cast<void*>(std::uintptr_t{1});
