// The directory-synchronisation control task: the registry search, and the
// reset of a task state that no running synchronisation program stands behind.
#include <vector>

#include "directory/objectclass/registry/oc_reg.h"
#include "directory/objectclass/registry/reg_key.h"
#include "platform/text/text.h"
#include "platform/trace/qxldptrace.h"
#include "platform/win/process/process_list.h"

namespace {

// Named limit: process ids looked at in one scan.
constexpr DWORD kMaxScannedProcesses = 1024;
// ClearTaskState writes this text and Search compares the stored state with it, so both must keep
// using the same value.
constexpr char16_t kIdleState[] = u"0";

// The name is read from the registry on each call, so a changed setting applies at the next scan.
// A failed read and an empty value both fall back to the default name.
std::u16string SyncProgramName() {
    auto name = qx::reg::ReadString(kDirSyncProgramKey, kDirSyncProgramValue);
    return name.ok() && !name->empty() ? *name : std::u16string(kDirSyncProgramDefault);
}

}  // namespace

bool CQXBeOcDirSyncControlTask::IsSyncProcessRunning() {
    std::vector<DWORD> ids(kMaxScannedProcesses);
    DWORD needed = 0;
    if (!qx::win::process::EnumProcesses(ids.data(), static_cast<DWORD>(ids.size() * sizeof(DWORD)), &needed))
        return false;
    const std::u16string program = SyncProgramName();
    // The count comes back in bytes: 400 bytes with a 4-byte DWORD means 100 ids to look at.
    for (DWORD i = 0; i < needed / sizeof(DWORD); ++i) {
        std::u16string name;
        // A process that ended meanwhile, or whose program cannot be read, says nothing about the task.
        if (!qx::win::process::GetProcessBaseName(ids[i], &name)) continue;
        if (qx::win::process::ProcessNameMatches(qx::text::ToUtf8(name), program)) return true;
    }
    return false;
}

// Puts the idle text into the non-naming attributes one by one. The first failed write ends the
// loop with 1, and values cleared before it stay cleared.
long CQXBeOcDirSyncControlTask::ClearTaskState() {
    CQXldapAttrTableList all;
    GetAttribList(nullptr, all);
    CQXRegKey key(HKEY_LOCAL_MACHINE, kRegClassBasePath);
    for (const auto& group : all.Groups())
        for (const tSchemaMapAttr* attr : group)
            if (!IsNaming(attr) && WriteRegValue(key, Location(attr), kIdleState) != 0) return 1;
    return 0;
}

int CQXBeOcDirSyncControlTask::Search(clLdapRequest* request, CQXbeCtxt* ctx, int size_limit, int time_limit,
                                      char** attrs, clBeiFilter* filter, CQXldpControlList* request_controls,
                                      CQXldpCtrlVlvReq* vlv, CQXldpCtrlSortReq* sort,
                                      CQXldpControlList* response_controls, CQXldpErrorStr* err, int* sent) {
    int rc = CQXBeOcREG::Search(request, ctx, size_limit, time_limit, attrs, filter, request_controls, vlv,
                                sort, response_controls, err, sent);
    // The base search has sent its entry by now, so the client whose search triggers a reset still
    // gets the old state; a later search reads "0". A refused search or an unreadable value ends
    // here and leaves the state alone.
    if (rc != 0) return rc;
    const tSchemaMapAttr* status = nullptr;
    if (!HasAttrib("dirsyncstatus", &status)) return 16;
    CQXRegKey key(HKEY_LOCAL_MACHINE, kRegClassBasePath);
    std::u16string state;
    if (ReadRegValue(key, Location(status), state) != 0) return 1;
    // An idle state short-circuits the test, which spares the process scan.
    if (state != kIdleState && !IsSyncProcessRunning()) {
        tracer(0x10000, 0, "Clear DirSync Task state because synchronization process is not running\n");
        if (ClearTaskState() != 0) return 1;
    }
    return 0;
}
