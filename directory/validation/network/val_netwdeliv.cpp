// The network delivery profile's rules: the AMIS system access number, the
// AMIS and SMTP prefixes, the open SMTP prefixes and the delivery-interval errors.
#include <algorithm>
#include <cstdint>
#include <string>

#include "directory/validation/network/val_network.h"
#include "directory/validation/numbering/val_prefix.h"
#include "platform/text/text.h"
#include "platform/trace/qxldptrace.h"

namespace {

using qx::text::ToUtf8;

// Parts of an AMIS system access number.
constexpr std::size_t kMaxCountryCodeChars = 4;
constexpr std::size_t kMaxAreaCodeChars = 8;
// Applies when the country part is "0"; with a real country code the number may have one digit
// more.
constexpr std::size_t kMaxNumberCharsNoCountry = 14;
constexpr std::size_t kMaxNumberChars = 15;

// Mailbox search: mailboxes, lists and broadcast numbers.
constexpr std::uint32_t kMailboxesAndLists = 0x8;
// Prefix check of an open SMTP prefix: integrated and open SMTP prefixes only.
constexpr std::uint32_t kPfxOpenSMTP = 0x100;

// A mailbox search answers 0 for no conflict and a code from this range for a conflict. Other
// codes mean that the search itself failed.
constexpr long kFirstMailboxConflict = 60619;
constexpr long kLastMailboxConflict = 60622;
constexpr long kAmisBdayOverlapTooSmall = 60750;     // QXldap_BE_NetwDeliv_eAmisBdayOverlapTooSmall
constexpr long kAmisNonBdayOverlapTooSmall = 60751;  // QXldap_BE_NetwDeliv_eAmisNonBdayOverlapTooSmall
constexpr long kAmisStaleTimeTooSmall = 60752;       // QXldap_BE_NetwDeliv_eAmisStaleTimeTooSmall

// Events of entries carried over from existing data.
constexpr unsigned long kEventMask = 0x10000;
constexpr unsigned long kBackEnd = 19102;
constexpr unsigned long kEventMigrated = 36216;

// True for an empty text as well, so a part that must not be empty needs its own test, as the
// country code has. Only the digits 0 to 9 count.
bool AllDigits(std::u16string_view s) {
    return std::all_of(s.begin(), s.end(), [](char16_t c) { return c >= u'0' && c <= u'9'; });
}

// The first value, or none when the attribute is absent or its first value empty.
const CQXBeAttribute* NonEmpty(const CQXBeAttributeMap* map, const char* name) {
    const CQXBeAttribute* a = map ? map->GetAttribute(name) : nullptr;
    if (a == nullptr || a->GetValueCount() == 0 || a->GetValue().empty()) return nullptr;
    return a;
}

}  // namespace

// The form is country#area#number# with exactly three number signs, the last one ending the text.
// "1#23#4567#" splits into 1, 23 and 4567; without the final sign it is refused, as is text after
// it.
bool CQXBeOcValNetwDelivProf::IsValidAccessNumber(std::u16string_view value) {
    const std::size_t first = value.find(u'#');
    if (first == std::u16string_view::npos) return false;
    const std::u16string_view country = value.substr(0, first);
    if (country.size() > kMaxCountryCodeChars) return false;
    const std::size_t second = value.find(u'#', first + 1);
    if (second == std::u16string_view::npos) return false;
    const std::u16string_view area = value.substr(first + 1, second - first - 1);
    if (area.size() > kMaxAreaCodeChars) return false;
    const std::size_t third = value.find(u'#', second + 1);
    if (third == std::u16string_view::npos || third + 1 != value.size()) return false;
    const std::u16string_view number = value.substr(second + 1, third - second - 1);
    // Country "0" stands for a number without a country code, so an area is not allowed with it.
    // "0##4567#" passes and "0#23#4567#" does not.
    if (country == u"0")
        return area.empty() && number.size() <= kMaxNumberCharsNoCountry && AllDigits(number);
    // The single "0" was dealt with above, so this refuses longer runs of zeros, such as "00",
    // along with empty and non-digit codes.
    if (country.empty() || !AllDigits(country) ||
        country.find_first_not_of(u'0') == std::u16string_view::npos)
        return false;
    return AllDigits(area) && number.size() <= kMaxNumberChars && AllDigits(number);
}

// The access number comes first, as its check needs only the request's text. The first failure
// ends the validation, so the prefixes are not searched after a bad number.
long CQXBeOcValNetwDelivProf::OnAfterModify() {
    long rc = CheckAccessNumber();
    if (rc == 0) rc = CheckPrefixes();
    return rc;
}

long CQXBeOcValNetwDelivProf::CheckAccessNumber() {
    const CQXBeAttribute* san = NonEmpty(request_, "amissan");
    if (san == nullptr || IsValidAccessNumber(san->GetValue())) return 0;
    if (err_) err_->SetError(kBeInvalidValue, 0, "amissan", "", "");
    return kValSyntax;
}

long CQXBeOcValNetwDelivProf::CheckPrefixes() {
    if (request_ == nullptr) return 0;
    // Leaves before the customer is looked up when neither prefix is touched. A prefix that is
    // present but empty gets past this test and is then skipped by NonEmpty, so clearing a prefix
    // is not checked for conflicts.
    if (request_->GetAttribute("amispfx") == nullptr && request_->GetAttribute("smtppfx") == nullptr)
        return 0;
    std::u16string customer;
    // The profile's id serves as the customer id. Without it in the entry, the local customer is
    // used.
    if (const CQXBeAttribute* id = entry_ ? entry_->GetAttribute("netwdelivprofid") : nullptr)
        customer = id->GetValue();
    else
        GetLocalCustomerIdText(customer);
    long rc = 0;
    if (const CQXBeAttribute* amis = NonEmpty(request_, "amispfx")) rc = CheckAMISPrefix(customer, *amis);
    // A failed AMIS check ends here, so at most one of the two prefixes is refused per request.
    if (rc != 0) return rc;
    if (const CQXBeAttribute* smtp = NonEmpty(request_, "smtppfx")) rc = CheckSMTPPrefix(customer, *smtp);
    return rc;
}

// The first mailbox, list or broadcast number that the prefix leads or is led
// by; a conflict appends its code naming the prefix and answers 60690.
long CQXBeOcValNetwDelivProf::CheckMailboxes(const std::u16string& customer, const CQXBeAttribute& prefix,
                                             std::u16string& number, std::u16string& location_name) {
    std::u16string mailbox_id;
    const long customer_id = static_cast<long>(qx::text::AtoI(customer));
    const long rc = FindMailboxConflict(kMailboxesAndLists, customer_id, u"", prefix.GetValue(), false,
                                        mailbox_id, number, location_name);
    if (rc == 0) return 0;
    // A failed search is traced and answered as an operation error, not as a conflict. This
    // matters to CheckAMISPrefix, which may waive conflicts but must not waive a search that never
    // finished.
    if (rc < kFirstMailboxConflict || rc > kLastMailboxConflict) {
        tracer(2, 0, "NetwDelivProf validation: mailbox search for %s failed, lRC = %ld", prefix.GetName(),
               rc);
        return kValOperation;
    }
    if (err_) err_->SetErrorW(rc, 0, prefix.GetName(), number, location_name);
    return kValConstraint;
}

long CQXBeOcValNetwDelivProf::CheckAMISPrefix(const std::u16string& customer, const CQXBeAttribute& prefix) {
    std::u16string value, owner, number, location_name;
    // Prefixes are compared first, and the mailbox search runs only if that found nothing. On a
    // conflict, value and owner describe the other prefix and its location.
    long rc = CheckPrefixConflict(customer, kPfxIsAMIS, &prefix, value, owner, u"");
    // Remembered because rc is reused for the mailbox search and both conflicts answer
    // kValConstraint. It later tells which of the output texts were filled in.
    const bool prefix_conflict = rc == kValConstraint;
    if (rc == 0) rc = CheckMailboxes(customer, prefix, number, location_name);
    // An entry carried over from existing data keeps its prefix; the entry
    // already appended stays as the record of the conflict.
    if (rc != kValConstraint || request_->GetAttribute("existingentry") == nullptr) return rc;
    const std::string pfx = ToUtf8(prefix.GetValue());
    if (prefix_conflict) {
        std::u16string name;
        // The name is needed only for the trace text and does not affect the result.
        GetLocationName(owner, stmt_, nullptr, name);
        tracerEventCode(kEventMask, kBackEnd, kEventMigrated, 0,
                        "AMIS Prefix %s allowed, conflicts with prefix %s in location %s", pfx.c_str(),
                        ToUtf8(value).c_str(), ToUtf8(name).c_str());
    } else {
        tracerEventCode(kEventMask, kBackEnd, kEventMigrated, 0,
                        "AMIS Prefix %s allowed, conflicts with mailbox %s in location %s", pfx.c_str(),
                        ToUtf8(number).c_str(), ToUtf8(location_name).c_str());
    }
    return 0;
}

// Unlike the AMIS check, this has no exception for existingentry: a conflict refuses the request
// either way.
long CQXBeOcValNetwDelivProf::CheckSMTPPrefix(const std::u16string& customer, const CQXBeAttribute& prefix) {
    std::u16string value, owner, number, location_name;
    const CQXBeAttribute* customer_attr = entry_ ? entry_->GetAttribute("netwdelivprofid") : nullptr;
    // Hands over the id attribute itself, which is null if the entry has none, while the mailbox
    // search below uses the customer text already resolved by CheckPrefixes.
    const long rc = CheckPrefixConflict(customer_attr, kPfxIsSMTP, &prefix, value, owner);
    if (rc != 0) return rc;
    return CheckMailboxes(customer, prefix, number, location_name);
}

// Checks one value of an attribute, chosen by position, against other prefixes only; mailboxes are
// not searched. Without a profile id the customer stays empty, as no local customer is filled in
// here.
long CQXBeOcValNetwDelivProf::ValidateExtra(int position, const CQXBeAttribute* attr, const CQXBeAttribute*) {
    std::u16string customer, value, owner;
    if (const CQXBeAttribute* id = entry_ ? entry_->GetAttribute("netwdelivprofid") : nullptr)
        customer = id->GetValue();
    const long rc = CheckPrefixConflict(customer, kPfxOpenSMTP, attr, position, value, owner, u"");
    // Whatever the check answers other than 0 becomes a constraint error, so a caller cannot tell
    // a conflict from a failed check.
    return rc == 0 ? 0 : kValConstraint;
}

// The numbers have this meaning only for the delivery profile: the delete of a list in use also
// answers 99001 and 99002, with other meanings. The two overlap errors name no attribute, the
// stale time names its own.
bool CQXBeOcValNetwDelivProf::TranslateDBError(long& code, long db_error, std::string& attr,
                                               std::string& out1, std::string& out2) {
    switch (db_error) {
        case 99000:
            code = kAmisBdayOverlapTooSmall;
            attr.clear();
            break;
        case 99001:
            code = kAmisNonBdayOverlapTooSmall;
            attr.clear();
            break;
        case 99002:
            code = kAmisStaleTimeTooSmall;
            attr = "amisopeneconomystaletime";
            break;
        default:
            // An unknown number leaves code, attr and both texts as they were.
            return false;
    }
    out1.clear();
    out2.clear();
    return true;
}
