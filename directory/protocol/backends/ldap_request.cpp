#include "directory/protocol/backends/ldap_request.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "directory/backend/salloc.h"
#include "directory/protocol/backends/backend_table.h"
#include "directory/protocol/backends/bei_entry.h"
#include "directory/protocol/base/fe_alloc.h"
#include "directory/protocol/connection/sd_connection.h"
#include "directory/protocol/connection/sd_operation.h"

namespace {

std::atomic<clLdapRequestSink*> g_default_sink{nullptr};

char* CopyText(const char* text) {
    const std::size_t n = std::strlen(text) + 1;
    char* copy = static_cast<char*>(fe_malloc(n));  // a malloc block: close_connection frees it
    std::memcpy(copy, text, n);
    return copy;
}

}  // namespace

clLdapRequest::clLdapRequest(int slots) : clParamBlock(slots) {}

clLdapRequest::~clLdapRequest() = default;

void clLdapRequest::Attach(SdBackend* backend, SdConnection* conn, SdOperation* op) {
    backend_ = backend;
    conn_ = conn;
    op_ = op;
    if (!conn) return;
    sd_mutex_lock(conn->c_ctx_mutex);
    context_ = conn->c_bound_ctx ? conn->c_bound_ctx : "";
    sd_mutex_unlock(conn->c_ctx_mutex);
}

void clLdapRequest::SetContext(const char* text) {
    context_ = text ? text : "";
    if (!conn_) return;
    // The copy is made before the lock: a failed allocation must not leave the
    // mutex held, and the lock stays short.
    char* copy = context_.empty() ? nullptr : CopyText(context_.c_str());
    sd_mutex_lock(conn_->c_ctx_mutex);
    sd_conn_set_bound(conn_, copy);
    sd_mutex_unlock(conn_->c_ctx_mutex);
}

clLdapRequestSink* clLdapRequest::GetSink() const {
    return sink_ ? sink_ : g_default_sink.load();
}

void clLdapRequest::SetDefaultSink(clLdapRequestSink* sink) {
    g_default_sink.store(sink);
}

int clLdapRequest::SendResult(int code, const char* matched_dn, const char* text, void*, void*,
                              LDAPControl** controls) {
    clLdapRequestSink* sink = GetSink();
    if (!sink) return -1;
    return sink->SendResult(*this, code, matched_dn, text, false, 0, controls);
}

int clLdapRequest::SendResult(int code, const char* matched_dn, const char* text, LDAPControl** controls) {
    return SendResult(code, matched_dn, text, nullptr, nullptr, controls);
}

int clLdapRequest::SendSearchResult(int code, const char* matched_dn, const char* text, int entries,
                                    LDAPControl** controls) {
    clLdapRequestSink* sink = GetSink();
    if (!sink) return -1;
    return sink->SendResult(*this, code, matched_dn, text, true, entries, controls);
}

int clLdapRequest::SendEntry(clBeiEntry& entry) {
    char** attrs = GetPtr<char*>(kSlotAttrs);
    const int attrs_only = GetInt(kSlotAttrsOnly);
    clLdapRequestSink* sink = GetSink();
    if (!sink) return -1;
    return sink->SendEntry(*this, entry, attrs, attrs_only);
}

const char* clLdapRequest::GetSuffix(int index) const {
    if (!backend_ || !backend_->be_suffix || index < 0) return nullptr;
    // Walked rather than indexed: an index past the end must not read beyond the array.
    for (int i = 0; backend_->be_suffix[i]; ++i)
        if (i == index) return backend_->be_suffix[i];
    return nullptr;
}

int clLdapRequest::IsRoot(const char* dn) const {
    return backend_is_root(backend_, dn);
}

int clLdapRequest::IsRootRequest() const {
    return IsRoot(GetOpDn());
}

int clLdapRequest::IsRootPassword(const char* dn, const berval* credentials) const {
    return backend_is_root_pw(backend_, dn, credentials);
}

const char* clLdapRequest::GetOpDn() const {
    return op_ && op_->o_dn ? op_->o_dn : "";
}

int clLdapRequest::IsAbandoned() const {
    return op_ ? operation_is_abandoned(op_) : 0;
}

std::time_t clLdapRequest::GetOpTime() const {
    return op_ ? op_->o_time : 0;
}

int clLdapRequest::GetTimeLimit() const {
    return backend_ ? backend_->be_timelimit : 0;
}

int clLdapRequest::GetSizeLimit() const {
    return backend_ ? backend_->be_sizelimit : 0;
}

void* clLdapRequest::AddRefAllocContext() {
    ++alloc_uses_;
    return conn_ ? conn_->c_alloc_ctx : nullptr;
}

void clLdapRequest::ReleaseAllocContext() {
    if (alloc_uses_ > 0) --alloc_uses_;
    if (alloc_uses_ == 0 && conn_ && conn_->c_alloc_ctx)
        salloc_reset(static_cast<SallocContext*>(conn_->c_alloc_ctx));
}

const char* clLdapRequest::GetClientAddress() const {
    return conn_ && conn_->c_client_addr ? conn_->c_client_addr : "";
}

bool clLdapRequest::IsSslConnection() const {
    if (!conn_) return false;
    std::lock_guard<std::mutex> lock(conn_->c_slot_mutex);
    return conn_->c_ssl != 0 || conn_->c_head.sb_ssl != nullptr;
}

int clLdapRequest::GetConnectionId() const {
    if (!conn_) return -1;
    std::lock_guard<std::mutex> lock(conn_->c_slot_mutex);
    return conn_->c_conn_id;
}
