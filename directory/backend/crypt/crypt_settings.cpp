// Reading etc/crypt.conf: bounded, no symlinks, owner-only.
#include "directory/backend/crypt/crypt_settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "directory/backend/crypt/crypt_cipher.h"
#include "platform/base/root.h"

namespace qx::crypt {
namespace {

bool Printable(const std::string& s) {
    for (unsigned char c : s)
        if (c < 0x20 || c > 0x7E) return false;
    return true;
}

}  // namespace

bool LoadCryptSettingsFrom(const std::string& path, CryptSettings* out, std::string* why) {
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
    std::string text(kMaxSettingsBytes + 1, '\0');
    std::size_t got = 0;
    while (got < text.size()) {
        ssize_t n = ::read(fd, text.data() + got, text.size() - got);
        if (n < 0) {
            ::close(fd);
            *why = "cannot read " + path;
            return false;
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    if (got > kMaxSettingsBytes) {
        Wipe(text.data(), text.size());
        *why = path + " is too long";
        return false;
    }
    text.resize(got);
    CryptSettings s;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        std::size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string name = line.substr(0, eq), value = line.substr(eq + 1);
        if (name == "PassPhrase")
            s.pass_phrase = value;
        else if (name == "Marker40")
            s.marker40 = value;
        else if (name == "Marker128")
            s.marker128 = value;
        Wipe(line.data(), line.size());
        Wipe(value.data(), value.size());
    }
    Wipe(text.data(), text.size());
    if (s.pass_phrase.size() != kPassPhraseChars || !Printable(s.pass_phrase)) {
        *why = path + ": PassPhrase must be 11 printable ASCII characters";
        return false;
    }
    if (s.marker40.size() != kMarkerChars || s.marker128.size() != kMarkerChars ||
        s.marker40 == s.marker128 || !Printable(s.marker40) || !Printable(s.marker128)) {
        *why = path + ": Marker40 and Marker128 must be two different texts of 12 printable characters";
        return false;
    }
    *out = std::move(s);
    return true;
}

bool LoadCryptSettings(CryptSettings* out, std::string* why) {
    return LoadCryptSettingsFrom(RootPath("etc/crypt.conf").string(), out, why);
}

}  // namespace qx::crypt
