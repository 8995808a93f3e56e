// The binary interface between the setup host and a package library: the
// package object's base class CTarnCodeBase, the host record TarnHostContext
// with the table of host services, the records the services take, and the one
// export KWTarnCodeEntryPoint. The host, the component viewer and every package
// library are built from this header with the same compiler; the order and the
// width of every member below is the interface. DO NOT reorder, insert or
// widen: add package-only state in derived classes after the base.
//
// Thread-safety: none; the host calls a package, and the package the host, on
// the host's one setup thread.
// Ownership: the host owns the package object (deleted through its virtual
// destructor before the library is freed) and the host record; the object keeps
// only a pointer to the record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/ui/ui.h"
#include "platform/win/registry.h"
#include "platform/win/win_types.h"
#include "setup/shared/tarn_text.h"

// Marks the export of a package library; everything else stays hidden.
#ifndef QX_EXPORT
#define QX_EXPORT __attribute__((visibility("default")))
#endif

struct TarnHostContext;
class CTarnCodeModule;  // the host's module record of the running package
class CProgressDlg;     // the host's progress window
class CShowMsgDlg;      // the host's message window
struct UninstallServiceTable;

using TarnStatus = std::uint32_t;  // 0, or a setup code 41900..41999

// A title font laid out as the platform's LOGFONTW: 92 bytes.
struct TarnFontRecord {
    std::int32_t lfHeight;
    std::int32_t lfWidth;
    std::int32_t lfEscapement;
    std::int32_t lfOrientation;
    std::int32_t lfWeight;
    std::uint8_t lfItalic;
    std::uint8_t lfUnderline;
    std::uint8_t lfStrikeOut;
    std::uint8_t lfCharSet;
    std::uint8_t lfOutPrecision;
    std::uint8_t lfClipPrecision;
    std::uint8_t lfQuality;
    std::uint8_t lfPitchAndFamily;
    char16_t lfFaceName[32];
};
static_assert(sizeof(TarnFontRecord) == 92, "DO NOT CHANGE: the font record is a LOGFONTW");
static_assert(offsetof(TarnFontRecord, lfFaceName) == 28);

// The shortcut a package asks for. dwMask says which optional fields apply.
inline constexpr std::uint32_t kLinkDescription = 0x01;
inline constexpr std::uint32_t kLinkArguments = 0x02;
inline constexpr std::uint32_t kLinkIcon = 0x04;
inline constexpr std::uint32_t kLinkWorkingDirectory = 0x08;
inline constexpr std::uint32_t kLinkHotKey = 0x10;
inline constexpr std::uint32_t kLinkShowCommand = 0x20;
inline constexpr std::uint32_t kLinkAllOptions = 0x3F;

struct TarnLinkData {
    const char16_t* pszPathname;  // the file the shortcut opens; never empty
    std::uint32_t dwMask;
    const char16_t* pszDescription;
    const char16_t* pszArguments;
    const char16_t* pszIconPath;
    std::uint32_t nIconIndex;
    const char16_t* pszWorkingDirectory;
    std::uint32_t nShowCommand;
    std::uint16_t wHotKey;  // virtual key low byte, modifiers high byte
};

// The message box that the dialog commands hand to a package's validators:
// (text, caption or null, MB_ flags, answer out).
using TarnMessageBoxFn = void (*)(const char16_t* text, const char16_t* caption, std::uint32_t flags,
                                  std::uint32_t* answer);
// Validators return 1 to accept the entry. packageFolder may be null.
using TarnCompValidatorFn = int (*)(const char16_t* folder, const char16_t* packageFolder, int requiredBytes,
                                    TarnMessageBoxFn messageBox);
using TarnPathValidatorFn = int (*)(const char16_t* folder, const char16_t* packageFolder,
                                    TarnMessageBoxFn messageBox);
using TarnTextValidatorFn = int (*)(const char16_t* text, const char16_t* packageFolder,
                                    TarnMessageBoxFn messageBox);
// An uninstall hook of the package (run without a host record).
using TarnUninstallHookFn = TarnStatus (*)(UninstallServiceTable* services);

// The host services, in table order. Each takes the package's arguments, then
// what its wrapper adds (mostly the host record).
using TarnHost = TarnHostContext;
using DrawListDialogFn = TarnStatus (*)(char16_t* items, std::uint32_t count, int exact, int multiple,
                                        const char16_t* title, const char16_t* label,
                                        const char16_t* description, std::uint32_t helpContext,
                                        const char16_t* helpFile, int backEnabled, TarnHost* host);
using DrawSwitchDialogFn = TarnStatus (*)(const char16_t* title, const char16_t* prompt,
                                          const char16_t* nameLabel, const char16_t* addressLabel,
                                          const char16_t* typeLabel, const char16_t* numberLabel,
                                          const char16_t* initialName, const char16_t* initialAddress,
                                          const char16_t* initialType, std::uint32_t initialNumber,
                                          char16_t* nameOut, char16_t* addressOut, char16_t* types,
                                          std::uint32_t* numberOut, int helpContext, const char16_t* helpFile,
                                          int backEnabled, TarnHost* host);
using DrawTimeDialogFn = TarnStatus (*)(std::uint32_t* when, std::uint32_t* month, std::uint32_t* day,
                                        std::uint32_t* hour, std::uint32_t* minute, std::uint32_t* second,
                                        const char16_t* title, int nowAllowed, const char16_t* prompt,
                                        int helpContext, const char16_t* helpFile, int backEnabled,
                                        TarnHost* host);
using RegDBSetKeyValueFn = TarnStatus (*)(HKEY root, const char16_t* key, const char16_t* valueName,
                                          std::uint32_t type, const std::uint8_t* data, std::uint32_t size,
                                          TarnHost* host);
using ShowMsgFn = TarnStatus (*)(const char16_t* text, int show, TarnHost* host);
using SetProgressFn = TarnStatus (*)(int percent, const char16_t* text, TarnHost* host);
using SetTitleFn = TarnStatus (*)(const char16_t* title, TarnFontRecord* font, std::uint32_t* colour,
                                  TarnHost* host);
using DrawCompDialogFn = TarnStatus (*)(const char16_t* components, char16_t* groups, char16_t* folder,
                                        int maxFolderLength, int baseSize, const char16_t* fixedSubfolder,
                                        TarnCompValidatorFn validator, std::uint32_t helpContext,
                                        const char16_t* helpFile, int backEnabled, TarnHost* host);
using KWCopyFileListFn = TarnStatus (*)(const char16_t* listFiles, const char16_t* sourceDir,
                                        const char16_t* destDir, int progressEnd, std::uint32_t flags,
                                        char16_t* mismatch, std::uint32_t* mismatchCapacity, TarnHost* host);
using DrawUserDialogFn = TarnStatus (*)(const char16_t* initialName, const char16_t* initialCompany,
                                        char16_t* nameOut, char16_t* companyOut, std::uint32_t nameLimit,
                                        std::uint32_t companyLimit, int helpContext, const char16_t* helpFile,
                                        int backEnabled, TarnHost* host);
using DrawQueryDialogFn = TarnStatus (*)(const char16_t* title, const char16_t* prompt, char16_t* choices,
                                         const char16_t* descriptions, const char16_t* initialChoice,
                                         int helpContext, const char16_t* helpFile, int backEnabled,
                                         TarnHost* host);
using DrawMsgDialogFn = TarnStatus (*)(const char16_t* title, const char16_t* description,
                                       const char16_t* label, const char16_t* message,
                                       std::uint32_t helpContext, const char16_t* helpFile, int backEnabled,
                                       TarnHost* host);
using DrawGetPathDialogFn = TarnStatus (*)(const char16_t* caption, const char16_t* text1,
                                           const char16_t* text2, const char16_t* text3, char16_t* folder,
                                           std::uint32_t maxLength, const char16_t* fixedSubfolder,
                                           TarnPathValidatorFn validator, std::uint32_t helpContext,
                                           const char16_t* helpFile, int backEnabled, TarnHost* host);
using DrawTextDialogFn = TarnStatus (*)(const char16_t* title, const char16_t* prompt, const char16_t* label,
                                        const char16_t* initialText, std::uint32_t lengthLimit,
                                        char16_t* textOut, TarnTextValidatorFn validator, int helpContext,
                                        const char16_t* helpFile, int backEnabled, TarnHost* host);
using ExecuteFn = TarnStatus (*)(const char16_t* commandLine, const char16_t* workingFolder,
                                 std::uint32_t wait, std::uint32_t show, int* exitCode, int* expectedExitCode,
                                 TarnHost* host);
using CreateDirectoryFn = TarnStatus (*)(const char16_t* path, TarnHost* host);
using KWCopyFileFn = TarnStatus (*)(const char16_t* source, const char16_t* target, TarnHost* host);
using MessageBoxFn = TarnStatus (*)(const char16_t* text, const char16_t* caption, std::uint32_t style,
                                    std::uint32_t* answer, int mode, TarnHost* host);
using CheckPointFn = TarnStatus (*)(int number, TarnHost* host);  // also QueryCheckPoint
using AddPMGroupFn = TarnStatus (*)(const char16_t* group, TarnHost* host);
using AddPMItemFn = TarnStatus (*)(const char16_t* group, const char16_t* commandLine, const char16_t* item,
                                   const char16_t* iconFile, std::uint16_t iconIndex, TarnHost* host);
using HostOnlyFn = TarnStatus (*)(TarnHost* host);  // UnInstShutDown, NoOpHostCall
using WaitFn = TarnStatus (*)(int milliseconds, HWND parentWindow);
using ExecuteWithInputBlockedFn = TarnStatus (*)(const char16_t* commandLine, const char16_t* workingFolder,
                                                 int hook1, int hook2, int hook3, int keepOwnerOrder,
                                                 HWND parentWindow, CProgressDlg* progressWindow,
                                                 CShowMsgDlg* messageWindow);
using QueryPatchInfoFn = TarnStatus (*)(const char16_t* manufacturer, const char16_t* product,
                                        const char16_t* version, const char16_t* patchType);
using CustomDialogFn = TarnStatus (*)(int number, char16_t* answer, int size, TarnHost* host);
using GetComponentCountFn = TarnStatus (*)(int* count, int* index, TarnHost* host);
using XCopyFileFn = TarnStatus (*)(const char16_t* sourceFolder, const char16_t* targetFolder);
using KWCreateShortcutFn = TarnStatus (*)(const char16_t* linkFile, const TarnLinkData* link,
                                          int startMenuEntry, CTarnText group, CTarnText* errorText,
                                          std::uint32_t* errorValue, TarnHost* host);

// A 32-bit integer member that takes one machine word, as every member does.
#define QX_TARN_WORD alignas(alignof(void*))

// The host record: 53 machine words, filled by the host (FillHostContext) and
// per package by the driver.
struct TarnHostContext {
    const char16_t* sideBitmapPath;           // 1: null, no side bitmap
    HWND parentWindow;                        // 2: owns every dialog; null = silent mode
    const char16_t* setupRoot;                // 3: "C:\Quorvane\"
    CTarnCodeModule* module;                  // 4: the running package's module record
    CShowMsgDlg* messageWindow;               // 5
    CProgressDlg* progressWindow;             // 6: its cancel flag drives every cancel check
    char16_t** pendingText;                   // 7: a text a service leaves for the driver
    TarnFontRecord* fontRecord;               // 8: may be null
    std::uint32_t* colourWord;                // 9: may be null
    QX_TARN_WORD int rebootFlag;              // 10: 0 none, 1 no reboot, 2 reboot with rebootPrompt
    const char16_t* packageFolder;            // 11
    const char16_t* windowsFolder;            // 12
    const char16_t* systemFolder;             // 13
    const char16_t* tempFolder;               // 14
    const char16_t* packageVersion;           // 15
    const char16_t* installedVersion;         // 16: only for an Upgrade or a Reinstall, else null
    const char16_t* componentName;            // 17
    HANDLE setupLog;                          // 18: "setupcore.log", INVALID_HANDLE_VALUE when not open
    std::vector<std::u16string>* dialogList;  // 19: the silent answer list; the driver deletes it
    QX_TARN_WORD int packageCount;            // 20: package records that are not Uninstall
    QX_TARN_WORD int packageIndex;            // 21: packages done in this pass
    DrawListDialogFn pfnDrawListDialog;       // 22: service entries 1 to 29
    DrawSwitchDialogFn pfnDrawSwitchDialog;
    DrawTimeDialogFn pfnDrawTimeDialog;
    RegDBSetKeyValueFn pfnRegDBSetKeyValue;
    ShowMsgFn pfnShowMsg;
    SetProgressFn pfnSetProgress;
    SetTitleFn pfnSetTitle;
    DrawCompDialogFn pfnDrawCompDialog;
    KWCopyFileListFn pfnKWCopyFileList;
    DrawUserDialogFn pfnDrawUserDialog;
    DrawQueryDialogFn pfnDrawQueryDialog;
    DrawMsgDialogFn pfnDrawMsgDialog;
    DrawGetPathDialogFn pfnDrawGetPathDialog;
    DrawTextDialogFn pfnDrawTextDialog;
    ExecuteFn pfnExecute;
    CreateDirectoryFn pfnCreateDirectory;
    KWCopyFileFn pfnKWCopyFile;
    MessageBoxFn pfnMessageBox;
    CheckPointFn pfnQueryCheckPoint;
    CheckPointFn pfnCheckPoint;
    AddPMGroupFn pfnAddPMGroup;
    AddPMItemFn pfnAddPMItem;
    HostOnlyFn pfnUnInstShutDown;
    WaitFn pfnWait;
    HostOnlyFn pfnNoOpHostCall;
    ExecuteWithInputBlockedFn pfnExecuteWithInputBlocked;
    QueryPatchInfoFn pfnQueryPatchInfo;
    CustomDialogFn pfnCustomDialog;
    GetComponentCountFn pfnGetComponentCount;  // 50: service entry 29
    CTarnText rebootPrompt;                    // 51: owned by the host
    XCopyFileFn pfnXCopyFile;                  // 52: service entry 30
    KWCreateShortcutFn pfnKWCreateShortcut;    // 53: service entry 31
};

// Word index (1-based) of a host record field, for the layout checks.
#define QX_TARN_HOST_WORD(field) (offsetof(TarnHostContext, field) / sizeof(void*) + 1)
static_assert(sizeof(TarnHostContext) == 53 * sizeof(void*), "DO NOT CHANGE: the host record is 53 words");
static_assert(QX_TARN_HOST_WORD(rebootFlag) == 10 && QX_TARN_HOST_WORD(setupLog) == 18);
static_assert(QX_TARN_HOST_WORD(packageCount) == 20 && QX_TARN_HOST_WORD(packageIndex) == 21);
static_assert(QX_TARN_HOST_WORD(pfnDrawListDialog) == 22 && QX_TARN_HOST_WORD(pfnGetComponentCount) == 50);
static_assert(QX_TARN_HOST_WORD(pfnUnInstShutDown) == 44 && QX_TARN_HOST_WORD(pfnWait) == 45);
static_assert(QX_TARN_HOST_WORD(rebootPrompt) == 51 && QX_TARN_HOST_WORD(pfnKWCreateShortcut) == 53);

// The package object's base. The host calls only the three virtual slots;
// everything else is inline or in tarn_code_base.cpp, built into each side.
class CTarnCodeBase {
  public:
    CTarnCodeBase();
    // Slots 1 and 2: the install phases; the base returns 0.
    virtual TarnStatus InstallPhase1();
    virtual TarnStatus InstallPhase2();
    // Slot 3: the deleting destructor.
    virtual ~CTarnCodeBase();

    CTarnCodeBase(const CTarnCodeBase&) = delete;
    CTarnCodeBase& operator=(const CTarnCodeBase&) = delete;

    // Identity, read by the host right after the entry point; never null.
    const char16_t* GetMifFileName() const { return mifFileName.c_str(); }
    const char16_t* GetInstalledVersion() const { return installedVersion.c_str(); }
    int GetPackageType() const { return packageType; }
    int GetInventoryNumber() const { return inventoryNumber; }
    const char16_t* GetPatchVersion() const { return patchVersion.c_str(); }
    const char16_t* GetPatchType() const { return patchType.c_str(); }
    int GetBackupWholeFolder() const { return backupWholeFolder; }
    void GetLogBaseName(CTarnText& out) const { out = logBaseName; }

    // Stores the host record (the host sets it before phase 1). Returns this.
    CTarnCodeBase* SetHostContext(TarnHostContext* context) {
        host = context;
        return this;
    }
    // Context texts; null before SetHostContext.
    const char16_t* GetSetupRoot() const { return host ? host->setupRoot : nullptr; }
    const char16_t* GetPackageFolder() const { return host ? host->packageFolder : nullptr; }
    const char16_t* GetWindowsFolder() const { return host ? host->windowsFolder : nullptr; }
    const char16_t* GetSystemFolder() const { return host ? host->systemFolder : nullptr; }
    const char16_t* GetTempFolder() const { return host ? host->tempFolder : nullptr; }
    const char16_t* GetPackageVersion() const { return host ? host->packageVersion : nullptr; }
    const char16_t* GetHostInstalledVersion() const { return host ? host->installedVersion : nullptr; }
    const char16_t* GetComponentName() const { return host ? host->componentName : nullptr; }

    // 41982 without a host (*silent untouched); else *silent = 1 in silent
    // mode, 0 otherwise, and 0.
    TarnStatus IsSilent(int* silent) const;
    // REQUIRES: a host.
    HWND GetParentWindow() const { return host->parentWindow; }
    // Non-zero flag: reboot wanted (rebootFlag 2) with "prompt"; 0: rebootFlag 1,
    // no prompt. Returns 0. REQUIRES: a host.
    TarnStatus SetRebootRequired(int flag, const char16_t* prompt);
    TarnStatus ClearRebootRequired() { return SetRebootRequired(0, u""); }

    // The host services. Each passes its arguments on, adds what the host
    // record's entry takes and returns the entry's status. REQUIRES: a host,
    // except where 41982 is said.
    TarnStatus DrawListDialog(char16_t* items, std::uint32_t count, int exact, int multiple,
                              const char16_t* title, const char16_t* label, const char16_t* description,
                              std::uint32_t helpContext, const char16_t* helpFile, int backEnabled);
    TarnStatus DrawSwitchDialog(const char16_t* title, const char16_t* prompt, const char16_t* nameLabel,
                                const char16_t* addressLabel, const char16_t* typeLabel,
                                const char16_t* numberLabel, const char16_t* initialName,
                                const char16_t* initialAddress, const char16_t* initialType,
                                std::uint32_t initialNumber, char16_t* nameOut, char16_t* addressOut,
                                char16_t* types, std::uint32_t* numberOut, int helpContext,
                                const char16_t* helpFile, int backEnabled);
    TarnStatus DrawTimeDialog(std::uint32_t* when, std::uint32_t* month, std::uint32_t* day,
                              std::uint32_t* hour, std::uint32_t* minute, std::uint32_t* second,
                              const char16_t* title, int nowAllowed, const char16_t* prompt, int helpContext,
                              const char16_t* helpFile, int backEnabled);
    TarnStatus RegDBSetKeyValue(HKEY root, const char16_t* key, const char16_t* valueName, std::uint32_t type,
                                const std::uint8_t* data, std::uint32_t size);
    // ShowMsg, SetProgress, Execute and MessageBox repaint the parent window after the call.
    TarnStatus ShowMsg(const char16_t* text, int show);
    TarnStatus SetProgress(int percent, const char16_t* text);
    TarnStatus SetTitle(const char16_t* title, TarnFontRecord* font, std::uint32_t* colour);
    TarnStatus DrawCompDialog(const char16_t* components, char16_t* groups, char16_t* folder,
                              int maxFolderLength, int baseSize, const char16_t* fixedSubfolder,
                              TarnCompValidatorFn validator, std::uint32_t helpContext,
                              const char16_t* helpFile, int backEnabled);
    TarnStatus KWCopyFileList(const char16_t* listFiles, const char16_t* sourceDir, const char16_t* destDir,
                              int progressEnd, std::uint32_t flags, char16_t* mismatch,
                              std::uint32_t* mismatchCapacity);
    TarnStatus DrawUserDialog(const char16_t* initialName, const char16_t* initialCompany, char16_t* nameOut,
                              char16_t* companyOut, std::uint32_t nameLimit, std::uint32_t companyLimit,
                              int helpContext, const char16_t* helpFile, int backEnabled);
    TarnStatus DrawQueryDialog(const char16_t* title, const char16_t* prompt, char16_t* choices,
                               const char16_t* descriptions, const char16_t* initialChoice, int helpContext,
                               const char16_t* helpFile, int backEnabled);
    TarnStatus DrawMsgDialog(const char16_t* title, const char16_t* description, const char16_t* label,
                             const char16_t* message, std::uint32_t helpContext, const char16_t* helpFile,
                             int backEnabled);
    TarnStatus DrawGetPathDialog(const char16_t* caption, const char16_t* text1, const char16_t* text2,
                                 const char16_t* text3, char16_t* folder, std::uint32_t maxLength,
                                 const char16_t* fixedSubfolder, TarnPathValidatorFn validator,
                                 std::uint32_t helpContext, const char16_t* helpFile, int backEnabled);
    TarnStatus DrawTextDialog(const char16_t* title, const char16_t* prompt, const char16_t* label,
                              const char16_t* initialText, std::uint32_t lengthLimit, char16_t* textOut,
                              TarnTextValidatorFn validator, int helpContext, const char16_t* helpFile,
                              int backEnabled);
    TarnStatus Execute(const char16_t* commandLine, const char16_t* workingFolder, std::uint32_t wait,
                       std::uint32_t show, int* exitCode, int* expectedExitCode);
    TarnStatus CreateDirectory(const char16_t* path);
    TarnStatus KWCopyFile(const char16_t* source, const char16_t* target);
    TarnStatus MessageBox(const char16_t* text, const char16_t* caption, std::uint32_t style,
                          std::uint32_t* answer, int mode);
    TarnStatus QueryCheckPoint(int number);
    TarnStatus CheckPoint(int number);
    TarnStatus AddPMGroup(const char16_t* group);
    TarnStatus AddPMItem(const char16_t* group, const char16_t* commandLine, const char16_t* item,
                         const char16_t* iconFile, int iconIndex);
    TarnStatus UnInstShutDown();
    TarnStatus Wait(int milliseconds);
    TarnStatus NoOpHostCall();
    // 41982 without a host.
    TarnStatus ExecuteWithInputBlocked(const char16_t* commandLine, const char16_t* workingFolder, int hook1,
                                       int hook2, int hook3, int keepOwnerOrder);
    TarnStatus QueryPatchInfo(const char16_t* manufacturer, const char16_t* product, const char16_t* version,
                              const char16_t* patchType);
    // 41982 without a host.
    TarnStatus CustomDialog(int number, char16_t* answer, int size);
    TarnStatus GetComponentCount(int* count, int* index);
    // 41982 without a host.
    TarnStatus XCopyFile(const char16_t* sourceFolder, const char16_t* targetFolder);
    // Checks first (see tarn_code_base.cpp): 41982 without a host, 41981 for a
    // bad group, start-menu entry, link path or options mask, with the reason
    // in *errorText; *errorText emptied and *result set to 0 before.
    TarnStatus KWCreateShortcut(const char16_t* linkFile, const TarnLinkData* link, int startMenuEntry,
                                CTarnText group, CTarnText* errorText, std::uint32_t* result);

    // The members, in interface order: one machine word each.
    TarnHostContext* host;                         // 1
    CTarnText installedVersion;                    // 2
    CTarnText logBaseName;                         // 3: empty = no log
    CTarnText mifFileName;                         // 4
    QX_TARN_WORD int packageType;                  // 5
    QX_TARN_WORD int inventoryNumber;              // 6: 10
    CTarnText patchVersion;                        // 7
    CTarnText patchType;                           // 8: "TEMPORARY"
    QX_TARN_WORD int backupWholeFolder;            // 9
    TarnUninstallHookFn uninstallPhase2;           // 10
    TarnUninstallHookFn uninstallPhase1;           // 11
    CTarnText spareText1, spareText2, spareText3;  // 12 to 14
    CTarnText zenvVersion;                         // 15
    CTarnText spareText4;                          // 16
    CTarnText localeName;                          // 17
    QX_TARN_WORD std::uint32_t localeError;        // 18
    CTarnText localeErrorSite;                     // 19: "GetLocaleInfo()" after a failure
};

// The export: stores a new package object in *object (null when it cannot be
// made) and returns it. The host owns the object.
using KWTarnCodeEntryPointFn = CTarnCodeBase* (*)(CTarnCodeBase** object);
inline constexpr char kTarnCodeEntryPointName[] = "KWTarnCodeEntryPoint";
extern "C" QX_EXPORT CTarnCodeBase* KWTarnCodeEntryPoint(CTarnCodeBase** object);
