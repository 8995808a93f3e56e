// BKDateTime and BKTimeSpan: a local date-time as a FILETIME (100 ns ticks
// since 1 January 1601; 0 means "unset") and a signed duration in ticks, each
// serialised as 8 bytes, low word first.
//
// Thread-safety: values; the clock seam is process-wide and set only by tests.
#pragma once

#include <cstdint>
#include <ctime>

#include "backup/kit/bk_string.h"

class BKTimeSpan : public BKSerializable {
  public:
    static constexpr std::int64_t kTicksPerSecond = 10'000'000;

    BKTimeSpan() = default;
    explicit BKTimeSpan(std::int32_t seconds) : ticks_(std::int64_t{seconds} * kTicksPerSecond) {}
    static BKTimeSpan FromTicks(std::int64_t ticks);
    std::int64_t Ticks() const { return ticks_; }

    BKTimeSpan operator+(const BKTimeSpan& o) const { return FromTicks(ticks_ + o.ticks_); }
    BKTimeSpan operator-(const BKTimeSpan& o) const { return FromTicks(ticks_ - o.ticks_); }
    BKTimeSpan& operator+=(const BKTimeSpan& o) {
        ticks_ += o.ticks_;
        return *this;
    }
    // Truncated toward zero.
    std::int32_t GetTotalMinutes() const {
        return static_cast<std::int32_t>(ticks_ / (60 * kTicksPerSecond));
    }
    std::int32_t GetTotalSeconds() const { return static_cast<std::int32_t>(ticks_ / kTicksPerSecond); }

    int Serialize(BKArchive& ar) override;

  private:
    std::int64_t ticks_ = 0;
};

// Calendar fields of a FILETIME, as the Windows SYSTEMTIME holds them.
struct BKCalendar {
    int year, month, day_of_week, day, hour, minute, second, millisecond;
};

class BKDateTime : public BKSerializable {
  public:
    BKDateTime() = default;
    explicit BKDateTime(std::uint64_t filetime) : ft_(filetime) {}
    // Through the C library's local time; 0 when the conversion fails.
    static BKDateTime FromTime(std::time_t t);
    // The current local time, to the millisecond (the clock seam in tests).
    static BKDateTime Now();
    std::uint64_t FileTime() const { return ft_; }

    // Calendar fields; false for values past what Windows converts (bit 63).
    static bool ToCalendar(std::uint64_t ft, BKCalendar* out);
    static std::uint64_t FromCalendar(const BKCalendar& c);

    // "%A, %B %d, %Y" (exactly) gives the long form "Monday, March 07, 2005"
    // (empty when the value cannot be converted); any other text the short form
    // "050307 1432" ("000000 0000" when it cannot).
    BKString Format(const char16_t* format) const;
    BKString Format(const char* format) const;

    BKTimeSpan operator-(const BKDateTime& o) const {
        return BKTimeSpan::FromTicks(static_cast<std::int64_t>(ft_ - o.ft_));
    }
    BKDateTime operator+(const BKTimeSpan& s) const { return BKDateTime(ft_ + s.Ticks()); }
    BKDateTime operator-(const BKTimeSpan& s) const { return BKDateTime(ft_ - s.Ticks()); }
    BKDateTime& operator+=(const BKTimeSpan& s) {
        ft_ += s.Ticks();
        return *this;
    }
    bool operator==(const BKDateTime& o) const { return ft_ == o.ft_; }

    int Serialize(BKArchive& ar) override;

  private:
    std::uint64_t ft_ = 0;
};

namespace qx::backup {
// Tests pin the local clock: "now" returns the FILETIME to use, or null restores
// the real clock.
using ClockFn = std::uint64_t (*)();
void SetClockForTest(ClockFn now);
}  // namespace qx::backup
