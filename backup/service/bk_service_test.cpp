/*
 * Checks the service through its COM interfaces, together with the error texts and the frame that
 * turns exceptions into an HRESULT and a description. The TEST_F cases start with an object on
 * which the fixture has already called Init. Failures are read with TakeError, which also empties
 * the thread's error, so one check does not see the description of an earlier one. CallEverySlot
 * makes one call to each method; one test runs it with the verifier refusing and another with it
 * admitting.
 */
#include <gtest/gtest.h>

#include <thread>

#include "backup/service/bk_service_fixture.h"

namespace {

using namespace qx::backup::service::testing;

// ---------------------------------------------------------------- error texts

TEST(ErrorTexts, CodesWithATextOfTheirOwnAndEveryOtherValue) {
    // 41825 and 41831 share one text. 41799 and 41896 lie just outside the lowest and highest code
    // that has a text of its own; they, the gaps between and the values 0 and -1 must all give the
    // general text.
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
    // An empty text must still give a readable description, so the part after "#" becomes "Error".
    EXPECT_EQ(BKComFrame(__FILE__, __LINE__, [] { BK_COM_FAIL(41821, BKString()); }), E_FAIL);
    EXPECT_EQ(TakeError(), "41821#Error");
    // A body that does not throw gives S_OK and leaves nothing for TakeError to find.
    EXPECT_EQ(BKComFrame(__FILE__, __LINE__, [] {}), S_OK);
    EXPECT_EQ(TakeError(), "");
}

TEST(ErrorFrame, AStaleUnreadErrorNeverDescribesTheNextFailure) {
    // The description of this failure is not taken, so the second frame starts with "41806#old"
    // still on the thread and has to replace it.
    EXPECT_EQ(BKComFrame(__FILE__, __LINE__, [] { BK_COM_FAIL(41806, BKString(u"old")); }), E_FAIL);
    // Left unread on the thread.
    EXPECT_EQ(BKComFrame(__FILE__, __LINE__, [] { BK_COM_FAIL(41809, BKString(u"new")); }), E_FAIL);
    EXPECT_EQ(TakeError(), "41809#new");
}

TEST(ErrorFrame, AnyOtherExceptionBecomes41814WithTheSourcePlace) {
    // The int thrown here carries no code or place. The description therefore uses the file and
    // line handed to the frame, 77 here, not the line of the throw.
    EXPECT_EQ(BKComFrame("/src/backup/x.cpp", 77, [] { throw 5; }), E_FAIL);
    EXPECT_EQ(TakeError(), "41814#Unexpected exception in /src/backup/x.cpp 77");
}

TEST(RpxException, KeepsFieldsAndTheSourceFileAfterItsLastBackslash) {
    // Everything up to the last backslash is dropped, except when that backslash is the first
    // character: "\bk.cpp" is kept whole, while "d:\src\bk.cpp" becomes "bk.cpp".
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
    // Made with new because Delete ends its life further down; b lives on the stack and is never
    // passed to Delete.
    auto* a = new CQXRPXException(0);
    std::int32_t line = 0;
    a->GetLine(&line);
    // A line that was never set reads as -1, which no real source line can be.
    EXPECT_EQ(line, -1);
    a->SetLine(12);
    a->SetCode(41821);
    a->SetText(u"t");
    a->SetSpare(3);
    CQXRPXException b(0);
    b.CopyFrom(a);
    // Deleted before b is read, so the checks below pass only if CopyFrom gave b its own copy of
    // the text.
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
    // COM identity: whichever interface is asked, IUnknown must give the same pointer. This one is
    // held to the end as the value to compare with.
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
    // The marshaler must lead back to the object itself; with an IUnknown of its own, clients
    // would take the two for different objects.
    EXPECT_EQ(back, unk);
    back->Release();
    marshal->Release();
    for (const IID* iid : {&IID_IQXBRSpecification, &IID_IQXBRSpecificationExt, &IID_IQXBRNode,
                           &IID_IQXBRCollection, &IID_IClassFactory, &DIID__IQXBackupRestoreEvents}) {
        // Starts as a non-null value to show that a refused query also sets the output to null.
        void* p = reinterpret_cast<void*>(1);
        EXPECT_EQ(br_->QueryInterface(*iid, &p), E_NOINTERFACE);
        EXPECT_EQ(p, nullptr);
    }
    // Each successful QueryInterface above has its Release, or the count checked in TearDown would
    // not reach 0.
    unk->Release();
}

TEST_F(ServiceTest, ErrorSupportIsDeclaredForTheTwoTypeLibraryInterfacesOnly) {
    ISupportErrorInfo* sei = nullptr;
    ASSERT_EQ(br_->QueryInterface(IID_ISupportErrorInfo, reinterpret_cast<void**>(&sei)), S_OK);
    EXPECT_EQ(sei->InterfaceSupportsErrorInfo(IID_IQXBackupRestore2), S_OK);
    EXPECT_EQ(sei->InterfaceSupportsErrorInfo(IID_IQXBackupRestore3), S_OK);
    // S_FALSE is a success code, so a FAILED test would not notice it; the exact value has to be
    // compared.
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
    // Starts at 9 so that the check below proves Next wrote 0 rather than leaving the variable
    // alone.
    ULONG n = 9;
    EXPECT_EQ(e->Next(1, &cp, &n), S_FALSE);
    EXPECT_EQ(n, 0u);
    e->Release();
    cpc->Release();
}

TEST_F(ServiceTest, AggregationIsRefusedAndExtensionFlagsAreOne) {
    IUnknown* out = nullptr;
    // br_ serves only as a non-null outer object. Creation fails, so there is nothing to release
    // in "out".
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
    // Drive H is the removable drive of the fixture's map.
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
    // No definition in these tests has this name, so methods that look something up do not find
    // it.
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
    // From here to slot 18 the calls concern the device directory; the query of slot 16 follows
    // the asynchronous start of slot 15.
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
    CoTaskMemFree(status);
    return r;
}

// Compares by path only: a file that is added or removed shows up, a changed content does not.
// Paths with "/log/" are left out, and the rest is sorted because a directory walk has no fixed
// order.
std::vector<std::string> FolderListing(const fs::path& root) {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.path().string().find("/log/") == std::string::npos) out.push_back(e.path().string());
    std::sort(out.begin(), out.end());
    return out;
}

TEST_F(ServiceTest, ARefusedCallerGetsAccessDeniedOnEverySlotAndNothingChanges) {
    // Gives the refused calls an existing definition that they could damage.
    AddSpec(u"App1", u"Spec1");
    const auto before = FolderListing(Folder(""));
    const _KWbkp_tErr err_before = engine_->m_tErr;
    verifier_.refuse = true;
    const auto results = CallEverySlot(br_, caller_.sid);
    // Slots 3 to 39 make 39 - 3 + 1 = 37 methods. Without this check a method dropped from the
    // list would go unnoticed.
    ASSERT_EQ(results.size(), 37u);
    for (const auto& [slot, hr] : results) EXPECT_EQ(hr, E_ACCESSDENIED) << "slot " << slot;
    EXPECT_EQ(FolderListing(Folder("")), before);
    EXPECT_EQ(engine_->m_tErr.type, err_before.type);
    EXPECT_EQ(engine_->m_tErr.code, err_before.code);
    // A refusal is told by its HRESULT alone and puts no description on the thread.
    EXPECT_EQ(TakeError(), "");
    // The count has run since SetUp, so AddSpec must not have reported an event either.
    EXPECT_EQ(g_events.load(), 0);
}

TEST_F(ServiceTest, OnlyTheDeletedUserSlotsAnswerNotImplemented) {
    const auto results = CallEverySlot(br_, caller_.sid);
    for (const auto& [slot, hr] : results) {
        // The other slots may succeed or fail here, since many of them name things that do not
        // exist. The test asks only that they do not answer E_NOTIMPL.
        const bool later = slot == 33 || slot == 34;
        if (later) {
            EXPECT_EQ(hr, E_NOTIMPL) << "slot " << slot;
        } else {
            EXPECT_NE(hr, E_NOTIMPL) << "slot " << slot;
        }
    }
    // Clears what the last failing slot left behind; the next test's SetUp on this thread expects
    // no error object.
    TakeError();
}

TEST_F(ServiceTest, AMethodBeforeInitFailsAndTouchesNothing) {
    // A second object is needed because the fixture has already called Init on br_. Both share one
    // context, so the refusal shows that Init counts for each object separately.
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
    // Even reading the last error needs Init first.
    EXPECT_EQ(fresh->GetLastError(caller_.sid, &err), E_FAIL);
    TakeError();
    EXPECT_EQ(fresh->Release(), 0u);
}

TEST_F(ServiceTest, InitTwiceRereadsTheFoldersAndScansDrives) {
    // The drive scan filled the table from the drive map.
    EXPECT_NE(engine_->m_dwBytesPerSector['C' - 'A'], 0u);
    EXPECT_EQ(engine_->m_dwBytesPerSector['Z' - 'A'], 0u);
    // Changed after the fixture's Init, so the new folder can reach the engine only if the second
    // Init reads the key again.
    ASSERT_TRUE(qx::reg::SetString(std::u16string(u"HKEY_LOCAL_MACHINE\\") + kBkConfigKey,
                                   u"DeviceDefinitions", u"D:\\other")
                    .ok());
    EXPECT_EQ(br_->Init(caller_.sid), S_OK);
    EXPECT_EQ(engine_->m_strDevices.ToUtf8(), "D:\\other");
    // Preset to 9 and 9, so both fields must be overwritten to pass. The values 3 and 5 are set
    // directly in the engine, which shows where GetLastError takes them from.
    _KWbkp_tErr err{9, 9};
    engine_->m_tErr = {3, 5};
    EXPECT_EQ(br_->GetLastError(caller_.sid, &err), S_OK);
    EXPECT_EQ(err.type, 3u);
    EXPECT_EQ(err.code, 5u);
}

TEST_F(ServiceTest, ConcurrentCallersEachReadTheirOwnFailure) {
    constexpr int kThreads = 4;
    constexpr int kCalls = 50;
    // The threads only count mismatches, and the one check follows once they have all ended. A
    // call can add two: one for its HRESULT and one for its text.
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // "t" is captured by value because the loop changes it while the threads run.
        threads.emplace_back([&, t] {
            const std::u16string name = u"Missing" + qx::text::FromUtf8(std::to_string(t));
            Bstr b(name.c_str());
            for (int i = 0; i < kCalls; ++i) {
                LONG n = 0;
                _tBackupDevice2* list = nullptr;
                if (br_->GetBackupDeviceEx(caller_.sid, b, &n, &list) != E_FAIL) ++wrong;
                const std::string e = TakeError();
                // All threads fail on the same object at once, yet thread 2 must read
                // "Missing2.dev" and no other name: the description belongs to the thread, not to
                // the object.
                if (e.find("Missing" + std::to_string(t) + ".dev") == std::string::npos) ++wrong;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
