// BKOsaLibrary: the multimedia file system library bound at run time by name
// ("kwosa.dll": the file cabinet service, libkwosa.so). Every wrapper returns
// 41841 while the library or its entry is missing, and otherwise the library's
// own result unchanged. Load takes the seven constant records the callers
// initialise their handles with; a library without any of them is not used at
// all. Every call keeps the signature the service declares (kwosa_file.h).
//
// BKDbLibrary: the database API library ("kwdbapi.dll") and its KWdb_GetLogin.
//
// Thread-safety: one job or one method call owns an object.
#pragma once

#include <cstdint>
#include <utility>

#include "platform/mmfs/kwosa_file.h"
#include "platform/win/library.h"

// Engine code for a missing outside entry point.
inline constexpr int kBkMissingEntry = 41841;

// The calls the file cabinet service declares.
// clang-format off
#define BK_KWOSA_SERVICE_CALLS(X) \
    X(FileOpen) \
    X(FileClose) \
    X(FileCreate) \
    X(FileRemove) \
    X(FileGetInfo) \
    X(FileSplitFID) \
    X(FileEncodeFID) \
    X(FileCabinetOpen) \
    X(FileCabinetCreate) \
    X(FileCabinetClose) \
    X(FileAdd) \
    X(FileCabinetFilter) \
    X(FileFindClose) \
    X(FileCabinetGetInfo) \
    X(FileVolumeGetList) \
    X(FileVolumeGetInfo) \
    X(FileNTtoMMFS) \
    X(FileMMFStoNT) \
    X(SysVSBackup) \
    X(SysVSPatchBackup) \
    X(FileVolumeGetPath)
// clang-format on

class BKOsaLibrary {
  public:
    using u16 = std::uint16_t;
    using u32 = std::uint32_t;
    BKOsaLibrary() = default;
    ~BKOsaLibrary() { Unload(); }
    BKOsaLibrary(const BKOsaLibrary&) = delete;
    BKOsaLibrary& operator=(const BKOsaLibrary&) = delete;

    void Load();
    void Unload();
    bool IsLoaded() const { return module_ != nullptr; }

#define BK_KWOSA_WRAPPER(name)                          \
    template <typename... A>                            \
    int name(A&&... args) {                             \
        return Call(name##_, std::forward<A>(args)...); \
    }
    BK_KWOSA_SERVICE_CALLS(BK_KWOSA_WRAPPER)
#undef BK_KWOSA_WRAPPER

    int Init() {
        return Call(init_);
    }
    // "KWosa_finalize": also 41841 when "KWosa_init" is missing.
    int Finalize() {
        return init_ ? Call(finalize_) : kBkMissingEntry;
    }

    // The constant records as the library exported them.
    KWosa_tFileHandle nil_file_handle{};
    KWosa_tFindHandle nil_find_handle{};
    KWosa_tFileFilter nil_filter{};
    KWosa_tClientID nil_client_id{};
    KWosa_tFileInfo nil_file_info{};
    KWosa_tCabHandle nil_cab_handle{};
    KWosa_tFID nil_fid{};

  private:
    template <typename Fn, typename... A>
    int Call(Fn fn, A&&... args) {
        return module_ && fn ? fn(std::forward<A>(args)...) : kBkMissingEntry;
    }

    HMODULE module_ = nullptr;
#define BK_KWOSA_ENTRY(name) decltype(&::KWosa_##name) name##_ = nullptr;
    BK_KWOSA_SERVICE_CALLS(BK_KWOSA_ENTRY)
#undef BK_KWOSA_ENTRY
    decltype(&::KWosa_init) init_ = nullptr;
    decltype(&::KWosa_finalize) finalize_ = nullptr;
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
    DWORD (*get_login_)(const char16_t*, char16_t*, char16_t*) = nullptr;
};
