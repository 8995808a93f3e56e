// Reading etc/appprofile.conf: bounded, no symlinks, owner-only.
#include "directory/objectclass/network/app_profile_settings.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string_view>

#include "platform/base/root.h"

namespace {

constexpr std::string_view kName = "DefaultUpdatePassword";

void Wipe(std::string& s) {
    if (!s.empty()) OPENSSL_cleanse(s.data(), s.size());
    s.clear();
}

bool Printable(std::string_view s) {
    for (unsigned char c : s)
        if (c < 0x20 || c > 0x7E) return false;
    return true;
}

}  // namespace

bool LoadDefaultUpdatePasswordFrom(const std::string& path, std::u16string* out, std::string* why) {
    std::string reason;
    if (!why) why = &reason;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        *why = "cannot open " + path;
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        *why = path + " is not a regular file";
        return false;
    }
    if ((st.st_mode & 077) != 0) {
        ::close(fd);
        *why = path + " may be read or written by others than its owner";
        return false;
    }
    std::string text(kAppProfileSettingsMaxBytes + 1, '\0');
    std::size_t got = 0;
    while (got < text.size()) {
        ssize_t n = ::read(fd, text.data() + got, text.size() - got);
        if (n < 0) {
            ::close(fd);
            Wipe(text);
            *why = "cannot read " + path;
            return false;
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    if (got > kAppProfileSettingsMaxBytes) {
        Wipe(text);
        *why = path + " is too long";
        return false;
    }
    text.resize(got);
    std::string value;
    bool found = false;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string_view line(text.data() + start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty() || line.front() == '#') continue;
        std::size_t eq = line.find('=');
        if (eq == std::string_view::npos || line.substr(0, eq) != kName) continue;
        Wipe(value);
        value.assign(line.substr(eq + 1));
        found = true;
    }
    Wipe(text);
    if (!found || value.empty()) {
        *why = path + " sets no DefaultUpdatePassword";
        return false;
    }
    if (value.size() > kUpdatePasswordMaxChars || !Printable(value)) {
        Wipe(value);
        *why = path + ": DefaultUpdatePassword is too long or not printable ASCII";
        return false;
    }
    out->assign(value.begin(), value.end());
    Wipe(value);
    return true;
}

bool LoadDefaultUpdatePassword(std::u16string* out, std::string* why) {
    return LoadDefaultUpdatePasswordFrom(qx::RootPath("etc/appprofile.conf").string(), out, why);
}
