#include "platform/base/fatal.h"

#include <unistd.h>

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

void FatalExit(int status) {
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
