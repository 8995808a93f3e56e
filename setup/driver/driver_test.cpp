#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/dmi/dmi_fake.h"
#include "platform/text/text.h"
#include "platform/ui/backend.h"
#include "platform/ui/scripted_backend.h"
#include "platform/win/registry.h"
#include "setup/driver/install_plan.h"
#include "setup/driver/setup_session.h"
#include "setup/driver/setupcore.h"
#include "setup/framework/setup_utils.h"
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

TEST(ResponseFile, AnswersGroupedByProductWithoutCase) {
    auto answers = ParseResponseText(
        "CheckPoint(9)\n[PEP: KW1]\r\nExecute(C:\\x.exe,,1,0,0)\r\n\nbad\x07line\n[pep: "
        "other]\nCheckPoint(2)\n"
        "[PEP: kw1]\nUnInstShutDown()\n[]\nnameless\n");
    ASSERT_EQ(answers.size(), 3u);
    std::vector<std::u16string> kw1 = {u"Execute(C:\\x.exe,,1,0,0)", u"UnInstShutDown()"};
    EXPECT_EQ(answers[u"pep: kw1"], kw1);
    EXPECT_EQ(answers[u"pep: other"], std::vector<std::u16string>{u"CheckPoint(2)"});
    EXPECT_EQ(answers[u""], std::vector<std::u16string>{u"nameless"});
    EXPECT_TRUE(ParseResponseText("").empty());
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
    // A command's silent message line is masked the same way.
    {
        SetupSession session(2);
        ShowSetupMessage(u"Login with S3cretPw failed", nullptr, 0, nullptr, nullptr, session.log());
    }
    std::string lines = Utf16(SetupLogBytes());
    EXPECT_NE(lines.find("\n |SETUPCORE.DLL|  Login with ******** failed\r\n"), std::string::npos) << lines;
    EXPECT_EQ(lines.find("S3cretPw"), std::string::npos);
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

// A package folder with its catalog: one PEP per name ("PEP: " + upper-case
// name, version 5.1), each with its MIF file and readme.
void MakeMedia(const stdfs::path& dir, const std::vector<std::string>& names,
               const std::string& script = "") {
    std::u16string catalog;
    for (const std::string& name : names) {
        std::string product = "PEP: " + name;
        for (char& c : product) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        stdfs::create_directories(dir / name);
        stdfs::copy_file(QX_TEST_PACKAGE, dir / name / "libqx_test_package.so",
                         stdfs::copy_options::overwrite_existing);
        std::ofstream(dir / name / "package.script")
            << "mif p.mif\nlog kw" << name << "\npatch 5.1\ntype 1\nbackup 1\n"
            << script;
        std::ofstream(dir / name / "readme.txt") << name << "\n";
        std::ofstream(dir / name / "p.mif")
            << "Start Component\n Name = \"" << product << "\"\n Start Group\n Name = \"ComponentID\"\n"
            << " Start Attribute Name = \"Manufacturer\" Value = \"Dravik\" End Attribute\n"
            << " Start Attribute Name = \"Product\" Value = \"" << product << "\" End Attribute\n"
            << " Start Attribute Name = \"Version\" Value = \"5.1\" End Attribute\n End Group\nEnd "
               "Component\n";
        catalog += FromUtf8(name) + u"\\qx_test_package.dll\r\n";
    }
    std::ofstream(dir / "catalog.vrq", std::ios::binary)
        .write(reinterpret_cast<const char*>(catalog.data()),
               static_cast<std::streamsize>(catalog.size() * 2));
}

void MakeInventory(const stdfs::path& root) {
    stdfs::create_directories(root / "db");
    std::string make =
        "sqlite3 '" + (root / "db/inventory.db").string() + "' < '" QX_SOURCE_DIR "/data/db/inventory.sql'";
    ASSERT_EQ(std::system(make.c_str()), 0);
}

// The rebuild of the PEP records stops at its first failure and says so
// (1510); the run itself has succeeded and the old key is gone.
TEST_F(Driver, AFailedRebuildOfThePepRecordsIsReported) {
    MakeInventory(root_.path());
    MakeMedia(root_.path() / "drive_c/media", {"fix"});
    constexpr char16_t kPepVersion[] = u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Dravik\\Setup\\QVServer\\PEPVersion";
    ASSERT_TRUE(qx::reg::SetString(kPepVersion, u"OLD", u"1.0").ok());
    qx::dmi::testing::ForceResult(15, 41938, 0, u"");
    std::vector<char16_t> commands(kUninstallCommandsCapacity, 0);
    int ok = InstallPEPs(2, u"C:\\media", commands.data());
    qx::dmi::testing::ClearForcedResults();
    std::string log = Utf16(SetupLogBytes());
    EXPECT_EQ(ok, 1) << log;
    EXPECT_NE(log.find("\n |SETUPCORE DLL|  Error in saving PEP information into registry\r\n"),
              std::string::npos)
        << log;
    EXPECT_FALSE(qx::reg::GetString(kPepVersion, u"OLD"));
    EXPECT_TRUE(stdfs::exists(root_.path() / "drive_c/Quorvane/kwfix5.1.ntp"));
}

// The commands go after what the caller's buffer holds, each with ";"; one
// that would pass the buffer's capacity is left out, with a log line.
TEST_F(Driver, UninstallCommandsAreAppendedWithinTheBuffersCapacity) {
    MakeInventory(root_.path());
    // The installed product the PEPs patch: its log and identity-only library.
    stdfs::copy_file(QX_SERVER_PACKAGE, root_.path() / "drive_c/Quorvane/libkwserver.so");
    std::ofstream(root_.path() / "drive_c/Quorvane/kwserver.mif")
        << "Start Component\n Name = \"Quorvane Server\"\n Start Group\n Name = \"ComponentID\"\n"
           " Start Attribute Name = \"Manufacturer\" Value = \"Dravik\" End Attribute\n"
           " Start Attribute Name = \"Product\" Value = \"Quorvane Server\" End Attribute\n"
           " Start Attribute Name = \"Version\" Value = \"05.00.41\" End Attribute\n End Group\nEnd "
           "Component\n";
    std::u16string header = u"\uFEFFLast Operation:0";
    header.resize(48, u' ');
    std::u16string ntr =
        header +
        u"\r\nOperation Begin\r\n05.00.41\r\nDravik\r\nQuorvane Server\r\nPatch "
        u"Type:N/ALast Operation Time:Dec 07, 26    10:00:00\r\nkwserver.dll\r\nOperation End\r\n";
    std::ofstream(root_.path() / "drive_c/Quorvane/kw.ntr", std::ios::binary)
        .write(reinterpret_cast<const char*>(ntr.data()), static_cast<std::streamsize>(ntr.size() * 2));
    MakeMedia(root_.path() / "drive_c/one", {"fixa", "fixb"});
    std::vector<char16_t> commands(kUninstallCommandsCapacity + 4, u'#');
    commands[0] = 0;
    ASSERT_EQ(InstallPEPs(2, u"C:\\one", commands.data()), 1) << Utf16(SetupLogBytes());
    EXPECT_EQ(commands[0], 0);
    const std::u16string codes = u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Dravik\\Setup\\QVServer\\PEPProductCode\\";
    ASSERT_TRUE(qx::reg::SetString(codes + u"FIXA", u"FIXA", u"{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}").ok());
    ASSERT_TRUE(qx::reg::SetString(codes + u"FIXB", u"FIXB", u"{11111111-2222-3333-4444-555555555555}").ok());

    std::u16string a =
        u"MsiExec.exe /x {0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9} /norestart /qn /log "
        u"C:\\Quorvane\\FIXA_uninst.log REMOVE=ALL;";
    // The caller's text leaves room for the first command only.
    std::u16string prior(kUninstallCommandsCapacity - 1 - a.size() - 10, u'p');
    std::copy(prior.begin(), prior.end(), commands.begin());
    commands[prior.size()] = 0;
    MakeMedia(root_.path() / "drive_c/two", {"fixc"});
    ASSERT_EQ(InstallPEPs(2, u"C:\\two", commands.data()), 1) << Utf16(SetupLogBytes());
    EXPECT_EQ(std::u16string(commands.data()), prior + a);
    EXPECT_EQ(commands[kUninstallCommandsCapacity], u'#');
    std::string log = Utf16(SetupLogBytes());
    EXPECT_NE(log.find("The uninstall command \"MsiExec.exe /x {11111111-2222-3333-4444-555555555555}"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("does not fit the caller's buffer and is left out"), std::string::npos);
}

}  // namespace
