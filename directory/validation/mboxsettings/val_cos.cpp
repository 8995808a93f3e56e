// The class-of-service rules: required attributes, the longest incoming
// message against the storage limit, the remote-notification settings, the
// default classes and the names of the class table's database errors.
#include <cmath>
#include <new>
#include <optional>
#include <string>

#include "directory/validation/mboxsettings/val_mbox_settings.h"
#include "directory/validation/sql_error.h"
#include "directory/validation/val_factory.h"
#include "platform/text/text.h"
#include "platform/trace/qxldptrace.h"

namespace {

constexpr long kBeInvalidObjRef = 60602;         // QXldap_BE_eInvalidObjRef
constexpr long kBeAlreadyExist = 60601;          // QXldap_BE_eAlreadyExist
constexpr long kBeInUse = 60603;                 // QXldap_BE_eInUse
constexpr long kBeDBConfig = 60608;              // QXldap_BE_eDBConfig
constexpr long kBeMapConfig = 60611;             // QXldap_BE_eMapConfig
constexpr long kBeEmptyValue = 60647;            // QXldap_BE_eEmptyValue
constexpr long kCannotDelDefaultClass = 60698;   // QXldap_BE_eCannotDelDefaultMailboxClass
constexpr long kSameValuesAlreadyExist = 60802;  // QXldap_BE_COS_eEntryWithSameValuesAlreadyExists
constexpr long kMaxRNMsgLength = 3600;           // seconds of a remote-notification message

// The first non-empty value of "name" in "map" as a decimal integer; none when
// the attribute is absent or all its values are empty.
std::optional<long> FirstNumber(const CQXBeAttributeMap* map, const char* name) {
    const CQXBeAttribute* a = map ? map->GetAttribute(name) : nullptr;
    const std::u16string* v = a ? a->GetFirstNonEmptyValue() : nullptr;
    if (v == nullptr) return std::nullopt;
    return static_cast<long>(qx::text::AtoI(*v));
}

bool Has(const CQXBeAttributeMap* map, const char* name) {
    return map != nullptr && map->GetAttribute(name) != nullptr;
}

}  // namespace

long CQXBeOcValCOS::MaxInMsgLenFor(long storage_limit) {
    const long bound = static_cast<long>(std::trunc(storage_limit / kCOSStoragePerMinute + 0.5));
    if (bound < kCOSMinMaxInMsgLen) return kCOSMinMaxInMsgLen;
    if (bound > kCOSMaxMaxInMsgLen) return kCOSMaxMaxInMsgLen;
    return bound;
}

long CQXBeOcValCOS::OnBeforeAdd() {
    if (!Has(request_, "cosname")) {
        if (err_) err_->SetUserError(kBeNullValue, "cosname", "", "");
        return kValConstraint;
    }
    const long rc = CheckCOSRules(true);
    return rc == 0 || rc == kValConstraint ? rc : kValOperation;
}

long CQXBeOcValCOS::OnBeforeModify() {
    const long rc = CheckCOSRules(false);
    return rc == 0 || rc == kValConstraint ? rc : kValOperation;
}

long CQXBeOcValCOS::OnBeforeDelete() {
    const std::optional<long> id = FirstNumber(entry_, "cosid");
    if (id && *id > kLastDefaultCOS) return 0;
    if (err_) err_->SetUserError(kCannotDelDefaultClass, "cosid", "", "");
    return kCannotDelDefaultClass;
}

long CQXBeOcValCOS::CheckCOSRules(bool add) {
    auto null_value = [this](const char* name) {
        if (err_) err_->SetUserError(kBeNullValue, name, "", "");
        return kValConstraint;
    };
    bool failed = false;

    // 1. The class id.
    const std::optional<long> id = FirstNumber(add ? request_ : entry_, "cosid");
    if (!id) return null_value("cosid");
    class_id_ = *id;

    // 2. The customer.
    const CQXBeAttribute* customer = request_ ? request_->GetAttribute("coscustid") : nullptr;
    if (customer == nullptr) {
        if (add) return null_value("coscustid");
        std::u16string local;
        if (GetLocalCustomerIdText(local) != 0) return null_value("coscustid");
        if (local.empty()) {
            if (err_) err_->SetUserError(kBeEmptyValue, "coscustid", "", "");
            return kValConstraint;
        }
        customer_id_ = static_cast<long>(qx::text::AtoI(local));
    } else if (customer->GetFirstNonEmptyValue() == nullptr) {
        if (err_) err_->SetUserError(kValOperation, "coscustid", "", "");
        return kValOperation;
    } else {
        customer_id_ = static_cast<long>(qx::text::AtoI(*customer->GetFirstNonEmptyValue()));
    }

    // 3. The storage limit.
    storage_in_request_ = Has(request_, "cosstoragelimit");
    if (add && !storage_in_request_) return null_value("cosstoragelimit");

    // 4. The longest incoming message against the storage limit.
    const bool length_in_request = Has(request_, "cosmaxinmsglen");
    if (add && !length_in_request) return null_value("cosmaxinmsglen");
    if (length_in_request || storage_in_request_) {
        std::optional<long> length = FirstNumber(request_, "cosmaxinmsglen");
        std::optional<long> limit = FirstNumber(request_, "cosstoragelimit");
        if ((!length_in_request || !storage_in_request_) && GetCOSValues() != 0) failed = true;
        if (!length_in_request) length = stored_max_in_msg_len_;
        if (!storage_in_request_) limit = stored_storage_limit_;
        const long bound = MaxInMsgLenFor(limit.value_or(0));
        if (length.value_or(0) > bound) {
            if (err_) err_->SetUserError(kBeValueTooBig, "cosmaxinmsglen", "", "");
            failed = true;
        }
    }

    // 5. Remote notification, only when nothing failed so far.
    if (!failed && request_ != nullptr) {
        const CQXBeAttribute* term = request_->GetAttribute("cosrnpinterminator");
        if (term != nullptr && term->GetValueCount() == 1) {
            const std::u16string& v = term->GetValue();
            if (v != u"*" && v != u"#" && v != u" ") {
                if (err_) err_->SetUserError(kBeInvalidValue, "cosrnpinterminator", "", "");
                failed = true;
            }
        }
        const std::optional<long> rn = FirstNumber(request_, "cosmaxrnmsglength");
        if (rn && (*rn < 0 || *rn > kMaxRNMsgLength)) {
            if (err_) err_->SetUserError(kBeInvalidValue, "cosmaxrnmsglength", "", "");
            failed = true;
        }
    }
    return failed ? kValOperation : 0;
}

long CQXBeOcValCOS::GetCOSValues() {
    if (stored_loaded_) return 0;
    const tSchemaMapAttr* limit = class_ ? class_->FindAttribute("cosstoragelimit") : nullptr;
    const tSchemaMapAttr* length = class_ ? class_->FindAttribute("cosmaxinmsglen") : nullptr;
    if (limit == nullptr || length == nullptr) {
        tracer(2, 0, "CQXBeOcValCOS::GetCOSValues - Failed to map required attribute\n");
        if (err_) err_->SetUserErrorCode(kBeMapConfig);
        return kValOperation;
    }
    const std::u16string limit_column = SchemaMapColumnName(limit->GetColumnRef());
    const std::u16string length_column = SchemaMapColumnName(length->GetColumnRef());
    CQXSQLStmt::CAttrList cols;
    cols.Pushback(limit_column.c_str());
    cols.Pushback(u"StorageLimitUnit");
    cols.Pushback(length_column.c_str());
    const std::u16string cond = u"COSId = " + qx::text::FormatInt(class_id_);
    CQXSQLResultObM row;
    CQXSQLErr sql_err;
    long rc = stmt_ ? stmt_->Search(u"QXCOS", cols, cond.c_str(), row, &sql_err) : kValInternal;
    if (rc != 0) {
        tracer(2, 0, "CQXBeOcValDb::GetCOSAttribs Could not read values.  Error: %ld\n", rc);
        tracer(2, 0, "CQXBeOcValCOS::GetCOSValues - Database error %ld\n", rc);
        long code = kValOperation;
        if (rc == QXldap_SQL_eNoData) {
            if (err_) err_->SetError(kBeDBConfig, 1, "", "", "");
        } else {
            if (sql_err.Code() == 0) sql_err.Set(rc, {});
            code = MapSQLErrorToLdap(sql_err, err_, nullptr);
        }
        if (err_) err_->SetUserErrorCode(code);
        return code;
    }
    long long stored_limit = 0, stored_length = 0;
    if (row.GetInteger(0, stored_limit) != 0 || row.GetInteger(2, stored_length) != 0) {
        tracer(2, 0,
               "CQXBeOcValCOS::GetCOSValues - Failed to retreive COS information from the databaese.\n");
        if (err_) err_->SetUserErrorCode(QXldap_SQL_eNoData);
        return kValOperation;
    }
    stored_storage_limit_ = static_cast<long>(stored_limit);
    stored_max_in_msg_len_ = static_cast<long>(stored_length);
    stored_loaded_ = true;
    return 0;
}

bool CQXBeOcValCOS::TranslateSQLError(long& code, const std::string& text1, const std::string& text2,
                                      const std::string& text3, std::string& attr, std::string&,
                                      std::string&) {
    // A key names itself in text 1; a unique index is named in text 3 (text 1
    // is its column); a primary key's table is text 2.
    auto names = [&](const char* n) { return text1 == n || text2 == n || text3 == n; };
    static const struct {
        const char* key;
        const char* attr;
    } kRplKeys[] = {
        {"QXRPList", "cosdesktoprpl"},          {"QXRPList001", "cosrnrpl"},
        {"QXRPList002", "cosfaxprintingrpl"},   {"QXRPList003", "cosextdialingrpl"},
        {"QXRPList004", "cosextcallsenderrpl"}, {"QXRPList005", "coscustrevertrpl"},
        {"QXRPList006", "cosamisrpl"},          {"QXRPList007", "cosdnurpl"},
    };
    switch (code) {
        case QXldap_SQL_DBInt_eInvalidForeignKey:
        case QXldap_SQL_DBInt_ePrimaryKeyNotUnique:
            if (code == QXldap_SQL_DBInt_ePrimaryKeyNotUnique && names("QXCOS")) {
                code = kBeAlreadyExist;
                attr = "cosid";
                return true;
            }
            for (const auto& k : kRplKeys) {
                if (text1 != k.key) continue;
                code = kBeInvalidObjRef;
                attr = k.attr;
                return true;
            }
            return false;
        case QXldap_SQL_DBInt_eIndexNotUnique:
            if (names("XAK2QXCOS")) {
                code = kBeAlreadyExist;
                attr = "cosname";
            } else if (names("COSProperty")) {
                code = kSameValuesAlreadyExist;
                attr.clear();
            } else {
                code = kBeInUse;
                attr = "cosid";
            }
            return true;
        case QXldap_SQL_DBInt_ePrimaryKeyValueRef:
            code = kBeInUse;
            attr = "cosid";
            return true;
        default:
            return false;
    }
}

namespace {

template <class T>
CQXBeOcValBaseClass* Make(const ValArgs& a) {
    return new (std::nothrow)
        T(a.cls, a.map, a.connection, a.err, a.stmt, a.entry, a.request, a.cached, a.internal);
}

}  // namespace

int RegisterValMboxSettings() {
    return RegisterValCreator("CQXBeOcValCOS", &Make<CQXBeOcValCOS>) +
           RegisterValCreator("CQXBeOcValUserTemplate", &Make<CQXBeOcValUserTemplate>);
}
