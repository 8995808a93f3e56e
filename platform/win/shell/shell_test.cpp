#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/text/text.h"
#include "platform/win/fs/drive_map.h"
#include "platform/win/shell/desktop_entry.h"
#include "platform/win/shell/progman.h"
#include "platform/win/shell/shell_link.h"
#include "platform/win/win_types.h"
#include "tests/support/temp_root.h"

namespace {

using namespace qx::win::shell;

TEST(ProgmanCommand, ParsesNameAndFields) {
    struct Case {
        const char16_t* text;
        bool ok;
        const char16_t* name;
        std::vector<std::u16string> fields;
    } cases[] = {
        {u"[CreateGroup(Tools)]", true, u"CreateGroup", {u"Tools"}},
        {u"[AddItem(C:\\a.exe /x,A,C:\\a.ico,3)]",
         true,
         u"AddItem",
         {u"C:\\a.exe /x", u"A", u"C:\\a.ico", u"3"}},
        {u"[ShowGroup(Tools,0)]", true, u"ShowGroup", {u"Tools", u"0"}},
        {u"[CreateGroup()]", true, u"CreateGroup", {u""}},
        {u"[DeleteItem(A (old))]", false, u"", {}},
        {u"CreateGroup(Tools)", false, u"", {}},
        {u"[CreateGroup(Tools)", false, u"", {}},
        {u"[(Tools)]", false, u"", {}},
        {u"", false, u"", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(qx::text::ToUtf8(c.text));
        std::u16string name;
        std::vector<std::u16string> fields;
        EXPECT_EQ(ParseProgmanCommand(c.text, &name, &fields), c.ok);
        if (c.ok) {
            EXPECT_EQ(name, c.name);
            EXPECT_EQ(fields, c.fields);
        }
    }
}

TEST(DesktopEntry, ExecQuotesReservedCharactersAndDoublesPercent) {
    struct Case {
        const char16_t* line;
        const char* exec;  // before string escaping
    } cases[] = {
        {u"run", "run"},
        {u"C:\\bin\\run.exe /x", "\"C:\\\\bin\\\\run.exe\" /x"},
        {u"\"C:\\Program Files\\run.exe\" \"two words\"", "\"C:\\\\Program Files\\\\run.exe\" \"two words\""},
        {u"run 50% $HOME `id` a;b", "run 50%% \"\\$HOME\" \"\\`id\\`\" \"a;b\""},
        {u"run \"say \\\"hi\\\"\"", "run \"say \\\"hi\\\"\""},
        {u"   ", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(qx::text::ToUtf8(c.line));
        EXPECT_EQ(DesktopExec(CommandLineWords(c.line)), c.exec);
    }
    EXPECT_EQ(ArgumentWords(u"-a \"b c\""), (std::vector<std::u16string>{u"-a", u"b c"}));
    EXPECT_EQ(EscapeDesktopString("a\\b\nc\td\r"), "a\\\\b\\nc\\td\\r");
}

TEST(ShellLink, TheTargetIsCheckedAndTheSaveReportsItsError) {
    qx::testing::TempRoot root;
    std::filesystem::create_directories(root.path() / "drive_c" / "Links");
    ShellLink link;
    EXPECT_EQ(link.Save(u"C:\\Links\\a.lnk", true), E_INVALIDARG);  // no target yet
    EXPECT_EQ(link.SetPath(u""), E_INVALIDARG);
    EXPECT_EQ(link.SetPath(u"C:\\a\nb"), E_INVALIDARG);
    EXPECT_EQ(link.SetPath(std::u16string(MAX_PATH, u'a')), E_INVALIDARG);
    ASSERT_EQ(link.SetPath(u"C:\\bin\\run.exe"), S_OK);
    EXPECT_EQ(link.SetDescription(u"two\nlines"), S_OK);
    ASSERT_EQ(link.Save(u"C:\\Links\\a.lnk", true), S_OK);
    std::ifstream in(root.path() / "drive_c" / "Links" / "a.lnk");
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find("Comment=two\\nlines\n"), std::string::npos) << text.str();
    EXPECT_NE(text.str().find("Name=a\n"), std::string::npos);
    EXPECT_EQ(link.Save(u"C:\\Missing\\a.lnk", true), HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND));
    EXPECT_EQ(link.Save(u"Q:\\a.lnk", true), HRESULT_FROM_WIN32(ERROR_INVALID_DRIVE));
    // Nothing half-written is left behind.
    for (const auto& e : std::filesystem::directory_iterator(root.path() / "drive_c" / "Links"))
        EXPECT_EQ(e.path().filename(), "a.lnk");
}

}  // namespace
