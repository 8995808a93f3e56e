// The host's two modeless windows and their services: the progress window
// (two lines, a bar filled to the percentage with "N%" in its middle, and a
// Cancel button that only raises the flag the next cancel check reads) and the
// message window (one text, with the wait cursor while it is up). In the
// terminal the bar is drawn into its disabled edit as text: filled cells, the
// percentage over the middle.
//
// Thread-safety: the setup thread only.
// Ownership: the host record's progressWindow and messageWindow fields own the
// windows; deleting one destroys its window.
#pragma once

#include <optional>
#include <string>

#include "platform/ui/ui.h"
#include "setup/framework/cancel_window.h"
#include "setup/framework/setup_codes.h"
#include "setup/shared/tarn_code.h"

inline constexpr int kProgressTemplate = 102;
inline constexpr int kProgressFirstLine = 1013;
inline constexpr int kProgressSecondLine = 1012;
inline constexpr int kProgressBarControl = 1002;
inline constexpr int kShowMsgTemplate = 1464;
inline constexpr int kShowMsgText = 1012;
inline constexpr int kArrowCursor = 32512;
inline constexpr int kWaitCursor = 32514;

// The bar painted over edit 1002.
class CProgressBar {
  public:
    int percentage = 0;
    int left = 0, top = 0, right = 0, bottom = 0;  // cells inside the edit
    std::uint32_t fillColour = 0x00640000;         // RGB(0, 0, 100)
    // The bar as the terminal shows it: right - left cells, the first
    // (right - left) * percentage / 100 filled with '#', the text "N%" centred.
    std::u16string Paint() const;
};

class CProgressDlg : public qx::ui::CDialog, public CancelWindow {
  public:
    explicit CProgressDlg(qx::ui::CWnd* owner);
    bool OnInitDialog() override;
    void OnCancel() override { cancelFlag = 1; }  // the Cancel button; the window stays
    // First line := text, then SetPercent. Returns 0.
    qx::setup::Code SetStatus(int percentage, const char16_t* text);
    void SetPercent(int percentage);
    void SetDetail(const char16_t* text);
    int GetPercent() const { return bar_.percentage; }

    bool CancelRequested() const override { return cancelFlag != 0; }
    void ClearCancel() override { cancelFlag = 0; }
    HWND Window() const override { return GetSafeHwnd(); }

    std::int32_t cancelFlag = 0;

  private:
    CProgressBar bar_;
};

// The process's mouse cursor, as far as the setup windows change it.
struct CursorState {
    int current = kArrowCursor;
    int displayCount = 0;
};
CursorState& Cursor();

class CShowMsgDlg : public qx::ui::CDialog {
  public:
    explicit CShowMsgDlg(qx::ui::CWnd* owner);
    // Puts the saved cursor back when one was saved.
    ~CShowMsgDlg() override;
    bool OnInitDialog() override;
    void OnCancel() override {}  // Esc does nothing
    void ShowText(const char16_t* text);
    std::optional<int> savedCursor() const { return saved_cursor_; }

  private:
    std::optional<int> saved_cursor_;
};

// The host services. SetProgress: 41981 for no text, a line break or above
// 100; 0 without a parent window (nothing shown); below 0 closes; else shows.
// 41982 when the window cannot be made.
TarnStatus SetProgress(int percentage, const char16_t* text, TarnHostContext* host);
// Show 1 shows the text (line breaks allowed); any other value closes. 41981
// without a text; 0 without a parent window; 41982 when the window fails.
TarnStatus ShowMsg(const char16_t* text, int show, TarnHostContext* host);
// Deletes both windows and clears their fields (the driver, after a package).
void DestroyHostWindows(TarnHostContext* host);
