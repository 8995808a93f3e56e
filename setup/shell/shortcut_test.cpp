#include <gtest/gtest.h>

#include "platform/win/shell/shell_link.h"
#include "setup/shell/shell_test_support.h"
#include "setup/shell/shortcut.h"

namespace {

using namespace qx::setup::shell::testing;

class Shortcuts : public ShellFixture {
  protected:
    void SetUp() override {
        ShellFixture::SetUp();
        SeedShellFolders();
    }
    TarnLinkData Link(std::uint32_t mask) const {
        TarnLinkData link{};
        link.pszPathname = u"C:\\Quorvane\\bin\\admin.exe";
        link.dwMask = mask;
        link.pszDescription = u"Administers the server";
        link.pszArguments = u"-s \"two words\"";
        link.pszIconPath = u"C:\\Quorvane\\bin\\admin.ico";
        link.nIconIndex = 3;
        link.pszWorkingDirectory = u"C:\\Quorvane";
        link.nShowCommand = 7;
        link.wHotKey = 0x0641;
        return link;
    }
    TarnStatus Create(const char16_t* file, const TarnLinkData& link, int entry, const char16_t* group) {
        text_ = CTarnText();
        value_ = 0;
        return KWCreateShortcut(file, &link, entry, CTarnText(group), &text_, &value_, &host_);
    }
    CTarnText text_;
    std::uint32_t value_ = 0;
};

TEST_F(Shortcuts, ThePlacesOfALinkAndTheirRecords) {
    const std::string users = "C:\\Documents and Settings\\All Users\\";
    struct Case {
        const char* name;
        int entry;
        const char16_t *group, *file;
        std::string path;  // Windows path saved and recorded
    } cases[] = {
        {"programs with a group made on the way", 2, u"Tools", u"Admin.lnk",
         users + "Start Menu\\Programs\\Tools\\Admin.lnk"},
        {"desktop without a group", 1, u"", u"Admin.lnk", users + "Desktop\\Admin.lnk"},
        {"start menu, sub-folders in the name", 3, u"Q", u"Sub\\Deeper\\Admin.lnk",
         users + "Start Menu\\Q\\Sub\\Deeper\\Admin.lnk"},
        {"startup", 4, u"", u"Admin.lnk", users + "Start Menu\\Programs\\Startup\\Admin.lnk"},
        {"the group text is the folder", 0, u"C:\\Apps\\Links", u"Run.lnk", "C:\\Apps\\Links\\Run.lnk"},
        {"upper-case suffix", 0, u"C:\\Apps", u"RUN.LNK", "C:\\Apps\\RUN.LNK"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClearLog();
        ASSERT_EQ(Create(c.file, Link(kLinkAllOptions), c.entry, c.group), 0u)
            << qx::text::ToUtf8(text_.c_str());
        EXPECT_EQ(LogText(), "KWCreateShortcut(" + c.path + ")\r\n");
        std::string linux_path;
        ASSERT_EQ(qx::win::fs::MapPath(qx::text::FromUtf8(c.path), &linux_path), 0u);
        EXPECT_TRUE(stdfs::is_regular_file(linux_path));
        std::string out;
        EXPECT_EQ(ValidateDesktopFile(linux_path, &out), 0) << out;
        EXPECT_EQ(out, "");
    }
}

TEST_F(Shortcuts, TheOptionsMaskChoosesTheFieldsWritten) {
    struct Case {
        const char* name;
        std::uint32_t mask;
        std::vector<std::string> present, absent;
    } cases[] = {
        {"every field",
         kLinkAllOptions,
         {"Exec=\"C:\\\\\\\\Quorvane\\\\\\\\bin\\\\\\\\admin.exe\" -s \"two words\"\n",
          "Comment=Administers the server\n", "Icon=C:\\\\Quorvane\\\\bin\\\\admin.ico\n",
          "X-Quorvane-IconIndex=3\n", "Path=", "X-Quorvane-WorkingDirectory=C:\\\\Quorvane\n",
          "X-Quorvane-ShowCommand=7\n", "X-Quorvane-HotKey=1601\n", "Name=Admin\n",
          "X-Quorvane-Target=C:\\\\Quorvane\\\\bin\\\\admin.exe\n"},
         {}},
        {"description and icon only: the arguments are ignored",
         0x05,
         {"Comment=", "Icon=", "Exec=\"C:\\\\\\\\Quorvane\\\\\\\\bin\\\\\\\\admin.exe\"\n"},
         {"two words", "Path=", "ShowCommand", "HotKey", "X-Quorvane-Arguments"}},
        {"nothing but the target", 0, {"Exec="}, {"Comment=", "Icon=", "Path=", "ShowCommand", "HotKey"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(Create(u"Admin.lnk", Link(c.mask), 0, u"C:\\Apps"), 0u);
        const std::string text = ReadBytes(c_ / "Apps/Admin.lnk");
        for (const auto& p : c.present) EXPECT_NE(text.find(p), std::string::npos) << p << "\n" << text;
        for (const auto& a : c.absent) EXPECT_EQ(text.find(a), std::string::npos) << a << "\n" << text;
        std::string out;
        EXPECT_EQ(ValidateDesktopFile(c_ / "Apps/Admin.lnk", &out), 0) << out;
    }
}

TEST_F(Shortcuts, RefusalsAndFailuresRecordNothing) {
    std::string long_target(300, 'a');
    const std::u16string long_target16 = u"C:\\" + qx::text::FromUtf8(long_target);
    TarnLinkData empty_target = Link(0);
    empty_target.pszPathname = u"";
    TarnLinkData too_long = Link(0);
    too_long.pszPathname = long_target16.c_str();
    std::ofstream(c_ / "plainfile") << "x";
    struct Case {
        const char* name;
        const char16_t *file, *group;
        int entry;
        TarnLinkData link;
        TarnStatus want;
        const char* text;
    } cases[] = {
        {"another suffix", u"Admin.txt", u"C:\\Apps", 0, Link(0), 41981,
         "CreateLinkPath(), Link file name does not end in .lnk"},
        {"an unknown place", u"Admin.lnk", u"", 5, Link(0), 41981,
         "GetLinkPath(), Unknown predefined link location specified."},
        {"a comma in the link path", u"A,B.lnk", u"C:\\Apps", 0, Link(0), 41981,
         "CreateLinkPath(), Link path holds a line break, \",\" or \")\"."},
        {"a parenthesis in the group", u"Admin.lnk", u"Tools (old)", 2, Link(0), 41981,
         "CreateLinkPath(), Link path holds a line break, \",\" or \")\"."},
        {"an empty target", u"Admin.lnk", u"C:\\Apps", 0, empty_target, 41982,
         "CreateShortcut(), SetPath() failed"},
        {"a target too long", u"Admin.lnk", u"C:\\Apps", 0, too_long, 41982,
         "CreateShortcut(), SetPath() failed"},
        {"the save fails: a file where the folder should be", u"Admin.lnk", u"C:\\plainfile\\sub", 0, Link(0),
         41982, "CreateShortcut(), Save() failed"},
        {"the save fails: an unmapped drive", u"Admin.lnk", u"Q:\\Links", 0, Link(0), 41982,
         "CreateShortcut(), Save() failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClearLog();
        EXPECT_EQ(Create(c.file, c.link, c.entry, c.group), c.want);
        EXPECT_EQ(qx::text::ToUtf8(text_.c_str()), c.text);
        EXPECT_EQ(LogText(), "");
    }
    EXPECT_FALSE(stdfs::exists(c_ / "Apps/Admin.lnk"));
    std::u16string text;
    EXPECT_EQ(CreateLinkPath(u"Admin.lnk", &text), 41981u);
    EXPECT_EQ(text, u"CreateLinkPath(), Invalid path.");
    // A trailing blank after the suffix passes the check.
    EXPECT_EQ(Create(u"Admin.lnk ", Link(0), 0, u"C:\\Apps"), 0u);
}

TEST_F(Shortcuts, AMissingShellFolderValueGivesTheValueNameAndTheSystemCode) {
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE,
                            u"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders", 0,
                            KEY_ALL_ACCESS, &key),
              ERROR_SUCCESS);
    ASSERT_EQ(RegDeleteValueW(key, u"Common Programs"), ERROR_SUCCESS);
    RegCloseKey(key);
    EXPECT_EQ(Create(u"Admin.lnk", Link(0), 2, u"Tools"), 41982u);
    EXPECT_EQ(qx::text::ToUtf8(text_.c_str()), "GetLinkPath(), ReqQueryValueEx(Common Programs) failed.");
    EXPECT_EQ(value_, static_cast<std::uint32_t>(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(LogText(), "");
}

class FailingApi : public qx::win::shell::ShellLinkApi {
  public:
    HRESULT Initialize() override { return step == 1 ? E_FAIL : S_OK; }
    void Uninitialize() override { ++uninitialised; }
    HRESULT CreateLink(std::unique_ptr<qx::win::shell::ShellLink>* out) override {
        if (step == 2) return static_cast<HRESULT>(0x80040154);  // class not registered
        return ShellLinkApi::CreateLink(out);
    }
    HRESULT QueryPersist(qx::win::shell::ShellLink&) override { return step == 3 ? E_NOINTERFACE : S_OK; }
    int step = 0, uninitialised = 0;
};

TEST_F(Shortcuts, EachShellStepThatFailsHasItsTextAndCode) {
    FailingApi api;
    qx::win::shell::SetShellLinkApiForTest(&api);
    struct Case {
        int step;
        const char* text;
        std::uint32_t value;
    } cases[] = {
        {1, "CreateShortcut(), CoInitialize() failed", static_cast<std::uint32_t>(E_FAIL)},
        {2, "CreateShortcut(), CoCreateInstance() failed", 0x80040154u},
        {3, "CreateShortcut(), QueryInterface() failed", static_cast<std::uint32_t>(E_NOINTERFACE)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step);
        api.step = c.step;
        EXPECT_EQ(Create(u"Admin.lnk", Link(0), 0, u"C:\\Apps"), 41982u);
        EXPECT_EQ(qx::text::ToUtf8(text_.c_str()), c.text);
        EXPECT_EQ(value_, c.value);
    }
    EXPECT_EQ(api.uninitialised, 2);  // every started COM is ended
    EXPECT_EQ(LogText(), "");
    EXPECT_FALSE(stdfs::exists(c_ / "Apps"));
    qx::win::shell::SetShellLinkApiForTest(nullptr);
}

TEST_F(Shortcuts, AnUnwritableLogGives41988) {
    CloseHandle(module_.logFile);
    module_.logFile = INVALID_HANDLE_VALUE;
    EXPECT_EQ(Create(u"Admin.lnk", Link(0), 0, u"C:\\Apps"), 41988u);
}

}  // namespace
