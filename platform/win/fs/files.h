// The Windows file calls, on Linux files reached through the drive map
// (drive_map.h) and the file-system seam (file_system.h). Errors are Windows
// numbers in the thread's GetLastError(): 2 and 3 for a missing file or folder,
// 5 denied, 32 sharing violation, 39/112 disk full, 87 bad parameter, 183 exists.
// File and find handles go on the process's handle table: CloseHandle
// (named_event.h) closes a file, FindClose a search.
//
// Share modes hold across processes: every open file records its access and the
// access it denies others as open-file-description locks on bytes far past any
// data, taken under one gate lock of the root, so a conflicting open anywhere
// gets ERROR_SHARING_VIOLATION. Attributes: read-only is the owner's write bit;
// hidden, system and archive, and the creation time where the file system keeps
// no birth time, live in extended attributes ("user.qx.attributes",
// "user.qx.created").
//
// Thread-safety: every call may be made from any thread. A handle is used by one
// thread at a time (as on Windows, its file position is shared).
#pragma once

#include <cstddef>

#include "platform/win/fs/drive_map.h"
#include "platform/win/win_types.h"

inline constexpr DWORD GENERIC_READ = 0x80000000;
inline constexpr DWORD GENERIC_WRITE = 0x40000000;
inline constexpr DWORD GENERIC_ALL = 0x10000000;
inline constexpr DWORD DELETE = 0x00010000;

inline constexpr DWORD FILE_SHARE_READ = 1;
inline constexpr DWORD FILE_SHARE_WRITE = 2;
inline constexpr DWORD FILE_SHARE_DELETE = 4;

inline constexpr DWORD CREATE_NEW = 1;
inline constexpr DWORD CREATE_ALWAYS = 2;
inline constexpr DWORD OPEN_EXISTING = 3;
inline constexpr DWORD OPEN_ALWAYS = 4;
inline constexpr DWORD TRUNCATE_EXISTING = 5;

inline constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x1;
inline constexpr DWORD FILE_ATTRIBUTE_HIDDEN = 0x2;
inline constexpr DWORD FILE_ATTRIBUTE_SYSTEM = 0x4;
inline constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x10;
inline constexpr DWORD FILE_ATTRIBUTE_ARCHIVE = 0x20;
inline constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;
inline constexpr DWORD FILE_ATTRIBUTE_REPARSE_POINT = 0x400;  // a symbolic link
inline constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFF;
inline constexpr DWORD FILE_FLAG_WRITE_THROUGH = 0x80000000;
inline constexpr DWORD FILE_FLAG_DELETE_ON_CLOSE = 0x04000000;

inline constexpr DWORD FILE_BEGIN = 0;
inline constexpr DWORD FILE_CURRENT = 1;
inline constexpr DWORD FILE_END = 2;
inline constexpr DWORD INVALID_SET_FILE_POINTER = 0xFFFFFFFF;
inline constexpr DWORD INVALID_FILE_SIZE = 0xFFFFFFFF;

inline constexpr DWORD MOVEFILE_REPLACE_EXISTING = 0x1;
inline constexpr DWORD MOVEFILE_COPY_ALLOWED = 0x2;
inline constexpr DWORD MOVEFILE_DELAY_UNTIL_REBOOT = 0x4;
inline constexpr DWORD MOVEFILE_WRITE_THROUGH = 0x8;

struct SECURITY_ATTRIBUTES {
    DWORD nLength;
    void* lpSecurityDescriptor;
    BOOL bInheritHandle;
};

namespace qx::win::fs {
// The one security descriptor the layer reads: a file that CreateFileW creates
// with it is the owner's alone (mode 0600, 0400 read-only). An existing file
// keeps its mode. Other descriptors are accepted and ignored.
inline char kOwnerOnlyTag = 0;
inline void* const kOwnerOnlyDescriptor = &kOwnerOnlyTag;
inline const SECURITY_ATTRIBUTES kOwnerOnly{sizeof(SECURITY_ATTRIBUTES), kOwnerOnlyDescriptor, 0};
}  // namespace qx::win::fs

struct WIN32_FIND_DATAW {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    DWORD dwReserved0;
    DWORD dwReserved1;
    char16_t cFileName[MAX_PATH];
    char16_t cAlternateFileName[14];
};

// Opens or creates "name". "access": GENERIC_READ/GENERIC_WRITE/DELETE; "share":
// FILE_SHARE_*; "disposition": CREATE_NEW (80 when it exists), CREATE_ALWAYS,
// OPEN_EXISTING, OPEN_ALWAYS (never truncates), TRUNCATE_EXISTING; "flags":
// FILE_ATTRIBUTE_* for a new file, FILE_FLAG_WRITE_THROUGH, FILE_FLAG_DELETE_ON_CLOSE.
// An existing read-only file refuses write access (5). "security" is read only
// for the owner-only descriptor (above); "templ" is accepted; no handle is ever inherited by a child
// (O_CLOEXEC). Returns a handle, or INVALID_HANDLE_VALUE with GetLastError() set.
HANDLE CreateFileW(const char16_t* name, DWORD access, DWORD share, const SECURITY_ATTRIBUTES* security,
                   DWORD disposition, DWORD flags, HANDLE templ);

// Reads up to "n" bytes; *done (when given) receives the count, 0 at the end.
BOOL ReadFile(HANDLE file, void* buffer, DWORD n, DWORD* done, void* overlapped);
// Writes "n" bytes. A full disk gives FALSE with 112 and *done the bytes that did go.
BOOL WriteFile(HANDLE file, const void* buffer, DWORD n, DWORD* done, void* overlapped);
// Moves the position; "high" (in/out, may be null) holds the upper 32 bits.
DWORD SetFilePointer(HANDLE file, LONG distance, LONG* high, DWORD method);
// Returns the low 32 bits of the size; *high the upper (when given).
DWORD GetFileSize(HANDLE file, DWORD* high);
BOOL SetEndOfFile(HANDLE file);
BOOL FlushFileBuffers(HANDLE file);
// Times in FILETIME (100 ns since 1601, UTC); any pointer may be null.
BOOL GetFileTime(HANDLE file, FILETIME* created, FILETIME* accessed, FILETIME* written);
BOOL SetFileTime(HANDLE file, const FILETIME* created, const FILETIME* accessed, const FILETIME* written);

// Searches the folder of "pattern" for names matching its last component ("*",
// "*.*", "abc*", "*.log", an exact name), without regard to case. Entries come
// in case-folded name order, "." and ".." first below a drive's top folder.
// Returns a search handle, or INVALID_HANDLE_VALUE (2 no match, 3 no folder).
HANDLE FindFirstFileW(const char16_t* pattern, WIN32_FIND_DATAW* data);
// FALSE with ERROR_NO_MORE_FILES at the end.
BOOL FindNextFileW(HANDLE search, WIN32_FIND_DATAW* data);
BOOL FindClose(HANDLE search);

// A symbolic link reports FILE_ATTRIBUTE_REPARSE_POINT; setting attributes of a
// link changes nothing (its target is never touched through it).
DWORD GetFileAttributesW(const char16_t* name);
BOOL SetFileAttributesW(const char16_t* name, DWORD attributes);
// Deletes a file; a read-only one gives 5, an open one without share-delete 32.
BOOL DeleteFileW(const char16_t* name);
// "security" is accepted; folders get mode 0755 less the umask.
BOOL CreateDirectoryW(const char16_t* name, const SECURITY_ATTRIBUTES* security);
// 145 when not empty, 267 for a file, 5 for a drive's top folder.
BOOL RemoveDirectoryW(const char16_t* name);
// Copies data, attributes and the write time; 80 when "fail_if_exists" and the
// target exists. The target is written under a temporary name and renamed.
BOOL CopyFileW(const char16_t* from, const char16_t* to, BOOL fail_if_exists);
// Renames (across folders of one drive; MOVEFILE_COPY_ALLOWED copies across
// file systems). MOVEFILE_WRITE_THROUGH syncs before returning;
// MOVEFILE_DELAY_UNTIL_REBOOT records the move ("to" null: a deletion) in
// run/pending_moves of the root, which the boot step (qxbootstep) applies.
BOOL MoveFileExW(const char16_t* from, const char16_t* to, DWORD flags);

// Applies and clears the pending moves: the boot step. Returns how many failed.
int ApplyPendingMoves();

// Free space of the drive holding "root" (statvfs, 64-bit counts).
BOOL GetDiskFreeSpaceExW(const char16_t* root, ULONGLONG* free_to_caller, ULONGLONG* total,
                         ULONGLONG* free_total);
// The 32-bit form; counts that exceed 32 bits are clamped, as Windows does.
BOOL GetDiskFreeSpaceW(const char16_t* root, DWORD* sectors_per_cluster, DWORD* bytes_per_sector,
                       DWORD* free_clusters, DWORD* clusters);
// DRIVE_* of "root" ("C:\", "C:" or null for C:); DRIVE_NO_ROOT_DIR when unmapped.
UINT GetDriveTypeW(const char16_t* root);
// Bit 0 = A: ... for every mapped drive.
DWORD GetLogicalDrives();

// The standard directories (Windows paths from the drive map, created on first
// use). Return the length without terminator, or the size needed (with it) when
// "size" is too small; 0 on failure. GetTempPathW ends with a backslash.
UINT GetSystemDirectoryW(char16_t* buffer, UINT size);
UINT GetWindowsDirectoryW(char16_t* buffer, UINT size);
DWORD GetTempPathW(DWORD size, char16_t* buffer);
// Searches "path" (null: the program's folder, the system and Windows
// directories, then the Windows folders of the variable QX_WIN_PATH) for "file"
// with "ext" added when it has none. Returns the length of the found path, the
// size needed, or 0 (ERROR_FILE_NOT_FOUND). *file_part points at its name.
DWORD SearchPathW(const char16_t* path, const char16_t* file, const char16_t* ext, DWORD size,
                  char16_t* buffer, char16_t** file_part);
// The program's own Windows path (module null only): its place in a drive's
// folder, else its Linux path with "/" as "\". Truncates to "size" (122).
DWORD GetModuleFileNameW(void* module, char16_t* buffer, DWORD size);

namespace qx::win::fs {
// FILETIME of nanoseconds since 1970, and back.
FILETIME FileTimeFromUnixNs(int64_t ns);
int64_t UnixNsFromFileTime(const FILETIME& ft);
}  // namespace qx::win::fs

// Starts the writeback of "length" bytes from "offset" of an open local file
// (0 length: to its end) and returns without waiting. A hint only: it promises
// nothing about durability (FlushFileBuffers does), and callers ignore its
// failure. FALSE for a handle that is not a local file, or when the system
// refuses the hint.
BOOL StartWriteBack(HANDLE file, uint64_t offset, uint64_t length);
