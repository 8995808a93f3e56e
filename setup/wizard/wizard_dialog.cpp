// The wizard page base and the command page base.
#include "setup/wizard/wizard_dialog.h"

#include "platform/text/text.h"
#include "platform/win/process/process.h"
#include "setup/framework/module_loader.h"
#include "setup/framework/setup_utils.h"
#include "setup/wizard/command_protocol.h"

namespace qx::wizard {

namespace ui = qx::ui;
using qx::setup::SetupString;

// Replaces %s, %d and %u alike with the next argument, which is already text. A placeholder
// without an argument vanishes, surplus arguments are ignored, and any other % is copied as it
// stands. "100%% of %s" with "x" gives "100% of x". Inserted text is not scanned again, so a %
// inside a path survives.
std::u16string FillText(std::u16string_view format, std::initializer_list<std::u16string_view> args) {
    std::u16string out;
    auto next = args.begin();
    for (size_t i = 0; i < format.size(); ++i) {
        char16_t c = format[i];
        if (c == u'%' && i + 1 < format.size()) {
            char16_t k = format[i + 1];
            if (k == u'%') {
                out += u'%';
                ++i;
                continue;
            }
            if (k == u's' || k == u'd' || k == u'u') {
                if (next != args.end()) out += *next++;
                ++i;
                continue;
            }
        }
        out += c;
    }
    return out;
}

// A null host is allowed and gives a page without parent or side bitmap. The help file and bitmap
// path are kept as pointers, so both must outlive the page.
CWizardDlg::CWizardDlg(TarnHostContext* host, ui::UINT templateId, std::uint32_t helpContext,
                       const char16_t* helpFile, int backEnabled)
    : ui::CDialog(templateId, host ? ui::CWnd::FromHandle(host->parentWindow) : nullptr),
      host_(host),
      help_context_(helpContext),
      help_file_(helpFile),
      back_enabled_(backEnabled),
      side_bitmap_path_(host ? host->sideBitmapPath : nullptr) {}

// Each button is looked up first, so a template may leave some of them out.
bool CWizardDlg::OnInitDialog() {
    if (!ui::CDialog::OnInitDialog()) return false;
    if (HasControl(kNextButton)) SetDlgItemTextW(kNextButton, SetupString(kNextButton));
    if (HasControl(kBackButton)) {
        SetDlgItemTextW(kBackButton, SetupString(kBackButton));
        EnableDlgItem(kBackButton, back_enabled_ != 0);
    }
    if (HasControl(kExitButton)) SetDlgItemTextW(kExitButton, SetupString(kExitButton));
    // The templates leave Help without a caption; the string table has one.
    if (HasControl(kHelpButton) && GetDlgItemTextW(kHelpButton).empty())
        SetDlgItemTextW(kHelpButton, SetupString(kHelpButton));
    // Posted and not called, so the bitmap is loaded from the message loop after initialization
    // has returned; OnMessage picks it up.
    PostMessageW(GetSafeHwnd(), kLoadSideStripMessage, 0, 0);
    return true;
}

bool CWizardDlg::OnCommand(ui::UINT id) {
    switch (static_cast<int>(id)) {
        case kNextButton:
            OnNext();
            return true;
        case kBackButton:
            OnBack();
            return true;
        case kExitButton:
            OnExit();
            return true;
        case kHelpButton:
            OnHelp();
            return true;
        default:
            return ui::CDialog::OnCommand(id);
    }
}

void CWizardDlg::LoadSideStrip() {
    // The result is dropped on purpose: a page whose bitmap cannot be loaded still works.
    if (side_bitmap_path_ && *side_bitmap_path_) (void)side_strip_.Load(side_bitmap_path_);
}

void CWizardDlg::OnMessage(ui::UINT msg, WPARAM /*wparam*/, LPARAM /*lparam*/) {
    if (msg == kLoadSideStripMessage) LoadSideStrip();
}

// The answer of the confirmation decides: kContinue keeps the page open, and anything else becomes
// the page's own result.
void CWizardDlg::OnExit() {
    CCancelDlg confirm(this);
    INT_PTR answer = confirm.DoModal();
    if (answer == static_cast<INT_PTR>(qx::setup::kContinue)) return;
    EndDialog(static_cast<int>(answer));
}

void CWizardDlg::OnHelp() {
    std::u16string file = help_file_ ? help_file_ : u"";
    std::u16string line = FillText(kHelpCommand, {qx::text::FormatUInt(help_context_), file});
    pid_t pid = -1;
    qx::win::process::StartRequest request(line);
    // 0 means the help viewer was started, and setup does not wait for it. Otherwise the user gets
    // a message with the file's name.
    if (qx::win::process::StartDetached(request, &pid) == 0) return;
    ShowPageMessage(kHelpNotReadable, {file});
}

// Boxes carry the parent window's title; string 1332 serves only when there is no parent.
std::u16string CWizardDlg::MessageCaption() const {
    if (ui::CWnd* p = parent()) return p->GetWindowTextW();
    return SetupString(1332);
}

void CWizardDlg::ShowPageMessage(qx::setup::Code id, std::initializer_list<std::u16string_view> args) {
    std::u16string text = FillText(SetupString(id), args);
    std::u16string caption = MessageCaption();
    MessageBoxW(GetSafeHwnd(), text.c_str(), caption.c_str(), MB_OK);
}

CInptrDlg::CInptrDlg(TarnHostContext* host, ui::UINT templateId, std::uint32_t helpContext,
                     const char16_t* helpFile, int backEnabled)
    : CWizardDlg(host, templateId, helpContext, helpFile, backEnabled),
      site_log_(SiteLogOf(host)),
      package_name_(host ? host->componentName : nullptr) {}

// The package name may be null and then appears as empty text.
void CInptrDlg::ShowLogFailure() {
    ShowPageMessage(qx::setup::kLogAccess, {package_name_ ? package_name_ : u""});
}

// The step back is logged before the page ends. If the line cannot be written, the page ends with
// kLogAccess instead of kBack, so an unrecorded step back is not reported as one.
void CInptrDlg::OnBack() {
    std::u16string line = command_name_ + kBackMarker + u"\r\n";
    if (WriteSiteLog(line.c_str(), site_log_)) {
        EndDialog(static_cast<int>(qx::setup::kBack));
        return;
    }
    ShowLogFailure();
    EndDialog(static_cast<int>(qx::setup::kLogAccess));
}

// Expects the line without CR LF. The page ends in either case, with kOk only once the line is in
// the log, so a derived page must have stored its answer before calling this. The return value
// merely tells the two endings apart.
bool CInptrDlg::RecordAndAccept(const std::u16string& line) {
    std::u16string record = line + u"\r\n";
    if (WriteSiteLog(record.c_str(), site_log_)) {
        EndDialog(static_cast<int>(qx::setup::kOk));
        return true;
    }
    ShowLogFailure();
    EndDialog(static_cast<int>(qx::setup::kLogAccess));
    return false;
}

}  // namespace qx::wizard
