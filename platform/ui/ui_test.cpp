/*
 * Checks the setup user interface without a person at a terminal. Pure functions (cell geometry,
 * line breaks, template parsing) are called directly with tables of inputs. Dialog tests run under
 * a fixture that installs a scripted backend: a test first queues its steps on the script, then
 * calls DoModal, MessageBoxW or the pump, which takes those steps and drives the dialog's
 * handlers. The results are read from the return value, the dialog's controls and the script's
 * record of shown windows. Templates, host strings and the calendar clock are state shared by the
 * process, so what one test sets can reach the next unless it is reset.
 */
#include <gtest/gtest.h>

#include <unistd.h>
#include <algorithm>

#include <thread>

#include "platform/ui/backend.h"
#include "platform/ui/scripted_backend.h"
#include "platform/ui/ui.h"

namespace qx::ui {
namespace {

// The backend, the host strings and the posted messages outlive a single test, so TearDown resets
// all three. A message left over from one test could otherwise end or disturb the loop of the
// next.
class Ui : public ::testing::Test {
  protected:
    void SetUp() override { SetBackendForTest(&script_); }
    void TearDown() override {
        // Detached first, because script_ is destroyed with the fixture and the user interface
        // must not keep a pointer to it.
        SetBackendForTest(nullptr);
        ClearHostStrings();
        (void)TakePosted();
    }
    // gtest builds a new fixture for each test, so each one starts with an empty step queue and
    // its own record of shown windows.
    ScriptedBackend script_;
};

TEST(Templates, CellsAtFourByEightUnits) {
    CellRect page = DialogCells(315, 204);
    EXPECT_EQ(page.width, 80);
    EXPECT_EQ(page.height, 25);
    // 132 / 4 = 33 and 96 / 8 = 12 give the position, 56 / 4 = 14 the width. The height of 14
    // units is 1.75 cells and must come out as 1, so a standard button takes a single row.
    CellRect button = ToCells(132, 96, 56, 14);
    EXPECT_EQ(button.col, 33);
    EXPECT_EQ(button.row, 12);
    EXPECT_EQ(button.width, 14);
    EXPECT_EQ(button.height, 1);
    EXPECT_EQ(DialogCells(0, 0).width, 0);  // the wait dialog has no size
}

TEST(Templates, BuiltInSetHoldsTheSetupDialogs) {
    const DialogTemplate* exit = FindTemplate(140);
    ASSERT_NE(exit, nullptr);
    EXPECT_EQ(exit->cx, 259);
    // ASSERT rather than EXPECT, since the lines below index controls[3] and would read past the
    // end of a shorter list.
    ASSERT_EQ(exit->controls.size(), 5u);
    EXPECT_EQ(exit->controls[3].id, 1252);
    EXPECT_TRUE(exit->controls[3].style & BS_DEFPUSHBUTTON);
    ASSERT_NE(FindTemplate(141), nullptr);
    EXPECT_EQ(FindTemplate(141)->caption, u"Selbo System Operations");
    ASSERT_NE(FindTemplate(144), nullptr);
    ASSERT_NE(FindTemplate(1484), nullptr);
    // A template without controls is valid. The timer and message tests below run their hidden
    // dialogs on this one.
    EXPECT_TRUE(FindTemplate(1484)->controls.empty());
    EXPECT_EQ(FindTemplate(99999), nullptr);
}

TEST(Templates, TheDiskSpaceDropDownHasItsListHeight) {
    const DialogTemplate* disk = FindTemplate(1466);
    ASSERT_NE(disk, nullptr);
    auto it = std::find_if(disk->controls.begin(), disk->controls.end(),
                           [](const ControlTemplate& c) { return c.id == 1010; });
    ASSERT_NE(it, disk->controls.end());
    EXPECT_EQ(it->kind, ControlKind::kComboBox);
    // 42 units are the height with the list dropped: 42 / 8 gives 5 rows. The placement test below
    // uses this same rectangle.
    EXPECT_EQ((std::vector<int>{it->x, it->y, it->cx, it->cy}), (std::vector<int>{13, 31, 33, 42}));
}

// Controls are drawn inside their window: a drop-down list whose list does not
// fit below it keeps its row and shows fewer rows; other controls move in.
TEST(Templates, ControlsAreKeptInsideTheirWindow) {
    // Results are for an inside of 41 x 7 cells. The rectangle 13, 31, 33, 42 starts at row 31 / 8
    // = 3 and wants 5 rows, which would end at 8, one past the bottom. A combo box stays at row 3
    // and is cut to 4 rows; a list box keeps its 5 rows and moves up to row 2. Horizontally, the
    // button at column 160 / 4 = 40 with width 10 moves back to 41 - 10 = 31, and the 100-cell
    // static is cut to 41 and starts at column 0.
    struct Case {
        const char* name;
        ControlKind kind;
        int x, y, cx, cy;  // dialog units
        int want_col, want_row, want_width, want_height;
    } const kCases[] = {
        {"fits", ControlKind::kListBox, 8, 8, 40, 24, 2, 1, 10, 3},
        {"drop-down past the bottom keeps its row", ControlKind::kComboBox, 13, 31, 33, 42, 3, 3, 9, 4},
        {"drop-down that fits", ControlKind::kComboBox, 13, 8, 33, 20, 3, 1, 9, 2},
        {"list past the bottom moves up", ControlKind::kListBox, 13, 31, 33, 42, 3, 2, 9, 5},
        {"too wide", ControlKind::kStatic, 100, 0, 400, 8, 0, 0, 41, 1},
        {"past the right edge", ControlKind::kButton, 160, 8, 40, 8, 31, 1, 10, 1},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        ControlTemplate t;
        t.kind = c.kind;
        t.x = c.x, t.y = c.y, t.cx = c.cx, t.cy = c.cy;
        const CellRect r = ControlCells(t, 41, 7);  // the inside of template 1466's window
        EXPECT_EQ((std::vector<int>{r.col, r.row, r.width, r.height}),
                  (std::vector<int>{c.want_col, c.want_row, c.want_width, c.want_height}));
    }
}

// The frame of a window, its title row included, stays on the screen; a full
// page fills an 80 x 25 screen exactly, on odd and even heights alike.
TEST(Templates, WindowsArePlacedWithTheirFrameOnTheScreen) {
    // The inside is centred with the remainder rounded down: 41 x 7 on 80 x 24 gives (80 - 41) / 2
    // = 19 and (24 - 7) / 2 = 8. For 78 x 23 on 24 rows the division gives row 0, which would put
    // the title row at -1, so the row is raised to 1 and the bottom frame row falls off the screen
    // instead.
    struct Case {
        int width, height, cols, rows;
        int want_col, want_row;
    } const kCases[] = {
        {78, 23, 80, 25, 1, 1},  // a full page
        {78, 23, 80, 26, 1, 1}, {78, 23, 80, 27, 1, 2}, {41, 7, 80, 25, 19, 9},
        {41, 7, 80, 24, 19, 8}, {78, 23, 80, 24, 1, 1},  // too tall: the title row stays
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " on " +
                     std::to_string(c.cols) + "x" + std::to_string(c.rows));
        const CellRect at = WindowPlacement(c.width, c.height, c.cols, c.rows);
        EXPECT_EQ(at.col, c.want_col);
        EXPECT_EQ(at.row, c.want_row);
        EXPECT_GE(at.row - 1, 0) << "the title row is on the screen";
    }
}

TEST(Templates, LineBreaksOfEveryKindAreDrawnAsBreaks) {
    // In "a\r\r\nb" the first CR stands alone and the second belongs to the CR LF pair, so two
    // breaks result, not one or three. With one_line each break becomes its own space; runs are
    // not merged.
    struct Case {
        std::u16string in, want, want_one_line;
    } const kCases[] = {
        {u"a\r\nb", u"a\nb", u"a b"},
        {u"a\rb", u"a\nb", u"a b"},
        {u"a\nb", u"a\nb", u"a b"},
        {u"version \"05.00.41\"\r\n", u"version \"05.00.41\"\n", u"version \"05.00.41\" "},
        {u"a\r\r\nb", u"a\n\nb", u"a  b"},
        {u"", u"", u""},
    };
    for (const auto& c : kCases) {
        EXPECT_EQ(ScreenText(c.in), c.want);
        EXPECT_EQ(ScreenText(c.in, true), c.want_one_line);
    }
}

TEST(Templates, ParserRefusesBadText) {
    const char* kBad[] = {
        "dialog 1 10 10 0 \"x\"\n",                                        // no end
        "control 1 static 0 0 1 1 0 \"\"\n",                               // outside a dialog
        "dialog 1 10 10 WS_BOGUS \"x\"\nend\n",                            // style
        "dialog 1 10 10 0 \"x\"\ncontrol 1 slider 0 0 1 1 0 \"\"\nend\n",  // kind
        "dialog 1 10 10 0 \"x\ncontrol 1 static 0 0 1 1 0 \"\"\nend\n",    // open quote
        "dialog 1 -5 10 0 \"x\"\nend\n",                                   // size
        "dialog 1 10 10 0 \"x\"\ncontrol 1 static 0 0 99999 1 0 \"\"\nend\n",
        "window 1\n",
    };
    for (const char* t : kBad) {
        SCOPED_TRACE(t);
        std::map<int, DialogTemplate> out;
        std::string error;
        EXPECT_FALSE(ParseTemplates(t, &out, &error));
        // The exact wording is left free; the message only has to point to a line of the template
        // text.
        EXPECT_NE(error.find("line"), std::string::npos);
    }
}

TEST_F(Ui, MessageBoxAnswersAndWhatEscDoes) {
    // Esc gives IDCANCEL where the box has a Cancel button. A box with only OK answers IDOK, as
    // that is its one way out.
    struct Case {
        UINT type;
        bool press_escape;
        int answer;  // the button pressed when not Esc
        int want;
    } kCases[] = {
        {MB_YESNO, false, IDYES, IDYES},
        {MB_YESNO, false, IDNO, IDNO},
        {MB_OK, true, 0, IDOK},
        {MB_OKCANCEL, true, 0, IDCANCEL},
        {MB_YESNOCANCEL, true, 0, IDCANCEL},
        {MB_ABORTRETRYIGNORE, false, IDIGNORE, IDIGNORE},
        {MB_RETRYCANCEL, false, IDRETRY, IDRETRY},
    };
    for (const Case& k : kCases) {
        SCOPED_TRACE(k.type);
        if (k.press_escape) {
            script_.Escape();
        } else {
            script_.AnswerBox(k.answer);
        }
        // MB_SYSTEMMODAL lies outside MB_TYPEMASK, so adding it must not change which buttons the
        // box has.
        EXPECT_EQ(MessageBoxW(nullptr, u"Go on?", u"Setup", k.type | MB_SYSTEMMODAL), k.want);
    }
    // A Yes/No box ignores Esc and a button it does not have.
    script_.Escape();
    script_.AnswerBox(IDOK);
    script_.AnswerBox(IDNO);
    // The three queued steps are taken in order by this one box: Esc and IDOK leave it open, IDNO
    // ends it. The null caption must be accepted too.
    EXPECT_EQ(MessageBoxW(nullptr, u"Sure?", nullptr, MB_YESNO), IDNO);
    ASSERT_FALSE(script_.shown().empty());
    const auto& last = script_.shown().back();
    EXPECT_EQ(last.texts.at(kMessageTextId), u"Sure?");
    EXPECT_EQ(last.box_type, MB_YESNO);
}

TEST_F(Ui, NoTerminalFailsClearlyAndAtOnce) {
    script_.SetUnavailable("no terminal: test");
    CDialog d(144);
    EXPECT_EQ(d.DoModal(), -1);
    EXPECT_EQ(LastError(), "no terminal: test");
    // The failure value differs by call: DoModal returns -1, but a message box returns 0, which is
    // not the number of any button.
    EXPECT_EQ(MessageBoxW(nullptr, u"x", u"y", MB_OK), 0);
    EXPECT_EQ(ScreenWindow(), nullptr);
}

TEST(Terminal, WithoutATerminalWindowCreationFails) {
    // With a real terminal the dialog would open and wait for someone to answer it, so the test
    // runs only where standard input or output is redirected.
    if (::isatty(STDIN_FILENO) && ::isatty(STDOUT_FILENO)) GTEST_SKIP() << "runs under a terminal";
    SetBackendForTest(nullptr);
    CDialog d(141);
    EXPECT_EQ(d.DoModal(), -1);
    EXPECT_NE(LastError().find("no terminal"), std::string::npos);
}

TEST_F(Ui, ControlsTakeHostStringsAndTheDefaultButtonAnswersEnter) {
    RegisterHostStrings({{1252, u"&Resume"}, {1193, u"Setup is not complete."}});
    CDialog d(140);
    // Enter becomes command 1252. The base OnCommand acts on commands 1 and 2 only, so the dialog
    // stays up until the next step closes it through OnClose and OnCancel.
    script_.Enter();  // presses the default 1252, which the base class ignores
    script_.Close();
    EXPECT_EQ(d.DoModal(), IDCANCEL);
    ASSERT_EQ(script_.shown().size(), 1u);
    EXPECT_EQ(script_.shown()[0].texts.at(1193), u"Setup is not complete.");
    EXPECT_EQ(script_.shown()[0].texts.at(1252), u"&Resume");
    EXPECT_EQ(script_.shown()[0].texts.at(1000), u"");
}

TEST_F(Ui, PackagesReadTheHostStringTable) {
    RegisterHostStrings({{1332, u"Dravik System Operations"}});
    char16_t buf[9];
    // Nine units hold eight characters and the terminator, and the count returned leaves the
    // terminator out.
    EXPECT_EQ(LoadStringW(nullptr, 1332, buf, 9), 8);
    EXPECT_EQ(std::u16string(buf), u"Dravik S");  // cut to the buffer, terminated
    EXPECT_EQ(LoadStringW(nullptr, 4711, buf, 9), 0);
    EXPECT_EQ(LoadStringW(nullptr, 1332, buf, 0), 0);
}

class TimerDialog : public CDialog {
  public:
    TimerDialog() : CDialog(1484) {}
    bool OnInitDialog() override {
        // Hiding has to happen in OnInitDialog, before the dialog is first drawn; the test expects
        // no shown window at all.
        ShowWindow(SW_HIDE);
        SetTimer(7, 250);
        return true;
    }
    void OnTimer(UINT_PTR id) override {
        ticks.push_back(id);
        if (ticks.size() == 3) EndDialog(42);
    }
    void OnMessage(UINT msg, WPARAM w, LPARAM) override {
        if (msg == WM_APP + 1) EndDialog(static_cast<int>(w));
    }
    std::vector<UINT_PTR> ticks;
};

TEST_F(Ui, TimersRunOnTheBackendClockAndHiddenDialogsAreNeverShown) {
    TimerDialog d;
    EXPECT_EQ(d.DoModal(), 42);
    EXPECT_EQ(d.ticks.size(), 3u);
    // Three ticks of 250 ms. Exact equality holds because timers follow the script's clock and not
    // real time.
    EXPECT_EQ(script_.NowMs(), 750);
    EXPECT_TRUE(script_.shown().empty());
    script_.SetAllowTimer(false);
    CDialog plain(1484);
    EXPECT_EQ(plain.SetTimer(1, 10), 0u);
}

class QuietDialog : public CDialog {
  public:
    QuietDialog() : CDialog(1484) {}
    bool OnInitDialog() override {
        ShowWindow(SW_HIDE);
        return true;
    }
    void OnMessage(UINT msg, WPARAM w, LPARAM) override {
        if (msg == WM_APP + 1) EndDialog(static_cast<int>(w));
    }
};

TEST_F(Ui, AMessagePostedFromAnotherThreadReachesTheLoop) {
    QuietDialog d;
    HWND h = d.GetSafeHwnd();
    // The delay lets DoModal normally be waiting already when the message arrives. The thread gets
    // only the handle, read beforehand on the UI thread, because the dialog itself must not be
    // touched from elsewhere.
    std::thread t([h] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        PostMessageW(h, WM_APP + 1, 5, 0);
    });
    EXPECT_EQ(d.DoModal(), 5);
    t.join();
    QuietDialog q;
    HWND qh = q.GetSafeHwnd();
    // No delay here, so WM_QUIT may be queued before the loop starts; it must end the loop either
    // way.
    std::thread t2([qh] { PostMessageW(qh, WM_QUIT, 0, 0); });
    EXPECT_EQ(q.DoModal(), -1);  // the quit message ends the loop
    t2.join();
    EXPECT_FALSE(PostMessageW(reinterpret_cast<HWND>(0x3), WM_APP, 0, 0));
}

TEST_F(Ui, ModelessWindowsStayUpAndThePumpTakesWaitingSteps) {
    class Progress : public CDialog {
      public:
        Progress() : CDialog(144) {}
        // Replaces the default that calls EndDialog, so a cancel is only recorded and the window
        // stays up until DestroyWindow.
        void OnCancel() override { cancelled = true; }
        bool cancelled = false;
    } p;
    ASSERT_TRUE(p.Create());
    EXPECT_EQ(script_.shown().size(), 1u);
    PumpWaitingMessages(nullptr);  // nothing waits: returns at once
    EXPECT_FALSE(p.cancelled);
    script_.Escape();
    // The pump takes the waiting Esc even with a null dialog, since it serves the thread's
    // modeless windows; Esc then arrives as OnCancel.
    PumpWaitingMessages(nullptr);
    EXPECT_TRUE(p.cancelled);
    EXPECT_EQ(script_.pending(), 0u);
    p.DestroyWindow();
}

TEST_F(Ui, ControlCallsByIdAndMissingControls) {
    CDialog d(144);
    script_.Close();
    EXPECT_EQ(d.DoModal(), IDCANCEL);  // the base class's close runs Cancel
    // The controls outlive the modal run, so a caller can still read and set them after DoModal
    // returns.
    EXPECT_TRUE(d.SetDlgItemTextW(1020, u"report"));
    EXPECT_EQ(d.GetDlgItemTextW(1020), u"report");
    EXPECT_FALSE(d.SetDlgItemTextW(4242, u"x"));
    EXPECT_FALSE(d.EnableDlgItem(4242, false));
    EXPECT_TRUE(d.EnableDlgItem(1, false));
    EXPECT_FALSE(d.SetListSelection(1020, 3));
}

class FormDialog : public CDialog {
  public:
    FormDialog() : CDialog(7001) {}
    // The items must exist before the scripted steps run, or Select(11, 1) would find nothing to
    // pick.
    bool OnInitDialog() override {
        AddListItem(11, u"first");
        AddListItem(11, u"second");
        return true;
    }
};

TEST_F(Ui, ScriptedStepsTypeSelectAndCheck) {
    std::map<int, DialogTemplate> parsed;
    std::string error;
    ASSERT_TRUE(
        ParseTemplates("dialog 7001 200 100 WS_POPUP \"Form\"\n"
                       "control 10 edit 4 4 100 12 WS_TABSTOP \"\"\n"
                       "control 11 listbox 4 20 100 40 WS_TABSTOP \"\"\n"
                       "control 12 checkbox 4 64 100 10 WS_TABSTOP \"&Keep\"\n"
                       "control 13 edit 4 76 100 12 WS_DISABLED \"fixed\"\n"
                       "control 1 button 4 88 40 8 BS_DEFPUSHBUTTON \"OK\"\n"
                       "end\n",
                       &parsed, &error))
        << error;
    // Registered before the dialog that names 7001 is built and run. The registration stays for
    // the rest of the process, so each test uses an id of its own.
    RegisterTemplate(parsed.at(7001));
    script_.Type(10, u"typed");
    script_.Select(11, 1);
    script_.Select(11, 5);  // no such item: ignored
    script_.Check(12, 1);
    script_.Type(13, u"refused");  // disabled
    script_.Enter();
    FormDialog d;
    EXPECT_EQ(d.DoModal(), IDOK);
    EXPECT_EQ(d.GetDlgItemTextW(10), u"typed");
    EXPECT_EQ(d.GetListSelection(11), 1);
    EXPECT_EQ(d.IsDlgButtonChecked(12), 1);
    EXPECT_EQ(d.GetDlgItemTextW(13), u"fixed");
    EXPECT_EQ(script_.shown().back().caption, u"Form");
}

// Logs what a read-only edit receives.
class SpinForm : public CDialog {
  public:
    SpinForm() : CDialog(7002) {}
    bool OnInitDialog() override {
        LimitText(10, 3);
        return true;
    }
    void OnChar(int id, char16_t c) override { log += u"char " + std::u16string(1, c) + Id(id); }
    void OnVScroll(int id, UINT code) override {
        log += (code == SB_LINEUP ? u"up" : code == SB_LINEDOWN ? u"down" : u"other") + Id(id);
    }
    void OnEditClick(int id, int start, int end) override {
        // Writes each offset as one digit, which is enough for offsets 0 to 9.
        log += u"click " + std::u16string(1, static_cast<char16_t>(u'0' + start)) + u"-" +
               std::u16string(1, static_cast<char16_t>(u'0' + end)) + Id(id);
    }
    // Only edit 14 should report anything. A stray call for the plain edit 10 or the disabled edit
    // 15 would show up as "other" and break the comparison of the log.
    static std::u16string Id(int id) { return id == 14 ? u" ro;" : u" other;"; }
    std::u16string log;
};

TEST_F(Ui, ReadOnlyEditsTakeCharactersArrowsAndClicksAndEditsHoldTheirLimit) {
    std::map<int, DialogTemplate> parsed;
    std::string error;
    ASSERT_TRUE(
        ParseTemplates("dialog 7002 200 100 WS_POPUP \"Spin\"\n"
                       "control 10 edit 4 4 100 12 WS_TABSTOP \"\"\n"
                       "control 14 edit 4 20 100 12 ES_READONLY|WS_VSCROLL \"1:00\"\n"
                       "control 15 edit 4 36 100 12 ES_READONLY|WS_DISABLED \"x\"\n"
                       "control 1 button 4 88 40 8 BS_DEFPUSHBUTTON \"OK\"\n"
                       "end\n",
                       &parsed, &error))
        << error;
    RegisterTemplate(parsed.at(7002));
    script_.Type(10, u"abcdef");
    script_.Type(14, u"42");
    script_.Scroll(14, SB_LINEUP);
    script_.Scroll(14, SB_LINEDOWN);
    script_.Scroll(14, SB_PAGEUP);
    script_.ClickAt(14, 2, 4);
    script_.Type(15, u"9");  // disabled: nothing
    script_.Scroll(15, SB_LINEUP);
    script_.Enter();
    SpinForm d;
    EXPECT_EQ(d.DoModal(), IDOK);
    EXPECT_EQ(d.GetDlgItemTextW(10), u"abc");
    EXPECT_EQ(d.GetDlgItemTextW(14), u"1:00") << "a read-only edit keeps its text";
    // The log proves order as well as content: two characters, three scroll codes (SB_PAGEUP falls
    // into "other"), then the click with its selection 2 to 4. Nothing from edit 10 appears,
    // because an ordinary edit inserts its characters itself, here up to its limit of 3.
    EXPECT_EQ(d.log, u"char 4 ro;char 2 ro;up ro;down ro;other ro;click 2-4 ro;");
}

TEST_F(Ui, TheBeepAndTheCalendarClock) {
    MessageBeep();
    MessageBeep();
    EXPECT_EQ(script_.beeps(), 2);
    SetCalendarTimeForTest(86400);
    EXPECT_EQ(CalendarTime(), 86400);
    // The fixture does not reset the clock, so the test gives it back to the system itself. The
    // bound below is far above 86400 and would catch an override still in force.
    SetCalendarTimeForTest(std::nullopt);
    EXPECT_GT(CalendarTime(), 1700000000);
}

}  // namespace
}  // namespace qx::ui
