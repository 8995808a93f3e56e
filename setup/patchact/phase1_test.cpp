// The first install phase of the patch package: each platform check as one
// table of cases, the log setting copy, the tool check's box and the folder
// conditions.
#include <dlfcn.h>

#include <functional>

#include "platform/win/registry.h"
#include "setup/patchact/patch_checks.h"
#include "setup/patchact/patchact_test_support.h"

using namespace patchtest;
namespace pa = qx::patchact;

namespace {

// The rows' lambdas stand outside the class, so they can reach only what PatchTest makes public:
// root_, patch_ and helpers such as PackageDir(), SystemDir() and SetSeries(). A helper moved to
// the protected part would no longer compile in the table.
class Phase1Test : public PatchTest {};

// One row of the table. SetUp already builds a machine on which the phase succeeds, so arrange
// only breaks or changes one thing. The platform values are compared only when result is 0; in a
// failing row they have no effect.
struct Case {
    const char* what;
    std::function<void(Phase1Test*)> arrange;
    TarnStatus result;
    std::vector<std::u16string> logged;     // lines that must appear
    std::vector<std::u16string> notLogged;  // lines that must not
    // The number of boxes must match exactly, so an empty list also states that the phase showed
    // no box at all.
    std::vector<std::u16string> boxes;      // one part of each box shown, in order
    pa::PlatformValues platform;
};

// The table is built on the first call, so it is ready for whoever asks first, the suite's
// registration or a test body, with no dependence on the order of static initialisation.
const std::vector<Case>& Cases() {
    // Static storage lets the captureless lambdas below name the key without capturing it.
    static const std::u16string platformKey =
        u"HKEY_LOCAL_MACHINE\\Software\\Dravik\\Base\\Configuration\\Platform";
    static const std::vector<Case> cases = {
        {"everything in place, series 1002",
         [](Phase1Test*) {},
         0,
         {u"PEP 05.00.41 is being installed (phase 1)", u"Setup detected the silent or passive mode",
          u"Platform series detected = 1002 ", u"System does not use T1 connectivity."},
         {},
         {},
         {1002, 0, 0, 0}},
        {"series 1002 with the T1 marker",
         [](Phase1Test* t) { Put(t->root_.path() / "Dialogic" / "Data" / "spandti.prm", "prm"); },
         0,
         {u"System uses T1 connectivity."},
         {},
         {},
         {1002, 1, 0, 0}},
        {"two source files missing",
         [](Phase1Test* t) {
             // Two files go, to show that the check runs through the whole list instead of
             // stopping at the first gap: each file gets its own log line, and a single box names
             // both. The series line must be absent because the phase ends before it looks at the
             // platform.
             stdfs::remove(t->PackageDir() / "qxplan.dll");
             stdfs::remove(t->PackageDir() / "qxinet.dll");
         },
         41982,
         {u"The file C:\\Quorvane\\patch\\pkg\\qxplan.dll is missing from the PEP source directory.",
          u"The file C:\\Quorvane\\patch\\pkg\\qxinet.dll is missing from the PEP source directory."},
         {u"Platform series detected = 1002 "},
         {u"is/are missing from the PEP source directory.\r\nDetails:  "
          u"\n\tC:\\Quorvane\\patch\\pkg\\qxplan.dll\n\t"
          u"C:\\Quorvane\\patch\\pkg\\qxinet.dll"},
         {}},
        {"no platform key",
         [](Phase1Test*) { ASSERT_TRUE(qx::reg::DeleteKeyTree(platformKey).ok()); },
         41982,
         {},
         {u"Platform series detected = 1002 "},
         {u"RegOpenKeyEx(Software\\Dravik\\Base\\Configuration\\Platform) failed. rc = 2"},
         {}},
        {"no Series value",
         [](Phase1Test*) {
             // Deleting the key and writing another value back leaves a key that opens but has no
             // Series. That moves the failure from RegOpenKeyEx, tested in the row above, to
             // RegQueryValueEx; both report rc = 2.
             ASSERT_TRUE(qx::reg::DeleteKeyTree(platformKey).ok());
             ASSERT_TRUE(qx::reg::SetString(platformKey, u"Other", u"x").ok());
         },
         41982,
         {},
         {},
         {u"RegQueryValueEx(Series) failed. rc = 2"},
         {}},
        {"series 1005 without HighAvailMode",
         [](Phase1Test* t) {
             // MakeConfigWizardKey writes only Product, so the key opens and HighAvailMode alone
             // is absent. That counts as "not present" and the phase goes on, whereas a key that
             // is absent altogether ends it with 2, as a later row shows.
             t->SetSeries(1005);
             t->MakeConfigWizardKey();
         },
         0,
         {u"Checking if the high availability feature is installed/enabled",
          u"High availability is not present on the server."},
         {u"System does not use T1 connectivity."},
         {},
         {1005, 0, 0, 0}},
        {"series 1005, HighAvailMode 0",
         [](Phase1Test* t) {
             // Mode 0 means installed but not enabled: haInstalled becomes 1 while haEnabled stays
             // 0. The second phase still stops the services in that state.
             t->SetSeries(1005);
             t->SetHighAvailMode(0);
         },
         0,
         {u"High Availability Mode = 0"},
         {},
         {},
         {1005, 0, 1, 0}},
        {"series 1005, HighAvailMode 1",
         [](Phase1Test* t) {
             // Mode 1 sets both flags, the state in which the second phase leaves the services
             // running.
             t->SetSeries(1005);
             t->SetHighAvailMode(1);
         },
         0,
         {u"High Availability Mode = 1"},
         {},
         {},
         {1005, 0, 1, 1}},
        {"series 1005, HighAvailMode 2",
         [](Phase1Test* t) {
             // A mode other than 0 and 1 is logged first and then refused with 41982, so the log
             // still shows the value that ended the phase.
             t->SetSeries(1005);
             t->SetHighAvailMode(2);
         },
         41982,
         {u"High Availability Mode = 2"},
         {},
         {},
         {1005, 0, 0, 0}},
        {"series 1005 without the ConfigWizard key",
         [](Phase1Test* t) { t->SetSeries(1005); },
         2,
         {u"RegOpenKeyEx(Software\\Dravik\\Quorvane\\ConfigWizard) failed."},
         {},
         {},
         {1005, 0, 0, 0}},
        {"tools running in silent mode",
         [](Phase1Test*) { ::setenv("QX_FAKE_RUNNING", "qxtrace.exe,eventvwr.exe", 1); },
         41982,
         {u"Setup detected the following tools are running: Trace Utility\nEvent Viewer\n",
          u"The quiet or passive mode is active, abort the operation."},
         {u"Platform series detected = 1002 "},
         {},
         {}},
        {"no kw library",
         [](Phase1Test* t) { stdfs::remove(t->root_.path() / "lib" / "libkw.so"); },
         41935,
         {},
         {u"Platform series detected = 1002 "},
         {},
         {}},
        {"regsvr32.exe missing",
         [](Phase1Test* t) { stdfs::remove(t->SystemDir() / "regsvr32.exe"); },
         2,
         {},
         {u"Platform series detected = 1002 "},
         {u"Could not find the file regsvr32.exe in the directories that are listed in the PATH environment "
          u"variable "},
         {}},
        {"regedit.exe missing",
         [](Phase1Test* t) { stdfs::remove(t->SystemDir() / "regedit.exe"); },
         2,
         {},
         {},
         {u"Could not find the file regedit.exe in the directories"},
         {}},
        {"a file table of an odd count",
         [](Phase1Test* t) { t->patch_.fileTextCount = 21; },
         41982,
         {},
         {u"Platform series detected = 1002 "},
         {u"Setup is not able to recognize the list of patch files"},
         {}},
    };
    return cases;
}

// The parameter is an index into Cases() and not the row itself, so the body and the name
// generator look up the same row and the framework has only a number to print.
class Phase1Cases : public Phase1Test, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(Phase1Cases, TheChecksAsATable) {
    const Case& c = Cases()[GetParam()];
    {
        SCOPED_TRACE(c.what);
        // Each row runs as a test of its own with a fresh SetUp, so arrange needs no undo.
        // Environment variables outlive a test object, but SetUp and TearDown both unset the ones
        // the rows use.
        c.arrange(this);
        const TarnStatus r = patch_.InstallPhase1();
        EXPECT_EQ(r, c.result);
        const auto lines = Lines();
        // LoggedLine compares the whole line up to its first zero, so an expected text has to be
        // complete, down to the trailing blank in "Platform series detected = 1002 ".
        for (const auto& l : c.logged) EXPECT_TRUE(LoggedLine(l)) << U8(l);
        for (const auto& l : c.notLogged) EXPECT_FALSE(LoggedLine(l)) << U8(l);
        const auto boxes = Boxes();
        // This has to be an ASSERT: the loop below indexes c.boxes by the number of boxes shown
        // and would run past its end if the counts differed.
        ASSERT_EQ(boxes.size(), c.boxes.size());
        for (std::size_t i = 0; i < boxes.size(); ++i)
            EXPECT_NE(boxes[i].find(c.boxes[i]), std::u16string::npos);
        // Platform() is state of the whole process that SetUp resets, so what is read here was
        // found by this run. The closing separator is required as the last line only for a
        // successful phase.
        if (r == 0) {
            EXPECT_EQ(lines.back(), pa::kSeparator);
            EXPECT_EQ(pa::Platform().series, c.platform.series);
            EXPECT_EQ(pa::Platform().t1, c.platform.t1);
            EXPECT_EQ(pa::Platform().haInstalled, c.platform.haInstalled);
            EXPECT_EQ(pa::Platform().haEnabled, c.platform.haEnabled);
        }
        EXPECT_TRUE(rec_.Of("KWCopyFile").empty()) << "phase 1 changes no file";
    }
}

// The range follows the size of the table, so a new row becomes a test without a change here.
INSTANTIATE_TEST_SUITE_P(Phase1, Phase1Cases, ::testing::Range<std::size_t>(0, Cases().size()),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                             // Test names may hold only letters, digits and underscores, so each
                             // other character becomes '_': "series 1005, HighAvailMode 0" gives
                             // series_1005__HighAvailMode_0. Names must also be unique, so two
                             // descriptions that differ only in punctuation would collide. The
                             // cast keeps isalnum defined for negative char values.
                             std::string name;
                             for (const char* p = Cases()[info.param].what; *p; ++p)
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return name;
                         });

TEST_F(Phase1Test, MissingFilesAreLoggedAtLevelZeroAndReportedOnce) {
    stdfs::remove(PackageDir() / "qxplan.dll");
    stdfs::remove(PackageDir() / "qxinet.dll");
    EXPECT_EQ(patch_.InstallPhase1(), 41982u);
    // The combined report starts with "The PEP install process", so this prefix picks out just the
    // lines for single files.
    const auto missing = LinesStarting(u"The file ");
    ASSERT_EQ(missing.size(), 2u);
    for (const LogLine& l : missing) {
        EXPECT_EQ(l.level, 0u);
        EXPECT_EQ(l.code, 0u);
        EXPECT_EQ(l.version, "05.00.41");
    }
    const auto boxes = Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].find(u"The PEP install process has found that the following file(s) is/are missing"),
              0u);
}

TEST_F(Phase1Test, TheLogSettingIsCopiedOrItsFailureLogged) {
    ASSERT_TRUE(
        qx::reg::SetString(u"HKEY_LOCAL_MACHINE\\Software\\Dravik\\Setup\\QVServer", u"Log", u"D:\\log\\")
            .ok());
    // This makes the Setup key exist with a value other than Log, so the Log read back after the
    // run can only have come from the phase's copy.
    ASSERT_TRUE(qx::reg::SetString(u"HKEY_LOCAL_MACHINE\\Software\\Dravik\\Setup", u"Other", u"x").ok());
    EXPECT_EQ(patch_.InstallPhase1(), 0u);
    EXPECT_EQ(qx::reg::GetString(u"HKEY_LOCAL_MACHINE\\Software\\Dravik\\Setup", u"Log"), u"D:\\log\\");
    EXPECT_FALSE(LoggedLine(u"RegOpenKeyEx(Software\\Dravik\\Setup\\QVServer) failed."));

    // The second run uses the same object and the same recording log. Finding exactly one failure
    // line afterwards therefore also confirms that the first run wrote none.
    ASSERT_TRUE(qx::reg::DeleteKeyTree(u"HKEY_LOCAL_MACHINE\\Software\\Dravik\\Setup\\QVServer").ok());
    EXPECT_EQ(patch_.InstallPhase1(), 0u) << "a missing setting does not stop the phase";
    const auto failed = LinesStarting(u"RegOpenKeyEx(Software\\Dravik\\Setup\\QVServer) failed.");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].level, 5u);
}

TEST_F(Phase1Test, TheToolBoxRetriesIgnoresAndAborts) {
    // Only the second tool is reported as running, so the box and the log must list "Diagnostics"
    // alone, by its display name and not its process name.
    const std::vector<MaintenanceTool> tools = {{u"qxtrace.exe", u"Trace Utility"},
                                                {u"qxdiag.exe", u"Diagnostics"}};
    ::setenv("QX_FAKE_RUNNING", "qxdiag.exe", 1);
    struct Case {
        const char* what;
        std::vector<int> answers;
        const char* looks;  // lookups that still find the tool (null: all)
        qx::setup::Code result;
        std::size_t boxes;
        const char16_t* last;  // the last line logged
    };
    // In the last row the first pass over the two tools uses up both lookups, so the pass after
    // IDRETRY finds nothing and the check returns 0 after one box. No choice to continue or abort
    // is logged then, which leaves the detection line as the last one.
    const Case cases[] = {
        {"abort", {IDABORT}, nullptr, 41982, 1, u"User selected to abort the operation."},
        {"ignore", {IDIGNORE}, nullptr, 0, 1, u"User chose to continue the operation."},
        {"retry, then ignore", {IDRETRY, IDIGNORE}, nullptr, 0, 2, u"User chose to continue the operation."},
        {"retry after the tool ended",
         {IDRETRY},
         "2",
         0,
         1,
         u"Setup detected the following tools are running: Diagnostics\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A backend per case keeps the boxes shown and the answers left over from one case out of
        // the next. It hides the fixture's ui_ until the loop ends.
        qx::ui::ScriptedBackend ui;
        qx::ui::SetBackendForTest(&ui);
        stdfs::remove(RecordingLog());
        // A fresh copy of the service library, so that its lookup count starts again.
        const stdfs::path lib = root_.path() / (std::string("lib_") + c.what);
        stdfs::create_directories(lib);
        stdfs::copy_file(QX_FAKE_SERVICE_LIBRARY, lib / "libkw.so");
        ::setenv("QX_LIB_DIR", lib.c_str(), 1);
        // A null has to unset the variable, or a limit from an earlier case would stay in force.
        if (c.looks)
            ::setenv("QX_FAKE_RUNNING_LOOKS", c.looks, 1);
        else
            ::unsetenv("QX_FAKE_RUNNING_LOOKS");
        for (int a : c.answers) ui.AnswerBox(a);
        EXPECT_EQ(pa::CheckRunningTools(tools, u"05.00.41", u"C:\\Quorvane\\", false), c.result);
        // The size is asserted because shown()[0] is read next.
        ASSERT_EQ(ui.shown().size(), c.boxes);
        const auto& box = ui.shown()[0];
        EXPECT_EQ(box.caption, u"Warning");
        EXPECT_EQ(box.box_type, unsigned{MB_ABORTRETRYIGNORE | MB_SYSTEMMODAL});
        EXPECT_EQ(box.texts.at(qx::ui::kMessageTextId),
                  u"The following tools are running, please close them first:\n\nDiagnostics\n\n\n");
        ASSERT_FALSE(Lines().empty());
        EXPECT_EQ(Lines().back(), c.last);
        // An answer left in the queue would mean that fewer boxes asked for one than the case
        // expects.
        EXPECT_EQ(ui.pending(), 0u);
    }
    // The last case's backend was destroyed with its loop pass, so the registered pointer must go
    // back to one that is still alive.
    qx::ui::SetBackendForTest(&ui_);
}

TEST_F(Phase1Test, AFailingLookupIsReturnedAtOnce) {
    ::setenv("QX_FAKE_FIND_RESULT", "1450", 1);
    // One FindProcess call against a table of thirteen rows shows that the loop ends at the first
    // error and hands its code back unchanged.
    EXPECT_EQ(pa::CheckRunningTools(pa::PatchTools(), u"05.00.41", u"C:\\Quorvane\\", true), 1450u);
    EXPECT_EQ(ServiceCalls("FindProcess").size(), 1u);
}

TEST_F(Phase1Test, TheToolTableHasThirteenRowsAndARootMayReplaceIt) {
    const auto tools = pa::PatchTools();
    ASSERT_EQ(tools.size(), 13u);
    EXPECT_EQ(tools[11].process, u"iexplore.exe");
    EXPECT_EQ(tools[12].process, u"eventvwr.exe");
    // The file in the root replaces the built-in table instead of adding to it. Of its three lines
    // only the one with a tab between process and display name becomes a row; the comment and the
    // line without a tab are skipped.
    Put(root_.path() / "etc" / "setup" / "patchact_tools", "# local\nmine.exe\tMine\nbroken line\n");
    const auto local = pa::PatchTools();
    ASSERT_EQ(local.size(), 1u);
    EXPECT_EQ(local[0].display, u"Mine");
    // A huge table is read only up to its bound.
    std::string big;
    while (big.size() < pa::kMaxToolTableBytes + 4096) big += "x.exe\tX\n";
    // Each row is 8 bytes long, so the text runs at least 512 rows past the byte bound. The number
    // of rows is held to kMaxMaintenanceTools as well.
    Put(root_.path() / "etc" / "setup" / "patchact_tools", big);
    EXPECT_EQ(pa::PatchTools().size(), kMaxMaintenanceTools);
}

TEST(PatchFiles, ConditionsAndPaths) {
    // A condition is a prefix of the folder text, ended by a blank. The first and last rows share
    // a file name on purpose, for the backup numbering below.
    std::vector<pa::PatchFile> files = {{u"a.dll", u"1005r Dravik\\bin\\"},
                                        {u"b.dll", u"T1con Dravik\\bin\\"},
                                        {u"c.dll", u"1005R Dravik\\bin\\"},
                                        {u"a.dll", u"C:\\other\\"}};
    // The conditions edit the list in place, so each scenario works on its own copy. A condition
    // that holds loses its prefix and leaves the plain folder; one that does not hold leaves an
    // empty folder.
    auto series = files;
    pa::ApplySeriesCondition(&series, 1005);
    pa::ApplyT1Condition(&series, 0);
    EXPECT_EQ(series[0].folder, u"Dravik\\bin\\");
    EXPECT_EQ(series[1].folder, u"");
    EXPECT_EQ(series[2].folder, u"1005R Dravik\\bin\\") << "the prefix test is case-sensitive";
    auto t1 = files;
    pa::ApplySeriesCondition(&t1, 1002);
    pa::ApplyT1Condition(&t1, 1);
    EXPECT_EQ(t1[0].folder, u"");
    EXPECT_EQ(t1[1].folder, u"Dravik\\bin\\");
    // A relative folder is put on the data drive d:, while a folder that already names a drive is
    // used as it stands.
    EXPECT_EQ(pa::InstalledPath(series[0]), u"d:\\Dravik\\bin\\a.dll");
    EXPECT_EQ(pa::InstalledPath(files[3]), u"C:\\other\\a.dll");
    // All backups share one folder, so the name carries a running number for equal file names:
    // a.dll at index 3 is the second a.dll in the list and gets "_2". Without it the second backup
    // would land on the first.
    EXPECT_EQ(pa::BackupPath(files, 3, u"05.00.41"), u"d:\\pepbkp\\qx\\05.00.41_2a.dll");
    const auto table = pa::PatchFiles();
    // The count is of texts, two for each file (name and folder). An odd value such as the 21 in
    // the table of cases therefore cannot describe a list of files.
    ASSERT_EQ(table.size() * 2, static_cast<std::size_t>(pa::kPatchFileTextCount));
    EXPECT_EQ(pa::BackupPath(table, 2, u"05.00.41"), u"d:\\pepbkp\\qx\\05.00.41_1qxvaultsrv.dll");
}

TEST(PatchFiles, SystemFoldersGoToTheSystemDirectory) {
    qx::testing::TempRoot root;
    // The system folder is recognised whatever its case, unlike the condition prefixes, and leads
    // to the system directory on C: instead of the data drive. Subfolders below it are kept.
    EXPECT_EQ(pa::InstalledPath({u"kwtl.tsp", u"WINNT\\System32\\"}), u"C:\\WINNT\\system32\\kwtl.tsp");
    EXPECT_EQ(pa::InstalledPath({u"x.sys", u"winnt\\system32\\drivers\\"}),
              u"C:\\WINNT\\system32\\drivers\\x.sys");
    EXPECT_EQ(pa::InstalledPath({u"s.cmd", u"winnt\\system32\\GroupPolicy\\Machine\\Scripts\\"}),
              u"C:\\WINNT\\system32\\GroupPolicy\\Machine\\Scripts\\s.cmd");
}

TEST(PackageIdentity, TheLibraryExportsOnlyTheEntryPointAndItsObject) {
    qx::testing::TempRoot root;
    void* lib = dlopen(QX_PATCHACT_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    auto entry = reinterpret_cast<KWTarnCodeEntryPointFn>(dlsym(lib, kTarnCodeEntryPointName));
    ASSERT_NE(entry, nullptr);
    // dlsym returns null for a name that is not exported. The second name is the mangled form of
    // CPackageTarnCode::InstallPhase1(), so the class must stay hidden too.
    EXPECT_EQ(dlsym(lib, "PostUninstallHook"), nullptr);
    EXPECT_EQ(dlsym(lib, "_ZN16CPackageTarnCode13InstallPhase1Ev"), nullptr);
    CTarnCodeBase* object = nullptr;
    // The macro takes both operands by reference, so the comparison sees the pointer that the call
    // has just written into object. The entry point must return the same object it stores.
    ASSERT_EQ(entry(&object), object);
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(std::u16string(object->GetMifFileName()), u"qvs.mif");
    EXPECT_EQ(std::u16string(object->GetPatchVersion()), u"05.00.41");
    EXPECT_EQ(std::u16string(object->GetPatchType()), u"TEMPORARY");
    EXPECT_EQ(std::u16string(object->GetInstalledVersion()), u"");
    EXPECT_EQ(object->GetPackageType(), 1);
    EXPECT_EQ(object->GetBackupWholeFolder(), 0);
    CTarnText log;
    object->GetLogBaseName(log);
    EXPECT_EQ(std::u16string(log.view()), u"kw");
    EXPECT_NE(object->uninstallPhase1, nullptr);
    EXPECT_NE(object->uninstallPhase2, nullptr);
    // The object's destructor is code inside the library, so the object has to go before dlclose
    // unmaps it.
    delete object;
    dlclose(lib);
}

}  // namespace

namespace {

// The package's own log lines and reports use the log library of the setup
// root, never the package folder's, with the code of the installed version.
TEST_F(Phase1Test, LogEventUsesTheSetupRootsLibrary) {
    // With the package folder's copy gone, a line can reach the recording log only through the
    // library in the setup root.
    stdfs::remove(PackageDir() / "liblog.so");
    struct Case {
        const char16_t* installed;
        unsigned code;
    };
    // No installed version gives code 0, the package's own version 05.00.41 gives 4, and the older
    // 05.00.40 gives 3.
    for (const Case& c : {Case{nullptr, 0}, Case{u"05.00.41", 4}, Case{u"05.00.40", 3}}) {
        stdfs::remove(RecordingLog());
        host_.installedVersion = c.installed;
        const std::u16string text = u"a line";
        patch_.LogEvent(text.c_str(), static_cast<std::uint32_t>(text.size()), 5);
        const auto logged = Logged();
        ASSERT_EQ(logged.size(), 1u);
        EXPECT_EQ(logged[0].units, text);
        EXPECT_EQ(logged[0].code, c.code);
        EXPECT_EQ(logged[0].level, 5u);
        EXPECT_EQ(logged[0].location, "C:\\Quorvane\\");
    }
    // The version is cleared and the log removed so that the run below starts without anything
    // from the loop, and the single report line found is its own.
    host_.installedVersion = nullptr;
    stdfs::remove(RecordingLog());
    stdfs::remove(PackageDir() / "qxinet.dll");
    EXPECT_EQ(patch_.InstallPhase1(), 41982u);
    EXPECT_EQ(LinesStarting(u"The PEP install process has found").size(), 1u)
        << "the report is logged as well";
}

}  // namespace
