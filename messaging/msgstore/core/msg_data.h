// The message data record and the cabinet's file information: the mapping
// between them, the numbers and identifiers a message gets when it enters a
// folder, and the text form of an identifier ("_" and 16 upper-case
// hexadecimal digits, the identifier's bytes in memory order).
//
// Thread-safety: pure, except AssignIds, which reads the cabinet the caller
// holds in write mode.
#pragma once

#include <cstdint>

#include "messaging/msgstore/qxmsg_handles.h"
#include "messaging/msgstore/qxmsg_records.h"
#include "platform/mmfs/kwosa_file.h"

namespace qx::msgstore {

inline QXmsg_tHeader& Hdr(QXmsg_tMsgData& d) {
    return *reinterpret_cast<QXmsg_tHeader*>(d.header);
}
inline const QXmsg_tHeader& Hdr(const QXmsg_tMsgData& d) {
    return *reinterpret_cast<const QXmsg_tHeader*>(d.header);
}

// The view entry's payload: envelope, fixed header, file id, extra word, pending mark.
#pragma pack(push, 1)
struct ViewEntry {
    std::uint8_t envelope[QXmsg_kEnvelopeBytes];
    std::uint8_t header[QXmsg_kHeaderFixedBytes];
    KWosa_tFID fid;
    std::uint32_t extra;
    std::uint8_t headerPending;
};
#pragma pack(pop)

inline constexpr std::uint32_t kInfoMask = 0x1d0;
inline constexpr std::uint32_t kIdNumberBits = 14;
inline constexpr std::uint32_t kIdNumberMask = (1u << kIdNumberBits) - 1;
inline constexpr std::uint32_t kIdSequenceMax = (1u << (32 - kIdNumberBits)) - 1;

void MsgDataToInfo(const QXmsg_tMsgData& data, KWosa_tFileInfo* info);
void InfoToMsgData(const KWosa_tFileInfo& info, QXmsg_tMsgData* data);
void InfoToEnv(const KWosa_tFileInfo& info, QXmsg_tMsgData* envelope);
void InfoToSecHead(const KWosa_tFileInfo& info, std::uint8_t* header150);
void ItemTomsgData(const ViewEntry& entry, QXmsg_tMsgData* data);
// The category of "type" given the current attribute word's category.
std::uint32_t CategoryOf(std::uint16_t type, std::uint32_t current);
std::int32_t AssignIds(KWosa_tCabHandle cabinet, QXmsg_tMsgData* data, bool in_folder);

}  // namespace qx::msgstore

extern "C" {
__attribute__((visibility("default"))) void QXmsg_MsgIdToHexStr(QXmsg_tMsgId id, char16_t* text);
__attribute__((visibility("default"))) void QXmsg_HexStrToMsgId(const char16_t* text, QXmsg_tMsgId* id);
}
