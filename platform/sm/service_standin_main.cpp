// A stand-in service for the service database's tests: it takes the control
// socket and lock of "QXStandIn" (or of the name given as its one argument, or
// in QX_STANDIN_SERVICE), reports running, and on the stop code lingers a
// moment in stop pending before it ends.
//
// SECURITY: talks only to its own control socket under run/ of QX_ROOT.
// LIMITS: ends by itself after 60 seconds, so a lost test leaves nothing behind.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "platform/sm/kwsm.h"
#include "platform/text/text.h"

namespace {

std::atomic<bool> g_stop{false};  // relaxed: a flag polled by the main thread
KWsm_tStatusHandle g_status = nullptr;

void Handler(unsigned long code) {
    if (code == 1) {
        KWsm_SetServiceStatus(g_status, SERVICE_STOP_PENDING, 0, 0, 1, 2000);
        g_stop.store(true, std::memory_order_relaxed);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const char* env = argc > 1 ? argv[1] : std::getenv("QX_STANDIN_SERVICE");
    const std::u16string name = qx::text::FromUtf8(env != nullptr ? env : "QXStandIn");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // a visible start pending
    if (KWsm_RegisterServiceCtrlHandler(name.c_str(), Handler, &g_status) != 0) return 1;
    KWsm_SetServiceStatus(g_status, SERVICE_RUNNING, 0, 0, 0, 0);
    for (int i = 0; i < 600 && !g_stop.load(std::memory_order_relaxed); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    KWsm_SetServiceStatus(g_status, SERVICE_STOPPED, 0, 0, 0, 0);
    KWsm_CloseServiceCtrlHandler();
    return 0;
}
