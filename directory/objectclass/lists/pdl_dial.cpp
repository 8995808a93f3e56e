// Dial strings of network members and the network code table of the
// web client's personal-list search.
#include <string>

#include "directory/objectclass/generic/oc_ab.h"
#include "directory/objectclass/lists/my_personal_dl.h"
#include "directory/objectclass/lists/pdl_sql.h"
#include "platform/text/text.h"
#include "platform/trace/qxldptrace.h"

using qx::pdl::AppendLiteral;
using qx::pdl::kTag;
using qx::pdl::Narrow;

// Works out how a user at one location dials a mailbox at another. The requester's access code and
// dial plan are loaded into the handler first, and ChooseDialMethod compares that plan with the
// member's to select an ESN, CDP or mailbox-prefix number. The number then comes either from
// stored address columns, through AppendNetworkDialString, or from code table rows, through
// BuildCodeAddress. GetNetworkCodes must have filled the table before BuildCodeAddress is used,
// whereas FindCodeForNumber asks the database directly. A query that finds no row counts as
// success, so callers also have to check the found or built flag.
long CQXBeOcMyQVPersonalDL::GetLocationDialInfo(CQXSQLStmt& stmt, const std::u16string& location) {
    own_esn_access_code_.clear();
    std::u16string cond = u"Location = ";
    // A user without a location (or one that is no number) has no row: no access code, plan 0.
    if (location.empty() || !AppendLiteral(kSqlTypeInteger, location, cond)) return 0;
    CQXSQLStmt::CAttrList columns;
    columns.Pushback(u"ESN_AccessCode1");
    columns.Pushback(u"DialPlan");
    CQXSQLResultObM row;
    const long rc = stmt.Search(u"QXMsgLocation", columns, cond.c_str(), row, nullptr);
    if (rc == QXldap_SQL_eNoData) return 0;
    if (rc != 0) {
        tracer(0x10000, 1, "%sRetrieving ESN Ac, DialPlan failed. Error: %ld\n", kTag, rc);
        return 1;
    }
    row.GetDataStr(0, own_esn_access_code_);
    std::u16string plan;
    row.GetDataStr(1, plan);
    // The cast to unsigned turns a negative plan into a very large one, which ChooseDialMethod
    // then treats as outside 0 to 3.
    own_dial_plan_ = static_cast<std::uint32_t>(qx::text::AtoI(plan));
    return 0;
}

// The order of the tests matters. An own plan outside 0 to 3 reaches no one once mailboxes match
// the directory numbers, while such a member plan is still reachable, so the own plan is tested
// first.
bool CQXBeOcMyQVPersonalDL::ChooseDialMethod(std::uint32_t own_plan, std::uint32_t member_plan,
                                             bool mailboxes_match, int* method) {
    // When the mailbox numbers differ from the directory numbers, the plans are not consulted at
    // all and the mailbox prefix is used.
    if (!mailboxes_match) {
        *method = kDialMailboxPrefix;
        return true;
    }
    if (own_plan > 3) return false;
    if (member_plan > 3) return true;  // reachable, no method of its own
    if (member_plan == 0) {
        *method = kDialMailboxPrefix;
        return true;
    }
    // Plans 1 and 3 dial ESN numbers, 2 and 3 CDP numbers; 3 prefers ESN.
    const bool own_esn = (own_plan & 1) != 0, own_cdp = (own_plan & 2) != 0;
    // Plan 3 has both bits set. Own plan 3 with member plan 2 shares only the CDP bit and gives
    // CDP; 3 with 3 shares both and gives ESN through the earlier test; 1 with 2 shares none and
    // is unreachable.
    const bool member_esn = (member_plan & 1) != 0, member_cdp = (member_plan & 2) != 0;
    if (own_esn && member_esn) {
        *method = kDialEsn;
        return true;
    }
    if (own_cdp && member_cdp) {
        *method = kDialCdp;
        return true;
    }
    return false;
}

// The views must stay valid for the call, and display must not be the text behind one of them,
// since it is changed while they are read. Text already in display is kept in front of the number.
long CQXBeOcMyQVPersonalDL::AppendNetworkDialString(std::u16string_view dial_plan,
                                                    std::u16string_view mailboxes_match,
                                                    std::u16string_view esn, std::u16string_view cdp,
                                                    std::u16string_view mbx_pfx, std::u16string& display) {
    included_ = true;
    const auto member_plan = static_cast<std::uint32_t>(qx::text::AtoI(dial_plan));
    // A member plan outside 0 to 3 selects no method: it is dialled by its
    // mailbox-prefix number, as members built from the code table are.
    int method = kDialMailboxPrefix;
    if (!ChooseDialMethod(own_dial_plan_, member_plan, mailboxes_match == u"1", &method)) {
        included_ = false;
        // Removes the caller's prefix as well, so no half-built address is left behind.
        display.clear();
        return 0;
    }
    switch (method) {
        case kDialEsn:
            // The stored ESN number lacks the access code, and the one needed is that of the
            // requester's location, not the member's. Access code "6" and number "3433001" append
            // "63433001".
            display += own_esn_access_code_;
            display += esn;
            break;
        case kDialCdp:
            display += cdp;
            break;
        default:
            display += mbx_pfx;
            break;
    }
    return 0;
}

long CQXBeOcMyQVPersonalDL::GetLocationInfo(CQXSQLStmt& stmt, const std::u16string& location,
                                            PdlLocationInfo& out, bool* found) {
    *found = false;
    // Clears what an earlier call left, so a location without a row cannot show the values of
    // another one.
    out = PdlLocationInfo{};
    std::u16string cond = u"Location = ";
    if (!AppendLiteral(kSqlTypeInteger, location, cond)) return 0;  // no number: no row
    CQXSQLStmt::CAttrList columns;
    // The column order here must match the fields array below; add a column to both and raise the
    // loop bound.
    for (const char16_t* c : {u"DialPlan", u"MailboxesMatchDNs", u"ESNMailAddress", u"CDPMailAddress",
                              u"MbxPfxMailAddress", u"LocationName"})
        columns.Pushback(c);
    CQXSQLResultObM row;
    const long rc = stmt.Search(u"QXMsgLocation", columns, cond.c_str(), row, nullptr);
    if (rc == QXldap_SQL_eNoData) return 0;
    if (rc != 0) {
        tracer(0x10000, 1, "%sGetLocationInfo failed. Error: %ld\n", kTag, rc);
        return 1;
    }
    std::u16string* fields[] = {&out.dial_plan, &out.mailboxes_match, &out.esn,
                                &out.cdp,       &out.mbx_pfx,         &out.name};
    for (int i = 0; i < 6; ++i) row.GetDataStr(i, *fields[i]);
    *found = true;
    return 0;
}

// Counts the whole table, without a condition, because GetNetworkCodes reads it without one too.
long CQXBeOcMyQVPersonalDL::GetNetworkCodesCount(CQXSQLStmt& stmt, std::uint32_t* count) {
    *count = 0;
    unsigned long n = 0;
    const long rc = stmt.Count(u"QXCodes", nullptr, n, nullptr);
    if (rc == QXldap_SQL_eNoData) return 0;
    if (rc != 0) {
        tracer(0x10000, 1, "%s GetNetworkCodesCount failed. Error: %ld\n", kTag, rc);
        return 1;
    }
    *count = static_cast<std::uint32_t>(n);
    return 0;
}

long CQXBeOcMyQVPersonalDL::GetNetworkCodes(CQXSQLStmt& stmt, std::uint32_t count) {
    // Emptied before any return, so the codes of an earlier search never remain in use. clear()
    // keeps the capacity the caller reserved.
    codes_.clear();
    code_count_ = 0;
    if (count == 0) return 0;
    CQXSQLStmt::CAttrList columns;
    for (const char16_t* c : {u"Location", u"Code", u"Type", u"Overlap"}) columns.Pushback(c);
    CQXSQLResultObM row;
    long rc = stmt.Search(u"QXCodes", columns, nullptr, row, nullptr);
    if (rc == QXldap_SQL_eNoData) return 0;
    // The cap keeps the table within the counted size if rows were added after the count; with
    // fewer rows the loop simply ends at the last one.
    for (; rc == 0 && codes_.size() < count; rc = row.NextRow()) {
        CQXPdlAddrItem item;
        std::u16string text;
        row.GetDataStr(0, text);
        item.location_id = static_cast<std::uint32_t>(qx::text::AtoI(text));
        row.GetDataStr(1, item.code);
        long long type = 0;
        row.GetInteger(2, type);
        item.code_type = static_cast<std::uint32_t>(type);
        row.GetDataStr(3, text);
        item.overlap = static_cast<std::uint32_t>(qx::text::AtoI(text));
        codes_.push_back(std::move(item));
    }
    // The loop ends with 0 when the cap is reached, with the no-data code after the last row, and
    // with any other code on a failure. Only the last case is an error, and the partly read table
    // is dropped.
    if (rc != 0 && rc != QXldap_SQL_eNoData) {
        tracer(0x10000, 1, "%s GetNetworkCodes failed. Error: %ld\n", kTag, rc);
        codes_.clear();
        return 1;
    }
    code_count_ = static_cast<std::uint32_t>(codes_.size());
    return 0;
}

// Looks up a whole number as dialled: "6343001" matches a stored code "6343", because its first
// four characters equal that code. The out record is filled only when built_ ends up true.
long CQXBeOcMyQVPersonalDL::FindCodeForNumber(CQXSQLStmt& stmt, const std::u16string& number,
                                              CQXPdlAddrItem& out) {
    built_ = false;
    // The stored code must begin the number: the number is a bound value,
    // never a pattern, so its characters mean only themselves.
    std::u16string literal;
    if (number.empty() || !AppendLiteral(kSqlTypeVarChar, number, literal)) return 0;
    // An empty code is excluded because the empty start of any number equals it, so such a row
    // would match everything.
    const std::u16string cond = u"Code <> '' AND substr(" + literal + u", 1, length(Code)) = Code";
    CQXSQLStmt::CAttrList columns;
    for (const char16_t* c : {u"Location", u"Code", u"Type", u"Overlap"}) columns.Pushback(c);
    CQXSQLResultObM row;
    const long rc = stmt.Search(u"QXCodes", columns, cond.c_str(), row, nullptr);
    if (rc == QXldap_SQL_eNoData) return 0;
    if (rc != 0) {
        tracer(0x10000, 1, "%s GetNetworkCodes failed. Error: %ld\n", kTag, rc);
        return 1;
    }
    std::u16string text;
    row.GetDataStr(0, text);
    out.location_id = static_cast<std::uint32_t>(qx::text::AtoI(text));
    row.GetDataStr(1, out.code);
    long long type = 0;
    row.GetInteger(2, type);
    out.code_type = static_cast<std::uint32_t>(type);
    row.GetDataStr(3, text);
    out.overlap = static_cast<std::uint32_t>(qx::text::AtoI(text));
    built_ = true;
    tracer(2, 2, "===> GetNetworkCodes Matching Code = %s \n", Narrow(out.code).c_str());
    return 0;
}

// Joins a code and a mailbox number without repeating the digits they share. Code "6343" with
// overlap 1 and mailbox "3001" share the "3", so the number is "6343" plus "001", that is
// "6343001". With overlap 0 the mailbox follows in full.
long CQXBeOcMyQVPersonalDL::BuildCodeAddress(std::uint32_t location, const std::u16string& mailbox,
                                             std::uint32_t code_type, std::u16string& display) {
    built_ = false;
    for (const CQXPdlAddrItem& item : codes_) {
        // Type and location must both fit, as one location can have codes of several types.
        if (item.location_id != location || item.code_type != code_type) continue;
        // The length tests in the condition below come before the comparison, since code.size() -
        // n would wrap around for an overlap longer than the code.
        const std::size_t n = item.overlap;
        // An overlap longer than the code (or the mailbox) cannot be shared by both.
        if (n > 0 && (n > item.code.size() || n > mailbox.size() ||
                      mailbox.compare(0, n, item.code, item.code.size() - n, n) != 0))
            continue;
        display = std::u16string(CQXBeOcAb::NetAddressPrefix);
        // Type 2 is ESN, the one kind dialled with the requester's access code in front.
        if (code_type == 2) display += own_esn_access_code_;
        display += item.code;
        display += mailbox.substr(n);
        built_ = true;
        return 0;
    }
    // With no fitting code display keeps its former text, so callers must rely on built_ and not
    // on the text.
    return 0;
}

// Access code "6" turns "6343001" into "343001" and sets *stripped. With no access code the number
// comes back unchanged and *stripped is false; without that test an empty code would count as
// found at the start of every number.
std::u16string CQXBeOcMyQVPersonalDL::StripAccessCode(const std::u16string& number, bool* stripped) const {
    *stripped = !own_esn_access_code_.empty() && number.size() >= own_esn_access_code_.size() &&
                number.compare(0, own_esn_access_code_.size(), own_esn_access_code_) == 0;
    return *stripped ? number.substr(own_esn_access_code_.size()) : number;
}
