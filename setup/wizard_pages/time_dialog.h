// DrawTimeDialog: the script command that lets the user choose when a package
// is installed: now, never, or at a date and time more than five minutes ahead
// (template 158, with the spin date and time fields). The command runs
// through RunDialogCommand.
//
// Log line: "DrawTimeDialog(NOWALLOWED,HELPCTX,HELPFILE,WHEN,MONTH,DAY,HOUR,
// MINUTE,SECOND)"; the replay prefix ends with the comma after HELPFILE.
// WHEN is 0 (now), 1 (never) or the year.
//
// Thread-safety: the setup thread only.
// Ownership: the page borrows every argument for the call.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "setup/wizard/wizard_dialog.h"
#include "setup/wizard_pages/spin_edit.h"

namespace qx::wizard {

inline constexpr int kTimeTemplate = 158;
inline constexpr int kTimeNowButton = 1014;
inline constexpr int kTimeNeverButton = 1015;
inline constexpr int kTimeAtButton = 1016;
inline constexpr int kTimeField = 1017;
inline constexpr int kDateField = 1018;
inline constexpr int kTimePrompt = 1306;
inline constexpr char16_t kTimeCommand[] = u"DrawTimeDialog";
// A chosen time must lie this far ahead of the current one, or more.
inline constexpr std::int64_t kLeadSeconds = 300;

// The command (host entry 3). Returns 0 with the answer in the six values
// (after now or never only "when" changes), 41929, 41930, 41981 (a null
// pointer among the six values, the title, the prompt or the help file),
// 41982 or 41988.
TarnStatus DrawTimeDialog(std::uint32_t* when, std::uint32_t* month, std::uint32_t* day, std::uint32_t* hour,
                          std::uint32_t* minute, std::uint32_t* second, const char16_t* title, int nowAllowed,
                          const char16_t* prompt, int helpContext, const char16_t* helpFile, int backEnabled,
                          TarnHostContext* host);

std::u16string TimeLogPrefix(int nowAllowed, int helpContext, const char16_t* helpFile);
// Reads a recorded answer: six decimal numbers (each may start with "-")
// joined by ",". False when it does not read so.
bool ParseTimeAnswer(std::u16string_view answer, std::array<std::uint32_t, 6>* values);

class CTimeDlg : public CInptrDlg {
  public:
    enum Mode { kNow = 0, kNever = 1, kAt = 2 };

    CTimeDlg(TarnHostContext* host, const std::array<std::uint32_t, 6>& values, const char16_t* title,
             int nowAllowed, const char16_t* prompt, int helpContext, const char16_t* helpFile,
             int backEnabled);

    bool OnInitDialog() override;
    bool OnCommand(qx::ui::UINT id) override;
    void OnChar(int id, char16_t c) override;
    void OnVScroll(int id, qx::ui::UINT code) override;
    void OnEditClick(int id, int start, int end) override;
    // Left and Right move a spin field's selection to the field beside it;
    // no other key moves its caret.
    bool OnEditKey(int id, qx::ui::UINT vk) override;
    // In mode at: a day past its month's end beeps and selects the day; a time
    // not more than kLeadSeconds ahead shows 41955; both keep the page. Then
    // records the line (unless the package has no log) and ends with 0.
    void OnNext() override;

    // The answer: values[0] is 0 (now), 1 (never) or the year.
    const std::array<std::uint32_t, 6>& values() const { return values_; }
    Mode mode() const { return mode_; }
    const CSpinDateEdit& date() const { return date_; }

  private:
    void SetMode(Mode mode);
    void Redraw();
    CSpinEdit* FieldOf(int id);

    std::array<std::uint32_t, 6> values_;
    std::u16string title_text_, prompt_;
    int now_allowed_;
    Mode mode_ = kAt;
    CSpinDateEdit date_;
    CSpinTimeEdit time_;
};

}  // namespace qx::wizard
