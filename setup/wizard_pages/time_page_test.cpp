// The scheduler page: the start modes, the five-minute rule on a clock the
// test sets, digits and arrows through the page, a day its month lost, the
// record and the package without a log.
#include <ctime>
#include <functional>

#include "setup/wizard/wizard_test_support.h"
#include "setup/wizard_pages/time_dialog.h"

namespace qx::wizard {
namespace {

using testing::WizardTest;

constexpr char16_t kTooEarly[] =
    u"You have chosen a time which is earlier than or too close to the current time. Please re-enter the "
    u"time "
    u"and data.";

using Values = std::array<std::uint32_t, 6>;

std::int64_t Local(const Values& v) {
    std::tm t{};
    t.tm_year = static_cast<int>(v[0]) - 1900;
    t.tm_mon = static_cast<int>(v[1]) - 1;
    t.tm_mday = static_cast<int>(v[2]);
    t.tm_hour = static_cast<int>(v[3]);
    t.tm_min = static_cast<int>(v[4]);
    t.tm_sec = static_cast<int>(v[5]);
    t.tm_isdst = -1;
    return mktime(&t);
}

Values Fields(std::int64_t time) {
    const std::time_t t = static_cast<std::time_t>(time);
    std::tm l{};
    localtime_r(&t, &l);
    return {static_cast<std::uint32_t>(l.tm_year + 1900), static_cast<std::uint32_t>(l.tm_mon + 1),
            static_cast<std::uint32_t>(l.tm_mday),        static_cast<std::uint32_t>(l.tm_hour),
            static_cast<std::uint32_t>(l.tm_min),         static_cast<std::uint32_t>(l.tm_sec)};
}

class TimePage : public WizardTest {
  protected:
    void SetUp() override {
        WizardTest::SetUp();
        now_ = Local({2030, 5, 10, 12, 0, 0});
        qx::ui::SetCalendarTimeForTest(now_);
    }
    void TearDown() override {
        qx::ui::SetCalendarTimeForTest(std::nullopt);
        WizardTest::TearDown();
    }
    TarnStatus Call(Values* v, int now_allowed) {
        return DrawTimeDialog(&(*v)[0], &(*v)[1], &(*v)[2], &(*v)[3], &(*v)[4], &(*v)[5], u"When",
                              now_allowed, u"Pick a time.", 4, u"h.hlp", 1, &host_);
    }
    static std::u16string Record(int now_allowed, const Values& v) {
        std::u16string line = TimeLogPrefix(now_allowed, 4, u"h.hlp");
        for (size_t i = 0; i < v.size(); ++i) line += (i ? u"," : u"") + qx::text::FormatUInt(v[i]);
        return line + u")\r\n";
    }
    std::int64_t now_ = 0;
};

TEST_F(TimePage, StartModes) {
    // Next right away: "want" is the answer (the now values are the clock's).
    const Values kNow = Fields(now_);
    struct Case {
        const char* name;
        Values in;
        int now_allowed;
        bool now_shown;
        bool fields_enabled;
        const char* date_shown;  // null: the clock's date
        TarnStatus result;
        Values want;
    } cases[] = {
        {"0 with Now allowed", {0, 1, 2, 3, 4, 5}, 1, true, false, nullptr, 0, {0, 1, 2, 3, 4, 5}},
        {"0 without Now: at, the current time, too early",
         {0, 1, 2, 3, 4, 5},
         0,
         false,
         true,
         nullptr,
         41930u,
         {0, 1, 2, 3, 4, 5}},
        {"1: never", {1, 1, 2, 3, 4, 5}, 1, true, false, nullptr, 0, {1, 1, 2, 3, 4, 5}},
        {"1 without Now is never too", {1, 1, 2, 3, 4, 5}, 7, false, false, nullptr, 0, {1, 1, 2, 3, 4, 5}},
        {"2001-02-29 is not valid: the current time",
         {2001, 2, 29, 10, 0, 0},
         1,
         true,
         true,
         nullptr,
         41930u,
         {2001, 2, 29, 10, 0, 0}},
        {"2034-02-29 is not valid either",
         {2034, 2, 29, 10, 0, 0},
         1,
         true,
         true,
         nullptr,
         41930u,
         {2034, 2, 29, 10, 0, 0}},
        {"2032-02-29 is shown as given",
         {2032, 2, 29, 10, 0, 0},
         1,
         true,
         true,
         "29/2 /2032",
         0,
         {2032, 2, 29, 10, 0, 0}},
        {"2004-02-29 is shown as given (and is past)",
         {2004, 2, 29, 10, 0, 0},
         1,
         true,
         true,
         "29/2 /2004",
         41930u,
         {2004, 2, 29, 10, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fresh();
        qx::ui::SetCalendarTimeForTest(now_);
        script_.Press(kNextButton);
        if (c.result == 41930u) {
            script_.AnswerBox(IDOK);
            script_.Press(kExitButton);
            script_.Press(qx::setup::kExitSetupButton);
        }
        Values v = c.in;
        ASSERT_EQ(Call(&v, c.now_allowed), c.result);
        EXPECT_EQ(v, c.want);
        const auto& page = script_.shown().at(0);
        EXPECT_EQ(page.template_id, kTimeTemplate);
        EXPECT_EQ(U8(page.caption), "When");
        EXPECT_EQ(U8(page.texts.at(kTimePrompt)), "Pick a time.");
        EXPECT_EQ(U8(page.texts.at(kTimeNeverButton)), "Ne&ver");
        EXPECT_EQ(U8(page.texts.at(1212)), "On");
        EXPECT_EQ(U8(page.texts.at(1202)), "At");
        EXPECT_EQ(!page.hidden.count(kTimeNowButton), c.now_shown);
        if (c.now_shown) {
            EXPECT_EQ(U8(page.texts.at(kTimeNowButton)), "No&w");
        }
        EXPECT_EQ(!page.disabled.count(kDateField), c.fields_enabled);
        EXPECT_EQ(!page.disabled.count(kTimeField), c.fields_enabled);
        if (c.date_shown) {
            EXPECT_EQ(U8(page.texts.at(kDateField)), c.date_shown);
            EXPECT_EQ(U8(page.texts.at(kTimeField)), "10:00:00");
        } else {
            CSpinDateEdit d;
            d.SetFields(static_cast<int>(kNow[2]), static_cast<int>(kNow[1]), static_cast<int>(kNow[0]));
            EXPECT_EQ(U8(page.texts.at(kDateField)), U8(d.Text()));
            EXPECT_EQ(U8(page.texts.at(kTimeField)), "12:00:00");
        }
        if (c.result == 0)
            EXPECT_EQ(U8(SiteLog()), U8(Record(c.now_allowed, c.want)));
        else
            EXPECT_EQ(Boxes(), std::vector<std::u16string>{kTooEarly});
    }
}

TEST_F(TimePage, FourMinutesAheadIsTooEarlyAndSixAreAccepted) {
    Values v = Fields(now_ + 240);
    script_.Press(kNextButton);
    script_.AnswerBox(IDOK);
    // Two minutes later by the arrows on the minute field ("12:04:00": 3-5).
    script_.ClickAt(kTimeField, 3, 5);
    script_.Scroll(kTimeField, SB_LINEUP);
    script_.Scroll(kTimeField, SB_LINEUP);
    script_.Press(kNextButton);
    ASSERT_EQ(Call(&v, 1), 0u);
    EXPECT_EQ(v, Fields(now_ + 360));
    EXPECT_EQ(Boxes(), std::vector<std::u16string>{kTooEarly});
    EXPECT_EQ(U8(SiteLog()), U8(Record(1, v)));
    // Exactly five minutes ahead is still too close.
    Fresh();
    qx::ui::SetCalendarTimeForTest(now_);
    Values five = Fields(now_ + kLeadSeconds);
    script_.Press(kNextButton);
    script_.AnswerBox(IDOK);
    script_.Press(kTimeNeverButton);
    script_.Press(kNextButton);
    ASSERT_EQ(Call(&five, 1), 0u);
    EXPECT_EQ(five[0], 1u);
    EXPECT_EQ(five[1], Fields(now_)[1]) << "never changes the first value only";
}

TEST_F(TimePage, DigitsThroughThePageAndTheBeep) {
    // 15/1/2031: typing 3 then 2 into the day gives 3, then 32 beeps.
    Values v = {2031, 1, 15, 8, 0, 0};
    script_.Type(kDateField, u"32");
    script_.Press(kNextButton);
    ASSERT_EQ(Call(&v, 1), 0u);
    EXPECT_EQ(v, (Values{2031, 1, 3, 8, 0, 0}));
    EXPECT_EQ(script_.beeps(), 1);
}

TEST_F(TimePage, TerminalKeysStepTheFieldsAndReachTheHandlers) {
    // The terminal hands on Left and Right as keys, Up and Down as the scroll
    // arrows and digits as characters. 15/1/2031 8:00:00.
    struct Case {
        const char* name;
        std::function<void(qx::ui::ScriptedBackend&)> keys;
        Values want;
        int beeps;
    };
    const Case cases[] = {
        {"Right moves from the day to the month, digits then go there",
         [](auto& s) {
             s.Key(kDateField, VK_RIGHT);
             s.Keys(kDateField, u"3");
         },
         {2031, 3, 15, 8, 0, 0},
         0},
        {"a move clears the pending digit",
         [](auto& s) {
             s.Keys(kDateField, u"1");
             s.Key(kDateField, VK_RIGHT);
             s.Keys(kDateField, u"2");
         },
         {2031, 2, 1, 8, 0, 0},
         0},
        {"Left stops at the first field",
         [](auto& s) {
             s.Key(kDateField, VK_LEFT);
             s.Keys(kDateField, u"20");
         },
         {2031, 1, 20, 8, 0, 0},
         0},
        {"Right stops at the year, where arrows change it and digits beep",
         [](auto& s) {
             for (int i = 0; i < 3; ++i) s.Key(kDateField, VK_RIGHT);
             s.Scroll(kDateField, SB_LINEUP);
             s.Keys(kDateField, u"2");
         },
         {2032, 1, 15, 8, 0, 0},
         1},
        {"the time field: Right twice to the seconds, Down borrows",
         [](auto& s) {
             s.Key(kTimeField, VK_RIGHT);
             s.Key(kTimeField, VK_RIGHT);
             s.Scroll(kTimeField, SB_LINEDOWN);
         },
         {2031, 1, 15, 7, 59, 59},
         0},
        {"other keys change nothing",
         [](auto& s) {
             s.Key(kDateField, VK_END);
             s.Key(kDateField, VK_DELETE);
             s.Keys(kDateField, u"\b");
             s.Keys(kDateField, u"4");
         },
         {2031, 1, 4, 8, 0, 0},
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fresh();
        Values v = {2031, 1, 15, 8, 0, 0};
        c.keys(script_);
        script_.Press(kNextButton);
        ASSERT_EQ(Call(&v, 1), 0u);
        EXPECT_EQ(v, c.want);
        EXPECT_EQ(script_.beeps(), c.beeps);
    }
}

TEST_F(TimePage, TheSpinEditsShowTheSelectedFieldAsTheirSelection) {
    class Page : public CTimeDlg {
      public:
        using CTimeDlg::CTimeDlg;
        void OnNext() override {
            for (const auto& c : controls()) {
                if (c.templ.id == kDateField) date = c;
                if (c.templ.id == kTimeField) time = c;
            }
            EndDialog(0);
        }
        qx::ui::ControlState date, time;
    } page(&host_, {2031, 1, 5, 8, 7, 0}, u"When", 1, u"Pick a time.", 4, u"h.hlp", 1);
    script_.Key(kDateField, VK_RIGHT);
    script_.Key(kTimeField, VK_RIGHT);
    script_.Press(kNextButton);
    ASSERT_EQ(page.DoModal(), 0);
    EXPECT_EQ(U8(page.date.text), "5 /1 /2031");
    EXPECT_EQ(page.date.sel_start, 3u);  // the month
    EXPECT_EQ(page.date.sel_end, 4u);
    EXPECT_EQ(U8(page.time.text), "8:07:00");
    EXPECT_EQ(page.time.sel_start, 2u);  // the minute after a one-digit hour
    EXPECT_EQ(page.time.sel_end, 4u);
}

TEST_F(TimePage, ADayItsMonthNoLongerHasIsRefusedWithTheDaySelected) {
    // 31/3/2031, the month up: 31/4 does not exist. Next beeps and keeps the
    // page with the day field selected, so the down arrow moves the day.
    Values v = {2031, 3, 31, 8, 0, 0};
    script_.ClickAt(kDateField, 3, 4);
    script_.Scroll(kDateField, SB_LINEUP);
    script_.Press(kNextButton);
    script_.Scroll(kDateField, SB_LINEDOWN);
    script_.Press(kNextButton);
    ASSERT_EQ(Call(&v, 1), 0u);
    EXPECT_EQ(v, (Values{2031, 4, 30, 8, 0, 0}));
    EXPECT_EQ(script_.beeps(), 1);
    EXPECT_TRUE(Boxes().empty());
    EXPECT_EQ(U8(SiteLog()), U8(Record(1, v)));
}

TEST_F(TimePage, ModeButtonsSwitchTheFieldsAndTheAnswer) {
    Values v = {2031, 3, 31, 8, 0, 0};
    script_.Press(kTimeNowButton);
    script_.Scroll(kDateField, SB_LINEUP);  // a disabled field takes no arrows
    script_.Press(kTimeAtButton);
    script_.Press(kNextButton);
    ASSERT_EQ(Call(&v, 1), 0u);
    EXPECT_EQ(v, (Values{2031, 3, 31, 8, 0, 0}));
}

TEST_F(TimePage, WithoutALogTheAnswerIsGivenAndNothingRecorded) {
    CloseHandle(module_.logFile);
    module_.logFile = INVALID_HANDLE_VALUE;
    Values v = {2031, 3, 31, 8, 0, 0};
    script_.Press(kNextButton);
    ASSERT_EQ(Call(&v, 1), 0u);
    EXPECT_EQ(v, (Values{2031, 3, 31, 8, 0, 0}));
    EXPECT_EQ(SiteLog(), u"");
}

TEST_F(TimePage, RecordedAnswers) {
    struct Case {
        const char16_t* answer;
        bool reads;
        Values want;
    } cases[] = {
        {u"2031,3,31,8,0,0", true, {2031, 3, 31, 8, 0, 0}},
        {u"0,3,31,8,0,0", true, {0, 3, 31, 8, 0, 0}},
        {u"-1,0,0,0,0,0", true, {0xFFFFFFFFu, 0, 0, 0, 0, 0}},
        {u"2031,3,31,8,0", false, {}},
        {u"2031,3,31,8,0,0,1", false, {}},
        {u"2031,3,31,8,0,x", false, {}},
        {u"2031,,31,8,0,0", false, {}},
        {u"2031,3,31,8,0,-", false, {}},
        {u"", false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(U8(c.answer));
        Values v{};
        EXPECT_EQ(ParseTimeAnswer(c.answer, &v), c.reads);
        if (c.reads) {
            EXPECT_EQ(v, c.want);
        }
    }
}

}  // namespace
}  // namespace qx::wizard
