// Ends the GR worker thread of a loaded address module (libqxlocator.so), for
// test fixtures that change or remove QX_ROOT: the worker reads the root (the
// registry, the event log) on its own time, and its first read runs after the
// question that started it, so a fixture that unsets QX_ROOT while it runs ends
// the process ("QX_ROOT is not set"), and a setenv beside its getenv is
// undefined. A later GR question answers from what was read, without a worker.
// Header-only; nothing when no address module is loaded.
#pragma once

#include <dlfcn.h>

#include <cstdint>

namespace qx::testing {

inline void StopAddressModuleWorker() {
    void* module = ::dlopen("libqxlocator.so", RTLD_LAZY | RTLD_NOLOAD);
    if (module == nullptr) return;
    using ClearFn = std::uint32_t (*)();
    if (auto clear = reinterpret_cast<ClearFn>(::dlsym(module, "QXadd_ClearGRConfigInfo"))) clear();
    ::dlclose(module);
}

}  // namespace qx::testing
