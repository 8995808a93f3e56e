// The uninstall of a list of installed packages and of one package.
#include <string>
#include <vector>

#include "platform/text/text.h"
#include "platform/win/fs/files.h"
#include "platform/win/named_event.h"
#include "platform/win/sys/system.h"
#include "setup/discovery/package_run.h"
#include "setup/framework/setup_utils.h"
#include "setup/framework/site_log.h"
#include "setup/shell/uninstall_hook.h"
#include "setup/uninstall/running_tools.h"
#include "setup/uninstall/uninstall.h"

namespace {

using qx::setup::SetupString;

constexpr unsigned kExclamation = 48;
constexpr unsigned kInformation = 64;
constexpr int kUninstallingText = 1493;
constexpr int kUninstalledText = 1474;
constexpr int kNumberedText = 1519;
constexpr char16_t kPatchInfoKey[] = u"SOFTWARE\\Dravik\\Setup\\Patch Info";

bool Valid(HANDLE h) {
    return h != nullptr && h != INVALID_HANDLE_VALUE;
}

// "text" with its "%s" conversions filled in order.
std::u16string Filled(std::u16string text, std::u16string_view a, std::u16string_view b = {}) {
    size_t at = text.find(u"%s");
    if (at == std::u16string::npos) return text;
    text.replace(at, 2, a);
    // The second search starts behind the inserted text, so a "%s" that is part of the first
    // argument is not taken for the next conversion.
    at = text.find(u"%s", at + a.size());
    if (at != std::u16string::npos) text.replace(at, 2, b);
    return text;
}

// Text 1519 "%d: %s\n" with the next running number.
std::u16string Numbered(int* runningNumber, std::u16string_view text) {
    std::u16string t = SetupString(kNumberedText);
    size_t at = t.find(u"%d");
    // The number grows even if the text holds no "%d". With *runningNumber at 0 the first outcome
    // reads "1: ..." and the counter is left at 1.
    std::u16string n = qx::text::FormatInt(++*runningNumber);
    if (at != std::u16string::npos) t.replace(at, 2, n);
    return Filled(t, text);
}

// Takes off the line end that the numbered text brings, so that the summary can add exactly one CR
// LF per outcome. Text made of blanks only becomes empty.
std::u16string Trimmed(std::u16string t) {
    size_t end = t.find_last_not_of(u" \t\r\n");
    t.resize(end == std::u16string::npos ? 0 : end + 1);
    size_t start = t.find_first_not_of(u" \t\r\n");
    return start == std::u16string::npos ? std::u16string() : t.substr(start);
}

// Runs a hook of the package when it has one. Returns 0 or the hook's result.
TarnStatus RunHook(TarnUninstallHookFn hook, HWND parent, CProgressDlg* progress,
                   const char16_t* packageFolder, const char16_t* root, const char16_t* version,
                   HANDLE setupLog, const char16_t* windowsFolder, const char16_t* systemFolder,
                   const char16_t* tempFolder) {
    // A missing hook counts as success, so callers need not tell the two cases apart.
    if (!hook) return 0;
    return RunUninstallHook(parent, progress, packageFolder, root, version, setupLog, windowsFolder,
                            systemFolder, tempFolder, hook);
}

}  // namespace

TarnStatus UninstallPackage(std::vector<std::u16string>* undoList, CPackageEntry* record,
                            CProgressDlg* progress, HANDLE heap, const char16_t* packageFolder,
                            const char16_t* root, HWND parent, int* rebootNeeded, int dmiOpen,
                            HANDLE setupLog, const char16_t* windowsFolder, const char16_t* systemFolder,
                            const char16_t* tempFolder, std::u16string* outcome, int* runningNumber,
                            int hooksCount) {
    CInstalledTarnCodeModule* module = record ? record->InstalledModule() : nullptr;
    // These pointers are used below without another check. The parent and the progress window may
    // be null and are tested at each use.
    if (!module || !undoList || !outcome || !runningNumber) return qx::setup::kInternalError;
    int mode = SetupReports().mode;
    std::u16string app = record->productName + u" " + record->version;
    CTarnText uninstallLog;
    module->GetUninstallLogPath(&uninstallLog);
    // CREATE_ALWAYS empties the log of an earlier try. A log that cannot be created does not stop
    // the uninstall; it only changes the outcome text further down.
    HANDLE ulog = CreateFileW(uninstallLog.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                              CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (progress) progress->SetStatus(0, Filled(SetupString(kUninstallingText), app).c_str());
    std::u16string error;
    // A failure to tell the inventory is logged and the uninstall goes on.
    if (!DmiOperationBegin(dmiOpen, record, &error))
        LogSetupMessage(mode, setupLog, error.c_str(), kExclamation);

    int notAllUndone = 0;
    TarnStatus failure = 0;
    // For a non-removable package both hooks and the replay are passed over. It then reaches the
    // common end with notAllUndone still 0 and is reported as uninstalled.
    if (record->patchType != kNonRemovable) {
        CTarnCodeBase* object = module->GetObject();
        // Taken before the loop shrinks the list, so the percentage has a fixed base: four lines
        // give 25, 50, 75 and 100.
        size_t lineCount = std::max<size_t>(undoList->size(), 1);
        const char16_t* version = record->version.c_str();
        TarnStatus hook = RunHook(object ? object->uninstallPhase1 : nullptr, parent, progress, packageFolder,
                                  root, version, setupLog, windowsFolder, systemFolder, tempFolder);
        // A hook's failure stops the package only when hooksCount is 1; with another count its
        // result is dropped and the work goes on. The same rule holds for the lines and for the
        // second hook.
        if (hook != 0 && hooksCount == 1) failure = hook;
        if (failure == 0) {
            size_t done = 0;
            // A line that fails does not end the loop. The remaining lines are still tried, and
            // notAllUndone tells afterwards that something was left.
            while (!undoList->empty()) {
                ReplayUninstallLog(undoList->front().c_str(), ulog, &notAllUndone, rebootNeeded, version,
                                   heap);
                undoList->erase(undoList->begin());
                ++done;
                if (progress) progress->SetPercent(static_cast<int>(done * 100 / lineCount));
                // The replay runs on the thread that owns the windows, so messages are pumped
                // after each line to keep them painted and responsive.
                PumpMessages(parent);
                if (progress) PumpMessages(progress->GetSafeHwnd());
            }
            // Tested only after the whole list was replayed. A failure here also keeps the second
            // hook from running.
            if (notAllUndone && hooksCount == 1) failure = qx::setup::kInternalError;
        }
        if (failure == 0) {
            hook = RunHook(object ? object->uninstallPhase2 : nullptr, parent, progress, packageFolder, root,
                           version, setupLog, windowsFolder, systemFolder, tempFolder);
            if (hook != 0 && hooksCount == 1) failure = hook;
        }
        // Leaving here passes by BackUpLog, so the site history log keeps its name and can be read
        // by another try. The text names the uninstall log only if lines were left; when a hook
        // failed with every line undone or none tried, 41977 is used.
        if (failure != 0) {
            PumpMessages(parent);
            *outcome =
                Numbered(runningNumber, notAllUndone ? Filled(SetupString(41964), app, uninstallLog.view())
                                                     : Filled(SetupString(41977), app));
            if (Valid(ulog)) CloseHandle(ulog);
            return failure;
        }
    }
    PumpMessages(parent);
    if (!DmiOperationEnd(dmiOpen, record, 1, &error))
        LogSetupMessage(mode, setupLog, error.c_str(), kExclamation);
    // notAllUndone can be set here only when hooksCount is not 1, since otherwise the failure path
    // above has returned. The result is still 0 then, and only the text tells of the lines left.
    // Without a valid uninstall log 41965 is used, which is not given its path.
    if (!notAllUndone)
        *outcome = Numbered(runningNumber, Filled(SetupString(kUninstalledText), app));
    else if (!Valid(ulog))
        *outcome = Numbered(runningNumber, Filled(SetupString(41965), app));
    else
        *outcome = Numbered(runningNumber, Filled(SetupString(41964), app, uninstallLog.view()));
    // The log is closed only after the outcome was chosen, because that choice tests the handle.
    if (Valid(ulog)) CloseHandle(ulog);
    CTarnText backupError;
    module->BackUpLog(&backupError);
    if (!backupError.view().empty() && parent) {
        // The backup error takes the place of the outcome and reuses its number: a counter of 3
        // goes back to 2, and Numbered raises it to 3 again. The package still counts as
        // uninstalled.
        --*runningNumber;
        *outcome = Numbered(runningNumber, backupError.view());
    }
    return 0;
}

std::unique_ptr<CProgressDlg> OpenUninstallProgress(HWND parent) {
    if (!parent) return nullptr;
    auto progress = std::make_unique<CProgressDlg>(qx::ui::CWnd::FromHandle(parent));
    if (!progress->Create()) return nullptr;
    progress->EnableDlgItem(2, false);  // an uninstall is not cancelled half-way
    return progress;
}

TarnStatus UninstallListedPackage(CPackageEntry* record, CProgressDlg* progress, HANDLE heap,
                                  const char16_t* packageFolder, const char16_t* root, HWND parent,
                                  int* rebootNeeded, int dmiOpen, HANDLE setupLog,
                                  const char16_t* windowsFolder, const char16_t* systemFolder,
                                  const char16_t* tempFolder, int deleteRecord, int hooksCount,
                                  const UninstallDriverPolicy& policy, std::u16string* summary,
                                  int* runningNumber, bool* skipped) {
    // Cleared before the first return, so the caller never reads an old value.
    if (skipped) *skipped = false;
    if (!record || !summary || !runningNumber) return qx::setup::kInternalError;
    // Calling an empty std::function throws, so a policy without a report target drops the text
    // here.
    auto report = [&policy](const std::u16string& text) {
        if (policy.report) policy.report(text);
    };
    CInstalledTarnCodeModule* module = record->InstalledModule();
    std::u16string app = record->productName + u" " + record->version;
    char16_t* text = nullptr;
    bool readable = false;
    // The handle is rewound because its position may be anywhere after earlier use. A null module
    // is caught first, before its log is asked for.
    if (!module || SetFilePointer(module->GetLogFile(), 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER) {
        report(Filled(SetupString(41989), app));
    } else if (!ReadLogText(&text, module->GetLogFile(), 0, heap)) {
        report(Filled(SetupString(41988), app));
    } else {
        // A log that can be read but has no operation start leaves readable false and is skipped
        // like an unreadable one.
        readable = text != nullptr && std::u16string_view(text).find(kOperationBegin) != std::u16string::npos;
    }
    // A skip returns 0, the same as a success, so *skipped is the only sign that nothing was
    // undone. The module is left in place.
    if (!readable) {
        if (text) HeapFree(heap, 0, text);
        if (skipped) *skipped = true;
        return 0;
    }
    // The undo list holds its own strings, so the heap text can be freed at once.
    std::vector<std::u16string> undo = BuildUndoList(text);
    HeapFree(heap, 0, text);
    std::u16string outcome;
    TarnStatus status = 0;
    int reboot = 0;
    std::u16string running, error;
    // Without the check both the code and the list of running tools stay empty, which leads
    // straight to UninstallPackage.
    qx::setup::Code check = policy.checkRunningTools ? FindRunningTools(&running, &error) : 0;
    if (check != 0) {
        outcome = Numbered(runningNumber, u"Unable to detect running tools: " + error);
        status = qx::setup::kInternalError;
    } else if (!running.empty()) {
        outcome = Numbered(runningNumber, u"Setup detected the following tools are running: " + running);
        status = qx::setup::kInternalError;
    } else {
        status = UninstallPackage(&undo, record, progress, heap, packageFolder, root, parent, &reboot,
                                  dmiOpen, setupLog, windowsFolder, systemFolder, tempFolder, &outcome,
                                  runningNumber, hooksCount);
        // The restart request goes through a local flag, so it reaches the caller only from a
        // package that succeeded.
        if (status == 0 && reboot && rebootNeeded) *rebootNeeded = 1;
    }
    *summary += Trimmed(outcome) + u"\r\n";
    bool dropBackup = false;
    // An empty patch version means there is no patch record to delete. deleteRecord 1 deletes it
    // in any case; otherwise it goes only if the package did not back up its whole folder.
    if (status == 0 && !record->patchVersion.empty() &&
        (deleteRecord == 1 || record->backupWholeFolder == 0)) {
        // For manufacturer Dravik, product "PEP: fix1" and version 5.1 the last key part is
        // "$Dravik$PEP: fix1$5.1$". The tests build the same name, so both must change together.
        std::u16string key = std::u16string(kPatchInfoKey) + u"\\$" + record->manufacturer + u"$" +
                             record->productName + u"$" + record->version + u"$";
        (void)DeleteRegistryTree(HKEY_LOCAL_MACHINE, key.c_str());
        dropBackup = true;
    }
    if (status != 0) return status;
    // The path is copied first because the reset destroys the module that holds it. The folder is
    // deleted only once the module is gone.
    std::u16string backupFolder = module->backupFolder.c_str();
    record->module.reset();
    if (dropBackup) (void)DeleteDirectoryTree(backupFolder.c_str());
    return 0;
}

TarnStatus UninstallPackages(PackageList* list, HANDLE heap, const char16_t* packageFolder,
                             const char16_t* root, HWND parent, int* rebootNeeded, int dmiOpen,
                             HANDLE setupLog, const char16_t* windowsFolder, const char16_t* systemFolder,
                             const char16_t* tempFolder, int deleteRecord, int hooksCount, int mode,
                             std::vector<std::u16string>* skipped) {
    // Cleared once for the run, since the per-package function only ever sets it; a later package
    // cannot take back an earlier request.
    if (rebootNeeded) *rebootNeeded = 0;
    if (!list || list->empty()) return 0;
    std::unique_ptr<CProgressDlg> progress = OpenUninstallProgress(parent);
    UninstallDriverPolicy policy;
    policy.checkRunningTools = mode < 4;
    policy.report = [mode, setupLog](const std::u16string& text) {
        LogSetupMessage(mode, setupLog, text.c_str(), kExclamation);
    };
    TarnStatus result = 0;
    int runningNumber = 0;
    std::u16string summary;
    while (!list->empty()) {
        // Taking the record off the list makes this pass its owner, so it is destroyed when the
        // pass ends, also after a skip or a failure. That is how the list is emptied even though
        // the uninstalling has stopped.
        std::unique_ptr<CPackageEntry> record = std::move(list->front());
        list->erase(list->begin());
        if (result != 0) continue;  // after a failure nothing more is undone
        bool skippedRecord = false;
        const TarnStatus status = UninstallListedPackage(
            record.get(), progress.get(), heap, packageFolder, root, parent, rebootNeeded, dmiOpen, setupLog,
            windowsFolder, systemFolder, tempFolder, deleteRecord, hooksCount, policy, &summary,
            &runningNumber, &skippedRecord);
        // Must be tested before the status: a skipped record also returns 0 and would otherwise
        // pass for an uninstalled one.
        if (skippedRecord) {
            if (skipped) skipped->push_back(record->productName);
            continue;  // the record goes with its module
        }
        if (status != 0) {
            result = status;
            continue;
        }
        // UninstallListedPackage does not touch the component pointer, so it is cleared here
        // before the record is destroyed.
        record->component = nullptr;
    }
    if (progress) progress->DestroyWindow();
    // The counter stays 0 when every record was skipped or the list ended without an outcome, and
    // then no empty summary is shown. After a failure the summary still holds the packages done
    // before it.
    if (runningNumber > 0) LogSetupMessage(mode, setupLog, summary.c_str(), kInformation);
    return result;
}
