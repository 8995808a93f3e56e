// The device directory queries: the asynchronous directory of a tape and its
// polls, the specification of one backup on a device (at once or on the
// worker), and the names of a disk device's data files.
//
// Ownership of the job slot as in bk_operation_methods.cpp: the slot is
// reserved before the status record or the selected job is touched. The
// asynchronous tape directory stays selected after its worker ends, until the
// first poll that finds it finished ends the job.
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
#include "backup/service/bk_error_text.h"
#include "backup/service/bk_service_internal.h"
#include "platform/com/com.h"
#include "platform/win/fs/files.h"

using qx::backup::service::AllocRecords;
using qx::backup::service::ForEachEntry;
using qx::backup::service::ReserveJobSlot;

namespace {

constexpr std::uint32_t kBkFastDevice = 41849;
constexpr const char16_t* kSlotTaken = u"One backup/restore operation is running.";
constexpr const char16_t* kSlotTakenNow = u"One backup/restore operation is running now.";
// Units of one data file name handed out, its NUL included.
constexpr std::size_t kItemNameUnits = 50;

[[noreturn]] void FailWith(std::uint32_t code, const BKString& text, int line) {
    BKThrowComError(code, text, line, __FILE__);
}
[[noreturn]] void FailCode(int code, int line) {
    BKThrowComError(static_cast<std::uint32_t>(code), GetBackupErrorText(code), line, __FILE__);
}
BKString WithSystemText(const char* format, DWORD error) {
    BKString t;
    t.Format(format, Win32ErrorText(error).ToUtf8().c_str());
    return t;
}

bool IsTape(const _tBackupDevice2* device) {
    return device->DeviceType == KWbkp_cDEVICE_TAPE || device->DeviceType == KWbkp_cDEVICE_REMOTE_TAPE;
}

void RefreshApplicationName(BKBackApp* engine, CKWbkp_BSpec* spec) {
    std::unique_ptr<CKWbkp_Application> app;
    if (engine->LoadApplication(spec->header.application_id.c_str(), &app) == 0 && app)
        spec->header.application_name = app->application_name;
}

bool PassesFilter(const CKWbkp_BSpec& spec, BSTR app_id) {
    return !app_id || !app_id[0] || spec.header.application_id.CompareNoCase(app_id) == 0;
}

// A copy of the engine's tape listing, made in memory under the listing lock
// and loaded after it. 0 or the serialisation's code.
int SnapshotListing(BKBackApp* engine, KWbkp_tBSpecList* out) {
    std::vector<std::uint8_t> bytes;
    {
        std::lock_guard<std::mutex> lock(engine->m_csListing);
        BKArchive ar(&bytes, BKArchive::kStoring);
        if (int e = engine->m_ListResult.Serialize(ar)) return e;
    }
    BKArchive ar(&bytes, BKArchive::kLoading);
    return out->Serialize(ar);
}

// Ends the job this call holds the slot of, and gives the slot back.
void ReleaseJob(BKBackApp* engine) {
    engine->EndJob();
    engine->BkpThreadReleaseRunning();
}

// The share of a disk device, connected for one call (disconnected by its
// destructor on every way out). A folder of a local drive needs none.
void ConnectDeviceShare(const _tBackupDevice2* device, BKNetShare* share) {
    const BKString path = BKFieldText(device->tcDevicePath);
    if (path.Left(2) == BKString(u"\\\\") &&
        !share->Connect(path, BKFieldText(device->tcUserName), BKFieldText(device->tcUserPassword),
                        device->DeviceType) &&
        share->GetErrorCode() != kBkNetTapeDevice)
        FailWith(kBkShareFailed, share->GetErrorText(), __LINE__);
}

}  // namespace

HRESULT CQXBackupRestore::GetBackupDeviceDirectoryAsync(_SID sid, _tBackupDevice2* device) {
    if (Admit(sid) != S_OK) return E_ACCESSDENIED;
    return BKComFrame(__FILE__, __LINE__, [&] {
        BKBackApp* engine = RequireEngine();
        if (!device) FailWith(kBkBadArgument, BKString(u"No backup device is specified."), __LINE__);
        std::uint32_t code = 0;
        BKString text;
        if (QueryBackupDeviceBeforeStart(device, &code, &text) != S_OK)
            FailWith(code, BKString(u"QueryBackupDeviceBeforeStart function failed."), __LINE__);
        if (!IsTape(device))
            FailWith(kBkFastDevice, BKString(u"Device is fast, call the method in synch mode instead."),
                     __LINE__);
        if (ReserveJobSlot(engine) == 1) FailWith(kBkJobRunning, BKString(kSlotTaken), __LINE__);
        // Holding the slot: the status record may show the listing now.
        engine->BeginStatus(KWbkp_cLISTING, BKString(), 0, 0, BKTimeSpan());
        int c = engine->SetOpTapeListAsync(device->DeviceType, BKFieldText(device->tcDeviceName),
                                           BKFieldText(device->tcDevicePath));
        if (c == 0) c = engine->Run();
        if (c == 0) return;  // the worker lists; the job stays selected for the polls
        // No listing runs: the status record must not say one does.
        engine->BeginStatus(KWbkp_cNOOPERATION, BKString(), 0, 0, BKTimeSpan());
        engine->BkpThreadReleaseRunning();
        engine->EndJob();
        FailCode(c, __LINE__);
    });
}

HRESULT CQXBackupRestore::QueryBackupDeviceDirectory(_SID sid, _tBackupDevice2*, BSTR app_id, LONG* size,
                                                     _tBackupSpecification** list, LONG* more_to_come) {
    if (Admit(sid) != S_OK) return E_ACCESSDENIED;
    if (size) *size = 0;
    if (list) *list = nullptr;
    if (more_to_come) *more_to_come = 0;
    return BKComFrame(__FILE__, __LINE__, [&] {
        BKBackApp* engine = RequireEngine();
        if (!size || !list || !more_to_come)
            FailWith(kBkBadArgument, BKString(u"No directory list is specified."), __LINE__);
        if (engine->Action() != kBkActTapeListAsync)
            FailWith(kBkBadArgument,
                     BKString(u"Calling the function QueryBackupDeviceDirectory failed. Before calling this "
                              u"function, the GetBackupDeviceDirectoryAsync function should be called."),
                     __LINE__);
        // The worker holds the slot while it lists: the reservation succeeds
        // only once it has ended, and this call then holds the slot itself.
        const bool finished = engine->ReserveJob() == 0;
        // The finished listing goes with its job; the status shows no operation.
        auto end_listing = [engine] {
            {
                std::lock_guard<std::mutex> lock(engine->m_csListing);
                engine->m_ListResult.RemoveAll();
            }
            engine->EndJob();
            engine->BeginStatus(KWbkp_cNOOPERATION, BKString(), 0, 0, BKTimeSpan());
            engine->BkpThreadReleaseRunning();
        };
        KWbkp_tBSpecList local;
        if (int e = SnapshotListing(engine, &local)) {
            if (finished) end_listing();
            FailWith(kBkBackupFailed,
                     WithSystemText("Cannot serialize an object of the KWbkp_tBSpecList class. %s",
                                    static_cast<DWORD>(e)),
                     __LINE__);
        }
        LONG more = 1;
        if (finished) {
            end_listing();
            more = 0;
        }
        std::uint32_t count = 0;
        for (std::uint32_t i = 0; i < local.GetCount(); ++i)
            if (PassesFilter(*local.GetAt(i), app_id)) ++count;
        if (count != 0) {
            auto* block =
                static_cast<_tBackupSpecification*>(AllocRecords(count, sizeof(_tBackupSpecification)));
            if (!block) FailWith(kBkNoBuffer, BKString(u"Out of memory."), __LINE__);
            std::uint32_t filled = 0;
            for (std::uint32_t i = 0; i < local.GetCount() && filled < count; ++i) {
                CKWbkp_BSpec* spec = local.GetAt(i);
                if (!PassesFilter(*spec, app_id)) continue;
                RefreshApplicationName(engine, spec);
                BSpecToRecord(&block[filled++], spec);
            }
            *size = static_cast<LONG>(count);
            *list = block;
        }
        *more_to_come = more;
    });
}

HRESULT CQXBackupRestore::GetBackupDeviceDirectoryItem(_SID sid, _tBackupDevice2* device, BSTR operation_id,
                                                       _tBackupSpecification** out) {
    if (Admit(sid) != S_OK) return E_ACCESSDENIED;
    if (out) *out = nullptr;
    return BKComFrame(__FILE__, __LINE__, [&] {
        BKBackApp* engine = RequireEngine();
        if (!device || !out) FailWith(kBkBadArgument, BKString(u"No backup device is specified."), __LINE__);
        if (ReserveJobSlot(engine) == 1) FailWith(kBkJobRunning, BKString(kSlotTaken), __LINE__);
        std::unique_ptr<CKWbkp_BSpec> spec;
        _tBackupSpecification* record = nullptr;
        int result = 0;
        BKString text;
        // Run reads the backup's specification at once into the engine's
        // listing (its own start-up opens the device, so it is not opened a
        // second time here).
        int c = engine->SetOpBackupList(device->DeviceType, BKFieldText(device->tcDeviceName),
                                        BKFieldText(device->tcDevicePath), BKFieldText(device->tcUserName),
                                        BKFieldText(device->tcUserPassword),
                                        operation_id ? BKString(operation_id) : BKString(), nullptr);
        if (c == 0) c = engine->Run();
        if (c == 0) {
            std::lock_guard<std::mutex> lock(engine->m_csListing);
            spec = std::move(engine->m_pListSpec);
            if (!spec) c = kBkReadFailed;
        }
        if (c != 0) {
            result = c;
            text = GetBackupErrorText(c);
        } else if (!qx::backup::engine::IsPlainFileName(spec->header.backup_id)) {
            // The id read from the medium names the ".arc" file: it must stay
            // a plain name inside the log folder.
            result = kBkBadArgument;
            text = BKString(u"The backup id on the device is not a valid file name.");
        } else {
            RefreshApplicationName(engine, spec.get());
            record = static_cast<_tBackupSpecification*>(AllocRecords(1, sizeof(_tBackupSpecification)));
            if (!record) {
                result = kBkNoBuffer;
                text = BKString(u"Out of memory");
            } else {
                BSpecToRecord(record, spec.get());
                const BKString arc = qx::backup::engine::JoinPath(engine->m_strBackupLogs,
                                                                  spec->header.backup_id + BKString(u".arc"));
                if (int e = BKBackApp::WriteHistoryFile(spec.get(), arc)) {
                    // A failed call hands nothing out.
                    CoTaskMemFree(record);
                    record = nullptr;
                    result = kBkBackupFailed;
                    text = WithSystemText("Cannot serialize an object of the CKWbkp_BSpec class. %s",
                                          static_cast<DWORD>(e));
                }
            }
        }
        ReleaseJob(engine);
        spec.reset();
        if (result != 0) FailWith(static_cast<std::uint32_t>(result), text, __LINE__);
        *out = record;
    });
}

HRESULT CQXBackupRestore::GetBackupDeviceDirectoryItemAsync(_SID sid, _tBackupDevice2* device,
                                                            BSTR operation_id) {
    if (Admit(sid) != S_OK) return E_ACCESSDENIED;
    return BKComFrame(__FILE__, __LINE__, [&] {
        BKBackApp* engine = RequireEngine();
        if (!device) FailWith(kBkBadArgument, BKString(u"No backup device is specified."), __LINE__);
        if (!IsTape(device))
            FailWith(kBkFastDevice, BKString(u"Device is fast, call the method in synch mode instead."),
                     __LINE__);
        if (ReserveJobSlot(engine) == 1) FailWith(kBkJobRunning, BKString(kSlotTakenNow), __LINE__);
        int c = engine->SetOpBackupListAsync(device->DeviceType, BKFieldText(device->tcDeviceName),
                                             BKFieldText(device->tcDevicePath),
                                             operation_id ? BKString(operation_id) : BKString());
        if (c == 0) c = engine->Run();
        if (c == 0) return;  // the worker owns the slot now
        ReleaseJob(engine);
        FailCode(c, __LINE__);
    });
}

HRESULT CQXBackupRestore::GetBackedUpItemsFromDisk(_SID sid, _tBackupDevice2* device, LONG* size,
                                                   char16_t (**items)[50]) {
    static_assert(kItemNameUnits == 50);
    if (Admit(sid) != S_OK) return E_ACCESSDENIED;
    if (size) *size = 0;
    if (items) *items = nullptr;
    return BKComFrame(__FILE__, __LINE__, [&] {
        RequireEngine();
        if (!device || !size || !items)
            FailWith(kBkBadArgument, BKString(u"No backup device is specified."), __LINE__);
        if (device->DeviceType != KWbkp_cDEVICE_DISK)
            FailWith(kBkBadArgument, BKString(u"The device, which you choose, is not a remote disk."),
                     __LINE__);
        BKNetShare share;
        ConnectDeviceShare(device, &share);
        const BKString path = BKFieldText(device->tcDevicePath);
        const std::uint32_t count =
            ForEachEntry(path, u"*.dat", [](const WIN32_FIND_DATAW&) { return true; });
        if (count == 0) FailWith(kBkFileMissing, BKString(u"There are no backups on this device."), __LINE__);
        auto* block =
            static_cast<char16_t(*)[kItemNameUnits]>(AllocRecords(count, sizeof(char16_t[kItemNameUnits])));
        if (!block) FailWith(kBkNoBuffer, BKString(u"Out of memory."), __LINE__);
        std::uint32_t filled = 0;
        const std::uint32_t seen = ForEachEntry(path, u"*.dat", [&](const WIN32_FIND_DATAW& e) {
            // Cut to 49 units; the block is zero-filled, so the NUL is there.
            for (std::size_t i = 0; i + 1 < kItemNameUnits && e.cFileName[i]; ++i)
                block[filled][i] = e.cFileName[i];
            return ++filled < count;
        });
        if (seen == 0) {
            CoTaskMemFree(block);
            FailWith(kBkFileMissing, BKString(u"There are no backups on this device."), __LINE__);
        }
        share.Disconnect();
        *size = static_cast<LONG>(count);
        *items = block;
    });
}
