// The two-pass run of a run list: every package's InstallPhase1, then, when
// all succeeded, every InstallPhase2; the record in each package's site
// history log opened in pass 1 and closed in pass 2; the inventory told when
// an operation begins and how it ended; every exception of a package caught;
// the per-package context fields cleaned up after each package.
//
// Thread-safety: the setup thread only; the phases run on it.
// Ownership: the caller owns the list, the context and the handles.
#pragma once

#include <string>
#include <vector>

#include "setup/discovery/package_entry.h"
#include "setup/shared/tarn_code.h"

// The reporting state of one export call of setupcore, set by the driver: the
// caller's mode, the installer-log mirror (null: none) and the passwords of
// the install-time accounts, masked in every line of setupcore.log and of the
// mirror.
using InstallLogMirrorFn = int (*)(const char16_t* tag, const char16_t* text);
struct SetupReportState {
    int mode = 2;
    InstallLogMirrorFn mirror = nullptr;
    std::vector<std::u16string> passwords;
};
SetupReportState& SetupReports();

// With "mode" above 3 first shows "text" in a message box without owner
// (caption "Selbo System Operations", "flags" its style); then writes
// "\n |SETUPCORE DLL|  text\r\n" (UTF-16LE) to "log" when it is valid; then
// hands the text to the mirror with the tag "SETUPCORE DLL". The text is
// masked first. Returns 1, or 0 (the mirror not called) when the write failed
// or was short.
int LogSetupMessage(int mode, HANDLE log, const char16_t* text, unsigned flags);

// The text of an inventory result: unchanged for 0; the inventory's own text
// when it has one; else the framework's text of "code" (41938 with "detail").
void GetDmiErrorText(int code, std::u16string* text, int detail);

// Tells the inventory (ordinal 6 / 3) unless "dmiOpen" is 0 or the record is a
// Reinstall. Return 1, or 0 with *error the inventory's text.
int DmiOperationBegin(int dmiOpen, CPackageEntry* record, std::u16string* error);
int DmiOperationEnd(int dmiOpen, CPackageEntry* record, int success, std::u16string* error);

// One package's phase ("pass" 1 first, 0 second). Returns 0, the phase's
// status, 41930 when its record could not be opened or closed, or 41982 when
// the package threw (*exception then 1).
TarnStatus _DoIndividualInstall(CPackageEntry* record, TarnHostContext* context, int pass, int* exception);

// One pass over the list; returns its status (the first failure ends it).
TarnStatus RunPackagePass(PackageList* list, TarnHostContext* context, HWND parent, HANDLE setupLog, int pass,
                          int dmiOpen);

// Puts the services of this folder into the context: Execute (15),
// QueryPatchInfo (27) and XCopyFile (30).
void SetDiscoveryServices(TarnHostContext* context);

// Services of a layer above this one (setupcore's shell services) that the
// run's context gets after this folder's.
using HostServicesFn = void (*)(TarnHostContext* context);

// Fills the context (with SetDiscoveryServices, then "moreServices" when
// given), runs pass 1, then (packageIndex back to 0) pass 2.
// Returns pass 1's status when it failed, else pass 2's.
TarnStatus RunPackageInstall(PackageList* list, HANDLE heap, const char16_t* packageFolder,
                             const char16_t* root, const char16_t* sideBitmapPath, HWND parent,
                             char16_t** pendingText, TarnFontRecord* fontRecord, std::uint32_t* colourWord,
                             HANDLE setupLog, TarnHostContext* context, int dmiOpen,
                             const char16_t* windowsFolder, const char16_t* systemFolder,
                             const char16_t* tempFolder, HostServicesFn moreServices = nullptr);
