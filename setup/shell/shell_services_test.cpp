#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/win/shell/progman.h"
#include "setup/discovery/package_run.h"
#include "setup/framework/host_context.h"
#include "setup/shell/input_block.h"
#include "setup/shell/program_groups.h"
#include "setup/shell/shell_services.h"
#include "setup/shell/shell_test_support.h"
#include "setup/shell/shortcut.h"

namespace {

using namespace qx::setup::shell::testing;

int AnswerAtOnce(HWND, HANDLE, int, int, int) {
    return 9;
}

// A package calls the services through its base class and the host record,
// as a package library does.
TEST_F(ShellFixture, APackageReachesTheServicesThroughItsHostRecord) {
    SeedShellFolders();
    TarnHostContext context{};
    FillHostContext(&context, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, u"C:\\Quorvane\\",
                    INVALID_HANDLE_VALUE, u"C:\\WINNT", u"C:\\WINNT\\system32", u"C:\\TEMP", {});
    SetShellServices(&context);
    context.module = &module_;
    CTarnCodeBase package;
    package.SetHostContext(&context);

    EXPECT_EQ(package.AddPMGroup(u"Tools"), 0u);
    EXPECT_EQ(package.AddPMItem(u"Tools", u"C:\\bin\\a.exe", u"A", nullptr, 1), 0u);
    TarnLinkData link{};
    link.pszPathname = u"C:\\bin\\a.exe";
    CTarnText error;
    std::uint32_t value = 1;
    EXPECT_EQ(package.KWCreateShortcut(u"A.lnk", &link, 2, CTarnText(u"Tools"), &error, &value), 0u);
    EXPECT_EQ(value, 0u);
    EXPECT_EQ(package.KWCreateShortcut(u"A.lnk", &link, 0, CTarnText(u"C:\\x,y"), &error, &value), 41981u);
    EXPECT_EQ(error.view(), u"CreateLinkPath(), Link path holds a line break, \",\" or \")\".");

    stdfs::create_directories(c_ / "bin");
    std::ofstream(c_ / "bin/quiet") << "#!/bin/sh\nexit 0\n";
    ::chmod((c_ / "bin/quiet").c_str(), 0755);
    CInputBlockDlg::SetHookForTest(&AnswerAtOnce);
    EXPECT_EQ(package.ExecuteWithInputBlocked(u"C:\\bin\\quiet", nullptr, 1, 2, 3, 0), 9u);
    CInputBlockDlg::SetHookForTest(nullptr);

    EXPECT_EQ(
        LogText(),
        "AddPMGroup(Tools)\r\n"
        "AddPMItem(Tools,C:\\bin\\a.exe,A,,1)\r\n"
        "KWCreateShortcut(C:\\Documents and Settings\\All Users\\Start Menu\\Programs\\Tools\\A.lnk)\r\n");
    EXPECT_TRUE(stdfs::is_regular_file(ProgramsFolder() / "Tools" / "A.desktop"));
    EXPECT_TRUE(stdfs::is_regular_file(ProgramsFolder() / "Tools" / "A.lnk"));
    DestroyHostWindows(&context);
}

TEST_F(ShellFixture, ThePackageRunPutsTheShellServicesIntoItsContext) {
    PackageList list;
    TarnHostContext context{};
    char16_t* pending = nullptr;
    ASSERT_EQ(RunPackageInstall(&list, GetProcessHeap(), u"C:\\pkg\\", u"C:\\Quorvane\\", nullptr, nullptr,
                                &pending, nullptr, nullptr, INVALID_HANDLE_VALUE, &context, 0, u"C:\\WINNT",
                                u"C:\\WINNT\\system32", u"C:\\TEMP", &SetShellServices),
              0u);
    EXPECT_EQ(context.pfnAddPMGroup, &AddPMGroup);
    EXPECT_EQ(context.pfnAddPMItem, &AddPMItem);
    EXPECT_EQ(context.pfnExecuteWithInputBlocked, &ExecuteWithInputBlocked);
    EXPECT_EQ(context.pfnKWCreateShortcut, &KWCreateShortcut);
    DestroyHostWindows(&context);
}

}  // namespace
