#include "backup/messages/bk_log_file.h"

#include <string>

#include "platform/win/fs/files.h"
#include "platform/win/named_event.h"

namespace {
HANDLE OpenLog(const BKString& path, DWORD disposition) {
    return CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, disposition,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}
}  // namespace

void BKLogFile::WriteLine(std::string_view text) {
    HANDLE h = OpenLog(path_, OPEN_ALWAYS);
    if (h == INVALID_HANDLE_VALUE) return;
    std::string line(text);
    line += '\n';
    SetFilePointer(h, 0, nullptr, FILE_END);
    DWORD done = 0;
    WriteFile(h, line.data(), static_cast<DWORD>(line.size()), &done, nullptr);
    CloseHandle(h);
}

bool BKLogFile::Append() {
    HANDLE h = OpenLog(path_, OPEN_ALWAYS);
    if (h == INVALID_HANDLE_VALUE) return false;
    CloseHandle(h);
    return true;
}

bool BKLogFile::Truncate() {
    HANDLE h = OpenLog(path_, CREATE_ALWAYS);
    if (h == INVALID_HANDLE_VALUE) return false;
    CloseHandle(h);
    return true;
}

bool BKLogFile::Delete() {
    return DeleteFileW(path_.c_str()) != 0;
}
