// The spin date and time field models.
#include "setup/wizard_pages/spin_edit.h"

#include <algorithm>
#include <ctime>

#include "platform/text/text.h"
#include "platform/ui/ui.h"

namespace qx::wizard {

namespace {

constexpr int kDay = 0, kMonth = 1, kYear = 2;
constexpr int kHour = 0, kMinute = 1, kSecond = 2;

std::u16string Num(int n) {
    return qx::text::FormatInt(n);
}
std::u16string Two(int n) {
    return n < 10 ? u"0" + Num(n) : Num(n);
}

}  // namespace

int DaysInMonth(int month, int year) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12) return 0;
    if (month == 2 && year % 4 == 0) return 29;
    return kDays[month - 1];
}

bool IsValidTime(int year, int month, int day, int hour, int minute, int second) {
    return year >= kFirstYear && year <= kLastYear && month >= 1 && month <= 12 && day >= 1 &&
           day <= DaysInMonth(month, year) && hour >= 0 && hour <= 23 && minute >= 0 && minute <= 59 &&
           second >= 0 && second <= 59;
}

void CSpinEdit::SetTime(std::int64_t time) {
    const std::time_t t = static_cast<std::time_t>(time);
    std::tm local{};
    localtime_r(&t, &local);
    FromLocal(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
              local.tm_sec);
    pending_ = -1;
    SelectField(0);
}

void CSpinEdit::SetFields(int f0, int f1, int f2) {
    fields_ = {static_cast<std::uint16_t>(f0), static_cast<std::uint16_t>(f1),
               static_cast<std::uint16_t>(f2)};
    pending_ = -1;
    SelectField(0);
}

bool CSpinEdit::OnChar(char16_t c) {
    if (c < u'0' || c > u'9') return true;
    const int digit = c - u'0';
    const int field = CurrentField();
    int value;
    if (pending_ < 0) {
        value = digit;
        pending_ = digit;
    } else {
        value = pending_ * 10 + digit;
        pending_ = -1;
    }
    bool taken = Valid(field, value);
    if (taken)
        fields_[static_cast<size_t>(field)] = static_cast<std::uint16_t>(value);
    else
        qx::ui::MessageBeep();
    SelectField(field);
    return taken;
}

void CSpinEdit::OnVScroll(Scroll code) {
    const int field = CurrentField();
    if (code == Scroll::kLineUp) Up(field);
    if (code == Scroll::kLineDown) Down(field);
    SelectField(field);
}

void CSpinEdit::OnLButtonUp(int start, int end) {
    SelectField(FieldOfClick(start, end));
    pending_ = -1;
}

void CSpinEdit::OnStepField(int step) {
    SelectField(std::clamp(CurrentField() + step, 0, 2));
    pending_ = -1;
}

// Date.

std::u16string CSpinDateEdit::Text() const {
    const int day = fields_[kDay], month = fields_[kMonth];
    return Num(day) + (day < 10 ? u" /" : u"/") + Num(month) + (month < 10 ? u" /" : u"/") +
           Num(fields_[kYear]);
}

int CSpinDateEdit::CurrentField() const {
    if (sel_start_ >= 0 && sel_end_ <= 2) return kDay;
    if (sel_start_ < 3 || sel_end_ > 5) return kYear;
    return kMonth;
}

void CSpinDateEdit::SelectField(int i) {
    if (i == kDay) SetSel(0, fields_[kDay] > 9 ? 2 : 1);
    if (i == kMonth) SetSel(3, fields_[kMonth] > 9 ? 5 : 4);
    if (i == kYear) SetSel(6, 10);
}

bool CSpinDateEdit::Valid(int i, int value) const {
    if (i == kDay) return value >= 1 && value <= DaysInMonth(fields_[kMonth], fields_[kYear]);
    if (i == kMonth) return value >= 1 && value <= 12;
    return value >= kFirstYear && value <= kLastYear;
}

void CSpinDateEdit::Up(int i) {
    auto next_month = [this] {
        if (++fields_[kMonth] > 12) {
            fields_[kMonth] = 1;
            if (fields_[kYear] <= kLastYear - 1) ++fields_[kYear];
        }
    };
    if (i == kDay) {
        if (++fields_[kDay] > DaysInMonth(fields_[kMonth], fields_[kYear])) {
            fields_[kDay] = 1;
            next_month();
        }
    } else if (i == kMonth) {
        next_month();
    } else if (fields_[kYear] <= kLastYear - 1) {
        ++fields_[kYear];
    }
}

void CSpinDateEdit::Down(int i) {
    auto previous_month = [this] {
        if (fields_[kMonth] <= 1) {
            fields_[kMonth] = 12;
            if (fields_[kYear] >= kFirstYear + 1) --fields_[kYear];
        } else {
            --fields_[kMonth];
        }
    };
    if (i == kDay) {
        if (fields_[kDay] <= 1) {
            previous_month();
            fields_[kDay] = static_cast<std::uint16_t>(DaysInMonth(fields_[kMonth], fields_[kYear]));
        } else {
            --fields_[kDay];
        }
    } else if (i == kMonth) {
        previous_month();
    } else if (fields_[kYear] >= kFirstYear + 1) {
        --fields_[kYear];
    }
}

int CSpinDateEdit::FieldOfClick(int start, int end) const {
    if (start >= 0 && end <= 2) return kDay;
    if (start >= 3 && end <= 5) return kMonth;
    return kYear;
}

void CSpinDateEdit::FromLocal(int year, int month, int day, int, int, int) {
    fields_ = {static_cast<std::uint16_t>(day), static_cast<std::uint16_t>(month),
               static_cast<std::uint16_t>(year)};
}

// Time.

std::u16string CSpinTimeEdit::Text() const {
    return Num(fields_[kHour]) + u":" + Two(fields_[kMinute]) + u":" + Two(fields_[kSecond]);
}

int CSpinTimeEdit::CurrentField() const {
    const int a = wide_hour() ? 2 : 1, b = wide_hour() ? 3 : 2, c = wide_hour() ? 6 : 5;
    if (sel_start_ >= 0 && sel_end_ <= a) return kHour;
    if (sel_start_ < b || sel_end_ >= c) return kSecond;
    return kMinute;
}

void CSpinTimeEdit::SelectField(int i) {
    const int shift = wide_hour() ? 0 : 1;
    if (i == kHour) SetSel(0, 2 - shift);
    if (i == kMinute) SetSel(3 - shift, 5 - shift);
    if (i == kSecond) SetSel(6 - shift, 8 - shift);
}

bool CSpinTimeEdit::Valid(int i, int value) const {
    return value >= 0 && value <= (i == kHour ? 23 : 59);
}

void CSpinTimeEdit::Up(int i) {
    // Each field rolls over into the one before it; the hour wraps.
    for (int f = i; f >= 0; --f) {
        const int limit = f == kHour ? 24 : 60;
        fields_[static_cast<size_t>(f)] =
            static_cast<std::uint16_t>((fields_[static_cast<size_t>(f)] + 1) % limit);
        if (fields_[static_cast<size_t>(f)] != 0) break;
    }
}

void CSpinTimeEdit::Down(int i) {
    for (int f = i; f >= 0; --f) {
        const int limit = f == kHour ? 24 : 60;
        const bool borrow = fields_[static_cast<size_t>(f)] == 0;
        fields_[static_cast<size_t>(f)] =
            static_cast<std::uint16_t>((fields_[static_cast<size_t>(f)] + limit - 1) % limit);
        if (!borrow) break;
    }
}

int CSpinTimeEdit::FieldOfClick(int start, int end) const {
    const int shift = wide_hour() ? 0 : 1;
    if (start >= 0 && end <= 2 - shift) return kHour;
    if (start >= 3 - shift && end <= 5 - shift) return kMinute;
    return kSecond;
}

void CSpinTimeEdit::FromLocal(int, int, int, int hour, int minute, int second) {
    fields_ = {static_cast<std::uint16_t>(hour), static_cast<std::uint16_t>(minute),
               static_cast<std::uint16_t>(second)};
}

}  // namespace qx::wizard
