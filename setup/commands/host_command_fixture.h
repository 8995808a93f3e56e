// The fixture of the registry and message box commands' tests: the install
// commands' fixture with a parent window, a progress window whose cancel flag
// the tests set, the replay lines of an interrupted run, the silent answer
// list and the setupcore log.
#pragma once

#include "setup/commands/commands_test_support.h"
#include "setup/framework/host_context.h"
#include "setup/framework/progress_window.h"

namespace qx::setup::commands::testing {

class CommandFixture : public CommandsFixture {
  protected:
    void SetUp() override {
        CommandsFixture::SetUp();
        host_.componentName = u"PEP: Extras";
    }
    void TearDown() override {
        DestroyHostWindows(&host_);
        if (host_.setupLog != INVALID_HANDLE_VALUE) CloseHandle(host_.setupLog);
        host_.setupLog = INVALID_HANDLE_VALUE;
        delete host_.dialogList;
        host_.dialogList = nullptr;
        (void)ui::TakePosted();
        CommandsFixture::TearDown();
    }

    static HANDLE OpenLog(const char16_t* path) {
        return CreateFileW(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    }
    // Opens "setupcore.log" in the package folder as the host's setup log.
    void OpenSetupLog() { host_.setupLog = OpenLog(u"C:\\pkg\\setupcore.log"); }
    std::string SetupLogText() const { return ReadUtf16(c_ / "pkg/setupcore.log"); }

    // The replay lines an interrupted run left.
    void Pending(std::initializer_list<std::u16string> lines) {
        module_.pending = std::make_unique<LogLineList>(lines);
    }
    // A progress window (over the fixture's parent window) whose Cancel the
    // user pressed; the next check asks.
    void PressCancel() {
        host_.parentWindow = parent_.GetSafeHwnd();
        ASSERT_EQ(SetProgress(10, u"Installing", &host_), 0u);
        host_.progressWindow->cancelFlag = 1;
    }
    int Shown(int template_id) const {
        int n = 0;
        for (const auto& s : script_.shown()) n += s.template_id == template_id;
        return n;
    }
    void ClearLog() {
        SetFilePointer(module_.logFile, 0, nullptr, FILE_BEGIN);
        SetEndOfFile(module_.logFile);
    }

    ui::CWnd parent_;
};

}  // namespace qx::setup::commands::testing
