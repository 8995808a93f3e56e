// The spin date and time models: texts and selections, typed digits with the
// pending digit, the arrows with carry and wrap, clicks and the beep.
#include "setup/wizard_pages/spin_edit.h"

#include <gtest/gtest.h>

#include "platform/text/text.h"
#include "platform/ui/scripted_backend.h"

namespace qx::wizard {
namespace {

using Scroll = CSpinEdit::Scroll;

class SpinEdit : public ::testing::Test {
  protected:
    void SetUp() override { qx::ui::SetBackendForTest(&script_); }
    void TearDown() override { qx::ui::SetBackendForTest(nullptr); }
    static std::string U8(const std::u16string& s) { return qx::text::ToUtf8(s); }
    qx::ui::ScriptedBackend script_;
};

TEST_F(SpinEdit, DaysInMonthAndValidTimes) {
    EXPECT_EQ(DaysInMonth(2, 2001), 28);
    EXPECT_EQ(DaysInMonth(2, 2004), 29);
    EXPECT_EQ(DaysInMonth(4, 2004), 30);
    EXPECT_EQ(DaysInMonth(12, 2004), 31);
    EXPECT_FALSE(IsValidTime(2001, 2, 29, 10, 0, 0));
    EXPECT_TRUE(IsValidTime(2004, 2, 29, 10, 0, 0));
    EXPECT_FALSE(IsValidTime(0, 1, 1, 0, 0, 0));
    EXPECT_FALSE(IsValidTime(2038, 1, 1, 0, 0, 0));
    EXPECT_FALSE(IsValidTime(2004, 4, 31, 0, 0, 0));
    EXPECT_FALSE(IsValidTime(2004, 1, 1, 24, 0, 0));
    EXPECT_TRUE(IsValidTime(1970, 1, 1, 23, 59, 59));
}

TEST_F(SpinEdit, TextsAndSelectionsFollowTheWidthOfTheValues) {
    struct Case {
        bool date;
        int f0, f1, f2;
        const char* text;
        int sel[3][2];  // each field's selection
    } cases[] = {
        {true, 3, 1, 2004, "3 /1 /2004", {{0, 1}, {3, 4}, {6, 10}}},
        {true, 31, 12, 2004, "31/12/2004", {{0, 2}, {3, 5}, {6, 10}}},
        {true, 3, 11, 2004, "3 /11/2004", {{0, 1}, {3, 5}, {6, 10}}},
        {false, 9, 5, 7, "9:05:07", {{0, 1}, {2, 4}, {5, 7}}},
        {false, 23, 59, 0, "23:59:00", {{0, 2}, {3, 5}, {6, 8}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        CSpinDateEdit date;
        CSpinTimeEdit time;
        CSpinEdit& e = c.date ? static_cast<CSpinEdit&>(date) : time;
        e.SetFields(c.f0, c.f1, c.f2);
        EXPECT_EQ(U8(e.Text()), c.text);
        for (int f = 0; f < 3; ++f) {
            e.SelectField(f);
            EXPECT_EQ(e.sel_start(), c.sel[f][0]);
            EXPECT_EQ(e.sel_end(), c.sel[f][1]);
            EXPECT_EQ(e.CurrentField(), f);
            // A click inside the field's columns selects it.
            e.SelectField((f + 1) % 3);
            e.OnLButtonUp(c.sel[f][0], c.sel[f][0]);
            EXPECT_EQ(e.CurrentField(), f);
        }
    }
}

TEST_F(SpinEdit, TypedDigitsWithThePendingDigit) {
    struct Case {
        const char* name;
        bool date;
        int f0, f1, f2;
        int field;
        const char16_t* typed;
        int want;
        int beeps;
    } cases[] = {
        {"3 then 2 in a January day keeps 3", true, 15, 1, 2004, 0, u"32", 3, 1},
        {"1 then 5 gives 15", true, 3, 1, 2004, 0, u"15", 15, 0},
        {"29 in February of a leap year", true, 3, 2, 2004, 0, u"29", 29, 0},
        {"29 in February of another year", true, 3, 2, 2001, 0, u"29", 2, 1},
        {"0 is no day", true, 3, 1, 2004, 0, u"0", 3, 1},
        {"month 13 refused", true, 3, 5, 2004, 1, u"13", 1, 1},
        {"a year cannot be typed", true, 3, 5, 2004, 2, u"19", 2004, 2},
        {"hour 23", false, 4, 0, 0, 0, u"23", 23, 0},
        {"hour 24 refused", false, 4, 0, 0, 0, u"24", 2, 1},
        {"minute 59", false, 4, 0, 0, 1, u"59", 59, 0},
        {"second 60 refused", false, 4, 0, 0, 2, u"60", 6, 1},
        {"letters change nothing", false, 4, 0, 0, 1, u"a-", 0, 0},
        {"a third digit starts again", true, 3, 1, 2004, 0, u"121", 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CSpinDateEdit date;
        CSpinTimeEdit time;
        CSpinEdit& e = c.date ? static_cast<CSpinEdit&>(date) : time;
        e.SetFields(c.f0, c.f1, c.f2);
        e.SelectField(c.field);
        const int before = script_.beeps();
        for (const char16_t* p = c.typed; *p; ++p) e.OnChar(*p);
        EXPECT_EQ(e.field(c.field), c.want);
        EXPECT_EQ(script_.beeps() - before, c.beeps);
        EXPECT_EQ(e.CurrentField(), c.field) << "the field stays selected";
    }
}

TEST_F(SpinEdit, ArrowsCarryAndWrap) {
    struct Case {
        const char* name;
        bool date;
        int from[3];
        int field;
        Scroll code;
        int want[3];
    } cases[] = {
        {"day up at the end of 2037", true, {31, 12, 2037}, 0, Scroll::kLineUp, {1, 1, 2037}},
        {"day up at the end of 2036", true, {31, 12, 2036}, 0, Scroll::kLineUp, {1, 1, 2037}},
        {"day up in a leap February", true, {28, 2, 2004}, 0, Scroll::kLineUp, {29, 2, 2004}},
        {"day up at the end of February", true, {28, 2, 2001}, 0, Scroll::kLineUp, {1, 3, 2001}},
        {"day down at the start of 1970", true, {1, 1, 1970}, 0, Scroll::kLineDown, {31, 12, 1970}},
        {"day down into February", true, {1, 3, 2004}, 0, Scroll::kLineDown, {29, 2, 2004}},
        {"month up keeps the day", true, {31, 1, 2004}, 1, Scroll::kLineUp, {31, 2, 2004}},
        {"month down from January", true, {5, 1, 2004}, 1, Scroll::kLineDown, {5, 12, 2003}},
        {"year up stops at 2037", true, {5, 1, 2037}, 2, Scroll::kLineUp, {5, 1, 2037}},
        {"year down stops at 1970", true, {5, 1, 1970}, 2, Scroll::kLineDown, {5, 1, 1970}},
        {"other codes change nothing", true, {5, 1, 2004}, 0, Scroll::kOther, {5, 1, 2004}},
        {"second up on 23:59:59", false, {23, 59, 59}, 2, Scroll::kLineUp, {0, 0, 0}},
        {"minute up carries", false, {9, 59, 10}, 1, Scroll::kLineUp, {10, 0, 10}},
        {"hour up wraps alone", false, {23, 59, 59}, 0, Scroll::kLineUp, {0, 59, 59}},
        {"second down on 0:00:00", false, {0, 0, 0}, 2, Scroll::kLineDown, {23, 59, 59}},
        {"minute down borrows", false, {10, 0, 5}, 1, Scroll::kLineDown, {9, 59, 5}},
        {"second down without borrow", false, {10, 0, 5}, 2, Scroll::kLineDown, {10, 0, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CSpinDateEdit date;
        CSpinTimeEdit time;
        CSpinEdit& e = c.date ? static_cast<CSpinEdit&>(date) : time;
        e.SetFields(c.from[0], c.from[1], c.from[2]);
        e.SelectField(c.field);
        e.OnVScroll(c.code);
        EXPECT_EQ(e.field(0), c.want[0]);
        EXPECT_EQ(e.field(1), c.want[1]);
        EXPECT_EQ(e.field(2), c.want[2]);
        EXPECT_EQ(e.CurrentField(), c.field) << "reselected with the new widths";
    }
}

TEST_F(SpinEdit, AClickClearsThePendingDigit) {
    CSpinDateEdit e;
    e.SetFields(5, 1, 2004);
    e.OnChar(u'1');
    e.OnLButtonUp(0, 0);
    e.OnChar(u'2');
    EXPECT_EQ(e.field(0), 2) << "2 alone, not 12";
}

TEST_F(SpinEdit, SetTimeTakesTheLocalDateAndTime) {
    std::tm local{};
    local.tm_year = 2004 - 1900;
    local.tm_mon = 1;
    local.tm_mday = 29;
    local.tm_hour = 7;
    local.tm_min = 8;
    local.tm_sec = 9;
    local.tm_isdst = -1;
    const std::int64_t t = mktime(&local);
    CSpinDateEdit date;
    CSpinTimeEdit time;
    date.SetTime(t);
    time.SetTime(t);
    EXPECT_EQ(U8(date.Text()), "29/2 /2004");
    EXPECT_EQ(U8(time.Text()), "7:08:09");
    EXPECT_EQ(date.CurrentField(), 0);
}

}  // namespace
}  // namespace qx::wizard
