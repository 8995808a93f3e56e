#include "setup/commands/registry_command.h"

#include <gtest/gtest.h>

#include "platform/win/registry.h"
#include "platform/win/sys/system.h"
#include "setup/commands/host_command_fixture.h"
#include "setup/uninstall/uninstall.h"

namespace {

using qx::setup::commands::testing::CommandFixture;
namespace reg = qx::reg;

constexpr char16_t kBase[] = u"HKLM\\SOFTWARE\\Extras";
const std::uint8_t kData[] = {0x01, 0xAB, 0x00};

class RegistryCommand : public CommandFixture {
  protected:
    TarnStatus Set(const char16_t* key, const char16_t* name, std::uint32_t type, const std::uint8_t* data,
                   std::uint32_t size) {
        return RegDBSetKeyValue(HKEY_LOCAL_MACHINE, key, name, type, data, size, &host_);
    }
    static bool KeyExists(const char16_t* subkey) {
        HKEY k = nullptr;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, subkey, 0, KEY_QUERY_VALUE, &k) != ERROR_SUCCESS) return false;
        RegCloseKey(k);
        return true;
    }
};

TEST(RegistryDataText, TwoUpperCaseDigitsPerByte) {
    EXPECT_EQ(RegistryDataText(kData, 3), u"01AB00");
    EXPECT_EQ(RegistryDataText(kData, 0), u"");
    const std::uint8_t all[] = {0x0F, 0xF0, 0x9A, 0xFF};
    EXPECT_EQ(RegistryDataText(all, 4), u"0FF09AFF");
}

TEST_F(RegistryCommand, ANewValueUnderAnExistingKeyIsRecordedAsCreatedThenSet) {
    ASSERT_TRUE(reg::SetString(kBase, u"Other", u"x").ok());
    EXPECT_EQ(Set(u"SOFTWARE\\Extras", u"Level", REG_BINARY, kData, 3), 0u);
    EXPECT_EQ(LogText(),
              "RegDBCreateValue(2147483650,SOFTWARE\\Extras,Level)\r\n"
              "RegDBSetKeyValue(2147483650,SOFTWARE\\Extras,Level,3,3,01AB00)\r\n");
    auto raw = reg::GetRaw(kBase, u"Level");
    ASSERT_TRUE(raw);
    EXPECT_EQ(raw->first, REG_BINARY);
    EXPECT_EQ(raw->second, std::vector<BYTE>(kData, kData + 3));
}

TEST_F(RegistryCommand, AnOverwrittenValueKeepsItsOldTypeSizeAndBytesInTheRecord) {
    ASSERT_TRUE(reg::SetRaw(kBase, u"Mode", REG_BINARY, {0xde, 0xad, 0xbe, 0xef, 0x0a}).ok());
    const std::uint32_t four = 4;
    EXPECT_EQ(Set(u"SOFTWARE\\Extras", u"Mode", REG_DWORD, reinterpret_cast<const std::uint8_t*>(&four), 4),
              0u);
    EXPECT_EQ(LogText(),
              "RegDBReSetKeyValue(2147483650,SOFTWARE\\Extras,Mode,3,5,DEADBEEF0A)\r\n"
              "RegDBSetKeyValue(2147483650,SOFTWARE\\Extras,Mode,4,4,04000000)\r\n");
    EXPECT_EQ(reg::GetDword(kBase, u"Mode"), 4u);
}

TEST_F(RegistryCommand, MissingKeysAreRecordedShallowestFirstAndMade) {
    ASSERT_TRUE(reg::SetString(u"HKLM\\A", u"", u"x").ok());
    EXPECT_EQ(Set(u"A\\B\\C", u"", REG_SZ, kData, 0), 0u) << "the default value, of size 0";
    EXPECT_EQ(LogText(),
              "RegDBCreateKey(2147483650,A\\B)\r\n"
              "RegDBCreateKey(2147483650,A\\B\\C)\r\n"
              "RegDBCreateValue(2147483650,A\\B\\C,)\r\n"
              "RegDBSetKeyValue(2147483650,A\\B\\C,,1,0,)\r\n");
    EXPECT_TRUE(KeyExists(u"A\\B"));
    auto raw = reg::GetRaw(u"HKLM\\A\\B\\C", u"");
    ASSERT_TRUE(raw);
    EXPECT_TRUE(raw->second.empty());
}

TEST_F(RegistryCommand, TheRootIsWrittenAsItsNumber) {
    EXPECT_EQ(RegDBSetKeyValue(HKEY_CURRENT_USER, u"Extras", u"v", REG_BINARY, kData, 1, &host_), 0u);
    EXPECT_EQ(LogText(),
              "RegDBCreateKey(2147483649,Extras)\r\n"
              "RegDBCreateValue(2147483649,Extras,v)\r\n"
              "RegDBSetKeyValue(2147483649,Extras,v,3,1,01)\r\n");
}

TEST_F(RegistryCommand, AnExactReplayLineInAnyCaseAnswersWithoutTouchingTheRegistry) {
    Pending({u"CreateDirectory(C:\\Extras)",
             u"regdbsetkeyvalue(2147483650,software\\EXTRAS,level,3,3,01ab00)", u"CheckPoint(2)"});
    EXPECT_EQ(Set(u"SOFTWARE\\Extras", u"Level", REG_BINARY, kData, 3), 0u);
    EXPECT_FALSE(KeyExists(u"SOFTWARE\\Extras")) << "the registry was written";
    EXPECT_EQ(LogText(),
              "CreateDirectory(C:\\Extras)\r\n"
              "regdbsetkeyvalue(2147483650,software\\EXTRAS,level,3,3,01ab00)\r\n");
    ASSERT_NE(module_.pending, nullptr);
    EXPECT_EQ(*module_.pending, LogLineList{u"CheckPoint(2)"});
}

TEST_F(RegistryCommand, ReplayLinesThatOnlyBeginWithTheRecordOrDifferAreNotTaken) {
    Pending({u"RegDBSetKeyValue(2147483650,SOFTWARE\\Extras,Level,3,3,01AB00)00",
             u"RegDBSetKeyValue(2147483650,SOFTWARE\\Extras,Level,3,2,01AB)"});
    EXPECT_EQ(Set(u"SOFTWARE\\Extras", u"Level", REG_BINARY, kData, 3), 0u);
    EXPECT_TRUE(KeyExists(u"SOFTWARE\\Extras"));
    EXPECT_EQ(module_.pending->size(), 2u) << "the replay lines stay as they were";
    EXPECT_NE(LogText().find("RegDBSetKeyValue(2147483650,SOFTWARE\\Extras,Level,3,3,01AB00)\r\n"),
              std::string::npos);
}

TEST_F(RegistryCommand, TextsTheUndoCouldNotSplitAreRefusedBeforeTheCancelCheck) {
    PressCancel();  // a check that ran would show the Exit Setup dialog
    struct Case {
        const char16_t* key;
        const char16_t* name;
        const std::uint8_t* data;
        std::uint32_t size;
    } kCases[] = {
        {nullptr, u"v", kData, 1},          {u"SOFTWARE\\X", nullptr, kData, 1},
        {u"SOFTWARE\\X\r", u"v", kData, 1}, {u"SOFTWARE\\X", u"v\nw", kData, 1},
        {u"SOFTWARE\\X,Y", u"v", kData, 1}, {u"SOFTWARE\\X", u"v)", kData, 1},
        {u"SOFTWARE\\X)", u"v", kData, 1},  {u"SOFTWARE\\X", u"a,b", kData, 1},
        {u"SOFTWARE\\X", u"v", nullptr, 2},
    };
    for (const Case& c : kCases) {
        EXPECT_EQ(Set(c.key, c.name, REG_BINARY, c.data, c.size), 41981u)
            << (c.key ? qx::text::ToUtf8(c.key) : "(null)") << " / "
            << (c.name ? qx::text::ToUtf8(c.name) : "(null)");
    }
    EXPECT_EQ(Shown(qx::setup::kCancelTemplate), 0);
    EXPECT_EQ(LogText(), "");
    EXPECT_FALSE(KeyExists(u"SOFTWARE\\X"));
    script_.Press(qx::setup::kExitSetupButton);
    EXPECT_EQ(Set(u"SOFTWARE\\X", u"v", REG_BINARY, nullptr, 0), 41930u) << "no data of size 0 passes";
}

TEST_F(RegistryCommand, ExitSetupAtEitherCheckChangesNothing) {
    PressCancel();
    script_.Press(qx::setup::kExitSetupButton);
    EXPECT_EQ(Set(u"SOFTWARE\\Extras", u"Level", REG_BINARY, kData, 3), 41930u);
    EXPECT_EQ(Shown(qx::setup::kCancelTemplate), 1);

    // Resume at the first check, then the second check asks again.
    host_.progressWindow->cancelFlag = 1;
    script_.Press(qx::setup::kResumeButton);
    EXPECT_EQ(Set(u"SOFTWARE\\Extras", u"Level", REG_BINARY, kData, 3), 0u);
    EXPECT_EQ(Shown(qx::setup::kCancelTemplate), 2);
    EXPECT_TRUE(KeyExists(u"SOFTWARE\\Extras"));
}

TEST_F(RegistryCommand, FailuresGiveTheirCodesAndKeepTheRecordsWrittenSoFar) {
    // A DWORD of three bytes cannot be set: what was recorded stays.
    ASSERT_TRUE(reg::SetString(kBase, u"Other", u"x").ok());
    EXPECT_EQ(Set(u"SOFTWARE\\Extras", u"Bad", REG_DWORD, kData, 3), 41927u);
    EXPECT_EQ(LogText(), "RegDBCreateValue(2147483650,SOFTWARE\\Extras,Bad)\r\n");

    // No heap.
    ClearLog();
    qx::win::sys::SetProcessHeapUnavailable(true);
    EXPECT_EQ(Set(u"SOFTWARE\\Extras", u"Level", REG_BINARY, kData, 3), 41982u);
    qx::win::sys::SetProcessHeapUnavailable(false);

    // No memory for the old value's bytes.
    ASSERT_TRUE(reg::SetString(kBase, u"Old", u"x").ok());
    qx::win::sys::FailHeapAllocAt(1);
    EXPECT_EQ(Set(u"SOFTWARE\\Extras", u"Old", REG_BINARY, kData, 3), 41980u);
    qx::win::sys::FailHeapAllocAt(0);
    EXPECT_EQ(reg::GetString(kBase, u"Old"), u"x");
    EXPECT_EQ(LogText(), "");

    // A log that cannot be written: nothing is made before the first record.
    CloseHandle(module_.logFile);
    module_.logFile = CreateFileW(u"C:\\pkg\\kw.ntr", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_EQ(Set(u"SOFTWARE\\New\\Deep", u"v", REG_BINARY, kData, 3), 41988u);
    EXPECT_FALSE(KeyExists(u"SOFTWARE\\New"));
    EXPECT_EQ(Set(u"SOFTWARE\\Extras", u"Other", REG_BINARY, kData, 3), 41988u);
    EXPECT_EQ(reg::GetString(kBase, u"Other"), u"x") << "set without its record";
    module_.logFile = INVALID_HANDLE_VALUE;
    host_.module = nullptr;
    EXPECT_EQ(Set(u"SOFTWARE\\Extras", u"Other", REG_BINARY, kData, 3), 41988u) << "no package log at all";
    EXPECT_EQ(RegDBSetKeyValue(HKEY_LOCAL_MACHINE, u"K", u"v", REG_BINARY, kData, 1, nullptr), 41982u);
}

TEST_F(RegistryCommand, AnExistingAncestorThatCannotBeOpenedGives41925) {
    HKEY bad = reinterpret_cast<HKEY>(std::uintptr_t{0x12345});
    EXPECT_EQ(RegDBSetKeyValue(bad, u"A\\B", u"v", REG_BINARY, kData, 1, &host_), 41925u);
    EXPECT_EQ(RegDBSetKeyValue(bad, u"A", u"v", REG_BINARY, kData, 1, &host_), 41982u)
        << "no ancestor: the key itself cannot be made";
    EXPECT_EQ(LogText(), "");
}

// The uninstall's replay of the records, newest first, brings the registry back.
TEST_F(RegistryCommand, TheUninstallReplayOfTheRecordsUndoesEveryChange) {
    ASSERT_TRUE(reg::SetString(u"HKLM\\A", u"Kept", u"old").ok());
    ASSERT_EQ(Set(u"A\\B\\C", u"v", REG_BINARY, kData, 3), 0u);
    const std::uint8_t text[] = {'n', 0, 'e', 0, 'w', 0, 0, 0};
    ASSERT_EQ(Set(u"A", u"Kept", REG_SZ, text, 8), 0u);
    ASSERT_EQ(Set(u"A", u"Added", REG_BINARY, kData, 2), 0u);
    const std::string log = LogText();
    std::vector<std::u16string> lines;
    for (size_t at = 0; at < log.size();) {
        size_t end = log.find("\r\n", at);
        lines.push_back(qx::text::FromUtf8(log.substr(at, end - at)));
        at = end + 2;
    }
    int notAll = 0, reboot = 0;
    for (auto it = lines.rbegin(); it != lines.rend(); ++it)
        ReplayUninstallLog(it->c_str(), INVALID_HANDLE_VALUE, &notAll, &reboot, u"5.1", GetProcessHeap());
    EXPECT_EQ(notAll, 0);
    EXPECT_FALSE(KeyExists(u"A\\B"));
    EXPECT_EQ(reg::GetString(u"HKLM\\A", u"Kept"), u"old");
    EXPECT_FALSE(reg::GetRaw(u"HKLM\\A", u"Added"));
}

}  // namespace
