/*
 * Formats printf-style text, cuts wide text to the length reports allow and turns wide text into
 * UTF-8; Format only gathers its arguments and leaves the work to VFormat.
 */
#include "messaging/transfer/mta_text.h"

#include <cstdio>

#include "platform/text/text.h"

namespace qx::transfer {

std::string VFormat(const char* format, va_list args) {
    if (format == nullptr) return {};
    va_list copy;
    // A vsnprintf call uses up the list it is given, so the first try gets a copy and "args" stays
    // whole for the second.
    va_copy(copy, args);
    char small[512];
    int n = std::vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    if (n < 0) return {};
    // n leaves out the terminator: 511 characters fit in "small", while 512 need the second pass,
    // into 513 bytes cut back to 512.
    if (static_cast<std::size_t>(n) < sizeof small) return std::string(small, static_cast<std::size_t>(n));
    std::string out(static_cast<std::size_t>(n) + 1, '\0');
    std::vsnprintf(out.data(), out.size(), format, args);
    out.resize(static_cast<std::size_t>(n));
    return out;
}

std::string Format(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string out = VFormat(format, args);
    va_end(args);
    return out;
}

std::u16string ReportText(std::string_view text) {
    std::u16string wide = qx::text::FromUtf8(text);
    const std::size_t max = kQXmtaMaxTextUnits - 1;
    if (wide.size() > max) {
        std::size_t cut = max;
        // A high surrogate in the last kept place has lost its partner to the cut, so it goes too
        // and the text ends one unit shorter.
        if (wide[cut - 1] >= 0xD800 && wide[cut - 1] <= 0xDBFF) --cut;
        wide.resize(cut);
    }
    return wide;
}

std::string Narrow(const char16_t* text) {
    return text == nullptr ? std::string() : qx::text::ToUtf8(text);
}

}  // namespace qx::transfer
