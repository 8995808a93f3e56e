// The viewer dialog: start, views, details, Read and closing.
#include "setup/compviewer/viewer_dialog.h"

#include <algorithm>

#include "platform/text/text.h"
#include "platform/win/fs/files.h"
#include "platform/win/named_event.h"
#include "setup/compviewer/readme_window.h"
#include "setup/compviewer/viewer_cleanup.h"
#include "setup/compviewer/viewer_strings.h"
#include "setup/framework/progress_window.h"

namespace ui = qx::ui;
using qx::text::EqualsNoCase;

namespace {

// Short enough that the details seem to follow the cursor: the focused row is compared with the
// shown one five times a second.
constexpr ui::UINT kFocusPollMs = 200;

// The fields that start empty and that clearing the details empties.
constexpr int kDetailFields[] = {kManufacturerField, kProductField, kVersionField, kTimeField,
                                 kPepTypeField,      kSubtypeText,  kDependText,   kStateText};
// Controls that take their text from the string table at start.
constexpr int kTextControls[] = {kGroupFrame, kManufacturerLabel, kProductLabel,   kVersionLabel,
                                 kTimeLabel,  kPepTypeLabel,      kShowPepsButton, kRemoveButton,
                                 kReadButton, kShowSuitesButton};

// The server product as the release 05.00.41 recorded it, and what it is shown as.
constexpr char16_t kServerProduct[] = u"Quorvane Server";
constexpr char16_t kRecordedVersion[] = u"05.00.41";
constexpr char16_t kShownMaker[] = u"Selbo Inc.";
constexpr char16_t kShownVersion[] = u"05.01";

// Replaces one placeholder, the first "%s" or, when there is none, the first "%d". The inserted
// text is not searched again, so a percent sign in a product name stays as it is. A text without a
// placeholder comes back unchanged.
std::u16string FillText(std::u16string text, std::u16string_view arg) {
    size_t at = text.find(u"%s");
    if (at == std::u16string::npos) at = text.find(u"%d");
    if (at != std::u16string::npos) text.replace(at, 2, arg);
    return text;
}

// Opens the file for reading instead of asking whether it exists, so a file that is there but may
// not be read also counts as unreadable.
bool ReadableFile(const std::u16string& path) {
    HANDLE f = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) return false;
    CloseHandle(f);
    return true;
}

}  // namespace

CDmiViewerDlg::CDmiViewerDlg(ViewerStart start, ui::CWnd* parent)
    : ui::CDialog(kViewerTemplate, parent), start_(std::move(start)) {}

CDmiViewerDlg::~CDmiViewerDlg() {
    CloseInventory();
}

// May run more than once: the flag lets the inventory be closed once for each successful
// initialization. The rows and links go afterwards, because they hold pointers to components and
// records; the records the links borrow go last.
void CDmiViewerDlg::CloseInventory() {
    if (inventoryOpen_ == 1) {
        inventoryOpen_ = 0;
        session_ = nullptr;
        (void)DmiDepend_Close();
    }
    items_.clear();
    links_.clear();
    packages_.clear();
}

// Texts and control states are set before Start, because an error box raised there takes the
// window title as its caption. A text that is missing from the table leaves the control as the
// template made it.
bool CDmiViewerDlg::OnInitDialog() {
    ui::CDialog::OnInitDialog();
    for (int id : kTextControls)
        if (auto text = ViewerString(static_cast<std::uint32_t>(id))) SetDlgItemTextW(id, *text);
    for (int id : kDetailFields) SetDlgItemTextW(id, u"");
    // These depend on a package record, so they stay off until ShowDetails finds one for a row.
    for (int id : {kPepTypeLabel, kRemoveButton, kReadButton}) EnableDlgItem(id, false);
    if (auto title = ViewerString(kViewerTitle)) SetWindowTextW(*title);
    SetDlgItemTextW(kListTitle, u"");
    // Several rows can be picked for removal; Enter on a row opens its dependents.
    SetControlStyle(kComponentList, LBS_NOTIFY | LBS_MULTIPLESEL | WS_BORDER | WS_VSCROLL | WS_TABSTOP);
    for (ui::ControlState& c : mutable_controls())
        if (c.templ.id == kComponentList) c.enter_activates = true;
    (void)SetTimer(kFocusTimer, kFocusPollMs);  // without a timer the list's own notices still come

    CShowMsgDlg message(this);
    bool shown = message.Create();
    if (shown) {
        std::u16string text = ViewerText(kExaminingText);
        message.ShowText(text.c_str());
        // Lets the message window paint itself before Start, which runs on this same thread.
        ui::PumpWaitingMessages(&message);
    }
    bool started = Start();
    // The message window goes on success and on failure alike, before the suites are shown or the
    // dialog ends.
    if (shown) message.DestroyWindow();
    if (!started) {
        // Start has already shown the reason in a box, so the dialog just ends. Creation itself
        // still counts as done.
        EndDialog(1);
        return true;
    }
    ShowSuites();
    return true;
}

// The order matters: the clean-up comes before the scan, so that the scan does not meet the logs
// and folders it deletes, and the inventory must be open before LinkPackages can look up
// components.
bool CDmiViewerDlg::Start() {
    if (ServicePackAtLeast(kCleanUpServicePack)) {
        int detail = 0;
        // The inventory gives up the superseded packages first. If that fails, their files and
        // registry keys stay untouched and the viewer ends.
        int rc = SysOpDmi_RemoveSuperseded(&detail, 1, 0);
        if (rc != 0) {
            ShowInventoryError(rc);
            return false;
        }
        RemoveSupersededPackages(start_.installRoot);
    }
    // The installed packages: release logs in the install root, their patch
    // logs with the backups under "patch".
    PackageList found;
    // Runs parallel to "found": the entry at an index is the operation time of the package at that
    // index.
    std::vector<std::u16string> times;
    std::u16string backupRoot = start_.installRoot + u"patch";
    ScanPepPackages(&found, u"", u".ntr", backupRoot.c_str(), start_.installRoot.c_str(), start_.heap,
                    nullptr, &times);

    int rc = DmiDepend_Initialize();
    if (rc != 0) {
        ShowInventoryError(rc);
        return false;
    }
    // Set as soon as the initialization succeeds, so that the destructor closes the inventory even
    // when a later step here fails.
    inventoryOpen_ = 1;
    rc = DmiDepend_LoadModel();
    if (rc != 0) {
        ShowInventoryError(rc);
        return false;
    }
    CDmiSession* session = nullptr;
    rc = DmiDepend_OpenSession(&session);
    if (rc != 0) {
        ShowInventoryError(rc);
        return false;
    }
    // A call that reports success but gives no session is treated as an internal error, because
    // there is no code to show.
    if (!session) {
        std::u16string text = ViewerText(qx::setup::kInternalError);
        MessageBoxW(GetSafeHwnd(), text.c_str(), GetWindowTextW().c_str(), MB_OK);
        return false;
    }
    session_ = session;
    LinkPackages(&found, times);
    return true;
}

// Takes every record out of "found". A record whose product is in the inventory gets a link; the
// dialog keeps the record itself just when the package can be removed, and the others are freed at
// the end of their turn.
void CDmiViewerDlg::LinkPackages(PackageList* found, const std::vector<std::u16string>& times) {
    for (size_t i = 0; i < found->size(); ++i) {
        std::unique_ptr<CPackageEntry> record = std::move((*found)[i]);
        // A time list shorter than the package list gives an empty time, not a read past its end.
        std::u16string time = i < times.size() ? times[i] : std::u16string();
        CSWComponent* component = DmiDepend_FindComponent(
            record->manufacturer.c_str(), record->productName.c_str(), record->version.c_str());
        record->component = component;
        if (!component) continue;  // dropped with the list
        auto link = std::make_unique<CComponentLink>();
        link->lastOperationTime = std::move(time);
        // A release log's record is the product itself, never removed here.
        if (record->packageType != 1) {
            component->ActionsCapable(kDmiActionUninstall);
            // The plain pointer is taken before the record moves into the list. It stays valid,
            // because the move hands over the owner and not the object.
            link->package = record.get();
            packages_.push_back(std::move(record));
        }
        // The component gets a plain pointer while "links_" owns the link. Each link has its own
        // allocation, so growth of the vector does not move it.
        component->SetUserData(link.get());
        links_.push_back(std::move(link));
    }
    // By now the list holds nothing but emptied pointers.
    found->clear();
}

// The cast relies on LinkPackages: what it stores as user data is a CComponentLink. A component
// that no package log matched has none and gives null.
CComponentLink* CDmiViewerDlg::LinkOf(const CSWComponent* component) {
    return component ? static_cast<CComponentLink*>(component->UserData()) : nullptr;
}

void CDmiViewerDlg::ShowInventoryError(int code) {
    const char16_t* own = nullptr;
    SysOpDmi_LastErrorText(&own);
    std::u16string text =
        own && *own ? std::u16string(own) : FillText(ViewerText(kDmiErrorText), qx::text::FormatInt(code));
    MessageBoxW(GetSafeHwnd(), text.c_str(), GetWindowTextW().c_str(), MB_OK);
}

// Ids that are not the viewer's own buttons go on to the base dialog.
bool CDmiViewerDlg::OnCommand(ui::UINT id) {
    switch (id) {
        case kShowPepsButton:
            ShowAllPeps();
            return true;
        case kShowSuitesButton:
            ShowSuites();
            return true;
        case kReadButton:
            ReadReadme();
            return true;
        case kRemoveButton:
            OnRemove();
            return true;
        default:
            return ui::CDialog::OnCommand(id);
    }
}

// A moved focus changes the details alone, while a double-click makes the row the new root, as
// Enter does.
void CDmiViewerDlg::OnNotify(int id, ui::UINT code) {
    if (id != kComponentList) return;
    if (code == LBN_SELCHANGE) ShowDetails(FocusedItem());
    if (code == LBN_DBLCLK) ShowDependents();
}

// Compares before drawing, so a cursor that rests costs no redraw. With no row focused both sides
// are -1 and nothing happens.
void CDmiViewerDlg::OnTimer(UINT_PTR id) {
    if (id != kFocusTimer) return;
    int focused = FocusedItem();
    if (focused != shownItem_) ShowDetails(focused);
}

// An index from the control is checked against "items_", so callers may use any result that is not
// negative as an index without a further test.
int CDmiViewerDlg::FocusedItem() const {
    int index = GetListSelection(kComponentList);
    return index >= 0 && index < static_cast<int>(items_.size()) ? index : -1;
}

bool CDmiViewerDlg::IsItemSelected(int index) const {
    return IsListItemSelected(kComponentList, index) == 1;
}

// ---- the list ----

void CDmiViewerDlg::ReplaceList(const std::u16string& title) {
    // Empties the rows and the control together, so that no old row can be picked while the new
    // view is collected. The caller adds the rows and then calls SelectFirstItem, which shows
    // them.
    items_.clear();
    ClearList(kComponentList);
    SetDlgItemTextW(kListTitle, title);
    dirty = true;
}

// Leaves out a component that is not installed and has no failed operation. One whose install
// failed stays in, so that its state can be seen, and so does one without an install record.
void CDmiViewerDlg::AddComponent(CSWComponent* component, int dependType) {
    if (!component) return;
    if (CDmiSWComponent* record = component->DmiSWComponent()) {
        const CDmiSWInstallInfoGroup& info = record->info;
        bool failed = info.InstallFailed() || info.UpgradeFromFailed() || info.UpgradeToFailed() ||
                      info.UninstallFailed();
        if (!failed && !info.IsInstalled()) return;  // uninstalled cleanly: not shown
    }
    items_.push_back({component, DependImage(dependType)});  // sorted when the view is complete
}

// The control is refilled from the sorted rows, which keeps row i of the list equal to
// "items_[i]". FocusedItem, ShowDetails and the removal depend on that.
void CDmiViewerDlg::SyncList() {
    // Sorted by product, case-blind; equal texts keep their order of arrival.
    std::stable_sort(items_.begin(), items_.end(), [](const ViewerItem& a, const ViewerItem& b) {
        return qx::text::CompareNoCase(a.component->Product(), b.component->Product()) < 0;
    });
    ClearList(kComponentList);
    for (const ViewerItem& item : items_)
        AddListItem(kComponentList,
                    std::u16string(ImageMarker(item.image)) + u" " + item.component->Product());
    dirty = true;
}

// Appends a row for each component of each dependency, marked by the type of that dependency. A
// component reached through two dependencies gets two rows.
void CDmiViewerDlg::AddDependents(CSWComponent* component) {
    if (!component) return;
    for (CSWDependency* dependency : component->DependencyList()) {
        if (!dependency) continue;
        for (CSWComponent* c = dependency->GetFirstComponent(); c; c = dependency->GetNextComponent())
            AddComponent(c, dependency->DependType());
    }
}

// Ends every view. Sorting has to come first, because index 0 must mean the first row shown and
// not the first one collected.
void CDmiViewerDlg::SelectFirstItem() {
    SyncList();
    if (items_.empty()) {
        ClearDetails();
        return;
    }
    SetListSelection(kComponentList, 0);
    dirty = true;
    ShowDetails(0);
}

// The title names the first root alone, but the rows are the dependents of all the roots.
// "pepView_" and "rootComponent_" keep their values, so a later Refresh may return to another
// view.
void CDmiViewerDlg::ShowSuites() {
    if (!inventoryOpen_) return;
    std::vector<CSWComponent*> roots;
    int rc = DmiDepend_RootComponents(&roots);
    if (rc != 0) {
        ShowInventoryError(rc);
        return;
    }
    if (!roots.empty() && roots[0]) {
        ReplaceList(FillText(ViewerText(kRootTitle), roots[0]->Product()));
        for (CSWComponent* root : roots) AddDependents(root);
    }
    SelectFirstItem();
}

// Starts from the links, not from the inventory, so a PEP known just from a release log, whose
// link has no package, is left out.
void CDmiViewerDlg::ShowAllPeps() {
    if (!inventoryOpen_) return;
    ReplaceList(ViewerText(kAllPepsTitle));
    pepView_ = 1;
    rootComponent_ = nullptr;
    for (const auto& link : links_) {
        CPackageEntry* p = link->package;
        if (!p || !p->component) continue;
        const std::u16string& product = p->component->Product();
        // The subtype alone is not enough: the product name must also contain "PEP", in capitals.
        if (p->component->Subtype() == DmiSWCompSubtypePEP && !product.empty() &&
            product.find(u"PEP") != std::u16string::npos)
            AddComponent(p->component, SWDependRoot);
    }
    SelectFirstItem();
}

void CDmiViewerDlg::ShowDependents() {
    if (!inventoryOpen_) return;
    int focused = FocusedItem();
    if (focused < 0) return;
    // The pointer is copied out of the row, because ReplaceList below empties "items_".
    CSWComponent* component = items_[static_cast<size_t>(focused)].component;
    if (!component) return;
    pepView_ = 0;
    rootComponent_ = component;
    ReplaceList(FillText(ViewerText(kRootTitle), component->Product()));
    AddDependents(component);
    SelectFirstItem();
}

void CDmiViewerDlg::Refresh() {
    SelectFirstItem();
    // The list of PEPs wins over a remembered root; with neither, the suites are shown.
    if (pepView_) {
        ShowAllPeps();
    } else if (rootComponent_) {
        CSWComponent* root = rootComponent_;
        ReplaceList(FillText(ViewerText(kRootTitle), root->Product()));
        AddDependents(root);
        SelectFirstItem();
    } else {
        ShowSuites();
    }
}

// ---- details ----

void CDmiViewerDlg::ClearDetails() {
    for (int id : kDetailFields) SetDlgItemTextW(id, u"");
    for (int id : {kRemoveButton, kReadButton, kPepTypeLabel}) EnableDlgItem(id, false);
    // The same value FocusedItem gives for no row, so the timer does not clear the pane again and
    // again.
    shownItem_ = -1;
    dirty = true;
}

// Fills the whole pane from one row and also decides which buttons can be used. An index out of
// range or a row without a component clears the pane.
void CDmiViewerDlg::ShowDetails(int index) {
    if (index < 0 || index >= static_cast<int>(items_.size()) ||
        !items_[static_cast<size_t>(index)].component) {
        ClearDetails();
        return;
    }
    const ViewerItem& item = items_[static_cast<size_t>(index)];
    CSWComponent* c = item.component;
    shownItem_ = index;
    dirty = true;
    // Product and version must both match, without regard to case. Only the displayed text
    // changes: the component keeps its recorded maker and version, so "05.00.42" is shown as
    // recorded.
    if (EqualsNoCase(c->Product(), kServerProduct) && EqualsNoCase(c->VersionString(), kRecordedVersion)) {
        SetDlgItemTextW(kManufacturerField, kShownMaker);
        SetDlgItemTextW(kProductField, kServerProduct);
        SetDlgItemTextW(kVersionField, kShownVersion);
    } else {
        SetDlgItemTextW(kManufacturerField, c->Manufacturer());
        SetDlgItemTextW(kProductField, c->Product());
        SetDlgItemTextW(kVersionField, c->VersionString());
    }
    // Without a link the time is blank; without a package the PEP type is blank too, and Remove
    // and Read are off.
    CComponentLink* link = LinkOf(c);
    CPackageEntry* package = link ? link->package : nullptr;
    SetDlgItemTextW(kTimeField, link ? link->lastOperationTime : std::u16string());
    EnableDlgItem(kPepTypeLabel, package != nullptr);
    SetDlgItemTextW(kPepTypeField, package ? package->patchType : std::u16string());
    EnableDlgItem(kShowPepsButton, true);
    EnableDlgItem(kRemoveButton, package != nullptr);
    // The file is tried each time a row is shown, so Read follows the present state of the package
    // folder.
    EnableDlgItem(kReadButton, package && ReadableFile(package->packageFolder + kReadmeName));
    SetDlgItemTextW(kSubtypeText, ViewerText(static_cast<std::uint32_t>(SubtypeTextId(c->Subtype()))));
    SetDlgItemTextW(kDependText, ViewerText(static_cast<std::uint32_t>(DependTextId(item.image))));
    CDmiSWComponent* record = c->DmiSWComponent();
    SetDlgItemTextW(kStateText, record
                                    ? ViewerText(static_cast<std::uint32_t>(InstallStateTextId(record->info)))
                                    : std::u16string());
}

// ---- Read ----

void CDmiViewerDlg::ReadReadme() {
    // Checks everything again and does not rely on the button being disabled, because the command
    // can also be called directly.
    if (!inventoryOpen_) return;
    int focused = FocusedItem();
    if (focused < 0) return;
    CComponentLink* link = LinkOf(items_[static_cast<size_t>(focused)].component);
    if (!link || !link->package) return;
    // The terminal is the setup's own: a child program cannot share it, so
    // the readme shows in a window of ours.
    ShowReadme(this, link->package->packageFolder + kReadmeName);
}
