// The history queries: the list of past backups or restores from the log
// folders, one operation in full, and the backup histories kept in a disk
// device's folder. Lists read every file twice, header only (the item trees of
// large backups are never loaded for a list).
#include <memory>
#include <vector>

#include "backup/devices/bk_tape.h"
#include "backup/engine/bk_back_app.h"
#include "backup/engine/bk_engine_internal.h"
#include "backup/kit/bk_archive.h"
#include "backup/outside/bk_net_share.h"
#include "backup/outside/bk_system.h"
#include "backup/service/bk_backup_restore.h"
#include "backup/service/bk_com_convert.h"
#include "backup/service/bk_com_frame.h"
#include "backup/service/bk_service_internal.h"
#include "platform/com/com.h"
#include "platform/win/fs/files.h"
#include "platform/win/named_event.h"

using qx::backup::service::AllocRecords;
using qx::backup::service::ForEachEntry;
using qx::backup::service::IsClientFileName;
using qx::backup::service::kBkSeverityWarning;

namespace {

[[noreturn]] void FailWith(std::uint32_t code, const BKString& text, int line) {
    BKThrowComError(code, text, line, __FILE__);
}

// Loads "path" into *spec (header only when asked). 0 or the read's error.
int LoadHistory(const BKString& path, bool header_only, CKWbkp_BSpec* spec) {
    spec->header_only = header_only;
    BKArchive ar(path.c_str(), BKArchive::kLoading);
    return spec->Serialize(ar);
}

// The largest directory file of a disk device read whole.
constexpr DWORD kMaxDirectoryFileBytes = 64u << 20;

// A disk device's ".bkp" is its backup's directory block: decoded here.
int LoadDeviceDirectory(const BKString& path, bool header_only, CKWbkp_BSpec* spec) {
    spec->header_only = header_only;
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return static_cast<int>(::GetLastError());
    std::vector<std::uint8_t> bytes;
    std::uint8_t buffer[65536];
    DWORD got = 0;
    int rc = 0;
    while (ReadFile(h, buffer, sizeof buffer, &got, nullptr) && got != 0) {
        if (bytes.size() + got > kMaxDirectoryFileBytes) {
            rc = ERROR_INVALID_DATA;
            break;
        }
        bytes.insert(bytes.end(), buffer, buffer + got);
    }
    CloseHandle(h);
    if (rc != 0) return rc;
    BKBackupDirBlock head;
    return BKBackupDirBlock::Decode(bytes, &head, spec);
}

using Loader = int (*)(const BKString&, bool, CKWbkp_BSpec*);

void RefreshApplicationName(BKBackApp* engine, CKWbkp_BSpec* spec) {
    std::unique_ptr<CKWbkp_Application> app;
    if (engine->LoadApplication(spec->header.application_id.c_str(), &app) == 0 && app)
        spec->header.application_name = app->application_name;
}

bool PassesFilter(const CKWbkp_BSpec& spec, BSTR app_id) {
    return !app_id || !app_id[0] || spec.header.application_id.CompareNoCase(app_id) == 0;
}

// The counting and filling passes over "folder\pattern". Returns the number
// counted; *block (when the count is not 0) holds the records, *filled how
// many were filled. Out of memory fails with 41805 and "oom".
std::uint32_t ListHistories(BKBackApp* engine, const BKString& folder, const char16_t* pattern, BSTR app_id,
                            _tBackupSpecification** block, std::uint32_t* filled, const char16_t* oom,
                            std::uint32_t* seen, Loader load = &LoadHistory) {
    auto each = [&](const std::function<bool(CKWbkp_BSpec&)>& take) {
        return ForEachEntry(folder, pattern, [&](const WIN32_FIND_DATAW& e) {
            if (e.nFileSizeLow == 0) return true;
            const BKString path = qx::backup::engine::JoinPath(folder, BKString(e.cFileName));
            CKWbkp_BSpec spec;
            if (load(path, true, &spec) != 0) {
                engine->Messages().ReportEvent(kBkEventId, kBkReadFailed, 0, kBkSeverityWarning, "%s",
                                               path.ToUtf8().c_str());
                return true;
            }
            if (!PassesFilter(spec, app_id)) return true;
            return take(spec);
        });
    };
    std::uint32_t count = 0;
    *seen = each([&](CKWbkp_BSpec&) {
        ++count;
        return true;
    });
    *filled = 0;
    *block = nullptr;
    if (count == 0) return 0;
    *block = static_cast<_tBackupSpecification*>(AllocRecords(count, sizeof(_tBackupSpecification)));
    if (!*block) FailWith(kBkNoBuffer, BKString(oom), __LINE__);
    each([&](CKWbkp_BSpec& spec) {
        RefreshApplicationName(engine, &spec);
        BSpecToRecord(&(*block)[*filled], &spec);
        ++*filled;
        return *filled < count;
    });
    return count;
}

}  // namespace

HRESULT CQXBackupRestore::GetOperationHistory(_SID sid, BSTR app_id, LONG is_backup, LONG* size,
                                              _tBackupSpecification** list) {
    if (Admit(sid) != S_OK) return E_ACCESSDENIED;
    if (size) *size = 0;
    if (list) *list = nullptr;
    return BKComFrame(__FILE__, __LINE__, [&] {
        BKBackApp* engine = RequireEngine();
        if (!size || !list) FailWith(kBkBadArgument, BKString(u"No history list is specified."), __LINE__);
        const BKString& folder = is_backup ? engine->m_strBackupLogs : engine->m_strRestoreLogs;
        _tBackupSpecification* block = nullptr;
        std::uint32_t filled = 0, seen = 0;
        const std::uint32_t count = ListHistories(engine, folder, is_backup ? u"*.bkp" : u"*.rst", app_id,
                                                  &block, &filled, u"Out of memory.", &seen);
        if (seen == 0) FailWith(kBkFileMissing, BKString(u"There is no previous backup/restore."), __LINE__);
        if (count == 0 || filled == 0) {
            CoTaskMemFree(block);
            FailWith(kBkFileMissing,
                     BKString(u"No backup/restore historical data found which matches your specifications."),
                     __LINE__);
        }
        *size = static_cast<LONG>(count);
        *list = block;
    });
}

HRESULT CQXBackupRestore::GetDetailedOperationHistory(_SID sid, BSTR operation_id, LONG is_backup,
                                                      _tBackupSpecification** out) {
    if (Admit(sid) != S_OK) return E_ACCESSDENIED;
    if (out) *out = nullptr;
    return BKComFrame(__FILE__, __LINE__, [&] {
        BKBackApp* engine = RequireEngine();
        if (!out) FailWith(kBkBadArgument, BKString(u"No history record is specified."), __LINE__);
        // The id names a file of the log folder, nothing outside it.
        if (!operation_id || !IsClientFileName(operation_id))
            FailWith(kBkBadArgument, BKString(u"The operation id is not a file name."), __LINE__);
        const BKString path =
            qx::backup::engine::JoinPath(is_backup ? engine->m_strBackupLogs : engine->m_strRestoreLogs,
                                         BKString(operation_id) + BKString(is_backup ? u".bkp" : u".rst"));
        if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES)
            FailWith(kBkFileMissing, BKString(u"There is no previous backup/restore"), __LINE__);
        CKWbkp_BSpec spec;
        if (int e = LoadHistory(path, false, &spec)) {
            BKString text;
            text.Format("Cannot serialize an object of the CKWbkp_BSpec class. %s",
                        Win32ErrorText(static_cast<DWORD>(e)).ToUtf8().c_str());
            FailWith(static_cast<std::uint32_t>(e), text, __LINE__);
        }
        RefreshApplicationName(engine, &spec);
        auto* record = static_cast<_tBackupSpecification*>(AllocRecords(1, sizeof(_tBackupSpecification)));
        if (!record) FailWith(kBkNoBuffer, BKString(u"Out of memory"), __LINE__);
        BSpecToRecord(record, &spec);
        *out = record;
    });
}

HRESULT CQXBackupRestore::GetBSpecListFromRemoteDisk(_SID sid, BSTR app_id, _tBackupDevice2* device,
                                                     LONG* size, _tBackupSpecification** list) {
    if (Admit(sid) != S_OK) return E_ACCESSDENIED;
    if (size) *size = 0;
    if (list) *list = nullptr;
    return BKComFrame(__FILE__, __LINE__, [&] {
        BKBackApp* engine = RequireEngine();
        if (!size || !list || !device)
            FailWith(kBkBadArgument, BKString(u"No backup device is specified."), __LINE__);
        if (device->DeviceType != KWbkp_cDEVICE_DISK)
            FailWith(kBkBadArgument, BKString(u"The device, which you choose, is not a disk."), __LINE__);
        std::uint32_t code = 0;
        BKString text;
        if (QueryBackupDeviceBeforeStart(device, &code, &text) != S_OK) FailWith(code, text, __LINE__);
        const BKString path = BKFieldText(device->tcDevicePath);
        BKNetShare share;  // disconnects on every way out
        if (path.Left(2) == BKString(u"\\\\") &&
            !share.Connect(path, BKFieldText(device->tcUserName), BKFieldText(device->tcUserPassword),
                           device->DeviceType) &&
            share.GetErrorCode() != kBkNetTapeDevice)
            FailWith(kBkShareFailed, share.GetErrorText(), __LINE__);
        _tBackupSpecification* block = nullptr;
        std::uint32_t filled = 0, seen = 0;
        const std::uint32_t count = ListHistories(engine, path, u"*.bkp", app_id, &block, &filled,
                                                  u"Out of memory", &seen, &LoadDeviceDirectory);
        if (count == 0 || filled == 0) {
            CoTaskMemFree(block);
            return;
        }
        *size = static_cast<LONG>(count);
        *list = block;
    });
}
