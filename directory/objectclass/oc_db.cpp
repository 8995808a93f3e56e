// CQXBeOcDB: the table-mapped handler's data, its initialisation and the
// neutral defaults of its hook table.
#include <stdexcept>

#include "directory/objectclass/attributes/oc_values.h"
#include "directory/objectclass/oc_tree.h"
#include "directory/validation/val_base.h"
#include "platform/trace/qxldptrace.h"

CQXBeOcDB::~CQXBeOcDB() = default;

long CQXBeOcDB::Init(const tSchemaMapClass* cls, CQXldapSchemaMap* map, CQXSQL* connection) {
    CQXBeOcDefault::Init(cls, map, connection);
    connection_ = connection;
    cached_attrs_.SetObjectClass(cls);
    backup_attrs_.SetObjectClass(cls);
    request_attrs_.SetObjectClass(cls);
    entry_attrs_.SetObjectClass(cls);
    validator_.reset();
    delete_anyway_ = false;
    ctx_ = nullptr;
    requested_attrs_ = nullptr;
    distinct_rows_ = false;
    InitNonSQLAttribs_v();
    return 0;
}

long CQXBeOcDB::OperationInit(int op) {
    try {
        stmt_.reset();
        switch (op) {
            case kOcOpModify:
            case kOcOpDelete:
            case kOcOpAdd:
                stmt_ = std::make_unique<CQXSQLStmt>(connection_, false, 1);  // one transaction
                break;
            case kOcOpSearch:
                stmt_ = std::make_unique<CQXSQLStmt>(connection_, true, 0);
                break;
            default:
                throw std::invalid_argument("operation code");
        }
    } catch (...) {
        stmt_.reset();
        tracer(0x10000, 0, "CQXBeOcDB::OperationInit\n");
        if (QXldpTrace_ShouldRethrowException()) throw;
        tracerEventCode(0x10000, 19101, 36207, 0, "Server exception not rethrown. [%s:line %d]", "qxbeocdb",
                        __LINE__);
        return 1;
    }
    return 0;
}

void CQXBeOcDB::AddPostCommitAction(const char* name, PostCommitAction action) {
    post_commit_.emplace_back(name ? name : "", std::move(action));
}

int CQXBeOcDB::RunPostCommitActions() {
    auto actions = std::move(post_commit_);
    post_commit_.clear();
    int failed = 0;
    for (auto& [name, action] : actions) {
        long rc = 0;
        try {
            rc = action ? action() : 0;
        } catch (...) {
            rc = -1;
        }
        if (rc != 0) {
            ++failed;
            tracer(0x20000, 0, "CQXBeOcDB: after commit, %s failed with %ld\n", name.c_str(), rc);
        }
    }
    return failed;
}

void CQXBeOcDB::InitCachedAttribs_v(int) {}
void CQXBeOcDB::InitBackupAttribs_v(int) {}
bool CQXBeOcDB::IsPostProcessedAttrib_v(const tSchemaMapAttr*) {
    return false;
}
long CQXBeOcDB::PostProcessAttribValue_v(clBeiEntry&, const tSchemaMapAttr*, CQXSQLResultStr&) {
    return 0;
}
bool CQXBeOcDB::IsAttribReadable_v(const tSchemaMapAttr* attr) {
    return CheckAttribAccess(kOcOpSearch, attr, class_, ctx_);
}
long CQXBeOcDB::ModifyMultiValues_v() {
    return 0;
}
long CQXBeOcDB::InitNonSQLAttribs_v() {
    return 0;
}
bool CQXBeOcDB::IsNonSQLAttrib_v(const tSchemaMapAttr* attr) {
    // No column, a side-table attribute (its descriptor names a key syntax), or listed by the class.
    if (attr == nullptr || AttribTableRef(attr) == 0) return true;
    if (IsSideTableAttrib(attr)) return true;
    return non_sql_attrs_.count(attr) != 0;
}
long CQXBeOcDB::SetNotifyInfo_v(qx::notify::CQXAdmJourNotify*) {
    return 0;
}
long CQXBeOcDB::AddSearchCondition_v(CQXBeOcHelperAttrList*, std::u16string&) {
    return 0;
}
long CQXBeOcDB::InitExtAttrLists_v(CQXBeOcHelperAttrList*, CQXBeOcHelperExAttrListSet*) {
    return 0;
}
long CQXBeOcDB::InitComputedAttribs_v(CQXldapAttributeCursor&) {
    return 0;
}
long CQXBeOcDB::AddComputedAttribs_v(CQXSQLResultStr&, clBeiEntry&, CQXldpErrorStr*) {
    return 0;
}
bool CQXBeOcDB::SkipAttribOnAdd_v(const tSchemaMapAttr* attr) {
    return IsNonSQLAttrib_v(attr);
}
long CQXBeOcDB::ExtraOpsBeforeSQLadd_v() {
    return 0;
}
long CQXBeOcDB::ExtraOpsAfterSQLadd_v() {
    return ModifyMultiValues_v();
}
void CQXBeOcDB::UndoAdd_v() {}
bool CQXBeOcDB::SkipAttribOnModify_v(const tSchemaMapAttr* attr) {
    return IsNonSQLAttrib_v(attr);
}
long CQXBeOcDB::ExtraOpsBeforeSQLmodify_v() {
    return 0;
}
long CQXBeOcDB::ExtraOpsAfterSQLmodify_v() {
    return ModifyMultiValues_v();
}
void CQXBeOcDB::UndoModify_v() {}
long CQXBeOcDB::CheckModifyParams_v(RdnPairList* rdn, clBeiEntry* add, clBeiEntry* del, clBeiEntry* replace) {
    if (rdn != nullptr && (add != nullptr || del != nullptr || replace != nullptr)) return 0;
    tracer(2, 0, "CQXBeOcDB::Modify invalid parameters\n");
    return 60613;  // QXldap_BE_eNotSupported
}
void CQXBeOcDB::CommitGreetingChanges() {}
long CQXBeOcDB::ExtraOpsAfterSQLdelete_v() {
    return 0;
}
long CQXBeOcDB::ExtraOpsBeforeSQLdelete_v() {
    return 0;
}
