// The few Windows scalar types, handles and status codes that our Windows-shaped
// layers (registry, events, shared memory) speak in. Declared here once, in our
// own words, so every subsystem that keeps a Windows call name uses the same
// widths: DWORD is 32 bits as on Windows, whatever "unsigned long" is here.
//
// Thread-safety: declarations only. GetLastError/SetLastError are per thread.
#pragma once

#include <cstdint>

using DWORD = std::uint32_t;
using LONG = std::int32_t;
using LSTATUS = LONG;
using BYTE = std::uint8_t;
using BOOL = int;
using REGSAM = DWORD;
using HANDLE = void*;
using UINT = std::uint32_t;
using WORD = std::uint16_t;
using ULONGLONG = std::uint64_t;
using ULONG_PTR = std::uintptr_t;

// The "no handle" value of the calls that return one on success (files, ports).
inline const HANDLE INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(-1));

// The record of one overlapped I/O: the caller's, borrowed until its completion
// is delivered. Internal holds the completion's error, InternalHigh its bytes.
struct OVERLAPPED {
    ULONG_PTR Internal;
    ULONG_PTR InternalHigh;
    DWORD Offset;
    DWORD OffsetHigh;
    HANDLE hEvent;
};

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

struct FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
};

// System error codes: the values Windows gives them (callers compare and trace them).
inline constexpr LSTATUS ERROR_SUCCESS = 0;
inline constexpr LSTATUS ERROR_INVALID_FUNCTION = 1;
inline constexpr LSTATUS ERROR_FILE_NOT_FOUND = 2;
inline constexpr LSTATUS ERROR_PATH_NOT_FOUND = 3;
inline constexpr LSTATUS ERROR_TOO_MANY_OPEN_FILES = 4;
inline constexpr LSTATUS ERROR_ACCESS_DENIED = 5;
inline constexpr LSTATUS ERROR_INVALID_HANDLE = 6;
inline constexpr LSTATUS ERROR_NOT_ENOUGH_MEMORY = 8;
inline constexpr LSTATUS ERROR_INVALID_DATA = 13;
inline constexpr LSTATUS ERROR_INVALID_DRIVE = 15;
inline constexpr LSTATUS ERROR_NOT_SAME_DEVICE = 17;
inline constexpr LSTATUS ERROR_NO_MORE_FILES = 18;
inline constexpr LSTATUS ERROR_WRITE_PROTECT = 19;
inline constexpr LSTATUS ERROR_GEN_FAILURE = 31;
inline constexpr LSTATUS ERROR_SHARING_VIOLATION = 32;
inline constexpr LSTATUS ERROR_HANDLE_EOF = 38;
inline constexpr LSTATUS ERROR_HANDLE_DISK_FULL = 39;
inline constexpr LSTATUS ERROR_NOT_SUPPORTED = 50;
inline constexpr LSTATUS ERROR_BAD_NETPATH = 53;
inline constexpr LSTATUS ERROR_NETNAME_DELETED = 64;
inline constexpr LSTATUS ERROR_FILE_EXISTS = 80;
inline constexpr LSTATUS ERROR_INVALID_PARAMETER = 87;
inline constexpr LSTATUS ERROR_BROKEN_PIPE = 109;
inline constexpr LSTATUS ERROR_DISK_FULL = 112;
inline constexpr LSTATUS ERROR_CALL_NOT_IMPLEMENTED = 120;
inline constexpr LSTATUS ERROR_INSUFFICIENT_BUFFER = 122;
inline constexpr LSTATUS ERROR_INVALID_NAME = 123;
inline constexpr LSTATUS ERROR_DIR_NOT_EMPTY = 145;
inline constexpr LSTATUS ERROR_BUSY = 170;
inline constexpr LSTATUS ERROR_ALREADY_EXISTS = 183;
inline constexpr LSTATUS ERROR_FILENAME_EXCED_RANGE = 206;
inline constexpr LSTATUS ERROR_DIRECTORY = 267;
inline constexpr LSTATUS ERROR_OUTOFMEMORY = 14;
inline constexpr LSTATUS ERROR_MORE_DATA = 234;
inline constexpr LSTATUS ERROR_NO_MORE_ITEMS = 259;
inline constexpr LSTATUS ERROR_TOO_MANY_POSTS = 298;
inline constexpr LSTATUS ERROR_ABANDONED_WAIT_0 = 735;
inline constexpr LSTATUS ERROR_OPERATION_ABORTED = 995;
inline constexpr LSTATUS ERROR_IO_PENDING = 997;
inline constexpr LSTATUS ERROR_BADKEY = 1010;
inline constexpr LSTATUS ERROR_INVALID_WINDOW_HANDLE = 1400;
inline constexpr LSTATUS ERROR_TIMEOUT = 1460;
inline constexpr LSTATUS ERROR_CANTOPEN = 1011;
inline constexpr LSTATUS ERROR_CANTREAD = 1012;
inline constexpr LSTATUS ERROR_CANTWRITE = 1013;
inline constexpr LSTATUS ERROR_REGISTRY_CORRUPT = 1015;
inline constexpr LSTATUS ERROR_REGISTRY_IO_FAILED = 1016;
inline constexpr LSTATUS ERROR_KEY_DELETED = 1018;
inline constexpr LSTATUS ERROR_NOT_FOUND = 1168;
inline constexpr LSTATUS ERROR_PRIVILEGE_NOT_HELD = 1314;

// The calling thread's last error of a HANDLE-returning or BOOL call.
DWORD GetLastError();
void SetLastError(DWORD error);
// The Windows error that stands for errno value "err" (ERROR_GEN_FAILURE when
// none is closer). Thread-safety: pure.
DWORD WinErrorFromErrno(int err);

// Named pipe errors (platform/win/alertable/named_pipe.h).
inline constexpr LSTATUS ERROR_NO_DATA = 232;
inline constexpr LSTATUS ERROR_PIPE_CONNECTED = 535;
inline constexpr LSTATUS ERROR_PIPE_LISTENING = 536;
