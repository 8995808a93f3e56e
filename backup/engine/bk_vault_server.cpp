#include "backup/engine/bk_vault_server.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "backup/engine/bk_back_app.h"
#include "platform/flt/kwflt.h"

namespace {

// The engine is made on the first call rather than by this file's static
// initialiser: the platform layers it starts on are other files' globals,
// whose initialisers may not have run yet when this one would.
struct EngineOfTheProcess {
    std::once_flag once;
    BKBackApp* engine = nullptr;
    unsigned stop_wait_ms = kBkStopWaitMs;
    ~EngineOfTheProcess() { Stop(); }
    void Stop() {
        if (!engine) return;
        BKBackApp* e = engine;
        engine = nullptr;
        if (e->StopWorker(stop_wait_ms)) {
            delete e;
            return;
        }
        engine = e;
        engine->Messages().Trace(
            0x001, 1, "",
            "qxvaultsrv unload: the worker thread has not ended in %u ms; the library stays "
            "loaded.",
            stop_wait_ms);
        std::fprintf(stderr, "qxvaultsrv: the backup worker has not ended; the library stays loaded\n");
        Dl_info info{};
        if (dladdr(reinterpret_cast<void*>(&QXVault_Engine), &info) && info.dli_fname)
            dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
        // The engine is left alive on purpose: its worker still uses it.
        engine = nullptr;
    }
};

EngineOfTheProcess g_process;

}  // namespace

BKBackApp* QXVault_Engine() {
    std::call_once(g_process.once, [] {
        g_process.engine = new BKBackApp;
        // Registered after the engine's events exist, so it runs before the
        // handle layer they live in goes away: the worker can still be woken
        // and stopped (this object's own destructor would come too late).
        std::atexit([] { g_process.Stop(); });
    });
    return g_process.engine;
}

void QXVault_SetStopWaitForTest(unsigned ms) {
    g_process.stop_wait_ms = ms;
}
