// The local security policy's audit events information, as the platform's
// policy calls give it: an auditing mode, and one option word per audit
// category. It is kept in the registry of the runtime root (one value, written
// whole), never in the machine's own auditing, so setup can switch auditing
// off and on around an install without touching the host.
//
// Thread-safety: every call may be made from any thread; a set reads, changes
// and writes the record under a process-wide lock (the record is one registry
// value, so a reader never sees half of it; two processes setting at once:
// the later write wins). Ownership: a handle from
// LsaOpenPolicy belongs to the caller until LsaClose; a buffer from
// LsaQueryInformationPolicy until LsaFreeMemory.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/win/win_types.h"

using NTSTATUS = std::int32_t;
using LSA_HANDLE = void*;

inline constexpr NTSTATUS STATUS_SUCCESS = 0;
inline constexpr NTSTATUS STATUS_INVALID_HANDLE = static_cast<NTSTATUS>(0xC0000008);
inline constexpr NTSTATUS STATUS_INVALID_PARAMETER = static_cast<NTSTATUS>(0xC000000D);
inline constexpr NTSTATUS STATUS_NO_MEMORY = static_cast<NTSTATUS>(0xC0000017);
inline constexpr NTSTATUS STATUS_ACCESS_DENIED = static_cast<NTSTATUS>(0xC0000022);
inline constexpr NTSTATUS STATUS_INTERNAL_DB_ERROR = static_cast<NTSTATUS>(0xC0000158);

// Access rights of LsaOpenPolicy that the audit calls check.
inline constexpr DWORD POLICY_VIEW_AUDIT_INFORMATION = 0x00000002;
inline constexpr DWORD POLICY_SET_AUDIT_REQUIREMENTS = 0x00000100;

enum POLICY_INFORMATION_CLASS : int { PolicyAuditEventsInformation = 2 };

// Option bits of one category. UNCHANGED keeps the stored option; NONE clears
// it first, so NONE|SUCCESS leaves success alone set.
inline constexpr DWORD POLICY_AUDIT_EVENT_UNCHANGED = 0;
inline constexpr DWORD POLICY_AUDIT_EVENT_SUCCESS = 1;
inline constexpr DWORD POLICY_AUDIT_EVENT_FAILURE = 2;
inline constexpr DWORD POLICY_AUDIT_EVENT_NONE = 4;

// The categories the policy reports (system, logon, object access, privilege
// use, detailed tracking, policy change, account management, directory
// service access, account logon).
inline constexpr DWORD kAuditCategoryCount = 9;

struct POLICY_AUDIT_EVENTS_INFO {
    BOOL AuditingMode;            // nonzero: auditing on
    DWORD* EventAuditingOptions;  // MaximumAuditEventCount words
    DWORD MaximumAuditEventCount;
};

// Opens the local policy ("system" must be null or empty: no remote policy).
// STATUS_INVALID_PARAMETER for a remote name or a null "handle".
NTSTATUS LsaOpenPolicy(const char16_t* system, DWORD access, LSA_HANDLE* handle);
// Reads the record into a new buffer (*buffer, freed by LsaFreeMemory); the
// handle needs POLICY_VIEW_AUDIT_INFORMATION. A policy never written reads as
// auditing off with every option 0.
NTSTATUS LsaQueryInformationPolicy(LSA_HANDLE handle, POLICY_INFORMATION_CLASS kind, void** buffer);
// Writes the mode and, per category, the option as its bits say (above); the
// handle needs POLICY_SET_AUDIT_REQUIREMENTS. A count above the policy's or an
// option with unknown bits is STATUS_INVALID_PARAMETER and changes nothing.
NTSTATUS LsaSetInformationPolicy(LSA_HANDLE handle, POLICY_INFORMATION_CLASS kind, void* buffer);
NTSTATUS LsaFreeMemory(void* buffer);
NTSTATUS LsaClose(LSA_HANDLE handle);

namespace qx::win {

// What a test puts in place of the registry record: calls are recorded as
// text lines ("open 0x102", "query", "set mode=0 1:4 5:0", "close"), and the
// n-th call of a kind may be made to fail. Install with SetAuditPolicyFake;
// only one at a time; the caller keeps ownership.
struct AuditPolicyFake {
    BOOL mode = 0;
    DWORD options[kAuditCategoryCount] = {};
    DWORD reported_count = kAuditCategoryCount;  // what a query says the system has
    // Fail the call of this kind ("open", "query", "set") numbered fail_at
    // (1-based, counted per kind) with fail_status; 0 = none fails.
    const char* fail_kind = nullptr;
    int fail_at = 0;
    NTSTATUS fail_status = STATUS_INTERNAL_DB_ERROR;
    std::vector<std::string> calls;
    int counts[3] = {};
};
void SetAuditPolicyFake(AuditPolicyFake* fake);  // null: back to the registry record

}  // namespace qx::win
