#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/win/shell/progman.h"
#include "setup/shell/input_block.h"
#include "setup/shell/shell_test_support.h"
#include "setup/shell/uninstall_hook.h"

namespace {

using namespace qx::setup::shell::testing;

// What the hook saw of its table and what its service calls answered.
struct Seen {
    UninstallServiceTable table{};
    TarnStatus execute = 1, blocked = 1, group = 1, item = 1, tree = 1, registry = 1, wait = 1;
    int exit_code = -1;
    std::uint32_t answer = 99;
};
Seen g_seen;
TarnStatus g_result = 0;

TarnStatus RecordingHook(UninstallServiceTable* t) {
    g_seen.table = *t;
    g_seen.execute = t->pfnExecute(u"C:\\bin\\exit5", nullptr, 1, 0, &g_seen.exit_code, nullptr);
    g_seen.wait = t->pfnWait(10);
    g_seen.group = t->pfnDeleteProgmanGroup(u"Tools");
    g_seen.item = t->pfnDeleteProgmanItem(u"Other", u"Admin");
    g_seen.tree = t->pfnDeleteDirectoryTree(u"C:\\old");
    g_seen.registry = t->pfnDeleteRegistryTree(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Dravik\\Old");
    t->pfnMessageBox(u"Removing the old tools", nullptr, MB_OK, &g_seen.answer);
    g_seen.blocked = t->pfnExecuteWithInputBlocked(u"C:\\bin\\exit5", nullptr, 1, 2, 3, 0);
    return g_result;
}

int AnswerAtOnce(HWND, HANDLE, int, int, int) {
    return 41;
}

class UninstallHook : public ShellFixture {
  protected:
    void SetUp() override {
        ShellFixture::SetUp();
        stdfs::create_directories(c_ / "bin");
        std::ofstream(c_ / "bin/exit5") << "#!/bin/sh\nexit 5\n";
        ::chmod((c_ / "bin/exit5").c_str(), 0755);
        stdfs::create_directories(c_ / "old/inner");
        ASSERT_TRUE(qx::reg::SetString(u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Dravik\\Old\\Sub", u"v", u"1").ok());
        fake_.groups = {u"Tools"};
        qx::win::shell::SetProgmanForTest(&fake_);
        CInputBlockDlg::SetHookForTest(&AnswerAtOnce);
        setup_log_ = CreateFileW(u"C:\\setupcore.log", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                 CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(setup_log_, INVALID_HANDLE_VALUE);
        g_seen = Seen();
    }
    void TearDown() override {
        CloseHandle(setup_log_);
        CInputBlockDlg::SetHookForTest(nullptr);
        qx::win::shell::SetProgmanForTest(nullptr);
        ShellFixture::TearDown();
    }
    TarnStatus Run(HWND parent) {
        return RunUninstallHook(parent, nullptr, u"C:\\pkg\\", u"C:\\Quorvane\\", u"05.01.02", setup_log_,
                                u"C:\\WINNT", u"C:\\WINNT\\system32", u"C:\\TEMP", &RecordingHook);
    }
    qx::win::shell::RecordingProgman fake_;
    HANDLE setup_log_ = INVALID_HANDLE_VALUE;
};

TEST_F(UninstallHook, TheTableCarriesTheFoldersAndWorkingServices) {
    g_result = 0;
    EXPECT_EQ(Run(nullptr), 0u);
    const UninstallServiceTable& t = g_seen.table;
    EXPECT_EQ(std::u16string(t.packageFolder), u"C:\\pkg\\");
    EXPECT_EQ(std::u16string(t.rootFolder), u"C:\\Quorvane\\");
    EXPECT_EQ(std::u16string(t.windowsFolder), u"C:\\WINNT");
    EXPECT_EQ(std::u16string(t.systemFolder), u"C:\\WINNT\\system32");
    EXPECT_EQ(std::u16string(t.tempFolder), u"C:\\TEMP");
    EXPECT_EQ(std::u16string(t.packageVersion), u"05.01.02");
    EXPECT_EQ(t.parentWindow, nullptr);  // silent
    EXPECT_EQ(g_seen.execute, 0u);
    EXPECT_EQ(g_seen.exit_code, 5);
    EXPECT_EQ(g_seen.wait, 0u);
    EXPECT_EQ(g_seen.group, 0u);
    EXPECT_EQ(g_seen.item, 41936u);  // no such group
    EXPECT_EQ(fake_.commands, std::vector<std::u16string>{u"[DeleteGroup(Tools)]"});
    EXPECT_EQ(g_seen.tree, 0u);
    EXPECT_FALSE(stdfs::exists(c_ / "old"));
    EXPECT_EQ(g_seen.registry, 0u);
    EXPECT_FALSE(qx::reg::GetString(u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Dravik\\Old\\Sub", u"v"));
    EXPECT_EQ(g_seen.blocked, 41u);
    // Silent: the message goes to setupcore.log, the answer is untouched.
    EXPECT_EQ(ReadUtf16(c_ / "setupcore.log"), "\n |SETUPCORE.DLL|  Removing the old tools\r\n");
    EXPECT_EQ(g_seen.answer, 99u);
}

TEST_F(UninstallHook, TheHooksResultComesBackUnchanged) {
    for (TarnStatus r : {0u, 41930u, 7u, 0xFFFFFFFFu, 0x80004005u}) {
        SCOPED_TRACE(r);
        g_result = r;
        stdfs::create_directories(c_ / "old");
        EXPECT_EQ(Run(nullptr), r);
    }
}

TEST_F(UninstallHook, AnInteractiveRunHandsTheParentWindow) {
    qx::ui::CDialog parent(kInputBlockTemplate);
    ASSERT_TRUE(parent.Create());
    script_.AnswerBox(IDOK);
    g_result = 0;
    EXPECT_EQ(Run(parent.GetSafeHwnd()), 0u);
    EXPECT_EQ(g_seen.table.parentWindow, parent.GetSafeHwnd());
    EXPECT_EQ(g_seen.answer, static_cast<std::uint32_t>(IDOK));
    EXPECT_EQ(ReadUtf16(c_ / "setupcore.log"), "");
    parent.DestroyWindow();
}

}  // namespace
