// Remove in the viewer dialog on a seeded root: the plan, the removal, the
// registry step and the restart, end to end inside the process.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/text/text.h"
#include "platform/ui/backend.h"
#include "platform/ui/scripted_backend.h"
#include "platform/win/process/process.h"
#include "platform/win/registry.h"
#include "platform/win/sys/system.h"
#include "setup/compviewer/package_removal.h"
#include "setup/compviewer/viewer_dialog.h"
#include "setup/compviewer/viewer_strings.h"
#include "setup/framework/host_policy.h"
#include "setup/framework/list_dialogs.h"
#include "setup/framework/progress_window.h"
#include "tests/support/temp_root.h"

namespace {

namespace stdfs = std::filesystem;
namespace ui = qx::ui;
using qx::text::FromUtf8;
using qx::text::ToUtf8;

constexpr char16_t kPep[] = u"PEP: KW100001G001S";
constexpr char16_t kPepVersion[] = u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Dravik\\Setup\\QVServer\\PEPVersion";

// Steps go only to the dialogs that wait for them: never to the viewer, the
// examination's message window or the progress window, which are pumped
// while the work runs.
class RemoveScript : public ui::ScriptedBackend {
  public:
    bool NextEvent(ui::CDialog& d, int wait_ms, ui::UiEvent* ev) override {
        const int t = static_cast<int>(d.template_id());
        if (wait_ms >= 0 && (t == kShowMsgTemplate || t == kProgressTemplate || t == kViewerTemplate)) {
            *ev = {};
            return true;
        }
        return ui::ScriptedBackend::NextEvent(d, wait_ms, ev);
    }
};

class Remove : public ::testing::Test {
  protected:
    void SetUp() override {
        ui::SetBackendForTest(&script_);
        script_.SetAllowTimer(false);
        ApplyViewerPolicy(ViewerStringTable());
        qx::win::sys::SetSystemServicesForTest(&system_);
        ASSERT_TRUE(qx::reg::SetString(kPepVersion, u"Stale", u"0.9").ok());
        // The installer of the program map writes down what it got.
        const stdfs::path msi = root_.path() / "msiexec.sh";
        std::ofstream(msi)
            << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >> \"$QX_ROOT/msi_args.txt\"\n";
        stdfs::permissions(msi, stdfs::perms::owner_all);
        ASSERT_TRUE(
            qx::reg::SetString(qx::win::process::kProgramMapKey, u"MsiExec.exe", FromUtf8(msi.string()))
                .ok());
        stdfs::create_directories(root_.path() / "drive_c" / "bin");
    }
    void TearDown() override {
        ::unsetenv("QX_LIB_DIR");
        qx::setup::SetHostPolicy(qx::setup::HostPolicy());
        qx::win::sys::SetSystemServicesForTest(nullptr);
        ui::SetBackendForTest(nullptr);
        ui::ClearHostStrings();
        (void)ui::TakePosted();
    }
    void Seed(const std::string& options = "") {
        std::string cmd =
            "/usr/bin/python3 " QX_SEEDER " '" + root_.path().string() + "' '" QX_TEST_PACKAGE "' " + options;
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    }
    ViewerStart Start(DWORD platformId = 2) const {
        ViewerStart s;
        s.heap = GetProcessHeap();
        s.platformId = platformId;
        s.installRoot = u"c:\\quorvane\\";
        s.programDir = u"C:\\bin\\";
        s.windowsDir = u"C:\\WINNT\\";
        s.systemDir = u"C:\\WINNT\\system32\\";
        s.tempDir = u"C:\\TEMP\\";
        return s;
    }
    static int RowOf(const CDmiViewerDlg& d, std::u16string_view product) {
        for (size_t i = 0; i < d.items().size(); ++i)
            if (d.items()[i].component->Product() == product) return static_cast<int>(i);
        return -1;
    }
    // Picks the PEP's row, as Space on it does.
    static void Pick(CDmiViewerDlg& d) {
        const int row = RowOf(d, kPep);
        ASSERT_GE(row, 0);
        ASSERT_TRUE(d.SetListItemSelected(kComponentList, row, true));
    }
    std::vector<std::string> Boxes() const {
        std::vector<std::string> out;
        for (const auto& s : script_.shown())
            if (s.template_id == ui::kMessageBoxTemplateId)
                out.push_back(ToUtf8(s.texts.at(ui::kMessageTextId)));
        return out;
    }
    size_t Count(int templateId) const {
        size_t n = 0;
        for (const auto& s : script_.shown()) n += s.template_id == templateId;
        return n;
    }
    bool MsiRan() const { return stdfs::exists(root_.path() / "msi_args.txt"); }
    stdfs::path PepLog(const char* ext) const {
        return root_.path() / "drive_c/Quorvane" / (std::string("kwKW100001G001S") + ext);
    }

    qx::testing::TempRoot root_;
    RemoveScript script_;
    qx::win::sys::RecordingSystem system_;
};

TEST_F(Remove, NoPepChosenShowsOnlyTheNoActionText) {
    Seed();
    CDmiViewerDlg d(Start());
    ASSERT_TRUE(d.Create());
    ASSERT_GE(RowOf(d, kPep), 0);  // listed, not picked: the inventory plans nothing
    script_.AnswerBox(IDOK);
    d.OnCommand(kRemoveButton);
    EXPECT_EQ(Boxes(), std::vector<std::string>{
                           "Setup concludes that no actions needs to be taken. Please press OK.\n"});
    EXPECT_EQ(Count(kActionListTemplate), 0u);
    EXPECT_EQ(Count(kReportListTemplate), 0u);
    EXPECT_TRUE(stdfs::exists(PepLog(".ntp")));
    EXPECT_TRUE(qx::reg::GetString(kPepVersion, u"Stale"));
    EXPECT_TRUE(system_.requests().empty());
}

// A PEP without an installer product code in either place: removed, the
// record rebuilt, no installer run and no message.
TEST_F(Remove, APepWithoutAProductCodeIsRemovedWithoutAnInstallerRunOrMessage) {
    Seed("--undo 'CheckPoint(1)'");
    CDmiViewerDlg d(Start());
    ASSERT_TRUE(d.Create());
    Pick(d);
    script_.Press(IDOK);  // Yes
    script_.Press(IDOK);  // the report list
    d.OnCommand(kRemoveButton);
    EXPECT_EQ(script_.pending(), 0u);
    EXPECT_EQ(Count(kActionListTemplate), 1u);
    EXPECT_EQ(Count(kReportListTemplate), 1u);
    EXPECT_TRUE(Boxes().empty());
    EXPECT_TRUE(stdfs::exists(PepLog(".ntb")));
    EXPECT_FALSE(MsiRan());
    EXPECT_FALSE(qx::reg::GetString(kPepVersion, u"Stale"));  // rebuilt
    EXPECT_EQ(RowOf(d, kPep), -1);                            // the refreshed view no longer lists it
    EXPECT_TRUE(system_.requests().empty());
    // With no PEP left in the view, Remove only says that nothing is to do.
    d.OnCommand(kShowPepsButton);
    ASSERT_TRUE(d.items().empty());
    script_.AnswerBox(IDOK);
    d.OnCommand(kRemoveButton);
    EXPECT_EQ(Boxes(), std::vector<std::string>{
                           "Setup concludes that no actions needs to be taken. Please press OK.\n"});
    EXPECT_EQ(Count(kActionListTemplate), 1u);
}

// The installer runs whether the viewer's own folder is a drive path or, for a
// viewer started from outside the drive map, a folder no drive holds.
class RemoveInstaller : public Remove, public ::testing::WithParamInterface<const char16_t*> {};

TEST_P(RemoveInstaller, AProductCodeInThePepsOwnKeyRunsTheInstallerWithEachWordApart) {
    Seed("--undo 'CheckPoint(1)'");
    ASSERT_TRUE(qx::reg::SetString(
                    u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Dravik\\Setup\\QVServer\\PEPProductCode\\KW100001G001S",
                    u"KW100001G001S", u"{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}")
                    .ok());
    ViewerStart start = Start();
    start.programDir = GetParam();
    CDmiViewerDlg d(start);
    ASSERT_TRUE(d.Create());
    Pick(d);
    script_.Press(IDOK);
    script_.Press(IDOK);
    d.OnCommand(kRemoveButton);
    std::ifstream in(root_.path() / "msi_args.txt");
    std::stringstream s;
    s << in.rdbuf();
    EXPECT_EQ(s.str(),
              "/x\n{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}\n/norestart\n/qn\n/log\n"
              "C:\\Quorvane\\KW100001G001S_uninst.log\nREMOVE=ALL\n");
    EXPECT_TRUE(Boxes().empty());
}

INSTANTIATE_TEST_SUITE_P(ProgramFolders, RemoveInstaller,
                         ::testing::Values(u"C:\\bin\\", u"\\opt\\qx\\bin\\"));

// Without the installer support library the registry step is skipped, and
// the restart the operator accepted still comes; on the Windows 95 family it
// goes through the framework's restart procedure, which ends the program's
// loops. (A root is seeded once per test: the package library it holds stays
// mapped and must not be rewritten.)
class RemoveRestart : public Remove, public ::testing::WithParamInterface<DWORD> {};

TEST_P(RemoveRestart, WithoutTheInstallerLibraryTheAcceptedRestartStillComes) {
    const DWORD platform = GetParam();
    Seed("--undo 'UnInstShutDown()'");
    stdfs::create_directories(root_.path() / "no-libs");
    ::setenv("QX_LIB_DIR", (root_.path() / "no-libs").c_str(), 1);
    CDmiViewerDlg d(Start(platform));
    ASSERT_TRUE(d.Create());
    Pick(d);
    script_.Press(IDOK);      // Yes
    script_.Press(IDOK);      // the report list
    script_.AnswerBox(IDOK);  // the restart
    d.OnCommand(kRemoveButton);
    EXPECT_EQ(script_.pending(), 0u);
    EXPECT_EQ(system_.requests(), std::vector<UINT>{platform == 1 ? EWX_REBOOT : EWX_REBOOT | EWX_FORCE});
    bool quit = false;
    for (const auto& p : ui::TakePosted()) quit = quit || p.msg == WM_QUIT;
    EXPECT_EQ(quit, platform == 1);
    EXPECT_TRUE(qx::reg::GetString(kPepVersion, u"Stale"));  // the registry step did not run
    EXPECT_TRUE(stdfs::exists(PepLog(".ntb")));
    EXPECT_EQ(Boxes(), std::vector<std::string>{"Setup is about to reboot the system after uninstall"});
}

INSTANTIATE_TEST_SUITE_P(Platforms, RemoveRestart, ::testing::Values(2u, 1u));

TEST_F(Remove, ARefusedRestartIsTold) {
    Seed("--undo 'UnInstShutDown()'");
    system_.set_grant(false);
    CDmiViewerDlg d(Start());
    ASSERT_TRUE(d.Create());
    Pick(d);
    script_.Press(IDOK);
    script_.Press(IDOK);
    script_.AnswerBox(IDOK);  // restart
    script_.AnswerBox(IDOK);  // it failed
    d.OnCommand(kRemoveButton);
    EXPECT_EQ(Boxes(),
              (std::vector<std::string>{
                  "Setup is about to reboot the system after uninstall",
                  "Setup is unable to shut down the system. Please reboot the system manually now."}));
    EXPECT_EQ(system_.requests().size(), 1u);
}

TEST_F(Remove, ADeclinedRestartIsToldOnceAndNotAsked) {
    Seed("--undo 'UnInstShutDown()'");
    CDmiViewerDlg d(Start());
    ASSERT_TRUE(d.Create());
    Pick(d);
    script_.Press(IDOK);
    script_.Press(IDOK);
    script_.AnswerBox(IDCANCEL);
    script_.AnswerBox(IDOK);
    d.OnCommand(kRemoveButton);
    EXPECT_EQ(script_.pending(), 0u);
    EXPECT_EQ(Boxes(), (std::vector<std::string>{
                           "Setup is about to reboot the system after uninstall",
                           "For all changes to become effective, you should reboot the computer later."}));
    EXPECT_TRUE(system_.requests().empty());
}

}  // namespace
