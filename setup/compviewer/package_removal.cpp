// Remove (button 512): the PEPs of the view planned by the inventory, put to
// the operator, removed, the registry record rebuilt, and the restart.
#include "setup/compviewer/package_removal.h"

#include "setup/compviewer/viewer_dialog.h"

void CDmiViewerDlg::OnRemove() {
    if (!inventoryOpen()) return;
    // Every PEP of the view goes to the plan; the operator's selection only
    // marks it, and the inventory decides.
    DmiRecordList candidates;
    for (size_t i = 0; i < items_.size(); ++i) {
        CSWComponent* component = items_[i].component;
        CComponentLink* link = LinkOf(component);
        if (!link || !link->package) continue;
        CPackageEntry* package = link->package;
        package->selected = 0;
        if (component->Subtype() != DmiSWCompSubtypePEP || package->productName.empty() ||
            package->productName.find(u"PEP") == std::u16string::npos)
            continue;
        component->ActionsCapable(kDmiActionUninstall);
        if (IsItemSelected(static_cast<int>(i))) package->selected = 1;
        candidates.push_back(package);
    }
    DmiRecordList output;
    int detail = 0;
    if (int rc = SysOpDmi_Plan(&output, &candidates, &detail); rc != 0) {
        ShowInventoryError(rc);
        return;
    }
    // The inventory reorders the borrowed records; every one is a package
    // record of this dialog.
    CandidateList planned;
    for (DmiPackageRecord* r : candidates) planned.push_back(static_cast<CPackageEntry*>(r));
    const std::u16string caption = GetWindowTextW();
    HWND self = GetSafeHwnd();
    if (ConfirmActionList(planned, self) != kPlanGoOn) return;

    const CandidateList removed = planned;
    int rebootNeeded = 0;
    int rebootRequested = 0;
    const TarnStatus result = RemovePackages(
        &planned, start_.heap, start_.programDir.c_str(), start_.installRoot.c_str(), self, &rebootNeeded, 1,
        nullptr, start_.windowsDir.c_str(), start_.systemDir.c_str(), start_.tempDir.c_str(), 0, 1, 1);
    if (result == 0 && rebootNeeded) rebootRequested = AskForReboot(self, caption.c_str());
    Refresh();
    (void)RunPepRegistryStep(removed, session(), start_.programDir.c_str(), self, caption.c_str());
    if (rebootRequested) (void)RebootAfterRemoval(start_.platformId, self, caption.c_str());
}
