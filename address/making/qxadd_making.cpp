/*
 * Builds address strings from directory records and checks given addresses against the directory.
 * An address is a type letter, a number, "@" and a location, followed by components that each
 * start with "|" and a letter. QXadd_ValidateAddress splits an address and picks the check for its
 * type; for mailboxes, shared lists and broadcasts MakeMailboxAdr searches the entry and hands a
 * filled record to MakeaddressfromDR, which writes the text. QXadd_MakeAddressFromDR enters at
 * that last step with a record from its caller. Both public functions work inside UnderReadLock,
 * because the location records they find are used by pointer until the end.
 */
#include "address/making/qxadd_making.h"

#include <cstring>
#include <string>
#include <vector>

#include "address/making/making_session.h"
#include "address/making/qxadd_delivery.h"
#include "address/making/qxadd_pdl.h"
#include "address/nad/deca_tree.h"
#include "address/nad/nad_lock.h"
#include "address/qxadd_fault.h"
#include "directory/client/ldap_client.h"
#include "platform/text/text.h"
#include "platform/uuid/uuid.h"

namespace {

using qx::address::making::kDialSet;
using qx::address::making::kDigits;
using qx::address::making::UnderReadLock;
using Session = qx::address::making::DirSession;
using qx::address::making::ReadNumber;
using qx::address::making::ReadText;

using qx::address::NadToken;

// Reads at most units - 1 characters, so a field without a terminator is not overrun. The size
// must be at least 1, since 0 would wrap round to a huge bound.
std::u16string Str(const char16_t* text, std::size_t units) {
    return std::u16string(text, qx::text::LengthBounded(text, units - 1));
}

// A directory text as a component value: no "|" in it.
std::u16string Value(const char16_t* text, std::size_t units) {
    // A "|" inside a name would start a new component: "Ann|i9" would read as a name and a
    // customer number, and becomes "Anni9" instead.
    std::u16string v;
    for (char16_t c : Str(text, units))
        if (c != u'|') v.push_back(c);
    return v;
}

bool Digits(std::u16string_view s) {
    // Empty is not a number, so callers need no separate test for a missing component. Length and
    // value are not limited here; a caller that needs a range has to parse the text.
    if (s.empty()) return false;
    for (char16_t c : s)
        if (c < u'0' || c > u'9') return false;
    return true;
}

// An empty text passes, so the callers test for emptiness first.
bool AllOf(std::u16string_view s, std::u16string_view set) {
    for (char16_t c : s)
        if (set.find(c) == std::u16string_view::npos) return false;
    return true;
}

// On success it hands back the status it was given, so a caller can deliver a text together with
// an error such as QXadd_eFAKE_ADDRESS. A text that does not fit replaces that status with
// QXadd_eBUFFER_SIZE and leaves the output empty.
QXadd_tStatus Write(QXadd_tAddress* out, const std::u16string& text, QXadd_tStatus rc) {
    if (!qx::text::CopyBounded(out, kQXadd_AddressUnits, text)) {
        out[0] = 0;
        return QXadd_eBUFFER_SIZE;
    }
    return rc;
}

QXadd_tStatus Report(const char* function, const std::u16string& text) {
    // Returns what the fault report gives back for QXadd_eFAILED, so that callers can report and
    // leave in one statement.
    return QXadd_FaultReport(function, qx::text::ToUtf8(text).c_str(), QXadd_kFaultEvent, QXadd_eFAILED);
}

// The fallback form "m" + mailbox + "@" + location.
QXadd_tStatus Fallback(const std::u16string& mailbox, const std::u16string& location, std::uint32_t* type,
                       QXadd_tAddress* address, QXadd_tStatus rc) {
    *type = QXadd_ctMailbox;
    const QXadd_tStatus w = Write(address, u"m" + mailbox + u"@" + location, rc);
    return w;
}

}  // namespace

// The result is a set of bits. Entry types 8, 16, 32 and 40 give two of them when there is a
// callback number; 1024 gives the mailbox bit even then. An unknown entry type gives 0, which
// callers treat as no match.
std::uint32_t EntryTypeToAdrTypes(std::uint32_t entry_type, const char16_t* callback_dn) {
    switch (entry_type) {
        case 8:
        case 16:
        case 32:
        case 40:
            return QXadd_ctMailbox |
                   (callback_dn != nullptr && callback_dn[0] != 0 ? std::uint32_t{QXadd_ctDialPlanDN} : 0u);
        case 64:
            return QXadd_ctDialPlanDN;
        case 128:
            return QXadd_ctEntry128;
        case 256:
            return QXadd_ctSharedList;
        case 512:
            return QXadd_ctBroadcast;
        case 1024:
            return QXadd_ctMailbox;
        case 16384:
            return QXadd_ctGRBroadcast;
        default:
            return 0;
    }
}

QXadd_tStatus MakeaddressfromDR(const QXadd_tHandle* handle, std::uint32_t type, const QXadd_tDirRecord* rec,
                                const QXadd_tLocationRec* loc, std::uint32_t* out_type,
                                QXadd_tAddress* address) {
    (void)handle;
    *out_type = 0;
    // Compared for equality and not as bits, so callers have to narrow a mask to one type before
    // they call.
    if (type != QXadd_ctMailbox && type != QXadd_ctBroadcast && type != QXadd_ctGRBroadcast &&
        type != QXadd_ctEntry128 && type != QXadd_ctSharedList && type != QXadd_ctDialPlanDN)
        return QXadd_eTYPE_NOT_MATCH;
    const std::u16string location = Value(rec->location, std::size(rec->location));
    const std::u16string mailbox = Value(rec->mailbox, std::size(rec->mailbox));
    std::u16string text;
    if (type == QXadd_ctDialPlanDN) {
        const std::u16string callback = Value(rec->callback_dn, std::size(rec->callback_dn));
        if (callback.empty()) {
            // The fallback at the location's number; without its record, the record's own location.
            const std::u16string at = loc != nullptr ? qx::text::FormatUInt(loc->KTRZLocation) : location;
            // With mailbox 100 and location 12 this writes "m100@12" and sets the mailbox type,
            // but the status still says that the requested type could not be made.
            return Fallback(mailbox, at, out_type, address, QXadd_eTYPE_NOT_MATCH);
        }
        text = u"i" + callback;
    } else {
        if (mailbox.empty()) {
            // The text "m@" with the location is left for the caller, while the type stays 0 and
            // the status is an error.
            Write(address, u"m@" + location, 0);
            return QXadd_eTYPE_NOT_MATCH;
        }
        text = std::u16string(1, QXadd_LetterOfType(type)) + mailbox;
    }
    text += u"@" + location;
    // People carry surname and given name, lists and broadcasts carry a title. QXadd_ctEntry128
    // matches neither branch and gets no name.
    if (type == QXadd_ctMailbox || type == QXadd_ctDialPlanDN) {
        const std::u16string s = Value(rec->surname, std::size(rec->surname));
        const std::u16string g = Value(rec->given_name, std::size(rec->given_name));
        if (!s.empty()) text += u"|s" + s;
        if (!g.empty()) text += u"|g" + g;
    } else if (type == QXadd_ctBroadcast || type == QXadd_ctSharedList || type == QXadd_ctGRBroadcast) {
        const std::u16string t = Value(rec->entry_name, std::size(rec->entry_name));
        if (!t.empty()) text += u"|t" + t;
    }
    const std::u16string path = Value(rec->spoken_name_path, std::size(rec->spoken_name_path));
    // Both are required: a path without the recorded flag is left out, and so is a flag without a
    // path.
    if (rec->spoken_name_recorded != 0 && !path.empty()) text += u"|m" + path;
    if (loc != nullptr) {
        const std::u16string sn = Value(loc->LocSN, kQXadd_CodeChars);
        if (!sn.empty()) text += u"|l" + sn;
    }
    text += rec->dn_auto_logon != 0 ? u"|a1" : u"|a0";
    if (type == QXadd_ctSharedList) {
        // The record does not say what kind of list it is or whether it has members, so a shared
        // list takes a search of its own, keyed by mailbox_id and not by the mailbox number.
        const std::u16string filter =
            u"(&(objectclass=SHAREDDISTRLIST)(sdlid=" + qx::text::FormatUInt(rec->mailbox_id) + u"))";
        Session s;
        if (!s.Connect()) return Report("MakeaddressfromDR", u"LDAP connect failed for CDL");
        const char16_t* attrs[] = {u"sdlmemberid", u"sdltype", nullptr};
        // Finding no list counts as a failure here, the same as a search that did not run.
        if (!s.Search(filter, attrs) || s.Count() == 0)
            return Report("MakeaddressfromDR - LDAP search failed for CDL", filter);
        // A list with a nonzero sdltype is marked "|c1" without a look at its members; the member
        // count matters for the other kind alone.
        if (ReadNumber(&s.result, u"sdltype") != 0) {
            text += u"|c1";
        } else {
            std::uint32_t members = 0;
            if (s.result.GetValuecount(u"sdlmemberid", &members) != kLDAPClientOk)
                return Report("MakeaddressfromDR - LDAP search failed for CDL", filter);
            // The text ends before the "|c", "|u" and "|i" parts, and the status is QXadd_eOK with
            // type 0. QXadd_ValidateAddress sees that 0 differs from the type it asked for and
            // rejects the address, unless it is rewriting a mailbox address in mode
            // kQXadd_ValidateRewriteAny.
            if (members == 0) return Write(address, text, QXadd_eOK);  // a list without members: no type
            text += u"|c0";
        }
    }
    text += u"|u" + UuidTextOfBytes(rec->user_id);
    text += u"|i" + qx::text::FormatUInt(rec->customer_id);
    const QXadd_tStatus rc = Write(address, text, QXadd_eOK);
    // The type is set once the text is known to fit, so a buffer error leaves it at 0.
    if (rc == 0) *out_type = type;
    return rc;
}

// Searches the entry behind a mailbox number and builds the address for the one type in mask that
// fits it. It takes no lock itself: loc must stay valid through the directory search, which
// QXadd_ValidateAddress ensures by calling from inside UnderReadLock.
QXadd_tStatus MakeMailboxAdr(const QXadd_tHandle* handle, const QXadd_tLocationRec* loc,
                             const char16_t* mailbox, std::uint32_t mask, std::uint32_t* type,
                             QXadd_tAddress* address) {
    *type = 0;
    // A null mailbox becomes an empty text, which Digits then refuses.
    const std::u16string m = mailbox != nullptr ? Str(mailbox, kQXadd_AddressUnits) : std::u16string();
    if (!Digits(m) || loc == nullptr) return QXadd_eINVALID_ADDRESS;
    // The location in the filter and in the address comes from the record's number, not from the
    // caller's text.
    const std::u16string location = qx::text::FormatUInt(loc->KTRZLocation);
    const std::u16string filter =
        u"(&(objectclass=QUORVANEENTRY)(customerid=" + qx::text::FormatUInt(handle->customer) +
        u")(locationid=" + EscapeFilterValue(location) + u")(usermailboxnum=" + EscapeFilterValue(m) + u"))";
    Session s;
    if (!s.Connect()) return Report("MakeMailboxAdr", u"LDAP Connect failed.");
    const char16_t* attrs[] = {
        u"entrytype",          u"entryname",      u"usercallbackdn", u"givenname", u"surname",
        u"spokennamerecorded", u"spokennamepath", u"userid",         u"mailboxid", nullptr};
    if (!s.Search(filter, attrs)) return Report("MakeMailboxAdr - LDAP Search failed.", filter);
    const std::u16string own = Str(handle->location, kQXadd_LocationChars);
    if (s.Count() != 1) {
        if (loc->IsLocal == kQXadd_Local) return Fallback(m, own, type, address, QXadd_eFAKE_ADDRESS);
        std::u16string text = u"m" + m + u"@" + location;
        const std::u16string sn = Value(loc->LocSN, kQXadd_CodeChars);
        if (!sn.empty()) text += u"|l" + sn;
        *type = QXadd_ctMailbox;
        return Write(address, text, QXadd_eOK);
    }
    // Zeroed first, so fields that are not filled below, such as dn_auto_logon, read as 0 or
    // empty.
    QXadd_tDirRecord rec{};
    rec.mailbox_id = ReadNumber(&s.result, u"mailboxid");
    s.result.GetValue(u"userid", rec.user_id, sizeof(rec.user_id));
    rec.customer_id = handle->customer;
    rec.entry_type = ReadNumber(&s.result, u"entrytype");
    ReadText(&s.result, u"entryname", rec.entry_name, std::size(rec.entry_name), 64);
    ReadText(&s.result, u"surname", rec.surname, std::size(rec.surname), 63);
    ReadText(&s.result, u"givenname", rec.given_name, std::size(rec.given_name), 63);
    ReadText(&s.result, u"spokennamepath", rec.spoken_name_path, std::size(rec.spoken_name_path), 30);
    rec.spoken_name_recorded = ReadNumber(&s.result, u"spokennamerecorded");
    ReadText(&s.result, u"usercallbackdn", rec.callback_dn, std::size(rec.callback_dn), 30);
    qx::text::CopyBounded(rec.location, std::size(rec.location), location);
    qx::text::CopyBounded(rec.mailbox, std::size(rec.mailbox), std::u16string_view(m).substr(0, 33));
    // The entry's own type selects one bit, and the mask decides whether the caller accepts it.
    // Entry type 256 gives the shared list if that bit is in the mask; 512 with a mask for
    // mailboxes and shared lists gives 0. Entry type 64 has no case, so it ends as a mismatch too.
    std::uint32_t pick = 0;
    switch (rec.entry_type) {
        case 16384:
            pick = mask & QXadd_ctGRBroadcast;
            break;
        case 256:
            pick = mask & QXadd_ctSharedList;
            break;
        case 512:
            pick = mask & QXadd_ctBroadcast;
            break;
        case 128:
            pick = mask & QXadd_ctEntry128;
            break;
        case 8:
        case 16:
        case 32:
        case 40:
        case 1024:
            pick = mask & QXadd_ctMailbox;
            break;
        default:
            break;
    }
    // The record holds its own copies by now, so the result can go. For a shared list the next
    // call opens a second session while this one is still in scope.
    s.result.ClearResult();
    if (pick == 0) return Fallback(m, own, type, address, QXadd_eTYPE_NOT_MATCH);
    return MakeaddressfromDR(handle, pick, &rec, loc, type, address);
}

QXadd_tStatus QXadd_MakeAddressFromDR(QXadd_tHandle* handle, const QXadd_tDirRecord* rec,
                                      std::uint32_t requested, QXadd_tAddress* address, std::uint32_t* type) {
    if (handle == nullptr || handle->context == nullptr) return QXadd_eINVALID_HANDLE;
    if (rec == nullptr || address == nullptr || type == nullptr) return QXadd_eBAD_PARAMETER;
    *type = 0;
    address[0] = 0;
    if (rec->location[0] == 0) return QXadd_eNO_LOCATION;
    return UnderReadLock(handle, [&]() -> QXadd_tStatus {
        const std::u16string location = Str(rec->location, std::size(rec->location));
        const QXadd_tLocationRec* loc = nullptr;
        // An unknown location is no error. MakeaddressfromDR then uses the record's location text
        // and leaves out the "|l" component.
        if (FindLocationRec(handle, location.c_str(), &loc) != 0) loc = nullptr;
        std::uint32_t use = 0;
        if (requested == QXadd_ctUnresolved) {
            switch (rec->entry_type) {
                case 8:
                case 16:
                case 32:
                case 40:
                case 1024:
                    use = QXadd_ctMailbox;
                    break;
                default:
                    // The null callback keeps the answer to a single type, which MakeaddressfromDR
                    // requires.
                    use = EntryTypeToAdrTypes(rec->entry_type, nullptr);
                    break;
            }
        } else if (requested == QXadd_ctBroadcast || requested == QXadd_ctSharedList ||
                   requested == QXadd_ctMailbox || requested == QXadd_ctDialPlanDN ||
                   requested == QXadd_ctEntry128 || requested == QXadd_ctGRBroadcast) {
            // A requested type must be one that the record can provide: entry type 8 with callback
            // 5551234 at location 12 can become "i5551234@12", but without a callback a request
            // for QXadd_ctDialPlanDN leaves use at 0.
            if ((EntryTypeToAdrTypes(rec->entry_type, rec->callback_dn) & requested) != 0) use = requested;
        }
        if (use == 0) return QXadd_eTYPE_NOT_MATCH;
        return MakeaddressfromDR(handle, use, rec, loc, type, address);
    });
}

namespace {

// Type i: the user of the extension number at the location, when there is one,
// must be a telephone-only entry.
QXadd_tStatus ValidatePhoneOnNetAdr(const QXadd_tHandle* handle, std::uint32_t mode, const std::u16string& m,
                                    const std::u16string& h) {
    if (!Digits(m) || !Digits(h)) return QXadd_eINVALID_ADDRESS;
    const QXadd_tLocationRec* loc = nullptr;
    if (FindLocationRec(handle, h.c_str(), &loc) != 0) return QXadd_eINVALID_ADDRESS;
    // This mode ends before the directory is asked, so it vouches for the form and the location
    // but not for who owns the number.
    if (mode == kQXadd_ValidateCheck) return QXadd_eOK;
    const std::u16string filter = u"(&(objectclass=QUORVANEUSER)(customerid=" +
                                  qx::text::FormatUInt(handle->customer) + u")(userextensiondn=" +
                                  EscapeFilterValue(m) + u")(locationid=" +
                                  EscapeFilterValue(qx::text::FormatUInt(loc->KTRZLocation)) + u"))";
    Session s;
    if (!s.Connect()) return Report("ValidatePhoneOnNetAdr", u"LDAP Connect failed.");
    const char16_t* attrs[] = {u"usermailboxnum", u"usercallbackdn",     u"givenname",
                               u"surname",        u"spokennamerecorded", u"customerid",
                               u"spokennamepath", u"userdnautologon",    u"userextensiondn",
                               u"userid",         u"entrytype",          nullptr};
    if (!s.Search(filter, attrs)) return Report("ValidatePhoneOnNetAdr - LDAP search failed.", filter);
    const std::uint32_t n = s.Count();
    // A number that belongs to no user is acceptable; an extension held by a user whose entry type
    // is not 64 is refused below.
    if (n == 0) return QXadd_eOK;
    if (n > 1) return Report("ValidatePhoneOnNetAdr - NumMatch > 1.", filter);
    if (ReadNumber(&s.result, u"entrytype") != 64) return QXadd_eINVALID_ADDRESS;
    QXadd_tDirRecord rec{};
    ReadText(&s.result, u"usermailboxnum", rec.mailbox, std::size(rec.mailbox), 33);
    ReadText(&s.result, u"usercallbackdn", rec.callback_dn, std::size(rec.callback_dn), 30);
    ReadText(&s.result, u"givenname", rec.given_name, std::size(rec.given_name), 63);
    ReadText(&s.result, u"surname", rec.surname, std::size(rec.surname), 63);
    ReadText(&s.result, u"spokennamepath", rec.spoken_name_path, std::size(rec.spoken_name_path), 30);
    rec.spoken_name_recorded = ReadNumber(&s.result, u"spokennamerecorded");
    rec.customer_id = ReadNumber(&s.result, u"customerid");
    s.result.GetValue(u"userid", rec.user_id, sizeof(rec.user_id));
    qx::text::CopyBounded(rec.location, std::size(rec.location), h);
    // The auto-logon flag paired with the extension number that matched.
    char16_t ext[kQXadd_AddressUnits] = {};
    unsigned logon = 0;
    // The two attributes are read side by side, the n-th flag belonging to the n-th extension, so
    // both must advance together. With extensions 4100 and 4200 and flags 0 and 1, the number 4200
    // gets 1. A flag that cannot be read counts as 0.
    std::uint32_t r1 = s.result.GetValue(u"userextensiondn", ext, std::size(ext));
    std::uint32_t r2 = s.result.GetValue(u"userdnautologon", &logon);
    while (r1 == kLDAPClientOk) {
        if (std::u16string_view(ext) == m) {
            rec.dn_auto_logon = r2 == kLDAPClientOk ? logon : 0;
            break;
        }
        r1 = s.result.GetNextvalue(u"userextensiondn", ext, std::size(ext));
        r2 = s.result.GetNextvalue(u"userdnautologon", &logon);
    }
    std::uint32_t type = 0;
    QXadd_tAddress built[kQXadd_AddressUnits];
    // The built text is dropped and just the status counts. An entry without a callback number
    // therefore fails with QXadd_eTYPE_NOT_MATCH, and the caller's address is not changed.
    return MakeaddressfromDR(handle, QXadd_ctDialPlanDN, &rec, loc, &type, built);
}

// Type d: the list must exist and its owner live at the address's location.
QXadd_tStatus ValidatePDLAdr(const QXadd_tHandle* handle, std::uint32_t mode, const std::u16string& m,
                             const std::u16string& h, QXadd_tAddress* address) {
    if (!Digits(m) || !Digits(h)) return QXadd_eINVALID_ADDRESS;
    UUID owner{};
    // A list number is looked up together with its owner, so an address that yields no owner UUID,
    // or one whose bytes are all zero, cannot be checked.
    if (QXadd_GetUuidFromAdr(address, &owner) != 0) return QXadd_eINVALID_ADDRESS;
    std::uint8_t bytes[kUuidBytes];
    UuidToBytes(owner, bytes);
    bool nil = true;
    for (std::uint8_t b : bytes) nil = nil && b == 0;
    if (nil) return QXadd_eINVALID_ADDRESS;
    const auto number = qx::text::ParseUInt(m);
    // Digits puts no limit on the length. Without this test 4294967296 would be cut to 0 by the
    // cast and name a different list.
    if (!number || *number > 0xFFFFFFFFull) return QXadd_eINVALID_ADDRESS;
    QXadd_tPDL pdl{};
    pdl.owner = owner;
    pdl.number = static_cast<std::uint32_t>(*number);
    QXadd_tStatus rc = QXadd_ReadPDLByPDLNumber(kQXadd_PDLReadRecord, nullptr, &pdl);
    // A list that does not exist makes the address invalid, while any other error is a failure to
    // check it; the caller can tell the two apart.
    if (rc == QXadd_eNOT_FOUND) return QXadd_eINVALID_ADDRESS;
    if (rc != 0) return QXadd_eFAILED;
    char16_t text[33];
    if (CLDAPClientResult::BinaryToString(bytes, sizeof(bytes), text, std::size(text)) != kLDAPClientOk)
        return QXadd_eFAILED;
    const std::u16string filter = u"(&(objectclass=QUORVANEUSER)(customerid=" +
                                  qx::text::FormatUInt(handle->customer) + u")(userid=" +
                                  EscapeFilterValue(text) + u"))";
    Session s;
    if (!s.Connect()) return Report("ValidatePDLAdr", u"LDAP Connect failed.");
    const char16_t* attrs[] = {u"locationid", nullptr};
    if (!s.Search(filter, attrs)) return Report("ValidatePDLAdr - LDAP search failed.", filter);
    char16_t location[kQXadd_AddressUnits] = {};
    // The location is read only when exactly one owner was found. It is compared as text, so "012"
    // does not equal "12".
    if (s.Count() != 1 || s.result.GetValue(u"locationid", location, std::size(location)) != kLDAPClientOk ||
        std::u16string_view(location) != h)
        return QXadd_eINVALID_ADDRESS;
    // Unlike the check of a phone number, this mode comes after the list and its owner have been
    // looked up.
    if (mode == kQXadd_ValidateCheck) return QXadd_eOK;
    // Rebuilt from the stored list, so old components of the given address do not survive. List 7
    // at location 12 with the name Team, a recorded name and 3 members becomes "d7@12|tTeam|r1|c3"
    // and the owner's "|u" part.
    std::u16string rewritten = u"d" + qx::text::FormatUInt(pdl.number) + u"@" + h;
    const std::u16string name = Value(pdl.name, kQXadd_PDLNameUnits);
    if (!name.empty()) rewritten += u"|t" + name;
    rewritten += pdl.spoken_name_recorded != 0 ? u"|r1" : u"|r0";
    rewritten += u"|c" + qx::text::FormatUInt(pdl.member_count);
    rewritten += u"|u" + UuidTextOfBytes(bytes);
    // Measured before the copy, so an address that would grow too long is left as it was.
    if (rewritten.size() > kQXadd_AddressChars) return QXadd_eBUFFER_SIZE;
    qx::text::CopyBounded(address, kQXadd_AddressUnits, rewritten);
    return QXadd_eOK;
}

}  // namespace

// Checks an address and, depending on type and mode, rewrites it in place, so the buffer must have
// room for kQXadd_AddressUnits characters and not just for the present text.
QXadd_tStatus QXadd_ValidateAddress(QXadd_tHandle* handle, std::uint32_t mode, QXadd_tAddress* address) {
    if (handle == nullptr || handle->context == nullptr) return QXadd_eINVALID_HANDLE;
    if (address == nullptr) return QXadd_eBAD_PARAMETER;
    if (address[0] == 0) return QXadd_eINVALID_ADDRESS;
    std::uint32_t type = 0;
    QXadd_tStatus rc = QXadd_GetType(address, &type);
    if (rc != 0) return rc;
    char16_t mb[kQXadd_AddressUnits], hp[kQXadd_AddressUnits];
    // A component that cannot be read becomes an empty text, and the case for the type decides
    // whether it may be missing.
    if (QXadd_GetComponent(address, QXadd_ccMailbox, mb) != 0) mb[0] = 0;
    if (QXadd_GetComponent(address, QXadd_ccHost, hp) != 0) hp[0] = 0;
    const std::u16string m(mb), h(hp);
    // A view into the caller's buffer and not a copy; the one case that reads it does not change
    // the address.
    const std::u16string_view whole(address, qx::text::LengthBounded(address, kQXadd_AddressUnits));
    return UnderReadLock(handle, [&]() -> QXadd_tStatus {
        const QXadd_tLocationRec* loc = nullptr;
        // Besides its answer this sets loc, so a case may use loc only after known() has returned
        // true.
        auto known = [&]() { return Digits(h) && FindLocationRec(handle, h.c_str(), &loc) == 0; };
        switch (type) {
            case QXadd_ctAMIS:
                return Digits(m) && !h.empty() && AllOf(h, kDialSet) ? 0 : QXadd_eINVALID_ADDRESS;
            case QXadd_ctSMTP:
                return !m.empty() && !h.empty() ? 0 : QXadd_eINVALID_ADDRESS;
            case QXadd_ctExternalDN:
                // The "@" is looked for in the whole text, because m holds just the mailbox
                // component.
                return !m.empty() && AllOf(m, kDialSet) && whole.find(u'@') == std::u16string_view::npos
                           ? 0
                           : QXadd_eINVALID_ADDRESS;
            case QXadd_ctSystem:
                return known() ? 0 : QXadd_eINVALID_ADDRESS;
            case QXadd_ctUnresolved:
                // The location is optional for this type, but one that is given has to exist.
                return h.empty() || known() ? 0 : QXadd_eINVALID_ADDRESS;
            case QXadd_ctEntry128:
                return Digits(m) && known() ? 0 : QXadd_eINVALID_ADDRESS;
            case QXadd_ctNetBroadcast:
            case QXadd_ctLocBroadcast: {
                if (qx::text::AtoI(m) != 0 || !known()) return QXadd_eINVALID_ADDRESS;
                const std::u16string sn = Value(loc->LocSN, kQXadd_CodeChars);
                if (sn.empty()) return QXadd_eOK;
                return QXadd_SetComponent(address, QXadd_ccLocSN, sn.c_str());
            }
            case QXadd_ctBroadcast:
            case QXadd_ctSharedList:
            case QXadd_ctGRBroadcast:
            case QXadd_ctMailbox: {
                if (mode > kQXadd_ValidateRewriteAny) return QXadd_eBAD_PARAMETER;
                if (!Digits(m) || !known()) return QXadd_eINVALID_ADDRESS;
                // A mailbox address may turn out to belong to a shared list or an entry of type
                // 128, so these are let through the search; any other type has to match itself.
                const std::uint32_t mask = type == QXadd_ctMailbox
                                               ? (QXadd_ctSharedList | QXadd_ctMailbox | QXadd_ctEntry128)
                                               : type;
                std::uint32_t built_type = 0;
                QXadd_tAddress built[kQXadd_AddressUnits];
                const QXadd_tStatus st = MakeMailboxAdr(handle, loc, m.c_str(), mask, &built_type, built);
                // These two statuses mean that the directory contradicts the address. Any other
                // error, a result that does not fit included, is reported as a failure to check.
                if (st == QXadd_eTYPE_NOT_MATCH || st == QXadd_eFAKE_ADDRESS) return QXadd_eINVALID_ADDRESS;
                if (st != 0) return QXadd_eFAILED;
                // If "m500@12" proves to be a shared list, the built type differs from the mailbox
                // type, and only kQXadd_ValidateRewriteAny accepts the change.
                if (built_type != type && !(type == QXadd_ctMailbox && mode == kQXadd_ValidateRewriteAny))
                    return QXadd_eINVALID_ADDRESS;
                // Copied after all checks have passed, so a rejected address stays as the caller
                // gave it.
                if (mode != kQXadd_ValidateCheck) qx::text::CopyBounded(address, kQXadd_AddressUnits, built);
                return QXadd_eOK;
            }
            case QXadd_ctDialPlanDN:
                return ValidatePhoneOnNetAdr(handle, mode, m, h);
            case QXadd_ctPersonalList:
                if (mode > kQXadd_ValidateRewriteAny) return QXadd_eBAD_PARAMETER;
                return ValidatePDLAdr(handle, mode, m, h, address);
            default:
                return QXadd_eINVALID_ADDRESS;
        }
    });
}
