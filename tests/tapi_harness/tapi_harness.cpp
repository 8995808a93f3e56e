/*
 * Lets a program play the part of TAPI against a provider. Load fills a table of entry points with
 * dlsym, Linked takes a ready table, and the wrappers call through it, handing in the callbacks
 * defined here. Those are static functions with no context argument, so they find their harness
 * through the global g_live, which both factories claim and the destructor frees. Events and
 * completions go through Add, which stores them under mu_ and wakes the waits. The caller runs
 * Shutdown before destroying the harness, as the destructor only unloads the library.
 */
#include "tests/tapi_harness/tapi_harness.h"

#include <dlfcn.h>

#include <atomic>

namespace qx::tapi {
namespace {

std::atomic<TapiHarness*> g_live{nullptr};  // the harness that the callbacks record into

// Fn is deduced from the table field, so the symbol takes the type declared there; dlsym matches
// by name alone and checks no signature.
template <typename Fn>
bool Bind(void* handle, const char* name, Fn* out) {
    void* sym = ::dlsym(handle, name);
    *out = reinterpret_cast<Fn>(sym);
    return sym != nullptr;
}

}  // namespace

Result<std::unique_ptr<TapiHarness>> TapiHarness::Load(const std::string& library) {
    std::unique_ptr<TapiHarness> h(new TapiHarness());
    TapiHarness* expected = nullptr;
    // On Busy, h is destroyed with handle_ still null, and its destructor's compare-exchange finds
    // another harness in g_live, so the live one keeps its place.
    if (!g_live.compare_exchange_strong(expected, h.get())) return Status::Busy("a harness is alive already");
    // RTLD_NOW resolves undefined functions at once, so a library with an unresolved one fails
    // here with a message, not at a later call.
    h->handle_ = ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h->handle_) {
        const char* err = ::dlerror();
        g_live.store(nullptr);
        h.reset();
        return Status::IoError(err ? err : "dlopen failed");
    }
// The early return destroys h, which unloads the library and frees g_live, so a later Load can
// succeed.
#define QX_BIND(name)                                                       \
    if (!Bind(h->handle_, #name, &h->tspi_.name)) {                         \
        return Status::NotFound("the library lacks " + std::string(#name)); \
    }
    QX_BIND(TSPI_lineAnswer)
    QX_BIND(TSPI_lineClose)
    QX_BIND(TSPI_lineCloseCall)
    QX_BIND(TSPI_lineCompleteTransfer)
    QX_BIND(TSPI_lineDevSpecific)
    QX_BIND(TSPI_lineDial)
    QX_BIND(TSPI_lineDrop)
    QX_BIND(TSPI_lineGetAddressCaps)
    QX_BIND(TSPI_lineGetAddressID)
    QX_BIND(TSPI_lineGetCallAddressID)
    QX_BIND(TSPI_lineGetCallInfo)
    QX_BIND(TSPI_lineGetCallStatus)
    QX_BIND(TSPI_lineGetDevCaps)
    QX_BIND(TSPI_lineGetExtensionID)
    QX_BIND(TSPI_lineGetID)
    QX_BIND(TSPI_lineGetLineDevStatus)
    QX_BIND(TSPI_lineGetNumAddressIDs)
    QX_BIND(TSPI_lineMakeCall)
    QX_BIND(TSPI_lineNegotiateExtVersion)
    QX_BIND(TSPI_lineNegotiateTSPIVersion)
    QX_BIND(TSPI_lineOpen)
    QX_BIND(TSPI_lineSelectExtVersion)
    QX_BIND(TSPI_lineSetDefaultMediaDetection)
    QX_BIND(TSPI_lineSetLineDevStatus)
    QX_BIND(TSPI_lineSetStatusMessages)
    QX_BIND(TSPI_lineSetupTransfer)
    QX_BIND(TSPI_lineUnhold)
    QX_BIND(TSPI_providerConfig)
    QX_BIND(TSPI_providerInstall)
    QX_BIND(TSPI_providerRemove)
    QX_BIND(TUISPI_providerInstall)
    QX_BIND(TUISPI_providerRemove)
    QX_BIND(TSPI_providerEnumDevices)
    QX_BIND(TSPI_providerInit)
    QX_BIND(TSPI_providerShutdown)
    QX_BIND(TSPI_providerUIIdentify)
#undef QX_BIND
    return h;
}

Result<std::unique_ptr<TapiHarness>> TapiHarness::Linked(const Tspi& entry_points) {
    std::unique_ptr<TapiHarness> h(new TapiHarness());
    TapiHarness* expected = nullptr;
    if (!g_live.compare_exchange_strong(expected, h.get())) return Status::Busy("a harness is alive already");
    h->tspi_ = entry_points;
    return h;
}

// g_live is cleared after dlclose, so a callback made while the library unloads is still recorded.
TapiHarness::~TapiHarness() {
    if (handle_) ::dlclose(handle_);
    TapiHarness* self = this;
    g_live.compare_exchange_strong(self, nullptr);
}

LONG TapiHarness::Enumerate(DWORD provider_id, DWORD* lines) {
    DWORD phones = 0;
    return tspi_.TSPI_providerEnumDevices(provider_id, lines, &phones, nullptr, &OnLineEvent, nullptr);
}

LONG TapiHarness::Negotiate(DWORD device, DWORD low, DWORD high, DWORD* version) {
    return tspi_.TSPI_lineNegotiateTSPIVersion(device, low, high, version);
}

// Announces no phones (phone base 0, phone count 0) and drops the options that the provider writes
// back.
LONG TapiHarness::Init(DWORD provider_id, DWORD line_base, DWORD lines) {
    DWORD options = 0;
    return tspi_.TSPI_providerInit(kTAPI_VERSION_2_0, provider_id, line_base, 0, lines, 0, &OnCompletion,
                                   &options);
}

LONG TapiHarness::Open(DWORD device, HDRVLINE* line) {
    // The + 1 keeps device 0 from getting a null TAPI handle.
    auto* tapi_line = reinterpret_cast<HTAPILINE>(static_cast<std::uintptr_t>(device) + 1);
    return tspi_.TSPI_lineOpen(device, tapi_line, line, kTAPI_VERSION_2_0, &OnLineEvent);
}

LONG TapiHarness::Close(HDRVLINE line) {
    return tspi_.TSPI_lineClose(line);
}

LONG TapiHarness::Shutdown(DWORD provider_id) {
    return tspi_.TSPI_providerShutdown(kTAPI_VERSION_2_0, provider_id);
}

void TapiHarness::Add(Record r) {
    std::lock_guard lk(mu_);
    records_.push_back(r);
    cv_.notify_all();
}

void TapiHarness::OnLineEvent(HTAPILINE line, HTAPICALL call, DWORD msg, DWORD_PTR p1, DWORD_PTR p2,
                              DWORD_PTR p3) {
    if (TapiHarness* h = g_live.load()) {
        // TAPI answers a new call with its own handle for it.
        if (msg == LINE_NEWCALL && p2) {
            // Takes the current handle and moves the counter on by one: 0x1000 for this call,
            // 0x1001 for the next. A failed exchange reloads handle, so provider threads racing
            // here get different ones. 0 ends the loop at once and stays 0, so the refusal lasts
            // until SetNewCallHandle changes it.
            std::uintptr_t handle = h->next_call_.load();
            while (handle != 0 && !h->next_call_.compare_exchange_weak(handle, handle + 1)) {
            }
            *reinterpret_cast<HTAPICALL*>(p2) = reinterpret_cast<HTAPICALL>(handle);
        }
        Record r{Record::kLineEvent, std::this_thread::get_id()};
        r.line = line;
        r.call = call;
        r.msg = msg;
        r.param1 = p1;
        r.param2 = p2;
        r.param3 = p3;
        h->Add(r);
    }
}

void TapiHarness::OnCompletion(DRV_REQUESTID request, LONG result) {
    if (TapiHarness* h = g_live.load()) {
        Record r{Record::kCompletion, std::this_thread::get_id()};
        r.request = request;
        r.result = result;
        h->Add(r);
    }
}

std::vector<Record> TapiHarness::Records() {
    std::lock_guard lk(mu_);
    return records_;
}

bool TapiHarness::WaitFor(const std::function<bool(const std::vector<Record>&)>& pred,
                          std::chrono::milliseconds limit) {
    // wait_for tests pred before it sleeps, so a record that came earlier counts. pred runs with
    // mu_ held: calling Records() inside it would lock the same mutex twice.
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, std::min(limit, kMaxWait), [&] { return pred(records_); });
}

bool TapiHarness::WaitForCompletion(DRV_REQUESTID request, LONG* result, std::chrono::milliseconds limit) {
    return WaitFor(
        [&](const std::vector<Record>& rs) {
            // Scans from the oldest record, so for a reused request id the earliest completion
            // wins. On a timeout *result is left as it was.
            for (const auto& r : rs) {
                if (r.kind == Record::kCompletion && r.request == request) {
                    *result = r.result;
                    return true;
                }
            }
            return false;
        },
        limit);
}

}  // namespace qx::tapi
