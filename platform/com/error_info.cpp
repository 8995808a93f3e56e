#include <atomic>
#include <new>

#include "platform/com/com.h"

namespace {

BSTR Copy(BSTR s) {
    return s ? SysAllocStringLen(s, SysStringLen(s)) : nullptr;
}

// One error object: both interfaces on one object, as callers query one for the other.
class ErrorObject final : public ICreateErrorInfo, public IErrorInfo {
  public:
    ~ErrorObject() {
        SysFreeString(source_);
        SysFreeString(description_);
        SysFreeString(help_file_);
    }
    HRESULT QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        if (iid == IID_IUnknown || iid == IID_ICreateErrorInfo) {
            *out = static_cast<ICreateErrorInfo*>(this);
        } else if (iid == IID_IErrorInfo) {
            *out = static_cast<IErrorInfo*>(this);
        } else {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return refs_.fetch_add(1) + 1; }
    ULONG Release() override {
        const ULONG n = refs_.fetch_sub(1) - 1;
        if (n == 0) delete this;
        return n;
    }
    HRESULT SetGUID(REFIID guid) override {
        guid_ = guid;
        return S_OK;
    }
    HRESULT SetSource(const char16_t* s) override { return Set(&source_, s); }
    HRESULT SetDescription(const char16_t* s) override { return Set(&description_, s); }
    HRESULT SetHelpFile(const char16_t* s) override { return Set(&help_file_, s); }
    HRESULT SetHelpContext(std::uint32_t c) override {
        help_context_ = c;
        return S_OK;
    }
    HRESULT GetGUID(GUID* g) override {
        if (!g) return E_POINTER;
        *g = guid_;
        return S_OK;
    }
    HRESULT GetSource(BSTR* s) override { return Get(source_, s); }
    HRESULT GetDescription(BSTR* s) override { return Get(description_, s); }
    HRESULT GetHelpFile(BSTR* s) override { return Get(help_file_, s); }
    HRESULT GetHelpContext(std::uint32_t* c) override {
        if (!c) return E_POINTER;
        *c = help_context_;
        return S_OK;
    }

  private:
    static HRESULT Set(BSTR* field, const char16_t* s) {
        BSTR copy = SysAllocString(s);
        if (s && !copy) return E_OUTOFMEMORY;
        SysFreeString(*field);
        *field = copy;
        return S_OK;
    }
    static HRESULT Get(BSTR field, BSTR* out) {
        if (!out) return E_POINTER;
        *out = Copy(field);
        return field && !*out ? E_OUTOFMEMORY : S_OK;
    }

    std::atomic<ULONG> refs_{1};
    GUID guid_ = GUID_NULL;
    BSTR source_ = nullptr;
    BSTR description_ = nullptr;
    BSTR help_file_ = nullptr;
    std::uint32_t help_context_ = 0;
};

// The thread's error object; released when the thread ends.
struct ThreadError {
    IErrorInfo* info = nullptr;
    ~ThreadError() {
        if (info) info->Release();
    }
};
thread_local ThreadError t_error;

}  // namespace

HRESULT CreateErrorInfo(ICreateErrorInfo** out) {
    if (!out) return E_POINTER;
    *out = new (std::nothrow) ErrorObject;
    return *out ? S_OK : E_OUTOFMEMORY;
}

HRESULT SetErrorInfo(std::uint32_t, IErrorInfo* info) {
    if (info) info->AddRef();
    IErrorInfo* old = t_error.info;
    t_error.info = info;
    if (old) old->Release();
    return S_OK;
}

HRESULT GetErrorInfo(std::uint32_t, IErrorInfo** out) {
    if (!out) return E_POINTER;
    *out = t_error.info;
    t_error.info = nullptr;
    return *out ? S_OK : S_FALSE;
}
