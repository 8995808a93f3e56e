/*
 * Drives the setup dialogs, waits and message boxes without a screen, through a scripted backend
 * that replaces the real one. A test first queues the user's steps, then makes the modal call,
 * which consumes them, and finally inspects the return code and the recorded windows. The fixture
 * installs the backend and the setup texts before each test and removes them afterwards, since
 * both are process-wide. Waits are measured on the script's own clock, and restart requests go to
 * a recording system service instead of the machine. The string table check at the end needs none
 * of this and runs without the fixture.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "platform/ui/scripted_backend.h"
#include "platform/win/sys/system.h"
#include "setup/framework/list_dialogs.h"
#include "setup/framework/setup_utils.h"
#include "setup/framework/wait_dialog.h"
#include "tests/support/temp_root.h"

namespace {

namespace ui = qx::ui;

// The flag is public so that a test can raise it directly and then see whether the check cleared
// it. Window() keeps its default and returns null.
class FakeProgress : public CancelWindow {
  public:
    bool CancelRequested() const override { return cancel; }
    void ClearCancel() override { cancel = false; }
    bool cancel = false;
};

class Dialogs : public ::testing::Test {
  protected:
    void SetUp() override {
        ui::SetBackendForTest(&script_);
        qx::setup::RegisterSetupStrings();
    }
    // Drains posted messages as well, so that a quit message left by one test cannot end a wait in
    // the next.
    void TearDown() override {
        ui::SetBackendForTest(nullptr);
        ui::ClearHostStrings();
        (void)ui::TakePosted();
    }
    // The backend is handed over by address, so it has to outlive each use up to TearDown; as a
    // fixture member it does.
    ui::ScriptedBackend script_;
};

// 41931 is the code for going on. Both early exits are covered: no progress window at all, and a
// window whose flag is down.
TEST_F(Dialogs, CheckCancelResumeWithoutAWindowOrFlagShowsNothing) {
    EXPECT_EQ(CheckCancelResume(nullptr, nullptr), 41931u);
    FakeProgress progress;
    EXPECT_EQ(CheckCancelResume(&progress, nullptr), 41931u);
    EXPECT_TRUE(script_.shown().empty());
}

// Runs three dialogs on one progress object. Resume lowers the flag, so it is raised again for the
// second. Exit Setup leaves it up, so the third opens without setting it.
TEST_F(Dialogs, CheckCancelResumeAsksAndResumeClearsTheFlag) {
    FakeProgress progress;
    progress.cancel = true;
    script_.Escape();  // ignored
    script_.Press(qx::setup::kResumeButton);
    EXPECT_EQ(CheckCancelResume(&progress, nullptr), 41931u);
    EXPECT_FALSE(progress.cancel);
    ASSERT_EQ(script_.shown().size(), 1u);
    const auto& shown = script_.shown()[0];
    EXPECT_EQ(shown.template_id, 140);
    EXPECT_EQ(shown.caption, u"Exit Setup");
    EXPECT_EQ(shown.texts.at(1252), u"&Resume");
    EXPECT_EQ(shown.texts.at(1253), u"E&xit Setup");
    EXPECT_EQ(shown.texts.at(1000),
              u"You can run the Setup program at a later time to complete the operation.");
    progress.cancel = true;
    script_.Press(qx::setup::kExitSetupButton);
    EXPECT_EQ(CheckCancelResume(&progress, nullptr), 41930u);
    EXPECT_TRUE(progress.cancel);  // Exit Setup leaves the flag
    // Closing the dialog counts as Exit Setup and gives the same 41930.
    script_.Close();
    EXPECT_EQ(CheckCancelResume(&progress, nullptr), 41930u);
}

TEST_F(Dialogs, TheExitDialogIsTopmost) {
    CCancelDlg dlg(nullptr);
    script_.Press(qx::setup::kResumeButton);
    EXPECT_EQ(dlg.DoModal(), 41931);
    EXPECT_EQ(dlg.z_order(), HWND_TOPMOST);
}

TEST_F(Dialogs, WaitZeroEndsAtTheFirstTickAndIsNeverShown) {
    EXPECT_EQ(Wait(0, nullptr), 0u);
    EXPECT_EQ(Wait(1500, nullptr), 0u);
    // The script's clock shows the sum of both waits, 0 + 1500, so the zero wait added nothing and
    // no real time has to pass.
    EXPECT_EQ(script_.NowMs(), 1500);
    EXPECT_TRUE(script_.shown().empty());
    script_.Escape();  // a wait ignores Esc; the step is never even taken by a hidden window
    EXPECT_EQ(Wait(10, nullptr), 0u);
}

// When no timer can be had, the wait reports 41982, the internal error code, instead of blocking.
TEST_F(Dialogs, WaitWithoutATimerFails) {
    script_.SetAllowTimer(false);
    EXPECT_EQ(Wait(10, nullptr), 41982u);
}

// Both outcomes return 41982, so the return value does not tell a granted restart from a refused
// one. The test therefore also checks that exactly one reboot request was recorded.
TEST_F(Dialogs, WaitMinusOneMakesOneRestartRequest) {
    qx::testing::TempRoot root;
    for (bool grant : {true, false}) {
        SCOPED_TRACE(grant);
        qx::win::sys::RecordingSystem fake(grant);
        qx::win::sys::SetSystemServicesForTest(&fake);
        auto start = std::chrono::steady_clock::now();
        // Granted: the quit message ends the wait. Refused: the wait ends too,
        // instead of waiting for a restart that never comes.
        EXPECT_EQ(Wait(-1, nullptr), 41982u);
        // This bound is in real time and catches a wait that hangs; the check on NowMs below uses
        // the script's clock.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
        EXPECT_EQ(fake.requests(), std::vector<UINT>{EWX_REBOOT});
        EXPECT_EQ(script_.NowMs() % 1000, 0);  // after the one-second timer
        // The fake lives for one pass of the loop, so it must be unhooked before its scope ends.
        qx::win::sys::SetSystemServicesForTest(nullptr);
    }
    EXPECT_TRUE(script_.shown().empty());
}

// Uses one fake for both outcomes, the refusal first: it must return 0 and leave the queue empty,
// so the single quit message found later can only come from the granted call.
TEST_F(Dialogs, ShutdownThreadProcPostsQuitOnlyWhenGranted) {
    qx::testing::TempRoot root;  // the shutdown step traces under the root
    qx::win::sys::RecordingSystem fake(false);
    qx::win::sys::SetSystemServicesForTest(&fake);
    EXPECT_EQ(ShutdownThreadProc(nullptr), 0);
    EXPECT_FALSE(ui::AnyPosted());
    fake.set_grant(true);
    EXPECT_NE(ShutdownThreadProc(nullptr), 0);
    auto posted = ui::TakePosted();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].msg, WM_QUIT);
    qx::win::sys::SetSystemServicesForTest(nullptr);
}

// OK and Enter give 1, Cancel and Esc give 2, and closing the window gives 0. A row with a null
// step presses the button in "press"; in the other rows "press" is unused.
TEST_F(Dialogs, ActionListAnswersOneTwoAndZero) {
    struct Case {
        void (ui::ScriptedBackend::*step)();
        int press;
        INT_PTR want;
    } kCases[] = {{nullptr, IDOK, 1},
                  {nullptr, IDCANCEL, 2},
                  {&ui::ScriptedBackend::Close, 0, 0},
                  {&ui::ScriptedBackend::Escape, 0, 2},
                  {&ui::ScriptedBackend::Enter, 0, 1}};
    for (const Case& k : kCases) {
        SCOPED_TRACE(k.want);
        if (k.step) {
            (script_.*k.step)();
        } else {
            script_.Press(k.press);
        }
        // Each case builds a new dialog after its step is queued, because DoModal takes the step
        // from the script.
        CActionListDlg dlg(nullptr, u"Based on your request:",
                           u"1: Install of \"X\"\r\n2: Uninstall of \"Y\"",
                           u"Do you want setup to continue?");
        EXPECT_EQ(dlg.DoModal(), k.want);
    }
    const auto& shown = script_.shown().back();
    EXPECT_EQ(shown.template_id, 141);
    EXPECT_EQ(shown.caption, u"Selbo System Operations");
    EXPECT_EQ(shown.texts.at(1029), u"Based on your request:");
    EXPECT_EQ(shown.texts.at(1020), u"1: Install of \"X\"\r\n2: Uninstall of \"Y\"");
    EXPECT_EQ(shown.texts.at(1021), u"Do you want setup to continue?");
    script_.Press(IDOK);
    CActionListDlg empty(nullptr, u"h", u"", u"q");
    EXPECT_EQ(empty.DoModal(), 1);  // an empty list still shows
}

// The same answers as for the action list, reached here by keys and by closing only, so the table
// needs no button column.
TEST_F(Dialogs, ReportListAnswersOneTwoAndZero) {
    struct Case {
        void (ui::ScriptedBackend::*step)();
        INT_PTR want;
    } kCases[] = {{&ui::ScriptedBackend::Enter, 1},
                  {&ui::ScriptedBackend::Escape, 2},
                  {&ui::ScriptedBackend::Close, 0}};
    for (const Case& k : kCases) {
        SCOPED_TRACE(k.want);
        (script_.*k.step)();
        CReportListDlg dlg(nullptr, u"Setup has finished PEP uninstall operation and here is the summary:\n",
                           u"PEP1: removed\r\nPEP2: removed");
        EXPECT_EQ(dlg.DoModal(), k.want);
    }
    EXPECT_EQ(script_.shown().back().texts.at(1020), u"PEP1: removed\r\nPEP2: removed");
}

// The owner is never run; it only supplies a window handle and a title. With a null caption the
// box shows that title, and the system-modal flag is added to the style the caller gave.
TEST_F(Dialogs, ShowSetupMessageWithAWindowIsSystemModalAndKeepsTheAnswer) {
    CReportListDlg owner(nullptr, u"", u"");
    owner.SetWindowTextW(u"Owner Title");
    int answer = 0;
    script_.AnswerBox(IDNO);
    ShowSetupMessage(u"Go on?", nullptr, MB_YESNO, &answer, owner.GetSafeHwnd(), nullptr);
    EXPECT_EQ(answer, IDNO);
    ASSERT_FALSE(script_.shown().empty());
    EXPECT_EQ(script_.shown().back().caption, u"Owner Title");
    EXPECT_EQ(script_.shown().back().box_type, MB_YESNO | MB_SYSTEMMODAL);
    // 42 is no button's answer. It is still there after a call with neither window nor log handle,
    // which shows that the silent way does not write to the answer.
    answer = 42;
    ShowSetupMessage(u"silent", nullptr, MB_OK, &answer, nullptr, nullptr);
    EXPECT_EQ(answer, 42);  // silent: left as it was
    EXPECT_EQ(PumpMessages(nullptr), 0u);
}

TEST(SetupStrings, EveryConversionIsOneOfTheThreeAndTheNewTextsExist) {
    for (const auto& [id, text] : qx::setup::SetupStringTable()) {
        SCOPED_TRACE(id);
        // Resumes two characters after each percent sign, past the sign and the character behind
        // it. A doubled "%%" is not accepted as a literal percent: the second sign fails the check
        // on the conversion letter.
        for (size_t i = text.find(u'%'); i != std::u16string::npos; i = text.find(u'%', i + 2)) {
            // A width and precision may come first, as in "%2.2s".
            size_t k = i + 1;
            while (k < text.size() && (text[k] == u'.' || (text[k] >= u'0' && text[k] <= u'9'))) ++k;
            // Stops the test on a text that ends within a conversion, before text[k] is read as a
            // letter. In "%2.2s" the loop above skips "2.2" and k lands on "s".
            ASSERT_LT(k, text.size());
            EXPECT_TRUE(text[k] == u's' || text[k] == u'd' || text[k] == u'u');
        }
    }
    for (std::uint32_t id : {1030u, 1499u, 1536u, 1556u})
        EXPECT_FALSE(qx::setup::SetupString(id).empty()) << id;
    EXPECT_EQ(qx::setup::SetupString(41982), u"Setup has encountered an internal error");
    EXPECT_TRUE(qx::setup::SetupString(41931).empty());  // codes without text
}

}  // namespace
