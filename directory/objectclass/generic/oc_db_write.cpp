// Add, modify and delete of a table-mapped class: one transaction each, the
// validator's slots and the class hooks in their fixed order, roll-back with
// the undo hooks and the cache refresh, and the change collector and the
// post-commit actions only after a commit.
#include <cstring>
#include <memory>
#include <shared_mutex>
#include <string>
#include <vector>

#include "directory/backend/error_str.h"
#include "directory/backend/notify/change_collector.h"
#include "directory/objectclass/attributes/oc_values.h"
#include "directory/objectclass/generic/attr_descriptor.h"
#include "directory/objectclass/generic/oc_crypt_seam.h"
#include "directory/objectclass/generic/oc_write_seam.h"
#include "directory/objectclass/generic/sql_conditions.h"
#include "directory/objectclass/oc_seams.h"
#include "directory/objectclass/oc_tree.h"
#include "directory/protocol/backends/bei_entry.h"
#include "directory/protocol/backends/ldap_request.h"
#include "directory/validation/val_base.h"
#include "directory/validation/val_factory.h"
#include "platform/text/text.h"
#include "platform/trace/qxldptrace.h"

namespace {

constexpr int kLdapInsufficientAccess = 50;
constexpr int kLdapUndefinedType = 17;
constexpr int kLdapObjectClassViolation = 65;
constexpr long kBeNotFoundCode = 60600;
constexpr long kBeDBConfig = 60608;
constexpr long kBeMapConfig = 60611;
constexpr long kBeIllegalRdnModify = 60650;
constexpr long kBeAddAccDenied = 60651;
constexpr long kBeModAccDenied = 60652;
constexpr long kBeDelAccDenied = 60653;
constexpr long kBeModAttrAccDenied = 60655;
constexpr long kBeExceptionThrown = 60671;
constexpr long kBeValidationInternal = 60694;
constexpr long kBeValidationFailed = 60690;
constexpr std::uint16_t kDeletableBit = 0x10;

// The back end's pool and directory data; a commit's Notify holds the lock
// shared, so a close never drops the pool under a delivery.
std::shared_mutex g_pool_mu;
qx::notify::NotifierPool* g_pool = nullptr;       // guarded by g_pool_mu
qx::notify::MtaDirectory* g_directory = nullptr;  // guarded by g_pool_mu

qx::notify::MtaDirectory* CurrentDirectory() {
    std::shared_lock<std::shared_mutex> lock(g_pool_mu);
    return g_directory;
}

std::vector<std::string> ValuesOf(const SdAttribute* a) {
    std::vector<std::string> out;
    for (const SdValueNode* v = a->first; v; v = v->next)
        out.emplace_back(v->value && v->value->bv_val ? v->value->bv_val : "");
    return out;
}

}  // namespace

const qx::notify::NotifyUserProxy* OcNotifyProxyOf(CQXbeCtxt* ctx) {
    return dynamic_cast<const qx::notify::NotifyUserProxy*>(OcBoundUserOf(ctx));
}

const qx::notify::Values* OcNotifyMapView::Find(std::string_view name) const {
    const CQXBeAttribute* a = map_.GetAttribute(name);
    return a && a->GetValueCount() > 0 ? &a->GetValues() : nullptr;
}

std::vector<std::string> OcNotifyMapView::Names() const {
    std::vector<std::string> out;
    for (const auto& [name, attr] : map_)
        if (attr.GetValueCount() > 0) out.push_back(name);
    return out;
}

bool OcNotifyMapView::HasConstraint(std::string_view name) const {
    if (!side_tables_) return false;
    const CQXBeAttribute* a = map_.GetAttribute(name);
    return a && SplitDescriptor(a->GetSchemaAttrib()).IsSideTable();
}

void OcNotifyMapView::SetValues(std::string_view name, const qx::notify::Values& values) {
    CQXBeAttribute* a = map_.GetAttribute(name);
    if (a == nullptr || values.empty()) return;
    a->SetValue(values[0]);
    for (std::size_t i = 1; i < values.size(); ++i) a->AddValue(values[i]);
}

void SetOcNotifierPool(qx::notify::NotifierPool* pool, qx::notify::MtaDirectory* directory) {
    std::unique_lock<std::shared_mutex> lock(g_pool_mu);
    g_pool = pool;
    g_directory = directory;
}

qx::notify::MtaDirectory* OcNotifierDirectory() {
    return CurrentDirectory();
}

void OcDeliverChange(qx::notify::CQXAdmJourNotify& collector) {
    std::shared_lock<std::shared_mutex> lock(g_pool_mu);
    if (g_pool) collector.Notify(*g_pool);
}

bool IsOcDeletable(const tSchemaMapClass* cls) {
    return cls && (cls->kind & kDeletableBit) != 0;
}

bool CQXBeOcDB::MayUseExistingEntry(CQXbeCtxt* ctx) const {
    if (internal_) return true;
    const OcBoundUser* user = OcBoundUserOf(ctx);
    return user && user->IsAdministrator() && user->GetMailboxId() == 0;
}

long CQXBeOcDB::BuildKeyFromDN(const RdnPairList& rdn, int* failed) {
    std::vector<std::pair<std::string, std::string>> plain;
    for (const auto& [name, value] : rdn) {
        std::string v;
        if (!UnescapeDnValue(value, v)) v = value;
        plain.emplace_back(name, v);
    }
    return AddEntryValues(plain, key_values_, failed) ? 0 : kOcLdapNoSuchObject;
}

long CQXBeOcDB::CheckRDNModified() {
    for (const tSchemaMapAttr* n : OcNamingAttributes(schema_map_, class_)) {
        if (request_attrs_.GetAttribute(n->GetName()) == nullptr) continue;
        if (error_) error_->SetUserError(kBeIllegalRdnModify, n->GetName(), "", "");
        return kBeValidationFailed;
    }
    return 0;
}

void CQXBeOcDB::CopyKeysToSideTables(const std::u16string& main_table) {
    auto main = table_values_.find(main_table);
    if (main == table_values_.end()) return;
    for (auto& [table, list] : table_values_) {
        if (table == main_table) continue;
        for (const tSchemaMapAttr* n : OcNamingAttributes(schema_map_, class_)) {
            std::u16string column = AttribColumn(n);
            if (list->Find(column.c_str()) >= 0) continue;
            const char16_t* v = main->second->Value(column.c_str());
            if (v) list->Pushback(column.c_str(), v);
        }
    }
}

long CQXBeOcDB::SQLAddAll(const std::u16string& main_table) {
    if (table_values_.empty()) return 0;
    auto main = table_values_.find(main_table);
    if (main != table_values_.end()) {
        long rc =
            SQLInsert(stmt_.get(), validator_.get(), main_table.c_str(), *main->second, touched_tables_);
        if (rc != 0) return rc;
    }
    CopyKeysToSideTables(main_table);
    for (auto& [table, list] : table_values_) {
        if (table == main_table) continue;
        long rc = SQLInsert(stmt_.get(), validator_.get(), table.c_str(), *list, touched_tables_);
        if (rc != 0) return rc;
    }
    return 0;
}

long CQXBeOcDB::SQLModifyAll() {
    for (auto& [table, list] : table_values_) {
        long rc =
            SQLModify(stmt_.get(), validator_.get(), table.c_str(), *list, key_values_, touched_tables_);
        if (rc != 0) return rc;
    }
    return 0;
}

std::u16string CQXBeOcDB::MainTable() const {
    const auto& naming = OcNamingAttributes(schema_map_, class_);
    return naming.empty() ? std::u16string() : AttribTable(naming.front());
}

void CQXBeOcDB::GenerateEntryDN(clLdapRequest* request, std::string* dn) {
    if (dn == nullptr) return;
    for (const tSchemaMapAttr* n : OcNamingAttributes(schema_map_, class_)) {
        const CQXBeAttribute* a = request_attrs_.GetAttribute(n->GetName());
        std::string v;
        if (a) a->GetValueA(v);
        *dn += std::string(n->GetName()) + "=" + EscapeDnValue(v) + ",";
    }
    if (request && request->GetBackendBase()) *dn += request->GetBackendBase();
}

bool CQXBeOcDB::MakeValidator() {
    validator_.reset(CQXBeOcValFactory(class_, schema_map_, connection_, error_, stmt_.get(), &entry_attrs_,
                                       &request_attrs_, &cached_attrs_, internal_ != 0));
    return validator_ != nullptr;
}

int CQXBeOcDB::EndChange(int op, long result, qx::notify::CQXAdmJourNotify* collector,
                         const std::vector<std::string>* names) {
    // A commit that fails leaves the transaction open: it is rolled back like
    // any failure before the cache is reloaded, or the cache would keep the
    // change that the database dropped.
    if (result == 0 && stmt_ && stmt_->Transact(0) != 0) {
        tracer(0x10000, 0, "CQXBeOcDB: commit failed, rolling back\n");
        result = kOcLdapOperationsError;
    }
    if (result != 0) {
        if (stmt_) stmt_->Transact(1);
        if (op == kOcOpAdd) UndoAdd_v();
        if (op == kOcOpModify) UndoModify_v();
        RefreshCachedTables();
        DropPostCommitActions();
        return static_cast<int>(result);
    }
    if (op != kOcOpDelete && names) {
        // The stored values are found by the keys of an add's request; a modify
        // names its entry by the DN, whose keys only the entry attributes hold.
        long rc = FillJournalValues(*names, request_attrs_, op == kOcOpAdd);
        if (rc != 0)
            tracer(0x10000, 0, "CQXBeOcDB::Modify Error getting values for AdminJourn Error: %ld\n", rc);
    }
    if (op == kOcOpModify) CommitGreetingChanges();
    if (collector) {
        std::shared_lock<std::shared_mutex> lock(g_pool_mu);
        if (g_pool) collector->Notify(*g_pool);
    }
    RunPostCommitActions();
    return 0;
}

int CQXBeOcDB::Add(clLdapRequest* request, CQXbeCtxt* ctx, std::string* matched_dn, CQXldpErrorStr* err,
                   int internal) {
    if (!IsAddEnabled()) return CQXBeOcDefault::Add(request, ctx, matched_dn, err, internal);
    error_ = err;
    ctx_ = ctx;
    internal_ = static_cast<std::uint32_t>(internal);
    if (!CheckObjectClassAccess(kOcOpAdd, class_, ctx)) {
        if (err) err->SetUserErrorCode(kBeAddAccDenied);
        return kLdapInsufficientAccess;
    }
    // The collector keeps the views' addresses until EndChange has delivered
    // the change: declared before it, they outlive it.
    OcNotifyMapView req(request_attrs_, true), ent(entry_attrs_, true), bak(backup_attrs_, true);
    qx::notify::CQXAdmJourNotify collector(0, class_->GetIndex(), OcNotifyProxyOf(ctx), internal,
                                           CurrentDirectory());
    std::vector<std::string>* names = nullptr;
    long result = 0;
    try {
        clBeiEntry* entry = request ? request->GetPtr<clBeiEntry>(kSlotEntry) : nullptr;
        request_attrs_.SetObjectClass(class_);
        for (SdAttribute* a = entry ? entry->GetFirstAttr() : nullptr; a && result == 0; a = a->next) {
            // The object class chose this handler; it is stored in no column.
            if (qx::text::EqualsNoCase(std::string_view(a->type), std::string_view("objectclass"))) continue;
            const tSchemaMapAttr* rec = request_attrs_.AddAttribute(a->type, ValuesOf(a), class_);
            if (rec == nullptr) {
                if (err) err->SetUserError(0, a->type, "", "");
                result = kLdapUndefinedType;
                break;
            }
            tracer(2, 0, "CQXBeOcDB::Add Attrib: %s\n", rec->GetName());
            if (SkipAttribOnAdd_v(rec)) continue;
            AddTableValue(table_values_, AttribTable(rec), AttribColumn(rec),
                          request_attrs_.GetAttribute(rec->GetName())->GetValue());
        }
        // Migration relaxations are for the server's own requests only.
        if (result == 0 && request_attrs_.GetAttribute("existingentry") && !MayUseExistingEntry(ctx)) {
            if (err) err->SetUserError(kBeAddAccDenied, "existingentry", "", "");
            return kLdapInsufficientAccess;
        }
        const auto& naming = OcNamingAttributes(schema_map_, class_);
        if (result == 0) {
            entry_attrs_.AddAttributes(naming, class_);
            entry_attrs_.UpdateValues(naming, request_attrs_);
            InitCachedAttribs_v(kOcOpAdd);
            if (!MakeValidator()) {
                if (err) err->SetUserErrorCode(kBeValidationInternal);
                tracer(0x10000, 0, "CQXBeOcDB::Add failed to create validation object\n");
                result = kOcLdapOperationsError;
            }
        }
        long rc = 0;
        if (result == 0 && (rc = validator_->ValidateAdd()) != 0) {
            tracer(0x10000, 0, "CQXBeOcDB::Add Error in generic validation routine.  Error: %ld\n", rc);
            result = MapValidationCode(kOcOpAdd, rc);
        }
        if (result == 0 && (rc = ExtraOpsBeforeSQLadd_v()) != 0) {
            tracer(0x10000, 0, "CQXBeOcDB::Add ExtraOpsBeforeSQLadd_v error: %ld\n", rc);
            result = MapResultCode(rc);
        }
        if (result == 0 && (rc = validator_->OnBeforeAdd()) != 0) {
            tracer(0x10000, 0, "CQXBeOcDB::Add Error in validation routine.  Error: %ld\n", rc);
            result = MapValidationCode(kOcOpAdd, rc);
        }
        const std::u16string main_table = MainTable();
        if (result == 0 && (rc = SQLAddAll(main_table)) != 0) result = MapResultCode(rc);
        if (result == 0 && !table_values_.empty()) {
            auto main = table_values_.find(main_table);
            if (main != table_values_.end()) {
                request_attrs_.UpdateValues(naming, *main->second);
                entry_attrs_.UpdateValues(naming, *main->second);
            }
        }
        if (result == 0 && (rc = ExtraOpsAfterSQLadd_v()) != 0) {
            tracer(0x10000, 0, "CQXBeOcDB::Add ExtraOpsAfterSQLadd_v error: %ld\n", rc);
            result = MapResultCode(rc);
        }
        if (result == 0 && (rc = validator_->OnAfterAdd()) != 0) {
            tracer(0x10000, 0, "CQXBeOcDB::Add Error in validation routine.  Error: %ld\n", rc);
            result = MapValidationCode(kOcOpAdd, rc);
        }
        if (result == 0) GenerateEntryDN(request, matched_dn);
        if (result == 0 && collector.Set(&req, &ent, &bak, &names) != 0) result = kOcLdapOperationsError;
    } catch (...) {
        tracer(0x10000, 0, "CQXBeOcDB::Add Exception\n");
        if (err) err->SetUserError(kBeExceptionThrown, "", __FILE__, "");
        OcGuardException("CQXBeOcDB::Add", __FILE__, __LINE__);
        result = kOcLdapOperationsError;
    }
    return EndChange(kOcOpAdd, result, &collector, names);
}

int CQXBeOcDB::Modify(clLdapRequest* request, CQXbeCtxt* ctx, RdnPairList* rdn, clBeiEntry* add,
                      clBeiEntry* del, clBeiEntry* replace, CQXldpErrorStr* err, int internal) {
    if (!IsModifyEnabled())
        return CQXBeOcDefault::Modify(request, ctx, rdn, add, del, replace, err, internal);
    error_ = err;
    ctx_ = ctx;
    internal_ = static_cast<std::uint32_t>(internal);
    if (!CheckObjectClassAccess(kOcOpModify, class_, ctx)) {
        if (err) err->SetUserErrorCode(kBeModAccDenied);
        return kLdapInsufficientAccess;
    }
    // The collector keeps the views' addresses until EndChange has delivered
    // the change: declared before it, they outlive it.
    OcNotifyMapView req(request_attrs_, true), ent(entry_attrs_, true), bak(backup_attrs_, true);
    qx::notify::CQXAdmJourNotify collector(2, class_->GetIndex(), OcNotifyProxyOf(ctx), internal,
                                           CurrentDirectory());
    std::vector<std::string>* names = nullptr;
    long result = 0;
    try {
        if (long rc = CheckModifyParams_v(rdn, add, del, replace); rc != 0) {
            if (err) err->SetUserErrorCode(rc);
            result = kLdapObjectClassViolation;
        }
        int failed = -1;
        if (result == 0 && (rdn == nullptr || BuildKeyFromDN(*rdn, &failed) != 0)) {
            tracer(0x10000, 0, "CQXBeOcDB::Modify failed to map attribute %d in key\n", failed);
            if (err) err->SetUserErrorCode(kBeNotFoundCode);
            tracer(0x10000, 0, "CQXBeOcDB::Modify failed to convert key list\n");
            result = kOcLdapOperationsError;
        }
        // The entry must exist before anything is written for it.
        if (result == 0) {
            unsigned long rows = 0;
            std::u16string cond;
            for (int i = 0; i < key_values_.Count(); ++i) {
                std::u16string literal;
                // A user id key is the row's 16 bytes, as ClassAttribCondition has it.
                const int type = key_values_.At(i).name == u"UserID" ? kSqlTypeBinary : kSqlTypeVarChar;
                if (FormatSQLValueW(key_values_.At(i).text, type, true, literal) != 0) break;
                AndColumnCondition(cond, key_values_.At(i).name, u"=", literal);
            }
            if (stmt_->Count(MainTable().c_str(), cond.c_str(), rows, nullptr) != 0 || rows == 0) {
                if (err) err->SetUserErrorCode(kOcLdapNoSuchObject);
                return EndChange(kOcOpModify, kOcLdapNoSuchObject, nullptr, nullptr);
            }
        }
        request_attrs_.SetObjectClass(class_);
        for (clBeiEntry* list : {replace, add, del}) {
            for (SdAttribute* a = list ? list->GetFirstAttr() : nullptr; a && result == 0; a = a->next) {
                std::vector<std::string> values = list == del ? std::vector<std::string>{} : ValuesOf(a);
                const tSchemaMapAttr* rec = request_attrs_.AddAttribute(a->type, values, class_);
                if (rec == nullptr) {
                    if (err) err->SetUserError(0, a->type, "", "");
                    result = kLdapUndefinedType;
                    break;
                }
                if (!CheckAttribAccess(kOcOpModify, rec, class_, ctx)) {
                    if (err) err->SetUserError(kBeModAttrAccDenied, rec->GetName(), "", "");
                    result = kLdapInsufficientAccess;
                    break;
                }
                if (SkipAttribOnModify_v(rec)) continue;
                AddTableValue(table_values_, AttribTable(rec), AttribColumn(rec),
                              request_attrs_.GetAttribute(rec->GetName())->GetValue());
            }
        }
        if (result == 0 && request_attrs_.GetAttribute("existingentry") && !MayUseExistingEntry(ctx)) {
            if (err) err->SetUserError(kBeModAccDenied, "existingentry", "", "");
            return EndChange(kOcOpModify, kLdapInsufficientAccess, nullptr, nullptr);
        }
        const auto& naming = OcNamingAttributes(schema_map_, class_);
        long rc = 0;
        if (result == 0) {
            entry_attrs_.AddAttributes(naming, class_);
            entry_attrs_.UpdateValues(naming, key_values_);
            if (CheckRDNModified() != 0)
                tracer(0x20000, 0,
                       "WARNING: RDN illegally modified - this may be blocked in a future build\n");
            InitCachedAttribs_v(kOcOpModify);
            InitBackupAttribs_v(kOcOpModify);
            if (!MakeValidator()) {
                if (err) err->SetUserErrorCode(kBeValidationInternal);
                tracer(0x10000, 0, "CQXBeOcDB::Modify failed to create validation object\n");
                result = kOcLdapOperationsError;
            }
        }
        if (result == 0 && (rc = validator_->ValidateModify()) != 0) {
            tracer(0x10000, 0, "CQXBeOcDB::Modify Error in generic validation routine.  Error: %ld\n", rc);
            result = MapValidationCode(kOcOpModify, rc);
        }
        if (result == 0 && (rc = ExtraOpsBeforeSQLmodify_v()) != 0) {
            tracer(0x10000, 0, "CQXBeOcDB::Modify ExtraOpsBeforeSQLmodify_v error: %ld\n", rc);
            result = MapResultCode(rc);
        }
        if (result == 0 && (rc = validator_->OnBeforeModify()) != 0) {
            tracer(0x10000, 0, "CQXBeOcDB::Modify Error in validation routine.  Error: %ld\n", rc);
            result = MapValidationCode(kOcOpModify, rc);
        }
        if (result == 0 && (rc = SQLModifyAll()) != 0) result = MapResultCode(rc);
        if (result == 0 && (rc = ExtraOpsAfterSQLmodify_v()) != 0) {
            tracer(0x10000, 0, "CQXBeOcDB::Modify Error changing special attribs. Error: %ld\n", rc);
            result = MapResultCode(rc);
        }
        if (result == 0 && (rc = validator_->OnAfterModify()) != 0) {
            tracer(0x10000, 0, "CQXBeOcDB::Modify Error in validation routine.  Error: %ld\n", rc);
            result = MapValidationCode(kOcOpModify, rc);
        }
        if (result == 0 && collector.Set(&req, &ent, &bak, &names) != 0) result = kOcLdapOperationsError;
        if (result == 0 && SetNotifyInfo_v(&collector) != 0) result = kOcLdapOperationsError;
    } catch (...) {
        tracer(0x10000, 0, "CQXBeOcDB::Modify Exception\n");
        if (err) err->SetUserError(kBeExceptionThrown, "", __FILE__, "");
        OcGuardException("CQXBeOcDB::Modify", __FILE__, __LINE__);
        result = kOcLdapOperationsError;
    }
    return EndChange(kOcOpModify, result, &collector, names);
}

int CQXBeOcDB::Delete(clLdapRequest* request, CQXbeCtxt* ctx, RdnPairList* rdn, CQXldpErrorStr* err,
                      int internal) {
    if (!IsDeleteEnabled()) return CQXBeOcDefault::Delete(request, ctx, rdn, err, internal);
    error_ = err;
    ctx_ = ctx;
    internal_ = static_cast<std::uint32_t>(internal);
    if (!CheckObjectClassAccess(kOcOpDelete, class_, ctx)) {
        if (err) err->SetUserErrorCode(kBeDelAccDenied);
        return kLdapInsufficientAccess;
    }
    // The collector keeps the views' addresses until EndChange has delivered
    // the change: declared before it, they outlive it.
    OcNotifyMapView req(request_attrs_, true), ent(entry_attrs_, true), bak(backup_attrs_, true);
    qx::notify::CQXAdmJourNotify collector(1, class_->GetIndex(), OcNotifyProxyOf(ctx), internal,
                                           CurrentDirectory());
    std::vector<std::string>* names = nullptr;
    long result = 0;
    try {
        if (!IsOcDeletable(class_) && !delete_anyway_) {
            tracer(2, 0, "Delete: Multi-Table Delete not implemented\n");
            CQXldpErrorStr::AppError(err, kBeMapConfig, "DB.D", __LINE__, "%s", "");
            result = kOcLdapUnwillingToPerform;
        }
        int failed = -1;
        if (result == 0 && (rdn == nullptr || BuildKeyFromDN(*rdn, &failed) != 0)) {
            const char* name = rdn && failed >= 0 ? (*rdn)[failed].first.c_str() : "";
            CQXldpErrorStr::AppError(err, kBeDBConfig, "DB.D", __LINE__, "%s in RDN does not exist", name);
            if (err) err->SetUserError(kOcLdapNoSuchObject, name, "", "");
            result = kOcLdapNoSuchObject;
        }
        const auto& naming = OcNamingAttributes(schema_map_, class_);
        long rc = 0;
        if (result == 0) {
            entry_attrs_.AddAttributes(naming, class_);
            entry_attrs_.UpdateValues(naming, key_values_);
            InitBackupAttribs_v(kOcOpDelete);
            validator_.reset(CQXBeOcValFactory(class_, schema_map_, connection_, error_, stmt_.get(),
                                               &entry_attrs_, ValEmptyRequestMap(), &cached_attrs_,
                                               internal_ != 0));
            if (!validator_) {
                if (err) err->SetUserErrorCode(kBeValidationInternal);
                tracer(2, 0, "CQXBeOcDB::Delete failed to create validation object\n");
                result = kOcLdapOperationsError;
            }
        }
        if (result == 0 && (rc = validator_->ValidateDelete()) != 0) {
            tracer(2, 0, "CQXBeOcDB::Delete Error in generic validation routine.  Error: %ld\n", rc);
            result = MapValidationCode(kOcOpDelete, rc);
        }
        if (result == 0 && (rc = ExtraOpsBeforeSQLdelete_v()) != 0) {
            tracer(2, 0, "CQXBeOcDB::Delete, BeforeSQLdelete. Error: %ld\n", rc);
            result = MapResultCode(rc);
        }
        if (result == 0 && (rc = validator_->OnBeforeDelete()) != 0) {
            tracer(2, 0, "CQXBeOcDB::Delete Error in validation routine.  Error: %ld\n", rc);
            result = MapValidationCode(kOcOpDelete, rc);
        }
        if (result == 0 && collector.Set(&req, &ent, &bak, &names) != 0) result = kOcLdapOperationsError;
        if (result == 0 && names && FillJournalValues(*names, request_attrs_, false) != 0)
            result = kOcLdapOperationsError;
        long rows = 0;
        if (result == 0 && (rc = SQLDelete(stmt_.get(), validator_.get(), MainTable().c_str(), key_values_,
                                           touched_tables_, &rows)) != 0)
            result = MapValidationCode(kOcOpDelete, rc);
        if (result == 0 && rows == 0) result = kOcLdapNoSuchObject;
        if (result == 0 && (rc = validator_->OnAfterDelete()) != 0) {
            tracer(2, 0, "CQXBeOcDB::Delete Error in validation routine.  Error: %ld\n", rc);
            result = MapValidationCode(kOcOpDelete, rc);
        }
        if (result == 0 && (rc = ExtraOpsAfterSQLdelete_v()) != 0) {
            tracer(2, 0, "CQXBeOcDB::Delete, AfterSQLdelete. Error: %ld\n", rc);
            result = MapResultCode(rc);
        }
    } catch (...) {
        tracer(2, 0, "CQXBeOcDB::Delete Exception\n");
        if (err) err->SetUserError(kBeExceptionThrown, "", __FILE__, "");
        OcGuardException("CQXBeOcDB::Delete", __FILE__, __LINE__);
        result = kOcLdapOperationsError;
    }
    return EndChange(kOcOpDelete, result, &collector, names);
}
