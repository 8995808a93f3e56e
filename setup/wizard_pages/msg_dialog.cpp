// DrawMsgDialog and its page.
#include "setup/wizard_pages/msg_dialog.h"

#include "platform/text/text.h"
#include "setup/wizard/command_protocol.h"
#include "setup/wizard/list_dialog.h"

namespace qx::wizard {

namespace ui = qx::ui;

// Shows a message page, or takes a recorded line in its place, and writes the line that lets a
// later run skip the page. DrawMsgDialog fills a DialogCommand with the argument check, the
// prefix, the answer reader and the page, and RunDialogCommand carries it out. If the page is
// shown, CMsgDlg::OnNext records its line. Both sides build that line here, so a change to the
// fields or their order stays in step between writing and matching.
std::u16string MsgLogPrefix(const char16_t* title, const char16_t* description, const char16_t* label,
                            const char16_t* message, std::uint32_t helpContext, const char16_t* helpFile) {
    return std::u16string(kMsgCommand) + u"(" + Text(title) + u"," + Text(description) + u"," + Text(label) +
           u"," + Text(message) + u"," + qx::text::FormatUInt(helpContext) + u"," + Text(helpFile);
}

std::u16string MsgBoxText(std::u16string_view message) {
    std::u16string out;
    // "a\tb" becomes "a\r\nb\r\n". A TAB is the line mark because the command refuses arguments
    // that hold CR or LF themselves.
    for (const auto& piece : SplitItems(message)) out += piece + u"\r\n";
    return out;
}

CMsgDlg::CMsgDlg(TarnHostContext* host, const char16_t* title, const char16_t* description,
                 const char16_t* label, const char16_t* message, std::uint32_t helpContext,
                 const char16_t* helpFile, int backEnabled)
    : CInptrDlg(host, kListTemplate, helpContext, helpFile, backEnabled),
      title_text_(Text(title)),
      description_(Text(description)),
      label_(Text(label)),
      message_(Text(message)) {
    command_name_ = kMsgCommand;
}

bool CMsgDlg::OnInitDialog() {
    if (!CInptrDlg::OnInitDialog()) return false;
    // The template's list frame becomes the read-only text box in its place.
    for (ui::ControlState& c : mutable_controls()) {
        // The control keeps its id and place and changes just its kind, so this has to happen
        // after the base class has set up the controls and before the box's text is set through
        // kMsgTextBox.
        if (c.templ.id != kListBox) continue;
        c.templ.kind = ui::ControlKind::kEdit;
        c.templ.style = WS_VISIBLE | WS_BORDER | WS_VSCROLL | ES_READONLY | ES_MULTILINE | ES_AUTOVSCROLL |
                        ES_AUTOHSCROLL;
        c.items.clear();
        c.selection = -1;
    }
    SetWindowTextW(title_text_);
    SetDlgItemTextW(kListDescription, description_);
    SetDlgItemTextW(kListLabel, label_);
    SetDlgItemTextW(kMsgTextBox, MsgBoxText(message_));
    return true;
}

// The ")" added here is the very rest that read_answer accepts behind the prefix.
void CMsgDlg::OnNext() {
    (void)RecordAndAccept(MsgLogPrefix(title_text_.c_str(), description_.c_str(), label_.c_str(),
                                       message_.c_str(), help_context_, help_file_) +
                          u")");
}

TarnStatus DrawMsgDialog(const char16_t* title, const char16_t* description, const char16_t* label,
                         const char16_t* message, std::uint32_t helpContext, const char16_t* helpFile,
                         int backEnabled, TarnHostContext* host) {
    DialogCommand command;
    command.name = kMsgCommand;
    command.fail_argument = Text(title);
    command.check_arguments = [&] {
        return IsPlainText(title) && IsPlainText(description) && IsPlainText(label) && IsPlainText(message) &&
               IsPlainText(helpFile);
    };
    // The prefix ends with the help file and no comma. A line recorded for a help file named
    // "h.hlp2" would thus match "h.hlp" as a prefix, but its rest "2)" is not ")" and it is passed
    // over.
    command.prefix = MsgLogPrefix(title, description, label, message, helpContext, helpFile);
    // Only the exact line: the prefix and its closing parenthesis.
    command.read_answer = [](std::u16string_view rest, std::u16string* answer) {
        answer->clear();
        return rest == u")";
    };
    // The lambdas capture the arguments by reference, so "command" must not outlive this call.
    command.show_page = [&](ui::CWnd* /*parent*/) -> TarnStatus {
        CMsgDlg page(host, title, description, label, message, helpContext, helpFile, backEnabled);
        INT_PTR result = page.DoModal();
        // A negative result is no status of the page and is turned into the internal error; other
        // results are the page's own end code.
        if (result < 0) return qx::setup::kInternalError;
        return static_cast<TarnStatus>(result);
    };
    return RunDialogCommand(host, command);
}

}  // namespace qx::wizard
