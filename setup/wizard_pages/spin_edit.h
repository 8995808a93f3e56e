// CSpinDateEdit and CSpinTimeEdit: the models of the scheduler page's two
// read-only fields of three numbers each (day/month/year, hour:minute:second).
// The current field follows the selection; typed digits (one pending digit
// makes a two-digit value), the Up and Down arrows (with carry and wrap) and a
// click change it; a typed value out of range beeps and is dropped.
//
// Thread-safety: the setup thread only. Ownership: plain values.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace qx::wizard {

// Limits of the values the fields take.
inline constexpr int kFirstYear = 1970;
inline constexpr int kLastYear = 2037;

// Days of "month" (1 to 12) in "year": February has 29 in a year divisible by 4.
int DaysInMonth(int month, int year);
// True for a year 1970 to 2037, month 1 to 12, day within the month, hour
// 0 to 23, minute and second 0 to 59.
bool IsValidTime(int year, int month, int day, int hour, int minute, int second);

class CSpinEdit {
  public:
    enum class Scroll { kLineUp, kLineDown, kOther };
    virtual ~CSpinEdit() = default;

    std::uint16_t field(int i) const { return fields_[static_cast<size_t>(i)]; }
    // Sets the three fields from the local date or time of day of "time"
    // (seconds since 1970), clears the pending digit and selects field 0.
    void SetTime(std::int64_t time);
    // Sets the fields as given (no check), clears the pending digit, selects field 0.
    void SetFields(int f0, int f1, int f2);

    // The text shown.
    virtual std::u16string Text() const = 0;
    // The selection [start, end) of the edit.
    int sel_start() const { return sel_start_; }
    int sel_end() const { return sel_end_; }
    void SetSel(int start, int end) { sel_start_ = start, sel_end_ = end; }
    // The field that the selection stands for.
    virtual int CurrentField() const = 0;
    // Selects field "i" (0 to 2).
    virtual void SelectField(int i) = 0;

    // A typed character; non-digits change nothing. Returns false when it beeped.
    bool OnChar(char16_t c);
    // A scroll-bar code; every code reselects the current field.
    void OnVScroll(Scroll code);
    // The left button released with the selection [start, end).
    void OnLButtonUp(int start, int end);
    // The Left (-1) or Right (+1) key: the field before or after the current
    // one, kept within the three; the pending digit is cleared, as a click on
    // that field clears it.
    void OnStepField(int step);

  protected:
    virtual bool Valid(int i, int value) const = 0;
    virtual void Up(int i) = 0;
    virtual void Down(int i) = 0;
    virtual int FieldOfClick(int start, int end) const = 0;
    virtual void FromLocal(int year, int month, int day, int hour, int minute, int second) = 0;

    std::array<std::uint16_t, 3> fields_{};
    int pending_ = -1;  // the first digit of a two-digit value, -1: none
    int sel_start_ = 0, sel_end_ = 0;
};

// Fields: day, month, year; shown "D/M/YYYY" with a blank after a one-digit
// day or month, so the day is columns 0-1, the month 3-4, the year 6-9.
class CSpinDateEdit : public CSpinEdit {
  public:
    std::u16string Text() const override;
    int CurrentField() const override;
    void SelectField(int i) override;

  protected:
    bool Valid(int i, int value) const override;
    void Up(int i) override;
    void Down(int i) override;
    int FieldOfClick(int start, int end) const override;
    void FromLocal(int year, int month, int day, int hour, int minute, int second) override;
};

// Fields: hour, minute, second; shown "H:MM:SS" (the hour in as many digits as
// it needs).
class CSpinTimeEdit : public CSpinEdit {
  public:
    std::u16string Text() const override;
    int CurrentField() const override;
    void SelectField(int i) override;

  protected:
    bool Valid(int i, int value) const override;
    void Up(int i) override;
    void Down(int i) override;
    int FieldOfClick(int start, int end) const override;
    void FromLocal(int year, int month, int day, int hour, int minute, int second) override;

  private:
    bool wide_hour() const { return fields_[0] > 9; }
};

}  // namespace qx::wizard
