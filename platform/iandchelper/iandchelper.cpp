/*
 * Appends setup's messages to a log under the root and copies string values from the registry into
 * a caller's buffer. The log's name is read from the registry on each write, so a changed setting
 * applies from the next line. Neither call keeps state of its own between calls.
 */
#include "platform/iandchelper/iandchelper.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/base/root.h"
#include "platform/text/text.h"

namespace {

// The log's path under the root, or "" for a name that would leave it.
std::string InstallerLogPath() {
    std::string name = kDefaultInstallerLog;
    auto v = qx::reg::ReadString(kInstallerKey, kInstallerLogValue);
    if (qx::reg::IsStoreError(v.status())) return {};  // no log rather than another file than the one set
    // An empty value counts as unset and leaves the default name.
    if (v.ok() && !v->empty()) name = qx::text::ToUtf8(*v);
    // The test looks for ".." anywhere, so a harmless name such as "log/a..b" is refused as well.
    if (name.front() == '/' || name.find("..") != std::string::npos) return {};
    return qx::RootPath(name).string();
}

}  // namespace

extern "C" int QXSI_WriteToInstallLogFile(const char16_t* tag, const char16_t* text) {
    if (!tag || !text || !qx::RootIsSet()) return 1;
    const std::string path = InstallerLogPath();
    if (path.empty()) return 1;
    std::string line = "[" + qx::text::ToUtf8(tag) + "] ";
    // "two\r\nparts" keeps two blanks in the middle, while those left by a final line break are
    // trimmed below.
    for (char c : qx::text::ToUtf8(text)) line += (c == '\r' || c == '\n') ? ' ' : c;
    while (!line.empty() && line.back() == ' ') line.pop_back();
    line += '\n';
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return 2;
    const ssize_t n = ::write(fd, line.data(), line.size());
    // close is checked too, because some file systems report a failed write only there.
    const bool ok = ::close(fd) == 0 && n == static_cast<ssize_t>(line.size());
    return ok ? 0 : 2;
}

extern "C" int QXSI_GetRegValue(HKEY root, const char16_t* keyPath, const char16_t* valueName, DWORD* type,
                                BYTE* buffer, DWORD* size) {
    if (!keyPath || !valueName || !type || !buffer || !size || *type != REG_SZ)
        return ERROR_INVALID_PARAMETER;
    HKEY key = nullptr;
    LSTATUS rc = RegOpenKeyExW(root, keyPath, 0, KEY_READ, &key);
    if (rc != ERROR_SUCCESS) return static_cast<int>(rc);
    DWORD found = 0, bytes = 0;
    // With no buffer, the first query gives only type and size, so another type is refused before
    // any data is read.
    rc = RegQueryValueExW(key, valueName, nullptr, &found, nullptr, &bytes);
    if (rc == ERROR_SUCCESS && found != REG_SZ) rc = ERROR_INVALID_PARAMETER;
    std::vector<BYTE> data;
    if (rc == ERROR_SUCCESS) {
        data.resize(bytes);
        rc = RegQueryValueExW(key, valueName, nullptr, &found, data.data(), &bytes);
    }
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS) return static_cast<int>(rc);
    // The value as stored, with exactly one terminator after it.
    std::u16string value(reinterpret_cast<const char16_t*>(data.data()), bytes / sizeof(char16_t));
    while (!value.empty() && value.back() == u'\0') value.pop_back();
    // Counted after stored terminators are stripped: 38 characters need (38 + 1) * 2 = 78 bytes.
    // When that does not fit, *size stays as the caller set it.
    const DWORD need = static_cast<DWORD>((value.size() + 1) * sizeof(char16_t));
    if (need > *size) return ERROR_MORE_DATA;
    std::memcpy(buffer, value.c_str(), need);
    *size = need;
    *type = REG_SZ;
    return 0;
}
