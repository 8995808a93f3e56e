#include "platform/win/library.h"

#include <dlfcn.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>

#include "platform/text/text.h"

namespace {
constexpr DWORD kErrorModNotFound = 126;
constexpr DWORD kErrorProcNotFound = 127;
}  // namespace

std::string qx::win::LibraryFolder() {
    if (const char* dir = std::getenv("QX_LIB_DIR"); dir && *dir) return dir;
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return "lib";
    return (exe.parent_path().parent_path() / "lib").string();
}

bool qx::win::IsPlainLibraryName(std::string_view name) {
    if (name.empty() || name[0] == '.') return false;
    for (char c : name)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.')) return false;
    return true;
}

std::string qx::win::LibraryFileName(std::string_view name) {
    if (!IsPlainLibraryName(name)) return {};
    std::string base(name);
    if (base.size() > 4 && qx::text::EqualsNoCase(std::string_view(base).substr(base.size() - 4), ".dll"))
        base.resize(base.size() - 4);
    return "lib" + base + ".so";
}

HMODULE LoadLibraryA(const char* name) {
    const std::string file = qx::win::LibraryFileName(name ? name : "");
    if (file.empty()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const std::string path = qx::win::LibraryFolder() + "/" + file;
    // A freed library stays mapped: what it handed out (callbacks, records,
    // allocations behind its globals) must outlive the last FreeLibrary.
    HMODULE module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (!module) SetLastError(kErrorModNotFound);
    return module;
}

HMODULE LoadLibraryW(const char16_t* name) {
    if (!name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return LoadLibraryA(qx::text::ToUtf8(name).c_str());
}

FARPROC GetProcAddress(HMODULE module, const char* name) {
    void* p = module && name ? dlsym(module, name) : nullptr;
    if (!p) SetLastError(kErrorProcNotFound);
    return reinterpret_cast<FARPROC>(p);
}

BOOL FreeLibrary(HMODULE module) {
    if (!module || dlclose(module) != 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}
