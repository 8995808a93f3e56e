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

namespace {
// An object of this copy of the loader: it lies in the program or in the shared
// library that linked the loader in, whichever calls it.
const char g_anchor = 0;

std::string ProgramLibraryFolder() {
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return "lib";
    return (exe.parent_path().parent_path() / "lib").string();
}

// The folder of the shared library that holds this code; "" when it is the
// program itself (or the loader cannot tell).
std::string OwnLibraryFolder() {
    Dl_info info{};
    if (dladdr(&g_anchor, &info) == 0 || !info.dli_fname || !*info.dli_fname) return {};
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::canonical(info.dli_fname, ec);
    if (ec) return {};
    const std::filesystem::path exe = std::filesystem::canonical("/proc/self/exe", ec);
    if (!ec && exe == self) return {};
    return self.parent_path().string();
}
}  // namespace

std::string qx::win::LibraryFolder() {
    if (const char* dir = std::getenv("QX_LIB_DIR"); dir && *dir) return dir;
    // A library loaded into a foreign program (a TAPI host, python3 with ctypes)
    // finds its companions beside itself, not beside that program.
    std::string own = OwnLibraryFolder();
    return own.empty() ? ProgramLibraryFolder() : own;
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
    const std::string folder = qx::win::LibraryFolder();
    // A freed library stays mapped: what it handed out (callbacks, records,
    // allocations behind its globals) must outlive the last FreeLibrary.
    HMODULE module = dlopen((folder + "/" + file).c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    // A library that was copied away from its companions still finds them in
    // the program's library folder.
    const char* env = std::getenv("QX_LIB_DIR");
    if (!module && !(env && *env)) {
        const std::string program = ProgramLibraryFolder();
        if (program != folder)
            module = dlopen((program + "/" + file).c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    }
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
