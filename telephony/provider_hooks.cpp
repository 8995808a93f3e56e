/*
 * Keeps one process-wide provider pointer, null when none is set; the caller keeps ownership of
 * the object behind it.
 */
#include "telephony/provider_hooks.h"

#include <atomic>

namespace {

std::atomic<ProviderHooks*> g_hooks{nullptr};  // acquire/release: publishes the provider's object

}  // namespace

void KWtl_SetProviderHooks(ProviderHooks* hooks) {
    g_hooks.store(hooks, std::memory_order_release);
}

ProviderHooks* KWtl_GetProviderHooks() {
    return g_hooks.load(std::memory_order_acquire);
}
