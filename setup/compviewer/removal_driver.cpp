// The component viewer's removal of PEPs: plan question, removal driver,
// registry step and restart.
#include "setup/compviewer/package_removal.h"

#include <memory>

#include "platform/text/text.h"
#include "platform/win/library.h"
#include "platform/win/process/command_line.h"
#include "platform/win/registry.h"
#include "platform/win/sys/system.h"
#include "setup/compviewer/service_states.h"
#include "setup/discovery/execute.h"
#include "setup/framework/list_dialogs.h"
#include "setup/framework/setup_codes.h"
#include "setup/framework/wait_dialog.h"
#include "setup/uninstall/uninstall.h"

namespace {

using qx::setup::SetupString;

constexpr int kPlanLineText = 1523;
constexpr int kPlanHeadingText = 1527;
constexpr int kPlanQuestionText = 1530;
constexpr int kNoActionText = 1524;
constexpr int kInstallSummaryText = 1556;
constexpr int kUninstallSummaryText = 1557;
constexpr int kRebootQuestionText = 1495;
constexpr int kRebootLaterText = 1508;
constexpr int kRegistryErrorText = 1510;
constexpr int kShutdownFailedText = 41963;
constexpr int kActionListYes = 1;
// Prefix of a PEP's product text, which the id follows.
constexpr std::size_t kPepPrefixChars = 5;

std::u16string TitleOf(HWND owner) {
    qx::ui::CWnd* w = owner ? qx::ui::CWnd::FromHandle(owner) : nullptr;
    return w ? w->GetWindowTextW() : std::u16string();
}

// Text 1523 filled with the running number and the record's operation,
// product and version.
std::u16string PlanLine(int number, const CPackageEntry& r) {
    std::u16string t = SetupString(kPlanLineText);
    if (size_t at = t.find(u"%d"); at != std::u16string::npos) t.replace(at, 2, qx::text::FormatInt(number));
    size_t at = 0;
    for (std::u16string_view a : {std::u16string_view(OperationName(r.operation)),
                                  std::u16string_view(r.productName), std::u16string_view(r.version)}) {
        at = t.find(u"%s", at);
        if (at == std::u16string::npos) break;
        t.replace(at, 2, a);
        at += a.size();
    }
    return t;
}

// Reads the product code of "id" through the installer support library's
// reader at "keyPath". Returns true with *code (the text up to its terminator).
bool ReadProductCode(RegValueReader reader, const std::u16string& keyPath, const std::u16string& id,
                     std::u16string* code) {
    BYTE buffer[kProductCodeBytes + 2] = {};
    DWORD type = REG_SZ, size = kProductCodeBytes;
    if (reader(HKEY_LOCAL_MACHINE, keyPath.c_str(), id.c_str(), &type, buffer, &size) != 0) return false;
    size = std::min(size, kProductCodeBytes);
    code->clear();
    for (DWORD i = 0; i + 1 < size; i += 2) {
        const char16_t c = static_cast<char16_t>(buffer[i] | buffer[i + 1] << 8);
        if (c == 0) break;
        *code += c;
    }
    return true;
}

// The first component named kServerProduct among the components of every
// dependency of "component", or null.
CSWComponent* ServerProductOf(CSWComponent* component) {
    for (CSWDependency* d : component->DependencyList()) {
        if (!d) continue;
        for (CSWComponent* c = d->GetFirstComponent(); c; c = d->GetNextComponent())
            if (qx::text::EqualsNoCase(c->Product(), kServerProduct)) return c;
    }
    return nullptr;
}

// Removes the installer product of one PEP when its code is registered.
void RemoveInstallerProduct(const CPackageEntry& record, const char16_t* programDir, RegValueReader reader,
                            HWND owner, const char16_t* caption) {
    const std::u16string id = PepId(record);
    std::u16string code;
    if (!IsPepId(id)) {
        // The id names the registry key and the log file: a text that is not a
        // plain name goes into neither.
        const std::u16string text =
            u"The PEP \"" + record.productName + u"\" has no plain id; its installer product is not removed.";
        MessageBoxW(owner, text.c_str(), caption, MB_OK | MB_ICONEXCLAMATION);
        return;
    }
    if (!ReadProductCode(reader, std::u16string(kPepProductCodeKey) + id, id, &code) &&
        !ReadProductCode(reader, kPepProductCodeKey, id, &code))
        return;  // never installed through the installer
    if (!IsProductCode(code)) {
        const std::u16string text =
            u"The installer product code of PEP \"" + id +
            u"\" is not of the form {8-4-4-4-12}; its installer product is not removed.";
        MessageBoxW(owner, text.c_str(), caption, MB_OK | MB_ICONEXCLAMATION);
        return;
    }
    std::u16string line;
    for (const std::u16string& w : MsiUninstallWords(code, id)) {
        if (!line.empty()) line += u' ';
        line += qx::win::process::QuoteArgument(w);
    }
    // The program folder is the installer's working folder when it is a drive
    // path; a viewer started from outside the drive map has none, and the
    // installer then runs in the current folder rather than not at all.
    const bool drivePath = programDir && programDir[0] && programDir[1] == u':';
    // The installer's own result does not change what the viewer does next.
    (void)ExecuteProcess(line.c_str(), drivePath ? programDir : nullptr, 1, SW_HIDE, owner, nullptr, nullptr,
                         nullptr, nullptr);
}

}  // namespace

int ConfirmActionList(const CandidateList& candidates, HWND owner) {
    std::u16string lines;
    int number = 0;
    for (const CPackageEntry* r : candidates)
        if (r) lines += PlanLine(++number, *r);
    const std::u16string caption = TitleOf(owner);
    if (number == 0) {
        MessageBoxW(owner, SetupString(kNoActionText).c_str(), caption.c_str(), MB_OK);
        return kPlanStop;
    }
    qx::ui::CWnd* parent = owner ? qx::ui::CWnd::FromHandle(owner) : nullptr;
    CActionListDlg dlg(parent, SetupString(kPlanHeadingText), lines, SetupString(kPlanQuestionText));
    return dlg.DoModal() == kActionListYes ? kPlanGoOn : kPlanStop;
}

TarnStatus RemovePackages(CandidateList* list, HANDLE heap, const char16_t* programDir, const char16_t* root,
                          HWND owner, int* rebootNeeded, int replayOption1, HANDLE logFile,
                          const char16_t* windowsDir, const char16_t* systemDir, const char16_t* tempDir,
                          int summaryKind, int deletePatchInfo, int replayOption2) {
    if (rebootNeeded) *rebootNeeded = 0;
    if (!list || list->empty()) return 0;
    const std::u16string caption = TitleOf(owner);
    const std::size_t count = list->size();
    DisableServicesForRemoval(count);
    std::unique_ptr<CProgressDlg> progress = OpenUninstallProgress(owner);
    UninstallDriverPolicy policy;
    policy.checkRunningTools = false;
    policy.report = [owner, &caption](const std::u16string& text) {
        MessageBoxW(owner, text.c_str(), caption.c_str(), MB_OK | MB_ICONEXCLAMATION);
    };
    int reboot = 0;
    TarnStatus result = 0;
    int runningNumber = 0;
    std::u16string summary;
    while (!list->empty()) {
        CPackageEntry* record = list->front();
        list->erase(list->begin());
        if (result != 0 || !record) continue;  // after a failure nothing more is undone
        bool skipped = false;
        const TarnStatus status =
            UninstallListedPackage(record, progress.get(), heap, programDir, root, owner, &reboot,
                                   replayOption1, logFile, windowsDir, systemDir, tempDir, deletePatchInfo,
                                   replayOption2, policy, &summary, &runningNumber, &skipped);
        // The item loses its link: it can no longer be removed from this view.
        if (record->component) record->component->SetUserData(nullptr);
        if (status != 0) result = status;
    }
    if (progress) progress->DestroyWindow();
    RestoreServicesAfterRemoval(count, reboot, owner, caption.c_str());
    if (runningNumber > 0) {
        qx::ui::CWnd* parent = owner ? qx::ui::CWnd::FromHandle(owner) : nullptr;
        CReportListDlg dlg(
            parent, SetupString(summaryKind == 1 ? kInstallSummaryText : kUninstallSummaryText), summary);
        dlg.DoModal();
    }
    if (rebootNeeded) *rebootNeeded = reboot;
    return result;
}

int RebootSystem(DWORD platformId) {
    if (platformId == 1) return ShutdownThreadProc(nullptr) ? 1 : 0;
    // The restart asked at once, applications closed without asking.
    return ExitWindowsEx(EWX_REBOOT | EWX_FORCE, 0) ? 1 : 0;
}

int AskForReboot(HWND owner, const char16_t* caption) {
    if (MessageBoxW(owner, SetupString(kRebootQuestionText).c_str(), caption, MB_OKCANCEL) == IDOK) return 1;
    MessageBoxW(owner, SetupString(kRebootLaterText).c_str(), caption, MB_OK);
    return 0;
}

int RebootAfterRemoval(DWORD platformId, HWND owner, const char16_t* caption) {
    const int started = RebootSystem(platformId);
    if (started != 1) MessageBoxW(owner, SetupString(kShutdownFailedText).c_str(), caption, MB_OK);
    return started;
}

std::u16string PepId(const CPackageEntry& record) {
    if (record.productName.size() <= kPepPrefixChars) return {};
    return record.productName.substr(kPepPrefixChars);
}

std::vector<std::u16string> MsiUninstallWords(std::u16string_view productCode, std::u16string_view pepId) {
    return {u"MsiExec.exe",
            u"/x",
            std::u16string(productCode),
            u"/norestart",
            u"/qn",
            u"/log",
            std::u16string(kInstallerLogFolder) + std::u16string(pepId) + u"_uninst.log",
            u"REMOVE=ALL"};
}

int RebuildPepRegistry(const CandidateList& removed, CDmiSession* session, const char16_t* programDir,
                       RegValueReader reader, HWND owner, const char16_t* caption) {
    int flag = RegDeleteKeyRecursive(HKEY_LOCAL_MACHINE, kPepVersionKey) ? 1 : 0;
    if (flag == 1) {
        for (const CPackageEntry* record : removed) {
            if (!record || record->productName.empty()) continue;
            flag = 0;
            if (!record->component) break;
            CSWComponent* server = ServerProductOf(record->component);
            if (!server) break;
            if (SysOpDmi_WritePepRecord(server->Manufacturer().c_str(), server->Product().c_str(),
                                        server->VersionString().c_str(), kPepVersionKey, session, 0) == 0)
                break;
            flag = 1;
            RemoveInstallerProduct(*record, programDir, reader, owner, caption);
        }
    }
    if (flag == 0)
        MessageBoxW(owner, SetupString(kRegistryErrorText).c_str(), caption, MB_OK | MB_ICONASTERISK);
    return flag;
}

int RunPepRegistryStep(const CandidateList& removed, CDmiSession* session, const char16_t* programDir,
                       HWND owner, const char16_t* caption) {
    HMODULE helper = LoadLibraryW(u"iandchelper.dll");
    if (!helper) return 0;
    auto reader = reinterpret_cast<RegValueReader>(GetProcAddress(helper, "QXSI_GetRegValue"));
    if (!reader) {
        FreeLibrary(helper);
        return 0;
    }
    (void)RebuildPepRegistry(removed, session, programDir, reader, owner, caption);
    FreeLibrary(helper);
    return 1;
}
