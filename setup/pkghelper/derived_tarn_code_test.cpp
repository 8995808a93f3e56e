// The reporting layer: the virtual slots, every wrapper, the registry, delete,
// version and automation members.
#include <cstring>
#include <functional>

#include "platform/win/fs/files.h"
#include "platform/win/sys/system.h"
#include "setup/pkghelper/pkghelper_test_support.h"

using namespace pkgtest;

namespace {

// The host and other package layers reach the two new operations through the
// table after the base's slots (the two phases and the destructor's pair).
TEST(DerivedTarnCodeBase, ReportErrorAndLogEventFollowTheDestructorInTheVirtualTable) {
    auto slot = [](auto member) {
        std::uintptr_t word = 0;
        std::memcpy(&word, &member, sizeof word);  // a virtual member: 1 + its offset in the table
        return (word - 1) / sizeof(void*);
    };
    EXPECT_EQ(slot(&CTarnCodeBase::InstallPhase1), 0u);
    EXPECT_EQ(slot(&CTarnCodeBase::InstallPhase2), 1u);
    EXPECT_EQ(slot(&CDERIVED_TarnCodeBase::ReportError), 4u);
    EXPECT_EQ(slot(&CDERIVED_TarnCodeBase::LogEvent), 5u);
    static_assert(sizeof(CDERIVED_TarnCodeBase) == sizeof(CTarnCodeBase), "the layer adds no data members");
}

TEST_F(PackageTest, LogEventPassesTheOperationKind) {
    struct Case {
        const char16_t* installed;
        const char16_t* version;
        unsigned kind;
    };
    const Case cases[] = {
        {nullptr, u"05.00.41", 0},
        {u"05.00.41", u"05.00.41", 4},
        {u"05.00.40", u"05.00.41", 3},
        {u"05.00.41", u"05.00.41 ", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(U8(c.installed ? c.installed : u"null"));
        stdfs::remove(RecordingLog());
        host_.installedVersion = c.installed;
        host_.packageVersion = c.version;
        pkg_.LogEvent(u"line", 4, 6);
        auto lines = Logged();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].code, c.kind);
        EXPECT_EQ(lines[0].level, 6u);
        EXPECT_EQ(lines[0].version, U8(c.version));
        EXPECT_EQ(lines[0].location, "C:\\Quorvane\\") << "the setup root is the log location";
    }
}

TEST_F(PackageTest, WithoutAHostLogEventFindsNoFolderAndReportErrorShowsNothing) {
    TestPackage bare;
    bare.ReportError(u"A", u"B", 0, heap_, 64, 1);
    EXPECT_TRUE(Logged().empty());
    EXPECT_TRUE(rec_.calls.empty());
}

TEST_F(PackageTest, ReportErrorShowsTwoLinesAndLogsFourteenUnits) {
    pkg_.ReportError(u"A", u"B", 0, heap_, 64, 1);
    auto boxes = rec_.Of("MessageBox");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].texts[0], u"A\r\nDetails:  B");
    EXPECT_EQ(boxes[0].texts[1], u"(null)") << "no caption";
    EXPECT_EQ(boxes[0].numbers, (std::vector<long long>{64, 1}));
    auto lines = Logged();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].length, 14u);
    EXPECT_EQ(lines[0].units, TwoPart(u"A", u"B"));
    EXPECT_EQ(lines[0].level, 0u);
}

TEST_F(PackageTest, ReportErrorMasksTheBoxInSilentModeOnly) {
    pkg_.ReportError(u"osql -P S3cret", u"pw99", 0, heap_, 64, 1);
    host_.parentWindow = reinterpret_cast<HWND>(0x10);
    pkg_.ReportError(u"osql -P S3cret", u"pw99", 0, heap_, 64, 1);
    auto boxes = rec_.Of("MessageBox");
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].texts[0], u"osql -P ******\r\nDetails:  ****") << "silent: it goes to setupcore.log";
    EXPECT_EQ(boxes[1].texts[0], u"osql -P S3cret\r\nDetails:  pw99");
    auto lines = Logged();
    ASSERT_EQ(lines.size(), 2u);
    for (const LogLine& l : lines) EXPECT_EQ(l.units, TwoPart(u"osql -P ******", u"****"));
}

TEST_F(PackageTest, ReportErrorWithoutMemoryShowsAndLogsTheTextAlone) {
    qx::win::sys::FailHeapAllocAt(1);
    pkg_.ReportError(u"Setup failed", u"detail", 0, heap_, 64, 1);
    qx::win::sys::FailHeapAllocAt(0);
    ASSERT_EQ(rec_.Of("MessageBox").size(), 1u);
    EXPECT_EQ(rec_.Of("MessageBox")[0].texts[0], u"Setup failed");
    ASSERT_EQ(Logged().size(), 1u);
    EXPECT_EQ(Logged()[0].units, u"Setup failed");
}

// ReportError is a virtual slot: a package's own class sees every report.
class Counting : public CDERIVED_TarnCodeBase {
  public:
    void ReportError(const char16_t* text, const char16_t* detail, std::uint16_t, HANDLE, std::uint32_t style,
                     int mode) override {
        reports.push_back({std::u16string(text), std::u16string(detail), style, mode});
    }
    struct Seen {
        std::u16string text, detail;
        std::uint32_t style;
        int mode;
    };
    std::vector<Seen> reports;
};

class Wrappers : public PackageTest {
  protected:
    void SetUp() override {
        PackageTest::SetUp();
        pkg_.SetHostContext(&host_);
    }
    Counting pkg_;
};

TEST_F(Wrappers, EachReportsAFailureOnceAndReturnsTheStatusUnchanged) {
    TarnFontRecord font{};
    std::uint32_t colour = 0;
    struct Case {
        std::string entry;
        std::function<TarnStatus(Counting&, HANDLE)> call;
        std::u16string text, detail;
    };
    const Case cases[] = {
        {"CheckPoint", [](Counting& p, HANDLE h) { return p.KWCheckPoint(3, h); },
         u"Setup is not able to access the log file for component \"Voice Mail\"",
         u"Setup is not able to set a checkpoint. (3) due to 41950"},
        {"ShowMsg", [](Counting& p, HANDLE h) { return p.KWShowMsg(u"Working", 1, h); },
         u"Setup has encountered an internal error",
         u"Setup is not able to show message \"Working\" due to 41950"},
        {"ShowMsg", [](Counting& p, HANDLE h) { return p.KWShowMsg(u"Working", 0, h); },
         u"Setup has encountered an internal error",
         u"Setup is not able to hide message \"Working\" due to 41950"},
        {"SetProgress", [](Counting& p, HANDLE h) { return p.KWSetProgress(50, u"Half", h); },
         u"Setup has encountered an internal error",
         u"Setup is not able to set progress \"Half\" due to 41950"},
        {"CreateDirectory", [](Counting& p, HANDLE h) { return p.KWCreateDirectory(u"C:\\New", h); },
         u"Setup is not able to create directory \"C:\\New\"",
         u"Setup is not able to create directory \"C:\\New\" due to 41950"},
        {"SetTitle", [&](Counting& p, HANDLE h) { return p.KWSetTitle(u"Voice", &font, &colour, h); },
         u"Setup has encountered an internal error",
         u"Setup is not able to set title \"Voice\" due to 41950"},
        {"AddPMGroup", [](Counting& p, HANDLE h) { return p.KWAddPMGroup(u"Tools", h); },
         u"Setup has encountered an internal error",
         u"Setup is not able to add program group \"Tools\" due to 41950"},
        {"AddPMItem",
         [](Counting& p, HANDLE h) { return p.KWAddPMItem(u"Tools", u"a.exe", u"Admin", u"a.ico", 2, h); },
         u"Setup has encountered an internal error",
         u"Setup is not able to add program item \"Admin\" in program group \"Tools\" due to 41950"},
        {"Wait", [](Counting& p, HANDLE h) { return p.KWWait(1500, h); },
         u"Setup has encountered an internal error", u"Setup is not able to wait for 1500 msec"},
        {"KWCreateShortcut",
         [](Counting& p, HANDLE h) {
             TarnLinkData link{u"C:\\a.exe", 0, nullptr, nullptr, nullptr, 0, nullptr, 0, 0};
             return p.KWCreateShortcut(u"C:\\a.lnk", &link, 1, CTarnText(u"Tools"), h);
         },
         u"Failed to create shortcut",
         u"KWCreateShortcut(C:\\a.lnk, 1w, Tools) failed. Details = no shell, rc = 5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry + ": " + U8(c.detail));
        for (TarnStatus answer : {TarnStatus{0}, TarnStatus{41950}}) {
            rec_.calls.clear();
            pkg_.reports.clear();
            rec_.results = {{c.entry, answer}};
            EXPECT_EQ(c.call(pkg_, heap_), answer);
            EXPECT_EQ(rec_.Of(c.entry).size(), 1u);
            if (answer == 0) {
                EXPECT_TRUE(pkg_.reports.empty());
                continue;
            }
            ASSERT_EQ(pkg_.reports.size(), 1u);
            EXPECT_EQ(pkg_.reports[0].text, c.text);
            EXPECT_EQ(pkg_.reports[0].detail, c.detail);
            EXPECT_EQ(pkg_.reports[0].style, 64u);
            EXPECT_EQ(pkg_.reports[0].mode, 1);
        }
    }
}

TEST_F(Wrappers, KWRegDBSetKeyValueChecksTheTypeAndPassesTheData) {
    RegistryEntry number{HKEY_LOCAL_MACHINE, u"Software\\Dravik", u"Count", 4, {}};
    number.data.number = 0x01020304;
    EXPECT_EQ(pkg_.KWRegDBSetKeyValue(&number, heap_), 0u);
    RegistryEntry text{HKEY_LOCAL_MACHINE, u"Software\\Dravik", u"Path", 2, {u"%ROOT%"}};
    EXPECT_EQ(pkg_.KWRegDBSetKeyValue(&text, heap_), 0u);
    auto sets = rec_.Of("RegDBSetKeyValue");
    ASSERT_EQ(sets.size(), 2u);
    EXPECT_EQ(sets[0].numbers, (std::vector<long long>{4, 4}));
    EXPECT_EQ(sets[0].bytes, (std::vector<std::uint8_t>{4, 3, 2, 1}));
    EXPECT_EQ(sets[1].numbers, (std::vector<long long>{2, 14}));
    EXPECT_TRUE(pkg_.reports.empty());

    for (std::uint32_t bad : {0u, 3u, 5u, 7u}) {
        SCOPED_TRACE(bad);
        rec_.calls.clear();
        pkg_.reports.clear();
        RegistryEntry e{HKEY_LOCAL_MACHINE, u"Software\\Dravik", u"Odd", bad, {u"x"}};
        EXPECT_EQ(pkg_.KWRegDBSetKeyValue(&e, heap_), 41982u);
        EXPECT_TRUE(rec_.calls.empty()) << "no host call";
        ASSERT_EQ(pkg_.reports.size(), 1u);
        EXPECT_EQ(pkg_.reports[0].text, u"Setup has encountered an internal error");
        EXPECT_EQ(pkg_.reports[0].detail,
                  u"An invalid type for registry entry setting \\\\Software\\Dravik\\Odd");
    }

    pkg_.reports.clear();
    rec_.results = {{"RegDBSetKeyValue", 41981}};
    EXPECT_EQ(pkg_.KWRegDBSetKeyValue(&text, heap_), 41981u);
    ASSERT_EQ(pkg_.reports.size(), 1u);
    EXPECT_EQ(pkg_.reports[0].text,
              u"Setup is not able to set data in value \"Path\" in registry key \"Software\\Dravik\"");
    EXPECT_EQ(pkg_.reports[0].detail,
              u"Setup cannot set registry value for \\\\Software\\Dravik\\Path due to 41981");
}

TEST_F(Wrappers, DeletingWhatIsNotThereIsSilent) {
    EXPECT_EQ(pkg_.KWDeleteRegistryTree(HKEY_LOCAL_MACHINE, u"Software\\Nothing", heap_), 41942u);
    EXPECT_EQ(pkg_.KWDeleteDirectoryTree(u"C:\\Nothing", heap_), 41936u);
    EXPECT_EQ(pkg_.KWDeleteFile(u"C:\\Nothing.txt", heap_), 0u);
    EXPECT_EQ(pkg_.KWDeleteFile(u"C:\\NoFolder\\Nothing.txt", heap_), 0u);
    EXPECT_TRUE(pkg_.reports.empty());
    EXPECT_TRUE(rec_.calls.empty()) << "nothing shown";

    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Old\\Sub", 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(key);
    EXPECT_EQ(pkg_.KWDeleteRegistryTree(HKEY_LOCAL_MACHINE, u"Software\\Old", heap_), 0u);
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Old", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
    stdfs::create_directories(Drive() / "OldDir" / "sub");
    EXPECT_EQ(pkg_.KWDeleteDirectoryTree(u"C:\\OldDir", heap_), 0u);
    EXPECT_FALSE(stdfs::exists(Drive() / "OldDir"));
    EXPECT_TRUE(pkg_.reports.empty());
}

TEST_F(Wrappers, KWDeleteFileClearsReadOnlyAndReportsAFileInUse) {
    std::ofstream(Drive() / "ro.dll") << "x";
    ASSERT_TRUE(SetFileAttributesW(u"C:\\ro.dll", FILE_ATTRIBUTE_READONLY));
    EXPECT_EQ(pkg_.KWDeleteFile(u"C:\\ro.dll", heap_), 0u);
    EXPECT_FALSE(stdfs::exists(Drive() / "ro.dll"));

    std::ofstream(Drive() / "busy.dll") << "x";
    HANDLE held =
        CreateFileW(u"C:\\busy.dll", GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    EXPECT_EQ(pkg_.KWDeleteFile(u"C:\\busy.dll", heap_), 41982u);
    CloseHandle(held);
    ASSERT_EQ(pkg_.reports.size(), 1u);
    EXPECT_EQ(pkg_.reports[0].detail.find(u"Setup is not able to delete file \"C:\\busy.dll\" due to "), 0u)
        << U8(pkg_.reports[0].detail);
}

TEST_F(Wrappers, GetBuildNumberReadsThreeNumbersOnly) {
    struct Case {
        const char16_t* text;
        TarnStatus want;
        int build;
    };
    const Case cases[] = {
        {u"05.00.41", 0, 41}, {u"5.0.7", 0, 7}, {u"5.0", 41982, -1}, {u"", 41982, -1}, {u"v5.0.1", 41982, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(U8(c.text));
        pkg_.reports.clear();
        int build = -1;
        EXPECT_EQ(pkg_.GetBuildNumber(c.text, &build, heap_), c.want);
        EXPECT_EQ(build, c.build);
        if (c.want) {
            ASSERT_EQ(pkg_.reports.size(), 1u);
            EXPECT_EQ(pkg_.reports[0].detail, u"Setup has encountered an unrecognized version format \"" +
                                                  std::u16string(c.text) + u"\"");
        } else {
            EXPECT_TRUE(pkg_.reports.empty());
        }
    }
}

class Automation : public Wrappers {
  protected:
    std::uint8_t entries_[6 * kAutomationEntryBytes] = {};
    AutomationStep steps_[2] = {{nullptr, 2}, {nullptr, 3}};
};

TEST_F(Automation, TheSecondStepStartsAtTheEntryBlockPlus128) {
    EXPECT_EQ(pkg_.KWAutomateInstall(u"C:\\tool\\setup.exe", u"-s", steps_, 2, 1, u"voice_auto", entries_, 5,
                                     0, heap_, u"Voice"),
              0u);
    auto runs = rec_.Of("ExecuteWithInputBlocked");
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].texts, (std::vector<std::u16string>{u"C:\\tool\\setup.exe", u"-s"}));
    EXPECT_EQ(runs[0].numbers[1], 2);
    EXPECT_NE(runs[0].numbers[2], 0);
    EXPECT_EQ(runs[0].numbers[3], 1);
    EXPECT_EQ(rec_.lentSteps, steps_);
    EXPECT_EQ(steps_[0].entries, entries_);
    EXPECT_EQ(steps_[1].entries, entries_ + 128);
    EXPECT_TRUE(stdfs::exists(Drive() / "Quorvane" / "voice_auto.txt"));
    EXPECT_TRUE(pkg_.reports.empty());

    pkg_.reports.clear();
    rec_.results = {{"ExecuteWithInputBlocked", 41986}};
    EXPECT_EQ(pkg_.KWAutomateInstall(u"C:\\tool\\setup.exe", u"", steps_, 2, 0, u"voice_auto", entries_, 5, 0,
                                     heap_, u"Voice"),
              41986u);
    ASSERT_EQ(pkg_.reports.size(), 1u);
    EXPECT_EQ(pkg_.reports[0].text, u"Setup is not able to automate \"Voice install\"");
    EXPECT_EQ(pkg_.reports[0].detail, u"Setup is not able to automate \"Voice\" installation due to 41986");
    EXPECT_EQ(pkg_.reports[0].mode, 1);
}

TEST_F(Automation, AnEntryTotalMismatchOrNoLogFileReportsAndStartsNothing) {
    struct Case {
        const char* name;
        const char16_t* root;
        std::uint32_t total;
        std::u16string detail;
    };
    const Case cases[] = {
        {"total 6 for 2 + 3", u"C:\\Quorvane\\", 6,
         u"Setup has encountered an internal error in data structure when installing \"Voice\""},
        {"no log folder", u"C:\\Missing\\", 5,
         u"Setup is not able to create a log file \"C:\\Missing\\voice_auto.txt\" for automated \"Voice\" "
         u"install"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rec_.calls.clear();
        pkg_.reports.clear();
        host_.setupRoot = c.root;
        EXPECT_EQ(pkg_.KWAutomateInstall(u"C:\\tool\\setup.exe", u"", steps_, 2, 0, u"voice_auto", entries_,
                                         c.total, 2, heap_, u"Voice"),
                  41982u);
        EXPECT_TRUE(rec_.Of("ExecuteWithInputBlocked").empty());
        ASSERT_EQ(pkg_.reports.size(), 1u);
        EXPECT_EQ(pkg_.reports[0].text, u"Setup has encountered an internal error");
        EXPECT_EQ(pkg_.reports[0].detail, c.detail);
        EXPECT_EQ(pkg_.reports[0].mode, 2) << "the caller's box mode";
    }
}

}  // namespace
