// Recipient expansion of one outgoing message (QXmta_ulExpandRecipients):
// the header's To, CC and BCC lists become the local (kind 4), remote (kind 5)
// and invalid (kind 11) lists, the remote destinations go into the transfer
// agent's job list, the message gets its GR identity, and the header is
// marked expanded (the header word submitValue holds the mark, 1) so that a
// later call only rebuilds the job list from the stored remote list.
//
// Thread-safety: one call per message on the agent's thread; the job list and
// the message handle belong to the call while it runs. Ownership: every list
// the call makes is destroyed before it returns.
#pragma once

#include <cstddef>
#include <cstdint>

#include "messaging/msgstore/qxmsg_handles.h"
#include "messaging/transfer/qxmta_list.h"
#include "messaging/transfer/qxmta_status.h"

// The transfer agent's message record: only these fields are read (and the
// tag word written). DO NOT CHANGE: the agent lays it out byte for byte.
#pragma pack(push, 1)
struct QXmta_tMsgJob {
    char16_t name[56];         // 0: the message name
    std::uint32_t tags;        // 112: the client tag word
    std::uint8_t other[1422];  // 116: the agent's own
    char16_t sender[512];      // 1538: the sender address
};
#pragma pack(pop)
static_assert(offsetof(QXmta_tMsgJob, tags) == 112 && offsetof(QXmta_tMsgJob, sender) == 1538);

inline constexpr QXmta_tStatus QXmta_eNO_RECIPIENTS = 54168;
inline constexpr QXmta_tStatus QXmta_eEN_WITH_BCC = 54169;
inline constexpr QXmta_tStatus QXmta_eALL_SUBTYPE_35 = 54170;

// Tag bits of the message that the expansion reads or sets.
inline constexpr std::uint32_t QXmta_kTagIncoming = 0x10000;
inline constexpr std::uint32_t QXmta_kTagCheckUser = 0x80000000u;
inline constexpr std::uint32_t QXmta_kTagNoSharedRemote = 0x40000000;
inline constexpr std::uint32_t QXmta_kTagRelayed = 0x400000;
inline constexpr std::uint32_t QXmta_kTagVoice = 0x800000;
inline constexpr std::uint32_t QXmta_kTagAutoFwd = 0x2000000;
inline constexpr std::uint32_t QXmta_kTagArchive = 0x4000000;
inline constexpr std::uint32_t QXmta_kTagBroadcast = 0x200;
inline constexpr std::uint32_t QXmta_kTagNoNotify = 0x20000000;

extern "C" {

// 0 recipients remain (or the recovery pass ran); 54152 a working list could
// not be made; 54154 a header, list, mode or directory step failed; 54156 an
// exception; 54166 only invalid recipients; 54168 none at all; 54169 EN
// recipients with a BCC list; 54170 only invalid ones, all of sub type 35; or
// the routing's own status.
QXMTA_EXPORT QXmta_tStatus QXmta_ulExpandRecipients(
    void* handle, std::uint32_t context, QXmsg_tMessageHandle** message, std::uint16_t header_part,
    QXmta_tMsgJob* job, QXmta_tList* job_list, std::uint32_t check_user, std::uint32_t to_gr_partner,
    std::uint32_t no_partner_copy, std::uint32_t* broadcast, std::uint32_t* local,
    std::uint32_t* location_broadcast, std::uint32_t* network_broadcast, std::uint32_t* gr_broadcast,
    std::uint32_t* local_count, std::uint32_t* digits_only_email);
}
