// Print and fax batches: a caller-built list of fax documents stored into a
// message as one part of content type 256 and read back from it. Fax files of
// items of kind 2 are filed, while the batch is stored, into the "print"
// cabinet of their volume under the batch message's file id (batch kinds 1
// and 2), made at the first filing. QXbch_AttachFax attaches every fax message
// of a stored batch to another message.
//
// Stored part: the 8928-byte batch header, then the items in order, 276 bytes
// each for batch kind 2 and 272 otherwise. Layout: docs/formats/print_batch.md.
// Results: 0, QXbch_eFAILED (after a report as event 59900 of facility 17800)
// or QXbch_eEND_OF_LIST.
//
// Thread-safety: a batch and its message belong to one thread.
// Ownership: the caller owns the batch record; the library allocates and frees
// the items (QXbch_DeletePrintBatch, or QXbch_BatchToMessage once stored).
#pragma once

#include <cstddef>
#include <cstdint>

#include "messaging/msgstore/qxmsg_handles.h"

inline constexpr std::uint32_t QXbch_eFAILED = 59901;
inline constexpr std::uint32_t QXbch_eEND_OF_LIST = 59902;

inline constexpr std::size_t QXbch_kHeaderBytes = 8928;
inline constexpr std::size_t QXbch_kKindOffset = 2068;
inline constexpr std::size_t QXbch_kFidOffset = 8864;
inline constexpr std::size_t QXbch_kItemBytesKind2 = 276;
inline constexpr std::size_t QXbch_kItemBytes = 272;

#pragma pack(push, 1)
struct QXbch_tPrintItem {
    std::uint16_t msgNumber;   // 0
    char16_t fileName[31];     // 2: "_F" and the file id text
    std::uint16_t levels;      // 64
    std::uint16_t zero;        // 66
    std::uint32_t itemKind;    // 68: 1 fax message, 2 fax file
    char16_t folderPath[102];  // 72
    QXbch_tPrintItem* next;    // 276: in memory only
};
static_assert(offsetof(QXbch_tPrintItem, levels) == 64 && offsetof(QXbch_tPrintItem, itemKind) == 68);
static_assert(offsetof(QXbch_tPrintItem, folderPath) == 72 && offsetof(QXbch_tPrintItem, next) == 276);

struct QXbch_tPrintBatch {
    std::uint8_t header[QXbch_kHeaderBytes];  // batchKind u32 at 2068, batchFid UTF-16 ×32 at 8864
    QXbch_tPrintItem* first;                  // 8928: in memory only
};
static_assert(offsetof(QXbch_tPrintBatch, first) == QXbch_kHeaderBytes);
#pragma pack(pop)

namespace qx::msgstore {
std::uint32_t BatchKind(const QXbch_tPrintBatch& batch);
}

extern "C" {
#define QXBCH_EXPORT __attribute__((visibility("default")))
QXBCH_EXPORT void QXbch_InitPrintBatch(QXbch_tPrintBatch* batch);
QXBCH_EXPORT std::uint32_t QXbch_InsertFaxFileIntoBatch(QXbch_tPrintBatch* batch, QXbch_tPrintItem item);
QXBCH_EXPORT std::uint32_t QXbch_InsertFaxMsgIntoBatch(QXbch_tPrintBatch* batch,
                                                       QXmsg_tMessageHandle* message);
QXBCH_EXPORT std::uint32_t QXbch_BatchToMessage(QXbch_tPrintBatch* batch, QXmsg_tMessageHandle* message);
QXBCH_EXPORT std::uint32_t QXbch_MessageToBatch(QXmsg_tMessageHandle* message, QXbch_tPrintBatch* batch);
QXBCH_EXPORT std::uint32_t QXbch_GetNextPrintItem(QXbch_tPrintBatch batch, QXbch_tPrintItem* current,
                                                  QXbch_tPrintItem** next);
QXBCH_EXPORT std::uint32_t QXbch_DeletePrintBatch(QXbch_tPrintBatch* batch, std::uint32_t remove_files);
QXBCH_EXPORT std::uint32_t QXbch_AttachFax(QXmsg_tMessageHandle* message, const char16_t* fax_name);
}
