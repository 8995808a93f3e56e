// The user class's add and modify: cached and template values, the checks
// both share, passwords, side-table DNs and the link after the commit.
#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <cstring>
#include <map>
#include <new>

#include "directory/backend/context/pwd_change.h"
#include "directory/backend/error_str.h"
#include "directory/backend/notify/change_collector.h"
#include "directory/objectclass/attributes/oc_values.h"
#include "directory/objectclass/generic/attr_descriptor.h"
#include "directory/objectclass/generic/sql_conditions.h"
#include "directory/objectclass/oc_seams.h"
#include "directory/objectclass/user/oc_user.h"
#include "directory/protocol/backends/bei_entry.h"
#include "directory/validation/numbering/val_prefix.h"
#include "platform/text/text.h"
#include "platform/trace/qxldptrace.h"

namespace {

using qx::text::EqualsNoCase;
using qx::text::ToUtf8;

constexpr const char16_t* kUserTable = u"QXMBoxUser";
constexpr unsigned long kFlow = 2;
constexpr unsigned long kErrors = 0x20000;
constexpr std::uint32_t kRemoteMailboxCheck = 0x20000;

// Names that InitCachedAttribs_v loads for CachedValue. A name the class does not have is skipped.
// On a modify, those the request leaves out are read from the user's row, provided they live in
// the main table.
constexpr const char* const kCachedAttribs[] = {
    "entrytype",         "usermailboxnum", "customerid",      "mailboxid",      "locationid",
    "usercosid",         "notifserviceid", "usersmsphonenum", "useremailadr",   "userfaxautoprintenabled",
    "userfaxprintingdn", "userrnenabled",  "usertargetdn",    "userdevicetype", "userpinnumber",
    "userlogonstatus",   "isadministrator"};

// Columns saved before a delete. The closing nullptr ends the list, since InitBackupAttribs is
// given no separate count.
constexpr const char* const kDeleteBackup[] = {
    "usermailboxnum",         "givenname",          "initials",    "surname",   "locationid",
    "spokennamepath",         "spokennamerecorded", "usernotinab", "entrytype", "userinfolastmodified",
    "userinitializationtime", "usercallbackdn",     nullptr};

// Columns saved before a modify, ended by nullptr. AttribChanged can compare only what is saved
// here, so a name it is asked about, such as usercallbackdn or one from kNanAttribs, must stay in
// this list; otherwise it answers kBeNotFound and the change goes unnoticed.
constexpr const char* const kModifyBackup[] = {"usermailboxnum",
                                               "givenname",
                                               "initials",
                                               "surname",
                                               "entrytype",
                                               "entrycomment",
                                               "title",
                                               "department",
                                               "spokennamepath",
                                               "spokennamerecorded",
                                               "isadministrator",
                                               "usercosid",
                                               "userpreflanguages",
                                               "locationid",
                                               "usercansharedn",
                                               "usercallbackdn",
                                               "userrvdn",
                                               "userplayreducemsgheader",
                                               "userdttdtmfrequired",
                                               "userautoplay",
                                               "userplaycainstruction",
                                               "userautodelpdladdress",
                                               "uservoicetype",
                                               "usermsgwaitindoptions",
                                               "usercustomtext1",
                                               "usercustomtext2",
                                               "usercustomtext3",
                                               "usercustomtext4",
                                               "usernotifycalleriflinebusy",
                                               "usernotinab",
                                               "namedialbyextcaller",
                                               "userblockinmsgoption",
                                               "usertxcallifmsgrejected",
                                               "userplayspaftertag",
                                               "userusedfltmsgsort",
                                               "usermsgfiltertag",
                                               "userentrypoint1",
                                               "userentrypoint2",
                                               "userfaxautoprintenabled",
                                               "userprintfirstpageonly",
                                               "userprintseparatorpage",
                                               "userfaxprintingdn",
                                               "userinfolastmodified",
                                               "userinitializationtime",
                                               "userlogonstatus",
                                               "userpwdemail",
                                               "mailboxid",
                                               "userid",
                                               "usermasterautologon",
                                               "userintpergrtrecorded",
                                               "usertmpabgrtrecorded",
                                               "userextpergrtrecorded",
                                               "usertmpabgrtexpdate",
                                               "usertimestamp",
                                               nullptr};

// A change to one of these, measured against the backup values, makes a modify stamp
// userinfolastmodified. Each name also has to appear in kModifyBackup.
constexpr const char* const kNanAttribs[] = {"givenname",         "initials",   "surname",
                                             "usermailboxnum",    "locationid", "spokennamepath",
                                             "spokennamerecorded"};

// A closed list, not a bit test: 40 is accepted although it equals 32 + 8, while 24, which is 16 +
// 8, is refused.
bool ValidUserType(long type) {
    switch (type) {
        case 8:
        case 16:
        case 32:
        case 40:
        case 64:
        case 1024:
        case 2048:
        case 8192:
            return true;
        default:
            return false;
    }
}

// Remote types get their number resolved by CQXValPrefix, have their entry type written on every
// modify, and count as changed for userinfolastmodified without any comparison.
bool IsRemote(long type) {
    return type == 16 || type == 32;
}

std::u16string Now() {
    char16_t text[16] = {};
    return TimeNowText(text);
}

std::u16string NowHex() {
    char16_t text[20] = {};
    return TimeNowHexText(text);
}

// The characters are overwritten before the length drops to zero, because clear() alone would
// leave them in the buffer. OPENSSL_cleanse is used because a compiler may drop a plain memset on
// memory that is not read again.
void Wipe(std::u16string& s) {
    if (!s.empty()) OPENSSL_cleanse(s.data(), s.size() * sizeof(char16_t));
    s.clear();
}

// The 32 letters F (either case): the id that names no user yet.
bool IsPlaceholderUserId(std::u16string_view id) {
    // The length test also settles the empty id, for which the loop below would otherwise answer
    // true.
    if (id.size() != 32) return false;
    for (char16_t c : id)
        if (c != u'F' && c != u'f') return false;
    return true;
}

// 16 random bytes as 32 upper-case hexadecimal digits; empty when the source fails.
std::u16string NewUserId() {
    // Two digits per byte, high half first: 0xA7 becomes "A7". The resulting 32 characters are
    // exactly the length UserIdCondition insists on.
    unsigned char b[16];
    // RAND_bytes returns 1 on success only. Any other result gives an empty id, which the add
    // turns into an error instead of storing a predictable one.
    if (RAND_bytes(b, sizeof b) != 1) return {};
    static const char kHex[] = "0123456789ABCDEF";
    std::u16string out;
    for (unsigned char c : b) {
        out += static_cast<char16_t>(kHex[c >> 4]);
        out += static_cast<char16_t>(kHex[c & 15]);
    }
    return out;
}

}  // namespace

// previous_mwi_ holds the user's old MWI DNs after a modify, so the text is erased and not merely
// freed.
CQXBeOcUser::~CQXBeOcUser() {
    Wipe(previous_mwi_);
}

// An absent attribute and an empty one both come back as an empty string. Code that must tell them
// apart asks request_attrs_ directly, as the defaults in ExtraOpsBeforeSQLadd_v do.
std::u16string CQXBeOcUser::RequestValue(const char* name) const {
    const CQXBeAttribute* a = request_attrs_.GetAttribute(name);
    return a ? a->GetValue() : std::u16string();
}

std::u16string CQXBeOcUser::CachedValue(const char* name) const {
    const CQXBeAttribute* a = cached_attrs_.GetAttribute(name);
    return a ? a->GetValue() : std::u16string();
}

// The id kept in entry_attrs_ wins over the one in the request. ResolveUserId and the add hook
// store it there, so from then on every condition and comparison uses the same id.
std::u16string CQXBeOcUser::UserId() const {
    const CQXBeAttribute* a = entry_attrs_.GetAttribute("userid");
    if (a && !a->IsEmpty()) return a->GetValue();
    return RequestValue("userid");
}

// Builds the condition that selects the user's own row. It answers false when the id cannot be
// formatted or is not 32 characters long; out has been written to by then, so a caller must not
// use it after false.
bool CQXBeOcUser::UserIdCondition(std::u16string& out) const {
    out = u"UserId=";
    return CQXSQLStmt::FormatValue(kSqlTypeBinary, UserId(), true, true, out) == 0 && UserId().size() == 32;
}

// An empty id is never the caller's own, so an unresolved target cannot match a bound user whose
// id is empty too. Case is ignored because the same hexadecimal id can be written in either case.
bool CQXBeOcUser::IsSelf() const {
    const OcBoundUser* user = OcBoundUserOf(ctx_);
    return user != nullptr && !UserId().empty() && EqualsNoCase(UserId(), user->GetUserId());
}

// Finds the user's id from the key values of the DN and keeps it in entry_attrs_, so a second call
// returns at once without a search. Bad keys, a failed search and a missing row all give
// kUserNotFound.
long CQXBeOcUser::ResolveUserId() {
    if (const CQXBeAttribute* a = entry_attrs_.GetAttribute("userid"); a && !a->IsEmpty()) return 0;
    // The keys of the DN (mailbox number and location).
    std::u16string cond;
    // Without a key the condition would stay empty and the search would not be tied to one user.
    if (key_values_.Count() == 0) return kUserNotFound;
    for (int i = 0; i < key_values_.Count(); ++i) {
        const auto& key = key_values_.At(i);
        // The literal has to suit its column: LocationID is formatted as a number, every other key
        // as text.
        const int type =
            EqualsNoCase(key.name, std::u16string_view(u"LocationID")) ? kSqlTypeInteger : kSqlTypeVarChar;
        std::u16string literal;
        if (FormatSQLValueW(key.text, type, true, literal) != 0) return kUserNotFound;
        AndColumnCondition(cond, key.name, u"=", literal);
    }
    CQXSQLStmt::CAttrList cols;
    cols.Pushback(u"UserID");
    CQXSQLResultStr row;
    std::u16string id;
    // The order matters: the column is read only after the search has delivered a row.
    if (stmt_->Search(kUserTable, cols, cond.c_str(), row, nullptr) != 0 || row.GetDataStr(0, id) != 0)
        return kUserNotFound;
    entry_attrs_.AddAttribute("userid", id.c_str(), class_);
    return 0;
}

// True keeps an attribute out of the values written to the main row. The same test serves add,
// modify and the values taken over from a template, so a change here affects all three.
bool CQXBeOcUser::SkipAttribOnAdd_v(const tSchemaMapAttr* attr) {
    if (attr == nullptr || IsNonSQLAttrib(attr) || AttribTableRef(attr) == 0 || IsApiAttrib(attr))
        return true;
    // Side rows are written by the paired update; the password's stored form
    // only through the password rules, or as given for an existing entry.
    if (IsSideTableAttrib(attr)) return true;
    return IsPasswordAttrib(attr->GetName()) && request_attrs_.GetAttribute("existingentry") == nullptr;
}

bool CQXBeOcUser::SkipAttribOnModify_v(const tSchemaMapAttr* attr) {
    return SkipAttribOnAdd_v(attr);
}

// ---------------------------------------------------------------- cached values

long CQXBeOcUser::InitStorageFromTemplate() {
    // Copies a template row into the request in two passes. The first picks the columns and
    // remembers for each whether the request lacks it; the second reads the row and fills the
    // gaps. Every value read also goes to template_map_. A request without templateid is left as
    // it is.
    const CQXBeAttribute* id = request_attrs_.GetAttribute("templateid");
    if (id == nullptr) return 0;
    const tSchemaMapClass* tmpl = nullptr;
    if (long rc = schema_map_->GetClassByIndex(iOCID_UserTemplate, &tmpl); rc != 0 || tmpl == nullptr)
        return rc != 0 ? rc : kUserNotFound;
    template_map_.SetObjectClass(tmpl);
    CQXldapAttrTableList groups;
    tmpl->CollectAttributes(groups);
    // One entry per selected column, in the order of cols, so taken[i] describes column i of the
    // row. An empty user_name means the value is for template_map_ only.
    struct Taken {
        const tSchemaMapAttr* rec;
        std::string user_name;
        bool missing;
    };
    std::vector<Taken> taken;
    CQXSQLStmt::CAttrList cols;
    for (const auto& group : groups.Groups()) {
        for (const tSchemaMapAttr* a : group) {
            // The single search below reads the main table alone, so attributes kept elsewhere
            // cannot be taken over here.
            if (AttribTable(a) != kUserTable) continue;
            std::string name = a->GetName();
            // The template's own row: its keys and number never become the user's.
            // Its type becomes the user's by the table of template types.
            if (name == "templateid" || name == "userid" || name == "usermailboxnum" ||
                name == "templatename" || name == "mailboxid" || name == "entrytype") {
                // The type is still read, with an empty user name. It reaches template_map_, where
                // the add derives the user's type from it and the shared checks compare the two.
                if (name == "entrytype") {
                    cols.Pushback(AttribColumn(a).c_str());
                    taken.push_back({a, "", false});
                }
                continue;
            }
            // The one name that differs between the classes: the template's cosid fills the user's
            // usercosid.
            std::string user_name = name == "cosid" ? "usercosid" : name;
            if (!HasAttrib(user_name.c_str())) continue;
            cols.Pushback(AttribColumn(a).c_str());
            // Whether the request lacks the value is settled here, before anything is added to it.
            // A value the caller gave, even an empty one, therefore beats the template's.
            taken.push_back({a, user_name, request_attrs_.GetAttribute(user_name) == nullptr});
        }
    }
    if (taken.empty()) return 0;
    // The templateid of the request is matched against the MailboxID column, so it has to be the
    // mailbox id of the template's row.
    std::u16string cond = u"MailboxID=";
    if (long rc = CQXSQLStmt::FormatValue(kSqlTypeInteger, id->GetValue(), true, true, cond); rc != 0) {
        tracer(kErrors, 0, "CQXBeOcUser::InitStorageFromTemplate: Error: %ld\n", rc);
        return rc;
    }
    CQXSQLResultStr row;
    long rc = stmt_->Search(kUserTable, cols, cond.c_str(), row, nullptr);
    // A template that does not exist counts as an error here too: no data is a nonzero result, and
    // InitCachedAttribs_v then gives up the add.
    if (rc != 0) {
        tracer(kErrors, 0, "CQXBeOcUser::InitStorageFromTemplate: Error: %ld\n", rc);
        return rc;
    }
    for (std::size_t i = 0; i < taken.size(); ++i) {
        // Declared inside the loop, so a column that yields nothing cannot inherit the text of the
        // one before it.
        std::u16string value;
        row.GetDataStr(static_cast<int>(i), value);
        if (taken[i].missing && !taken[i].user_name.empty()) {
            const tSchemaMapAttr* rec =
                request_attrs_.AddAttribute(taken[i].user_name.c_str(), value.c_str(), class_);
            // The request receives the value in any case, while table_values_ gets only what may
            // go straight into the row. Passwords and side-table attributes take their own paths
            // later.
            if (rec && !SkipAttribOnAdd_v(rec))
                AddTableValue(table_values_, AttribTable(rec), AttribColumn(rec), value);
        }
        template_map_.AddAttribute(taken[i].rec->GetName(), value.c_str(), tmpl);
    }
    return 0;
}

// Fills the cache the later checks read through CachedValue. The template comes first, so that
// inherited values count as given. As the method returns nothing, a template or database error
// leaves it by throwing false.
void CQXBeOcUser::InitCachedAttribs_v(int op) {
    if (op == kOcOpAdd && InitStorageFromTemplate() != 0) throw false;
    cached_attrs_.SetObjectClass(class_);
    std::vector<std::string> to_read;
    CQXSQLStmt::CAttrList cols;
    for (const char* name : kCachedAttribs) {
        const tSchemaMapAttr* rec = nullptr;
        if (!HasAttrib(name, &rec)) continue;
        const CQXBeAttribute* given = request_attrs_.GetAttribute(name);
        // For these two flags the cache must hold what is stored and never what was asked, because
        // ExtraOpsAfterSQLmodify_v compares the request's value with it. On an add they simply
        // stay empty.
        const bool stored_only =
            std::strcmp(name, "isadministrator") == 0 || std::strcmp(name, "userlogonstatus") == 0;
        if (given && !stored_only) {
            cached_attrs_.AddAttribute(name, given->GetValue().c_str(), class_);
        } else {
            // An empty placeholder goes in first. If the row is not found later, the entry type
            // stays empty, reads as 0, and the shared checks report the user as not found.
            cached_attrs_.AddAttribute(name, u"", class_);
            // Only a modify has a stored row to read, and the one search below covers the main
            // table only.
            if (op == kOcOpModify && AttribTable(rec) == kUserTable) {
                to_read.push_back(name);
                cols.Pushback(AttribColumn(rec).c_str());
            }
        }
    }
    if (op != kOcOpModify || to_read.empty()) return;
    std::u16string cond;
    if (ResolveUserId() != 0 || !UserIdCondition(cond)) return;  // no row: the type check names it
    CQXSQLResultStr row;
    long rc = stmt_->Search(kUserTable, cols, cond.c_str(), row, nullptr);
    // A missing row is no failure at this point: the empty entry type left in the cache makes
    // ExtraOpsBeforeSQLaddAndModify refuse the request with a proper error.
    if (rc == QXldap_SQL_eNoData) return;
    if (rc != 0) {
        tracer(kErrors, 0, "CQXBeOcUser::InitCachedAttribs_v: Error: %ld\n", rc);
        throw false;
    }
    // to_read and cols were filled side by side, so index i names the attribute that belongs to
    // column i.
    for (std::size_t i = 0; i < to_read.size(); ++i) {
        std::u16string v;
        row.GetDataStr(static_cast<int>(i), v);
        cached_attrs_.AddAttribute(to_read[i].c_str(), v.c_str(), class_);
    }
}

// ---------------------------------------------------------------- shared checks

long CQXBeOcUser::CheckModifiedUserSpecialUser(bool* special, std::uint32_t mailbox_id) {
    // The answer is looked up once per object. Later calls return the kept result without looking
    // at mailbox_id, so one object must not be used to ask about two mailboxes.
    if (special_user_) {
        *special = *special_user_;
        return 0;
    }
    special_user_.reset(new (std::nothrow) bool(false));
    if (!special_user_) return kUserOutOfMemory;
    CQXSQLStmt::CAttrList cols;
    cols.Pushback(u"QVMAppId");
    std::u16string cond = u"QXQVMSpecialUser.MailboxID=" + qx::text::FormatInt(mailbox_id);
    CQXSQLStmt own(connection_, true, 0);
    CQXSQLResultStr row;
    long rc = own.Search(u"QXQVMSpecialUser", cols, cond.c_str(), row, nullptr);
    // No data is a valid answer here, meaning the mailbox is not a special user; a row of any
    // content means it is. Only other codes are errors.
    if (rc != 0 && rc != QXldap_SQL_eNoData) {
        if (error_) error_->SetUserErrorCode(rc);
        tracer(kErrors, 0, "CQXBeOcUser::CheckModifiedUserSpecialUser. Error: %ld\n", rc);
        // The kept value is dropped again, so that a failed search is not remembered as "not
        // special" and the next call asks the database anew.
        special_user_.reset();
        return kUserDbError;
    }
    *special_user_ = rc == 0;
    *special = *special_user_;
    return 0;
}

// Reads the stored flag of the entry being changed, not the one in the request, so a request
// cannot influence how its own target is classed. Without a usable id or a row the answer is false
// with result 0.
long CQXBeOcUser::CheckModifiedUserAdminUser(bool* admin) {
    *admin = false;
    std::u16string cond;
    if (!UserIdCondition(cond)) return 0;
    CQXSQLStmt::CAttrList cols;
    cols.Pushback(u"IsAdministrator");
    CQXSQLResultObM row;
    long rc = stmt_->Search(kUserTable, cols, cond.c_str(), row, nullptr);
    if (rc == QXldap_SQL_eNoData) return 0;
    long long v = 0;
    // A NULL column counts as no administrator: the null code is turned into success and v keeps
    // its 0.
    if (rc == 0 && (rc = row.GetInteger(0, v)) == QXldap_SQL_eNullData) rc = 0;
    if (rc != 0) {
        tracer(kErrors, 0, "CQXBeOcUser::CheckModifiedUserAdminUser: Error: %ld\n", rc);
        return kUserDbError;
    }
    *admin = v == 1;
    return 0;
}

// Runs the checks common to add and modify, and sets user_type_, existing_entry_ and, on a modify,
// mailbox_id_, which the later steps read. An add must have settled the entry type in the cache
// before calling it. The first nonzero result ends the operation.
long CQXBeOcUser::ExtraOpsBeforeSQLaddAndModify(int op) {
    const bool add = op == kOcOpAdd;
    // 1, 2: the user type.
    const long type = qx::text::AtoI(CachedValue("entrytype"));
    if (type == 0) {
        tracer(kErrors, 0,
               "Invalid user type 0 - Assuming cache load failed while modifying non-existing user ID");
        if (error_) error_->SetUserError(kUserNotFound, "userid", "", "");
        return kUserNotFound;
    }
    if (!ValidUserType(type)) {
        tracer(kErrors, 0, "User type '%lu' invalid", static_cast<unsigned long>(type));
        // The error object carries the precise code and the attribute's name, while the returned
        // code is the more general constraint error.
        if (error_) error_->SetUserError(kUserInvalidValue, "entrytype", "", "");
        return kUserConstraint;
    }
    user_type_ = static_cast<std::int32_t>(type);
    // 3: the template fits the type.
    if (add && request_attrs_.GetAttribute("templateid")) {
        // Filled by InitStorageFromTemplate from the template's own row, which is why the
        // template's type can be compared with the user's here.
        const CQXBeAttribute* t = template_map_.GetAttribute("entrytype");
        if (t == nullptr) {
            tracer(kErrors, 0, "Could not find template entry type");
            if (error_) error_->SetServerError(kUserNullValue, "entrytype", "", "");
            return kUserNullValue;
        }
        const long tt = t->GetLongValue();
        // A template type can serve several user types. Template type 2 with user type 2048
        // passes; template type 2 with user type 8 is refused, and the error names templateid.
        const bool fits = (tt == 1 && type == 8) || (tt == 2 && (type == 16 || type == 32 || type == 2048)) ||
                          (tt == 4 && type == 64) || (tt == 4096 && type == 1024);
        if (!fits) {
            if (error_) error_->SetUserError(kUserInvalidValue, "templateid", "", "");
            return kUserConstraint;
        }
    }
    // 4: existing entry.
    existing_entry_ = request_attrs_.GetAttribute("existingentry") != nullptr;
    if (existing_entry_) tracer(kFlow, 0, "CQXBeOcUser: *** Existing Entry set ***");
    // 5: first DNs.
    if (const CQXBeAttribute* a = request_attrs_.GetAttribute("userextensiondn"))
        SetAttribValue("firstextdn", a->GetValue());
    if (const CQXBeAttribute* a = request_attrs_.GetAttribute("userdnautologon"))
        SetAttribValue("firstautologon", a->GetValue());
    // 6: what an existing entry keeps.
    if (existing_entry_) {
        for (const char* name : {"usertimelastlogon", "usermailboxpsswd", "useroldpsswd1", "useroldpsswd2",
                                 "useroldpsswd3", "useroldpsswd4", "useroldpsswd5", "userpsswdlastchanged"})
            PushAttribIfExistingEntry(name);
    }
    // 7: a remote user's number resolves to its location.
    if (IsRemote(type) && !existing_entry_ && request_attrs_.GetAttribute("usermailboxnum")) {
        // After a successful check, the object's conflict value is used as the mailbox number and
        // its conflict owner as the location, so here they are the result of the lookup and not a
        // clash.
        CQXValPrefix check(connection_, stmt_.get(), RequestValue("usermailboxnum"), u"", kRemoteMailboxCheck,
                           CachedValue("customerid"));
        if (long rc = check.Check(); rc != 0) {
            tracer(kErrors, 0, "Invalid remote mailbox prefix");
            if (error_) error_->SetUserError(rc, "usermailboxnum", "", "");
            return rc;
        }
        for (const auto& [name, value] :
             {std::pair<const char*, std::u16string>{"usermailboxnum", check.GetConflictValue()},
              {"locationid", check.GetConflictOwner()}}) {
            // Request and cache are both updated, because later steps read the number and the
            // location from either one.
            SetAttribValue(name, value);
            cached_attrs_.AddAttribute(name, value.c_str(), class_);
        }
    } else {
        // Every other case lands here, including a remote user that is an existing entry or comes
        // without a number: the values go to the table as given.
        PushAttribToTable("usermailboxnum");
        PushAttribToTable("locationid");
    }
    // 8: GR time stamps, unless a manual resynchronisation writes its own.
    if ((type == 8 || type == 40) && request_attrs_.GetAttribute("usermanualresyncstatus") == nullptr) {
        // The stamp is set inside the argument of the trace call, so removing the trace would
        // remove the update as well. A failure is traced only and does not stop the request. The
        // same holds for usertimestamp below.
        if (request_attrs_.GetAttribute("usertimelastmodified") == nullptr)
            tracer(kFlow, 0,
                   SetAttribValue("usertimelastmodified", Now()) == 0
                       ? "CQXBeOcUser::ExtraOpsBeforeSQLaddAndModify: The attribute UserTimeLastModified has "
                         "been updated"
                       : "CQXBeOcUser::ExtraOpsBeforeSQLaddAndModify: Unable to update UserTimeLastModified "
                         "attribute");
        if (request_attrs_.GetAttribute("usertimestamp") == nullptr)
            tracer(
                kFlow, 0,
                SetAttribValue("usertimestamp", NowHex()) == 0
                    ? "CQXBeOcUser::ExtraOpsBeforeSQLaddAndModify: The attribute UserTimestamp has been "
                      "updated"
                    : "CQXBeOcUser::ExtraOpsBeforeSQLaddAndModify: Unable to update UserTimestamp attribute");
    }
    // 9: rights, for every request: a password is part of the entry it
    // belongs to, so a change of it alone passes the same rules.
    const OcBoundUser* user = OcBoundUserOf(ctx_);
    // The rights rules compare the caller with the target, so they apply only when a user is bound
    // to the context.
    if (user == nullptr) return 0;
    const bool plain = !user->HasSpecialApps();
    const bool administrator = user->IsAdministrator();
    const bool self = IsSelf();
    // The reserved id gets its special standing only for a caller without special applications.
    const bool reserved = plain && EqualsNoCase(user->GetUserId(), std::u16string_view(kUserReservedId));
    if (!add) {
        // On a modify the mailbox id comes from the cache, which was filled from the user's row
        // unless the request carried one.
        mailbox_id_ = static_cast<std::uint32_t>(qx::text::AtoI(CachedValue("mailboxid")));
        bool special = false, target_admin = false;
        if (plain)
            if (long rc = CheckModifiedUserSpecialUser(&special, mailbox_id_); rc != 0) return rc;
        if (long rc = CheckModifiedUserAdminUser(&target_admin); rc != 0) return rc;
        // Only the reserved caller changes an administrator's entry, whoever
        // else asks; an administrator's own password change with its old
        // password is the one exception.
        const bool own_password = self && IsOwnPasswordChangeOnly();
        // Two separate refusals. An administrator's entry is closed to everyone but the reserved
        // caller and its owner's own password change. A special user's entry is closed to plain
        // callers other than that user; a caller with special applications skips only this second
        // rule.
        if (!reserved && ((target_admin && !own_password) || (plain && special && !self))) {
            if (error_) error_->SetUserError(kUserModDenied, "isadministrator", "", "");
            return kUserModDenied;
        }
    }
    if (plain && add) {
        const CQXBeAttribute* a = request_attrs_.GetAttribute("isadministrator");
        // Only a nonzero flag is refused, so a plain caller may send isadministrator with 0 on an
        // add.
        if (a && a->GetLongValue() != 0) {
            if (error_) error_->SetUserError(kUserAddDenied, "isadministrator", "", "");
            return kUserAddDenied;
        }
    }
    // Past this point stands only a caller that has special applications but is no administrator.
    // It may change its own entry and nothing else.
    if (administrator || plain) return 0;
    if (!self) {
        if (error_) error_->SetUserErrorCode(add ? kUserAddDenied : kUserModDenied);
        return add ? kUserAddDenied : kUserModDenied;
    }
    return 0;
}

// Recognises the pair of new and old password. {"new", "old"} is true, also with "-2" as third
// value for a check only. {"new"} alone, the reset {"-1", "-1"} and the six-value form with "-1"
// in third place are false. asks_password_only_ must have been set by Modify beforehand.
bool CQXBeOcUser::IsOwnPasswordChangeOnly() const {
    const CQXBeAttribute* given = request_attrs_.GetAttribute("usermailboxpsswd");
    if (!asks_password_only_ || given == nullptr || existing_entry_) return false;
    const std::vector<std::u16string> v = given->GetValues();
    const bool reset = v.size() >= 2 && v[0] == u"-1" && v[1] == u"-1";
    const bool stored_form = v.size() == 6 && v[2] == u"-1";
    return v.size() >= 2 && !reset && !stored_form;
}

long CQXBeOcUser::RefuseReservedPassword() {
    if (!EqualsNoCase(UserId(), std::u16string_view(kUserReservedId))) return 0;
    bool asked = false;
    // All attributes of the request are examined, not just usermailboxpsswd, so a request that
    // sets only another of the password attributes is caught as well.
    for (const auto& [name, attr] : request_attrs_)
        if (IsPasswordAttrib(name.c_str())) asked = true;
    if (!asked) return 0;
    // Its password belongs to the local synchronisation server's entry, which
    // sets it; no form of this class may, whoever asks.
    const CQXBeAttribute* given = request_attrs_.GetAttribute("usermailboxpsswd");
    // With no usermailboxpsswd the list is empty, and the code chosen below is then
    // kPwdChangeRestricted.
    const std::vector<std::u16string> v = given ? given->GetValues() : std::vector<std::u16string>{};
    const long code =
        v.size() >= 2 && v[0] == u"-1" && v[1] == u"-1" ? kPwdResetRestricted : kPwdChangeRestricted;
    tracer(kErrors, 0, "CQXBeOcUser: the reserved entry's password is not set here (%ld)", code);
    if (error_) error_->SetUserError(code, "usermailboxpsswd", "", "");
    return code;
}

// ---------------------------------------------------------------- passwords

long CQXBeOcUser::GetDfltPsswdPfx(const std::u16string& customer_id, std::u16string& prefix) {
    // A customer without a profile row is no error: the prefix stays empty, and the default
    // password is then the mailbox number alone.
    prefix.clear();
    std::u16string cond = u"CustID=";
    if (CQXSQLStmt::FormatValue(kSqlTypeInteger, customer_id, true, true, cond) != 0) return kUserDbError;
    CQXSQLStmt::CAttrList cols;
    cols.Pushback(u"DfltPsswdPfx");
    CQXSQLResultStr row;
    long rc = stmt_->Search(u"QXCustProf", cols, cond.c_str(), row, nullptr);
    if (rc == QXldap_SQL_eNoData) return 0;
    if (rc != 0) {
        tracer(kErrors, 0, "CQXBeOcUser::GetDfltPsswdPfx: Error: %ld\n", rc);
        return kUserDbError;
    }
    row.GetDataStr(0, prefix);
    return 0;
}

// Takes the first password from one of three sources: the request, the initial password setting
// for type 8192, or the customer's prefix followed by the mailbox number. It then has the password
// checked and encrypted and sets the four resulting attributes. The mailbox argument may be null.
long CQXBeOcUser::GenerateNewUserPassword(const CQXBeAttribute* mailbox) {
    const CQXBeAttribute* given = request_attrs_.GetAttribute("usermailboxpsswd");
    // The password of an existing entry is already in its stored form, and SkipAttribOnAdd_v lets
    // it through as given. Encrypting it again would make it useless.
    if (existing_entry_ && given) {
        tracer(
            kFlow, 0,
            "**CQXBeOcUser: Warning: Existing Entry and Password specified - no password will be generated");
        return 0;
    }
    std::u16string password;
    // Passed on to EncryptAndIsPasswordValid, which thereby learns whether the caller chose the
    // password or the server supplied it.
    bool generated = true;
    if (given && !given->IsEmpty()) {
        password = given->GetValue();
        generated = false;
        // A password a caller gives is never cut short.
        if (password.size() > kPwdMaxChars) {
            Wipe(password);
            if (error_) error_->SetUserError(kPwdTooLong, "usermailboxpsswd", "", "");
            return kPwdTooLong;
        }
    } else if (user_type_ == 8192) {
        std::string why;
        if (!LoadUserInitialPassword(&password, &why)) {
            tracer(kErrors, 0, "CQXBeOcUser: the initial password setting is refused: %s\n", why.c_str());
            if (error_) error_->SetUserError(kPwdChangeFailed, "usermailboxpsswd", "", "");
            return kPwdChangeFailed;
        }
    } else {
        tracer(kFlow, 0, "CQXBeOcUser: Generating new password");
        std::u16string prefix;
        if (long rc = GetDfltPsswdPfx(CachedValue("customerid"), prefix); rc != 0) {
            tracer(kErrors, 0, "CQXBeOcUser: Could not get default pwd Error: '%u'",
                   static_cast<unsigned>(rc));
            return rc;
        }
        // With prefix "12" and mailbox number "3456" the default password is "123456".
        // ModifyPassword builds the same text for a reset.
        password = prefix + (mailbox ? mailbox->GetValue() : std::u16string());
    }
    // Only a password the server supplied can still be too long here, since one from the request
    // has been refused above.
    if (password.size() > kPwdMaxChars) password.resize(kPwdMaxChars);
    CQXPwdChange change(stmt_.get());
    std::u16string hash, salt, version, key;
    long rc =
        change.EncryptAndIsPasswordValid(password, mailbox ? mailbox->GetValue() : u"",
                                         CachedValue("customerid"), hash, salt, version, key, generated);
    // Done before the result is looked at, so the plain text is gone whether the check succeeded
    // or not.
    Wipe(password);
    if (rc != 0) {
        tracer(kErrors, 0, "CQXBeOcUser: EncryptAndIsPasswordValid Error: '%u'", static_cast<unsigned>(rc));
        if (error_) error_->SetUserError(rc, "usermailboxpsswd", "", "");
        return rc;
    }
    // The hash is of use only together with its salt, version and key id, so the add fails as soon
    // as one of the four cannot be set.
    for (const auto& [name, value] : {std::pair<const char*, std::u16string*>{"usermailboxpsswd", &hash},
                                      {"usermailboxpsswdsalt", &salt},
                                      {"usermailboxpsswdver", &version},
                                      {"usermailboxpsswdkeyid", &key}})
        if ((rc = SetAttribValue(name, *value)) != 0) return rc;
    return 0;
}

long CQXBeOcUser::ModifyPassword() {
    // Tells the forms of usermailboxpsswd apart by number and markers: {"-1", "-1"} resets, six
    // values with "-1" in third place bring a stored form, and otherwise the first value is the
    // new password and the second the old one. The order of the tests matters, because the markers
    // must not be taken for passwords.
    const CQXBeAttribute* given = request_attrs_.GetAttribute("usermailboxpsswd");
    const OcBoundUser* user = OcBoundUserOf(ctx_);
    if (given == nullptr || existing_entry_ || user == nullptr) return 0;
    // The password is never written as given: the rules below store its hash.
    std::vector<std::u16string> values = given->GetValues();
    if (values.empty()) values.emplace_back();  // no value: an empty password, which the rules refuse
    // Erases the copies on every way out of the method, early returns included. It holds a
    // reference, so values has to be declared before it and thus outlive it.
    struct WipeAll {
        std::vector<std::u16string>& v;
        ~WipeAll() {
            for (auto& s : v) Wipe(s);
        }
    } wipe{values};
    // Records the code against usermailboxpsswd and hands it back, so each refusal below is a
    // single return.
    auto fail = [&](long code) {
        if (error_) error_->SetUserError(code, "usermailboxpsswd", "", "");
        return code;
    };
    // Who may change an entry at all was settled by the rights rules; these
    // rules say who may change its password and how. Only an administrator
    // sets or resets another user's password; everybody else changes only
    // its own, and only with the old one.
    const bool administrator = user->IsAdministrator();
    const bool self = IsSelf();
    CQXPwdChange change(UserId(), stmt_.get());
    // 2: reset to the default password.
    if (values.size() >= 2 && values[0] == u"-1" && values[1] == u"-1") {
        // Tested before the administrator right, so not even an administrator can reset its own
        // password this way.
        if (self) return fail(kPwdOwnResetRestricted);
        if (!administrator) return fail(kPwdResetRestricted);
        std::u16string password;
        if (user_type_ == 8192) {
            std::string why;
            if (!LoadUserInitialPassword(&password, &why)) return fail(kPwdChangeFailed);
        } else {
            std::u16string prefix;
            if (long rc = GetDfltPsswdPfx(CachedValue("customerid"), prefix); rc != 0) return fail(rc);
            // The same rule as for a new user, here with the number from the cache, as the request
            // usually need not repeat it.
            password = prefix + CachedValue("usermailboxnum");
        }
        if (password.size() > kPwdMaxChars) password.resize(kPwdMaxChars);
        long rc = change.AdminPasswordReset(password);
        Wipe(password);
        return rc != 0 ? fail(rc) : 0;
    }
    // 3: a stored form, from the server's own contexts only.
    if (values.size() == 6 && values[2] == u"-1") {
        if (!IsAdminWithoutMailbox(ctx_)) return fail(kPwdChangeRestricted);
        // The third value is only the marker and is not passed on. The first two change places in
        // the call, as they do for PasswordChange further down.
        long rc = change.EncrPasswordChange(values[1], values[0], values[3], values[4], values[5]);
        return rc != 0 ? fail(rc) : 0;
    }
    // 5: the user's own change, or its check only. A new password alone,
    // without the old one, changes nothing and is refused, not answered 0.
    if (self) {
        if (values.size() < 2) return fail(kPwdChangeRestricted);
        if (values[0].size() > kPwdMaxChars) return fail(kPwdTooLong);
        // The request lists the new password first, while PasswordChange takes the old one first.
        if (long rc = change.PasswordChange(values[1], values[0]); rc != 0) return fail(rc);
        // The marker is looked at after PasswordChange has accepted the pair. The nonzero code
        // then ends the modify before its row is written, and tells the caller that the password
        // would be accepted.
        if (values.size() >= 3 && values[2] == u"-2") {
            // A check only: valid, yet nothing may change.
            if (error_) error_->SetUserError(kPwdValidated, "usermailboxpsswd", "", "");
            return kPwdValidated;
        }
        // The expired flag clears only once the change is committed.
        AddPostCommitAction("ClearPasswordExpired", [user]() -> long {
            // The action holds the plain pointer to the bound user, which therefore has to stay
            // alive until the commit actions have run.
            user->ClearPasswordExpired();
            return 0;
        });
        return 0;
    }
    // 6: a new password for another user.
    if (!administrator) return fail(kPwdChangeRestricted);
    if (values[0].size() > kPwdMaxChars) return fail(kPwdTooLong);
    // Only the first value counts here: an administrator needs no old password for another user,
    // and further values are ignored.
    long rc = change.AdminPasswordChange(values[0]);
    return rc != 0 ? fail(rc) : 0;
}

// ---------------------------------------------------------------- add

long CQXBeOcUser::ExtraOpsBeforeSQLadd_v() {
    // A new user's id, unless the request brings one. The all-F id only stands in
    // for "none yet" (the transfer agent adds every remote user under it): the
    // entry gets an id of its own, or no second such user could ever be added.
    if (const std::u16string given = RequestValue("userid"); given.empty() || IsPlaceholderUserId(given)) {
        std::u16string id = NewUserId();
        if (id.empty()) return kUserDbError;
        if (long rc = SetAttribValue("userid", id); rc != 0) return rc;
        // UserId() prefers entry_attrs_, so this makes the new id, and not the placeholder from
        // the request, the one used for every condition and comparison that follows.
        entry_attrs_.AddAttribute("userid", id.c_str(), class_);
    }
    // 1: the entry type from the template.
    // (A type the request gives wins, as its other values do.)
    if (request_attrs_.GetAttribute("templateid") && request_attrs_.GetAttribute("entrytype") == nullptr) {
        // Template type 2 also fits 16 and 2048, but gives 32 unless the request names the type
        // itself. A template type outside this map sets nothing; the type then reads as 0 and the
        // shared checks refuse the add.
        static const std::map<long, const char16_t*> kTypes = {
            {1, u"8"}, {2, u"32"}, {4, u"64"}, {4096, u"1024"}};
        const CQXBeAttribute* t = template_map_.GetAttribute("entrytype");
        auto it = t ? kTypes.find(t->GetLongValue()) : kTypes.end();
        if (it != kTypes.end()) {
            SetAttribValue("entrytype", it->second);
            // The shared checks read the type from the cache, so setting it in the request alone
            // would leave them with an empty one.
            cached_attrs_.AddAttribute("entrytype", it->second, class_);
            tracer(kFlow, 0, "Set entry type to '%s' based on template '%lu'", ToUtf8(it->second).c_str(),
                   static_cast<unsigned long>(qx::text::AtoI(RequestValue("templateid"))));
        }
    } else {
        PushAttribToTable("entrytype");
    }
    if (request_attrs_.GetAttribute("entrytype") && CachedValue("entrytype").empty())
        cached_attrs_.AddAttribute("entrytype", RequestValue("entrytype").c_str(), class_);
    // Set ahead of the shared checks, which set it again, because the defaults below already
    // depend on the type.
    user_type_ = static_cast<std::int32_t>(qx::text::AtoI(CachedValue("entrytype")));
    const long type = user_type_;
    // 2: a generated mailbox id.
    if (request_attrs_.GetAttribute("mailboxid") == nullptr) {
        // Stands for "to be generated". ExtraOpsAfterSQLadd_v reads the real id back once the row
        // exists.
        SetAttribValue("mailboxid", u"-1");
        cached_attrs_.AddAttribute("mailboxid", u"-1", class_);
        tracer(kFlow, 0, "Mailbox ID not specified - autogenerated");
    }
    // Taken before the shared checks, which may replace a remote user's number. The call-back and
    // extension defaults therefore use the number as the request gave it.
    const std::u16string mailbox = RequestValue("usermailboxnum");
    const bool has_mailbox = request_attrs_.GetAttribute("usermailboxnum") != nullptr;
    // 3: the call-back DN.
    if (type != 1024 && type != 8192 && request_attrs_.GetAttribute("usercallbackdn") == nullptr &&
        has_mailbox)
        SetAttribValue("usercallbackdn", mailbox);
    // 4, 5: the MWI and extension DNs with their flags.
    auto paired_default = [&](const char* primary, const char* paired, const char16_t* flag) {
        // Fills a DN list and its flags so that both have the same length. With mailbox 4711 and
        // no extension given, the result is DN 4711 with flag 0. With three DNs and no flags, flag
        // 0 is stored three times. If both lists are given, nothing changes.
        const CQXBeAttribute* p = request_attrs_.GetAttribute(primary);
        if (p == nullptr && has_mailbox) {
            request_attrs_.AddAttribute(primary, mailbox.c_str(), class_);
            request_attrs_.AddAttribute(paired, flag, class_);
        } else if (p && request_attrs_.GetAttribute(paired) == nullptr) {
            // The count is taken from the DN list; the first flag comes with AddAttribute and the
            // loop adds the remaining n - 1.
            const int n = p->GetValueCount();
            request_attrs_.AddAttribute(paired, flag, class_);
            CQXBeAttribute* s = request_attrs_.GetAttribute(paired);
            for (int i = 1; s && i < n; ++i) s->AddValue(flag);
        }
    };
    if (type == 8) paired_default("usermwidn", "usermwidnenabled", u"1");
    // Has to run before the shared checks, because those derive firstextdn and firstautologon from
    // this pair.
    if (type != 1024 && type != 8192) paired_default("userextensiondn", "userdnautologon", u"0");
    // 6: the shared checks.
    if (long rc = ExtraOpsBeforeSQLaddAndModify(kOcOpAdd); rc != 0) return rc;
    // 7: the player's call-back number.
    if ((type == 8 || type == 40 || type == 1024) &&
        request_attrs_.GetAttribute("userplayercallbacknum") == nullptr &&
        request_attrs_.GetAttribute("usercallbackdn"))
        SetAttribValue("userplayercallbacknum", RequestValue("usercallbackdn"));
    // 8: what every user has.
    if (long rc = CheckRequiredValue("entrytype"); rc != 0) return rc;
    if (long rc = CheckRequiredValue("customerid"); rc != 0) return rc;
    // 9, 10: the mailbox number.
    if (type == 8192) SetAttribValue("usermailboxnum", u" ");
    // Type 64 may do without a number, and type 8192 has just been given a single blank to satisfy
    // the column.
    if (type != 64)
        if (long rc = CheckRequiredValue("usermailboxnum"); rc != 0) return rc;
    // 11: the initial password.
    if (type == 8 || type == 1024 || type == 8192)
        if (long rc = GenerateNewUserPassword(request_attrs_.GetAttribute("usermailboxnum")); rc != 0)
            return rc;
    // 12: the log-on and password times.
    if (!existing_entry_) {
        // One reading of the clock serves both attributes, so they are equal for a new user. An
        // existing entry keeps the times it brought.
        const std::u16string now = Now();
        SetAttribValue("usertimelastlogon", now);
        SetAttribValue("userpsswdlastchanged", now);
    }
    // 13: the mailbox folder and files.
    if (type != 1024 && type != 2048)
        if (long rc = CreateMailboxFiles(); rc != 0) return rc;
    return 0;
}

long CQXBeOcUser::ExtraOpsAfterSQLadd_v() {
    // 1: the stored mailbox id (a generated one replaces "-1").
    if (request_attrs_.GetAttribute("mailboxid") == nullptr) return kBeNotFound;
    std::u16string cond, id;
    // The row is found by the user id, the only key known at this point, since the mailbox id was
    // produced by the insert itself.
    if (UserIdCondition(cond)) {
        CQXSQLStmt::CAttrList cols;
        cols.Pushback(u"MailboxID");
        CQXSQLResultStr row;
        if (stmt_->Search(kUserTable, cols, cond.c_str(), row, nullptr) == 0) row.GetDataStr(0, id);
    }
    if (!id.empty()) {
        auto main = table_values_.find(MainTable());
        // The id has to reach all three stores: table_values_ for the main table, the request for
        // the preferences row below, and the cache for GetExtraKeys_v, which writes it into the
        // extension rows.
        if (main != table_values_.end()) main->second->Set(u"MailboxID", id.c_str());
        request_attrs_.AddAttribute("mailboxid", id.c_str(), class_);
        cached_attrs_.AddAttribute("mailboxid", id.c_str(), class_);
    }
    // 2: the web client's preferences.
    if (user_type_ == 8) {
        CQXSQLStmt::CAttrValueList pref;
        pref.Pushback(u"mailboxid", RequestValue("mailboxid").c_str());
        if (long rc = SQLInsert(stmt_.get(), validator_.get(), u"QXWebUserPref", pref, touched_tables_);
            rc != 0)
            return rc;
    }
    // 3, 4: copied recordings and the first message.
    if (long rc = CopyGreetings(); rc != 0) return rc;
    if (long rc = CopyInitialMailboxMessage(); rc != 0) return rc;
    // 5: the side-table DNs and what the modify's end does.
    return ExtraOpsAfterSQLmodify_v();
}

// ---------------------------------------------------------------- modify

void CQXBeOcUser::InitBackupAttribs_v(int op) {
    // Saves the values before the change for later comparison. The method cannot report failure:
    // errors and exceptions are traced and the backup stays incomplete, which AttribChanged then
    // answers with kBeNotFound.
    try {
        if (ResolveUserId() != 0) return;
        std::u16string cond;
        if (!UserIdCondition(cond)) return;
        // A delete needs only the shorter list and none of the side-table DNs.
        if (op == kOcOpDelete) {
            if (long rc = InitBackupAttribs(kDeleteBackup, cond, kUserTable); rc != 0)
                tracer(kErrors, 0, "CQXBeOcUser::InitBackupAttribs_v: InitBackupAttribs function failed: %ld",
                       rc);
            return;
        }
        if (long rc = InitBackupAttribs(kModifyBackup, cond, kUserTable); rc != 0) {
            tracer(kErrors, 0, "CQXBeOcUser::InitBackupAttribs_v: InitBackupAttribs function failed: %ld",
                   rc);
            return;
        }
        // Empty entries are created first, so the lookups below find an attribute to fill, and a
        // user without side rows still has one to compare with.
        for (const char* name : {"userextensiondn", "userdnautologon", "usermwidn", "usermwidnenabled"}) {
            if (!backup_attrs_.AddAttribute(name, u"", class_)) {
                tracer(kErrors, 0,
                       "CQXBeOcUser::InitBackupAttribs_v: Unable to add %s attribute to Backup Map", name);
                return;
            }
        }
        // Ties two columns of a side table to the two attributes they fill, with the column that
        // puts the rows in order. Both lists get one value per row, so equal positions belong
        // together.
        struct Side {
            const char16_t* table;
            const char16_t* first;
            const char16_t* second;
            const char16_t* order;
            const char* a;
            const char* b;
            const char* trace;
        } sides[] = {
            {u"KWStation", u"PhoneNumber", u"AutoLogon", u"StationID", "userextensiondn", "userdnautologon",
             "CQXBeOcDB::InitBackupAttribs_v: Search in KWStation failed: %ld"},
            {u"QXMWI", u"MWIDN", u"MWIDNEnabled", u"MWIDNSortID", "usermwidn", "usermwidnenabled",
             "CQXBeOcDB::InitBackupAttribs_v: Search in QXMWI failed: %ld"},
        };
        for (const Side& s : sides) {
            CQXSQLStmt::CAttrList cols;
            cols.Pushback(s.first);
            cols.Pushback(s.second);
            CQXSQLResultStr rows;
            long rc = stmt_->Search(s.table, cols, cond.c_str(), false, s.order, rows, nullptr);
            CQXBeAttribute* a = backup_attrs_.GetAttribute(s.a);
            CQXBeAttribute* b = backup_attrs_.GetAttribute(s.b);
            bool first = true;
            // The first row comes from Search and the others from NextRow, so the loop ends on a
            // nonzero code in any case. No data is the normal end, also for a user without rows.
            for (; rc == 0; rc = rows.NextRow()) {
                std::u16string v1, v2;
                rows.GetDataStr(0, v1);
                rows.GetDataStr(1, v2);
                // The first row replaces the empty placeholder. Appending it would leave a blank
                // value at the head of the list.
                if (first) {
                    a->SetValue(v1);
                    b->SetValue(v2);
                    first = false;
                } else {
                    a->AddValue(v1);
                    b->AddValue(v2);
                }
            }
            if (rc != QXldap_SQL_eNoData) tracer(kErrors, 0, s.trace, rc);
        }
    } catch (...) {
        tracer(kErrors, 0, "CQXBeOcUser::InitBackupAttribs_v: Exception has been caught");
    }
}

// Gives every DN in the request a flag when the request lists DNs without flags. Stored are 4711
// with 1 and 4712 with 0, the request lists 4712 and 4713, the default is 1: the flags become 0
// and 1. The key argument only appears in the trace; the rows are always selected by UserId().
long CQXBeOcUser::MergeMultiValue(const char* key, const char* primary, const char* paired,
                                  const char16_t* flag) {
    tracer(kFlow, 0, "CQXBeOcUser::MergeMultiValue: Key: %s P: %s S: %s\n", key, primary, paired);
    const CQXBeAttribute* p = request_attrs_.GetAttribute(primary);
    // Flags the caller sent are taken as they are, even if their number differs from that of the
    // DNs.
    if (p == nullptr || request_attrs_.GetAttribute(paired)) return 0;
    const tSchemaMapAttr* prec = nullptr;
    const tSchemaMapAttr* srec = nullptr;
    if (!HasAttrib(paired, &srec) || !HasAttrib(primary, &prec)) {
        tracer(kErrors, 0, "CQXBeOcUser::MergeMultiValue: Error: could not get secondary attrib props\n");
        return kUserNullValue;
    }
    std::u16string cond;
    if (!UserIdCondition(cond)) {
        tracer(kErrors, 0, "CQXBeOcUser::MergeMultiValue: Error: could not get key val\n");
        return kUserNullValue;
    }
    tracer(kFlow, 0, "CQXBeOcUser::MergeMultiValue: Key: %s\n", ToUtf8(UserId()).c_str());
    tracer(kFlow, 0, "CQXBeOcUser::MergeMultiValue: Searching for existing values: filter %s\n",
           ToUtf8(cond).c_str());
    CQXSQLStmt::CAttrList cols;
    cols.Pushback(AttribColumn(prec).c_str());
    cols.Pushback(AttribColumn(srec).c_str());
    CQXSQLResultStr rows;
    // Both columns are read from the table of the flag attribute, so a pair handed to this method
    // has to live in one table.
    long rc = stmt_->Search(AttribTable(srec).c_str(), cols, cond.c_str(), rows, nullptr);
    std::map<std::u16string, std::u16string> stored;
    for (; rc == 0; rc = rows.NextRow()) {
        std::u16string v1, v2;
        rows.GetDataStr(0, v1);
        rows.GetDataStr(1, v2);
        tracer(kFlow, 0, "CQXBeOcUser::MergeMultiValue: Existing P: %s S: %s\n", ToUtf8(v1).c_str(),
               ToUtf8(v2).c_str());
        // If a DN is stored twice, emplace keeps the flag of the row read first.
        stored.emplace(v1, v2);
    }
    // Any end other than no data stops the modify. With a half-read map, DNs the user already has
    // would fall back to the default flag.
    if (rc != QXldap_SQL_eNoData) {
        tracer(kErrors, 0, "CQXBeOcUser::MergeMultiValue: Error: %ld\n", rc);
        return kUserDbError;
    }
    const std::vector<std::u16string> values = p->GetValues();
    for (std::size_t i = 0; i < values.size(); ++i) {
        auto it = stored.find(values[i]);
        const std::u16string s = it != stored.end() ? it->second : std::u16string(flag);
        tracer(kFlow, 0, "CQXBeOcUser::MergeMultiValue: Saving P: %s S: %s\n", ToUtf8(values[i]).c_str(),
               ToUtf8(s).c_str());
        // The first flag creates the attribute and the others are appended, so the flags stand in
        // the order of the DNs.
        if (i == 0)
            request_attrs_.AddAttribute(paired, s.c_str(), class_);
        else
            request_attrs_.GetAttribute(paired)->AddValue(s);
    }
    return 0;
}

long CQXBeOcUser::StoreParmsBeforeModify() {
    // Collects the current MWI DNs, separated by blanks, as in "4711 4712", for SetNotifyInfo_v.
    // It has to run before ExtraOpsAfterSQLmodify_v declares the new list, or the old numbers
    // would be lost. Clearing first keeps an earlier operation's list from being extended.
    previous_mwi_.clear();
    std::u16string cond;
    if (!UserIdCondition(cond)) return 0;
    CQXSQLStmt::CAttrList cols;
    cols.Pushback(u"MWIDN");
    CQXSQLResultStr rows;
    long rc = stmt_->Search(u"QXMWI", cols, cond.c_str(), rows, nullptr);
    for (; rc == 0; rc = rows.NextRow()) {
        std::u16string v;
        rows.GetDataStr(0, v);
        if (!previous_mwi_.empty()) previous_mwi_ += u' ';
        previous_mwi_ += v;
    }
    if (rc != QXldap_SQL_eNoData) {
        tracer(kErrors, 0, "CQXBeOcUser::StoreParmsBeforeModify: Error: %ld\n", rc);
        return kUserDbError;
    }
    return 0;
}

// An attribute missing from the request counts as unchanged with result 0, and one missing from
// the backup gives kBeNotFound. changed is false in both cases, so callers look for result 0
// together with changed.
long CQXBeOcUser::AttribChanged(const char* name, bool* changed) {
    *changed = false;
    try {
        const CQXBeAttribute* given = request_attrs_.GetAttribute(name);
        if (given == nullptr) return 0;
        const CQXBeAttribute* stored = backup_attrs_.GetAttribute(name);
        if (stored == nullptr) {
            tracer(kErrors, 0,
                   "CQXBeOcUser::AttribChanged: Unable to find %s attribute in m_clAttribBackup map", name);
            return kBeNotFound;
        }
        *changed = given->GetValue() != stored->GetValue();
        if (*changed) tracer(kFlow, 0, "CQXBeOcUser::AttribChanged: %s attribute has been changed", name);
        return 0;
    } catch (...) {
        tracer(kErrors, 0, "CQXBeOcUser::AttribChanged: Exception has been caught");
        return kBeNotFound;
    }
}

long CQXBeOcUser::ExtraOpsBeforeSQLmodify_v() {
    // Refusals come first, then the DN flags, the shared checks and the password, and last the
    // values derived from the change. The later steps need user_type_ and existing_entry_ from the
    // shared checks. An exception is traced and passed on, since going on with a half-prepared
    // request would write it.
    try {
        // 1: the super administrator stays one.
        const CQXBeAttribute* admin = request_attrs_.GetAttribute("isadministrator");
        if (admin && admin->GetValue() == u"0" &&
            EqualsNoCase(UserId(), std::u16string_view(kUserSuperAdminId))) {
            tracer(kErrors, 0, "IsAdministrator can not be set to 0");
            if (error_) error_->SetUserError(kUserAttrDenied, "isadministrator", "", "");
            return kUserAttrDenied;
        }
        // The reserved entry's password is never set through this class.
        if (long rc = RefuseReservedPassword(); rc != 0) return rc;
        // 2, 3: DNs listed anew keep their stored flags.
        if (long rc = MergeMultiValue("userid", "usermwidn", "usermwidnenabled", u"1"); rc != 0) return rc;
        if (long rc = MergeMultiValue("userid", "userextensiondn", "userdnautologon", u"0"); rc != 0)
            return rc;
        // 4, 5: the shared checks, then the password.
        if (long rc = ExtraOpsBeforeSQLaddAndModify(kOcOpModify); rc != 0) return rc;
        // The result is held back, so that the plain text is removed from the request before the
        // method returns, on success and on failure alike.
        long password_rc = ModifyPassword();
        // What the request gave is no longer needed: only its markers stay
        // (the journal tells a reset from a change by them).
        if (CQXBeAttribute* given = request_attrs_.GetAttribute("usermailboxpsswd");
            given && !existing_entry_) {
            // Works on a copy and writes it back. {"new", "old", "-2"} becomes two empty values
            // and "-2", while {"-1", "-1"} stays as it is, so the number of values and the markers
            // survive.
            std::vector<std::u16string> kept = given->GetValues();
            for (auto& v : kept)
                if (v != u"-1" && v != u"-2") Wipe(v);
            given->SetValue(kept.empty() ? std::u16string() : kept[0]);
            for (std::size_t i = 1; i < kept.size(); ++i) given->AddValue(kept[i]);
        }
        if (password_rc != 0) return password_rc;
        // 6: an existing entry's files as given.
        if (existing_entry_)
            for (const char* name : {"spokennamepath", "userrecordings", "userfoldername", "uservolumeid"})
                PushAttribToTable(name);
        // 7: the log-on time is the server's.
        if (!existing_entry_ && request_attrs_.GetAttribute("usertimelastlogon"))
            SetAttribValue("usertimelastlogon", Now());
        // 8: copied recordings.
        if (long rc = CopyGreetings(); rc != 0) return rc;
        // 9: the MWI DNs before the change.
        if (long rc = StoreParmsBeforeModify(); rc != 0) return rc;
        // 10: a new call-back DN is the player's too.
        bool changed = false;
        // The player's number follows only when the call-back DN really differs from the stored
        // one and the request does not set the player's number itself.
        if (AttribChanged("usercallbackdn", &changed) == 0 && changed &&
            (user_type_ == 8 || user_type_ == 40 || user_type_ == 1024) &&
            request_attrs_.GetAttribute("userplayercallbacknum") == nullptr)
            SetAttribValue("userplayercallbacknum", RequestValue("usercallbackdn"));
        // 11: a remote user's type is written with every change.
        if (IsRemote(user_type_))
            SetAttribValue("entrytype", qx::text::FormatInt(user_type_));
        else
            PushAttribToTable("entrytype");
        // 12: the NAN change time.
        if (request_attrs_.GetAttribute("userinfolastmodified") == nullptr) {
            bool nan = IsRemote(user_type_);
            // One changed attribute is enough, so the loop stops there. An attribute that cannot
            // be compared does not count as changed.
            for (const char* name : kNanAttribs) {
                if (nan) break;
                if (AttribChanged(name, &changed) == 0 && changed) {
                    tracer(kFlow, 0,
                           "CQXBeOcUser::ExtraOpsBeforeSQLmodify_v: NAN attribute %s has been changed", name);
                    nan = true;
                }
            }
            if (nan)
                tracer(kFlow, 0,
                       SetAttribValue("userinfolastmodified", Now()) == 0
                           ? "CQXBeOcUser::ExtraOpsBeforeSQLmodify_v: NAN attribute UserInfoLastModified has "
                             "been updated"
                           : "CQXBeOcUser::ExtraOpsBeforeSQLmodify_v: Unable to update UserInfoLastModified "
                             "NAN attribute");
        }
        return 0;
    } catch (...) {
        tracer(kErrors, 0, "CQXBeOcUser::ExtraOpsBeforeSQLmodify_v: Exception has been caught");
        throw;
    }
}

long CQXBeOcUser::GetExtraKeys_v(CQXSQLStmt::CAttrValueList& keys) {
    // Adds the columns a side-table row needs beyond its DN and flag. The two kinds of row are
    // told apart by extension_keys_, which ExtraOpsAfterSQLmodify_v sets, and by the presence of
    // an MWIDN column.
    if (extension_keys_) {
        // The station id is generated by the table.
        keys.Pushback(u"CustID", u"1");
        keys.Pushback(u"StationType", u"0");
        // Taken from the cache, which ExtraOpsAfterSQLadd_v has updated by then; before that a new
        // user's id could still read "-1".
        keys.Pushback(u"MailboxID", CachedValue("mailboxid").c_str());
        if (existing_entry_) keys.Pushback(u"TriggerBypass", u"1");
    } else if (keys.Find(u"MWIDN") >= 0) {
        // MWI DNs keep the order they were given in.
        keys.Pushback(u"MWIDNSortID", static_cast<long>(++mwi_sort_id_));
    }
    return 0;
}

long CQXBeOcUser::ExtraOpsAfterSQLmodify_v() {
    // 1: the side-table DNs. The framework commits the whole operation; the
    // link to an external directory follows that commit (Add, Modify).
    int status = 0;
    // Raised only while the extension rows are declared. Left on, it would make GetExtraKeys_v
    // give the MWI rows the columns of an extension and no sort id.
    extension_keys_ = true;
    DeclarePairedMultiValue(&status, "userextensiondn", "userdnautologon", true, true);
    extension_keys_ = false;
    // GetExtraKeys_v counts up before use, so the first MWI DN gets sort id 1. Without this reset
    // the numbers would run on from an earlier list. InitBackupAttribs_v reads the rows back in
    // this order.
    mwi_sort_id_ = 0;
    DeclarePairedMultiValue(&status, "usermwidn", "usermwidnenabled", true, true);
    // 3: flags sent with their stored value change nothing.
    for (const char* name : {"isadministrator", "userlogonstatus"}) {
        CQXBeAttribute* given = request_attrs_.GetAttribute(name);
        const CQXBeAttribute* stored = cached_attrs_.GetAttribute(name);
        // The comparison is by truth value and not by text. An empty stored flag, as on an add, is
        // no basis for comparison and leaves the request alone.
        if (given && stored && !stored->IsEmpty() && given->GetBoolValue() == stored->GetBoolValue())
            given->SetValue(u"");
    }
    // 4: a mailbox reset to its initial state is an operator event, once.
    if (!existing_entry_ && RequestValue("userinitializationtime") == kUserInitializedTime) {
        // The event is for the transition only: if the saved value already equals the initial
        // state, nothing is reported. A missing backup value counts as a transition.
        const CQXBeAttribute* before = backup_attrs_.GetAttribute("userinitializationtime");
        if (before == nullptr || before->GetValue() != kUserInitializedTime) {
            // Copied as text, because the action runs after the commit and should not depend on
            // the attribute maps. A number given in the request is preferred to the cached one.
            const std::string mailbox =
                ToUtf8(RequestValue("usermailboxnum").empty() ? CachedValue("usermailboxnum")
                                                              : RequestValue("usermailboxnum"));
            AddPostCommitAction("MailboxInitialized", [mailbox]() -> long {
                tracer(kFlow, 0, "Event Log: Mailbox '%s' has been initialized", mailbox.c_str());
                tracerEventCode(2, kUserEventComponent, kUserEventInitialized, 0, "'%s' has been initialized",
                                mailbox.c_str());
                return 0;
            });
        }
    }
    return status;
}

long CQXBeOcUser::SetNotifyInfo_v(qx::notify::CQXAdmJourNotify* collector) {
    // The notification server learns the MWI DNs the user had before the
    // change; a change no notification-server notifier follows tells nobody.
    if (collector == nullptr || collector->ns() == nullptr) return 0;
    // The list is empty for an add, because only the modify calls StoreParmsBeforeModify.
    return collector->SetNSTexts(previous_mwi_, u"");
}

// ---------------------------------------------------------------- the slots

int CQXBeOcUser::Add(clLdapRequest* request, CQXbeCtxt* ctx, std::string* matched_dn, CQXldpErrorStr* err,
                     int internal) {
    // The link to the external directory is made only after the base class has finished
    // successfully, and only if the request has both the key and the profile id. The result
    // returned is that of the add itself, whatever UpdateLink does.
    int rc = CQXBeOcDB::Add(request, ctx, matched_dn, err, internal);
    if (rc == 0 && IsAddEnabled() && request_attrs_.GetAttribute("userexternaldirkey") &&
        request_attrs_.GetAttribute("userexternaldirprofid"))
        if (CQXUserDirSyncSeam* seam = UserDirSyncSeam())
            seam->UpdateLink(UserId(), RequestValue("userexternaldirkey"),
                             RequestValue("userexternaldirprofid"), connection_, err);
    return rc;
}

int CQXBeOcUser::Modify(clLdapRequest* request, CQXbeCtxt* ctx, RdnPairList* rdn, clBeiEntry* add,
                        clBeiEntry* del, clBeiEntry* replace, CQXldpErrorStr* err, int internal) {
    // What the client asked, before any hook adds values of its own.
    int password = 0, others = 0;
    // Counts attributes over all three lists, any of which may be null. A replace of
    // usermailboxpsswd alone gives 1 and 0, a password-only request; a title beside it makes
    // others 1. An attribute without a type counts among the others.
    for (clBeiEntry* list : {replace, add, del})
        for (SdAttribute* a = list ? list->GetFirstAttr() : nullptr; a; a = a->next)
            ++(a->type && EqualsNoCase(std::string_view(a->type), "usermailboxpsswd") ? password : others);
    // Has to be set before the base class runs, because its hooks consult it through
    // IsOwnPasswordChangeOnly and add attributes the client never sent.
    asks_password_only_ = password > 0 && others == 0;
    int rc = CQXBeOcDB::Modify(request, ctx, rdn, add, del, replace, err, internal);
    // As for an add, the link follows a successful modify only, and the modify's own result is
    // returned.
    if (rc == 0 && IsModifyEnabled() && request_attrs_.GetAttribute("userexternaldirkey") &&
        request_attrs_.GetAttribute("userexternaldirprofid"))
        if (CQXUserDirSyncSeam* seam = UserDirSyncSeam())
            seam->UpdateLink(UserId(), RequestValue("userexternaldirkey"),
                             RequestValue("userexternaldirprofid"), connection_, err);
    return rc;
}
