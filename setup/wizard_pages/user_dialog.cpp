// DrawUserDialog and its page.
#include "setup/wizard_pages/user_dialog.h"

#include <algorithm>

#include "platform/text/text.h"
#include "setup/wizard/command_protocol.h"

namespace qx::wizard {

namespace ui = qx::ui;

namespace {

constexpr qx::setup::Code kInvalidCharacter = 41983;  // "Invalid character has been found in the entry"

bool IsBlank(char16_t c) {
    return c == u' ' || c == u'\t';
}

size_t Length(const char16_t* t) {
    return t ? std::char_traits<char16_t>::length(t) : 0;
}

// The recorded answer "NAME,COMPANY": the name ends at the first comma.
bool SplitAnswer(std::u16string_view answer, std::u16string_view* name, std::u16string_view* company) {
    const size_t comma = answer.find(u',');
    if (comma == std::u16string_view::npos) return false;
    *name = answer.substr(0, comma);
    *company = answer.substr(comma + 1);
    return true;
}

void CopyOut(std::u16string_view text, char16_t* out) {
    std::copy(text.begin(), text.end(), out);
    out[text.size()] = 0;
}

}  // namespace

std::u16string TrimBlanks(std::u16string_view text) {
    size_t start = 0, end = text.size();
    while (start < end && IsBlank(text[start])) ++start;
    while (end > start && IsBlank(text[end - 1])) --end;
    return std::u16string(text.substr(start, end - start));
}

std::u16string UserLogPrefix(const char16_t* initialName, const char16_t* initialCompany,
                             std::uint32_t nameLimit, std::uint32_t companyLimit, int helpContext,
                             const char16_t* helpFile) {
    return std::u16string(kUserCommand) + u"(" + Text(initialName) + u"," + Text(initialCompany) + u"," +
           qx::text::FormatUInt(nameLimit) + u"," + qx::text::FormatUInt(companyLimit) + u"," +
           qx::text::FormatUInt(static_cast<std::uint32_t>(helpContext)) + u"," + Text(helpFile) + u",";
}

CUserDlg::CUserDlg(TarnHostContext* host, const char16_t* initialName, const char16_t* initialCompany,
                   std::uint32_t nameLimit, std::uint32_t companyLimit, int helpContext,
                   const char16_t* helpFile, int backEnabled)
    : CInptrDlg(host, kUserTemplate, static_cast<std::uint32_t>(helpContext), helpFile, backEnabled),
      initial_name_(Text(initialName)),
      initial_company_(Text(initialCompany)),
      name_limit_(nameLimit),
      company_limit_(companyLimit),
      name_(initial_name_),
      company_(initial_company_) {
    command_name_ = kUserCommand;
}

bool CUserDlg::OnInitDialog() {
    if (!CInptrDlg::OnInitDialog()) return false;
    if (auto caption = ui::HostString(kUserTemplate)) SetWindowTextW(*caption);
    SetDlgItemTextW(kUserNameEdit, name_);
    SetDlgItemTextW(kUserCompanyEdit, company_);
    LimitText(kUserNameEdit, name_limit_);
    LimitText(kUserCompanyEdit, company_limit_);
    UpdateNext();
    return true;
}

void CUserDlg::OnNotify(int id, ui::UINT code) {
    if (code == EN_CHANGE && (id == kUserNameEdit || id == kUserCompanyEdit)) UpdateNext();
}

void CUserDlg::UpdateNext() {
    EnableDlgItem(kNextButton, !TrimBlanks(GetDlgItemTextW(kUserNameEdit)).empty() &&
                                   !TrimBlanks(GetDlgItemTextW(kUserCompanyEdit)).empty());
}

void CUserDlg::OnNext() {
    std::u16string name = TrimBlanks(GetDlgItemTextW(kUserNameEdit));
    std::u16string company = TrimBlanks(GetDlgItemTextW(kUserCompanyEdit));
    // The edits hold the limits; the check stays for text set any other way.
    for (const std::u16string* entry : {&name, &company}) {
        if (entry->find_first_of(u"\r\n") != std::u16string::npos) {
            ShowPageMessage(kInvalidCharacter, {});
            return;
        }
    }
    if (name.size() > name_limit_ || company.size() > company_limit_) {
        ShowPageMessage(kInvalidCharacter, {});
        return;
    }
    if (RecordAndAccept(UserLogPrefix(initial_name_.c_str(), initial_company_.c_str(), name_limit_,
                                      company_limit_, static_cast<int>(help_context_), help_file_) +
                        name + u"," + company + u")")) {
        name_ = std::move(name);
        company_ = std::move(company);
    }
}

TarnStatus DrawUserDialog(const char16_t* initialName, const char16_t* initialCompany, char16_t* nameOut,
                          char16_t* companyOut, std::uint32_t nameLimit, std::uint32_t companyLimit,
                          int helpContext, const char16_t* helpFile, int backEnabled, TarnHostContext* host) {
    DialogCommand command;
    command.name = kUserCommand;
    command.check_arguments = [&] {
        if (!nameOut || !companyOut || !IsPlainText(helpFile)) return false;
        if (!IsPlainOptionalText(initialName) || Length(initialName) > nameLimit) return false;
        return IsPlainOptionalText(initialCompany) && Length(initialCompany) <= companyLimit;
    };
    command.prefix =
        UserLogPrefix(initialName, initialCompany, nameLimit, companyLimit, helpContext, helpFile);
    command.answer_fits = [&](std::u16string_view answer) {
        std::u16string_view name, company;
        return SplitAnswer(answer, &name, &company) && name.size() <= nameLimit &&
               company.size() <= companyLimit;
    };
    command.take_answer = [&](std::u16string_view answer) {
        std::u16string_view name, company;
        if (!SplitAnswer(answer, &name, &company)) return;
        CopyOut(name, nameOut);
        CopyOut(company, companyOut);
    };
    command.show_page = [&](ui::CWnd* /*parent*/) -> TarnStatus {
        CUserDlg page(host, initialName, initialCompany, nameLimit, companyLimit, helpContext, helpFile,
                      backEnabled);
        INT_PTR result = page.DoModal();
        if (result < 0) return qx::setup::kInternalError;
        if (result == 0) {
            CopyOut(page.name(), nameOut);
            CopyOut(page.company(), companyOut);
        }
        return static_cast<TarnStatus>(result);
    };
    return RunDialogCommand(host, command);
}

}  // namespace qx::wizard
