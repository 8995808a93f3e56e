#include <gtest/gtest.h>

#include "platform/ui/scripted_backend.h"
#include "setup/framework/host_context.h"
#include "setup/framework/progress_window.h"
#include "setup/framework/setup_utils.h"
#include "tests/support/temp_root.h"

namespace {

namespace ui = qx::ui;

class HostWindows : public ::testing::Test {
  protected:
    void SetUp() override {
        ui::SetBackendForTest(&script_);
        qx::setup::RegisterSetupStrings();
        Cursor() = CursorState{};
        host_.parentWindow = parent_.GetSafeHwnd();
    }
    void TearDown() override {
        DestroyHostWindows(&host_);
        ui::SetBackendForTest(nullptr);
        ui::ClearHostStrings();
        (void)ui::TakePosted();
    }
    int Shown(int template_id) const {
        int n = 0;
        for (const auto& s : script_.shown()) n += s.template_id == template_id;
        return n;
    }
    qx::testing::TempRoot root_;  // package objects read the registry under the root
    ui::ScriptedBackend script_;
    ui::CWnd parent_;
    TarnHostContext host_{};
};

TEST(ProgressBar, PaintsTheFilledPartAndThePercentageInTheMiddle) {
    struct Case {
        int width, percentage;
        const char16_t* want;
    } kCases[] = {
        {10, 50, u"###50%    "}, {10, 0, u"    0%    "}, {10, 100, u"###100%###"},
        {9, 33, u"## 33%   "},   {0, 50, u""},
    };
    for (const Case& c : kCases) {
        CProgressBar bar;
        bar.right = c.width;
        bar.percentage = c.percentage;
        EXPECT_EQ(bar.Paint(), c.want) << c.width << " cells at " << c.percentage;
    }
}

TEST_F(HostWindows, SetProgressMakesOneWindowAndUpdatesIt) {
    EXPECT_EQ(SetProgress(50, u"Copying files", &host_), 0u);
    CProgressDlg* window = host_.progressWindow;
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(SetProgress(50, u"Copying files", &host_), 0u);
    EXPECT_EQ(host_.progressWindow, window);
    EXPECT_EQ(Shown(kProgressTemplate), 1);
    EXPECT_EQ(window->GetDlgItemTextW(kProgressFirstLine), u"Copying files");
    EXPECT_EQ(window->GetDlgItemTextW(kProgressSecondLine), u"");
    EXPECT_EQ(window->GetDlgItemTextW(IDCANCEL), u"Cancel");
    std::u16string bar = window->GetDlgItemTextW(kProgressBarControl);
    ASSERT_EQ(bar.size(), 46u) << "the edit's 48 cells less its frame";
    EXPECT_EQ(bar, std::u16string(21, u'#') + u"50%" + std::u16string(22, u' '));
    EXPECT_EQ(window->GetPercent(), 50);
    EXPECT_EQ(window->z_order(), HWND_TOPMOST);
    window->SetDetail(u"voice.dll");
    EXPECT_EQ(window->GetDlgItemTextW(kProgressSecondLine), u"voice.dll");

    // Bad requests change nothing.
    EXPECT_EQ(SetProgress(101, u"x", &host_), 41981u);
    EXPECT_EQ(SetProgress(20, nullptr, &host_), 41981u);
    EXPECT_EQ(SetProgress(20, u"two\nlines", &host_), 41981u);
    EXPECT_EQ(window->GetPercent(), 50);

    EXPECT_EQ(SetProgress(-1, u"", &host_), 0u);
    EXPECT_EQ(host_.progressWindow, nullptr);
    EXPECT_EQ(SetProgress(-1, u"", &host_), 0u) << "closing without a window";
}

TEST_F(HostWindows, CancelLeavesTheWindowUpAndTheNextCheckAsksToExit) {
    script_.Press(IDCANCEL);
    EXPECT_EQ(SetProgress(50, u"Copying files", &host_), 0u);
    ASSERT_NE(host_.progressWindow, nullptr);
    EXPECT_EQ(host_.progressWindow->cancelFlag, 1);
    EXPECT_TRUE(host_.progressWindow->IsWindowVisible());
    script_.Press(qx::setup::kExitSetupButton);
    int count = -1, index = -1;
    EXPECT_EQ(GetComponentCount(&count, &index, &host_), 41930u);
    EXPECT_EQ(count, -1) << "outputs untouched when the user leaves";
    EXPECT_EQ(Shown(qx::setup::kCancelTemplate), 1);

    // Resume clears the flag; the check after it goes on.
    host_.progressWindow->cancelFlag = 1;
    script_.Press(qx::setup::kResumeButton);
    EXPECT_EQ(GetComponentCount(&count, &index, &host_), 0u);
    EXPECT_EQ(host_.progressWindow->cancelFlag, 0);
    EXPECT_EQ(GetComponentCount(&count, &index, &host_), 0u);
    EXPECT_EQ(Shown(qx::setup::kCancelTemplate), 2);
}

TEST_F(HostWindows, SilentModeCreatesNothing) {
    host_.parentWindow = nullptr;
    EXPECT_EQ(SetProgress(50, u"x", &host_), 0u);
    EXPECT_EQ(ShowMsg(u"x", 1, &host_), 0u);
    EXPECT_EQ(host_.progressWindow, nullptr);
    EXPECT_EQ(host_.messageWindow, nullptr);
    EXPECT_TRUE(script_.shown().empty());
    EXPECT_EQ(SetProgress(101, u"x", &host_), 41981u) << "checked before the mode";
}

TEST_F(HostWindows, AWindowThatCannotBeMadeIs41982) {
    script_.SetUnavailable("no terminal");
    EXPECT_EQ(SetProgress(10, u"x", &host_), 41982u);
    EXPECT_EQ(host_.progressWindow, nullptr);
    EXPECT_EQ(ShowMsg(u"x", 1, &host_), 41982u);
    EXPECT_EQ(host_.messageWindow, nullptr);
}

TEST_F(HostWindows, ShowMsgKeepsOneWindowAndOneSavedCursor) {
    EXPECT_EQ(ShowMsg(u"Stopping services\r\nplease wait", 1, &host_), 0u);
    CShowMsgDlg* window = host_.messageWindow;
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(ShowMsg(u"Starting services", 1, &host_), 0u);
    EXPECT_EQ(host_.messageWindow, window);
    EXPECT_EQ(Shown(kShowMsgTemplate), 1);
    EXPECT_EQ(window->GetDlgItemTextW(kShowMsgText), u"Starting services");
    EXPECT_EQ(window->savedCursor(), kArrowCursor);
    EXPECT_EQ(Cursor().current, kWaitCursor);
    EXPECT_EQ(Cursor().displayCount, 2);
    EXPECT_EQ(window->z_order(), HWND_TOPMOST);

    EXPECT_EQ(ShowMsg(nullptr, 0, &host_), 41981u) << "a text even to hide";
    EXPECT_EQ(ShowMsg(u"", 0, &host_), 0u);
    EXPECT_EQ(host_.messageWindow, nullptr);
    EXPECT_EQ(Cursor().current, kArrowCursor);
    EXPECT_EQ(Cursor().displayCount, 1);
    EXPECT_EQ(ShowMsg(u"", 0, &host_), 0u) << "hiding without a window";
}

TEST_F(HostWindows, ThePackageWrappersRepaintTheParent) {
    ui::CDialog wizard(kShowMsgTemplate);
    ASSERT_TRUE(wizard.Create());
    host_.parentWindow = wizard.GetSafeHwnd();
    FillHostContext(&host_, nullptr, wizard.GetSafeHwnd(), nullptr, nullptr, nullptr, nullptr, u"C:\\Q\\",
                    INVALID_HANDLE_VALUE, u"C:\\W", u"C:\\W\\s", u"C:\\T", {});
    CTarnCodeBase package;
    package.SetHostContext(&host_);
    wizard.dirty = false;
    EXPECT_EQ(package.SetProgress(30, u"x"), 0u);
    EXPECT_TRUE(wizard.dirty);
    wizard.dirty = false;
    EXPECT_EQ(package.ShowMsg(u"y", 1), 0u);
    EXPECT_TRUE(wizard.dirty);
    EXPECT_EQ(package.ShowMsg(u"y", 0), 0u);
    EXPECT_EQ(package.SetProgress(-1, u""), 0u);
    wizard.DestroyWindow();
}

}  // namespace
