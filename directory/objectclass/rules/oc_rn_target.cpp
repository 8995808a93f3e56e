// Hooks of the remote-notification targets: the full picture of a target
// for its validator, the owner rule and the owner's time stamps.
#include <stdexcept>
#include <string>
#include <vector>

#include "directory/backend/error_str.h"
#include "directory/objectclass/attributes/oc_values.h"
#include "directory/objectclass/generic/next_key.h"
#include "directory/objectclass/generic/sql_conditions.h"
#include "directory/objectclass/rules/oc_rules.h"
#include "directory/objectclass/rules/owner_rule.h"
#include "platform/text/text.h"
#include "platform/trace/qxldptrace.h"

namespace {

// kNoData is a normal answer when the target's row is read. kNullValue answers an add that names
// no owner; the denied codes belong to the owner rule.
constexpr long kNoData = 54754;
constexpr long kNullValue = 60605;
constexpr long kAddDenied = 60651;
constexpr long kModDenied = 60652;
constexpr long kDelDenied = 60653;
constexpr long kSearchDenied = 60654;
constexpr char16_t kTargets[] = u"QXRNTargets";
constexpr char16_t kUsers[] = u"QXMboxUser";

// The target as its validator reads it, in this order.
const char* const kCachedNames[] = {"rntargetuserid",     "rntargetenabled",   "rntargetdevicetype",
                                    "rntargetdn",         "rntargetpinnumber", "rntargetemailadr",
                                    "rntargetschedule",   "rntargettp1from",   "rntargettp1to",
                                    "rntargettp2enabled", "rntargettp2from",   "rntargettp2to"};

// Absent, without values and empty all give an empty text, which the time stamp code below uses as
// "no owner known".
std::u16string FirstOf(const CQXBeAttributeMap& map, const char* name) {
    const CQXBeAttribute* a = map.GetAttribute(name);
    return a && a->GetValueCount() > 0 ? a->GetValue() : std::u16string();
}

}  // namespace

// Merges request and row in two passes: the first takes what the request gives and notes the rest,
// the second reads the rest with one search.
void CQXBeOcRNTarget::InitCachedAttribs_v(int) {
    cached_attrs_.SetObjectClass(class_);
    std::vector<const char*> missing;
    CQXSQLStmt::CAttrList columns;
    for (const char* name : kCachedNames) {
        const tSchemaMapAttr* rec = nullptr;
        if (!HasAttrib(name, &rec)) continue;
        // Being named in the request is enough: an attribute given with an empty value stays empty
        // and is not filled from the stored row.
        if (const CQXBeAttribute* given = RequestAttribs().GetAttribute(name)) {
            cached_attrs_.AddAttribute(name, given->GetValue().c_str(), class_);
            continue;
        }
        // The empty value stands if no row is read. "columns" and "missing" grow together here,
        // which ties each result column to its name.
        cached_attrs_.AddAttribute(name, u"", class_);
        std::u16string column;
        GetColumnName(name, column);
        columns.Pushback(column.c_str());
        missing.push_back(name);
    }
    std::u16string literal, cond;
    if (missing.empty() || Statement() == nullptr ||
        FormatSQLValueW(FirstOf(EntryAttribs(), "rntargetid"), kSqlTypeInteger, false, literal) != 0)
        return;  // a new target: what the request leaves out is empty
    AndColumnCondition(cond, kTargets, u"TargetID", u"=", literal);
    CQXSQLResultStr row;
    CQXSQLErr err;
    long rc = Statement()->Search(kTargets, columns, cond.c_str(), row, &err);
    // No row means a new target, so the empty values are right. Other codes must throw, or the
    // validator would judge blanks that the stored row may contradict.
    if (rc == kNoData) return;
    if (rc != 0) {
        tracer(0x10000, 0, "QXBeOcRNTarget::InitCachedAttribs_v: Error: %ld\n", rc);
        throw std::runtime_error("notification target read failed");
    }
    // Result column i belongs to missing[i]. If the class has all twelve attributes and the
    // request gives only "rntargetuserid", column 0 is "rntargetenabled".
    for (std::size_t i = 0; i < missing.size(); ++i) {
        std::u16string value;
        row.GetDataStr(static_cast<int>(i), value);
        cached_attrs_.AddAttribute(missing[i], value.c_str(), class_);
    }
}

// Saves the stored owner before the change. The owner rule tests it, and after a delete it is the
// only source for the owner to stamp, because the row is gone.
void CQXBeOcRNTarget::InitBackupAttribs_v(int op) {
    if (op != kOcOpModify && op != kOcOpDelete) return;
    try {
        std::u16string literal, cond;
        if (FormatSQLValueW(FirstOf(EntryAttribs(), "rntargetid"), kSqlTypeInteger, false, literal) != 0)
            return;
        AndColumnCondition(cond, kTargets, u"TargetID", u"=", literal);
        static const char* const kNames[] = {"rntargetuserid", nullptr};
        long rc = InitBackupAttribs(kNames, cond, kTargets);
        if (rc != 0)
            tracer(0x10000, 0, "CQXBeOcRNTarget::InitBackupAttribs_v: InitBackupAttribs function failed: %ld",
                   rc);
    } catch (...) {
        tracer(0x10000, 0, "CQXBeOcRNTarget::InitBackupAttribs_v: Exception has been caught");
    }
}

// A target row names a user and not a mailbox, so an ordinary user's limit goes through a
// subselect: for mailbox 42 it keeps the targets whose UserID belongs to a user of mailbox 42.
long CQXBeOcRNTarget::AddSearchCondition_v(CQXBeOcHelperAttrList*, std::u16string& where) {
    std::uint32_t mailbox = 0;
    switch (OcOwnerAccessOf(ctx_, iOCID_RNTarget, &mailbox)) {
        case OcOwnerAccess::kNoUser:
            if (error_) error_->SetUserErrorCode(kSearchDenied);
            return kSearchDenied;
        case OcOwnerAccess::kOrdinary:
            AndCondition(where,
                         u"QXRNTargets.UserID IN (SELECT QXMboxUser.UserID FROM QXMboxUser WHERE "
                         u"QXMboxUser.MailboxID = " +
                             qx::text::FromUtf8(std::to_string(mailbox)) + u")");
            return 0;
        default:
            return 0;
    }
}

// "stored" tests the backed-up owner and "requested" the owner the request names, each by a lookup
// of that user's mailbox. Unbound and privileged access return before any lookup; a context
// without a user ends in the denial.
long CQXBeOcRNTarget::CheckOwner(long denied, bool stored, bool requested) {
    std::uint32_t mailbox = 0;
    OcOwnerAccess access = OcOwnerAccessOf(ctx_, iOCID_RNTarget, &mailbox);
    if (access == OcOwnerAccess::kUnbound || access == OcOwnerAccess::kPrivileged) return 0;
    // True when "user_id" (hex) is a user of the bound user's own mailbox.
    auto own = [&](const std::u16string& user_id) {
        std::u16string literal, cond;
        // An id that cannot be formatted belongs to nobody, so it counts as not own.
        if (FormatSQLValueW(user_id, kSqlTypeBinary, false, literal) != 0) return false;
        AndColumnCondition(cond, kUsers, u"UserID", u"=", literal);
        CQXSQLStmt::CAttrList cols;
        cols.Pushback(u"MailboxID");
        CQXSQLResultObM row;
        CQXSQLErr err;
        // -1 can never equal an unsigned mailbox id, and comparing as long long keeps the full
        // 32-bit range apart from it. A failed search also gives false, so the caller sees the
        // denial and not the search's code.
        long long found = -1;
        return Statement()->Search(kUsers, cols, cond.c_str(), row, &err) == 0 &&
               row.GetInteger(0, found) == 0 && found == static_cast<long long>(mailbox);
    };
    bool owner = access == OcOwnerAccess::kOrdinary;
    // Needs InitBackupAttribs_v to have run, as the stored owner is taken from the backup and not
    // from the entry.
    if (owner && stored) owner = own(FirstOf(BackupAttribs(), "rntargetuserid"));
    if (owner && requested) {
        const CQXBeAttribute* moved = RequestAttribs().GetAttribute("rntargetuserid");
        // An add must name its owner, and gets its own error code for that. A modify that leaves
        // the owner out keeps the result of the stored test.
        if (moved == nullptr && !stored) {
            if (error_) error_->SetUserError(kNullValue, "rntargetuserid", "", "");
            return kNullValue;
        }
        // Both ends of a move must be own: giving an own target to a user of another mailbox is
        // denied here although the stored test passed.
        if (moved) owner = own(moved->GetValue());
    }
    if (owner) return 0;
    if (error_) error_->SetUserErrorCode(denied);
    return denied;
}

// A denied add stops before an id is looked up.
long CQXBeOcRNTarget::ExtraOpsBeforeSQLadd_v() {
    if (long rc = CheckOwner(kAddDenied, false, true); rc != 0) return rc;
    // "rntargetid=-1" (a target that replication brings) gets the next free id.
    return OcAssignNewKey(*this, "rntargetid", u"QXRNTargets", u"TargetID");
}

long CQXBeOcRNTarget::ExtraOpsBeforeSQLmodify_v() {
    return CheckOwner(kModDenied, true, true);
}

// No new owner is written, so only the backed-up one is tested.
long CQXBeOcRNTarget::ExtraOpsBeforeSQLdelete_v() {
    return CheckOwner(kDelDenied, true, false);
}

void CQXBeOcRNTarget::UpdateUserTimestamp() {
    try {
        // The request's owner comes first, so when a modify moves a target from user A to user B,
        // B's row is stamped. The backup serves requests that do not name the owner; with neither,
        // nothing is stamped.
        std::u16string owner = FirstOf(RequestAttribs(), "rntargetuserid");
        if (owner.empty()) owner = FirstOf(BackupAttribs(), "rntargetuserid");
        if (owner.empty()) return;
        char16_t now[32] = {}, hex[32] = {};
        CQXSQLStmt::CAttrValueList keys, values;
        keys.Pushback(u"UserID", owner.c_str());
        values.Pushback(u"TimeLastModified", TimeNowText(now));
        values.Pushback(u"RNTargetsTimestamp", TimeNowHexText(hex));
        long rc = SQLModify(Statement(), validator_.get(), kUsers, values, keys, TouchedTables());
        // A failed stamp is traced and goes no further, so the target's change keeps its own
        // result.
        if (rc != 0)
            tracer(0x10000, 0,
                   "CQXBeOcRNTarget::UpdateUserTimestamp - Cannot update TimeLastModified. Error: %d\n",
                   static_cast<int>(rc));
    } catch (...) {
        tracer(0x10000, 0, "CQXBeOcRNTarget::UpdateUserTimestamp - Unexpected exception caught");
    }
}

// Internal requests leave the user's row untouched.
long CQXBeOcRNTarget::ExtraOpsAfterSQLmodify_v() {
    if (internal_ == 0) UpdateUserTimestamp();
    return 0;
}

long CQXBeOcRNTarget::ExtraOpsAfterSQLadd_v() {
    return CQXBeOcRNTarget::ExtraOpsAfterSQLmodify_v();
}

// Sharing the modify path works after the row is gone, because the owner then comes from the
// backup.
long CQXBeOcRNTarget::ExtraOpsAfterSQLdelete_v() {
    return CQXBeOcRNTarget::ExtraOpsAfterSQLmodify_v();
}
