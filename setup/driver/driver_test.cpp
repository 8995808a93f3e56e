#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/text/text.h"
#include "platform/ui/backend.h"
#include "platform/ui/scripted_backend.h"
#include "setup/driver/install_plan.h"
#include "setup/driver/setupcore.h"
#include "tests/support/temp_root.h"

namespace {

namespace stdfs = std::filesystem;
using qx::text::FromUtf8;
using qx::text::ToUtf8;

std::string Bytes(const stdfs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string Utf16(const std::string& bytes) {
    std::u16string text(bytes.size() / 2, u'\0');
    for (size_t i = 0; i < text.size(); ++i)
        text[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                        (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
    return ToUtf8(text);
}

TEST(CommandForms, PepIdsAndProductCodes) {
    struct Case {
        const char16_t* text;
        bool id, code;
    } cases[] = {
        {u"KW731846G052S", true, false},
        {u"fix_1.2-a", true, false},
        {u"", false, false},
        {u"A B", false, false},
        {u"A;rm", false, false},
        {u"..\\x", false, false},
        {u"A\"", false, false},
        {u"{12345678-9ABC-DEF0-1234-56789ABCDEF0}", false, true},
        {u"{12345678-9abc-def0-1234-56789abcdef0}", false, true},
        {u"{12345678-9ABC-DEF0-1234-56789ABCDEF}", false, false},
        {u"{12345678-9ABC-DEF0-1234-56789ABCDEF0", false, false},
        {u"12345678-9ABC-DEF0-1234-56789ABCDEF01", true, false},
        {u"{12345678-9ABC-DEF0-1234-56789ABCDEG0}", false, false},
        {u"{12345678-9ABC-DEF0-1234-56789ABCDE} /q", false, false},
        {u"{1234567-89ABC-DEF0-1234-56789ABCDEF0}", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(ToUtf8(c.text));
        EXPECT_EQ(IsPepId(c.text), c.id);
        EXPECT_EQ(IsProductCode(c.text), c.code);
    }
}

class Driver : public ::testing::Test {
  protected:
    void SetUp() override {
        stdfs::create_directories(root_.path() / "drive_c/Quorvane");
        stdfs::create_directories(root_.path() / "etc/setup");
        qx::ui::SetBackendForTest(&ui_);
    }
    void TearDown() override {
        qx::ui::SetBackendForTest(nullptr);
        for (pid_t kid : kids_) {
            kill(kid, SIGKILL);
            waitpid(kid, nullptr, 0);
        }
    }
    // Starts a stand-in tool: a copy of sleep under "name", seen by its name.
    void StartTool(const std::string& name) {
        stdfs::path tool = root_.path() / name;
        stdfs::copy_file("/bin/sleep", tool, stdfs::copy_options::overwrite_existing);
        pid_t kid = fork();
        if (kid == 0) {
            execl(tool.c_str(), name.c_str(), "30", static_cast<char*>(nullptr));
            _exit(127);
        }
        kids_.push_back(kid);
        for (int i = 0; i < 300; ++i) {
            std::ifstream comm("/proc/" + std::to_string(kid) + "/comm");
            std::string seen;
            std::getline(comm, seen);
            if (seen == name.substr(0, 15)) return;
            usleep(10000);
        }
        ADD_FAILURE() << name << " did not start";
    }
    void Tools(const std::string& table) {
        std::ofstream(root_.path() / "etc/setup/maintenance_tools") << table;
    }
    std::string SetupLogBytes() const { return Bytes(root_.path() / "drive_c/Quorvane/setupcore.log"); }
    std::string InstallerLog() const { return Bytes(root_.path() / "log/installer.log"); }

    qx::testing::TempRoot root_;
    qx::ui::ScriptedBackend ui_;
    std::vector<pid_t> kids_;
};

TEST_F(Driver, PrecheckNamesEveryRunningToolWithASemicolon) {
    Tools(
        "# test table\nqxdiagt.exe\tDiagnostics Utility\nqxidle.exe\tIdle Tool\nqxtracet.exe\tTrace "
        "Utility\n");
    std::vector<char16_t> buffer(kRunningToolsCapacity, u'?');
    EXPECT_EQ(InstallPrecheck(2, buffer.data()), 0);
    StartTool("qxdiagt");
    StartTool("qxtracet");
    EXPECT_EQ(InstallPrecheck(2, buffer.data()), 41982);
    EXPECT_EQ(ToUtf8(buffer.data()), "Diagnostics Utility;Trace Utility;");
    std::string log = Utf16(SetupLogBytes());
    EXPECT_NE(
        log.find("\n |SETUPCORE DLL|  The following tools are running, please close them first: Diagnostics "
                 "Utility;Trace Utility;\r\n"),
        std::string::npos)
        << log;
    EXPECT_TRUE(ui_.shown().empty());  // silent: log only
}

// setupcore.log: created anew and owner-only, UTF-16LE without a byte-order
// mark, each line mirrored into the installer's log; a password of the
// account table never appears in either.
TEST_F(Driver, TheSetupLogIsOwnerOnlyUtf16MaskedAndMirrored) {
    std::ofstream(root_.path() / "etc/setup/accounts") << "# login\tuser\tpassword\nsetup\tqxdba\tS3cretPw\n";
    stdfs::permissions(root_.path() / "etc/setup/accounts",
                       stdfs::perms::owner_read | stdfs::perms::owner_write);
    std::ofstream(root_.path() / "drive_c/Quorvane/setupcore.log") << "old text of another run";
    stdfs::permissions(root_.path() / "drive_c/Quorvane/setupcore.log", stdfs::perms(0644));
    Tools("qxpwtool.exe\tTool S3cretPw\n");
    StartTool("qxpwtool");
    std::vector<char16_t> buffer(kRunningToolsCapacity, 0);
    EXPECT_EQ(InstallPrecheck(2, buffer.data()), 41982);

    struct stat st {};
    ASSERT_EQ(stat((root_.path() / "drive_c/Quorvane/setupcore.log").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::string bytes = SetupLogBytes();
    ASSERT_GE(bytes.size(), 2u);
    EXPECT_NE(bytes.substr(0, 2), std::string("\xFF\xFE"));
    std::string log = Utf16(bytes);
    EXPECT_EQ(log.find("old text"), std::string::npos);
    EXPECT_EQ(log.find("S3cretPw"), std::string::npos);
    EXPECT_NE(log.find("Tool ********;"), std::string::npos) << log;
    std::string mirror = InstallerLog();
    EXPECT_EQ(mirror.find("S3cretPw"), std::string::npos);
    EXPECT_NE(mirror.find("SETUPCORE DLL"), std::string::npos) << mirror;
    EXPECT_NE(mirror.find("Tool ********;"), std::string::npos) << mirror;
}

// What does not fit the caller's buffer is left out whole, with a log line.
TEST_F(Driver, AToolNameBeyondTheBufferIsLeftOutAndLogged) {
    std::string huge(kRunningToolsCapacity, 'W');
    Tools("qxbiga.exe\tFirst\nqxbigb.exe\t" + huge + "\nqxbigc.exe\tThird\n");
    StartTool("qxbiga");
    StartTool("qxbigb");
    StartTool("qxbigc");
    std::vector<char16_t> buffer(kRunningToolsCapacity + 8, u'#');
    EXPECT_EQ(InstallPrecheck(2, buffer.data()), 41982);
    EXPECT_EQ(ToUtf8(buffer.data()), "First;Third;");
    EXPECT_EQ(buffer[kRunningToolsCapacity], u'#');  // nothing past the capacity
    EXPECT_NE(Utf16(SetupLogBytes()).find("does not fit the caller's buffer and is left out"),
              std::string::npos);
}

TEST_F(Driver, FailuresAreLoggedSilentlyAndShownAboveModeThree) {
    std::vector<char16_t> commands(kUninstallCommandsCapacity, 0);
    EXPECT_EQ(InstallPEPs(2, u"C:\\nowhere", commands.data()), 0);
    EXPECT_TRUE(ui_.shown().empty());
    std::string log = Utf16(SetupLogBytes());
    EXPECT_NE(log.find("InstallPEPs started"), std::string::npos);
    EXPECT_NE(log.find("setup detected the silent or passive mode"), std::string::npos);
    EXPECT_NE(log.find("Setup is not able to read file"), std::string::npos) << log;

    // The installer's wizard window alone changes only the mode line.
    {
        qx::ui::CWnd wizard;
        wizard.SetWindowTextW(u"Quorvane Manager/Reporter - InstallShield Wizard");
        EXPECT_EQ(InstallPEPs(3, u"C:\\nowhere", commands.data()), 0);
        EXPECT_TRUE(ui_.shown().empty());
        EXPECT_NE(Utf16(SetupLogBytes()).find("setup detected the interactive mode"), std::string::npos);
    }

    ui_.AnswerBox(IDOK);
    EXPECT_EQ(InstallPEPs(4, u"C:\\nowhere", commands.data()), 0);
    ASSERT_EQ(ui_.shown().size(), 1u);
    EXPECT_EQ(ToUtf8(ui_.shown()[0].caption), "Selbo System Operations");
    EXPECT_EQ(ui_.shown()[0].box_type & 0xF0, 0x30u);  // the exclamation icon
    EXPECT_NE(Utf16(SetupLogBytes()).find("setup detected the interactive mode"), std::string::npos);
    EXPECT_EQ(commands[0], 0);
}

}  // namespace
