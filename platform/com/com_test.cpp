#include "platform/com/com.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

#include "platform/com/com_server.h"
#include "platform/com/testdata/com_test_server.h"
#include "platform/text/text.h"
#include "platform/win/registry.h"
#include "tests/support/temp_root.h"

namespace {

using qx::testing::TempRoot;

void SetDefault(const std::u16string& path, const std::u16string& value) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                              nullptr),
              0);
    ASSERT_EQ(RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                             static_cast<DWORD>((value.size() + 1) * 2)),
              0);
    RegCloseKey(key);
}

std::u16string Description(IErrorInfo* info) {
    BSTR d = nullptr;
    EXPECT_EQ(info->GetDescription(&d), S_OK);
    std::u16string out = d ? std::u16string(d, SysStringLen(d)) : u"";
    SysFreeString(d);
    return out;
}

TEST(Bstr, HoldsALengthPrefixTheUnitsAndATerminator) {
    BSTR s = SysAllocStringLen(u"a\0b", 3);
    ASSERT_NE(s, nullptr);
    std::uint32_t prefix = 0;
    std::memcpy(&prefix, reinterpret_cast<std::uint8_t*>(s) - 4, 4);
    EXPECT_EQ(prefix, 6u);
    EXPECT_EQ(SysStringLen(s), 3u);
    EXPECT_EQ(SysStringByteLen(s), 6u);
    EXPECT_EQ(s[1], u'\0');
    EXPECT_EQ(s[3], u'\0');
    SysFreeString(s);

    EXPECT_EQ(SysAllocString(nullptr), nullptr);
    EXPECT_EQ(SysStringLen(nullptr), 0u);
    SysFreeString(nullptr);
    BSTR empty = SysAllocString(u"");
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(SysStringLen(empty), 0u);
    SysFreeString(empty);
    BSTR zeros = SysAllocStringLen(nullptr, 4);
    EXPECT_EQ(std::u16string(zeros, 4), std::u16string(4, u'\0'));
    SysFreeString(zeros);
}

TEST(TaskAllocator, FailsOnDemandAndCountsOutstandingBlocks) {
    const long before = qx::com::OutstandingTaskBlocksForTest();
    void* a = CoTaskMemAlloc(10);
    ASSERT_NE(a, nullptr);
    qx::com::FailTaskAllocForTest(2);
    void* b = CoTaskMemAlloc(10);
    EXPECT_NE(b, nullptr);
    EXPECT_EQ(CoTaskMemAlloc(10), nullptr);
    void* c = CoTaskMemAlloc(10);
    EXPECT_NE(c, nullptr);
    EXPECT_EQ(qx::com::OutstandingTaskBlocksForTest(), before + 3);
    CoTaskMemFree(a);
    CoTaskMemFree(b);
    CoTaskMemFree(c);
    CoTaskMemFree(nullptr);
    EXPECT_EQ(qx::com::OutstandingTaskBlocksForTest(), before);
}

TEST(Guid, TextRoundTripsAndBadTextIsRefused) {
    const GUID g = {0x75BE62D3, 0xAA49, 0x41EC, {0x8A, 0x9F, 0xED, 0x85, 0x57, 0x0C, 0xBA, 0x0E}};
    EXPECT_EQ(qx::com::GuidText(g), u"{75BE62D3-AA49-41EC-8A9F-ED85570CBA0E}");
    GUID back{};
    ASSERT_TRUE(qx::com::ParseGuid(u"{75BE62D3-AA49-41ec-8A9F-ED85570CBA0E}", &back));
    EXPECT_TRUE(back == g);
    for (const char16_t* bad :
         {u"", u"75BE62D3-AA49-41ec-8A9F-ED85570CBA0E", u"{75BE62D3-AA49-41ec-8A9F-ED85570CBA0}",
          u"{75BE62D3-AA49-41ec-8A9FXED85570CBA0E}", u"{75BE62D3-AA49-41eg-8A9F-ED85570CBA0E}"})
        EXPECT_FALSE(qx::com::ParseGuid(bad, &back)) << qx::text::ToUtf8(bad);
}

TEST(ErrorObjects, BelongToTheirThreadAndAreTakenOnce) {
    ICreateErrorInfo* create = nullptr;
    ASSERT_EQ(CreateErrorInfo(&create), S_OK);
    create->SetDescription(u"41809#gone");
    IErrorInfo* info = nullptr;
    ASSERT_EQ(create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info)), S_OK);
    ASSERT_EQ(SetErrorInfo(0, info), S_OK);
    info->Release();
    create->Release();

    HRESULT other_thread = S_OK;
    std::thread([&] {
        IErrorInfo* none = reinterpret_cast<IErrorInfo*>(1);
        other_thread = GetErrorInfo(0, &none);
        EXPECT_EQ(none, nullptr);
    }).join();
    EXPECT_EQ(other_thread, S_FALSE);

    IErrorInfo* got = nullptr;
    ASSERT_EQ(GetErrorInfo(0, &got), S_OK);
    EXPECT_EQ(Description(got), u"41809#gone");
    GUID g{};
    EXPECT_EQ(got->GetGUID(&g), S_OK);
    EXPECT_TRUE(g == GUID_NULL);
    BSTR source = reinterpret_cast<BSTR>(1);
    EXPECT_EQ(got->GetSource(&source), S_OK);
    EXPECT_EQ(source, nullptr);
    got->Release();
    EXPECT_EQ(GetErrorInfo(0, &got), S_FALSE);
}

class Activation : public ::testing::Test {
  protected:
    void SetUp() override {
        SetDefault(u"Test.Object.1\\CLSID", u"{5A1E0C01-1111-4222-8333-000000000001}");
        SetDefault(u"CLSID\\{5A1E0C01-1111-4222-8333-000000000001}\\InprocServer32",
                   qx::text::FromUtf8(COMTESTSRV));
        module_ = dlopen(COMTESTSRV, RTLD_NOW | RTLD_NOLOAD);
    }
    long LiveObjects() {
        void* m = dlopen(COMTESTSRV, RTLD_NOW | RTLD_NOLOAD);
        if (!m) return -1;
        auto fn = reinterpret_cast<long (*)()>(dlsym(m, "ComTestLiveObjects"));
        dlclose(m);
        return fn ? fn() : -1;
    }
    TempRoot root_;
    void* module_ = nullptr;
};

TEST_F(Activation, ProgIdLeadsToTheClassAndTheLibraryIsLoadedFromItsRegisteredPath) {
    CLSID clsid{};
    ASSERT_EQ(CLSIDFromProgID(u"test.object.1", &clsid), S_OK);
    EXPECT_TRUE(clsid == CLSID_ComTestObject);
    EXPECT_EQ(CLSIDFromProgID(u"Test.Missing", &clsid), CO_E_CLASSSTRING);

    IComTestValue* value = nullptr;
    ASSERT_EQ(
        CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IComTestValue, reinterpret_cast<void**>(&value)),
        S_OK);
    long v = 0;
    EXPECT_EQ(value->GetValue(&v), S_OK);
    EXPECT_EQ(v, 42);
    EXPECT_EQ(LiveObjects(), 1);
    IUnknown* unk = nullptr;
    EXPECT_EQ(value->QueryInterface(IID_IMarshal, reinterpret_cast<void**>(&unk)), E_NOINTERFACE);
    EXPECT_EQ(unk, nullptr);
    EXPECT_EQ(value->Release(), 0u);
    EXPECT_EQ(LiveObjects(), 0);
}

TEST_F(Activation, MissingClassesAndLibrariesGiveTheirCodes) {
    void* out = reinterpret_cast<void*>(1);
    const CLSID other = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
    EXPECT_EQ(CoCreateInstance(other, nullptr, CLSCTX_ALL, IID_IUnknown, &out), REGDB_E_CLASSNOTREG);
    EXPECT_EQ(out, nullptr);
    SetDefault(u"CLSID\\" + qx::com::GuidText(other) + u"\\InprocServer32", u"/nowhere/libnothing.so");
    EXPECT_EQ(CoCreateInstance(other, nullptr, CLSCTX_ALL, IID_IUnknown, &out), CO_E_DLLNOTFOUND);
    // The test library knows only its own class.
    SetDefault(u"CLSID\\" + qx::com::GuidText(other) + u"\\InprocServer32", qx::text::FromUtf8(COMTESTSRV));
    EXPECT_EQ(CoCreateInstance(other, nullptr, CLSCTX_ALL, IID_IUnknown, &out), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(CoCreateInstance(CLSID_ComTestObject, nullptr, CLSCTX_LOCAL_SERVER, IID_IUnknown, &out),
              REGDB_E_CLASSNOTREG);
}

// An outer object that aggregates the test object and counts its own references.
class Outer final : public IUnknown {
  public:
    HRESULT QueryInterface(REFIID iid, void** out) override {
        if (iid == IID_IUnknown) {
            *out = this;
            AddRef();
            return S_OK;
        }
        return inner->QueryInterface(iid, out);
    }
    ULONG AddRef() override { return ++refs; }
    ULONG Release() override { return --refs; }
    IUnknown* inner = nullptr;
    ULONG refs = 1;
};

TEST_F(Activation, AnAggregatedObjectHandsOutItsInnerUnknownAndCountsOnTheOuter) {
    Outer outer;
    void* out = nullptr;
    EXPECT_EQ(CoCreateInstance(CLSID_ComTestObject, &outer, CLSCTX_ALL, IID_IComTestValue, &out),
              E_INVALIDARG);
    EXPECT_EQ(out, nullptr);
    ASSERT_EQ(CoCreateInstance(CLSID_ComTestObject, &outer, CLSCTX_ALL, IID_IUnknown,
                               reinterpret_cast<void**>(&outer.inner)),
              S_OK);
    IComTestValue* value = nullptr;
    ASSERT_EQ(outer.QueryInterface(IID_IComTestValue, reinterpret_cast<void**>(&value)), S_OK);
    EXPECT_EQ(outer.refs, 2u);  // the interface counts on the outer object
    IUnknown* back = nullptr;
    ASSERT_EQ(value->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&back)), S_OK);
    EXPECT_EQ(back, &outer);
    back->Release();
    value->Release();
    EXPECT_EQ(outer.refs, 1u);
    EXPECT_EQ(LiveObjects(), 1);
    EXPECT_EQ(outer.inner->Release(), 0u);
    EXPECT_EQ(LiveObjects(), 0);
}

TEST(FreeThreadedMarshaler, AnswersIMarshalDoesNothingAndDelegatesTheRest) {
    Outer outer;
    IUnknown* ftm = nullptr;
    EXPECT_EQ(CoCreateFreeThreadedMarshaler(nullptr, &ftm), E_INVALIDARG);
    ASSERT_EQ(CoCreateFreeThreadedMarshaler(&outer, &ftm), S_OK);
    outer.inner = ftm;
    IMarshal* marshal = nullptr;
    ASSERT_EQ(ftm->QueryInterface(IID_IMarshal, reinterpret_cast<void**>(&marshal)), S_OK);
    EXPECT_EQ(outer.refs, 2u);
    CLSID c{};
    EXPECT_EQ(marshal->GetUnmarshalClass(IID_IUnknown, nullptr, 0, nullptr, 0, &c), E_NOTIMPL);
    EXPECT_EQ(marshal->UnmarshalInterface(nullptr, IID_IUnknown, nullptr), E_NOTIMPL);
    IUnknown* back = nullptr;
    ASSERT_EQ(marshal->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&back)), S_OK);
    EXPECT_EQ(back, &outer);
    back->Release();
    marshal->Release();
    EXPECT_EQ(outer.refs, 1u);
    EXPECT_EQ(ftm->Release(), 0u);
}

TEST(ConnectionPoints, AnEmptyContainerFindsNoneAndListsNone) {
    IConnectionPoint* cp = reinterpret_cast<IConnectionPoint*>(1);
    EXPECT_EQ(qx::com::NoConnectionPoint(IID_IUnknown, &cp), CONNECT_E_NOCONNECTION);
    EXPECT_EQ(cp, nullptr);
    IEnumConnectionPoints* e = nullptr;
    ASSERT_EQ(qx::com::EnumNoConnectionPoints(&e), S_OK);
    ULONG fetched = 7;
    IConnectionPoint* next = nullptr;
    EXPECT_EQ(e->Next(1, &next, &fetched), S_FALSE);
    EXPECT_EQ(fetched, 0u);
    IEnumConnectionPoints* clone = nullptr;
    ASSERT_EQ(e->Clone(&clone), S_OK);
    EXPECT_EQ(clone->Release(), 0u);
    EXPECT_EQ(e->Release(), 0u);
}

}  // namespace
