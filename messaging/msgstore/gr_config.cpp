#include "messaging/msgstore/gr_config.h"

#include <atomic>
#include <string>

#include "messaging/msgstore/qxmsg_status.h"
#include "messaging/msgstore/report_fault.h"
#include "platform/win/library.h"
#include "platform/win/wrappers.h"

namespace {

constexpr char16_t kAddressModule[] = u"qxlocator.dll";
constexpr char kEntryPoint[] = "QXadd_IsGRConfigured";

// Where and what went wrong, with a code: reported as operation, step and status.
struct GenericError {
    const char* where;
    const char* what;
    std::int32_t code;
};

// Owns one loaded module.
class CHMODULE {
  public:
    // Throws GenericError for a null name or a module that does not load.
    explicit CHMODULE(const char16_t* name) {
        if (name == nullptr) throw GenericError{"CHMODULE::CHMODULE()", "DllName == 0", 0};
        module_ = LoadLibraryW(name);
        if (module_ == nullptr)
            throw GenericError{"CHMODULE::CHMODULE()", "LoadLibrary()",
                               static_cast<std::int32_t>(GetLastError())};
    }
    ~CHMODULE() { FreeLibrary(module_); }
    CHMODULE(const CHMODULE&) = delete;
    CHMODULE& operator=(const CHMODULE&) = delete;
    HMODULE get() const { return module_; }

  private:
    HMODULE module_ = nullptr;
};

class CQXAddressDll {
  public:
    // Throws GenericError when the module does not load or lacks the entry
    // point (the module is then unloaded again).
    CQXAddressDll() : module_(kAddressModule) {
        entry_ = reinterpret_cast<QXadd_IsGRConfiguredFn>(GetProcAddress(module_.get(), kEntryPoint));
        if (entry_ == nullptr)
            throw GenericError{"CQXAddressDll::CQXAddressDll()", "GetProcAddress(QXadd_IsGRConfigured)",
                               static_cast<std::int32_t>(GetLastError())};
    }
    CQXAddressDll(const CQXAddressDll&) = delete;
    CQXAddressDll& operator=(const CQXAddressDll&) = delete;

    // "configured" goes to the module as given: the module refuses a null out place.
    void IsGRConfigured(int* configured) const {
        std::uint32_t answer = 0;
        std::uint32_t rc = entry_(configured != nullptr ? &answer : nullptr);
        if (rc != 0)
            throw GenericError{"CQXAddressDll::IsGRConfigured()", "QXadd_IsGRConfigured()",
                               static_cast<std::int32_t>(rc)};
        *configured = answer != 0 ? 1 : 0;
    }

  private:
    CHMODULE module_;
    QXadd_IsGRConfiguredFn entry_ = nullptr;
};

// Written only under the machine-wide mutex; read without it once set, and
// kept until the process ends.
std::atomic<CQXAddressDll*> g_address_dll{nullptr};

const CQXAddressDll* LoadedModule(bool always_lock) {
    if (!always_lock) {
        if (CQXAddressDll* dll = g_address_dll.load(std::memory_order_acquire)) return dll;
    }
    Wrappers::CreateAndWaitMutex lock(qx::msgstore::kAddressModuleMutex, INFINITE);
    CQXAddressDll* dll = g_address_dll.load(std::memory_order_acquire);
    if (dll == nullptr) {
        dll = new CQXAddressDll();
        g_address_dll.store(dll, std::memory_order_release);
    }
    return dll;
}

std::int32_t Ask(int* configured, bool always_lock) {
    try {
        LoadedModule(always_lock)->IsGRConfigured(configured);
        return QXmsg_eOK;
    } catch (const GenericError& e) {
        qx::msgstore::ReportFault(e.where, e.what, e.code, nullptr);
    } catch (const Wrappers::GenericError&) {
        qx::msgstore::ReportFault("CreateAndWaitMutex", "Internal exception", QXmsg_eFAILED, nullptr);
    }
    return QXmsg_eFAILED;
}

}  // namespace

std::int32_t IsGRConfigured(int* configured) {
    return Ask(configured, false);
}

namespace qx::msgstore::testing {

void ForgetAddressModule() {
    Wrappers::CreateAndWaitMutex lock(kAddressModuleMutex, INFINITE);
    delete g_address_dll.exchange(nullptr, std::memory_order_acq_rel);
}

std::int32_t IsGRConfiguredLocked(int* configured) {
    return Ask(configured, true);
}

}  // namespace qx::msgstore::testing
