// The package records of one setup run (CPackageEntry): built from a package
// folder's catalog or from the site history logs of the installed packages,
// given their identity and operation by the component inventory, filtered by
// the driver, opened and backed up before the run. Also the folder copy and
// registry services the backup, the driver and the packages share.
//
// Thread-safety: the setup thread only.
// Ownership: a PackageList owns its records; a record owns its module (which
// owns the package object and its library) and deletes it before its texts.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/dmi/dmi.h"
#include "platform/win/registry.h"
#include "platform/win/win_types.h"
#include "setup/framework/module_loader.h"
#include "setup/framework/setup_codes.h"

// The catalog file of a package folder.
inline constexpr char16_t kCatalogName[] = u"catalog.vrq";
// Limits that keep a hostile folder from running the host out of memory.
inline constexpr std::size_t kMaxCatalogLines = 1000;
inline constexpr std::size_t kMaxScannedLogs = 1000;

// One package of a run. The inventory's fields come from DmiPackageRecord, so
// a list of records can be handed to the inventory as it is.
class CPackageEntry : public DmiPackageRecord {
  public:
    CPackageEntry() = default;
    ~CPackageEntry();  // the module goes first
    CPackageEntry(const CPackageEntry&) = delete;
    CPackageEntry& operator=(const CPackageEntry&) = delete;

    // The catalog module of a record read from a catalog, else null.
    CTarnCodeModule* CatalogModule() const;
    // The module of a record read from a site history log, else null.
    CInstalledTarnCodeModule* InstalledModule() const;
    // The package object (null before the load, and never after it failed).
    CTarnCodeBase* Object() const;

    std::unique_ptr<CTarnCodeModuleBase> module;
    std::u16string installedVersion;
    std::u16string packageFolder;  // ends with a backslash
    std::u16string patchType;
    int backupWholeFolder = 0;
};

using PackageList = std::vector<std::unique_ptr<CPackageEntry>>;

// The forms a PEP id and an installer product code must have before they go
// into a command line: a non-empty id of letters, digits, "_", "." and "-";
// "{" 8-4-4-4-12 hexadecimal digits "}".
bool IsPepId(std::u16string_view id);
bool IsProductCode(std::u16string_view code);

// "Install", "Upgrade", "Uninstall", "Reinstall", or "Unknown".
const char16_t* OperationName(int operation);

// Reads "catalog.vrq" of "packageFolder" (a Windows folder path) and appends
// one record per non-empty line. Returns 1, or 0 with *error set (41989 for a
// missing, unreadable, odd-sized or empty catalog; the first line's error
// otherwise). The list is emptied first.
int ReadPackageCatalog(PackageList* list, HANDLE heap, const char16_t* packageFolder, std::u16string* error,
                       const char16_t* catalogName = kCatalogName);

// Loads the package that "line" names (relative to "packageFolder") and
// appends its record. Returns 1, or 0 with *error: 41935 when the line leaves
// the folder (a drive, a leading backslash or a ".." part) or the library does
// not load, 38500 without a MIF name, 41989 when the MIF file does not open.
int AddCatalogPackage(PackageList* list, const char16_t* line, const char16_t* packageFolder,
                      std::u16string* error);

// Appends the records of the installed packages whose logs in "root" match
// prefix + "*" + extension (extension compared with case). With an empty
// prefix (product logs) each product's patch logs (base + "*" + ".ntp") are
// scanned first and come before it. Logs that cannot be read or parsed, and
// logs whose DLL line is not a bare file name, are skipped. "noMif" (may be
// null) takes the records without a MIF name, else they are skipped;
// "timeStamps" (may be null) gets each record's time stamp.
void ScanPepPackages(PackageList* list, const char16_t* prefix, const char16_t* extension,
                     const char16_t* backupRoot, const char16_t* root, HANDLE heap, PackageList* noMif,
                     std::vector<std::u16string>* timeStamps);

// Opens the site history log of every record that is not an uninstall, in
// order. Returns 1, or 0 with *error the product name of the first failure.
int OpenPackageLogs(PackageList* list, HANDLE heap, const char16_t* root, std::u16string* error);

// Backs up every record that is not an uninstall into root + "patch\" +
// logBaseName + version + "\": its whole folder, or its library, MIF file and
// "readme.txt". The first failure sets *error to text 41970 and stops.
void BackUpPackageFiles(PackageList* list, std::u16string* error, const char16_t* packageFolder,
                        const char16_t* root);

// Deletes the records with "operation"; with "all" other than 1 only those of
// packageType 0.
void DropPackagesByOperation(PackageList* list, int operation, int all);
// Deletes every record when none has packageType 1.
void ClearIfNoneApplicable(PackageList* list);

// The inventory's calls on record lists (0 or an inventory code; *detail set).
int DmiOpenForInstall(HANDLE heap, PackageList* catalog, int* detail);  // 5
int DmiResolveInstalled(PackageList* installed, int* detail);           // 2
// 4: plans "run" in place; records the inventory moves out go to "scratch".
int DmiPlanRun(PackageList* scratch, PackageList* run, int* detail);

// ---- folder copy and registry services ----

// 1 when the folder ("X:\...") exists at the end, making missing parents.
int CreateFolderTree(const char16_t* folder);
// 1 when "target" holds the content of "source" at the end; nothing is copied
// when both have the same size and last-write time. A read-only target is
// overwritten and the copy is left writable.
int CopyIfChanged(const char16_t* source, const char16_t* target);
// Copies the tree "source" into "target" (both end with a backslash or not).
int CopyDirectoryTree(const char16_t* source, const char16_t* target);
// Host service 30: 0, or 41982 when a folder cannot be listed or anything fails.
qx::setup::Code XCopyFile(const char16_t* source, const char16_t* target);
// Removes "subkey" of "root" with all below it. 1 when gone (also when it was
// missing), else 0.
int RegDeleteKeyRecursive(HKEY root, const char16_t* subkey);
// Host service 27: sets "Patch Type" of the patch record of the three texts.
// 0; 41942 when the record is missing (nothing created); 41927 when the value
// cannot be set; 41982 for another error or a value that is not REG_SZ.
qx::setup::Code QueryPatchInfo(const char16_t* manufacturer, const char16_t* product, const char16_t* version,
                               const char16_t* patchType);
