// Conversions between the client records and the engine's objects, and the
// loading of a specification file by name. A text longer than its field is
// cut to the field's size less one unit; every field ends with a 0 unit.
// Device records never carry the stored password.
//
// Thread-safety: one thread at a time per object converted.
#pragma once

#include <memory>

#include "backup/devices/bk_device_def.h"
#include "backup/engine/bk_application.h"
#include "backup/service/bk_com_records.h"
#include "backup/spec/bk_spec.h"

class BKBackApp;

// Copies "text" into "field" of "units" units, cut and terminated.
void BKCopyField(char16_t* field, std::size_t units, std::u16string_view text);
template <std::size_t N>
void BKCopyField(char16_t (&field)[N], std::u16string_view text) {
    BKCopyField(field, N, text);
}
// The text of a field: up to its first 0 unit, never past its end.
template <std::size_t N>
BKString BKFieldText(const char16_t (&field)[N]) {
    std::size_t n = 0;
    while (n < N && field[n]) ++n;
    return BKString(std::u16string_view(field, n));
}

// Fills the zero-filled "record" from "spec"; 1, or 0 with a null pointer. A
// specification of the system application takes its version from the system
// version text (the object handed in is changed).
int BSpecToRecord(_tBackupSpecification* record, CKWbkp_BSpec* spec);
// Sets "spec" (made with the record's application id) from "record"; 1, or 0.
int RecordToBSpec(CKWbkp_BSpec* spec, const _tBackupSpecification* record);
// Loads "<specification folder>\name.bsp" (with "restore": "<backup log
// folder>\name.rst") whole into *out, which the caller then owns. Returns 0;
// 41803 for a null argument or a name that is not a plain file name; 41809 when
// the file is missing; 41821 when it does not read (nothing is handed out).
int LoadBSpecByName(const char16_t* name, std::unique_ptr<CKWbkp_BSpec>* out, _KWbkp_tErr* error,
                    BKBackApp* engine, bool restore);

// The record of a device definition: name, type, path, user name; the
// password field stays all zero.
void DeviceToRecord(const CKWbkp_Device& device, _tBackupDevice2* record);
void ApplicationToRecord(const CKWbkp_Application& app, _tBackupApplication* record);
