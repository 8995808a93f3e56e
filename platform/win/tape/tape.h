// The Windows tape calls on Linux: a drive of the st driver (its no-rewind
// node, "/dev/nst0", through MTIOCTOP and MTIOCGET) or a virtual tape kept in
// one file, which answers exactly where a drive does: a read or a spacing
// that meets a filemark ends with 1101, a setmark 1103, the end of data 1104,
// the start of the tape 1102; no medium 1112, a changed medium 1110, a
// write-protected medium 5, a tape another process holds 32, an erase the
// drive cannot do 1.
//
// "\\.\TAPEn" names drive n: the registry value "TAPEn" under
// SOFTWARE\Dravik\KTRZ\Tape says where it is ("/dev/nst0", or "virtual:" and
// a file under the root); without it, drive n is /dev/nst<n>.
//
// Thread-safety: a tape handle is used by one thread at a time; CloseHandle
// (named_event.h) closes it. Errors are in GetLastError(); the tape calls
// return them as their result too, as Windows does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/win/win_types.h"

// GetTapeParameters / SetTapeParameters operations.
inline constexpr DWORD GET_TAPE_MEDIA_INFORMATION = 0;
inline constexpr DWORD GET_TAPE_DRIVE_INFORMATION = 1;
inline constexpr DWORD SET_TAPE_MEDIA_INFORMATION = 0;
inline constexpr DWORD SET_TAPE_DRIVE_INFORMATION = 1;
// SetTapePosition methods.
inline constexpr DWORD TAPE_REWIND = 0;
inline constexpr DWORD TAPE_ABSOLUTE_BLOCK = 1;
inline constexpr DWORD TAPE_LOGICAL_BLOCK = 2;
inline constexpr DWORD TAPE_SPACE_END_OF_DATA = 4;
inline constexpr DWORD TAPE_SPACE_RELATIVE_BLOCKS = 5;
inline constexpr DWORD TAPE_SPACE_FILEMARKS = 6;
inline constexpr DWORD TAPE_SPACE_SETMARKS = 8;
// GetTapePosition kinds.
inline constexpr DWORD TAPE_ABSOLUTE_POSITION = 0;
inline constexpr DWORD TAPE_LOGICAL_POSITION = 1;
// WriteTapemark kinds.
inline constexpr DWORD TAPE_SETMARKS = 0;
inline constexpr DWORD TAPE_FILEMARKS = 1;
// EraseTape kinds.
inline constexpr DWORD TAPE_ERASE_SHORT = 0;
inline constexpr DWORD TAPE_ERASE_LONG = 1;
// PrepareTape operations.
inline constexpr DWORD TAPE_LOAD = 0;
inline constexpr DWORD TAPE_UNLOAD = 1;
inline constexpr DWORD TAPE_TENSION = 2;
inline constexpr DWORD TAPE_LOCK = 3;
inline constexpr DWORD TAPE_UNLOCK = 4;
// Drive features (low word) the callers test.
inline constexpr DWORD TAPE_DRIVE_ERASE_SHORT = 0x00000010;
inline constexpr DWORD TAPE_DRIVE_ERASE_LONG = 0x00000020;
inline constexpr DWORD TAPE_DRIVE_WRITE_PROTECT = 0x00001000;
inline constexpr DWORD TAPE_DRIVE_TENSION = 0x00010000;
inline constexpr DWORD TAPE_DRIVE_REPORT_SMKS = 0x80000000;

inline constexpr DWORD ERROR_END_OF_MEDIA = 1100;
inline constexpr DWORD ERROR_FILEMARK_DETECTED = 1101;
inline constexpr DWORD ERROR_BEGINNING_OF_MEDIA = 1102;
inline constexpr DWORD ERROR_SETMARK_DETECTED = 1103;
inline constexpr DWORD ERROR_NO_DATA_DETECTED = 1104;
inline constexpr DWORD ERROR_MEDIA_CHANGED = 1110;
inline constexpr DWORD ERROR_NO_MEDIA_IN_DRIVE = 1112;

// Layouts as Windows has them: the feature word is at byte 20 of the drive's.
struct TAPE_GET_DRIVE_PARAMETERS {
    std::uint8_t ECC;
    std::uint8_t Compression;
    std::uint8_t DataPadding;
    std::uint8_t ReportSetmarks;
    DWORD DefaultBlockSize;
    DWORD MaximumBlockSize;
    DWORD MinimumBlockSize;
    DWORD MaximumPartitionCount;
    DWORD FeaturesLow;
    DWORD FeaturesHigh;
    DWORD EOTWarningZoneSize;
};
static_assert(offsetof(TAPE_GET_DRIVE_PARAMETERS, FeaturesLow) == 20);

struct TAPE_GET_MEDIA_PARAMETERS {
    std::int64_t Capacity;
    std::int64_t Remaining;
    DWORD BlockSize;
    DWORD PartitionCount;
    std::uint8_t WriteProtected;
};

struct TAPE_SET_MEDIA_PARAMETERS {
    DWORD BlockSize;
};

// Opens tape "name" ("\\.\TAPE0"). "access": GENERIC_READ and/or GENERIC_WRITE.
// Returns a handle, or INVALID_HANDLE_VALUE (2 no such drive, 32 in use).
HANDLE OpenTapeW(const char16_t* name, DWORD access);

DWORD GetTapeParameters(HANDLE tape, DWORD operation, DWORD* size, void* info);
DWORD SetTapeParameters(HANDLE tape, DWORD operation, const void* info);
DWORD SetTapePosition(HANDLE tape, DWORD method, DWORD partition, DWORD offset_low, DWORD offset_high,
                      BOOL immediate);
DWORD GetTapePosition(HANDLE tape, DWORD kind, DWORD* partition, DWORD* offset_low, DWORD* offset_high);
DWORD WriteTapemark(HANDLE tape, DWORD kind, DWORD count, BOOL immediate);
DWORD EraseTape(HANDLE tape, DWORD kind, BOOL immediate);
DWORD PrepareTape(HANDLE tape, DWORD operation, BOOL immediate);
// 0 when a medium is loaded and ready, else the error.
DWORD GetTapeStatus(HANDLE tape);
// One block per call, of the medium's block size ("n" must hold it for a read
// and be it for a write). A read at a mark gives FALSE with its error and
// moves past the mark.
BOOL ReadTape(HANDLE tape, void* buffer, DWORD n, DWORD* done);
BOOL WriteTape(HANDLE tape, const void* buffer, DWORD n, DWORD* done);

namespace qx::win::tape {
// A virtual tape file: creates it blank (or replaces it) with "block_size"
// and "capacity_blocks". Returns 0 or a Windows error.
DWORD CreateVirtualTape(const std::string& path, DWORD block_size, DWORD capacity_blocks);
// Tests and operators: change the medium of a virtual tape file. "present"
// false ejects it; "write_protected" sets the tab; a new medium (a later load
// of another cartridge) gives 1110 once to an open handle.
DWORD SetVirtualMedium(const std::string& path, bool present, bool write_protected);
// Short erase support of a virtual drive (on by default).
DWORD SetVirtualShortErase(const std::string& path, bool supported);
}  // namespace qx::win::tape
