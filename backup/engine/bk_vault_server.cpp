#include "backup/engine/bk_vault_server.h"

#include <dlfcn.h>

#include <cstdio>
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
    ~EngineOfTheProcess() {
        if (!engine) return;
        if (engine->StopWorker(stop_wait_ms)) {
            delete engine;
            return;
        }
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
    }
};

EngineOfTheProcess g_process;

}  // namespace

BKBackApp* QXVault_Engine() {
    std::call_once(g_process.once, [] { g_process.engine = new BKBackApp; });
    return g_process.engine;
}

void QXVault_SetStopWaitForTest(unsigned ms) {
    g_process.stop_wait_ms = ms;
}
