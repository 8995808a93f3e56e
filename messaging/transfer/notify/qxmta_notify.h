// Delivery notifications of the transfer agent: non-delivery notices for all
// recipients of a message, positive and non-delivery notices after one
// delivery attempt (read from the message's registry keys), notices for the
// recipients that expansion found invalid, and replies to loopback tests.
// Each notice is one message of type 2 per delivery-report sub type, made in
// the notified message's folder and deposited into the agent's box; its To
// list names the notified message's sender, its From list the system
// address, its DSN list (kind 3) the reported recipients; it carries tag
// 0x8000 and the notified message's parts, or only its header part.
//
// Results: a notice that was due but could not be made or deposited is a
// failure (54154 unless a step's own status says more); a message that may
// not be notified (a skip reason) or an attempt with nobody to report is 0.
// Only recipients whose notice was deposited are marked notified (43).
//
// Thread-safety: every call keeps its handles and lists to itself; calls for
// different messages may run at once. Ownership: the caller's handles stay
// the caller's.
#pragma once

#include <cstdint>
#include <string>

#include "messaging/msgstore/qxmsg_handles.h"
#include "messaging/transfer/qxmta_status.h"

struct QXadd_tAddressList;

// Client tags of a notified message that the notices read or set.
inline constexpr std::uint32_t QXmsg_EconomyTag = 0x8;
inline constexpr std::uint32_t QXmsg_AckTag = 0x100;
inline constexpr std::uint32_t QXmsg_BroadcastTag = 0x200;
inline constexpr std::uint32_t QXmsg_DeliveryReportTag = 0x8000;
inline constexpr std::uint32_t QXmsg_InternetTag = 0x10000;
inline constexpr std::uint32_t QXmsg_ReturnHeaderOnlyTag = 0x20000;
inline constexpr std::uint32_t QXmsg_RelayedTag = 0x400000;
inline constexpr std::uint32_t QXmsg_AutoFwdedTag = 0x1000000;
inline constexpr std::uint32_t QXmsg_AutoFwded2Tag = 0x2000000;
inline constexpr std::uint32_t QXmsg_MsgArchiveTag = 0x4000000;

// Message types.
inline constexpr std::uint16_t QXmsg_mtDeliveryReport = 2;
inline constexpr std::uint16_t QXmsg_mtDisposition = 3;
inline constexpr std::uint16_t QXmsg_mtFaxBatch = 4;

// Why a message gets no notice (enDRSkipReason).
enum QXmta_enDRSkipReason : std::uint32_t {
    QXmta_drsNone = 0,
    QXmta_drsNoNotice = 1,         // system sender, the GR partner's mailbox, or asked for none
    QXmta_drsDisposition = 2,      // a disposition notification
    QXmta_drsNoBroadcastAddr = 3,  // broadcast without a broadcast address
    QXmta_drsNetworkBroadcast = 4,
    QXmta_drsLocationBroadcast = 5,
    QXmta_drsRelayed = 6,  // relayed by the GR partner
};

inline constexpr std::uint32_t QXadd_kTypeSystem = 1024;  // "s"
inline constexpr std::uint32_t QXmta_kAddKeepAll = 0x80000000u;

extern "C" {

QXMTA_EXPORT QXmta_tStatus QXmta_ulGeneratePDN(void* handle, const char16_t* folder_path,
                                               const char16_t* message_name, const char16_t* destination,
                                               std::uint32_t method);
QXMTA_EXPORT QXmta_tStatus QXmta_ulGenerateNDN(void* handle, const char16_t* folder_path,
                                               const char16_t* message_name, const char16_t* destination,
                                               std::uint32_t method);
// 0 when the notices due were deposited (or none was due); 54158 invalid
// arguments or a message that may not be notified; else the failed step.
QXMTA_EXPORT QXmta_tStatus QXmta_ulMakeDelivNotif(void* handle, const char16_t* folder_path,
                                                  const char16_t* message_name, const char16_t* destination,
                                                  std::uint32_t method, std::uint32_t positive);
// One non-delivery notice of "subtype" (0 to 41, else 54158) for every
// recipient whose status is not 42.
QXMTA_EXPORT QXmta_tStatus QXmta_ulGenerateNDNForAll(void* handle, const char16_t* folder_path,
                                                     const char16_t* message_name, std::uint16_t subtype);
QXMTA_EXPORT QXmta_tStatus QXmta_ulGenerateLoopbackReply(void* handle, const char16_t* folder_path,
                                                         const char16_t* message_name);
// 55328 when the message has no invalid recipients. On return *header_part
// is open again (null after a failed reopen).
QXMTA_EXPORT QXmta_tStatus QXmta_ulGenerateNDNForInvalidRecip(void* handle, const char16_t* folder_path,
                                                              const char16_t* message_name,
                                                              QXmsg_tMessageHandle* message,
                                                              QXmsg_tFolderHandle* folder,
                                                              QXmsg_tPartHandle** header_part);
}

namespace qx::transfer {

// The value name of a recipient's status: "mailbox" A-Z lowered, and for the
// scheduler classes 6, 2 and 3 "@" and the first 31 characters of the
// address's host part, lowered the same way.
std::u16string MakeRecipientValueName(const char16_t* address, const std::u16string& mailbox,
                                      std::uint32_t scheduler);

}  // namespace qx::transfer
