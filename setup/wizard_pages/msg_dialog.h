// DrawMsgDialog: a wizard page (template 101, the list dialog's) that shows a
// longer text in a read-only scrolling box; the user can only go on, go back
// or leave setup. The page asks nothing, so a recorded line replays only when
// it is the log line exactly (lines that merely begin with it are passed over).
//
// Log line: "DrawMsgDialog(TITLE,DESCRIPTION,LABEL,MESSAGE,HELPCTX,HELPFILE)".
//
// Thread-safety: the setup thread only.
// Ownership: the page borrows every argument for the call.
#pragma once

#include <cstdint>
#include <string>

#include "setup/wizard/wizard_dialog.h"

namespace qx::wizard {

inline constexpr char16_t kMsgCommand[] = u"DrawMsgDialog";
// The box takes the list frame's place and id.
inline constexpr int kMsgTextBox = 1064;

// Host entry 12. Returns 0, 41929, 41930, 41981 (a text null or holding CR or
// LF), 41982 or 41988.
TarnStatus DrawMsgDialog(const char16_t* title, const char16_t* description, const char16_t* label,
                         const char16_t* message, std::uint32_t helpContext, const char16_t* helpFile,
                         int backEnabled, TarnHostContext* host);

// The log line without its closing ")" and line end.
std::u16string MsgLogPrefix(const char16_t* title, const char16_t* description, const char16_t* label,
                            const char16_t* message, std::uint32_t helpContext, const char16_t* helpFile);

// The box's text: each TAB-separated piece of "message" followed by CR LF.
std::u16string MsgBoxText(std::u16string_view message);

class CMsgDlg : public CInptrDlg {
  public:
    CMsgDlg(TarnHostContext* host, const char16_t* title, const char16_t* description, const char16_t* label,
            const char16_t* message, std::uint32_t helpContext, const char16_t* helpFile, int backEnabled);

    bool OnInitDialog() override;
    // Records the line; ends with 0 (or 41988 when it cannot be written).
    void OnNext() override;

  private:
    std::u16string title_text_, description_, label_, message_;
};

}  // namespace qx::wizard
