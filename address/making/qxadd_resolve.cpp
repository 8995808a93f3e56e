/*
 * Turns keyed digits, telephone numbers and Internet names into address texts whose first letter
 * gives the kind, such as m for a mailbox, i and x for numbers, e for Internet and u for
 * unresolved. QXadd_MakeAddress and QXadd_MakeSharedDNAddresses are the entry points: they check
 * their arguments, take the read lock and do the rest under it, and the helpers they call rely on
 * that lock being held. Number paths translate the digits with the location tables, search the
 * directory for a user with that extension, and build the address from the entry found or, without
 * one, from the number itself. Keypad input instead passes through an ordered chain of prefix
 * checks in which the first fitting one decides. The type and the address are cleared early, so a
 * failing call does not leave old values behind.
 */
#include "address/making/qxadd_resolve.h"

#include <string>
#include <vector>

#include "address/gr_config.h"
#include "address/making/making_session.h"
#include "address/making/qxadd_delivery.h"
#include "address/making/qxadd_dial.h"
#include "address/nad/deca_tree.h"
#include "address/nad/nad_lock.h"
#include "address/qxadd_fault.h"
#include "directory/client/ldap_client.h"
#include "platform/text/text.h"

namespace {

using qx::address::making::kDialSet;
using qx::address::making::kDigits;
using qx::address::making::UnderReadLock;
using Session = qx::address::making::DirSession;
using qx::address::making::ReadNumber;
using qx::address::making::ReadText;

using qx::address::NadToken;

// Marks removed before a number is compared with directory values: "12*3,4#" becomes "1234".
constexpr char16_t kDrop[] = u"*,#";
// Users whose initialisation time is before this one were never set up.
constexpr char16_t kInitialisedSince[] = u"315526462";

// Reads at most units - 1 characters, so a full field without a terminator is still read within
// its bounds. The size must be at least 1, or the subtraction wraps.
std::u16string Str(const char16_t* text, std::size_t units) {
    return std::u16string(text, qx::text::LengthBounded(text, units - 1));
}

// For the short code and prefix fields of the table records, which share one size.
std::u16string Field(const char16_t* text) {
    return Str(text, kQXadd_CodeChars);
}

// True for an empty text, so callers that need content must test for it themselves.
bool AllOf(std::u16string_view s, std::u16string_view set) {
    for (char16_t c : s)
        if (set.find(c) == std::u16string_view::npos) return false;
    return true;
}

// The test for empty is needed because AllOf accepts an empty text; with it, an empty field never
// passes as a number.
bool Digits(std::u16string_view s) {
    return !s.empty() && AllOf(s, kDigits);
}

// An empty prefix matches nothing. Prefixes come from the system record, and an unset one would
// otherwise catch whatever was keyed.
bool StartsWith(std::u16string_view text, std::u16string_view prefix) {
    return !prefix.empty() && text.substr(0, prefix.size()) == prefix;
}

std::u16string Without(std::u16string_view s, char16_t drop) {
    std::u16string out;
    for (char16_t c : s)
        if (c != drop) out.push_back(c);
    return out;
}

std::u16string StripDialMarks(std::u16string_view s) {
    std::u16string out;
    for (char16_t c : s)
        if (std::u16string_view(kDrop).find(c) == std::u16string_view::npos) out.push_back(c);
    return out;
}

// Folds only the letters A to Z, which is enough for domain names in ASCII; other characters must
// be identical.
bool SameIgnoringCase(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char16_t x = a[i], y = b[i];
        if (x >= u'A' && x <= u'Z') x = static_cast<char16_t>(x - u'A' + u'a');
        if (y >= u'A' && y <= u'Z') y = static_cast<char16_t>(y - u'A' + u'a');
        if (x != y) return false;
    }
    return true;
}

// Writes "text" into the address; 55525 and an empty address when it does not fit.
QXadd_tStatus Write(QXadd_tAddress* out, const std::u16string& text, QXadd_tStatus rc) {
    // An address that does not fit is emptied rather than cut, since a shortened text could read
    // as a different, valid address.
    if (!qx::text::CopyBounded(out, kQXadd_AddressUnits, text)) {
        out[0] = 0;
        return QXadd_eBUFFER_SIZE;
    }
    return rc;
}

QXadd_tStatus Put(std::uint32_t* type, std::uint32_t t, QXadd_tAddress* out, const std::u16string& text,
                  QXadd_tStatus rc) {
    *type = t;
    // The type was set before the copy, so it is taken back on overflow; type and address then
    // agree that nothing was made. Other statuses, even errors such as a fake address, keep both.
    const QXadd_tStatus w = Write(out, text, rc);
    if (w == QXadd_eBUFFER_SIZE) *type = 0;
    return w;
}

// Logs the event and hands the resulting failure status back, so that callers can end with a
// single return.
QXadd_tStatus Report(const char* function, const std::u16string& text) {
    return QXadd_FaultReport(function, qx::text::ToUtf8(text).c_str(), QXadd_kFaultEvent, QXadd_eFAILED);
}

std::u16string Number(std::uint32_t n) {
    return qx::text::FormatUInt(n);
}

// "@" + the location's number + ["|l" + its short name].
std::u16string At(const QXadd_tLocationRec* loc) {
    // Location 12 with short name "HQ" gives "@12|lHQ". Bars are taken out of the name because a
    // bar starts the next component of an address.
    std::u16string text = u"@" + Number(loc->KTRZLocation);
    std::u16string sn = Without(Field(loc->LocSN), u'|');
    if (!sn.empty()) text += u"|l" + sn;
    return text;
}

// The e form: "e" + local part + "@" + domain; 55505 without a domain.
QXadd_tStatus SmtpForm(const std::u16string& local, const std::u16string& host, std::uint32_t* type,
                       QXadd_tAddress* address) {
    // The local part is still written, so the caller can show what was entered although it cannot
    // be delivered.
    if (host.empty()) return Put(type, QXadd_ctSMTP, address, u"e" + local, QXadd_eFAKE_ADDRESS);
    return Put(type, QXadd_ctSMTP, address, u"e" + local + u"@" + host, QXadd_eOK);
}

// The record of the current entry of a user search; "location" is the entry's
// locationid unless the caller gives one.
void FillRecord(const QXadd_tHandle* handle, CLDAPClientResult* r, QXadd_tDirRecord* rec) {
    *rec = QXadd_tDirRecord{};
    // The record was reset just before, so nothing carries over from an earlier entry. The
    // auto-logon flag is not read here: callers that need it set it afterwards through
    // AutoLogonOf.
    rec->mailbox_id = ReadNumber(r, u"mailboxid");
    r->GetValue(u"userid", rec->user_id, sizeof(rec->user_id));
    unsigned customer = 0;
    // An entry without a readable customer number, or a search that did not ask for it, counts as
    // belonging to the handle's customer.
    rec->customer_id = r->GetValue(u"customerid", &customer) == kLDAPClientOk ? customer : handle->customer;
    rec->entry_type = ReadNumber(r, u"entrytype");
    // The last argument limits the characters taken, apart from the size of the field: 64 here, 63
    // for the name parts and 30 for the callback number.
    ReadText(r, u"entryname", rec->entry_name, std::size(rec->entry_name), 64);
    ReadText(r, u"surname", rec->surname, std::size(rec->surname), 63);
    ReadText(r, u"givenname", rec->given_name, std::size(rec->given_name), 63);
    ReadText(r, u"spokennamepath", rec->spoken_name_path, std::size(rec->spoken_name_path), 30);
    rec->spoken_name_recorded = ReadNumber(r, u"spokennamerecorded");
    ReadText(r, u"locationid", rec->location, std::size(rec->location), std::size(rec->location) - 1);
    ReadText(r, u"usermbxnumnopfx", rec->mailbox, std::size(rec->mailbox), std::size(rec->mailbox) - 1);
    ReadText(r, u"usercallbackdn", rec->callback_dn, std::size(rec->callback_dn), 30);
}

// The auto-logon flag that stands beside the extension number "number" (the
// two attributes are read value by value in step).
std::uint32_t AutoLogonOf(CLDAPClientResult* r, const std::u16string& number) {
    char16_t ext[kQXadd_AddressUnits] = {};
    unsigned logon = 0;
    // With extensions "1001" and "1002" and flags 0 and 1, the number "1002" yields 1: the flag
    // belongs to the value at the same position.
    std::uint32_t r1 = r->GetValue(u"userextensiondn", ext, std::size(ext));
    std::uint32_t r2 = r->GetValue(u"userdnautologon", &logon);
    while (r1 == kLDAPClientOk) {
        // Stored extensions may carry dial marks, so they are stripped before the comparison;
        // "number" must already be stripped. A missing flag counts as 0.
        if (StripDialMarks(ext) == number) return r2 == kLDAPClientOk ? logon : 0;
        r1 = r->GetNextvalue(u"userextensiondn", ext, std::size(ext));
        // Both attributes move on together, whatever the last flag read returned; advancing only
        // one would pair an extension with a neighbour's flag.
        r2 = r->GetNextvalue(u"userdnautologon", &logon);
    }
    return 0;
}

// The location record of a record's location text, or null.
const QXadd_tLocationRec* RecordLocation(const QXadd_tHandle* handle, const QXadd_tDirRecord& rec) {
    // An empty or non-numeric location text never reaches the table lookup. Callers take null to
    // mean that the user's location is unknown.
    const std::u16string location = Str(rec.location, std::size(rec.location));
    const QXadd_tLocationRec* loc = nullptr;
    if (!Digits(location) || FindLocationRec(handle, location.c_str(), &loc) != 0) return nullptr;
    return loc;
}

// Only the value is escaped, so the attribute must be a fixed name from the code. Customer 1 and
// "1001" give (&(objectclass=QUORVANEUSER)(customerid=1)(userextensiondn=1001)).
std::u16string UserFilter(const QXadd_tHandle* handle, const char16_t* attr, const std::u16string& value) {
    return u"(&(objectclass=QUORVANEUSER)(customerid=" + Number(handle->customer) + u")(" + attr + u"=" +
           EscapeFilterValue(value) + u"))";
}

// The prime location is record 1 of the table. The result can be null, which the keypad and
// broadcast paths test for.
const QXadd_tLocationRec* Prime(const QXadd_tHandle* handle) {
    return QXadd_LocationRecord(handle->context, 1);
}

// Types m and i of a mask, and x.
constexpr std::uint32_t kMI = QXadd_ctMailbox | QXadd_ctDialPlanDN;
// A mask without any of these three bits allows no numeric form at all, and the number functions
// then answer with the u form without a lookup.
constexpr std::uint32_t kMIX = kMI | QXadd_ctExternalDN;

// Entries of these types are offered the mailbox form first; others go on to the i or x form.
bool IsUserType(std::uint32_t entry_type) {
    return entry_type == 8 || entry_type == 16 || entry_type == 32 || entry_type == 40;
}

}  // namespace

// Finds the location that owns an SMTP number prefix. Apart from a missing output pointer,
// whatever goes wrong is reported as "not found" with a null location, so callers need to handle
// just one outcome.
QXadd_tStatus FindSmtpPrefixLocation(const QXadd_tHandle* handle, const char16_t* digits,
                                     const QXadd_tLocationRec** loc) {
    if (loc == nullptr) return QXadd_eBAD_PARAMETER;
    *loc = nullptr;
    if (handle == nullptr || handle->context == nullptr || digits == nullptr) return QXadd_eNOT_FOUND;
    const std::u16string d = Str(digits, kQXadd_AddressUnits);
    if (!Digits(d)) return QXadd_eNOT_FOUND;
    std::uint32_t record = 0;
    std::uint8_t overlap = 0, consumed = 0;
    QXadd_tStatus st = 0;
    // A return of 0 means no prefix matched, while "st" carries the tree's own status; either one
    // ends the search.
    if (FindInDecaTree(QXadd_TreeOf(handle->context->segments[kQXadd_SMTPTree]), d.c_str(), kQXadd_FindFirst,
                       &record, &overlap, &consumed, &st) == 0 ||
        st != 0)
        return QXadd_eNOT_FOUND;
    const QXadd_tSMTPRec* smtp = QXadd_SMTPRecord(handle->context, record);
    // Location records are reached by an index from 1; 0 marks a prefix that belongs to no
    // location.
    if (smtp == nullptr || smtp->LocIndex == 0) return QXadd_eNOT_FOUND;
    const QXadd_tLocationRec* found = QXadd_LocationRecord(handle->context, smtp->LocIndex);
    if (found == nullptr) return QXadd_eNOT_FOUND;
    *loc = found;
    return QXadd_eOK;
}

// Splits the text into local part and domain and looks up a numeric local part among the SMTP
// prefixes. A prefix that leads to a location can give a mailbox address there; wherever the
// lookup yields nothing useful, the text is kept as an ordinary e address.
QXadd_tStatus MakeSmtpAdrFromParts(const QXadd_tHandle* handle, const char16_t* text, bool shortcut,
                                   bool keypad, std::uint32_t* type, QXadd_tAddress* address) {
    if (handle == nullptr || handle->context == nullptr) return QXadd_eINVALID_HANDLE;
    if (text == nullptr || type == nullptr || address == nullptr) return QXadd_eBAD_PARAMETER;
    *type = 0;
    address[0] = 0;
    const std::u16string whole = Str(text, kQXadd_AddressUnits);
    const std::size_t at = whole.find(u'@');
    // The split is at the first "@"; without one, the whole text is the local part and the domain
    // is empty.
    const std::u16string local = at == std::u16string::npos ? whole : whole.substr(0, at);
    const std::u16string host = at == std::u16string::npos ? std::u16string() : whole.substr(at + 1);
    // Plus signs are dropped for the lookup only: "+4930" is searched as "4930", but the fallback
    // form still writes "+4930".
    const std::u16string digits = Without(local, u'+');
    if (!Digits(digits)) return SmtpForm(local, host, type, address);
    const QXadd_tSystemInfoRec* sys = QXadd_SystemInfo(handle->context);
    if (sys == nullptr) return QXadd_eFAILED;
    // Whether the domain is this system's own is needed only at the end, when the digits hold a
    // prefix and no mailbox.
    const bool local_host = !host.empty() && SameIgnoringCase(host, Str(sys->FQDN, kQXadd_NameChars));
    std::uint32_t record = 0;
    std::uint8_t overlap = 0, consumed = 0;
    QXadd_tStatus st = 0;
    if (FindInDecaTree(QXadd_TreeOf(handle->context->segments[kQXadd_SMTPTree]), digits.c_str(),
                       kQXadd_FindFirst, &record, &overlap, &consumed, &st) == 0)
        return SmtpForm(local, host, type, address);
    const QXadd_tSMTPRec* smtp = QXadd_SMTPRecord(handle->context, record);
    if (smtp == nullptr) return SmtpForm(local, host, type, address);
    const std::u16string fqdn = Str(smtp->FQDN, kQXadd_NameChars);
    if (smtp->LocIndex == 0) {
        if (shortcut) return Put(type, QXadd_ctSMTP, address, u"e" + digits + u"@" + fqdn, QXadd_eOK);
        return SmtpForm(local, host, type, address);
    }
    const QXadd_tLocationRec* loc = QXadd_LocationRecord(handle->context, smtp->LocIndex);
    if (loc == nullptr) return SmtpForm(local, host, type, address);
    // From the keypad, a location that does not use the SMTP protocol is still addressed through
    // the prefix's domain, with the prefix left in the number.
    if (keypad && loc->Protocol != kQXadd_ProtocolSMTP)
        return Put(type, QXadd_ctSMTP, address, u"e" + digits + u"@" + fqdn, QXadd_eOK);
    // Overlapping digits are part of both prefix and mailbox and stay in. For "4930555" with 4
    // consumed and 1 overlapping, 3 are dropped and the mailbox is "0555". The comparison prevents
    // a wrap below zero.
    const std::size_t drop = consumed > overlap ? consumed - overlap : 0;
    const std::u16string mailbox = drop < digits.size() ? digits.substr(drop) : std::u16string();
    if (!mailbox.empty())
        return MakeMailboxAdr(handle, loc, mailbox.c_str(), kQXadd_SmtpMailboxMask, type, address);
    // Nothing is left after the prefix. In the own domain that names a location without a mailbox,
    // "u@12" for example; in a foreign one the text stays as entered.
    if (local_host) return Put(type, QXadd_ctUnresolved, address, u"u" + At(loc), QXadd_eFAKE_ADDRESS);
    return SmtpForm(local, host, type, address);
}

// Makes an i or x address from a dialled number, or the address of the user if exactly one has it
// as an extension. The mask decides which forms are allowed.
QXadd_tStatus DN_To_DTT_Adr(const QXadd_tHandle* handle, const QXadd_tLocationRec* loc,
                            const char16_t* number, std::uint32_t mask, std::uint32_t* type,
                            QXadd_tAddress* address) {
    if (handle == nullptr || handle->context == nullptr) return QXadd_eINVALID_HANDLE;
    if (number == nullptr || type == nullptr || address == nullptr) return QXadd_eBAD_PARAMETER;
    *type = 0;
    address[0] = 0;
    const std::u16string n = Str(number, kQXadd_AddressUnits);
    // A text without a single digit names no number either.
    if (!AllOf(n, kDialSet) || StripDialMarks(n).empty())
        return Put(type, QXadd_ctUnresolved, address, u"u" + n, QXadd_eOK);
    // Without the i form there is nothing to translate, so the x form is made from the number as
    // dialled and the directory is not asked.
    if ((mask & QXadd_ctDialPlanDN) == 0) {
        if ((mask & QXadd_ctExternalDN) != 0)
            return Put(type, QXadd_ctExternalDN, address, u"x" + n, QXadd_eOK);
        return QXadd_eTYPE_NOT_MATCH;
    }
    // The location is checked only here because the branches above do without one.
    if (loc == nullptr) return QXadd_eBAD_PARAMETER;
    const QXadd_tLocationRec* found = loc;
    std::u16string rest;
    // Only a hard failure stops the call. With other statuses the caller's location stands in when
    // none was found.
    const QXadd_tStatus located = FindNumberLocation(handle, n, false, loc, &found, &rest);
    if (located == QXadd_eFAILED) return located;
    if (found == nullptr) found = loc;
    std::u16string composed;
    ComposeNetworkDN(handle, Prime(handle), found, rest, &composed);
    // The directory is searched by bare digits, so the marks that the composed number may contain
    // have to go first.
    const std::u16string translated = StripDialMarks(composed);
    Session s;
    if (!s.Connect()) return Report("DN_To_DTT_Adr", u"LDAP Connect failed.");
    const std::u16string filter = UserFilter(handle, u"userextensiondn", translated);
    const char16_t* attrs[] = {u"usermbxnumnopfx", u"usercallbackdn",     u"givenname",
                               u"surname",         u"spokennamerecorded", u"customerid",
                               u"spokennamepath",  u"userdnautologon",    u"userextensiondn",
                               u"userid",          u"locationid",         nullptr};
    // An empty number is never searched; the condition below tests for that first and so does not
    // ask for a count without a search.
    if (!translated.empty() && !s.Search(filter, attrs))
        return Report("DN_To_DTT_Adr - LDAP Search failed.", filter);
    // No entry, or several, means that no single user can be named, and the address is made from
    // the number alone.
    if (translated.empty() || s.Count() != 1) {
        const QXadd_tSystemInfoRec* sys = QXadd_SystemInfo(handle->context);
        if (sys == nullptr) return QXadd_eFAILED;
        // A number that overlaps a location's code is taken as internal, so the external prefixes
        // are not tried for it.
        if (located != QXadd_eOVERLAP && (mask & QXadd_ctExternalDN) != 0) {
            for (const char16_t* pfx : {sys->Local, sys->National, sys->International}) {
                const std::u16string p = Field(pfx);
                // The prefix is tested on the translated number, but the x form carries the number
                // as dialled. The i form further down carries the translated one.
                if (MatchDialPrefix(translated.c_str(), p.c_str()) != 0)
                    return Put(type, QXadd_ctExternalDN, address, u"x" + n, QXadd_eOK);
            }
        }
        return Put(type, QXadd_ctDialPlanDN, address, u"i" + translated + At(found), QXadd_eOK);
    }
    QXadd_tDirRecord rec;
    FillRecord(handle, &s.result, &rec);
    // Must run while the result still stands on this entry, and with the stripped number that the
    // search used.
    rec.dn_auto_logon = AutoLogonOf(&s.result, translated);
    const QXadd_tStatus rc =
        MakeaddressfromDR(handle, QXadd_ctDialPlanDN, &rec, RecordLocation(handle, rec), type, address);
    if (rc != 0) return rc;
    // The address was built from the user's record; its mailbox component is now replaced by the
    // number that was actually looked up.
    return QXadd_SetComponent(address, QXadd_ccMailbox, translated.c_str());
}

// Makes an address from a number whose dialling type is known. The number is translated first,
// then searched as an extension; an entry gives m, i or x by its type and the mask, and without
// one the translated type and the location decide.
QXadd_tStatus MakeAdrByDNType(const QXadd_tHandle* handle, const char16_t* digits, std::uint32_t dn_type,
                              const QXadd_tLocationRec* loc, std::uint32_t mask, std::uint32_t* type,
                              QXadd_tAddress* address) {
    if (handle == nullptr || handle->context == nullptr) return QXadd_eINVALID_HANDLE;
    if (digits == nullptr || type == nullptr || address == nullptr) return QXadd_eBAD_PARAMETER;
    *type = 0;
    address[0] = 0;
    const std::u16string given = Str(digits, kQXadd_AddressUnits);
    if ((mask & kMIX) == 0) return Put(type, QXadd_ctUnresolved, address, u"u" + given, QXadd_eOK);
    if (loc == nullptr) return QXadd_eBAD_PARAMETER;
    // The translation may change the type and the location; starting from the given values keeps
    // them usable if it leaves them alone.
    std::uint32_t eff = dn_type;
    const QXadd_tLocationRec* tloc = loc;
    std::u16string network, dial;
    const QXadd_tStatus tr = TranslateDNByType(handle, given, dn_type, loc, &eff, &tloc, &network, &dial);
    if (tr == QXadd_eFAILED) return tr;
    if (tloc == nullptr) tloc = loc;
    const bool x = (mask & QXadd_ctExternalDN) != 0;
    // Either the number could not be completed or only the x form is allowed. The directory would
    // not change the answer in these cases, so it is not searched.
    if (tr == QXadd_eINSUFFICIENT_DATA || (mask & kMI) == 0)
        return x ? Put(type, QXadd_ctExternalDN, address, u"x" + dial, QXadd_eOK)
                 : Put(type, QXadd_ctUnresolved, address, u"u" + dial, QXadd_eOK);
    const std::u16string number = StripDialMarks(dial);
    Session s;
    if (!s.Connect()) return Report("MakeAdrByDNType", u"LDAP Connect failed.");
    const std::u16string filter = UserFilter(handle, u"userextensiondn", number);
    const char16_t* attrs[] = {u"entrytype",       u"locationid",
                               u"usermbxnumnopfx", u"usercallbackdn",
                               u"givenname",       u"surname",
                               u"entryname",       u"spokennamerecorded",
                               u"spokennamepath",  u"userdnautologon",
                               u"userextensiondn", u"userid",
                               u"customerid",      nullptr};
    if (!number.empty() && !s.Search(filter, attrs))
        return Report("MakeAdrByDNType - LDAP Search failed.", filter);
    // An empty number was not searched, so its count is set to 0 here and not read from the
    // session.
    const std::uint32_t count = number.empty() ? 0 : s.Count();
    if (count == 0) {
        // The number itself can stand for a place in the network only if it is a network number,
        // or an ESN or CDP number that was translated without complaint.
        if (eff == kQXadd_DNNetwork || ((eff == kQXadd_DNEsn || eff == kQXadd_DNCdp) && tr == 0)) {
            // At a remote location whose mailboxes equal its extensions, the network digits can
            // serve directly as the mailbox: "1001" at location 12 gives "m1001@12".
            if (tloc->IsLocal == kQXadd_NotLocal && tloc->MBoxMatchDN != 0 && (mask & QXadd_ctMailbox) != 0)
                return Put(type, QXadd_ctMailbox, address, u"m" + network + At(tloc), QXadd_eOK);
            // Compared as text: the number 12 against the handle's "12".
            const bool own = Number(tloc->KTRZLocation) == Str(handle->location, kQXadd_LocationChars);
            // The i form needs a location that is not remote, or the handle's own location
            // together with a network number.
            if ((mask & QXadd_ctDialPlanDN) != 0 &&
                ((own && eff == kQXadd_DNNetwork) || tloc->IsLocal != kQXadd_NotLocal))
                return Put(type, QXadd_ctDialPlanDN, address, u"i" + dial + At(tloc), QXadd_eOK);
        }
        if (x) {
            // An x without digits could not be dialled, so an empty number ends as a bare u.
            if (dial.empty()) return Put(type, QXadd_ctUnresolved, address, u"u", QXadd_eOK);
            return Put(type, QXadd_ctExternalDN, address, u"x" + dial, QXadd_eOK);
        }
        // The digits come back as given, not as translated, with a status saying that no allowed
        // type fits.
        return Put(type, QXadd_ctUnresolved, address, u"u" + given, QXadd_eTYPE_NOT_MATCH);
    }
    QXadd_tDirRecord rec;
    FillRecord(handle, &s.result, &rec);
    rec.dn_auto_logon = AutoLogonOf(&s.result, number);
    const QXadd_tLocationRec* user_loc = RecordLocation(handle, rec);
    // With neither a complete translation nor a known location for the user, an address from the
    // record would lack a dependable location; the dial form is used instead.
    if (tr != 0 && user_loc == nullptr)
        return x ? Put(type, QXadd_ctExternalDN, address, u"x" + dial, QXadd_eOK)
                 : Put(type, QXadd_ctUnresolved, address, u"u" + dial, QXadd_eOK);
    QXadd_tStatus rc;
    // The mailbox wins for user types if the mask allows it; for others, or without that bit, the
    // i form follows, and x comes last.
    if (IsUserType(rec.entry_type) && (mask & QXadd_ctMailbox) != 0) {
        rc = MakeaddressfromDR(handle, QXadd_ctMailbox, &rec, user_loc, type, address);
    } else if ((mask & QXadd_ctDialPlanDN) != 0) {
        rc = MakeaddressfromDR(handle, QXadd_ctDialPlanDN, &rec, user_loc, type, address);
    } else if (x) {
        rc = Put(type, QXadd_ctExternalDN, address, u"x" + dial, QXadd_eOK);
    } else {
        return Put(type, QXadd_ctUnresolved, address, u"u" + given, QXadd_eTYPE_NOT_MATCH);
    }
    // With several matching entries the address is that of the first, and the status tells the
    // caller so. A real error is not covered up by this.
    return rc == 0 && count > 1 ? QXadd_eDR_ENTRIES_FOUND : rc;
}

namespace {

// The partner's server id as the GR cache knows it, or (before the cache
// exists or has read it) as the mapped location folder names it; the caller's
// read lock is not taken again, nor waited under.
std::uint32_t GrPartnerId(const QXadd_tHandle* handle) {
    // Waiting is limited to 0, so a cache that has not finished its first read is passed over at
    // once instead of holding up the thread that has the lock.
    QXadd_GRConfig* gr = QXadd_ProcessGRConfig(false);
    if (gr != nullptr && gr->WaitForFirstRead(0)) return gr->GetPartnerServerId();
    // Stays 0 if no partner is found, which the caller reads as "no partner".
    std::uint32_t id = 0;
    std::u16string name;
    QXadd_FindGrPartner(handle->context, &id, &name);
    return id;
}

// The broadcast entry of "entry_type" at the prime location, built as "type".
QXadd_tStatus BroadcastAdr(const QXadd_tHandle* handle, const std::u16string& mailbox,
                           std::uint32_t entry_type, std::uint32_t adr_type, std::uint32_t* type,
                           QXadd_tAddress* address) {
    // The search must match exactly one entry for this customer, location and entry type; none or
    // several is reported as a failure, since a broadcast must not go to a guessed list.
    const QXadd_tLocationRec* prime = Prime(handle);
    if (prime == nullptr) return QXadd_eFAILED;
    Session s;
    if (!s.Connect()) return Report("MakeAdrFromKeypadString (BDL)", u"LDAP Connect failed (QuorvaneEntry).");
    const std::u16string filter = u"(&(objectclass=QUORVANEENTRY)(customerid=" + Number(handle->customer) +
                                  u")(locationid=" + Number(prime->KTRZLocation) + u")(entrytype=" +
                                  Number(entry_type) + u"))";
    const char16_t* attrs[] = {u"locationid",     u"entryname", u"spokennamerecorded",
                               u"spokennamepath", u"userid",    nullptr};
    if (!s.Search(filter, attrs))
        return Report("MakeAdrFromKeypadString (BDL) - LDAP Search failed.", filter);
    if (s.Count() != 1) return Report("MakeAdrFromKeypadString (BDL) - LDAP GetEntrycount failed.", filter);
    QXadd_tDirRecord rec;
    FillRecord(handle, &s.result, &rec);
    // The entry type is not among the attributes asked for, so it is filled in from the value that
    // was searched.
    rec.entry_type = entry_type;
    if (rec.location[0] == 0)
        qx::text::CopyBounded(rec.location, std::size(rec.location), Number(prime->KTRZLocation));
    // The mailbox is the broadcast number that was keyed; the search does not return one. It is
    // cut to the field, leaving room for the terminator.
    qx::text::CopyBounded(rec.mailbox, std::size(rec.mailbox),
                          std::u16string_view(mailbox).substr(0, std::size(rec.mailbox) - 1));
    return MakeaddressfromDR(handle, adr_type, &rec, prime, type, address);
}

}  // namespace

// Resolves digits keyed at a telephone. The order of the steps is part of the behaviour, because
// one input can fit several of them: moving a step changes which meaning wins. Each step also
// needs its bit in the mask or a condition on the location.
QXadd_tStatus MakeAdrFromKeypadString(const QXadd_tHandle* handle, const char16_t* digits,
                                      const QXadd_tLocationRec* loc, std::uint32_t mask, bool shortcut,
                                      std::uint32_t* type, QXadd_tAddress* address) {
    if (handle == nullptr || handle->context == nullptr) return QXadd_eINVALID_HANDLE;
    if (digits == nullptr || loc == nullptr || type == nullptr || address == nullptr)
        return QXadd_eBAD_PARAMETER;
    *type = 0;
    address[0] = 0;
    const QXadd_tSystemInfoRec* sys = QXadd_SystemInfo(handle->context);
    const QXadd_tLocationRec* prime = Prime(handle);
    if (sys == nullptr || prime == nullptr) return QXadd_eFAILED;
    const std::u16string keyed = Str(digits, kQXadd_AddressUnits);
    // 1. A personal list of the handle's user.
    if ((mask & QXadd_ctPersonalList) != 0 && keyed.size() <= 2)
        return MakePDLAdr(handle, keyed.c_str(), true, type, address);
    // 2. An AMIS system behind the AMIS prefix.
    const std::u16string amis = Field(sys->AMISprefix);
    if ((mask & QXadd_ctAMIS) != 0 && StartsWith(keyed, amis)) {
        const std::u16string host = keyed.substr(amis.size());
        // The prefix alone names no system, so the caller is asked for the location. With prefix
        // "77", "771234" would give "a@1234".
        if (host.empty()) return Put(type, QXadd_ctAMIS, address, u"a", QXadd_eSET_LOCATION);
        return Put(type, QXadd_ctAMIS, address, u"a@" + host, QXadd_eOK);
    }
    // 3. An Internet mailbox behind the SMTP prefix.
    const std::u16string smtp = Field(sys->SMTPprefix);
    if ((mask & QXadd_ctSMTP) != 0 && StartsWith(keyed, smtp))
        return MakeSmtpAdrFromParts(handle, keyed.substr(smtp.size()).c_str(), shortcut, true, type, address);
    // 4. The local broadcasts, or a user of the prime location.
    bool translated = false, user_found = false;
    // These values outlive step 4: the translation is used again in step 7 and the user found is
    // used in step 9.
    const QXadd_tLocationRec* tloc = loc;
    std::u16string tmailbox = keyed;
    std::uint8_t overlap = 0;
    std::uint32_t kind = 0;
    QXadd_tStatus tst = QXadd_eNOT_FOUND;
    QXadd_tDirRecord user{};
    if ((mask & (QXadd_ctBroadcast | QXadd_ctGRBroadcast)) != 0) {
        tst = NumberToMailbox(handle, keyed, loc, &tloc, &tmailbox, &overlap, &kind);
        translated = true;
        // Other statuses are kept in "tst" and judged later, since a number without a location
        // code may still be a local mailbox.
        if (tst == QXadd_eFAILED) return tst;
        if (tloc == nullptr) tloc = loc;
        if (tloc->IsLocal != kQXadd_NotLocal) {
            // An unset broadcast mailbox is empty and is excluded below, or an empty translated
            // mailbox would equal it.
            const std::u16string bcast = Field(sys->BcastMbox), grbcast = Field(sys->GRBcastMbox);
            if ((mask & QXadd_ctBroadcast) != 0 && !bcast.empty() && tmailbox == bcast)
                return BroadcastAdr(handle, tmailbox, 512, QXadd_ctBroadcast, type, address);
            if ((mask & QXadd_ctGRBroadcast) != 0 && !grbcast.empty() && tmailbox == grbcast)
                return BroadcastAdr(handle, tmailbox, 16384, QXadd_ctGRBroadcast, type, address);
            if (Digits(tmailbox)) {
                Session s;
                if (!s.Connect())
                    return Report("MakeAdrFromKeypadString (BDL)",
                                  u"LDAP Connect failed (QX_oQuorvaneUser).");
                // Looks for the mailbox at the prime location even if the caller's location is
                // another one; step 9 checks that before it uses the result.
                const std::u16string filter = u"(&(objectclass=QUORVANEUSER)(customerid=" +
                                              Number(handle->customer) + u")(locationid=" +
                                              Number(prime->KTRZLocation) + u")(usermailboxnum=" +
                                              EscapeFilterValue(tmailbox) + u"))";
                const char16_t* attrs[] = {u"entrytype",      u"entryname",       u"usercallbackdn",
                                           u"givenname",      u"surname",         u"spokennamerecorded",
                                           u"spokennamepath", u"userid",          u"mailboxid",
                                           u"locationid",     u"usermbxnumnopfx", nullptr};
                if (!s.Search(filter, attrs))
                    return Report("MakeAdrFromKeypadString (BDL) - LDAP Search failed.", filter);
                // The user is only remembered here. Network broadcasts, other locations and DTT
                // prefixes come first, and none or several matches leaves the user unset.
                if (s.Count() == 1) {
                    FillRecord(handle, &s.result, &user);
                    user.customer_id = handle->customer;
                    // If the entry has no mailbox number of its own, the number that was searched
                    // takes its place.
                    if (user.mailbox[0] == 0)
                        qx::text::CopyBounded(
                            user.mailbox, std::size(user.mailbox),
                            std::u16string_view(tmailbox).substr(0, std::size(user.mailbox) - 1));
                    if (user.location[0] == 0)
                        qx::text::CopyBounded(user.location, std::size(user.location),
                                              Number(prime->KTRZLocation));
                    user_found = true;
                }
            }
        }
    }
    // 5. and 6. The network-wide broadcast and the broadcast to one location.
    const std::u16string netpfx = Field(sys->NetwkBcastPfx);
    // The prefix keyed alone means the whole network. With "88" as prefix, "88" ends here, while
    // "8812" goes on to the next test.
    if ((mask & QXadd_ctNetBroadcast) != 0 && !netpfx.empty() && keyed == netpfx)
        return Put(type, QXadd_ctNetBroadcast, address, u"n@" + Str(handle->location, kQXadd_LocationChars),
                   QXadd_eOK);
    if ((mask & QXadd_ctLocBroadcast) != 0 && StartsWith(keyed, netpfx) && keyed.size() > netpfx.size()) {
        const QXadd_tLocationRec* bloc = nullptr;
        std::u16string rest;
        std::uint8_t ov = 0;
        std::uint32_t k = 0;
        // Only the digits after the prefix are translated: "8812" looks up "12" and, if that leads
        // to location 12, gives "o@12".
        const QXadd_tStatus st =
            NumberToMailbox(handle, keyed.substr(netpfx.size()), loc, &bloc, &rest, &ov, &k);
        // An overlap still identifies a location, so it is accepted along with success.
        if ((st != 0 && st != QXadd_eOVERLAP) || bloc == nullptr) {
            QXadd_FaultReport("MakeAdrFromKeypadString (LNBDL)", "Error in NumToMBox.", QXadd_kFaultEvent,
                              QXadd_eNOT_FOUND);
            return QXadd_eNOT_FOUND;
        }
        return Put(type, QXadd_ctLocBroadcast, address, u"o" + At(bloc), QXadd_eOK);
    }
    // 7. A mailbox behind another location's code.
    if (QXadd_LocationCount(handle->context) > 1) {
        // Step 4 may already have translated the digits; doing it once keeps both steps working
        // from the same result.
        if (!translated) {
            tst = NumberToMailbox(handle, keyed, loc, &tloc, &tmailbox, &overlap, &kind);
            translated = true;
            if (tst == QXadd_eFAILED) return tst;
            if (tloc == nullptr) tloc = loc;
        }
        // Only an overlap or a CDP code sends the digits to another location here; any other
        // outcome falls through to the later steps.
        if ((tst == QXadd_eOVERLAP || (tst == 0 && kind == kQXadd_KindCdp)) && !tmailbox.empty()) {
            const QXadd_tStatus rc = MakeMailboxAdr(handle, tloc, tmailbox.c_str(), mask, type, address);
            // These two statuses mean that the mailbox reading did not fit, so the remaining steps
            // get their turn. They need a cleared type and address, as the attempt may have filled
            // both.
            if (rc != QXadd_eTYPE_NOT_MATCH && rc != QXadd_eFAKE_ADDRESS) return rc;
            *type = 0;
            address[0] = 0;
        }
    }
    // 8. A telephone number behind a DTT prefix.
    if ((mask & (QXadd_ctDialPlanDN | QXadd_ctExternalDN)) != 0) {
        for (const QXadd_tDttPair& pair : sys->Dtt) {
            const std::u16string pfx = Field(pair.prefix);
            // The table is filled from the front, and its first empty prefix ends it.
            if (pfx.empty()) break;
            if (StartsWith(keyed, pfx)) {
                // The prefix is exchanged for its code: prefix "9" with code "0" turns "91234"
                // into "01234".
                const std::u16string number = Field(pair.code) + keyed.substr(pfx.size());
                return DN_To_DTT_Adr(handle, loc, number.c_str(), mask, type, address);
            }
        }
    }
    // 9. The user found at the prime location.
    if (user_found && loc->KTRZLocation == prime->KTRZLocation) {
        const std::uint32_t types = EntryTypeToAdrTypes(user.entry_type, user.callback_dn) & mask;
        // The user exists but offers no allowed type. A fake mailbox address is still written for
        // the caller to show, and the status reports the mismatch unless the address did not fit.
        if (types == 0)
            return MakeFakeMailboxAdr(handle, keyed.c_str(), type, address) == QXadd_eBUFFER_SIZE
                       ? QXadd_eBUFFER_SIZE
                       : QXadd_eTYPE_NOT_MATCH;
        // If both the mailbox and the i form are possible, the mailbox is taken.
        const std::uint32_t use = types == kMI ? QXadd_ctMailbox : types;
        return MakeaddressfromDR(handle, use, &user, prime, type, address);
    }
    // 10. A mailbox at the handle's location; the partner's location counts as local.
    QXadd_tLocationRec copy;
    // The record belongs to shared tables, so its local flag is changed on a private copy. That
    // copy is declared outside the block because the pointer to it is used in the final call.
    const QXadd_tLocationRec* at = loc;
    const std::uint32_t partner = GrPartnerId(handle);
    if (partner != 0 && partner == loc->ServerID) {
        copy = *loc;
        copy.IsLocal = kQXadd_Local;
        at = &copy;
    }
    return MakeMailboxAdr(handle, at, keyed.c_str(), mask, type, address);
}

// Public entry for a single address. The mode says whether the text is a number with a dialling
// type or input for the address type given; in number mode "type" serves as the mask of allowed
// forms.
QXadd_tStatus QXadd_MakeAddress(QXadd_tHandle* handle, const char16_t* text, std::uint32_t mode,
                                std::uint32_t dn_type, std::uint32_t type, const char16_t* host,
                                std::uint32_t* out_type, QXadd_tAddress* address) {
    if (handle == nullptr || handle->context == nullptr) return QXadd_eINVALID_HANDLE;
    if (out_type == nullptr || address == nullptr) return QXadd_eBAD_PARAMETER;
    // These two kinds can be made without a text, so they are exempt from the checks for a null or
    // empty one.
    const bool system_or_amis =
        mode == kQXadd_MakeFromType && (type == QXadd_ctSystem || type == QXadd_ctAMIS);
    if ((text == nullptr && !system_or_amis) || (mode != kQXadd_MakeFromDN && mode != kQXadd_MakeFromType))
        return QXadd_eBAD_PARAMETER;
    if (handle->location[0] == 0) return QXadd_eSET_LOCATION;
    const std::u16string t = text != nullptr ? Str(text, kQXadd_AddressUnits) : std::u16string();
    // An empty text is a valid request for an unresolved address and is answered without taking
    // the lock.
    if (t.empty() && !system_or_amis) {
        *out_type = QXadd_ctUnresolved;
        return Write(address, u"u", QXadd_eOK);
    }
    *out_type = 0;
    address[0] = 0;
    // The shortcut needs a host argument, and one that differs in content from the constant that
    // switches it off; a null host switches it off as well.
    const bool shortcut = host != nullptr && std::u16string_view(host) != kQXadd_NoSmtpShortcut;
    return UnderReadLock(handle, [&]() -> QXadd_tStatus {
        const QXadd_tLocationRec* own = nullptr;
        // The location may have been dropped from the tables since it was set on the handle, so it
        // is looked up anew under the lock.
        QXadd_tStatus rc = FindLocationRec(handle, handle->location, &own);
        if (rc != 0) return rc;
        if (mode == kQXadd_MakeFromType) {
            switch (type) {
                case QXadd_ctSystem:
                    // At location 12 a null text gives "s@12".
                    return Put(out_type, QXadd_ctSystem, address,
                               u"s" + t + u"@" + Str(handle->location, kQXadd_LocationChars), QXadd_eOK);
                case QXadd_ctAMIS: {
                    const std::u16string h =
                        host != nullptr ? Str(host, kQXadd_AddressUnits) : std::u16string();
                    // Without a host the address is incomplete and the status asks for the
                    // location; with a host but no mailbox it is written and marked fake.
                    if (h.empty()) return Put(out_type, QXadd_ctAMIS, address, u"a" + t, QXadd_eSET_LOCATION);
                    return Put(out_type, QXadd_ctAMIS, address, u"a" + t + u"@" + h,
                               t.empty() ? QXadd_eFAKE_ADDRESS : QXadd_eOK);
                }
                case QXadd_ctSMTP:
                    return MakeSmtpAdrFromParts(handle, t.c_str(), shortcut, false, out_type, address);
                case QXadd_ctDialPlanDN:
                case QXadd_ctExternalDN:
                case QXadd_ctDialPlanDN | QXadd_ctExternalDN:
                    // The type doubles as the mask: x alone skips the directory, while i alone
                    // never ends as an external number.
                    return DN_To_DTT_Adr(handle, own, t.c_str(), type, out_type, address);
                default:
                    return MakeAdrFromKeypadString(handle, t.c_str(), own, type, shortcut, out_type, address);
            }
        }
        const std::u16string cleaned = StripDialMarks(t);
        // Other characters make this no number. The text is kept whole, marks included, so nothing
        // the user entered is lost.
        if (!Digits(cleaned)) return Put(out_type, QXadd_ctUnresolved, address, u"u" + t, QXadd_eOK);
        return MakeAdrByDNType(handle, cleaned.c_str(), dn_type, own, type, out_type, address);
    });
}

// Makes one address for each user who shares an extension. The caller's buffer is an array of
// slots of kQXadd_SharedDNUnits characters and needs room for kQXadd_SharedDNMax of them; "count"
// tells how many are filled.
QXadd_tStatus QXadd_MakeSharedDNAddresses(QXadd_tHandle* handle, const char16_t* number,
                                          std::uint32_t dn_type, std::uint32_t mask, char16_t* addresses,
                                          std::uint32_t* count) {
    if (handle == nullptr || handle->context == nullptr) return QXadd_eINVALID_HANDLE;
    if (number == nullptr || addresses == nullptr || count == nullptr) return QXadd_eBAD_PARAMETER;
    *count = 0;
    addresses[0] = 0;
    return UnderReadLock(handle, [&]() -> QXadd_tStatus {
        const QXadd_tLocationRec* own = nullptr;
        if (FindLocationRec(handle, handle->location, &own) != 0) return QXadd_eUNDEFINED_LOCATION;
        std::u16string n;
        if (CleanDigitString(number, kDrop, kDigits, &n) != 0 || n.empty()) return QXadd_eINVALID_DN;
        // Slot k begins k times the slot size into the buffer, so slot 2 begins after two whole
        // slots.
        auto slot = [&](std::uint32_t k) { return addresses + k * kQXadd_SharedDNUnits; };
        if ((mask & kMIX) == 0) {
            const QXadd_tStatus rc = Write(slot(0), u"u" + n, QXadd_eOK);
            if (rc == 0) *count = 1;
            return rc;
        }
        std::uint32_t eff = dn_type;
        const QXadd_tLocationRec* tloc = own;
        std::u16string network, dial;
        const QXadd_tStatus tr = TranslateDNByType(handle, n, dn_type, own, &eff, &tloc, &network, &dial);
        if (tr == QXadd_eFAILED) return tr;
        if (tloc == nullptr) tloc = own;
        const std::u16string searched = StripDialMarks(dial);
        Session s;
        if (!s.Connect()) return Report("QXadd_MakeSharedDNAddresses", u"LDAP Connect failed.");
        // The time condition leaves out users who were never set up, although the extension is
        // already theirs.
        const std::u16string filter = u"(&(objectclass=QUORVANEUSER)(customerid=" + Number(handle->customer) +
                                      u")(userextensiondn=" + EscapeFilterValue(searched) +
                                      u")(userinitializationtime>=" + kInitialisedSince + u"))";
        const char16_t* attrs[] = {u"entrytype",
                                   u"locationid",
                                   u"usermbxnumnopfx",
                                   u"usercallbackdn",
                                   u"givenname",
                                   u"surname",
                                   u"entryname",
                                   u"spokennamerecorded",
                                   u"spokennamepath",
                                   u"mailboxid",
                                   u"userid",
                                   u"userinitializationtime",
                                   nullptr};
        // Sorting by initialisation time settles which user gets which slot.
        const char16_t* sort[] = {u"userinitializationtime", nullptr};
        if (!searched.empty() && !s.Search(filter, attrs, sort))
            return Report("QXadd_MakeSharedDNAddresses - LDAP Search failed.", filter);
        const std::uint32_t found = searched.empty() ? 0 : s.Count();
        // Too many users refuse the whole request before a slot is written, which also keeps the
        // loop within the caller's buffer.
        if (found > kQXadd_SharedDNMax) return QXadd_eDR_CONFLICT;
        const bool x = (mask & QXadd_ctExternalDN) != 0;
        for (std::uint32_t e = 0; e < found; ++e) {
            // The search leaves the result on its first entry, so moving on starts with the
            // second. If no further entry comes, the addresses made so far stand.
            if (e > 0 && s.result.GetNextEntry() != kLDAPClientOk) break;
            QXadd_tDirRecord rec;
            FillRecord(handle, &s.result, &rec);
            rec.customer_id = handle->customer;
            // Indexed by the addresses made and not by the entry number, so a skipped entry leaves
            // no gap: if the second of three is skipped, the third goes to slot 1.
            char16_t* out = slot(*count);
            std::uint32_t built = 0;
            QXadd_tStatus rc;
            // The number was not fully translated and the user's location is unknown, so the slot
            // gets the plain dial form.
            if (tr != 0 && RecordLocation(handle, rec) == nullptr) {
                rc = Write(out, (x ? u"x" : u"u") + dial, QXadd_eOK);
            } else if (IsUserType(rec.entry_type)) {
                rc = MakeaddressfromDR(handle, QXadd_ctMailbox, &rec, tloc, &built, out);
            } else if ((mask & QXadd_ctDialPlanDN) != 0) {
                rc = MakeaddressfromDR(handle, QXadd_ctDialPlanDN, &rec, tloc, &built, out);
            } else if (x) {
                rc = Write(out, u"x" + dial, QXadd_eOK);
            } else {
                // No allowed form fits this entry. The slot is emptied and the next entry uses it
                // again.
                out[0] = 0;
                continue;
            }
            // An error ends the work; the addresses counted before it stay in their slots.
            if (rc != 0) return rc;
            ++*count;
        }
        return QXadd_eOK;
    });
}
