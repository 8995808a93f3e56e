#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "platform/rechook/rechook.h"
#include "setup/shell/input_block.h"
#include "setup/shell/shell_test_support.h"

namespace {

using namespace qx::setup::shell::testing;

int g_hook_calls = 0;
int g_hook_answer = 0;
int g_hook_values[3] = {};

// A hook that answers at once.
int AnsweringHook(HWND, HANDLE, int a, int b, int c) {
    ++g_hook_calls;
    g_hook_values[0] = a;
    g_hook_values[1] = b;
    g_hook_values[2] = c;
    return g_hook_answer;
}

// A hook that counts its calls and leaves the work to RecHook.
int CountingRecHook(HWND w, HANDLE heap, int a, int b, int c) {
    ++g_hook_calls;
    return RecHook_BlockInput(w, heap, a, b, c);
}

// Waits up to 10 s for "p" to exist.
bool WaitForFile(const stdfs::path& p) {
    for (int i = 0; i < 1000; ++i) {
        if (stdfs::exists(p)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

class BlockedRun : public ShellFixture {
  protected:
    void SetUp() override {
        ShellFixture::SetUp();
        stdfs::create_directories(c_ / "bin");
        Script("exit5", "exit 5\n");
        // Notes its start, waits (bounded) for "go", notes its end.
        Script("waiter", "touch '" + (c_ / "started").string() + "'\ni=0\nwhile [ ! -e '" +
                             (c_ / "go").string() +
                             "' ] && [ $i -lt 1000 ]; do sleep 0.01; i=$((i+1)); done\ntouch '" +
                             (c_ / "done").string() + "'\nexit 0\n");
        g_hook_calls = 0;
        g_hook_answer = 0;
        CInputBlockDlg::SetHookForTest(&CountingRecHook);
    }
    void TearDown() override {
        CInputBlockDlg::SetHookForTest(nullptr);
        qx::ui::FailSetWindowPosForTest(false);
        ShellFixture::TearDown();
    }
    void Script(const std::string& name, const std::string& body) {
        const stdfs::path p = c_ / "bin" / name;
        std::ofstream(p) << "#!/bin/sh\n" << body;
        ::chmod(p.c_str(), 0755);
    }
    TarnStatus Run(const char16_t* line, const char16_t* folder = nullptr, int h1 = 1, int h2 = 2, int h3 = 3,
                   int keep = 0, HWND parent = nullptr) {
        return ExecuteWithInputBlocked(line, folder, h1, h2, h3, keep, parent, nullptr, nullptr);
    }
};

TEST_F(BlockedRun, RefusalsAndStartFailuresShowNoDialog) {
    struct Case {
        const char* name;
        const char16_t *line, *folder;
        int h1, h2;
        TarnStatus want;
    } cases[] = {
        {"null command line", nullptr, nullptr, 1, 2, 41981},
        {"first value 0", u"C:\\bin\\exit5", nullptr, 0, 2, 41981},
        {"second value 0", u"C:\\bin\\exit5", nullptr, 1, 0, 41981},
        {"line break in the line", u"C:\\bin\\exit5\r\n", nullptr, 1, 2, 41981},
        {"line break in the folder", u"C:\\bin\\exit5", u"C:\\\n", 1, 2, 41981},
        {"missing program", u"C:\\bin\\nothing", nullptr, 1, 2, 41986},
        {"missing folder", u"C:\\bin\\exit5", u"C:\\nowhere", 1, 2, 41936},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Run(c.line, c.folder, c.h1, c.h2), c.want);
        EXPECT_EQ(g_hook_calls, 0);
    }
}

TEST_F(BlockedRun, TheHooksResultEndsTheRun) {
    // RecHook posts the program's exit status when it ends.
    EXPECT_EQ(Run(u"C:\\bin\\exit5"), 5u);
    EXPECT_EQ(g_hook_calls, 1);

    // A hook that answers at once ends the run with that value; the program
    // is not stopped.
    CInputBlockDlg::SetHookForTest(&AnsweringHook);
    g_hook_answer = 77;
    EXPECT_EQ(Run(u"C:\\bin\\waiter", nullptr, 11, 22, 33), 77u);
    EXPECT_EQ(g_hook_values[0], 11);
    EXPECT_EQ(g_hook_values[1], 22);
    EXPECT_EQ(g_hook_values[2], 33);
    ASSERT_TRUE(WaitForFile(c_ / "started"));
    std::ofstream(c_ / "go") << "";
    EXPECT_TRUE(WaitForFile(c_ / "done"));

    // Without a program named for the window, RecHook answers at once.
    EXPECT_EQ(RecHook_BlockInput(reinterpret_cast<HWND>(0x1234), nullptr, 1, 2, 3), kRecHookNothingToWatch);
}

TEST_F(BlockedRun, KeysTypedWhileBlockedAreSwallowed) {
    script_.Press(IDOK);
    script_.Type(1, u"typed while blocked");
    EXPECT_EQ(Run(u"C:\\bin\\exit5"), 5u);
    EXPECT_EQ(script_.pending(), 0u);
}

TEST_F(BlockedRun, TheParentsLayerIsRaisedUnlessTheCallerKeepsTheOrder) {
    qx::ui::CDialog parent(kInputBlockTemplate);
    ASSERT_TRUE(parent.Create());
    EXPECT_EQ(Run(u"C:\\bin\\exit5", nullptr, 1, 2, 3, 0, parent.GetSafeHwnd()), 5u);
    qx::ui::FailSetWindowPosForTest(true);
    EXPECT_EQ(Run(u"C:\\bin\\waiter", nullptr, 1, 2, 3, 0, parent.GetSafeHwnd()), 41982u);
    EXPECT_FALSE(stdfs::exists(c_ / "started"));  // nothing was started
    EXPECT_EQ(Run(u"C:\\bin\\exit5", nullptr, 1, 2, 3, 1, parent.GetSafeHwnd()), 5u);
    parent.DestroyWindow();
}

}  // namespace
