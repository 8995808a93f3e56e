// Running a package's uninstall hook: RunUninstallHook fills the service table
// (setup/shared/uninstall_services.h) and calls the hook. The table's window
// services need the parent window, the progress window and the setupcore log,
// which a plain function cannot be given: the runner keeps them in process-wide
// variables for the services of words 6, 7, 12 and 13.
//
// Thread-safety: one uninstall at a time, on the setup thread; the hook must
// call the services from that thread while it runs.
// Ownership: the runner borrows every argument for the length of the call.
#pragma once

#include "setup/framework/progress_window.h"
#include "setup/shared/uninstall_services.h"

// Stores "parent", "progress" and "setupLog" for the table's services, fills
// the table (word 14 = "parent": null in silent mode) and returns the hook's
// result unchanged, values outside the setup codes included. REQUIRES: "hook"
// is not null (the caller checks the package's hook).
TarnStatus RunUninstallHook(HWND parent, CProgressDlg* progress, const char16_t* packageFolder,
                            const char16_t* rootFolder, const char16_t* packageVersion, HANDLE setupLog,
                            const char16_t* windowsFolder, const char16_t* systemFolder,
                            const char16_t* tempFolder, TarnUninstallHookFn hook);
