// The stand-in for the telephony service: loads a provider library by name
// (dlopen), binds its TSPI entry points, drives them in the service's order
// (enumerate, negotiate, init, open, requests, close, shutdown), and records
// every LINEEVENT and ASYNC_COMPLETION that the provider sends, with the
// thread that sent it, for bounded waits.
//
// Thread-safety: the test thread drives; the provider's threads call back into
// the record under its lock. One harness per process at a time (the callbacks
// TAPI hands in are plain functions). Ownership: the harness owns the library
// handle and closes it when destroyed.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/status.h"
#include "telephony/provider/tspi.h"

namespace qx::tapi {

// Named limit: how long a wait for a record may take at most.
inline constexpr std::chrono::milliseconds kMaxWait{10000};

struct Record {
    enum Kind { kLineEvent, kCompletion } kind;
    std::thread::id thread;
    HTAPILINE line = nullptr;  // LINEEVENT
    HTAPICALL call = nullptr;
    DWORD msg = 0;
    DWORD_PTR param1 = 0, param2 = 0, param3 = 0;
    DRV_REQUESTID request = 0;  // ASYNC_COMPLETION
    LONG result = 0;
};

// The provider's entry points, bound by name.
struct Tspi {
#define QX_TSPI_FN(name) decltype(&::name) name = nullptr
    QX_TSPI_FN(TSPI_lineAnswer);
    QX_TSPI_FN(TSPI_lineClose);
    QX_TSPI_FN(TSPI_lineCloseCall);
    QX_TSPI_FN(TSPI_lineCompleteTransfer);
    QX_TSPI_FN(TSPI_lineDevSpecific);
    QX_TSPI_FN(TSPI_lineDial);
    QX_TSPI_FN(TSPI_lineDrop);
    QX_TSPI_FN(TSPI_lineGetAddressCaps);
    QX_TSPI_FN(TSPI_lineGetAddressID);
    QX_TSPI_FN(TSPI_lineGetCallAddressID);
    QX_TSPI_FN(TSPI_lineGetCallInfo);
    QX_TSPI_FN(TSPI_lineGetCallStatus);
    QX_TSPI_FN(TSPI_lineGetDevCaps);
    QX_TSPI_FN(TSPI_lineGetExtensionID);
    QX_TSPI_FN(TSPI_lineGetID);
    QX_TSPI_FN(TSPI_lineGetLineDevStatus);
    QX_TSPI_FN(TSPI_lineGetNumAddressIDs);
    QX_TSPI_FN(TSPI_lineMakeCall);
    QX_TSPI_FN(TSPI_lineNegotiateExtVersion);
    QX_TSPI_FN(TSPI_lineNegotiateTSPIVersion);
    QX_TSPI_FN(TSPI_lineOpen);
    QX_TSPI_FN(TSPI_lineSelectExtVersion);
    QX_TSPI_FN(TSPI_lineSetDefaultMediaDetection);
    QX_TSPI_FN(TSPI_lineSetLineDevStatus);
    QX_TSPI_FN(TSPI_lineSetStatusMessages);
    QX_TSPI_FN(TSPI_lineSetupTransfer);
    QX_TSPI_FN(TSPI_lineUnhold);
    QX_TSPI_FN(TSPI_providerConfig);
    QX_TSPI_FN(TSPI_providerInstall);
    QX_TSPI_FN(TSPI_providerRemove);
    QX_TSPI_FN(TUISPI_providerInstall);
    QX_TSPI_FN(TUISPI_providerRemove);
    QX_TSPI_FN(TSPI_providerEnumDevices);
    QX_TSPI_FN(TSPI_providerInit);
    QX_TSPI_FN(TSPI_providerShutdown);
    QX_TSPI_FN(TSPI_providerUIIdentify);
#undef QX_TSPI_FN
};

class TapiHarness {
  public:
    // Loads "library" (a path) and binds all 36 entry points. On error:
    // IoError with dlerror's text, NotFound naming a missing entry point,
    // Busy when another harness is alive.
    static Result<std::unique_ptr<TapiHarness>> Load(const std::string& library);
    // Drives the entry points of a provider linked into the test program
    // (no library is loaded). On error: Busy when another harness is alive.
    static Result<std::unique_ptr<TapiHarness>> Linked(const Tspi& entry_points);
    ~TapiHarness();
    TapiHarness(const TapiHarness&) = delete;
    TapiHarness& operator=(const TapiHarness&) = delete;

    const Tspi& tspi() const { return tspi_; }

    // TAPI's calls with its own callbacks. Each returns the entry point's result.
    LONG Enumerate(DWORD provider_id, DWORD* lines);
    LONG Negotiate(DWORD device, DWORD low, DWORD high, DWORD* version);
    LONG Init(DWORD provider_id, DWORD line_base, DWORD lines);
    // Opens "device"; OUT: "*line" the provider's line handle. The line's events
    // come back with TAPI line handle "device" + 1.
    LONG Open(DWORD device, HDRVLINE* line);
    LONG Close(HDRVLINE line);
    LONG Shutdown(DWORD provider_id);

    // The handle TAPI writes back for the next LINE_NEWCALL; each later call
    // gets one more. 0: TAPI refuses new calls. The first is 0x1000.
    void SetNewCallHandle(std::uintptr_t handle) { next_call_.store(handle); }

    // Everything recorded so far, in arrival order.
    std::vector<Record> Records();
    // Waits (at most "limit", capped at kMaxWait) until "pred" holds over the records.
    bool WaitFor(const std::function<bool(const std::vector<Record>&)>& pred,
                 std::chrono::milliseconds limit = kMaxWait);
    // Waits for the completion of "request"; OUT: its result.
    bool WaitForCompletion(DRV_REQUESTID request, LONG* result, std::chrono::milliseconds limit = kMaxWait);

  private:
    TapiHarness() = default;
    static void OnLineEvent(HTAPILINE line, HTAPICALL call, DWORD msg, DWORD_PTR p1, DWORD_PTR p2,
                            DWORD_PTR p3);
    static void OnCompletion(DRV_REQUESTID request, LONG result);
    void Add(Record r);

    void* handle_ = nullptr;
    Tspi tspi_;
    std::atomic<std::uintptr_t> next_call_{0x1000};
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<Record> records_;  // guarded by mu_
};

}  // namespace qx::tapi
