// DrawCompDialog, its page, the space fields and the disk space dialog.
#include "setup/wizard/comp_dialog.h"

#include <algorithm>
#include <cstdio>
#include <limits>

#include "platform/text/text.h"
#include "platform/win/fs/files.h"
#include "setup/wizard/command_protocol.h"
#include "setup/wizard/get_path_dialog.h"

namespace qx::wizard {

namespace ui = qx::ui;
namespace widgets = qx::setup::widgets;
using qx::setup::SetupString;

namespace {

constexpr qx::setup::Code kTooLongFolder =
    41961;  // "Destination directory '%s' should not be longer than %d characters."

// Strips spaces and TABs at both ends; a text of nothing else becomes empty, since the two indexes
// stop where they meet.
std::u16string Trimmed(std::u16string_view s) {
    auto space = [](char16_t c) { return c == u' ' || c == u'\t'; };
    size_t b = 0, e = s.size();
    while (b < e && space(s[b])) ++b;
    while (e > b && space(s[e - 1])) --e;
    return std::u16string(s.substr(b, e - b));
}

// The control's width as its template gives it, converted to terminal cells. An unknown id gives
// 0, which makes Justify fall back to a single space.
int CellWidth(const ui::CDialog& d, int id) {
    for (const ui::ControlState& c : d.controls())
        if (c.templ.id == id) return ui::ToCells(c.templ.x, c.templ.y, c.templ.cx, c.templ.cy).width;
    return 0;
}

// "left" and "right" on one line of "width" cells, "right" ending at its end.
std::u16string Justify(const std::u16string& left, const std::u16string& right, int width) {
    // At least one space stays between the two texts, so a line that is too long runs past "width"
    // rather than joining them. With 15 and 3 characters in 30 cells the gap is 12.
    const int gap = width - static_cast<int>(left.size() + right.size());
    return left + std::u16string(static_cast<size_t>(std::max(gap, 1)), u' ') + right;
}

// Values out of range stop at 0 or 4294967295 instead of wrapping round to a misleading small
// number.
std::uint32_t Clamp32(std::int64_t v) {
    return static_cast<std::uint32_t>(
        std::clamp<std::int64_t>(v, 0, std::numeric_limits<std::uint32_t>::max()));
}

// A control whose id has no host string keeps the text it already has.
void SetStringText(ui::CDialog& d, int id) {
    if (auto s = ui::HostString(static_cast<ui::UINT>(id))) d.SetDlgItemTextW(id, *s);
}

// The folder and the selection of a recorded answer.
bool SplitAnswer(std::u16string_view answer, std::u16string_view* folder, std::u16string_view* selection) {
    // Both results are views into "answer" and live only as long as its text does.
    // "D:\Apps,C:\lists\a1" gives "D:\Apps" and "C:\lists\a1"; without a ")" find returns npos and
    // std::min takes the whole rest.
    const size_t comma = answer.find(u',');
    if (comma == std::u16string_view::npos) return false;
    *folder = answer.substr(0, comma);
    std::u16string_view rest = answer.substr(comma + 1);
    *selection = rest.substr(0, std::min(rest.size(), rest.find(u')')));
    return true;
}

// The buffer needs room for the text and its terminator. Nothing is checked here, so callers
// compare the lengths first.
void CopyOut(std::u16string_view text, char16_t* buffer) {
    std::copy(text.begin(), text.end(), buffer);
    buffer[text.size()] = 0;
}

}  // namespace

void CSpaceStatic::Attach(ui::CDialog* dialog, int id, std::u16string label, int unit_flag) {
    dialog_ = dialog, id_ = id, label_ = std::move(label), unit_flag_ = unit_flag;
    // Shows the current value at once; a value set before Attach was only stored.
    SetValue(value_);
}

void CSpaceStatic::SetValue(std::uint32_t value) {
    value_ = value;
    if (dialog_) dialog_->SetDlgItemTextW(id_, Text());
}

std::u16string CSpaceStatic::Text() const {
    return Justify(label_, SpaceText(value_, unit_flag_), dialog_ ? CellWidth(*dialog_, id_) : 0);
}

void CCompListBox::DrawListItem(const widgets::DrawItemStruct& request, widgets::RowDc& dc, int selected) {
    // itemData is the CCompItem pointer that CCompDlg::OnInitDialog gave to AddItem.
    const auto* item = static_cast<const CCompItem*>(request.itemData);
    if (!item) return;
    // A 32-bit number has at most 10 digits, so 16 bytes hold it with its terminator.
    char size[16];
    std::snprintf(size, sizeof size, "%u", static_cast<unsigned>(item->size));
    dc.text = Justify((selected ? checked_bitmap() : unchecked_bitmap()) + u" " + item->name,
                      text::FromUtf8(size), width_cells - 1);
    dc.highlighted = selected;
}

CDiskSpaceDlg::CDiskSpaceDlg(ui::CWnd* owner, std::int64_t requiredBytes)
    : ui::CDialog(kDiskSpaceTemplate, owner), required_(requiredBytes) {}

bool CDiskSpaceDlg::OnInitDialog() {
    if (!ui::CDialog::OnInitDialog()) return false;
    SetWindowTextW(SetupString(kDiskSpaceTemplate));
    for (int id : {1008, 1333, IDOK}) SetStringText(*this, id);
    required_field_.Attach(this, kDiskRequired, SetupString(kDiskRequired), 0);
    // Dividing before clamping lets totals beyond 4 GiB fit the 32-bit field. The division rounds
    // down: 3145848 bytes become 3072 K.
    required_field_.SetValue(Clamp32(required_ / 1024));
    available_field_.Attach(this, kDiskAvailable, SetupString(kDiskAvailable), 0);
    widgets::MarkEnterActivates(this, kDiskDrives);
    const DWORD present = GetLogicalDrives();
    for (char16_t letter = u'A'; letter <= u'Z' && free_.size() < 26; ++letter) {
        // Bit 0 of the mask stands for drive A, bit 1 for B and so on.
        if (!(present & (1u << (letter - u'A')))) continue;
        const std::u16string root{letter, u':', u'\\'};
        std::optional<std::uint32_t> kb = FreeKilobytes(root);
        // A drive without a free space figure is left out of both the list and free_, so a row's
        // index is also its index in free_. OnNotify depends on that.
        if (!kb) continue;
        AddListItem(kDiskDrives, root);
        free_.push_back(*kb);
    }
    // With no drive to list, the available field keeps the 0 that Attach showed.
    if (!free_.empty()) {
        SetListSelection(kDiskDrives, 0);
        available_field_.SetValue(free_[0]);
    }
    return true;
}

void CDiskSpaceDlg::OnNotify(int id, ui::UINT code) {
    if (id != kDiskDrives || (code != CBN_SELCHANGE && code != LBN_DBLCLK)) return;
    const int sel = GetListSelection(kDiskDrives);
    // The lower bound must be tested before the cast, which would turn a negative "no selection"
    // into a huge index.
    if (sel >= 0 && static_cast<size_t>(sel) < free_.size())
        available_field_.SetValue(free_[static_cast<size_t>(sel)]);
}

// Used for the line that OnNext records and for the prefix that a replay looks for, so both change
// together. A recorded answer is found again only if every argument here is the same as when it
// was written. A null text leaves its place empty but keeps its comma.
std::u16string CompPrefix(const char16_t* components, const char16_t* groups, int baseSize,
                          const char16_t* fixedSubfolder, int maxFolderLength, std::uint32_t helpContext,
                          const char16_t* helpFile) {
    return std::u16string(kCompCommand) + u"(" + Text(components) + u"," + Text(groups) + u"," +
           text::FormatInt(baseSize) + u"," + Text(fixedSubfolder) + u"," + text::FormatInt(maxFolderLength) +
           u"," + text::FormatUInt(helpContext) + u"," + Text(helpFile) + u",";
}

// The three texts are copied, but "fixedSubfolder" and "items" are kept as pointers and must
// outlive the page. The copy of "groups" also keeps the incoming text for the log line. A
// "maxFolderLength" of 0 means that the folder is fixed.
CCompDlg::CCompDlg(TarnHostContext* host, const char16_t* components, const char16_t* groups,
                   const char16_t* folder, int maxFolderLength, int baseSize, const char16_t* fixedSubfolder,
                   TarnCompValidatorFn validator, std::uint32_t helpContext, const char16_t* helpFile,
                   int backEnabled, CompList* items)
    : CInptrDlg(host, kCompTemplate, helpContext, helpFile, backEnabled),
      components_(Text(components)),
      groups_(Text(groups)),
      folder_(Text(folder)),
      max_length_(maxFolderLength),
      base_size_(baseSize),
      fixed_subfolder_(fixedSubfolder),
      validator_(validator),
      items_(items) {
    command_name_ = kCompCommand;
}

bool CCompDlg::OnInitDialog() {
    if (!CInptrDlg::OnInitDialog()) return false;
    SetWindowTextW(SetupString(kCompTemplate));
    for (int id : {1002, 1329, 1006, kCompBrowse, kCompDiskSpace}) SetStringText(*this, id);
    required_.Attach(this, kSpaceRequired, SetupString(kSpaceRequired), 1);
    available_.Attach(this, kSpaceAvailable, SetupString(kSpaceAvailable), 0);
    SetDlgItemTextW(kCompFolderEdit, folder_);
    // Reads the folder back from the edit, so it has to follow the line that fills it.
    UpdateAvailable();
    if (max_length_ == 0) {
        for (int id : {kCompFolderEdit, kCompBrowse, kCompDiskSpace}) EnableDlgItem(id, false);
    }
    // Runs before the rows are added, so the field starts with the base size alone.
    UpdateRequired();
    list_.Attach(this, kCompList);
    // DrawListItem lays a row out with this width, so it is set before the first row is added.
    list_.width_cells = CellWidth(*this, kCompList);
    // The rows hold plain pointers into *items_; the list must not be changed or freed while the
    // page is open.
    for (const auto& item : *items_) list_.AddItem(item.get());
    return true;
}

bool CCompDlg::OnCommand(ui::UINT id) {
    if (static_cast<int>(id) == kCompBrowse) {
        // The free space is read again only when the call reports true; the button counts as
        // handled either way.
        if (BrowseIntoFolderEdit(*this, kCompFolderEdit, fixed_subfolder_,
                                 static_cast<std::uint32_t>(max_length_)))
            UpdateAvailable();
        return true;
    }
    if (static_cast<int>(id) == kCompDiskSpace) {
        // The dialog gets the total as it stands now; being modal, it cannot miss a change of the
        // selection.
        CDiskSpaceDlg(this, RequiredBytes()).DoModal();
        return true;
    }
    return CInptrDlg::OnCommand(id);
}

void CCompDlg::OnNotify(int id, ui::UINT code) {
    if (id == kCompList && code == LBN_DBLCLK) {
        // An activated row has its check mark turned over, and the total is then computed anew
        // from all rows rather than adjusted.
        const int row = GetListSelection(kCompList);
        list_.SetSel(row, !list_.GetSel(row));
        UpdateRequired();
    } else if (id == kCompFolderEdit && code == EN_CHANGE) {
        UpdateAvailable();
    }
}

std::int64_t CCompDlg::RequiredBytes() const {
    // The sum is 64 bits wide because the base size and several component sizes, each up to
    // 2147483647, can together exceed an int.
    std::int64_t sum = base_size_;
    for (int i = 0; i < list_.GetCount(); ++i)
        if (list_.GetSel(i)) sum += static_cast<const CCompItem*>(list_.GetItemData(i))->size;
    return sum;
}

std::u16string CCompDlg::Selection() const {
    // Single TABs join all list files, so the double TABs between the groups are lost: with both
    // components selected, "a1 TAB a2 TAB TAB b1" becomes "a1 TAB a2 TAB b1". With no row selected
    // the text is empty.
    std::u16string out;
    for (int i = 0; i < list_.GetCount(); ++i) {
        if (!list_.GetSel(i)) continue;
        for (const std::u16string& f : static_cast<const CCompItem*>(list_.GetItemData(i))->list_files) {
            if (!out.empty()) out += u'\t';
            out += f;
        }
    }
    return out;
}

void CCompDlg::UpdateRequired() {
    required_.SetValue(Clamp32(RequiredBytes()));
}

void CCompDlg::UpdateAvailable() {
    // A folder whose drive gives no figure shows 0 instead of the previous folder's value.
    available_.SetValue(FreeKilobytes(Trimmed(GetDlgItemTextW(kCompFolderEdit))).value_or(0));
}

void CCompDlg::OnNext() {
    const std::u16string folder = Trimmed(GetDlgItemTextW(kCompFolderEdit));
    // The terminal's edit has no length limit: a folder the buffer cannot hold
    // is refused here rather than cut or overrun.
    if (max_length_ > 0 && folder.size() >= static_cast<size_t>(max_length_)) {
        ShowPageMessage(kTooLongFolder, {folder, text::FormatInt(max_length_ - 1)});
        return;
    }
    // Sizes beyond what the validation function's int holds are given as its maximum.
    const int required =
        static_cast<int>(std::min<std::int64_t>(RequiredBytes(), std::numeric_limits<int>::max()));
    const char16_t* package_folder = host_ ? host_->packageFolder : nullptr;
    // Only 1 accepts. After any other result the page stays open with nothing recorded, and the
    // user can change the folder and press Next again.
    if (!validator_ || validator_(folder.c_str(), package_folder, required, &WizardMessageBox) != 1) return;
    const std::u16string selection = Selection();
    // The length of the incoming groups text is all that is known about the size of the caller's
    // buffer, so it bounds the selection that will replace it.
    if (selection.size() > groups_.size()) {
        EndDialog(static_cast<int>(qx::setup::kInternalError));
        return;
    }
    const std::u16string line = CompPrefix(components_.c_str(), groups_.c_str(), base_size_, fixed_subfolder_,
                                           max_length_, help_context_, help_file_) +
                                folder + u"," + selection + u")";
    // The choices are stored only once the line is recorded; DrawCompDialog reads them only when
    // the page ended with 0.
    if (RecordAndAccept(line)) {
        chosen_folder_ = folder;
        chosen_selection_ = selection;
    }
}

TarnStatus DrawCompDialog(const char16_t* components, char16_t* groups, char16_t* folder, int maxFolderLength,
                          int baseSize, const char16_t* fixedSubfolder, TarnCompValidatorFn validator,
                          std::uint32_t helpContext, const char16_t* helpFile, int backEnabled,
                          TarnHostContext* host) {
    // Declared here because "prepare" fills it and the page later shows it. The lambdas below
    // capture by reference, which holds because RunDialogCommand calls them before it returns.
    CompList items;
    DialogCommand command;
    command.name = kCompCommand;
    command.check_arguments = [&] {
        if (maxFolderLength < 0 || baseSize < 0 || !IsPlainText(components) || !IsPlainText(groups) ||
            !IsPlainText(folder) || !IsPlainText(helpFile) || !IsPlainOptionalText(fixedSubfolder) ||
            !validator)
            return false;
        // The null checks above come first, since length() needs a real text. The folder must
        // leave room for its terminator, so a maximum of 12 allows 11 characters.
        return maxFolderLength == 0 ||
               std::char_traits<char16_t>::length(folder) < static_cast<size_t>(maxFolderLength);
    };
    command.prepare = [&] { return BuildComponentList(components, groups, &items); };
    // Built before the argument checks have run, so null arguments do get here; CompPrefix turns
    // them into empty texts.
    command.prefix =
        CompPrefix(components, groups, baseSize, fixedSubfolder, maxFolderLength, helpContext, helpFile);
    command.fail_argument = Text(components);
    command.silent_miss_is_ok = true;
    // Measured before an answer can overwrite "groups", and used as the limit for the recorded and
    // for the chosen selection.
    const size_t groups_length = groups ? std::char_traits<char16_t>::length(groups) : 0;
    command.answer_fits = [&](std::u16string_view answer) {
        std::u16string_view f, s;
        if (!SplitAnswer(answer, &f, &s)) return false;
        if (maxFolderLength > 0 && f.size() >= static_cast<size_t>(maxFolderLength)) return false;
        return s.size() <= groups_length;
    };
    // Called only for a line that answer_fits accepted, so both parts fit their buffers.
    command.take_answer = [&](std::u16string_view answer) {
        std::u16string_view f, s;
        if (!SplitAnswer(answer, &f, &s)) return;
        if (maxFolderLength > 0) CopyOut(f, folder);  // a folder that cannot change is not copied
        CopyOut(s, groups);
    };
    command.show_page = [&](ui::CWnd* /*parent*/) -> TarnStatus {
        CCompDlg page(host, components, groups, folder, maxFolderLength, baseSize, fixedSubfolder, validator,
                      helpContext, helpFile, backEnabled, &items);
        INT_PTR result = page.DoModal();
        // A negative result is a page that could not be run, not a status of the protocol.
        if (result < 0) return qx::setup::kInternalError;
        // Only 0 carries an answer. Back, Exit Setup and the other codes pass through with both
        // buffers unchanged.
        if (result == 0) {
            if (page.chosen_selection().size() > groups_length) return qx::setup::kInternalError;
            if (maxFolderLength > 0) CopyOut(page.chosen_folder(), folder);
            CopyOut(page.chosen_selection(), groups);
        }
        return static_cast<TarnStatus>(result);
    };
    return RunDialogCommand(host, command);
}

}  // namespace qx::wizard
