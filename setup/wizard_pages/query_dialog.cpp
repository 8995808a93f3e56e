// DrawQueryDialog and its page.
#include "setup/wizard_pages/query_dialog.h"

#include <algorithm>

#include "platform/text/text.h"
#include "setup/wizard/command_protocol.h"

namespace qx::wizard {

namespace ui = qx::ui;

TarnStatus ParseQueryChoices(std::u16string_view choices, std::u16string_view descriptions,
                             std::vector<QueryChoice>* out) {
    std::vector<QueryChoice> list;
    size_t tab;
    while ((tab = descriptions.find(u'\t')) != std::u16string_view::npos) {
        const size_t choice_tab = choices.find(u'\t');
        if (choice_tab == std::u16string_view::npos || choice_tab == 0) return qx::setup::kBadArgument;
        list.emplace_back(descriptions.substr(0, tab), choices.substr(0, choice_tab));
        descriptions.remove_prefix(tab + 1);
        choices.remove_prefix(choice_tab + 1);
        if (list.size() > kQueryMostChoices) return qx::setup::kBadArgument;
    }
    if (choices.find(u'\t') != std::u16string_view::npos) return qx::setup::kBadArgument;
    if (choices.empty()) {
        if (!descriptions.empty() || list.empty()) return qx::setup::kBadArgument;
    } else {
        list.emplace_back(descriptions, choices);
    }
    if (list.size() > kQueryMostChoices) return qx::setup::kBadArgument;
    *out = std::move(list);
    return qx::setup::kOk;
}

std::u16string QueryLogPrefix(const char16_t* title, const char16_t* prompt, const char16_t* choices,
                              const char16_t* descriptions, const char16_t* initialChoice, int helpContext,
                              const char16_t* helpFile) {
    return std::u16string(kQueryCommand) + u"(" + Text(title) + u"," + Text(prompt) + u"," + Text(choices) +
           u"," + Text(descriptions) + u"," + Text(initialChoice) + u"," +
           qx::text::FormatUInt(static_cast<std::uint32_t>(helpContext)) + u"," + Text(helpFile) + u",";
}

bool QueryIndexOfLine(std::u16string_view rest, long long* index) {
    size_t i = 0;
    const bool negative = i < rest.size() && rest[i] == u'-';
    if (negative) ++i;
    const size_t digits = i;
    long long value = 0;
    // Eleven digits already pass every 32-bit index; more can only be refused.
    while (i < rest.size() && rest[i] >= u'0' && rest[i] <= u'9' && i - digits < 11)
        value = value * 10 + (rest[i++] - u'0');
    if (i == digits || i >= rest.size() || rest[i] != u')') return false;
    *index = negative ? -value : value;
    return true;
}

CQueryDlg::CQueryDlg(TarnHostContext* host, const char16_t* title, const char16_t* prompt,
                     const char16_t* choices, const char16_t* descriptions, const char16_t* initialChoice,
                     std::vector<QueryChoice> list, int helpContext, const char16_t* helpFile,
                     int backEnabled)
    : CInptrDlg(host, kQueryTemplate, static_cast<std::uint32_t>(helpContext), helpFile, backEnabled),
      title_text_(Text(title)),
      prompt_(Text(prompt)),
      choices_(Text(choices)),
      descriptions_(Text(descriptions)),
      initial_(Text(initialChoice)),
      list_(std::move(list)) {
    command_name_ = kQueryCommand;
}

bool CQueryDlg::OnInitDialog() {
    if (!CInptrDlg::OnInitDialog()) return false;
    SetDlgItemTextW(kQueryPrompt, prompt_);
    SetWindowTextW(title_text_);
    // The template's buttons are hidden; only as many as there are choices show.
    for (size_t i = 0; i < kQueryMostChoices; ++i) {
        const int button = kQueryFirstButton + static_cast<int>(i);
        ShowDlgItem(button, i < list_.size());
        ShowDlgItem(kQueryFirstDescription + static_cast<int>(i), i < list_.size());
    }
    for (size_t i = 0; i < list_.size(); ++i) {
        if (list_[i].second == initial_) selected_ = static_cast<int>(i);
        SetDlgItemTextW(kQueryFirstButton + static_cast<int>(i), list_[i].second);
        SetDlgItemTextW(kQueryFirstDescription + static_cast<int>(i), list_[i].first);
    }
    for (size_t i = 0; i < list_.size(); ++i)
        CheckDlgButton(kQueryFirstButton + static_cast<int>(i), static_cast<int>(i) == selected_ ? 1 : 0);
    return true;
}

void CQueryDlg::OnNext() {
    // The buttons form one group: the one the user checked last is the only
    // checked one besides, perhaps, the earlier selection.
    int checked = -1;
    for (size_t i = 0; i < list_.size(); ++i) {
        if (IsDlgButtonChecked(kQueryFirstButton + static_cast<int>(i)) != 1) continue;
        if (checked < 0 || checked == selected_) checked = static_cast<int>(i);
    }
    if (checked < 0) {
        ShowPageMessage(qx::setup::kInternalError, {});
        return;
    }
    selected_ = checked;
    (void)RecordAndAccept(QueryLogPrefix(title_text_.c_str(), prompt_.c_str(), choices_.c_str(),
                                         descriptions_.c_str(), initial_.c_str(),
                                         static_cast<int>(help_context_), help_file_) +
                          qx::text::FormatInt(selected_) + u")");
}

TarnStatus DrawQueryDialog(const char16_t* title, const char16_t* prompt, char16_t* choices,
                           const char16_t* descriptions, const char16_t* initialChoice, int helpContext,
                           const char16_t* helpFile, int backEnabled, TarnHostContext* host) {
    std::vector<QueryChoice> list;
    // Every choice is part of the choice list, so it fits the buffer.
    auto copy_choice = [&](size_t index) {
        const std::u16string& choice = list[index].second;
        std::copy(choice.begin(), choice.end(), choices);
        choices[choice.size()] = 0;
    };
    DialogCommand command;
    command.name = kQueryCommand;
    command.fail_argument = Text(title);
    command.silent_miss_is_ok = true;
    command.check_arguments = [&] {
        return IsPlainText(title) && IsPlainText(prompt) && IsPlainText(choices) &&
               IsPlainText(descriptions) && IsPlainText(initialChoice) && IsPlainText(helpFile);
    };
    command.prepare = [&] { return ParseQueryChoices(choices, descriptions, &list); };
    command.prefix =
        QueryLogPrefix(title, prompt, choices, descriptions, initialChoice, helpContext, helpFile);
    command.read_answer = [&](std::u16string_view rest, std::u16string* answer) {
        long long index = 0;
        if (!QueryIndexOfLine(rest, &index) || index < 0 || index >= static_cast<long long>(list.size()))
            return false;
        *answer = qx::text::FormatInt(index);
        return true;
    };
    command.take_answer = [&](std::u16string_view answer) {
        long long index = 0;
        (void)QueryIndexOfLine(std::u16string(answer) + u")", &index);
        copy_choice(static_cast<size_t>(index));
    };
    command.show_page = [&](ui::CWnd* /*parent*/) -> TarnStatus {
        CQueryDlg page(host, title, prompt, choices, descriptions, initialChoice, list, helpContext, helpFile,
                       backEnabled);
        INT_PTR result = page.DoModal();
        if (result < 0) return qx::setup::kInternalError;
        if (result == 0) {
            if (page.selected() < 0 || static_cast<size_t>(page.selected()) >= list.size())
                return qx::setup::kInternalError;
            copy_choice(static_cast<size_t>(page.selected()));
        }
        return static_cast<TarnStatus>(result);
    };
    return RunDialogCommand(host, command);
}

}  // namespace qx::wizard
