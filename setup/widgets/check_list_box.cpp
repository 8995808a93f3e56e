// The shared draw decisions and the check list box.
#include "setup/widgets/check_list_box.h"

namespace qx::setup::widgets {

// Turns paint requests into draw passes and keeps the rows of a check list box in step with the
// items of a dialog's list control. Adding a row or setting its selection goes through Paint,
// which builds a request from the row's state; DrawItem then calls the virtual DrawListItem once
// per pass and copies the row's text into the control's item. Rows and items are matched by index
// alone, so Attach has to come before the first AddItem.
std::vector<int> OwnerDrawPasses(const DrawItemStruct& request) {
    std::vector<int> passes;
    if (request.itemID < 0) return passes;
    const bool selected = request.itemState & ODS_SELECTED;
    // Each test that applies adds a pass: a selected row painted whole is drawn
    // first plain, then selected.
    if (request.itemAction & ODA_DRAWENTIRE) passes.push_back(0);
    if (selected && (request.itemAction & (ODA_DRAWENTIRE | ODA_SELECT))) passes.push_back(1);
    if (!selected && (request.itemAction & ODA_SELECT)) passes.push_back(0);
    return passes;
}

void MarkEnterActivates(qx::ui::CDialog* dialog, int id) {
    if (!dialog) return;
    for (qx::ui::ControlState& c : dialog->mutable_controls())
        if (c.templ.id == id) c.enter_activates = true;
}

CBitmapCheckListBox::CBitmapCheckListBox() : checked_(kCheckedMark), unchecked_(kUncheckedMark) {}

void CBitmapCheckListBox::Attach(qx::ui::CDialog* dialog, int id) {
    dialog_ = dialog;
    id_ = id;
    MarkEnterActivates(dialog, id);
}

int CBitmapCheckListBox::AddItem(void* data) {
    rows_.push_back({data, false, {}});
    const int row = GetCount() - 1;
    // The control's item must exist before the Paint below, because DrawItem writes a text only to
    // an index the control already has.
    if (dialog_) dialog_->AddListItem(id_, u"");
    Paint(row, ODA_DRAWENTIRE);
    return row;
}

void* CBitmapCheckListBox::GetItemData(int row) const {
    return row >= 0 && row < GetCount() ? rows_[static_cast<std::size_t>(row)].data : nullptr;
}

bool CBitmapCheckListBox::GetSel(int row) const {
    return row >= 0 && row < GetCount() && rows_[static_cast<std::size_t>(row)].selected;
}

void CBitmapCheckListBox::SetSel(int row, bool selected) {
    if (row < 0 || row >= GetCount()) return;
    rows_[static_cast<std::size_t>(row)].selected = selected;
    // Repaints even when the flag did not change. ODA_SELECT gives a single pass: 1 for a selected
    // row, 0 for a cleared one.
    Paint(row, ODA_SELECT);
}

void CBitmapCheckListBox::ResetContent() {
    rows_.clear();
    if (!dialog_) return;
    // Emptying the control together with rows_ keeps the next AddItem at the same index in both.
    for (qx::ui::ControlState& c : dialog_->mutable_controls())
        if (c.templ.id == id_) c.items.clear(), c.selection = -1;
    dialog_->dirty = true;
}

// "row" must be valid, as it is not checked here: SetSel tests the range first and AddItem passes
// the row it has just added.
void CBitmapCheckListBox::Paint(int row, qx::ui::UINT action) {
    const Row& r = rows_[static_cast<std::size_t>(row)];
    DrawItemStruct request;
    request.itemID = row;
    request.itemAction = action;
    request.itemState = r.selected ? ODS_SELECTED : 0;
    request.itemData = r.data;
    DrawItem(request);
}

void CBitmapCheckListBox::DrawItem(const DrawItemStruct& request) {
    if (request.itemID >= GetCount()) return;
    for (int selected : OwnerDrawPasses(request)) {
        // The dc outlives the passes, so the last one decides the text: for passes {0, 1} the
        // selected drawing replaces the plain one.
        Row& row = rows_[static_cast<std::size_t>(request.itemID)];
        DrawListItem(request, row.dc, selected);
    }
    if (request.itemID < 0 || !dialog_) return;
    for (qx::ui::ControlState& c : dialog_->mutable_controls()) {
        if (c.templ.id != id_) continue;
        if (static_cast<std::size_t>(request.itemID) < c.items.size())
            c.items[static_cast<std::size_t>(request.itemID)] =
                rows_[static_cast<std::size_t>(request.itemID)].dc.text;
    }
    dialog_->dirty = true;
}

void CBitmapCheckListBox::DrawListItem(const DrawItemStruct&, RowDc&, int) {}

std::u16string CBitmapCheckListBox::RowText(int row) const {
    return row >= 0 && row < GetCount() ? rows_[static_cast<std::size_t>(row)].dc.text : std::u16string();
}

}  // namespace qx::setup::widgets
