// The owner-draw decisions and the check list box's terminal rows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/ui/scripted_backend.h"
#include "setup/widgets/check_list_box.h"

namespace {

using namespace qx::setup::widgets;

// Checks the pass lists of paint requests, then the check list box on its own and inside a dialog
// driven by a scripted backend. MarkBox overrides the draw hook to log each (row, selected) pair
// and to write a mark and a name, so the last test can compare both the draws and the texts that
// the list control holds after each double-click.
TEST(OwnerDraw, PassesFollowTheActionAndTheState) {
    struct Case {
        const char* name;
        int row;
        qx::ui::UINT action, state;
        std::vector<int> want;
    } cases[] = {
        {"a request without a row", -1, ODA_DRAWENTIRE, ODS_SELECTED, {}},
        {"an unselected row drawn whole", 0, ODA_DRAWENTIRE, 0, {0}},
        {"a selected row drawn whole: plain, then selected", 2, ODA_DRAWENTIRE, ODS_SELECTED, {0, 1}},
        {"a row that became selected", 1, ODA_SELECT, ODS_SELECTED, {1}},
        {"a row that lost the selection: once, plain", 1, ODA_SELECT, 0, {0}},
        {"a focus change alone", 1, ODA_FOCUS, ODS_SELECTED, {}},
    };
    for (const Case& c : cases) {
        // Adds the case's name to a failure message, since the cases share one EXPECT_EQ.
        SCOPED_TRACE(c.name);
        DrawItemStruct r;
        r.itemID = c.row, r.itemAction = c.action, r.itemState = c.state;
        EXPECT_EQ(OwnerDrawPasses(r), c.want);
    }
}

// A box that records its draws and shows the check marks with a name.
class MarkBox : public CBitmapCheckListBox {
  public:
    // The item data must point to a std::u16string that is still alive at each repaint, not just
    // when the row is added.
    void DrawListItem(const DrawItemStruct& r, RowDc& dc, int selected) override {
        calls.push_back({r.itemID, selected});
        dc.text = (selected ? checked_bitmap() : unchecked_bitmap()) + u" " +
                  *static_cast<const std::u16string*>(r.itemData);
    }
    std::vector<std::pair<int, int>> calls;
};

TEST(CheckListBox, BaseDrawsNothingAndRequestsOutsideTheListAreIgnored) {
    CBitmapCheckListBox base;
    std::u16string name = u"a";
    base.AddItem(&name);
    // AddItem did run a plain pass on row 0, but the base hook leaves the text empty.
    EXPECT_EQ(base.RowText(0), u"");
    DrawItemStruct r;
    r.itemID = 5, r.itemAction = ODA_DRAWENTIRE;
    base.DrawItem(r);  // past the rows: nothing happens
    EXPECT_EQ(base.checked_bitmap(), u"[x]");
    EXPECT_EQ(base.unchecked_bitmap(), u"[ ]");
}

TEST(CheckListBox, SelectionChangesRepaintTheRowOnceAndTheTerminalShowsTheMarks) {
    qx::ui::ScriptedBackend script;
    qx::ui::SetBackendForTest(&script);
    qx::ui::DialogTemplate t{90001, 100,  60,
                             0,     u"t", {{7, qx::ui::ControlKind::kListBox, 0, 0, 90, 40, 0, u""}}};
    qx::ui::RegisterTemplate(t);
    struct Dlg : qx::ui::CDialog {
        Dlg() : CDialog(90001) {}
        bool OnInitDialog() override {
            box.Attach(this, 7);
            // The box keeps the addresses of the elements, so "names" must not grow or be
            // reassigned while the rows exist.
            for (auto& n : names) box.AddItem(&n);
            return true;
        }
        void OnNotify(int id, qx::ui::UINT code) override {
            if (id == 7 && code == LBN_DBLCLK) {
                int row = GetListSelection(7);
                // Drops the draws of AddItem and of the previous double-click, so that "calls"
                // ends up holding those of the last one.
                box.calls.clear();
                box.SetSel(row, !box.GetSel(row));
                shown.push_back(controls()[0].items);
            }
        }
        MarkBox box;
        std::vector<std::u16string> names{u"Voice", u"Fax"};
        std::vector<std::vector<std::u16string>> shown;
    } dlg;
    // The input is queued before DoModal runs: the first activation of row 1 selects Fax, the
    // second clears it, and Escape ends the dialog with IDCANCEL.
    script.Activate(7, 1);
    script.Activate(7, 1);
    script.Escape();
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    // The backend is a local object, so it is unset before the ASSERT_EQ below, which would leave
    // the test at once on failure.
    qx::ui::SetBackendForTest(nullptr);
    ASSERT_EQ(dlg.shown.size(), 2u);
    EXPECT_EQ(dlg.shown[0], (std::vector<std::u16string>{u"[ ] Voice", u"[x] Fax"}));
    EXPECT_EQ(dlg.shown[1], (std::vector<std::u16string>{u"[ ] Voice", u"[ ] Fax"}));
    EXPECT_EQ(dlg.box.calls, (std::vector<std::pair<int, int>>{{1, 0}}));  // lost: once, plain
    EXPECT_FALSE(dlg.box.GetSel(1));
}

}  // namespace
