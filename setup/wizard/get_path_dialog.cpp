// DrawGetPathDialog and its page.
#include "setup/wizard/get_path_dialog.h"

#include <algorithm>

#include "platform/text/text.h"
#include "setup/wizard/command_protocol.h"

namespace qx::wizard {

namespace ui = qx::ui;
using qx::setup::SetupString;

namespace {

// Asks for a destination folder on a wizard page and returns it in the caller's buffer.
// DrawGetPathDialog packs the argument check, the command prefix and the answer handling into a
// DialogCommand and passes it to RunDialogCommand, with a callback that shows CGetPathDlg. On the
// page, Browse goes through BrowseIntoFolderEdit into the edit field, and Next puts the field's
// text to the validator before recording it. GetPathPrefix serves both the command and the logged
// line, so the two agree on the argument order.
constexpr qx::setup::Code kTooLongFolder =
    41961;  // "Destination directory '%s' should not be longer than %d characters."

// Shared by all pages and never null, since the setter replaces null with RunFolderBrowser;
// BrowseIntoFolderEdit therefore calls it unchecked.
FolderBrowseFn g_browse = &RunFolderBrowser;

// Text made up of blanks gives an empty string, because the second loop stops at b.
std::u16string Trimmed(std::u16string_view s) {
    auto space = [](char16_t c) { return c == u' ' || c == u'\t'; };
    size_t b = 0, e = s.size();
    while (b < e && space(s[b])) ++b;
    while (e > b && space(s[e - 1])) --e;
    return std::u16string(s.substr(b, e - b));
}

bool EndsWithNoCase(std::u16string_view text, std::u16string_view end) {
    // The length test must come first, or the subtraction would wrap for a text shorter than the
    // ending.
    return text.size() >= end.size() && qx::text::EqualsNoCase(text.substr(text.size() - end.size()), end);
}

// The subfolder without a leading backslash, however the package gave it.
std::u16string BareSubfolder(const char16_t* fixed) {
    std::u16string_view s(fixed);
    // Just one backslash is dropped, so "\Tools" and "Tools" both give "Tools". The pointer must
    // not be null.
    if (!s.empty() && s.front() == u'\\') s.remove_prefix(1);
    return std::u16string(s);
}

// Accepts "C:\" and "c:\Apps", but neither "C:" nor a network path such as "\\server\share".
bool IsDrivePath(std::u16string_view p) {
    if (p.size() < 3) return false;
    char16_t d = p[0];
    return ((d >= u'A' && d <= u'Z') || (d >= u'a' && d <= u'z')) && p[1] == u':' && p[2] == u'\\';
}

}  // namespace

void SetFolderBrowserForTest(FolderBrowseFn browse) {
    g_browse = browse ? browse : &RunFolderBrowser;
}

std::u16string GetPathPrefix(const char16_t* caption, const char16_t* text1, const char16_t* text2,
                             const char16_t* text3, std::uint32_t helpContext, const char16_t* helpFile,
                             const char16_t* fixedSubfolder, std::uint32_t maxLength) {
    // The text stops after the comma behind maxLength, so that the folder and the closing
    // parenthesis can follow directly.
    return std::u16string(kGetPathCommand) + u"(" + Text(caption) + u"," + Text(text1) + u"," + Text(text2) +
           u"," + Text(text3) + u"," + qx::text::FormatUInt(helpContext) + u"," + Text(helpFile) + u"," +
           Text(fixedSubfolder) + u"," + qx::text::FormatUInt(maxLength) + u",";
}

std::u16string GetPathLogLine(const char16_t* caption, const char16_t* text1, const char16_t* text2,
                              const char16_t* text3, std::uint32_t helpContext, const char16_t* helpFile,
                              const char16_t* fixedSubfolder, std::uint32_t maxLength,
                              const std::u16string& folder) {
    return GetPathPrefix(caption, text1, text2, text3, helpContext, helpFile, fixedSubfolder, maxLength) +
           folder + u")";
}

// The page keeps the fixed subfolder as a pointer, where null means none, so the caller's string
// must outlive the page. DrawGetPathDialog meets this by running the page modally.
CGetPathDlg::CGetPathDlg(TarnHostContext* host, const char16_t* caption, const char16_t* text1,
                         const char16_t* text2, const char16_t* text3, const char16_t* folder,
                         std::uint32_t maxLength, const char16_t* fixedSubfolder,
                         TarnPathValidatorFn validator, std::uint32_t helpContext, const char16_t* helpFile,
                         int backEnabled)
    : CInptrDlg(host, kGetPathTemplate, helpContext, helpFile, backEnabled),
      caption_(Text(caption)),
      text1_(Text(text1)),
      text2_(Text(text2)),
      text3_(Text(text3)),
      folder_(Text(folder)),
      max_length_(maxLength),
      fixed_subfolder_(fixedSubfolder),
      validator_(validator) {
    command_name_ = kGetPathCommand;
}

bool CGetPathDlg::OnInitDialog() {
    if (!CInptrDlg::OnInitDialog()) return false;
    SetWindowTextW(caption_);
    SetDlgItemTextW(kGetPathText1, text1_);
    SetDlgItemTextW(kGetPathText2, text2_);
    SetDlgItemTextW(kGetPathText3, text3_);
    SetDlgItemTextW(kGetPathFolder, folder_);
    // The button is optional in the template, and its id doubles as the id of its caption string.
    if (HasControl(kBrowseButton)) SetDlgItemTextW(kBrowseButton, SetupString(kBrowseButton));
    return true;
}

bool CGetPathDlg::OnCommand(ui::UINT id) {
    if (static_cast<int>(id) == kBrowseButton) {
        OnBrowse();
        return true;
    }
    return CInptrDlg::OnCommand(id);
}

void CGetPathDlg::OnBrowse() {
    (void)BrowseIntoFolderEdit(*this, kGetPathFolder, fixed_subfolder_, max_length_);
}

// Returns true only when the edit field was changed. A cancelled browser, a path without a drive
// and a path that is too long all leave the field as it was.
bool BrowseIntoFolderEdit(CWizardDlg& page, int editId, const char16_t* fixedSubfolder,
                          std::uint32_t maxLength) {
    std::u16string start = Trimmed(page.GetDlgItemTextW(editId));
    std::u16string sub = fixedSubfolder ? BareSubfolder(fixedSubfolder) : u"";
    if (fixedSubfolder) {
        // The fixed subfolder is taken off the start folder because it is appended again to the
        // choice below; otherwise a second browse would give "C:\Apps\Tools\Tools".
        std::u16string ending = u"\\" + sub;
        if (start.size() > ending.size() && EndsWithNoCase(start, ending)) {
            size_t keep = start.size() - ending.size();
            // "C:\Tools" less the six characters of "\Tools" leaves keep at 2, and one more keeps
            // the root's backslash.
            if (keep <= 2) ++keep;  // "C:" becomes "C:\"
            start.resize(keep);
        }
    }
    FolderBrowseRequest request;
    request.caption = SetupString(1259);
    request.prompt = SetupString(1269);
    request.start = start;
    request.default_path = page.host() ? page.host()->systemFolder : nullptr;
    std::u16string chosen;
    if (!g_browse(&page, request, &chosen)) return false;
    std::u16string path = Trimmed(chosen);
    if (!IsDrivePath(path)) {
        page.ShowPageMessage(qx::setup::kNoDirectory, {path});
        return false;
    }
    if (fixedSubfolder) {
        // IsDrivePath has ensured at least three characters, so back() is valid. "C:\" becomes
        // "C:\Tools" without a doubled backslash, and "C:\Apps" gets the separator first.
        if (path.back() != u'\\') path += u'\\';
        path += sub;
    } else if (path.size() > 3 && path.back() == u'\\') {
        path.pop_back();
    }
    // maxLength counts the terminating null: with 260, a path of 259 characters fits, and 259 is
    // the number the message shows.
    if (path.size() < maxLength) {
        page.SetDlgItemTextW(editId, path);
        return true;
    }
    page.ShowPageMessage(kTooLongFolder, {path, qx::text::FormatUInt(maxLength - 1)});
    return false;
}

void CGetPathDlg::OnNext() {
    std::u16string folder = GetDlgItemTextW(kGetPathFolder);
    const char16_t* package_folder = host_ ? host_->packageFolder : nullptr;
    // Only a result of 1 accepts the folder; without a validator, or with another result, nothing
    // is recorded.
    if (!validator_ || validator_(folder.c_str(), package_folder, &WizardMessageBox) != 1) return;
    chosen_ = folder;
    (void)RecordAndAccept(GetPathLogLine(caption_.c_str(), text1_.c_str(), text2_.c_str(), text3_.c_str(),
                                         help_context_, help_file_, fixed_subfolder_, max_length_, chosen_));
}

TarnStatus DrawGetPathDialog(const char16_t* caption, const char16_t* text1, const char16_t* text2,
                             const char16_t* text3, char16_t* folder, std::uint32_t maxLength,
                             const char16_t* fixedSubfolder, TarnPathValidatorFn validator,
                             std::uint32_t helpContext, const char16_t* helpFile, int backEnabled,
                             TarnHostContext* host) {
    // Does no length check itself: the answer must be shorter than maxLength, so that the null at
    // index answer.size() stays inside the buffer.
    auto copy_folder = [&](std::u16string_view answer) {
        std::copy(answer.begin(), answer.end(), folder);
        folder[answer.size()] = 0;
    };
    DialogCommand command;
    command.name = kGetPathCommand;
    // The callbacks capture by reference, so they are valid only until this function returns; the
    // prefix below is built at once.
    command.check_arguments = [&] {
        if (!IsPlainText(caption) || !IsPlainText(text1) || !IsPlainText(text2) || !IsPlainText(text3) ||
            !IsPlainText(folder) || !IsPlainText(helpFile) || !IsPlainOptionalText(fixedSubfolder) ||
            !validator)
            return false;
        return std::char_traits<char16_t>::length(folder) < maxLength;
    };
    command.prefix =
        GetPathPrefix(caption, text1, text2, text3, helpContext, helpFile, fixedSubfolder, maxLength);
    command.fail_argument = Text(caption);
    command.answer_fits = [&](std::u16string_view answer) { return answer.size() < maxLength; };
    command.take_answer = copy_folder;
    command.show_page = [&](ui::CWnd* /*parent*/) -> TarnStatus {
        CGetPathDlg page(host, caption, text1, text2, text3, folder, maxLength, fixedSubfolder, validator,
                         helpContext, helpFile, backEnabled);
        INT_PTR result = page.DoModal();
        if (result < 0) return qx::setup::kInternalError;
        if (result == 0) {
            // OnNext does not compare the length with maxLength, so this test guards the copy.
            if (page.chosen_folder().size() >= maxLength) return qx::setup::kInternalError;
            copy_folder(page.chosen_folder());
        }
        // A positive result is passed on as the status, with the caller's folder buffer unchanged.
        return static_cast<TarnStatus>(result);
    };
    return RunDialogCommand(host, command);
}

}  // namespace qx::wizard
