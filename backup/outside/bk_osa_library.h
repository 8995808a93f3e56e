// BKOsaLibrary: the multimedia file system library bound at run time by name
// ("kwosa.dll"). Every wrapper returns 41841 while the library or its entry
// is missing, and otherwise the library's own result unchanged. Load takes the
// seven constant records the callers initialise their handles with; a library
// without any of them is not used at all.
//
// BKDbLibrary: the database API library ("kwdbapi.dll") and its KWdb_GetLogin.
//
// Thread-safety: one job or one method call owns an object.
#pragma once

#include <cstdint>

#include "platform/kwosa/kwosa_calls.h"
#include "platform/win/library.h"

// Engine code for a missing outside entry point.
inline constexpr int kBkMissingEntry = 41841;

class BKOsaLibrary {
  public:
    BKOsaLibrary() = default;
    ~BKOsaLibrary() { Unload(); }
    BKOsaLibrary(const BKOsaLibrary&) = delete;
    BKOsaLibrary& operator=(const BKOsaLibrary&) = delete;

    void Load();
    void Unload();
    bool IsLoaded() const { return module_ != nullptr; }

#define BK_KWOSA_WRAPPER(name, params, args) int name params;
    BK_KWOSA_CALLS(BK_KWOSA_WRAPPER)
#undef BK_KWOSA_WRAPPER
    int Init() {
        return init();
    }
    // "KWosa_finalize": also 41841 when "KWosa_init" is missing.
    int Finalize();
    // Returns nothing; *out is 0 while the entry is missing.
    void FileSplitFID BK_KWOSA_SPLIT_PARAMS;

    // The constant records as the library exported them.
    u32 nil_file_handle = 0;
    u32 nil_find_handle = 0;
    u32 nil_filter[kKWosaFilterWords] = {};
    u32 nil_client_id[kKWosaClientIdWords] = {};
    u32 nil_file_info[kKWosaFileInfoWords] = {};
    u32 nil_cab_handle = 0;
    u32 nil_fid[kKWosaFidWords] = {};

  private:
    HMODULE module_ = nullptr;
#define BK_KWOSA_ENTRY(name, params, args) int(*name##_) params = nullptr;
    BK_KWOSA_CALLS(BK_KWOSA_ENTRY)
#undef BK_KWOSA_ENTRY
    int (*finalize_)() = nullptr;
    void(*split_) BK_KWOSA_SPLIT_PARAMS = nullptr;
};

// The database account of "role" ("operator"), read by the database API.
// Three buffers of 260 characters: the role in, the user id and password out.
class BKDbLibrary {
  public:
    static constexpr int kFieldChars = 260;
    BKDbLibrary() = default;
    ~BKDbLibrary();
    BKDbLibrary(const BKDbLibrary&) = delete;
    BKDbLibrary& operator=(const BKDbLibrary&) = delete;
    void Load();
    // Returns 41841 while the library or its entry is missing, else its result
    // (0: the account was read).
    int GetLogin(const char16_t* role, char16_t* user, char16_t* password);

  private:
    HMODULE module_ = nullptr;
    int (*get_login_)(const char16_t*, char16_t*, char16_t*) = nullptr;
};
