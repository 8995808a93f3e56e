// The fixture of the service object's tests: a fresh root with a drive map,
// the engine's folders, an engine of the test's own, a verifier that refuses
// on demand and pinned host facts.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <algorithm>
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

namespace qx::backup::service::testing {

using qx::text::FromUtf8;
using qx::text::ToUtf8;

// A record's text field as UTF-8.
inline std::string Field(const char16_t* f) {
    // Reads up to the first null, so the field must be terminated.
    return ToUtf8(std::u16string(f));
}

// Binary mode keeps every byte as stored, so a test can compare records as well as text.
inline std::string Slurp(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}
// Missing parent folders are made first, and an existing file is replaced. The stream is a
// temporary, so it is closed before Spit returns and the next statement can read the file.
inline void Spit(const fs::path& p, const std::string& s) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << s;
}

// The thread's error description, taken ("" when there is none).
inline std::string TakeError() {
    // GetErrorInfo hands over the thread's error object and clears it, so a second call in a row
    // returns "". It must run on the thread that made the failing call.
    IErrorInfo* info = nullptr;
    if (GetErrorInfo(0, &info) != S_OK) return "";
    BSTR d = nullptr;
    info->GetDescription(&d);
    // The length comes from the BSTR itself, so a null inside the text would not cut it short.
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

// Admits everybody until a test sets "refuse", so the other tests need no allow-list in the
// registry.
class RefusingVerifier final : public BKSecurityVerifier {
  public:
    bool Verify(const _SecurityID&) override { return !refuse; }
    bool refuse = false;
};

// Answers with whatever the test has put in its fields. The output is filled even when the error
// code is not 0, so a test that sets an error also decides what the caller finds in the output.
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

// The context is given the address of a plain function, which can hold no state, so the current
// test's engine is reached through this global. SetUp sets it and TearDown clears it.
inline BKBackApp* g_engine = nullptr;
inline BKBackApp* TestEngine() {
    return g_engine;
}

// Counts the events the engine reports instead of letting them reach a real event log. SetUp sets
// it back to 0 for each test.
inline std::atomic<int> g_events{0};
inline unsigned long CountEvent(unsigned long, const KWflt_EventRecord*, unsigned long, unsigned long,
                                unsigned long, unsigned long, unsigned long, const KWflt_Parm*) {
    ++g_events;
    return 0;
}

inline _tBackupDevice2 Device(const char16_t* name, std::uint32_t type, const char16_t* path,
                              const char16_t* user = u"", const char16_t* password = u"") {
    // Zeroed first, so the fields that are not parameters are 0 in every test record.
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
    // The key, the drive map and the folders must exist before Init, which reads the folder
    // settings and scans the drives.
    void SetUp() override {
        ASSERT_EQ(qx::backup::CreateBackupKey(), 0);
        Spit(root_.path() / "etc" / "drives.conf",
             "drive C drive_c fixed System\ndrive D . fixed Data\ndrive E drive_e fixed E\n"
             "drive G drive_g fixed G\ndrive H drive_h removable Stick\ndrive R drive_r cdrom Disc\n"
             "drive N drive_n remote Net\nwindows C:\\WINNT\nsystem C:\\WINNT\\system32\ntemp C:\\TEMP\n");
        // Drive D is mapped to "." and needs no folder of its own; drive_n is not created.
        for (const char* d : {"drive_c", "drive_e", "drive_g", "drive_h", "drive_r"})
            fs::create_directories(root_.path() / d);
        for (const char* d : {"Definitions", "Devices", "BackupLogs", "RestoreLogs", "Applications"})
            fs::create_directories(Folder(d));
        engine_ = std::make_unique<BKBackApp>();
        // Installed before anything uses the engine, so no event escapes the count.
        engine_->Messages().SetReportEventForTest(&CountEvent);
        g_engine = engine_.get();
        g_events = 0;
        // The context points at members of the fixture, so the object must be gone before they
        // are. TearDown sees to that.
        context_.engine = &TestEngine;
        context_.verifier = &verifier_;
        context_.host = &host_;
        context_.lock = &lock_;
        // The reference handed out here is the only one the fixture holds, and TearDown gives it
        // back.
        ASSERT_EQ(CQXBackupRestore::Create(context_, nullptr, IID_IQXBackupRestore3,
                                           reinterpret_cast<void**>(&br_)),
                  S_OK);
        ASSERT_EQ(br_->Init(caller_.sid), S_OK);
        // Init must leave no error object on the thread, or the first TakeError of a test could
        // return a text its own call did not set.
        GetErrorInfo(0, &stale_);  // none expected
        ASSERT_EQ(stale_, nullptr);
    }
    void TearDown() override {
        // br_ is still null when an assertion ended SetUp early. Otherwise the count must drop to
        // 0, so a test that forgets to release an interface fails here.
        if (br_) {
            EXPECT_EQ(br_->Release(), 0u);
        }
        EXPECT_EQ(lock_.Count(), 0);
        // Only after the object is released, because the object reaches the engine through
        // TestEngine.
        engine_.reset();
        g_engine = nullptr;
    }
    fs::path Folder(const char* name) const { return root_.path() / "Dravik" / "Data" / "Backup" / name; }
    // Valid only because br_ came from CQXBackupRestore::Create; static_cast checks nothing at run
    // time.
    CQXBackupRestore* Impl() {
        return static_cast<CQXBackupRestore*>(static_cast<IQXBackupRestoreExt*>(br_));
    }

    // Adds a device through the object; returns its HRESULT and takes the error.
    HRESULT AddDevice(const _tBackupDevice2& d, std::string* error = nullptr) {
        // The method takes a pointer to non-const, so it gets a copy and the test's record stays
        // as it was.
        _tBackupDevice2 copy = d;
        const HRESULT hr = br_->AddBackupDevice(caller_.sid, &copy);
        // Taken even when the caller does not ask for it, so that no old description stays on the
        // thread.
        const std::string e = TakeError();
        if (error) *error = e;
        return hr;
    }
    // Type 1 is a backup, 0 a restore. A failed assertion leaves only this helper: the test goes
    // on, marked as failed.
    void AddSpec(const char16_t* app, const char16_t* name, std::int32_t type = 1) {
        _tBackupSpecification r{};
        BKCopyField(r.tcBackupApplicationID, app);
        BKCopyField(r.tcBackupSpecificationName, name);
        BKCopyField(r.BackupApplicationVersion.tcFullVersion, u"2.02a");
        r.nTypeFlag = type;
        ASSERT_EQ(br_->AddBackupSpecification(caller_.sid, &r), S_OK) << TakeError();
    }
    // Every application added here names the same library, so tests tell them apart by id and
    // name.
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

    // Members are destroyed in reverse order, so the root comes last, after the engine and the
    // other members that may work in it.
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

}  // namespace qx::backup::service::testing
