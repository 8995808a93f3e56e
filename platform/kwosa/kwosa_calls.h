// The calls the backup engine makes of the multimedia file system library
// (kwosa.dll, bound at run time by name): one X-macro row per export, with
// its argument list. Shared by the engine's wrappers and the stand-in library,
// so both sides agree on every signature.
//
// Words are 32 bits; pointers are the caller's records and out values.
#pragma once

#include <cstdint>

using u32 = std::uint32_t;
using u16 = std::uint16_t;

// X(name, parameter list, argument list)
#define BK_KWOSA_CALLS(X)                                                                      \
    X(FileOpen, (const char16_t* path, u32 a, u32 b, u32* handle), (path, a, b, handle))       \
    X(FileClose, (u32 a, u32 b), (a, b))                                                       \
    X(FileCreate, (u32 a, u32 b, u32 c), (a, b, c))                                            \
    X(FileRemove, (u32 a, u32 b, u32 c, u32 d), (a, b, c, d))                                  \
    X(FileGetInfo, (void* record, u32 a, void* info), (record, a, info))                       \
    X(FileEncodeFID, (u32 a, u32 b, u32 c, u32 d, u32 e, u32 f, u16 g), (a, b, c, d, e, f, g)) \
    X(FileCabinetOpen, (u32 a, u32 b, u32 c, u32 d, u32 e, u32 f), (a, b, c, d, e, f))         \
    X(FileCabinetCreate, (u32 a, u32 b, u32 c, u32 d, u32 e), (a, b, c, d, e))                 \
    X(FileCabinetClose, (u32 a, u32 b), (a, b))                                                \
    X(FileAdd, (u32 a, u32 b, void* record, u32 c), (a, b, record, c))                         \
    X(FileCabinetFilter, (u32 a, u32 b, u32 c, u32 d, u32 e), (a, b, c, d, e))                 \
    X(FileFindClose, (u32 a), (a))                                                             \
    X(FileCabinetGetInfo, (u32 a, u32 b, u32 c), (a, b, c))                                    \
    X(FileNTtoMMFS, (u32 a, u32 b, u32 c, u32 d), (a, b, c, d))                                \
    X(FileMMFStoNT, (u32 a, u32 b, u32 c, u32 d), (a, b, c, d))                                \
    X(SysVSBackup, (u16 a, u16 b, u16 c, u32 d), (a, b, c, d))                                 \
    X(SysVSPatchBackup, (void* a, void* b, void* c, void* d), (a, b, c, d))                    \
    X(FileVolumeGetList, (u32 a, u32 b, void* list), (a, b, list))                             \
    X(FileVolumeGetPath, (char16_t* buffer, void* p, u32 a), (buffer, p, a))                   \
    X(FileVolumeGetInfo, (u32 a, u32 b), (a, b))                                               \
    X(init, (), ())

// FileSplitFID returns nothing; its last argument is an int out value.
#define BK_KWOSA_SPLIT_PARAMS (u32 a, u32 b, u32 c, u32 d, u32 e, u32 f, u32 g, u32 h, u32 i, u32 j, int* out)

// Sizes of the constant records, in 32-bit words.
inline constexpr int kKWosaFilterWords = 80;
inline constexpr int kKWosaClientIdWords = 2;
inline constexpr int kKWosaFileInfoWords = 173;
inline constexpr int kKWosaFidWords = 3;
