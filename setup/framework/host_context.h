// The host record that setupcore hands every package: FillHostContext (the
// service table in its order and the run's data), the driver's per-package
// steps, and the small host services that live here (check points, the
// component count, the uninstall shutdown registration, SetTitle and
// NoOpHostCall). Services whose commands are not built yet answer 41982.
//
// Thread-safety: the setup thread only.
// Ownership: the driver owns the record; the record owns its windows, its
// reboot prompt and (per package) the silent answer list.
#pragma once

#include <vector>

#include "setup/framework/setup_codes.h"
#include "setup/shared/tarn_code.h"

// The operation of a package record. DO NOT RENUMBER: the component inventory
// and the records use these numbers.
enum PackageOperation : int {
    kOperationInstall = 0,
    kOperationUpgrade = 1,
    kOperationUninstall = 2,
    kOperationReinstall = 3
};

// Fills "context" for one run: the 31 services, an empty reboot prompt, the
// given texts and handles, the per-package fields null, *pendingText null, the
// font record (when given) reset to 20 / 700 / "Arial", the colour word (when
// given) to 65535, and packageCount = the records whose operation is not
// Uninstall. "unused" is not read. Registers the host's string table, which
// packages read by id.
void FillHostContext(TarnHostContext* context, const char16_t* sideBitmapPath, HWND parentWindow,
                     char16_t** pendingText, TarnFontRecord* fontRecord, std::uint32_t* colourWord,
                     void* unused, const char16_t* setupRoot, HANDLE setupLog, const char16_t* windowsFolder,
                     const char16_t* systemFolder, const char16_t* tempFolder,
                     const std::vector<PackageOperation>& operations);

// The font record and colour word as FillHostContext leaves them.
void ResetTitleFont(TarnFontRecord* font);
inline constexpr std::uint32_t kDefaultTitleColour = 65535;

// The per-package fields before a phase: installedVersion only for an
// Upgrade or a Reinstall, else null.
void SetPackageFields(TarnHostContext* context, CTarnCodeModule* module, const char16_t* componentName,
                      const char16_t* packageVersion, const char16_t* packageFolder,
                      const char16_t* installedVersion, PackageOperation operation);
// After a package: both windows destroyed, the pending text freed (from the
// process heap) and the parent repainted, the silent answers deleted, font and
// colour reset, packageFolder null, packageIndex + 1.
void EndPackage(TarnHostContext* context);

// The services of this file. Each returns the cancel check's answer when the
// user leaves setup (41930) and 41982 on an internal error.
// CheckPoint: appends "CheckPoint(n)"; 0 or 41988. No cancel check.
TarnStatus CheckPoint(int number, TarnHostContext* host);
// QueryCheckPoint: 0 when the interrupted run passed check point n (the replay
// lines up to it go into the log), 41982 when not or without replay lines,
// 41988 when the log cannot be written.
TarnStatus QueryCheckPoint(int number, TarnHostContext* host);
// GetComponentCount: 41981 for a null output; else packageCount and packageIndex.
TarnStatus GetComponentCount(int* count, int* index, TarnHostContext* host);
// UnInstShutDown: replays an earlier "UnInstShutDown()" line, else writes one; 0 or 41988.
TarnStatus UnInstShutDown(TarnHostContext* host);
TarnStatus SetTitle(const char16_t* title, TarnFontRecord* font, std::uint32_t* colour,
                    TarnHostContext* host);
TarnStatus NoOpHostCall(TarnHostContext* host);
