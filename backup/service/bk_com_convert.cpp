#include "backup/service/bk_com_convert.h"

#include <cstring>

#include "backup/engine/bk_back_app.h"
#include "backup/engine/bk_engine_internal.h"
#include "platform/text/text.h"
#include "platform/win/fs/files.h"

namespace {

constexpr const char16_t* kDateFormat = u"%A, %B %d, %Y";

void CopyResult(_tBackupRestoreStatus* out, const CKWbkp_OperationResult& r) {
    out->enStatus = r.status;
    out->Error = static_cast<std::int32_t>(r.error);
    out->tExtendedErrorInfo = r.pair;
}

// All four words 0 (the error pair's own default type is 1).
void ClearResult(_tBackupRestoreStatus* out) {
    out->enStatus = 0;
    out->Error = 0;
    out->tExtendedErrorInfo.type = 0;
    out->tExtendedErrorInfo.code = 0;
}

}  // namespace

void BKCopyField(char16_t* field, std::size_t units, std::u16string_view text) {
    if (units == 0) return;
    const std::size_t n = text.size() < units - 1 ? text.size() : units - 1;
    std::memcpy(field, text.data(), n * sizeof(char16_t));
    field[n] = 0;
}

int BSpecToRecord(_tBackupSpecification* record, CKWbkp_BSpec* spec) {
    if (!record || !spec) return 0;
    CKWbkp_BSpecHeader& h = spec->header;
    if (h.application_id.CompareNoCase(kBkSystemApp) == 0) h.application_version.SetText(h.system_version);
    BKCopyField(record->tcBackupApplicationID, h.application_id.View());
    BKCopyField(record->tcBackupApplicationName, h.application_name.View());
    const BKAppVersion& v = h.application_version;
    _tApplicationVersion& rv = record->BackupApplicationVersion;
    BKCopyField(rv.tcFullVersion, v.Text().View());
    rv.nMajorVersion = static_cast<std::int16_t>(v.Major() & 0xFFFF);
    rv.nMinorVersion = static_cast<std::int16_t>(v.Minor() & 0xFFFF);
    rv.nRevision = static_cast<std::int16_t>(v.Revision() & 0xFFFF);
    rv.enRevisionType = v.Letter() ? REVTYPE_ALPHA : REVTYPE_NONE;
    BKCopyField(record->tcBackupSpecificationName, h.spec_name.View());
    BKCopyField(record->tcBackupSpecificationDesc, h.description.View());
    record->nTypeFlag = static_cast<std::int32_t>(h.backup_spec);
    record->IsMasterTemplate = static_cast<std::int32_t>(h.master_template);
    BKCopyField(record->tcBackupDeviceName, h.device_name.View());
    if (spec->IsBackupSpec()) {
        record->ulEstimatedSize = spec->backup_sizes.estimated;
        record->lEstimatedTime = spec->backup_durations.estimated.GetTotalSeconds();
        BKCopyField(record->tcBackupID, h.backup_id.View());
        BKCopyField(record->tcBackupStartDate, spec->backup_dates.start.Format(kDateFormat).View());
        BKCopyField(record->tcBackupEndDate, spec->backup_dates.end.Format(kDateFormat).View());
        record->lElapsedBackupTime = spec->backup_durations.actual.GetTotalSeconds();
        record->ulActualBackupSize = spec->backup_sizes.actual;
        CopyResult(&record->BackupStatus, spec->backup_result);
        for (char16_t* f : {record->tcRestoreID, record->tcRestoreStartDate, record->tcRestoreEndDate})
            BKCopyField(f, kBkNameUnits, u"No data for restore");
        record->lElapsedRestoreTime = 0;
        record->ulActualRestoreSize = 0;
        ClearResult(&record->RestoreStatus);
    } else {
        record->ulEstimatedSize = spec->restore_sizes.estimated;
        record->lEstimatedTime = spec->restore_durations.estimated.GetTotalSeconds();
        BKCopyField(record->tcRestoreID, h.restore_id.View());
        BKCopyField(record->tcRestoreStartDate, spec->restore_dates.start.Format(kDateFormat).View());
        BKCopyField(record->tcRestoreEndDate, spec->restore_dates.end.Format(kDateFormat).View());
        record->lElapsedRestoreTime = spec->restore_durations.actual.GetTotalSeconds();
        record->ulActualRestoreSize = spec->restore_sizes.actual;
        CopyResult(&record->RestoreStatus, spec->restore_result);
        for (char16_t* f : {record->tcBackupID, record->tcBackupStartDate, record->tcBackupEndDate})
            BKCopyField(f, kBkNameUnits, u"No data for backup");
        record->lElapsedBackupTime = 0;
        record->ulActualBackupSize = 0;
        ClearResult(&record->BackupStatus);
    }
    return 1;
}

int RecordToBSpec(CKWbkp_BSpec* spec, const _tBackupSpecification* record) {
    if (!spec || !record) return 0;
    CKWbkp_BSpecHeader& h = spec->header;
    h.application_version.SetText(BKFieldText(record->BackupApplicationVersion.tcFullVersion));
    h.application_name = BKFieldText(record->tcBackupApplicationName);
    h.spec_name = BKFieldText(record->tcBackupSpecificationName);
    h.description = BKFieldText(record->tcBackupSpecificationDesc);
    h.backup_spec = static_cast<std::uint32_t>(record->nTypeFlag);
    h.master_template = static_cast<std::uint32_t>(record->IsMasterTemplate);
    spec->backup_sizes.estimated = record->ulEstimatedSize;
    spec->backup_durations.estimated = BKTimeSpan(record->lEstimatedTime);
    h.backup_id = BKFieldText(record->tcBackupID);
    h.device_name = BKFieldText(record->tcBackupDeviceName);
    return 1;
}

int LoadBSpecByName(const char16_t* name, std::unique_ptr<CKWbkp_BSpec>* out, _KWbkp_tErr* error,
                    BKBackApp* engine, bool restore) {
    if (out) out->reset();
    if (!error || !name || !out || !engine || !qx::backup::engine::IsPlainFileName(BKString(name)))
        return kBkBadArgument;
    *error = {0, 0};
    const BKString file =
        qx::backup::engine::JoinPath(restore ? engine->m_strBackupLogs : engine->m_strDefinitions,
                                     BKString(name) + BKString(restore ? u".rst" : u".bsp"));
    if (GetFileAttributesW(file.c_str()) == INVALID_FILE_ATTRIBUTES) return kBkFileMissing;
    auto spec = std::make_unique<CKWbkp_BSpec>();
    {
        BKArchive ar(file.c_str(), BKArchive::kLoading);
        if (spec->Serialize(ar) != 0) return kBkReadFailed;
    }
    std::unique_ptr<CKWbkp_Application> app;
    if (engine->LoadApplication(spec->header.application_id.c_str(), &app) == 0 && app)
        spec->header.application_name = app->application_name;
    *out = std::move(spec);
    return 0;
}

void DeviceToRecord(const CKWbkp_Device& device, _tBackupDevice2* record) {
    BKCopyField(record->tcDeviceName, device.Name().View());
    record->DeviceType = device.Type();
    BKCopyField(record->tcDevicePath, device.GetPath().View());
    BKCopyField(record->tcUserName, device.UserName().View());
    std::memset(record->tcUserPassword, 0, sizeof record->tcUserPassword);
}

void ApplicationToRecord(const CKWbkp_Application& app, _tBackupApplication* record) {
    BKCopyField(record->tcApplicationID, app.application_id.View());
    BKCopyField(record->tcApplicationName, app.application_name.View());
    BKCopyField(record->tcPathToApplicationExecutable, app.library_path.View());
}
