// The wizard page base of the setup commands: CWizardDlg (the Help, Back, Next
// and Exit buttons with their texts and results, the Exit Setup confirmation,
// Help through the help program, the side strip) and CInptrDlg (a page that
// answers a script command: its command name, the Back record and the Next
// record in the package's site history log).
//
// The terminal form: every wizard template is 315 x 204 units, which the
// toolkit draws as 80 x 25 cells; the four buttons sit on the bottom row, the
// side strip (frame 1200) stays empty because a terminal shows no picture,
// Enter presses the default button (Next) and Esc does nothing.
//
// Thread-safety: the setup thread only; a page lives for one command call.
// Ownership: a page borrows the host record, which outlives it.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "platform/ui/ui.h"
#include "setup/framework/setup_codes.h"
#include "setup/shared/tarn_code.h"
#include "setup/widgets/bitmap_static.h"

namespace qx::wizard {

// Control ids that every wizard template shares (also their string ids).
inline constexpr int kHelpButton = 1190;
inline constexpr int kBackButton = 12;
inline constexpr int kNextButton = 13;
inline constexpr int kExitButton = 9;
inline constexpr int kSideStrip = 1200;
inline constexpr int kSeparator = 1300;
// Size of every wizard template, in dialog units.
inline constexpr int kPageWidth = 315;
inline constexpr int kPageHeight = 204;
// The private message a page posts itself at the end of its initialisation.
inline constexpr qx::ui::UINT kLoadSideStripMessage = WM_USER;
// The help program's command line: help context, help file.
inline constexpr char16_t kHelpCommand[] = u"WINHLP32 -W PROC4 -N %d %s";
inline constexpr qx::setup::Code kHelpNotReadable = 41989;  // "Setup is not able to read file \"%s\""

// "format" with each "%s", "%d" or "%u" replaced by the next of "args" (a
// missing argument leaves ""; "%%" stays one "%"). Pure.
std::u16string FillText(std::u16string_view format, std::initializer_list<std::u16string_view> args);

class CWizardDlg : public qx::ui::CDialog {
  public:
    // The owner is the host's parentWindow (null: the screen). "helpFile" may
    // be null; it is borrowed for the page's life. "backEnabled" 0 greys Back.
    CWizardDlg(TarnHostContext* host, qx::ui::UINT templateId, std::uint32_t helpContext,
               const char16_t* helpFile, int backEnabled);

    // Sets the texts of Next (13), Back (12) and Exit (9), greys Back when it is
    // disabled and posts kLoadSideStripMessage. Derived pages call this first
    // and stop when it returns false.
    bool OnInitDialog() override;
    // Buttons 13, 12, 9 and 1190 run OnNext, OnBack, OnExit and OnHelp.
    bool OnCommand(qx::ui::UINT id) override;
    // Enter works only through the default button; Esc does nothing.
    void OnOK() override {}
    void OnCancel() override {}
    void OnClose() override { OnExit(); }
    void OnMessage(qx::ui::UINT msg, WPARAM wparam, LPARAM lparam) override;

    // Ends with 0. Pages override it to check and record their answers.
    virtual void OnNext() { EndDialog(static_cast<int>(qx::setup::kOk)); }
    // Asks with the Exit Setup dialog: Resume keeps the page open, any other
    // answer (41930) ends the page with it.
    virtual void OnExit();
    // Ends with 41929.
    virtual void OnBack() { EndDialog(static_cast<int>(qx::setup::kBack)); }
    // Starts the help program (detached, not waited for); when it cannot be
    // started shows 41989 with the help file and the page stays open.
    virtual void OnHelp();
    // Loads the side strip's picture from the host's sideBitmapPath into the
    // strip's bitmap control (the terminal draws no picture: the strip stays
    // empty there). A failure, or no path, leaves it empty and is never reported.
    virtual void LoadSideStrip();
    qx::setup::widgets::CBitmapStatic& side_strip() { return side_strip_; }

    // The caption of the page's messages: the parent window's text, or string
    // 1332 when the page has no parent.
    std::u16string MessageCaption() const;
    // An OK message box over the page with string "id" filled with "args".
    void ShowPageMessage(qx::setup::Code id, std::initializer_list<std::u16string_view> args);

    TarnHostContext* host() const { return host_; }
    bool back_enabled() const { return back_enabled_ != 0; }

  protected:
    TarnHostContext* host_;
    std::uint32_t help_context_;
    const char16_t* help_file_;
    int back_enabled_;
    const char16_t* side_bitmap_path_;
    qx::setup::widgets::CBitmapStatic side_strip_;
};

class CInptrDlg : public CWizardDlg {
  public:
    // Takes the site log from the host's module record (invalid when there is
    // none) and the package name from componentName.
    CInptrDlg(TarnHostContext* host, qx::ui::UINT templateId, std::uint32_t helpContext,
              const char16_t* helpFile, int backEnabled);

    // Writes "NAME>BACK" CR LF to the site log and ends with 41929; when the
    // write fails shows 41988 with the package name and ends with 41988.
    void OnBack() override;

    // Next of a command page: writes "line" CR LF to the site log and returns
    // true after ending the page with 0; when the write fails shows 41988 and
    // ends with 41988 (returns false). The caller copies its answers only on
    // true.
    bool RecordAndAccept(const std::u16string& line);

    const std::u16string& command_name() const { return command_name_; }

  protected:
    std::u16string command_name_ = u"InptrDlg";
    HANDLE site_log_;
    const char16_t* package_name_;

  private:
    void ShowLogFailure();
};

}  // namespace qx::wizard
