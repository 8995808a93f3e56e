// The free functions a package library carries beside its classes: registry
// reading, writing, copying and deletion; the per-drive disk budget with its
// question; small system queries and text conversions; and the reporting twins
// of the host services that uninstall callbacks use with an
// UninstallServiceTable. Reports go through ReportCallbackError with level 0,
// code 2 and the information icon.
//
// Thread-safety: the installer's thread. The disk budget of this run is kept
// in memory, under a lock, for the life of the loaded library.
// Ownership: buffers handed out are the caller's, on the heap it passed.
#pragma once

#include <cstdint>
#include <string>

#include "platform/win/registry.h"
#include "platform/win/win_types.h"
#include "setup/pkghelper/automation.h"
#include "setup/shared/tarn_code.h"
#include "setup/shared/uninstall_services.h"

inline constexpr LSTATUS ERROR_INVALID_DATATYPE = 1804;
inline constexpr char16_t kDiskBudgetKey[] = u"Software\\Dravik\\Setup\\PLV Disk Space Usage";

// Returns 1 with *number when "text" is a non-empty run of decimal digits whose
// value fits 32 bits; else 0 (*number untouched for an empty text).
int ParseDecimal(const char16_t* text, std::uint32_t* number);

// Reads "valueName" of root\"keyPath" into a heap buffer (OUT: *buffer, freed by
// the caller on "heap"; *size, when asked, the data's bytes). The buffer ends in
// at least four zero bytes, so a text stored without its terminator is handed
// out terminated. A stored type is accepted when it is "expectedType" or when
// one of the two is 1 and the other 2. Returns 0; the registry error; 8 when
// the heap refuses; 1804 for another stored type (nothing handed out).
LSTATUS ReadRegistryValue(HKEY root, const char16_t* keyPath, const char16_t* valueName, HANDLE heap,
                          BYTE** buffer, DWORD expectedType, DWORD* size);

// Creates or opens root\"keyPath" (class "Dravik") and writes "text" as an
// expandable text. Returns 0 or the first registry error.
LSTATUS WriteRegistryExpandString(HKEY root, const char16_t* keyPath, const char16_t* valueName,
                                  const char16_t* text);

// Copies every value (names up to 99 characters, data up to 500 bytes) and
// subkey of "source" into "target". Returns 1 copied, 0 failed.
int CopyRegistryTree(HKEY source, HKEY target);
// Deletes root\"keyPath" with everything below it. Returns 1 deleted, 0 failed.
int DeleteRegistryKeyTree(HKEY root, const char16_t* keyPath);

// The free megabytes of the drive of "rootPath" ("C:\"), from the 64-bit free
// byte count and clamped to 32 bits. Returns 0; 87 for a drive that is not a
// fixed disk; the system error of the query.
DWORD GetDriveFreeMBytes(DWORD* megabytes, const char16_t* rootPath);

// Checks "needed" megabytes against the drive's free space, less what earlier
// calls of this run have already promised on it; asks through "box" (style 36)
// when too little is left. Writes what remains to the budget key (value named
// "rootPath"). Returns 1 go on, 0 stop (no drive information, No, or the
// budget not written; each shown through "box").
int CheckDiskSpace(DWORD needed, const char16_t* rootPath, TarnMessageBoxFn box);
// Tests: forgets the budget of this run.
void ResetDiskBudgetForTest();

// OUT: *text, the English name of the system language on "heap". Returns 0, 8
// or the system error.
DWORD GetSystemLanguageName(char16_t** text, HANDLE heap);
// OUT: *platformId. Returns 1, or 0 when the version cannot be read.
int GetPlatformId(DWORD* platformId);

// The ANSI form (UTF-8 here) of "wide" on "heap" (OUT: *ansi). Returns 0;
// 41980 when the heap refuses; 41982 for a text that cannot be converted (a
// lone surrogate) or a null one.
TarnStatus ToAnsi(HANDLE heap, const char16_t* wide, char** ansi);

// OUT: *out, host string "id" formatted with "argument".
void FormatResourceString(std::uint32_t id, const char16_t* argument, std::u16string* out);

// The reporting twins of the table's services: each reports a failure once.
// 41942 and 41936 (nothing to delete) pass without a report.
void RemoveRegistryTreeReported(HKEY root, const char16_t* keyPath, HANDLE heap,
                                UninstallServiceTable* context);
void RemoveDirectoryReported(const char16_t* path, HANDLE heap, UninstallServiceTable* context);
TarnStatus WaitReported(int milliseconds, HANDLE heap, UninstallServiceTable* context);
// Returns 0 (also for a file that does not exist) or 41982.
TarnStatus DeleteFileReported(const char16_t* path, HANDLE heap, UninstallServiceTable* context);

// Runs "program" through word 13 with the linked step table and a log file
// "logName".txt in the table's folder (the run goes on without one when it
// cannot be made). Returns 41982 (reported) when the counts do not add up to
// "entryTotal" (nothing is started); else 0: a failed run is reported, not
// returned.
TarnStatus AutomateUninstall(const char16_t* program, const char16_t* arguments, AutomationStep* steps,
                             std::uint32_t stepCount, int flag, const char16_t* logName,
                             std::uint8_t* entries, std::uint32_t entryTotal, UninstallServiceTable* context,
                             HANDLE heap, const char16_t* title);

// Removes the first occurrence of "element" from the ";"-separated "list", in
// place, comparing without regard to case.
void RemoveListElement(char16_t* list, const char16_t* element);
