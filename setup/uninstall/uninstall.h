// The uninstall of installed packages: the undo list of a package's last site
// history log record, the replay of each line newest first (registry keys and
// values, folders, installed files with their shared counts and backups,
// program groups and items, shortcuts, shutdown registrations), the per-package
// outcome in its uninstall log (".ntu") and the run's numbered summary.
//
// Thread-safety: the setup thread only; nothing is locked.
// Ownership: the caller owns the lists and handles; a record that was
// uninstalled loses its module (package object and library) here.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "setup/discovery/package_entry.h"
#include "setup/framework/progress_window.h"

// Outcome texts of one undone line (string table ids).
inline constexpr int kUndoNoMemory = 1477;
inline constexpr int kUndoBadParameter = 1478;
inline constexpr int kUndoFailed = 1479;
inline constexpr int kUndoDone = 1480;
inline constexpr int kUndoNotUndone = 1531;

// A record whose patch type is this (case counts) is never undone.
inline constexpr char16_t kNonRemovable[] = u"NONREMOVABLE";

// The undo list of a record's text: its trimmed non-empty lines after the first
// five (the record's identity), newest first.
std::vector<std::u16string> BuildUndoList(const char16_t* recordText);

// Undoes one line and writes its outcome line (CR LF ended) to "uninstallLog"
// when valid. Sets *notAllUndone for outcomes 1477, 1478, 1479 and a file that
// could not be moved aside; *rebootNeeded for a file left for the next boot and
// for "UnInstShutDown()". A line of a known kind whose fields do not parse
// exactly (a field too few or too many, text after ")", a bad number) is not
// undone: 1478. A "CreateDirectory" folder is removed only when it is empty by
// then; one still holding files is left in place (1531). "version" names the
// backup copies and the moved-aside file.
void ReplayUninstallLog(const char16_t* line, HANDLE uninstallLog, int* notAllUndone, int* rebootNeeded,
                        const char16_t* version, HANDLE heap);

// Lowers the shared count of "path" under HKLM
// "SOFTWARE\Microsoft\Windows\CurrentVersion\SharedDLLs". Returns 1 when the
// file is no longer shared (count 1 or less: value deleted; no key or value),
// 0 when other installations still use it (count lowered) or on an error.
int ReleaseSharedDllCount(const char16_t* path);

// Looks for the backup copy of "path" made at install time in the 18 places
// (the file's folder, then "d:\dravik\" and "d:\" + "pepbkp\KW\", "\QX\",
// "\QV\" and "\"), "kw" + version + "_" + occurrence + name before
// version + "_" + occurrence + name in each. Returns 1 with *found the first
// that opens for reading, else 0.
int FindPepBackupFile(const char16_t* path, const char16_t* version, int occurrence, std::u16string* found);

// Decodes exactly 2 * size upper-case hexadecimal digits into "out" (size + 1
// bytes: a 0 byte follows). Returns 1, or 0 for any other text.
int DecodeHexBytes(DWORD size, BYTE* out, const char16_t* text);

// One package: its hooks (through the hook runner) and its undo lines, the
// inventory told (when "dmiOpen"), the outcome text (numbered with
// *runningNumber, which grows by one) and the site history log moved to ".ntb".
// Returns 0 or the failure code (41982 or the hook's code).
TarnStatus UninstallPackage(std::vector<std::u16string>* undoList, CPackageEntry* record,
                            CProgressDlg* progress, HANDLE heap, const char16_t* packageFolder,
                            const char16_t* root, HWND parent, int* rebootNeeded, int dmiOpen,
                            HANDLE setupLog, const char16_t* windowsFolder, const char16_t* systemFolder,
                            const char16_t* tempFolder, std::u16string* outcome, int* runningNumber,
                            int hooksCount);

// What differs between the drivers of UninstallListedPackage (setupcore's
// UninstallPackages and the component viewer's removal).
struct UninstallDriverPolicy {
    // Look for running maintenance tools before each package (a running tool
    // fails the package).
    bool checkRunningTools = true;
    // Where the operator's messages go (41989, 41988); none: dropped.
    std::function<void(const std::u16string& text)> report;
};

// The progress window of an uninstall, owned by "parent", with its Cancel
// button disabled; null without a parent or when it cannot be made.
std::unique_ptr<CProgressDlg> OpenUninstallProgress(HWND parent);

// One record taken off a driver's list: its log's last operation read (an
// unreadable log, 41989, or record, 41988, is reported and the record skipped:
// *skipped set, nothing undone, 0 returned), the running-tools check when the
// policy asks, UninstallPackage, its outcome line (CR LF ended) appended to
// *summary. After a successful replay of a record with a patch version and
// with "deleteRecord" 1 or a package that did not back up its whole folder,
// its "Patch Info" key and its backup folder are deleted. Success drops the
// record's module and sets *rebootNeeded when the replay asked for a restart
// (never clears it); the record's component is left to the driver. Returns 0
// or the failure code.
TarnStatus UninstallListedPackage(CPackageEntry* record, CProgressDlg* progress, HANDLE heap,
                                  const char16_t* packageFolder, const char16_t* root, HWND parent,
                                  int* rebootNeeded, int dmiOpen, HANDLE setupLog,
                                  const char16_t* windowsFolder, const char16_t* systemFolder,
                                  const char16_t* tempFolder, int deleteRecord, int hooksCount,
                                  const UninstallDriverPolicy& policy, std::u16string* summary,
                                  int* runningNumber, bool* skipped);

// Uninstalls the records of "list" in order, emptying it; the first failing
// package ends the uninstalling (the rest are only removed from the list).
// Records whose log cannot be read (or holds no record) are skipped: nothing
// of them is undone and their product names go to "skipped" (may be null). With "mode" below 4
// the running maintenance tools are checked first (a running tool fails the
// package). The summary goes through LogSetupMessage. Returns 0 or the code of
// the failing package.
TarnStatus UninstallPackages(PackageList* list, HANDLE heap, const char16_t* packageFolder,
                             const char16_t* root, HWND parent, int* rebootNeeded, int dmiOpen,
                             HANDLE setupLog, const char16_t* windowsFolder, const char16_t* systemFolder,
                             const char16_t* tempFolder, int deleteRecord, int hooksCount, int mode,
                             std::vector<std::u16string>* skipped);
