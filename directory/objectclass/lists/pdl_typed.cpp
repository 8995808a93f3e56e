// Resolution of a member the web user has typed: by its external type, from
// the directory's users, the network codes, the broadcasts and locations.
#include <string>

#include "directory/backend/be_cache.h"
#include "directory/objectclass/generic/oc_ab.h"
#include "directory/objectclass/lists/my_personal_dl.h"
#include "directory/objectclass/lists/pdl_sql.h"
#include "platform/text/text.h"
#include "platform/trace/qxldptrace.h"

using qx::pdl::AppendLiteral;
using qx::pdl::kTag;
using qx::pdl::Narrow;

namespace {

constexpr char16_t kReservedUser[] = u"B4D59D58C67847C1B98634F6C81500D9";

// "(col1 = v OR col2 = v OR ...)" over "table"'s columns, "v" bound.
bool AnyColumnEquals(std::u16string& cond, const char16_t* table,
                     std::initializer_list<const char16_t*> columns, const std::u16string& value) {
    std::u16string literal;
    if (!AppendLiteral(kSqlTypeVarChar, value, literal)) return false;
    cond += u'(';
    bool first = true;
    for (const char16_t* c : columns) {
        if (!first) cond += u" OR ";
        first = false;
        cond += table;
        cond += u'.';
        cond += c;
        cond += u" = ";
        cond += literal;
    }
    cond += u')';
    return true;
}

}  // namespace

long CQXBeOcMyQVPersonalDL::FindDREntry(int type, CQXSQLStmt& stmt, const std::u16string& text,
                                        PdlMember& m) {
    m.found = true;
    const std::int32_t requestor = RequestorType();
    std::u16string cond;
    if (type == 0 && requestor == 40) {
        cond = u"UserType = 40 AND SMTPMailAddress = ";
    } else if (type == 0) {
        cond = u"(UserType = 8 OR UserType = 2048) AND UserID <> ";
        AppendLiteral(kSqlTypeBinary, kReservedUser, cond);
        cond += u" AND SMTPMailAddress = ";
    } else if (type == 2) {
        cond = u"UserType = 64 AND CallBackDN = ";
    } else {
        cond = u"UserType = 256 AND SMTPMailAddress = ";
    }
    AppendLiteral(kSqlTypeVarChar, text, cond);
    CQXSQLStmt::CAttrList columns;
    for (const char16_t* c :
         {u"MailboxID", u"SMTPMailAddress", u"CallBackDN", u"UserType", u"LastName", u"FirstName"})
        columns.Pushback(c);
    CQXSQLResultObM row;
    const long rc =
        text.empty() ? QXldap_SQL_eNoData : stmt.Search(u"QXMBoxUser", columns, cond.c_str(), row, nullptr);
    if (rc != 0 && rc != QXldap_SQL_eNoData) {
        tracer(0x10000, 1, "%sFindDREntry failed. Error: %ld\n", kTag, rc);
        m.found = false;
        return 1;
    }
    if (rc == 0) {
        row.GetDataStr(0, m.mailbox_id);
        row.GetDataStr(4, m.surname);
        row.GetDataStr(5, m.given_name);
        if (type == 2) {
            m.type_letter = u"i";
            m.display = std::u16string(CQXBeOcAb::VoiceAddressPrefix) + text;
        } else {
            m.display = text;
            m.type_letter = type == 0 ? u"m" : u"c";
        }
        return 0;
    }
    if (type == 2) {
        // A number no directory entry has is an external telephone number.
        m.type_letter = u"x";
        m.display = std::u16string(CQXBeOcAb::VoiceAddressPrefix) + text;
        m.mailbox_id = u"0";
    } else {
        m.found = false;
    }
    return 0;
}

long CQXBeOcMyQVPersonalDL::MakeVpimAmisEntry(int type, const std::u16string& text, PdlMember& m) {
    const std::size_t slash = text.find(u'/');
    if (slash == std::u16string::npos) {
        m.found = false;
        return 0;
    }
    if (type == 3) {
        m.type_letter = u"e";
        m.display = u"VPIM=" + text;
    } else {
        m.type_letter = u"a";
        m.display = u"AMIS=" + text.substr(0, slash) + u"/SAN=" + text.substr(slash + 1);
    }
    m.mailbox_id = u"0";
    m.found = true;
    return 0;
}

long CQXBeOcMyQVPersonalDL::FindNetwMbox(CQXSQLStmt& stmt, const std::u16string& text, PdlMember& m) {
    tracer(2, 2, "===> FindNetwMbox Recieved data  = %s \n", Narrow(text).c_str());
    built_ = false;
    m.found = false;
    if (FindUserEntry(stmt, text, m) != 0) return 1;
    if (m.found) return 0;
    if (MatchNetworkNumber(stmt, text, m) != 0) return 1;
    if (built_) return 0;
    return FindBroadcastEntry(stmt, text, m);
}

long CQXBeOcMyQVPersonalDL::FindUserEntry(CQXSQLStmt& stmt, const std::u16string& text, PdlMember& m) {
    m.found = false;
    bool stripped = false;
    const std::u16string number = StripAccessCode(text, &stripped);
    if (number.empty()) return 0;
    std::u16string cond =
        u"(QXMBoxUser.UserType = 8 OR QXMBoxUser.UserType = 16 OR QXMBoxUser.UserType = 32 OR "
        u"QXMBoxUser.UserType = 256 OR QXMBoxUser.UserType = 2048) AND ";
    if (!AnyColumnEquals(cond, u"QXMBoxUser", {u"ESNMailAddress", u"CDPMailAddress", u"MbxPfxMailAddress"},
                         number))
        return 0;
    cond += u" AND QXMBoxUser.LocationID = QXMsgLocation.Location";
    CQXSQLStmt::CAttrList user, location;
    for (const char16_t* c : {u"MailboxID", u"ESNMailAddress", u"CDPMailAddress", u"MbxPfxMailAddress",
                              u"LastName", u"FirstName", u"UserType"})
        user.Pushback(c);
    location.Pushback(u"DialPlan");
    location.Pushback(u"MailboxesMatchDNs");
    const char16_t* tables[] = {u"QXMBoxUser", u"QXMsgLocation"};
    const CQXSQLStmt::CAttrList* lists[] = {&user, &location};
    CQXSQLResultObM row;
    const long rc = stmt.Search(2, tables, lists, cond.c_str(), row, nullptr);
    if (rc == QXldap_SQL_eNoData) return 0;
    if (rc != 0) {
        tracer(0x10000, 1, "%sFindUserEntry failed. Error: %ld\n", kTag, rc);
        return 1;
    }
    std::u16string v[9];
    for (int i = 0; i < 9; ++i) row.GetDataStr(i, v[i]);
    enum { kId, kEsn, kCdp, kPfx, kSurname, kGiven, kType, kPlan, kMatch };
    m.mailbox_id = v[kId];
    std::u16string dial;
    AppendNetworkDialString(v[kPlan], v[kMatch], v[kEsn], v[kCdp], v[kPfx], dial);
    if (!included_) return 0;
    // A stripped number, or one that is only the user's ESN number, goes on to the network codes.
    if (stripped || (number != v[kCdp] && number != v[kPfx])) return 0;
    m.found = true;
    m.type_letter = qx::text::AtoI(v[kType]) == 256 ? u"c" : u"m";
    m.display = std::u16string(CQXBeOcAb::NetAddressPrefix) + dial;
    m.surname = v[kSurname];
    m.given_name = v[kGiven];
    return 0;
}

long CQXBeOcMyQVPersonalDL::MatchNetworkNumber(CQXSQLStmt& stmt, const std::u16string& text, PdlMember& m) {
    built_ = false;
    bool stripped = false;
    const std::u16string number = StripAccessCode(text, &stripped);
    CQXPdlAddrItem code;
    if (FindCodeForNumber(stmt, number, code) != 0) return 1;
    if (!built_) return 0;
    included_ = true;
    PdlLocationInfo loc;
    bool found = false;
    if (GetLocationInfo(stmt, qx::text::FormatUInt(code.location_id), loc, &found) != 0) return 1;
    built_ = found;
    int method = kDialMailboxPrefix;
    // A code of a location without a row reaches no one.
    if (!found || !ChooseDialMethod(own_dial_plan_, static_cast<std::uint32_t>(qx::text::AtoI(loc.dial_plan)),
                                    loc.mailboxes_match == u"1", &method)) {
        included_ = false;
        built_ = false;
        m.display.clear();
        return 0;
    }
    m.display = std::u16string(CQXBeOcAb::NetAddressPrefix);
    if (code.code_type == 2) {
        if (!stripped) {
            built_ = false;
            return 0;
        }
        m.display += own_esn_access_code_;
        m.display += number;
    } else if (code.code_type == 1 || code.code_type == 4) {
        m.display += number;
    }
    m.mailbox_id = u"0";
    m.surname.clear();
    m.given_name.clear();
    m.type_letter = u"m";
    return 0;
}

long CQXBeOcMyQVPersonalDL::FindBroadcastEntry(CQXSQLStmt& stmt, const std::u16string& text, PdlMember& m) {
    m.found = false;
    const std::int32_t cap = RequestorBroadcastCap();
    if (cap == 0) {
        tracer(2, 0, "%sNo Broadcast Capability.\n", kTag);
        return 0;
    }
    CQXBeCache* cache = GetBeCache();
    if (cache == nullptr) return 1;
    const bool gr = RequestorType() == 40;
    std::u16string mailbox;
    if ((gr ? cache->GetGRBroadcastMailbox(mailbox) : cache->GetBroadcastMailbox(mailbox)) != 0) return 1;
    if (!mailbox.empty() && text == mailbox) {
        m.display = std::u16string(CQXBeOcAb::NetAddressPrefix) + mailbox;
        m.mailbox_id = u"0";
        m.type_letter = gr ? u"z" : u"b";
        m.surname = std::u16string(gr ? CQXBeOcAb::AllGRUsersText : CQXBeOcAb::AllLocalUsersText);
        m.found = true;
        return 0;
    }
    std::u16string prefix;
    if (cache->GetNetwBdcstPfx(1, prefix) != 0) return 1;
    if (prefix.empty() || text.compare(0, prefix.size(), prefix) != 0) return 0;
    m.display = std::u16string(CQXBeOcAb::NetAddressPrefix) + prefix;
    const std::u16string rest = text.substr(prefix.size());
    if (rest.empty()) {
        m.mailbox_id = u"-1";
        m.type_letter = u"n";
        m.surname = std::u16string(CQXBeOcAb::AllLocationsText);
        if (cap == 2)
            m.found = true;
        else
            tracer(2, 0, "%sNo Netw Broadcast Capability.\n", kTag);
        return 0;
    }
    if (FindLocationEntry(stmt, rest, &m.found, m.mailbox_id, m.display, m.surname) != 0) return 1;
    m.type_letter = u"o";
    return 0;
}

long CQXBeOcMyQVPersonalDL::FindLocationEntry(CQXSQLStmt& stmt, const std::u16string& number, bool* found,
                                              std::u16string& location_id, std::u16string& display,
                                              std::u16string& surname) {
    *found = true;
    if (number.empty()) {
        *found = false;
        return 0;
    }
    bool stripped = false;
    const std::u16string search = StripAccessCode(number, &stripped);
    std::u16string cond;
    if (search.empty() ||
        !AnyColumnEquals(cond, u"QXMsgLocation", {u"ESNMailAddress", u"CDPMailAddress", u"MbxPfxMailAddress"},
                         search)) {
        *found = false;
        return 0;
    }
    CQXSQLStmt::CAttrList columns;
    for (const char16_t* c : {u"Location", u"DialPlan", u"MailboxesMatchDNs", u"ESNMailAddress",
                              u"CDPMailAddress", u"MbxPfxMailAddress", u"LocationName"})
        columns.Pushback(c);
    CQXSQLResultObM row;
    const long rc = stmt.Search(u"QXMsgLocation", columns, cond.c_str(), row, nullptr);
    if (rc == QXldap_SQL_eNoData) {
        *found = false;
        return 0;
    }
    if (rc != 0) {
        tracer(0x10000, 1, "%sFindLocationEntry failed. Error: %ld\n", kTag, rc);
        *found = false;
        return 1;
    }
    std::u16string v[7];
    for (int i = 0; i < 7; ++i) row.GetDataStr(i, v[i]);
    enum { kLoc, kPlan, kMatch, kEsn, kCdp, kPfx, kName };
    location_id = v[kLoc];
    std::u16string dial;
    AppendNetworkDialString(v[kPlan], v[kMatch], v[kEsn], v[kCdp], v[kPfx], dial);
    if (!included_) {
        *found = false;
        return 0;
    }
    display += dial;
    // An ESN number typed without the access code is not the location's.
    if (!stripped && search != v[kCdp] && search != v[kPfx] && own_esn_access_code_ + v[kEsn] == dial)
        *found = false;
    surname = std::u16string(CQXBeOcAb::AllUsersAtText) + v[kName];
    return 0;
}
