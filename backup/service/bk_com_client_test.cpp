// The service object as a client reaches it: registered by the library's own
// entry point, created by ProgID through the COM runtime.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "backup/engine/bk_back_app.h"
#include "backup/service/bk_com_interfaces.h"
#include "backup/service/bk_security.h"
#include "platform/com/com.h"
#include "platform/text/text.h"
#include "platform/win/registry.h"
#include "tests/support/temp_root.h"

namespace fs = std::filesystem;

namespace {

using qx::text::ToUtf8;

std::string TakeDescription() {
    IErrorInfo* info = nullptr;
    if (GetErrorInfo(0, &info) != S_OK) return "";
    BSTR d = nullptr;
    info->GetDescription(&d);
    std::string out = d ? ToUtf8(d) : "";
    SysFreeString(d);
    info->Release();
    return out;
}

std::optional<std::u16string> Hkcr(const std::u16string& key, const char16_t* name = u"") {
    return qx::reg::GetString(u"HKEY_CLASSES_ROOT\\" + key, name);
}

bool KeyExists(const std::u16string& key) {
    HKEY k = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return false;
    RegCloseKey(k);
    return true;
}

class ComClient : public ::testing::Test {
  protected:
    void SetUp() override {
        library_ = dlopen(QXVAULTSRV, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library_, nullptr) << dlerror();
        reg_ = reinterpret_cast<HRESULT (*)()>(dlsym(library_, "DllRegisterServer"));
        unreg_ = reinterpret_cast<HRESULT (*)()>(dlsym(library_, "DllUnregisterServer"));
        can_unload_ = reinterpret_cast<HRESULT (*)()>(dlsym(library_, "DllCanUnloadNow"));
        ASSERT_TRUE(reg_ && unreg_ && can_unload_ && dlsym(library_, "DllGetClassObject"));
        ASSERT_TRUE(qx::reg::SetMultiString(std::u16string(u"HKEY_LOCAL_MACHINE\\") + kBkConfigKey,
                                            kBkAllowListValue, {u"qxvaultctl"})
                        .ok());
        for (const char* d : {"Definitions", "Devices", "BackupLogs", "RestoreLogs", "Applications"})
            fs::create_directories(root_.path() / "Dravik" / "Data" / "Backup" / d);
        sid_ = {SysAllocString(u"ctx"), SysAllocString(u"uuid"), SysAllocString(u"QXVAULTCTL")};
    }
    void TearDown() override {
        SysFreeString(sid_.m_bstrContextID);
        SysFreeString(sid_.m_bstrUUID);
        SysFreeString(sid_.m_bstrAppId);
        // The library stays loaded: its engine lives as long as the process.
    }
    qx::testing::TempRoot root_;
    void* library_ = nullptr;
    HRESULT (*reg_)() = nullptr;
    HRESULT (*unreg_)() = nullptr;
    HRESULT (*can_unload_)() = nullptr;
    _SecurityID sid_{};
};

TEST_F(ComClient, RegistrationWritesTheClassKeysAndUnregistrationRemovesTheClassKeyButNotTheClsidRoot) {
    ASSERT_EQ(reg_(), S_OK);
    const std::u16string cls = u"CLSID\\{75BE62D3-AA49-41ec-8A9F-ED85570CBA0E}";
    EXPECT_EQ(Hkcr(u"Quorvane.BackupRestore2.1"), u"QXBackupRestore Class");
    EXPECT_EQ(Hkcr(u"Quorvane.BackupRestore2.1\\CLSID"), u"{75BE62D3-AA49-41ec-8A9F-ED85570CBA0E}");
    EXPECT_EQ(Hkcr(u"Quorvane.BackupRestore2"), u"QXBackupRestore2 Class");
    EXPECT_EQ(Hkcr(u"Quorvane.BackupRestore2\\CurVer"), u"Quorvane.BackupRestore2.1");
    EXPECT_EQ(Hkcr(cls), u"QXBackupRestore2 Class");
    EXPECT_EQ(Hkcr(cls + u"\\ProgID"), u"Quorvane.BackupRestore2.1");
    EXPECT_EQ(Hkcr(cls + u"\\VersionIndependentProgID"), u"Quorvane.BackupRestore2");
    EXPECT_EQ(Hkcr(cls + u"\\InprocServer32"), qx::text::FromUtf8(fs::canonical(QXVAULTSRV).string()));
    EXPECT_EQ(Hkcr(cls + u"\\InprocServer32", u"ThreadingModel"), u"Free");
    EXPECT_EQ(Hkcr(cls + u"\\TypeLib"), u"{3D8F38C3-0D04-11D5-B11F-00C04F50FCA7}");
    EXPECT_EQ(Hkcr(u"TypeLib\\{3D8F38C3-0D04-11D5-B11F-00C04F50FCA7}\\1.0"), u"qxvaultsrv 1.0 Type Library");
    // A stale entry under the class key goes on the next registration.
    ASSERT_TRUE(qx::reg::SetString(u"HKEY_CLASSES_ROOT\\" + cls + u"\\Stale", u"", u"x").ok());
    ASSERT_EQ(reg_(), S_OK);
    EXPECT_FALSE(KeyExists(cls + u"\\Stale"));

    // Another class under the shared root stays.
    ASSERT_TRUE(
        qx::reg::SetString(u"HKEY_CLASSES_ROOT\\CLSID\\{00000000-1111-2222-3333-444444444444}", u"", u"other")
            .ok());
    ASSERT_EQ(unreg_(), S_OK);
    EXPECT_TRUE(KeyExists(u"CLSID"));
    EXPECT_TRUE(KeyExists(u"CLSID\\{00000000-1111-2222-3333-444444444444}"));
    for (const std::u16string& k :
         {cls, cls + u"\\ProgID", cls + u"\\InprocServer32", std::u16string(u"Quorvane.BackupRestore2"),
          std::u16string(u"Quorvane.BackupRestore2.1"),
          std::u16string(u"TypeLib\\{3D8F38C3-0D04-11D5-B11F-00C04F50FCA7}")})
        EXPECT_FALSE(KeyExists(k)) << ToUtf8(k);
    CLSID clsid{};
    EXPECT_EQ(CLSIDFromProgID(u"Quorvane.BackupRestore2", &clsid), CO_E_CLASSSTRING);
    EXPECT_EQ(unreg_(), S_OK);  // twice is fine
}

TEST_F(ComClient, AClientCreatesTheObjectByProgIdAndSeesTheConventions) {
    ASSERT_EQ(reg_(), S_OK);
    CLSID clsid{};
    ASSERT_EQ(CLSIDFromProgID(u"Quorvane.BackupRestore2", &clsid), S_OK);
    EXPECT_TRUE(clsid == CLSID_BackupRestore);
    IQXBackupRestore3* br = nullptr;
    ASSERT_EQ(
        CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IQXBackupRestore3, reinterpret_cast<void**>(&br)),
        S_OK);
    EXPECT_EQ(can_unload_(), S_FALSE);
    void* p = nullptr;
    EXPECT_EQ(br->QueryInterface(IID_IQXBRNode, &p), E_NOINTERFACE);
    ISupportErrorInfo* sei = nullptr;
    ASSERT_EQ(br->QueryInterface(IID_ISupportErrorInfo, reinterpret_cast<void**>(&sei)), S_OK);
    EXPECT_EQ(sei->InterfaceSupportsErrorInfo(IID_IQXBackupRestore2), S_OK);
    EXPECT_EQ(sei->InterfaceSupportsErrorInfo(IID_IQXBackupRestoreExtA), S_FALSE);
    sei->Release();

    _SecurityID stranger = {sid_.m_bstrContextID, sid_.m_bstrUUID, nullptr};
    EXPECT_EQ(br->Init(stranger), E_ACCESSDENIED);
    _SecurityID no_context = {nullptr, sid_.m_bstrUUID, sid_.m_bstrAppId};
    EXPECT_EQ(br->Init(no_context), E_ACCESSDENIED);
    ASSERT_EQ(br->Init(sid_), S_OK);
    LONG n = 0;
    _tBackupDevice2* list = nullptr;
    EXPECT_EQ(br->GetBackupDeviceList(sid_, &n, &list), E_FAIL);
    EXPECT_EQ(TakeDescription(), "41809#There is no backup device file on the system.");
    _tBackupSpecification spec{};
    spec.tcBackupSpecificationName[0] = u'N';
    spec.nTypeFlag = 1;
    ASSERT_EQ(br->AddBackupSpecification(sid_, &spec), S_OK);
    EXPECT_TRUE(fs::exists(root_.path() / "Dravik" / "Data" / "Backup" / "Definitions" / "N.bsp"));
    EXPECT_EQ(br->Release(), 0u);
    EXPECT_EQ(can_unload_(), S_OK);
}

}  // namespace
