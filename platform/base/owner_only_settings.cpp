/*
 * Opens the file once and makes every check on that descriptor, so the file that is checked is
 * also the one that is read. The text is read whole before the first line is handed out, so a
 * refused file never reaches "take". The buffer is wiped after the last line, which is why the
 * views given to "take" must not be kept.
 */
#include "platform/base/owner_only_settings.h"

#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qx {
namespace {

// Reads the whole file, or one byte more than "maxBytes" so that a long file
// shows; "*text" is wiped on every failure.
bool ReadBounded(int fd, std::size_t maxBytes, std::string* text) {
    // With maxBytes 64 the buffer has 65 bytes: a 64-byte file stops at 64, a longer one fills all
    // 65. The string never grows after this, so no reallocation leaves a copy of the text behind.
    text->assign(maxBytes + 1, '\0');
    std::size_t got = 0;
    while (got < text->size()) {
        ssize_t n = ::read(fd, text->data() + got, text->size() - got);
        if (n < 0) {
            WipeString(text);
            return false;
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    text->resize(got);
    return true;
}

}  // namespace

bool ReadOwnerOnlySettings(const std::string& path, std::size_t maxBytes,
                           const std::function<void(std::string_view name, std::string_view value)>& take,
                           std::string* why) {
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
    // Any group or other bit refuses the file: 0640 & 077 is 040, 0600 & 077 is 0.
    if ((st.st_mode & 077) != 0) {
        ::close(fd);
        *why = path + " may be read or written by others than its owner";
        return false;
    }
    std::string text;
    const bool read = ReadBounded(fd, maxBytes, &text);
    ::close(fd);
    if (!read) {
        *why = "cannot read " + path;
        return false;
    }
    if (text.size() > maxBytes) {
        WipeString(&text);
        *why = path + " is too long";
        return false;
    }
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string_view line(text.data() + start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty() || line.front() == '#') continue;
        // The first '=' splits: "A=x=y" gives "A" and "x=y". Spaces are kept.
        const std::size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        take(line.substr(0, eq), line.substr(eq + 1));
    }
    WipeString(&text);
    return true;
}

bool IsPrintableAscii(std::string_view s) {
    for (unsigned char c : s)
        if (c < 0x20 || c > 0x7E) return false;
    return true;
}

void WipeString(std::string* s) {
    // Wiping comes before clear(), which sets the size to 0.
    if (!s->empty()) ::explicit_bzero(s->data(), s->size());
    s->clear();
}

}  // namespace qx
