// The message-centre rule of the notification services.
#include "directory/validation/rules/val_notif_service.h"

#include "directory/backend/schemamap/schema_map.h"
#include "directory/objectclass/attributes/oc_values.h"
#include "directory/validation/sql_error.h"
#include "platform/sql/qxsql.h"

namespace {

// Checks a notification service of type 0 for its message centre's address and port. CheckCentre
// reads the type from the request alone, then looks for each value through GetCentreValue in the
// request or entry and, on a modify, through ReadStoredValue in the database row. The first value
// not found ends the check through Missing, so a report names one attribute even when both are
// absent.
constexpr int kShortMessageService = 0;

// The first non-empty value of "name" in "map", or none.
const std::u16string* FirstNonEmpty(const CQXBeAttributeMap* map, const char* name) {
    const CQXBeAttribute* a = map ? map->GetAttribute(name) : nullptr;
    return a ? a->GetFirstNonEmptyValue() : nullptr;
}

// Leading decimal digits, as _wtol reads them.
long ToLong(const std::u16string& s) {
    std::size_t i = 0;
    while (i < s.size() && s[i] == u' ') ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == u'-' || s[i] == u'+')) negative = s[i++] == u'-';
    long v = 0;
    // Stopping once v reaches 100000000 keeps the result at 999999999 or less, so a 32-bit long
    // cannot overflow. Text without leading digits gives 0, which CheckCentre takes as type 0.
    for (; i < s.size() && s[i] >= u'0' && s[i] <= u'9' && v < 100000000L; ++i) v = v * 10 + (s[i] - u'0');
    return negative ? -v : v;
}

}  // namespace

long CQXBeOcValNotifService::Missing(const char* name) {
    if (err_) err_->SetError(kBeNotFound, 0, name, "", "");
    return kValOperation;
}

long CQXBeOcValNotifService::GetCentreValue(const char* name, std::u16string& out) const {
    out.clear();
    const CQXBeAttribute* a = request_ ? request_->GetAttribute(name) : nullptr;
    // The entry is asked only when the request does not name the attribute; a value the request
    // names as empty stays empty.
    if (a == nullptr && entry_) a = entry_->GetAttribute(name);
    if (a == nullptr) return kValOperation;
    out = a->GetValue();
    return 0;
}

long CQXBeOcValNotifService::ReadStoredValue(const char* name, std::u16string& out) {
    out.clear();
    const tSchemaMapAttr* record = class_ ? class_->FindAttribute(name) : nullptr;
    if (record == nullptr) return Missing(name);
    const std::u16string* id = FirstNonEmpty(entry_, "notifserviceid");
    std::u16string where = u"NotifServiceId = ", literal;
    // The key must format as an integer before it joins the condition; otherwise the value is
    // reported missing and no statement runs.
    if (id == nullptr || stmt_ == nullptr ||
        CQXSQLStmt::FormatValue(kSqlTypeInteger, *id, false, true, literal) != 0)
        return Missing(name);
    where += literal;
    CQXSQLStmt::CAttrList columns;
    columns.Pushback(SchemaMapColumnName(record->GetColumnRef()));
    CQXSQLResultStr row;
    CQXSQLErr sql_err;
    const long rc =
        stmt_->Search(SchemaMapTableName(AttribTableRef(record)), columns, where.c_str(), row, &sql_err);
    if (rc == QXldap_SQL_eNoData) return Missing(name);
    // A failed read gets its own translated code, so it is not mistaken for a missing value.
    if (rc != 0) return MapSQLErrorToLdap(sql_err, err_, nullptr);
    if (row.GetDataStr(0, out) != 0 || out.empty()) return Missing(name);
    return 0;
}

long CQXBeOcValNotifService::CheckCentre(bool modify) {
    const CQXBeAttribute* type = request_ ? request_->GetAttribute("notifservicetype") : nullptr;
    if (type == nullptr) return 0;
    const std::u16string* first = type->GetFirstNonEmptyValue();
    // An empty type counts as 0 and is checked, whereas a list of an empty value followed by 1
    // counts as 1.
    if ((first ? ToLong(*first) : 0) != kShortMessageService) return 0;
    for (const char* name : {"smscenteradr", "smscenterport"}) {
        std::u16string value;
        if (GetCentreValue(name, value) == 0 && !value.empty()) continue;
        if (modify) {
            const long rc = ReadStoredValue(name, value);
            if (rc == 0) continue;
            return rc;
        }
        return Missing(name);
    }
    return 0;
}
