// The personal distribution list handler's hooks and member addresses.
#include "directory/objectclass/lists/personal_dl.h"

#include <array>
#include <vector>

#include "directory/backend/be_cache.h"
#include "directory/backend/error_str.h"
#include "directory/objectclass/attributes/oc_values.h"
#include "directory/objectclass/generic/attr_descriptor.h"
#include "directory/objectclass/generic/sql_conditions.h"
#include "directory/objectclass/oc_seams.h"
#include "platform/text/text.h"
#include "platform/trace/qxldptrace.h"
#include "platform/uuid/uuid.h"

namespace {

constexpr long kNotFound = 60600;
constexpr long kInvalidValue = 60606;
constexpr long kDBInternal = 60610;
constexpr long kMapConfig = 60611;
constexpr long kValueTooMany = 60634;
constexpr long kPairedMultivalViolation = 60640;
constexpr long kAddDenied = 60651;
constexpr long kModDenied = 60652;
constexpr long kDelDenied = 60653;
constexpr long kSearchDenied = 60654;
constexpr long kValidationConstraint = 60690;
// The schema map holds the list class under this index. IsPrivileged also compares a user's
// special application class with it.
constexpr int iOCID_PersonalDL = 74;
constexpr std::int16_t kSpokenNameSecond = 253;
constexpr int kMaxCodeRows = 10000;  // codes leading one number; more is no dial plan
constexpr char kTag[] = "PersonalDL: ";

// Each request member has exactly one kind. The values are compared as whole numbers, and 0 is
// kept free because GetMemberKind returns it for an unknown type.
enum MemberKind : int {
    kAmis = 1,
    kSmtp = 2,
    kNetworkBroadcast = 4,
    kBroadcast = 8,
    kCustomer = 16,
    kCallback = 128,
    kMailbox = 64,
    kExternal = 256,
    kOther = 4096,
    kGRBroadcast = 8192,
};

// The pointer refers to the value inside the attribute, so it must not outlive the attribute map.
// It is null when the attribute is absent or holds no value; a present but empty string still
// gives a pointer, so callers that care test empty() as well.
const std::u16string* First(const CQXBeAttribute* a) {
    return a && a->GetValueCount() > 0 ? &a->GetValue() : nullptr;
}

// The 16 bytes of a user id given as hex text; false for another form.
bool UserIdBytes(const std::u16string& hex, std::array<std::uint8_t, 16>& out) {
    std::u16string_view h = hex;
    // The prefix is dropped only at a total length of 34, so what remains must be exactly 32 hex
    // digits.
    if (h.size() == 34 && (h.substr(0, 2) == u"0x" || h.substr(0, 2) == u"0X")) h.remove_prefix(2);
    if (h.size() != 32) return false;
    // Two digits make one byte in text order: "0102..." gives out[0] = 1 and out[1] = 2. On a bad
    // digit the bytes before it are already written, so a caller must ignore "out" when the result
    // is false.
    for (std::size_t i = 0; i < 16; ++i) {
        auto v = qx::text::ParseUInt(h.substr(2 * i, 2), 16);
        if (!v) return false;
        out[i] = static_cast<std::uint8_t>(*v);
    }
    return true;
}

// Administrators and users whose special applications serve users or personal lists.
bool IsPrivileged(const OcBoundUser* user) {
    // The pointer is used without a test, so callers must rule out a null user first, as
    // AddSearchCondition_v and CheckOwner do.
    return user->IsAdministrator() || user->IsSpecialAppClass(iOCID_User) ||
           user->IsSpecialAppClass(iOCID_PersonalDL);
}

}  // namespace

// Works by narrowing "where" and not by filtering rows afterwards. A call without a context adds
// nothing, while a context without a bound user is refused with 60654.
long CQXBeOcPersonalDL::AddSearchCondition_v(CQXBeOcHelperAttrList*, std::u16string& where) {
    if (ctx_ == nullptr) return 0;
    const OcBoundUser* user = OcBoundUserOf(ctx_);
    if (user == nullptr) {
        if (error_) error_->SetUserErrorCode(kSearchDenied);
        return kSearchDenied;
    }
    if (IsPrivileged(user)) return 0;
    // An ordinary user reads the lists of its own mailbox only.
    CQXSQLStmt::CAttrList columns;
    columns.Pushback(u"UserID");
    CQXSQLResultStr row;
    CQXSQLErr err;
    const std::u16string cond = u"MailboxID = " + qx::text::FormatInt(user->GetMailboxId());
    std::u16string own, literal;
    CQXSQLStmt search(connection_, true, 0);
    long rc = search.Search(u"QXMBoxUser", columns, cond.c_str(), row, &err);
    if (rc == 0) row.GetDataStr(0, own);
    // No row is not an error here: "own" stays empty and the search goes on with a condition that
    // matches nothing. Other codes are traced and reported as 60610.
    if (rc != 0 && rc != QXldap_SQL_eNoData) {
        tracer(0x10000, 0, "%sAddSearchCondition failed. Error: %ld", kTag, rc);
        if (error_) error_->SetUserErrorCode(kDBInternal);
        return kDBInternal;
    }
    if (own.empty() || CQXSQLStmt::FormatValue(kSqlTypeBinary, own, false, true, literal) != 0) {
        AndCondition(where, u"1 = 0");  // a user without a mailbox row owns no list
        return 0;
    }
    // The id read from the user's mailbox row goes in as a binary literal, because the list's
    // UserID column holds the 16 bytes and not hex text.
    AndColumnCondition(where, MainTable().c_str(), u"UserID", u"=", literal);
    return 0;
}

// "pdlname" and "numberofmembers" can have columns in the schema map and still stand here, since
// PrepareList and SetNumberOfMembers put their values among the table values themselves. No length
// is passed, so the closing nullptr marks the end of the names.
long CQXBeOcPersonalDL::InitNonSQLAttribs_v() {
    static const char* const kNames[] = {
        "spokennamepath",    "existingentry", "intmembertype",   "membermboxid",
        "myqvpdlmemberdata", "pdlname",       "numberofmembers", nullptr};
    AddNonSQLAttribs(kNames, nullptr);
    return 0;
}

std::u16string CQXBeOcPersonalDL::Owner() const {
    // The entry's own id goes before the request's. With the order reversed, a "userid" sent with
    // a modify would be compared with itself in ExtraOpsBeforeSQLmodify_v and a change of owner
    // would go unnoticed there. The result is empty when neither map has a value.
    for (const CQXBeAttributeMap* map : {&entry_attrs_, &request_attrs_})
        if (const std::u16string* v = First(map->GetAttribute("userid"))) return *v;
    return {};
}

// Finds the mailbox row of "owner" and compares its MailboxID with that of the bound user. If a
// user of mailbox 12 adds a list for the owner of mailbox 11, the numbers differ and the add ends
// with 60651. The caller chooses "denied", so one check serves add, modify and delete.
long CQXBeOcPersonalDL::CheckOwner(const std::u16string& owner, long denied) {
    if (ctx_ == nullptr) return 0;  // no bound context: the access checks alone decide
    const OcBoundUser* user = OcBoundUserOf(ctx_);
    auto refuse = [&] {
        if (error_) error_->SetUserErrorCode(denied);
        return denied;
    };
    if (user == nullptr) return refuse();
    if (IsPrivileged(user)) return 0;
    std::u16string cond = u"UserID = ";
    // FormatValue adds the literal to the text already in "cond", which is why the column name and
    // the equals sign are put there first. An owner id that can't be formatted is refused like a
    // foreign one, not reported as a database error.
    if (CQXSQLStmt::FormatValue(kSqlTypeBinary, owner, true, true, cond) != 0) return refuse();
    CQXSQLStmt::CAttrList columns;
    columns.Pushback(u"MailboxID");
    CQXSQLResultObM row;
    CQXSQLErr err;
    long rc =
        Statement() ? Statement()->Search(u"QXMBoxUser", columns, cond.c_str(), row, &err) : kDBInternal;
    // An owner without a mailbox row belongs to nobody the bound user could match, so the answer
    // is the denial code. Only a real search failure becomes 60610.
    if (rc == QXldap_SQL_eNoData) return refuse();
    if (rc != 0) {
        tracer(0x10000, 0, "%sCheckOwner failed. Error: %ld", kTag, rc);
        if (error_) error_->SetUserErrorCode(kDBInternal);
        return kDBInternal;
    }
    std::int32_t mailbox = 0;
    // The column is read as a signed number while the bound user's id is unsigned; the cast makes
    // both sides one type. A value that can't be read as a number counts as a mismatch.
    if (row.GetInt32(0, mailbox) != 0 || static_cast<std::uint32_t>(mailbox) != user->GetMailboxId())
        return refuse();
    return 0;
}

// The owner's id comes from the DN as hex text; the row holds its 16 bytes.
void CQXBeOcPersonalDL::BindOwnerKey() {
    // The key list is built anew in the same order, with each item pushed again by its kind. Only
    // a text item named UserID that parses as 16 bytes changes its form; a UserID in another form
    // stays text.
    CQXSQLStmt::CAttrValueList keys;
    for (int i = 0; i < key_values_.Count(); ++i) {
        const CQXSQLStmt::CAttrValueList::Item& item = key_values_.At(i);
        std::array<std::uint8_t, 16> bytes{};
        using Kind = CQXSQLStmt::CAttrValueList::Kind;
        if (item.kind == Kind::kText && qx::text::EqualsNoCase(item.name, u"UserID") &&
            UserIdBytes(item.text, bytes))
            keys.Pushback(item.name.c_str(), bytes.data(), bytes.size());
        else if (item.kind == Kind::kInt)
            keys.Pushback(item.name.c_str(), static_cast<long>(item.number));
        else if (item.kind == Kind::kBytes)
            keys.Pushback(item.name.c_str(), item.bytes.data(), item.bytes.size());
        else
            keys.Pushback(item.name.c_str(), item.kind == Kind::kNull ? nullptr : item.text.c_str());
    }
    key_values_ = std::move(keys);
}

// The owner check stands before PrepareList because PrepareList already copies the spoken name
// file. A refused request thus ends before a file is copied.
long CQXBeOcPersonalDL::ExtraOpsBeforeSQLadd_v() {
    if (long rc = CheckOwner(Owner(), kAddDenied); rc != 0) return rc;
    return PrepareList(true);
}

long CQXBeOcPersonalDL::ExtraOpsBeforeSQLmodify_v() {
    if (long rc = CheckOwner(Owner(), kModDenied); rc != 0) return rc;
    // The SQL statement that follows this hook finds its row through key_values_, so the hex text
    // must become bytes here, before the hook returns.
    BindOwnerKey();
    // A list does not move to another owner.
    if (const std::u16string* moved = First(request_attrs_.GetAttribute("userid"));
        moved && ctx_ && !qx::text::EqualsNoCase(*moved, Owner())) {
        if (long rc = CheckOwner(*moved, kModDenied); rc != 0) return rc;
    }
    return PrepareList(false);
}

// Needs no PrepareList, since a delete stores no name, members or recording. That is also why
// there is no copy to drop when a delete is undone.
long CQXBeOcPersonalDL::ExtraOpsBeforeSQLdelete_v() {
    if (long rc = CheckOwner(Owner(), kDelDenied); rc != 0) return rc;
    BindOwnerKey();
    return 0;
}

long CQXBeOcPersonalDL::ExtraOpsAfterSQLadd_v() {
    // The class name in the call fixes the target: add and delete both end in this class's own
    // stamp, even if a derived class overrides the modify hook.
    return CQXBeOcPersonalDL::ExtraOpsAfterSQLmodify_v();
}

long CQXBeOcPersonalDL::ExtraOpsAfterSQLdelete_v() {
    return CQXBeOcPersonalDL::ExtraOpsAfterSQLmodify_v();
}

long CQXBeOcPersonalDL::ExtraOpsAfterSQLmodify_v() {
    // Operations with a nonzero internal_ leave the owner's row unstamped.
    if (internal_ == 0) UpdateUserTimestamp();
    return 0;
}

// A failed operation leaves no copied recording behind.
void CQXBeOcPersonalDL::UndoAdd_v() {
    spoken_name_copy_.Abort();
}

void CQXBeOcPersonalDL::UndoModify_v() {
    spoken_name_copy_.Abort();
}

// Gathers what the SQL statement will write, in a fixed order: the recording, the name, the
// members, then the count. The count comes last because BuildMembersList has to supply it. The
// first failure ends the sequence, and the Undo hooks drop the recording copied at the start.
long CQXBeOcPersonalDL::PrepareList(bool add) {
    const std::u16string* id = First(entry_attrs_.GetAttribute("pdlid"));
    if (id == nullptr) id = First(request_attrs_.GetAttribute("pdlid"));
    const std::u16string pdlid = id ? *id : std::u16string();
    // The copy's key is the list number plus 100, so list 3 uses 103.
    const auto copy_key = static_cast<std::int16_t>(qx::text::AtoI(pdlid) + 100);
    if (long rc = CopyGreetingFiles("spokennamepath", copy_key, kSpokenNameSecond, spoken_name_copy_);
        rc != 0)
        return rc;

    const tSchemaMapAttr* name_rec = nullptr;
    // The column is looked up even when the request brings no name, so a schema map without
    // "pdlname" fails each add and modify with 60611.
    if (!HasAttrib("pdlname", &name_rec)) {
        if (error_) error_->SetUserError(kMapConfig, "pdlname", "", "");
        return kMapConfig;
    }
    const std::u16string* name = First(request_attrs_.GetAttribute("pdlname"));
    // An empty name counts as no name. On an add the list is then named after its number, such as
    // "PDL7" for list 7; on a modify the stored name stays as it is.
    if (name && !name->empty())
        AddTableValue(TableValues(), AttribTable(name_rec), AttribColumn(name_rec), *name);
    else if (add)
        AddTableValue(TableValues(), AttribTable(name_rec), AttribColumn(name_rec), u"PDL" + pdlid);

    // The -1 stands for "the request names no members". BuildMembersList leaves it alone in that
    // case, and SetNumberOfMembers then knows that it has no count of its own to store.
    std::int32_t count = -1;
    if (long rc = BuildMembersList(&count); rc != 0) return rc;
    return SetNumberOfMembers(count);
}

long CQXBeOcPersonalDL::SetNumberOfMembers(std::int32_t count) {
    const tSchemaMapAttr* rec = nullptr;
    if (!HasAttrib("numberofmembers", &rec)) {
        if (error_) error_->SetUserError(kMapConfig, "numberofmembers", "", "");
        return kMapConfig;
    }
    // A count made from the members wins over a "numberofmembers" in the request. The request's
    // number is stored only when no member attribute came with it, and with neither the column is
    // not written.
    if (count != -1) {
        AddTableValue(TableValues(), AttribTable(rec), AttribColumn(rec), qx::text::FormatInt(count));
    } else if (const std::u16string* given = First(request_attrs_.GetAttribute("numberofmembers"))) {
        AddTableValue(TableValues(), AttribTable(rec), AttribColumn(rec), *given);
    }
    return 0;
}

int CQXBeOcPersonalDL::GetMemberKind(const std::u16string& type) {
    const std::string narrow = qx::text::ToUtf8(type);
    // Only the first byte decides and case matters: "m" and "mailbox" are both kMailbox, while "M"
    // is unknown. An empty type is turned into '\0' and so reaches the default branch.
    switch (narrow.empty() ? '\0' : narrow[0]) {
        case 'm':
            return kMailbox;
        case 'c':
            return kCustomer;
        case 'i':
            return kCallback;
        case 'b':
            return kBroadcast;
        case 'z':
            return kGRBroadcast;
        case 'a':
            return kAmis;
        case 'e':
            return kSmtp;
        case 'x':
            return kExternal;
        case 'n':
            return kNetworkBroadcast;
        case 'o':
            return kOther;
        default:
            if (error_) error_->SetUserError(kInvalidValue, "intmembertype", "", "");
            return 0;
    }
}

// Works in three stages: it checks the shape of the request, turns each member into an address,
// and joins the addresses into one column value. The three attributes are parallel, so value i of
// each describes member i.
long CQXBeOcPersonalDL::BuildMembersList(std::int32_t* count) {
    const CQXBeAttribute* types = request_attrs_.GetAttribute("intmembertype");
    const CQXBeAttribute* ids = request_attrs_.GetAttribute("membermboxid");
    const CQXBeAttribute* data = request_attrs_.GetAttribute("myqvpdlmemberdata");
    if (types == nullptr && ids == nullptr && data == nullptr) return 0;
    // The list built from the triples fills the same column as a ready-made "memberslist", so a
    // request may bring one or the other but not both.
    if (request_attrs_.GetAttribute("memberslist")) {
        if (error_) error_->SetUserError(kValidationConstraint, "memberslist", "", "");
        return kValidationConstraint;
    }
    *count = 0;
    // A missing attribute is treated like an unequal count, because a member without its partner
    // values can't be read. Two types with one id, for instance, give 60640.
    if (types == nullptr || ids == nullptr || types->GetValueCount() != ids->GetValueCount()) {
        tracer(2, 0, "Number of IntMemberType different from MemberMboxId");
        if (error_) error_->SetUserError(kPairedMultivalViolation, "intmembertype", "membermboxid", "");
        return kPairedMultivalViolation;
    }
    if (data == nullptr || data->GetValueCount() != ids->GetValueCount()) {
        tracer(2, 0, "Number of MemberMboxId different from MyQVPDLMemberData");
        if (error_) error_->SetUserError(kPairedMultivalViolation, "membermboxid", "myqvpdlmemberdata", "");
        return kPairedMultivalViolation;
    }
    const int n = types->GetValueCount();
    // The limit applies to the members as sent, including those that would be dropped later, and
    // is tested before the first lookup. 200 members pass and 201 give 60634.
    if (n > kPdlMaxMembers) {
        tracer(2, 0, "Number of pdl members exceeded max. 200");
        if (error_) error_->SetUserError(kValueTooMany, "intmembertype", "", "");
        return kValueTooMany;
    }
    const std::u16string* id = First(entry_attrs_.GetAttribute("pdlid"));
    if (id == nullptr) id = First(request_attrs_.GetAttribute("pdlid"));
    const std::u16string pdlid = id ? *id : std::u16string();

    std::u16string members, duplicates;
    std::vector<std::u16string> keys;
    long result = 0;
    for (int i = 0; i < n; ++i) {
        const std::u16string& type = types->GetValueAt(i);
        const int kind = GetMemberKind(type);
        if (kind == 0) {
            tracer(2, 0, "Unknown type %s", qx::text::ToUtf8(type).c_str());
            if (error_) error_->SetUserError(kInvalidValue, "intmembertype", "", "");
            result = kInvalidValue;
            break;
        }
        // This must come before CreateCanonicalAddress: a mailbox member without a row is resolved
        // as a dialled number, and ResolveDialledNumber strips the access code loaded here.
        if (long rc = GetLocationAccessCode(); rc != 0) {
            tracer(0x10000, 0, "%sRetrieving ESN Ac, DialPlan failed. Error: %ld", kTag, rc);
            return 1;
        }
        std::u16string address;
        bool accepted = false;
        if (long rc = CreateCanonicalAddress(kind, type, ids->GetValueAt(i), data->GetValueAt(i), address,
                                             &accepted);
            rc != 0) {
            result = rc;
            break;
        }
        // A dropped member is neither counted nor stored, and the request goes on with the next
        // one.
        if (!accepted) continue;
        address += u"|p" + pdlid;
        ++*count;
        const std::size_t bar = address.find(u'|');
        // The key is the address without its type letter and without the parts after the first
        // bar: "c2002@1|tJones|p9" gives "2002@1". Leaving out the letter makes an "m" and a "c"
        // member of one mailbox duplicates. The bar is there in each address because the list's
        // tag was just added.
        const std::u16string key =
            address.substr(1, bar == std::u16string::npos ? std::u16string::npos : bar - 1);
        bool seen = false;
        for (const std::u16string& k : keys) seen = seen || k == key;
        // A repeat is noted and the loop goes on, so that one error entry can name all of the
        // repeats, separated by commas. For "c2002@1|..." the text noted is "2002".
        if (seen) {
            const std::size_t at = address.find(u'@');
            if (!duplicates.empty()) duplicates += u',';
            duplicates += address.substr(1, at == std::u16string::npos ? std::u16string::npos : at - 1);
            continue;
        }
        keys.push_back(key);
        // The carriage return goes between members only, so the stored text neither starts nor
        // ends with one.
        if (!members.empty()) members += u'\r';
        members += address;
    }
    // One duplicate refuses the whole request. The return stands before AddTableValue, so the list
    // does not reach the table values.
    if (!duplicates.empty()) {
        if (error_) error_->SetErrorSW(kValidationConstraint, 0, "myqvpdlmemberdata", duplicates, u"");
        return kValidationConstraint;
    }
    const tSchemaMapAttr* rec = nullptr;
    if (!HasAttrib("memberslist", &rec)) {
        if (error_) error_->SetUserError(kMapConfig, "memberslist", "", "");
        return kMapConfig;
    }
    // The value is added even when "members" is empty. A request whose members were all dropped
    // therefore stores an empty list with a count of 0.
    AddTableValue(TableValues(), AttribTable(rec), AttribColumn(rec), members);
    return result;
}

long CQXBeOcPersonalDL::GetLocationAccessCode() {
    // Both fields are cleared first, so each of the early returns below leaves no access code from
    // an earlier call.
    esn_access_code_.clear();
    dial_plan_ = 0;
    // A request without a bound user has no location: it resolves without an access code.
    const OcBoundUser* user = ctx_ ? OcBoundUserOf(ctx_) : nullptr;
    const std::u16string location = user ? user->GetUserLocation() : std::u16string();
    if (location.empty()) return 0;
    std::u16string cond = u"Location = ";
    if (CQXSQLStmt::FormatValue(kSqlTypeInteger, location, true, false, cond) != 0) return 0;
    CQXSQLStmt::CAttrList columns;
    columns.Pushback(u"ESN_AccessCode1");
    columns.Pushback(u"DialPlan");
    CQXSQLResultObM row;
    CQXSQLErr err;
    CQXSQLStmt search(connection_, true, 0);
    long rc = search.Search(u"QXMsgLocation", columns, cond.c_str(), row, &err);
    // A location without a row is no failure; numbers are then resolved without an access code.
    if (rc == QXldap_SQL_eNoData) return 0;
    if (rc != 0) return rc;
    row.GetDataStr(0, esn_access_code_);
    row.GetInt32(1, dial_plan_);
    return 0;
}

// The kinds in the first switch get their address without a mailbox row and return there. The
// other kinds need a row, or for a mailbox a network code, and *accepted is set back to true only
// once the address is complete.
long CQXBeOcPersonalDL::CreateCanonicalAddress(int kind, const std::u16string&,
                                               const std::u16string& mailbox_id, const std::u16string& data,
                                               std::u16string& address, bool* accepted) {
    *accepted = true;
    address.clear();
    switch (kind) {
        case kExternal:
            address = u"x" + data;
            return 0;
        case kSmtp:
        case kAmis: {
            const std::size_t slash = data.find(u'/');
            if (slash == std::u16string::npos) {
                *accepted = false;
                return 0;
            }
            address = (kind == kSmtp ? u"e" : u"a") + data.substr(0, slash) + u"@" + data.substr(slash + 1);
            return 0;
        }
        // The member's id and data play no part; the address is built from the prime value the
        // cache reports for the local server. A cache failure is returned as an error and not
        // treated as a dropped member.
        case kNetworkBroadcast: {
            CQXBeCache* cache = GetBeCache();
            std::u16string server, prime;
            long rc = cache ? cache->GetLocalServer(1, server, prime) : kDBInternal;
            if (rc != 0) {
                *accepted = false;
                return rc;
            }
            address = u"n@" + prime;
            return 0;
        }
        case kOther:
            address = u"o@" + mailbox_id;
            return 0;
        default:
            break;
    }

    *accepted = false;
    CQXSQLStmt::CAttrList user, location;
    // The order of these columns, followed by LocationSN, is what the enum below uses as indexes
    // into v. A new column needs the enum, the size of v and the loop over the row changed with
    // it.
    for (const char16_t* c : {u"MailboxID", u"MailboxNum", u"CallBackDN", u"LocationID", u"LastName",
                              u"FirstName", u"SpokenNamePath", u"FirstAutoLogon", u"UserID"})
        user.Pushback(c);
    location.Pushback(u"LocationSN");
    std::u16string cond = u"QXMBoxUser.LocationID = QXMsgLocation.Location AND ";
    // The two broadcast kinds find their row by user type and ignore the member's id. The other
    // kinds look up the mailbox by its id.
    if (kind == kBroadcast) {
        cond += u"QXMBoxUser.UserType=512";
    } else if (kind == kGRBroadcast) {
        cond += u"QXMBoxUser.UserType=16384";
    } else {
        cond += u"QXMBoxUser.MailboxID = ";
        // An id that can't be formatted as an integer drops the member: the return gives 0 while
        // *accepted is still false.
        if (CQXSQLStmt::FormatValue(kSqlTypeInteger, mailbox_id, true, false, cond) != 0) return 0;
    }
    const char16_t* tables[] = {u"QXMBoxUser", u"QXMsgLocation"};
    const CQXSQLStmt::CAttrList* lists[] = {&user, &location};
    CQXSQLResultObM row;
    CQXSQLErr err;
    long rc = Statement() ? Statement()->Search(2, tables, lists, cond.c_str(), row, &err) : kDBInternal;
    if (rc != 0 && rc != QXldap_SQL_eNoData) {
        tracer(0x10000, 0, "%sCreateCanonicalAddress failed. Error: %ld", kTag, rc);
        if (error_) error_->SetUserErrorCode(kDBInternal);
        return kDBInternal;
    }
    if (rc == QXldap_SQL_eNoData) {
        // Only a mailbox member has a second chance without a row: its data is read as a number
        // dialled across the network. If no network code leads that number, the member is dropped.
        if (kind != kMailbox) return 0;
        std::u16string number, at;
        if (long r = ResolveDialledNumber(data, number, at); r != 0) return r;
        if (!network_code_found_) return 0;
        address = u"m" + number + u"@" + at;
        *accepted = true;
        return 0;
    }
    std::u16string v[10];
    for (int i = 0; i < 10; ++i) row.GetDataStr(i, v[i]);
    enum { kId, kNum, kCallbackDN, kLocation, kSurname, kGiven, kSpoken, kAutoLogon, kUserId, kLocationSN };
    switch (kind) {
        case kMailbox:
            address = u"m" + v[kNum];
            break;
        case kCustomer:
            address = u"c" + v[kNum];
            break;
        case kCallback:
            address = u"i" + v[kCallbackDN];
            break;
        // The row supplies the location and the descriptive parts, but the number itself comes
        // from the cache. Failure to get it fails the request.
        case kBroadcast:
        case kGRBroadcast: {
            CQXBeCache* cache = GetBeCache();
            std::u16string number;
            long r = cache == nullptr     ? kDBInternal
                     : kind == kBroadcast ? cache->GetBroadcastMailbox(number)
                                          : cache->GetGRBroadcastMailbox(number);
            if (r != 0) {
                tracer(0x10000, 0,
                       kind == kBroadcast ? "Failed to get Local Broadcast Number"
                                          : "Failed to get GR Broadcast Number");
                return 1;
            }
            address = (kind == kBroadcast ? u"b" : u"z") + number;
            break;
        }
        default:
            return 0;
    }
    address += u"@" + v[kLocation];
    // An empty value leaves out its tag as well, so a user without a first name has no "|g" part.
    auto part = [&](const char16_t* tag, const std::u16string& value) {
        if (!value.empty()) address += tag + value;
    };
    // The surname goes under a tag that depends on the kind: "|s" with "|g" for the given name on
    // mailbox and callback members, "|t" on broadcast and customer members. A kGRBroadcast address
    // carries neither.
    if (kind == kMailbox || kind == kCallback) {
        part(u"|s", v[kSurname]);
        part(u"|g", v[kGiven]);
    }
    if (kind == kBroadcast || kind == kCustomer) part(u"|t", v[kSurname]);
    part(u"|m", v[kSpoken]);
    part(u"|l", v[kLocationSN]);
    part(u"|a", v[kAutoLogon]);
    std::array<std::uint8_t, 16> bytes{};
    std::u16string uuid;
    if (UserIdBytes(v[kUserId], bytes)) uuid = UuidTextOfBytes(bytes);
    // Unlike the parts above, this tag is written even when the user id could not be read and the
    // text after it is empty.
    address += u"|u" + uuid;
    *accepted = true;
    return 0;
}

long CQXBeOcPersonalDL::ResolveDialledNumber(const std::u16string& data, std::u16string& mailbox,
                                             std::u16string& location) {
    // The flag is the answer for this one number. Without the reset, a code found for an earlier
    // member would count for this one, and GetNetworkCodes would compare its first row with an
    // empty record.
    network_code_found_ = false;
    std::u16string number = data;
    if (!esn_access_code_.empty() && number.compare(0, esn_access_code_.size(), esn_access_code_) == 0)
        number = number.substr(esn_access_code_.size());
    NetworkCodeRecord code;
    if (long rc = GetNetworkCodes(number, code); rc != 0) return rc;
    if (!network_code_found_) return 0;
    // The overlap is the number of trailing code digits that also begin the mailbox number. With
    // access code "6", "6445512" becomes "445512"; code "4455" with overlap 2 gives from = 2,
    // hence mailbox "5512". A negative overlap counts as 0, and one longer than the code keeps the
    // whole number.
    const std::size_t from =
        code.Code.size() - std::min<std::size_t>(code.Code.size(), std::max(0, code.Overlap));
    mailbox = number.substr(std::min(from, number.size()));
    location = qx::text::FormatInt(code.Location);
    return 0;
}

// Expects network_code_found_ to be false on entry, as ResolveDialledNumber leaves it, because the
// flag marks the first row as the best so far. Empty codes are shut out in the condition, since a
// code of length 0 would lead every number.
long CQXBeOcPersonalDL::GetNetworkCodes(const std::u16string& number, NetworkCodeRecord& record) {
    std::u16string literal;
    if (number.empty() || CQXSQLStmt::FormatValue(kSqlTypeVarChar, number, false, true, literal) != 0)
        return 0;
    // Codes that lead the number: the number's first length(Code) digits are the code.
    std::u16string cond = u"Code <> '' AND substr(" + literal + u", 1, length(Code)) = Code";
    CQXSQLStmt::CAttrList columns;
    for (const char16_t* c : {u"Location", u"Code", u"Type", u"Overlap"}) columns.Pushback(c);
    CQXSQLResultObM row;
    CQXSQLErr err;
    long rc = Statement() ? Statement()->Search(u"QXCodes", columns, cond.c_str(), row, &err) : kDBInternal;
    if (rc == QXldap_SQL_eNoData) return 0;
    if (rc != 0) {
        tracer(0x10000, 0, "%s GetNetworkCodes failed. Error: %ld", kTag, rc);
        return 1;
    }
    // The search already stands on its first row, so NextRow runs after the body. The loop ends at
    // the last row, on an error or at the row cap; at the cap the best code read so far is used.
    for (int n = 0; rc == 0 && n < kMaxCodeRows; ++n, rc = row.NextRow()) {
        NetworkCodeRecord r;
        row.GetInt32(0, r.Location);
        row.GetDataStr(1, r.Code);
        row.GetInt32(2, r.Type);
        row.GetInt32(3, r.Overlap);
        // Several codes can lead one number: the longest is the most specific.
        const bool better =
            !network_code_found_ || r.Code.size() > record.Code.size() ||
            (r.Code.size() == record.Code.size() &&
             (r.Location < record.Location || (r.Location == record.Location && r.Type < record.Type)));
        if (better) record = r;
        network_code_found_ = true;
    }
    // A scan broken off by an error may have missed a longer code, so the choice made so far is
    // withdrawn and the request fails.
    if (rc != 0 && rc != QXldap_SQL_eNoData) {
        tracer(0x10000, 0, "%s GetNetworkCodes failed. Error: %ld", kTag, rc);
        network_code_found_ = false;
        return 1;
    }
    return 0;
}

// Runs after the list itself has been written, so its failures are traced and not returned: a
// missed stamp does not fail the operation. An owner id that is not 16 bytes of hex is passed over
// without a trace.
void CQXBeOcPersonalDL::UpdateUserTimestamp() {
    try {
        std::array<std::uint8_t, 16> owner{};
        if (!UserIdBytes(Owner(), owner)) return;
        char16_t now[32] = {}, hex[32] = {};
        CQXSQLStmt::CAttrValueList keys, values;
        // The row is found by the 16 bytes of the id, as in BindOwnerKey, since the column does
        // not hold the hex text.
        keys.Pushback(u"UserID", owner.data(), owner.size());
        values.Pushback(u"TimeLastModified", TimeNowText(now));
        values.Pushback(u"PDLTimestamp", TimeNowHexText(hex));
        long rc = SQLModify(Statement(), validator_.get(), u"QXMboxUser", values, keys, TouchedTables());
        if (rc != 0)
            tracer(0x10000, 0,
                   "CQXBeOcPersonalDL::UpdateUserTimestamp - Cannot update TimeLastModified. Error: %d",
                   static_cast<int>(rc));
    } catch (...) {
        tracer(0x10000, 0, "CQXBeOcPersonalDL::UpdateUserTimestamp - Unexpected exception caught");
    }
}
