// The shared text steps of the reports.
#include "setup/pkghelper/pkghelper_text.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

#include "platform/text/text.h"
#include "platform/ui/ui.h"

namespace qx::pkghelper {
namespace {

// Named limit: a string-table text is short; longer ones are cut.
constexpr int kMaxUserTextChars = 1024;

}  // namespace

std::u16string FillText(std::u16string_view format, std::initializer_list<std::u16string_view> args) {
    std::u16string out;
    auto next = args.begin();
    for (std::size_t i = 0; i < format.size(); ++i) {
        char16_t c = format[i];
        if (c != u'%' || i + 1 >= format.size()) {
            out += c;
            continue;
        }
        std::size_t j = i + 1;
        if (format[j] == u'%') {
            out += u'%';
            i = j;
            continue;
        }
        if (format[j] == u'l' && j + 1 < format.size() && format[j + 1] == u's') ++j;
        if (format[j] != u's' && format[j] != u'd' && format[j] != u'u') {
            out += c;
            continue;
        }
        if (next != args.end()) out += *next++;
        i = j;
    }
    return out;
}

std::u16string UserText(std::uint32_t id, std::initializer_list<std::u16string_view> args) {
    std::vector<char16_t> buffer(kMaxUserTextChars + 1, u'\0');
    int n = LoadStringW(nullptr, id, buffer.data(), static_cast<int>(buffer.size()));
    return FillText(std::u16string_view(buffer.data(), n > 0 ? static_cast<std::size_t>(n) : 0), args);
}

std::u16string DetailText(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    va_list again;
    va_copy(again, ap);
    int n = std::vsnprintf(nullptr, 0, format, ap);
    va_end(ap);
    std::string text(n > 0 ? static_cast<std::size_t>(n) : 0, '\0');
    if (n > 0) std::vsnprintf(text.data(), text.size() + 1, format, again);
    va_end(again);
    return text::FromUtf8(text);
}

std::string Narrow(const char16_t* text) {
    return text ? text::ToUtf8(text) : std::string();
}

std::u16string Decimal(long long value) {
    return text::FormatInt(value);
}

std::u16string TwoPartMessage(std::u16string_view text, std::u16string_view detail) {
    std::u16string m(text);
    m += u'\0';
    m += u"Details:  ";
    m += detail;
    m += u'\0';
    return m;
}

std::u16string BoxText(std::u16string_view text, std::u16string_view detail) {
    std::u16string m(text);
    m += u"\r\nDetails:  ";
    m += detail;
    return m;
}

}  // namespace qx::pkghelper
