// The host's records of package libraries: LoadTarnCodeModule (load by path,
// make the package object through KWTarnCodeEntryPoint, read its identity),
// CTarnCodeModule (a package about to be installed: its object, library, open
// site history log and the lists carried from the log's last operation) and
// CInstalledTarnCodeModule (an installed package that the uninstall removes).
// Every record deletes its object through the virtual destructor before it
// frees the library.
//
// Thread-safety: the setup thread only.
// Ownership: each record owns its object, library, log handle and lists.
#pragma once

#include <memory>
#include <string>

#include "platform/win/fs/library_path.h"
#include "setup/framework/setup_utils.h"
#include "setup/shared/tarn_code.h"

// Loads the library at "path" and reads the package's identity into the
// outputs (texts point into the object and live as long as it). Returns 1 with
// *library and *object set; 0 (nothing kept, the library freed) when the
// library does not load, lacks the export, the export stores null or throws.
int LoadTarnCodeModule(const char16_t* path, const char16_t** mifFileName, const char16_t** installedVersion,
                       int* packageType, const char16_t** patchVersion, const char16_t** patchType,
                       int* backupWholeFolder, HMODULE* library, CTarnCodeBase** object,
                       int* inventoryNumber);

// Test seam: the call that frees package libraries (null: FreeLibrary). A
// library whose thread touched thread-local state with a destructor stays
// mapped until the thread ends, so tests see the free call here.
using FreeLibraryFn = BOOL (*)(HMODULE module);
void SetFreeLibraryForTest(FreeLibraryFn fn);

// The install commands' lookups over copiedFiles and createdFolders
// (setup/commands/install_records.h), made on first use.
struct InstallRecordIndex;

class CTarnCodeModuleBase {
  public:
    virtual ~CTarnCodeModuleBase() = default;
};

class CTarnCodeModule : public CTarnCodeModuleBase {
  public:
    // "name": the catalog line that names the library.
    explicit CTarnCodeModule(const char16_t* name);
    ~CTarnCodeModule() override;
    CTarnCodeModule(const CTarnCodeModule&) = delete;
    CTarnCodeModule& operator=(const CTarnCodeModule&) = delete;

    // LoadTarnCodeModule into members object and library. Returns 1 or 0.
    int LoadModule(const char16_t* path, const char16_t** mifFileName, const char16_t** installedVersion,
                   int* packageType, const char16_t** patchVersion, const char16_t** patchType,
                   int* backupWholeFolder, int* inventoryNumber);
    // Returns 1 with the object's log base name, 0 without an object or name.
    int GetLogBaseName(CTarnText* out) const;
    HANDLE GetLogFile() const { return logFile; }
    CTarnCodeModule* GetModuleRecord() { return this; }
    // Opens (creating it owner-only when missing) the package's site history
    // log in "root" and carries its last operation: folders, files and
    // registry lines always unless the operation completed and
    // "carryCompleted" is not 1; the other lines into pending only when it
    // was interrupted. Returns 1, or 0 without a log name, when the folder
    // cannot be made or the log cannot be opened or read.
    int ReadLastOperation(HANDLE heap, const char16_t* root, int carryCompleted, const char16_t* version,
                          int isPatch);
    // Sorts the lines after the last "Operation Begin" ("record") into the
    // lists; "completed" drops the replay lines.
    void CarryRecord(std::u16string_view record, bool completed);

    CTarnCodeBase* object = nullptr;
    HMODULE library = nullptr;
    std::unique_ptr<LogLineList> pending;  // replay lines of an interrupted run, or null
    std::unique_ptr<LogLineList> createdFolders;
    std::unique_ptr<LogLineList> registryRecords;
    std::unique_ptr<LogLineList> copiedFiles;
    HANDLE logFile = INVALID_HANDLE_VALUE;
    CTarnText name;
    std::shared_ptr<InstallRecordIndex> installIndex;
};

class CInstalledTarnCodeModule : public CTarnCodeModuleBase {
  public:
    // "root" ends with a backslash. Takes ownership of "log".
    CInstalledTarnCodeModule(const char16_t* root, const char16_t* baseName, const char16_t* logPath,
                             const char16_t* libraryName, HANDLE log);
    ~CInstalledTarnCodeModule() override;
    CInstalledTarnCodeModule(const CInstalledTarnCodeModule&) = delete;
    CInstalledTarnCodeModule& operator=(const CInstalledTarnCodeModule&) = delete;

    int LoadModule(const char16_t* path, const char16_t** mifFileName, const char16_t** installedVersion,
                   int* packageType, const char16_t** patchVersion, const char16_t** patchType,
                   int* backupWholeFolder);
    CTarnCodeBase* GetObject() const { return object; }
    HANDLE GetLogFile() const { return logFile; }
    // Closes the held handle when valid, then keeps "log".
    void SetLogFile(HANDLE log);
    void GetUninstallLogPath(CTarnText* out) const { *out = uninstallLogPath; }
    // Closes the log and moves it to the backup log name; when that fails,
    // deletes it. *error (when given) gets text 41966, or 41967 when the
    // deletion failed too.
    void BackUpLog(CTarnText* error);

    CTarnText logPath;
    CTarnText backupLogPath;
    CTarnText libraryName;
    CTarnText uninstallLogPath;
    CTarnCodeBase* object = nullptr;
    HMODULE library = nullptr;
    HANDLE logFile = INVALID_HANDLE_VALUE;
    CTarnText backupFolder;
};
