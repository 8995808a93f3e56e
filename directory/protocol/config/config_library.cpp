#include "directory/protocol/config/config_library.h"

#include <dlfcn.h>
#include <strings.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "directory/protocol/config/qxldapconf.h"
#include "directory/protocol/config/server_state.h"
#include "directory/shareddata/qxldpshareddata.h"
#include "platform/text/text.h"
#include "platform/trace/qxldptrace.h"
#include "platform/win/library.h"
#include "platform/win/registry.h"

namespace {

constexpr const char kDefaultLibraryName[] = "QXLDAPCONF";
constexpr const char16_t kServerKey[] = u"HKEY_LOCAL_MACHINE\\SOFTWARE\\DRAVIK\\KTRZ\\QXDIRSRV";
constexpr const char16_t kConfigDllValue[] = u"ConfigDll";
constexpr std::size_t kMaxConfigDllChars = 260;  // longer registry values are not a library name
constexpr int kFolderBytes = 260;

std::mutex g_name_mu;
std::string g_kept_name;   // guarded by g_name_mu
bool g_name_read = false;  // guarded by g_name_mu: the registry answered (set or not)

std::string LibraryName() {
    std::lock_guard<std::mutex> lock(g_name_mu);
    if (!g_name_read) {
        auto value = qx::reg::ReadString(kServerKey, kConfigDllValue);
        // A store that cannot be read names no library: the load fails (and the
        // next call reads again) rather than load the default in its place.
        if (qx::reg::IsStoreError(value.status())) {
            tracer(1, 0, "configuration library name cannot be read: %s\n",
                   value.status().ToString().c_str());
            return std::string();
        }
        if (value.ok() && !value->empty() && value->size() <= kMaxConfigDllChars)
            g_kept_name = qx::text::ToUtf8(*value);
        g_name_read = true;
    }
    return g_kept_name.empty() ? kDefaultLibraryName : g_kept_name;
}

char* CopyText(const char* s) {
    std::size_t n = std::strlen(s) + 1;
    char* copy = static_cast<char*>(std::malloc(n));
    if (copy) std::memcpy(copy, s, n);
    return copy;
}

class Library {
  public:
    explicit Library(const std::string& path) {
        if (!path.empty()) handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    }
    ~Library() {
        if (handle_) dlclose(handle_);
    }
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;
    bool loaded() const { return handle_ != nullptr; }
    template <typename Fn>
    Fn Find(const char* name) const {
        return reinterpret_cast<Fn>(dlsym(handle_, name));
    }

  private:
    void* handle_ = nullptr;
};

// Applies the flags of "data" to "state" and hands the suffix on once.
void ApplyInternetData(const SdInternetData& data, SdServerState* state) {
    for (int i = 0; i < kSdStateFlagCount; ++i) {
        std::int32_t flag = static_cast<std::int32_t>(data.flags[i]);
        std::atomic<std::int32_t>* word = srv_state_flag(state, i);
        if (flag != *word) {
            state->changed[i] = 1;
            *word = flag;
        }
    }
    // The record comes from another library: read no further than its end.
    std::size_t n = qx::text::LengthBounded(data.suffix, kSdInternetSuffixChars);
    std::string suffix = qx::text::ToUtf8(std::u16string_view(data.suffix, n));
    // The suffix is set once per system; an empty one would block the real one.
    if (!suffix.empty() && !IsLdapSuffixInitialized()) SetLdapSuffix(suffix.c_str());
}

}  // namespace

std::string srv_ConfigDllPath() {
    std::string name = LibraryName();
    if (name.size() > 4 && strcasecmp(name.c_str() + name.size() - 4, ".dll") == 0)
        name.resize(name.size() - 4);
    // A registry value names a library, never a path: anything else could load
    // code from anywhere.
    if (!qx::win::IsPlainLibraryName(name)) return std::string();
    return qx::win::LibraryFolder() + "/lib" + name + ".so";
}

void srv_ResetConfigDllName() {
    std::lock_guard<std::mutex> lock(g_name_mu);
    g_kept_name.clear();
    g_name_read = false;
}

int srv_LoadConfigDll(char* folder, SdServerState* state, char** error) {
    Library lib(srv_ConfigDllPath());
    if (!lib.loaded()) {
        if (error) *error = CopyText("cannot load the LDAP Config library");
        return 1;
    }
    int result = 1;
    bool have_folder = true;
    if (folder) {
        have_folder = false;
        if (auto get_folder = lib.Find<QXLDAPC_GetConfigFilesLocationFn>("QXLDAPC_iGetConfigFilesLocation")) {
            char16_t wide[kQxldapcFolderChars] = {};
            result = get_folder(wide);
            if (result == 0) {
                wide[kQxldapcFolderChars - 1] = u'\0';  // never trust the library to terminate
                result = srv_WideToNarrow(wide, folder, kFolderBytes);
                have_folder = result == 0;
            }
        }
    }
    if (have_folder) {
        result = 1;
        if (auto read_data = lib.Find<QXLDAPC_ReadInternetDataFn>("QXLDAPC_iReadInternetData")) {
            SdInternetData data;
            std::memset(&data, 0, sizeof data);
            result = read_data(&data, 0);
            if (result == 0) ApplyInternetData(data, state);
        }
    }
    if (result != 0 && error) {
        const char* text = nullptr;
        if (auto error_string = lib.Find<QXLDAPC_ErrorStringFn>("QXLDAPC_cszErrorString"))
            text = error_string(result);
        *error = CopyText(text ? text : "unknown error");
    }
    return result;
}

char* srv_GetLdapSuffix(char** suffix) {
    if (!suffix || *suffix) return nullptr;
    return GetLdapSuffix(suffix);
}
