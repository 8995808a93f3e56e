// The uninstall hook runner and the services of its table.
#include "setup/shell/uninstall_hook.h"

#include "setup/discovery/execute.h"
#include "setup/framework/setup_utils.h"
#include "setup/framework/wait_dialog.h"
#include "setup/shell/input_block.h"
#include "setup/shell/program_groups.h"

namespace {

// The windows of the running hook; one uninstall runs at a time.
HWND g_parent = nullptr;
CProgressDlg* g_progress = nullptr;
HANDLE g_setup_log = INVALID_HANDLE_VALUE;

TarnStatus RunProgram(const char16_t* commandLine, const char16_t* workingFolder, std::uint32_t wait,
                      std::uint32_t show, int* exitCode, int* expectedExitCode) {
    return ExecuteProcess(commandLine, workingFolder, wait, show, g_parent, g_progress, nullptr, exitCode,
                          expectedExitCode);
}

TarnStatus WaitService(int milliseconds) {
    return Wait(milliseconds, g_parent);
}

TarnStatus DeleteGroupService(const char16_t* group) {
    return DeleteProgmanGroup(group);
}

TarnStatus DeleteItemService(const char16_t* group, const char16_t* item) {
    return DeleteProgmanItem(group, item);
}

TarnStatus DeleteRegistryTreeService(HKEY root, const char16_t* key) {
    return DeleteRegistryTree(root, key);
}

TarnStatus DeleteDirectoryTreeService(const char16_t* path) {
    return DeleteDirectoryTree(path);
}

void MessageBoxService(const char16_t* text, const char16_t* caption, std::uint32_t style,
                       std::uint32_t* answer) {
    int got = answer ? static_cast<int>(*answer) : 0;
    ShowSetupMessage(text, caption, style, &got, g_parent, g_setup_log);
    if (answer) *answer = static_cast<std::uint32_t>(got);
}

TarnStatus BlockedRunService(const char16_t* commandLine, const char16_t* workingFolder, int hook1, int hook2,
                             int hook3, int keepOwnerOrder) {
    return ExecuteWithInputBlocked(commandLine, workingFolder, hook1, hook2, hook3, keepOwnerOrder, g_parent,
                                   g_progress, nullptr);
}

}  // namespace

TarnStatus RunUninstallHook(HWND parent, CProgressDlg* progress, const char16_t* packageFolder,
                            const char16_t* rootFolder, const char16_t* packageVersion, HANDLE setupLog,
                            const char16_t* windowsFolder, const char16_t* systemFolder,
                            const char16_t* tempFolder, TarnUninstallHookFn hook) {
    g_progress = progress;
    g_parent = parent;
    g_setup_log = setupLog;
    UninstallServiceTable table{};
    table.packageFolder = packageFolder;
    table.rootFolder = rootFolder;
    table.windowsFolder = windowsFolder;
    table.systemFolder = systemFolder;
    table.tempFolder = tempFolder;
    table.packageVersion = packageVersion;
    table.pfnExecute = &RunProgram;
    table.pfnWait = &WaitService;
    table.pfnDeleteProgmanGroup = &DeleteGroupService;
    table.pfnDeleteProgmanItem = &DeleteItemService;
    table.pfnDeleteRegistryTree = &DeleteRegistryTreeService;
    table.pfnDeleteDirectoryTree = &DeleteDirectoryTreeService;
    table.pfnMessageBox = &MessageBoxService;
    table.pfnExecuteWithInputBlocked = &BlockedRunService;
    table.parentWindow = parent;
    return hook(&table);
}
