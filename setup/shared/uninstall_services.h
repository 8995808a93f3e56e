// The table an uninstall hook of a package gets instead of a host record: the
// folders it needs and the host functions it may call, fifteen machine words.
// The host fills it on its stack for the length of one hook call; the package
// reads it through the pointer its hook receives. The order and the width of
// every word is the interface: DO NOT reorder, insert or widen.
//
// Thread-safety: the hook uses the table and its functions only on the thread
// that called it, and only while the call lasts.
// Ownership: every text belongs to the host; a hook keeps nothing.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/ui/ui.h"
#include "platform/win/registry.h"
#include "setup/shared/tarn_code.h"

// Word 6: runs a program as the host service Execute does (wait 0/1, show
// command; exit code and the expected one only with wait 1).
using UninstallRunProgramFn = TarnStatus (*)(const char16_t* commandLine, const char16_t* workingFolder,
                                             std::uint32_t wait, std::uint32_t show, int* exitCode,
                                             int* expectedExitCode);
// Word 7: waits "milliseconds" with the setup windows kept alive.
using UninstallWaitFn = TarnStatus (*)(int milliseconds);
// Word 8: deletes a program group. 0 or 41982.
using UninstallDeleteGroupFn = TarnStatus (*)(const char16_t* group);
// Word 9: deletes an item of a group. 0, 41936, 41909, 41980 or 41982.
using UninstallDeleteItemFn = TarnStatus (*)(const char16_t* group, const char16_t* item);
// Word 10: deletes a registry key with everything below it.
using UninstallDeleteRegistryTreeFn = TarnStatus (*)(HKEY root, const char16_t* key);
// Word 11: deletes a folder with everything in it.
using UninstallDeleteDirectoryTreeFn = TarnStatus (*)(const char16_t* path);
// Word 12: a message box (text, caption or null, MB_ style, answer out); in
// silent mode the message goes to setupcore.log and *answer is untouched.
using UninstallMessageBoxFn = void (*)(const char16_t* text, const char16_t* caption, std::uint32_t style,
                                       std::uint32_t* answer);
// Word 13: ExecuteWithInputBlocked's six arguments.
using UninstallBlockedRunFn = TarnStatus (*)(const char16_t* commandLine, const char16_t* workingFolder,
                                             int hook1, int hook2, int hook3, int keepOwnerOrder);

struct UninstallServiceTable {
    const char16_t* packageFolder;                          // 0
    const char16_t* rootFolder;                             // 1
    const char16_t* windowsFolder;                          // 2
    const char16_t* systemFolder;                           // 3
    const char16_t* tempFolder;                             // 4
    const char16_t* packageVersion;                         // 5
    UninstallRunProgramFn pfnExecute;                       // 6
    UninstallWaitFn pfnWait;                                // 7
    UninstallDeleteGroupFn pfnDeleteProgmanGroup;           // 8
    UninstallDeleteItemFn pfnDeleteProgmanItem;             // 9
    UninstallDeleteRegistryTreeFn pfnDeleteRegistryTree;    // 10
    UninstallDeleteDirectoryTreeFn pfnDeleteDirectoryTree;  // 11
    UninstallMessageBoxFn pfnMessageBox;                    // 12
    UninstallBlockedRunFn pfnExecuteWithInputBlocked;       // 13
    HWND parentWindow;                                      // 14: null in silent mode
};

#define QX_UNINSTALL_WORD(field) (offsetof(UninstallServiceTable, field) / sizeof(void*))
static_assert(sizeof(UninstallServiceTable) == 15 * sizeof(void*), "DO NOT CHANGE: the table is 15 words");
static_assert(QX_UNINSTALL_WORD(pfnExecute) == 6 && QX_UNINSTALL_WORD(pfnMessageBox) == 12);
static_assert(QX_UNINSTALL_WORD(parentWindow) == 14);
