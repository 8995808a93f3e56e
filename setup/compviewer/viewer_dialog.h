// The DMI viewer dialog (template 533), compviewer's one window: the
// component list (control 500: one row per component, a short marker for the
// dependency image in front of its product, sorted by product), the detail
// pane, the three views (the suites, all PEPs, the dependents of one
// component), the superseded-package clean-up at start, Read (the package's
// "readme.txt" in a read-only text window) and Remove (the package removal,
// package_removal.cpp).
//
// Thread-safety: the one UI thread of compviewer.
// Ownership: the dialog owns its links and the package records that the scan
// matched to a component (links borrow them); components and the session
// belong to the inventory, which the dialog closes when it is destroyed.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/dmi/dmi.h"
#include "platform/ui/ui.h"
#include "platform/win/win_types.h"
#include "setup/discovery/package_entry.h"

// Template, control and string ids of the viewer.
inline constexpr int kViewerTemplate = 533;
inline constexpr int kComponentList = 500;
inline constexpr int kListTitle = 560;  // the column title above the list
inline constexpr int kGroupFrame = 501;
inline constexpr int kManufacturerLabel = 502, kManufacturerField = 503;
inline constexpr int kProductLabel = 504, kProductField = 505;
inline constexpr int kVersionLabel = 506, kVersionField = 507;
inline constexpr int kTimeLabel = 402, kTimeField = 403;
inline constexpr int kPepTypeLabel = 404, kPepTypeField = 405;
inline constexpr int kSubtypeText = 508, kDependText = 509, kStateText = 510;
inline constexpr int kShowPepsButton = 1024;
inline constexpr int kRemoveButton = 512;
inline constexpr int kReadButton = 553;
inline constexpr int kShowSuitesButton = 513;
inline constexpr int kViewerTitle = 532;     // "DMI Viewer"
inline constexpr int kRootTitle = 503;       // "Root component '%s'"
inline constexpr int kAllPepsTitle = 507;    // "List of all PEPs"
inline constexpr int kExaminingText = 1520;  // the message window at start
inline constexpr int kDmiErrorText = 41938;  // "Setup has an error code %d from DMI module"
inline constexpr char16_t kReadmeName[] = u"readme.txt";
// The terminal tells a list only of rows entered, not of the cursor moving
// over them: this timer looks at the focused row and shows its details.
inline constexpr UINT_PTR kFocusTimer = 1;

// What start-up hands the dialog; every directory ends with a backslash.
struct ViewerStart {
    int icon = 128;
    HANDLE heap = nullptr;
    DWORD platformId = 2;
    std::u16string programDir, installRoot, windowsDir, systemDir, tempDir;
};

// The user data of a listed component: its last operation time (may be empty)
// and its package record, null when the package may not be removed.
struct CComponentLink {
    std::u16string lastOperationTime;
    CPackageEntry* package = nullptr;  // borrowed from the dialog's records
};

// One row of the component list.
struct ViewerItem {
    CSWComponent* component = nullptr;
    int image = 1;  // index of the dependency image (see DependImage)
};

// The image of a dependency type and the string id of its text; the short
// marker that stands for the image in the terminal.
int DependImage(int dependType);
int DependTextId(int image);
const char16_t* ImageMarker(int image);
// The string id of a component subtype's text and of an install state's.
int SubtypeTextId(int subtype);
int InstallStateTextId(const CDmiSWInstallInfoGroup& info);

class CDmiViewerDlg : public qx::ui::CDialog {
  public:
    CDmiViewerDlg(ViewerStart start, qx::ui::CWnd* parent = nullptr);
    ~CDmiViewerDlg() override;
    CDmiViewerDlg(const CDmiViewerDlg&) = delete;
    CDmiViewerDlg& operator=(const CDmiViewerDlg&) = delete;

    bool OnInitDialog() override;
    bool OnCommand(qx::ui::UINT id) override;
    void OnNotify(int id, qx::ui::UINT code) override;
    void OnTimer(UINT_PTR id) override;
    // Enter: the dependents of the focused item.
    void OnOK() override { ShowDependents(); }

    // Button 512: removes the selected PEPs (package_removal.cpp).
    void OnRemove();

    // After a removal: selects the first item, then rebuilds the current view.
    void Refresh();
    // A message box with the window title: the inventory's own text of its
    // last error, else 41938 with "code".
    void ShowInventoryError(int code);

    // The views (each only while the inventory is open).
    void ShowSuites();
    void ShowAllPeps();
    void ShowDependents();

    // The rows as shown, the focused row (-1 for none) and whether row i is
    // picked for removal.
    const std::vector<ViewerItem>& items() const { return items_; }
    int FocusedItem() const;
    bool IsItemSelected(int index) const;
    // The link of a listed component, or null.
    static CComponentLink* LinkOf(const CSWComponent* component);

    // What the removal works with.
    const ViewerStart& start() const { return start_; }
    CDmiSession* session() const { return session_; }
    bool inventoryOpen() const { return inventoryOpen_ != 0; }
    PackageList& packages() { return packages_; }
    const std::vector<std::unique_ptr<CComponentLink>>& links() const { return links_; }
    bool pepView() const { return pepView_ != 0; }
    CSWComponent* rootComponent() const { return rootComponent_; }

  private:
    bool Start();  // the start steps after the control texts; false ends the dialog
    void CloseInventory();
    void LinkPackages(PackageList* found, const std::vector<std::u16string>& times);
    void ReplaceList(const std::u16string& title);
    void AddComponent(CSWComponent* component, int dependType);
    void AddDependents(CSWComponent* component);
    void SyncList();  // sorts the rows and shows them
    void SelectFirstItem();
    void ShowDetails(int index);
    void ClearDetails();
    void ReadReadme();

    ViewerStart start_;
    int inventoryOpen_ = 0;
    CDmiSession* session_ = nullptr;
    std::vector<std::unique_ptr<CComponentLink>> links_;
    PackageList packages_;  // the removable records the links point to
    int pepView_ = 0;
    CSWComponent* rootComponent_ = nullptr;
    std::vector<ViewerItem> items_;
    int shownItem_ = -1;  // the row whose details are shown
};
