// qxdirlocal_dlopen LIBRARY: loads the in-process directory with dlopen (every
// symbol bound now), finds CQXDirLocal::Initialize and Shutdown by their
// mangled names, calls them and unloads the library. Prints "loaded" and exits
// 0, or says what failed and exits 1. For the end-to-end test.
#include <dlfcn.h>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: qxdirlocal_dlopen LIBRARY\n");
        return 2;
    }
    void* lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        std::fprintf(stderr, "dlopen: %s\n", dlerror());
        return 1;
    }
    using Fn = void (*)();
    auto init = reinterpret_cast<Fn>(dlsym(lib, "_ZN11CQXDirLocal10InitializeEv"));
    auto shutdown = reinterpret_cast<Fn>(dlsym(lib, "_ZN11CQXDirLocal8ShutdownEv"));
    // A hidden symbol of the library must not be found.
    void* hidden = dlsym(lib, "_Z17QXDirLocal_AddRefv");
    if (!init || !shutdown || hidden) {
        std::fprintf(stderr, "symbols: Initialize %p Shutdown %p hidden %p\n", reinterpret_cast<void*>(init),
                     reinterpret_cast<void*>(shutdown), hidden);
        return 1;
    }
    init();
    shutdown();
    if (dlclose(lib) != 0) {
        std::fprintf(stderr, "dlclose: %s\n", dlerror());
        return 1;
    }
    std::printf("loaded\n");
    return 0;
}
