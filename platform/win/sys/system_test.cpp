/*
 * Checks the restart, version, locale and heap functions through their Windows-style entry points,
 * by return value, GetLastError() and what ends up in the root directory. Tests that use the
 * registry or the log build a TempRoot first and write their settings below it. The installed fake
 * and the heap switches outlive a single call, so the tests that change them put them back before
 * they end.
 */
#include "platform/win/sys/system.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/text/text.h"
#include "platform/win/registry.h"
#include "tests/support/temp_root.h"

namespace {

constexpr char16_t kSystemKey[] = u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Dravik\\Setup\\System";

TEST(Restart, RefusedWithoutACommandSetting) {
    qx::testing::TempRoot root;
    EXPECT_FALSE(ExitWindowsEx(EWX_REBOOT, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PRIVILEGE_NOT_HELD));
    ASSERT_TRUE(qx::reg::SetString(kSystemKey, u"RestartCommand", u"").ok());
    EXPECT_FALSE(ExitWindowsEx(EWX_REBOOT, 0));
}

TEST(Restart, RunsTheNamedProgramWithoutAShell) {
    qx::testing::TempRoot root;
    std::filesystem::path script = root.path() / "restart.sh";
    // The script finds its output path through QX_ROOT, so the marker file shows that the program
    // ran and also that this variable reached its environment.
    std::ofstream(script) << "#!/bin/sh\necho restarted > \"$QX_ROOT/log/restart.done\"\n";
    ::chmod(script.c_str(), 0700);
    ASSERT_TRUE(qx::reg::SetString(kSystemKey, u"RestartCommand", qx::text::FromUtf8(script.string())).ok());
    ASSERT_TRUE(ExitWindowsEx(EWX_REBOOT, 0));
    std::filesystem::path done = root.path() / "log/restart.done";
    // ExitWindowsEx returns once the program is started, so the test polls for the marker: 200
    // tries of 10 ms, about two seconds at most.
    for (int i = 0; i < 200 && !std::filesystem::exists(done); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(std::filesystem::exists(done));
    // A text with shell syntax is one program name, never a command line.
    ASSERT_TRUE(qx::reg::SetString(kSystemKey, u"RestartCommand", u"/bin/true; touch /tmp/qx_pwned").ok());
    EXPECT_FALSE(ExitWindowsEx(EWX_REBOOT, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    // The script exists under the root, but a relative name is turned down for its form, with a
    // different error from that of a missing program.
    ASSERT_TRUE(qx::reg::SetString(kSystemKey, u"RestartCommand", u"restart.sh").ok());
    EXPECT_FALSE(ExitWindowsEx(EWX_REBOOT, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(Restart, TheRecordingFakeKeepsItsCallsInTheRoot) {
    qx::testing::TempRoot root;
    qx::win::sys::RecordingSystem fake(false);
    qx::win::sys::SetSystemServicesForTest(&fake);
    EXPECT_FALSE(ExitWindowsEx(EWX_REBOOT, 0));
    fake.set_grant(true);
    EXPECT_TRUE(ExitWindowsEx(EWX_REBOOT | EWX_FORCE, 0));
    // The fake is only borrowed, so production must be back in place before this local object is
    // destroyed.
    qx::win::sys::SetSystemServicesForTest(nullptr);
    // The refused request is recorded as well as the granted one. EWX_REBOOT | EWX_FORCE is 2 | 4,
    // hence the 6 in the log.
    EXPECT_EQ(fake.requests(), (std::vector<UINT>{EWX_REBOOT, EWX_REBOOT | EWX_FORCE}));
    std::ifstream log(root.path() / "log/system_calls.log");
    std::string all((std::istreambuf_iterator<char>(log)), {});
    EXPECT_EQ(all, "restart 2\nrestart 6\n");
}

TEST(Version, PlatformTwoAndTheServicePackFromTheRegistry) {
    qx::testing::TempRoot root;
    OSVERSIONINFOW v{};
    EXPECT_FALSE(GetVersionExW(&v));  // size not set
    v.dwOSVersionInfoSize = sizeof v;
    ASSERT_TRUE(GetVersionExW(&v));
    EXPECT_EQ(v.dwPlatformId, 2u);
    EXPECT_EQ(std::u16string(v.szCSDVersion), u"");
    ASSERT_TRUE(qx::reg::SetString(u"HKLM\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", u"CSDVersion",
                                   u"Service Pack 4")
                    .ok());
    // The same structure is filled a second time, which shows that the text follows the registry
    // and is not kept from the first call.
    ASSERT_TRUE(GetVersionExW(&v));
    EXPECT_EQ(std::u16string(v.szCSDVersion), u"Service Pack 4");
}

TEST(Locale, EnglishAndTheCLocalesPictures) {
    struct Case {
        DWORD type;
        std::u16string want;
    } kCases[] = {{LOCALE_SENGLANGUAGE, u"English"},
                  {LOCALE_SSHORTDATE, u"M/d/yyyy"},
                  {LOCALE_SLONGDATE, u"dddd, MMMM dd, yyyy"},
                  {LOCALE_STIMEFORMAT, u"h:mm:ss tt"}};
    for (const Case& k : kCases) {
        char16_t buf[64];
        int n = GetLocaleInfoW(LOCALE_SYSTEM_DEFAULT, k.type, buf, 64);
        // The count includes the terminator: "English" has 7 characters, so 8 is expected, and a
        // size query must give the same number.
        ASSERT_EQ(n, static_cast<int>(k.want.size() + 1));
        EXPECT_EQ(std::u16string(buf), k.want);
        EXPECT_EQ(GetLocaleInfoW(LOCALE_SYSTEM_DEFAULT, k.type, nullptr, 0), n);
        EXPECT_EQ(GetLocaleInfoW(LOCALE_SYSTEM_DEFAULT, k.type, buf, 2), 0);
    }
    EXPECT_EQ(GetLocaleInfoW(LOCALE_SYSTEM_DEFAULT, 0x9999, nullptr, 0), 0);
}

TEST(Heap, FailsAtTheNthAllocationAndWhenTakenAway) {
    HANDLE heap = GetProcessHeap();
    ASSERT_NE(heap, nullptr);
    // Counting starts here: "a" is allocation 1 and succeeds, the next one fails, and "b" shows
    // that the failure happens once.
    qx::win::sys::FailHeapAllocAt(2);
    void* a = HeapAlloc(heap, HEAP_ZERO_MEMORY, 16);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(static_cast<unsigned char*>(a)[15], 0);
    EXPECT_EQ(HeapAlloc(heap, 0, 16), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
    void* b = HeapAlloc(heap, 0, 16);
    EXPECT_NE(b, nullptr);
    EXPECT_TRUE(HeapFree(heap, 0, a));
    EXPECT_TRUE(HeapFree(heap, 0, b));
    qx::win::sys::SetProcessHeapUnavailable(true);
    EXPECT_EQ(GetProcessHeap(), nullptr);
    qx::win::sys::SetProcessHeapUnavailable(false);
    EXPECT_FALSE(HeapFree(nullptr, 0, nullptr));
}

}  // namespace
