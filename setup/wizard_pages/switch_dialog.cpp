// DrawSwitchDialog and its page.
#include "setup/wizard_pages/switch_dialog.h"

#include <algorithm>

#include "platform/text/text.h"
#include "setup/wizard/command_protocol.h"
#include "setup/wizard/list_dialog.h"

namespace qx::wizard {

namespace ui = qx::ui;

namespace {

constexpr qx::setup::Code kNoName = 41958;       // "Please enter the switch name."
constexpr qx::setup::Code kBadNumber = 41959;    // "Switch Customer Number should be an integer ..."
constexpr qx::setup::Code kQuoteInName = 41960;  // "Please do not use single quote or double quote ..."

size_t Length(const char16_t* t) {
    return t ? std::char_traits<char16_t>::length(t) : 0;
}

std::u16string Trim(std::u16string_view s) {
    const auto blank = [](char16_t c) { return c == u' ' || c == u'\t'; };
    size_t b = 0, e = s.size();
    while (b < e && blank(s[b])) ++b;
    while (e > b && blank(s[e - 1])) --e;
    return std::u16string(s.substr(b, e - b));
}

bool AllDigits(std::u16string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char16_t c) { return c >= u'0' && c <= u'9'; });
}

// A recorded decimal field: an optional "-", then digits. Negative values
// never fit an index or a customer number, so they are refused here rather
// than wrapped into huge unsigned ones.
std::optional<std::uint32_t> RecordedDecimal(std::u16string_view s) {
    if (!s.empty() && s[0] == u'-') return std::nullopt;
    if (!AllDigits(s) || s.size() > 9) return std::nullopt;
    auto v = qx::text::ParseUInt(s);
    if (!v) return std::nullopt;
    return static_cast<std::uint32_t>(*v);
}

void CopyOut(char16_t* out, std::u16string_view text) {
    std::copy(text.begin(), text.end(), out);
    out[text.size()] = 0;
}

}  // namespace

std::u16string SwitchLogPrefix(const SwitchInputs& in) {
    return std::u16string(kSwitchCommand) + u"(" + in.title + u"," + in.prompt + u"," + in.name_label + u"," +
           in.address_label + u"," + in.type_label + u"," + in.number_label + u"," + in.initial_name + u"," +
           in.initial_address + u"," + in.initial_type + u"," + qx::text::FormatUInt(in.initial_number) +
           u"," + in.types + u"," + qx::text::FormatUInt(in.help_context) + u"," + in.help_file + u",";
}

std::u16string SwitchLogLine(const SwitchInputs& in, const SwitchAnswer& a) {
    return SwitchLogPrefix(in) + a.name + u"," + a.address + u"," + qx::text::FormatInt(a.index) + u"," +
           qx::text::FormatUInt(a.number) + u")";
}

std::optional<SwitchAnswer> ReplaySwitchDialog(std::u16string_view answer, size_t typeCount) {
    size_t c1 = answer.find(u',');
    if (c1 == std::u16string_view::npos) return std::nullopt;
    size_t c2 = answer.find(u',', c1 + 1);
    if (c2 == std::u16string_view::npos) return std::nullopt;
    size_t c3 = answer.find(u',', c2 + 1);
    if (c3 == std::u16string_view::npos) return std::nullopt;
    SwitchAnswer a;
    a.name = answer.substr(0, c1);
    a.address = answer.substr(c1 + 1, c2 - c1 - 1);
    if (a.name.size() > kSwitchNameMax || a.address.size() > kSwitchAddressMax) return std::nullopt;
    auto index = RecordedDecimal(answer.substr(c2 + 1, c3 - c2 - 1));
    auto number = RecordedDecimal(answer.substr(c3 + 1));
    if (!index || !number || *index >= typeCount || *number > kSwitchNumberMax) return std::nullopt;
    a.index = static_cast<int>(*index);
    a.number = *number;
    return a;
}

CSwitchDlg::CSwitchDlg(TarnHostContext* host, SwitchInputs inputs, int backEnabled)
    : CInptrDlg(host, kSwitchTemplate, inputs.help_context, nullptr, backEnabled),
      in_(std::move(inputs)),
      type_list_(SplitItems(in_.types)),
      address_([this](const std::u16string& text) {
          const std::u16string caption = MessageCaption();
          MessageBoxW(GetSafeHwnd(), text.c_str(), caption.c_str(), MB_OK);
      }) {
    help_file_ = in_.help_file.c_str();
    command_name_ = kSwitchCommand;
}

bool CSwitchDlg::OnInitDialog() {
    if (!CInptrDlg::OnInitDialog()) return false;
    SetWindowTextW(in_.title);
    SetDlgItemTextW(kSwitchPrompt, in_.prompt);
    SetDlgItemTextW(kSwitchNameLabel, in_.name_label);
    SetDlgItemTextW(kSwitchAddressLabel, in_.address_label);
    SetDlgItemTextW(kSwitchTypeGroup, in_.type_label);
    SetDlgItemTextW(kSwitchNumberLabel, in_.number_label);
    const std::u16string address = Trim(in_.initial_address);
    if (address.empty()) {
        address_.SetText(kEmptyIpText);
    } else {
        address_.SetAddress(address);
    }
    selected_ = 0;
    for (int i = 0; i < kSwitchMaxTypes; ++i) {
        const bool used = i < static_cast<int>(type_list_.size());
        ShowDlgItem(kSwitchFirstType + i, used);
        if (!used) continue;
        SetDlgItemTextW(kSwitchFirstType + i, type_list_[static_cast<size_t>(i)]);
        if (type_list_[static_cast<size_t>(i)] == in_.initial_type) selected_ = i;
    }
    for (int i = 0; i < kSwitchMaxTypes; ++i) CheckDlgButton(kSwitchFirstType + i, i == selected_ ? 1 : 0);
    SetDlgItemTextW(kSwitchNameEdit, in_.initial_name);
    SetDlgItemTextW(kSwitchNumberEdit, qx::text::FormatUInt(in_.initial_number));
    TakeEditKeys(kSwitchAddressEdit);
    SetEditTabStop(kSwitchAddressEdit, kIpTabStopChars);
    StoreAddress();
    return true;
}

void CSwitchDlg::LoadAddress() {
    size_t start = 0, end = 0;
    address_.SetText(GetDlgItemTextW(kSwitchAddressEdit));
    if (GetEditSel(kSwitchAddressEdit, &start, &end)) address_.SetSel(start, end);
}

void CSwitchDlg::StoreAddress() {
    SetDlgItemTextW(kSwitchAddressEdit, address_.text());
    SetEditSel(kSwitchAddressEdit, address_.sel_start(), address_.sel_end());
}

bool CSwitchDlg::OnEditKey(int id, ui::UINT vk) {
    if (id != kSwitchAddressEdit) return CInptrDlg::OnEditKey(id, vk);
    using Key = CIPAddressEdit::Key;
    LoadAddress();
    switch (vk) {
        case VK_LEFT:
            address_.OnKeyDown(Key::kLeft);
            break;
        case VK_RIGHT:
            address_.OnKeyDown(Key::kRight);
            break;
        case VK_BACK:
            address_.OnKeyDown(Key::kBackspace);
            break;
        case VK_DECIMAL:
            address_.OnKeyDown(Key::kDecimal);
            break;
        case VK_OEM_PERIOD:
            address_.OnKeyDown(Key::kDot);
            break;
        case VK_HOME:
            address_.SetSel(0, 0);
            break;
        case VK_END:
            address_.SetSel(address_.text().size(), address_.text().size());
            break;
        case VK_DELETE: {
            // Delete goes through the same check as a typed Backspace, so that
            // it can never take a separator out of the text.
            const size_t s = address_.sel_start(), e = address_.sel_end();
            const std::u16string before = address_.text();
            if (s == e) address_.SetSel(s, s + 1);
            address_.OnChar(u'\b');
            if (address_.text() == before) address_.SetSel(s, s);
            break;
        }
        default:
            address_.OnKeyDown(Key::kOther);
            break;
    }
    StoreAddress();
    return true;
}

void CSwitchDlg::OnChar(int id, char16_t c) {
    if (id != kSwitchAddressEdit) return;
    LoadAddress();
    address_.OnChar(c);
    StoreAddress();
}

void CSwitchDlg::OnEditFocus(int id) {
    if (id != kSwitchAddressEdit) return;
    LoadAddress();
    address_.OnSetFocus();
    StoreAddress();
}

void CSwitchDlg::OnEditClick(int id, int start, int end) {
    if (id != kSwitchAddressEdit || start < 0 || end < start) return;
    LoadAddress();
    address_.SetSel(static_cast<size_t>(start), static_cast<size_t>(end));
    address_.OnLButtonUp();
    StoreAddress();
}

bool CSwitchDlg::OnCommand(ui::UINT id) {
    const int i = static_cast<int>(id) - kSwitchFirstType;
    if (i >= 0 && i < static_cast<int>(type_list_.size())) {
        for (int k = 0; k < kSwitchMaxTypes; ++k) CheckDlgButton(kSwitchFirstType + k, k == i ? 1 : 0);
        return true;
    }
    return CInptrDlg::OnCommand(id);
}

void CSwitchDlg::OnNext() {
    // The name edit holds no more than the 30 characters that the caller's
    // buffer and the replay take; a number of more than 5 digits is refused.
    std::u16string name = Trim(GetDlgItemTextW(kSwitchNameEdit)).substr(0, kSwitchNameMax);
    std::u16string number = Trim(GetDlgItemTextW(kSwitchNumberEdit));
    int index = 0;
    for (int i = 0; i < static_cast<int>(type_list_.size()); ++i)
        if (IsDlgButtonChecked(kSwitchFirstType + i)) {
            index = i;
            break;
        }
    if (!AllDigits(number) || number.size() > kSwitchNumberDigits) {
        ShowPageMessage(kBadNumber, {});
        return;
    }
    if (name.empty()) {
        ShowPageMessage(kNoName, {});
        return;
    }
    if (name.find_first_of(u"'\"") != std::u16string::npos) {
        ShowPageMessage(kQuoteInName, {});
        return;
    }
    address_.SetText(GetDlgItemTextW(kSwitchAddressEdit));
    std::u16string address = address_.GetAddress();
    if (address.empty()) return;
    SwitchAnswer a;
    a.name = std::move(name);
    a.address = std::move(address);
    a.index = index;
    a.number = static_cast<std::uint32_t>(qx::text::ParseUInt(number).value_or(0));
    if (RecordAndAccept(SwitchLogLine(in_, a))) answer_ = std::move(a);
}

TarnStatus DrawSwitchDialog(const char16_t* title, const char16_t* prompt, const char16_t* nameLabel,
                            const char16_t* addressLabel, const char16_t* typeLabel,
                            const char16_t* numberLabel, const char16_t* initialName,
                            const char16_t* initialAddress, const char16_t* initialType,
                            std::uint32_t initialNumber, char16_t* nameOut, char16_t* addressOut,
                            char16_t* types, std::uint32_t* numberOut, int helpContext,
                            const char16_t* helpFile, int backEnabled, TarnHostContext* host) {
    SwitchInputs in;
    std::vector<std::u16string> type_list;
    auto give = [&](const SwitchAnswer& a) {
        CopyOut(nameOut, a.name);
        CopyOut(addressOut, a.address);
        CopyOut(types, type_list[static_cast<size_t>(a.index)]);
        *numberOut = a.number;
    };
    DialogCommand command;
    command.name = kSwitchCommand;
    command.silent_miss_is_ok = true;
    command.check_arguments = [&] {
        for (const char16_t* t : {title, prompt, nameLabel, addressLabel, typeLabel, numberLabel, initialName,
                                  initialAddress, initialType, static_cast<const char16_t*>(types), helpFile})
            if (!IsPlainText(t)) return false;
        if (!nameOut || !addressOut || !numberOut) return false;
        if (Length(initialName) > kSwitchNameMax || Length(initialAddress) > kSwitchAddressMax ||
            initialNumber > kSwitchNumberMax)
            return false;
        return SplitItems(types).size() <= static_cast<size_t>(kSwitchMaxTypes);
    };
    command.prepare = [&]() -> TarnStatus {
        in = SwitchInputs{Text(title),        Text(prompt),         Text(nameLabel),
                          Text(addressLabel), Text(typeLabel),      Text(numberLabel),
                          Text(initialName),  Text(initialAddress), Text(initialType),
                          initialNumber,      Text(types),          static_cast<std::uint32_t>(helpContext),
                          Text(helpFile)};
        type_list = SplitItems(in.types);
        return qx::setup::kOk;
    };
    command.prefix = SwitchLogPrefix(
        SwitchInputs{Text(title), Text(prompt), Text(nameLabel), Text(addressLabel), Text(typeLabel),
                     Text(numberLabel), Text(initialName), Text(initialAddress), Text(initialType),
                     initialNumber, Text(types), static_cast<std::uint32_t>(helpContext), Text(helpFile)});
    command.answer_fits = [&](std::u16string_view answer) {
        return ReplaySwitchDialog(answer, type_list.size()).has_value();
    };
    command.take_answer = [&](std::u16string_view answer) {
        give(*ReplaySwitchDialog(answer, type_list.size()));
    };
    command.show_page = [&](ui::CWnd* /*parent*/) -> TarnStatus {
        CSwitchDlg page(host, in, backEnabled);
        INT_PTR result = page.DoModal();
        if (result < 0) return qx::setup::kInternalError;
        if (result == 0) give(page.answer());
        return static_cast<TarnStatus>(result);
    };
    return RunDialogCommand(host, command);
}

}  // namespace qx::wizard
