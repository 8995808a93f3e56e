#include "platform/text/text.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

namespace qx::text {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

void AppendUtf16(std::u16string& out, char32_t cp) {
    if (cp < 0x10000) {
        out.push_back(static_cast<char16_t>(cp));
    } else {
        cp -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    }
}

bool IsBlank(char16_t c) {
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\v' || c == u'\f';
}

int DigitValue(char16_t c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'z') return c - u'a' + 10;
    if (c >= u'A' && c <= u'Z') return c - u'A' + 10;
    return 99;
}

}  // namespace

std::string ToUtf8(std::u16string_view wide, bool* replaced) {
    std::string out;
    out.reserve(wide.size());
    for (std::size_t i = 0; i < wide.size(); ++i) {
        char32_t c = wide[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 &&
            wide[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (wide[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = kReplacement;
            if (replaced) *replaced = true;
        }
        AppendUtf8(out, c);
    }
    return out;
}

std::u16string FromUtf8(std::string_view narrow, bool* replaced) {
    std::u16string out;
    out.reserve(narrow.size());
    const auto* p = reinterpret_cast<const unsigned char*>(narrow.data());
    std::size_t n = narrow.size();
    for (std::size_t i = 0; i < n;) {
        unsigned char b = p[i];
        char32_t cp;
        std::size_t len;
        char32_t min;
        if (b < 0x80) {
            out.push_back(b);
            ++i;
            continue;
        } else if ((b & 0xE0) == 0xC0) {
            cp = b & 0x1F, len = 2, min = 0x80;
        } else if ((b & 0xF0) == 0xE0) {
            cp = b & 0x0F, len = 3, min = 0x800;
        } else if ((b & 0xF8) == 0xF0) {
            cp = b & 0x07, len = 4, min = 0x10000;
        } else {
            AppendUtf16(out, kReplacement);
            if (replaced) *replaced = true;
            ++i;
            continue;
        }
        std::size_t k = 1;
        for (; k < len && i + k < n && (p[i + k] & 0xC0) == 0x80; ++k) cp = (cp << 6) | (p[i + k] & 0x3F);
        if (k < len || cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            AppendUtf16(out, kReplacement);
            if (replaced) *replaced = true;
            i += k;  // skip the bytes that belonged to the broken sequence
            continue;
        }
        AppendUtf16(out, cp);
        i += len;
    }
    return out;
}

std::size_t Length(const char16_t* s) {
    if (!s) return 0;
    std::size_t n = 0;
    while (s[n]) ++n;
    return n;
}

std::size_t LengthBounded(const char16_t* s, std::size_t max) {
    if (!s) return 0;
    std::size_t n = 0;
    while (n < max && s[n]) ++n;
    return n;
}

bool CopyBounded(char16_t* dst, std::size_t capacity, std::u16string_view src) {
    if (capacity == 0) return src.empty();
    std::size_t n = std::min(src.size(), capacity - 1);
    std::copy_n(src.data(), n, dst);
    dst[n] = 0;
    return n == src.size();
}

bool CopyBounded(char* dst, std::size_t capacity, std::string_view src) {
    if (capacity == 0) return src.empty();
    std::size_t n = std::min(src.size(), capacity - 1);
    std::memcpy(dst, src.data(), n);
    dst[n] = 0;
    return n == src.size();
}

int Compare(std::u16string_view a, std::u16string_view b) {
    int r = a.compare(b);
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

char16_t ToUpper(char16_t c) {
    if (c >= u'a' && c <= u'z') return c - 32;
    // Latin-1 lower-case letters, except the division sign and y with diaeresis.
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return c - 32;
    return c;
}

char16_t ToLower(char16_t c) {
    if (c >= u'A' && c <= u'Z') return c + 32;
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 32;
    return c;
}

std::u16string ToUpper(std::u16string_view s) {
    std::u16string out(s);
    for (auto& c : out) c = ToUpper(c);
    return out;
}

std::u16string ToLower(std::u16string_view s) {
    std::u16string out(s);
    for (auto& c : out) c = ToLower(c);
    return out;
}

int CompareNoCase(std::u16string_view a, std::u16string_view b) {
    std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        char16_t x = ToLower(a[i]), y = ToLower(b[i]);
        if (x != y) return x < y ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

bool EqualsNoCase(std::u16string_view a, std::u16string_view b) {
    return a.size() == b.size() && CompareNoCase(a, b) == 0;
}

int CompareNoCase(std::string_view a, std::string_view b) {
    std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z') x += 32;
        if (y >= 'A' && y <= 'Z') y += 32;
        if (x != y) return x < y ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && CompareNoCase(a, b) == 0;
}

std::optional<unsigned long long> ParseUInt(std::u16string_view s, int base) {
    std::size_t i = 0;
    while (i < s.size() && IsBlank(s[i])) ++i;
    if (i < s.size() && s[i] == u'+') ++i;
    if (i == s.size() || base < 2 || base > 36) return std::nullopt;
    unsigned long long v = 0;
    for (; i < s.size(); ++i) {
        int d = DigitValue(s[i]);
        if (d >= base) return std::nullopt;
        if (v > (ULLONG_MAX - d) / base) return std::nullopt;
        v = v * base + d;
    }
    return v;
}

std::optional<long long> ParseInt(std::u16string_view s, int base) {
    std::size_t i = 0;
    while (i < s.size() && IsBlank(s[i])) ++i;
    bool neg = false;
    if (i < s.size() && (s[i] == u'-' || s[i] == u'+')) neg = s[i++] == u'-';
    if (i < s.size() && (s[i] == u'-' || s[i] == u'+')) return std::nullopt;
    auto mag = ParseUInt(s.substr(i), base);
    if (!mag) return std::nullopt;
    if (neg) {
        if (*mag > static_cast<unsigned long long>(LLONG_MAX) + 1) return std::nullopt;
        return static_cast<long long>(0 - *mag);
    }
    if (*mag > static_cast<unsigned long long>(LLONG_MAX)) return std::nullopt;
    return static_cast<long long>(*mag);
}

long long AtoI(std::u16string_view s) {
    std::size_t i = 0;
    while (i < s.size() && IsBlank(s[i])) ++i;
    bool neg = false;
    if (i < s.size() && (s[i] == u'-' || s[i] == u'+')) neg = s[i++] == u'-';
    long long v = 0;
    for (; i < s.size() && s[i] >= u'0' && s[i] <= u'9'; ++i) {
        int d = s[i] - u'0';
        if (v > (LLONG_MAX - d) / 10) return neg ? LLONG_MIN : LLONG_MAX;
        v = v * 10 + d;
    }
    return neg ? -v : v;
}

std::u16string FormatUInt(unsigned long long value) {
    char16_t buf[24];
    std::size_t n = 0;
    do {
        buf[n++] = static_cast<char16_t>(u'0' + value % 10);
        value /= 10;
    } while (value);
    std::u16string out(buf, n);
    std::reverse(out.begin(), out.end());
    return out;
}

std::u16string FormatInt(long long value) {
    if (value >= 0) return FormatUInt(static_cast<unsigned long long>(value));
    std::u16string out(1, u'-');
    out += FormatUInt(0 - static_cast<unsigned long long>(value));
    return out;
}

std::size_t Find(std::u16string_view hay, std::u16string_view needle, std::size_t from) {
    return hay.find(needle, from);
}

std::size_t FindNoCase(std::u16string_view hay, std::u16string_view needle, std::size_t from) {
    if (needle.size() > hay.size()) return std::u16string_view::npos;
    for (std::size_t i = from; i + needle.size() <= hay.size(); ++i) {
        if (EqualsNoCase(hay.substr(i, needle.size()), needle)) return i;
    }
    return std::u16string_view::npos;
}

std::vector<std::u16string_view> Split(std::u16string_view s, char16_t sep) {
    std::vector<std::u16string_view> out;
    std::size_t start = 0;
    for (;;) {
        std::size_t pos = s.find(sep, start);
        if (pos == std::u16string_view::npos) {
            out.push_back(s.substr(start));
            return out;
        }
        out.push_back(s.substr(start, pos - start));
        start = pos + 1;
    }
}

std::vector<std::u16string_view> SplitAny(std::u16string_view s, std::u16string_view seps) {
    std::vector<std::u16string_view> out;
    std::size_t i = 0;
    while (i < s.size()) {
        i = s.find_first_not_of(seps, i);
        if (i == std::u16string_view::npos) break;
        std::size_t end = s.find_first_of(seps, i);
        if (end == std::u16string_view::npos) end = s.size();
        out.push_back(s.substr(i, end - i));
        i = end;
    }
    return out;
}

bool IsDigit(char16_t c) {
    return c >= u'0' && c <= u'9';
}

bool IsXDigit(char16_t c) {
    return IsDigit(c) || (c >= u'A' && c <= u'F') || (c >= u'a' && c <= u'f');
}

bool IsAlpha(char16_t c) {
    if ((c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z')) return true;
    // Latin-1 letters, without the multiplication and division signs.
    return c >= 0xC0 && c <= 0xFF && c != 0xD7 && c != 0xF7;
}

bool IsAlnum(char16_t c) {
    return IsDigit(c) || IsAlpha(c);
}

}  // namespace qx::text

int srv_WideToNarrow(const char16_t* wide, char* narrow, int size) {
    if (!wide || !narrow || size <= 0) return kSrvConvertInvalidData;
    bool replaced = false;
    std::string out = qx::text::ToUtf8(std::u16string_view(wide, qx::text::Length(wide)), &replaced);
    if (replaced || out.size() + 1 > static_cast<std::size_t>(size)) {
        narrow[0] = 0;
        return kSrvConvertInvalidData;
    }
    std::memcpy(narrow, out.c_str(), out.size() + 1);
    return 0;
}

int srv_NarrowToWide(char16_t* wide, const char* narrow, int size) {
    if (!wide || !narrow || size <= 0) return kSrvConvertInvalidData;
    std::u16string out = qx::text::FromUtf8(narrow);
    if (out.size() + 1 > static_cast<std::size_t>(size)) {
        wide[0] = 0;
        return kSrvConvertInvalidData;
    }
    std::copy_n(out.c_str(), out.size() + 1, wide);
    return 0;
}
