// The operation control methods: the device readiness test, backup and
// restore starts, the status poll, cancellation and the tape jobs.
//
// Ownership of the job slot: ReserveJob takes it; an asynchronous start that
// succeeds hands it to the worker, which gives it back at the job's end; every
// failure after ReserveJob and every job run at once give it back here. The
// status record is touched only while this call holds the slot, so a request
// refused because another job runs never overwrites that job's record.
#include <chrono>
#include <memory>
#include <thread>

#include "backup/engine/bk_back_app.h"
#include "backup/engine/bk_engine_internal.h"
#include "backup/outside/bk_net_share.h"
#include "backup/outside/bk_system.h"
#include "backup/service/bk_backup_restore.h"
#include "backup/service/bk_com_convert.h"
#include "backup/service/bk_com_frame.h"
#include "backup/service/bk_error_text.h"
#include "backup/service/bk_service_internal.h"
#include "platform/com/com.h"
#include "platform/win/fs/files.h"
#include "platform/win/named_event.h"
#include "platform/win/tape/tape.h"

using qx::backup::service::AllocRecords;
using qx::backup::service::kBkSeverityError;
using qx::backup::service::ReserveJobSlot;

namespace {

constexpr unsigned long kBkSeverityInfo = 64;
constexpr std::uint32_t kBkNoTapeDrive = 41800;
constexpr std::uint32_t kBkTapeNotReady = 41827;
constexpr unsigned long kBkBackupStarted = 41880;
constexpr unsigned long kBkRestoreStarted = 41882;
constexpr const char16_t* kLocalTape = u"\\\\.\\TAPE0";
constexpr const char16_t* kProbeFile = u"\\testdevice.dev";
// How long a tape drive may take to load its medium before the second query.
constexpr const char16_t* kTapeWaitSetting = u"TapeMediaWaitMs";
constexpr DWORD kTapeMediaWaitMs = 30000;
constexpr DWORD kTapeMediaInfoBytes = 32;
constexpr const char16_t* kUpgradeSuffix = u"#upgraderestore";
constexpr const char16_t* kSlotTaken = u"One backup/restore operation is running now";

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

// Gives the job slot back after a failure or a job run at once.
void ReleaseJob(BKBackApp* engine) {
    engine->EndJob();
    engine->BkpThreadReleaseRunning();
}

}  // namespace

HRESULT CQXBackupRestore::QueryBackupDeviceBeforeStart(const _tBackupDevice2* device, std::uint32_t* code,
                                                       BKString* text) {
    return BKComFrame(
        __FILE__, __LINE__,
        [&] {
            if (!device) FailWith(kBkBadArgument, BKString(u"No backup device is specified."), __LINE__);
            if (device->DeviceType == KWbkp_cDEVICE_DISK) {
                const BKString path = BKFieldText(device->tcDevicePath);
                // Only a share is connected; a folder of a local drive needs none.
                BKNetShare share;
                if (path.Left(2) == BKString(u"\\\\") &&
                    !share.Connect(path, BKFieldText(device->tcUserName), BKFieldText(device->tcUserPassword),
                                   device->DeviceType) &&
                    share.GetErrorCode() != kBkNetTapeDevice)
                    FailWith(kBkShareFailed, share.GetErrorText(), __LINE__);
                const BKString probe = path + BKString(kProbeFile);
                HANDLE h = CreateFileW(probe.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                       FILE_FLAG_DELETE_ON_CLOSE, nullptr);
                if (h == INVALID_HANDLE_VALUE)
                    FailWith(kBkDeviceFailed,
                             WithSystemText("Remote disk device is not ready. %s", ::GetLastError()),
                             __LINE__);
                CloseHandle(h);
                share.Disconnect();
            } else if (device->DeviceType == KWbkp_cDEVICE_TAPE) {
                HANDLE tape = OpenTapeW(kLocalTape, GENERIC_READ | GENERIC_WRITE);
                if (tape == INVALID_HANDLE_VALUE) {
                    const DWORD e = ::GetLastError();
                    if (e == ERROR_FILE_NOT_FOUND)
                        FailWith(kBkNoTapeDrive, BKString(u"There is no tape device on the system."),
                                 __LINE__);
                    if (e == ERROR_SHARING_VIOLATION)
                        FailWith(
                            kBkJobRunning,
                            BKString(
                                u"Tape device is not ready because one backup/restore operation is running "
                                u"now."),
                            __LINE__);
                    FailWith(kBkTapeNotReady, WithSystemText("Tape device is not ready. %s", e), __LINE__);
                }
                std::unique_ptr<void, BOOL (*)(HANDLE)> closer(tape, &CloseHandle);
                TAPE_GET_MEDIA_PARAMETERS media{};
                static_assert(sizeof(media) <= kTapeMediaInfoBytes);
                DWORD size = kTapeMediaInfoBytes;
                DWORD e = GetTapeParameters(tape, GET_TAPE_MEDIA_INFORMATION, &size, &media);
                if (e != 0) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(
                        qx::backup::engine::ConfigDword(kTapeWaitSetting, kTapeMediaWaitMs)));
                    size = kTapeMediaInfoBytes;
                    e = GetTapeParameters(tape, GET_TAPE_MEDIA_INFORMATION, &size, &media);
                }
                if (e == ERROR_MEDIA_CHANGED || e == ERROR_NO_MEDIA_IN_DRIVE)
                    FailWith(
                        kBkTapeNotReady,
                        BKString(u"Tape device is not ready because there is no tape in the tape drive."),
                        __LINE__);
                if (e != 0)
                    FailWith(kBkTapeNotReady, WithSystemText("Tape device is not ready. %s", e), __LINE__);
            }
            // A remote tape, and any other type, is not tested here.
        },
        code, text);
}

HRESULT CQXBackupRestore::CheckBackupDeviceReady(_SID sid, _tBackupDevice2* device) {
    if (Admit(sid) != S_OK) return E_ACCESSDENIED;
    return BKComFrame(__FILE__, __LINE__, [&] {
        RequireEngine();
        std::uint32_t code = 0;
        BKString text;
        // The readiness test's own description is what the client reads.
        if (QueryBackupDeviceBeforeStart(device, &code, &text) != S_OK) FailWith(code, text, __LINE__);
    });
}

HRESULT CQXBackupRestore::InitiateBackupOperation(_SID sid, _tBackupSpecification* spec,
                                                  _tBackupDevice2* device, LONG auto_format, LONG overwrite) {
    return InitiateBackupOperationEx(sid, spec, device, auto_format, overwrite, 0, nullptr);
}

HRESULT CQXBackupRestore::InitiateBackupOperationEx(_SID sid, _tBackupSpecification* spec_record,
                                                    _tBackupDevice2* device, LONG auto_format, LONG overwrite,
                                                    LONG cycle, BSTR cycle_name) {
    // The extension interfaces take the same caller record: it is checked here
    // as on every other slot, or a backup could start unchecked.
    if (Admit(sid) != S_OK) return E_ACCESSDENIED;
    return BKComFrame(__FILE__, __LINE__, [&] {
        BKBackApp* engine = RequireEngine();
        if (!spec_record)
            FailWith(kBkBadArgument, BKString(u"No backup specification is specified."), __LINE__);
        std::uint32_t code = 0;
        BKString text;
        if (CheckBackupDevice(device, kBkCheckVerify, &code, &text) != S_OK) FailWith(code, text, __LINE__);
        if (QueryBackupDeviceBeforeStart(device, &code, &text) != S_OK) {
            engine->Messages().ReportEvent(kBkEventId, kBkJobFailed, code, kBkSeverityError, "%s", "");
            FailWith(code, text, __LINE__);
        }
        if (ReserveJobSlot(engine) == 1) FailWith(kBkJobRunning, BKString(kSlotTaken), __LINE__);
        // From here on this call owns the job slot.
        const BKString spec_name = BKFieldText(spec_record->tcBackupSpecificationName);
        engine->Messages().ReportEvent(kBkEventId, kBkBackupStarted, 1, kBkSeverityInfo, "%s",
                                       spec_name.ToUtf8().c_str());
        const std::uint32_t before = engine->GetOperationStatus().current_status;
        engine->BeginStatus(KWbkp_cBACKUP, BKString(), 0, 0, BKTimeSpan());
        std::unique_ptr<CKWbkp_BSpec> spec;
        if (int c = LoadBSpecByName(spec_name.c_str(), &spec, &engine->m_tErr, engine, false)) {
            text.Format("Cannot get the specified backup specification from the system. %s.",
                        GetBackupErrorText(c).ToUtf8().c_str());
            engine->Messages().ReportEvent(kBkEventId, kBkBadArgument, 0, kBkSeverityError, "%s",
                                           "InitiateBackupOperation(...): cannot find the specified backup "
                                           "definition.");
            if (before != KWbkp_cRUNNING)
                engine->BeginStatus(KWbkp_cNOOPERATION, BKString(), 0, 0, BKTimeSpan());
            ReleaseJob(engine);
            FailWith(static_cast<std::uint32_t>(c), text, __LINE__);
        }
        const BKString device_name = BKFieldText(device->tcDeviceName);
        const BKString cycle_text = cycle_name ? BKString(cycle_name) : BKString();
        int c = engine->SetOpBackup(
            std::move(spec), device->DeviceType, device_name, BKFieldText(device->tcDevicePath),
            BKFieldText(device->tcUserName), BKFieldText(device->tcUserPassword),
            static_cast<std::uint32_t>(overwrite), static_cast<std::uint32_t>(auto_format),
            static_cast<std::uint32_t>(cycle), cycle_text);
        if (c == 0) c = engine->Run();
        if (c == 0) return;  // the worker owns the slot now
        // The failed attempt is recorded in a history file of its own. A
        // refused set-up has already dropped its specification: the history is
        // written from a fresh copy of the definition.
        std::unique_ptr<CKWbkp_BSpec> reloaded;
        CKWbkp_BSpec* failed = engine->Specification();
        if (!failed) {
            _KWbkp_tErr ignored;
            if (LoadBSpecByName(spec_name.c_str(), &reloaded, &ignored, engine, false) == 0) {
                reloaded->BeginOperation(device_name, cycle_text);
                failed = reloaded.get();
            }
        }
        if (failed) {
            failed->SetResult(KWbkp_cFAILURE, static_cast<std::uint32_t>(c), &engine->m_tErr);
            failed->EndOperation(0);
            engine->StoreBackupHistory(failed);
        }
        reloaded.reset();
        ReleaseJob(engine);
        engine->Messages().Report(0x103, 0x83, kBkBackupFailed, static_cast<unsigned long>(c),
                                  std::u16string(spec_name.View()), kBkSeverityError, "%s",
                                  "Calling the function InitiateBackupOperation failed.");
        FailCode(c, __LINE__);
    });
}

HRESULT CQXBackupRestore::InitiateRestoreAllOperation(_SID sid, BSTR operation_id, _tBackupDevice2* device,
                                                      LONG is_system_restore) {
    if (Admit(sid) != S_OK) return E_ACCESSDENIED;
    return BKComFrame(__FILE__, __LINE__, [&] {
        BKBackApp* engine = RequireEngine();
        if (!operation_id)
            FailWith(kBkBadArgument, BKString(u"No backup operation id is specified."), __LINE__);
        std::uint32_t code = 0;
        BKString text;
        if (QueryBackupDeviceBeforeStart(device, &code, &text) != S_OK) {
            engine->Messages().ReportEvent(kBkEventId, kBkJobFailed, code, kBkSeverityError, "%s", "");
            FailWith(code, text, __LINE__);
        }
        const BKString requested(operation_id);
        engine->Messages().ReportEvent(kBkEventId, kBkRestoreStarted, 2, kBkSeverityInfo, "%s",
                                       requested.ToUtf8().c_str());
        std::u16string id(requested.View().substr(0, kBkMaxBackupIdUnits));
        bool upgrade = false;
        if (const auto hash = id.find(u'#'); hash != std::u16string::npos) {
            upgrade = id.compare(hash, std::u16string::npos, kUpgradeSuffix) == 0;
            id.resize(hash);
        }
        // The slot first: a refused request must leave the running job's
        // status record and upgrade flag alone.
        if (ReserveJobSlot(engine) == 1) {
            engine->Messages().ReportEvent(
                kBkEventId, kBkJobRunning, 0, kBkSeverityError, "%s",
                "InitiateRestoreAllOperation failed since one backup/restore operation is running.");
            FailWith(kBkJobRunning, BKString(kSlotTaken), __LINE__);
        }
        // Set for this request only; EndJob clears it.
        engine->m_bUpgradeRestore = upgrade ? 1 : 0;
        const BKString cut(id);
        const std::uint32_t before = engine->GetOperationStatus().current_status;
        engine->BeginStatus(KWbkp_cRESTORE, cut, 0, 0, BKTimeSpan());
        std::unique_ptr<CKWbkp_BSpec> spec;
        if (is_system_restore == 0) {
            if (int c = LoadBSpecByName(cut.c_str(), &spec, &engine->m_tErr, engine, true)) {
                text.Format("Cannot get the specified backup specification from the system. %s.",
                            GetBackupErrorText(c).ToUtf8().c_str());
                engine->Messages().ReportEvent(
                    kBkEventId, kBkBadArgument, 0, kBkSeverityError, "%s",
                    "InitiateRestoreAllOperation(): cannot find the specified backup "
                    "definition.");
                if (before != KWbkp_cRUNNING)
                    engine->BeginStatus(KWbkp_cNOOPERATION, BKString(), 0, 0, BKTimeSpan());
                ReleaseJob(engine);
                FailWith(static_cast<std::uint32_t>(c), text, __LINE__);
            }
        }
        const BKString name = BKFieldText(device->tcDeviceName), path = BKFieldText(device->tcDevicePath),
                       user = BKFieldText(device->tcUserName), password = BKFieldText(device->tcUserPassword);
        int c = is_system_restore == 0
                    ? engine->SetOpRestore(std::move(spec), device->DeviceType, name, path, user, password)
                    : engine->SetOpOneStepRestore(cut, device->DeviceType, name, path, user, password);
        if (c == 0) c = engine->Run();
        if (c == 0) return;  // the worker owns the slot now
        ReleaseJob(engine);
        engine->Messages().Report(0x103, 0x83, kBkBackupFailed, static_cast<unsigned long>(c),
                                  u"Calling the function InitiateRestoreAllOperation failed. See PLV error.",
                                  kBkSeverityError, "%s",
                                  "Calling the function InitiateRestoreAllOperation failed.");
        FailCode(c, __LINE__);
    });
}

HRESULT CQXBackupRestore::GetOperationStatus(_SID sid, _tOperationStatus** out) {
    if (Admit(sid) != S_OK) return E_ACCESSDENIED;
    if (out) *out = nullptr;
    return BKComFrame(__FILE__, __LINE__, [&] {
        BKBackApp* engine = RequireEngine();
        if (!out) FailWith(kBkBadArgument, BKString(u"No status record is specified."), __LINE__);
        _tOperationStatus* record = nullptr;
        {
            std::lock_guard<std::mutex> lock(engine->m_csStatus);
            BKOperationStatus& s = engine->m_Status;
            if (s.current_status == KWbkp_cRUNNING || s.current_status == KWbkp_cCANCELPENDING)
                s.time_completed = BKDateTime::Now() - engine->m_dtStart;
            record = static_cast<_tOperationStatus*>(AllocRecords(1, sizeof(_tOperationStatus)));
            if (record) {
                record->enOperationType = s.operation_type;
                BKCopyField(record->tcOperationName, s.operation_name.View());
                record->enCurrentStatus = s.current_status;
                record->ulSizeCompleted = s.SizeCompleted();
                record->ulSizeTotal = s.size_total;
                record->lTimeCompleted = s.time_completed.GetTotalSeconds();
                record->lTimeTotal = s.time_total.GetTotalSeconds();
                record->ulItemsCompleted = s.items_completed;
                record->ulItemsTotal = s.items_total;
                record->ulItemsSkipped = s.items_skipped;
                record->ulItemsInError = s.items_in_error;
                record->ulNumberOfErrors = s.number_of_errors;
            }
        }
        if (!record) FailWith(kBkNoBuffer, BKString(u"Out of memory"), __LINE__);
        *out = record;
    });
}

HRESULT CQXBackupRestore::CancelOperation(_SID sid) {
    if (Admit(sid) != S_OK) return E_ACCESSDENIED;
    return BKComFrame(__FILE__, __LINE__, [&] {
        BKBackApp* engine = RequireEngine();
        if (engine->ReserveJob() == 0) {
            engine->BkpThreadReleaseRunning();
            FailWith(kBkNoJob,
                     BKString(u"Cannot perform cancel operation because no backup operation is running now."),
                     __LINE__);
        }
        if (int c = engine->CancelJob()) {
            if (c == kBkNoJob)
                FailWith(kBkNoJob, BKString(u"No backup/restore operation is running."), __LINE__);
            FailCode(c, __LINE__);
        }
    });
}

HRESULT CQXBackupRestore::RunTapeJob(const _SecurityID& sid, _tBackupDevice2* device, TapeJob job) {
    if (Admit(sid) != S_OK) return E_ACCESSDENIED;
    return BKComFrame(__FILE__, __LINE__, [&] {
        BKBackApp* engine = RequireEngine();
        if (!device) FailWith(kBkBadArgument, BKString(u"No backup device is specified."), __LINE__);
        // The erase routine finds out about the drive itself.
        if (job != TapeJob::kErase) {
            std::uint32_t code = 0;
            BKString text;
            if (QueryBackupDeviceBeforeStart(device, &code, &text) != S_OK) FailWith(code, text, __LINE__);
        }
        if (ReserveJobSlot(engine) == 1) {
            if (job == TapeJob::kRetension) engine->m_tErr = {1, kBkJobRunning};
            FailWith(kBkJobRunning, BKString(u"One backup/restore operation is running now."), __LINE__);
        }
        const BKString name = BKFieldText(device->tcDeviceName), path = BKFieldText(device->tcDevicePath);
        int c = 0;
        switch (job) {
            case TapeJob::kFormat:
                c = engine->SetOpFormat(device->DeviceType, name, path);
                break;
            case TapeJob::kErase:
                c = engine->SetOpErase(device->DeviceType, name, path);
                break;
            case TapeJob::kRetension:
                engine->BeginStatus(KWbkp_cRETENSION, BKString(), 0, 0, BKTimeSpan());
                c = engine->SetOpRetension(device->DeviceType, name, path);
                break;
        }
        if (c == 0) c = engine->Run();
        if (c != 0) {
            ReleaseJob(engine);
            FailCode(c, __LINE__);
        }
        // Format and erase ran on this thread; the retension runs on the worker.
        if (job != TapeJob::kRetension) ReleaseJob(engine);
    });
}

HRESULT CQXBackupRestore::FormatTape(_SID sid, _tBackupDevice2* device) {
    return RunTapeJob(sid, device, TapeJob::kFormat);
}
HRESULT CQXBackupRestore::EraseTape(_SID sid, _tBackupDevice2* device) {
    return RunTapeJob(sid, device, TapeJob::kErase);
}
HRESULT CQXBackupRestore::RetensionTape(_SID sid, _tBackupDevice2* device) {
    return RunTapeJob(sid, device, TapeJob::kRetension);
}

HRESULT CQXBackupRestore::SetTapeRetension(_SID sid, LONG retension) {
    if (Admit(sid) != S_OK) return E_ACCESSDENIED;
    return BKComFrame(__FILE__, __LINE__, [&] {
        BKBackApp* engine = RequireEngine();
        // EndJob clears it: it applies to the next backup only.
        engine->m_bRetension = static_cast<std::uint32_t>(retension);
    });
}
