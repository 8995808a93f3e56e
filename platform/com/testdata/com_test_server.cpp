// A tiny in-process server for the runtime's tests: one class that may be
// aggregated, with one interface, and a count of live objects.
#include <atomic>
#include <new>

#include "platform/com/com_server.h"
#include "platform/com/testdata/com_test_server.h"

namespace {

qx::com::ModuleLock g_lock;

class TestObject final : public IComTestValue {
  public:
    explicit TestObject(IUnknown* outer) : inner_(this), outer_(outer ? outer : &inner_) { g_lock.Lock(); }
    ~TestObject() { g_lock.Unlock(); }
    HRESULT QueryInterface(REFIID iid, void** out) override { return outer_->QueryInterface(iid, out); }
    ULONG AddRef() override { return outer_->AddRef(); }
    ULONG Release() override { return outer_->Release(); }
    HRESULT GetValue(long* out) override {
        *out = 42;
        return S_OK;
    }
    IUnknown* Inner() { return &inner_; }

  private:
    // The non-delegating IUnknown: the object's own count and interface map.
    class NonDelegating final : public IUnknown {
      public:
        explicit NonDelegating(TestObject* self) : self_(self) {}
        HRESULT QueryInterface(REFIID iid, void** out) override {
            if (!out) return E_POINTER;
            if (iid == IID_IUnknown) {
                *out = static_cast<IUnknown*>(this);
            } else if (iid == IID_IComTestValue) {
                *out = static_cast<IComTestValue*>(self_);
            } else {
                *out = nullptr;
                return E_NOINTERFACE;
            }
            static_cast<IUnknown*>(*out)->AddRef();
            return S_OK;
        }
        ULONG AddRef() override { return refs_.fetch_add(1) + 1; }
        ULONG Release() override {
            const ULONG n = refs_.fetch_sub(1) - 1;
            if (n == 0) delete self_;
            return n;
        }

      private:
        TestObject* self_;
        std::atomic<ULONG> refs_{0};
    };
    NonDelegating inner_;
    IUnknown* outer_;
};

HRESULT Create(IUnknown* outer, REFIID iid, void** out) {
    auto* obj = new (std::nothrow) TestObject(outer);
    if (!obj) return E_OUTOFMEMORY;
    obj->Inner()->AddRef();
    const HRESULT hr = obj->Inner()->QueryInterface(iid, out);
    obj->Inner()->Release();
    return hr;
}

qx::com::ClassFactory g_factory(&g_lock, &Create);

}  // namespace

extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid,
                                                                            void** out) {
    if (!(clsid == CLSID_ComTestObject)) return CLASS_E_CLASSNOTAVAILABLE;
    return g_factory.QueryInterface(iid, out);
}

extern "C" __attribute__((visibility("default"))) HRESULT DllCanUnloadNow() {
    return g_lock.CanUnloadNow();
}

extern "C" __attribute__((visibility("default"))) long ComTestLiveObjects() {
    return g_lock.Count();
}
