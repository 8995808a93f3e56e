// The system customer profile's rules.
#include "directory/validation/custprof/val_custprof.h"

#include <new>

#include "directory/backend/error_str.h"
#include "directory/validation/numbering/val_prefix.h"
#include "directory/validation/sql_error.h"
#include "directory/validation/val_factory.h"
#include "platform/sql/qxsql.h"
#include "platform/text/text.h"
#include "platform/trace/qxldptrace.h"

namespace {

using qx::text::ToUtf8;

// Checks the numbers a request sets on the system customer profile, by querying the mailbox tables
// and searching the shared number space. OnAfterModify runs the rules in a fixed order and stops
// at the first non-zero code, and a rule whose attribute is missing from the request passes. The
// code returned to the caller is separate from the detailed entry that goes into err_ when one is
// supplied. The broadcast and loopback rules first look up the profile's own mailbox id, which
// CheckProfileNumber needs to leave that mailbox out of the conflict search.
constexpr long kSqlNoData = 54754;
constexpr std::int32_t kLocalUser = 8;
constexpr long kAlarmFilters[] = {0, 8, 24, 56, 120};
// Mailbox search: mailboxes, lists and broadcast numbers.
constexpr std::uint32_t kMailboxesAndLists = 0x8;

constexpr unsigned long kEventMask = 0x10000;
constexpr unsigned long kBackEnd = 19102;
constexpr unsigned long kEventMigrated = 36216;

// Folds four cases into null: no map, no such attribute, no values, and an empty first value. The
// count is tested before GetValue, so callers may read the first value of whatever comes back.
const CQXBeAttribute* NonEmpty(const CQXBeAttributeMap* map, const char* name) {
    const CQXBeAttribute* a = map ? map->GetAttribute(name) : nullptr;
    if (a == nullptr || a->GetValueCount() == 0 || a->GetValue().empty()) return nullptr;
    return a;
}

// Values taken from attributes pass through here before they are joined into a condition; the type
// picks the literal's form, so it must fit the compared column.
std::u16string Literal(int type, const std::u16string& value) {
    std::u16string out;
    CQXSQLStmt::FormatValue(type, value, false, true, out);
    return out;
}

template <class T>
CQXBeOcValBaseClass* Make(const ValArgs& a) {
    return new (std::nothrow)
        T(a.cls, a.map, a.connection, a.err, a.stmt, a.entry, a.request, a.cached, a.internal);
}

}  // namespace

// An empty broadcast, loopback or network broadcast value skips its check, while an empty
// name-search prefix is refused later by CheckNameSearchPrefix.
long CQXBeOcValSysCustProf::OnAfterModify() {
    if (long rc = CheckAlarmFilter(); rc != 0) return rc;
    if (long rc = CheckAlarmMailbox(); rc != 0) return rc;
    if (long rc = CheckGeneralDeliveryMailbox(); rc != 0) return rc;
    if (NonEmpty(request_, "bdcstmbxnum")) {
        // The requested number may be the one this profile's broadcast mailbox already has, so its
        // id is fetched first and exempted; without it the profile would conflict with itself.
        std::u16string own;
        if (long rc = GetProfileMailboxId(u"BdcstMbxID", own); rc != 0) return rc;
        if (long rc = CheckProfileNumber("bdcstmbxnum", kPfxIsMailbox, true, own); rc != 0) return rc;
    }
    if (NonEmpty(request_, "loopbackmbxnum")) {
        std::u16string own;
        if (long rc = GetProfileMailboxId(u"LoopbackMbxID", own); rc != 0) return rc;
        if (long rc = CheckProfileNumber("loopbackmbxnum", kPfxIsMailbox, true, own); rc != 0) return rc;
    }
    if (NonEmpty(request_, "ntwkbdcstpfx")) {
        if (long rc = CheckProfileNumber("ntwkbdcstpfx", kPfxNoBroadcast, false, u""); rc != 0) return rc;
    }
    return CheckNameSearchPrefix();
}

// Unlike the mailbox rules, this one refuses an empty value. "24" passes; "16" is all digits but
// not in the list, and "x8" fails the digit test, so both end at the same error entry.
long CQXBeOcValSysCustProf::CheckAlarmFilter() {
    const CQXBeAttribute* a = request_ ? request_->GetAttribute("alarmfilter") : nullptr;
    if (a == nullptr) return 0;
    const std::u16string& v = a->GetValueCount() > 0 ? a->GetValue() : std::u16string();
    // The empty test is needed because find_first_not_of also returns npos for an empty string. At
    // most nine digits reach AtoI, so the largest is 999999999, which fits in 32 bits.
    if (!v.empty() && v.find_first_not_of(u"0123456789") == std::u16string::npos && v.size() < 10) {
        const long n = static_cast<long>(qx::text::AtoI(v));
        for (long allowed : kAlarmFilters)
            if (n == allowed) return 0;
    }
    if (err_) err_->SetError(kBeInvalidValue, 0, "alarmfilter", "", "");
    return kValConstraint;
}

// Runs two searches: the first proves that the mailbox exists, is local and has the capability in
// its class of service, the second that at least one of its notification targets is enabled. Each
// failure has its own error code.
long CQXBeOcValSysCustProf::CheckAlarmMailbox() {
    const CQXBeAttribute* a = NonEmpty(request_, "alarmmbxnum");
    // A request carrying "existingentry" skips the whole rule, whatever value that attribute has.
    if (a == nullptr || request_->GetAttribute("existingentry") != nullptr) return 0;
    const std::u16string number = Literal(kSqlTypeVarChar, a->GetValue());
    const char16_t* tables[] = {u"QXMBoxUser", u"QXCOS"};
    CQXSQLStmt::CAttrList user_cols, cos_cols;
    user_cols.Pushback(u"UserType");
    cos_cols.Pushback(u"RNCapability");
    // Runs parallel to the table list: entry 0 holds the columns of table 0. Result columns are
    // numbered across both lists, so UserType is read as 0 and RNCapability as 1; adding a column
    // shifts the later indexes.
    const CQXSQLStmt::CAttrList* cols[] = {&user_cols, &cos_cols};
    const std::u16string cond = u"QXMBoxUser.MailboxNum = " + number + u" AND QXMBoxUser.CosID = QXCOS.CosID";
    CQXSQLResultObM rows;
    CQXSQLErr sql_err;
    long rc = stmt_->Search(2, tables, cols, cond.c_str(), rows, &sql_err);
    if (rc == kSqlNoData) {
        if (err_) err_->SetError(kSysCustProfNotFound, 0, "alarmmbxnum", "", "");
        return kValOperation;
    }
    if (rc != 0) return MapSQLErrorToLdap(sql_err, err_, nullptr);
    bool local = false;
    std::int32_t rn = 0;
    // A successful search already stands on its first row, so the loop starts at 0 and calls
    // NextRow only after looking at it. The first local row decides; later ones are not read.
    for (long next = 0; next == 0; next = rows.NextRow()) {
        std::int32_t type = 0;
        rows.GetInt32(0, type);
        if (type != kLocalUser) continue;
        local = true;
        rows.GetInt32(1, rn);
        break;
    }
    if (!local) {
        if (err_) err_->SetError(kSysCustProfNotLocal, 0, "alarmmbxnum", "", "");
        return kValOperation;
    }
    if (rn != 1) {
        if (err_) err_->SetError(kSysCustProfNoRNCap, 0, "alarmmbxnum", "", "");
        return kValOperation;
    }
    const char16_t* rn_tables[] = {u"QXRNTargets", u"QXMBoxUser"};
    CQXSQLStmt::CAttrList target_cols, none;
    target_cols.Pushback(u"RNEnabled");
    // The user table only joins and filters here, so its column list stays empty and RNEnabled is
    // column 0.
    const CQXSQLStmt::CAttrList* rn_cols[] = {&target_cols, &none};
    // The literal 8 repeats kLocalUser; the two have to change together.
    const std::u16string rn_cond = u"QXMBoxUser.MailboxNum = " + number + u" AND QXMBoxUser.UserType = 8" +
                                   u" AND QXRNTargets.UserID = QXMBoxUser.UserID";
    CQXSQLResultObM targets;
    CQXSQLErr rn_err;
    rc = stmt_->Search(2, rn_tables, rn_cols, rn_cond.c_str(), targets, &rn_err);
    if (rc != 0 && rc != kSqlNoData) return MapSQLErrorToLdap(rn_err, err_, nullptr);
    // Starting from the search's code lets a no-data result skip the loop and end in the same "not
    // enabled" error as a mailbox whose targets are all disabled.
    for (long next = rc; next == 0; next = targets.NextRow()) {
        std::int32_t enabled = 0;
        targets.GetInt32(0, enabled);
        if (enabled == 1) return 0;
    }
    if (err_) err_->SetError(kSysCustProfRNNotEnabled, 0, "alarmmbxnum", "", "");
    return kValOperation;
}

// Has no "existingentry" exemption, unlike the alarm mailbox rule. The first local row settles the
// result through its FaxCap; the final error is reached only when no row is local.
long CQXBeOcValSysCustProf::CheckGeneralDeliveryMailbox() {
    const CQXBeAttribute* a = NonEmpty(request_, "generaldeliverymbxnum");
    if (a == nullptr) return 0;
    const char16_t* tables[] = {u"QXMBoxUser", u"QXCOS"};
    CQXSQLStmt::CAttrList user_cols, cos_cols;
    user_cols.Pushback(u"CosID");
    user_cols.Pushback(u"UserType");
    cos_cols.Pushback(u"FaxCap");
    const CQXSQLStmt::CAttrList* cols[] = {&user_cols, &cos_cols};
    const std::u16string cond = u"QXMBoxUser.MailboxNum = " + Literal(kSqlTypeVarChar, a->GetValue()) +
                                u" AND QXMBoxUser.CosID = QXCOS.CosID";
    CQXSQLResultObM rows;
    CQXSQLErr sql_err;
    long rc = stmt_->Search(2, tables, cols, cond.c_str(), rows, &sql_err);
    if (rc == kSqlNoData) {
        if (err_) err_->SetError(kSysCustProfNotFound, 0, "generaldeliverymbxnum", "", "");
        return kValOperation;
    }
    if (rc != 0) return MapSQLErrorToLdap(sql_err, err_, nullptr);
    for (long next = 0; next == 0; next = rows.NextRow()) {
        std::int32_t type = 0, fax = 0;
        // Columns count across both lists: CosID 0, UserType 1, FaxCap 2.
        rows.GetInt32(1, type);
        if (type != kLocalUser) continue;
        rows.GetInt32(2, fax);
        if (fax == 1) return 0;
        if (err_) err_->SetError(kSysCustProfNoFaxCap, 0, "generaldeliverymbxnum", "", "");
        return kValOperation;
    }
    if (err_) err_->SetError(kSysCustProfNotLocal, 0, "generaldeliverymbxnum", "", "");
    return kValOperation;
}

// The column name is pasted into the condition as it is, so it must be a real QXCustProf column
// holding a user id, such as BdcstMbxID. Without a "custprofid" in the entry, customer 1 is
// assumed.
long CQXBeOcValSysCustProf::GetProfileMailboxId(const char16_t* column, std::u16string& out) {
    out.clear();
    const CQXBeAttribute* id = entry_ ? entry_->GetAttribute("custprofid") : nullptr;
    const char16_t* tables[] = {u"QXMBoxUser", u"QXCustProf"};
    CQXSQLStmt::CAttrList user_cols, none;
    user_cols.Pushback(u"MailboxID");
    const CQXSQLStmt::CAttrList* cols[] = {&user_cols, &none};
    const std::u16string cond = u"QXMBoxUser.UserID = QXCustProf." + std::u16string(column) +
                                u" AND QXCustProf.CustID = " +
                                Literal(kSqlTypeInteger, id ? id->GetValue() : std::u16string(u"1"));
    CQXSQLResultObM row;
    CQXSQLErr sql_err;
    long rc = stmt_->Search(2, tables, cols, cond.c_str(), row, &sql_err);
    if (rc != 0 && rc != kSqlNoData) return MapSQLErrorToLdap(sql_err, err_, nullptr);
    if (rc == 0) row.GetDataStr(0, out);
    // No row and an empty id fail alike, so a zero return guarantees a non-empty id.
    if (out.empty()) {
        if (err_) err_->SetError(kBeNotFound, 0, "mailboxid", "", "");
        return kValOperation;
    }
    return 0;
}

// Searches mailboxes and lists first, then the dialing plan. The request must contain the
// attribute, as its value is read without a null test; the callers here check that beforehand.
long CQXBeOcValSysCustProf::CheckProfileNumber(const char* attr, std::uint32_t flags, bool exact,
                                               const std::u16string& own) {
    const CQXBeAttribute* customer = entry_ ? entry_->GetAttribute("custprofid") : nullptr;
    if (customer == nullptr || customer->GetValueCount() == 0 || customer->GetValue().empty()) {
        if (err_) err_->SetError(kBeNullValue, 0, "custprofid", "", "");
        return kValConstraint;
    }
    const CQXBeAttribute* a = request_->GetAttribute(attr);
    std::u16string mailbox_id = own, number, location_name;
    long rc = FindMailboxConflict(kMailboxesAndLists, static_cast<long>(qx::text::AtoI(customer->GetValue())),
                                  u"", a->GetValue(), exact, mailbox_id, number, location_name);
    if (rc != 0) {
        // The conflict's own code goes into the error entry with the number and location found,
        // while the caller gets the general kValSyntax.
        if (err_) err_->SetErrorW(rc, 0, attr, number, location_name);
        return kValSyntax;
    }
    std::u16string value, owner;
    rc = CheckPrefixConflict(customer->GetValue(), flags, a, value, owner, u"");
    return rc == 0 ? 0 : kValSyntax;
}

long CQXBeOcValSysCustProf::CheckNameSearchPrefix() {
    const CQXBeAttribute* a = request_ ? request_->GetAttribute("namesearchpfx") : nullptr;
    if (a == nullptr) return 0;
    if (a->GetValueCount() == 0 || a->GetValue().empty()) {
        if (err_) err_->SetError(kBeNullValue, 0, "namesearchpfx", "", "");
        return kValConstraint;
    }
    long rc = CheckProfileNumber("namesearchpfx", kPfxIsNameSearch, false, u"");
    // Only a request with "existingentry" turns a failed check into success, leaving a trace event
    // in its place; otherwise the failure stands.
    if (rc == 0 || request_->GetAttribute("existingentry") == nullptr) return rc;
    tracerEventCode(kEventMask, kBackEnd, kEventMigrated, 0, "Name Dial prefix %s migrated with conflict.",
                    ToUtf8(a->GetValue()).c_str());
    return 0;
}

// Also called from a static object's constructor in the install file, so it must not depend on
// anything main sets up.
int RegisterValCustProf() {
    return RegisterValCreator("CQXBeOcValSysCustProf", &Make<CQXBeOcValSysCustProf>);
}
