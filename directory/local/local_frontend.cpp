/*
 * Keeps one front end per process behind a locked reference count, and gives connections that hold
 * a caller's options, last result and allocation context. The first reference builds and starts
 * the front end, and dropping the last deletes it. A call begins with BeginOperation, whose
 * operation object receives what the back end sends: results go into the connection, entries into
 * the search result. Requests pass through Dispatch, which answers with an error result when the
 * start failed, so a front end that did not start can still be used to get that answer.
 */
#include "directory/local/local_frontend.h"

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "directory/backend/salloc.h"
#include "directory/local/local_config.h"
#include "directory/local/local_result.h"
#include "directory/protocol/backends/backend_object.h"
#include "directory/protocol/backends/bei.h"
#include "directory/protocol/backends/bei_entry.h"
#include "directory/protocol/base/fe_alloc.h"
#include "directory/protocol/base/strlist.h"
#include "directory/protocol/controls/ldap_control.h"
#include "directory/protocol/controls/ldap_control_alloc.h"
#include "directory/protocol/controls/ldap_control_list.h"
#include "directory/protocol/controls/ldap_control_raw.h"
#include "directory/shareddata/qxldpshareddata.h"
#include "platform/trace/qxldptrace.h"
#include "platform/win/critical_section.h"

namespace {

constexpr unsigned long kTraceFailure = 65535;
constexpr unsigned long kEventMask = 65536;
constexpr unsigned long kEventComponent = 19101;
constexpr unsigned long kEventException = 36207;

// The library's lock, reference count and front end. The lock lives as long as
// the library is loaded.
CQXCriticalSection g_lock;
// Counts the holders, whether or not the front end could be made.
int g_refs = 0;                          // under g_lock
clLocalFrontEnd* g_front_end = nullptr;  // under g_lock

// The constructor of g_mark runs during static initialisation, so the process is marked without
// anyone having to call for it.
struct MarkInProcess {
    MarkInProcess() { bei_SetInProcess(); }
} g_mark;

// Takes the lock for a scope (released on every path).
class ScopedLock {
  public:
    explicit ScopedLock(CQXCriticalSection& cs) : cs_(cs) { cs_.Lock(); }
    ~ScopedLock() { cs_.Unlock(); }
    ScopedLock(const ScopedLock&) = delete;
    ScopedLock& operator=(const ScopedLock&) = delete;

  private:
    CQXCriticalSection& cs_;
};

// Ends the handling of an exception that must not travel further. The traced file and line are
// those of this function, so text has to tell which step failed.
void TraceException(const char* text) {
    tracer(kTraceFailure, 0, "%s", text);
    tracerEventCode(kEventMask, kEventComponent, kEventException, 0, "Exception not rethrown. [%s:line %d]",
                    __FILE__, __LINE__);
}

// A deep copy of one raw control, in the controls' own allocator.
LDAPControl* CopyControl(const LDAPControl* c) {
    // Zeroed, so that ctrl_free can release a copy that was only partly filled.
    auto* out = static_cast<LDAPControl*>(CtrlCalloc(1, sizeof(LDAPControl)));
    if (!out) return nullptr;
    if (c->ldctl_oid) {
        std::size_t n = std::strlen(c->ldctl_oid) + 1;
        out->ldctl_oid = static_cast<char*>(CtrlMalloc(n));
        if (out->ldctl_oid) std::memcpy(out->ldctl_oid, c->ldctl_oid, n);
    }
    if (c->ldctl_value.bv_val) {
        // One byte more than the value for a terminator that bv_len does not count: a value of 3
        // bytes takes 4.
        out->ldctl_value.bv_val = static_cast<char*>(CtrlMalloc(c->ldctl_value.bv_len + 1));
        if (out->ldctl_value.bv_val) {
            std::memcpy(out->ldctl_value.bv_val, c->ldctl_value.bv_val, c->ldctl_value.bv_len);
            out->ldctl_value.bv_val[c->ldctl_value.bv_len] = '\0';
            out->ldctl_value.bv_len = c->ldctl_value.bv_len;
        }
    }
    out->ldctl_iscritical = c->ldctl_iscritical;
    // Catches failed allocations of both fields in one place. A field that is null in the source
    // is no failure, so each is compared with its source.
    if ((c->ldctl_oid && !out->ldctl_oid) || (c->ldctl_value.bv_val && !out->ldctl_value.bv_val)) {
        ctrl_free(out);
        return nullptr;
    }
    return out;
}

// A list of its own over copies of "controls".
CQXldpControlList* ResponseList(LDAPControl** controls) {
    // A control that cannot be copied or decoded is left out and the others still go in, so the
    // list may come back empty but not null.
    auto* list = new CQXldpControlList();
    for (LDAPControl** c = controls; *c; ++c) {
        LDAPControl* copy = CopyControl(*c);
        if (!copy) continue;
        std::unique_ptr<CQXldpControl> object = CQXldpControl::Decode(copy);
        // After a failed decode the raw copy still belongs to this function and is freed here.
        if (!object) {
            ctrl_free(copy);
            continue;
        }
        object->TakeRaw();
        list->Add(std::move(object));
    }
    return list;
}

}  // namespace

// ---- front end ----

clLocalFrontEnd::clLocalFrontEnd() {
    srv_state_init(&state_);
    // Made zeroed in the constructor, so the destructor finds a record with null members even when
    // Start was not run or gave up early.
    backend_ = static_cast<SdBackend*>(fe_calloc(1, sizeof(SdBackend)));
}

void clLocalFrontEnd::Start() {
    // Comes before the back end is created, because that takes the record filled here. Returning
    // early leaves started_ false.
    if (QXDirLocal_ReadConfig(this, backend_) != 0) {
        tracer(kTraceFailure, 0, "Failed to load backend configuration data");
        return;
    }
    clBackEnd* object = CreateOdbcBackEnd(backend_);
    if (!object) {
        tracer(kTraceFailure, 0, "Failed to create the backend");
        return;
    }
    // Stored before Init runs, so the destructor deletes the object even when Init fails or
    // throws.
    backend_->be_private = object;
    // Any type text already in the record is freed before a heap copy replaces it; the destructor
    // frees that copy with the record.
    std::free(backend_->be_type);
    backend_->be_type = static_cast<char*>(fe_malloc(sizeof kSdBackendType));
    std::memcpy(backend_->be_type, kSdBackendType, sizeof kSdBackendType);
    try {
        clLdapRequest request(kRequestSlotCount);
        // No caller's operation stands behind this request, so only the back end is attached.
        request.Attach(backend_, nullptr, nullptr);
        QXldpTrace_Init(0);
        // Only a return of 0 counts as started.
        started_ = object->Init(&request) == 0;
    } catch (...) {
        tracer(kTraceFailure, 0, "Exception occurred while initializing the backend");
        if (QXldpTrace_ShouldRethrowException()) throw;
        tracerEventCode(kEventMask, kEventComponent, kEventException, 0,
                        "Exception not rethrown. [%s:line %d]", __FILE__, __LINE__);
        started_ = false;
    }
}

clLocalFrontEnd::~clLocalFrontEnd() {
    // An exception that leaves a destructor ends the process, so it is traced and dropped here.
    try {
        strlist_free(backend_->be_suffix);
        std::free(backend_->be_type);
        // The back end's close is not called: its destructor stops it.
        delete backend_->be_private;
        // The record goes after the back-end object, which was created with it.
        std::free(backend_);
    } catch (...) {
        TraceException("Exception occurred while deleting the backend");
    }
}

// The common path of all six operations, with op choosing the back end's method. The failure is
// both sent as a result, so that the connection keeps its text, and returned as 1.
int clLocalFrontEnd::Dispatch(int (clBackEnd::*op)(clLdapRequest*), clLdapRequest* request) {
    if (!started_ || !backend_ || !backend_->be_private) {
        request->SendResult(1, nullptr, kLocalBackendFailed, nullptr);
        return 1;
    }
    return (backend_->be_private->*op)(request);
}

// The caller owns the connection, which keeps a plain pointer to this front end and does not hold
// a reference.
clLocalConnection* clLocalFrontEnd::CreateConnection() {
    return new clLocalConnection(this);
}

void QXDirLocal_AddRef() {
    ScopedLock lock(g_lock);
    // Only the step from 0 to 1 goes on to build; the lock is held throughout, so a second caller
    // waits until the start has ended.
    if (g_refs++ != 0) return;
    clLocalFrontEnd* fe = nullptr;
    try {
        fe = new clLocalFrontEnd();
        fe->Start();
        // Published only after Start returns. After an exception the pointer stays null while the
        // reference stays counted, and the matching release then deletes nothing.
        g_front_end = fe;
    } catch (...) {
        delete fe;
        tracer(kTraceFailure, 0, "Exception occurred while constructing the backend");
        if (QXldpTrace_ShouldRethrowException()) throw;
        tracerEventCode(kEventMask, kEventComponent, kEventException, 0,
                        "Exception not rethrown. [%s:line %d]", __FILE__, __LINE__);
    }
}

void QXDirLocal_Release() {
    ScopedLock lock(g_lock);
    if (g_refs == 0) return;  // a release without a reference
    if (--g_refs != 0) return;
    clLocalFrontEnd* fe = g_front_end;
    // Cleared before the deletion, so that an exception in it leaves no pointer to a half-deleted
    // object.
    g_front_end = nullptr;
    try {
        delete fe;
    } catch (...) {
        TraceException("Exception occurred while destructing the backend");
    }
}

clLocalFrontEnd* QXDirLocal_FrontEnd() {
    ScopedLock lock(g_lock);
    // The lock covers only the reading of the pointer; the caller needs a reference of its own to
    // keep using it.
    return g_front_end;
}

int QXDirLocal_RefCount() {
    ScopedLock lock(g_lock);
    return g_refs;
}

// ---- operation ----

clLocalOperation::clLocalOperation(clLocalConnection* conn, CQXldpControlList** response_controls,
                                   clLocalSearchResult* result)
    : conn_(conn), response_controls_(response_controls), result_(result) {
    op_.o_time = std::time(nullptr);
}

clLocalOperation::~clLocalOperation() = default;

int clLocalOperation::SendResult(clLdapRequest&, int code, const char* matched_dn, const char* text, bool,
                                 int, LDAPControl** controls) {
    conn_->SetResult(code, matched_dn, text);
    sent_ = true;
    if (controls && controls[0] && response_controls_) {
        // The caller's earlier list is replaced, so its pointer must be null or a valid list on
        // entry. When no controls are sent it is left as it was.
        delete *response_controls_;
        *response_controls_ = ResponseList(controls);
    }
    return 0;
}

int clLocalOperation::SendEntry(clLdapRequest&, clBeiEntry& entry, char**, int) {
    // Calls other than a search may have no result object; entries are then ignored and reported
    // as success.
    if (!result_) return 0;
    SdEntry* e = entry.GetEntry();
    if (!e) return 0;
    // The result takes the entry: the holder's release leaves a kept entry.
    result_->Add(e);
    return 0;
}

// ---- connection ----

clLocalConnection::clLocalConnection(clLocalFrontEnd* front_end) : front_end_(front_end) {
    record_ = new SdConnection();
    if (sd_mutex_init(&record_->c_ctx_mutex) != 0) record_->c_ctx_mutex = nullptr;
    // No network peer exists, so the client address is the loopback one. It is copied to the heap,
    // 10 bytes with the terminator, because the destructor frees it.
    static const char kAddress[] = "127.0.0.1";
    record_->c_client_addr = static_cast<char*>(fe_malloc(sizeof kAddress));
    std::memcpy(record_->c_client_addr, kAddress, sizeof kAddress);
    record_->c_alloc_ctx = salloc_create(32);
    char* suffix = nullptr;
    GetLdapSuffix(&suffix);
    // The text is copied and freed at once. Without one suffix_ stays empty, and Suffix() returns
    // null.
    if (suffix) {
        suffix_ = suffix;
        std::free(suffix);
    }
}

clLocalConnection::~clLocalConnection() {
    salloc_destroy(static_cast<SallocContext*>(record_->c_alloc_ctx));
    std::free(record_->c_bound_ctx);
    std::free(record_->c_client_addr);
    if (record_->c_ctx_mutex) sd_mutex_destroy(record_->c_ctx_mutex);
    delete record_;
}

int clLocalConnection::SetOption(int option, const void* value) {
    // Clears the detail of the previous call first, so that a success leaves code 0 and empty
    // texts.
    SetResult(0, nullptr, nullptr);
    auto integer = [&](int* out) {
        // A null value leaves the option unchanged and still counts as success.
        if (value) *out = *static_cast<const int*>(value);
        return 0;
    };
    switch (option) {
        case 2:
            return integer(&deref_);
        case 3:
            return integer(&size_limit_);
        case 4:
            return integer(&time_limit_);
        case 16:
            return integer(&hop_limit_);
        case 17:
            return integer(&version_);
        case 8:
            // Here the pointer itself is the switch and is not read through: non-null sets bit 31,
            // null clears it. A pointer to an int holding 0 therefore turns the option on.
            if (value)
                flags_ |= 0x80000000u;
            else
                flags_ &= ~0x80000000u;
            return 0;
        default:
            // Stored as well as returned, so GetErrorDetail reports the unknown option too.
            SetResult(89, nullptr, nullptr);
            return 89;
    }
}

int clLocalConnection::GetOption(int option, void* value) {
    SetResult(0, nullptr, nullptr);
    auto store = [&](int v) {
        if (value) *static_cast<int*>(value) = v;
        return 0;
    };
    switch (option) {
        case 2:
            return store(deref_);
        case 3:
            return store(size_limit_);
        case 4:
            return store(time_limit_);
        case 16:
            return store(hop_limit_);
        case 17:
            return store(version_);
        case 8:
            // Reading gives an int of 1 or 0, unlike setting, where the pointer carries the
            // choice.
            return store((flags_ & 0x80000000u) != 0 ? 1 : 0);
        default:
            SetResult(89, nullptr, nullptr);
            return 89;
    }
}

void clLocalConnection::SetResult(int code, const char* matched, const char* text) {
    code_ = code;
    // Null becomes an empty text, so GetErrorDetail can hand out both texts without a null check.
    matched_ = matched ? matched : "";
    text_ = text ? text : "";
}

int clLocalConnection::GetErrorDetail(char** matched, char** text) {
    // These point into the connection's own strings: the caller must not free them, and the next
    // SetResult, also made by SetOption and GetOption, may invalidate them.
    if (matched) *matched = matched_.data();
    if (text) *text = text_.data();
    return code_;
}

std::string clLocalConnection::GetContext() const {
    sd_mutex_lock(record_->c_ctx_mutex);
    // Copied under the lock, so the returned text does not depend on a context that is replaced
    // later.
    std::string ctx = record_->c_bound_ctx ? record_->c_bound_ctx : "";
    sd_mutex_unlock(record_->c_ctx_mutex);
    return ctx;
}

void clLocalConnection::SetContext(const char* text) {
    char* copy = nullptr;
    // An empty text counts as none and clears the context. The copy is made before locking, so the
    // lock covers only the exchange.
    if (text && *text) {
        std::size_t n = std::strlen(text) + 1;
        copy = static_cast<char*>(fe_malloc(n));
        std::memcpy(copy, text, n);
    }
    sd_mutex_lock(record_->c_ctx_mutex);
    sd_conn_set_bound(record_, copy);
    sd_mutex_unlock(record_->c_ctx_mutex);
}

std::unique_ptr<clLocalOperation> clLocalConnection::BeginOperation(CQXldpControlList** response_controls,
                                                                    clLocalSearchResult* result) {
    // Gives up what the previous call allocated from this context, so that call must be finished
    // before the next one begins.
    salloc_reset(static_cast<SallocContext*>(record_->c_alloc_ctx));
    return std::make_unique<clLocalOperation>(this, response_controls, result);
}
