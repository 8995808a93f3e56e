/*
 * Runs the viewer's removal functions against a temporary root, with a scripted screen, a recorder
 * of restart requests, a fake service library that logs its calls and a shell script run as
 * MsiExec.exe. A test queues the operator's answers first, because the modal dialogs take them
 * while the call under test runs, and afterwards reads the windows shown, the files, the registry
 * and the logs. The package removal tests work on records with a loaded module and a site log on
 * disk; the registry step tests work on components of a seeded inventory database. The doubles are
 * process-wide, so the fixture installs them before each test and takes them out after it.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "platform/dmi/dmi_fake.h"
#include "platform/text/text.h"
#include "platform/ui/backend.h"
#include "platform/ui/scripted_backend.h"
#include "platform/win/fs/files.h"
#include "platform/win/process/process.h"
#include "platform/win/registry.h"
#include "platform/win/sys/system.h"
#include "setup/compviewer/package_removal.h"
#include "setup/framework/list_dialogs.h"
#include "setup/framework/progress_window.h"
#include "setup/framework/site_log.h"
#include "tests/support/temp_root.h"

namespace {

namespace stdfs = std::filesystem;
using qx::text::FromUtf8;
using qx::text::ToUtf8;

// The closing backslash is needed: log names are appended directly, so kRoot and "kwa5.1.ntp" give
// C:\Quorvane\kwa5.1.ntp, which the tests find as drive_c/Quorvane/kwa5.1.ntp.
constexpr char16_t kRoot[] = u"C:\\Quorvane\\";
// The key of kPepVersionKey with the hive written into the path, as qx::reg takes it. The two must
// go on naming the same key, or the checks would look beside the one the code deletes and
// rebuilds.
constexpr char16_t kPepVersion[] = u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Dravik\\Setup\\QVServer\\PEPVersion";
// Upper-case and lower-case hex digits are mixed here, so a run with this code also shows that
// IsProductCode accepts both.
constexpr char kGoodCode[] = "{12345678-9ABC-DEF0-1234-56789abcdef0}";

std::string ReadText(const stdfs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The installer support library's reader as a table of the test's.
std::map<std::u16string, std::u16string>& RegisteredCodes() {
    // Lives as long as the process, so SetUp empties it; otherwise a code registered by one test
    // would be found by the next. The keys have the form "keyPath|valueName".
    static std::map<std::u16string, std::u16string> codes;
    return codes;
}
// Follows the contract ReadProductCode relies on: 0 for success, and sizes in bytes with the
// terminator counted. A braced code of 38 characters takes (38 + 1) * 2 = 78 bytes, well within
// kProductCodeBytes.
int FakeReader(HKEY, const char16_t* keyPath, const char16_t* valueName, DWORD* type, BYTE* buffer,
               DWORD* size) {
    auto it = RegisteredCodes().find(std::u16string(keyPath) + u"|" + valueName);
    // A result other than 0 makes ReadProductCode return false, which sends the caller from the
    // PEP's subkey on to the shared key, and after that to giving up in silence.
    if (it == RegisteredCodes().end()) return ERROR_FILE_NOT_FOUND;
    const DWORD bytes = static_cast<DWORD>((it->second.size() + 1) * 2);
    if (*type != REG_SZ || bytes > *size) return ERROR_MORE_DATA;
    std::memcpy(buffer, it->second.c_str(), bytes);
    *size = bytes;
    return 0;
}

// The operator's steps go to the dialogs that wait for them, never to the
// windows that are only pumped while the removal runs (the viewer behind it
// and the progress window).
class RemovalScript : public qx::ui::ScriptedBackend {
  public:
    bool NextEvent(qx::ui::CDialog& d, int wait_ms, qx::ui::UiEvent* ev) override {
        // The empty event is returned without taking a queued step, so an IDOK pressed before the
        // removal is still there when the report list opens. A negative wait goes to the script
        // even for these windows.
        if (wait_ms >= 0 && (d.template_id() == kProgressTemplate || d.GetSafeHwnd() == pumped)) {
            *ev = {};
            return true;
        }
        return ScriptedBackend::NextEvent(d, wait_ms, ev);
    }
    // Set by SetUp after the owner is created, since there is no handle before that.
    HWND pumped = nullptr;
};

// The fixture owns every record and the components it makes itself; tests and candidate lists hold
// plain pointers into records_, valid until TearDown clears it.
class Removal : public ::testing::Test {
  protected:
    void SetUp() override {
        stdfs::create_directories(c_ / "Quorvane");
        stdfs::create_directories(c_ / "media");
        stdfs::create_directories(libs_);
        for (const char* name : {"libkw.so", "libqvsrvcs.so"})
            stdfs::copy_file(QX_FAKE_SERVICE_LIBRARY, libs_ / name);
        ::setenv("QX_LIB_DIR", libs_.c_str(), 1);
        ::setenv("QX_FAKE_SERVICE_LOG", serviceLog_.c_str(), 1);
        // The scripted backend has to be in place before owner_.Create(), so that the owner is
        // recorded as a shown window and its events go through RemovalScript.
        qx::ui::SetBackendForTest(&ui_);
        qx::win::sys::SetSystemServicesForTest(&system_);
        qx::setup::RegisterSetupStrings();
        owner_.Create();
        // The functions under test take their box captions from this title or are given the same
        // text, which is why the caption checks expect "DMI Viewer".
        owner_.SetWindowTextW(u"DMI Viewer");
        ui_.pumped = owner_.GetSafeHwnd();
        RegisteredCodes().clear();
    }
    void TearDown() override {
        owner_.DestroyWindow();
        // The modules were built on log files opened below the temporary root, so the records go
        // here, while the root still exists.
        records_.clear();
        for (const char* v : {"QX_LIB_DIR", "QX_FAKE_SERVICE_LOG"}) ::unsetenv(v);
        qx::ui::SetBackendForTest(nullptr);
        // Takes out the texts registered for this test, including a text 1524 that a test set
        // itself.
        qx::ui::ClearHostStrings();
        (void)qx::ui::TakePosted();
        qx::win::sys::SetSystemServicesForTest(nullptr);
        // Needed even though the test that forces a result clears it as well: a failed ASSERT
        // there returns before its own call.
        qx::dmi::testing::ClearForcedResults();
        SysOpDmi_Close();
        DmiDepend_Close();
    }
    // An installed PEP "name" whose last site history record holds "lines".
    CPackageEntry* AddInstalled(const std::string& name, const std::vector<std::string>& lines) {
        stdfs::path dir = c_ / "Quorvane" / "lib" / name;
        stdfs::create_directories(dir);
        stdfs::copy_file(QX_TEST_PACKAGE, dir / "libqx_test_package.so",
                         stdfs::copy_options::overwrite_existing);
        std::ofstream(dir / "package.script") << "mif m.mif\nlog kw" << name << "\npatch 5.1\n";
        // For "a" the base is "kwa5.1". The package script above carries the same two parts, "log
        // kwa" and "patch 5.1", so a change to one must be made in the other.
        std::u16string base = u"kw" + FromUtf8(name) + u"5.1";
        std::u16string logPath = std::u16string(kRoot) + base + u".ntp";
        HANDLE log = CreateFileW(logPath.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                 CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        EXPECT_NE(log, INVALID_HANDLE_VALUE);
        OperationHeader h{u"5.1", u"Dravik",    u"PEP: " + FromUtf8(name),
                          u"5.1", u"TEMPORARY", u"qx_test_package.dll"};
        // The begin and end records frame the lines, which together make one operation of the log.
        // With an empty "lines" the operation has nothing between them.
        EXPECT_EQ(WriteOperationBegin(log, h, nullptr), 1);
        for (const std::string& line : lines)
            EXPECT_EQ(WriteSiteLog((FromUtf8(line) + u"\r\n").c_str(), log), 1);
        EXPECT_EQ(WriteOperationEnd(log), 1);
        // The module is given the handle that wrote the log, so the file is still open while the
        // tests look at it or overwrite it.
        auto module = std::make_unique<CInstalledTarnCodeModule>(kRoot, base.c_str(), logPath.c_str(),
                                                                 u"qx_test_package.dll", log);
        const char16_t *mif = nullptr, *installed = nullptr, *patch = nullptr, *type = nullptr;
        int packageType = 0, whole = 0;
        // The file copied above as libqx_test_package.so, named by its Windows path and DLL name
        // as the program would name it.
        std::u16string lib = u"C:\\Quorvane\\lib\\" + FromUtf8(name) + u"\\qx_test_package.dll";
        EXPECT_EQ(module->LoadModule(lib.c_str(), &mif, &installed, &packageType, &patch, &type, &whole), 1);
        auto record = std::make_unique<CPackageEntry>();
        record->module = std::move(module);
        record->manufacturer = u"Dravik";
        record->productName = u"PEP: " + FromUtf8(name);
        record->version = u"5.1";
        record->patchVersion = u"5.1";
        record->patchType = u"TEMPORARY";
        record->operation = kDmiUninstall;
        auto component = std::make_unique<CSWComponent>();
        component->product_ = record->productName;
        component->subtype_ = DmiSWCompSubtypePEP;
        // Any pointer that is not null would do: the tests only check whether RemovePackages has
        // set it to null.
        component->SetUserData(this);
        record->component = component.get();
        components_.push_back(std::move(component));
        records_.push_back(std::move(record));
        return records_.back().get();
    }
    // The list is taken by value because RemovePackages empties the one it gets; the caller's
    // records stay reachable through its own pointers. The first 0 keeps the inventory from being
    // told of each operation, so these tests need no session, and the null log file sends messages
    // to boxes.
    TarnStatus Remove(CandidateList list, int* reboot) {
        return RemovePackages(&list, GetProcessHeap(), u"C:\\media\\", kRoot, owner_.GetSafeHwnd(), reboot, 0,
                              nullptr, u"C:\\WINNT\\", u"C:\\WINNT\\system32\\", u"C:\\TEMP\\", 0, 1, 1);
    }
    // Returns windows in the order they were shown. The pointers lead into the backend's own list,
    // so read them before showing more windows.
    std::vector<const qx::ui::ScriptedBackend::Shown*> Shown(int templateId) const {
        std::vector<const qx::ui::ScriptedBackend::Shown*> out;
        for (const auto& s : ui_.shown())
            if (s.template_id == templateId) out.push_back(&s);
        return out;
    }
    // Covers the whole test so far, not just the last call, so a test with several calls compares
    // against the earlier count or lists the earlier texts again.
    std::vector<std::string> Boxes() const {
        std::vector<std::string> out;
        for (const auto* s : Shown(qx::ui::kMessageBoxTemplateId))
            out.push_back(ToUtf8(s->texts.at(qx::ui::kMessageTextId)));
        return out;
    }
    // A log that was never written reads as an empty list, which is how a test sees that no
    // service was touched.
    std::vector<std::string> ServiceCalls() const {
        std::vector<std::string> out;
        std::ifstream in(serviceLog_);
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }
    // "MsiExec.exe" of the program map: a script that writes each argument it
    // gets as one line.
    void InstallMsiStandIn() {
        const stdfs::path script = root_.path() / "msiexec.sh";
        // One argument per line and "---" after each run: an argument with a blank in it stays on
        // one line, so the output shows where the words were split and how often the program ran.
        // The file is appended to, so runs add up within a test.
        std::ofstream(script)
            << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >> \"$QX_ROOT/msi_args.txt\"\n"
               "echo --- >> \"$QX_ROOT/msi_args.txt\"\n";
        stdfs::permissions(script, stdfs::perms::owner_all);
        // The program map is what leads the bare name MsiExec.exe to the script; without the entry
        // the command under test would not reach it.
        ASSERT_TRUE(
            qx::reg::SetString(qx::win::process::kProgramMapKey, u"MsiExec.exe", FromUtf8(script.string()))
                .ok());
    }
    // Gives an empty string when the script has not run, as the file is then missing.
    std::string MsiArgs() const { return ReadText(root_.path() / "msi_args.txt"); }
    // The inventory with the server product and installed PEPs that patch it.
    void SeedInventory(const std::vector<std::string>& peps) {
        stdfs::create_directories(root_.path() / "db");
        std::string sql = ReadText(QX_SOURCE_DIR "/data/db/inventory.sql");
        for (const std::string& p : peps) {
            // The install_info row must directly follow its component, since last_insert_rowid()
            // means the latest insert. The dependency names 'Quorvane Server', the product
            // ServerProductOf looks for; without it the registry step would stop at this PEP.
            sql +=
                "INSERT INTO components (manufacturer, product, version, subtype) VALUES ('Dravik', 'PEP: " +
                p +
                "', '5.1', 4);\nINSERT INTO install_info (component, installed) VALUES (last_insert_rowid(), "
                "1);\n"
                "INSERT INTO dependencies VALUES ((SELECT id FROM components WHERE product = 'PEP: " +
                p + "'), 0, 4, 'Dravik', 'Quorvane Server', '');\n";
        }
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open((root_.path() / "db/inventory.db").c_str(), &db), SQLITE_OK);
        char* err = nullptr;
        ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "");
        // The database is written and closed before the inventory is started. The model is loaded
        // next, so Removed() can find these components only after this method has run.
        sqlite3_close(db);
        ASSERT_EQ(DmiDepend_Initialize(), 0);
        ASSERT_EQ(DmiDepend_LoadModel(), 0);
        ASSERT_EQ(DmiDepend_OpenSession(&session_), 0);
    }
    // A removed record of PEP "id" linked to its stored component.
    CPackageEntry* Removed(const std::string& id, bool withComponent = true) {
        auto record = std::make_unique<CPackageEntry>();
        record->manufacturer = u"Dravik";
        record->productName = u"PEP: " + FromUtf8(id);
        record->version = u"5.1";
        // This component belongs to the inventory, not to components_. The lookup can come back
        // null, so tests that need it assert on it first; without a component the registry step
        // stops with text 1510.
        if (withComponent)
            record->component = DmiDepend_FindComponent(u"Dravik", record->productName.c_str(), u"5.1");
        records_.push_back(std::move(record));
        return records_.back().get();
    }

    // Must stay the first member: the paths below are built from it, and being destroyed last it
    // outlives everything that uses the directory.
    qx::testing::TempRoot root_;
    stdfs::path c_ = root_.path() / "drive_c";
    stdfs::path libs_ = root_.path() / "libs";
    std::string serviceLog_ = (root_.path() / "service_calls.txt").string();
    RemovalScript ui_;
    qx::win::sys::RecordingSystem system_;
    // Made from the report list's template, so it counts as the first window of that template: the
    // report of a removal is entry 1 of Shown(kReportListTemplate), not entry 0.
    qx::ui::CDialog owner_{kReportListTemplate};
    // Declared before records_, so that on destruction the records, which point at these
    // components, go first.
    std::vector<std::unique_ptr<CSWComponent>> components_;
    PackageList records_;
    // Null until SeedInventory opens it.
    CDmiSession* session_ = nullptr;
};

TEST_F(Removal, ThePlanIsOneNumberedLinePerCandidateAndYesGoesOn) {
    CPackageEntry* a = AddInstalled("a", {});
    CPackageEntry* b = AddInstalled("b", {});
    // Changes only the operation, to show that each line takes its verb from its own record:
    // "Uninstall" for the first, "Install" for the second.
    b->operation = kDmiInstall;
    ui_.Press(IDOK);
    EXPECT_EQ(ConfirmActionList({a, b}, owner_.GetSafeHwnd()), kPlanGoOn);
    auto lists = Shown(kActionListTemplate);
    ASSERT_EQ(lists.size(), 1u);
    EXPECT_EQ(ToUtf8(lists[0]->texts.at(kListControl)),
              "1: Uninstall of \"PEP: a\" version \"5.1\"\r\n2: Install of \"PEP: b\" version \"5.1\"\r\n");
    EXPECT_EQ(ToUtf8(lists[0]->texts.at(kHeadingControl)),
              "Based on your request, Setup has decided to install, upgrade, or uninstall the following "
              "components in the given order:");
    EXPECT_EQ(ToUtf8(lists[0]->texts.at(kQuestionControl)), "Do you want setup to continue?");
    // Only the dialog result 1, which is IDOK, becomes kPlanGoOn (6). Cancel and closing the
    // window both give kPlanStop (7).
    ui_.Press(IDCANCEL);
    EXPECT_EQ(ConfirmActionList({a}, owner_.GetSafeHwnd()), kPlanStop);
    ui_.Close();
    EXPECT_EQ(ConfirmActionList({a}, owner_.GetSafeHwnd()), kPlanStop);
    EXPECT_TRUE(Boxes().empty());
}

TEST_F(Removal, NoCandidateShowsOnlyTheNoActionText) {
    qx::ui::RegisterHostStrings(
        {{1524, u"Setup concludes that no actions needs to be taken. Please press OK.\n"}});
    ui_.AnswerBox(IDOK);
    // With no record the running number stays 0, so the function shows the box and returns before
    // the action list is made.
    EXPECT_EQ(ConfirmActionList({}, owner_.GetSafeHwnd()), kPlanStop);
    EXPECT_EQ(Boxes(), std::vector<std::string>{
                           "Setup concludes that no actions needs to be taken. Please press OK.\n"});
    EXPECT_EQ(Shown(qx::ui::kMessageBoxTemplateId)[0]->caption, u"DMI Viewer");
    EXPECT_TRUE(Shown(kActionListTemplate).empty());
}

// One package: no service is touched, the progress window keeps Cancel
// disabled, the replay moves the log aside, the component loses the link and
// the report list ends it.
TEST_F(Removal, OnePackageIsReplayedAndReportedWithoutTouchingServices) {
    // The UnInstShutDown() line is what asks for the restart: this removal reports reboot 1, while
    // the one below with only CheckPoint lines reports 0.
    CPackageEntry* a = AddInstalled("a", {"CheckPoint(1)", "UnInstShutDown()"});
    ui_.Press(IDOK);  // the report list
    int reboot = 0;
    EXPECT_EQ(Remove({a}, &reboot), 0u);
    // The single IDOK was used up by the report list, so neither the progress window nor a further
    // dialog took a step.
    EXPECT_EQ(ui_.pending(), 0u);
    EXPECT_EQ(reboot, 1);
    EXPECT_TRUE(ServiceCalls().empty());
    EXPECT_EQ(Shown(kProgressTemplate).size(), 1u);
    auto reports = Shown(kReportListTemplate);
    ASSERT_EQ(reports.size(), 2u);  // the owner, then the report
    EXPECT_EQ(ToUtf8(reports[1]->texts.at(kHeadingControl)),
              "Setup has finished PEP uninstall operation and here is the summary:\n");
    EXPECT_NE(ToUtf8(reports[1]->texts.at(kListControl)).find("1: Application \"PEP: a 5.1\""),
              std::string::npos)
        << ToUtf8(reports[1]->texts.at(kListControl));
    // A replayed log is kept under the extension .ntb, so the package no longer has a .ntp log.
    EXPECT_TRUE(stdfs::exists(c_ / "Quorvane/kwa5.1.ntb"));
    EXPECT_FALSE(stdfs::exists(c_ / "Quorvane/kwa5.1.ntp"));
    EXPECT_EQ(a->component->UserData(), nullptr);
    EXPECT_NE(a->component, nullptr);  // kept for the registry step
    EXPECT_EQ(a->module, nullptr);
    // The removal was given no log file, and it must not open one of its own.
    EXPECT_FALSE(stdfs::exists(c_ / "Quorvane/setupcore.log"));
    EXPECT_TRUE(Boxes().empty());
}

TEST_F(Removal, TwoPackagesDisableEveryServiceFirstAndRestoreByTheConfigType) {
    ASSERT_TRUE(qx::reg::SetString(u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Dravik\\Quorvane\\ConfigWizard",
                                   u"ConfigType", u"Reconfig")
                    .ok());
    CPackageEntry* a = AddInstalled("a", {"CheckPoint(1)"});
    CPackageEntry* b = AddInstalled("b", {"CheckPoint(2)"});
    ui_.Press(IDOK);
    // Starts at a value the function never returns, so the 0 read afterwards proves that it was
    // written.
    int reboot = 7;
    EXPECT_EQ(Remove({a, b}, &reboot), 0u);
    EXPECT_EQ(reboot, 0);
    // With two records the driver disables the services before the first replay and sets them back
    // after the last; for the type Reconfig each takes a single call.
    EXPECT_EQ(ServiceCalls(),
              (std::vector<std::string>{"ChangeState libkw.so 4 18", "ChangeState libkw.so 2 18"}));
    EXPECT_TRUE(stdfs::exists(c_ / "Quorvane/kwb5.1.ntb"));
    auto reports = Shown(kReportListTemplate);
    ASSERT_EQ(reports.size(), 2u);
    const std::string summary = ToUtf8(reports[1]->texts.at(kListControl));
    EXPECT_NE(summary.find("1: Application \"PEP: a 5.1\""), std::string::npos) << summary;
    EXPECT_NE(summary.find("2: Application \"PEP: b 5.1\""), std::string::npos) << summary;

    // Install: the table, and with a reboot asked no service runs or stops.
    ASSERT_TRUE(qx::reg::SetString(u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Dravik\\Quorvane\\ConfigWizard",
                                   u"ConfigType", u"Install")
                    .ok());
    // Starts the log afresh; the two calls of the first removal would otherwise be counted in the
    // 29 below.
    stdfs::remove(serviceLog_);
    // One package asking for a restart is enough: the later record without such a line leaves the
    // result at 1.
    CPackageEntry* c = AddInstalled("c", {"UnInstShutDown()"});
    CPackageEntry* d = AddInstalled("d", {"CheckPoint(2)"});
    ui_.Press(IDOK);
    EXPECT_EQ(Remove({c, d}, &reboot), 0u);
    EXPECT_EQ(reboot, 1);
    auto calls = ServiceCalls();
    ASSERT_EQ(calls.size(), 29u);
    EXPECT_EQ(calls[0], "ChangeState libkw.so 4 18");
    EXPECT_EQ(calls[1], "ChangeStateIndividualService libkw.so kwsm 3 18 []");
    for (const std::string& call : calls) EXPECT_EQ(call.find("ShutDownIndividual"), std::string::npos);
}

// Messages go to the viewer's boxes; the package after a failure is only taken
// off the list.
TEST_F(Removal, AnUnreadableLogIsABoxAndAFailureEndsTheReplays) {
    ASSERT_TRUE(
        qx::reg::SetString(u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Dravik\\Existing", u"Changed", u"new").ok());
    ASSERT_TRUE(qx::reg::SetString(u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Dravik\\Quorvane\\ConfigWizard",
                                   u"ConfigType", u"Reconfig")
                    .ok());
    CPackageEntry* lost = AddInstalled("lost", {"CheckPoint(1)"});
    // Overwrites the log after its module was loaded, so the removal finds a listed package whose
    // log it cannot use.
    std::ofstream(c_ / "Quorvane/kwlost5.1.ntp", std::ios::trunc) << "odd";
    CPackageEntry* bad = AddInstalled(
        "bad", {"RegDBReSetKeyValue(2147483650,SOFTWARE\\Dravik\\Existing,Changed,1,8,6f006c0064000000)"});
    CPackageEntry* next = AddInstalled("next", {"CheckPoint(1)"});
    // The order matters: the box comes up during the replays, the report list only after the loop.
    ui_.AnswerBox(IDOK);  // the unreadable log
    ui_.Press(IDOK);      // the report list
    int reboot = 0;
    // The first failure's code is the result. The loop still takes the remaining records off the
    // list but passes them over, so "next" keeps its log, its module and its component's link.
    EXPECT_EQ(Remove({lost, bad, next}, &reboot), qx::setup::kInternalError);
    EXPECT_EQ(Boxes(), std::vector<std::string>{
                           "Setup is not able to access the log file for component \"PEP: lost 5.1\""});
    EXPECT_EQ(Shown(qx::ui::kMessageBoxTemplateId)[0]->caption, u"DMI Viewer");
    EXPECT_TRUE(stdfs::exists(c_ / "Quorvane/kwnext5.1.ntp"));  // never replayed
    EXPECT_NE(next->module, nullptr);
    EXPECT_NE(next->component->UserData(), nullptr);
    // The owner and one report: the summary is shown after a failure too, as long as a line was
    // counted.
    EXPECT_EQ(Shown(kReportListTemplate).size(), 2u);
    EXPECT_FALSE(stdfs::exists(c_ / "Quorvane/setupcore.log"));
    // Three packages: the services were disabled and the restore warned.
    EXPECT_EQ(ServiceCalls().front(), "ChangeState libkw.so 4 18");
}

TEST_F(Removal, TheRestartGoesThroughTheSystemLayerByPlatform) {
    // Platform 2 asks the system directly, with force, and posts nothing. Platform 1 goes through
    // the framework's procedure, which asks without force and posts WM_QUIT so the program's loops
    // end.
    EXPECT_EQ(RebootSystem(2), 1);
    EXPECT_EQ(system_.requests(), (std::vector<UINT>{EWX_REBOOT | EWX_FORCE}));
    EXPECT_TRUE(qx::ui::TakePosted().empty());
    EXPECT_EQ(RebootSystem(1), 1);
    EXPECT_EQ(system_.requests().back(), EWX_REBOOT);
    auto posted = qx::ui::TakePosted();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].msg, WM_QUIT);
    // A refused request must give 0 on both ways and post no quit message, or the viewer would
    // close without a restart.
    system_.set_grant(false);
    EXPECT_EQ(RebootSystem(2), 0);
    EXPECT_EQ(RebootSystem(1), 0);
    EXPECT_TRUE(qx::ui::TakePosted().empty());
    ui_.AnswerBox(IDOK);
    EXPECT_EQ(RebootAfterRemoval(2, owner_.GetSafeHwnd(), u"DMI Viewer"), 0);
    EXPECT_EQ(Boxes(),
              std::vector<std::string>{
                  "Setup is unable to shut down the system. Please reboot the system manually now."});
}

TEST_F(Removal, TheRebootQuestionOkRestartsOnceCancelTellsToRebootLaterOnce) {
    ui_.AnswerBox(IDOK);
    EXPECT_EQ(AskForReboot(owner_.GetSafeHwnd(), u"DMI Viewer"), 1);
    EXPECT_EQ(RebootAfterRemoval(2, owner_.GetSafeHwnd(), u"DMI Viewer"), 1);
    // The question alone starts nothing; the one request comes from RebootAfterRemoval.
    EXPECT_EQ(system_.requests().size(), 1u);
    EXPECT_EQ(Boxes(), std::vector<std::string>{"Setup is about to reboot the system after uninstall"});
    // Cancel needs two answers, one for the question and one for the box with text 1508 that
    // follows it.
    ui_.AnswerBox(IDCANCEL);
    ui_.AnswerBox(IDOK);
    EXPECT_EQ(AskForReboot(owner_.GetSafeHwnd(), u"DMI Viewer"), 0);
    EXPECT_EQ(Boxes(), (std::vector<std::string>{
                           "Setup is about to reboot the system after uninstall",
                           "Setup is about to reboot the system after uninstall",
                           "For all changes to become effective, you should reboot the computer later."}));
    EXPECT_EQ(system_.requests().size(), 1u);
}

TEST_F(Removal, TheMsiCommandIsItsWordsAsSeparateArguments) {
    EXPECT_EQ(MsiUninstallWords(FromUtf8(kGoodCode), u"KW1"),
              (std::vector<std::u16string>{u"MsiExec.exe", u"/x", FromUtf8(kGoodCode), u"/norestart", u"/qn",
                                           u"/log", u"C:\\Quorvane\\KW1_uninst.log", u"REMOVE=ALL"}));
    CPackageEntry r;
    r.productName = u"PEP: KW731846G052S";
    EXPECT_EQ(PepId(r), u"KW731846G052S");
    // Exactly the five characters of the prefix: the size is not above 5, so the id is empty and
    // substr is not reached.
    r.productName = u"PEP: ";
    EXPECT_EQ(PepId(r), u"");
}

// The registry record rebuilt through the inventory, and each PEP's installer
// product removed only with an id and a code of their plain forms.
TEST_F(Removal, TheRegistryStepRebuildsPepVersionAndRunsOnlyPlainCommands) {
    SeedInventory({"KW1", "KW2", "KW3", "KW4", "KW5", "KW6"});
    InstallMsiStandIn();
    // An old value that must be gone afterwards, which shows that the key is deleted and not just
    // written over.
    ASSERT_TRUE(qx::reg::SetString(kPepVersion, u"Stale", u"1").ok());
    const std::u16string sub = kPepProductCodeKey;
    struct Case {
        const char* id;
        const char* code;  // null: none registered
        bool inSubkey;
        bool runs;
        bool box;
    };
    // KW1 has its code in its own subkey, KW2 only in the shared key, and KW3 in neither, which is
    // passed over without a box. The rest have codes that must not reach the command line: KW4 has
    // words after the closing brace, KW5 lacks the braces, and KW6 ends in a "g", which is no hex
    // digit.
    const std::vector<Case> cases = {
        {"KW1", kGoodCode, true, true, false},
        {"KW2", "{ABCDEF01-2345-6789-ABCD-EF0123456789}", false, true, false},
        {"KW3", nullptr, true, false, false},
        {"KW4", "{12345678-9ABC-DEF0-1234-56789abcdef0} /i evil.msi", true, false, true},
        {"KW5", "12345678-9ABC-DEF0-1234-56789abcdef0", false, false, true},
        {"KW6", "{12345678-9ABC-DEF0-1234-56789abcdefg}", true, false, true},
    };
    CandidateList removed;
    for (const Case& c : cases) {
        removed.push_back(Removed(c.id));
        ASSERT_NE(removed.back()->component, nullptr) << c.id;
        if (!c.code) continue;
        const std::u16string id = FromUtf8(c.id);
        // kPepProductCodeKey ends in a backslash, so for KW1 the path is the key with "KW1"
        // appended, and for KW2 the key as it stands. The value name is the id in both.
        RegisteredCodes()[(c.inSubkey ? sub + id : sub) + u"|" + id] = FromUtf8(c.code);
    }
    for (int i = 0; i < 3; ++i) ui_.AnswerBox(IDOK);
    // The result tells of the rebuild only: a PEP whose installer product is left alone does not
    // turn it to 0, nor does it stop the PEPs after it.
    EXPECT_EQ(RebuildPepRegistry(removed, session_, u"C:\\media\\", FakeReader, owner_.GetSafeHwnd(),
                                 u"DMI Viewer"),
              1);
    // Exactly two runs, in the order of the list. The program name is missing because the script
    // writes only the arguments after it.
    EXPECT_EQ(MsiArgs(), std::string("/x\n") + kGoodCode +
                             "\n/norestart\n/qn\n/log\nC:\\Quorvane\\KW1_uninst.log\nREMOVE=ALL\n---\n"
                             "/x\n{ABCDEF01-2345-6789-ABCD-EF0123456789}\n/norestart\n/qn\n/log\n"
                             "C:\\Quorvane\\KW2_uninst.log\nREMOVE=ALL\n---\n");
    auto boxes = Boxes();
    ASSERT_EQ(boxes.size(), 3u);
    EXPECT_NE(boxes[0].find("\"KW4\""), std::string::npos) << boxes[0];
    EXPECT_NE(boxes[1].find("\"KW5\""), std::string::npos) << boxes[1];
    EXPECT_NE(boxes[2].find("\"KW6\""), std::string::npos) << boxes[2];
    // The stale value went with the key; every installed PEP of the server is listed.
    EXPECT_FALSE(qx::reg::GetString(kPepVersion, u"Stale"));
    EXPECT_EQ(qx::reg::GetString(kPepVersion, u"KW1").value_or(u"?"), u"5.1");
    EXPECT_EQ(qx::reg::GetString(kPepVersion, u"KW6").value_or(u"?"), u"5.1");
}

TEST_F(Removal, AnIdThatIsNotPlainRunsNothingAndIsNamed) {
    SeedInventory({"a b"});
    InstallMsiStandIn();
    CandidateList removed{Removed("a b")};
    ASSERT_NE(removed[0]->component, nullptr);
    // A well-formed code is registered, so the blank in the id is the only thing that can hold the
    // command back; the id is checked before any code is read.
    RegisteredCodes()[std::u16string(kPepProductCodeKey) + u"a b|a b"] = FromUtf8(kGoodCode);
    ui_.AnswerBox(IDOK);
    EXPECT_EQ(RebuildPepRegistry(removed, session_, u"C:\\media\\", FakeReader, owner_.GetSafeHwnd(),
                                 u"DMI Viewer"),
              1);
    EXPECT_EQ(MsiArgs(), "");
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_NE(Boxes()[0].find("\"PEP: a b\""), std::string::npos);
}

TEST_F(Removal, ARegistryStepThatCannotRebuildStopsWith1510) {
    SeedInventory({"KW1"});
    InstallMsiStandIn();
    RegisteredCodes()[std::u16string(kPepProductCodeKey) + u"KW1|KW1"] = FromUtf8(kGoodCode);
    struct Case {
        const char* name;
        bool component;
        bool forceFailure;
    };
    for (const Case& c : {Case{"no component", false, false}, Case{"rebuild refused", true, true}}) {
        SCOPED_TRACE(c.name);
        CandidateList removed{Removed("KW1", c.component)};
        // Ordinal 15 is the call that rebuilds the record, so the key is deleted and the failure
        // comes at the rebuild.
        if (c.forceFailure) qx::dmi::testing::ForceResult(15, 41938, 2, u"");
        ui_.AnswerBox(IDOK);
        const size_t before = Boxes().size();
        EXPECT_EQ(RebuildPepRegistry(removed, session_, u"C:\\media\\", FakeReader, owner_.GetSafeHwnd(),
                                     u"DMI Viewer"),
                  0);
        ASSERT_EQ(Boxes().size(), before + 1);
        EXPECT_EQ(Boxes().back(), "Error in saving PEP information into registry");
        // Cleared within the loop, so the forced failure cannot account for the results that
        // follow.
        qx::dmi::testing::ClearForcedResults();
    }
    // A PEP that patches no server product.
    CPackageEntry* lone = Removed("KW1");
    // Replaces the stored component by one without dependencies, so ServerProductOf returns null
    // and the loop stops before the rebuild.
    auto component = std::make_unique<CSWComponent>();
    component->product_ = lone->productName;
    lone->component = component.get();
    ui_.AnswerBox(IDOK);
    EXPECT_EQ(
        RebuildPepRegistry({lone}, session_, u"C:\\media\\", FakeReader, owner_.GetSafeHwnd(), u"DMI Viewer"),
        0);
    EXPECT_EQ(Boxes().back(), "Error in saving PEP information into registry");
    // Covers all three failures: a good code for KW1 was registered throughout, yet the loop left
    // before the installer step each time.
    EXPECT_EQ(MsiArgs(), "");
    // A record without a product text is passed over.
    CPackageEntry* blank = Removed("KW1");
    // Such a record is skipped before the result is set to 0, so the 1 from deleting the key
    // stands and no box needs an answer.
    blank->productName.clear();
    EXPECT_EQ(RebuildPepRegistry({blank}, session_, u"C:\\media\\", FakeReader, owner_.GetSafeHwnd(),
                                 u"DMI Viewer"),
              1);
}

TEST_F(Removal, WithoutTheInstallerLibraryTheRegistryStepIsSkipped) {
    ASSERT_TRUE(qx::reg::SetString(kPepVersion, u"Stale", u"1").ok());
    // The fixture's library folder holds only the two service libraries, so loading fails and the
    // function returns before the key is touched.
    EXPECT_EQ(RunPepRegistryStep({}, nullptr, u"C:\\media\\", owner_.GetSafeHwnd(), u"DMI Viewer"), 0);
    EXPECT_TRUE(qx::reg::GetString(kPepVersion, u"Stale"));
    // With it (and no removed record) the key is rebuilt empty.
    stdfs::create_directories(root_.path() / "libs2");
    stdfs::copy_file(QX_IANDCHELPER_LIBRARY, root_.path() / "libs2/libiandchelper.so");
    ::setenv("QX_LIB_DIR", (root_.path() / "libs2").c_str(), 1);
    // The null session is never used, since an empty list leaves the loop nothing to rebuild; the
    // 1 means only that the library and its reader were found.
    EXPECT_EQ(RunPepRegistryStep({}, nullptr, u"C:\\media\\", owner_.GetSafeHwnd(), u"DMI Viewer"), 1);
    EXPECT_FALSE(qx::reg::GetString(kPepVersion, u"Stale"));
    EXPECT_TRUE(Boxes().empty());
}

}  // namespace
