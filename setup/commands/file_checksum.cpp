// ComputeFileChecksum.
#include "setup/commands/file_checksum.h"

#include "platform/win/fs/files.h"
#include "platform/win/named_event.h"

namespace {

// Sums the bytes of a file in blocks, with the size taken once at the start deciding how much is
// read. Each failure after the open still reaches the one close of its path, and the caller's
// checksum is written only on success.
constexpr DWORD kBlockBytes = 1024;

}  // namespace

DWORD ComputeFileChecksum(const char16_t* path, std::uint32_t* checksum) {
    if (!path || !checksum) return ERROR_INVALID_PARAMETER;
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return GetLastError();
    DWORD high = 0;
    // A low half of 0xFFFFFFFF is also a valid size, so only a last error cleared beforehand tells
    // it from a failure.
    SetLastError(0);
    DWORD low = GetFileSize(file, &high);
    if (low == INVALID_FILE_SIZE && GetLastError() != 0) {
        // Saved before CloseHandle, which may change the last error.
        DWORD error = GetLastError();
        CloseHandle(file);
        return error;
    }
    std::uint64_t remaining = (static_cast<std::uint64_t>(high) << 32) | low;
    std::uint32_t sum = 0;
    unsigned char block[kBlockBytes];
    DWORD result = 0;
    while (remaining > 0) {
        // A file of 1025 bytes is read as 1024 and then 1.
        DWORD want = remaining >= kBlockBytes ? kBlockBytes : static_cast<DWORD>(remaining);
        DWORD got = 0;
        if (!ReadFile(file, block, want, &got, nullptr)) {
            result = GetLastError();
            break;
        }
        if (got != want) {
            result = kChecksumShortRead;
            break;
        }
        for (DWORD i = 0; i < got; ++i) sum += block[i];
        remaining -= got;
    }
    CloseHandle(file);
    if (result == 0) *checksum = sum;
    return result;
}
