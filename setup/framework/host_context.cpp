// FillHostContext, the per-package steps of the record, and the table of
// services with the entries still to come.
#include "setup/framework/host_context.h"

#include <cstring>

#include "platform/win/sys/system.h"
#include "setup/framework/progress_window.h"
#include "setup/framework/setup_utils.h"
#include "setup/framework/wait_dialog.h"

namespace {

// An entry whose command is not built in this host yet.
template <typename F>
struct Unbuilt;
template <typename... A>
struct Unbuilt<TarnStatus (*)(A...)> {
    static TarnStatus Call(A...) { return qx::setup::kInternalError; }
};

TarnStatus WaitEntry(int milliseconds, HWND parent) {
    return Wait(milliseconds, parent);
}

}  // namespace

void ResetTitleFont(TarnFontRecord* font) {
    if (!font) return;
    std::memset(font, 0, sizeof *font);
    font->lfHeight = 20;
    font->lfWeight = 700;
    const char16_t face[] = u"Arial";
    std::memcpy(font->lfFaceName, face, sizeof face);
}

void FillHostContext(TarnHostContext* c, const char16_t* sideBitmapPath, HWND parentWindow,
                     char16_t** pendingText, TarnFontRecord* fontRecord, std::uint32_t* colourWord,
                     void* /*unused*/, const char16_t* setupRoot, HANDLE setupLog,
                     const char16_t* windowsFolder, const char16_t* systemFolder, const char16_t* tempFolder,
                     const std::vector<PackageOperation>& operations) {
    // A package has no resources: it reads its user texts from the host's table.
    qx::setup::RegisterSetupStrings();
    c->pfnDrawListDialog = &Unbuilt<DrawListDialogFn>::Call;
    c->pfnDrawSwitchDialog = &Unbuilt<DrawSwitchDialogFn>::Call;
    c->pfnDrawTimeDialog = &Unbuilt<DrawTimeDialogFn>::Call;
    c->pfnRegDBSetKeyValue = &Unbuilt<RegDBSetKeyValueFn>::Call;
    c->pfnShowMsg = &ShowMsg;
    c->pfnSetProgress = &SetProgress;
    c->pfnSetTitle = &SetTitle;
    c->pfnDrawCompDialog = &Unbuilt<DrawCompDialogFn>::Call;
    c->pfnKWCopyFileList = &Unbuilt<KWCopyFileListFn>::Call;
    c->pfnDrawUserDialog = &Unbuilt<DrawUserDialogFn>::Call;
    c->pfnDrawQueryDialog = &Unbuilt<DrawQueryDialogFn>::Call;
    c->pfnDrawMsgDialog = &Unbuilt<DrawMsgDialogFn>::Call;
    c->pfnDrawGetPathDialog = &Unbuilt<DrawGetPathDialogFn>::Call;
    c->pfnDrawTextDialog = &Unbuilt<DrawTextDialogFn>::Call;
    c->pfnExecute = &Unbuilt<ExecuteFn>::Call;
    c->pfnCreateDirectory = &Unbuilt<CreateDirectoryFn>::Call;
    c->pfnKWCopyFile = &Unbuilt<KWCopyFileFn>::Call;
    c->pfnMessageBox = &Unbuilt<MessageBoxFn>::Call;
    c->pfnQueryCheckPoint = &QueryCheckPoint;
    c->pfnCheckPoint = &CheckPoint;
    c->pfnAddPMGroup = &Unbuilt<AddPMGroupFn>::Call;
    c->pfnAddPMItem = &Unbuilt<AddPMItemFn>::Call;
    c->pfnUnInstShutDown = &UnInstShutDown;
    c->pfnWait = &WaitEntry;
    c->pfnNoOpHostCall = &NoOpHostCall;
    c->pfnExecuteWithInputBlocked = &Unbuilt<ExecuteWithInputBlockedFn>::Call;
    c->pfnQueryPatchInfo = &Unbuilt<QueryPatchInfoFn>::Call;
    c->pfnCustomDialog = &Unbuilt<CustomDialogFn>::Call;
    c->pfnGetComponentCount = &GetComponentCount;
    c->pfnXCopyFile = &Unbuilt<XCopyFileFn>::Call;
    c->pfnKWCreateShortcut = &Unbuilt<KWCreateShortcutFn>::Call;
    c->rebootPrompt = CTarnText(u"");

    c->sideBitmapPath = sideBitmapPath;
    c->parentWindow = parentWindow;
    c->pendingText = pendingText;
    c->fontRecord = fontRecord;
    c->colourWord = colourWord;
    c->setupRoot = setupRoot;
    c->setupLog = setupLog;
    c->windowsFolder = windowsFolder;
    c->systemFolder = systemFolder;
    c->tempFolder = tempFolder;
    c->module = nullptr;
    c->messageWindow = nullptr;
    c->progressWindow = nullptr;
    c->rebootFlag = 0;
    c->packageFolder = nullptr;
    c->dialogList = nullptr;
    c->packageCount = 0;
    c->packageIndex = 0;
    c->packageVersion = nullptr;
    c->installedVersion = nullptr;
    c->componentName = nullptr;
    if (pendingText) *pendingText = nullptr;
    ResetTitleFont(fontRecord);
    if (colourWord) *colourWord = kDefaultTitleColour;
    for (PackageOperation op : operations)
        if (op != kOperationUninstall) ++c->packageCount;
}

void SetPackageFields(TarnHostContext* c, CTarnCodeModule* module, const char16_t* componentName,
                      const char16_t* packageVersion, const char16_t* packageFolder,
                      const char16_t* installedVersion, PackageOperation operation) {
    c->module = module;
    c->componentName = componentName;
    c->packageVersion = packageVersion;
    c->packageFolder = packageFolder;
    c->installedVersion =
        operation == kOperationUpgrade || operation == kOperationReinstall ? installedVersion : nullptr;
}

void EndPackage(TarnHostContext* c) {
    DestroyHostWindows(c);
    if (c->pendingText && *c->pendingText) {
        HeapFree(GetProcessHeap(), 0, *c->pendingText);
        *c->pendingText = nullptr;
        if (auto* d = dynamic_cast<qx::ui::CDialog*>(qx::ui::CWnd::FromHandle(c->parentWindow)))
            d->dirty = true;
    }
    delete c->dialogList;
    c->dialogList = nullptr;
    ResetTitleFont(c->fontRecord);
    if (c->colourWord) *c->colourWord = kDefaultTitleColour;
    c->packageFolder = nullptr;
    ++c->packageIndex;
}

TarnStatus SetTitle(const char16_t* /*title*/, TarnFontRecord* /*font*/, std::uint32_t* /*colour*/,
                    TarnHostContext* /*host*/) {
    return qx::setup::kOk;
}

TarnStatus NoOpHostCall(TarnHostContext* /*host*/) {
    return qx::setup::kOk;
}
