// The copy progress window through the scripted backend: clamped values, no
// repaint for the same value, the rows the terminal shows, and segments that
// stay inside the gauge.
#include "setup/commands/copy_progress.h"

#include <gtest/gtest.h>

#include "platform/text/text.h"
#include "platform/ui/scripted_backend.h"

namespace {

namespace ui = qx::ui;

// Checks the gauges on two levels: the whole dialog through SetGauge, and a single gauge bound to
// controls of several heights. Rows builds the expected control text independently of Paint, as
// eight rows of which the last "lit" are filled, so Rows(2) has six blank rows above two filled
// ones. The fixture routes the dialogs to a scripted backend, which must be in place before a
// dialog is created.
std::u16string Rows(int lit) {
    std::u16string text;
    for (int r = 0; r < kGaugeSegments; ++r) {
        if (r) text += u'\n';
        text += r >= kGaugeSegments - lit ? u"##" : u"  ";
    }
    return text;
}

class CopyProgress : public ::testing::Test {
  protected:
    void SetUp() override { ui::SetBackendForTest(&script_); }
    // The backend is a member of the fixture, so the global pointer is reset before the object it
    // points to is destroyed.
    void TearDown() override { ui::SetBackendForTest(nullptr); }
    ui::ScriptedBackend script_;
};

TEST_F(CopyProgress, GaugesClampLightFromTheBottomAndSkipTheSameValue) {
    CCopyProgressDlg dialog(nullptr);
    ASSERT_TRUE(dialog.Create());
    ASSERT_EQ(script_.shown().size(), 1u);
    EXPECT_EQ(script_.shown()[0].template_id, kCopyProgressTemplate);
    EXPECT_EQ(dialog.fileGauge.fillColour(), 0x00640000u);
    EXPECT_EQ(dialog.diskGauge.fillColour(), 0x00000064u);
    // No value has been set yet, so this text comes from the paint that SetUp does.
    EXPECT_EQ(dialog.GetDlgItemTextW(kFileGaugeControl), Rows(0));

    dialog.SetGauge(12, 0);
    EXPECT_EQ(dialog.fileGauge.value(), 8);
    EXPECT_EQ(dialog.GetDlgItemTextW(kFileGaugeControl), Rows(8));
    EXPECT_EQ(dialog.fileGauge.repaints(), 1);

    dialog.SetGauge(-3, 1);  // the disk gauge is empty already: nothing to paint
    EXPECT_EQ(dialog.diskGauge.value(), 0);
    EXPECT_EQ(dialog.diskGauge.repaints(), 0);
    EXPECT_EQ(dialog.GetDlgItemTextW(kDiskGaugeControl), Rows(0));

    // Each step builds on the one before. From 0, 5 repaints once with lower 0; the second 5
    // changes nothing; 2 makes lower 2; 9 is clamped to 8 and keeps lower 2; 8 is then the same
    // value; -1 becomes 0 with the fourth repaint.
    struct Step {
        int value, which, want_value, want_repaints, want_lower;
    } steps[] = {
        {5, 1, 5, 1, 0}, {5, 1, 5, 1, 0}, {2, 1, 2, 2, 2}, {9, 1, 8, 3, 2}, {8, 1, 8, 3, 2}, {-1, 1, 0, 4, 0},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.value);
        dialog.SetGauge(s.value, s.which);
        EXPECT_EQ(dialog.diskGauge.value(), s.want_value);
        EXPECT_EQ(dialog.diskGauge.repaints(), s.want_repaints);
        EXPECT_EQ(dialog.diskGauge.lower(), s.want_lower);
        EXPECT_EQ(dialog.GetDlgItemTextW(kDiskGaugeControl), Rows(s.want_value));
    }
    EXPECT_EQ(dialog.fileGauge.value(), 8) << "the other gauge is untouched";
    EXPECT_EQ(dialog.x, 5);
    dialog.DestroyWindow();
}

// Any gauge height: every lit segment lies inside the inner rectangle, is
// step - 2 high, and 2 units apart from the next.
TEST_F(CopyProgress, SegmentsStayInsideTheGauge) {
    // The steps are 5, 8, 12 and 2. At height 20 the step equals the gap, so a segment has its top
    // and bottom on the same unit.
    for (int cy : {47, 66, 100, 20}) {
        SCOPED_TRACE(cy);
        ui::DialogTemplate t;
        t.id = 0x7A11;
        t.cx = 72;
        t.cy = cy + 20;
        ui::ControlTemplate edit;
        edit.id = kFileGaugeControl;
        edit.kind = ui::ControlKind::kStatic;
        edit.x = 8, edit.y = 7, edit.cx = 8, edit.cy = cy;
        t.controls.push_back(edit);
        ui::RegisterTemplate(t);
        ui::CDialog dialog(0x7A11, nullptr);
        ASSERT_TRUE(dialog.Create());
        CSegmentGauge gauge;
        gauge.Bind(&dialog, kFileGaugeControl);
        gauge.SetUp(kFileGaugeColour);
        EXPECT_EQ(gauge.step(), (cy - 2) / 8);
        // This calls the gauge directly, without the clamp of SetGauge, so the value must already
        // be within eight.
        gauge.SetValue(8);
        std::vector<GaugeRect> lit = gauge.Segments();
        ASSERT_EQ(lit.size(), 8u);
        for (size_t i = 0; i < lit.size(); ++i) {
            EXPECT_GE(lit[i].top, gauge.inner().top);
            EXPECT_LE(lit[i].bottom, gauge.inner().bottom);
            EXPECT_EQ(lit[i].left, gauge.inner().left);
            EXPECT_EQ(lit[i].right, gauge.inner().right);
            // Below a step of 2 the expected height, step - 2, would be negative, so the two
            // distance checks apply only from 2 up.
            if (gauge.step() >= 2) {
                EXPECT_EQ(lit[i].bottom - lit[i].top, gauge.step() - 2);
                if (i) {
                    EXPECT_EQ(lit[i - 1].top - lit[i].bottom, 2);
                }
            }
        }
        dialog.DestroyWindow();
    }
}

}  // namespace
