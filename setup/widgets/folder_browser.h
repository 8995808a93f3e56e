// The folder browser: a modal dialog in which the user picks a folder from the
// drives of the file layer's drive map (a drive list, the chosen path as an
// indented chain of open folders followed by the subfolders of its last one,
// and optionally an edit into which a path is typed). The drive pictures and
// folder pictures become short markers before the row texts.
//
// Thread-safety: the UI thread only. Ownership: the boxes own their row
// records; texts passed to the dialog are copied.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/ui/ui.h"
#include "setup/widgets/check_list_box.h"

namespace qx::setup::widgets {

inline constexpr int kFolderBrowserTemplate = 1259;
inline constexpr int kFolderBrowserPathTemplate = 1260;
inline constexpr int kBrowserPrompt = 1269;
inline constexpr int kFolderList = 1270;
inline constexpr int kDriveCombo = 1271;
inline constexpr int kFolderLabel = 1272;
inline constexpr int kDriveLabel = 1273;
inline constexpr int kPathLabel = 1279;
inline constexpr int kPathEdit = 1275;

// Markers of the drive pictures (removable, fixed and any other, CD-ROM,
// network) and of the folder pictures (a folder of the path, a subfolder).
inline constexpr char16_t kRemovableMark[] = u"[rm]";
inline constexpr char16_t kFixedMark[] = u"[hd]";
inline constexpr char16_t kCdromMark[] = u"[cd]";
inline constexpr char16_t kNetworkMark[] = u"[net]";
inline constexpr char16_t kPathFolderMark[] = u"[-]";
inline constexpr char16_t kSubfolderMark[] = u"[+]";

struct DriveRow {
    qx::ui::UINT type = 0;
    std::u16string text;  // "C: " and, for a fixed disk, its label
};

struct FolderRow {
    int level = 0;  // 0 the root, 1.. the path, negative a subfolder (depth |level|)
    std::u16string text;
};

// A list of row records bound to a list or combo control of a dialog; the
// control's selection is the box's current row.
template <typename RowT>
class OwnerDrawBox {
  public:
    void Attach(qx::ui::CDialog* dialog, int id) {
        dialog_ = dialog, id_ = id;
        MarkEnterActivates(dialog, id);
    }
    int GetCount() const { return static_cast<int>(rows_.size()); }
    const RowT* Row(int i) const {
        return i >= 0 && i < GetCount() ? rows_[static_cast<std::size_t>(i)].get() : nullptr;
    }
    int GetCurSel() const;
    void SetCurSel(int i);
    // Removes rows from "first" on, deleting their records.
    void RemoveFrom(int first);
    void ResetContent() { RemoveFrom(0); }
    int AddRow(RowT row);
    // The owner-draw operation: the row's text with its marker.
    void DrawItem(const DrawItemStruct& request);
    const RowDc& Dc(int i) const { return dcs_[static_cast<std::size_t>(i)]; }

  protected:
    virtual ~OwnerDrawBox() = default;
    virtual std::u16string RowText(const RowT& row) const = 0;

  private:
    void Sync();
    qx::ui::CDialog* dialog_ = nullptr;
    int id_ = 0;
    std::vector<std::unique_ptr<RowT>> rows_;
    std::vector<RowDc> dcs_;
};

class CDriveComboBox : public OwnerDrawBox<DriveRow> {
  public:
    ~CDriveComboBox() override = default;

  protected:
    std::u16string RowText(const DriveRow& row) const override;
};

class CFolderListBox : public OwnerDrawBox<FolderRow> {
  public:
    ~CFolderListBox() override = default;

  protected:
    std::u16string RowText(const FolderRow& row) const override;
};

class CFolderBrowserDlg : public qx::ui::CDialog {
  public:
    // "start" is the start path; "default_path" chooses the drive when the
    // start path's drive is not present. Template 1260 (with the path edit)
    // when "with_path_edit", else 1259.
    CFolderBrowserDlg(std::u16string prompt, std::u16string caption, std::u16string start,
                      int include_network_drives, int with_path_edit, std::u16string default_path,
                      qx::ui::CWnd* parent);

    // Returns 1 when a path was chosen (read result()), 2 when cancelled or
    // when no drive could be listed.
    INT_PTR DoModal() override { return qx::ui::CDialog::DoModal(); }
    const std::u16string& result() const { return result_; }

    bool OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override;
    void OnNotify(int id, qx::ui::UINT code) override;

    // Lists the drives and chooses the start drive. Returns false (after
    // message 41952) when no drive is present.
    bool FillDrives(const std::u16string& start);
    // Shows "path" as the chain of its folders and the subfolders of its last.
    void FillFolders(const std::u16string& path);
    // The full path of the selected folder row; false with nothing selected.
    bool GetSelectedPath(std::u16string* path) const;

    const CDriveComboBox& drives() const { return drive_combo_; }
    const CFolderListBox& folders() const { return folder_list_; }

  private:
    void Tell(unsigned text_id);

    std::u16string default_path_;
    std::u16string caption_;
    std::u16string prompt_;
    int include_network_drives_;
    int with_path_edit_;
    CFolderListBox folder_list_;
    CDriveComboBox drive_combo_;
    std::u16string result_;
};

}  // namespace qx::setup::widgets
