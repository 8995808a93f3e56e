// The global address book's computed values and the address-book servers' order.
#include "directory/objectclass/addressbook/oc_gab.h"

#include <new>

#include "directory/backend/be_cache.h"
#include "directory/backend/oc_services.h"
#include "directory/objectclass/generic/oc_attr_list.h"
#include "directory/objectclass/oc_factory.h"
#include "directory/protocol/backends/bei_entry.h"
#include "platform/text/text.h"
#include "platform/trace/qxldptrace.h"

namespace {

// Presents rows of the mailbox user table as address-book entries and computes their attribute
// values. Init must run first: it stores the schema attribute pointers in records_, and the later
// hooks choose a computation by comparing against them. The search hooks narrow the rows, select
// extra source columns and set an order. The values are then built from each row. The host serial
// number is per search, not per row: InitComputedAttribs_v reads it into host_serial_ and
// AddComputedAttribs_v adds it to entries.
constexpr char16_t kUserTable[] = u"QXMBoxUser";
// The built-in synchronisation user: never listed.
constexpr char16_t kSyncUserId[] = u"B4D59D58C67847C1B98634F6C81500D9";
// The user columns the values are computed from. This schema keeps the given
// name and surname in FirstName and LastName.
constexpr char16_t kSmtp[] = u"SMTPMailAddress";
constexpr char16_t kGiven[] = u"FirstName";
constexpr char16_t kSurname[] = u"LastName";
constexpr char16_t kUserId[] = u"UserID";
constexpr char16_t kCallback[] = u"CallBackDN";
constexpr char16_t kEsn[] = u"ESNMailAddress";
constexpr char16_t kCdp[] = u"CDPMailAddress";
constexpr char16_t kMbxPfx[] = u"MbxPfxMailAddress";
constexpr char kHostSerial[] = "messaginghostserialnum";

// Indexes into records_. The order must match kNames in Init, or a value is computed for the wrong
// attribute.
enum Record { kGivenName, kSn, kCn, kTelephone, kMsgTelephone, kMail, kVpim, kUseEsn };

bool NameIs(const char* name, const char* wanted) {
    return name && qx::text::EqualsNoCase(std::string_view(name), std::string_view(wanted));
}

// A failed read and an empty column both give an empty string, so callers test only for empty.
std::u16string Column(CQXSQLResultStr& row, const char16_t* column) {
    std::u16string v;
    // By column alone: a row served by the client cache names no table.
    if (row.GetDataStr(column, v) != 0) v.clear();
    return v;
}

}  // namespace

long CQXBeOcAbGABEntry::Init(const tSchemaMapClass* cls, CQXldapSchemaMap* map, CQXSQL* connection) {
    long rc = CQXBeOcDB::Init(cls, map, connection);
    EnableAdd(false);
    EnableModify(false);
    EnableDelete(false);
    // Reset so that a handler initialised again reads the serial number anew.
    host_serial_requested_ = false;
    host_serial_.clear();
    static const char* const kNames[kRecordCount] = {"givenname",
                                                     "sn",
                                                     "cn",
                                                     "telephonenumber",
                                                     "messagingtelephonenumber",
                                                     "mail",
                                                     "messagingvpimaddress",
                                                     "messaginguseesnaccesscode"};
    for (int i = 0; i < kRecordCount; ++i) {
        // Cleared before the lookup, so no pointer from an earlier Init stays when the class lacks
        // the attribute.
        records_[i] = nullptr;
        HasAttrib(kNames[i], &records_[i]);
    }
    return rc;
}

// Names compare without regard to case: a list holding "CN" makes Requested("cn") true.
bool CQXBeOcAbGABEntry::Requested(const char* name) const {
    if (requested_attrs_ == nullptr || requested_attrs_[0] == nullptr) return true;  // all of them
    for (char** a = requested_attrs_; *a; ++a)
        if (NameIs(*a, name)) return true;
    return false;
}

std::u16string CQXBeOcAbGABEntry::HostName() {
    std::u16string host;
    CQXBeCache* cache = GetBeCache();
    // A missing cache, a failed read and an empty FQDN all lead to the computer name.
    if (cache == nullptr || cache->GetLocalFQDN(host) != 0 || host.empty())
        host = CQXBeCache::GetComputerName(true);
    return host;
}

// True for plain columns too, so PostProcessAttribValue_v must also pass on values it does not
// compute.
bool CQXBeOcAbGABEntry::IsPostProcessedAttrib_v(const tSchemaMapAttr*) {
    return true;
}

long CQXBeOcAbGABEntry::PostProcessAttribValue_v(clBeiEntry& entry, const tSchemaMapAttr* attr,
                                                 CQXSQLResultStr& row) {
    if (attr == records_[kMail] || attr == records_[kVpim]) {
        const std::u16string address = Column(row, kSmtp);
        const std::u16string host = address.empty() ? std::u16string() : HostName();
        // Present even when empty: a client sees the user has no address here.
        const std::u16string value =
            address.empty() || host.empty() ? std::u16string() : address + u"@" + host;
        entry.ptAddWideById(attr, value.c_str());
        return 0;
    }
    if (attr == records_[kCn]) {
        // Gives "Adams, Alice [0A]". The comma and brackets stay even when the names are empty.
        const std::u16string cn =
            Column(row, kSurname) + u", " + Column(row, kGiven) + u" [" + Column(row, kUserId) + u"]";
        entry.ptAddWideById(attr, cn.c_str());
        return 0;
    }
    if (attr == records_[kTelephone] || attr == records_[kMsgTelephone]) {
        std::u16string number;
        // The first non-empty column wins. With ESN "8300", CDP "7300" and callback "555" the
        // number is "8300"; with the callback alone it is that. If all four are empty, an empty
        // value is still added.
        for (const char16_t* c : {kEsn, kCdp, kMbxPfx, kCallback}) {
            number = Column(row, c);
            if (!number.empty()) break;
        }
        entry.ptAddWideById(attr, number.c_str());
        return 0;
    }
    std::u16string own;
    if (row.GetDataStr(PostProcessColumn(), own) != 0) own.clear();
    // Only whether the column is filled is sent, not its text: "8300" gives TRUE.
    if (attr == records_[kUseEsn]) {
        entry.ptAddById(attr, own.empty() ? "FALSE" : "TRUE");
        return 0;
    }
    // Unlike mail and the telephone numbers, an empty plain column leaves the attribute out.
    if (!own.empty()) entry.ptAddWideById(attr, own.c_str());
    return 0;
}

long CQXBeOcAbGABEntry::AddSearchCondition_v(CQXBeOcHelperAttrList*, std::u16string& where) {
    struct Condition {
        const char16_t* column;
        const char16_t* op;
        int type;
        const char16_t* value;
    } const kConditions[] = {
        {u"UserType", u"=", kSqlTypeInteger, u"8"},
        {kSmtp, u"<>", kSqlTypeVarChar, u""},
        {kUserId, u"<>", kSqlTypeBinary, kSyncUserId},
        {u"NotInAB", u"=", kSqlTypeInteger, u"0"},
    };
    // Stops at the first failure; "where" may then hold only some of the conditions.
    for (const Condition& c : kConditions)
        if (long rc = AndColumnCondition(where, kUserTable, c.column, c.op, c.type, c.value); rc != 0)
            return rc;
    return 0;
}

long CQXBeOcAbGABEntry::InitExtAttrLists_v(CQXBeOcHelperAttrList* list, CQXBeOcHelperExAttrListSet*) {
    if (list == nullptr) return 0;
    // A source column is added only when the attribute that brings it was not requested itself.
    // With no names given Requested is true throughout, so only the CDP and MbxPfx columns are
    // added at the end.
    if (records_[kCn] && Requested("cn")) {
        if (!Requested("givenname")) list->AddColumn(kUserTable, kGiven);
        if (!Requested("sn")) list->AddColumn(kUserTable, kSurname);
    }
    if (records_[kVpim] && Requested("messagingvpimaddress") && !Requested("mail"))
        list->AddColumn(kUserTable, kSmtp);
    // Both numbers need the same four columns. A request for "telephonenumber" alone adds ESN, CDP
    // and MbxPfx, but not the callback, which it is expected to bring itself.
    if ((records_[kMsgTelephone] && Requested("messagingtelephonenumber")) ||
        (records_[kTelephone] && Requested("telephonenumber"))) {
        if (!Requested("telephonenumber")) list->AddColumn(kUserTable, kCallback);
        if (!Requested("messaginguseesnaccesscode")) list->AddColumn(kUserTable, kEsn);
        list->AddColumn(kUserTable, kCdp);
        list->AddColumn(kUserTable, kMbxPfx);
    }
    return 0;
}

long CQXBeOcAbGABEntry::ApplySortControl_v(CQXBeOcHelperAttrList* list, CQXldpCtrlSortReq* sort) {
    // A client's sort control replaces the default order entirely.
    if (sort != nullptr) return CQXBeOcDB::ApplySortControl_v(list, sort);
    if (list) AddSortKey(*list, "gabuserid", false, nullptr, nullptr);
    return 0;
}

long CQXBeOcAbGABEntry::InitComputedAttribs_v(CQXldapAttributeCursor& cursor) {
    // Only a search that names it gets it: one read of the service record for every entry.
    bool named = false;
    // Requested is not used here: it is true for an absent list, which would trigger the read on
    // searches for all attributes.
    for (char** a = requested_attrs_; a && *a; ++a) named = named || NameIs(*a, kHostSerial);
    if (!named || cursor.FindByName(kHostSerial) == nullptr || host_serial_requested_) return 0;
    // Set before the read, so a failure is not retried and the attribute still goes out, empty.
    host_serial_requested_ = true;
    host_serial_.clear();
    CQXSQLStmt::CAttrList columns;
    columns.Pushback(u"SerialNumber");
    std::u16string where;
    if (AndColumnCondition(where, u"KWServiceRecord", u"ServiceID", u"=", kSqlTypeInteger,
                           qx::text::FormatInt(kGabHostServiceId)) != 0)
        return 0;
    CQXSQLResultStr row;
    // A failed read leaves the serial number empty: the entries are sent all the same.
    if (stmt_ && stmt_->Search(u"KWServiceRecord", columns, where.c_str(), row, &sql_err_) == 0 &&
        row.GetDataStr(0, host_serial_) != 0)
        host_serial_.clear();
    if (host_serial_.empty()) tracer(2, 0, "CQXBeOcAbGABEntry: no host serial number\n");
    return 0;
}

long CQXBeOcAbGABEntry::AddComputedAttribs_v(CQXSQLResultStr&, clBeiEntry& entry, CQXldpErrorStr*) {
    // Tests the flag and not the text, so an empty serial number is still sent.
    if (host_serial_requested_) entry.ptAddWide(kHostSerial, host_serial_.c_str(), 0);
    return 0;
}

long CQXBeOcNetwGABsrv::ApplySortControl_v(CQXBeOcHelperAttrList* list, CQXldpCtrlSortReq* sort) {
    // The same rule as for the users, with the servers' own key; a null list gets no sort key.
    if (sort != nullptr) return CQXBeOcDB::ApplySortControl_v(list, sort);
    if (list) AddSortKey(*list, "netwgabsrvid", false, nullptr, nullptr);
    return 0;
}

namespace {

// Gives each class a creator of the same signature. Returns null when memory runs out.
template <class T>
CQXBeOcInterface* Make() {
    return new (std::nothrow) T();
}

}  // namespace

// The sum of both registrations' results, which the test expects to be 2.
int RegisterOcAddressBookClasses() {
    return RegisterOcCreator("CQXBeOcAbGABEntry", &Make<CQXBeOcAbGABEntry>) +
           RegisterOcCreator("CQXBeOcNetwGABsrv", &Make<CQXBeOcNetwGABsrv>);
}
