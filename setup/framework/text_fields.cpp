// Field readers for logged command lines and small text helpers.
#include <cstdint>

#include "platform/text/text.h"
#include "setup/framework/setup_utils.h"

void StripToFileName(std::u16string* text) {
    size_t cut = text->rfind(u'\\');
    if (cut != std::u16string::npos) text->erase(0, cut + 1);
}

int SkipPrefix(const char16_t** cursor, const char16_t* prefix) {
    if (!cursor || !*cursor || !prefix) return 0;
    const char16_t* p = *cursor;
    for (; *prefix; ++p, ++prefix)
        if (*p != *prefix) return 0;
    *cursor = p;
    return 1;
}

int ReadField(const char16_t** cursor, char16_t delimiter, std::u16string* out) {
    if (!cursor || !*cursor || !out) return 0;
    const char16_t* p = *cursor;
    while (*p && *p != delimiter) ++p;
    if (!*p) return 0;
    out->assign(*cursor, static_cast<size_t>(p - *cursor));
    *cursor = p + 1;
    return 1;
}

int ReadIntField(const char16_t** cursor, char16_t delimiter, int* value) {
    if (!cursor || !*cursor || !value) return 0;
    const char16_t* p = *cursor;
    bool negative = *p == u'-';
    if (negative) ++p;
    // Logs come from outside: a number that does not fit 32 bits is refused.
    std::int64_t v = 0;
    const std::int64_t limit = negative ? 2147483648LL : 2147483647LL;
    const char16_t* digits = p;
    for (; *p >= u'0' && *p <= u'9'; ++p) {
        v = v * 10 + (*p - u'0');
        if (v > limit) return 0;
    }
    if (p == digits || *p != delimiter || *p == 0) return 0;
    *value = static_cast<int>(negative ? -v : v);
    *cursor = p + 1;
    return 1;
}

int ParseUnsigned(const char16_t* text, DWORD* value) {
    if (!text || !*text || !value) return 0;
    std::uint64_t v = 0;
    for (const char16_t* p = text; *p; ++p) {
        if (*p < u'0' || *p > u'9') return 0;
        v = v * 10 + static_cast<std::uint64_t>(*p - u'0');
        if (v > 0xFFFFFFFFull) return 0;
    }
    *value = static_cast<DWORD>(v);
    return 1;
}

int HasLineBreak(const char16_t* text) {
    if (!text) return 0;
    for (; *text; ++text)
        if (*text == u'\r' || *text == u'\n') return 1;
    return 0;
}

void AppendHexByte(BYTE byte, std::u16string* text) {
    static const char16_t kHex[] = u"0123456789ABCDEF";
    text->push_back(kHex[byte >> 4]);
    text->push_back(kHex[byte & 0xF]);
}
