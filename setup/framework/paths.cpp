// Windows path texts and the standard directories.
#include <cstring>

#include "platform/text/text.h"
#include "platform/win/fs/files.h"
#include "platform/win/named_event.h"
#include "platform/win/sys/system.h"
#include "setup/framework/setup_utils.h"

namespace {

// Copies "text" into a heap block with its terminator.
char16_t* HeapText(std::u16string_view text, HANDLE heap) {
    auto* p = static_cast<char16_t*>(HeapAlloc(heap, 0, (text.size() + 1) * sizeof(char16_t)));
    if (!p) return nullptr;
    std::memcpy(p, text.data(), text.size() * sizeof(char16_t));
    p[text.size()] = 0;
    return p;
}

constexpr UINT kDirBufferChars = 261;
constexpr DWORD kTempStepChars = 260;
constexpr DWORD kMaxTempChars = 32767;  // the bound of the growing buffer

}  // namespace

void JoinPath(const char16_t* text, std::size_t n, const char16_t* name, std::u16string* result) {
    std::u16string out(text ? std::u16string_view(text, n) : std::u16string_view());
    std::u16string_view nm = name ? name : u"";
    if (n > 0) {
        bool a = !out.empty() && out.back() == u'\\';
        bool b = !nm.empty() && nm.front() == u'\\';
        if (a && b) {
            nm.remove_prefix(1);
        } else if (!a && !b) {
            out += u'\\';
        }
    }
    out += nm;
    *result = std::move(out);
}

void NormalizePath(std::u16string* path) {
    std::u16string& p = *path;
    bool rooted = !p.empty() && p[0] == u'\\';
    const size_t low_dot = rooted ? 3 : 2, low_dotdot = rooted ? 5 : 4;
    // Each step shortens the path, so these loops end.
    for (size_t at; (at = p.find(u"\\.\\")) != std::u16string::npos && at >= low_dot;) p.erase(at, 2);
    for (size_t at; (at = p.find(u"\\..\\")) != std::u16string::npos && at >= low_dotdot;) {
        size_t before = p.rfind(u'\\', at - 1);
        if (before == std::u16string::npos || before < low_dot) break;
        p.erase(before, at + 3 - before);
    }
}

void AppendPath(std::u16string* name, const char16_t* base) {
    std::u16string joined;
    JoinPath(base, base ? qx::text::Length(base) : 0, name->c_str(), &joined);
    NormalizePath(&joined);
    *name = std::move(joined);
}

int EnsureDirectory(const char16_t* path) {
    if (!path) return 0;
    std::u16string p(path);
    if (p.size() < 3) return 0;
    // "X:\a\" and "X:\a" are one folder.
    while (p.size() > 3 && p.back() == u'\\') p.pop_back();
    std::u16string pattern;
    JoinPath(p.c_str(), p.size(), u"*", &pattern);
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW(pattern.c_str(), &fd);
    if (h != INVALID_HANDLE_VALUE) {
        FindClose(h);
        return 1;
    }
    DWORD attrs = GetFileAttributesW(p.c_str());
    if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY))
        return 1;  // an empty drive top
    size_t cut = p.rfind(u'\\');
    if (cut == std::u16string::npos || cut < 2 || p.size() <= 3) return 0;
    std::u16string parent = cut == 2 ? p.substr(0, 3) : p.substr(0, cut);
    if (!EnsureDirectory(parent.c_str())) return 0;
    return CreateDirectoryW(p.c_str(), nullptr) ? 1 : 0;
}

int GetSystemOrWindowsDir(char16_t** text, HANDLE heap, int which) {
    if (!text || !heap) return 0;
    *text = nullptr;
    std::u16string buf(kDirBufferChars, u'\0');
    auto get = [&](char16_t* b, UINT size) {
        return which == 1 ? GetSystemDirectoryW(b, size) : GetWindowsDirectoryW(b, size);
    };
    UINT n = get(buf.data(), kDirBufferChars);
    if (n <= 2) return 0;
    if (n > kDirBufferChars - 1) {
        buf.assign(n + 1, u'\0');
        UINT again = get(buf.data(), n + 1);
        if (again <= 2 || again > n) return 0;
        n = again;
    }
    *text = HeapText(std::u16string_view(buf.data(), n), heap);
    return *text ? 1 : 0;
}

int GetTempDir(char16_t** text, HANDLE heap) {
    if (!text || !heap) return 0;
    *text = nullptr;
    DWORD size = kTempStepChars;
    for (;;) {
        std::u16string buf(size, u'\0');
        DWORD n = GetTempPathW(size, buf.data());
        if (n == 0) return 0;
        if (n < size) {
            if (n <= 2 || buf[1] != u':' || buf[2] != u'\\') return 0;
            *text = HeapText(std::u16string_view(buf.data(), n), heap);
            return *text ? 1 : 0;
        }
        if (size >= kMaxTempChars) return 0;
        size += kTempStepChars;
    }
}
