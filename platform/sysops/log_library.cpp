// "log": the setup log, one UTF-8 line per message in setup.log of the log
// location (format in docs/formats/setup_log.md).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <string>

#include "platform/sysops/sysops.h"
#include "platform/text/text.h"
#include "platform/win/fs/drive_map.h"

namespace {

// Named limit: the longest version text written (UTF-16 units).
constexpr std::size_t kMaxVersionChars = 64;

// The Linux folder of a location: a Windows path through the drive map, or an
// absolute Linux path.
bool FolderOf(const char16_t* location, std::string* out) {
    if (location == nullptr || location[0] == u'\0') return false;
    std::u16string_view loc(location);
    if (loc[0] == u'/') {
        *out = qx::text::ToUtf8(loc);
    } else if (qx::win::fs::MapPath(loc, out) != ERROR_SUCCESS) {
        return false;
    }
    struct stat st {};
    return ::stat(out->c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// One line: parts joined by " | ", line breaks and other controls as spaces.
std::string MessageText(const char16_t* message, WORD length) {
    std::u16string_view text(message, length);
    while (!text.empty() && text.back() == u'\0') text.remove_suffix(1);
    std::u16string shown;
    for (char16_t c : text) {
        if (c == u'\0') {
            shown += u" | ";
        } else if (c < 0x20 || c == 0x7f) {
            shown += u' ';
        } else {
            shown += c;
        }
    }
    return qx::text::ToUtf8(shown);
}

}  // namespace

int KWsop_GetRefIDWithLogLoc(DWORD* reference, const char16_t* log_location) {
    if (reference == nullptr) return ERROR_INVALID_PARAMETER;
    std::string folder;
    if (!FolderOf(log_location, &folder)) return ERROR_PATH_NOT_FOUND;
    *reference = 1;
    return 0;
}

int KWsop_LogMsgForISWithLogLoc(DWORD, WORD code, int, const char16_t* version, WORD level, WORD length,
                                const char16_t* message, const char16_t* log_location) {
    std::string folder;
    if (!FolderOf(log_location, &folder)) return ERROR_PATH_NOT_FOUND;
    std::u16string_view ver = version != nullptr ? std::u16string_view(version) : std::u16string_view();
    if (ver.size() > kMaxVersionChars) ver = ver.substr(0, kMaxVersionChars);
    std::string ver_text;
    for (char c : qx::text::ToUtf8(ver)) ver_text += (static_cast<unsigned char>(c) < 0x20) ? ' ' : c;

    char when[32];
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    ::localtime_r(&now, &tm);
    std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &tm);
    char head[96];
    std::snprintf(head, sizeof head, "%s\t%u\t%u\t", when, static_cast<unsigned>(code),
                  static_cast<unsigned>(level));
    std::string line =
        head + ver_text + "\t" + (message != nullptr ? MessageText(message, length) : "") + "\n";

    // One write of the whole line: lines of several writers never interleave.
    int fd =
        ::open((folder + "/setup.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return ERROR_ACCESS_DENIED;
    const bool ok = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    ::close(fd);
    return ok ? 0 : ERROR_ACCESS_DENIED;
}
