// The device definition methods: list, read, add, edit, verify and delete
// ".dev" files in the engine's device folder.
#include <memory>

#include "backup/engine/bk_back_app.h"
#include "backup/engine/bk_engine_internal.h"
#include "backup/outside/bk_system.h"
#include "backup/service/bk_backup_restore.h"
#include "backup/service/bk_com_convert.h"
#include "backup/service/bk_com_frame.h"
#include "backup/service/bk_service_internal.h"
#include "platform/com/com.h"
#include "platform/text/text.h"

using qx::backup::service::AllocRecords;
using qx::backup::service::ForEachEntry;
using qx::backup::service::IsClientFileName;
using qx::backup::service::kBkSeverityWarning;

namespace {

constexpr const char16_t* kSystemDevice = u"PrimaryServerTape";
constexpr const char16_t* kPendingSuffix = u".dev.new";

[[noreturn]] void FailWith(std::uint32_t code, const BKString& text, int line) {
    BKThrowComError(code, text, line, __FILE__);
}

}  // namespace

int CQXBackupRestore::WriteDeviceFile(const _tBackupDevice2* record, BKString* text,
                                      const BKString* keep_password_of) {
    BKBackApp* engine = m_pEngine.load();
    BKString name = BKFieldText(record->tcDeviceName);
    name.TrimRight();
    if (!IsClientFileName(name.c_str())) {
        *text =
            u"The device name contains illegal characters. Please use another name for the backup device.";
        return kBkBadArgument;
    }
    CKWbkp_Device device;
    device.SetEngine(engine);
    device.SetType(record->DeviceType);
    device.SetName(name);
    device.SetPath(BKFieldText(record->tcDevicePath));
    device.SetUserName(BKFieldText(record->tcUserName));
    BKString password = BKFieldText(record->tcUserPassword);
    // Records handed out never carry the password: an edit that sends none
    // keeps the stored one instead of erasing it.
    if (password.IsEmpty() && keep_password_of) {
        CKWbkp_Device old;
        old.SetEngine(engine);
        if (old.Load(DevicePath(*keep_password_of).c_str()) == 0) password = old.Password();
    }
    device.SetPassword(password);
    // A failed write must not cost the definition: the new file is written
    // beside the old one and renamed over it.
    const BKString final_path = DevicePath(name);
    const BKString pending =
        qx::backup::engine::JoinPath(engine->m_strDevices, name + BKString(kPendingSuffix));
    int rc = device.Store(pending.c_str());
    if (rc == 0 &&
        !MoveFileExW(pending.c_str(), final_path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        rc = static_cast<int>(::GetLastError());
    if (rc != 0) {
        DeleteFileW(pending.c_str());
        text->Format("Cannot serialize an object of the CKWbkp_Device class. %s",
                     Win32ErrorText(static_cast<DWORD>(rc)).ToUtf8().c_str());
        return kBkDeviceFailed;
    }
    return 0;
}

int CQXBackupRestore::DeleteDeviceFile(const BKString& name, BKString* text) {
    const BKString path = DevicePath(name);
    if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
        text->Format("The backup device file %s cannot be found.", path.ToUtf8().c_str());
        return kBkDeviceFailed;
    }
    if (!DeleteFileW(path.c_str())) {
        const DWORD e = ::GetLastError();
        text->Format("The backup device file %s cannot be deleted. %s", path.ToUtf8().c_str(),
                     Win32ErrorText(e).ToUtf8().c_str());
        return kBkDeviceFailed;
    }
    return 0;
}

HRESULT CQXBackupRestore::GetBackupDeviceList(_SID sid, LONG* size, _tBackupDevice2** list) {
    if (Admit(sid) != S_OK) return E_ACCESSDENIED;
    if (size) *size = 0;
    if (list) *list = nullptr;
    return BKComFrame(__FILE__, __LINE__, [&] {
        BKBackApp* engine = RequireEngine();
        if (!size || !list) FailWith(kBkBadArgument, BKString(u"No device list is specified."), __LINE__);
        const BKString& folder = engine->m_strDevices;
        auto read = [&](const WIN32_FIND_DATAW& entry, CKWbkp_Device* device) {
            const BKString path = qx::backup::engine::JoinPath(folder, BKString(entry.cFileName));
            device->SetEngine(engine);
            if (device->Load(path.c_str()) == 0) return true;
            engine->Messages().ReportEvent(kBkEventId, kBkReadFailed, 0, kBkSeverityWarning, "%s",
                                           path.ToUtf8().c_str());
            return false;
        };
        std::uint32_t count = 0;
        if (ForEachEntry(folder, u"*.dev", [&](const WIN32_FIND_DATAW& e) {
                CKWbkp_Device d;
                if (read(e, &d)) ++count;
                return true;
            }) == 0)
            FailWith(kBkFileMissing, BKString(u"There is no backup device file on the system."), __LINE__);
        std::uint32_t filled = 0;
        _tBackupDevice2* block = nullptr;
        if (count != 0) {
            block = static_cast<_tBackupDevice2*>(AllocRecords(count, sizeof(_tBackupDevice2)));
            if (!block)
                FailWith(kBkNoBuffer, BKString(u"GetBackupDeviceList: Memory allocation failure."), __LINE__);
            ForEachEntry(folder, u"*.dev", [&](const WIN32_FIND_DATAW& e) {
                CKWbkp_Device d;
                if (read(e, &d)) DeviceToRecord(d, &block[filled++]);
                return filled < count;
            });
        }
        if (count == 0 || filled == 0) {
            CoTaskMemFree(block);
            engine->Messages().ReportEvent(
                kBkEventId, kBkReadFailed, 0, kBkSeverityWarning, "%s",
                "There are no backup device files on the system or these files are "
                "corrupted!");
            FailWith(kBkFileMissing, BKString(u"There are no backup device files on the system."), __LINE__);
        }
        *size = static_cast<LONG>(count);
        *list = block;
    });
}

HRESULT CQXBackupRestore::GetBackupDevice(_SID sid, BSTR name, _tBackupDevice2** out) {
    if (Admit(sid) != S_OK) return E_ACCESSDENIED;
    if (out) *out = nullptr;
    return BKComFrame(__FILE__, __LINE__, [&] {
        BKBackApp* engine = RequireEngine();
        if (!out) FailWith(kBkBadArgument, BKString(u"No backup device is specified."), __LINE__);
        if (!IsClientFileName(name))
            FailWith(kBkBadArgument, BKString(u"The device name is not a file name."), __LINE__);
        CKWbkp_Device device;
        device.SetName(BKString(name));
        device.SetEngine(engine);
        const BKString path = DevicePath(BKString(name));
        if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES)
            FailWith(kBkFileMissing, BKString(u"The system cannot find the specified backup device file."),
                     __LINE__);
        if (device.Load(path.c_str()) != 0)
            FailWith(kBkReadFailed, BKString(u"The format of the device file is incorrect."), __LINE__);
        auto* record = static_cast<_tBackupDevice2*>(AllocRecords(1, sizeof(_tBackupDevice2)));
        if (!record)
            FailWith(kBkNoBuffer,
                     BKString(u"Calling the function GetBackupDevice failed due to out of memory"), __LINE__);
        DeviceToRecord(device, record);
        *out = record;
    });
}

HRESULT CQXBackupRestore::GetBackupDeviceEx(_SID sid, BSTR name, LONG* size, _tBackupDevice2** list) {
    if (Admit(sid) != S_OK) return E_ACCESSDENIED;
    if (size) *size = 0;
    if (list) *list = nullptr;
    return BKComFrame(__FILE__, __LINE__, [&] {
        BKBackApp* engine = RequireEngine();
        if (!size || !list) FailWith(kBkBadArgument, BKString(u"No device list is specified."), __LINE__);
        const BKString oom(u"Calling the function GetBackupDeviceEx failed due to out of memory");
        std::unique_ptr<_tBackupDevice2, void (*)(void*)> record(
            static_cast<_tBackupDevice2*>(AllocRecords(1, sizeof(_tBackupDevice2))), &CoTaskMemFree);
        if (!record) FailWith(kBkNoBuffer, oom, __LINE__);
        if (!name) FailWith(kBkNoBuffer, oom, __LINE__);
        if (!IsClientFileName(name))
            FailWith(kBkBadArgument, BKString(u"The device name is not a file name."), __LINE__);
        const BKString path = DevicePath(BKString(name));
        BKString text;
        if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
            text.Format(
                "The backup device file %s cannot be found. Calling the function GetBackupDeviceEx failed.",
                path.ToUtf8().c_str());
            FailWith(kBkFileMissing, text, __LINE__);
        }
        CKWbkp_Device device;
        device.SetEngine(engine);
        if (int c = device.Load(path.c_str())) {
            text.Format(
                "Calling the function GetBackupDeviceEx failed. Cannot serialize an object of the "
                "CKWbkp_Device class. Win32 error code = %d, PLV error code = %d",
                c, kBkReadFailed);
            FailWith(kBkReadFailed, text, __LINE__);
        }
        DeviceToRecord(device, record.get());
        *size = 1;
        *list = record.release();
    });
}

HRESULT CQXBackupRestore::AddBackupDevice(_SID sid, _tBackupDevice2* device) {
    if (Admit(sid) != S_OK) return E_ACCESSDENIED;
    return BKComFrame(__FILE__, __LINE__, [&] {
        RequireEngine();
        std::uint32_t code = 0;
        BKString text;
        // The check's own description is what the client reads.
        if (CheckBackupDevice(device, kBkCheckNew, &code, &text) != S_OK) FailWith(code, text, __LINE__);
        if (int c = WriteDeviceFile(device, &text)) FailWith(static_cast<std::uint32_t>(c), text, __LINE__);
    });
}

HRESULT CQXBackupRestore::DeleteBackupDevice(_SID sid, BSTR name) {
    if (Admit(sid) != S_OK) return E_ACCESSDENIED;
    return BKComFrame(__FILE__, __LINE__, [&] {
        RequireEngine();
        const BKString n(name);
        if (n.CompareNoCase(kSystemDevice) == 0)
            FailWith(kBkDeviceFailed,
                     BKString(u"PrimaryServerTape is a Quorvane Server system file. You cannot delete it."),
                     __LINE__);
        if (!IsClientFileName(name))
            FailWith(kBkBadArgument, BKString(u"The device name is not a file name."), __LINE__);
        BKString text;
        if (int c = DeleteDeviceFile(n, &text)) FailWith(static_cast<std::uint32_t>(c), text, __LINE__);
    });
}

HRESULT CQXBackupRestore::EditBackupDevice(_SID sid, BSTR previous_name, _tBackupDevice2* device) {
    if (Admit(sid) != S_OK) return E_ACCESSDENIED;
    return BKComFrame(__FILE__, __LINE__, [&] {
        RequireEngine();
        if (!device) FailWith(kBkBadArgument, BKString(u"No backup device is specified."), __LINE__);
        const BKString previous(previous_name);
        if (!IsClientFileName(previous.c_str()))
            FailWith(kBkBadArgument, BKString(u"The device name is not a file name."), __LINE__);
        const bool renamed = BKFieldText(device->tcDeviceName) != previous;
        std::uint32_t code = 0;
        BKString text;
        if (CheckBackupDevice(device, renamed ? kBkCheckNew : kBkCheckExisting, &code, &text) != S_OK)
            FailWith(code, text, __LINE__);
        // The old definition must be there; it goes only once the new one is in place.
        const BKString old_path = DevicePath(previous);
        if (GetFileAttributesW(old_path.c_str()) == INVALID_FILE_ATTRIBUTES) {
            text.Format("The backup device file %s cannot be found.", old_path.ToUtf8().c_str());
            FailWith(kBkDeviceFailed, text, __LINE__);
        }
        if (int c = WriteDeviceFile(device, &text, &previous))
            FailWith(static_cast<std::uint32_t>(c), text, __LINE__);
        BKString written = BKFieldText(device->tcDeviceName);
        written.TrimRight();
        if (written != previous)
            if (int c = DeleteDeviceFile(previous, &text))
                FailWith(static_cast<std::uint32_t>(c), text, __LINE__);
    });
}

HRESULT CQXBackupRestore::VerifyBackupDevice(_SID sid, _tBackupDevice2* device, LONG* good_device) {
    if (Admit(sid) != S_OK) return E_ACCESSDENIED;
    // A device that fails the check is never reported good.
    if (good_device) *good_device = 0;
    return BKComFrame(__FILE__, __LINE__, [&] {
        RequireEngine();
        std::uint32_t code = 0;
        BKString text;
        if (CheckBackupDevice(device, kBkCheckVerify, &code, &text) != S_OK) FailWith(code, text, __LINE__);
        if (good_device) *good_device = 1;
    });
}
