// The uninstall hooks: the checks and the service stops before the replay,
// the backups moved back after it, and the outcomes that tell the host an
// original is not back in place.
#include "platform/win/fs/file_system.h"
#include "platform/win/registry.h"
#include "setup/patchact/patchact_test_support.h"

using namespace patchtest;
namespace pa = qx::patchact;
namespace wfs = qx::win::fs;

namespace {

class HooksTest : public PatchTest {
  protected:
    // A complete install, then the replay that deletes the package's files.
    void InstallAndReplay() {
        ASSERT_EQ(patch_.InstallPhase2(), 0u);
        for (const auto& f : pa::PatchFiles()) stdfs::remove(Installed(f));
        rec_.calls.clear();
        stdfs::remove(RecordingLog());
        stdfs::remove(ServiceLog());
    }
    std::size_t Restored() const {
        std::size_t n = 0;
        for (const auto& f : pa::PatchFiles()) n += Content(Installed(f)) == "old " + U8(f.name);
        return n;
    }

  public:
    // The file layer's faults: sharing violations, and renames onto one path refused.
    class Faults : public wfs::FaultyFileSystem {
      public:
        using FaultyFileSystem::FaultyFileSystem;
        int Rename(const std::string& a, const std::string& b) override {
            if (!failRenameTo.empty() && b.find(failRenameTo) != std::string::npos) return -EACCES;
            return FaultyFileSystem::Rename(a, b);
        }
        std::string failRenameTo;
    };
    Faults faults_{&wfs::CurrentFileSystem()};
};

TEST_F(HooksTest, EveryBackupIsMovedBack) {
    InstallAndReplay();
    EXPECT_EQ(PostUninstallHook(&table_), 0u);
    EXPECT_EQ(Restored(), 11u);
    for (const auto& f : pa::PatchFiles()) EXPECT_FALSE(stdfs::exists(Backup(f))) << U8(f.name);
    EXPECT_EQ(LinesStarting(u"Moving file ").size(), 11u);
    EXPECT_TRUE(LoggedLine(
        u"Moving file d:\\pepbkp\\qx\\05.00.41_1qxvaultsrv.dll to d:\\Dravik\\bin\\qxvaultsrv.dll."));
    EXPECT_TRUE(LoggedLine(u"PEP version 05.00.41 is being uninstalled (phase 2)"));
    EXPECT_TRUE(LoggedLine(u"Restoring original (backed up) files."));
    EXPECT_TRUE(LoggedLine(u"PEP version 05.00.41 has successfully been removed "));
    EXPECT_EQ(Lines().back(), pa::kSeparator);
    for (const LogLine& l : Logged()) {
        EXPECT_EQ(l.code, 2u);
        EXPECT_EQ(l.location, "C:\\Quorvane\\");
    }
    EXPECT_TRUE(Boxes().empty());
}

TEST_F(HooksTest, WhatIsNotPutBackFailsTheRemoval) {
    struct Case {
        const char* what;
        std::function<void(HooksTest*)> arrange;
        TarnStatus result;
        std::size_t restored;
        const char16_t* warning;  // a level-5 line's beginning (null: none)
        const char16_t* box;      // part of the one hook report (null: none)
    };
    const Case cases[] = {
        {"a file whose installed copy still exists",
         [](HooksTest* t) { Put(t->Installed(pa::PatchFiles()[1]), "new qxdirlocal.dll"); }, 41982, 10,
         u"Setup is not able to restore the original version of the file \"qxdirlocal.dll\" due to the file "
         u"\"d:\\Dravik\\KTRZ\\bin\\qxdirlocal.dll\" exists ",
         nullptr},
        {"a file without a backup", [](HooksTest* t) { stdfs::remove(t->Backup(pa::PatchFiles()[5])); }, 0,
         10,
         u"Setup is not able to restore the original version of the file \"qxmsgstore.dll\" due to the error "
         u"2 with "
         u"the file \"d:\\pepbkp\\qx\\05.00.41_1qxmsgstore.dll\".",
         nullptr},
        {"a backup that cannot be tested",
         [](HooksTest* t) { t->faults_.ShareViolationOn("05.00.41_1qxplan.dll"); }, 41982, 10, nullptr,
         u"Setup is not able to see if restore file \"d:\\pepbkp\\qx\\05.00.41_1qxplan.dll\" exists due to "
         u"32 "},
        {"an installed file that cannot be tested",
         [](HooksTest* t) {
             Put(t->Installed(pa::PatchFiles()[6]), "in use");
             t->faults_.ShareViolationOn("KTRZ/bin/qxrelayutl.dll");
         },
         41982, 10, nullptr,
         u"Setup is not able to see if file \"d:\\Dravik\\KTRZ\\bin\\qxrelayutl.dll\" exists due to 32 "},
        {"a move back that fails", [](HooksTest* t) { t->faults_.failRenameTo = "KTRZ/bin/qxdirsrv.exe"; },
         41982, 10, nullptr,
         u"Setup is not able to restore file \"d:\\pepbkp\\qx\\05.00.41_1qxdirsrv.exe\" to "
         u"\"d:\\Dravik\\KTRZ\\bin\\qxdirsrv.exe\" due to 5 "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        InstallAndReplay();
        c.arrange(this);
        wfs::SetFileSystemForTest(&faults_);
        const TarnStatus r = PostUninstallHook(&table_);
        wfs::SetFileSystemForTest(nullptr);
        EXPECT_EQ(r, c.result);
        EXPECT_EQ(Restored(), c.restored);
        const auto boxes = Boxes();
        if (c.box) {
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_NE(boxes[0].find(c.box), std::u16string::npos) << U8(boxes[0]);
        } else {
            EXPECT_TRUE(boxes.empty());
        }
        if (c.warning) {
            const auto warned = LinesStarting(c.warning);
            ASSERT_EQ(warned.size(), 1u);
            EXPECT_EQ(warned[0].level, 5u);
        }
        EXPECT_EQ(LoggedLine(u"PEP version 05.00.41 has successfully been removed "), c.result == 0);
        // The next case starts from a fresh install.
        faults_.ShareViolationOn("");
        faults_.failRenameTo.clear();
        stdfs::remove_all(BackupDir());
        for (const auto& f : pa::PatchFiles()) Put(Installed(f), "old " + U8(f.name));
        state_ = HostState{};
    }
}

TEST_F(HooksTest, BeforeTheReplayTheServicesStop) {
    EXPECT_EQ(PreUninstallHook(&table_), 0u);
    EXPECT_EQ(ServiceCalls("ShutDownIndividualService"),
              (std::vector<std::string>{"ShutDownIndividualService libkw.so kwsm 180 1 18 [05.00.41]",
                                        "ShutDownIndividualService libkw.so kwsm_dae 180 1 18 [05.00.41]",
                                        "ShutDownIndividualService libkw.so KTRZSNT 180 1 18 [05.00.41]"}));
    EXPECT_TRUE(LoggedLine(u"PEP version 05.00.41 is being uninstalled (phase 1)"));
    EXPECT_TRUE(LoggedLine(u"Setup detected the silent or passive mode"));
    EXPECT_TRUE(LoggedLine(u"Stopping services"));
    EXPECT_EQ(Lines().back(), pa::kSeparator);
    EXPECT_EQ(pa::Platform().series, 1002u);
    EXPECT_EQ(pa::Platform().t1, 0) << "the hook has no T1 check";
}

TEST_F(HooksTest, BeforeTheReplayTheChecksCanStopTheRemoval) {
    struct Case {
        const char* what;
        std::function<void(HooksTest*)> arrange;
        TarnStatus result;
        const char16_t* line;  // a line that must be logged (null: none)
        const char16_t* box;   // part of the one hook report (null: none)
        bool stops;
    };
    const Case cases[] = {
        {"high availability enabled",
         [](HooksTest* t) {
             t->SetSeries(1005);
             t->SetHighAvailMode(1);
         },
         0, u"High Availability is installed, not stopping services.", nullptr, false},
        {"series 1005 without the mode",
         [](HooksTest* t) {
             t->SetSeries(1005);
             t->MakeConfigWizardKey();
         },
         0, u"High availability is not present on the server.", nullptr, true},
        {"high availability mode 2",
         [](HooksTest* t) {
             t->SetSeries(1005);
             t->SetHighAvailMode(2);
         },
         41982, u"High Availability Mode = 2", nullptr, false},
        {"tools running", [](HooksTest*) { ::setenv("QX_FAKE_RUNNING", "qxvault.exe", 1); }, 41982,
         u"The quiet or passive mode is active, abort the operation.", nullptr, false},
        {"no Series",
         [](HooksTest*) {
             ASSERT_TRUE(qx::reg::DeleteKeyTree(
                             u"HKEY_LOCAL_MACHINE\\Software\\Dravik\\Base\\Configuration\\Platform")
                             .ok());
         },
         41982, nullptr, u"RegOpenKeyEx(Software\\Dravik\\Base\\Configuration\\Platform) failed. rc = 2",
         false},
        {"regsvr32.exe missing", [](HooksTest* t) { stdfs::remove(t->SystemDir() / "regsvr32.exe"); }, 2,
         nullptr,
         u"Could not find the file regsvr32.exe in the directories that are listed in the PATH environment "
         u"variable",
         false},
        {"a service that does not stop", [](HooksTest*) { ::setenv("QX_FAKE_SERVICE_RESULT", "1061", 1); },
         41994, nullptr,
         u"Setup is not able to shut down service \"kwsm\" through the service library due to 1061", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        rec_.calls.clear();
        stdfs::remove(RecordingLog());
        stdfs::remove(ServiceLog());
        pa::Platform() = {};
        c.arrange(this);
        EXPECT_EQ(PreUninstallHook(&table_), c.result);
        if (c.line) {
            EXPECT_TRUE(LoggedLine(c.line));
        }
        const auto boxes = Boxes();
        if (c.box) {
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_NE(boxes[0].find(c.box), std::u16string::npos) << U8(boxes[0]);
        } else {
            EXPECT_TRUE(boxes.empty());
        }
        EXPECT_EQ(!ServiceCalls("ShutDownIndividualService").empty(), c.stops);
        for (const char* v : {"QX_FAKE_RUNNING", "QX_FAKE_SERVICE_RESULT"}) ::unsetenv(v);
        SetSeries(1002);
        Put(SystemDir() / "regsvr32.exe", "tool");
        ASSERT_TRUE(
            qx::reg::DeleteKeyTree(u"HKEY_LOCAL_MACHINE\\Software\\Dravik\\Quorvane\\ConfigWizard").ok());
    }
}

TEST_F(HooksTest, TheHooksAreThePackagesOwn) {
    EXPECT_EQ(patch_.uninstallPhase1, &PreUninstallHook);
    EXPECT_EQ(patch_.uninstallPhase2, &PostUninstallHook);
    EXPECT_EQ(PreUninstallHook(nullptr), 41982u);
    EXPECT_EQ(PostUninstallHook(nullptr), 41982u);
}

}  // namespace
