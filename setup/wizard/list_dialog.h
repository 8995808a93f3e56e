// DrawListDialog: the script command that lets the user pick items from a
// list on a wizard page (template 101): at most or exactly "count" of them,
// with single or multiple selection; the answer is the picked items in list
// order, separated by TAB. The command runs through RunDialogCommand.
//
// Log line: "DrawListDialog(COUNT,EXACT,MULTIPLE,ITEMS,TITLE,LABEL,
// DESCRIPTION,HELPCTX,HELPFILE,SELECTION)"; the replay prefix ends with the
// comma after HELPFILE.
//
// Thread-safety: the setup thread only.
// Ownership: the page borrows every argument for the call.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "setup/wizard/wizard_dialog.h"

namespace qx::wizard {

inline constexpr int kListTemplate = 101;
inline constexpr int kListDescription = 1033;
inline constexpr int kListLabel = 1034;
inline constexpr int kListBox = 1064;
inline constexpr char16_t kListCommand[] = u"DrawListDialog";

// The command (host entry 1). Returns 0 with the selection in "items",
// 41929, 41930, 41981, 41982 or 41988.
TarnStatus DrawListDialog(char16_t* items, std::uint32_t count, int exact, int multiple,
                          const char16_t* title, const char16_t* label, const char16_t* description,
                          std::uint32_t helpContext, const char16_t* helpFile, int backEnabled,
                          TarnHostContext* host);

// "text" split at every TAB; empty items count.
std::vector<std::u16string> SplitItems(std::u16string_view text);

class CListDlg : public CInptrDlg {
  public:
    CListDlg(TarnHostContext* host, const char16_t* items, std::uint32_t count, int exact, int multiple,
             const char16_t* title, const char16_t* label, const char16_t* description,
             std::uint32_t helpContext, const char16_t* helpFile, int backEnabled);

    bool OnInitDialog() override;
    // Collects the selected items in list order; 41953 when more than count,
    // 41954 when exact and fewer; else records the line and ends with 0.
    void OnNext() override;

    // The selection accepted by Next.
    const std::u16string& selection() const { return selection_; }

  private:
    std::vector<std::u16string> items_;
    std::u16string items_text_;
    std::uint32_t count_;
    int exact_, multiple_;
    std::u16string title_text_, label_, description_;
    std::u16string selection_;
};

std::u16string ListLogPrefix(const char16_t* items, std::uint32_t count, int exact, int multiple,
                             const char16_t* title, const char16_t* label, const char16_t* description,
                             std::uint32_t helpContext, const char16_t* helpFile);

}  // namespace qx::wizard
