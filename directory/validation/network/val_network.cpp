// The network server rules and the e-mail tables' error names.
#include "directory/validation/network/val_network.h"

#include <new>

#include "directory/backend/be_cache.h"
#include "directory/validation/val_factory.h"
#include "platform/text/text.h"

namespace {

constexpr long kIndexNotUnique = 54772;
constexpr long kPrimaryKeyNotUnique = 54774;
constexpr long kInvalidForeignKey = 54771;
constexpr long kPrimaryKeyValueRef = 54775;
constexpr long kAlreadyExist = 60601;
constexpr long kInvalidObjRef = 60602;
constexpr long kInUse = 60603;
constexpr long kExcessLimit = 60648;
constexpr long kServerLimitTrigger = 99006;

bool HasEmptyValue(const CQXBeAttribute& a) {
    if (a.GetValueCount() == 0) return true;
    for (const std::u16string& v : a.GetValues())
        if (v.empty()) return true;
    return false;
}

template <class T>
CQXBeOcValBaseClass* Make(const ValArgs& a) {
    return new (std::nothrow)
        T(a.cls, a.map, a.connection, a.err, a.stmt, a.entry, a.request, a.cached, a.internal);
}

}  // namespace

long CQXBeOcValNetwSrvrConfig::OnBeforeAdd() {
    const CQXBeAttribute* name = request_ ? request_->GetAttribute("netwsrvname") : nullptr;
    if (name == nullptr || HasEmptyValue(*name)) {
        if (err_) err_->SetError(kBeNullValue, 0, "netwsrvname", "", "");
        return kValNullValue;
    }
    return CheckProtocol(true);
}

long CQXBeOcValNetwSrvrConfig::OnBeforeModify() {
    return CheckProtocol(false);
}

long CQXBeOcValNetwSrvrConfig::CheckProtocol(bool add) {
    const CQXBeAttribute* protocol = request_ ? request_->GetAttribute("netwprotocol") : nullptr;
    if (protocol == nullptr) return 0;
    switch (protocol->GetIntValue()) {
        case 1: {
            const CQXBeAttribute* dn = request_->GetAttribute("connectdn1");
            if (dn && HasEmptyValue(*dn)) {
                if (err_) err_->SetError(kBeNullValue, 0, "connectdn1", "", "");
                return kValConstraint;
            }
            return 0;
        }
        case 2:
            return CheckConnectionSettings(add) != 0 ? kValConstraint : 0;
        case 4:
            return 0;
        default:
            if (err_) err_->SetError(kBeInvalidValue, 0, "netwprotocol", "", "");
            return kValSyntax;
    }
}

long CQXBeOcValNetwSrvrConfig::CheckConnectionSettings(bool add) {
    struct Setting {
        const char* attr;
        const char16_t* column;
    } static const kSettings[] = {{"initiatingpsswd", u"InitiatingPassword"},
                                  {"respondingpsswd", u"RespondingPassword"},
                                  {"connectdn1", u"ConnectionDN1"}};
    for (const Setting& s : kSettings) {
        const CQXBeAttribute* given = request_->GetAttribute(s.attr);
        if (given) {
            if (HasEmptyValue(*given)) {
                if (err_) err_->SetError(kBeNullValue, 0, s.attr, "", "");
                return kValNullValue;
            }
            continue;
        }
        if (add) continue;
        // Left out of a modify: it must already be stored.
        const CQXBeAttribute* id = entry_ ? entry_->GetAttribute("netwsrvid") : nullptr;
        std::u16string literal, cond = u"DestinationServerId = ";
        if (id == nullptr || id->GetValueCount() == 0 || stmt_ == nullptr ||
            CQXSQLStmt::FormatValue(kSqlTypeInteger, id->GetValue(), false, true, literal) != 0)
            return kValInternal;
        cond += literal;
        CQXSQLStmt::CAttrList columns;
        columns.Pushback(s.column);
        CQXSQLResultStr row;
        if (stmt_->Search(u"QXServerConnection", columns, cond.c_str(), row, nullptr) != 0)
            return kValInternal;
        std::u16string stored;
        row.GetDataStr(0, stored);
        if (stored.empty() || stored.find_first_not_of(u'0') == std::u16string::npos) return kValConstraint;
    }
    return 0;
}

long CQXBeOcValNetwSrvrConfig::OnBeforeDelete() {
    CQXBeCache* cache = GetBeCache();
    std::u16string local, prime;
    if (cache == nullptr || cache->GetLocalServerW(u"1", local, prime) != 0) {
        if (err_) err_->SetError(kValInternal, 0, "legacysiteid", "", "");
        return kValInternal;
    }
    const CQXBeAttribute* id = entry_ ? entry_->GetAttribute("netwsrvid") : nullptr;
    if (id && id->GetValueCount() > 0 && id->GetValue() == local) {
        if (err_) err_->SetError(kBeInvalidValue, 0, "netwsrvid", "", "");
        return kValConstraint;
    }
    return 0;
}

bool CQXBeOcValNetwSrvrConfig::TranslateSQLError(long& code, const std::string&, const std::string&,
                                                 const std::string&, std::string& attr, std::string&,
                                                 std::string&) {
    if (code == kIndexNotUnique || code == kPrimaryKeyNotUnique) {
        attr = code == kIndexNotUnique ? "netwsrvname" : "netwsrvid";
        code = kAlreadyExist;
        return true;
    }
    return false;
}

bool CQXBeOcValNetwSrvrConfig::TranslateDBError(long& code, long db_error, std::string&, std::string&,
                                                std::string&) {
    if (db_error != kServerLimitTrigger) return false;
    code = kExcessLimit;
    return true;
}

bool CQXBeOcValEMailAccount::TranslateSQLError(long& code, const std::string& text1, const std::string&,
                                               const std::string&, std::string& attr, std::string&,
                                               std::string&) {
    if (code == kPrimaryKeyNotUnique) {
        code = kAlreadyExist;
        attr = "emailid";
        return true;
    }
    if (code == kInvalidForeignKey) {
        const char* named = text1 == "QXEmailServer" ? "emailsrvid"
                            : text1 == "KWCustomer"  ? "customerid"
                            : text1 == "QXMBoxUser"  ? "mailboxid"
                                                     : nullptr;
        if (named == nullptr) return false;
        code = kInvalidObjRef;
        attr = named;
        return true;
    }
    return false;
}

bool CQXBeOcValEMailServer::TranslateSQLError(long& code, const std::string&, const std::string&,
                                              const std::string&, std::string& attr, std::string&,
                                              std::string&) {
    if (code != kPrimaryKeyNotUnique && code != kPrimaryKeyValueRef) return false;
    code = code == kPrimaryKeyNotUnique ? kAlreadyExist : kInUse;
    attr = "emailsrvid";
    return true;
}

int RegisterValNetwork() {
    return RegisterValCreator("CQXBeOcValNetwSrvrConfig", &Make<CQXBeOcValNetwSrvrConfig>) +
           RegisterValCreator("CQXBeOcValEMailAccount", &Make<CQXBeOcValEMailAccount>) +
           RegisterValCreator("CQXBeOcValEMailServer", &Make<CQXBeOcValEMailServer>) +
           RegisterValCreator("CQXBeOcValNetwDelivProf", &Make<CQXBeOcValNetwDelivProf>);
}
