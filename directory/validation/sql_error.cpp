// SQL error translation and CQXBeOcValDb's SQL-error slot.
#include "directory/validation/sql_error.h"

#include "directory/objectclass/attributes/be_sql_err.h"
#include "directory/validation/val_base.h"
#include "platform/text/text.h"

namespace {

// Turns a database error into a catalogue code and writes two kinds of entry: the raw error at
// level 1, then a translated one at level 0. HandleSQLError lets the validator class choose the
// code first and falls back to the table; MapSQLErrorToLdap goes straight to the table. An
// override carried by the error replaces the attribute and texts, not the code.
constexpr long kBeDBConfig = 60608;
constexpr long kBeDBInternal = 60610;
constexpr long kFirstDbError = 99000;
constexpr long kLastDbError = 99999;

// The attribute flag tells whether the error's texts name a column worth looking up in the
// attribute map.
struct Row {
    long sql;
    long be;
    bool attribute;
};

const Row kRows[] = {
    {QXldap_SQL_eLoginFail, 60608, false},
    {QXldap_SQL_eInvalidDataType, 60608, false},
    {QXldap_SQL_eInvalidColumn, 60608, true},
    {QXldap_SQL_eInvalidTable, 60608, false},
    {QXldap_SQL_eInvalidAttrValue, 60606, true},
    {QXldap_SQL_eNotFound, 60600, false},
    {QXldap_SQL_eModNumChanged, 60604, false},
    {QXldap_SQL_eGenerateCounter, 60608, true},
    {QXldap_SQL_DBInt_eColumnCannotBeNull, 60605, true},
    {QXldap_SQL_DBInt_eInvalidForeignKey, 60602, true},
    {QXldap_SQL_DBInt_eIndexNotUnique, 60601, false},
    {QXldap_SQL_DBInt_eInvalidColumnValue, 60606, true},
    {QXldap_SQL_DBInt_ePrimaryKeyNotUnique, 60601, false},
    {QXldap_SQL_DBInt_ePrimaryKeyValueRef, 60603, false},
    {QXldap_SQL_DBInt_eUserDefinedException, 60609, false},
    {60736, 60736, false},  // RN time periods overlap: kept
};

// Null unless the error is a CQXBeSQLErr with an override set; the pointer refers to err itself,
// so it must not outlive it.
const CQXBeSQLErr* OverrideOf(const CQXSQLErr& err) {
    const auto* be = dynamic_cast<const CQXBeSQLErr*>(&err);
    return be && be->HasOverride() ? be : nullptr;
}

void RecordRaw(CQXldpErrorStr* record, long code, const std::string& t1, const std::string& t2,
               const std::string& t3) {
    if (record) record->SetError(code, 1, t1.c_str(), t2.c_str(), t3.c_str());
}

}  // namespace

long TranslateSQLCode(long code, bool* names_attribute) {
    for (const Row& row : kRows) {
        if (row.sql != code) continue;
        if (names_attribute) *names_attribute = row.attribute;
        return row.be;
    }
    // A code without a row becomes 60610 and names no attribute.
    if (names_attribute) *names_attribute = false;
    return kBeDBInternal;
}

long MapSQLErrorCode(long code, const std::string& text1, const std::string& text2, const std::string& text3,
                     const CQXSQLErr& err, CQXldpErrorStr* record, const CQXBeAttributeMap* map) {
    if (code == 0) return 0;
    bool names_attribute = false;
    long be = TranslateSQLCode(code, &names_attribute);
    // Without a record the table's code is returned as it is, before the lookup below could turn
    // it into 60608.
    if (record == nullptr) return be;
    if (const CQXBeSQLErr* ov = OverrideOf(err)) {
        record->SetError(be, 0, ov->OverrideAttribute().c_str(), ov->OverrideText1().c_str(),
                         ov->OverrideText2().c_str());
        return be;
    }
    if (names_attribute && map) {
        // A foreign key's error names the key first; its column comes third.
        const std::string& column = code == QXldap_SQL_DBInt_eInvalidForeignKey ? text3 : text1;
        const CQXBeAttribute* attr = map->FindByColumn(qx::text::FromUtf8(column), qx::text::FromUtf8(text2));
        if (attr) {
            record->SetError(be, 0, attr->GetName(), "", "");
            return be;
        }
        // No attribute of the map has this column, so the table's code gives way: a 60606 for an
        // unknown column ends as 60608 with no attribute named.
        be = kBeDBConfig;
    }
    record->SetError(be, 0, "", "", "");
    return be;
}

long MapSQLErrorToLdap(const CQXSQLErr& err, CQXldpErrorStr* record, const CQXBeAttributeMap* map) {
    const long code = err.Code();
    if (code == 0) return 0;
    const std::string& t1 = err.GetText(0);
    const std::string& t2 = err.GetText(1);
    const std::string& t3 = err.GetText(2);
    // The raw entry goes in first, so the record keeps the library's code and texts beside the
    // translation.
    RecordRaw(record, code, t1, t2, t3);
    return MapSQLErrorCode(code, t1, t2, t3, err, record, map);
}

CQXBeOcValDb::CQXBeOcValDb(const tSchemaMapClass* cls, CQXldapSchemaMap* map, CQXSQL* connection,
                           CQXldpErrorStr* err, CQXSQLStmt* stmt, CQXBeAttributeMap* entry,
                           CQXBeAttributeMap* request, CQXBeAttributeMap* cached, bool internal)
    : CQXBeOcValBaseClass(cls, map, connection, err, entry, request, cached, internal), stmt_(stmt) {}

// False leaves the choice to the table; a class overrides this to pick its own code and attribute.
bool CQXBeOcValDb::TranslateSQLError(long&, const std::string&, const std::string&, const std::string&,
                                     std::string&, std::string&, std::string&) {
    return false;
}

bool CQXBeOcValDb::TranslateDBError(long&, long, std::string&, std::string&, std::string&) {
    return false;
}

long CQXBeOcValDb::HandleSQLError(const CQXSQLErr& err) {
    long code = err.Code();
    if (code == 0) return 0;
    const std::string& t1 = err.GetText(0);
    const std::string& t2 = err.GetText(1);
    const std::string& t3 = err.GetText(2);
    RecordRaw(err_, code, t1, t2, t3);
    std::string attr, out1, out2;
    bool chosen = false;
    // A user-defined exception carries its number in the first text. Only 99000 to 99999 reaches
    // TranslateDBError; another number, or text that is no number, falls to the table and becomes
    // 60609.
    if (code != QXldap_SQL_DBInt_eUserDefinedException) {
        chosen = TranslateSQLError(code, t1, t2, t3, attr, out1, out2);
    } else {
        auto number = qx::text::ParseInt(qx::text::FromUtf8(t1));
        if (number && *number >= kFirstDbError && *number <= kLastDbError)
            chosen = TranslateDBError(code, static_cast<long>(*number), attr, out1, out2);
    }
    // A class may set a code without naming an attribute; the table then maps that code.
    if (!chosen) return MapSQLErrorCode(code, t1, t2, t3, err, err_, request_);
    // A class cancels by returning true with code 0; the raw entry recorded above stays.
    if (code == 0) return 0;  // the class cancelled the error
    if (err_) {
        // The override's attribute and texts win over the class's, but the class's code stands.
        if (const CQXBeSQLErr* ov = OverrideOf(err))
            err_->SetError(code, 0, ov->OverrideAttribute().c_str(), ov->OverrideText1().c_str(),
                           ov->OverrideText2().c_str());
        else
            err_->SetError(code, 0, attr.c_str(), out1.c_str(), out2.c_str());
    }
    return code;
}
