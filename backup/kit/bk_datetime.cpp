/*
 * Converts between tick counts, calendar fields and text. Times from the C library are broken down
 * by localtime_r, packed by FromCalendar and kept as one 64-bit number; Format goes the other way
 * through ToCalendar. Both directions rest on a pair of day-count functions based on 1970, shifted
 * by kDays1601To1970. No time zone is stored, so a value means local time as it was when
 * converted.
 */
#include "backup/kit/bk_datetime.h"

#include <sys/time.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include "platform/text/text.h"

namespace {
constexpr std::int64_t kTicksPerMs = 10'000;
constexpr std::int64_t kTicksPerDay = 86'400LL * BKTimeSpan::kTicksPerSecond;
// Days from 1601-01-01 to 1970-01-01.
constexpr std::int64_t kDays1601To1970 = 134'774;

std::atomic<qx::backup::ClockFn> g_clock{nullptr};

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    // Years are counted from March, which puts the leap day last; January and February belong to
    // the year before.
    y -= m <= 2;
    // Subtracting 399 first makes the division round down for negative years, since C++ division
    // truncates toward zero.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // An era is 400 years, or 146097 days. For 1970-01-01 the year is 1969, era 4, yoe 369, doy
    // 306 and doe 135080, so 584388 + 135080 - 719468 gives 0.
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void CivilFromDays(std::int64_t z, int* y, int* m, int* d) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // The corrections take out the leap days, so that dividing by 365 cannot run into the next
    // year at the end of a cycle.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Months run from March = 0: doy 306 gives mp 10, which becomes January, and the year then
    // goes up by one.
    const unsigned mp = (5 * doy + 2) / 153;
    *d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    *m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    *y = static_cast<int>(static_cast<std::int64_t>(yoe) + era * 400 + (*m <= 2));
}

// Indexed by day_of_week, so Sunday must stay at 0.
const char* const kWeekdays[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                 "Thursday", "Friday", "Saturday"};
const char* const kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                               "July",    "August",   "September", "October", "November", "December"};
}  // namespace

void qx::backup::SetClockForTest(ClockFn now) {
    g_clock.store(now);
}

BKTimeSpan BKTimeSpan::FromTicks(std::int64_t ticks) {
    BKTimeSpan s;
    s.ticks_ = ticks;
    return s;
}

int BKTimeSpan::Serialize(BKArchive& ar) {
    if (int rc = BKSerializable::Serialize(ar)) return rc;
    return ar.Transfer64(&ticks_);
}

int BKDateTime::Serialize(BKArchive& ar) {
    if (int rc = BKSerializable::Serialize(ar)) return rc;
    return ar.Transfer64(&ft_);
}

bool BKDateTime::ToCalendar(std::uint64_t ft, BKCalendar* out) {
    // With bit 63 set the signed conversion below would turn negative and break the divisions.
    if (ft >> 63) return false;  // Windows refuses these too
    const std::int64_t ticks = static_cast<std::int64_t>(ft);
    const std::int64_t days = ticks / kTicksPerDay;
    std::int64_t rest = ticks % kTicksPerDay;
    CivilFromDays(days - kDays1601To1970, &out->year, &out->month, &out->day);
    out->day_of_week = static_cast<int>((days + 1) % 7);  // 1601-01-01 was a Monday
    out->hour = static_cast<int>(rest / (3600 * BKTimeSpan::kTicksPerSecond));
    rest %= 3600 * BKTimeSpan::kTicksPerSecond;
    out->minute = static_cast<int>(rest / (60 * BKTimeSpan::kTicksPerSecond));
    rest %= 60 * BKTimeSpan::kTicksPerSecond;
    out->second = static_cast<int>(rest / BKTimeSpan::kTicksPerSecond);
    out->millisecond = static_cast<int>((rest % BKTimeSpan::kTicksPerSecond) / kTicksPerMs);
    return true;
}

std::uint64_t BKDateTime::FromCalendar(const BKCalendar& c) {
    // The caller's day_of_week is ignored; ToCalendar works it out again from the day count.
    const std::int64_t days =
        DaysFromCivil(c.year, static_cast<unsigned>(c.month), static_cast<unsigned>(c.day)) + kDays1601To1970;
    // Dates before 1601 collapse to 0, the same value as "unset".
    if (days < 0) return 0;
    const std::int64_t ticks = days * kTicksPerDay +
                               ((c.hour * 60LL + c.minute) * 60 + c.second) * BKTimeSpan::kTicksPerSecond +
                               c.millisecond * kTicksPerMs;
    return static_cast<std::uint64_t>(ticks);
}

BKDateTime BKDateTime::FromTime(std::time_t t) {
    std::tm tm{};
    if (!localtime_r(&t, &tm)) return BKDateTime();
    // The initialiser is positional, and the weekday comes before the day of the month. tm counts
    // years from 1900 and months from 0.
    const BKCalendar c{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_wday, tm.tm_mday,
                       tm.tm_hour,        tm.tm_min,     tm.tm_sec,  0};
    return BKDateTime(FromCalendar(c));
}

BKDateTime BKDateTime::Now() {
    // The pointer is loaded once, so a concurrent reset to null cannot slip in between the test
    // and the call.
    if (auto fn = g_clock.load()) return BKDateTime(fn());
    timeval tv{};
    gettimeofday(&tv, nullptr);
    std::tm tm{};
    if (!localtime_r(&tv.tv_sec, &tm)) return BKDateTime();
    const BKCalendar c{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_wday, tm.tm_mday,
                       tm.tm_hour,        tm.tm_min,     tm.tm_sec,  static_cast<int>(tv.tv_usec / 1000)};
    return BKDateTime(FromCalendar(c));
}

BKString BKDateTime::Format(const char16_t* format) const {
    // A null format becomes empty text and so yields the short form.
    return Format(qx::text::ToUtf8(format ? std::u16string_view(format) : std::u16string_view()).c_str());
}

BKString BKDateTime::Format(const char* format) const {
    BKCalendar c{};
    const bool ok = ToCalendar(ft_, &c);
    BKString out;
    // The format is compared as a whole, never interpreted: "%Y" alone also gives the short form.
    if (format && std::strcmp(format, "%A, %B %d, %Y") == 0) {
        if (ok)
            out.Format("%s, %s %.2u, %u", kWeekdays[c.day_of_week], kMonths[c.month - 1], unsigned(c.day),
                       unsigned(c.year));
        return out;
    }
    if (ok) {
        out.Format("%.2u%.2u%.2u %.2u%.2u", unsigned(c.year % 100), unsigned(c.month), unsigned(c.day),
                   unsigned(c.hour), unsigned(c.minute));
    } else {
        out = u"000000 0000";
    }
    return out;
}
