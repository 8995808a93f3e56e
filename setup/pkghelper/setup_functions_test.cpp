// The stand-alone setup functions.
#include <cstring>
#include <functional>

#include "platform/win/fs/file_system.h"
#include "platform/win/fs/files.h"
#include "platform/win/sys/system.h"
#include "setup/pkghelper/pkghelper_test_support.h"

using namespace pkgtest;

namespace {

TEST(ParseDecimal, AcceptsOnlyNonEmptyDigitRunsThatFit) {
    struct Case {
        const char16_t* text;
        int ok;
        std::uint32_t want;
    };
    const Case cases[] = {
        {u"", 0, 77},
        {u"0", 1, 0},
        {u"123", 1, 123},
        {u"4294967295", 1, 4294967295u},
        {u"4294967296", 0, 77},
        {u"42949672950", 0, 77},
        {u"12a", 0, 77},
        {u"-1", 0, 77},
        {u" 1", 0, 77},
        // Wraps to 1410065407, which is above the value before: an overflow all the same.
        {u"9999999999", 0, 77},
        {u"00000000000000000001", 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(U8(c.text));
        std::uint32_t n = 77;
        EXPECT_EQ(ParseDecimal(c.text, &n), c.ok);
        if (c.ok) {
            EXPECT_EQ(n, c.want);
        }
    }
    std::uint32_t n = 77;
    EXPECT_EQ(ParseDecimal(u"", &n), 0);
    EXPECT_EQ(n, 77u) << "an empty text leaves the output alone";
}

class Registry : public PackageTest {
  protected:
    void Set(const char16_t* name, DWORD type, const void* data, DWORD bytes) {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Test", 0, nullptr, 0, KEY_ALL_ACCESS,
                                  nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        ASSERT_EQ(RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), bytes), ERROR_SUCCESS);
        RegCloseKey(key);
    }
};

TEST_F(Registry, ReadRegistryValueAcceptsTheTwoTextTypesForEachOtherOnly) {
    const std::u16string text = u"C:\\Quorvane";
    Set(u"Sz", REG_SZ, text.c_str(), static_cast<DWORD>((text.size() + 1) * 2));
    Set(u"Expand", REG_EXPAND_SZ, text.c_str(), static_cast<DWORD>((text.size() + 1) * 2));
    const DWORD four = 4;
    Set(u"Dword", REG_DWORD, &four, 4);
    struct Case {
        const char16_t* name;
        DWORD asked;
        LSTATUS want;
    };
    const Case cases[] = {
        {u"Sz", REG_SZ, 0},
        {u"Expand", REG_SZ, 0},
        {u"Sz", REG_EXPAND_SZ, 0},
        {u"Dword", REG_DWORD, 0},
        {u"Sz", REG_DWORD, 1804},
        {u"Dword", REG_SZ, 1804},
        {u"Expand", REG_MULTI_SZ, 1804},
        {u"Missing", REG_SZ, ERROR_FILE_NOT_FOUND},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(U8(c.name) + " as " + std::to_string(c.asked));
        BYTE* buffer = nullptr;
        DWORD size = 0;
        const int allocations = qx::win::sys::HeapAllocCalls();
        EXPECT_EQ(
            ReadRegistryValue(HKEY_LOCAL_MACHINE, u"Software\\Test", c.name, heap_, &buffer, c.asked, &size),
            c.want);
        if (c.want == 0) {
            ASSERT_NE(buffer, nullptr);
            if (c.asked != REG_DWORD) {
                EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(buffer)), text);
            }
            HeapFree(heap_, 0, buffer);
        } else {
            EXPECT_EQ(buffer, nullptr) << "nothing is handed out";
        }
        (void)allocations;
    }
    BYTE* buffer = nullptr;
    EXPECT_EQ(
        ReadRegistryValue(HKEY_LOCAL_MACHINE, u"Software\\Nowhere", u"Sz", heap_, &buffer, REG_SZ, nullptr),
        ERROR_FILE_NOT_FOUND);
    qx::win::sys::FailHeapAllocAt(1);
    EXPECT_EQ(
        ReadRegistryValue(HKEY_LOCAL_MACHINE, u"Software\\Test", u"Sz", heap_, &buffer, REG_SZ, nullptr), 8);
    qx::win::sys::FailHeapAllocAt(0);
}

TEST_F(Registry, ATextStoredWithoutItsTerminatorIsHandedOutTerminated) {
    // Odd-sized and unterminated: every spare byte after it must be zero.
    const char16_t raw[] = {u'a', u'b', u'c'};
    Set(u"Bare", REG_SZ, raw, sizeof raw);
    BYTE* buffer = nullptr;
    DWORD size = 0;
    ASSERT_EQ(
        ReadRegistryValue(HKEY_LOCAL_MACHINE, u"Software\\Test", u"Bare", heap_, &buffer, REG_SZ, &size), 0);
    EXPECT_EQ(size, sizeof raw);
    EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(buffer)), u"abc");
    HeapFree(heap_, 0, buffer);
}

TEST_F(Registry, WriteCopyAndDeleteATree) {
    ASSERT_EQ(
        WriteRegistryExpandString(HKEY_LOCAL_MACHINE, u"Software\\Src\\Sub\\Deep", u"Path", u"%ROOT%\\x"), 0);
    const DWORD n = 41;
    Set(u"Number", REG_DWORD, &n, 4);
    HKEY src = nullptr, dst = nullptr, test = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Test", 0, KEY_ALL_ACCESS, &test), ERROR_SUCCESS);
    ASSERT_EQ(RegCreateKeyExW(test, u"Sub", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &src, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(src);
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Copy", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &dst, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Src", 0, KEY_ALL_ACCESS, &src), ERROR_SUCCESS);
    EXPECT_EQ(CopyRegistryTree(src, dst), 1);
    EXPECT_EQ(CopyRegistryTree(test, dst), 1);
    RegCloseKey(src);
    RegCloseKey(dst);
    RegCloseKey(test);

    BYTE* buffer = nullptr;
    DWORD size = 0;
    ASSERT_EQ(ReadRegistryValue(HKEY_LOCAL_MACHINE, u"Software\\Copy\\Sub\\Deep", u"Path", heap_, &buffer,
                                REG_EXPAND_SZ, &size),
              0);
    EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(buffer)), u"%ROOT%\\x");
    EXPECT_EQ(size, 18u) << "(length + 1) x 2 bytes";
    HeapFree(heap_, 0, buffer);
    ASSERT_EQ(
        ReadRegistryValue(HKEY_LOCAL_MACHINE, u"Software\\Copy", u"Number", heap_, &buffer, REG_DWORD, &size),
        0);
    EXPECT_EQ(*reinterpret_cast<DWORD*>(buffer), 41u);
    HeapFree(heap_, 0, buffer);

    EXPECT_EQ(DeleteRegistryKeyTree(HKEY_LOCAL_MACHINE, u"Software\\Copy"), 1);
    HKEY gone = nullptr;
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Copy", 0, KEY_READ, &gone), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(DeleteRegistryKeyTree(HKEY_LOCAL_MACHINE, u"Software\\Copy"), 0) << "a missing key fails";
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Src\\Sub\\Deep", 0, KEY_READ, &gone),
              ERROR_SUCCESS);
    RegCloseKey(gone);
}

// Free space set on the file layer's fault-injecting wrapper.
class DiskSpace : public PackageTest {
  protected:
    void SetUp() override {
        PackageTest::SetUp();
        qx::win::fs::SetFileSystemForTest(&faulty_);
    }
    void TearDown() override {
        qx::win::fs::SetFileSystemForTest(nullptr);
        PackageTest::TearDown();
    }
    void Free(std::uint64_t mb) { faulty_.SetFreeSpace(static_cast<int64_t>(mb << 20)); }
    DWORD Budget() {
        BYTE* buffer = nullptr;
        DWORD v = 0xDEAD;
        if (ReadRegistryValue(HKEY_LOCAL_MACHINE, kDiskBudgetKey, u"C:\\", heap_, &buffer, REG_DWORD,
                              nullptr) == 0) {
            std::memcpy(&v, buffer, 4);
            HeapFree(heap_, 0, buffer);
        }
        return v;
    }
    static void Box(const char16_t* text, const char16_t* caption, std::uint32_t style,
                    std::uint32_t* answer) {
        Record({"MessageBox", {T(text), T(caption)}, {style, answer != nullptr}, {}});
        if (answer) *answer = g_rec->boxAnswer;
    }
    qx::win::fs::PosixFileSystem posix_;
    qx::win::fs::FaultyFileSystem faulty_{&posix_};
};

TEST_F(DiskSpace, FreeMegabytesAreComputedIn64BitsAndClamped) {
    struct Case {
        std::uint64_t mb;
        DWORD want;
    };
    const Case cases[] = {
        {1000, 1000},
        {6u << 20, 6u << 20},             // 6 TB: wrapped in 32-bit cluster arithmetic
        {(1ull << 32) + 5, 0xFFFFFFFFu},  // beyond 32 bits of megabytes
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mb);
        Free(c.mb);
        DWORD mb = 0;
        EXPECT_EQ(GetDriveFreeMBytes(&mb, u"C:\\"), 0u);
        EXPECT_EQ(mb, c.want);
    }
    DWORD mb = 0;
    EXPECT_EQ(GetDriveFreeMBytes(&mb, u"Q:\\"), 87u) << "not a fixed disk";
}

TEST_F(DiskSpace, TheBudgetOfThisRunIsSpentAndYesLeavesNothing) {
    rec_.boxAnswer = 6;
    Free(1000);
    EXPECT_EQ(CheckDiskSpace(300, u"C:\\", &Box), 1);
    EXPECT_EQ(Budget(), 700u);
    EXPECT_TRUE(rec_.calls.empty());
    EXPECT_EQ(CheckDiskSpace(800, u"C:\\", &Box), 1);
    ASSERT_EQ(rec_.calls.size(), 1u);
    EXPECT_EQ(rec_.calls[0].texts[0],
              u"Setup has found out that this drive \"C:\\\" has \"700\" MBytes of free space which is less "
              u"than 800 "
              u"MBytes as needed. Do you still want to continue?");
    EXPECT_EQ(rec_.calls[0].texts[1], u"(null)");
    EXPECT_EQ(rec_.calls[0].numbers[0], 36);
    EXPECT_EQ(Budget(), 0u);
    rec_.boxAnswer = 7;  // No
    EXPECT_EQ(CheckDiskSpace(1, u"c:\\", &Box), 0) << "the same drive in another case";
}

TEST_F(DiskSpace, ABudgetLeftByAnEarlierRunIsNotTrusted) {
    // An earlier run stored 0 and nothing resets the key: a silent run must
    // still see the drive's real space.
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kDiskBudgetKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &key, nullptr),
              ERROR_SUCCESS);
    const DWORD zero = 0;
    ASSERT_EQ(RegSetValueExW(key, u"C:\\", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&zero), 4),
              ERROR_SUCCESS);
    RegCloseKey(key);
    Free(1000);
    EXPECT_EQ(CheckDiskSpace(300, u"C:\\", &Box), 1);
    EXPECT_TRUE(rec_.calls.empty()) << "no question";
    EXPECT_EQ(Budget(), 700u) << "the key is still written";
}

TEST_F(DiskSpace, NoDriveInformationStops) {
    EXPECT_EQ(CheckDiskSpace(1, u"Q:\\", &Box), 0);
    ASSERT_EQ(rec_.calls.size(), 1u);
    EXPECT_EQ(rec_.calls[0].texts[0], u"Setup is not able to find information regarding the drive \"Q:\\\"");
    EXPECT_EQ(rec_.calls[0].numbers[0], 0);
}

TEST(RemoveListElement, RemovesTheFirstOccurrenceWithoutRegardToCase) {
    struct Case {
        const char16_t* list;
        const char16_t* element;
        const char16_t* want;
    };
    const Case cases[] = {
        {u"A;B;C", u"b", u"A;C"}, {u"A;B;C", u"a", u"B;C"}, {u"A;B;C", u"c", u"A;B"},
        {u"B", u"b", u""},        {u"AB;C", u"b", u"AB;C"}, {u"x;Keep;y", u"KEEP", u"x;y"},
        {u"a;b;a", u"A", u"b;a"}, {u"A;BC", u"b", u"A;BC"}, {u"A;B;B", u"b", u"A;B"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(U8(c.list) + " - " + U8(c.element));
        std::u16string list = c.list;
        list.push_back(u'\0');
        RemoveListElement(list.data(), c.element);
        EXPECT_EQ(std::u16string(list.c_str()), c.want);
    }
}

TEST(ToAnsi, ConvertsOrRefusesATextThatNeedsTheDefaultCharacter) {
    HANDLE heap = GetProcessHeap();
    char* ansi = nullptr;
    ASSERT_EQ(ToAnsi(heap, u"Grüße", &ansi), 0u);
    EXPECT_STREQ(ansi,
                 "Gr\xc3\xbc\xc3\x9f"
                 "e");
    HeapFree(heap, 0, ansi);
    const char16_t lone[] = {u'a', 0xD800, u'b', 0};
    ansi = nullptr;
    EXPECT_EQ(ToAnsi(heap, lone, &ansi), 41982u);
    EXPECT_EQ(ansi, nullptr);
    qx::win::sys::FailHeapAllocAt(1);
    EXPECT_EQ(ToAnsi(heap, u"x", &ansi), 41980u);
    qx::win::sys::FailHeapAllocAt(0);
}

TEST(SystemQueries, LanguageAndPlatform) {
    qx::testing::TempRoot root;
    HANDLE heap = GetProcessHeap();
    char16_t* name = nullptr;
    ASSERT_EQ(GetSystemLanguageName(&name, heap), 0u);
    EXPECT_EQ(std::u16string(name), u"English");
    HeapFree(heap, 0, name);
    qx::win::sys::FailHeapAllocAt(1);
    EXPECT_EQ(GetSystemLanguageName(&name, heap), 8u);
    qx::win::sys::FailHeapAllocAt(0);
    DWORD id = 0;
    EXPECT_EQ(GetPlatformId(&id), 1);
    EXPECT_EQ(id, 2u);
}

TEST_F(PackageTest, FormatResourceStringFillsTheHostText) {
    std::u16string out;
    FormatResourceString(41999, u"C:\\Quorvane\\x", &out);
    EXPECT_EQ(out, u"Setup is not able to create directory \"C:\\Quorvane\\x\"");
}

TEST_F(PackageTest, TheReportedTwinsReportOnceAndPassNothingToDelete) {
    struct Case {
        const char* name;
        std::string entry;
        TarnStatus answer;
        std::function<void()> call;
        std::u16string box;  // empty: no report
    };
    const Case cases[] = {
        {"tree gone", "DeleteRegistryTree", 41942,
         [&] { RemoveRegistryTreeReported(HKEY_LOCAL_MACHINE, u"Software\\X", heap_, &table_); }, u""},
        {"tree fails", "DeleteRegistryTree", 41982,
         [&] { RemoveRegistryTreeReported(HKEY_LOCAL_MACHINE, u"Software\\X", heap_, &table_); },
         u"Setup is not able to remove this key \"Software\\X\" in the registry\r\nDetails:  Setup is not "
         u"able to remove "
         u"registry key \"Software\\X\" due to 41982"},
        {"folder gone", "DeleteDirectoryTree", 41936,
         [&] { RemoveDirectoryReported(u"C:\\Old", heap_, &table_); }, u""},
        {"folder fails", "DeleteDirectoryTree", 41982,
         [&] { RemoveDirectoryReported(u"C:\\Old", heap_, &table_); },
         u"Setup is not able to delete directory \"C:\\Old\"\r\nDetails:  Setup is not able to delete "
         u"\"C:\\Old\" due "
         u"to 41982"},
        {"wait fails", "Wait", 41930, [&] { EXPECT_EQ(WaitReported(250, heap_, &table_), 41930u); },
         u"Setup has encountered an internal error\r\nDetails:  Setup is not able to wait for 250 msec"},
        {"wait passes", "Wait", 0, [&] { EXPECT_EQ(WaitReported(250, heap_, &table_), 0u); }, u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rec_.calls.clear();
        rec_.results = {{c.entry, c.answer}};
        stdfs::remove(RecordingLog());
        c.call();
        ASSERT_EQ(rec_.Of(c.entry).size(), 1u);
        auto boxes = rec_.Of("MessageBox");
        if (c.box.empty()) {
            EXPECT_TRUE(boxes.empty());
            EXPECT_TRUE(Logged().empty());
        } else {
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_EQ(boxes[0].texts[0], c.box);
            EXPECT_EQ(boxes[0].numbers[0], 64);
            ASSERT_EQ(Logged().size(), 1u);
            EXPECT_EQ(Logged()[0].code, 2u);
        }
    }
}

TEST_F(PackageTest, DeleteFileReportedTakesReadOnlyAndMissingFiles) {
    const stdfs::path file = Drive() / "ro.txt";
    std::ofstream(file) << "x";
    ASSERT_TRUE(SetFileAttributesW(u"C:\\ro.txt", FILE_ATTRIBUTE_READONLY));
    EXPECT_EQ(DeleteFileReported(u"C:\\ro.txt", heap_, &table_), 0u);
    EXPECT_FALSE(stdfs::exists(file));
    EXPECT_EQ(DeleteFileReported(u"C:\\ro.txt", heap_, &table_), 0u);
    EXPECT_EQ(DeleteFileReported(u"C:\\NoFolder\\ro.txt", heap_, &table_), 0u);
    EXPECT_TRUE(rec_.calls.empty());
}

class Uninstall : public PackageTest {
  protected:
    std::uint8_t entries_[5 * kAutomationEntryBytes] = {};
    AutomationStep steps_[2] = {{nullptr, 2}, {nullptr, 3}};
};

TEST_F(Uninstall, AutomateUninstallLinksTheStepsAndReportsAFailedRunOnce) {
    rec_.results = {{"ExecuteWithInputBlocked", 41950}};
    EXPECT_EQ(AutomateUninstall(u"C:\\tool\\unsetup.exe", u"-s", steps_, 2, 1, u"unsetup", entries_, 5,
                                &table_, heap_, u"Voice"),
              0u)
        << "a failed run is reported, not returned";
    auto runs = rec_.Of("ExecuteWithInputBlocked");
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].numbers[1], 2) << "the step count";
    EXPECT_NE(runs[0].numbers[2], 0) << "the log file";
    EXPECT_EQ(runs[0].numbers[3], 1) << "the flag";
    ASSERT_EQ(rec_.lentSteps, steps_) << "the token stands for the step table during the run";
    EXPECT_EQ(AutomationStepsOfToken(static_cast<int>(runs[0].numbers[0])), nullptr)
        << "and is returned after";
    EXPECT_EQ(steps_[0].entries, entries_);
    EXPECT_EQ(steps_[1].entries, entries_ + 128);
    EXPECT_TRUE(stdfs::exists(PackageDir() / "unsetup.txt"));
    auto boxes = rec_.Of("MessageBox");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].texts[0],
              u"Setup is not able to automate \"Voice uninstall\"\r\nDetails:  Setup is not able to "
              u"automate \"Voice\" uninstall due to 41950");
}

TEST_F(Uninstall, AMismatchedEntryTotalStartsNothingAndAMissingLogFileIsOnlyReported) {
    EXPECT_EQ(AutomateUninstall(u"C:\\tool\\unsetup.exe", u"", steps_, 2, 0, u"unsetup", entries_, 6, &table_,
                                heap_, u"Voice"),
              41982u);
    EXPECT_TRUE(rec_.Of("ExecuteWithInputBlocked").empty());
    auto boxes = rec_.Of("MessageBox");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].texts[0],
              u"Setup has encountered an internal error\r\nDetails:  Setup has encountered an "
              u"internal error in data structure when uninstalling \"Voice\"");
    rec_.calls.clear();
    table_.packageFolder = u"C:\\Missing\\";
    EXPECT_EQ(AutomateUninstall(u"C:\\tool\\unsetup.exe", u"", steps_, 2, 0, u"unsetup", entries_, 5, &table_,
                                heap_, u"Voice"),
              0u);
    auto runs = rec_.Of("ExecuteWithInputBlocked");
    ASSERT_EQ(runs.size(), 1u) << "the run goes on";
    EXPECT_EQ(runs[0].numbers[2], 0) << "without a log file";
    boxes = rec_.Of("MessageBox");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(
        boxes[0].texts[0].find(u"Setup has encountered an internal error\r\nDetails:  Setup is not able to "
                               u"create a log file \"C:\\Missing\\unsetup.txt\" for automated \"Voice\" "
                               u"uninstallation due to 3"),
        0u)
        << U8(boxes[0].texts[0]);
}

}  // namespace
