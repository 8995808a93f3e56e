// The bound-user proxy and its lazily read parts.
#include "directory/backend/context/usr_proxy.h"

#include <algorithm>

#include "platform/sql/qxsql.h"
#include "platform/trace/qxldptrace.h"

namespace {

// The code Search gives when no row matches. Only the special-user lookup takes it as a normal
// answer; the user and Cos lookups trace it as an error.
constexpr long kNoData = 54754;

// A column that cannot be read as an integer gives 0, so callers cannot tell it from a stored 0.
long ReadInt(const CQXSQLResultObM& r, int i) {
    long long v = 0;
    return r.GetInteger(i, v) == 0 ? static_cast<long>(v) : 0;
}

std::u16string ReadText(const CQXSQLResultObM& r, int i) {
    std::u16string s;
    if (r.GetDataStr(i, s) != 0) s.clear();
    return s;
}

}  // namespace

CQXbeUsrProp::CQXbeUsrProp(const std::u16string& user_id, CQXSQL* sql) {
    // An empty id stands for the logical administrator, who gets fixed values without a database
    // read. Its cos_id "5" is still looked up like any other by GetCosProp.
    if (user_id.empty()) {
        cos_id = u"5";
        surname = u"Logical Administrator";
        cust_id = u"1";
        return;
    }
    long rc = 0;
    std::u16string cond = u"UserID=";
    rc = CQXSQLStmt::FormatValue(kSqlTypeBinary, user_id, true, true, cond);
    if (rc == 0) {
        CQXSQLStmt stmt(sql, true, 0);
        CQXSQLStmt::CAttrList cols;
        // The order of this list fixes the index of each read below, from CosID at 0 to UserType
        // at 6. Insert a column in the middle and the later indexes must move with it.
        for (const char16_t* c :
             {u"CosID", u"FirstName", u"MiddleName", u"LastName", u"CustID", u"MailboxID", u"UserType"})
            cols.Pushback(c);
        CQXSQLResultObM r;
        rc = stmt.Search(u"QXMBoxUser", cols, cond.c_str(), r, nullptr);
        if (rc == 0) {
            cos_id = ReadText(r, 0);
            given_name = ReadText(r, 1);
            middle_name = ReadText(r, 2);
            surname = ReadText(r, 3);
            cust_id = ReadText(r, 4);
            mailbox_id = static_cast<std::uint32_t>(ReadInt(r, 5));
            user_type = static_cast<std::int32_t>(ReadInt(r, 6));
            return;
        }
    }
    // Reached when either the formatting or the search fails. Nothing is thrown: the fields keep
    // their initial values, and the trace is the only sign of the failure.
    tracer(kUsrProxyTraceMask, 1, "CQXbeUsrProp::Retrieving User properties. Error: %ld\n", rc);
}

CQXbeCosProp::CQXbeCosProp(const std::u16string& cos_id, CQXSQL* sql) {
    std::u16string cond = u"CosID=";
    long rc = CQXSQLStmt::FormatValue(kSqlTypeVarChar, cos_id, true, true, cond);
    if (rc == 0) {
        CQXSQLStmt stmt(sql, true, 0);
        CQXSQLStmt::CAttrList cols;
        cols.Pushback(u"SDLAddressEnabled");
        cols.Pushback(u"BroadcastCap");
        CQXSQLResultObM r;
        rc = stmt.Search(u"QXCOS", cols, cond.c_str(), r, nullptr);
        if (rc == 0) {
            // Any value other than 0 counts as enabled; an unreadable one counts as disabled.
            sdl_address_enabled = ReadInt(r, 0) != 0;
            broadcast_cap = static_cast<std::int32_t>(ReadInt(r, 1));
            return;
        }
    }
    tracer(kUsrProxyTraceMask, 1, "CQXbeCosProp::Retrieving Cos properties. Error: %ld\n", rc);
}

CQXbeSpecialUsr::CQXbeSpecialUsr(std::uint32_t mailbox_id, CQXSQL* sql) {
    CQXSQLStmt stmt(sql, true, 0);
    CQXSQLStmt::CAttrList first, second;
    first.Pushback(u"QVMAppId");
    second.Pushback(u"ObjectClassId");
    // The two arrays run in parallel, cols[i] naming the columns wanted from tables[i]. The result
    // numbers them across both tables, so QVMAppId is column 0 and ObjectClassId column 1.
    const char16_t* tables[] = {u"QXQVMSpecialUser", u"QXQVMAppObjectMap"};
    const CQXSQLStmt::CAttrList* cols[] = {&first, &second};
    std::u16string cond =
        u"QXQVMSpecialUser.QVMAppId = QXQVMAppObjectMap.QVMAppId AND QXQVMSpecialUser.MailboxID = ";
    std::string number = std::to_string(mailbox_id);
    // Decimal digits are ASCII, so widening them one by one gives correct UTF-16.
    cond.append(number.begin(), number.end());
    CQXSQLResultObM r;
    long rc = stmt.Search(2, tables, cols, cond.c_str(), r, nullptr);
    // No matching row just means that the user has no special classes, so the list stays empty and
    // nothing is traced.
    if (rc != 0 && rc != kNoData) {
        tracer(kUsrProxyTraceMask, 1, "CQXbeSpecialUsr::Retrieving Special User. Error: %ld\n", rc);
        return;
    }
    // Search already stands on the first row, so the loop starts from its result and calls NextRow
    // only after reading. A failing NextRow ends the loop like the last row does, keeping the
    // classes read so far.
    for (long step = rc; step == 0; step = r.NextRow())
        classes_.push_back(static_cast<std::int32_t>(ReadInt(r, 1)));
}

bool CQXbeSpecialUsr::Contains(int class_index) const {
    return std::find(classes_.begin(), classes_.end(), class_index) != classes_.end();
}

// Only stores its arguments and reads nothing. The sql pointer is borrowed and first used by the
// getters, so the connection must outlive those calls.
CQXbeUsrProxy::CQXbeUsrProxy(std::u16string user_id, std::u16string second_text, std::u16string location,
                             bool password_expired, std::uint32_t mailbox_id, bool administrator, CQXSQL* sql,
                             std::u16string client_address, std::u16string claimed_address)
    : sql_(sql),
      user_id_(std::move(user_id)),
      location_(std::move(location)),
      second_text_(std::move(second_text)),
      client_address_(std::move(client_address)),
      claimed_address_(std::move(claimed_address)),
      administrator_(administrator),
      mailbox_id_(mailbox_id),
      password_expired_(password_expired) {}

CQXbeUsrProxy::~CQXbeUsrProxy() = default;

const CQXbeUsrProp& CQXbeUsrProxy::GetUsrProp() const {
    // Concurrent first callers wait for a single lookup and then share its result. A failed lookup
    // is kept as well, since the constructor returns normally, so it is not tried again and later
    // changes to the row are not seen.
    std::call_once(usr_once_, [this] { usr_ = std::make_unique<CQXbeUsrProp>(user_id_, sql_); });
    return *usr_;
}

const CQXbeCosProp& CQXbeUsrProxy::GetCosProp() const {
    // The user has to be read first because its cos_id selects the Cos row, so a first call here
    // can run two lookups.
    const CQXbeUsrProp& usr = GetUsrProp();
    std::call_once(cos_once_, [&] { cos_ = std::make_unique<CQXbeCosProp>(usr.cos_id, sql_); });
    return *cos_;
}

const CQXbeSpecialUsr& CQXbeUsrProxy::GetSpecialUsr() const {
    // Uses the mailbox id given at construction, so the user's row need not be read.
    std::call_once(special_once_,
                   [this] { special_ = std::make_unique<CQXbeSpecialUsr>(mailbox_id_, sql_); });
    return *special_;
}
