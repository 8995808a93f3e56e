// The address module bound by name.
#include "directory/objectclass/custprof/address_module.h"

#include "platform/trace/qxldptrace.h"
#include "platform/win/library.h"

namespace {

// The name keeps its Windows form; the platform's loader finds libqxlocator.so from it.
constexpr char16_t kAddressModule[] = u"qxlocator.dll";

}  // namespace

CQXAddressModule::CQXAddressModule() {
    module_ = LoadLibraryW(kAddressModule);
    if (module_ == nullptr)
        tracer(2, 0, "CQXAddressModule: qxlocator not loaded (%lu)\n",
               static_cast<unsigned long>(GetLastError()));
}

// Runs also after an explicit Release, which left module_ null, so the module is freed only once.
CQXAddressModule::~CQXAddressModule() {
    Release();
}

// Function pointers handed out earlier must not be called after this, as their code may be
// unloaded. Clearing module_ turns a second call into a no-op and makes Loaded() false.
void CQXAddressModule::Release() {
    if (module_ != nullptr) FreeLibrary(static_cast<HMODULE>(module_));
    module_ = nullptr;
}

void* CQXAddressModule::Lookup(const char* name) {
    if (module_ == nullptr) return nullptr;
    FARPROC fn = GetProcAddress(static_cast<HMODULE>(module_), name);
    if (fn == nullptr) {
        tracer(2, 0, "CQXAddressModule: %s not found in qxlocator\n", name);
        // From here on a further Lookup stops at its null check, and this one returns the null fn.
        Release();
    }
    return reinterpret_cast<void*>(fn);
}

QXadd_CreateAddressListFn CQXAddressModule::CreateAddressList() {
    return reinterpret_cast<QXadd_CreateAddressListFn>(Lookup("QXadd_CreateAddressList"));
}

QXadd_AddAddressToListFn CQXAddressModule::AddAddressToList() {
    return reinterpret_cast<QXadd_AddAddressToListFn>(Lookup("QXadd_AddAddressToList"));
}

QXadd_DestroyAddressListFn CQXAddressModule::DestroyAddressList() {
    return reinterpret_cast<QXadd_DestroyAddressListFn>(Lookup("QXadd_DestroyAddressList"));
}
