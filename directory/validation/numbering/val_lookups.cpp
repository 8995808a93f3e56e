// Lookups shared by the class validators: prefix and mailbox conflicts, the
// RPL, class-of-service, switch and location reads.
#include <string>

#include "directory/validation/numbering/val_prefix.h"
#include "directory/validation/sql_error.h"
#include "directory/validation/val_base.h"
#include "platform/text/text.h"
#include "platform/trace/qxldptrace.h"

namespace {

using qx::text::FromUtf8;
using qx::text::ToUtf8;

constexpr long kBeDBConfig = 60608;
constexpr long kBeDBInternal = 60610;
constexpr long kBeMapConfig = 60611;
constexpr long kBeRestricted = 60646;
constexpr long kSDLConflict = 60619;
constexpr long kLoopbackConflict = 60620;
constexpr long kBroadcastConflict = 60621;
constexpr long kMboxConflict = 60622;
constexpr int kRplClassIndex = 76;
constexpr int kMaxLookupRows = 100000;  // a cursor that never ends must not hang the operation

// The user's location column of the mailbox table.
constexpr const char16_t* kUserLocationColumn = u"QXMBoxUser.LocationID";

// The mailbox id of the built-in user of type 16384, which the entry of id
// "10" never conflicts with.
const std::u16string& BuiltInMailboxId() {
    static const std::u16string id = u"15";
    return id;
}
const std::u16string& BuiltInOwnerId() {
    static const std::u16string id = u"10";
    return id;
}

std::u16string Lit(int type, std::u16string_view v) {
    std::u16string out;
    if (CQXSQLStmt::FormatValue(type, v, false, true, out) != 0) out = u"NULL";
    return out;
}

}  // namespace

long CQXBeOcValDb::GetLocalCustomerIdText(std::u16string& out) {
    out = u"1";
    return 0;
}

long CQXBeOcValDb::GetLocalCustomerId(long& out) {
    out = 1;
    return 0;
}

void CQXBeOcValDb::RemoveChar(std::u16string& text, char16_t c) {
    std::erase(text, c);
}

long CQXBeOcValDb::CheckPrefixConflict(const std::u16string& customer_id, std::uint32_t flags,
                                       const CQXBeAttribute* attr, int position, std::u16string& value,
                                       std::u16string& owner, const std::u16string& location) {
    if (attr == nullptr || attr->CountNonEmptyValues() == 0) {
        if (err_) err_->SetError(kBeNullValue, 0, attr ? attr->GetName() : "", "", "");
        return kValNullValue;
    }
    if (position < 0 || position >= attr->GetValueCount()) {
        if (err_) err_->SetError(kValInternal, 0, attr->GetName(), "", "");
        return kValInternal;
    }
    if (customer_id.empty()) {
        if (err_) err_->SetError(kBeNullValue, 0, "customerid", "", "");
        return kValNullValue;
    }
    CQXValPrefix checker(connection_, stmt_, attr->GetValueAt(static_cast<std::size_t>(position)), location,
                         flags, customer_id);
    long code = checker.Check();
    value = checker.GetConflictValue();
    owner = checker.GetConflictOwner();
    if (code == 0 || code == kValOperation || code == kPrefixUnresolved) return code;
    std::u16string name;
    GetLocationName(owner, stmt_, err_, name);
    if (err_) err_->SetErrorW(code, 0, attr->GetName(), value, name);
    return kValConstraint;
}

long CQXBeOcValDb::CheckPrefixConflict(const std::u16string& customer_id, std::uint32_t flags,
                                       const CQXBeAttribute* attr, std::u16string& value,
                                       std::u16string& owner, const std::u16string& location) {
    return CheckPrefixConflict(customer_id, flags, attr, 0, value, owner, location);
}

long CQXBeOcValDb::CheckPrefixConflict(const CQXBeAttribute* customer_attr, std::uint32_t flags,
                                       const CQXBeAttribute* attr, std::u16string& value,
                                       std::u16string& owner) {
    if (customer_attr == nullptr) {
        if (err_) err_->SetError(kBeNullValue, 0, "customerid", "", "");
        return kValNullValue;
    }
    return CheckPrefixConflict(customer_attr->GetValue(), flags, attr, 0, value, owner, u"");
}

long CQXBeOcValDb::GetLocationName(const std::u16string& location, CQXSQLStmt* stmt, CQXldpErrorStr* err,
                                   std::u16string& name) {
    if (location.empty()) {
        name = u"NULL";
        return kBeNullValue;
    }
    CQXSQLStmt::CAttrList cols;
    cols.Pushback(u"LocationName");
    std::u16string cond = u"Location = " + Lit(kSqlTypeInteger, location);
    CQXSQLResultStr r;
    CQXSQLErr sql_err;
    long rc = stmt ? stmt->Search(u"QXMsgLocation", cols, cond.c_str(), r, &sql_err) : QXldap_SQL_eLoginFail;
    if (rc == 0 && r.GetDataStr(0, name) == 0) return 0;
    name = location;
    if (rc == QXldap_SQL_eNoData) {
        tracer(2, 0, "CQXBeOcHelperDB::GetLocationName: LocationID %s does not exist",
               ToUtf8(location).c_str());
        if (err) err->SetError(rc, 1, "", "", "");
        return kBeNotFound;
    }
    tracer(2, 0, "CQXBeOcHelperDB::GetLocationName: Failed to find the location name, lRC = %ld", rc);
    if (err) err->SetError(rc, 1, "", "", "");
    return kBeDBInternal;
}

long CQXBeOcValDb::FindMailboxConflict(std::uint32_t flags, long customer_id, const std::u16string& location,
                                       const std::u16string& number, bool exact, std::u16string& mailbox_id,
                                       std::u16string& mailbox_num, std::u16string& location_name) {
    std::u16string cond = std::u16string(kUserLocationColumn) + u" = QXMsgLocation.Location and ";
    cond += customer_id > 0 ? u"QXMBoxUser.CustID = " + qx::text::FormatInt(customer_id)
                            : u"QXMBoxUser.CustID > 0";
    if (flags & (0x8 | 0x80 | 0x100 | 0x200 | 0x400))
        cond += exact ? u" and QXMBoxUser.UserType IN (8, 128, 256, 512, 16384, 1024)"
                      : u" and QXMBoxUser.UserType IN (8, 128, 256, 512, 16384)";
    if (flags & (0x10 | 0x20)) cond += u" and QXMBoxUser.UserType IN (16, 32)";
    if (exact) {
        cond += u" and QXMBoxUser.MailboxNum = " + Lit(kSqlTypeVarChar, number);
    } else {
        cond += u" and QXMBoxUser.MailboxNum <> '010101' and " +
                CQXValPrefix::OverlapCondition(u"QXMBoxUser.MailboxNum", number);
    }
    if (!location.empty())
        cond += u" and " + std::u16string(kUserLocationColumn) + u" = " + Lit(kSqlTypeInteger, location);

    CQXSQLStmt::CAttrList user, loc;
    user.Pushback(u"UserType");
    user.Pushback(u"MailboxID");
    user.Pushback(u"MailboxNum");
    loc.Pushback(u"LocationName");
    const char16_t* tables[] = {u"QXMBoxUser", u"QXMsgLocation"};
    const CQXSQLStmt::CAttrList* lists[] = {&user, &loc};
    CQXSQLResultStr r;
    CQXSQLErr sql_err;
    long rc = stmt_->Search(2, tables, lists, cond.c_str(), false, u"QXMBoxUser.MailboxNum", r, &sql_err);
    if (rc == QXldap_SQL_eNoData) return 0;
    const std::u16string own = mailbox_id;
    for (int n = 0; rc == 0 && n < kMaxLookupRows; ++n, rc = r.NextRow()) {
        std::u16string type, id, num, name;
        r.GetDataStr(0, type);
        r.GetDataStr(1, id);
        r.GetDataStr(2, num);
        r.GetDataStr(3, name);
        // A prefix search matches in the database by text; keep true overlaps only.
        if (!exact && CQXValPrefix::Compare(number, num) == CQXValPrefix::Overlap::kNone) continue;
        if (!own.empty() && id == own) continue;
        const long user_type = static_cast<long>(qx::text::AtoI(type));
        if (user_type == 16384 && own == BuiltInOwnerId() && id == BuiltInMailboxId()) continue;
        mailbox_id = id;
        mailbox_num = num;
        location_name = name;
        switch (user_type) {
            case 256:
                return kSDLConflict;
            case 128:
                return kLoopbackConflict;
            case 512:
            case 16384:
                return kBroadcastConflict;
            default:
                return kMboxConflict;
        }
    }
    return rc == QXldap_SQL_eNoData || rc == 0 ? 0 : rc;
}

long CQXBeOcValDb::GetRPLCodes(std::vector<std::u16string>& out, CQXSQLStmt* stmt, long rpl_id,
                               int code_type) {
    out.clear();
    const tSchemaMapClass* rpl = nullptr;
    if (schema_map_ == nullptr || schema_map_->GetClassByIndex(kRplClassIndex, &rpl) != 0 || rpl == nullptr) {
        if (err_) err_->SetError(kBeMapConfig, 1, "", "", "");
        return 60696;
    }
    const char* code_name = code_type == 1 ? "restrcode" : "permcode";
    const tSchemaMapAttr* code = rpl->FindAttribute(code_name);
    const tSchemaMapAttr* id = rpl->FindAttribute("rplid");
    if (code == nullptr || id == nullptr) {
        if (err_) err_->SetError(kBeMapConfig, 1, code ? "rplid" : code_name, "", "");
        return kValOperation;
    }
    const std::u16string table = SchemaMapTableName(code->GetTableRef());
    std::u16string cond = std::u16string(SchemaMapColumnName(id->GetColumnRef())) + u" = " +
                          qx::text::FormatInt(rpl_id) + u" AND CodeType = " + qx::text::FormatInt(code_type);
    CQXSQLStmt::CAttrList cols;
    cols.Pushback(SchemaMapColumnName(code->GetColumnRef()));
    CQXSQLResultStr r;
    CQXSQLErr sql_err;
    long rc = stmt->Search(table.c_str(), cols, cond.c_str(), r, &sql_err);
    if (rc == QXldap_SQL_eNoData) return kBeNotFound;
    if (rc != 0) return MapSQLErrorToLdap(sql_err, err_, nullptr);
    for (int n = 0; rc == 0 && n < kMaxLookupRows; ++n, rc = r.NextRow()) {
        std::u16string v;
        r.GetDataStr(0, v);
        out.push_back(v);
    }
    return 0;
}

long CQXBeOcValDb::CheckRPLRestriction(const std::u16string& number_in, long rpl_id, std::u16string& code) {
    std::u16string number = number_in;
    RemoveChar(number, u'*');
    RemoveChar(number, u',');
    RemoveChar(number, u'#');
    if (number.empty()) return 0;
    std::vector<std::u16string> restrictions, permissions;
    long rc = GetRPLCodes(restrictions, stmt_, rpl_id, 1);
    if (rc == kBeNotFound) return 0;
    if (rc != 0) return rc;
    const std::u16string* found = nullptr;
    for (const auto& r : restrictions)
        if (!r.empty() && number.starts_with(r)) {
            found = &r;
            break;
        }
    if (found == nullptr) return 0;
    rc = GetRPLCodes(permissions, stmt_, rpl_id, 0);
    if (rc != 0 && rc != kBeNotFound) return rc;
    for (const auto& p : permissions)
        if (!p.empty() && number.starts_with(p) && p.size() > found->size()) return 0;
    code = *found;
    return kBeRestricted;
}

long CQXBeOcValDb::GetCOSRPLs(long cos_id, std::int32_t& revert, std::int32_t& fax, std::int32_t& rn) {
    CQXSQLStmt::CAttrList cols;
    cols.Pushback(u"CustRevertRPL");
    cols.Pushback(u"FaxPrintingRPL");
    cols.Pushback(u"RNRPL");
    std::u16string cond = u"COSId = " + qx::text::FormatInt(cos_id);
    CQXSQLResultObM r;
    CQXSQLErr sql_err;
    long rc = stmt_->Search(u"QXCOS", cols, cond.c_str(), r, &sql_err);
    if (rc == QXldap_SQL_eNoData) {
        if (err_) err_->SetError(kBeDBConfig, 1, "", "", "");
        return kValOperation;
    }
    if (rc != 0) return MapSQLErrorToLdap(sql_err, err_, nullptr);
    revert = fax = rn = 0;
    r.GetInt32(0, revert);
    r.GetInt32(1, fax);
    r.GetInt32(2, rn);
    return 0;
}

long CQXBeOcValDb::GetWirelessMWICap(long cos_id, bool& cap) {
    CQXSQLStmt::CAttrList cols;
    cols.Pushback(u"WirelessEMailMWICap");
    std::u16string cond = u"COSId = " + qx::text::FormatInt(cos_id);
    CQXSQLResultObM r;
    CQXSQLErr sql_err;
    long rc = stmt_->Search(u"QXCOS", cols, cond.c_str(), r, &sql_err);
    long long v = 0;
    if (rc == 0) {
        long c = r.GetInteger(0, v);
        if (c == QXldap_SQL_eNullData) return 0;  // not stored: the flag stays
        rc = c;
    }
    if (rc != 0) {
        if (sql_err.Code() == 0) sql_err.Set(rc, {});
        tracer(2, 0, "CQXBeOcValDb::GetWirelessMWICap could not read WirelessMWICap.  Error: %ld", rc);
        return MapSQLErrorToLdap(sql_err, err_, nullptr);
    }
    // The capability is a two-byte flag column.
    cap = v != 0;
    return 0;
}

namespace {

long ReadSwitchColumn(CQXBeOcValDb& v, CQXBeAttributeMap* entry, CQXldpErrorStr* err, bool atsp,
                      const char16_t* column, const char* trace, std::int32_t& out) {
    const char* attr_name = atsp ? "atspswitchid" : "mtspswitchid";
    const CQXBeAttribute* attr = entry ? entry->GetAttribute(attr_name) : nullptr;
    const std::u16string* id = attr ? attr->GetFirstNonEmptyValue() : nullptr;
    if (id == nullptr) {
        if (err) err->SetError(kBeNotFound, 0, attr_name, "", "");
        return kValOperation;
    }
    CQXSQLStmt::CAttrList cols;
    cols.Pushback(column);
    std::u16string cond = u"SwitchID = " + Lit(kSqlTypeInteger, *id);
    CQXSQLResultObM r;
    CQXSQLErr sql_err;
    long rc =
        v.Statement()->Search(atsp ? u"KWATSPSwitch" : u"KWMTSPSwitch", cols, cond.c_str(), r, &sql_err);
    if (rc == 0) rc = r.GetInt32(0, out);
    if (rc != 0) {
        if (sql_err.Code() == 0) sql_err.Set(rc, {});
        tracer(2, 0, "%s  Error: %ld", trace, rc);
        return MapSQLErrorToLdap(sql_err, err, nullptr);
    }
    return 0;
}

}  // namespace

long CQXBeOcValDb::GetSwitchType(std::int32_t& out, bool atsp) {
    return ReadSwitchColumn(*this, entry_, err_, atsp, u"SwitchType",
                            "CQXBeOcValDb::GetSwitchType could not read switch type.", out);
}

long CQXBeOcValDb::GetSwitchSubType(std::int32_t& out, bool atsp) {
    return ReadSwitchColumn(*this, entry_, err_, atsp, u"SwitchSubType",
                            "CQXBeOcValDb::GetSwitchSubType could not read switch subtype.", out);
}

long CQXBeOcValDb::CheckSwitchTypePair(bool atsp) {
    auto given = [&](const char* name) {
        const CQXBeAttribute* a = request_ ? request_->GetAttribute(name) : nullptr;
        return a && !CheckNotEmpty(*a);
    };
    const bool type = given("switchtype");
    const bool subtype = given("switchsubtype");
    std::int32_t value = 0;
    if (type && !subtype) return GetSwitchSubType(value, atsp);
    if (subtype && !type) return GetSwitchType(value, atsp);
    return 0;
}

long CQXBeOcValDb::CheckSwitchTypeGiven() {
    // An empty switch type is recorded but does not end the operation: the
    // stored row keeps its type.
    if (const CQXBeAttribute* a = request_ ? request_->GetAttribute("switchtype") : nullptr)
        CheckNotEmpty(*a);
    return 0;
}
