// The parts of a message: create, delete, empty, open, close, read, write and
// copy them, their numbering by level and sub-index, and the part search.
// Part n is record n + 2 of the message file; audio (record type 253), fax
// (252) and the text kinds 4, 16, 32, 128 (251) hold whole 8192-byte blocks,
// the header part and the kinds 8 and 256 (type 5) byte data.
//
// An argument error (count, mode) is refused before anything of the part is
// touched, so that a refused first write still replaces the old content when
// the next write comes.
//
// Thread-safety: a part handle belongs to the thread of its message handle.
// Ownership: QXmsg_ClosePart frees a part handle; QXmsg_EndPartSearch the
// search cursor of a part filter.
#pragma once

#include <cstdint>

#include "messaging/msgstore/core/item_list.h"
#include "messaging/msgstore/qxmsg_handles.h"
#include "messaging/msgstore/qxmsg_records.h"

#pragma pack(push, 1)
// The part search record (caller-owned).
struct QXmsg_tPartFilter {
    void* search;                // null: no search; 1: ready; else the cursor
    std::uint32_t contentTypes;  // a part matches when its type shares a bit
    std::int16_t encoding;       // -1 any
    std::int16_t level;          // -1 any
    std::uint8_t ready0;         // set to 0 by QXmsg_ReadyPartFilter, not read
    std::uint8_t ready1;         // set to 1, not read
};
static_assert(sizeof(QXmsg_tPartFilter) == 10 + sizeof(void*));
#pragma pack(pop)

namespace qx::msgstore {

// The presence bit of content type "type" in the system tag word, 0 for none.
std::uint32_t SystemTagBit(std::uint32_t type);
// Sets or clears the presence bit of "type"; QXmsg_eINVALID_TAG for another type.
std::int32_t SetSystemTag(bool set, std::uint32_t type, std::uint32_t* word);
// The same on a message data record, through an aligned copy of its packed word.
inline std::int32_t SetSystemTag(bool set, std::uint32_t type, QXmsg_tMsgData& data) {
    std::uint32_t word = data.systemTags;
    std::int32_t rc = SetSystemTag(set, type, &word);
    data.systemTags = word;
    return rc;
}
// Makes record number + 2 current; the service's code on failure (current
// record then unknown).
int MakePartCurrent(QXmsg_tMessageHandle* message, std::uint16_t number);
// The close-time flush of an open part (item of the message's part list):
// sizes and media lengths settled, a changed header part written.
std::int32_t FlushPart(QXmsg_tMessageHandle* message, QXmsg_tItem* item);
std::int32_t CreatePart(QXmsg_tMessageHandle* message, std::int16_t level, std::uint32_t type,
                        std::int16_t encoding, QXmsg_tPartDesc* desc, QXmsg_tPartHandle** part);
std::int32_t OpenPart(QXmsg_tMessageHandle* message, std::uint16_t number, QXmsg_tPartHandle** part);
std::int32_t ClosePart(QXmsg_tPartHandle** part);

}  // namespace qx::msgstore

extern "C" {
#define QXMSG_PART_EXPORT __attribute__((visibility("default")))
QXMSG_PART_EXPORT std::int32_t QXmsg_CreatePart(QXmsg_tMessageHandle* message, std::int16_t level,
                                                std::uint32_t content_type, std::int16_t encoding,
                                                QXmsg_tPartDesc* desc, QXmsg_tPartHandle** part);
QXMSG_PART_EXPORT std::int32_t QXmsg_DeletePart(QXmsg_tMessageHandle* message, std::uint16_t number);
QXMSG_PART_EXPORT std::int32_t QXmsg_ResetPart(QXmsg_tMessageHandle* message, std::uint16_t number);
QXMSG_PART_EXPORT std::int32_t QXmsg_OpenPart(QXmsg_tMessageHandle* message, std::uint16_t number,
                                              QXmsg_tPartHandle** part);
QXMSG_PART_EXPORT std::int32_t QXmsg_ClosePart(QXmsg_tPartHandle** part);
// "buffer" is the data, or for mode 1 (audio and fax) the UTF-16 path of the target file.
QXMSG_PART_EXPORT std::int32_t QXmsg_ReadPart(QXmsg_tPartHandle* part, std::uint32_t count, void* buffer,
                                              std::uint32_t* read, std::uint32_t mode);
// "data" is the data, or for mode 1 (audio and fax) the UTF-16 path of the source file.
QXMSG_PART_EXPORT std::int32_t QXmsg_WritePart(QXmsg_tPartHandle* part, std::uint32_t count, const void* data,
                                               std::uint32_t mode);
QXMSG_PART_EXPORT std::int32_t QXmsg_QueryPartHandle(QXmsg_tPartHandle* part, QXmsg_tPartDesc* desc);
QXMSG_PART_EXPORT std::int32_t QXmsg_CopyPart(QXmsg_tMessageHandle* source, std::uint16_t number,
                                              std::uint16_t level, QXmsg_tMessageHandle* destination);
QXMSG_PART_EXPORT QXmsg_tPartFilter* QXmsg_ReadyPartFilter(QXmsg_tPartFilter* filter);
QXMSG_PART_EXPORT void QXmsg_EndPartSearch(QXmsg_tPartFilter* filter);
QXMSG_PART_EXPORT std::int32_t QXmsg_GetNextPart(QXmsg_tMessageHandle* message, QXmsg_tPartFilter* filter,
                                                 QXmsg_tPartDesc* desc);
QXMSG_PART_EXPORT std::int32_t QXmsg_GetPreviousPart(QXmsg_tMessageHandle* message, QXmsg_tPartFilter* filter,
                                                     QXmsg_tPartDesc* desc);
QXMSG_PART_EXPORT std::int32_t QXmsg_SetPartHeader(QXmsg_tPartHandle** part, std::uint32_t value);
}
