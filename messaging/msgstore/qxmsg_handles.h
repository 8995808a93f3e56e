// The handle records of the message object library. Callers hold opaque
// pointers to them; the library allocates and frees them. Each record begins
// with its 16-bit kind word, which the fault reporter reads to describe the
// object: 1 folder, 2 message, 3 part. The folder values 1 and 2 passed where a
// folder handle is expected are pseudo-folders (open by file name, by path).
//
// Thread-safety: a handle belongs to the one thread that uses it.
// Ownership: the library's own close functions free them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "platform/mmfs/kwosa_file.h"

enum QXmsg_eHandleKind : std::uint16_t {
    QXmsg_kFolderHandle = 1,
    QXmsg_kMessageHandle = 2,
    QXmsg_kPartHandle = 3,
};

enum QXmsg_eOpenMode : std::uint8_t {
    QXmsg_omRead = 0,
    QXmsg_omWrite = 1,
    QXmsg_omQuickWrite = 2,
};

// Named limits (UTF-16 units with the terminator).
inline constexpr std::size_t QXmsg_kNameChars = 21;         // message name: 20 characters
inline constexpr std::size_t QXmsg_kFolderPathChars = 261;  // folder path
inline constexpr std::size_t QXmsg_kFileNameChars = 21;     // "_F" + id text without its dot
inline constexpr std::size_t QXmsg_kHeaderBytes = 1135;
inline constexpr std::size_t QXmsg_kVfNameBytes = 8;

// Pseudo-folders.
inline constexpr std::uintptr_t QXmsg_kByFileName = 1;
inline constexpr std::uintptr_t QXmsg_kByPath = 2;

struct QXmsg_tItemList;  // the doubly linked item lists (part, view and delivery lists)

#pragma pack(push, 1)
// The message data record: envelope and header. DO NOT CHANGE: exchanged with
// callers byte for byte.
struct QXmsg_tMsgData {
    std::uint32_t systemTags;                 // 0
    std::uint32_t clientTags;                 // 4
    std::uint16_t msgNumber;                  // 8: 1000..9999, 0 when none was given
    char16_t name[QXmsg_kNameChars];          // 10
    std::uint8_t header[QXmsg_kHeaderBytes];  // 52: QXmsg_tHeader
};
static_assert(sizeof(QXmsg_tMsgData) == 1187 && offsetof(QXmsg_tMsgData, header) == 52);

// The caller's folder environment, copied into the folder handle at open.
struct QXmsg_tFolderEnv {
    std::uint32_t flags;
    std::uint32_t session[4];
    std::uint32_t login[10];
    std::uint16_t loginLast;
    std::uint8_t unread[6];
    std::uint32_t folderKind;
};
static_assert(sizeof(QXmsg_tFolderEnv) == 72);
#pragma pack(pop)

struct QXmsg_tFolderHandle {
    std::uint16_t kind = QXmsg_kFolderHandle;
    QXmsg_tFolderEnv env{};
    std::int16_t openMessages = 0;
    KWosa_tCabHandle cabinet = 0;
    QXmsg_tItemList* view = nullptr;
    char16_t path[QXmsg_kFolderPathChars] = {};
    KWosa_tFindHandle cacheFind = 0;
    std::int16_t cachePos = 0;
    std::uint8_t viewBuilt = 0;
    std::uint32_t vfView = 0;
    std::uint32_t vfQueue = 0;
    char vfName[QXmsg_kVfNameBytes] = {};
};

struct QXmsg_tMessageHandle {
    std::uint16_t kind = QXmsg_kMessageHandle;
    std::uint8_t openMode = QXmsg_omRead;
    std::uint16_t openParts = 0;
    std::uint8_t dirty = 0;
    std::uint8_t isNew = 0;
    std::uint8_t openedByPath = 0;
    void* viewEntry = nullptr;
    QXmsg_tFolderHandle* folder = nullptr;  // or a pseudo-folder value
    char16_t fileName[QXmsg_kFileNameChars] = {};
    QXmsg_tMsgData data{};
    KWosa_tFID fid{};
    KWosa_tFileHandle file = 0;
    std::uint16_t currentRecord = 0;  // 0: unknown
    QXmsg_tItemList* parts = nullptr;
    std::int32_t deliveryCount = 0;
    QXmsg_tItemList* deliveries = nullptr;
    std::uint32_t extra = 0;
};

// One address-list slot of an open header part: the addresses' count, their
// byte size and an owned copy of the bytes (std::malloc; none when empty).
struct QXmsg_tListSlot {
    std::uint32_t count = 0;
    std::uint32_t size = 0;
    std::uint8_t* bytes = nullptr;
};
inline constexpr int QXmsg_kListKinds = 13;

struct QXmsg_tPartHandle {
    std::uint16_t kind = QXmsg_kPartHandle;
    void* entry = nullptr;  // the part-list item (its descriptor is updated in place)
    QXmsg_tMessageHandle* message = nullptr;
    std::uint8_t dirty = 0;                        // written, or its header changed, since it was opened
    std::uint8_t started = 0;                      // the first read or write of this opening happened
    std::uint32_t blockPos = 0;                    // in 8192-byte blocks
    std::uint32_t bytePos = 0;                     // bytes read so far, or the write offset of byte data
    std::uint8_t header[QXmsg_kHeaderBytes] = {};  // a header part's fields (QXmsg_tHeader)
    QXmsg_tListSlot lists[QXmsg_kListKinds];       // a header part's address lists

    QXmsg_tPartHandle() = default;
    QXmsg_tPartHandle(const QXmsg_tPartHandle&) = delete;
    QXmsg_tPartHandle& operator=(const QXmsg_tPartHandle&) = delete;
    ~QXmsg_tPartHandle() { FreeLists(); }
    void FreeLists() {
        for (QXmsg_tListSlot& s : lists) {
            std::free(s.bytes);
            s = QXmsg_tListSlot{};
        }
    }
};

namespace qx::msgstore {

// Whether "folder" is a real folder handle, not null and not a pseudo-folder.
inline bool IsRealFolder(const QXmsg_tFolderHandle* folder) {
    auto v = reinterpret_cast<std::uintptr_t>(folder);
    return v != 0 && v != QXmsg_kByFileName && v != QXmsg_kByPath;
}

}  // namespace qx::msgstore
