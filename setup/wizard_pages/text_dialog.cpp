// DrawTextDialog and its page.
#include "setup/wizard_pages/text_dialog.h"

#include <algorithm>

#include "platform/text/text.h"
#include "setup/wizard/command_protocol.h"

namespace qx::wizard {

namespace ui = qx::ui;

// The command obtains one text from the user, either typed on a page or taken from a recorded
// line, and copies it to the caller's buffer. DrawTextDialog fills a DialogCommand with callbacks
// and leaves the choice between the two ways to RunDialogCommand. Recording and replay share the
// prefix built here, so a change to its fields or their order stops earlier lines from matching.
// The package's validator judges the entry on both ways.
std::u16string TextLogPrefix(const char16_t* title, const char16_t* prompt, const char16_t* label,
                             const char16_t* initialText, std::uint32_t lengthLimit, int helpContext,
                             const char16_t* helpFile) {
    return std::u16string(kTextCommand) + u"(" + Text(title) + u"," + Text(prompt) + u"," + Text(label) +
           u"," + Text(initialText) + u"," + qx::text::FormatUInt(lengthLimit) + u"," +
           qx::text::FormatUInt(static_cast<std::uint32_t>(helpContext)) + u"," + Text(helpFile) + u",";
}

// The answer runs up to the first ")", commas included, so "a,b)" gives "a,b". A line without ")"
// is refused and leaves the output as it was.
bool TextAnswerOfLine(std::u16string_view rest, std::u16string* answer) {
    size_t close = rest.find(u')');
    if (close == std::u16string_view::npos) return false;
    answer->assign(rest.substr(0, close));
    return true;
}

// initial_ and text_ start out equal but part later: initial_ stays for the log prefix, while
// text_ takes the accepted entry.
CTextDlg::CTextDlg(TarnHostContext* host, const char16_t* title, const char16_t* prompt,
                   const char16_t* label, const char16_t* initialText, std::uint32_t lengthLimit,
                   TarnTextValidatorFn validator, int helpContext, const char16_t* helpFile, int backEnabled)
    : CInptrDlg(host, kTextTemplate, static_cast<std::uint32_t>(helpContext), helpFile, backEnabled),
      title_text_(Text(title)),
      prompt_(Text(prompt)),
      label_(Text(label)),
      initial_(Text(initialText)),
      limit_(lengthLimit),
      validator_(validator),
      text_(Text(initialText)) {
    command_name_ = kTextCommand;
}

bool CTextDlg::OnInitDialog() {
    if (!CInptrDlg::OnInitDialog()) return false;
    SetDlgItemTextW(kTextPrompt, prompt_);
    SetDlgItemTextW(kTextLabel, label_);
    SetWindowTextW(title_text_);
    // The edit holds at most the limit's number of characters.
    SetDlgItemTextW(kTextEdit, std::u16string_view(text_).substr(0, limit_));
    return true;
}

void CTextDlg::OnNext() {
    std::u16string entry = GetDlgItemTextW(kTextEdit);
    // The terminal's field does not stop typing at the limit; what goes past it
    // is what a limited edit would never have taken.
    if (entry.size() > limit_) entry.resize(limit_);
    const char16_t* package_folder = host_ ? host_->packageFolder : nullptr;
    // Any result but 1 keeps the page open with the typed text in place. The validator is handed
    // the message box function, so it can tell the user why.
    if (!validator_ || validator_(entry.c_str(), package_folder, &WizardMessageBox) != 1) return;
    // The entry is stored before it is recorded, because the log line is built from text_ and
    // DrawTextDialog reads it after the page has ended.
    text_ = entry;
    (void)RecordAndAccept(TextLogPrefix(title_text_.c_str(), prompt_.c_str(), label_.c_str(),
                                        initial_.c_str(), limit_, static_cast<int>(help_context_),
                                        help_file_) +
                          text_ + u")");
}

TarnStatus DrawTextDialog(const char16_t* title, const char16_t* prompt, const char16_t* label,
                          const char16_t* initialText, std::uint32_t lengthLimit, char16_t* textOut,
                          TarnTextValidatorFn validator, int helpContext, const char16_t* helpFile,
                          int backEnabled, TarnHostContext* host) {
    // Nothing here checks the size: a limit of 5 can write 6 characters with the terminator. Both
    // callers of this copy must have compared the length with lengthLimit first.
    auto copy_text = [&](std::u16string_view text) {
        std::copy(text.begin(), text.end(), textOut);
        textOut[text.size()] = 0;
    };
    DialogCommand command;
    command.name = kTextCommand;
    command.fail_argument = Text(title) + u"," + Text(prompt);
    // The callbacks capture the arguments by reference, so the command can be run only within this
    // call.
    command.check_arguments = [&] {
        return lengthLimit != 0 && textOut && validator && IsPlainText(title) && IsPlainText(prompt) &&
               IsPlainText(label) && IsPlainText(helpFile) && IsPlainOptionalText(initialText);
    };
    command.prefix = TextLogPrefix(title, prompt, label, initialText, lengthLimit, helpContext, helpFile);
    command.read_answer = TextAnswerOfLine;
    // A recorded entry must still suit the package: the validator judges it again.
    command.answer_fits = [&](std::u16string_view answer) {
        // The length is tested first, which protects the output buffer and spares the validator an
        // entry longer than a page would give.
        if (answer.size() > lengthLimit) return false;
        const std::u16string entry(answer);
        return validator(entry.c_str(), host ? host->packageFolder : nullptr, &WizardMessageBox) == 1;
    };
    command.take_answer = copy_text;
    command.show_page = [&](ui::CWnd* /*parent*/) -> TarnStatus {
        CTextDlg page(host, title, prompt, label, initialText, lengthLimit, validator, helpContext, helpFile,
                      backEnabled);
        INT_PTR result = page.DoModal();
        if (result < 0) return qx::setup::kInternalError;
        // Only 0 fills the buffer. Another result that is not negative is returned as the status,
        // with textOut untouched.
        if (result == 0) {
            if (page.text().size() > lengthLimit) return qx::setup::kInternalError;
            copy_text(page.text());
        }
        return static_cast<TarnStatus>(result);
    };
    return RunDialogCommand(host, command);
}

}  // namespace qx::wizard
