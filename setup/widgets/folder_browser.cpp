// The folder browser dialog and its two owner-drawn boxes.
#include "setup/widgets/folder_browser.h"

#include <new>

#include "platform/text/text.h"
#include "platform/win/fs/drive_map.h"
#include "platform/win/fs/files.h"
#include "platform/win/named_event.h"
#include "setup/framework/setup_codes.h"

namespace qx::setup::widgets {

namespace ui = qx::ui;

// Fills the dialog's two lists and turns the user's choices in them into a path. Initialization
// attaches both boxes, then FillDrives lists the drives, picks one and puts its root in folder row
// 0, and FillFolders rebuilds the rows below that root. A double-click in the folder list feeds
// GetSelectedPath back into FillFolders, and a change of drive starts again from the new root.
// Each box keeps its row records and drawn texts in two parallel vectors. Sync copies the texts to
// the control, which alone holds the selection.
template <typename RowT>
int OwnerDrawBox<RowT>::GetCurSel() const {
    return dialog_ ? dialog_->GetListSelection(id_) : -1;
}

template <typename RowT>
void OwnerDrawBox<RowT>::SetCurSel(int i) {
    if (dialog_) dialog_->SetListSelection(id_, i);
}

// Cuts both vectors to the same length, so that a row and its drawn text stay paired. A negative
// index counts as 0, and one at or past the end removes nothing but still refreshes the control.
template <typename RowT>
void OwnerDrawBox<RowT>::RemoveFrom(int first) {
    if (first < 0) first = 0;
    if (first < GetCount()) {
        rows_.resize(static_cast<std::size_t>(first));
        dcs_.resize(static_cast<std::size_t>(first));
    }
    Sync();
}

// Draws the new row at once, because Sync copies only texts that DrawItem has already stored.
template <typename RowT>
int OwnerDrawBox<RowT>::AddRow(RowT row) {
    rows_.push_back(std::make_unique<RowT>(std::move(row)));
    dcs_.emplace_back();
    const int i = GetCount() - 1;
    DrawItemStruct request;
    request.itemID = i;
    request.itemAction = ODA_DRAWENTIRE;
    request.itemData = rows_.back().get();
    DrawItem(request);
    Sync();
    return i;
}

template <typename RowT>
void OwnerDrawBox<RowT>::DrawItem(const DrawItemStruct& request) {
    if (request.itemID >= GetCount()) return;
    // Each pass overwrites the one before it, so the last pass decides whether the row stays
    // highlighted.
    for (int selected : OwnerDrawPasses(request)) {
        RowDc& dc = dcs_[static_cast<std::size_t>(request.itemID)];
        dc.text = RowText(*rows_[static_cast<std::size_t>(request.itemID)]);
        dc.highlighted = selected;
    }
}

template <typename RowT>
void OwnerDrawBox<RowT>::Sync() {
    if (!dialog_) return;
    for (ui::ControlState& c : dialog_->mutable_controls()) {
        if (c.templ.id != id_) continue;
        c.items.clear();
        for (const RowDc& dc : dcs_) c.items.push_back(dc.text);
        // A selection past the new end becomes none: with row 3 selected, cutting the list to one
        // row leaves -1.
        if (c.selection >= static_cast<int>(c.items.size())) c.selection = -1;
    }
    dialog_->dirty = true;
}

// The header only declares these member functions, so other files can link against them just for
// the row types instantiated here.
template class OwnerDrawBox<DriveRow>;
template class OwnerDrawBox<FolderRow>;

std::u16string CDriveComboBox::RowText(const DriveRow& row) const {
    const char16_t* mark = row.type == DRIVE_REMOVABLE ? kRemovableMark
                           : row.type == DRIVE_CDROM   ? kCdromMark
                           : row.type == DRIVE_REMOTE  ? kNetworkMark
                                                       : kFixedMark;
    return std::u16string(mark) + u" " + row.text;
}

std::u16string CFolderListBox::RowText(const FolderRow& row) const {
    // The sign of the level picks the marker and its size the indent, so level -3 gives three
    // spaces and then the subfolder marker.
    const int depth = row.level < 0 ? -row.level : row.level;
    return std::u16string(static_cast<std::size_t>(depth), u' ') +
           (row.level < 0 ? kSubfolderMark : kPathFolderMark) + u" " + row.text;
}

CFolderBrowserDlg::CFolderBrowserDlg(std::u16string prompt, std::u16string caption, std::u16string start,
                                     int include_network_drives, int with_path_edit,
                                     std::u16string default_path, ui::CWnd* parent)
    : ui::CDialog(with_path_edit ? kFolderBrowserPathTemplate : kFolderBrowserTemplate, parent),
      default_path_(std::move(default_path)),
      caption_(std::move(caption)),
      prompt_(std::move(prompt)),
      include_network_drives_(include_network_drives),
      with_path_edit_(with_path_edit),
      result_(std::move(start)) {}

void CFolderBrowserDlg::Tell(unsigned text_id) {
    std::u16string text = SetupString(text_id);
    std::u16string title = parent() ? parent()->GetWindowTextW() : std::u16string();
    MessageBoxW(GetSafeHwnd(), text.c_str(), title.c_str(), MB_OK);
}

bool CFolderBrowserDlg::OnInitDialog() {
    if (!ui::CDialog::OnInitDialog()) return false;
    folder_list_.Attach(this, kFolderList);
    drive_combo_.Attach(this, kDriveCombo);
    SetWindowTextW(caption_);
    SetDlgItemTextW(kBrowserPrompt, prompt_);
    for (int id : {kFolderLabel, kDriveLabel})
        if (auto s = ui::HostString(static_cast<ui::UINT>(id))) SetDlgItemTextW(id, *s);
    if (with_path_edit_)
        if (auto s = ui::HostString(kPathLabel)) SetDlgItemTextW(kPathLabel, *s);
    // The boxes must be attached by now, as their selection lives in the control. With no drive to
    // show, the dialog ends itself as cancelled.
    if (!FillDrives(result_)) EndDialog(IDCANCEL);
    return true;
}

bool CFolderBrowserDlg::FillDrives(const std::u16string& start) {
    drive_combo_.ResetContent();
    const DWORD present = GetLogicalDrives();
    int chosen = -1;
    bool from_default = false;
    for (char16_t letter = u'A'; letter <= u'Z'; ++letter) {
        if (!(present & (1u << (letter - u'A')))) continue;
        const char16_t root[] = {letter, u':', u'\\', 0};
        const ui::UINT type = GetDriveTypeW(root);
        // Skips a letter whose root is absent even when its bit is set in the mask.
        if (type == DRIVE_NO_ROOT_DIR) continue;
        if (type == DRIVE_REMOTE && !include_network_drives_) continue;
        DriveRow row{type, std::u16string{letter, u':', u' '}};
        if (type == DRIVE_FIXED)
            if (const auto* d = qx::win::fs::FindDrive(letter))
                row.text += text::FromUtf8(d->label).substr(0, MAX_PATH);
        drive_combo_.AddRow(std::move(row));
    }
    if (drive_combo_.GetCount() == 0) {
        Tell(41952);
        return false;
    }
    // Compares only the first letter, ignoring case, so c:\winnt finds the row of drive C. Returns
    // -1 when that drive is not listed.
    auto find = [&](const std::u16string& path) {
        if (path.empty()) return -1;
        for (int i = 0; i < drive_combo_.GetCount(); ++i)
            if (text::ToUpper(drive_combo_.Row(i)->text[0]) == text::ToUpper(path[0])) return i;
        return -1;
    };
    chosen = find(start);
    if (chosen < 0) {
        chosen = find(default_path_);
        from_default = chosen >= 0;
    }
    folder_list_.ResetContent();
    if (chosen < 0) return true;  // nothing selected
    drive_combo_.SetCurSel(chosen);
    std::u16string path = from_default ? default_path_ : start;
    // Row 0 must be in place before FillFolders, which keeps it and replaces what follows. It
    // takes only the first three characters, so c:\WINNT gives C:\.
    folder_list_.AddRow({0, text::ToUpper(std::u16string_view(path).substr(0, 3))});
    // Drops the closing backslash of a longer path but keeps that of a bare root such as C:\,
    // which has three characters.
    if (path.size() >= 4 && path.back() == u'\\') path.pop_back();
    FillFolders(path);
    return true;
}

void CFolderBrowserDlg::FillFolders(const std::u16string& path) {
    if (with_path_edit_) SetDlgItemTextW(kPathEdit, path);
    folder_list_.RemoveFrom(1);
    try {
        std::vector<std::u16string_view> pieces = text::Split(path, u'\\');
        int level = 0;
        // Piece 0 is the drive, already shown in row 0. For C:\WINNT\system32 the folders get
        // levels 1 and 2, and the subfolders found there get -3.
        for (std::size_t i = 1; i < pieces.size(); ++i) {
            if (pieces[i].empty()) continue;
            folder_list_.AddRow({++level, std::u16string(pieces[i])});
        }
        std::u16string pattern = path + (!path.empty() && path.back() == u'\\' ? u"*" : u"\\*");
        WIN32_FIND_DATAW data{};
        HANDLE search = FindFirstFileW(pattern.c_str(), &data);
        if (search == INVALID_HANDLE_VALUE) return;  // an unreadable folder shows no subfolders
        do {
            std::u16string name(data.cFileName, text::LengthBounded(data.cFileName, MAX_PATH));
            if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || name == u"." || name == u"..")
                continue;
            folder_list_.AddRow({-(level + 1), name});
        } while (FindNextFileW(search, &data));
        FindClose(search);
    } catch (const std::bad_alloc&) {
        // When memory runs out part way, no half-filled list is left standing: only the root row
        // stays.
        folder_list_.RemoveFrom(1);
        Tell(41980);
    }
}

bool CFolderBrowserDlg::GetSelectedPath(std::u16string* path) const {
    const int sel = folder_list_.GetCurSel();
    const FolderRow* row = folder_list_.Row(sel);
    if (!row) return false;
    std::u16string result = row->text;
    if (sel > 0) {
        // Sibling subfolders can lie between the selected one and its chain, so they are passed
        // over first. From drivers below C:\WINNT\system32 the join gives system32\drivers, then
        // WINNT\system32\drivers, and last the root, whose own backslash is the separator.
        int above = sel - 1;
        while (above > 0 && folder_list_.Row(above)->level < 0) --above;
        for (int r = above; r > 0; --r) result = folder_list_.Row(r)->text + u"\\" + result;
        result = folder_list_.Row(0)->text + result;
    }
    *path = std::move(result);
    return true;
}

void CFolderBrowserDlg::OnNotify(int id, ui::UINT code) {
    if (id == kDriveCombo && (code == CBN_SELCHANGE || code == LBN_DBLCLK)) {
        const DriveRow* row = drive_combo_.Row(drive_combo_.GetCurSel());
        if (!row) return;
        // A copy of the letter, because FillDrives deletes the row it comes from.
        const std::u16string root{row->text[0], u':', u'\\'};
        // The drive may have gone since it was listed. Listing again leaves it out, and the
        // default path's drive is then tried.
        if (GetDriveTypeW(root.c_str()) == DRIVE_NO_ROOT_DIR) {
            FillDrives(root);
            return;
        }
        folder_list_.ResetContent();
        folder_list_.AddRow({0, root});
        FillFolders(root);
    } else if (id == kFolderList && code == LBN_DBLCLK) {
        std::u16string path;
        if (GetSelectedPath(&path)) FillFolders(path);
    }
}

void CFolderBrowserDlg::OnOK() {
    std::u16string path;
    if (with_path_edit_) {
        path = GetDlgItemTextW(kPathEdit);  // exactly what was typed
    } else if (!GetSelectedPath(&path)) {
        return;  // nothing selected: the dialog stays open
    }
    // The path is taken before the lists are emptied, since GetSelectedPath reads them.
    result_ = std::move(path);
    folder_list_.ResetContent();
    drive_combo_.ResetContent();
    EndDialog(IDOK);
}

// Leaves the result alone, so after a cancel it still holds the start path.
void CFolderBrowserDlg::OnCancel() {
    folder_list_.ResetContent();
    drive_combo_.ResetContent();
    EndDialog(IDCANCEL);
}

}  // namespace qx::setup::widgets
