// Lines, sections and the trace form of the GR message.
#include "directory/backend/notify/gr_message.h"

#include "platform/text/text.h"
#include "platform/trace/qxldptrace.h"

namespace qx::notify {

// Every other way of writing a line ends here, so cleaning, terminator and count are kept in one
// place. The value is copied unit by unit and each break becomes its own space: "a\r\nb" goes out
// as "a  b", with two.
void GRLines::Line(std::string_view name, std::u16string_view value) {
    text_ += qx::text::U16(name);
    text_ += u'=';
    bool mended = false;
    for (char16_t c : value) {
        if (c == u'\r' || c == u'\n') {
            text_ += u' ';
            mended = true;
        } else {
            text_ += c;
        }
    }
    text_ += u'\n';
    ++count_;
    // Counts values, not breaks: a value with three line feeds adds one here and is traced once.
    // The trace gives the name only, so the value stays out of it.
    if (mended) {
        ++mended_;
        tracer(2, 0, "GR message: line breaks in the value of %.*s replaced by spaces",
               static_cast<int>(name.size()), name.data());
    }
}

void GRLines::Line(std::string_view name, long long value) {
    Line(name, qx::text::FormatInt(value));
}

void GRLines::LineUnsigned(std::string_view name, unsigned long long value) {
    Line(name, qx::text::FormatUInt(value));
}

std::u16string ComposeGRMessage(std::u16string_view class_name, int entries, const GRLines& header,
                                const GRLines& data) {
    // A third set of lines carries the fixed head. Its own count is never used; the count sent is
    // that of "data" alone, so the class's header lines do not enter it.
    GRLines head;
    head.Line("%HEADER%", u"%BEGIN%");
    head.Line("objectclass", class_name);
    head.Line("entrynum", static_cast<long long>(entries));
    head.Line("attribquantity", static_cast<long long>(data.count()));
    std::u16string out = head.text();
    out += header.text();
    // These marks are appended as plain text and therefore belong to no count.
    out += u"%HEADER%=%END%\n%DATA%=%BEGIN%\n";
    out += data.text();
    out += u"%DATA%=%END%\n";
    return out;
}

namespace {

bool IsSecretName(std::u16string_view name) {
    std::string n = qx::text::ToUtf8(name);
    if (n == "key" || n == "password") return true;
    // Must come before the search below, because "usermailboxpsswdver" also contains "psswd" and
    // would lose its value. "key" is compared whole above, so "keysize" stays readable.
    if (n.find("psswdver") != std::string::npos || n.find("psswdkeyid") != std::string::npos) return false;
    return n.find("psswd") != std::string::npos || n.find("salt") != std::string::npos;
}

}  // namespace

std::string GRMessageForTrace(std::u16string_view message) {
    std::u16string out;
    std::size_t pos = 0;
    while (pos < message.size()) {
        std::size_t nl = message.find(u'\n', pos);
        std::size_t end = nl == std::u16string_view::npos ? message.size() : nl;
        std::u16string_view line = message.substr(pos, end - pos);
        std::size_t eq = line.find(u'=');
        // Splits at the first "=", so a secret that itself contains "=" is still dropped whole. A
        // line without "=" is copied as it is.
        if (eq != std::u16string_view::npos && IsSecretName(line.substr(0, eq)))
            out += line.substr(0, eq + 1);
        else
            out += line;
        if (nl != std::u16string_view::npos) out += u'\n';
        // Without a final line feed this becomes size + 1, which ends the loop too.
        pos = end + 1;
    }
    return qx::text::ToUtf8(out);
}

std::uint64_t TimestampFromHex(std::u16string_view hex) {
    if (hex.size() != 16) return 0;
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) {
        auto byte = qx::text::ParseUInt(hex.substr(2 * i, 2), 16);
        // A sign or space at the start of a pair is refused here, whatever the number parser
        // accepts.
        if (!byte || hex[2 * i] == u'+' || hex[2 * i] == u'-' || hex[2 * i] == u' ') return 0;
        // Pair i lands in bits 8i and up: "0100000000000000" gives 1, and a last pair "D0" becomes
        // the top byte.
        v |= static_cast<std::uint64_t>(*byte) << (8 * i);
    }
    return v;
}

std::u16string TimestampToHex(std::uint64_t value) {
    static const char16_t kDigits[] = u"0123456789ABCDEF";
    std::u16string out;
    // Takes the low byte first, the mirror of the loop above, so a decoded text comes back digit
    // for digit in upper case.
    for (int i = 0; i < 8; ++i) {
        unsigned b = (value >> (8 * i)) & 0xFF;
        out += kDigits[b >> 4];
        out += kDigits[b & 15];
    }
    return out;
}

std::u16string GRMessageValueAfter(std::u16string_view message, std::u16string_view key) {
    // Takes the first match anywhere, even inside a longer name, so the order of the lines matters
    // to callers.
    std::size_t at = message.find(key);
    if (at == std::u16string_view::npos) return {};
    at += key.size();
    std::size_t nl = message.find(u'\n', at);
    std::size_t len = (nl == std::u16string_view::npos ? message.size() : nl) - at;
    return std::u16string(message.substr(at, std::min<std::size_t>(len, 259)));
}

}  // namespace qx::notify
