// The user lookups of the GR code.
#include "messaging/transfer/gr/core/gr_lookups.h"

#include <algorithm>

#include "messaging/transfer/mta_text.h"
#include "messaging/transfer/qxmta_report.h"
#include "platform/text/text.h"

namespace qx::transfer::gr {
namespace {

struct TimestampName {
    const char16_t* object_class;
    const char16_t* attribute;
};

constexpr TimestampName GRTimestampNameTable[] = {
    {u"QUORVANEUSER", u"usertimestamp"},     {u"RNTARGETS", u"rntargetstimestamp"},
    {u"MSGRULE", u"msgruletimestamp"},       {u"PERSONALDISTRLIST", u"pdltimestamp"},
    {u"EMAILACCOUNT", u"emailacctimestamp"}, {u"QVMSPECIALUSER", u"qvmspecusertimestamp"},
};

std::u16string First(const DirEntry& entry, std::u16string_view name) {
    const auto* values = entry.Find(name);
    return values == nullptr || values->empty() ? std::u16string() : values->front();
}

}  // namespace

const char16_t* GetLdapTimestampName(std::u16string_view object_class) {
    for (const TimestampName& row : GRTimestampNameTable)
        if (object_class == row.object_class) return row.attribute;
    return nullptr;
}

bool IsDigits(std::u16string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char16_t c) { return c >= u'0' && c <= u'9'; });
}

std::u16string UserFilter(std::u16string_view mailbox, std::u16string_view location) {
    if (!IsDigits(mailbox) || !IsDigits(location)) return {};
    std::u16string f =
        u"(&(objectclass=QUORVANEUSER)(|(entrytype=8)(entrytype=40))(customerid=1)(usermailboxnum=";
    f += EscapeFilterValue(mailbox);
    f += u")(locationid=";
    f += EscapeFilterValue(location);
    f += u"))";
    return f;
}

std::uint64_t TimestampFromHex(std::u16string_view hex) {
    if (hex.size() != 16) return 0;
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) {
        char16_t hi = hex[2 * i], lo = hex[2 * i + 1];
        auto digit = [](char16_t c) -> int {
            if (c >= u'0' && c <= u'9') return c - u'0';
            if (c >= u'a' && c <= u'f') return c - u'a' + 10;
            if (c >= u'A' && c <= u'F') return c - u'A' + 10;
            return -1;
        };
        int h = digit(hi), l = digit(lo);
        if (h < 0 || l < 0) return 0;
        v |= static_cast<std::uint64_t>(h * 16 + l) << (8 * i);
    }
    return v;
}

int GRCompareUserTimestamp(DirClient& client, const std::u16string& timestamp_attribute,
                           std::u16string_view mailbox, std::u16string_view location,
                           std::uint64_t record_timestamp, std::uint64_t* local_timestamp,
                           std::uint32_t* local_last_modified, std::int32_t* local_resync_status) {
    *local_timestamp = 0;
    *local_last_modified = 0;
    *local_resync_status = -1;
    std::u16string filter = UserFilter(mailbox, location);
    if (filter.empty()) return kGRUserNotFound;
    std::vector<DirEntry> entries;
    unsigned rc = client.Search(
        filter, {timestamp_attribute, u"usertimelastmodified", u"usermanualresyncstatus"}, u"", &entries);
    if ((rc != 0 && rc != kDirSearchLimitReached) || entries.empty()) return kGRUserNotFound;
    const DirEntry& e = entries.front();
    auto status = qx::text::ParseInt(First(e, u"usermanualresyncstatus"));
    *local_resync_status = status ? static_cast<std::int32_t>(*status) : 0;
    *local_timestamp = TimestampFromHex(First(e, timestamp_attribute));
    auto modified = qx::text::ParseUInt(First(e, u"usertimelastmodified"));
    *local_last_modified = modified ? static_cast<std::uint32_t>(*modified) : 0;
    return *local_timestamp <= record_timestamp ? kGRApply : kGRLocalNewer;
}

int GetUserIDs(DirClient& client, std::u16string_view mailbox, std::u16string_view location,
               char16_t* mailbox_id, char16_t* user_id) {
    std::u16string filter = UserFilter(mailbox, location);
    if (filter.empty()) return 0;
    std::vector<DirEntry> entries;
    unsigned rc = client.Search(filter, {u"mailboxid", u"userid"}, u"", &entries);
    if (rc != 0 && rc != kDirSearchLimitReached) {
        QXmta_vFault(QXmta_kModGeneral, QXmta_kEvCallFailed, QXmta_kSev17, rc, u"GetUserIDs",
                     u"objLDAPClient.Search", "Mbox: %s, Loc: %s", qx::text::ToUtf8(mailbox).c_str(),
                     qx::text::ToUtf8(location).c_str());
        return 0;
    }
    if (entries.size() != 1) return 0;
    qx::text::CopyBounded(mailbox_id, kMailboxIdUnits, First(entries[0], u"mailboxid"));
    qx::text::CopyBounded(user_id, kUserIdUnits, First(entries[0], u"userid"));
    return 1;
}

std::u16string GetAttributeValue(const _QXmta_GRObjectRecord& record, std::u16string_view name) {
    const auto& names = record.attributes.attribNames;
    const auto& values = record.attributes.attribValues;
    for (std::size_t i = 0; i < names.size(); ++i)
        if (qx::text::EqualsNoCase(names[i], name))
            return 2 * i < values.size() ? values[2 * i] : std::u16string();
    return {};
}

}  // namespace qx::transfer::gr
