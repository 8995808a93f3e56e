/*
 * Installs made-up packages in a temporary root, runs UninstallPackages over them and checks what
 * is left in the registry, the folders and the logs. The fixture writes a real site history log
 * for each package and loads a copy of a test library whose script decides what the hooks return.
 * Tests first set up the state an install would have left, then call AddInstalled with the lines
 * that describe it, then Run. Program Manager and the user interface are replaced by recorders for
 * the length of a test. The results are read back from the uninstall log, the setup log and the
 * package's trace file.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/text/text.h"
#include "platform/ui/backend.h"
#include "platform/ui/scripted_backend.h"
#include "platform/win/fs/files.h"
#include "platform/win/named_event.h"
#include "platform/win/registry.h"
#include "platform/win/shell/progman.h"
#include "platform/win/sys/system.h"
#include "setup/framework/site_log.h"
#include "setup/uninstall/uninstall.h"
#include "tests/support/temp_root.h"

namespace {

namespace stdfs = std::filesystem;
using qx::text::FromUtf8;
using qx::text::ToUtf8;

// The code under test sees this path, while the tests look at the same folder as drive_c/Quorvane
// in the temporary root.
constexpr char16_t kRoot[] = u"C:\\Quorvane\\";
// The shared-count key with its hive in front, as the qx::reg calls here take it.
constexpr char16_t kShared[] =
    u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\SharedDLLs";
// A key that is there before the install, so the undo has to restore its values rather than delete
// it.
constexpr char16_t kExisting[] = u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Dravik\\Existing";

// Joins two bytes to one character, low byte first, so "A" stored as 41 00 gives 0x0041. The casts
// to unsigned char keep bytes from 0x80 up from being sign-extended. An odd last byte is dropped,
// and a missing file gives an empty string.
std::string Utf16File(const stdfs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    std::string bytes = s.str();
    std::u16string text(bytes.size() / 2, u'\0');
    for (size_t i = 0; i < text.size(); ++i)
        text[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                        (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
    return ToUtf8(text);
}

std::string TextFile(const stdfs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Takes both LF and CR LF ends and drops empty lines, so the number of entries is the number of
// lines with content.
std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) out.push_back(line);
    }
    return out;
}

// The registry's keys and values as the sqlite3 shell dumps them (the
// AUTOINCREMENT counter left out: it never goes back).
std::string RegistryDump(const stdfs::path& root) {
    // Error output is sent into the same pipe, so a failing shell shows its reason in the test
    // message.
    std::string cmd = "sqlite3 '" + (root / "registry.db").string() + "' '.dump reg_keys reg_values' 2>&1";
    FILE* p = ::popen(cmd.c_str(), "r");
    std::string out;
    char buffer[4096];
    for (size_t n; p && (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;) out.append(buffer, n);
    // When the pipe could not be opened the status is -1, which does not count as a normal exit,
    // so the check below fails as it should.
    const int status = p ? ::pclose(p) : -1;
    // A missing shell or an unreadable file would make two dumps equal by
    // being equally empty: both are failures of the test, never a pass.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "sqlite3 failed: " << out;
    EXPECT_NE(out.find("CREATE TABLE reg_keys"), std::string::npos) << "no dump of the registry: " << out;
    EXPECT_NE(out.find("INSERT INTO reg_keys"), std::string::npos) << "an empty registry dump: " << out;
    std::string kept;
    for (const std::string& line : SplitLines(out))
        if (line.find("sqlite_sequence") == std::string::npos) kept += line + "\n";
    return kept;
}

// Holds one temporary installation per test. The list, the setup log handle, the skipped names and
// the reboot flag are members so that a test can look at them after Run.
class Uninstall : public ::testing::Test {
  protected:
    void SetUp() override {
        stdfs::create_directories(c_ / "Quorvane");
        // Program Manager commands are recorded instead of sent, and message boxes are answered
        // from a script, so no desktop is needed.
        qx::win::shell::SetProgmanForTest(&progman_);
        qx::ui::SetBackendForTest(&ui_);
    }
    void TearDown() override {
        // The records go first, and their modules with them, while the log, the recorders and the
        // temporary root still exist.
        list_.clear();
        if (setupLog_ != INVALID_HANDLE_VALUE) CloseHandle(setupLog_);
        qx::win::shell::SetProgmanForTest(nullptr);
        qx::ui::SetBackendForTest(nullptr);
    }
    // An installed PEP "name" whose site history log's last record holds
    // "lines" (in writing order), with its package library and "script".
    void AddInstalled(const std::string& name, const std::vector<std::string>& lines,
                      const std::string& script = "", const std::string& patchType = "TEMPORARY") {
        stdfs::path dir = c_ / "Quorvane" / "lib" / name;
        stdfs::create_directories(dir);
        // Each package gets its own copy of the library, with its script and trace beside it, so
        // that packages in one test do not share hooks or results.
        stdfs::copy_file(QX_TEST_PACKAGE, dir / "libqx_test_package.so",
                         stdfs::copy_options::overwrite_existing);
        // The first three script lines are the same for every package; the test's own lines, such
        // as hook results, follow them.
        std::ofstream(dir / "package.script") << "mif m.mif\nlog kw" << name << "\npatch 5.1\n" << script;
        std::u16string base = u"kw" + FromUtf8(name) + u"5.1";
        // For "fix1" this is C:\Quorvane\kwfix15.1.ntp: prefix, name and version run together. The
        // checks for .ntp, .ntb and .ntu files rely on this pattern.
        std::u16string logPath = std::u16string(kRoot) + base + u".ntp";
        HANDLE log = CreateFileW(logPath.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                 CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(log, INVALID_HANDLE_VALUE);
        OperationHeader h{u"5.1", u"Dravik",           u"PEP: " + FromUtf8(name),
                          u"5.1", FromUtf8(patchType), u"qx_test_package.dll"};
        ASSERT_EQ(WriteOperationBegin(log, h, nullptr), 1);
        for (const std::string& line : lines)
            ASSERT_EQ(WriteSiteLog((FromUtf8(line) + u"\r\n").c_str(), log), 1);
        // Adds the closing line that BuildUndoList keeps, which is why every replayed package has
        // one more outcome than the lines it was given.
        ASSERT_EQ(WriteOperationEnd(log), 1);
        auto module = std::make_unique<CInstalledTarnCodeModule>(kRoot, base.c_str(), logPath.c_str(),
                                                                 u"qx_test_package.dll", log);
        const char16_t *mif = nullptr, *installed = nullptr, *patch = nullptr, *type = nullptr;
        int packageType = 0, whole = 0;
        std::u16string lib = u"C:\\Quorvane\\lib\\" + FromUtf8(name) + u"\\qx_test_package.dll";
        // The module must be loaded before the run, because the hooks are taken from its package
        // object.
        ASSERT_EQ(module->LoadModule(lib.c_str(), &mif, &installed, &packageType, &patch, &type, &whole), 1);
        auto record = std::make_unique<CPackageEntry>();
        record->module = std::move(module);
        record->manufacturer = u"Dravik";
        record->productName = u"PEP: " + FromUtf8(name);
        // Manufacturer, product name and version must agree with PatchInfo below, as the uninstall
        // builds the key it deletes from these fields.
        record->version = u"5.1";
        record->patchVersion = u"5.1";
        record->patchType = FromUtf8(patchType);
        record->operation = kDmiUninstall;
        list_.push_back(std::move(record));
        // Its patch record and backup folder, which a whole uninstall removes.
        ASSERT_TRUE(qx::reg::SetString(PatchInfo(name), u"Patch Type", FromUtf8(patchType)).ok());
        stdfs::create_directories(c_ / "Quorvane/patch" / ("kw" + name + "5.1") / "saved");
    }
    // Repeats the key name that UninstallListedPackage puts together: manufacturer, product and
    // version, each between dollar signs.
    static std::u16string PatchInfo(const std::string& name) {
        return u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Dravik\\Setup\\Patch Info\\$Dravik$PEP: " + FromUtf8(name) +
               u"$5.1$";
    }
    // Runs without a parent window, so no progress window is made. deleteRecord is 0, so the patch
    // record goes only if the package did not back up its whole folder, and hooksCount is 1, so
    // failures of hooks and lines count.
    TarnStatus Run(int mode = 2) {
        // Starts a new setup log each time and overwrites the handle, so a test that runs twice
        // has to close the first one in between.
        setupLog_ = CreateFileW(u"C:\\Quorvane\\setupcore.log", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                                nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        return UninstallPackages(&list_, GetProcessHeap(), u"C:\\media", kRoot, nullptr, &reboot_, 0,
                                 setupLog_, u"C:\\WINNT\\", u"C:\\WINNT\\system32\\", u"C:\\TEMP\\", 0, 1,
                                 mode, &skipped_);
    }
    std::string Trace(const std::string& name) const {
        return TextFile(c_ / "Quorvane" / "lib" / name / "package.trace");
    }
    std::string SetupLog() const { return Utf16File(c_ / "Quorvane" / "setupcore.log"); }
    std::vector<std::string> UninstallLog(const std::string& name) const {
        return SplitLines(Utf16File(c_ / "Quorvane" / ("kw" + name + "5.1.ntu")));
    }
    // Creates the folders on the way, so a test can name any file below drive_c directly.
    void Put(const std::string& rel, const std::string& data = "x") {
        stdfs::create_directories((c_ / rel).parent_path());
        std::ofstream(c_ / rel, std::ios::binary) << data;
    }

    // Declared first because c_ is built from it, and therefore destroyed after all the members
    // below.
    qx::testing::TempRoot root_;
    stdfs::path c_ = root_.path() / "drive_c";
    qx::win::shell::RecordingProgman progman_;
    qx::ui::ScriptedBackend ui_;
    PackageList list_;
    std::vector<std::u16string> skipped_;
    int reboot_ = 0;
    HANDLE setupLog_ = INVALID_HANDLE_VALUE;
};

// A PEP whose record holds a line of every kind: all undone newest first, the
// registry back as it was before the install.
TEST_F(Uninstall, EveryKindOfLineIsUndoneNewestFirstAndTheRegistryIsBackAsBefore) {
    ASSERT_TRUE(qx::reg::SetString(kExisting, u"Changed", u"old").ok());
    // The count starts at 2 and the install raises it to 3, so undoing one use must bring back 2
    // for the dumps to match.
    ASSERT_TRUE(qx::reg::SetDword(kShared, u"C:\\Shared\\common.dll", 2).ok());
    // Taken before any install step and before AddInstalled writes its patch record, so it is the
    // state the undo has to reach.
    std::string before = RegistryDump(root_.path());
    ASSERT_NE(before.find("reg_values"), std::string::npos) << before;

    // What the install did, line by line.
    ASSERT_TRUE(qx::reg::SetString(u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Fix1\\Sub", u"v", u"1").ok());
    ASSERT_TRUE(qx::reg::SetString(kExisting, u"Added", u"a").ok());
    ASSERT_TRUE(qx::reg::SetString(kExisting, u"Changed", u"new").ok());
    ASSERT_TRUE(qx::reg::SetDword(kShared, u"C:\\Shared\\common.dll", 3).ok());
    // A count of 1 makes this package the last user: the undo deletes the value and the file can
    // go. The common library, at 3, must stay.
    ASSERT_TRUE(qx::reg::SetDword(kShared, u"C:\\App\\fix.dll", 1).ok());
    Put("App/fix.dll");
    Put("Shared/common.dll");
    stdfs::create_directories(root_.path() / "pepbkp/KW");
    std::ofstream(root_.path() / "pepbkp/KW/5.1_1fix.dll") << "old";
    Put("Programs/Fix/fix.lnk");
    progman_.groups = {u"Fix Tools"};
    std::string saved = before;  // the value's old bytes: "old" + terminator in UTF-16
    AddInstalled("fix1",
                 {"CreateDirectory(C:\\App)", "RegDBCreateKey(2147483650,SOFTWARE\\Fix1)",
                  "RegDBCreateValue(2147483650,SOFTWARE\\Dravik\\Existing,Added)",
                  "RegDBReSetKeyValue(2147483650,SOFTWARE\\Dravik\\Existing,Changed,1,8,6F006C0064000000)",
                  "CopyFile(C:\\App\\fix.dll,1)", "CopyFile(C:\\Shared\\common.dll,1)", "CheckPoint(1)",
                  "AddPMGroup(Fix Tools)", "AddPMItem(Fix Tools,C:\\App\\fix.exe,Fix,,0)",
                  "KWCreateShortcut(C:\\Programs\\Fix\\fix.lnk)", "UnInstShutDown()"},
                 "uninstall1 return 0\nuninstall2 return 0\n");

    ASSERT_EQ(Run(), 0u) << SetupLog();
    // The request comes from the "UnInstShutDown()" line.
    EXPECT_EQ(reboot_, 1);
    EXPECT_TRUE(skipped_.empty());
    EXPECT_TRUE(list_.empty());

    // Newest first, each with its outcome.
    std::vector<std::string> outcomes = UninstallLog("fix1");
    // The written order reversed, with the closing line of the record in front. "CreateDirectory"
    // was written first and is undone last, when the copied file is gone and the folder is empty.
    std::vector<std::string> want = {
        "This line \"Operation End\" will not be uninstalled by Setup",
        "This line \"UnInstShutDown()\" has been undone successfully",
        "This line \"KWCreateShortcut(C:\\Programs\\Fix\\fix.lnk)\" has been undone successfully",
        "This line \"AddPMItem(Fix Tools,C:\\App\\fix.exe,Fix,,0)\" has been undone successfully",
        "This line \"AddPMGroup(Fix Tools)\" has been undone successfully",
        "This line \"CheckPoint(1)\" will not be uninstalled by Setup",
        "This line \"CopyFile(C:\\Shared\\common.dll,1)\" has been undone successfully",
        "This line \"CopyFile(C:\\App\\fix.dll,1)\" has been undone successfully",
        "This line "
        "\"RegDBReSetKeyValue(2147483650,SOFTWARE\\Dravik\\Existing,Changed,1,8,6F006C0064000000)\" has "
        "been undone successfully",
        "This line \"RegDBCreateValue(2147483650,SOFTWARE\\Dravik\\Existing,Added)\" has been undone "
        "successfully",
        "This line \"RegDBCreateKey(2147483650,SOFTWARE\\Fix1)\" has been undone successfully",
        "This line \"CreateDirectory(C:\\App)\" has been undone successfully",
    };
    EXPECT_EQ(outcomes, want);

    // The patch record and the backup folder go with the registry changes; the
    // shared file stays, one use fewer.
    ASSERT_TRUE(qx::reg::DeleteKeyTree(u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Dravik\\Setup").ok());
    EXPECT_EQ(RegistryDump(root_.path()), before);
    EXPECT_TRUE(stdfs::exists(c_ / "Shared/common.dll"));
    EXPECT_FALSE(stdfs::exists(c_ / "App"));
    EXPECT_FALSE(stdfs::exists(c_ / "Programs/Fix"));
    EXPECT_FALSE(stdfs::exists(c_ / "Quorvane/patch/kwfix15.1"));
    std::vector<std::string> commands;
    // Only deletions are compared, so other commands sent on the way do not matter. The item goes
    // before its group because it was added after it.
    for (const auto& c : progman_.commands)
        if (c.rfind(u"[Delete", 0) == 0) commands.push_back(ToUtf8(c));
    EXPECT_EQ(commands, (std::vector<std::string>{"[DeleteItem(Fix)]", "[DeleteGroup(Fix Tools)]"}));

    // The log is moved to its backup name, the module unloaded, the hooks run
    // around the lines with the table (no parent in silent mode).
    EXPECT_FALSE(stdfs::exists(c_ / "Quorvane/kwfix15.1.ntp"));
    EXPECT_TRUE(stdfs::exists(c_ / "Quorvane/kwfix15.1.ntb"));
    std::string trace = Trace("fix1");
    size_t one = trace.find("uninstall1 parent=null version=5.1 root=C:\\Quorvane\\");
    size_t two = trace.find("uninstall2 parent=null version=5.1 root=C:\\Quorvane\\");
    // Both positions are checked by themselves because npos is the largest value: with the second
    // hook missing, the order check alone would still pass.
    EXPECT_NE(one, std::string::npos) << trace;
    EXPECT_NE(two, std::string::npos) << trace;
    EXPECT_LT(one, two);
    // The package object is destroyed when the successful uninstall resets the record's module.
    EXPECT_NE(trace.find("destroy"), std::string::npos);
    EXPECT_NE(SetupLog().find("1: Application \"PEP: fix1 5.1\" has been successfully uninstalled\r\n"),
              std::string::npos)
        << SetupLog();
}

// A line that cannot be undone fails the package and ends the uninstalling:
// its log stays for another try and the next package is left as it is.
TEST_F(Uninstall, LowerCaseHexDataFailsThePackageAndEndsTheRun) {
    // The value the install left. It must still be "new" at the end, since the undo line cannot be
    // decoded.
    ASSERT_TRUE(qx::reg::SetString(kExisting, u"Changed", u"new").ok());
    // The text has the right length of 16 digits for 8 bytes, so only the lower-case "f" and "c"
    // make it fail.
    AddInstalled("bad",
                 {"RegDBReSetKeyValue(2147483650,SOFTWARE\\Dravik\\Existing,Changed,1,8,6f006c0064000000)"});
    ASSERT_TRUE(qx::reg::SetString(u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Next", u"v", u"1").ok());
    // A valid package that would succeed by itself, so its untouched key shows that the run ended
    // before it.
    AddInstalled("next", {"RegDBCreateKey(2147483650,SOFTWARE\\Next)"});

    EXPECT_EQ(Run(), qx::setup::kInternalError);
    EXPECT_TRUE(list_.empty());
    // One outcome for "Operation End" and one for the failed registry line.
    EXPECT_EQ(UninstallLog("bad").size(), 2u);
    EXPECT_NE(UninstallLog("bad").back().find("cannot be undone because of bad parameter"),
              std::string::npos);
    EXPECT_EQ(qx::reg::GetString(kExisting, u"Changed").value_or(u"?"), u"new");
    // The failed package returns before its log is backed up, so the log keeps its name, and the
    // patch record is kept as well.
    EXPECT_TRUE(stdfs::exists(c_ / "Quorvane/kwbad5.1.ntp"));
    EXPECT_TRUE(qx::reg::GetString(PatchInfo("bad"), u"Patch Type"));
    EXPECT_TRUE(qx::reg::GetString(u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Next", u"v"));  // never reached
    // No uninstall log was made for the second package: it was only taken off the list.
    EXPECT_FALSE(stdfs::exists(c_ / "Quorvane/kwnext5.1.ntu"));
    std::string log = SetupLog();
    EXPECT_NE(
        log.find("1: Application \"PEP: bad 5.1\" has not been uninstalled successfully. Please read the "
                 "uninstall log \"C:\\Quorvane\\kwbad5.1.ntu\" for details."),
        std::string::npos)
        << log;
}

// The hook in the script would return 0, so only the trace can show that it did not run.
TEST_F(Uninstall, ANonRemovablePackageUndoesNothingRunsNoHookAndIsReportedUninstalled) {
    ASSERT_TRUE(qx::reg::SetString(u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Kept", u"v", u"1").ok());
    AddInstalled("keep", {"RegDBCreateKey(2147483650,SOFTWARE\\Kept)"}, "uninstall1 return 0\n",
                 "NONREMOVABLE");
    ASSERT_EQ(Run(), 0u);
    EXPECT_TRUE(qx::reg::GetString(u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Kept", u"v"));
    // No line was replayed, so nothing was written to the log. The site history log is still moved
    // to its backup name, as after any success.
    EXPECT_TRUE(UninstallLog("keep").empty());
    EXPECT_EQ(Trace("keep").find("uninstall1"), std::string::npos);
    EXPECT_NE(SetupLog().find("1: Application \"PEP: keep 5.1\" has been successfully uninstalled"),
              std::string::npos);
    EXPECT_TRUE(stdfs::exists(c_ / "Quorvane/kwkeep5.1.ntb"));
}

TEST_F(Uninstall, AHookThatFailsStopsThePackageBeforeItsLines) {
    ASSERT_TRUE(qx::reg::SetString(u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Hooked", u"v", u"1").ok());
    // The first hook returns 41930, which comes back unchanged as the result of the run. Its
    // failure comes before the replay, so the registry key stays.
    AddInstalled("hook", {"RegDBCreateKey(2147483650,SOFTWARE\\Hooked)"}, "uninstall1 return 41930\n");
    EXPECT_EQ(Run(), qx::setup::kStop);
    EXPECT_TRUE(qx::reg::GetString(u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Hooked", u"v"));
    // This is the text for a failure with no line left over, and it names no uninstall log.
    EXPECT_NE(
        SetupLog().find("Application \"PEP: hook 5.1\" has not been uninstalled successfully and the error "
                        "terminates the uninstall operation."),
        std::string::npos);
}

// A package whose log cannot be read is skipped, told to the caller, and the
// others go on.
TEST_F(Uninstall, AnUnreadableLogIsSkippedAndNamed) {
    AddInstalled("lost", {"UnInstShutDown()"});
    AddInstalled("fine", {"CheckPoint(1)"});
    auto* lost = list_[0]->InstalledModule();
    // Cuts the file down while the module already holds it open, so the damage shows only when the
    // uninstall reads the log.
    std::ofstream(c_ / "Quorvane/kwlost5.1.ntp", std::ios::trunc) << "odd";  // three bytes: not UTF-16
    (void)lost;
    ASSERT_EQ(Run(), 0u);
    ASSERT_EQ(skipped_.size(), 1u);
    EXPECT_EQ(ToUtf8(skipped_[0]), "PEP: lost");
    // The skipped record holds "UnInstShutDown()"; a flag of 0 shows that the line was not
    // replayed.
    EXPECT_EQ(reboot_, 0);
    EXPECT_TRUE(stdfs::exists(c_ / "Quorvane/kwlost5.1.ntp"));
    // The package after the skipped one was still uninstalled, unlike after a failure.
    EXPECT_TRUE(stdfs::exists(c_ / "Quorvane/kwfine5.1.ntb"));
    EXPECT_NE(SetupLog().find("Setup is not able to access the log file for component \"PEP: lost 5.1\""),
              std::string::npos)
        << SetupLog();
}

// In silent mode a running maintenance tool fails the package; the
// interactive mode does not check.
TEST_F(Uninstall, ARunningToolFailsThePackageInSilentModeOnly) {
    stdfs::create_directories(root_.path() / "etc/setup");
    // One table row: the process name, a tab, then the name the operator sees.
    std::ofstream(root_.path() / "etc/setup/maintenance_tools") << "qxdiagtest.exe\tDiagnostics Utility\n";
    stdfs::path tool = root_.path() / "qxdiagtest";
    // A copy of sleep under the listed name gives a harmless process that the check can find.
    stdfs::copy_file("/bin/sleep", tool);
    pid_t kid = fork();
    if (kid == 0) {
        execl(tool.c_str(), "qxdiagtest", "20", static_cast<char*>(nullptr));
        // Reached only if the exec fails. _exit ends the child without running the test program's
        // own cleanup a second time.
        _exit(127);
    }
    // Wait (bounded) until the process shows under its name.
    for (int i = 0; i < 200; ++i) {
        // Until the exec has happened the child still shows the name of the test program. The wait
        // ends after 200 rounds of 10 ms, about 2 seconds.
        std::ifstream comm("/proc/" + std::to_string(kid) + "/comm");
        std::string name;
        std::getline(comm, name);
        if (name == "qxdiagtest") break;
        usleep(10000);
    }
    AddInstalled("tool", {"CheckPoint(1)"});
    EXPECT_EQ(Run(2), qx::setup::kInternalError);
    // The display name is expected, not the process name, with the ";" that follows each tool
    // found.
    EXPECT_NE(SetupLog().find("1: Setup detected the following tools are running: Diagnostics Utility;"),
              std::string::npos)
        << SetupLog();
    // The running tool stopped the package before any line was replayed, so its log was not moved.
    EXPECT_TRUE(stdfs::exists(c_ / "Quorvane/kwtool5.1.ntp"));
    list_.clear();
    // Run opens the setup log again and would lose this handle.
    CloseHandle(setupLog_);
    setupLog_ = INVALID_HANDLE_VALUE;
    AddInstalled("tool2", {"CheckPoint(1)"});  // a library still mapped is never overwritten
    ui_.AnswerBox(IDOK);                       // the summary box
    // The tool is still running, so success here shows that mode 4 leaves out the check.
    EXPECT_EQ(Run(4), 0u);
    ASSERT_FALSE(ui_.shown().empty());
    EXPECT_NE(ToUtf8(ui_.shown().back().texts.at(qx::ui::kMessageTextId)).find("successfully uninstalled"),
              std::string::npos);
    // Ends the tool before its 20 seconds are over; waitpid then collects it, so no finished child
    // is left behind.
    kill(kid, SIGKILL);
    waitpid(kid, nullptr, 0);
}

}  // namespace
