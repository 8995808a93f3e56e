#include "platform/com/com_server.h"

#include <new>

namespace qx::com {

HRESULT ClassFactory::QueryInterface(REFIID iid, void** out) {
    if (!out) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IClassFactory) {
        *out = static_cast<IClassFactory*>(this);
        return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
}

HRESULT ClassFactory::CreateInstance(IUnknown* outer, REFIID iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (outer && !(iid == IID_IUnknown)) return E_INVALIDARG;
    return create_(outer, iid, out);
}

HRESULT ClassFactory::LockServer(int lock) {
    if (lock)
        lock_->Lock();
    else
        lock_->Unlock();
    return S_OK;
}

HRESULT NoConnectionPoint(REFIID, IConnectionPoint** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    return CONNECT_E_NOCONNECTION;
}

namespace {
class EmptyEnum final : public IEnumConnectionPoints {
  public:
    HRESULT QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        if (iid == IID_IUnknown || iid == IID_IEnumConnectionPoints) {
            *out = static_cast<IEnumConnectionPoints*>(this);
            AddRef();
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
    HRESULT Next(ULONG, IConnectionPoint** points, ULONG* fetched) override {
        if (fetched) *fetched = 0;
        if (points) *points = nullptr;
        return S_FALSE;
    }
    HRESULT Skip(ULONG count) override { return count == 0 ? S_OK : S_FALSE; }
    HRESULT Reset() override { return S_OK; }
    HRESULT Clone(IEnumConnectionPoints** out) override { return EnumNoConnectionPoints(out); }

  private:
    std::atomic<ULONG> refs_{1};
};
}  // namespace

HRESULT EnumNoConnectionPoints(IEnumConnectionPoints** out) {
    if (!out) return E_POINTER;
    *out = new (std::nothrow) EmptyEnum;
    return *out ? S_OK : E_OUTOFMEMORY;
}

}  // namespace qx::com
