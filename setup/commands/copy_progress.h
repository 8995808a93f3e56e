// The copy progress window beside the wizard while a list copy runs: two
// vertical gauges of eight segments, the file being copied (left) and the free
// space of the destination drive (right). It only displays. In the terminal a
// gauge is drawn into its control as rows of text, lit segments as "##" from
// the bottom up; the segment geometry keeps the dialog-unit rectangles.
//
// Thread-safety: the setup thread only.
// Ownership: the command that creates the window deletes it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/ui/ui.h"

inline constexpr int kCopyProgressTemplate = 1465;
inline constexpr int kFileGaugeControl = 1016;
inline constexpr int kDiskGaugeControl = 1018;
inline constexpr int kGaugeSegments = 8;
inline constexpr std::uint32_t kFileGaugeColour = 0x00640000;  // navy
inline constexpr std::uint32_t kDiskGaugeColour = 0x00000064;  // dark red

struct GaugeRect {
    int left = 0, top = 0, right = 0, bottom = 0;
};

class CSegmentGauge {
  public:
    // Binds the gauge to control "id" of "dialog" and takes its rectangle
    // (dialog units, shrunk by one on each side).
    void Bind(qx::ui::CDialog* dialog, int id);
    void SetUp(std::uint32_t fillColour);
    // Does nothing for the current value; else keeps the lower of old and new,
    // stores "value" and repaints.
    void SetValue(int value);
    // The lit segments, bottom first, inside the inner rectangle.
    std::vector<GaugeRect> Segments() const;
    // The control's text: one row per cell row of the inner rectangle, "##"
    // where a lit segment covers the row's middle, "  " elsewhere.
    std::u16string Paint() const;

    int value() const { return value_; }
    int lower() const { return lower_; }
    int step() const { return step_; }
    int repaints() const { return repaints_; }
    std::uint32_t fillColour() const { return fill_; }
    const GaugeRect& inner() const { return inner_; }

  private:
    qx::ui::CDialog* dialog_ = nullptr;
    int id_ = 0;
    int value_ = 0;
    int lower_ = 0;
    int step_ = 0;
    int repaints_ = 0;
    std::uint32_t fill_ = 0;
    GaugeRect inner_;
};

class CCopyProgressDlg : public qx::ui::CDialog {
  public:
    explicit CCopyProgressDlg(qx::ui::CWnd* parent);
    bool OnInitDialog() override;
    void OnCancel() override {}  // it takes no input
    // Clamps "value" to 0..8; which = 1 the disk gauge, else the file gauge.
    void SetGauge(int value, int which);

    CSegmentGauge fileGauge;
    CSegmentGauge diskGauge;
    // Where the window asks to stand, in the parent's client units: x =
    // left + 5, y = top + (client height - own height) / 2.
    int x = 0, y = 0, width = 0, height = 0;
};
