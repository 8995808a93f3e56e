// The drive map: which folder under the runtime root each Windows drive letter
// stands for, with its drive type and label, and the Windows, system and
// temporary directories as Windows paths. Windows path texts stay as callers
// give them (they are logged and compared); MapPath turns one into a Linux path:
// "\" and "/" both separate, "." is dropped, ".." never climbs above the drive's
// folder, and each existing component is found without regard to case, so
// "C:\WINNT\System32" and "c:\winnt\system32" are one folder.
//
// Thread-safety: every call may be made from any thread. The map is read from
// etc/drives.conf of the root (else the built-in defaults from data/drives.conf)
// and cached per root folder.
#pragma once

#include <sys/stat.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/status.h"
#include "platform/win/win_types.h"

// Drive types: the numbers GetDriveType gives.
inline constexpr UINT DRIVE_UNKNOWN = 0;
inline constexpr UINT DRIVE_NO_ROOT_DIR = 1;
inline constexpr UINT DRIVE_REMOVABLE = 2;
inline constexpr UINT DRIVE_FIXED = 3;
inline constexpr UINT DRIVE_REMOTE = 4;
inline constexpr UINT DRIVE_CDROM = 5;
inline constexpr UINT DRIVE_RAMDISK = 6;

inline constexpr std::size_t MAX_PATH = 260;
// Named limit: longest Windows path text the layer maps (UTF-16 units); longer
// ones get ERROR_FILENAME_EXCED_RANGE before any disk access.
inline constexpr std::size_t kMaxWinPathChars = 32767;

namespace qx::win::fs {

struct Drive {
    char letter = 0;     // upper case
    std::string folder;  // relative to the root; "." is the root
    UINT type = DRIVE_FIXED;
    std::string label;
};

struct DriveConfig {
    std::vector<Drive> drives;
    std::u16string windows_dir;
    std::u16string system_dir;
    std::u16string temp_dir;
};

// Parses a drive map text (format in data/drives.conf). On error: InvalidArgument
// naming the line.
Result<DriveConfig> ParseDriveConfig(std::string_view text);

// The drive map of the current root.
const DriveConfig& Drives();
// The drive of "letter" (either case), or null.
const Drive* FindDrive(char16_t letter);
// The Linux folder of "drive" under the current root.
std::string DriveFolder(const Drive& drive);

// Maps the Windows path "path" to a Linux path. Returns ERROR_SUCCESS and *out;
// ERROR_INVALID_NAME for a path without "X:\" or with invalid UTF-16,
// ERROR_INVALID_DRIVE for an unmapped letter, ERROR_BAD_NETPATH for a UNC path
// (shares are not reached from here), ERROR_FILENAME_EXCED_RANGE when too long.
DWORD MapPath(std::u16string_view path, std::string* out);

// What mapping learnt of the mapped path: "rc" 0 with its lstat in "st",
// -ENOENT when no such name exists, 1 when it took no look at it.
struct PathLook {
    int rc = 1;
    struct stat st {};
};
// As above; also fills "*look".
DWORD MapPath(std::u16string_view path, std::string* out, PathLook* look);

// The Linux path of "path" as spelt ("." dropped, ".." held at the drive's
// folder), without looking at the disk: no case-blind match. Errors as MapPath.
// For callers that try the spelt name first and map again when it is missing.
DWORD MapPathAsSpelt(std::u16string_view path, std::string* out);

// The Windows path of a Linux path inside a drive's folder (the deepest drive
// folder that holds it), or nullopt.
std::optional<std::u16string> ToWindowsPath(const std::string& linux_path);

}  // namespace qx::win::fs
