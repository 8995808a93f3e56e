// Line writers of the database-backed GR collectors.
#include "directory/backend/notify/gr_collectors.h"

#include "directory/backend/notify/service_notifiers.h"
#include "platform/text/text.h"
#include "platform/trace/qxldptrace.h"

namespace qx::notify {

std::u16string LocationPrefix(const std::vector<LocationRow>& locations, std::u16string_view location_id) {
    for (const auto& l : locations) {
        if (l.location != location_id) continue;
        if (qx::text::ParseInt(l.dial_plan).value_or(0) == 2) return l.cdp_mail_address;
        return l.esn_access_code + l.esn_mail_address;
    }
    return {};
}

long RewritePdlMember(std::u16string_view member, const std::vector<LocationRow>& locations,
                      std::u16string* line, bool* has_line) {
    *has_line = false;
    if (member.empty()) return 0;
    char16_t type = member[0];
    std::u16string_view rest = member.substr(1);
    switch (type) {
        case u'm':
        case u'b':
        case u'z':
        case u'i': {
            std::size_t at = rest.find(u'@');
            if (at == std::u16string_view::npos) return kNotificationFail;
            std::u16string_view number = rest.substr(0, at);
            if (type == u'i') {
                std::u16string_view after = rest.substr(at + 1);
                std::u16string_view loc = after.substr(0, after.find(u'|'));
                *line = std::u16string(1, type) + LocationPrefix(locations, loc) + std::u16string(number);
            } else {
                *line = std::u16string(1, type) + std::u16string(number);
            }
            *has_line = true;
            return 0;
        }
        case u'o': {
            if (rest.empty() || rest[0] != u'@') return kNotificationFail;
            std::u16string_view after = rest.substr(1);
            std::u16string_view loc = after.substr(0, after.find(u'|'));
            *line = std::u16string(1, type) + LocationPrefix(locations, loc);
            *has_line = true;
            return 0;
        }
        case u'x':
        case u'a':
        case u'e':
        case u'n':
            *line = std::u16string(1, type) + std::u16string(rest.substr(0, rest.find(u'|')));
            *has_line = true;
            return 0;
        default:
            return 0;
    }
}

long WritePdlLines(const std::vector<Row>& lists, const std::vector<LocationRow>& locations, GRLines* data,
                   int* entries) {
    static constexpr const char* kNames[] = {"pdlid", "pdlname", "spokennamerecorded"};
    long status = 0;
    for (const auto& row : lists) {
        if (row.size() < 4) return kNotificationFail;
        for (int i = 0; i < 3; ++i) data->Line(kNames[i], row[i]);
        for (std::u16string_view member : qx::text::Split(row[3], u'\r')) {
            std::u16string line;
            bool has_line = false;
            if (RewritePdlMember(member, locations, &line, &has_line) != 0) {
                tracer(2, 0, "CQXBeNotifyMTA::GRCollectUserPDLs: Error: Memberlist is incorrect.");
                status = kNotificationFail;
                continue;
            }
            if (has_line) data->Line("memberslist", line);
        }
        ++*entries;
    }
    return status;
}

long WriteRnTargetLines(const std::vector<Row>& rows, GRLines* data, int* entries) {
    static constexpr const char* kNames[] = {
        "rntargetdn",          "rntargetemailadr", "rntargetcallbacknumber",
        "rntargetpinnumber",   "rntargetenabled",  "rntargetmessagetype",
        "rntargetdevicetype",  "rntargetschedule", "rntargetdisablereason",
        "rntargetdescription", "rntargettp1from",  "rntargettp1to",
        "rntargettp2enabled",  "rntargettp2from",  "rntargettp2to",
        "rntargetcustomtext"};
    for (const auto& row : rows) {
        for (std::size_t i = 0; i < std::size(kNames) && i < row.size(); ++i) data->Line(kNames[i], row[i]);
        ++*entries;
    }
    return 0;
}

long WriteMsgRuleLines(const std::vector<Row>& rows, GRLines* data) {
    static constexpr const char* kNames[] = {
        "msgruleenabled",      "msgrecipienttype",      "msgrulefilter",
        "msgrecipientaddress", "msgvbktowav",           "msgwavcodectype",
        "msgmarkasread",       "msgruledisabledreason", "msgruledeleteafterread"};
    if (rows.empty()) return 0;
    for (std::size_t i = 0; i < std::size(kNames) && i < rows[0].size(); ++i)
        data->Line(kNames[i], rows[0][i]);
    return 0;
}

long WriteEmailAccountLines(const std::vector<Row>& rows, const DecryptFn& decrypt, GRLines* data,
                            int* entries) {
    static constexpr const char* kNames[] = {"customerid",
                                             "ttsflag",
                                             "emailaccusername",
                                             "emailaccname",
                                             "emailaccpsswd",
                                             "emailaccpsswdkeyid",
                                             "emailaccpsswdver",
                                             "ldapsrvaccname",
                                             "ldapsrvpsswd",
                                             "ldapsrvpsswdkeyid",
                                             "ldapsrvpsswdver",
                                             "emailaccsmtpaccname",
                                             "emailaccsmtppsswd",
                                             "emailaccsmtppsswdkeyid",
                                             "emailaccsmtppsswdver",
                                             "ttsfolder",
                                             "webfolder",
                                             "emailaddress",
                                             "tlstype",
                                             "authmethod",
                                             "webuserdisplay",
                                             "emailsrvip"};
    constexpr std::size_t kFqdn = 22;
    long status = 0;
    for (const auto& row : rows) {
        if (row.size() <= kFqdn) return kNotificationFail;
        for (std::size_t i = 0; i < kFqdn; ++i) {
            std::string_view n = kNames[i];
            if (i >= 4 && i <= 6) continue;  // the password columns are sent decrypted below
            if (i >= 8 && i <= 10) continue;
            if (i >= 12 && i <= 14) continue;
            if (n == "emailaccusername" && row[i].empty()) {
                // The server's FQDN as hex of its UTF-16LE bytes with the terminating NUL.
                std::u16string hex;
                static const char16_t kDigits[] = u"0123456789ABCDEF";
                std::u16string fqdn = row[kFqdn];
                fqdn += u'\0';
                for (char16_t c : fqdn)
                    for (unsigned b : {static_cast<unsigned>(c & 0xFF), static_cast<unsigned>(c >> 8)}) {
                        hex += kDigits[b >> 4];
                        hex += kDigits[b & 15];
                    }
                data->Line(n, hex);
                continue;
            }
            if ((n == "ldapsrvaccname" || n == "emailaccsmtpaccname") && row[i].empty()) continue;
            data->Line(n, row[i]);
        }
        struct Secret {
            std::size_t value, key, version;
            int kind;
            bool hex;
        };
        static constexpr Secret kSecrets[] = {
            {4, 5, 6, 103, true}, {8, 9, 10, 100, false}, {12, 13, 14, 100, false}};
        for (const auto& s : kSecrets) {
            if (row[s.key].empty() || row[s.version].empty()) continue;
            std::u16string clear;
            status = decrypt(row[s.value], row[s.key], row[s.version], s.kind, s.hex, &clear);
            if (status == 0) data->Line(kNames[s.value], clear);
            // Wipe the scratch copy of the clear text.
            for (auto& c : clear) const_cast<volatile char16_t&>(c) = 0;
        }
        ++*entries;
    }
    return status;
}

}  // namespace qx::notify
