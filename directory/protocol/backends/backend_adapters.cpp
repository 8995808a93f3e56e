#include "directory/protocol/backends/backend_adapters.h"

#include <mutex>

#include "directory/protocol/backends/backend_object.h"
#include "directory/protocol/backends/bei_entry.h"
#include "directory/protocol/backends/bei_filter.h"
#include "directory/protocol/backends/exit_prompt.h"
#include "directory/protocol/backends/ldap_request.h"
#include "directory/protocol/base/fe_alloc.h"
#include "directory/protocol/base/strlist.h"
#include "directory/protocol/connection/sd_connection.h"
#include "directory/protocol/records/entry.h"
#include "platform/trace/qxldptrace.h"

clExitPrompt srv_ExitPrompt;

namespace {

constexpr int kResultOperationsError = 1;
constexpr int kResultUnwillingToPerform = 53;
constexpr unsigned long kTraceFlow = 2;
constexpr unsigned long kGuardMask = 65536;
constexpr unsigned long kFrontEndComponent = 19101;
constexpr unsigned long kEventNotRethrown = 36207;
constexpr const char kUnitName[] = "fei_ldapv2";

// Slot 29: the block's context copy, none when the connection has none.
const char* ContextOrNone(const clLdapRequest& request) {
    return request.GetContext().empty() ? nullptr : request.GetContext().c_str();
}

void ReportNotRethrown(int line) {
    tracerEventCode(kGuardMask, kFrontEndComponent, kEventNotRethrown, 0,
                    "Server exception not rethrown. [%s:line %d]", kUnitName, line);
}

// The handler of a request adapter, inside its catch block: one result 1 with
// the operation's text, then the rethrow question. Returns -1 when the
// exception is not rethrown.
#define QX_BE_REQUEST_CATCH(request, text)                                                      \
    catch (...) {                                                                               \
        (request).SendResult(kResultOperationsError, nullptr, text, nullptr, nullptr, nullptr); \
        if (QXldpTrace_ShouldRethrowException()) throw;                                         \
        ReportNotRethrown(__LINE__);                                                            \
        return -1;                                                                              \
    }

// The handler of be_config and be_init.
#define QX_BE_SETUP_CATCH(text)                         \
    catch (...) {                                       \
        tracer(kTraceFlow, 0, text);                    \
        if (QXldpTrace_ShouldRethrowException()) throw; \
        ReportNotRethrown(__LINE__);                    \
        return 0;                                       \
    }

int ConnectionNumber(SdConnection* conn) {
    if (!conn) return -1;
    std::lock_guard<std::mutex> lock(conn->c_slot_mutex);
    return conn->c_conn_id;
}

// Answers a request the back end never sees.
int NotImplemented(SdBackend* be, SdConnection* conn, SdOperation* op, char* base, const char* failed_text) {
    if (!be->be_private) return -1;
    clLdapRequest request(kRequestSlotCount);
    request.SetSink(&ConnectionResultSink());
    try {
        request.Attach(be, conn, op);
        if (base) request.SetBackendBase(base);
        request.SendResult(kResultUnwillingToPerform, nullptr, "Function not implemented", nullptr, nullptr,
                           nullptr);
        tracer(kTraceFlow, 0, "Function not implemented\n");
        return -1;
    }
    QX_BE_REQUEST_CATCH(request, failed_text)
}

void FreeRecordTexts(SdBackend* be) {
    fe_free_ref(&be->be_root_dn);
    strlist_free(be->be_suffix);
    be->be_suffix = nullptr;
    fe_free_ref(&be->be_root_pw);
    fe_free_ref(&be->be_type);
}

}  // namespace

void backend_fill_slots(SdBackend* be) {
    be->be_bind = be_bind;
    be->be_unbind = be_unbind;
    be->be_search = be_search;
    be->be_compare = be_compare;
    be->be_modify = be_modify;
    be->be_modrdn = be_modrdn;
    be->be_add = be_add;
    be->be_delete = be_delete;
    be->be_abandon = be_abandon;
    be->be_config = be_config;
    be->be_init = be_init;
    be->be_close = be_close;
}

int be_bind(SdBackend* be, SdConnection* conn, SdOperation* op, char* dn, int method, berval* cred,
            char* base, LDAPControl** controls) {
    if (!be->be_private) return -1;
    clLdapRequest request(kRequestSlotCount);
    request.SetSink(&ConnectionResultSink());
    try {
        request.Attach(be, conn, op);
        request.SetBackendBase(base);
        request.Set(kSlotDn, dn);
        request.Set(kSlotBindMethod, &method);
        request.Set(kSlotCredentials, cred);
        request.Set(kSlotContext, ContextOrNone(request));
        request.Set(kSlotControls, controls);
        return be->be_private->iBind(&request);
    }
    QX_BE_REQUEST_CATCH(request, "Bind failed\n")
}

int be_unbind(SdBackend* be, SdConnection* conn, SdOperation* op, LDAPControl** controls) {
    if (!be->be_private) return -1;
    clLdapRequest request(kRequestSlotCount);
    request.SetSink(&ConnectionResultSink());
    try {
        request.Attach(be, conn, op);
        // Unbind alone hands over the empty text for an unbound connection.
        request.Set(kSlotContext, request.GetContext().c_str());
        request.Set(kSlotControls, controls);
        return be->be_private->iUnbind(&request);
    }
    QX_BE_REQUEST_CATCH(request, "Unbind failed\n")
}

int be_search(SdBackend* be, SdConnection* conn, SdOperation* op, char* base_dn, int scope, int deref,
              int size_limit, int time_limit, SdFilter* filter, char* filter_text, char** attrs,
              int attrs_only, char* base, LDAPControl** controls) {
    if (conn) {
        sd_mutex_lock(conn->c_ctx_mutex);
        tracer(kTraceFlow, 0, "in iSearch conn%d context%s szLatestBackEndBase(%s)", ConnectionNumber(conn),
               conn->c_bound_ctx ? conn->c_bound_ctx : "", base ? base : "");
        sd_mutex_unlock(conn->c_ctx_mutex);
    }
    if (!be->be_private) return -1;
    clLdapRequest request(kRequestSlotCount);
    request.SetSink(&ConnectionResultSink());
    clBeiFilter holder(filter);
    try {
        request.Attach(be, conn, op);
        request.SetBackendBase(base);
        request.Set(kSlotSearchBase, base_dn);
        request.Set(kSlotScope, &scope);
        request.Set(kSlotDeref, &deref);
        request.Set(kSlotSizeLimit, &size_limit);
        request.Set(kSlotTimeLimit, &time_limit);
        request.Set(kSlotFilter, &holder);
        request.Set(kSlotFilterText, filter_text);
        request.Set(kSlotAttrs, attrs);
        request.Set(kSlotAttrsOnly, &attrs_only);
        request.Set(kSlotContext, ContextOrNone(request));
        request.Set(kSlotControls, controls);
        return be->be_private->iSearch(&request);
    }
    QX_BE_REQUEST_CATCH(request, "Search failed\n")
}

int be_compare(SdBackend* be, SdConnection* conn, SdOperation* op, char* dn, SdAva* assertion, char* base) {
    if (!be->be_private) return -1;
    clLdapRequest request(kRequestSlotCount);
    request.SetSink(&ConnectionResultSink());
    try {
        request.Attach(be, conn, op);
        request.SetBackendBase(base);
        request.Set(kSlotDn, dn);
        request.Set(kSlotCompareType, assertion ? assertion->type : nullptr);
        request.Set(kSlotCompareValue, assertion ? &assertion->value : nullptr);
        return be->be_private->iCompare(&request);
    }
    QX_BE_REQUEST_CATCH(request, "Compare failed\n")
}

int be_modify(SdBackend* be, SdConnection* conn, SdOperation* op, char* dn, LDAPMod* mods, char* base,
              LDAPControl** controls) {
    if (!be->be_private) return -1;
    clLdapRequest request(kRequestSlotCount);
    request.SetSink(&ConnectionResultSink());
    try {
        request.Attach(be, conn, op);
        request.SetBackendBase(base);
        request.Set(kSlotDn, dn);
        request.Set(kSlotMods, mods);
        request.Set(kSlotContext, ContextOrNone(request));
        request.Set(kSlotControls, controls);
        return be->be_private->iModify(&request);
    }
    QX_BE_REQUEST_CATCH(request, "Modify failed\n")
}

int be_add(SdBackend* be, SdConnection* conn, SdOperation* op, SdEntry* entry, char* base,
           LDAPControl** controls) {
    if (!be->be_private) return -1;
    clLdapRequest request(kRequestSlotCount);
    request.SetSink(&ConnectionResultSink());
    // The entry stays the decoder's: the holder never frees what it was given.
    clBeiEntry holder(entry);
    holder.SetKeep(1);
    try {
        request.Attach(be, conn, op);
        request.SetBackendBase(base);
        request.Set(kSlotEntry, &holder);
        request.Set(kSlotContext, ContextOrNone(request));
        request.Set(kSlotControls, controls);
        return be->be_private->iAdd(&request);
    }
    QX_BE_REQUEST_CATCH(request, "Add failed\n")
}

int be_delete(SdBackend* be, SdConnection* conn, SdOperation* op, char* dn, char* base,
              LDAPControl** controls) {
    if (!be->be_private) return -1;
    clLdapRequest request(kRequestSlotCount);
    request.SetSink(&ConnectionResultSink());
    try {
        request.Attach(be, conn, op);
        request.SetBackendBase(base);
        request.Set(kSlotDn, dn);
        request.Set(kSlotContext, ContextOrNone(request));
        request.Set(kSlotControls, controls);
        return be->be_private->iDelete(&request);
    }
    QX_BE_REQUEST_CATCH(request, "Delete failed\n")
}

int be_modrdn(SdBackend* be, SdConnection* conn, SdOperation* op, char*, char*, int, char* base) {
    return NotImplemented(be, conn, op, base ? base : nullptr, "Modify RDN failed\n");
}

int be_abandon(SdBackend* be, SdConnection* conn, SdOperation* op) {
    return NotImplemented(be, conn, op, nullptr, "Abandon failed\n");
}

int be_config(SdBackend* be, const char* file, int line_number, int argc, char** argv) {
    if (!be->be_private) return 0;
    clLdapRequest request(kRequestSlotCount);
    request.SetSink(&ConnectionResultSink());
    try {
        request.Attach(be, nullptr, nullptr);
        request.Set(kSlotConfigFile, file);
        request.Set(kSlotConfigLine, &line_number);
        request.Set(kSlotConfigArgc, &argc);
        request.Set(kSlotConfigArgv, argv);
        return be->be_private->Config(&request);
    }
    QX_BE_SETUP_CATCH("Back-end config failed\n")
}

int be_init(SdBackend* be) {
    if (!be->be_private) return 0;
    clLdapRequest request(kRequestSlotCount);
    request.SetSink(&ConnectionResultSink());
    try {
        request.Attach(be, nullptr, nullptr);
        return be->be_private->Init(&request);
    }
    QX_BE_SETUP_CATCH("Back-end init failed\n")
}

int be_close(SdBackend* be) {
    if (be->be_private) {
        clLdapRequest request(kRequestSlotCount);
        request.SetSink(&ConnectionResultSink());
        try {
            request.Attach(be, nullptr, nullptr);
            be->be_private->Close(&request);
            delete be->be_private;
            be->be_private = nullptr;
        } catch (...) {
            tracer(kTraceFlow, 0, "Back-end close failed\n");
            // An object whose close failed may be half torn down: it is kept,
            // but the record's texts go either way.
            FreeRecordTexts(be);
            if (QXldpTrace_ShouldRethrowException()) throw;
            ReportNotRethrown(__LINE__);
            return 0;
        }
    }
    FreeRecordTexts(be);
    return 0;
}
