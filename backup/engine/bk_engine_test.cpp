#include "backup/engine/bk_back_app.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "backup/devices/bk_item.h"
#include "backup/engine/bk_application.h"
#include "backup/engine/bk_engine_internal.h"
#include "backup/engine/bk_items.h"
#include "backup/engine/bk_spec_text.h"
#include "platform/base/durable_file.h"
#include "platform/text/text.h"
#include "platform/win/fs/file_system.h"
#include "platform/win/fs/files.h"
#include "platform/win/named_event.h"
#include "platform/win/process/child_process.h"
#include "platform/win/registry.h"
#include "platform/win/tape/tape.h"
#include "tests/support/temp_root.h"

namespace fs = std::filesystem;

namespace {

std::string Slurp(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

void Spit(const fs::path& p, const std::string& s) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << s;
}

std::uint64_t g_clock = 0;
std::uint64_t PinnedClock() {
    return g_clock;
}
// 2026-12-27 00:30 local, as a FILETIME; tests move it on by minutes.
std::uint64_t ClockAt(int year, int month, int day, int hour, int minute) {
    BKCalendar c{year, month, 0, day, hour, minute, 0, 0};
    return BKDateTime::FromCalendar(c);
}

void SetString(const char16_t* key_name, const char16_t* name, const std::u16string& value) {
    HKEY key = nullptr;
    ASSERT_EQ(
        RegCreateKeyExW(HKEY_LOCAL_MACHINE, key_name, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
        0);
    ASSERT_EQ(RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                             static_cast<DWORD>((value.size() + 1) * 2)),
              0);
    RegCloseKey(key);
}

void SetDword(const char16_t* key_name, const char16_t* name, DWORD value) {
    HKEY key = nullptr;
    ASSERT_EQ(
        RegCreateKeyExW(HKEY_LOCAL_MACHINE, key_name, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
        0);
    ASSERT_EQ(RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4), 0);
    RegCloseKey(key);
}

void DeleteValue(const char16_t* key_name, const char16_t* name) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key_name, 0, KEY_ALL_ACCESS, &key) == 0) {
        RegDeleteValueW(key, name);
        RegCloseKey(key);
    }
}

CKWbkp_Node* AddNode(CKWbkp_Node* parent, std::uint32_t type, const char16_t* path, const char16_t* desc) {
    auto* n = new CKWbkp_Node(parent);
    n->physical.type = type;
    n->physical.path = path;
    n->info.description = desc;
    EXPECT_EQ(parent->AddChild(n), 0);
    return n;
}

void SetCreated(const fs::path& p, std::uint64_t ft) {
    const std::u16string win = u"D:\\" + qx::text::FromUtf8(fs::relative(p, getenv("QX_ROOT")).string());
    std::u16string w = win;
    for (auto& c : w)
        if (c == u'/') c = u'\\';
    HANDLE h = CreateFileW(w.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << p;
    FILETIME t{static_cast<DWORD>(ft), static_cast<DWORD>(ft >> 32)};
    ASSERT_TRUE(SetFileTime(h, &t, nullptr, nullptr));
    CloseHandle(h);
}

class EngineTest : public ::testing::Test {
  protected:
    void SetUp() override {
        g_clock = ClockAt(2026, 12, 27, 0, 30);
        qx::backup::SetClockForTest(&PinnedClock);
        qx::backup::SetComputerNameForTest(u"SRV1");
        ASSERT_EQ(qx::backup::CreateBackupKey(), 0);
        for (const char* d : {"BackupLogs", "RestoreLogs", "Applications", "Definitions", "Devices"})
            fs::create_directories(logs_.parent_path() / d);
        fs::create_directories(root_.path() / "backups");
        Spit(root_.path() / "data" / "a.txt", std::string(1300, 'a'));
        Spit(root_.path() / "data" / "sub" / "b.txt", std::string(5000, 'b'));
        ::setenv("BKTEST_RECORD", record_.c_str(), 1);
        for (const char* v : {"BKTEST_START_RC", "BKTEST_END_RC", "BKTEST_HOOK_RC", "BKTEST_HOOK_SLEEP_MS",
                              "BKTEST_RESTORE_HOOK_RC"})
            ::unsetenv(v);
    }
    void TearDown() override {
        qx::backup::SetClockForTest(nullptr);
        qx::backup::SetComputerNameForTest(nullptr);
    }

    // A specification of D:\data: the folder, its file, its sub-folder and file.
    std::unique_ptr<CKWbkp_BSpec> MakeSpec(const char16_t* app, const char16_t* name, bool hooks = false) {
        auto spec = std::make_unique<CKWbkp_BSpec>(app);
        spec->header.application_id = app;
        spec->header.spec_name = name;
        spec->header.description = BKString(name) + BKString(u" data");
        auto* root = new CKWbkp_Node;
        root->physical.type = KWbkp_cNTFSDIR;
        root->physical.path = u"D:\\data";
        root->info.description = u"Data";
        root->info.backup_hook = hooks ? 1 : 0;
        spec->SetRootNode(root);
        AddNode(root, KWbkp_cNTFSFILE, u"D:\\data\\a.txt", u"A")->info.backup_hook = hooks ? 1 : 0;
        auto* sub = AddNode(root, KWbkp_cNTFSDIR, u"D:\\data\\sub", u"Sub");
        AddNode(sub, KWbkp_cNTFSFILE, u"D:\\data\\sub\\b.txt", u"B");
        root->SetSpecification(spec.get());
        return spec;
    }

    void WriteApp(BKBackApp& engine, const char16_t* id, const char16_t* library) {
        CKWbkp_Application app(id, u"Test application", library);
        const BKString file =
            qx::backup::engine::JoinPath(engine.ApplicationFolder(), BKString(id) + BKString(u".app"));
        BKArchive ar(file.c_str(), BKArchive::kStoring);
        ASSERT_EQ(app.Serialize(ar), 0);
    }

    // Reserves, sets up and runs a disk backup to D:\backups; waits for its end.
    int BackUpToDisk(BKBackApp& engine, std::unique_ptr<CKWbkp_BSpec> spec, std::uint32_t cycle = 0,
                     const char16_t* cycle_name = u"Disk") {
        EXPECT_EQ(engine.ReserveJob(), 0);
        int rc = engine.SetOpBackup(std::move(spec), KWbkp_cDEVICE_DISK, BKString(u"Disk1"),
                                    BKString(u"D:\\backups"), BKString(), BKString(), 0, 0, cycle,
                                    BKString(cycle_name));
        if (rc != 0) {
            engine.EndJob();
            engine.BkpThreadReleaseRunning();
            return rc;
        }
        rc = engine.Run();
        EXPECT_TRUE(engine.WaitIdleForTest(20000));
        return rc;
    }

    std::vector<std::string> Records() {
        std::vector<std::string> out;
        std::ifstream in(record_);
        for (std::string l; std::getline(in, l);) out.push_back(l);
        return out;
    }

    qx::testing::TempRoot root_;
    fs::path logs_ = root_.path() / "Dravik" / "Data" / "Backup" / "BackupLogs";
    std::string record_ = (root_.path() / "hooks.txt").string();
};

const char* kLine = R"(^\d{6} \d{4} - )";

TEST_F(EngineTest, ADiskBackupLeavesDataHistoryLogsEventAndStatus) {
    BKBackApp engine;
    engine.StartTrace();
    EXPECT_EQ(engine.GetOperationStatus().current_status, KWbkp_cNOTRUNNING);
    ASSERT_EQ(BackUpToDisk(engine, MakeSpec(u"FilesApp", u"Nightly")), 0);
    const std::string id = "Nightly SRV1 261227 0030 Disk";
    EXPECT_TRUE(fs::exists(root_.path() / "backups" / (id + ".dat")));
    EXPECT_TRUE(fs::exists(root_.path() / "backups" / (id + ".bkp")));
    const fs::path history = logs_ / (id + ".bkp");
    ASSERT_TRUE(fs::exists(history));
    // The history file read by an independent reader: success, the whole tree.
    const std::string out = (root_.path() / "py.out").string();
    const std::string cmd = "/usr/bin/python3 " QX_SOURCE_DIR "/backup/spec/testdata/bspec_reader.py '" +
                            history.string() + "' '" + out + "' > '" + out + ".txt'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    const std::string summary = Slurp(out + ".txt");
    EXPECT_NE(summary.find("app=FilesApp name=Nightly"), std::string::npos) << summary;
    EXPECT_NE(summary.find("result=1/0"), std::string::npos) << summary;
    EXPECT_NE(summary.find("node type=32 path=D:\\data\\sub\\b.txt"), std::string::npos) << summary;
    // Both job logs, every line "yymmdd hhmm - text".
    for (const std::string& name : {id + ".log", "cust" + id + ".log"}) {
        std::ifstream in(logs_ / name);
        int lines = 0;
        for (std::string l; std::getline(in, l) && lines < 1000; ++lines)
            EXPECT_TRUE(std::regex_search(l, std::regex(kLine))) << name << ": " << l;
        EXPECT_GT(lines, 3) << name;
    }
    const std::string cust = Slurp(logs_ / ("cust" + id + ".log"));
    EXPECT_NE(cust.find("Starting backup of 'Nightly data (SRV1)' to device 'Disk1' ..."), std::string::npos)
        << cust;
    EXPECT_NE(cust.find("Item 'D:\\data\\a.txt' has been backed up successfully."), std::string::npos);
    EXPECT_NE(cust.find("was completed successfully."), std::string::npos);
    const std::string events = Slurp(root_.path() / "log" / "events.log");
    EXPECT_NE(events.find("comp=1810 event=41881"), std::string::npos) << events;
    const BKOperationStatus s = engine.GetOperationStatus();
    EXPECT_EQ(s.current_status, KWbkp_cCOMPLETED_OK);
    EXPECT_EQ(s.operation_type, KWbkp_cBACKUP);
    EXPECT_EQ(s.operation_name.ToUtf8(), id);
    EXPECT_EQ(s.items_total, 2u);  // the root's children
    EXPECT_EQ(s.items_skipped + s.items_in_error, 0u);
    EXPECT_NE(
        Slurp(root_.path() / "log" / "QXRPXBackupRestore.trace").find("BackupThreadWorker has been started"),
        std::string::npos);
    EXPECT_EQ(engine.Action(), 0u);  // the job ended and the slot is free again
    EXPECT_EQ(engine.ReserveJob(), 0);
    engine.BkpThreadReleaseRunning();
}

TEST_F(EngineTest, TheJobSlotIsOneJobOnTheMachine) {
    // In this process: the holder itself and a second engine are refused.
    {
        BKBackApp a, b;
        ASSERT_EQ(a.ReserveJob(), 0);
        EXPECT_EQ(a.ReserveJob(), 1);
        EXPECT_EQ(b.ReserveJob(), 1);
        a.BkpThreadReleaseRunning();
        EXPECT_EQ(b.ReserveJob(), 0);
        b.BkpThreadReleaseRunning();
    }
    const std::vector<std::string> env = {"QX_ROOT=" + root_.path().string(),
                                          "QX_LIB_DIR=" QX_BINARY_DIR "/lib"};
    // Two processes race: one wins, the other gets 1; afterwards a job reserves.
    // The winner holds the slot until the loser has ended, however late the
    // loser starts on a loaded machine.
    for (int round = 0; round < 3; ++round) {
        const std::string release = (root_.path() / ("release" + std::to_string(round))).string();
        qx::win::ChildProcess p1, p2;
        ASSERT_EQ(p1.Start({BKP_SLOT_RACE, "20000", release}, env, true), 0u);
        ASSERT_EQ(p2.Start({BKP_SLOT_RACE, "20000", release}, env, true), 0u);
        bool one_ended = false;
        for (int i = 0; i < 2000 && !one_ended; ++i) one_ended = p1.Wait(5) == 0 || p2.Wait(5) == 0;
        ASSERT_TRUE(one_ended);
        std::ofstream(release).put('x');
        ASSERT_EQ(p1.Wait(20000), 0u);
        ASSERT_EQ(p2.Wait(20000), 0u);
        EXPECT_EQ(p1.ExitStatus() + p2.ExitStatus(), 1) << round;
        BKBackApp after;
        EXPECT_EQ(after.ReserveJob(), 0);
        after.BkpThreadReleaseRunning();
    }
    // A holder killed with the slot held frees it.
    qx::win::ChildProcess holder;
    ASSERT_EQ(holder.Start({BKP_SLOT_RACE, "30000"}, env, true), 0u);
    bool held = false;
    for (int i = 0; i < 400 && !held; ++i) {
        HANDLE h = OpenEventW(SYNCHRONIZE, FALSE, kBkJobEventName);
        held = h != nullptr;
        if (h) CloseHandle(h);
        if (!held) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(held);
    BKBackApp other;
    EXPECT_EQ(other.ReserveJob(), 1);
    ::kill(holder.Pid(), SIGKILL);
    ASSERT_EQ(holder.Wait(10000), 0u);
    EXPECT_EQ(other.ReserveJob(), 0);
    other.BkpThreadReleaseRunning();
}

TEST_F(EngineTest, SetUpDuringAJobCancelAndActionNames) {
    BKBackApp engine;
    EXPECT_EQ(engine.CancelJob(), kBkNoJob);
    WriteApp(engine, u"HookApp", u"bktest1.dll");
    ::setenv("BKTEST_HOOK_SLEEP_MS", "400", 1);
    ASSERT_EQ(engine.ReserveJob(), 0);
    ASSERT_EQ(engine.SetOpBackup(MakeSpec(u"HookApp", u"Slow", true), KWbkp_cDEVICE_DISK, BKString(u"Disk1"),
                                 BKString(u"D:\\backups"), BKString(), BKString(), 0, 0, 0, BKString()),
              0);
    const BKString id = engine.Specification()->header.backup_id;
    ASSERT_EQ(engine.Run(), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // A second set-up changes nothing of the running job.
    EXPECT_EQ(engine.SetOpFormat(KWbkp_cDEVICE_TAPE, BKString(u"Tape"), BKString(u"\\\\.\\TAPE0")),
              kBkJobRunning);
    EXPECT_EQ(engine.Action(), std::uint32_t(kBkActBackup));
    EXPECT_EQ(engine.GetOperationStatus().current_status, KWbkp_cRUNNING);
    EXPECT_EQ(engine.CancelJob(), 0);
    ASSERT_TRUE(engine.WaitIdleForTest(20000));
    EXPECT_EQ(engine.GetOperationStatus().current_status, KWbkp_cCANCELLED);
    const std::string cust = Slurp(logs_ / ("cust" + id.ToUtf8() + ".log"));
    EXPECT_NE(cust.find("The backup operation was terminated by user request."), std::string::npos) << cust;
    EXPECT_NE(cust.find("The backup operation has been cancelled by user."), std::string::npos);
    EXPECT_NE(cust.find("The backup of 'Slow' was cancelled by the administrator."), std::string::npos);
    EXPECT_TRUE(fs::exists(logs_ / (id.ToUtf8() + ".bkp")));  // the history stays
    EXPECT_FALSE(fs::exists(root_.path() / "backups" / (id.ToUtf8() + ".dat")));
    // A cancel during an erase names its action, and every code has a name.
    ASSERT_EQ(engine.SetOpErase(KWbkp_cDEVICE_TAPE, BKString(u"Tape"), BKString(u"\\\\.\\TAPE0")), 0);
    EXPECT_EQ(engine.CancelJob(), 0);
    EXPECT_NE(Slurp(logs_.parent_path() / "RestoreLogs" / "UnknBackupOp.log")
                  .find("The erase operation was terminated by user request."),
              std::string::npos);
    EXPECT_EQ(engine.Run(), ERROR_FILE_NOT_FOUND);  // no drive TAPE0 is configured here
    engine.EndJob();
    for (std::uint32_t code = 0; code < 20; ++code) {
        engine.m_nAction = code;
        EXPECT_NE(std::string(engine.GetActionName()), "") << code;
    }
    engine.m_nAction = kBkActRetension;
    EXPECT_STREQ(engine.GetActionName(), "retension");
    engine.m_nAction = 10;
    EXPECT_EQ(engine.Run(), kBkNoRoutine);
    engine.m_nAction = 0;
}

TEST_F(EngineTest, RefusedRequestsLeaveTheEngineIdle) {
    BKBackApp engine;
    auto rootless = std::make_unique<CKWbkp_BSpec>(u"X");
    EXPECT_EQ(engine.SetOpBackup(std::move(rootless), 2, BKString(u"D"), BKString(u"D:\\backups"), BKString(),
                                 BKString(), 0, 0, 0, BKString()),
              kBkNoRoot);
    EXPECT_EQ(engine.Action(), 0u);
    // An id past 80 units could never be named for history or restore.
    auto spec = MakeSpec(u"FilesApp", u"N");
    spec->header.spec_name = BKString(std::u16string(80, u'n'));
    EXPECT_EQ(engine.SetOpBackup(std::move(spec), 2, BKString(u"D"), BKString(u"D:\\backups"), BKString(),
                                 BKString(), 0, 0, 0, BKString()),
              kBkBadArgument);
    EXPECT_EQ(engine.Action(), 0u);
    // A cycle count without a name would take every backup of the folder.
    EXPECT_EQ(engine.SetOpBackup(MakeSpec(u"FilesApp", u"N"), 2, BKString(u"D"), BKString(u"D:\\backups"),
                                 BKString(), BKString(), 0, 0, 3, BKString()),
              kBkBadArgument);
    EXPECT_EQ(engine.Action(), 0u);
    // The id names files in the device and log folders: a cycle or specification
    // name with a separator or ".." must not lead out of them.
    for (const char16_t* cycle : {u"..\\..\\x", u"a/b", u"c:d"}) {
        EXPECT_EQ(engine.SetOpBackup(MakeSpec(u"FilesApp", u"N"), 2, BKString(u"D"), BKString(u"D:\\backups"),
                                     BKString(), BKString(), 0, 0, 3, BKString(cycle)),
                  kBkBadArgument)
            << qx::text::ToUtf8(cycle);
        EXPECT_EQ(engine.Action(), 0u);
    }
    auto climbing = MakeSpec(u"FilesApp", u"N");
    climbing->header.spec_name = BKString(u"..\\up");
    EXPECT_EQ(engine.SetOpBackup(std::move(climbing), 2, BKString(u"D"), BKString(u"D:\\backups"), BKString(),
                                 BKString(), 0, 0, 0, BKString()),
              kBkBadArgument);
    EXPECT_EQ(engine.Action(), 0u);
    // The refused device definitions did not stay: a new request gets its own.
    ASSERT_EQ(BackUpToDisk(engine, MakeSpec(u"FilesApp", u"Ok")), 0);
    EXPECT_TRUE(fs::exists(root_.path() / "backups" / "Ok SRV1 261227 0030 Disk.dat"));
}

TEST_F(EngineTest, ANonFatalItemErrorSkipsItsNodeAndEndsPartial) {
    BKBackApp engine;
    auto spec = MakeSpec(u"FilesApp", u"Part");
    AddNode(spec->RootNode(), KWbkp_cNTFSFILE, u"D:\\data\\missing.txt", u"Missing");
    AddNode(spec->RootNode(), 200, u"D:\\data\\a.txt", u"NoItemType");
    spec->RootNode()->SetSpecification(spec.get());
    ASSERT_EQ(BackUpToDisk(engine, std::move(spec)), 0);
    const std::string id = "Part SRV1 261227 0030 Disk";
    EXPECT_EQ(engine.GetOperationStatus().current_status, KWbkp_cCOMPLETED_PARTIAL);
    EXPECT_EQ(engine.GetOperationStatus().items_skipped, 2u);
    const std::string cust = Slurp(logs_ / ("cust" + id + ".log"));
    EXPECT_NE(cust.find("The backup of 'Part' was completed with 2 items skipped."), std::string::npos)
        << cust;
    EXPECT_NE(cust.find("Item 'D:\\data\\a.txt' has been skipped (error: 41835)."), std::string::npos)
        << cust;
    EXPECT_TRUE(fs::exists(root_.path() / "backups" / (id + ".dat")));
}

TEST_F(EngineTest, HooksRunInOrderAndTheirResultsCount) {
    BKBackApp engine;
    WriteApp(engine, u"HookApp", u"C:\\Program Files\\App\\bktest1.dll");  // the base name is what loads
    ASSERT_EQ(BackUpToDisk(engine, MakeSpec(u"HookApp", u"Hooked", true)), 0);
    const std::vector<std::string> want = {
        "bktest1 Environment logs=yes",
        "bktest1 StartBackup HookApp",
        "bktest1 BackupHook 1 Data word=0 status=0",
        "bktest1 BackupHook 1 A word=0 status=0",
        "bktest1 BackupHook 2 A word=77 status=1",
        "bktest1 BackupHook 2 Data word=77 status=1",
        "bktest1 EndBackup 0 ctx-1234",
    };
    EXPECT_EQ(Records(), want);
    HMODULE first = engine.RuntimeSlot(0);
    ASSERT_NE(first, nullptr);
    // 41817 from the start hook: the job fails with 41830; its disk files go.
    fs::remove(record_);
    ::setenv("BKTEST_START_RC", "41817", 1);
    g_clock += 60ull * 10'000'000;
    ASSERT_EQ(BackUpToDisk(engine, MakeSpec(u"HookApp", u"Hooked", true)), 0);
    EXPECT_EQ(engine.GetOperationStatus().current_status, KWbkp_cCOMPLETED_NOTOK);
    EXPECT_EQ(engine.LastError().code, DWORD(kBkCancelledByLib));
    EXPECT_EQ(engine.RuntimeSlot(0), first);  // found in its slot, not loaded again
    EXPECT_EQ(engine.RuntimeSlot(1), nullptr);
    const std::string id = "Hooked SRV1 261227 0031 Disk";
    EXPECT_FALSE(fs::exists(root_.path() / "backups" / (id + ".dat")));
    EXPECT_FALSE(fs::exists(root_.path() / "backups" / (id + ".bkp")));
    EXPECT_TRUE(fs::exists(logs_ / (id + ".bkp")));
    // 41818: postponed, and no end hook.
    fs::remove(record_);
    ::setenv("BKTEST_START_RC", "41818", 1);
    g_clock += 60ull * 10'000'000;
    ASSERT_EQ(BackUpToDisk(engine, MakeSpec(u"HookApp", u"Hooked", true)), 0);
    const auto rec = Records();
    EXPECT_EQ(rec.size(), 2u);
    for (const auto& l : rec) EXPECT_EQ(l.find("EndBackup"), std::string::npos) << l;
    EXPECT_NE(Slurp(logs_ / "custHooked SRV1 261227 0032 Disk.log")
                  .find("Backup postponed by application support DLL"),
              std::string::npos);
    EXPECT_EQ(engine.GetOperationStatus().current_status, KWbkp_cCOMPLETED_NOTOK);
    ::unsetenv("BKTEST_START_RC");
}

TEST_F(EngineTest, SupportLibrariesComeFromOneFolderFiveAtATime) {
    BKBackApp engine;
    engine.m_nAction = kBkActBackup;
    BKString path;
    _KWbkp_tErr err;
    // No definition, or one without a library: no hooks and no error.
    EXPECT_EQ(engine.SetupRuntimeDLL(BKString(u"NoSuchApp"), &path, &err), 0);
    WriteApp(engine, u"Plain", u"");
    EXPECT_EQ(engine.SetupRuntimeDLL(BKString(u"Plain"), &path, &err), 0);
    EXPECT_EQ(engine.m_Hooks.module, nullptr);
    // Without a start hook the start goes on.
    WriteApp(engine, u"NoStart", u"bktest_nostart.dll");
    auto spec = MakeSpec(u"NoStart", u"S");
    std::uint8_t ctx[8] = {};
    EXPECT_EQ(engine.StartBackup(spec.get(), &err, ctx), 0);
    EXPECT_EQ(engine.m_Hooks.start_backup, nullptr);
    EXPECT_NE(engine.m_Hooks.end_backup, nullptr);
    for (int i = 1; i <= 6; ++i) {
        const std::u16string id = u"App" + qx::text::FromUtf8(std::to_string(i));
        WriteApp(engine, id.c_str(), (u"bktest" + qx::text::FromUtf8(std::to_string(i)) + u".dll").c_str());
    }
    for (int i = 1; i <= 4; ++i)
        EXPECT_EQ(
            engine.SetupRuntimeDLL(BKString(qx::text::FromUtf8("App" + std::to_string(i))), &path, &err), 0);
    // The sixth library has no slot.
    EXPECT_EQ(engine.SetupRuntimeDLL(BKString(u"App6"), &path, &err), kBkNoLibrary);
    EXPECT_EQ(err.type, 3u);
    EXPECT_EQ(err.code, 277u);
    // A path never leaves the library folder; a library others may write is refused.
    WriteApp(engine, u"Escape", u"..\\..\\tmp\\evil.dll");
    BKBackApp second;
    second.m_nAction = kBkActBackup;
    WriteApp(second, u"Escape", u"/tmp/../evil.dll");
    EXPECT_EQ(second.SetupRuntimeDLL(BKString(u"Escape"), &path, &err), kBkNoLibrary);
    const fs::path lib_dir = root_.path() / "lib";
    fs::create_directories(lib_dir);
    fs::copy_file(QX_BINARY_DIR "/lib/libbktest2.so", lib_dir / "libbktest2.so");
    ::chmod((lib_dir / "libbktest2.so").c_str(), 0666);
    ::setenv("QX_LIB_DIR", lib_dir.c_str(), 1);
    WriteApp(second, u"Writable", u"bktest2.dll");
    EXPECT_EQ(second.SetupRuntimeDLL(BKString(u"Writable"), &path, &err), kBkNoLibrary);
    EXPECT_EQ(err.code, DWORD(ERROR_ACCESS_DENIED));
    ::chmod((lib_dir / "libbktest2.so").c_str(), 0644);
    // A library of another owner could be replaced by that owner: refused too.
    // Giving a file away needs the right to, which the test may not have.
    if (::chown((lib_dir / "libbktest2.so").c_str(), ::geteuid() + 1, static_cast<gid_t>(-1)) == 0) {
        EXPECT_EQ(second.SetupRuntimeDLL(BKString(u"Writable"), &path, &err), kBkNoLibrary);
        EXPECT_EQ(err.code, DWORD(ERROR_ACCESS_DENIED));
        ASSERT_EQ(::chown((lib_dir / "libbktest2.so").c_str(), ::geteuid(), static_cast<gid_t>(-1)), 0);
    }
    EXPECT_EQ(second.SetupRuntimeDLL(BKString(u"Writable"), &path, &err), 0);
    ::unsetenv("QX_LIB_DIR");
    engine.m_nAction = 0;
    second.m_nAction = 0;
}

// Only a regular file of the service's own user that nobody else may write
// is loaded as a support library.
TEST(SupportLibraryFile, OnlyAnOwnFileNobodyElseMayWriteIsAccepted) {
    qx::testing::TempRoot temp;
    const fs::path dir = temp.path() / "lib";
    fs::create_directories(dir);
    const bool can_give_away = ::geteuid() == 0;
    struct Case {
        const char* name;
        mode_t mode;  // 0: a folder of that name; 1: a symbolic link to a good file
        bool other_owner;
        DWORD want;
    } const kCases[] = {
        {"own, 0644", 0644, false, 0},
        {"own, 0600", 0600, false, 0},
        {"group-writable", 0664, false, ERROR_ACCESS_DENIED},
        {"world-writable", 0646, false, ERROR_ACCESS_DENIED},
        {"another user's, 0644", 0644, true, ERROR_ACCESS_DENIED},
        {"another user's, 0600", 0600, true, ERROR_ACCESS_DENIED},
        {"a folder", 0, false, ERROR_ACCESS_DENIED},
        {"a symbolic link", 1, false, ERROR_ACCESS_DENIED},
    };
    std::ofstream(dir / "good.so") << "x";
    ::chmod((dir / "good.so").c_str(), 0644);
    int n = 0;
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        if (c.other_owner && !can_give_away) continue;
        const fs::path file = dir / ("lib" + std::to_string(++n) + ".so");
        if (c.mode == 0) {
            fs::create_directories(file);
        } else if (c.mode == 1) {
            fs::create_symlink(dir / "good.so", file);
        } else {
            std::ofstream(file) << "x";
            ASSERT_EQ(::chmod(file.c_str(), c.mode), 0);
            if (c.other_owner) {
                ASSERT_EQ(::chown(file.c_str(), ::geteuid() + 1, static_cast<gid_t>(-1)), 0);
            }
        }
        EXPECT_EQ(qx::backup::CheckSupportLibraryFile(file.string()), c.want);
    }
    EXPECT_EQ(qx::backup::CheckSupportLibraryFile((dir / "missing.so").string()),
              DWORD(ERROR_FILE_NOT_FOUND));
}

class UtilityTest : public EngineTest {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        Spit(root_.path() / "etc" / "backup_utilities.conf",
             "# programs\n/bin/true\n/bin/false\n/bin/sleep\n");
        ::chmod((root_.path() / "etc" / "backup_utilities.conf").c_str(), 0644);
    }
    std::unique_ptr<CKWbkp_BSpec> Utility(const char16_t* command) {
        auto spec = std::make_unique<CKWbkp_BSpec>(u"***UTILITY dbdump");
        spec->header.application_id = u"***Utility dbdump";
        spec->header.spec_name = u"Dump";
        auto* root = new CKWbkp_Node;
        root->physical.path = command;
        spec->SetRootNode(root);
        return spec;
    }
};

TEST_F(UtilityTest, TheProgramItsExitStatusAndTheCheckValueDecide) {
    struct Case {
        const char* name;
        const char16_t* command;
        int valid;  // -1: absent
        std::uint32_t want_state;
        DWORD want_code;
        _KWbkp_tErr want_pair;
    } cases[] = {
        {"true and 1", u"/bin/true", 1, KWbkp_cCOMPLETED_OK, 0, {1, 0}},
        {"true and 0", u"/bin/true", 0, KWbkp_cCOMPLETED_NOTOK, kBkUtilityFailed, {1, 0}},
        {"true, no value", u"/bin/true", -1, KWbkp_cCOMPLETED_NOTOK, kBkUtilityFailed, {3, 2}},
        {"false and 1", u"/bin/false", 1, KWbkp_cCOMPLETED_NOTOK, kBkUtilityFailed, {1, 1}},
        {"off the list", u"/usr/bin/id", 1, KWbkp_cCOMPLETED_NOTOK, kBkUtilityNotStarted, {3, 5}},
        {"a shell line", u"/bin/true; /usr/bin/id", 1, KWbkp_cCOMPLETED_NOTOK, kBkUtilityNotStarted, {3, 5}},
        {"past the limit", u"/bin/sleep 5", 1, KWbkp_cCOMPLETED_NOTOK, kBkUtilityTimeout, {1, 0}},
    };
    SetDword(kBkConfigKey, u"UtilityWaitStepMs", 50);
    SetDword(kBkConfigKey, u"UtilityTimeLimitMs", 300);
    BKBackApp engine;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.valid < 0)
            DeleteValue(u"Software\\Dravik\\Backup", u"Valid_dbdump");
        else
            SetDword(u"Software\\Dravik\\Backup", u"Valid_dbdump", DWORD(c.valid));
        g_clock += 60ull * 10'000'000;
        ASSERT_EQ(BackUpToDisk(engine, Utility(c.command)), 0);
        EXPECT_EQ(engine.GetOperationStatus().current_status, c.want_state);
        EXPECT_EQ(engine.LastError().code, c.want_code);
    }
}

TEST_F(EngineTest, TheCycleKeepsItsNewestAndNothingOfOtherCycles) {
    BKBackApp engine;
    std::uint64_t created = ClockAt(2026, 12, 1, 1, 0);
    auto back_up = [&](const char16_t* cycle) {
        g_clock += 60ull * 10'000'000;
        ASSERT_EQ(BackUpToDisk(engine, MakeSpec(u"FilesApp", u"Nightly"), 3, cycle), 0);
        ASSERT_EQ(engine.GetOperationStatus().current_status, KWbkp_cCOMPLETED_OK);
        // Creation times a day apart, oldest first.
        for (const auto& e : fs::directory_iterator(root_.path() / "backups")) {
            std::string v;
            if (qx::win::fs::CurrentFileSystem().GetXattr(e.path().string(), "user.qx.stamped", &v) == 0)
                continue;
            SetCreated(e.path(), created);
            qx::win::fs::CurrentFileSystem().SetXattr(e.path().string(), "user.qx.stamped", "1");
        }
        created += 24ull * 3600 * 10'000'000;
    };
    back_up(u"XDaily");
    for (int i = 0; i < 4; ++i) back_up(u"Daily");
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(root_.path() / "backups"))
        names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    const std::vector<std::string> want = {
        "Nightly SRV1 261227 0031 XDaily.bkp", "Nightly SRV1 261227 0031 XDaily.dat",
        "Nightly SRV1 261227 0033 Daily.bkp",  "Nightly SRV1 261227 0033 Daily.dat",
        "Nightly SRV1 261227 0034 Daily.bkp",  "Nightly SRV1 261227 0034 Daily.dat",
        "Nightly SRV1 261227 0035 Daily.bkp",  "Nightly SRV1 261227 0035 Daily.dat",
    };
    EXPECT_EQ(names, want);
}

// The disk and clock as the housekeeping sees them.
class FakeDisk : public qx::win::fs::FaultyFileSystem {
  public:
    FakeDisk() : FaultyFileSystem(&real_) {}
    int StatVfs(const std::string& p, struct statvfs* st) override {
        const int rc = real_.StatVfs(p, st);
        ++statvfs_calls;
        st->f_frsize = st->f_bsize = 1048576;
        st->f_blocks = 100000;
        st->f_bfree = st->f_bavail = 9000;
        return rc;
    }
    int statvfs_calls = 0;

  private:
    qx::win::fs::PosixFileSystem real_;
};

TEST_F(EngineTest, HousekeepingAgesFilesByTheirCreationDay) {
    FakeDisk disk;
    qx::win::fs::SetFileSystemForTest(&disk);
    auto ft = [](int y, int m, int d) {
        return BKDateTime::FromCalendar(BKCalendar{y, m, 0, d, 12, 0, 0, 0});
    };
    auto ns_of = [](std::uint64_t f) {
        return qx::win::fs::UnixNsFromFileTime(FILETIME{DWORD(f), DWORD(f >> 32)});
    };
    BKBackApp engine;
    const fs::path restore_logs = logs_.parent_path() / "RestoreLogs";
    struct File {
        fs::path path;
        std::uint64_t created;
        bool stays;
    };
    disk.FixClock(ns_of(ft(2026, 12, 20)));
    std::vector<File> files = {
        {logs_ / "old.bkp", ft(2026, 12, 12), false},         // eight days
        {logs_ / "report.LOG", ft(2026, 12, 12), false},      // any case
        {restore_logs / "old.rst", ft(2026, 12, 13), false},  // seven
        {logs_ / "yesterday.log", ft(2026, 12, 19), true},   {logs_ / "noextension", ft(2026, 1, 1), true},
        {logs_ / "other.txt", ft(2026, 1, 1), true},
    };
    auto make = [&] {
        for (const auto& f : files) {
            Spit(f.path, "x");
            SetCreated(f.path, f.created);
        }
    };
    make();
    _KWbkp_tErr err;
    EXPECT_EQ(engine.CleanLogFolder(engine.BackupLogFolder(), 7, &err), 0);
    EXPECT_EQ(engine.CleanLogFolder(engine.RestoreLogFolder(), 7, &err), 0);
    for (const auto& f : files) EXPECT_EQ(fs::exists(f.path), f.stays) << f.path;
    // The 31st of last month seen on the 1st is (1 - 31) + 30 = 0 days old.
    Spit(logs_ / "turn.log", "x");
    SetCreated(logs_ / "turn.log", ft(2026, 10, 31));
    disk.FixClock(ns_of(ft(2026, 11, 1)));
    EXPECT_EQ(engine.CleanLogFolder(engine.BackupLogFolder(), 1, &err), 0);
    EXPECT_TRUE(fs::exists(logs_ / "turn.log"));
    // Expiry 0 takes every log and history; others stay.
    disk.FixClock(ns_of(ft(2026, 12, 20)));
    EXPECT_EQ(engine.CleanLogFolder(engine.BackupLogFolder(), 0, &err), 0);
    EXPECT_FALSE(fs::exists(logs_ / "turn.log"));
    EXPECT_FALSE(fs::exists(logs_ / "yesterday.log"));
    EXPECT_TRUE(fs::exists(logs_ / "noextension"));
    // A disk 91 percent full: 10 percent reported once, the age stepped down to 1.
    make();
    SetString(kBkConfigKey, u"BkpLogExpiry", u"7");
    SetDword(kBkConfigKey, u"DiskThreshold", 90);
    EXPECT_EQ(engine.CheckDiskThreshold(BKString(u"D:\\"), 90), kBkDiskLimit);
    EXPECT_EQ(engine.CheckDiskSpaceThreshold(&err), 0);
    EXPECT_EQ(engine.CheckDiskSpaceThreshold(&err), 0);
    EXPECT_FALSE(fs::exists(logs_ / "yesterday.log"));  // one day old: reached at the last step
    EXPECT_TRUE(fs::exists(logs_ / "noextension"));
    qx::win::fs::SetFileSystemForTest(nullptr);
    const std::string events = Slurp(root_.path() / "log" / "events.log");
    std::size_t count = 0;
    for (std::size_t at = events.find("event=41850"); at != std::string::npos;
         at = events.find("event=41850", at + 1))
        ++count;
    EXPECT_EQ(count, 1u) << events;
    EXPECT_NE(events.find("value=10"), std::string::npos);
}

TEST_F(EngineTest, EstimatesAndTheLanguageNodes) {
    BKBackApp engine;
    Spit(root_.path() / "db" / "main.db", std::string(8 * 1048576, 'd'));
    Spit(root_.path() / "db" / "Tarnlog1.log", std::string(2 * 1048576, 'l'));
    SetString(u"SOFTWARE\\Dravik\\Database", u"DBPath", u"D:\\db");
    CKWbkp_BSpec spec(kBkSystemApp);
    spec.header.application_id = kBkSystemApp;
    auto* root = new CKWbkp_Node;
    spec.SetRootNode(root);
    auto* reg = AddNode(root, KWbkp_cREGISTRY, u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Dravik", u"Registry");
    auto* db = AddNode(root, KWbkp_cDATABASE, u"D:\\db", u"Database");
    root->SetSpecification(&spec);
    _KWbkp_tErr err;
    std::uint32_t items = 0;
    std::uint64_t kb = 0;
    EXPECT_EQ(engine.TotalBkpEstimates_BeginOfOp(root, &err, &items, &kb, true), 0);
    EXPECT_EQ(reg->backup_sizes.estimated, 84u);
    EXPECT_EQ(db->backup_sizes.estimated, 8u * 1024);
    EXPECT_EQ(kb, 84u + 8u * 1024);
    EXPECT_EQ(items, 1u + 2u + 1u + 4u);  // root; registry; database and its four entries
    // Not the system: the root's children.
    items = 0;
    EXPECT_EQ(engine.TotalBkpEstimates_BeginOfOp(root, &err, &items, &kb, false), 0);
    EXPECT_EQ(items, 2u);
    EXPECT_EQ(kb, 0u);
    EXPECT_EQ(engine.GetFileSizeKB(BKString(u"D:\\db\\none"), &kb, &err), kBkFileMissing);
    // Languages: the group's parent gets one node per language folder, and the
    // speech nodes; a specification without the group gets none.
    fs::create_directories(root_.path() / "Dravik" / "langENU");
    fs::create_directories(root_.path() / "Dravik" / "langFRA");
    fs::create_directories(root_.path() / "drive_c" / "WINNT" / "lhsp" / "g2p");
    SetString(u"SOFTWARE\\Dravik\\language", u"N_MAIN", u"D:\\Dravik\\");
    EXPECT_EQ(engine.ScanForLanguages(root, &err), 0);
    EXPECT_EQ(root->Children().GetCount(), 2u);
    AddNode(root, KWbkp_cNOTYPE, u"", u"dravik prompt languages");
    EXPECT_EQ(engine.ScanForLanguages(root, &err), 0);
    std::vector<std::string> added;
    for (std::uint32_t i = 3; i < root->Children().GetCount(); ++i) {
        const CKWbkp_Node* n = root->Children().GetAt(i);
        added.push_back(n->info.description.ToUtf8() + "|" + std::to_string(n->physical.type) + "|" +
                        n->physical.path.ToUtf8());
    }
    const std::vector<std::string> want = {
        "Dravik Language langENU|1|D:\\Dravik\\langENU",
        "Dravik Language langFRA|1|D:\\Dravik\\langFRA",
        "L&H configuration file|32|D:\\asrlex\\bin\\asrapi.ini",
        "L&H configuration database|1|D:\\asrlex\\tel1500",
        "L&H speech recognition drivers|1|C:\\WINNT\\lhsp\\g2p",
        "L&H drivers configuration|16|HKEY_LOCAL_MACHINE\\SOFTWARE\\L&H\\G2P",
    };
    EXPECT_EQ(added, want);
}

TEST_F(EngineTest, TheStatusRecordNeverPassesItsTotal) {
    BKOperationStatus s;
    s.size_total = 10;
    s.SetSizeCompleted(12);
    EXPECT_EQ(s.SizeCompleted(), 10u);
    s.size_total = 0;
    s.SetSizeCompleted(12);
    EXPECT_EQ(s.SizeCompleted(), 12u);
    s.operation_name = u"x";
    std::vector<std::uint8_t> bytes;
    ASSERT_EQ(BKRecordToBytes(s, &bytes), 0);
    EXPECT_EQ(bytes.size(), 4u + 4 + 2 + 4 * 3 + 16 + 4 * 5);
    BKOperationStatus back;
    ASSERT_EQ(BKRecordFromBytes(bytes.data(), bytes.size(), &back), 0);
    EXPECT_EQ(back.SizeCompleted(), 12u);
    EXPECT_EQ(back.operation_name.ToUtf8(), "x");
}

}  // namespace

namespace {

class TapeEngineTest : public EngineTest {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        tape_file_ = root_.path().string() + "/tape0.vt";
        ASSERT_EQ(qx::win::tape::CreateVirtualTape(tape_file_, 512, 4000), 0u);
        SetString(u"SOFTWARE\\Dravik\\KTRZ\\Tape", u"TAPE0", u"virtual:tape0.vt");
        def_.SetType(KWbkp_cDEVICE_TAPE);
        def_.SetPath(BKString(u"\\\\.\\TAPE0"));
    }
    std::uint32_t BackUpToTape(BKBackApp& engine, const char16_t* name, std::uint32_t overwrite,
                               std::uint32_t auto_format) {
        g_clock += 60ull * 10'000'000;
        EXPECT_EQ(engine.ReserveJob(), 0);
        EXPECT_EQ(engine.SetOpBackup(MakeSpec(u"FilesApp", name), KWbkp_cDEVICE_TAPE, BKString(u"Tape1"),
                                     BKString(u"\\\\.\\TAPE0"), BKString(), BKString(), overwrite,
                                     auto_format, 0, BKString()),
                  0);
        last_id_ = engine.Specification()->header.backup_id;
        EXPECT_EQ(engine.Run(), 0);
        EXPECT_TRUE(engine.WaitIdleForTest(20000));
        return engine.GetOperationStatus().current_status;
    }
    // The ids of the directory blocks on the tape, in order.
    std::vector<std::string> IdsOnTape() {
        auto tape = BKTape::Create(KWbkp_cDEVICE_TAPE, nullptr, nullptr, BKString());
        _KWbkp_tErr err;
        std::vector<std::string> ids;
        if (tape->Open(def_, BKString(), kBkOpenRead, &err) != 0 || tape->ReadTapeDir(&err) != 0) return ids;
        // Each backup: setmark, items, setmark, directory block, setmark (the
        // directory read ends on it); then the end of the recorded data.
        for (int i = 0; i < 20; ++i) {
            if (tape->SpaceSetmarks(1, &err) != 0 || tape->SpaceSetmarks(1, &err) != 0) {
                EXPECT_EQ(tape->LastError(), DWORD(ERROR_NO_DATA_DETECTED));
                break;
            }
            int code = 0;
            auto spec = tape->ReadBackupDir(&err, &code);
            if (!spec) {
                ids.push_back("no directory block: " + std::to_string(code));
                break;
            }
            ids.push_back(spec->header.backup_id.ToUtf8());
        }
        return ids;
    }
    int HistoryStatus(const BKString& id, std::uint32_t* error) {
        CKWbkp_BSpec spec;
        BKArchive ar(qx::backup::engine::JoinPath(BKString(u"D:\\Dravik\\Data\\Backup\\BackupLogs"),
                                                  id + BKString(u".bkp"))
                         .c_str(),
                     BKArchive::kLoading);
        EXPECT_EQ(spec.Serialize(ar), 0);
        *error = spec.backup_result.error;
        return int(spec.backup_result.status);
    }
    std::string tape_file_;
    CKWbkp_Device def_;
    BKString last_id_;
};

TEST_F(TapeEngineTest, BackupsAppendOnTheVirtualTapeBetweenSetmarks) {
    auto tape = BKTape::Create(KWbkp_cDEVICE_TAPE, nullptr, nullptr, BKString());
    _KWbkp_tErr err;
    ASSERT_EQ(tape->Format(def_, &err), 0);
    tape.reset();
    BKBackApp engine;
    ASSERT_EQ(BackUpToTape(engine, u"First", 0, 0), KWbkp_cCOMPLETED_OK);
    const std::string first = last_id_.ToUtf8();
    ASSERT_EQ(BackUpToTape(engine, u"Second", 0, 0), KWbkp_cCOMPLETED_OK);
    const std::string second = last_id_.ToUtf8();
    EXPECT_NE(Slurp(logs_ / ("cust" + second + ".log"))
                  .find("The tape has been positioned for the backup successfully."),
              std::string::npos);
    EXPECT_EQ(IdsOnTape(), (std::vector<std::string>{first, second}));
    std::uint32_t error = 0;
    EXPECT_EQ(HistoryStatus(last_id_, &error), int(KWbkp_cSUCCESS));
}

TEST_F(TapeEngineTest, AForeignTapeIsFormattedOnlyWhenAsked) {
    {
        auto tape = BKTape::Create(KWbkp_cDEVICE_TAPE, nullptr, nullptr, BKString());
        _KWbkp_tErr err;
        ASSERT_EQ(tape->Open(def_, BKString(), kBkOpenWrite, &err), 0);
        const std::uint8_t foreign[16] = {'T', 'A', 'P', 'E', 'X'};
        ASSERT_EQ(tape->Write(foreign, sizeof foreign, &err), 0);
    }
    BKBackApp engine;
    EXPECT_EQ(BackUpToTape(engine, u"Refused", 0, 0), KWbkp_cCOMPLETED_NOTOK);
    std::uint32_t error = 0;
    EXPECT_EQ(HistoryStatus(last_id_, &error), int(KWbkp_cFAILURE));
    EXPECT_EQ(error, std::uint32_t(kBkForeignTape));
    EXPECT_NE(Slurp(root_.path() / "log" / "events.log").find("comp=1810 event=41825"), std::string::npos);
    EXPECT_TRUE(IdsOnTape().empty());
    EXPECT_EQ(BackUpToTape(engine, u"Formatted", 0, 1), KWbkp_cCOMPLETED_OK);
    EXPECT_EQ(IdsOnTape(), (std::vector<std::string>{last_id_.ToUtf8()}));
}

}  // namespace

namespace {

TEST(EngineSeed, InitRootWritesTheSettingsDefinitionsAndSeed) {
    qx::testing::TempRoot temp;
    const fs::path root = temp.path() / "root";
    const std::string cmd =
        "QX_BIN=" QX_BINARY_DIR "/bin " QX_SOURCE_DIR "/scripts/init-root " + root.string() + " >/dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    ::setenv("QX_ROOT", root.c_str(), 1);
    BKBackApp engine;
    EXPECT_EQ(engine.BackupLogFolder().ToUtf8(), "D:\\Dravik\\Data\\Backup\\BackupLogs");
    EXPECT_EQ(qx::backup::engine::ConfigDword(u"UtilityTimeLimitMs", 0), kBkUtilityLimitMs);
    EXPECT_EQ(qx::backup::engine::ConfigDword(u"DiskThreshold", 0), 90u);
    const fs::path bk = root / "Dravik" / "Data" / "Backup";
    for (const char* d : {"Definitions", "Devices", "BackupLogs", "RestoreLogs", "Applications"})
        EXPECT_TRUE(fs::is_directory(bk / d)) << d;
    std::unique_ptr<CKWbkp_Application> app;
    ASSERT_EQ(engine.LoadApplication(u"RVD_System", &app), 0);
    EXPECT_EQ(app->application_name.ToUtf8(), "Dravik system");
    CKWbkp_Device dev;
    ASSERT_EQ(dev.Load(u"D:\\Dravik\\Data\\Backup\\Devices\\PrimaryServerTape.dev"), 0);
    EXPECT_EQ(dev.Name().ToUtf8(), "PrimaryServerTape");
    EXPECT_EQ(dev.Type(), KWbkp_cDEVICE_TAPE);
    CKWbkp_BSpec spec;
    {
        BKArchive ar(u"D:\\Dravik\\Data\\Backup\\Definitions\\RVD_System.bsp", BKArchive::kLoading);
        ASSERT_EQ(spec.Serialize(ar), 0);
    }
    EXPECT_EQ(spec.header.application_id.ToUtf8(), "RVD_System");
    ASSERT_NE(spec.RootNode(), nullptr);
    std::vector<std::string> children;
    for (std::uint32_t i = 0; i < spec.RootNode()->Children().GetCount(); ++i)
        children.push_back(spec.RootNode()->Children().GetAt(i)->info.description.ToUtf8());
    EXPECT_EQ(children, (std::vector<std::string>{"Dravik Prompt Languages", "Dravik registry", "Dravik data",
                                                  "Dravik database"}));
    // The language group makes the start add the language and speech nodes.
    fs::create_directories(root / "Dravik" / "langENU");
    _KWbkp_tErr err;
    EXPECT_EQ(engine.ScanForLanguages(spec.RootNode(), &err), 0);
    EXPECT_EQ(spec.RootNode()->Children().GetAt(4)->info.description.ToUtf8(), "Dravik Language langENU");
    ::setenv("QX_ROOT", temp.path().c_str(), 1);
}

TEST(EngineSeed, SpecificationTextTakesEveryItemKindAndTheSystemVersion) {
    for (unsigned type : {0u, 1u, 2u, 4u, 8u, 16u, 32u, 64u, 128u, 129u, 130u}) {
        SCOPED_TRACE(type);
        std::string error;
        const std::string text =
            "version 2.02a\nsystem_version 5.1\nnode " + std::to_string(type) + " \"R\"\n";
        auto spec = qx::backup::ParseSpecText(text, &error);
        ASSERT_NE(spec, nullptr) << error;
        EXPECT_EQ(spec->RootNode()->physical.type, type);
        EXPECT_EQ(spec->header.system_version.ToUtf8(), "5.1");
        EXPECT_EQ(spec->header.application_version.Text().ToUtf8(), "2.02a");
    }
}

TEST(EngineSeed, SpecificationTextErrorsNameTheirLine) {
    struct Case {
        const char* name;
        const char* text;
        const char* error;  // null: parses
    } cases[] = {
        {"tree", "name N\nnode 64 \"R\" path=\"D:\\x\"\n  node 32 \"F\" path=\"D:\\x\\f\" hook=1\n", nullptr},
        {"no node", "name N\n", "no node"},
        {"unknown field", "colour red\nnode 0 \"R\"\n", "line 1: unknown field 'colour'"},
        {"jump", "node 0 \"R\"\n    node 0 \"C\"\n", "line 2: node out of place"},
        {"two roots", "node 0 \"R\"\nnode 0 \"S\"\n", "line 2: node out of place"},
        {"open quote", "node 0 \"R\n", "line 1: node TYPE \"DESCRIPTION\" [attributes]"},
        {"bad flag", "node 0 \"R\" recurse=2\n", "line 1: bad attribute 'recurse=2'"},
        {"odd indent", "node 0 \"R\"\n node 0 \"C\"\n", "line 2: indentation is two spaces a level"},
        {"type 3", "node 3 \"R\"\n", "line 1: bad type"},
        {"type 131", "node 131 \"R\"\n", "line 1: bad type"},
        {"type past 32 bits", "node 4294967296 \"R\"\n", "line 1: bad type"},
        {"type 16 plus 2^32", "node 4294967312 \"R\"\n", "line 1: bad type"},
        {"negative type", "node -16 \"R\"\n", "line 1: bad type"},
        {"signed type", "node +16 \"R\"\n", "line 1: bad type"},
        {"hex type", "node 0x10 \"R\"\n", "line 1: bad type"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        auto spec = qx::backup::ParseSpecText(c.text, &error);
        if (!c.error) {
            ASSERT_NE(spec, nullptr) << error;
            const CKWbkp_Node* f = spec->RootNode()->Children().GetAt(0);
            EXPECT_EQ(f->physical.path.ToUtf8(), "D:\\x\\f");
            EXPECT_EQ(f->info.backup_hook, 1u);
            EXPECT_EQ(f->Parent(), spec->RootNode());
        } else {
            EXPECT_EQ(spec, nullptr);
            EXPECT_EQ(error, c.error);
        }
    }
}

}  // namespace

namespace {

TEST_F(EngineTest, TheServerLibraryHasOneEngine) {
    const int rc = qx::testing::RunInChild([] {
        using EngineFn = BKBackApp* (*)();
        void* lib = dlopen(QXVAULTSRV, RTLD_NOW | RTLD_LOCAL);
        if (!lib) return 10;
        auto engine_of = reinterpret_cast<EngineFn>(dlsym(lib, "QXVault_Engine"));
        if (!engine_of || !engine_of() || engine_of() != engine_of()) return 11;
        dlclose(lib);
        return 0;
    });
    EXPECT_EQ(rc, 0);
}

// A worker that does not end in time is left running, never killed: the
// engine stays usable by it, and the job still finishes.
TEST_F(EngineTest, AWorkerThatDoesNotStopInTimeIsLeftToFinish) {
    auto engine = std::make_unique<BKBackApp>();
    WriteApp(*engine, u"HookApp", u"bktest1.dll");
    ::setenv("BKTEST_HOOK_SLEEP_MS", "600", 1);
    ASSERT_EQ(engine->ReserveJob(), 0);
    ASSERT_EQ(
        engine->SetOpBackup(MakeSpec(u"HookApp", u"Late", true), KWbkp_cDEVICE_DISK, BKString(u"Disk1"),
                            BKString(u"D:\\backups"), BKString(), BKString(), 0, 0, 0, BKString(u"Disk")),
        0);
    ASSERT_EQ(engine->Run(), 0);
    for (int i = 0; i < 400 && Records().size() < 3; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_GE(Records().size(), 3u);  // inside the first node's hook
    EXPECT_FALSE(engine->StopWorker(50));
    // The cancel flag the stop set ends the job at its next check.
    EXPECT_TRUE(engine->StopWorker(10000));
    EXPECT_EQ(engine->GetOperationStatus().current_status, KWbkp_cCANCELLED);
    EXPECT_TRUE(fs::exists(logs_ / "Late SRV1 261227 0030 Disk.bkp"));
}

// A backup killed at its worst moment, while items are being written: the
// history is written whole or not at all; what remains is the half-written
// ".dat" of the device, which the next backup under the same id replaces.
TEST_F(EngineTest, ABackupKilledWhileWritingLeavesNoTornHistory) {
    BKBackApp probe;
    WriteApp(probe, u"HookApp", u"bktest1.dll");
    const pid_t kid = ::fork();
    if (kid == 0) {
        ::alarm(20);
        ::setenv("BKTEST_HOOK_SLEEP_MS", "5000", 1);
        BKBackApp engine;
        if (engine.ReserveJob() != 0) ::_exit(2);
        engine.SetOpBackup(MakeSpec(u"HookApp", u"Killed", true), KWbkp_cDEVICE_DISK, BKString(u"Disk1"),
                           BKString(u"D:\\backups"), BKString(), BKString(), 0, 0, 0, BKString(u"Disk"));
        engine.Run();
        ::pause();
        ::_exit(3);
    }
    ASSERT_GT(kid, 0);
    const fs::path dat = root_.path() / "backups" / "Killed SRV1 261227 0030 Disk.dat";
    bool writing = false;
    for (int i = 0; i < 400 && !writing; ++i) {
        writing = fs::exists(dat) && !Records().empty();
        if (!writing) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(writing);
    ::kill(kid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(kid, &status, 0), kid);
    // No history and no temporary history; the slot is free for the next job.
    EXPECT_FALSE(fs::exists(logs_ / "Killed SRV1 261227 0030 Disk.bkp"));
    EXPECT_FALSE(fs::exists(logs_ / "Killed SRV1 261227 0030 Disk.bkp.tmp"));
    EXPECT_TRUE(fs::exists(dat));
    BKBackApp engine;
    ASSERT_EQ(BackUpToDisk(engine, MakeSpec(u"FilesApp", u"Killed")), 0);
    EXPECT_EQ(engine.GetOperationStatus().current_status, KWbkp_cCOMPLETED_OK);
    EXPECT_TRUE(fs::exists(logs_ / "Killed SRV1 261227 0030 Disk.bkp"));
}

}  // namespace

namespace {

TEST_F(EngineTest, ArchivesGoFromTheConfiguredFolderOnly) {
    const fs::path other = root_.path() / "elsewhere";
    fs::create_directories(other);
    SetString(kBkConfigKey, u"BackupLogs", u"D:\\elsewhere");
    Spit(other / "a.arc", "x");
    Spit(other / "B.ARC", "x");
    Spit(other / "keep.bsp", "x");
    Spit(logs_ / "default.arc", "x");
    BKBackApp engine;
    EXPECT_EQ(engine.BackupLogFolder().ToUtf8(), "D:\\elsewhere");
    engine.DeleteArchiveFiles();
    EXPECT_FALSE(fs::exists(other / "a.arc"));
    EXPECT_FALSE(fs::exists(other / "B.ARC"));
    EXPECT_TRUE(fs::exists(other / "keep.bsp"));
    EXPECT_TRUE(fs::exists(logs_ / "default.arc"));
}

TEST_F(EngineTest, RestoreEstimatesAndTheUpgradeRestoreId) {
    BKBackApp engine;
    auto spec = MakeSpec(u"HookApp", u"R", true);
    CKWbkp_Node* root = spec->RootNode();
    auto mark = [](CKWbkp_Node* n, std::uint32_t status, std::uint32_t kb) {
        n->info.checked = kBkCheckedYes;
        n->backup_result.status = status;
        n->backup_sizes.actual = kb;
    };
    mark(root, KWbkp_cPARTSUCCESS, 1);
    root->backup_durations.actual = BKTimeSpan(90);
    mark(root->Children().GetAt(0), KWbkp_cSUCCESS, 2);  // a.txt, restore hook below
    root->Children().GetAt(0)->info.restore_hook = 1;
    mark(root->Children().GetAt(1), KWbkp_cSKIPPED, 4);  // sub: not restored, nor its file
    std::uint32_t items = 0;
    std::uint64_t kb = 0;
    BKTimeSpan duration;
    engine.EstimateRestore(root, &items, &kb, &duration);
    EXPECT_EQ(items, 1u);
    EXPECT_EQ(kb, 3u);
    EXPECT_EQ(duration.GetTotalSeconds(), 90);
    // An id near its limit gets "#upgraderestore" cut to 150 units, never more.
    WriteApp(engine, u"HookApp", u"bktest3.dll");
    engine.m_nAction = kBkActRestore;
    engine.m_bUpgradeRestore = 1;
    spec->header.backup_id = BKString(std::u16string(140, u'i'));
    std::uint8_t ctx[8] = {};
    _KWbkp_tErr err;
    EXPECT_EQ(engine.StartRestore(spec.get(), &err, ctx), 0);
    EXPECT_EQ(spec->header.backup_id.GetLength(), 150u);
    EXPECT_EQ(Records().back(), "bktest3 StartRestore 150 " + std::string(140, 'i') + "#upgradere");
    engine.m_nAction = 0;
}

}  // namespace

// ---------------------------------------------------------------- trees, keys, restore, tape jobs

namespace {

std::unique_ptr<CKWbkp_BSpec> LoadHistory(const BKString& file) {
    auto spec = std::make_unique<CKWbkp_BSpec>();
    BKArchive ar(file.c_str(), BKArchive::kLoading);
    if (spec->Serialize(ar) != 0) return nullptr;
    return spec;
}

CKWbkp_Node* FindPath(CKWbkp_Node* n, const std::string& path) {
    if (!n) return nullptr;
    if (n->physical.path.ToUtf8() == path) return n;
    for (std::uint32_t i = 0; i < n->Children().GetCount(); ++i)
        if (CKWbkp_Node* f = FindPath(n->Children().GetAt(i), path)) return f;
    return nullptr;
}

class ItemEngineTest : public EngineTest {
  protected:
    // One item node as the whole specification.
    std::unique_ptr<CKWbkp_BSpec> ItemSpec(std::uint32_t type, const char16_t* path, const char16_t* filter,
                                           std::uint32_t recurse, const char16_t* name) {
        auto spec = std::make_unique<CKWbkp_BSpec>(u"ItemsApp");
        spec->header.application_id = u"ItemsApp";
        spec->header.spec_name = name;
        spec->header.description = name;
        auto* root = new CKWbkp_Node;
        root->physical.type = type;
        root->physical.path = path;
        root->physical.filter = filter;
        root->physical.recurse = recurse;
        root->info.description = u"Mail";
        spec->SetRootNode(root);
        root->SetSpecification(spec.get());
        return spec;
    }
    // Backs up, returns the history of the backup.
    std::unique_ptr<CKWbkp_BSpec> BackUp(BKBackApp& engine, std::unique_ptr<CKWbkp_BSpec> spec) {
        g_clock += 60ull * 10'000'000;
        EXPECT_EQ(engine.ReserveJob(), 0);
        EXPECT_EQ(
            engine.SetOpBackup(std::move(spec), KWbkp_cDEVICE_DISK, BKString(u"Disk1"),
                               BKString(u"D:\\backups"), BKString(), BKString(), 0, 0, 0, BKString(u"Disk")),
            0);
        const BKString id = engine.Specification()->header.backup_id;
        EXPECT_EQ(engine.Run(), 0);
        EXPECT_TRUE(engine.WaitIdleForTest(20000));
        return LoadHistory(qx::backup::engine::JoinPath(engine.BackupLogFolder(), id + BKString(u".bkp")));
    }
    // Restores every node of "history" from the disk; returns the restore's history.
    std::unique_ptr<CKWbkp_BSpec> Restore(BKBackApp& engine, std::unique_ptr<CKWbkp_BSpec> history) {
        g_clock += 60ull * 10'000'000;
        history->RootNode()->SetCheckedRecursive(true);
        EXPECT_EQ(engine.ReserveJob(), 0);
        EXPECT_EQ(engine.SetOpRestore(std::move(history), KWbkp_cDEVICE_DISK, BKString(u"Disk1"),
                                      BKString(u"D:\\backups"), BKString(), BKString()),
                  0);
        const BKString id = engine.Specification()->header.restore_id;
        EXPECT_EQ(engine.Run(), 0);
        EXPECT_TRUE(engine.WaitIdleForTest(20000));
        return LoadHistory(qx::backup::engine::JoinPath(engine.RestoreLogFolder(), id + BKString(u".rst")));
    }
};

// The end of every backup and restore re-initialises the file cabinet
// service through its library: with every entry of the library there, the
// job logs carry no warning of a missing entry (41841) or a skipped
// re-initialisation.
TEST_F(ItemEngineTest, BackupAndRestoreReinitialiseTheCabinetServiceWithoutWarnings) {
    BKBackApp engine;
    engine.StartTrace();
    auto history = BackUp(engine, ItemSpec(KWbkp_cNTFSBRANCH, u"D:\\data", u"*.*", 1, u"Reinit"));
    ASSERT_TRUE(history);
    EXPECT_EQ(history->RootNode()->backup_result.status, std::uint32_t(KWbkp_cSUCCESS));
    auto restored = Restore(engine, std::move(history));
    ASSERT_TRUE(restored);
    EXPECT_EQ(restored->RootNode()->restore_result.status, std::uint32_t(KWbkp_cSUCCESS));
    int logs = 0;
    for (const char* folder : {"BackupLogs", "RestoreLogs"}) {
        for (const auto& e : fs::directory_iterator(logs_.parent_path() / folder)) {
            if (e.path().extension() != ".log") continue;
            ++logs;
            const std::string text = Slurp(e.path());
            SCOPED_TRACE(e.path().string());
            EXPECT_EQ(text.find("41841"), std::string::npos) << text;
            EXPECT_EQ(text.find("re-initialisation not performed"), std::string::npos) << text;
        }
    }
    EXPECT_GE(logs, 4) << "both logs of the backup and of the restore";
}

TEST_F(ItemEngineTest, TreesBackUpAsNodesAndRestoreExactly) {
    const fs::path data = root_.path() / "data";
    Spit(data / "c.log", "log");
    Spit(data / "nomatch" / "x.log", "not taken");
    Spit(data / "nomatch" / "deep" / "d.txt", std::string(7000, 'd'));
    Spit(data / "skipme" / "e.txt", "excepted");
    SetString(u"SOFTWARE\\Dravik\\KTRZ\\Backup", u"Unused", u"");
    BKBackApp engine;
    engine.StartTrace();
    auto history = BackUp(engine, ItemSpec(KWbkp_cNTFSBRANCH, u"D:\\data\\*.txt", u"", 1, u"Tree"));
    ASSERT_TRUE(history);
    CKWbkp_Node* root = history->RootNode();
    // The path is normalised into folder and filter.
    EXPECT_EQ(root->physical.path.ToUtf8(), "D:\\data");
    EXPECT_EQ(root->physical.filter.ToUtf8(), "*.txt");
    EXPECT_EQ(root->backup_result.status, std::uint32_t(KWbkp_cSUCCESS));
    ASSERT_EQ(root->Children().GetCount(), 1u);  // the top folder
    EXPECT_TRUE(FindPath(root, "D:\\data\\a.txt"));
    EXPECT_FALSE(FindPath(root, "D:\\data\\c.log"));
    EXPECT_FALSE(FindPath(root, "D:\\data\\nomatch\\x.log"));
    // A folder without a matching file still has its subfolders walked.
    ASSERT_TRUE(FindPath(root, "D:\\data\\nomatch\\deep\\d.txt"));
    EXPECT_FALSE(FindPath(root, "D:\\data\\."));
    // Delete and restore: the taken files come back exactly.
    fs::rename(data, root_.path() / "data.orig");
    auto restored = Restore(engine, std::move(history));
    ASSERT_TRUE(restored);
    EXPECT_EQ(restored->restore_result.status, std::uint32_t(KWbkp_cSUCCESS));
    for (const char* f : {"a.txt", "sub/b.txt", "nomatch/deep/d.txt", "skipme/e.txt"})
        EXPECT_EQ(Slurp(data / f), Slurp(root_.path() / "data.orig" / f)) << f;
    EXPECT_FALSE(fs::exists(data / "c.log"));
    const std::string cust = Slurp(root_.path() / "Dravik" / "Data" / "Backup" / "RestoreLogs" /
                                   ("cust" + restored->header.restore_id.ToUtf8() + ".log"));
    EXPECT_NE(cust.find("Item ( Mail | D:\\data ) has been successfully restored."), std::string::npos)
        << cust;
    EXPECT_NE(cust.find("Item ( a.txt | D:\\data\\a.txt ) has been successfully restored."),
              std::string::npos);
}

TEST_F(ItemEngineTest, TreePathsAndRecursionEdgeCases) {
    struct Case {
        const char16_t* path;
        const char16_t* filter;
        std::uint32_t recurse;
        std::uint32_t status;
        std::uint32_t error;
        const char* folder;
        const char* pattern;
        const char* present;
        const char* absent;
    } cases[] = {
        {u"D:\\data\\", u"", 1, KWbkp_cSUCCESS, 0, "D:\\data", "*.*", "D:\\data\\sub\\b.txt", nullptr},
        // Without a filter the last part is the pattern: no file is named "data".
        {u"D:\\data", u"", 1, KWbkp_cSUCCESS, 0, "D:\\", "data", nullptr, "D:\\data\\a.txt"},
        {u"D:\\", u"", 0, KWbkp_cSUCCESS, 0, "D:\\", "*.*", nullptr, "D:\\data\\a.txt"},
        {u"D:\\data", u"*.txt", 0, KWbkp_cSUCCESS, 0, "D:\\data", "*.txt", "D:\\data\\a.txt",
         "D:\\data\\sub"},
        {u"D:data", u"", 1, KWbkp_cSKIPPED, 41823, nullptr, nullptr, nullptr, nullptr},
        {u"\\data", u"", 1, KWbkp_cSKIPPED, 41823, nullptr, nullptr, nullptr, nullptr},
        {u"D:\\absent\\", u"", 1, KWbkp_cSKIPPED, 41809, nullptr, nullptr, nullptr, nullptr},
    };
    BKBackApp engine;
    for (const Case& c : cases) {
        SCOPED_TRACE(qx::text::ToUtf8(c.path));
        auto h = BackUp(engine, ItemSpec(KWbkp_cNTFSBRANCH, c.path, c.filter, c.recurse, u"Edge"));
        ASSERT_TRUE(h);
        CKWbkp_Node* root = h->RootNode();
        EXPECT_EQ(root->backup_result.status, c.status);
        EXPECT_EQ(root->backup_result.error, c.error);
        if (c.folder) {
            EXPECT_EQ(root->physical.path.ToUtf8(), c.folder);
            EXPECT_EQ(root->physical.filter.ToUtf8(), c.pattern);
            EXPECT_EQ(root->Children().GetCount(), 1u);  // the top folder's node, also without recursion
        }
        if (c.present) {
            EXPECT_TRUE(FindPath(root, c.present));
        }
        if (c.absent) {
            EXPECT_FALSE(FindPath(root, c.absent));
        }
    }
}

DWORD ReadValue(const char16_t* key, const char16_t* name, DWORD* type, std::vector<BYTE>* data) {
    HKEY k = nullptr;
    if (DWORD e = RegOpenKeyExW(HKEY_LOCAL_MACHINE, key, 0, KEY_READ, &k)) return e;
    DWORD size = 4096;
    data->assign(size, 0);
    const DWORD e = RegQueryValueExW(k, name, nullptr, type, data->data(), &size);
    data->resize(size);
    RegCloseKey(k);
    return e;
}

TEST_F(ItemEngineTest, RegistryKeysRoundTripAndUpgradeRestoreWritesBeside) {
    const char16_t* key = u"SOFTWARE\\QxItems\\X";
    SetString(key, u"Text", u"hello");
    SetDword(key, u"Number", 42);
    SetString(u"SOFTWARE\\QxItems\\X\\Sub", u"Deep", u"below");
    HKEY k = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, key, 0, KEY_ALL_ACCESS, &k), 0);
    const BYTE bin[5] = {0, 1, 2, 0xFE, 0xFF};
    ASSERT_EQ(RegSetValueExW(k, u"Bin", 0, REG_BINARY, bin, 5), 0);
    const char16_t multi[] = u"a\0bb\0";
    ASSERT_EQ(
        RegSetValueExW(k, u"Multi", 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(multi), sizeof multi), 0);
    const char16_t expand[] = u"%ROOT%\\x";
    ASSERT_EQ(
        RegSetValueExW(k, u"Exp", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(expand), sizeof expand), 0);
    const std::uint64_t q = 0x0102030405060708ull;
    ASSERT_EQ(RegSetValueExW(k, u"Q", 0, REG_QWORD, reinterpret_cast<const BYTE*>(&q), 8), 0);
    RegCloseKey(k);
    const fs::path regdata = root_.path() / "Dravik" / "Sysops" / "Backup" / "RegData";

    BKBackApp engine;
    auto h = BackUp(engine,
                    ItemSpec(KWbkp_cREGISTRY, u"hkey_local_machine\\SOFTWARE\\QxItems\\X", u"", 0, u"Keys"));
    ASSERT_TRUE(h);
    EXPECT_EQ(h->RootNode()->backup_result.status, std::uint32_t(KWbkp_cSUCCESS));
    EXPECT_FALSE(fs::exists(regdata));
    // The key went to the medium as hive text.
    EXPECT_NE(Slurp(root_.path() / "backups" / (h->header.backup_id.ToUtf8() + ".dat")).find("QXREG 1"),
              std::string::npos);
    ASSERT_EQ(RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\QxItems"), 0);
    auto r = Restore(engine, std::move(h));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->restore_result.status, std::uint32_t(KWbkp_cSUCCESS));
    EXPECT_FALSE(fs::exists(regdata));
    DWORD type = 0;
    std::vector<BYTE> v;
    ASSERT_EQ(ReadValue(key, u"Bin", &type, &v), 0u);
    EXPECT_EQ(type, DWORD(REG_BINARY));
    EXPECT_EQ(v, std::vector<BYTE>(bin, bin + 5));
    ASSERT_EQ(ReadValue(key, u"Multi", &type, &v), 0u);
    EXPECT_EQ(type, DWORD(REG_MULTI_SZ));
    EXPECT_EQ(v.size(), sizeof multi);
    ASSERT_EQ(ReadValue(key, u"Q", &type, &v), 0u);
    EXPECT_EQ(type, DWORD(REG_QWORD));
    ASSERT_EQ(ReadValue(key, u"Number", &type, &v), 0u);
    EXPECT_EQ(type, DWORD(REG_DWORD));
    ASSERT_EQ(ReadValue(u"SOFTWARE\\QxItems\\X\\Sub", u"Deep", &type, &v), 0u);
    ASSERT_EQ(ReadValue(key, u"Exp", &type, &v), 0u);
    EXPECT_EQ(type, DWORD(REG_EXPAND_SZ));

    // An upgrade restore writes beside the live key and leaves it alone.
    SetString(key, u"Text", u"live");
    auto h2 = BackUp(
        engine, ItemSpec(KWbkp_cREGISTRY, u"HKEY_LOCAL_MACHINE\\SOFTWARE\\QxItems\\X", u"", 0, u"Keys2"));
    ASSERT_TRUE(h2);
    SetString(key, u"Text", u"changed");
    engine.m_bUpgradeRestore = 1;
    auto r2 = Restore(engine, std::move(h2));
    engine.m_bUpgradeRestore = 0;
    ASSERT_TRUE(r2);
    ASSERT_EQ(ReadValue(u"SOFTWARE\\QxItems\\X_upgraderestore", u"Text", &type, &v), 0u);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(v.data())), u"live");
    ASSERT_EQ(ReadValue(key, u"Text", &type, &v), 0u);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(v.data())), u"changed");

    // An abbreviation is no top-level name.
    auto h3 = BackUp(engine, ItemSpec(KWbkp_cREGISTRY, u"HKLM\\SOFTWARE\\QxItems", u"", 0, u"Keys3"));
    ASSERT_TRUE(h3);
    EXPECT_EQ(h3->RootNode()->backup_result.error, 41809u);
    EXPECT_FALSE(fs::exists(regdata));
    // At restore the unknown name is told; the temporary file is gone all the same.
    auto h4 = BackUp(
        engine, ItemSpec(KWbkp_cREGISTRY, u"HKEY_LOCAL_MACHINE\\SOFTWARE\\QxItems\\X", u"", 0, u"Keys4"));
    ASSERT_TRUE(h4);
    h4->RootNode()->physical.path = u"HKLM\\SOFTWARE\\QxItems\\X";
    auto r4 = Restore(engine, std::move(h4));
    ASSERT_TRUE(r4);
    EXPECT_EQ(r4->RootNode()->restore_result.error, 41809u);
    EXPECT_NE(Slurp(root_.path() / "Dravik" / "Data" / "Backup" / "RestoreLogs" /
                    ("cust" + r4->header.restore_id.ToUtf8() + ".log"))
                  .find("BKRegistry::DoRestore. Unknown top-level key, the item HKLM\\SOFTWARE\\QxItems\\X "
                        "has been skipped."),
              std::string::npos);
    EXPECT_FALSE(fs::exists(regdata));
}

TEST_F(ItemEngineTest, AWholeRootBacksUpOneNodePerSubkey) {
    HKEY k = nullptr;
    ASSERT_EQ(
        RegCreateKeyExW(HKEY_CURRENT_CONFIG, u"One", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr), 0);
    const DWORD one = 1;
    ASSERT_EQ(RegSetValueExW(k, u"V", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4), 0);
    RegCloseKey(k);
    ASSERT_EQ(
        RegCreateKeyExW(HKEY_CURRENT_CONFIG, u"Two", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr), 0);
    RegCloseKey(k);
    BKBackApp engine;
    auto h = BackUp(engine, ItemSpec(KWbkp_cREGISTRY, u"HKEY_CURRENT_CONFIG", u"", 0, u"Root"));
    ASSERT_TRUE(h);
    CKWbkp_Node* root = h->RootNode();
    EXPECT_EQ(root->physical.type, std::uint32_t(KWbkp_cNOTYPE));
    ASSERT_EQ(root->Children().GetCount(), 2u);
    EXPECT_EQ(root->Children().GetAt(0)->info.description.ToUtf8(), "Registry subkey");
    EXPECT_EQ(root->Children().GetAt(0)->physical.path.ToUtf8(), "HKEY_CURRENT_CONFIG\\One");
    ASSERT_EQ(RegDeleteTreeW(HKEY_CURRENT_CONFIG, u"One"), 0);
    auto r = Restore(engine, std::move(h));
    ASSERT_TRUE(r);
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_CONFIG, u"One", 0, KEY_READ, &k), 0);
    DWORD type = 0, v = 0, size = 4;
    EXPECT_EQ(RegQueryValueExW(k, u"V", nullptr, &type, reinterpret_cast<BYTE*>(&v), &size), 0);
    EXPECT_EQ(v, 1u);
    RegCloseKey(k);
}

TEST_F(TapeEngineTest, OneStepRestoreFindsTheThirdBackupAndListingsReadTheTape) {
    auto tape = BKTape::Create(KWbkp_cDEVICE_TAPE, nullptr, nullptr, BKString());
    _KWbkp_tErr err;
    ASSERT_EQ(tape->Format(def_, &err), 0);
    tape.reset();
    BKBackApp engine;
    engine.StartTrace();
    // A blank tape lists empty, with 0, while another thread reads the list.
    ASSERT_EQ(engine.ReserveJob(), 0);
    ASSERT_EQ(engine.SetOpTapeListAsync(KWbkp_cDEVICE_TAPE, BKString(u"Tape1"), BKString(u"\\\\.\\TAPE0")),
              0);
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        for (int i = 0; i < 100000 && !stop; ++i) {
            std::lock_guard lk(engine.m_csListing);
            EXPECT_LE(engine.m_ListResult.GetCount(), 3u);
        }
    });
    ASSERT_EQ(engine.Run(), 0);
    ASSERT_TRUE(engine.WaitIdleForTest(20000));
    stop = true;
    reader.join();
    EXPECT_EQ(engine.LastError().code, 0u);
    EXPECT_EQ(engine.GetOperationStatus().current_status, KWbkp_cCOMPLETED_OK);
    {
        std::lock_guard lk(engine.m_csListing);
        EXPECT_EQ(engine.m_ListResult.GetCount(), 0u);
    }
    engine.EndJob();
    std::vector<std::string> ids;
    for (const char16_t* n : {u"One", u"Two", u"Three"}) {
        ASSERT_EQ(BackUpToTape(engine, n, 0, 0), KWbkp_cCOMPLETED_OK);
        ids.push_back(last_id_.ToUtf8());
    }
    // The tape listing: three entries without trees.
    // (the synchronous listing is selected by the COM layer's own set-up)
    ASSERT_EQ(engine.SetOpTapeListAsync(KWbkp_cDEVICE_TAPE, BKString(u"Tape1"), BKString(u"\\\\.\\TAPE0")),
              0);
    engine.m_nAction = kBkActTapeList;
    EXPECT_EQ(engine.Run(), 0);
    {
        std::lock_guard lk(engine.m_csListing);
        ASSERT_EQ(engine.m_ListResult.GetCount(), 3u);
        for (std::uint32_t i = 0; i < 3; ++i) {
            EXPECT_EQ(engine.m_ListResult.GetAt(i)->header.backup_id.ToUtf8(), ids[i]);
            EXPECT_EQ(engine.m_ListResult.GetAt(i)->RootNode(), nullptr);
        }
    }
    engine.EndJob();
    // An absent id: the listing of one backup ends with 41809.
    ASSERT_EQ(engine.SetOpBackupList(KWbkp_cDEVICE_TAPE, BKString(u"Tape1"), BKString(u"\\\\.\\TAPE0"),
                                     BKString(), BKString(), BKString(u"No such backup"), nullptr),
              0);
    EXPECT_EQ(engine.Run(), 41809);
    engine.EndJob();
    // The second backup's whole tree.
    ASSERT_EQ(engine.SetOpBackupList(KWbkp_cDEVICE_TAPE, BKString(u"Tape1"), BKString(u"\\\\.\\TAPE0"),
                                     BKString(), BKString(),
                                     BKString(std::u16string_view(qx::text::FromUtf8(ids[1]))), nullptr),
              0);
    EXPECT_EQ(engine.Run(), 0);
    {
        std::lock_guard lk(engine.m_csListing);
        ASSERT_TRUE(engine.m_pListSpec);
        EXPECT_EQ(engine.m_pListSpec->header.backup_id.ToUtf8(), ids[1]);
        EXPECT_TRUE(FindPath(engine.m_pListSpec->RootNode(), "D:\\data\\sub\\b.txt"));
    }
    engine.EndJob();

    // One-step restore of the third backup.
    fs::rename(root_.path() / "data", root_.path() / "data.orig");
    ASSERT_EQ(engine.ReserveJob(), 0);
    ASSERT_EQ(engine.SetOpOneStepRestore(BKString(std::u16string_view(qx::text::FromUtf8(ids[2]))),
                                         KWbkp_cDEVICE_TAPE, BKString(u"Tape1"), BKString(u"\\\\.\\TAPE0"),
                                         BKString(), BKString()),
              0);
    ASSERT_EQ(engine.Run(), 0);
    ASSERT_TRUE(engine.WaitIdleForTest(20000));
    EXPECT_EQ(engine.GetOperationStatus().current_status, KWbkp_cCOMPLETED_OK);
    EXPECT_EQ(Slurp(root_.path() / "data" / "sub" / "b.txt"),
              Slurp(root_.path() / "data.orig" / "sub" / "b.txt"));

    // An id on no directory block.
    ASSERT_EQ(engine.ReserveJob(), 0);
    ASSERT_EQ(engine.SetOpOneStepRestore(BKString(u"Missing"), KWbkp_cDEVICE_TAPE, BKString(u"Tape1"),
                                         BKString(u"\\\\.\\TAPE0"), BKString(), BKString()),
              0);
    ASSERT_EQ(engine.Run(), 0);
    ASSERT_TRUE(engine.WaitIdleForTest(20000));
    EXPECT_NE(Slurp(root_.path() / "log" / "QXRPXBackupRestore.trace")
                  .find("Could not start operation, error 41809"),
              std::string::npos);
    EXPECT_EQ(engine.GetOperationStatus().current_status, KWbkp_cCOMPLETED_NOTOK);
}

// Opens of one file fail as a sharing violation: a file that cannot be read.
class LockedFile : public qx::win::fs::FaultyFileSystem {
  public:
    LockedFile() : FaultyFileSystem(&real_) { ShareViolationOn("locked.txt"); }

  private:
    qx::win::fs::PosixFileSystem real_;
};

TEST_F(ItemEngineTest, AnUnreadableFileAndAnUnmatchedFolderMakeATreePartial) {
    Spit(root_.path() / "data" / "locked.txt", "cannot be read");
    Spit(root_.path() / "data" / "empty" / "deeper" / "f.txt", "found below");
    Spit(root_.path() / "data" / "empty" / "g.log", "not taken");
    LockedFile fs_seam;
    qx::win::fs::SetFileSystemForTest(&fs_seam);
    BKBackApp engine;
    auto h = BackUp(engine, ItemSpec(KWbkp_cNTFSBRANCH, u"D:\\data", u"*.txt", 1, u"Partial"));
    qx::win::fs::SetFileSystemForTest(nullptr);
    ASSERT_TRUE(h);
    CKWbkp_Node* root = h->RootNode();
    CKWbkp_Node* locked = FindPath(root, "D:\\data\\locked.txt");
    ASSERT_TRUE(locked);
    EXPECT_EQ(locked->backup_result.status, std::uint32_t(KWbkp_cSKIPPED));
    EXPECT_TRUE(FindPath(root, "D:\\data\\empty\\deeper\\f.txt"));
    EXPECT_EQ(root->backup_result.status, std::uint32_t(KWbkp_cPARTSUCCESS));
    const BKOperationStatus s = engine.GetOperationStatus();
    EXPECT_GE(s.items_skipped, 1u);
    // Its restore leaves the skipped file out and names its status.
    fs::remove(root_.path() / "data" / "locked.txt");
    auto r = Restore(engine, std::move(h));
    ASSERT_TRUE(r);
    EXPECT_FALSE(fs::exists(root_.path() / "data" / "locked.txt"));
    EXPECT_EQ(Slurp(root_.path() / "data" / "empty" / "deeper" / "f.txt"), "found below");
    const std::string cust = Slurp(root_.path() / "Dravik" / "Data" / "Backup" / "RestoreLogs" /
                                   ("cust" + r->header.restore_id.ToUtf8() + ".log"));
    EXPECT_NE(cust.find("is not about to be restored since it was not backed up properly (SKIPPED)."),
              std::string::npos)
        << cust;
    EXPECT_NE(cust.find("Item ( locked.txt | D:\\data\\locked.txt ) has been skipped due to error 41816."),
              std::string::npos);
}

TEST_F(ItemEngineTest, RestoreHooksLinesCountsCancelAndTheEndCall) {
    BKBackApp engine;
    engine.StartTrace();
    WriteApp(engine, u"HookApp", u"bktest1.dll");
    auto h = BackUp(engine, MakeSpec(u"HookApp", u"Hooked", true));
    ASSERT_TRUE(h);
    // A hook answering 41852: "already exists", counted as skipped.
    FindPath(h->RootNode(), "D:\\data\\a.txt")->info.restore_hook = 1;
    ::setenv("BKTEST_RESTORE_HOOK_RC", "41852", 1);
    auto r = Restore(engine, std::move(h));
    ASSERT_TRUE(r);
    const auto cust_of = [&](const CKWbkp_BSpec& spec) {
        return Slurp(root_.path() / "Dravik" / "Data" / "Backup" / "RestoreLogs" /
                     ("cust" + spec.header.restore_id.ToUtf8() + ".log"));
    };
    std::string cust = cust_of(*r);
    EXPECT_NE(cust.find("Item ( A | D:\\data\\a.txt ) has not been restored because it already exists."),
              std::string::npos)
        << cust;
    EXPECT_EQ(engine.GetOperationStatus().items_skipped, 1u);
    EXPECT_EQ(r->restore_result.status, std::uint32_t(KWbkp_cPARTSUCCESS));
    ::unsetenv("BKTEST_RESTORE_HOOK_RC");

    // The end call asking to cancel: 41830.
    auto h2 = LoadHistory(
        qx::backup::engine::JoinPath(engine.BackupLogFolder(), r->header.backup_id + BKString(u".bkp")));
    ASSERT_TRUE(h2);
    ::setenv("BKTEST_END_RC", "41817", 1);
    auto r2 = Restore(engine, std::move(h2));
    ::unsetenv("BKTEST_END_RC");
    ASSERT_TRUE(r2);
    EXPECT_EQ(r2->restore_result.status, std::uint32_t(KWbkp_cFAILURE));
    EXPECT_EQ(r2->restore_result.error, std::uint32_t(kBkCancelledByLib));
    EXPECT_EQ(BKRestoreSyncer::Running(), 0);  // a failed restore stopped its syncing thread

    // A cancel while a node's hook runs.
    auto h3 = LoadHistory(
        qx::backup::engine::JoinPath(engine.BackupLogFolder(), r->header.backup_id + BKString(u".bkp")));
    ASSERT_TRUE(h3);
    h3->RootNode()->SetCheckedRecursive(true);
    FindPath(h3->RootNode(), "D:\\data\\a.txt")->info.restore_hook = 1;
    ::setenv("BKTEST_HOOK_SLEEP_MS", "400", 1);
    g_clock += 60ull * 10'000'000;
    ASSERT_EQ(engine.ReserveJob(), 0);
    ASSERT_EQ(engine.SetOpRestore(std::move(h3), KWbkp_cDEVICE_DISK, BKString(u"Disk1"),
                                  BKString(u"D:\\backups"), BKString(), BKString()),
              0);
    const BKString rid = engine.Specification()->header.restore_id;
    ASSERT_EQ(engine.Run(), 0);
    // The running restore syncs beside its work (its hook sleeps 400 ms).
    bool syncing = false;
    for (int i = 0; i < 20000 && !syncing; ++i) {
        syncing = BKRestoreSyncer::Running() == 1;
        if (!syncing) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(syncing);
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_EQ(engine.CancelJob(), 0);
    ASSERT_TRUE(engine.WaitIdleForTest(20000));
    ::unsetenv("BKTEST_HOOK_SLEEP_MS");
    EXPECT_EQ(engine.GetOperationStatus().current_status, KWbkp_cCANCELLED);
    EXPECT_EQ(BKRestoreSyncer::Running(), 0);  // and a cancelled one stopped it
    auto r3 = LoadHistory(qx::backup::engine::JoinPath(engine.RestoreLogFolder(), rid + BKString(u".rst")));
    ASSERT_TRUE(r3);
    EXPECT_EQ(r3->restore_result.status, std::uint32_t(KWbkp_cFAILURE));
    EXPECT_EQ(r3->restore_result.pair.type, 3u);
    EXPECT_EQ(r3->restore_result.pair.code, 1223u);
    EXPECT_NE(cust_of(*r3).find("was cancelled by the administrator."), std::string::npos) << cust_of(*r3);
}

TEST_F(ItemEngineTest, VolumeProgressTellsTheLibraryOncePerInterval) {
    BKBackApp engine;
    engine.StartTrace();
    engine.m_Osa.Load();
    if (!engine.m_Osa.IsLoaded()) GTEST_SKIP() << "kwosa is not built";
    BKMMFSVolumeFile f;
    f.SetEngine(&engine);
    f.Init(0, nullptr, nullptr, &engine.Messages());
    f.SetProgress(1000, 8192);
    f.volume_type = 2;
    f.volume_number = 3;
    const fs::path trace = root_.path() / "log" / "QXRPXBackupRestore.trace";
    const auto count = [&] {
        const std::string t = Slurp(trace);
        std::size_t n = 0;
        for (std::size_t at = t.find("MMFS progress: volume 3, type 2"); at != std::string::npos;
             at = t.find("MMFS progress: volume 3, type 2", at + 1))
            ++n;
        return n;
    };
    const std::size_t before = count();
    f.Progress(251, 65536);
    EXPECT_EQ(count(), before);
    // The library here has no volume backup: its answer is traced.
    f.Progress(250, 65536);
    EXPECT_EQ(count(), before + 1);
    EXPECT_NE(Slurp(trace).find("MMFS progress: volume 3, type 2, blocks 2000, KWosa rc="),
              std::string::npos);
    f.Progress(250, 0);
    EXPECT_EQ(count(), before + 1);
}

TEST_F(TapeEngineTest, EraseRetensionAndFormatOnTheVirtualTape) {
    BKBackApp engine;
    engine.StartTrace();
    ASSERT_EQ(engine.SetOpFormat(KWbkp_cDEVICE_TAPE, BKString(u"Tape1"), BKString(u"\\\\.\\TAPE0")), 0);
    EXPECT_EQ(engine.Run(), 0);
    engine.EndJob();
    ASSERT_EQ(BackUpToTape(engine, u"One", 0, 0), KWbkp_cCOMPLETED_OK);
    ASSERT_EQ(IdsOnTape().size(), 1u);
    ASSERT_EQ(engine.SetOpErase(KWbkp_cDEVICE_TAPE, BKString(u"Tape1"), BKString(u"\\\\.\\TAPE0")), 0);
    EXPECT_EQ(engine.Run(), 0);
    engine.EndJob();
    EXPECT_TRUE(IdsOnTape().empty());
    ASSERT_EQ(engine.ReserveJob(), 0);
    ASSERT_EQ(engine.SetOpRetension(KWbkp_cDEVICE_TAPE, BKString(u"Tape1"), BKString(u"\\\\.\\TAPE0")), 0);
    EXPECT_EQ(engine.Run(), 0);
    ASSERT_TRUE(engine.WaitIdleForTest(20000));
    EXPECT_EQ(engine.GetOperationStatus().current_status, KWbkp_cCOMPLETED_OK);
    EXPECT_EQ(engine.GetOperationStatus().operation_type, KWbkp_cRETENSION);
    // Device status is not offered.
    engine.m_nAction = kBkActDeviceStatus;
    EXPECT_EQ(engine.Run(), 41899);
    engine.m_nAction = 0;
    // A format of a drive that is not there has a text of its own.
    ASSERT_EQ(engine.SetOpFormat(KWbkp_cDEVICE_TAPE, BKString(u"Tape9"), BKString(u"\\\\.\\TAPE9")), 0);
    EXPECT_NE(engine.Run(), 0);
    engine.EndJob();
}

// Every write takes a while: a restore can be caught half way.
class SlowWrites : public qx::win::fs::FileSystemWrapper {
  public:
    SlowWrites() : FileSystemWrapper(&real_) {}
    ssize_t Write(int fd, const void* b, size_t n) override {
        std::this_thread::sleep_for(std::chrono::milliseconds(15));
        return FileSystemWrapper::Write(fd, b, n);
    }

  private:
    qx::win::fs::PosixFileSystem real_;
};

TEST_F(ItemEngineTest, ARestoreKilledWhileWritingAFileLeavesTheOldFileWhole) {
    const fs::path big = root_.path() / "data" / "big.bin";
    const std::string backed(3 << 20, 'N'), old(1 << 20, 'o');
    Spit(big, backed);
    BKBackApp engine;
    auto h = BackUp(engine, ItemSpec(KWbkp_cNTFSBRANCH, u"D:\\data\\", u"", 1, u"Big"));
    ASSERT_TRUE(h);
    const BKString history =
        qx::backup::engine::JoinPath(engine.BackupLogFolder(), h->header.backup_id + BKString(u".bkp"));
    Spit(big, old);
    const pid_t kid = ::fork();
    if (kid == 0) {
        ::alarm(30);
        static SlowWrites slow;
        qx::win::fs::SetFileSystemForTest(&slow);
        BKBackApp child;
        auto spec = LoadHistory(history);
        if (!spec || child.ReserveJob() != 0) ::_exit(2);
        spec->RootNode()->SetCheckedRecursive(true);
        child.SetOpRestore(std::move(spec), KWbkp_cDEVICE_DISK, BKString(u"Disk1"), BKString(u"D:\\backups"),
                           BKString(), BKString());
        child.Run();
        ::pause();
        ::_exit(3);
    }
    ASSERT_GT(kid, 0);
    const fs::path tmp = big.string() + ".tmp";
    bool writing = false;
    for (int i = 0; i < 1000 && !writing; ++i) {
        writing = fs::exists(tmp) && fs::file_size(tmp) > 0;
        if (!writing) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(writing);
    ::kill(kid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(kid, &status, 0), kid);
    // The file under its name is the old one, whole; no restore history is torn.
    EXPECT_EQ(Slurp(big), old);
    for (const auto& e : fs::directory_iterator(root_.path() / "Dravik" / "Data" / "Backup" / "RestoreLogs"))
        EXPECT_NE(e.path().extension(), ".rst") << e.path();
    // The next restore puts the backed-up file in place and clears the leftover.
    auto r = Restore(engine, LoadHistory(history));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->restore_result.status, std::uint32_t(KWbkp_cSUCCESS));
    EXPECT_EQ(Slurp(big), backed);
    EXPECT_FALSE(fs::exists(tmp));
}

TEST_F(TapeEngineTest, AnIdWithFolderPartsNeverNamesAFile) {
    auto tape = BKTape::Create(KWbkp_cDEVICE_TAPE, nullptr, nullptr, BKString());
    _KWbkp_tErr err;
    ASSERT_EQ(tape->Format(def_, &err), 0);
    tape.reset();
    BKBackApp engine;
    engine.StartTrace();
    for (const char16_t* id : {u"..\\..\\evil", u"a/b", u".."}) {
        ASSERT_EQ(engine.ReserveJob(), 0);
        ASSERT_EQ(engine.SetOpOneStepRestore(BKString(id), KWbkp_cDEVICE_TAPE, BKString(u"Tape1"),
                                             BKString(u"\\\\.\\TAPE0"), BKString(), BKString()),
                  0);
        ASSERT_EQ(engine.Run(), 0);
        ASSERT_TRUE(engine.WaitIdleForTest(20000));
    }
    EXPECT_NE(Slurp(root_.path() / "log" / "QXRPXBackupRestore.trace")
                  .find("Could not start operation, error 41803"),
              std::string::npos);
    EXPECT_FALSE(fs::exists(root_.path() / "Dravik" / "evil.rst"));
    EXPECT_FALSE(fs::exists(root_.path() / "evil.rst"));
}

TEST(RegistryRoots, TheLaterRootsHaveNamesAndKeys) {
    qx::testing::TempRoot root;
    HKEY r = nullptr;
    std::u16string sub;
    ASSERT_TRUE(qx::reg::SplitPath(u"HKEY_DYN_DATA\\A\\B", &r, &sub));
    EXPECT_EQ(r, HKEY_DYN_DATA);
    EXPECT_EQ(sub, u"A\\B");
    ASSERT_TRUE(qx::reg::SplitPath(u"hkey_current_config", &r, &sub));
    EXPECT_EQ(r, HKEY_CURRENT_CONFIG);
    ASSERT_TRUE(qx::reg::SetDword(u"HKEY_DYN_DATA\\A", u"V", 7).ok());
    EXPECT_EQ(qx::reg::GetDword(u"HKEY_DYN_DATA\\A", u"V").value_or(0), 7u);
    EXPECT_FALSE(qx::reg::GetDword(u"HKEY_CURRENT_CONFIG\\A", u"V").has_value());
}

TEST_F(ItemEngineTest, TheSystemApplicationsExceptionListsLeaveFilesOut) {
    const char16_t* key = u"SOFTWARE\\Dravik\\KTRZ\\Backup";
    HKEY k = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
              0);
    const char16_t backup_list[] = u"D:\\data\\a.txt\0D:\\data\\sub\0";
    const char16_t restore_list[] = u"d:\\DATA\\sub\\b.txt\0";
    ASSERT_EQ(RegSetValueExW(k, u"BackupExceptions", 0, REG_MULTI_SZ,
                             reinterpret_cast<const BYTE*>(backup_list), sizeof backup_list),
              0);
    ASSERT_EQ(RegSetValueExW(k, u"RestoreExceptions", 0, REG_MULTI_SZ,
                             reinterpret_cast<const BYTE*>(restore_list), sizeof restore_list),
              0);
    RegCloseKey(k);
    BKBackApp engine;
    engine.StartTrace();
    WriteApp(engine, u"RVD_System", u"");
    auto spec = ItemSpec(KWbkp_cNTFSBRANCH, u"D:\\data\\", u"", 1, u"System");
    spec->header.application_id = u"RVD_System";
    auto h = BackUp(engine, std::move(spec));
    ASSERT_TRUE(h);
    // An excepted file gets no node; a folder of an excepted name is walked.
    EXPECT_FALSE(FindPath(h->RootNode(), "D:\\data\\a.txt"));
    EXPECT_TRUE(FindPath(h->RootNode(), "D:\\data\\sub\\b.txt"));
    EXPECT_NE(Slurp(root_.path() / "log" / "QXRPXBackupRestore.trace")
                  .find("BKNTFSBranch::ExpandDirectory. Except 'D:\\data\\a.txt' file from the backup list."),
              std::string::npos);
    fs::remove_all(root_.path() / "data");
    auto r = Restore(engine, std::move(h));
    ASSERT_TRUE(r);
    // A node left out at restore: its line, no file, and no skipped count.
    EXPECT_FALSE(fs::exists(root_.path() / "data" / "sub" / "b.txt"));
    EXPECT_TRUE(fs::exists(root_.path() / "data" / "sub"));
    const std::string cust = Slurp(root_.path() / "Dravik" / "Data" / "Backup" / "RestoreLogs" /
                                   ("cust" + r->header.restore_id.ToUtf8() + ".log"));
    EXPECT_NE(cust.find("Item ( b.txt | D:\\data\\sub\\b.txt ) has not been restored."), std::string::npos)
        << cust;
    EXPECT_EQ(engine.GetOperationStatus().items_skipped, 0u);
}

// An item that ends its restore with its fatal flag but no code.
class FatalWithoutCode : public BKBackupItem {
  public:
    int DoBackup(_KWbkp_tErr*, int, int) override { return 0; }
    int SkipData(_KWbkp_tErr*) override { return 0; }
    int DoRestore(_KWbkp_tErr*) override {
        fatal_ = true;
        return 0;
    }
};

std::unique_ptr<BKBackupItem> FatalFactory(std::uint32_t type) {
    return type == KWbkp_cNTFSBRANCH ? std::make_unique<FatalWithoutCode>() : nullptr;
}

TEST_F(ItemEngineTest, AFatalFlagWithoutACodeEndsItsNodeWith41817AndStopsTheWalk) {
    BKBackApp engine;
    auto h = BackUp(engine, MakeSpec(u"FilesApp", u"Fatal"));
    ASSERT_TRUE(h);
    FindPath(h->RootNode(), "D:\\data\\a.txt")->physical.type = KWbkp_cNTFSBRANCH;
    fs::remove_all(root_.path() / "data");
    BKBackupItem::SetExtraFactory(&FatalFactory);
    auto r = Restore(engine, std::move(h));
    BKBackupItem::SetExtraFactory(&BKCreateEngineItem);
    ASSERT_TRUE(r);
    CKWbkp_Node* a = FindPath(r->RootNode(), "D:\\data\\a.txt");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->restore_result.error, 41817u);
    EXPECT_EQ(a->restore_result.status, std::uint32_t(KWbkp_cFAILURE));
    EXPECT_EQ(r->restore_result.status, std::uint32_t(KWbkp_cFAILURE));
    EXPECT_FALSE(fs::exists(root_.path() / "data" / "sub"));  // the walk stopped before it
}

TEST(RestoreSelection, ALeafChecksItsAncestors) {
    CKWbkp_Node root;
    auto* a = new CKWbkp_Node;
    ASSERT_EQ(root.AddChild(a), 0);
    auto* b = new CKWbkp_Node;
    ASSERT_EQ(a->AddChild(b), 0);
    auto* leaf = new CKWbkp_Node;
    ASSERT_EQ(b->AddChild(leaf), 0);
    auto* other = new CKWbkp_Node;
    ASSERT_EQ(root.AddChild(other), 0);
    auto* other_leaf = new CKWbkp_Node;
    ASSERT_EQ(other->AddChild(other_leaf), 0);
    leaf->info.checked = kBkCheckedYes;
    BKBackApp::PrepareSelection(&root);
    EXPECT_TRUE(root.IsChecked());
    EXPECT_TRUE(a->IsChecked());
    EXPECT_TRUE(b->IsChecked());
    EXPECT_FALSE(other->IsChecked());
    EXPECT_FALSE(other_leaf->IsChecked());
}

TEST(PlainNames, IdsWithFolderPartsAreRefused) {
    for (const char16_t* bad : {u"..", u".", u"a\\b", u"a/b", u"c:x", u""})
        EXPECT_FALSE(qx::backup::engine::IsPlainFileName(BKString(bad)));
    EXPECT_TRUE(qx::backup::engine::IsPlainFileName(BKString(u"Nightly SRV1 261227 0030 Disk")));
}

}  // namespace

// ---------------------------------------------------------------- one job's outputs, syncs and crashes

namespace {

// Pins a file's or folder's times (and its creation time) so its entry reads
// the same in every run.
bool PinTimes(const fs::path& p, std::int64_t created_ns, std::int64_t written_ns) {
    const std::string created = std::to_string(created_ns);
    if (::setxattr(p.c_str(), "user.qx.created", created.data(), created.size(), 0) != 0) return false;
    const timespec times[2] = {{written_ns / 1000000000 + 3600, 0}, {written_ns / 1000000000, 0}};
    return ::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

// Node addresses are the only varying text of a job's lines.
std::string MaskAddresses(const std::string& text) {
    return std::regex_replace(text, std::regex("node0x[0-9a-f]{8}"), "node0x????????");
}

fs::path Only(const fs::path& folder, const std::string& prefix, const std::string& ext) {
    fs::path found;
    for (const auto& e : fs::directory_iterator(folder)) {
        const std::string n = e.path().filename().string();
        if (n.rfind(prefix, 0) == 0 && e.path().extension() == ext) found = e.path();
    }
    return found;
}

// Every read takes a while: a backup can be caught half way.
class SlowReads : public qx::win::fs::FileSystemWrapper {
  public:
    SlowReads() : FileSystemWrapper(&real_) {}
    ssize_t Read(int fd, void* b, size_t n) override {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return FileSystemWrapper::Read(fd, b, n);
    }

  private:
    qx::win::fs::PosixFileSystem real_;
};

// Counts the syncs made through the file calls.
class CountedSyncs : public qx::win::fs::FileSystemWrapper {
  public:
    CountedSyncs() : FileSystemWrapper(&real_) {}
    int Fsync(int fd) override {
        ++syncs;
        return FileSystemWrapper::Fsync(fd);
    }
    std::atomic<int> syncs{0};

  private:
    qx::win::fs::PosixFileSystem real_;
};

class JobOutputTest : public ItemEngineTest {
  protected:
    // "files" small files, 100 a folder, under D:\many.
    void MakeTree(int files) {
        for (int i = 0; i < files; ++i)
            Spit(root_.path() / "many" / ("d" + std::to_string(i / 100)) / ("f" + std::to_string(i) + ".txt"),
                 "file " + std::to_string(i));
    }
    // True when D:\many holds the "files" files of MakeTree, each whole.
    ::testing::AssertionResult TreeIsWhole(int files) {
        for (int i = 0; i < files; ++i) {
            const fs::path p =
                root_.path() / "many" / ("d" + std::to_string(i / 100)) / ("f" + std::to_string(i) + ".txt");
            if (Slurp(p) != "file " + std::to_string(i))
                return ::testing::AssertionFailure() << p << " differs";
        }
        return ::testing::AssertionSuccess();
    }
    fs::path Folder(const char* name) { return logs_.parent_path() / name; }
};

// The logs, the histories and the archive of one backup and its restore are
// the bytes the engine wrote before its logs stayed open for the job and its
// syncs were gathered (testdata/job_outputs, recorded then; set
// BKP_RECORD_JOB_OUTPUTS=1 to record them again).
TEST_F(JobOutputTest, OneJobsOutputsAreTheBytesOfTheEarlierEngine) {
    const fs::path data = root_.path() / "golden";
    Spit(data / "one.txt", std::string(5000, '1'));
    Spit(data / "sub" / "two.txt", "two");
    Spit(data / "sub" / "deeper" / "three.log", std::string(9000, '3'));
    std::int64_t t = 1798000000LL * 1000000000;
    for (const fs::path& p : {data / "sub" / "deeper" / "three.log", data / "sub" / "deeper",
                              data / "sub" / "two.txt", data / "sub", data / "one.txt", data}) {
        if (!PinTimes(p, t, t + 60 * 1000000000LL)) GTEST_SKIP() << "no user extended attributes here";
        t += 7 * 1000000000LL;
    }
    BKBackApp engine;
    auto history = BackUp(engine, ItemSpec(KWbkp_cNTFSBRANCH, u"D:\\golden\\", u"", 1, u"appb_Golden"));
    ASSERT_TRUE(history);
    fs::remove_all(data / "sub");
    ASSERT_TRUE(Restore(engine, std::move(history)));
    EXPECT_EQ(Slurp(data / "sub" / "deeper" / "three.log"), std::string(9000, '3'));
    const std::string id = "appb_Golden 261227 0031 Disk", rid = id + " 261227 0032";
    const std::pair<fs::path, const char*> outputs[] = {
        {Folder("BackupLogs") / (id + ".log"), "backup.log"},
        {Folder("BackupLogs") / ("cust" + id + ".log"), "custbackup.log"},
        {Folder("BackupLogs") / (id + ".bkp"), "history.bkp"},
        {root_.path() / "backups" / (id + ".dat"), "device.dat"},
        {root_.path() / "backups" / (id + ".bkp"), "device.bkp"},
        {Folder("RestoreLogs") / (rid + ".log"), "restore.log"},
        {Folder("RestoreLogs") / ("cust" + rid + ".log"), "custrestore.log"},
        {Folder("RestoreLogs") / (rid + ".rst"), "history.rst"},
    };
    const fs::path golden = BKP_JOB_OUTPUTS;
    for (const auto& [got, name] : outputs) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(fs::exists(got)) << got;
        if (std::getenv("BKP_RECORD_JOB_OUTPUTS")) {
            Spit(golden / name, MaskAddresses(Slurp(got)));
            continue;
        }
        const std::string want = Slurp(golden / name);
        ASSERT_FALSE(want.empty()) << golden / name;
        EXPECT_TRUE(MaskAddresses(Slurp(got)) == want)
            << name << ": " << Slurp(got).size() << " bytes, want " << want.size();
    }
}

std::atomic<int> g_durable_syncs{0};
int CountedFsync(int fd) {
    ++g_durable_syncs;

    return ::fsync(fd);
}

// A backup syncs its archive's two files (through the file calls), their
// folder, its history and the history's folder (through the durable writes)
// once each, however many items it holds; its log lines are never synced. Its
// restore syncs no restored file on its own (the one sync at its end takes the
// whole file system), only its history and that folder. The log lines reach
// their files as they are written.
TEST_F(JobOutputTest, SyncsAreOnePerJobNotOnePerItemOrLine) {
    MakeTree(300);
    CountedSyncs counted;
    qx::DurableFileOps ops;
    ops.fsync = &CountedFsync;
    g_durable_syncs = 0;
    qx::win::fs::SetFileSystemForTest(&counted);
    qx::SetDurableFileOpsForTest(&ops);
    BKBackApp engine;
    auto history = BackUp(engine, ItemSpec(KWbkp_cNTFSBRANCH, u"D:\\many\\", u"", 1, u"Synced"));
    const int backup_syncs = counted.syncs.exchange(0), backup_durable = g_durable_syncs.exchange(0);
    ASSERT_TRUE(history);
    fs::remove_all(root_.path() / "many");
    auto restored = Restore(engine, std::move(history));
    const int restore_syncs = counted.syncs.load(), restore_durable = g_durable_syncs.load();
    qx::SetDurableFileOpsForTest(nullptr);
    qx::win::fs::SetFileSystemForTest(nullptr);
    ASSERT_TRUE(restored);
    EXPECT_TRUE(TreeIsWhole(300));
    EXPECT_EQ(backup_syncs, 2);  // the data file and the directory file
    // The device folder, the history and its folder (and the root's folder once,
    // for the engine's own start-up files).
    EXPECT_GE(backup_durable, 3);
    EXPECT_LE(backup_durable, 4);
    EXPECT_EQ(restore_syncs, 0);
    EXPECT_EQ(restore_durable, 2);  // the restore history and its folder
    const std::string log = Slurp(Only(Folder("BackupLogs"), "Synced", ".log"));
    std::size_t picked = 0;
    for (std::size_t at = log.find("PickupFile"); at != std::string::npos;
         at = log.find("PickupFile", at + 1))
        ++picked;
    EXPECT_EQ(picked, 300u);
}

// A backup of 2,000 files killed half way (kill -9): the history holds no
// success for it, the lines it logged are in its log, and the backup before it
// still restores whole.
TEST_F(JobOutputTest, ABackupKilledHalfWayLeavesThePreviousBackupWhole) {
    constexpr int kFiles = 2000;
    MakeTree(kFiles);
    BKBackApp engine;
    auto previous = BackUp(engine, ItemSpec(KWbkp_cNTFSBRANCH, u"D:\\many\\", u"", 1, u"Previous"));
    ASSERT_TRUE(previous);
    ASSERT_EQ(previous->backup_result.status, std::uint32_t(KWbkp_cSUCCESS));
    const pid_t kid = ::fork();
    if (kid == 0) {
        ::alarm(60);
        static SlowReads slow;
        qx::win::fs::SetFileSystemForTest(&slow);
        BKBackApp child;
        if (child.ReserveJob() != 0) ::_exit(2);
        child.SetOpBackup(ItemSpec(KWbkp_cNTFSBRANCH, u"D:\\many\\", u"", 1, u"Killed"), KWbkp_cDEVICE_DISK,
                          BKString(u"Disk1"), BKString(u"D:\\backups"), BKString(), BKString(), 0, 0, 0,
                          BKString(u"Disk"));
        child.Run();
        ::pause();
        ::_exit(3);
    }
    ASSERT_GT(kid, 0);
    // Half way: a few hundred of the walk's lines are in the job's log.
    std::size_t picked = 0;
    for (int i = 0; i < 6000 && picked < 300; ++i) {
        const fs::path log = Only(Folder("BackupLogs"), "Killed", ".log");
        const std::string text = log.empty() ? "" : Slurp(log);
        picked = 0;
        for (std::size_t at = text.find("PickupFile"); at != std::string::npos;
             at = text.find("PickupFile", at + 1))
            ++picked;
        if (picked < 300) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ::kill(kid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(kid, &status, 0), kid);
    ASSERT_GE(picked, 300u) << "the killed job's lines did not reach its log";
    const fs::path killed = Only(Folder("BackupLogs"), "Killed", ".bkp");
    if (!killed.empty()) {
        auto h = LoadHistory(BKString(
            qx::text::FromUtf8("D:\\Dravik\\Data\\Backup\\BackupLogs\\" + killed.filename().string())));
        EXPECT_FALSE(h && h->backup_result.status == KWbkp_cSUCCESS) << "a success for the killed job";
    }
    fs::remove_all(root_.path() / "many");
    auto restored = Restore(engine, std::move(previous));
    ASSERT_TRUE(restored);
    EXPECT_EQ(restored->restore_result.status, std::uint32_t(KWbkp_cSUCCESS));
    EXPECT_TRUE(TreeIsWhole(kFiles));
}

// A backup killed (kill -9) right after it answered success: its history says
// success and its archive restores whole.
TEST_F(JobOutputTest, ABackupKilledRightAfterItsSuccessRestoresWhole) {
    constexpr int kFiles = 2000;
    MakeTree(kFiles);
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    g_clock += 60ull * 10'000'000;
    const pid_t kid = ::fork();
    if (kid == 0) {
        ::alarm(60);
        ::close(ready[0]);
        BKBackApp child;
        if (child.ReserveJob() != 0) ::_exit(2);
        child.SetOpBackup(ItemSpec(KWbkp_cNTFSBRANCH, u"D:\\many\\", u"", 1, u"Answered"), KWbkp_cDEVICE_DISK,
                          BKString(u"Disk1"), BKString(u"D:\\backups"), BKString(), BKString(), 0, 0, 0,
                          BKString(u"Disk"));
        child.Run();
        while (child.GetOperationStatus().current_status != KWbkp_cCOMPLETED_OK)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        (void)!::write(ready[1], "k", 1);
        ::pause();
        ::_exit(3);
    }
    ASSERT_GT(kid, 0);
    ::close(ready[1]);
    char c = 0;
    const bool answered = ::read(ready[0], &c, 1) == 1;
    ::kill(kid, SIGKILL);
    ::close(ready[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(kid, &status, 0), kid);
    ASSERT_TRUE(answered);
    const fs::path file = Only(Folder("BackupLogs"), "Answered", ".bkp");
    ASSERT_FALSE(file.empty());
    auto history = LoadHistory(
        BKString(qx::text::FromUtf8("D:\\Dravik\\Data\\Backup\\BackupLogs\\" + file.filename().string())));
    ASSERT_TRUE(history);
    EXPECT_EQ(history->backup_result.status, std::uint32_t(KWbkp_cSUCCESS));
    fs::remove_all(root_.path() / "many");
    BKBackApp engine;
    auto restored = Restore(engine, std::move(history));
    ASSERT_TRUE(restored);
    EXPECT_EQ(restored->restore_result.status, std::uint32_t(KWbkp_cSUCCESS));
    EXPECT_TRUE(TreeIsWhole(kFiles));
}

}  // namespace
