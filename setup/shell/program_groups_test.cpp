#include <gtest/gtest.h>

#include "platform/win/shell/progman.h"
#include "setup/shell/program_groups.h"
#include "setup/shell/shell_test_support.h"

namespace {

using namespace qx::setup::shell::testing;
using qx::win::shell::RecordingProgman;

class ProgramGroups : public ShellFixture {
  protected:
    void SetUp() override {
        ShellFixture::SetUp();
        qx::win::shell::SetProgmanForTest(&fake_);
    }
    void TearDown() override {
        qx::win::shell::SetProgmanForTest(nullptr);
        ShellFixture::TearDown();
    }
    RecordingProgman fake_;
};

TEST_F(ProgramGroups, AddPMGroupCasesAndTheirRecords) {
    struct Case {
        const char* name;
        const char16_t* group;
        std::vector<std::u16string> existing;
        bool refuse_connect, no_data;
        int fail_command;
        TarnStatus want;
        std::vector<std::u16string> commands;
        const char* record;
    } cases[] = {
        {"a new group is made, shown and recorded",
         u"Tools",
         {},
         false,
         false,
         0,
         0,
         {u"[CreateGroup(Tools)]", u"[ShowGroup(Tools,0)]"},
         "AddPMGroup(Tools)\r\n"},
        {"a group that exists (other case) is left alone",
         u"Tools",
         {u"Other", u"TOOLS"},
         false,
         false,
         0,
         0,
         {},
         ""},
        {"no conversation for the list", u"Tools", {}, true, false, 0, 41909, {}, ""},
        {"no list data", u"Tools", {}, false, true, 0, 41982, {}, ""},
        {"the create command fails", u"Tools", {}, false, false, 1, 41982, {u"[CreateGroup(Tools)]"}, ""},
        {"null name", nullptr, {}, false, false, 0, 41981, {}, ""},
        {"line break", u"To\nols", {}, false, false, 0, 41981, {}, ""},
        {"comma would split the record", u"Tools,Other", {}, false, false, 0, 41981, {}, ""},
        {"parenthesis would end the record", u"Tools)", {}, false, false, 0, 41981, {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClearLog();
        fake_ = RecordingProgman();
        fake_.groups = c.existing;
        fake_.refuse_connect = c.refuse_connect;
        fake_.no_group_data = c.no_data;
        fake_.fail_command = c.fail_command;
        EXPECT_EQ(AddPMGroup(c.group, &host_), c.want);
        EXPECT_EQ(fake_.commands, c.commands);
        EXPECT_EQ(LogText(), c.record);
    }
}

TEST_F(ProgramGroups, AddPMItemCasesAndTheirRecords) {
    struct Case {
        const char* name;
        const char16_t *group, *line, *item, *icon;
        std::uint16_t index;
        int fail_command;
        TarnStatus want;
        std::vector<std::u16string> commands;
        const char* record;
    } cases[] = {
        {"no icon: two-field item, empty icon field",
         u"Tools",
         u"C:\\bin\\admin.exe /x",
         u"Admin",
         nullptr,
         7,
         0,
         0,
         {u"[CreateGroup(Tools)]", u"[DeleteItem(Admin)]", u"[AddItem(C:\\bin\\admin.exe /x,Admin)]",
          u"[ShowGroup(Tools,0)]"},
         "AddPMItem(Tools,C:\\bin\\admin.exe /x,Admin,,7)\r\n"},
        {"an empty icon counts as none",
         u"Tools",
         u"C:\\bin\\a.exe",
         u"A",
         u"",
         0,
         0,
         0,
         {u"[CreateGroup(Tools)]", u"[DeleteItem(A)]", u"[AddItem(C:\\bin\\a.exe,A)]",
          u"[ShowGroup(Tools,0)]"},
         "AddPMItem(Tools,C:\\bin\\a.exe,A,,0)\r\n"},
        {"icon and index",
         u"tools",
         u"C:\\bin\\a.exe",
         u"A",
         u"C:\\bin\\a.ico",
         65535,
         0,
         0,
         {u"[CreateGroup(tools)]", u"[DeleteItem(A)]", u"[AddItem(C:\\bin\\a.exe,A,C:\\bin\\a.ico,65535)]",
          u"[ShowGroup(tools,0)]"},
         "AddPMItem(tools,C:\\bin\\a.exe,A,C:\\bin\\a.ico,65535)\r\n"},
        {"a failed delete of the old item is no failure",
         u"Tools",
         u"C:\\a",
         u"A",
         nullptr,
         0,
         2,
         0,
         {u"[CreateGroup(Tools)]", u"[DeleteItem(A)]", u"[AddItem(C:\\a,A)]", u"[ShowGroup(Tools,0)]"},
         "AddPMItem(Tools,C:\\a,A,,0)\r\n"},
        {"the add fails: nothing recorded",
         u"Tools",
         u"C:\\a",
         u"A",
         nullptr,
         0,
         3,
         41982,
         {u"[CreateGroup(Tools)]", u"[DeleteItem(A)]", u"[AddItem(C:\\a,A)]"},
         ""},
        {"a missing group is not made", u"Games", u"C:\\a", u"A", nullptr, 0, 0, 41936, {}, ""},
        {"comma in the command line", u"Tools", u"C:\\a.exe 1,2", u"A", nullptr, 0, 0, 41981, {}, ""},
        {"parenthesis in the item", u"Tools", u"C:\\a", u"A (old)", nullptr, 0, 0, 41981, {}, ""},
        {"parenthesis in the icon", u"Tools", u"C:\\a", u"A", u"C:\\a)", 0, 0, 41981, {}, ""},
        {"line break in the icon", u"Tools", u"C:\\a", u"A", u"C:\\a\r", 0, 0, 41981, {}, ""},
        {"null command line", u"Tools", nullptr, u"A", nullptr, 0, 0, 41981, {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClearLog();
        fake_ = RecordingProgman();
        fake_.groups = {u"Tools"};
        fake_.fail_command = c.fail_command;
        EXPECT_EQ(AddPMItem(c.group, c.line, c.item, c.icon, c.index, &host_), c.want);
        EXPECT_EQ(fake_.commands, c.commands);
        EXPECT_EQ(LogText(), c.record);
        EXPECT_EQ(fake_.groups, std::vector<std::u16string>{u"Tools"});
    }
}

TEST_F(ProgramGroups, AResumedRunAnswersFromTheExactRecordWithoutTheService) {
    struct Case {
        const char* name;
        std::u16string line;
        bool replayed;
    } cases[] = {
        {"the exact item record, other case", u"addpmitem(TOOLS,C:\\a,A,,0)", true},
        {"a line that only begins with it", u"AddPMItem(Tools,C:\\a,A,,0)x", false},
        {"another index", u"AddPMItem(Tools,C:\\a,A,,1)", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClearLog();
        fake_ = RecordingProgman();
        fake_.groups = {u"Tools"};
        module_.pending = std::make_unique<LogLineList>(LogLineList{u"CheckPoint(1)", c.line});
        EXPECT_EQ(AddPMItem(u"Tools", u"C:\\a", u"A", nullptr, 0, &host_), 0u);
        if (c.replayed) {
            EXPECT_EQ(fake_.connects, 0);
            EXPECT_EQ(LogText(), "CheckPoint(1)\r\n" + qx::text::ToUtf8(c.line) + "\r\n");
        } else {
            EXPECT_GT(fake_.connects, 0);
            EXPECT_EQ(LogText(), "AddPMItem(Tools,C:\\a,A,,0)\r\n");
        }
    }
    module_.pending = std::make_unique<LogLineList>(LogLineList{u"AddPMGroup(Tools)"});
    fake_ = RecordingProgman();
    ClearLog();
    EXPECT_EQ(AddPMGroup(u"tools", &host_), 0u);
    EXPECT_EQ(fake_.connects, 0);
    EXPECT_EQ(LogText(), "AddPMGroup(Tools)\r\n");
}

TEST_F(ProgramGroups, AnUnwritableLogGives41988AfterTheChange) {
    CloseHandle(module_.logFile);
    module_.logFile = INVALID_HANDLE_VALUE;
    EXPECT_EQ(AddPMGroup(u"Tools", &host_), 41988u);
    EXPECT_EQ(fake_.groups, std::vector<std::u16string>{u"Tools"});
    EXPECT_EQ(AddPMItem(u"Tools", u"C:\\a", u"A", nullptr, 0, &host_), 41988u);
}

TEST_F(ProgramGroups, TheGroupListIsMatchedByWholeLinesEndedByCrLf) {
    struct Case {
        const char* name;
        std::string list;
        int found;
    } cases[] = {
        {"first line", "Tools\r\nOther\r\n", 1},
        {"case does not count", "TOOLS\r\n", 1},
        {"last line without CR LF", "Other\r\nTools", 0},
        {"a longer name is another group", "Tools2\r\n", 0},
        {"empty list", "", 0},
        {"a zero byte ends the list", std::string("Other\r\n\0Tools\r\n", 16), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake_.groups_answer_override = c.list.empty() ? std::string("\0", 1) : c.list;
        int found = -1;
        EXPECT_EQ(FindProgmanGroup(u"Tools\r\n", &found), 0u);
        EXPECT_EQ(found, c.found);
    }
    fake_.groups_answer_override = "\xff\xfe\r\n";  // not UTF-8: the conversion fails
    int found = -1;
    EXPECT_EQ(FindProgmanGroup(u"Tools\r\n", &found), 41982u);
}

TEST_F(ProgramGroups, TheRemovalRoutines) {
    fake_.groups = {u"Tools"};
    EXPECT_EQ(DeleteProgmanItem(u"tools", u"Admin"), 0u);
    EXPECT_EQ(fake_.commands, (std::vector<std::u16string>{u"[CreateGroup(tools)]", u"[DeleteItem(Admin)]",
                                                           u"[ShowGroup(tools,0)]"}));
    fake_.commands.clear();
    EXPECT_EQ(DeleteProgmanItem(u"Games", u"Admin"), 41936u);
    EXPECT_TRUE(fake_.commands.empty());
    fake_.fail_command = 2;
    EXPECT_EQ(DeleteProgmanItem(u"Tools", u"Admin"), 41982u);
    fake_.commands.clear();
    EXPECT_EQ(DeleteProgmanGroup(u"Tools"), 0u);
    EXPECT_EQ(fake_.commands, std::vector<std::u16string>{u"[DeleteGroup(Tools)]"});
    EXPECT_TRUE(fake_.groups.empty());
    EXPECT_EQ(DeleteProgmanGroup(u"Tools"), 41982u);  // gone already
    fake_.refuse_connect = true;
    EXPECT_EQ(DeleteProgmanItem(u"Tools", u"Admin"), 41909u);
    EXPECT_EQ(SendProgmanCommand(u"[DeleteGroup(Tools)]"), 41982u);
    EXPECT_EQ(DeleteProgmanGroup(u"A,B"), 41981u);
}

TEST(AnsiToWide, ConvertsIntoAHeapBlock) {
    char16_t* out = nullptr;
    ASSERT_EQ(AnsiToWide(GetProcessHeap(), &out, "Gr\xc3\xbcppe\r\n"), 0u);
    EXPECT_EQ(std::u16string(out), u"Gr\u00fcppe\r\n");
    HeapFree(GetProcessHeap(), 0, out);
    EXPECT_EQ(AnsiToWide(GetProcessHeap(), &out, nullptr), 41981u);
}

// The folder form: groups are folders under the programs folder, items
// desktop-entry files that desktop-file-validate accepts.
class FolderGroups : public ShellFixture {};

TEST_F(FolderGroups, GroupsAndItemsAreFoldersAndValidDesktopEntries) {
    // Without a programs folder no conversation opens.
    EXPECT_EQ(AddPMGroup(u"Tools", &host_), 41909u);
    SeedShellFolders();
    stdfs::create_directories(ProgramsFolder() / "Accessories");
    ASSERT_EQ(AddPMGroup(u"Quorvane Tools", &host_), 0u);
    EXPECT_TRUE(stdfs::is_directory(ProgramsFolder() / "Quorvane Tools"));
    EXPECT_EQ(AddPMGroup(u"accessories", &host_), 0u);  // exists: not recorded
    ASSERT_EQ(AddPMItem(u"quorvane tools", u"\"C:\\Program Files\\Q\\admin.exe\" /x 50%", u"Admin Tool",
                        u"C:\\Q\\admin.ico", 2, &host_),
              0u);
    ASSERT_EQ(AddPMItem(u"Quorvane Tools", u"C:\\Q\\run.exe", u"Run", nullptr, 0, &host_), 0u);
    EXPECT_EQ(LogText(),
              "AddPMGroup(Quorvane Tools)\r\n"
              "AddPMItem(quorvane tools,\"C:\\Program Files\\Q\\admin.exe\" /x 50%,Admin "
              "Tool,C:\\Q\\admin.ico,2)\r\n"
              "AddPMItem(Quorvane Tools,C:\\Q\\run.exe,Run,,0)\r\n");

    const stdfs::path admin = ProgramsFolder() / "Quorvane Tools" / "Admin Tool.desktop";
    const std::string text = ReadBytes(admin);
    EXPECT_NE(text.find("Name=Admin Tool\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Exec=\"C:\\\\\\\\Program Files\\\\\\\\Q\\\\\\\\admin.exe\" /x 50%%\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("Icon=C:\\\\Q\\\\admin.ico\n"), std::string::npos) << text;
    for (const auto& file : {admin, ProgramsFolder() / "Quorvane Tools" / "Run.desktop"}) {
        std::string out;
        EXPECT_EQ(ValidateDesktopFile(file, &out), 0) << file << "\n" << out;
        EXPECT_EQ(out, "") << file;
    }

    // The same item (in another case) replaces the file.
    ASSERT_EQ(AddPMItem(u"Quorvane Tools", u"C:\\Q\\run2.exe", u"run", nullptr, 0, &host_), 0u);
    EXPECT_FALSE(stdfs::exists(ProgramsFolder() / "Quorvane Tools" / "Run.desktop"));
    EXPECT_NE(ReadBytes(ProgramsFolder() / "Quorvane Tools" / "run.desktop").find("run2.exe"),
              std::string::npos);

    int found = 0;
    ASSERT_EQ(FindProgmanGroup(u"QUORVANE TOOLS\r\n", &found), 0u);
    EXPECT_EQ(found, 1);
    EXPECT_EQ(DeleteProgmanItem(u"Quorvane Tools", u"Run"), 0u);
    EXPECT_FALSE(stdfs::exists(ProgramsFolder() / "Quorvane Tools" / "run.desktop"));
    EXPECT_EQ(DeleteProgmanItem(u"Quorvane Tools", u"Run"), 41982u);
    EXPECT_EQ(DeleteProgmanGroup(u"quorvane tools"), 0u);
    EXPECT_FALSE(stdfs::exists(ProgramsFolder() / "Quorvane Tools"));
    EXPECT_TRUE(stdfs::is_directory(ProgramsFolder() / "Accessories"));
}

TEST_F(FolderGroups, AnOperatorsFileKeepsTheGroupAndNamesNeverLeaveTheFolder) {
    SeedShellFolders();
    ASSERT_EQ(AddPMGroup(u"Tools", &host_), 0u);
    ASSERT_EQ(AddPMItem(u"Tools", u"C:\\a.exe", u"A", nullptr, 0, &host_), 0u);
    std::ofstream(ProgramsFolder() / "Tools" / "notes.txt") << "mine";
    EXPECT_EQ(DeleteProgmanGroup(u"Tools"), 41982u);
    EXPECT_TRUE(stdfs::exists(ProgramsFolder() / "Tools" / "notes.txt"));
    EXPECT_FALSE(stdfs::exists(ProgramsFolder() / "Tools" / "A.desktop"));

    for (const char16_t* bad : {u"..", u".", u"..\\..\\Escaped", u"a/b", u""}) {
        SCOPED_TRACE(qx::text::ToUtf8(bad));
        EXPECT_EQ(AddPMGroup(bad, &host_), 41982u);
    }
    EXPECT_EQ(AddPMItem(u"Tools", u"C:\\a.exe", u"..\\..\\x", nullptr, 0, &host_), 41982u);
    EXPECT_FALSE(stdfs::exists(c_ / "Documents and Settings/All Users/Escaped"));
    EXPECT_FALSE(stdfs::exists(ProgramsFolder() / "x.desktop"));
}

}  // namespace
