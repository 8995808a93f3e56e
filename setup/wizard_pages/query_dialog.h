// DrawQueryDialog: a wizard page (template 1436) that asks for one of up to
// four choices, each a radio button with its description beside it. The
// answer is the chosen choice's text in the caller's choice buffer.
//
// Log line: "DrawQueryDialog(TITLE,PROMPT,CHOICES,DESCRIPTIONS,INITIAL,
// HELPCTX,HELPFILE,INDEX)"; the replay prefix ends with the comma after
// HELPFILE and the index (0-based) must name one of the choices.
//
// Thread-safety: the setup thread only.
// Ownership: the page borrows every argument for the call.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "setup/wizard/wizard_dialog.h"

namespace qx::wizard {

inline constexpr int kQueryTemplate = 1436;
inline constexpr int kQueryPrompt = 1029;
inline constexpr int kQueryFirstButton = 1021;
inline constexpr int kQueryFirstDescription = 1025;
inline constexpr size_t kQueryMostChoices = 4;
inline constexpr char16_t kQueryCommand[] = u"DrawQueryDialog";

// (description, choice).
using QueryChoice = std::pair<std::u16string, std::u16string>;

// Pairs the TAB-separated descriptions and choices in step: a description may
// be empty, a choice may not, both lists may end with one TAB. Returns 0 with
// 1 to 4 pairs in "out", or 41981.
TarnStatus ParseQueryChoices(std::u16string_view choices, std::u16string_view descriptions,
                             std::vector<QueryChoice>* out);

// Host entry 11. Returns 0 with the chosen choice in "choices" (a silent run
// without an answer also gives 0 and leaves "choices" as it was), 41929,
// 41930, 41981, 41982 or 41988.
TarnStatus DrawQueryDialog(const char16_t* title, const char16_t* prompt, char16_t* choices,
                           const char16_t* descriptions, const char16_t* initialChoice, int helpContext,
                           const char16_t* helpFile, int backEnabled, TarnHostContext* host);

// The replay prefix, through the comma after the help file.
std::u16string QueryLogPrefix(const char16_t* title, const char16_t* prompt, const char16_t* choices,
                              const char16_t* descriptions, const char16_t* initialChoice, int helpContext,
                              const char16_t* helpFile);

// ReplayQueryDialog's reading of a recorded remainder: a decimal index (a
// leading "-" allowed) closed by ")". Returns false when it does not read so.
bool QueryIndexOfLine(std::u16string_view rest, long long* index);

class CQueryDlg : public CInptrDlg {
  public:
    CQueryDlg(TarnHostContext* host, const char16_t* title, const char16_t* prompt, const char16_t* choices,
              const char16_t* descriptions, const char16_t* initialChoice, std::vector<QueryChoice> list,
              int helpContext, const char16_t* helpFile, int backEnabled);

    bool OnInitDialog() override;
    // Takes the checked button; none checked shows 41982 and the page stays.
    // Records the index and ends with 0 (or 41988).
    void OnNext() override;

    int selected() const { return selected_; }

  private:
    std::u16string title_text_, prompt_, choices_, descriptions_, initial_;
    std::vector<QueryChoice> list_;
    int selected_ = 0;
};

}  // namespace qx::wizard
