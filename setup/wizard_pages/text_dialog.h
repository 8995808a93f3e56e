// DrawTextDialog: a wizard page (template 1439) that asks for one line of
// text; the package's validator decides on Next whether the entry is
// acceptable and may tell the user why through the message-box service. The
// validator also judges a recorded entry before it is replayed.
//
// Log line: "DrawTextDialog(TITLE,PROMPT,LABEL,INITIAL,LIMIT,HELPCTX,HELPFILE,
// ENTRY)"; the replay prefix ends with the comma after HELPFILE and the entry
// replays up to the first ")".
//
// Thread-safety: the setup thread only; the message-box service reads the
// process-wide window and log of the running command.
// Ownership: the page borrows every argument for the call.
#pragma once

#include <cstdint>
#include <string>

#include "setup/wizard/wizard_dialog.h"

namespace qx::wizard {

inline constexpr int kTextTemplate = 1439;
inline constexpr int kTextPrompt = 1029;
inline constexpr int kTextLabel = 1049;
inline constexpr int kTextEdit = 1006;
inline constexpr char16_t kTextCommand[] = u"DrawTextDialog";

// Host entry 14. "initialText" may be null (an empty field). Returns 0 with the
// entry in "textOut" (room for lengthLimit characters and the terminator),
// 41929, 41930, 41981, 41982 or 41988.
TarnStatus DrawTextDialog(const char16_t* title, const char16_t* prompt, const char16_t* label,
                          const char16_t* initialText, std::uint32_t lengthLimit, char16_t* textOut,
                          TarnTextValidatorFn validator, int helpContext, const char16_t* helpFile,
                          int backEnabled, TarnHostContext* host);

// The replay prefix, through the comma after the help file.
std::u16string TextLogPrefix(const char16_t* title, const char16_t* prompt, const char16_t* label,
                             const char16_t* initialText, std::uint32_t lengthLimit, int helpContext,
                             const char16_t* helpFile);

// ReplayTextDialog's reading of a recorded remainder: the text up to the first
// ")"; false without one.
bool TextAnswerOfLine(std::u16string_view rest, std::u16string* answer);

class CTextDlg : public CInptrDlg {
  public:
    CTextDlg(TarnHostContext* host, const char16_t* title, const char16_t* prompt, const char16_t* label,
             const char16_t* initialText, std::uint32_t lengthLimit, TarnTextValidatorFn validator,
             int helpContext, const char16_t* helpFile, int backEnabled);

    bool OnInitDialog() override;
    // The entry as typed (blanks kept) goes to the validator; refused, the page
    // stays; accepted, it is recorded and the page ends with 0 (or 41988).
    void OnNext() override;

    const std::u16string& text() const { return text_; }

  private:
    std::u16string title_text_, prompt_, label_, initial_;
    std::uint32_t limit_;
    TarnTextValidatorFn validator_;
    std::u16string text_;
};

}  // namespace qx::wizard
