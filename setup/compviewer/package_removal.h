// The component viewer's removal of installed PEPs: the plan put to the
// operator, the packages uninstalled one by one on the framework's replay
// (with the service start types switched off and back around several
// packages), the server's PEP registry records rebuilt, each removed PEP's
// installer product uninstalled, and the restart.
//
// The viewer's own build of the driver differs from setupcore's: no running
// tools are looked for, messages go to boxes owned by the viewer (never a log
// file), each handled package's component loses the viewer's link, the
// progress window keeps Cancel disabled, and the summary ends in the report
// list.
//
// Thread-safety: the viewer's thread only; nothing is locked.
// Ownership: every list holds borrowed records (the viewer's links own them);
// nothing here frees a record.
#pragma once

#include <string>
#include <vector>

#include "platform/dmi/dmi.h"
#include "platform/ui/ui.h"
#include "setup/discovery/package_entry.h"
#include "setup/shared/tarn_code.h"

// Answers of the plan question.
inline constexpr int kPlanGoOn = 6;
inline constexpr int kPlanStop = 7;

// The server's record of applied PEPs and the installer product codes of PEPs
// (HKEY_LOCAL_MACHINE).
inline constexpr char16_t kPepVersionKey[] = u"SOFTWARE\\Dravik\\Setup\\QVServer\\PEPVersion";
inline constexpr char16_t kPepProductCodeKey[] = u"SOFTWARE\\Dravik\\Setup\\QVServer\\PEPProductCode\\";
// Named limit: the bytes a product code is read into.
inline constexpr DWORD kProductCodeBytes = 260;
// The product whose PEPs the registry record lists.
inline constexpr char16_t kServerProduct[] = u"Quorvane Server";
// The folder of the installer's uninstall logs.
inline constexpr char16_t kInstallerLogFolder[] = u"C:\\Quorvane\\";

using CandidateList = std::vector<CPackageEntry*>;

// The plan: one line of text 1523 per candidate, in order. With a line, the
// action list (headed by text 1527, asking text 1530) owned by "owner": Yes
// gives 6, anything else 7. Without a line, text 1524 in a box captioned with
// the owner's title, and 7.
int ConfirmActionList(const CandidateList& candidates, HWND owner);

// Uninstalls the records of "list" in order, emptying it (the records stay
// the caller's). With two or more, every service is disabled first and the
// start types are set back at the end. The first failure ends the replays: the
// records after it are only taken off. "replayOption1" tells the inventory of
// each operation (1) or not; "replayOption2" makes a failed hook fail the
// package (1); "deletePatchInfo" 1 deletes each replayed package's "Patch
// Info" key and backup folder whenever it has a version text; "logFile" may be
// null (compviewer's). At the end, with summary lines, the report list (text
// 1557; 1556 for "summaryKind" 1). OUT: *rebootNeeded (1 when a replayed
// record asked for a restart). Returns 0 or the first failure's code.
TarnStatus RemovePackages(CandidateList* list, HANDLE heap, const char16_t* programDir, const char16_t* root,
                          HWND owner, int* rebootNeeded, int replayOption1, HANDLE logFile,
                          const char16_t* windowsDir, const char16_t* systemDir, const char16_t* tempDir,
                          int summaryKind, int deletePatchInfo, int replayOption2);

// Asks for a restart: platform 1 through the framework's restart procedure
// (the program's loops get the quit message when it is granted), any other
// with a forced restart request. Returns 1 when the restart was started, else
// 0.
int RebootSystem(DWORD platformId);

// After a removal that needs a restart: text 1495 (OK, Cancel). Returns 1 for
// OK; Cancel shows text 1508 and returns 0.
int AskForReboot(HWND owner, const char16_t* caption);
// RebootSystem, and text 41963 when it did not start the restart. Returns its
// result.
int RebootAfterRemoval(DWORD platformId, HWND owner, const char16_t* caption);

// The PEP id of a record: its product text after "PEP: " (the first five
// characters), empty when there is nothing after them.
std::u16string PepId(const CPackageEntry& record);
// The installer's uninstall command of a PEP, word by word: "MsiExec.exe",
// "/x", the code, "/norestart", "/qn", "/log", the log path, "REMOVE=ALL".
std::vector<std::u16string> MsiUninstallWords(std::u16string_view productCode, std::u16string_view pepId);

// The reader of the installer support library (QXSI_GetRegValue's form).
using RegValueReader = int (*)(HKEY root, const char16_t* keyPath, const char16_t* valueName, DWORD* type,
                               BYTE* buffer, DWORD* size);

// The registry step after a removal, with "iandchelper"'s reader: the
// PEPVersion key deleted, then, per removed record with a product text, the
// server product's record rebuilt (ordinal 15 with "session") and the PEP's
// installer product removed: its code read from the PEP's own subkey, then
// from the PEPProductCode key itself, and the command run from "programDir",
// hidden, waited for. A PEP without a code in either place is passed over in
// silence; one whose id or code could change the command gets no installer
// run and is named in a box. A failed delete or rebuild (or a record without
// a component or a dependency on the server product) stops the loop with text
// 1510 in a box. Returns 1 when the record was rebuilt, else 0.
int RebuildPepRegistry(const CandidateList& removed, CDmiSession* session, const char16_t* programDir,
                       RegValueReader reader, HWND owner, const char16_t* caption);
// Loads "iandchelper" and runs RebuildPepRegistry with its reader. Returns 0
// when the library or its reader is missing (nothing done), else 1.
int RunPepRegistryStep(const CandidateList& removed, CDmiSession* session, const char16_t* programDir,
                       HWND owner, const char16_t* caption);
