// The GR message reader of the tests.
#include "messaging/transfer/gr/apply/gr_message_harness.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

namespace qx::transfer::gr::testing {
namespace {

template <typename T>
std::optional<T> Number(std::u16string_view text, bool allow_sign) {
    bool negative = false;
    if (allow_sign && !text.empty() && text[0] == u'-') {
        negative = true;
        text.remove_prefix(1);
    }
    if (text.empty() || text.size() > 20) return std::nullopt;
    unsigned long long v = 0;
    for (char16_t c : text) {
        if (c < u'0' || c > u'9') return std::nullopt;
        unsigned d = static_cast<unsigned>(c - u'0');
        if (v > (~0ull - d) / 10) return std::nullopt;
        v = v * 10 + d;
    }
    if (negative) {
        if (v > static_cast<unsigned long long>(INT32_MAX) + 1) return std::nullopt;
        return static_cast<T>(-static_cast<long long>(v));
    }
    if (v > static_cast<unsigned long long>(std::numeric_limits<T>::max())) return std::nullopt;
    return static_cast<T>(v);
}

template <std::size_t N>
bool SetText(char16_t (&field)[N], std::u16string_view text) {
    if (text.size() > N - 1) return false;
    SetRecordText(field, text);
    return true;
}

}  // namespace

bool ParseGRMessage(std::u16string_view message, std::u16string_view msglocation, _QXmta_GRObjectRecord* out,
                    std::string* error) {
    auto fail = [error](const char* what) {
        if (error) *error = what;
        return false;
    };
    if (message.size() > kMaxMessageUnits) return fail("message too long");
    if (message.empty() || message.back() != u'\n') return fail("message does not end with a line feed");
    std::vector<std::pair<std::u16string_view, std::u16string_view>> lines;
    for (std::size_t at = 0; at < message.size();) {
        std::size_t end = message.find(u'\n', at);
        std::u16string_view line = message.substr(at, end - at);
        at = end + 1;
        std::size_t eq = line.find(u'=');
        if (eq == std::u16string_view::npos || eq == 0) return fail("line without a name");
        lines.emplace_back(line.substr(0, eq), line.substr(eq + 1));
        if (lines.size() > kMaxLines) return fail("too many lines");
    }
    std::size_t i = 0;
    auto expect = [&](std::u16string_view name, std::u16string_view value) {
        if (i >= lines.size() || lines[i].first != name || lines[i].second != value) return false;
        ++i;
        return true;
    };
    if (!expect(u"%HEADER%", u"%BEGIN%")) return fail("no header");
    _QXmta_GRObjectRecord record;
    std::optional<std::uint32_t> entries, quantity;
    bool have_class = false;
    for (; i < lines.size() && lines[i].first != u"%HEADER%"; ++i) {
        auto [name, value] = lines[i];
        if (name == u"objectclass") {
            if (!SetText(record.attributes.szObjectClass, value)) return fail("class name too long");
            have_class = true;
        } else if (name == u"entrynum") {
            if (!(entries = Number<std::uint32_t>(value, false))) return fail("bad entrynum");
        } else if (name == u"attribquantity") {
            if (!(quantity = Number<std::uint32_t>(value, false))) return fail("bad attribquantity");
        } else if (name == u"useroldmbox") {
            if (!SetText(record.mailbox, value)) return fail("mailbox too long");
        } else if (name == u"locationvpimprefix") {
            if (!SetText(record.location, value)) return fail("location too long");
        } else if (name == u"usertimelastmodified") {
            // A date text in some writers' forms: only a number fills the field.
            record.usertimelastmodified = Number<std::uint32_t>(value, false).value_or(0);
        } else if (name == u"usertimestamp") {
            auto v = Number<std::uint64_t>(value, false);
            if (!v) return fail("bad usertimestamp");
            record.usertimestamp = *v;
        } else if (name == u"timestamp") {
            auto v = Number<std::uint64_t>(value, false);
            if (!v) return fail("bad timestamp");
            record.timestamp = *v;
        } else if (name == u"emailsrvip") {
            if (!SetText(record.emailsrvip, value)) return fail("emailsrvip too long");
        } else if (name == u"operation") {
            if (value == u"delete")
                record.operation = 0;
            else if (value == u"update")
                record.operation = 1;
            else
                return fail("bad operation");
        } else if (name == u"emailsrvlasttimemodified") {
            auto v = Number<std::int32_t>(value, true);
            if (!v) return fail("bad emailsrvlasttimemodified");
            record.emailsrvlasttimemodified = *v;
        } else if (name == u"custprofid") {
            auto v = Number<std::int32_t>(value, true);
            if (!v) return fail("bad custprofid");
            record.custprofid = *v;
        } else {
            return fail("unknown header line");
        }
    }
    if (!have_class || !entries || !quantity)
        return fail("header lacks objectclass, entrynum or attribquantity");
    if (!expect(u"%HEADER%", u"%END%") || !expect(u"%DATA%", u"%BEGIN%")) return fail("no data section");
    if (!SetText(record.msglocation, msglocation)) return fail("message location too long");
    if (record.location[0] == u'0' && record.location[1] == u'\0')
        SetRecordText(record.location, msglocation);
    for (; i < lines.size() && lines[i].first != u"%DATA%"; ++i) {
        auto [name, value] = lines[i];
        if (name == u"key") {
            record.key.clear();
            for (char16_t c : value) {
                if (c > 0x7F) return fail("key not hexadecimal text");
                record.key += static_cast<char>(c);
            }
        } else if (name == u"keysize") {
            auto v = Number<std::uint32_t>(value, false);
            if (!v) return fail("bad keysize");
            record.keysize = *v;
        } else if (name == u"keyversion") {
            auto v = Number<std::uint32_t>(value, false);
            if (!v) return fail("bad keyversion");
            record.keyversion = *v;
        } else {
            record.attributes.attribNames.emplace_back(name);
            record.attributes.attribValues.emplace_back(value);
            record.attributes.attribValues.emplace_back(kQXmtaGREndAttrib);
        }
    }
    if (!expect(u"%DATA%", u"%END%") || i != lines.size()) return fail("data section not closed at the end");
    if (record.attributes.attribNames.size() != *quantity)
        return fail("attribquantity does not match the lines");
    record.attributes.ulAttribQuantity = *quantity;
    record.attributes.ulEntryNum = *entries;
    *out = std::move(record);
    return true;
}

}  // namespace qx::transfer::gr::testing
