// DrawCompDialog: the script command with which a package lets the user choose
// its components (a check list with their sizes) and the folder to install
// them into, with the space they need, the space free on the folder's drive,
// Browse and a look at every fixed drive's free space (CDiskSpaceDlg). The
// package's validation function decides whether the folder will do. The
// command runs through RunDialogCommand; a silent run without an answer gives
// 0 with the buffers untouched.
//
// Log line on Next: "DrawCompDialog(COMPONENTS,GROUPS,BASE,SUBFOLDER,MAXLEN,
// HELPCTX,HELPFILE,FOLDER,SELECTION)" (SUBFOLDER empty when there is none);
// the replay prefix ends with the comma after HELPFILE; the answer is the
// folder up to the first comma, then the selection up to the first ")".
//
// The terminal form: each component row shows "[x]" or "[ ]", its name and its
// size in bytes; Enter on a row turns its selection over. The space fields
// show their label and, at the right end, the value.
//
// Thread-safety: the setup thread only.
// Ownership: the page owns the component list while it shows it; every
// argument is borrowed for the call.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "setup/widgets/check_list_box.h"
#include "setup/wizard/comp_items.h"
#include "setup/wizard/wizard_dialog.h"

namespace qx::wizard {

inline constexpr int kCompTemplate = 1462;
inline constexpr int kDiskSpaceTemplate = 1466;
inline constexpr int kCompList = 401;
inline constexpr int kCompFolderEdit = 1331;
inline constexpr int kCompBrowse = 1039;
inline constexpr int kCompDiskSpace = 1005;
inline constexpr int kSpaceRequired = 1007;
inline constexpr int kSpaceAvailable = 1330;
inline constexpr int kDiskRequired = 1334;
inline constexpr int kDiskAvailable = 1011;
inline constexpr int kDiskDrives = 1010;
inline constexpr char16_t kCompCommand[] = u"DrawCompDialog";

// A space field: its label, a 32-bit value and the unit flag (1: bytes shown
// in K; 0: kilobytes shown in K or M). Its text fills the control's width.
class CSpaceStatic {
  public:
    void Attach(qx::ui::CDialog* dialog, int id, std::u16string label, int unit_flag);
    void SetValue(std::uint32_t value);
    std::uint32_t value() const { return value_; }
    // The label, then the value text ending at the right edge.
    std::u16string Text() const;

  private:
    qx::ui::CDialog* dialog_ = nullptr;
    int id_ = 0;
    std::u16string label_;
    std::uint32_t value_ = 0;
    int unit_flag_ = 0;
};

class CCompListBox : public qx::setup::widgets::CBitmapCheckListBox {
  public:
    // The check mark, the name and, ending at the right edge, the size in bytes.
    void DrawListItem(const qx::setup::widgets::DrawItemStruct& request, qx::setup::widgets::RowDc& dc,
                      int selected) override;
    int width_cells = 40;
};

class CDiskSpaceDlg : public qx::ui::CDialog {
  public:
    CDiskSpaceDlg(qx::ui::CWnd* owner, std::int64_t requiredBytes);
    bool OnInitDialog() override;
    void OnNotify(int id, qx::ui::UINT code) override;
    // Esc and the close command do nothing; OK closes.
    void OnCancel() override {}
    void OnClose() override {}
    const std::vector<std::uint32_t>& free_kilobytes() const { return free_; }

  private:
    std::int64_t required_;
    CSpaceStatic required_field_, available_field_;
    std::vector<std::uint32_t> free_;
};

class CCompDlg : public CInptrDlg {
  public:
    CCompDlg(TarnHostContext* host, const char16_t* components, const char16_t* groups,
             const char16_t* folder, int maxFolderLength, int baseSize, const char16_t* fixedSubfolder,
             TarnCompValidatorFn validator, std::uint32_t helpContext, const char16_t* helpFile,
             int backEnabled, CompList* items);

    bool OnInitDialog() override;
    bool OnCommand(qx::ui::UINT id) override;
    void OnNotify(int id, qx::ui::UINT code) override;
    // Asks the validation function; on 1 records the answer and ends with 0
    // (41982 when the selection is longer than the groups text).
    void OnNext() override;

    // Base size plus the selected components' sizes, in bytes.
    std::int64_t RequiredBytes() const;
    // The selected components' list files joined by TABs.
    std::u16string Selection() const;
    const std::u16string& chosen_folder() const { return chosen_folder_; }
    const std::u16string& chosen_selection() const { return chosen_selection_; }
    const CCompListBox& list() const { return list_; }

  private:
    void UpdateRequired();
    void UpdateAvailable();

    std::u16string components_, groups_, folder_;
    int max_length_;
    int base_size_;
    const char16_t* fixed_subfolder_;
    TarnCompValidatorFn validator_;
    CompList* items_;
    CCompListBox list_;
    CSpaceStatic required_, available_;
    std::u16string chosen_folder_, chosen_selection_;
};

// The log line of an answer (without CR LF) and its replay prefix.
std::u16string CompPrefix(const char16_t* components, const char16_t* groups, int baseSize,
                          const char16_t* fixedSubfolder, int maxFolderLength, std::uint32_t helpContext,
                          const char16_t* helpFile);

// The command (host entry 8). Returns 0 with the folder in "folder" and the
// selection in "groups", 41929, 41930, 41981, 41982, 41985, 41988 or 41980.
TarnStatus DrawCompDialog(const char16_t* components, char16_t* groups, char16_t* folder, int maxFolderLength,
                          int baseSize, const char16_t* fixedSubfolder, TarnCompValidatorFn validator,
                          std::uint32_t helpContext, const char16_t* helpFile, int backEnabled,
                          TarnHostContext* host);

}  // namespace qx::wizard
