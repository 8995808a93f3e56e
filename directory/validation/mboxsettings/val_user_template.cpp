// The user-template rules: wireless message-waiting indication against the
// template's class of service, the default templates, and the names of the
// template row's database errors.
#include <string>

#include "directory/validation/mboxsettings/val_mbox_settings.h"
#include "directory/validation/sql_error.h"
#include "platform/text/text.h"
#include "platform/trace/qxldptrace.h"

namespace {

// These codes name the reason in an error entry or a translated database error. The checks return
// kValConstraint or kValOperation instead; only the default-template code serves as both entry and
// answer.
constexpr long kBeAlreadyExist = 60601;            // QXldap_BE_eAlreadyExist
constexpr long kBeInvalidObjRef = 60602;           // QXldap_BE_eInvalidObjRef
constexpr long kBeInUse = 60603;                   // QXldap_BE_eInUse
constexpr long kCannotDelDefaultTemplate = 60699;  // QXldap_BE_eCannotDelDefaultUserTemplate

// Answers null for a missing map, a missing attribute and an attribute without a non-empty value
// alike, so callers test a single pointer.
const std::u16string* FirstNonEmpty(const CQXBeAttributeMap* map, const char* name) {
    const CQXBeAttribute* a = map ? map->GetAttribute(name) : nullptr;
    return a ? a->GetFirstNonEmptyValue() : nullptr;
}

bool IsMboxUser(const std::string& text) {
    return qx::text::EqualsNoCase(std::string_view(text), "QXMBoxUser");
}

}  // namespace

long CQXBeOcValUserTemplate::OnBeforeAdd() {
    return CheckWirelessMWI(true);
}

long CQXBeOcValUserTemplate::OnBeforeModify() {
    return CheckWirelessMWI(false);
}

// Refuses unless an id is present and above the last default template, so a missing id is refused
// too. The comparison is numeric: with 12 as the last default, 13 and 130 may go.
long CQXBeOcValUserTemplate::OnBeforeDelete() {
    const std::u16string* id = FirstNonEmpty(entry_, "templateid");
    if (id != nullptr && qx::text::AtoI(*id) > kLastDefaultTemplate) return 0;
    if (err_) err_->SetUserError(kCannotDelDefaultTemplate, "templateid", "", "");
    return kCannotDelDefaultTemplate;
}

long CQXBeOcValUserTemplate::CheckWirelessMWI(bool add) {
    const std::u16string* enable = FirstNonEmpty(request_, "userwirelessemailmwienable");
    // Only the value 1 asks for the indication. Other values, such as 0 or 2, pass without the
    // class being read.
    if (enable == nullptr || qx::text::AtoI(*enable) != 1) return 0;

    long cos_id = 0;
    const CQXBeAttribute* cos = request_ ? request_->GetAttribute("cosid") : nullptr;
    // The request's class wins over the entry's, since it is the one the template will have
    // afterwards. The entry is read only if the request has no cosid attribute at all.
    if (cos == nullptr && entry_ != nullptr) cos = entry_->GetAttribute("cosid");
    if (cos == nullptr || cos->GetValueCount() == 0 || cos->GetValue().empty()) {
        if (err_) err_->SetUserError(kBeNotFound, "cosid", "", "");
        // An add has no stored row yet, so a missing class ends the check here. A modify goes on
        // to the row, and the entry just reported remains even if the row supplies the class.
        if (add) return kValOperation;
        if (long rc = GetStoredCOSId(cos_id); rc != 0) return rc;
    } else {
        cos_id = static_cast<long>(qx::text::AtoI(cos->GetValue()));
    }

    // Starts as refused. A failed read of the class returns its own code and is not reported as a
    // class that forbids the indication.
    bool allowed = false;
    if (long rc = GetWirelessMWICap(cos_id, allowed); rc != 0) return rc;
    if (allowed) return 0;
    tracer(2, 0, "Error: User validation: COS does not allow WirelessMWICap to be set to true");
    if (err_) err_->SetUserError(kBeInvalidValue, "userwirelessemailmwienable", "", "");
    return kValConstraint;
}

// Reads the class from the template's own row, with table and column names taken from the schema
// map. For template 5 of the default schema the condition is "MailboxID = 5". cos_id is written
// only on success.
long CQXBeOcValUserTemplate::GetStoredCOSId(long& cos_id) {
    // One way out for missing schema attributes, a missing or non-numeric id, a missing row and an
    // unreadable class: each reports 60600 on cosid.
    auto not_found = [this] {
        if (err_) err_->SetUserError(kBeNotFound, "cosid", "", "");
        return kValOperation;
    };
    const tSchemaMapAttr* cos = class_ ? class_->FindAttribute("cosid") : nullptr;
    const tSchemaMapAttr* key = class_ ? class_->FindAttribute("templateid") : nullptr;
    const std::u16string* id = FirstNonEmpty(entry_, "templateid");
    if (cos == nullptr || key == nullptr || id == nullptr) return not_found();
    // Template ids are the rows' mailbox ids: a number, never pasted as text.
    const auto number = qx::text::ParseInt(*id);
    if (!number) return not_found();
    const std::u16string table = SchemaMapTableName(cos->GetTableRef());
    const std::u16string cond =
        std::u16string(SchemaMapColumnName(key->GetColumnRef())) + u" = " + qx::text::FormatInt(*number);
    CQXSQLStmt::CAttrList cols;
    cols.Pushback(SchemaMapColumnName(cos->GetColumnRef()));
    CQXSQLResultObM row;
    CQXSQLErr sql_err;
    const long rc = stmt_ ? stmt_->Search(table.c_str(), cols, cond.c_str(), row, &sql_err) : kValInternal;
    if (rc == QXldap_SQL_eNoData) return not_found();
    if (rc != 0) {
        // The mapping works from the error object. A failure that left it without a code, such as
        // a missing statement, gets the returned code so that it is not lost.
        if (sql_err.Code() == 0) sql_err.Set(rc, {});
        return MapSQLErrorToLdap(sql_err, err_, nullptr);
    }
    long long value = 0;
    if (row.GetInteger(0, value) != 0) return not_found();
    cos_id = static_cast<long>(value);
    return 0;
}

// True means that code and attr were replaced by the directory's code and attribute name. False
// leaves both as they came.
bool CQXBeOcValUserTemplate::TranslateSQLError(long& code, const std::string& text1, const std::string& text2,
                                               const std::string&, std::string& attr, std::string&,
                                               std::string&) {
    auto set = [&](long c, const char* a) {
        code = c;
        attr = a;
        return true;
    };
    switch (code) {
        case QXldap_SQL_DBInt_eColumnCannotBeNull:
            // For a column that must not be null, text 1 is the column's name. A null UserType
            // thus becomes 60605 on entrytype.
            if (qx::text::EqualsNoCase(std::string_view(text1), "UserType"))
                return set(kBeNullValue, "entrytype");
            if (qx::text::EqualsNoCase(std::string_view(text1), "CustID"))
                return set(kBeNullValue, "customerid");
            return false;
        case QXldap_SQL_DBInt_eInvalidForeignKey:
            // The customer table is QXCustProf here; KWTenant is its other name.
            if (text1 == "KWTenant" || text1 == "QXCustProf") return set(kBeInvalidObjRef, "customerid");
            // For a broken reference, text 1 is the table referred to. Setting CosID to 99 names
            // QXCOS and becomes 60602 on cosid.
            if (text1 == "QXCOS") return set(kBeInvalidObjRef, "cosid");
            if (text1 == "QXLocalLanguage") return set(kBeInvalidObjRef, "userpreflanguages");
            if (text1 == "QXNotifService") return set(kBeInvalidObjRef, "notifserviceid");
            // Tables not matched above are put down to the template itself, as being in use.
            return set(IsMboxUser(text1) ? kBeAlreadyExist : kBeInUse, "templateid");
        case QXldap_SQL_DBInt_ePrimaryKeyNotUnique:
            // A primary key names its column in text 1 and its table in text 2.
            return set(IsMboxUser(text1) || IsMboxUser(text2) ? kBeAlreadyExist : kBeInUse, "templateid");
        case QXldap_SQL_DBInt_ePrimaryKeyValueRef:
            return set(kBeInUse, "templateid");
        default:
            return false;
    }
}
