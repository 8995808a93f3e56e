// How a native address is delivered: its type, a destination identifier, a
// destination text and a delivery method code, and the yes/no questions of
// where an address lives. Every answer comes from the network addressing data
// under its read lock (one lock per call, released on every path); only the
// host-name fallback of GetLocationSMTPData asks the network directory.
//
// Thread-safety: any thread with its own handle.
// Ownership: callers own every buffer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "address/qxadd_address.h"
#include "address/qxadd_handle.h"
#include "address/qxadd_status.h"

// Delivery method codes of QXadd_GetAdrDeliveryInfo. DO NOT RENUMBER: the
// transfer agent and the conversion library switch on them.
enum QXadd_DeliveryMethod : std::uint32_t {
    QXadd_dmNone = 0,          // type u
    QXadd_dmLocal = 1,         // c, d, m, l, s on this server or the GR partner
    QXadd_dmBroadcast = 2,     // b
    QXadd_dmLocBroadcast = 3,  // o and n
    QXadd_dmProtocol2 = 4,     // c, d, m, l, s at a remote location of protocol 2
    QXadd_dmAMIS = 5,          // a
    QXadd_dmProtocol1 = 6,     // c, d, m, l, s at a remote location of protocol 1
    QXadd_dmSMTP = 7,          // e
    QXadd_dmVPIM = 8,          // remote SMTP locations, and e to the two system mailboxes
    QXadd_dmDial = 9,          // i and x
    QXadd_dmGRBroadcast = 11,  // z
};

// Protocols of a location record.
inline constexpr std::uint32_t kQXadd_Protocol1 = 1;
inline constexpr std::uint32_t kQXadd_Protocol2 = 2;
inline constexpr std::uint32_t kQXadd_ProtocolSMTP = 4;

// The address types that carry a location in their host part (n b c d m i l s o z).
inline constexpr std::uint32_t kQXadd_LocationTypes = 0x36fc;

// Named limits of GetLocationSMTPData's outputs, terminator included.
inline constexpr std::size_t kQXadd_SmtpPrefixUnits = 31;
inline constexpr std::size_t kQXadd_HostNameUnits = 256;

// OUT *type, "dest_id" and "dest_text" (kQXadd_AddressUnits units each) and
// *method for "address". 55503 null argument, 55502 null handle, 55506 a
// location type without host part, 55515 unknown location, 55501 lock,
// exception or a protocol without method, 55558 a remote SMTP location without
// its SMTP record, 55525 a destination text that does not fit.
QXADD_EXPORT QXadd_tStatus QXadd_GetAdrDeliveryInfo(QXadd_tHandle* handle, const QXadd_tAddress* address,
                                                    std::uint32_t* type, char16_t* dest_id,
                                                    char16_t* dest_text, std::uint32_t* method);
// 1 when the address's location is on this server or the GR partner, 0 when
// not (also for no host part or an unknown location), else a status.
QXADD_EXPORT QXadd_tStatus QXadd_IsAddressLocal(QXadd_tHandle* handle, const QXadd_tAddress* address);
// 1 unless the location is exactly this server's; 55514 no host part, 55515 unknown.
QXADD_EXPORT QXadd_tStatus QXadd_IsAddressRemote(QXadd_tHandle* handle, const QXadd_tAddress* address);
// 1 when the location belongs to the GR partner; 55514 no host part, 55515 unknown.
QXADD_EXPORT QXadd_tStatus QXadd_IsAddressGR(QXadd_tHandle* handle, const QXadd_tAddress* address);
// 1 when the host part read as a decimal number is the local prime location.
QXADD_EXPORT QXadd_tStatus QXadd_IsAddressPrime(QXadd_tHandle* handle, const QXadd_tAddress* address);
// 1 when "host" is the FQDN of a record of the SMTP folder (exact comparison).
QXADD_EXPORT QXadd_tStatus QXadd_IsVPIMDesination(QXadd_tHandle* handle, const char16_t* host);

// OUT "prefix" (kQXadd_SmtpPrefixUnits), "host" (kQXadd_HostNameUnits) and
// *overlap: the SMTP data of location "location" for an address of "type" with
// mailbox part "mailbox"; "skip_match" leaves out the check of the mailbox
// against the location's SMTP codes. 55502 null handle, 55503 null output,
// 55515 unknown location, 55524 incomplete SMTP data, 55501 an unsupported
// protocol or a failed directory read. REQUIRES: the read lock.
QXadd_tStatus GetLocationSMTPData(const QXadd_tHandle* handle, std::uint32_t location, std::uint32_t type,
                                  const char16_t* mailbox, bool skip_match, char16_t* prefix, char16_t* host,
                                  std::uint16_t* overlap);

// The system record of the mapped system folder, or null. REQUIRES: the read lock.
const QXadd_tSystemInfoRec* QXadd_SystemInfo(const QXadd_tNADContext* context);
