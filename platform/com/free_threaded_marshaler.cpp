#include <atomic>
#include <new>

#include "platform/com/com.h"

namespace {

// The inner object: its own IUnknown counts the outer object's hold on it;
// IMarshal is reached through the outer object, whose count it shares.
class FreeThreadedMarshaler final : public IUnknown {
  public:
    explicit FreeThreadedMarshaler(IUnknown* outer) : marshal_(outer) {}
    HRESULT QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        if (iid == IID_IUnknown) {
            *out = static_cast<IUnknown*>(this);
            AddRef();
            return S_OK;
        }
        if (iid == IID_IMarshal) {
            *out = static_cast<IMarshal*>(&marshal_);
            marshal_.AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return refs_.fetch_add(1) + 1; }
    ULONG Release() override {
        const ULONG n = refs_.fetch_sub(1) - 1;
        if (n == 0) delete this;
        return n;
    }

  private:
    class Marshal final : public IMarshal {
      public:
        explicit Marshal(IUnknown* outer) : outer_(outer) {}
        HRESULT QueryInterface(REFIID iid, void** out) override { return outer_->QueryInterface(iid, out); }
        ULONG AddRef() override { return outer_->AddRef(); }
        ULONG Release() override { return outer_->Release(); }
        HRESULT GetUnmarshalClass(REFIID, void*, std::uint32_t, void*, std::uint32_t, CLSID*) override {
            return E_NOTIMPL;
        }
        HRESULT GetMarshalSizeMax(REFIID, void*, std::uint32_t, void*, std::uint32_t,
                                  std::uint32_t*) override {
            return E_NOTIMPL;
        }
        HRESULT MarshalInterface(void*, REFIID, void*, std::uint32_t, void*, std::uint32_t) override {
            return E_NOTIMPL;
        }
        HRESULT UnmarshalInterface(void*, REFIID, void**) override { return E_NOTIMPL; }
        HRESULT ReleaseMarshalData(void*) override { return E_NOTIMPL; }
        HRESULT DisconnectObject(std::uint32_t) override { return E_NOTIMPL; }

      private:
        IUnknown* outer_;
    };

    std::atomic<ULONG> refs_{1};
    Marshal marshal_;
};

}  // namespace

HRESULT CoCreateFreeThreadedMarshaler(IUnknown* outer, IUnknown** inner) {
    if (!inner) return E_POINTER;
    *inner = nullptr;
    if (!outer) return E_INVALIDARG;
    *inner = new (std::nothrow) FreeThreadedMarshaler(outer);
    return *inner ? S_OK : E_OUTOFMEMORY;
}
