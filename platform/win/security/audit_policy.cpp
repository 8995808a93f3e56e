// The audit events record in the registry of the root, and the policy handles.
#include "platform/win/security/audit_policy.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#include "platform/win/internal/handle_table.h"
#include "platform/win/registry.h"

namespace {

constexpr char16_t kRecordKey[] = u"HKEY_LOCAL_MACHINE\\SECURITY\\Policy\\Audit";
constexpr char16_t kRecordValue[] = u"Events";
constexpr DWORD kKnownOptionBits =
    POLICY_AUDIT_EVENT_SUCCESS | POLICY_AUDIT_EVENT_FAILURE | POLICY_AUDIT_EVENT_NONE;

struct PolicyHandle : qx::win::internal::HandleObject {
    explicit PolicyHandle(DWORD a) : access(a) {}
    DWORD access;
};

struct Record {
    BOOL mode = 0;
    DWORD options[kAuditCategoryCount] = {};
};

std::mutex g_mutex;  // serialises read-change-write of the record and the fake
qx::win::AuditPolicyFake* g_fake = nullptr;

enum Kind { kOpen, kQuery, kSet };
constexpr const char* kKindNames[] = {"open", "query", "set"};

// Records the call on the fake and tells whether it is to fail.
bool FakeFails(Kind kind, const std::string& line, NTSTATUS* status) {
    if (!g_fake) return false;
    g_fake->calls.push_back(line);
    int n = ++g_fake->counts[kind];
    if (g_fake->fail_kind && std::strcmp(g_fake->fail_kind, kKindNames[kind]) == 0 && g_fake->fail_at == n) {
        *status = g_fake->fail_status;
        return true;
    }
    return false;
}

void PutWord(std::vector<BYTE>* out, DWORD w) {
    for (int i = 0; i < 4; ++i) out->push_back(static_cast<BYTE>(w >> (8 * i)));
}

DWORD GetWord(const std::vector<BYTE>& in, std::size_t at) {
    DWORD w = 0;
    for (int i = 0; i < 4; ++i) w |= DWORD{in[at + i]} << (8 * i);
    return w;
}

// The stored record: mode, count, then count option words, little-endian.
NTSTATUS Load(Record* r) {
    if (g_fake) {
        r->mode = g_fake->mode;
        std::memcpy(r->options, g_fake->options, sizeof r->options);
        return STATUS_SUCCESS;
    }
    auto raw = qx::reg::ReadRaw(kRecordKey, kRecordValue);
    if (!raw.ok()) return raw.status().IsNotFound() ? STATUS_SUCCESS : STATUS_INTERNAL_DB_ERROR;
    const auto& bytes = raw.value().second;
    if (raw.value().first != REG_BINARY || bytes.size() != 8 + 4 * kAuditCategoryCount ||
        GetWord(bytes, 4) != kAuditCategoryCount)
        return STATUS_INTERNAL_DB_ERROR;
    r->mode = GetWord(bytes, 0) != 0;
    for (DWORD i = 0; i < kAuditCategoryCount; ++i) r->options[i] = GetWord(bytes, 8 + 4 * i);
    return STATUS_SUCCESS;
}

NTSTATUS Store(const Record& r) {
    if (g_fake) {
        g_fake->mode = r.mode;
        std::memcpy(g_fake->options, r.options, sizeof r.options);
        return STATUS_SUCCESS;
    }
    std::vector<BYTE> bytes;
    PutWord(&bytes, r.mode ? 1 : 0);
    PutWord(&bytes, kAuditCategoryCount);
    for (DWORD o : r.options) PutWord(&bytes, o);
    return qx::reg::SetRaw(kRecordKey, kRecordValue, REG_BINARY, bytes).ok() ? STATUS_SUCCESS
                                                                             : STATUS_INTERNAL_DB_ERROR;
}

std::shared_ptr<PolicyHandle> FindPolicy(LSA_HANDLE handle) {
    return std::dynamic_pointer_cast<PolicyHandle>(
        qx::win::internal::FindHandle(static_cast<HANDLE>(handle)));
}

std::string Hex(DWORD v) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", static_cast<unsigned>(v));
    return text;
}

}  // namespace

NTSTATUS LsaOpenPolicy(const char16_t* system, DWORD access, LSA_HANDLE* handle) {
    if (!handle || (system && *system)) return STATUS_INVALID_PARAMETER;
    std::lock_guard<std::mutex> lock(g_mutex);
    NTSTATUS failed;
    if (FakeFails(kOpen, "open " + Hex(access), &failed)) return failed;
    *handle = qx::win::internal::AddHandle(std::make_shared<PolicyHandle>(access));
    return STATUS_SUCCESS;
}

NTSTATUS LsaQueryInformationPolicy(LSA_HANDLE handle, POLICY_INFORMATION_CLASS kind, void** buffer) {
    if (!buffer) return STATUS_INVALID_PARAMETER;
    auto policy = FindPolicy(handle);
    if (!policy) return STATUS_INVALID_HANDLE;
    if (kind != PolicyAuditEventsInformation) return STATUS_INVALID_PARAMETER;
    if (!(policy->access & POLICY_VIEW_AUDIT_INFORMATION)) return STATUS_ACCESS_DENIED;
    std::lock_guard<std::mutex> lock(g_mutex);
    NTSTATUS status;
    if (FakeFails(kQuery, "query", &status)) return status;
    Record r;
    if ((status = Load(&r)) != STATUS_SUCCESS) return status;
    DWORD count = g_fake ? std::min(g_fake->reported_count, kAuditCategoryCount) : kAuditCategoryCount;
    // One block: the record, then its option words, as one LsaFreeMemory frees.
    auto* info = static_cast<POLICY_AUDIT_EVENTS_INFO*>(
        std::calloc(1, sizeof(POLICY_AUDIT_EVENTS_INFO) + sizeof(DWORD) * kAuditCategoryCount));
    if (!info) return STATUS_NO_MEMORY;
    info->AuditingMode = r.mode;
    info->MaximumAuditEventCount = count;
    info->EventAuditingOptions = reinterpret_cast<DWORD*>(info + 1);
    std::memcpy(info->EventAuditingOptions, r.options, sizeof(DWORD) * count);
    *buffer = info;
    return STATUS_SUCCESS;
}

NTSTATUS LsaSetInformationPolicy(LSA_HANDLE handle, POLICY_INFORMATION_CLASS kind, void* buffer) {
    auto policy = FindPolicy(handle);
    if (!policy) return STATUS_INVALID_HANDLE;
    const auto* info = static_cast<const POLICY_AUDIT_EVENTS_INFO*>(buffer);
    if (kind != PolicyAuditEventsInformation || !info) return STATUS_INVALID_PARAMETER;
    if (!(policy->access & POLICY_SET_AUDIT_REQUIREMENTS)) return STATUS_ACCESS_DENIED;
    std::lock_guard<std::mutex> lock(g_mutex);
    DWORD count = info->MaximumAuditEventCount;
    std::string line = "set mode=" + std::to_string(info->AuditingMode ? 1 : 0);
    if (count <= kAuditCategoryCount && (count == 0 || info->EventAuditingOptions))
        for (DWORD i = 0; i < count; ++i)
            line += " " + std::to_string(i) + ":" + std::to_string(info->EventAuditingOptions[i]);
    NTSTATUS status;
    if (FakeFails(kSet, line, &status)) return status;
    if (count > kAuditCategoryCount || (count && !info->EventAuditingOptions))
        return STATUS_INVALID_PARAMETER;
    for (DWORD i = 0; i < count; ++i)
        if (info->EventAuditingOptions[i] & ~kKnownOptionBits) return STATUS_INVALID_PARAMETER;
    Record r;
    if ((status = Load(&r)) != STATUS_SUCCESS) return status;
    r.mode = info->AuditingMode ? 1 : 0;
    for (DWORD i = 0; i < count; ++i) {
        DWORD o = info->EventAuditingOptions[i];
        if (o == POLICY_AUDIT_EVENT_UNCHANGED) continue;
        DWORD kept = (o & POLICY_AUDIT_EVENT_NONE) ? 0 : r.options[i];
        r.options[i] = kept | (o & (POLICY_AUDIT_EVENT_SUCCESS | POLICY_AUDIT_EVENT_FAILURE));
    }
    return Store(r);
}

NTSTATUS LsaFreeMemory(void* buffer) {
    std::free(buffer);
    return STATUS_SUCCESS;
}

NTSTATUS LsaClose(LSA_HANDLE handle) {
    if (!FindPolicy(handle)) return STATUS_INVALID_HANDLE;
    qx::win::internal::RemoveHandle(static_cast<HANDLE>(handle));
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_fake) g_fake->calls.push_back("close");
    return STATUS_SUCCESS;
}

namespace qx::win {

void SetAuditPolicyFake(AuditPolicyFake* fake) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_fake = fake;
}

}  // namespace qx::win
