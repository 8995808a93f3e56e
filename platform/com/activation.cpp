/*
 * Finds COM classes in the registry and creates their objects from libraries loaded into this
 * process. CLSIDFromProgID turns a name into a class id; CoCreateInstance asks CoGetClassObject
 * for the class factory, which reads the registered path, loads the library and calls its
 * DllGetClassObject. Loaded libraries are shared between threads in one map under a mutex. The
 * initialisation count is kept apart: activation does not test it.
 */
#include <dlfcn.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>

#include "platform/com/com.h"
#include "platform/text/text.h"
#include "platform/win/fs/library_path.h"
#include "platform/win/registry.h"

namespace {

// Named limits: the longest registered value read (library paths, CLSID texts).
constexpr std::size_t kMaxValueUnits = 4096;

std::atomic<int> g_init_count{0};

// The default value of HKEY_CLASSES_ROOT\<path>, or empty.
std::u16string DefaultValue(const std::u16string& path) {
    // A missing key, a value that is not text and a failed read, such as one too long for the
    // buffer, all give the empty text, which the callers treat as not registered.
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return {};
    std::u16string value(kMaxValueUnits + 1, u'\0');
    DWORD type = 0;
    DWORD bytes = static_cast<DWORD>(value.size() * 2);
    const LSTATUS rc =
        RegQueryValueExW(key, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(value.data()), &bytes);
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return {};
    // The size comes back in bytes and may count the closing 0: "ab" stored with it gives 6 bytes,
    // so 3 units, and the trim below leaves 2.
    value.resize(bytes / 2);
    while (!value.empty() && value.back() == u'\0') value.pop_back();
    return value;
}

using GetClassObjectFn = HRESULT (*)(REFCLSID, REFIID, void**);

// Loaded servers by registered path; never unloaded (their objects may live
// as long as the process).
std::mutex g_servers_mu;
std::map<std::u16string, void*> g_servers;

void* LoadServer(const std::u16string& path) {
    // Held during the load as well, so two threads that ask for the same path load it once.
    std::lock_guard<std::mutex> lock(g_servers_mu);
    if (auto it = g_servers.find(path); it != g_servers.end()) return it->second;
    void* module = nullptr;
    if (!path.empty() && path[0] == u'/') {
        // Registration on this system writes the library's own absolute path.
        module = dlopen(qx::text::ToUtf8(path).c_str(), RTLD_NOW | RTLD_LOCAL);
    } else {
        module = LoadLibraryFromPathW(path.c_str());
    }
    // A failed load is not remembered, so a later call tries the path again.
    if (module) g_servers[path] = module;
    return module;
}

}  // namespace

HRESULT CoInitializeEx(void*, std::uint32_t) {
    // fetch_add returns the count before the call: the first caller gets S_OK, later ones S_FALSE,
    // which is a success code too.
    return g_init_count.fetch_add(1) == 0 ? S_OK : S_FALSE;
}

void CoUninitialize() {
    g_init_count.fetch_sub(1);
}

HRESULT CLSIDFromProgID(const char16_t* progid, CLSID* out) {
    if (!progid || !out) return E_INVALIDARG;
    const std::u16string text = DefaultValue(std::u16string(progid) + u"\\CLSID");
    if (text.empty() || !qx::com::ParseGuid(text, out)) return CO_E_CLASSSTRING;
    return S_OK;
}

HRESULT CoGetClassObject(REFCLSID clsid, std::uint32_t context, void*, REFIID iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!(context & (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER))) return REGDB_E_CLASSNOTREG;
    const std::u16string path = DefaultValue(u"CLSID\\" + qx::com::GuidText(clsid) + u"\\InprocServer32");
    if (path.empty()) return REGDB_E_CLASSNOTREG;
    void* module = LoadServer(path);
    if (!module) return CO_E_DLLNOTFOUND;
    auto get = reinterpret_cast<GetClassObjectFn>(dlsym(module, "DllGetClassObject"));
    if (!get) return CO_E_ERRORINDLL;
    return get(clsid, iid, out);
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, std::uint32_t context, REFIID iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    // An aggregated object is reached through its outer object; only its inner
    // IUnknown may be handed out.
    if (outer && !(iid == IID_IUnknown)) return E_INVALIDARG;
    IClassFactory* factory = nullptr;
    HRESULT hr =
        CoGetClassObject(clsid, context, nullptr, IID_IClassFactory, reinterpret_cast<void**>(&factory));
    if (FAILED(hr)) return hr;
    hr = factory->CreateInstance(outer, iid, out);
    // The new object holds its own reference, so the factory is released whether or not the
    // creation worked.
    factory->Release();
    if (FAILED(hr)) *out = nullptr;
    return hr;
}
