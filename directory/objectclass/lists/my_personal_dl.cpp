// The web client's personal-list search and the display addresses of stored members.
#include "directory/objectclass/lists/my_personal_dl.h"

#include <string>

#include "directory/backend/be_cache.h"
#include "directory/backend/context/usr_proxy.h"
#include "directory/backend/error_str.h"
#include "directory/objectclass/generic/oc_ab.h"
#include "directory/objectclass/generic/oc_attr_list.h"
#include "directory/objectclass/generic/oc_search_seam.h"
#include "directory/objectclass/generic/sql_conditions.h"
#include "directory/objectclass/lists/pdl_sql.h"
#include "directory/objectclass/oc_seams.h"
#include "directory/protocol/backends/bei_entry.h"
#include "directory/protocol/backends/bei_filter.h"
#include "directory/protocol/backends/ldap_request.h"
#include "platform/text/text.h"
#include "platform/trace/qxldptrace.h"

using qx::pdl::kTag;
using qx::pdl::Narrow;

namespace {

// Answers a search for a user's personal distribution list with display entries, each giving one
// member's address as the requesting user would dial it. Search checks access and ownership, loads
// the dialing data of the requester's own location, and then either resolves one typed member or
// walks the stored address list. CreateDisplayAddress turns each stored address into a PdlMember,
// reading a user row first and falling back to the in-memory code table for some members. The
// resolvers report through m.found, built_ and included_, so these flags must be reset before each
// member and read after it.
constexpr int kLdapInsufficientAccess = 50;
constexpr int kLdapNoMemory = 90;
constexpr long kSearchDenied = 60654;

// Copies by the berval's length, so the value needs no terminating zero; an absent value becomes
// an empty string.
std::string AvaText(const clBeiFilter& item) {
    const berval* v = item.GetAvaValue();
    return v && v->bv_val ? std::string(v->bv_val, v->bv_len) : std::string();
}

// The items of the and filter the search reads.
struct FilterItems {
    // Set by the mere presence of the type item, because 0 is itself a valid external type and
    // could not mark its absence.
    bool typed = false;
    long long ext_type = 0;
    std::string user_id, member_data, list_id;
};

// Walks a copy of the filter, so the caller's filter keeps its position for the BuildWhere call
// that follows in list mode. An item with an unknown name is passed over, and when a name occurs
// twice the later value wins.
void ReadItems(const clBeiFilter& filter, FilterItems& out) {
    clBeiFilter child(filter);
    for (bool more = child.ToAndChild(); more; more = child.Next(child)) {
        const char* type = child.GetAvaType();
        if (type == nullptr) continue;
        const std::string_view name(type);
        if (name == "extmembertype") {
            out.typed = true;
            out.ext_type = qx::text::AtoI(qx::text::FromUtf8(AvaText(child)));
        } else if (name == "userid") {
            out.user_id = AvaText(child);
        } else if (name == "myqvpdlmemberdata") {
            out.member_data = AvaText(child);
        } else if (name == "myqvpdlid") {
            out.list_id = AvaText(child);
        }
    }
}

}  // namespace

// The list id and user id are escaped because a comma inside them would otherwise start a new DN
// component; the base is already a DN and goes in as it is. For example number 2, list "7", user
// "1A" and base "o=x" give "member=2,myqvpdlid=7,userid=1A,o=x".
std::string PdlMemberDn(int number, std::string_view list_id, std::string_view user_id,
                        std::string_view base) {
    std::string dn = "member=" + std::to_string(number) + ",myqvpdlid=" + EscapeDnValue(list_id) +
                     ",userid=" + EscapeDnValue(user_id);
    // An empty base must not leave a trailing comma on the DN.
    if (!base.empty()) {
        dn += ',';
        dn += base;
    }
    return dn;
}

CQXBeOcMyQVPersonalDL::~CQXBeOcMyQVPersonalDL() = default;

// Depends on ctx_, which Search sets. A dynamic_cast of a null pointer gives null, so a missing
// context, a missing user and a user of another class all end in 0.
std::int32_t CQXBeOcMyQVPersonalDL::RequestorType() const {
    const auto* proxy = dynamic_cast<const CQXbeUsrProxy*>(ctx_ ? OcBoundUserOf(ctx_) : nullptr);
    return proxy ? proxy->GetUserType() : 0;
}

std::int32_t CQXBeOcMyQVPersonalDL::RequestorBroadcastCap() const {
    const auto* proxy = dynamic_cast<const CQXbeUsrProxy*>(ctx_ ? OcBoundUserOf(ctx_) : nullptr);
    return proxy ? proxy->GetBroadcastCap() : 0;
}

// With "m12@3", a carriage return and "m14@3", position 0 gives "m12@3", length 5 and true; the
// caller goes on at 5 + 1 = 6, which gives "m14@3", length 0 and false. Use the return value, not
// the length, to detect the end, since an empty member in the middle also has length 0.
bool CQXBeOcMyQVPersonalDL::ParseNextMember(std::u16string_view list, std::size_t pos, std::size_t* length,
                                            std::u16string& member) {
    // substr throws when its start lies beyond the end, so a position past the list is clamped and
    // yields an empty last member.
    if (pos > list.size()) pos = list.size();
    const std::size_t cr = list.find(u'\r', pos);
    if (cr == std::u16string_view::npos) {
        member.assign(list.substr(pos));
        *length = 0;
        return false;
    }
    member.assign(list.substr(pos, cr - pos));
    *length = cr - pos;
    return true;
}

int CQXBeOcMyQVPersonalDL::Search(clLdapRequest* request, CQXbeCtxt* ctx, int size_limit, int time_limit,
                                  char**, clBeiFilter* filter, CQXldpControlList*, CQXldpCtrlVlvReq* vlv,
                                  CQXldpCtrlSortReq* sort, CQXldpControlList* response_controls,
                                  CQXldpErrorStr* err, int* sent) {
    // Zeroed before the first possible return, so the caller reads a valid count on every error
    // path too.
    if (sent) *sent = 0;
    ctx_ = ctx;
    error_ = err;
    try {
        if (!CheckObjectClassAccess(kOcOpSearch, class_, ctx)) {
            if (err) err->SetUserErrorCode(kSearchDenied);
            return kLdapInsufficientAccess;
        }
        // Without a context the search ends as a success with no entries; this comes after the
        // access check, so a denied caller still gets the denial.
        if (ctx == nullptr) return 0;
        if (int rc = CheckControl(vlv, sort, response_controls); rc != 0) return rc;
        SetLimits(request, size_limit, time_limit);
        // ReadItems steps through the children of an and node, so any other filter shape is
        // rejected before it is called.
        if (filter == nullptr || filter->GetNode() == nullptr || filter->GetChoice() != kFilterAnd) {
            tracer(2, 0, "this filter is not supported");
            return kOcLdapOperationsError;
        }
        FilterItems items;
        ReadItems(*filter, items);

        // Only the owner of the lists, or an administrator, reads them. A
        // context without a bound user has no owner to compare: refused. The
        // front end upper-cases filter values, so the hex digits compare
        // without regard to case.
        const OcBoundUser* user = OcBoundUserOf(ctx);
        if (user == nullptr) return kLdapInsufficientAccess;
        const std::u16string user_id = qx::text::FromUtf8(items.user_id);
        // A filter without a user id leaves the text empty, which does not match a user whose id
        // is not empty; an administrator skips the comparison.
        if (!user->IsAdministrator() && !qx::text::EqualsNoCase(user->GetUserId(), user_id))
            return kLdapInsufficientAccess;

        CQXSQLStmt stmt(connection_, true, 0);
        // Must run before any member is resolved: the dial plan and ESN access code it loads
        // decide which number is shown for a network member.
        if (long rc = GetLocationDialInfo(stmt, user->GetUserLocation()); rc != 0)
            return kOcLdapOperationsError;
        std::u16string fqdn;
        CQXBeCache* cache = GetBeCache();
        // Every display address ends in the local host name, so a search that cannot get the name
        // fails as a whole instead of sending incomplete addresses.
        if (cache == nullptr || cache->GetLocalFQDN(fqdn) != 0) return kOcLdapOperationsError;
        const std::u16string suffix = u"@" + fqdn;
        const std::string base = request && request->GetBackendBase() ? request->GetBackendBase() : "";

        // Builds and sends one entry; number is the member's place in the answer, counted from 1.
        // The request may be null, so each use of it is guarded.
        auto send = [&](int number, PdlMember& m) {
            clBeiEntry entry;
            entry.Create(request ? request->AddRefAllocContext() : nullptr);
            entry.ptAddDn(PdlMemberDn(number, items.list_id, items.user_id, base).c_str());
            entry.ptAppendWide("intmembertype", m.type_letter.c_str(), 0);
            entry.ptAppendWide("myqvpdlid", user_id.c_str(), 0);
            entry.ptAppendWide("membermboxid", m.mailbox_id.c_str(), 0);
            entry.ptAppendWide("myqvpdlmemberdata", m.display.c_str(), 0);
            entry.ptAppendWide("surname", m.surname.c_str(), 0);
            entry.ptAppendWide("givenname", m.given_name.c_str(), 0);
            OcSendEntry(request, entry);
            // The entry is released before the allocation context it was created with is given
            // back; keep this order.
            entry.Release();
            if (request) request->ReleaseAllocContext();
        };

        if (items.typed) {
            // Resolvers only need to clear included_ for a member that cannot be reached and set
            // built_ for an address taken from the code table, so both start from these values.
            included_ = true;
            built_ = false;
            PdlMember m;
            const std::u16string text = qx::text::FromUtf8(items.member_data);
            // The return codes of the resolvers are not read here. Whether an entry goes out
            // depends on m.found, built_ and included_ alone, so a member that does not resolve
            // gives a successful search with no entries.
            switch (items.ext_type) {
                case 0:
                case 2:
                case 5:
                    FindDREntry(static_cast<int>(items.ext_type), stmt, text, m);
                    break;
                case 1:
                    FindNetwMbox(stmt, text, m);
                    break;
                case 3:
                case 4:
                    MakeVpimAmisEntry(static_cast<int>(items.ext_type), text, m);
                    break;
                case 6:
                    FindBroadcastEntry(stmt, text, m);
                    break;
                default:
                    tracer(2, 0, "external type not supported");
                    return kOcLdapOperationsError;
            }
            // Either flag shows that an address exists, while a cleared included_ overrides both,
            // because the requester's dial plan cannot reach that member.
            if ((m.found || built_) && included_) {
                tracer(2, 0, "Remote User  ------>  Create an entry");
                m.display += suffix;
                tracer(2, 2, "====> Print From search filter(1) %s \n\n", Narrow(m.display).c_str());
                send(1, m);
                if (sent) *sent = 1;
            }
            return 0;
        }

        // List mode.
        CQXBeOcHelperAttrList list;
        list.Init(this, false, false);
        std::u16string where;
        // The filter itself selects the list row here, unlike typed mode, where only the values
        // picked out by ReadItems are used.
        if (long rc = BuildWhere(filter, &list, where, err); rc != 0) return static_cast<int>(rc);
        CQXSQLStmt::CAttrList columns;
        columns.Pushback(u"NumberOfMembers");
        columns.Pushback(u"PDLAddressList");
        CQXSQLResultObM row;
        long rc = stmt.Search(u"QXPdl", columns, where.c_str(), false, nullptr, row, nullptr);
        // A list that does not exist is an empty result, not an error.
        if (rc == QXldap_SQL_eNoData) return 0;
        if (rc != 0) {
            tracer(0x10000, 1, "%sRetrieving PDL. Error: %ld\n", kTag, rc);
            return kOcLdapOperationsError;
        }
        int count = 0;
        std::u16string members;
        // Index 1 is the second column pushed above, PDLAddressList. The members are found by
        // splitting this text, not from the stored number of members.
        row.GetDataStr(1, members);

        std::uint32_t codes = 0;
        // The row count comes first so that the table's memory is reserved in one step, and the
        // same count then caps how many rows are read.
        if (GetNetworkCodesCount(stmt, &codes) != 0) return kOcLdapOperationsError;
        tracer(2, 2, "====> Print From search filter(2) %d ", static_cast<int>(codes));
        try {
            codes_.reserve(codes);
        } catch (const std::bad_alloc&) {
            return kLdapNoMemory;
        }
        // The code table must be loaded before the loop, as GetDisplayAdrBasedOnLocID only looks
        // in memory and would find nothing in an empty table.
        if (GetNetworkCodes(stmt, codes) != 0) return kOcLdapOperationsError;

        for (std::size_t pos = 0;;) {
            std::size_t length = 0;
            std::u16string member;
            const bool more = ParseNextMember(members, pos, &length, member);
            // Both flags are members of the handler and keep the previous member's result, so they
            // are reset on each pass.
            included_ = true;
            built_ = false;
            PdlMember m;
            if (member.size() > kMaxMemberChars) {
                // Never cut: a shortened address could name another member.
                tracer(2, 0, "%sMember longer than %d characters not resolved\n", kTag,
                       static_cast<int>(kMaxMemberChars));
            } else {
                // The result code is ignored on purpose of the loop's rule that one bad member
                // does not stop the others: a failure leaves m.found and built_ false, and the
                // member is skipped.
                CreateDisplayAddress(member, stmt, m);
            }
            if ((m.found || built_) && included_) {
                m.display += suffix;
                tracer(2, 2, "====> Print From search filter(2) %s ", Narrow(m.display).c_str());
                // Numbers follow the entries sent, not the places in the stored list. If the
                // second of three members does not resolve, the first and third go out as 1 and 2.
                send(count + 1, m);
                ++count;
                // Updated before the limit check, so a search cut short by a limit still reports
                // the entry just sent.
                if (sent) *sent = count;
                if (int limit = CheckLimits(request); limit != 0) return limit;
            }
            // An empty member between two carriage returns ends nothing: the
            // members after it are still shown.
            if (!more) break;
            // The extra 1 steps over the carriage return itself.
            pos += length + 1;
        }
        return 0;
    } catch (const std::bad_alloc&) {
        return kLdapNoMemory;
    } catch (...) {
        tracer(0x10000, 1, "%sSearch: Exception has been caught\n", kTag);
        return kOcLdapOperationsError;
    }
}

// A stored address is a type letter, a mailbox part, "@", a host part and optionally "|" with more
// text. "m3001@7|x" gives letter m, mailbox "3001" and host "7". A return of 0 does not promise an
// address: the caller has to look at m.found, built_ and included_.
long CQXBeOcMyQVPersonalDL::CreateDisplayAddress(const std::u16string& address, CQXSQLStmt& stmt,
                                                 PdlMember& m) {
    m.found = false;
    tracer(2, 2, "===> CreateDisplayAddress Recieved date= %s \n", Narrow(address).c_str());
    m.type_letter = address.empty() ? std::u16string() : address.substr(0, 1);
    m.surname.clear();
    m.given_name.clear();
    // Mailbox part: after the letter up to the first "@"; host part: after it
    // up to the first "|" (none without an "@").
    const std::size_t at = address.find(u'@');
    std::u16string mailbox, host;
    if (at != std::u16string::npos) {
        mailbox = address.substr(1, at - 1);
        const std::size_t bar = address.find(u'|', at + 1);
        host = address.substr(at + 1, bar == std::u16string::npos ? std::u16string::npos : bar - at - 1);
    }
    const char16_t letter = address.empty() ? u'\0' : address[0];
    CQXBeCache* cache = GetBeCache();
    switch (letter) {
        case u'm':
        case u'c':
        case u'i': {
            EntryInfo info;
            bool found = false;
            // For letter i the text before the "@" is a callback number, so the lookup goes by
            // that column and ignores the host.
            if (GetEntryInfo(stmt, mailbox, host, letter == u'i', info, &found) != 0) return 1;
            if (found) {
                m.found = true;
                m.mailbox_id = info.mailbox_id;
                const long long type = qx::text::AtoI(info.user_type);
                // The user type decides which stored address is shown: the SMTP address, a number
                // dialled through the network, or the callback number.
                if (type == 8 || type == 40 || type == 256 || type == 2048) {
                    m.display = info.smtp;
                } else if (type == 16 || type == 32) {
                    m.display = std::u16string(CQXBeOcAb::NetAddressPrefix);
                    // The prefix is already in the display text and the dial string is appended to
                    // it; if the member is unreachable the call empties the whole text.
                    AppendNetworkDialString(info.dial_plan, info.mailboxes_match, info.esn, info.cdp,
                                            info.mbx_pfx, m.display);
                    if (!included_) {
                        // Takes back the found flag set above, since a user row exists but the
                        // requester cannot dial it.
                        m.found = false;
                        return 0;
                    }
                } else if (type == 64) {
                    m.display = std::u16string(CQXBeOcAb::VoiceAddressPrefix) + info.callback_dn;
                }
                m.surname = info.surname;
                m.given_name = info.given_name;
                return 0;
            }
            if (letter == u'm') {
                // Success here does not set m.found; a number built from the code table is
                // reported through built_, which Search tests as well.
                if (GetDisplayAdrBasedOnLocID(stmt, host, mailbox, m.display) != 0) return 1;
                if (!included_) return 0;
                // With no user row there is no mailbox id to show, so "0" stands in its place.
                // Letter c has no fallback and yields no entry without a row.
                m.mailbox_id = u"0";
            } else if (letter == u'i') {
                // The callback number is part of the stored address, so it can be shown even when
                // its directory entry is gone.
                m.display = std::u16string(CQXBeOcAb::VoiceAddressPrefix) + mailbox;
                m.mailbox_id = u"0";
                m.found = true;
            }
            return 0;
        }
        case u'x': {
            // Works on the text after the letter and not on the mailbox part, because an address
            // of this type may have no "@". "x5551234|y" leaves "5551234".
            std::u16string rest = address.substr(1);
            const std::size_t bar = rest.find(u'|');
            if (bar != std::u16string::npos) rest.resize(bar);
            m.display = std::u16string(CQXBeOcAb::VoiceAddressPrefix) + rest;
            m.mailbox_id = u"0";
            m.found = true;
            return 0;
        }
        case u'a':
            // "a12@34" becomes "AMIS=12/SAN=34", and in the next case "e12@34" becomes
            // "VPIM=12/34"; neither needs the database.
            m.display = u"AMIS=" + mailbox + u"/SAN=" + host;
            m.mailbox_id = u"0";
            m.found = true;
            return 0;
        case u'e':
            m.display = u"VPIM=" + mailbox + u"/" + host;
            m.mailbox_id = u"0";
            m.found = true;
            return 0;
        case u'b':
        case u'z': {
            std::u16string number;
            const long rc = cache == nullptr ? 1
                            : letter == u'b' ? cache->GetBroadcastMailbox(number)
                                             : cache->GetGRBroadcastMailbox(number);
            if (rc != 0) return 1;
            // An unset broadcast number is not a failure: the member gets no entry and the call
            // still returns 0.
            if (number.empty()) return 0;
            m.display = std::u16string(CQXBeOcAb::NetAddressPrefix) + number;
            m.surname =
                std::u16string(letter == u'b' ? CQXBeOcAb::AllLocalUsersText : CQXBeOcAb::AllGRUsersText);
            m.mailbox_id = u"0";
            m.found = true;
            return 0;
        }
        case u'o':
        case u'n': {
            std::u16string prefix;
            if (cache == nullptr || cache->GetNetwBdcstPfx(1, prefix) != 0) return 1;
            if (prefix.empty()) return 0;
            m.display = std::u16string(CQXBeOcAb::NetAddressPrefix) + prefix;
            m.surname = std::u16string(CQXBeOcAb::AllLocationsText);
            // This is the value for a broadcast to all locations; a broadcast to one location
            // replaces it below with the location number.
            m.mailbox_id = u"-1";
            if (letter == u'o') {
                PdlLocationInfo loc;
                bool found = false;
                if (GetLocationInfo(stmt, host, loc, &found) != 0) return 1;
                if (found) {
                    // Appended after the broadcast prefix, so the order is address prefix,
                    // broadcast prefix, location number. Broadcast prefix "5" and a CDP number
                    // "41" end in "541".
                    AppendNetworkDialString(loc.dial_plan, loc.mailboxes_match, loc.esn, loc.cdp, loc.mbx_pfx,
                                            m.display);
                    // m.found is still false here, so an unreachable location produces no entry.
                    if (!included_) return 0;
                    m.surname = std::u16string(CQXBeOcAb::AllUsersAtText) + loc.name;
                    m.mailbox_id = host;
                }
            }
            m.found = true;
            return 0;
        }
        default:
            tracer(2, 0, "unknown type in the canonical address");
            return 1;
    }
}

// Returns 1 only when the query fails. A member without a row, or with a part that cannot be
// written as a literal, returns 0 with *found false, which lets the caller try its fallback.
long CQXBeOcMyQVPersonalDL::GetEntryInfo(CQXSQLStmt& stmt, const std::u16string& mailbox,
                                         const std::u16string& host, bool callback, EntryInfo& out,
                                         bool* found) {
    *found = false;
    // A member without a mailbox part names no one (an empty number would match empty columns).
    if (mailbox.empty()) return 0;
    CQXSQLStmt::CAttrList user, location;
    // The order of these names, followed by the two location columns, must match the fields array
    // below, since values are read by index.
    for (const char16_t* c : {u"MailboxID", u"UserType", u"LastName", u"FirstName", u"SMTPMailAddress",
                              u"ESNMailAddress", u"CDPMailAddress", u"MbxPfxMailAddress", u"CallBackDN"})
        user.Pushback(c);
    location.Pushback(u"DialPlan");
    location.Pushback(u"MailboxesMatchDNs");
    CQXSQLResultObM row;
    long rc = 0;
    if (callback) {
        // A directory entry of type 64 needs no dialing data: its own row alone.
        std::u16string cond = u"QXMBoxUser.UserType = 64 AND QXMBoxUser.CallBackDN = ";
        if (!qx::pdl::AppendLiteral(kSqlTypeVarChar, mailbox, cond)) return 0;
        rc = stmt.Search(u"QXMBoxUser", user, cond.c_str(), row, nullptr);
    } else {
        std::u16string cond = u"QXMBoxUser.MailboxNum = ";
        if (!qx::pdl::AppendLiteral(kSqlTypeVarChar, mailbox, cond)) return 0;
        // Both tables are tied to the same location number, so the user row is joined with the row
        // of its own location only. The second literal needs no check because the same text has
        // just been accepted.
        cond += u" AND QXMBoxUser.LocationID = ";
        if (!qx::pdl::AppendLiteral(kSqlTypeInteger, host, cond)) return 0;  // no such location
        cond += u" AND QXMsgLocation.Location = ";
        qx::pdl::AppendLiteral(kSqlTypeInteger, host, cond);
        const char16_t* tables[] = {u"QXMBoxUser", u"QXMsgLocation"};
        const CQXSQLStmt::CAttrList* lists[] = {&user, &location};
        rc = stmt.Search(2, tables, lists, cond.c_str(), row, nullptr);
    }
    if (rc == QXldap_SQL_eNoData) return 0;
    if (rc != 0) {
        tracer(0x10000, 1, "%sGetEntryInfo failed. Error: %ld\n", kTag, rc);
        return 1;
    }
    std::u16string* fields[] = {
        &out.mailbox_id, &out.user_type, &out.surname,     &out.given_name, &out.smtp,           &out.esn,
        &out.cdp,        &out.mbx_pfx,   &out.callback_dn, &out.dial_plan,  &out.mailboxes_match};
    // The callback query selects the nine user columns alone; reading indexes 9 and 10 would go
    // beyond its row, so the dialing fields stay untouched.
    const int n = callback ? 9 : 11;
    for (int i = 0; i < n; ++i) row.GetDataStr(i, *fields[i]);
    *found = true;
    return 0;
}

// Picks the kind of number from the two locations' dial plans, then lets BuildCodeAddress find a
// matching code. Reachable but without a fitting code ends with built_ false and included_ true,
// which also gives no entry.
long CQXBeOcMyQVPersonalDL::GetDisplayAdrBasedOnLocID(CQXSQLStmt& stmt, const std::u16string& location,
                                                      const std::u16string& mailbox,
                                                      std::u16string& display) {
    included_ = true;
    built_ = false;
    PdlLocationInfo loc;
    bool found = false;
    if (GetLocationInfo(stmt, location, loc, &found) != 0) return 1;
    // Preset because ChooseDialMethod leaves the method alone for a member plan outside 0 to 3.
    int method = kDialMailboxPrefix;
    // A location without a row has no dialing data: its members cannot be reached.
    if (!found || !ChooseDialMethod(own_dial_plan_, static_cast<std::uint32_t>(qx::text::AtoI(loc.dial_plan)),
                                    loc.mailboxes_match == u"1", &method)) {
        included_ = false;
        built_ = false;
        display.clear();
        return 0;
    }
    // Translates the dial method into the type numbers of the code table, which differ: ESN is
    // method 1 but type 2, CDP is method 2 but type 1, and the mailbox prefix is method 0 but type
    // 4.
    const std::uint32_t code_type = method == kDialEsn ? 2 : method == kDialCdp ? 1 : 4;
    BuildCodeAddress(static_cast<std::uint32_t>(qx::text::AtoI(location)), mailbox, code_type, display);
    tracer(2, 2, "===> GetDisplayAdrBasedOnLocID wstrDisplayAdr= %s \n", Narrow(display).c_str());
    return 0;
}
