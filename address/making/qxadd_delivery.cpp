/*
 * Works out how and where an address is delivered, and answers whether its location is local,
 * remote, the GR partner or the prime one. An address is split into mailbox and host, the host is
 * looked up as a location id, and the record's IsLocal, Protocol and SMTPLocIndex decide the
 * result. The exports check their arguments first and read the mapped records inside
 * UnderReadLock. The helpers, GetLocationSMTPData among them, take no lock themselves. The yes/no
 * exports return 1 or 0 through the status value, so a caller must tell 1 from the error codes.
 */
#include "address/making/qxadd_delivery.h"

#include <cstring>
#include <string>

#include "address/making/making_session.h"
#include "address/nad/deca_tree.h"
#include "address/nad/nad_lock.h"
#include "address/nad/nad_segments.h"
#include "address/net_directory.h"
#include "address/net_readers.h"
#include "address/qxadd_fault.h"
#include "platform/text/text.h"

namespace {

using qx::address::making::UnderReadLock;

using qx::address::NadToken;

// Views a fixed-size field, reading at most units - 1 characters, so a field without terminator
// stays in bounds. The view points into the field itself and must not outlive it; for mapped
// records that means use under the lock.
std::u16string_view Field(const char16_t* text, std::size_t units) {
    return std::u16string_view(text, qx::text::LengthBounded(text, units - 1));
}

// The mailbox and host parts of "address".
void Parts(const QXadd_tAddress* address, char16_t* mailbox, char16_t* host) {
    // A part that cannot be read becomes empty instead of an error; callers then treat an empty
    // host as an address without location.
    if (QXadd_GetComponent(address, QXadd_ccMailbox, mailbox) != 0) mailbox[0] = 0;
    if (QXadd_GetComponent(address, QXadd_ccHost, host) != 0) host[0] = 0;
}

// False when the text does not fit in the address buffer with its terminator. Only the
// prefix-plus-mailbox text below can outgrow its source, and only there is the result tested.
bool Put(char16_t* out, std::u16string_view text) {
    return qx::text::CopyBounded(out, kQXadd_AddressUnits, text);
}

// The location record of "host" (under the lock).
QXadd_tStatus Locate(const QXadd_tHandle* handle, const char16_t* host, const QXadd_tLocationRec** rec) {
    return FindLocationRec(handle, host, rec);
}

// The shared part of IsAddressLocal/Remote/GR: 55503, 55502, 55506 as they
// say, *empty_host true for an address without host part.
QXadd_tStatus CheckAddress(const QXadd_tHandle* handle, const QXadd_tAddress* address, char16_t* host,
                           bool* empty_host) {
    if (address == nullptr) return QXadd_eBAD_PARAMETER;
    if (handle == nullptr || handle->context == nullptr) return QXadd_eINVALID_HANDLE;
    if (address[0] == 0) return QXadd_eINVALID_ADDRESS;
    if (QXadd_GetComponent(address, QXadd_ccHost, host) != 0) host[0] = 0;
    *empty_host = host[0] == 0;
    return QXadd_eOK;
}

}  // namespace

// The first record of the system segment, or null when the context is null or the segment has no
// room for one whole record; callers must test for null.
const QXadd_tSystemInfoRec* QXadd_SystemInfo(const QXadd_tNADContext* c) {
    if (c == nullptr) return nullptr;
    const QXadd_tSegmentDesc& d = c->segments[kQXadd_SystemInfo];
    return RowCapacity(d, sizeof(QXadd_tSystemInfoRec)) >= 1
               ? static_cast<const QXadd_tSystemInfoRec*>(FolderRecord(d, sizeof(QXadd_tSystemInfoRec), 1))
               : nullptr;
}

// Collects prefix, host and overlap in layers: the location's SMTP record first, then a matching
// code that replaces prefix and overlap, then the server's own name for a missing host. The
// outputs are cleared once the arguments pass, but a later failure can leave some of them filled,
// so they count only when the result is 0.
QXadd_tStatus GetLocationSMTPData(const QXadd_tHandle* handle, std::uint32_t location, std::uint32_t type,
                                  const char16_t* mailbox, bool skip_match, char16_t* prefix, char16_t* host,
                                  std::uint16_t* overlap) {
    if (handle == nullptr || handle->context == nullptr) return QXadd_eINVALID_HANDLE;
    if (prefix == nullptr || host == nullptr || overlap == nullptr) return QXadd_eBAD_PARAMETER;
    prefix[0] = 0;
    host[0] = 0;
    *overlap = 0;
    const QXadd_tLocationRec* loc = nullptr;
    const std::u16string number = qx::text::FormatUInt(location);
    QXadd_tStatus rc = FindLocationRec(handle, number.c_str(), &loc);
    if (rc != 0) return rc;
    // Only a location that is not local is held to a protocol here: SMTP passes, Protocol1 and
    // Protocol2 pass with the stricter ending below, and others fail.
    const bool remote_other = loc->IsLocal == kQXadd_NotLocal && loc->Protocol != kQXadd_ProtocolSMTP;
    if (remote_other && loc->Protocol != kQXadd_Protocol1 && loc->Protocol != kQXadd_Protocol2)
        return QXadd_eFAILED;
    // Index 0 means that the location has no SMTP record; records count from 1.
    if (loc->SMTPLocIndex == 0) return QXadd_eINSUFFICIENT_DATA;
    const QXadd_tSMTPRec* smtp = QXadd_SMTPRecord(handle->context, loc->SMTPLocIndex);
    if (smtp == nullptr) return QXadd_eINSUFFICIENT_DATA;
    qx::text::CopyBounded(host, kQXadd_HostNameUnits, Field(smtp->FQDN, kQXadd_NameChars));
    qx::text::CopyBounded(prefix, kQXadd_SmtpPrefixUnits, Field(smtp->SMTP_pfx, kQXadd_CodeChars));
    *overlap = smtp->Overlap;
    // Broadcasts pass skip_match and keep the record's own prefix; a system address needs no
    // mailbox prefix either.
    if (!skip_match && type != QXadd_ctSystem) {
        QXadd_net_tCode code{};
        // Every failure here, no match included, becomes QXadd_eINSUFFICIENT_DATA, while
        // QXadd_GetAdrDeliveryInfo accepts a missing match in its own lookup.
        if (FindMatchPfx(handle, loc, kQXadd_CodeSmtp, kQXadd_MatchSmtp, mailbox != nullptr ? mailbox : u"",
                         &code) != 0)
            return QXadd_eINSUFFICIENT_DATA;
        // An empty code keeps the record's values. With record prefix "55" and overlap 0, a code
        // "67" with overlap 1 gives "67" and 1.
        if (code.code[0] != 0) {
            qx::text::CopyBounded(prefix, kQXadd_SmtpPrefixUnits, Field(code.code, std::size(code.code)));
            *overlap = code.overlap;
        }
    }
    if (remote_other) {
        if (host[0] == 0) {
            // The server's own record names its host.
            qx::address::NetServer server;
            bool found = false;
            rc = qx::address::CurrentNetworkDirectory()->GetServer(loc->ServerID, &server, &found);
            if (rc != 0) return rc == QXadd_eINVALID_HANDLE ? rc : QXadd_eFAILED;
            if (!found) return QXadd_eFAILED;
            // The server's name goes first; this system's own FQDN is used only when the server
            // record has none.
            if (!server.netwsrvfqdn.empty()) {
                qx::text::CopyBounded(host, kQXadd_HostNameUnits, server.netwsrvfqdn);
            } else if (const QXadd_tSystemInfoRec* sys = QXadd_SystemInfo(handle->context)) {
                qx::text::CopyBounded(host, kQXadd_HostNameUnits, Field(sys->FQDN, kQXadd_NameChars));
            }
        }
        // Both parts are required here even for a system address, which the ending below lets
        // through with either one empty.
        if (prefix[0] == 0 || host[0] == 0) return QXadd_eINSUFFICIENT_DATA;
        return QXadd_eOK;
    }
    if (type != QXadd_ctSystem && (prefix[0] == 0 || host[0] == 0)) return QXadd_eINSUFFICIENT_DATA;
    return QXadd_eOK;
}

// Answers in two stages: types that need only the address text return before the lock, and
// location types look up their host under it. Depending on the method, dest_id holds a number to
// dial, a host or a server id, and dest_text the mailbox or a text built for the receiver.
QXadd_tStatus QXadd_GetAdrDeliveryInfo(QXadd_tHandle* handle, const QXadd_tAddress* address,
                                       std::uint32_t* type, char16_t* dest_id, char16_t* dest_text,
                                       std::uint32_t* method) {
    if (address == nullptr || type == nullptr || dest_id == nullptr || dest_text == nullptr ||
        method == nullptr)
        return QXadd_eBAD_PARAMETER;
    if (handle == nullptr || handle->context == nullptr) return QXadd_eINVALID_HANDLE;
    *method = QXadd_dmNone;
    *type = 0;
    // Cleared before the type is read, so a bad address leaves empty outputs and no method.
    dest_id[0] = 0;
    dest_text[0] = 0;
    QXadd_tStatus rc = QXadd_GetType(address, type);
    if (rc != 0) return rc;
    char16_t mailbox[kQXadd_AddressUnits];
    char16_t host[kQXadd_AddressUnits];
    Parts(address, mailbox, host);
    switch (*type) {
        case QXadd_ctExternalDN:
            *method = QXadd_dmDial;
            Put(dest_id, mailbox);
            return QXadd_eOK;
        case QXadd_ctAMIS:
            *method = QXadd_dmAMIS;
            Put(dest_id, host);
            Put(dest_text, mailbox);
            return QXadd_eOK;
        case QXadd_ctSMTP: {
            // Two exact, case-sensitive mailbox names select VPIM; all others go out as plain
            // SMTP.
            const std::u16string_view m(mailbox);
            *method = (m == u"QV-GR-Partner" || m == u"QV-NAN-Agent") ? QXadd_dmVPIM : QXadd_dmSMTP;
            Put(dest_id, host);
            Put(dest_text, mailbox);
            return QXadd_eOK;
        }
        // Still a success: the method stays QXadd_dmNone and both texts stay empty.
        case QXadd_ctUnresolved:
            return QXadd_eOK;
        default:
            break;
    }
    if ((*type & kQXadd_LocationTypes) == 0) return QXadd_eINVALID_ADDRESS;
    if (host[0] == 0) return QXadd_eINVALID_ADDRESS;
    const std::uint32_t t = *type;
    // Set inside the lock and copied out after it, also when the body fails: a missing SMTP record
    // returns QXadd_eCONFLICT with the method already VPIM.
    std::uint32_t m = QXadd_dmNone;
    rc = UnderReadLock(handle, [&]() -> QXadd_tStatus {
        const QXadd_tLocationRec* loc = nullptr;
        QXadd_tStatus st = Locate(handle, host, &loc);
        if (st != 0) return QXadd_eUNDEFINED_LOCATION;
        const std::u16string server = qx::text::FormatUInt(loc->ServerID);
        switch (t) {
            case QXadd_ctGRBroadcast:
            case QXadd_ctLocBroadcast:
            case QXadd_ctNetBroadcast: {
                // Location and network broadcasts share one method; only dest_text tells them
                // apart.
                m = t == QXadd_ctGRBroadcast ? QXadd_dmGRBroadcast : QXadd_dmLocBroadcast;
                Put(dest_id, server);
                char16_t pfx[kQXadd_SmtpPrefixUnits];
                char16_t fqdn[kQXadd_HostNameUnits];
                std::uint16_t overlap = 0;
                st = GetLocationSMTPData(handle, loc->KTRZLocation, t, mailbox, true, pfx, fqdn, &overlap);
                // Missing SMTP data is no error for a broadcast: the method and server id stand
                // and dest_text stays empty.
                if (st == QXadd_eINSUFFICIENT_DATA) return QXadd_eOK;
                if (st != 0) return QXadd_eFAILED;
                if (t == QXadd_ctGRBroadcast) {
                    Put(dest_text, u"grbcast");
                } else {
                    // With prefix "55" the text is "bcast.55" for one location and
                    // "netwidebcast.55" for the network.
                    std::u16string text = t == QXadd_ctLocBroadcast ? u"bcast." : u"netwidebcast.";
                    text += pfx;
                    Put(dest_text, text);
                }
                return QXadd_eOK;
            }
            case QXadd_ctDialPlanDN:
                m = QXadd_dmDial;
                Put(dest_id, mailbox);
                return QXadd_eOK;
            case QXadd_ctBroadcast:
                m = QXadd_dmBroadcast;
                Put(dest_id, server);
                Put(dest_text, mailbox);
                return QXadd_eOK;
            default:
                break;
        }
        // c, d, m, l, s
        if (loc->IsLocal != kQXadd_NotLocal) {
            // Everything except kQXadd_NotLocal counts, the GR partner included, so the protocol
            // matters only for remote locations.
            m = QXadd_dmLocal;
        } else if (loc->Protocol == kQXadd_Protocol1) {
            m = QXadd_dmProtocol1;
        } else if (loc->Protocol == kQXadd_Protocol2) {
            m = QXadd_dmProtocol2;
        } else if (loc->Protocol == kQXadd_ProtocolSMTP) {
            m = QXadd_dmVPIM;
        } else {
            return QXadd_eFAILED;
        }
        if (m != QXadd_dmVPIM) {
            Put(dest_id, server);
            Put(dest_text, mailbox);
            return QXadd_eOK;
        }
        const QXadd_tSMTPRec* smtp =
            loc->SMTPLocIndex != 0 ? QXadd_SMTPRecord(handle->context, loc->SMTPLocIndex) : nullptr;
        if (smtp == nullptr) {
            Put(dest_text, mailbox);
            return QXadd_FaultReport("QXadd_GetAdrDeliveryInfo",
                                     "Network config inconsistent with internal counter", QXadd_kFaultEvent,
                                     QXadd_eCONFLICT);
        }
        Put(dest_id, Field(smtp->FQDN, kQXadd_NameChars));
        // A system address is delivered to the host alone, so dest_text stays empty.
        if (t == QXadd_ctSystem) return QXadd_eOK;
        QXadd_net_tCode code{};
        st = FindMatchPfx(handle, loc, kQXadd_CodeSmtp, kQXadd_MatchSmtp, mailbox, &code);
        // Without a matching code the call succeeds with the host in dest_id and an empty
        // dest_text.
        if (st == QXadd_eNOT_FOUND) return QXadd_eOK;
        if (st != 0) return QXadd_eFAILED;
        const std::u16string_view pfx = Field(code.code, std::size(code.code));
        // Drops the last "overlap" characters of the code, which the mailbox repeats, and appends
        // the mailbox. Code "67" with overlap 1 and mailbox "7100" gives "6" + "7100" = "67100".
        // An overlap as long as the code or longer leaves no prefix; the comparison keeps the
        // unsigned subtraction from wrapping.
        std::u16string text(pfx.substr(0, code.overlap < pfx.size() ? pfx.size() - code.overlap : 0));
        text += mailbox;
        if (!Put(dest_text, text)) {
            // Removes the cut text so that it cannot be taken for a destination; dest_id and the
            // method remain set.
            dest_text[0] = 0;
            return QXadd_eBUFFER_SIZE;
        }
        return QXadd_eOK;
    });
    *method = m;
    return rc;
}

namespace {

enum class Question { kLocal, kRemote, kGR };

// Shared body of the three location questions. An address without host, or with an unknown
// location, is simply not local (0), while the remote and GR questions return an error for it.
QXadd_tStatus Ask(QXadd_tHandle* handle, const QXadd_tAddress* address, Question q) {
    char16_t host[kQXadd_AddressUnits];
    bool empty_host = false;
    QXadd_tStatus rc = CheckAddress(handle, address, host, &empty_host);
    if (rc != 0) return rc;
    if (empty_host) return q == Question::kLocal ? 0 : QXadd_eNO_LOCATION;
    return UnderReadLock(handle, [&]() -> QXadd_tStatus {
        const QXadd_tLocationRec* loc = nullptr;
        const QXadd_tStatus st = Locate(handle, host, &loc);
        if (st == QXadd_eUNDEFINED_LOCATION) return q == Question::kLocal ? 0 : QXadd_eUNDEFINED_LOCATION;
        if (st != 0) return st;
        switch (q) {
            case Question::kLocal:
                // IsLocal has three values, and the GR partner counts as local and as remote: it
                // answers 1 to all three questions, a plain local location 1, 0, 0 and a remote
                // one 0, 1, 0.
                return loc->IsLocal != kQXadd_NotLocal ? 1 : 0;
            case Question::kRemote:
                return loc->IsLocal != kQXadd_Local ? 1 : 0;
            case Question::kGR:
                return loc->IsLocal == kQXadd_GrPartner ? 1 : 0;
        }
        return 0;
    });
}

}  // namespace

QXadd_tStatus QXadd_IsAddressLocal(QXadd_tHandle* handle, const QXadd_tAddress* address) {
    return Ask(handle, address, Question::kLocal);
}

QXadd_tStatus QXadd_IsAddressRemote(QXadd_tHandle* handle, const QXadd_tAddress* address) {
    return Ask(handle, address, Question::kRemote);
}

QXadd_tStatus QXadd_IsAddressGR(QXadd_tHandle* handle, const QXadd_tAddress* address) {
    return Ask(handle, address, Question::kGR);
}

// Compares the host's number with the system record without looking the location up, so an unknown
// location gives 0 and not an error.
QXadd_tStatus QXadd_IsAddressPrime(QXadd_tHandle* handle, const QXadd_tAddress* address) {
    char16_t host[kQXadd_AddressUnits];
    bool empty_host = false;
    QXadd_tStatus rc = CheckAddress(handle, address, host, &empty_host);
    if (rc != 0) return rc;
    if (empty_host) return 0;
    // The host read as a decimal number: its leading digits, 0 without any.
    unsigned long long number = 0;
    // Reading stops at the first other character: "12x" gives 12 and "x12" gives 0. The limit is
    // tested after each digit, so the 64-bit value cannot overflow.
    for (const char16_t* p = host; *p >= u'0' && *p <= u'9'; ++p) {
        number = number * 10 + static_cast<unsigned>(*p - u'0');
        if (number > 0xFFFFFFFFull) {
            number = 0xFFFFFFFFull + 1;  // matches no location
            break;
        }
    }
    return UnderReadLock(handle, [&]() -> QXadd_tStatus {
        const QXadd_tSystemInfoRec* sys = QXadd_SystemInfo(handle->context);
        if (sys == nullptr) return QXadd_eFAILED;
        return number == sys->LocalPrimeLoc ? 1 : 0;
    });
}

// Takes a host name, not an address, and returns 1 at the first SMTP record whose FQDN equals it
// exactly, case included.
QXadd_tStatus QXadd_IsVPIMDesination(QXadd_tHandle* handle, const char16_t* host) {
    if (host == nullptr) return QXadd_eBAD_PARAMETER;
    if (handle == nullptr || handle->context == nullptr) return QXadd_eINVALID_HANDLE;
    if (host[0] == 0) return QXadd_eINVALID_ADDRESS;
    // Measuring up to kQXadd_NameChars, one more than Field returns, shows a host that is too long
    // instead of cutting it to a name that might match.
    const std::u16string_view wanted(host, qx::text::LengthBounded(host, kQXadd_NameChars));
    if (wanted.size() >= kQXadd_NameChars) return 0;  // longer than any stored FQDN
    return UnderReadLock(handle, [&]() -> QXadd_tStatus {
        const std::uint32_t rows =
            TotalRows(handle->context->segments[kQXadd_SMTPInfo], sizeof(QXadd_tSMTPRec));
        for (std::uint32_t r = 1; r <= rows; ++r) {
            const QXadd_tSMTPRec* smtp = QXadd_SMTPRecord(handle->context, r);
            if (smtp != nullptr && Field(smtp->FQDN, kQXadd_NameChars) == wanted) return 1;
        }
        return 0;
    });
}
