/*
 * Binds two outside libraries by name at run time, so this code links without them. For the file
 * system library the constant records are copied first; only a complete set lets the handle be
 * kept and the calls bound. A call that fails to bind stays null and fails alone.
 */
#include "backup/outside/bk_osa_library.h"

#include <cstring>

namespace {
// Copies exported data, not a function: the address found is that of the variable itself, so the
// copy stays usable after the module is freed.
template <typename T>
bool CopyExport(HMODULE m, const char* name, T* out) {
    const void* p = reinterpret_cast<const void*>(GetProcAddress(m, name));
    if (!p) return false;
    std::memcpy(out, p, sizeof(T));
    return true;
}

template <typename Fn>
void Bind(HMODULE m, const char* name, Fn* out) {
    *out = reinterpret_cast<Fn>(GetProcAddress(m, name));
}
}  // namespace

void BKOsaLibrary::Load() {
    if (module_) return;
    HMODULE m = LoadLibraryW(u"kwosa.dll");
    if (!m) return;
    const bool all = CopyExport(m, "KWosa_NilFileHandle", &nil_file_handle) &&
                     CopyExport(m, "KWosa_NilFileFindHandle", &nil_find_handle) &&
                     CopyExport(m, "KWosa_NilFileFilter", &nil_filter) &&
                     CopyExport(m, "KWosa_NilClientID", &nil_client_id) &&
                     CopyExport(m, "KWosa_NilFileInfo", &nil_file_info) &&
                     CopyExport(m, "KWosa_NilCabHandle", &nil_cab_handle) &&
                     CopyExport(m, "KWosa_NilFID", &nil_fid);
    // The chain stops at the first missing record, so records copied before it stay in the object
    // although IsLoaded remains false.
    if (!all) {
        FreeLibrary(m);
        return;
    }
    module_ = m;
#define BK_KWOSA_BIND(name) Bind(m, "KWosa_" #name, &name##_);
    BK_KWOSA_SERVICE_CALLS(BK_KWOSA_BIND)
#undef BK_KWOSA_BIND
    Bind(m, "KWosa_init", &init_);
    Bind(m, "KWosa_finalize", &finalize_);
    GetProcAddress(m, "KWosa_DebugPrintf");  // looked up for the record, never called
}

void BKOsaLibrary::Unload() {
    if (module_) FreeLibrary(module_);
    module_ = nullptr;
// Pointers into a freed module would dangle. The copied records are kept.
#define BK_KWOSA_CLEAR(name) name##_ = nullptr;
    BK_KWOSA_SERVICE_CALLS(BK_KWOSA_CLEAR)
#undef BK_KWOSA_CLEAR
    init_ = finalize_ = nullptr;
}

BKDbLibrary::~BKDbLibrary() {
    if (module_) FreeLibrary(module_);
}

void BKDbLibrary::Load() {
    if (module_) return;
    module_ = LoadLibraryW(u"kwdbapi.dll");
    if (module_)
        get_login_ = reinterpret_cast<decltype(get_login_)>(GetProcAddress(module_, "KWdb_GetLogin"));
}

int BKDbLibrary::GetLogin(const char16_t* role, char16_t* user, char16_t* password) {
    return module_ && get_login_ ? static_cast<int>(get_login_(role, user, password)) : kBkMissingEntry;
}
