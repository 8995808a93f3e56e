// A shared library that loads another by name, for library_folder_test.py: it
// stands for a provider loaded into a foreign program.
#include <string>

#include "platform/win/library.h"

extern "C" __attribute__((visibility("default"))) int qx_probe_load(const char* name) {
    HMODULE m = LoadLibraryA(name);
    if (!m) return static_cast<int>(GetLastError());
    FreeLibrary(m);
    return 0;
}

extern "C" __attribute__((visibility("default"))) const char* qx_probe_folder() {
    static thread_local std::string folder;
    folder = qx::win::LibraryFolder();
    return folder.c_str();
}
