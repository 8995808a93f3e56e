// Host entry 9, KWCopyFileList: copies the entries of one or more list files
// (copy_list_format.h) from a source folder to a destination folder, moving the
// host's progress window and the copy progress window's gauges, applying the
// version rules to shared entries, checking every written file against its
// checksum, recording files and folders for the uninstall, and writing one
// record per list file so that an interrupted run skips the finished ones and
// starts a broken one again at the entry that failed.
//
// Thread-safety: the setup thread only.
#pragma once

#include <cstdint>

#include "setup/framework/setup_codes.h"
#include "setup/shared/tarn_code.h"

// The copy rules for shared entries; for each case the error bit is tested
// before the skip bit. DO NOT RENUMBER: packages pass them.
inline constexpr std::uint32_t kUnreadableVersionIsError = 0x10000;
inline constexpr std::uint32_t kUnreadableVersionSkips = 0x80000;
inline constexpr std::uint32_t kHigherVersionIsError = 0x40000;
inline constexpr std::uint32_t kHigherVersionSkips = 0x200000;
inline constexpr std::uint32_t kLowerVersionIsError = 0x20000;
inline constexpr std::uint32_t kLowerVersionSkips = 0x100000;
inline constexpr std::uint32_t kEqualVersionSkips = 0x800000;
inline constexpr std::uint32_t kHeldFileIsError = 0x400000;

inline constexpr int kCopyingFilesString = 1465;  // "Now copying files."
inline constexpr int kFileInUseString = 554;
inline constexpr int kDriveFullString = 555;

// "listFiles": list file paths separated by TAB (one TAB at the end allowed).
// "mismatch" (may be null) receives the files whose checksum differs, appended
// to what it holds; "mismatchCapacity" its size in characters, which receives
// the size needed (a capacity of 0 without a buffer asks only for that size).
// Returns 0; 41981 for bad arguments (also a source or destination folder
// holding "," or ")", which no record can carry); 41976 with the needed size
// when the capacity is not above the list files' bytes or the mismatch text
// would not fit; 41982 when the progress window cannot be made or a list file
// is empty; 41985 for a list file that cannot be read or parsed; the entry's
// copy code (41986, 41936, 41933, 41934, 38501, 38502, 41988) or the cancel
// check's answer otherwise.
TarnStatus KWCopyFileList(const char16_t* listFiles, const char16_t* sourceDir, const char16_t* destDir,
                          int progressEnd, std::uint32_t flags, char16_t* mismatch,
                          std::uint32_t* mismatchCapacity, TarnHostContext* host);
