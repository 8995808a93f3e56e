// The copy progress window and its segment gauges.
#include "setup/commands/copy_progress.h"

#include <algorithm>

namespace ui = qx::ui;

namespace {
// Turns two progress values into lit segments, drawn as text in the dialog's controls.
// OnInitDialog binds each gauge before setting it up, because the segment step is derived from the
// bound rectangle. After that SetGauge clamps a value and hands it to one gauge, which rebuilds
// its whole text if the value changed.
constexpr int kUnitsPerRow = 8;  // dialog units in one cell row
constexpr int kSegmentGap = 2;
constexpr int kLeftMargin = 5;
}  // namespace

void CSegmentGauge::Bind(ui::CDialog* dialog, int id) {
    dialog_ = dialog;
    id_ = id;
    if (!dialog) return;
    for (const ui::ControlState& c : dialog->controls())
        if (c.templ.id == id) {
            // The client rectangle in the control's own units, one in from the frame.
            inner_ = {1, 1, c.templ.cx - 1, c.templ.cy - 1};
        }
}

void CSegmentGauge::SetUp(std::uint32_t fillColour) {
    // The division drops the remainder, which stays unlit at the top: a control 66 high has the
    // inner range 1 to 65 and step 8, one 47 high gets 45 / 8 = 5.
    step_ = (inner_.bottom - inner_.top) / kGaugeSegments;
    fill_ = fillColour;
    if (dialog_) dialog_->SetDlgItemTextW(id_, Paint());
}

void CSegmentGauge::SetValue(int value) {
    if (value == value_) return;
    // Must run before value_ is overwritten: 5 to 2 keeps 2, and 2 to 8 keeps 2 again.
    lower_ = std::min(value_, value);
    value_ = value;
    ++repaints_;
    if (dialog_) {
        dialog_->SetDlgItemTextW(id_, Paint());
        dialog_->dirty = true;
    }
}

std::vector<GaugeRect> CSegmentGauge::Segments() const {
    std::vector<GaugeRect> lit;
    int bottom = inner_.bottom;
    for (int i = 0; i < value_; ++i) {
        // With inner 1 to 65 and step 8 the first segment spans 59 to 65 and the next 51 to 57.
        // The limits at inner_.top flatten segments that a count above eight would push past the
        // top.
        int top = bottom < inner_.top ? inner_.top : std::max(inner_.top, bottom - step_ + kSegmentGap);
        if (bottom < inner_.top) bottom = inner_.top;
        lit.push_back({inner_.left, top, inner_.right, bottom});
        bottom = top - kSegmentGap;
    }
    return lit;
}

std::u16string CSegmentGauge::Paint() const {
    int rows = (inner_.bottom + 1) / kUnitsPerRow;
    std::vector<GaugeRect> lit = Segments();
    std::u16string text;
    for (int r = 0; r < rows; ++r) {
        // For a control 66 high, row 7 has its middle at 60, inside the segment 59 to 65, so one
        // segment lights one row.
        int middle = r * kUnitsPerRow + kUnitsPerRow / 2;
        bool on = std::any_of(lit.begin(), lit.end(),
                              [&](const GaugeRect& s) { return s.top <= middle && middle <= s.bottom; });
        if (r) text += u'\n';
        text += on ? u"##" : u"  ";
    }
    return text;
}

CCopyProgressDlg::CCopyProgressDlg(ui::CWnd* parent) : ui::CDialog(kCopyProgressTemplate, parent) {}

bool CCopyProgressDlg::OnInitDialog() {
    bool result = ui::CDialog::OnInitDialog();
    if (const ui::DialogTemplate* t = templ()) {
        width = t->cx;
        height = t->cy;
    }
    // Beside the wizard: the parent's client area is the whole screen in the
    // terminal, so the window asks for its left edge, centred in height.
    ui::CellRect screen = ui::DialogCells(315, 204);
    x = kLeftMargin;
    y = (screen.height * kUnitsPerRow - height) / 2;
    if (result) {
        fileGauge.Bind(this, kFileGaugeControl);
        diskGauge.Bind(this, kDiskGaugeControl);
        fileGauge.SetUp(kFileGaugeColour);
        diskGauge.SetUp(kDiskGaugeColour);
    }
    return result;
}

void CCopyProgressDlg::SetGauge(int value, int which) {
    // SetValue stores what it is given, so the range is enforced here; 9 after 8 then counts as
    // the same value.
    value = std::clamp(value, 0, kGaugeSegments);
    (which == 1 ? diskGauge : fileGauge).SetValue(value);
}
