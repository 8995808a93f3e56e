#include <gtest/gtest.h>
#include <sys/stat.h>

#include <arpa/inet.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "backup/engine/bk_back_app.h"
#include "backup/engine/bk_engine_internal.h"
#include "backup/service/bk_backup_restore.h"
#include "backup/service/bk_com_convert.h"
#include "backup/service/bk_com_frame.h"
#include "backup/service/bk_error_text.h"
#include "platform/com/com.h"
#include "platform/com/com_server.h"
#include "platform/text/text.h"
#include "platform/win/registry.h"
#include "tests/support/temp_root.h"

namespace fs = std::filesystem;

namespace {

using qx::text::FromUtf8;
using qx::text::ToUtf8;

std::string Slurp(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}
void Spit(const fs::path& p, const std::string& s) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << s;
}

// The thread's error description, taken ("" when there is none).
std::string TakeError() {
    IErrorInfo* info = nullptr;
    if (GetErrorInfo(0, &info) != S_OK) return "";
    BSTR d = nullptr;
    info->GetDescription(&d);
    std::string out = d ? ToUtf8(std::u16string(d, SysStringLen(d))) : "";
    SysFreeString(d);
    info->Release();
    return out;
}

// A _SecurityID that owns its strings.
struct Caller {
    explicit Caller(const char16_t* app = u"qxvaultctl", const char16_t* context = u"ctx-1",
                    const char16_t* uuid = u"uuid-1") {
        sid.m_bstrContextID = SysAllocString(context);
        sid.m_bstrUUID = SysAllocString(uuid);
        sid.m_bstrAppId = SysAllocString(app);
    }
    ~Caller() {
        SysFreeString(sid.m_bstrContextID);
        SysFreeString(sid.m_bstrUUID);
        SysFreeString(sid.m_bstrAppId);
    }
    _SecurityID sid{};
};

// A BSTR for the life of a statement.
struct Bstr {
    explicit Bstr(const char16_t* s) : b(SysAllocString(s)) {}
    ~Bstr() { SysFreeString(b); }
    operator BSTR() const { return b; }
    BSTR b;
};

class RefusingVerifier final : public BKSecurityVerifier {
  public:
    bool Verify(const _SecurityID&) override { return !refuse; }
    bool refuse = false;
};

class FakeHost final : public BKHostFacts {
  public:
    int HostName(std::string* name) override {
        *name = host_name;
        return host_error;
    }
    int OwnAddresses(const std::string&, std::vector<std::uint32_t>* out) override {
        *out = addresses;
        return address_error;
    }
    std::string host_name = "SRV1";
    int host_error = 0;
    std::vector<std::uint32_t> addresses;
    int address_error = 0;
};

BKBackApp* g_engine = nullptr;
BKBackApp* TestEngine() {
    return g_engine;
}

std::atomic<int> g_events{0};
unsigned long CountEvent(unsigned long, const KWflt_EventRecord*, unsigned long, unsigned long, unsigned long,
                         unsigned long, unsigned long, const KWflt_Parm*) {
    ++g_events;
    return 0;
}

_tBackupDevice2 Device(const char16_t* name, std::uint32_t type, const char16_t* path,
                       const char16_t* user = u"", const char16_t* password = u"") {
    _tBackupDevice2 d{};
    BKCopyField(d.tcDeviceName, name);
    d.DeviceType = type;
    BKCopyField(d.tcDevicePath, path);
    BKCopyField(d.tcUserName, user);
    BKCopyField(d.tcUserPassword, password);
    return d;
}

class ServiceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(qx::backup::CreateBackupKey(), 0);
        Spit(root_.path() / "etc" / "drives.conf",
             "drive C drive_c fixed System\ndrive D . fixed Data\ndrive E drive_e fixed E\n"
             "drive G drive_g fixed G\ndrive H drive_h removable Stick\ndrive R drive_r cdrom Disc\n"
             "drive N drive_n remote Net\nwindows C:\\WINNT\nsystem C:\\WINNT\\system32\ntemp C:\\TEMP\n");
        for (const char* d : {"drive_c", "drive_e", "drive_g", "drive_h", "drive_r"})
            fs::create_directories(root_.path() / d);
        for (const char* d : {"Definitions", "Devices", "BackupLogs", "RestoreLogs", "Applications"})
            fs::create_directories(Folder(d));
        engine_ = std::make_unique<BKBackApp>();
        engine_->Messages().SetReportEventForTest(&CountEvent);
        g_engine = engine_.get();
        g_events = 0;
        context_.engine = &TestEngine;
        context_.verifier = &verifier_;
        context_.host = &host_;
        context_.lock = &lock_;
        ASSERT_EQ(CQXBackupRestore::Create(context_, nullptr, IID_IQXBackupRestore3,
                                           reinterpret_cast<void**>(&br_)),
                  S_OK);
        ASSERT_EQ(br_->Init(caller_.sid), S_OK);
        GetErrorInfo(0, &stale_);  // none expected
        ASSERT_EQ(stale_, nullptr);
    }
    void TearDown() override {
        if (br_) {
            EXPECT_EQ(br_->Release(), 0u);
        }
        EXPECT_EQ(lock_.Count(), 0);
        engine_.reset();
        g_engine = nullptr;
    }
    fs::path Folder(const char* name) const { return root_.path() / "Dravik" / "Data" / "Backup" / name; }
    CQXBackupRestore* Impl() {
        return static_cast<CQXBackupRestore*>(static_cast<IQXBackupRestoreExt*>(br_));
    }

    // Adds a device through the object; returns its HRESULT and takes the error.
    HRESULT AddDevice(const _tBackupDevice2& d, std::string* error = nullptr) {
        _tBackupDevice2 copy = d;
        const HRESULT hr = br_->AddBackupDevice(caller_.sid, &copy);
        const std::string e = TakeError();
        if (error) *error = e;
        return hr;
    }
    void AddSpec(const char16_t* app, const char16_t* name, std::int32_t type = 1) {
        _tBackupSpecification r{};
        BKCopyField(r.tcBackupApplicationID, app);
        BKCopyField(r.tcBackupSpecificationName, name);
        BKCopyField(r.BackupApplicationVersion.tcFullVersion, u"2.02a");
        r.nTypeFlag = type;
        ASSERT_EQ(br_->AddBackupSpecification(caller_.sid, &r), S_OK) << TakeError();
    }
    HRESULT AddApp(const char16_t* id, const char16_t* name, std::string* error = nullptr) {
        _tBackupApplication a{};
        BKCopyField(a.tcApplicationID, id);
        BKCopyField(a.tcApplicationName, name);
        BKCopyField(a.tcPathToApplicationExecutable, u"bktest1.dll");
        const HRESULT hr = br_->AddBackupApplication(caller_.sid, &a);
        const std::string e = TakeError();
        if (error) *error = e;
        return hr;
    }

    qx::testing::TempRoot root_;
    std::unique_ptr<BKBackApp> engine_;
    RefusingVerifier verifier_;
    FakeHost host_;
    qx::com::ModuleLock lock_;
    BKServiceContext context_;
    IQXBackupRestore3* br_ = nullptr;
    Caller caller_;
    IErrorInfo* stale_ = nullptr;
};

// ---------------------------------------------------------------- error texts

TEST(ErrorTexts, CodesWithATextOfTheirOwnAndEveryOtherValue) {
    const struct {
        int code;
        const char* text;
    } cases[] = {
        {41800, "There is no tape device on the system."},
        {41809, "The specified file cannot be found."},
        {41825, "The tape format is not Quorvane tape format."},
        {41831, "The tape format is not Quorvane tape format."},
        {41895, "DataBase Version not match."},
        {41801, "Unexpected error occurred."},
        {41803, "Unexpected error occurred."},
        {41900, "Unexpected error occurred."},
        {41799, "Unexpected error occurred."},
        {41896, "Unexpected error occurred."},
        {-1, "Unexpected error occurred."},
        {0, "Unexpected error occurred."},
    };
    for (const auto& c : cases) EXPECT_EQ(GetBackupErrorText(c.code).ToUtf8(), c.text) << c.code;
}

// ---------------------------------------------------------------- the frame

TEST(ErrorFrame, DescribesCodeHashTextAndEmptyTextAsError) {
    EXPECT_EQ(
        BKComFrame(__FILE__, __LINE__,
                   [] { BK_COM_FAIL(41809, BKString(u"There is no backup device file on the system.")); }),
        E_FAIL);
    EXPECT_EQ(TakeError(), "41809#There is no backup device file on the system.");
    EXPECT_EQ(BKComFrame(__FILE__, __LINE__, [] { BK_COM_FAIL(41821, BKString()); }), E_FAIL);
    EXPECT_EQ(TakeError(), "41821#Error");
    EXPECT_EQ(BKComFrame(__FILE__, __LINE__, [] {}), S_OK);
    EXPECT_EQ(TakeError(), "");
}

TEST(ErrorFrame, AStaleUnreadErrorNeverDescribesTheNextFailure) {
    EXPECT_EQ(BKComFrame(__FILE__, __LINE__, [] { BK_COM_FAIL(41806, BKString(u"old")); }), E_FAIL);
    // Left unread on the thread.
    EXPECT_EQ(BKComFrame(__FILE__, __LINE__, [] { BK_COM_FAIL(41809, BKString(u"new")); }), E_FAIL);
    EXPECT_EQ(TakeError(), "41809#new");
}

TEST(ErrorFrame, AnyOtherExceptionBecomes41814WithTheSourcePlace) {
    EXPECT_EQ(BKComFrame("/src/backup/x.cpp", 77, [] { throw 5; }), E_FAIL);
    EXPECT_EQ(TakeError(), "41814#Unexpected exception in /src/backup/x.cpp 77");
}

TEST(RpxException, KeepsFieldsAndTheSourceFileAfterItsLastBackslash) {
    const struct {
        const char16_t* in;
        const char16_t* kept;
    } cases[] = {{u"d:\\src\\bk.cpp", u"bk.cpp"}, {u"\\bk.cpp", u"\\bk.cpp"}, {u"bk.cpp", u"bk.cpp"}};
    for (const auto& c : cases) {
        CQXRPXException e(0);
        e.SetSourceFile(c.in);
        BSTR s = nullptr;
        e.GetSourceFile(&s);
        EXPECT_EQ(std::u16string(s), c.kept);
        SysFreeString(s);
    }
    auto* a = new CQXRPXException(0);
    std::int32_t line = 0;
    a->GetLine(&line);
    EXPECT_EQ(line, -1);
    a->SetLine(12);
    a->SetCode(41821);
    a->SetText(u"t");
    a->SetSpare(3);
    CQXRPXException b(0);
    b.CopyFrom(a);
    a->Delete();
    std::uint32_t code = 0, spare = 0;
    b.GetCode(&code);
    b.GetSpare(&spare);
    b.GetLine(&line);
    BSTR t = nullptr;
    b.GetText(&t);
    EXPECT_EQ(code, 41821u);
    EXPECT_EQ(spare, 3u);
    EXPECT_EQ(line, 12);
    EXPECT_EQ(std::u16string(t), u"t");
    SysFreeString(t);
}

// ---------------------------------------------------------------- the object

TEST_F(ServiceTest, QueryInterfaceFollowsTheMapAndOutsideInterfacesAreAbsent) {
    IUnknown* unk = nullptr;
    ASSERT_EQ(br_->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unk)), S_OK);
    for (const IID* iid : {&IID_IQXBackupRestore2, &IID_IQXBackupRestore3, &IID_IQXBackupRestoreExtA,
                           &IID_IQXBackupRestoreExtB}) {
        void* p = nullptr;
        ASSERT_EQ(br_->QueryInterface(*iid, &p), S_OK);
        EXPECT_EQ(p, unk);  // one table
        static_cast<IUnknown*>(p)->Release();
    }
    IMarshal* marshal = nullptr;
    ASSERT_EQ(br_->QueryInterface(IID_IMarshal, reinterpret_cast<void**>(&marshal)), S_OK);
    IUnknown* back = nullptr;
    ASSERT_EQ(marshal->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&back)), S_OK);
    EXPECT_EQ(back, unk);
    back->Release();
    marshal->Release();
    for (const IID* iid : {&IID_IQXBRSpecification, &IID_IQXBRSpecificationExt, &IID_IQXBRNode,
                           &IID_IQXBRCollection, &IID_IClassFactory, &DIID__IQXBackupRestoreEvents}) {
        void* p = reinterpret_cast<void*>(1);
        EXPECT_EQ(br_->QueryInterface(*iid, &p), E_NOINTERFACE);
        EXPECT_EQ(p, nullptr);
    }
    unk->Release();
}

TEST_F(ServiceTest, ErrorSupportIsDeclaredForTheTwoTypeLibraryInterfacesOnly) {
    ISupportErrorInfo* sei = nullptr;
    ASSERT_EQ(br_->QueryInterface(IID_ISupportErrorInfo, reinterpret_cast<void**>(&sei)), S_OK);
    EXPECT_EQ(sei->InterfaceSupportsErrorInfo(IID_IQXBackupRestore2), S_OK);
    EXPECT_EQ(sei->InterfaceSupportsErrorInfo(IID_IQXBackupRestore3), S_OK);
    for (const IID* iid :
         {&IID_IQXBackupRestoreExtA, &IID_IQXBackupRestoreExtB, &IID_IQXBRNode, &IID_IUnknown})
        EXPECT_EQ(sei->InterfaceSupportsErrorInfo(*iid), S_FALSE);
    sei->Release();
}

TEST_F(ServiceTest, TheConnectionPointContainerIsEmpty) {
    IConnectionPointContainer* cpc = nullptr;
    ASSERT_EQ(br_->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&cpc)), S_OK);
    IConnectionPoint* cp = nullptr;
    EXPECT_EQ(cpc->FindConnectionPoint(DIID__IQXBackupRestoreEvents, &cp), CONNECT_E_NOCONNECTION);
    EXPECT_EQ(cp, nullptr);
    IEnumConnectionPoints* e = nullptr;
    ASSERT_EQ(cpc->EnumConnectionPoints(&e), S_OK);
    ULONG n = 9;
    EXPECT_EQ(e->Next(1, &cp, &n), S_FALSE);
    EXPECT_EQ(n, 0u);
    e->Release();
    cpc->Release();
}

TEST_F(ServiceTest, AggregationIsRefusedAndExtensionFlagsAreOne) {
    IUnknown* out = nullptr;
    EXPECT_EQ(CQXBackupRestore::Create(context_, reinterpret_cast<IUnknown*>(br_), IID_IUnknown,
                                       reinterpret_cast<void**>(&out)),
              CLASS_E_NOAGGREGATION);
    IQXBackupRestoreExt* ext = nullptr;
    ASSERT_EQ(br_->QueryInterface(IID_IQXBackupRestoreExtA, reinterpret_cast<void**>(&ext)), S_OK);
    LONG a = 0, b = 0;
    EXPECT_EQ(ext->GetExtensionFlagA(&a), S_OK);
    EXPECT_EQ(ext->GetExtensionFlagB(&b), S_OK);
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 1);
    ext->Release();
}

// Calls every method of slots 3 to 39 with "sid"; returns their HRESULTs by slot.
std::vector<std::pair<int, HRESULT>> CallEverySlot(IQXBackupRestore3* br, const _SecurityID& sid) {
    _tBackupSpecification spec{};
    _tBackupDevice2 dev = Device(u"Disk9", KWbkp_cDEVICE_DISK, u"H:\\b");
    _tBackupApplication app{};
    BKCopyField(app.tcApplicationID, u"App9");
    _tBackupSpecification* specs = nullptr;
    _tBackupDevice2* devs = nullptr;
    _tBackupApplication* apps = nullptr;
    _tOperationStatus* status = nullptr;
    _QXbkpusr_tDelUser* users = nullptr;
    char16_t(*items)[50] = nullptr;
    _KWbkp_tErr err{};
    LONG n = 0, more = 0, good = 0;
    Bstr name(u"Name9");
    std::vector<std::pair<int, HRESULT>> r;
    r.emplace_back(3, br->GetBackupSpecificationList(sid, name, &n, &specs));
    r.emplace_back(4, br->GetBackupSpecification(sid, name, &specs));
    r.emplace_back(5, br->GetBackupSpecificationEx(sid, name, &n, &specs));
    r.emplace_back(6, br->AddBackupSpecification(sid, &spec));
    r.emplace_back(7, br->DeleteBackupSpecification(sid, name));
    r.emplace_back(8, br->GetBackupDeviceList(sid, &n, &devs));
    r.emplace_back(9, br->GetBackupDevice(sid, name, &devs));
    r.emplace_back(10, br->GetBackupDeviceEx(sid, name, &n, &devs));
    r.emplace_back(11, br->AddBackupDevice(sid, &dev));
    r.emplace_back(12, br->DeleteBackupDevice(sid, name));
    r.emplace_back(13, br->GetBackupApplicationList(sid, &n, &apps));
    r.emplace_back(14, br->GetBackupApplication(sid, name, &apps));
    r.emplace_back(15, br->GetBackupDeviceDirectoryAsync(sid, &dev));
    r.emplace_back(16, br->QueryBackupDeviceDirectory(sid, &dev, name, &n, &specs, &more));
    r.emplace_back(17, br->GetBackupDeviceDirectoryItem(sid, &dev, name, &specs));
    r.emplace_back(18, br->GetBackupDeviceDirectoryItemAsync(sid, &dev, name));
    r.emplace_back(19, br->GetOperationHistory(sid, name, 1, &n, &specs));
    r.emplace_back(20, br->GetDetailedOperationHistory(sid, name, 1, &specs));
    r.emplace_back(21, br->InitiateBackupOperation(sid, &spec, &dev, 0, 0));
    r.emplace_back(22, br->InitiateRestoreAllOperation(sid, name, &dev, 0));
    r.emplace_back(23, br->GetOperationStatus(sid, &status));
    r.emplace_back(24, br->CancelOperation(sid));
    r.emplace_back(25, br->FormatTape(sid, &dev));
    r.emplace_back(26, br->EraseTape(sid, &dev));
    r.emplace_back(27, br->RetensionTape(sid, &dev));
    r.emplace_back(28, br->AddBackupApplication(sid, &app));
    r.emplace_back(29, br->DeleteBackupApplication(sid, name));
    r.emplace_back(30, br->GetLastError(sid, &err));
    r.emplace_back(31, br->Init(sid));
    r.emplace_back(32, br->GetBackedUpItemsFromDisk(sid, &dev, &n, &items));
    r.emplace_back(33, br->GetDeletedUsersList(sid, &dev, name, &n, &users));
    r.emplace_back(34, br->RestoreDeletedUsersList(sid, &dev, name, 0, &users));
    r.emplace_back(35, br->GetBSpecListFromRemoteDisk(sid, name, &dev, &n, &specs));
    r.emplace_back(36, br->CheckBackupDeviceReady(sid, &dev));
    r.emplace_back(37, br->SetTapeRetension(sid, 1));
    r.emplace_back(38, br->EditBackupDevice(sid, name, &dev));
    r.emplace_back(39, br->VerifyBackupDevice(sid, &dev, &good));
    CoTaskMemFree(specs);
    CoTaskMemFree(devs);
    CoTaskMemFree(apps);
    return r;
}

std::vector<std::string> FolderListing(const fs::path& root) {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.path().string().find("/log/") == std::string::npos) out.push_back(e.path().string());
    std::sort(out.begin(), out.end());
    return out;
}

TEST_F(ServiceTest, ARefusedCallerGetsAccessDeniedOnEverySlotAndNothingChanges) {
    AddSpec(u"App1", u"Spec1");
    const auto before = FolderListing(Folder(""));
    const _KWbkp_tErr err_before = engine_->m_tErr;
    verifier_.refuse = true;
    const auto results = CallEverySlot(br_, caller_.sid);
    ASSERT_EQ(results.size(), 37u);
    for (const auto& [slot, hr] : results) EXPECT_EQ(hr, E_ACCESSDENIED) << "slot " << slot;
    EXPECT_EQ(FolderListing(Folder("")), before);
    EXPECT_EQ(engine_->m_tErr.type, err_before.type);
    EXPECT_EQ(engine_->m_tErr.code, err_before.code);
    EXPECT_EQ(TakeError(), "");
    EXPECT_EQ(g_events.load(), 0);
}

TEST_F(ServiceTest, OperationAndHistorySlotsAnswerNotImplemented) {
    const auto results = CallEverySlot(br_, caller_.sid);
    for (const auto& [slot, hr] : results) {
        const bool later = (slot >= 15 && slot <= 27) || (slot >= 32 && slot <= 37);
        if (later) {
            EXPECT_EQ(hr, E_NOTIMPL) << "slot " << slot;
        } else {
            EXPECT_NE(hr, E_NOTIMPL) << "slot " << slot;
        }
    }
    TakeError();
}

TEST_F(ServiceTest, AMethodBeforeInitFailsAndTouchesNothing) {
    IQXBackupRestore3* fresh = nullptr;
    ASSERT_EQ(
        CQXBackupRestore::Create(context_, nullptr, IID_IQXBackupRestore3, reinterpret_cast<void**>(&fresh)),
        S_OK);
    _tBackupSpecification spec{};
    BKCopyField(spec.tcBackupSpecificationName, u"Early");
    EXPECT_EQ(fresh->AddBackupSpecification(caller_.sid, &spec), E_FAIL);
    EXPECT_EQ(TakeError(), "41814#Init has not been called on this object.");
    EXPECT_FALSE(fs::exists(Folder("Definitions") / "Early.bsp"));
    _KWbkp_tErr err{};
    EXPECT_EQ(fresh->GetLastError(caller_.sid, &err), E_FAIL);
    TakeError();
    EXPECT_EQ(fresh->Release(), 0u);
}

TEST_F(ServiceTest, InitTwiceRereadsTheFoldersAndScansDrives) {
    // The drive scan filled the table from the drive map.
    EXPECT_NE(engine_->m_dwBytesPerSector['C' - 'A'], 0u);
    EXPECT_EQ(engine_->m_dwBytesPerSector['Z' - 'A'], 0u);
    ASSERT_TRUE(qx::reg::SetString(std::u16string(u"HKEY_LOCAL_MACHINE\\") + kBkConfigKey,
                                   u"DeviceDefinitions", u"D:\\other")
                    .ok());
    EXPECT_EQ(br_->Init(caller_.sid), S_OK);
    EXPECT_EQ(engine_->m_strDevices.ToUtf8(), "D:\\other");
    _KWbkp_tErr err{9, 9};
    engine_->m_tErr = {3, 5};
    EXPECT_EQ(br_->GetLastError(caller_.sid, &err), S_OK);
    EXPECT_EQ(err.type, 3u);
    EXPECT_EQ(err.code, 5u);
}

// ---------------------------------------------------------------- records

std::string Field(const char16_t* f) {
    return ToUtf8(std::u16string(f));
}

TEST(Records, ABackupSpecificationCarriesNoRestoreDataAndARestoreSpecificationTheReverse) {
    for (std::uint32_t backup : {1u, 0u}) {
        CKWbkp_BSpec spec(u"App1");
        spec.header.application_id = u"App1";
        spec.header.backup_spec = backup;
        spec.header.backup_id = u"B1";
        spec.header.restore_id = u"R1";
        spec.backup_sizes.estimated = 10;
        spec.backup_sizes.actual = 11;
        spec.restore_sizes.estimated = 20;
        spec.restore_sizes.actual = 21;
        spec.backup_durations.estimated = BKTimeSpan(61);
        spec.restore_durations.estimated = BKTimeSpan(62);
        spec.backup_result.status = KWbkp_cSUCCESS;
        spec.restore_result.status = KWbkp_cFAILURE;
        spec.restore_result.error = 41806;
        _tBackupSpecification r{};
        ASSERT_EQ(BSpecToRecord(&r, &spec), 1);
        if (backup) {
            EXPECT_EQ(Field(r.tcBackupID), "B1");
            EXPECT_EQ(Field(r.tcBackupStartDate), "Monday, January 01, 1601");
            for (const char16_t* f : {r.tcRestoreID, r.tcRestoreStartDate, r.tcRestoreEndDate})
                EXPECT_EQ(Field(f), "No data for restore");
            EXPECT_EQ(r.ulEstimatedSize, 10u);
            EXPECT_EQ(r.lEstimatedTime, 61);
            EXPECT_EQ(r.ulActualBackupSize, 11u);
            EXPECT_EQ(r.BackupStatus.enStatus, KWbkp_cSUCCESS);
            EXPECT_EQ(r.RestoreStatus.enStatus, 0u);
            EXPECT_EQ(r.RestoreStatus.Error, 0);
            EXPECT_EQ(r.RestoreStatus.tExtendedErrorInfo.type, 0u);
            EXPECT_EQ(r.ulActualRestoreSize, 0u);
        } else {
            EXPECT_EQ(Field(r.tcRestoreID), "R1");
            EXPECT_EQ(Field(r.tcRestoreEndDate), "Monday, January 01, 1601");
            for (const char16_t* f : {r.tcBackupID, r.tcBackupStartDate, r.tcBackupEndDate})
                EXPECT_EQ(Field(f), "No data for backup");
            EXPECT_EQ(r.ulEstimatedSize, 20u);
            EXPECT_EQ(r.lEstimatedTime, 62);
            EXPECT_EQ(r.RestoreStatus.Error, 41806);
            EXPECT_EQ(r.BackupStatus.enStatus, 0u);
            EXPECT_EQ(r.BackupStatus.tExtendedErrorInfo.type, 0u);
            EXPECT_EQ(r.ulActualBackupSize, 0u);
        }
    }
    EXPECT_EQ(BSpecToRecord(nullptr, nullptr), 0);
    EXPECT_EQ(RecordToBSpec(nullptr, nullptr), 0);
}

TEST(Records, VersionsAndTheSystemApplicationsVersionText) {
    const struct {
        const char16_t* app;
        const char16_t* version;
        const char16_t* system_version;
        int major, minor, revision, type;
        const char* full;
    } cases[] = {
        {u"App1", u"2.02a", u"", 2, 2, 1, REVTYPE_ALPHA, "2.02a"},
        {u"App1", u"2.02.7", u"", 2, 2, 7, REVTYPE_NONE, "2.02.7"},
        {u"rvd_SYSTEM", u"1.0", u"3.04b", 3, 4, 2, REVTYPE_ALPHA, "3.04b"},
        {u"RVD_System", u"9.9", u"5.1", 5, 1, 0, REVTYPE_NONE, "5.1"},
    };
    for (const auto& c : cases) {
        CKWbkp_BSpec spec(c.app);
        spec.header.application_id = c.app;
        BKAppVersion v;
        v.SetText(BKString(c.version));
        spec.header.application_version = v;
        spec.header.system_version = c.system_version;
        _tBackupSpecification r{};
        ASSERT_EQ(BSpecToRecord(&r, &spec), 1);
        EXPECT_EQ(r.BackupApplicationVersion.nMajorVersion, c.major) << c.full;
        EXPECT_EQ(r.BackupApplicationVersion.nMinorVersion, c.minor) << c.full;
        EXPECT_EQ(r.BackupApplicationVersion.nRevision, c.revision) << c.full;
        EXPECT_EQ(r.BackupApplicationVersion.enRevisionType, c.type) << c.full;
        EXPECT_EQ(Field(r.BackupApplicationVersion.tcFullVersion), c.full);
    }
}

TEST(Records, RecordToSpecAndBackKeepsTheHeaderFieldsAndDropsTheRest) {
    _tBackupSpecification in{};
    BKCopyField(in.tcBackupApplicationID, u"App1");
    BKCopyField(in.tcBackupApplicationName, u"Application one");
    BKCopyField(in.BackupApplicationVersion.tcFullVersion, u"2.02a");
    in.BackupApplicationVersion.nMajorVersion = 99;  // never read
    BKCopyField(in.tcBackupSpecificationName, u"Nightly");
    BKCopyField(in.tcBackupSpecificationDesc, u"All of it");
    in.nTypeFlag = 1;
    in.IsMasterTemplate = 1;
    in.ulEstimatedSize = 4096;
    in.lEstimatedTime = 125;
    BKCopyField(in.tcBackupID, u"Nightly SRV1 261227 0030");
    BKCopyField(in.tcRestoreID, u"lost");
    BKCopyField(in.tcBackupStartDate, u"lost too");
    BKCopyField(in.tcBackupDeviceName, u"Disk1");
    in.ulActualBackupSize = 77;
    CKWbkp_BSpec spec(u"App1");
    spec.header.application_id = u"App1";
    ASSERT_EQ(RecordToBSpec(&spec, &in), 1);
    _tBackupSpecification out{};
    ASSERT_EQ(BSpecToRecord(&out, &spec), 1);
    EXPECT_EQ(Field(out.tcBackupApplicationID), "App1");
    EXPECT_EQ(Field(out.tcBackupApplicationName), "Application one");
    EXPECT_EQ(Field(out.BackupApplicationVersion.tcFullVersion), "2.02a");
    EXPECT_EQ(out.BackupApplicationVersion.nMajorVersion, 2);
    EXPECT_EQ(Field(out.tcBackupSpecificationName), "Nightly");
    EXPECT_EQ(Field(out.tcBackupSpecificationDesc), "All of it");
    EXPECT_EQ(out.nTypeFlag, 1);
    EXPECT_EQ(out.IsMasterTemplate, 1);
    EXPECT_EQ(out.ulEstimatedSize, 4096u);
    EXPECT_EQ(out.lEstimatedTime, 125);
    EXPECT_EQ(Field(out.tcBackupID), "Nightly SRV1 261227 0030");
    EXPECT_EQ(Field(out.tcBackupDeviceName), "Disk1");
    EXPECT_EQ(Field(out.tcBackupStartDate), "Monday, January 01, 1601");
    EXPECT_EQ(out.ulActualBackupSize, 0u);
}

TEST(Records, LongTextsAreCutToTheirFieldAndTerminated) {
    _tBackupDevice2 d{};
    const std::u16string long_path(200, u'x');
    BKCopyField(d.tcDevicePath, long_path);
    EXPECT_EQ(std::u16string(d.tcDevicePath).size(), kBkPathUnits - 1);
    EXPECT_EQ(d.tcDevicePath[kBkPathUnits - 1], 0);
    CKWbkp_Device dev;
    dev.SetName(BKString(u"D1"));
    dev.SetPassword(BKString(u"secret"));
    dev.SetUserName(BKString(u"admin"));
    _tBackupDevice2 r{};
    std::memset(&r, 0x55, sizeof r);
    DeviceToRecord(dev, &r);
    EXPECT_EQ(Field(r.tcUserName), "admin");
    for (char16_t u : r.tcUserPassword) ASSERT_EQ(u, 0);
}

TEST_F(ServiceTest, LoadBSpecByNameRefusesBadNamesAndEmptyFiles) {
    std::unique_ptr<CKWbkp_BSpec> out;
    _KWbkp_tErr err{};
    EXPECT_EQ(LoadBSpecByName(u"..\\x", &out, &err, engine_.get(), false), 41803);
    EXPECT_EQ(LoadBSpecByName(nullptr, &out, &err, engine_.get(), false), 41803);
    EXPECT_EQ(LoadBSpecByName(u"Missing", &out, &err, engine_.get(), false), 41809);
    Spit(Folder("Definitions") / "Empty.bsp", "");
    EXPECT_EQ(LoadBSpecByName(u"Empty", &out, &err, engine_.get(), false), 41821);
    EXPECT_EQ(out, nullptr);
    AddSpec(u"App1", u"Good");
    EXPECT_EQ(LoadBSpecByName(u"Good", &out, &err, engine_.get(), false), 0);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->header.spec_name.ToUtf8(), "Good");
    EXPECT_EQ(err.type, 0u);
}

// ---------------------------------------------------------------- definitions

TEST_F(ServiceTest, SpecificationListsReadOnlyGoodFilesAndFilterWithoutCase) {
    LONG n = 0;
    _tBackupSpecification* list = nullptr;
    EXPECT_EQ(br_->GetBackupSpecificationList(caller_.sid, nullptr, &n, &list), E_FAIL);
    EXPECT_EQ(TakeError(), "41809#There is no backup specification file on the system.");

    Spit(Folder("Definitions") / "Zero.bsp", "");
    g_events = 0;
    EXPECT_EQ(br_->GetBackupSpecificationList(caller_.sid, nullptr, &n, &list), E_FAIL);
    EXPECT_EQ(TakeError(),
              "41809#There are no backup specification files in the system or these files are corrupted.");
    EXPECT_EQ(g_events.load(), 1);
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(n, 0);

    AddSpec(u"ABC", u"S1");
    AddSpec(u"Other", u"S2");
    AddSpec(u"abc", u"S3", 0);
    Spit(Folder("Definitions") / "Torn.bsp", "\x05\x00");
    Bstr filter(u"abc");
    ASSERT_EQ(br_->GetBackupSpecificationList(caller_.sid, filter, &n, &list), S_OK);
    ASSERT_EQ(n, 2);
    EXPECT_EQ(Field(list[0].tcBackupSpecificationName), "S1");
    EXPECT_EQ(Field(list[1].tcBackupSpecificationName), "S3");
    EXPECT_EQ(Field(list[1].tcBackupID), "No data for backup");
    CoTaskMemFree(list);
    ASSERT_EQ(br_->GetBackupSpecificationList(caller_.sid, nullptr, &n, &list), S_OK);
    EXPECT_EQ(n, 3);
    CoTaskMemFree(list);
}

TEST_F(ServiceTest, SpecificationsAreAddedReplacedReadAndDeleted) {
    AddSpec(u"App1", u"Nightly");
    _tBackupSpecification r{};
    BKCopyField(r.tcBackupApplicationID, u"App1");
    BKCopyField(r.tcBackupSpecificationName, u"Nightly");
    BKCopyField(r.tcBackupSpecificationDesc, u"second");
    r.nTypeFlag = 1;
    ASSERT_EQ(br_->AddBackupSpecification(caller_.sid, &r), S_OK);
    // The application's definition names it.
    ASSERT_EQ(AddApp(u"APP1", u"Application One"), S_OK);
    _tBackupSpecification* one = nullptr;
    Bstr name(u"Nightly");
    ASSERT_EQ(br_->GetBackupSpecification(caller_.sid, name, &one), S_OK);
    EXPECT_EQ(Field(one->tcBackupSpecificationDesc), "second");
    EXPECT_EQ(Field(one->tcBackupApplicationName), "Application One");
    CoTaskMemFree(one);
    LONG n = 0;
    ASSERT_EQ(br_->GetBackupSpecificationEx(caller_.sid, name, &n, &one), S_OK);
    EXPECT_EQ(n, 1);
    CoTaskMemFree(one);

    Bstr missing(u"Missing");
    EXPECT_EQ(br_->GetBackupSpecification(caller_.sid, missing, &one), E_FAIL);
    EXPECT_EQ(TakeError(), "41809#Calling GetBackupSpecification function failed. PLV error code = 41809.");
    EXPECT_EQ(br_->GetBackupSpecificationEx(caller_.sid, missing, &n, &one), E_FAIL);
    EXPECT_EQ(TakeError(),
              "41809#Cannot get a backup specification from the system. Calling the function "
              "GetBackupSpecificationEx failed. PLV error code = 41809.");
    EXPECT_EQ(one, nullptr);
    EXPECT_EQ(n, 0);

    EXPECT_EQ(br_->DeleteBackupSpecification(caller_.sid, missing), E_FAIL);
    EXPECT_EQ(TakeError().substr(0, 6), "41809#");
    ASSERT_EQ(::chmod((Folder("Definitions") / "Nightly.bsp").c_str(), 0444), 0);
    EXPECT_EQ(br_->DeleteBackupSpecification(caller_.sid, name), E_FAIL);
    EXPECT_EQ(TakeError().substr(0, 2), "5#");
    ASSERT_EQ(::chmod((Folder("Definitions") / "Nightly.bsp").c_str(), 0644), 0);
    EXPECT_EQ(br_->DeleteBackupSpecification(caller_.sid, name), S_OK);
    EXPECT_FALSE(fs::exists(Folder("Definitions") / "Nightly.bsp"));
}

TEST_F(ServiceTest, NamesThatAreNotPlainFileNamesAreRefusedBeforeAnyFileIsTouched) {
    Spit(root_.path() / "Dravik" / "Data" / "Backup" / "x.bsp", "keep");
    Spit(root_.path() / "Dravik" / "Data" / "Backup" / "b.app", "keep");
    Bstr up(u"..\\x");
    Bstr slash(u"a/b");
    _tBackupSpecification* one = nullptr;
    LONG n = 0;
    EXPECT_EQ(br_->GetBackupSpecification(caller_.sid, up, &one), E_FAIL);
    EXPECT_EQ(TakeError().substr(0, 6), "41803#");
    EXPECT_EQ(br_->GetBackupSpecificationEx(caller_.sid, up, &n, &one), E_FAIL);
    EXPECT_EQ(TakeError().substr(0, 6), "41803#");
    EXPECT_EQ(br_->DeleteBackupSpecification(caller_.sid, up), E_FAIL);
    EXPECT_EQ(TakeError().substr(0, 6), "41803#");
    _tBackupSpecification r{};
    BKCopyField(r.tcBackupSpecificationName, u"..\\x");
    EXPECT_EQ(br_->AddBackupSpecification(caller_.sid, &r), E_FAIL);
    EXPECT_EQ(TakeError().substr(0, 6), "41803#");
    EXPECT_EQ(AddApp(u"a/b", u"Slash"), E_FAIL);
    EXPECT_EQ(br_->DeleteBackupApplication(caller_.sid, slash), E_FAIL);
    EXPECT_EQ(TakeError().substr(0, 6), "41803#");
    _tBackupApplication* app = nullptr;
    EXPECT_EQ(br_->GetBackupApplication(caller_.sid, slash, &app), E_FAIL);
    EXPECT_EQ(TakeError().substr(0, 6), "41803#");
    Bstr dots(u"..");
    EXPECT_EQ(br_->DeleteBackupDevice(caller_.sid, dots), E_FAIL);
    EXPECT_EQ(TakeError().substr(0, 6), "41803#");
    EXPECT_EQ(Slurp(root_.path() / "Dravik" / "Data" / "Backup" / "x.bsp"), "keep");
    EXPECT_EQ(Slurp(root_.path() / "Dravik" / "Data" / "Backup" / "b.app"), "keep");
    EXPECT_TRUE(fs::is_empty(Folder("Applications")));
    EXPECT_TRUE(fs::is_empty(Folder("Definitions")));
}

TEST_F(ServiceTest, ApplicationsAreDuplicatesByNameAndIdInAnyCase) {
    std::string error;
    ASSERT_EQ(AddApp(u"MAIL", u"mail box"), S_OK);
    EXPECT_EQ(AddApp(u"Mail", u"Mail Box", &error), E_FAIL);
    EXPECT_EQ(
        error,
        "41819#This backup application already exists. Calling the function AddBackupApplication failed.");
    EXPECT_EQ(AddApp(u"Mail2", u"Mail Box"), S_OK);
    // The same id with another name replaces the definition.
    EXPECT_EQ(AddApp(u"MAIL", u"Post"), S_OK);
    _tBackupApplication* app = nullptr;
    Bstr id(u"MAIL");
    ASSERT_EQ(br_->GetBackupApplication(caller_.sid, id, &app), S_OK);
    EXPECT_EQ(Field(app->tcApplicationName), "Post");
    EXPECT_EQ(Field(app->tcPathToApplicationExecutable), "bktest1.dll");
    CoTaskMemFree(app);
    LONG n = 0;
    ASSERT_EQ(br_->GetBackupApplicationList(caller_.sid, &n, &app), S_OK);
    EXPECT_EQ(n, 2);
    CoTaskMemFree(app);

    Bstr missing(u"Nope");
    EXPECT_EQ(br_->DeleteBackupApplication(caller_.sid, missing), E_FAIL);
    EXPECT_EQ(TakeError(),
              "41809#The application file " + engine_->m_strApplications.ToUtf8() +
                  "\\Nope.app cannot be found. Calling the function DeleteBackupApplication failed.");
    EXPECT_EQ(br_->DeleteBackupApplication(caller_.sid, id), S_OK);
    EXPECT_FALSE(fs::exists(Folder("Applications") / "MAIL.app"));
}

TEST_F(ServiceTest, AnUnreadableApplicationFileFailsTheListAndEveryAdd) {
    ASSERT_EQ(AddApp(u"Good", u"Good one"), S_OK);
    Spit(Folder("Applications") / "Broken.app", "");
    std::string error;
    EXPECT_EQ(AddApp(u"New", u"New one", &error), E_FAIL);
    EXPECT_EQ(error,
              "30#Calling the function AddBackupApplication failed. Cannot serialize an object of the "
              "CKWbkp_Application class, win32 error code = 30.");
    EXPECT_FALSE(fs::exists(Folder("Applications") / "New.app"));
    LONG n = 5;
    _tBackupApplication* list = nullptr;
    EXPECT_EQ(br_->GetBackupApplicationList(caller_.sid, &n, &list), E_FAIL);
    EXPECT_EQ(TakeError().substr(0, 6), "41821#");
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(n, 0);
    fs::remove(Folder("Applications") / "Broken.app");
    EXPECT_EQ(AddApp(u"New", u"New one"), S_OK);
}

// ---------------------------------------------------------------- devices

const char kHint[] =
    "\rBackup operation is allowed only to network shares or removable storage devices. Please define a "
    "network location using Universal Naming Convention (UNC) (\\\\servername\\sharename) name or a path on "
    "removable storage device (for example: G:\\backup\\).\r";

std::uint32_t Ip(const char* dotted) {
    return inet_addr(dotted);
}

TEST_F(ServiceTest, DeviceValidationFollowsEveryRuleInOrder) {
    AddDevice(Device(u"Existing", KWbkp_cDEVICE_TAPE, u""));
    const std::string fixed = std::string("41806#Backup to Quorvane fixed drives is not allowed!") + kHint;
    const std::string invalid = std::string("41806#Invalid path.") + kHint;
    const std::string ok = "";
    const std::string spaces =
        "41806#Backup device name cannot consist of spaces only. Please use another name for the backup "
        "device.";
    const std::string illegal1 =
        "41806#The device name contains illegal characters. Please use another name for the backup device.";
    const std::string illegal2 =
        "41806#The device name contains illegal characters (:*?\"<>|). Please use another name for the "
        "backup "
        "device.";
    const std::string same =
        "41806#A device with the same name already exists. Please use another name for the backup device.";
    const struct {
        const char16_t* name;
        std::uint32_t type;
        const char16_t* path;
        int mode;
        int platform;  // the platform's type; 0: not set (read as 3)
        const char* host;
        std::vector<std::uint32_t> addresses;
        std::string expected;
    } cases[] = {
        {u"D1", KWbkp_cDEVICE_DISK, u"C:\\backup", 1, 3, "SRV1", {}, fixed},
        {u"D1", KWbkp_cDEVICE_DISK, u"C:\\backup", 1, 1, "SRV1", {}, fixed},
        {u"D1", KWbkp_cDEVICE_DISK, u"E:\\backup", 1, 3, "SRV1", {}, ok},
        {u"D1", KWbkp_cDEVICE_DISK, u"E:\\backup", 1, 0, "SRV1", {}, ok},
        {u"D1", KWbkp_cDEVICE_DISK, u"e:\\backup", 1, 1, "SRV1", {}, fixed},
        {u"D1", KWbkp_cDEVICE_DISK, u"G:\\backup", 1, 1, "SRV1", {}, ok},
        {u"D1", KWbkp_cDEVICE_DISK, u"G:\\backup", 1, 3, "SRV1", {}, ok},
        {u"D1", KWbkp_cDEVICE_DISK, u"H:\\backup", 1, 3, "SRV1", {}, ok},
        {u"D1",
         KWbkp_cDEVICE_DISK,
         u"R:\\backup",
         1,
         3,
         "SRV1",
         {},
         std::string("41806#Backup operation to CD\\DVD is not supported.") + kHint},
        {u"D1", KWbkp_cDEVICE_DISK, u"Q:\\backup", 1, 3, "SRV1", {}, invalid},
        {u"D1", KWbkp_cDEVICE_DISK, u"N:\\backup", 1, 3, "SRV1", {}, invalid},
        {u"D1", KWbkp_cDEVICE_DISK, u"backup", 1, 3, "SRV1", {}, invalid},
        {u"D1", KWbkp_cDEVICE_DISK, u"\\\\server\\share\\", 1, 3, "SRV1", {}, invalid},
        {u"D1", KWbkp_cDEVICE_DISK, u"\\\\server", 1, 3, "SRV1", {}, invalid},
        {u"D1", KWbkp_cDEVICE_DISK, u"\\\\server\\share", 1, 3, "SRV1", {}, ok},
        {u"D1", KWbkp_cDEVICE_DISK, u"\\\\localhost\\x", 1, 3, "SRV1", {}, invalid},
        {u"D1", KWbkp_cDEVICE_DISK, u"\\\\127.0.0.1\\x", 1, 3, "SRV1", {}, invalid},
        {u"D1", KWbkp_cDEVICE_DISK, u"\\\\.\\x", 1, 3, "SRV1", {}, invalid},
        {u"D1", KWbkp_cDEVICE_DISK, u"\\\\LOCALHOST\\share", 1, 3, "SRV1", {}, ok},
        {u"D1",
         KWbkp_cDEVICE_DISK,
         u"\\\\LOCALHOST\\share",
         1,
         3,
         "localhost",
         {},
         std::string("41806#") + kHint},
        {u"D1", KWbkp_cDEVICE_DISK, u"\\\\srv1\\share", 1, 3, "SRV1", {}, std::string("41806#") + kHint},
        {u"D1", KWbkp_cDEVICE_DISK, u"\\\\010.000.001.002\\s", 1, 3, "SRV1", {Ip("10.0.1.2")}, invalid},
        {u"D1",
         KWbkp_cDEVICE_DISK,
         u"\\\\10.0.1.2\\s",
         1,
         3,
         "SRV1",
         {Ip("192.168.1.1"), Ip("10.0.1.2")},
         invalid},
        {u"D1", KWbkp_cDEVICE_DISK, u"\\\\10.0.1.3\\s", 1, 3, "SRV1", {Ip("10.0.1.2")}, ok},
        {u"D1", KWbkp_cDEVICE_TAPE, u"", 1, 3, "SRV1", {}, ok},
        {u"D1", KWbkp_cDEVICE_TAPE, u"C:\\backup", 1, 3, "SRV1", {}, ok},
        {u"  ", KWbkp_cDEVICE_TAPE, u"", 1, 3, "SRV1", {}, spaces},
        {u"a/b", KWbkp_cDEVICE_TAPE, u"", 1, 3, "SRV1", {}, illegal1},
        {u"a\\b", KWbkp_cDEVICE_TAPE, u"", 1, 3, "SRV1", {}, illegal1},
        {u"a:b", KWbkp_cDEVICE_TAPE, u"", 1, 3, "SRV1", {}, illegal2},
        {u"a?b", KWbkp_cDEVICE_TAPE, u"", 1, 3, "SRV1", {}, illegal2},
        {u"Existing", KWbkp_cDEVICE_TAPE, u"", 0, 3, "SRV1", {}, ok},
        {u"existing", KWbkp_cDEVICE_TAPE, u"", 1, 3, "SRV1", {}, same},
        {u" Existing ", KWbkp_cDEVICE_TAPE, u"", 2, 3, "SRV1", {}, ok},
        {u"Fresh", KWbkp_cDEVICE_TAPE, u"", 2, 3, "SRV1", {}, ok},
    };
    const std::u16string platform_key =
        u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Dravik\\Base\\Configuration\\Platform";
    for (const auto& c : cases) {
        if (c.platform == 0)
            ASSERT_TRUE(qx::reg::DeleteValue(platform_key, u"Type").ok());
        else
            ASSERT_TRUE(qx::reg::SetDword(platform_key, u"Type", static_cast<DWORD>(c.platform)).ok());
        host_.host_name = c.host;
        host_.addresses = c.addresses;
        const _tBackupDevice2 d = Device(c.name, c.type, c.path);
        std::uint32_t code = 0;
        BKString text;
        const HRESULT hr = Impl()->CheckBackupDevice(&d, c.mode, &code, &text);
        const std::string described = TakeError();
        const std::string where = ToUtf8(c.path) + " name=" + ToUtf8(c.name) +
                                  " mode=" + std::to_string(c.mode) +
                                  " platform=" + std::to_string(c.platform);
        if (c.expected.empty()) {
            EXPECT_EQ(hr, S_OK) << where << ": " << described;
        } else {
            EXPECT_EQ(hr, E_FAIL) << where;
            EXPECT_EQ(described, c.expected) << where;
            EXPECT_EQ(std::to_string(code) + "#" + text.ToUtf8(), c.expected) << where;
        }
    }
    // The probe leaves no file behind.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(Folder("Devices"))) names.push_back(e.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"Existing.dev"});
}

TEST_F(ServiceTest, HostFactsThatCannotBeReadFailWithTheSocketsCode) {
    _tBackupDevice2 d = Device(u"D1", KWbkp_cDEVICE_DISK, u"\\\\10.0.0.9\\s");
    host_.host_error = 22;
    EXPECT_EQ(Impl()->CheckBackupDevice(&d, kBkCheckNew), E_FAIL);
    EXPECT_EQ(TakeError(), "41886#Windows sockets error. rc = 22");
    host_.host_error = 0;
    host_.address_error = -2;
    EXPECT_EQ(Impl()->CheckBackupDevice(&d, kBkCheckNew), E_FAIL);
    EXPECT_EQ(TakeError(), "41886#Windows sockets error. rc = -2.");
}

TEST_F(ServiceTest, DevicesAreListedReadAndNeverHandOutTheirPassword) {
    ASSERT_EQ(AddDevice(Device(u"Share1", KWbkp_cDEVICE_DISK, u"\\\\nas\\backup", u"admin", u"s3cret")),
              S_OK);
    ASSERT_EQ(AddDevice(Device(u"Tape1", KWbkp_cDEVICE_TAPE, u"")), S_OK);
    // The secret is sealed in the file.
    EXPECT_EQ(Slurp(Folder("Devices") / "Share1.dev").find("s\0003\000c", 0, 6), std::string::npos);
    Spit(Folder("Devices") / "Corrupt.dev", "\x01\x02\x03");
    g_events = 0;
    LONG n = 0;
    _tBackupDevice2* list = nullptr;
    ASSERT_EQ(br_->GetBackupDeviceList(caller_.sid, &n, &list), S_OK);
    EXPECT_EQ(g_events.load(), 2);  // one event for each pass
    ASSERT_EQ(n, 2);
    EXPECT_EQ(Field(list[0].tcDeviceName), "Share1");
    EXPECT_EQ(Field(list[0].tcUserName), "admin");
    EXPECT_EQ(list[0].DeviceType, KWbkp_cDEVICE_DISK);
    EXPECT_EQ(Field(list[1].tcDeviceName), "Tape1");
    for (int i = 0; i < n; ++i)
        for (char16_t u : list[i].tcUserPassword) ASSERT_EQ(u, 0);
    CoTaskMemFree(list);

    _tBackupDevice2* one = nullptr;
    Bstr share(u"Share1");
    ASSERT_EQ(br_->GetBackupDevice(caller_.sid, share, &one), S_OK);
    EXPECT_EQ(Field(one->tcDevicePath), "\\\\nas\\backup");
    for (char16_t u : one->tcUserPassword) ASSERT_EQ(u, 0);
    CoTaskMemFree(one);
    ASSERT_EQ(br_->GetBackupDeviceEx(caller_.sid, share, &n, &one), S_OK);
    EXPECT_EQ(n, 1);
    CoTaskMemFree(one);
    Bstr corrupt(u"Corrupt");
    EXPECT_EQ(br_->GetBackupDevice(caller_.sid, corrupt, &one), E_FAIL);
    EXPECT_EQ(TakeError(), "41821#The format of the device file is incorrect.");
    Bstr missing(u"Missing");
    EXPECT_EQ(br_->GetBackupDevice(caller_.sid, missing, &one), E_FAIL);
    EXPECT_EQ(TakeError(), "41809#The system cannot find the specified backup device file.");
    EXPECT_EQ(one, nullptr);
}

TEST_F(ServiceTest, AnEmptyDeviceFolderAndOneOfOnlyCorruptFilesFail) {
    LONG n = 0;
    _tBackupDevice2* list = nullptr;
    EXPECT_EQ(br_->GetBackupDeviceList(caller_.sid, &n, &list), E_FAIL);
    EXPECT_EQ(TakeError(), "41809#There is no backup device file on the system.");
    Spit(Folder("Devices") / "Corrupt.dev", "\x01");
    g_events = 0;
    EXPECT_EQ(br_->GetBackupDeviceList(caller_.sid, &n, &list), E_FAIL);
    EXPECT_EQ(TakeError(), "41809#There are no backup device files on the system.");
    EXPECT_EQ(g_events.load(), 2);  // the file's, then the summary's
}

TEST_F(ServiceTest, TheSystemDeviceCannotBeDeletedButCanBeEdited) {
    ASSERT_EQ(AddDevice(Device(u"PrimaryServerTape", KWbkp_cDEVICE_TAPE, u"")), S_OK);
    Bstr lower(u"primaryservertape");
    EXPECT_EQ(br_->DeleteBackupDevice(caller_.sid, lower), E_FAIL);
    EXPECT_EQ(TakeError(), "41806#PrimaryServerTape is a Quorvane Server system file. You cannot delete it.");
    Bstr same(u"PrimaryServerTape");
    _tBackupDevice2 d = Device(u"PrimaryServerTape", KWbkp_cDEVICE_TAPE, u"\\\\.\\Tape0");
    EXPECT_EQ(br_->EditBackupDevice(caller_.sid, same, &d), S_OK) << TakeError();
    EXPECT_TRUE(fs::exists(Folder("Devices") / "PrimaryServerTape.dev"));
    // A case change is a new name: checked in mode 1, where the file exists.
    _tBackupDevice2 renamed = Device(u"PRIMARYSERVERTAPE", KWbkp_cDEVICE_TAPE, u"");
    EXPECT_EQ(br_->EditBackupDevice(caller_.sid, same, &renamed), E_FAIL);
    EXPECT_EQ(
        TakeError(),
        "41806#A device with the same name already exists. Please use another name for the backup device.");
    Bstr missing(u"Missing");
    EXPECT_EQ(br_->DeleteBackupDevice(caller_.sid, missing), E_FAIL);
    EXPECT_EQ(TakeError(), "41806#The backup device file " + engine_->m_strDevices.ToUtf8() +
                               "\\Missing.dev cannot be found.");
}

TEST_F(ServiceTest, EditKeepsTheStoredPasswordAndRenamesSafely) {
    ASSERT_EQ(AddDevice(Device(u"Share1", KWbkp_cDEVICE_DISK, u"\\\\nas\\a", u"admin", u"s3cret")), S_OK);
    // The client got no password and sends none back.
    _tBackupDevice2 edit = Device(u"Share2", KWbkp_cDEVICE_DISK, u"\\\\nas\\b", u"admin", u"");
    Bstr old_name(u"Share1");
    ASSERT_EQ(br_->EditBackupDevice(caller_.sid, old_name, &edit), S_OK) << TakeError();
    EXPECT_FALSE(fs::exists(Folder("Devices") / "Share1.dev"));
    CKWbkp_Device stored;
    const BKString path = qx::backup::engine::JoinPath(engine_->m_strDevices, BKString(u"Share2.dev"));
    ASSERT_EQ(stored.Load(path.c_str()), 0);
    EXPECT_EQ(stored.Password().ToUtf8(), "s3cret");
    EXPECT_EQ(stored.GetPath().ToUtf8(), "\\\\nas\\b");
    // A new password replaces it.
    _tBackupDevice2 again = Device(u"Share2", KWbkp_cDEVICE_DISK, u"\\\\nas\\b", u"admin", u"n3w");
    Bstr second(u"Share2");
    ASSERT_EQ(br_->EditBackupDevice(caller_.sid, second, &again), S_OK);
    ASSERT_EQ(stored.Load(path.c_str()), 0);
    EXPECT_EQ(stored.Password().ToUtf8(), "n3w");
}

TEST_F(ServiceTest, AFailedEditWriteKeepsTheOldDefinition) {
    ASSERT_EQ(AddDevice(Device(u"Share1", KWbkp_cDEVICE_DISK, u"\\\\nas\\a", u"admin", u"s3cret")), S_OK);
    const std::string before = Slurp(Folder("Devices") / "Share1.dev");
    // Without the installation's key nothing can be sealed: the write fails.
    fs::remove(root_.path() / "etc" / "backup.key");
    _tBackupDevice2 edit = Device(u"Share9", KWbkp_cDEVICE_DISK, u"\\\\nas\\b", u"admin", u"x");
    Bstr old_name(u"Share1");
    EXPECT_EQ(br_->EditBackupDevice(caller_.sid, old_name, &edit), E_FAIL);
    EXPECT_EQ(TakeError().substr(0, 6), "41806#");
    EXPECT_EQ(Slurp(Folder("Devices") / "Share1.dev"), before);
    EXPECT_FALSE(fs::exists(Folder("Devices") / "Share9.dev"));
    EXPECT_FALSE(fs::exists(Folder("Devices") / "Share9.dev.new"));
}

TEST_F(ServiceTest, VerifyReportsAGoodDeviceOnlyWhenTheCheckPasses) {
    LONG good = 7;
    _tBackupDevice2 bad = Device(u"D1", KWbkp_cDEVICE_DISK, u"C:\\backup");
    EXPECT_EQ(br_->VerifyBackupDevice(caller_.sid, &bad, &good), E_FAIL);
    EXPECT_EQ(good, 0);
    EXPECT_EQ(TakeError().substr(0, 53), "41806#Backup to Quorvane fixed drives is not allowed!");
    _tBackupDevice2 fine = Device(u"D1", KWbkp_cDEVICE_DISK, u"H:\\backup");
    EXPECT_EQ(br_->VerifyBackupDevice(caller_.sid, &fine, &good), S_OK);
    EXPECT_EQ(good, 1);
    EXPECT_TRUE(fs::is_empty(Folder("Devices")));
}

TEST_F(ServiceTest, AddReportsTheChecksOwnDescription) {
    std::string error;
    EXPECT_EQ(AddDevice(Device(u"a:b", KWbkp_cDEVICE_TAPE, u""), &error), E_FAIL);
    EXPECT_EQ(error,
              "41806#The device name contains illegal characters (:*?\"<>|). Please use another name for the "
              "backup "
              "device.");
    ASSERT_EQ(AddDevice(Device(u"T1 ", KWbkp_cDEVICE_TAPE, u"")), S_OK);
    EXPECT_TRUE(fs::exists(Folder("Devices") / "T1.dev"));
    EXPECT_EQ(AddDevice(Device(u"T1", KWbkp_cDEVICE_TAPE, u""), &error), E_FAIL);
    EXPECT_EQ(
        error,
        "41806#A device with the same name already exists. Please use another name for the backup device.");
}

TEST_F(ServiceTest, BlocksThatCannotBeHadFailWithOutOfMemoryAndHandNothingOut) {
    ASSERT_EQ(AddDevice(Device(u"T1", KWbkp_cDEVICE_TAPE, u"")), S_OK);
    LONG n = 3;
    _tBackupDevice2* list = reinterpret_cast<_tBackupDevice2*>(1);
    const long blocks = qx::com::OutstandingTaskBlocksForTest();
    qx::com::FailTaskAllocForTest(1);
    EXPECT_EQ(br_->GetBackupDeviceList(caller_.sid, &n, &list), E_FAIL);
    EXPECT_EQ(TakeError(), "41805#GetBackupDeviceList: Memory allocation failure.");
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(qx::com::OutstandingTaskBlocksForTest(), blocks);
}

}  // namespace
