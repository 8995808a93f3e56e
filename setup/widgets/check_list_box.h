// Owner-drawn rows of the setup list boxes. The draw decisions of a paint
// request (whole row, selection change) are shared by the check list box, the
// folder list and the drive combo; a row's drawing goes into a RowDc, whose
// text is what the terminal shows for the row.
//
// CBitmapCheckListBox is the base of the list boxes whose rows show a check
// picture: "[x]" for a selected row and "[ ]" for one that is not. Several rows
// may be selected; in the terminal, Enter (a double-click) on a row turns its
// selection over.
//
// Thread-safety: the UI thread only. Ownership: item data is borrowed; the
// owner of the items deletes them (a derived box may take them over).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/ui/ui.h"
#include "setup/widgets/rgb_canvas.h"

namespace qx::setup::widgets {

// Paint request actions and item states (the platform's bits).
inline constexpr qx::ui::UINT ODA_DRAWENTIRE = 0x1;
inline constexpr qx::ui::UINT ODA_SELECT = 0x2;
inline constexpr qx::ui::UINT ODA_FOCUS = 0x4;
inline constexpr qx::ui::UINT ODS_SELECTED = 0x1;

struct DrawItemStruct {
    int itemID = -1;  // the row, negative for a request without one
    qx::ui::UINT itemAction = 0;
    qx::ui::UINT itemState = 0;
    Rect rcItem;
    void* itemData = nullptr;
};

// What one row shows: its text and whether it is drawn highlighted.
struct RowDc {
    std::u16string text;
    bool highlighted = false;
};

// The passes a paint request asks for, in order, as "selected" flags: the
// whole row plain (0); a selected row drawn whole or after a change of
// selection (1); a row whose selection was taken away (0). A request without a
// row gives none.
std::vector<int> OwnerDrawPasses(const DrawItemStruct& request);

// Makes Enter on a row of control "id" its double-click in the terminal.
void MarkEnterActivates(qx::ui::CDialog* dialog, int id);

inline constexpr char16_t kCheckedMark[] = u"[x]";
inline constexpr char16_t kUncheckedMark[] = u"[ ]";

class CBitmapCheckListBox {
  public:
    CBitmapCheckListBox();
    virtual ~CBitmapCheckListBox() = default;
    CBitmapCheckListBox(const CBitmapCheckListBox&) = delete;
    CBitmapCheckListBox& operator=(const CBitmapCheckListBox&) = delete;

    // Binds the box to control "id" of "dialog" (which must outlive the binding).
    void Attach(qx::ui::CDialog* dialog, int id);
    int id() const { return id_; }

    // Appends a row with "data". Returns its index.
    int AddItem(void* data);
    int GetCount() const { return static_cast<int>(rows_.size()); }
    void* GetItemData(int row) const;
    bool GetSel(int row) const;
    // Selects or clears "row" and repaints it as a change of selection.
    void SetSel(int row, bool selected);
    // Removes every row (the data is not deleted here).
    void ResetContent();

    // The owner-draw operation: runs DrawListItem for each pass of "request"
    // and shows the row's text.
    void DrawItem(const DrawItemStruct& request);
    // Draws one row: the base draws nothing.
    virtual void DrawListItem(const DrawItemStruct& request, RowDc& dc, int selected);

    const std::u16string& checked_bitmap() const { return checked_; }
    const std::u16string& unchecked_bitmap() const { return unchecked_; }
    // The row's shown text (what the terminal lists).
    std::u16string RowText(int row) const;

  protected:
    qx::ui::CDialog* dialog() const { return dialog_; }

  private:
    void Paint(int row, qx::ui::UINT action);
    struct Row {
        void* data;
        bool selected;
        RowDc dc;
    };
    std::u16string checked_, unchecked_;
    qx::ui::CDialog* dialog_ = nullptr;
    int id_ = 0;
    std::vector<Row> rows_;
};

}  // namespace qx::setup::widgets
