// The fixture of the wizard tests: a fresh root, the scripted backend, the
// setup strings, a package's module record with its site history log, the
// setupcore log and a host record with a parent window (or none: silent).
//
// Thread-safety: one test thread.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/text/text.h"
#include "platform/ui/scripted_backend.h"
#include "platform/win/fs/files.h"
#include "platform/win/named_event.h"
#include "setup/framework/host_context.h"
#include "setup/framework/module_loader.h"
#include "setup/framework/setup_codes.h"
#include "setup/wizard/base_services.h"
#include "tests/support/temp_root.h"

namespace qx::wizard::testing {

inline constexpr char16_t kParentTitle[] = u"Setup Parent";

// What a test program built on later folders adds to the host record after
// this folder's entries (the pages' tests set it to SetWizardServices).
inline void (*g_more_services)(TarnHostContext*) = nullptr;
inline constexpr char16_t kPackageName[] = u"PEP: Sample";

class WizardTest : public ::testing::Test {
  protected:
    void SetUp() override {
        qx::ui::SetBackendForTest(&script_);
        qx::setup::RegisterSetupStrings();
        parent_.SetWindowTextW(kParentTitle);
        module_.logFile = Open(u"C:\\Quorvane\\site.ntp", GENERIC_WRITE);
        setup_log_ = Open(u"C:\\Quorvane\\setupcore.log", GENERIC_WRITE);
        FillHostContext(&host_, nullptr, parent_.GetSafeHwnd(), nullptr, nullptr, nullptr, nullptr,
                        u"C:\\Quorvane\\", setup_log_, u"C:\\WINNT", u"C:\\WINNT\\system32", u"C:\\TEMP",
                        {kOperationInstall});
        SetPackageFields(&host_, &module_, kPackageName, u"5.1", u"C:\\pkg", nullptr, kOperationInstall);
        SetWizardBaseServices(&host_);
        if (g_more_services) g_more_services(&host_);
    }
    void TearDown() override {
        delete host_.dialogList;
        host_.dialogList = nullptr;
        if (setup_log_ != INVALID_HANDLE_VALUE) CloseHandle(setup_log_);
        qx::ui::SetBackendForTest(nullptr);
        qx::ui::ClearHostStrings();
        (void)qx::ui::TakePosted();
    }

    static HANDLE Open(const char16_t* path, DWORD access) {
        std::filesystem::create_directories(std::filesystem::path(root_path()) / "drive_c" / "Quorvane");
        return CreateFileW(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS, 0,
                           nullptr);
    }
    static std::string root_path() { return getenv("QX_ROOT"); }

    // Starts again on empty logs, no replay or silent lines and a new script.
    void Fresh() {
        TearDown();
        CloseHandle(module_.logFile);
        module_.pending.reset();
        const auto dir = std::filesystem::path(root_path()) / "drive_c" / "Quorvane";
        std::filesystem::remove(dir / "site.ntp");
        std::filesystem::remove(dir / "setupcore.log");
        script_ = qx::ui::ScriptedBackend();
        SetUp();
    }
    void Silent() { host_.parentWindow = nullptr; }
    void Pending(std::vector<std::u16string> lines) {
        module_.pending = std::make_unique<LogLineList>(std::move(lines));
    }
    void Answers(std::vector<std::u16string> lines) {
        delete host_.dialogList;
        host_.dialogList = new std::vector<std::u16string>(std::move(lines));
    }
    // Makes every write to the site log fail.
    void BreakSiteLog() {
        CloseHandle(module_.logFile);
        module_.logFile = Open(u"C:\\Quorvane\\site.ntp", GENERIC_READ);
    }

    static std::u16string ReadUtf16(const std::string& name) {
        std::ifstream in(std::filesystem::path(root_path()) / "drive_c" / "Quorvane" / name,
                         std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::u16string out;
        for (size_t i = 0; i + 1 < bytes.size(); i += 2)
            out += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                         (static_cast<unsigned char>(bytes[i + 1]) << 8));
        return out;
    }
    static std::u16string SiteLog() { return ReadUtf16("site.ntp"); }
    static std::u16string SetupLog() { return ReadUtf16("setupcore.log"); }
    static std::string U8(const std::u16string& s) { return qx::text::ToUtf8(s); }

    // The template ids of the windows shown so far, in order.
    std::vector<int> ShownIds() const {
        std::vector<int> ids;
        for (const auto& s : script_.shown()) ids.push_back(s.template_id);
        return ids;
    }
    // The texts of the message boxes shown so far.
    std::vector<std::u16string> Boxes() const {
        std::vector<std::u16string> texts;
        for (const auto& s : script_.shown())
            if (s.template_id == qx::ui::kMessageBoxTemplateId)
                texts.push_back(s.texts.at(qx::ui::kMessageTextId));
        return texts;
    }

    qx::testing::TempRoot root_;
    qx::ui::ScriptedBackend script_;
    qx::ui::CWnd parent_;
    CTarnCodeModule module_{u"m"};
    HANDLE setup_log_ = INVALID_HANDLE_VALUE;
    TarnHostContext host_{};
};

}  // namespace qx::wizard::testing
