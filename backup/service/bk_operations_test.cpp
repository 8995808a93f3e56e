// The operation control methods through the object: backups and restores to a
// disk device, the job slot held elsewhere, cancellation, the tape jobs and the
// readiness test.
#include <chrono>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "backup/devices/bk_device_def.h"
#include "backup/devices/bk_tape.h"
#include "backup/kit/bk_archive.h"
#include "backup/outside/testdata/private_smbd.h"
#include "backup/service/bk_service_fixture.h"
#include "platform/win/fs/files.h"
#include "platform/win/named_event.h"
#include "platform/win/tape/tape.h"

namespace qx::backup::service::testing {
namespace {

// Builds one child node and hands it to its parent through AddChild. The raw pointer comes back so
// that the caller can still set fields, such as the backup hook, or hang further children under
// it; the tests never delete it.
CKWbkp_Node* AddNode(CKWbkp_Node* parent, std::uint32_t type, const char16_t* path, const char16_t* desc) {
    auto* n = new CKWbkp_Node(parent);
    n->physical.type = type;
    n->physical.path = path;
    n->info.description = desc;
    // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and so cannot be
    // used in a function that returns a pointer.
    EXPECT_EQ(parent->AddChild(n), 0);
    return n;
}

// Every event reported, as "event=<error> second=<second> <text>" lines.
std::mutex g_event_lock;
// Global because the recorder is a plain function with no object to write to. It is touched only
// under g_event_lock, since a job on the worker may report while the test reads.
std::string g_event_lines;
// Stands in for the system's event reporting. An error of 41821 with second 0 becomes "event=41821
// second=0 " and then the text; the blank is written even when there is no text, so a search
// ending in "second=0 " cannot match a longer number by accident.
unsigned long RecordEvent(unsigned long, const KWflt_EventRecord*, unsigned long, unsigned long,
                          unsigned long error, unsigned long, unsigned long second, const KWflt_Parm* parm) {
    std::lock_guard<std::mutex> lock(g_event_lock);
    g_event_lines += "event=" + std::to_string(error) + " second=" + std::to_string(second) + " " +
                     (parm && parm->text3 ? ToUtf8(std::u16string(parm->text3)) : std::string()) + "\n";
    return 0;
}

class OperationTest : public ServiceTest {
  protected:
    // The base set-up comes first, since everything after it uses its root_ and engine_. Under
    // root_ the folder "data" is D:\data and "drive_h" is H:, so the tests can check through the
    // file system what the service wrote by its device paths.
    void SetUp() override {
        ServiceTest::SetUp();
        // The host name becomes part of each backup id, so a fixed one makes names such as
        // "Nightly SRV1 ..." independent of the machine that runs the test. TearDown sets it back
        // with a null.
        qx::backup::SetComputerNameForTest(u"SRV1");
        {
            std::lock_guard<std::mutex> lock(g_event_lock);
            // The string outlives a test; without this, a search for an event could find one that
            // an earlier test reported.
            g_event_lines.clear();
        }
        engine_->Messages().SetReportEventForTest(&RecordEvent);
        Spit(root_.path() / "data" / "a.txt", std::string(1300, 'a'));
        Spit(root_.path() / "data" / "sub" / "b.txt", std::string(5000, 'b'));
        fs::create_directories(root_.path() / "drive_h" / "backup");
    }
    // Waits for the worker before the base takes its folders and engine away under a running job.
    // engine_ can be null here: the share tests may skip before the base set-up has run, and gtest
    // calls TearDown even then.
    void TearDown() override {
        if (engine_) {
            EXPECT_TRUE(engine_->WaitIdleForTest(20000));
        }
        ServiceTest::TearDown();
        qx::backup::SetComputerNameForTest(nullptr);
    }
    // A definition of D:\data with its two files, stored as "<name>.bsp".
    // With "app", the nodes ask for its library's hooks.
    void WriteSpec(const char16_t* name, const fs::path& folder, const char* ext = ".bsp",
                   const char16_t* app = nullptr) {
        // The constructor and the header both get the application id. The header's id is written
        // with the definition, and the history filters are later tried against "FilesApp" in other
        // letter cases.
        CKWbkp_BSpec spec(app ? app : u"FilesApp");
        spec.header.application_id = app ? app : u"FilesApp";
        spec.header.spec_name = name;
        spec.header.description = BKString(name) + BKString(u" data");
        spec.header.backup_spec = 1;
        auto* root = new CKWbkp_Node;
        root->physical.type = KWbkp_cNTFSDIR;
        root->physical.path = u"D:\\data";
        root->info.description = u"Data";
        root->info.backup_hook = app ? 1 : 0;
        spec.SetRootNode(root);
        // With "app", only the root and a.txt carry the hook flag; the sub folder and b.txt stay
        // without it. The root's flag is what lets a hook stop the walk before any file is
        // reached.
        AddNode(root, KWbkp_cNTFSFILE, u"D:\\data\\a.txt", u"A")->info.backup_hook = app ? 1 : 0;
        auto* sub = AddNode(root, KWbkp_cNTFSDIR, u"D:\\data\\sub", u"Sub");
        AddNode(sub, KWbkp_cNTFSFILE, u"D:\\data\\sub\\b.txt", u"B");
        root->SetSpecification(&spec);
        // Turns a folder of the test's root into the service's path. The relative part may hold
        // forward slashes, so "D:\Dravik/Data/Backup/Definitions\Nightly.bsp" is an intermediate
        // form that the loop below makes into backslashes throughout.
        const std::u16string file = u"D:\\" + FromUtf8(fs::relative(folder, root_.path()).string()) + u"\\" +
                                    std::u16string(name) + FromUtf8(ext);
        std::u16string w = file;
        for (auto& c : w)
            if (c == u'/') c = u'\\';
        BKArchive ar(w.c_str(), BKArchive::kStoring);
        // An ASSERT in a helper leaves only the helper. The test goes on after a failed write and
        // then fails again at the backup that needs the definition.
        ASSERT_EQ(spec.Serialize(ar), 0);
    }
    // The restore definition of backup "id": its history with every node selected.
    void PrepareRestore(const std::string& id) {
        // Works on the log folder, where a completed backup leaves "<id>.bkp"; the backup must
        // therefore have ended before this is called. The selected copy goes to "<id>.rst" beside
        // it, and the ".bkp" is only read.
        const std::u16string base = u"D:\\Dravik\\Data\\Backup\\BackupLogs\\" + FromUtf8(id);
        CKWbkp_BSpec spec;
        {
            BKArchive in((base + u".bkp").c_str(), BKArchive::kLoading);
            ASSERT_EQ(spec.Serialize(in), 0);
        }
        // The history is stored again with the mark set from the root down, so the restore that
        // follows covers the whole tree and not a part of it.
        spec.RootNode()->SetCheckedRecursive(true);
        BKArchive out((base + u".rst").c_str(), BKArchive::kStoring);
        ASSERT_EQ(spec.Serialize(out), 0);
    }
    // Starts a backup and returns at once with the start's result; S_OK says only that the job
    // began. Callers wait for the engine to be idle and then read Status(). The error text is
    // taken on success too, so none is left over for the next check.
    HRESULT Backup(const char16_t* spec_name, _tBackupDevice2 device, std::string* error) {
        _tBackupSpecification spec{};
        BKCopyField(spec.tcBackupSpecificationName, spec_name);
        const HRESULT hr = br_->InitiateBackupOperation(caller_.sid, &spec, &device, 0, 0);
        *error = TakeError();
        return hr;
    }
    // Returns the record by value and frees the block that the service allocated, so callers own
    // nothing. If no record came back, the result is all zero, and CoTaskMemFree accepts the null.
    _tOperationStatus Status() {
        _tOperationStatus* s = nullptr;
        EXPECT_EQ(br_->GetOperationStatus(caller_.sid, &s), S_OK);
        _tOperationStatus copy{};
        if (s) copy = *s;
        CoTaskMemFree(s);
        return copy;
    }
    // Returns a copy made under the lock, so a caller can search it while the worker goes on
    // reporting.
    std::string Events() {
        std::lock_guard<std::mutex> lock(g_event_lock);
        return g_event_lines;
    }
    // H:\backup is the folder "drive_h/backup" that SetUp creates. Tests copy this record into a
    // local before a call, because the service's methods take a pointer through which they could
    // change it.
    _tBackupDevice2 disk_ = Device(u"Stick", KWbkp_cDEVICE_DISK, u"H:\\backup");
};

TEST_F(OperationTest, ADiskBackupRunsOnTheWorkerAndEndsCompleted) {
    WriteSpec(u"Nightly", Folder("Definitions"));
    std::string error;
    ASSERT_EQ(Backup(u"Nightly", disk_, &error), S_OK) << error;
    // The start returned before the job was done. Files, events and the final status are settled
    // only once the engine is idle.
    ASSERT_TRUE(engine_->WaitIdleForTest(20000));
    const _tOperationStatus s = Status();
    EXPECT_EQ(s.enOperationType, KWbkp_cBACKUP);
    EXPECT_EQ(s.enCurrentStatus, KWbkp_cCOMPLETED_OK);
    // Two items for four nodes: the files a.txt and b.txt count, the folders "data" and "sub" do
    // not.
    EXPECT_EQ(s.ulItemsTotal, 2u);
    EXPECT_EQ(s.ulItemsInError + s.ulItemsSkipped, 0u);
    // The operation name is the backup id: the definition's name, a blank, the host name and more.
    // The same id names the data file on the device and the history in the log folder.
    const std::string name = Field(s.tcOperationName);
    EXPECT_EQ(name.rfind("Nightly SRV", 0), 0u) << name;
    EXPECT_TRUE(fs::exists(root_.path() / "drive_h" / "backup" / (name + ".dat")));
    EXPECT_TRUE(fs::exists(Folder("BackupLogs") / (name + ".bkp")));
    // The device folder must be left without this file once the backup has ended.
    EXPECT_FALSE(fs::exists(root_.path() / "drive_h" / "backup" / "testdevice.dev"));
    const std::string events = Events();
    const auto started = events.find("event=41880"), done = events.find("event=41881");
    // Both positions are checked before they are compared. npos is the largest value of its type,
    // so a missing end event would otherwise pass as "later than the start".
    ASSERT_NE(started, std::string::npos) << events;
    ASSERT_NE(done, std::string::npos) << events;
    EXPECT_LT(started, done);
    // The slot is free again: a second backup starts.
    ASSERT_EQ(Backup(u"Nightly", disk_, &error), S_OK) << error;
    ASSERT_TRUE(engine_->WaitIdleForTest(20000));
}

TEST_F(OperationTest, HistoriesListByApplicationInAnyCaseAndOneComesWhole) {
    // n and list are reused through the whole test. After a failed call they must come back as 0
    // and null, which later checks can show because they then hold values from a successful call.
    LONG n = 0;
    _tBackupSpecification* list = nullptr;
    Bstr any(u"");
    // With no history at all the text differs from the one for histories that yield no entry,
    // though both have code 41809. The empty ".bkp" written next moves the test from the first
    // case to the second.
    EXPECT_EQ(br_->GetOperationHistory(caller_.sid, any, 1, &n, &list), E_FAIL);
    EXPECT_EQ(TakeError(), "41809#There is no previous backup/restore.");
    Spit(Folder("BackupLogs") / "empty.bkp", "");
    EXPECT_EQ(br_->GetOperationHistory(caller_.sid, any, 1, &n, &list), E_FAIL);
    EXPECT_EQ(TakeError(),
              "41809#No backup/restore historical data found which matches your specifications.");
    // A history that cannot be read must not spoil the list. It is skipped with event 41821, and
    // the good backup made below is still the one entry returned.
    Spit(Folder("BackupLogs") / "torn.bkp", "garbage");
    WriteSpec(u"Nightly", Folder("Definitions"));
    std::string error;
    ASSERT_EQ(Backup(u"Nightly", disk_, &error), S_OK) << error;
    ASSERT_TRUE(engine_->WaitIdleForTest(20000));
    const std::string id = Field(Status().tcOperationName);
    // The stored id is "FilesApp". An empty filter takes every application, and the lower and
    // upper case forms must find the same single backup; the empty and the torn file never count.
    for (const char16_t* filter : {u"", u"filesapp", u"FILESAPP"}) {
        Bstr f(filter);
        ASSERT_EQ(br_->GetOperationHistory(caller_.sid, f, 1, &n, &list), S_OK) << TakeError();
        // ASSERT, because the next lines read list[0], which an empty list would not have.
        ASSERT_EQ(n, 1);
        EXPECT_EQ(Field(list[0].tcBackupSpecificationName), "Nightly");
        EXPECT_EQ(Field(list[0].tcBackupID), id);
        CoTaskMemFree(list);
    }
    EXPECT_NE(Events().find("event=41821 second=0 "), std::string::npos);  // the torn file
    Bstr other(u"OtherApp");
    EXPECT_EQ(br_->GetOperationHistory(caller_.sid, other, 1, &n, &list), E_FAIL);
    // list still holds the address freed in the loop above and n is still 1, so these two checks
    // prove that the failing call itself cleared its results.
    EXPECT_EQ(n, 0);
    EXPECT_EQ(list, nullptr);
    // Takes the text away unchecked, so that the next failure is compared with its own text.
    TakeError();
    _tBackupSpecification* one = nullptr;
    Bstr bid(FromUtf8(id).c_str());
    ASSERT_EQ(br_->GetDetailedOperationHistory(caller_.sid, bid, 1, &one), S_OK) << TakeError();
    EXPECT_EQ(Field(one->tcBackupID), id);
    CoTaskMemFree(one);
    Bstr missing(u"Nothing");
    EXPECT_EQ(br_->GetDetailedOperationHistory(caller_.sid, missing, 1, &one), E_FAIL);
    EXPECT_EQ(TakeError(), "41809#There is no previous backup/restore");
    // A name that climbs out of the log folder is refused as a bad argument with 41803. It must
    // not be looked up and reported as absent with 41809, as the plain name above is.
    Bstr outside(u"..\\..\\Definitions\\Nightly");
    EXPECT_EQ(br_->GetDetailedOperationHistory(caller_.sid, outside, 1, &one), E_FAIL);
    EXPECT_EQ(TakeError().substr(0, 6), "41803#");
    EXPECT_EQ(one, nullptr);
    // The device's own folder holds the backup's history too.
    _tBackupDevice2 d = disk_;
    ASSERT_EQ(br_->GetBSpecListFromRemoteDisk(caller_.sid, any, &d, &n, &list), S_OK) << TakeError();
    ASSERT_EQ(n, 1) << Events();
    EXPECT_EQ(Field(list[0].tcBackupID), id);
    CoTaskMemFree(list);
    fs::create_directories(root_.path() / "drive_h" / "none");
    _tBackupDevice2 none = Device(u"None", KWbkp_cDEVICE_DISK, u"H:\\none");
    // A folder without backups is a success with no entries here, whereas GetOperationHistory
    // answers an empty log folder with E_FAIL and 41809. Callers must be ready for a null list
    // together with S_OK.
    ASSERT_EQ(br_->GetBSpecListFromRemoteDisk(caller_.sid, any, &none, &n, &list), S_OK) << TakeError();
    EXPECT_EQ(n, 0);
    EXPECT_EQ(list, nullptr);
    _tBackupDevice2 tape = Device(u"T", KWbkp_cDEVICE_TAPE, u"");
    EXPECT_EQ(br_->GetBSpecListFromRemoteDisk(caller_.sid, any, &tape, &n, &list), E_FAIL);
    EXPECT_EQ(TakeError(), "41803#The device, which you choose, is not a disk.");
}

// The application's hook holds the walk at its first node until the gate
// file exists, so the polls and the cancel fall inside the running backup.
TEST_F(OperationTest, ARunningBackupCountsItsSecondsFromPollToPollAndACancelEndsItCancelled) {
    // The application is registered before the backup starts, since the definition's nodes ask for
    // the hooks of the library that belongs to it.
    ASSERT_EQ(AddApp(u"HookApp", u"Hook application"), S_OK);
    WriteSpec(u"Slow", Folder("Definitions"), ".bsp", u"HookApp");
    // The path goes into the environment before the backup starts and is removed only when the
    // engine is idle, so the environment does not change while the hook may be reading it.
    const fs::path gate = root_.path() / "gate";
    ::setenv("BKTEST_HOOK_GATE", gate.c_str(), 1);
    std::string error;
    ASSERT_EQ(Backup(u"Slow", disk_, &error), S_OK) << error;
    const _tOperationStatus first = Status();
    EXPECT_EQ(first.enCurrentStatus, KWbkp_cRUNNING);
    // lTimeCompleted counts whole seconds, so two quick polls may show the same number. The loop
    // polls until it grows, at most 500 times with 10 ms between, about five seconds in all.
    _tOperationStatus later = first;
    for (int i = 0; i < 500 && later.lTimeCompleted <= first.lTimeCompleted; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        later = Status();
    }
    EXPECT_EQ(later.enCurrentStatus, KWbkp_cRUNNING);
    EXPECT_GT(later.lTimeCompleted, first.lTimeCompleted);
    // The cancel is given while the gate is still shut. In the other order the short backup could
    // run to its end first and be reported as completed.
    EXPECT_EQ(br_->CancelOperation(caller_.sid), S_OK) << TakeError();
    Spit(gate, "");
    ASSERT_TRUE(engine_->WaitIdleForTest(20000));
    ::unsetenv("BKTEST_HOOK_GATE");
    const _tOperationStatus s = Status();
    EXPECT_EQ(s.enCurrentStatus, KWbkp_cCANCELLED);
    // A cancelled backup leaves no data file on the device, so no partial file can be taken for a
    // backup.
    EXPECT_FALSE(fs::exists(root_.path() / "drive_h" / "backup" / (Field(s.tcOperationName) + ".dat")));
    // The slot is free again.
    ASSERT_EQ(Backup(u"Slow", disk_, &error), S_OK) << error;
    // This second run is not held: the variable is gone and the gate file exists. It ends as
    // completed, which also shows that the earlier cancel does not carry over to the next job.
    ASSERT_TRUE(engine_->WaitIdleForTest(20000));
    EXPECT_EQ(Status().enCurrentStatus, KWbkp_cCOMPLETED_OK);
}

// Creates the key, or opens it if it exists, so the same call serves for the first value and for
// the later change. The size is in bytes and includes the final zero: "saved" is 5 units and is
// stored as 12 bytes.
void SetText(const char16_t* key, const char16_t* text) {
    HKEY k = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
              0);
    const std::u16string v = text;
    ASSERT_EQ(RegSetValueExW(k, u"Text", 0, REG_SZ, reinterpret_cast<const BYTE*>(v.c_str()),
                             static_cast<DWORD>((v.size() + 1) * 2)),
              0);
    RegCloseKey(k);
}

// Returns a marker in angle brackets when the key or its value is missing, so that a failed
// comparison in a test shows which of the two it was.
std::string GetText(const char16_t* key) {
    HKEY k = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key, 0, KEY_READ, &k) != 0) return "<no key>";
    char16_t buffer[64] = {};
    // Two bytes less than the buffer's 128, so the last unit stays zero and the text ends inside
    // the buffer even if the stored value has no terminator.
    DWORD type = 0, size = sizeof buffer - 2;
    const LONG rc = RegQueryValueExW(k, u"Text", nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
    RegCloseKey(k);
    return rc == 0 ? ToUtf8(std::u16string(buffer)) : "<no value>";
}

// A registry key backed up through the object and restored twice from its
// ".rst": with "#upgraderestore" beside the live key, then plainly over it.
TEST_F(OperationTest, AnUpgradeRestoreWritesBesideTheLiveKeysAndTheNextRestoreWritesThem) {
    // Relative to HKEY_LOCAL_MACHINE, as the registry calls want it. The definition below names
    // the same key with the hive written in front.
    const char16_t* live = u"SOFTWARE\\QxService\\Mail";
    SetText(live, u"saved");
    {
        CKWbkp_BSpec spec(u"KeysApp");
        spec.header.application_id = u"KeysApp";
        spec.header.spec_name = u"Keys";
        spec.header.backup_spec = 1;
        auto* root = new CKWbkp_Node;
        // One registry node without children is the whole definition; the key's values need no
        // nodes of their own.
        root->physical.type = KWbkp_cREGISTRY;
        root->physical.path = u"HKEY_LOCAL_MACHINE\\SOFTWARE\\QxService\\Mail";
        root->info.description = u"Mail keys";
        spec.SetRootNode(root);
        root->SetSpecification(&spec);
        BKArchive ar(u"D:\\Dravik\\Data\\Backup\\Definitions\\Keys.bsp", BKArchive::kStoring);
        ASSERT_EQ(spec.Serialize(ar), 0);
    }
    std::string error;
    ASSERT_EQ(Backup(u"Keys", disk_, &error), S_OK) << error;
    ASSERT_TRUE(engine_->WaitIdleForTest(20000));
    ASSERT_EQ(Status().enCurrentStatus, KWbkp_cCOMPLETED_OK) << Events();
    const std::string id = Field(Status().tcOperationName);
    PrepareRestore(id);
    // The live value must differ from the saved one before either restore. Only so can the checks
    // tell a restore that wrote the live key from one that left it alone.
    SetText(live, u"changed");
    _tBackupDevice2 d = disk_;
    {
        // The id and the suffix travel in one string. The service cuts it at the "#", so the
        // operation's name, checked below, holds no "#".
        Bstr upgrade((FromUtf8(id) + u"#upgraderestore").c_str());
        ASSERT_EQ(br_->InitiateRestoreAllOperation(caller_.sid, upgrade, &d, 0), S_OK) << TakeError();
        ASSERT_TRUE(engine_->WaitIdleForTest(20000));
    }
    EXPECT_EQ(Status().enCurrentStatus, KWbkp_cCOMPLETED_OK) << Events();
    EXPECT_EQ(Field(Status().tcOperationName).find("#"), std::string::npos);
    // The suffix joins the last part of the key's name: Mail is restored as Mail_upgraderestore.
    // The live key keeps "changed", which proves that it was not written.
    EXPECT_EQ(GetText(u"SOFTWARE\\QxService\\Mail_upgraderestore"), "saved");
    EXPECT_EQ(GetText(live), "changed");
    PrepareRestore(id);  // a restore consumes its definition
    {
        Bstr plain(FromUtf8(id).c_str());
        ASSERT_EQ(br_->InitiateRestoreAllOperation(caller_.sid, plain, &d, 0), S_OK) << TakeError();
        ASSERT_TRUE(engine_->WaitIdleForTest(20000));
    }
    EXPECT_EQ(Status().enCurrentStatus, KWbkp_cCOMPLETED_OK) << Events();
    // The plain restore goes to the live key. Had the upgrade mark lasted beyond its own job, the
    // live key would still read "changed".
    EXPECT_EQ(GetText(live), "saved");
}

TEST_F(OperationTest, AMissingSpecificationFailsWithTheLoadsTextAndFreesTheSlot) {
    std::string error;
    // The definition is missing, so the call itself fails and no job reaches the worker; there is
    // nothing to wait for before the checks.
    EXPECT_EQ(Backup(u"Nowhere", disk_, &error), E_FAIL);
    // The text has two parts: the sentence for the failed step, then the general text for 41809
    // with a full stop added. The second part is fetched from the message table, so the test does
    // not depend on its wording.
    EXPECT_EQ(error, "41809#Cannot get the specified backup specification from the system. " +
                         ToUtf8(std::u16string(GetBackupErrorText(41809).View())) + ".");
    EXPECT_EQ(Status().enOperationType, KWbkp_cNOOPERATION);
    EXPECT_EQ(engine_->Action(), 0u);
    // ReserveJob gives 0 only when it gets the slot, so it serves as the test that the failed
    // start gave it back. The slot must then be released, or every later start would be refused.
    EXPECT_EQ(engine_->ReserveJob(), 0);
    engine_->BkpThreadReleaseRunning();
    // A name that would reach outside the definition folder loads nothing.
    EXPECT_EQ(Backup(u"..\\Devices\\x", disk_, &error), E_FAIL);
    EXPECT_EQ(error.substr(0, 6), "41803#");
}

TEST_F(OperationTest, ARefusedSetUpLeavesAHistoryOfTheFailedAttempt) {
    // A cycle without a name is refused by the set-up.
    WriteSpec(u"Cyc", Folder("Definitions"));
    // The extended start belongs to another interface of the same object. The reference gained
    // here is given back with Release near the end of the test.
    IQXBackupRestoreExt* ext = nullptr;
    ASSERT_EQ(br_->QueryInterface(IID_IQXBackupRestoreExtA, reinterpret_cast<void**>(&ext)), S_OK);
    _tBackupSpecification spec{};
    BKCopyField(spec.tcBackupSpecificationName, u"Cyc");
    _tBackupDevice2 d = disk_;
    // The 3 with a null last argument is the cycle without a name. The definition itself loads, so
    // the failure comes later than for a missing definition.
    EXPECT_EQ(ext->InitiateBackupOperationEx(caller_.sid, &spec, &d, 0, 0, 3, nullptr), E_FAIL);
    EXPECT_EQ(TakeError().substr(0, 6), "41803#");
    bool history = false;
    // The id holds the time, so the test cannot know the full name. It looks for a ".bkp" that
    // begins with "Cyc " and accepts any rest.
    for (const auto& e : fs::directory_iterator(Folder("BackupLogs")))
        if (e.path().extension() == ".bkp" && e.path().filename().string().rfind("Cyc ", 0) == 0)
            history = true;
    EXPECT_TRUE(history);
    EXPECT_EQ(engine_->Action(), 0u);
    EXPECT_EQ(engine_->ReserveJob(), 0);
    engine_->BkpThreadReleaseRunning();
    // A refused caller starts nothing through the extension either.
    verifier_.refuse = true;
    // The cycle is 0 this time, so the arguments give no reason for a refusal and only the caller
    // check can cause it. That refusal leaves no error text, as the last check shows.
    EXPECT_EQ(ext->InitiateBackupOperationEx(caller_.sid, &spec, &d, 0, 0, 0, nullptr), E_ACCESSDENIED);
    verifier_.refuse = false;
    ext->Release();
    EXPECT_EQ(TakeError(), "");
}

TEST_F(OperationTest, ASlotHeldElsewhereRefusesEveryStartAndKeepsItsStatus) {
    WriteSpec(u"Nightly", Folder("Definitions"));
    // A second engine object takes the slot, and the service's own engine then cannot get it: the
    // slot is shared between engines and not a member's state.
    BKBackApp other;
    ASSERT_EQ(other.ReserveJob(), 0);
    // Writes a running job's record by hand. Every refused start below must leave it as it is, and
    // the name "Running elsewhere" makes a rewrite easy to see.
    engine_->BeginStatus(KWbkp_cBACKUP, BKString(u"Running elsewhere"), 0, 0, BKTimeSpan());
    std::string error;
    EXPECT_EQ(Backup(u"Nightly", disk_, &error), E_FAIL);
    EXPECT_EQ(error, "41811#One backup/restore operation is running now");
    // A refused backup must not report the start event, or the event log would show a start
    // without an end.
    EXPECT_EQ(Events().find("event=41880"), std::string::npos);
    _tBackupDevice2 d = disk_;
    // No such backup exists, yet the answer is 41811 and not 41809: the held slot is reported
    // before the missing restore definition is.
    Bstr id(u"Nightly SRV1 261227 0030");
    EXPECT_EQ(br_->InitiateRestoreAllOperation(caller_.sid, id, &d, 0), E_FAIL);
    EXPECT_EQ(TakeError(), "41811#One backup/restore operation is running now");
    EXPECT_NE(Events().find("event=41811"), std::string::npos);
    using TapeMethod = HRESULT (IQXBackupRestore2::*)(_SID, _tBackupDevice2*);
    // Both tape methods have the same signature, so one loop calls them through a member pointer.
    // Their refusal ends with a full stop, the one for backup and restore does not; the
    // comparisons are exact.
    for (TapeMethod method : {&IQXBackupRestore2::FormatTape, &IQXBackupRestore2::EraseTape}) {
        _tBackupDevice2 tape = Device(u"Tape1", KWbkp_cDEVICE_REMOTETAPE, u"\\\\host\\tape");
        EXPECT_EQ((br_->*method)(caller_.sid, &tape), E_FAIL);
        EXPECT_EQ(TakeError(), "41811#One backup/restore operation is running now.");
    }
    // The running job's record is untouched by every refusal.
    const _tOperationStatus s = Status();
    EXPECT_EQ(Field(s.tcOperationName), "Running elsewhere");
    EXPECT_EQ(s.enCurrentStatus, KWbkp_cRUNNING);
    EXPECT_EQ(engine_->m_bUpgradeRestore, 0u);
    // Gives the slot back and clears the record written by hand, so that the engine is idle again
    // when TearDown waits for it.
    other.BkpThreadReleaseRunning();
    engine_->BeginStatus(KWbkp_cNOOPERATION, BKString(), 0, 0, BKTimeSpan());
}

TEST_F(OperationTest, CancelWithNoJobAnywhereFailsAndLeavesTheSlotFree) {
    // Cancelling must not take the slot and keep it; the reservation after the failed cancel would
    // then not give 0.
    EXPECT_EQ(br_->CancelOperation(caller_.sid), E_FAIL);
    EXPECT_EQ(TakeError(),
              "41804#Cannot perform cancel operation because no backup operation is running now.");
    EXPECT_EQ(engine_->ReserveJob(), 0);
    engine_->BkpThreadReleaseRunning();
    // A job held by another process is not this one's to cancel.
    BKBackApp other;
    ASSERT_EQ(other.ReserveJob(), 0);
    // The same code 41804 as with no job at all, but another text. The second engine plays the
    // other process, and its hold on the slot must survive the refused cancel.
    EXPECT_EQ(br_->CancelOperation(caller_.sid), E_FAIL);
    EXPECT_EQ(TakeError(), "41804#No backup/restore operation is running.");
    other.BkpThreadReleaseRunning();
}

TEST_F(OperationTest, RestoreIdsAreCutAtTheFirstHashAndOnlyTheExactSuffixMarksAnUpgrade) {
    WriteSpec(u"Nightly", Folder("Definitions"));
    std::string error;
    ASSERT_EQ(Backup(u"Nightly", disk_, &error), S_OK) << error;
    ASSERT_TRUE(engine_->WaitIdleForTest(20000));
    const std::string id = Field(Status().tcOperationName);
    PrepareRestore(id);
    // The source files are removed after the backup, so b.txt can only be there at the end if the
    // restore wrote it. Files go back to their own place even in an upgrade restore, unlike
    // registry keys.
    fs::remove_all(root_.path() / "data");
    const std::u16string uid = FromUtf8(id);
    Bstr upgrade((uid + u"#upgraderestore").c_str());
    _tBackupDevice2 d = disk_;
    ASSERT_EQ(br_->InitiateRestoreAllOperation(caller_.sid, upgrade, &d, 0), S_OK) << TakeError();
    ASSERT_TRUE(engine_->WaitIdleForTest(20000));
    _tOperationStatus s = Status();
    EXPECT_EQ(s.enOperationType, KWbkp_cRESTORE);
    EXPECT_EQ(Field(s.tcOperationName).rfind(id, 0), 0u) << Field(s.tcOperationName);
    EXPECT_EQ(s.enCurrentStatus, KWbkp_cCOMPLETED_OK) << Events();
    EXPECT_TRUE(fs::exists(root_.path() / "data" / "sub" / "b.txt"));
    // The job's end clears the flag: the next restore is a plain one.
    EXPECT_EQ(engine_->m_bUpgradeRestore, 0u);
    // Each id is cut at its "#" to "A", for which no restore definition exists, hence 41809 and
    // not the 41803 of a bad name. The first has a letter too many and the second another case;
    // only the third is the exact suffix, and its failed start must still leave the flag at 0.
    struct Case {
        const char16_t* id;
        const char* error;
    } cases[] = {
        {u"A#upgraderestoreX", "41809#"},
        {u"A#UpgradeRestore", "41809#"},
        {u"A#upgraderestore", "41809#"},
    };
    for (const Case& c : cases) {
        Bstr b(c.id);
        EXPECT_EQ(br_->InitiateRestoreAllOperation(caller_.sid, b, &d, 0), E_FAIL);
        EXPECT_EQ(TakeError().substr(0, 6), c.error) << ToUtf8(c.id);
        EXPECT_EQ(engine_->m_bUpgradeRestore, 0u) << ToUtf8(c.id);
        EXPECT_EQ(engine_->Action(), 0u);
    }
    // The event carries the id as the caller gave it, with the part after the "#", although only
    // "A" was looked up.
    EXPECT_NE(Events().find("A#upgraderestoreX"), std::string::npos);
}

TEST_F(OperationTest, TheStatusRecordCutsItsNameAndCountsSecondsWhileRunning) {
    // A name of 120 units must come back as its first 80, cut without an error.
    engine_->BeginStatus(KWbkp_cBACKUP, BKString(std::u16string(120, u'n')), 0, 0, BKTimeSpan());
    // Moves the start 90 seconds back instead of sleeping. The poll must then give at least 90,
    // and the upper limit of 200 leaves room for a slow machine while still catching a wrong unit.
    engine_->m_dtStart = BKDateTime::Now() - BKTimeSpan(90);
    const _tOperationStatus s = Status();
    EXPECT_EQ(Field(s.tcOperationName), std::string(80, 'n'));
    EXPECT_GE(s.lTimeCompleted, 90);
    EXPECT_LT(s.lTimeCompleted, 200);
    engine_->BeginStatus(KWbkp_cNOOPERATION, BKString(), 0, 0, BKTimeSpan());
    // With no place to put the record the call must fail with 41803 and not write through the null
    // pointer.
    EXPECT_EQ(br_->GetOperationStatus(caller_.sid, nullptr), E_FAIL);
    EXPECT_EQ(TakeError().substr(0, 6), "41803#");
}

// Adds a short wait for the medium and, on request, a virtual drive. The drive is not part of
// SetUp because one test needs a system without any.
class TapeOperationTest : public OperationTest {
  protected:
    void SetUp() override {
        OperationTest::SetUp();
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kBkConfigKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                  &key, nullptr),
                  0);
        // The wait is set to 20 so that the ready check, which tries once more when there is no
        // tape, does not hold up the test that takes the medium out.
        const DWORD wait = 20;
        ASSERT_EQ(
            RegSetValueExW(key, u"TapeMediaWaitMs", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&wait), 4),
            0);
        RegCloseKey(key);
    }
    // Links the device name \\.\TAPE0 with a file. The registry value holds only the file's name,
    // while tape_file_ keeps the full path, by which tests change the medium behind the service's
    // back. Formatting is left to the caller.
    void UseVirtualTape() {
        tape_file_ = (root_.path() / "tape0.vtape").string();
        ASSERT_EQ(qx::win::tape::CreateVirtualTape(tape_file_, 512, 4096), 0u);
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Dravik\\KTRZ\\Tape", 0, nullptr, 0,
                                  KEY_ALL_ACCESS, nullptr, &key, nullptr),
                  0);
        const std::u16string v = u"virtual:tape0.vtape";
        ASSERT_EQ(RegSetValueExW(key, u"TAPE0", 0, REG_SZ, reinterpret_cast<const BYTE*>(v.c_str()),
                                 static_cast<DWORD>((v.size() + 1) * 2)),
                  0);
        RegCloseKey(key);
    }
    std::string tape_file_;
    _tBackupDevice2 tape_ = Device(u"Tape1", KWbkp_cDEVICE_TAPE, u"\\\\.\\TAPE0");
};

TEST_F(TapeOperationTest, WithoutADriveTheReadyCheckSaysSoAndEraseGivesItsOwnCode) {
    // No drive is configured (and /dev/nst0 is absent on the test machines).
    if (fs::exists("/dev/nst0")) GTEST_SKIP() << "a real tape drive is present";
    _tBackupDevice2 d = tape_;
    EXPECT_EQ(br_->CheckBackupDeviceReady(caller_.sid, &d), E_FAIL);
    EXPECT_EQ(TakeError(), "41800#There is no tape device on the system.");
    EXPECT_EQ(br_->FormatTape(caller_.sid, &d), E_FAIL);
    EXPECT_EQ(TakeError(), "41800#There is no tape device on the system.");
    // Erase passes through a different failure path from the ready check and Format. The test asks
    // only that its code is not 41800 and that the action and the slot are clear afterwards.
    EXPECT_EQ(br_->EraseTape(caller_.sid, &d), E_FAIL);
    const std::string e = TakeError();
    EXPECT_NE(e.substr(0, 6), "41800#") << e;
    EXPECT_EQ(engine_->Action(), 0u);
    EXPECT_EQ(engine_->ReserveJob(), 0);
    engine_->BkpThreadReleaseRunning();
    // A remote tape passes untested.
    _tBackupDevice2 remote = Device(u"Far", KWbkp_cDEVICE_REMOTETAPE, u"\\\\host\\tape");
    // Success here says nothing about the remote drive: no such host is set up, and the answer is
    // still S_OK.
    EXPECT_EQ(br_->CheckBackupDeviceReady(caller_.sid, &remote), S_OK);
}

TEST_F(TapeOperationTest, TapeJobsOnTheVirtualTape) {
    UseVirtualTape();
    _tBackupDevice2 d = tape_;
    ASSERT_EQ(br_->CheckBackupDeviceReady(caller_.sid, &d), S_OK) << TakeError();
    // Format and Erase do their work inside the call, so the action is 0 as soon as they return.
    // Retension goes to the worker and needs the wait that follows it.
    ASSERT_EQ(br_->FormatTape(caller_.sid, &d), S_OK) << TakeError();
    EXPECT_EQ(engine_->Action(), 0u);
    ASSERT_EQ(br_->EraseTape(caller_.sid, &d), S_OK) << TakeError();
    EXPECT_EQ(engine_->Action(), 0u);
    ASSERT_EQ(br_->RetensionTape(caller_.sid, &d), S_OK) << TakeError();
    ASSERT_TRUE(engine_->WaitIdleForTest(20000));
    EXPECT_EQ(Status().enOperationType, KWbkp_cRETENSION);
    // This reservation is kept on purpose through the next block, where it stands for the running
    // job, and is released after it.
    EXPECT_EQ(engine_->ReserveJob(), 0);
    // The drive a running job holds open is refused by the ready check first.
    {
        // The drive is opened directly, as a job would hold it. It must be closed again before the
        // later checks, which need to reach the drive themselves.
        HANDLE held = OpenTapeW(u"\\\\.\\TAPE0", GENERIC_READ | GENERIC_WRITE);
        ASSERT_NE(held, INVALID_HANDLE_VALUE);
        EXPECT_EQ(br_->CheckBackupDeviceReady(caller_.sid, &d), E_FAIL);
        EXPECT_EQ(TakeError(),
                  "41811#Tape device is not ready because one backup/restore operation is running now.");
        CloseHandle(held);
    }
    engine_->BkpThreadReleaseRunning();
    // No medium, after the one retry.
    ASSERT_EQ(qx::win::tape::SetVirtualMedium(tape_file_, false, false), 0u);
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(br_->CheckBackupDeviceReady(caller_.sid, &d), E_FAIL);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
    EXPECT_EQ(TakeError(), "41827#Tape device is not ready because there is no tape in the tape drive.");
    // SetTapeRetension lasts until the next job's end.
    EXPECT_EQ(br_->SetTapeRetension(caller_.sid, 1), S_OK);
    // No job has followed the call, so the mark is still set.
    EXPECT_EQ(engine_->m_bRetension, 1u);
}

// A format that reaches the drive and fails there: a write-protected medium
// is 41808, any other failure of the drive 41806; both leave the failure's
// text in the job's logs and the slot free.
TEST_F(TapeOperationTest, AFormatThatFailsOnTheMediumSaysWhy) {
    UseVirtualTape();
    // A capacity of 0 blocks leaves no room even for what Format writes first, so the drive
    // accepts the command and then fails in the writing. The protected medium has its full 4096
    // blocks, so only the protection can stop it.
    struct Case {
        const char* name;
        bool write_protected;
        DWORD capacity_blocks;
        const char* want;
    } const kCases[] = {
        {"write-protected", true, 4096, "41808#The backup device/media cannot be written to."},
        {"no room for the header", false, 0, "41806#Backup Device is unavailable."},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        // Makes the medium anew for each case under the same path, which the registry value
        // already names; nothing from the case before is left on it. The protection is set
        // afterwards, on the finished medium.
        ASSERT_EQ(qx::win::tape::CreateVirtualTape(tape_file_, 512, c.capacity_blocks), 0u);
        ASSERT_EQ(qx::win::tape::SetVirtualMedium(tape_file_, true, c.write_protected), 0u);
        _tBackupDevice2 d = tape_;
        EXPECT_EQ(br_->FormatTape(caller_.sid, &d), E_FAIL);
        EXPECT_EQ(TakeError(), c.want);
        EXPECT_EQ(engine_->Action(), 0u);
        EXPECT_EQ(engine_->ReserveJob(), 0);
        engine_->BkpThreadReleaseRunning();
    }
    // Searches every file below the root, so the test does not depend on the names of the logs.
    // The tape's own file is left out, since it is the medium and not a log.
    int logged = 0;
    for (const auto& e : fs::recursive_directory_iterator(root_.path())) {
        if (!e.is_regular_file() || e.path() == fs::path(tape_file_)) continue;
        std::ifstream f(e.path(), std::ios::binary);
        const std::string text{std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
        // Starts again one character after each hit, so several entries in one file are all
        // counted. Two cases ran, so at least two entries are wanted; more are accepted.
        for (std::size_t at = text.find("Tape formatting failed."); at != std::string::npos;
             at = text.find("Tape formatting failed.", at + 1))
            ++logged;
    }
    EXPECT_GE(logged, 2) << "each failure is logged";
}

// The tape directory, one backup's specification and the disk's data files.
class DirectoryTest : public TapeOperationTest {
  protected:
    // Formats the virtual tape and backs up three definitions to it.
    void ThreeBackupsOnTape() {
        // Fills the tape with three backups of the same two files that differ in definition name
        // and id. An ASSERT in here leaves only this helper, so ids_ may hold fewer than three
        // entries after a failure.
        UseVirtualTape();
        _tBackupDevice2 d = tape_;
        ASSERT_EQ(br_->FormatTape(caller_.sid, &d), S_OK) << TakeError();
        for (const char16_t* name : {u"One", u"Two", u"Three"}) {
            WriteSpec(name, Folder("Definitions"));
            std::string error;
            ASSERT_EQ(Backup(name, tape_, &error), S_OK) << error;
            // There is one job slot, so each backup must end before the next can start. This also
            // makes the order of ids_ the order on the tape.
            ASSERT_TRUE(engine_->WaitIdleForTest(20000));
            const _tOperationStatus s = Status();
            ASSERT_EQ(s.enCurrentStatus, KWbkp_cCOMPLETED_OK) << Events();
            ids_.push_back(Field(s.tcOperationName));
        }
    }
    // Polls the asynchronous directory until it is complete (bounded).
    std::vector<std::string> PollToTheEnd(const char16_t* filter, int* polls) {
        // Returns the ids of the last snapshot, the one that came with "more" at 0. At 2000 rounds
        // with 10 ms between, a listing that never ends is given up after some twenty seconds.
        std::vector<std::string> got;
        Bstr f(filter);
        for (*polls = 1; *polls <= 2000; ++*polls) {
            // Both start at -1, a value that no valid answer has, so a call that returns S_OK
            // without writing them is caught by the checks below.
            LONG n = -1, more = -1;
            _tBackupSpecification* list = nullptr;
            EXPECT_EQ(br_->QueryBackupDeviceDirectory(caller_.sid, nullptr, f, &n, &list, &more), S_OK)
                << TakeError();
            EXPECT_LE(n, 3);
            EXPECT_EQ(list == nullptr, n == 0);
            // Each poll returns the whole list so far and not just what is new. Without the clear,
            // an id seen in two polls would appear twice.
            got.clear();
            for (LONG i = 0; i < n; ++i) got.push_back(Field(list[i].tcBackupID));
            CoTaskMemFree(list);
            // This poll has also ended the job: the action goes back to 0, and one more poll would
            // be refused. So the loop must stop at once and keep what it has.
            if (more == 0) return got;
            EXPECT_EQ(more, 1);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ADD_FAILURE() << "the listing never ended";
        return got;
    }
    std::vector<std::string> ids_;
};

// A system restore needs no ".rst": the backup's directory is read from the
// tape itself and every item of it restored.
TEST_F(DirectoryTest, AOneStepRestoreFromTheTapeBringsTheSecondBackupBack) {
    ThreeBackupsOnTape();
    // Stops the test here if the helper gave up early, since ids_[1] would then not exist.
    ASSERT_EQ(ids_.size(), 3u);
    fs::remove_all(root_.path() / "data");
    Bstr id(FromUtf8(ids_[1]).c_str());
    _tBackupDevice2 d = tape_;
    // The last argument 1 asks for the system restore; with 0 the same call needs the ".rst" that
    // PrepareRestore writes.
    ASSERT_EQ(br_->InitiateRestoreAllOperation(caller_.sid, id, &d, 1), S_OK) << TakeError();
    ASSERT_TRUE(engine_->WaitIdleForTest(20000));
    const _tOperationStatus s = Status();
    EXPECT_EQ(s.enOperationType, KWbkp_cRESTORE);
    EXPECT_EQ(s.enCurrentStatus, KWbkp_cCOMPLETED_OK) << Events();
    EXPECT_EQ(Slurp(root_.path() / "data" / "a.txt"), std::string(1300, 'a'));
    EXPECT_EQ(Slurp(root_.path() / "data" / "sub" / "b.txt"), std::string(5000, 'b'));
    // An id the tape does not hold starts, finds nothing and restores nothing.
    fs::remove_all(root_.path() / "data");
    Bstr absent(u"Absent SRV1 261227 0000 X");
    // The start succeeds because the tape is read only by the worker. That the id is not there
    // shows in the final status, so a caller must not take S_OK here for a restore.
    ASSERT_EQ(br_->InitiateRestoreAllOperation(caller_.sid, absent, &d, 1), S_OK) << TakeError();
    ASSERT_TRUE(engine_->WaitIdleForTest(20000));
    EXPECT_EQ(Status().enCurrentStatus, KWbkp_cCOMPLETED_NOTOK);
    EXPECT_FALSE(fs::exists(root_.path() / "data" / "a.txt"));
}

TEST_F(DirectoryTest, TheTapeDirectoryComesInSnapshotsAndTheLastPollEndsTheJob) {
    ThreeBackupsOnTape();
    LONG n = -1, more = -1;
    _tBackupSpecification* list = nullptr;
    Bstr any(u"");
    // Without an asynchronous listing a poll is refused.
    EXPECT_EQ(br_->QueryBackupDeviceDirectory(caller_.sid, nullptr, any, &n, &list, &more), E_FAIL);
    EXPECT_EQ(TakeError(),
              "41803#Calling the function QueryBackupDeviceDirectory failed. Before calling this function, "
              "the GetBackupDeviceDirectoryAsync function should be called.");
    EXPECT_EQ(n, 0);
    EXPECT_EQ(list, nullptr);
    // A disk is listed at once, not this way.
    _tBackupDevice2 disk = disk_;
    EXPECT_EQ(br_->GetBackupDeviceDirectoryAsync(caller_.sid, &disk), E_FAIL);
    EXPECT_EQ(TakeError(), "41849#Device is fast, call the method in synch mode instead.");
    EXPECT_EQ(engine_->Action(), 0u);

    // While the slot is held (here by the test, standing in for a worker
    // still listing) a poll is a snapshot with more to come.
    _tBackupDevice2 d = tape_;
    ASSERT_EQ(br_->GetBackupDeviceDirectoryAsync(caller_.sid, &d), S_OK) << TakeError();
    ASSERT_TRUE(engine_->WaitIdleForTest(20000));
    // The worker has finished its listing and given the slot back; taking it again makes the
    // listing look unfinished in a way that does not depend on timing.
    ASSERT_EQ(engine_->ReserveJob(), 0);
    for (int i = 0; i < 2; ++i) {
        // A null filter takes all applications, as the empty string does. The second round gives
        // the same three entries, so a poll does not use up the list.
        ASSERT_EQ(br_->QueryBackupDeviceDirectory(caller_.sid, nullptr, nullptr, &n, &list, &more), S_OK);
        EXPECT_EQ(more, 1);
        ASSERT_EQ(n, 3);
        EXPECT_EQ(Field(list[0].tcBackupID), ids_[0]);
        CoTaskMemFree(list);
    }
    engine_->BkpThreadReleaseRunning();
    // No other job starts while the listing waits for its polls, and the
    // refusal leaves the listing and its status alone.
    std::string error;
    // The slot itself is free at this point. What refuses the backup is the action, which stays at
    // the listing until the last poll has collected it.
    EXPECT_EQ(Backup(u"One", disk_, &error), E_FAIL);
    EXPECT_EQ(error.substr(0, 6), "41811#");
    EXPECT_EQ(engine_->Action(), std::uint32_t(kBkActTapeListAsync));
    EXPECT_EQ(Status().enOperationType, KWbkp_cLISTING);
    int polls = 0;
    EXPECT_EQ(PollToTheEnd(u"", &polls), ids_);
    EXPECT_EQ(engine_->Action(), 0u);
    EXPECT_EQ(Status().enOperationType, KWbkp_cNOOPERATION);
    EXPECT_EQ(br_->QueryBackupDeviceDirectory(caller_.sid, nullptr, any, &n, &list, &more), E_FAIL);
    EXPECT_EQ(TakeError().substr(0, 6), "41803#");

    // The filter is the application id in any case; none matching is no error.
    ASSERT_EQ(br_->GetBackupDeviceDirectoryAsync(caller_.sid, &d), S_OK) << TakeError();
    // A filter that matches nothing gives an empty list, and the poll still ends the job.
    // Otherwise the next listing could not start.
    EXPECT_EQ(PollToTheEnd(u"OtherApp", &polls), std::vector<std::string>{});
    EXPECT_EQ(engine_->Action(), 0u);
    ASSERT_EQ(br_->GetBackupDeviceDirectoryAsync(caller_.sid, &d), S_OK) << TakeError();
    EXPECT_EQ(PollToTheEnd(u"FILESAPP", &polls), ids_);
    // The slot is free again.
    EXPECT_EQ(engine_->ReserveJob(), 0);
    engine_->BkpThreadReleaseRunning();
}

TEST_F(DirectoryTest, OneBackupComesWholeAndLeavesItsArchiveInTheLogFolder) {
    ThreeBackupsOnTape();
    _tBackupDevice2 d = tape_;
    _tBackupSpecification* one = nullptr;
    Bstr second(FromUtf8(ids_[1]).c_str());
    ASSERT_EQ(br_->GetBackupDeviceDirectoryItem(caller_.sid, &d, second, &one), S_OK) << TakeError();
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(Field(one->tcBackupID), ids_[1]);
    EXPECT_EQ(Field(one->tcBackupSpecificationName), "Two");
    CoTaskMemFree(one);
    // The call reads the tape before it returns and leaves the specification in the log folder
    // under the backup's id.
    const fs::path arc = Folder("BackupLogs") / (ids_[1] + ".arc");
    ASSERT_TRUE(fs::exists(arc));
    {
        CKWbkp_BSpec stored;
        const std::u16string w = u"D:\\Dravik\\Data\\Backup\\BackupLogs\\" + FromUtf8(ids_[1]) + u".arc";
        BKArchive in(w.c_str(), BKArchive::kLoading);
        // Loads the file again through the archive, which shows that a complete specification was
        // stored and not just a file with the right name.
        ASSERT_EQ(stored.Serialize(in), 0);
        ASSERT_NE(stored.RootNode(), nullptr);
        EXPECT_EQ(stored.header.backup_id.ToUtf8(), ids_[1]);
    }
    EXPECT_EQ(engine_->Action(), 0u);
    // An id not on the tape.
    Bstr absent(u"Nothing SRV1 010101 0000");
    EXPECT_EQ(br_->GetBackupDeviceDirectoryItem(caller_.sid, &d, absent, &one), E_FAIL);
    EXPECT_EQ(TakeError().substr(0, 6), "41809#");
    EXPECT_EQ(one, nullptr);
    // The ".arc" cannot be stored (a folder holds its name): nothing is handed out.
    fs::remove(arc);
    // The folder gets a child so that it is not empty and cannot simply be removed to make way for
    // the file.
    fs::create_directories(arc / "x");
    // Any address that is not null will do, and it is never read. The null found after the failure
    // then proves that the call cleared the result itself.
    one = reinterpret_cast<_tBackupSpecification*>(&d);
    EXPECT_EQ(br_->GetBackupDeviceDirectoryItem(caller_.sid, &d, second, &one), E_FAIL);
    EXPECT_EQ(TakeError().substr(0, 6), "41886#");
    EXPECT_EQ(one, nullptr);
    EXPECT_EQ(engine_->Action(), 0u);
    EXPECT_EQ(engine_->ReserveJob(), 0);
    engine_->BkpThreadReleaseRunning();

    // On the worker: the same specification, left in the engine's listing.
    ASSERT_EQ(br_->GetBackupDeviceDirectoryItemAsync(caller_.sid, &d, second), S_OK) << TakeError();
    ASSERT_TRUE(engine_->WaitIdleForTest(20000));
    EXPECT_EQ(Status().enCurrentStatus, KWbkp_cCOMPLETED_OK);
    {
        // The worker and the methods share the listing, so it is read only under its lock.
        std::lock_guard<std::mutex> lock(engine_->m_csListing);
        ASSERT_TRUE(engine_->m_pListSpec);
        EXPECT_EQ(engine_->m_pListSpec->header.backup_id.ToUtf8(), ids_[1]);
    }
    // Nothing collects that listing: the next job still starts.
    fs::remove_all(arc);
    // Unlike the asynchronous directory, this job leaves no action waiting for polls. The folder
    // in the way was removed just before, so the ".arc" can be stored again.
    ASSERT_EQ(br_->GetBackupDeviceDirectoryItem(caller_.sid, &d, second, &one), S_OK) << TakeError();
    CoTaskMemFree(one);
    EXPECT_TRUE(fs::exists(arc));
    _tBackupDevice2 disk = disk_;
    EXPECT_EQ(br_->GetBackupDeviceDirectoryItemAsync(caller_.sid, &disk, second), E_FAIL);
    EXPECT_EQ(TakeError(), "41849#Device is fast, call the method in synch mode instead.");
    // The slot held elsewhere refuses both forms.
    ASSERT_EQ(engine_->ReserveJob(), 0);
    // Both calls fail with 41811, but the texts differ by one word: "running now." for the
    // worker's form, "running." for the direct one.
    EXPECT_EQ(br_->GetBackupDeviceDirectoryItemAsync(caller_.sid, &d, second), E_FAIL);
    EXPECT_EQ(TakeError(), "41811#One backup/restore operation is running now.");
    EXPECT_EQ(br_->GetBackupDeviceDirectoryItem(caller_.sid, &d, second, &one), E_FAIL);
    EXPECT_EQ(TakeError(), "41811#One backup/restore operation is running.");
    engine_->BkpThreadReleaseRunning();
}

// A medium is outside input: a directory block may carry any id. One whose
// id is no plain file name must never name a log, history or ".arc" file.
// The second block's first 151 units (all that the block head holds) are a
// plain name that a caller may ask for; only the specification inside holds
// the path.
TEST_F(DirectoryTest, ADirectoryBlockWhoseIdIsNoPlainFileNameIsRefused) {
    UseVirtualTape();
    _tBackupDevice2 d = tape_;
    ASSERT_EQ(br_->FormatTape(caller_.sid, &d), S_OK) << TakeError();
    // As many units as the block head holds for an id. With "\..\evil" behind it, the head shows
    // only harmless letters, so a check of the head alone would let the second block through.
    const std::u16string head_only(BKBackupDirBlock::kIdUnits, u'A');
    {
        // Writes the two blocks with the tape class itself, past the service, because a backup
        // with such an id would be refused at its start.
        CKWbkp_Device def;
        def.SetType(KWbkp_cDEVICE_TAPE);
        def.SetPath(BKString(u"\\\\.\\TAPE0"));
        auto tape = BKTape::Create(KWbkp_cDEVICE_TAPE, nullptr, nullptr, BKString());
        _KWbkp_tErr err;
        ASSERT_EQ(tape->Open(def, BKString(), kBkOpenWrite, &err), 0);
        // Goes behind what Format has written, so the new blocks are added to a valid tape and the
        // service can still recognise it.
        ASSERT_EQ(tape->SpaceEndOfData(&err), 0);
        for (const std::u16string& id : {std::u16string(u"..\\evil"), head_only + u"\\..\\evil"}) {
            CKWbkp_BSpec spec(u"FilesApp");
            spec.header.backup_id = BKString(std::u16string_view(id));
            auto* node = new CKWbkp_Node;
            node->physical.type = KWbkp_cNTFSFILE;
            node->physical.path = u"D:\\data\\a.txt";
            spec.SetRootNode(node);
            ASSERT_EQ(tape->WriteBackupDir(spec, &err), 0);
        }
        tape->Close(&err);
    }
    // Asks for the first block by its full id and for the second by the part in its head, the only
    // form in which a plain name leads to the bad specification.
    for (const std::u16string& asked : {std::u16string(u"..\\evil"), head_only}) {
        SCOPED_TRACE(ToUtf8(asked));
        Bstr id(asked.c_str());
        _tBackupDevice2 dev = tape_;
        const HRESULT hr = br_->InitiateRestoreAllOperation(caller_.sid, id, &dev, 1);
        // The refusal may come at the start or on the worker, and both are accepted. Either way
        // 41803 must appear, in the error text or in the events, and the restore must not count as
        // good.
        if (hr == S_OK) {
            ASSERT_TRUE(engine_->WaitIdleForTest(20000));
            EXPECT_EQ(Status().enCurrentStatus, KWbkp_cCOMPLETED_NOTOK) << Events();
            EXPECT_NE(Events().find("41803"), std::string::npos) << Events();
        } else {
            EXPECT_EQ(TakeError().substr(0, 6), "41803#");
        }
        _tBackupSpecification* one = reinterpret_cast<_tBackupSpecification*>(&dev);
        EXPECT_EQ(br_->GetBackupDeviceDirectoryItem(caller_.sid, &dev, id, &one), E_FAIL);
        EXPECT_EQ(TakeError().substr(0, 6), "41803#");
        EXPECT_EQ(one, nullptr);
        EXPECT_EQ(engine_->Action(), 0u);
    }
    // Covers the whole root and not just the log folder, since a path that climbs would put the
    // file somewhere else.
    for (const auto& e : fs::recursive_directory_iterator(root_.path()))
        EXPECT_EQ(e.path().filename().string().find("evil"), std::string::npos) << e.path();
}

TEST_F(DirectoryTest, ABackupWhoseIdIsNoPlainFileNameIsRefusedAtItsStart) {
    UseVirtualTape();
    _tBackupDevice2 d = tape_;
    ASSERT_EQ(br_->FormatTape(caller_.sid, &d), S_OK) << TakeError();
    // The host name goes into the backup id, which names the backup's files.
    qx::backup::SetComputerNameForTest(u"..\\..\\X");
    WriteSpec(u"One", Folder("Definitions"));
    std::string error;
    EXPECT_NE(Backup(u"One", tape_, &error), S_OK);
    EXPECT_EQ(error.substr(0, 6), "41803#") << error;
    // No ".arc" at all may exist, not even one under a cleaned name, and no file may have ".." in
    // its name: the refusal must come before anything is written under the id.
    for (const auto& e : fs::recursive_directory_iterator(root_.path())) {
        EXPECT_NE(e.path().extension(), ".arc") << e.path();
        EXPECT_EQ(e.path().filename().string().find(".."), std::string::npos) << e.path();
    }
    EXPECT_EQ(engine_->Action(), 0u);
}

TEST_F(DirectoryTest, TheDataFilesOfADiskComeWithTheirNamesCut) {
    LONG n = -1;
    // One block of rows with 50 units each, so a name has at most 49 units and a final zero. The
    // service allocates the block, and a single CoTaskMemFree releases all rows.
    char16_t(*items)[50] = nullptr;
    _tBackupDevice2 d = disk_;
    EXPECT_EQ(br_->GetBackedUpItemsFromDisk(caller_.sid, &d, &n, &items), E_FAIL);
    EXPECT_EQ(TakeError(), "41809#There are no backups on this device.");
    EXPECT_EQ(n, 0);
    EXPECT_EQ(items, nullptr);
    _tBackupDevice2 tape = tape_;
    EXPECT_EQ(br_->GetBackedUpItemsFromDisk(caller_.sid, &tape, &n, &items), E_FAIL);
    EXPECT_EQ(TakeError(), "41803#The device, which you choose, is not a remote disk.");
    // 56 letters and ".dat" make 60 characters. The row keeps the first 49, all of them "L", so a
    // long name comes back without its extension.
    const std::string long_name = std::string(56, 'L') + ".dat";  // 60 characters
    Spit(root_.path() / "drive_h" / "backup" / long_name, "x");
    // An empty data file still counts, while the ".bkp" beside it does not, which gives two
    // entries for three files.
    Spit(root_.path() / "drive_h" / "backup" / "Short.dat", "");
    Spit(root_.path() / "drive_h" / "backup" / "Short.bkp", "x");
    ASSERT_EQ(br_->GetBackedUpItemsFromDisk(caller_.sid, &d, &n, &items), S_OK) << TakeError();
    ASSERT_EQ(n, 2);
    // A set, because the order in which the folder's files are listed is not part of what is
    // tested.
    std::set<std::string> names;
    for (LONG i = 0; i < n; ++i) names.insert(Field(items[i]));
    CoTaskMemFree(items);
    EXPECT_EQ(names, (std::set<std::string>{long_name.substr(0, 49), "Short.dat"}));
}

// A backup to a share of a private smbd on 127.0.0.2: a loopback address that
// is none of the host's own, so the device check lets it pass.
class ShareOperationTest : public OperationTest {
  protected:
    // The skip comes before the base set-up, so engine_ stays null for a skipped test;
    // OperationTest::TearDown allows for that. The server's files live below root_, which is why
    // it starts only after the set-up.
    void SetUp() override {
        if (std::string why = qx::backup::testing::PrivateSmbd::Unavailable(); !why.empty())
            GTEST_SKIP() << why;
        OperationTest::SetUp();
        ASSERT_TRUE(smbd_.Start(root_.path().string() + "/smb", "Share-Pw1", "127.0.0.2"))
            << "smbd did not start";
        user_ = FromUtf8(qx::backup::testing::PrivateSmbd::User());
    }
    // Describes a path on the share with the server's user. The password has to be the one given
    // to the server's Start, or every access would be refused.
    _tBackupDevice2 Share(const char16_t* path) {
        return Device(u"Share", KWbkp_cDEVICE_DISK, path, user_.c_str(), u"Share-Pw1");
    }
    qx::backup::testing::PrivateSmbd smbd_;
    std::u16string user_;
};

TEST_F(ShareOperationTest, ABackupLandsOnTheShareAndListsFromIt) {
    WriteSpec(u"Nightly", Folder("Definitions"));
    std::string error;
    ASSERT_EQ(Backup(u"Nightly", Share(u"\\\\127.0.0.2\\backups"), &error), S_OK) << error;
    ASSERT_TRUE(engine_->WaitIdleForTest(20000));
    const _tOperationStatus s = Status();
    ASSERT_EQ(s.enCurrentStatus, KWbkp_cCOMPLETED_OK) << Events();
    const std::string id = Field(s.tcOperationName);
    // smbd_.share() is the share's folder on the local disk, so the result is checked without
    // going through the network path that wrote it.
    EXPECT_TRUE(fs::exists(fs::path(smbd_.share()) / (id + ".dat")));
    EXPECT_FALSE(fs::exists(fs::path(smbd_.share()) / "testdevice.dev"));

    Bstr any(u"");
    LONG n = -1;
    _tBackupSpecification* list = nullptr;
    _tBackupDevice2 d = Share(u"\\\\127.0.0.2\\backups");
    ASSERT_EQ(br_->GetBSpecListFromRemoteDisk(caller_.sid, any, &d, &n, &list), S_OK) << TakeError();
    ASSERT_EQ(n, 1);
    EXPECT_EQ(Field(list[0].tcBackupID), id);
    CoTaskMemFree(list);
    char16_t(*items)[50] = nullptr;
    ASSERT_EQ(br_->GetBackedUpItemsFromDisk(caller_.sid, &d, &n, &items), S_OK) << TakeError();
    ASSERT_EQ(n, 1);
    // An id such as "Nightly SRV1 261227 0030" has 24 characters, 28 with the extension, so it
    // fits the row of 49 and comes back uncut.
    EXPECT_EQ(Field(items[0]), id + ".dat");
    CoTaskMemFree(items);

    // The restore reads the backup back from the share.
    PrepareRestore(id);
    fs::remove_all(root_.path() / "data");
    Bstr restore(FromUtf8(id).c_str());
    ASSERT_EQ(br_->InitiateRestoreAllOperation(caller_.sid, restore, &d, 0), S_OK) << TakeError();
    ASSERT_TRUE(engine_->WaitIdleForTest(20000));
    EXPECT_EQ(Status().enCurrentStatus, KWbkp_cCOMPLETED_OK) << Events();
    EXPECT_EQ(Slurp(root_.path() / "data" / "sub" / "b.txt"), std::string(5000, 'b'));

    // A folder of the share with no backups: an empty list, and no data files.
    fs::create_directories(fs::path(smbd_.share()) / "empty");
    _tBackupDevice2 empty = Share(u"\\\\127.0.0.2\\backups\\empty");
    // The two methods treat the same empty folder differently: the list of specifications is a
    // success with nothing in it, the list of data files fails with 41809.
    ASSERT_EQ(br_->GetBSpecListFromRemoteDisk(caller_.sid, any, &empty, &n, &list), S_OK) << TakeError();
    EXPECT_EQ(n, 0);
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(br_->GetBackedUpItemsFromDisk(caller_.sid, &empty, &n, &items), E_FAIL);
    EXPECT_EQ(TakeError(), "41809#There are no backups on this device.");
}

}  // namespace
}  // namespace qx::backup::service::testing
