#include "platform/base/fatal.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(leak_sanitizer)
#define QX_LEAK_CHECKED 1
#endif
#endif
#if !defined(QX_LEAK_CHECKED) && (defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_LEAK__))
#define QX_LEAK_CHECKED 1
#endif
#ifdef QX_LEAK_CHECKED
#include <sanitizer/lsan_interface.h>
#endif

namespace qx {

namespace {

// Lock-free, so that FatalExit never waits on a thread that registers.
std::atomic<FatalExitHook> g_hooks[kMaxFatalExitHooks];
// Set by the first FatalExit: a hook that itself ends fatally ends at once.
std::atomic<bool> g_exiting{false};

}  // namespace

bool AddFatalExitHook(FatalExitHook hook) {
    if (!hook) return false;
    for (auto& slot : g_hooks) {
        FatalExitHook expected = nullptr;
        if (slot.compare_exchange_strong(expected, hook, std::memory_order_acq_rel)) return true;
        if (expected == hook) return true;
    }
    return false;
}

void FatalExit(int status) {
    if (!g_exiting.exchange(true, std::memory_order_acq_rel)) {
        for (std::size_t i = kMaxFatalExitHooks; i-- > 0;) {
            if (FatalExitHook hook = g_hooks[i].load(std::memory_order_acquire)) hook();
        }
    }
    std::fflush(nullptr);
    ::_exit(status);
}

void LeakCheckBeforeQuickExit() {
#ifdef QX_LEAK_CHECKED
    std::fflush(nullptr);
    __lsan_do_leak_check();
#endif
}

}  // namespace qx
