// The two-pass package run and the inventory's begin and end of an operation.
#include "setup/discovery/package_run.h"

#include <string>

#include "platform/text/text.h"
#include "platform/win/fs/files.h"
#include "setup/discovery/execute.h"
#include "setup/framework/host_context.h"
#include "setup/framework/setup_utils.h"
#include "setup/framework/site_log.h"

namespace {

constexpr unsigned kExclamation = 48;

bool Valid(HANDLE h) {
    return h != nullptr && h != INVALID_HANDLE_VALUE;
}

std::u16string Replaced(std::u16string text, std::u16string_view a, std::u16string_view b = {}) {
    size_t at = text.find(u"%s");
    if (at != std::u16string::npos) {
        text.replace(at, 2, a);
        at = text.find(u"%s", at + a.size());
        if (at != std::u16string::npos) text.replace(at, 2, b);
    }
    return text;
}

std::u16string FileNameOf(std::u16string path) {
    StripToFileName(&path);
    return path;
}

TarnStatus ExecuteEntry(const char16_t* line, const char16_t* folder, std::uint32_t wait, std::uint32_t show,
                        int* exitCode, int* expected, TarnHost* host) {
    return Execute(line, folder, wait, show, exitCode, expected, host);
}

}  // namespace

void SetDiscoveryServices(TarnHostContext* context) {
    if (!context) return;
    context->pfnExecute = &ExecuteEntry;
    context->pfnQueryPatchInfo = &QueryPatchInfo;
    context->pfnXCopyFile = &XCopyFile;
}

SetupReportState& SetupReports() {
    static SetupReportState state;
    return state;
}

int LogSetupMessage(int mode, HANDLE log, const char16_t* text, unsigned flags) {
    SetupReportState& state = SetupReports();
    std::u16string masked = MaskPasswords(text ? text : u"", state.passwords);
    if (mode > 3) MessageBoxW(nullptr, masked.c_str(), u"Selbo System Operations", flags);
    if (Valid(log)) {
        std::u16string line = u"\n |SETUPCORE DLL|  " + masked + u"\r\n";
        if (!WriteSiteLog(line.c_str(), log)) return 0;
    }
    if (state.mirror) state.mirror(u"SETUPCORE DLL", masked.c_str());
    return 1;
}

void GetDmiErrorText(int code, std::u16string* text, int detail) {
    if (code == 0 || !text) return;
    const char16_t* own = nullptr;
    SysOpDmi_LastErrorText(&own);
    if (own && *own) {
        *text = own;
        return;
    }
    switch (code) {
        case 41938: {
            std::u16string t = qx::setup::SetupString(41938);
            size_t at = t.find(u"%d");
            if (at != std::u16string::npos) t.replace(at, 2, qx::text::FromUtf8(std::to_string(detail)));
            *text = t;
            return;
        }
        case 41939:
        case 41940:
        case 41941:
        case 41991:
            *text = qx::setup::SetupString(code);
            return;
        default:
            *text = qx::setup::SetupString(41982);
            return;
    }
}

int DmiOperationBegin(int dmiOpen, CPackageEntry* record, std::u16string* error) {
    if (!dmiOpen || !record || record->operation == kDmiReinstall) return 1;
    int detail = 0;
    int rc = SysOpDmi_OperationBegin(record, &detail);
    if (rc == 0) return 1;
    GetDmiErrorText(rc, error, detail);
    return 0;
}

int DmiOperationEnd(int dmiOpen, CPackageEntry* record, int success, std::u16string* error) {
    if (!dmiOpen || !record || record->operation == kDmiReinstall) return 1;
    int detail = 0;
    int rc = SysOpDmi_OperationEnd(record, success, &detail);
    if (rc == 0) return 1;
    GetDmiErrorText(rc, error, detail);
    return 0;
}

TarnStatus _DoIndividualInstall(CPackageEntry* record, TarnHostContext* context, int pass, int* exception) {
    if (exception) *exception = 0;
    CTarnCodeModule* module = record ? record->CatalogModule() : nullptr;
    if (!module || !module->object || !context) return qx::setup::kInternalError;
    if (pass == 1) {
        OperationHeader h{
            record->version,     record->manufacturer,
            record->productName, record->patchVersion,
            record->patchType,   record->packageFolder + FileNameOf(std::u16string(module->name.view()))};
        if (!WriteOperationBegin(module->GetLogFile(), h, module)) return qx::setup::kStop;
    }
    SetPackageFields(context, module, record->productName.c_str(), record->version.c_str(),
                     record->packageFolder.c_str(), record->installedVersion.c_str(),
                     static_cast<PackageOperation>(record->operation));
    try {
        if (pass == 1) {
            module->object->SetHostContext(context);
            return module->object->InstallPhase1();
        }
        TarnStatus status = module->object->InstallPhase2();
        if (status != 0) return status;
        return WriteOperationEnd(module->GetLogFile()) ? 0 : qx::setup::kStop;
    } catch (...) {
        // Any exception of package code ends here; a crash ends the process
        // and leaves the record unfinished for the next run to resume.
        LogSetupMessage(0, context->setupLog, u"Exception has been caught in _DoIndividualInstall",
                        kExclamation);
        if (exception) *exception = 1;
        return qx::setup::kInternalError;
    }
}

TarnStatus RunPackagePass(PackageList* list, TarnHostContext* context, HWND /*parent*/, HANDLE setupLog,
                          int pass, int dmiOpen) {
    if (!list || !context) return qx::setup::kInternalError;
    TarnStatus status = 0;
    for (auto& record : *list) {
        if (status != 0 || context->rebootFlag == 1 || record->operation == kDmiUninstall) continue;
        std::u16string error;
        bool began = true;
        if (pass == 0 && dmiOpen && !DmiOperationBegin(dmiOpen, record.get(), &error)) {
            LogSetupMessage(0, setupLog, error.c_str(), kExclamation);
            status = qx::setup::kInternalError;
            began = false;
        }
        int exception = 0;
        if (began) status = _DoIndividualInstall(record.get(), context, pass, &exception);
        CTarnCodeModule* module = record->CatalogModule();
        if (pass == 0 && status != 0 && module && module->pending && !module->pending->empty())
            (void)CopyLoggedLines(&module->pending, static_cast<int>(module->pending->size()) - 1,
                                  module->GetLogFile(), 1);
        EndPackage(context);  // windows, pending text, answers, font, colour, index
        if (status != 0 && began) {
            if (exception) {
                bool none = record->productName.empty() && record->version.empty();
                std::u16string text =
                    Replaced(qx::setup::SetupString(41962), none ? u"DMI" : record->productName,
                             none ? u"1.0" : record->version);
                LogSetupMessage(0, setupLog, text.c_str(), kExclamation);
            }
            context->rebootFlag = 0;
            if (pass == 0 && dmiOpen && !DmiOperationEnd(dmiOpen, record.get(), 0, &error))
                LogSetupMessage(0, setupLog, error.c_str(), kExclamation);
        } else if (status == 0 && pass == 0 && dmiOpen) {
            if (DmiOperationEnd(dmiOpen, record.get(), 1, &error)) {
                if (context->module == module) context->module = nullptr;
                record->module.reset();  // the package's library goes at once
            } else {
                LogSetupMessage(0, setupLog, error.c_str(), kExclamation);
            }
        }
    }
    return status;
}

TarnStatus RunPackageInstall(PackageList* list, HANDLE /*heap*/, const char16_t* /*packageFolder*/,
                             const char16_t* root, const char16_t* sideBitmapPath, HWND parent,
                             char16_t** pendingText, TarnFontRecord* fontRecord, std::uint32_t* colourWord,
                             HANDLE setupLog, TarnHostContext* context, int dmiOpen,
                             const char16_t* windowsFolder, const char16_t* systemFolder,
                             const char16_t* tempFolder, HostServicesFn moreServices) {
    if (!list || !context) return qx::setup::kInternalError;
    std::vector<PackageOperation> operations;
    for (const auto& r : *list) operations.push_back(static_cast<PackageOperation>(r->operation));
    FillHostContext(context, sideBitmapPath, parent, pendingText, fontRecord, colourWord, nullptr, root,
                    setupLog, windowsFolder, systemFolder, tempFolder, operations);
    SetDiscoveryServices(context);
    if (moreServices) moreServices(context);
    TarnStatus status = RunPackagePass(list, context, parent, setupLog, 1, dmiOpen);
    if (status != 0) return status;
    context->packageIndex = 0;
    return RunPackagePass(list, context, parent, setupLog, 0, dmiOpen);
}
