#include "messaging/msgstore/gr_config.h"

#include <mutex>
#include <string>

#include "messaging/msgstore/qxmsg_status.h"
#include "messaging/msgstore/report_fault.h"
#include "platform/win/library.h"

namespace {

constexpr char16_t kAddressModule[] = u"qxlocator.dll";
constexpr char kEntryPoint[] = "QXadd_IsGRConfigured";

// Where and what went wrong, with a code: reported as operation, step and status.
struct GenericError {
    const char* where;
    const char* what;
    std::int32_t code;
};

class CQXAddressDll {
  public:
    // Throws GenericError when the module does not load or lacks the entry point.
    CQXAddressDll() {
        module_ = LoadLibraryW(kAddressModule);
        if (module_ == nullptr)
            throw GenericError{"CHMODULE::CHMODULE()", "LoadLibrary()",
                               static_cast<std::int32_t>(GetLastError())};
        entry_ = reinterpret_cast<QXadd_IsGRConfiguredFn>(GetProcAddress(module_, kEntryPoint));
        if (entry_ == nullptr) {
            auto err = static_cast<std::int32_t>(GetLastError());
            FreeLibrary(module_);
            throw GenericError{"CQXAddressDll::CQXAddressDll()", "GetProcAddress(QXadd_IsGRConfigured)", err};
        }
    }
    ~CQXAddressDll() { FreeLibrary(module_); }
    CQXAddressDll(const CQXAddressDll&) = delete;
    CQXAddressDll& operator=(const CQXAddressDll&) = delete;

    void IsGRConfigured(int* configured) const {
        std::uint32_t answer = 0;
        std::uint32_t rc = entry_(&answer);
        if (rc != 0)
            throw GenericError{"CQXAddressDll::IsGRConfigured()", "QXadd_IsGRConfigured()",
                               static_cast<std::int32_t>(rc)};
        *configured = answer != 0 ? 1 : 0;
    }

  private:
    HMODULE module_ = nullptr;
    QXadd_IsGRConfiguredFn entry_ = nullptr;
};

std::mutex g_load_mu;
CQXAddressDll* g_address_dll = nullptr;  // guarded by g_load_mu while made; kept until the process ends

}  // namespace

std::int32_t IsGRConfigured(int* configured) {
    try {
        CQXAddressDll* dll = nullptr;
        {
            std::lock_guard<std::mutex> lock(g_load_mu);
            if (g_address_dll == nullptr) g_address_dll = new CQXAddressDll();
            dll = g_address_dll;
        }
        dll->IsGRConfigured(configured);
        return QXmsg_eOK;
    } catch (const GenericError& e) {
        qx::msgstore::ReportFault(e.where, e.what, e.code, nullptr);
        return QXmsg_eFAILED;
    }
}

namespace qx::msgstore::testing {

void ForgetAddressModule() {
    std::lock_guard<std::mutex> lock(g_load_mu);
    delete g_address_dll;
    g_address_dll = nullptr;
}

}  // namespace qx::msgstore::testing
