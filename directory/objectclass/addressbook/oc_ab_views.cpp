// The address-book views: the shared search frame and the four views.
#include "directory/objectclass/addressbook/oc_ab_views.h"

#include <new>

#include "directory/backend/be_cache.h"
#include "directory/backend/error_str.h"
#include "directory/objectclass/generic/attr_descriptor.h"
#include "directory/objectclass/generic/oc_ab.h"
#include "directory/objectclass/generic/oc_attr_list.h"
#include "directory/objectclass/generic/oc_search_seam.h"
#include "directory/objectclass/generic/sql_conditions.h"
#include "directory/objectclass/oc_factory.h"
#include "directory/objectclass/oc_seams.h"
#include "directory/protocol/backends/bei_entry.h"
#include "directory/protocol/backends/bei_filter.h"
#include "directory/protocol/backends/ldap_request.h"
#include "directory/validation/sql_error.h"
#include "platform/text/text.h"
#include "platform/trace/qxldptrace.h"

namespace {

// Two codes describe one refusal: StartSearch returns 50, LDAP's insufficient access rights, as
// the operation's result and stores 60654 in the error object as the detail.
constexpr int kLdapInsufficientAccess = 50;
constexpr long kBeSearchEntryAccDenied = 60654;
constexpr int kUserTypeGR = 40;
constexpr int kUserTypeSDL = 256;
// Failure lines (retrievals) and detail lines of the views' traces.
constexpr unsigned long kFailureMask = 0x10000;
constexpr int kFailureKind = 1;
constexpr unsigned long kDetailMask = 2;

constexpr char16_t kUserTable[] = u"QXMBoxUser";
constexpr char16_t kLocationTable[] = u"QXMsgLocation";
constexpr char16_t kPdlTable[] = u"QXPdl";
// The built-in synchronisation user: never listed.
constexpr char16_t kSyncUserId[] = u"B4D59D58C67847C1B98634F6C81500D9";

// A hook's code as the search's result: LDAP codes stand, back-end codes are translated.
int Result(long code) {
    // Values 0 to 255 pass unchanged, so 50 stays 50. A negative code or one from 256 up, such as
    // 60654, goes through MapResultCode first, because it is outside the range the views return as
    // LDAP results.
    return code >= 0 && code < 0x100 ? static_cast<int>(code) : CQXBeOcDefault::MapResultCode(code);
}

std::string Narrow(std::u16string_view text) {
    return qx::text::ToUtf8(text);
}

// A column that cannot be read becomes empty text, so the row loops can build names and addresses
// from it without checking each field.
std::u16string Str(const CQXSQLResultStr& row, int i) {
    std::u16string v;
    if (row.GetDataStr(i, v) != 0) v.clear();
    return v;
}

// The caller picks what a missing number means: "absent" comes back when the column cannot be
// read, is empty or does not parse. The views pass 0 for plans and user types but 1 for
// MailboxesMatchDNs, so a row without that flag counts as matching.
long long Int(const CQXSQLResultStr& row, int i, long long absent) {
    std::u16string v;
    if (row.GetDataStr(i, v) != 0 || v.empty()) return absent;
    return qx::text::ParseInt(v).value_or(absent);
}

// A decimal plan text as a number: empty (and anything else that is no number) reads as 0.
std::uint32_t Plan(const std::u16string& text) {
    // A negative plan also becomes 0, so the cast to unsigned never turns -1 into a huge plan
    // number.
    auto v = qx::text::ParseInt(text);
    return v && *v >= 0 ? static_cast<std::uint32_t>(*v) : 0u;
}

// The address of a location or remote user after the network prefix, by address mode.
std::u16string AddressByMode(int mode, const std::u16string& esn_code1, const std::u16string& esn,
                             const std::u16string& cdp, const std::u16string& mbx_pfx) {
    // The mode comes from SelectDialingAddress. With access code "6" and ESN address "3331234",
    // kModeEsn gives "63331234"; kModeCdp gives the CDP address alone; every other mode, 0
    // included, falls through to the mailbox prefix address.
    if (mode == CQXBeOcAb::kModeEsn) return esn_code1 + esn;
    if (mode == CQXBeOcAb::kModeCdp) return cdp;
    return mbx_pfx;
}

// Makes the entry of one row on the request's allocation context and releases both.
struct RowEntry {
    // The constructor takes a reference on the request's allocation context and the destructor
    // gives it back after releasing the entry, which was created on that context. Keep that order.
    // Each row loop holds this object in a block of its own, so both are released before the limit
    // check can return, and also when an exception passes through. A null request gives an entry
    // created on a null context and nothing to give back.
    clLdapRequest* request;
    clBeiEntry entry;
    explicit RowEntry(clLdapRequest* r) : request(r) { entry.Create(r ? r->AddRefAllocContext() : nullptr); }
    ~RowEntry() {
        entry.Release();
        if (request) request->ReleaseAllocContext();
    }
};

void AppendValue(clBeiEntry& entry, const char* type, std::u16string_view value) {
    // The view is copied into a string because c_str needs a terminating zero, which a string_view
    // does not promise.
    entry.ptAppendWide(type, std::u16string(value).c_str(), 0);
}

}  // namespace

// ---- the frame ----

int CQXBeOcAbView::StartSearch(clLdapRequest* request, CQXbeCtxt* ctx, int size_limit, int time_limit,
                               CQXldpCtrlVlvReq* vlv, CQXldpCtrlSortReq* sort,
                               CQXldpControlList* response_controls, CQXldpErrorStr* err,
                               CQXBeOcHelperAttrList& list, std::initializer_list<const char16_t*> tables) {
    // The list must be initialised before tables are added to it, and the calling Search owns it,
    // so it lives for the whole search. The context and error object are kept in members before
    // the access check. Limits are set last: a search refused for access or for its controls
    // returns without touching them.
    list.Init(this, false, false);
    for (const char16_t* t : tables) list.AddTable(t);
    ctx_ = ctx;
    error_ = err;
    if (!CheckObjectClassAccess(kOcOpSearch, class_, ctx)) {
        if (err) err->SetUserErrorCode(kBeSearchEntryAccDenied);
        return kLdapInsufficientAccess;
    }
    if (int rc = CheckControl(vlv, sort, response_controls); rc != 0) return rc;
    SetLimits(request, size_limit, time_limit);
    return 0;
}

int CQXBeOcAbView::FilterWhere(clBeiFilter* filter, CQXBeOcHelperAttrList& list, bool join,
                               std::u16string& where, CQXldpErrorStr* err) {
    // BuildWhere has to run before the join condition is read, since translating the filter is
    // what can bring another table into the list. Callers pass join as true when they rely on the
    // list for the join text; the user view passes false because it writes its own join into the
    // fixed condition. FixLikeAll works on the finished text, after the join is added.
    if (long rc = BuildWhere(filter, &list, where, err); rc != 0) return Result(rc);
    if (join && !list.GetJoinCondition().empty()) AndCondition(where, list.GetJoinCondition());
    CQXBeOcAb::FixLikeAll(where);
    return 0;
}

// Gives the tail of every mail address, so a host named "host" yields "@host". It fails when there
// is no back-end cache or no local name. The shared-list and broadcast searches use the cache
// pointer without a further check once this has succeeded, so keep this call ahead of those uses.
bool CQXBeOcAbView::LocalDomain(std::u16string& domain) {
    CQXBeCache* cache = GetBeCache();
    std::u16string fqdn;
    if (cache == nullptr || cache->GetLocalFQDN(fqdn) != 0) return false;
    domain = u"@" + fqdn;
    return true;
}

int CQXBeOcAbView::OrderText(CQXBeOcHelperAttrList& list, CQXldpCtrlSortReq* sort,
                             const char16_t* default_order, std::u16string& order) {
    if (long rc = ApplySortControl_v(&list, sort); rc != 0) return Result(rc);
    // A null order text means that sorting left nothing to apply, and the view's own default order
    // is used instead.
    order = list.GetOrderBy() ? list.GetOrderBy() : default_order;
    return 0;
}

// The counter is optional: a null "sent" still sends the entry. The count rises once for each
// entry handed over, so rows a view skips are not in it.
int CQXBeOcAbView::SendAndCount(clLdapRequest* request, clBeiEntry& entry, int* sent) {
    OcSendEntry(request, entry);
    if (sent) ++*sent;
    return 0;
}

// The filter's text is put in parentheses because it may hold a top-level "or". With fixed
// "QXMBoxUser.UserType=256" and filter "a=1 or b=2", leaving them out would let rows with b=2
// through whatever their type. The fixed part gets no parentheses here, so a caller whose fixed
// text contains "or" must add its own. If either part is empty the other stands alone, and two
// empty parts give an empty condition.
std::u16string CQXBeOcAbView::Condition(const std::u16string& fixed, const std::u16string& where) {
    if (where.empty()) return fixed;
    if (fixed.empty()) return where;
    return fixed + u" and (" + where + u")";
}

// The null check matters because building a std::string from a null pointer is undefined.
std::string CQXBeOcAbView::Base(clLdapRequest* request) {
    return request && request->GetBackendBase() ? request->GetBackendBase() : "";
}

// ---- personal lists (88) ----

int CQXBeOcAbPDLEntry::Search(clLdapRequest* request, CQXbeCtxt* ctx, int size_limit, int time_limit, char**,
                              clBeiFilter* filter, CQXldpControlList*, CQXldpCtrlVlvReq* vlv,
                              CQXldpCtrlSortReq* sort, CQXldpControlList* response_controls,
                              CQXldpErrorStr* err, int* sent) {
    // The count is cleared before anything can fail, so each early return leaves the caller a
    // valid number.
    if (sent) *sent = 0;
    try {
        CQXBeOcHelperAttrList list;
        if (int rc = StartSearch(request, ctx, size_limit, time_limit, vlv, sort, response_controls, err,
                                 list, {kPdlTable});
            rc != 0)
            return rc;
        const OcBoundUser* user = ctx ? OcBoundUserOf(ctx) : nullptr;
        // With no bound user there is nobody whose lists could be shown, so the search succeeds
        // with no entries instead of failing.
        if (user == nullptr) return 0;
        // The server's own login has no lists.
        if (user->IsAdministrator() && user->GetMailboxId() == 0) return 0;
        std::u16string where;
        if (int rc = FilterWhere(filter, list, true, where, err); rc != 0) return rc;
        std::u16string domain;
        if (!LocalDomain(domain)) return kOcLdapOperationsError;
        const std::u16string user_id = user->GetUserId();
        std::u16string smtp;
        if (long rc = CQXBeOcAb::GetSMTPMailAddress(user_id.c_str(), stmt_.get(), smtp); rc != 0)
            return static_cast<int>(rc);
        // The list number and the domain are added for each row. Address "5551234", list 7 and
        // domain "@host" give "5551234/DL=7@host".
        const std::u16string stem = smtp + u"/DL=";
        // Ties the search to the bound user's own lists. FormatValue appends the formatted id to
        // the text already in "fixed", so the column name and equals sign must be there first. If
        // the id cannot be formatted the search stops, as it would otherwise run with a broken
        // condition.
        std::u16string fixed = u"QXPdl.UserID=";
        if (CQXSQLStmt::FormatValue(kSqlTypeBinary, user_id, true, true, fixed) != 0)
            return kOcLdapOperationsError;
        const std::u16string condition = Condition(fixed, where);
        std::u16string order;
        if (int rc = OrderText(list, sort, u"PDLTextName", order); rc != 0) return rc;

        // The user table joins only when a filter term named one of its attributes.
        static const char16_t* const kTables[] = {kPdlTable, kUserTable};
        // The user table is joined with an empty column list, so it can restrict the rows but adds
        // nothing to them. PDLNumber therefore stays at position 0 and PDLTextName at 1, whether
        // one table or two are searched.
        CQXSQLStmt::CAttrList pdl_columns, user_columns;
        pdl_columns.Pushback(u"PDLNumber");
        pdl_columns.Pushback(u"PDLTextName");
        const CQXSQLStmt::CAttrList* lists[] = {&pdl_columns, &user_columns};
        const int count = list.FindTable(kUserTable) >= 0 ? 2 : 1;
        CQXSQLResultStr rows;
        long rc =
            stmt_->Search(count, kTables, lists, condition.c_str(), false, order.c_str(), rows, nullptr);
        // No matching row is a normal empty result, so it is tested before the general failure.
        if (rc == QXldap_SQL_eNoData) return 0;
        if (rc != 0) {
            tracer(kFailureMask, kFailureKind, "%sRetrieving PDL. Error: %ld\n", "AbPDLEntry: ", rc);
            return kOcLdapOperationsError;
        }
        // Everything after the list number is the same for each row and is built once. List 3 of
        // mailbox 1000 under base "o=x" gets the name
        // "pdlid=3,mailboxid=1000,addressbook=pdl,o=x".
        const std::string suffix =
            ",mailboxid=" + std::to_string(user->GetMailboxId()) + ",addressbook=pdl," + Base(request);
        std::string dn;
        std::u16string mail;
        dn.reserve(300);
        mail.reserve(300);
        // A successful Search has already placed the first row in "rows", so the body runs before
        // NextRow is called. The loop stops on any nonzero code; the test after it separates the
        // normal end, no more data, from a failed fetch.
        for (; rc == 0; rc = rows.NextRow()) {
            const std::u16string number = Str(rows, 0);
            dn = "pdlid=" + Narrow(number) + suffix;
            mail = stem + number + domain;
            {
                RowEntry row(request);
                row.entry.ptAddDn(dn.c_str());
                AppendValue(row.entry, "pdlid", number);
                AppendValue(row.entry, "sn", u"PDL");
                AppendValue(row.entry, "givenname", number);
                AppendValue(row.entry, "cn", Str(rows, 1));
                AppendValue(row.entry, "mail", mail);
                SendAndCount(request, row.entry, sent);
            }
            // Limits are tested after the entry has gone out and its RowEntry is released. Entries
            // sent up to then stay sent and counted, and the limit's code becomes the search
            // result.
            if (int limit = CheckLimits(request); limit != 0) return limit;
        }
        if (rc == QXldap_SQL_eNoData) return 0;
        tracer(kDetailMask, 0, "%sNextRow rc =%d\n", "AbPDLEntry: ", static_cast<int>(rc));
        return kOcLdapOperationsError;
    } catch (...) {
        // Catching everything here keeps exceptions from the string and SQL work inside the view;
        // the caller sees a plain operations error. RowEntry has released its entry by then.
        tracer(kFailureMask, 0, "AbPDLEntry: Search Exception\n");
        return kOcLdapOperationsError;
    }
}

// ---- shared lists (90) ----

int CQXBeOcAbSDLEntry::Search(clLdapRequest* request, CQXbeCtxt* ctx, int size_limit, int time_limit, char**,
                              clBeiFilter* filter, CQXldpControlList*, CQXldpCtrlVlvReq* vlv,
                              CQXldpCtrlSortReq* sort, CQXldpControlList* response_controls,
                              CQXldpErrorStr* err, int* sent) {
    if (sent) *sent = 0;
    try {
        CQXBeOcHelperAttrList list;
        if (int rc = StartSearch(request, ctx, size_limit, time_limit, vlv, sort, response_controls, err,
                                 list, {kUserTable});
            rc != 0)
            return rc;
        const OcBoundUser* user = ctx ? OcBoundUserOf(ctx) : nullptr;
        if (user == nullptr) return 0;
        // An administrator passes without the capability; anyone else needs it. Lacking it gives a
        // successful search with no entries, not an access error.
        if (!user->IsAdministrator() && !user->HasSDLAddressing()) {
            tracer(kDetailMask, 0, "%sNo SDL addressing capability.\n", "AbSDLEntry: ");
            return 0;
        }
        std::u16string where;
        if (int rc = FilterWhere(filter, list, true, where, err); rc != 0) return rc;
        std::u16string domain, server, prime;
        if (!LocalDomain(domain)) return kOcLdapOperationsError;
        if (GetBeCache()->GetLocalServerW(u"1", server, prime) != 0) return kOcLdapOperationsError;
        const std::u16string condition = Condition(u"QXMBoxUser.UserType=256", where);
        std::u16string order;
        if (int rc = OrderText(list, sort, u"EntryName", order); rc != 0) return rc;

        CQXSQLStmt::CAttrList columns;
        // The order of these names sets the positions the row loop reads: 0 the id, 1 the name, 2
        // the comment, 3 the mailbox number, 4 the mail address. Change both together.
        for (const char16_t* c :
             {u"MailboxID", u"EntryName", u"EntryComment", u"MailboxNum", u"SMTPMailAddress"})
            columns.Pushback(c);
        CQXSQLResultStr rows;
        long rc = stmt_->Search(kUserTable, columns, condition.c_str(), false, order.c_str(), rows, nullptr);
        if (rc == QXldap_SQL_eNoData) return 0;
        if (rc != 0) {
            tracer(kFailureMask, kFailureKind, "%sRetrieving SDL. Error: %ld\n", "AbSDLEntry: ", rc);
            return kOcLdapOperationsError;
        }
        const std::string suffix = ",addressbook=sdl," + Base(request);
        std::string dn;
        std::u16string mail;
        dn.reserve(300);
        mail.reserve(300);
        for (; rc == 0; rc = rows.NextRow()) {
            const std::u16string id = Str(rows, 0), name = Str(rows, 1);
            dn = "sdlid=" + Narrow(id) + suffix;
            // The stored address has no domain of its own here, so the local one is appended to
            // each row.
            mail = Str(rows, 4) + domain;
            {
                RowEntry row(request);
                row.entry.ptAddDn(dn.c_str());
                AppendValue(row.entry, "sdlid", id);
                AppendValue(row.entry, "sn", name);
                AppendValue(row.entry, "cn", name + u" SDL");
                AppendValue(row.entry, "mail", mail);
                AppendValue(row.entry, "comment", Str(rows, 2));
                AppendValue(row.entry, "vmmailbox", Str(rows, 3));
                SendAndCount(request, row.entry, sent);
            }
            if (int limit = CheckLimits(request); limit != 0) return limit;
        }
        if (rc == QXldap_SQL_eNoData) return 0;
        tracer(kDetailMask, 0, "%sNextRow rc =%d\n", "AbSDLEntry: ", static_cast<int>(rc));
        return kOcLdapOperationsError;
    } catch (...) {
        tracer(kFailureMask, 0, "AbSDLEntry: Search Exception\n");
        return kOcLdapOperationsError;
    }
}

// ---- users (91, 92, 102) ----

long CQXBeOcAbUserSDLEntry::Init(const tSchemaMapClass* cls, CQXldapSchemaMap* map, CQXSQL* connection) {
    // The base class's result is kept and returned at the end, while the settings below are made
    // whatever it was.
    long rc = CQXBeOcDB::Init(cls, map, connection);
    includeSharedLists = false;
    localOnly = false;
    const int index = cls ? cls->GetIndex() : 0;
    // Index 91 lists users and 102 local users only; any other index, including the 0 used for a
    // null class, takes the variant with shared lists. Index 102 changes the key attribute but not
    // the name: mailbox 1000 is still named "mailboxid=1000,addressbook=user," plus the base,
    // while its key attribute is localuserid.
    if (index != 91 && index != 102) {
        includeSharedLists = true;
        dnSuffix = ",addressbook=usersdl,";
        rdnPrefix = "usersdlid=";
        keyAttribute = "usersdlid";
    } else {
        dnSuffix = ",addressbook=user,";
        rdnPrefix = "mailboxid=";
        keyAttribute = "mailboxid";
        if (index == 102) {
            keyAttribute = "localuserid";
            localOnly = true;
        }
    }
    return rc;
}

void CQXBeOcAbUserSDLEntry::AddOptionalColumn(const char16_t* column, CQXSQLStmt::CAttrList& columns,
                                              int* last, bool* flag, int* index) {
    // Appends a column and reports where it landed, so the caller never has to work out positions
    // itself. After the 11 fixed user columns, at 0 to 10, the first optional one gets 11. The
    // position counts within the given list only, which matters for the location columns.
    columns.Pushback(column);
    *last = columns.Count() - 1;
    *index = *last;
    *flag = true;
}

int CQXBeOcAbUserSDLEntry::Search(clLdapRequest* request, CQXbeCtxt* ctx, int size_limit, int time_limit,
                                  char** attrs, clBeiFilter* filter, CQXldpControlList*,
                                  CQXldpCtrlVlvReq* vlv, CQXldpCtrlSortReq* sort,
                                  CQXldpControlList* response_controls, CQXldpErrorStr* err, int* sent) {
    constexpr char kPrefix[] = "AbUserSdlEntry: ";
    if (sent) *sent = 0;
    try {
        CQXBeOcHelperAttrList list;
        if (int rc = StartSearch(request, ctx, size_limit, time_limit, vlv, sort, response_controls, err,
                                 list, {kUserTable, kLocationTable});
            rc != 0)
            return rc;
        std::u16string where;
        // The join condition is not requested from the list, because the fixed condition below
        // always joins both tables.
        if (int rc = FilterWhere(filter, list, false, where, err); rc != 0) return rc;

        // The requested attributes by table; all of them when none (or "*") is named.
        bool all = attrs == nullptr || attrs[0] == nullptr;
        // One "*" anywhere in the list selects everything, so "mail" followed by "*" asks for all
        // attributes. The lookup is then given a null list.
        for (char** a = attrs; a && *a; ++a) all = all || std::string_view(*a) == "*";
        CQXldapAttrTableList groups;
        if (long rc = GetAttribList(all ? nullptr : attrs, groups); rc != 0) return Result(rc);

        // The requestor: the bound user, else the local server's prime location.
        const OcBoundUser* user = ctx ? OcBoundUserOf(ctx) : nullptr;
        bool may_address_lists = true;
        std::u16string location;
        // Without a bound user the search still works, seen from the local server's location, but
        // shared lists are left out. This is unlike the personal, shared and broadcast views,
        // which return nothing in that case.
        if (user == nullptr) {
            std::u16string server;
            if (GetBeCache() == nullptr || GetBeCache()->GetLocalServerW(u"1", server, location) != 0)
                return kOcLdapOperationsError;
            may_address_lists = false;
        } else {
            if (!user->IsAdministrator()) may_address_lists = user->HasSDLAddressing();
            location = user->GetUserLocation();
        }
        // The requestor's location decides how other sites are dialled: its first ESN code goes in
        // front of ESN addresses, and its dial plan is compared with the plan of each networked
        // row.
        std::u16string esn_code1, esn_code2, plan_text;
        if (long rc =
                CQXBeOcAb::GetESNAccessCodes(location.c_str(), stmt_.get(), esn_code1, esn_code2, plan_text);
            rc != 0)
            return static_cast<int>(rc);
        const std::uint32_t requestor_plan = Plan(plan_text);
        // Dropping the flag removes type 256 from the fixed condition, so this has to come before
        // that condition is built.
        if (includeSharedLists && !may_address_lists) includeSharedLists = false;
        std::u16string domain;
        if (!LocalDomain(domain)) return kOcLdapOperationsError;

        // The columns: 11 fixed user columns, the optional ones, then the location's.
        CQXSQLStmt::CAttrList user_columns, location_columns;
        // The row loop reads these by position: 0 id, 1 type, 2 mailbox number, 3 telephone
        // number, 4 and 5 last and first name, 6 entry name, 7 SMTP address, 8 to 10 the ESN, CDP
        // and prefix addresses. Optional columns must be added behind them, never between them.
        for (const char16_t* c :
             {u"MailboxID", u"UserType", u"MailboxNum", u"CallBackDN", u"LastName", u"FirstName",
              u"EntryName", u"SMTPMailAddress", u"ESNMailAddress", u"CDPMailAddress", u"MbxPfxMailAddress"})
            user_columns.Pushback(c);
        // These three come right after the user columns in a result row, at n, n+1 and n+2, where
        // n is the final number of user columns.
        location_columns.Pushback(u"Location");
        location_columns.Pushback(u"DialPlan");
        location_columns.Pushback(u"MailboxesMatchDNs");
        int last = user_columns.Count() - 1;
        // The flags decide which optional values are sent. The key attribute, sn, givenname, mail
        // and telephonenumber go out whatever was requested.
        bool want_cn = false, want_initials = false, want_title = false, want_department = false,
             want_ou = false;
        bool want_comment = false, want_mailbox = false, want_location_id = false, want_location_name = false;
        int initials_at = -1, title_at = -1, department_at = -1, comment_at = -1, location_name_at = -1;
        for (const auto& group : groups.Groups()) {
            if (group.empty()) continue;
            // A group holds attributes of one table, so its first member is enough to tell which
            // table it is. Empty groups are skipped above because front() needs an element.
            const std::u16string table = AttribTable(group.front());
            auto named = [&](const char* name) {
                for (const tSchemaMapAttr* a : group)
                    if (qx::text::EqualsNoCase(std::string_view(a->GetName()), std::string_view(name)))
                        return true;
                return false;
            };
            if (qx::text::EqualsNoCase(table, kUserTable)) {
                // No column is added for cn: the row loop composes it from name columns that are
                // always read.
                want_cn = named("cn");
                if (named("initials"))
                    AddOptionalColumn(u"UserInitials", user_columns, &last, &want_initials, &initials_at);
                if (named("title"))
                    AddOptionalColumn(u"Usertitle", user_columns, &last, &want_title, &title_at);
                const bool department = named("department"), ou = named("ou");
                if (department || ou) {
                    // Both attributes come from the same column, so it is added once and they
                    // share its position. The local flag only satisfies the helper; the two real
                    // flags are set separately, so asking for ou alone does not send department as
                    // well.
                    bool added = false;
                    AddOptionalColumn(u"UserDepartment", user_columns, &last, &added, &department_at);
                    want_department = department;
                    want_ou = ou;
                }
                if (named("comment"))
                    AddOptionalColumn(u"EntryComment", user_columns, &last, &want_comment, &comment_at);
                want_mailbox = named("vmmailbox");
            } else if (qx::text::EqualsNoCase(table, kLocationTable)) {
                if (named("vmlocation")) {
                    int unused = 0;
                    AddOptionalColumn(u"LocationName", location_columns, &unused, &want_location_name,
                                      &location_name_at);
                }
                want_location_id = named("vmlocationid");
            }
        }
        // This count is final only after the loop above has added every optional user column. With
        // title and comment requested, n is 13 and the location starts at 13; LocationName, at 3
        // within its own list, then moves to 16.
        const int n = user_columns.Count();
        if (location_name_at >= 0) location_name_at += n;

        std::u16string fixed;
        fixed.reserve(1024);
        // The type lists are in parentheses because "and" terms follow; without them those terms
        // would bind to the last type only. Local-only wins over shared lists, and type 256
        // appears only in the shared-list variant.
        if (localOnly)
            fixed = u"(QXMBoxUser.UserType=8 or QXMBoxUser.UserType=2048)";
        else if (includeSharedLists)
            fixed =
                u"(QXMBoxUser.UserType=8 or QXMBoxUser.UserType=16 or QXMBoxUser.UserType=32 or "
                u"QXMBoxUser.UserType=64 or QXMBoxUser.UserType=2048 or QXMBoxUser.UserType=256)";
        else
            fixed =
                u"(QXMBoxUser.UserType=8 or QXMBoxUser.UserType=16 or QXMBoxUser.UserType=32 or "
                u"QXMBoxUser.UserType=64 or QXMBoxUser.UserType=2048)";
        fixed += u" and QXMBoxUser.UserID!=";
        if (CQXSQLStmt::FormatValue(kSqlTypeBinary, kSyncUserId, true, true, fixed) != 0)
            return kOcLdapOperationsError;
        // Both tables are always searched, so this equality must stay: without it each user would
        // be paired with every location.
        fixed += u" and QXMBoxUser.NotInAB=0 and QXMBoxUser.LocationID=QXMsgLocation.Location";
        const std::u16string condition = Condition(fixed, where);
        std::u16string order;
        if (int rc = OrderText(list, sort, u"QXMBoxUser.LastName, QXMBoxUser.FirstName", order); rc != 0)
            return rc;

        // Tables and column lists are matched by index, and the user table comes first. The n
        // offsets depend on that order.
        static const char16_t* const kTables[] = {kUserTable, kLocationTable};
        const CQXSQLStmt::CAttrList* lists[] = {&user_columns, &location_columns};
        CQXSQLResultObM rows;
        CQXBeSQLErr sql_err;
        long rc = stmt_->Search(2, kTables, lists, condition.c_str(), false, order.c_str(), rows, &sql_err);
        if (rc == QXldap_SQL_eNoData) return 0;
        if (rc != 0) {
            tracer(kDetailMask, 0, "%sSearch failed rc =%d\n", kPrefix, static_cast<int>(rc));
            // The database error is translated first, and the raw search code is used only when
            // that translation gives 0.
            long code = MapSQLErrorToLdap(sql_err, err, nullptr);
            return Result(code != 0 ? code : rc);
        }

        const std::string suffix = dnSuffix + Base(request);
        std::string dn;
        std::u16string mail, cn;
        dn.reserve(300);
        mail.reserve(300);
        cn.reserve(128);
        for (; rc == 0; rc = rows.NextRow()) {
            const long long type = Int(rows, 1, 0);
            const std::u16string mailbox_num = Str(rows, 2);
            // The user type picks the address. Type 64 gets the voice prefix and its mailbox
            // number, types 16 and 32 a network address chosen by dial plan, and the rest, shared
            // lists included, their stored SMTP address. The local domain is added to all of them
            // afterwards.
            if (type == 64) {
                mail = std::u16string(CQXBeOcAb::VoiceAddressPrefix) + mailbox_num;
            } else if (type == 16 || type == 32) {
                // Position n+1 is the location's dial plan and n+2 its MailboxesMatchDNs flag,
                // where a missing value counts as set.
                const long long target_plan = Int(rows, n + 1, 0);
                int mode = 0;
                if (!CQXBeOcAb::SelectDialingAddress(requestor_plan, static_cast<std::int32_t>(target_plan),
                                                     Int(rows, n + 2, 1) != 0, &mode)) {
                    tracer(kDetailMask, 0,
                           "DialingPlan mismatches RequestorPlan=%d, location %s  %s; skipped\n",
                           static_cast<int>(requestor_plan), Narrow(Str(rows, n)).c_str(),
                           Narrow(Str(rows, n + 1)).c_str());
                    // A user who cannot be reached from the requestor's plan is left out rather
                    // than listed with an unusable address. The loop step still runs, so the next
                    // row is fetched.
                    continue;
                }
                mail = std::u16string(CQXBeOcAb::NetAddressPrefix) +
                       AddressByMode(mode, esn_code1, Str(rows, 8), Str(rows, 9), Str(rows, 10));
            } else {
                mail = Str(rows, 7);
            }
            mail += domain;
            const std::u16string id = Str(rows, 0);
            const bool list_row = type == kUserTypeSDL;
            const std::u16string surname = Str(rows, 4), given = Str(rows, 5), entry_name = Str(rows, 6);
            dn = rdnPrefix + Narrow(id) + suffix;
            {
                RowEntry row(request);
                clBeiEntry& e = row.entry;
                e.ptAddDn(dn.c_str());
                e.ptAppendWide(keyAttribute.c_str(), id.c_str(), 1);
                AppendValue(e, "sn", list_row ? entry_name : surname);
                AppendValue(e, "givenname", list_row ? std::u16string(u"SDL") : given);
                if (want_cn) {
                    // A shared list named "Sales" gets sn "Sales", givenname "SDL" and cn "Sales
                    // SDL". A user gets the surname, a space and the given name.
                    cn = list_row ? entry_name + u" SDL" : surname + u" " + given;
                    AppendValue(e, "cn", cn);
                }
                if (want_initials) AppendValue(e, "initials", Str(rows, initials_at));
                if (want_title) AppendValue(e, "title", Str(rows, title_at));
                AppendValue(e, "mail", mail);
                if (want_department) AppendValue(e, "department", Str(rows, department_at));
                if (want_ou) AppendValue(e, "ou", Str(rows, department_at));
                AppendValue(e, "telephonenumber", Str(rows, 3));
                if (want_comment) AppendValue(e, "comment", Str(rows, comment_at));
                if (want_location_id) AppendValue(e, "vmlocationid", Str(rows, n));
                // This position already includes the shift by n, so it is used as it stands;
                // adding n again would read past the location columns.
                if (want_location_name) AppendValue(e, "vmlocation", Str(rows, location_name_at));
                if (want_mailbox) AppendValue(e, "vmmailbox", mailbox_num);
                SendAndCount(request, e, sent);
            }
            if (int limit = CheckLimits(request); limit != 0) return limit;
        }
        if (rc == QXldap_SQL_eNoData) return 0;
        tracer(kDetailMask, 0, "%sNextRow rc =%d\n", kPrefix, static_cast<int>(rc));
        return kOcLdapOperationsError;
    } catch (...) {
        tracer(kFailureMask, 0, "AbUserSdlEntry: Search Exception\n");
        return kOcLdapOperationsError;
    }
}

// ---- broadcast lists (89) ----

namespace {

// What the filter says of the requestor's location: nothing, a value, or a
// comparison the view does not take.
struct LocationItem {
    // "found" without "equality" is a state of its own: the filter names the location, but with a
    // comparison the search answers as unwilling to perform. "value" is filled only for an
    // equality.
    bool found = false;
    bool equality = false;
    std::string value;
};

// The first item of the filter (in its order) on an attribute stored in the
// location table's "column"; "presence_only" when that item is the filter
// itself, alone or inside one and/or of it alone.
bool ColumnIs(const CQXBeOcHelper& handler, const char* type, const char16_t* column) {
    // The attribute pointer is used only after HasAttrib has succeeded. A null type gives false,
    // which is how the and, or and not nodes that ItemType answers with null are handled.
    const tSchemaMapAttr* attr = nullptr;
    if (type == nullptr || !handler.HasAttrib(type, &attr)) return false;
    return qx::text::EqualsNoCase(AttribTable(attr), kLocationTable) &&
           qx::text::EqualsNoCase(AttribColumn(attr), column);
}

// Each kind of filter item keeps its attribute type in a different place, so the choice must be
// checked before reading it. Kinds not named here are read as attribute and value comparisons.
const char* ItemType(const clBeiFilter& f) {
    switch (f.GetChoice()) {
        case kFilterPresent:
            return f.GetPresentType();
        case kFilterSubstrings:
            return f.GetSubType();
        case kFilterAnd:
        case kFilterOr:
        case kFilterNot:
            return nullptr;
        default:
            return f.GetAvaType();
    }
}

// Walks the filter depth first and stops at the first match. An "and" of a name item with an "or"
// of location 3 and location 4 yields 3; the 4 is never looked at. The filter is taken by value
// and the child is another copy, so moving to children and siblings does not change the caller's
// position.
void FindLocationItem(const CQXBeOcHelper& handler, clBeiFilter f, LocationItem& out) {
    if (out.found || f.GetNode() == nullptr) return;
    const ber_tag_t choice = f.GetChoice();
    if (choice == kFilterAnd || choice == kFilterOr || choice == kFilterNot) {
        clBeiFilter child(f);
        bool more = choice == kFilterAnd  ? child.ToAndChild()
                    : choice == kFilterOr ? child.ToOrChild()
                                          : child.ToNotChild();
        for (; more && !out.found; more = child.Next(child)) FindLocationItem(handler, child, out);
        return;
    }
    if (!ColumnIs(handler, ItemType(f), u"Location")) return;
    out.found = true;
    out.equality = choice == kFilterEquality;
    if (out.equality) {
        // The value is copied by its stated length and does not depend on a terminating zero. A
        // missing value becomes empty text, which the search then refuses.
        const berval* v = f.GetAvaValue();
        out.value = v && v->bv_val ? std::string(v->bv_val, v->bv_len) : std::string();
    }
}

// The list-all mark: a presence filter on the location name, alone or as the
// only part of one and/or.
bool IsListAll(const CQXBeOcHelper& handler, clBeiFilter* filter) {
    if (filter == nullptr || filter->GetNode() == nullptr) return false;
    clBeiFilter f(*filter);
    const ber_tag_t choice = f.GetChoice();
    if (choice == kFilterAnd || choice == kFilterOr) {
        clBeiFilter child(f);
        if (!(choice == kFilterAnd ? child.ToAndChild() : child.ToOrChild())) return false;
        // A second part means the filter asks for more than the presence test. Only one level is
        // opened, so an "and" inside an "and" does not count, and neither does a "not".
        clBeiFilter next(child);
        if (next.Next(next)) return false;
        f = child;
    }
    return f.GetChoice() == kFilterPresent && ColumnIs(handler, f.GetPresentType(), u"LocationName");
}

bool IsDecimal(std::string_view s) {
    // The sign is skipped only when something follows it, so "-5" passes while "-" alone and empty
    // text fail. Eleven characters is the length of "-2147483648"; the limit is on length, not on
    // the value.
    std::size_t i = s.size() > 1 && s[0] == '-' ? 1 : 0;
    if (i == s.size() || s.size() > 11) return false;
    for (; i < s.size(); ++i)
        if (s[i] < '0' || s[i] > '9') return false;
    return true;
}

}  // namespace

// Builds an entry that has no location row behind it. The caller passes the address with its
// domain already attached, and only the network prefix is added here. The user type affects the
// display name of the local entry only, so callers pass 0 for the all-locations one.
void CQXBeOcAbBDLEntry::SendSpecialEntry(clLdapRequest* request, bool local, const std::u16string& mail,
                                         const char* bdlid, int* sent, std::int32_t user_type) {
    const std::string dn = std::string("bdlid=") + bdlid + ",addressbook=bdl," + Base(request);
    RowEntry row(request);
    clBeiEntry& e = row.entry;
    e.ptAddDn(dn.c_str());
    e.ptAppendStr("bdlid", bdlid, 0);
    AppendValue(e, "sn", u"Broadcast Number");
    AppendValue(e, "cn",
                !local                     ? CQXBeOcAb::AllLocationsText
                : user_type == kUserTypeGR ? CQXBeOcAb::AllGRUsersText
                                           : CQXBeOcAb::AllLocalUsersText);
    AppendValue(e, "mail", std::u16string(CQXBeOcAb::NetAddressPrefix) + mail);
    e.ptAppendStr("vmlocationid", "", 0);
    e.ptAppendStr("vmlocation", "", 0);
    OcSendEntry(request, e);
    if (sent) ++*sent;
}

int CQXBeOcAbBDLEntry::Search(clLdapRequest* request, CQXbeCtxt* ctx, int size_limit, int time_limit, char**,
                              clBeiFilter* filter, CQXldpControlList*, CQXldpCtrlVlvReq* vlv,
                              CQXldpCtrlSortReq* sort, CQXldpControlList* response_controls,
                              CQXldpErrorStr* err, int* sent) {
    constexpr char kPrefix[] = "AbBDLEntry: ";
    if (sent) *sent = 0;
    try {
        CQXBeOcHelperAttrList list;
        if (int rc = StartSearch(request, ctx, size_limit, time_limit, vlv, sort, response_controls, err,
                                 list, {kLocationTable});
            rc != 0)
            return rc;
        const OcBoundUser* user = ctx ? OcBoundUserOf(ctx) : nullptr;
        if (user == nullptr) return 0;
        // The capability decides the reach: 0 lists nothing, 1 restricts the rows to locations of
        // the local server, and 2 also allows the entry for all locations.
        const std::int32_t cap = user->GetBroadcastCap();
        if (cap == 0) {
            tracer(kDetailMask, 0, "%sNo Broadcast Capability.\n", kPrefix);
            return 0;
        }
        std::u16string where;
        if (int rc = FilterWhere(filter, list, true, where, err); rc != 0) return rc;
        std::u16string domain;
        if (!LocalDomain(domain)) return kOcLdapOperationsError;
        const std::int32_t user_type = user->GetUserType();
        std::u16string mailbox, net_prefix;
        CQXBeCache* cache = GetBeCache();
        // Users of type 40 have a broadcast mailbox of their own, so exactly one of the two
        // lookups runs. The network prefix is needed in both cases, and failure of either lookup
        // ends the search.
        if ((user_type == kUserTypeGR ? cache->GetGRBroadcastMailbox(mailbox)
                                      : cache->GetBroadcastMailbox(mailbox)) != 0 ||
            cache->GetNetwBdcstPfx(1, net_prefix) != 0)
            return kOcLdapOperationsError;

        // The location the filter names (before translation): the requestor's.
        std::u16string location = user->GetUserLocation();
        LocationItem item;
        FindLocationItem(*this, filter ? *filter : clBeiFilter(), item);
        // An equality on the location does not narrow the rows. It replaces the requestor's
        // location, and the whole translated filter is dropped: asking for location 3 lists the
        // permitted locations as they are dialled from location 3.
        bool use_where = true;
        if (item.found) {
            if (!item.equality) {
                tracer(kDetailMask, 0, "%sFilter not supported.\n", kPrefix);
                return kOcLdapUnwillingToPerform;
            }
            if (item.value.empty() || !IsDecimal(item.value)) {
                tracer(kDetailMask, 0, "%sFilter not supported.\n", kPrefix);
                return kOcLdapUnwillingToPerform;
            }
            use_where = false;
            // "0" and "-1" stand for the two special entries and are answered without reading the
            // location table. They are compared as text, so "00" is treated as an ordinary
            // location. "-1" is refused unless the capability is 2, and "0" needs only a nonzero
            // one.
            if (item.value == "0") {
                SendSpecialEntry(request, true, mailbox + domain, "0", sent, user_type);
                return 0;
            }
            if (item.value == "-1") {
                if (cap != 2) return kOcLdapUnwillingToPerform;
                SendSpecialEntry(request, false, net_prefix + domain, "-1", sent, 0);
                return 0;
            }
            // The decimal check above means that only digits with an optional leading minus get
            // from the filter into the location lookup.
            location = qx::text::FromUtf8(item.value);
        }
        std::u16string esn_code1, esn_code2, plan_text;
        if (long rc =
                CQXBeOcAb::GetESNAccessCodes(location.c_str(), stmt_.get(), esn_code1, esn_code2, plan_text);
            rc != 0)
            return static_cast<int>(rc);
        const std::uint32_t requestor_plan = Plan(plan_text);

        std::u16string fixed;
        fixed.reserve(512);
        // For any other capability the fixed part stays empty. If the filter's text is unused or
        // empty too, the condition is empty and every location is selected.
        if (cap == 1) {
            std::u16string server, prime;
            if (cache->GetLocalServerW(u"1", server, prime) != 0) return kOcLdapOperationsError;
            fixed = u"QXMsgLocation.ServerId=";
            if (CQXSQLStmt::FormatValue(kSqlTypeInteger, server, true, true, fixed) != 0)
                return kOcLdapOperationsError;
        }
        const std::u16string condition = Condition(fixed, use_where ? where : std::u16string());
        std::u16string order;
        if (int rc = OrderText(list, sort, u"QXMsgLocation.LocationName", order); rc != 0) return rc;

        CQXSQLStmt::CAttrList columns;
        // The row loop reads by these positions: 2 is the dial plan, 3 to 5 the ESN, CDP and
        // prefix addresses, 6 the flag that counts as set when missing.
        for (const char16_t* c : {u"Location", u"LocationName", u"DialPlan", u"ESNMailAddress",
                                  u"CDPMailAddress", u"MbxPfxMailAddress", u"MailboxesMatchDNs"})
            columns.Pushback(c);
        CQXSQLResultObM rows;
        long rc =
            stmt_->Search(kLocationTable, columns, condition.c_str(), false, order.c_str(), rows, nullptr);
        if (rc != 0) {
            // No location row at all is a failure of the view too.
            if (rc != QXldap_SQL_eNoData)
                tracer(kFailureMask, kFailureKind, "%sRetrieving BDL. Error: %ld\n", kPrefix, rc);
            return kOcLdapOperationsError;
        }
        // The filter is examined for the list-all mark only if it was really applied; a filter
        // that named a location never adds the special entries after the rows.
        const bool list_all = use_where && IsListAll(*this, filter);
        const std::string suffix = ",addressbook=bdl," + Base(request);
        std::string dn;
        std::u16string mail, cn;
        dn.reserve(300);
        mail.reserve(300);
        for (; rc == 0; rc = rows.NextRow()) {
            const long long target_plan = Int(rows, 2, 0);
            int mode = 0;
            const std::u16string id = Str(rows, 0), name = Str(rows, 1);
            if (!CQXBeOcAb::SelectDialingAddress(requestor_plan, static_cast<std::int32_t>(target_plan),
                                                 Int(rows, 6, 1) != 0, &mode)) {
                tracer(kDetailMask, 0, "DialingPlan mismatches RequestorPlan=%d, location %s  %s; skipped\n",
                       static_cast<int>(requestor_plan), Narrow(name).c_str(), Narrow(Str(rows, 2)).c_str());
                continue;
            }
            dn = "bdlid=" + Narrow(id) + suffix;
            // The parts must stay in this order. With network prefix "9", access code "6" and ESN
            // address "333", the address is the fixed prefix, then "96333", then the domain.
            mail = std::u16string(CQXBeOcAb::NetAddressPrefix) + net_prefix +
                   AddressByMode(mode, esn_code1, Str(rows, 3), Str(rows, 4), Str(rows, 5)) + domain;
            cn = std::u16string(CQXBeOcAb::AllUsersAtText) + name;
            {
                RowEntry row(request);
                clBeiEntry& e = row.entry;
                e.ptAddDn(dn.c_str());
                AppendValue(e, "bdlid", id);
                AppendValue(e, "sn", u"Broadcast Number");
                AppendValue(e, "cn", cn);
                AppendValue(e, "mail", mail);
                AppendValue(e, "vmlocationid", id);
                AppendValue(e, "vmlocation", name);
                SendAndCount(request, e, sent);
            }
            if (int limit = CheckLimits(request); limit != 0) return limit;
        }
        if (rc != QXldap_SQL_eNoData) {
            tracer(kDetailMask, 0, "%sNextRow rc =%d\n", kPrefix, static_cast<int>(rc));
            return kOcLdapOperationsError;
        }
        // The special entries come last and only after the rows ended normally: a reached limit or
        // a failed fetch has returned before this point. The all-locations entry again needs
        // capability 2, as it does when requested by "-1".
        if (list_all) {
            SendSpecialEntry(request, true, mailbox + domain, "0", sent, user_type);
            if (cap == 2) SendSpecialEntry(request, false, net_prefix + domain, "-1", sent, 0);
        }
        return 0;
    } catch (...) {
        tracer(kFailureMask, 0, "AbBDLEntry: Search Exception\n");
        return kOcLdapOperationsError;
    }
}

namespace {

template <class T>
CQXBeOcInterface* Make() {
    // Running out of memory gives a null pointer instead of an exception, so whoever calls the
    // creator has to expect null.
    return new (std::nothrow) T();
}

}  // namespace

int RegisterOcAddressBookViews() {
    // The results are added, not tested one by one, so all four registrations are attempted even
    // if one fails. The language does not fix the order of the calls, so none may depend on
    // another.
    return RegisterOcCreator("CQXBeOcAbPDLEntry", &Make<CQXBeOcAbPDLEntry>) +
           RegisterOcCreator("CQXBeOcAbBDLEntry", &Make<CQXBeOcAbBDLEntry>) +
           RegisterOcCreator("CQXBeOcAbSDLEntry", &Make<CQXBeOcAbSDLEntry>) +
           RegisterOcCreator("CQXBeOcAbUserSDLEntry", &Make<CQXBeOcAbUserSDLEntry>);
}
