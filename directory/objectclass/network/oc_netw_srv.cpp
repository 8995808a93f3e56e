// Hooks of the network servers, their connections and the special users.
#include <openssl/crypto.h>

#include <ctime>
#include <string>

#include "directory/backend/be_cache.h"
#include "directory/backend/error_str.h"
#include "directory/objectclass/attributes/oc_values.h"
#include "directory/objectclass/generic/attr_descriptor.h"
#include "directory/objectclass/generic/oc_attr_list.h"
#include "directory/objectclass/generic/sql_conditions.h"
#include "directory/objectclass/network/oc_network.h"
#include "directory/protocol/backends/bei_entry.h"
#include "platform/text/text.h"
#include "platform/trace/qxldptrace.h"

namespace {

constexpr long kNetInvalidValue = 60606;
constexpr long kNetNoRow = 54763;
constexpr char16_t kServers[] = u"QXMsgServer";
constexpr char16_t kConnections[] = u"QXServerConnection";
constexpr char16_t kSourceServer[] = u"2";

struct Secret {
    const char* pwd;
    const char* key;
    const char* ver;
    const char16_t* table;
    const char16_t* column;
    const char16_t* key_column;
    const char16_t* ver_column;
    const char* encrypt_trace;
    const char* decrypt_trace;
};

const Secret kSmtp = {"smtppsswd",
                      "smtppsswdkeyid",
                      "smtppsswdver",
                      kServers,
                      u"SMTPPassword",
                      u"SMTPPasswordKeyID",
                      u"SMTPPasswordVer",
                      "QX_aSMTPPsswd Encryption failed with error %lu",
                      "QX_aSMTPPsswd Decryption Failed with error %ld"};
const Secret kInitiating = {"initiatingpsswd",
                            "initiatingpsswdkeyid",
                            "initiatingpsswdver",
                            kConnections,
                            u"InitiatingPassword",
                            u"InitiatingPasswordKeyID",
                            u"InitiatingPasswordVer",
                            "QX_aInitiatingPsswd Encryption failed with error %lu",
                            "QX_aInitiatingPsswd Decryption Failed with error %ld"};
const Secret kResponding = {"respondingpsswd",
                            "respondingpsswdkeyid",
                            "respondingpsswdver",
                            kConnections,
                            u"RespondingPassword",
                            u"RespondingPasswordKeyID",
                            u"RespondingPasswordVer",
                            "QX_aRespondingPsswd Encryption failed with error %lu",
                            "QX_aRespondingPsswd Decryption Failed with error %ld"};
const Secret* const kSecrets[] = {&kSmtp, &kInitiating, &kResponding};

void Wipe(std::u16string& s) {
    if (!s.empty()) OPENSSL_cleanse(s.data(), s.size() * sizeof(char16_t));
    s.clear();
}

const Secret* SecretOf(const tSchemaMapAttr* attr) {
    for (const Secret* s : kSecrets)
        if (std::string_view(attr->GetName()) == s->pwd) return s;
    return nullptr;
}

long Encrypt(CQXBeOcDB& h, const Secret& s, CQXldpErrorStr* err) {
    std::u16string cipher;
    long rc = h.EncryptionHelper(cipher, s.pwd, s.key, s.ver, false);
    if (rc == 0) return 0;
    tracer(0x10000, 0, s.encrypt_trace, static_cast<unsigned long>(rc));
    if (err) err->SetUserError(kNetEncryptFailed, s.pwd, "", "");
    return kNetEncryptFailed;
}

long Decrypt(CQXBeOcDB& h, clBeiEntry& entry, const tSchemaMapAttr* attr, CQXSQLResultStr& row, bool hex) {
    const Secret* s = SecretOf(attr);
    if (s == nullptr || (hex && s == &kSmtp)) return kNetInvalidValue;
    std::u16string out;
    long rc = h.DecryptionHelper(out, row, s->pwd, s->key, s->ver, 101, hex, s->table);
    entry.ptAppendWide(attr->GetName(), out.c_str(), 0);
    Wipe(out);
    if (rc != 0) {
        tracer(0x10000, 0, s->decrypt_trace, rc);
        return kNetDecryptFailed;
    }
    return 0;
}

void AddCompanions(CQXBeOcHelperAttrList* list, const Secret& s, bool first_table_only) {
    if (list == nullptr) return;
    int t = first_table_only ? (list->GetTableCount() > 0 ? 0 : -1) : list->FindTable(s.table);
    if (t < 0 || list->FindColumn(s.column, t) < 0) return;
    list->AddColumn(s.table, s.key_column);
    list->AddColumn(s.table, s.ver_column);
}

std::u16string FirstOf(const CQXBeAttributeMap& map, const char* name) {
    const CQXBeAttribute* a = map.GetAttribute(name);
    return a && a->GetValueCount() > 0 ? a->GetValue() : std::u16string();
}

}  // namespace

// ---- network servers

void CQXBeOcNetwSrv::InitBackupAttribs_v(int op) {
    if (op != kOcOpModify && op != kOcOpDelete) return;
    try {
        std::u16string literal, cond;
        if (FormatSQLValueW(FirstOf(EntryAttribs(), "netwsrvid"), kSqlTypeInteger, false, literal) != 0)
            return;
        AndColumnCondition(cond, kServers, u"ServerId", u"=", literal);
        static const char* const kNames[] = {"infomessageenabled", "exchangeremoteuser", "netwsrvtype",
                                             nullptr};
        long rc = InitBackupAttribs(kNames, cond, kServers);
        if (rc != 0)
            tracer(0x10000, 0, "CQXBeOcNetwSrv::InitBackupAttribs_v: InitBackupAttribs failed: %ld", rc);
    } catch (...) {
        tracer(0x10000, 0, "CQXBeOcNetwSrv::InitBackupAttribs_v: Exception has been caught");
    }
}

bool CQXBeOcNetwSrv::IsPostProcessedAttrib_v(const tSchemaMapAttr* attr) {
    return SecretOf(attr) != nullptr;
}

long CQXBeOcNetwSrv::PostProcessAttribValue_v(clBeiEntry& entry, const tSchemaMapAttr* attr,
                                              CQXSQLResultStr& row) {
    tracer(0x10000, 0, "Encryption check for %s", attr->GetName());
    return Decrypt(*this, entry, attr, row, false);
}

long CQXBeOcNetwSrv::InitNonSQLAttribs_v() {
    static const char* const kNames[] = {
        "connectdn1",      "connectdn2",     "connectdn3",   "delaybeforectone",
        "initiatingpsswd", "netwconnmodnum", "netwprotocol", "netwprotocolver",
        "respondingpsswd", "smtppsswd",      nullptr};
    int count = 0;
    return AddNonSQLAttribs(kNames, &count);
}

long CQXBeOcNetwSrv::InitExtAttrLists_v(CQXBeOcHelperAttrList* list, CQXBeOcHelperExAttrListSet*) {
    for (const Secret* s : kSecrets) AddCompanions(list, *s, false);
    return 0;
}

long CQXBeOcNetwSrv::EncryptSmtpPassword() {
    if (long rc = Encrypt(*this, kSmtp, error_); rc != 0) return rc;
    // The values the SMTP password became reach the server's row.
    for (const char* name : {kSmtp.pwd, kSmtp.key, kSmtp.ver})
        if (RequestAttribs().GetAttribute(name) != nullptr) PushAttribToTable(name);
    return 0;
}

long CQXBeOcNetwSrv::ExtraOpsBeforeSQLadd_v() {
    if (RequestAttribs().GetAttribute("legacysiteid") != nullptr)
        return CQXBeOcNetwSrv::ExtraOpsBeforeSQLmodify_v();
    if (long rc = SetAttribValue("legacysiteid", u"-1"); rc != 0) return rc;
    // A server added without a legacy site id still keeps the SMTP password it is given.
    return EncryptSmtpPassword();
}

long CQXBeOcNetwSrv::CollectConnectionValues(CQXSQLStmt::CAttrValueList& values) {
    for (const char* name : {"connectdn1", "connectdn2", "connectdn3", "delaybeforectone", "netwconnmodnum",
                             "netwprotocol", "netwprotocolver"}) {
        const CQXBeAttribute* a = RequestAttribs().GetAttribute(name);
        if (a && a->GetSchemaAttrib())
            values.Pushback(AttribColumn(a->GetSchemaAttrib()).c_str(), a->GetValue().c_str());
    }
    for (const Secret* s : {&kInitiating, &kResponding})
        if (long rc = Encrypt(*this, *s, error_); rc != 0) return rc;
    for (const Secret* s : {&kInitiating, &kResponding})
        for (const char* name : {s->pwd, s->key, s->ver}) {
            const CQXBeAttribute* a = RequestAttribs().GetAttribute(name);
            if (a && a->GetSchemaAttrib())
                values.Pushback(AttribColumn(a->GetSchemaAttrib()).c_str(), a->GetValue().c_str());
        }
    return 0;
}

void CQXBeOcNetwSrv::AddConnectionKey(CQXSQLStmt::CAttrValueList& values) {
    std::u16string id = FirstOf(EntryAttribs(), "netwsrvid");
    if (id.empty()) id = FirstOf(RequestAttribs(), "netwsrvid");
    values.Pushback(u"DestinationServerId", id.c_str());
    values.Pushback(u"SourceServerId", kSourceServer);
}

long CQXBeOcNetwSrv::ExtraOpsAfterSQLadd_v() {
    if (long rc = CQXBeOcDB::ExtraOpsAfterSQLadd_v(); rc != 0) return rc;
    CQXSQLStmt::CAttrValueList row;
    if (long rc = CollectConnectionValues(row); rc != 0) return rc;
    AddConnectionKey(row);
    return SQLInsert(Statement(), validator_.get(), kConnections, row, TouchedTables());
}

long CQXBeOcNetwSrv::ExtraOpsBeforeSQLmodify_v() {
    if (long rc = EncryptSmtpPassword(); rc != 0) return rc;
    try {
        if (RequestAttribs().GetAttribute("lastsynctime") != nullptr) {
            tracer(0x10000, 0,
                   "CQXBeOcNetwSrv::ExtraOpsBeforeSQLmodify_v: NAN sync request has been recieved");
            // The server's own time, whatever the request said.
            std::u16string now =
                qx::text::FromUtf8(std::to_string(static_cast<unsigned>(std::time(nullptr))));
            SetAttribValue("lastsynctime", now);
        }
    } catch (...) {
        tracer(0x10000, 0, "CQXBeOcNetwSrv::ExtraOpsBeforeSQLmodify_v: Exception has been caught");
    }
    return 0;
}

long CQXBeOcNetwSrv::ExtraOpsAfterSQLmodify_v() {
    if (long rc = CQXBeOcDB::ExtraOpsAfterSQLmodify_v(); rc != 0) return rc;
    CQXSQLStmt::CAttrValueList values, keys;
    if (long rc = CollectConnectionValues(values); rc != 0) return rc;
    AddConnectionKey(keys);
    if (values.Count() > 0) {
        if (long rc = SQLModify(Statement(), validator_.get(), kConnections, values, keys, TouchedTables());
            rc != 0)
            return rc;
    }
    // Only the local server's entry carries this host's name.
    if (CQXBeCache* cache = GetBeCache()) {
        std::u16string local, prime;
        const CQXBeAttribute* fqdn = RequestAttribs().GetAttribute("netwsrvfqdn");
        if (cache->GetLocalServerW(u"1", local, prime) == 0 &&
            local == FirstOf(EntryAttribs(), "netwsrvid") && fqdn && fqdn->GetValueCount() > 0)
            cache->SetLocalFQDN(fqdn->GetValue());
    }
    return 0;
}

// ---- server connections

bool CQXBeOcNetwSrvConnection::IsPostProcessedAttrib_v(const tSchemaMapAttr* attr) {
    return IsNonSQLAttrib(attr);
}

long CQXBeOcNetwSrvConnection::PostProcessAttribValue_v(clBeiEntry& entry, const tSchemaMapAttr* attr,
                                                        CQXSQLResultStr& row) {
    return Decrypt(*this, entry, attr, row, true);
}

long CQXBeOcNetwSrvConnection::InitNonSQLAttribs_v() {
    static const char* const kNames[] = {"initiatingpsswd", "respondingpsswd", nullptr};
    int count = 0;
    return AddNonSQLAttribs(kNames, &count);
}

long CQXBeOcNetwSrvConnection::InitExtAttrLists_v(CQXBeOcHelperAttrList* list, CQXBeOcHelperExAttrListSet*) {
    AddCompanions(list, kInitiating, true);
    AddCompanions(list, kResponding, true);
    return 0;
}

long CQXBeOcNetwSrvConnection::ExtraOpsBeforeSQLadd_v() {
    for (const Secret* s : {&kInitiating, &kResponding})
        if (long rc = Encrypt(*this, *s, error_); rc != 0) return rc;
    return 0;
}

long CQXBeOcNetwSrvConnection::ExtraOpsBeforeSQLmodify_v() {
    return CQXBeOcNetwSrvConnection::ExtraOpsBeforeSQLadd_v();
}

// ---- special users

long CQXBeOcQVMSpecialUser::Init(const tSchemaMapClass* cls, CQXldapSchemaMap* map, CQXSQL* connection) {
    long rc = CQXBeOcDB::Init(cls, map, connection);
    SetDistinctRows(true);
    return rc;
}

void CQXBeOcQVMSpecialUser::InitBackupAttribs_v(int op) {
    if (op != kOcOpModify) return;
    try {
        BackupAttribs().SetObjectClass(class_);
        const tSchemaMapAttr* app = nullptr;
        if (!HasAttrib("qvmappid", &app)) return;
        CQXBeAttribute* backed = BackupAttribs().AddAttribute("qvmappid", std::vector<std::string>{}, class_)
                                     ? BackupAttribs().GetAttribute("qvmappid")
                                     : nullptr;
        if (backed == nullptr) return;
        std::u16string literal, cond;
        if (FormatSQLValueW(FirstOf(EntryAttribs(), "specialuserid"), kSqlTypeInteger, false, literal) != 0)
            return;
        AndColumnCondition(cond, u"QXQVMSpecialUser", u"MailboxID", u"=", literal);
        CQXSQLStmt::CAttrList columns;
        columns.Pushback(AttribColumn(app).c_str());
        CQXSQLResultStr rows;
        long rc = Statement()->Search(u"QXQVMSpecialUser", columns, cond.c_str(), rows, nullptr);
        if (rc != 0 && rc != 54754) {
            tracer(0x10000, 0, "CQXBeOcDB::InitBackupAttribs_v: Search in QXQVMSpecialUser failed: %ld", rc);
            return;
        }
        bool any = false;
        for (long next = rc; next == 0; next = rows.NextRow()) {
            std::u16string v;
            if (rows.GetDataStr(0, v) == 0) {
                backed->AddValue(v);
                any = true;
            }
        }
        if (!any) backed->SetValue(u"");
    } catch (...) {
        tracer(0x10000, 0, "CQXBeOcQVMSpecialUser::InitBackupAttribs_v: Exception has been caught");
    }
}

long CQXBeOcQVMSpecialUser::ModifyMultiValues_v() {
    if (long rc = DeclareMultiValue("qvmappid", true, true); rc != 0) return rc;
    const CQXBeAttribute* apps = RequestAttribs().GetAttribute("qvmappid");
    if (apps == nullptr) return 0;
    for (const std::u16string& v : apps->GetValues())
        if (v == u"6") return 0;
    // No longer a shared-list application user: off every shared list's access list.
    CQXSQLStmt::CAttrValueList keys;
    keys.Pushback(u"SDLEntry", FirstOf(EntryAttribs(), "specialuserid").c_str());
    long rows = 0;
    long rc = Statement()->Delete(u"QXSDLAccess", keys, rows, nullptr);
    if (rc == 0 || rc == kNetNoRow) {
        if (rc == 0 && rows > 0) tracer(0x10000, 0, "The user has been removed from SDL Access Lists");
        return 0;
    }
    tracer(0x10000, 0, "Error to remove the user from SDL Access Lists");
    if (error_) error_->SetUserErrorCode(rc);
    return rc;
}

long CQXBeOcQVMSpecialUser::InitNonSQLAttribs_v() {
    return AddNonSQLAttrib("specialuserid");
}

void CQXBeOcQVMSpecialUser::UpdateUserTimestamp() {
    if (internal_ != 0) return;
    try {
        char16_t now[32] = {}, hex[32] = {};
        CQXSQLStmt::CAttrValueList keys, values;
        keys.Pushback(u"MailboxID", FirstOf(EntryAttribs(), "specialuserid").c_str());
        values.Pushback(u"TimeLastModified", TimeNowText(now));
        values.Pushback(u"QVMSpecUserTimestamp", TimeNowHexText(hex));
        long rc = SQLModify(Statement(), validator_.get(), u"QXMboxUser", values, keys, TouchedTables());
        if (rc != 0)
            tracer(0x10000, 0,
                   "CQXBeOcQVMSpecialUser::UpdateUserTimestamp - Cannot update TimeLastModified. Error: %d",
                   static_cast<int>(rc));
    } catch (...) {
        tracer(0x10000, 0, "CQXBeOcQVMSpecialUser::UpdateUserTimestamp - Unexpected exception caught");
    }
}

// The application ids are written once per operation, and a failure to write
// them (or to leave the access lists) fails the operation.
long CQXBeOcQVMSpecialUser::ExtraOpsAfterSQLadd_v() {
    if (long rc = CQXBeOcDB::ExtraOpsAfterSQLadd_v(); rc != 0) return rc;
    UpdateUserTimestamp();
    return 0;
}

long CQXBeOcQVMSpecialUser::ExtraOpsAfterSQLmodify_v() {
    if (long rc = CQXBeOcDB::ExtraOpsAfterSQLmodify_v(); rc != 0) return rc;
    UpdateUserTimestamp();
    return 0;
}

long CQXBeOcQVMSpecialUser::ExtraOpsAfterSQLdelete_v() {
    if (long rc = CQXBeOcDB::ExtraOpsAfterSQLdelete_v(); rc != 0) return rc;
    UpdateUserTimestamp();
    return 0;
}
