// The component inventory: the calls of the three inventory libraries, shared
// by the libraries and their callers (setupcore, compviewer), who link them by
// import. libdmi_base.so keeps the store (db/inventory.db of the root) and the
// session; libdmi_depend.so the dependency model (components and their typed
// dependencies); libsysopdmi.so the operations on package records (planning,
// start and end of an operation, the PEP registry record). Each numbered entry
// is a named symbol; kSysOpDmiOrdinals and kDmiDependOrdinals list them against
// their numbers. Stored format: docs/formats/inventory_db.md; MIF files:
// docs/formats/mif.md.
//
// Results: 0 is success; otherwise one of the codes below, with *detail (the
// "error out" argument) set to a DmiDetail and the text of ordinal 8 saying why.
//   41938  the store or a MIF file failed, or a call came out of order
//   41939  no order can be planned (the records' dependencies form a cycle)
//   41941  an upgrade's previous component is gone from the inventory
//   41991  a PEP is inapplicable: a higher version is installed, a dependency
//          is missing, or it conflicts with an installed component
//
// Planning rules (ordinals 5, 2 and 4). Versions compare by numeric dotted
// components ("5.1" == "05.01.0" < "05.01.2"); a component's text after its
// digits breaks ties, compared without case. Identities compare manufacturer
// and product without case.
//  - 5 gives each catalog record (read from its MIF file) its identity and:
//    Install (0) when no version of the product is installed, Upgrade (1) when
//    the installed version is lower, Reinstall (3) when it is equal; 41991 when
//    the installed one is higher, when a "Requires" or "Patches" dependency is
//    neither installed (at its minimum version) nor offered by another catalog
//    record, or when a "Conflicts" target is installed. The component is the
//    installed one for Reinstall, else a new component of the MIF that the
//    store records at ordinal 6. inventoryData belongs to the inventory.
//  - 2 links each installed record to the stored component of its identity
//    (null when there is none); nothing else changes.
//  - 4, for a list holding records planned by 5 (setupcore's run list): every
//    Uninstall record first, a dependent before what it depends on, then the
//    others with a component before the components that require or patch it
//    (a product before its PEPs); otherwise the original order. For a list
//    without such records (compviewer's removal candidates): the selected
//    records whose component was marked capable of action 4, and every
//    candidate that requires or patches one of them, get Uninstall and stay,
//    in the uninstall order above; the others move to "output" unchanged.
//  - 6 records the start of an Install or Upgrade (the new component enters
//    the store) or an Uninstall; 3 records the end: Install sets installed or
//    install failed; Upgrade sets the new component installed and the old one
//    not installed, or upgrade-to failed on the new and upgrade-from failed on
//    the old; Uninstall clears installed, or sets uninstall failed. Reinstall
//    records make no change (callers do not call for them).
//  - 15 writes under the key (HKEY_LOCAL_MACHINE) one REG_SZ value per
//    installed PEP that patches the product: named by the PEP id (its product
//    without "PEP: "), holding the PEP's version; it records them in the store.
//  - 9 removes superseded components: ones not installed and without a failed
//    operation while a higher version of their product is installed.
// Values left open by the callers: the heap of 5 is not used; the two numbers
// of 9 (1 and 0) and the flag of 15 (1 or 0) are accepted and not interpreted;
// a null session in 15 means the inventory that 5 opened.
//
// Thread-safety: one caller thread at a time (the callers are single-threaded);
// the store itself may be shared with other processes (SQLite WAL, busy wait).
// Ownership: records and lists belong to the caller; components, dependencies,
// sessions and texts belong to the inventory and live until it is closed (1 or
// 90, whichever closes the last open).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/win/win_types.h"

#define QX_DMI_EXPORT __attribute__((visibility("default")))

// Result codes. DO NOT RENUMBER: the callers' message tables key on them.
inline constexpr int kDmiOk = 0;
inline constexpr int kDmiErrorCode = 41938;
inline constexpr int kDmiUndeterminedAction = 41939;
inline constexpr int kDmiNoPreviousComponent = 41941;
inline constexpr int kDmiInapplicable = 41991;

// What *detail says after a failure. DO NOT RENUMBER: shown in messages.
enum DmiDetail : int {
    kDmiDetailNone = 0,
    kDmiDetailStoreMissing = 1,
    kDmiDetailStoreFailed = 2,
    kDmiDetailMifUnreadable = 3,
    kDmiDetailMifMalformed = 4,
    kDmiDetailNotOpen = 5,
    kDmiDetailNoComponent = 6,
    kDmiDetailNewerInstalled = 7,
    kDmiDetailDependencyMissing = 8,
    kDmiDetailDependencyCycle = 9,
    kDmiDetailBadArgument = 10,
    kDmiDetailConflict = 11,
};

// Operation codes of a record. DO NOT RENUMBER: written to site history logs.
inline constexpr int kDmiInstall = 0;
inline constexpr int kDmiUpgrade = 1;
inline constexpr int kDmiUninstall = 2;
inline constexpr int kDmiReinstall = 3;

// The action that callers mark candidates capable of (ActionsCapable).
inline constexpr int kDmiActionUninstall = 4;

// DO NOT RENUMBER: stored in db/inventory.db.
enum DmiSWCompSubtype_t : int {
    DmiSWCompSubtypeSuite = 1,
    DmiSWCompSubtypePackage = 2,
    DmiSWCompSubtypePEP = 4,
};

// The relation of a dependency's components to the component whose list holds
// it. DO NOT RENUMBER: stored, and the viewer's images key on them.
enum SWDependType_t : int {
    SWDependRoot = 0,
    SWDependConflict = 1,
    SWDependNeededBy = 2,   // the root requires it
    SWDependPatchedBy = 4,  // the root patches it
    SWDependNeeds = 12,     // it requires the root
    SWDependContains = 13,  // it contains the root
    SWDependPartOf = 14,    // the root contains it
    SWDependPepOf = 15,     // it patches the root
};

class CSWComponent;
class CSWDependency;
class CDmiSession;
class CDmiSWComponent;

// The fields of a package record that the inventory reads and fills; the
// framework's package record carries them. Texts are UTF-16.
struct DmiPackageRecord {
    std::u16string mifPath;
    CSWComponent* component = nullptr;  // set by 5 and 2; owned by the inventory
    std::u16string manufacturer;
    std::u16string productName;
    void* inventoryData = nullptr;  // set by 5; owned by the inventory
    std::u16string version;
    int packageType = 0;
    int operation = kDmiInstall;
    int inventoryNumber = 0;
    std::u16string patchVersion;
    int selected = 0;  // compviewer: the operator chose this record
};
// An ordered list of borrowed records.
using DmiRecordList = std::vector<DmiPackageRecord*>;

// ---- dmi_base ----

// The install state of a stored component; each call returns non-zero for true.
class QX_DMI_EXPORT CDmiSWInstallInfoGroup {
  public:
    int IsInstalled() const { return installed_; }
    int InstallFailed() const { return install_failed_; }
    int UpgradeFromFailed() const { return upgrade_from_failed_; }
    int UpgradeToFailed() const { return upgrade_to_failed_; }
    int UninstallFailed() const { return uninstall_failed_; }

    int installed_ = 0;
    int install_failed_ = 0;
    int upgrade_from_failed_ = 0;
    int upgrade_to_failed_ = 0;
    int uninstall_failed_ = 0;
};

// A component's record in the store.
class QX_DMI_EXPORT CDmiSWComponent {
  public:
    std::int64_t id = 0;
    CDmiSWInstallInfoGroup info;
};

class QX_DMI_EXPORT CDmiSession {
  public:
    virtual ~CDmiSession();
    // Returns the install state of "component" (null for null).
    CDmiSWInstallInfoGroup* InstallInfoGrp(CDmiSWComponent* component);
};

// ---- dmi_depend ----

class QX_DMI_EXPORT CSWDependency {
  public:
    SWDependType_t DependType() const { return type_; }
    // The dependency's components, one at a time: null after the last.
    // REQUIRES: GetFirstComponent before GetNextComponent (one walk at a time).
    CSWComponent* GetFirstComponent();
    CSWComponent* GetNextComponent();

    SWDependType_t type_ = SWDependRoot;
    std::vector<CSWComponent*> components_;
    std::size_t next_ = 0;
};

class QX_DMI_EXPORT CSWComponent {
  public:
    const std::u16string& Manufacturer() const { return manufacturer_; }
    const std::u16string& Product() const { return product_; }
    const std::u16string& VersionString() const { return version_; }
    DmiSWCompSubtype_t Subtype() const { return subtype_; }
    std::vector<CSWDependency*>& DependencyList() { return dependency_ptrs_; }
    // Null while the component is only in a catalog (not yet in the store).
    CDmiSWComponent* DmiSWComponent() const { return record_; }
    // One pointer of the caller's, kept and never interpreted.
    void* UserData() const { return user_data_; }
    void SetUserData(void* data) { user_data_ = data; }
    // Marks the component capable of "action" (callers pass 4: uninstall).
    void ActionsCapable(int action);
    bool IsCapableOf(int action) const;

    std::u16string manufacturer_, product_, version_;
    DmiSWCompSubtype_t subtype_ = DmiSWCompSubtypePackage;
    std::vector<CSWDependency*> dependency_ptrs_;
    CDmiSWComponent* record_ = nullptr;
    void* user_data_ = nullptr;
    unsigned actions_ = 0;
};

// dmi_depend's numbered calls: open in the order 10, 50, 110; close with 90.
// Every numbered call has C linkage, so its symbol is the name listed below.
extern "C" {
QX_DMI_EXPORT int DmiDepend_Initialize();                        // 10: opens the store
QX_DMI_EXPORT int DmiDepend_LoadModel();                         // 50: reads the components
QX_DMI_EXPORT int DmiDepend_OpenSession(CDmiSession** session);  // 110: OUT: the session
// 40: the stored component of that identity, or null.
QX_DMI_EXPORT CSWComponent* DmiDepend_FindComponent(const char16_t* manufacturer, const char16_t* product,
                                                    const char16_t* version);
// 100: replaces "roots" with the suites in the store, in the store's order.
QX_DMI_EXPORT int DmiDepend_RootComponents(std::vector<CSWComponent*>* roots);
QX_DMI_EXPORT int DmiDepend_Close();  // 90

// ---- sysopdmi ----
QX_DMI_EXPORT int SysOpDmi_Close();                                                            // 1
QX_DMI_EXPORT int SysOpDmi_ResolveInstalled(DmiRecordList* installed, int* detail);            // 2
QX_DMI_EXPORT int SysOpDmi_OperationEnd(DmiPackageRecord* record, int success, int* detail);   // 3
QX_DMI_EXPORT int SysOpDmi_Plan(DmiRecordList* output, DmiRecordList* packages, int* detail);  // 4
QX_DMI_EXPORT int SysOpDmi_OpenForInstall(HANDLE heap, DmiRecordList* catalog, int* detail);   // 5
QX_DMI_EXPORT int SysOpDmi_OperationBegin(DmiPackageRecord* record, int* detail);              // 6
// 8: OUT: *text the last error's text, or null when there was none.
QX_DMI_EXPORT void SysOpDmi_LastErrorText(const char16_t** text);
QX_DMI_EXPORT int SysOpDmi_RemoveSuperseded(int* detail, int first, int second);  // 9
// 15: returns 1 on success, 0 on failure (the text of 8 says why).
QX_DMI_EXPORT int SysOpDmi_WritePepRecord(const char16_t* manufacturer, const char16_t* product,
                                          const char16_t* version, const char16_t* key_path,
                                          CDmiSession* session, int flag);
}

struct DmiOrdinal {
    int number;
    const char* symbol;
};
inline constexpr DmiOrdinal kSysOpDmiOrdinals[] = {
    {1, "SysOpDmi_Close"},         {2, "SysOpDmi_ResolveInstalled"}, {3, "SysOpDmi_OperationEnd"},
    {4, "SysOpDmi_Plan"},          {5, "SysOpDmi_OpenForInstall"},   {6, "SysOpDmi_OperationBegin"},
    {8, "SysOpDmi_LastErrorText"}, {9, "SysOpDmi_RemoveSuperseded"}, {15, "SysOpDmi_WritePepRecord"},
};
inline constexpr DmiOrdinal kDmiDependOrdinals[] = {
    {10, "DmiDepend_Initialize"},    {50, "DmiDepend_LoadModel"},       {110, "DmiDepend_OpenSession"},
    {40, "DmiDepend_FindComponent"}, {100, "DmiDepend_RootComponents"}, {90, "DmiDepend_Close"},
};
