// The patch package's files: the table of the eleven files it replaces with
// their target folders, the platform conditions a folder may carry, the
// installed and backup paths, the process-wide platform values the checks set,
// and the file steps (existence test, search path, the durable backup move).
//
// Thread-safety: the setup thread only; the platform values are process-wide
// and unguarded (the host runs one phase or hook at a time).
// Ownership: plain values; nothing is kept but the platform values.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win/win_types.h"

namespace qx::patchact {

// The data drive every relative target folder and the backup folder live on.
inline constexpr char16_t kDataRoot[] = u"d:\\";
inline constexpr char16_t kSeriesCondition[] = u"1005r ";
inline constexpr char16_t kT1Condition[] = u"T1con ";
inline constexpr std::size_t kConditionChars = 6;
inline constexpr int kSeriesWithCondition = 1005;
// The longest path FindOnSearchPath takes back.
inline constexpr DWORD kMaxSearchPathChars = 256;

struct PatchFile {
    std::u16string name;
    std::u16string folder;  // empty: skipped (a condition that does not hold)
};

// The eleven files in table order.
std::vector<PatchFile> PatchFiles();
// How many texts the table holds (two per file).
inline constexpr int kPatchFileTextCount = 22;

// Values set by the platform checks and read by later steps of the process;
// all 0 when the library is loaded.
struct PlatformValues {
    std::uint32_t series = 0;
    int t1 = 0;
    int haInstalled = 0;
    int haEnabled = 0;
};
PlatformValues& Platform();

// A folder beginning with the condition keeps the rest when "holds", else
// becomes empty (case-sensitive prefix test).
void ApplySeriesCondition(std::vector<PatchFile>* files, std::uint32_t series);
void ApplyT1Condition(std::vector<PatchFile>* files, int t1);

// The installed path of a file: an absolute folder as it is, the system
// directory (and its "drivers" and "GroupPolicy\Machine\Scripts" folders) for
// the "winnt\system32\..." folders, else the data drive. REQUIRES: folder not empty.
std::u16string InstalledPath(const PatchFile& file);
// d:\pepbkp\qx\ and its parent d:\pepbkp.
std::u16string BackupFolder();
std::u16string BackupParent();
// BackupFolder() + version + "_" + occurrence + name, where occurrence counts
// the entries up to and including "index" with the same name (case ignored).
std::u16string BackupPath(const std::vector<PatchFile>& files, std::size_t index,
                          std::u16string_view version);

// 0 when "path" opens for reading (shared read), else the system error (2 and
// 3: absent).
DWORD FileExists(const std::u16string& path);
inline bool IsAbsent(DWORD error) {
    return error == 2 || error == 3;
}
// 0 when "file" is found along the system search path, else the system error.
DWORD FindOnSearchPath(const char16_t* file);
// Moves "from" to "to" (replacing "to" when "replace") so that a power loss
// leaves one complete copy: a rename on one file system, else a copy to a
// temporary name that is synced and renamed before the source goes. 0 or the
// system error.
DWORD MoveDurably(const std::u16string& from, const std::u16string& to, bool replace);

}  // namespace qx::patchact
