#include "backup/outside/bk_osa_library.h"

#include <cstring>

namespace {
template <typename T>
bool CopyExport(HMODULE m, const char* name, T* out, std::size_t bytes) {
    const void* p = reinterpret_cast<const void*>(GetProcAddress(m, name));
    if (!p) return false;
    std::memcpy(out, p, bytes);
    return true;
}
}  // namespace

void BKOsaLibrary::Load() {
    if (module_) return;
    HMODULE m = LoadLibraryW(u"kwosa.dll");
    if (!m) return;
    const bool all = CopyExport(m, "KWosa_NilFileHandle", &nil_file_handle, sizeof nil_file_handle) &&
                     CopyExport(m, "KWosa_NilFileFindHandle", &nil_find_handle, sizeof nil_find_handle) &&
                     CopyExport(m, "KWosa_NilFileFilter", nil_filter, sizeof nil_filter) &&
                     CopyExport(m, "KWosa_NilClientID", nil_client_id, sizeof nil_client_id) &&
                     CopyExport(m, "KWosa_NilFileInfo", nil_file_info, sizeof nil_file_info) &&
                     CopyExport(m, "KWosa_NilCabHandle", &nil_cab_handle, sizeof nil_cab_handle) &&
                     CopyExport(m, "KWosa_NilFID", nil_fid, sizeof nil_fid);
    if (!all) {
        FreeLibrary(m);
        return;
    }
    module_ = m;
#define BK_KWOSA_BIND(name, params, args) \
    name##_ = reinterpret_cast<decltype(name##_)>(GetProcAddress(m, "KWosa_" #name));
    BK_KWOSA_CALLS(BK_KWOSA_BIND)
#undef BK_KWOSA_BIND
    finalize_ = reinterpret_cast<decltype(finalize_)>(GetProcAddress(m, "KWosa_finalize"));
    split_ = reinterpret_cast<decltype(split_)>(GetProcAddress(m, "KWosa_FileSplitFID"));
    GetProcAddress(m, "KWosa_DebugPrintf");  // looked up for the record, never called
}

void BKOsaLibrary::Unload() {
    if (module_) FreeLibrary(module_);
    module_ = nullptr;
#define BK_KWOSA_CLEAR(name, params, args) name##_ = nullptr;
    BK_KWOSA_CALLS(BK_KWOSA_CLEAR)
#undef BK_KWOSA_CLEAR
    finalize_ = nullptr;
    split_ = nullptr;
}

#define BK_KWOSA_DEFINE(name, params, args)                         \
    int BKOsaLibrary::name params {                                 \
        return module_ && name##_ ? name##_ args : kBkMissingEntry; \
    }
BK_KWOSA_CALLS(BK_KWOSA_DEFINE)
#undef BK_KWOSA_DEFINE

int BKOsaLibrary::Finalize() {
    return module_ && init_ && finalize_ ? finalize_() : kBkMissingEntry;
}

void BKOsaLibrary::FileSplitFID(u32 a, u32 b, u32 c, u32 d, u32 e, u32 f, u32 g, u32 h, u32 i, u32 j,
                                int* out) {
    if (module_ && split_) {
        split_(a, b, c, d, e, f, g, h, i, j, out);
    } else if (out) {
        *out = 0;
    }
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
    return module_ && get_login_ ? get_login_(role, user, password) : kBkMissingEntry;
}
