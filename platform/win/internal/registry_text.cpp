/*
 * Converts registry keys and values to a line-based text form and back. Writing picks a typed form
 * for a value only when its bytes fit that form, and otherwise falls back to hex(n) with the raw
 * bytes, so unusual data is kept rather than repaired. Reading goes line by line through a scanner
 * that hands each section, class and value to a visitor; the parser that returns a whole list is
 * one such visitor. The quoting, path and byte-list helpers come in writer and reader pairs, so a
 * change to one side needs the matching change on the other.
 */
#include "platform/win/internal/registry_text.h"

#include <cstdio>

#include "platform/text/text.h"

namespace qx::win::internal {
namespace {

constexpr DWORD kSz = 1, kExpandSz = 2, kBinary = 3, kDword = 4, kMultiSz = 7, kQword = 11;

// The escape of "c" inside quoted text, or an empty text when it needs none.
std::string EscapeOf(char16_t c) {
    switch (c) {
        case u'"':
            return "\\\"";
        case u'\\':
            return "\\\\";
        case u'\n':
            return "\\n";
        case u'\r':
            return "\\r";
        case u'\t':
            return "\\t";
        default:
            if (c < 0x20 || c == 0x7F) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(c));
                return buf;
            }
            return std::string();
    }
}

// Surrogate pairs must reach UTF-8 together, so the text between escapes is
// converted a run at a time.
std::string Quote(std::u16string_view s) {
    std::string out = "\"";
    std::size_t start = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        std::string esc = EscapeOf(s[i]);
        if (esc.empty()) continue;
        // Everything since the last escape is converted as one run; start then skips the escaped
        // character itself. For a"b the runs are a and b, with \" between them.
        out += qx::text::ToUtf8(s.substr(start, i - start)) + esc;
        start = i + 1;
    }
    out += qx::text::ToUtf8(s.substr(start));
    out.push_back('"');
    return out;
}

// Two lower-case digits for each byte, separated by commas: the bytes 0x01 0xAB give 01,ab. No
// bytes give an empty text, which ReadHexBytes turns back into no bytes.
std::string HexBytes(const std::vector<BYTE>& data) {
    std::string out;
    out.reserve(data.size() * 3);
    static const char kHex[] = "0123456789abcdef";
    for (std::size_t i = 0; i < data.size(); ++i) {
        if (i) out.push_back(',');
        out.push_back(kHex[data[i] >> 4]);
        out.push_back(kHex[data[i] & 15]);
    }
    return out;
}

// Escapes the percent sign itself so that decoding is unambiguous, and control characters so that
// a path stays on one line: a%b becomes a%25b. A ] needs no escape, because ScanRegText takes only
// the last character of the line as the closing bracket.
std::string EncodePath(std::u16string_view path) {
    std::u16string escaped;
    for (std::size_t i = 0; i < path.size(); ++i) {
        char16_t c = path[i];
        // A leading "-" would read back as a [-key] removal: a hive's paths are
        // relative, so a first key name may well begin with one.
        if (c < 0x20 || c == u'%' || (i == 0 && c == u'-')) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "%%%02X", static_cast<unsigned>(c));
            escaped += qx::text::FromUtf8(buf);
        } else {
            escaped.push_back(c);
        }
    }
    return qx::text::ToUtf8(escaped);
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

Result<std::u16string> DecodeUtf8(std::string_view s) {
    bool bad = false;
    std::u16string out = qx::text::FromUtf8(s, &bad);
    if (bad) return Status::InvalidArgument("text is not valid UTF-8");
    return out;
}

// Undoes EncodePath. The escapes are gathered as bytes and the UTF-8 is checked once at the end,
// so a character may be spelled as several escapes: %C3%A9 is one letter.
Result<std::u16string> DecodePath(std::string_view s) {
    std::string raw;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%') {
            // Both digits must lie inside the text: in "a%4" the percent sign is at 1, and 1 + 2
            // reaches the size 3, so it is refused.
            if (i + 2 >= s.size()) return Status::InvalidArgument("bad % escape in key path");
            int hi = HexDigit(s[i + 1]), lo = HexDigit(s[i + 2]);
            if (hi < 0 || lo < 0) return Status::InvalidArgument("bad % escape in key path");
            raw.push_back(static_cast<char>(hi * 16 + lo));
            i += 2;
        } else {
            raw.push_back(s[i]);
        }
    }
    return DecodeUtf8(raw);
}

// Reads a quoted string at s[*pos] (which must be '"'); advances *pos past it.
Result<std::u16string> ReadQuoted(std::string_view s, std::size_t* pos) {
    if (*pos >= s.size() || s[*pos] != '"') return Status::InvalidArgument("expected a quoted text");
    std::string raw;
    std::u16string out;
    auto flush = [&]() -> bool {
        bool bad = false;
        out += qx::text::FromUtf8(raw, &bad);
        raw.clear();
        return !bad;
    };
    for (std::size_t i = *pos + 1; i < s.size(); ++i) {
        char c = s[i];
        if (c == '"') {
            if (!flush()) return Status::InvalidArgument("text is not valid UTF-8");
            *pos = i + 1;
            return out;
        }
        if (c != '\\') {
            raw.push_back(c);
            continue;
        }
        // A backslash as the very last character has nothing to escape; leaving the loop reports
        // it as a missing closing quote.
        if (++i >= s.size()) break;
        switch (s[i]) {
            case '"':
                raw.push_back('"');
                break;
            case '\\':
                raw.push_back('\\');
                break;
            case 'n':
                raw.push_back('\n');
                break;
            case 'r':
                raw.push_back('\r');
                break;
            case 't':
                raw.push_back('\t');
                break;
            case 'u': {
                // Here i stands on the u, so the digits are at i + 1 to i + 4 and the last of them
                // must exist.
                if (i + 4 >= s.size()) return Status::InvalidArgument("bad \\u escape");
                unsigned v = 0;
                for (int k = 1; k <= 4; ++k) {
                    int d = HexDigit(s[i + k]);
                    if (d < 0) return Status::InvalidArgument("bad \\u escape");
                    v = v * 16 + static_cast<unsigned>(d);
                }
                if (!flush()) return Status::InvalidArgument("text is not valid UTF-8");
                out.push_back(static_cast<char16_t>(v));
                i += 4;
                break;
            }
            default:
                return Status::InvalidArgument("unknown escape in quoted text");
        }
    }
    return Status::InvalidArgument("quoted text without its closing quote");
}

Result<std::vector<BYTE>> ReadHexBytes(std::string_view s) {
    std::vector<BYTE> out;
    // Without this return the split below would yield a single empty part, and an empty value
    // would be refused as a bad list.
    if (s.empty()) return out;
    out.reserve(s.size() / 3 + 1);
    for (std::string_view part : [&] {
             std::vector<std::string_view> parts;
             std::size_t start = 0;
             for (std::size_t i = 0; i <= s.size(); ++i) {
                 // The end of the text counts as a separator so that the last part is kept. A
                 // trailing comma therefore leaves an empty part, which fails the two-digit test:
                 // "01," is refused, while "01, ab" passes once its spaces are trimmed.
                 if (i == s.size() || s[i] == ',') {
                     parts.push_back(s.substr(start, i - start));
                     start = i + 1;
                 }
             }
             return parts;
         }()) {
        while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
        while (!part.empty() && part.back() == ' ') part.remove_suffix(1);
        if (part.size() != 2 || HexDigit(part[0]) < 0 || HexDigit(part[1]) < 0) {
            return Status::InvalidArgument("bad hex byte list");
        }
        out.push_back(static_cast<BYTE>(HexDigit(part[0]) * 16 + HexDigit(part[1])));
    }
    return out;
}

// Reads hexadecimal after 0x or 0X and decimal otherwise, so "0x10" is 16 and "10" is 10. A
// leading space or sign is refused here, whatever ParseUInt accepts, and so is a value above max.
Result<unsigned long long> ReadNumber(std::string_view s, unsigned long long max) {
    auto v = (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X'))
                 ? qx::text::ParseUInt(qx::text::FromUtf8(s.substr(2)), 16)
                 : qx::text::ParseUInt(qx::text::FromUtf8(s), 10);
    if (!v || *v > max || s.empty() || s[0] == ' ' || s[0] == '+' || s[0] == '-') {
        return Status::InvalidArgument("bad number");
    }
    return *v;
}

// Lowest byte first, independent of the host's byte order: 0x12345678 in 4 bytes gives 78 56 34
// 12.
std::vector<BYTE> LittleEndian(unsigned long long v, int bytes) {
    std::vector<BYTE> out;
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<BYTE>(v >> (8 * i)));
    return out;
}

}  // namespace

// Stores UTF-16 little-endian with one terminating zero unit that counts as part of the data: "A"
// becomes 41 00 00 00, and an empty string is 00 00.
std::vector<BYTE> EncodeRegString(std::u16string_view s) {
    std::vector<BYTE> out;
    out.reserve((s.size() + 1) * 2);
    for (char16_t c : s) {
        out.push_back(static_cast<BYTE>(c & 0xFF));
        out.push_back(static_cast<BYTE>(c >> 8));
    }
    out.push_back(0);
    out.push_back(0);
    return out;
}

// Each string brings its own terminator and one more zero unit ends the list: "a" and "b" give 61
// 00 00 00 62 00 00 00 00 00. An empty list is just 00 00.
std::vector<BYTE> EncodeRegMultiString(const std::vector<std::u16string>& strings) {
    std::vector<BYTE> out;
    for (const auto& s : strings) {
        std::vector<BYTE> one = EncodeRegString(s);
        out.insert(out.end(), one.begin(), one.end());
    }
    out.push_back(0);
    out.push_back(0);
    return out;
}

namespace {
// Reassembles little-endian units. The UTF-8 conversion is done only for its error flag: units
// that cannot be written as UTF-8 must fail here, so that FormatRegData uses the hex form instead
// of altered text.
bool Units(const std::vector<BYTE>& data, std::u16string* out) {
    if (data.size() % 2) return false;
    out->clear();
    for (std::size_t i = 0; i < data.size(); i += 2)
        out->push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
    bool bad = false;
    qx::text::ToUtf8(*out, &bad);
    return !bad;
}
}  // namespace

// Accepts only what EncodeRegString would produce: exactly one zero unit, at the end. Data with no
// terminator, or with a zero inside, returns false and leaves *out untouched, because quoted text
// could not bring those bytes back.
bool DecodeRegString(const std::vector<BYTE>& data, std::u16string* out) {
    std::u16string units;
    if (!Units(data, &units) || units.empty() || units.back() != 0) return false;
    units.pop_back();
    if (units.find(u'\0') != std::u16string::npos) return false;
    *out = units;
    return true;
}

bool DecodeRegMultiString(const std::vector<BYTE>& data, std::vector<std::u16string>* out) {
    std::u16string units;
    if (!Units(data, &units) || units.empty() || units.back() != 0) return false;
    units.pop_back();  // the list's terminator
    std::vector<std::u16string> list;
    // Nothing left after the list's terminator means an empty list. Otherwise the next zero from
    // the end belongs to the last string, and it is dropped so that the split yields no extra
    // empty entry.
    if (!units.empty()) {
        if (units.back() != 0) return false;
        units.pop_back();
        for (std::u16string_view s : qx::text::Split(units, u'\0')) list.emplace_back(s);
        for (const auto& s : list) {
            if (s.empty()) return false;  // an empty string would end the list early
        }
    }
    // The list is accepted only if encoding it again gives the same bytes, so the multi_sz form
    // cannot lose anything, however the text was split.
    if (EncodeRegMultiString(list) != data) return false;
    *out = std::move(list);
    return true;
}

// A case that breaks out of the switch has data that does not fit its type, and ends in the
// generic form with the type number kept. Type 4 with the three bytes 01 02 03 is written as
// hex(4):01,02,03, not padded to a dword.
std::string FormatRegData(DWORD type, const std::vector<BYTE>& data) {
    std::u16string s;
    std::vector<std::u16string> list;
    char buf[32];
    switch (type) {
        case kSz:
        case kExpandSz:
            if (DecodeRegString(data, &s)) return (type == kSz ? "sz:" : "expand_sz:") + Quote(s);
            break;
        case kMultiSz:
            if (DecodeRegMultiString(data, &list)) {
                std::string out = "multi_sz:";
                for (std::size_t i = 0; i < list.size(); ++i) out += (i ? "," : "") + Quote(list[i]);
                return out;
            }
            break;
        case kDword:
            if (data.size() == 4) {
                // Bytes 78 56 34 12 print as dword:0x12345678. The top byte is made unsigned
                // before its shift so that a value such as 0x80 does not shift into the sign bit
                // of an int.
                std::snprintf(
                    buf, sizeof buf, "dword:0x%08x",
                    static_cast<unsigned>(data[0] | data[1] << 8 | data[2] << 16 | unsigned(data[3]) << 24));
                return buf;
            }
            break;
        case kQword:
            if (data.size() == 8) {
                unsigned long long v = 0;
                // Starts at the highest byte, since each round moves the earlier ones up by eight
                // bits.
                for (int i = 7; i >= 0; --i) v = (v << 8) | data[static_cast<std::size_t>(i)];
                std::snprintf(buf, sizeof buf, "qword:0x%016llx", v);
                return buf;
            }
            break;
        case kBinary:
            return "binary:" + HexBytes(data);
        default:
            break;
    }
    std::snprintf(buf, sizeof buf, "hex(%u):", static_cast<unsigned>(type));
    return buf + HexBytes(data);
}

// The reverse of FormatRegData. It sets the type and data but not the name, which the caller fills
// in.
Result<RegValue> ParseRegData(std::string_view text) {
    RegValue v;
    // The first colon ends the type, so colons inside a quoted value stay in the rest.
    std::size_t colon = text.find(':');
    if (colon == std::string_view::npos) return Status::InvalidArgument("value without type");
    std::string_view kind = text.substr(0, colon), rest = text.substr(colon + 1);
    if (kind == "sz" || kind == "expand_sz") {
        std::size_t pos = 0;
        auto s = ReadQuoted(rest, &pos);
        if (!s.ok()) return s.status();
        // ReadQuoted stops after the closing quote; this makes sure that nothing follows it on the
        // line.
        if (pos != rest.size()) return Status::InvalidArgument("text after the quoted value");
        v.type = kind == "sz" ? kSz : kExpandSz;
        v.data = EncodeRegString(*s);
    } else if (kind == "multi_sz") {
        std::vector<std::u16string> list;
        std::size_t pos = 0;
        while (pos < rest.size()) {
            // An empty list marks the first round, which works because empty texts are refused
            // below. After a comma another text must follow, so a trailing comma fails in
            // ReadQuoted.
            if (!list.empty()) {
                if (rest[pos] != ',') return Status::InvalidArgument("expected , between texts");
                ++pos;
            }
            auto s = ReadQuoted(rest, &pos);
            if (!s.ok()) return s.status();
            if (s->empty()) return Status::InvalidArgument("empty text in multi_sz");
            list.push_back(std::move(*s));
        }
        v.type = kMultiSz;
        v.data = EncodeRegMultiString(list);
    } else if (kind == "dword" || kind == "qword") {
        // The limit keeps a dword from being cut silently to its low four bytes.
        auto n = ReadNumber(rest, kind == "dword" ? 0xFFFFFFFFull : ~0ull);
        if (!n.ok()) return n.status();
        v.type = kind == "dword" ? kDword : kQword;
        v.data = LittleEndian(*n, kind == "dword" ? 4 : 8);
    } else if (kind == "binary") {
        auto b = ReadHexBytes(rest);
        if (!b.ok()) return b.status();
        v.type = kBinary;
        v.data = std::move(*b);
    } else if (kind.size() > 5 && kind.substr(0, 4) == "hex(" && kind.back() == ')') {
        // Between "hex(" and ")" lie size - 5 characters: for hex(7) that is 6 - 5 = 1, the digit
        // 7. The size test above guarantees at least one. The number becomes the type as it
        // stands, even when it is one of the named types.
        auto n = ReadNumber(kind.substr(4, kind.size() - 5), 0xFFFFFFFFull);
        if (!n.ok()) return n.status();
        auto b = ReadHexBytes(rest);
        if (!b.ok()) return b.status();
        v.type = static_cast<DWORD>(*n);
        v.data = std::move(*b);
    } else {
        return Status::InvalidArgument("unknown value type \"" + std::string(kind) + "\"");
    }
    return v;
}

// Writes the header, then each section after a blank line, in the order given. A removed key
// appears as [-path] and a removed value as "name"=-; the class line is left out when the class is
// empty.
std::string FormatRegText(const std::vector<RegSection>& sections) {
    std::string out(kRegTextHeader);
    out += "\n";
    for (const RegSection& sec : sections) {
        out += "\n[";
        if (sec.remove) out += "-";
        out += EncodePath(sec.path) + "]\n";
        if (!sec.remove && !sec.key_class.empty()) out += "class=" + Quote(sec.key_class) + "\n";
        for (const RegValue& v : sec.values) {
            out += Quote(v.name) + "=" + (v.remove ? std::string("-") : FormatRegData(v.type, v.data)) + "\n";
        }
    }
    return out;
}

// The visitor is called while the text is still being read, so an error on a later line comes
// after earlier sections and values were already delivered. A visitor that changes something must
// be able to undo it, or collect first as ParseRegText does.
Status ScanRegText(std::string_view text, RegTextVisitor& visitor) {
    if (text.size() > kMaxRegTextFileBytes) return Status::TooLong("registry text file too large");
    // A UTF-8 byte order mark, as some editors write, would otherwise make the header comparison
    // fail.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    bool header = false, in_section = false, in_remove = false;
    std::size_t line_no = 0;
    // Faults in the text itself become Corruption, whereas told keeps the visitor's own code where
    // it is listed and uses Failed for the rest. Both add the line number.
    auto fail = [&](const std::string& what) {
        return Status::Corruption("line " + std::to_string(line_no) + ": " + what);
    };
    auto told = [&](const Status& st) {
        std::string what = "line " + std::to_string(line_no) + ": " + st.message();
        switch (st.code()) {
            case Status::Code::kInvalidArgument:
                return Status::InvalidArgument(what);
            case Status::Code::kCorruption:
                return Status::Corruption(what);
            case Status::Code::kIoError:
                return Status::IoError(what);
            case Status::Code::kTooLong:
                return Status::TooLong(what);
            default:
                return Status::Failed(what);
        }
    };
    while (!text.empty()) {
        ++line_no;
        std::size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        // The last line may lack its newline; then everything left is taken, which also ends the
        // loop.
        text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
        if (line.size() > kMaxRegTextLineBytes)
            return Status::TooLong("line " + std::to_string(line_no) + " too long");
        // Trimming removes the carriage return of CRLF files. Spaces within a quoted text are
        // kept, since the quotes stand outside them.
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
            line.remove_suffix(1);
        std::size_t lead = 0;
        while (lead < line.size() && (line[lead] == ' ' || line[lead] == '\t')) ++lead;
        line.remove_prefix(lead);
        // Comments are whole lines only, and may precede the header. A # or ; further along is
        // part of the line.
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        if (!header) {
            if (line != kRegTextHeader) return fail("expected the header \"QXREG 1\"");
            header = true;
            continue;
        }
        if (line[0] == '[') {
            // A lone "[" fails here, as its last character is not ], so the length minus two below
            // cannot wrap around.
            if (line.back() != ']') return fail("key line without its closing ]");
            std::string_view path = line.substr(1, line.size() - 2);
            bool remove = false;
            // The minus is looked for before decoding, so a key name whose own minus was written
            // as %2D is not mistaken for a removal.
            if (!path.empty() && path[0] == '-') {
                remove = true;
                path.remove_prefix(1);
            }
            auto decoded = DecodePath(path);
            if (!decoded.ok()) return fail(decoded.status().message());
            in_section = true;
            in_remove = remove;
            if (Status st = visitor.OnSection(std::move(*decoded), remove); !st.ok()) return told(st);
            continue;
        }
        if (!in_section) return fail("value before any [key] line");
        // Value names begin with a quote, so a value named class, written "class"=, cannot be
        // confused with this unquoted word.
        if (line.substr(0, 6) == "class=") {
            if (in_remove) return fail("class inside a [-key] section");
            std::size_t at = 6;
            auto cls = ReadQuoted(line, &at);
            if (!cls.ok()) return fail(cls.status().message());
            if (at != line.size()) return fail("text after the class");
            if (Status st = visitor.OnClass(std::move(*cls)); !st.ok()) return told(st);
            continue;
        }
        std::size_t pos = 0;
        auto name = ReadQuoted(line, &pos);
        if (!name.ok()) return fail(name.status().message());
        if (pos >= line.size() || line[pos] != '=') return fail("expected = after the value name");
        std::string_view rest = line.substr(pos + 1);
        if (in_remove) return fail("value inside a [-key] section");
        RegValue v;
        if (rest == "-") {
            v.remove = true;
        } else {
            auto value = ParseRegData(rest);
            if (!value.ok()) return fail(value.status().message());
            v = std::move(*value);
        }
        // The name is set last because the parsed value replaces the whole of v.
        v.name = std::move(*name);
        if (Status st = visitor.OnValue(std::move(v)); !st.ok()) return told(st);
    }
    // Reached also when the text holds nothing but blank lines and comments.
    if (!header) return Status::Corruption("empty file: expected the header \"QXREG 1\"");
    return Status::Ok();
}

Result<std::vector<RegSection>> ParseRegText(std::string_view text) {
    struct Collect : RegTextVisitor {
        std::vector<RegSection> out;
        Status OnSection(std::u16string path, bool remove) override {
            out.push_back(RegSection{std::move(path), remove, {}});
            return Status::Ok();
        }
        Status OnValue(RegValue value) override {
            // out.back() exists because ScanRegText refuses a value or class line before the first
            // section.
            out.back().values.push_back(std::move(value));
            return Status::Ok();
        }
        Status OnClass(std::u16string key_class) override {
            // A second class line in the same section replaces the first.
            out.back().key_class = std::move(key_class);
            return Status::Ok();
        }
    } collect;
    // On an error the sections gathered so far are dropped, so the caller gets the whole text or
    // none of it.
    if (Status st = ScanRegText(text, collect); !st.ok()) return st;
    return std::move(collect.out);
}

}  // namespace qx::win::internal
