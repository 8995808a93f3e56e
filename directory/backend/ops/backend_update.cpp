// Add, modify and delete of the SQL back end (one road: the write check, the
// object class of the DN, the RDN, the handler), and the operations that need
// no handler: the refusals. Bind and unbind live in backend_bind.cpp.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "directory/backend/error_code_map.h"
#include "directory/backend/error_str.h"
#include "directory/backend/oc_factory.h"
#include "directory/backend/odbc_backend.h"
#include "directory/backend/ops/value_limits.h"
#include "directory/protocol/backends/bei.h"
#include "directory/protocol/backends/bei_entry.h"
#include "directory/protocol/backends/bei_mod_iter.h"
#include "directory/protocol/backends/ldap_request.h"
#include "directory/protocol/controls/ldap_control_list.h"
#include "directory/shareddata/qxldpshareddata.h"
#include "platform/sql/qxsql.h"
#include "platform/trace/qxldptrace.h"

namespace {

constexpr int kOperationsError = 1;
constexpr int kConstraintViolation = 19;
constexpr int kNoSuchObject = 32;
constexpr int kUnwillingToPerform = 53;
constexpr int kNoMemory = 90;

// A write that found the database or its disk full is answered as the
// refused-writes state of a full database answers (60656, unwilling to
// perform), so that the operator learns why; one event tells of it per spell
// of full disk, not per refused write.
constexpr long kErrDatabaseFull = 60656;
std::atomic<bool> g_full_reported{false};

struct OpNames {
    const char* name;
    int action;  // of the write check
};

OpNames NamesOf(int oc_op) {
    switch (oc_op) {
        case kOcOpAdd:
            return {"Add", 1};
        case kOcOpModify:
            return {"Modify", 2};
        default:
            return {"Delete", 3};
    }
}

// The internal-request flag: set by the in-process directory library only.
int InternalFlag(clLdapRequest* request) {
    return request->IsSet(kSlotExtra) ? request->GetInt(kSlotExtra) : 0;
}

// The entries of a modify, created at their first modification and freed,
// with their use of the allocation context, when the operation ends.
class ModEntries {
  public:
    explicit ModEntries(clLdapRequest* request) : request_(request) {}
    ~ModEntries() {
        for (auto& e : entries_) {
            if (!e) continue;
            e->Release();
            request_->ReleaseAllocContext();
        }
    }
    // 0 add, 1 delete, 2 replace. Returns 0, 90 or 19.
    int Merge(int kind, const char* dn, const char* type, berval** values) {
        std::unique_ptr<clBeiEntry>& e = entries_[kind];
        if (!e) {
            e.reset(new (std::nothrow) clBeiEntry);
            if (!e) return kNoMemory;
            e->Create(request_->AddRefAllocContext());
            e->SetDn(dn);
        }
        return entry_merge_attr(e->GetEntry(), type, values) == 0 ? 0 : kConstraintViolation;
    }
    clBeiEntry* Get(int kind) const { return entries_[kind].get(); }

  private:
    clLdapRequest* request_;
    std::unique_ptr<clBeiEntry> entries_[3];
};

}  // namespace

// The constructor and destructor live with the request operations so that the
// object's table of virtual operations is made and used in one library.
clOdbcBackEnd::clOdbcBackEnd(bool service_mode, SdBackend* record)
    : clBackEnd(record), service_mode_(service_mode) {}

clOdbcBackEnd::~clOdbcBackEnd() {
    Close();
}

int clOdbcBackEnd::Update(clLdapRequest* request, int oc_op) {
    OpNames names = NamesOf(oc_op);
    CQXldpErrorStr errors(QXldpTrace_GetGlobLog());
    if (oc_op != kOcOpDelete) tracer(2, 0, "i%s called\n", names.name);
    int internal = InternalFlag(request);
    CQXldpControlList controls(request->GetPtr<LDAPControl*>(kSlotControls));
    std::string matched;
    std::string dn;
    ModEntries mods(request);
    int rc = 0;
    (void)qx::sql::TakeDiskFull();  // a failure of an earlier request of this thread is not this one's

    [&] {
        unsigned long alarm = 0;
        if (IsLdapActionPrevented(names.action, &alarm)) {
            tracer(2, 0, "LDAP %s is prevented because of System Manager alarm (%ld).\n", names.name,
                   static_cast<long>(alarm));
            errors.SetAppErrorCode(static_cast<long>(alarm));
            rc = kUnwillingToPerform;
            return;
        }
        CtxtRef held = GetContext(request);
        CQXbeCtxt* context = held.get();
        clBeiEntry* added = oc_op == kOcOpAdd ? request->GetPtr<clBeiEntry>(kSlotEntry) : nullptr;
        if (oc_op == kOcOpAdd) {
            if (!added || !added->GetEntry() || !added->GetDn()) {
                rc = kOperationsError;
                return;
            }
            dn = added->GetDn();
        } else {
            const char* given = request->GetPtr<const char>(kSlotDn);
            dn = given ? given : "";
        }
        if (oc_op != kOcOpDelete) {
            // The DN is normalised in place: for an add the entry's own.
            std::string copy = dn;
            bei_NormalizeDn(copy.data());
            dn = copy.c_str();
            if (added) added->SetDn(dn.c_str());
        }
        std::string rdn, class_name;
        if ((rc = ResolveObjectClass(request->GetBackendBase() ? request->GetBackendBase() : "", dn, &rdn,
                                     &class_name)) != 0)
            return;
        RdnPairList pairs;
        std::string types;
        const tSchemaMapClass* cls = nullptr;
        if ((rc = parseRDN(rdn, &pairs, &types, &cls)) != 0) return;
        if (oc_op == kOcOpModify) {
            clBeiModIter it;
            LDAPMod* first = request->GetPtr<LDAPMod>(kSlotMods);
            while (it.Next(&first)) {
                int kind = it.GetOp();
                if (kind < 0 || kind > 2) continue;
                if ((rc = mods.Merge(kind, dn.c_str(), it.GetType(), it.GetValues())) != 0) {
                    tracer(2, 0, "parsing Mod structures failed\n");
                    return;
                }
            }
            if (request->IsAbandoned()) return;
        }
        // A value its column cannot hold whole is refused before any class writes.
        if (oc_op == kOcOpAdd && (rc = CheckStorableValues(cls, sql_.get(), {added}, errors)) != 0) return;
        if (oc_op == kOcOpModify &&
            (rc = CheckStorableValues(cls, sql_.get(), {mods.Get(0), mods.Get(2)}, errors)) != 0)
            return;
        std::unique_ptr<CQXBeOcInterface> handler(CQXBeOcFactory(cls, schema_map_.get(), sql_.get()));
        if (!handler) {
            rc = kNoSuchObject;
            return;
        }
        handler->OperationInit(oc_op);
        switch (oc_op) {
            case kOcOpAdd:
                rc = handler->Add(request, context, &matched, &errors, internal);
                break;
            case kOcOpModify:
                rc = handler->Modify(request, context, &pairs, mods.Get(0), mods.Get(1), mods.Get(2), &errors,
                                     internal);
                break;
            default:
                rc = handler->Delete(request, context, &pairs, &errors, internal);
                break;
        }
    }();

    const bool disk_full = qx::sql::TakeDiskFull();
    if (rc != 0 && disk_full) {
        errors.Dump();  // what the handler recorded goes to the trace
        tracer(2, 0, "LDAP %s refused: the database or its disk is full.\n", names.name);
        CQXldpErrorStr refused(QXldpTrace_GetGlobLog());
        refused.SetAppErrorCode(kErrDatabaseFull);
        errors = refused;
        rc = kUnwillingToPerform;
        if (!g_full_reported.exchange(true))
            tracerEventCode(65536, kBeEventComponent, kErrDatabaseFull, 0,
                            "Database is almost full, some operations might be restricted. An LDAP %s was "
                            "refused: the database or its disk is full.",
                            names.name);
    } else if (rc == 0) {
        g_full_reported.store(false);
    }

    const char* matched_dn = nullptr;
    if (oc_op == kOcOpAdd) matched_dn = rc == 0 ? matched.c_str() : "";
    if (oc_op == kOcOpModify) matched_dn = "";
    request->SendResult(rc, matched_dn, errors.Text().c_str(), nullptr, nullptr, nullptr);
    tracer(2, 0, "%s RC = %d (%s)\n", names.name, rc, CQXldpErrorCodeMap::GetCodeName(rc).c_str());
    errors.Dump();
    if (rc == kOperationsError) QXldpTrace_LogStored();
    return rc;
}

int clOdbcBackEnd::iAdd(clLdapRequest* request) {
    return Update(request, kOcOpAdd);
}

int clOdbcBackEnd::iModify(clLdapRequest* request) {
    return Update(request, kOcOpModify);
}

int clOdbcBackEnd::iDelete(clLdapRequest* request) {
    return Update(request, kOcOpDelete);
}

namespace {

int NotImplemented(clLdapRequest* request, const char* trace) {
    request->SendResult(kUnwillingToPerform, nullptr, "Function not implemented", nullptr, nullptr, nullptr);
    tracer(2, 0, "%s", trace);
    return -1;
}

}  // namespace

int clOdbcBackEnd::iCompare(clLdapRequest* request) {
    return NotImplemented(request, "Compare: Function not implemented\n");
}

int clOdbcBackEnd::iModRDN(clLdapRequest* request) {
    return NotImplemented(request, "ModRDN: Function not implemented\n");
}

int clOdbcBackEnd::iAbandon(clLdapRequest* request) {
    return NotImplemented(request, "Abandon: Function not implemented\n");
}

int clOdbcBackEnd::Config(clLdapRequest* request) {
    if (!request) return -1;
    return Config(request->GetPtr<const char>(kSlotConfigFile), request->GetInt(kSlotConfigLine),
                  request->GetInt(kSlotConfigArgc), request->GetPtr<const char* const>(kSlotConfigArgv));
}

int clOdbcBackEnd::Init(clLdapRequest* request) {
    // No request (Init({}) picks this overload) is a start without a suffix.
    std::vector<std::string> suffixes;
    for (int i = 0; const char* s = request ? request->GetSuffix(i) : nullptr; ++i) suffixes.emplace_back(s);
    int rc = Init(suffixes);
    if (rc != 0) {
        std::string why = start_failure_.empty() ? "the directory needs exactly one suffix" : start_failure_;
        tracerEventCode(65536, kBeEventComponent, kBeEventStartFailed, 0, "SQL back end start failed: %s",
                        why.c_str());
    }
    return rc;
}

int clOdbcBackEnd::Close(clLdapRequest*) {
    return Close();
}
