// The voice-form profile's search hooks and its availability change.
#include "directory/objectclass/voiceform/oc_vf_profile.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

#include "directory/backend/error_str.h"
#include "directory/backend/notify/change_collector.h"
#include "directory/objectclass/generic/oc_attr_list.h"
#include "directory/objectclass/generic/sql_conditions.h"
#include "directory/objectclass/oc_factory.h"
#include "directory/objectclass/oc_seams.h"
#include "directory/protocol/backends/bei_entry.h"
#include "platform/text/text.h"
#include "platform/trace/qxldptrace.h"

namespace {

// Supplies the steps by which a search or a modify of a voice-form profile goes beyond its own
// table row. For a search, InitExtAttrLists_v adds the responsible user's columns,
// InitComputedAttribs_v notes which computed values are wanted, and AddComputedAttribs_v works
// them out for each entry from those columns and the folder's data. For a modify, the step before
// the update reads the stored row into members, and the step after it compares against them, so
// the order matters. Emptying the folder is left to a post-commit action, and UndoModify_v closes
// the folder instead.
constexpr char16_t kProfileTable[] = u"QXVFProfile";
constexpr char16_t kUserTable[] = u"QXMBoxUser";
constexpr long kBeConfig = 60607;     // QXldap_BE_eConfig
constexpr long kBeMapConfig = 60611;  // QXldap_BE_eMapConfig
constexpr long kSqlNoData = 54754;    // QXldap_SQL_eNoData

// The order must match the enum Requested, because one index serves this table and request_flags_.
constexpr const char* kRequestedNames[CQXBeOcVFProfile::kRequestedCount] = {
    "vftotalresp", "vfnewresp", "vfspecresp", "vfmbxsize", "vftimepsswdexpired"};

// The first value of "type" in "entry", or none.
const berval* FirstValue(clBeiEntry& entry, const char* type) {
    // The result points into the entry and is not the caller's to free; the callers copy it into a
    // string at once.
    SdAttribute* a = attr_list_find(entry.GetFirstAttr(), type);
    return a && a->first ? a->first->value : nullptr;
}

bool IsHexDigit(char16_t c) {
    return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F') || (c >= u'a' && c <= u'f');
}

// True for exactly 32 hexadecimal digits: the text of a user's 16-byte id.
bool IsUserIdText(std::u16string_view id) {
    if (id.size() != 32) return false;
    for (char16_t c : id)
        if (!IsHexDigit(c)) return false;
    return true;
}

// The stored row's column "i", empty for NULL.
std::u16string Text(const CQXSQLResultStr& row, int i) {
    std::u16string v;
    // A read that fails also gives the empty text, so the callers that let kSqlNoData pass handle
    // a missing value and a NULL alike.
    if (row.GetDataStr(i, v) != 0) v.clear();
    return v;
}

}  // namespace

CQXBeOcVFProfile::~CQXBeOcVFProfile() {
    CloseFolder();
}

long CQXBeOcVFProfile::Init(const tSchemaMapClass* cls, CQXldapSchemaMap* map, CQXSQL* connection) {
    long rc = CQXBeOcDB::Init(cls, map, connection);
    // The reset happens even when the base's Init fails; its status is returned afterwards.
    for (bool& f : request_flags_) f = false;
    password_expiry_days_ = 0;
    availability_given_ = false;
    return rc;
}

long CQXBeOcVFProfile::SetNotifyInfo_v(qx::notify::CQXAdmJourNotify* collector) {
    if (collector == nullptr) return kBeNullValue;
    // Both texts are empty until ExtraOpsBeforeSQLmodify_v has read the stored row, so it has to
    // run before this call.
    return collector->SetNSTexts(previous_new_mwi_dn_, previous_specific_mwi_dn_);
}

long CQXBeOcVFProfile::InitExtAttrLists_v(CQXBeOcHelperAttrList* list, CQXBeOcHelperExAttrListSet* set) {
    if (list == nullptr || set == nullptr) return kBeConfig;
    // The user's id must be among the profile's own columns, since it is the key by which the
    // user's row is found.
    list->AddColumn(kProfileTable, u"RespUserID");
    const tSchemaMapAttr *user = nullptr, *folder = nullptr, *changed = nullptr;
    if (!HasAttrib("vfrespuserid", &user) || !HasAttrib("vffolder", &folder) ||
        !HasAttrib("vflastpasswdchanged", &changed))
        return kBeMapConfig;
    for (const auto& ex : set->GetLists()) {
        // When a list already reads the user table, the two columns join the first such list and
        // no second one is made for the same table.
        if (ex->FindTable(kUserTable) < 0) continue;
        for (const tSchemaMapAttr* a : {folder, changed})
            if (ex->AddAttribColumn(a, true, true, false, nullptr) == CQXBeOcHelperAttrList::kFailed)
                return kBeConfig;
        return 0;
    }
    // The user's row is read by the profile's "vfrespuserid": the key links
    // the list, the two values of the user's row are its columns.
    const CQXldapAttrTableList::Group group{folder, changed};
    CQXldapAttributeCursor cursor(group, true);
    return set->Add(cursor, user) ? 0 : kBeConfig;
}

long CQXBeOcVFProfile::InitComputedAttribs_v(CQXldapAttributeCursor& cursor) {
    // Flags are only switched on here; Init is what clears them.
    for (int i = 0; i < kRequestedCount; ++i)
        if (cursor.FindByName(kRequestedNames[i]) != nullptr) request_flags_[i] = true;
    // The customer row is needed for the password value alone, so other searches leave without
    // that read.
    if (!request_flags_[kTimePsswdExpired]) return 0;
    CQXSQLStmt::CAttrList columns;
    columns.Pushback(u"PsswdExpiryCount");
    CQXSQLResultObM row;
    std::int32_t days = 0;
    // The conditions run left to right: the search needs a statement, and the value is read only
    // after a search that worked. A failure of any of them gives 1.
    if (!stmt_ || stmt_->Search(u"QXCustProf", columns, u"CustID=1", row, &sql_err_) != 0 ||
        row.GetInt32(0, days) != 0) {
        tracer(2, 0, "CQXBeOcVFProfile::InitComputedAttribs_v> PsswdExpiryCount not read\n");
        return 1;
    }
    password_expiry_days_ = days;
    return 0;
}

long CQXBeOcVFProfile::AddComputedAttribs_v(CQXSQLResultStr&, clBeiEntry& entry, CQXldpErrorStr* err) {
    // One query of the folder serves all four counts, and it is left out when none of them was
    // asked for.
    if (request_flags_[kTotalResp] || request_flags_[kNewResp] || request_flags_[kSpecResp] ||
        request_flags_[kMbxSize]) {
        // A profile without a responsible user, or one whose folder is not
        // set, has no responses yet: its counts are 0.
        const berval* v = FirstValue(entry, "vffolder");
        std::string folder = v ? std::string(v->bv_val, v->bv_len) : std::string();
        // A longer name fails the entry before the message library is called, and nothing is
        // recorded in "err".
        if (folder.size() > kVfMaxFolderBytes) return 1;
        QXmsg_tFolderData data{};
        // With an empty name the query is skipped and the zeroed "data" supplies the counts. A
        // failed query is recorded under "vftotalresp" whichever count was requested.
        if (!folder.empty() && MsgLibrary().QueryFolder(qx::text::FromUtf8(folder).c_str(), &data) != 0) {
            if (err) err->SetUserError(kBeMissingMailbox, "vftotalresp", folder.c_str(), "");
            return 1;
        }
        // Counter 0 includes the specific responses held in counter 1: with 5 and 2, "vfnewresp"
        // is 3 and "vfspecresp" is 2.
        const std::uint16_t fresh = static_cast<std::uint16_t>(data.counters[0] - data.counters[1]);
        const struct {
            Requested flag;
            long long value;
        } kValues[] = {
            {kTotalResp, data.messages},
            {kNewResp, fresh},
            {kSpecResp, data.counters[1]},
            {kMbxSize, static_cast<std::int32_t>(data.messageBytes)},
        };
        for (const auto& c : kValues)
            if (request_flags_[c.flag])
                entry.ptAddWide(kRequestedNames[c.flag], qx::text::FormatInt(c.value).c_str(), 0);
    }
    if (request_flags_[kTimePsswdExpired]) {
        // A password never changed counts as changed at time 0: long expired.
        const berval* v = FirstValue(entry, "vflastpasswdchanged");
        std::string changed = v ? std::string(v->bv_val, v->bv_len) : std::string();
        if (changed.size() > kVfMaxLastChangeBytes) return 1;
        // An empty text gives 0, the start of the epoch.
        const long long last = std::atoll(changed.c_str());
        // The days are widened before the multiplication: 30000 days are 2592000000 seconds, more
        // than 32 signed bits hold.
        const long long expiry = static_cast<long long>(password_expiry_days_) * 86400;
        // This value stays for a password that has expired and for a change time in the future.
        std::u16string value = u"0";
        // An expiry of 0 days means that the password does not expire, so the time of the last
        // change is not looked at.
        if (expiry == 0) {
            value = kVfNeverExpires;
        } else {
            const long long elapsed = static_cast<long long>(OcCurrentTime()) - last;
            // With one day allowed and a change 10 seconds ago, 86400 - 10 gives 86390. At exactly
            // one day the result is 0, and one second later the default applies.
            if (elapsed >= 0 && elapsed <= expiry) value = qx::text::FormatInt(expiry - elapsed);
        }
        entry.ptAddWide(kRequestedNames[kTimePsswdExpired], value.c_str(), 0);
    }
    return 0;
}

long CQXBeOcVFProfile::ExtraOpsBeforeSQLmodify_v() {
    // The id comes from the entry being changed and not from the request; without it the stored
    // row cannot be found.
    const CQXBeAttribute* id = entry_attrs_.GetAttribute("vfprofid");
    if (id == nullptr || id->IsEmpty()) {
        tracer(2, 0,
               id == nullptr ? "CQXBeOcVFProfile::ExtraOpsBeforeSQLmodify_v> patrProfID==NULL\n"
                             : "CQXBeOcVFProfile::ExtraOpsBeforeSQLmodify_v> szProfID is empty\n");
        if (error_) error_->SetUserErrorCode(kBeNotFound);
        return kBeNotFound;
    }
    profile_id_ = id->GetValue();
    const CQXBeAttribute* available = request_attrs_.GetAttribute("vfavailable");
    // An empty value counts as not given, so that modify neither raises the version nor touches
    // the folder.
    availability_given_ = available != nullptr && !available->IsEmpty();

    CQXSQLStmt::CAttrList columns;
    // The three availability columns go in front, which moves the two MWI columns; "mwi" below
    // allows for that.
    if (availability_given_)
        for (const char16_t* c : {u"Availability", u"Version", u"RespUserID"}) columns.Pushback(c);
    columns.Pushback(u"NewRespMWIDN");
    columns.Pushback(u"SpecRespMWIDN");
    std::u16string where;
    // The id enters the condition only through this formatting as an integer, and a status other
    // than 0 ends the modify before any SQL runs.
    long rc = FormatSQLValueW(profile_id_, kSqlTypeInteger, true, where);
    if (rc != 0) {
        if (error_) error_->SetUserError(kBeInvalidValue, "vfprofid", "", "");
        return kBeInvalidValue;
    }
    where = u"VFProfID=" + where;
    CQXSQLResultStr row;
    rc = stmt_->Search(kProfileTable, columns, where.c_str(), row, &sql_err_);
    // A missing row is no failure at this point: the stored values are then read as empty.
    if (rc != 0 && rc != kSqlNoData) {
        tracer(2, 0, "CQXBeOcVFProfile::ExtraOpsBeforeSQLmodify_v>m_pclStmt->Search, err=%d\n",
               static_cast<int>(rc));
        if (error_) error_->SetUserErrorCode(rc);
        return rc;
    }
    // The MWI columns are 3 and 4 when the availability columns were selected, else 0 and 1. A
    // column added to either group changes these numbers.
    const int mwi = availability_given_ ? 3 : 0;
    if (availability_given_) {
        responsible_user_id_ = Text(row, 2);
        stored_availability_ = Text(row, 0);
        // "available" cannot be null here, because availability_given_ is true only when it was
        // found.
        if (available->GetValue() != stored_availability_) {
            // The version counts changes; a version that cannot be raised starts again at 0.
            const long long next = std::atoll(qx::text::ToUtf8(Text(row, 1)).c_str()) + 1;
            // A stored 4 becomes 5. A stored 2147483647 would become 2147483648, above INT_MAX,
            // and -7 would become -6; both give 0. Setting the value before the update lets it be
            // stored in the same statement as the availability.
            const long long version = next < 0 || next > INT_MAX ? 0 : next;
            if (long set = SetAttribValue("vfversion", qx::text::FormatInt(version)); set != 0) return set;
        }
    }
    previous_new_mwi_dn_ = Text(row, mwi);
    previous_specific_mwi_dn_ = Text(row, mwi + 1);
    return 0;
}

// Runs between the update and the commit, so a code returned from here still rolls back the new
// availability and version.
long CQXBeOcVFProfile::ExtraOpsAfterSQLmodify_v() {
    if (!availability_given_) return 0;
    return ChangeAvailability();
}

long CQXBeOcVFProfile::ChangeAvailability() {
    const CQXBeAttribute* available = request_attrs_.GetAttribute("vfavailable");
    // Compares with the value read before the update, since the row itself already holds the new
    // one. An unchanged availability asks for no caller count and opens no folder.
    if (available == nullptr || available->GetValue() == stored_availability_) {
        availability_given_ = false;
        return 0;
    }
    QXns_tVFWords words{};
    if (long rc = VfProfileWords(profile_id_, &words, error_); rc != 0) {
        tracer(2, 0, "CQXBeOcVFProfile::ExtraOpsAfterSQLmodify_availability>UuidFromString, err=%d\n",
               static_cast<int>(rc));
        return rc;
    }
    // Any count other than 0 refuses the change, including QXns_kCountUnknown, so a server that
    // gives no answer blocks it as a caller would.
    if (unsigned long callers = QXns_QueryCounterInVF(words); callers != 0) {
        tracer(2, 0, "CQXBeOcVFProfile::ExtraOpsAfterSQLmodify_availability>QXns_QueryCounterInVF, err=%d\n",
               static_cast<int>(kBeVoiceFormBlocked));
        if (error_) error_->SetUserErrorCode(kBeVoiceFormBlocked);
        return kBeVoiceFormBlocked;
    }
    // Without a responsible user no folder holds the form's responses.
    if (responsible_user_id_.empty()) return 0;
    // The check stands before the id is used in a condition, so text of any other form never
    // reaches the SQL.
    if (!IsUserIdText(responsible_user_id_)) {
        tracer(2, 0, "CQXBeOcVFProfile::ExtraOpsAfterSQLmodify_availability> bad responsible user id\n");
        if (error_) error_->SetUserError(kBeInvalidValue, "vfrespuserid", "", "");
        return kBeInvalidValue;
    }
    CQXSQLStmt::CAttrList columns;
    columns.Pushback(u"szFolderName");
    std::u16string where = u"UserID=";
    long rc = CQXSQLStmt::FormatValue(kSqlTypeBinary, responsible_user_id_, true, true, where);
    CQXSQLResultStr row;
    // The search runs only when the formatting worked, and the one check below handles the status
    // of both. A missing user row passes with an empty folder name, which is then left to
    // OpenUserFolder.
    if (rc == 0) rc = stmt_->Search(kUserTable, columns, where.c_str(), row, &sql_err_);
    if (rc != 0 && rc != kSqlNoData) {
        tracer(2, 0,
               "CQXBeOcVFProfile::ExtraOpsAfterSQLmodify_availability>m_pclStmt->Search(QXMBoxUser,"
               "szFolderName), "
               "err=%d\n",
               static_cast<int>(rc));
        if (error_) error_->SetUserErrorCode(rc);
        return rc;
    }
    // The folder is opened now, so that a folder that cannot be opened fails
    // the change; its messages go only once the change is committed.
    if (rc = OpenUserFolder(Text(row, 0), words); rc != 0) {
        tracer(2, 0, "CQXBeOcVFProfile::ExtraOpsAfterSQLmodify_availability>CleanUpUserFolder, err=%d\n",
               static_cast<int>(rc));
        return rc;
    }
    // The action holds "this", so the handler must live until the post-commit actions have run.
    // CleanUpOpenFolder returns 0 even when a step fails, so a change already committed is not
    // reported as failed.
    AddPostCommitAction("CQXBeOcVFProfile::CleanUpUserFolder", [this] { return CleanUpOpenFolder(); });
    return 0;
}

void CQXBeOcVFProfile::UndoModify_v() {
    CQXBeOcDB::UndoModify_v();
    // Closing without marking any message is what keeps the folder's content on a roll-back.
    CloseFolder();
}

namespace {

template <class T>
CQXBeOcInterface* Make() {
    // Gives null when memory runs out, without throwing. The caller owns the object.
    return new (std::nothrow) T();
}

}  // namespace

int RegisterOcVoiceFormClasses() {
    return RegisterOcCreator("CQXBeOcVFProfile", &Make<CQXBeOcVFProfile>);
}
