// Fixtures of the commands' tests: a temporary root with the drive map's C:
// drive, a package module whose site history log the commands write, the
// scripted backend, a progress window whose cancel flag the tests set, and the
// log's text.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/text/text.h"
#include "platform/ui/scripted_backend.h"
#include "platform/win/fs/files.h"
#include "platform/win/named_event.h"
#include "setup/framework/host_context.h"
#include "setup/framework/module_loader.h"
#include "setup/framework/progress_window.h"
#include "setup/framework/setup_codes.h"
#include "tests/support/temp_root.h"

namespace qx::setup::commands::testing {

namespace stdfs = std::filesystem;

inline std::string ReadBytes(const stdfs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A file of UTF-16LE as UTF-8.
inline std::string ReadUtf16(const stdfs::path& p) {
    const std::string bytes = ReadBytes(p);
    std::u16string text(bytes.size() / 2, u'\0');
    for (size_t i = 0; i < text.size(); ++i)
        text[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                        (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
    return text::ToUtf8(text);
}

class CommandFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        ui::SetBackendForTest(&script_);
        RegisterSetupStrings();
        stdfs::create_directories(c_ / "pkg");
        module_.logFile = OpenLog(u"C:\\pkg\\kw.ntr");
        ASSERT_NE(module_.logFile, INVALID_HANDLE_VALUE);
        host_.module = &module_;
        host_.componentName = u"PEP: Extras";
        host_.setupLog = INVALID_HANDLE_VALUE;
    }
    void TearDown() override {
        DestroyHostWindows(&host_);
        if (host_.setupLog != INVALID_HANDLE_VALUE) CloseHandle(host_.setupLog);
        delete host_.dialogList;
        ui::SetBackendForTest(nullptr);
        (void)ui::TakePosted();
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
    std::string LogText() const { return ReadUtf16(c_ / "pkg/kw.ntr"); }
    void ClearLog() {
        SetFilePointer(module_.logFile, 0, nullptr, FILE_BEGIN);
        SetEndOfFile(module_.logFile);
    }

    qx::testing::TempRoot root_;
    stdfs::path c_ = root_.path() / "drive_c";
    ui::ScriptedBackend script_;
    ui::CWnd parent_;
    CTarnCodeModule module_{u"kw.dll"};
    TarnHostContext host_{};
};

}  // namespace qx::setup::commands::testing
