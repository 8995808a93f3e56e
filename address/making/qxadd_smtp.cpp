#include "address/making/qxadd_smtp.h"

#include <cstring>
#include <string>

#include "address/making/qxadd_delivery.h"
#include "address/making/qxadd_dial.h"
#include "address/nad/deca_tree.h"
#include "address/nad/nad_lock.h"
#include "address/net_readers.h"
#include "address/qxadd_fault.h"
#include "directory/client/ldap_client.h"
#include "platform/text/text.h"

namespace {

using qx::address::NadToken;

constexpr char16_t kNet[] = u"X-DRAVIK-NET=";

std::u16string Str(const char16_t* text, std::size_t units) {
    return std::u16string(text, qx::text::LengthBounded(text, units - 1));
}

std::u16string Cut(const std::u16string& code, std::uint32_t overlap) {
    return overlap < code.size() ? code.substr(0, code.size() - overlap) : std::u16string();
}

template <typename Body>
QXadd_tStatus UnderReadLock(QXadd_tHandle* handle, Body body) {
    NadToken token;
    QXadd_tStatus rc = EnterNAD(handle->context, kQXadd_LockRead, handle->customer, &token);
    if (rc != 0) return rc;
    try {
        rc = body();
    } catch (...) {
        rc = QXadd_eFAILED;
    }
    return LeaveAndReturn(handle->context, kQXadd_LockRead, handle->customer, rc, token);
}

// Writes both outputs, or neither with 55525 when one does not fit.
QXadd_tStatus WriteBoth(char16_t* a, const std::u16string& ta, char16_t* b, const std::u16string& tb,
                        QXadd_tStatus rc) {
    if (ta.size() > kQXadd_AddressChars || tb.size() > kQXadd_AddressChars) {
        a[0] = 0;
        b[0] = 0;
        return QXadd_eBUFFER_SIZE;
    }
    qx::text::CopyBounded(a, kQXadd_AddressUnits, ta);
    qx::text::CopyBounded(b, kQXadd_AddressUnits, tb);
    return rc;
}

std::u16string Postmaster(const QXadd_tSystemInfoRec* sys) {
    std::u16string name = Str(sys->PostmasterName, kQXadd_NameChars);
    return name.empty() ? u"Postmaster" : name;
}

}  // namespace

QXadd_tStatus GetUserInfo(const QXadd_tHandle* handle, const std::uint32_t user[4], char16_t* mailbox,
                          char16_t* location) {
    if (mailbox == nullptr || location == nullptr || user == nullptr) return QXadd_eBAD_PARAMETER;
    if ((user[0] | user[1] | user[2] | user[3]) == 0) return QXadd_eBAD_PARAMETER;
    CLDAPClient client;
    if (client.Connect() != kLDAPClientOk)
        return QXadd_FaultReport("GetUserInfo", "LDAP Connect failed.", QXadd_kFaultEvent, QXadd_eFAILED);
    CLDAPClientResult result;
    struct Done {
        CLDAPClient* c;
        CLDAPClientResult* r;
        ~Done() {
            r->ClearResult();
            c->Disconnect();
        }
    } done{&client, &result};
    std::uint8_t bytes[16];
    std::memcpy(bytes, user, sizeof(bytes));
    char16_t text[33];
    if (CLDAPClientResult::BinaryToString(bytes, sizeof(bytes), text, std::size(text)) != kLDAPClientOk)
        return QXadd_FaultReport("GetUserInfo", "BinaryToString failed", QXadd_kFaultEvent, QXadd_eFAILED);
    const std::u16string filter = u"(&(objectclass=QUORVANEUSER)(customerid=" +
                                  qx::text::FormatUInt(handle->customer) + u")(userid=" +
                                  EscapeFilterValue(text) + u"))";
    const char16_t* attrs[] = {u"usermbxnumnopfx", u"locationid", nullptr};
    const std::uint32_t s =
        client.Search(nullptr, filter.c_str(), attrs, &result, nullptr, 0, kLDAPScopeSubtree);
    if (s != kLDAPClientOk && s != kLDAPClientSizeLimit)
        return QXadd_FaultReport("GetUserInfo - LDAP Search failed.", qx::text::ToUtf8(filter).c_str(),
                                 QXadd_kFaultEvent, QXadd_eFAILED);
    std::uint32_t count = 0;
    result.GetEntrycount(&count);
    if (count != 1) return QXadd_eNOT_FOUND;
    char16_t value[kQXadd_AddressUnits];
    mailbox[0] = location[0] = 0;
    value[0] = 0;
    if (result.GetValue(u"usermbxnumnopfx", value, std::size(value)) == kLDAPClientOk)
        qx::text::CopyBounded(mailbox, 31, std::u16string_view(value).substr(0, 30));
    value[0] = 0;
    if (result.GetValue(u"locationid", value, std::size(value)) == kLDAPClientOk)
        qx::text::CopyBounded(location, 31, std::u16string_view(value).substr(0, 30));
    return QXadd_eOK;
}

QXadd_tStatus QXadd_AddressToSMTP(QXadd_tHandle* handle, const QXadd_tAddress* address, std::uint32_t* type,
                                  char16_t* host, char16_t* local) {
    if (handle == nullptr || handle->context == nullptr) return QXadd_eINVALID_HANDLE;
    if (address == nullptr || type == nullptr || host == nullptr || local == nullptr)
        return QXadd_eBAD_PARAMETER;
    host[0] = 0;
    local[0] = 0;
    *type = 0;
    QXadd_tStatus rc = QXadd_GetType(address, type);
    if (rc != 0) return rc;
    const std::uint32_t t = *type;
    if ((t & (QXadd_ctAMIS | QXadd_ctPersonalList | QXadd_ctDialPlanDN | QXadd_ctExternalDN |
              QXadd_ctUnresolved)) != 0)
        return QXadd_eINSUFFICIENT_DATA;
    char16_t mb[kQXadd_AddressUnits], hp[kQXadd_AddressUnits];
    if (QXadd_GetComponent(address, QXadd_ccMailbox, mb) != 0) mb[0] = 0;
    if (QXadd_GetComponent(address, QXadd_ccHost, hp) != 0) hp[0] = 0;
    const std::u16string m(mb), h(hp);
    const bool no_mailbox_ok = (t & (QXadd_ctSystem | QXadd_ctNetBroadcast | QXadd_ctLocBroadcast |
                                     QXadd_ctGRBroadcast | QXadd_ctBroadcast)) != 0;
    if (m.empty() && !no_mailbox_ok) return QXadd_eINVALID_ADDRESS;
    if (h.empty()) return QXadd_eINVALID_ADDRESS;
    return UnderReadLock(handle, [&]() -> QXadd_tStatus {
        const QXadd_tSystemInfoRec* sys = QXadd_SystemInfo(handle->context);
        if (sys == nullptr) return QXadd_eFAILED;
        if (t == QXadd_ctSMTP) return WriteBoth(host, h, local, m, QXadd_eOK);
        if (t == QXadd_ctSystem)
            return WriteBoth(host, Str(sys->FQDN, kQXadd_NameChars), local, Postmaster(sys), 0);
        if ((t & (QXadd_ctNetBroadcast | QXadd_ctLocBroadcast | QXadd_ctGRBroadcast | QXadd_ctBroadcast |
                  QXadd_ctMailbox | QXadd_ctSharedList | QXadd_ctEntry128)) == 0)
            return QXadd_eINVALID_ADDRESS;
        const QXadd_tLocationRec* loc = nullptr;
        QXadd_tStatus st = FindLocationRec(handle, h.c_str(), &loc);
        if (st != 0) return st;
        const bool skip = (t & (QXadd_ctMailbox | QXadd_ctSharedList | QXadd_ctEntry128)) == 0;
        char16_t pfx[kQXadd_SmtpPrefixUnits], fqdn[kQXadd_HostNameUnits];
        std::uint16_t overlap = 0;
        st = GetLocationSMTPData(handle, loc->KTRZLocation, t, m.c_str(), skip, pfx, fqdn, &overlap);
        if (st != 0) return st;
        std::u16string lp;
        switch (t) {
            case QXadd_ctNetBroadcast:
                lp = u"netwidebcast." + std::u16string(pfx);
                break;
            case QXadd_ctLocBroadcast:
                lp = u"bcast." + std::u16string(pfx);
                break;
            case QXadd_ctGRBroadcast:
                lp = u"grbcast";
                break;
            case QXadd_ctBroadcast:
                lp = u"lbcast";
                break;
            default:
                lp = Cut(pfx, overlap) + m;
                if (lp.empty()) return QXadd_eINSUFFICIENT_DATA;
                break;
        }
        return WriteBoth(host, fqdn, local, lp, QXadd_eOK);
    });
}

QXadd_tStatus QXadd_AddressToIMAP(QXadd_tHandle* handle, const QXadd_tAddress* address, std::uint32_t fax,
                                  std::uint32_t* type, char16_t* local, char16_t* host) {
    if (handle == nullptr || handle->context == nullptr) return QXadd_eINVALID_HANDLE;
    if (address == nullptr || type == nullptr || host == nullptr || local == nullptr)
        return QXadd_eBAD_PARAMETER;
    host[0] = 0;
    local[0] = 0;
    *type = 0;
    if (QXadd_GetType(address, type) != 0) return QXadd_eINVALID_ADDRESS;
    const std::uint32_t t = *type;
    char16_t mb[kQXadd_AddressUnits], hp[kQXadd_AddressUnits];
    if (QXadd_GetComponent(address, QXadd_ccMailbox, mb) != 0) mb[0] = 0;
    if (QXadd_GetComponent(address, QXadd_ccHost, hp) != 0) hp[0] = 0;
    const std::u16string m(mb), h(hp);
    if (m.empty() &&
        (t & (QXadd_ctNetBroadcast | QXadd_ctLocBroadcast | QXadd_ctSystem | QXadd_ctUnresolved)) == 0)
        return QXadd_eINVALID_ADDRESS;
    if (h.empty() && (t & (QXadd_ctExternalDN | QXadd_ctUnresolved)) == 0) return QXadd_eINVALID_ADDRESS;
    return UnderReadLock(handle, [&]() -> QXadd_tStatus {
        const QXadd_tSystemInfoRec* sys = QXadd_SystemInfo(handle->context);
        if (sys == nullptr) return QXadd_eFAILED;
        const QXadd_tLocationRec* own = nullptr;
        QXadd_tStatus st = FindLocationRec(handle, handle->location, &own);
        if (st != 0) return st;
        const std::u16string fqdn = Str(sys->FQDN, kQXadd_NameChars);
        const std::u16string bcast = Str(sys->NetwkBcastPfx, kQXadd_CodeChars);
        const std::u16string net_m = kNet + m;
        switch (t) {
            case QXadd_ctDialPlanDN:
            case QXadd_ctExternalDN:
                return WriteBoth(local, ((fax & 3) != 0 ? u"FAX=" : u"VOICE=") + m, host, fqdn, 0);
            case QXadd_ctAMIS:
                return WriteBoth(local, u"AMIS=" + m + u"/SAN=" + h, host, fqdn, 0);
            case QXadd_ctSMTP:
                return WriteBoth(local, h == fqdn ? m : u"VPIM=" + m + u"/" + h, host, fqdn, 0);
            case QXadd_ctSystem:
                return WriteBoth(local, Postmaster(sys), host, fqdn, 0);
            case QXadd_ctUnresolved:
                return WriteBoth(local, u"Unknown", host, fqdn, 0);
            default:
                break;
        }
        const QXadd_tLocationRec* loc = nullptr;
        st = FindLocationRec(handle, h.c_str(), &loc);
        if (t == QXadd_ctNetBroadcast) {
            if (st != 0) return WriteBoth(local, net_m, host, u"", QXadd_eINSUFFICIENT_DATA);
            return WriteBoth(local, kNet + bcast, host, fqdn, 0);
        }
        const QXadd_tSMTPRec* smtp = loc != nullptr && loc->SMTPLocIndex != 0
                                         ? QXadd_SMTPRecord(handle->context, loc->SMTPLocIndex)
                                         : nullptr;
        if (t == QXadd_ctBroadcast || t == QXadd_ctSharedList || t == QXadd_ctMailbox ||
            t == QXadd_ctEntry128 || t == QXadd_ctGRBroadcast) {
            if (st != 0) return WriteBoth(local, net_m, host, u"", st);
            std::u16string out_host = fqdn;
            if (loc->IsLocal != kQXadd_NotLocal && smtp != nullptr) {
                out_host = Str(smtp->FQDN, kQXadd_NameChars);
                QXadd_net_tCode code{};
                if (FindMatchPfx(handle, loc, kQXadd_CodeSmtp, kQXadd_MatchSmtp, m.c_str(), &code) == 0)
                    return WriteBoth(local, Cut(Str(code.code, std::size(code.code)), code.overlap) + m, host,
                                     out_host, 0);
            }
            std::u16string keyed;
            if (ComposeKeypadDN(handle, own, loc, m, &keyed) != 0)
                return WriteBoth(local, net_m, host, out_host, QXadd_eINSUFFICIENT_DATA);
            return WriteBoth(local, kNet + keyed, host, out_host, 0);
        }
        if (t == QXadd_ctPersonalList) {
            if (st != 0 || loc->IsLocal == kQXadd_NotLocal)
                return WriteBoth(local, net_m, host, u"", QXadd_eINVALID_ADDRESS);
            if ((handle->user[0] | handle->user[1] | handle->user[2] | handle->user[3]) == 0)
                return WriteBoth(local, net_m, host, u"", QXadd_eSET_UUID);
            UUID id{};
            std::uint8_t mine[16], theirs[16];
            std::memcpy(mine, handle->user, sizeof(mine));
            if (QXadd_GetUuidFromAdr(address, &id) != 0)
                return WriteBoth(local, net_m, host, u"", QXadd_eINVALID_ADDRESS);
            UuidToBytes(id, theirs);
            if (std::memcmp(mine, theirs, sizeof(mine)) != 0)
                return WriteBoth(local, net_m, host, u"", QXadd_eINVALID_ADDRESS);
            char16_t owner_mbx[31], owner_loc[31];
            st = GetUserInfo(handle, handle->user, owner_mbx, owner_loc);
            if (st != 0) return WriteBoth(local, net_m, host, u"", st);
            if (std::u16string_view(owner_loc) != h)
                return WriteBoth(local, net_m, host, u"", QXadd_eINVALID_ADDRESS);
            const std::u16string list = std::u16string(owner_mbx) + u"/DL=" + m;
            if (smtp != nullptr) {
                QXadd_net_tCode code{};
                if (FindMatchPfx(handle, loc, kQXadd_CodeSmtp, kQXadd_MatchSmtp, owner_mbx, &code) == 0)
                    return WriteBoth(local, Cut(Str(code.code, std::size(code.code)), code.overlap) + list,
                                     host, Str(smtp->FQDN, kQXadd_NameChars), 0);
            }
            return WriteBoth(local, kNet + list, host, fqdn, 0);
        }
        if (t == QXadd_ctLocBroadcast) {
            if (st != 0) return WriteBoth(local, net_m, host, u"", QXadd_eINSUFFICIENT_DATA);
            const std::u16string adr = Str(loc->AdrCode, kQXadd_CodeChars);
            if (own->KTRZLocation == loc->KTRZLocation) {
                if (loc->AdrCodeType == kQXadd_CodeEsn)
                    return WriteBoth(local, kNet + bcast + Str(loc->ESN_AC1, kQXadd_EsnAcChars) + adr, host,
                                     fqdn, 0);
                if (adr.empty()) return WriteBoth(local, net_m, host, u"", QXadd_eINSUFFICIENT_DATA);
                return WriteBoth(local, kNet + bcast + adr, host, fqdn, 0);
            }
            std::u16string keyed;
            if (ComposeKeypadDN(handle, own, loc, u"", &keyed) == 0 && !keyed.empty())
                return WriteBoth(local, kNet + bcast + keyed, host, fqdn, 0);
            return WriteBoth(local, net_m, host, u"", QXadd_eINSUFFICIENT_DATA);
        }
        return QXadd_eINVALID_ADDRESS;
    });
}
