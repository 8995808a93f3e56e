/*
 * Turns stored addresses into the local part and host of a mail address, in an SMTP or an IMAP
 * form, and resolves incoming mail addresses back into stored ones. The outgoing functions take
 * type, mailbox and host out of the address, then build the text from system and location records
 * under the read lock. The incoming path splits the text, parses the local part into a Parsed, and
 * builds the address from that under a second lock, with "e" plus the original text as the answer
 * on failure. Markers such as VPIM=, AMIS= and bcast. are written by one side and parsed by the
 * other, so both must change together.
 */
#include "address/making/qxadd_smtp.h"

#include <cstring>
#include <string>

#include "address/gr_config.h"
#include "address/making/making_session.h"
#include "address/making/qxadd_delivery.h"
#include "address/making/qxadd_dial.h"
#include "address/making/qxadd_pdl.h"
#include "address/making/qxadd_resolve.h"
#include "address/nad/deca_tree.h"
#include "address/nad/nad_lock.h"
#include "address/net_readers.h"
#include "address/qxadd_fault.h"
#include "directory/client/ldap_client.h"
#include "platform/text/text.h"
#include "platform/uuid/uuid.h"

namespace {

using qx::address::making::kDialSet;
using qx::address::making::UnderReadLock;

using qx::address::NadToken;

// Must stay the same text as kNetForm in ParseLocalForms, or composed network addresses are no
// longer recognised when they come back.
constexpr char16_t kNet[] = u"X-DRAVIK-NET=";

// Copies a fixed-size record field. The scan stops at units - 1 characters, so a field without a
// terminator is not read past its end. The copy also lets the text outlive the record pointer.
std::u16string Str(const char16_t* text, std::size_t units) {
    return std::u16string(text, qx::text::LengthBounded(text, units - 1));
}

// Drops the last overlap characters of a prefix because the mailbox that follows already begins
// with them. With code "5551", overlap 1 and mailbox "1234" the result is "555", and the joined
// number is "5551234". An overlap as long as the code, or longer, leaves nothing of it.
std::u16string Cut(const std::u16string& code, std::uint32_t overlap) {
    return overlap < code.size() ? code.substr(0, code.size() - overlap) : std::u16string();
}

// Writes both outputs, or neither with 55525 when one does not fit.
QXadd_tStatus WriteBoth(char16_t* a, const std::u16string& ta, char16_t* b, const std::u16string& tb,
                        QXadd_tStatus rc) {
    // Both sizes are tested before either copy, so no call leaves a new local part beside a stale
    // host. The status rc is handed through unchanged, which lets callers deliver a fallback text
    // together with a failure status.
    if (ta.size() > kQXadd_AddressChars || tb.size() > kQXadd_AddressChars) {
        a[0] = 0;
        b[0] = 0;
        return QXadd_eBUFFER_SIZE;
    }
    qx::text::CopyBounded(a, kQXadd_AddressUnits, ta);
    qx::text::CopyBounded(b, kQXadd_AddressUnits, tb);
    return rc;
}

// The configured name wins; an empty field falls back to the fixed word, so the local part is
// never empty.
std::u16string Postmaster(const QXadd_tSystemInfoRec* sys) {
    std::u16string name = Str(sys->PostmasterName, kQXadd_NameChars);
    return name.empty() ? u"Postmaster" : name;
}

}  // namespace

// Looks up the mailbox number and location of one user of the handle's customer in the directory.
// Both output buffers must hold 31 units, as values are cut to 30 characters. They are first
// written once exactly one entry is found, so on a failure they keep whatever they held before.
QXadd_tStatus GetUserInfo(const QXadd_tHandle* handle, const std::uint32_t user[4], char16_t* mailbox,
                          char16_t* location) {
    if (mailbox == nullptr || location == nullptr || user == nullptr) return QXadd_eBAD_PARAMETER;
    // An all-zero id means that no user is set, so it is refused before a connection is opened.
    if ((user[0] | user[1] | user[2] | user[3]) == 0) return QXadd_eBAD_PARAMETER;
    CLDAPClient client;
    if (client.Connect() != kLDAPClientOk)
        return QXadd_FaultReport("GetUserInfo", "LDAP Connect failed.", QXadd_kFaultEvent, QXadd_eFAILED);
    CLDAPClientResult result;
    // Cleans up on each return below. Being declared after client and result, it is destroyed
    // before them, so its pointers are still valid; the result is cleared before the connection is
    // closed.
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
    // Room for two characters for each of the 16 id bytes and a terminator: 2 * 16 + 1 = 33.
    char16_t text[33];
    if (CLDAPClientResult::BinaryToString(bytes, sizeof(bytes), text, std::size(text)) != kLDAPClientOk)
        return QXadd_FaultReport("GetUserInfo", "BinaryToString failed", QXadd_kFaultEvent, QXadd_eFAILED);
    const std::u16string filter = u"(&(objectclass=QUORVANEUSER)(customerid=" +
                                  qx::text::FormatUInt(handle->customer) + u")(userid=" +
                                  EscapeFilterValue(text) + u"))";
    const char16_t* attrs[] = {u"usermbxnumnopfx", u"locationid", nullptr};
    const std::uint32_t s =
        client.Search(nullptr, filter.c_str(), attrs, &result, nullptr, 0, kLDAPScopeSubtree);
    // A search stopped by the size limit is not an error here, because the entry count below
    // decides the outcome.
    if (s != kLDAPClientOk && s != kLDAPClientSizeLimit)
        return QXadd_FaultReport("GetUserInfo - LDAP Search failed.", qx::text::ToUtf8(filter).c_str(),
                                 QXadd_kFaultEvent, QXadd_eFAILED);
    std::uint32_t count = 0;
    result.GetEntrycount(&count);
    // The filter is meant to match a single user, so several matches are refused just like none,
    // rather than taking the first.
    if (count != 1) return QXadd_eNOT_FOUND;
    char16_t value[kQXadd_AddressUnits];
    mailbox[0] = location[0] = 0;
    // Emptied before each GetValue, so that no text of the previous attribute can be mistaken for
    // the next. An attribute that cannot be read leaves its output empty and the function still
    // returns success.
    value[0] = 0;
    if (result.GetValue(u"usermbxnumnopfx", value, std::size(value)) == kLDAPClientOk)
        qx::text::CopyBounded(mailbox, 31, std::u16string_view(value).substr(0, 30));
    value[0] = 0;
    if (result.GetValue(u"locationid", value, std::size(value)) == kLDAPClientOk)
        qx::text::CopyBounded(location, 31, std::u16string_view(value).substr(0, 30));
    return QXadd_eOK;
}

// Builds the SMTP form of an address. The outputs come as host, then local, the reverse of
// QXadd_AddressToIMAP, and both are emptied once the parameters are accepted, so early failures
// leave empty strings.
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
    // These types have no SMTP form here, so they are turned away before any record is read.
    if ((t & (QXadd_ctAMIS | QXadd_ctPersonalList | QXadd_ctDialPlanDN | QXadd_ctExternalDN |
              QXadd_ctUnresolved)) != 0)
        return QXadd_eINSUFFICIENT_DATA;
    char16_t mb[kQXadd_AddressUnits], hp[kQXadd_AddressUnits];
    if (QXadd_GetComponent(address, QXadd_ccMailbox, mb) != 0) mb[0] = 0;
    if (QXadd_GetComponent(address, QXadd_ccHost, hp) != 0) hp[0] = 0;
    const std::u16string m(mb), h(hp);
    // System and broadcast addresses name no single recipient, so they may lack a mailbox. The
    // host is required for all types, since it names the location looked up below.
    const bool no_mailbox_ok = (t & (QXadd_ctSystem | QXadd_ctNetBroadcast | QXadd_ctLocBroadcast |
                                     QXadd_ctGRBroadcast | QXadd_ctBroadcast)) != 0;
    if (m.empty() && !no_mailbox_ok) return QXadd_eINVALID_ADDRESS;
    if (h.empty()) return QXadd_eINVALID_ADDRESS;
    // Record pointers are used just inside this callback; WriteBoth copies the text out before the
    // lock is released.
    return UnderReadLock(handle, [&]() -> QXadd_tStatus {
        const QXadd_tSystemInfoRec* sys = QXadd_SystemInfo(handle->context);
        if (sys == nullptr) return QXadd_eFAILED;
        // An SMTP address already holds both parts, so neither needs a location record.
        if (t == QXadd_ctSMTP) return WriteBoth(host, h, local, m, QXadd_eOK);
        if (t == QXadd_ctSystem)
            return WriteBoth(host, Str(sys->FQDN, kQXadd_NameChars), local, Postmaster(sys), 0);
        if ((t & (QXadd_ctNetBroadcast | QXadd_ctLocBroadcast | QXadd_ctGRBroadcast | QXadd_ctBroadcast |
                  QXadd_ctMailbox | QXadd_ctSharedList | QXadd_ctEntry128)) == 0)
            return QXadd_eINVALID_ADDRESS;
        const QXadd_tLocationRec* loc = nullptr;
        QXadd_tStatus st = FindLocationRec(handle, h.c_str(), &loc);
        if (st != 0) return st;
        // True for the broadcast types, which have no mailbox that a prefix could be matched
        // against.
        const bool skip = (t & (QXadd_ctMailbox | QXadd_ctSharedList | QXadd_ctEntry128)) == 0;
        char16_t pfx[kQXadd_SmtpPrefixUnits], fqdn[kQXadd_HostNameUnits];
        std::uint16_t overlap = 0;
        st = GetLocationSMTPData(handle, loc->KTRZLocation, t, m.c_str(), skip, pfx, fqdn, &overlap);
        if (st != 0) return st;
        std::u16string lp;
        // The two broadcasts that name a location carry its whole prefix, without Cut, because no
        // mailbox follows it. ParseBroadcastForms reads that number back: "bcast.5551" yields
        // "5551". The other two are fixed words with no number.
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
                // The overlap is removed from the prefix and not from the mailbox, which keeps all
                // its digits.
                lp = Cut(pfx, overlap) + m;
                if (lp.empty()) return QXadd_eINSUFFICIENT_DATA;
                break;
        }
        return WriteBoth(host, fqdn, local, lp, QXadd_eOK);
    });
}

// Builds the form for IMAP clients, in which most types become a marked local part at this
// server's own FQDN. A failure status can come with text: several branches store the network form
// of the mailbox with an empty host, so callers must judge by the status and not by whether local
// is empty.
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
    // An external number or an unresolved address needs no host, since their forms below use just
    // the mailbox or a fixed word.
    if (h.empty() && (t & (QXadd_ctExternalDN | QXadd_ctUnresolved)) == 0) return QXadd_eINVALID_ADDRESS;
    return UnderReadLock(handle, [&]() -> QXadd_tStatus {
        const QXadd_tSystemInfoRec* sys = QXadd_SystemInfo(handle->context);
        if (sys == nullptr) return QXadd_eFAILED;
        const QXadd_tLocationRec* own = nullptr;
        // The handle's own location is the starting point for ComposeKeypadDN and for the
        // own-location test further down. It is looked up first, so an unknown own location fails
        // every type, even those that do not use it.
        QXadd_tStatus st = FindLocationRec(handle, handle->location, &own);
        if (st != 0) return st;
        const std::u16string fqdn = Str(sys->FQDN, kQXadd_NameChars);
        const std::u16string bcast = Str(sys->NetwkBcastPfx, kQXadd_CodeChars);
        const std::u16string net_m = kNet + m;
        // These types need no location record. Each form with a marker is one that ParseLocalForms
        // takes apart again, for example "AMIS=5551234/SAN=5550000".
        switch (t) {
            case QXadd_ctDialPlanDN:
            case QXadd_ctExternalDN:
                // Either of the two lowest bits of fax selects the FAX form; other bits are
                // ignored.
                return WriteBoth(local, ((fax & 3) != 0 ? u"FAX=" : u"VOICE=") + m, host, fqdn, 0);
            case QXadd_ctAMIS:
                return WriteBoth(local, u"AMIS=" + m + u"/SAN=" + h, host, fqdn, 0);
            case QXadd_ctSMTP:
                // An address at this server keeps its bare mailbox. A foreign one is wrapped so
                // that mail still goes through this server: "ann" at "example.org" becomes
                // "VPIM=ann/example.org". The host comparison is case-sensitive.
                return WriteBoth(local, h == fqdn ? m : u"VPIM=" + m + u"/" + h, host, fqdn, 0);
            case QXadd_ctSystem:
                return WriteBoth(local, Postmaster(sys), host, fqdn, 0);
            case QXadd_ctUnresolved:
                return WriteBoth(local, u"Unknown", host, fqdn, 0);
            default:
                break;
        }
        const QXadd_tLocationRec* loc = nullptr;
        // The status is not tested at once, because each type below answers an unknown location
        // with its own status.
        st = FindLocationRec(handle, h.c_str(), &loc);
        if (t == QXadd_ctNetBroadcast) {
            if (st != 0) return WriteBoth(local, net_m, host, u"", QXadd_eINSUFFICIENT_DATA);
            return WriteBoth(local, kNet + bcast, host, fqdn, 0);
        }
        // Index 0 means that the location has no SMTP record. smtp is also null when the lookup
        // above gave no location.
        const QXadd_tSMTPRec* smtp = loc != nullptr && loc->SMTPLocIndex != 0
                                         ? QXadd_SMTPRecord(handle->context, loc->SMTPLocIndex)
                                         : nullptr;
        if (t == QXadd_ctBroadcast || t == QXadd_ctSharedList || t == QXadd_ctMailbox ||
            t == QXadd_ctEntry128 || t == QXadd_ctGRBroadcast) {
            if (st != 0) return WriteBoth(local, net_m, host, u"", st);
            std::u16string out_host = fqdn;
            // For a location that is not marked as not local and has an SMTP record, the plain
            // number with its SMTP prefix is preferred, at that location's FQDN. If no prefix
            // matches the mailbox, the network form below is used, still with the location's host.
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
        // A personal list can be addressed by its owner alone: the UUID in the address must be the
        // handle's user, and the host must be the location the directory gives for that user. The
        // checks run from the cheapest to the directory search.
        if (t == QXadd_ctPersonalList) {
            if (st != 0 || loc->IsLocal == kQXadd_NotLocal)
                return WriteBoth(local, net_m, host, u"", QXadd_eINVALID_ADDRESS);
            // Reported separately so that the caller learns that a user must be set. Without this
            // test a zero user would pass the comparison below against an address with a zero
            // UUID.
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
            // The list number follows the owner's mailbox, as in "1234/DL=5". The prefix is
            // therefore matched against the owner's mailbox and not against the list number; with
            // prefix "555" and no overlap the result is "5551234/DL=5".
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
            // For the own location the number comes straight from its record; for another one
            // ComposeKeypadDN is asked with an empty mailbox, which leaves just the digits that
            // reach the location.
            if (own->KTRZLocation == loc->KTRZLocation) {
                if (loc->AdrCodeType == kQXadd_CodeEsn)
                    return WriteBoth(local, kNet + bcast + Str(loc->ESN_AC1, kQXadd_EsnAcChars) + adr, host,
                                     fqdn, 0);
                // With no location digits the text would be the marker and the broadcast prefix
                // alone, which is exactly the network broadcast form. Refusing it keeps a message
                // for one location from going to the whole network; the !keyed.empty() test below
                // serves the same rule.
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

// ---------------------------------------------------------------------------
// Resolution of SMTP addresses that arrive from peers and Internet clients.

namespace {

// An empty prefix never matches. This matters for the configured postmaster name, which may be
// empty and would otherwise match each local part.
bool StartsNoCase(std::u16string_view s, std::u16string_view prefix) {
    return !prefix.empty() && s.size() >= prefix.size() &&
           qx::text::EqualsNoCase(s.substr(0, prefix.size()), prefix);
}

// True for empty text, which is why CheckNumber tests for that first.
bool AllOf(std::u16string_view s, std::u16string_view set) {
    for (char16_t c : s)
        if (set.find(c) == std::u16string_view::npos) return false;
    return true;
}

// A number that must be non-empty (55506) and of "set" (55511).
QXadd_tStatus CheckNumber(std::u16string_view n, std::u16string_view set) {
    if (n.empty()) return QXadd_eINVALID_ADDRESS;
    return AllOf(n, set) ? QXadd_eOK : QXadd_eINVALID_COMPONENT;
}

// The kind picks the branch in QXadd_ResolveSMTPAdr. kPlain and kNetwork are the two that may also
// carry a list, and the two resolved after the switch there.
enum class Kind {
    kPlain,
    kPostmaster,
    kNetwork,
    kVpim,
    kAmis,
    kVoice,
    kUnknown,
    kNetBroadcast,
    kLocBroadcast,
    kGRBroadcast,
    kLocalBroadcast
};

// Filled by ParseLocalForms, then possibly overruled by ParseBroadcastForms. For the broadcast
// kinds n holds the SMTP prefix of a location.
struct Parsed {
    Kind kind = Kind::kPlain;
    bool list = false;    // network or plain form with "/DL=" + D
    std::u16string n, d;  // number (or owner's mailbox) and list number
    std::u16string l, g;  // VPIM local and domain, or AMIS access number in g
};

// "N/DL=D": both non-empty digits.
QXadd_tStatus ParseList(std::u16string_view rest, std::size_t slash, Parsed* p) {
    // The argument slash must be the index of a "/" in rest. "1234/DL=5" has it at 4 and gives n
    // "1234" and d "5". A further slash ends up in d and fails the digit check.
    const std::u16string_view after = rest.substr(slash + 1);
    if (!StartsNoCase(after, u"DL=")) return QXadd_eINVALID_ADDRESS;
    p->n = rest.substr(0, slash);
    p->d = after.substr(3);
    QXadd_tStatus rc = CheckNumber(p->n, u"0123456789");
    if (rc == 0) rc = CheckNumber(p->d, u"0123456789");
    p->list = true;
    return rc;
}

// The forms of a local part addressed to this server or its GR partner.
QXadd_tStatus ParseLocalForms(const std::u16string& lp, const std::u16string& postmaster, bool keep,
                              Parsed* p) {
    constexpr std::u16string_view kNetForm = u"X-DRAVIK-NET=";
    // The marked forms are tried before the plain one, because they hold characters that the plain
    // branch would reject or misread, such as the slash in VPIM= and AMIS=.
    if (StartsNoCase(lp, kNetForm)) {
        p->kind = Kind::kNetwork;
        const std::u16string_view rest = std::u16string_view(lp).substr(kNetForm.size());
        const std::size_t slash = rest.find(u'/');
        if (slash != std::u16string_view::npos) return ParseList(rest, slash, p);
        p->n = rest;
        return CheckNumber(p->n, u"0123456789");
    }
    if (StartsNoCase(lp, u"VPIM=")) {
        p->kind = Kind::kVpim;
        const std::u16string_view rest = std::u16string_view(lp).substr(5);
        // The domain holds no "/", the local part may.
        const std::size_t slash = rest.rfind(u'/');
        // Splitting at the last slash, "VPIM=a/b/example.org" gives l "a/b" and g "example.org".
        if (slash == std::u16string_view::npos) return QXadd_eINVALID_ADDRESS;
        p->l = rest.substr(0, slash);
        p->g = rest.substr(slash + 1);
        if (p->l.empty() || p->g.empty()) return QXadd_eINVALID_ADDRESS;
        // A quoted local part may carry an "@", which no e address holds.
        return p->l.find(u'@') == std::u16string::npos ? QXadd_eOK : QXadd_eINVALID_COMPONENT;
    }
    if (StartsNoCase(lp, u"AMIS=")) {
        p->kind = Kind::kAmis;
        const std::u16string_view rest = std::u16string_view(lp).substr(5);
        const std::size_t slash = rest.find(u'/');
        if (slash == std::u16string_view::npos) return QXadd_eINVALID_ADDRESS;
        p->n = rest.substr(0, slash);
        QXadd_tStatus rc = CheckNumber(p->n, u"0123456789");
        if (rc != 0) return rc;
        const std::u16string_view after = rest.substr(slash + 1);
        if (!StartsNoCase(after, u"SAN=")) return QXadd_eINVALID_ADDRESS;
        p->g = after.substr(4);
        return CheckNumber(p->g, kDialSet);
    }
    const bool voice = StartsNoCase(lp, u"VOICE=");
    // Both markers yield the same kind, so the difference between voice and fax is not kept. The
    // offsets 6 and 4 are the lengths of the two markers.
    if (voice || StartsNoCase(lp, u"FAX=")) {
        p->kind = Kind::kVoice;
        p->n = lp.substr(voice ? 6 : 4);
        return CheckNumber(p->n, kDialSet);
    }
    if (qx::text::EqualsNoCase(lp, u"Unknown")) {
        p->kind = Kind::kUnknown;
        return QXadd_eOK;
    }
    // Just the beginning is compared, so "postmaster-x" counts too. With keep set the text stays
    // plain and goes to the resolver instead of becoming the system address.
    if (StartsNoCase(lp, u"Postmaster") || StartsNoCase(lp, postmaster)) {
        p->kind = keep ? Kind::kPlain : Kind::kPostmaster;
        return QXadd_eOK;
    }
    p->kind = Kind::kPlain;
    // At this server or its partner a slash in a plain local part can only introduce a list, so
    // "ann/b" is refused. Foreign hosts do not pass through here and may use slashes.
    const std::size_t slash = lp.find(u'/');
    if (slash != std::u16string::npos) return ParseList(lp, slash, p);
    return QXadd_eOK;
}

// The broadcast forms, read whatever the host.
QXadd_tStatus ParseBroadcastForms(const std::u16string& lp, Parsed* p) {
    // Runs after ParseLocalForms and overrides the kind found there. The offsets 13 and 6 are the
    // lengths of the two markers, dots included.
    if (StartsNoCase(lp, u"netwidebcast.") || StartsNoCase(lp, u"bcast.")) {
        const bool net = StartsNoCase(lp, u"netwidebcast.");
        p->kind = net ? Kind::kNetBroadcast : Kind::kLocBroadcast;
        p->list = false;
        p->n = lp.substr(net ? 13 : 6);
        return CheckNumber(p->n, u"0123456789");
    }
    // Text after these words is ignored, because just the beginning is compared.
    if (StartsNoCase(lp, u"grbcast")) p->kind = Kind::kGRBroadcast;
    if (StartsNoCase(lp, u"lbcast")) p->kind = Kind::kLocalBroadcast;
    if (p->kind == Kind::kGRBroadcast || p->kind == Kind::kLocalBroadcast) p->list = false;
    return QXadd_eOK;
}

// Compares the users behind two addresses. A missing UUID or an all-zero one never counts as
// equal, so two addresses without a real user do not match. Testing ba for zero is enough, as bb
// has to equal it.
bool SameUser(const QXadd_tAddress* a, const QXadd_tAddress* b) {
    UUID ua{}, ub{};
    if (QXadd_GetUuidFromAdr(a, &ua) != 0 || QXadd_GetUuidFromAdr(b, &ub) != 0) return false;
    std::uint8_t ba[16], bb[16];
    UuidToBytes(ua, ba);
    UuidToBytes(ub, bb);
    bool nil = true;
    for (std::uint8_t x : ba) nil = nil && x == 0;
    return !nil && std::memcmp(ba, bb, sizeof(ba)) == 0;
}

}  // namespace

// Splits "local@host" and removes the quoting of the local part. A text without "@" succeeds with
// has_at false, and the caller decides whether that is acceptable. On failure the outputs may
// already be partly filled.
QXadd_tStatus SplitSmtpAddress(std::u16string_view text, std::u16string* local, std::u16string* host,
                               bool* has_at) {
    local->clear();
    host->clear();
    *has_at = false;
    if (text.empty()) return QXadd_eINVALID_ADDRESS;
    std::size_t from = 0;
    if (text[0] == u'"') {
        // A quoted local part may hold "@"; the host follows its closing quote.
        for (std::size_t i = 1; i < text.size(); ++i) {
            // An escaped character is skipped, so an escaped quote does not end the quoted part.
            if (text[i] == u'\\' && i + 1 < text.size()) {
                ++i;
            } else if (text[i] == u'"') {
                // For "a@b"@host, with its quotes, the closing quote is at index 4, so the search
                // starts at 5 and finds the second "@". If no closing quote exists, from stays 0
                // and the first "@" counts.
                from = i + 1;
                break;
            }
        }
    }
    const std::size_t at = text.find(u'@', from);
    std::u16string_view lp = text.substr(0, at);
    if (at != std::u16string_view::npos) {
        *has_at = true;
        *host = text.substr(at + 1);
    }
    if (lp.empty()) return QXadd_eINVALID_ADDRESS;
    // The bar separates components inside a stored address, as in the "|l" added for location
    // broadcasts, so it must not arrive within the text.
    if (lp.find(u'|') != std::u16string_view::npos) return QXadd_eINVALID_COMPONENT;
    // The length test keeps a lone quote from serving as both the opening and the closing one.
    if (lp.size() >= 2 && lp.front() == u'"' && lp.back() == u'"') {
        lp = lp.substr(1, lp.size() - 2);
        for (std::size_t i = 0; i < lp.size(); ++i) {
            // A backslash gives way to the character after it; one at the very end is kept as it
            // is.
            if (lp[i] == u'\\' && i + 1 < lp.size()) ++i;
            local->push_back(lp[i]);
        }
        if (local->empty()) return QXadd_eINVALID_ADDRESS;
    } else {
        *local = lp;
    }
    if (!*has_at) return QXadd_eOK;
    if (host->empty()) return QXadd_eINVALID_ADDRESS;
    return host->find_first_of(u"@|") == std::u16string::npos ? QXadd_eOK : QXadd_eINVALID_COMPONENT;
}

// Resolves a mail address into a stored address whose type is among the bits of mask. Once the
// length is accepted, address and type are always filled, on failure with "e" plus the text and
// the SMTP type, so callers must look at the status. A nonzero keep prefers the plain resolver's
// result even if its status is a failure or its type is outside mask.
QXadd_tStatus QXadd_ResolveSMTPAdr(QXadd_tHandle* handle, const char16_t* smtp, std::uint32_t mask,
                                   std::uint32_t shortcut, QXadd_tAddress* address, std::uint32_t* type,
                                   int* local_host, int keep) {
    if (handle == nullptr || handle->context == nullptr) return QXadd_eINVALID_HANDLE;
    if (smtp == nullptr || address == nullptr || type == nullptr) return QXadd_eBAD_PARAMETER;
    if (local_host != nullptr) *local_host = 0;
    const std::size_t n = qx::text::LengthBounded(smtp, kQXadd_AddressChars);
    // The fallback "e" + text must fit, or there is nothing to store.
    if (n + 1 > kQXadd_AddressChars) {
        address[0] = 0;
        *type = 0;
        return QXadd_eBUFFER_SIZE;
    }
    const std::u16string text(smtp, n);
    const std::u16string fallback = u"e" + text;
    // Stores the fallback and passes the status on, so that each failing return gives the same
    // outputs.
    auto fail = [&](QXadd_tStatus rc) {
        qx::text::CopyBounded(address, kQXadd_AddressUnits, fallback);
        *type = QXadd_ctSMTP;
        return rc;
    };
    // From here on the outputs hold the fallback, until the copy at the end replaces it.
    fail(0);
    try {
        std::uint32_t partner_id = 0;
        char16_t partner[kQXadd_GRNameChars] = {};
        // Unknown is not "no partner": a partner's address must not come back as foreign.
        if (QXadd_tStatus grc = QXadd_GetGrPartnerInfo(handle, &partner_id, partner); grc != 0)
            return fail(grc);
        std::u16string lp, host;
        bool has_at = false;
        QXadd_tStatus rc = SplitSmtpAddress(text, &lp, &host, &has_at);
        if (rc != 0) return fail(rc);
        // First lock: the host and the postmaster name.
        bool local = false, gr = false;
        std::u16string postmaster;
        // Just copies and flags leave this lock. The records may change before the second lock, so
        // the system record is fetched again there.
        rc = UnderReadLock(handle, [&]() -> QXadd_tStatus {
            const QXadd_tSystemInfoRec* sys = QXadd_SystemInfo(handle->context);
            if (sys == nullptr) return QXadd_eFAILED;
            postmaster = Str(sys->PostmasterName, kQXadd_NameChars);
            if (has_at) {
                local = qx::text::EqualsNoCase(host, Str(sys->FQDN, kQXadd_NameChars));
                // The partner counts only if one is configured, and this server's own name takes
                // precedence.
                gr = !local && partner_id != 0 &&
                     qx::text::EqualsNoCase(host, Str(partner, kQXadd_GRNameChars));
            }
            return QXadd_eOK;
        });
        if (rc != 0) return fail(rc);
        if (local_host != nullptr) *local_host = local ? 1 : 0;
        Parsed p;
        const bool pm_prefix = StartsNoCase(lp, u"Postmaster") || StartsNoCase(lp, postmaster);
        if (!has_at) {
            // Without a host just the postmaster is accepted, and it is treated as local whatever
            // keep says.
            if (!pm_prefix) return fail(QXadd_eINVALID_ADDRESS);
            p.kind = Kind::kPostmaster;
            local = true;
            if (local_host != nullptr) *local_host = 1;
        } else if (local || gr) {
            rc = ParseLocalForms(lp, postmaster, keep != 0, &p);
            if (rc != 0) return fail(rc);
        } else if (pm_prefix) {
            p.kind = keep != 0 ? Kind::kPlain : Kind::kPostmaster;
        }
        rc = ParseBroadcastForms(lp, &p);
        if (rc != 0) return fail(rc);

        // Second lock: the resolution.
        QXadd_tAddress built[kQXadd_AddressUnits] = {};
        std::uint32_t built_type = 0;
        bool kept = false;  // a plain resolution kept whatever its status
        rc = UnderReadLock(handle, [&]() -> QXadd_tStatus {
            const QXadd_tLocationRec* own = nullptr;
            QXadd_tStatus st = FindLocationRec(handle, handle->location, &own);
            if (st != 0) return st;
            const QXadd_tSystemInfoRec* sys = QXadd_SystemInfo(handle->context);
            const QXadd_tLocationRec* prime = QXadd_LocationRecord(handle->context, 1);
            if (sys == nullptr || prime == nullptr) return QXadd_eFAILED;
            // Stores a finished address with its type. Text that does not fit is an error and not
            // a shortened address.
            auto put = [&](const std::u16string& adr, std::uint32_t t) -> QXadd_tStatus {
                if (!qx::text::CopyBounded(built, kQXadd_AddressUnits, adr)) return QXadd_eBUFFER_SIZE;
                built_type = t;
                return QXadd_eOK;
            };
            auto needs = [&](std::uint32_t bits) { return (mask & bits) != 0; };
            switch (p.kind) {
                case Kind::kGRBroadcast:
                    return needs(QXadd_ctGRBroadcast) ? put(u"z@2", QXadd_ctGRBroadcast)
                                                      : QXadd_eTYPE_NOT_MATCH;
                case Kind::kLocalBroadcast:
                    return needs(QXadd_ctBroadcast) ? put(u"b@2", QXadd_ctBroadcast) : QXadd_eTYPE_NOT_MATCH;
                case Kind::kLocBroadcast:
                case Kind::kNetBroadcast: {
                    const bool loc_kind = p.kind == Kind::kLocBroadcast;
                    if (!needs(loc_kind ? QXadd_ctLocBroadcast : QXadd_ctNetBroadcast))
                        return QXadd_eTYPE_NOT_MATCH;
                    const QXadd_tLocationRec* at = nullptr;
                    if (FindSmtpPrefixLocation(handle, p.n.c_str(), &at) != 0 || at == nullptr)
                        return QXadd_eNOT_FOUND;
                    // For location 7 with LocSN "44" this gives "o@7|l44", or "n@7" for the
                    // network broadcast. An empty LocSN adds no component.
                    std::u16string adr = (loc_kind ? u"o@" : u"n@") + qx::text::FormatUInt(at->KTRZLocation);
                    const std::u16string sn = Str(at->LocSN, kQXadd_CodeChars);
                    if (loc_kind && !sn.empty()) adr += u"|l" + sn;
                    return put(adr, loc_kind ? QXadd_ctLocBroadcast : QXadd_ctNetBroadcast);
                }
                case Kind::kPostmaster:
                    if (!needs(QXadd_ctSystem)) return QXadd_eTYPE_NOT_MATCH;
                    return put(u"s@" + qx::text::FormatUInt(prime->KTRZLocation), QXadd_ctSystem);
                case Kind::kUnknown:
                    return needs(QXadd_ctUnresolved) ? put(u"u", QXadd_ctUnresolved) : QXadd_eTYPE_NOT_MATCH;
                case Kind::kVoice:
                    // Either number type is enough to go on; the whole mask is passed along so
                    // that DN_To_DTT_Adr can tell which was asked for.
                    if (!needs(QXadd_ctDialPlanDN | QXadd_ctExternalDN)) return QXadd_eTYPE_NOT_MATCH;
                    return DN_To_DTT_Adr(handle, prime, p.n.c_str(), mask, &built_type, built);
                case Kind::kAmis:
                    if (!needs(QXadd_ctAMIS)) return QXadd_eTYPE_NOT_MATCH;
                    return put(u"a" + p.n + u"@" + p.g, QXadd_ctAMIS);
                case Kind::kVpim:
                    if (!needs(QXadd_ctSMTP)) return QXadd_eTYPE_NOT_MATCH;
                    return put(u"e" + p.l + u"@" + p.g, QXadd_ctSMTP);
                default:
                    break;
            }
            // The owner's mailbox is resolved first, then the list. MakePDLAdr is given the list
            // number without the owner, so SameUser is what ties the list to the mailbox named in
            // the address.
            if (p.list) {
                if (!needs(QXadd_ctPersonalList)) return QXadd_eTYPE_NOT_MATCH;
                const bool net = p.kind == Kind::kNetwork;
                QXadd_tAddress owner[kQXadd_AddressUnits] = {};
                std::uint32_t owner_type = 0;
                st = net ? MakeAdrFromKeypadString(handle, p.n.c_str(), own, QXadd_ctMailbox, shortcut != 0,
                                                   &owner_type, owner)
                         : MakeSmtpAdrFromParts(handle, (p.n + u"@" + host).c_str(), false, false,
                                                &owner_type, owner);
                if (owner_type != QXadd_ctMailbox) return QXadd_eNOT_FOUND;
                // Maps helper statuses to those reported for a list. In the network form
                // everything becomes "not found" except a missing user and, for the list step, a
                // type mismatch; in the plain form just the fake address status is changed.
                auto mend = [&](QXadd_tStatus s, bool pdl) -> QXadd_tStatus {
                    if (net)
                        return s == QXadd_eSET_UUID || (pdl && s == QXadd_eTYPE_NOT_MATCH) ? s
                                                                                           : QXadd_eNOT_FOUND;
                    return s == QXadd_eFAKE_ADDRESS ? QXadd_eNOT_FOUND : s;
                };
                if (st != 0) return mend(st, false);
                st = MakePDLAdr(handle, p.d.c_str(), false, &built_type, built);
                if (st != 0) return mend(st, true);
                return SameUser(owner, built) ? QXadd_eOK : QXadd_eNOT_FOUND;
            }
            if (p.kind == Kind::kNetwork) {
                const std::u16string bcast = Str(sys->NetwkBcastPfx, kQXadd_CodeChars);
                std::uint32_t reduced = mask & 8792;
                bool flag = shortcut != 0;
                // A number that begins with the broadcast prefix is narrowed to one broadcast type
                // by its length. With prefix "99", "99" itself is the network broadcast and
                // "995551" a location broadcast. An empty prefix is skipped, since each number
                // would begin with it.
                if (!bcast.empty() && p.n.compare(0, bcast.size(), bcast) == 0) {
                    reduced =
                        mask & (p.n.size() <= bcast.size() ? QXadd_ctNetBroadcast : QXadd_ctLocBroadcast);
                    flag = false;
                }
                // Nothing the caller wants is left, so no lookup is made.
                if (reduced == 0) return QXadd_eTYPE_NOT_MATCH;
                st = MakeAdrFromKeypadString(handle, p.n.c_str(), own, reduced, flag, &built_type, built);
                if (st == 0 || st == QXadd_eSET_UUID || st == QXadd_eTYPE_NOT_MATCH) return st;
                return QXadd_eNOT_FOUND;
            }
            // Plain: the resolver reads the text as it came, or the unquoted
            // digits of a quoted local part.
            std::u16string given = text;
            // "1234"@host, with its quotes, is passed on as 1234@host, so that quoted digits are
            // still read as a number. Other quoted text keeps its quotes.
            if (text[0] == u'"' && AllOf(lp, u"0123456789+")) given = has_at ? lp + u"@" + host : lp;
            st = MakeSmtpAdrFromParts(handle, given.c_str(), shortcut != 0, false, &built_type, built);
            // With keep set the result skips the mask test below, and kept tells the code after
            // the lock to accept it despite a failure status.
            if (keep != 0 && built[0] != 0) {
                kept = true;
                return st;
            }
            // An SMTP result for this server's own host means that no local recipient was found,
            // so it does not count as success.
            if (st == 0 && (built_type & mask) != 0 && !(built_type == QXadd_ctSMTP && local)) return 0;
            // Emptying built discards a result of an unwanted type, so the caller gets the
            // fallback.
            built[0] = 0;
            return st == QXadd_eFAKE_ADDRESS || local ? QXadd_eNOT_FOUND : QXadd_eTYPE_NOT_MATCH;
        });
        if (rc == 0 && built[0] == 0) return fail(QXadd_eNOT_FOUND);  // nothing made
        // A failure status normally discards the address; kept is the one exception, and then rc
        // is returned beside the stored result.
        if (built[0] == 0 || (rc != 0 && !kept)) return fail(rc);
        qx::text::CopyBounded(address, kQXadd_AddressUnits, built);
        *type = built_type;
        return rc;
    } catch (...) {
        // Exceptions stop here and become a status, with the fallback stored as for other
        // failures.
        return fail(QXadd_eFAILED);
    }
}

// Tells whether a location is on the GR partner server. Of the address just the type is used,
// which must be exactly a mailbox; the decision rests on location. The type is tested before
// location, so a wrong type is reported even when location is null.
QXadd_tStatus QXadd_ValidateGRAddress(QXadd_tHandle* handle, const QXadd_tAddress* address,
                                      const char16_t* location) {
    if (handle == nullptr || handle->context == nullptr) return QXadd_eINVALID_HANDLE;
    if (address == nullptr) return QXadd_eFAILED;
    std::uint32_t type = 0;
    QXadd_tStatus rc = QXadd_GetType(address, &type);
    if (rc != 0) return rc;
    if (type != QXadd_ctMailbox) return QXadd_eTYPE_NOT_MATCH;
    if (location == nullptr) return QXadd_eFAILED;
    std::uint32_t server = 0;
    rc = UnderReadLock(handle, [&]() -> QXadd_tStatus {
        const QXadd_tLocationRec* loc = nullptr;
        if (FindLocationRec(handle, location, &loc) != 0 || loc == nullptr) return QXadd_eFAILED;
        // The id is copied out under the lock, because the record is not used after it is
        // released.
        server = loc->ServerID;
        return QXadd_eOK;
    });
    if (rc != 0) return rc;
    std::uint32_t partner = 0;
    try {
        // The name is not needed here, so null is passed for it. An exception is turned into a
        // status, and a failed query is returned as such instead of being taken for "no partner".
        rc = QXadd_GetGrPartnerInfo(handle, &partner, nullptr);
    } catch (...) {
        rc = QXadd_eFAILED;
    }
    if (rc != 0) return rc;
    // Without a configured partner no location is the partner's.
    return partner != 0 && partner == server ? QXadd_eOK : QXadd_eNOT_FOUND;
}
