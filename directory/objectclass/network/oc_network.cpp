// Hooks of the network delivery profile and the e-mail accounts.
#include "directory/objectclass/network/oc_network.h"

#include <openssl/crypto.h>

#include <new>
#include <string>

#include "directory/backend/error_str.h"
#include "directory/objectclass/attributes/oc_values.h"
#include "directory/objectclass/generic/next_key.h"
#include "directory/objectclass/generic/oc_attr_list.h"
#include "directory/objectclass/generic/sql_conditions.h"
#include "directory/objectclass/oc_factory.h"
#include "directory/objectclass/oc_seams.h"
#include "directory/protocol/backends/bei_entry.h"
#include "platform/text/text.h"
#include "platform/trace/qxldptrace.h"

namespace {

constexpr long kNetNullValue = 60605;
constexpr long kNetNotFound = 60600;
constexpr long kNetDbInternal = 60610;
constexpr long kNetAddDenied = 60651;
constexpr long kNetModDenied = 60652;
constexpr long kNetDelDenied = 60653;
constexpr long kNetSearchDenied = 60654;
constexpr long kNetNoData = 54754;
constexpr int iOCID_EmailAccount = 30;

constexpr char16_t kDelivery[] = u"QXGeneralDelivery";
constexpr char16_t kAccounts[] = u"QXEmailAccount";

void Wipe(std::u16string& s) {
    if (!s.empty()) OPENSSL_cleanse(s.data(), s.size() * sizeof(char16_t));
    s.clear();
}

struct Password {
    const char* pwd;
    const char* key;
    const char* ver;
    const char* trace;
};

template <class T>
CQXBeOcInterface* Make() {
    return new (std::nothrow) T();
}

}  // namespace

// ---- network delivery profile

bool CQXBeOcNetwDelivProfile::IsPostProcessedAttrib_v(const tSchemaMapAttr* attr) {
    return IsNonSQLAttrib(attr);
}

long CQXBeOcNetwDelivProfile::PostProcessAttribValue_v(clBeiEntry& entry, const tSchemaMapAttr* attr,
                                                       CQXSQLResultStr& row) {
    // The ICL password is never given back; only the SMTP password is.
    if (std::string_view(attr->GetName()) != "authensmtpsswd") return 0;
    std::u16string plain;
    long rc = DecryptionHelper(plain, row, "authensmtpsswd", "authensmtpsswdkeyid", "authensmtpsswdver", 101,
                               false, kDelivery);
    entry.ptAppendWide(attr->GetName(), plain.c_str(), 0);
    Wipe(plain);
    if (rc != 0) {
        tracer(0x10000, 0, "QX_aAuthenSMTPsswd Decryption Failed with error %ld", rc);
        return kNetDecryptFailed;
    }
    return 0;
}

long CQXBeOcNetwDelivProfile::ModifyMultiValues_v() {
    return DeclarePairedMultiValue("opensmtppfx", "opensmtpfqdn", true, true);
}

long CQXBeOcNetwDelivProfile::InitNonSQLAttribs_v() {
    static const char* const kNames[] = {"existingentry", "iclpsswd", "authensmtpsswd", nullptr};
    int count = 0;
    return AddNonSQLAttribs(kNames, &count);
}

long CQXBeOcNetwDelivProfile::InitExtAttrLists_v(CQXBeOcHelperAttrList* list, CQXBeOcHelperExAttrListSet*) {
    if (list == nullptr || list->GetTableCount() == 0) return 0;
    if (list->FindColumn(u"AuthenSMTPassword", 0) >= 0) {
        list->AddColumn(kDelivery, u"AuthenSMTPasswordKeyID");
        list->AddColumn(kDelivery, u"AuthenSMTPasswordVer");
    }
    if (list->FindColumn(u"ICL_Password", 0) >= 0) {
        list->AddColumn(kDelivery, u"ICL_PasswordKeyID");
        list->AddColumn(kDelivery, u"ICL_PasswordVer");
    }
    return 0;
}

long CQXBeOcNetwDelivProfile::ExtraOpsBeforeSQLadd_v() {
    static const Password kPasswords[] = {
        {"iclpsswd", "iclpsswdkeyid", "iclpsswdver", "QX_aIclPsswd Encryption failed with error %lu"},
        {"authensmtpsswd", "authensmtpsswdkeyid", "authensmtpsswdver",
         "QX_aAuthenSMTPsswd Encryption failed with error %lu"},
    };
    for (const Password& p : kPasswords) {
        std::u16string cipher;
        long rc = EncryptionHelper(cipher, p.pwd, p.key, p.ver, false);
        if (rc != 0) {
            tracer(0x10000, 0, p.trace, static_cast<unsigned long>(rc));
            if (error_) error_->SetUserError(kNetEncryptFailed, p.pwd, "", "");
            return kNetEncryptFailed;
        }
    }
    return 0;
}

long CQXBeOcNetwDelivProfile::ExtraOpsBeforeSQLmodify_v() {
    return CQXBeOcNetwDelivProfile::ExtraOpsBeforeSQLadd_v();
}

// ---- e-mail accounts

namespace {

// The user of a bound context; *bound false without a context.
const OcBoundUser* UserOf(CQXbeCtxt* ctx, bool* bound) {
    *bound = ctx != nullptr;
    return ctx ? OcBoundUserOf(ctx) : nullptr;
}

bool IsPrivileged(const OcBoundUser* user) {
    return user->IsAdministrator() || user->IsSpecialAppClass(23) ||
           user->IsSpecialAppClass(iOCID_EmailAccount);
}

std::u16string EntryEmailId(CQXBeOcDB& h) {
    const CQXBeAttribute* id = h.EntryAttribs().GetAttribute("emailid");
    return id && id->GetValueCount() > 0 ? id->GetValue() : std::u16string();
}

}  // namespace

void CQXBeOcEMailAccount::InitBackupAttribs_v(int op) {
    if (op != kOcOpModify && op != kOcOpDelete) return;
    try {
        std::u16string literal, cond;
        if (FormatSQLValueW(EntryEmailId(*this), kSqlTypeInteger, false, literal) != 0) return;
        AndColumnCondition(cond, kAccounts, u"EmailID", u"=", literal);
        static const char* const kNames[] = {"mailboxid", nullptr};
        long rc = InitBackupAttribs(kNames, cond, kAccounts);
        if (rc != 0)
            tracer(0x10000, 0,
                   "CQXBeOcEMailAccount::InitBackupAttribs_v: InitBackupAttribs function failed: %ld", rc);
    } catch (...) {
        tracer(0x10000, 0, "CQXBeOcEMailAccount::InitBackupAttribs_v: Exception has been caught");
    }
}

bool CQXBeOcEMailAccount::IsPostProcessedAttrib_v(const tSchemaMapAttr* attr) {
    return IsNonSQLAttrib(attr);
}

long CQXBeOcEMailAccount::PostProcessAttribValue_v(clBeiEntry& entry, const tSchemaMapAttr* attr,
                                                   CQXSQLResultStr& row) {
    struct Form {
        const char* pwd;
        const char* key;
        const char* ver;
        int stored;
        bool hex;
    } static const kForms[] = {
        {"emailaccpsswd", "emailaccpsswdkeyid", "emailaccpsswdver", 103, true},
        {"emailaccsmtppsswd", "emailaccsmtppsswdkeyid", "emailaccsmtppsswdver", 100, false},
        {"ldapsrvpsswd", "ldapsrvpsswdkeyid", "ldapsrvpsswdver", 100, false},
    };
    for (const Form& f : kForms) {
        if (std::string_view(attr->GetName()) != f.pwd) continue;
        std::u16string out;
        long rc = DecryptionHelper(out, row, f.pwd, f.key, f.ver, f.stored, f.hex, kAccounts);
        entry.ptAppendWide(attr->GetName(), out.c_str(), 0);
        Wipe(out);
        if (rc != 0) {
            tracer(0x10000, 0, "CQXBeOcEMailAccount::AddSpecialAttrToEntry Error: %ld", rc);
            return kNetDecryptFailed;
        }
        return 0;
    }
    return 0;
}

bool CQXBeOcEMailAccount::IsAttribReadable_v(const tSchemaMapAttr* attr) {
    static const char* const kCompanions[] = {"emailaccpsswdkeyid",     "emailaccpsswdver",
                                              "emailaccsmtppsswdkeyid", "emailaccsmtppsswdver",
                                              "ldapsrvpsswdkeyid",      "ldapsrvpsswdver"};
    const OcBoundUser* user = ctx_ ? OcBoundUserOf(ctx_) : nullptr;
    if (user && user->IsAdministrator() && user->GetMailboxId() == 0)
        for (const char* n : kCompanions)
            if (std::string_view(attr->GetName()) == n) return true;
    return CheckAttribAccess(kOcOpSearch, attr, class_, ctx_);
}

long CQXBeOcEMailAccount::InitNonSQLAttribs_v() {
    static const char* const kNames[] = {"emailaccpsswd", "emailaccsmtppsswd", "ldapsrvpsswd", nullptr};
    int count = 0;
    return AddNonSQLAttribs(kNames, &count);
}

long CQXBeOcEMailAccount::AddSearchCondition_v(CQXBeOcHelperAttrList*, std::u16string& where) {
    bool bound = false;
    const OcBoundUser* user = UserOf(ctx_, &bound);
    if (!bound) return 0;
    if (user == nullptr) {
        if (error_) error_->SetUserErrorCode(kNetSearchDenied);
        return kNetSearchDenied;
    }
    if (IsPrivileged(user)) return 0;
    AndColumnCondition(where, kAccounts, u"MailboxID", u"=",
                       qx::text::FromUtf8(std::to_string(user->GetMailboxId())));
    return 0;
}

long CQXBeOcEMailAccount::InitExtAttrLists_v(CQXBeOcHelperAttrList* list, CQXBeOcHelperExAttrListSet*) {
    if (list == nullptr) return 0;
    for (const char16_t* c : {u"KeyId", u"PasswordVersion", u"SMTPPsswdKeyID", u"SMTPPsswdVer",
                              u"LDAPSrvPsswdKeyID", u"LDAPSrvPasswordVer"})
        list->AddColumn(kAccounts, c);
    return 0;
}

long CQXBeOcEMailAccount::IsOwner(std::uint32_t mailbox, bool* owner) {
    *owner = false;
    std::u16string literal, cond;
    if (FormatSQLValueW(EntryEmailId(*this), kSqlTypeInteger, false, literal) != 0) return kNetNotFound;
    AndColumnCondition(cond, kAccounts, u"EmailID", u"=", literal);
    CQXSQLStmt::CAttrList columns;
    columns.Pushback(u"MailboxID");
    CQXSQLResultObM row;
    long rc =
        Statement() ? Statement()->Search(kAccounts, columns, cond.c_str(), row, nullptr) : kNetDbInternal;
    if (rc == kNetNoData) {
        if (error_) error_->SetUserError(kNetNotFound, "mailboxid", "", "");
        return kNetNotFound;
    }
    if (rc != 0) {
        tracer(0x10000, 0, "CQXBeOcEMailAccount::IsOwner: Error: %ld", rc);
        return kNetDbInternal;
    }
    std::int32_t stored = 0;
    *owner = row.GetInt32(0, stored) == 0 && static_cast<std::uint32_t>(stored) == mailbox;
    return 0;
}

long CQXBeOcEMailAccount::EncryptPasswords() {
    const CQXBeAttribute* account = RequestAttribs().GetAttribute("emailaccpsswd");
    if (account == nullptr || account->GetFirstNonEmptyValue() == nullptr) {
        if (error_) error_->SetUserError(kNetNullValue, "emailaccpsswd", "", "");
        return kNetNullValue;
    }
    struct Step {
        const char* pwd;
        const char* key;
        const char* ver;
        bool hex;
        const char* trace;
    } static const kSteps[] = {
        {"emailaccpsswd", "emailaccpsswdkeyid", "emailaccpsswdver", true,
         "IMAP Encryption failed with error %lu"},
        {"emailaccsmtppsswd", "emailaccsmtppsswdkeyid", "emailaccsmtppsswdver", false,
         "SMTP Encryption failed with error %lu"},
        {"ldapsrvpsswd", "ldapsrvpsswdkeyid", "ldapsrvpsswdver", false,
         "LDAP Encryption failed with error %lu"},
    };
    for (const Step& s : kSteps) {
        std::u16string cipher;
        long rc = EncryptionHelper(cipher, s.pwd, s.key, s.ver, s.hex);
        if (rc != 0) {
            tracer(0x10000, 0, s.trace, static_cast<unsigned long>(rc));
            if (error_) error_->SetUserError(kNetEncryptFailed, s.pwd, "", "");
            return kNetEncryptFailed;
        }
    }
    return 0;
}

long CQXBeOcEMailAccount::ExtraOpsBeforeSQLadd_v() {
    // "emailid=-1" (an account that replication brings) gets the next free id.
    if (long rc = OcAssignNewKey(*this, "emailid", u"QXEmailAccount", u"EmailID"); rc != 0) return rc;
    bool bound = false;
    const OcBoundUser* user = UserOf(ctx_, &bound);
    if (!bound) return EncryptPasswords();
    const CQXBeAttribute* mailbox = RequestAttribs().GetAttribute("mailboxid");
    if (mailbox == nullptr || mailbox->GetFirstNonEmptyValue() == nullptr) {
        if (error_) error_->SetUserError(kNetNullValue, "mailboxid", "", "");
        return kNetNullValue;
    }
    if (user == nullptr) {
        if (error_) error_->SetUserErrorCode(kNetAddDenied);
        return kNetAddDenied;
    }
    if (!IsPrivileged(user) && static_cast<std::uint32_t>(mailbox->GetIntValue()) != user->GetMailboxId()) {
        if (error_) error_->SetUserErrorCode(kNetAddDenied);
        return kNetAddDenied;
    }
    return EncryptPasswords();
}

long CQXBeOcEMailAccount::ExtraOpsBeforeSQLmodify_v() {
    bool bound = false;
    const OcBoundUser* user = UserOf(ctx_, &bound);
    if (!bound) return EncryptPasswords();
    if (user == nullptr) {
        if (error_) error_->SetUserErrorCode(kNetModDenied);
        return kNetModDenied;
    }
    if (!IsPrivileged(user)) {
        bool owner = false;
        if (long rc = IsOwner(user->GetMailboxId(), &owner); rc != 0) return rc;
        // An ordinary user may not hand its account to another mailbox either.
        const CQXBeAttribute* moved = RequestAttribs().GetAttribute("mailboxid");
        if (owner && moved && static_cast<std::uint32_t>(moved->GetIntValue()) != user->GetMailboxId())
            owner = false;
        if (!owner) {
            if (error_) error_->SetUserErrorCode(kNetModDenied);
            return kNetModDenied;
        }
    }
    return EncryptPasswords();
}

long CQXBeOcEMailAccount::ExtraOpsBeforeSQLdelete_v() {
    bool bound = false;
    const OcBoundUser* user = UserOf(ctx_, &bound);
    if (!bound) return 0;
    if (user == nullptr) {
        if (error_) error_->SetUserErrorCode(kNetDelDenied);
        return kNetDelDenied;
    }
    if (IsPrivileged(user)) return 0;
    bool owner = false;
    if (long rc = IsOwner(user->GetMailboxId(), &owner); rc != 0) return rc;
    if (!owner) {
        if (error_) error_->SetUserErrorCode(kNetDelDenied);
        return kNetDelDenied;
    }
    return 0;
}

void CQXBeOcEMailAccount::UpdateUserTimestamp() {
    try {
        const CQXBeAttribute* owner = RequestAttribs().GetAttribute("mailboxid");
        if (owner == nullptr || owner->GetValueCount() == 0)
            owner = BackupAttribs().GetAttribute("mailboxid");
        if (owner == nullptr || owner->GetValueCount() == 0) return;
        char16_t now[32] = {}, hex[32] = {};
        CQXSQLStmt::CAttrValueList keys, values;
        keys.Pushback(u"MailboxID", owner->GetValue().c_str());
        values.Pushback(u"TimeLastModified", TimeNowText(now));
        values.Pushback(u"EmailAccTimestamp", TimeNowHexText(hex));
        long rc = SQLModify(Statement(), validator_.get(), u"QXMboxUser", values, keys, TouchedTables());
        if (rc != 0)
            tracer(0x10000, 0,
                   "CQXBeOcEMailAccount::UpdateUserTimestamp - Cannot update TimeLastModified. Error: %d",
                   static_cast<int>(rc));
    } catch (...) {
        tracer(0x10000, 0, "CQXBeOcEMailAccount::UpdateUserTimestamp - Unexpected exception caught");
    }
}

long CQXBeOcEMailAccount::ExtraOpsAfterSQLmodify_v() {
    if (internal_ == 0) UpdateUserTimestamp();
    return 0;
}

long CQXBeOcEMailAccount::ExtraOpsAfterSQLadd_v() {
    return CQXBeOcEMailAccount::ExtraOpsAfterSQLmodify_v();
}

long CQXBeOcEMailAccount::ExtraOpsAfterSQLdelete_v() {
    return CQXBeOcEMailAccount::ExtraOpsAfterSQLmodify_v();
}

long CQXBeOcDialTranslation::ModifyMultiValues_v() {
    return DeclareMultiValue("exchangecode", true, true);
}

int RegisterOcNetworkClasses() {
    return RegisterOcCreator("CQXBeOcNetwDelivProfile", &Make<CQXBeOcNetwDelivProfile>) +
           RegisterOcCreator("CQXBeOcEMailAccount", &Make<CQXBeOcEMailAccount>) +
           RegisterOcCreator("CQXBeOcNetwSrv", &Make<CQXBeOcNetwSrv>) +
           RegisterOcCreator("CQXBeOcNetwSrvConnection", &Make<CQXBeOcNetwSrvConnection>) +
           RegisterOcCreator("CQXBeOcQVMSpecialUser", &Make<CQXBeOcQVMSpecialUser>) +
           RegisterOcCreator("CQXBeOcDialTranslation", &Make<CQXBeOcDialTranslation>) +
           RegisterOcCreator("CQXBeOcEMailServer", &Make<CQXBeOcEMailServer>) +
           RegisterOcCreator("CQXBeOcAppProfile", &Make<CQXBeOcAppProfile>);
}
