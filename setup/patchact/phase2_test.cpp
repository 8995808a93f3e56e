// The second install phase: the services stopped, every installed file moved
// to its backup under a check point and the new one copied, the closing steps,
// and runs that were cut short and resumed.
#include <cerrno>
#include <map>

#include "platform/win/fs/file_system.h"
#include "setup/patchact/patchact_test_support.h"

using namespace patchtest;
namespace pa = qx::patchact;
namespace wfs = qx::win::fs;

namespace {

// The fixture for runs of the second phase. A test can run patch_ once and then go on with next_
// on the same disk, which is how an interrupted installation and its resumption are played
// through.
class Phase2Test : public PatchTest {
  protected:
    std::vector<int> AllCheckPoints() const {
        std::vector<int> all;
        // The file at index i uses check point 2 * i, so the eleven files take the even numbers 0
        // to 20; index 3, for example, has number 6. The tests rely on this to turn a check point
        // number into a file.
        for (int i = 0; i < 11; ++i) all.push_back(2 * i);
        return all;
    }
    // Every file: its installed copy and its backup as the test expects them.
    void ExpectFiles(const char* installed, const char* backup, std::size_t from = 0, std::size_t to = 11) {
        const auto files = pa::PatchFiles();
        for (std::size_t i = from; i < to; ++i) {
            SCOPED_TRACE(U8(files[i].name));
            const std::string name = U8(files[i].name);
            // A text that begins with '<', such as "<absent>", is compared as it is; otherwise the
            // file's name is appended, so "new " stands for "new qxplan.dll". The range includes
            // from and excludes to.
            EXPECT_EQ(Content(Installed(files[i])), installed[0] == '<' ? installed : installed + name);
            EXPECT_EQ(Content(Backup(files[i])), backup[0] == '<' ? backup : backup + name);
        }
    }
    std::vector<std::u16string> MovedFiles() const {
        std::vector<std::u16string> out;
        for (const LogLine& l : LinesStarting(u"Moving file ")) out.push_back(l.units);
        return out;
    }
    // A new run of the package in the same machine: a new object and host state.
    void NextRun(std::set<int> pending) {
        // Only the host's state, the recorded calls and the log start again. The files, the
        // backups, the registry and Platform() stay as the last run left them, and a test that
        // needs them fresh has to reset them itself.
        state_ = HostState{};
        state_.pending = std::move(pending);
        rec_.calls.clear();
        stdfs::remove(RecordingLog());
        next_ = std::make_unique<CPackageTarnCode>();
        next_->SetHostContext(&host_);
    }
    std::unique_ptr<CPackageTarnCode> next_;
};

TEST_F(Phase2Test, ACompleteRunBacksUpEveryFileAndPutsTheNewOnesInPlace) {
    EXPECT_EQ(patch_.InstallPhase2(), 0u);
    // The whole call text is compared, which fixes the order of the stops as well as the arguments
    // passed for each service.
    EXPECT_EQ(ServiceCalls("ShutDownIndividualService"),
              (std::vector<std::string>{"ShutDownIndividualService libkw.so kwsm 180 1 18 []",
                                        "ShutDownIndividualService libkw.so kwsm_dae 180 1 18 []",
                                        "ShutDownIndividualService libkw.so KTRZSNT 180 1 18 []"}));
    ExpectFiles("new ", "old ");
    EXPECT_EQ(Content(BackupDir() / "05.00.41_1qxvaultsrv.dll"), "old qxvaultsrv.dll");
    EXPECT_EQ(Content(SystemDir() / "kwtl.tsp"), "new kwtl.tsp");
    EXPECT_EQ(state_.recorded, AllCheckPoints());
    const auto moved = MovedFiles();
    ASSERT_EQ(moved.size(), 11u);
    EXPECT_EQ(moved[0],
              u"Moving file d:\\Dravik\\KTRZ\\bin\\qxdirsrv.exe to d:\\pepbkp\\qx\\05.00.41_1qxdirsrv.exe.");
    // The system file's source is on C: while its backup goes to the data drive with the rest.
    EXPECT_EQ(moved[8], u"Moving file C:\\WINNT\\system32\\kwtl.tsp to d:\\pepbkp\\qx\\05.00.41_1kwtl.tsp.");
    EXPECT_TRUE(LoggedLine(
        u"Copying file C:\\Quorvane\\patch\\pkg\\qxplan.dll to d:\\Dravik\\KTRZ\\bin\\qxplan.dll."));
    EXPECT_TRUE(LoggedLine(u"PEP version 05.00.41 is being installed (phase 2)"));
    EXPECT_TRUE(LoggedLine(u"PEP version 05.00.41 has successfully been installed"));
    EXPECT_EQ(Lines().back(), pa::kSeparator);
    EXPECT_EQ(host_.rebootFlag, 2);
    EXPECT_EQ(std::u16string(host_.rebootPrompt.view()),
              u"In order for the changes to come into effect, setup must reboot the system.  Reboot now?");
    ASSERT_EQ(rec_.Of("SetTitle").size(), 1u);
    EXPECT_EQ(rec_.Of("SetTitle")[0].texts[0], u"Installing PEP 05.00.41 ");
    const auto msgs = rec_.Of("ShowMsg");
    ASSERT_EQ(msgs.size(), 2u);
    EXPECT_EQ(msgs[0].numbers[0], 1);
    EXPECT_EQ(msgs[1].numbers[0], 0);
    EXPECT_EQ(rec_.Of("UnInstShutDown").size(), 1u);
    EXPECT_TRUE(Boxes().empty());
    for (const LogLine& l : Logged()) {
        EXPECT_EQ(l.code, 0u);
        EXPECT_EQ(l.location, "C:\\Quorvane\\");
    }
}

TEST_F(Phase2Test, HighAvailabilityLeavesTheServicesRunning) {
    // Phase 1 does not run in this test, so its findings are written straight into Platform(),
    // where phase 2 reads them.
    pa::Platform().series = 1005;
    pa::Platform().haInstalled = pa::Platform().haEnabled = 1;
    EXPECT_EQ(patch_.InstallPhase2(), 0u);
    EXPECT_TRUE(ServiceCalls("ShutDownIndividualService").empty());
    EXPECT_TRUE(LoggedLine(u"High Availability is installed, not stopping services."));
    ExpectFiles("new ", "old ");
}

// The first phase's findings decide the second's service stops in the same process.
TEST_F(Phase2Test, TheFirstPhaseDecidesWhetherServicesStop) {
    struct Case {
        const char* what;
        int mode;  // HighAvailMode (-1: absent)
        std::size_t stops;
    };
    for (const Case& c :
         {Case{"series 1005 without the mode", -1, 3}, Case{"mode 0", 0, 3}, Case{"mode 1", 1, 0}}) {
        SCOPED_TRACE(c.what);
        NextRun({});
        stdfs::remove(ServiceLog());
        // Platform() outlives the package object, so without this reset the findings of one pass
        // would reach the next.
        pa::Platform() = {};
        SetSeries(1005);
        if (c.mode < 0) {
            // The tree is deleted to drop any HighAvailMode, then the key is made again without
            // it, because phase 1 fails when the key itself is absent.
            ASSERT_TRUE(
                qx::reg::DeleteKeyTree(u"HKEY_LOCAL_MACHINE\\Software\\Dravik\\Quorvane\\ConfigWizard").ok());
            MakeConfigWizardKey();
        } else {
            SetHighAvailMode(static_cast<DWORD>(c.mode));
        }
        // Both phases run on the same object and in this order. Modes -1 and 0 leave haEnabled at
        // 0 and all three services are stopped; only mode 1 leaves them running.
        ASSERT_EQ(next_->InstallPhase1(), 0u);
        EXPECT_EQ(next_->InstallPhase2(), 0u);
        EXPECT_EQ(ServiceCalls("ShutDownIndividualService").size(), c.stops);
        ExpectFiles("new ", "old ");
        // The pass has replaced the files and filled the backup folder. Both are put back, or the
        // next pass would start from "new" files with backups already in place.
        for (const auto& f : pa::PatchFiles()) Put(Installed(f), "old " + U8(f.name));
        stdfs::remove_all(BackupDir());
    }
}

TEST_F(Phase2Test, AFileNotInstalledBeforeIsCopiedWithoutABackup) {
    const auto files = pa::PatchFiles();
    // Index 4 is statwatch.exe. With nothing to move, the phase makes no backup, but it still
    // writes check point 8 and copies the new file.
    stdfs::remove(Installed(files[4]));
    EXPECT_EQ(patch_.InstallPhase2(), 0u);
    EXPECT_EQ(Content(Installed(files[4])), "new statwatch.exe");
    EXPECT_EQ(Content(Backup(files[4])), "<absent>");
    EXPECT_EQ(state_.recorded, AllCheckPoints()) << "its check point is recorded as well";
    EXPECT_TRUE(Boxes().empty());
}

// The closing steps and the failures that end the phase early: the success
// line only for a result of 0, the reboot request always.
TEST_F(Phase2Test, FailuresEndThePhaseButTheRebootIsAlwaysAsked) {
    struct Case {
        const char* what;
        std::function<void(Phase2Test*)> arrange;
        TarnStatus result;
        const char16_t* box;  // part of the last box (null: none)
        // True for the steps that come after the copying, the component count and the shutdown
        // registration: their failure changes the result but does not undo the files. The other
        // failures come before the first file is touched.
        bool filesReplaced;
    };
    // The phase's result and the cause can differ: the failed shutdown registration returns 41982
    // while its box names 41930, and the service that does not stop returns 41994 while its box
    // names 1061.
    const Case cases[] = {
        {"component count fails", [](Phase2Test* t) { t->state_.componentCount = 41982; }, 41982,
         u"Setup is not able to find the number of components in this operation due to 41982 ", true},
        {"uninstall shutdown fails", [](Phase2Test* t) { t->state_.shutDown = 41930; }, 41982,
         u"Setup is not able to register a shutdown for uninstall operation due to 41930 ", true},
        {"title fails", [](Phase2Test* t) { t->rec_.results["SetTitle"] = 41980; }, 41980,
         u"Setup is not able to set title \"Installing PEP 05.00.41 \" due to 41980", false},
        {"a service does not stop", [](Phase2Test*) { ::setenv("QX_FAKE_SERVICE_RESULT", "1061", 1); }, 41994,
         u"Setup is not able to shut down service \"kwsm\" through the service library due to 1061", false},
        {"the backup folder cannot be made",
         [](Phase2Test* t) {
             // A plain file named pepbkp stands where the folder has to go, so creating qx below
             // it must fail.
             stdfs::remove_all(t->root_.path() / "pepbkp");
             Put(t->root_.path() / "pepbkp", "a file");
         },
         41982, u"Setup is not able to create directory \"d:\\pepbkp\\qx\\\" due to ", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        NextRun({});
        for (const auto& f : pa::PatchFiles()) Put(Installed(f), "old " + U8(f.name));
        stdfs::remove_all(BackupDir());
        // This must follow NextRun, which replaces state_ and would wipe a componentCount or
        // shutDown set earlier.
        c.arrange(this);
        EXPECT_EQ(next_->InstallPhase2(), c.result);
        EXPECT_FALSE(LoggedLine(u"PEP version 05.00.41 has successfully been installed"));
        EXPECT_EQ(host_.rebootFlag, 2);
        EXPECT_EQ(Lines().back(), pa::kSeparator);
        const auto boxes = Boxes();
        ASSERT_FALSE(boxes.empty());
        EXPECT_NE(boxes.back().find(c.box), std::u16string::npos) << U8(boxes.back());
        if (c.filesReplaced)
            ExpectFiles("new ", "old ");
        else
            ExpectFiles("old ", "<absent>");
        ::unsetenv("QX_FAKE_SERVICE_RESULT");
        // NextRun clears the recorded calls but not the prepared results, so the failing SetTitle
        // would otherwise go on into the next case.
        rec_.results.clear();
        // This also takes away the plain file that the last case leaves at this path.
        stdfs::remove_all(root_.path() / "pepbkp");
        // The flag is cleared so that the 2 expected in the next pass has to come from that pass.
        host_.rebootFlag = 0;
    }
}

TEST_F(Phase2Test, AResumedRunDoesNotBackUpCheckpointedFilesAgain) {
    // The fourth copy belongs to index 3. Each file is moved, then its check point is written,
    // then the new file is copied, so the run ends with check point 6 recorded, the original in
    // the backup folder and nothing at the installed path. Later files are untouched.
    state_.failCopyAt = 4;  // the fourth copy fails: the run ends there
    EXPECT_EQ(patch_.InstallPhase2(), 38501u);
    EXPECT_EQ(state_.recorded, (std::vector<int>{0, 2, 4, 6}));
    ExpectFiles("new ", "old ", 0, 3);
    ExpectFiles("<absent>", "old ", 3, 4);
    ExpectFiles("old ", "<absent>", 4, 11);
    EXPECT_EQ(Boxes().size(), 2u) << "the copy wrapper's report and the phase's own";
    EXPECT_NE(Boxes().back().find(
                  u"Setup is not able to copy file \"C:\\Quorvane\\patch\\pkg\\qxmailbridge.dll\" to "
                  u"\"d:\\Dravik\\KTRZ\\bin\\qxmailbridge.dll\" due to 38501 "),
              std::u16string::npos);
    EXPECT_FALSE(LoggedLine(u"PEP version 05.00.41 has successfully been installed"));
    EXPECT_EQ(host_.rebootFlag, 2);

    // The host now answers that these four check points exist. Moving those files again would put
    // the "new" files 0 to 2 over the backups of their originals.
    NextRun({0, 2, 4, 6});
    EXPECT_EQ(next_->InstallPhase2(), 0u);
    ExpectFiles("new ", "old ");
    // The host state is new, so this list holds only what the second run wrote: the numbers from
    // index 4 on.
    EXPECT_EQ(state_.recorded, (std::vector<int>{8, 10, 12, 14, 16, 18, 20}));
    const auto moved = MovedFiles();
    ASSERT_EQ(moved.size(), 7u) << "only the files without a check point move";
    EXPECT_EQ(moved[0].find(u"Moving file d:\\Dravik\\bin\\statwatch.exe"), 0u);
    // A check point guards the move alone. Copying everything again is what fills the gap at index
    // 3, whose move was finished but whose copy was not.
    EXPECT_EQ(rec_.Of("KWCopyFile").size(), 11u) << "every file is copied again";
}

TEST_F(Phase2Test, ABackupMadeBeforeAFailedCheckPointIsKept) {
    // Number 4 belongs to index 2. Its original has already moved when the check point fails, and
    // the run stops before the copy, so the backup is then the only place that holds the old file.
    state_.failCheckPoint = 4;  // the third file's check point cannot be written
    EXPECT_EQ(patch_.InstallPhase2(), 41988u);
    ExpectFiles("new ", "old ", 0, 2);
    ExpectFiles("<absent>", "old ", 2, 3);
    ExpectFiles("old ", "<absent>", 3, 11);

    // Check point 4 is left out because it was never written. The resumed run thus finds a backup
    // that no check point vouches for, and must neither overwrite nor drop it.
    NextRun({0, 2});
    EXPECT_EQ(next_->InstallPhase2(), 0u);
    ExpectFiles("new ", "old ");
    EXPECT_EQ(Content(BackupDir() / "05.00.41_1qxvaultsrv.dll"), "old qxvaultsrv.dll")
        << "the only copy of the original survives the resumed run";
    EXPECT_TRUE(
        LoggedLine(u"Keeping the backup d:\\pepbkp\\qx\\05.00.41_1qxvaultsrv.dll of the file "
                   u"d:\\Dravik\\bin\\qxvaultsrv.dll."));
    // The kept backup gets its check point on this run, so the list starts at 4.
    EXPECT_EQ(state_.recorded, (std::vector<int>{4, 6, 8, 10, 12, 14, 16, 18, 20}));
}

// A file system where the data drive and the program folders are separate
// devices: renames between them fail with EXDEV, so a backup is a copy. It
// records the order of syncs, renames and removals.
class TwoDevices : public wfs::FileSystemWrapper {
  public:
    explicit TwoDevices(wfs::FileSystem* base) : FileSystemWrapper(base) {}
    int Open(const std::string& p, int f, mode_t m) override {
        const int fd = base_->Open(p, f, m);
        // Fsync and Write receive only a descriptor, so the path is remembered here. When a number
        // is reused, the later Open replaces the entry.
        if (fd >= 0) paths_[fd] = p;
        return fd;
    }
    int Fsync(int fd) override {
        ops.push_back("fsync " + paths_[fd]);
        return base_->Fsync(fd);
    }
    int Rename(const std::string& a, const std::string& b) override {
        // Errors are returned as negative errno values. A refused rename is not recorded, so ops
        // lists only renames that were passed on.
        if (Device(a) != Device(b)) return -EXDEV;
        ops.push_back("rename " + a + " " + b);
        return base_->Rename(a, b);
    }
    int Unlink(const std::string& p) override {
        ops.push_back("unlink " + p);
        return base_->Unlink(p);
    }
    ssize_t Write(int fd, const void* b, size_t n) override {
        // Only the temporary ".qxcopy" file of a backup is affected; other writes go through, so
        // the phase can still reach its backup step and write its log.
        if (failWrites && paths_[fd].find(".qxcopy") != std::string::npos) return -ENOSPC;
        return base_->Write(fd, b, n);
    }
    std::vector<std::string> ops;
    bool failWrites = false;

  private:
    // Paths below /pepbkp form one device and the rest form the other. A rename inside the backup
    // folder, from the temporary name to the final one, therefore still works.
    static bool Device(const std::string& p) { return p.find("/pepbkp") != std::string::npos; }
    std::map<int, std::string> paths_;
};

TEST_F(Phase2Test, ABackupAcrossDevicesIsDurableBeforeTheOriginalGoes) {
    TwoDevices fs(&wfs::CurrentFileSystem());
    wfs::SetFileSystemForTest(&fs);
    // The result is kept in a variable so that the normal file system is back before anything is
    // checked, and before fs leaves its scope.
    const TarnStatus r = patch_.InstallPhase2();
    wfs::SetFileSystemForTest(nullptr);
    EXPECT_EQ(r, 0u);
    ExpectFiles("new ", "old ");
    EXPECT_EQ(stdfs::exists(BackupDir() / "05.00.41_1qxplan.dll.qxcopy"), false);
    const std::string original = Installed(pa::PatchFiles()[7]).string();
    const std::string backup = (BackupDir() / "05.00.41_1qxplan.dll").string();
    // The index of the first match at or after from, or the size of ops if there is none. An
    // operation that never happened therefore compares as later than the others and fails the
    // EXPECT_LT checks.
    auto at = [&](const std::string& op, long from = 0) {
        return std::find(fs.ops.begin() + from, fs.ops.end(), op) - fs.ops.begin();
    };
    const long gone = at("unlink " + original);
    // If the original was never removed, gone would equal the size and the comparisons below would
    // prove nothing, so the test stops here.
    ASSERT_LT(gone, static_cast<long>(fs.ops.size()));
    EXPECT_LT(at("fsync " + backup + ".qxcopy"), gone);
    const long named = at("rename " + backup + ".qxcopy " + backup);
    EXPECT_LT(named, gone);
    // The folder is synced for other backups too, so the search starts at this file's rename. The
    // order required is: sync the copy, rename it, sync the folder, and only then unlink the
    // original.
    EXPECT_LT(at("fsync " + BackupDir().string(), named), gone) << "the backup's name is synced first";
}

TEST_F(Phase2Test, ABackupThatCannotBeWrittenLeavesTheOriginalInPlace) {
    TwoDevices fs(&wfs::CurrentFileSystem());
    // The backup of the first file already fails, so the phase ends with all the originals in
    // place, no backup and no check point. The -ENOSPC of the write reaches the box as 112.
    fs.failWrites = true;
    wfs::SetFileSystemForTest(&fs);
    const TarnStatus r = patch_.InstallPhase2();
    wfs::SetFileSystemForTest(nullptr);
    EXPECT_EQ(r, 41982u);
    ExpectFiles("old ", "<absent>");
    EXPECT_TRUE(state_.recorded.empty());
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_NE(
        Boxes()[0].find(u"setup is not able to back up patch file \"d:\\Dravik\\KTRZ\\bin\\qxdirsrv.exe\" to "
                        u"\"d:\\pepbkp\\qx\\05.00.41_1qxdirsrv.exe\" due to 112 "),
        std::u16string::npos);
    // The partly written temporary copy must be removed on failure too.
    EXPECT_EQ(stdfs::exists(BackupDir() / "05.00.41_1qxdirsrv.exe.qxcopy"), false);
}

}  // namespace
