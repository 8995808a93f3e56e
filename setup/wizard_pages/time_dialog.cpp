// DrawTimeDialog and its page.
#include "setup/wizard_pages/time_dialog.h"

#include <ctime>

#include "platform/text/text.h"
#include "setup/wizard/command_protocol.h"

namespace qx::wizard {

namespace ui = qx::ui;

namespace {

constexpr qx::setup::Code kTooEarly = 41955;  // "You have chosen a time which is earlier than ..."

// The string-table texts of the page's own labels, set by id.
constexpr int kLabels[] = {kTimeNowButton, kTimeNeverButton, 1212, 1202};

// The calendar time of a local date and time; daylight saving time is left to
// the system to determine.
std::int64_t LocalTime(int year, int month, int day, int hour, int minute, int second) {
    std::tm local{};
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_hour = hour;
    local.tm_min = minute;
    local.tm_sec = second;
    local.tm_isdst = -1;
    return static_cast<std::int64_t>(mktime(&local));
}

}  // namespace

std::u16string TimeLogPrefix(int nowAllowed, int helpContext, const char16_t* helpFile) {
    return std::u16string(kTimeCommand) + u"(" + qx::text::FormatInt(nowAllowed) + u"," +
           qx::text::FormatUInt(static_cast<std::uint32_t>(helpContext)) + u"," + Text(helpFile) + u",";
}

bool ParseTimeAnswer(std::u16string_view answer, std::array<std::uint32_t, 6>* values) {
    std::array<std::uint32_t, 6> read{};
    size_t at = 0;
    for (size_t i = 0; i < read.size(); ++i) {
        if (i > 0) {
            if (at >= answer.size() || answer[at] != u',') return false;
            ++at;
        }
        const size_t start = at;
        if (at < answer.size() && answer[at] == u'-') ++at;
        const size_t digits = at;
        while (at < answer.size() && answer[at] >= u'0' && answer[at] <= u'9') ++at;
        if (at == digits) return false;
        auto n = qx::text::ParseInt(answer.substr(start, at - start));
        if (!n) return false;
        read[i] = static_cast<std::uint32_t>(*n);
    }
    if (at != answer.size()) return false;
    *values = read;
    return true;
}

CTimeDlg::CTimeDlg(TarnHostContext* host, const std::array<std::uint32_t, 6>& values, const char16_t* title,
                   int nowAllowed, const char16_t* prompt, int helpContext, const char16_t* helpFile,
                   int backEnabled)
    : CInptrDlg(host, kTimeTemplate, static_cast<std::uint32_t>(helpContext), helpFile, backEnabled),
      values_(values),
      title_text_(Text(title)),
      prompt_(Text(prompt)),
      now_allowed_(nowAllowed) {
    command_name_ = kTimeCommand;
}

bool CTimeDlg::OnInitDialog() {
    if (!CInptrDlg::OnInitDialog()) return false;
    for (int id : kLabels)
        if (auto text = ui::HostString(static_cast<ui::UINT>(id))) SetDlgItemTextW(id, *text);
    SetWindowTextW(title_text_);
    SetDlgItemTextW(kTimePrompt, prompt_);
    if (now_allowed_ != 1) ShowDlgItem(kTimeNowButton, false);
    const auto& v = values_;
    if (v[0] == 0 && now_allowed_ == 1) {
        date_.SetTime(ui::CalendarTime());
        time_.SetTime(ui::CalendarTime());
        SetMode(kNow);
    } else if (v[0] == 1) {
        date_.SetTime(ui::CalendarTime());
        time_.SetTime(ui::CalendarTime());
        SetMode(kNever);
    } else {
        // The values are 32-bit; anything out of range is simply not a valid time.
        auto in = [](std::uint32_t x) { return x <= 9999 ? static_cast<int>(x) : -1; };
        if (IsValidTime(in(v[0]), in(v[1]), in(v[2]), in(v[3]), in(v[4]), in(v[5]))) {
            date_.SetFields(in(v[2]), in(v[1]), in(v[0]));
            time_.SetFields(in(v[3]), in(v[4]), in(v[5]));
        } else {
            date_.SetTime(ui::CalendarTime());
            time_.SetTime(ui::CalendarTime());
        }
        SetMode(kAt);
    }
    Redraw();
    return true;
}

void CTimeDlg::SetMode(Mode mode) {
    mode_ = mode;
    CheckDlgButton(kTimeNowButton, mode == kNow);
    CheckDlgButton(kTimeNeverButton, mode == kNever);
    CheckDlgButton(kTimeAtButton, mode == kAt);
    EnableDlgItem(kDateField, mode == kAt);
    EnableDlgItem(kTimeField, mode == kAt);
}

void CTimeDlg::Redraw() {
    // The edit's selection is the field's, so the caret shows which one takes the digits.
    SetDlgItemTextW(kDateField, date_.Text());
    SetEditSel(kDateField, static_cast<size_t>(date_.sel_start()), static_cast<size_t>(date_.sel_end()));
    SetDlgItemTextW(kTimeField, time_.Text());
    SetEditSel(kTimeField, static_cast<size_t>(time_.sel_start()), static_cast<size_t>(time_.sel_end()));
}

CSpinEdit* CTimeDlg::FieldOf(int id) {
    if (id == kDateField) return &date_;
    if (id == kTimeField) return &time_;
    return nullptr;
}

bool CTimeDlg::OnCommand(ui::UINT id) {
    switch (static_cast<int>(id)) {
        case kTimeNowButton:
            SetMode(kNow);
            return true;
        case kTimeNeverButton:
            SetMode(kNever);
            return true;
        case kTimeAtButton:
            SetMode(kAt);
            return true;
        default:
            return CInptrDlg::OnCommand(id);
    }
}

void CTimeDlg::OnChar(int id, char16_t c) {
    if (CSpinEdit* field = FieldOf(id)) {
        field->OnChar(c);
        Redraw();
    }
}

void CTimeDlg::OnVScroll(int id, ui::UINT code) {
    if (CSpinEdit* field = FieldOf(id)) {
        field->OnVScroll(code == SB_LINEUP     ? CSpinEdit::Scroll::kLineUp
                         : code == SB_LINEDOWN ? CSpinEdit::Scroll::kLineDown
                                               : CSpinEdit::Scroll::kOther);
        Redraw();
    }
}

void CTimeDlg::OnEditClick(int id, int start, int end) {
    if (CSpinEdit* field = FieldOf(id)) {
        field->OnLButtonUp(start, end);
        Redraw();
    }
}

bool CTimeDlg::OnEditKey(int id, ui::UINT vk) {
    CSpinEdit* field = FieldOf(id);
    if (!field) return CInptrDlg::OnEditKey(id, vk);
    if (vk == VK_LEFT || vk == VK_RIGHT) field->OnStepField(vk == VK_LEFT ? -1 : 1);
    Redraw();
    return true;
}

void CTimeDlg::OnNext() {
    if (mode_ == kAt) {
        const int day = date_.field(0), month = date_.field(1), year = date_.field(2);
        const int hour = time_.field(0), minute = time_.field(1), second = time_.field(2);
        // A month or year changed under a day it does not have (31 April):
        // the time conversion would move it into the next month unasked.
        if (day > DaysInMonth(month, year)) {
            ui::MessageBeep();
            date_.SelectField(0);
            return;
        }
        const std::int64_t chosen = LocalTime(year, month, day, hour, minute, second);
        if (ui::CalendarTime() + kLeadSeconds >= chosen) {
            ShowPageMessage(kTooEarly, {});
            return;
        }
        values_ = {static_cast<std::uint32_t>(year),   static_cast<std::uint32_t>(month),
                   static_cast<std::uint32_t>(day),    static_cast<std::uint32_t>(hour),
                   static_cast<std::uint32_t>(minute), static_cast<std::uint32_t>(second)};
    } else {
        values_[0] = static_cast<std::uint32_t>(mode_);
    }
    if (site_log_ == INVALID_HANDLE_VALUE) {
        EndDialog(static_cast<int>(qx::setup::kOk));
        return;
    }
    std::u16string line = TimeLogPrefix(now_allowed_, static_cast<int>(help_context_), help_file_);
    for (size_t i = 0; i < values_.size(); ++i) {
        if (i) line += u',';
        line += qx::text::FormatInt(static_cast<std::int32_t>(values_[i]));
    }
    (void)RecordAndAccept(line + u")");
}

TarnStatus DrawTimeDialog(std::uint32_t* when, std::uint32_t* month, std::uint32_t* day, std::uint32_t* hour,
                          std::uint32_t* minute, std::uint32_t* second, const char16_t* title, int nowAllowed,
                          const char16_t* prompt, int helpContext, const char16_t* helpFile, int backEnabled,
                          TarnHostContext* host) {
    std::uint32_t* const outs[] = {when, month, day, hour, minute, second};
    auto store = [&](const std::array<std::uint32_t, 6>& values, size_t count) {
        for (size_t i = 0; i < count; ++i) *outs[i] = values[i];
    };
    DialogCommand command;
    command.name = kTimeCommand;
    command.check_arguments = [&] {
        for (std::uint32_t* out : outs)
            if (!out) return false;
        return title && prompt && helpFile;
    };
    command.prefix = TimeLogPrefix(nowAllowed, helpContext, helpFile);
    command.answer_fits = [](std::u16string_view answer) {
        std::array<std::uint32_t, 6> values;
        return ParseTimeAnswer(answer, &values);
    };
    command.take_answer = [&](std::u16string_view answer) {
        std::array<std::uint32_t, 6> values;
        if (ParseTimeAnswer(answer, &values)) store(values, values.size());
    };
    command.show_page = [&](ui::CWnd* /*parent*/) -> TarnStatus {
        CTimeDlg page(host, {*when, *month, *day, *hour, *minute, *second}, title, nowAllowed, prompt,
                      helpContext, helpFile, backEnabled);
        INT_PTR result = page.DoModal();
        if (result < 0) return qx::setup::kInternalError;
        // After now or never only the first value changes.
        if (result == 0) store(page.values(), page.mode() == CTimeDlg::kAt ? 6 : 1);
        return static_cast<TarnStatus>(result);
    };
    return RunDialogCommand(host, command);
}

}  // namespace qx::wizard
