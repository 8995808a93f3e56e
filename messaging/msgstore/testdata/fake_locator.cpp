// A stand-in address module for the tests of IsGRConfigured: the answer comes
// from QX_FAKE_GR ("1" configured, "fail" a failure of the module, anything
// else not configured). Built as libqxlocator.so in a test-only folder.
#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" __attribute__((visibility("default"))) std::uint32_t QXadd_IsGRConfigured(
    std::uint32_t* configured) {
    if (configured == nullptr) return 55503;
    const char* v = std::getenv("QX_FAKE_GR");
    if (v != nullptr && std::strcmp(v, "fail") == 0) return 55503;
    *configured = v != nullptr && std::strcmp(v, "1") == 0 ? 1 : 0;
    return 0;
}
